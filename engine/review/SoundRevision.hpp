#pragma once

#include "engine/audio/AudioLane.hpp"
#include "engine/audio/AudioPlan.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velbo {

// A snapshot of the files a plan plays (lstat identity and times), so a rebuilt
// sound can be skipped when nothing changed on disk. None for a plan that cannot be
// checked this way: no clips, effect events, synthesised or altered clips, or a clip
// file that is not a regular file (a link).
class SoundRevision {
public:
    static std::optional<SoundRevision> of(const AudioPlan& plan, double duration);

    bool operator==(const SoundRevision&) const = default;

private:
    struct Input {
        std::filesystem::path url;
        AudioLane lane = AudioLane::master;
        double length = 0;
        std::int64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t changed = 0, modified = 0, changedNS = 0, modifiedNS = 0;
        bool operator==(const Input&) const = default;
    };

    double duration_ = 0;
    std::vector<Input> inputs_;
};

} // namespace velbo
