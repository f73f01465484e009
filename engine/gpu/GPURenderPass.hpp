#pragma once

#include "engine/gpu/GPUVocabulary.hpp"

#include <vulkan/vulkan.h>

#include <compare>
#include <cstdint>

namespace velbo {

// What a render pass holds, in attachment order: a colour attachment, a depth and/or
// stencil attachment, a single-sample resolve target, a second single-sample colour
// attachment. Cleared attachments start
// undefined; the colour target (the resolve target when there is one) ends ready for
// sampling, and so does a kept depth attachment.
struct GPURenderPassLayout {
    // VK_FORMAT_UNDEFINED: no colour attachment (depth-only passes such as shadow maps).
    VkFormat colourFormat = VK_FORMAT_B8G8R8A8_UNORM;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    // An 8-bit stencil: the device's stencil format unless depthFormat has a stencil too.
    bool stencil = false;
    // A depth attachment of this format (VK_FORMAT_D32_SFLOAT for the 3D passes).
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    // Store the depth and leave it ready for sampling instead of discarding it.
    bool keepDepth = false;
    // The multisampled colour is resolved into the resolve target and not stored.
    bool resolve = false;
    // Keep the colour attachment's contents instead of clearing it.
    bool loadColour = false;
    // A second colour attachment (fragment output 1) of this format, single-sample, no
    // resolve; ends ready for sampling like the first.
    VkFormat secondFormat = VK_FORMAT_UNDEFINED;
    bool loadSecond = false;
    // Keep the depth attachment's contents (with keepDepth) instead of clearing it.
    bool loadDepth = false;
    // The colour attachment is also input attachment 0, so fragment programs can read the
    // destination (blend modes); draws that read it are separated by framebufferBarrier().
    bool readsDestination = false;

    bool hasColour() const { return colourFormat != VK_FORMAT_UNDEFINED; }
    bool hasSecond() const { return secondFormat != VK_FORMAT_UNDEFINED; }
    std::uint32_t colourCount() const { return (hasColour() ? 1u : 0u) + (hasSecond() ? 1u : 0u); }
    bool hasDepthStencil() const { return stencil || depthFormat != VK_FORMAT_UNDEFINED; }

    auto operator<=>(const GPURenderPassLayout&) const = default;
};

// A render pass made once per layout and kept for the device's life.
class GPURenderPass {
public:
    GPURenderPass(VkDevice device, const GPURenderPassLayout& layout, VkFormat stencilFormat);

    VkRenderPass handle() const { return pass_; }
    const GPURenderPassLayout& layout() const { return layout_; }
    // The format of the depth/stencil attachment, if any.
    VkFormat depthStencilFormat() const { return depthStencilFormat_; }
    // The layout the colour attachment is in during the subpass.
    VkImageLayout colourLayout() const;
    // The layout the depth/stencil attachment is left in.
    VkImageLayout depthStencilFinalLayout() const;

private:
    GPURenderPassLayout layout_;
    VkFormat depthStencilFormat_ = VK_FORMAT_UNDEFINED;
    VkRenderPass pass_ = VK_NULL_HANDLE;
};

} // namespace velbo
