// kova8-record recording many modules at once against kova-crated, every
// module of the server's configuration given with --module.
//
//   session_bench [SCENARIO...]      (all when none is named)
//     one_1mhz        1 module x 8 ch x 1 MHz, paced, CSV + HDF5
//     sixteen_10khz   16 modules x 8 ch x 10 kHz, paced, one HDF5 file and 16 CSVs
//     many_1khz       256 modules (16 crates x 16 slots) x 8 ch x 1 kHz, paced, CSV + HDF5
//     unpaced4        4 modules x 8 ch, unpaced, HDF5 only: samples per second into the file
//
// KOVA_SESSION_BENCH_SECONDS sets the paced runs' length (default 60; the goals
// are stated for 600 s, and 300 s for many_1khz). KOVA_SESSION_BENCH_DIR holds
// the files (default the temporary folder); KOVA_SESSION_BENCH_RECORDER runs
// another kova8-record (an older build, for a figure before a change).
//
// Printed per scenario: kept (frames in the CSV rows / (recorded time x rate),
// over every module), gaps (rows of a segment after the first), cpu_percent of
// one core, RSS at a tenth of the run and at its end, threads and descriptors
// at the end of the run, and first_sample_spread_ms: how far apart the modules'
// first samples are (each CSV's first time_utc).

#include "tests/support/crateserverprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TScenario {
    const char *Name;
    int Crates;
    int Slots; // modules per crate
    double Rate;
    bool Pacing;
    bool Csv;
    bool Raw;
    double Block;
};

const TScenario kScenarios[] = {
    {"one_1mhz", 1, 1, 1e6, true, true, true, 0.1},
    {"sixteen_10khz", 1, 16, 1e4, true, true, true, 0.1},
    {"many_1khz", 16, 16, 1e3, true, true, true, 0.5},
    {"unpaced4", 1, 4, 1e6, false, false, true, 0.1},
};

std::string Config(const TScenario &s) {
    std::string text =
        std::string(R"({ "pacing": )") + (s.Pacing ? "true" : "false") + R"(, "crates": [)";
    for (int c = 0; c < s.Crates; ++c) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "2T%06d", c + 1);
        text += std::string(c ? "," : "") + R"({ "serial": ")" + serial + R"(", "modules": [)";
        for (int m = 0; m < s.Slots; ++m) {
            text += std::string(m ? "," : "") + R"({ "slot": )" + std::to_string(m + 1) +
                    R"(, "variant": 2, "sample_rate_hz": )" +
                    std::to_string(static_cast<long>(s.Rate)) + R"(, "channels": [)";
            for (int ch = 0; ch < 8; ++ch)
                text += std::string(ch ? "," : "") + R"({ "dc_mV": )" + std::to_string(ch + 1) +
                        (s.Pacing && ch == 0 ? R"(, "noise_uV": 3 })" : " }");
            text += "] }";
        }
        text += "] }";
    }
    return text + "] }";
}

double CpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
        if (i == 15)
            break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusField(qint64 pid, const char *name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

long Descriptors(qint64 pid) {
    std::error_code error;
    long n = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// "2026-12-13T11:25:31.658123Z" in milliseconds since the epoch.
double UtcMs(const std::string &text) {
    std::tm t{};
    double second = 0.0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &second) != 6)
        return 0.0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<double>(timegm(&t)) * 1000.0 + second * 1000.0;
}

struct TCsvFigures {
    std::uint64_t Frames = 0;
    std::uint64_t LaterSegmentRows = 0;
    double FirstUtcMs = 0.0;
    double Seconds = 0.0; // from the first row's start to the last row's end
    bool Any = false;
};

TCsvFigures ReadCsv(const std::string &path, double rate) {
    TCsvFigures f;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // header
    int firstSegment = -1;
    double firstElapsed = 0.0, lastEnd = 0.0;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        std::string cell;
        while (std::getline(row, cell, ','))
            cells.push_back(cell);
        if (cells.size() < 5)
            continue;
        const int segment = std::stoi(cells[3]);
        const std::uint64_t samples = std::stoull(cells[4]);
        const double elapsed = std::stod(cells[1]);
        if (!f.Any) {
            f.Any = true;
            firstSegment = segment;
            firstElapsed = elapsed;
            f.FirstUtcMs = UtcMs(cells[0]);
        }
        if (segment != firstSegment)
            ++f.LaterSegmentRows;
        f.Frames += samples;
        lastEnd = elapsed + static_cast<double>(samples) / rate;
    }
    f.Seconds = lastEnd - firstElapsed;
    return f;
}

void Run(const TScenario &s, double seconds, const std::string &folder,
         const std::string &recorder) {
    kovatest::TCrateServerProcess server(Config(s));
    const std::string stem = folder + "/" + s.Name;
    std::filesystem::remove(stem + ".h5");
    QStringList args = {"--server", QStringLiteral("127.0.0.1:%1").arg(server.Port()), "--block",
                        QString::number(s.Block), "--quiet"};
    // One module by --crate and --slot, which a recorder before --module takes too.
    if (s.Crates * s.Slots == 1)
        args << "--crate" << "2T000001" << "--slot" << "1";
    else
        for (int c = 0; c < s.Crates; ++c)
            for (int m = 0; m < s.Slots; ++m)
                args << "--module" << QString::asprintf("2T%06d:%d", c + 1, m + 1);
    if (s.Csv)
        args << "--output" << QString::fromStdString(stem + ".csv");
    if (s.Raw)
        args << "--raw" << QString::fromStdString(stem + ".h5");
    args << "--duration" << QString::number(seconds);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromStdString(recorder), args);
    if (!child.waitForStarted()) {
        std::printf("%s: cannot start %s\n", s.Name, recorder.c_str());
        return;
    }
    const qint64 pid = child.processId();
    const auto from = Clock::now();
    long rssMark = 0, rssEnd = 0, threads = 0, fds = 0;
    double cpu = 0.0;
    bool marked = false;
    while (!child.waitForFinished(200)) {
        const double t = std::chrono::duration<double>(Clock::now() - from).count();
        if (!marked && t >= seconds / 10.0) {
            marked = true;
            rssMark = StatusField(pid, "VmRSS");
        }
        if (t < seconds) {
            rssEnd = StatusField(pid, "VmRSS");
            threads = StatusField(pid, "Threads");
            fds = Descriptors(pid);
            cpu = CpuSeconds(pid);
        }
        if (t > seconds * 3 + 60) {
            child.kill();
            break;
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const int modules = s.Crates * s.Slots;
    if (!s.Csv) {
        const double bytes = static_cast<double>(std::filesystem::file_size(stem + ".h5"));
        std::printf("%-14s modules=%d exit=%d samples_per_s=%.3g (%.0f MB in %.1f s, whole run) "
                    "cpu_s=%.1f threads=%ld fds=%ld\n",
                    s.Name, modules, child.exitCode(), bytes / 8.0 / wall, bytes / 1e6, wall, cpu,
                    threads, fds);
        return;
    }
    std::uint64_t frames = 0, gaps = 0;
    double expected = 0.0, first = 1e300, last = -1e300;
    for (int c = 0; c < s.Crates; ++c)
        for (int m = 0; m < s.Slots; ++m) {
            const std::string csv =
                modules == 1
                    ? stem + ".csv"
                    : stem + "-" + QString::asprintf("2T%06d_%d", c + 1, m + 1).toStdString() +
                          ".csv";
            const TCsvFigures f = ReadCsv(csv, s.Rate);
            frames += f.Frames;
            gaps += f.LaterSegmentRows;
            expected += f.Seconds * s.Rate;
            if (f.Any) {
                first = std::min(first, f.FirstUtcMs);
                last = std::max(last, f.FirstUtcMs);
            }
        }
    std::printf("%-14s modules=%d exit=%d kept=%.6f gaps=%llu cpu_percent=%.1f rss_kB_at_10pc=%ld "
                "rss_kB_at_end=%ld threads=%ld fds=%ld first_sample_spread_ms=%.3f\n",
                s.Name, modules, child.exitCode(),
                expected > 0 ? static_cast<double>(frames) / expected : 0.0,
                static_cast<unsigned long long>(gaps), 100.0 * cpu / seconds, rssMark, rssEnd,
                threads, fds, last - first);
    std::filesystem::remove(stem + ".h5");
}

} // namespace

int main(int argc, char **argv) {
    const char *secondsText = std::getenv("KOVA_SESSION_BENCH_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 60.0;
    QTemporaryDir scratch;
    const char *dir = std::getenv("KOVA_SESSION_BENCH_DIR");
    const std::string folder = dir ? dir : scratch.path().toStdString();
    const char *other = std::getenv("KOVA_SESSION_BENCH_RECORDER");
    const std::string recorder = other ? other : kovatest::BinDir() + "/kova8-record";
    for (const TScenario &s : kScenarios) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::string(argv[i]) == s.Name;
        if (wanted)
            Run(s, seconds, folder, recorder);
    }
    return 0;
}
