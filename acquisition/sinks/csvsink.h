#pragma once
// The CSV of block rows and, beside a file, its self-description FILE.json
// (module, rate, channels, ranges, reference and every session's start, program
// and command line), so the CSV itself stays a plain table.

#include "acquisition/sinks/csvoutput.h"
#include "acquisition/sinks/csvrow.h"
#include "acquisition/sinks/sink.h"
#include "wire/kovadefs.h"

#include <array>
#include <string>

namespace sinks {

// The sidecar's name: the CSV's own with ".json" added.
std::string SidecarPath(const std::string &csvPath);

// The description of a record as its sidecar holds it, one session so far.
std::string SidecarText(const TRecordInfo &info, int firstSegment);

// What differs between a sidecar's recording and this one, "" when it is the
// same (module, rate, channels, ranges, reference); Differs on a sidecar that
// cannot be read. sessions gets the sidecar's sessions to keep.
std::string SidecarDifference(const std::string &sidecarText, const TRecordInfo &info);

// The sidecar with one more session.
std::string SidecarWithSession(const std::string &sidecarText, const TRecordInfo &info,
                               int firstSegment);

class TCsvSink : public TSink {
public:
    // path empty or "-": standard output, without a sidecar.
    // scaled: the values after tare and scaling beside the mV (a measurement setup).
    TCsvSink(std::string path, const std::array<bool, KOVA8_MAX_CHANNELS> &enabled, bool stats,
             bool sync, bool scaled = false);

    TOpenResult Check(const TRecordInfo &info, std::string &message) override;
    int NextSegment() const override { return Next; }
    TOpenResult Open(const TRecordInfo &info, int firstSegment, std::string &message) override;
    bool BeginSegment(int, std::chrono::system_clock::time_point, std::uint64_t,
                      std::string &) override {
        return true;
    }
    bool Samples(const double *, std::size_t, std::string &) override { return true; }
    bool BlockDone(const TBlockRow &row, std::string &message) override;
    bool Close(std::string &message) override;
    bool ReaderGone() const override { return Output.ReaderGone(); }
    std::string Notice() const override { return OpenNotice; }

    // The values of the last row written, for the progress line.
    std::string_view LastValues() const { return Row.Values(); }

private:
    std::string Path;
    std::array<bool, KOVA8_MAX_CHANNELS> Enabled;
    bool Stats;
    bool Sync;
    bool Scaled;
    TCsvOutput Output;
    TCsvRow Row;
    int Next = 0;
    int FirstSegment = 0;
    TRecordInfo Info;
    std::string Described; // the sidecar of the file appended to
    bool SessionWritten = false;
    std::string OpenNotice;
    bool WriteSidecar(std::string &message);
};

} // namespace sinks
