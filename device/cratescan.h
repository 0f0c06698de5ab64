// One scan of the crates and their slots for KOVA8 modules, over any TKovaDevice, for the
// window's discovery and the recorder alike. Its library calls come in a fixed order:
//   1. the listing: KOVA_Init, KOVA_Open, KOVA_GetCrates, KOVA_Close;
//   2. one crate record (KOVA_Init once), then for each listed crate in order KOVA_Open,
//      KOVA_GetCrateModules, KOVA_Close (no close after a refused open);
//   3. with OpenModules, for each asked crate and each slot holding a KOVA8 in slot order:
//      close the descriptor's module when one is open, KOVA8_Init, KOVA8_Open (and with
//      ReadSampleRate, KOVA8_SetADC on one channel); finally close it when open.
//
// How to call it:
//   - the window's discovery: ScanCrates(device, descriptor, {}, {}) with its own
//     descriptor (a module it still has open is closed before the first identity open);
//     the scan ends at the first crate that cannot be opened or asked;
//   - a listing (crates, slots, serials, rates), going on past a crate that fails:
//       TScanOptions listing;
//       listing.ReadSampleRate = true;
//       listing.StopAtFailedCrate = false;
//       Kova8Descriptor d{};
//       TCrateScan scan = ScanCrates(device, d, {address, port, firmwarePath}, listing);
//     then print scan.Crates (Failed: the crate could not be opened or asked; a module with
//     Opened false did not open);
//   - a lookup of one module by crate serial and slot without opening any:
//       TScanOptions lookup;
//       lookup.OpenModules = false;
//       lookup.StopAtFailedCrate = false;
//       TModuleLookup at = FindKova8(ScanCrates(device, d, target, lookup), crate, slot);
//     ("" and -1: any), then OpenKova8(device, d, target, at.Crate.c_str(), at.Slot).
#pragma once

#include "device/kovadevice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace device {

// Where the crate server listens and the firmware file every module open loads.
struct TScanTarget {
    std::uint32_t ServerAddress = KOVA_SERVER_ADDRESS;
    std::uint16_t ServerPort = KOVA_SERVER_PORT;
    std::string FirmwareFile = KOVA8_FIRMWARE_FILE;
    // The crate record's server is left as KOVA_Init filled it: the record
    // then carries nothing of the caller's but the serial and the channel
    // selector. Otherwise the address and port above are written into it.
    bool CrateServerFromLibrary = false;
};

struct TScanOptions {
    // Open every KOVA8 once (loading its firmware) to read its identity.
    bool OpenModules = true;
    // After a successful open, configure one channel and read the rate KOVA8_SetADC reports.
    bool ReadSampleRate = false;
    // A crate that cannot be opened or asked ends the scan, before any module is opened.
    bool StopAtFailedCrate = true;
};

struct TScannedModule {
    int Slot = 0;        // 1-16
    bool Opened = false; // the identity below comes from an open
    std::string Serial;  // the descriptor's whole serial (the window shows 15 characters)
    std::uint8_t Variant = 0;
    std::string Name;
    std::string FirmwareVersion;
    double SampleRateHz = 0.0; // 0: not read, or KOVA8_SetADC refused
};

struct TScannedCrate {
    std::string Serial;  // at most 15 characters, as the listing gives them
    bool Asked = false;  // its module identifiers were read
    bool Failed = false; // opening or asking it failed
    std::array<std::uint16_t, KOVA_MAX_SLOTS> ModuleIds{}; // slot k+1 at index k
    std::vector<TScannedModule> Kova8; // every slot whose identifier is KOVA8's, in slot order
};

enum class TScanStatus {
    Ok,
    NotListed,  // the crate list could not be had: server unreachable or listing refused
    CrateFailed // a crate failed and StopAtFailedCrate ended the scan there
};

struct TCrateScan {
    TScanStatus Status = TScanStatus::NotListed;
    std::vector<TScannedCrate> Crates; // every listed crate, in the server's order
};

TCrateScan ScanCrates(TKovaDevice &device, Kova8Descriptor &descriptor, const TScanTarget &target,
                      const TScanOptions &options);

// KOVA8_Init and KOVA8_Open of the module in a slot; true when it opened.
bool OpenKova8(TKovaDevice &device, Kova8Descriptor &descriptor, const TScanTarget &target,
               const char *crateSerial, int slot);

// The first KOVA8 of a scan at a crate serial (empty: any crate) and slot (negative: any),
// with what a message needs when there is none.
struct TModuleLookup {
    enum class TOutcome {
        Found,
        NoSuchCrate, // the crate serial is not listed
        CrateFailed, // a crate searched before a match could not be asked (Crate names it)
        NoSuchSlot,  // a slot was given and holds no KOVA8 in the crates searched
        NoModule     // no slot given, and the crates searched hold no KOVA8
    };
    TOutcome Outcome = TOutcome::NoModule;
    std::string Crate;
    int Slot = -1;
    std::vector<int> SlotsSeen; // KOVA8 slots of the crates searched, up to the match
};
TModuleLookup FindKova8(const TCrateScan &scan, const std::string &crateSerial, int slot);

} // namespace device
