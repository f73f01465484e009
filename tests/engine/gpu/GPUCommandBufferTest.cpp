/*
 * Runs real GPU work through command buffers and checks lifetimes, ordering and the resulting
 * bytes. Work is encoded into a buffer, committed once and then waited for; until that wait
 * returns, neither the read-back pixels nor the values written by completion handlers may be
 * examined. A buffer keeps what it uses alive until it completes, and one that is dropped
 * uncommitted undoes its layout tracking. Uniform and readback memory is pooled, so several cases
 * compare addresses and offsets as well as contents.
 */
#include "engine/gpu/GPUCommandBuffer.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/StencilCoverScene.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

namespace velbo {
namespace {

using test::GPUTest;
using test::StencilCoverScene;

using Pixel = std::array<std::uint8_t, 4>;

// Paints rectangles given by push constants; the fragment colour is the last entry of
// a 256-byte uniform block, which does not fit in push constants.
const char* rectVertex = R"(#version 450
layout(push_constant) uniform Rect { vec4 rect; vec4 target; } r;
void main() {
    vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    vec2 p = mix(r.rect.xy, r.rect.zw, corners[gl_VertexIndex]);
    gl_Position = vec4(p / r.target.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Sixteen vec4 entries take 256 bytes. Entry 15 starts at byte 240, so the right colour shows that
// the block arrived up to its end.
const char* blockFragment = R"(#version 450
layout(set = 0, binding = 0) uniform Block { vec4 entries[16]; } block;
layout(location = 0) out vec4 colour;
void main() { colour = block.entries[15]; }
)";

TEST_F(GPUTest, SubmissionKeepsDroppedResourcesAliveUntilItCompletes) {
    auto commands = gpu().makeCommandBuffer();
    // A weak pointer watches the buffer without adding an owner, which would hide an early
    // release.
    std::weak_ptr<GPUBuffer> watched;
    {
        auto buffer = GPUBuffer::make(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        watched = buffer;
        commands->bindVertexBuffer(0, GPUBufferSlice::of(buffer));
    } // the caller's last reference is gone
    EXPECT_FALSE(watched.expired());
    std::atomic<bool> aliveAtCompletion{false};
    // The handler must run before the submission lets go of its resources. It captures locals by
    // reference, so the wait below has to come before they leave scope.
    commands->addCompletedHandler([&](GPUCommandBuffer&) { aliveAtCompletion = !watched.expired(); });
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_TRUE(aliveAtCompletion);
    // Completion must also drop the reference; otherwise resources would pile up for as long as
    // the command buffer is held.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(commands->status(), GPUCommandBuffer::Status::completed);
    EXPECT_FALSE(commands->error());
}

TEST_F(GPUTest, LaterSubmissionSeesTheWorkOfEarlierOnesInCommitOrder) {
    StencilCoverScene scene(32, 32);
    std::mutex mutex;
    std::vector<int> completed;
    auto note = [&](int which) {
        return [&, which](GPUCommandBuffer&) {
            // The lock keeps handlers from changing the list at the same time, whichever thread
            // they run on.
            std::lock_guard lock(mutex);
            completed.push_back(which);
        };
    };

    // An offscreen pass first, then the buffer that reads its result; only the last is waited for.
    auto pass = gpu().makeCommandBuffer();
    auto frame = gpu().makeCommandBuffer();
    auto target = scene.encode(*pass, {{StencilCoverScene::fan({{0, 0}, {32, 0}, {32, 32}, {0, 32}}),
                                        {0, 0, 32, 32},
                                        {0, 1, 0, 1}}});
    // The image is read in a different command buffer from the one that draws it, so the result is
    // right only if the second submission sees the first one's writes.
    auto pixels = frame->readback(target);
    // From here on the caller no longer holds the image, and the command buffers have to keep it
    // alive.
    target.reset();
    pass->addCompletedHandler(note(1));
    frame->addCompletedHandler(note(2));
    // This order is required: the readback must be submitted after the pass that fills the image.
    pass->commit();
    frame->commit();
    frame->waitUntilCompleted();

    EXPECT_EQ(pixels->pixel(16, 16), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pass->status(), GPUCommandBuffer::Status::completed);
    // Only the second buffer was waited for, so its completion must imply that the first one's
    // handler has already run.
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
}

// Each thread's buffers complete in the order that thread committed them.
TEST_F(GPUTest, CommitsFromSeveralThreadsCompleteInCommitOrder) {
    std::mutex mutex;
    std::vector<std::vector<int>> completed(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto commands = GPUDevice::shared().makeCommandBuffer();
                int block[64] = {i};
                commands->uniforms(block, sizeof block);
                // The thread and step numbers are captured by value, because the loop moves on
                // without waiting and the handler may run much later.
                commands->addCompletedHandler([&, t, i](GPUCommandBuffer&) {
                    std::lock_guard lock(mutex);
                    completed[t].push_back(i);
                });
                commands->commit();
            }
        });
    for (auto& thread : threads) thread.join();
    // Joining shows only that the commits were made. The handlers write into a local list by
    // reference, so the device must be idle before the list is read or destroyed.
    gpu().waitIdle();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    // Order is compared within one thread's list; how the four threads interleave is left open.
    for (const auto& sequence : completed) EXPECT_EQ(sequence, expected);
}

TEST_F(GPUTest, UniformArenaServesBlocksBeyondPushConstants) {
    GPURenderPassLayout layout;
    const GPURenderPass& pass = gpu().renderPass(layout);
    GPUPipelineDescription description;
    description.name = "test.block";
    description.vertexSource = rectVertex;
    description.fragmentSource = blockFragment;
    // Two vec4 values make 32 bytes, which matches the eight floats pushed for each rectangle
    // below.
    description.pushConstantBytes = 32;
    description.resources = {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT}};
    auto pipeline = gpu().pipeline(pass, description);

    GPURenderTargets targets;
    targets.colour = StencilCoverScene::makeTarget(32, 32);
    auto commands = gpu().makeCommandBuffer();
    commands->beginRenderPass(pass, targets);
    commands->bindPipeline(pipeline);
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    std::vector<GPUBufferSlice> slices;
    VkDeviceSize align = gpu().properties().limits.minUniformBufferOffsetAlignment;
    for (int i = 0; i < 4; ++i) {
        // The filler is 64 blocks of 16 KiB, exactly 1 MiB, placed between the second and third
        // real block so that those two end up in different buffers.
        if (i == 2) {
            // A megabyte of other blocks: the arena has to grow past its first buffer.
            std::vector<std::byte> filler(16 * 1024);
            for (int j = 0; j < 64; ++j) commands->uniforms(filler.data(), filler.size());
        }
        std::array<float, 64> block;
        // Every other entry is grey, so a wrong offset would paint grey instead of the expected
        // colour. Float 60 is entry 15 times 4 components.
        block.fill(0.5f);
        std::copy(colours[i], colours[i] + 4, block.begin() + 60);
        GPUBufferSlice slice = commands->uniforms(block.data(), sizeof block);
        EXPECT_EQ(slice.size, sizeof block);
        EXPECT_EQ(slice.offset % align, 0u);
        // A block must lie in another buffer or start after every earlier one ends, because the
        // GPU reads them all only after the commit.
        for (const auto& earlier : slices)
            EXPECT_TRUE(earlier.buffer != slice.buffer || earlier.offset + earlier.size <= slice.offset);
        slices.push_back(slice);
        commands->bindResources({GPUBinding::uniform(0, slice)});
        // The index picks a 16-pixel quadrant: 1 gives (16, 0) at the top right and 2 gives (0,
        // 16) at the bottom left.
        float x = float(i % 2) * 16, y = float(i / 2) * 16;
        std::array<float, 8> rect{x, y, x + 16, y + 16, 32, 32, 0, 0};
        commands->pushConstants(rect.data(), sizeof rect);
        commands->draw(6);
    }
    commands->endRenderPass();
    auto pixels = commands->readback(targets.colour);
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_NE(slices[1].buffer, slices[2].buffer);
    // Bytes are in blue, green, red, alpha order, so the red first block reads as 0, 0, 255, 255.
    EXPECT_EQ(pixels->pixel(8, 8), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixels->pixel(24, 8), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixels->pixel(8, 24), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixels->pixel(24, 24), (Pixel{255, 255, 255, 255}));
}

TEST_F(GPUTest, OversizedUniformBlockGetsItsOwnChunk) {
    auto commands = gpu().makeCommandBuffer();
    std::vector<std::uint32_t> words(100'000);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint32_t(i * 7);
    // The block is 400,000 bytes and must stay in one piece. Its bytes are copied during the call,
    // so they can be compared without a commit.
    GPUBufferSlice slice = commands->uniforms(words.data(), words.size() * 4);
    ASSERT_GE(slice.buffer->size(), words.size() * 4);
    EXPECT_EQ(std::memcmp(slice.buffer->contents() + slice.offset, words.data(), words.size() * 4), 0);
}

TEST_F(GPUTest, UploadedPixelsReadBackUnchanged) {
    GPUImageDescription description;
    description.width = 3;
    description.height = 2;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    auto image = GPUImage::make(description);
    // Rows padded to 16 bytes: the padding must not be copied.
    std::vector<std::uint8_t> rows(32, 0xEE);
    // A row is 3 pixels of 4 bytes, so 12 bytes of data are followed by 4 bytes left at 0xEE. The
    // second row starts at byte 16 here but at byte 12 once read back.
    for (int i = 0; i < 12; ++i) {
        rows[i] = std::uint8_t(i);
        rows[16 + i] = std::uint8_t(100 + i);
    }
    auto commands = gpu().makeCommandBuffer();
    commands->upload(image, rows.data(), 16);
    auto pixels = commands->readback(image);
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_EQ(pixels->bytesPerRow(), 12u);
    EXPECT_EQ(std::memcmp(pixels->data(), rows.data(), 12), 0);
    EXPECT_EQ(std::memcmp(pixels->data() + 12, rows.data() + 16, 12), 0);

    // Released pixels are reused by the next readback of that size, with the new contents.
    const std::uint8_t* released = pixels->data();
    pixels.reset();
    std::fill(rows.begin(), rows.end(), 0x42);
    auto again = gpu().makeCommandBuffer();
    again->upload(image, rows.data(), 16);
    pixels = again->readback(image);
    again->commit();
    again->waitUntilCompleted();
    EXPECT_EQ(pixels->data(), released);
    EXPECT_EQ(pixels->pixel(2, 1), (std::array<std::uint8_t, 4>{0x42, 0x42, 0x42, 0x42}));
}

TEST_F(GPUTest, HostReadableImagesAreReadWhereTheyWereDrawn) {
    // Rows the device lays out tightly are read in place; padded ones are copied out, so
    // the pixels keep their packed rows whatever the width.
    VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // Drawing into host-visible memory depends on the device, so without it the case is skipped
    // and not failed.
    if (!gpu().hostReadable(usage)) GTEST_SKIP() << "the device draws into memory of its own";
    for (std::uint32_t width : {3u, 16u, 33u}) {
        GPUImageDescription description;
        description.width = width;
        description.height = 3;
        description.usage = usage;
        description.hostReadable = true;
        auto image = GPUImage::make(description);
        ASSERT_NE(image->hostBytes(), nullptr);
        // Three rows of 4-byte pixels make width * 12 bytes.
        std::vector<std::uint8_t> rows(std::size_t(width) * 12);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::uint8_t(i * 5 + width);
        auto commands = gpu().makeCommandBuffer();
        commands->upload(image, rows.data(), std::size_t(width) * 4);
        auto pixels = commands->readback(image);
        commands->commit();
        commands->waitUntilCompleted();
        EXPECT_EQ(std::memcmp(pixels->data(), rows.data(), rows.size()), 0) << width;
        bool tight = image->rowPitch() == width * 4;
        // The addresses must be equal exactly when the rows are tight. Equal addresses with padded
        // rows would expose the padding, and different ones with tight rows would mean a needless
        // copy.
        EXPECT_EQ(pixels->data() == reinterpret_cast<const std::uint8_t*>(image->hostBytes()), tight) << width;
    }
    EXPECT_TRUE(gpu().takeValidationErrors().empty());
}

TEST_F(GPUTest, MipmapsAreBuiltForSampling) {
    GPUImageDescription description;
    description.width = 8;
    description.height = 4;
    description.mipLevels = GPUImage::fullMipLevels(8, 4);
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    description.srgbView = true;
    // The sizes go 8x4, 4x2, 2x1 and 1x1, which makes four levels.
    EXPECT_EQ(description.mipLevels, 4u);
    auto image = GPUImage::make(description);
    EXPECT_NE(image->srgbView(), VK_NULL_HANDLE);
    std::vector<std::uint8_t> bytes(8 * 4 * 4, 200);
    auto commands = gpu().makeCommandBuffer();
    commands->upload(image, bytes.data(), 8 * 4);
    commands->generateMipmaps(image);
    commands->commit();
    commands->waitUntilCompleted();
    // Building the levels leaves the image ready for sampling, with no further transition needed
    // from the caller.
    EXPECT_EQ(image->layout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

TEST_F(GPUTest, MisusedCommandBufferFailsClearly) {
    auto commands = gpu().makeCommandBuffer();
    // Nothing was committed, so waiting would never end; it has to throw instead.
    EXPECT_THROW(commands->waitUntilCompleted(), RuzodiError);
    auto small = GPUBuffer::make(8, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    EXPECT_THROW(small->write("0123456789", 9), RuzodiError);
    // Four bytes at offset 5 end at byte 9 of an 8-byte buffer, so the offset counts towards the
    // limit as well as the length.
    EXPECT_THROW(small->write("0123", 4, 5), RuzodiError);
    EXPECT_THROW(commands->draw(3), RuzodiError);
    // The refused calls above must leave the buffer usable, so this commit and the later wait
    // still work.
    commands->commit();
    EXPECT_THROW(commands->commit(), RuzodiError);
    // A committed buffer is closed to new data as well as to a second commit.
    EXPECT_THROW(commands->uniforms("x", 1), RuzodiError);
    commands->waitUntilCompleted();

    // Dropped without commit: its pooled objects go back unused.
    auto unused = gpu().makeCommandBuffer();
    unused->uniforms("abc", 3);
    unused.reset();
}

// A frame whose encoding fails is dropped uncommitted; the images it moved must be
// usable as they were, without layout errors.
TEST_F(GPUTest, DroppedBufferLeavesImageLayoutsAsTheyWere) {
    StencilCoverScene scene(16, 16);
    auto first = gpu().makeCommandBuffer();
    auto target = scene.encode(*first, {});
    first->commit();
    first->waitUntilCompleted();
    ASSERT_EQ(target->layout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    auto failed = gpu().makeCommandBuffer();
    failed->readback(target);
    // The tracked layout changes while encoding, before the GPU has done anything, which is why
    // dropping the buffer has to put it back.
    EXPECT_EQ(target->layout(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    failed.reset();
    EXPECT_EQ(target->layout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    auto retry = gpu().makeCommandBuffer();
    auto pixels = retry->readback(target);
    retry->commit();
    retry->waitUntilCompleted();
    // The scene was encoded with nothing to draw, so transparent black shows that the image was
    // still readable after the dropped attempt.
    EXPECT_EQ(pixels->pixel(0, 0), (Pixel{0, 0, 0, 0}));
}

} // namespace
} // namespace velbo
