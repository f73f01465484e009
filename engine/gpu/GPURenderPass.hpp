#pragma once

#include <vulkan/vulkan.h>

#include <compare>

namespace velbo {

// What a render pass holds: colour attachment 0, optionally a stencil attachment and
// a single-sample resolve target. Cleared attachments start undefined; the colour
// target (the resolve target when there is one) ends ready for sampling.
struct GPURenderPassLayout {
    VkFormat colourFormat = VK_FORMAT_B8G8R8A8_UNORM;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    bool stencil = false;
    // The multisampled colour is resolved into attachment 2 and not stored.
    bool resolve = false;
    // Keep the colour attachment's contents instead of clearing it.
    bool loadColour = false;
    // Colour attachment 0 is also input attachment 0, so fragment programs can read the
    // destination (blend modes); draws that read it are separated by framebufferBarrier().
    bool readsDestination = false;

    auto operator<=>(const GPURenderPassLayout&) const = default;
};

// A render pass made once per layout and kept for the device's life.
class GPURenderPass {
public:
    GPURenderPass(VkDevice device, const GPURenderPassLayout& layout, VkFormat stencilFormat);

    VkRenderPass handle() const { return pass_; }
    const GPURenderPassLayout& layout() const { return layout_; }
    // The layout the colour attachment is in during the subpass.
    VkImageLayout colourLayout() const;

private:
    GPURenderPassLayout layout_;
    VkRenderPass pass_ = VK_NULL_HANDLE;
};

} // namespace velbo
