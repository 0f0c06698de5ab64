/*
 * Cuts an interleaved multi-channel sample stream into blocks of N frames and keeps running
 * figures per channel as the frames pass. When the scalers match the channel count, it also keeps
 * figures of each scaled value. Feed takes chunks in stream order. A segment start, or the first
 * chunk, drops any partial block and reports the segment; each finished block is handed out and
 * the block count goes on across segments. wantMore is asked only at block boundaries, and once it
 * declines the cutter stays ended.
 */
#include "acquisition/blockcutter.h"

#include "measurement/rangetable.h"
#include "wire/kova8format.h"

#include <algorithm>

namespace acquisition {

// N is at least 1, so a block always takes at least one frame and Feed's loop always moves
// forward.
TBlockCutter::TBlockCutter(const TModuleInfo &info, std::uint32_t framesPerBlock, int segmentOffset,
                           std::vector<TChannelScaler> scalers)
    : N(std::max<std::uint32_t>(1, framesPerBlock)), Offset(segmentOffset),
      Scalers(std::move(scalers)) {
    // Scalers that do not give exactly one per range-indexed channel are dropped as a whole, so
    // ScaledStats stays empty and no block carries Scaled figures.
    if (Scalers.size() != info.RangeIndex.size())
        Scalers.clear();
    ScaledStats.assign(Scalers.size(), TRunningStats());
    for (const int range : info.RangeIndex) {
        const int code = ModuleRangeCode(range);
        // Each channel's running figures are built with the mV of code 0 and of kCodeMax for that
        // channel's range.
        Stats.emplace_back(kova8::MvFromCode(code, 0), kova8::MvFromCode(code, kova8::kCodeMax));
    }
}

bool TBlockCutter::Feed(const TChunk &chunk, const TCallbacks &on,
                        const std::function<bool(std::uint64_t, double)> &wantMore) {
    // Once ended, later chunks are accepted and ignored, so a caller can keep feeding without
    // checking Ended.
    if (EndedByLimit)
        return true;
    const std::size_t channels = chunk.Channels;
    // A chunk whose channel count differs from the module's is refused before any state changes.
    if (channels != Stats.size())
        return false;
    const double rate = chunk.SampleRateHz;
    if (chunk.SegmentStart || !InSegment) {
        // The unfinished block of the last segment is gone with its gap.
        InBlock = 0;
        for (TRunningStats &s : Stats)
            s.Reset();
        for (TRunningStats &s : ScaledStats)
            s.Reset();
        InSegment = true;
        // The third argument counts whole blocks, not samples: with N = 1000 and 3 blocks done,
        // the segment is reported at 3000.
        if (on.Segment && !on.Segment(Offset + chunk.Segment, chunk.SegmentUtc, Block * N))
            return false;
    }
    const double *v = chunk.Samples->data();
    std::size_t left = chunk.Frames;
    std::uint64_t index = chunk.FirstIndex;
    while (left > 0) {
        const std::uint64_t inSegment = index - chunk.SegmentFirstIndex;
        // This is asked only when no block is partly filled, so a limit never cuts a block in
        // half.
        if (InBlock == 0 && wantMore &&
            !wantMore(Block, chunk.SegmentElapsed + static_cast<double>(inSegment) / rate)) {
            EndedByLimit = true;
            return true;
        }
        // With N = 1000, InBlock = 700 and 500 frames left, take is 300; that finishes the block,
        // and the next pass starts a new block with the remaining 200.
        const std::size_t take = std::min<std::size_t>(left, N - InBlock);
        const double *p = v;
        for (std::size_t f = 0; f < take; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                Stats[c].Add(*p++);
        if (!Scalers.empty()) {
            const double *q = v;
            for (std::size_t f = 0; f < take; ++f)
                for (std::size_t c = 0; c < channels; ++c)
                    ScaledStats[c].Add(Scalers[c](*q++));
        }
        if (on.Samples && !on.Samples(v, take))
            return false;
        // The samples are interleaved, so moving on by take frames skips take times channels
        // values.
        v += take * channels;
        left -= take;
        index += take;
        InBlock += static_cast<std::uint32_t>(take);
        if (InBlock < N)
            continue;
        // index is now one past the block's last frame, so subtracting N gives the block's first
        // frame within the segment. The block lies wholly in one segment, because a segment start
        // resets InBlock.
        const std::uint64_t first = index - N - chunk.SegmentFirstIndex;
        TBlockFigures block;
        block.Block = Block;
        block.Segment = Offset + chunk.Segment;
        block.FirstUtc = chunk.SegmentUtc +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(first) / rate));
        block.ElapsedSeconds = chunk.SegmentElapsed + static_cast<double>(first) / rate;
        block.Frames = N;
        block.Channels.reserve(channels);
        for (TRunningStats &s : Stats) {
            block.Channels.push_back(s.Result());
            s.Reset();
        }
        for (TRunningStats &s : ScaledStats) {
            block.Scaled.push_back(s.Result());
            s.Reset();
        }
        InBlock = 0;
        ++Block;
        if (on.Block && !on.Block(block))
            return false;
    }
    return true;
}

} // namespace acquisition
