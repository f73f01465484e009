#include "engine/audio/Speech.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

TEST(Speech, DepthRisesAndFallsAroundRegions) {
    Speech speech{{{48000, 96000}, {115000, 120000}}};
    struct Case {
        std::int64_t frame;
        float depth;
    } cases[] = {
        {0, 0.0f},           {48000 - 7200, 0.0f}, {48000 - 3600, 0.5f}, {48000, 1.0f},       {95999, 1.0f},
        {96000, 1.0f},       {96000 + 3600, 0.5f}, {96000 + 7200, 0.0f}, {200000, 0.0f},
        // Between two regions the nearer one counts.
        {115000 - 1800, 0.75f}, {108000, 1.0f - 7000.0f / 7200.0f}, {100000, 1.0f - 4000.0f / 7200.0f},
    };
    for (const Case& c : cases) {
        // The same frame gives the same depth whatever block it falls in.
        for (std::int64_t before : {0, 1, 5000}) {
            auto depth = speech.depth(c.frame - before, before + 3);
            ASSERT_EQ(depth.size(), static_cast<std::size_t>(before + 3));
            EXPECT_FLOAT_EQ(depth[static_cast<std::size_t>(before)], c.depth) << c.frame << " in a block from " << c.frame - before;
        }
    }
    EXPECT_EQ(Speech{}.depth(-100, 50), std::vector<float>(50, 0.0f));
}

} // namespace
} // namespace velbo
