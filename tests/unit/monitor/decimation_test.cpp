// The chart's decimation: spikes survive every zoom and level, means are the
// samples' means, gaps break the line, and the rings keep the newest history.

#include "monitor/decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace monitor;

// 1 kHz, two channels, levels of 4, 16, 64, 256 and 1024 samples; the finest
// level reaches back 20 s, the rest 600 s.
TDecimatorConfig SmallConfig() {
    TDecimatorConfig c;
    c.Channels = 2;
    c.SampleRateHz = 1000.0;
    c.HistorySeconds = 600.0;
    c.FineSeconds = 20.0;
    c.Level0Samples = 4;
    c.Level1Samples = 16;
    c.Fanout = 4;
    c.Levels = 5;
    return c;
}

// Feeds samples [first, last) of a stream starting at t = 0, in chunks of
// chunk frames; value(channel, index) gives each sample.
void Feed(TDecimator &d, std::size_t first, std::size_t last, std::size_t chunk,
          const std::function<double(int, std::size_t)> &value) {
    const int channels = d.Config().Channels;
    const double rate = d.Config().SampleRateHz;
    std::vector<double> frames;
    for (std::size_t start = first; start < last; start += chunk) {
        const std::size_t n = std::min(chunk, last - start);
        frames.resize(n * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    value(c, start + i);
        d.Add(static_cast<double>(start) / rate, frames.data(), n);
    }
}

TEST(DecimationTest, ASpikeOfOneSampleSurvivesEveryWidthAndLevel) {
    TDecimator d(SmallConfig());
    // Noise within ±1; channel 1 spikes up at three samples: one the finest
    // level no longer holds (100 s), one it holds (295 s), and the very last
    // sample, still in the buckets being filled. Channel 0 spikes down at 200 s.
    const std::size_t total = 300000;
    const std::vector<std::size_t> ups = {100003, 295001, total - 1};
    const std::size_t down = 200017;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    Feed(d, 0, total, 997, [&](int c, std::size_t i) {
        if (c == 1 && std::find(ups.begin(), ups.end(), i) != ups.end())
            return 100.0;
        if (c == 0 && i == down)
            return -50.0;
        return noise(random);
    });

    std::set<int> levels;
    const auto check = [&](int channel, std::size_t index, double spike) {
        const double t = static_cast<double>(index) / 1000.0;
        for (double width : {0.01, 0.05, 0.3, 1.0, 7.0, 60.0, 299.0})
            for (int columns : {1, 7, 100, 1000, 1921}) {
                // The spike near the left edge, in the middle and near the right edge.
                for (double where : {0.001, 0.5, 0.999}) {
                    const double t0 = t - where * width;
                    const TDecimatedView v = d.Query(t0, t0 + width, columns);
                    SCOPED_TRACE("spike at " + std::to_string(t) + " s, width " +
                                 std::to_string(width) + " s, " + std::to_string(columns) +
                                 " columns, level " + std::to_string(v.Level));
                    levels.insert(v.Level);
                    // In the column of its time or beside it: a bucket narrower than a
                    // column is drawn at its middle.
                    const int own = std::min(static_cast<int>(where * columns), columns - 1);
                    bool found = false;
                    for (int col = std::max(0, own - 1); col <= std::min(columns - 1, own + 1);
                         ++col) {
                        const TColumnStats &s = v.At(channel, col);
                        found = found || (v.Count[static_cast<std::size_t>(col)] > 0 &&
                                          (spike > 0 ? s.Max == spike : s.Min == spike));
                    }
                    EXPECT_TRUE(found);
                }
            }
    };
    for (std::size_t i : ups)
        check(1, i, 100.0);
    check(0, down, -50.0);
    EXPECT_EQ(levels, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(DecimationTest, ColumnMeansAreTheSamplesMeans) {
    TDecimator d(SmallConfig());
    // Channel 0 is the sample's index, channel 1 its negative: a column of
    // samples a..b has the mean (a + b) / 2. 10.24 s and 200 samples more,
    // so the newest columns come from the buckets being filled.
    Feed(d, 0, 10440, 333, [](int c, std::size_t i) {
        return c == 0 ? static_cast<double>(i) : -static_cast<double>(i);
    });
    struct TCase {
        double T0, T1;
        int Columns;
        int Level;
    };
    // 16 samples a column at level 1; 1024 a column at level 4; 64 a column
    // at level 2 over the newest samples, partly in buckets still open.
    for (const TCase &k : {TCase{0.0, 0.064, 4, 1}, TCase{0.0, 10.24, 10, 4},
                           TCase{10.24, 10.432, 3, 2}, TCase{2.048, 4.096, 2, 4}}) {
        const TDecimatedView v = d.Query(k.T0, k.T1, k.Columns);
        EXPECT_EQ(v.Level, k.Level);
        const double perColumn = std::round((k.T1 - k.T0) * 1000.0 / k.Columns);
        for (int col = 0; col < k.Columns; ++col) {
            const double a = std::round(k.T0 * 1000.0) + col * perColumn;
            const double b = a + perColumn - 1;
            SCOPED_TRACE(std::to_string(k.T0) + " s, column " + std::to_string(col));
            EXPECT_EQ(v.Count[static_cast<std::size_t>(col)], perColumn);
            EXPECT_DOUBLE_EQ(v.At(0, col).Mean, (a + b) / 2);
            EXPECT_DOUBLE_EQ(v.At(1, col).Mean, -(a + b) / 2);
            EXPECT_EQ(v.At(0, col).Min, a);
            EXPECT_EQ(v.At(0, col).Max, b);
            EXPECT_EQ(v.Break[static_cast<std::size_t>(col)], 0);
        }
    }
}

TEST(DecimationTest, GapsAndNewSegmentsBreakTheLine) {
    TDecimator d(SmallConfig());
    const auto one = [](int, std::size_t) { return 1.0; };
    Feed(d, 0, 10000, 500, one); // 0 to 10 s
    // 2 s missing: samples resume at 12 s.
    Feed(d, 12000, 15000, 500, one); // 12 to 15 s
    // The stream reopened without missing time: a new segment all the same.
    std::vector<double> frames(2 * 1000, 1.0);
    d.Add(15.0, frames.data(), 1000, true); // 15 to 16 s
    // Ended by the caller, resumed 5 ms later: inside one 0.1 s column.
    d.Break();
    d.Add(16.005, frames.data(), 995); // 16.005 to 17 s
    EXPECT_DOUBLE_EQ(d.NewestTime(), 17.0);

    const TDecimatedView v = d.Query(0.0, 17.0, 170); // 0.1 s a column
    for (int col = 0; col < 170; ++col) {
        const std::size_t k = static_cast<std::size_t>(col);
        SCOPED_TRACE("column " + std::to_string(col));
        const bool missing = col >= 100 && col < 120;
        EXPECT_EQ(v.Count[k] == 0, missing);
        const bool broken = col == 120 || col == 150 || col == 160;
        EXPECT_EQ(v.Break[k], broken ? 1 : 0);
        if (!missing) {
            EXPECT_EQ(v.At(1, col).Mean, 1.0f);
        }
    }
}

TEST(DecimationTest, TheRingsKeepTheNewestAndStayFlatOnceFull) {
    TDecimatorConfig c = SmallConfig();
    c.HistorySeconds = 10.0;
    c.FineSeconds = 2.0;
    TDecimator d(c);
    // Each stretch of 1024 samples (one top-level bucket, 1.024 s) has its own value.
    const auto stretch = [](int, std::size_t i) { return static_cast<double>(i / 1024); };
    Feed(d, 0, 30 * 1024, 1000, stretch);
    const std::size_t full = d.MemoryBytes();
    Feed(d, 30 * 1024, 60 * 1024, 1000, stretch);
    EXPECT_EQ(d.MemoryBytes(), full);
    EXPECT_LE(full, DecimatorMemoryWhenFull(c) + 4096);

    const double newest = 60 * 1.024;
    EXPECT_DOUBLE_EQ(d.NewestTime(), newest);
    // At least the history, at most two top-level buckets more.
    EXPECT_LE(d.OldestTime(), newest - 10.0);
    EXPECT_GE(d.OldestTime(), newest - 10.0 - 2 * 1.024);
    // The last ten stretches, at a column per stretch and finer (levels 4, 3 and 2).
    for (int columns : {10, 40, 160}) {
        const TDecimatedView v = d.Query(newest - 10.24, newest, columns);
        for (int col = 0; col < columns; ++col) {
            const double expected = 50.0 + std::floor(col * 10.0 / columns);
            SCOPED_TRACE(std::to_string(columns) + " columns, column " + std::to_string(col));
            ASSERT_GT(v.Count[static_cast<std::size_t>(col)], 0u);
            EXPECT_EQ(v.At(0, col).Min, expected);
            EXPECT_EQ(v.At(0, col).Max, expected);
        }
    }
    // What went out of the rings is gone, not drawn from stale slots.
    const TDecimatedView old = d.Query(0.0, 40.0, 400);
    EXPECT_TRUE(std::all_of(old.Count.begin(), old.Count.end(), [](auto n) { return n == 0; }));
}

TEST(DecimationTest, ConfigurationsKeepToTheirMemoryBudget) {
    // One hour of 8 channels at 1 MHz within 300 MB; 16 modules at 1 kHz share the same.
    const TDecimatorConfig fast = DecimatorConfigFor(8, 1e6, 3600.0);
    EXPECT_EQ(fast.Level0Samples, 250u);
    EXPECT_LE(DecimatorMemoryWhenFull(fast), std::size_t{256} << 20);
    // The top level has a bucket of at least a thousandth of the history.
    double top = fast.Level1Samples;
    for (int l = 2; l < fast.Levels; ++l)
        top *= fast.Fanout;
    EXPECT_GE(top / 1e6, 3.6);

    const TDecimatorConfig slow =
        DecimatorConfigFor(8, 1000.0, 3600.0, (std::size_t{256} << 20) / 16);
    EXPECT_EQ(slow.Level0Samples, 1u);
    EXPECT_LE(DecimatorMemoryWhenFull(slow), (std::size_t{256} << 20) / 16);
    EXPECT_EQ(slow.Level1Samples % slow.Level0Samples, 0u);
}

} // namespace
