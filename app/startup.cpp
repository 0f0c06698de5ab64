/*
 * Sets up and runs the Qt application: a QApplication subclass turns any exception escaping an
 * event handler into a message box, and `RunApplication` builds that application and calls
 * `RunMainWindow`. `RunMainWindow` refuses to open the form on a screen below the minimum size,
 * and otherwise shows the form and blocks in the event loop.
 */
#include "app/startup.h"

#include "forms/mainform.h"
#include "platform/dialogs.h"
#include "platform/screen.h"

#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

namespace {
const QString kTitle = QStringLiteral("KOVA8_Duvu");
}

bool ScreenLargeEnough(QSize screen) {
    return screen.width() >= kMinScreenWidth && screen.height() >= kMinScreenHeight;
}

TKovaApplication::TKovaApplication(int &argc, char **argv) : QApplication(argc, argv) {}

// Returning false after a caught exception reports the event as unhandled, and the event loop
// keeps running.
bool TKovaApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowApplicationException(&error);
    } catch (...) {
        ShowApplicationException(nullptr);
    }
    return false;
}

void ShowApplicationException(const std::exception *error) {
    // A non-standard exception shows a box with empty text under the application's name.
    const QString text = error ? QString::fromLocal8Bit(error->what()) : QString();
    platform::ShowMessageBox(nullptr, text, QCoreApplication::applicationName());
}

int RunMainWindow(const std::function<void(TMainForm &)> &whenShown) {
    QCoreApplication::setApplicationName(kTitle);
    // A screen too small ends the run with exit code 0, the same as a normal close.
    if (!ScreenLargeEnough(platform::ScreenSize())) {
        platform::ShowMessageBox(
            nullptr, QStringLiteral("Разрешение монитора должно быть не ниже 1280x768!"),
            QStringLiteral("Ошибка!!!"), platform::MessageIcon::None);
        return 0;
    }
    TMainForm form;
    form.show();
    if (whenShown)
        QTimer::singleShot(0, &form, [&form, &whenShown] { whenShown(form); });
    QApplication::exec();
    return 0;
}

int RunApplication(int &argc, char **argv) {
    std::unique_ptr<TKovaApplication> app;
    try {
        app = std::make_unique<TKovaApplication>(argc, argv);
        return RunMainWindow();
    } catch (const std::exception &error) {
        // If the QApplication constructor itself threw, no window can be shown, so the text goes
        // to stderr. An unknown exception at that point is dropped without a word.
        if (app)
            ShowApplicationException(&error);
        else
            std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        if (app)
            ShowApplicationException(nullptr);
    }
    return 0;
}
