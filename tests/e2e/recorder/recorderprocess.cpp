/*
 * Starts the kova8-record binary from the build's bin folder as a child process and captures what
 * it writes, for end-to-end tests. SpawnRecorder builds argv and an environment with the caller's
 * locale variables in the parent, then forks. The child redirects its output, applies an optional
 * file-size limit and ignored signals, and calls execve. TRecorderProcess gives each spawn a new
 * temporary folder holding out.txt and err.txt, and owns the child until Wait reaps it or the
 * destructor kills it. RunRecorder chains these for one bounded run, while CsvRows and WaitForRows
 * read the CSV text the recorder writes.
 */
#include "tests/e2e/recorder/recorderprocess.h"

#include "tests/support/crateserverprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace recordertest {

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp fills in the trailing XXXXXX in place, so the pattern's own buffer becomes the created
// path that is returned.
std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kova8-record-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

} // namespace

// A missing file leaves the stream unopened, and inserting its rdbuf then copies nothing, so the
// caller gets an empty string instead of an exception.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t SpawnRecorder(const std::vector<std::string> &args, int stdoutFd, int stderrFd,
                    long long fileSizeLimit, const TLocaleVars &locale,
                    const std::vector<int> &ignoredSignals) {
    const std::string exe = kovatest::BinDir() + "/kova8-record";
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Made before the fork: the child only execs.
    std::vector<std::string> environment;
    // Every inherited variable is copied except LC_ALL, LC_MESSAGES and LANG, so the child sees
    // only the locale list passed in; with the default list, LANG=en_US.UTF-8 is dropped and only
    // LC_ALL=ru_RU.UTF-8 is added.
    for (char **e = environ; *e; ++e) {
        const std::string_view name =
            std::string_view(*e).substr(0, std::string_view(*e).find('='));
        if (name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG")
            environment.emplace_back(*e);
    }
    for (const auto &[name, value] : locale)
        environment.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (stdoutFd >= 0)
            dup2(stdoutFd, 1);
        if (stderrFd >= 0)
            dup2(stderrFd, 2);
        // Soft and hard limits are both the byte count, so the child cannot raise the limit again;
        // a write past it raises SIGXFSZ unless that signal is in ignoredSignals.
        if (fileSizeLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (int signo : ignoredSignals)
            signal(signo, SIG_IGN);
        // The tests run from bin/, where KOVA8.bio lies.
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers the
        // child inherited through fork, and Wait reports the failed start as 127.
        _exit(127);
    }
    if (child < 0)
        throw std::runtime_error("fork failed");
    return child;
}

// O_CLOEXEC closes these descriptors at exec, while the dup2 copies on 1 and 2 stay open, and the
// parent closes its own copies right after the spawn.
TRecorderProcess::TRecorderProcess(const std::vector<std::string> &args, long long fileSizeLimit,
                                   const TLocaleVars &locale,
                                   const std::vector<int> &ignoredSignals)
    : Dir(MakeTempDir()) {
    const int out =
        open((Dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err =
        open((Dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child = SpawnRecorder(args, out, err, fileSizeLimit, locale, ignoredSignals);
    close(out);
    close(err);
}

TRecorderProcess::~TRecorderProcess() {
    if (Child > 0) {
        kill(Child, SIGKILL);
        int status = 0;
        waitpid(Child, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
}

// The Child > 0 check keeps kill away from -1, which would signal far more than the recorder, and
// from a pid that Wait has already reaped.
void TRecorderProcess::Signal(int signo) {
    if (Child > 0)
        kill(Child, signo);
}

// Polls with WNOHANG every 10 ms. A normal exit gives its status and a death by signal gives 128
// plus the signal number, so SIGKILL (9) gives 137. At the deadline the child is killed, reaped
// and -1 is returned; any later call returns -1 at once.
int TRecorderProcess::Wait(std::chrono::milliseconds timeout) {
    if (Child <= 0)
        return -1;
    const auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(Child, &status, WNOHANG) == Child) {
            Child = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (Clock::now() >= end) {
            kill(Child, SIGKILL);
            waitpid(Child, &status, 0);
            Child = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TRecorderProcess::Out() const {
    return ReadFile(Dir + "/out.txt");
}

std::string TRecorderProcess::Err() const {
    return ReadFile(Dir + "/err.txt");
}

TRecorderRun RunRecorder(const std::vector<std::string> &args, std::chrono::milliseconds timeout,
                         const TLocaleVars &locale) {
    TRecorderProcess process(args, 0, locale);
    TRecorderRun run;
    run.ExitCode = process.Wait(timeout);
    run.Out = process.Out();
    run.Err = process.Err();
    return run;
}

// Splits at each CRLF and then at every comma, with no quoting. For example "a,b\r\nc" gives
// {"a","b"} and {"c","<no CRLF>"}; empty text gives no rows, and a trailing CRLF adds no empty
// row.
std::vector<std::vector<std::string>> CsvRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find("\r\n", from);
        const bool whole = end != std::string::npos;
        if (!whole)
            end = text.size();
        std::vector<std::string> fields;
        std::size_t at = from;
        for (;;) {
            const std::size_t comma = text.find(',', at);
            if (comma == std::string::npos || comma >= end) {
                fields.push_back(text.substr(at, end - at));
                break;
            }
            fields.push_back(text.substr(at, comma - at));
            at = comma + 1;
        }
        if (!whole)
            fields.push_back("<no CRLF>");
        rows.push_back(fields);
        from = whole ? end + 2 : end;
    }
    return rows;
}

// Counts '\n' bytes, so each CRLF line counts once and a line still being written is not counted;
// the +1 is the header, so rows = 3 needs 4 newlines. A missing file reads as empty and polling
// goes on.
bool WaitForRows(const std::string &path, std::size_t rows, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        const std::string text = ReadFile(path);
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (lines >= rows + 1)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace recordertest
