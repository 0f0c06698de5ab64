// A full discovery (mode 3) of the window against kova-crated on 11111, for
// crates × modules of 1 × 1, 4 × 4 and 16 × 16, without firmware load time.
// The run's fixed pauses (50 ms and seven of 100 ms) are part of every figure;
// "scan_ms" is the run less those pauses.

#include "bench/support/benchapplication.h"
#include "forms/mainform.h"
#include "settings/settingskeys.h"
#include "tests/support/crateserverprocess.h"
#include "tests/support/recordingdialogs.h"
#include "threads/initandconfigthread.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// Crates are named C0, C1 and so on. Module serials are c*16+m, unique across crates while a crate
// has at most 16 modules. `firmware_load_ms` 0 keeps firmware loading out of the figures.
std::string World(int crates, int modules) {
    std::string json = R"({ "pacing": false, "firmware_load_ms": 0, "crates": [)";
    for (int c = 0; c < crates; ++c) {
        if (c)
            json += ',';
        json += std::string(R"({ "serial": "C)") + std::to_string(c) + R"(", "modules": [)";
        for (int m = 0; m < modules; ++m) {
            if (m)
                json += ',';
            json += std::string(R"({ "slot": )") + std::to_string(m + 1) + R"(, "serial": "M)" +
                    std::to_string(c * 16 + m) + R"(" })";
        }
        json += "] }";
    }
    return json + "] }";
}

// 50 + 700 = 750 ms taken off each mean.
constexpr double kPausesMs = 50 + 7 * 100;

void FullDiscovery(benchmark::State &state) {
    EnsureBenchApplication();
    const int crates = static_cast<int>(state.range(0));
    const int modules = static_cast<int>(state.range(1));
    // The window's discovery uses the default port, so another listener there would be found
    // instead of this server.
    if (kovatest::Listening(KOVA_SERVER_PORT)) {
        state.SkipWithError("port 11111 is taken");
        return;
    }
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QFile::copy(QString::fromStdString(kovatest::BinDir() + "/KOVA8.bio"),
                dir.filePath(QStringLiteral("KOVA8.bio")));
    // The firmware copy sits in a temporary folder made current, and settings go there too, so a
    // run reads and writes no real user files.
    QDir::setCurrent(dir.path());
    settings::SetSettingsDirectory(dir.path());
    // Dialogs are recorded instead of shown. A non-zero count after a run marks it as failed.
    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService scope(dialogs);
    {
        kovatest::TCrateServerProcess server(World(crates, modules), KOVA_SERVER_PORT);
        TMainForm form;
        double totalMs = 0;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            bool ended = false;
            auto *thread = TWorkerThread::CreateRunning<TInitAndConfigThread>(&form, true, 3);
            if (!thread) {
                state.SkipWithError("no thread");
                break;
            }
            // `ended` is set only through this callback, and `WaitPumpingEvents` keeps processing
            // Qt events until it is true.
            thread->OnTerminate = [&](TWorkerThread *) {
                form.InitThreadRunning = false;
                ended = true;
            };
            WaitPumpingEvents([&] { return ended; }, 1);
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            totalMs += ms;
            // With manual time, this figure, not the benchmark's own clock, is what gets reported.
            state.SetIterationTime(ms / 1000.0);
            if (form.ModuleState != 2 || dialogs.Count() != 0) {
                state.SkipWithError("the run did not open a module");
                break;
            }
        }
        const double runs = static_cast<double>(state.iterations());
        // Mean per run less the fixed pauses. A mean of 900 ms gives scan_ms 150.
        state.counters["scan_ms"] = runs > 0 ? totalMs / runs - kPausesMs : 0;
        state.counters["modules"] = crates * modules;
    }
    settings::SetSettingsDirectory(QString());
    QDir::setCurrent(previous);
}

BENCHMARK(FullDiscovery)
    ->Args({1, 1})
    ->Args({4, 4})
    ->Args({16, 16})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
