/*
 * Translates a GPURenderPassLayout into a Vulkan render pass with a single subpass. The
 * constructor appends a description for each attachment the layout asks for and records its index
 * in a reference, then ties the references to the subpass and adds the dependencies that order it
 * against other work. The two layout queries depend only on the stored layout_, so the constructor
 * uses them while building and callers get the same answers afterwards.
 */
#include "engine/gpu/GPURenderPass.hpp"

#include "engine/gpu/VulkanResult.hpp"

#include <vector>

namespace velbo {

GPURenderPass::GPURenderPass(VkDevice device, const GPURenderPassLayout& layout, VkFormat stencilFormat)
    : layout_(layout) {
    // An explicit depthFormat wins over the device's stencilFormat, even when stencil is also set.
    // With neither requested the member stays VK_FORMAT_UNDEFINED.
    if (layout.hasDepthStencil())
        depthStencilFormat_ = layout.depthFormat != VK_FORMAT_UNDEFINED ? layout.depthFormat : stencilFormat;
    VkImageLayout inPass = colourLayout();
    // The colour target ends ready for sampling; a multisampled colour that is resolved
    // stays an attachment.
    VkImageLayout targetFinal = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

    std::vector<VkAttachmentDescription> attachments;
    // References start as unused and get a real index only when their attachment is appended. The
    // index is the list's size just before the push, so absent attachments leave no gaps: colour
    // plus resolve without depth gives colour 0 and resolve 1.
    VkAttachmentReference colourRef{VK_ATTACHMENT_UNUSED, inPass};
    VkAttachmentReference depthStencilRef{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkAttachmentReference resolveRef{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    if (layout.hasColour()) {
        VkAttachmentDescription colour{};
        colour.format = layout.colourFormat;
        colour.samples = layout.samples;
        colour.loadOp = layout.loadColour ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
        // The multisampled contents are dropped only when the pass both clears and resolves them.
        // With loadColour they are stored even if resolved, so the samples survive the pass.
        colour.storeOp = layout.resolve && !layout.loadColour ? VK_ATTACHMENT_STORE_OP_DONT_CARE
                                                              : VK_ATTACHMENT_STORE_OP_STORE;
        colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Starting from UNDEFINED lets the driver discard old contents, which suits a clear but
        // would lose pixels on a load. A loaded image must therefore already be in inPass; one
        // that an unresolved pass left ready for sampling has to be transitioned first.
        colour.initialLayout = layout.loadColour ? inPass : VK_IMAGE_LAYOUT_UNDEFINED;
        colour.finalLayout = layout.resolve ? inPass : targetFinal;
        colourRef.attachment = std::uint32_t(attachments.size());
        attachments.push_back(colour);
    }
    if (layout.hasDepthStencil()) {
        VkAttachmentDescription depthStencil{};
        depthStencil.format = depthStencilFormat_;
        depthStencil.samples = layout.samples;
        depthStencil.loadOp = layout.loadDepth ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
        depthStencil.storeOp = layout.keepDepth ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Stencil is cleared at the start and discarded at the end whatever loadDepth and
        // keepDepth say, so stencil values never carry over from one pass to the next.
        depthStencil.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depthStencil.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        depthStencil.initialLayout = layout.loadDepth ? depthStencilFinalLayout() : VK_IMAGE_LAYOUT_UNDEFINED;
        depthStencil.finalLayout = depthStencilFinalLayout();
        depthStencilRef.attachment = std::uint32_t(attachments.size());
        attachments.push_back(depthStencil);
    }
    if (layout.resolve) {
        VkAttachmentDescription resolve{};
        resolve.format = layout.colourFormat;
        resolve.samples = VK_SAMPLE_COUNT_1_BIT;
        // Nothing needs loading because the resolve overwrites the target at the end of the
        // subpass.
        resolve.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        resolve.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        resolve.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        resolve.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        resolve.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        resolve.finalLayout = targetFinal;
        resolveRef.attachment = std::uint32_t(attachments.size());
        attachments.push_back(resolve);
    }

    std::vector<VkAttachmentReference> colourRefs;
    std::vector<VkAttachmentReference> resolveRefs;
    if (layout.hasColour()) {
        colourRefs.push_back(colourRef);
        // Kept in step with colourRefs, since Vulkan pairs the two arrays by position and reads as
        // many resolve entries as there are colour attachments.
        resolveRefs.push_back(resolveRef);
    }
    if (layout.hasSecond()) {
        VkAttachmentDescription second{};
        second.format = layout.secondFormat;
        second.samples = VK_SAMPLE_COUNT_1_BIT;
        second.loadOp = layout.loadSecond ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
        second.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        second.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        second.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        second.initialLayout = layout.loadSecond ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
        second.finalLayout = targetFinal;
        colourRefs.push_back({std::uint32_t(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        // An unused entry keeps the arrays the same length and tells Vulkan not to resolve this
        // attachment.
        resolveRefs.push_back({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(second);
    }

    // Names the same attachment as colourRef. An attachment that is both written and read in one
    // subpass needs a single layout for both uses, which is why colourLayout() returns GENERAL
    // when readsDestination is set.
    VkAttachmentReference inputRef{colourRef.attachment, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = std::uint32_t(colourRefs.size());
    // The pointers are taken only after the last push_back, as growing a vector could move its
    // elements.
    subpass.pColorAttachments = colourRefs.empty() ? nullptr : colourRefs.data();
    subpass.pResolveAttachments = layout.resolve ? resolveRefs.data() : nullptr;
    subpass.pDepthStencilAttachment = layout.hasDepthStencil() ? &depthStencilRef : nullptr;
    if (layout.readsDestination) {
        subpass.inputAttachmentCount = 1;
        subpass.pInputAttachments = &inputRef;
    }

    // Earlier work (also of earlier submissions) is complete before the pass, and the
    // pass is complete before later sampling, copies and passes.
    std::vector<VkSubpassDependency> dependencies;
    VkSubpassDependency before{};
    before.srcSubpass = VK_SUBPASS_EXTERNAL;
    before.dstSubpass = 0;
    before.srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    before.dstStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
    before.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    before.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    dependencies.push_back(before);
    // The copy keeps the access masks, making the pass's writes available to later reads and
    // writes; only the subpasses and stages change direction.
    VkSubpassDependency after = before;
    after.srcSubpass = 0;
    after.dstSubpass = VK_SUBPASS_EXTERNAL;
    after.srcStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
    after.dstStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependencies.push_back(after);
    // A pipeline barrier inside a render pass is valid only if the subpass declares a matching
    // dependency on itself. This one makes colour writes visible to input attachment reads in
    // later fragment shaders, region by region, so a barrier recorded between draws must stay
    // within these stages and accesses.
    if (layout.readsDestination) {
        VkSubpassDependency self{};
        self.srcSubpass = 0;
        self.dstSubpass = 0;
        self.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        self.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        self.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        self.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
        self.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
        dependencies.push_back(self);
    }

    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = std::uint32_t(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = std::uint32_t(dependencies.size());
    info.pDependencies = dependencies.data();
    // The create info points at local vectors and structs, which have to live until this call
    // returns. A failure throws out of the constructor, so no object with a null pass_ results.
    VulkanResult::check(vkCreateRenderPass(device, &info, nullptr, &pass_), "create a Vulkan render pass");
}

// Also the layout expected at the start when loadDepth is set, so successive passes that both keep
// depth can hand the image on without a transition.
VkImageLayout GPURenderPass::depthStencilFinalLayout() const {
    return layout_.keepDepth ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
}

VkImageLayout GPURenderPass::colourLayout() const {
    return layout_.readsDestination ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

} // namespace velbo
