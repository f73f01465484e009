#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace velbo {

// The engine's words for what the layers above gpu/ ask of the device: formats, usages,
// layouts, shader stages, resource kinds, depth and stencil tests. Each word holds the
// Vulkan value it stands for, so gpu/ (and render3d/, which talks to the device through
// it) passes it straight on and may still assign Vulkan values; the layers above name
// only the words below and never see a Vulkan type.
template <typename Vulkan>
class GPUWord {
public:
    constexpr GPUWord(Vulkan value = Vulkan{}) : value_(value) {}
    constexpr operator Vulkan() const { return value_; }

private:
    Vulkan value_;
};

// A word that combines: usages and stages.
template <typename Self, typename Vulkan>
class GPUFlags : public GPUWord<Vulkan> {
public:
    using GPUWord<Vulkan>::GPUWord;
    friend constexpr Self operator|(Self a, Self b) { return Self(Vulkan(a) | Vulkan(b)); }
    constexpr Self& operator|=(Self other) {
        Self& self = static_cast<Self&>(*this);
        self = self | other;
        return self;
    }
};

// Pixel formats of images and attachments, and of vertex attributes.
struct GPUFormat : GPUWord<VkFormat> {
    using GPUWord::GPUWord;
    static const GPUFormat none;          // no attachment
    static const GPUFormat bgra8;         // 8-bit BGRA, the frame's format
    static const GPUFormat rgba8;         // 8-bit RGBA
    static const GPUFormat rgba16Float;   // four half floats
    static const GPUFormat rgba32Float;   // four floats
    static const GPUFormat rg32Float;     // two floats (a vertex position)
    static const GPUFormat depth32Float;  // a float depth
};
inline constexpr GPUFormat GPUFormat::none{VK_FORMAT_UNDEFINED};
inline constexpr GPUFormat GPUFormat::bgra8{VK_FORMAT_B8G8R8A8_UNORM};
inline constexpr GPUFormat GPUFormat::rgba8{VK_FORMAT_R8G8B8A8_UNORM};
inline constexpr GPUFormat GPUFormat::rgba16Float{VK_FORMAT_R16G16B16A16_SFLOAT};
inline constexpr GPUFormat GPUFormat::rgba32Float{VK_FORMAT_R32G32B32A32_SFLOAT};
inline constexpr GPUFormat GPUFormat::rg32Float{VK_FORMAT_R32G32_SFLOAT};
inline constexpr GPUFormat GPUFormat::depth32Float{VK_FORMAT_D32_SFLOAT};

// What an image is made for.
struct GPUImageUsage : GPUFlags<GPUImageUsage, VkImageUsageFlags> {
    using GPUFlags::GPUFlags;
    static const GPUImageUsage sampled;
    static const GPUImageUsage colourTarget;
    static const GPUImageUsage depthTarget;
    static const GPUImageUsage storage;            // written by compute programs
    static const GPUImageUsage transferSource;     // read back or copied from
    static const GPUImageUsage transferDestination; // filled from the CPU
    static const GPUImageUsage destination;        // a colour target that blend programs read
};
inline constexpr GPUImageUsage GPUImageUsage::sampled{VK_IMAGE_USAGE_SAMPLED_BIT};
inline constexpr GPUImageUsage GPUImageUsage::colourTarget{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT};
inline constexpr GPUImageUsage GPUImageUsage::depthTarget{VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT};
inline constexpr GPUImageUsage GPUImageUsage::storage{VK_IMAGE_USAGE_STORAGE_BIT};
inline constexpr GPUImageUsage GPUImageUsage::transferSource{VK_IMAGE_USAGE_TRANSFER_SRC_BIT};
inline constexpr GPUImageUsage GPUImageUsage::transferDestination{VK_IMAGE_USAGE_TRANSFER_DST_BIT};
inline constexpr GPUImageUsage GPUImageUsage::destination{VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT};

// What a buffer is bound as.
struct GPUBufferUsage : GPUFlags<GPUBufferUsage, VkBufferUsageFlags> {
    using GPUFlags::GPUFlags;
    static const GPUBufferUsage vertices;
    static const GPUBufferUsage indices;
    static const GPUBufferUsage uniforms;
    static const GPUBufferUsage storage;
};
inline constexpr GPUBufferUsage GPUBufferUsage::vertices{VK_BUFFER_USAGE_VERTEX_BUFFER_BIT};
inline constexpr GPUBufferUsage GPUBufferUsage::indices{VK_BUFFER_USAGE_INDEX_BUFFER_BIT};
inline constexpr GPUBufferUsage GPUBufferUsage::uniforms{VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT};
inline constexpr GPUBufferUsage GPUBufferUsage::storage{VK_BUFFER_USAGE_STORAGE_BUFFER_BIT};

// The programs that see a resource.
struct GPUStages : GPUFlags<GPUStages, VkShaderStageFlags> {
    using GPUFlags::GPUFlags;
    static const GPUStages vertex;
    static const GPUStages fragment;
    static const GPUStages compute;
};
inline constexpr GPUStages GPUStages::vertex{VK_SHADER_STAGE_VERTEX_BIT};
inline constexpr GPUStages GPUStages::fragment{VK_SHADER_STAGE_FRAGMENT_BIT};
inline constexpr GPUStages GPUStages::compute{VK_SHADER_STAGE_COMPUTE_BIT};

// What a binding of a program holds.
struct GPUResourceKind : GPUWord<VkDescriptorType> {
    using GPUWord::GPUWord;
    static const GPUResourceKind uniforms;
    static const GPUResourceKind storage;
    static const GPUResourceKind texture;        // an image with its sampler
    static const GPUResourceKind sampledImage;   // an image without a sampler
    static const GPUResourceKind sampler;
    static const GPUResourceKind storageImage;
    static const GPUResourceKind destination;    // the render pass's colour, read by blends
};
inline constexpr GPUResourceKind GPUResourceKind::uniforms{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER};
inline constexpr GPUResourceKind GPUResourceKind::storage{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
inline constexpr GPUResourceKind GPUResourceKind::texture{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
inline constexpr GPUResourceKind GPUResourceKind::sampledImage{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE};
inline constexpr GPUResourceKind GPUResourceKind::sampler{VK_DESCRIPTOR_TYPE_SAMPLER};
inline constexpr GPUResourceKind GPUResourceKind::storageImage{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
inline constexpr GPUResourceKind GPUResourceKind::destination{VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT};

// Depth and stencil comparisons.
struct GPUCompare : GPUWord<VkCompareOp> {
    using GPUWord::GPUWord;
    static const GPUCompare always;
    static const GPUCompare equal;
    static const GPUCompare notEqual;
    static const GPUCompare less;
    static const GPUCompare lessOrEqual;
};
inline constexpr GPUCompare GPUCompare::always{VK_COMPARE_OP_ALWAYS};
inline constexpr GPUCompare GPUCompare::equal{VK_COMPARE_OP_EQUAL};
inline constexpr GPUCompare GPUCompare::notEqual{VK_COMPARE_OP_NOT_EQUAL};
inline constexpr GPUCompare GPUCompare::less{VK_COMPARE_OP_LESS};
inline constexpr GPUCompare GPUCompare::lessOrEqual{VK_COMPARE_OP_LESS_OR_EQUAL};

// What a passing fragment does to the stencil.
struct GPUStencilOperation : GPUWord<VkStencilOp> {
    using GPUWord::GPUWord;
    static const GPUStencilOperation keep;
    static const GPUStencilOperation zero;
    static const GPUStencilOperation replace;
    static const GPUStencilOperation invert;
    static const GPUStencilOperation incrementWrap;
    static const GPUStencilOperation decrementWrap;
};
inline constexpr GPUStencilOperation GPUStencilOperation::keep{VK_STENCIL_OP_KEEP};
inline constexpr GPUStencilOperation GPUStencilOperation::zero{VK_STENCIL_OP_ZERO};
inline constexpr GPUStencilOperation GPUStencilOperation::replace{VK_STENCIL_OP_REPLACE};
inline constexpr GPUStencilOperation GPUStencilOperation::invert{VK_STENCIL_OP_INVERT};
inline constexpr GPUStencilOperation GPUStencilOperation::incrementWrap{VK_STENCIL_OP_INCREMENT_AND_WRAP};
inline constexpr GPUStencilOperation GPUStencilOperation::decrementWrap{VK_STENCIL_OP_DECREMENT_AND_WRAP};

// Where an image rests between uses.
struct GPULayout : GPUWord<VkImageLayout> {
    using GPUWord::GPUWord;
    static const GPULayout sampled;         // ready for sampling
    static const GPULayout transferSource;  // ready to be copied from
};
inline constexpr GPULayout GPULayout::sampled{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
inline constexpr GPULayout GPULayout::transferSource{VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};

} // namespace velbo
