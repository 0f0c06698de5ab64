#pragma once
// --list, and the recorder's words for what the acquisition core reports of a
// module: why it cannot be had, and what went wrong with its stream.

#include "acquisition/stream.h"
#include "device/kovadevice.h"
#include "recorder/recorderoptions.h"
#include "recorder/reporter.h"

#include <string>

namespace recorder {

// "127.0.0.1:11111".
std::string ServerText(const TOptions &options);

acquisition::TServer Server(const TOptions &options);

// The message for a stream that could not be had at the start (Failed), or that
// keeps being tried (Opening with a fault). request: the module as asked for.
std::string StartFaultText(const acquisition::TStreamEvent &event,
                           const acquisition::TModuleRequest &request, const TOptions &options);

// The exit code for a stream that could not be had at the start.
int StartFaultExitCode(acquisition::TStreamFault fault);

// A fault of a running stream: stalled, dropped, malformed.
std::string StreamFaultText(acquisition::TStreamFault fault);

// --list: the crates and their KOVA8 modules on standard output.
int ListModules(TKovaDevice &device, const TOptions &options, TReporter &reporter);

} // namespace recorder
