/*
 * These tests cover the multimeter page. The start button launches a TMainThread that configures
 * the fake module, receives blocks and writes each enabled channel's mean into its panel. The
 * fixture scripts one fake module, opens it into the window's descriptor and fixes the rate and
 * block time. Quietly changes controls with Busy set, so no handler runs, and Select builds the
 * channel set through it. The tests check the descriptor after configuration, the display formats,
 * and that each failure is shown once with the buffers freed and the module stopped. They also
 * cover each way a run stops, and the links between the all-channels box, the common range and the
 * panels.
 */
#include "forms/mainform.h"
#include "forms/windowmessage.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "tests/support/fakekovadevice.h"
#include "tests/support/userchoice.h"
#include "tests/support/waituntil.h"
#include "threads/mainthread.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString kStart = QStringLiteral("С   Т   А   Р   Т");
const QString kStop = QStringLiteral("С   Т   О   П");

// A window with the fake's one module open and ready, as a discovery leaves it.
class MultimeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.ScriptOneModule();
        Module().SampleRateHz = 150.0; // 0.05 s gives N = 8
        // A copy of the module as scripted, which the failure cases restore after each case.
        pristine = Module();
        form = std::make_unique<TMainForm>(nullptr, &fake);
        // Both calls must return 0 before the window's descriptor can be used by a run.
        ASSERT_EQ(fake.KOVA8_Init(&form->Descriptor), 0);
        ASSERT_EQ(fake.KOVA8_Open(&form->Descriptor, 0x7F000001, 11111, "2T000001", 3, "KOVA8.bio"),
                  0);
        form->ModuleState = 2;
        form->MaxAcquisitionTime = 0.05;
        // Every range gets a four-digit format, so a value of 12.5 mV reads "12.5000".
        for (QString &format : form->DisplayFormats)
            format = QStringLiteral("0.0000");
        // Reference index 1 and the enabled panels are set without running handlers, as a settings
        // load would set them.
        Quietly([&] {
            form->ReferenceVoltageLMDComboBox->setCurrentIndex(1);
            form->EnableChannelPanels();
        });
    }
    void TearDown() override {
        form.reset();
        // The allocation failure switch is static and outlives the window, so it is turned off
        // here for the next test.
        TMainThread::FailAllocationForTesting(0);
    }

    TFakeModule &Module() { return fake.Crates[0].Modules[0]; }
    TKova8AdcChannelFrame &Panel(int i) {
        return *form->ChannelPanels[static_cast<std::size_t>(i)];
    }

    // Changes controls the way the settings load does: no handler runs.
    void Quietly(const std::function<void()> &change) {
        // Busy stays set for the whole change and is cleared only after it, so no handler sees any
        // intermediate state.
        form->Busy = true;
        change();
        form->Busy = false;
    }
    // Enables exactly the given channels, each with its range index.
    void Select(const std::vector<std::pair<int, int>> &channelRanges) {
        // Every box is unticked first, so exactly the listed channels end up on. A range of -1
        // leaves that channel with no range.
        Quietly([&] {
            for (int i = 0; i < 8; ++i)
                Panel(i).ChannelNumberLMDCheckBox->setChecked(false);
            for (auto [channel, range] : channelRanges) {
                Panel(channel).ChannelNumberLMDCheckBox->setChecked(true);
                Panel(channel).InputRangeLMDComboBox->setCurrentIndex(range);
            }
            form->EnableChannelPanels();
        });
    }
    void PressStart() { form->StartMultimeterLMDSpeedButton->click(); }
    // Waits until a block's value stands in the channel's box.
    bool ValueShown(int channel) {
        // The box counts as shown only once it holds something other than empty text or the
        // "--------" placeholder.
        return WaitUntil([&] {
            const QString text = Panel(channel).ValueLMDEdit->text();
            return !text.isEmpty() && text != QStringLiteral("--------");
        });
    }
    bool RunEnded() {
        // Both conditions are needed: a failed run ends but its thread object stays until
        // StopThread removes it.
        return WaitUntil([&] { return form->MeasurementFinished && form->CurrentMainThread; });
    }

    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService scoped{dialogs};
    TFakeKovaDevice fake;
    TFakeModule pristine;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MultimeterTest, RunConfiguresTheModuleAndShowsEachChannelsMean) {
    // Panel 0 uses range index 0 and panel 2 uses range index 2. Panel 1 stays off.
    Select({{0, 0}, {2, 2}});
    Module().InputMv[0] = 12.5;
    Module().InputMv[1] = 50.0; // not enabled: never shown
    Module().InputMv[2] = -2.5;
    PressStart();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown(2));
    const TMainThread &thread = *form->CurrentMainThread;

    const Kova8Descriptor &d = form->Descriptor;
    EXPECT_EQ(d.RecordSize, 1220u);
    EXPECT_EQ(d.AcquisitionMode, 2u);
    EXPECT_EQ(d.Switch1, 0u);
    EXPECT_EQ(d.Switch2, 1u);
    EXPECT_EQ(d.ReferenceVoltage, 1u);
    EXPECT_EQ(d.Reserved92, 0u);
    EXPECT_EQ(d.LChannelCount, 2u);
    // The expected words come from the fake's own encoder. The second arguments, 3 and 1, equal
    // the RangeCodes entries for range indices 0 and 2.
    EXPECT_EQ(d.LChannels[0], fake.KOVA8_CreateLChannel2(1, 3, 0));
    EXPECT_EQ(d.LChannels[1], fake.KOVA8_CreateLChannel2(3, 1, 0));
    // Each panel maps to its position in the logical channel list, or to -1 when it is off.
    const std::array<std::int16_t, 8> logical{0, -1, 1, -1, -1, -1, -1, -1};
    EXPECT_EQ(thread.LogicalIndex, logical);
    // Eight samples per channel times two channels gives 16.
    EXPECT_EQ(thread.SamplesPerChannel, 8u);
    EXPECT_EQ(thread.TotalSamples, 16u);

    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStop);
    EXPECT_EQ(Panel(0).ValueLMDEdit->text(), QStringLiteral("12.5000"));
    EXPECT_EQ(Panel(2).ValueLMDEdit->text(), QStringLiteral("-2.5000"));
    EXPECT_EQ(Panel(0).ValueFontColor(), platform::ColorFromWin(platform::clLime));
    EXPECT_TRUE(Panel(1).ValueLMDEdit->text().isEmpty()) << "emptied at the start, never measured";

    // StopThread returns only after the run has ended, so the module and button checks can follow
    // at once.
    form->StopThread();
    EXPECT_EQ(fake.LastRecvWords, 4u) << "one frame per receive request";
    EXPECT_EQ(fake.LastRecvTimeout, 5000u);
    EXPECT_FALSE(fake.Running(&form->Descriptor));
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
    EXPECT_TRUE(form->MeasurementFinished);
    EXPECT_EQ(dialogs.Count(), 0u);
    // The value boxes keep the last values after the run.
    EXPECT_EQ(Panel(0).ValueLMDEdit->text(), QStringLiteral("12.5000"));
}

TEST_F(MultimeterTest, DisplayFormatIsTheOneOfTheRangeAtTheStart) {
    Select({{1, 3}});
    Module().InputMv[1] = 1.234567;
    // Range 3 is given a six-digit format before the start, because the format is taken when the
    // run starts.
    form->DisplayFormats[3] = QStringLiteral("0.000000");
    PressStart();
    ASSERT_TRUE(ValueShown(1));
    const QString text = Panel(1).ValueLMDEdit->text();
    // "1.234567" has eight characters, which shows six decimals. The tolerance allows for the mean
    // the fake produces.
    EXPECT_EQ(text.size(), QStringLiteral("1.234567").size()) << text.toStdString();
    EXPECT_NEAR(text.toDouble(), 1.234567, 0.0001);
    // The lamps light once the values are written.
    ASSERT_TRUE(WaitUntil([&] {
        return Panel(1).FlashLed->ShownColor() == platform::ColorFromWin(platform::clGreen);
    }));
    // Panel 0 is off, so its lamp keeps the button face colour.
    EXPECT_EQ(Panel(0).FlashLed->ShownColor(), platform::ButtonFaceColor());
}

// One way for a run to fail. apply changes the fake or the window before the start, and
// startCalled says whether KOVA8_Start must have been reached.
struct FailureCase {
    const char *name;
    std::function<void(TFakeModule &, TMainForm &)> apply;
    QString text;
    bool startCalled;
};

TEST_F(MultimeterTest, EveryFailureIsShownOnceAndTheRunEndsCleanly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The time cases work from 150 Hz: 0.001 s gives 0.15 samples and so none, while 1e12 s gives
    // 1.5e14 samples, beyond 32 bits. Allocation failures 1 to 4 hit RcvBuffer, Data,
    // DataPerChannel and Window in that order.
    const FailureCase cases[] = {
        // The ending's stop fails as well: only the first message shows.
        {"stop before configuring", [](TFakeModule &m, TMainForm &) { m.RefuseStop = true; },
         QStringLiteral("Не могу остановить сбор данных!!!"), false},
        {"configuration refused", [](TFakeModule &m, TMainForm &) { m.RefuseSetAdc = true; },
         QStringLiteral("Не могу выполнить установку параметров АЦП!!!"), false},
        {"receive buffer",
         [](TFakeModule &, TMainForm &) { TMainThread::FailAllocationForTesting(1); },
         QStringLiteral("Не могу выделить память под RcvBuffer!"), false},
        {"data buffer",
         [](TFakeModule &, TMainForm &) { TMainThread::FailAllocationForTesting(2); },
         QStringLiteral("Не могу выделить память под Data!"), false},
        {"channel buffer",
         [](TFakeModule &, TMainForm &) { TMainThread::FailAllocationForTesting(3); },
         QStringLiteral("Не могу выделить память под DataPerChannel!"), false},
        {"window buffer",
         [](TFakeModule &, TMainForm &) { TMainThread::FailAllocationForTesting(4); },
         QStringLiteral("Не могу выделить память под Window!"), false},
        {"start refused", [](TFakeModule &m, TMainForm &) { m.RefuseStart = true; },
         QStringLiteral("Не могу выполнить запуск сбора данных!!!"), true},
        {"stream broken", [](TFakeModule &m, TMainForm &) { m.DropAfterWords = 8; },
         QStringLiteral("Не могу получить данные с модуля!"), true},
        {"stream stalls", [](TFakeModule &m, TMainForm &) { m.StallAfterWords = 8; },
         QStringLiteral("Не принято ни одного отсчёта с модуля!"), true},
        {"short receive", [](TFakeModule &m, TMainForm &) { m.StallAfterWords = 9; },
         QStringLiteral("Принято неправильное кол-во данных с модуля!"), true},
        {"malformed words", [](TFakeModule &m, TMainForm &) { m.CorruptAfterWords = 4; },
         QStringLiteral("Не могу обработать полученные данные с модуля!"), true},
        {"negative time", [](TFakeModule &, TMainForm &f) { f.MaxAcquisitionTime = -0.5; },
         QStringLiteral("Недопустимое время сбора данных!"), false},
        {"time not a number", [nan](TFakeModule &, TMainForm &f) { f.MaxAcquisitionTime = nan; },
         QStringLiteral("Недопустимое время сбора данных!"), false},
        {"no sample in the block",
         [](TFakeModule &, TMainForm &f) { f.MaxAcquisitionTime = 0.001; },
         QStringLiteral("Слишком малое время сбора данных: не набирается ни одного отсчёта!"),
         false},
        {"block beyond 32 bits", [](TFakeModule &, TMainForm &f) { f.MaxAcquisitionTime = 1e12; },
         QStringLiteral("Слишком большое время сбора данных!"), false},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Select({{0, 0}, {2, 2}});
        c.apply(Module(), *form);
        dialogs.Clear();
        fake.ClearCalls();
        PressStart();
        ASSERT_TRUE(RunEnded());
        const auto shown = dialogs.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, kMainThreadCaption);
        EXPECT_EQ(fake.CallCount("KOVA8_Start") > 0, c.startCalled);
        EXPECT_FALSE(fake.Running(&form->Descriptor));
        EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
        EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
        // The thread object is still there after the run ends, but all four of its buffers are
        // already freed.
        const TMainThread &thread = *form->CurrentMainThread;
        EXPECT_EQ(thread.RcvBuffer, nullptr);
        EXPECT_EQ(thread.Data, nullptr);
        EXPECT_EQ(thread.DataPerChannel, nullptr);
        EXPECT_EQ(thread.Window, nullptr);
        // The idle thread goes with the next stop; the window is usable again.
        form->StopThread();
        EXPECT_EQ(form->CurrentMainThread, nullptr);
        // The module, the block time and the allocation switch are restored so that the next case
        // starts from the fixture's state, while the window itself is reused.
        Module() = pristine;
        form->MaxAcquisitionTime = 0.05;
        TMainThread::FailAllocationForTesting(0);
    }
}

// An exception in the preparation leaves the job at once: the thread body
// reports it, and the ending (module stop, start button, finished flag) does
// not run.
TEST_F(MultimeterTest, ExceptionInThePreparationSkipsTheEnding) {
    Select({{0, 0}});
    // The hook throws while the configuration call is under way, so the exception leaves the
    // preparation from inside the fake.
    fake.OnCall = [](const std::string &call) {
        if (call == "KOVA8_SetADC")
            throw std::runtime_error("the configuration step failed");
    };
    PressStart();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Count() == 1u; }));
    // The hook is removed before the stop, so no later call throws.
    fake.OnCall = nullptr;
    EXPECT_EQ(dialogs.Shown()[0].text,
              QStringLiteral("Опаньки!!!\nПоймали неустранимое исключение в потоке "
                             "'MainThread'!!!\nСрочно сообщите разработчику!"));
    // The only stop counted is the one the preparation makes before configuring. The ending's stop
    // never runs.
    const int stopsAtTheError = fake.CallCount("KOVA8_Stop");
    EXPECT_EQ(stopsAtTheError, 1) << "the configuration's own stop only";
    EXPECT_EQ(fake.CallCount("KOVA8_Start"), 0);
    EXPECT_FALSE(form->MeasurementFinished);
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStop);
    // The window still stops the idle thread.
    form->StopThread();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    // StopThread removes the idle thread without stopping the module a second time.
    EXPECT_EQ(fake.CallCount("KOVA8_Stop"), stopsAtTheError);
    EXPECT_EQ(dialogs.Count(), 1u);
}

// A fast double click from rest: the second click comes while the start
// waits with the busy flag set. The measurement runs and the button stays
// down, as the accessibility interface reports it too.
TEST_F(MultimeterTest, DoubleClickLeavesTheButtonDownWhileTheRunMeasures) {
    Select({{0, 0}});
    bool second = false;
    QTimer timer;
    timer.setInterval(1);
    // The timer fires while the first click's start is still waiting. It clicks only once, and
    // only while the window refuses a new request.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (second || form->MainRequestAllowed())
            return;
        second = true;
        PressStart();
    });
    timer.start();
    PressStart();
    timer.stop();
    // A second click that never happened would mean the start did not wait, and the test would
    // check nothing.
    ASSERT_TRUE(second) << "the start never waited";
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown(0));
    QAbstractButton *button = form->StartMultimeterLMDSpeedButton;
    EXPECT_EQ(button->text(), kStop);
    EXPECT_TRUE(button->isChecked());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().checked);
    // A third click on the button that is down stops the run.
    PressStart();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST_F(MultimeterTest, ChannelsThatCannotBeConfiguredAreRefusedBeforeTheModuleStarts) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> channels;
        QString text;
    };
    // Panel index 4 is reported as channel 5. Both cases are refused before any configuration or
    // start call.
    const Case cases[] = {
        {"no channel", {}, QStringLiteral("Необходимо выбрать не менне одного активного канала!")},
        {"channel 5 without range",
         {{0, 1}, {4, -1}},
         QStringLiteral("Не выбран предел измерений для канала 5!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.channels);
        dialogs.Clear();
        fake.ClearCalls();
        PressStart();
        ASSERT_TRUE(RunEnded());
        const auto shown = dialogs.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(fake.CallCount("KOVA8_Start"), 0);
        EXPECT_EQ(fake.CallCount("KOVA8_SetADC"), 0);
        EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
        // The refused run leaves an idle thread, which is stopped so the next case starts clean.
        form->StopThread();
    }
}

TEST_F(MultimeterTest, StopInTheMiddleOfABlockStopsTheModuleAndShowsNothing) {
    Select({{0, 0}});
    Module().SampleRateHz = 1000.0;
    // At 1000 Hz, 0.5 s makes 500 samples, and a receive delay of 2 ms makes the block last about
    // a second, long enough to stop in its middle.
    form->MaxAcquisitionTime = 0.5; // 500 receives of 2 ms each
    fake.RecvDelayMs = 2;
    PressStart();
    ASSERT_TRUE(WaitUntil([&] { return fake.CallCount("KOVA8_Recv") > 20; }));
    form->StopThread();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    // No ProcessData call and fewer than 500 receives show that the block was cut short and never
    // processed.
    EXPECT_EQ(fake.CallCount("KOVA8_ProcessData"), 0);
    EXPECT_LT(fake.CallCount("KOVA8_Recv"), 500);
    EXPECT_FALSE(fake.Running(&form->Descriptor));
    EXPECT_EQ(dialogs.Count(), 0u);
    EXPECT_EQ(Panel(0).ValueLMDEdit->text(), QString()) << "no partial block shown";
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
}

TEST_F(MultimeterTest, PressingTheDownButtonStopsTheRun) {
    Select({{0, 0}});
    PressStart();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    // The run is taken to have processed at least one block before the second click, so the stop
    // acts on a run that is measuring.
    ASSERT_TRUE(WaitUntil([&] { return fake.CallCount("KOVA8_ProcessData") > 0; }));
    PressStart();
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    EXPECT_FALSE(fake.Running(&form->Descriptor));
}

// ---- the page's controls

TEST_F(MultimeterTest, TickingAllChannelsStopsTheRunAndEnablesEveryChannel) {
    Select({{0, 0}});
    PressStart();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    // The change is made outside Quietly, so its handler runs: it stops the run and ticks every
    // channel.
    form->AllChannelsLMDCheckBox->setCheckState(Qt::Checked);
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Panel(i).ChannelNumberLMDCheckBox->isChecked());
        EXPECT_TRUE(Panel(i).InputRangeLMDComboBox->isEnabled());
        EXPECT_TRUE(Panel(i).ValueLMDEdit->isEnabled());
    }
    EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
    EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());

    // Unticking turns every channel off, disables its range list and puts back the placeholder.
    form->AllChannelsLMDCheckBox->setCheckState(Qt::Unchecked);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(Panel(i).ChannelNumberLMDCheckBox->isChecked());
        EXPECT_FALSE(Panel(i).InputRangeLMDComboBox->isEnabled());
        EXPECT_EQ(Panel(i).ValueLMDEdit->text(), QStringLiteral("--------"));
    }
}

TEST_F(MultimeterTest, OneChannelBoxKeepsTheAllChannelsBoxInStep) {
    form->AllChannelsLMDCheckBox->setCheckState(Qt::Checked);
    // The lamp is lit so that unticking the box can be seen to reset it to the button face colour.
    Panel(2).SetLampState(TKova8AdcChannelFrame::LampState::Green);
    Panel(2).ChannelNumberLMDCheckBox->setChecked(false);
    EXPECT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(Panel(2).ValueLMDEdit->text(), QStringLiteral("--------"));
    EXPECT_FALSE(Panel(2).ValueLMDEdit->isEnabled());
    EXPECT_FALSE(Panel(2).InputRangeLMDComboBox->isEnabled());
    EXPECT_EQ(Panel(2).FlashLed->ShownColor(), platform::ButtonFaceColor());
    Panel(2).ChannelNumberLMDCheckBox->setChecked(true);
    EXPECT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::Checked);
    EXPECT_TRUE(Panel(2).ValueLMDEdit->isEnabled());

    // From grey, a click means all.
    Panel(5).ChannelNumberLMDCheckBox->setChecked(false);
    ASSERT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::PartiallyChecked);
    // A click on a partially checked box makes it fully checked and ticks every channel, including
    // panel 5.
    form->AllChannelsLMDCheckBox->click();
    EXPECT_EQ(form->AllChannelsLMDCheckBox->checkState(), Qt::Checked);
    EXPECT_TRUE(Panel(5).ChannelNumberLMDCheckBox->isChecked());
}

TEST_F(MultimeterTest, CommonRangeAndPanelRangesAgreeBothWays) {
    form->CommonInputRangeLMDComboBox->setCurrentIndex(0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Panel(i).InputRangeLMDComboBox->currentIndex(), 0);
    // A panel that differs from the others clears the common range to -1.
    Panel(4).InputRangeLMDComboBox->setCurrentIndex(2);
    EXPECT_EQ(form->CommonInputRangeLMDComboBox->currentIndex(), -1);
    form->CommonInputRangeLMDComboBox->setCurrentIndex(2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Panel(i).InputRangeLMDComboBox->currentIndex(), 2);
    Panel(4).InputRangeLMDComboBox->setCurrentIndex(5);
    // The panel moves away and then back to 2. With every panel agreeing again, the common box
    // returns to 2.
    Panel(4).InputRangeLMDComboBox->setCurrentIndex(2);
    EXPECT_EQ(form->CommonInputRangeLMDComboBox->currentIndex(), 2);
}

TEST_F(MultimeterTest, ReferenceChangeStopsTheRunAndChangesNothingElse) {
    Select({{0, 0}, {3, 6}});
    PressStart();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    // The reference change stops the run but keeps the channel selection and the ranges.
    form->ReferenceVoltageLMDComboBox->setCurrentIndex(0);
    EXPECT_EQ(form->CurrentMainThread, nullptr);
    EXPECT_EQ(form->ReferenceVoltageLMDComboBox->currentIndex(), 0);
    EXPECT_TRUE(Panel(0).ChannelNumberLMDCheckBox->isChecked());
    EXPECT_TRUE(Panel(3).ChannelNumberLMDCheckBox->isChecked());
    EXPECT_FALSE(Panel(1).ChannelNumberLMDCheckBox->isChecked());
    EXPECT_EQ(Panel(3).InputRangeLMDComboBox->currentIndex(), 6);
    // The next run reads the new choice.
    PressStart();
    // The next run configures the module with the new reference index.
    ASSERT_TRUE(WaitUntil([&] {
        return fake.CallCount("KOVA8_SetADC") > 0 && form->Descriptor.ReferenceVoltage == 0;
    }));
}

// Records the discovery requests the window posts to itself and swallows
// them, so no discovery run starts behind the test.
class DiscoveryRequestRecorder : public QObject {
public:
    // The mode carried by each discovery request, in the order the requests arrived.
    std::vector<std::uintptr_t> modes;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != kDiscoveryRequestEvent)
            return false;
        // The mode is read from WParam. Returning true swallows the event, so the window never
        // starts a discovery.
        modes.push_back(static_cast<const TWindowMessage *>(event)->WParam);
        return true;
    }
};

TEST_F(MultimeterTest, ChoosingAnotherCrateOrModuleStopsTheRunFirst) {
    struct Case {
        const char *name;
        QComboBox *TMainForm::*list;
        std::uintptr_t mode; // the discovery the choice asks for
    };
    const Case cases[] = {
        {"another module", &TMainForm::ModulesComboBox, 1},
        {"another crate", &TMainForm::KovaCratesComboBox, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Select({{0, 0}});
        DiscoveryRequestRecorder requests;
        form->installEventFilter(&requests);
        Quietly([&] {
            // Both lists get two items and the window gets two crates, so choosing item 1 really
            // changes the selection.
            for (QComboBox *list : {form->KovaCratesComboBox, form->ModulesComboBox}) {
                list->clear();
                list->addItems({QStringLiteral("first"), QStringLiteral("second")});
                list->setCurrentIndex(0);
            }
            form->CrateCount = 2;
            form->SelectedCrateIndex = 0;
            form->ModuleSerials[0][1] = {'8', 'K', '9', '9', '9', '9', '9', '9'};
            form->ModuleSerialNumberLMDLabel->setText(QStringLiteral("8K000001"));
            // The request the last case swallowed never reached the window.
            form->Runs = TRunCoordinator{};
        });
        PressStart();
        ASSERT_NE(form->CurrentMainThread, nullptr);
        ASSERT_TRUE(ValueShown(0));

        // Item 1 is chosen the way a user would choose it, so the list's own handler runs.
        ChooseListItem(form.get()->*c.list, 1);
        // The run has already ended when the choice returns, before the posted request is
        // delivered.
        EXPECT_EQ(form->CurrentMainThread, nullptr) << "the run ends before the request";
        EXPECT_FALSE(fake.Running(&form->Descriptor));
        EXPECT_EQ(form->StartMultimeterLMDSpeedButton->text(), kStart);
        // Delivers the posted request to the filter, which must record exactly one request with
        // this case's mode.
        QCoreApplication::sendPostedEvents(form.get());
        EXPECT_EQ(requests.modes, std::vector<std::uintptr_t>{c.mode});
        // The filter is removed before the recorder leaves scope at the end of the iteration, so
        // the next case installs its own.
        form->removeEventFilter(&requests);
    }
}

} // namespace
