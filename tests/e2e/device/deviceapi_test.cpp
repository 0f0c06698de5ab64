// The crate and module libraries against a live kova-crated.
#include "kovalib/kova8api.h"
#include "kovalib/kovaapi.h"
#include "tests/support/crateserverprocess.h"
#include "tests/support/procstats.h"
#include "wire/kova8format.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using kovatest::BinDir;
using kovatest::TCrateServerProcess;

namespace {

using Clock = std::chrono::steady_clock;

// Two crates: a foreign module and a variant-0 KOVA8 in the first, a variant-2 KOVA8 in the
// second; faults go into the first KOVA8's "faults" object.
std::string World(const std::string &faults = "{}", const std::string &extra = "") {
    // The extra text lands between the pacing key and "crates", so it carries its own trailing
    // comma, as the slow-firmware case does; faults is spliced in unquoted and has to be a whole
    // JSON object such as "{}".
    return R"({ "pacing": false, )" + extra + R"( "crates": [
      { "serial": "2T000001", "modules": [
          { "slot": 2, "id": 4660 },
          { "slot": 3, "id": "0xD4D4", "serial": "8K000123", "variant": 0,
            "firmware_version": "1.07", "sample_rate_hz": 1000,
            "channels": [ { "dc_mV": 1.5 }, { "dc_mV": -7.25 }, { "dc_mV": 100 },
                          { "dc_mV": -5 } ],
            "faults": )" +
           faults + R"( } ] },
      { "serial": "2T000002", "modules": [
          { "slot": 7, "serial": "8K000457", "variant": 2, "sample_rate_hz": 500 } ] } ] })";
}

// The firmware image is looked up beside the test binaries; it is both the default image for Open
// and the source of the corrupted copy.
std::string Firmware() {
    return BinDir() + "/KOVA8.bio";
}

// Each test starts its own kova-crated process through StartServer and talks to it only through
// the crate and module libraries; destroying Server ends that process.
class DeviceApi : public ::testing::Test {
protected:
    void StartServer(const std::string &json) {
        // make_unique builds the new process before the assignment releases the old one, so tests
        // that restart the server reset Server first.
        Server = std::make_unique<TCrateServerProcess>(json);
    }

    // KOVA_Init supplies the defaults, such as the loopback address checked in the first test;
    // only the port is pointed at this test's server. An empty serial leaves the crate unchosen,
    // which the crate listing uses.
    KovaCrateConnection Crate(const char *serial = "") {
        KovaCrateConnection c;
        EXPECT_EQ(KOVA_Init(&c), 0);
        c.ServerPort = Server->Port();
        std::strncpy(c.CrateSerial, serial, 15);
        return c;
    }

    // Init runs before every Open, so a descriptor reused after Close or after a failed open
    // starts from a fresh state; the defaults name the variant-0 KOVA8 in slot 3 of the first
    // crate.
    int32_t Open(Kova8Descriptor &d, const char *crate = "2T000001", int32_t slot = 3,
                 const std::string &firmware = Firmware()) {
        KOVA8_Init(&d);
        return KOVA8_Open(&d, KOVA_SERVER_ADDRESS, Server->Port(), crate, slot, firmware.c_str());
    }

    // Configures the given (channel 1-8, range code) pairs on an open module.
    static int32_t Configure(Kova8Descriptor &d, std::vector<std::pair<int, int>> channels,
                             uint32_t reference = 1) {
        // SetADC refuses any record size but 1220, as the rejection test shows with 1000; the
        // remaining fields are fixed values every run here shares.
        d.RecordSize = 1220;
        d.AcquisitionMode = 2;
        d.Switch1 = 0;
        d.Switch2 = 1;
        d.ReferenceVoltage = reference;
        d.Reserved92 = 0;
        d.LChannelCount = static_cast<uint32_t>(channels.size());
        // More than 8 only raise the count: the record holds 8 words.
        for (std::size_t i = 0; i < channels.size() && i < 8; ++i)
            d.LChannels[i] = KOVA8_CreateLChannel2(static_cast<uint32_t>(channels[i].first),
                                                   static_cast<uint32_t>(channels[i].second), 0);
        // On success SetADC writes ChannelRate; on every refusal in the rejection test it leaves
        // the field as it was.
        return KOVA8_SetADC(&d);
    }

    // One-frame receives, as the measurement does, until words arrive or something fails.
    static int32_t ReceiveFrames(Kova8Descriptor &d, std::vector<uint32_t> &words,
                                 uint32_t frameWords, uint32_t timeoutMs = 5000) {
        // Each call asks for frameWords words at the current offset, so callers pass whole frames:
        // 2000 words in 10-word frames take up to 200 calls, 2 words in 2-word frames one call.
        uint32_t got = 0;
        while (got < words.size()) {
            const int32_t r = KOVA8_Recv(&d, words.data() + got, nullptr, frameWords, timeoutMs);
            // Once some words have arrived, a later timeout or error is reported as the partial
            // count; the code of that call is dropped.
            if (r <= 0)
                return got > 0 ? static_cast<int32_t>(got) : r;
            got += static_cast<uint32_t>(r);
        }
        return static_cast<int32_t>(got);
    }

    std::unique_ptr<TCrateServerProcess> Server;
};

TEST_F(DeviceApi, ListsCratesAndModuleIdentifiersThroughTheRecordsAddressAndPort) {
    StartServer(World());
    KovaCrateConnection c = Crate();
    EXPECT_EQ(c.ServerAddress, 0x7F000001u);
    ASSERT_EQ(KOVA_Open(&c), 0);
    // GetCrates writes NUL-terminated serials at 16-byte strides and marks the end with an empty
    // entry, so two crates leave the third row starting with zero.
    uint8_t serials[16][16] = {};
    ASSERT_EQ(KOVA_GetCrates(&c, &serials[0][0]), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(serials[0]), "2T000001");
    EXPECT_STREQ(reinterpret_cast<char *>(serials[1]), "2T000002");
    EXPECT_EQ(serials[2][0], 0);
    EXPECT_EQ(KOVA_Close(&c), 0);

    KovaCrateConnection one = Crate("2T000001");
    ASSERT_EQ(KOVA_Open(&one), 0);
    uint16_t ids[16];
    // Filling with 0xFFFF proves the zeros at index 0 and 15 were written by the library. Index is
    // slot minus one: slot 2 lands in ids[1] and slot 3 in ids[2].
    std::fill(std::begin(ids), std::end(ids), 0xFFFF);
    ASSERT_EQ(KOVA_GetCrateModules(&one, ids), 0);
    EXPECT_EQ(ids[1], 4660);
    EXPECT_EQ(ids[2], 0xD4D4);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[15], 0);
    KOVA_Close(&one);

    // The default port is the record's unless the caller points it elsewhere.
    KovaCrateConnection stray = Crate();
    // FreePort gives a port nothing listens on, so opening there fails even though the server
    // runs.
    stray.ServerPort = kovatest::FreePort();
    EXPECT_NE(KOVA_Open(&stray), 0);
}

TEST_F(DeviceApi, CrateRefusalsFailTheirOperation) {
    StartServer(R"({ "refuse_crate_list": true, "crates": [
        { "serial": "2T000001", "refuse_open": true },
        { "serial": "2T000002", "refuse_module_query": true } ] })");
    KovaCrateConnection list = Crate();
    ASSERT_EQ(KOVA_Open(&list), 0);
    uint8_t serials[256] = {};
    EXPECT_NE(KOVA_GetCrates(&list, serials), 0);
    // On a record without a crate serial the module query fails as well.
    EXPECT_NE(KOVA_GetCrateModules(&list, reinterpret_cast<uint16_t *>(serials)), 0);
    KOVA_Close(&list);

    KovaCrateConnection refused = Crate("2T000001");
    EXPECT_NE(KOVA_Open(&refused), 0);
    KovaCrateConnection unknown = Crate("2T999999");
    EXPECT_NE(KOVA_Open(&unknown), 0);

    KovaCrateConnection query = Crate("2T000002");
    ASSERT_EQ(KOVA_Open(&query), 0);
    uint16_t ids[16];
    EXPECT_NE(KOVA_GetCrateModules(&query, ids), 0);
    KOVA_Close(&query);
    // Closing an already closed record returns an error instead of succeeding silently.
    EXPECT_NE(KOVA_Close(&query), 0) << "a closed record is not closed twice";
}

TEST_F(DeviceApi, OpenFillsIdentityAndOneLinkHoldsAModuleAtATime) {
    StartServer(World());
    Kova8Descriptor d;
    // IsOpened returns 0 for an open descriptor and nonzero otherwise; the comma operator
    // initialises the descriptor before the first check.
    EXPECT_NE(KOVA8_IsOpened((KOVA8_Init(&d), &d)), 0);
    ASSERT_EQ(Open(d), 0);
    EXPECT_EQ(KOVA8_IsOpened(&d), 0);
    EXPECT_STREQ(d.ModuleName, "KOVA8");
    EXPECT_EQ(d.Variant, 0);
    EXPECT_STREQ(d.SerialNumber, "8K000123");
    EXPECT_STREQ(d.FirmwareVersion, "1.07");

    Kova8Descriptor second;
    // The server lets one link hold a module; the second open is refused while d holds it.
    EXPECT_NE(Open(second), 0) << "the module is open on another link";
    EXPECT_NE(KOVA8_IsOpened(&second), 0);
    EXPECT_NE(
        KOVA8_Open(&d, KOVA_SERVER_ADDRESS, Server->Port(), "2T000001", 3, Firmware().c_str()), 0)
        << "an open descriptor is not opened over";

    EXPECT_EQ(KOVA8_Close(&d), 0);
    EXPECT_NE(KOVA8_IsOpened(&d), 0);
    // After d closes, the same module opens on the other descriptor.
    ASSERT_EQ(Open(second), 0);
    EXPECT_EQ(second.Variant, 0);

    Kova8Descriptor other;
    // The variant and serial come from the second crate's module, not from the firmware image.
    ASSERT_EQ(Open(other, "2T000002", 7), 0);
    EXPECT_EQ(other.Variant, 2);
    EXPECT_STREQ(other.SerialNumber, "8K000457");
    KOVA8_Close(&other);
    KOVA8_Close(&second);
}

TEST_F(DeviceApi, ModuleIsFreeAgainWhenItsLinkIsGone) {
    StartServer(World());
    // A holder process opens the module, reports through a pipe and dies without closing.
    int ready[2];
    // The child reports its open result through the pipe and then pause keeps it alive holding the
    // module.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        Kova8Descriptor d;
        KOVA8_Init(&d);
        const char rc = KOVA8_Open(&d, KOVA_SERVER_ADDRESS, Server->Port(), "2T000001", 3,
                                   Firmware().c_str()) == 0
                            ? 'y'
                            : 'n';
        // _exit leaves without running exit handlers or flushing stdio buffers copied from the
        // parent.
        if (write(ready[1], &rc, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    // Closing the parent's write end means a child that dies before writing gives end of file
    // instead of a hang; poll still bounds the wait at 10 s.
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char rc = 0;
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ASSERT_EQ(read(ready[0], &rc, 1), 1);
    close(ready[0]);
    ASSERT_EQ(rc, 'y');
    Kova8Descriptor d;
    EXPECT_NE(Open(d), 0) << "held by the other process";
    // SIGKILL gives the child no chance to close, so only the server's notice of the dropped link
    // frees the module.
    kill(holder, SIGKILL);
    int status;
    waitpid(holder, &status, 0);
    bool opened = false;
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The server sees the broken link some time after the kill, so the open is retried every 10 ms
    // for up to 10 s.
    while (!opened && Clock::now() < end) {
        opened = Open(d) == 0;
        if (!opened)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(opened);
    KOVA8_Close(&d);
}

// A client that starts an unpaced stream and never reads: the server neither
// piles the stream up in memory nor keeps the module for that link for ever.
TEST_F(DeviceApi, ClientThatStopsReadingIsCutOffWithBoundedMemory) {
    StartServer(World());
    Kova8Descriptor reader;
    ASSERT_EQ(Open(reader), 0);
    // All eight channels make the stream as fast as this world allows, so a stalled reader backs
    // up quickly.
    ASSERT_EQ(Configure(reader, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}}),
              0);
    // Resident size before the run is the baseline for the growth check.
    const long before = kovatest::ResidentKb(Server->Pid());
    ASSERT_EQ(KOVA8_Start(&reader), 0);

    Kova8Descriptor other;
    long peak = 0;
    bool freed = false;
    const auto end = Clock::now() + std::chrono::seconds(30);
    // Every 100 ms the loop samples the server's memory and tries the open; success means the
    // server has dropped the stalled link.
    while (!freed && Clock::now() < end) {
        peak = std::max(peak, kovatest::ResidentKb(Server->Pid()));
        freed = Open(other) == 0;
        if (!freed)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(freed) << "the stalled link still holds the module";
    // 64 * 1024 kB allows 64 MiB of growth.
    EXPECT_LT(peak - before, 64 * 1024) << "kB the server grew by while the reader stalled";
    KOVA8_Close(&other);
    KOVA8_Close(&reader);
}

TEST_F(DeviceApi, OpenFailsForEveryUnusableTargetOrImage) {
    StartServer(World(R"({ "refuse_open": false })"));
    const std::string dir = ::testing::TempDir();
    const std::string corrupt = dir + "/corrupt.bio";
    const std::string empty = dir + "/empty.bio";
    {
        std::ifstream in(Firmware(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 100u);
        bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
        std::ofstream(corrupt, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(empty, std::ios::binary);
    }
    struct Case {
        const char *what;
        const char *crate;
        int32_t slot;
        std::string firmware;
    } cases[] = {
        {"missing firmware", "2T000001", 3, dir + "/none.bio"},
        {"corrupt firmware", "2T000001", 3, corrupt},
        {"empty firmware", "2T000001", 3, empty},
        {"firmware is a folder", "2T000001", 3, dir},
        {"foreign module", "2T000001", 2, Firmware()},
        {"empty slot", "2T000001", 4, Firmware()},
        {"slot 0", "2T000001", 0, Firmware()},
        {"slot 17", "2T000001", 17, Firmware()},
        {"unknown crate", "2T000009", 3, Firmware()},
        {"serial of 16 characters", "2T00000100000000", 3, Firmware()},
    };
    // Each failed open has to leave the descriptor not opened, and none of them may keep the
    // module held.
    for (const auto &c : cases) {
        Kova8Descriptor d;
        EXPECT_NE(Open(d, c.crate, c.slot, c.firmware), 0) << c.what;
        EXPECT_NE(KOVA8_IsOpened(&d), 0) << c.what;
    }
    Kova8Descriptor d;
    EXPECT_EQ(Open(d), 0) << "a failed open leaves the module free";
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, RefusedOpenFails) {
    StartServer(World(R"({ "refuse_open": true })"));
    Kova8Descriptor d;
    EXPECT_NE(Open(d), 0);
    // refuse_open sits in the first crate's KOVA8 faults, so the second crate's module still
    // opens.
    EXPECT_EQ(Open(d, "2T000002", 7), 0);
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, SetAdcRejectsWhatItCannotRunAndFillsTheRate) {
    StartServer(World());
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> channels;
        uint32_t reference;
    } cases[] = {
        {"no channels", {}, 1},
        {"nine channels",
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {1, 1}},
         1},
        {"channel 9", {{9, 0}}, 1},
        {"range code 8", {{1, 8}}, 1},
        {"same channel twice", {{2, 0}, {2, 3}}, 1},
        {"2.5 V on a variant-0 module", {{1, 0}}, 0},
        {"reference 2", {{1, 0}}, 2},
    };
    for (const auto &c : cases) {
        // The -1 sentinel shows whether a rejected configuration touched ChannelRate.
        d.ChannelRate = -1;
        EXPECT_NE(Configure(d, c.channels, c.reference), 0) << c.what;
        EXPECT_EQ(d.ChannelRate, -1) << c.what;
    }
    ASSERT_EQ(Configure(d, {{1, 3}}), 0);
    d.RecordSize = 1000;
    EXPECT_NE(KOVA8_SetADC(&d), 0) << "record size other than 1220";
    d.LChannels[0] = 0xA0000008u;
    d.RecordSize = 1220;
    EXPECT_NE(KOVA8_SetADC(&d), 0) << "a word CreateLChannel2 never makes";

    // ChannelRate equals the module's sample_rate_hz whatever the channel count: two channels on
    // the 1000 Hz module give 1000, one channel on the 500 Hz variant-2 module gives 500.
    d.ChannelRate = 0;
    ASSERT_EQ(Configure(d, {{1, 3}, {3, 0}}), 0);
    EXPECT_EQ(d.ChannelRate, 1000.0);
    KOVA8_Close(&d);

    Kova8Descriptor v2;
    ASSERT_EQ(Open(v2, "2T000002", 7), 0);
    // Reference 0 is the one refused on variant 0, as the case list shows; variant 2 accepts it.
    EXPECT_EQ(Configure(v2, {{8, 7}}, 0), 0) << "a variant with selectable reference";
    EXPECT_EQ(v2.ChannelRate, 500.0);
    KOVA8_Close(&v2);
}

TEST_F(DeviceApi, StreamsQuantisedInputsThatClipAtTheRangeLimits) {
    StartServer(World());
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    // Channel 1: 1.5 mV on ±10; 2: -7.25 mV on ±80; 3: 100 mV on ±10 (clips high);
    // 4: -5 mV on 0...10 (clips low); 5: nothing configured reads 0 mV on ±20.
    ASSERT_EQ(Configure(d, {{1, 0}, {2, 3}, {3, 0}, {4, 4}, {5, 1}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    // Five channels at two words each make a 10-word frame; ProcessData gives one value per two
    // words.
    const uint32_t frameWords = 10;
    std::vector<uint32_t> words(frameWords * 200);
    ASSERT_EQ(ReceiveFrames(d, words, frameWords), static_cast<int32_t>(words.size()));
    ASSERT_EQ(KOVA8_Stop(&d), 0);

    // Half the words plus four spare slots, all preset to -999, catch any value written past
    // count.
    std::vector<double> volts(words.size() / 2 + 4, -999.0);
    int32_t count = static_cast<int32_t>(words.size());
    ASSERT_EQ(KOVA8_ProcessData(&d, words.data(), volts.data(), &count, 1), 0);
    ASSERT_EQ(count, static_cast<int32_t>(words.size() / 2));
    EXPECT_EQ(volts[static_cast<std::size_t>(count)], -999.0) << "nothing written past count";
    // Channel 3 clips to one code below full scale: 10 mV times (1 - 1/8388608) is about 9.9999988
    // mV. Channel 4 clips to 0 and channel 5 reads 0.
    const double expected[] = {1.5e-3, -7.25e-3, 10e-3 * (1 - 1.0 / 8388608), 0.0, 0.0};
    // Frames 0, 37, 74, 111, 148 and 185 are checked.
    for (int f = 0; f < 200; f += 37)
        for (int ch = 0; ch < 5; ++ch)
            EXPECT_NEAR(volts[static_cast<std::size_t>(5 * f + ch)], expected[ch], 1e-8)
                << "frame " << f << " channel " << ch;

    // Another start goes on streaming: the module runs again after a stop.
    ASSERT_EQ(KOVA8_Start(&d), 0);
    EXPECT_EQ(KOVA8_Recv(&d, words.data(), nullptr, frameWords, 5000),
              static_cast<int32_t>(frameWords));
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    // After Stop a receive fails with a negative code instead of timing out with 0.
    EXPECT_LT(KOVA8_Recv(&d, words.data(), nullptr, frameWords, 100), 0) << "not running";
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, PacedStreamDeliversNoMoreThanTheSampleRateAllows) {
    // This world leaves out the pacing key that World sets to false.
    StartServer(R"({ "crates": [ { "serial": "2T000001", "modules": [
        { "slot": 3, "sample_rate_hz": 10 } ] } ] })");
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    std::vector<uint32_t> words(200);
    // 300 ms at 10 Hz make about 3 frames; an unpaced server would fill the request at once.
    const int32_t r = KOVA8_Recv(&d, words.data(), nullptr, 200, 300);
    EXPECT_GE(r, 0);
    // One channel is two words per frame; six frames leave room above the three the rate allows in
    // 300 ms.
    EXPECT_LE(r, 2 * 6);
    // Only whole frames are delivered.
    EXPECT_EQ(r % 2, 0);
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, StreamFaultsShowAsShortReceiveBrokenLinkAndMalformedWords) {
    struct Case {
        const char *faults;
        int32_t firstRecv; // words of the first 100-word receive
        bool brokenAfter;
        bool processFails;
    } cases[] = {
        {R"({ "stall_after_words": 30 })", 30, false, false},
        {R"({ "drop_after_words": 30 })", 30, true, false},
        {R"({ "corrupt_after_words": 30 })", 100, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        StartServer(World(c.faults));
        Kova8Descriptor d;
        ASSERT_EQ(Open(d), 0);
        ASSERT_EQ(Configure(d, {{1, 0}, {2, 0}}), 0);
        ASSERT_EQ(KOVA8_Start(&d), 0);
        std::vector<uint32_t> words(100);
        // A stall or drop after 30 words returns those 30 within the second; corrupt words still
        // fill the 100-word request.
        ASSERT_EQ(KOVA8_Recv(&d, words.data(), nullptr, 100, 1000), c.firstRecv);
        std::vector<double> values(50);
        // ProcessData is given only the words that arrived.
        int32_t count = c.firstRecv;
        EXPECT_EQ(KOVA8_ProcessData(&d, words.data(), values.data(), &count, 1) != 0,
                  c.processFails);
        // After the first receive a stalled stream returns 0, a dropped one fails, and a corrupted
        // one keeps streaming.
        const int32_t next = KOVA8_Recv(&d, words.data(), nullptr, 4, 200);
        if (c.brokenAfter) {
            EXPECT_LT(next, 0);
            EXPECT_NE(KOVA8_Stop(&d), 0);
        } else {
            EXPECT_EQ(next, c.processFails ? 4 : 0);
            EXPECT_EQ(KOVA8_Stop(&d), 0);
        }
        KOVA8_Close(&d);
        // The next case's StartServer needs this server gone.
        Server.reset();
    }
}

TEST_F(DeviceApi, RefusedStartStopAndEepromFail) {
    StartServer(World(R"({ "refuse_start": true, "refuse_stop": true, "eeprom_fail": true,
                           "refuse_set_adc": false })"));
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    EXPECT_NE(KOVA8_Start(&d), 0);
    EXPECT_NE(KOVA8_Stop(&d), 0);
    uint8_t buffer[384];
    // Reading 384 bytes from address 100 fails when the server is set to fail EEPROM reads.
    EXPECT_NE(KOVA8_ReadEeprom(&d, 100, buffer, 384), 0);
    KOVA8_Close(&d);

    Server.reset();
    // The descriptor is reused; Open runs Init on it again.
    StartServer(World(R"({ "refuse_set_adc": true })"));
    ASSERT_EQ(Open(d), 0);
    EXPECT_NE(Configure(d, {{1, 0}}), 0);
    // A start without a configuration that took effect fails.
    EXPECT_NE(KOVA8_Start(&d), 0) << "nothing configured";
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, EepromHoldsConfiguredBlocksAndSerialDerivedDefaults) {
    std::string offsets, scales;
    // Sixty-four offset and scale codes differ by k, so each entry is recognisable: offsets
    // 8388608 + k, scales 5848298 - k.
    for (int k = 0; k < 64; ++k) {
        const char *comma = k ? "," : "";
        offsets += comma;
        offsets += std::to_string(8388608 + k);
        scales += comma;
        scales += std::to_string(5848298 - k);
    }
    StartServer(R"({ "crates": [ { "serial": "2T000001", "modules": [
        { "slot": 3, "serial": "8K000123", "variant": 1, "eeprom": { "2.5": {
          "offset_codes": [)" +
                offsets + R"(], "scale_codes": [)" + scales + R"(] } } } ] } ] })");
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    // The 385th byte stays zero to show the read wrote exactly 384 bytes.
    uint8_t block[385] = {};
    ASSERT_EQ(KOVA8_ReadEeprom(&d, 600, block, 384), 0);
    // Each entry is six bytes, a 24-bit offset then a 24-bit scale: k = 39 reads 8388647 at byte
    // 234 and 5848259 at byte 237.
    for (int k : {0, 1, 39, 63}) {
        EXPECT_EQ(kova8::GetCode24(block + 6 * k), 8388608u + static_cast<unsigned>(k));
        EXPECT_EQ(kova8::GetCode24(block + 6 * k + 3), 5848298u - static_cast<unsigned>(k));
    }
    EXPECT_EQ(block[384], 0) << "nothing past the length";

    // The block at 100 is not configured, so it has to match the defaults derived from the serial,
    // with codes near the nominal values.
    const auto defaults = kova8::DefaultEeprom("8K000123");
    ASSERT_EQ(KOVA8_ReadEeprom(&d, 100, block, 384), 0);
    EXPECT_EQ(std::memcmp(block, defaults.data() + 100, 384), 0);
    for (int k = 0; k < 64; ++k) {
        EXPECT_NEAR(static_cast<double>(kova8::GetCode24(block + 6 * k)), 8388608.0, 1000.0);
        EXPECT_NEAR(static_cast<double>(kova8::GetCode24(block + 6 * k + 3)), 5848298.0, 10000.0);
    }
    // Reading 384 bytes from address 1000 runs past the end of the EEPROM.
    EXPECT_NE(KOVA8_ReadEeprom(&d, 1000, block, 384), 0) << "beyond the EEPROM";
    KOVA8_Close(&d);
    EXPECT_NE(KOVA8_ReadEeprom(&d, 100, block, 384), 0) << "closed";
}

TEST_F(DeviceApi, ServerKilledMidStreamBreaksReceiveWellWithinTheTimeout) {
    StartServer(World("{}"));
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    std::vector<uint32_t> words(2);
    ASSERT_EQ(KOVA8_Recv(&d, words.data(), nullptr, 2, 5000), 2);
    Server->Kill();
    // The buffer may still hold words sent before the kill; drain it, then the break shows.
    const auto start = Clock::now();
    // r starts positive so the drain loop runs at least once.
    int32_t r = 2;
    std::vector<uint32_t> sink(1 << 16);
    while (r > 0)
        r = KOVA8_Recv(&d, sink.data(), nullptr, static_cast<uint32_t>(sink.size()), 30000);
    EXPECT_LT(r, 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(KOVA8_Stop(&d), 0);
    // Close succeeds on a broken link and leaves the descriptor not opened.
    EXPECT_EQ(KOVA8_Close(&d), 0);
    EXPECT_NE(KOVA8_IsOpened(&d), 0);
}

// A server held up in the middle of a run (stopped by a signal) answers the stop only after
// the library gave up waiting: that late reply is skipped, and the link serves on once the
// server is back.
TEST_F(DeviceApi, ReplyThatCameTooLateLeavesTheLinkInStep) {
    StartServer(World("{}"));
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    std::vector<uint32_t> words(2);
    ASSERT_EQ(KOVA8_Recv(&d, words.data(), nullptr, 2, 5000), 2);
    Server->Signal(SIGSTOP);
    // The destructor sends SIGCONT on every way out, a failed ASSERT included, so the server is
    // never left stopped.
    struct Resume {
        TCrateServerProcess &server;
        ~Resume() { server.Signal(SIGCONT); }
    } const resume{*Server};
    // What was sent before the pause still comes; then nothing.
    std::vector<uint32_t> sink(1 << 16);
    int32_t r = 1;
    // 300 ms receives drain what was already buffered; the final 0 means a timeout with no words,
    // not an error.
    while (r > 0)
        r = KOVA8_Recv(&d, sink.data(), nullptr, static_cast<uint32_t>(sink.size()), 300);
    EXPECT_EQ(r, 0);
    EXPECT_NE(KOVA8_Stop(&d), 0) << "no reply within the library's wait";
    Server->Signal(SIGCONT);
    // The next requests work: the stop and the configuration of a new run, its start and
    // its frames, and its stop.
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    EXPECT_EQ(ReceiveFrames(d, words, 2), 2);
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    EXPECT_EQ(KOVA8_Close(&d), 0);
}

TEST_F(DeviceApi, DescriptorMovesBetweenThreadsAndRecvHonoursTimeMarks) {
    StartServer(World());
    Kova8Descriptor d;
    // The descriptor opens on one thread, is configured on the main thread, and receives on a
    // third.
    std::thread([&] { ASSERT_EQ(Open(d), 0); }).join();
    ASSERT_EQ(Configure(d, {{1, 0}, {2, 0}}), 0);
    // 0xFFFFFFFF in every mark shows which marks Recv wrote.
    std::vector<uint32_t> words(8), marks(8, 0xFFFFFFFF);
    std::thread([&] {
        ASSERT_EQ(KOVA8_Start(&d), 0);
        ASSERT_EQ(KOVA8_Recv(&d, words.data(), marks.data(), 8, 5000), 8);
    }).join();
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(marks[i], i);
    // A zero-word receive with null buffers still reports that the module is stopped.
    EXPECT_EQ(KOVA8_Recv(&d, nullptr, nullptr, 0, 0), -1) << "stopped";
    KOVA8_Close(&d);
}

} // namespace

namespace {

TEST_F(DeviceApi, ReloadedFaultsApplyFromTheNextStartOfAnOpenModule) {
    StartServer(World());
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    ASSERT_EQ(Configure(d, {{1, 0}}), 0);
    ASSERT_EQ(KOVA8_Start(&d), 0);
    // The new configuration is written and SIGHUP makes the server re-read it; the test waits for
    // the server to print that it did.
    Server->WriteConfig(World(R"({ "refuse_start": true })"));
    Server->Signal(SIGHUP);
    ASSERT_TRUE(Server->WaitForOutput("configuration re-read"));
    std::vector<uint32_t> words(2);
    // The run already under way keeps streaming; only the next start is refused.
    EXPECT_EQ(KOVA8_Recv(&d, words.data(), nullptr, 2, 5000), 2) << "the run goes on";
    EXPECT_EQ(KOVA8_Stop(&d), 0);
    EXPECT_NE(KOVA8_Start(&d), 0);
    KOVA8_Close(&d);
}

TEST_F(DeviceApi, SlowFirmwareLoadStillOpensAndTheLinkThenServes) {
    // The extra top-level key makes the server take 400 ms to load firmware, and the open still
    // succeeds and fills the identity.
    StartServer(World("{}", R"("firmware_load_ms": 400,)"));
    Kova8Descriptor d;
    ASSERT_EQ(Open(d), 0);
    EXPECT_STREQ(d.SerialNumber, "8K000123");
    EXPECT_EQ(Configure(d, {{1, 0}}), 0);
    KOVA8_Close(&d);
}

} // namespace
