#pragma once
// CSV text of the recording: the header and one row per block, RFC 4180, with
// '.' as the decimal separator whatever the locale, built in a fixed buffer
// without allocation.

#include "measurement/blockstats.h"
#include "wire/kovadefs.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sinks {

// Decimals of the millivolt columns: enough to tell apart two neighbouring
// codes of the finest range (10 mV over 2^24 codes, 0.6 nV).
inline constexpr int kMillivoltDecimals = 7;
// Decimals of elapsed_s: microseconds.
inline constexpr int kSecondsDecimals = 6;

// "time_utc,elapsed_s,block,segment,samples,ch1_mean_mV,…,ch1_clipped,…" with CRLF;
// scaled: beside each mV column its value after tare and scaling (ch1_mean, ch1_min, …).
std::string CsvHeader(const std::array<bool, KOVA8_MAX_CHANNELS> &enabled, bool stats,
                      bool scaled = false);

// ISO 8601 UTC with fractionDigits (0..9) decimals of the second:
// "2026-12-10T12:00:00.123456Z".
std::string UtcText(std::chrono::system_clock::time_point time, int fractionDigits = 6);

class TCsvRow {
public:
    void Begin(std::chrono::system_clock::time_point firstSample, double elapsedSeconds,
               std::uint64_t block, int segment, std::uint64_t samples);
    // scaled: the channel's figures after tare and scaling, written beside the mV ones.
    void Add(const TChannelStats &channel, bool stats, const TChannelStats *scaled = nullptr);
    // The row's text after the columns of time, block, segment and samples.
    std::string_view Values() const;
    // Ends the row with CRLF; the row's text.
    std::string_view Finish();

private:
    void Put(std::string_view text);
    void PutFixed(double value, int decimals);
    void PutInteger(std::uint64_t value);

    // 5 fields of at most 40 characters, 8 channels of 8 fields of at most 330
    // characters each (the widest double in fixed notation) and a count.
    std::array<char, 32768> Buffer{};
    std::size_t Length = 0;
    std::size_t ValuesAt = 0;
};

} // namespace sinks
