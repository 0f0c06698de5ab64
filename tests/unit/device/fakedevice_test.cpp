/*
 * Tests TFakeKovaDevice, which answers the crate and module calls from scripted crates and
 * modules. The fixture scripts one module and inserts, ahead of it, a crate holding only a foreign
 * module, so discovery sees two crates. The tests follow the order a caller uses: Init and Open a
 * descriptor, SetADC with words from KOVA8_CreateLChannel2, Start, Recv raw words, ProcessData
 * into values, Stop. Fields on TFakeModule inject refusals, stalls, drops, corruption and EEPROM
 * failures.
 */
#include "tests/support/fakekovadevice.h"
#include "wire/kova8firmware.h"
#include "wire/kova8format.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

class FakeDevice : public ::testing::Test {
protected:
    FakeDevice() {
        Dev.ScriptOneModule();
        TFakeCrate empty;
        empty.Serial = "2T000000";
        TFakeModule foreign;
        foreign.Slot = 1;
        foreign.Id = 0x1234;
        empty.Modules.push_back(foreign);
        // Inserting at the front makes "2T000000" crate 0, so the scripted module's crate becomes
        // Crates[1] in the tests below.
        Dev.Crates.insert(Dev.Crates.begin(), empty);
    }

    // D is re-initialised before each open so an earlier open or close leaves nothing behind. The
    // defaults address slot 3 of "2T000001", where the scripted module sits.
    int32_t Open(const char *crate = "2T000001", int32_t slot = 3) {
        Dev.KOVA8_Init(&D);
        return Dev.KOVA8_Open(&D, KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT, crate, slot, "KOVA8.bio");
    }

    int32_t Configure(std::initializer_list<std::pair<int, int>> channels) {
        // RecordSize 1220 and a nonzero reference are what the configuration check accepts; the
        // channel count is rebuilt from the given list.
        D.RecordSize = 1220;
        D.ReferenceVoltage = 1;
        D.LChannelCount = 0;
        for (auto [ch, range] : channels)
            D.LChannels[D.LChannelCount++] = Dev.KOVA8_CreateLChannel2(
                static_cast<uint32_t>(ch), static_cast<uint32_t>(range), 0);
        return Dev.KOVA8_SetADC(&D);
    }

    TFakeKovaDevice Dev;
    Kova8Descriptor D{};
};

TEST_F(FakeDevice, DiscoversCratesAndModulesLikeTheLibraries) {
    KovaCrateConnection c;
    Dev.KOVA_Init(&c);
    EXPECT_EQ(c.ServerAddress, KOVA_SERVER_ADDRESS);
    ASSERT_EQ(Dev.KOVA_Open(&c), 0);
    // The listing fills one 16-byte row per crate serial and leaves the row after the last crate
    // zero.
    uint8_t serials[16][16] = {};
    ASSERT_EQ(Dev.KOVA_GetCrates(&c, &serials[0][0]), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(serials[0]), "2T000000");
    EXPECT_STREQ(reinterpret_cast<char *>(serials[1]), "2T000001");
    EXPECT_EQ(serials[2][0], 0);
    Dev.KOVA_Close(&c);

    // CrateSerial picks the crate the next Open addresses; the empty serial set further down opens
    // a listing connection again.
    std::strcpy(c.CrateSerial, "2T000001");
    ASSERT_EQ(Dev.KOVA_Open(&c), 0);
    uint16_t ids[16] = {};
    ASSERT_EQ(Dev.KOVA_GetCrateModules(&c, ids), 0);
    EXPECT_EQ(ids[2], KOVA8_MODULE_ID);
    Dev.KOVA_Close(&c);

    Dev.RefuseCrateList = true;
    std::strcpy(c.CrateSerial, "");
    ASSERT_EQ(Dev.KOVA_Open(&c), 0);
    EXPECT_NE(Dev.KOVA_GetCrates(&c, &serials[0][0]), 0);
    // The refused listing still counts as a call.
    EXPECT_EQ(Dev.CallCount("KOVA_GetCrates"), 2);
}

TEST_F(FakeDevice, OpenFillsIdentityAndRefusesForeignOrRefusingModules) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Dev.KOVA8_IsOpened(&D), 0);
    EXPECT_STREQ(D.SerialNumber, "8K000123");
    EXPECT_STREQ(D.ModuleName, "KOVA8");
    EXPECT_EQ(Dev.LastOpenSlot, 3);
    EXPECT_EQ(Dev.LastOpenFirmware, "KOVA8.bio");
    Dev.KOVA8_Close(&D);
    EXPECT_NE(Dev.KOVA8_IsOpened(&D), 0);
    // Slot 1 of "2T000000" holds the module with id 0x1234 rather than the KOVA8 id, so the open
    // fails.
    EXPECT_NE(Open("2T000000", 1), 0) << "foreign module";
    Dev.Crates[1].Modules[0].RefuseOpen = true;
    EXPECT_NE(Open(), 0);
}

TEST_F(FakeDevice, OpenTakesOnlyTheBuiltFirmwareImage) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fake-firmware-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Only this exact built image opens; a missing file, an empty file and the image with one bit
    // flipped at byte 30 are each refused.
    const auto standard = kova8fw::StandardImage(); // what the build writes as KOVA8.bio
    const std::string image(standard.begin(), standard.end());
    std::string altered = image;
    altered[30] = static_cast<char>(altered[30] ^ 1);
    struct Case {
        const char *name;
        const std::string *bytes; // null: no file
        bool opens;
    } cases[] = {{"built.bio", &image, true},
                 {"missing.bio", nullptr, false},
                 {"empty.bio", nullptr, false},
                 {"altered.bio", &altered, false}};
    for (const Case &c : cases) {
        const std::string path = (folder / c.name).string();
        // Only empty.bio is written with no bytes; missing.bio is never created.
        if (c.bytes || std::string(c.name) == "empty.bio")
            std::ofstream(path, std::ios::binary) << (c.bytes ? *c.bytes : std::string());
        Dev.KOVA8_Init(&D);
        EXPECT_EQ(Dev.KOVA8_Open(&D, KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT, "2T000001", 3,
                                 path.c_str()) == 0,
                  c.opens)
            << c.name;
        Dev.KOVA8_Close(&D);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(FakeDevice, StreamsConfiguredChannelsThatProcessDataConverts) {
    // InputMv is indexed by channel minus one, so channel 2 sees 2.5 mV and channel 4 sees -40 mV.
    Dev.Crates[1].Modules[0].InputMv = {0, 2.5, 0, -40.0, 0, 0, 0, 0};
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(Configure({{2, 0}, {4, 1}}), 0);
    EXPECT_EQ(D.ChannelRate, 1000.0);
    ASSERT_EQ(Dev.KOVA8_Start(&D), 0);
    uint32_t words[8];
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Dev.KOVA8_Recv(&D, words + 4 * i, nullptr, 4, 5000), 4);
    double v[4];
    int32_t count = 8;
    // Count goes in as words and comes back as values: 8 words give 4 values, alternating channel
    // 2 and channel 4. Values are returned in volts, so 2.5 mV reads 0.0025.
    ASSERT_EQ(Dev.KOVA8_ProcessData(&D, words, v, &count, 1), 0);
    ASSERT_EQ(count, 4);
    EXPECT_NEAR(v[0], 0.0025, 1e-9);
    EXPECT_NEAR(v[1], -0.020, 1e-9) << "clipped at the ±20 mV range";
    EXPECT_NEAR(v[2], 0.0025, 1e-9);
    EXPECT_EQ(Dev.KOVA8_Stop(&D), 0);
    EXPECT_LT(Dev.KOVA8_Recv(&D, words, nullptr, 4, 5000), 0) << "not running";
}

TEST_F(FakeDevice, ScriptedFaultsShowWhereTheMeasurementLooks) {
    TFakeModule &m = Dev.Crates[1].Modules[0];
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(Configure({{1, 0}}), 0);
    uint32_t words[4];

    // StallAfterWords delivers three words and then nothing, so Recv returns a short count and
    // then 0 rather than an error; -1 switches the fault off.
    m.StallAfterWords = 3;
    ASSERT_EQ(Dev.KOVA8_Start(&D), 0);
    EXPECT_EQ(Dev.KOVA8_Recv(&D, words, nullptr, 4, 5000), 3) << "short receive";
    EXPECT_EQ(Dev.KOVA8_Recv(&D, words, nullptr, 4, 5000), 0);
    Dev.KOVA8_Stop(&D);
    m.StallAfterWords = -1;

    // After 2 delivered words, the next Recv fails with a negative result.
    m.DropAfterWords = 2;
    ASSERT_EQ(Dev.KOVA8_Start(&D), 0);
    EXPECT_EQ(Dev.KOVA8_Recv(&D, words, nullptr, 2, 5000), 2);
    EXPECT_LT(Dev.KOVA8_Recv(&D, words, nullptr, 2, 5000), 0);
    Dev.KOVA8_Stop(&D);
    m.DropAfterWords = -1;

    // Corruption after 2 words leaves the receive complete but makes ProcessData refuse the second
    // pair.
    m.CorruptAfterWords = 2;
    ASSERT_EQ(Dev.KOVA8_Start(&D), 0);
    ASSERT_EQ(Dev.KOVA8_Recv(&D, words, nullptr, 4, 5000), 4);
    double v[2];
    int32_t count = 4;
    EXPECT_NE(Dev.KOVA8_ProcessData(&D, words, v, &count, 1), 0);
    Dev.KOVA8_Stop(&D);

    // The refusal flags stay set one after another, so each later call fails while the earlier
    // refusals still apply.
    m.RefuseStop = true;
    EXPECT_NE(Dev.KOVA8_Stop(&D), 0);
    m.RefuseStart = true;
    EXPECT_NE(Dev.KOVA8_Start(&D), 0);
    m.RefuseSetAdc = true;
    EXPECT_NE(Configure({{1, 0}}), 0);
}

TEST_F(FakeDevice, EepromServesSerialDerivedOrScriptedBytes) {
    ASSERT_EQ(Open(), 0);
    // The extra zero byte past the 384 requested shows the read writes no more than asked.
    uint8_t block[385] = {};
    ASSERT_EQ(Dev.KOVA8_ReadEeprom(&D, 600, block, 384), 0);
    EXPECT_EQ(Dev.LastEepromAddress, 600);
    // With UseDefaultEeprom, the fake serves the DefaultEeprom image derived from the module's
    // serial.
    const auto image = kova8::DefaultEeprom("8K000123");
    EXPECT_EQ(std::memcmp(block, image.data() + 600, 384), 0);
    EXPECT_EQ(block[384], 0);

    TFakeModule &m = Dev.Crates[1].Modules[0];
    m.UseDefaultEeprom = false;
    m.Eeprom[100] = 0x42;
    ASSERT_EQ(Dev.KOVA8_ReadEeprom(&D, 100, block, 384), 0);
    EXPECT_EQ(block[0], 0x42);
    // A read of 384 bytes from 600 fits, but one from 700 runs past the end.
    EXPECT_NE(Dev.KOVA8_ReadEeprom(&D, 700, block, 384), 0) << "beyond the EEPROM";
    m.EepromFail = true;
    EXPECT_NE(Dev.KOVA8_ReadEeprom(&D, 100, block, 384), 0);
}

} // namespace
