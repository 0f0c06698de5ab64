#pragma once
// The recording: the modules asked for, found, opened and configured through the
// acquisition core, started together and cut into consecutive blocks of N frames,
// their samples and rows handed to each module's files as they arrive. A device
// fault gaps that module only: the core reopens it every second and a new segment
// begins. This file words what the core reports and decides how the run ends.

#include "device/kovadevice.h"
#include "recorder/exitcodes.h"
#include "recorder/recorderoptions.h"
#include "recorder/reporter.h"

#include <atomic>
#include <string>

namespace recorder {

// A stop request is answered within this long, the modules closed or not.
inline constexpr double kStopSeconds = 1.0;

struct TRecordResult {
    int ExitCode = kExitOk;
    // A library call still waits in its time-out on a thread of its own: the
    // process must end without running its destructors.
    bool Abandoned = false;
};

// The whole recording; stop is set by SIGINT, SIGTERM or SIGHUP. commandLine is
// kept with the record.
TRecordResult Record(TKovaDevice &device, const TOptions &options, const std::string &commandLine,
                     const std::atomic<bool> &stop, TReporter &reporter);

} // namespace recorder
