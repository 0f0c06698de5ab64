/*
 * Drives the simulated module session through its states: open against a world description and a
 * firmware image, configure the ADC, start, take words, stop and close. An OpenRegistry records
 * which session holds which module, so two sessions sharing one registry cannot hold the same
 * module at once, while separate registries can. The tests also check that the word stream is the
 * same however it is read in pieces, that configured faults cut a run after a set number of words,
 * and which stretches of words count as repeating.
 */
#include "sim/session.h"
#include "wire/kova8firmware.h"
#include "wire/kova8format.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using namespace sim;
namespace proto = kovaproto;

// One crate. Slot 2 holds a module with a set id that open treats as not found, slot 3 two
// channels with noise and a sine, slot 4 one constant channel, and slot 5 a module set to refuse
// opening; other slots are empty.
constexpr const char *kWorld = R"({ "crates": [ { "serial": "2T000001", "modules": [
    { "slot": 2, "id": 4660 },
    { "slot": 3, "variant": 2, "sample_rate_hz": 500,
      "channels": [ { "dc_mV": 1.5, "noise_uV": 40 }, { "dc_mV": -3, "sine_mV": 1, "sine_hz": 7 } ] },
    { "slot": 4, "channels": [ { "dc_mV": 2 } ] },
    { "slot": 5, "faults": { "refuse_open": true } } ] } ] })";

class Session : public ::testing::Test {
protected:
    // Uses the fixture's world and image. The registry is a parameter so a test can open the same
    // module twice under separate registries.
    proto::Status Open(ModuleSession &s, int slot, OpenRegistry &registry) {
        return s.Open(World, registry, "2T000001", slot, Image.data(), Image.size());
    }
    // Opens, sets up channels 1 and 2 (±10 and ±80 mV) and starts.
    void Run(ModuleSession &s, int slot, OpenRegistry &registry) {
        ASSERT_EQ(Open(s, slot, registry), proto::kOk);
        proto::AdcConfig c;
        c.RecordSize = KOVA8_DESCRIPTOR_SIZE;
        c.Reference = 1;
        c.Count = 2;
        c.Channels[0] = kova8::MakeLChannel(1, 0, 0);
        c.Channels[1] = kova8::MakeLChannel(2, 3, 0);
        double rate = 0;
        ASSERT_EQ(s.SetAdc(c, rate), proto::kOk);
        ASSERT_EQ(s.Start(), proto::kOk);
    }

    // Members are built in order, World, then Image, then Registry, and are fresh for each test.
    sim::World World = ParseConfigText(kWorld);
    std::vector<std::uint8_t> Image = kova8fw::StandardImage();
    OpenRegistry Registry;
};

TEST_F(Session, OpenChecksTheModuleTheImageAndWhoHasItOpen) {
    std::vector<std::uint8_t> altered = Image;
    // Flipping one bit of the image is enough for open to refuse it as bad firmware.
    altered[100] ^= 1;
    struct Case {
        const char *what;
        int slot;
        const std::vector<std::uint8_t> *image;
        proto::Status status;
    } cases[] = {
        {"empty slot", 9, &Image, proto::kNotFound},
        {"foreign module", 2, &Image, proto::kNotFound},
        {"refused open", 5, &Image, proto::kRefused},
        {"altered image", 3, &altered, proto::kBadFirmware},
    };
    // Each refused open must leave the session closed.
    for (const Case &c : cases) {
        ModuleSession s;
        EXPECT_EQ(s.Open(World, Registry, "2T000001", c.slot, c.image->data(), c.image->size()),
                  c.status)
            << c.what;
        EXPECT_FALSE(s.IsOpen()) << c.what;
    }
    ModuleSession empty;
    // A null image of size 0 is refused the same way as an altered one.
    EXPECT_EQ(empty.Open(World, Registry, "2T000001", 3, nullptr, 0), proto::kBadFirmware);

    ModuleSession first, second;
    ASSERT_EQ(Open(first, 3, Registry), proto::kOk);
    EXPECT_EQ(first.Info().Variant, 2);
    // The first session still holds slot 3 in the shared registry.
    EXPECT_EQ(Open(second, 3, Registry), proto::kBusy);
    first.Close();
    EXPECT_EQ(Open(second, 3, Registry), proto::kOk) << "closing gives the module back";
}

// A call made outside its state is refused with kBadState; a call in the right state with bad
// arguments gets kBadRequest instead.
TEST_F(Session, EachStepWantsItsState) {
    ModuleSession s;
    double rate = 0;
    const std::uint8_t *bytes = nullptr;
    EXPECT_EQ(s.SetAdc(proto::AdcConfig{}, rate), proto::kBadState) << "not open";
    ASSERT_EQ(Open(s, 3, Registry), proto::kOk);
    EXPECT_EQ(s.Start(), proto::kBadState) << "not configured";
    // The session is open, so the state is right, but an empty configuration is refused as a bad
    // request.
    EXPECT_EQ(s.SetAdc(proto::AdcConfig{}, rate), proto::kBadRequest);
    s.Close();

    Run(s, 3, Registry);
    EXPECT_EQ(s.ReadEeprom(100, 384, bytes), proto::kBadState) << "running";
    EXPECT_EQ(s.Start(), proto::kBadState) << "running";
    ModuleConfig refusing = s.Module();
    refusing.Faults.RefuseStop = true;
    // Reload swaps a module config with a stop fault into the running session.
    s.Reload(refusing);
    EXPECT_EQ(s.Stop(), proto::kRefused);
    EXPECT_FALSE(s.Running()) << "a refused stop still ends the run";
    EXPECT_EQ(s.ReadEeprom(1000, 25, bytes), proto::kBadRequest) << "beyond the EEPROM";
    ASSERT_EQ(s.ReadEeprom(600, 384, bytes), proto::kOk);
    // The pointer goes straight into the module's EEPROM at the requested offset; no copy is made.
    EXPECT_EQ(bytes, s.Module().Eeprom.data() + 600);
}

// Two sessions run the same module through separate registries, so both can be open.
TEST_F(Session, WordsTakenInPiecesAreTheWordsTakenAtOnce) {
    OpenRegistry other;
    ModuleSession whole, pieces;
    Run(whole, 3, Registry);
    Run(pieces, 3, other);
    std::vector<std::uint32_t> a(4 * 25), b(a.size());
    whole.Take(a.data(), a.size());
    // Cuts inside frames and inside sample pairs.
    std::size_t at = 0;
    // The pieces 1+3+2+5+4+7+1+77 add up to 100 words, four per frame over 25 frames.
    for (std::size_t n : {1, 3, 2, 5, 4, 7, 1, 77})
        pieces.Take(b.data() + at, n), at += n;
    ASSERT_EQ(at, b.size());
    EXPECT_EQ(a, b);
    EXPECT_EQ(pieces.RunWords(), 100);
    // Word 7 lies in frame 1, since words 0 to 3 form frame 0 and words 4 to 7 frame 1.
    EXPECT_EQ(pieces.FrameOf(7), 1u);

    // The next run goes on in time: its first frame is the 26th since the open.
    pieces.Stop();
    ASSERT_EQ(pieces.Start(), proto::kOk);
    EXPECT_EQ(pieces.FrameOf(0), 25u);
}

TEST_F(Session, FaultsCutTheRunWhereConfigured) {
    // Copies slot 3's config from the world, lets the caller set one fault, and reloads it into
    // the running session.
    auto withFault = [&](ModuleSession &s, auto set) {
        ModuleConfig m = *World.FindModule("2T000001", 3);
        set(m.Faults);
        s.Reload(m);
    };
    std::vector<std::uint32_t> w(16);
    {
        ModuleSession s;
        Run(s, 3, Registry);
        withFault(s, [](ModuleFaults &f) { f.StallAfterWords = 6; });
        // Allowed caps a request of 16 at the words left before the fault.
        EXPECT_EQ(s.Allowed(16), 6u);
        s.Take(w.data(), 6);
        EXPECT_EQ(s.Allowed(16), 0u) << "stalled";
        EXPECT_FALSE(s.DropDue()) << "a stall keeps the link";
    }
    {
        ModuleSession s;
        Run(s, 3, Registry);
        withFault(s, [](ModuleFaults &f) { f.DropAfterWords = 5; });
        EXPECT_EQ(s.Allowed(16), 5u);
        EXPECT_FALSE(s.DropDue());
        s.Take(w.data(), 5);
        // The drop becomes due only once the fifth word has been taken.
        EXPECT_TRUE(s.DropDue());
    }
    {
        ModuleSession s;
        Run(s, 3, Registry);
        withFault(s, [](ModuleFaults &f) { f.CorruptAfterWords = 3; });
        s.Take(w.data(), 8);
        double v[4];
        int written = 0;
        // Each value comes from a pair of words. Words 0 and 1 decode, but the pair holding word 3
        // fails, so decoding returns -1 after one value.
        EXPECT_EQ(kova8::DecodeSamples(w.data(), 8, v, false, &written), -1);
        EXPECT_EQ(written, 1) << "the pair before the corruption point is sound";
    }
}

// Repeats(n) holds only when n covers whole four-word frames, no frame is partly taken, and the
// signals are constant; the noisy slot 3 never qualifies.
TEST_F(Session, OnlyWholeFramesOfConstantSignalsRepeat) {
    ModuleSession noisy, steady;
    Run(noisy, 3, Registry);
    Run(steady, 4, Registry);
    EXPECT_FALSE(noisy.Repeats(4));
    EXPECT_TRUE(steady.Repeats(8));
    EXPECT_FALSE(steady.Repeats(6)) << "not whole frames";
    std::uint32_t w[8];
    steady.Take(w, 1);
    EXPECT_FALSE(steady.Repeats(4)) << "a frame is under way";
    steady.Take(w + 1, 3);
    ASSERT_TRUE(steady.Repeats(4));
    // Repeating four words moves the run on as if they were taken: 4 + 4 = 8 words, so word 8
    // opens frame 2.
    steady.Repeat(4);
    EXPECT_EQ(steady.RunWords(), 8);
    EXPECT_EQ(steady.FrameOf(8), 2u);
}

} // namespace
