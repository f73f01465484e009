#pragma once

#include "engine/gpu/GPUCommandBuffer.hpp"

#include <vulkan/vulkan.h>

#include <memory>
#include <vector>

namespace velbo {

// Pooled per-submission objects: command pool and buffer, fence, descriptor pools,
// the uniform arena's chunks and the framebuffers made while recording.
struct GPUCommandBuffer::Slot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> descriptorPools;
    std::size_t descriptorPool = 0;
    std::vector<std::shared_ptr<GPUBuffer>> arena;
    std::size_t arenaChunk = 0;
    VkDeviceSize arenaOffset = 0;
    std::vector<VkFramebuffer> framebuffers;

    Slot(VkDevice device, std::uint32_t family);
    void reset(VkDevice device);
};


} // namespace velbo
