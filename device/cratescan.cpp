/*
 * Scans the crate server in passes: one connection record lists the crate serials, each crate is
 * then opened to read its per-slot module identifiers, and slots holding KOVA8_MODULE_ID become
 * module entries. With OpenModules, each such module is opened through the caller's descriptor to
 * copy its identity and, optionally, a sample rate, closing whatever that descriptor held before
 * each open. FindKova8 then searches a finished scan without any device calls.
 */
#include "device/cratescan.h"

#include <algorithm>
#include <cstring>

namespace device {

namespace {

// A fixed-size text field of the libraries: up to its first NUL or its end.
std::string FieldText(const char *field, std::size_t size) {
    // strnlen stops at size, so a field with no NUL is read whole without running past it.
    return std::string(field, strnlen(field, size));
}

// KOVA_Init fills in the defaults; the target's address and port replace them unless
// CrateServerFromLibrary is set.
void InitCrateRecord(TKovaDevice &device, KovaCrateConnection &record, const TScanTarget &target) {
    device.KOVA_Init(&record);
    if (!target.CrateServerFromLibrary) {
        record.ServerAddress = target.ServerAddress;
        record.ServerPort = target.ServerPort;
    }
    record.ChannelSelector = 0;
}

bool ListCrates(TKovaDevice &device, const TScanTarget &target, std::vector<TScannedCrate> &to) {
    KovaCrateConnection record{};
    InitCrateRecord(device, record, target);
    if (device.KOVA_Open(&record) != 0)
        return false;
    // Zeroed, so entries the library leaves unwritten read as empty.
    std::uint8_t table[KOVA_MAX_CRATES * KOVA_SERIAL_SIZE] = {};
    const bool listed = device.KOVA_GetCrates(&record, table) == 0;
    // Closed after any successful open, whether or not the listing worked.
    device.KOVA_Close(&record);
    if (!listed)
        return false;
    for (std::size_t i = 0; i < KOVA_MAX_CRATES; ++i) {
        const char *entry = reinterpret_cast<const char *>(table) + i * KOVA_SERIAL_SIZE;
        // At most KOVA_SERIAL_SIZE - 1 bytes of each entry are read, so the entry's last byte
        // never joins a serial.
        const std::string serial = FieldText(entry, KOVA_SERIAL_SIZE - 1);
        // The first empty entry ends the list; entries after it are ignored.
        if (serial.empty())
            break;
        to.push_back({});
        to.back().Serial = serial;
    }
    return true;
}

// Reads the rate the module reports for a one-channel configuration on the 5.0 V reference,
// which every variant accepts.
double ReadSampleRate(TKovaDevice &device, Kova8Descriptor &descriptor) {
    // Leaves the descriptor configured for one channel; a refused KOVA8_SetADC gives 0.0.
    descriptor.RecordSize = KOVA8_DESCRIPTOR_SIZE;
    descriptor.LChannelCount = 1;
    descriptor.LChannels[0] = device.KOVA8_CreateLChannel2(1, 0, 0);
    descriptor.ReferenceVoltage = 1;
    if (device.KOVA8_SetADC(&descriptor) != 0)
        return 0.0;
    return descriptor.ChannelRate;
}

void CloseIfOpen(TKovaDevice &device, Kova8Descriptor &descriptor) {
    if (device.KOVA8_IsOpened(&descriptor) == 0)
        device.KOVA8_Close(&descriptor);
}

} // namespace

bool OpenKova8(TKovaDevice &device, Kova8Descriptor &descriptor, const TScanTarget &target,
               const char *crateSerial, int slot) {
    device.KOVA8_Init(&descriptor);
    return device.KOVA8_Open(&descriptor, target.ServerAddress, target.ServerPort, crateSerial,
                             slot, target.FirmwareFile.c_str()) == 0;
}

TCrateScan ScanCrates(TKovaDevice &device, Kova8Descriptor &descriptor, const TScanTarget &target,
                      const TScanOptions &options) {
    TCrateScan scan;
    // A failed listing leaves Status at NotListed with no crates.
    if (!ListCrates(device, target, scan.Crates)) {
        scan.Crates.clear();
        return scan;
    }
    scan.Status = TScanStatus::Ok;

    // One record serves every crate; only its serial changes between opens.
    KovaCrateConnection record{};
    InitCrateRecord(device, record, target);
    for (TScannedCrate &crate : scan.Crates) {
        std::memset(record.CrateSerial, 0, sizeof record.CrateSerial);
        // Zeroed and copied one byte short of the field, so the serial always ends in a NUL.
        std::memcpy(record.CrateSerial, crate.Serial.data(),
                    std::min(crate.Serial.size(), sizeof record.CrateSerial - 1));
        bool asked = false;
        if (device.KOVA_Open(&record) == 0) {
            asked = device.KOVA_GetCrateModules(&record, crate.ModuleIds.data()) == 0;
            device.KOVA_Close(&record);
        }
        crate.Asked = asked;
        crate.Failed = !asked;
        if (!asked) {
            // Crates after the one that ended the scan keep both Asked and Failed false.
            if (options.StopAtFailedCrate) {
                scan.Status = TScanStatus::CrateFailed;
                return scan;
            }
            continue;
        }
        for (std::size_t k = 0; k < crate.ModuleIds.size(); ++k) {
            if (crate.ModuleIds[k] == KOVA8_MODULE_ID) {
                crate.Kova8.push_back({});
                // Index k is slot k+1, so index 0 becomes slot 1.
                crate.Kova8.back().Slot = static_cast<int>(k + 1);
            }
        }
    }
    if (!options.OpenModules)
        return scan;

    for (TScannedCrate &crate : scan.Crates) {
        for (TScannedModule &module : crate.Kova8) {
            // Each open first closes the previous module, or one the caller left open, so at most
            // one is open at a time.
            CloseIfOpen(device, descriptor);
            if (!OpenKova8(device, descriptor, target, crate.Serial.c_str(), module.Slot))
                continue;
            module.Opened = true;
            module.Serial = FieldText(descriptor.SerialNumber, sizeof descriptor.SerialNumber);
            module.Variant = descriptor.Variant;
            module.Name = FieldText(descriptor.ModuleName, sizeof descriptor.ModuleName);
            module.FirmwareVersion =
                FieldText(descriptor.FirmwareVersion, sizeof descriptor.FirmwareVersion);
            if (options.ReadSampleRate)
                module.SampleRateHz = ReadSampleRate(device, descriptor);
        }
    }
    CloseIfOpen(device, descriptor);
    return scan;
}

TModuleLookup FindKova8(const TCrateScan &scan, const std::string &crateSerial, int slot) {
    TModuleLookup at;
    // An empty serial means any crate; a given serial must be among the listed crates.
    if (!crateSerial.empty() &&
        std::none_of(scan.Crates.begin(), scan.Crates.end(),
                     [&](const TScannedCrate &c) { return c.Serial == crateSerial; })) {
        at.Outcome = TModuleLookup::TOutcome::NoSuchCrate;
        return at;
    }
    for (const TScannedCrate &crate : scan.Crates) {
        if (!crateSerial.empty() && crate.Serial != crateSerial)
            continue;
        // An unasked crate stops the search; with an empty serial, that is the first unasked crate
        // met before any match.
        if (!crate.Asked) {
            at.Outcome = TModuleLookup::TOutcome::CrateFailed;
            at.Crate = crate.Serial;
            return at;
        }
        for (const TScannedModule &module : crate.Kova8) {
            at.SlotsSeen.push_back(module.Slot);
            // A negative slot takes the first KOVA8 found.
            if (slot < 0 || module.Slot == slot) {
                at.Outcome = TModuleLookup::TOutcome::Found;
                at.Crate = crate.Serial;
                at.Slot = module.Slot;
                return at;
            }
        }
    }
    // With no match: NoSuchSlot when a slot was given, otherwise NoModule.
    at.Outcome =
        slot >= 0 ? TModuleLookup::TOutcome::NoSuchSlot : TModuleLookup::TOutcome::NoModule;
    return at;
}

} // namespace device
