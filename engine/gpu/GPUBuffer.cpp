/*
 * Creates Vulkan buffers that stay mapped, moves bytes through the mapping and recycles readback
 * buffers. Construction picks host-visible memory and records whether it is coherent; writing and
 * invalidating do explicit cache maintenance only when it is not. Readback buffers come from a
 * mutex-guarded pool and return to it through their shared pointer's deleter, while other buffers
 * are destroyed with their last owner.
 */
#include "engine/gpu/GPUBuffer.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/VulkanResult.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace velbo {

std::shared_ptr<GPUBuffer> GPUBuffer::make(VkDeviceSize size, VkBufferUsageFlags usage, Access access) {
    return std::make_shared<GPUBuffer>(size, usage, access);
}

namespace {

// Idle readback buffers, oldest first; never destroyed with the process.
struct ReadbackPool {
    static constexpr std::size_t kept = 4;
    std::mutex mutex;
    // These raw pointers are owned by the pool while they wait here.
    std::deque<GPUBuffer*> idle;
};

ReadbackPool& readbackPool() {
    // Allocated and never deleted, so a buffer released during process exit still finds the pool.
    static auto* pool = new ReadbackPool;
    return *pool;
}

// Runs as the deleter of a readback buffer's shared pointer. With four idle already, a fifth
// pushes out the one that has waited longest.
void returnReadback(GPUBuffer* buffer) {
    ReadbackPool& pool = readbackPool();
    GPUBuffer* evicted = nullptr;
    {
        std::lock_guard lock(pool.mutex);
        pool.idle.push_back(buffer);
        if (pool.idle.size() > ReadbackPool::kept) {
            evicted = pool.idle.front();
            pool.idle.pop_front();
        }
    }
    // Done after the lock is released, so Vulkan's cleanup does not hold up other threads;
    // deleting null does nothing.
    delete evicted;
}

} // namespace

std::shared_ptr<GPUBuffer> GPUBuffer::makeReadback(VkDeviceSize size) {
    ReadbackPool& pool = readbackPool();
    GPUBuffer* buffer = nullptr;
    {
        std::lock_guard lock(pool.mutex);
        // Only an exact size is reused, so a change of frame size allocates anew and the old sizes
        // age out of the pool.
        auto found = std::find_if(pool.idle.begin(), pool.idle.end(), [&](auto* idle) { return idle->size() == size; });
        if (found != pool.idle.end()) {
            buffer = *found;
            pool.idle.erase(found);
        }
    }
    if (!buffer) buffer = new GPUBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, Access::readback);
    // The custom deleter returns the buffer to the pool instead of destroying it. Reused buffers
    // keep their old contents.
    return std::shared_ptr<GPUBuffer>(buffer, &returnReadback);
}

std::shared_ptr<GPUBuffer> GPUBuffer::make(const void* bytes, VkDeviceSize size, VkBufferUsageFlags usage) {
    auto buffer = make(size, usage);
    buffer->write(bytes, size);
    return buffer;
}

GPUBuffer::GPUBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Access access) : size_(size) {
    GPUDevice& gpu = GPUDevice::shared();
    VkDevice device = gpu.device();
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan forbids buffers of zero bytes, so one is allocated, while size() still reports 0.
    info.size = size ? size : 1;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    std::string what = "a buffer of " + std::to_string(size) + " bytes";
    VulkanResult::check(vkCreateBuffer(device, &info, nullptr, &buffer_), "create " + what);
    try {
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer_, &requirements);
        // Cached memory speeds up reading by the CPU. These flags are a preference; only host
        // visibility is required.
        VkMemoryPropertyFlags preferred = access == Access::readback
                                              ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                              : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        memory_ = gpu.allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred, what);
        // The allocation can be larger than the buffer, and release needs this amount, not size_.
        memoryBytes_ = requirements.size;
        // Coherence was only preferred, so the chosen type is asked again with the same arguments
        // to learn what was obtained.
        coherent_ = gpu.memoryFlags(gpu.memoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                                   preferred)) &
                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        VulkanResult::check(vkBindBufferMemory(device, buffer_, memory_, 0), "bind memory to " + what);
        void* mapped = nullptr;
        VulkanResult::check(vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped), "map " + what);
        mapped_ = static_cast<std::byte*>(mapped);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handles are given back
        // here. If allocation itself failed, memory_ is still null and memoryBytes_ 0.
        vkDestroyBuffer(device, buffer_, nullptr);
        gpu.release(memory_, memoryBytes_);
        throw;
    }
}

GPUBuffer::~GPUBuffer() {
    GPUDevice& gpu = GPUDevice::shared();
    vkDestroyBuffer(gpu.device(), buffer_, nullptr);
    gpu.release(memory_, memoryBytes_); // unmaps
}

void GPUBuffer::write(const void* bytes, VkDeviceSize size, VkDeviceSize offset) {
    if (size == 0) return;
    // Written as a subtraction so that a huge offset plus size cannot wrap around: in a buffer of
    // 100, offset 60 leaves room for 40.
    if (offset > size_ || size > size_ - offset)
        throw RuzodiError("Cannot write " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                          " into a GPU buffer of " + std::to_string(size_));
    std::memcpy(mapped_ + offset, bytes, size);
    if (!coherent_) {
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = memory_;
        // Flushing the whole mapping avoids rounding the range to the device's
        // nonCoherentAtomSize.
        range.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(GPUDevice::shared().device(), 1, &range);
    }
}

// Call this before reading contents(); without it, non-coherent memory may show stale cached
// bytes.
void GPUBuffer::invalidate() const {
    if (coherent_) return;
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = memory_;
    range.size = VK_WHOLE_SIZE;
    vkInvalidateMappedMemoryRanges(GPUDevice::shared().device(), 1, &range);
}

} // namespace velbo
