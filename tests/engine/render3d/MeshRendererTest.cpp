/*
 * Renders small JSON worlds through MeshRenderer on the GPU and checks what it keeps from one
 * frame to the next: painted textures, meshes and its Renderer3D. The fixture's painter counts how
 * often each texture key is painted, and its render() waits for the GPU before returning, so a
 * test can compare counts, cache sizes and pixels between renders. The same MeshRenderer has to be
 * passed to successive renders for these checks to mean anything.
 */
#include "engine/render3d/MeshRenderer.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using json = nlohmann::json;
using test::WorldJSON;

class MeshRendererTest : public test::GPUTest {
protected:
    // Paints every texture a flat colour and counts the paintings.
    MeshRenderer::PaintTexture painter() {
        return [this](const World::Texture& texture, GPUCommandBuffer& commands) {
            ++painted[texture.key];
            GPUImageDescription description;
            description.width = description.height = 4;
            description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
            auto image = GPUImage::make(description);
            commands.clear(image, {0, 0, 1, 1});
            return image;
        };
    }
    // Expects exactly one pass for a successful frame and waits for it, so the caller may read the
    // target's pixels at once. Worlds that are meant to fail must call mesh.render directly.
    std::shared_ptr<GPUImage> render(MeshRenderer& mesh, const json& world, std::int64_t size = 32) {
        std::vector<std::shared_ptr<GPUCommandBuffer>> passes;
        auto target = mesh.render(WorldJSON::decode(world), size, size, records, painter(), passes);
        EXPECT_EQ(passes.size(), 1u);
        for (auto& pass : passes) {
            pass->waitUntilCompleted();
            EXPECT_FALSE(pass->error());
        }
        return target;
    }

    // Totals over the whole test, not per render: a key painted in two renders stands at 2.
    std::map<std::string, int> painted;
    // Handed to every render of the fixture; it stays empty unless a test fills it before
    // rendering.
    std::vector<std::vector<double>> records;
};

// The kind goes into the draw alone. With "cube" the texture is still valid, so a render can paint
// it and then fail on the draw. The material's mapId 1 refers to the texture's id 1.
json texturedBox(const std::string& kind = "mesh") {
    json w = WorldJSON::minimal();
    w["textures"] = {{{"id", 1}, {"kind", "c"}, {"key", "t1"}, {"w", 4}, {"h", 4}, {"cmds", json::array()}}};
    json draw = WorldJSON::draw(kind);
    draw["geo"] = WorldJSON::shape("box", {1, 1, 1, 0});
    json material = WorldJSON::material("basic");
    material["mapId"] = 1;
    draw["mat"] = material;
    w["draws"] = {draw};
    return w;
}

TEST_F(MeshRendererTest, TexturesOfAFailedRenderArePaintedAgain) {
    MeshRenderer mesh;
    std::vector<std::shared_ptr<GPUCommandBuffer>> passes;
    EXPECT_THROW(
        {
            try {
                mesh.render(WorldJSON::decode(texturedBox("cube")), 32, 32, records, painter(), passes);
            } catch (const RuzodiError& error) {
                // The message is checked here and the error thrown on, so that EXPECT_THROW can
                // still check its type.
                EXPECT_EQ(error.description(), "Unsupported 3D primitive cube");
                throw;
            }
        },
        RuzodiError);
    EXPECT_TRUE(passes.empty());
    // The texture was painted before the draw was refused, yet it is not in the cache, which is
    // why the next render brings the count to 2.
    EXPECT_EQ(painted["t1"], 1);
    EXPECT_TRUE(mesh.resources().textures.empty());

    auto target = render(mesh, texturedBox());
    EXPECT_EQ(painted["t1"], 2);
    EXPECT_EQ(mesh.resources().textures.size(), 1u);
    // The box in the middle shows the painted blue.
    auto commands = GPUDevice::shared().makeCommandBuffer();
    auto bytes = commands->readbackBytes(target);
    commands->commit();
    commands->waitUntilCompleted();
    // Row 16, column 16 of a 32 pixel wide picture with 4 bytes a pixel: (16 * 32 + 16) * 4 = byte
    // 2112. Byte 2 of the pixel is blue.
    const auto* centre = reinterpret_cast<const std::uint8_t*>(bytes->contents()) + (16 * 32 + 16) * 4;
    EXPECT_GT(centre[2], 200);
    EXPECT_GT(centre[2], centre[0] + 150);
    EXPECT_GT(centre[2], centre[1] + 150);
    // Once painted by a render that ran, the key is kept.
    render(mesh, texturedBox());
    EXPECT_EQ(painted["t1"], 2);
}

TEST_F(MeshRendererTest, CachesAndRendererFollowTheFrames) {
    MeshRenderer mesh;
    json w = texturedBox();
    // Two rows of 21 numbers. The last sixteen of each read as a matrix stored by columns: the
    // identity in the first row, a shift of 2 along x in the second.
    records.push_back({1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                       2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1});
    // The run and the draw share one box.
    w["meshRun"] = {{"batch", 0}, {"materials", {WorldJSON::material("basic")}},
                    {"shapes", {WorldJSON::shape("box", {1, 1, 1, 0})}}};
    auto first = render(mesh, w, 24);
    EXPECT_EQ(first->width(), 24u);
    EXPECT_EQ(first->format(), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(mesh.resources().meshes.size(), 1u);
    // Compared only while the size stays 24; the 16 pixel render further down may replace what it
    // points to.
    const Renderer3D* renderer = &*mesh.renderer();
    render(mesh, w, 24);
    EXPECT_EQ(&*mesh.renderer(), renderer);
    EXPECT_EQ(mesh.resources().meshes.size(), 1u);
    auto other = render(mesh, w, 16);
    EXPECT_EQ(mesh.renderer()->width(), 16);
    EXPECT_EQ(other->height(), 16u);

    // A bad size touches nothing.
    std::vector<std::shared_ptr<GPUCommandBuffer>> passes;
    EXPECT_THROW(mesh.render(WorldJSON::decode(w), 16385, 16, records, painter(), passes), RuzodiError);
    EXPECT_TRUE(passes.empty());
}

} // namespace
} // namespace velbo
