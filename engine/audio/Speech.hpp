#pragma once

#include <cstdint>
#include <vector>

namespace velbo {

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

    static constexpr std::int64_t ramp = 7200;
};

} // namespace velbo
