/*
 * Builds Vulkan graphics and compute pipelines from descriptions, and turns each description into
 * a text key by which equal ones can be recognised. Both constructors get their shader modules
 * first, then call makeLayout(), because creating the pipeline needs the finished layout, and last
 * create the pipeline through the device's pipeline cache. A graphics pipeline fixes shaders,
 * vertex input, blending and sample count, while viewport, scissor, depth and stencil settings
 * stay dynamic and have to be recorded before a draw. The object owns its pipeline, pipeline
 * layout and descriptor set layout, and its destructor destroys them.
 */
#include "engine/gpu/GPUPipeline.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPURenderPass.hpp"
#include "engine/gpu/VulkanResult.hpp"

#include <sstream>

namespace velbo {

namespace {

// Slots are written in the order given, so the same slots in another order make another key. A
// combined image sampler at binding 0 for the fragment stage becomes "r0:1:16;".
void appendResources(std::ostringstream& key, const std::vector<GPUResourceSlot>& resources) {
    for (const auto& slot : resources) key << "r" << slot.binding << ":" << slot.type << ":" << slot.stages << ";";
}

// Takes the module from the device's cache, which keeps it for the device's life, so the pipeline
// has nothing to destroy afterwards.
VkPipelineShaderStageCreateInfo stageInfo(VkShaderStageFlagBits stage, const std::string& source,
                                          const std::string& name) {
    VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage = stage;
    info.module = GPUDevice::shared().shaderModule(stage, source, name);
    info.pName = "main";
    return info;
}

// Shader modules made for one pipeline only, released once it exists (or failed).
struct OwnModules {
    std::vector<VkShaderModule> modules;
    OwnModules() = default;
    OwnModules(const OwnModules&) = delete;
    OwnModules& operator=(const OwnModules&) = delete;
    // Vulkan lets a module go as soon as the create call that used it has returned. If the second
    // shader fails to compile, the first is still destroyed here.
    ~OwnModules() {
        for (VkShaderModule m : modules) vkDestroyShaderModule(GPUDevice::shared().device(), m, nullptr);
    }
    VkPipelineShaderStageCreateInfo stage(VkShaderStageFlagBits stage, const std::string& source, const std::string& name) {
        VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        info.stage = stage;
        // The handle is copied into info, so later growth of the vector does not disturb stages
        // already returned.
        info.module = modules.emplace_back(GPUDevice::shared().makeShaderModule(stage, source, name));
        info.pName = "main";
        return info;
    }
};

} // namespace

// Whatever the constructor reads from the description to shape the pipeline has to appear here, or
// two different pipelines would share a key. The leading word keeps graphics keys apart from
// compute keys.
std::string GPUPipelineDescription::key() const {
    std::ostringstream key;
    key << "graphics|" << name << "|" << int(blend) << colourWrites << "|" << topology << "|" << frontFace
        << dynamicFaces << "|" << pushConstantBytes << "|";
    for (const auto& binding : vertexBindings) {
        // The flag is always the last digit, so it needs no separator from the stride: stride 16
        // gives "v160" per vertex and "v161" per instance.
        key << "v" << binding.stride << binding.perInstance;
        for (const auto& attribute : binding.attributes)
            key << "(" << attribute.location << "," << attribute.format << "," << attribute.offset << ")";
        key << ";";
    }
    appendResources(key, resources);
    // The length marks where the vertex source ends, since shader text may itself contain "|".
    // Sources "a|b" and "c" would otherwise read the same as "a" and "b|c"; the lengths 3 and 1
    // tell them apart.
    key << "|" << vertexSource.size() << "|" << vertexSource << "|" << fragmentSource;
    return key.str();
}

// The source comes last, so nothing after it can be confused with its text.
std::string GPUComputeDescription::key() const {
    std::ostringstream key;
    key << "compute|" << name << "|" << pushConstantBytes << "|";
    appendResources(key, resources);
    key << "|" << source;
    return key.str();
}

// Makes one descriptor set layout and the pipeline layout around it. Without resources the set
// layout is empty but still made, so the pipeline layout has one set in either case.
void GPUPipeline::makeLayout(const std::vector<GPUResourceSlot>& resources, std::uint32_t pushBytes,
                             VkShaderStageFlags pushStages) {
    VkDevice device = GPUDevice::shared().device();
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // One descriptor per binding and no immutable samplers, so samplers are supplied when the set
    // is written.
    for (const auto& slot : resources) bindings.push_back({slot.binding, slot.type, 1, slot.stages, nullptr});
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    setInfo.bindingCount = std::uint32_t(bindings.size());
    setInfo.pBindings = bindings.data();
    VulkanResult::check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &resourceLayout_),
                        "create the resource layout of pipeline " + name_);

    std::uint32_t limit = GPUDevice::shared().properties().limits.maxPushConstantsSize;
    if (pushBytes > limit)
        throw RuzodiError("Pipeline " + name_ + " needs " + std::to_string(pushBytes) +
                          " push-constant bytes; the GPU allows " + std::to_string(limit));
    // A single range from offset 0, shared by all the stages; pushes must name these same stages,
    // which is why they are stored below.
    VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &resourceLayout_;
    // Vulkan forbids a range of size 0, so with no push constants the count is 0 and the pointer
    // is ignored.
    layoutInfo.pushConstantRangeCount = pushBytes ? 1 : 0;
    layoutInfo.pPushConstantRanges = &range;
    VulkanResult::check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout_),
                        "create the layout of pipeline " + name_);
    pushStages_ = pushStages;
    pushConstantBytes_ = pushBytes;
    resources_ = resources;
}

// The state structs below point at local variables and vectors, which therefore have to stay alive
// and unchanged until vkCreateGraphicsPipelines returns.
GPUPipeline::GPUPipeline(const GPURenderPass& pass, const GPUPipelineDescription& description)
    : name_(description.name) {
    GPUDevice& gpu = GPUDevice::shared();
    // Without fragment source the pipeline has a vertex stage only, which still writes depth and
    // stencil; push constants are then visible to that stage alone.
    bool fragment = !description.fragmentSource.empty();
    // Compiled first: a compile error then leaves nothing half made.
    OwnModules own;
    // Either the device caches the module for later pipelines, or own holds it until this
    // constructor ends, after the pipeline has been created.
    auto shaderStage = [&](VkShaderStageFlagBits stage, const std::string& source, const std::string& name) {
        return description.keepModules ? stageInfo(stage, source, name) : own.stage(stage, source, name);
    };
    std::vector<VkPipelineShaderStageCreateInfo> stages{
        shaderStage(VK_SHADER_STAGE_VERTEX_BIT, description.vertexSource, name_ + ".vert")};
    if (fragment) stages.push_back(shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, description.fragmentSource, name_ + ".frag"));
    makeLayout(description.resources, description.pushConstantBytes,
               VK_SHADER_STAGE_VERTEX_BIT | (fragment ? VK_SHADER_STAGE_FRAGMENT_BIT : 0));

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // The position in vertexBindings is the binding number, so vertex buffers must be bound in
    // that order: the second entry is binding 1, and its attributes refer to 1.
    for (std::uint32_t i = 0; i < description.vertexBindings.size(); ++i) {
        const auto& binding = description.vertexBindings[i];
        bindings.push_back({i, binding.stride,
                            binding.perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const auto& attribute : binding.attributes)
            attributes.push_back({attribute.location, i, attribute.format, attribute.offset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = std::uint32_t(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = std::uint32_t(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = description.topology;

    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Viewport and scissor are dynamic, so only their counts are given; Vulkan still requires
    // those.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Culling stays off unless dynamicFaces is set. In that case this value and frontFace are
    // ignored and both must be set while recording.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = description.frontFace;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Must equal the sample count of the pass's attachments, so a pipeline made for a 4-sample
    // pass cannot draw in a 1-sample one.
    multisample.rasterizationSamples = pass.layout().samples;

    // The depth and stencil states are entirely dynamic (GPUCommandBuffer::setDepth, setStencil).
    VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthCompareOp = VK_COMPARE_OP_ALWAYS;

    VkPipelineColorBlendAttachmentState attachment{};
    // With colourWrites off the mask is 0: draws leave the colour attachments untouched and can
    // change only depth and stencil.
    attachment.colorWriteMask = description.colourWrites ? VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT
                                                         : 0;
    // Alpha gets its own factors. With a source factor of ONE, alpha is not multiplied by itself:
    // drawing alpha 0.5 over 0.5 stores 0.5 + 0.5 × 0.5 = 0.75. Where the destination colour
    // factor is ONE, stored alpha is kept whole too and the sum simply grows.
    auto blend = [&](VkBlendFactor source, VkBlendFactor destination, VkBlendOp op = VK_BLEND_OP_ADD,
                     VkBlendFactor alphaSource = VK_BLEND_FACTOR_ONE) {
        attachment.blendEnable = VK_TRUE;
        attachment.srcColorBlendFactor = source;
        attachment.dstColorBlendFactor = destination;
        attachment.colorBlendOp = op;
        attachment.srcAlphaBlendFactor = alphaSource;
        attachment.dstAlphaBlendFactor = destination == VK_BLEND_FACTOR_ONE ? VK_BLEND_FACTOR_ONE
                                                                             : VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        attachment.alphaBlendOp = op;
    };
    switch (description.blend) {
    // The zeroed state has blending disabled, so the source replaces what is there.
    case GPUBlend::none: break;
    // Expects colour already multiplied by alpha; alphaOver below does that multiplication in the
    // blend unit instead.
    case GPUBlend::premultipliedOver: blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA); break;
    case GPUBlend::alphaOver: blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA); break;
    case GPUBlend::additive: blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE); break;
    // Gives s + d × (1 - s), so 0.5 on 0.5 becomes 0.75 and white stays white.
    case GPUBlend::screen: blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR); break;
    // Gives s × d + d × (1 - alpha): an opaque 0.5 on 0.5 becomes 0.25, and a fully transparent
    // black source leaves d as it was.
    case GPUBlend::multiply: blend(VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA); break;
    case GPUBlend::maximum:
        // Vulkan ignores the factors for MAX: each channel, alpha included, keeps the larger of
        // source and stored value, unweighted.
        blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_MAX);
        break;
    case GPUBlend::alphaAdditive:
        // The source is scaled by its alpha in all four channels: colour 0.8 at alpha 0.5 adds
        // 0.4, and stored alpha grows by 0.5 × 0.5 = 0.25.
        blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC_ALPHA);
        break;
    }
    // Every colour attachment blends alike.
    std::vector<VkPipelineColorBlendAttachmentState> attachments(pass.layout().colourCount(), attachment);
    // The count has to match the colour attachments of the subpass. As the entries are identical,
    // the independentBlend device feature is not needed.
    VkPipelineColorBlendStateCreateInfo colourBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colourBlend.attachmentCount = std::uint32_t(attachments.size());
    colourBlend.pAttachments = attachments.data();

    // These values are left out of key() because one pipeline serves them all. A command buffer
    // must set those a draw depends on, as the pipeline supplies no defaults for them.
    std::vector<VkDynamicState> dynamics{VK_DYNAMIC_STATE_VIEWPORT,
                                         VK_DYNAMIC_STATE_SCISSOR,
                                         VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                         VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                         VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                         VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
                                         VK_DYNAMIC_STATE_STENCIL_OP,
                                         VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
                                         VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                                         VK_DYNAMIC_STATE_DEPTH_COMPARE_OP};
    // Added only on request, since each further dynamic state is one more that must be recorded
    // before drawing.
    if (description.dynamicFaces) {
        dynamics.push_back(VK_DYNAMIC_STATE_CULL_MODE);
        dynamics.push_back(VK_DYNAMIC_STATE_FRONT_FACE);
    }
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = std::uint32_t(dynamics.size());
    dynamic.pDynamicStates = dynamics.data();

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = std::uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    // Vulkan accepts null here when the subpass has no depth or stencil attachment.
    info.pDepthStencilState = pass.layout().hasDepthStencil() ? &depthStencil : nullptr;
    info.pColorBlendState = &colourBlend;
    info.pDynamicState = &dynamic;
    info.layout = layout_;
    // The pipeline may be used in this render pass or in any other that Vulkan counts as
    // compatible with it.
    info.renderPass = pass.handle();
    info.subpass = 0;
    VulkanResult::check(vkCreateGraphicsPipelines(gpu.device(), gpu.pipelineCache(), 1, &info, nullptr, &pipeline_),
                        "create pipeline " + name_);
}

// The module always comes from the device's cache here, with no per-pipeline choice as for
// graphics. It is fetched before makeLayout(), so a compile error comes before any layout is made.
GPUPipeline::GPUPipeline(const GPUComputeDescription& description) : name_(description.name) {
    GPUDevice& gpu = GPUDevice::shared();
    bindPoint_ = VK_PIPELINE_BIND_POINT_COMPUTE;
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = stageInfo(VK_SHADER_STAGE_COMPUTE_BIT, description.source, name_ + ".comp");
    makeLayout(description.resources, description.pushConstantBytes, VK_SHADER_STAGE_COMPUTE_BIT);
    info.layout = layout_;
    VulkanResult::check(vkCreateComputePipelines(gpu.device(), gpu.pipelineCache(), 1, &info, nullptr, &pipeline_),
                        "create compute pipeline " + name_);
}

// Vulkan forbids destroying a pipeline that a pending command buffer uses, and nothing here waits,
// so whoever records with it must hold a reference until that work has completed.
GPUPipeline::~GPUPipeline() {
    VkDevice device = GPUDevice::shared().device();
    if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
    if (layout_) vkDestroyPipelineLayout(device, layout_, nullptr);
    if (resourceLayout_) vkDestroyDescriptorSetLayout(device, resourceLayout_, nullptr);
}

} // namespace velbo
