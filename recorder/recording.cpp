#include "recorder/recording.h"

#include "measurement/blockstats.h"
#include "measurement/channelwords.h"
#include "measurement/multimeterblock.h"
#include "measurement/rangetable.h"
#include "recorder/csvrow.h"
#include "recorder/csvsink.h"
#include "recorder/firmware.h"
#include "recorder/hdf5sink.h"
#include "recorder/messages.h"
#include "recorder/modulelookup.h"
#include "wire/kova8format.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#ifndef KOVA_PROGRAM_VERSION
#define KOVA_PROGRAM_VERSION "unknown"
#endif

namespace recorder {

namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// A real-time stream trickles in a frame at a time; taking what has come and
// pausing this long in between wakes the recorder 50 times a second instead of
// once a frame, and a stop request is still seen at once.
constexpr auto kReceivePause = std::chrono::milliseconds(20);
// No sample for this long is a stalled stream.
constexpr double kStallSeconds = 3.0;
// Words taken from the library at a time: the memory of a block of any length.
constexpr std::size_t kChunkWords = std::size_t{1} << 18;
constexpr std::uint32_t kWordsPerSample = 2;

double SecondsSince(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

std::string Seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The window's wording, in the recorder's language.
std::string SizingText(TBlockSizing::Result result) {
    switch (result) {
    case TBlockSizing::Result::Ok:
        break;
    case TBlockSizing::Result::BadTime:
        return RecorderMsg::tr("Недопустимое время сбора данных!");
    case TBlockSizing::Result::NoSamples:
        return RecorderMsg::tr(
            "Слишком малое время сбора данных: не набирается ни одного отсчёта!");
    case TBlockSizing::Result::TooLarge:
        return RecorderMsg::tr("Слишком большое время сбора данных!");
    }
    return {};
}

class TRecording {
public:
    TRecording(TKovaDevice &device, const TOptions &options, std::string commandLine,
               std::vector<std::unique_ptr<TSink>> sinks, const std::atomic<bool> &stop,
               TReporter &reporter)
        : Device(device), O(options), CommandLine(std::move(commandLine)), Sinks(std::move(sinks)),
          Stop(stop), Reporter(reporter) {}
    ~TRecording() {
        if (!Abandoned)
            CloseModule();
    }

    int Run();
    bool Abandoned = false;

private:
    enum class Fault { None, Stopped, Stall, Link, Corrupt };

    // The module found, opened and configured, waiting for the server and the
    // module up to --give-up-after; the exit code when not.
    int Start();
    // Channels, reference and rate; false with the exit code set. A reopen
    // that fails says nothing: it is tried again a second later.
    bool Configure(int &exitCode, bool report = true);
    bool StartStream();
    Fault TakeBlock();
    bool Reopen();
    // Stops and closes the module; false when that did not end in time after a stop request.
    bool CloseModule();
    bool WaitOrStop(double seconds);
    std::string FaultText(Fault fault) const;
    std::string StoppedWhileReopening() const {
        return Say(RecorderMsg::tr("запись прервана во время повторного открытия модуля, записано "
                                   "блоков: %1"),
                   {std::to_string(Block)});
    }
    // Runs a library call on a thread of its own and waits for it, so a stop
    // request is answered while the library waits out its time-outs; false when
    // the call was left running (Abandoned).
    bool Bounded(const std::function<void()> &job);
    TRecordInfo Info() const;
    bool BeginSegment(std::string &message);
    // Ends the recording after a stop request: the module closed if it can be in time.
    int Stopped(const std::string &note, int exitCode = kExitOk);
    bool CloseSinks();
    void ReportClipping(const TBlockRow &row);
    std::string ProgressValues(const TBlockRow &row) const;

    TKovaDevice &Device;
    const TOptions &O;
    std::string CommandLine;
    std::vector<std::unique_ptr<TSink>> Sinks;
    const std::atomic<bool> &Stop;
    TReporter &Reporter;

    TModuleAddress Address;
    Kova8Descriptor Descriptor{};
    bool Open = false;
    bool RateChanged = false;
    double Rate = 0.0;
    std::uint32_t Channels = 0;
    std::uint32_t N = 0;
    std::array<std::int16_t, KOVA8_MAX_CHANNELS> LogicalIndex{};
    std::vector<int> ChannelNumbers; // recorded channels 1..8 in frame order
    std::vector<std::uint32_t> Raw;
    std::size_t RawHeld = 0; // words of an unfinished frame at Raw's start
    std::vector<double> Values;
    std::vector<TRunningStats> Stats;
    std::vector<bool> Clipping;
    std::uint32_t FramesInBlock = 0;

    // Time of the current stream: its first sample and its samples so far.
    SteadyClock::time_point RecordingStart;
    SystemClock::time_point SegmentUtc;
    double SegmentElapsed = 0.0;
    std::uint64_t SegmentSamples = 0;
    SystemClock::time_point StartUtc;

    std::uint64_t Block = 0;
    int Segment = 0;
    int FirstSegment = 0;
    std::uint64_t ClippedBlocks = 0;
};

bool TRecording::Bounded(const std::function<void()> &job) {
    struct TState {
        std::mutex Mutex;
        std::condition_variable Ended;
        bool Done = false;
    };
    auto state = std::make_shared<TState>();
    std::thread worker([state, job] {
        job();
        const std::lock_guard<std::mutex> lock(state->Mutex);
        state->Done = true;
        state->Ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->Mutex);
    SteadyClock::time_point stopSeen{};
    bool stopped = false;
    while (!state->Done) {
        if (!stopped && Stop) {
            stopped = true;
            stopSeen = SteadyClock::now();
        }
        if (stopped && SecondsSince(stopSeen) > kStopSeconds * 0.8)
            break;
        state->Ended.wait_for(lock, std::chrono::milliseconds(20));
    }
    const bool done = state->Done;
    lock.unlock();
    if (done) {
        worker.join();
        return true;
    }
    // The call keeps the descriptor and the device: the process ends around it.
    worker.detach();
    Abandoned = true;
    return false;
}

int TRecording::Start() {
    const SteadyClock::time_point from = SteadyClock::now();
    bool waitSaid = false;
    for (;;) {
        TModuleLookup found;
        int status = 0;
        if (!Bounded([&] {
                found = FindModule(Device, O);
                if (found.ExitCode == kExitOk)
                    status = OpenModule(Device, O, found.Address, Descriptor);
            }))
            return kExitOk;
        if (found.ExitCode == kExitOk && status == 0) {
            Address = found.Address;
            Open = true;
            break;
        }
        if (found.ExitCode == kExitOk) {
            found.ExitCode = kExitFailure;
            found.Message = OpenFailureText(status, found.Address);
            found.Retry = true;
        }
        if (!found.Retry || O.GiveUpAfter <= 0.0 || SecondsSince(from) >= O.GiveUpAfter) {
            Reporter.Error(waitSaid ? Say(RecorderMsg::tr("%1; ждал %2 с"),
                                          {found.Message, Seconds(O.GiveUpAfter)})
                                    : found.Message);
            return found.ExitCode;
        }
        if (!waitSaid)
            Reporter.Error(Say(RecorderMsg::tr("%1; пробую снова каждую секунду не дольше %2 с"),
                               {found.Message, Seconds(O.GiveUpAfter)}));
        waitSaid = true;
        if (!WaitOrStop(1.0)) {
            Reporter.Note(RecorderMsg::tr("запись прервана до начала"));
            return kExitOk;
        }
    }
    int exitCode = kExitFailure;
    bool configured = false;
    if (!Bounded([&] { configured = Configure(exitCode); }))
        return kExitOk;
    return configured ? kExitOk : exitCode;
}

bool TRecording::Configure(int &exitCode, bool report) {
    exitCode = kExitFailure;
    auto fail = [&](const std::string &text, int code) {
        if (report)
            Reporter.Error(text);
        exitCode = code;
        return false;
    };
    if (O.Reference == 0 && Descriptor.Variant == 0)
        return fail(Say(RecorderMsg::tr("модуль %1 (вариант 0) работает только с опорным "
                                        "напряжением 5.0 В: --reference 5.0"),
                        {Descriptor.SerialNumber}),
                    kExitUsage);
    const TChannelWords words = ConfigureChannels(
        Device, Descriptor, static_cast<std::uint32_t>(O.Reference), O.Enabled, O.Range);
    if (words.Outcome != TChannelWords::Result::Ok)
        return fail(RecorderMsg::tr("не выбрано ни одного канала: --channels 1-8"), kExitUsage);
    if (Device.KOVA8_SetADC(&Descriptor) != 0)
        return fail(RecorderMsg::tr("модуль не принял параметры АЦП"), kExitFailure);
    const double rate = Descriptor.ChannelRate;
    if (Rate != 0.0 && rate != Rate) {
        // The blocks would change their length: the recording cannot go on as it was.
        RateChanged = true;
        Reporter.Error(Say(RecorderMsg::tr("частота отсчётов модуля сменилась с %1 на %2 Гц; "
                                           "запись окончена"),
                           {Fixed(Rate, 3), Fixed(rate, 3)}));
        return false;
    }
    if (Rate == 0.0) {
        const TBlockSizing sizing = SizeBlock(O.BlockSeconds, rate, words.ActiveChannels);
        if (sizing.Outcome != TBlockSizing::Result::Ok) {
            Reporter.Error(
                Say(RecorderMsg::tr("--block %1: %2 (частота отсчётов %3 Гц)"),
                    {Fixed(O.BlockSeconds, 6), SizingText(sizing.Outcome), Fixed(rate, 3)}));
            exitCode = kExitUsage;
            return false;
        }
        Rate = rate;
        Channels = words.ActiveChannels;
        N = sizing.SamplesPerChannel;
        LogicalIndex = words.LogicalIndex;
        ChannelNumbers.assign(Channels, 0);
        Stats.assign(Channels, TRunningStats());
        for (std::size_t i = 0; i < LogicalIndex.size(); ++i) {
            if (LogicalIndex[i] < 0)
                continue;
            const auto at = static_cast<std::size_t>(LogicalIndex[i]);
            ChannelNumbers[at] = static_cast<int>(i + 1);
            const int code = ModuleRangeCode(O.Range[i]);
            Stats[at] =
                TRunningStats(kova8::MvFromCode(code, 0), kova8::MvFromCode(code, kova8::kCodeMax));
        }
        Clipping.assign(Channels, false);
        // Once for the whole recording, whole frames only: nothing grows with the block.
        const std::size_t frameWords = std::size_t{kWordsPerSample} * Channels;
        Raw.assign(std::max(frameWords, kChunkWords / frameWords * frameWords), 0);
        Values.assign(Raw.size() / kWordsPerSample, 0.0);
    }
    return true;
}

bool TRecording::StartStream() {
    if (Device.KOVA8_Start(&Descriptor) != 0)
        return false;
    // The first sample is taken as the module starts; its time anchors the stream.
    const SteadyClock::time_point now = SteadyClock::now();
    SegmentUtc = SystemClock::now();
    if (SegmentSamples == 0 && SegmentElapsed == 0.0) {
        RecordingStart = now;
    } else {
        // After a gap: the clock's time since the first stream, never before the
        // end of the last block written.
        const double previousEnd = SegmentElapsed + static_cast<double>(SegmentSamples) / Rate;
        SegmentElapsed =
            std::max(std::chrono::duration<double>(now - RecordingStart).count(), previousEnd);
    }
    SegmentSamples = 0;
    return true;
}

TRecording::Fault TRecording::TakeBlock() {
    const std::size_t frameWords = std::size_t{kWordsPerSample} * Channels;
    const double stallSeconds = std::max(kStallSeconds, 3.0 / Rate);
    SteadyClock::time_point lastData = SteadyClock::now();
    std::string message;
    while (FramesInBlock < N) {
        if (Stop)
            return Fault::Stopped;
        // What has arrived, without waiting, and never beyond this block.
        const std::size_t blockWords = std::size_t{N - FramesInBlock} * frameWords - RawHeld;
        const std::size_t want = std::min(Raw.size() - RawHeld, blockWords);
        const std::int32_t r = Device.KOVA8_Recv(&Descriptor, Raw.data() + RawHeld, nullptr,
                                                 static_cast<std::uint32_t>(want), 0);
        if (r < 0)
            return Stop ? Fault::Stopped : Fault::Link;
        if (r == 0) {
            if (SecondsSince(lastData) > stallSeconds)
                return Fault::Stall;
            std::this_thread::sleep_for(kReceivePause);
            continue;
        }
        lastData = SteadyClock::now();
        RawHeld += static_cast<std::size_t>(r);
        const std::size_t frames = RawHeld / frameWords;
        if (frames > 0) {
            const std::size_t words = frames * frameWords;
            std::int32_t count = static_cast<std::int32_t>(words);
            if (Device.KOVA8_ProcessData(&Descriptor, Raw.data(), Values.data(), &count, 0) != 0 ||
                count != static_cast<std::int32_t>(frames * Channels))
                return Fault::Corrupt;
            const double *v = Values.data();
            for (std::size_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < Channels; ++c)
                    Stats[c].Add(*v++);
            for (const auto &sink : Sinks)
                if (!sink->Samples(Values.data(), frames, message)) {
                    Reporter.Error(message);
                    return Fault::Stopped;
                }
            std::copy(Raw.begin() + static_cast<std::ptrdiff_t>(words),
                      Raw.begin() + static_cast<std::ptrdiff_t>(RawHeld), Raw.begin());
            RawHeld -= words;
            FramesInBlock += static_cast<std::uint32_t>(frames);
        }
        if (static_cast<std::size_t>(r) < want)
            std::this_thread::sleep_for(kReceivePause);
    }
    return Fault::None;
}

std::string TRecording::FaultText(Fault fault) const {
    switch (fault) {
    case Fault::Stall:
        return Say(RecorderMsg::tr("поток данных модуля остановился: нет отсчётов %1 с"),
                   {Seconds(kStallSeconds)});
    case Fault::Link:
        return RecorderMsg::tr("связь с модулем прервана");
    case Fault::Corrupt:
        return RecorderMsg::tr("с модуля приняты искажённые данные");
    case Fault::None:
    case Fault::Stopped:
        break;
    }
    return {};
}

bool TRecording::CloseModule() {
    if (!Open)
        return true;
    Open = false;
    return Bounded([this] {
        Device.KOVA8_Stop(&Descriptor);
        Device.KOVA8_Close(&Descriptor);
    });
}

bool TRecording::WaitOrStop(double seconds) {
    const SteadyClock::time_point from = SteadyClock::now();
    while (SecondsSince(from) < seconds) {
        if (Stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !Stop;
}

bool TRecording::Reopen() {
    if (!CloseModule())
        return false;
    bool reopened = false;
    const bool ended = Bounded([this, &reopened] {
        if (OpenModule(Device, O, Address, Descriptor) != 0)
            return;
        int exitCode = 0;
        if (Configure(exitCode, false) && StartStream()) {
            reopened = true;
            return;
        }
        Device.KOVA8_Stop(&Descriptor);
        Device.KOVA8_Close(&Descriptor);
    });
    Open = ended && reopened;
    return Open;
}

TRecordInfo TRecording::Info() const {
    TRecordInfo info;
    info.CrateSerial = Address.Crate;
    info.Slot = Address.Slot;
    info.ModuleSerial.assign(Descriptor.SerialNumber,
                             strnlen(Descriptor.SerialNumber, sizeof Descriptor.SerialNumber));
    info.Variant = Descriptor.Variant;
    info.FirmwareVersion.assign(
        Descriptor.FirmwareVersion,
        strnlen(Descriptor.FirmwareVersion, sizeof Descriptor.FirmwareVersion));
    info.SampleRateHz = Rate;
    info.Channels = ChannelNumbers;
    for (int channel : ChannelNumbers)
        info.RangeCodes.push_back(ModuleRangeCode(O.Range[static_cast<std::size_t>(channel - 1)]));
    info.ReferenceVolts = O.Reference == 0 ? 2.5 : 5.0;
    info.ProgramVersion = KOVA_PROGRAM_VERSION;
    info.StartUtc = UtcText(StartUtc);
    info.CommandLine = CommandLine;
    return info;
}

bool TRecording::BeginSegment(std::string &message) {
    FramesInBlock = 0;
    RawHeld = 0;
    for (TRunningStats &s : Stats)
        s.Reset();
    for (const auto &sink : Sinks)
        if (!sink->BeginSegment(Segment, SegmentUtc, Block * N, message))
            return false;
    return true;
}

bool TRecording::CloseSinks() {
    bool closed = true;
    std::string message;
    for (const auto &sink : Sinks)
        if (!sink->Close(message)) {
            Reporter.Error(message);
            closed = false;
        }
    Sinks.clear();
    return closed;
}

int TRecording::Stopped(const std::string &note, int exitCode) {
    // A call left running may hold the module open, whatever was closed before it.
    const bool closed = CloseModule() && !Abandoned;
    if (!CloseSinks() && exitCode == kExitOk)
        exitCode = kExitFailure;
    if (!note.empty())
        Reporter.Note(note);
    if (!closed)
        Reporter.Error(Say(RecorderMsg::tr("модуль не закрылся за %1 с: сервер не отвечает; он "
                                           "закроет модуль, когда связь оборвётся"),
                           {Seconds(kStopSeconds)}));
    return exitCode;
}

void TRecording::ReportClipping(const TBlockRow &row) {
    bool any = false;
    for (std::size_t c = 0; c < row.Channels.size(); ++c) {
        const bool clipped = row.Channels[c].Clipped > 0;
        any = any || clipped;
        if (clipped == Clipping[c])
            continue;
        Clipping[c] = clipped;
        const int channel = ChannelNumbers[c];
        const std::string range =
            RangeShortName(O.Range[static_cast<std::size_t>(channel - 1)]).toStdString();
        Reporter.Error(Say(
            clipped ? RecorderMsg::tr("канал %1: отсчёты на пределе диапазона %2 с блока %3")
                    : RecorderMsg::tr("канал %1: отсчёты снова в пределах диапазона %2 с блока %3"),
            {std::to_string(channel), range, std::to_string(row.Block)}));
    }
    ClippedBlocks += any ? 1 : 0;
}

std::string TRecording::ProgressValues(const TBlockRow &row) const {
    std::string text;
    for (const TChannelFigures &c : row.Channels) {
        if (!text.empty())
            text += ' ';
        text += Fixed(c.Mean, kMillivoltDecimals);
        if (c.Clipped > 0)
            text += '!';
    }
    return text;
}

int TRecording::Run() {
    StartUtc = SystemClock::now();
    if (const int started = Start(); started != kExitOk || Stop || Abandoned) {
        if (Abandoned || Stop)
            return Stopped(RecorderMsg::tr("запись прервана до начала"), started);
        return started;
    }

    std::string message;
    const TRecordInfo info = Info();
    for (const auto &sink : Sinks) {
        const TOpenResult opened = sink->Open(info, message);
        if (opened != TOpenResult::Ok) {
            Reporter.Error(message);
            CloseModule();
            return opened == TOpenResult::Differs ? kExitUsage : kExitFailure;
        }
        FirstSegment = std::max(FirstSegment, sink->NextSegment());
    }
    Segment = FirstSegment;
    bool started = false;
    if (!Bounded([&] { started = StartStream(); }))
        return Stopped(RecorderMsg::tr("запись прервана до начала"));
    if (!started) {
        Reporter.Error(RecorderMsg::tr("модуль не запустил сбор данных"));
        CloseModule();
        return kExitFailure;
    }
    if (!BeginSegment(message)) {
        Reporter.Error(message);
        CloseModule();
        return kExitFailure;
    }

    TBlockRow row;
    row.Channels.resize(Channels);
    int gaps = 0;
    for (;;) {
        const double blockElapsed = SegmentElapsed + static_cast<double>(SegmentSamples) / Rate;
        if ((O.Blocks > 0 && Block >= O.Blocks) || (O.Duration > 0.0 && blockElapsed >= O.Duration))
            break;
        const Fault fault = TakeBlock();
        if (fault == Fault::Stopped) {
            if (!Stop)
                return Stopped({}, kExitFailure); // a sink failed and said why
            return Stopped(Say(RecorderMsg::tr("запись прервана: неполный блок %1 отброшен, "
                                               "записано блоков: %2"),
                               {std::to_string(Block), std::to_string(Block)}));
        }
        if (fault != Fault::None) {
            Reporter.Error(
                O.GiveUpAfter > 0.0
                    ? Say(RecorderMsg::tr("%1; модуль закрыт, открываю его снова каждую секунду "
                                          "не дольше %2 с"),
                          {FaultText(fault), Seconds(O.GiveUpAfter)})
                    : Say(RecorderMsg::tr("%1; модуль закрыт, открываю его снова каждую секунду"),
                          {FaultText(fault)}));
            if (!CloseModule())
                return Stopped(StoppedWhileReopening());
            const SteadyClock::time_point faultAt = SteadyClock::now();
            bool reopened = false;
            while (!reopened) {
                if (!WaitOrStop(1.0))
                    break;
                reopened = Reopen();
                if (RateChanged) {
                    CloseSinks();
                    return kExitFailure;
                }
                if (Stop || Abandoned)
                    break;
                if (!reopened && O.GiveUpAfter > 0.0 && SecondsSince(faultAt) >= O.GiveUpAfter)
                    break;
            }
            if (Stop || Abandoned)
                return Stopped(StoppedWhileReopening());
            if (!reopened) {
                Reporter.Error(Say(RecorderMsg::tr("модуль не открылся за %1 с; запись окончена"),
                                   {Seconds(O.GiveUpAfter)}));
                CloseSinks();
                return kExitFailure;
            }
            ++Segment;
            ++gaps;
            if (!BeginSegment(message)) {
                Reporter.Error(message);
                return Stopped({}, kExitFailure);
            }
            Reporter.Error(Say(RecorderMsg::tr("модуль снова открыт, запись продолжается с блока "
                                               "%1, сегмент %2"),
                               {std::to_string(Block), std::to_string(Segment)}));
            continue;
        }
        row.Block = Block;
        row.Segment = Segment;
        row.FirstSampleUtc =
            SegmentUtc +
            std::chrono::duration_cast<SystemClock::duration>(
                std::chrono::duration<double>(static_cast<double>(SegmentSamples) / Rate));
        row.ElapsedSeconds = blockElapsed;
        row.Samples = N;
        for (std::size_t c = 0; c < Channels; ++c) {
            const TChannelStats s = Stats[c].Result();
            row.Channels[c] = {s.Mean, s.Min, s.Max, s.Std, s.Clipped};
            Stats[c].Reset();
        }
        FramesInBlock = 0;
        for (const auto &sink : Sinks) {
            if (sink->BlockDone(row, message))
                continue;
            if (sink->ReaderGone()) // `| head`: the reader has what it wanted
                return Stopped({});
            Reporter.Error(
                Block == 0
                    ? Say(RecorderMsg::tr(
                              "%1; запись окончена, в файле целые строки блоков 0–(нет)"),
                          {message})
                    : Say(RecorderMsg::tr("%1; запись окончена, в файле целые строки блоков 0–%2"),
                          {message, std::to_string(Block - 1)}));
            return Stopped({}, kExitFailure);
        }
        ReportClipping(row);
        ++Block;
        SegmentSamples += N;
        Reporter.Progress(Block, SegmentElapsed + static_cast<double>(SegmentSamples) / Rate,
                          ProgressValues(row));
    }
    const int code = Stopped({});
    Reporter.Done();
    Reporter.Summary(Say(RecorderMsg::tr("записано блоков: %1, сегментов: %2, разрывов: %3, блоков "
                                         "с отсчётами на пределе диапазона: %4"),
                         {std::to_string(Block), std::to_string(gaps + 1), std::to_string(gaps),
                          std::to_string(ClippedBlocks)}));
    return code;
}

} // namespace

std::vector<std::unique_ptr<TSink>> MakeSinks(const TOptions &options, TReporter &reporter) {
    std::vector<std::unique_ptr<TSink>> sinks;
    // --raw alone writes no CSV; --output - puts it beside the raw file on standard output.
    if (options.Raw.empty() || !options.Output.empty())
        sinks.push_back(std::make_unique<TCsvSink>(options.Output, options.Enabled, options.Stats,
                                                   options.Sync, reporter));
    if (!options.Raw.empty())
        sinks.push_back(std::make_unique<THdf5Sink>(options.Raw));
    return sinks;
}

TRecordResult Record(TKovaDevice &device, const TOptions &options, const std::string &commandLine,
                     std::vector<std::unique_ptr<TSink>> sinks, const std::atomic<bool> &stop,
                     TReporter &reporter) {
    // Left alive when a library call is still running: that call holds it.
    auto *recording =
        new TRecording(device, options, commandLine, std::move(sinks), stop, reporter);
    TRecordResult result;
    result.ExitCode = recording->Run();
    result.Abandoned = recording->Abandoned;
    if (!result.Abandoned)
        delete recording;
    return result;
}

} // namespace recorder
