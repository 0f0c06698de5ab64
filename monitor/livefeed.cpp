/*
 * Turns each module's acquisition stream into what the monitor shows. TLiveFeed keeps one item per
 * setup module, built by Configure from the setup; OnEvent and OnChunk update stream state, the
 * decimated history, tare sums, limit checks, peaks and the alarm list, and Reading, History,
 * TakeAlarms and the other getters read them back, all under one mutex. Times are seconds since
 * the origin given to the constructor. The free helpers map stream states to looks, parse
 * "a.b.c.d:port" servers, name recordings and turn a setup module into a module request.
 */
#include "monitor/livefeed.h"

#include "measurement/rangetable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace monitor {

using acquisition::TStreamState;

// A retrying open shows as Missing, Ready still shows as Opening, and only a Running stream can
// show Clipping.
TChannelLook LookOf(TStreamState state, bool clipping, bool retrying) {
    switch (state) {
    case TStreamState::Opening:
        return retrying ? TChannelLook::Missing : TChannelLook::Opening;
    case TStreamState::Ready:
        return TChannelLook::Opening;
    case TStreamState::Running:
        return clipping ? TChannelLook::Clipping : TChannelLook::Running;
    case TStreamState::Reopening:
        return TChannelLook::Reopening;
    case TStreamState::Failed:
        return TChannelLook::Missing;
    case TStreamState::GivenUp:
    case TStreamState::Stopped:
        return TChannelLook::Gone;
    }
    // Reached only for a value outside the listed enumerators.
    return TChannelLook::Gone;
}

std::optional<acquisition::TServer> ParseServer(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    acquisition::TServer server;
    std::uint32_t address = 0;
    std::string_view host = text.substr(0, colon);
    for (int part = 0; part < 4; ++part) {
        const auto dot = host.find('.');
        // The first three parts need a dot after them and the fourth must have none, so "1.2.3"
        // fails at part 2 and "1.2.3.4.5" fails at part 3.
        if ((part < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const std::string_view octet = host.substr(0, dot);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
        if (ec != std::errc() || end != octet.data() + octet.size() || octet.empty() || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        // After the fourth octet the host is left empty.
        host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    }
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
        return std::nullopt;
    server.Address = address;
    server.Port = static_cast<std::uint16_t>(port);
    return server;
}

// Local time via POSIX localtime_r, to the second, so two recordings started in the same second
// get the same name.
std::string RecordingBaseName(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "kova8-%Y-%m-%d_%H%M%S", &local);
    return text;
}

// Every channel starts disabled at the range of module code 3. Channel numbers outside 1 to
// KOVA8_MAX_CHANNELS are skipped, and a repeated number takes the later entry's settings. The
// reference is 0 below 3.0 V, otherwise 1.
acquisition::TModuleRequest RequestFor(const setup::TModule &m) {
    acquisition::TModuleRequest r;
    r.Crate = m.Crate;
    r.Slot = m.Slot;
    r.Enabled.fill(false);
    r.Range.fill(RangeIndexFromModuleCode(3));
    for (const setup::TChannel &c : m.Channels) {
        if (c.Channel < 1 || c.Channel > KOVA8_MAX_CHANNELS)
            continue;
        const auto i = static_cast<std::size_t>(c.Channel - 1);
        r.Enabled[i] = c.Enabled;
        r.Range[i] = RangeIndexFromModuleCode(c.RangeCode);
    }
    r.Reference = m.ReferenceV < 3.0 ? 0 : 1;
    return r;
}

// The enabled channels in channel-number order, which is the order of the columns in a frame. The
// pointers point into m.Channels and stay valid only while m does.
std::vector<const setup::TChannel *> FrameChannels(const setup::TModule &m) {
    std::vector<const setup::TChannel *> out;
    for (const setup::TChannel &c : m.Channels)
        if (c.Enabled)
            out.push_back(&c);
    std::sort(out.begin(), out.end(),
              [](const auto *a, const auto *b) { return a->Channel < b->Channel; });
    return out;
}

// Each module gets a fresh item; Start is time zero for every time the feed keeps.
TLiveFeed::TLiveFeed(const setup::TSetup &s, std::chrono::system_clock::time_point origin)
    : Start(origin) {
    for (const setup::TModule &m : s.Modules) {
        auto item = std::make_unique<TItem>();
        Configure(*item, m, true);
        Items.push_back(std::move(item));
    }
}

TLiveFeed::~TLiveFeed() = default;

// A fresh item gets one column per enabled channel and new limit channels. Otherwise the column
// count stays, so a setup with a different channel count updates only the leading columns, and
// each limit channel keeps its state and takes only the new limits. Peaks are cleared in both
// cases.
void TLiveFeed::Configure(TItem &item, const setup::TModule &m, bool fresh) {
    item.Setup = m;
    const auto channels = FrameChannels(m);
    if (fresh)
        item.Columns.resize(channels.size());
    for (std::size_t i = 0; i < channels.size() && i < item.Columns.size(); ++i) {
        const setup::TChannel &c = *channels[i];
        TColumn &col = item.Columns[i];
        col.Scale = setup::ChannelScaler(m, c);
        col.Limits.SetLimits(c.Limits);
        if (fresh)
            col.Limits = TLimitChannel(c.Channel, c.Limits);
        col.Peak.Reset();
        const int range = RangeIndexFromModuleCode(c.RangeCode);
        // An unknown range code keeps the previous clip bounds.
        if (range >= 0) {
            col.Low = RangeLowerLimit(range);
            col.High = RangeUpperLimit(range);
        }
        col.Reading.Channel = c.Channel;
    }
}

// Modules are matched by index; extra ones on either side are ignored, and the histories are left
// as they are.
void TLiveFeed::SetSetup(const setup::TSetup &s) {
    const std::lock_guard<std::mutex> lock(Lock);
    for (std::size_t i = 0; i < Items.size() && i < s.Modules.size(); ++i)
        Configure(*Items[i], s.Modules[i], false);
}

void TLiveFeed::OnEvent(const acquisition::TStreamEvent &event) {
    const std::lock_guard<std::mutex> lock(Lock);
    if (event.Module >= Items.size())
        return;
    TItem &item = *Items[event.Module];
    item.Reading.State = event.State;
    item.Reading.Fault = event.Fault;
    item.Reading.Retrying = event.Retrying;
    if (event.State == TStreamState::Running)
        item.Reading.Segment = event.Segment;
    // Leaving Running also ends the history's segment, so the next chunk starts a new one even if
    // its time follows on.
    if (event.State != TStreamState::Running) {
        // A tare must not mix segments, nor a limit judge across a gap.
        for (TColumn &col : item.Columns) {
            col.Tare.Clear();
            col.Limits.Reset();
        }
        if (item.History)
            item.History->Break();
    }
}

void TLiveFeed::OnChunk(const acquisition::TChunk &chunk) {
    // Empty or malformed chunks are dropped before any state changes.
    if (!chunk.Samples || chunk.Frames == 0 || chunk.Channels == 0 || chunk.SampleRateHz <= 0.0)
        return;
    std::shared_ptr<TDecimator> history;
    {
        const std::lock_guard<std::mutex> lock(Lock);
        if (chunk.Module >= Items.size())
            return;
        TItem &item = *Items[chunk.Module];
        if (item.Columns.size() != chunk.Channels)
            item.Columns.resize(chunk.Channels);
        // The history is sized by the first chunk's channel count and rate, for one hour within
        // the default budget, and keeps that configuration afterwards.
        if (!item.History)
            item.History = std::make_shared<TDecimator>(
                DecimatorConfigFor(static_cast<int>(chunk.Channels), chunk.SampleRateHz, 3600.0));
        history = item.History;
    }
    // Example: a segment that began 10 s after Start, with FirstIndex 500 000 past
    // SegmentFirstIndex at 1 MHz, gives t0 = 10.5 s; 1000 frames give t1 = 10.501 s.
    const double period = 1.0 / chunk.SampleRateHz;
    const double t0 = std::chrono::duration<double>(chunk.SegmentUtc - Start).count() +
                      static_cast<double>(chunk.FirstIndex - chunk.SegmentFirstIndex) * period;
    const double t1 = t0 + static_cast<double>(chunk.Frames) * period;
    const double *data = chunk.Samples->data();
    // The history takes its own lock: a query of the window never waits for the values below.
    history->Add(t0, data, chunk.Frames, chunk.SegmentStart);

    const std::lock_guard<std::mutex> lock(Lock);
    // The index was checked under the first lock, and Items is only filled in the constructor.
    TItem &item = *Items[chunk.Module];
    ++item.Reading.Chunks;
    item.Reading.SampleRateHz = chunk.SampleRateHz;
    item.Reading.State = TStreamState::Running;
    // A new segment number clears tare and limits, just as a non-running event does.
    if (chunk.Segment != item.LastSegment) {
        item.LastSegment = chunk.Segment;
        for (TColumn &col : item.Columns) {
            col.Tare.Clear();
            col.Limits.Reset();
        }
    }
    item.Newest = std::max(item.Newest, t1);
    std::vector<double> scaled(chunk.Frames);
    std::vector<TLimitEvent> events;
    for (std::size_t c = 0; c < chunk.Channels; ++c) {
        TColumn &col = item.Columns[c];
        double sum = 0.0;
        double low = data[c];
        double high = data[c];
        bool clipped = false;
        for (std::size_t f = 0; f < chunk.Frames; ++f) {
            // Frames are frame-major: sample f of channel c sits at f * Channels + c. The clip
            // test and the tare use the raw values.
            const double x = data[f * chunk.Channels + c];
            sum += x;
            low = std::min(low, x);
            high = std::max(high, x);
            clipped = clipped || x <= col.Low || x >= col.High;
            scaled[f] = x;
        }
        col.Tare.Add(t0, t1, sum, chunk.Frames);
        if (clipped)
            col.LastClip = t1;
        col.Scale.ApplyInPlace(scaled.data(), scaled.size());
        col.Limits.UpdateSamples(t0, period, scaled.data(), scaled.size(), 1, events);
        // Scaled low and high are ordered again, since a scale can reverse them.
        const double a = col.Scale(low);
        const double b = col.Scale(high);
        col.Peak.Add(std::min(a, b), std::max(a, b));
        TChannelReading &r = col.Reading;
        r.HasValue = true;
        r.Value = col.Scale(sum / static_cast<double>(chunk.Frames));
        r.HasPeak = !col.Peak.Empty();
        r.Min = col.Peak.Min();
        r.Max = col.Peak.Max();
        // Held half a second, so a short clip is seen on a screen refreshed a few times a second.
        r.Clipping = t1 - col.LastClip < 0.5;
        r.Limit = col.Limits.State();
    }
    for (const TLimitEvent &e : events) {
        const auto utc = Start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double>(e.Time));
        Alarms.push_back({utc, chunk.Module, e});
    }
    // A list nobody reads must not grow for ever.
    if (Alarms.size() > 10000)
        Alarms.erase(Alarms.begin(), Alarms.begin() + 5000);
}

// Column readings are appended in frame order; an unknown module throws from at().
TModuleReading TLiveFeed::Reading(std::size_t module) const {
    const std::lock_guard<std::mutex> lock(Lock);
    const TItem &item = *Items.at(module);
    TModuleReading r = item.Reading;
    r.Channels.clear();
    for (const TColumn &col : item.Columns)
        r.Channels.push_back(col.Reading);
    return r;
}

// Null until the module's first chunk. Callers query the history through this pointer with its own
// lock, not the feed's.
std::shared_ptr<TDecimator> TLiveFeed::History(std::size_t module) const {
    const std::lock_guard<std::mutex> lock(Lock);
    return Items.at(module)->History;
}

TChannelScaler TLiveFeed::Scaler(std::size_t module, std::size_t frameColumn) const {
    const std::lock_guard<std::mutex> lock(Lock);
    return Items.at(module)->Columns.at(frameColumn).Scale;
}

// In raw sample units, before scaling, since the tare was last cleared.
std::optional<double> TLiveFeed::TareMean(std::size_t module, std::size_t frameColumn) const {
    const std::lock_guard<std::mutex> lock(Lock);
    return Items.at(module)->Columns.at(frameColumn).Tare.Mean();
}

void TLiveFeed::ResetPeaks() {
    const std::lock_guard<std::mutex> lock(Lock);
    for (const auto &item : Items)
        for (TColumn &col : item->Columns) {
            col.Peak.Reset();
            col.Reading.HasPeak = false;
        }
}

// Hands over every pending alarm and leaves the list empty.
std::vector<TAlarm> TLiveFeed::TakeAlarms() {
    const std::lock_guard<std::mutex> lock(Lock);
    return std::exchange(Alarms, {});
}

// The latest chunk end over all modules; 0 before any chunk.
double TLiveFeed::Newest() const {
    const std::lock_guard<std::mutex> lock(Lock);
    double newest = 0.0;
    for (const auto &item : Items)
        newest = std::max(newest, item->Newest);
    return newest;
}

} // namespace monitor
