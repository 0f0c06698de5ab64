// The measurement setup file: every refusal names its key's path and what is
// allowed; what is accepted reads back and saves to the same bytes.

#include "setup/setupfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace setup;

// A setup with one module around the given channels' JSON.
std::string WithChannels(const std::string &channels) {
    // The caller's text is pasted unescaped inside the channels array, so it may hold several
    // comma-separated channel objects. The single module is crate SU300001 in slot 6, which error
    // paths name as modules[0].
    return R"({"kova8_setup": 1, "modules": [{"crate": "SU300001", "slot": 6, "channels": [)" +
           channels + "]}]}";
}

// A second channel (index 1) with the given scale, after a plain first one.
std::string WithScale(const std::string &scale) {
    // The scale under test sits on the channel at index 1, so its errors are reported under
    // modules[0].channels[1].scale.
    return WithChannels(R"({"channel": 1}, {"channel": 2, "scale": )" + scale + "}");
}

// One refused input and the exact English text SetupErrorText must give for it.
struct TBadFile {
    std::string Text;
    const char *Message;
};

// Each entry breaks one rule, and its message starts with the path to the offending key, then
// states what is allowed. A top-level array and an object lacking kova8_setup share one message. A
// misspelt key lists the keys allowed at its level. A number given as a string is refused by type,
// not converted. Equal limits such as warn_high 40 and alarm_high 40 fail, because each must be
// strictly above the one below it. A repeated crate and slot is reported at the later index,
// naming the earlier one.
const std::vector<TBadFile> kBadFiles = {
    {"[]", "not a measurement setup: a JSON object with \"kova8_setup\": 1 is needed"},
    {R"({"modules": []})",
     "not a measurement setup: a JSON object with \"kova8_setup\": 1 is needed"},
    {R"({"kova8_setup": 2, "modules": []})",
     "kova8_setup: version 2 is not known; this program reads version 1"},
    {R"({"kova8_setup": 1, "modules": [], "sever": "127.0.0.1:11111"})",
     "sever: unknown key; allowed here: kova8_setup, server, block_seconds, modules"},
    {R"({"kova8_setup": 1})", "modules: missing"},
    {R"({"kova8_setup": 1, "modules": {}})", "modules: must be an array"},
    {R"({"kova8_setup": 1, "server": "127.0.0.1", "modules": []})",
     "server: must be HOST:PORT with a port from 1 to 65535, e.g. 127.0.0.1:11111"},
    {R"({"kova8_setup": 1, "server": "127.0.0.1:70000", "modules": []})",
     "server: must be HOST:PORT with a port from 1 to 65535, e.g. 127.0.0.1:11111"},
    {R"({"kova8_setup": 1, "block_seconds": 0, "modules": []})",
     "block_seconds: must be a number above 0 and at most 3600"},
    {R"({"kova8_setup": 1, "block_seconds": "0.1", "modules": []})",
     "block_seconds: must be a number"},
    {R"({"kova8_setup": 1, "modules": [{"slot": 6, "channels": []}]})",
     "modules[0].crate: missing"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "", "slot": 6, "channels": []}]})",
     "modules[0].crate: must be the crate's serial number, 1 to 15 characters"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "A", "slot": 17, "channels": []}]})",
     "modules[0].slot: must be a whole number from 1 to 16"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "A", "slot": 2.5, "channels": []}]})",
     "modules[0].slot: must be a whole number from 1 to 16"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "A", "slot": 1, "reference_v": 3.3,
         "channels": []}]})",
     "modules[0].reference_v: must be one of: 2.5, 5.0"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "A", "slot": 1, "channels": [], "range": "±80"}]})",
     "modules[0].range: unknown key; allowed here: crate, slot, reference_v, channels"},
    {R"({"kova8_setup": 1, "modules": [{"crate": "A", "slot": 1, "channels": []},
         {"crate": "B", "slot": 1, "channels": []}, {"crate": "A", "slot": 1, "channels": []}]})",
     "modules[2]: the same crate and slot as modules[0]"},
    {WithChannels(R"({"channel": 9})"),
     "modules[0].channels[0].channel: must be a whole number from 1 to 8"},
    {WithChannels(R"({"name": "Load"})"), "modules[0].channels[0].channel: missing"},
    {WithChannels(R"({"channel": 3}, {"channel": 3})"),
     "modules[0].channels[1].channel: the same channel as modules[0].channels[0]"},
    {WithChannels(R"({"channel": 1, "range": "±5"})"),
     "modules[0].channels[0].range: must be one of: ±80, ±40, ±20, ±10, 0...80, 0...40, "
     "0...20, 0...10"},
    {WithChannels(R"({"channel": 1, "tare": 0.5})"),
     "modules[0].channels[0].tare: unknown key; allowed here: channel, name, range, unit, "
     "tare_mV, scale, limits, enabled"},
    {WithChannels(R"({"channel": 1, "name": 5})"), "modules[0].channels[0].name: must be a string"},
    {WithChannels(R"({"channel": 1, "enabled": "yes"})"),
     "modules[0].channels[0].enabled: must be true or false"},
    {WithScale(R"({"factor": 2})"), "modules[0].channels[1].scale.kind: missing"},
    {WithScale(R"({"kind": "log"})"),
     "modules[0].channels[1].scale.kind: must be one of: none, linear, bridge, strain"},
    {WithScale(R"({"kind": "linear"})"),
     "modules[0].channels[1].scale.points: missing; give it or factor"},
    {WithScale(R"({"kind": "linear", "points": [[0, 0], [10, 50]], "factor": 5})"),
     "modules[0].channels[1].scale.factor: cannot be given with points"},
    {WithScale(R"({"kind": "linear", "points": [[1, 0], [1, 5]]})"),
     "modules[0].channels[1].scale.points: the two points must differ in mV"},
    {WithScale(R"({"kind": "linear", "points": [[0, 0]]})"),
     "modules[0].channels[1].scale.points: must be two points [[mV, value], [mV, value]]"},
    {WithScale(R"({"kind": "linear", "points": [[0, 0], [1, "5"]]})"),
     "modules[0].channels[1].scale.points: must be two points [[mV, value], [mV, value]]"},
    {WithScale(R"({"kind": "linear", "factor": 0})"),
     "modules[0].channels[1].scale.factor: must be a number other than 0"},
    {WithScale(R"({"kind": "bridge", "gauge_factor": 2})"),
     "modules[0].channels[1].scale.gauge_factor: unknown key; allowed here: kind"},
    {WithScale(R"({"kind": "strain", "bridge": "quarter", "gauge_factor": 0})"),
     "modules[0].channels[1].scale.gauge_factor: must be a number above 0"},
    {WithScale(R"({"kind": "strain", "bridge": "quarter"})"),
     "modules[0].channels[1].scale.gauge_factor: missing"},
    {WithScale(R"({"kind": "strain", "gauge_factor": 2})"),
     "modules[0].channels[1].scale.bridge: missing"},
    {WithScale(R"({"kind": "strain", "bridge": "half", "gauge_factor": 2})"),
     "modules[0].channels[1].scale.bridge: must be one of: quarter, half_bending, half_poisson, "
     "full_bending, full_bending_poisson, full_axial_poisson"},
    {WithScale(R"({"kind": "strain", "bridge": "quarter", "gauge_factor": 2, "poisson": 0.5})"),
     "modules[0].channels[1].scale.poisson: must be a number at least 0 and below 0.5"},
    {WithScale(R"({"kind": "strain", "bridge": "quarter", "gauge_factor": 2, "lead_ohm": 1})"),
     "modules[0].channels[1].scale.lead_ohm: needs gauge_ohm as well"},
    {WithScale(R"({"kind": "strain", "bridge": "full_bending", "gauge_factor": 2,
                   "lead_ohm": 1, "gauge_ohm": 120})"),
     "modules[0].channels[1].scale.lead_ohm: the lead correction is for quarter and half "
     "bridges only"},
    {WithScale(R"({"kind": "strain", "bridge": "quarter", "gauge_factor": 2, "lead_ohm": -1,
                   "gauge_ohm": 120})"),
     "modules[0].channels[1].scale.lead_ohm: must be a number at least 0"},
    {WithChannels(R"({"channel": 1, "unit": "kN",
                      "scale": {"kind": "strain", "bridge": "quarter", "gauge_factor": 2}})"),
     "modules[0].channels[0].unit: must be \"µε\" for this scale, or left out"},
    {WithChannels(R"({"channel": 1, "unit": "kN"})"),
     "modules[0].channels[0].unit: must be \"mV\" for this scale, or left out"},
    {WithChannels(R"({"channel": 1, "limits": {"warn_high": 40, "alarm_high": 40}})"),
     "modules[0].channels[0].limits.alarm_high: must be above warn_high"},
    {WithChannels(R"({"channel": 1, "limits": {"warn_low": 5, "warn_high": 1}})"),
     "modules[0].channels[0].limits.warn_high: must be above warn_low"},
    {WithChannels(R"({"channel": 1, "limits": {"alarm_low": -1, "alarm_high": -2}})"),
     "modules[0].channels[0].limits.alarm_high: must be above alarm_low"},
    {WithChannels(R"({"channel": 1, "limits": {"warn_high": 1, "hysteresis": -0.1}})"),
     "modules[0].channels[0].limits.hysteresis: must be a number at least 0"},
    {WithChannels(R"({"channel": 1, "limits": {"high": 1}})"),
     "modules[0].channels[0].limits.high: unknown key; allowed here: warn_low, warn_high, "
     "alarm_low, alarm_high, hysteresis"},
};

// The trace prints the failing input, since many entries share the same message.
TEST(SetupFileTest, BadFilesAreRefusedWithTheirKeysPath) {
    for (const TBadFile &bad : kBadFiles) {
        SCOPED_TRACE(bad.Text);
        TSetupError error;
        // On refusal, ParseSetup returns an empty result and fills error, which SetupErrorText
        // turns into the message.
        EXPECT_FALSE(ParseSetup(bad.Text, error));
        EXPECT_EQ(SetupErrorText(error), bad.Message);
    }
}

TEST(SetupFileTest, TextThatIsNotJsonSaysWhere) {
    TSetupError error;
    EXPECT_FALSE(ParseSetup("{\"kova8_setup\": 1,\n \"modules\": [}", error));
    EXPECT_EQ(error.Code, TSetupErrorCode::NotJson);
    const std::string text = SetupErrorText(error);
    // rfind with a start of 0 is a prefix test. The column is left unchecked, so only the line
    // number is pinned.
    EXPECT_EQ(text.rfind("not JSON: parse error at line 2, column ", 0), 0u) << text;
}

// The Russian text translates only the rule; the key path and the list of allowed keys stay as
// they appear in the file.
TEST(SetupFileTest, MessagesInRussian) {
    TSetupError error;
    ASSERT_FALSE(ParseSetup(
        WithScale(R"({"kind": "strain", "bridge": "quarter", "gauge_factor": -2})"), error));
    EXPECT_EQ(SetupErrorText(error, TSetupLanguage::Russian),
              "modules[0].channels[1].scale.gauge_factor: должно быть числом больше 0");
    // The same error object is reused, and the second refusal replaces what the first left in it.
    ASSERT_FALSE(ParseSetup(WithChannels(R"({"channel": 1, "x": 1})"), error));
    EXPECT_EQ(SetupErrorText(error, TSetupLanguage::Russian),
              "modules[0].channels[0].x: неизвестный ключ; здесь допустимы: channel, name, range, "
              "unit, tare_mV, scale, limits, enabled");
}

// Every kind of scaling, both ways of a linear one, limits, ranges both spelled.
const char *const kFullSetup = R"({
  "kova8_setup": 1, "server": "127.0.0.1:11112", "block_seconds": 0.25,
  "modules": [
    {"crate": "SU300001", "slot": 6, "reference_v": 5.0, "channels": [
      {"channel": 1, "name": "Load", "range": "±80", "unit": "kN", "tare_mV": 0.125,
       "scale": {"kind": "linear", "points": [[0.0, 0.0], [10.0, 50.0]]},
       "limits": {"warn_high": 40, "alarm_high": 45, "hysteresis": 0.5}},
      {"channel": 2, "name": "Pressure", "range": "+-40", "unit": "bar",
       "scale": {"kind": "linear", "factor": 2.5, "offset": -1}},
      {"channel": 3, "range": "0...10", "scale": {"kind": "bridge"}, "unit": "mV/V"},
      {"channel": 5, "name": "Web", "scale": {"kind": "strain", "bridge": "quarter",
       "gauge_factor": 2.1, "lead_ohm": 0.4, "gauge_ohm": 350},
       "limits": {"alarm_low": -1500, "warn_low": -1000}},
      {"channel": 8, "scale": {"kind": "none"}, "enabled": false}]},
    {"crate": "SU300002", "slot": 6, "reference_v": 2.5, "channels": [
      {"channel": 1, "scale": {"kind": "strain", "bridge": "full_axial_poisson",
       "gauge_factor": 2.0, "poisson": 0.28}}]}]})";

// Checks values the parser derives rather than copies: range codes from either spelling, a linear
// factor from two points, units, and the defaults of keys left out.
TEST(SetupFileTest, ReadsWhatTheFileSays) {
    TSetupError error;
    const auto s = ParseSetup(kFullSetup, error);
    // On failure the parser's message is printed, naming the key that was refused.
    ASSERT_TRUE(s) << SetupErrorText(error);
    EXPECT_EQ(s->Server, "127.0.0.1:11112");
    // Parsing "0.25" yields the same double as the literal, so an exact comparison holds.
    EXPECT_EQ(s->BlockSeconds, 0.25);
    ASSERT_EQ(s->Modules.size(), 2u);
    const TModule &m = s->Modules[0];
    ASSERT_EQ(m.Channels.size(), 5u);

    const TChannel &load = m.Channels[0];
    // "±80" maps to range code 3.
    EXPECT_EQ(load.RangeCode, 3);
    EXPECT_EQ(ChannelUnit(load), "kN");
    // Points [[0, 0], [10, 50]] give a factor of (50 − 0) / (10 − 0) = 5.
    EXPECT_EQ(load.Scaling.Factor, 5.0);
    // Limits are optional values; only the ones given are set, so warn_low stays empty.
    ASSERT_TRUE(load.Limits.WarnHigh);
    EXPECT_EQ(*load.Limits.WarnHigh, 40.0);
    EXPECT_FALSE(load.Limits.WarnLow);
    // 5 · (8.125 − 0.125) = 40
    EXPECT_DOUBLE_EQ(ChannelScaler(m, load)(8.125), 40.0);

    EXPECT_EQ(m.Channels[1].RangeCode, 2); // "+-40"
    EXPECT_EQ(m.Channels[1].Scaling.Offset, -1.0);
    EXPECT_EQ(m.Channels[2].RangeCode, 4); // "0...10"
    EXPECT_EQ(ChannelUnit(m.Channels[2]), "mV/V");
    // Channel 5, at index 3, gives no poisson, so the default is taken; its gauge_ohm is kept as
    // written.
    EXPECT_EQ(m.Channels[3].Scaling.Poisson, kDefaultPoisson);
    EXPECT_EQ(m.Channels[3].Scaling.GaugeOhm, 350.0);
    // Index 4 is channel 8, read as disabled with no scaling.
    EXPECT_FALSE(m.Channels[4].Enabled);
    EXPECT_EQ(m.Channels[4].Scaling.Kind, TScaleKind::None);
    EXPECT_EQ(s->Modules[1].ReferenceV, 2.5);

    // Defaults of what is left out.
    const auto bare = ParseSetup(WithChannels(R"({"channel": 4})"), error);
    // A setup naming only channel 4 shows each default: the default server, 0.1 s blocks, a
    // reference of 5.0, the range whose text is "±80", the unit "mV" when there is no scale, an
    // enabled channel and no limits.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Server, kDefaultServer);
    EXPECT_EQ(bare->BlockSeconds, 0.1);
    EXPECT_EQ(bare->Modules[0].ReferenceV, 5.0);
    const TChannel &c = bare->Modules[0].Channels[0];
    EXPECT_EQ(RangeText(c.RangeCode), "±80");
    EXPECT_EQ(ChannelUnit(c), "mV");
    EXPECT_TRUE(c.Enabled);
    EXPECT_FALSE(c.Limits.Any());
}

// A save must read back to an equal setup, and saving that again must give the same bytes. So the
// output depends only on the values, not on the order the keys had in the input.
TEST(SetupFileTest, SavesInAFixedOrderAndReadsBackTheSame) {
    TSetupError error;
    const auto s = ParseSetup(kFullSetup, error);
    ASSERT_TRUE(s);
    const std::string saved = SetupJson(*s);
    const auto again = ParseSetup(saved, error);
    ASSERT_TRUE(again) << SetupErrorText(error) << "\n" << saved;
    EXPECT_EQ(*again, *s);
    EXPECT_EQ(SetupJson(*again), saved);

    // With the second argument false, the output is a single line that still parses to the same
    // setup.
    const std::string compact = SetupJson(*s, false);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    const auto fromCompact = ParseSetup(compact, error);
    ASSERT_TRUE(fromCompact);
    EXPECT_EQ(*fromCompact, *s);

    // The layout a person reads and a diff shows.
    TSetup small;
    // A setup built in code starts with the same defaults the parser fills in, as the expected
    // text shows for server, block_seconds and reference_v.
    TModule m;
    m.Crate = "SU300001";
    m.Slot = 6;
    TChannel c;
    c.Channel = 2;
    c.Name = "Load";
    c.RangeCode = 7; // 0...80
    c.Unit = "kN";
    // Stores the two points themselves, so the saved scale lists points rather than the slope
    // (−50.5 − 0) / (10 − 0) = −5.05 they give.
    ASSERT_TRUE(SetLinearPoints(c, {0.0, 0.0}, {10.0, -50.5}));
    c.Limits.WarnHigh = 40.0;
    m.Channels.push_back(c);
    small.Modules.push_back(m);
    // Expected layout: two-space indents and keys in a fixed order. Real values carry a decimal
    // point even when whole (5.0, 0.0, 40.0), and tare_mV and hysteresis are written even at zero.
    // Unset limits and the enabled key of an enabled channel are left out. Each point sits on its
    // own line, and the text ends with a newline.
    EXPECT_EQ(SetupJson(small), R"({
  "kova8_setup": 1,
  "server": "127.0.0.1:11111",
  "block_seconds": 0.1,
  "modules": [
    {
      "crate": "SU300001",
      "slot": 6,
      "reference_v": 5.0,
      "channels": [
        {
          "channel": 2,
          "name": "Load",
          "range": "0...80",
          "unit": "kN",
          "tare_mV": 0.0,
          "scale": {
            "kind": "linear",
            "points": [
              [0.0, 0.0],
              [10.0, -50.5]
            ]
          },
          "limits": {
            "warn_high": 40.0,
            "hysteresis": 0.0
          }
        }
      ]
    }
  ]
}
)");
}

// Each test process gets its own directory under the system temp path, named by its process id. It
// is created before each test and removed with its contents after.
class SetupFileOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() /
              ("kova_setup_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
};

// Saving over a longer file must leave nothing of it behind, so loading yields exactly the saved
// setup. The check for path.part confirms that no side file is left next to it.
TEST_F(SetupFileOnDiskTest, SaveReplacesTheFileWholeAndLoadReadsIt) {
    TSetupError error;
    const auto s = ParseSetup(kFullSetup, error);
    ASSERT_TRUE(s);
    const std::string path = (Dir / "lab.kova8setup.json").string();
    {
        // The stream closes at the end of this block, so the old text is on disk before SaveSetup
        // runs.
        std::ofstream old(path);
        old << "an older, longer file that must not leave a tail behind .......................";
    }
    ASSERT_TRUE(SaveSetup(*s, path, error)) << SetupErrorText(error);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    const auto loaded = LoadSetup(path, error);
    ASSERT_TRUE(loaded) << SetupErrorText(error);
    EXPECT_EQ(*loaded, *s);

    // A missing file gives "cannot read", the path, and the system's text for the error.
    EXPECT_FALSE(LoadSetup((Dir / "none.json").string(), error));
    EXPECT_EQ(SetupErrorText(error),
              "cannot read " + (Dir / "none.json").string() + ": No such file or directory");
    // A target inside directories that do not exist is refused with the CannotWrite code; only the
    // code is checked here.
    EXPECT_FALSE(SaveSetup(*s, (Dir / "no" / "such" / "folder.json").string(), error));
    EXPECT_EQ(error.Code, TSetupErrorCode::CannotWrite);
}

// ValidateSetup applies the file's rules to a setup held in memory. It returns an empty result
// when the setup passes, otherwise the same error a file with that content would give.
TEST(SetupFileTest, ASetupEditedInCodeIsCheckedByTheFilesRules) {
    TSetupError error;
    auto s = ParseSetup(kFullSetup, error);
    ASSERT_TRUE(s);
    EXPECT_FALSE(ValidateSetup(*s));
    // The channel at index 1 now also has number 1, repeating the channel at index 0.
    s->Modules[0].Channels[1].Channel = 1;
    const auto e = ValidateSetup(*s);
    ASSERT_TRUE(e);
    EXPECT_EQ(SetupErrorText(*e),
              "modules[0].channels[1].channel: the same channel as modules[0].channels[0]");
    // A factor set in code drops the points the file had.
    s = ParseSetup(kFullSetup, error);
    // s was parsed afresh just above, so the repeated channel is gone. A factor of 2 and an offset
    // of 1 then replace the load channel's points.
    SetLinearFactor(s->Modules[0].Channels[0], 2.0, 1.0);
    const auto back = ParseSetup(SetupJson(*s), error);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->Modules[0].Channels[0].LinearPoints);
    EXPECT_EQ(back->Modules[0].Channels[0].Scaling.Factor, 2.0);
    EXPECT_EQ(back->Modules[0].Channels[0].Scaling.Offset, 1.0);
}

// Codes 0 to 7 survive a trip through their text. The ASCII "+-" spelling is also read, with
// "+-10" as code 0, while a mix of both forms or a bare number is refused.
TEST(SetupFileTest, RangesBothWays) {
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(RangeCodeFromText(RangeText(code)), code);
    EXPECT_EQ(RangeCodeFromText("+-10"), 0);
    EXPECT_EQ(RangeCodeFromText("0...20"), 5);
    EXPECT_FALSE(RangeCodeFromText("+-0...20"));
    EXPECT_FALSE(RangeCodeFromText("80"));
}

} // namespace
