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
#include <thread>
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
TCheck CheckRaw(const std::string &csv, const std::string &raw, const char *mode,
                const std::string &group = "/") {
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(KOVA_PYTHON3),
                 {QStringLiteral(KOVA_SOURCE_DIR "/tests/e2e/recorder/checkraw.py"),
                  QString::fromStdString(csv), QString::fromStdString(raw),
                  QString::fromLatin1(mode), QString::fromStdString(group)});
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

    // Another range is another recording: refused before anything is written,
    // the CSV's description included.
    const std::string sidecar = recordertest::ReadFile(Csv + ".json");
    const std::string csvBefore = recordertest::ReadFile(Csv);
    for (const bool withCsv : {false, true}) {
        std::vector<std::string> other = {
            "--server", Server(server), "--channels", "1-4", "--ranges", "±80,±80,±80,±20",
            "--block",  "0.1",          "--blocks",   "1",   "--raw",    Raw};
        if (withCsv)
            other.insert(other.end(), {"--output", Csv});
        const auto refused = RunRecorder(other, 60s);
        EXPECT_EQ(refused.ExitCode, 2) << refused.Err;
        EXPECT_NE(refused.Err.find("коды диапазонов"), std::string::npos) << refused.Err;
        EXPECT_TRUE(CheckRaw(Csv, Raw, "whole").Ok);
        EXPECT_EQ(recordertest::ReadFile(Csv + ".json"), sidecar);
        EXPECT_EQ(recordertest::ReadFile(Csv), csvBefore);
    }
}

TEST_F(RecorderRawTest, ASessionThatRecordedNothingLeavesNoTraceAndTheFilesAgreeOnSegments) {
    kovatest::TCrateServerProcess server(Config(R"({ "dc_mV": 2.0 })", 1000, true));
    const std::vector<std::string> args = {
        "--server", Server(server), "--channels", "1",     "--block",
        "0.5",      "--output",     Csv,          "--raw", Raw};
    std::vector<std::string> twoBlocks = args;
    twoBlocks.insert(twoBlocks.end(), {"--blocks", "2"});
    ASSERT_EQ(RunRecorder(twoBlocks, 60s).ExitCode, 0);
    {
        // Ended by a signal once its segment is in the raw file, before its first block.
        const auto before = std::filesystem::file_size(Raw);
        recordertest::TRecorderProcess empty(args);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::filesystem::file_size(Raw) == before &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        ASSERT_NE(std::filesystem::file_size(Raw), before);
        empty.Signal(SIGTERM);
        ASSERT_EQ(empty.Wait(10s), 0) << empty.Err();
    }
    ASSERT_EQ(RunRecorder(twoBlocks, 60s).ExitCode, 0);
    const TCheck check = CheckRaw(Csv, Raw, "whole");
    EXPECT_TRUE(check.Ok) << check.Said;
    // Four rows in segments 0 and 1 in both files; the empty session is in neither.
    EXPECT_NE(check.Said.find("rows 4 segments 2 frames 2000"), std::string::npos) << check.Said;
    const std::string sidecar = recordertest::ReadFile(Csv + ".json");
    EXPECT_NE(sidecar.find("\"first_segment\": 1"), std::string::npos) << sidecar;
    EXPECT_EQ(sidecar.find("\"first_segment\": 2"), std::string::npos) << sidecar;
}

TEST_F(RecorderRawTest, ThreeModulesInTwoCratesAFaultGapsItsOwnModuleOnly) {
    // 2T000001 slot 2, and 2T000002 slots 3 and 7; slot 7 drops its link half a second in.
    const std::string config = R"({ "pacing": true, "crates": [
        { "serial": "2T000001", "modules": [ { "slot": 2, "serial": "8K000012", "variant": 2,
            "sample_rate_hz": 1000, "channels": [ { "dc_mV": 1.0 }, { "noise_uV": 50 } ] } ] },
        { "serial": "2T000002", "modules": [
          { "slot": 3, "serial": "8K000023", "sample_rate_hz": 1000,
            "channels": [ { "dc_mV": 2.0 }, { "sine_mV": 3.0, "sine_hz": 2 } ] },
          { "slot": 7, "serial": "8K000027", "variant": 2, "sample_rate_hz": 1000,
            "channels": [ { "dc_mV": -4.0 }, { "dc_mV": 0.5 } ],
            "faults": { "drop_after_words": 2000 } } ] } ] })";
    kovatest::TCrateServerProcess server(config);
    const auto run =
        RunRecorder({"--server", Server(server), "--module", "2T000001:2", "--module", "2T000002:3",
                     "--module", "2T000002:7", "--channels", "1,2", "--block", "0.1", "--blocks",
                     "20", "--stats", "--output", Csv, "--raw", Raw},
                    60s);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("2T000002:7: связь с модулем прервана"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("2T000002:3: связь"), std::string::npos) << run.Err;
    const std::string stem = Dir.filePath("record-").toStdString();
    for (const auto &[module, group] :
         std::vector<std::pair<std::string, std::string>>{{"2T000001_2", "/2T000001_2"},
                                                          {"2T000002_3", "/2T000002_3"},
                                                          {"2T000002_7", "/2T000002_7"}}) {
        SCOPED_TRACE(module);
        const std::string csv = stem + module + ".csv";
        ASSERT_TRUE(std::filesystem::exists(csv + ".json"));
        const TCheck check = CheckRaw(csv, Raw, "whole", group);
        EXPECT_TRUE(check.Ok) << check.Said;
        // Twenty consecutive blocks each; only the module that drops (every run) has
        // further segments.
        EXPECT_NE(check.Said.find("rows 20 segments "), std::string::npos) << check.Said;
        EXPECT_EQ(check.Said.find("rows 20 segments 1 ") == std::string::npos,
                  module == "2T000002_7")
            << check.Said;
    }
    EXPECT_FALSE(std::filesystem::exists(Csv));
}

// A full disk: a small tmpfs of a mount namespace of the test's own (where the
// system gives one to an ordinary user). The run ends with one sentence, and
// the raw file holds exactly the blocks of the CSV, no row that was not measured.
TEST_F(RecorderRawTest, AFullDiskLeavesTheRawFileWithExactlyTheCsvsBlocks) {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--mount", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        GTEST_SKIP() << "no mount namespace for an ordinary user here";
    kovatest::TCrateServerProcess server(
        Config(R"({ "dc_mV": 1.5 }, { "noise_uV": 100 })", 20000, true));
    const std::string disk = Dir.filePath("disk").toStdString();
    std::filesystem::create_directory(disk);
    // Inside: mount, record until the disk is full, check the files, say the exit codes.
    const std::string script =
        "mount -t tmpfs -o size=3m tmpfs \"$1\" && cd \"$1\" || exit 99\n"
        "LC_ALL=ru_RU.UTF-8 \"$2\" --server \"$3\" --channels 1,2 --block 0.05 --stats "
        "--output f.csv --raw f.h5 --min-free 0 2>err.txt\n"
        "echo \"recorder $?\"; cat err.txt\n"
        "\"$4\" \"$5\" f.csv f.h5 whole\n";
    QProcess inside;
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"),
                 {"--user", "--map-root-user", "--mount", "sh", "-c",
                  QString::fromStdString(script), "sh", QString::fromStdString(disk),
                  QString::fromStdString(kovatest::BinDir() + "/kova8-record"),
                  QString::fromStdString(Server(server)), QStringLiteral(KOVA_PYTHON3),
                  QStringLiteral(KOVA_SOURCE_DIR "/tests/e2e/recorder/checkraw.py")});
    ASSERT_TRUE(inside.waitForFinished(120000));
    const std::string said = inside.readAll().toStdString();
    ASSERT_EQ(inside.exitCode(), 0) << said;
    EXPECT_NE(said.find("recorder 1"), std::string::npos) << said;
    EXPECT_NE(said.find("запись окончена, в файле целые строки блоков 0–"), std::string::npos)
        << said;
    // One line of the recorder's, no report of the library's internals.
    EXPECT_EQ(said.find("bytes actually written"), std::string::npos) << said;
    EXPECT_NE(said.find("rows "), std::string::npos) << said;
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
