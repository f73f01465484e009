#pragma once

#include "engine/gpu/GPUVocabulary.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>

namespace velbo {

struct GPUImageDescription {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    std::uint32_t mipLevels = 1;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    // Only ever an attachment inside one render pass (multisampled colour, stencil):
    // lazily allocated memory where the device has it.
    bool transient = false;
    // Also viewable as B8G8R8A8_SRGB (sampling decodes sRGB).
    bool srgbView = false;
    // An R8G8B8A8_SRGB image whose attachment view and unormView() are R8G8B8A8_UNORM:
    // rendering stores the bytes a program writes and that view reads them back as
    // stored, while view() decodes them (and mipmap blits filter in linear light).
    bool unormView = false;
    // Linear, in host-visible memory mapped for the image's life, so that the CPU reads
    // what was drawn where it lies (one level, one sample; see GPUDevice::hostReadable).
    bool hostReadable = false;
};

// A 2D image on the shared device with its views. The layout it was last recorded
// into is tracked here: command buffers that touch one image must be committed in
// the order they were recorded, as on a single Metal queue.
class GPUImage {
public:
    static std::shared_ptr<GPUImage> make(const GPUImageDescription& description);
    // Mip levels of a full chain for that size.
    static std::uint32_t fullMipLevels(std::uint32_t width, std::uint32_t height);

    explicit GPUImage(const GPUImageDescription& description);
    ~GPUImage();
    GPUImage(const GPUImage&) = delete;
    GPUImage& operator=(const GPUImage&) = delete;

    const GPUImageDescription& description() const { return description_; }
    std::uint32_t width() const { return description_.width; }
    std::uint32_t height() const { return description_.height; }
    VkFormat format() const { return description_.format; }
    VkImageAspectFlags aspect() const { return aspect_; }
    // Bytes of device memory the image occupies.
    VkDeviceSize allocatedSize() const { return allocatedSize_; }

    VkImage handle() const { return image_; }
    // Every mip level, for sampling.
    VkImageView view() const { return view_; }
    // Level 0 only, for attachments.
    VkImageView attachmentView() const { return attachmentView_; }
    // Every level as sRGB; only with description.srgbView.
    VkImageView srgbView() const { return srgbView_; }
    // Every level as UNORM; only with description.unormView.
    VkImageView unormView() const { return unormView_; }

    // The mapped bytes of a host-readable image (else null) and the distance between its rows.
    const std::byte* hostBytes() const { return mapped_; }
    VkDeviceSize rowPitch() const { return rowPitch_; }
    // Makes what the device wrote visible to the host (after the writer completed).
    void invalidate() const;

    VkImageLayout layout() const { return layout_; }
    void setLayout(VkImageLayout layout) { layout_ = layout; }

private:
    void release();

    GPUImageDescription description_;
    VkImageAspectFlags aspect_ = VK_IMAGE_ASPECT_COLOR_BIT;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkImageView attachmentView_ = VK_NULL_HANDLE;
    VkImageView srgbView_ = VK_NULL_HANDLE;
    VkImageView unormView_ = VK_NULL_HANDLE;
    VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
    VkDeviceSize allocatedSize_ = 0;
    std::byte* mapped_ = nullptr;
    VkDeviceSize rowPitch_ = 0;
    bool coherent_ = true;
};

} // namespace velbo
