#pragma once

#include "ClosedRange.hpp"
#include "FrameTimeline.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <cstdint>
#include <vector>

namespace velbo {

// Which moments of a project get a coarse filmstrip thumbnail (tiles, scene by scene, in
// time order) and the order to render them in: coarse to fine, so every leading part of
// the order is spread evenly over the strip.
struct StripPlan {
    struct Tile {
        int scene = 0;   // index into spans and the project's scenes
        double time = 0; // the middle of the tile's slot, seconds
        bool operator==(const Tile&) const = default;
    };
    struct Span {
        double start = 0;
        double end = 0;
        bool operator==(const Span&) const = default;
    };

    std::vector<Tile> tiles;
    std::vector<int> order;
    std::vector<Span> spans;

    StripPlan() = default;
    // The Studio passes a budget of 48 tiles.
    StripPlan(double duration, const std::vector<RuzodiProject::Scene>& scenes, int maxTiles);

    // The timeline frame a tile shows: never outside its scene nor past the last frame.
    std::int64_t frame(const Tile& tile, const FrameTimeline& timeline) const;
    // A frame clamped into span `span`'s frames and to the timeline's last frame.
    std::int64_t clampToSpan(std::int64_t frame, int span, const FrameTimeline& timeline) const;

    // A span never gets more tiles than this, whatever the scenes claim: only scenes far
    // longer than the project could ask for more.
    static constexpr std::int64_t maxTilesPerSpan = 4096;
};

} // namespace velbo
