// kova8-record --raw against kova-crated: the HDF5 file read back by h5py, the
// CSV's statistics recomputed from it, and what a kill -9 leaves.

#include "tests/e2e/recorder/recorderprocess.h"
#include "tests/support/crateserverprocess.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using recordertest::RunRecorder;

// One crate "2T000009" with one KOVA8 in slot 4 holding the given channels.
std::string Config(const std::string &channels, int rateHz, bool pacing,
                   const std::string &faults = {}) {
    return R"({ "pacing": )" + std::string(pacing ? "true" : "false") +
           R"(, "crates": [ { "serial": "2T000009", "modules": [ { "slot": 4, "serial": "8K000900", "variant": 2, "sample_rate_hz": )" +
           std::to_string(rateHz) + R"(, "channels": [ )" + channels + " ]" +
           (faults.empty() ? std::string() : R"(, "faults": { )" + faults + " }") + " } ] } ] }";
}

std::string Server(const kovatest::TCrateServerProcess &server) {
    return "127.0.0.1:" + std::to_string(server.Port());
}

struct TCheck {
    bool Ok = false;
    std::string Said;
};

// tests/e2e/recorder/checkraw.py: h5py alone recomputes the CSV from the raw file.
TCheck CheckRaw(const std::string &csv, const std::string &raw, const char *mode) {
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(KOVA_PYTHON3),
                 {QStringLiteral(KOVA_SOURCE_DIR "/tests/e2e/recorder/checkraw.py"),
                  QString::fromStdString(csv), QString::fromStdString(raw),
                  QString::fromLatin1(mode)});
    TCheck check;
    if (!python.waitForFinished(120000)) {
        python.kill();
        python.waitForFinished();
        check.Said = "python3 did not finish";
        return check;
    }
    check.Said = python.readAll().toStdString();
    check.Ok = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    return check;
}

struct RecorderRawTest : testing::Test {
    QTemporaryDir Dir;
    std::string Csv = Dir.filePath("record.csv").toStdString();
    std::string Raw = Dir.filePath("record.h5").toStdString();
};

TEST_F(RecorderRawTest, TheCsvIsRecomputedFromTheRawFileToTheLastDigitAcrossADropAndAnAppend) {
    // DC, beyond the range, a sine that clips in every second block, and noise;
    // the link drops inside the third block of every run, so the first session
    // has two segments and the appended one starts a third.
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 1.5 }, { "dc_mV": 95.0 }, { "sine_mV": 100.0, "sine_hz": 1.25 },)"
               R"( { "noise_uV": 100 })",
               1000, true, R"("drop_after_words": 1700)"));
    const std::vector<std::string> args = {"--server", Server(server),    "--channels", "1-4",
                                           "--ranges", "±80,±80,±80,±10", "--block",    "0.1",
                                           "--stats",  "--output",        Csv,          "--raw",
                                           Raw};
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--blocks", "4"});
    const auto run = RunRecorder(first, 60s);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<std::string> second = args;
    second.insert(second.end(), {"--blocks", "1"});
    const auto appended = RunRecorder(second, 60s);
    ASSERT_EQ(appended.ExitCode, 0) << appended.Err;

    const TCheck check = CheckRaw(Csv, Raw, "whole");
    EXPECT_TRUE(check.Ok) << check.Said;
    EXPECT_NE(check.Said.find("rows 5 segments 3 frames 500"), std::string::npos) << check.Said;

    // Another range is another recording: refused before anything is written.
    const std::vector<std::string> other = {
        "--server", Server(server), "--channels", "1-4", "--ranges", "±80,±80,±80,±20",
        "--block",  "0.1",          "--blocks",   "1",   "--raw",    Raw};
    const auto refused = RunRecorder(other, 60s);
    EXPECT_EQ(refused.ExitCode, 2) << refused.Err;
    EXPECT_NE(refused.Err.find("коды диапазонов"), std::string::npos) << refused.Err;
    EXPECT_TRUE(CheckRaw(Csv, Raw, "whole").Ok);
}

TEST_F(RecorderRawTest, RawAloneWritesNoCsvAndOutputDashPutsItOnStandardOutput) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, false));
    const auto alone = RunRecorder({"--server", Server(server), "--channels", "1", "--block", "0.1",
                                    "--blocks", "2", "--raw", Raw});
    ASSERT_EQ(alone.ExitCode, 0) << alone.Err;
    EXPECT_EQ(alone.Out, "");
    EXPECT_FALSE(std::filesystem::exists(Csv));
    std::filesystem::remove(Raw);
    const auto both = RunRecorder({"--server", Server(server), "--channels", "1", "--block", "0.1",
                                   "--blocks", "2", "--raw", Raw, "--output", "-"});
    ASSERT_EQ(both.ExitCode, 0) << both.Err;
    std::FILE *out = std::fopen(Csv.c_str(), "wb");
    std::fwrite(both.Out.data(), 1, both.Out.size(), out);
    std::fclose(out);
    const TCheck check = CheckRaw(Csv, Raw, "whole");
    EXPECT_TRUE(check.Ok) << check.Said;
    EXPECT_NE(check.Said.find("rows 2 segments 1 frames 200"), std::string::npos) << check.Said;
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST_F(RecorderRawTest, AKillNineLeavesAFileThatOpensWithEveryBlockBeforeTheLastOne) {
    // 4 channels at 50 kHz in 0.05 s blocks: a block is 2500 frames, a chunk 32768,
    // so the kills land with chunks half-written and flushed.
    kovatest::TCrateServerProcess server(Config(
        R"({ "sine_mV": 50.0, "sine_hz": 7 }, { "noise_uV": 300 }, { "dc_mV": -3 }, { "dc_mV": 70 })",
        50000, true));
    for (const std::size_t rows : {2u, 9u, 23u}) {
        SCOPED_TRACE(rows);
        std::filesystem::remove(Csv);
        std::filesystem::remove(Raw);
        recordertest::TRecorderProcess recorder({"--server", Server(server), "--channels", "1-4",
                                                 "--ranges", "±80", "--block", "0.05", "--stats",
                                                 "--output", Csv, "--raw", Raw});
        ASSERT_TRUE(recordertest::WaitForRows(Csv, rows, 30s)) << recorder.Err();
        recorder.Signal(SIGKILL);
        EXPECT_EQ(recorder.Wait(10s), 128 + SIGKILL);
        const TCheck check = CheckRaw(Csv, Raw, "killed");
        EXPECT_TRUE(check.Ok) << check.Said;
    }
}

} // namespace
