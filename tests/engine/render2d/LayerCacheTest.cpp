/*
 * Plays a film that describes its layer only when told that the cache lacks it, and counts those
 * descriptions. The cache belongs to the project's resources, so layers outlive a frame and even a
 * renderer. Layers are kept per output scale: a second renderer at twice the width makes the film
 * describe the same layer again.
 */
#include "engine/render2d/LayerCache.hpp"

#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using BGRA = std::array<std::uint8_t, 4>;

// A layer whose children are described only while the cache lacks it; the label
// of the frame's canvas counts how often that happened.
const std::string layerFilm = test::rawFilm("", R"((() => {
  const g = globalThis as any;
  const cached = g.__velboLayerAvailable('badge');
  g.described = (g.described ?? 0) + (cached ? 0 : 1);
  const layer: any = { op: 'cachedLayer', layerKey: 'badge', sw: 40, sh: 40, dx: 20, dy: 20 };
  if (!cached) layer.children = [{ op: 'fill', path: { box: [0, 0, 40, 40] }, paint: { color: '#0f0' } }];
  return { tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: { kind: 'canvas2d', x: 0, y: 0, w: 320, h: 180,
    drawCmds: [layer, { ...layer, dx: 200, dy: 100, children: undefined }] } }] };
})())");

TEST(LayerCache, RenderedLayersAreReusedAcrossFramesAtTheirScale) {
    test::TempDir dir;
    dir.write("p/project.ts", layerFilm);
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    // Reads the counter the film keeps in its own script context, so it counts descriptions and
    // not draws.
    auto described = [&] { return project->context().global().property("described").toNumber(); };
    LayerCache& cache = project->resources().layers();
    {
        RuzodiRenderer renderer(project);
        for (double t : {0.0, 0.5, 1.0}) {
            auto pixels = renderer.render(t);
            // The 40-pixel layer is drawn at (20, 20) and (200, 100), which covers the first two
            // points. The third lies between the copies and stays transparent.
            EXPECT_EQ(pixels->pixel(40, 40), (BGRA{0, 255, 0, 255})) << t;
            EXPECT_EQ(pixels->pixel(220, 120), (BGRA{0, 255, 0, 255})) << t;
            EXPECT_EQ(pixels->pixel(100, 40), (BGRA{0, 0, 0, 0})) << t;
            // Pins and batches last one frame.
            EXPECT_TRUE(cache.pinned().empty());
            EXPECT_FALSE(project->resources().batches().accepting());
        }
        // Three frames, one description: the later two found the layer available.
        EXPECT_EQ(described(), 1);
    }
    // Twice the width: a layer of its own at scale 2.0, drawn once more.
    RuzodiRenderer large(project, 640);
    auto pixels = large.render(0);
    EXPECT_EQ(pixels->pixel(80, 80), (BGRA{0, 255, 0, 255}));
    EXPECT_EQ(described(), 2);
    // Lookups by plain name use the current frame's scale, so a frame at 2.0 is opened first. The
    // layer is then 40 × 2 = 80 pixels wide.
    FrameScope drawn = project->resources().frame(FrameSettings{2.0});
    ASSERT_TRUE(cache.texture("badge"));
    EXPECT_EQ(cache.texture("badge")->width(), 80u);
    EXPECT_EQ(cache.key("badge"), "2.0/badge");
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
}

} // namespace
} // namespace velbo
