// Programs of the build run as child processes by the end-to-end tests and the benchmarks
// (kova-crated, kova8-record): start with the output where the test wants it, wait bounded,
// kill and reap.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kovatest {

// Folder of the built executables: $KOVA_BIN_DIR, else the running test's own folder.
std::string BinDir();

struct TSpawnOptions {
    int StdoutFd = -1; // the child's standard output; -1: the caller's
    int StderrFd = -1;
    // Variables left out of the child's environment, then variables set in it.
    std::vector<std::string> UnsetEnv;
    std::vector<std::pair<std::string, std::string>> SetEnv;
    long long FileSizeLimit = 0; // RLIMIT_FSIZE in bytes; 0: none
    std::vector<int> IgnoredSignals;
};

// Starts exe with args. Nothing of the caller's lives on in the child beyond its three
// standard descriptors: a socket open at the fork would keep a link half alive and count
// among the child's descriptors. Throws std::runtime_error when fork fails.
pid_t SpawnProcess(const std::string &exe, const std::vector<std::string> &args,
                   const TSpawnOptions &options = {});
// Waits for the child's end: its exit code, 128 + the signal that ended it, or -1 when it
// still runs at the time-out (it is left running).
int WaitExit(pid_t pid, std::chrono::milliseconds timeout);
// SIGKILL and reap.
void KillAndReap(pid_t pid);

// A new folder under the temporary folder, named prefix-XXXXXX. Throws when it cannot be made.
std::string MakeTempDir(const std::string &prefix);
// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);

} // namespace kovatest
