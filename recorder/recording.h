#pragma once
// The recording: find the module, configure it once, start it once and take
// consecutive blocks of N frames from the running stream, its samples handed to
// the sinks as they arrive and one row of figures per block. A device fault
// closes the module and reopens it every second; the block numbers go on and a
// new segment begins.

#include "device/kovadevice.h"
#include "recorder/exitcodes.h"
#include "recorder/recorderoptions.h"
#include "recorder/reporter.h"
#include "recorder/sink.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace recorder {

// A stop request is answered within this long, the module closed or not.
inline constexpr double kStopSeconds = 1.0;

struct TRecordResult {
    int ExitCode = kExitOk;
    // A library call still waits in its time-out on a thread of its own: the
    // process must end without running its destructors.
    bool Abandoned = false;
};

// The sinks the options ask for: the CSV (standard output without --output).
std::vector<std::unique_ptr<TSink>> MakeSinks(const TOptions &options, TReporter &reporter);

// The whole recording into the sinks; stop is set by SIGINT, SIGTERM or SIGHUP.
// commandLine is kept with the record.
TRecordResult Record(TKovaDevice &device, const TOptions &options, const std::string &commandLine,
                     std::vector<std::unique_ptr<TSink>> sinks, const std::atomic<bool> &stop,
                     TReporter &reporter);

} // namespace recorder
