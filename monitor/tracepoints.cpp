/*
 * Turns one channel of a decimated view into drawable pieces and finds the vertical span that a
 * set of traces needs. TracePieces walks the view's columns left to right and scales each column's
 * stats into the channel's unit. It starts a new piece after an empty column or at a column
 * flagged as a break. TraceSpan takes the pieces of several traces at once, so one span fits them
 * all.
 */
#include "monitor/tracepoints.h"

#include <algorithm>
#include <cmath>

namespace monitor {

std::vector<TTracePiece> TracePieces(const TDecimatedView &view, int channel,
                                     const TChannelScaler &scale) {
    std::vector<TTracePiece> pieces;
    // Says whether the previous column had samples. An empty column clears it, so the next sampled
    // column opens a new piece instead of joining across the gap.
    bool joined = false;
    for (int col = 0; col < view.Columns; ++col) {
        const auto c = static_cast<std::size_t>(col);
        if (view.Count[c] == 0) {
            joined = false;
            continue;
        }
        // The first sampled column always opens a piece because joined starts false, so
        // pieces.back() below always exists.
        if (!joined || view.Break[c] != 0)
            pieces.emplace_back();
        joined = true;
        const TColumnStats &s = view.At(channel, col);
        // Min and max are scaled separately and then reordered, because a scale that reverses
        // order would swap them. For example, a factor of -2 turns min 1 and max 3 into -2 and -6,
        // which are stored as Min -6 and Max -2.
        const double a = scale(s.Min);
        const double b = scale(s.Max);
        // The time is the column's middle: with T0 at 10 s and 0.5 s columns, column 3 sits at 10
        // + 3.5 * 0.5 = 11.75 s.
        pieces.back().push_back({view.T0 + (col + 0.5) * view.ColumnSeconds, scale(s.Mean),
                                 std::min(a, b), std::max(a, b)});
    }
    return pieces;
}

bool TraceSpan(const std::vector<std::vector<TTracePiece>> &traces, double &low, double &high) {
    bool any = false;
    for (const auto &trace : traces)
        for (const TTracePiece &piece : trace)
            for (const TTracePoint &p : piece) {
                // A point with a non-finite band edge is skipped, so a NaN or an infinity cannot
                // stretch the span.
                if (!std::isfinite(p.Min) || !std::isfinite(p.Max))
                    continue;
                // The first finite point seeds low and high; the values the caller passed in are
                // ignored until then.
                low = any ? std::min(low, p.Min) : p.Min;
                high = any ? std::max(high, p.Max) : p.Max;
                any = true;
            }
    // With no finite point, low and high are left exactly as the caller passed them.
    if (!any)
        return false;
    const double span = high - low;
    // A flat trace has zero span, so a percentage margin would stay zero and it gets a fixed ±1
    // instead: points all at 5 give 4..6. Otherwise low 0 and high 10 give -0.5..10.5.
    if (span <= 0.0) {
        low -= 1.0;
        high += 1.0;
    } else {
        low -= span * 0.05;
        high += span * 0.05;
    }
    return true;
}

} // namespace monitor
