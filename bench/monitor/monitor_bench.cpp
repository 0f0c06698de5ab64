// kova8-monitor's window measuring against kova-crated, as figures:
//   monitor_bench [--rate HZ] [--seconds S] [--record] [--modules N]
// prints the frames the chart actually painted per second, the window
// thread's CPU and the whole process's (share of one core), and the time from
// the window's construction to the first value on screen. Runs on whatever
// platform Qt is given (offscreen when there is no display).

#include "monitor/monitorwindow.h"
#include "tests/support/crateserverprocess.h"

#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Returns the CPU time used by the calling thread only. main calls it on the window's thread
// before and after the timed loop, so the difference is that thread's share.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sums user and system CPU time across every thread of the process, so it covers more than the
// window thread.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval &v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Counts the paint events that reach the object it is installed on, here the chart's viewport.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++Paints;
        // Returning false lets each paint go on to the viewport, so counting never changes what is
        // drawn.
        return false;
    }
};

} // namespace

int main(int argc, char **argv) {
    // With no platform chosen and no X display, Qt is told to use offscreen. This has to happen
    // before QApplication is built further down.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    double rate = 1e6;
    double seconds = 10.0;
    int modules = 1;
    bool record = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given without its value falls through to the usage message, as does any
        // unknown word.
        if (a == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--modules" && i + 1 < argc)
            modules = std::atoi(argv[++i]);
        else if (a == "--record")
            record = true;
        else {
            std::fprintf(
                stderr,
                "usage: monitor_bench [--rate HZ] [--seconds S] [--modules N] [--record]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Points the configuration location into the temporary folder, so the window neither reads nor
    // writes the user's own settings. It has to be set before the window is built.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));

    std::string crates = R"({ "pacing": true, "crates": [ { "serial": "SU300001", "modules": [ )";
    QString setupModules;
    for (int m = 0; m < modules; ++m) {
        if (m > 0) {
            crates += ", ";
            setupModules += ", ";
        }
        // Module m gets slot m+1 and a serial ending in 10+m. For example, m=0 gives slot 1 and
        // "8K000910". Only channel 1 moves (sine and noise); the other seven are DC.
        crates += R"({ "slot": )" + std::to_string(m + 1) + R"(, "serial": "8K0009)" +
                  std::to_string(10 + m) + R"(", "sample_rate_hz": )" + std::to_string(rate) +
                  R"(, "channels": [ { "sine_mV": 5.0, "sine_hz": 3, "noise_uV": 50 }, )"
                  R"({ "dc_mV": 1 }, { "dc_mV": 2 }, { "dc_mV": 3 }, { "dc_mV": 4 }, )"
                  R"({ "dc_mV": 5 }, { "dc_mV": 6 }, { "dc_mV": 7 } ] })";
        // Builds the eight channel entries, with the comma left off the first: "{ "channel": 1 },
        // { "channel": 2 }, …".
        QString channels;
        for (int c = 1; c <= 8; ++c)
            channels += QStringLiteral("%1{ \"channel\": %2 }").arg(c > 1 ? ", " : "").arg(c);
        setupModules += QStringLiteral(R"({ "crate": "SU300001", "slot": %1, "channels": [ %2 ] })")
                            .arg(m + 1)
                            .arg(channels);
    }
    crates += " ] } ] }";
    kovatest::TCrateServerProcess server(crates);
    const QString setupPath = dir.filePath("setup.json");
    {
        QFile f(setupPath);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(
            QStringLiteral(R"({ "kova8_setup": 1, "server": "127.0.0.1:%1", "modules": [ %2 ] })")
                .arg(server.Port())
                .arg(setupModules)
                .toUtf8());
    }

    TKovaApiDevice device;
    monitor::TMonitorOptions options;
    options.SetupPath = setupPath;
    options.RecordDir = dir.path();
    QElapsedTimer launch;
    // The launch timer starts just before construction, so the first-values figure includes
    // building the window.
    launch.start();
    monitor::TMonitorWindow window(device, options);
    window.show();
    QLabel *first = nullptr;
    // When several labels match, the last one found is the one watched.
    for (QLabel *label : window.findChildren<QLabel *>())
        if (label->accessibleName().startsWith("Value of"))
            first = label;
    if (!first) {
        std::fprintf(stderr, "monitor_bench: no readout\n");
        return 1;
    }
    // Waits while the readout still shows the dash, for at most 20 s. If it times out, the loop
    // still falls through and reports about 20 s as the launch time.
    while (first->text() == QStringLiteral("—") && launch.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const double firstValues = static_cast<double>(launch.elapsed()) / 1000.0;

    auto *view = window.findChild<QChartView *>();
    TPaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    // Clicks every button whose accessible name is "Record".
    if (record)
        for (QPushButton *b : window.findChildren<QPushButton *>())
            if (b->accessibleName() == "Record")
                b->click();
    const double thread0 = ThreadCpuSeconds();
    const double process0 = ProcessCpuSeconds();
    QElapsedTimer run;
    run.start();
    // Paints from before the timed loop are excluded by subtracting this baseline.
    const int paints0 = counter.Paints;
    // Each turn processes events for up to 5 ms and then sleeps 1 ms, so the window's own timers
    // and data drive the painting.
    while (run.elapsed() < static_cast<qint64>(seconds * 1000.0)) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const double wall = static_cast<double>(run.elapsed()) / 1000.0;
    const double threadCpu = ThreadCpuSeconds() - thread0;
    const double processCpu = ProcessCpuSeconds() - process0;
    std::printf("modules %d × 8 ch × %.0f Hz%s, %.1f s\n", modules, rate,
                record ? ", recording HDF5 + CSV" : "", wall);
    std::printf("launch to first values      %8.3f s\n", firstValues);
    std::printf("frames painted per second   %8.1f\n",
                static_cast<double>(counter.Paints - paints0) / wall);
    // Expressed as percent of one core. For example, 0.5 s of CPU over 10 s of wall time prints
    // 5.0.
    std::printf("window thread CPU           %8.1f %% of a core\n", 100.0 * threadCpu / wall);
    std::printf("process CPU                 %8.1f %% of a core\n", 100.0 * processCpu / wall);
    if (record) {
        qint64 bytes = 0;
        // Only files named "kova8-*" in the temporary folder are counted, so setup.json and the
        // config folder are left out.
        for (const QFileInfo &f : QDir(dir.path()).entryInfoList({"kova8-*"}, QDir::Files))
            bytes += f.size();
        std::printf("recorded                    %8.1f MB\n", static_cast<double>(bytes) / 1e6);
    }
    window.close();
    return 0;
}
