// The acquisition session over the in-process device: every sample handed on
// once and in order for each module, a fault gaps only its own module, and a
// slow display never holds up a file. (A stop while the server hangs is the
// recorder's end-to-end test: a stream left in a library call needs the process's end.)

#include "acquisition/session.h"
#include "tests/support/fakekovadevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using acquisition::TChunk;
using acquisition::TStreamEvent;
using acquisition::TStreamState;

// What a consumer saw, per module.
class TRecorded : public acquisition::TConsumer {
public:
    explicit TRecorded(std::chrono::milliseconds pause = 0ms) : Pause(pause) {}
    void OnChunk(const TChunk &c) override {
        if (Pause.count() > 0)
            std::this_thread::sleep_for(Pause);
        const std::lock_guard<std::mutex> lock(Mutex);
        TModule &m = Modules[c.Module];
        if (c.Segment != m.Segment || c.FirstIndex != m.Next)
            m.Breaks.push_back({c.Segment, c.FirstIndex});
        m.Segment = c.Segment;
        m.Next = c.FirstIndex + c.Frames;
        // Channel 1 carries the sample index within the segment: none lost, none repeated.
        for (std::size_t f = 0; f < c.Frames; ++f)
            if (std::abs((*c.Samples)[f * c.Channels] -
                         static_cast<double>((c.FirstIndex - c.SegmentFirstIndex + f) % 64) *
                             0.01) > 1e-5) // a code of the range

                ++m.WrongValues;
        m.Frames += c.Frames;
    }
    void OnEvent(const TStreamEvent &e) override {
        const std::lock_guard<std::mutex> lock(Mutex);
        Modules[e.Module].States.push_back(e.State);
    }
    void OnSkipped(std::size_t module, std::uint64_t frames) override {
        const std::lock_guard<std::mutex> lock(Mutex);
        Modules[module].Skipped += frames;
        Modules[module].Next += frames;
    }
    void OnOverflow(std::size_t) override { Overrun = true; }
    void OnEnd() override { Ended = true; }

    struct TModule {
        int Segment = 0;
        std::uint64_t Next = 0;
        std::uint64_t Frames = 0;
        std::uint64_t Skipped = 0;
        int WrongValues = 0;
        std::vector<std::pair<int, std::uint64_t>> Breaks;
        std::vector<TStreamState> States;
    };
    TModule Module(std::size_t i) {
        const std::lock_guard<std::mutex> lock(Mutex);
        return Modules[i];
    }
    std::atomic<bool> Ended{false};
    std::atomic<bool> Overrun{false};

private:
    std::chrono::milliseconds Pause;
    std::mutex Mutex;
    std::map<std::size_t, TModule> Modules;
};

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TFakeCrate crate;
        crate.Serial = "2T000002";
        for (int slot : {3, 7}) {
            TFakeModule m;
            m.Slot = slot;
            m.Serial = "8K00000" + std::to_string(slot);
            m.SampleRateHz = 20000.0;
            m.Signal = [](int channel, std::uint64_t k) {
                return channel == 0 ? static_cast<double>(k % 64) * 0.01 : 1.0;
            };
            crate.Modules.push_back(m);
        }
        Device.Crates = {crate};
        Options.ReopenEverySeconds = 0.05;
    }
    acquisition::TModuleRequest Request(int slot) {
        acquisition::TModuleRequest r;
        r.Crate = "2T000002";
        r.Slot = slot;
        r.Enabled = {true, true, false, false, false, false, false, false};
        return r;
    }
    // The modules in these slots, the consumers attached, prepared and started.
    void Start(
        acquisition::TSession &session, const std::vector<int> &inSlots,
        const std::vector<std::tuple<acquisition::TConsumer *, acquisition::TDelivery, std::size_t>>
            &consumers) {
        for (const int slot : inSlots)
            session.Add(Request(slot));
        for (const auto &[consumer, delivery, bound] : consumers)
            session.Attach(*consumer, delivery, bound);
        session.Prepare();
        ASSERT_EQ(session.WaitPrepared(std::chrono::steady_clock::now() + 10s),
                  acquisition::TSession::TPrepared::Ready);
        session.Start();
    }
    static constexpr std::size_t kBound = std::size_t{256} << 20;
    TFakeKovaDevice Device;
    acquisition::TStreamOptions Options;
};

TEST_F(SessionTest, EveryModuleHandsOnEverySampleOnceAndInOrder) {
    TRecorded file;
    acquisition::TSession session(Device, Options);
    Start(session, {3, 7}, {{&file, acquisition::TDelivery::Lossless, kBound}});
    EXPECT_EQ(session.Info(1).Slot, 7);
    EXPECT_EQ(session.Info(1).Channels, (std::vector<int>{1, 2}));
    EXPECT_EQ(session.Info(0).SampleRateHz, 20000.0);
    ASSERT_TRUE(
        WaitFor([&] { return file.Module(0).Frames > 50000 && file.Module(1).Frames > 50000; }));
    EXPECT_TRUE(session.Stop(std::chrono::steady_clock::now() + 800ms));
    EXPECT_TRUE(file.Ended);
    for (std::size_t i : {0u, 1u}) {
        const auto m = file.Module(i);
        EXPECT_TRUE(m.Breaks.empty()) << i;
        EXPECT_EQ(m.WrongValues, 0) << i;
        EXPECT_EQ(m.States.back(), TStreamState::Stopped);
    }
}

TEST_F(SessionTest, ADroppedLinkGapsItsOwnModuleOnly) {
    Device.Crates[0].Modules[1].DropAfterWords = 40000;
    TRecorded file;
    acquisition::TSession session(Device, Options);
    Start(session, {3, 7}, {{&file, acquisition::TDelivery::Lossless, kBound}});
    ASSERT_TRUE(
        WaitFor([&] { return file.Module(1).Segment >= 1 && file.Module(0).Frames > 60000; }));
    session.Stop(std::chrono::steady_clock::now() + 800ms);
    const auto healthy = file.Module(0);
    const auto dropped = file.Module(1);
    EXPECT_TRUE(healthy.Breaks.empty());
    EXPECT_EQ(healthy.Segment, 0);
    ASSERT_FALSE(dropped.Breaks.empty());
    // The new segment goes on from the last sample handed on: nothing counted twice.
    EXPECT_EQ(dropped.Breaks.front().first, 1);
    EXPECT_EQ(dropped.Breaks.front().second, 10000u); // 40000 words: two a sample, two channels
    EXPECT_EQ(dropped.WrongValues, 0);
    EXPECT_NE(std::find(dropped.States.begin(), dropped.States.end(), TStreamState::Reopening),
              dropped.States.end());
}

TEST_F(SessionTest, ASlowDisplayIsToldWhatItSkippedAndTheFileMissesNothing) {
    TRecorded file;
    TRecorded display(30ms);
    acquisition::TSession session(Device, Options);
    Start(session, {3},
          {{&file, acquisition::TDelivery::Lossless, kBound},
           {&display, acquisition::TDelivery::Lossy, kBound}});
    ASSERT_TRUE(
        WaitFor([&] { return display.Module(0).Skipped > 0 && file.Module(0).Frames > 30000; }));
    session.Stop(std::chrono::steady_clock::now() + 800ms);
    EXPECT_TRUE(file.Module(0).Breaks.empty());
    EXPECT_EQ(file.Module(0).WrongValues, 0);
    // Skips are counted, so the display's indexes still line up with the stream.
    EXPECT_TRUE(display.Module(0).Breaks.empty());
}

// A file slower than the stream slows it (the in-process device, like a server
// that is not paced, can wait); one that takes nothing at all is declared
// overrun within its wait, and the stream goes on for the others.
TEST_F(SessionTest, ASlowFileHoldsTheStreamBackAndAStuckOneIsOverrun) {
    TRecorded slow(5ms);
    std::atomic<bool> release{false};
    struct TStuck : TRecorded {
        std::atomic<bool> &Release;
        explicit TStuck(std::atomic<bool> &r) : Release(r) {}
        void OnChunk(const TChunk &c) override {
            while (!Release)
                std::this_thread::sleep_for(1ms);
            TRecorded::OnChunk(c);
        }
    } stuck(release);
    TRecorded display;
    acquisition::TSession session(Device, Options);
    Start(session, {3},
          {{&slow, acquisition::TDelivery::Lossless, 1 << 20},
           {&stuck, acquisition::TDelivery::Lossless, 1 << 20},
           {&display, acquisition::TDelivery::Lossy, kBound}});
    ASSERT_TRUE(WaitFor([&] { return session.Overrun(stuck); }));
    EXPECT_FALSE(session.Overrun(slow));
    ASSERT_TRUE(WaitFor([&] { return slow.Module(0).Frames > 30000; }));
    release = true;
    // Told on its own thread once it takes its next item.
    ASSERT_TRUE(WaitFor([&] { return stuck.Overrun.load(); }));
    session.Stop(std::chrono::steady_clock::now() + 800ms);
    EXPECT_TRUE(slow.Module(0).Breaks.empty());
    EXPECT_EQ(slow.Module(0).WrongValues, 0);
    EXPECT_FALSE(slow.Overrun);
    EXPECT_GT(display.Module(0).Frames, 0u);
}

TEST_F(SessionTest, AMissingSlotFailsThePreparationWithItsFigures) {
    TRecorded events;
    acquisition::TSession session(Device, Options);
    session.Add(Request(3));
    session.Add(Request(5));
    session.Attach(events, acquisition::TDelivery::Events);
    session.Prepare();
    EXPECT_EQ(session.WaitPrepared(std::chrono::steady_clock::now() + 10s),
              acquisition::TSession::TPrepared::Failed);
    EXPECT_TRUE(WaitFor([&] {
        return !events.Module(1).States.empty() &&
               events.Module(1).States.back() == TStreamState::Failed;
    }));
    EXPECT_TRUE(session.Stop(std::chrono::steady_clock::now() + 800ms));
}

} // namespace
