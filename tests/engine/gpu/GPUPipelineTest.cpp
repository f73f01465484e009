/*
 * Runs small graphics and compute pipelines end to end and compares the bytes they produce with
 * values worked out by hand. Each test records its uploads, bindings and draws or dispatches into
 * one command buffer, commits it and waits. Results may be read only after that wait, because
 * recording a readback or a dispatch does not yet fill the memory. The image tests share a
 * pattern: one pipeline draws different inputs into separate targets, so any difference comes from
 * the bound image or view.
 */
#include "engine/gpu/GPUPipeline.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/StencilCoverScene.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::GPUTest;

using Pixel = std::array<std::uint8_t, 4>;

// Samples binding 0 over the whole target: a 2×2 target on a 2×2 texture hits texel centres.
TEST_F(GPUTest, TexturesAreSampledAndBlankIsTransparent) {
    GPURenderPassLayout layout;
    const GPURenderPass& pass = gpu().renderPass(layout);
    auto pipeline = test::imagePipeline(pass, "test.sample", "texture(image, uv)");

    GPUImageDescription textureDescription;
    textureDescription.width = 2;
    textureDescription.height = 2;
    textureDescription.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    auto texture = GPUImage::make(textureDescription);
    // Four texels of 4 bytes, row by row. The last has a different value in each channel, so
    // swapped channels would show.
    const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};

    auto commands = gpu().makeCommandBuffer();
    // A row is 2 texels of 4 bytes, hence 8.
    commands->upload(texture, texels, 8);
    std::vector<std::shared_ptr<GPUPixelBuffer>> results;
    for (const auto& image : {texture, gpu().blank()}) {
        GPURenderTargets targets;
        targets.colour = test::StencilCoverScene::makeTarget(2, 2);
        // Clearing to opaque white makes the blank case meaningful: the zeros expected from it can
        // only come from the draw, since an untouched pixel would read 255.
        commands->beginRenderPass(pass, targets, {1, 1, 1, 1});
        commands->bindPipeline(pipeline);
        commands->bindResources({GPUBinding::texture(0, image, gpu().linearClamp())});
        commands->draw(3);
        commands->endRenderPass();
        results.push_back(commands->readback(targets.colour));
    }
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(results[0]->pixel(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(results[0]->pixel(1, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(results[0]->pixel(0, 1), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(results[0]->pixel(1, 1), (Pixel{10, 20, 30, 40}));
    EXPECT_EQ(results[1]->pixel(1, 1), (Pixel{0, 0, 0, 0}));
}

// An sRGB image with a UNORM view: level 0 holds a black and a white texel; its mipmap
// averages them in linear light (half intensity, byte 128 once sampled through the
// decoding view), while the UNORM view reads the stored bytes (188, the sRGB code of 0.5).
TEST_F(GPUTest, AnSRGBImageFiltersItsMipmapsInLinearLight) {
    GPURenderPassLayout layout;
    const GPURenderPass& pass = gpu().renderPass(layout);
    auto pipeline = test::imagePipeline(pass, "test.level1", "textureLod(image, uv, 1.0)");

    GPUImageDescription description;
    description.width = 2;
    description.height = 1;
    description.format = VK_FORMAT_R8G8B8A8_SRGB;
    description.unormView = true;
    // Level 0 is 2×1 and level 1 is 1×1, so the single texel of level 1 is the average of both
    // source texels.
    description.mipLevels = 2;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    auto image = GPUImage::make(description);
    const std::uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    auto commands = gpu().makeCommandBuffer();
    commands->upload(image, texels, 8);
    // Level 1 is derived from level 0, so this must follow the upload and precede the draws that
    // sample it.
    commands->generateMipmaps(image);
    std::vector<std::shared_ptr<GPUPixelBuffer>> results;
    for (bool unorm : {false, true}) {
        GPURenderTargets targets;
        targets.colour = test::StencilCoverScene::makeTarget(1, 1);
        commands->beginRenderPass(pass, targets);
        commands->bindPipeline(pipeline);
        GPUBinding binding = GPUBinding::texture(0, image, gpu().trilinear());
        binding.unorm = unorm;
        commands->bindResources({binding});
        commands->draw(3);
        commands->endRenderPass();
        results.push_back(commands->readback(targets.colour));
    }
    commands->commit();
    commands->waitUntilCompleted();
    // Averaging the stored bytes instead would put about 128 in level 1, and the two views would
    // then give roughly 55 and 128 instead of 128 and 188.
    EXPECT_NEAR(results[0]->pixel(0, 0)[1], 128, 2);
    EXPECT_NEAR(results[1]->pixel(0, 0)[1], 188, 2);

    // unormView is still set, and asking for it on a format that is already UNORM must be
    // rejected.
    description.format = VK_FORMAT_R8G8B8A8_UNORM;
    EXPECT_THROW(GPUImage::make(description), RuzodiError);
}

TEST_F(GPUTest, ComputeDispatchWritesAStorageBuffer) {
    GPUComputeDescription description;
    description.name = "test.squares";
    description.source = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Values { uint values[]; };
layout(push_constant) uniform Push { uint offset; } push;
void main() { uint i = gl_GlobalInvocationID.x; values[i] = i * i + push.offset; }
)";
    description.resources = {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_COMPUTE_BIT}};
    // Matches the single uint in the shader's Push block.
    description.pushConstantBytes = 4;
    auto pipeline = gpu().computePipeline(description);
    EXPECT_EQ(pipeline, gpu().computePipeline(description));

    auto values = GPUBuffer::make(256 * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, GPUBuffer::Access::readback);
    auto commands = gpu().makeCommandBuffer();
    commands->bindPipeline(pipeline);
    // Neither this call nor pushConstants names a pipeline, so both come after bindPipeline.
    commands->bindResources({GPUBinding::storage(0, GPUBufferSlice::of(values))});
    std::uint32_t offset = 7;
    commands->pushConstants(&offset, 4);
    // The argument counts workgroups, not invocations: 4 groups of 64 make 256 invocations, one
    // for each element of the buffer.
    commands->dispatch(4);
    commands->commit();
    commands->waitUntilCompleted();
    // Makes the device's writes visible to the CPU where the mapped memory is not coherent; it has
    // to come after the wait and before the read.
    values->invalidate();
    const auto* words = reinterpret_cast<const std::uint32_t*>(values->contents());
    // For example, element 3 holds 9 + 7 = 16. The largest, 255 * 255 + 7 = 65032, is far from
    // overflowing.
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(words[i], i * i + 7) << i;
}

} // namespace
} // namespace velbo
