#pragma once
// The chart's history of one module: per channel a pyramid of min/max/mean
// buckets at a few resolutions (levels), fed by chunks of frames, so any span
// from a second to the whole history is drawn from at most a few buckets per
// screen column, and a spike of one sample survives every zoom (the min and
// max of a bucket hold every sample under it).
//
// Levels: level 0 buckets of K0 samples (≈ 250 µs), kept for the last minute;
// level 1 buckets of K1 samples (a multiple of K0) and every next level 8 of
// the one below, kept for the whole history. Each level is a ring of pages
// allocated as the history grows, so memory climbs for the first hour and is
// flat once the rings are full. A bucket costs 12 bytes a channel (float min,
// max, mean) and 16 bytes for its time, sample count and segment, shared by
// the channels.
//
// Memory, 8 channels × 1 MHz, one hour (DecimatorConfigFor with the default
// budget of 256 MiB): K0 = 250, 240 000 level-0 buckets for the last minute;
// K1 = 2 000 (2 ms), 1.8 M level-1 buckets and 0.26 M above: 2.3 M buckets ×
// 112 bytes = 257 MB (245 MiB) once full, below the 300 MB allowed, and flat
// from then on. bench/monitor/decimation_bench feeds the hour and prints it,
// with the ingest rate (over 400 M samples/s on one core) and query times
// (about 0.3 ms for 1000 columns at any span).
//
// Gaps: a chunk that is not where the previous one ended (beyond the
// tolerance), or one given with newSegment, starts a new segment; buckets
// never span two segments, and a query reports the break.
//
// Times are seconds on the caller's clock; keep them small (seconds since the
// session started), so that a microsecond is well above the rounding of a double.
//
// Thread-safe: one thread may feed while another queries (a mutex held for a
// chunk or a query).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace monitor {

struct TDecimatorConfig {
    int Channels = 8;
    double SampleRateHz = 1e6;
    // How far back the history reaches, and the finest level within it.
    double HistorySeconds = 3600.0;
    double FineSeconds = 60.0;
    std::uint32_t Level0Samples = 250;  // samples per level-0 bucket
    std::uint32_t Level1Samples = 2000; // a multiple of Level0Samples
    std::uint32_t Fanout = 8;           // level-L buckets per level-(L+1) bucket, L ≥ 1
    int Levels = 6;
    // A chunk starting this far from where the last one ended starts a new segment.
    double GapToleranceSeconds = 0.0; // 0: two sample periods
};

// A configuration for the module that keeps memory, once full, within
// budgetBytes: level 0 at about 250 µs per bucket, level 1 as fine as the
// budget lets it be, levels up to a bucket of history / 1000.
TDecimatorConfig DecimatorConfigFor(int channels, double sampleRateHz, double historySeconds,
                                    std::size_t budgetBytes = std::size_t{256} << 20);

// Memory of the full rings of a configuration, bytes.
std::size_t DecimatorMemoryWhenFull(const TDecimatorConfig &c);

struct TColumnStats {
    float Min = 0.0f;
    float Max = 0.0f;
    float Mean = 0.0f;
};

// A span [T0, T1) at Columns columns of ColumnSeconds each.
struct TDecimatedView {
    double T0 = 0.0;
    double T1 = 0.0;
    int Columns = 0;
    int Channels = 0;
    int Level = 0; // the finest level used
    double ColumnSeconds = 0.0;
    std::vector<TColumnStats> Stats;  // channel-major: Stats[channel * Columns + column]
    std::vector<std::uint32_t> Count; // samples under each column; 0: a gap, draw nothing
    // 1: do not join this column to the previous one drawn (a gap or a new
    // segment lies between them or inside this column).
    std::vector<std::uint8_t> Break;

    const TColumnStats &At(int channel, int column) const {
        return Stats[static_cast<std::size_t>(channel) * static_cast<std::size_t>(Columns) +
                     static_cast<std::size_t>(column)];
    }
};

class TDecimator {
public:
    explicit TDecimator(const TDecimatorConfig &config);
    ~TDecimator();
    TDecimator(const TDecimator &) = delete;
    TDecimator &operator=(const TDecimator &) = delete;

    // frameCount frames of Channels values each (frame-major, as the module's
    // chunks come), the first sample at startTime (seconds on a clock that
    // goes forward). newSegment: the stream was reopened, whatever the time.
    void Add(double startTime, const double *frames, std::size_t frameCount,
             bool newSegment = false);
    // Ends the segment now: the next chunk starts a new one.
    void Break();

    // The span [t0, t1) in columns columns (t0 < t1, columns ≥ 1).
    TDecimatedView Query(double t0, double t1, int columns) const;

    // The history held: the first and past-the-last sample's time; 0 and 0 when empty.
    double OldestTime() const;
    double NewestTime() const;
    std::size_t MemoryBytes() const;
    const TDecimatorConfig &Config() const { return Cfg; }

private:
    struct TLevel;
    void AddRun(const double *frames, std::size_t frames0, std::size_t n);
    void CloseLevel(int level);
    void FlushAll();
    void Fill(TDecimatedView &v, int level, double until) const;

    TDecimatorConfig Cfg;
    std::vector<std::unique_ptr<TLevel>> LevelsData;
    double SamplePeriod;
    double Tolerance;
    bool Open = false; // a segment is running
    double SegmentStart = 0.0;
    std::uint64_t SegmentSamples = 0;
    std::uint32_t Segment = 0;
    mutable std::mutex Lock;
};

} // namespace monitor
