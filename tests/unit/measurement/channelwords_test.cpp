// The run's ADC configuration in the descriptor, from the enabled channels and their ranges.

#include "measurement/channelwords.h"

#include "device/fakekovadevice.h"
#include "device/kova8format.h"

#include <gtest/gtest.h>

namespace {

// Value-initialised members: the descriptor starts zeroed, no channel is enabled and every range
// index is 0.
struct ChannelWordsTest : testing::Test {
    TFakeKovaDevice Device;
    Kova8Descriptor Descriptor{};
    std::array<bool, 8> Enabled{};
    std::array<int, 8> Ranges{};
};

TEST_F(ChannelWordsTest, EnabledChannelsInOrderWithTheirRangeCodes) {
    Enabled[0] = true;
    Enabled[2] = true;
    Enabled[7] = true;
    // Range indices differ from the descriptor's range codes: index 3 becomes code 0, index 4 code
    // 7 and index 7 code 4, as the LChannels checks show.
    Ranges = {3, 5, 4, 0, 0, 0, 0, 7}; // ±10 on channel 1, 0...80 on 3, 0...10 on 8
    // A stale count of 5 shows the count is overwritten with the number of enabled channels.
    Descriptor.LChannelCount = 5;
    const TChannelWords w = ConfigureChannels(Device, Descriptor, 0, Enabled, Ranges);
    ASSERT_EQ(w.Outcome, TChannelWords::Result::Ok);
    EXPECT_EQ(w.ActiveChannels, 3u);
    // Each physical channel maps to its position in a frame, with −1 for channels that are not
    // enabled.
    EXPECT_EQ(w.LogicalIndex, (std::array<std::int16_t, 8>{0, -1, 1, -1, -1, -1, -1, 2}));
    EXPECT_EQ(Descriptor.LChannelCount, 3u);
    // MakeLChannel takes the 1-based channel number, so physical channel 0 appears as 1 and
    // channel 7 as 8.
    EXPECT_EQ(Descriptor.LChannels[0], kova8::MakeLChannel(1, 0, 0));
    EXPECT_EQ(Descriptor.LChannels[1], kova8::MakeLChannel(3, 7, 0));
    EXPECT_EQ(Descriptor.LChannels[2], kova8::MakeLChannel(8, 4, 0));
    EXPECT_EQ(Descriptor.RecordSize, KOVA8_DESCRIPTOR_SIZE);
    EXPECT_EQ(Descriptor.AcquisitionMode, 2u);
    EXPECT_EQ(Descriptor.Switch1, 0u);
    EXPECT_EQ(Descriptor.Switch2, 1u);
    EXPECT_EQ(Descriptor.ReferenceVoltage, 0u);
    // The filled descriptor also passes the format's own ADC configuration check.
    EXPECT_EQ(kova8::CheckAdcConfig(Descriptor, 2), kova8::kAdcOk);
}

TEST_F(ChannelWordsTest, RefusedRunsLeaveNoChannelCount) {
    struct Case {
        const char *name;
        std::array<bool, 8> enabled;
        std::array<int, 8> ranges;
        TChannelWords::Result result;
        int failed;
    };
    // FailedChannel is −1 when no single channel is at fault, otherwise the 0-based index of the
    // offending channel; index 8 is refused because the valid indices end at 7.
    const Case cases[] = {
        {"nothing enabled", {}, {}, TChannelWords::Result::NoChannels, -1},
        {"no range selected", {true, true}, {0, -1}, TChannelWords::Result::NoRange, 1},
        {"range beyond the table",
         {false, false, true},
         {0, 0, 8},
         TChannelWords::Result::NoRange,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor.LChannelCount = 4;
        const TChannelWords w = ConfigureChannels(Device, Descriptor, 1, c.enabled, c.ranges);
        EXPECT_EQ(w.Outcome, c.result);
        EXPECT_EQ(w.FailedChannel, c.failed);
        // The stale count of 4 is cleared on every refusal, while the reference argument of 1 is
        // still written into the descriptor.
        EXPECT_EQ(Descriptor.LChannelCount, 0u);
        EXPECT_EQ(Descriptor.ReferenceVoltage, 1u);
    }
}

} // namespace
