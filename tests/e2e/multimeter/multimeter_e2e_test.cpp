// The measurement against the simulated crate server, through the real
// crate and module libraries: known inputs give known values to the last
// displayed digit, stream faults give their messages, and the window can
// start again afterwards.

#include "forms/mainform.h"
#include "tests/support/crateserverprocess.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/waituntil.h"
#include "tests/support/windowpanels.h"
#include "threads/mainthread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Config(const std::string &faults) {
    // Faults go inside the braces as a bare key list such as "drop_after_words": 24, or nothing
    // for a clean run.
    return R"({ "pacing": true, "crates": [ { "serial": "2T000002", "modules": [
      { "slot": 3, "serial": "8K000123", "variant": 2, "sample_rate_hz": 1000,
        "channels": [ { "dc_mV": 12.3456 }, { "dc_mV": -7.25 }, { "dc_mV": 50 },
                      { "dc_mV": 33.3 }, { "dc_mV": -3 }, { "dc_mV": 0.0015 } ],
        "faults": {)" +
           faults + R"(} } ] } ] })";
}

class MultimeterE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server starts first so its port is known when the module is opened.
        server = std::make_unique<kovatest::TCrateServerProcess>(Config(""));
        form = std::make_unique<TMainForm>();
        OpenModule();
        form->MaxAcquisitionTime = 0.05;
        // Four decimals make the displayed text show the input to 0.1 µV, such as "12.3456".
        for (QString &format : form->DisplayFormats)
            format = QStringLiteral("0.0000");
        Quietly([&] {
            form->ReferenceVoltageLMDComboBox->setCurrentIndex(1);
            // Channel k+1 on range index r.
            const std::vector<std::pair<int, int>> channels{{0, 0}, {1, 3}, {2, 2},
                                                            {3, 5}, {4, 7}, {5, 3}};
            for (auto [channel, range] : channels) {
                Panel(channel).ChannelNumberLMDCheckBox->setChecked(true);
                Panel(channel).InputRangeLMDComboBox->setCurrentIndex(range);
            }
            form->EnableChannelPanels();
        });
    }
    void TearDown() override {
        // The form goes first, while the server it is linked to still runs.
        form.reset();
        server.reset();
    }

    void OpenModule() {
        TKovaDevice &device = *form->Device;
        // The module is closed before every open, so after a dropped link the same descriptor
        // opens again.
        device.KOVA8_Close(&form->Descriptor);
        ASSERT_EQ(device.KOVA8_Init(&form->Descriptor), 0);
        ASSERT_EQ(device.KOVA8_Open(&form->Descriptor, 0x7F000001, server->Port(), "2T000002", 3,
                                    "KOVA8.bio"),
                  0);
        // ModuleState is set by hand to 2, since the module was opened outside the window's own
        // discovery.
        form->ModuleState = 2;
    }
    TKova8AdcChannelFrame &Panel(int i) { return kovatest::Panel(*form, i); }
    void Quietly(const std::function<void()> &change) { kovatest::Quietly(*form, change); }
    // New faults for the server: they apply from the module's next start.
    void Reconfigure(const std::string &faults) {
        // Counting the lines beforehand makes the wait look for a new re-read, not an earlier one.
        const std::size_t before = server->OutputCount("configuration re-read");
        server->WriteConfig(Config(faults));
        server->Signal(SIGHUP);
        ASSERT_TRUE(
            WaitUntil([&] { return server->OutputCount("configuration re-read") > before; }));
    }
    bool ValueShown(int channel) { return kovatest::ValueShown(*form, channel, 10000); }

    platform::RecordingDialogService dialogs;
    // Declared after dialogs, so it is built after it and destroyed before it.
    platform::ScopedDialogService scoped{dialogs};
    std::unique_ptr<kovatest::TCrateServerProcess> server;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MultimeterE2eTest, KnownInputsShowTheirValuesAndClipAtTheRangeLimits) {
    form->StartMultimeterLMDSpeedButton->click();
    ASSERT_NE(form->CurrentMainThread, nullptr);
    ASSERT_TRUE(ValueShown(5));
    struct Expect {
        int channel;
        const char *text;
    };
    const Expect expected[] = {
        {0, "12.3456"}, // ±80 mV
        {1, "-7.2500"}, // ±10 mV
        {2, "20.0000"}, // 50 mV on ±20 mV clips at the limit
        {3, "33.3000"}, // 0…40 mV
        {4, "0.0000"},  // −3 mV on 0…10 mV clips at zero
        {5, "0.0015"},  // ±10 mV
    };
    for (const Expect &e : expected)
        EXPECT_EQ(Panel(e.channel).ValueLMDEdit->text().toStdString(), e.text) << e.channel;
    // Panel 6 was never enabled, so its value stays empty.
    EXPECT_EQ(Panel(6).ValueLMDEdit->text(), QString());
    form->StopThread();
    EXPECT_EQ(dialogs.Count(), 0u);
}

TEST_F(MultimeterE2eTest, StreamFaultsGiveTheirMessageAndTheWindowStartsAgain) {
    struct Case {
        const char *fault;
        QString text;
        bool reopen; // the server closed the link: a new discovery opens the module again
    };
    const Case cases[] = {
        {R"("drop_after_words": 24)", QStringLiteral("Не могу получить данные с модуля!"), true},
        {R"("corrupt_after_words": 24)",
         QStringLiteral("Не могу обработать полученные данные с модуля!"), false},
        {R"("stall_after_words": 24)", QStringLiteral("Не принято ни одного отсчёта с модуля!"),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Reconfigure(c.fault);
        dialogs.Clear();
        form->StartMultimeterLMDSpeedButton->click();
        // Each fault has to give exactly one dialog within 15 s.
        ASSERT_TRUE(WaitUntil([&] { return dialogs.Count() == 1; }, 15000));
        EXPECT_EQ(dialogs.Shown()[0].text, c.text);
        ASSERT_TRUE(WaitUntil([&] { return form->MeasurementFinished; }));
        EXPECT_FALSE(form->StartMultimeterLMDSpeedButton->isChecked());

        // Without the fault the next start measures again.
        Reconfigure("");
        // Only the dropped link needs the module opened again.
        if (c.reopen)
            OpenModule();
        // Clearing the value makes ValueShown wait for one from the new run.
        Quietly([&] { Panel(0).ValueLMDEdit->clear(); });
        form->StartMultimeterLMDSpeedButton->click();
        ASSERT_TRUE(ValueShown(0));
        EXPECT_EQ(Panel(0).ValueLMDEdit->text(), QStringLiteral("12.3456"));
        form->StopThread();
        // The healed run adds no dialog, so only the fault's message remains.
        EXPECT_EQ(dialogs.Count(), 1u);
    }
}

} // namespace
