#pragma once

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class GPUPipeline;
class GPUPixelBuffer;
class GPURenderPass;

// One resource bound into descriptor set 0 of the current pipeline.
struct GPUBinding {
    std::uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    GPUBufferSlice buffer;
    std::shared_ptr<GPUImage> image;
    VkSampler sampler = VK_NULL_HANDLE;
    bool srgb = false;
    // An sRGB image read through its UNORM view: the bytes as stored (GPUImageDescription::unormView).
    bool unorm = false;

    static GPUBinding uniform(std::uint32_t binding, GPUBufferSlice slice);
    // A uniform block whose offset travels with the binding of the set, so that later
    // draws can move it with setDynamicOffsets() without a new set.
    static GPUBinding dynamicUniform(std::uint32_t binding, GPUBufferSlice slice);
    static GPUBinding storage(std::uint32_t binding, GPUBufferSlice slice);
    // A sampled image (ready for sampling: in shader-read layout).
    static GPUBinding texture(std::uint32_t binding, std::shared_ptr<GPUImage> image, VkSampler sampler,
                              bool srgb = false);
    // The render pass's colour attachment read as the destination.
    static GPUBinding destination(std::uint32_t binding, std::shared_ptr<GPUImage> colour);
    static GPUBinding storageImage(std::uint32_t binding, std::shared_ptr<GPUImage> image);
    // A sampled image without a sampler, and a sampler on its own, for programs that
    // pair them in the shader.
    static GPUBinding sampledImage(std::uint32_t binding, std::shared_ptr<GPUImage> image, bool srgb = false);
    static GPUBinding separateSampler(std::uint32_t binding, VkSampler sampler);
};

// The stencil test and update of the following draws (the stand-in for a Metal
// depth-stencil state). Failing fragments keep the stored value; without a depth
// test the depth-fail operation never applies.
struct GPUStencilState {
    bool enabled = false;
    VkCompareOp compare = VK_COMPARE_OP_ALWAYS;
    std::uint8_t readMask = 0xFF;
    std::uint8_t writeMask = 0xFF;
    VkStencilOp frontPass = VK_STENCIL_OP_KEEP;
    VkStencilOp backPass = VK_STENCIL_OP_KEEP;
};

// The depth test and write of the following draws (with a depth attachment).
struct GPUDepthState {
    bool test = false;
    bool write = false;
    VkCompareOp compare = VK_COMPARE_OP_LESS_OR_EQUAL;
};

// The images of one render pass, in the order of its layout: colour, depth/stencil,
// resolve, second colour.
struct GPURenderTargets {
    std::shared_ptr<GPUImage> colour;
    std::shared_ptr<GPUImage> depthStencil;
    std::shared_ptr<GPUImage> resolve;
    std::shared_ptr<GPUImage> second;

    // The multisampled colour and the depth/stencil attachment for that pass layout and
    // size (transient unless kept), made once and reused frame after frame; the
    // single-sample target (colour or resolve) is set per frame. With a resolve target,
    // that sets the pass's size and the others may be larger.
    static GPURenderTargets make(const GPURenderPass& pass, std::uint32_t width, std::uint32_t height);
};

// Work recorded for the device's one queue, the stand-in for a Metal command buffer:
// record, commit (in order, under one lock), then wait or be called back. Every
// resource a command touches is kept alive until the GPU has finished with it; so
// are resources handed to retain(). Made by GPUDevice::makeCommandBuffer(); used by
// one thread at a time. Each buffer starts with a full barrier on earlier work, so
// buffers committed earlier (offscreen passes) are complete in memory before it runs.
//
// One frame, as the canvas records it:
//   auto commands = GPUDevice::shared().makeCommandBuffer();
//   targets.resolve = frameImage;                        // BGRA8, sampled + transfer source
//   commands->beginRenderPass(pass, targets);            // clears colour and stencil
//   commands->bindPipeline(mask); commands->setStencil(winding, 0); commands->draw(fan…);
//   commands->bindPipeline(brush); commands->setStencil(cover, 0); commands->draw(cover…);
//   commands->endRenderPass();                           // resolved, ready for sampling
//   auto pixels = commands->readback(frameImage);
//   commands->commit();
//   commands->waitUntilCompleted();                      // or a handler added before commit
//   use pixels->data(), pixels->bytesPerRow()
class GPUCommandBuffer : public std::enable_shared_from_this<GPUCommandBuffer> {
public:
    enum class Status { recording, committed, completed };
    using CompletedHandler = std::function<void(GPUCommandBuffer&)>;

    // Pooled Vulkan objects of one submission, recycled after it completes.
    struct Slot;

    explicit GPUCommandBuffer(std::unique_ptr<Slot> slot);
    ~GPUCommandBuffer();
    GPUCommandBuffer(const GPUCommandBuffer&) = delete;
    GPUCommandBuffer& operator=(const GPUCommandBuffer&) = delete;

    VkCommandBuffer handle() const;
    void retain(std::shared_ptr<const void> resource);

    // Transfers (outside render passes).
    void transition(const std::shared_ptr<GPUImage>& image, VkImageLayout layout);
    // Fills level 0 from tightly or loosely packed rows; the image ends ready for sampling.
    void upload(const std::shared_ptr<GPUImage>& image, const void* bytes, std::size_t bytesPerRow);
    void clear(const std::shared_ptr<GPUImage>& image, std::array<float, 4> colour);
    // Fills levels 1… from level 0 by linear blits; the image ends ready for sampling.
    void generateMipmaps(const std::shared_ptr<GPUImage>& image);
    // Copies a single-sample BGRA8 image into CPU memory, readable once this buffer completes.
    std::shared_ptr<GPUPixelBuffer> readback(const std::shared_ptr<GPUImage>& image);
    // Copies level 0 of a single-sample colour image of any uploadable format (it needs
    // transfer-source usage), rows tightly packed, readable once this buffer completes;
    // the image ends where it rests.
    std::shared_ptr<GPUBuffer> readbackBytes(const std::shared_ptr<GPUImage>& image);

    // Uniform arena: a copy of `bytes` valid for this submission, aligned for uniform
    // binding. For blocks over the 128 push-constant bytes.
    GPUBufferSlice uniforms(const void* bytes, std::size_t size);

    // Render passes.
    // Attachments that are not loaded start as the clear colours (depth 1, stencil 0).
    void beginRenderPass(const GPURenderPass& pass, const GPURenderTargets& targets,
                         std::array<float, 4> clearColour = {0, 0, 0, 0},
                         std::array<float, 4> secondClearColour = {0, 0, 0, 0});
    void endRenderPass();
    // Orders a draw that reads the destination after the draws before it.
    void framebufferBarrier();
    void setViewport(float x, float y, float width, float height);
    void setScissor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    void setStencil(const GPUStencilState& state, std::uint32_t reference);
    void setDepth(const GPUDepthState& state);
    // Face culling and winding of the following draws (pipelines with dynamicFaces).
    void setFaces(VkCullModeFlags cull, VkFrontFace front);

    // Drawing and dispatch.
    void bindPipeline(const std::shared_ptr<GPUPipeline>& pipeline);
    void bindVertexBuffer(std::uint32_t binding, const GPUBufferSlice& slice);
    void bindIndexBuffer(const GPUBufferSlice& slice, VkIndexType type = VK_INDEX_TYPE_UINT32);
    void bindResources(std::initializer_list<GPUBinding> bindings);
    void bindResources(const std::vector<GPUBinding>& bindings);
    // Binds the last bound set again with new offsets for its dynamic uniforms, in binding
    // order; each block must lie in the buffer the set was made with.
    void setDynamicOffsets(std::initializer_list<std::uint32_t> offsets);
    void pushConstants(const void* bytes, std::uint32_t size);
    void draw(std::uint32_t vertexCount, std::uint32_t firstVertex = 0, std::uint32_t instanceCount = 1,
              std::uint32_t firstInstance = 0);
    void drawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount = 1, std::uint32_t firstIndex = 0);
    void dispatch(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);

    // Submission. Handlers run on the device's reaper thread, in commit order, before
    // the buffer's resources are released; they must not wait for GPU work.
    void addCompletedHandler(CompletedHandler handler);
    void commit();
    void waitUntilCompleted();
    Status status() const;
    // What went wrong on the GPU, once completed.
    std::optional<std::string> error() const;

private:
    friend class GPUDevice;
    void bindResources(const GPUBinding* bindings, std::size_t count);
    void setLayout(const std::shared_ptr<GPUImage>& image, VkImageLayout layout);
    std::shared_ptr<GPUBuffer> copyOut(const std::shared_ptr<GPUImage>& image, bool rest);
    void requireRecording(const char* what) const;
    void requireOutsidePass(const char* what) const;
    // Called by the device's reaper once the fence has signalled.
    void complete(std::optional<std::string> error);
    std::unique_ptr<Slot> takeSlot();

    std::unique_ptr<Slot> slot_;
    std::vector<std::shared_ptr<const void>> retained_;
    std::vector<CompletedHandler> handlers_;
    // Layouts of the images this buffer moved, as they were before it; restored when it
    // is dropped without commit.
    std::map<std::shared_ptr<GPUImage>, VkImageLayout> layoutsBefore_;
    std::shared_ptr<GPUPipeline> pipeline_;
    VkDescriptorSet boundSet_ = VK_NULL_HANDLE;
    std::size_t boundDynamics_ = 0;
    const GPURenderPass* pass_ = nullptr;
    GPURenderTargets targets_;
    std::atomic<Status> status_{Status::recording};
    std::optional<std::string> error_;
};

} // namespace velbo
