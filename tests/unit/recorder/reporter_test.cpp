// The recorder's progress line on a terminal.

#include "recorder/reporter.h"

#include <gtest/gtest.h>

namespace {

// Widths are counted in characters, so each Cyrillic letter takes one column however many bytes it
// uses.
TEST(ProgressLineTest, FitsTheTerminalCountingCharactersNotBytes) {
    struct Case {
        const char *line;
        int columns;
        const char *shown;
    };
    // The result stays one column below the width: at 23 columns, 19 characters plus three dots
    // make 22; at 3 only two dots fit; 0 keeps the line.
    const Case cases[] = {
        {"блоков 3, мВ: 1.25 2.50", 80, "блоков 3, мВ: 1.25 2.50"},
        {"блоков 3, мВ: 1.25 2.50", 24, "блоков 3, мВ: 1.25 2.50"}, // 23 characters, 23 cells
        {"блоков 3, мВ: 1.25 2.50", 23, "блоков 3, мВ: 1.25 ..."},
        {"блоков 3, мВ: 1.25 2.50", 10, "блоков..."},
        {"блоков 3", 3, ".."},
        {"блоков 3", 0, "блоков 3"}, // width unknown
    };
    for (const Case &c : cases)
        EXPECT_EQ(recorder::FitToColumns(c.line, c.columns), c.shown) << c.columns;
}

} // namespace
