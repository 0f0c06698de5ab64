// kova8-monitor: the strain engineer's live view of KOVA8 modules on one
// measurement setup. English, or Russian when the locale asks for it, as
// kova8-record chooses.

#include "acquisition/sinks/messages.h"
#include "device/kovadevice.h"
#include "monitor/livefeed.h"
#include "monitor/monitorwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

#ifndef KOVA_PROGRAM_VERSION
// Used when the build gives no version; it is what --version prints.
#define KOVA_PROGRAM_VERSION "unknown"
#endif

namespace {

// Looks first beside the executable, then in the share folder reached from there; the first folder
// holding the Russian catalogue wins, and false leaves the translator empty so the caller installs
// nothing.
bool LoadRussian(QTranslator &translator) {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString &folder : {dir, dir + "/../share/kova8-duvu/translations"})
        if (translator.load("kova8-monitor_ru", folder))
            return true;
    return false;
}

// The options, read before any window system is asked for, so --help and
// --version work without a display; exits on those and on a wrong option.
monitor::TMonitorOptions ParseOptions(int argc, char **argv) {
    // This core application lives only for the parse. It is gone when the function returns, before
    // main makes the QApplication, since Qt allows one application object at a time.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName("kova8-monitor");
    QCoreApplication::setApplicationVersion(KOVA_PROGRAM_VERSION);
    // Installed here so the help text and the option errors come out in Russian too; main installs
    // its own translator for the window.
    QTranslator translator;
    if (sinks::RussianWanted(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                             std::getenv("LANG")) &&
        LoadRussian(translator))
        QCoreApplication::installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Live chart, readouts, tare, limits and recording of KOVA8 modules."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption setupOption(
        "setup", QCoreApplication::translate("main", "Opens the measurement setup FILE."),
        QCoreApplication::translate("main", "FILE"));
    const QCommandLineOption serverOption(
        "server",
        QCoreApplication::translate("main", "The crate server HOST:PORT, instead of the setup's."),
        QCoreApplication::translate("main", "HOST:PORT"));
    const QCommandLineOption recordOption(
        "record-dir",
        QCoreApplication::translate("main", "Where recordings go (default: the current folder)."),
        QCoreApplication::translate("main", "DIR"));
    const QCommandLineOption quitOption(
        "quit-after",
        QCoreApplication::translate(
            "main", "Closes the window after SECONDS, as Ctrl+Q does (for scripts)."),
        QCoreApplication::translate("main", "SECONDS"));
    parser.addOptions({setupOption, serverOption, recordOption, quitOption});
    // Handles --help, --version and unknown options itself, printing and ending the process.
    parser.process(core);
    // Every usage error ends with status 2 and one line on stderr.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kova8-monitor: %s\n",
                     qPrintable(QCoreApplication::translate("main", "unexpected argument %1")
                                    .arg(parser.positionalArguments().front())));
        std::exit(2);
    }
    monitor::TMonitorOptions options;
    options.SetupPath = parser.value(setupOption);
    options.Server = parser.value(serverOption);
    options.RecordDir = parser.value(recordOption);
    options.CommandLine = QCoreApplication::arguments().join(' ');
    // Becomes a timer length: "1.5" closes the window 1500 ms later. "0", "-3" and "abc" are
    // refused.
    if (parser.isSet(quitOption)) {
        bool ok = false;
        options.QuitAfter = parser.value(quitOption).toDouble(&ok);
        if (!ok || options.QuitAfter <= 0.0) {
            std::fprintf(
                stderr, "kova8-monitor: %s\n",
                qPrintable(QCoreApplication::translate(
                               "main", "--quit-after %1: must be a number of seconds above 0")
                               .arg(parser.value(quitOption))));
            std::exit(2);
        }
    }
    // Checked only when given. ParseServer wants a dotted IPv4 host, so a name such as localhost
    // is refused. An empty value leaves the setup's own server in use.
    if (!options.Server.isEmpty() && !monitor::ParseServer(options.Server.toStdString())) {
        std::fprintf(stderr, "kova8-monitor: %s\n",
                     qPrintable(QCoreApplication::translate(
                                    "main", "--server %1: must be HOST:PORT, e.g. 127.0.0.1:11111")
                                    .arg(options.Server)));
        std::exit(2);
    }
    // Only existence is checked here. A file that does not parse is reported by the window, which
    // then starts with an empty setup.
    if (!options.SetupPath.isEmpty() && !QFileInfo::exists(options.SetupPath)) {
        std::fprintf(stderr, "kova8-monitor: %s\n",
                     qPrintable(QCoreApplication::translate("main", "--setup %1: no such file")
                                    .arg(options.SetupPath)));
        std::exit(2);
    }
    return options;
}

} // namespace

int main(int argc, char **argv) {
    const monitor::TMonitorOptions options = ParseOptions(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("kova8-monitor");
    QApplication::setApplicationVersion(KOVA_PROGRAM_VERSION);
    QApplication::setDesktopFileName("org.kova.kova8_monitor");
    QApplication::setWindowIcon(QIcon(":/kova8-monitor.png"));
    // Stays installed until main returns, so every window string follows the same locale rule as
    // the options did.
    QTranslator translator;
    if (sinks::RussianWanted(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                             std::getenv("LANG")) &&
        LoadRussian(translator))
        QCoreApplication::installTranslator(&translator);

    // The window keeps a reference to this device for as long as it runs.
    TKovaApiDevice device;
    auto *window = new monitor::TMonitorWindow(device, options);
    // Deleting on close runs the window's destructor. That destructor stops the acquisition, or
    // ends the process at once when a library call still holds the device.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    // Truncated to whole milliseconds. The close goes through closeEvent exactly as Ctrl+Q does.
    if (options.QuitAfter > 0.0)
        QTimer::singleShot(static_cast<int>(options.QuitAfter * 1000.0), window, &QWidget::close);
    return QApplication::exec();
}
