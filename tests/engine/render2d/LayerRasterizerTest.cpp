/*
 * Renders decoded command lists into pixel buffers and checks when the rasteriser keeps its
 * canvas. The canvas appears with the first render, survives failed and empty lists of the same
 * size, and gives way to another width when the size changes.
 */
#include "engine/render2d/LayerRasterizer.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

std::vector<Command> commands(const std::string& json) {
    return Command::decodeList(JSONDocument::parse(json)->root(), {});
}

TEST(LayerRasterizer, KeepsTheCanvasOfOneSize) {
    test::TempDir dir;
    auto rasterizer = std::make_shared<LayerRasterizer>(RenderResources(dir.path()));
    EXPECT_EQ(rasterizer->canvas(), nullptr);
    auto red = commands(R"([{"op":"fill","path":{"box":[0,0,4,4]},"paint":{"color":"#f00"}}])");
    auto first = rasterizer->render(red, 4, 4);
    // Kept to compare identity after the failing and the empty list below.
    const MetalCanvas* canvas = rasterizer->canvas();
    EXPECT_EQ(first->pixel(3, 3), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

    // A failing list leaves the rasteriser usable; the next list starts from a clear surface.
    EXPECT_EQ(test::errorOf([&] { rasterizer->render(commands(R"([{"op":"Fill"}])"), 4, 4); }),
              "Unsupported Canvas command Fill");
    auto empty = rasterizer->render({}, 4, 4);
    EXPECT_EQ(empty->pixel(3, 3), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rasterizer->canvas(), canvas);

    auto wide = rasterizer->render(red, 8, 2);
    EXPECT_EQ(wide->width(), 8u);
    // The box is 4 wide, so column 7 stays clear although the surface now reaches it.
    EXPECT_EQ(wide->pixel(7, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(wide->pixel(3, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(rasterizer->canvas()->width(), 8);
}

} // namespace
} // namespace velbo
