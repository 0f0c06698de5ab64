/*
 * Checks the thread message dialog: its single centred button and the two button-width rules, its
 * colours and font, how long text wraps, its blocking return value, that Escape does not close it,
 * and how the main window shows it. The dialog runs its own modal loop and the test cannot act
 * while it waits. AcceptNextModal therefore arms a timer before each blocking call. The timer
 * fires inside that loop, lets a callback inspect the dialog, and then clicks the button. Results
 * seen inside the callback go into captured locals and are checked after the call returns.
 */
#include "forms/mainform.h"
#include "forms/threadmessagedialog.h"
#include "platform/dialogs.h"
#include "tests/support/waituntil.h"
#include "threads/initandconfigthread.h"
#include "threads/mainthread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

const QString kAccepted = QStringLiteral("Принято");
const QString kText =
    QStringLiteral("Опаньки!!!\nОтсутствует функция обработки для 'MainThread'!!!\nСрочно "
                   "сообщите разработчику!");

// Presses the first button of the next modal dialog, after running `look` on it.
void AcceptNextModal(std::function<void(QWidget *)> look = {}) {
    // The timer is on the heap and has no parent, so it outlives this function. It deletes itself
    // through deleteLater once a modal widget has appeared.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, look] {
        // This is null until the dialog is shown, so the timer keeps polling every 10 ms until it
        // is.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // The timer is stopped before `look` runs because `look` may process events. A timeout
        // delivered then would otherwise act on the same dialog a second time.
        timer->stop();
        timer->deleteLater();
        if (look)
            look(modal);
        // The dialogs here have exactly one button, so the first child found is the one that ends
        // the modal loop.
        modal->findChild<QPushButton *>()->click();
    });
    timer->start();
}

TEST(ThreadMessageDialogTest, OneAcceptButtonOfAtLeast100CentredIn570) {
    struct Case {
        const char *name;
        TButtonPlacement placement;
        bool common;
    };
    // CommonWidth enforces a 100-pixel minimum width, while OwnWidth uses only the caption width
    // plus 20.
    const Case cases[] = {{"measurement thread", TButtonPlacement::CommonWidth, true},
                          {"discovery thread", TButtonPlacement::OwnWidth, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TThreadMessageDialog dialog(nullptr, kMainThreadCaption, TMsgDlgType::Error, {kAccepted},
                                    kText, c.placement);
        const auto buttons = dialog.findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 1);
        const QPushButton *button = buttons.front();
        EXPECT_EQ(button->text(), kAccepted);
        EXPECT_EQ(dialog.width(), 570);
        // Example: with a 60-pixel caption, the common layout gives max(100, 80) = 100 and x =
        // (570 - 100) / 2 = 235. The own layout gives 80 and x = 245.
        const int captionWidth = QFontMetrics(dialog.font()).horizontalAdvance(kAccepted);
        if (c.common)
            EXPECT_EQ(button->width(), std::max(100, captionWidth + 20));
        else
            EXPECT_EQ(button->width(), captionWidth + 20);
        EXPECT_EQ(button->x(), (570 - button->width()) / 2);
        // Under the text, inside the dialog.
        EXPECT_EQ(button->y(), dialog.Label()->geometry().bottom() + 1 + 10);
        EXPECT_LE(button->geometry().bottom(), dialog.height());
    }
}

TEST(ThreadMessageDialogTest, ErrorKindIsWhite12PointOnOrangeWithItsCaption) {
    TThreadMessageDialog dialog(nullptr, kInitThreadCaption, TMsgDlgType::Error, {kAccepted}, kText,
                                TButtonPlacement::OwnWidth);
    EXPECT_EQ(dialog.windowTitle(), kInitThreadCaption);
    EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(255, 128, 32));
    EXPECT_EQ(dialog.Label()->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    EXPECT_EQ(dialog.Label()->font().pointSize(), 12);
    EXPECT_EQ(dialog.Label()->text(), kText);
}

TEST(ThreadMessageDialogTest, LongTextWrapsInsideTheDialogAndPushesTheButtonDown) {
    // Twelve repeats make the text far wider than 570 pixels. It must therefore wrap to at least
    // three lines, which pushes the button down.
    const QString longText = QStringLiteral("Ошибка преобразования строки в число ").repeated(12);
    TThreadMessageDialog shortOne(nullptr, kMainThreadCaption, TMsgDlgType::Error, {kAccepted},
                                  QStringLiteral("Коротко"), TButtonPlacement::CommonWidth);
    TThreadMessageDialog longOne(nullptr, kMainThreadCaption, TMsgDlgType::Error, {kAccepted},
                                 longText, TButtonPlacement::CommonWidth);
    const QRect label = longOne.Label()->geometry();
    EXPECT_LE(label.right(), 570);
    const int lineHeight = QFontMetrics(longOne.Label()->font()).height();
    EXPECT_GE(label.height(), 3 * lineHeight) << "the text must wrap, not run off the dialog";
    // The short dialog is the baseline for both the height comparison and the button position.
    EXPECT_GT(longOne.height(), shortOne.height());
    EXPECT_GT(longOne.Buttons().front()->y(), shortOne.Buttons().front()->y());
}

TEST(ThreadMessageDialogTest, BlocksUntilAcceptedAndReturnsTheButtonResult) {
    AcceptNextModal();
    // The call only returns after AcceptNextModal clicks the button. The value 1 is the result
    // that click produces.
    EXPECT_EQ(
        ThreadMessageDialog(nullptr, kMainThreadCaption, TMsgDlgType::Error, {kAccepted}, kText),
        1);
}

// Only «Принято» closes the dialog: the Escape key leaves it up.
TEST(ThreadMessageDialogTest, EscapeLeavesTheDialogUp) {
    bool upAfterEscape = false;
    AcceptNextModal([&](QWidget *modal) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(modal, &release);
        // Both key events are delivered synchronously. Processing pending events lets any deferred
        // close take effect before visibility is read.
        QCoreApplication::processEvents();
        // Visibility is read here, inside the modal loop, because the click that follows closes
        // the dialog.
        upAfterEscape = modal->isVisible();
    });
    EXPECT_EQ(
        ThreadMessageDialog(nullptr, kMainThreadCaption, TMsgDlgType::Error, {kAccepted}, kText),
        1);
    EXPECT_TRUE(upAfterEscape);
}

TEST(ThreadMessageDialogTest, WindowShowsThreadMessagesCentredWithTheEscapeHandlerDetached) {
    auto form = std::make_unique<TMainForm>();
    form->move(40, 30);
    TMainForm::RegisterThreadMessageDialog();
    bool detachedWhileShown = false;
    QRect shownGeometry;
    int buttonWidth = 0;
    int ownWidth = 0;
    AcceptNextModal([&](QWidget *modal) {
        // The handler state is sampled while the dialog is up, so it can be compared with the
        // re-attached state after the call.
        detachedWhileShown = !form->ShortCutHandlerAttached;
        shownGeometry = modal->frameGeometry();
        const QPushButton *button = modal->findChild<QPushButton *>();
        buttonWidth = button->width();
        ownWidth = QFontMetrics(button->font()).horizontalAdvance(kAccepted) + 20;
        EXPECT_EQ(modal->windowTitle(), kInitThreadCaption);
    });
    platform::ShowThreadMessage(form.get(), kInitThreadCaption, kText);
    EXPECT_TRUE(detachedWhileShown);
    EXPECT_TRUE(form->ShortCutHandlerAttached) << "re-attached after the dialog";
    // Centred on the window (the dialog's outer height is its client height
    // plus the caption bar and frames).
    const QRect main = form->frameGeometry();
    // Only horizontal centring is checked, against the fixed dialog width of 570.
    EXPECT_EQ(shownGeometry.left(), main.left() + (main.width() - 570) / 2);
    // The discovery caption selects the discovery layout: caption + 20.
    EXPECT_EQ(buttonWidth, ownWidth);
}

} // namespace
