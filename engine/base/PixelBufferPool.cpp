/*
 * Lends pixel buffers through shared pointers whose deleter brings them back to the pool. A
 * request takes a spare of exactly the same size or allocates a new buffer, and the last release
 * either stores the buffer or frees it. The mutex guards the spare list and is not held while
 * pixels are allocated or freed.
 */
#include "PixelBufferPool.hpp"

namespace velbo {

// weak_from_this in take works only when a shared_ptr owns the pool.
std::shared_ptr<PixelBufferPool> PixelBufferPool::make(std::size_t spares) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(spares));
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(int width, int height) {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        for (auto it = spares_.begin(); it != spares_.end(); ++it)
            if ((*it)->width == width && (*it)->height == height) {
                buffer = std::move(*it);
                spares_.erase(it);
                break;
            }
    }
    if (!buffer) buffer = std::make_unique<PixelBuffer>(width, height);
    // A weak pointer keeps lent buffers from holding the pool alive; once it is gone, the deleter
    // frees them directly.
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* done) {
        if (auto owner = pool.lock()) owner->giveBack(done);
        else delete done;
    });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    std::unique_ptr<PixelBuffer> owned(buffer);
    {
        std::lock_guard lock(mutex_);
        if (spares_.size() < limit_) {
            spares_.push_back(std::move(owned));
            return;
        }
    }
    // Not kept: freed outside the lock.
}

void PixelBufferPool::clear() {
    std::vector<std::unique_ptr<PixelBuffer>> unused;
    {
        std::lock_guard lock(mutex_);
        unused.swap(spares_);
    }
}

std::size_t PixelBufferPool::spares() const {
    std::lock_guard lock(mutex_);
    return spares_.size();
}

} // namespace velbo
