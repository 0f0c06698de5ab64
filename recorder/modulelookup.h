#pragma once
// Which module the recorder takes, and --list.

#include "device/kovadevice.h"
#include "recorder/recorderoptions.h"
#include "recorder/reporter.h"

#include <string>

namespace recorder {

struct TModuleAddress {
    std::string Crate;
    int Slot = -1;
};

struct TModuleLookup {
    int ExitCode = 0;    // kExitOk when Address names the module
    std::string Message; // why not
    // Worth asking again a little later: the server or the module may yet come.
    bool Retry = false;
    TModuleAddress Address;
};

// The module --crate and --slot choose, the first KOVA8 found without them.
TModuleLookup FindModule(TKovaDevice &device, const TOptions &options);

// Opens the module with the firmware; the library's status.
int OpenModule(TKovaDevice &device, const TOptions &options, const TModuleAddress &at,
               Kova8Descriptor &descriptor);

// The message of a failed open: a busy module is told apart from the rest.
std::string OpenFailureText(int status, const TModuleAddress &at);

// "127.0.0.1:11111".
std::string ServerText(const TOptions &options);

// --list: the crates and their KOVA8 modules on standard output.
int ListModules(TKovaDevice &device, const TOptions &options, TReporter &reporter);

} // namespace recorder
