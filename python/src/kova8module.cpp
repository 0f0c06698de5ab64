// The native half of the kova8 package: a module's stream over the acquisition
// core, cut into blocks on the caller's thread with the GIL released, and the
// crate listing. Errors carry the recorder's sentences in the user's language.

#include "acquisition/firmware.h"
#include "acquisition/mailbox.h"
#include "acquisition/modulefinder.h"
#include "acquisition/session.h"
#include "acquisition/sinks/messages.h"
#include "device/cratescan.h"
#include "device/kovadevice.h"
#include "measurement/rangetable.h"
#include "recorder/modulelookup.h"
#include "recorder/recorderoptions.h"
#include "setup/setup.h"
#include "setup/setupfile.h"
#include "wire/kova8format.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace {

using SteadyClock = std::chrono::steady_clock;
using acquisition::TStreamEvent;
using acquisition::TStreamFault;
using acquisition::TStreamState;
using sinks::Say;

// How often a wait looks at Python's signals: Ctrl+C ends a read well within a second.
constexpr auto kSignalSlice = std::chrono::milliseconds(50);
// A reader this far behind the module has lost the race: it is told, never fed stale data.
constexpr std::size_t kMaxQueuedBytes = std::size_t{512} << 20;
// The stop time the recorder gives its session, out of the second a stop may take.
constexpr auto kStopTime = std::chrono::milliseconds(800);

// The firmware image path handed to every open and scan; Setup sets it, and it stays empty until
// then.
std::string FirmwareFile;

// The library clients keep no state of their own; one device serves every stream
// and outlives any thread a hung library call leaves behind.
TKovaDevice &Device() {
    // Created on first use and never deleted, so no static destructor ever runs on it.
    static TKovaDevice *device = new TKovaApiDevice;
    return *device;
}

// These values index ErrorClass, so they must stay within 0..3 to fit its array of four.
enum TErrorKind { kError = 0, kNotFound = 1, kBusy = 2, kDevice = 3 };

py::object &ErrorClass(int kind) {
    // Never destroyed: the interpreter may be gone by the time statics are.
    static auto *classes = new py::object[4];
    // kind must be one of TErrorKind; it is not checked.
    return classes[kind];
}

[[noreturn]] void Raise(int kind, const std::string &message) {
    const py::object &cls = ErrorClass(kind);
    // Until Setup has stored a class, the slot holds a null object and the error becomes a plain
    // RuntimeError.
    PyErr_SetString(cls ? cls.ptr() : PyExc_RuntimeError, message.c_str());
    // error_already_set tells pybind11 that the Python error indicator is already set, so that
    // error propagates as it is.
    throw py::error_already_set();
}

// Faults about where the module is become not-found and a busy module becomes busy; every other
// fault is the device error.
int KindOf(TStreamFault fault) {
    switch (fault) {
    case TStreamFault::NoSuchCrate:
    case TStreamFault::NoSuchSlot:
    case TStreamFault::NoModule:
        return kNotFound;
    case TStreamFault::Busy:
        return kBusy;
    default:
        return kDevice;
    }
}

// Only the address and port are filled; the fault texts get every other option at its default.
recorder::TOptions OptionsFor(const acquisition::TServer &server) {
    recorder::TOptions o;
    o.ServerAddress = server.Address;
    o.ServerPort = server.Port;
    return o;
}

// Thrown without the GIL: Python's error indicator is set (a signal handler raised).
struct TPythonError {};
// Thrown without the GIL: raised as the kind's exception once the GIL is back.
struct TFailure {
    int Kind = kError;
    std::string Message;
};

// Python's pending signals, run with the GIL taken for the moment; called without it.
void CheckSignals() {
    // Takes the GIL only for the check. PyErr_CheckSignals runs Python's signal handlers, and a
    // handler that raises (KeyboardInterrupt on Ctrl+C by default) leaves the error set and
    // returns -1.
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
        throw TPythonError{};
}

// What the session hands this stream, in the order it came.
class TInbox : public acquisition::TConsumer {
public:
    using TItem = std::variant<acquisition::TChunk, TStreamEvent>;

    // Events are queued even after an overflow, so a failure or a reopen still reaches the reader.
    void OnEvent(const TStreamEvent &event) override { Mail.Put(TItem(event)); }
    void OnChunk(const acquisition::TChunk &chunk) override {
        if (Overflowed)
            return;
        // fetch_add returns the old total, so adding the chunk's size again gives the new one: 511
        // MiB queued plus a 2 MiB chunk passes the 512 MiB cap. The overflowing chunk's bytes stay
        // counted, and from then on Overflowed drops every chunk.
        if (QueuedBytes.fetch_add(BytesOf(chunk)) + BytesOf(chunk) > kMaxQueuedBytes) {
            // A reader this far behind gets an error, not stale samples.
            Overflowed = true;
            // Everything queued is dropped, events included, and the reader is woken so its Take
            // sees Overflowed at once.
            Mail.Clear();
            Mail.Wake();
            return;
        }
        Mail.Put(TItem(chunk));
    }
    // The session's own overflow report ends the stream the same way the byte cap does.
    void OnOverflow(std::size_t) override {
        Overflowed = true;
        Mail.Wake();
    }

    // The next item, or nothing after the wait.
    std::optional<TItem> Take(std::chrono::milliseconds wait, bool &overflowed) {
        // Overflowed is read after the wait, so a reader woken by an overflow learns of it in the
        // same call.
        std::optional<TItem> item = Mail.Take(wait);
        overflowed = Overflowed;
        // Only chunks leave the byte count, because events were never added to it.
        if (item)
            if (const auto *chunk = std::get_if<acquisition::TChunk>(&*item))
                QueuedBytes -= BytesOf(*chunk);
        return item;
    }

private:
    static std::size_t BytesOf(const acquisition::TChunk &chunk) {
        // Doubles, frames by channels: 1000 frames of 4 channels count as 32000 bytes.
        return chunk.Frames * chunk.Channels * sizeof(double);
    }
    acquisition::TMailbox<TItem> Mail;
    std::atomic<std::size_t> QueuedBytes{0};
    std::atomic<bool> Overflowed{false};
};

// One block as Python gets it.
struct TBlockOut {
    std::vector<double> Samples;
    std::size_t Frames = 0;
    // The session's segment of these frames; it changes after the module has been reopened.
    int Segment = 0;
    // The index of the block's first frame, counted over the frames delivered so far.
    std::uint64_t FirstIndex = 0;
    // The UTC time of the first frame, in microseconds since the epoch.
    long long T0Us = 0;
    // Per column, the samples at or beyond either end of the converter's scale.
    std::vector<std::uint64_t> Clipped;
    std::string Gap; // why this block begins a new segment
};

class TStream {
public:
    // Opens the module and returns only once the session is prepared. A failure or a Ctrl+C during
    // the wait closes the session before the constructor raises, so no Stream object exists for a
    // module that did not get ready.
    TStream(const std::string &crate, int slot, const std::vector<int> &channels,
            const std::vector<int> &ranges, int reference, std::uint32_t address,
            std::uint16_t port) {
        acquisition::TStreamOptions options;
        options.Server = {address, port};
        options.FirmwarePath = FirmwareFile;
        options.GiveUpAfter = 0.0; // the start gets one try; a lost module is reopened for ever
        Server = options.Server;
        Request.Crate = crate;
        Request.Slot = slot;
        Request.Enabled.fill(false);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // Python numbers channels from 1 and the request from 0. Each listed channel is
            // enabled with the range at the same position, so ranges needs at least as many
            // entries as channels; every other channel stays off.
            const auto c = static_cast<std::size_t>(channels[i] - 1);
            Request.Enabled[c] = true;
            Request.Range[c] = ranges[i];
        }
        Request.Reference = reference;
        Session = std::make_unique<acquisition::TSession>(Device(), options);
        Session->Add(Request);
        // The inbox gets every chunk, with the same byte cap that TInbox applies itself.
        Session->Attach(Inbox, acquisition::TDelivery::Lossless, kMaxQueuedBytes);
        Session->Prepare();
        std::optional<TStreamEvent> failure;
        bool interrupted = false;
        {
            // The wait, and any Close it leads to, run without the GIL, so other Python threads go
            // on while stopping blocks.
            py::gil_scoped_release release;
            try {
                failure = WaitPrepared();
            } catch (TPythonError &) {
                interrupted = true;
            }
            if (interrupted || failure)
                Close();
        }
        // Raised only once the GIL is back; the error the signal handler set is what Python sees.
        if (interrupted)
            throw py::error_already_set();
        if (failure)
            Raise(KindOf(failure->Fault),
                  recorder::StartFaultText(*failure, Request, OptionsFor(Server)));
        // The info of the only module added.
        Info = Session->Info(0);
        // The codes at the ends of the converter's scale, as the recorder counts clipping.
        for (const int range : Info.RangeIndex) {
            // Low and High are the mV of code 0 and of the top code for each enabled channel's
            // range; Fill counts a sample that reaches either one as clipped.
            const int code = ModuleRangeCode(range);
            Low.push_back(kova8::MvFromCode(code, 0));
            High.push_back(kova8::MvFromCode(code, kova8::kCodeMax));
        }
    }

    // Stopping may block for up to kStopTime, so the GIL is released around it.
    ~TStream() {
        py::gil_scoped_release release;
        Close();
    }

    py::dict InfoDict() const {
        py::dict d;
        d["crate"] = Info.Crate;
        d["slot"] = Info.Slot;
        d["serial"] = Info.Serial;
        d["variant"] = Info.Variant;
        d["firmware"] = Info.FirmwareVersion;
        d["sample_rate_hz"] = Info.SampleRateHz;
        d["channels"] = Info.Channels;
        std::vector<std::string> names;
        for (const int range : Info.RangeIndex)
            names.push_back(RangeShortName(range).toStdString());
        d["ranges"] = names;
        d["reference"] = Info.ReferenceVolts;
        return d;
    }

    // The next block of the given frames; Python's signals are looked at while it waits.
    py::tuple Take(std::size_t frames) {
        // A zero-frame block would carry no data, so it is refused.
        if (frames == 0)
            throw py::value_error("a block needs at least one frame");
        if (!Session)
            Raise(kError, "the module is closed");
        TBlockOut out;
        std::optional<TFailure> failure;
        bool interrupted = false;
        {
            py::gil_scoped_release release;
            // CallMutex keeps a take and a close from overlapping. A close from another thread
            // sets CloseAsked first, so a waiting Fill gives up the lock within one slice.
            const std::lock_guard<std::mutex> lock(CallMutex);
            // Ctrl+C or a fault: the module is closed before Python hears of it.
            try {
                // Checked again under the lock, because a close from another thread may have ended
                // the session while this call waited for the mutex.
                if (!Session)
                    throw TFailure{kError, "the module is closed"};
                // The session is only prepared until the first take, which starts it.
                if (!Started) {
                    Session->Start();
                    Started = true;
                }
                Fill(frames, out);
            } catch (TPythonError &) {
                interrupted = true;
                Close();
            } catch (TFailure &f) {
                failure = std::move(f);
                Close();
            }
        }
        if (interrupted)
            throw py::error_already_set();
        if (failure)
            Raise(failure->Kind, failure->Message);
        // The samples move to the heap under a capsule, so the numpy array uses the buffer without
        // a copy and frees it when the array is collected.
        auto *samples = new std::vector<double>(std::move(out.Samples));
        py::capsule owner(samples, [](void *p) { delete static_cast<std::vector<double> *>(p); });
        const auto columns = static_cast<py::ssize_t>(Info.Channels.size());
        // Row-major, frames by channels: a row stride of one frame's bytes and a column stride of
        // one double.
        py::array_t<double> array({static_cast<py::ssize_t>(out.Frames), columns},
                                  {static_cast<py::ssize_t>(sizeof(double)) * columns,
                                   static_cast<py::ssize_t>(sizeof(double))},
                                  samples->data(), owner);
        return py::make_tuple(array, out.Segment, out.FirstIndex, out.T0Us, out.Clipped, out.Gap);
    }

    // Stops the session within the stop time; every thread of it has ended when it returns,
    // unless a library call hangs (then the session is left to end on its own).
    void Close() {
        if (!Session)
            return;
        // Stop reports whether every thread of the session ended before the deadline.
        const bool ended = Session->Stop(SteadyClock::now() + kStopTime);
        if (ended)
            Session.reset();
        else
            (void)Session.release(); // its threads still use it; the process ends them
    }
    // From any thread: a read waiting in another one ends with an Error.
    void CloseReleased() {
        // The GIL is released before the mutex is taken. A take holding the mutex runs without the
        // GIL and takes it for its signal check, so holding the GIL while waiting here could
        // deadlock the two.
        py::gil_scoped_release release;
        // Set before locking, so a Fill holding the lock sees the flag and ends its wait.
        CloseAsked = true;
        const std::lock_guard<std::mutex> lock(CallMutex);
        Close();
    }
    bool Closed() const { return !Session; }
    // Why the module is being reopened now; empty while it delivers.
    std::string Lost() const {
        // Guarded because the property may be read from another Python thread while a take updates
        // it without the GIL.
        const std::lock_guard<std::mutex> lock(LostMutex);
        return LostText;
    }

private:
    // Until the module is ready (nothing) or has failed (its event). GIL released.
    std::optional<TStreamEvent> WaitPrepared() {
        // Polls in slices of kSignalSlice so Python's signals are looked at between polls; a
        // failed prepare returns its event.
        for (;;) {
            const auto prepared = Session->WaitPrepared(SteadyClock::now() + kSignalSlice);
            if (prepared == acquisition::TSession::TPrepared::Ready)
                return std::nullopt;
            if (prepared == acquisition::TSession::TPrepared::Failed) {
                // The event comes on the consumer's thread, just after the state.
                const auto end = SteadyClock::now() + std::chrono::seconds(2);
                bool overflowed = false;
                while (SteadyClock::now() < end)
                    if (auto item = Inbox.Take(kSignalSlice, overflowed))
                        if (auto *e = std::get_if<TStreamEvent>(&*item);
                            e && e->State == TStreamState::Failed)
                            return *e;
                // No Failed event came in time, so a plain open failure is reported.
                TStreamEvent unknown;
                unknown.Fault = TStreamFault::OpenFailed;
                return unknown;
            }
            CheckSignals();
        }
    }

    // GIL released; signals looked at every slice.
    void Fill(std::size_t frames, TBlockOut &out) {
        // Pending and PendingOffset carry a partly used chunk from one take to the next, so no
        // frame is lost between blocks.
        const std::size_t columns = Info.Channels.size();
        out.Samples.resize(frames * columns);
        out.Clipped.assign(columns, 0);
        std::size_t filled = 0;
        auto nextCheck = SteadyClock::now() + kSignalSlice;
        for (;;) {
            // Samples may flow without a pause: the signals are looked at on the clock.
            if (SteadyClock::now() >= nextCheck) {
                CheckSignals();
                nextCheck = SteadyClock::now() + kSignalSlice;
            }
            if (CloseAsked)
                throw TFailure{kError, "the module was closed during the wait"};
            if (!Pending) {
                bool overflowed = false;
                auto item = Inbox.Take(kSignalSlice, overflowed);
                // After an overflow the stream cannot go on without a hole, so the take fails.
                if (overflowed)
                    throw TFailure{kError, "the program read the samples slower than the module "
                                           "gave them; the stream is over"};
                if (!item)
                    continue;
                if (auto *e = std::get_if<TStreamEvent>(&*item)) {
                    Handle(*e);
                    continue;
                }
                Pending = std::get<acquisition::TChunk>(std::move(*item));
                PendingOffset = 0;
            }
            const acquisition::TChunk &chunk = *Pending;
            // Example: a block asked for 100 frames has 60 from segment 0 when a chunk of segment
            // 1 arrives; the 60 go, and the block ends up holding 100 frames of segment 1.
            if (chunk.Segment != Segment) {
                // A gap: the block it cut short is dropped, the count goes on.
                Segment = chunk.Segment;
                filled = 0;
                out.Clipped.assign(columns, 0);
                GapPending = true;
            }
            // The block's time is the chunk's first UTC time plus the offset into the chunk: 250
            // frames in at 1000 Hz adds 0.25 s.
            if (filled == 0) {
                const double offset = static_cast<double>(PendingOffset) / chunk.SampleRateHz;
                const auto t0 = chunk.FirstUtc +
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(offset));
                out.T0Us =
                    std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch())
                        .count();
            }
            // Takes the lesser of what the block still needs and what the chunk still holds, so
            // one chunk may feed several blocks and one block may take several chunks.
            const std::size_t take = std::min(frames - filled, chunk.Frames - PendingOffset);
            const double *from = chunk.Samples->data() + PendingOffset * columns;
            double *to = out.Samples.data() + filled * columns;
            for (std::size_t f = 0; f < take; ++f)
                for (std::size_t c = 0; c < columns; ++c) {
                    const double x = from[f * columns + c];
                    to[f * columns + c] = x;
                    out.Clipped[c] += (x <= Low[c] || x >= High[c]) ? 1u : 0u;
                }
            filled += take;
            PendingOffset += take;
            if (PendingOffset == chunk.Frames)
                Pending.reset();
            if (filled == frames)
                break;
        }
        out.Frames = frames;
        out.Segment = Segment;
        // Counts only frames handed to Python; frames dropped at a gap are not counted.
        out.FirstIndex = Delivered;
        Delivered += frames;
        if (GapPending) {
            // GapText, made when the reopen event came, also carries the fault; without it a plain
            // reopen sentence is made here. The block number quoted is this block's own, since
            // Blocks is raised only afterwards.
            out.Gap = GapText.empty() ? Say(RecorderMsg::tr("модуль снова открыт, запись "
                                                            "продолжается с блока %1, сегмент %2"),
                                            {std::to_string(Blocks), std::to_string(Segment)})
                                      : GapText;
            GapText.clear();
            GapPending = false;
        }
        ++Blocks;
    }

    void SetLost(const std::string &text) {
        const std::lock_guard<std::mutex> lock(LostMutex);
        LostText = text;
    }

    void Handle(const TStreamEvent &e) {
        // Reopening keeps the fault and publishes it as Lost. The next Running event with a
        // segment above 0 joins that fault to the reopen sentence and clears Lost.
        if (e.State == TStreamState::Reopening) {
            FaultText = Say(RecorderMsg::tr("%1; модуль закрыт, открываю его снова каждую секунду"),
                            {recorder::StreamFaultText(e.Fault)});
            SetLost(FaultText);
        } else if (e.State == TStreamState::Running && e.Segment > 0) {
            // Blocks is the number of the block being filled, which the new segment's chunk
            // restarts and which will carry this text.
            const std::string reopened =
                Say(RecorderMsg::tr("модуль снова открыт, запись продолжается с блока %1, "
                                    "сегмент %2"),
                    {std::to_string(Blocks), std::to_string(e.Segment)});
            GapText = FaultText.empty() ? reopened : FaultText + "; " + reopened;
            FaultText.clear();
            SetLost({});
        } else if (e.State == TStreamState::Failed) {
            // The module would not start (the server went away between the open and the start).
            throw TFailure{KindOf(e.Fault),
                           recorder::StartFaultText(e, Request, OptionsFor(Server))};
        } else if (e.State == TStreamState::GivenUp) {
            // A rate change that reports both rates names them. Any other give-up ends the stream
            // with the pending fault text, or with the fault's own text when none is pending.
            if (e.Fault == TStreamFault::RateChanged && e.Values.size() == 2)
                throw TFailure{kDevice,
                               Say(RecorderMsg::tr("частота отсчётов модуля сменилась с %1 на %2 "
                                                   "Гц; запись окончена"),
                                   {std::to_string(e.Values[0]), std::to_string(e.Values[1])})};
            throw TFailure{kDevice,
                           FaultText.empty() ? recorder::StreamFaultText(e.Fault) : FaultText};
        }
    }

    acquisition::TServer Server;
    acquisition::TModuleRequest Request;
    acquisition::TModuleInfo Info;
    std::vector<double> Low, High;
    TInbox Inbox; // outlives the session, which hands it chunks to its end
    std::unique_ptr<acquisition::TSession> Session;
    std::mutex CallMutex;
    std::atomic<bool> CloseAsked{false};
    // Set by the first take, which starts the session.
    bool Started = false;
    std::optional<acquisition::TChunk> Pending;
    std::size_t PendingOffset = 0;
    // The segment of the frames in the block being filled; 0 until a reopen.
    int Segment = 0;
    std::uint64_t Delivered = 0;
    // Blocks delivered so far; the number quoted in the reopen sentence.
    std::uint64_t Blocks = 0;
    bool GapPending = false;
    // The fault of the reopen in progress, kept until the module runs again.
    std::string FaultText;
    // The sentence for the next block that begins a segment, made when the module runs again.
    std::string GapText;
    mutable std::mutex LostMutex;
    std::string LostText;
};

// Lists the KOVA8 modules of every crate the server reports. Each module the scan could not open
// is opened briefly to tell a busy one apart. The scan runs without the GIL, and the rows become
// dicts only once the GIL is back.
py::list ListModules(std::uint32_t address, std::uint16_t port) {
    struct TRow {
        std::string Crate;
        int Slot = 0;
        bool Opened = false;
        std::string Serial;
        int Variant = 0;
        std::string Firmware;
        double Rate = 0.0;
        bool Busy = false;
    };
    std::vector<TRow> rows;
    std::vector<std::string> failedCrates;
    bool listed = true;
    {
        py::gil_scoped_release release;
        device::TScanOptions listing;
        listing.ReadSampleRate = true;
        // A crate that fails does not stop the scan; its serial is collected and the other crates
        // are still listed.
        listing.StopAtFailedCrate = false;
        Kova8Descriptor d{};
        const device::TCrateScan scan =
            device::ScanCrates(Device(), d, {address, port, FirmwareFile}, listing);
        listed = scan.Status != device::TScanStatus::NotListed;
        for (const device::TScannedCrate &crate : scan.Crates) {
            if (crate.Failed) {
                failedCrates.push_back(crate.Serial);
                continue;
            }
            for (const device::TScannedModule &m : crate.Kova8) {
                TRow row{crate.Serial,      m.Slot,         m.Opened, m.Serial, m.Variant,
                         m.FirmwareVersion, m.SampleRateHz, false};
                // Only modules the scan did not open are probed. A probe that opens the module
                // closes it again at once, and only KOVA8_ERROR_BUSY marks the row busy.
                if (!m.Opened) {
                    Kova8Descriptor probe{};
                    const int status = acquisition::OpenModule(
                        Device(), {address, port}, FirmwareFile, crate.Serial, m.Slot, probe);
                    if (status == 0)
                        Device().KOVA8_Close(&probe);
                    row.Busy = status == KOVA8_ERROR_BUSY;
                }
                rows.push_back(row);
            }
        }
    }
    // The server could not be listed, which is reported as an unreachable server with an empty
    // request, since no module was asked for.
    if (!listed) {
        TStreamEvent e;
        e.Fault = TStreamFault::ServerUnreachable;
        Raise(kDevice, recorder::StartFaultText(e, {}, OptionsFor({address, port})));
    }
    // Failed crates raise only when no module at all was listed, and then only the first one is
    // named; otherwise they are left out of the list.
    if (!failedCrates.empty() && rows.empty())
        Raise(kDevice,
              Say(RecorderMsg::tr("не могу опросить слоты крейта «%1»"), {failedCrates.front()}));
    py::list out;
    for (const TRow &r : rows) {
        py::dict d;
        d["crate"] = r.Crate;
        d["slot"] = r.Slot;
        // A module the scan did not open gets None for its serial, variant and firmware; a rate of
        // zero or less is None too.
        d["serial"] = r.Opened ? py::object(py::str(r.Serial)) : py::object(py::none());
        d["variant"] = r.Opened ? py::object(py::int_(r.Variant)) : py::object(py::none());
        d["firmware"] = r.Opened ? py::object(py::str(r.Firmware)) : py::object(py::none());
        d["sample_rate_hz"] =
            r.Rate > 0.0 ? py::object(py::float_(r.Rate)) : py::object(py::none());
        d["busy"] = r.Busy;
        out.append(d);
    }
    return out;
}

// The package's folder: the firmware image and the English messages lie there in a
// build; installed, they are found where the programs' own lie.
void Setup(const std::string &packageDir, py::object error, py::object notFound, py::object busy,
           py::object deviceError) {
    // Raise uses these four classes from now on; until this runs, every error is a RuntimeError.
    ErrorClass(kError) = std::move(error);
    ErrorClass(kNotFound) = std::move(notFound);
    ErrorClass(kBusy) = std::move(busy);
    ErrorClass(kDevice) = std::move(deviceError);
    const std::filesystem::path dir(packageDir);
    std::error_code ec;
    // The firmware is searched in the package folder, then at acquisition::FirmwarePath(), then in
    // the installed share folder when the earlier choice does not exist.
    FirmwareFile = std::filesystem::exists(dir / KOVA8_FIRMWARE_FILE, ec)
                       ? (dir / KOVA8_FIRMWARE_FILE).string()
                       : acquisition::FirmwarePath();
    const char *installed = "/usr/share/kova8-duvu/" KOVA8_FIRMWARE_FILE;
    if (!std::filesystem::exists(FirmwareFile, ec) && std::filesystem::exists(installed, ec))
        FirmwareFile = installed;
    // English messages are loaded only when the locale variables do not ask for Russian; the
    // candidate files are tried in turn until one loads.
    if (!sinks::RussianWanted(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"))) {
        const std::filesystem::path qm = dir / "kova8-record_en.qm";
        if (!sinks::LoadTranslation(qm.string()) &&
            !sinks::LoadTranslation("/usr/share/kova8-duvu/translations/kova8-record_en.qm"))
            sinks::LoadTranslation(sinks::EnglishTranslationPath());
    }
}

// A measurement setup file: the modules it names, and each channel's value from its mV.
class TSetupFile {
public:
    // Loads and checks the file at construction. A refused file raises ValueError with the reason
    // in the locale's language, so no object exists for a bad setup.
    explicit TSetupFile(const std::string &path) {
        setup::TSetupError error;
        std::optional<setup::TSetup> loaded = setup::LoadSetup(path, error);
        if (!loaded) {
            const bool russian = sinks::RussianWanted(
                std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
            throw py::value_error(
                path + ": " +
                setup::SetupErrorText(error, russian ? setup::TSetupLanguage::Russian
                                                     : setup::TSetupLanguage::English));
        }
        S = std::move(*loaded);
    }

    py::dict Dict() const {
        py::dict d;
        d["server"] = S.Server;
        d["block_seconds"] = S.BlockSeconds;
        py::list modules;
        for (const setup::TModule &m : S.Modules) {
            py::dict md;
            md["crate"] = m.Crate;
            md["slot"] = m.Slot;
            md["reference"] = m.ReferenceV;
            py::list channels;
            for (const setup::TChannel &c : m.Channels) {
                py::dict cd;
                cd["channel"] = c.Channel;
                cd["name"] = c.Name;
                cd["range"] = setup::RangeText(c.RangeCode);
                cd["unit"] = setup::ChannelUnit(c);
                cd["tare_mV"] = c.TareMv;
                cd["enabled"] = c.Enabled;
                py::dict limits;
                // An unset limit becomes None; hysteresis is always a number.
                const auto put = [&limits](const char *name, const std::optional<double> &v) {
                    limits[name] = v ? py::object(py::float_(*v)) : py::object(py::none());
                };
                put("warn_low", c.Limits.WarnLow);
                put("warn_high", c.Limits.WarnHigh);
                put("alarm_low", c.Limits.AlarmLow);
                put("alarm_high", c.Limits.AlarmHigh);
                limits["hysteresis"] = c.Limits.Hysteresis;
                cd["limits"] = limits;
                channels.append(cd);
            }
            md["channels"] = channels;
            modules.append(md);
        }
        d["modules"] = modules;
        return d;
    }

    // The values of samples (frames x columns, mV) of the given channels of a module.
    py::array_t<double>
    Scale(const std::string &crate, int slot, const std::vector<int> &channels,
          const py::array_t<double, py::array::c_style | py::array::forcecast> &samples) const {
        const setup::TModule &m = Module(crate, slot);
        // Only a two-dimensional array has columns; any other shape counts as 0.
        const auto columns = static_cast<std::size_t>(samples.ndim() == 2 ? samples.shape(1) : 0);
        if (columns != channels.size())
            throw py::value_error("the samples' columns and the channels differ in number");
        std::vector<TChannelScaler> scalers;
        // Every channel is looked up before any work, so an unknown channel raises ValueError
        // without touching the samples.
        for (const int channel : channels)
            scalers.push_back(setup::ChannelScaler(m, Channel(m, channel)));
        py::array_t<double> values({samples.shape(0), samples.shape(1)});
        const auto n = static_cast<std::size_t>(samples.shape(0));
        const double *from = samples.data();
        double *to = values.mutable_data();
        {
            // forcecast already gave a C-ordered double array, so plain pointer arithmetic walks
            // it. The raw mV are copied first and then scaled in place column by column, starting
            // at offset c with the row length as step, all without the GIL.
            py::gil_scoped_release release;
            std::copy(from, from + n * columns, to);
            for (std::size_t c = 0; c < columns; ++c)
                scalers[c].ApplyInPlace(to + c, n, columns);
        }
        return values;
    }

    std::vector<std::string> Units(const std::string &crate, int slot,
                                   const std::vector<int> &channels) const {
        const setup::TModule &m = Module(crate, slot);
        std::vector<std::string> units;
        for (const int channel : channels)
            units.push_back(setup::ChannelUnit(Channel(m, channel)));
        return units;
    }

private:
    const setup::TModule &Module(const std::string &crate, int slot) const {
        const setup::TModule *m = setup::FindModule(S, crate, slot);
        if (!m)
            throw py::value_error("the setup has no module in slot " + std::to_string(slot) +
                                  " of crate " + crate);
        return *m;
    }
    // The first entry with that channel number wins; when there is none, the ValueError names the
    // module.
    static const setup::TChannel &Channel(const setup::TModule &m, int channel) {
        for (const setup::TChannel &c : m.Channels)
            if (c.Channel == channel)
                return c;
        throw py::value_error("the setup has no channel " + std::to_string(channel) +
                              " for the module in slot " + std::to_string(m.Slot) + " of crate " +
                              m.Crate);
    }
    setup::TSetup S;
};

int RangeIndex(const std::string &name) {
    return recorder::RangeIndexFromName(name);
}

std::vector<std::string> RangeNames() {
    std::vector<std::string> names;
    // The position in the list is the index that range_index returns.
    for (int r = 0; r < kRangeCount; ++r)
        names.push_back(RangeShortName(r).toStdString());
    return names;
}

} // namespace

// Until setup is called, the firmware path is empty and every error is a RuntimeError.
PYBIND11_MODULE(_kova8, m) {
    m.doc() = "The native half of kova8: the module stream and the crate listing.";
    m.def("setup", &Setup, "Tells the native half the package folder and the error classes.");
    m.def("list_modules", &ListModules, py::arg("address"), py::arg("port"),
          "The KOVA8 modules of every crate the server lists, as dicts.");
    m.def("range_index", &RangeIndex, "The range index of a range name, -1 for none.");
    m.def("range_names", &RangeNames, "The eight range names in index order.");
    py::class_<TSetupFile>(m, "SetupFile", "A measurement setup file, loaded and checked.")
        .def(py::init<const std::string &>(), py::arg("path"))
        .def("as_dict", &TSetupFile::Dict, "The setup's server, block time and modules.")
        .def("scale", &TSetupFile::Scale, py::arg("crate"), py::arg("slot"), py::arg("channels"),
             py::arg("samples"), "The values of samples in mV after tare and scaling.")
        .def("units", &TSetupFile::Units, py::arg("crate"), py::arg("slot"), py::arg("channels"),
             "Each channel's unit.");
    py::class_<TStream>(m, "Stream", "An open module's stream of blocks.")
        .def(py::init<const std::string &, int, const std::vector<int> &, const std::vector<int> &,
                      int, std::uint32_t, std::uint16_t>(),
             py::arg("crate"), py::arg("slot"), py::arg("channels"), py::arg("ranges"),
             py::arg("reference"), py::arg("address"), py::arg("port"))
        .def("info", &TStream::InfoDict, "The module as opened.")
        .def("take", &TStream::Take, py::arg("frames"),
             "The next block: (samples, segment, first_index, t0_us, clipped, gap_text).")
        .def("close", &TStream::CloseReleased, "Stops and closes the module.")
        .def_property_readonly("closed", &TStream::Closed, "Whether the module is closed.")
        .def_property_readonly("lost", &TStream::Lost,
                               "Why the module is being reopened now; empty while it delivers.");
}
