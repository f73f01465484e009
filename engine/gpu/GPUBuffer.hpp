#pragma once

#include "engine/gpu/GPUVocabulary.hpp"

#include <vulkan/vulkan.h>

#include <cstddef>
#include <memory>

namespace velbo {

// A buffer in host-visible memory, mapped for its whole life, on the shared device
// (the stand-in for a Metal buffer with shared storage). Held by shared pointer so
// that command buffers in flight keep it alive.
class GPUBuffer {
public:
    enum class Access { upload, readback };

    // A buffer of `size` bytes; readback buffers prefer cached memory for fast CPU reads.
    static std::shared_ptr<GPUBuffer> make(VkDeviceSize size, VkBufferUsageFlags usage,
                                           Access access = Access::upload);
    // A buffer the device copies pixels into for the CPU. Released readback buffers are
    // kept for reuse (a few), so frame after frame costs no new allocation.
    static std::shared_ptr<GPUBuffer> makeReadback(VkDeviceSize size);
    // A buffer holding a copy of `bytes`.
    static std::shared_ptr<GPUBuffer> make(const void* bytes, VkDeviceSize size, VkBufferUsageFlags usage);

    GPUBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Access access);
    ~GPUBuffer();
    GPUBuffer(const GPUBuffer&) = delete;
    GPUBuffer& operator=(const GPUBuffer&) = delete;

    VkBuffer handle() const { return buffer_; }
    VkDeviceSize size() const { return size_; }
    std::byte* contents() const { return mapped_; }

    // Copies bytes in at `offset` and makes them visible to the device.
    void write(const void* bytes, VkDeviceSize size, VkDeviceSize offset = 0);
    // Makes what the device wrote visible to the host (after the writer completed).
    void invalidate() const;

private:
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkDeviceSize size_ = 0;
    VkDeviceSize memoryBytes_ = 0;
    std::byte* mapped_ = nullptr;
    bool coherent_ = true;
};

// A range of a buffer, as bound for vertices, uniforms or storage.
struct GPUBufferSlice {
    std::shared_ptr<GPUBuffer> buffer;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;

    // The whole buffer.
    static GPUBufferSlice of(std::shared_ptr<GPUBuffer> buffer) {
        VkDeviceSize size = buffer ? buffer->size() : 0;
        return {std::move(buffer), 0, size};
    }
};

} // namespace velbo
