#pragma once
// A channel's trace from a decimated view: per drawn column its time, the mean
// and the min/max band in the channel's unit, cut into pieces at every break,
// so a gap is drawn as a gap and never bridged by a line.

#include "measurement/scaling.h"
#include "monitor/decimation.h"

#include <vector>

namespace monitor {

struct TTracePoint {
    double Time = 0.0; // the column's middle
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
};

using TTracePiece = std::vector<TTracePoint>;

// Columns without samples are left out; a piece starts at each break.
std::vector<TTracePiece> TracePieces(const TDecimatedView &view, int channel,
                                     const TChannelScaler &scale);

// The vertical span of the pieces' bands with a margin of 5 % each side (a
// flat trace gets ±1 around it); false when there is no point.
bool TraceSpan(const std::vector<std::vector<TTracePiece>> &traces, double &low, double &high);

} // namespace monitor
