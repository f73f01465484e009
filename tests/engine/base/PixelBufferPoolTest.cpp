// The pixel buffer pool: a buffer let go comes back for the next frame of its size, up
// to the pool's number of spares, and buffers may outlive the pool.
#include "engine/base/PixelBufferPool.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

TEST(PixelBufferPool, HandsOutLetGoBuffersOfTheSameSizeAgain) {
    auto pool = PixelBufferPool::make(2);
    auto first = pool->take(64, 36);
    ASSERT_EQ(first->bytes.size(), 64u * 36u * 4u);
    const std::uint8_t* bytes = first->bytes.data();
    first->bytes[5] = 42;
    first.reset();
    EXPECT_EQ(pool->spares(), 1u);

    auto other = pool->take(32, 18); // another size: made afresh
    EXPECT_EQ(other->width, 32);
    EXPECT_EQ(pool->spares(), 1u);
    auto again = pool->take(64, 36);
    EXPECT_EQ(again->bytes.data(), bytes);
    EXPECT_EQ(again->bytes[5], 42); // as its last user left it
    EXPECT_EQ(pool->spares(), 0u);
}

TEST(PixelBufferPool, KeepsNoMoreSparesThanAskedAndOutlivesNothing) {
    auto pool = PixelBufferPool::make(2);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 5; ++i) held.push_back(pool->take(8, 8));
    held.clear();
    EXPECT_EQ(pool->spares(), 2u);
    pool->clear();
    EXPECT_EQ(pool->spares(), 0u);

    auto late = pool->take(8, 8);
    pool.reset(); // the buffer still in use is freed by its last holder
    late->bytes[0] = 1;
    late.reset();
}

} // namespace
} // namespace velbo::test
