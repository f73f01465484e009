#pragma once

#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUPipeline.hpp"
#include "engine/gpu/GPURenderPass.hpp"
#include "engine/gpu/GPUVocabulary.hpp"

#include <vulkan/vulkan.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velbo {

class GPUImage;

// Filtering and addressing of a sampler; without a linear mip filter only level 0 is read.
struct GPUSamplerDescription {
    bool linear = true;    // min and mag filter; nearest otherwise
    bool mipLinear = false;
    bool repeatU = false;  // repeat; clamp to edge otherwise
    bool repeatV = false;
    // A depth-comparison sampler: 1 where the reference is less than or equal to the
    // stored depth, else 0 (filtered between texels when linear).
    bool compareLessOrEqual = false;

    auto operator<=>(const GPUSamplerDescription&) const = default;
};

// The process's one Vulkan instance, device and queue, shared by the 2D canvas, the
// custom shader passes and the 3D renderer; made on first use and never released.
// Submissions go through one lock in commit order; a reaper thread (the stand-in for
// Metal's completion thread) waits for each fence, runs completion handlers and then
// releases what the submission kept alive. Pipelines, shader modules and render
// passes are cached here for the device's life.
class GPUDevice {
public:
    // Throws RuzodiError "Vulkan device unavailable" when no Vulkan 1.3 device can be made.
    static GPUDevice& shared();
    // The shared device when something has made it, else null; never makes one.
    static GPUDevice* started();

    VkInstance instance() const { return instance_; }
    VkPhysicalDevice physicalDevice() const { return physical_; }
    VkDevice device() const { return device_; }
    std::uint32_t queueFamily() const { return queueFamily_; }
    const VkPhysicalDeviceProperties& properties() const { return properties_; }

    // Raster sample count for multisampled drawing: 4 where supported, else 1.
    VkSampleCountFlagBits samples() const { return samples_; }
    bool multisampled() const { return samples_ != VK_SAMPLE_COUNT_1_BIT; }
    // An 8-bit stencil format the device can attach (S8 where it can).
    VkFormat stencilFormat() const { return stencilFormat_; }

    // Linear filtering, clamped to edge, no mipmaps.
    VkSampler linearClamp() const { return linearClamp_; }
    // The same with linear filtering between mip levels.
    VkSampler trilinear() const { return trilinear_; }
    // Nearest texel, clamped to edge: exact texels, and depth formats without linear filtering.
    VkSampler nearestClamp() const { return nearestClamp_; }
    // A sampler of that description, made once and kept for the device's life.
    VkSampler sampler(const GPUSamplerDescription& description);
    // 1×1 RGBA8, transparent black, ready for sampling; bound where a slot has nothing.
    const std::shared_ptr<GPUImage>& blank();

    // A new command buffer in the recording state.
    std::shared_ptr<GPUCommandBuffer> makeCommandBuffer();
    // Waits until every buffer committed so far has completed.
    void waitIdle();

    // Cached per device.
    const GPURenderPass& renderPass(const GPURenderPassLayout& layout);
    std::shared_ptr<GPUPipeline> pipeline(const GPURenderPass& pass, const GPUPipelineDescription& description);
    std::shared_ptr<GPUPipeline> computePipeline(const GPUComputeDescription& description);
    VkShaderModule shaderModule(VkShaderStageFlagBits stage, const std::string& source, const std::string& name);
    std::size_t cachedShaderModules();
    // Not cached: the caller destroys it.
    VkShaderModule makeShaderModule(VkShaderStageFlagBits stage, const std::string& source, const std::string& name);
    VkPipelineCache pipelineCache() const { return pipelineCache_; }

    // Whether the device is a software rasteriser, drawing on the host's own cores.
    bool drawsOnCPU() const { return properties_.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU; }

    // Whether BGRA8 images with `usage` can be host-readable (GPUImageDescription) and it
    // pays: on a device that draws on the CPU, reading the drawn image in place saves a
    // copy of every frame; a real GPU draws far faster into its own memory.
    bool hostReadable(VkImageUsageFlags usage) const;

    // A memory type with all of `required` and as many of `preferred` as possible.
    std::uint32_t memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                             VkMemoryPropertyFlags preferred) const;
    VkMemoryPropertyFlags memoryFlags(std::uint32_t type) const;
    // Memory for a buffer or image; `what` names it in the error ("a 640×360 image").
    // Given back with release(), so that the tally below stays true.
    VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                            VkMemoryPropertyFlags preferred, const std::string& what);
    void release(VkDeviceMemory memory, VkDeviceSize size);

    // The device memory held at this moment: what a renderer keeps from frame to frame
    // shows here, whatever made it.
    struct MemoryTally {
        std::int64_t allocations = 0;
        std::int64_t bytes = 0;
    };
    MemoryTally memoryInUse() const { return {liveAllocations_.load(), liveBytes_.load()}; }

    // Errors reported by the validation layer since the last call (empty when the layer
    // is not enabled, as in production). Tests enable it with VK_INSTANCE_LAYERS.
    std::vector<std::string> takeValidationErrors();
    bool validationMessengerInstalled() const { return messenger_ != VK_NULL_HANDLE; }

    GPUDevice();
    GPUDevice(const GPUDevice&) = delete;
    GPUDevice& operator=(const GPUDevice&) = delete;

private:
    friend class GPUCommandBuffer;
    void submit(std::shared_ptr<GPUCommandBuffer> commands);
    void waitFor(const GPUCommandBuffer& commands);
    void recycle(std::unique_ptr<GPUCommandBuffer::Slot> slot);
    void reap();
    void recordValidationError(std::string message);
    static VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* user);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties_{};
    VkPhysicalDeviceMemoryProperties memory_{};
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queueFamily_ = 0;
    VkSampleCountFlagBits samples_ = VK_SAMPLE_COUNT_1_BIT;
    VkFormat stencilFormat_ = VK_FORMAT_S8_UINT;
    VkSampler linearClamp_ = VK_NULL_HANDLE;
    VkSampler trilinear_ = VK_NULL_HANDLE;
    VkSampler nearestClamp_ = VK_NULL_HANDLE;
    std::once_flag blankOnce_;
    std::shared_ptr<GPUImage> blank_;
    VkPipelineCache pipelineCache_ = VK_NULL_HANDLE;

    // Submission: commit order under one lock; the reaper takes them in that order.
    std::mutex queueMutex_;
    std::mutex flightMutex_;
    std::condition_variable flightChanged_;
    std::deque<std::shared_ptr<GPUCommandBuffer>> inFlight_;
    std::vector<std::unique_ptr<GPUCommandBuffer::Slot>> freeSlots_;

    std::mutex cacheMutex_;
    std::map<GPURenderPassLayout, std::unique_ptr<GPURenderPass>> renderPasses_;
    std::map<std::string, std::shared_ptr<GPUPipeline>> pipelines_;
    std::map<std::string, VkShaderModule> shaderModules_;
    std::map<GPUSamplerDescription, VkSampler> samplers_;

    std::atomic<std::int64_t> liveAllocations_{0};
    std::atomic<std::int64_t> liveBytes_{0};

    std::mutex validationMutex_;
    std::vector<std::string> validationErrors_;
};

} // namespace velbo
