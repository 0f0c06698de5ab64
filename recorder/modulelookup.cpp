/*
 * Turns the faults met while starting a KOVA8 stream into translated messages and exit codes, and
 * prints the crates and modules a server offers as CSV on standard output. Messages come from
 * RecorderMsg::tr templates whose %1, %2… placeholders Say fills in order from its list.
 * ListModules scans every crate, reading sample rates and carrying on past crates that fail. Each
 * module that did not open is opened once more to learn the library's status. Errors go to the
 * reporter, rows to standard output.
 */
#include "recorder/modulelookup.h"

#include "acquisition/firmware.h"
#include "acquisition/modulefinder.h"
#include "acquisition/sinks/joined.h"
#include "acquisition/sinks/messages.h"
#include "device/cratescan.h"
#include "recorder/exitcodes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Three decimals for the rate column, e.g. 1000000.0 gives "1000000.000"; 64 bytes holds any
// double printed so.
std::string Fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

namespace recorder {

using acquisition::TStreamFault;
using sinks::JoinInts;
using sinks::Say;

namespace {

// "in slot 3 of crate X" or without the crate, and the slots that do hold a KOVA8.
std::string NoSuchSlotText(const std::string &crate, int slotNumber,
                           const std::vector<int> &slotsSeen) {
    const std::string slot = std::to_string(slotNumber);
    const std::string seen = JoinInts(slotsSeen, ", ");
    // No crate in the request picks the shorter text; the seen slots fill the last placeholder,
    // e.g. slots {1, 4} become "1, 4", and an empty list takes the template that says none.
    if (crate.empty())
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
                     {slot, crate})
               : Say(RecorderMsg::tr("в слоте %1 крейта «%2» нет модуля KOVA8; модули KOVA8 в "
                                     "слотах: %3 (kova8-record --list)"),
                     {slot, crate, seen});
}

std::string UnreachableText(const TOptions &o) {
    return Say(RecorderMsg::tr("не могу получить список крейтов у сервера %1: сервер не запущен "
                               "или не отвечает"),
               {ServerText(o)});
}

std::string OpenFailureText(int status, const std::string &crate, int slot) {
    // The firmware file is the one part of an open that is ours: say what is wrong with it.
    const std::string firmware = acquisition::FirmwarePath();
    std::error_code error;
    // A busy module says nothing of the firmware, so the file checks run only for other statuses;
    // with an error_code, is_regular_file reports a missing file or a folder as false instead of
    // throwing.
    if (status != KOVA8_ERROR_BUSY && !std::filesystem::is_regular_file(firmware, error))
        return Say(RecorderMsg::tr("не могу открыть модуль KOVA8 в слоте %1 крейта «%2»: нет "
                                   "файла прошивки «%3» (он лежит рядом с программой или в "
                                   "текущей папке)"),
                   {std::to_string(slot), crate, firmware});
    // access sets errno when it fails, so strerror right after it names why the file is
    // unreadable.
    if (status != KOVA8_ERROR_BUSY && ::access(firmware.c_str(), R_OK) != 0)
        return Say(RecorderMsg::tr("не могу открыть модуль KOVA8 в слоте %1 крейта «%2»: файл "
                                   "прошивки «%3» не читается (%4)"),
                   {std::to_string(slot), crate, firmware, std::strerror(errno)});
    if (status == KOVA8_ERROR_BUSY)
        return Say(RecorderMsg::tr("модуль KOVA8 в слоте %1 крейта «%2» занят: его открыла другая "
                                   "программа"),
                   {std::to_string(slot), crate});
    // The file exists and is readable, so the library refused for a reason of its own; the
    // firmware path is still named.
    return Say(RecorderMsg::tr("не могу открыть модуль KOVA8 в слоте %1 крейта «%2» (прошивка "
                               "«%3»)"),
               {std::to_string(slot), crate, firmware});
}

} // namespace

std::string ServerText(const TOptions &o) {
    return acquisition::ServerText(Server(o));
}

acquisition::TServer Server(const TOptions &o) {
    return {o.ServerAddress, o.ServerPort};
}

// Faults without a case of their own fall through to StreamFaultText, which gives an empty string
// for anything it does not name either.
std::string StartFaultText(const acquisition::TStreamEvent &e,
                           const acquisition::TModuleRequest &request, const TOptions &o) {
    switch (e.Fault) {
    case TStreamFault::ServerUnreachable:
        return UnreachableText(o);
    case TStreamFault::NoSuchCrate: {
        std::string known;
        // The list starts at the second name and leaves out Names[0]: Names {"A", "B", "C"} gives
        // "B, C", and a single name gives the "none" text.
        for (std::size_t i = 1; i < e.Names.size(); ++i) {
            if (!known.empty())
                known += ", ";
            known += e.Names[i];
        }
        return known.empty()
                   ? Say(RecorderMsg::tr("крейт «%1» не найден; есть: ни одного "
                                         "(kova8-record --list)"),
                         {request.Crate})
                   : Say(RecorderMsg::tr("крейт «%1» не найден; есть: %2 (kova8-record --list)"),
                         {request.Crate, known});
    }
    case TStreamFault::CrateFailed:
        return Say(RecorderMsg::tr("не могу опросить слоты крейта «%1»"),
                   {e.Names.empty() ? request.Crate : e.Names.front()});
    case TStreamFault::NoSuchSlot:
        return NoSuchSlotText(request.Crate, request.Slot, e.Numbers);
    case TStreamFault::NoModule:
        if (request.Crate.empty())
            return RecorderMsg::tr("не найдено ни одного модуля KOVA8");
        return Say(RecorderMsg::tr("в крейте «%1» нет модулей KOVA8"), {request.Crate});
    case TStreamFault::Busy:
    case TStreamFault::OpenFailed:
        // Numbers holds the slot first and the library status second; a missing status becomes -1,
        // a missing slot the requested one.
        return OpenFailureText(e.Numbers.size() > 1 ? e.Numbers[1] : -1,
                               e.Names.empty() ? request.Crate : e.Names.front(),
                               e.Numbers.empty() ? request.Slot : e.Numbers.front());
    case TStreamFault::ReferenceNotOffered:
        return Say(RecorderMsg::tr("модуль %1 (вариант 0) работает только с опорным "
                                   "напряжением 5.0 В: --reference 5.0"),
                   {e.Names.empty() ? std::string() : e.Names.front()});
    case TStreamFault::NoChannels:
        return RecorderMsg::tr("не выбрано ни одного канала: --channels 1-8");
    case TStreamFault::SetAdcRefused:
        return RecorderMsg::tr("модуль не принял параметры АЦП");
    case TStreamFault::StartRefused:
        return RecorderMsg::tr("модуль не запустил сбор данных");
    default:
        break;
    }
    return StreamFaultText(e.Fault);
}

// Faults that come from what the arguments named map to the usage code; everything else is a plain
// failure.
int StartFaultExitCode(TStreamFault fault) {
    switch (fault) {
    case TStreamFault::NoSuchCrate:
    case TStreamFault::NoSuchSlot:
    case TStreamFault::ReferenceNotOffered:
    case TStreamFault::NoChannels:
        return kExitUsage;
    case TStreamFault::NoModule:
        return kExitFailure; // with a crate named, a usage error: see the caller
    default:
        return kExitFailure;
    }
}

std::string StreamFaultText(TStreamFault fault) {
    switch (fault) {
    case TStreamFault::Stall:
        // The stall time goes in as the fixed text "3".
        return Say(RecorderMsg::tr("поток данных модуля остановился: нет отсчётов %1 с"), {"3"});
    case TStreamFault::Link:
        return RecorderMsg::tr("связь с модулем прервана");
    case TStreamFault::Corrupt:
        return RecorderMsg::tr("с модуля приняты искажённые данные");
    default:
        break;
    }
    // Other faults yield an empty string, which a caller must be ready to print or replace.
    return {};
}

// Only a server that will not list its crates fails the whole listing; a crate whose slots cannot
// be read is reported and skipped, and the exit stays kExitOk.
int ListModules(TKovaDevice &device, const TOptions &options, TReporter &reporter) {
    device::TScanOptions listing;
    listing.ReadSampleRate = true;
    listing.StopAtFailedCrate = false;
    Kova8Descriptor d{};
    const device::TCrateScan scan = device::ScanCrates(
        device, d, {options.ServerAddress, options.ServerPort, acquisition::FirmwarePath()},
        listing);
    if (scan.Status == device::TScanStatus::NotListed) {
        reporter.Error(UnreachableText(options));
        return kExitFailure;
    }
    // The header is printed only once the server has answered, so a failed listing writes nothing
    // to standard output.
    std::printf("%s\n",
                RecorderMsg::tr("крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние").c_str());
    for (const device::TScannedCrate &crate : scan.Crates) {
        if (crate.Failed) {
            reporter.Error(
                Say(RecorderMsg::tr("не могу опросить слоты крейта «%1»"), {crate.Serial}));
            continue;
        }
        // A crate holding no KOVA8 still gets one row: its serial and six empty fields, keeping
        // seven columns like the header.
        if (crate.Kova8.empty())
            std::printf("%s,,,,,,\n", crate.Serial.c_str());
        for (const device::TScannedModule &m : crate.Kova8) {
            if (!m.Opened) {
                // Why it did not open: asked once more, for the library's status.
                Kova8Descriptor probe{};
                // The scan keeps no status for a module it could not open, so it is asked again;
                // if it opens this time it is closed at once so the listing does not hold it.
                const int status =
                    acquisition::OpenModule(device, Server(options), acquisition::FirmwarePath(),
                                            crate.Serial, m.Slot, probe);
                if (status == 0)
                    device.KOVA8_Close(&probe);
                // Only the busy status gets its own state word; every other failure reads as not
                // opening.
                std::printf("%s,%d,,,,,%s\n", crate.Serial.c_str(), m.Slot,
                            (status == KOVA8_ERROR_BUSY ? RecorderMsg::tr("занят")
                                                        : RecorderMsg::tr("не открывается"))
                                .c_str());
                continue;
            }
            // A rate the scan could not read, zero or below, leaves the column empty.
            const std::string rate = m.SampleRateHz > 0.0 ? Fixed3(m.SampleRateHz) : std::string();
            std::printf("%s,%d,%s,%u,%s,%s,\n", crate.Serial.c_str(), m.Slot, m.Serial.c_str(),
                        static_cast<unsigned>(m.Variant), m.FirmwareVersion.c_str(), rate.c_str());
        }
    }
    // Flushed so a pipe reading the listing has every row before the program returns.
    std::fflush(stdout);
    return kExitOk;
}

} // namespace recorder
