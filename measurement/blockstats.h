#pragma once
// Per-block statistics of one channel beyond the mean, for the recorder.

#include <cstdint>
#include <limits>

struct TChannelStats {
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    // Sample standard deviation (n - 1 in the denominator); 0 for one sample.
    double Std = 0.0;
    std::uint32_t Count = 0;
    // Samples at or beyond the limits given to TRunningStats.
    std::uint64_t Clipped = 0;
};

// One channel's statistics taken a sample at a time, so a block of any length
// needs no memory beyond this. The mean is summed in arrival order and divided
// by n, so it is bit for bit the window's mean of the same samples; the spread
// is summed about the first sample, so a large DC part costs no precision in
// the squares.
class TRunningStats {
public:
    TRunningStats() = default;
    // Samples at or beyond low or high are counted as clipped.
    TRunningStats(double low, double high) : Low(low), High(high) {}

    void Add(double x) {
        if (Count == 0) {
            Shift = x;
            Lowest = x;
            Highest = x;
        }
        ++Count;
        Sum += x;
        const double d = x - Shift;
        ShiftedSum += d;
        ShiftedSquares += d * d;
        Lowest = x < Lowest ? x : Lowest;
        Highest = x > Highest ? x : Highest;
        Clipped += (x <= Low || x >= High) ? 1u : 0u;
    }
    // Figures of the samples so far; all zero for none.
    TChannelStats Result() const;
    // Forgets the samples, keeps the limits.
    void Reset() { *this = TRunningStats(Low, High); }

private:
    double Low = -std::numeric_limits<double>::infinity();
    double High = std::numeric_limits<double>::infinity();
    std::uint64_t Count = 0;
    double Shift = 0.0;
    double Sum = 0.0;
    double ShiftedSum = 0.0;
    double ShiftedSquares = 0.0;
    double Lowest = 0.0;
    double Highest = 0.0;
    std::uint64_t Clipped = 0;
};

// One pass over channel logicalIndex of n frames of activeChannels values,
// without a copy; the figures TRunningStats gives for the same samples.
TChannelStats ChannelStats(const double *data, std::uint32_t activeChannels, std::uint32_t n,
                           std::uint32_t logicalIndex);
