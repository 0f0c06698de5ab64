/*
 * Turns the sums that TRunningStats gathers into a channel's figures, and runs one interleaved
 * channel through a fresh TRunningStats without copying it.
 */
#include "measurement/blockstats.h"

#include <cmath>

TChannelStats TRunningStats::Result() const {
    TChannelStats stats;
    if (Count == 0)
        return stats;
    const double count = static_cast<double>(Count);
    stats.Mean = Sum / count;
    stats.Min = Lowest;
    stats.Max = Highest;
    stats.Count = static_cast<std::uint32_t>(Count);
    stats.Clipped = Clipped;
    if (Count > 1) {
        // Sum of squares about the mean, taken from sums about the shift: for samples 10 and 12, d
        // is 0 and 2, so 4 - 2*2/2 = 2 and Std = sqrt(2/1) ≈ 1.414.
        const double spread = ShiftedSquares - ShiftedSum * ShiftedSum / count;
        stats.Std = spread > 0.0 ? std::sqrt(spread / (count - 1.0)) : 0.0;
    }
    return stats;
}

TChannelStats ChannelStats(const double *data, std::uint32_t activeChannels, std::uint32_t n,
                           std::uint32_t logicalIndex) {
    TRunningStats running;
    const double *from = data + logicalIndex;
    for (std::uint32_t t = 0; t < n; ++t, from += activeChannels)
        running.Add(*from);
    return running.Result();
}
