/*
 * Sets up and drives the recording of a session. Helpers name each module's group and file and
 * build its TRecordInfo, and OpenRecording checks every sink before opening any. TRecordWriter
 * keeps a TBlockCutter and a row for each module. Each chunk goes through that module's cutter,
 * whose callbacks pass segment starts, samples and finished blocks to every sink in order and
 * report rows, ends and failures to the listener. A module's Done flag stops all further delivery
 * to it, and Close closes and drops every sink.
 */
#include "acquisition/sinks/recordwriter.h"

#include "acquisition/sinks/csvrow.h"
#include "measurement/rangetable.h"

#include <algorithm>
#include <filesystem>

namespace sinks {

std::string ModuleGroup(const acquisition::TModuleInfo &module) {
    return module.Crate + "_" + std::to_string(module.Slot);
}

std::string ModuleFile(const std::string &path, const acquisition::TModuleInfo &module) {
    const std::filesystem::path p(path);
    // "/data/run.csv" with crate "ABC" in slot 3 gives "/data/run-ABC_3.csv". A path without an
    // extension gets no suffix.
    const std::string name = p.stem().string() + "-" + ModuleGroup(module) + p.extension().string();
    return (p.parent_path() / name).string();
}

TRecordInfo RecordInfoFor(const acquisition::TModuleInfo &module,
                          std::chrono::system_clock::time_point start,
                          const std::string &programVersion, const std::string &commandLine) {
    TRecordInfo info;
    info.CrateSerial = module.Crate;
    info.Slot = module.Slot;
    info.ModuleSerial = module.Serial;
    info.Variant = module.Variant;
    info.FirmwareVersion = module.FirmwareVersion;
    info.SampleRateHz = module.SampleRateHz;
    info.Channels = module.Channels;
    // Each entry of RangeIndex is converted to a code, so the codes follow the same order.
    for (const int range : module.RangeIndex)
        info.RangeCodes.push_back(ModuleRangeCode(range));
    info.ReferenceVolts = module.ReferenceVolts;
    info.ProgramVersion = programVersion;
    info.StartUtc = UtcText(start);
    info.CommandLine = commandLine;
    return info;
}

TOpenResult OpenRecording(std::vector<TRecordedModule> &modules,
                          const std::vector<TRecordInfo> &infos, std::string &message,
                          std::vector<std::string> &notices) {
    for (std::size_t i = 0; i < modules.size(); ++i) {
        int first = 0;
        for (const auto &sink : modules[i].Sinks) {
            const TOpenResult checked = sink->Check(infos.at(i), message);
            if (checked != TOpenResult::Ok)
                return checked;
            // If one file would continue at segment 3 and another at segment 5, the module starts
            // at 5, so no file reuses a segment number.
            first = std::max(first, sink->NextSegment());
        }
        modules[i].FirstSegment = first;
    }
    for (std::size_t i = 0; i < modules.size(); ++i)
        for (const auto &sink : modules[i].Sinks) {
            const TOpenResult opened = sink->Open(infos[i], modules[i].FirstSegment, message);
            if (opened != TOpenResult::Ok)
                return opened;
            if (std::string notice = sink->Notice(); !notice.empty())
                notices.push_back(std::move(notice));
        }
    return TOpenResult::Ok;
}

TRecordWriter::TRecordWriter(std::vector<TRecordedModule> modules, TRecordLimits limits,
                             TRecordListener &listener)
    : Limits(limits), Listener(listener) {
    for (TRecordedModule &recorded : modules) {
        auto m = std::make_unique<TModule>();
        m->Cutter = std::make_unique<acquisition::TBlockCutter>(
            recorded.Info, recorded.FramesPerBlock, recorded.FirstSegment, recorded.Scalers);
        // The row's vectors are sized once here, and the Block callback refills them in place for
        // every block.
        m->Row.Channels.resize(recorded.Info.Channels.size());
        m->Row.Scaled.resize(recorded.Scalers.size());
        // The move comes after the cutter is built, because the cutter reads Info and Scalers from
        // recorded.
        m->Recorded = std::move(recorded);
        Modules.push_back(std::move(m));
    }
}

std::uint64_t TRecordWriter::Blocks(std::size_t module) const {
    // Written is atomic, so this read is well defined while the consumer thread keeps updating the
    // count.
    return Modules.at(module)->Written.load();
}

void TRecordWriter::OnChunk(const acquisition::TChunk &chunk) {
    // A chunk for a module index outside the list is ignored.
    if (chunk.Module >= Modules.size())
        return;
    TModule &m = *Modules[chunk.Module];
    if (!m.Done)
        Deliver(m, chunk);
}

bool TRecordWriter::Deliver(TModule &m, const acquisition::TChunk &chunk) {
    const std::size_t module = chunk.Module;
    std::string message;
    // Marks the module done so that later chunks skip it, and reports it as a pipe whose reader
    // left if any of its sinks says so.
    auto fail = [&](long long lastWhole) {
        m.Done = true;
        bool gone = false;
        for (const auto &sink : m.Recorded.Sinks)
            gone = gone || sink->ReaderGone();
        Listener.Failed(module, message, gone, lastWhole);
        return false;
    };
    acquisition::TBlockCutter::TCallbacks on;
    on.Segment = [&](int segment, std::chrono::system_clock::time_point utc, std::uint64_t first) {
        for (const auto &sink : m.Recorded.Sinks)
            if (!sink->BeginSegment(segment, utc, first, message))
                return fail(static_cast<long long>(m.Written) - 1);
        return true;
    };
    on.Samples = [&](const double *values, std::size_t frames) {
        for (const auto &sink : m.Recorded.Sinks)
            if (!sink->Samples(values, frames, message))
                return fail(static_cast<long long>(m.Written) - 1);
        return true;
    };
    on.Block = [&](const acquisition::TBlockFigures &block) {
        TBlockRow &row = m.Row;
        row.Block = block.Block;
        row.Segment = block.Segment;
        row.FirstSampleUtc = block.FirstUtc;
        row.ElapsedSeconds = block.ElapsedSeconds;
        row.Samples = block.Frames;
        for (std::size_t c = 0; c < block.Channels.size() && c < row.Channels.size(); ++c) {
            const TChannelStats &s = block.Channels[c];
            row.Channels[c] = {s.Mean, s.Min, s.Max, s.Std, s.Clipped};
        }
        for (std::size_t c = 0; c < block.Scaled.size() && c < row.Scaled.size(); ++c) {
            const TChannelStats &s = block.Scaled[c];
            row.Scaled[c] = {s.Mean, s.Min, s.Max, s.Std, s.Clipped};
        }
        for (std::size_t k = 0; k < m.Recorded.Sinks.size(); ++k) {
            if (m.Recorded.Sinks[k]->BlockDone(row, message))
                continue;
            // The sinks before this one have the block: they forget it again.
            for (std::size_t j = 0; j < k; ++j)
                m.Recorded.Sinks[j]->TakeBackLastBlock();
            // Suppose block 7 fails at the second sink. The first sink takes block 7 back, and the
            // listener is told that block 6 is the last whole one.
            return fail(static_cast<long long>(block.Block) - 1);
        }
        m.Written = block.Block + 1;
        Listener.Row(module, row);
        // The start time of the next block. A block at 9.0 s with 1000 frames at 1000 Hz gives
        // 10.0. With Duration 10 the module finishes now, and returning false stops the cutter.
        const double next =
            block.ElapsedSeconds + static_cast<double>(block.Frames) / m.Recorded.Info.SampleRateHz;
        if ((Limits.Blocks > 0 && m.Written >= Limits.Blocks) ||
            (Limits.Duration > 0.0 && next >= Limits.Duration)) {
            m.Done = true;
            Listener.Finished(module);
            return false;
        }
        return true;
    };
    // Answers false once the elapsed time it is given reaches Duration. With no Duration it always
    // answers true.
    const bool fed = m.Cutter->Feed(chunk, on, [&](std::uint64_t, double elapsed) {
        return !(Limits.Duration > 0.0 && elapsed >= Limits.Duration);
    });
    // Done already set means a limit or a failure was reported earlier, so Finished is reported
    // only once.
    if (fed && m.Cutter->Ended() && !m.Done) {
        m.Done = true;
        Listener.Finished(module);
    }
    return fed;
}

void TRecordWriter::OnOverflow(std::size_t queuedBytes) {
    // Every module stops taking chunks. Its sinks stay open until Close.
    for (auto &m : Modules)
        m->Done = true;
    Listener.Overflow(queuedBytes);
}

void TRecordWriter::OnEnd() {}

bool TRecordWriter::Close(std::vector<std::string> &messages) {
    bool ok = true;
    for (auto &m : Modules) {
        // Every sink is closed even after another one fails, and each failure's message is kept.
        for (const auto &sink : m->Recorded.Sinks) {
            std::string message;
            if (!sink->Close(message)) {
                messages.push_back(message);
                ok = false;
            }
        }
        // The sinks are destroyed here, so a second Close finds none to close.
        m->Recorded.Sinks.clear();
    }
    return ok;
}

} // namespace sinks
