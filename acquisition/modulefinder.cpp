/*
 * Turns a server, crate and slot request into a list of KOVA8 modules to try, using one crate scan
 * that opens nothing. Each lookup outcome becomes a stream fault, with names or numbers for the
 * message and a flag saying whether asking again later is worthwhile. OpenModule then opens one
 * chosen module with the library's init and open calls.
 */
#include "acquisition/modulefinder.h"

#include "device/cratescan.h"

namespace acquisition {

std::string ServerText(const TServer &s) {
    return std::to_string(s.Address >> 24) + "." + std::to_string((s.Address >> 16) & 255) + "." +
           std::to_string((s.Address >> 8) & 255) + "." + std::to_string(s.Address & 255) + ":" +
           std::to_string(s.Port);
}

// Only these four faults count as setup faults; every other fault, including None, does not.
bool IsSetupFault(TStreamFault fault) {
    switch (fault) {
    case TStreamFault::NoSuchCrate:
    case TStreamFault::NoSuchSlot:
    case TStreamFault::ReferenceNotOffered:
    case TStreamFault::NoChannels:
        return true;
    default:
        return false;
    }
}

TModuleCandidates FindModules(TKovaDevice &device, const TServer &server,
                              const std::string &firmware, const std::string &crate, int slot) {
    TModuleCandidates found;
    device::TScanOptions lookup;
    // The scan only lists modules. A crate that fails does not end it, so the modules of the other
    // crates are still seen.
    lookup.OpenModules = false;
    lookup.StopAtFailedCrate = false;
    Kova8Descriptor unused{};
    const device::TCrateScan scan =
        device::ScanCrates(device, unused, {server.Address, server.Port, firmware}, lookup);
    if (scan.Status == device::TScanStatus::NotListed) {
        found.Fault = TStreamFault::ServerUnreachable;
        found.Retry = true;
        return found;
    }
    const device::TModuleLookup at = device::FindKova8(scan, crate, slot);
    using Outcome = device::TModuleLookup::TOutcome;
    switch (at.Outcome) {
    case Outcome::Found:
        break;
    case Outcome::NoSuchCrate:
        found.Fault = TStreamFault::NoSuchCrate;
        // Names holds the requested crate first, then the serial of every crate the scan saw.
        found.Names.push_back(crate);
        for (const device::TScannedCrate &c : scan.Crates)
            found.Names.push_back(c.Serial);
        return found;
    case Outcome::CrateFailed:
        found.Fault = TStreamFault::CrateFailed;
        found.Names.push_back(at.Crate);
        found.Retry = true;
        return found;
    case Outcome::NoSuchSlot:
        found.Fault = TStreamFault::NoSuchSlot;
        found.Numbers = at.SlotsSeen;
        return found;
    case Outcome::NoModule:
        found.Fault = TStreamFault::NoModule;
        // No KOVA8 in a named crate is a wrong address; in no crate at all, it may yet come.
        found.Retry = crate.empty();
        return found;
    }
    // The module the lookup found always comes first. With an explicit slot it is the only
    // candidate.
    found.Modules.emplace_back(at.Crate, at.Slot);
    if (slot >= 0)
        return found;
    // Without a slot every KOVA8 after the first is a candidate too, so a busy
    // one is passed over for the next free one.
    bool past = false;
    // Candidates keep the scan's order after the found module. If crate A holds slots 2 and 5,
    // crate B holds slot 3, and A/2 was found with no crate named, the list is A/2, A/5, B/3. With
    // a crate named, only that crate's modules follow.
    for (const device::TScannedCrate &c : scan.Crates) {
        if (!crate.empty() && c.Serial != crate)
            continue;
        for (const device::TScannedModule &m : c.Kova8) {
            if (past)
                found.Modules.emplace_back(c.Serial, m.Slot);
            else if (c.Serial == at.Crate && m.Slot == at.Slot)
                past = true;
        }
    }
    return found;
}

int OpenModule(TKovaDevice &device, const TServer &server, const std::string &firmware,
               const std::string &crate, int slot, Kova8Descriptor &descriptor) {
    device.KOVA8_Init(&descriptor);
    return device.KOVA8_Open(&descriptor, server.Address, server.Port, crate.c_str(), slot,
                             firmware.c_str());
}

} // namespace acquisition
