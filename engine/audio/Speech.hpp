#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace velbo {

struct AudioPlan;

// Where the voice lane sounds, as frame ranges at 48 kHz from the start of the
// timeline; clips that ask for ducking are lowered there.
struct Speech {
    struct Region {
        std::int64_t start, end; // [start, end), ascending, disjoint, each longer than 960 frames
        bool operator==(const Region&) const = default;
    };
    std::vector<Region> regions;

    // The ducking depth of `count` frames from absolute frame `start`: 1 inside a region
    // and at its end frame, falling linearly to 0 over 7200 frames (0.15 s) on each side.
    std::vector<float> depth(std::int64_t start, std::int64_t count) const;

    // The regions of the voice lane `voice` mixed from 0 for `duration` seconds: a frame
    // is loud when either channel reaches 0.01; loud frames less than 0.25 s apart
    // belong to one region, a region ending less than 0.25 s before the end reaches
    // it, and regions of 20 ms or less are dropped. Throws the mixer's errors.
    static Speech detect(const AudioPlan& voice, double duration, const std::atomic<bool>* cancel = nullptr);

    static constexpr std::int64_t ramp = 7200;
    static constexpr float loud = 0.01f;
    static constexpr std::int64_t gap = 12000;     // frames of quiet that end a region
    static constexpr std::int64_t shortest = 960;  // a region must be longer than this
};

} // namespace velbo
