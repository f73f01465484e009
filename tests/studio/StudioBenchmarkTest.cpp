// The benchmark's statistics over timed frames.
#include "studio/preview/StudioBenchmark.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace velbo::test {
namespace {

TEST(StudioBenchmark, NinetyFifthPercentileIndex) {
    struct Case {
        std::size_t count;
        std::size_t index;
    };
    for (Case c : {Case{1, 0}, Case{2, 1}, Case{20, 18}, Case{21, 19}, Case{60, 56}, Case{100, 94}, Case{180, 170}, Case{600, 569}})
        EXPECT_EQ(StudioBenchmark::p95Index(c.count), c.index) << c.count;
}

TEST(StudioBenchmark, StatisticsOfShuffledSamples) {
    EXPECT_FALSE(StudioBenchmark::statistics({}));
    // 60 samples of 1 … 60 ms, out of order: p95 is the 57th smallest.
    std::vector<double> samples(60);
    std::iota(samples.begin(), samples.end(), 1.0);
    std::reverse(samples.begin(), samples.end());
    std::swap(samples[3], samples[40]);
    auto stats = StudioBenchmark::statistics(samples);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->p95Ms, 57);
    EXPECT_EQ(stats->maxMs, 60);
    EXPECT_DOUBLE_EQ(stats->avgMs, 30.5);
    // Within one frame of 60 fps: 1 … 16 ms, and exactly 1000 / 60.
    EXPECT_EQ(stats->onTime, 16);
    EXPECT_EQ(StudioBenchmark::statistics({1000.0 / 60, 16.7})->onTime, 1);
}

} // namespace
} // namespace velbo::test
