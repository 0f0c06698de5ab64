// kova8-record against kova-crated on a free port: the values it writes, the
// stream's continuity, device faults, signals, a full disk and bad arguments.

#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "tests/e2e/recorder/recorderprocess.h"
#include "tests/support/crateserverprocess.h"
#include "wire/kova8format.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using recordertest::CsvRows;
using recordertest::ReadFile;
using recordertest::RunRecorder;
using recordertest::TRecorderProcess;
using recordertest::WaitForRows;
using Rows = std::vector<std::vector<std::string>>;

// One crate "2T000009" with one KOVA8 in slot 4 (variant 2) holding the given
// channels, faults and pacing.
std::string Config(const std::string &channels, double rateHz, bool pacing,
                   const std::string &faults = {}, int variant = 2) {
    // Joins JSON by plain concatenation: channels go in verbatim as array elements and faults as
    // members of a "faults" object, which is left out when faults is empty. std::to_string prints
    // six decimals, so a rate of 1000 becomes "1000.000000", which is still a valid JSON number.
    return R"({ "pacing": )" + std::string(pacing ? "true" : "false") +
           R"(, "crates": [ { "serial": "2T000009", "modules": [ { "slot": 4, "serial": "8K000900", "variant": )" +
           std::to_string(variant) + R"(, "sample_rate_hz": )" + std::to_string(rateHz) +
           R"(, "channels": [ )" + channels + " ]" +
           (faults.empty() ? std::string() : R"(, "faults": { )" + faults + " }") + " } ] } ] }";
}

std::string Server(const kovatest::TCrateServerProcess &server) {
    // The recorder is always pointed at the loopback address, on the port the server process
    // reports.
    return "127.0.0.1:" + std::to_string(server.Port());
}

std::string Fixed7(double mv) {
    char text[64];
    // Seven decimals match the recorder's mV columns, so expectations can compare strings exactly:
    // 1.5 gives "1.5000000" and -40 gives "-40.0000000". Both sides must round the same double the
    // same way.
    std::snprintf(text, sizeof text, "%.7f", mv);
    return text;
}

double Number(const std::string &text) {
    // std::stod throws on text that is not a number; an uncaught exception fails the test.
    return std::stod(text);
}

// The header is the first row; every row has its columns and consecutive block numbers.
void ExpectWholeRows(const Rows &rows, std::size_t columns) {
    // An ASSERT inside a void helper returns from the helper only, so the calling test goes on
    // after a failure here.
    ASSERT_FALSE(rows.empty());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        ASSERT_EQ(rows[r].size(), columns);
        if (r > 0) {
            // Column 2 is the block number. The first data row, r = 1, must hold "0", so a skipped
            // or repeated block shifts every later row.
            EXPECT_EQ(rows[r][2], std::to_string(r - 1));
        }
    }
}

// Each test gets its own temporary directory, which is removed when the fixture is destroyed; Path
// names a file inside it.
struct RecorderTest : testing::Test {
    QTemporaryDir Dir;
    std::string Path(const std::string &name) const {
        return Dir.filePath(QString::fromStdString(name)).toStdString();
    }
};

TEST_F(RecorderTest, DcInputsGiveTheirMeansToTheLastDigitAndClipAtTheRangeLimits) {
    struct Channel {
        double dc;
        const char *range; // as given to --ranges
        int code;          // module range code
    };
    // "±80" and "+-80" style spellings both appear, and each spelling must map to the range code
    // shown beside it. Four inputs lie outside their range: 95 on ±80, -20 on 0...10, -50 on ±40
    // and 15 on 0...10.
    const Channel channels[] = {
        {1.5, "±80", 3},           {-7.25, "+-10", 0}, {95.0, "±80", 3}, {-20.0, "0...10", 4},
        {12.3456789, "0...20", 5}, {-50.0, "+-40", 2}, {3.3, "±20", 1},  {15.0, "0...10", 4},
    };
    std::string inputs;
    std::string ranges;
    for (const Channel &c : channels) {
        // Separators appended on their own: a literal joined in front of a
        // string trips GCC 12's false -Wrestrict report at -O3.
        if (!inputs.empty())
            inputs += ", ";
        // std::to_string keeps six decimals, so 12.3456789 is sent as "12.345679". The expected
        // value is therefore rebuilt from the same string.
        inputs += "{ \"dc_mV\": " + std::to_string(c.dc) + " }";
        if (!ranges.empty())
            ranges += ',';
        ranges += c.range;
    }
    // Pacing is off here; the test only needs three blocks of values.
    kovatest::TCrateServerProcess server(Config(inputs, 1000, false));
    // 1 kHz and 0.1 s give 100 samples a block. --stats widens each channel to five columns: mean,
    // min, max, standard deviation and clipped count.
    const auto run = RunRecorder({"--server", Server(server), "--ranges", ranges, "--block", "0.1",
                                  "--blocks", "3", "--stats"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    // Five leading columns (time, elapsed, block, segment, samples) plus eight channels of five
    // gives 45.
    ExpectWholeRows(rows, 5 + 8 * 5);
    // Three data rows follow the header.
    ASSERT_EQ(rows.size(), 4u);
    // True exactly for channels 3, 4, 6 and 8, the inputs outside their ranges.
    const bool clipped[] = {false, false, true, true, false, true, false, true};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][3], "0"); // segment
        EXPECT_EQ(rows[r][4], "100");
        for (std::size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE("channel " + std::to_string(i + 1));
            // The expected value is the input quantised to a code and back. A DC input then has
            // mean, min and max all equal to it and a deviation of zero.
            const double expected = kova8::MvFromCode(
                channels[i].code,
                kova8::CodeFromMv(channels[i].code, std::stod(std::to_string(channels[i].dc))));
            // Channel i's five columns start at 5 + 5 i, so channel 3 (i = 2) starts at column 15.
            const std::size_t at = 5 + 5 * i;
            EXPECT_EQ(rows[r][at], Fixed7(expected));
            EXPECT_EQ(rows[r][at + 1], Fixed7(expected));
            EXPECT_EQ(rows[r][at + 2], Fixed7(expected));
            EXPECT_EQ(rows[r][at + 3], "0.0000000");
            // A clipping DC channel has every one of its 100 samples at the limit.
            EXPECT_EQ(rows[r][at + 4], clipped[i] ? "100" : "0");
        }
    }
    // The limits themselves: beyond ±80 the top code, below a unipolar range 0,
    // below -40 the bottom code.
    EXPECT_EQ(rows[1][5 + 5 * 2], "79.9999905");
    // -20 on the unipolar 0...10 range is held at its lower end, 0.
    EXPECT_EQ(rows[1][5 + 5 * 3], "0.0000000");
    EXPECT_EQ(rows[1][5 + 5 * 5], "-40.0000000");
    EXPECT_EQ(rows[1][5 + 5 * 7], "9.9999994");
    // Standard error says once which channels clip, then sums the recording up.
    std::vector<std::string> lines;
    // Splits standard error at each '\n'. A trailing piece with no newline is not collected.
    for (std::size_t from = 0, to; (to = run.Err.find('\n', from)) != std::string::npos;
         from = to + 1)
        lines.push_back(run.Err.substr(from, to - from));
    // Exactly five lines: four clip notices and the summary, so nothing else may be printed.
    ASSERT_EQ(lines.size(), 5u) << run.Err;
    // Channel 6 was given as "+-40", yet the notice is expected to spell it "±40".
    const char *const clipRanges[] = {"±80", "0...10", "±40", "0...10"};
    const int clippedChannels[] = {3, 4, 6, 8};
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NE(lines[k].find("kova8-record: канал " + std::to_string(clippedChannels[k]) +
                                ": отсчёты на пределе диапазона " + clipRanges[k] + " с блока 0"),
                  std::string::npos)
            << lines[k];
    // The summary counts 3 blocks, 1 segment and 0 gaps. All 3 blocks count as clipped, because
    // four channels clip in each.
    EXPECT_EQ(lines[4], "kova8-record: записано блоков: 3, сегментов: 1, разрывов: 0, блоков с "
                        "отсчётами на пределе диапазона: 3");
}

TEST_F(RecorderTest, SineMeanOverWholePeriodsIsZeroWithinItsQuantisation) {
    // 50 Hz at 1 kHz, 0.2 s blocks: ten whole periods a block.
    kovatest::TCrateServerProcess server(
        Config(R"({ "sine_mV": 5.0, "sine_hz": 50 })", 1000, false));
    // Channel 1 is read on the ±20 range. At 0.2 s and 1 kHz, each block holds 200 samples.
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1", "--ranges", "+-20",
                                  "--block", "0.2", "--blocks", "5", "--stats"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    // One channel with --stats: 5 + 5 = 10 columns.
    ExpectWholeRows(rows, 10);
    // The quantisation step of the ±20 range, which all the tolerances below are built from.
    const double step = 20.0 / 8388608.0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // The half step covers quantisation. The extra 1e-7 is one unit of the seventh printed
        // decimal.
        EXPECT_LE(std::abs(Number(rows[r][5])), step / 2 + 1e-7) << rows[r][5];
        // The sine's extremes, 5 mV either way, come back within one code step.
        EXPECT_NEAR(Number(rows[r][6]), -5.0, step);
        EXPECT_NEAR(Number(rows[r][7]), 5.0, step);
        // The sample standard deviation of 200 samples of a whole-period sine.
        EXPECT_NEAR(Number(rows[r][8]), 5.0 / std::numbers::sqrt2 * std::sqrt(200.0 / 199.0), 1e-3);
        EXPECT_EQ(rows[r][9], "0"); // a quarter of the range is far from its limits
    }
}

TEST_F(RecorderTest, GaussianNoiseComesBackWithItsStandardDeviation) {
    // 100 uV noise, 10 000 samples a block: the sample standard deviation has a
    // relative standard error of 1 / sqrt(2 (N - 1)) = 0.71 %, the mean one of
    // 0.1 mV / 100 = 1 uV; both are checked at five of them.
    kovatest::TCrateServerProcess server(
        Config(R"({ "noise_uV": 100 }, { "dc_mV": 2.5, "noise_uV": 100 })", 10000, false));
    // At 10 kHz, a 1 s block holds 10 000 samples on each of the two channels.
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1-2", "--ranges",
                                  "±10", "--block", "1", "--blocks", "4", "--stats"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    // Two channels with --stats: 5 + 2 × 5 = 15 columns.
    ExpectWholeRows(rows, 15);
    const double n = 10000;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][4], "10000");
        for (int c = 0; c < 2; ++c) {
            const std::size_t at = 5 + 5 * static_cast<std::size_t>(c);
            // 5 × 0.1 / 100 = 0.005 mV around 0 for channel 1 and around 2.5 mV for channel 2.
            EXPECT_NEAR(Number(rows[r][at]), c == 0 ? 0.0 : 2.5, 5 * 0.1 / std::sqrt(n));
            // 5 × 0.1 / √19998 ≈ 0.0035 mV around the 0.1 mV deviation.
            EXPECT_NEAR(Number(rows[r][at + 3]), 0.1, 5 * 0.1 / std::sqrt(2 * (n - 1)));
            // 0.3 mV is three deviations. Among 10 000 Gaussian samples, about 13 are expected
            // beyond −3σ, so the minimum lies below that with near certainty; the maximum line
            // mirrors it.
            EXPECT_LT(Number(rows[r][at + 1]), Number(rows[r][at]) - 0.3);
            EXPECT_GT(Number(rows[r][at + 2]), Number(rows[r][at]) + 0.3);
        }
    }
}

TEST_F(RecorderTest, BlocksFollowEachOtherWithoutALostOrRepeatedSample) {
    // A 3 Hz sine at 150 Hz: every block's mean depends on exactly which
    // samples it holds, so one lost or repeated sample shows. 0.05 s give
    // N = floor(7.5 + 0.5) = 8, and the times step by 8 / 150 s.
    const double rate = 150.0;
    const double amplitude = 10.0;
    const double hz = 3.0;
    kovatest::TCrateServerProcess server(
        Config(R"({ "sine_mV": 10.0, "sine_hz": 3 })", rate, true));
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1", "--ranges", "+-20",
                                  "--block", "0.05", "--blocks", "40"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    ExpectWholeRows(rows, 7);
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_utc", "elapsed_s", "block", "segment",
                                                 "samples", "ch1_mean_mV", "ch1_clipped"}));
    for (std::size_t k = 0; k < 40; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        const std::vector<std::string> &row = rows[k + 1];
        EXPECT_EQ(row[4], "8");
        // Elapsed time is the start sample over the rate: block 3 starts at 24 / 150 = 0.16 s. The
        // 0.6 µs tolerance allows for the printed microsecond rounding.
        EXPECT_NEAR(Number(row[1]), static_cast<double>(8 * k) / rate, 0.6e-6);
        double sum = 0.0;
        // Sample indices run on across blocks: block k holds samples 8k to 8k + 7. This is what
        // makes a lost or repeated sample visible.
        for (std::uint64_t s = 8 * k; s < 8 * k + 8; ++s) {
            const double t = static_cast<double>(s) / rate;
            const double mv = amplitude * std::sin(2.0 * std::numbers::pi * hz * t);
            // Code 1 is the ±20 range the run asked for. Each sample is quantised before
            // averaging, as the recorder sees it.
            sum += kova8::MvFromCode(1, kova8::CodeFromMv(1, mv));
        }
        EXPECT_NEAR(Number(row[5]), sum / 8.0, 1e-6);
        ASSERT_EQ(row[0].size(), 27u); // 2026-12-10T12:00:00.123456Z
        EXPECT_EQ(row[0].back(), 'Z');
    }
    // The UTC column is the first sample's time plus the sample count: 40 blocks
    // of 8 / 150 s after the first, to the microsecond.
    auto utcMs = [](const std::string &text) {
        std::tm parts{};
        strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        return static_cast<double>(timegm(&parts)) * 1000.0 +
               std::stod(text.substr(20, 6)) / 1000.0;
    };
    // There are 39 intervals of 8 / 150 s, 2080 ms, between the first and last rows. The tolerance
    // of just over 1 µs covers the rounding of both stamps.
    EXPECT_NEAR(utcMs(rows[40][0]) - utcMs(rows[1][0]), 39 * 8 / rate * 1000.0, 0.00101);
}

TEST_F(RecorderTest, ColumnsTellDcClippedSineAndNoiseApartAcrossADrop) {
    // 1 kHz, 0.1 s blocks of 100 frames of 4 channels (800 words): the link drops
    // at word 1700 of every run, inside its third block, so blocks 0 and 1 are
    // segment 0 and blocks 2 and 3 segment 1, each run's signal from t = 0. The
    // 100 mV sine of 1.25 Hz reaches ±80 only in the second block of a run.
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 1.5 }, { "dc_mV": 95.0 }, { "sine_mV": 100.0, "sine_hz": 1.25 },)"
               R"( { "noise_uV": 100 })",
               1000, true, R"("drop_after_words": 1700)"));
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1-4", "--ranges",
                                  "±80,±80,±80,±10", "--block", "0.1", "--blocks", "4", "--stats"},
                                 60s);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    // Four channels with --stats: 5 + 4 × 5 = 25 columns.
    ExpectWholeRows(rows, 5 + 4 * 5);
    // Four data rows follow the header.
    ASSERT_EQ(rows.size(), 5u);
    // The ±80 value of the highest code, as printed. Channel 2's 95 mV input must show exactly
    // this.
    const std::string top = Fixed7(kova8::MvFromCode(3, kova8::kCodeMax));
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        const std::vector<std::string> &row = rows[k + 1];
        // Blocks 0 and 1 precede the drop and form segment 0; blocks 2 and 3 come after the reopen
        // and form segment 1.
        EXPECT_EQ(row[3], k < 2 ? "0" : "1");
        // DC: exact and never clipped.
        EXPECT_EQ(row[5], Fixed7(kova8::MvFromCode(3, kova8::CodeFromMv(3, 1.5))));
        EXPECT_EQ(row[8], "0.0000000");
        EXPECT_EQ(row[9], "0");
        // Beyond the range: every sample at its top.
        EXPECT_EQ(row[10], top);
        EXPECT_EQ(row[14], "100");
        // The sine, sample for sample from its run's start.
        double sum = 0.0;
        std::uint64_t clipped = 0;
        // The sine restarts at t = 0 with each run. Blocks 0 and 2 therefore hold samples 0–99,
        // and blocks 1 and 3 hold 100–199.
        for (std::uint64_t s = 100 * (k % 2); s < 100 * (k % 2) + 100; ++s) {
            const double mv =
                100.0 * std::sin(2.0 * std::numbers::pi * 1.25 * static_cast<double>(s) / 1000.0);
            const std::uint32_t code = kova8::CodeFromMv(3, mv);
            sum += kova8::MvFromCode(3, code);
            // A sample counts as clipped at either end of the code range.
            clipped += code == 0 || code == kova8::kCodeMax ? 1 : 0;
        }
        EXPECT_EQ(k % 2 == 1, clipped > 0);
        EXPECT_NEAR(Number(row[15]), sum / 100.0, 1e-6);
        EXPECT_EQ(row[19], std::to_string(clipped));
        // Column 17 is channel 3's maximum. It equals the top value only in the blocks where the
        // sine clipped.
        EXPECT_EQ(row[17] == top, clipped > 0);
        // Noise: its spread, well inside ±10.
        EXPECT_NEAR(Number(row[20]), 0.0, 5 * 0.1 / 10);
        // Five relative standard errors of the deviation for 100 samples: 5 × 0.1 / √198 ≈ 0.036
        // mV.
        EXPECT_NEAR(Number(row[23]), 0.1, 5 * 0.1 / std::sqrt(2 * 99.0));
        EXPECT_EQ(row[24], "0");
    }
    // Channel 2 clips from the start to the end; channel 3 starts and stops with the sine.
    const std::string clip = ": отсчёты на пределе диапазона ±80 с блока ";
    const std::string back = ": отсчёты снова в пределах диапазона ±80 с блока ";
    EXPECT_NE(run.Err.find("канал 2" + clip + "0"), std::string::npos) << run.Err;
    // Channel 2 clips in every block, so its "back within range" notice must never appear.
    EXPECT_EQ(run.Err.find("канал 2" + back), std::string::npos) << run.Err;
    // Channel 3 alternates with the block parity: clips from block 1, is back at block 2, clips
    // again at block 3.
    for (const std::string &said :
         {"канал 3" + clip + "1", "канал 3" + back + "2", "канал 3" + clip + "3"})
        EXPECT_NE(run.Err.find(said), std::string::npos) << said << "\n" << run.Err;
    // Block numbering carries on across the reopen, and the segment number goes up by one.
    EXPECT_NE(run.Err.find("модуль снова открыт, запись продолжается с блока 2, сегмент 1"),
              std::string::npos)
        << run.Err;
    // The summary counts all four blocks as clipped, because channel 2 clips in each.
    EXPECT_NE(run.Err.find("kova8-record: записано блоков: 4, сегментов: 2, разрывов: 1, блоков с "
                           "отсчётами на пределе диапазона: 4"),
              std::string::npos)
        << run.Err;
}

struct FaultCase {
    // Suffix of the test's name.
    const char *name;
    // Key of the fault in the server configuration, given a word count of 700.
    const char *fault;
    // Text that must appear on standard error.
    const char *message;
};

// Google Test calls this to print the parameter in failure output; only the fault key is shown.
void PrintTo(const FaultCase &c, std::ostream *out) {
    *out << c.fault;
}

class RecorderFaultTest : public RecorderTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(RecorderFaultTest, AFaultIsReportedTheModuleReopenedAndTheRecordingGoesOn) {
    // One channel at 1 kHz, 0.1 s blocks of 200 words: the fault strikes in the
    // fourth block of every run, so each run gives three rows.
    const FaultCase &c = GetParam();
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 1.0 })", 1000, true, std::string("\"") + c.fault + "\": 700"));
    // --quiet is used here, yet the fault and reopen messages are still expected on standard
    // error.
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1", "--block", "0.1",
                                  "--blocks", "6", "--quiet"},
                                 60s);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("модуль снова открыт, запись продолжается с блока 3"), std::string::npos)
        << run.Err;
    const Rows rows = CsvRows(run.Out);
    ExpectWholeRows(rows, 7);
    // Six blocks: three before the fault and three after the reopen.
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // Without --ranges, channel 1 is read on range code 3, the same code the sidecar test
        // records.
        EXPECT_EQ(rows[r][5], Fixed7(kova8::MvFromCode(3, kova8::CodeFromMv(3, 1.0))));
        EXPECT_EQ(rows[r][3], r <= 3 ? "0" : "1"); // the gap starts segment 1
    }
    const double e[] = {Number(rows[1][1]), Number(rows[2][1]), Number(rows[3][1]),
                        Number(rows[4][1]), Number(rows[5][1]), Number(rows[6][1])};
    // These rows share one run, so their elapsed times differ by exactly one block within a few
    // ULPs.
    EXPECT_DOUBLE_EQ(e[1] - e[0], 0.1);
    EXPECT_DOUBLE_EQ(e[2] - e[1], 0.1);
    // The gap: at least the second before the reopen, and no row made up for it.
    EXPECT_GT(e[3] - e[2], 0.1 + 0.9);
    // After the gap the rows step by 0.1 s again. A tolerance is used because the segment's start
    // is no multiple of 0.1.
    EXPECT_NEAR(e[4] - e[3], 0.1, 1e-6);
    EXPECT_NEAR(e[5] - e[4], 0.1, 1e-6);
}

// The name lambda gives instances such as "Faults/RecorderFaultTest.…/stall".
INSTANTIATE_TEST_SUITE_P(
    Faults, RecorderFaultTest,
    testing::Values(FaultCase{"stall", "stall_after_words", "поток данных модуля остановился"},
                    FaultCase{"drop", "drop_after_words", "связь с модулем прервана"},
                    FaultCase{"corrupt", "corrupt_after_words",
                              "с модуля приняты искажённые данные"}),
    [](const testing::TestParamInfo<FaultCase> &param) { return std::string(param.param.name); });

TEST_F(RecorderTest, AServerKilledAndStartedAgainLeavesAGapAndTheRowsGoOn) {
    const std::string config = Config(R"({ "dc_mV": -3.0 })", 1000, true);
    // Held by pointer so a new server can replace the killed one on the same port.
    auto server = std::make_unique<kovatest::TCrateServerProcess>(config);
    const std::uint16_t port = server->Port();
    const std::string csv = Path("killed.csv");
    // The recorder runs in the background, writing to a file that the test polls.
    TRecorderProcess recorder(
        {"--server", Server(*server), "--channels", "1", "--block", "0.1", "--output", csv});
    ASSERT_TRUE(WaitForRows(csv, 3, 20s)) << recorder.Err();
    server->Kill();
    const auto gone = std::chrono::steady_clock::now();
    // Polls every 20 ms, for up to 10 s, for the notice that the link to the module was lost.
    while (recorder.Err().find("связь с модулем прервана") == std::string::npos &&
           std::chrono::steady_clock::now() - gone < 10s)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(recorder.Err().find("связь с модулем прервана"), std::string::npos) << recorder.Err();
    std::this_thread::sleep_for(1500ms); // a few reopens fail meanwhile
    // Data rows so far, header excluded. This is the number of the first block after the reopen,
    // which the reopen notice must name.
    const std::size_t before = CsvRows(ReadFile(csv)).size() - 1;
    // Restarted on the old port, since the recorder keeps reopening the address it was given.
    server = std::make_unique<kovatest::TCrateServerProcess>(config, port);
    ASSERT_TRUE(WaitForRows(csv, before + 3, 20s)) << recorder.Err();
    // SIGINT ends the background run; exit code 0 is expected.
    recorder.Signal(SIGINT);
    ASSERT_EQ(recorder.Wait(10s), 0) << recorder.Err();
    EXPECT_NE(recorder.Err().find("модуль снова открыт, запись продолжается с блока " +
                                  std::to_string(before)),
              std::string::npos)
        << recorder.Err();
    const Rows rows = CsvRows(ReadFile(csv));
    ExpectWholeRows(rows, 7);
    // rows[before] is the last block before the gap. The next row must start more than 1.5 s
    // later, since the server was gone for at least the 1.5 s slept above.
    EXPECT_GT(Number(rows[before + 1][1]) - Number(rows[before][1]), 0.1 + 1.4);
    EXPECT_EQ(rows[before][3], "0");
    EXPECT_EQ(rows[before + 1][3], "1");
}

TEST_F(RecorderTest, AModuleBackWithAnotherSampleRateEndsTheRecording) {
    auto server =
        std::make_unique<kovatest::TCrateServerProcess>(Config(R"({ "dc_mV": 1.0 })", 1000, true));
    const std::uint16_t port = server->Port();
    const std::string csv = Path("rate.csv");
    TRecorderProcess recorder(
        {"--server", Server(*server), "--channels", "1", "--block", "0.1", "--output", csv});
    ASSERT_TRUE(WaitForRows(csv, 2, 20s)) << recorder.Err();
    server->Kill();
    // The same module comes back at 2000 Hz instead of 1000 Hz.
    server = std::make_unique<kovatest::TCrateServerProcess>(
        Config(R"({ "dc_mV": 1.0 })", 2000, true), port);
    // A changed rate ends the run with exit code 1 rather than a new segment.
    EXPECT_EQ(recorder.Wait(15s), 1) << recorder.Err();
    EXPECT_NE(recorder.Err().find("частота отсчётов модуля сменилась с 1000.000 на 2000.000 Гц"),
              std::string::npos)
        << recorder.Err();
    // The rows written before the end stay whole.
    ExpectWholeRows(CsvRows(ReadFile(csv)), 7);
}

TEST_F(RecorderTest, GivesUpWhenTheModuleDoesNotComeBackInTime) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 1.0 })", 1000, true));
    const std::string csv = Path("given-up.csv");
    // --give-up-after 2 limits how long reopening is tried after the server vanishes.
    TRecorderProcess recorder({"--server", Server(server), "--channels", "1", "--block", "0.1",
                               "--give-up-after", "2", "--output", csv});
    ASSERT_TRUE(WaitForRows(csv, 2, 20s)) << recorder.Err();
    server.Kill();
    EXPECT_EQ(recorder.Wait(15s), 1) << recorder.Err();
    EXPECT_NE(recorder.Err().find("открываю его снова каждую секунду не дольше 2 с"),
              std::string::npos)
        << recorder.Err();
    EXPECT_NE(recorder.Err().find("модуль не открылся за 2 с; запись окончена"), std::string::npos)
        << recorder.Err();
    ExpectWholeRows(CsvRows(ReadFile(csv)), 7);
}

TEST_F(RecorderTest, DurationEndsBeforeTheFirstBlockThatWouldStartAtIt) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 1.0 })", 1000, false));
    // 0.35 s of 0.1 s blocks. The block starting at 0.3 s is kept even though it ends at 0.4 s;
    // the one that would start at 0.4 s is not.
    const auto run = RunRecorder(
        {"--server", Server(server), "--channels", "8", "--block", "0.1", "--duration", "0.35"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    ExpectWholeRows(rows, 7);
    EXPECT_EQ(rows.size(), 5u); // blocks starting at 0, 0.1, 0.2 and 0.3 s
    // Only channel 8 is recorded, so its columns follow the five leading ones.
    EXPECT_EQ(rows[0][5], "ch8_mean_mV");
    EXPECT_EQ(rows[1][5], "0.0000000"); // channel 8 has no input
}

TEST_F(RecorderTest, SigintSigtermAndSighupLeaveAWholeFileAndTheModuleClosed) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        // --log makes the server print the close it receives, which is awaited at the end of each
        // pass.
        kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true), 0,
                                             {"--log"});
        const std::string csv = Path("signal" + std::to_string(signo) + ".csv");
        // Two channels with --stats give 15 columns.
        TRecorderProcess recorder({"--server", Server(server), "--channels", "1,2", "--block",
                                   "0.2", "--stats", "--sync", "--output", csv});
        ASSERT_TRUE(WaitForRows(csv, 2, 20s)) << recorder.Err();
        recorder.Signal(signo);
        EXPECT_EQ(recorder.Wait(10s), 0) << recorder.Err();
        const std::string text = ReadFile(csv);
        ASSERT_GE(text.size(), 2u);
        // Rows end in "\r\n", so a file ending in it holds no torn row.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        ExpectWholeRows(CsvRows(text), 15);
        // The module must be closed on the server side after each signal.
        EXPECT_TRUE(server.WaitForOutput("close 2T000009/4", 5s)) << server.Output();
    }
}

// Under nohup (SIGHUP ignored) or as a shell's background job (SIGINT
// ignored) the run outlives that signal; SIGTERM still ends it cleanly.
TEST_F(RecorderTest, ASignalIgnoredByItsCallerDoesNotEndTheRun) {
    for (int signo : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(signo);
        kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true), 0,
                                             {"--log"});
        const std::string csv = Path("ignored" + std::to_string(signo) + ".csv");
        TRecorderProcess recorder({"--server", Server(server), "--channels", "1", "--block", "0.1",
                                   "--sync", "--output", csv},
                                  0, recordertest::kRussianLocale, {signo});
        ASSERT_TRUE(WaitForRows(csv, 2, 20s)) << recorder.Err();
        recorder.Signal(signo);
        // Rows at the moment of the signal. Three more must follow for the run to count as still
        // going.
        const std::size_t rowsThen = CsvRows(ReadFile(csv)).size();
        ASSERT_TRUE(WaitForRows(csv, rowsThen + 3, 20s))
            << "the run ended on an ignored signal: " << recorder.Err();
        // SIGTERM still ends the run cleanly.
        recorder.Signal(SIGTERM);
        EXPECT_EQ(recorder.Wait(10s), 0) << recorder.Err();
        EXPECT_TRUE(server.WaitForOutput("close 2T000009/4", 5s)) << server.Output();
    }
}

TEST_F(RecorderTest, AStopEndsTheRunWithinASecondWhileTheServerHangs) {
    // A stopped server: the connection stays, no reply comes, and the library
    // would wait out its time-outs (5 s to stop, 30 s to open).
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true));
    const std::string csv = Path("hung.csv");
    TRecorderProcess recorder(
        {"--server", Server(server), "--channels", "1", "--block", "0.1", "--output", csv});
    ASSERT_TRUE(WaitForRows(csv, 2, 20s)) << recorder.Err();
    // SIGSTOP freezes the server while its socket stays open, so requests go unanswered.
    server.Signal(SIGSTOP);
    const auto stalled = std::chrono::steady_clock::now();
    // Polls, for up to 10 s, for the notice that the module's data stream stopped.
    while (recorder.Err().find("поток данных модуля остановился") == std::string::npos &&
           std::chrono::steady_clock::now() - stalled < 10s)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(recorder.Err().find("поток данных модуля остановился"), std::string::npos)
        << recorder.Err();
    // Past the close and the pause after it: inside the library's open now.
    std::this_thread::sleep_for(2500ms);
    const auto signalled = std::chrono::steady_clock::now();
    recorder.Signal(SIGTERM);
    // Waits at most 5 s, though less than 1.2 s is required below.
    const int code = recorder.Wait(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    // Resumes the server before the checks, so a failing check cannot leave it stopped.
    server.Signal(SIGCONT);
    EXPECT_EQ(code, 0) << recorder.Err();
    EXPECT_LT(took, 1200ms);
    // Closing the module is abandoned after 1 s, and the run still exits with code 0.
    EXPECT_NE(recorder.Err().find("модуль не закрылся за 1 с"), std::string::npos)
        << recorder.Err();
    const std::string text = ReadFile(csv);
    ASSERT_GE(text.size(), 2u);
    // The file still ends on a whole row.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    ExpectWholeRows(CsvRows(text), 7);
}

TEST_F(RecorderTest, AReaderThatGoesAwayEndsTheRunQuietlyWithTheModuleClosed) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true), 0, {"--log"});
    int pipeFds[2];
    // O_CLOEXEC keeps both ends of the pipe out of any other child.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string err = Path("head.err");
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // The recorder's standard output is the pipe's write end; its standard error goes to the file.
    const pid_t child = recordertest::SpawnRecorder(
        {"--server", Server(server), "--channels", "1", "--block", "0.05"}, pipeFds[1], errFd);
    // The parent drops its own copies of the child's ends, so only the child holds the write end.
    close(pipeFds[1]);
    close(errFd);
    // `| head -3`: three lines, then the reader is gone.
    std::string got;
    char c = 0;
    // Reads a byte at a time until three newlines have been seen (the header and two rows), or
    // until the pipe ends.
    while (std::count(got.begin(), got.end(), '\n') < 3 && read(pipeFds[0], &c, 1) == 1)
        got += c;
    // With the read end closed, the recorder's next write finds no reader.
    close(pipeFds[0]);
    int status = 0;
    pid_t done = 0;
    // Waits up to 500 × 20 ms = 10 s for the child to exit on its own.
    for (int i = 0; i < 500 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    // A child still running is killed and reaped, so no process outlives the test.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_EQ(done, child) << "still running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A reader going away must not produce any message.
    EXPECT_EQ(ReadFile(err), "");
    EXPECT_TRUE(server.WaitForOutput("close 2T000009/4", 5s)) << server.Output();
}

TEST_F(RecorderTest, OutputDashIsStandardOutput) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, false));
    const std::filesystem::path was = std::filesystem::current_path();
    // The working directory is the temporary one, so a file literally named "-" would land where
    // the checks below look.
    std::filesystem::current_path(Dir.path().toStdString());
    const auto run = RunRecorder({"--server", Server(server), "--channels", "1", "--blocks", "2",
                                  "--block", "0.01", "--output", "-"});
    // The old directory is restored before any ASSERT could return early.
    std::filesystem::current_path(was);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ExpectWholeRows(CsvRows(run.Out), 7);
    EXPECT_EQ(CsvRows(run.Out).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(Path("-")));
    // No sidecar named "-.json" either.
    EXPECT_FALSE(std::filesystem::exists(Path("-.json")));
}

TEST_F(RecorderTest, AModuleOpenElsewhereIsSaidToBeBusyAndListMarksIt) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true));
    const std::string csv = Path("holder.csv");
    TRecorderProcess holder(
        {"--server", Server(server), "--channels", "1", "--block", "0.1", "--output", csv});
    // The first process holds the module open while a second one tries it.
    ASSERT_TRUE(WaitForRows(csv, 1, 20s)) << holder.Err();
    const auto second = RunRecorder({"--server", Server(server), "--channels", "1", "--blocks", "1",
                                     "--output", Path("second.csv")});
    // The second recorder fails with exit code 1.
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_NE(second.Err.find("модуль KOVA8 в слоте 4 крейта «2T000009» занят: его открыла другая "
                              "программа"),
              std::string::npos)
        << second.Err;
    // The refusal must not mention firmware.
    EXPECT_EQ(second.Err.find("прошивка"), std::string::npos) << second.Err;
    const auto list = RunRecorder({"--list", "--server", Server(server)});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    // --list prints plain "\n" line ends. A busy module's serial, variant, firmware and rate are
    // left blank, and its state column is filled.
    EXPECT_EQ(list.Out, "крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние\n"
                        "2T000009,4,,,,,занят\n");
    // Ending the holder lets the server close the module.
    holder.Signal(SIGINT);
    EXPECT_EQ(holder.Wait(10s), 0) << holder.Err();
}

TEST_F(RecorderTest, GiveUpAfterAlsoWaitsForAServerNotYetUp) {
    const std::string config = Config(R"({ "dc_mV": 2.0 })", 1000, false);
    // A free port with nothing listening on it yet.
    const std::uint16_t port = kovatest::FreePort();
    const std::string at = "127.0.0.1:" + std::to_string(port);
    // Without it a server down at the start is an error at once.
    const auto start = std::chrono::steady_clock::now();
    const auto down = RunRecorder({"--server", at, "--blocks", "1"});
    EXPECT_EQ(down.ExitCode, 1);
    // Without --give-up-after the failure comes within 3 s and carries no retry notice.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_NE(down.Err.find("сервер не запущен или не отвечает"), std::string::npos) << down.Err;
    EXPECT_EQ(down.Err.find("пробую снова"), std::string::npos) << down.Err;

    // With it the recorder waits, and starts once the server is there.
    const std::string csv = Path("late.csv");
    TRecorderProcess recorder({"--server", at, "--channels", "1", "--blocks", "2", "--block",
                               "0.01", "--give-up-after", "20", "--output", csv});
    // After 1.5 s of waiting the retry notice, with its 20 s limit, must already be on standard
    // error.
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(recorder.Err().find("пробую снова каждую секунду не дольше 20 с"), std::string::npos)
        << recorder.Err();
    // The server appears on the port the recorder keeps trying.
    kovatest::TCrateServerProcess server(config, port);
    ASSERT_EQ(recorder.Wait(20s), 0) << recorder.Err();
    // Header plus the two requested blocks.
    EXPECT_EQ(CsvRows(ReadFile(csv)).size(), 3u);

    // And gives up when it does not come in time.
    server.Kill();
    // The fractional limit of 1.5 s is accepted and echoed in the failure.
    const auto late = RunRecorder({"--server", at, "--give-up-after", "1.5", "--blocks", "1"});
    EXPECT_EQ(late.ExitCode, 1);
    EXPECT_NE(late.Err.find("сервер не запущен или не отвечает; ждал 1.5 с"), std::string::npos)
        << late.Err;
}

TEST_F(RecorderTest, AVeryLongBlockKeepsMemoryFlat) {
    // Five seconds at 1 MHz on eight channels: 40 M samples a block, 640 MB if
    // the block were held.
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 2.0 }, { "dc_mV": -1.0 })", 1e6, false));
    const std::string out = Path("long.csv");
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // Standard error is passed as -1, and output goes to the file.
    const pid_t child = recordertest::SpawnRecorder(
        {"--server", Server(server), "--block", "5", "--blocks", "1", "--stats"}, outFd, -1);
    close(outFd);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and fills in its resource use; on Linux ru_maxrss is in kilobytes.
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Rows rows = CsvRows(ReadFile(out));
    ASSERT_EQ(rows.size(), 2u);
    // 5 s at 1 MHz gives 5 000 000 samples in the single block.
    EXPECT_EQ(rows[1][4], "5000000");
    EXPECT_EQ(rows[1][5], Fixed7(kova8::MvFromCode(3, kova8::CodeFromMv(3, 2.0))));
    // Peak resident memory below 100 MB, far under the 640 MB a held block would take.
    EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "kB";
}

TEST_F(RecorderTest, AFileSizeLimitEndsTheRecordingWithOnlyWholeRows) {
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 2.0, "noise_uV": 50 })", 1000, false));
    const std::string csv = Path("limited.csv");
    const long long limit = 3000;
    // The second argument sets a 3000-byte file size limit for the recorder process.
    TRecorderProcess recorder(
        {"--server", Server(server), "--stats", "--block", "0.01", "--output", csv}, limit);
    const int code = recorder.Wait(30s);
    // The run must end on its own with a failure code once writing is refused.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_NE(recorder.Err().find("не могу записать в " + csv), std::string::npos)
        << recorder.Err();
    const std::string text = ReadFile(csv);
    // The file stays within the limit, and holds more than just the header.
    EXPECT_LE(static_cast<long long>(text.size()), limit);
    EXPECT_GT(text.size(), 1000u);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Eight channels by default, with --stats: 5 + 8 × 5 = 45 columns.
    ExpectWholeRows(CsvRows(text), 5 + 8 * 5);
}

TEST_F(RecorderTest, AppendsASessionAsANewSegmentAndRefusesAnotherRecordingSayingWhatDiffers) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, false));
    const std::string csv = Path("twice.csv");
    // Two identical runs on the same output file.
    for (int i = 0; i < 2; ++i) {
        const auto run = RunRecorder({"--server", Server(server), "--channels", "1", "--blocks",
                                      "2", "--block", "0.01", "--output", csv});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
    }
    const Rows rows = CsvRows(ReadFile(csv));
    ASSERT_EQ(rows.size(), 5u); // one header, two runs of two rows
    // Block numbers restart at 0 with the second run, which becomes segment 1.
    EXPECT_EQ(rows[3][2], "0");
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r][3], r <= 2 ? "0" : "1");

    // The self-description beside it, one session each run.
    const QJsonObject described =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(csv + ".json"))).object();
    EXPECT_EQ(described["crate_serial"].toString(), "2T000009");
    EXPECT_EQ(described["slot"].toInt(), 4);
    EXPECT_EQ(described["module_serial"].toString(), "8K000900");
    EXPECT_EQ(described["variant"].toInt(), 2);
    EXPECT_EQ(described["sample_rate_hz"].toDouble(), 1000.0);
    // No --channels list beyond 1, and range code 3 when no --ranges was given.
    EXPECT_EQ(described["channels"].toArray(), QJsonArray{1});
    EXPECT_EQ(described["range_codes"].toArray(), QJsonArray{3});
    EXPECT_EQ(described["reference_v"].toDouble(), 5.0);
    const QJsonArray sessions = described["sessions"].toArray();
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[1].toObject()["first_segment"].toInt(), 1);
    EXPECT_TRUE(sessions[0].toObject()["command_line"].toString().endsWith(
        QString::fromStdString("--output " + csv)));
    // Its start stamp has the same 27-character form as the time column.
    EXPECT_EQ(sessions[0].toObject()["start_utc"].toString().size(), 27);

    // A second server whose module runs at 2000 Hz, for the rate mismatch case.
    kovatest::TCrateServerProcess faster(Config(R"({ "dc_mV": 2.0 })", 2000, false));
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each case differs from the file in one property. Each must exit with code 2 and name the
    // file's value beside the requested one.
    const Case cases[] = {
        {{"--server", Server(server), "--channels", "1,2"}, "каналы 1, а не 1,2"},
        {{"--server", Server(server), "--channels", "1", "--ranges", "+-10"},
         "коды диапазонов 3, а не 0"},
        {{"--server", Server(server), "--channels", "1", "--reference", "2.5"},
         "опорное напряжение, В 5, а не 2.5"},
        {{"--server", Server(faster), "--channels", "1"}, "частота отсчётов, Гц 1000, а не 2000"},
        {{"--server", Server(server), "--channels", "1", "--stats"}, "уже содержит другие столбцы"},
    };
    const std::string before = ReadFile(csv);
    const std::string describedBefore = ReadFile(csv + ".json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // The common arguments are appended to each case.
        args.insert(args.end(), {"--blocks", "1", "--block", "0.01", "--output", csv});
        const auto other = RunRecorder(args);
        EXPECT_EQ(other.ExitCode, 2);
        EXPECT_NE(other.Err.find(c.message), std::string::npos) << other.Err;
        // A refused run leaves both files byte for byte as they were.
        EXPECT_EQ(ReadFile(csv), before);
        EXPECT_EQ(ReadFile(csv + ".json"), describedBefore);
    }
}

TEST_F(RecorderTest, AppendingCutsATornLastLineBackToTheLastWholeRow) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, false));
    const std::vector<std::string> args = {
        "--server", Server(server), "--channels", "1", "--blocks", "2", "--block", "0.01"};
    struct Case {
        const char *name;
        std::size_t keptRows; // whole rows before the torn part
    };
    for (const Case &c : {Case{"row", 1}, Case{"header", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string csv = Path(std::string("torn-") + c.name + ".csv");
        std::vector<std::string> first = args;
        first.insert(first.end(), {"--output", csv});
        ASSERT_EQ(RunRecorder(first).ExitCode, 0);
        // A power cut in the middle of the last row, or of the header itself.
        const std::string whole = ReadFile(csv);
        // Searching back from size − 3 skips the file's final "\r\n" and finds the one before it;
        // +2 is where the last row starts.
        const std::size_t lastRow = whole.rfind("\r\n", whole.size() - 3) + 2;
        // Cuts 11 bytes into the last row, or 9 bytes into the header.
        const std::size_t tornAt = c.keptRows == 1 ? lastRow + 11 : 9;
        std::filesystem::resize_file(csv, tornAt);
        const auto again = RunRecorder(first);
        ASSERT_EQ(again.ExitCode, 0) << again.Err;
        // The torn bytes are all that is cut: the part of the last row, or the whole torn header.
        const std::size_t cut = c.keptRows == 1 ? tornAt - lastRow : tornAt;
        EXPECT_NE(again.Err.find("была неполной: отрезано байт: " + std::to_string(cut)),
                  std::string::npos)
            << again.Err;
        const std::string text = ReadFile(csv);
        if (c.keptRows == 1) {
            // Every byte before the torn row is kept as it was.
            EXPECT_EQ(text.substr(0, lastRow), whole.substr(0, lastRow));
        }
        const Rows rows = CsvRows(text);
        // Header, the kept rows, then the two rows of the new run.
        ASSERT_EQ(rows.size(), 1 + c.keptRows + 2);
        for (const auto &row : rows)
            EXPECT_EQ(row.size(), 7u);
        // After a kept row the new run becomes segment 1. A torn header starts the file over at
        // segment 0.
        EXPECT_EQ(rows.back()[3], c.keptRows == 1 ? "1" : "0");
    }
}

TEST_F(RecorderTest, SettingsFileOfTheWindowChoosesChannelsRangesReferenceAndTime) {
    const std::string ini = Path("Kova8_Duvu.ini");
    {
        TIniFile file(QString::fromStdString(ini));
        // Default settings are written first, so every key exists before some are changed.
        ASSERT_TRUE(settings::WriteDefaultModuleSettings(file));
        settings::ModuleSettings module;
        module.AllChannels = false;
        // Only channels 2 and 4 are enabled.
        module.ChannelEnabled = {false, true, false, true, false, false, false, false};
        module.CommonRange = -1;
        module.ChannelRange = {0, 3, 0, 7, 0, 0, 0, 0}; // ±10 on 2, 0...10 on 4
        // Per the check at the end of this test, this setting is the file's 2.5 V reference.
        module.ReferenceVoltage = 0;
        ASSERT_TRUE(settings::WriteModuleSettings(file, module));
        // A time of 0.02 s gives 20 samples a block at 1 kHz, as checked below.
        ASSERT_TRUE(file.WriteString(settings::kModuleSection, settings::kMaxAcquisitionTimeKey,
                                     QStringLiteral("0.02")));
    }
    kovatest::TCrateServerProcess server(
        Config(R"({}, { "dc_mV": -15.0 }, {}, { "dc_mV": 4.0 })", 1000, false));
    const auto run = RunRecorder({"--server", Server(server), "--settings", ini, "--blocks", "2"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(run.Out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_utc", "elapsed_s", "block", "segment",
                                                 "samples", "ch2_mean_mV", "ch2_clipped",
                                                 "ch4_mean_mV", "ch4_clipped"}));
    EXPECT_EQ(rows[1][4], "20");
    // -15 mV is below ±10, so channel 2 sits at its lower limit in all 20 samples.
    EXPECT_EQ(rows[1][5], "-10.0000000"); // clipped on ±10
    EXPECT_EQ(rows[1][6], "20");
    EXPECT_EQ(rows[1][7], Fixed7(kova8::MvFromCode(4, kova8::CodeFromMv(4, 4.0))));
    EXPECT_EQ(rows[1][8], "0");

    // The 2.5 V reference of the file is refused by a variant 0 module.
    kovatest::TCrateServerProcess fixed(Config(R"({ "dc_mV": 1.0 })", 1000, false, {}, 0));
    const auto refused =
        RunRecorder({"--server", Server(fixed), "--settings", ini, "--blocks", "1"});
    EXPECT_EQ(refused.ExitCode, 2);
    // The refusal suggests the reference that the module accepts.
    EXPECT_NE(refused.Err.find("--reference 5.0"), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Out, "");
}

// A measurement setup: its module, channels, ranges, reference and block, and
// beside each mV column the value after tare and scaling, worked here by the
// bridge formulas from the recorded mV.
TEST_F(RecorderTest, ASetupRecordsEveryScalingBesideTheMillivolts) {
    const std::string setupPath = Path("rig.json");
    {
        std::FILE *f = std::fopen(setupPath.c_str(), "wb");
        // The setup's server address is overridden by --server on the command line.
        const std::string text =
            R"({ "kova8_setup": 1, "server": "127.0.0.1:1", "block_seconds": 0.05,
  "modules": [ { "crate": "2T000009", "slot": 4, "reference_v": 2.5, "channels": [
    { "channel": 1, "range": "±80" },
    { "channel": 2, "range": "+-80", "unit": "kN", "tare_mV": 0.5,
      "scale": { "kind": "linear", "points": [[0.0, 0.0], [10.0, 50.0]] } },
    { "channel": 3, "range": "±80", "scale": { "kind": "bridge" } },
    { "channel": 4, "range": "±80", "tare_mV": 0.25,
      "scale": { "kind": "strain", "bridge": "quarter", "gauge_factor": 2.1,
                 "lead_ohm": 1.5, "gauge_ohm": 350 } },
    { "channel": 5, "range": "±80", "scale": { "kind": "strain", "bridge": "half_poisson", "gauge_factor": 2.0, "poisson": 0.25 } },
    { "channel": 6, "range": "±80", "scale": { "kind": "strain", "bridge": "full_bending", "gauge_factor": 2.0 } },
    { "channel": 7, "range": "±80", "scale": { "kind": "strain", "bridge": "full_bending_poisson", "gauge_factor": 2.0 } },
    { "channel": 8, "range": "±80", "scale": { "kind": "strain", "bridge": "full_axial_poisson", "gauge_factor": 2.0 } } ] } ] })";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 1.0 }, { "dc_mV": 2.0 }, { "dc_mV": 3.0 }, { "dc_mV": 4.0 },)"
               R"( { "dc_mV": 5.0 }, { "dc_mV": 6.0 }, { "dc_mV": 7.0 }, { "dc_mV": 8.0 })",
               1000, false));
    // The command line's server wins over the setup's.
    const auto run = RunRecorder({"--server", Server(server), "--setup", setupPath, "--blocks", "2",
                                  "--output", Path("rig.csv")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const Rows rows = CsvRows(ReadFile(Path("rig.csv")));
    ASSERT_EQ(rows.size(), 3u);
    // A setup adds a scaled column to each channel: mV mean, scaled mean and clipped, 5 + 8 × 3 =
    // 29 columns.
    ASSERT_EQ(rows[0].size(), 5u + 8u * 3u);
    EXPECT_EQ(rows[0][5], "ch1_mean_mV");
    EXPECT_EQ(rows[0][6], "ch1_mean");
    EXPECT_EQ(rows[0][7], "ch1_clipped");
    EXPECT_EQ(rows[1][4], "50"); // 0.05 s of 1 kHz from the setup
    const double ref = 2.5;
    // The bridge ratio in V/V: tared mV over the reference in mV. For channel 3, 3 / 2500 =
    // 0.0012.
    auto vr = [&](double mv, double tare) { return (mv - tare) / (ref * 1000.0); };
    const struct {
        int channel;
        std::function<double(double)> value; // of the recorded mV
    } cases[] = {
        {1, [](double mv) { return mv; }},
        {2, [](double mv) { return (mv - 0.5) * 5.0; }},
        {3, [&](double mv) { return 1000.0 * vr(mv, 0.0); }},
        {4,
         [&](double mv) {
             const double v = vr(mv, 0.25);
             // Quarter bridge: 4v / (GF (1 + 2v)) in microstrain, corrected by the lead resistance
             // as 1 + 1.5 / 350.
             return 1e6 * 4 * v / (2.1 * (1 + 2 * v)) * (1 + 1.5 / 350);
         }},
        {5,
         [&](double mv) {
             const double v = vr(mv, 0.0);
             return 1e6 * 4 * v / (2.0 * ((1 + 0.25) - 2 * v * (0.25 - 1)));
         }},
        {6, [&](double mv) { return 1e6 * vr(mv, 0.0) / 2.0; }},
        {7, [&](double mv) { return 1e6 * 2 * vr(mv, 0.0) / (2.0 * (0.3 + 1)); }},
        {8,
         [&](double mv) {
             const double v = vr(mv, 0.0);
             return 1e6 * 2 * v / (2.0 * ((0.3 + 1) - v * (0.3 - 1)));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        const std::size_t at = 5 + 3 * static_cast<std::size_t>(c.channel - 1);
        EXPECT_EQ(rows[0][at + 1], "ch" + std::to_string(c.channel) + "_mean");
        const double mv = Number(rows[1][at]);
        // Relative tolerance 1e-6, treated as absolute for values below 1.
        EXPECT_NEAR(Number(rows[1][at + 1]), c.value(mv),
                    1e-6 * std::max(1.0, std::abs(c.value(mv))));
    }
    // The sidecar keeps the whole setup and each column's unit.
    const QJsonObject sidecar =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(Path("rig.csv.json")))).object();
    // The units array has one entry per channel: channel 2 gives "kN", and the strain channels
    // give microstrain.
    EXPECT_EQ(sidecar["units"].toArray().at(1).toString(), "kN");
    EXPECT_EQ(sidecar["units"].toArray().at(3).toString(), QString::fromUtf8("µε"));
    // Each session keeps the setup it was run with.
    EXPECT_EQ(sidecar["sessions"]
                  .toArray()
                  .at(0)
                  .toObject()["setup"]
                  .toObject()["block_seconds"]
                  .toDouble(),
              0.05);

    // A bad setup is refused naming the key and what is allowed, before anything is opened.
    {
        std::FILE *f = std::fopen(setupPath.c_str(), "wb");
        const std::string text =
            R"({ "kova8_setup": 1, "modules": [ { "crate": "2T000009", "slot": 4,
            "channels": [ { "channel": 1, "scale": { "kind": "strain", "bridge": "quarter", "gauge_factor": 0 } } ] } ] })";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const auto refused =
        RunRecorder({"--server", Server(server), "--setup", setupPath, "--blocks", "1"});
    // A refused setup exits with code 2, like a bad argument.
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("gauge_factor"), std::string::npos) << refused.Err;
}

TEST_F(RecorderTest, ListShowsTheCratesAndTheirKova8Modules) {
    // The server's built-in configuration: one crate with no modules, and one crate with KOVA8
    // modules in slots 3 and 7.
    kovatest::TCrateServerProcess server; // the built-in configuration
    const auto run = RunRecorder({"--list", "--server", Server(server)});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние\n"
                       "2T000001,,,,,,\n"
                       "2T000002,3,8K000123,0,1.07,1000.000,\n"
                       "2T000002,7,8K000457,2,1.07,1000.000,\n");
}

TEST_F(RecorderTest, BadArgumentsExitWithTwoAndSayWhatIsWrongBeforeAnythingIsOpened) {
    kovatest::TCrateServerProcess server;
    const std::string csv = Path("never.csv");
    const std::string at = Server(server);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each case must exit with code 2, print nothing on standard output and create no output file.
    // The last five are checked against the running server.
    const Case cases[] = {
        {{"--bogus"}, "неизвестный параметр «--bogus»"},
        {{"extra"}, "лишний аргумент «extra»"},
        {{"--channels", "0"}, "--channels: «0» — не канал"},
        {{"--channels", "1,3-9"}, "--channels: «3-9» — не канал"},
        {{"--channels", "5-2"}, "--channels: «5-2»"},
        {{"--channels", "1,2,1-3"}, "канал 1 указан дважды"},
        {{"--ranges", "±90"}, "--ranges: «±90» — нет такого диапазона"},
        {{"--channels", "1-3", "--ranges", "±10,±20"}, "задано диапазонов 2, каналов 3"},
        {{"--reference", "3.3"}, "опорное напряжение 2.5 или 5.0"},
        {{"--block", "0"}, "--block: «0»"},
        {{"--block", "0,5"}, "--block: «0,5»"},
        {{"--blocks", "-1"}, "--blocks: «-1»"},
        {{"--blocks", "3", "--duration", "5"}, "--blocks и --duration вместе"},
        {{"--duration", "nan"}, "--duration: «nan»"},
        {{"--server", "10.0.0.1:11111"}, "не этот компьютер"},
        {{"--server", "127.0.0.1:0"}, "не порт"},
        {{"--server", "127.0.0.1"}, "нет порта"},
        {{"--slot", "17"}, "--slot: «17» — слот от 1 до 16"},
        {{"--crate", "1234567890ABCDEF"}, "--crate: «1234567890ABCDEF»"},
        {{"--give-up-after", "0"}, "--give-up-after: «0»"},
        {{"--list", "--channels", "1"}, "--list сочетается только с --server"},
        {{"--stats=1"}, "--stats не принимает значения"},
        {{"--output"}, "параметру --output нужно значение"},
        {{"--settings", "/nonexistent/Kova8_Duvu.ini"}, "--settings: файл"},
        // Checked against the server, still before the output is opened.
        {{"--server", at, "--crate", "2T000404"},
         "крейт «2T000404» не найден; есть: 2T000001, 2T000002"},
        {{"--server", at, "--crate", "2T000002", "--slot", "4"}, "модули KOVA8 в слотах: 3, 7"},
        {{"--server", at, "--crate", "2T000001"}, "в крейте «2T000001» нет модулей KOVA8"},
        {{"--server", at, "--slot", "3", "--reference", "2.5"}, "работает только с опорным"},
        {{"--server", at, "--block", "0.0001"}, "--block 0.000100: Слишком малое время"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output", csv});
        // In the "--output" case nothing is appended, since appending would give the option its
        // value.
        if (c.args.back() == "--output")
            args = c.args;
        // The trace shows the first two arguments of the failing case.
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        const auto run = RunRecorder(args);
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_FALSE(std::filesystem::exists(csv));
    }
}

// Standard error on a terminal of the given width (0: unknown), and standard
// output too when alsoStdout; what the terminal showed. With resizeTo > 0 the
// terminal takes that width once the first output has come.
std::string StderrOnATerminal(const std::vector<std::string> &args, unsigned short columns = 0,
                              bool alsoStdout = false, unsigned short resizeTo = 0) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    // A window size is set only when columns > 0; otherwise the terminal's width is left unknown.
    if (openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0)
        return "<no pty>";
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The terminal is standard error, and standard output too when alsoStdout; otherwise standard
    // output goes to /dev/null.
    const pid_t child = recordertest::SpawnRecorder(args, alsoStdout ? slave : devNull, slave);
    // The parent closes its copy of the slave side, so reads fail once the child has exited.
    close(slave);
    close(devNull);
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Stops after 20 s without output.
        if (poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has closed its side
        text.append(buffer, static_cast<std::size_t>(n));
        // The width changes once, right after the first chunk of output, so later redraws must
        // follow it.
        if (resizeTo > 0) {
            size.ws_col = resizeTo;
            ioctl(master, TIOCSWINSZ, &size);
            resizeTo = 0;
        }
    }
    close(master);
    int status = 0;
    // Reaps the child; its exit status is not checked.
    waitpid(child, &status, 0);
    return text;
}

// The characters of each progress redraw ("\r\033[K" then the line), in order.
std::vector<long> RedrawWidths(const std::string &shown) {
    std::vector<long> widths;
    for (std::size_t at = shown.find("\r\033[K"); at != std::string::npos;
         at = shown.find("\r\033[K", at + 1)) {
        // Skips the four bytes of "\r\033[K".
        const std::size_t from = at + 4;
        // With no following "\r" or "\n", substr runs to the end of the text.
        const std::size_t end = shown.find_first_of("\r\n", from);
        const std::string line = shown.substr(from, end - from);
        // An empty redraw only clears the line and is not counted.
        if (line.empty())
            continue;
        // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "мВ" is four bytes
        // but two characters.
        widths.push_back(std::count_if(line.begin(), line.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    }
    return widths;
}

TEST_F(RecorderTest, ProgressGoesToATerminalOnlyAndNotWithQuiet) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 1.25 })", 1000, true));
    const std::vector<std::string> args = {
        "--server", Server(server), "--channels", "1",        "--ranges",
        "+-10",     "--block",      "0.1",        "--blocks", "3"};
    // No width is set and no rows go to the terminal, so the progress line must appear.
    const std::string shown = StderrOnATerminal(args);
    EXPECT_NE(shown.find("блоков 3, 00:00:00, мВ: " +
                         Fixed7(kova8::MvFromCode(0, kova8::CodeFromMv(0, 1.25)))),
              std::string::npos)
        << shown;
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    // With --quiet nothing at all reaches the terminal.
    EXPECT_EQ(StderrOnATerminal(quiet), "");

    // Rows on the same terminal: no progress line shares theirs.
    const std::string both = StderrOnATerminal(args, 0, true);
    EXPECT_EQ(both.find("блоков 3,"), std::string::npos) << both;
    EXPECT_NE(both.find("ch1_mean_mV"), std::string::npos) << both;

    // Eight channels on 40 columns: every redraw fits in 39 characters.
    std::vector<std::string> eight = args;
    // Index 3 is the value of --channels, now "1-8".
    eight[3] = "1-8";
    const std::string narrow = StderrOnATerminal(eight, 40);
    const std::vector<long> widths = RedrawWidths(narrow);
    EXPECT_FALSE(widths.empty()) << narrow;
    for (long characters : widths)
        EXPECT_LE(characters, 39) << narrow;

    // A terminal made narrower during the run: the line follows it.
    std::vector<std::string> longer = eight;
    // The last argument is the value of --blocks, now "30", so there are enough redraws to see the
    // resize.
    longer.back() = "30";
    // Starts at 120 columns and shrinks to 40 after the first output.
    const std::string resized = StderrOnATerminal(longer, 120, false, 40);
    const std::vector<long> before = RedrawWidths(resized);
    ASSERT_GE(before.size(), 2u) << resized;
    // The first redraw uses the wide terminal; the last must fit the narrow one.
    EXPECT_GT(before.front(), 39) << resized;
    EXPECT_LE(before.back(), 39) << resized;
}

TEST_F(RecorderTest, HelpPrintsTheUsage) {
    const auto run = RunRecorder({"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    // The usage text must show the --list form and the --give-up-after option.
    EXPECT_NE(run.Out.find("kova8-record --list [--server 127.0.0.1:PORT]"), std::string::npos);
    EXPECT_NE(run.Out.find("--give-up-after"), std::string::npos);
}

bool HasCyrillic(const std::string &text) {
    // Cyrillic letters are U+0400..U+04FF: their UTF-8 begins with D0..D3.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // "«", "±" and "µ" have the lead byte C2, so English text containing them does not count
        // as Cyrillic.
        return byte >= 0xD0 && byte <= 0xD3;
    });
}

TEST_F(RecorderTest, MessagesAreRussianOnlyWhereTheLocaleSaysSo) {
    const std::string russianRefusal = "kova8-record: --slot: «99» — слот от 1 до 16, например "
                                       "--slot 3\nСправка: kova8-record --help\n";
    const std::string englishRefusal =
        "kova8-record: --slot: '99': a slot is 1 to 16, e.g. --slot 3\nHelp: kova8-record --help\n";
    // The cases show the order of precedence: a non-empty LC_ALL wins over LC_MESSAGES, which wins
    // over LANG.
    const struct {
        recordertest::TLocaleVars Locale;
        bool Russian;
    } cases[] = {
        {{}, false},
        {{{"LANG", "C"}}, false},
        {{{"LANG", "en_US.UTF-8"}}, false},
        {{{"LANG", "ru_RU.UTF-8"}}, true},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, true},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "ru_RU.UTF-8"}},
         false},
        {{{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
        // Set but empty is not set.
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ru_RU.UTF-8"}}, true},
    };
    for (const auto &c : cases) {
        std::string said;
        for (const auto &[name, value] : c.Locale)
            said += name + "=" + value + " ";
        SCOPED_TRACE(said);
        // The locale variables are passed to the recorder's environment.
        const auto help = RunRecorder({"--help"}, 30s, c.Locale);
        EXPECT_EQ(help.ExitCode, 0);
        // Standard error stays empty even for a locale the machine may not have.
        EXPECT_EQ(help.Err, ""); // no complaint about a locale the machine lacks
        EXPECT_EQ(help.Out.rfind(c.Russian ? "Использование:\n" : "Usage:\n", 0), 0u) << help.Out;
        // Every line of the English help is translated; the default server comes from
        // the program's constants in both.
        EXPECT_EQ(HasCyrillic(help.Out), c.Russian) << help.Out;
        // The default server must appear in both languages.
        EXPECT_NE(help.Out.find("(127.0.0.1:11111)\n"), std::string::npos) << help.Out;

        const auto refused = RunRecorder({"--slot", "99"}, 30s, c.Locale);
        EXPECT_EQ(refused.ExitCode, 2);
        // The whole refusal, help hint included, must match exactly.
        EXPECT_EQ(refused.Err, c.Russian ? russianRefusal : englishRefusal);
    }
}

TEST_F(RecorderTest, WithoutItsTranslationFileTheProgramSpeaksRussianWithoutComplaint) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A copy of the binary in an empty directory, with no translation file beside it.
    const std::string copy = dir.filePath("kova8-record").toStdString();
    std::filesystem::copy_file(kovatest::BinDir() + "/kova8-record", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string out = dir.filePath("out.txt").toStdString();
    const std::string err = dir.filePath("err.txt").toStdString();
    // env -u removes LC_ALL and LC_MESSAGES, and LANG=C, which elsewhere gives English, is set.
    const std::string command =
        "env -u LC_ALL -u LC_MESSAGES LANG=C '" + copy + "' --help >'" + out + "' 2>'" + err + "'";
    // std::system returns 0 only when the shell's command exited with status 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Without the translation file the help is Russian even under LANG=C, so the Russian text
    // needs no file.
    EXPECT_EQ(ReadFile(out).rfind("Использование:\n", 0), 0u) << ReadFile(out);
    EXPECT_EQ(ReadFile(err), "");
}

} // namespace
