#pragma once

#include "AudioEffect.hpp"
#include "AudioLane.hpp"
#include "AudioTrack.hpp"
#include "GeneratedAudio.hpp"
#include "MasterGain.hpp"
#include "MasterSettings.hpp"
#include "Speech.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace velbo {

// The whole sound of a project, or of one of its lanes: audio files placed on the
// timeline, synthesised sound-effect events, the speech regions that duck music and
// the programme gain. A plain value that names files and places them; nothing is
// rendered until a mixer reads it, and copies are cheap.
struct AudioPlan {
    struct Clip {
        AudioLane lane = AudioLane::master;
        std::filesystem::path url;  // absolute, links resolved
        double start = 0;           // seconds on the timeline where the clip begins
        double offset = 0;          // seconds into the file where playback begins
        double duration = 0;        // seconds of timeline, above 0
        double gain = 1;            // linear
        double fadeIn = 0, fadeOut = 0;
        // The synthesised temporary file this clip plays, kept alive while the clip is.
        std::shared_ptr<const GeneratedAudio> generated;
        bool loop = false;          // the whole file repeats to fill `duration`
        std::optional<double> duckDB;
        bool mastered = false;

        // The file can be played unchanged (its length and origin are not looked at).
        bool direct() const;
        // The peak magnitude of a synthesised clip; nothing for a file.
        std::optional<float> peak() const;
    };

    std::vector<Clip> clips;
    std::vector<AudioEffect> effects;
    std::shared_ptr<const Speech> speech;        // none when nothing ducks
    std::shared_ptr<const MasterGain> mastering; // none when not mastered

    // What a project declares of its sound, as the plan builder takes it.
    struct Sources {
        double duration = 0;                 // the project's, seconds
        std::filesystem::path projectFolder; // links resolved; track paths stay inside it
        std::vector<AudioTrack> tracks;
        std::vector<AudioEffect> effects;
        // Where tracks missing from the project are looked for, in a subfolder named
        // like the project folder.
        std::optional<std::filesystem::path> referenceRoot;
        std::vector<Clip> generated;         // synthesised clips, appended unchanged
        std::optional<MasterSettings> master;
    };

    // The full plan of declared sound: every track resolved inside the project (or the
    // reference folder), checked and turned into a clip; effects kept within the
    // project; speech regions when music asks to be ducked under a voice; the
    // mastering gain when targets are given. Throws "Path escapes project: <name>",
    // "Unsupported reference file <src>", "找不到音频文件 <src>", "Audio <src>: <reason>",
    // "Invalid audio track <src>", "Invalid audio length <src>", and the errors of
    // speech detection, mastering and the mixer ("Cancelled").
    static AudioPlan build(const Sources& sources, const std::atomic<bool>* cancel = nullptr);

    // A one-clip plan of a file already rendered for a lane. Throws the audio file's
    // error, or "Invalid rendered audio track" unless it has one or two channels, frames
    // and a sample rate.
    static AudioPlan renderedTrack(const std::filesystem::path& file, AudioLane lane);
    // No clips, effects, speech or mastering.
    static const AudioPlan& silent();

    // No clips and no effects: a movie then gets no sound track.
    bool empty() const;
    // The lanes with at least one clip, in lane order; `effects` also when there are effects.
    std::vector<AudioLane> lanes() const;
    // One lane's clips; the effects only for `effects`, the speech only for `music`, the
    // mastering only when the whole plan has that single lane.
    AudioPlan lane(AudioLane lane) const;
};

} // namespace velbo
