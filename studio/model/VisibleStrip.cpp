/*
 * Lays out the filmstrip for one window in a single pass: scenes overlapping the window are
 * divided evenly among their tiles, and the visible tiles into cells. One linear mapping from
 * seconds to points places them, so culling, clipping and detail moments agree. When zoomed in, a
 * cell whose middle falls on another frame than its tile's records that frame, which also joins
 * the request.
 */
#include "VisibleStrip.hpp"

#include "studio/preview/FrameMath.hpp"
#include "studio/preview/ProjectInfo.hpp"

#include <algorithm>

namespace velbo {

VisibleStrip::VisibleStrip(const ProjectInfo& info, const TimelineWindow& window, std::int64_t revision) {
    request.revision = revision;
    // A 120 s window at zoom 4 and 600 points wide shows 30 s at 20 points per second; with origin
    // 15, second 20 lies at 100.
    const double span = window.duration / window.zoom;
    const double pps = window.width / span;
    auto x = [&](double t) { return (t - window.origin) * pps; };
    // A thumbnail 38 points high at the preview's aspect ratio.
    const double thumbWidth = static_cast<double>(info.width) * 38 / static_cast<double>(info.height);
    const FrameTimeline& timeline = info.timeline;

    for (size_t j = 0; j < info.scenes.size() && j < info.tilesByScene.size(); ++j) {
        const auto& scene = info.scenes[j];
        double sceneLeft = x(scene.start);
        if (sceneLeft >= window.width) continue;
        // The two points taken off leave a gap before the next scene. Tile widths still come from
        // the full duration, so the gap is cut from the scene's end through `limit`.
        double sceneRight = x(scene.start + scene.duration) - 2;
        if (sceneRight <= 0) continue;
        const std::vector<int>& tiles = info.tilesByScene[j];
        if (tiles.empty()) continue;
        const double g = static_cast<double>(tiles.size());

        double tileWidth = pps * scene.duration / g;
        double perTile = tileWidth / thumbWidth;
        std::int64_t wholePerTile = frames::truncate(perTile);
        // Truncating keeps cells at least a thumbnail wide once a tile holds one: 250 points over
        // a 67.6-point thumbnail is 3.7, giving 3 cells of 83.3.
        std::int64_t n = std::clamp<std::int64_t>(wholePerTile, 1, maxCellsPerTile);
        bool detail = window.zoom > 1 && wholePerTile > 1;
        double cellWidth = tileWidth / static_cast<double>(n);
        double limit = std::min(sceneRight, window.width);

        for (size_t k = 0; k < tiles.size(); ++k) {
            double tileLeft = sceneLeft + tileWidth * static_cast<double>(k);
            if (!(tileLeft < window.width && tileLeft + tileWidth > 0)) continue;
            int tile = tiles[k];
            for (std::int64_t c = 0; c < n; ++c) {
                double origin = tileLeft + cellWidth * static_cast<double>(c);
                double left = std::max(origin, 0.0);
                double right = std::min(origin + cellWidth - 1, limit);
                if (!(left < right)) continue;
                std::optional<std::int64_t> detailFrame;
                if (detail) {
                    // The middle of cell c within tile k: in a 12 s scene from 0 with 3 tiles of 2
                    // cells, k = 1 and c = 0 give (0.25 + 1) / 3 of 12 s, which is 5 s.
                    double moment = scene.start + scene.duration *
                                                      ((static_cast<double>(c) + 0.5) / static_cast<double>(n) +
                                                       static_cast<double>(k)) /
                                                      g;
                    std::int64_t frame =
                        info.strip.clampToSpan(frames::truncate(moment * timeline.fps), static_cast<int>(j), timeline);
                    std::int64_t tileFrame = info.strip.frame(info.strip.tiles[static_cast<size_t>(tile)], timeline);
                    if (frame != tileFrame) {
                        detailFrame = frame;
                        // Neighbouring cells can truncate to the same frame; comparing with the
                        // last entry keeps such a run to one request.
                        if (request.frames.empty() || request.frames.back() != frame) request.frames.push_back(frame);
                    }
                }
                cells.push_back(Cell{tile, detailFrame, origin, cellWidth, left, right});
            }
        }
    }
}

} // namespace velbo
