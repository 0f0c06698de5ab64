#pragma once
// Cuts one module's stream into consecutive blocks of N frames and takes each
// channel's figures as the samples pass, so a block of any length costs no
// memory. A new segment drops the block the gap cut short; block numbers go on.

#include "acquisition/stream.h"
#include "measurement/blockstats.h"
#include "measurement/scaling.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace acquisition {

struct TBlockFigures {
    std::uint64_t Block = 0;                        // 0, 1, ... across segments
    int Segment = 0;                                // the stream's segment plus the cutter's offset
    std::chrono::system_clock::time_point FirstUtc; // the block's first sample
    double ElapsedSeconds = 0.0; // from the stream's first sample to the block's first
    std::uint64_t Frames = 0;
    std::vector<TChannelStats> Channels; // in frame order
    // With scalings: each channel's figures of its values after tare and scaling,
    // taken sample by sample (a strain bridge is not linear in mV).
    std::vector<TChannelStats> Scaled;
};

class TBlockCutter {
public:
    struct TCallbacks {
        // A segment begins: its number (with the offset), its first sample's UTC
        // time and the index of its first sample counted in whole blocks.
        std::function<bool(int, std::chrono::system_clock::time_point, std::uint64_t)> Segment;
        // Samples of the current block as they pass (frames interleaved).
        std::function<bool(const double *, std::size_t)> Samples;
        // A block is whole.
        std::function<bool(const TBlockFigures &)> Block;
    };

    // segmentOffset: the segment the stream's segment 0 is recorded as.
    // scalers: one per frame column, or none.
    TBlockCutter(const TModuleInfo &info, std::uint32_t framesPerBlock, int segmentOffset = 0,
                 std::vector<TChannelScaler> scalers = {});

    // Feeds a chunk; false as soon as a callback says false (the rest is not fed).
    // Stops taking blocks once wantMore says no (checked before each block starts).
    bool Feed(const TChunk &chunk, const TCallbacks &callbacks,
              const std::function<bool(std::uint64_t block, double elapsed)> &wantMore = {});

    std::uint64_t Blocks() const { return Block; }
    bool Ended() const { return EndedByLimit; }

private:
    std::uint32_t N;
    int Offset;
    std::vector<TRunningStats> Stats;
    std::vector<TChannelScaler> Scalers;
    std::vector<TRunningStats> ScaledStats;
    std::uint32_t InBlock = 0;
    std::uint64_t Block = 0;
    bool InSegment = false;
    bool EndedByLimit = false;
};

} // namespace acquisition
