/*
 * Starts the build's programs as child processes and later waits for, kills or reaps them, plus
 * two small file helpers. SpawnProcess builds argv and envp before fork, so the child only
 * redirects descriptors, closes the rest, sets a file-size limit, ignores signals and execs.
 * WaitExit polls against a steady-clock deadline, and a child it reports still running is left for
 * KillAndReap.
 */
#include "tests/support/childprocess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace kovatest {

namespace {

// The pointers alias the strings' own buffers, so the strings must outlive the result and must not
// be resized; the trailing nullptr ends the array as execve expects.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::vector<std::string> ChildEnvironment(const TSpawnOptions &options) {
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The name is the text before the first '=': "PATH=/bin" gives "PATH", and an entry with
        // no '=' is matched as a whole.
        const std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(options.UnsetEnv.begin(), options.UnsetEnv.end(), name) ==
            options.UnsetEnv.end())
            environment.emplace_back(entry);
    }
    for (const auto &[name, value] : options.SetEnv)
        environment.push_back(name + "=" + value);
    return environment;
}

} // namespace

std::string BinDir() {
    if (const char *dir = std::getenv("KOVA_BIN_DIR"); dir && *dir)
        return dir;
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept free for the 0 written below; a
    // failed or empty read falls back to ".".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    return std::filesystem::path(path).parent_path().string();
}

pid_t SpawnProcess(const std::string &exe, const std::vector<std::string> &args,
                   const TSpawnOptions &options) {
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    // Made before the fork: the child only execs.
    std::vector<char *> argv = Pointers(all);
    std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char *> envp = Pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        if (options.StdoutFd >= 0)
            dup2(options.StdoutFd, 1);
        if (options.StderrFd >= 0)
            dup2(options.StderrFd, 2);
        // Runs after dup2, so the redirected descriptors 1 and 2 survive even when their sources
        // were 3 or higher, and those sources close.
        close_range(3, ~0u, 0);
        if (options.FileSizeLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit),
                               static_cast<rlim_t>(options.FileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (int signo : options.IgnoredSignals)
            signal(signo, SIG_IGN);
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve fails: the caller then sees exit code 127, and _exit skips
        // atexit handlers and stdio flushing copied from the parent.
        _exit(127);
    }
    if (child < 0)
        throw std::runtime_error("fork failed");
    return child;
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by SIGKILL (9) gives 128 + 9 = 137.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // r is 0 while the child runs; an error such as an already reaped pid gives -1, the same
        // as the time-out.
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void KillAndReap(pid_t pid) {
    // Non-positive pids are skipped because kill with 0 or -1 would signal a process group or
    // every process the caller may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string MakeTempDir(const std::string &prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace kovatest
