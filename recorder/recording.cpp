/*
 * Runs one recording from the parsed options: opens each requested module through a session, opens
 * every output file, streams blocks until a limit, a stop request, a fault, an overrun or a nearly
 * full disk ends the run, then stops the session and reports a summary. Record builds a
 * TRecording, whose Run calls Prepare, OpenFiles and Finish in that order. The session and the
 * record writer report on their own threads into a TInbox mailbox. Only the recorder's thread
 * drains it, through Handle, which turns each item into messages, progress and, at the end, an
 * exit code.
 */
#include "recorder/recording.h"

#include "acquisition/firmware.h"
#include "acquisition/mailbox.h"
#include "acquisition/session.h"
#include "acquisition/sinks/csvrow.h"
#include "acquisition/sinks/csvsink.h"
#include "acquisition/sinks/hdf5sink.h"
#include "acquisition/sinks/messages.h"
#include "acquisition/sinks/recordwriter.h"
#include "measurement/multimeterblock.h"
#include "measurement/rangetable.h"
#include "recorder/modulelookup.h"
#include "setup/setupfile.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#ifndef KOVA_PROGRAM_VERSION
// Used when the build gives no version; it goes into each record's info beside the command line.
#define KOVA_PROGRAM_VERSION "unknown"
#endif

namespace recorder {

using acquisition::TStreamEvent;
using acquisition::TStreamFault;
using acquisition::TStreamState;
using sinks::Say;
using sinks::TBlockRow;

namespace {

using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// What may wait for the files, all modules together: a quarter second of 8
// channels at 1 MHz. A disk that falls behind longer holds the streams back for
// up to two seconds more (the session's wait) before the run ends as overrun;
// the recorder's memory stays within some 40 MB whatever the block.
constexpr std::size_t kWriterQueueBytes = std::size_t{16} << 20;

// Shortest %g form for messages, so 30.0 prints as "30" and 0.5 as "0.5".
std::string Seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Fixed number of decimals, so Fixed(1000, 3) gives "1000.000".
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Divides by 1024 only while the division is exact, so no rounding shows: the default 100 << 20
// gives "100M", while 1536 stays "1536". It stops at T.
std::string SizeText(std::uint64_t bytes) {
    const char *units[] = {"", "K", "M", "G", "T"};
    std::size_t u = 0;
    while (u + 1 < std::size(units) && bytes >= 1024 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++u;
    }
    return std::to_string(bytes) + units[u];
}

// The window's wording, in the recorder's language.
std::string SizingText(TBlockSizing::Result result) {
    // Ok falls through to the empty string; Prepare only calls this for the other outcomes.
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

// What the core and the writer report, handed to the recorder's own thread,
// the only one that speaks.
class TInbox : public acquisition::TConsumer, public sinks::TRecordListener {
public:
    // One record type for every kind of report. For Overflow, LastWhole carries the queued byte
    // count rather than a block number, and Module stays 0.
    struct TItem {
        enum class Kind { Event, Row, Finished, Failed, Overflow } What = Kind::Event;
        std::size_t Module = 0;
        TStreamEvent Event;
        TBlockRow Row;
        std::string Message;
        bool ReaderGone = false;
        long long LastWhole = -1;
    };

    // Kind keeps its default, Event; the module index comes from the event itself.
    void OnEvent(const TStreamEvent &event) override {
        TItem item;
        item.Module = event.Module;
        item.Event = event;
        Put(std::move(item));
    }
    void Row(std::size_t module, const TBlockRow &row) override {
        TItem item;
        item.What = TItem::Kind::Row;
        item.Module = module;
        item.Row = row;
        Put(std::move(item));
    }
    void Finished(std::size_t module) override {
        TItem item;
        item.What = TItem::Kind::Finished;
        item.Module = module;
        Put(std::move(item));
    }
    void Failed(std::size_t module, const std::string &message, bool readerGone,
                long long lastWhole) override {
        TItem item;
        item.What = TItem::Kind::Failed;
        item.Module = module;
        item.Message = message;
        item.ReaderGone = readerGone;
        item.LastWhole = lastWhole;
        Put(std::move(item));
    }
    // Module is left at 0, so Handle's Modules.at(0) finds the first module for this run-wide
    // report.
    void Overflow(std::size_t queuedBytes) override {
        TItem item;
        item.What = TItem::Kind::Overflow;
        item.LastWhole = static_cast<long long>(queuedBytes);
        Put(std::move(item));
    }

    // The next item, waiting at most this long.
    std::optional<TItem> Take(std::chrono::milliseconds wait) { return Mail.Take(wait); }

private:
    // Every report goes through the mailbox, so the callbacks never touch TRecording's state or
    // print from their own threads.
    void Put(TItem &&item) { Mail.Put(std::move(item)); }
    acquisition::TMailbox<TItem> Mail;
};

// The channels a module records, as the CSV's columns name them.
std::array<bool, KOVA8_MAX_CHANNELS> Enabled(const acquisition::TModuleInfo &info) {
    // Channels in the info are numbered from 1, so channel 3 sets index 2.
    std::array<bool, KOVA8_MAX_CHANNELS> enabled{};
    for (const int channel : info.Channels)
        enabled[static_cast<std::size_t>(channel - 1)] = true;
    return enabled;
}

// Per-module bookkeeping. N is the samples per channel in a block. Segment is FirstSegment (from
// files being appended to) plus the session's reopen count. Gaps counts reopenings. Clipping holds
// each recorded channel's last clipped state, and RetrySaid keeps the retry message to once per
// module.
struct TModuleRun {
    acquisition::TModuleRequest Request;
    acquisition::TModuleInfo Info;
    std::uint32_t N = 0;
    int FirstSegment = 0;
    int Segment = 0;
    std::uint64_t Blocks = 0;
    int Gaps = 0;
    std::uint64_t ClippedBlocks = 0;
    std::vector<bool> Clipping;
    bool Finished = false;
    bool RetrySaid = false;
    TStreamState State = TStreamState::Opening;
    std::string LastValues;
    double Elapsed = 0.0;
    std::string Label; // "CRATE:SLOT" of several modules, "" of one
};

// Holds the device, options, stop flag and reporter by reference, so all four must outlive Run.
class TRecording {
public:
    TRecording(TKovaDevice &device, const TOptions &options, std::string commandLine,
               const std::atomic<bool> &stop, TReporter &reporter)
        : Device(device), O(options), CommandLine(std::move(commandLine)), Stop(stop),
          Reporter(reporter) {}

    int Run();
    // Set by Finish when the session did not close within its time; Record passes it to the
    // caller.
    bool Abandoned = false;

private:
    int Prepare();
    int OpenFiles(std::vector<sinks::TRecordedModule> &recorded);
    void Handle(const TInbox::TItem &item, std::optional<int> &end);
    void ReportClipping(TModuleRun &m, const TBlockRow &row);
    void ShowProgress();
    bool DiskFull(std::string &message) const;
    // Stops the session within the stop time and closes the files; the exit code.
    int Finish(int exitCode, const std::string &note = {});
    std::string Prefix(const TModuleRun &m) const {
        return m.Label.empty() ? std::string() : m.Label + ": ";
    }

    TKovaDevice &Device;
    const TOptions &O;
    std::string CommandLine;
    const std::atomic<bool> &Stop;
    TReporter &Reporter;

    std::unique_ptr<acquisition::TSession> Session;
    TInbox Inbox;
    std::unique_ptr<sinks::TRecordWriter> Writer;
    std::vector<TModuleRun> Modules;
    SystemClock::time_point StartUtc;
    std::vector<std::string> Folders; // where files are written, for the free-space guard
    std::vector<std::string> Stopped; // how a stop request ended the run, per module
    // Set when the reader of standard output went away; Run then ends without a summary.
    bool ReaderGone = false;
};

// Returns -1 when a stop request came while modules were opening; otherwise an exit code, kExitOk
// once every module is open and has a valid block size.
int TRecording::Prepare() {
    acquisition::TStreamOptions streamOptions;
    streamOptions.Server = Server(O);
    streamOptions.FirmwarePath = acquisition::FirmwarePath();
    streamOptions.GiveUpAfter = O.GiveUpAfter;
    Session = std::make_unique<acquisition::TSession>(Device, streamOptions);
    Session->Attach(Inbox, acquisition::TDelivery::Events);
    // Starts from the command line's channels, ranges and reference, and lets a setup entry for
    // the same crate and slot replace whichever of them was not given.
    auto add = [&](const std::string &crate, int slot) {
        TModuleRun m;
        m.Request.Crate = crate;
        m.Request.Slot = slot;
        m.Request.Enabled = O.Enabled;
        m.Request.Range = O.Range;
        m.Request.Reference = O.Reference;
        // The setup's channels, ranges and reference, where the command line is silent.
        if (const setup::TModule *planned =
                O.Setup ? setup::FindModule(*O.Setup, crate, slot) : nullptr) {
            if (!O.ChannelsGiven) {
                // The setup lists channels explicitly, so any channel it does not name stays off.
                m.Request.Enabled.fill(false);
                for (const setup::TChannel &c : planned->Channels)
                    m.Request.Enabled[static_cast<std::size_t>(c.Channel - 1)] = c.Enabled;
            }
            if (!O.RangesGiven)
                for (const setup::TChannel &c : planned->Channels)
                    m.Request.Range[static_cast<std::size_t>(c.Channel - 1)] =
                        RangeIndexFromModuleCode(c.RangeCode);
            if (!O.ReferenceGiven)
                m.Request.Reference = planned->ReferenceV == 2.5 ? 0 : 1;
        }
        // Labels appear only with several --module options; one module prints without a prefix.
        if (O.Modules.size() > 1)
            m.Label = crate + ":" + std::to_string(slot);
        Session->Add(m.Request);
        Modules.push_back(std::move(m));
    };
    // Without --module, the single module of --crate and --slot is added, and the loop below adds
    // nothing.
    if (O.Modules.empty())
        add(O.CrateSerial, O.Slot);
    for (const auto &[crate, slot] : O.Modules)
        add(crate, slot);
    Session->Prepare();
    // Polls WaitPrepared in 20 ms steps and drains events in between, so retry and failure
    // messages appear while modules are still opening.
    for (;;) {
        const auto prepared =
            Session->WaitPrepared(SteadyClock::now() + std::chrono::milliseconds(20));
        while (const auto item = Inbox.Take(std::chrono::milliseconds(0))) {
            const TStreamEvent &e = item->Event;
            TModuleRun &m = Modules.at(item->Module);
            m.State = e.State;
            // The first retry of a module is reported once; later retries stay silent until
            // success or failure.
            if (e.State == TStreamState::Opening && e.Retrying && !m.RetrySaid) {
                m.RetrySaid = true;
                Reporter.Error(
                    Prefix(m) +
                    Say(RecorderMsg::tr("%1; пробую снова каждую секунду не дольше %2 с"),
                        {StartFaultText(e, m.Request, O), Seconds(O.GiveUpAfter)}));
            }
            if (e.State == TStreamState::Failed) {
                std::string text = StartFaultText(e, m.Request, O);
                if (e.Retrying)
                    text = Say(RecorderMsg::tr("%1; ждал %2 с"), {text, Seconds(O.GiveUpAfter)});
                Reporter.Error(Prefix(m) + text);
                int code = StartFaultExitCode(e.Fault);
                // A named crate with no such module is treated as a usage error, since the
                // argument itself points nowhere.
                if (e.Fault == TStreamFault::NoModule && !m.Request.Crate.empty())
                    code = kExitUsage;
                return code;
            }
        }
        // Checked after the events, so a failure already reported takes precedence over the stop.
        if (Stop)
            return -1;
        if (prepared == acquisition::TSession::TPrepared::Ready)
            break;
    }
    // Block sizing needs the module's actual sample rate and channel count, so it is done per
    // module only after the session knows them; modules may end up with different N.
    for (std::size_t i = 0; i < Modules.size(); ++i) {
        TModuleRun &m = Modules[i];
        m.Info = Session->Info(i);
        const TBlockSizing sizing = SizeBlock(O.BlockSeconds, m.Info.SampleRateHz,
                                              static_cast<std::uint32_t>(m.Info.Channels.size()));
        if (sizing.Outcome != TBlockSizing::Result::Ok) {
            Reporter.Error(Prefix(m) +
                           Say(RecorderMsg::tr("--block %1: %2 (частота отсчётов %3 Гц)"),
                               {Fixed(O.BlockSeconds, 6), SizingText(sizing.Outcome),
                                Fixed(m.Info.SampleRateHz, 3)}));
            return kExitUsage;
        }
        m.N = sizing.SamplesPerChannel;
        // All channels start unclipped, so the first clipped row is reported as a change.
        m.Clipping.assign(m.Info.Channels.size(), false);
    }
    return kExitOk;
}

// Builds each module's sinks and record info, then opens them all together. Folders gets each
// written file for the free-space guard. On success each module's first segment is taken from the
// files.
int TRecording::OpenFiles(std::vector<sinks::TRecordedModule> &recorded) {
    std::shared_ptr<sinks::THdf5File> raw;
    // One shared HDF5 file is used only with several modules, each in its own group; a single
    // module's sink opens O.Raw itself.
    if (!O.Raw.empty() && Modules.size() > 1)
        raw = std::make_shared<sinks::THdf5File>(O.Raw);
    sinks::THdf5Layout layout;
    layout.Sync = O.Sync;
    std::vector<sinks::TRecordInfo> infos;
    for (const TModuleRun &m : Modules) {
        sinks::TRecordedModule r;
        r.Info = m.Info;
        r.FramesPerBlock = m.N;
        const setup::TModule *planned =
            O.Setup ? setup::FindModule(*O.Setup, m.Info.Crate, m.Info.Slot) : nullptr;
        std::vector<std::string> units;
        // Scalers and units exist only with a setup, one per recorded channel in the order of
        // Info.Channels.
        if (O.Setup) {
            // Channels the setup does not describe are plain mV.
            for (const int channel : m.Info.Channels) {
                const setup::TChannel *c = nullptr;
                // If the setup lists a channel twice, the last entry wins.
                if (planned)
                    for (const setup::TChannel &candidate : planned->Channels)
                        if (candidate.Channel == channel)
                            c = &candidate;
                r.Scalers.push_back(c ? setup::ChannelScaler(*planned, *c) : TChannelScaler());
                units.push_back(c ? setup::ChannelUnit(*c) : "mV");
            }
        }
        const std::string group = sinks::ModuleGroup(m.Info);
        if (!O.Raw.empty()) {
            if (raw)
                r.Sinks.push_back(std::make_unique<sinks::THdf5Sink>(raw, "/" + group, layout));
            else
                r.Sinks.push_back(std::make_unique<sinks::THdf5Sink>(O.Raw, layout));
        }
        // --raw alone writes no CSV; --output - puts it beside the raw file on standard output.
        if (O.Raw.empty() || !O.Output.empty()) {
            const std::string csv =
                Modules.size() > 1 ? sinks::ModuleFile(O.Output, m.Info) : O.Output;
            r.Sinks.push_back(std::make_unique<sinks::TCsvSink>(csv, Enabled(m.Info), O.Stats,
                                                                O.Sync, O.Setup != nullptr));
            // Standard output, as "-" or empty, has no folder to watch.
            if (!csv.empty() && csv != "-")
                Folders.push_back(csv);
        }
        sinks::TRecordInfo info =
            sinks::RecordInfoFor(m.Info, StartUtc, KOVA_PROGRAM_VERSION, CommandLine);
        if (O.Setup) {
            info.SetupJson = setup::SetupJson(*O.Setup, false);
            info.Units = units;
        }
        infos.push_back(info);
        recorded.push_back(std::move(r));
    }
    if (!O.Raw.empty())
        Folders.push_back(O.Raw);
    // Every file is checked before any is written: a refused append writes nothing.
    std::string message;
    std::vector<std::string> notices;
    const sinks::TOpenResult opened = sinks::OpenRecording(recorded, infos, message, notices);
    for (const std::string &notice : notices)
        Reporter.Error(notice);
    if (opened != sinks::TOpenResult::Ok) {
        Reporter.Error(message);
        // Differs means the files on disk do not match this recording, so it counts as a usage
        // error; any other refusal is a failure.
        return opened == sinks::TOpenResult::Differs ? kExitUsage : kExitFailure;
    }
    // Segments continue the numbering found in files being appended to.
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        Modules[i].FirstSegment = recorded[i].FirstSegment;
        Modules[i].Segment = recorded[i].FirstSegment;
    }
    return kExitOk;
}

// Checks the folder of each written file. A bare file name means the current folder, and a folder
// statvfs cannot read is skipped. The first folder under O.MinFree (100 MiB by default) ends the
// run with a message.
bool TRecording::DiskFull(std::string &message) const {
    for (const std::string &file : Folders) {
        std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (folder.empty())
            folder = ".";
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) != 0)
            continue;
        // f_bavail counts blocks available to an unprivileged process, in units of f_frsize.
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free < O.MinFree) {
            message = Say(RecorderMsg::tr("на диске с файлом %1 свободно меньше %2 (--min-free); "
                                          "запись окончена, файлы целы"),
                          {file, SizeText(O.MinFree)});
            return true;
        }
    }
    return false;
}

// Reports only changes of a channel's clipped state, once when it starts and once when it ends,
// naming the block. ClippedBlocks counts rows with at least one clipped channel. The loop stops at
// the shorter of the row's channels and the module's state.
void TRecording::ReportClipping(TModuleRun &m, const TBlockRow &row) {
    bool any = false;
    for (std::size_t c = 0; c < row.Channels.size() && c < m.Clipping.size(); ++c) {
        const bool clipped = row.Channels[c].Clipped > 0;
        any = any || clipped;
        if (clipped == m.Clipping[c])
            continue;
        m.Clipping[c] = clipped;
        const int channel = m.Info.Channels[c];
        const std::string range = RangeShortName(m.Info.RangeIndex[c]).toStdString();
        Reporter.Error(
            Prefix(m) +
            Say(clipped ? RecorderMsg::tr("канал %1: отсчёты на пределе диапазона %2 с блока %3")
                        : RecorderMsg::tr("канал %1: отсчёты снова в пределах "
                                          "диапазона %2 с блока %3"),
                {std::to_string(channel), range, std::to_string(row.Block)}));
    }
    m.ClippedBlocks += any ? 1 : 0;
}

// With one module, that module's own counts and last values are shown. With several, the count is
// the smallest block count and the time is the largest elapsed: modules at 12 and 10 blocks show
// 10, followed by each module's count and state.
void TRecording::ShowProgress() {
    if (Modules.size() == 1) {
        const TModuleRun &m = Modules.front();
        Reporter.Progress(m.Blocks, m.Elapsed, m.LastValues);
        return;
    }
    // Several modules: each one's blocks and state, in the order given.
    std::uint64_t least = UINT64_MAX;
    double elapsed = 0.0;
    std::string text;
    for (const TModuleRun &m : Modules) {
        least = std::min(least, m.Blocks);
        elapsed = std::max(elapsed, m.Elapsed);
        if (!text.empty())
            text += " | ";
        text += m.Label + " " + std::to_string(m.Blocks);
        if (m.State == TStreamState::Reopening)
            text += RecorderMsg::tr(" (открываю снова)");
        else if (m.Finished)
            text += RecorderMsg::tr(" (готово)");
    }
    Reporter.Progress(least, elapsed, text);
}

// Applies one inbox item to its module's state and sets end to an exit code when the item ends the
// run; items that don't end it leave end untouched.
void TRecording::Handle(const TInbox::TItem &item, std::optional<int> &end) {
    TModuleRun &m = Modules.at(item.Module);
    switch (item.What) {
    case TInbox::TItem::Kind::Event: {
        const TStreamEvent &e = item.Event;
        m.State = e.State;
        if (e.State == TStreamState::Reopening) {
            Reporter.Error(
                Prefix(m) +
                (O.GiveUpAfter > 0.0
                     ? Say(RecorderMsg::tr("%1; модуль закрыт, открываю его снова каждую секунду "
                                           "не дольше %2 с"),
                           {StreamFaultText(e.Fault), Seconds(O.GiveUpAfter)})
                     : Say(RecorderMsg::tr("%1; модуль закрыт, открываю его снова каждую секунду"),
                           {StreamFaultText(e.Fault)})));
        } else if (e.State == TStreamState::Running && e.Segment > 0) {
            m.Segment = m.FirstSegment + e.Segment;
            ++m.Gaps;
            Reporter.Error(
                Prefix(m) +
                Say(RecorderMsg::tr("модуль снова открыт, запись продолжается с блока "
                                    "%1, сегмент %2"),
                    {std::to_string(Writer->Blocks(item.Module)), std::to_string(m.Segment)}));
        } else if (e.State == TStreamState::GivenUp) {
            // The rate-change wording needs exactly the old and new rates; any other give-up is
            // reported as a timeout.
            if (e.Fault == TStreamFault::RateChanged && e.Values.size() == 2)
                Reporter.Error(Prefix(m) +
                               Say(RecorderMsg::tr("частота отсчётов модуля сменилась с %1 на %2 "
                                                   "Гц; запись окончена"),
                                   {Fixed(e.Values[0], 3), Fixed(e.Values[1], 3)}));
            else
                Reporter.Error(Prefix(m) +
                               Say(RecorderMsg::tr("модуль не открылся за %1 с; запись окончена"),
                                   {Seconds(O.GiveUpAfter)}));
            end = kExitFailure;
        }
        break;
    }
    case TInbox::TItem::Kind::Row:
        // Blocks is the row's index plus one, so row 0 means one block. Elapsed is the block's
        // start plus its length: a row starting at 0.5 s with 500 samples at 1000 Hz gives 1.0 s.
        m.Blocks = item.Row.Block + 1;
        m.Elapsed =
            item.Row.ElapsedSeconds + static_cast<double>(item.Row.Samples) / m.Info.SampleRateHz;
        m.LastValues.clear();
        for (const sinks::TChannelFigures &c : item.Row.Channels) {
            if (!m.LastValues.empty())
                m.LastValues += ' ';
            m.LastValues += Fixed(c.Mean, sinks::kMillivoltDecimals);
            // '!' marks a channel that had clipped samples in this block.
            if (c.Clipped > 0)
                m.LastValues += '!';
        }
        ReportClipping(m, item.Row);
        ShowProgress();
        break;
    case TInbox::TItem::Kind::Finished:
        m.Finished = true;
        // The run ends cleanly only once every module has reached its limit.
        if (std::all_of(Modules.begin(), Modules.end(),
                        [](const TModuleRun &r) { return r.Finished; }))
            end = kExitOk;
        break;
    case TInbox::TItem::Kind::Failed:
        if (item.ReaderGone) { // `| head`: the reader has what it wanted
            ReaderGone = true;
            end = kExitOk;
            break;
        }
        // LastWhole below zero means no whole row reached the file.
        Reporter.Error(Prefix(m) + (item.LastWhole < 0
                                        ? Say(RecorderMsg::tr("%1; запись окончена, в файле целые "
                                                              "строки блоков 0–(нет)"),
                                              {item.Message})
                                        : Say(RecorderMsg::tr("%1; запись окончена, в файле целые "
                                                              "строки блоков 0–%2"),
                                              {item.Message, std::to_string(item.LastWhole)})));
        end = kExitFailure;
        break;
    case TInbox::TItem::Kind::Overflow:
        Reporter.Error(RecorderMsg::tr("запись на диск не успевает за модулями: очередь к файлам "
                                       "переполнена; запись окончена"));
        end = kExitFailure;
        break;
    }
}

// Allows the session four fifths of kStopSeconds to stop, then handles only the rows still
// waiting; events and faults are dropped, as is any end they would set. A failed writer close
// turns only an otherwise clean exit into a failure. The note comes after the writer's messages.
int TRecording::Finish(int exitCode, const std::string &note) {
    const bool closed = Session->Stop(
        SteadyClock::now() + std::chrono::milliseconds(static_cast<int>(kStopSeconds * 800)));
    Abandoned = !closed;
    // What the session's end still handed over: rows and faults before the stop.
    std::optional<int> ignored;
    while (const auto item = Inbox.Take(std::chrono::milliseconds(0)))
        if (item->What == TInbox::TItem::Kind::Row)
            Handle(*item, ignored);
    if (Writer) {
        std::vector<std::string> messages;
        if (!Writer->Close(messages) && exitCode == kExitOk)
            exitCode = kExitFailure;
        for (const std::string &message : messages)
            Reporter.Error(message);
    }
    if (!note.empty())
        Reporter.Note(note);
    if (!closed)
        Reporter.Error(Say(RecorderMsg::tr("модуль не закрылся за %1 с: сервер не отвечает; он "
                                           "закроет модуль, когда связь оборвётся"),
                           {Seconds(kStopSeconds)}));
    return exitCode;
}

int TRecording::Run() {
    StartUtc = SystemClock::now();
    const int prepared = Prepare();
    // A stop during opening is not an error: the run exits cleanly with a note.
    if (prepared < 0 || Stop)
        return Finish(kExitOk, RecorderMsg::tr("запись прервана до начала"));
    if (prepared != kExitOk)
        return Finish(prepared);

    std::vector<sinks::TRecordedModule> recorded;
    // When files cannot be opened, the session is stopped and the sinks already built are closed
    // through a throwaway writer before returning.
    if (const int opened = OpenFiles(recorded); opened != kExitOk) {
        Session->Stop(SteadyClock::now() + std::chrono::milliseconds(800));
        std::vector<std::string> ignored;
        sinks::TRecordWriter(std::move(recorded), {}, Inbox).Close(ignored);
        return opened;
    }
    // The writer is attached losslessly only after the files are open, and Start follows the
    // attach, so no block reaches the session before the writer can take it.
    Writer = std::make_unique<sinks::TRecordWriter>(
        std::move(recorded), sinks::TRecordLimits{O.Blocks, O.Duration}, Inbox);
    Session->Attach(*Writer, acquisition::TDelivery::Lossless, kWriterQueueBytes);
    Session->Start();

    std::optional<int> end;
    // The epoch start makes the first pass check free space at once.
    SteadyClock::time_point lastSpaceCheck{};
    for (;;) {
        // The 20 ms wait bounds how late a stop request, an overrun or a full disk is noticed.
        if (const auto item = Inbox.Take(std::chrono::milliseconds(20)))
            Handle(*item, end);
        if (end)
            break;
        // The incomplete block's index equals the count of whole blocks written, hence the same
        // number twice in the message.
        if (Stop) {
            // Said in a log too: a run ended by a signal is told from one that
            // crashed. Each module has its own blocks: one line each.
            for (const TModuleRun &m : Modules) {
                const std::string blocks = std::to_string(m.Blocks);
                Stopped.push_back(
                    Prefix(m) +
                    (m.State == TStreamState::Reopening
                         ? Say(RecorderMsg::tr("запись прервана во время повторного открытия "
                                               "модуля, записано блоков: %1"),
                               {blocks})
                         : Say(RecorderMsg::tr("запись прервана: неполный блок %1 отброшен, "
                                               "записано блоков: %2"),
                               {blocks, blocks})));
            }
            end = kExitOk;
            break;
        }
        // The writer's lag is polled directly and reported through a synthesized Overflow item,
        // which Handle files under module 0.
        if (Session->Overrun(*Writer)) { // said at once, even while the writer is stuck
            TInbox::TItem overrun;
            overrun.What = TInbox::TItem::Kind::Overflow;
            overrun.LastWhole = -1;
            Handle(overrun, end);
            break;
        }
        // Free space is checked at most every half second.
        if (SteadyClock::now() - lastSpaceCheck > std::chrono::milliseconds(500)) {
            lastSpaceCheck = SteadyClock::now();
            std::string message;
            if (DiskFull(message)) {
                Reporter.Error(message);
                end = kExitFailure;
                break;
            }
        }
    }
    // Every break follows a set end, so *end is valid here.
    const int code = Finish(*end);
    if (ReaderGone)
        return code; // quietly: the run did what its reader wanted
    Reporter.Done();
    for (const std::string &line : Stopped)
        Reporter.Summary(line);
    // Each reopening starts a new segment, so segments are gaps plus one.
    for (const TModuleRun &m : Modules)
        Reporter.Summary(Prefix(m) +
                         Say(RecorderMsg::tr("записано блоков: %1, сегментов: %2, разрывов: %3, "
                                             "блоков с отсчётами на пределе диапазона: %4"),
                             {std::to_string(m.Blocks), std::to_string(m.Gaps + 1),
                              std::to_string(m.Gaps), std::to_string(m.ClippedBlocks)}));
    return code;
}

} // namespace

// Runs one recording to its end and returns the exit code together with whether the session was
// left unclosed.
TRecordResult Record(TKovaDevice &device, const TOptions &options, const std::string &commandLine,
                     const std::atomic<bool> &stop, TReporter &reporter) {
    TRecording recording(device, options, commandLine, stop, reporter);
    TRecordResult result;
    result.ExitCode = recording.Run();
    result.Abandoned = recording.Abandoned;
    return result;
}

} // namespace recorder
