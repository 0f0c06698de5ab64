// What the window reads of its modules: values after tare and scaling, peaks,
// the tare's mean, clipping at the range's limits, limit changes for the alarm
// list, how a module's state looks, and the chart's traces cut at gaps.

#include "measurement/rangetable.h"
#include "monitor/livefeed.h"
#include "monitor/tracepoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace monitor;
using acquisition::TStreamState;

// One module with three channels listed out of channel order. Channel 3 is linear through (0, 0)
// and (10, 50), that is 5 kN per mV, warning at 40 kN, alarm at 45 kN, with 1 kN of hysteresis.
// Channel 1 has no scaling, so its values stay in mV. Channel 5 is disabled, which leaves readings
// and frames with only channels 1 and 3.
setup::TSetup TwoChannelSetup() {
    setup::TSetup s;
    setup::TModule m;
    m.Crate = "SU300001";
    m.Slot = 6;
    setup::TChannel load;
    load.Channel = 3;
    load.Name = "Load";
    load.Unit = "kN";
    // SetLinearPoints reports failure, so a setup that did not take its line fails the test here.
    EXPECT_TRUE(setup::SetLinearPoints(load, {0.0, 0.0}, {10.0, 50.0})); // 5 kN/mV
    load.Limits.WarnHigh = 40.0;
    load.Limits.AlarmHigh = 45.0;
    load.Limits.Hysteresis = 1.0;
    setup::TChannel raw;
    raw.Channel = 1;
    raw.RangeCode = 3; // ±80 mV
    setup::TChannel off;
    off.Channel = 5;
    // A disabled channel is not requested and is not part of the readings.
    off.Enabled = false;
    // Out of order in the file: frames come by channel number.
    m.Channels = {load, raw, off};
    s.Modules.push_back(m);
    return s;
}

// Holds one TLiveFeed and feeds it chunks through Feed2. Index carries on from chunk to chunk, and
// Segment, SegmentUtc and SegmentFirst change only when a new segment is asked for.
class TFeedFixture : public ::testing::Test {
protected:
    // A fixed UTC origin, so that alarm times can be compared exactly with Origin plus
    // milliseconds.
    std::chrono::system_clock::time_point Origin{std::chrono::seconds(1'700'000'000)};
    TLiveFeed Feed{TwoChannelSetup(), Origin};
    std::uint64_t Index = 0;
    int Segment = 0;
    std::chrono::system_clock::time_point SegmentUtc = Origin;
    std::uint64_t SegmentFirst = 0;

    // frames of (channel 1, channel 3) at 1 kHz, following on from the last.
    void Feed2(const std::vector<std::pair<double, double>> &frames, bool newSegment = false) {
        acquisition::TChunk c;
        if (newSegment) {
            ++Segment;
            SegmentFirst = Index;
            // A new segment's UTC is put 5 s beyond what its index implies. After 1000 frames the
            // next segment starts at 1000 + 5000 ms = 6 s, which is the gap the chart test looks
            // for.
            SegmentUtc = Origin + std::chrono::milliseconds(static_cast<long>(Index) + 5000);
        }
        c.Segment = Segment;
        // The very first chunk also opens a segment, even without newSegment.
        c.SegmentStart = newSegment || Index == 0;
        c.FirstIndex = Index;
        c.SegmentFirstIndex = SegmentFirst;
        c.SegmentUtc = SegmentUtc;
        c.SampleRateHz = 1000.0;
        c.Channels = 2;
        // Frames counts frames. Samples holds them interleaved as (channel 1, channel 3), so each
        // pair in frames is one frame.
        c.Frames = frames.size();
        auto samples = std::make_shared<std::vector<double>>();
        for (const auto &[a, b] : frames) {
            samples->push_back(a);
            samples->push_back(b);
        }
        c.Samples = samples;
        Feed.OnChunk(c);
        // Advances the index so that the next chunk follows on without a gap.
        Index += frames.size();
    }
};

TEST_F(TFeedFixture, ValuesArePeaksAndTareAreWorkedPerChannelInFrameOrder) {
    Feed2({{1.0, 2.0}, {3.0, 4.0}});
    TModuleReading r = Feed.Reading(0);
    ASSERT_EQ(r.Channels.size(), 2u);
    EXPECT_EQ(r.State, TStreamState::Running);
    EXPECT_EQ(r.Channels[0].Channel, 1);
    EXPECT_EQ(r.Channels[1].Channel, 3);
    EXPECT_DOUBLE_EQ(r.Channels[0].Value, 2.0);       // mV, no scaling
    EXPECT_DOUBLE_EQ(r.Channels[1].Value, 5.0 * 3.0); // kN
    // The peaks are taken after scaling: 5 · 2 = 10 and 5 · 4 = 20.
    EXPECT_DOUBLE_EQ(r.Channels[1].Min, 10.0);
    EXPECT_DOUBLE_EQ(r.Channels[1].Max, 20.0);
    // The tare mean is the mean of the raw mV of reading index 1, channel 3: (2 + 4) / 2 = 3.
    EXPECT_DOUBLE_EQ(*Feed.TareMean(0, 1), 3.0);
    // Two frames at 1 kHz put the newest time at 0.002 s.
    EXPECT_NEAR(Feed.Newest(), 0.002, 1e-12);

    // A new tare moves the values, the peaks start again.
    setup::TSetup s = TwoChannelSetup();
    // Channels[0] of the setup is Load, the first listed, not the first reading. 5 · (3.5 − 3) =
    // 2.5.
    s.Modules[0].Channels[0].TareMv = 3.0;
    Feed.SetSetup(s);
    Feed2({{1.0, 3.5}});
    r = Feed.Reading(0);
    EXPECT_DOUBLE_EQ(r.Channels[1].Value, 2.5);
    // After SetSetup the peaks hold only the new sample.
    EXPECT_DOUBLE_EQ(r.Channels[1].Min, 2.5);
    EXPECT_DOUBLE_EQ(r.Channels[1].Max, 2.5);
    Feed.ResetPeaks();
    // With the peaks reset and no sample since, there is no peak to show.
    EXPECT_FALSE(Feed.Reading(0).Channels[1].HasPeak);
}

TEST_F(TFeedFixture, ClippingIsSeenAtTheRangeLimitsAndHeldBriefly) {
    // 80 mV on channel 1, whose range is ±80, reaches the limit.
    Feed2({{0.0, 0.0}, {80.0, 0.0}});
    EXPECT_TRUE(Feed.Reading(0).Channels[0].Clipping);
    EXPECT_FALSE(Feed.Reading(0).Channels[1].Clipping); // the linear channel's range is ±80 too
    // 100 frames are 0.1 s.
    Feed2(std::vector<std::pair<double, double>>(100, {1.0, 0.0}));
    EXPECT_TRUE(Feed.Reading(0).Channels[0].Clipping); // 0.1 s later: still held
    // 0.6 s after the clip the hold has ended, so the hold lies between 0.1 and 0.6 s.
    Feed2(std::vector<std::pair<double, double>>(500, {1.0, 0.0}));
    EXPECT_FALSE(Feed.Reading(0).Channels[0].Clipping);
}

TEST_F(TFeedFixture, EveryLimitCrossingIsAnAlarmOnceDespiteHoveringAndAGapStartsAfresh) {
    // 5 kN/mV: 8.2 mV = 41 kN (warning), 9.2 mV = 46 kN (alarm), hovering at 45
    // within the hysteresis (44.75, 45.5, 44.75), back to 43 kN (warning), then 0.
    Feed2({{0, 0.0}, {0, 8.2}, {0, 9.2}, {0, 8.95}, {0, 9.1}, {0, 8.95}, {0, 8.6}, {0, 0.0}});
    const std::vector<TAlarm> alarms = Feed.TakeAlarms();
    ASSERT_EQ(alarms.size(), 4u);
    EXPECT_EQ(alarms[0].Event.Kind, TLimitState::WarnHigh);
    EXPECT_EQ(alarms[1].Event.Kind, TLimitState::AlarmHigh);
    // 8.95 mV = 44.75 kN stays in alarm because it is within the 1 kN hysteresis below 45. Only
    // 8.6 mV = 43 kN drops back to a warning.
    EXPECT_EQ(alarms[2].Event.Kind, TLimitState::WarnHigh);
    EXPECT_EQ(alarms[3].Event.Kind, TLimitState::Normal);
    EXPECT_EQ(alarms[1].Event.Channel, 3);
    EXPECT_NEAR(alarms[1].Event.Value, 46.0, 1e-9);
    // The alarm came from frame index 2, which at 1 kHz is 2 ms after the origin.
    EXPECT_EQ(alarms[1].Utc, Origin + std::chrono::milliseconds(2));
    EXPECT_TRUE(Feed.TakeAlarms().empty());

    Feed2({{0, 9.2}});
    // A jump from 0 straight to 46 kN gives one alarm, not a warning and then an alarm.
    ASSERT_EQ(Feed.TakeAlarms().size(), 1u);
    // A reopened module: its first value judged anew, its tare from the new segment only.
    acquisition::TStreamEvent e;
    e.State = TStreamState::Reopening;
    e.Fault = acquisition::TStreamFault::Link;
    Feed.OnEvent(e);
    EXPECT_EQ(Feed.Reading(0).State, TStreamState::Reopening);
    // The reopening event drops the tare mean gathered so far.
    EXPECT_FALSE(Feed.TareMean(0, 1).has_value());
    Feed2({{0, 9.2}}, true);
    const std::vector<TAlarm> again = Feed.TakeAlarms();
    ASSERT_EQ(again.size(), 1u);
    // The new segment's first value is judged from Normal, not from the alarm held before the gap.
    EXPECT_EQ(again[0].Event.From, TLimitState::Normal);
    EXPECT_DOUBLE_EQ(*Feed.TareMean(0, 1), 9.2);
}

TEST_F(TFeedFixture, TheChartSeesTheGapAsABreakInTheTrace) {
    Feed2(std::vector<std::pair<double, double>>(1000, {1.0, 2.0}));
    Feed2(std::vector<std::pair<double, double>>(1000, {1.0, 2.0}), true); // 5 s later
    const auto history = Feed.History(0);
    ASSERT_TRUE(history);
    // 0 to 8 s in 80 columns is 0.1 s a column. The first segment covers 0 to 1 s and the second 6
    // to 7 s.
    const TDecimatedView view = history->Query(0.0, 8.0, 80);
    // Reading index 1 is channel 3, so its scaler turns 2 mV into 10 kN.
    const std::vector<TTracePiece> pieces = TracePieces(view, 1, Feed.Scaler(0, 1));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_LT(pieces[0].back().Time, 1.0);
    EXPECT_GT(pieces[1].front().Time, 6.0);
    EXPECT_DOUBLE_EQ(pieces[0].front().Mean, 10.0); // scaled: 2 mV = 10 kN
}

TEST(TracePieces, ABandIsLowToHighWhateverTheScalingsSignAndEmptyColumnsAreLeftOut) {
    TDecimatedView v;
    v.T0 = 10.0;
    v.T1 = 14.0;
    v.Columns = 4;
    v.Channels = 1;
    v.ColumnSeconds = 1.0;
    // Each column holds min, max and mean. Column 1 is empty, and column 3 carries a break.
    v.Stats = {{-1, 2, 0.5f}, {0, 0, 0}, {1, 3, 2}, {4, 4, 4}};
    v.Count = {10, 0, 10, 10};
    v.Break = {0, 0, 0, 1};
    TScaling negative;
    negative.Kind = TScaleKind::Linear;
    negative.Factor = -2.0;
    // A factor of −2 swaps each column's ends. Column 0's (−1, 2, 0.5) becomes low −4, high 2,
    // mean −1.
    const auto pieces = TracePieces(v, 0, TChannelScaler(negative, 0.0, 5.0));
    ASSERT_EQ(pieces.size(), 3u); // cut by the empty column and by the break
    EXPECT_DOUBLE_EQ(pieces[0][0].Time, 10.5);
    EXPECT_DOUBLE_EQ(pieces[0][0].Min, -4.0);
    EXPECT_DOUBLE_EQ(pieces[0][0].Max, 2.0);
    EXPECT_DOUBLE_EQ(pieces[0][0].Mean, -1.0);
    // The third piece is column 3 alone, cut off by its break and drawn at its middle, 13.5 s.
    EXPECT_DOUBLE_EQ(pieces[2][0].Time, 13.5);

    double low = 0;
    double high = 0;
    ASSERT_TRUE(TraceSpan({pieces}, low, high));
    // The pieces span −8 (column 3's 4 · −2) to 2, and the result widens that by 0.5 on each side.
    EXPECT_DOUBLE_EQ(low, -8.0 - 0.5);
    EXPECT_DOUBLE_EQ(high, 2.0 + 0.5);
    // With no pieces there is no span, and false is returned.
    EXPECT_FALSE(TraceSpan({}, low, high));
    ASSERT_TRUE(TraceSpan({{{{0.0, 3.0, 3.0, 3.0}}}}, low, high)); // flat: ±1
    EXPECT_DOUBLE_EQ(low, 2.0);
    EXPECT_DOUBLE_EQ(high, 4.0);
}

// Retrying turns Opening into Missing. Clipping shows only while Running and does not override
// Reopening.
TEST(ChannelLook, EachStreamStateHasItsWords) {
    struct TCase {
        TStreamState State;
        bool Clipping;
        bool Retrying;
        TChannelLook Look;
    } cases[] = {
        {TStreamState::Opening, false, false, TChannelLook::Opening},
        {TStreamState::Opening, false, true, TChannelLook::Missing},
        {TStreamState::Failed, false, false, TChannelLook::Missing},
        {TStreamState::Running, false, false, TChannelLook::Running},
        {TStreamState::Running, true, false, TChannelLook::Clipping},
        {TStreamState::Reopening, true, false, TChannelLook::Reopening},
        {TStreamState::GivenUp, false, false, TChannelLook::Gone},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(LookOf(c.State, c.Clipping, c.Retrying), c.Look)
            << static_cast<int>(c.State) << " " << c.Clipping;
}

TEST(ParseServer, TakesDottedHostAndPortOnly) {
    const auto ok = ParseServer("10.1.2.3:11111");
    ASSERT_TRUE(ok);
    // The four dotted parts are packed with the first part in the top byte.
    EXPECT_EQ(ok->Address, 0x0A010203u);
    EXPECT_EQ(ok->Port, 11111);
    // These are refused: a missing or empty port, port 0, a port above 65535, three or five parts,
    // a part above 255, non-digits, trailing characters and host names.
    for (const char *bad :
         {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0:1",
          "127.0.0.1.1:1", "256.0.0.1:1", "a.b.c.d:1", "127.0.0.1:1x", "localhost:11111"})
        EXPECT_FALSE(ParseServer(bad)) << bad;
}

TEST(RequestFor, AsksForTheSetupsChannelsRangesAndReference) {
    setup::TSetup s = TwoChannelSetup();
    s.Modules[0].ReferenceV = 2.5;
    s.Modules[0].Channels[1].RangeCode = 7;
    const acquisition::TModuleRequest r = RequestFor(s.Modules[0]);
    EXPECT_EQ(r.Crate, "SU300001");
    EXPECT_EQ(r.Slot, 6);
    // A module reference of 2.5 V is asked for as reference 0.
    EXPECT_EQ(r.Reference, 0);
    const std::array<bool, 8> enabled{true, false, true, false, false, false, false, false};
    // Enabled is indexed by channel − 1. Channels 1 and 3 are on, while channel 5 is disabled and
    // so off.
    EXPECT_EQ(r.Enabled, enabled);
    EXPECT_EQ(r.Range[0], RangeIndexFromModuleCode(7));
    // Channel 3's range code is left at its default, and the request expects it to convert like
    // code 3.
    EXPECT_EQ(r.Range[2], RangeIndexFromModuleCode(3));
}

TEST(RecordingBaseName, IsTheLocalDateAndTime) {
    const std::string name = RecordingBaseName(std::chrono::system_clock::now());
    // Only the length is compared with the sample name, since the real date and time vary.
    ASSERT_EQ(name.size(), std::string("kova8-2026-12-13_114503").size()) << name;
    EXPECT_EQ(name.rfind("kova8-20", 0), 0u);
    // Index 16 follows "kova8-" and the ten characters of the date.
    EXPECT_EQ(name[16], '_');
}

} // namespace
