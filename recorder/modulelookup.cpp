#include "recorder/modulelookup.h"

#include "measurement/channelwords.h"
#include "recorder/exitcodes.h"
#include "recorder/firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace recorder {

namespace {

constexpr std::size_t kSerialBytes = 16;

// The crate serials the server lists, in its order; false when it cannot be reached.
bool ListCrates(TKovaDevice &device, const TOptions &o, std::vector<std::string> &serials) {
    KovaCrateConnection crate{};
    device.KOVA_Init(&crate);
    crate.ServerAddress = o.ServerAddress;
    crate.ServerPort = o.ServerPort;
    crate.ChannelSelector = 0;
    if (device.KOVA_Open(&crate) != 0)
        return false;
    std::uint8_t table[16 * kSerialBytes] = {};
    const bool listed = device.KOVA_GetCrates(&crate, table) == 0;
    device.KOVA_Close(&crate);
    if (!listed)
        return false;
    for (std::size_t i = 0; i < 16; ++i) {
        const char *serial = reinterpret_cast<const char *>(table) + i * kSerialBytes;
        const std::size_t n = strnlen(serial, kSerialBytes - 1);
        if (n == 0)
            break;
        serials.emplace_back(serial, n);
    }
    return true;
}

// Slots 1..16 that hold a KOVA8; false when the crate cannot be asked.
bool Kova8Slots(TKovaDevice &device, const TOptions &o, const std::string &serial,
                std::vector<int> &occupied) {
    KovaCrateConnection crate{};
    device.KOVA_Init(&crate);
    crate.ServerAddress = o.ServerAddress;
    crate.ServerPort = o.ServerPort;
    crate.ChannelSelector = 0;
    std::memcpy(crate.CrateSerial, serial.data(), std::min(serial.size(), kSerialBytes - 1));
    if (device.KOVA_Open(&crate) != 0)
        return false;
    std::uint16_t ids[16] = {};
    const bool queried = device.KOVA_GetCrateModules(&crate, ids) == 0;
    device.KOVA_Close(&crate);
    if (!queried)
        return false;
    for (int k = 0; k < 16; ++k)
        if (ids[k] == KOVA8_MODULE_ID)
            occupied.push_back(k + 1);
    return true;
}

std::string UnreachableText(const TOptions &o) {
    return "не могу получить список крейтов у сервера " + ServerText(o) +
           ": сервер не запущен или не отвечает";
}

// The module's sample rate: it is known once an ADC configuration is set, so
// the first channel on its widest range is set, as a recording would.
double SampleRate(TKovaDevice &device, Kova8Descriptor &d) {
    std::array<bool, 8> enabled{};
    enabled[0] = true;
    const std::array<int, 8> ranges{};
    const TChannelWords words = ConfigureChannels(device, d, 1u, enabled, ranges);
    if (words.result != TChannelWords::Result::Ok || device.KOVA8_SetADC(&d) != 0)
        return 0.0;
    return d.ChannelRate;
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
    std::vector<std::string> crates;
    if (!ListCrates(device, o, crates))
        return fail(kExitFailure, UnreachableText(o), true);
    if (!o.CrateSerial.empty() &&
        std::find(crates.begin(), crates.end(), o.CrateSerial) == crates.end()) {
        std::string known;
        for (const std::string &c : crates)
            known += (known.empty() ? "" : ", ") + c;
        return fail(kExitUsage,
                    "крейт «" + o.CrateSerial +
                        "» не найден; есть: " + (known.empty() ? std::string("ни одного") : known) +
                        " (kova8-record --list)",
                    false);
    }
    std::string slotsOfCrate;
    for (const std::string &crate : crates) {
        if (!o.CrateSerial.empty() && crate != o.CrateSerial)
            continue;
        std::vector<int> occupied;
        if (!Kova8Slots(device, o, crate, occupied))
            return fail(kExitFailure, "не могу опросить слоты крейта «" + crate + "»", true);
        for (int slot : occupied) {
            slotsOfCrate += (slotsOfCrate.empty() ? "" : ", ") + std::to_string(slot);
            if (o.Slot < 0 || slot == o.Slot) {
                found.Address = {crate, slot};
                return found;
            }
        }
    }
    if (o.Slot >= 0)
        return fail(kExitUsage,
                    "в слоте " + std::to_string(o.Slot) +
                        (o.CrateSerial.empty() ? "" : " крейта «" + o.CrateSerial + "»") +
                        " нет модуля KOVA8; модули KOVA8 в слотах: " +
                        (slotsOfCrate.empty() ? std::string("нет") : slotsOfCrate) +
                        " (kova8-record --list)",
                    false);
    if (o.CrateSerial.empty())
        return fail(kExitFailure, "не найдено ни одного модуля KOVA8", true);
    return fail(kExitUsage, "в крейте «" + o.CrateSerial + "» нет модулей KOVA8", false);
}

int OpenModule(TKovaDevice &device, const TOptions &o, const TModuleAddress &at,
               Kova8Descriptor &descriptor) {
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
    std::vector<std::string> crates;
    if (!ListCrates(device, options, crates)) {
        reporter.Error(UnreachableText(options));
        return kExitFailure;
    }
    std::printf("крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние\n");
    for (const std::string &crate : crates) {
        std::vector<int> occupied;
        if (!Kova8Slots(device, options, crate, occupied)) {
            reporter.Error("не могу опросить слоты крейта «" + crate + "»");
            continue;
        }
        if (occupied.empty())
            std::printf("%s,,,,,,\n", crate.c_str());
        for (int slot : occupied) {
            Kova8Descriptor d{};
            const int status = OpenModule(device, options, {crate, slot}, d);
            if (status != 0) {
                std::printf("%s,%d,,,,,%s\n", crate.c_str(), slot,
                            status == KOVA8_ERROR_BUSY ? "занят" : "не открывается");
                continue;
            }
            const double rate = SampleRate(device, d);
            std::printf("%s,%d,%.*s,%u,%.*s,%.3f,\n", crate.c_str(), slot,
                        static_cast<int>(strnlen(d.SerialNumber, sizeof d.SerialNumber)),
                        d.SerialNumber, static_cast<unsigned>(d.Variant),
                        static_cast<int>(strnlen(d.FirmwareVersion, sizeof d.FirmwareVersion)),
                        d.FirmwareVersion, rate);
            device.KOVA8_Close(&d);
        }
    }
    std::fflush(stdout);
    return kExitOk;
}

} // namespace recorder
