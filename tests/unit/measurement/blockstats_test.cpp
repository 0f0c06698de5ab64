// One channel's block statistics out of interleaved frames.

#include "measurement/blockstats.h"
#include "measurement/multimeterblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(BlockStatsTest, MinMaxMeanAndSampleStdOfOneChannel) {
    // Two channels; the second holds 2, 4, 4, 4, 5, 5, 7, 9 (mean 5, sample variance 32 / 7).
    const std::vector<double> frames = {-1, 2, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 7, 100, 9};
    // Arguments are frame data, channels per frame, frame count and a 0-based channel; the squared
    // deviations from 5 are 9+1+1+1+0+0+4+16 = 32, divided by n−1 = 7 for the sample deviation.
    const TChannelStats s = ChannelStats(frames.data(), 2, 8, 1);
    EXPECT_EQ(s.Count, 8u);
    EXPECT_DOUBLE_EQ(s.Mean, 5.0);
    EXPECT_EQ(s.Min, 2.0);
    EXPECT_EQ(s.Max, 9.0);
    EXPECT_DOUBLE_EQ(s.Std, std::sqrt(32.0 / 7.0));

    // Channel 0 is −1 in every frame but the last, which holds 100, so its extremes come from both
    // ends of the range.
    const TChannelStats first = ChannelStats(frames.data(), 2, 8, 0);
    EXPECT_EQ(first.Min, -1.0);
    EXPECT_EQ(first.Max, 100.0);

    // With a single frame there is no n−1 spread to divide by, and the deviation comes out as
    // exactly 0.
    const TChannelStats one = ChannelStats(frames.data(), 2, 1, 1);
    EXPECT_EQ(one.Mean, 2.0);
    EXPECT_EQ(one.Std, 0.0);
    // Zero frames gives a zero count and a zero mean rather than a division by zero.
    const TChannelStats none = ChannelStats(frames.data(), 2, 0, 1);
    EXPECT_EQ(none.Count, 0u);
    EXPECT_EQ(none.Mean, 0.0);
}

// Channel 2 sits near 79.999 with noise of only 1e-6, so the spread is eight orders of magnitude
// below the level; a two-pass sum about the mean serves as the reference for the deviation.
TEST(BlockStatsTest, MeanIsTheWindowsMeanToTheBitAndStdSurvivesALargeOffset) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 1e-6);
    const std::uint32_t channels = 3;
    const std::uint32_t n = 10007;
    std::vector<double> frames(channels * n);
    for (std::uint32_t t = 0; t < n; ++t)
        for (std::uint32_t c = 0; c < channels; ++c)
            frames[t * channels + c] = 79.999 * (c == 2 ? 1.0 : 0.5) + noise(random);

    std::vector<double> gathered(n);
    const std::vector<double> window(n, 1.0);
    GatherChannel(frames.data(), channels, n, 2, gathered.data());
    const double windowMean = WeightedMean(gathered.data(), window.data(), n, n);
    const TChannelStats s = ChannelStats(frames.data(), channels, n, 2);
    // Exact equality, not a tolerance: ChannelStats must reach the same rounded sum as
    // WeightedMean with a weight of 1 per sample and a divisor of n.
    EXPECT_EQ(s.Mean, windowMean);

    double squares = 0.0;
    for (double x : gathered)
        squares += (x - windowMean) * (x - windowMean);
    const double twoPass = std::sqrt(squares / (n - 1));
    EXPECT_NEAR(s.Std, twoPass, twoPass * 1e-6);
    EXPECT_NEAR(s.Std, 1e-6, 0.05e-6);
}

TEST(BlockStatsTest, RunningFiguresTakenASampleAtATimeEqualTheOnePassAndCountTheLimits) {
    // Samples as they arrive, in pieces of any size, and a reset between two
    // blocks: the figures are those of each block alone, the mean to the bit.
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(9.0, 0.7);
    const double low = -10.0;
    // The upper limit lies about 1.4 deviations above the noise mean of 9, so a share of the
    // samples is clamped to it; the lower limit is hardly ever reached.
    const double high = 9.9999988;
    std::vector<double> block(5003);
    TRunningStats running(low, high);
    for (int pass = 0; pass < 2; ++pass) {
        std::uint64_t atLimits = 0;
        for (double &x : block) {
            x = std::clamp(noise(random), low, high);
            // Clipped counts samples equal to either limit, so this tally of exact hits must match
            // it.
            atLimits += (x == low || x == high) ? 1 : 0;
        }
        for (double x : block)
            running.Add(x);
        const TChannelStats one = ChannelStats(block.data(), 1, 5003, 0);
        const TChannelStats s = running.Result();
        EXPECT_EQ(s.Mean, one.Mean);
        EXPECT_EQ(s.Min, one.Min);
        EXPECT_EQ(s.Max, one.Max);
        EXPECT_EQ(s.Std, one.Std);
        EXPECT_EQ(s.Count, 5003u);
        // Guards that the block really reached a limit, so the Clipped check is not passed
        // trivially by 0 = 0.
        EXPECT_GT(atLimits, 0u);
        EXPECT_EQ(s.Clipped, atLimits);
        running.Reset();
    }
    EXPECT_EQ(running.Result().Count, 0u);
    EXPECT_EQ(running.Result().Mean, 0.0);
}

} // namespace
