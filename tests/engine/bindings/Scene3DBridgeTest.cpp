// The bridge from painters to the 3D renderer, joined to the project's frames: the
// texture a frame's scene was drawn into is drawn into again by a later frame once
// nothing holds it, and never while it is still held.
#include "engine/bindings/Scene3DBridge.hpp"

#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velbo {
namespace {

using test::WorldJSON;

class Scene3DBridgeTest : public test::GPUTest {
protected:
    Scene3DBridgeTest() : resources(std::filesystem::temp_directory_path()), canvas(32, 32) {
        Scene3DBridge::install(resources);
        bridge = resources.scene3D()(canvas, resources.batches());
        json w = WorldJSON::minimal();
        json draw = WorldJSON::draw("mesh");
        draw["geo"] = WorldJSON::shape("box", {1, 1, 1, 0});
        draw["mat"] = WorldJSON::material("basic");
        w["draws"] = {draw};
        world = WorldJSON::decode(w);
    }

    // The scene drawn in the open frame, its GPU work waited for.
    std::shared_ptr<GPUImage> scene() {
        auto texture = bridge->render(world, 32, 32, [](const World::Texture&) { return DisplayList(Rect{0, 0, 1, 1}); });
        canvas.endEncoding();
        return texture;
    }

    using json = nlohmann::json;
    RenderResources resources;
    MetalCanvas canvas;
    std::unique_ptr<Scene3DRenderer> bridge;
    World world;
};

TEST_F(Scene3DBridgeTest, AFramesTextureIsDrawnIntoAgainOnceLetGo) {
    std::shared_ptr<GPUImage> held;
    const GPUImage* letGo = nullptr;
    {
        FrameScope frame = resources.frame(FrameSettings{1.0});
        held = scene();
        // Another scene of the same frame takes a texture of its own.
        letGo = scene().get();
        EXPECT_NE(letGo, held.get());
    }
    {
        FrameScope frame = resources.frame(FrameSettings{1.0});
        auto next = scene();
        EXPECT_EQ(next.get(), letGo);
    }
    held.reset();
    // Frames that keep nothing draw into the same few textures however many they are.
    std::set<const GPUImage*> used;
    for (int k = 0; k < 10; ++k) {
        FrameScope frame = resources.frame(FrameSettings{1.0});
        used.insert(scene().get());
    }
    EXPECT_LE(used.size(), 2u);
}

} // namespace
} // namespace velbo
