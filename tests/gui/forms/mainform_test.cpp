/*
 * Tests the main window as a whole: how it is built and laid out, what its controls and state hold
 * at first, its start-up discovery, Escape and shortcut handling, hints, popup menu, and closing.
 * The fixture is like the device-strip one: a fake device, a recording dialog service, and a
 * filter that swallows the discovery requests the form posts to itself. OpenModule opens one
 * scripted module and clears the recorded calls, so close counts start at zero. Some tests show
 * the window and wait until StartupState reaches 3. Others swap in real modal boxes or a throwing
 * dialog service, to check that the busy flag is given back however a handler ends.
 */
#include "forms/mainform.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "settings/settingskeys.h"
#include "tests/support/fakekovadevice.h"
#include "tests/support/waituntil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <stdexcept>

namespace {

// Counts and swallows the discovery requests the window posts to itself, so
// these tests see the request without starting a run.
class DiscoveryRequestCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // Only the count is kept, because these tests never look at the mode. Returning true keeps
        // the form from starting a run.
        if (event->type() == kDiscoveryRequestEvent) {
            ++count;
            return true;
        }
        return false;
    }
};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TMainForm>(nullptr, &device);
        form->installEventFilter(&requests);
    }
    // An ASSERT inside a void helper returns only from the helper, so a failed open ends this
    // function while the test goes on.
    void OpenModule() {
        device.ScriptOneModule();
        device.KOVA8_Init(&form->Descriptor);
        ASSERT_EQ(device.KOVA8_Open(&form->Descriptor, KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT,
                                    "2T000001", 3, "KOVA8.bio"),
                  0);
        // Clears the calls the opening recorded, so the tests count KOVA8_Close calls from zero.
        device.ClearCalls();
    }
    // Destroys the window explicitly while the fake device and filter are certainly still alive,
    // since the destructor may close a module through the device.
    void TearDown() override { form.reset(); }

    // findChild searches all descendants by object name and returns null when none matches. The
    // callers assert on that.
    template <class T> T *Find(const char *name) {
        return form->findChild<T *>(QString::fromLatin1(name));
    }

    TFakeKovaDevice device;
    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService dialogScope{dialogs};
    DiscoveryRequestCounter requests;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, ChannelPanelsStandInAGapFreeCentredColumn) {
    for (int j = 0; j < kChannelCount; ++j) {
        SCOPED_TRACE(j);
        TKova8AdcChannelFrame *panel = form->ChannelPanels[j];
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->objectName(), QStringLiteral("Kova8AdcChannel%1Frame").arg(j));
        EXPECT_EQ(panel->parentWidget(), form->AdcIndividualParsLMDGroupBox);
        // The panels are stacked 40 pixels apart from y = 28 with no gap, so channel 2, for
        // example, spans y = 108 to 147. Object names count from 0, and the check-box captions
        // count from 1.
        EXPECT_EQ(panel->geometry(), QRect(128, 28 + 40 * j, 785, 40));
        EXPECT_FALSE(panel->isHidden());
        EXPECT_EQ(panel->ChannelIndex, j);
        EXPECT_EQ(panel->ChannelNumberLMDCheckBox->text(), QStringLiteral("Канал %1").arg(j + 1));
    }
}

TEST_F(MainFormTest, WindowFitsToTheFixedClientSizeOnALargeWorkArea) {
    EXPECT_EQ(form->size(), QSize(1159, 585));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()); // fixed border
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The device panel ends where the bevel began; the panels after it follow.
    EXPECT_EQ(form->SelectedModuleLMDSimplePanel->width(), 666);
    EXPECT_EQ(form->StartMultimeterLMDSimplePanel->x(), 827 - 37);
    EXPECT_EQ(form->SaveIniSettingLMDGroupBox->x(), 1029 - 37);
    EXPECT_EQ(form->SaveIniSettingLMDGroupBox->geometry().right() < form->width(), true);
    // The page control follows the window, the multimeter panel loses the
    // instrument panel's height.
    EXPECT_EQ(form->MainLMDPageControl->size(), QSize(1159, 585 - 73));
    EXPECT_EQ(form->MultimeterLMDSimplePanel->height(), 554 - 76);
    // Centred on the screen.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Centring uses 1165 by 614, not the client size. On a 1920 by 1080 screen, for example, this
    // gives (377, 233) with integer division.
    EXPECT_EQ(form->pos(), QPoint((screen.width() - 1165) / 2, (screen.height() - 614) / 2));
}

TEST_F(MainFormTest, UnusedPartsAreHiddenAndTheRestRecentred) {
    // Each listed widget must still exist and be hidden. A missing one fails at once and names
    // itself.
    for (const char *name :
         {"Bevel3", "GeneratorStatusLed", "VoltmeterStatusLed", "CompensationLMDSpeedButton",
          "AcquisitionTimeLMDSimplePanel", "EquipmentLMDSimplePanel", "GeneratorLMDGroupBox",
          "VoltmeterLMDGroupBox"}) {
        auto *widget = Find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_TRUE(widget->isHidden()) << name;
    }
    QTabWidget *pages = form->MainLMDPageControl;
    EXPECT_EQ(pages->currentWidget(), form->MultimeterLMDTabSheet);
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(form->MultimeterLMDTabSheet)));
    // The hidden tabs keep their captions, as the next check shows for the correction sheet.
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(form->CorrectionFactorsLMDTabSheet)));
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(form->VerificationLMDTabSheet)));
    EXPECT_EQ(pages->tabText(pages->indexOf(form->CorrectionFactorsLMDTabSheet)),
              QStringLiteral("Коэффициенты"));

    // The two remaining panels of the common group stand centred in it.
    const QRect channel = form->ChannelCommonParsLMDSimplePanel->geometry();
    const QRect common = form->CommonParsLMDSimplePanel->geometry();
    EXPECT_EQ(common.width(), 260 - (96 + 7));
    EXPECT_EQ(channel.x(), 110 + 120);
    // The channel panel's left edge equals the common panel's right margin, so the two stand
    // symmetrically inside the group.
    EXPECT_EQ(channel.left(),
              form->AdcGroupParsLMDGroupBox->width() - (common.x() + common.width()));
}

TEST_F(MainFormTest, ListsHoldTheirItemsAndNothingIsChosen) {
    for (QComboBox *list :
         {form->ReferenceVoltageLMDComboBox, form->RefVoltageForClbCoeffsLMDComboBox}) {
        // Both voltage lists hold the same two items, and the visible-item limit matches that
        // count.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(0), QStringLiteral(" 2.5 B"));
        EXPECT_EQ(list->itemText(1), QStringLiteral(" 5.0 B"));
        EXPECT_EQ(list->maxVisibleItems(), 2);
    }
    EXPECT_EQ(form->ReferenceVoltageLMDComboBox->currentIndex(), -1);

    QComboBox *common = form->CommonInputRangeLMDComboBox;
    ASSERT_EQ(common->count(), kRangeCount);
    EXPECT_EQ(common->currentIndex(), -1);
    EXPECT_EQ(common->itemText(0), QStringLiteral("   от -80 до +80 мВ"));
    EXPECT_EQ(common->itemText(7), QStringLiteral(" от +0.01 до +10 мВ"));
    // Each range caption is the shared caption with a single leading space. The form's lookup
    // arrays must agree, entry by entry, with the free functions they are built from.
    for (int i = 0; i < kRangeCount; ++i) {
        EXPECT_EQ(common->itemText(i), QStringLiteral(" ") + RangeCaption(i));
        EXPECT_EQ(form->RangeCaptions[i], RangeCaption(i));
        EXPECT_EQ(form->RangeShortNames[i], RangeShortName(i));
        EXPECT_EQ(form->RangeCodes[i], ModuleRangeCode(i));
        EXPECT_EQ(form->UpperLimits[i], RangeUpperLimit(i));
        EXPECT_EQ(form->LowerLimits[i], RangeLowerLimit(i));
    }
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        ASSERT_EQ(panel->InputRangeLMDComboBox->count(), kRangeCount);
        EXPECT_EQ(panel->InputRangeLMDComboBox->itemText(3), QStringLiteral("   от -10 до +10 мВ"));
        EXPECT_EQ(panel->InputRangeLMDComboBox->currentIndex(), -1);
    }
}

TEST_F(MainFormTest, ControlsAndStateStartWithTheirFirstValues) {
    EXPECT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->AcquisitionTimeLMDLabel->text(), QStringLiteral("-----"));
    EXPECT_EQ(form->FallbackCaption, QStringLiteral("KOVA8_duvu - ?.?.?"));
    EXPECT_EQ(form->ModuleStatusLed->toolTip(), QStringLiteral("Статус модуля -> ???"));
    EXPECT_EQ(form->GeneratorStatusLed->toolTip(), QStringLiteral("Статус генератора -> ???"));
    EXPECT_EQ(form->VoltmeterStatusLed->toolTip(), QStringLiteral("Статус мультиметра -> ???"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("KOVA8"));
    EXPECT_FALSE(form->windowIcon().isNull());

    EXPECT_FALSE(form->Busy);
    // StartupState begins at 1. FormShow moves it to 2, and the first resize after that moves it
    // to 3 and asks for discovery.
    EXPECT_EQ(form->StartupState, 1);
    EXPECT_FALSE(form->InitThreadRunning);
    EXPECT_TRUE(form->InitRequestAllowed());
    EXPECT_FALSE(form->MainThreadRunning);
    EXPECT_TRUE(form->MainRequestAllowed());
    EXPECT_TRUE(form->MeasurementFinished);
    EXPECT_EQ(form->SelectedCrateIndex, kNoCrateSelected);
    EXPECT_EQ(form->ModuleState, 0);
    EXPECT_EQ(form->MeasurementPages[0], form->MultimeterLMDTabSheet);
    EXPECT_EQ(form->IniFile, nullptr);
    EXPECT_TRUE(form->HintWindow);
    EXPECT_EQ(form->WindowsVersionCode, 0u); // not Windows: "other platform"
    for (const QString &format : form->DisplayFormats)
        EXPECT_TRUE(format.isEmpty());

    // Every panel starts reset and disabled, its check box too.
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        EXPECT_EQ(panel->ChannelNumberLMDCheckBox->checkState(), Qt::Unchecked);
        EXPECT_EQ(panel->ValueLMDEdit->text(), QStringLiteral("--------"));
        EXPECT_EQ(panel->ValueFontColor(), platform::ColorFromWin(platform::clLime));
        EXPECT_EQ(panel->FlashLed->ShownColor(), platform::ButtonFaceColor());
        EXPECT_FALSE(panel->Kova8AdcChannelLMDSimplePanel->isEnabled());
        EXPECT_FALSE(panel->ChannelNumberLMDCheckBox->isEnabled());
    }
}

TEST_F(MainFormTest, ResetChannelPanelUndoesWhatARunLeft) {
    // Panel 5 is given a value in every field the reset touches, including a lit lamp.
    TKova8AdcChannelFrame *panel = form->ChannelPanels[5];
    panel->ChannelNumberLMDCheckBox->setCheckState(Qt::Checked);
    panel->InputRangeLMDComboBox->setCurrentIndex(4);
    panel->SetValueFontColor(Qt::red);
    panel->ValueLMDEdit->setText(QStringLiteral("12.3456"));
    panel->SetLampState(TKova8AdcChannelFrame::LampState::Green);

    form->ResetChannelPanel(5);

    EXPECT_EQ(panel->ChannelNumberLMDCheckBox->checkState(), Qt::Unchecked);
    EXPECT_EQ(panel->InputRangeLMDComboBox->currentIndex(), -1);
    EXPECT_EQ(panel->ValueFontColor(), platform::ColorFromWin(0x00FF00));
    EXPECT_EQ(panel->ValueLMDEdit->text(), QStringLiteral("--------"));
    EXPECT_EQ(panel->FlashLed->ShownColor(), platform::ButtonFaceColor());
    EXPECT_EQ(panel->FlashLed->ActiveColor(), platform::ButtonFaceColor());
    // The neighbours are left alone.
    EXPECT_EQ(form->ChannelPanels[4]->ValueLMDEdit->text(), QStringLiteral("--------"));
}

TEST_F(MainFormTest, FirstShowAndResizeRequestOneFullDiscovery) {
    form->show();
    // Showing the window walks StartupState up to 3 and posts exactly one full discovery. After
    // that, no further start-up request is allowed.
    ASSERT_TRUE(WaitUntil([&] { return form->StartupState == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return requests.count == 1; }));
    EXPECT_FALSE(form->InitRequestAllowed());

    // Later resizes and shows start nothing, even with requests allowed again.
    form->Runs = TRunCoordinator{};
    form->FormResize();
    form->hide();
    form->show();
    QCoreApplication::processEvents();
    form->FormResize();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->StartupState, 3);
    EXPECT_EQ(requests.count, 1);
}

// While busy, FormShow leaves StartupState at 1. Once idle it moves to 2. A busy resize then keeps
// it at 2 and posts nothing.
TEST_F(MainFormTest, ShowAndResizeDoNothingWhileBusy) {
    form->Busy = true;
    form->FormShow();
    EXPECT_EQ(form->StartupState, 1);
    form->Busy = false;
    form->FormShow();
    EXPECT_EQ(form->StartupState, 2);
    form->Busy = true;
    form->FormResize();
    EXPECT_EQ(form->StartupState, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
}

struct EscapeCase {
    const char *name;
    int key;
    bool busy;
    bool discoveryRunning;
    bool handled;
    bool busyAfter;
};

TEST_F(MainFormTest, EscapeClearsAStuckBusyFlagAndSwallowsItself) {
    // Key 27 is Escape. Escape is taken only when the form is busy or a discovery is running, and
    // it clears the busy flag. When idle it is passed on, and any other key is ignored.
    const EscapeCase cases[] = {
        {"other key while busy", 13, true, false, false, true},
        {"busy", 27, true, false, true, false},
        {"discovery running", 27, false, true, true, false},
        {"idle", 27, false, false, false, false},
    };
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        form->Busy = c.busy;
        form->InitThreadRunning = c.discoveryRunning;
        bool handled = false;
        form->ApplicationShortCut(c.key, handled);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(form->Busy, c.busyAfter);
    }
    // Cleared so the close in TearDown does not wait for a discovery that will never end. The
    // closing test below shows that it would wait.
    form->InitThreadRunning = false;
}

TEST_F(MainFormTest, EscapeReachesTheHandlerBeforeAnyControl) {
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() != nullptr; }));
    form->Busy = true;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event goes to the window's top-level window handle rather than to a control, yet it
    // still reaches the handler and clears the flag.
    const bool delivered = QCoreApplication::sendEvent(form->windowHandle(), &press);
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(form->Busy);

    // Detached while a thread dialog is up.
    form->ShortCutHandlerAttached = false;
    form->Busy = true;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form->windowHandle(), &again);
    EXPECT_TRUE(form->Busy);
    form->ShortCutHandlerAttached = true;
    form->Busy = false;
}

// A message box shown by a handler that holds the busy flag (here the
// settings save failing twice) takes its own keys: one Escape closes it, and
// the flag stays the handler's until it returns.
TEST_F(MainFormTest, EscapeInAMessageBoxClosesTheBoxAndLeavesTheBusyFlag) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points the settings at a folder that does not exist, so the save fails. In this case that
    // failure shows two boxes one after the other.
    settings::SetSettingsDirectory(dir.filePath(QStringLiteral("missing"))); // nothing is written
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->windowHandle() != nullptr; }));
    QCoreApplication::processEvents();
    form->Busy = false;

    int boxes = 0;
    int keptOpen = 0;
    bool busyWhileShown = true;
    bool busyAfterEscape = true;
    QTimer timer;
    // Polls every 20 ms from inside the boxes' modal loops, because SaveSettingsButtonClick does
    // not return while a box is open.
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Skips ticks on which no message box is up, or the box has no window yet to send keys to.
        if (!box || !box->isVisible() || !box->windowHandle())
            return;
        ++boxes;
        busyWhileShown = busyWhileShown && form->Busy;
        // Aimed at the box's window, as the window system delivers it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box->windowHandle(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box->windowHandle(), &release);
        busyAfterEscape = busyAfterEscape && form->Busy;
        // A box still open after one Escape is counted and then rejected, so the test fails
        // instead of hanging.
        if (box->isVisible()) {
            ++keptOpen;
            box->reject();
        }
    });
    // A null service makes the form show real modal boxes. The recording service is put back right
    // after the save.
    platform::SetDialogService(nullptr); // the real modal boxes
    timer.start();
    form->SaveSettingsButtonClick(form->SaveSettingsButton);
    timer.stop();
    platform::SetDialogService(&dialogs);
    settings::SetSettingsDirectory(QString());

    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(keptOpen, 0) << "a box needed more than one Escape";
    EXPECT_TRUE(busyWhileShown);
    EXPECT_TRUE(busyAfterEscape) << "the box's Escape reached the window's handler";
    EXPECT_FALSE(form->Busy);
}

// A handler that throws (here through its message box) must not leave the
// window refusing every later input: the busy flag goes with the handler.
class ThrowingDialogService final : public platform::DialogService {
public:
    // Throws from every dialog, so any handler that shows a box leaves by an exception.
    void Show(QWidget *, const platform::DialogRequest &) override {
        throw std::runtime_error("dialog failed");
    }
};

TEST_F(MainFormTest, AHandlerThatThrowsLeavesTheBusyFlagClear) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char *name;
        std::function<void()> handler;
    } cases[] = {
        {"unknown channel box", [&] { form->EnaChannelLMDCheckBoxChange(-1); }},
        {"settings save into a missing folder",
         [&] {
             settings::SetSettingsDirectory(dir.filePath(QStringLiteral("missing")));
             form->SaveSettingsButtonClick(form->SaveSettingsButton);
         }},
    };
    ThrowingDialogService throwing;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        form->Busy = false;
        {
            // The inner scope puts the recording service back before the checks, so a later box is
            // recorded, not thrown.
            platform::ScopedDialogService scope(throwing);
            EXPECT_THROW(c.handler(), std::runtime_error);
        }
        settings::SetSettingsDirectory(QString());
        EXPECT_FALSE(form->Busy);
        // And the next input is handled again.
        form->AutoSaveSettingsLMDCheckBox->setChecked(
            !form->AutoSaveSettingsLMDCheckBox->isChecked());
        // Toggling auto-save enables the save button exactly when auto-save is off. This only
        // holds if the handler ran, so it proves that input is accepted again.
        EXPECT_EQ(form->SaveSettingsButton->isEnabled(),
                  !form->AutoSaveSettingsLMDCheckBox->isChecked());
    }
}

TEST_F(MainFormTest, ActivationSwitchesSelectOnHoverOfEveryPanel) {
    form->ApplicationActivate();
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        EXPECT_TRUE(panel->ApplicationActive);
        EXPECT_TRUE(panel->ValueFocusFollowsPointer);
    }
    form->ApplicationDeactivate();
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        EXPECT_FALSE(panel->ApplicationActive);
        EXPECT_FALSE(panel->ValueFocusFollowsPointer);
    }
}

// A position inside the work area is left as it is. Near the corner the hint is moved in by more
// than 10 pixels on each axis. The time is set to 2000 ms either way.
TEST_F(MainFormTest, HintsStayInsideTheWorkAreaAndHideAfterTwoSeconds) {
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    int timeout = 0;
    QPoint pos(100, 100);
    form->ApplicationShowHint(QStringLiteral("Статус модуля -> ???"), pos, timeout);
    EXPECT_EQ(pos, QPoint(100, 100));
    EXPECT_EQ(timeout, 2000);

    pos = QPoint(workArea.right() - 5, workArea.bottom() - 5);
    form->ApplicationShowHint(QStringLiteral("Статус модуля -> ???"), pos, timeout);
    EXPECT_LT(pos.x(), workArea.right() - 10);
    EXPECT_LT(pos.y(), workArea.bottom() - 10);

    // Without a hint window the position stays, the time still applies.
    form->HintWindow = false;
    pos = QPoint(workArea.right() - 5, workArea.bottom() - 5);
    timeout = 0;
    form->ApplicationShowHint(QStringLiteral("x"), pos, timeout);
    EXPECT_EQ(pos, QPoint(workArea.right() - 5, workArea.bottom() - 5));
    EXPECT_EQ(timeout, 2000);
}

TEST_F(MainFormTest, PopupMenuCarriesItsItemsAndShortcuts) {
    struct Item {
        QAction *action;
        const char *name;
        const char16_t *caption;
        const char *shortcut;
    };
    const Item items[] = {
        {form->RebootDeviceMenuItem, "RebootDeviceMenuItem", u"Перезагрузка Изделия", "Ctrl+R"},
        {form->SaveDefaultSettings, "SaveDefaultSettings", u"Сохранение штатных настроек",
         "Ctrl+D"},
        {form->SaveCurrentSettings, "SaveCurrentSettings", u"Сохранение текущих настроек",
         "Ctrl+S"},
        {form->AboutProgram, "AboutProgram", u"О программе ...", "Ctrl+A"},
        {form->ApplicationExit, "ApplicationExit", u"Выход", "Ctrl+Q"},
    };
    const QList<QAction *> actions = form->PopupMenu->actions();
    // Eight entries with separators at 1, 4 and 6 leave the five items at 0, 2, 3, 5 and 7.
    ASSERT_EQ(actions.size(), 8);
    for (int separator : {1, 4, 6})
        EXPECT_TRUE(actions[separator]->isSeparator()) << separator;
    for (const Item &item : items) {
        SCOPED_TRACE(item.name);
        ASSERT_NE(item.action, nullptr);
        EXPECT_EQ(item.action->objectName(), QString::fromLatin1(item.name));
        EXPECT_EQ(item.action->text(), QString::fromUtf16(item.caption));
        EXPECT_EQ(item.action->shortcut(), QKeySequence(QString::fromLatin1(item.shortcut)));
        // Being in the window's own actions is what lets the shortcuts work without the menu open.
        EXPECT_TRUE(form->actions().contains(item.action)); // reachable without the menu
    }
    EXPECT_EQ(form->PopupMenu->defaultAction(), form->RebootDeviceMenuItem);
    EXPECT_EQ(form->ApplicationExit->toolTip(), QStringLiteral("Спокойный выход из программы"));

    // The two items without an action do nothing.
    form->show();
    // Neither action has a handler, so the window stays up and no box is shown.
    form->RebootDeviceMenuItem->trigger();
    form->AboutProgram->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST_F(MainFormTest, ExitCommandClosesEvenWithAStuckBusyFlag) {
    form->show();
    form->Busy = true;
    // The exit command ignores the busy flag, and after the close the flag is clear.
    form->ApplicationExit->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Busy);
}

TEST_F(MainFormTest, ClosingWaitsForARunningDiscoveryToEnd) {
    // A discovery thread would clear its flag through its completion callback,
    // delivered as an event; the close must run events until it has.
    form->show();
    form->InitThreadRunning = true;
    // The queued call runs only when events are processed. InitThreadRunning is therefore false
    // afterwards only if close ran the event loop while it waited.
    QMetaObject::invokeMethod(
        form.get(), [this] { form->InitThreadRunning = false; }, Qt::QueuedConnection);
    form->close();
    EXPECT_FALSE(form->InitThreadRunning);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, ClosingClosesTheOpenModuleEvenWithAStuckBusyFlag) {
    // OpenModule clears the calls on each pass, so each pass expects exactly one close, whether or
    // not the form is busy.
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        OpenModule();
        form->show();
        form->Busy = busy;
        form->close();
        EXPECT_EQ(device.CallCount("KOVA8_Close"), 1);
        EXPECT_EQ(device.OpenModule(&form->Descriptor), nullptr);
    }
    // A closed module is not closed again, also not when the window goes.
    device.ClearCalls();
    // Closing again and then destroying the form must not close the module a second time.
    form->close();
    form.reset();
    EXPECT_EQ(device.CallCount("KOVA8_Close"), 0);
}

TEST_F(MainFormTest, AWindowDestroyedWithoutClosingStillClosesTheModule) {
    // Destroying the window without close() still closes the open module exactly once.
    OpenModule();
    form.reset();
    EXPECT_EQ(device.CallCount("KOVA8_Close"), 1);
}

TEST_F(MainFormTest, ScreenshotOfTheWindow) {
    form->show();
    // Waits until start-up has finished, so the image shows the finished layout.
    ASSERT_TRUE(WaitUntil([&] { return form->StartupState == 3; }));
    const QImage image = form->grab().toImage();
    EXPECT_EQ(image.size(), QSize(1159, 585));
    // Written beside the test executables for a look at what a user sees.
    EXPECT_TRUE(image.save(QStringLiteral("mainform.png")));
}

} // namespace
