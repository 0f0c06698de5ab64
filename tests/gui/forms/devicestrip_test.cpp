/*
 * Tests the device strip of the main window: the crate and module lists, their two status lamps,
 * the serial and firmware labels, and the commands that ask for a discovery run. Each test builds
 * a TMainForm over a TFakeKovaDevice and installs a RequestCounter on it. The counter swallows
 * every discovery request the form posts to itself and records the mode it asks for, so the tests
 * see the request but no run begins. ListTwoCrates puts the form into one known two-crate state,
 * and the selection tests start from it. The last test drives SetControlTreeEnabled on a plain
 * widget tree.
 */
#include "forms/mainform.h"
#include "forms/windowmessage.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "tests/support/fakekovadevice.h"
#include "tests/support/userchoice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <vector>

namespace {

// Filters the form's events. It keeps a running count of discovery requests and the mode of each,
// in the order they were delivered.
class RequestCounter : public QObject {
public:
    int count = 0;
    std::vector<std::uintptr_t> modes;

protected:
    // Returning true consumes the request, so the form's own handler never starts a run. Every
    // other event returns false and passes on unchanged.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == kDiscoveryRequestEvent) {
            ++count;
            // The cast relies on every event of this type being a TWindowMessage. WParam holds the
            // requested mode, for example 2 after another crate is chosen and 1 after another
            // module is chosen (see the selection cases below).
            modes.push_back(static_cast<TWindowMessage *>(event)->WParam);
            return true;
        }
        return false;
    }
};

class DeviceStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The filter is installed on the form itself, so it sees requests posted to the form
        // before the form's event handler does.
        form = std::make_unique<TMainForm>(nullptr, &device);
        form->installEventFilter(&requests);
    }
    int Requests() {
        // Requests are posted, not sent, so the queue must be drained before the count means
        // anything. The count adds up from SetUp onward and is never reset.
        QCoreApplication::processEvents();
        return requests.count;
    }

    // Members are destroyed in reverse order, so the form goes first, before the filter, the
    // dialog scope and the fake device it points at.
    TFakeKovaDevice device;
    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService dialogScope{dialogs};
    RequestCounter requests;
    std::unique_ptr<TMainForm> form;
};

// Taken once the application object exists.
#define kFace platform::ButtonFaceColor()
const QColor kLime = platform::ColorFromWin(0x00FF00);
const QColor kRed = platform::ColorFromWin(0x0000FF);

// The lists are filled and the crate lamp turned red beforehand, so each check proves that Pending
// cleared or greyed something rather than finding it already so. Mode 3 is the full discovery
// named in the test name.
TEST_F(DeviceStripTest, PendingFullDiscoveryClearsTheListsAndGreysBothLamps) {
    form->KovaCratesComboBox->addItem(QStringLiteral("1: OLD"));
    form->ModulesComboBox->addItem(QStringLiteral("Слот 1: KOVA8M-3"));
    form->KovaCrateStatusLed->SetBrushColor(kRed);
    QString name;
    form->ShowDeviceStatus(StatusDisplay::Pending, 3, name);

    EXPECT_EQ(form->KovaCratesComboBox->count(), 0);
    EXPECT_EQ(form->ModulesComboBox->count(), 0);
    EXPECT_EQ(form->KovaCrateStatusLed->BrushColor(), kFace);
    EXPECT_EQ(form->ModuleStatusLed->BrushColor(), kFace);
    EXPECT_EQ(form->KovaCrateStatusLed->toolTip(), QStringLiteral("Статус KOVA крейта -> ???"));
    EXPECT_EQ(name, QStringLiteral("???"));
    EXPECT_EQ(form->ModuleStatusLed->toolTip(), QStringLiteral("Статус модуля '??"
                                                               "?'-> ???"));
    EXPECT_EQ(form->ModuleSerialNumberLMDLabel->text(), QStringLiteral("????????"));
    EXPECT_EQ(form->ModuleFirmwareVersionLMDLabel->text(), QStringLiteral("??.??"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("KOVA8_duvu - ?.?.?"));
    EXPECT_FALSE(form->Busy);
}

struct ResultCase {
    const char *name;
    std::uint16_t mode;
    std::uint32_t crateOk;
    std::uint8_t moduleState;
    // An invalid colour in crateLamp means the test expects the lamp to keep the marker colour it
    // was given just before the call.
    QColor crateLamp; // invalid: left as it was
    QColor moduleLamp;
    const char16_t *moduleHint;
};

TEST_F(DeviceStripTest, ResultDisplayFollowsTheCrateFlagAndModuleState) {
    // Opens a scripted module so there is a real serial and firmware version to compare with.
    // Result shows them only when ModuleState is 2.
    device.ScriptOneModule();
    device.KOVA8_Init(&form->Descriptor);
    ASSERT_EQ(device.KOVA8_Open(&form->Descriptor, KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT,
                                "2T000001", 3, "KOVA8.bio"),
              0);
    const QString serial = QString::fromStdString(device.Crates[0].Modules[0].Serial);
    const QString firmware = QString::fromStdString(device.Crates[0].Modules[0].FirmwareVersion);
    const QColor untouched;
    // The crate lamp follows crateOk, and the module lamp and hint follow moduleState, where only
    // 2 counts as OK. For example, "crate found, module closed" has crateOk 1 and state 0, which
    // gives a lime crate lamp, a red module lamp and the BAD hint.
    const ResultCase cases[] = {
        {"nothing found", 3, 0, 0, kRed, kRed, u"Статус модуля 'KOVA8' -> BAD"},
        {"crate found, module closed", 3, 1, 0, kLime, kRed, u"Статус модуля 'KOVA8' -> BAD"},
        {"module open", 3, 1, 2, kLime, kLime, u"Статус модуля 'KOVA8' -> OK"},
        {"crate run", 2, 1, 2, kLime, kLime, u"Статус модуля 'KOVA8' -> OK"},
        // A module run never touches the crate lamp.
        {"module run", 1, 0, 2, untouched, kLime, u"Статус модуля 'KOVA8' -> OK"},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The marker colour is set again before every case, so a lamp that Result leaves alone can
        // be told apart from one it sets to a real colour.
        const QColor marker(1, 2, 3);
        form->KovaCrateStatusLed->SetBrushColor(marker);
        form->CrateOk = c.crateOk;
        form->ModuleState = c.moduleState;
        QString name = QStringLiteral("KOVA8");
        form->ShowDeviceStatus(StatusDisplay::Result, c.mode, name);
        EXPECT_EQ(form->KovaCrateStatusLed->BrushColor(),
                  c.crateLamp.isValid() ? c.crateLamp : marker);
        EXPECT_EQ(form->ModuleStatusLed->BrushColor(), c.moduleLamp);
        EXPECT_EQ(form->ModuleStatusLed->toolTip(), QString::fromUtf16(c.moduleHint));
        // Whatever the mode or state, Result writes the same version text to both the window title
        // and the application name.
        EXPECT_EQ(form->windowTitle(), QStringLiteral("KOVA8_duvu - 1.0.0"));
        EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("KOVA8_duvu - 1.0.0"));
        EXPECT_EQ(form->ModuleSerialNumberLMDLabel->text(),
                  c.moduleState == 2 ? serial : QStringLiteral("????????"));
        EXPECT_EQ(form->ModuleFirmwareVersionLMDLabel->text(),
                  c.moduleState == 2 ? firmware : QStringLiteral("??.??"));
    }
}

// The controls are first given non-default values, so the reset after the click can be seen on
// each of them.
TEST_F(DeviceStripTest, DiscoveryCommandResetsTheChoicesThenRequestsOneRun) {
    form->AllChannelsLMDCheckBox->setCheckState(Qt::Checked);
    form->CommonInputRangeLMDComboBox->setCurrentIndex(2);
    form->ReferenceVoltageLMDComboBox->setCurrentIndex(1);
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        panel->ChannelNumberLMDCheckBox->setCheckState(Qt::Checked);
        panel->ValueLMDEdit->setText(QStringLiteral("1.2345"));
    }
    // QAbstractButton::click does nothing on a disabled button, so the button is enabled first.
    form->FindDeviceLMDButton->setEnabled(true);
    form->FindDeviceLMDButton->click();

    EXPECT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->CommonInputRangeLMDComboBox->currentIndex(), -1);
    EXPECT_EQ(form->ReferenceVoltageLMDComboBox->currentIndex(), -1);
    for (TKova8AdcChannelFrame *panel : form->ChannelPanels) {
        EXPECT_EQ(panel->ChannelNumberLMDCheckBox->checkState(), Qt::Unchecked);
        EXPECT_EQ(panel->ValueLMDEdit->text(), QStringLiteral("--------"));
    }
    EXPECT_EQ(Requests(), 1);
    EXPECT_FALSE(form->Busy);

    // While busy the command does nothing.
    form->Runs = TRunCoordinator{};
    form->Busy = true;
    // Calls the handler directly, past the button, to show that the busy check sits in the handler
    // itself.
    form->FindDeviceLMDButtonClick();
    EXPECT_EQ(Requests(), 1);
}

// Two crates, the second selected with its first module, whose serials are
// known; the module serial label shows `shown`.
void ListTwoCrates(TMainForm &form, const QString &shown) {
    // The busy flag is held while the lists are filled, so the form's handlers ignore the index
    // changes this causes. It is released only at the end.
    form.Busy = true;
    form.KovaCratesComboBox->clear();
    form.KovaCratesComboBox->addItems({QStringLiteral("1: A"), QStringLiteral("2: B")});
    form.KovaCratesComboBox->setCurrentIndex(1);
    form.ModulesComboBox->clear();
    form.ModulesComboBox->addItems(
        {QStringLiteral("Слот 3: KOVA8M-3"), QStringLiteral("Слот 7: KOVA8M-2")});
    form.ModulesComboBox->setCurrentIndex(0);
    // The serials go into crate 1's rows, matching the crate selected above. Each row index
    // matches its module's position in the module list.
    std::strcpy(form.ModuleSerials[1][0].data(), "M3");
    std::strcpy(form.ModuleSerials[1][1].data(), "M7");
    form.ModuleSerialNumberLMDLabel->setText(shown);
    form.SelectedCrateIndex = 1;
    // Value-initialising the array sets every crate's selected module to 0, which for crate 1 is
    // slot 3, the module the label stands for.
    form.SelectedModuleIndex = {};
    // A fresh coordinator, so a choice made afterwards is free to post a request.
    form.Runs = TRunCoordinator{};
    form.Busy = false;
}

// A choice posts a request only when it would change what the strip shows. Choosing another crate
// posts mode 2, and choosing another module posts mode 1. Choosing the entry already selected
// posts nothing, unless the serial label shows no serial, in which case the open is retried.
TEST_F(DeviceStripTest, EveryChoiceOfTheUserIsJudgedByWhatTheStripShows) {
    struct Case {
        const char *name;
        bool moduleList; // else the crate list
        int index;
        const char16_t *shownSerial;
        std::vector<std::uintptr_t> modes; // the discovery requests posted
        std::uint16_t selectedCrate;
        std::uint16_t selectedModule; // of crate 1
    };
    const Case cases[] = {
        {"the selected crate again", false, 1, u"M3", {}, 1, 0},
        {"another crate", false, 0, u"M3", {2}, 0, 0},
        {"the module whose serial is shown", true, 0, u"M3", {}, 1, 0},
        {"another module", true, 1, u"M3", {1}, 1, 1},
        // After a failed open the label shows no serial: choosing the same
        // module again retries it.
        {"the same module after a failed open", true, 0, u"????????", {1}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListTwoCrates(*form, QString::fromUtf16(c.shownSerial));
        // Drains anything left over from setting up the lists and clears the modes, so only the
        // requests caused by this case's choice are compared.
        Requests();
        requests.modes.clear();
        // ChooseListItem acts as a user's choice. The SelectionsTheProgramMakesStartNothing test
        // shows that setCurrentIndex alone starts nothing.
        ChooseListItem(c.moduleList ? form->ModulesComboBox : form->KovaCratesComboBox, c.index);
        Requests();
        EXPECT_EQ(requests.modes, c.modes);
        EXPECT_EQ(form->SelectedCrateIndex, c.selectedCrate);
        EXPECT_EQ(form->SelectedModuleIndex[1], c.selectedModule);
        EXPECT_FALSE(form->Busy);
    }
}

// A choice made while a handler holds the busy flag does nothing, and the
// lists keep showing the crate and module in use (an auto-save writes them).
TEST_F(DeviceStripTest, ChoicesTheBusyFlagSwallowsLeaveTheListsShowingWhatIsOpen) {
    ListTwoCrates(*form, QStringLiteral("M3"));
    // Choosing slot 7 first makes module index 1 the one in use, so the lists have something
    // definite to snap back to.
    ChooseListItem(form->ModulesComboBox, 1); // slot 7 opens
    Requests();
    requests.modes.clear();
    ASSERT_EQ(form->SelectedModuleIndex[1], 1);
    form->Busy = true; // that run's step, or a stop that waits
    ChooseListItem(form->ModulesComboBox, 0);
    // The swallowed choice does not leave the list on index 0. It is put back to the module in
    // use, so an auto-save still writes the open module.
    EXPECT_EQ(form->ModulesComboBox->currentIndex(), 1);
    ChooseListItem(form->KovaCratesComboBox, 0);
    EXPECT_EQ(form->KovaCratesComboBox->currentIndex(), 1);
    form->Busy = false;
    Requests();
    // No request was queued while busy to run later.
    EXPECT_TRUE(requests.modes.empty());
    EXPECT_EQ(form->SelectedCrateIndex, 1);
    EXPECT_EQ(form->SelectedModuleIndex[1], 1);
}

// From a crate change until its run refills the module list, the lists name
// a crate with another crate's modules: the close does not save them. A
// module change keeps the controls' settings savable.
TEST_F(DeviceStripTest, ModuleListOfThePreviousCrateIsNotSettingsToSave) {
    using Content = TMainForm::TControlsContent;
    ListTwoCrates(*form, QStringLiteral("M3"));
    // Starts from controls that hold savable settings.
    form->ControlsContent = Content::Settings;
    ChooseListItem(form->ModulesComboBox, 1);
    EXPECT_EQ(form->ControlsContent, Content::Settings);
    // A fresh coordinator, so the crate change is not refused because of the module run just
    // requested.
    form->Runs = TRunCoordinator{};
    ChooseListItem(form->KovaCratesComboBox, 0);
    // Until the module list is refilled for the new crate, it still shows crate 1's modules, and
    // the state says so.
    EXPECT_EQ(form->ControlsContent, Content::SettingsModuleListStale);
    form->FillModuleList(0);
    EXPECT_EQ(form->ControlsContent, Content::Settings);
    // Cleared controls stay unsaved whatever list is refilled.
    form->ControlsContent = Content::NoSettings;
    // Refilling the list clears only the stale mark. It never turns NoSettings into savable
    // settings.
    form->FillModuleList(0);
    EXPECT_EQ(form->ControlsContent, Content::NoSettings);
}

TEST_F(DeviceStripTest, SelectionsTheProgramMakesStartNothing) {
    // The label shows no serial, which in the selection test would make a user's repeat choice
    // retry. Here the changes come from the program and still post nothing.
    ListTwoCrates(*form, QStringLiteral("????????"));
    Requests();
    requests.modes.clear();
    form->ModulesComboBox->setCurrentIndex(1);
    form->KovaCratesComboBox->setCurrentIndex(0);
    Requests();
    EXPECT_TRUE(requests.modes.empty());
    EXPECT_EQ(form->SelectedCrateIndex, 1);
}

TEST_F(DeviceStripTest, PageChangeWithoutAnOpenModuleIsRefused) {
    QTabWidget *pages = form->MainLMDPageControl;
    // The tab is made visible so the switch can be attempted at all. The refusal then has to come
    // from the form's page-change check.
    pages->setTabVisible(1, true); // as if a user could reach it
    form->ModuleState = 0;
    pages->setCurrentIndex(1);
    // Without an open module the page goes back to 0, and exactly one information box explains
    // why.
    EXPECT_EQ(pages->currentIndex(), 0);
    ASSERT_EQ(dialogs.Count(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text,
              QStringLiteral("Нет открытого модуля! Поэтому данная опция не доступна!"));
    EXPECT_EQ(dialogs.Shown()[0].caption, QStringLiteral("Внимание!!!"));
    EXPECT_EQ(dialogs.Shown()[0].icon, platform::MessageIcon::Information);

    form->ModuleState = 2;
    pages->setCurrentIndex(1);
    EXPECT_EQ(pages->currentIndex(), 1);
    // Hiding the panel before going back to page 0 shows that the change to page 0 makes it
    // visible again.
    form->StartMultimeterLMDSimplePanel->setVisible(false);
    pages->setCurrentIndex(0);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_FALSE(form->StartMultimeterLMDSimplePanel->isHidden());
    // The allowed changes show no further box, so the count is still the one from the refusal.
    EXPECT_EQ(dialogs.Count(), 1u);
}

// Disabling reaches every widget in the tree. Enabling with a named container enables that
// container but leaves its children as they were, here still disabled.
TEST(ControlTree, EnablingKeepsTheChildrenOfTheNamedContainer) {
    QWidget root;
    auto *box = new QWidget(&root);
    auto *inner = new QWidget(box);
    auto *leaf = new QWidget(inner);
    auto *kept = new QWidget(&root);
    auto *keptChild = new QWidget(kept);

    SetControlTreeEnabled(&root, false);
    for (QWidget *w : {&root, box, inner, leaf, kept, keptChild})
        EXPECT_TRUE(w->testAttribute(Qt::WA_Disabled));

    SetControlTreeEnabled(&root, true, kept);
    for (QWidget *w : {&root, box, inner, leaf, kept})
        EXPECT_FALSE(w->testAttribute(Qt::WA_Disabled));
    EXPECT_TRUE(keptChild->testAttribute(Qt::WA_Disabled));
}

} // namespace
