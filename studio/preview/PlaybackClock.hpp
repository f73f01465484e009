#pragma once

#include "ClosedRange.hpp"
#include "FrameTimeline.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

// The playing position while the Studio plays: a clock started at a media time and a
// frame, moved to the sound player's time when the two drift apart by more than half a
// frame (at least 15 ms). Frames it reports never step back, except by looping.
struct PlaybackClock {
    struct Start {
        double time = 0; // media clock seconds
        std::int64_t frame = 0;
    };
    struct AudioSync {
        enum class Kind { corrected, inSync, ignored };
        Kind kind = Kind::ignored;
        double drift = 0; // audio time minus clock time, seconds (corrected only)
    };
    struct Reached {
        enum class Kind { frame, looped, ended };
        Kind kind = Kind::ended;
        std::int64_t frame = 0; // (frame only)
    };

    FrameTimeline timeline;
    std::optional<ClosedRange> playbackRange;
    Start start;
    std::int64_t highestFrame = 0;

    // The clock's time on the timeline at media time `at`, seconds.
    double time(double at) const;
    // Compares the sound player's time with the clock at media time `at`.
    AudioSync sync(double audioSeconds, double at);
    // The frame due at media time `at`.
    Reached reached(double at, bool loop);
    // The next `count` distinct frames after `after`, in playing order; only the
    // timeline's count is used.
    static std::vector<std::int64_t> upcomingFrames(std::int64_t after, std::int64_t count, const FrameTimeline& timeline,
                                                    bool loop, std::optional<ClosedRange> playbackRange);
};

} // namespace velbo
