/*
 * Keeps a channel's tare window as a deque of chunk sums with a running sample count. Add appends
 * a chunk and trims the front, Mean sums what is left, and Clear empties both so the count and the
 * chunks always agree.
 */
#include "measurement/tare.h"

void TTareWindow::Add(double startTime, double endTime, double sum, std::uint64_t count) {
    if (count == 0)
        return;
    Chunks.push_back({startTime, endTime, sum, count});
    TotalCount += count;
    // The newest chunk always stays. E.g. span 1 s and newest end 10.0: a front chunk ending at
    // 9.0 leaves, one ending at 9.05 stays.
    while (Chunks.size() > 1 && Chunks.front().End <= endTime - Span) {
        TotalCount -= Chunks.front().Count;
        Chunks.pop_front();
    }
}

void TTareWindow::AddSamples(double startTime, double endTime, const double *values, std::size_t n,
                             std::size_t stride) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += values[i * stride];
    Add(startTime, endTime, sum, n);
}

std::optional<double> TTareWindow::Mean() const {
    if (TotalCount == 0)
        return std::nullopt;
    // Summed afresh, not kept running: no rounding drift over a night, and a
    // second holds few chunks.
    double sum = 0.0;
    for (const TChunk &c : Chunks)
        sum += c.Sum;
    return sum / static_cast<double>(TotalCount);
}

double TTareWindow::CoveredSeconds() const {
    return Chunks.empty() ? 0.0 : Chunks.back().End - Chunks.front().Start;
}

void TTareWindow::Clear() {
    Chunks.clear();
    TotalCount = 0;
}
