/*
 * Runs the monitor's acquisition and its recordings. Each setup module has a supervisor thread
 * that builds a one-module session, waits for it to prepare and starts it. It then watches the
 * session's state, and when the stream ends or never opens, it stops the session and tries again
 * after a pause. Each session feeds two taps. The lossy one renumbers chunks and events to the
 * setup's module index for the live feed. The lossless one hands chunks to the current record
 * writer under RecordLock. MakeWriter builds a writer outside that lock; starting, rotating and
 * stopping only swap it under the lock and close the old one afterwards.
 */
#include "monitor/monitorrun.h"

#include "acquisition/sinks/csvrow.h"
#include "acquisition/sinks/csvsink.h"
#include "acquisition/sinks/hdf5sink.h"
#include "measurement/multimeterblock.h"
#include "measurement/rangetable.h"
#include "setup/setupfile.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <utility>

#ifndef KOVA_PROGRAM_VERSION
// Used when the build gives no version; it goes into each recording's info.
#define KOVA_PROGRAM_VERSION "unknown"
#endif

namespace monitor {

using acquisition::TSession;
using acquisition::TStreamState;
using SteadyClock = std::chrono::steady_clock;

// Hands a module's chunks and events on, numbered as the module of the whole
// setup (each session has one module, number 0).
class TMonitorRun::TTap : public acquisition::TConsumer {
public:
    TTap(TMonitorRun &run, std::size_t index, bool record)
        : Run(run), Index(index), Record(record) {}
    // The recording tap drops events. Only the live tap passes them on, renumbered so the feed
    // sees the setup's module index instead of the session's 0.
    void OnEvent(const acquisition::TStreamEvent &event) override {
        if (Record)
            return;
        acquisition::TStreamEvent e = event;
        e.Module = Index;
        Run.Feed.OnEvent(e);
    }
    // The chunk is copied so its module number can change without touching the session's. A
    // recorded chunk is dropped when no writer is set or its module is not in the writer. Example:
    // setup modules 0, 1 and 2, with module 1 not measuring when recording began, give WriterIndex
    // {0, -1, 1}. Module 2's chunks then reach the writer as its module 1, and module 1's are
    // dropped.
    void OnChunk(const acquisition::TChunk &chunk) override {
        acquisition::TChunk c = chunk;
        c.Module = Index;
        if (!Record) {
            Run.Feed.OnChunk(c);
            return;
        }
        const std::lock_guard<std::mutex> lock(Run.RecordLock);
        if (!Run.Writer || Index >= Run.WriterIndex.size() || Run.WriterIndex[Index] < 0)
            return;
        c.Module = static_cast<std::size_t>(Run.WriterIndex[Index]);
        Run.Writer->OnChunk(c);
    }
    // Passed to the writer when one is set; without a recording it is dropped.
    void OnOverflow(std::size_t queuedBytes) override {
        const std::lock_guard<std::mutex> lock(Run.RecordLock);
        if (Run.Writer)
            Run.Writer->OnOverflow(queuedBytes);
    }

private:
    TMonitorRun &Run;
    std::size_t Index;
    bool Record;
};

// What the writer reports, kept for the window to read. Called with RecordLock held.
class TMonitorRun::TListener : public sinks::TRecordListener {
public:
    // Counts written blocks for TRecordingStatus::Blocks; finishing is not tracked.
    void Row(std::size_t, const sinks::TBlockRow &) override { ++Blocks; }
    void Finished(std::size_t) override {}
    // Only the first failure is kept. Once Failure is set, the window's periodic refresh stops the
    // recording with this text.
    void Failed(std::size_t, const std::string &message, bool, long long) override {
        if (Failure.empty())
            Failure = message;
    }
    void Overflow(std::size_t queuedBytes) override {
        if (Failure.empty())
            Failure = "the disk cannot keep up: " + std::to_string(queuedBytes) + " bytes queued";
    }
    std::uint64_t Blocks = 0;
    std::string Failure;
};

// Per-module state. Lock is taken by the supervisor thread and by MakeWriter and Stop for Session,
// Info and HasInfo. Abandoned marks a session that was still inside a library call when stopped,
// so it must never be destroyed. Live and Record are the taps its sessions hold by reference.
struct TMonitorRun::TModule {
    std::size_t Index = 0;
    std::thread Thread;
    std::mutex Lock; // Session, Info
    std::unique_ptr<TSession> Session;
    acquisition::TModuleInfo Info;
    bool HasInfo = false;
    bool Abandoned = false;
    std::unique_ptr<TTap> Live;
    std::unique_ptr<TTap> Record;
};

// The taps are made once here and outlive every session the supervisor creates, because each
// session attaches them by reference.
TMonitorRun::TMonitorRun(TKovaDevice &device, const setup::TSetup &s, TLiveFeed &feed,
                         std::string firmwarePath, double retrySeconds)
    : Device(device), Setup(s), Feed(feed), Firmware(std::move(firmwarePath)),
      RetrySeconds(retrySeconds) {
    for (std::size_t i = 0; i < Setup.Modules.size(); ++i) {
        auto m = std::make_unique<TModule>();
        m->Index = i;
        m->Live = std::make_unique<TTap>(*this, i, false);
        m->Record = std::make_unique<TTap>(*this, i, true);
        Items.push_back(std::move(m));
    }
}

// Stop is given 0.8 s. For an abandoned module, the session and both taps are let go without
// deleting, since a stream still inside the library uses them.
TMonitorRun::~TMonitorRun() {
    Stop(SteadyClock::now() + std::chrono::milliseconds(800));
    for (const auto &m : Items)
        if (m->Abandoned) {
            // A stream still inside a library call holds the session and its consumers.
            (void)m->Session.release();
            (void)m->Live.release();
            (void)m->Record.release();
        }
}

// One thread per module, each running Supervise until Stopping is set; Stop joins them.
void TMonitorRun::Start() {
    for (const auto &m : Items)
        m->Thread = std::thread([this, i = m->Index] { Supervise(i); });
}

void TMonitorRun::Supervise(std::size_t index) {
    TModule &m = *Items[index];
    acquisition::TStreamOptions options;
    // A server text that does not parse leaves the stream options' default server.
    if (const auto server = ParseServer(Setup.Server))
        options.Server = *server;
    options.FirmwarePath = Firmware;
    options.GiveUpAfter = 0.0; // one try at the start (then this loop tries again), for ever after
    // A stalled module shows as reopening within 3 s.
    options.StallSeconds = 2.0;
    // Sleeps in 20 ms steps, so a stop ends the wait within about 20 ms rather than after the
    // whole retry delay.
    auto pause = [&](double seconds) {
        const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>(seconds));
        while (!Stopping && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    while (!Stopping) {
        TSession *session = nullptr;
        {
            // Built under the module's lock so MakeWriter and Stop never see a half-made session.
            // Stopping is checked again because Stop may have begun meanwhile.
            const std::lock_guard<std::mutex> lock(m.Lock);
            if (Stopping)
                return;
            m.Session = std::make_unique<TSession>(Device, options);
            session = m.Session.get();
            session->Add(RequestFor(Setup.Modules[index]));
            session->Attach(*m.Live, acquisition::TDelivery::Lossy);
            session->Attach(*m.Record, acquisition::TDelivery::Lossless);
            session->Prepare();
        }
        TSession::TPrepared prepared = TSession::TPrepared::Waiting;
        // Polled in 20 ms slices so Stopping is noticed while the module is still opening.
        while (!Stopping && prepared == TSession::TPrepared::Waiting)
            prepared = session->WaitPrepared(SteadyClock::now() + std::chrono::milliseconds(20));
        // On a stop the session stays in m.Session; Stop stops it after joining this thread.
        if (Stopping)
            return;
        if (prepared == TSession::TPrepared::Ready) {
            {
                // Info and HasInfo are set under the lock. From here on, a recording begun through
                // MakeWriter includes this module.
                const std::lock_guard<std::mutex> lock(m.Lock);
                m.Info = session->Info(0);
                m.HasInfo = true;
                session->Start();
            }
            // Running, or reopening for ever; over only when given up.
            while (!Stopping) {
                // Running and reopening keep the session. Only GivenUp, Failed and Stopped hand it
                // back to the retry loop.
                const TStreamState s = session->State(0);
                if (s == TStreamState::GivenUp || s == TStreamState::Failed ||
                    s == TStreamState::Stopped)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (Stopping)
                return;
        }
        {
            // HasInfo is cleared first, so a recording begun after this point leaves the module
            // out.
            const std::lock_guard<std::mutex> lock(m.Lock);
            if (Stopping)
                return;
            m.HasInfo = false;
            // The stream has ended: its stop is quick.
            if (!m.Session->Stop(SteadyClock::now() + std::chrono::milliseconds(200))) {
                // A session that will not stop within 200 ms is released rather than deleted, and
                // the module is marked abandoned. The reset below then has nothing to delete.
                m.Abandoned = true;
                (void)m.Session.release();
            }
            m.Session.reset();
        }
        // The next try follows after RetrySeconds (3 s by default). A missing module is therefore
        // tried about every 3 s plus its open time while the others measure.
        pause(RetrySeconds);
    }
}

bool TMonitorRun::Stop(std::chrono::steady_clock::time_point deadline) {
    // Set before joining so each supervisor leaves its poll loop. A thread already inside a
    // session's 200 ms stop finishes that first.
    Stopping = true;
    for (const auto &m : Items)
        if (m->Thread.joinable())
            m->Thread.join();
    // Recording ends before the remaining sessions are stopped; the taps then find no writer and
    // drop their chunks.
    StopRecording();
    bool clean = true;
    // Sessions left behind by threads that returned on Stopping are stopped here against the
    // common deadline. The result is false when any module was abandoned, now or earlier.
    for (const auto &m : Items) {
        const std::lock_guard<std::mutex> lock(m->Lock);
        if (m->Session && !m->Session->Stop(deadline))
            m->Abandoned = true;
        clean = clean && !m->Abandoned;
    }
    return clean;
}

// Builds the next writer for every module that has reported its info. RecordLock is not held while
// files open, so the current writer keeps recording meanwhile.
std::optional<TMonitorRun::TNextWriter> TMonitorRun::MakeWriter(const std::string &base,
                                                                const std::string &commandLine,
                                                                std::string &message) {
    std::vector<std::size_t> modules;
    std::vector<acquisition::TModuleInfo> infos;
    for (const auto &m : Items) {
        const std::lock_guard<std::mutex> lock(m->Lock);
        if (m->HasInfo) {
            modules.push_back(m->Index);
            infos.push_back(m->Info);
        }
    }
    // No prepared module means nothing to record, and no file is created.
    if (modules.empty()) {
        message = "no module is measuring";
        return std::nullopt;
    }
    std::vector<std::string> files{base + ".h5"};
    {
        // The setup text is copied under RecordLock and written beside the recording before any
        // data file opens. An empty text writes no JSON, and a failed write stops the start.
        std::string text;
        {
            const std::lock_guard<std::mutex> lock(RecordLock);
            text = SetupText;
        }
        if (!text.empty()) {
            std::ofstream out(base + ".setup.json", std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) {
                message = base + ".setup.json: cannot be written";
                return std::nullopt;
            }
        }
    }
    // One HDF5 file is shared by all the modules' sinks, each writing its own group named by
    // ModuleGroup.
    auto raw = std::make_shared<sinks::THdf5File>(files.front());
    std::vector<sinks::TRecordedModule> recorded;
    std::vector<sinks::TRecordInfo> recordInfos;
    const auto startUtc = std::chrono::system_clock::now();
    for (std::size_t k = 0; k < modules.size(); ++k) {
        const acquisition::TModuleInfo &info = infos[k];
        const setup::TModule &sm = Setup.Modules[modules[k]];
        sinks::TRecordedModule r;
        r.Info = info;
        // Frames per block come from the setup's block length and the module's rate, and are never
        // fewer than 1.
        const TBlockSizing sizing = SizeBlock(Setup.BlockSeconds, info.SampleRateHz,
                                              static_cast<std::uint32_t>(info.Channels.size()));
        r.FramesPerBlock = std::max<std::uint32_t>(1, sizing.SamplesPerChannel);
        const std::string group = sinks::ModuleGroup(info);
        r.Sinks.push_back(std::make_unique<sinks::THdf5Sink>(raw, "/" + group));
        // With one module the CSV is base.csv; with several, ModuleFile gives each module a name
        // of its own.
        const std::string csv =
            modules.size() > 1 ? sinks::ModuleFile(base + ".csv", info) : base + ".csv";
        files.push_back(csv);
        r.Sinks.push_back(
            std::make_unique<sinks::TCsvSink>(csv, RequestFor(sm).Enabled, false, false, true));
        sinks::TRecordInfo ri =
            sinks::RecordInfoFor(info, startUtc, KOVA_PROGRAM_VERSION, commandLine);
        // The setup travels with the raw mV: each column's value after tare and
        // scaling beside its mV in the CSV, the setup and the units in both files.
        for (const int channel : info.Channels) {
            // Channels are matched by number. A channel missing from the setup is recorded with a
            // default scaler and the unit mV.
            const setup::TChannel *c = nullptr;
            for (const setup::TChannel &candidate : sm.Channels)
                if (candidate.Channel == channel)
                    c = &candidate;
            r.Scalers.push_back(c ? setup::ChannelScaler(sm, *c) : TChannelScaler());
            ri.Units.push_back(c ? setup::ChannelUnit(*c) : "mV");
        }
        ri.SetupJson = setup::SetupJson(Setup, false);
        recordInfos.push_back(ri);
        recorded.push_back(std::move(r));
    }
    // Every file checked before any is written, as the recorder does.
    std::vector<std::string> notices;
    // When any file cannot be opened, the message is already set. The modules' sinks are handed to
    // a writer that is closed at once, its messages dropped, and nothing is returned.
    if (sinks::OpenRecording(recorded, recordInfos, message, notices) != sinks::TOpenResult::Ok) {
        std::vector<std::string> ignored;
        auto listener = std::make_unique<TListener>();
        sinks::TRecordWriter(std::move(recorded), {}, *listener).Close(ignored);
        return std::nullopt;
    }
    TNextWriter next;
    next.Listener = std::make_unique<TListener>();
    next.Writer = std::make_shared<sinks::TRecordWriter>(std::move(recorded),
                                                         sinks::TRecordLimits{}, *next.Listener);
    // Modules that were not prepared when the files began keep -1. Their chunks are dropped until
    // a later rotation finds them prepared.
    next.WriterIndex.assign(Items.size(), -1);
    for (std::size_t k = 0; k < modules.size(); ++k)
        next.WriterIndex[modules[k]] = static_cast<int>(k);
    next.Files = files;
    return next;
}

void TMonitorRun::SetSetupText(std::string text) {
    const std::lock_guard<std::mutex> lock(RecordLock);
    SetupText = std::move(text);
}

bool TMonitorRun::StartRecording(const std::string &base, const std::string &commandLine,
                                 std::string &message) {
    // Any running recording is closed first, so a failed start leaves none running.
    StopRecording();
    auto next = MakeWriter(base, commandLine, message);
    if (!next)
        return false;
    const std::lock_guard<std::mutex> lock(RecordLock);
    Writer = std::move(next->Writer);
    Listener = std::move(next->Listener);
    WriterIndex = std::move(next->WriterIndex);
    Files = std::move(next->Files);
    CommandLine = commandLine;
    RecordStart = SteadyClock::now();
    return true;
}

bool TMonitorRun::RotateRecording(const std::string &base, std::string &message) {
    std::string commandLine;
    {
        const std::lock_guard<std::mutex> lock(RecordLock);
        if (!Writer) {
            message = "not recording";
            return false;
        }
        // A rotation keeps the command line given when recording began.
        commandLine = CommandLine;
    }
    // Built while the old writer still records. On failure the old files go on.
    auto next = MakeWriter(base, commandLine, message);
    if (!next)
        return false;
    std::shared_ptr<sinks::TRecordWriter> old;
    std::unique_ptr<TListener> oldListener;
    {
        // Between two chunks: every sample goes to the old files or the new ones.
        const std::lock_guard<std::mutex> lock(RecordLock);
        old = std::exchange(Writer, std::move(next->Writer));
        oldListener = std::exchange(Listener, std::move(next->Listener));
        WriterIndex = std::move(next->WriterIndex);
        Files = std::move(next->Files);
        // RecordStart restarts, so time-based rotation counts from the new files.
        RecordStart = SteadyClock::now();
    }
    std::vector<std::string> messages;
    // Closed outside the lock, so finishing the old files does not hold up the taps. False carries
    // only the first message; the new files are recording either way.
    old->OnEnd();
    if (!old->Close(messages) && !messages.empty()) {
        message = messages.front();
        return false;
    }
    return true;
}

std::vector<std::string> TMonitorRun::StopRecording() {
    std::shared_ptr<sinks::TRecordWriter> writer;
    std::unique_ptr<TListener> listener;
    {
        const std::lock_guard<std::mutex> lock(RecordLock);
        // Taken out under the lock and closed outside it. Clearing WriterIndex makes the taps drop
        // chunks at once.
        writer = std::move(Writer);
        listener = std::move(Listener);
        WriterIndex.clear();
    }
    std::vector<std::string> messages;
    if (writer) {
        writer->OnEnd();
        writer->Close(messages);
    }
    return messages;
}

// Seconds count from RecordStart, which rotation resets. Blocks and Failure belong to the current
// listener, so they too start again with each new set of files.
TRecordingStatus TMonitorRun::Recording() const {
    const std::lock_guard<std::mutex> lock(RecordLock);
    TRecordingStatus s;
    s.Active = Writer != nullptr;
    if (!s.Active)
        return s;
    s.Files = Files;
    s.Blocks = Listener->Blocks;
    s.Failure = Listener->Failure;
    s.Seconds = std::chrono::duration<double>(SteadyClock::now() - RecordStart).count();
    return s;
}

} // namespace monitor
