#pragma once

#include "PixelBuffer.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace velbo {

// Frame-sized pixel buffers handed out again once their last holder lets them go, so a
// stream of frames of one size stops paying for fresh pages: a 4K frame is 33 MB, and
// mapping and clearing new pages for it costs more than the copy into them. Keeps at
// most `spares` unused buffers; one of another size is made afresh. Thread-safe; the
// buffers may outlive the pool.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(std::size_t spares);

    // A buffer of width × height; a reused one holds what its last user wrote.
    std::shared_ptr<PixelBuffer> take(int width, int height);

    // Unused buffers kept now.
    std::size_t spares() const;
    // Lets the unused buffers go (before a memory-hungry task).
    void clear();

private:
    explicit PixelBufferPool(std::size_t limit) : limit_(limit) {}
    void giveBack(PixelBuffer* buffer);

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> spares_;
};

} // namespace velbo
