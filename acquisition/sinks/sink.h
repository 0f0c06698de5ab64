#pragma once
// Where a recording goes: the CSV of block rows, the HDF5 file of every sample,
// or both. The streaming loop hands every sink the same calls in the same order:
// Check, Open, then for every segment BeginSegment, Samples as they arrive and BlockDone
// at the end of every block, and Close.
//
// Check and Open return TOpenResult, so a file describing another recording
// (exit 2) is told apart from a file that cannot be written (exit 1).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sinks {

// What a record says about itself: kept in the CSV's sidecar and as the HDF5 file's attributes.
struct TRecordInfo {
    std::string CrateSerial;
    int Slot = 0;
    std::string ModuleSerial;
    int Variant = 0;
    std::string FirmwareVersion;
    double SampleRateHz = 0.0;
    std::vector<int> Channels;   // recorded channel numbers, 1..8, in column order
    std::vector<int> RangeCodes; // the range code of each recorded channel (0..7)
    double ReferenceVolts = 0.0; // 2.5 or 5.0
    std::string ProgramVersion;
    std::string StartUtc; // ISO 8601, microseconds, 'Z'
    std::string CommandLine;
    // With a measurement setup: the setup as JSON text (the whole of it, so a
    // wrong tare or gauge factor can be mended afterwards) and each recorded
    // channel's unit after scaling, in column order.
    std::string SetupJson;
    std::vector<std::string> Units;
};

// One channel's figures over one block.
struct TChannelFigures {
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    double Std = 0.0;
    std::uint64_t Clipped = 0; // samples at the range's limits
};

struct TBlockRow {
    std::uint64_t Block = 0; // 0, 1, ...
    int Segment = 0;         // 0 at the start, +1 after every gap and for every appended session
    // time_utc of the row: its first sample's time (first agreed as EndUtc).
    std::chrono::system_clock::time_point FirstSampleUtc;
    double ElapsedSeconds = 0.0;
    std::uint64_t Samples = 0;             // frames in the block
    std::vector<TChannelFigures> Channels; // in TRecordInfo::Channels order
    std::vector<TChannelFigures> Scaled;   // with a setup: the values after tare and scaling
};

enum class TOpenResult {
    Ok,
    Failed,  // cannot be opened or written: exit 1
    Differs, // an existing file describes another recording: exit 2
};

class TSink {
public:
    virtual ~TSink() = default;
    // Before anything is written: reads only. A file that already holds a
    // recording is appended to only when it describes the same module, rate,
    // channels, ranges and reference (Differs otherwise, with a message saying
    // what differs). Every sink of a recording is checked before any is opened,
    // so a refused append writes nothing anywhere.
    virtual TOpenResult Check(const TRecordInfo &info, std::string &message) = 0;
    // After Check: the segment a session appended to this file would start with,
    // 0 for a new file, one more than the file's last recorded segment.
    virtual int NextSegment() const { return 0; }
    // Opens the file for this session, whose first segment is firstSegment (the
    // highest NextSegment of the recording's sinks, so all its files agree).
    virtual TOpenResult Open(const TRecordInfo &info, int firstSegment, std::string &message) = 0;
    // A new segment starts (at the start, after every gap): its first sample's UTC
    // time and its first sample's index counted from the start of the recording
    // (samples lost in a gap are not counted). Samples handed over since the last
    // BlockDone belong to a block the gap cut short and are dropped.
    virtual bool BeginSegment(int segment, std::chrono::system_clock::time_point firstSampleUtc,
                              std::uint64_t firstSampleIndex, std::string &message) = 0;
    // Converted samples in mV, frames interleaved in TRecordInfo::Channels order,
    // as they arrive (any count).
    virtual bool Samples(const double *millivolts, std::size_t frames, std::string &message) = 0;
    // A whole block has ended; a raw sink makes everything up to here durable
    // (survives kill -9).
    virtual bool BlockDone(const TBlockRow &row, std::string &message) = 0;
    // The end: samples after the last BlockDone (the unfinished block) are
    // dropped, so the raw file holds exactly the blocks the CSV has.
    virtual bool Close(std::string &message) = 0;
    // After Open: what a person should know of the file (a torn last line cut off), "" for nothing.
    virtual std::string Notice() const { return {}; }
    // Another sink could not record the last block: this one forgets it too, so
    // every file of the recording ends at the same block.
    virtual void TakeBackLastBlock() {}
    // After a failed call: the reader of a pipe went away (`| head`), which ends
    // the recording quietly instead of as an error.
    virtual bool ReaderGone() const { return false; }
};

} // namespace sinks

namespace sinks {

// A sink of its own: checked, then opened at the segment it would append.
inline TOpenResult CheckAndOpen(TSink &sink, const TRecordInfo &info, std::string &message) {
    const TOpenResult checked = sink.Check(info, message);
    if (checked != TOpenResult::Ok)
        return checked;
    return sink.Open(info, sink.NextSegment(), message);
}

} // namespace sinks
