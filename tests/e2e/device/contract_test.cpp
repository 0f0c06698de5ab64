// One contract, two fronts over the same simulated crates: the crate and module libraries
// against kova-crated, and the tests' in-process device. Every case runs on both with the
// same world, read by sim/ from the same configuration, so a rule kept by one front and not
// by the other fails here.
#include "device/kovadevice.h"
#include "sim/world.h"
#include "tests/support/crateserverprocess.h"
#include "tests/support/fakekovadevice.h"
#include "wire/kova8format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Crate 2T000001: a foreign module in slot 2, a KOVA8 in slot 3; 2T000002 will not list its
// slots and its KOVA8 refuses opens; 2T000003 refuses to be opened.
const char *const kWorld = R"({ "pacing": false, "crates": [
  { "serial": "2T000001", "modules": [
      { "slot": 2, "id": 4660 },
      { "slot": 3, "serial": "8K000123", "variant": 0, "firmware_version": "1.07",
        "sample_rate_hz": 1000, "channels": [ { "dc_mV": 1.5 }, { "dc_mV": -7.25 } ] } ] },
  { "serial": "2T000002", "refuse_module_query": true, "modules": [
      { "slot": 7, "serial": "8K000457", "variant": 2, "faults": { "refuse_open": true } } ] },
  { "serial": "2T000003", "refuse_open": true } ] })";

// One KOVA8 in 2T000001/3 with the given faults.
std::string FaultyModule(const std::string &faults) {
    // The faults text goes in verbatim as the value of the "faults" key, so it must be a JSON
    // object. For example, FaultyModule(R"({ "eeprom_fail": true })") yields a world with one
    // crate, 2T000001, whose only module sits in slot 3 with that fault. Pacing is off there, as
    // in kWorld.
    return R"({ "pacing": false, "crates": [ { "serial": "2T000001", "modules": [
      { "slot": 3, "serial": "8K000123", "faults": )" +
           faults + " } ] } ] }";
}

// A device and the port its libraries reach the crates on.
class TFront {
public:
    // The virtual destructor lets the test own either front through a std::unique_ptr<TFront> and
    // still destroy the right members.
    virtual ~TFront() = default;
    virtual TKovaDevice &Device() = 0;
    virtual std::uint16_t Port() const = 0;
};

// Server is declared before Api, so the crate server process is started before the library device
// is built and is destroyed after it.
class TServerFront final : public TFront {
public:
    explicit TServerFront(const std::string &json) : Server(json) {}
    TKovaDevice &Device() override { return Api; }
    // The port is whatever the started process listens on, so the libraries reach that process and
    // no other.
    std::uint16_t Port() const override { return Server.Port(); }

private:
    kovatest::TCrateServerProcess Server;
    TKovaApiDevice Api;
};

class TFakeFront final : public TFront {
public:
    // The fake parses the same JSON text the server front hands to its process, so both fronts see
    // one world.
    explicit TFakeFront(const std::string &json) : Fake(sim::ParseConfigText(json)) {}
    TKovaDevice &Device() override { return Fake; }
    // The fake has no process behind it, so it answers with the library's fixed port constant;
    // TClient still copies the value into every link and open call.
    std::uint16_t Port() const override { return KOVA_SERVER_PORT; }

private:
    TFakeKovaDevice Fake;
};

// What a client does, through either front.
class TClient {
public:
    // Only a reference to the device is kept, so the front must outlive the client; the test
    // declares the front first for that.
    TClient(TKovaDevice &device, std::uint16_t port) : D(device), Port(port) {}

    // Opens a crate link ("" for the listing); the call's result.
    int OpenCrate(KovaCrateConnection &c, const std::string &serial) {
        // Init runs first, then the port and serial are written, so KOVA_Open sees the values
        // given here and not the ones Init leaves.
        D.KOVA_Init(&c);
        c.ServerPort = Port;
        // At most sizeof CrateSerial - 1 bytes are copied, so the last byte is left as Init set
        // it. An empty serial copies nothing and asks for the listing link.
        std::strncpy(c.CrateSerial, serial.c_str(), sizeof c.CrateSerial - 1);
        return D.KOVA_Open(&c);
    }

    // The listing's serials up to the first empty one; rc the call's result.
    std::vector<std::string> Crates(int &rc) {
        KovaCrateConnection c;
        std::vector<std::string> serials;
        // If the listing link cannot open, the empty list is returned with rc holding Open's
        // result, and nothing is closed.
        rc = OpenCrate(c, "");
        if (rc != 0)
            return serials;
        // The table starts zeroed, so the first unused row begins with 0 and ends the loop below.
        // With three crates, rows 0-2 are filled, row 3 is zero, and three serials come back. A
        // failed GetCrates breaks on the first row and returns nothing.
        std::uint8_t table[KOVA_MAX_CRATES][KOVA_SERIAL_SIZE] = {};
        rc = D.KOVA_GetCrates(&c, &table[0][0]);
        for (const auto &serial : table) {
            if (rc != 0 || serial[0] == 0)
                break;
            serials.emplace_back(reinterpret_cast<const char *>(serial));
        }
        // The link is closed even when GetCrates failed; rc keeps GetCrates' result, not Close's.
        D.KOVA_Close(&c);
        return serials;
    }

    // The slot table of a crate opened by serial; rc the call's result.
    std::array<std::uint16_t, KOVA_MAX_SLOTS> Slots(const std::string &serial, int &rc) {
        KovaCrateConnection c;
        // On any failure the table stays all zeros, and Close runs only on a link that opened.
        std::array<std::uint16_t, KOVA_MAX_SLOTS> ids{};
        rc = OpenCrate(c, serial);
        if (rc == 0) {
            rc = D.KOVA_GetCrateModules(&c, ids.data());
            D.KOVA_Close(&c);
        }
        return ids;
    }

    // The defaults name kWorld's KOVA8 in 2T000001 slot 3, with the firmware file from the test
    // binary directory; the refusal cases override crate, slot or firmware.
    int OpenModule(Kova8Descriptor &d, const char *crate = "2T000001", int slot = 3,
                   const std::string &firmware = kovatest::BinDir() + "/KOVA8.bio") {
        D.KOVA8_Init(&d);
        return D.KOVA8_Open(&d, KOVA_SERVER_ADDRESS, Port, crate, slot, firmware.c_str());
    }

    // Channels 1 and 2 on range code 3 (±80 mV), 5.0 V reference.
    int Configure(Kova8Descriptor &d) {
        // Two logical channels are made with CreateLChannel2 from channels 1 and 2 on range code
        // 3. SamplesCarryTheConfiguredInputs expects them to read 1.5 and -7.25 mV, alternating.
        d.RecordSize = KOVA8_DESCRIPTOR_SIZE;
        d.AcquisitionMode = 2;
        d.Switch1 = 0;
        d.Switch2 = 1;
        d.ReferenceVoltage = 1;
        d.Reserved92 = 0;
        d.LChannelCount = 2;
        d.LChannels[0] = D.KOVA8_CreateLChannel2(1, 3, 0);
        d.LChannels[1] = D.KOVA8_CreateLChannel2(2, 3, 0);
        return D.KOVA8_SetADC(&d);
    }

    // Receives exactly n words (bounded), with their time marks.
    bool Receive(Kova8Descriptor &d, std::size_t n, std::vector<std::uint32_t> &words,
                 std::vector<std::uint32_t> &marks) {
        // Marks are prefilled with 0xFFFFFFFF so any mark the device never wrote cannot pass for a
        // run's counter starting at 0.
        words.assign(n, 0);
        marks.assign(n, 0xFFFFFFFFu);
        std::size_t got = 0;
        // Recv may return fewer words than asked, so each call asks only for what is still missing
        // and writes after what already arrived. A negative result fails at once; 50 calls that
        // leave words short also fail.
        for (int attempt = 0; got < n && attempt < 50; ++attempt) {
            const std::int32_t r = D.KOVA8_Recv(&d, words.data() + got, marks.data() + got,
                                                static_cast<std::uint32_t>(n - got), 5000);
            if (r < 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }

    TKovaDevice &D;
    std::uint16_t Port;
};

// Check is a captureless lambda turned into a plain function pointer, and World is the JSON text
// both fronts are built from.
struct TContractCase {
    const char *Name;
    std::string World;
    void (*Check)(TClient &client);
};

// Each entry runs twice, once per front, through INSTANTIATE_TEST_SUITE_P below.
const TContractCase kCases[] = {
    {"ListsTheCratesInTheirOrder", kWorld,
     [](TClient &c) {
         int rc = -1;
         // The listing must keep the configuration's crate order, including crates that refuse to
         // open or to list slots.
         EXPECT_EQ(c.Crates(rc), (std::vector<std::string>{"2T000001", "2T000002", "2T000003"}));
         EXPECT_EQ(rc, 0);
     }},
    {"RefusedListingOpensButDoesNotList",
     R"({ "refuse_crate_list": true, "crates": [ { "serial": "2T000001" } ] })",
     [](TClient &c) {
         KovaCrateConnection link;
         // With refuse_crate_list the link still opens, and the refusal shows only when the
         // listing is asked for.
         EXPECT_EQ(c.OpenCrate(link, ""), 0);
         std::uint8_t table[KOVA_MAX_CRATES][KOVA_SERIAL_SIZE] = {};
         EXPECT_NE(c.D.KOVA_GetCrates(&link, &table[0][0]), 0);
         c.D.KOVA_Close(&link);
     }},
    {"CrateOpensOnlyWhenPresentAndWilling", kWorld,
     [](TClient &c) {
         KovaCrateConnection link;
         EXPECT_EQ(c.OpenCrate(link, "2T000001"), 0);
         EXPECT_EQ(c.D.KOVA_Close(&link), 0);
         // The same link struct is reused after Close; OpenCrate calls Init again before each
         // open.
         EXPECT_NE(c.OpenCrate(link, "2T999999"), 0) << "no such crate";
         EXPECT_NE(c.OpenCrate(link, "2T000003"), 0) << "refuse_open";
     }},
    {"SlotTableHoldsEachModulesIdentifier", kWorld,
     [](TClient &c) {
         int rc = -1;
         const auto ids = c.Slots("2T000001", rc);
         ASSERT_EQ(rc, 0);
         std::array<std::uint16_t, KOVA_MAX_SLOTS> expected{};
         // Slots are numbered 1-16 and indexed from 0, so slot 2's foreign id 4660 lands at index
         // 1 and slot 3's KOVA8 at index 2.
         expected[1] = 4660;
         expected[2] = KOVA8_MODULE_ID;
         EXPECT_EQ(ids, expected);
         // 2T000002 has refuse_module_query, so its open succeeds and the slot query itself must
         // fail.
         c.Slots("2T000002", rc);
         EXPECT_NE(rc, 0) << "refuse_module_query";
     }},
    {"ListingLinkHasNoSlots", kWorld,
     [](TClient &c) {
         KovaCrateConnection link;
         ASSERT_EQ(c.OpenCrate(link, ""), 0);
         std::uint16_t ids[KOVA_MAX_SLOTS] = {};
         // The listing link is bound to no crate, so asking it for a slot table must fail.
         EXPECT_NE(c.D.KOVA_GetCrateModules(&link, ids), 0);
         c.D.KOVA_Close(&link);
     }},
    {"ModuleOpensWithItsIdentity", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         EXPECT_STREQ(d.ModuleName, "KOVA8");
         EXPECT_STREQ(d.SerialNumber, "8K000123");
         EXPECT_STREQ(d.FirmwareVersion, "1.07");
         EXPECT_EQ(d.Variant, 0);
         // IsOpened returns 0 for an open module and non-zero after Close, the reverse of a
         // boolean.
         EXPECT_EQ(c.D.KOVA8_IsOpened(&d), 0);
         EXPECT_EQ(c.D.KOVA8_Close(&d), 0);
         EXPECT_NE(c.D.KOVA8_IsOpened(&d), 0);
     }},
    {"ModuleOpenRefusals", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         // The descriptor is reused after each failed open; OpenModule calls KOVA8_Init again each
         // time.
         EXPECT_NE(c.OpenModule(d, "2T000001", 2), 0) << "a foreign module";
         EXPECT_NE(c.OpenModule(d, "2T000001", 5), 0) << "an empty slot";
         EXPECT_NE(c.OpenModule(d, "2T999999", 3), 0) << "no such crate";
         EXPECT_NE(c.OpenModule(d, "2T000002", 7), 0) << "refuse_open";
         EXPECT_NE(c.OpenModule(d, "2T000001", 3, kovatest::BinDir() + "/missing.bio"), 0)
             << "no firmware";
     }},
    {"ModuleIsOpenOnOneLinkAtATime", kWorld,
     [](TClient &c) {
         Kova8Descriptor first;
         Kova8Descriptor second;
         ASSERT_EQ(c.OpenModule(first), 0);
         // While first holds 2T000001/3, a second open of the same module is refused; after Close
         // the same open succeeds.
         EXPECT_NE(c.OpenModule(second), 0);
         EXPECT_EQ(c.D.KOVA8_Close(&first), 0);
         EXPECT_EQ(c.OpenModule(second), 0);
         c.D.KOVA8_Close(&second);
     }},
    {"TimeMarksCountTheWordsOfEachRun", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         ASSERT_EQ(c.Configure(d), 0);
         std::vector<std::uint32_t> words;
         std::vector<std::uint32_t> marks;
         ASSERT_EQ(c.D.KOVA8_Start(&d), 0);
         // Configure gives two lanes of two words each, so a frame is 4 words. Six words are a
         // frame and a half, with marks 0-5. The next three words get 6, 7 and 8, finishing the
         // second frame and starting the third, so marks run on across Recv calls.
         ASSERT_TRUE(c.Receive(d, 6, words, marks));
         EXPECT_EQ(marks, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
         ASSERT_TRUE(c.Receive(d, 3, words, marks)) << "half a frame, then the next";
         EXPECT_EQ(marks, (std::vector<std::uint32_t>{6, 7, 8}));
         ASSERT_EQ(c.D.KOVA8_Stop(&d), 0);
         // Stop then Start begins a new run, so the counter must restart at 0 instead of going on
         // from 9.
         ASSERT_EQ(c.D.KOVA8_Start(&d), 0);
         ASSERT_TRUE(c.Receive(d, 2, words, marks));
         EXPECT_EQ(marks, (std::vector<std::uint32_t>{0, 1})) << "a new run counts from 0";
         c.D.KOVA8_Stop(&d);
         c.D.KOVA8_Close(&d);
     }},
    {"SamplesCarryTheConfiguredInputs", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         ASSERT_EQ(c.Configure(d), 0);
         // ChannelRate must match the module's sample_rate_hz of 1000 in kWorld.
         EXPECT_DOUBLE_EQ(d.ChannelRate, 1000.0);
         std::vector<std::uint32_t> words;
         std::vector<std::uint32_t> marks;
         ASSERT_EQ(c.D.KOVA8_Start(&d), 0);
         // Forty words are ten frames of two lanes; ProcessData turns them into 20 values, one per
         // word pair.
         ASSERT_TRUE(c.Receive(d, 40, words, marks));
         c.D.KOVA8_Stop(&d);
         std::vector<double> values(20);
         std::int32_t count = 40;
         // count goes in as the number of words (40) and comes back as the number of values (20).
         ASSERT_EQ(c.D.KOVA8_ProcessData(&d, words.data(), values.data(), &count, 0), 0);
         ASSERT_EQ(count, 20);
         for (std::size_t i = 0; i < values.size(); ++i)
             EXPECT_NEAR(values[i], i % 2 == 0 ? 1.5 : -7.25, 1e-3) << i;
         c.D.KOVA8_Close(&d);
     }},
    {"EepromHoldsTheSerialsCodes", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         std::array<std::uint8_t, 64> bytes{};
         ASSERT_EQ(c.D.KOVA8_ReadEeprom(&d, 0, bytes.data(), 64), 0);
         // The module in kWorld sets no EEPROM image, and its first 64 bytes must equal
         // kova8::DefaultEeprom built from its serial.
         const auto image = kova8::DefaultEeprom("8K000123");
         EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin()));
         c.D.KOVA8_Close(&d);
     }},
    {"EepromFaultRefusesTheRead", FaultyModule(R"({ "eeprom_fail": true })"),
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         std::array<std::uint8_t, 8> bytes{};
         // eeprom_fail still lets the module open; only the EEPROM read must fail.
         EXPECT_NE(c.D.KOVA8_ReadEeprom(&d, 0, bytes.data(), 8), 0);
         c.D.KOVA8_Close(&d);
     }},
    {"SetAdcFaultRefusesTheConfiguration", FaultyModule(R"({ "refuse_set_adc": true })"),
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         // refuse_set_adc fails only the configuration step; the open before it still succeeds.
         EXPECT_NE(c.Configure(d), 0);
         c.D.KOVA8_Close(&d);
     }},
    {"StartFaultRefusesTheRun", FaultyModule(R"({ "refuse_start": true })"),
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         ASSERT_EQ(c.Configure(d), 0);
         // With refuse_start, open and configuration succeed and only Start is refused.
         EXPECT_NE(c.D.KOVA8_Start(&d), 0);
         c.D.KOVA8_Close(&d);
     }},
    {"StartNeedsTheConfiguration", kWorld,
     [](TClient &c) {
         Kova8Descriptor d;
         ASSERT_EQ(c.OpenModule(d), 0);
         // A run cannot start on an open module that was never given SetADC.
         EXPECT_NE(c.D.KOVA8_Start(&d), 0);
         c.D.KOVA8_Close(&d);
     }},
};

enum class EFront { LibrariesOverKovaCrated, InProcessFake };

class DeviceContract : public ::testing::TestWithParam<std::tuple<EFront, const TContractCase *>> {
};

// Every test builds a fresh front from its case's world, so open modules and run counters never
// carry from one case to the next.
TEST_P(DeviceContract, BothFrontsKeepIt) {
    const auto [front, contract] = GetParam();
    std::unique_ptr<TFront> device;
    if (front == EFront::LibrariesOverKovaCrated)
        device = std::make_unique<TServerFront>(contract->World);
    else
        device = std::make_unique<TFakeFront>(contract->World);
    // device is declared before client, so the front outlives the client's reference to it.
    TClient client(device->Device(), device->Port());
    contract->Check(client);
}

// The pointers point into the static kCases array, so they stay valid for every test ValuesIn
// makes from them.
std::vector<const TContractCase *> AllCases() {
    std::vector<const TContractCase *> cases;
    for (const TContractCase &c : kCases)
        cases.push_back(&c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceContract,
    ::testing::Combine(::testing::Values(EFront::LibrariesOverKovaCrated, EFront::InProcessFake),
                       ::testing::ValuesIn(AllCases())),
    [](const ::testing::TestParamInfo<DeviceContract::ParamType> &p) {
        // Names come out as, for example, "Libraries_ModuleOpenRefusals" or
        // "Fake_ModuleOpenRefusals"; case names hold only letters so they make valid test names.
        const bool server = std::get<0>(p.param) == EFront::LibrariesOverKovaCrated;
        return std::string(server ? "Libraries_" : "Fake_") + std::get<1>(p.param)->Name;
    });

} // namespace
