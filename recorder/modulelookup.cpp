#include "recorder/modulelookup.h"

#include "device/cratescan.h"
#include "recorder/exitcodes.h"
#include "recorder/firmware.h"
#include "recorder/joined.h"
#include "recorder/messages.h"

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

// "in slot 3 of crate X" or without the crate, and the slots that do hold a KOVA8.
std::string NoSuchSlotText(const TOptions &o, const std::vector<int> &slotsSeen) {
    const std::string slot = std::to_string(o.Slot);
    const std::string seen = JoinInts(slotsSeen, ", ");
    if (o.CrateSerial.empty())
        return slotsSeen.empty()
                   ? Say(RecorderMsg::tr("в слоте %1 нет модуля KOVA8; модули KOVA8 в "
                                         "слотах: нет (kova8-record --list)"),
                         {slot})
                   : Say(RecorderMsg::tr("в слоте %1 нет модуля KOVA8; модули KOVA8 в "
                                         "слотах: %2 (kova8-record --list)"),
                         {slot, seen});
    return slotsSeen.empty()
               ? Say(RecorderMsg::tr("в слоте %1 крейта «%2» нет модуля KOVA8; модули KOVA8 в "
                                     "слотах: нет (kova8-record --list)"),
                     {slot, o.CrateSerial})
               : Say(RecorderMsg::tr("в слоте %1 крейта «%2» нет модуля KOVA8; модули KOVA8 в "
                                     "слотах: %3 (kova8-record --list)"),
                     {slot, o.CrateSerial, seen});
}

std::string UnreachableText(const TOptions &o) {
    return Say(RecorderMsg::tr("не могу получить список крейтов у сервера %1: сервер не запущен "
                               "или не отвечает"),
               {ServerText(o)});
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
        for (const device::TScannedCrate &c : scan.Crates) {
            if (!known.empty())
                known += ", ";
            known += c.Serial;
        }
        return fail(kExitUsage,
                    known.empty() ? Say(RecorderMsg::tr("крейт «%1» не найден; есть: ни одного "
                                                        "(kova8-record --list)"),
                                        {o.CrateSerial})
                                  : Say(RecorderMsg::tr(
                                            "крейт «%1» не найден; есть: %2 (kova8-record --list)"),
                                        {o.CrateSerial, known}),
                    false);
    }
    case Outcome::CrateFailed:
        return fail(kExitFailure,
                    Say(RecorderMsg::tr("не могу опросить слоты крейта «%1»"), {at.Crate}), true);
    case Outcome::NoSuchSlot:
        return fail(kExitUsage, NoSuchSlotText(o, at.SlotsSeen), false);
    case Outcome::NoModule:
        break;
    }
    if (o.CrateSerial.empty())
        return fail(kExitFailure, RecorderMsg::tr("не найдено ни одного модуля KOVA8"), true);
    return fail(kExitUsage,
                Say(RecorderMsg::tr("в крейте «%1» нет модулей KOVA8"), {o.CrateSerial}), false);
}

int OpenModule(TKovaDevice &device, const TOptions &o, const TModuleAddress &at,
               Kova8Descriptor &descriptor) {
    // The library's own status, not the scan's yes or no: a busy module is told apart.
    device.KOVA8_Init(&descriptor);
    return device.KOVA8_Open(&descriptor, o.ServerAddress, o.ServerPort, at.Crate.c_str(), at.Slot,
                             FirmwarePath().c_str());
}

std::string OpenFailureText(int status, const TModuleAddress &at) {
    if (status == KOVA8_ERROR_BUSY)
        return Say(RecorderMsg::tr("модуль KOVA8 в слоте %1 крейта «%2» занят: его открыла другая "
                                   "программа"),
                   {std::to_string(at.Slot), at.Crate});
    return Say(RecorderMsg::tr("не могу открыть модуль KOVA8 в слоте %1 крейта «%2» (прошивка "
                               "«%3»)"),
               {std::to_string(at.Slot), at.Crate, FirmwarePath()});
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
    std::printf("%s\n",
                RecorderMsg::tr("крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние").c_str());
    for (const device::TScannedCrate &crate : scan.Crates) {
        if (crate.Failed) {
            reporter.Error(
                Say(RecorderMsg::tr("не могу опросить слоты крейта «%1»"), {crate.Serial}));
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
                            (status == KOVA8_ERROR_BUSY ? RecorderMsg::tr("занят")
                                                        : RecorderMsg::tr("не открывается"))
                                .c_str());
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
