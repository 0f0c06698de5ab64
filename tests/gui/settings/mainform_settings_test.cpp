// The settings load, save and defaults through the main window, offscreen.

#include "forms/mainform.h"
#include "platform/codepage.h"
#include "settings/settingsstore.h"
#include "tests/support/fakekovadevice.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scopedenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

using platform::DialogRequest;

namespace {

// Each test gets a fresh temporary settings folder, a window built over a fake device, and a
// recording dialog service, so every message box the window asks for is captured and counted
// instead of shown. Members are built in declaration order and destroyed in reverse order.
class MainFormSettingsTest : public ::testing::Test {
protected:
    // The settings directory is set before SettingsFilePath is read, so path_ names the file
    // inside this test's temporary folder. The window is built only after that.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings::SetSettingsDirectory(dir_.path());
        path_ = settings::SettingsFilePath();
        form_ = std::make_unique<TMainForm>(nullptr, &device_);
    }

    // The window goes first, while the settings directory still points at the temporary folder.
    // Anything it does while being destroyed therefore sees the same folder as the test did.
    void TearDown() override {
        form_.reset();
        settings::SetSettingsDirectory(QString());
    }

    void WriteText(const QString &text) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::ToCodePage(text));
    }

    // An absent or unreadable file gives an empty array, so a comparison against a file that was
    // never written does not throw.
    QByteArray ReadRaw() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A crate list of one crate with one module, as discovery leaves it.
    void SelectCrate(const char *serial, int slot, bool selectModule) {
        // Busy is set so the list changes below run no handlers. strncpy copies at most
        // kSerialBytes - 1 bytes and never writes the array's last byte. With selectModule false,
        // the module list keeps index -1, so the crate is named but no module is selected.
        form_->Busy = true;
        std::strncpy(form_->CrateSerials[0].data(), serial, kSerialBytes - 1);
        form_->ModuleSlots[0][0] = static_cast<std::uint16_t>(slot);
        form_->KovaCratesComboBox->addItem(QString::fromLatin1(serial));
        form_->KovaCratesComboBox->setCurrentIndex(0);
        form_->ModulesComboBox->addItem(QStringLiteral("KOVA8"));
        form_->ModulesComboBox->setCurrentIndex(selectModule ? 0 : -1);
        form_->Busy = false;
    }

    // Builds a TIniFile over the current file and returns LoadIniFile's result, so a test can
    // write text and load it in two steps.
    bool Load() {
        const TIniFile ini(path_);
        return form_->LoadIniFile(&ini);
    }

    // Returns the recorder's list as it is at the moment of the call.
    std::vector<DialogRequest> Shown() const { return dialogs_.Shown(); }

    QTemporaryDir dir_;
    QString path_;
    platform::RecordingDialogService dialogs_;
    // Declared after dialogs_, so it is built after the recorder it routes to and destroyed before
    // it.
    platform::ScopedDialogService scoped_{dialogs_};
    TFakeKovaDevice device_;
    // Declared last, so among the members it is destroyed first, before the fake device it was
    // given.
    std::unique_ptr<TMainForm> form_;
};

TEST_F(MainFormSettingsTest, FirstOpenWritesTheDefaultFileAndLoadsIt) {
    // The position is taken before the open, to show that reading the window position from a
    // freshly written default file leaves the window where it was.
    const QPoint before = form_->pos();
    std::unique_ptr<TIniFile> ini;
    QString error;
    ASSERT_TRUE(form_->OpenIniFile(ini, error));
    ASSERT_TRUE(ini);
    EXPECT_TRUE(error.isEmpty());
    // A coefficient source of 0 read back through the returned ini is the evidence that a default
    // file now exists and was loaded.
    EXPECT_EQ(settings::ReadCoefsSource(*ini), 0) << "the default file was not written";

    // Default detection settings name no crate and no module slot (-1).
    const settings::DetectionSettings detection = form_->ReadDetectionSettings(ini.get());
    EXPECT_TRUE(detection.CrateSerial.isEmpty());
    EXPECT_EQ(detection.ModuleSlot, -1);
    form_->ReadWindowPosition(ini.get());
    EXPECT_EQ(form_->pos(), before);

    // The expectations that follow are the default file's contents as the controls show them after
    // a load.
    ASSERT_TRUE(form_->LoadIniFile(ini.get()));
    EXPECT_FALSE(form_->AutoSaveSettingsLMDCheckBox->isChecked());
    EXPECT_TRUE(form_->SaveSettingsButton->isEnabled());
    EXPECT_EQ(form_->AllChannelsLMDCheckBox->checkState(), Qt::Checked);
    EXPECT_EQ(form_->CommonInputRangeLMDComboBox->currentIndex(), 0);
    // The item text is trimmed before comparison, so only the words of the range are checked, not
    // any padding in the list.
    EXPECT_EQ(form_->CommonInputRangeLMDComboBox->currentText().trimmed(),
              QStringLiteral("от -80 до +80 мВ"));
    EXPECT_EQ(form_->ReferenceVoltageLMDComboBox->currentText(), QStringLiteral(" 5.0 B"));
    EXPECT_EQ(form_->RefVoltageForClbCoeffsLMDComboBox->currentIndex(), 1);
    for (TKova8AdcChannelFrame *panel : form_->ChannelPanels) {
        EXPECT_TRUE(panel->ChannelNumberLMDCheckBox->isChecked());
        EXPECT_EQ(panel->InputRangeLMDComboBox->currentIndex(), 0);
        EXPECT_EQ(panel->ValueLMDEdit->text(), QStringLiteral("--------"));
    }
    // A fresh default file gives a 0.5 s block and a four-digit format for every range.
    EXPECT_DOUBLE_EQ(form_->MaxAcquisitionTime, 0.5);
    for (int r = 0; r < kRangeCount; ++r) {
        EXPECT_EQ(form_->DisplayPrecision[r], 4);
        EXPECT_EQ(form_->DisplayFormats[r], QStringLiteral("0.0000"));
    }
    // The load leaves the window not busy and shows no message.
    EXPECT_FALSE(form_->Busy);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(MainFormSettingsTest, HandEditedFileSurvivesOpenAndSave) {
    // The foreign part holds a comment line, an unknown section, a key with a trailing comment, a
    // line without '=' and a blank line, all ending in CRLF.
    const QString foreign = QStringLiteral("; заметки наладчика\r\n"
                                           "[Стенд]\r\n"
                                           "Номер = 7 ; не наше\r\n"
                                           "строка без знака равенства\r\n"
                                           "\r\n");
    WriteText(foreign + QStringLiteral("[модуль kova8]\r\n"
                                       "  аЦп. групповое управление каналами   =  0  \r\n"));
    const QByteArray before = ReadRaw();
    std::unique_ptr<TIniFile> ini;
    QString error;
    ASSERT_TRUE(form_->OpenIniFile(ini, error));
    // Raw bytes are compared, so even rewriting identical content would show up as a difference
    // only if the bytes changed.
    EXPECT_EQ(ReadRaw(), before) << "opening an existing file must not write it";

    ASSERT_TRUE(form_->LoadIniFile(ini.get()));
    // The save goes to the same file the load read, so the edits it makes land on the hand-written
    // text.
    ASSERT_TRUE(form_->SaveIniFile(path_));
    const auto cp1251 = [](const QString &text) { return platform::ToCodePage(text); };
    const QByteArray after = ReadRaw();
    // The whole foreign part must survive byte for byte as the start of the saved file.
    EXPECT_TRUE(after.startsWith(cp1251(foreign)));
    // The odd-spaced key is updated where it stands, not added a second time.
    EXPECT_TRUE(after.contains(
        cp1251(QStringLiteral("  аЦп. групповое управление каналами   =  1  \r\n"))));
    // A count of exactly one proves that the save updated the existing key and did not append a
    // second, correctly spelled copy.
    EXPECT_EQ(after.count(cp1251(QStringLiteral("управление каналами"))), 1);
}

TEST_F(MainFormSettingsTest, OpenReportsAFileThatCannotBeCreated) {
    // The directory is changed after SetUp to a folder that does not exist. The open must fail and
    // report through the error string, not through a dialog.
    settings::SetSettingsDirectory(dir_.filePath(QStringLiteral("gone")));
    std::unique_ptr<TIniFile> ini;
    QString error;
    EXPECT_FALSE(form_->OpenIniFile(ini, error));
    EXPECT_FALSE(ini);
    EXPECT_EQ(error, QStringLiteral("Не могу создать файл настроек!"));
    EXPECT_TRUE(Shown().empty());
    // Loading from no ini at all returns false and does nothing else.
    EXPECT_FALSE(form_->LoadIniFile(nullptr));
}

// The package build's folder, $XDG_CONFIG_HOME/kova8-duvu: made by the open
// of a discovery run, and again by a save after someone removed it.
TEST_F(MainFormSettingsTest, TheUsersSettingsFolderIsMadeByTheWritersThatNeedIt) {
    // XDG_CONFIG_HOME points into the temporary folder for this test only, so the user folder rule
    // resolves there.
    const ScopedEnv xdg("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString folder =
        settings::SettingsFolderFor(settings::SettingsRule::UserFolder, QString());
    // The folder must be absent before the open, so its existence afterwards can only come from
    // the open.
    ASSERT_FALSE(QFileInfo::exists(folder));
    settings::SetSettingsDirectory(folder);
    const QString path = settings::SettingsFilePath();

    std::unique_ptr<TIniFile> ini;
    QString error;
    ASSERT_TRUE(form_->OpenIniFile(ini, error)) << error.toStdString();
    EXPECT_EQ(settings::ReadCoefsSource(*ini), 0) << "the default file was not written";

    // The folder is removed after the open, so the save that follows has to recreate it before it
    // can write.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(form_->SaveIniFile(path));
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(Shown().empty());
}

TEST_F(MainFormSettingsTest, SavedStateLoadsBackIntoAFreshWindow) {
    // Every setting below is moved away from its default, so the round trip through a fresh window
    // cannot pass on defaults.
    form_->move(37, 51);
    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    // Busy is set so changing the controls runs no handlers. Without it, the range and channel
    // handlers would rewrite each other's values, as the multimeter tests show.
    form_->Busy = true;
    form_->CommonInputRangeLMDComboBox->setCurrentIndex(-1);
    form_->ReferenceVoltageLMDComboBox->setCurrentIndex(0);
    for (int i = 0; i < kChannelCount; ++i) {
        // Channels 0, 3 and 6 are on. The ranges run from 7 down to 0, so every channel has its
        // own index.
        form_->ChannelPanels[i]->ChannelNumberLMDCheckBox->setChecked(i % 3 == 0);
        form_->ChannelPanels[i]->InputRangeLMDComboBox->setCurrentIndex(7 - i);
    }
    // Partially checked is set last, after the channel boxes, and saved as it is.
    form_->AllChannelsLMDCheckBox->setCheckState(Qt::PartiallyChecked);
    form_->Busy = false;
    // Names crate KC-0042 and module slot 5, both of which the save must write into the detection
    // section.
    SelectCrate("KC-0042", 5, true);
    ASSERT_TRUE(form_->SaveIniFile(path_));
    EXPECT_TRUE(Shown().empty());

    // The assignment destroys the old window and builds a new one over the same device, so only
    // the file carries the state across.
    form_ = std::make_unique<TMainForm>(nullptr, &device_);
    const TIniFile ini(path_);
    const settings::DetectionSettings detection = form_->ReadDetectionSettings(&ini);
    EXPECT_EQ(detection.CrateSerial, QStringLiteral("KC-0042"));
    EXPECT_EQ(detection.ModuleSlot, 5);
    form_->ReadWindowPosition(&ini);
    EXPECT_EQ(form_->pos(), QPoint(37, 51));
    ASSERT_TRUE(form_->LoadIniFile(&ini));
    EXPECT_TRUE(form_->AutoSaveSettingsLMDCheckBox->isChecked());
    // With autosave on, the loaded window disables its save button.
    EXPECT_FALSE(form_->SaveSettingsButton->isEnabled());
    EXPECT_EQ(form_->AllChannelsLMDCheckBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(form_->CommonInputRangeLMDComboBox->currentIndex(), -1);
    EXPECT_EQ(form_->ReferenceVoltageLMDComboBox->currentIndex(), 0);
    EXPECT_EQ(form_->RefVoltageForClbCoeffsLMDComboBox->currentIndex(), 0);
    for (int i = 0; i < kChannelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form_->ChannelPanels[i]->ChannelNumberLMDCheckBox->isChecked(), i % 3 == 0);
        EXPECT_EQ(form_->ChannelPanels[i]->InputRangeLMDComboBox->currentIndex(), 7 - i);
    }
}

// One settings file to load and the controls expected after loading it. expectReference applies to
// both reference boxes.
struct LoadCase {
    const char *name;
    const char *allChannels;
    const char *channelKeys; // eight digits, one per channel
    const char *commonRange;
    const char *reference;
    Qt::CheckState expectAll;
    int expectCommon;
    int expectReference;
};

TEST_F(MainFormSettingsTest, LoadAppliesGroupRulesAndRejectsIndicesOutsideTheLists) {
    // The reference list takes indices 0 and 1 and the range list 0 to 7. Index 2, index 8 and
    // index -1 therefore fall outside the lists and leave the box at -1. For example, "8" and "2"
    // in the last case give -1 for both.
    const LoadCase cases[] = {
        {"group on overrides channels", "1", "10101010", "2", "1", Qt::Checked, 2, 1},
        {"mixed channels grey the group box", "0", "10101010", "0", "0", Qt::PartiallyChecked, 0,
         0},
        {"all channels off", "0", "00000000", "0", "1", Qt::Unchecked, 0, 1},
        {"all channels on by their own keys", "0", "11111111", "0", "1", Qt::Checked, 0, 1},
        {"common range -1: own ranges", "1", "11111111", "-1", "1", Qt::Checked, -1, 1},
        {"common range 8: own ranges", "1", "11111111", "8", "2", Qt::Checked, -1, -1},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the whole file. The same window is reused, so every load must set
        // every control, not only those that differ from the previous case.
        QString text = QStringLiteral("[Модуль KOVA8]\r\n");
        text += QStringLiteral("АЦП. Групповое управление каналами=%1\r\n").arg(c.allChannels);
        text += QStringLiteral("АЦП. Групповое управление входным диапазоном=%1\r\n")
                    .arg(c.commonRange);
        text += QStringLiteral("АЦП. Управление источником опорного напряжения=%1\r\n")
                    .arg(c.reference);
        for (int i = 0; i < kChannelCount; ++i) {
            text += settings::ChannelEnableKey(i) + QLatin1Char('=') +
                    QLatin1Char(c.channelKeys[i]) + QStringLiteral("\r\n");
            // Channel 8 names a range that does not exist.
            text += settings::ChannelRangeKey(i) + QLatin1Char('=') +
                    QString::number(i == 7 ? 9 : i) + QStringLiteral("\r\n");
        }
        WriteText(text);
        ASSERT_TRUE(Load());
        EXPECT_EQ(form_->AllChannelsLMDCheckBox->checkState(), c.expectAll);
        EXPECT_EQ(form_->CommonInputRangeLMDComboBox->currentIndex(), c.expectCommon);
        EXPECT_EQ(form_->ReferenceVoltageLMDComboBox->currentIndex(), c.expectReference);
        EXPECT_EQ(form_->RefVoltageForClbCoeffsLMDComboBox->currentIndex(), c.expectReference);
        for (int i = 0; i < kChannelCount; ++i) {
            // With the group key on, every channel box is ticked whatever its own key says. With
            // it off, each box follows its digit.
            const bool own = c.allChannels[0] == '0' ? c.channelKeys[i] == '1' : true;
            EXPECT_EQ(form_->ChannelPanels[i]->ChannelNumberLMDCheckBox->isChecked(), own) << i;
            // A valid common range is applied to every channel. Otherwise each channel keeps its
            // own key: channel i gets index i, except channel 8, whose key 9 is outside the list
            // and gives -1.
            const int range = c.expectCommon >= 0 ? c.expectCommon : (i == 7 ? -1 : i);
            EXPECT_EQ(form_->ChannelPanels[i]->InputRangeLMDComboBox->currentIndex(), range) << i;
        }
        EXPECT_FALSE(form_->Busy);
    }
}

TEST_F(MainFormSettingsTest, SaveKeepsSerialAndSlotThatNoSelectionNames) {
    // The file names an old crate and slot while the window has nothing selected.
    WriteText(QStringLiteral("[Приложение. Обнаружение]\r\n"
                             "Серийный номер KOVA крейта=KC-OLD\r\n"
                             "Слот модуля=3\r\n"));
    // With no crate in the list, the save keeps the serial and slot that are already in the file.
    ASSERT_TRUE(form_->SaveIniFile(path_));
    const TIniFile ini(path_);
    EXPECT_EQ(form_->ReadDetectionSettings(&ini).CrateSerial, QStringLiteral("KC-OLD"));
    EXPECT_EQ(form_->ReadDetectionSettings(&ini).ModuleSlot, 3);

    // Now a crate is selected but no module. The serial is replaced, while slot 3 stays, because
    // no selection names a slot.
    SelectCrate("KC-NEW", 9, false);
    ASSERT_TRUE(form_->SaveIniFile(path_));
    // The same ini object, built before this save, sees the new serial. The check relies on its
    // reads showing the file as it is now.
    EXPECT_EQ(form_->ReadDetectionSettings(&ini).CrateSerial, QStringLiteral("KC-NEW"));
    EXPECT_EQ(form_->ReadDetectionSettings(&ini).ModuleSlot, 3);
}

TEST_F(MainFormSettingsTest, ReadOnlyFileGivesMessagesAndLeavesTheWindowUsable) {
    WriteText(QStringLiteral("[Приложение. Общие]\r\nСохранение настроек=0\r\n"));
    const QByteArray before = ReadRaw();
    // Only read permission for owner and group, so both saves and the default writer fail.
    ASSERT_TRUE(QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    // One click gives two messages, the application part first and then the module part, both with
    // the same caption and an information icon.
    form_->SaveSettingsButtonClick(form_->SaveSettingsButton);
    std::vector<DialogRequest> shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Не могу сохранить файл настроек приложения!"));
    EXPECT_EQ(shown[1].text, QStringLiteral("Не могу сохранить файл настроек модуля!"));
    for (const DialogRequest &request : shown) {
        EXPECT_EQ(request.caption, QStringLiteral("ОШИБКА SaveIniFile()!!!"));
        EXPECT_EQ(request.icon, platform::MessageIcon::Information);
    }
    // The failure leaves the button enabled and the window not busy, so the user can retry.
    EXPECT_TRUE(form_->SaveSettingsButton->isEnabled());
    EXPECT_FALSE(form_->Busy);

    dialogs_.Clear();
    form_->SaveDefaultSettingsClick();
    shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Не могу создать файл обычных настроек для приложения!"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("ОШИБКА CreateDefaultIniFile()!"));
    // The failed default write leaves the file's bytes untouched.
    EXPECT_EQ(ReadRaw(), before);

    dialogs_.Clear();
    // An empty file name is refused with its own message before any write is tried.
    EXPECT_FALSE(form_->CreateDefaultIniFile(QString()));
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].text, QStringLiteral("Неправильное название файла штатных настроек!"));

    // The window still answers its handlers.
    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    // The autosave handler still runs after the failures and disables the button.
    EXPECT_FALSE(form_->SaveSettingsButton->isEnabled());
}

TEST_F(MainFormSettingsTest, AutoSaveSwitchesTheButtonAndTheMenuSaveLeavesItEnabled) {
    // Autosave on disables the save button, and off enables it again.
    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    EXPECT_FALSE(form_->SaveSettingsButton->isEnabled());
    form_->AutoSaveSettingsLMDCheckBox->setChecked(false);
    EXPECT_TRUE(form_->SaveSettingsButton->isEnabled());

    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    // The menu save enables the button even though autosave stays checked, and it writes the
    // autosave flag as on.
    form_->SaveCurrentSettingsClick();
    EXPECT_TRUE(form_->SaveSettingsButton->isEnabled());
    EXPECT_TRUE(settings::ReadAutoSave(TIniFile(path_)));

    // A busy window ignores the button.
    QFile::remove(path_);
    // The file is removed first, so its absence after the click shows that the busy window wrote
    // nothing.
    form_->Busy = true;
    form_->SaveSettingsButtonClick(form_->SaveSettingsButton);
    EXPECT_FALSE(QFile::exists(path_));
}

TEST_F(MainFormSettingsTest, CloseSavesOnlyWithAutoSave) {
    // Closing with autosave off writes no file at all.
    form_->close();
    EXPECT_FALSE(QFile::exists(path_));

    // The closed window is replaced by a fresh one, so the second close runs on a window that has
    // not been closed before.
    form_ = std::make_unique<TMainForm>(nullptr, &device_);
    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    form_->close();
    ASSERT_TRUE(QFile::exists(path_));
    EXPECT_TRUE(settings::ReadAutoSave(TIniFile(path_)));
}

TEST_F(MainFormSettingsTest, DefaultsThenCloseWithAutoSaveKeepOnlyWhatTheSaveDoesNotWrite) {
    // The controls are changed quietly, so only the later saves can put their values into the
    // file.
    form_->AutoSaveSettingsLMDCheckBox->setChecked(true);
    form_->Busy = true;
    form_->ReferenceVoltageLMDComboBox->setCurrentIndex(0);
    form_->CommonInputRangeLMDComboBox->setCurrentIndex(3);
    form_->Busy = false;
    // The defaults are written over the file, but the controls keep what they show.
    form_->SaveDefaultSettingsClick();
    // The controls keep what they show until the next load.
    EXPECT_EQ(form_->ReferenceVoltageLMDComboBox->currentIndex(), 0);
    // The close with autosave then writes the controls over the defaults. Values that the save
    // does not write, such as the acquisition time and the coefficient source, keep their default
    // contents (0.5 and 0).
    form_->close();
    const TIniFile ini(path_);
    const settings::StoredModuleSettings stored = settings::ReadModuleSettings(ini);
    EXPECT_EQ(stored.ReferenceVoltage, 0);
    EXPECT_EQ(stored.CommonRange, 3);
    EXPECT_TRUE(settings::ReadAutoSave(ini));
    EXPECT_DOUBLE_EQ(stored.MaxAcquisitionTime, 0.5);
    EXPECT_EQ(settings::ReadCoefsSource(ini), 0);
}

TEST_F(MainFormSettingsTest, PrecisionKeysNameTheWindowsRangeCaptions) {
    // Each range's precision key embeds the caption that the window shows for that range, so
    // renaming a caption changes the key that is read and written.
    for (int r = 0; r < kRangeCount; ++r) {
        EXPECT_EQ(settings::DisplayPrecisionKey(r), QStringLiteral("АЦП. Диапазон ") +
                                                        form_->RangeCaptions[r] +
                                                        QStringLiteral(". DC precision"))
            << r;
    }
}

} // namespace
