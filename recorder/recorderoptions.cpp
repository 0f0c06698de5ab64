/*
 * Turns the recorder's argument list into a TOptions and builds its --help and --version texts. A
 * single table of option entries drives all three jobs: the entries are registered with Qt's
 * QCommandLineParser, each found option's Apply callback writes into a TParseState that wraps the
 * result's options, and UsageText lays the same entries out as help rows. After every option is
 * applied, ParseArguments checks combinations, folds the channel and range lists into the
 * per-channel arrays, and then lets a setup file or a window settings file fill only what the
 * command line left unset; the two files cannot be combined. Every refusal returns one message
 * carrying the program prefix and a pointer to --help, while questionable values read from a
 * settings file become warnings instead.
 */
#include "recorder/recorderoptions.h"

#include "acquisition/sinks/messages.h"
#include "measurement/rangetable.h"
#include "platform/decimal.h"
#include "recorder/modulelookup.h"
#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "setup/setupfile.h"

#include "platform/version.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace recorder {

using sinks::Say;
namespace {

// The quote marks pass through translation as a format, so a translation may use different ones.
std::string Quoted(std::string_view text) {
    return Say(RecorderMsg::tr("«%1»"), {text});
}

// The whole text must be a finite number in plain or exponent form: "0.5" gives 0.5, but "0.5s"
// stops at the s and gives nothing, and "inf" or "nan" parse but fail the finiteness check;
// from_chars takes no leading '+' or whitespace.
std::optional<double> ParseNumber(std::string_view text) {
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Unsigned decimal over the whole text: "-1", "3a" and "" give nothing, and a value too big for 64
// bits fails with out-of-range.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Always yields at least one part; empty text gives one empty part and doubled separators give
// empty parts, e.g. "1,,3" gives "1", "", "3", which the callers then refuse.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        // When no separator remains, npos as the length takes the rest of the text.
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

// "1,3-8" in the order given; an empty optional and a message when it is not a list.
std::optional<std::vector<int>> ParseChannels(std::string_view text, std::string &message) {
    // Each comma part is either a single channel N or a span A-B; the result is zero-based and in
    // the order given, so "1,3-5" yields {0,2,3,4}, while "1-3,2" is refused because channel 2
    // repeats and "5-3", "0", "3-" and "" are refused as not channels.
    const std::string hint = RecorderMsg::tr(
        "каналы от 1 до 8 через запятую, подряд идущие через дефис, например --channels 1,3-8");
    std::vector<int> channels;
    std::set<int> seen;
    for (std::string_view part : Split(text, ',')) {
        const std::size_t dash = part.find('-');
        // Without a dash, substr with npos takes the whole part, and last below reuses first.
        const auto first = ParseCount(part.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : ParseCount(part.substr(dash + 1));
        // Since first is at most last and last is at most KOVA8_MAX_CHANNELS, every channel in the
        // span is in range and the int casts below are safe.
        if (!first || !last || *first < 1 || *last > KOVA8_MAX_CHANNELS || *first > *last) {
            message = Say(RecorderMsg::tr("--channels: %1 — не канал и не ряд каналов; %2"),
                          {Quoted(part), hint});
            return std::nullopt;
        }
        for (auto c = static_cast<int>(*first); c <= static_cast<int>(*last); ++c) {
            if (!seen.insert(c).second) {
                message = Say(RecorderMsg::tr("--channels: канал %1 указан дважды; %2"),
                              {std::to_string(c), hint});
                return std::nullopt;
            }
            // Stored zero-based because ParseArguments uses it directly as an index into Enabled.
            channels.push_back(c - 1);
        }
    }
    return channels;
}

// The list of valid names for the --ranges refusal: each range's short name, comma-joined, plus
// the ASCII spellings that are also accepted.
std::string RangeNames() {
    std::string names;
    for (int r = 0; r < kRangeCount; ++r) {
        if (r > 0)
            names += ", ";
        names += RangeShortName(r).toStdString();
    }
    return Say(RecorderMsg::tr("%1 (или +-80, +-40, +-20, +-10)"), {names});
}

// The window's settings file: channels, ranges, reference and acquisition time,
// taken by the rules the window loads them with.
// The keys of the window's settings whose text the window's rules could not
// read, so that the window (and the recorder with it) took the fallback; and a
// file without any of them at all, which is no settings file of the window's.
void SayWhatWasNotRead(const TIniFile &ini, const std::string &file,
                       const settings::StoredModuleSettings &stored,
                       std::vector<std::string> &warnings) {
    // A default the stored text is not expected to equal, so a missing key can be told apart from
    // one that is present.
    const QString absent = QStringLiteral("\x01");
    bool any = false;
    // Only keys present in the file set any; a present key that fails to parse produces a warning
    // that also names the value taken in its place.
    auto check = [&](const QString &key, bool unreadable, const std::string &taken) {
        const QString text = ini.ReadString(settings::kModuleSection, key, absent);
        if (text == absent)
            return;
        any = true;
        if (unreadable)
            warnings.push_back(
                Say(RecorderMsg::tr("--settings: в файле %1 значение %2 ключа %3 "
                                    "не читается по правилам программы; взято %4, "
                                    "как взяла бы она"),
                    {Quoted(file), Quoted(text.toStdString()), Quoted(key.toStdString()), taken}));
    };
    const QString time = settings::kMaxAcquisitionTimeKey.toString();
    // %g gives the shortest form of the time that was taken, e.g. 0.5 prints as "0.5".
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%g", stored.MaxAcquisitionTime);
    // Reading with two different fallbacks shows whether the text parsed: "abc" yields 1.0 and
    // then 2.0, so the reader took the fallback, while "0.5" yields 0.5 both times.
    check(time,
          ini.ReadFloat(settings::kModuleSection, time, 1.0) !=
              ini.ReadFloat(settings::kModuleSection, time, 2.0),
          seconds);
    // The same two-fallback test for integer keys; the two defaults only need to differ from each
    // other.
    auto integer = [&](const QString &key, int taken) {
        check(key,
              ini.ReadInteger(settings::kModuleSection, key, -12345) !=
                  ini.ReadInteger(settings::kModuleSection, key, -54321),
              std::to_string(taken));
    };
    // For booleans the fallbacks true and false differ, so unequal results mean the text was not
    // read as a boolean.
    auto boolean = [&](const QString &key, bool taken) {
        check(key,
              ini.ReadBool(settings::kModuleSection, key, true) !=
                  ini.ReadBool(settings::kModuleSection, key, false),
              taken ? "1" : "0");
    };
    boolean(settings::kAllChannelsKey.toString(), stored.AllChannels);
    integer(settings::kCommonRangeKey.toString(), stored.CommonRange);
    integer(settings::kReferenceVoltageKey.toString(), stored.ReferenceVoltage);
    for (int i = 0; i < KOVA8_MAX_CHANNELS; ++i) {
        boolean(settings::ChannelEnableKey(i), stored.ChannelEnabled[static_cast<std::size_t>(i)]);
        integer(settings::ChannelRangeKey(i), stored.ChannelRange[static_cast<std::size_t>(i)]);
    }
    // If not a single module key is present, the file is treated as not belonging to the window,
    // and the window's defaults stand.
    if (!any)
        warnings.push_back(
            Say(RecorderMsg::tr("--settings: в файле %1 нет ни одного ключа раздела "
                                "%2 программы KOVA8_Duvu (её файл настроек — в "
                                "кодировке Windows-1251); взяты её значения по "
                                "умолчанию"),
                {Quoted(file), Quoted(settings::kModuleSection.toString().toStdString())}));
}

// Expects o.SettingsFile to be set; the Given flags mark what the command line already set, and
// those values are left alone. Called after ParseArguments has folded --channels and --ranges, so
// a given Enabled array is already final here.
bool ApplySettingsFile(TOptions &o, bool channelsGiven, bool rangesGiven, bool referenceGiven,
                       bool blockGiven, std::string &message, std::vector<std::string> &warnings) {
    // SettingsFile holds the argument's raw bytes; they are decoded in the local 8-bit encoding to
    // get a path Qt can open.
    const QString path = QString::fromLocal8Bit(o.SettingsFile.c_str());
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable()) {
        message = Say(RecorderMsg::tr("--settings: файл %1 не найден или не читается; укажите "
                                      "файл настроек программы, например --settings "
                                      "Kova8_Duvu.ini"),
                      {Quoted(o.SettingsFile)});
        return false;
    }
    const TIniFile ini(path);
    const settings::StoredModuleSettings stored = settings::ReadModuleSettings(ini);
    // Warnings are collected before any value is applied, so a file that is refused below still
    // reports its unreadable keys.
    SayWhatWasNotRead(ini, o.SettingsFile, stored, warnings);
    // A common range that names no list item leaves each channel its own range.
    const bool common = stored.CommonRange >= 0 && stored.CommonRange < kRangeCount;
    for (std::size_t i = 0; i < KOVA8_MAX_CHANNELS; ++i) {
        // Without --channels, a channel is on when the file turns on all channels or that channel
        // individually.
        if (!channelsGiven)
            o.Enabled[i] = stored.AllChannels || stored.ChannelEnabled[i];
        if (!rangesGiven) {
            // Example: with CommonRange -1, each channel uses its own ChannelRange entry; with
            // CommonRange 2, every channel uses 2.
            const int range = common ? stored.CommonRange : stored.ChannelRange[i];
            // Only an enabled channel needs a valid range; a disabled one gets 0 quietly, so an
            // unset range fails only on a channel that will be recorded, and the message reports
            // it one-based.
            if (o.Enabled[i] && (range < 0 || range >= kRangeCount)) {
                message = Say(RecorderMsg::tr("--settings: в файле %1 для канала %2 не выбран "
                                              "диапазон; выберите его в программе и сохраните "
                                              "настройки или укажите --ranges"),
                              {Quoted(o.SettingsFile), std::to_string(i + 1)});
                return false;
            }
            o.Range[i] = range < 0 || range >= kRangeCount ? 0 : range;
        }
    }
    if (!referenceGiven) {
        // 0 and 1 are the indices --reference itself stores for 2.5 and 5.0 volts; any other value
        // means none was chosen.
        if (stored.ReferenceVoltage != 0 && stored.ReferenceVoltage != 1) {
            message = Say(RecorderMsg::tr("--settings: в файле %1 не выбрано опорное напряжение; "
                                          "укажите --reference 2.5 или 5.0"),
                          {Quoted(o.SettingsFile)});
            return false;
        }
        o.Reference = stored.ReferenceVoltage;
    }
    if (!blockGiven) {
        // The negated comparison also rejects NaN, and isfinite rejects infinity.
        if (!(stored.MaxAcquisitionTime > 0.0) || !std::isfinite(stored.MaxAcquisitionTime)) {
            message = Say(RecorderMsg::tr("--settings: время сбора данных в файле %1 не больше "
                                          "нуля; укажите --block SECONDS"),
                          {Quoted(o.SettingsFile)});
            return false;
        }
        o.BlockSeconds = stored.MaxAcquisitionTime;
    }
    return true;
}

bool ParseServer(std::string_view text, TOptions &o, std::string &message) {
    const std::string hint =
        RecorderMsg::tr("сервер крейтов работает на этом компьютере: --server 127.0.0.1:PORT");
    // The port is whatever follows the last colon, so a host with colons in it is refused later as
    // not IPv4.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        message = Say(RecorderMsg::tr("--server: %1 — нет порта; %2"), {Quoted(text), hint});
        return false;
    }
    const std::string_view host = text.substr(0, colon);
    std::uint32_t address = 0;
    if (host == "localhost") {
        // localhost takes KOVA_SERVER_ADDRESS, which still goes through the same loopback check
        // below.
        address = KOVA_SERVER_ADDRESS;
    } else {
        const std::vector<std::string_view> octets = Split(host, '.');
        bool ok = octets.size() == 4;
        for (std::string_view part : octets) {
            const auto octet = ParseCount(part);
            // Once ok is false it stays false and zeros are shifted in; the address is then
            // ignored, and a bad octet is never dereferenced.
            ok = ok && octet && *octet <= 255;
            address = (address << 8) | static_cast<std::uint32_t>(ok ? *octet : 0);
        }
        if (!ok) {
            message =
                Say(RecorderMsg::tr("--server: %1 — не адрес IPv4; %2"), {Quoted(host), hint});
            return false;
        }
    }
    // Only the top octet is checked, so any 127.x.y.z address is accepted as this computer.
    if ((address >> 24) != 127) {
        message =
            Say(RecorderMsg::tr("--server: %1 — не этот компьютер; %2"), {Quoted(host), hint});
        return false;
    }
    const auto port = ParseCount(text.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) {
        message = Say(RecorderMsg::tr("--server: %1 — не порт (1–65535); %2"),
                      {Quoted(text.substr(colon + 1)), hint});
        return false;
    }
    o.ServerAddress = address;
    o.ServerPort = static_cast<std::uint16_t>(*port);
    return true;
}

} // namespace

// Matches either the displayed short name or its ASCII spelling, so both "±80" and "+-80" work;
// returns -1 when no range matches.
int RangeIndexFromName(std::string_view name) {
    for (int r = 0; r < kRangeCount; ++r) {
        if (name == RangeShortName(r).toStdString() || name == RangeAsciiName(r))
            return r;
    }
    return -1;
}

// Only a leading ± (two bytes in UTF-8) is replaced, so "±80" becomes "+-80" and a name without it
// is returned unchanged.
std::string RangeAsciiName(int rangeIndex) {
    std::string name = RangeShortName(rangeIndex).toStdString();
    const std::string plusMinus = "±";
    if (name.compare(0, plusMinus.size(), plusMinus) == 0)
        name.replace(0, plusMinus.size(), "+-");
    return name;
}

namespace {

// What the parse gathers before the options are put together.
struct TParseState {
    // Refers to the result's options, so each Apply writes straight into what ParseArguments
    // returns.
    TOptions &O;
    // These four flags record what the command line set; the setup and settings files may fill
    // only what was not set.
    bool ChannelsGiven = false;
    bool RangesGiven = false;
    bool ReferenceGiven = false;
    bool BlockGiven = false;
    // Zero-based channels in the order given; Ranges holds range indices in order. Both are
    // combined into Enabled and Range only after every option has been read.
    std::vector<int> Channels;
    std::vector<int> Ranges;
};

// One option: how it is spelled, what it means in --help, and what its value does.
// Apply returns false with the message (without the program's prefix) when the
// value is refused.
struct TOptionEntry {
    const char *Name;
    const char *ShortName; // "" when none
    const char *ValueName; // nullptr for a flag
    const char *Help;      // translated; lines after the first are indented under it
    // Used to refuse any recording option alongside --list or --version.
    bool WithList;         // may go with --list
    // Called once for each occurrence of the option, with an empty value for a flag.
    bool (*Apply)(TParseState &, const std::string &value, std::string &message);
};

// refusal: the untranslated message.
bool NotEmpty(const std::string &v, const char *refusal, std::string &message) {
    if (v.empty())
        message = RecorderMsg::tr(refusal);
    return !v.empty();
}

// refusal: the untranslated message, %1 the value given.
bool PositiveSeconds(const std::string &v, double &target, const char *refusal,
                     std::string &message) {
    const auto seconds = ParseNumber(v);
    if (!seconds || !(*seconds > 0.0)) {
        message = Say(RecorderMsg::tr(refusal), {Quoted(v)});
        return false;
    }
    target = *seconds;
    return true;
}

// Table order sets both the order of the help rows and the order of registration with Qt. The help
// texts are only marked for translation and are translated when shown, and %1 in the --server help
// becomes the default server.
const TOptionEntry kOptionTable[] = {
    // %1: the server's address and port when none is given.
    {"server", "", "ADDR:PORT",
     QT_TRANSLATE_NOOP("RecorderMsg", "сервер крейтов на этом компьютере (%1)"), true,
     [](TParseState &s, const std::string &v, std::string &m) { return ParseServer(v, s.O, m); }},
    {"crate", "", "SERIAL", QT_TRANSLATE_NOOP("RecorderMsg", "серийный номер крейта (любой крейт)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // A crate serial is any text of 1 to 15 characters, stored exactly as given.
         if (v.empty() || v.size() > 15) {
             m = Say(RecorderMsg::tr("--crate: %1 — серийный номер крейта от 1 до 15 знаков, "
                                     "например --crate 2T000002 (их показывает kova8-record "
                                     "--list)"),
                     {Quoted(v)});
             return false;
         }
         s.O.CrateSerial = v;
         return true;
     }},
    {"slot", "", "N", QT_TRANSLATE_NOOP("RecorderMsg", "слот модуля 1–16 (первый найденный KOVA8)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         const auto slot = ParseCount(v);
         // ParseCount already rejects signs, so only the range needs checking.
         if (!slot || *slot < 1 || *slot > KOVA_MAX_SLOTS) {
             m = Say(RecorderMsg::tr("--slot: %1 — слот от 1 до 16, например --slot 3"),
                     {Quoted(v)});
             return false;
         }
         s.O.Slot = static_cast<int>(*slot);
         return true;
     }},
    {"module", "", "CRATE:SLOT",
     QT_TRANSLATE_NOOP("RecorderMsg", "модуль в слоте SLOT крейта CRATE; повторяется для записи\n"
                                      "нескольких модулей сразу (вместо --crate и --slot)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // Splits at the last colon: "2T000002:3" gives crate "2T000002" and slot 3; with no colon
         // the slot is missing and the value is refused.
         const std::size_t colon = v.rfind(':');
         const auto slot = colon == std::string::npos
                               ? std::nullopt
                               : ParseCount(std::string_view(v).substr(colon + 1));
         const std::string crate = colon == std::string::npos ? v : v.substr(0, colon);
         if (!slot || *slot < 1 || *slot > KOVA_MAX_SLOTS || crate.empty() || crate.size() > 15) {
             m = Say(RecorderMsg::tr("--module: %1 — нужно КРЕЙТ:СЛОТ, серийный номер крейта и "
                                     "слот от 1 до 16, например --module 2T000002:3"),
                     {Quoted(v)});
             return false;
         }
         // The same crate and slot given twice is refused; --module is the only option that may
         // repeat.
         for (const auto &[c, n] : s.O.Modules)
             if (c == crate && n == static_cast<int>(*slot)) {
                 m = Say(RecorderMsg::tr("--module: %1 указан дважды"), {Quoted(v)});
                 return false;
             }
         s.O.Modules.emplace_back(crate, static_cast<int>(*slot));
         return true;
     }},
    {"channels", "", "LIST", QT_TRANSLATE_NOOP("RecorderMsg", "каналы, например 1,3-8 (1-8)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // ParseChannels fills m itself when it refuses.
         const auto parsed = ParseChannels(v, m);
         if (!parsed)
             return false;
         s.Channels = *parsed;
         s.ChannelsGiven = true;
         return true;
     }},
    {"ranges", "", "R[,R…]",
     QT_TRANSLATE_NOOP("RecorderMsg",
                       "диапазон для всех каналов или по одному на канал из --channels:\n"
                       "±80 ±40 ±20 ±10 0...80 0...40 0...20 0...10, ± можно писать\n"
                       "как +- (±80)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         s.Ranges.clear();
         // Each comma part must name a range; whether the count fits the channels is checked later
         // in ParseArguments, once --channels is known.
         for (std::string_view part : Split(v, ',')) {
             const int range = RangeIndexFromName(part);
             if (range < 0) {
                 m = Say(RecorderMsg::tr("--ranges: %1 — нет такого диапазона; есть %2"),
                         {Quoted(part), RangeNames()});
                 return false;
             }
             s.Ranges.push_back(range);
         }
         s.RangesGiven = true;
         return true;
     }},
    {"reference", "", "V",
     QT_TRANSLATE_NOOP("RecorderMsg", "опорное напряжение 2.5 или 5.0 В; 2.5 только у модулей с\n"
                                      "вариантом не 0 (5.0)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         const auto volts = ParseNumber(v);
         // 2.5 and 5.0 are exact in binary, so "5", "5.0" and "5.00" all match.
         if (volts && (*volts == 2.5 || *volts == 5.0)) {
             s.O.Reference = *volts == 2.5 ? 0 : 1;
             s.ReferenceGiven = true;
             return true;
         }
         m = Say(RecorderMsg::tr("--reference: %1 — опорное напряжение 2.5 или 5.0 (вольт), "
                                 "например --reference 5.0"),
                 {Quoted(v)});
         return false;
     }},
    {"block", "", "SECONDS", QT_TRANSLATE_NOOP("RecorderMsg", "время одного блока (0.5)"), false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // A refused value fails the whole parse, so setting the flag first does no harm.
         s.BlockGiven = true;
         return PositiveSeconds(
             v, s.O.BlockSeconds,
             QT_TRANSLATE_NOOP("RecorderMsg", "--block: %1 — время блока в секундах, больше нуля, "
                                              "например --block 0.5"),
             m);
     }},
    {"blocks", "", "N", QT_TRANSLATE_NOOP("RecorderMsg", "записать N блоков (без конца)"), false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // Zero is refused, because leaving --blocks out already means no limit.
         const auto count = ParseCount(v);
         if (!count || *count < 1) {
             m = Say(RecorderMsg::tr("--blocks: %1 — число блоков, целое больше нуля, например "
                                     "--blocks 100"),
                     {Quoted(v)});
             return false;
         }
         s.O.Blocks = *count;
         return true;
     }},
    {"duration", "", "SECONDS",
     QT_TRANSLATE_NOOP("RecorderMsg", "записывать столько секунд (без конца)"), false,
     [](TParseState &s, const std::string &v, std::string &m) {
         return PositiveSeconds(
             v, s.O.Duration,
             QT_TRANSLATE_NOOP("RecorderMsg",
                               "--duration: %1 — длительность записи в секундах, больше "
                               "нуля, например --duration 3600"),
             m);
     }},
    {"stats", "", nullptr,
     QT_TRANSLATE_NOOP("RecorderMsg", "к среднему каждого канала ещё минимум, максимум и СКО"),
     false, [](TParseState &s, const std::string &, std::string &) { return s.O.Stats = true; }},
    {"output", "", "FILE",
     QT_TRANSLATE_NOOP("RecorderMsg",
                       "дописывать в файл; - — в стандартный вывод (стандартный вывод;\n"
                       "с --raw и без --output CSV не пишется)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // Stored before the check; "-" is allowed here and means standard output, unlike --raw.
         s.O.Output = v;
         return NotEmpty(
             v,
             QT_TRANSLATE_NOOP("RecorderMsg",
                               "--output: нужно имя файла, например --output record.csv (без "
                               "--output запись идёт в стандартный вывод)"),
             m);
     }},
    {"raw", "", "FILE",
     QT_TRANSLATE_NOOP("RecorderMsg", "каждый отсчёт каждого канала в мВ в файл HDF5"), false,
     [](TParseState &s, const std::string &v, std::string &m) {
         s.O.Raw = v;
         if (v == "-") {
             m = RecorderMsg::tr("--raw: файлу HDF5 нужно имя, в стандартный вывод он не "
                                 "пишется; например --raw record.h5");
             return false;
         }
         return NotEmpty(v,
                         QT_TRANSLATE_NOOP("RecorderMsg",
                                           "--raw: нужно имя файла HDF5, например --raw record.h5"),
                         m);
     }},
    {"min-free", "", "SIZE",
     QT_TRANSLATE_NOOP("RecorderMsg", "закончить запись, когда на диске файла остаётся меньше\n"
                                      "SIZE (байты или с K, M, G; 100M)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         // An optional final K, M or G, in either case, multiplies by 2^10, 2^20 or 2^30: "500M"
         // becomes 500 × 1048576 = 524288000 bytes, while "M" alone leaves no digits and is
         // refused.
         std::uint64_t unit = 1;
         std::string_view digits = v;
         if (!digits.empty()) {
             const char last = digits.back();
             const std::uint64_t units[] = {1u << 10, 1u << 20, 1u << 30};
             const std::string_view letters = "KMG";
             const std::size_t at = letters.find(static_cast<char>(std::toupper(last)));
             if (at != std::string_view::npos) {
                 unit = units[at];
                 digits.remove_suffix(1);
             }
         }
         const auto count = ParseCount(digits);
         // Dividing the limit by the unit keeps count*unit at or below 2^50 bytes, so the product
         // below cannot overflow.
         if (!count || *count > (std::uint64_t{1} << 50) / unit) {
             m = Say(RecorderMsg::tr("--min-free: %1 — размер в байтах или с K, M, G, например "
                                     "--min-free 500M"),
                     {Quoted(v)});
             return false;
         }
         s.O.MinFree = *count * unit;
         return true;
     }},
    {"sync", "", nullptr,
     QT_TRANSLATE_NOOP("RecorderMsg", "сбрасывать каждую строку на диск до следующего блока"),
     false, [](TParseState &s, const std::string &, std::string &) { return s.O.Sync = true; }},
    {"quiet", "", nullptr,
     QT_TRANSLATE_NOOP("RecorderMsg", "без хода записи на терминале, только ошибки"), false,
     [](TParseState &s, const std::string &, std::string &) { return s.O.Quiet = true; }},
    {"give-up-after", "", "S",
     QT_TRANSLATE_NOOP("RecorderMsg", "прекратить попытки снова открыть модуль через S секунд\n"
                                      "(пробовать без конца)"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         return PositiveSeconds(
             v, s.O.GiveUpAfter,
             QT_TRANSLATE_NOOP("RecorderMsg",
                               "--give-up-after: %1 — время в секундах, больше нуля, "
                               "например --give-up-after 600"),
             m);
     }},
    {"settings", "", "FILE",
     QT_TRANSLATE_NOOP("RecorderMsg",
                       "каналы, диапазоны, опорное напряжение и время сбора из файла\n"
                       "настроек программы KOVA8_Duvu; параметры командной строки\n"
                       "важнее файла"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         s.O.SettingsFile = v;
         return NotEmpty(
             v,
             QT_TRANSLATE_NOOP("RecorderMsg",
                               "--settings: нужно имя файла настроек, например --settings "
                               "Kova8_Duvu.ini"),
             m);
     }},
    {"setup", "", "FILE",
     QT_TRANSLATE_NOOP("RecorderMsg",
                       "файл измерительной настройки (JSON): модули, каналы, диапазоны,\n"
                       "опорное напряжение, блок, тара и пересчёт в единицы; в CSV рядом\n"
                       "с мВ — значения в единицах; параметры командной строки важнее"),
     false,
     [](TParseState &s, const std::string &v, std::string &m) {
         s.O.SetupFile = v;
         return NotEmpty(v,
                         QT_TRANSLATE_NOOP("RecorderMsg",
                                           "--setup: нужно имя файла настройки, например "
                                           "--setup rig.json"),
                         m);
     }},
    {"list", "", nullptr,
     QT_TRANSLATE_NOOP("RecorderMsg", "показать крейты и модули KOVA8 и выйти"), true,
     [](TParseState &s, const std::string &, std::string &) { return s.O.List = true; }},
    {"version", "", nullptr, QT_TRANSLATE_NOOP("RecorderMsg", "версия программы"), true,
     [](TParseState &s, const std::string &, std::string &) { return s.O.Version = true; }},
    {"help", "h", nullptr, QT_TRANSLATE_NOOP("RecorderMsg", "эта справка"), true,
     [](TParseState &s, const std::string &, std::string &) { return s.O.Help = true; }},
};

// Matches the long name, or the short name where one exists; an empty ShortName never matches.
// Returns nullptr when nothing matches.
const TOptionEntry *FindOption(std::string_view name) {
    for (const TOptionEntry &entry : kOptionTable) {
        if (name == entry.Name || (*entry.ShortName && name == entry.ShortName))
            return &entry;
    }
    return nullptr;
}

// Qt's parser says only that something was wrong; name the argument as given.
std::string WhatIsWrong(const std::vector<std::string> &args) {
    // Rescans the raw arguments for the first fault QCommandLineParser would refuse: an unknown
    // option, a value after = on a flag, or a value-taking option at the very end. Scanning stops
    // at "--", and a generic message is the fallback.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--")
            break;
        if (a.size() < 2 || a[0] != '-')
            continue;
        const bool isLong = a[1] == '-';
        // Only long options are split at '='; a short one is looked up by everything after its
        // dash.
        const std::size_t eq = isLong ? a.find('=') : std::string::npos;
        const std::string spelled = a.substr(0, eq);
        const TOptionEntry *entry = FindOption(std::string_view(spelled).substr(isLong ? 2 : 1));
        if (!entry)
            return Say(RecorderMsg::tr("неизвестный параметр %1"), {Quoted(spelled)});
        if (!entry->ValueName && eq != std::string::npos)
            return Say(RecorderMsg::tr("%1 не принимает значения"), {spelled});
        // The ++i steps past the separate value argument, e.g. ["--slot"] moves i to 1, which
        // equals the size, so the value is missing.
        if (entry->ValueName && eq == std::string::npos && ++i == args.size())
            return Say(RecorderMsg::tr("параметру %1 нужно значение"), {spelled});
    }
    return RecorderMsg::tr("параметры не разобраны");
}

// Each argument's bytes as they are: file names need not be UTF-8.
QString Bytes(const std::string &text) {
    // Latin-1 maps each byte to exactly one character and back, so arguments survive the trip
    // through Qt byte for byte, whatever their encoding.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Bytes(const QString &text) {
    return text.toLatin1().toStdString();
}

} // namespace

// args excludes the program name. Order: Qt splits the arguments, each found option is applied in
// order, combinations are checked, lists are folded into arrays, then the setup file and the
// settings file fill in what is left.
TParseResult ParseArguments(const std::vector<std::string> &args) {
    TParseResult result;
    // Apply callbacks write through state.O straight into result.Options.
    TParseState state{result.Options, false, false, false, false, {}, {}};
    TOptions &o = result.Options;
    // Returns a copy of the result, so a call site can just write return fail(...).
    auto fail = [&](const std::string &text) {
        result.Ok = false;
        result.Message =
            "kova8-record: " + text + "\n" + RecorderMsg::tr("Справка: kova8-record --help");
        return result;
    };

    QCommandLineParser parser;
    for (const TOptionEntry &entry : kOptionTable) {
        QStringList names{QString::fromLatin1(entry.Name)};
        if (*entry.ShortName)
            names.prepend(QString::fromLatin1(entry.ShortName));
        // The description stays empty because UsageText writes the help; the value name only tells
        // Qt the option takes a value.
        parser.addOption(QCommandLineOption(names, QString(),
                                            entry.ValueName ? QStringLiteral("value") : QString()));
    }
    // QCommandLineParser treats the first element as the program name, so one is put in front.
    QStringList arguments{QStringLiteral("kova8-record")};
    for (const std::string &a : args)
        arguments << Bytes(a);
    // Qt's own error text is not shown; WhatIsWrong works out which argument was at fault.
    if (!parser.parse(arguments))
        return fail(WhatIsWrong(args));
    if (!parser.positionalArguments().isEmpty())
        return fail(Say(RecorderMsg::tr("лишний аргумент %1; все параметры начинаются с --"),
                        {Quoted(Bytes(parser.positionalArguments().first()))}));

    // In the order given, so the first bad argument is the one named; a repeated
    // option's last value wins.
    std::map<std::string, qsizetype> used;
    bool recordingOption = false;
    // optionNames lists each occurrence in command-line order, so an option given twice appears
    // twice.
    for (const QString &found : parser.optionNames()) {
        // Cannot be null: the only names registered with Qt come from the table.
        const TOptionEntry *entry = FindOption(Bytes(found));
        const QStringList values = parser.values(found);
        // Keyed by the long name, so -h and --help count as the same option. For --module, k also
        // selects its k-th value: with --module A:1 --module B:2, the first pass takes A:1 and the
        // second B:2.
        const qsizetype k = used[entry->Name]++;
        if (k > 0 && std::string_view(entry->Name) != "module")
            return fail(
                Say(RecorderMsg::tr("--%1 указан дважды; укажите его один раз"), {entry->Name}));
        const std::string value = entry->ValueName && k < values.size() ? Bytes(values[k]) : "";
        std::string message;
        if (!entry->Apply(state, value, message))
            return fail(message);
        // --help returns at once with Ok set, skipping every later check.
        if (o.Help) {
            result.Ok = true;
            return result;
        }
        // Becomes true once any option without WithList has been seen.
        recordingOption = recordingOption || !entry->WithList;
    }

    if ((o.List || o.Version) && recordingOption)
        return fail(Say(RecorderMsg::tr("%1 сочетается только с --server"),
                        {o.List ? "--list" : "--version"}));
    // A --slot value shows up as Slot being non-negative.
    if (!o.Modules.empty() && (!o.CrateSerial.empty() || o.Slot >= 0))
        return fail(RecorderMsg::tr("--module вместе с --crate или --slot не задаётся: укажите "
                                    "модули одним способом"));
    if (o.Modules.size() > 1 && o.Output == "-")
        return fail(RecorderMsg::tr("--output -: в стандартный вывод пишется CSV одного модуля; "
                                    "для нескольких модулей укажите имя файла"));
    if (o.Blocks > 0 && o.Duration > 0.0)
        return fail(
            RecorderMsg::tr("--blocks и --duration вместе не задаются: укажите что-то одно"));
    if (!o.Raw.empty() && o.Raw == o.Output)
        return fail(Say(RecorderMsg::tr("--raw и --output: один и тот же файл %1; укажите разные "
                                        "файлы"),
                        {Quoted(o.Raw)}));
    // Every channel goes off first; then only the listed channels turn on, so --channels 2,5
    // enables exactly indices 1 and 4.
    if (state.ChannelsGiven) {
        o.Enabled.fill(false);
        for (int c : state.Channels)
            o.Enabled[static_cast<std::size_t>(c)] = true;
    }
    if (state.RangesGiven) {
        const std::vector<int> &ranges = state.Ranges;
        // One range for all, or one per listed channel in the order listed.
        const std::size_t listed = state.ChannelsGiven ? state.Channels.size() : KOVA8_MAX_CHANNELS;
        if (ranges.size() != 1 && ranges.size() != listed)
            return fail(Say(RecorderMsg::tr("--ranges: задано диапазонов %1, каналов %2; укажите "
                                            "один диапазон для всех каналов или по одному на "
                                            "каждый канал в порядке --channels"),
                            {std::to_string(ranges.size()), std::to_string(listed)}));
        // Example: --channels 2,5 --ranges ±80,±10 puts ±80's index in Range[1] and ±10's in
        // Range[4]; a single range goes to every listed channel.
        for (std::size_t k = 0; k < listed; ++k) {
            const int channel = state.ChannelsGiven ? state.Channels[k] : static_cast<int>(k);
            o.Range[static_cast<std::size_t>(channel)] = ranges.size() == 1 ? ranges[0] : ranges[k];
        }
    }
    // Passed on so later stages can tell what the command line set.
    o.ChannelsGiven = state.ChannelsGiven;
    o.RangesGiven = state.RangesGiven;
    o.ReferenceGiven = state.ReferenceGiven;
    if (!o.SetupFile.empty()) {
        if (!o.SettingsFile.empty())
            return fail(RecorderMsg::tr("--setup и --settings вместе не задаются: укажите что-то "
                                        "одно"));
        setup::TSetupError error;
        // Failure text follows the locale variables, checked in the order LC_ALL, LC_MESSAGES,
        // LANG, to choose Russian or English.
        auto loaded = setup::LoadSetup(o.SetupFile, error);
        if (!loaded)
            return fail(
                Say(RecorderMsg::tr("--setup %1: %2"),
                    {Quoted(o.SetupFile),
                     setup::SetupErrorText(error, sinks::RussianWanted(std::getenv("LC_ALL"),
                                                                       std::getenv("LC_MESSAGES"),
                                                                       std::getenv("LANG"))
                                                      ? setup::TSetupLanguage::Russian
                                                      : setup::TSetupLanguage::English)}));
        if (loaded->Modules.empty())
            return fail(Say(RecorderMsg::tr("--setup %1: в настройке нет ни одного модуля"),
                            {Quoted(o.SetupFile)}));
        // The setup's module list is used only when the command line named no module through
        // --module, --crate or --slot.
        if (o.Modules.empty() && o.CrateSerial.empty() && o.Slot < 0)
            for (const setup::TModule &m : loaded->Modules)
                o.Modules.emplace_back(m.Crate, m.Slot);
        std::string message;
        // The setup's server goes through the same loopback rules, and only when --server was not
        // given.
        if (used.count("server") == 0 && !ParseServer(loaded->Server, o, message))
            return fail(
                Say(RecorderMsg::tr("--setup %1: server: %2"), {Quoted(o.SetupFile), message}));
        if (!state.BlockGiven)
            o.BlockSeconds = loaded->BlockSeconds;
        // Moved into shared const ownership, so later stages can share it but not change it.
        o.Setup = std::make_shared<const setup::TSetup>(std::move(*loaded));
    }
    std::string message;
    // Applied last, after channels and ranges are folded in, so the Given flags keep the command
    // line's values ahead of the file's.
    if (!o.SettingsFile.empty() &&
        !ApplySettingsFile(o, state.ChannelsGiven, state.RangesGiven, state.ReferenceGiven,
                           state.BlockGiven, message, result.Warnings))
        return fail(message);
    result.Ok = true;
    return result;
}

// Fixed usage lines, then one row per table entry in table order, then notes on columns and exit
// codes.
std::string UsageText() {
    std::string text = RecorderMsg::tr(
        "Использование:\n"
        "  kova8-record [--server 127.0.0.1:PORT] [--crate SERIAL] [--slot N] [--module "
        "CRATE:SLOT]…\n"
        "               [--channels LIST] [--ranges R[,R…]] [--reference 2.5|5.0] [--block "
        "SECONDS]\n"
        "               [--blocks N | --duration SECONDS] [--stats] [--output FILE] [--raw "
        "FILE]\n"
        "               [--sync] [--min-free SIZE] [--quiet] [--give-up-after SECONDS] "
        "[--settings FILE]\n"
        "               [--setup FILE]\n"
        "  kova8-record --list [--server 127.0.0.1:PORT]\n"
        "  kova8-record --version | -h | --help\n"
        "\n"
        "Записывает средние значения каналов модуля KOVA8 по каждому блоку в CSV, без пропуска\n"
        "отсчётов между блоками, пока не достигнут конец записи или не нажато Ctrl+C.\n"
        "\n");
    // A default TOptions supplies the server text shown in the --server help.
    const std::string server = ServerText(TOptions{});
    // Option spellings are padded out to this column, and continuation lines of a help text are
    // indented to it.
    constexpr std::size_t kDescriptionColumn = 23;
    for (const TOptionEntry &entry : kOptionTable) {
        std::string left = "  ";
        if (*entry.ShortName)
            left += std::string("-") + entry.ShortName + ", ";
        left += std::string("--") + entry.Name;
        if (entry.ValueName)
            left += std::string(" ") + entry.ValueName;
        // Padded by characters on screen, not bytes: "…" is three of them.
        const auto shown = static_cast<std::size_t>(
            std::count_if(left.begin(), left.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        // At least one space is always added, even when the spelling reaches or passes the column.
        text += left + std::string(std::max<std::size_t>(
                                       1, kDescriptionColumn - std::min(shown, kDescriptionColumn)),
                                   ' ');
        const std::string help = Say(RecorderMsg::tr(entry.Help), {server});
        // Every help line gets a newline and the next row's indent; for the last line that indent
        // is cut off just below.
        for (std::string_view line : Split(help, '\n'))
            text += std::string(line) + "\n" + std::string(kDescriptionColumn, ' ');
        text.resize(text.size() - kDescriptionColumn);
    }
    // The exit codes listed here are text only; nothing in this function enforces them.
    text += RecorderMsg::tr(
        "\n"
        "Столбцы: time_utc,elapsed_s,block,segment,samples, затем для каждого канала\n"
        "chN_mean_mV, с --stats chN_min_mV,chN_max_mV,chN_std_mV, и chN_clipped.\n"
        "Коды выхода: 0 — запись окончена или прервана; 1 — ошибка записи или устройства;\n"
        "2 — неверные параметры, крейт, слот или опорное напряжение.\n"
        "Подробнее: man kova8-record\n");
    return text;
}

// The program name, the platform version and a newline.
std::string VersionText() {
    return "kova8-record " + platform::ProgramVersion().toStdString() + "\n";
}

} // namespace recorder
