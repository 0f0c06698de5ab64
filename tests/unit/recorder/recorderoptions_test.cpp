// What the recorder's command line means (the refusals are tested on the
// program itself, with their exit code).

#include "recorder/recorderoptions.h"
#include "settings/inifile.h"
#include "settings/settingskeys.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using recorder::ParseArguments;
using recorder::TOptions;

// For arguments that must parse. A failure is reported with its message but its options are still
// returned, so the caller's own checks run too.
TOptions Parse(const std::vector<std::string> &args) {
    const recorder::TParseResult r = ParseArguments(args);
    EXPECT_TRUE(r.Ok) << r.Message;
    return r.Options;
}

TEST(RecorderOptionsTest, DefaultsAreAllChannelsOnPlusMinus80AtFiveVoltsInHalfSecondBlocks) {
    const TOptions o = Parse({});
    EXPECT_EQ(o.ServerAddress, 0x7F000001u);
    EXPECT_EQ(o.ServerPort, 11111);
    EXPECT_EQ(o.CrateSerial, "");
    // No slot given shows as −1.
    EXPECT_EQ(o.Slot, -1);
    EXPECT_EQ(o.Enabled, (std::array<bool, 8>{true, true, true, true, true, true, true, true}));
    // Range index 0 for every channel, which RangeAsciiName(0) shows is +-80.
    EXPECT_EQ(o.Range, (std::array<int, 8>{}));
    // Reference 1 is 5 V, as "--reference 5" confirms below.
    EXPECT_EQ(o.Reference, 1);
    EXPECT_EQ(o.BlockSeconds, 0.5);
    EXPECT_EQ(o.Blocks, 0u);
    EXPECT_EQ(o.Duration, 0.0);
    EXPECT_FALSE(o.Stats || o.Sync || o.Quiet || o.List || o.Help);
    EXPECT_EQ(o.Output, "");
    EXPECT_EQ(o.GiveUpAfter, 0.0);
}

TEST(RecorderOptionsTest, RangesGoToTheListedChannelsInTheOrderListed) {
    struct Case {
        std::vector<std::string> args;
        std::array<bool, 8> enabled;
        std::array<int, 8> range;
    };
    // Channels are numbered from 1 and accept ranges such as 3-5. A single range goes to every
    // listed channel, and several ranges pair with the channels in the order listed: channel 7
    // gets 0...10 (index 7) and channel 2 gets +-40 (index 1). Without --channels, eight ranges go
    // to channels 1 to 8. Both the ± and the +- spelling are taken.
    const Case cases[] = {
        {{"--channels", "1,3-5", "--ranges", "±10"},
         {true, false, true, true, true, false, false, false},
         {3, 0, 3, 3, 3, 0, 0, 0}},
        {{"--channels", "7,2", "--ranges", "0...10,+-40"},
         {false, true, false, false, false, false, true, false},
         {0, 1, 0, 0, 0, 0, 7, 0}},
        {{"--ranges=±80,±40,±20,±10,0...80,0...40,0...20,0...10"},
         {true, true, true, true, true, true, true, true},
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const TOptions o = Parse(c.args);
        EXPECT_EQ(o.Enabled, c.enabled);
        EXPECT_EQ(o.Range, c.range);
    }
}

TEST(RecorderOptionsTest, ValuesOfTheOtherOptions) {
    const TOptions o =
        Parse({"--server", "127.0.0.2:4000", "--crate", "2T000002", "--slot=7", "--reference",
               "2.5", "--block", "0.25", "--duration", "3600", "--stats", "--sync", "--quiet",
               "--output", "a.csv", "--give-up-after", "90"});
    // Options take their value either as the next argument or after "=", as --slot=7 shows.
    EXPECT_EQ(o.ServerAddress, 0x7F000002u);
    EXPECT_EQ(o.ServerPort, 4000);
    EXPECT_EQ(o.CrateSerial, "2T000002");
    EXPECT_EQ(o.Slot, 7);
    // 2.5 V gives reference 0.
    EXPECT_EQ(o.Reference, 0);
    EXPECT_EQ(o.BlockSeconds, 0.25);
    EXPECT_EQ(o.Duration, 3600.0);
    EXPECT_TRUE(o.Stats && o.Sync && o.Quiet);
    EXPECT_EQ(o.Output, "a.csv");
    EXPECT_EQ(o.GiveUpAfter, 90.0);
    // A host name is accepted here, and the port is still read.
    EXPECT_EQ(Parse({"--server", "localhost:5"}).ServerPort, 5);
    EXPECT_EQ(Parse({"--reference", "5"}).Reference, 1);
    EXPECT_EQ(Parse({"--blocks", "12"}).Blocks, 12u);
    // --list together with --server, and --help together with other options, both parse.
    EXPECT_TRUE(Parse({"--list", "--server", "127.0.0.1:1"}).List);
    EXPECT_TRUE(Parse({"--channels", "1", "--help"}).Help);
}

TEST(RecorderOptionsTest, OutputRawVersionAndShortHelp) {
    EXPECT_EQ(Parse({"--output", "-"}).Output, "-");
    const TOptions both = Parse({"--raw", "r.h5", "--output=a.csv"});
    EXPECT_EQ(both.Raw, "r.h5");
    EXPECT_EQ(both.Output, "a.csv");
    // --raw alone leaves the CSV output unset.
    EXPECT_EQ(Parse({"--raw", "r.h5"}).Output, "");
    EXPECT_TRUE(Parse({"--version"}).Version);
    EXPECT_TRUE(Parse({"-h"}).Help);
    // File names are bytes, not necessarily UTF-8.
    EXPECT_EQ(Parse({"--output", "\xE9t\xE9.csv"}).Output, "\xE9t\xE9.csv");
    // An option given twice is refused rather than one of its values taken in silence;
    // --module alone repeats, once per module, and the same module twice is refused.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } repeated[] = {
        {{"--slot", "2", "--slot", "5"}, "--slot указан дважды"},
        {{"--output", "a.csv", "--output", "b.csv"}, "--output указан дважды"},
        {{"--module", "2T000002:3", "--module", "2T000002:3"}, "«2T000002:3» указан дважды"},
        {{"--module", "2T000002"}, "нужно КРЕЙТ:СЛОТ"},
        {{"--module", "2T000002:17"}, "нужно КРЕЙТ:СЛОТ"},
        {{"--module", "2T000002:3", "--slot", "3"}, "--module вместе с --crate или --slot"},
        {{"--module", "A:3", "--module", "B:4", "--output", "-"}, "CSV одного модуля"},
    };
    for (const auto &c : repeated) {
        const recorder::TParseResult r = recorder::ParseArguments(c.args);
        EXPECT_FALSE(r.Ok) << c.message;
        EXPECT_NE(r.Message.find(c.message), std::string::npos) << r.Message;
    }
    const recorder::TParseResult two =
        recorder::ParseArguments({"--module", "2T000002:3", "--module", "2T000001:7"});
    ASSERT_TRUE(two.Ok) << two.Message;
    // Two different modules are kept in the order given.
    EXPECT_EQ(two.Options.Modules,
              (std::vector<std::pair<std::string, int>>{{"2T000002", 3}, {"2T000001", 7}}));
    // A number in any plain notation is a number.
    EXPECT_EQ(Parse({"--block", "1e-1"}).BlockSeconds, 0.1);
    // The M suffix multiplies by 2^20.
    EXPECT_EQ(Parse({"--min-free", "500M"}).MinFree, std::uint64_t{500} << 20);
}

TEST(RecorderOptionsTest, RefusalsNameTheArgumentAsGiven) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each message quotes the argument as it was given. "--" ends the options, so whatever follows
    // it is an unexpected argument.
    const Case cases[] = {
        {{"-x"}, "неизвестный параметр «-x»"},
        {{"--quiet", "--sync=no"}, "--sync не принимает значения"},
        {{"--stats", "--raw"}, "параметру --raw нужно значение"},
        {{"--", "--stats"}, "лишний аргумент «--stats»"},
        {{"--raw", "-"}, "--raw: файлу HDF5 нужно имя"},
        {{"--raw", ""}, "--raw: нужно имя файла HDF5"},
        {{"--raw", "a", "--output", "a"}, "один и тот же файл «a»"},
        {{"--version", "--stats"}, "--version сочетается только с --server"},
        // The first bad argument is the one named.
        {{"--slot", "99", "--block", "0"}, "--slot: «99»"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const recorder::TParseResult r = ParseArguments(c.args);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Message.find(c.message), std::string::npos) << r.Message;
    }
}

// Each option must start a help line after a two-space indent, and its description must begin at
// the same display column, 23, on every line.
TEST(RecorderOptionsTest, HelpListsEveryOptionOnceInItsColumn) {
    const std::string help = recorder::UsageText();
    for (const char *option : {"--server ADDR:PORT", "--ranges R[,R…]", "--raw FILE", "--version",
                               "-h, --help", "--give-up-after S"}) {
        SCOPED_TRACE(option);
        const std::size_t at = help.find(std::string("\n  ") + option);
        ASSERT_NE(at, std::string::npos) << help;
        // The description starts in the same column for every option.
        const std::size_t lineEnd = help.find('\n', at + 1);
        const std::string line = help.substr(at + 1, lineEnd - at - 1);
        std::size_t shown = 0;
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // UTF-8 continuation bytes are skipped, so "…" and "±" count as one column each.
            if ((line[i] & 0xC0) == 0x80)
                continue;
            // The description begins at the first non-space that follows two spaces. shown > 2
            // keeps the leading indent from matching.
            if (shown > 2 && line[i] != ' ' && line[i - 1] == ' ' && i >= 2 && line[i - 2] == ' ') {
                column = shown;
                break;
            }
            ++shown;
        }
        EXPECT_EQ(column, 23u) << line;
    }
}

TEST(RecorderOptionsTest, RangeNamesAndTheirAsciiSpelling) {
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(recorder::RangeIndexFromName(recorder::RangeAsciiName(r)), r);
    }
    EXPECT_EQ(recorder::RangeAsciiName(0), "+-80");
    EXPECT_EQ(recorder::RangeAsciiName(7), "0...10");
    EXPECT_EQ(recorder::RangeIndexFromName("±20"), 2);
    // A range without its sign is not a range name, and both it and the empty name give −1.
    EXPECT_EQ(recorder::RangeIndexFromName("80"), -1);
    EXPECT_EQ(recorder::RangeIndexFromName(""), -1);
}

} // namespace

namespace {

// A settings file whose values the window's rules cannot read is taken as the
// window takes it, and said; a file with none of the window's keys is said too.
TEST(RecorderOptionsTest, SettingsValuesTheWindowCannotReadAreSaidWithWhatWasTaken) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kova8_Duvu.ini"));
    {
        TIniFile ini(path);
        // "0,25" uses a comma. The warning quotes it and says that 0.05 was taken, and that is the
        // block length used.
        ASSERT_TRUE(ini.WriteString(settings::kModuleSection, settings::kMaxAcquisitionTimeKey,
                                    QStringLiteral("0,25")));
        ASSERT_TRUE(ini.WriteString(settings::kModuleSection, settings::kReferenceVoltageKey,
                                    QStringLiteral("1")));
        // All eight channel ranges are written, so that these keys add no warnings of their own.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(ini.WriteString(settings::kModuleSection, settings::ChannelRangeKey(i),
                                        QStringLiteral("0")));
    }
    const recorder::TParseResult comma = ParseArguments({"--settings", path.toStdString()});
    ASSERT_TRUE(comma.Ok) << comma.Message;
    // Exactly one warning, which belongs to the comma value alone.
    ASSERT_EQ(comma.Warnings.size(), 1u);
    EXPECT_NE(comma.Warnings[0].find("«0,25»"), std::string::npos) << comma.Warnings[0];
    EXPECT_NE(comma.Warnings[0].find("взято 0.05"), std::string::npos) << comma.Warnings[0];
    EXPECT_EQ(comma.Options.BlockSeconds, 0.05);

    // The window's keys written in UTF-8 are not its keys: nothing is read.
    const QString utf8 = dir.filePath(QStringLiteral("utf8.ini"));
    QFile file(utf8);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The section and key are written in UTF-8 with CRLF line ends.
    file.write(QStringLiteral("[Модуль KOVA8]\r\nАЦП. Опорное напряжение=1\r\n").toUtf8());
    file.close();
    const recorder::TParseResult none =
        ParseArguments({"--settings", utf8.toStdString(), "--ranges", "±80"});
    ASSERT_TRUE(none.Ok) << none.Message;
    ASSERT_EQ(none.Warnings.size(), 1u);
    // The single warning says that the file holds not one of the window's keys.
    EXPECT_NE(none.Warnings[0].find("нет ни одного ключа"), std::string::npos) << none.Warnings[0];
}

} // namespace
