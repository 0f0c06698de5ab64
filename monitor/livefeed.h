#pragma once
// What the monitor shows of its modules, worked out on the acquisition's
// threads and read by the window: each module's chart history (a decimator),
// each channel's last value in its unit, min/max since the reset, clipping,
// limit state, the mean of the last second for a tare, the module's state,
// and the limit changes for the alarm list. No widget here; every reader and
// writer may be on its own thread.
//
// Times are seconds since the feed was made, by the samples' UTC times, so the
// modules share one time axis and a gap shows as a gap.

#include "acquisition/session.h"
#include "acquisition/stream.h"
#include "measurement/limits.h"
#include "measurement/tare.h"
#include "monitor/decimation.h"
#include "setup/setup.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// How a channel looks: its module's state, and clipping while running.
enum class TChannelLook { Opening, Running, Clipping, Reopening, Gone, Missing };

// retrying: the module could not be opened at the start and is tried again.
TChannelLook LookOf(acquisition::TStreamState state, bool clipping, bool retrying);

// "HOST:PORT" with a dotted IPv4 host; nullopt otherwise.
std::optional<acquisition::TServer> ParseServer(std::string_view text);

// A recording's file name without extension, by the local date and time:
// "kova8-2026-12-13_114503".
std::string RecordingBaseName(std::chrono::system_clock::time_point when);

// The module request a setup module asks for.
acquisition::TModuleRequest RequestFor(const setup::TModule &m);
// The setup's channels of a module in frame order (enabled, by number).
std::vector<const setup::TChannel *> FrameChannels(const setup::TModule &m);

struct TChannelReading {
    int Channel = 0;
    bool HasValue = false;
    double Value = 0.0; // the last chunk's mean, scaled
    double Min = 0.0;   // since the reset, scaled; valid with HasPeak
    double Max = 0.0;
    bool HasPeak = false;
    bool Clipping = false;
    TLimitState Limit = TLimitState::Normal;
};

struct TModuleReading {
    acquisition::TStreamState State = acquisition::TStreamState::Opening;
    acquisition::TStreamFault Fault = acquisition::TStreamFault::None;
    bool Retrying = false;
    int Segment = 0;
    double SampleRateHz = 0.0;
    std::uint64_t Chunks = 0;
    std::vector<TChannelReading> Channels; // frame order
};

struct TAlarm {
    std::chrono::system_clock::time_point Utc;
    std::size_t Module = 0;
    TLimitEvent Event; // Channel: the channel number
};

class TLiveFeed : public acquisition::TConsumer {
public:
    // Module i of the feed is module i of the setup.
    explicit TLiveFeed(const setup::TSetup &s, std::chrono::system_clock::time_point origin =
                                                   std::chrono::system_clock::now());
    ~TLiveFeed() override;

    // New names, scalings, tares and limits; the modules must be the same
    // (crate, slot, channels), else the feed must be made anew. Peaks reset.
    void SetSetup(const setup::TSetup &s);

    void OnEvent(const acquisition::TStreamEvent &event) override;
    void OnChunk(const acquisition::TChunk &chunk) override;

    std::size_t Modules() const { return Items.size(); }
    TModuleReading Reading(std::size_t module) const;
    // The chart's history; null before the module's first samples.
    std::shared_ptr<TDecimator> History(std::size_t module) const;
    // The channel's scaler as the setup stands (for drawing the history).
    TChannelScaler Scaler(std::size_t module, std::size_t frameColumn) const;
    // The raw mean mV of the last second of a channel (frame column); nullopt
    // before any sample of the segment.
    std::optional<double> TareMean(std::size_t module, std::size_t frameColumn) const;
    void ResetPeaks();
    // The limit changes since the last call.
    std::vector<TAlarm> TakeAlarms();
    // The newest sample's time over every module, seconds; 0 before any.
    double Newest() const;
    std::chrono::system_clock::time_point Origin() const { return Start; }

private:
    struct TColumn {
        TChannelScaler Scale;
        TLimitChannel Limits;
        TPeakHold Peak; // scaled
        TTareWindow Tare;
        double Low = -1e300; // the range's limits, mV: samples there clip
        double High = 1e300;
        double LastClip = -1e300; // time of the last clipped sample
        TChannelReading Reading;
    };
    struct TItem {
        setup::TModule Setup;
        std::vector<TColumn> Columns;
        std::shared_ptr<TDecimator> History;
        TModuleReading Reading;
        double Newest = 0.0;
        int LastSegment = -1;
    };
    void Configure(TItem &item, const setup::TModule &m, bool fresh);

    std::chrono::system_clock::time_point Start;
    mutable std::mutex Lock;
    std::vector<std::unique_ptr<TItem>> Items;
    std::vector<TAlarm> Alarms;
};

} // namespace monitor
