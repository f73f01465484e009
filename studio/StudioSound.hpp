#pragma once

#include "engine/audio/AudioPlan.hpp"

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velbo {

// One playable sound file of a lane. SEAM: the sound-review work gives it its audition
// volume, its waveform and its construction from a plan; the model and the project
// description only hold it and read its lane, reference flag and clips.
class StudioSound {
public:
    QUuid id = QUuid::createUuid();
    AudioLane lane = AudioLane::master;
    std::filesystem::path url;
    bool reference = false;
    std::vector<AudioPlan::Clip> clips;
    bool temporary = false;
};

// What the sound files of a plan looked like when they were prepared; two revisions are
// equal when nothing that can change the sound changed. SEAM: made by the sound-review
// work from a plan; the Studio compares them.
struct SoundRevision {
    struct Input {
        std::filesystem::path url;
        AudioLane lane = AudioLane::master;
        double length = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t changeSeconds = 0, changeNanoseconds = 0;
        std::int64_t modificationSeconds = 0, modificationNanoseconds = 0;
        bool operator==(const Input&) const = default;
    };

    double duration = 0;
    std::vector<Input> inputs;

    bool operator==(const SoundRevision&) const = default;
};

} // namespace velbo
