/*
 * Creates a 2D Vulkan image from a description, gives it memory from the shared device and builds
 * its views for sampling, attachment use and reading in a second format. The constructor does this
 * in a fixed order: check the description, create the image, bind memory, map it if the CPU is to
 * read it, then make the views. One clean-up routine serves both the destructor and a constructor
 * that fails half way, so it has to cope with handles that are still null. A CPU reader calls
 * invalidate() after the GPU has finished writing and before it reads the mapped bytes.
 */
#include "engine/gpu/GPUImage.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/VulkanResult.hpp"

#include <algorithm>
#include <bit>

namespace velbo {

namespace {

bool isStencil(VkFormat format) {
    return format == VK_FORMAT_S8_UINT || format == VK_FORMAT_D24_UNORM_S8_UINT ||
           format == VK_FORMAT_D32_SFLOAT_S8_UINT || format == VK_FORMAT_D16_UNORM_S8_UINT;
}

// A combined format such as D24_UNORM_S8_UINT counts as both depth and stencil, so the constructor
// gives it both aspect bits; S8_UINT has no depth part.
bool isDepth(VkFormat format) {
    return format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_X8_D24_UNORM_PACK32 ||
           (isStencil(format) && format != VK_FORMAT_S8_UINT);
}

// Covers levels 0 to levels - 1 of the single array layer. A format other than the image's own
// works only if the image was created with the mutable-format flag.
VkImageView makeView(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect, std::uint32_t levels,
                     const std::string& what) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {aspect, 0, levels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    VulkanResult::check(vkCreateImageView(device, &info, nullptr, &view), "create a view of " + what);
    return view;
}

} // namespace

std::shared_ptr<GPUImage> GPUImage::make(const GPUImageDescription& description) {
    return std::make_shared<GPUImage>(description);
}

// Each level halves the longer side until it is 1, so the count is that side's bit width: 640×360
// gives bit_width(640) = 10, for 640, 320, 160, 80, 40, 20, 10, 5, 2 and 1. The 1u makes a 0×0
// size give 1.
std::uint32_t GPUImage::fullMipLevels(std::uint32_t width, std::uint32_t height) {
    return std::uint32_t(std::bit_width(std::max({width, height, 1u})));
}

GPUImage::GPUImage(const GPUImageDescription& description) : description_(description) {
    GPUDevice& gpu = GPUDevice::shared();
    VkDevice device = gpu.device();
    std::string what = "a " + std::to_string(description.width) + "×" + std::to_string(description.height) + " image";
    std::uint32_t limit = gpu.properties().limits.maxImageDimension2D;
    if (description.width == 0 || description.height == 0 || description.width > limit || description.height > limit)
        throw RuzodiError("Cannot create " + what + ": the GPU's limit is " + std::to_string(limit) + " pixels");

    if (isStencil(description.format) || isDepth(description.format)) {
        aspect_ = (isDepth(description.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) |
                  (isStencil(description.format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    }

    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    if (description.unormView && description.format != VK_FORMAT_R8G8B8A8_SRGB)
        throw RuzodiError("Cannot create " + what + ": only an sRGB RGBA8 image has a UNORM view");
    // Vulkan allows a view in a different format only with this flag. It is set just on request,
    // since it may keep a driver from compressing the image.
    info.flags = description.srgbView || description.unormView ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = description.format;
    info.extent = {description.width, description.height, 1};
    info.mipLevels = description.mipLevels;
    info.arrayLayers = 1;
    info.samples = description.samples;
    if (description.hostReadable && (description.mipLevels != 1 || description.samples != VK_SAMPLE_COUNT_1_BIT))
        throw RuzodiError("Cannot create " + what + ": a host-readable image has one level and one sample");
    // Linear tiling has rows the CPU can address; the layout of optimal tiling is opaque to it.
    info.tiling = description.hostReadable ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
    info.usage = description.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // A failure up to and including this call leaves nothing to free, so the try block starts
    // after it.
    VulkanResult::check(vkCreateImage(device, &info, nullptr, &image_), "create " + what);
    try {
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(device, image_, &requirements);
        allocatedSize_ = requirements.size;
        // Mapping is impossible without host visibility, so that is required; the other flags are
        // only wishes, and the memory found may lack them.
        VkMemoryPropertyFlags required = description.hostReadable ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : 0;
        VkMemoryPropertyFlags preferred =
            description.hostReadable
                ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | (description.transient ? VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT : 0);
        memory_ = gpu.allocate(requirements, required, preferred, what);
        // Vulkan wants memory bound before a view of the image is made, so this precedes the
        // makeView calls.
        VulkanResult::check(vkBindImageMemory(device, image_, memory_, 0), "bind memory to " + what);
        if (description.hostReadable) {
            // Asks for the memory type again with the arguments given to allocate, which returns
            // only the handle. The answer decides whether invalidate() has work to do.
            coherent_ = gpu.memoryFlags(gpu.memoryType(requirements.memoryTypeBits, required, preferred)) &
                        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            VkImageSubresource level{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
            VkSubresourceLayout placed;
            vkGetImageSubresourceLayout(device, image_, &level, &placed);
            void* mapped = nullptr;
            VulkanResult::check(vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped), "map " + what);
            // Row y starts at mapped_ + y * rowPitch_. The driver may pad rows: 100 BGRA8 pixels
            // fill 400 bytes, yet rows could lie 512 apart.
            mapped_ = static_cast<std::byte*>(mapped) + placed.offset;
            rowPitch_ = placed.rowPitch;
        }
        view_ = makeView(device, image_, description.format, aspect_, description.mipLevels, what);
        if (description.unormView) {
            unormView_ = makeView(device, image_, VK_FORMAT_R8G8B8A8_UNORM, aspect_, description.mipLevels, what);
            // An attachment view must have exactly one level. This one is separate even when the
            // image has a single level, because its format differs from that of view_.
            attachmentView_ = makeView(device, image_, VK_FORMAT_R8G8B8A8_UNORM, aspect_, 1, what);
        } else {
            // With one level view_ already fits and its handle is shared, which release() checks
            // for so as not to destroy it twice.
            attachmentView_ = description.mipLevels == 1 ? view_ : makeView(device, image_, description.format, aspect_, 1, what);
        }
        if (description.srgbView) {
            VkFormat srgb = description.format == VK_FORMAT_R8G8B8A8_UNORM ? VK_FORMAT_R8G8B8A8_SRGB
                                                                           : VK_FORMAT_B8G8R8A8_SRGB;
            srgbView_ = makeView(device, image_, srgb, aspect_, description.mipLevels, what);
        }
    } catch (...) {
        // C++ runs no destructor for an object whose constructor threw, so what exists by now is
        // freed here.
        release();
        throw;
    }
}

GPUImage::~GPUImage() { release(); }

void GPUImage::invalidate() const {
    if (!mapped_ || coherent_) return;
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = memory_;
    // The whole allocation is named, so no offset or size has to be rounded to
    // nonCoherentAtomSize.
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(GPUDevice::shared().device(), 1, &range);
}

// Views go before the image they refer to, and the image before its memory. No pending command
// buffer may still use any of them.
void GPUImage::release() {
    GPUDevice& gpu = GPUDevice::shared();
    VkDevice device = gpu.device();
    if (srgbView_) vkDestroyImageView(device, srgbView_, nullptr);
    if (unormView_) vkDestroyImageView(device, unormView_, nullptr);
    if (attachmentView_ && attachmentView_ != view_) vkDestroyImageView(device, attachmentView_, nullptr);
    if (view_) vkDestroyImageView(device, view_, nullptr);
    if (image_) vkDestroyImage(device, image_, nullptr);
    gpu.release(memory_, allocatedSize_);
    srgbView_ = unormView_ = attachmentView_ = view_ = VK_NULL_HANDLE;
    mapped_ = nullptr;
    image_ = VK_NULL_HANDLE;
    memory_ = VK_NULL_HANDLE;
}

} // namespace velbo
