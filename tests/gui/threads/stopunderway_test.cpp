// A stop that waits for its worker (a receive that stalls, a discovery that
// waits on a slow module open), and a second action of the user arriving
// while it waits. Whatever the pair, the second action returns at once, the
// busy flag stays as it was, the worker never sees the module closed or
// reopened under it, and the window ends up either usable again (a new start
// measures) or closed, with the module closed exactly once.

#include "forms/mainform.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "settings/inifile.h"
#include "settings/settingskeys.h"
#include "tests/support/fakekovadevice.h"
#include "tests/support/userchoice.h"
#include "tests/support/waituntil.h"
#include "tests/support/windowfolder.h"
#include "threads/mainthread.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// The window system's key input, as Qt's own test library delivers it: through
// the same checks as a real key (a window under a modal dialog gets none).
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow *w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString &text = QString(), bool autorep = false,
                                    ushort count = 1);

namespace {

const QString kStart = QStringLiteral("С   Т   А   Р   Т");

enum class Action {
    Escape,
    StartButton,
    ChannelBox,
    ReferenceList,
    ModuleChange,
    Discover,
    Close,
    ExitCommand, // Ctrl+Q, "Выход"
};

const char *Name(Action a) {
    switch (a) {
    case Action::Escape:
        return "Escape";
    case Action::StartButton:
        return "StartButton";
    case Action::ChannelBox:
        return "ChannelBox";
    case Action::ReferenceList:
        return "ReferenceList";
    case Action::ModuleChange:
        return "ModuleChange";
    case Action::Discover:
        return "Discover";
    case Action::Close:
        return "Close";
    case Action::ExitCommand:
        return "ExitCommand";
    }
    return "?";
}

bool Closes(Action a) {
    return a == Action::Close || a == Action::ExitCommand;
}

struct ActionPair {
    Action first;
    Action second;
};

void PrintTo(const ActionPair &pair, std::ostream *os) {
    *os << Name(pair.first) << ", then " << Name(pair.second);
}

std::string PairName(const ::testing::TestParamInfo<ActionPair> &info) {
    return std::string(Name(info.param.first)) + "_then_" + Name(info.param.second);
}

std::vector<ActionPair> Pairs(const std::vector<Action> &firsts,
                              const std::vector<Action> &seconds) {
    std::vector<ActionPair> pairs;
    for (Action f : firsts)
        for (Action s : seconds)
            pairs.push_back({f, s});
    return pairs;
}

const std::vector<Action> kAllActions{
    Action::Escape,       Action::StartButton, Action::ChannelBox, Action::ReferenceList,
    Action::ModuleChange, Action::Discover,    Action::Close,      Action::ExitCommand};

// A case that hangs ends the test program with its name, rather than the
// suite's time limit without one.
class Watchdog {
public:
    Watchdog(std::string name, std::chrono::seconds limit) : name_(std::move(name)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!signal_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "hung: %s\n", name_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        signal_.notify_all();
        thread_.join();
    }

private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable signal_;
    bool done_ = false;
    std::thread thread_;
};

// Holds the module opens that run on a worker until released: a crate server
// that takes long to load the firmware.
class OpenGate {
public:
    void Hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        signal_.notify_all();
    }
    int Waiting() const { return waiting_.load(); }
    void Pass(const std::string &call) {
        if (call != "KOVA8_Open" || QThread::currentThread() == qApp->thread())
            return;
        std::unique_lock lock(mutex_);
        ++waiting_;
        signal_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
        --waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool held_ = false;
    std::atomic<int> waiting_{0};
};

// The window shown as a user has it after the first discovery: a crate with
// two modules (both with a selectable reference), the first one open.
class WindowWithModule : public ::testing::TestWithParam<ActionPair> {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnterWindowFolder(dir, previousDir));

        TFakeCrate crate;
        crate.Serial = "2T000001";
        for (auto [slot, serial] : {std::pair{3, "8K000123"}, std::pair{5, "8K000456"}}) {
            TFakeModule m;
            m.Slot = slot;
            m.Serial = serial;
            m.Variant = 2;
            m.SampleRateHz = 150.0; // 0.05 s gives 8 frames
            m.InputMv[0] = 12.5;
            crate.Modules.push_back(m);
        }
        fake.Crates = {crate};
        // A stalled receive gives up by itself only long after the tests release it.
        fake.RecvHoldTimeoutMs = 15000;
        fake.OnCall = [this](const std::string &call) { gate.Pass(call); };

        form = std::make_unique<TMainForm>(nullptr, &fake);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->StartupState == 3; }));
        ASSERT_TRUE(DiscoveryOver());
        ASSERT_EQ(form->ModuleState, 2);
        ASSERT_EQ(form->ModulesComboBox->count(), 2);
        ASSERT_TRUE(form->windowHandle());
        dialogs.Clear();
    }
    void TearDown() override {
        fake.ReleaseRecv();
        gate.Release();
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LeaveWindowFolder(previousDir);
    }

    TKova8AdcChannelFrame &Panel(int i) {
        return *form->ChannelPanels[static_cast<std::size_t>(i)];
    }
    void Quietly(const std::function<void()> &change) {
        form->Busy = true;
        change();
        form->Busy = false;
    }
    bool DiscoveryOver() {
        return WaitUntil([&] {
            return form->InitRequestAllowed() && !form->DiscoveryThreadAlive() &&
                   !form->InitThreadRunning && !form->Runs.HoldsDiscovery();
        });
    }
    // Channel 1 alone on its first range, short blocks, whatever the
    // settings load left.
    void ChooseRun() {
        Quietly([&] {
            form->MaxAcquisitionTime = 0.05;
            form->ReferenceVoltageLMDComboBox->setCurrentIndex(1);
            for (int i = 0; i < kChannelCount; ++i)
                Panel(i).ChannelNumberLMDCheckBox->setChecked(i == 0);
            Panel(0).InputRangeLMDComboBox->setCurrentIndex(0);
            form->EnableChannelPanels();
            Panel(0).ValueLMDEdit->clear();
        });
    }
    bool ValueShown() {
        return WaitUntil([&] {
            const QString text = Panel(0).ValueLMDEdit->text();
            return !text.isEmpty() && text != QStringLiteral("--------");
        });
    }
    void StartHeldRun() {
        ChooseRun();
        fake.HoldRecv();
        form->StartMultimeterLMDSpeedButton->click();
        ASSERT_NE(form->CurrentMainThread, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return fake.RecvsUnderWay() == 1; }));
    }

    void Perform(Action a) {
        switch (a) {
        case Action::Escape: {
            // Aimed at the main window, as the window system delivers it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(form->windowHandle(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(form->windowHandle(), &release);
            break;
        }
        case Action::StartButton:
            form->StartMultimeterLMDSpeedButton->click();
            break;
        case Action::ChannelBox:
            Panel(1).ChannelNumberLMDCheckBox->click();
            break;
        case Action::ReferenceList: {
            QComboBox *list = form->ReferenceVoltageLMDComboBox;
            list->setCurrentIndex(list->currentIndex() == 1 ? 0 : 1);
            break;
        }
        case Action::ModuleChange: {
            QComboBox *list = form->ModulesComboBox;
            ChooseListItem(list, list->currentIndex() == 0 ? 1 : 0);
            break;
        }
        case Action::Discover:
            form->FindDeviceLMDButton->click();
            break;
        case Action::Close:
            form->close();
            break;
        case Action::ExitCommand:
            form->ApplicationExit->trigger();
            break;
        }
    }

    // Runs `first`, which waits (waiting() tells when); the second action
    // comes from inside that wait, and the worker is let go once it has
    // returned. Returns false when the second action never came.
    struct SecondSeen {
        bool came = false;
        bool waitStillOn = false; // the first wait was still on when it returned
        bool busyBefore = false;
        bool busyAfter = false;
    };
    SecondSeen RunPair(const ActionPair &pair, const std::function<bool()> &waiting,
                       const std::function<void()> &release) {
        SecondSeen seen;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (seen.came || !waiting())
                return;
            seen.came = true;
            seen.busyBefore = form->Busy;
            Perform(pair.second);
            seen.busyAfter = form->Busy;
            seen.waitStillOn = waiting();
            release();
        });
        timer.start();
        Perform(pair.first);
        timer.stop();
        return seen;
    }

    // After a close: hidden, no thread, module closed by the close once.
    void ExpectClosedOnce(int closesBefore) {
        ASSERT_TRUE(WaitUntil(
            [&] { return !form->isVisible() && form->Runs.State() == TRunState::Closed; }));
        EXPECT_EQ(form->CurrentMainThread, nullptr);
        EXPECT_FALSE(form->DiscoveryThreadAlive());
        EXPECT_FALSE(form->InitThreadRunning);
        EXPECT_FALSE(form->Busy);
        EXPECT_NE(fake.KOVA8_IsOpened(&form->Descriptor), 0);
        EXPECT_EQ(fake.CallCount("KOVA8_Close") - closesBefore, 1);
        // A close asked again later changes nothing.
        form->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(fake.CallCount("KOVA8_Close") - closesBefore, 1);
    }

    QTemporaryDir dir;
    QString previousDir;
    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService scoped{dialogs};
    OpenGate gate;
    TFakeKovaDevice fake;
    std::unique_ptr<TMainForm> form;
};

// ---- the measurement stop waits for a receive that stalls

using StopUnderWayTest = WindowWithModule;

TEST_P(StopUnderWayTest, SecondActionReturnsAndTheWindowEndsUsableOrClosed) {
    const ActionPair pair = GetParam();
    const Watchdog watchdog(PairName(::testing::TestParamInfo<ActionPair>(pair, 0)),
                            std::chrono::seconds(90));
    StartHeldRun();
    const int closesBefore = fake.CallCount("KOVA8_Close");

    const SecondSeen seen = RunPair(
        pair, [&] { return form->Runs.WaitingForThreadEnd() && fake.RecvsUnderWay() == 1; },
        [&] { fake.ReleaseRecv(); });
    ASSERT_TRUE(seen.came) << "the first action's stop never waited";
    EXPECT_TRUE(seen.waitStillOn) << "the second action returned only after the stop ended";
    EXPECT_EQ(seen.busyAfter, seen.busyBefore) << "the second action changed the busy flag";
    EXPECT_EQ(fake.ModuleChangesDuringRecv(), 0) << "the module was touched under its worker";
    // Nothing was measured after the stop was asked for, and no error came.
    EXPECT_EQ(dialogs.Count(), 0u);

    if (Closes(pair.first) || Closes(pair.second)) {
        ExpectClosedOnce(closesBefore);
        return;
    }
    ASSERT_TRUE(WaitUntil([&] {
        return !form->CurrentMainThread && form->Runs.State() != TRunState::Stopping && !form->Busy;
    }));
    ASSERT_TRUE(DiscoveryOver());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ModuleState, 2);
    EXPECT_EQ(fake.KOVA8_IsOpened(&form->Descriptor), 0);
    EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    EXPECT_TRUE(form->MeasurementFinished);

    // The window is usable: a new start measures, the next press stops.
    ChooseRun();
    form->StartMultimeterLMDSpeedButton->click();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown());
    EXPECT_EQ(Panel(0).ValueLMDEdit->text().toDouble(), 12.5);
    form->StartMultimeterLMDSpeedButton->click();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_FALSE(form->Busy);
    EXPECT_EQ(dialogs.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryPair, StopUnderWayTest,
                         ::testing::ValuesIn(Pairs(kAllActions, kAllActions)), PairName);

// A stalled receive left to its own time-out: the run's message comes inside
// the first stop's wait, and a close asked meanwhile still closes after it.
using StopByTimeOutTest = WindowWithModule;

TEST_F(StopByTimeOutTest, CloseDuringAStopThatEndsByTheReceiveTimeOut) {
    fake.RecvHoldTimeoutMs = 300;
    const Watchdog watchdog("time-out", std::chrono::seconds(60));
    StartHeldRun();
    const int closesBefore = fake.CallCount("KOVA8_Close");
    const SecondSeen seen = RunPair(
        {Action::Escape, Action::Close}, [&] { return form->Runs.State() == TRunState::Stopping; },
        [] {});
    ASSERT_TRUE(seen.came);
    ASSERT_EQ(dialogs.Count(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].text, QStringLiteral("Не принято ни одного отсчёта с модуля!"));
    ExpectClosedOnce(closesBefore);
}

// ---- the closing sequence waits for a discovery held in its module open

using DiscoveryUnderWayTest = WindowWithModule;

TEST_P(DiscoveryUnderWayTest, CloseWaitsForTheRunAndClosesOnce) {
    const ActionPair pair = GetParam();
    const Watchdog watchdog(PairName(::testing::TestParamInfo<ActionPair>(pair, 0)),
                            std::chrono::seconds(60));
    gate.Hold();
    // The module change's run opens the other module on the worker.
    ChooseListItem(form->ModulesComboBox, 1);
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    const int closesBefore = fake.CallCount("KOVA8_Close");

    const SecondSeen seen = RunPair(
        pair, [&] { return form->Runs.State() == TRunState::Closing && gate.Waiting() == 1; },
        [&] { gate.Release(); });
    ASSERT_TRUE(seen.came) << "the close never waited for the run";
    EXPECT_TRUE(seen.waitStillOn);
    EXPECT_EQ(seen.busyAfter, seen.busyBefore);
    // The run ended before the module was closed: it opened the other one.
    EXPECT_EQ(fake.LastOpenSlot, 5);
    ExpectClosedOnce(closesBefore);
}

INSTANTIATE_TEST_SUITE_P(CloseFirst, DiscoveryUnderWayTest,
                         ::testing::ValuesIn(Pairs({Action::Close, Action::ExitCommand},
                                                   {Action::Close, Action::ExitCommand,
                                                    Action::Escape, Action::Discover,
                                                    Action::ModuleChange})),
                         PairName);

// ---- a measurement and a discovery never share the module

// Whenever the window's thread runs, a measurement thread and a discovery
// (its thread, or a request that will make one) are never there together;
// looked at between events and at every device call made on the window's
// thread.
class HandOverWatch {
public:
    explicit HandOverWatch(TMainForm &form) : form_(form) {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }
    void Look() {
        if (QThread::currentThread() != qApp->thread())
            return;
        const bool discovery = form_.DiscoveryThreadAlive() || form_.InitThreadRunning;
        if (form_.CurrentMainThread && discovery)
            ++overlaps;
    }
    int overlaps = 0;

private:
    TMainForm &form_;
    QTimer timer_;
};

using QueuedPairTest = WindowWithModule;

// Two inputs queued while the window's thread was busy, handled back to back.
TEST_P(QueuedPairTest, MeasurementAndDiscoveryNeverUseTheModuleTogether) {
    const ActionPair pair = GetParam();
    const Watchdog watchdog(PairName(::testing::TestParamInfo<ActionPair>(pair, 0)),
                            std::chrono::seconds(60));
    ChooseRun();
    // Device calls that take time, as over a real link.
    fake.RecvDelayMs = 1;
    HandOverWatch watch(*form);
    fake.OnCall = [this, &watch](const std::string &call) {
        gate.Pass(call);
        watch.Look();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // The window's own end (the fixture's) calls the device after the watch
    // is gone.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } const plainCalls{[this] { fake.OnCall = [this](const std::string &c) { gate.Pass(c); }; }};
    const int scansBefore = fake.CallCount("KOVA_GetCrates");
    const int opensBefore = fake.CallCount("KOVA8_Open");

    int performed = 0;
    for (Action a : {pair.first, pair.second})
        QMetaObject::invokeMethod(
            form.get(),
            [&, a] {
                Perform(a);
                ++performed;
            },
            Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return performed == 2 && !form->Busy; }));
    ASSERT_TRUE(DiscoveryOver());

    EXPECT_EQ(watch.overlaps, 0);
    EXPECT_EQ(fake.ModuleChangesDuringRecv(), 0);
    EXPECT_EQ(dialogs.Count(), 0u) << dialogs.Shown()[0].text.toStdString();
    if (pair.first == Action::StartButton) {
        // The discovery input came while the start waited with the busy
        // flag set: the measurement runs, nothing else happened.
        EXPECT_NE(form->CurrentMainThread, nullptr);
        EXPECT_EQ(fake.CallCount("KOVA8_Open"), opensBefore);
        form->StartMultimeterLMDSpeedButton->click();
    } else {
        // The discovery came first and ran; the start was refused.
        EXPECT_GT(fake.CallCount("KOVA8_Open"), opensBefore);
        if (pair.first == Action::Discover) {
            EXPECT_GT(fake.CallCount("KOVA_GetCrates"), scansBefore);
        }
        EXPECT_EQ(form->CurrentMainThread, nullptr);
        EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
        EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    }
    ASSERT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_EQ(form->ModuleState, kModuleReady);

    // The window is usable: a start measures.
    ChooseRun();
    form->StartMultimeterLMDSpeedButton->click();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown());
    form->StartMultimeterLMDSpeedButton->click();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_EQ(watch.overlaps, 0);
    EXPECT_EQ(dialogs.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, QueuedPairTest, ::testing::ValuesIn([] {
                             std::vector<ActionPair> pairs = Pairs(
                                 {Action::ModuleChange, Action::Discover}, {Action::StartButton});
                             for (const ActionPair &p :
                                  Pairs({Action::StartButton},
                                        {Action::ModuleChange, Action::Discover}))
                                 pairs.push_back(p);
                             return pairs;
                         }()),
                         PairName);

// Escape clears the busy flag while a start waits; «Обнаружить» pressed then
// stops the new measurement as soon as it can and runs at once, without
// waiting for some later stop.
TEST_F(QueuedPairTest, DiscoveryPressedDuringAStartRunsWithoutALaterStop) {
    const Watchdog watchdog("discovery during a start", std::chrono::seconds(60));
    ChooseRun();
    const int scansBefore = fake.CallCount("KOVA_GetCrates");
    bool came = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (came || form->MainRequestAllowed())
            return;
        came = true;
        Perform(Action::Escape);
        Perform(Action::Discover);
    });
    timer.start();
    form->StartMultimeterLMDSpeedButton->click();
    timer.stop();
    ASSERT_TRUE(came) << "the start never waited";
    ASSERT_TRUE(WaitUntil([&] { return fake.CallCount("KOVA_GetCrates") > scansBefore; }))
        << "the discovery waits for a stop nobody asks for";
    ASSERT_TRUE(DiscoveryOver());
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_EQ(form->ModuleState, kModuleReady);
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
}

// ---- a stop asked for from inside the measurement thread's own error dialog

// Does what a screen reader's action does while the dialog is up (the modal
// block does not hold it back), then lets the dialog close.
class ActingDialogService final : public platform::DialogService {
public:
    std::function<void()> act;
    std::vector<platform::DialogRequest> shown;
    void Show(QWidget *, const platform::DialogRequest &request) override {
        shown.push_back(request);
        if (act && request.kind == platform::DialogKind::ThreadMessage) {
            const auto once = std::move(act);
            act = nullptr;
            once();
        }
    }
};

using StopFromDialogTest = WindowWithModule;

std::string SecondName(const ::testing::TestParamInfo<ActionPair> &param) {
    return Name(param.param.second);
}

TEST_P(StopFromDialogTest, DialogClosesAndTheRunEndsWithoutAHang) {
    const Action action = GetParam().second;
    const Watchdog watchdog(Name(action), std::chrono::seconds(60));
    ActingDialogService acting;
    const platform::ScopedDialogService actingScope(acting);
    ChooseRun();
    TFakeModule &module = fake.Crates[0].Modules[0];
    module.RefuseStart = true;
    bool actionReturned = false;
    acting.act = [&] {
        module.RefuseStart = false;
        Perform(action);
        actionReturned = true;
    };
    const int closesBefore = fake.CallCount("KOVA8_Close");
    form->StartMultimeterLMDSpeedButton->click();
    ASSERT_TRUE(WaitUntil([&] { return actionReturned; }));
    ASSERT_EQ(acting.shown.size(), 1u);
    EXPECT_EQ(acting.shown[0].text, QStringLiteral("Не могу выполнить запуск сбора данных!!!"));

    if (Closes(action)) {
        ExpectClosedOnce(closesBefore);
        return;
    }
    ASSERT_TRUE(WaitUntil([&] {
        return !form->CurrentMainThread && form->Runs.State() != TRunState::Stopping && !form->Busy;
    }));
    ASSERT_TRUE(DiscoveryOver());
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
    EXPECT_EQ(form->ModuleState, kModuleReady);
    // Usable: a new start measures, and the exit command closes.
    ChooseRun();
    form->StartMultimeterLMDSpeedButton->click();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown());
    EXPECT_EQ(acting.shown.size(), 1u);
    const int closesNow = fake.CallCount("KOVA8_Close");
    Perform(Action::ExitCommand);
    ExpectClosedOnce(closesNow);
}

INSTANTIATE_TEST_SUITE_P(EachStop, StopFromDialogTest,
                         ::testing::ValuesIn(Pairs({Action::StartButton},
                                                   {Action::Discover, Action::ChannelBox,
                                                    Action::StartButton, Action::ReferenceList,
                                                    Action::Close, Action::ExitCommand})),
                         SecondName);

// ---- a close asked while a discovery step held the window's thread up

// Shows each thread dialog as a real modal window, which blocks the main
// window as the user's dialog does, and accepts it a moment later.
class ModalDialogService final : public platform::DialogService {
public:
    std::vector<platform::DialogRequest> shown;
    void Show(QWidget *parent, const platform::DialogRequest &request) override {
        shown.push_back(request);
        QDialog dialog(parent);
        dialog.setModal(true);
        QTimer::singleShot(200, &dialog, &QDialog::accept);
        dialog.exec();
    }
};

using HeldUpWindowTest = WindowWithModule;

// The crate server accepts and never answers: the scan holds the window's
// thread until the library gives up, and the close the user asked meanwhile
// (the title bar's, or the exit command) comes only then, with the run's
// message about to go up. It closes the window once the run has ended.
TEST_F(HeldUpWindowTest, CloseAskedWhileADiscoveryHeldTheWindowUpClosesAfterTheRun) {
    for (const Action close : {Action::Close, Action::ExitCommand}) {
        SCOPED_TRACE(Name(close));
        const Watchdog watchdog(Name(close), std::chrono::seconds(60));
        if (!form) {
            form = std::make_unique<TMainForm>(nullptr, &fake);
            form->show();
            ASSERT_TRUE(WaitUntil([&] { return form->StartupState == 3; }));
            ASSERT_TRUE(DiscoveryOver());
        }
        ModalDialogService modal;
        const platform::ScopedDialogService modalScope(modal);
        fake.RefuseCrateList = true;
        bool asked = false;
        fake.OnCall = [&](const std::string &call) {
            if (asked || call != "KOVA_Open" || QThread::currentThread() != qApp->thread())
                return;
            asked = true;
            // Queued behind the held-up step, as the window system queues it.
            QMetaObject::invokeMethod(
                qApp,
                [this, close] {
                    QWindow *window = form->windowHandle();
                    if (close == Action::Close) {
                        window->close();
                    } else {
                        // Ctrl+Q from the window system: dropped once a modal
                        // dialog blocks the window.
                        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
                        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Q,
                                          Qt::ControlModifier);
                    }
                },
                Qt::QueuedConnection);
        };
        const int closesBefore = fake.CallCount("KOVA8_Close");
        Perform(Action::Discover);
        ASSERT_TRUE(WaitUntil([&] { return asked; }));
        ExpectClosedOnce(closesBefore);
        ASSERT_EQ(modal.shown.size(), 1u);
        EXPECT_EQ(modal.shown[0].text, QStringLiteral("Не могу найти ни одного KOVA крейта!"));
        fake.OnCall = nullptr;
        fake.RefuseCrateList = false;
        form.reset();
    }
}

// ---- the lamps after a stop, whenever it falls

struct LampCase {
    const char *name;
    bool inPause; // between the values and the lamps; else in a later receive
    Action stop;
};

class LampsAfterStopTest : public WindowWithModule {};

TEST_F(LampsAfterStopTest, EnabledChannelsLightGreenWhereverTheStopFalls) {
    const LampCase cases[] = {
        {"pause, start button", true, Action::StartButton},
        {"pause, Escape", true, Action::Escape},
        {"pause, reference", true, Action::ReferenceList},
        {"receive, start button", false, Action::StartButton},
        {"receive, Escape", false, Action::Escape},
        {"receive, reference", false, Action::ReferenceList},
    };
    const QColor green = platform::ColorFromWin(platform::clGreen);
    const QColor off = platform::ButtonFaceColor();
    for (const LampCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Watchdog watchdog(c.name, std::chrono::seconds(60));
        ChooseRun();
        form->StartMultimeterLMDSpeedButton->click();
        ASSERT_NE(form->CurrentMainThread, nullptr);
        if (c.inPause) {
            ASSERT_TRUE(WaitUntil([&] {
                const QString text = Panel(0).ValueLMDEdit->text();
                return !text.isEmpty() && Panel(0).FlashLed->ShownColor() == off;
            }));
        } else {
            // The next block's receive, after the lamps of this run's first.
            ASSERT_TRUE(ValueShown());
            fake.HoldRecv();
            ASSERT_TRUE(WaitUntil([&] { return fake.RecvsUnderWay() == 1; }));
            QTimer::singleShot(50, [&] { fake.ReleaseRecv(); });
        }
        Perform(c.stop);
        ASSERT_TRUE(WaitUntil([&] { return !form->CurrentMainThread && !form->Busy; }));
        fake.ReleaseRecv();
        EXPECT_EQ(Panel(0).FlashLed->ShownColor(), green);
        EXPECT_EQ(Panel(1).FlashLed->ShownColor(), off);
        EXPECT_EQ(dialogs.Count(), 0u);
    }
}

// ---- what a close saves

class CloseSavingTest : public WindowWithModule {
protected:
    // The file holds the user's settings: automatic saving on, channels 1
    // and 3 on their ranges 1 and 4.
    void WriteUserSettings() {
        Quietly([&] {
            form->AutoSaveSettingsLMDCheckBox->setChecked(true);
            form->AllChannelsLMDCheckBox->setCheckState(Qt::PartiallyChecked);
            form->CommonInputRangeLMDComboBox->setCurrentIndex(-1);
            for (int i = 0; i < kChannelCount; ++i)
                Panel(i).ChannelNumberLMDCheckBox->setChecked(i == 0 || i == 2);
            Panel(0).InputRangeLMDComboBox->setCurrentIndex(1);
            Panel(2).InputRangeLMDComboBox->setCurrentIndex(4);
        });
        ASSERT_TRUE(form->SaveIniFile(settings::SettingsFilePath()));
        fileBefore = FileBytes();
    }
    static QByteArray FileBytes() {
        QFile file(settings::SettingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool FileSaysChannelOn(int channel) {
        const TIniFile ini(settings::SettingsFilePath());
        return ini.ReadBool(settings::kModuleSection, settings::ChannelEnableKey(channel), false);
    }
    // The window again after a case that closed it, as a user starts it anew.
    void ShowNewWindow() {
        form = std::make_unique<TMainForm>(nullptr, &fake);
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return form->StartupState == 3; }));
        ASSERT_TRUE(DiscoveryOver());
    }
    QByteArray fileBefore;
};

// A close during a discovery: the file comes out as it went in.
TEST_F(CloseSavingTest, CloseDuringADiscoveryLeavesTheFileAsItWas) {
    enum class Moment { RequestQueued, ModuleOpenUnderWay, AfterAFailedRun };
    const std::pair<const char *, Moment> moments[] = {
        {"request queued", Moment::RequestQueued},
        {"module open under way", Moment::ModuleOpenUnderWay},
        {"after a run that found nothing", Moment::AfterAFailedRun},
    };
    for (const auto &[name, moment] : moments) {
        SCOPED_TRACE(name);
        const Watchdog watchdog(name, std::chrono::seconds(60));
        if (!form) {
            ASSERT_NO_FATAL_FAILURE(ShowNewWindow());
        }
        fake.RefuseCrateList = false;
        WriteUserSettings();
        int closesBefore = fake.CallCount("KOVA8_Close");
        if (moment == Moment::ModuleOpenUnderWay)
            gate.Hold();
        if (moment == Moment::AfterAFailedRun)
            fake.RefuseCrateList = true;
        Perform(Action::Discover);
        if (moment == Moment::ModuleOpenUnderWay) {
            ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
            closesBefore = fake.CallCount("KOVA8_Close"); // the scan's own
            QTimer::singleShot(100, [&] { gate.Release(); });
        }
        if (moment == Moment::AfterAFailedRun) {
            ASSERT_TRUE(DiscoveryOver());
            ASSERT_EQ(dialogs.Count(), 1u);
            dialogs.Clear();
        }
        Perform(Action::Close);
        ExpectClosedOnce(closesBefore);
        EXPECT_EQ(FileBytes(), fileBefore);
        form.reset();
        gate.Release();
    }
}

// The other module chosen in the list, and the window closed while it opens:
// the controls hold the loaded settings, so the close saves them with the new
// slot and the window's place.
TEST_F(CloseSavingTest, CloseWhileAnotherModuleOpensSavesTheNewSlot) {
    const Watchdog watchdog("close while a module opens", std::chrono::seconds(60));
    WriteUserSettings();
    ASSERT_EQ(TIniFile(settings::SettingsFilePath())
                  .ReadInteger(settings::kDetectionSection, settings::kModuleSlotKey, -1),
              3);
    form->move(form->x() + 7, form->y() + 5);
    const QPoint place = form->pos();
    gate.Hold();
    ChooseListItem(form->ModulesComboBox, 1);
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    QTimer::singleShot(100, [&] { gate.Release(); });
    Perform(Action::Close);
    ASSERT_TRUE(WaitUntil([&] { return form->Runs.State() == TRunState::Closed; }));
    const TIniFile ini(settings::SettingsFilePath());
    EXPECT_EQ(ini.ReadInteger(settings::kDetectionSection, settings::kModuleSlotKey, -1), 5);
    EXPECT_EQ(ini.ReadInteger(settings::kAppSection, settings::kWindowTopKey, -1), place.y());
    EXPECT_EQ(ini.ReadInteger(settings::kAppSection, settings::kWindowLeftKey, -1), place.x());
    EXPECT_TRUE(FileSaysChannelOn(2)) << "the loaded channels were saved";
}

TEST_F(CloseSavingTest, CloseAfterTheRunSavesWhatItLoadedAndTheUsersChange) {
    WriteUserSettings();
    Perform(Action::Discover);
    ASSERT_TRUE(DiscoveryOver());
    EXPECT_TRUE(Panel(2).ChannelNumberLMDCheckBox->isChecked()) << "the run loaded the file";
    Panel(4).ChannelNumberLMDCheckBox->click();
    Perform(Action::Close);
    ASSERT_TRUE(WaitUntil([&] { return form->Runs.State() == TRunState::Closed; }));
    EXPECT_TRUE(FileSaysChannelOn(0));
    EXPECT_FALSE(FileSaysChannelOn(1));
    EXPECT_TRUE(FileSaysChannelOn(2));
    EXPECT_TRUE(FileSaysChannelOn(4));
}

// A close put off until a stop has ended saves as it would have then: not
// when a handler held the busy flag (the start button's, then the window's
// close button), but after the Escape key, which leaves the flag alone, and
// with the exit command, which clears it first.
TEST_F(CloseSavingTest, CloseThatWaitsForAStopSavesOnlyWhenItWouldHave) {
    struct Case {
        Action stop;
        Action close;
        bool saves;
    };
    const Case cases[] = {
        {Action::StartButton, Action::Close, false},
        {Action::Escape, Action::Close, true},
        {Action::StartButton, Action::ExitCommand, true},
        {Action::Escape, Action::ExitCommand, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(Name(c.stop)) + ", then " + Name(c.close));
        const Watchdog watchdog(Name(c.close), std::chrono::seconds(60));
        if (!form) {
            ASSERT_NO_FATAL_FAILURE(ShowNewWindow());
        }
        WriteUserSettings();
        StartHeldRun(); // channel 1 alone: the controls now differ from the file
        const int closesBefore = fake.CallCount("KOVA8_Close");
        const SecondSeen seen = RunPair(
            {c.stop, c.close}, [&] { return form->Runs.State() == TRunState::Stopping; },
            [&] { fake.ReleaseRecv(); });
        ASSERT_TRUE(seen.came);
        ExpectClosedOnce(closesBefore);
        if (c.saves) {
            EXPECT_NE(FileBytes(), fileBefore);
            EXPECT_FALSE(FileSaysChannelOn(2));
        } else {
            EXPECT_EQ(FileBytes(), fileBefore);
        }
        form.reset();
    }
}

} // namespace
