/*
 * Records one batch of Vulkan work, from uploads and mipmaps to render passes and compute
 * dispatches, and keeps the resources it uses alive until that work has finished. Each command
 * buffer owns a Slot of reusable Vulkan objects, begins recording in its constructor and tracks
 * image layouts on the CPU beside the barriers it emits. Order matters: a pipeline comes before
 * its resources, draws go inside a render pass, and copies, clears, dispatches and commit go
 * outside one. Commit passes the buffer to the shared device; complete then runs the handlers,
 * releases the resources and publishes the final status.
 */
#include "engine/gpu/GPUCommandBuffer.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUCommandSlot.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/gpu/GPURenderPass.hpp"
#include "engine/gpu/VulkanResult.hpp"

#include <algorithm>
#include <cstring>

namespace velbo {

namespace {

// Standard chunk size of the uniform arena. Slot::reset compares chunk sizes with this value to
// decide which chunks to keep.
constexpr VkDeviceSize arenaChunkBytes = 256 * 1024;
// Sets in one descriptor pool, and the unit the per-type descriptor counts scale with. A pool can
// run out of one descriptor type before it has handed out 256 sets; bindResources then moves on to
// the next pool.
constexpr std::uint32_t setsPerPool = 256;

// Sizes the buffers of upload and copyOut. Formats not listed throw, which also keeps depth
// formats away from copies that name the colour aspect.
std::size_t bytesPerPixel(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8_UNORM: return 1;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return 8;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    case VK_FORMAT_R32_SFLOAT: return 4;
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB: return 4;
    default: throw RuzodiError("Unsupported GPU image format for upload");
    }
}

// Where an image rests between commands: ready for sampling when it can be sampled.
VkImageLayout restingLayout(const GPUImage& image) {
    // An image with both sampled and storage usage rests in the sampled layout. bindResources
    // moves it to GENERAL when it is bound as a storage image and does not move it back.
    return (image.description().usage & VK_IMAGE_USAGE_SAMPLED_BIT) ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                                    : VK_IMAGE_LAYOUT_GENERAL;
}

// Only records the barrier. The layout tracked on the image is untouched, so the caller has to
// follow up with setLayout or later barriers will start from the wrong layout.
void barrier(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             std::uint32_t baseLevel, std::uint32_t levels) {
    VkImageMemoryBarrier info{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // The masks are as wide as they can be, together with the all-commands stages below: earlier
    // writes finish before any later read or write, so callers need not say which stage uses the
    // image.
    info.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    info.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    info.oldLayout = from;
    info.newLayout = to;
    // No ownership moves between queue families; this is a layout change and a memory dependency
    // only.
    info.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    info.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    info.image = image;
    info.subresourceRange = {aspect, baseLevel, levels, 0, 1};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &info);
}

// The pool is created without the flag for freeing single sets, so its sets come back all at once
// when Slot::reset resets the pool.
VkDescriptorPool makeDescriptorPool(VkDevice device) {
    VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, setsPerPool},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, setsPerPool},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4 * setsPerPool},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, setsPerPool},
        {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, setsPerPool},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, setsPerPool / 4},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8 * setsPerPool},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 4 * setsPerPool},
    };
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = setsPerPool;
    info.poolSizeCount = std::uint32_t(std::size(sizes));
    info.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VulkanResult::check(vkCreateDescriptorPool(device, &info, nullptr, &pool), "create a Vulkan descriptor pool");
    return pool;
}

} // namespace

// Creates the objects one submission needs: a command pool, its single primary command buffer and
// a fence that starts unsignalled.
GPUCommandBuffer::Slot::Slot(VkDevice device, std::uint32_t family) {
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The flag for resetting single command buffers is not asked for, so the buffer can be
    // recorded again only after the whole pool is reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = family;
    VulkanResult::check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "create a Vulkan command pool");
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VulkanResult::check(vkAllocateCommandBuffers(device, &allocate, &commands), "allocate a Vulkan command buffer");
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VulkanResult::check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "create a Vulkan fence");
}

// Makes the slot ready for another recording. The GPU must have finished with it first, since
// Vulkan forbids resetting these pools or destroying framebuffers that pending work still uses.
void GPUCommandBuffer::Slot::reset(VkDevice device) {
    vkResetCommandPool(device, pool, 0);
    vkResetFences(device, 1, &fence);
    for (VkDescriptorPool descriptors : descriptorPools) vkResetDescriptorPool(device, descriptors, 0);
    // Index of the pool to allocate from next. The pools themselves are kept, so a later recording
    // fills them again from the first one.
    descriptorPool = 0;
    // Oversized chunks served one large block; only the standard ones are kept.
    std::erase_if(arena, [](const auto& chunk) { return chunk->size() != arenaChunkBytes; });
    arenaChunk = 0;
    arenaOffset = 0;
    for (VkFramebuffer framebuffer : framebuffers) vkDestroyFramebuffer(device, framebuffer, nullptr);
    framebuffers.clear();
}

// The slice's offset is written into the descriptor, so pointing at other data takes another
// bindResources call.
GPUBinding GPUBinding::uniform(std::uint32_t binding, GPUBufferSlice slice) {
    return {binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, std::move(slice), nullptr, VK_NULL_HANDLE, false};
}

// The slice's offset is handed over at bind time instead of being written into the descriptor,
// which lets setDynamicOffsets move it without a new set.
GPUBinding GPUBinding::dynamicUniform(std::uint32_t binding, GPUBufferSlice slice) {
    return {binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, std::move(slice), nullptr, VK_NULL_HANDLE, false};
}

GPUBinding GPUBinding::storage(std::uint32_t binding, GPUBufferSlice slice) {
    return {binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::move(slice), nullptr, VK_NULL_HANDLE, false};
}

// With srgb set, bindResources picks the image's sRGB view instead of its default one. The image
// has to be in the shader-read layout already if this is bound inside a render pass.
GPUBinding GPUBinding::texture(std::uint32_t binding, std::shared_ptr<GPUImage> image, VkSampler sampler, bool srgb) {
    return {binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, {}, std::move(image), sampler, srgb};
}

// Lets a shader read the colour attachment it is drawing into. The image must be the very one the
// current pass has as its colour target, because bindResources compares the two pointers.
GPUBinding GPUBinding::destination(std::uint32_t binding, std::shared_ptr<GPUImage> colour) {
    return {binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, {}, std::move(colour), VK_NULL_HANDLE, false};
}

// Bound in the GENERAL layout, unlike the sampled kinds.
GPUBinding GPUBinding::storageImage(std::uint32_t binding, std::shared_ptr<GPUImage> image) {
    return {binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, {}, std::move(image), VK_NULL_HANDLE, false};
}

GPUBinding GPUBinding::sampledImage(std::uint32_t binding, std::shared_ptr<GPUImage> image, bool srgb) {
    return {binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {}, std::move(image), VK_NULL_HANDLE, srgb};
}

// Carries neither image nor buffer, so bindResources has to recognise it by type before it looks
// at the other fields.
GPUBinding GPUBinding::separateSampler(std::uint32_t binding, VkSampler sampler) {
    return {binding, VK_DESCRIPTOR_TYPE_SAMPLER, {}, nullptr, sampler, false};
}

// Creates only the attachments that serve the pass internally: a multisampled colour image and a
// depth-stencil image. A single-sample colour target, the resolve target and the second target
// stay empty, and the caller fills in those the pass layout asks for before beginRenderPass checks
// them.
GPURenderTargets GPURenderTargets::make(const GPURenderPass& pass, std::uint32_t width, std::uint32_t height) {
    const GPURenderPassLayout& layout = pass.layout();
    GPURenderTargets targets;
    GPUImageDescription attachment;
    attachment.width = width;
    attachment.height = height;
    attachment.samples = layout.samples;
    if (layout.hasColour() && layout.samples != VK_SAMPLE_COUNT_1_BIT) {
        GPUImageDescription colour = attachment;
        colour.format = layout.colourFormat;
        colour.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (layout.readsDestination) colour.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
        // Contents that are neither loaded from an earlier pass nor read as the destination need
        // to exist only while the pass runs, so the image can be transient.
        colour.transient = !layout.loadColour && !layout.readsDestination;
        if (colour.transient) colour.usage |= VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
        targets.colour = GPUImage::make(colour);
    }
    if (layout.hasDepthStencil()) {
        GPUImageDescription depthStencil = attachment;
        depthStencil.format = pass.depthStencilFormat();
        depthStencil.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        // Vulkan does not let a transient attachment be sampled, so depth is either kept for
        // sampling or transient, not both.
        depthStencil.usage |= layout.keepDepth ? VK_IMAGE_USAGE_SAMPLED_BIT : VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
        depthStencil.transient = !layout.keepDepth;
        targets.depthStencil = GPUImage::make(depthStencil);
    }
    return targets;
}

// Takes over the slot, which has to arrive new or reset: its pool does not allow a buffer that was
// already recorded to be begun again.
GPUCommandBuffer::GPUCommandBuffer(std::unique_ptr<Slot> slot) : slot_(std::move(slot)) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VulkanResult::check(vkBeginCommandBuffer(slot_->commands, &begin), "begin a Vulkan command buffer");
    // Everything committed before this buffer is finished and visible before it runs,
    // as Metal's hazard tracking guarantees between command buffers of one queue.
    VkMemoryBarrier all{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    // One global memory barrier covers buffers and images alike without naming them. It changes no
    // layouts; those are still handled image by image in transition.
    all.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    all.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(slot_->commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &all, 0, nullptr, 0, nullptr);
}

// Also runs for committed buffers. Once takeSlot has been called slot_ is null and there is
// nothing left to recycle here.
GPUCommandBuffer::~GPUCommandBuffer() {
    if (status_ == Status::recording) {
        // Dropped without commit (a frame whose encoding failed): its transitions never
        // run, so the images it touched are where they were before.
        for (auto& [image, layout] : layoutsBefore_) image->setLayout(layout);
    }
    // Its pooled objects go back unused.
    if (slot_) GPUDevice::shared().recycle(std::move(slot_));
}

// Updates the tracked layout without recording a command, so it belongs next to the command that
// really changes the layout. try_emplace keeps the first entry only: an upload that goes from
// UNDEFINED to TRANSFER_DST and then to the resting layout still remembers UNDEFINED for the
// destructor. The layout lives on the image and changes while recording, so buffers that touch the
// same image have to run in the order they were recorded.
void GPUCommandBuffer::setLayout(const std::shared_ptr<GPUImage>& image, VkImageLayout layout) {
    if (status_ == Status::recording) layoutsBefore_.try_emplace(image, image->layout());
    image->setLayout(layout);
    retain(image);
}

// Null once the slot has been taken.
VkCommandBuffer GPUCommandBuffer::handle() const { return slot_ ? slot_->commands : VK_NULL_HANDLE; }

// Holds a reference until complete runs or the buffer is destroyed. Null is ignored, so
// beginRenderPass can pass absent targets, and a resource retained twice simply holds two
// references.
void GPUCommandBuffer::retain(std::shared_ptr<const void> resource) {
    if (resource) retained_.push_back(std::move(resource));
}

// The text in what completes the error sentence, so it reads as a verb phrase such as "draw" or
// "set the scissor".
void GPUCommandBuffer::requireRecording(const char* what) const {
    if (status_ != Status::recording || !slot_)
        throw RuzodiError(std::string("Cannot ") + what + " on a GPU command buffer already committed");
}

// Used by commands that Vulkan forbids inside a render pass, including copies, dispatches and
// layout changes. pass_ is set exactly between beginRenderPass and endRenderPass.
void GPUCommandBuffer::requireOutsidePass(const char* what) const {
    requireRecording(what);
    if (pass_) throw RuzodiError(std::string("Cannot ") + what + " inside a render pass");
}

void GPUCommandBuffer::transition(const std::shared_ptr<GPUImage>& image, VkImageLayout layout) {
    requireOutsidePass("change an image layout");
    // An image already in the wanted layout gets no barrier at all.
    if (image->layout() == layout && layout != VK_IMAGE_LAYOUT_UNDEFINED) return;
    // The tracked layout is used as the old layout. It must match what the GPU will find at that
    // point, since a wrong one can lose the contents. All mip levels move together because only
    // one layout is tracked per image.
    barrier(slot_->commands, image->handle(), image->aspect(), image->layout(), layout, 0,
            image->description().mipLevels);
    setLayout(image, layout);
}

// Copies the pixels into a staging buffer at once, so the caller may free its memory on return,
// and records a copy into mip level 0. Further levels change layout but are not filled;
// generateMipmaps does that.
void GPUCommandBuffer::upload(const std::shared_ptr<GPUImage>& image, const void* bytes, std::size_t bytesPerRow) {
    requireOutsidePass("upload an image");
    std::size_t row = image->width() * bytesPerPixel(image->format());
    // Padding after each row is allowed, short rows are not. A BGRA8 image 100 pixels wide has
    // rows of 400 bytes; with 512 bytes per source row, row 2 is read at byte 1024 and written at
    // byte 800.
    if (bytesPerRow < row) throw RuzodiError("Image rows of " + std::to_string(bytesPerRow) + " bytes are too short");
    auto staging = GPUBuffer::make(VkDeviceSize(row) * image->height(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    for (std::uint32_t y = 0; y < image->height(); ++y)
        std::memcpy(staging->contents() + row * y, static_cast<const std::byte*>(bytes) + bytesPerRow * y, row);
    transition(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The row length and image height left at zero tell Vulkan that the buffer is tightly packed,
    // which is how the loop above filled it.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {image->width(), image->height(), 1};
    vkCmdCopyBufferToImage(slot_->commands, staging->handle(), image->handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           1, &copy);
    transition(image, restingLayout(*image));
    // The GPU reads the staging buffer only after submission, long after this function's own
    // reference is gone.
    retain(staging);
}

void GPUCommandBuffer::clear(const std::shared_ptr<GPUImage>& image, std::array<float, 4> colour) {
    requireOutsidePass("clear an image");
    transition(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue value;
    std::memcpy(value.float32, colour.data(), sizeof value.float32);
    // Every mip level is cleared, while upload writes level 0 alone.
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, image->description().mipLevels, 0, 1};
    vkCmdClearColorImage(slot_->commands, image->handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    transition(image, restingLayout(*image));
}

// Builds each level by a linear blit from the one before it, halving the size and rounding down. A
// 5x3 image with three levels gets 2x1 and then 1x1. The image needs transfer usage in both
// directions and a format that can be blitted with linear filtering.
void GPUCommandBuffer::generateMipmaps(const std::shared_ptr<GPUImage>& image) {
    requireOutsidePass("build mipmaps");
    std::uint32_t levels = image->description().mipLevels;
    // Only level 0 holds anything (a render pass writes level 0 alone); the levels
    // past it are rebuilt from it, so their old contents and layout do not matter.
    barrier(slot_->commands, image->handle(), VK_IMAGE_ASPECT_COLOR_BIT, image->layout(),
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, 1);
    // A single-level image has nothing past level 0, and a barrier over zero levels is not valid.
    if (levels > 1)
        barrier(slot_->commands, image->handle(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, levels - 1);
    // From here to the end of the loop the levels are in different layouts, which one tracked
    // value cannot express. This call saves the earlier layout for the destructor and retains the
    // image; the call at the end makes the tracked layout exact again.
    setLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    std::int32_t width = std::int32_t(image->width());
    std::int32_t height = std::int32_t(image->height());
    for (std::uint32_t level = 1; level < levels; ++level) {
        // The level written last becomes the source of the next blit. The barrier also makes that
        // blit wait until the level is complete.
        barrier(slot_->commands, image->handle(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, level - 1, 1);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
        // Width and height still describe the previous level here; they are halved only after the
        // source corner is set.
        blit.srcOffsets[1] = {width, height, 1};
        // A side stops at 1 while the other goes on shrinking, so 8x1 becomes 4x1, 2x1 and 1x1.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        blit.dstOffsets[1] = {width, height, 1};
        vkCmdBlitImage(slot_->commands, image->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image->handle(),
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    }
    VkImageLayout resting = restingLayout(*image);
    // The levels used as sources and the last one, which was only written, leave the loop in
    // different layouts. With four levels, 0 to 2 are sources and 3 is a destination. With one
    // level only the second barrier applies.
    if (levels > 1)
        barrier(slot_->commands, image->handle(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                resting, 0, levels - 1);
    barrier(slot_->commands, image->handle(), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, resting,
            levels - 1, 1);
    setLayout(image, resting);
}

// Returns an object whose pixels are meaningful only after this buffer has completed. It either
// wraps the image's own memory or records a copy into a host buffer.
std::shared_ptr<GPUPixelBuffer> GPUCommandBuffer::readback(const std::shared_ptr<GPUImage>& image) {
    requireOutsidePass("read back an image");
    if (image->format() != VK_FORMAT_B8G8R8A8_UNORM || image->description().samples != VK_SAMPLE_COUNT_1_BIT)
        throw RuzodiError("Cannot read back a GPU image that is not single-sample BGRA8");
    // Wrapping works only when the host can reach the memory and the rows have no padding. A width
    // of 100 needs a pitch of exactly 400 bytes; a pitch of 512 takes the copy path.
    if (image->hostBytes() && image->rowPitch() == VkDeviceSize(image->width()) * 4) {
        // Read where it was drawn: the pixels hold the image, which no frame draws into
        // again until they are let go.
        transition(image, VK_IMAGE_LAYOUT_GENERAL);
        // Invalidating makes sense only after the GPU has written, so it is left to a completion
        // handler. The capture keeps the image alive until then.
        handlers_.push_back([image](GPUCommandBuffer&) { image->invalidate(); });
        return std::make_shared<GPUPixelBuffer>(image->width(), image->height(), image,
                                                reinterpret_cast<const std::uint8_t*>(image->hostBytes()));
    }
    // The frame image stays a transfer source: nothing samples it afterwards.
    return std::make_shared<GPUPixelBuffer>(image->width(), image->height(), copyOut(image, false));
}

// Works for any single-sample format that bytesPerPixel knows, and returns the image to its
// resting layout so that it can go on being used.
std::shared_ptr<GPUBuffer> GPUCommandBuffer::readbackBytes(const std::shared_ptr<GPUImage>& image) {
    return copyOut(image, true);
}

// Records a copy of mip level 0 into a tightly packed host-readable buffer. With rest false the
// image is left as a transfer source.
std::shared_ptr<GPUBuffer> GPUCommandBuffer::copyOut(const std::shared_ptr<GPUImage>& image, bool rest) {
    requireOutsidePass("read back an image");
    if (image->description().samples != VK_SAMPLE_COUNT_1_BIT)
        throw RuzodiError("Cannot read back a multisampled GPU image");
    // Widening the width first makes the whole product 64-bit. A 1920x1080 BGRA8 image needs
    // 8,294,400 bytes.
    auto storage = GPUBuffer::makeReadback(VkDeviceSize(image->width()) * image->height() * bytesPerPixel(image->format()));
    transition(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {image->width(), image->height(), 1};
    vkCmdCopyImageToBuffer(slot_->commands, image->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, storage->handle(), 1,
                           &copy);
    if (rest) transition(image, restingLayout(*image));
    // Completion handlers run before the status changes, so whoever sees the buffer completed also
    // finds the storage invalidated.
    handlers_.push_back([storage](GPUCommandBuffer&) { storage->invalidate(); });
    return storage;
}

// Bump allocator over the slot's arena chunks. The bytes are copied at once, and the slice stays
// good until the slot is reset, so it must not be kept for a later command buffer.
GPUBufferSlice GPUCommandBuffer::uniforms(const void* bytes, std::size_t size) {
    requireRecording("allocate uniforms");
    GPUDevice& device = GPUDevice::shared();
    const VkPhysicalDeviceLimits& limits = device.properties().limits;
    // Slices are bound as uniform or storage buffers.
    VkDeviceSize align = std::max<VkDeviceSize>(
        {limits.minUniformBufferOffsetAlignment, limits.minStorageBufferOffsetAlignment, 16});
    // Rounds up to the alignment, so the next slice starts on a valid offset. With an alignment of
    // 256, a size of 100 takes 256 bytes and 300 takes 512. The slice itself still reports the
    // size asked for.
    VkDeviceSize rounded = (VkDeviceSize(size) + align - 1) / align * align;
    auto usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    Slot& slot = *slot_;
    // Skips chunks without enough room left and does not return to them until the reset. In a
    // chunk of 262,144 bytes filled to 261,888, a request for 512 moves on to the start of the
    // next chunk.
    while (slot.arenaChunk < slot.arena.size() && slot.arenaOffset + rounded > slot.arena[slot.arenaChunk]->size()) {
        ++slot.arenaChunk;
        slot.arenaOffset = 0;
    }
    // No chunk fits, so one is added. A request larger than the standard size gets a chunk of its
    // own size, which Slot::reset drops again.
    if (slot.arenaChunk == slot.arena.size()) {
        slot.arena.push_back(GPUBuffer::make(std::max(arenaChunkBytes, rounded), usage));
        slot.arenaOffset = 0;
    }
    GPUBufferSlice slice{slot.arena[slot.arenaChunk], slot.arenaOffset, VkDeviceSize(size)};
    slice.buffer->write(bytes, size, slot.arenaOffset);
    slot.arenaOffset += rounded;
    return slice;
}

void GPUCommandBuffer::beginRenderPass(const GPURenderPass& pass, const GPURenderTargets& targets,
                                       std::array<float, 4> clearColour, std::array<float, 4> secondClearColour) {
    requireOutsidePass("begin a render pass");
    const GPURenderPassLayout& layout = pass.layout();
    // Comparing presence as booleans catches a surplus target as well as a missing one.
    if (bool(targets.colour) != layout.hasColour() || bool(targets.depthStencil) != layout.hasDepthStencil() ||
        bool(targets.resolve) != layout.resolve || bool(targets.second) != layout.hasSecond())
        throw RuzodiError("GPU render targets do not match their render pass");
    // The single-sample target sets the size: multisampled attachments may be larger,
    // kept from pass to pass while the targets they resolve into change size.
    const auto& sized = targets.resolve ? targets.resolve : targets.colour ? targets.colour : targets.depthStencil;
    if (!sized) throw RuzodiError("A GPU render pass needs a colour or depth attachment");
    // Loaded attachments must already be in the layout the pass starts from, and transition
    // refuses to work once the pass has begun.
    if (layout.loadColour) transition(targets.colour, pass.colourLayout());
    if (layout.loadSecond) transition(targets.second, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    if (layout.loadDepth) transition(targets.depthStencil, pass.depthStencilFinalLayout());

    // The order is colour, depth-stencil, resolve, second, with absent ones left out. It has to
    // match the attachment order of the Vulkan render pass, because views and clear values are
    // both found by attachment index: colour, resolve and second become 0, 1 and 2.
    std::vector<VkImageView> views;
    std::vector<VkClearValue> clears;
    if (targets.colour) {
        views.push_back(targets.colour->attachmentView());
        clears.push_back(VkClearValue{});
        std::memcpy(clears.back().color.float32, clearColour.data(), sizeof clears.back().color.float32);
    }
    if (targets.depthStencil) {
        views.push_back(targets.depthStencil->attachmentView());
        clears.push_back(VkClearValue{});
        // Depth clears to the far end of the 0 to 1 range, stencil to zero.
        clears.back().depthStencil = {1.0f, 0};
    }
    if (targets.resolve) {
        views.push_back(targets.resolve->attachmentView());
        // The empty value holds the resolve target's place, so the second target's clear colour
        // stays at its own index.
        clears.push_back(VkClearValue{});
    }
    if (targets.second) {
        views.push_back(targets.second->attachmentView());
        clears.push_back(VkClearValue{});
        std::memcpy(clears.back().color.float32, secondClearColour.data(), sizeof clears.back().color.float32);
    }
    VkFramebufferCreateInfo framebufferInfo{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebufferInfo.renderPass = pass.handle();
    framebufferInfo.attachmentCount = std::uint32_t(views.size());
    framebufferInfo.pAttachments = views.data();
    framebufferInfo.width = sized->width();
    framebufferInfo.height = sized->height();
    framebufferInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VulkanResult::check(vkCreateFramebuffer(GPUDevice::shared().device(), &framebufferInfo, nullptr, &framebuffer),
                        "create a Vulkan framebuffer");
    // The recorded commands refer to the framebuffer, so the slot keeps it until its next reset.
    slot_->framebuffers.push_back(framebuffer);

    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = pass.handle();
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {sized->width(), sized->height()}};
    begin.clearValueCount = std::uint32_t(clears.size());
    begin.pClearValues = clears.data();
    vkCmdBeginRenderPass(slot_->commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Only the address is kept, so the pass object has to stay alive until endRenderPass.
    pass_ = &pass;
    // Needed by endRenderPass to update the tracked layouts, and by bindResources to recognise the
    // destination image.
    targets_ = targets;
    for (const auto& image : {targets.colour, targets.depthStencil, targets.resolve, targets.second}) retain(image);

    // Gives each pass the same starting state: the full target area and default stencil and depth
    // states. Cull mode and front face are not set here; that is left to setFaces.
    setViewport(0, 0, float(sized->width()), float(sized->height()));
    setScissor(0, 0, sized->width(), sized->height());
    setStencil(GPUStencilState{}, 0);
    setDepth(GPUDepthState{});
}

// Vulkan changes the attachments to their final layouts itself at the end of a pass, so this
// records no barrier and only updates the tracked layouts. They have to agree with the final
// layouts declared by the render pass.
void GPUCommandBuffer::endRenderPass() {
    requireRecording("end a render pass");
    if (!pass_) throw RuzodiError("Cannot end a render pass that was not begun");
    vkCmdEndRenderPass(slot_->commands);
    const GPURenderPassLayout& layout = pass_->layout();
    // A multisampled colour image that was resolved stays in its attachment layout, and the
    // resolve target becomes the one to sample. Without a resolve the colour image itself does.
    if (targets_.colour)
        setLayout(targets_.colour, layout.resolve ? pass_->colourLayout() : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (targets_.resolve) setLayout(targets_.resolve, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (targets_.second) setLayout(targets_.second, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (targets_.depthStencil) setLayout(targets_.depthStencil, pass_->depthStencilFinalLayout());
    // Cleared last, because the layouts above are read through it. The bound pipeline is not
    // cleared.
    pass_ = nullptr;
    targets_ = {};
}

// Call this between draws when the later one reads pixels the earlier one wrote. Vulkan accepts
// such a barrier inside a pass only if the subpass declares a matching dependency on itself, so
// the stages and masks here have to stay in step with the render pass.
void GPUCommandBuffer::framebufferBarrier() {
    requireRecording("order destination reads");
    if (!pass_ || !pass_->layout().readsDestination)
        throw RuzodiError("Cannot read the destination outside a render pass that allows it");
    VkMemoryBarrier info{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    info.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    info.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
    // The by-region flag limits the wait to the same area of the framebuffer, which is enough
    // because an input attachment is read at the fragment's own position.
    vkCmdPipelineBarrier(slot_->commands, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_DEPENDENCY_BY_REGION_BIT, 1, &info, 0, nullptr, 0,
                         nullptr);
}

void GPUCommandBuffer::setViewport(float x, float y, float width, float height) {
    requireRecording("set the viewport");
    VkViewport viewport{x, y, width, height, 0.0f, 1.0f};
    vkCmdSetViewport(slot_->commands, 0, 1, &viewport);
}

// Vulkan requires x and y to be zero or more although they are signed, so callers have to clip the
// rectangle beforehand.
void GPUCommandBuffer::setScissor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    requireRecording("set the scissor");
    VkRect2D scissor{{x, y}, {width, height}};
    vkCmdSetScissor(slot_->commands, 0, 1, &scissor);
}

// Masks, comparison and reference are shared by both faces. Only the operation on a pass differs,
// so front and back faces can count in opposite directions in a single draw. A fragment that fails
// the stencil or depth test leaves the stencil value alone.
void GPUCommandBuffer::setStencil(const GPUStencilState& state, std::uint32_t reference) {
    requireRecording("set the stencil state");
    VkCommandBuffer commands = slot_->commands;
    vkCmdSetStencilTestEnable(commands, state.enabled ? VK_TRUE : VK_FALSE);
    vkCmdSetStencilCompareMask(commands, VK_STENCIL_FACE_FRONT_AND_BACK, state.readMask);
    vkCmdSetStencilWriteMask(commands, VK_STENCIL_FACE_FRONT_AND_BACK, state.writeMask);
    vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    vkCmdSetStencilOp(commands, VK_STENCIL_FACE_FRONT_BIT, VK_STENCIL_OP_KEEP, state.frontPass, VK_STENCIL_OP_KEEP,
                      state.compare);
    vkCmdSetStencilOp(commands, VK_STENCIL_FACE_BACK_BIT, VK_STENCIL_OP_KEEP, state.backPass, VK_STENCIL_OP_KEEP,
                      state.compare);
}

// Vulkan writes no depth while the depth test is off, so write has an effect only together with
// test. Writing unconditionally takes an enabled test that always passes.
void GPUCommandBuffer::setDepth(const GPUDepthState& state) {
    requireRecording("set the depth state");
    vkCmdSetDepthTestEnable(slot_->commands, state.test ? VK_TRUE : VK_FALSE);
    vkCmdSetDepthWriteEnable(slot_->commands, state.write ? VK_TRUE : VK_FALSE);
    vkCmdSetDepthCompareOp(slot_->commands, state.compare);
}

void GPUCommandBuffer::setFaces(VkCullModeFlags cull, VkFrontFace front) {
    requireRecording("set the faces");
    vkCmdSetCullMode(slot_->commands, cull);
    vkCmdSetFrontFace(slot_->commands, front);
}

void GPUCommandBuffer::bindPipeline(const std::shared_ptr<GPUPipeline>& pipeline) {
    requireRecording("bind a pipeline");
    bool graphics = pipeline->bindPoint() == VK_PIPELINE_BIND_POINT_GRAPHICS;
    // One comparison covers both mistakes: a graphics pipeline outside a pass and a compute
    // pipeline inside one.
    if (graphics != (pass_ != nullptr))
        throw RuzodiError(graphics ? "Cannot draw outside a render pass" : "Cannot dispatch inside a render pass");
    vkCmdBindPipeline(slot_->commands, pipeline->bindPoint(), pipeline->handle());
    pipeline_ = pipeline;
    boundSet_ = VK_NULL_HANDLE; // a new pipeline takes a new set
    boundDynamics_ = 0;
    retain(pipeline);
}

// The slice's size is not passed to Vulkan, so the caller has to keep its vertex counts within the
// slice.
void GPUCommandBuffer::bindVertexBuffer(std::uint32_t binding, const GPUBufferSlice& slice) {
    requireRecording("bind vertices");
    VkBuffer buffer = slice.buffer->handle();
    vkCmdBindVertexBuffers(slot_->commands, binding, 1, &buffer, &slice.offset);
    retain(slice.buffer);
}

void GPUCommandBuffer::bindResources(std::initializer_list<GPUBinding> bindings) {
    bindResources(bindings.begin(), bindings.size());
}

void GPUCommandBuffer::bindResources(const std::vector<GPUBinding>& bindings) {
    bindResources(bindings.data(), bindings.size());
}

// Builds a new descriptor set on each call, since a set that recorded commands already use must
// not be rewritten. The new set starts with undefined contents, so one call has to supply
// everything the pipeline's shaders read.
void GPUCommandBuffer::bindResources(const GPUBinding* bindings, std::size_t count) {
    requireRecording("bind resources");
    if (!pipeline_) throw RuzodiError("Cannot bind resources before a pipeline");
    GPUDevice& device = GPUDevice::shared();
    Slot& slot = *slot_;

    VkDescriptorSetLayout setLayout = pipeline_->resourceLayout();
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Tries the current pool and steps to the next when it is exhausted, creating one when the
    // list ends. Any other failure throws. Pools passed over are not tried again until the slot is
    // reset.
    for (;;) {
        if (slot.descriptorPool == slot.descriptorPools.size())
            slot.descriptorPools.push_back(makeDescriptorPool(device.device()));
        allocate.descriptorPool = slot.descriptorPools[slot.descriptorPool];
        VkResult result = vkAllocateDescriptorSets(device.device(), &allocate, &set);
        if (result == VK_SUCCESS) break;
        if (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL)
            VulkanResult::check(result, "allocate a Vulkan descriptor set");
        ++slot.descriptorPool;
    }

    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    // The writes below hold pointers into these two vectors. Each binding adds at most one entry
    // to one of them, so reserving count entries guarantees they do not reallocate and leave those
    // pointers dangling.
    buffers.reserve(count);
    images.reserve(count);
    std::vector<VkWriteDescriptorSet> writes;
    // Dynamic offsets go in binding order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dynamics;
    for (std::size_t i = 0; i < count; ++i) {
        const GPUBinding& binding = bindings[i];
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        write.dstSet = set;
        write.dstBinding = binding.binding;
        write.descriptorCount = 1;
        write.descriptorType = binding.type;
        // Has to come first: a lone sampler has no image and would otherwise be taken for a
        // buffer.
        if (binding.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
            images.push_back({binding.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            write.pImageInfo = &images.back();
        } else if (binding.image) {
            bool sampled = binding.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ||
                           binding.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            VkImageLayout wanted = sampled ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
            if (binding.type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT) {
                // No transition happens for the destination, as the running pass controls its
                // layout. The descriptor names GENERAL, so the pass has to hold its colour
                // attachment in that layout.
                if (!pass_ || !pass_->layout().readsDestination || binding.image != targets_.colour)
                    throw RuzodiError("Only the render pass's colour attachment can be read as the destination");
            } else if (binding.image->layout() != wanted) {
                // Layouts cannot be changed inside a pass, so images it will sample must be made
                // ready before beginRenderPass. Outside a pass, as for compute work, the change is
                // made here.
                if (pass_) throw RuzodiError("A GPU image bound inside a render pass is not ready for that use");
                transition(binding.image, wanted);
            }
            // The sRGB view wins if both flags are set.
            VkImageView view = binding.srgb    ? binding.image->srgbView()
                               : binding.unorm ? binding.image->unormView()
                                               : binding.image->view();
            if (binding.type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT) view = binding.image->attachmentView();
            images.push_back({binding.sampler, view, wanted});
            write.pImageInfo = &images.back();
            retain(binding.image);
        } else if (binding.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
            // The descriptor starts at 0 and the real offset travels separately. A slice of 64
            // bytes at 512 is described as bytes 0 to 63 and bound with offset 512, so the shader
            // sees 512 to 575.
            buffers.push_back({binding.buffer.buffer->handle(), 0, binding.buffer.size});
            write.pBufferInfo = &buffers.back();
            dynamics.emplace_back(binding.binding, std::uint32_t(binding.buffer.offset));
            retain(binding.buffer.buffer);
        } else {
            buffers.push_back({binding.buffer.buffer->handle(), binding.buffer.offset, binding.buffer.size});
            write.pBufferInfo = &buffers.back();
            retain(binding.buffer.buffer);
        }
        writes.push_back(write);
    }
    vkUpdateDescriptorSets(device.device(), std::uint32_t(writes.size()), writes.data(), 0, nullptr);
    // Pairs sort by binding number first, whatever order the caller used. Binding 3 at 512
    // followed by binding 1 at 256 gives the offsets 256, 512.
    std::sort(dynamics.begin(), dynamics.end());
    std::vector<std::uint32_t> offsets;
    for (const auto& [binding, offset] : dynamics) offsets.push_back(offset);
    vkCmdBindDescriptorSets(slot.commands, pipeline_->bindPoint(), pipeline_->layout(), 0, 1, &set,
                            std::uint32_t(offsets.size()), offsets.data());
    // Remembered so that setDynamicOffsets can bind the same set again and check how many offsets
    // it gets.
    boundSet_ = set;
    boundDynamics_ = offsets.size();
}

// Rebinds the current set with other offsets, which saves allocating and writing a new one. It
// takes one offset per dynamic binding, in binding order, counted from the start of the buffer.
// The buffers stay those given to bindResources, so a slice from uniforms qualifies only if it
// lies in the same arena chunk.
void GPUCommandBuffer::setDynamicOffsets(std::initializer_list<std::uint32_t> offsets) {
    requireRecording("move dynamic uniforms");
    if (!pipeline_ || !boundSet_ || offsets.size() != boundDynamics_)
        throw RuzodiError("Cannot move dynamic uniforms without a set that has them");
    vkCmdBindDescriptorSets(slot_->commands, pipeline_->bindPoint(), pipeline_->layout(), 0, 1, &boundSet_,
                            std::uint32_t(offsets.size()), offsets.begin());
}

// Writes from offset 0, so a shorter push leaves the bytes after it as they were. Vulkan copies
// the data while recording and requires the size to be a multiple of 4.
void GPUCommandBuffer::pushConstants(const void* bytes, std::uint32_t size) {
    requireRecording("push constants");
    if (!pipeline_ || size > pipeline_->pushConstantBytes())
        throw RuzodiError("GPU push constants exceed the pipeline's " +
                          std::to_string(pipeline_ ? pipeline_->pushConstantBytes() : 0) + " bytes");
    vkCmdPushConstants(slot_->commands, pipeline_->layout(), pipeline_->pushStages(), 0, size, bytes);
}

// The argument order differs from vkCmdDraw: firstVertex comes before instanceCount here, so
// arguments must not be carried over by position.
void GPUCommandBuffer::draw(std::uint32_t vertexCount, std::uint32_t firstVertex, std::uint32_t instanceCount,
                            std::uint32_t firstInstance) {
    requireRecording("draw");
    if (!pass_ || !pipeline_) throw RuzodiError("Cannot draw without a render pass and a pipeline");
    vkCmdDraw(slot_->commands, vertexCount, instanceCount, firstVertex, firstInstance);
}

void GPUCommandBuffer::bindIndexBuffer(const GPUBufferSlice& slice, VkIndexType type) {
    requireRecording("bind indices");
    vkCmdBindIndexBuffer(slot_->commands, slice.buffer->handle(), slice.offset, type);
    retain(slice.buffer);
}

// firstIndex counts whole indices from the start of the bound slice. The vertex offset and first
// instance are fixed at 0.
void GPUCommandBuffer::drawIndexed(std::uint32_t indexCount, std::uint32_t instanceCount, std::uint32_t firstIndex) {
    requireRecording("draw");
    if (!pass_ || !pipeline_) throw RuzodiError("Cannot draw without a render pass and a pipeline");
    vkCmdDrawIndexed(slot_->commands, indexCount, instanceCount, firstIndex, 0, 0);
}

// The arguments count workgroups, not single invocations.
void GPUCommandBuffer::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    requireOutsidePass("dispatch");
    // A graphics pipeline bound during an earlier pass is still held in pipeline_, so checking for
    // null alone would not be enough.
    if (!pipeline_ || pipeline_->bindPoint() != VK_PIPELINE_BIND_POINT_COMPUTE)
        throw RuzodiError("Cannot dispatch without a compute pipeline");
    vkCmdDispatch(slot_->commands, x, y, z);
}

// Handlers run in the order they were added, and the readbacks add theirs to the same list. A
// handler that reads pixels has to be added after the readback call, or it runs before the memory
// is invalidated.
void GPUCommandBuffer::addCompletedHandler(CompletedHandler handler) {
    requireRecording("add a completion handler");
    handlers_.push_back(std::move(handler));
}

// Ends recording for good: from here the recording calls throw.
void GPUCommandBuffer::commit() {
    requireOutsidePass("commit");
    // Whatever the buffer wrote is readable by the host once it completes.
    VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(slot_->commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                         0, nullptr, 0, nullptr);
    VulkanResult::check(vkEndCommandBuffer(slot_->commands), "record Vulkan commands");
    // Set before submitting, because completion can come from another thread and a later store
    // could overwrite the completed status.
    status_ = Status::committed;
    // The recorded transitions will now run, so there is no going back to the earlier layouts.
    layoutsBefore_.clear();
    // The command buffer has to be owned by a shared_ptr, or shared_from_this throws.
    GPUDevice::shared().submit(shared_from_this());
}

void GPUCommandBuffer::waitUntilCompleted() {
    // Nothing would ever complete a buffer that is still recording, so this throws instead of
    // blocking.
    if (status_ == Status::recording) throw RuzodiError("Cannot wait for a GPU command buffer that was not committed");
    GPUDevice::shared().waitFor(*this);
}

// Pairs with the release store in complete: a thread that sees completed also sees the error
// stored before it.
GPUCommandBuffer::Status GPUCommandBuffer::status() const { return status_.load(std::memory_order_acquire); }

// An empty result means either success or work that is not finished yet, so check the status first
// when the difference matters.
std::optional<std::string> GPUCommandBuffer::error() const {
    return status() == Status::completed ? error_ : std::nullopt;
}

// The order is the contract here: store the error, run the handlers, release the resources, then
// publish the status. Inside a handler status() therefore does not yet report completed and
// error() is empty.
void GPUCommandBuffer::complete(std::optional<std::string> error) {
    error_ = std::move(error);
    for (auto& handler : handlers_) {
        try {
            handler(*this);
        } catch (...) {
            // A failing handler must not stop the reaper; the work itself is done.
        }
    }
    // Destroying the handlers also frees what they captured, such as the images and buffers held
    // by readbacks.
    handlers_.clear();
    // What the work used is released before anyone waiting wakes up.
    retained_.clear();
    layoutsBefore_.clear();
    pipeline_.reset();
    // Must stay last, since other threads may read error_ as soon as they see this value.
    status_.store(Status::completed, std::memory_order_release);
}

// Leaves slot_ null, after which handle returns null and the destructor recycles nothing. The
// caller becomes responsible for the pooled objects.
std::unique_ptr<GPUCommandBuffer::Slot> GPUCommandBuffer::takeSlot() { return std::move(slot_); }

} // namespace velbo
