#pragma once

#include "engine/gpu/GPUVocabulary.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velbo {

class GPURenderPass;

// One vertex buffer binding and the attributes read from it.
struct GPUVertexBinding {
    struct Attribute {
        std::uint32_t location = 0;
        VkFormat format = VK_FORMAT_R32G32_SFLOAT;
        std::uint32_t offset = 0;
    };
    std::uint32_t stride = 0;
    bool perInstance = false;
    std::vector<Attribute> attributes;
};

// One binding of descriptor set 0.
struct GPUResourceSlot {
    std::uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    VkShaderStageFlags stages = VK_SHADER_STAGE_FRAGMENT_BIT;
};

enum class GPUBlend {
    none,                // blending off (also for programs that blend themselves)
    premultipliedOver,   // one, one minus source alpha
    alphaOver,           // source alpha, one minus source alpha (straight alpha)
    additive,            // one, one
    screen,              // one, one minus source colour (alpha: one minus source alpha)
    multiply,            // destination colour, one minus source alpha (alpha: one, one minus source alpha)
    maximum,             // the larger of source and destination, per component
    alphaAdditive,       // source alpha, one (alpha too: source alpha, one)
};

// Everything a graphics pipeline depends on besides its render pass. Shaders are
// GLSL 450 compiled at run time; an empty fragment source makes a stencil-only or
// depth-only pipeline. Viewport, scissor and the whole stencil state are dynamic.
struct GPUPipelineDescription {
    std::string name;
    std::string vertexSource;
    std::string fragmentSource;
    std::vector<GPUVertexBinding> vertexBindings;
    std::vector<GPUResourceSlot> resources;
    std::uint32_t pushConstantBytes = 0; // vertex and fragment stages share one range
    GPUBlend blend = GPUBlend::none;
    bool colourWrites = true;
    // Built-in programs keep their shader modules on the device; script programs come and
    // go, so their modules are made for the pipeline and released with it.
    bool keepModules = true;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Cull mode and front face are set per draw (GPUCommandBuffer::setFaces) instead.
    bool dynamicFaces = false;

    // Identity for the device's cache.
    std::string key() const;
};

struct GPUComputeDescription {
    std::string name;
    std::string source;
    std::vector<GPUResourceSlot> resources;
    std::uint32_t pushConstantBytes = 0;

    std::string key() const;
};

// A graphics or compute pipeline with its layout, made and cached by GPUDevice.
class GPUPipeline {
public:
    GPUPipeline(const GPURenderPass& pass, const GPUPipelineDescription& description);
    explicit GPUPipeline(const GPUComputeDescription& description);
    ~GPUPipeline();
    GPUPipeline(const GPUPipeline&) = delete;
    GPUPipeline& operator=(const GPUPipeline&) = delete;

    const std::string& name() const { return name_; }
    VkPipeline handle() const { return pipeline_; }
    VkPipelineLayout layout() const { return layout_; }
    VkDescriptorSetLayout resourceLayout() const { return resourceLayout_; }
    VkPipelineBindPoint bindPoint() const { return bindPoint_; }
    VkShaderStageFlags pushStages() const { return pushStages_; }
    std::uint32_t pushConstantBytes() const { return pushConstantBytes_; }
    const std::vector<GPUResourceSlot>& resources() const { return resources_; }

private:
    void makeLayout(const std::vector<GPUResourceSlot>& resources, std::uint32_t pushBytes, VkShaderStageFlags pushStages);

    std::string name_;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout resourceLayout_ = VK_NULL_HANDLE;
    VkPipelineBindPoint bindPoint_ = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkShaderStageFlags pushStages_ = 0;
    std::uint32_t pushConstantBytes_ = 0;
    std::vector<GPUResourceSlot> resources_;
};

} // namespace velbo
