/*
 * Wraps Qt's screen queries so callers get an empty size or rect instead of a null screen, and
 * returns the frame metrics as fixed constants.
 */
#include "platform/screen.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform {

QSize ScreenSize() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

QRect WorkArea(const QWidget *widget) {
    // A null widget, or one not yet on a screen, falls back to the primary screen; with no screen
    // at all the rect is empty.
    const QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

int CaptionHeight() {
    return 23;
}
int DialogFrameWidth() {
    return 3;
}
int DialogFrameHeight() {
    return 3;
}

void SetFontPixelSize(QWidget *widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

} // namespace platform
