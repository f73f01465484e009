#include "engine/audio/MasterGain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velbo {
namespace {

TEST(MasterGain, NoRampWhileThePeaksStayUnderTheCeiling) {
    std::vector<float> quiet(100, 0.4f);
    MasterGain unity(1.0f, 0.8912509f, quiet), doubled(2.0f, 0.8912509f, quiet);
    EXPECT_TRUE(unity.ramp.empty());
    EXPECT_TRUE(doubled.ramp.empty());
    std::vector<float> samples = {0.25f, -0.5f, 1e-20f, std::nanf("")};
    auto kept = samples;
    unity.apply(kept.data(), 0, 2);
    EXPECT_EQ(std::memcmp(kept.data(), samples.data(), sizeof(float) * 4), 0); // untouched, bit for bit
    doubled.apply(samples.data(), 0, 2);
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], -1.0f);
}

TEST(MasterGain, ALoudPeakDipsAheadOfItAndRecovers) {
    std::vector<float> envelope(400, 0.1f);
    envelope[100] = 2.0f; // gain 1, ceiling 0.5: that entry must be held to 0.25
    MasterGain m(1.0f, 0.5f, envelope);
    ASSERT_EQ(m.ramp.size(), 400u);
    EXPECT_EQ(m.ramp[94], 1.0f);
    // The look-ahead pulls the five entries before the peak down with weights 1/5 ... 4/5.
    for (int k = 5; k >= 2; --k) EXPECT_NEAR(m.ramp[static_cast<std::size_t>(100 - k)], 0.25 + 0.75 * (k - 1) / 5.0, 1e-6) << k;
    EXPECT_FLOAT_EQ(m.ramp[99], 0.25f);
    EXPECT_FLOAT_EQ(m.ramp[100], 0.25f);
    EXPECT_FLOAT_EQ(m.ramp[101], 0.25f); // the entry after a dip stays as low
    // Then back towards the gain with a time constant of 50 entries.
    EXPECT_NEAR(m.ramp[150], 1.0 - 0.75 * std::exp(-50.0 / 50.0), 0.01);
    EXPECT_GT(m.ramp[399], 0.99f);

    // Frames between entries are interpolated; before frame 0 the first entry holds,
    // after the ramp the last.
    std::vector<float> ones(2 * 4, 1.0f);
    m.apply(ones.data(), 98 * 48 + 24, 1);
    EXPECT_FLOAT_EQ(ones[0], (m.ramp[98] + m.ramp[99]) / 2);
    std::vector<float> early(2, 1.0f), late(2, 1.0f);
    m.apply(early.data(), -1000, 1);
    m.apply(late.data(), 1000000, 1);
    EXPECT_EQ(early[0], m.ramp[0]);
    EXPECT_EQ(late[1], m.ramp[399]);
}

} // namespace
} // namespace velbo
