// Blocks cut from a stream: the same figures whatever the chunks' sizes, and a
// gap drops the block it cut short.

#include "acquisition/blockcutter.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace {

using acquisition::TBlockCutter;
using acquisition::TBlockFigures;
using acquisition::TChunk;

// Two channels on the ±80 range, samples k and -k at frame k of a segment.
struct TStream {
    acquisition::TModuleInfo Info;
    TStream() {
        Info.SampleRateHz = 1000.0;
        Info.Channels = {1, 2};
        Info.RangeIndex = {0, 0};
    }
    TChunk Chunk(int segment, std::uint64_t segmentFirst, std::uint64_t first,
                 std::size_t frames) const {
        auto values = std::make_shared<std::vector<double>>();
        for (std::size_t f = 0; f < frames; ++f) {
            const double k = static_cast<double>(first - segmentFirst + f);
            values->push_back(k * 0.001);
            values->push_back(-k * 0.001);
        }
        TChunk c;
        c.Segment = segment;
        c.FirstIndex = first;
        c.SegmentFirstIndex = segmentFirst;
        c.SegmentStart = first == segmentFirst;
        c.SampleRateHz = Info.SampleRateHz;
        c.SegmentElapsed = segment * 10.0;
        c.Channels = 2;
        c.Frames = frames;
        c.Samples = values;
        return c;
    }
};

std::vector<TBlockFigures> Cut(TBlockCutter &cutter, const std::vector<TChunk> &chunks,
                               std::vector<int> *segments = nullptr,
                               std::vector<std::uint64_t> *firstIndexes = nullptr) {
    std::vector<TBlockFigures> blocks;
    TBlockCutter::TCallbacks on;
    on.Block = [&](const TBlockFigures &b) {
        blocks.push_back(b);
        return true;
    };
    on.Segment = [&](int segment, std::chrono::system_clock::time_point, std::uint64_t first) {
        if (segments)
            segments->push_back(segment);
        if (firstIndexes)
            firstIndexes->push_back(first);
        return true;
    };
    for (const TChunk &c : chunks)
        EXPECT_TRUE(cutter.Feed(c, on));
    return blocks;
}

TEST(BlockCutterTest, ChunksOfAnySizeGiveTheSameBlocks) {
    const TStream s;
    constexpr std::uint32_t N = 10;
    std::vector<TBlockFigures> reference;
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{31}}) {
        SCOPED_TRACE(piece);
        TBlockCutter cutter(s.Info, N);
        std::vector<TChunk> chunks;
        for (std::uint64_t at = 0; at < 62; at += piece)
            chunks.push_back(s.Chunk(0, 0, at, std::min<std::size_t>(piece, 62 - at)));
        const auto blocks = Cut(cutter, chunks);
        ASSERT_EQ(blocks.size(), 6u); // 62 frames: six whole blocks, two frames left over
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b].Block, b);
            EXPECT_EQ(blocks[b].Frames, N);
            // Frames 10b .. 10b+9: mean (10b + 4.5) mV/1000, min and max at the ends.
            EXPECT_DOUBLE_EQ(blocks[b].Channels[0].Mean, (10.0 * b + 4.5) * 0.001);
            EXPECT_DOUBLE_EQ(blocks[b].Channels[1].Max, -(10.0 * b) * 0.001);
            EXPECT_DOUBLE_EQ(blocks[b].ElapsedSeconds, 10.0 * b / 1000.0);
        }
        if (reference.empty())
            reference = blocks;
        for (std::size_t b = 0; b < blocks.size(); ++b)
            EXPECT_EQ(blocks[b].Channels[0].Mean, reference[b].Channels[0].Mean);
    }
}

TEST(BlockCutterTest, AGapDropsTheBlockItCutShortAndTheNumbersGoOn) {
    const TStream s;
    TBlockCutter cutter(s.Info, 10, 4); // an appended session: its first segment is 4
    std::vector<int> segments;
    std::vector<std::uint64_t> firsts;
    // 25 frames, then a gap; the next segment starts at stream index 25.
    const auto blocks =
        Cut(cutter, {s.Chunk(0, 0, 0, 25), s.Chunk(1, 25, 25, 12)}, &segments, &firsts);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].Block, 2u);
    EXPECT_EQ(blocks[2].Segment, 5);
    // The new segment's first block holds its own first ten frames: 0..9 again.
    EXPECT_DOUBLE_EQ(blocks[2].Channels[0].Mean, 4.5 * 0.001);
    EXPECT_DOUBLE_EQ(blocks[2].ElapsedSeconds, 10.0);
    EXPECT_EQ(segments, (std::vector<int>{4, 5}));
    // Counted in whole blocks: the five frames lost with the gap are not counted.
    EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 20}));
}

TEST(BlockCutterTest, NoBlockStartsOnceTheLimitSaysNo) {
    const TStream s;
    TBlockCutter cutter(s.Info, 10);
    std::vector<TBlockFigures> blocks;
    TBlockCutter::TCallbacks on;
    on.Block = [&](const TBlockFigures &b) {
        blocks.push_back(b);
        return true;
    };
    std::size_t samples = 0;
    on.Samples = [&](const double *, std::size_t frames) {
        samples += frames;
        return true;
    };
    // A duration of 0.025 s: blocks starting at 0, 0.01 and 0.02 s, none at 0.03 s.
    EXPECT_TRUE(cutter.Feed(s.Chunk(0, 0, 0, 100), on,
                            [](std::uint64_t, double elapsed) { return elapsed < 0.025; }));
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(samples, 30u);
    EXPECT_TRUE(cutter.Ended());
}

} // namespace
