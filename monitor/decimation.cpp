/*
 * Summarises frames of interleaved channel samples into a pyramid of levels. Level 0 closes a
 * bucket every Level0Samples samples. Each closed bucket is pushed into its level's ring and
 * merged into the bucket filling one level up, which closes in turn when full. A bucket records
 * its start, sample count, segment number, and each channel's min, max and mean. A new segment
 * starts on a time jump or on request; open buckets are flushed first, so no bucket spans two
 * segments. Query picks the coarsest level no wider than a column, takes older time from coarser
 * levels and the newest from open buckets, and marks breaks. One mutex guards writers and readers.
 */
#include "monitor/decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace monitor {

namespace {

// Buckets per page of a level's ring: memory grows a page at a time.
constexpr std::size_t kPageBuckets = 4096;

// The finest bucket aimed at: a second on a 4000-column screen.
constexpr double kLevel0Seconds = 250e-6;

struct TMeta {
    double Start;
    std::uint32_t Count;
    std::uint32_t Segment;
};

struct TAcc {
    double Min;
    double Max;
    double Sum;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// One bucket's bytes: its meta plus one stats entry per channel.
std::size_t BucketBytes(int channels) {
    return sizeof(TMeta) + static_cast<std::size_t>(channels) * sizeof(TColumnStats);
}

// E.g. 3600 s at 1000 Hz in 250-sample buckets: ceil(14400) + 1 = 14401 buckets.
std::size_t Capacity(double seconds, double rate, std::uint64_t bucketSamples) {
    // One more than the whole buckets, for the partial ones segments end with.
    return static_cast<std::size_t>(
               std::ceil(seconds * rate / static_cast<double>(bucketSamples))) +
           1;
}

// Each level's samples per bucket and how many buckets its ring holds.
std::vector<std::pair<std::uint64_t, std::size_t>> Layout(const TDecimatorConfig &c) {
    std::vector<std::pair<std::uint64_t, std::size_t>> levels;
    // Level 0 holds FineSeconds of buckets, capped by the history; the other levels hold the whole
    // history. Level 1's size is Level1Samples (never below level 0's), and each higher level
    // multiplies by Fanout (at least 2). E.g. 4, 400 and fanout 8 give 4, 400, 3200, 25600
    // samples.
    std::uint64_t k = std::max<std::uint32_t>(1, c.Level0Samples);
    for (int l = 0; l < std::max(1, c.Levels); ++l) {
        const double seconds =
            l == 0 ? std::min(c.FineSeconds, c.HistorySeconds) : c.HistorySeconds;
        levels.emplace_back(k, Capacity(seconds, c.SampleRateHz, k));
        k = l == 0 ? std::max<std::uint64_t>(c.Level1Samples, k)
                   : k * std::max<std::uint32_t>(2, c.Fanout);
    }
    return levels;
}

} // namespace

// A ring of Capacity buckets kept in pages of kPageBuckets, each page allocated when the ring
// first reaches it. Total counts every push, so the oldest held bucket sits at slot (Total − Size)
// mod Capacity.
struct TDecimator::TLevel {
    std::uint64_t BucketSamples = 0;
    std::size_t Capacity = 0;
    int Channels = 0;
    std::vector<std::unique_ptr<TMeta[]>> MetaPages;
    std::vector<std::unique_ptr<TColumnStats[]>> StatPages;
    std::size_t Allocated = 0; // buckets in the pages so far
    std::uint64_t Total = 0;   // buckets ever pushed
    std::size_t Size = 0;      // buckets held
    // The bucket being filled.
    std::vector<TAcc> Acc;
    std::uint64_t AccCount = 0;
    double AccStart = 0.0;

    TLevel(std::uint64_t bucketSamples, std::size_t capacity, int channels)
        : BucketSamples(bucketSamples), Capacity(capacity), Channels(channels),
          Acc(static_cast<std::size_t>(channels)) {
        ResetAcc();
    }

    void ResetAcc() {
        for (TAcc &a : Acc)
            a = {kInf, -kInf, 0.0};
        AccCount = 0;
    }

    // Bucket i counted from the oldest held.
    std::size_t Slot(std::size_t i) const {
        // E.g. Capacity 10, Total 23, Size 10: bucket i sits at slot (13 + i) mod 10, so the
        // oldest is at slot 3.
        return static_cast<std::size_t>((Total - Size + i) % Capacity);
    }
    const TMeta &Meta(std::size_t i) const {
        const std::size_t s = Slot(i);
        return MetaPages[s / kPageBuckets][s % kPageBuckets];
    }
    const TColumnStats *Stats(std::size_t i) const {
        const std::size_t s = Slot(i);
        return &StatPages[s / kPageBuckets]
                         [(s % kPageBuckets) * static_cast<std::size_t>(Channels)];
    }
    double End(std::size_t i, double period) const {
        const TMeta &m = Meta(i);
        return m.Start + static_cast<double>(m.Count) * period;
    }

    // Writes the accumulator as the bucket at Total mod Capacity, overwriting the oldest once the
    // ring is full. The mean divides by AccCount, so each caller closes only a level whose
    // AccCount is above 0.
    void Push(std::uint32_t segment) {
        const std::size_t s = static_cast<std::size_t>(Total % Capacity);
        const std::size_t page = s / kPageBuckets;
        if (page >= MetaPages.size()) {
            // The last page is cut to the capacity left: capacity 5000 gives pages of 4096 and
            // 904.
            const std::size_t n = std::min(kPageBuckets, Capacity - page * kPageBuckets);
            MetaPages.push_back(std::make_unique<TMeta[]>(n));
            StatPages.push_back(
                std::make_unique<TColumnStats[]>(n * static_cast<std::size_t>(Channels)));
            Allocated += n;
        }
        MetaPages[page][s % kPageBuckets] = {AccStart, static_cast<std::uint32_t>(AccCount),
                                             segment};
        TColumnStats *out =
            &StatPages[page][(s % kPageBuckets) * static_cast<std::size_t>(Channels)];
        const double n = static_cast<double>(AccCount);
        for (int c = 0; c < Channels; ++c) {
            const TAcc &a = Acc[static_cast<std::size_t>(c)];
            // Stored as float to halve the ring's size; accumulators stay double.
            out[c] = {static_cast<float>(a.Min), static_cast<float>(a.Max),
                      static_cast<float>(a.Sum / n)};
        }
        ++Total;
        Size = std::min(Size + 1, Capacity);
    }

    // Counts only the pages allocated so far, plus the accumulators and the object itself.
    std::size_t Bytes() const {
        return Allocated * BucketBytes(Channels) + Acc.size() * sizeof(TAcc) + sizeof(*this);
    }
};

// Fits a configuration to a byte budget. Level 0 aims at 250 µs buckets (at least one sample) and
// takes at most a quarter of the budget, shortening FineSeconds if needed. Level 1's bucket size
// is then chosen so that level 1 and all coarser levels fit in the rest.
TDecimatorConfig DecimatorConfigFor(int channels, double sampleRateHz, double historySeconds,
                                    std::size_t budgetBytes) {
    TDecimatorConfig c;
    c.Channels = channels;
    c.SampleRateHz = sampleRateHz;
    c.HistorySeconds = historySeconds;
    c.FineSeconds = std::min(c.FineSeconds, historySeconds);
    c.Level0Samples =
        static_cast<std::uint32_t>(std::max(1.0, std::floor(sampleRateHz * kLevel0Seconds)));
    const double bucket = static_cast<double>(BucketBytes(channels));
    const double budget = static_cast<double>(budgetBytes);
    // The finest level takes at most a quarter of the budget.
    double fineBuckets = std::ceil(c.FineSeconds * sampleRateHz / c.Level0Samples) + 1;
    if (fineBuckets * bucket > budget / 4) {
        fineBuckets = budget / 4 / bucket;
        c.FineSeconds = fineBuckets * c.Level0Samples / sampleRateHz;
    }
    // Levels 1 and up hold the history at 1 + 1/8 + 1/64 + ... < 8/7 of level 1.
    const double left = budget - fineBuckets * bucket;
    const double fanout = c.Fanout;
    const double perLevel1 = historySeconds * sampleRateHz * bucket * fanout / (fanout - 1) / left;
    const double k0 = c.Level0Samples;
    // Rounded up to a multiple of Level0Samples and at least twice it: a need of 1003 samples with
    // Level0Samples 10 gives 1010.
    c.Level1Samples = static_cast<std::uint32_t>(std::max(2.0, std::ceil(perLevel1 / k0)) * k0);
    // Up to a bucket of a thousandth of the history: one column of the whole
    // history on the narrowest chart.
    c.Levels = 2;
    // E.g. Level1Samples 1000 at 1000 Hz over 3600 s: the threshold is 3.6 s. The 1 s level-1
    // bucket adds level 2 (8 s with fanout 8), which is not below it, so there are 3 levels.
    for (double k = c.Level1Samples; k / sampleRateHz < historySeconds / 1000.0; k *= fanout)
        ++c.Levels;
    return c;
}

// What the rings take once every page exists; accumulators and object sizes, which MemoryBytes
// counts, are left out.
std::size_t DecimatorMemoryWhenFull(const TDecimatorConfig &c) {
    std::size_t bytes = 0;
    for (const auto &[samples, capacity] : Layout(c))
        bytes += capacity * BucketBytes(c.Channels);
    return bytes;
}

// Without a positive tolerance set, a start may drift up to two sample periods before it counts as
// a gap.
TDecimator::TDecimator(const TDecimatorConfig &config)
    : Cfg(config), SamplePeriod(1.0 / config.SampleRateHz),
      Tolerance(config.GapToleranceSeconds > 0.0 ? config.GapToleranceSeconds
                                                 : 2.0 / config.SampleRateHz) {
    for (const auto &[samples, capacity] : Layout(Cfg))
        LevelsData.push_back(std::make_unique<TLevel>(samples, capacity, Cfg.Channels));
}

TDecimator::~TDecimator() = default;

void TDecimator::Add(double startTime, const double *frames, std::size_t frameCount,
                     bool newSegment) {
    if (frameCount == 0)
        return;
    std::lock_guard lock(Lock);
    // A chunk within Tolerance of expected continues the segment, and its own start time is
    // ignored: times come from SegmentStart and the sample count. E.g. 1000 Hz, segment at 10.0 s
    // with 500 samples: 10.501 s continues, 10.6 s opens a new segment.
    const double expected = SegmentStart + static_cast<double>(SegmentSamples) * SamplePeriod;
    if (!Open || newSegment || std::fabs(startTime - expected) > Tolerance) {
        // Only the very first segment keeps number 0 and its own start time.
        const bool any = Open || Segment > 0 || LevelsData[0]->Total > 0;
        if (Open)
            FlushAll();
        if (any) {
            ++Segment;
            // Time only goes forward on the chart, whatever the caller's clock did.
            startTime = std::max(startTime, expected);
        }
        SegmentStart = startTime;
        SegmentSamples = 0;
        Open = true;
    }
    TLevel &l0 = *LevelsData[0];
    std::size_t done = 0;
    while (done < frameCount) {
        // A bucket's start comes from the sample count when its first sample arrives.
        if (l0.AccCount == 0)
            l0.AccStart = SegmentStart + static_cast<double>(SegmentSamples) * SamplePeriod;
        // A run never exceeds what the open level-0 bucket lacks, so buckets close exactly at
        // BucketSamples. E.g. 4-sample buckets with 3 held and 10 frames: runs of 1, 4, 4, 1.
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(frameCount - done, l0.BucketSamples - l0.AccCount));
        AddRun(frames, done, n);
        done += n;
        SegmentSamples += n;
        if (l0.AccCount == l0.BucketSamples)
            CloseLevel(0);
    }
}

void TDecimator::AddRun(const double *frames, std::size_t first, std::size_t n) {
    TLevel &l0 = *LevelsData[0];
    const std::size_t channels = static_cast<std::size_t>(Cfg.Channels);
    for (std::size_t c = 0; c < channels; ++c) {
        // Points at channel c of frame first; stepping by the channel count walks that channel
        // alone.
        const double *p = frames + first * channels + c;
        TAcc a = l0.Acc[c];
        for (std::size_t i = 0; i < n; ++i) {
            const double v = p[i * channels];
            a.Min = v < a.Min ? v : a.Min;
            a.Max = v > a.Max ? v : a.Max;
            a.Sum += v;
        }
        l0.Acc[c] = a;
    }
    l0.AccCount += n;
}

// Pushes the open bucket, then merges its min, max, sum and count into the level above, which
// takes its start if it was empty. The level above closes in turn when it reaches its size; the
// top level only pushes. So a higher bucket always holds whole lower buckets.
void TDecimator::CloseLevel(int level) {
    TLevel &l = *LevelsData[static_cast<std::size_t>(level)];
    l.Push(Segment);
    if (static_cast<std::size_t>(level) + 1 < LevelsData.size()) {
        TLevel &up = *LevelsData[static_cast<std::size_t>(level) + 1];
        if (up.AccCount == 0)
            up.AccStart = l.AccStart;
        for (std::size_t c = 0; c < l.Acc.size(); ++c) {
            TAcc &u = up.Acc[c];
            const TAcc &a = l.Acc[c];
            u.Min = std::min(u.Min, a.Min);
            u.Max = std::max(u.Max, a.Max);
            u.Sum += a.Sum;
        }
        up.AccCount += l.AccCount;
        l.ResetAcc();
        if (up.AccCount == up.BucketSamples)
            CloseLevel(level + 1);
    } else {
        l.ResetAcc();
    }
}

void TDecimator::FlushAll() {
    // Bottom up: each partial bucket goes into the one above, which then
    // closes as a partial bucket of its own; no bucket spans two segments.
    for (std::size_t l = 0; l < LevelsData.size(); ++l)
        if (LevelsData[l]->AccCount > 0)
            CloseLevel(static_cast<int>(l));
}

// The next Add then always opens a new segment with the next number, whatever its time.
void TDecimator::Break() {
    std::lock_guard lock(Lock);
    if (Open)
        FlushAll();
    Open = false;
}

// Every level is checked, held and open, because coarser rings reach further back. Returns 0 when
// nothing was recorded.
double TDecimator::OldestTime() const {
    std::lock_guard lock(Lock);
    double oldest = kInf;
    for (const auto &l : LevelsData) {
        if (l->Size > 0)
            oldest = std::min(oldest, l->Meta(0).Start);
        if (l->AccCount > 0)
            oldest = std::min(oldest, l->AccStart);
    }
    return oldest == kInf ? 0.0 : oldest;
}

// The end of the last sample added, including samples in open buckets.
double TDecimator::NewestTime() const {
    std::lock_guard lock(Lock);
    return SegmentStart + static_cast<double>(SegmentSamples) * SamplePeriod;
}

std::size_t TDecimator::MemoryBytes() const {
    std::lock_guard lock(Lock);
    std::size_t bytes = sizeof(*this);
    for (const auto &l : LevelsData)
        bytes += l->Bytes();
    return bytes;
}

namespace {

// A query's columns while buckets are added to them.
struct TColumns {
    double T0;
    double T1;
    double Width;
    // Bucket and column edges computed apart meet within rounding; an overlap
    // this small is none.
    double Epsilon;
    int Columns;
    int Channels;
    std::vector<double> Min, Max, Sum; // channel-major
    std::vector<std::uint64_t> Count;
    std::vector<std::uint32_t> FirstSegment, LastSegment;
    std::vector<std::uint8_t> Mixed; // two segments in one column

    void Add(double start, double end, std::uint32_t count, std::uint32_t segment,
             const TColumnStats *stats) {
        // A bucket at least a column wide is spread over every column it overlaps, with its whole
        // count in each; a narrower one goes to the column holding its middle. E.g. T0 0, width 1:
        // 2.0–4.0 goes to columns 2 and 3, and 2.2–2.6 to column 2.
        if (end <= T0 + Epsilon || start >= T1 - Epsilon || count == 0)
            return;
        int first;
        int last;
        if (end - start >= Width - Epsilon) {
            first = static_cast<int>(std::floor((std::max(start, T0) - T0 + Epsilon) / Width));
            last = static_cast<int>(std::ceil((std::min(end, T1) - T0 - Epsilon) / Width)) - 1;
        } else {
            first = last = static_cast<int>(std::floor((0.5 * (start + end) - T0) / Width));
        }
        first = std::clamp(first, 0, Columns - 1);
        last = std::clamp(last, first, Columns - 1);
        for (int col = first; col <= last; ++col) {
            const std::size_t k = static_cast<std::size_t>(col);
            // Records the segment of a column's first and latest bucket; a second segment marks
            // the column as mixed.
            if (Count[k] == 0)
                FirstSegment[k] = segment;
            else if (LastSegment[k] != segment)
                Mixed[k] = 1;
            LastSegment[k] = segment;
            Count[k] += count;
            for (int c = 0; c < Channels; ++c) {
                const std::size_t j = static_cast<std::size_t>(c * Columns + col);
                Min[j] = std::min(Min[j], static_cast<double>(stats[c].Min));
                Max[j] = std::max(Max[j], static_cast<double>(stats[c].Max));
                // Weighting the mean by count keeps partial buckets from counting as much as full
                // ones.
                Sum[j] += static_cast<double>(stats[c].Mean) * count;
            }
        }
    }
};

} // namespace

TDecimatedView TDecimator::Query(double t0, double t1, int columns) const {
    TDecimatedView v;
    v.T0 = t0;
    v.T1 = t1;
    // At least one column, so ColumnSeconds is finite when t1 > t0.
    v.Columns = std::max(1, columns);
    v.Channels = Cfg.Channels;
    v.ColumnSeconds = (t1 - t0) / v.Columns;
    const std::size_t cells =
        static_cast<std::size_t>(v.Channels) * static_cast<std::size_t>(v.Columns);
    const std::size_t cols = static_cast<std::size_t>(v.Columns);
    TColumns acc{t0,
                 t1,
                 v.ColumnSeconds,
                 1e-3 * std::min(SamplePeriod, v.ColumnSeconds),
                 v.Columns,
                 v.Channels,
                 std::vector<double>(cells, kInf),
                 std::vector<double>(cells, -kInf),
                 std::vector<double>(cells, 0.0),
                 std::vector<std::uint64_t>(cols, 0),
                 std::vector<std::uint32_t>(cols, 0),
                 std::vector<std::uint32_t>(cols, 0),
                 std::vector<std::uint8_t>(cols, 0)};
    // An empty or reversed window returns zeroed columns without touching the levels.
    if (!(t1 > t0)) {
        v.Stats.assign(cells, {});
        v.Count.assign(cols, 0);
        v.Break.assign(cols, 0);
        return v;
    }

    std::lock_guard lock(Lock);
    // The coarsest level whose buckets are no wider than a column.
    const double samplesPerColumn = v.ColumnSeconds * Cfg.SampleRateHz;
    // Level 0 is used even when its buckets are wider than a column. E.g. 10 s over 500 columns at
    // 1000 Hz is 20 samples a column, so with levels of 1, 400 and 3200 only level 0 qualifies.
    int level = 0;
    for (std::size_t l = 1; l < LevelsData.size(); ++l)
        if (static_cast<double>(LevelsData[l]->BucketSamples) <= samplesPerColumn)
            level = static_cast<int>(l);
    v.Level = level;

    // Oldest first, so each column sees its segments in order: coarser levels
    // for what the chosen one no longer holds, the chosen one, then the
    // buckets still being filled at it and below it (newest at level 0).
    std::vector<std::pair<int, double>> plan; // level, take buckets starting before this
    // Going coarser, each level takes only buckets that start before the oldest start held by the
    // finer levels, so no time is counted twice. The walk stops once the held data reaches back to
    // t0.
    double limit = kInf;
    for (std::size_t l = static_cast<std::size_t>(level); l < LevelsData.size(); ++l) {
        const TLevel &lv = *LevelsData[l];
        plan.emplace_back(static_cast<int>(l), limit);
        if (lv.Size > 0)
            limit = std::min(limit, lv.Meta(0).Start);
        if (limit <= t0)
            break;
    }
    // In reverse, so coarser and older buckets reach each column first.
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        const TLevel &lv = *LevelsData[static_cast<std::size_t>(it->first)];
        if (lv.Size == 0)
            continue;
        // The first bucket that ends after t0.
        std::size_t lo = 0;
        std::size_t hi = lv.Size;
        // Buckets are pushed in time order within a ring, so their ends rise with i and a binary
        // search applies.
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (lv.End(mid, SamplePeriod) <= t0)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::size_t i = lo; i < lv.Size; ++i) {
            const TMeta &m = lv.Meta(i);
            if (m.Start >= t1 || m.Start >= it->second)
                break;
            acc.Add(m.Start, m.Start + m.Count * SamplePeriod, m.Count, m.Segment, lv.Stats(i));
        }
    }
    std::vector<TColumnStats> pending(static_cast<std::size_t>(v.Channels));
    // Each open accumulator holds only samples that are in no closed bucket at its own level and
    // in no open one below it. Adding every open bucket from the chosen level down therefore
    // counts each newest sample once, all in the current segment.
    for (int l = level; l >= 0; --l) {
        const TLevel &lv = *LevelsData[static_cast<std::size_t>(l)];
        if (lv.AccCount == 0)
            continue;
        const double n = static_cast<double>(lv.AccCount);
        for (std::size_t c = 0; c < pending.size(); ++c)
            pending[c] = {static_cast<float>(lv.Acc[c].Min), static_cast<float>(lv.Acc[c].Max),
                          static_cast<float>(lv.Acc[c].Sum / n)};
        acc.Add(lv.AccStart, lv.AccStart + n * SamplePeriod,
                static_cast<std::uint32_t>(lv.AccCount), Segment, pending.data());
    }

    v.Stats.resize(cells);
    v.Count.resize(cols);
    v.Break.assign(cols, 0);
    bool gap = false;
    bool drawn = false;
    std::uint32_t lastSegment = 0;
    // A column breaks the line when empty columns precede it, when it mixes segments, or when its
    // first segment differs from the last drawn column's. The first drawn column breaks only after
    // empty columns.
    for (std::size_t col = 0; col < cols; ++col) {
        const std::uint64_t n = acc.Count[col];
        // Capped at UINT32_MAX, since wide buckets add their whole count to every column they
        // overlap.
        v.Count[col] = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
        if (n == 0) {
            gap = true;
            for (int c = 0; c < v.Channels; ++c)
                v.Stats[static_cast<std::size_t>(c) * cols + col] = {};
            continue;
        }
        v.Break[col] =
            (gap || acc.Mixed[col] || (drawn && acc.FirstSegment[col] != lastSegment)) ? 1 : 0;
        gap = false;
        drawn = true;
        lastSegment = acc.LastSegment[col];
        for (int c = 0; c < v.Channels; ++c) {
            const std::size_t j = static_cast<std::size_t>(c) * cols + col;
            // The mean is the count-weighted sum over all buckets in the column.
            v.Stats[j] = {static_cast<float>(acc.Min[j]), static_cast<float>(acc.Max[j]),
                          static_cast<float>(acc.Sum[j] / static_cast<double>(n))};
        }
    }
    return v;
}

} // namespace monitor
