// The chart's decimation of one module at 8 channels × 1 MHz, fed as fast as
// it takes it: samples a second of ingest, memory as the hour of history
// fills and after it is full, and the time of 1000-column queries.
//
//   decimation_bench [--seconds N]   (default 4000: the hour and a bit beyond)

#include "monitor/decimation.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The process's resident memory, bytes.
std::size_t ResidentBytes() {
    // VmRSS is given in kB, so the value after the 6-character prefix is multiplied by 1024. A
    // missing line gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

double MiB(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 4000.0;
    // `--seconds` counts only with a value after it. If given twice, the last one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);

    constexpr int kChannels = 8;
    constexpr double kRate = 1e6;
    constexpr std::size_t kChunk = 10000; // 10 ms, as the acquisition core hands them on
    // Configured for an hour of history, so a run of 4000 s passes the point where the rings are
    // full.
    const monitor::TDecimatorConfig config = monitor::DecimatorConfigFor(kChannels, kRate, 3600.0);
    std::printf("levels %d: %u samples a bucket at level 0 (the last %.0f s), %u at level 1, "
                "x%u above\n",
                config.Levels, config.Level0Samples, config.FineSeconds, config.Level1Samples,
                config.Fanout);
    std::printf("memory of the full rings: %.1f MiB (%.1f MB)\n",
                MiB(monitor::DecimatorMemoryWhenFull(config)),
                static_cast<double>(monitor::DecimatorMemoryWhenFull(config)) / 1e6);

    // A second of signal: a sine per channel with noise and a spike now and then.
    const std::size_t pool = 100 * kChunk;
    // 1,000,000 frames x 8 channels of doubles, about 64 MB, allocated before `rss0` is read.
    std::vector<double> signal(pool * kChannels);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (std::size_t i = 0; i < pool; ++i)
        for (int c = 0; c < kChannels; ++c)
            signal[i * kChannels + static_cast<std::size_t>(c)] =
                10.0 * std::sin(2e-5 * static_cast<double>(i) * (c + 1)) + noise(random) +
                (i % 333331 == 0 ? 50.0 : 0.0);

    const std::size_t rss0 = ResidentBytes();
    monitor::TDecimator d(config);
    // With the default, 4000 x 1e6 / 10000 = 400,000 chunks.
    const std::size_t chunks = static_cast<std::size_t>(seconds * kRate / kChunk);
    double feeding = 0.0;
    double nextReport = 600.0;
    for (std::size_t k = 0; k < chunks; ++k) {
        const double t = static_cast<double>(k * kChunk) / kRate;
        // The pool holds 100 chunks, cycled by `k`: chunk 150 reuses pool chunk 50. The timestamp
        // `t` still rises, so the decimator sees one continuous stream.
        const double *frames = signal.data() + (k % (pool / kChunk)) * kChunk * kChannels;
        const auto start = Clock::now();
        d.Add(t, frames, kChunk);
        // Only the time inside `Add` is summed, so building reports and reading memory are not
        // counted as ingest.
        feeding += SecondsSince(start);
        const double fed = t + static_cast<double>(kChunk) / kRate;
        // A line every 600 s of history fed, plus one after the last chunk. The ingest rate is
        // samples fed so far over time spent in `Add`.
        if (fed >= nextReport || k + 1 == chunks) {
            std::printf("%6.0f s of history: decimator %7.1f MiB, process %7.1f MiB resident "
                        "(%+.1f MiB since the start), ingest %.0f M samples/s\n",
                        fed, MiB(d.MemoryBytes()), MiB(ResidentBytes()),
                        MiB(ResidentBytes()) - MiB(rss0), fed * kRate * kChannels / feeding / 1e6);
            nextReport += 600.0;
        }
    }
    std::printf("ingest: %.0f M samples/s (%.1f %% of a core at 8 x 1 MHz)\n",
                seconds * kRate * kChannels / feeding / 1e6, 100.0 * feeding / seconds);

    const double newest = d.NewestTime();
    struct TSpan {
        const char *What;
        double T0;
        double T1;
    };
    const TSpan spans[] = {
        {"the last 1 s", newest - 1.0, newest},
        {"the last 10 s", newest - 10.0, newest},
        {"the last 60 s", newest - 60.0, newest},
        {"the last hour", newest - 3600.0, newest},
        {"1 s half an hour back", newest - 1800.0, newest - 1799.0},
    };
    for (const TSpan &s : spans) {
        // Spans reaching before time 0 are skipped: with `--seconds 100`, the hour and
        // half-hour-back spans print nothing.
        if (s.T0 < 0.0)
            continue;
        const int repeats = 200;
        const auto start = Clock::now();
        int level = 0;
        for (int r = 0; r < repeats; ++r)
            level = d.Query(s.T0, s.T1, 1000).Level;
        // Time per query is averaged over 200 repeats. The level shown comes from the last one.
        std::printf("query of %-22s at 1000 columns: %7.1f us (level %d)\n", s.What,
                    SecondsSince(start) / repeats * 1e6, level);
    }
    return 0;
}
