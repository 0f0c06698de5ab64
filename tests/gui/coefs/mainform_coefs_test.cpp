// The window's coefficient tables loaded from a scripted module's EEPROM.

#include "forms/mainform.h"
#include "platform/codepage.h"
#include "tests/support/recordingdialogs.h"

#include "tests/support/fakekovadevice.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Compares raw bytes, so a table of doubles passes only when every byte is zero; a -0.0 value, for
// example, has its sign bit set and fails.
bool AllZero(const void *data, std::size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// Each record is 6 bytes, a 3-byte offset code followed by a 3-byte scale code, both least
// significant byte first, with 8 records per code. Code 4, channel 7 at address 100 starts at 100
// + 6 * (8 * 4 + 7) = 334. Bits above 24 are dropped.
void PutRecord(std::array<std::uint8_t, 1024> &eeprom, std::uint16_t address, int code, int channel,
               std::uint32_t offset, std::uint32_t scale) {
    std::uint8_t *p = eeprom.data() + address + 6 * (8 * code + channel);
    for (int i = 0; i < 3; ++i) {
        p[i] = static_cast<std::uint8_t>(offset >> (8 * i));
        p[3 + i] = static_cast<std::uint8_t>(scale >> (8 * i));
    }
}

class MainFormCoefsTest : public ::testing::Test {
protected:
    void OpenModule(std::uint8_t variant) {
        device_.ScriptOneModule();
        TFakeModule &module = device_.Crates[0].Modules[0];
        module.Variant = variant;
        module.UseDefaultEeprom = false;
        // Different codes in the two blocks, so a read of the wrong one shows.
        PutRecord(module.Eeprom, 100, 0, 0, 8388609, 5848298);
        PutRecord(module.Eeprom, 100, 4, 7, 16777215, 1);
        PutRecord(module.Eeprom, 600, 0, 0, 8388608, 2924149);
        PutRecord(module.Eeprom, 600, 3, 2, 0, 16777215);
        form_ = std::make_unique<TMainForm>(nullptr, &device_);
        ASSERT_EQ(device_.KOVA8_Init(&form_->Descriptor), 0);
        ASSERT_EQ(
            device_.KOVA8_Open(&form_->Descriptor, 0x7F000001u, 11111, "2T000001", 3, "KOVA8.bio"),
            0);
        form_->ModuleState = 2;
    }

    void SelectReference(int index) {
        form_->Busy = true;
        form_->RefVoltageForClbCoeffsLMDComboBox->setCurrentIndex(index);
        form_->Busy = false;
    }

    bool Load() {
        ini_ = std::make_unique<TIniFile>(dir_.filePath(QStringLiteral("coefs.ini")));
        return form_->LoadCorrectionCoefs(ini_.get());
    }

    // device_ is declared before form_, so it is destroyed after the form that holds a pointer to
    // it.
    TFakeKovaDevice device_;
    QTemporaryDir dir_;
    std::unique_ptr<TIniFile> ini_;
    std::unique_ptr<TMainForm> form_;
};

// Variant 1 with reference index 0 reads 384 bytes (64 records of 6 bytes) from address 600 into
// the first half, Entries[0]. As the asserts show, the record for code 0 lands at index 3 and the
// record for code 3 at index 0.
TEST_F(MainFormCoefsTest, TwoPointFiveVoltReferenceReadsItsBlockIntoItsHalf) {
    OpenModule(1);
    SelectReference(0);
    ASSERT_TRUE(Load());
    EXPECT_EQ(device_.LastEepromAddress, 600);
    EXPECT_EQ(device_.LastEepromLength, 384);

    const TCorrectionCoefsEntry &first = form_->FactoryCoefs.Entries[0][3][0];
    EXPECT_EQ(first.OffsetCode, 8388608);
    EXPECT_EQ(first.Offset, 0.0);
    EXPECT_EQ(first.ScaleCode, 2924149);
    const TCorrectionCoefsEntry &low = form_->FactoryCoefs.Entries[0][0][2];
    EXPECT_EQ(low.OffsetCode, 0);
    EXPECT_EQ(low.Offset, -111.54743194580078);
    EXPECT_EQ(low.ScaleCode, 16777215);

    EXPECT_TRUE(AllZero(&form_->FactoryCoefs.Entries[1], sizeof form_->FactoryCoefs.Entries[1]));
    EXPECT_TRUE(AllZero(&form_->WorkingCoefs.Entries[1], sizeof form_->WorkingCoefs.Entries[1]));
    EXPECT_EQ(
        std::memcmp(&form_->WorkingCoefs, &form_->FactoryCoefs, sizeof(TCorrectionCoefsTable)), 0);
    EXPECT_TRUE(AllZero(&form_->UserCoefs, sizeof form_->UserCoefs));
    EXPECT_TRUE(form_->RefVoltageForClbCoeffsLMDComboBox->isEnabled());
    // Absent key: the source reads as 1.
    EXPECT_EQ(form_->CoefsSource, 1);
}

// Variant 0 forces index 1 and disables the combo box and its label; the block at 100 goes to
// Entries[1], with code 0 again landing at index 3 and code 4, channel 7 landing at [7][7]. The
// test expects scale code 5848298 to convert to exactly 1.0.
TEST_F(MainFormCoefsTest, VariantZeroSwitchesToFiveVoltsAndLocksTheSelection) {
    OpenModule(0);
    SelectReference(0);
    form_->Busy = true; // the settings load holds the flag around this
    ASSERT_TRUE(Load());
    EXPECT_TRUE(form_->Busy) << "the load must not release the caller's busy flag";
    form_->Busy = false;

    EXPECT_EQ(device_.LastEepromAddress, 100);
    EXPECT_EQ(form_->RefVoltageForClbCoeffsLMDComboBox->currentIndex(), 1);
    EXPECT_FALSE(form_->RefVoltageForClbCoeffsLMDComboBox->isEnabled());
    EXPECT_FALSE(form_->RefVoltageForClbCoeffsLMDLabel->isEnabled());

    const TCorrectionCoefsEntry &first = form_->FactoryCoefs.Entries[1][3][0];
    EXPECT_EQ(first.OffsetCode, 8388609);
    EXPECT_EQ(first.Offset, 1.662186264184129e-06);
    EXPECT_EQ(first.Scale, 1.0);
    const TCorrectionCoefsEntry &last = form_->FactoryCoefs.Entries[1][7][7];
    EXPECT_EQ(last.OffsetCode, 16777215);
    EXPECT_EQ(last.Offset, OffsetFromCode(16777215, 4));
    EXPECT_TRUE(AllZero(&form_->FactoryCoefs.Entries[0], sizeof form_->FactoryCoefs.Entries[0]));
}

// With the read failing, Load still returns true and converts codes of 0: the offset comes out as
// -13.94... at index 3 and -111.54... at index 0, so the conversion depends on the index, and a
// scale code of 0 gives 0.0.
TEST_F(MainFormCoefsTest, FailedReadConvertsTheUntouchedBuffer) {
    OpenModule(1);
    device_.Crates[0].Modules[0].EepromFail = true;
    SelectReference(1);
    ASSERT_TRUE(Load());
    EXPECT_EQ(device_.LastEepromAddress, 100);
    EXPECT_EQ(form_->FactoryCoefs.Entries[1][3][0].OffsetCode, 0);
    EXPECT_EQ(form_->FactoryCoefs.Entries[1][3][0].Offset, -13.943428993225098);
    EXPECT_EQ(form_->WorkingCoefs.Entries[1][0][0].Offset, -111.54743194580078);
    EXPECT_EQ(form_->WorkingCoefs.Entries[1][0][0].Scale, 0.0);
}

// ClearCalls resets the call log so the zero count covers only the null-ini call, and the working
// table is compared byte for byte with the copy taken before it.
TEST_F(MainFormCoefsTest, NoFileObjectLeavesTheTablesAsTheyWere) {
    OpenModule(1);
    SelectReference(1);
    ASSERT_TRUE(Load());
    const TCorrectionCoefsTable before = form_->WorkingCoefs;
    device_.ClearCalls();
    EXPECT_FALSE(form_->LoadCorrectionCoefs(nullptr));
    EXPECT_EQ(device_.CallCount("KOVA8_ReadEeprom"), 0);
    EXPECT_EQ(std::memcmp(&before, &form_->WorkingCoefs, sizeof before), 0);
}

// The file is written through ToCodePage, the encoding TIniFile reads. With ModuleState 1 the load
// reads no EEPROM and CoefsSource stays 0; with ModuleState 2 it reads the EEPROM once and takes
// the 5 from the file.
TEST_F(MainFormCoefsTest, SettingsLoadReadsTheTablesOnlyForAnOpenModule) {
    OpenModule(1);
    const QString path = dir_.filePath(QStringLiteral("load.ini"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::ToCodePage(QStringLiteral(
            "[Приложение. Общие]\r\nИсточник загрузки корректировочных коэфф.=5\r\n")));
    }
    platform::RecordingDialogService dialogs;
    platform::ScopedDialogService scoped(dialogs);
    const TIniFile ini(path);

    form_->ModuleState = 1;
    form_->LoadIniFile(&ini);
    EXPECT_EQ(device_.CallCount("KOVA8_ReadEeprom"), 0);
    EXPECT_EQ(form_->CoefsSource, 0);

    form_->ModuleState = 2;
    form_->LoadIniFile(&ini);
    EXPECT_EQ(device_.CallCount("KOVA8_ReadEeprom"), 1);
    EXPECT_EQ(form_->CoefsSource, 5);
}

} // namespace
