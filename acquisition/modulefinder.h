#pragma once
// Which module a request names, through the one crate scan, and its open.

#include "acquisition/stream.h"
#include "device/kovadevice.h"

#include <string>
#include <vector>

namespace acquisition {

struct TModuleCandidates {
    TStreamFault Fault = TStreamFault::None; // None: Slots names at least one module
    // Worth asking again a little later: the server or the module may yet come.
    bool Retry = false;
    std::vector<std::string> Names; // the fault's figures (crates listed, a crate serial)
    std::vector<int> Numbers;       // the fault's figures (slots holding a KOVA8)
    // The modules that fit, in the scan's order: one for a given slot, every KOVA8
    // of the crate (or of every crate) otherwise.
    std::vector<std::pair<std::string, int>> Modules;
};

TModuleCandidates FindModules(TKovaDevice &device, const TServer &server,
                              const std::string &firmware, const std::string &crate, int slot);

// KOVA8_Init and KOVA8_Open of a module; the library's status (KOVA8_ERROR_BUSY told apart).
int OpenModule(TKovaDevice &device, const TServer &server, const std::string &firmware,
               const std::string &crate, int slot, Kova8Descriptor &descriptor);

} // namespace acquisition
