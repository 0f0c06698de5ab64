/*
 * Writes the recorder's messages to standard error and decides, for each kind, whether it appears:
 * errors always, with a time stamp; the summary unless quiet; notes and progress only when the
 * reporter is interactive. The progress line is redrawn in place and cut to the terminal's width
 * by FitToColumns. ProgressShown records that an unfinished line sits on the screen, so every
 * other message clears it first. Progress keeps the newest line and draws it at most every 200 ms,
 * and Done draws a pending line and ends it with a newline so it stays on the screen.
 */
#include "recorder/reporter.h"
#include "acquisition/sinks/messages.h"

#include "acquisition/sinks/csvrow.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace recorder {

using sinks::Say;
using sinks::UtcText;

namespace {

// The width of standard error's terminal, asked at every redraw so a resize is
// followed; 0 when it is not known.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool ContinuationByte(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts a multi-byte character
    // as one cell.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string FitToColumns(const std::string &line, int columns) {
    if (columns <= 0)
        return line;
    // The last cell stays free: a character there makes some terminals wrap.
    const std::size_t cells = static_cast<std::size_t>(columns - 1);
    std::size_t characters = 0;
    std::size_t cutAt = std::string::npos; // where "..." would start
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (ContinuationByte(line[i]))
            continue;
        // With 10 columns, cells is 9: cutAt becomes the start of the 7th character, so six
        // characters plus "..." fill nine cells; a line of exactly nine characters is returned
        // whole.
        if (characters + 3 == cells)
            cutAt = i;
        if (++characters > cells)
            return cells < 3 ? std::string(cells, '.') : line.substr(0, cutAt) + "...";
    }
    return line;
}

bool SameTerminal(int first, int second) {
    if (!::isatty(first) || !::isatty(second))
        return false;
    struct stat a {};
    struct stat b {};
    // st_rdev is the device number, so two descriptors opened on the same terminal device compare
    // equal.
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

TStderrReporter::TStderrReporter(bool quiet, bool rowsOnStdout)
    : Quiet(quiet), Interactive(!quiet && ::isatty(STDERR_FILENO) &&
                                !(rowsOnStdout && SameTerminal(STDOUT_FILENO, STDERR_FILENO))) {}

void TStderrReporter::ClearProgress() {
    if (ProgressShown) {
        // "\r" returns to the start of the line and "\033[K" erases to its end.
        std::fputs("\r\033[K", stderr);
        ProgressShown = false;
    }
}

void TStderrReporter::Error(const std::string &text) {
    ClearProgress();
    std::fprintf(stderr, "%s kova8-record: %s\n",
                 UtcText(std::chrono::system_clock::now(), 3).c_str(), text.c_str());
    std::fflush(stderr);
}

void TStderrReporter::Note(const std::string &text) {
    if (!Interactive)
        return;
    ClearProgress();
    std::fprintf(stderr, "kova8-record: %s\n", text.c_str());
    std::fflush(stderr);
}

void TStderrReporter::Summary(const std::string &text) {
    if (Quiet)
        return;
    ClearProgress();
    std::fprintf(stderr, "kova8-record: %s\n", text.c_str());
    std::fflush(stderr);
}

void TStderrReporter::Progress(std::uint64_t blocks, double elapsed, const std::string &values) {
    if (!Interactive)
        return;
    const auto seconds = static_cast<long long>(elapsed);
    char clock[64];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    Line = Say(RecorderMsg::tr("блоков %1, %2, мВ: %3"), {std::to_string(blocks), clock, values});
    // The newest line is stored even when the redraw below is skipped, so Done can still show it.
    LineDrawn = false;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    // The first line after a clear is drawn at once because ProgressShown is false; later ones
    // inside 200 ms are only stored.
    if (ProgressShown && now - LastProgressMs < 200)
        return;
    LastProgressMs = now;
    DrawProgress();
}

void TStderrReporter::DrawProgress() {
    std::fprintf(stderr, "\r\033[K%s", FitToColumns(Line, TerminalColumns()).c_str());
    std::fflush(stderr);
    ProgressShown = true;
    LineDrawn = true;
}

void TStderrReporter::Done() {
    if (!Interactive)
        return;
    // A line held back by the throttle is drawn, so the counts left on the screen are the last
    // ones.
    if (!LineDrawn)
        DrawProgress();
    if (ProgressShown) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        ProgressShown = false;
    }
}

} // namespace recorder
