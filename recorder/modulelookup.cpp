#include "recorder/modulelookup.h"

#include "device/cratescan.h"
#include "recorder/exitcodes.h"
#include "recorder/firmware.h"
#include "recorder/joined.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string Fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

namespace recorder {

namespace {

device::TScanTarget Target(const TOptions &o) {
    return {o.ServerAddress, o.ServerPort, FirmwarePath()};
}

std::string UnreachableText(const TOptions &o) {
    return "не могу получить список крейтов у сервера " + ServerText(o) +
           ": сервер не запущен или не отвечает";
}

} // namespace

std::string ServerText(const TOptions &o) {
    return std::to_string(o.ServerAddress >> 24) + "." +
           std::to_string((o.ServerAddress >> 16) & 255) + "." +
           std::to_string((o.ServerAddress >> 8) & 255) + "." +
           std::to_string(o.ServerAddress & 255) + ":" + std::to_string(o.ServerPort);
}

TModuleLookup FindModule(TKovaDevice &device, const TOptions &o) {
    TModuleLookup found;
    auto fail = [&](int code, std::string text, bool retry) {
        found.ExitCode = code;
        found.Message = std::move(text);
        found.Retry = retry;
        return found;
    };
    device::TScanOptions lookup;
    lookup.OpenModules = false;
    lookup.StopAtFailedCrate = false;
    Kova8Descriptor unused{};
    const device::TCrateScan scan = device::ScanCrates(device, unused, Target(o), lookup);
    if (scan.Status == device::TScanStatus::NotListed)
        return fail(kExitFailure, UnreachableText(o), true);
    const device::TModuleLookup at = device::FindKova8(scan, o.CrateSerial, o.Slot);
    using Outcome = device::TModuleLookup::TOutcome;
    switch (at.Outcome) {
    case Outcome::Found:
        found.Address = {at.Crate, at.Slot};
        return found;
    case Outcome::NoSuchCrate: {
        std::string known;
        for (const device::TScannedCrate &c : scan.Crates)
            known += (known.empty() ? "" : ", ") + c.Serial;
        return fail(kExitUsage,
                    "крейт «" + o.CrateSerial +
                        "» не найден; есть: " + (known.empty() ? std::string("ни одного") : known) +
                        " (kova8-record --list)",
                    false);
    }
    case Outcome::CrateFailed:
        return fail(kExitFailure, "не могу опросить слоты крейта «" + at.Crate + "»", true);
    case Outcome::NoSuchSlot:
        return fail(kExitUsage,
                    "в слоте " + std::to_string(o.Slot) +
                        (o.CrateSerial.empty() ? "" : " крейта «" + o.CrateSerial + "»") +
                        " нет модуля KOVA8; модули KOVA8 в слотах: " +
                        (at.SlotsSeen.empty() ? std::string("нет") : JoinInts(at.SlotsSeen, ", ")) +
                        " (kova8-record --list)",
                    false);
    case Outcome::NoModule:
        break;
    }
    if (o.CrateSerial.empty())
        return fail(kExitFailure, "не найдено ни одного модуля KOVA8", true);
    return fail(kExitUsage, "в крейте «" + o.CrateSerial + "» нет модулей KOVA8", false);
}

int OpenModule(TKovaDevice &device, const TOptions &o, const TModuleAddress &at,
               Kova8Descriptor &descriptor) {
    // The library's own status, not the scan's yes or no: a busy module is told apart.
    device.KOVA8_Init(&descriptor);
    return device.KOVA8_Open(&descriptor, o.ServerAddress, o.ServerPort, at.Crate.c_str(), at.Slot,
                             FirmwarePath().c_str());
}

std::string OpenFailureText(int status, const TModuleAddress &at) {
    const std::string where =
        "модуль KOVA8 в слоте " + std::to_string(at.Slot) + " крейта «" + at.Crate + "»";
    if (status == KOVA8_ERROR_BUSY)
        return where + " занят: его открыла другая программа";
    return "не могу открыть " + where + " (прошивка «" + FirmwarePath() + "»)";
}

int ListModules(TKovaDevice &device, const TOptions &options, TReporter &reporter) {
    device::TScanOptions listing;
    listing.ReadSampleRate = true;
    listing.StopAtFailedCrate = false;
    Kova8Descriptor d{};
    const device::TCrateScan scan = device::ScanCrates(device, d, Target(options), listing);
    if (scan.Status == device::TScanStatus::NotListed) {
        reporter.Error(UnreachableText(options));
        return kExitFailure;
    }
    std::printf("крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние\n");
    for (const device::TScannedCrate &crate : scan.Crates) {
        if (crate.Failed) {
            reporter.Error("не могу опросить слоты крейта «" + crate.Serial + "»");
            continue;
        }
        if (crate.Kova8.empty())
            std::printf("%s,,,,,,\n", crate.Serial.c_str());
        for (const device::TScannedModule &m : crate.Kova8) {
            if (!m.Opened) {
                // Why it did not open: asked once more, for the library's status.
                Kova8Descriptor probe{};
                const int status = OpenModule(device, options, {crate.Serial, m.Slot}, probe);
                if (status == 0)
                    device.KOVA8_Close(&probe);
                std::printf("%s,%d,,,,,%s\n", crate.Serial.c_str(), m.Slot,
                            status == KOVA8_ERROR_BUSY ? "занят" : "не открывается");
                continue;
            }
            const std::string rate = m.SampleRateHz > 0.0 ? Fixed3(m.SampleRateHz) : std::string();
            std::printf("%s,%d,%s,%u,%s,%s,\n", crate.Serial.c_str(), m.Slot, m.Serial.c_str(),
                        static_cast<unsigned>(m.Variant), m.FirmwareVersion.c_str(), rate.c_str());
        }
    }
    std::fflush(stdout);
    return kExitOk;
}

} // namespace recorder
