#pragma once

#include "engine/base/PixelBuffer.hpp"
#include "engine/model/Path.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {
class DisplayList;
class MetalCanvas;
}

namespace velbo::test {

// The list drawn by the GPU canvas (of the list's size), read back.
PixelBuffer renderList(MetalCanvas& canvas, const DisplayList& list);

// How cairo, the reference rasteriser, strokes a path.
struct ReferenceStroke {
    double width = 1;
    Path::LineCap cap = Path::LineCap::butt;
    Path::LineJoin join = Path::LineJoin::miter;
    double miter = 10;
    std::vector<double> dash;
    double offset = 0;
};

// `path` stroked by cairo in opaque white on transparent black.
PixelBuffer cairoStroke(const Path& path, int width, int height, const ReferenceStroke& style);

struct PixelDifference {
    int x = 0, y = 0;
    std::uint32_t reference = 0, actual = 0; // BGRA as 0xAARRGGBB
};

// The pixels where `actual` differs from `reference` by more than `tolerance` in some
// channel, looked at only where the reference is flat (the pixel and its eight
// neighbours alike): antialiased edges, which rasterisers place a little differently,
// are left out.
std::vector<PixelDifference> flatDifferences(const PixelBuffer& reference, const PixelBuffer& actual, int tolerance = 8);

// Pixels anywhere (edges too) where a channel differs by more than `tolerance`.
std::size_t farPixels(const PixelBuffer& a, const PixelBuffer& b, int tolerance);

// A few of the differences, for a failure message.
std::string describe(const std::vector<PixelDifference>& differences);

} // namespace velbo::test
