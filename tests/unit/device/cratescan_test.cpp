/*
 * Tests device::ScanCrates and FindKova8 against a scripted fake device. ScanCrates first lists
 * crates over one connection. It then asks each crate for its module ids and only afterwards opens
 * each KOVA8 module on the caller's descriptor to read its identity. The tests pin that call
 * order, the server each call goes to, what the crate record keeps from the library, and how
 * listing, crate and module failures end or continue the scan. FindKova8 searches a finished
 * TCrateScan by crate serial and slot and reports why a lookup failed.
 */
#include "device/cratescan.h"
#include "tests/support/fakekovadevice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using device::FindKova8;
using device::ScanCrates;
using device::TCrateScan;
using device::TModuleLookup;
using device::TScanOptions;
using device::TScanStatus;
using device::TScanTarget;
using Calls = std::vector<std::string>;

// Only slot, serial and variant are set; every other field keeps TFakeModule's defaults, and the
// foreign module below overrides Id afterwards.
TFakeModule Kova8At(int slot, const std::string &serial, std::uint8_t variant = 0) {
    TFakeModule m;
    m.Slot = slot;
    m.Serial = serial;
    m.Variant = variant;
    return m;
}

// The fake, noting where each crate and module call was sent.
class TAddressedFake : public TFakeKovaDevice {
public:
    // Records the server of every crate connection before delegating, so a test can check that the
    // listing and each crate query used the target's address and port.
    std::int32_t KOVA_Open(KovaCrateConnection *crate) override {
        Servers.push_back({crate->ServerAddress, crate->ServerPort});
        return TFakeKovaDevice::KOVA_Open(crate);
    }
    std::int32_t KOVA8_Open(Kova8Descriptor *module, std::uint32_t address, std::uint16_t port,
                            const char *crateSerial, std::int32_t slot,
                            const char *firmware) override {
        // Module opens go into the same list, which is why the target test expects crate and
        // module entries together.
        Servers.push_back({address, port});
        return TFakeKovaDevice::KOVA8_Open(module, address, port, crateSerial, slot, firmware);
    }
    // Address and port pairs in call order, crate and module calls mixed.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> Servers;
};

// Crate "2T000001" with only a foreign module, crate "2T000002" with KOVA8s in slots 3
// and 7 (scripted out of slot order), as the built-in server configuration has them.
class CrateScan : public ::testing::Test {
protected:
    // Because the second crate's modules are scripted slot 7 first, a result ordered 3 then 7
    // shows the scan follows slot order rather than script order.
    CrateScan() {
        TFakeCrate foreign;
        foreign.Serial = "2T000001";
        foreign.Modules.push_back(Kova8At(2, "X"));
        foreign.Modules.back().Id = 0x1234;
        TFakeCrate kova;
        kova.Serial = "2T000002";
        kova.Modules = {Kova8At(7, "8K000457", 2), Kova8At(3, "8K000123", 0)};
        Dev.Crates = {foreign, kova};
    }

    // Every scan passes the fixture's single descriptor D, so each module open in a scan reuses
    // it.
    TCrateScan Scan(const TScanOptions &options = {}) {
        return ScanCrates(Dev, D, Target, options);
    }

    TAddressedFake Dev;
    // Value-initialised so the descriptor starts zeroed before any KOVA8_Init.
    Kova8Descriptor D{};
    TScanTarget Target;
};

TEST_F(CrateScan, ListsAsksThenOpensEachKova8InOneFixedOrder) {
    // A module still open on the caller's descriptor is closed before the first identity open.
    Dev.KOVA8_Init(&D);
    ASSERT_EQ(Dev.KOVA8_Open(&D, KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT, "2T000002", 3, "KOVA8.bio"),
              0);
    Dev.ClearCalls();

    const TCrateScan scan = Scan();

    // KOVA_Init runs once for the listing and once before all crate queries, and no module call
    // comes until every crate has been asked. The KOVA8_IsOpened and KOVA8_Close pair before the
    // first KOVA8_Init closes the module opened above.
    EXPECT_EQ(Dev.Calls(), (Calls{"KOVA_Init",
                                  "KOVA_Open",
                                  "KOVA_GetCrates",
                                  "KOVA_Close",
                                  "KOVA_Init",
                                  "KOVA_Open",
                                  "KOVA_GetCrateModules",
                                  "KOVA_Close",
                                  "KOVA_Open",
                                  "KOVA_GetCrateModules",
                                  "KOVA_Close",
                                  "KOVA8_IsOpened",
                                  "KOVA8_Close",
                                  "KOVA8_Init",
                                  "KOVA8_Open",
                                  "KOVA8_IsOpened",
                                  "KOVA8_Close",
                                  "KOVA8_Init",
                                  "KOVA8_Open",
                                  "KOVA8_IsOpened",
                                  "KOVA8_Close"}));
    // A null OpenModule means the fake holds no module open on D once the scan returns.
    EXPECT_EQ(Dev.OpenModule(&D), nullptr);

    ASSERT_EQ(scan.Status, TScanStatus::Ok);
    ASSERT_EQ(scan.Crates.size(), 2u);
    EXPECT_EQ(scan.Crates[0].Serial, "2T000001");
    EXPECT_TRUE(scan.Crates[0].Asked);
    // ModuleIds is indexed from zero by slot, so the foreign module scripted in slot 2 is found at
    // index 1.
    EXPECT_EQ(scan.Crates[0].ModuleIds[1], 0x1234);
    EXPECT_TRUE(scan.Crates[0].Kova8.empty());

    const auto &kova8 = scan.Crates[1].Kova8;
    ASSERT_EQ(kova8.size(), 2u);
    EXPECT_EQ(kova8[0].Slot, 3);
    EXPECT_EQ(kova8[0].Serial, "8K000123");
    EXPECT_EQ(kova8[0].Variant, 0);
    EXPECT_EQ(kova8[1].Slot, 7);
    EXPECT_EQ(kova8[1].Serial, "8K000457");
    EXPECT_EQ(kova8[1].Variant, 2);
    for (const auto &m : kova8) {
        EXPECT_TRUE(m.Opened);
        EXPECT_EQ(m.Name, "KOVA8");
        EXPECT_EQ(m.FirmwareVersion, "1.07");
        EXPECT_EQ(m.SampleRateHz, 0.0); // not asked for
    }
}

TEST_F(CrateScan, EveryCallGoesToTheTargetServerWithItsFirmware) {
    Target = {0x7F000002u, 12345, "/opt/fw/KOVA8.bio"};
    Scan();
    ASSERT_EQ(Dev.Servers.size(), 5u); // listing, two crates, two modules
    for (const auto &[address, port] : Dev.Servers) {
        EXPECT_EQ(address, 0x7F000002u);
        EXPECT_EQ(port, 12345);
    }
    // The firmware path in the target reaches the module open unchanged.
    EXPECT_EQ(Dev.LastOpenFirmware, "/opt/fw/KOVA8.bio");
}

// A library whose KOVA_Init fills the whole record with its own content, and
// which notes, at every open, the record's bytes beyond the serial and the
// channel selector.
class TOwnRecordFake : public TFakeKovaDevice {
public:
    // After the base Init, the server fields and the whole LibraryData array are overwritten with
    // this fake's own values, a rising byte pattern from 0xA0, so they differ from anything the
    // scan writes itself.
    std::int32_t KOVA_Init(KovaCrateConnection *crate) override {
        const std::int32_t status = TFakeKovaDevice::KOVA_Init(crate);
        crate->ServerAddress = 0x7F000003u;
        crate->ServerPort = 2222;
        for (std::size_t i = 0; i < sizeof crate->LibraryData; ++i)
            crate->LibraryData[i] = static_cast<std::uint8_t>(0xA0 + i);
        return status;
    }
    std::int32_t KOVA_Open(KovaCrateConnection *crate) override {
        // Snapshots the compared part of the record at every open, the listing's and each crate's.
        Records.push_back(LibraryPart(*crate));
        return TFakeKovaDevice::KOVA_Open(crate);
    }
    // Takes the bytes up to CrateSerial plus the LibraryData array. Comparing whole records would
    // fail on the serial, which the scan changes per crate.
    static std::string LibraryPart(const KovaCrateConnection &record) {
        // Appended, not joined: GCC 12 at -O3 misreads the join of two
        // temporaries as a copy out of bounds (-Warray-bounds).
        const auto *bytes = reinterpret_cast<const char *>(&record);
        std::string part(bytes, offsetof(KovaCrateConnection, CrateSerial));
        part.append(bytes + offsetof(KovaCrateConnection, LibraryData), sizeof record.LibraryData);
        return part;
    }
    std::vector<std::string> Records;
};

TEST_F(CrateScan, TheCrateRecordKeepsWhatTheLibraryPutThereWhenAskedTo) {
    TOwnRecordFake dev;
    dev.Crates = Dev.Crates;
    KovaCrateConnection initialised{};
    // The reference is what this fake's Init produces alone, so a record equal to it means the
    // scan left the library's server and data as they were.
    dev.KOVA_Init(&initialised);
    const std::string library = TOwnRecordFake::LibraryPart(initialised);
    for (const bool fromLibrary : {true, false}) {
        SCOPED_TRACE(fromLibrary ? "the library's server" : "the target's server");
        dev.Records.clear();
        TScanTarget target;
        target.ServerAddress = 0x7F000001u;
        target.ServerPort = 11111;
        // With CrateServerFromLibrary set, the scan keeps what KOVA_Init wrote. Otherwise the
        // target's address and port replace the server fields, and every record differs from the
        // reference.
        target.CrateServerFromLibrary = fromLibrary;
        const TCrateScan scan = ScanCrates(dev, D, target, {});
        ASSERT_EQ(scan.Status, TScanStatus::Ok);
        ASSERT_EQ(dev.Records.size(), 3u); // the listing and both crates
        for (const std::string &record : dev.Records) {
            if (fromLibrary)
                EXPECT_EQ(record, library);
            else
                EXPECT_NE(record, library);
        }
    }
}

TEST_F(CrateScan, ListingFailuresGiveNoCratesAndGoNoFurther) {
    struct Case {
        const char *what;
        bool refuseOpen;
        bool refuseList;
        Calls calls;
    };
    // An unreachable server fails at KOVA_Open, and no KOVA_Close follows. A refused listing still
    // closes its connection.
    const Case cases[] = {
        {"server unreachable", true, false, {"KOVA_Init", "KOVA_Open"}},
        {"listing refused",
         false,
         true,
         {"KOVA_Init", "KOVA_Open", "KOVA_GetCrates", "KOVA_Close"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dev.RefuseListOpen = c.refuseOpen;
        Dev.RefuseCrateList = c.refuseList;
        Dev.ClearCalls();
        const TCrateScan scan = Scan();
        // Both failures end in NotListed with no crates, and the call lists show that no crate
        // query or module open was tried.
        EXPECT_EQ(scan.Status, TScanStatus::NotListed);
        EXPECT_TRUE(scan.Crates.empty());
        EXPECT_EQ(Dev.Calls(), c.calls);
    }
}

TEST_F(CrateScan, AFailedCrateEndsTheScanUnlessAskedToGoOn) {
    struct Case {
        const char *what;
        bool refuseOpen;
        Calls firstCrate; // the calls for the failing first crate
    };
    const Case cases[] = {
        {"open refused", true, {"KOVA_Open"}},
        {"query refused", false, {"KOVA_Open", "KOVA_GetCrateModules", "KOVA_Close"}},
    };
    // The listing always succeeds here, and the final KOVA_Init is the one done before the crate
    // queries. The expected calls are therefore this prefix plus the first crate's calls only.
    const Calls listing{"KOVA_Init", "KOVA_Open", "KOVA_GetCrates", "KOVA_Close", "KOVA_Init"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The KOVA8 crate listed first and failing, a healthy one after it.
        TFakeCrate broken = Dev.Crates[1];
        broken.Serial = "2T000009";
        broken.RefuseOpen = c.refuseOpen;
        // Each case scripts exactly one failure: a refused open or a refused module query.
        broken.RefuseModuleQuery = !c.refuseOpen;
        Dev.Crates = {broken, Dev.Crates[1]};

        Dev.ClearCalls();
        TCrateScan scan = Scan();
        Calls expected = listing;
        expected.insert(expected.end(), c.firstCrate.begin(), c.firstCrate.end());
        EXPECT_EQ(Dev.Calls(), expected) << "no module is opened after a failed crate";
        // With StopAtFailedCrate at its default, the status is CrateFailed. The second crate is
        // still listed, though nothing was done with it.
        EXPECT_EQ(scan.Status, TScanStatus::CrateFailed);
        ASSERT_EQ(scan.Crates.size(), 2u);
        EXPECT_TRUE(scan.Crates[0].Failed);
        EXPECT_FALSE(scan.Crates[1].Asked || scan.Crates[1].Failed) << "never reached";

        TScanOptions goOn;
        goOn.StopAtFailedCrate = false;
        scan = Scan(goOn);
        EXPECT_EQ(scan.Status, TScanStatus::Ok);
        EXPECT_TRUE(scan.Crates[0].Failed);
        // A crate whose open or query failed is Failed and not Asked, and it lists no KOVA8
        // modules even when the scan goes on.
        EXPECT_FALSE(scan.Crates[0].Asked);
        EXPECT_TRUE(scan.Crates[0].Kova8.empty());
        ASSERT_EQ(scan.Crates[1].Kova8.size(), 2u);
        EXPECT_TRUE(scan.Crates[1].Kova8[0].Opened && scan.Crates[1].Kova8[1].Opened);
    }
}

TEST_F(CrateScan, AModuleThatDoesNotOpenStaysListedWithoutIdentity) {
    // Modules[1] is the slot-3 module because the crate was scripted slot 7 first, yet the scan
    // reports it first as Kova8[0].
    Dev.Crates[1].Modules[1].RefuseOpen = true; // slot 3
    const TCrateScan scan = Scan();
    ASSERT_EQ(scan.Crates[1].Kova8.size(), 2u);
    const auto &refused = scan.Crates[1].Kova8[0];
    EXPECT_EQ(refused.Slot, 3);
    EXPECT_FALSE(refused.Opened);
    // A refused open leaves the entry listed by slot, with Opened false and no serial, and the
    // next module still opens.
    EXPECT_TRUE(refused.Serial.empty());
    EXPECT_TRUE(scan.Crates[1].Kova8[1].Opened);
    EXPECT_EQ(scan.Crates[1].Kova8[1].Serial, "8K000457");
}

TEST_F(CrateScan, SerialsComeWholeAndRatesOnlyWhenAsked) {
    Dev.Crates[1].Modules[0].Serial = "8K0004570000000000000AB"; // 23 characters
    Dev.Crates[1].Modules[0].SampleRateHz = 2500.0;
    Dev.Crates[1].Modules[1].RefuseSetAdc = true;

    TScanOptions withRates;
    withRates.ReadSampleRate = true;
    TCrateScan scan = Scan(withRates);
    // The full serial comes back, so the scan does not cut it to a shorter fixed field.
    EXPECT_EQ(scan.Crates[1].Kova8[1].Serial, "8K0004570000000000000AB");
    EXPECT_EQ(scan.Crates[1].Kova8[1].SampleRateHz, 2500.0);
    // The slot-3 module refuses SetAdc and keeps rate 0, while the slot-7 module reports its
    // scripted 2500 Hz.
    EXPECT_EQ(scan.Crates[1].Kova8[0].SampleRateHz, 0.0) << "refused configuration";
    // A scan that reads rates also ends with nothing left open on D.
    EXPECT_EQ(Dev.OpenModule(&D), nullptr);

    Dev.ClearCalls();
    TScanOptions slotsOnly;
    // With OpenModules false, KOVA8 slots are listed from the crate's module ids alone.
    slotsOnly.OpenModules = false;
    scan = Scan(slotsOnly);
    EXPECT_EQ(Dev.CallCount("KOVA8_Init") + Dev.CallCount("KOVA8_IsOpened"), 0)
        << "a slots-only scan touches no module";
    ASSERT_EQ(scan.Crates[1].Kova8.size(), 2u);
    EXPECT_FALSE(scan.Crates[1].Kova8[0].Opened);
}

TEST(CrateScanLookup, FindsTheFirstMatchOrSaysWhyNot) {
    // Crate A is asked but has no KOVA8, B is asked with KOVA8s in slots 3 and 7, and C failed.
    TCrateScan scan;
    scan.Status = TScanStatus::Ok;
    scan.Crates.resize(3);
    scan.Crates[0].Serial = "A";
    scan.Crates[0].Asked = true;
    scan.Crates[1].Serial = "B";
    scan.Crates[1].Asked = true;
    scan.Crates[1].Kova8.resize(2);
    scan.Crates[1].Kova8[0].Slot = 3;
    scan.Crates[1].Kova8[1].Slot = 7;
    scan.Crates[2].Serial = "C";
    scan.Crates[2].Failed = true;

    using O = TModuleLookup::TOutcome;
    struct Case {
        const char *crate;
        int slot;
        O outcome;
        const char *foundCrate;
        int foundSlot;
        std::vector<int> seen;
    };
    // An empty crate name searches every crate, and slot -1 takes the first KOVA8 found. SlotsSeen
    // lists each KOVA8 slot examined on the way, so a NoSuchSlot answer shows what was there. A
    // failed crate answers CrateFailed with its serial but slot -1.
    const Case cases[] = {
        {"", -1, O::Found, "B", 3, {3}},
        {"", 7, O::Found, "B", 7, {3, 7}},
        {"B", -1, O::Found, "B", 3, {3}},
        {"A", -1, O::NoModule, "", -1, {}},
        {"B", 5, O::NoSuchSlot, "", -1, {3, 7}},
        {"Z", -1, O::NoSuchCrate, "", -1, {}},
        {"C", 3, O::CrateFailed, "C", -1, {}},
        {"", 5, O::CrateFailed, "C", -1, {3, 7}}, // searched past B into the failed C
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.crate) + " slot " + std::to_string(c.slot));
        const TModuleLookup at = FindKova8(scan, c.crate, c.slot);
        EXPECT_EQ(at.Outcome, c.outcome);
        EXPECT_EQ(at.Crate, c.foundCrate);
        EXPECT_EQ(at.Slot, c.foundSlot);
        EXPECT_EQ(at.SlotsSeen, c.seen);
    }
}

} // namespace
