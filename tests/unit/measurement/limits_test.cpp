// Limits with hysteresis, peak hold and the tare window.

#include "measurement/limits.h"
#include "measurement/tare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using S = TLimitState;

TLimitSettings Limits(std::optional<double> warnLow, std::optional<double> warnHigh,
                      std::optional<double> alarmLow, std::optional<double> alarmHigh,
                      double hysteresis) {
    TLimitSettings l;
    l.WarnLow = warnLow;
    l.WarnHigh = warnHigh;
    l.AlarmLow = alarmLow;
    l.AlarmHigh = alarmHigh;
    l.Hysteresis = hysteresis;
    return l;
}

constexpr std::nullopt_t none = std::nullopt;

struct TSequence {
    const char *What;
    TLimitSettings Settings;
    // Each value in turn and the state it leaves.
    std::vector<std::pair<double, S>> Steps;
};

const std::vector<TSequence> kSequences = {
    {"high side, 40 / 45, hysteresis 0.5",
     Limits(none, 40.0, none, 45.0, 0.5),
     {{39.9, S::Normal},
      {40.0, S::WarnHigh},  // entered at the limit itself
      {39.6, S::WarnHigh},  // back by 0.4 only
      {39.5, S::Normal},    // back by the whole hysteresis
      {45.0, S::AlarmHigh}, // straight from normal
      {44.6, S::AlarmHigh},
      {44.5, S::WarnHigh}, // falls to the warning it is still in
      {44.9, S::WarnHigh}, // the alarm is entered at 45, not at 45 − 0.5
      {45.0, S::AlarmHigh},
      {30.0, S::Normal}}}, // straight back
    {"low side, −10 / −20, hysteresis 1",
     Limits(-10.0, none, -20.0, none, 1.0),
     {{-9.9, S::Normal},
      {-10.0, S::WarnLow},
      {-9.1, S::WarnLow},
      {-9.0, S::Normal},
      {-25.0, S::AlarmLow},
      {-19.5, S::AlarmLow},
      {-19.0, S::WarnLow},
      {-9.5, S::WarnLow},
      {-9.0, S::Normal}}},
    {"an alarm without a warning",
     Limits(none, none, none, 10.0, 2.0),
     {{10.0, S::AlarmHigh}, {8.5, S::AlarmHigh}, {8.0, S::Normal}, {9.9, S::Normal}}},
    {"no hysteresis: the state is where the value is",
     Limits(none, 5.0, none, none, 0.0),
     {{5.0, S::WarnHigh}, {4.999, S::Normal}, {5.0, S::WarnHigh}, {5.0, S::WarnHigh}}},
    {"from one alarm to the other",
     Limits(-40.0, 40.0, -45.0, 45.0, 0.5),
     {{50.0, S::AlarmHigh}, {-50.0, S::AlarmLow}, {-44.6, S::AlarmLow}, {0.0, S::Normal}}},
    {"a missing value changes nothing",
     Limits(none, 1.0, none, none, 0.0),
     {{2.0, S::WarnHigh},
      {std::numeric_limits<double>::quiet_NaN(), S::WarnHigh},
      {0.0, S::Normal}}},
};

TEST(LimitsTest, StatesWithHysteresis) {
    for (const TSequence &seq : kSequences) {
        TLimitChannel channel(3, seq.Settings);
        for (std::size_t i = 0; i < seq.Steps.size(); ++i) {
            const auto [value, expected] = seq.Steps[i];
            SCOPED_TRACE(std::string(seq.What) + ", step " + std::to_string(i));
            const S before = channel.State();
            const auto event = channel.Update(static_cast<double>(i), value);
            EXPECT_EQ(channel.State(), expected);
            EXPECT_EQ(event.has_value(), expected != before);
            if (event) {
                EXPECT_EQ(*event,
                          (TLimitEvent{static_cast<double>(i), 3, value, expected, before}));
            }
        }
    }
}

TEST(LimitsTest, SamplesGiveOneEventPerChangeAtTheSamplesTime) {
    // Channel 1 of two-channel frames; channel 0 holds values beyond every limit.
    const std::vector<double> frames = {99, 0, 99, 41, 99, 42, 99, 39.4, 99, 46, 99, 0};
    TLimitChannel channel(1, Limits(none, 40.0, none, 45.0, 0.5));
    std::vector<TLimitEvent> events;
    channel.UpdateSamples(10.0, 0.5, frames.data() + 1, 6, 2, events);
    const std::vector<TLimitEvent> expected = {
        {10.5, 1, 41.0, S::WarnHigh, S::Normal},
        {11.5, 1, 39.4, S::Normal, S::WarnHigh},
        {12.0, 1, 46.0, S::AlarmHigh, S::Normal},
        {12.5, 1, 0.0, S::Normal, S::AlarmHigh},
    };
    EXPECT_EQ(events, expected);
}

TEST(LimitsTest, ResetAndNewLimits) {
    TLimitChannel channel(0, Limits(none, 40.0, none, 45.0, 0.5));
    channel.Update(0.0, 50.0);
    ASSERT_EQ(channel.State(), S::AlarmHigh);
    channel.Reset();
    EXPECT_EQ(channel.State(), S::Normal);
    // Back in normal, 44.8 enters only the warning.
    channel.Update(1.0, 44.8);
    EXPECT_EQ(channel.State(), S::WarnHigh);
    // Raised limits judge the next value.
    channel.SetLimits(Limits(none, 100.0, none, none, 0.5));
    const auto e = channel.Update(2.0, 44.8);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Kind, S::Normal);
    EXPECT_EQ(LimitStateName(S::AlarmHigh), "alarm_high");
}

TEST(PeakHoldTest, HoldsTheExtremesUntilReset) {
    TPeakHold hold;
    EXPECT_TRUE(hold.Empty());
    const std::vector<double> frames = {0, 5, 0, -3, 100, 7, 0, 2};
    hold.AddSamples(frames.data() + 1, 4, 2); // 5, −3, 7, 2
    EXPECT_FALSE(hold.Empty());
    EXPECT_EQ(hold.Min(), -3.0);
    EXPECT_EQ(hold.Max(), 7.0);
    hold.Add(-10.0, 1.0);
    EXPECT_EQ(hold.Min(), -10.0);
    EXPECT_EQ(hold.Max(), 7.0);
    hold.Reset();
    EXPECT_TRUE(hold.Empty());
    hold.Add(4.0);
    EXPECT_EQ(hold.Min(), 4.0);
    EXPECT_EQ(hold.Max(), 4.0);
}

TEST(TareWindowTest, MeanOfTheLastSecond) {
    TTareWindow tare(1.0);
    EXPECT_FALSE(tare.Mean());
    // Eight chunks of 0.25 s, chunk k (1..8) all at k mV, 100 samples each.
    for (int k = 1; k <= 8; ++k) {
        const std::vector<double> samples(100, static_cast<double>(k));
        tare.AddSamples(0.25 * (k - 1), 0.25 * k, samples.data(), samples.size());
    }
    // The newest ends at 2.0; chunks that ended by 1.0 have left: 5, 6, 7, 8.
    ASSERT_TRUE(tare.Mean());
    EXPECT_DOUBLE_EQ(*tare.Mean(), 6.5);
    EXPECT_DOUBLE_EQ(tare.CoveredSeconds(), 1.0);
    EXPECT_EQ(tare.Count(), 400u);

    // A chunk ending at 2.6 sends off those that ended by 1.6 (chunks 5 and 6); the rest weigh
    // by their samples: (7 · 100 + 8 · 100 + 0.5 · 1200) / 1400 = 2100 / 1400 = 1.5.
    tare.Add(2.0, 2.6, 600.0, 1200);
    EXPECT_DOUBLE_EQ(*tare.Mean(), 1.5);

    tare.Clear();
    EXPECT_FALSE(tare.Mean());
    EXPECT_EQ(tare.CoveredSeconds(), 0.0);
    // Right after a clear the window covers less than its span.
    tare.Add(5.0, 5.1, 10.0, 10);
    EXPECT_DOUBLE_EQ(*tare.Mean(), 1.0);
    EXPECT_NEAR(tare.CoveredSeconds(), 0.1, 1e-12);
}

} // namespace
