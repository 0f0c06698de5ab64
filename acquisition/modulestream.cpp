/*
 * Runs one module's acquisition on a thread of its own. The thread finds and opens a module,
 * configures its channels, reports Ready and waits for Go. It then starts the module, reads raw
 * words, converts whole frames into pooled buffers and hands them on as chunks. After a link fault
 * or stall it closes the module, retries the same crate and slot at intervals, and begins a new
 * segment when it is back. A changed rate, or no return within GiveUpAfter, ends the stream. Mutex
 * guards State, GoAsked and Info, StopAsked is atomic, and the remaining fields belong to the
 * thread alone.
 */
#include "acquisition/modulestream.h"

#include "acquisition/firmware.h"
#include "acquisition/modulefinder.h"
#include "measurement/channelwords.h"
#include "measurement/rangetable.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace acquisition {

namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// Words taken from the library at a time: a chunk's size at most.
constexpr std::size_t kChunkWords = std::size_t{1} << 18;
// Each converted sample uses two raw words, so a frame is 2 times Channels words.
constexpr std::uint32_t kWordsPerSample = 2;
// A real-time stream trickles in a few frames at a time: taking what has come
// and pausing this long in between wakes the stream some 50 times a second
// instead of at every packet (a wait inside the receive wakes at each), and a
// stop is still seen at once.
constexpr auto kReceivePause = std::chrono::milliseconds(20);

double SecondsSince(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

// Reads up to the first NUL but never past size, so a field that fills its array with no
// terminator is still read correctly.
std::string Text(const char *field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// Chunks' sample buffers, used again once every consumer has let go of them, so
// a fast stream does not ask the allocator for a megabyte fifty times a second.
class TBufferPool : public std::enable_shared_from_this<TBufferPool> {
public:
    // Reuses a free buffer if there is one, else allocates. The deleter holds only a weak pointer,
    // so a chunk that outlives the pool frees its buffer instead of keeping the pool alive.
    std::shared_ptr<std::vector<double>> Take(std::size_t values) {
        std::unique_ptr<std::vector<double>> buffer;
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            if (!Free.empty()) {
                buffer = std::move(Free.back());
                Free.pop_back();
            }
        }
        if (!buffer)
            buffer = std::make_unique<std::vector<double>>();
        buffer->resize(values);
        std::weak_ptr<TBufferPool> pool = weak_from_this();
        return std::shared_ptr<std::vector<double>>(buffer.release(),
                                                    [pool](std::vector<double> *b) {
                                                        if (const auto p = pool.lock())
                                                            p->Give(b);
                                                        else
                                                            delete b;
                                                    });
    }

private:
    // At most kKept buffers are held; any beyond that are freed.
    void Give(std::vector<double> *b) {
        const std::lock_guard<std::mutex> lock(Mutex);
        if (Free.size() < kKept)
            Free.emplace_back(b);
        else
            delete b;
    }
    // Enough for every chunk a file's queue may hold at 1 MHz, so a fast stream
    // never goes back to the allocator (a fresh megabyte is a page fault per 4 kB).
    static constexpr std::size_t kKept = 32;
    std::mutex Mutex;
    std::vector<std::unique_ptr<std::vector<double>>> Free;
};

} // namespace

struct TModuleStream::TShared {
    TKovaDevice &Device;
    std::size_t Index;
    TModuleRequest Request;
    TStreamOptions Options;
    std::shared_ptr<TStreamOutput> Output;
    std::shared_ptr<TBufferPool> Pool = std::make_shared<TBufferPool>();

    // StopAsked is read without the lock in the loops but set under Mutex, so a thread waiting on
    // Changed cannot miss it between its check and its wait.
    std::atomic<bool> StopAsked{false};
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    bool GoAsked = false;
    TStreamState State = TStreamState::Opening;
    TModuleInfo Info;

    // The thread's own.
    Kova8Descriptor Descriptor{};
    bool Open = false;
    std::uint32_t Channels = 0;
    double Rate = 0.0;
    std::vector<std::uint32_t> Raw;
    // Counts the raw words in Raw not yet converted; a partial frame stays here until its
    // remaining words arrive.
    std::size_t RawHeld = 0;
    int Segment = 0;
    std::uint64_t Delivered = 0; // samples handed on, all segments
    SteadyClock::time_point StreamStart;
    bool Started = false;
    SystemClock::time_point SegmentUtc;
    double SegmentElapsed = 0.0;
    // SegmentFirst is the value of Delivered when the current segment started, so sample positions
    // within a segment are Delivered minus SegmentFirst.
    std::uint64_t SegmentFirst = 0;
    // Set so that the first chunk after each start carries SegmentStart, which makes a block
    // cutter drop its partial block.
    bool SegmentFresh = true;

    TShared(TKovaDevice &device, std::size_t index, TModuleRequest request, TStreamOptions options,
            std::shared_ptr<TStreamOutput> output)
        : Device(device), Index(index), Request(std::move(request)), Options(std::move(options)),
          Output(std::move(output)) {
        // An empty firmware path is filled in once here, so every find, open and reopen uses the
        // same file.
        if (Options.FirmwarePath.empty())
            Options.FirmwarePath = FirmwarePath();
    }

    void Run();
    void Emit(TStreamState state, TStreamFault fault = TStreamFault::None,
              std::vector<std::string> names = {}, std::vector<int> numbers = {},
              std::vector<double> values = {}, bool retrying = false);
    bool Find(TStreamFault &fault, std::vector<std::string> &names, std::vector<int> &numbers,
              bool &retry);
    // Channels, reference and rate. The first time it fixes the rate; later an
    // other rate is RateChanged.
    TStreamFault Configure();
    bool StartModule();
    TStreamFault Take();
    void CloseModule();
    bool WaitOrStop(double seconds);
    bool Reopen(TStreamFault &fault);
    void Pause() {
        std::unique_lock<std::mutex> lock(Mutex);
        // Returns early when a stop is asked, so a pause between reads never delays a stop by the
        // full interval.
        Changed.wait_for(lock, kReceivePause, [this] { return StopAsked.load(); });
    }
};

// The state is stored and Changed is notified before the event goes out, so Join sees an ending
// state even if the output is slow. Each event carries the current segment and Delivered as the
// next sample index.
void TModuleStream::TShared::Emit(TStreamState state, TStreamFault fault,
                                  std::vector<std::string> names, std::vector<int> numbers,
                                  std::vector<double> values, bool retrying) {
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        State = state;
    }
    Changed.notify_all();
    TStreamEvent event;
    event.Module = Index;
    event.State = state;
    event.Fault = fault;
    event.Segment = Segment;
    event.NextIndex = Delivered;
    event.Names = std::move(names);
    event.Numbers = std::move(numbers);
    event.Values = std::move(values);
    event.Retrying = retrying;
    Output->Event(std::move(event));
}

// Waits the given time or until a stop is asked; returns false only when a stop was asked.
bool TModuleStream::TShared::WaitOrStop(double seconds) {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait_for(lock, std::chrono::duration<double>(seconds),
                     [this] { return StopAsked.load(); });
    return !StopAsked;
}

// Opens the first candidate that accepts and records its crate and slot in Info. If every
// candidate refuses, the first refusal decides the report: names holds its crate, numbers holds
// its slot and status, and the fault is Busy only when that status was KOVA8_ERROR_BUSY. A stop
// asked midway returns false with the scan's fault, and Run checks StopAsked next.
bool TModuleStream::TShared::Find(TStreamFault &fault, std::vector<std::string> &names,
                                  std::vector<int> &numbers, bool &retry) {
    const TModuleCandidates found =
        FindModules(Device, Options.Server, Options.FirmwarePath, Request.Crate, Request.Slot);
    fault = found.Fault;
    names = found.Names;
    numbers = found.Numbers;
    retry = found.Retry;
    if (fault != TStreamFault::None)
        return false;
    int firstStatus = 0;
    for (const auto &[crate, slot] : found.Modules) {
        if (StopAsked)
            return false;
        const int status =
            OpenModule(Device, Options.Server, Options.FirmwarePath, crate, slot, Descriptor);
        if (status == 0) {
            Open = true;
            const std::lock_guard<std::mutex> lock(Mutex);
            Info.Crate = crate;
            Info.Slot = slot;
            return true;
        }
        if (firstStatus == 0) {
            firstStatus = status;
            names = {crate};
            numbers = {slot, status};
        }
    }
    fault = firstStatus == KOVA8_ERROR_BUSY ? TStreamFault::Busy : TStreamFault::OpenFailed;
    retry = true;
    return false;
}

TStreamFault TModuleStream::TShared::Configure() {
    // A Reference of 0 is refused on a module whose Variant is 0.
    if (Request.Reference == 0 && Descriptor.Variant == 0)
        return TStreamFault::ReferenceNotOffered;
    const TChannelWords words =
        ConfigureChannels(Device, Descriptor, static_cast<std::uint32_t>(Request.Reference),
                          Request.Enabled, Request.Range);
    if (words.Outcome != TChannelWords::Result::Ok)
        return TStreamFault::NoChannels;
    if (Device.KOVA8_SetADC(&Descriptor) != 0)
        return TStreamFault::SetAdcRefused;
    const double rate = Descriptor.ChannelRate;
    // A Reopen calls this again. That only checks the rate and keeps the Channels, Info and Raw
    // set on the first call, so every segment has the same frame layout.
    if (Rate != 0.0) {
        if (rate != Rate)
            return TStreamFault::RateChanged;
        return TStreamFault::None;
    }
    Rate = rate;
    Channels = words.ActiveChannels;
    TModuleInfo info;
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        info.Crate = Info.Crate;
        info.Slot = Info.Slot;
    }
    info.Serial = Text(Descriptor.SerialNumber, sizeof Descriptor.SerialNumber);
    info.Variant = Descriptor.Variant;
    info.FirmwareVersion = Text(Descriptor.FirmwareVersion, sizeof Descriptor.FirmwareVersion);
    info.SampleRateHz = rate;
    info.Channels.assign(Channels, 0);
    info.RangeIndex.assign(Channels, 0);
    // LogicalIndex gives each physical channel's frame column, or a negative value when that
    // channel is disabled. If channels 2 and 5 are enabled, Channels becomes {2, 5} and RangeIndex
    // takes their requested ranges.
    for (std::size_t i = 0; i < words.LogicalIndex.size(); ++i) {
        if (words.LogicalIndex[i] < 0)
            continue;
        const auto at = static_cast<std::size_t>(words.LogicalIndex[i]);
        info.Channels[at] = static_cast<int>(i + 1);
        info.RangeIndex[at] = Request.Range[i];
    }
    info.ReferenceVolts = Request.Reference == 0 ? 2.5 : 5.0;
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Info = std::move(info);
    }
    // Whole frames only, once for the whole stream.
    const std::size_t frameWords = std::size_t{kWordsPerSample} * Channels;
    // Raw holds the largest whole number of frames within kChunkWords, but at least one frame.
    // With 3 channels a frame is 6 words, and 262144 / 6 = 43690 frames, so Raw is 262140 words.
    Raw.assign(std::max(frameWords, kChunkWords / frameWords * frameWords), 0);
    return TStreamFault::None;
}

bool TModuleStream::TShared::StartModule() {
    if (Device.KOVA8_Start(&Descriptor) != 0)
        return false;
    // The first sample is taken as the module starts; its time anchors the segment.
    const SteadyClock::time_point now = SteadyClock::now();
    SegmentUtc = SystemClock::now();
    if (!Started) {
        Started = true;
        StreamStart = now;
        SegmentElapsed = 0.0;
    } else {
        // A new segment's elapsed time is never earlier than the end of the samples already
        // delivered. If the last segment began at 10.0 s with 5000 frames at 1000 Hz, it ends at
        // 15.0 s; a restart read at 14.8 s is then set to 15.0 s.
        const double previousEnd =
            SegmentElapsed + static_cast<double>(Delivered - SegmentFirst) / Rate;
        SegmentElapsed =
            std::max(std::chrono::duration<double>(now - StreamStart).count(), previousEnd);
    }
    SegmentFirst = Delivered;
    SegmentFresh = true;
    // Any partial frame from before the gap is dropped, because its remaining words will not come
    // from the restarted module.
    RawHeld = 0;
    return true;
}

TStreamFault TModuleStream::TShared::Take() {
    const std::size_t frameWords = std::size_t{kWordsPerSample} * Channels;
    // The stall limit is at least three sample periods, so a slow rate is not taken for a stall.
    const double stallSeconds = std::max(Options.StallSeconds, 3.0 / Rate);
    SteadyClock::time_point lastData = SteadyClock::now();
    for (;;) {
        if (StopAsked)
            return TStreamFault::None;
        const std::size_t want = Raw.size() - RawHeld;
        // Reads into the free end of Raw, after the words of any partial frame still held.
        const std::int32_t r = Device.KOVA8_Recv(&Descriptor, Raw.data() + RawHeld, nullptr,
                                                 static_cast<std::uint32_t>(want), 0);
        // A failed receive while stopping comes from the stop, so it reports no fault.
        if (r < 0)
            return StopAsked ? TStreamFault::None : TStreamFault::Link;
        if (r == 0) {
            if (SecondsSince(lastData) > stallSeconds)
                return TStreamFault::Stall;
            Pause();
            continue;
        }
        // A short read means the library held less than was asked for, so the loop pauses. A full
        // read loops again at once, because more data may be waiting.
        if (static_cast<std::size_t>(r) < want)
            Pause();
        lastData = SteadyClock::now();
        RawHeld += static_cast<std::size_t>(r);
        const std::size_t frames = RawHeld / frameWords;
        if (frames == 0)
            continue;
        const std::size_t words = frames * frameWords;
        auto samples = Pool->Take(frames * Channels);
        // count goes in as the number of raw words and must come back as the number of samples;
        // any other result counts as corrupt data.
        std::int32_t count = static_cast<std::int32_t>(words);
        if (Device.KOVA8_ProcessData(&Descriptor, Raw.data(), samples->data(), &count, 0) != 0 ||
            count != static_cast<std::int32_t>(frames * Channels))
            return TStreamFault::Corrupt;
        // Moves the leftover words of an unfinished frame to the front, so the next read appends
        // after them.
        std::copy(Raw.begin() + static_cast<std::ptrdiff_t>(words),
                  Raw.begin() + static_cast<std::ptrdiff_t>(RawHeld), Raw.begin());
        RawHeld -= words;
        TChunk chunk;
        chunk.Module = Index;
        chunk.Segment = Segment;
        chunk.FirstIndex = Delivered;
        chunk.SegmentUtc = SegmentUtc;
        chunk.SegmentFirstIndex = SegmentFirst;
        chunk.SegmentElapsed = SegmentElapsed;
        chunk.SampleRateHz = Rate;
        // A chunk's time comes from the segment's start plus its sample count at the rate, not
        // from the clock, so timestamps follow the samples.
        chunk.FirstUtc =
            SegmentUtc +
            std::chrono::duration_cast<SystemClock::duration>(std::chrono::duration<double>(
                static_cast<double>(Delivered - SegmentFirst) / Rate));
        chunk.Channels = Channels;
        chunk.Frames = frames;
        chunk.Samples = std::move(samples);
        chunk.SegmentStart = SegmentFresh;
        SegmentFresh = false;
        Delivered += frames;
        Output->Chunk(std::move(chunk));
    }
}

// Does nothing when no module is open, so the many exit paths can call it freely.
void TModuleStream::TShared::CloseModule() {
    if (!Open)
        return;
    Open = false;
    Device.KOVA8_Stop(&Descriptor);
    Device.KOVA8_Close(&Descriptor);
}

// Reopens the crate and slot recorded by Find, not a fresh search, so the stream stays on the same
// module. If opening fails, the fault stays OpenFailed; otherwise the fault comes from Configure
// or is StartRefused.
bool TModuleStream::TShared::Reopen(TStreamFault &fault) {
    std::string crate;
    int slot = 0;
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        crate = Info.Crate;
        slot = Info.Slot;
    }
    fault = TStreamFault::OpenFailed;
    if (OpenModule(Device, Options.Server, Options.FirmwarePath, crate, slot, Descriptor) != 0)
        return false;
    Open = true;
    fault = Configure();
    if (fault == TStreamFault::None) {
        if (StartModule())
            return true;
        fault = TStreamFault::StartRefused;
    }
    CloseModule();
    return false;
}

void TModuleStream::TShared::Run() {
    Emit(TStreamState::Opening);
    const SteadyClock::time_point from = SteadyClock::now();
    bool retried = false;
    for (;;) {
        if (StopAsked) {
            Emit(TStreamState::Stopped);
            return;
        }
        TStreamFault fault = TStreamFault::None;
        std::vector<std::string> names;
        std::vector<int> numbers;
        bool retry = false;
        if (Find(fault, names, numbers, retry))
            break;
        if (StopAsked) {
            CloseModule();
            Emit(TStreamState::Stopped);
            return;
        }
        // A setup failure that is not worth retrying, a GiveUpAfter of zero or less, or too much
        // time since the first try all end the stream as Failed.
        if (!retry || Options.GiveUpAfter <= 0.0 || SecondsSince(from) >= Options.GiveUpAfter) {
            Emit(TStreamState::Failed, fault, names, numbers, {}, retried);
            return;
        }
        // Only the first retry sends Opening with retrying set, so waiting for a busy or missing
        // module does not send an event on every attempt.
        if (!retried)
            Emit(TStreamState::Opening, fault, names, numbers, {}, true);
        retried = true;
        if (!WaitOrStop(Options.ReopenEverySeconds)) {
            Emit(TStreamState::Stopped);
            return;
        }
    }
    if (const TStreamFault fault = Configure(); fault != TStreamFault::None) {
        CloseModule();
        Emit(TStreamState::Failed, fault,
             {Text(Descriptor.SerialNumber, sizeof Descriptor.SerialNumber)});
        return;
    }
    Emit(TStreamState::Ready, TStreamFault::None, {}, {}, {Rate});
    {
        std::unique_lock<std::mutex> lock(Mutex);
        // After Ready the thread waits here for Go or a stop, so a caller can prepare several
        // modules and start them together.
        Changed.wait(lock, [this] { return GoAsked || StopAsked; });
    }
    if (StopAsked) {
        CloseModule();
        Emit(TStreamState::Stopped);
        return;
    }
    if (!StartModule()) {
        CloseModule();
        Emit(TStreamState::Failed, TStreamFault::StartRefused);
        return;
    }
    Emit(TStreamState::Running);
    for (;;) {
        // Take returns only on a stop or a fault, and on a stop its fault is None.
        const TStreamFault fault = Take();
        if (StopAsked)
            break;
        CloseModule();
        Emit(TStreamState::Reopening, fault);
        const SteadyClock::time_point faultAt = SteadyClock::now();
        bool back = false;
        TStreamFault why = TStreamFault::None;
        while (!back) {
            if (!WaitOrStop(Options.ReopenEverySeconds))
                break;
            back = Reopen(why);
            // A changed rate ends the stream at once, because later samples could not share one
            // time base. The event carries the old and the new rate.
            if (why == TStreamFault::RateChanged) {
                Emit(TStreamState::GivenUp, why, {}, {},
                     {Rate, static_cast<double>(Descriptor.ChannelRate)});
                return;
            }
            if (StopAsked)
                break;
            // The GiveUpAfter time is counted from the fault, not from the first open.
            if (!back && Options.GiveUpAfter > 0.0 &&
                SecondsSince(faultAt) >= Options.GiveUpAfter) {
                Emit(TStreamState::GivenUp, TStreamFault::NotBackInTime);
                return;
            }
        }
        if (StopAsked)
            break;
        // A new segment is counted only once the module is running again; the next chunk then
        // carries SegmentStart.
        ++Segment;
        Emit(TStreamState::Running);
    }
    CloseModule();
    Emit(TStreamState::Stopped);
}

TModuleStream::TModuleStream(TKovaDevice &device, std::size_t index, TModuleRequest request,
                             TStreamOptions options, std::shared_ptr<TStreamOutput> output)
    : Shared(std::make_shared<TShared>(device, index, std::move(request), std::move(options),
                                       std::move(output))) {}

// Stops and joins the thread if it is still joinable. A thread that Join detached is not joinable
// and is left to finish alone.
TModuleStream::~TModuleStream() {
    if (Thread.joinable()) {
        RequestStop();
        Thread.join();
    }
}

void TModuleStream::Prepare() {
    // The thread keeps its own copy of the shared pointer, so TShared stays alive even if this
    // object is destroyed first.
    Thread = std::thread([shared = Shared] { shared->Run(); });
}

void TModuleStream::Go() {
    {
        const std::lock_guard<std::mutex> lock(Shared->Mutex);
        Shared->GoAsked = true;
    }
    Shared->Changed.notify_all();
}

void TModuleStream::RequestStop() {
    {
        const std::lock_guard<std::mutex> lock(Shared->Mutex);
        Shared->StopAsked = true;
    }
    Shared->Changed.notify_all();
}

// Without a joinable thread, this returns true if the thread was never started or is already
// joined, and false if an earlier Join detached it. Otherwise it waits for Stopped, Failed or
// GivenUp until the deadline; after the deadline the thread is detached and false is returned.
bool TModuleStream::Join(std::chrono::steady_clock::time_point deadline) {
    if (!Thread.joinable())
        return !Detached;
    std::unique_lock<std::mutex> lock(Shared->Mutex);
    const bool ended = Shared->Changed.wait_until(lock, deadline, [this] {
        return Shared->State == TStreamState::Stopped || Shared->State == TStreamState::Failed ||
               Shared->State == TStreamState::GivenUp;
    });
    lock.unlock();
    if (ended) {
        Thread.join();
        return true;
    }
    // The thread holds its shared state, the device and the output: it may finish later.
    Thread.detach();
    Detached = true;
    return false;
}

TStreamState TModuleStream::State() const {
    const std::lock_guard<std::mutex> lock(Shared->Mutex);
    return Shared->State;
}

TModuleInfo TModuleStream::Info() const {
    const std::lock_guard<std::mutex> lock(Shared->Mutex);
    return Shared->Info;
}

} // namespace acquisition
