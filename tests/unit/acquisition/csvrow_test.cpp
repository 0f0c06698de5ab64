// The recorder's CSV text.

#include "acquisition/sinks/csvrow.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using namespace std::chrono;

TEST(CsvRowTest, HeaderNamesEveryColumnWithItsUnit) {
    // Only the first and third of the eight channel flags are set, so only columns for channels 1
    // and 3 appear; a channel's column names use its 1-based position in the array.
    const std::array<bool, 8> some{true, false, true};
    // With the second argument false each channel gets only a mean and a clipped column; true
    // inserts min, max and std between them. Either way the header ends in CRLF.
    EXPECT_EQ(sinks::CsvHeader(some, false),
              "time_utc,elapsed_s,block,segment,samples,ch1_mean_mV,ch1_clipped,ch3_mean_mV,"
              "ch3_clipped\r\n");
    EXPECT_EQ(
        sinks::CsvHeader(some, true),
        "time_utc,elapsed_s,block,segment,samples,ch1_mean_mV,ch1_min_mV,ch1_max_mV,"
        "ch1_std_mV,ch1_clipped,ch3_mean_mV,ch3_min_mV,ch3_max_mV,ch3_std_mV,ch3_clipped\r\n");
}

TEST(CsvRowTest, RowFieldsWithAPointWhateverTheLocale) {
    // A locale with a decimal comma, where one is installed; the row must not care.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const system_clock::time_point at =
        system_clock::time_point(seconds(1796904000)) + microseconds(123999); // 2026-12-10 12:00
    sinks::TCsvRow row;
    // The elapsed seconds 12.3456786 come out rounded to six decimals as 12.345679, and the time
    // keeps all six digits of its 123999 microseconds.
    row.Begin(at, 12.3456786, 42, 3, 5000);
    // With true a channel prints mean, min, max, std and the last field, each value to seven
    // decimals; -0.00000004 rounds to 0.0000000 with no minus sign, and 79.99999046325684 to
    // 79.9999905. The fifth field is not in the row.
    row.Add({-0.00000004, -1.5, 79.99999046325684, 0.25, 5000, 17}, true);
    row.Add({1e-3, 0, 0, 0, 5000, 0}, false);
    EXPECT_EQ(row.Finish(), "2026-12-10T12:00:00.123999Z,12.345679,42,3,5000,"
                            "0.0000000,-1.5000000,79.9999905,0.2500000,17,0.0010000,0\r\n");
    // Values is the same row without the five leading fields and without the CRLF.
    EXPECT_EQ(row.Values(), "0.0000000,-1.5000000,79.9999905,0.2500000,17,0.0010000,0");
    // Putting the C locale back keeps the German one from leaking into later tests in this
    // process.
    std::setlocale(LC_ALL, "C");
}

TEST(CsvRowTest, UtcTimesAreCutToTheirDigitsAndNeverRoundedUp) {
    struct Case {
        system_clock::time_point time;
        int digits;
        const char *text;
    };
    const system_clock::time_point noon = system_clock::time_point(seconds(1796904000));
    // Times before the epoch are floored: -1 ms at three digits is .999 of the previous second,
    // not -.001. The 999999999 ns case stays in its own second at six digits, and zero digits
    // drops the point as well.
    const Case cases[] = {
        {system_clock::time_point(milliseconds(-1)), 3, "1969-12-31T23:59:59.999Z"},
        {system_clock::time_point(microseconds(-1)), 6, "1969-12-31T23:59:59.999999Z"},
        {noon + nanoseconds(999999999), 6, "2026-12-10T12:00:00.999999Z"},
        {noon + microseconds(200), 6, "2026-12-10T12:00:00.000200Z"},
        {noon + microseconds(123456), 3, "2026-12-10T12:00:00.123Z"},
        {noon + microseconds(123456), 0, "2026-12-10T12:00:00Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sinks::UtcText(c.time, c.digits), c.text);
}

} // namespace
