/*
 * Builds the recording's CSV text: CsvHeader names the columns from the enabled channels, UtcText
 * formats a time, and TCsvRow fills one row in its fixed buffer. A row is made by Begin, then one
 * Add per enabled channel in the header's order, then Finish, which appends CRLF and returns a
 * view into the buffer that stays valid until the next Begin. Put cuts text off at the buffer's
 * end, and a number that does not fit is left out, so nothing is written past the buffer.
 */
#include "acquisition/sinks/csvrow.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace sinks {

std::string CsvHeader(const std::array<bool, KOVA8_MAX_CHANNELS> &enabled, bool stats,
                      bool scaled) {
    std::string header = "time_utc,elapsed_s,block,segment,samples";
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        if (!enabled[i])
            continue;
        const std::string ch = ",ch" + std::to_string(i + 1) + "_";
        // Without stats the loop stops after "mean"; with channel 1 enabled, stats off and scaled
        // on, the columns are ",ch1_mean_mV,ch1_mean,ch1_clipped".
        for (const char *what : {"mean", "min", "max", "std"}) {
            if (!stats && std::string_view(what) != "mean")
                break;
            header += ch + what + "_mV";
            if (scaled)
                header += ch + what;
        }
        // The clipped column follows every enabled channel's figures, whether stats is set or not.
        header += ch + "clipped";
    }
    return header + "\r\n";
}

std::string UtcText(std::chrono::system_clock::time_point time, int fractionDigits) {
    using namespace std::chrono;
    const long long ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // floor rounds toward the past, so a time before the epoch still leaves a fraction from 0 to
    // 999999999 ns.
    const auto seconds = floor<std::chrono::seconds>(nanoseconds(ns));
    long long fraction = ns - duration_cast<nanoseconds>(seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out(text, n);
    if (fractionDigits > 0) {
        // Cut, not rounded: a time never shows a second it has not reached.
        out += '.';
        char digits[10];
        // The nine digits are filled from the right, so leading zeros stay: a fraction of 5000000
        // ns gives "005000000", and with 6 digits ".005000".
        for (int i = 8; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        // Digits beyond nine are not available, so any fractionDigits above 9 is held to 9.
        out.append(digits, static_cast<std::size_t>(std::min(fractionDigits, 9)));
    }
    out += 'Z';
    return out;
}

void TCsvRow::Begin(std::chrono::system_clock::time_point firstSample, double elapsedSeconds,
                    std::uint64_t block, int segment, std::uint64_t samples) {
    Length = 0;
    Put(UtcText(firstSample));
    Put(",");
    PutFixed(elapsedSeconds, kSecondsDecimals);
    Put(",");
    PutInteger(block);
    Put(",");
    PutInteger(static_cast<std::uint64_t>(segment));
    Put(",");
    PutInteger(samples);
    // The offset of the comma that begins the channel columns, which Values starts one past.
    ValuesAt = Length;
}

void TCsvRow::Add(const TChannelStats &channel, bool stats, const TChannelStats *scaled) {
    const double TChannelStats::*figures[] = {&TChannelStats::Mean, &TChannelStats::Min,
                                              &TChannelStats::Max, &TChannelStats::Std};
    // Mean alone, or mean, min, max and std in that order; each scaled figure goes right after its
    // mV figure, matching CsvHeader with scaled set.
    for (std::size_t k = 0; k < (stats ? 4u : 1u); ++k) {
        Put(",");
        PutFixed(channel.*figures[k], kMillivoltDecimals);
        if (scaled) {
            Put(",");
            PutFixed(scaled->*figures[k], kMillivoltDecimals);
        }
    }
    Put(",");
    PutInteger(channel.Clipped);
}

std::string_view TCsvRow::Values() const {
    // The min keeps the view empty rather than out of range when no channel was added.
    const std::size_t from = std::min(ValuesAt + 1, Length);
    std::size_t to = Length;
    // After Finish the CRLF is dropped from the view; before it there is none to drop.
    if (to >= from + 2 && Buffer[to - 2] == '\r')
        to -= 2;
    return {Buffer.data() + from, to - from};
}

std::string_view TCsvRow::Finish() {
    Put("\r\n");
    return {Buffer.data(), Length};
}

void TCsvRow::Put(std::string_view text) {
    const std::size_t n = std::min(text.size(), Buffer.size() - Length);
    text.copy(Buffer.data() + Length, n);
    Length += n;
}

void TCsvRow::PutFixed(double value, int decimals) {
    // -0.0000000 says nothing that 0.0000000 does not.
    char *from = Buffer.data() + Length;
    const auto [end, ec] = std::to_chars(from, Buffer.data() + Buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return;
    std::size_t n = static_cast<std::size_t>(end - from);
    // For example -0.00000001 with 7 decimals prints as "-0.0000000", whose digits after the sign
    // are all zeros and dots.
    if (n > 1 && from[0] == '-' &&
        std::string_view(from + 1, n - 1).find_first_not_of("0.") == std::string_view::npos) {
        // The digits move one place left over the sign, so the text still starts at from.
        std::copy(from + 1, end, from);
        --n;
    }
    Length += n;
}

void TCsvRow::PutInteger(std::uint64_t value) {
    char *from = Buffer.data() + Length;
    const auto [end, ec] = std::to_chars(from, Buffer.data() + Buffer.size(), value);
    if (ec == std::errc())
        Length += static_cast<std::size_t>(end - from);
}

} // namespace sinks
