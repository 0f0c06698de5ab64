// kova8-monitor's window against kova-crated: a setup opened shows its values
// in their units, tare and recording from the window, a dropped link shows as
// reopening and the module comes back, and the program closes fast during a
// stall whatever the module does.

#include "monitor/channeldialog.h"
#include "monitor/chartpanel.h"
#include "monitor/monitorwindow.h"
#include "setup/setupfile.h"
#include "tests/support/crateserverprocess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Polls the condition until it holds or the time runs out, and returns which of the two happened.
// A condition that already holds returns true at once without any wait. Between tries it lets Qt
// handle events for up to 20 ms and then sleeps 10 ms, so queued signals from the window's workers
// can update labels while a test waits on them.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

std::string CrateConfig(const std::string &faults, double rate = 1000.0) {
    return R"({ "pacing": true, "crates": [ { "serial": "SU300001", "modules": [ { "slot": 6, )"
           R"("serial": "8K000601", "sample_rate_hz": )" +
           std::to_string(rate) +
           R"(, "channels": [ { "dc_mV": 2.0, "noise_uV": 1 }, { "dc_mV": -1.5 } ])" +
           (faults.empty() ? std::string() : R"(, "faults": { )" + faults + " }") + " } ] } ] }";
}

// Each test gets its own temporary folder, its own device and at most one crate server at a time.
// Because the server is held here, a window returned by Open into a test's local variable is
// destroyed before the server it talks to.
class TMonitorWindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::unique_ptr<kovatest::TCrateServerProcess> Server;
    TKovaApiDevice Device;

    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // Sends the settings the window saves into the temporary folder, so no test reads or
        // changes the real user's configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath("config")));
    }

    // Load on channel 1 at 5 kN/mV, channel 2 plain mV.
    QString WriteSetup(std::uint16_t port) {
        const QString path = Dir.filePath("setup.json");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Channel 1's scale runs through (0, 0) and (10, 50), which is 5 kN per mV, so the
        // server's 2.0 mV reads as 10 kN. Channel 2 has no scale and shows plain mV.
        f.write(
            QStringLiteral(R"({ "kova8_setup": 1, "server": "127.0.0.1:%1", "block_seconds": 0.1,
  "modules": [ { "crate": "SU300001", "slot": 6, "reference_v": 5.0, "channels": [
    { "channel": 1, "name": "Load", "range": "±20", "unit": "kN",
      "scale": { "kind": "linear", "points": [[0.0, 0.0], [10.0, 50.0]] } },
    { "channel": 2, "name": "Raw", "range": "±20" } ] } ] })")
                .arg(port)
                .toUtf8());
        return path;
    }

    std::unique_ptr<monitor::TMonitorWindow> Open(const std::string &faults, double rate = 1000.0) {
        // The server starts first because its port has to be written into the setup file. Calling
        // Open again replaces any earlier server.
        Server = std::make_unique<kovatest::TCrateServerProcess>(CrateConfig(faults, rate));
        monitor::TMonitorOptions options;
        options.SetupPath = WriteSetup(Server->Port());
        options.RecordDir = Dir.path();
        auto window = std::make_unique<monitor::TMonitorWindow>(Device, options);
        window->show();
        return window;
    }

    // Returns the first child of type T whose accessible name matches exactly, or nullptr if there
    // is none. The tests find every control this way rather than by object name.
    template <typename T> static T *Named(QWidget &w, const QString &name) {
        for (T *child : w.findChildren<T *>())
            if (child->accessibleName() == name)
                return child;
        return nullptr;
    }
    static double Number(QLabel *label) {
        bool ok = false;
        const double v = label->text().toDouble(&ok);
        // Text that is not a number gives 1e300. A label that has not shown a value yet then fails
        // every closeness check instead of passing for 0.
        return ok ? v : 1e300;
    }
};

TEST_F(TMonitorWindowTest, ShowsValuesInTheirUnitsTaresAndRecordsFromTheWindow) {
    auto window = Open({});
    QLabel *load = Named<QLabel>(*window, "Value of Load");
    QLabel *raw = Named<QLabel>(*window, "Value of Raw");
    QLabel *state = Named<QLabel>(*window, "State of Load");
    ASSERT_TRUE(load && raw && state);
    // The load is 2.0 mV × 5 kN/mV = 10 kN. It may take a while after start-up, so the test waits
    // for it rather than reading it once.
    ASSERT_TRUE(WaitFor([&] { return std::abs(Number(load) - 10.0) < 0.05; }, 10s))
        << load->text().toStdString();
    EXPECT_NEAR(Number(raw), -1.5, 0.01);
    EXPECT_EQ(state->accessibleDescription(), "running");
    // The chart's cursor reads the traces at a time half a second back.
    auto *chart = window->findChild<monitor::TChartPanel *>();
    ASSERT_TRUE(chart);
    ASSERT_TRUE(WaitFor([&] { return chart->CursorText(-0.5).contains("Load (kN): 10"); }, 5s))
        << chart->CursorText(-0.5).toStdString();
    EXPECT_TRUE(chart->CursorText(-0.5).contains("Raw (mV): -1.5"));

    QPushButton *tare = Named<QPushButton>(*window, "Tare Load");
    ASSERT_TRUE(tare);
    EXPECT_TRUE(tare->text().contains("Tare"));
    // The tare takes the present reading of 2.0 mV as the channel's zero, both in the window's
    // setup and in the value shown, which then falls to about 0 kN.
    tare->click();
    EXPECT_NEAR(window->Setup().Modules[0].Channels[0].TareMv, 2.0, 0.01);
    ASSERT_TRUE(WaitFor([&] { return std::abs(Number(load)) < 0.05; }, 5s))
        << load->text().toStdString();
    EXPECT_NEAR(Number(raw), -1.5, 0.01); // the other channel keeps its zero

    QPushButton *record = Named<QPushButton>(*window, "Record");
    ASSERT_TRUE(record);
    record->click();
    QLabel *status = Named<QLabel>(*window, "Recording");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().contains("kova8-")) << status->text().toStdString();
    const QStringList pattern{"kova8-*.h5", "kova8-*.csv"};
    // Waits until exactly one .h5 and one .csv exist and the CSV holds at least four lines. The
    // CSV is picked by its suffix, because the test does not rely on the order the directory
    // returns the two files in.
    ASSERT_TRUE(WaitFor(
        [&] {
            const QFileInfoList files = QDir(Dir.path()).entryInfoList(pattern, QDir::Files);
            if (files.size() != 2)
                return false;
            QFile csv(files[0].suffix() == "csv" ? files[0].absoluteFilePath()
                                                 : files[1].absoluteFilePath());
            return csv.open(QIODevice::ReadOnly) && csv.readAll().count('\n') >= 4;
        },
        10s));
    QPushButton *stop = Named<QPushButton>(*window, "Stop recording");
    ASSERT_TRUE(stop);
    stop->click();
    // After the stop there must still be exactly one CSV, so a stop does not begin a new file.
    const QFileInfoList files = QDir(Dir.path()).entryInfoList({"kova8-*.csv"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile csv(files[0].absoluteFilePath());
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    EXPECT_TRUE(text.contains("ch1_mean_mV")) << text.left(300).toStdString();
    EXPECT_GE(text.count('\n'), 4);
    const QFileInfoList h5 = QDir(Dir.path()).entryInfoList({"kova8-*.h5"}, QDir::Files);
    ASSERT_EQ(h5.size(), 1);
    // Both files of a recording share one base name, which also names the copy of the setup
    // written beside them.
    EXPECT_EQ(h5[0].completeBaseName(), files[0].completeBaseName());
    EXPECT_GT(h5[0].size(), 1000);
    // The setup as it stood, tare included, beside the files.
    setup::TSetupError error;
    // The saved copy must load without error and equal the window's setup, tare included.
    const auto kept = setup::LoadSetup(
        QFile::encodeName(Dir.filePath(h5[0].completeBaseName() + ".setup.json")).toStdString(),
        error);
    ASSERT_TRUE(kept) << setup::SetupErrorText(error);
    EXPECT_EQ(*kept, window->Setup());
    EXPECT_NEAR(kept->Modules[0].Channels[0].TareMv, 2.0, 0.01);
}

TEST_F(TMonitorWindowTest, ADroppedOrStalledLinkShowsReopeningAndTheModuleComesBack) {
    // Each fault takes effect after 6000 words and should take the state from running to reopening
    // and back to running, with the scaled value restored. The window and server are dropped at
    // the end of each pass so the next fault starts from nothing.
    for (const char *fault : {R"("drop_after_words": 6000)", R"("stall_after_words": 6000)"}) {
        SCOPED_TRACE(fault);
        auto window = Open(fault);
        QLabel *state = Named<QLabel>(*window, "State of Load");
        QLabel *load = Named<QLabel>(*window, "Value of Load");
        ASSERT_TRUE(state && load);
        ASSERT_TRUE(WaitFor([&] { return state->accessibleDescription() == "running"; }, 10s));
        ASSERT_TRUE(WaitFor([&] { return state->accessibleDescription() == "reopening"; }, 10s))
            << state->accessibleDescription().toStdString();
        ASSERT_TRUE(WaitFor([&] { return state->accessibleDescription() == "running"; }, 10s))
            << state->accessibleDescription().toStdString();
        EXPECT_NEAR(Number(load), 10.0, 0.05);
        window.reset();
        Server.reset();
    }
}

TEST_F(TMonitorWindowTest, AModuleThatIsNotThereIsMarkedMissingWhileTheOtherMeasures) {
    Server = std::make_unique<kovatest::TCrateServerProcess>(CrateConfig({}));
    const QString path = Dir.filePath("two.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Slot 9 is missing from the crate's configuration, so "Away" can never open. "Here" has
        // no scale, so it shows channel 1's raw 2.0 mV.
        f.write(QStringLiteral(R"({ "kova8_setup": 1, "server": "127.0.0.1:%1", "modules": [
  { "crate": "SU300001", "slot": 6, "channels": [ { "channel": 1, "name": "Here" } ] },
  { "crate": "SU300001", "slot": 9, "channels": [ { "channel": 1, "name": "Away" } ] } ] })")
                    .arg(Server->Port())
                    .toUtf8());
    }
    monitor::TMonitorOptions options;
    options.SetupPath = path;
    monitor::TMonitorWindow window(Device, options);
    window.show();
    QLabel *here = Named<QLabel>(window, "State of Here");
    QLabel *away = Named<QLabel>(window, "State of Away");
    QLabel *value = Named<QLabel>(window, "Value of Here");
    ASSERT_TRUE(here && away && value);
    ASSERT_TRUE(WaitFor(
        [&] {
            return here->accessibleDescription() == "running" &&
                   away->accessibleDescription() == "missing, trying again";
        },
        10s))
        << here->accessibleDescription().toStdString() << " / "
        << away->accessibleDescription().toStdString();
    EXPECT_TRUE(WaitFor([&] { return std::abs(Number(value) - 2.0) < 0.01; }, 5s));
}

TEST_F(TMonitorWindowTest, RecordingGoesOnIntoNewFilesBySize) {
    // At 100 kHz the samples fill a 1 MB limit quickly, so several pairs of files appear within
    // the 20 s wait.
    auto window = Open({}, 100000.0);
    QLabel *load = Named<QLabel>(*window, "Value of Load");
    ASSERT_TRUE(load);
    ASSERT_TRUE(WaitFor([&] { return std::abs(Number(load) - 10.0) < 0.05; }, 10s));
    QSpinBox *megabytes = Named<QSpinBox>(*window, "New files every so many megabytes");
    ASSERT_TRUE(megabytes);
    megabytes->setValue(1);
    Named<QPushButton>(*window, "Record")->click();
    // 2 channels × 100 kHz of raw samples: a new pair of files about every second.
    ASSERT_TRUE(WaitFor(
        [&] { return QDir(Dir.path()).entryInfoList({"kova8-*.h5"}, QDir::Files).size() >= 3; },
        20s));
    Named<QPushButton>(*window, "Stop recording")->click();
    const QFileInfoList raw = QDir(Dir.path()).entryInfoList({"kova8-*.h5"}, QDir::Files);
    const QFileInfoList csv = QDir(Dir.path()).entryInfoList({"kova8-*.csv"}, QDir::Files);
    EXPECT_EQ(raw.size(), csv.size());
    // Every pair but the newest (begun just before the stop) reached the size.
    int full = 0;
    for (const QFileInfo &f : raw)
        full += f.size() >= 1000000 ? 1 : 0;
    // For example, three .h5 files allow at most one of them, the newest, to stay under 1,000,000
    // bytes.
    EXPECT_GE(full, raw.size() - 1);
}

// Works like the fixture's Named, for tests that do not use the fixture.
template <typename T> T *ByName(QWidget &w, const QString &name) {
    for (T *child : w.findChildren<T *>())
        if (child->accessibleName() == name)
            return child;
    return nullptr;
}

// One module with a single entry for channel 2 and a tare of 0.5 mV. The dialog test checks that
// the tare comes back unchanged.
setup::TSetup OneChannelSetup() {
    setup::TSetup s;
    setup::TModule m;
    m.Crate = "SU300001";
    m.Slot = 6;
    setup::TChannel c;
    c.Channel = 2;
    c.TareMv = 0.5;
    m.Channels.push_back(c);
    s.Modules.push_back(m);
    return s;
}

TEST(ChannelDialog, TwoLivePointsGiveTheLineAndLimitsOutOfOrderAreRefusedWithTheSetupsWords) {
    double live = 1.5; // mV before the tare of 0.5
    // The live reading is captured by reference. Changing it between the two "take point" clicks
    // gives the dialog two different raw readings.
    monitor::TChannelDialog dialog(OneChannelSetup(), 0, 0, [&] { return live; });
    ByName<QComboBox>(dialog, "Scaling kind")->setCurrentIndex(1); // linear
    ByName<QLineEdit>(dialog, "Unit")->setText("kN");
    ByName<QPushButton>(dialog, "Take point 1 from the live reading")->click();
    ByName<QDoubleSpinBox>(dialog, "Known value of point 1")->setValue(0.0);
    live = 3.5;
    ByName<QPushButton>(dialog, "Take point 2 from the live reading")->click();
    ByName<QDoubleSpinBox>(dialog, "Known value of point 2")->setValue(20.0);
    ByName<QPushButton>(dialog, "Factor and offset from the two points")->click();
    // Points at 1 and 3 mV after the tare: 10 kN/mV, −10 kN.
    EXPECT_DOUBLE_EQ(ByName<QDoubleSpinBox>(dialog, "Factor per mV")->value(), 10.0);
    EXPECT_DOUBLE_EQ(ByName<QDoubleSpinBox>(dialog, "Offset")->value(), -10.0);

    // A warning limit of 40 above an alarm limit of 35 is out of order. OK must leave the dialog
    // unaccepted, and the error must use the setup file's key alarm_high.
    ByName<QLineEdit>(dialog, "Warning high")->setText("40");
    ByName<QLineEdit>(dialog, "Alarm high")->setText("35");
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    const QString error = ByName<QLabel>(dialog, "Error")->text();
    EXPECT_TRUE(error.contains("alarm_high")) << error.toStdString();

    // With 45 the limits are in order, so OK accepts. Limits left blank, such as warning low, stay
    // unset.
    ByName<QLineEdit>(dialog, "Alarm high")->setText("45");
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const setup::TChannel &c = dialog.Result().Modules[0].Channels[0];
    EXPECT_EQ(c.Scaling.Kind, TScaleKind::Linear);
    EXPECT_DOUBLE_EQ(c.Scaling.Factor, 10.0);
    EXPECT_EQ(c.Unit, "kN");
    EXPECT_EQ(c.Limits.WarnHigh, 40.0);
    EXPECT_EQ(c.Limits.AlarmHigh, 45.0);
    EXPECT_FALSE(c.Limits.WarnLow.has_value());
    EXPECT_DOUBLE_EQ(c.TareMv, 0.5);
}

TEST(MonitorProgram, ClosesFastDuringAStallAndKeepsItsSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The module stalls after 3000 words, well before the quit 2 s in. The program must then close
    // while its stream is blocked.
    kovatest::TCrateServerProcess server(CrateConfig(R"("stall_after_words": 3000)"));
    const QString setup = dir.filePath("setup.json");
    {
        QFile f(setup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({ "kova8_setup": 1, "server": "127.0.0.1:%1",
  "modules": [ { "crate": "SU300001", "slot": 6, "channels": [ { "channel": 1 } ] } ] })")
                    .arg(server.Port())
                    .toUtf8());
    }
    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program runs as a separate process with no display. Its settings go to the temporary
    // folder, where the test reads them afterwards.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    monitor.setProcessEnvironment(env);
    monitor.setWorkingDirectory(dir.path());
    monitor.setProcessChannelMode(QProcess::ForwardedChannels);
    // Closed (as by Ctrl+Q) 2 s in: the module has stalled and its stream waits
    // inside the library for words that do not come.
    const double quitAfter = 2.0;
    QElapsedTimer timer;
    timer.start();
    monitor.start(QString::fromStdString(kovatest::BinDir() + "/kova8-monitor"),
                  {"--setup", setup, "--quit-after", QString::number(quitAfter)});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    // The close itself is bounded by a second; the rest is the start's slack.
    const bool ended = monitor.waitForFinished(static_cast<int>((quitAfter + 3.0) * 1000));
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    if (!ended)
        monitor.kill();
    ASSERT_TRUE(ended) << "still running " << seconds << " s after its start";
    EXPECT_EQ(monitor.exitCode(), 0);
    // The setup reopens at the next start.
    QFile conf(dir.filePath("config/kova8-monitor/kova8-monitor.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("setup.json"));
}

} // namespace
