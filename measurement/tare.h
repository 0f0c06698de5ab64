#pragma once
// The tare of a channel: the mean mV of the last second (or another span),
// kept as a running window of chunk sums, so taking the tare costs nothing
// whenever the user asks for it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

class TTareWindow {
public:
    explicit TTareWindow(double spanSeconds = 1.0) : Span(spanSeconds) {}

    // A chunk of raw mV that began at startTime and ended at endTime (seconds,
    // any clock that only goes forward): its sum and count. Chunks that ended
    // more than the span before the newest end leave the window; a chunk is
    // kept or dropped whole, so keep chunks short against the span.
    void Add(double startTime, double endTime, double sum, std::uint64_t count);
    // n samples spaced stride apart.
    void AddSamples(double startTime, double endTime, const double *values, std::size_t n,
                    std::size_t stride = 1);

    // The mean mV of the window; nullopt before the first sample.
    std::optional<double> Mean() const;
    // How much time the window covers: less than the span right after a start
    // or a Clear, so a caller can tell a tare taken from a short stretch.
    double CoveredSeconds() const;
    std::uint64_t Count() const { return TotalCount; }
    // Forgets everything, as after a gap: a tare must not mix segments.
    void Clear();

private:
    struct TChunk {
        double Start;
        double End;
        double Sum;
        std::uint64_t Count;
    };
    double Span;
    std::deque<TChunk> Chunks;
    std::uint64_t TotalCount = 0;
};
