#pragma once
// What the recorder tells a person: errors and faults with their time, notes,
// the progress line on a terminal and the summary at the end.

#include <cstdint>
#include <string>

namespace recorder {

// Messages, faults and progress; standard error in the program.
class TReporter {
public:
    virtual ~TReporter() = default;
    // An error, a device fault or a change in the signal, with the time it happened.
    virtual void Error(const std::string &text) = 0;
    // A note for a person watching (the end of an interrupted recording).
    virtual void Note(const std::string &text) = 0;
    // Blocks done, elapsed seconds, the last row's values.
    virtual void Progress(std::uint64_t blocks, double elapsed, const std::string &values) = 0;
    // The recording has ended: the last progress stays on the screen.
    virtual void Done() = 0;
    // The one line that sums the recording up.
    virtual void Summary(const std::string &text) = 0;
};

// Standard error: errors always; the summary unless --quiet; notes and progress
// only on a terminal, without --quiet, and not when the rows go to standard
// output and that is the same terminal (they would share its lines).
class TStderrReporter : public TReporter {
public:
    // rowsOnStdout: the CSV goes to standard output, which may be the same terminal.
    TStderrReporter(bool quiet, bool rowsOnStdout = true);
    void Error(const std::string &text) override;
    void Note(const std::string &text) override;
    void Progress(std::uint64_t blocks, double elapsed, const std::string &values) override;
    void Done() override;
    void Summary(const std::string &text) override;

private:
    void ClearProgress();
    void DrawProgress();
    bool Quiet;
    bool Interactive;
    bool ProgressShown = false;
    long long LastProgressMs = 0;
    // At most five redraws a second; the newest line waits for the next one.
    std::string Line;
    bool LineDrawn = true;
};

// The progress line cut to fit columns character cells (UTF-8 text, one cell a
// character), "..." marking a cut; columns <= 0 leaves it whole.
std::string FitToColumns(const std::string &line, int columns);

// Whether two descriptors are the same terminal.
bool SameTerminal(int first, int second);

} // namespace recorder
