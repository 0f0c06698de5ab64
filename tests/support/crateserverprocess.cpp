/*
 * Runs kova-crated for end-to-end tests. Spawn points the child's stdout and stderr at files;
 * TCrateServerProcess keeps its configuration and output in a private temporary folder, learns the
 * port by polling that output for the listening line, and at destruction stops the server with
 * SIGTERM, falling back to SIGKILL, then removes the folder. RunCrateServer runs one invocation to
 * its end with separate output files, and FreePort and Listening probe loopback TCP.
 */
#include "tests/support/crateserverprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kovatest {

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string> &args, const std::string &outputFile,
            const std::string &errorFile = {}) {
    // O_CLOEXEC keeps these parent descriptors out of other children, while dup2 in the child
    // gives fds 1 and 2 without that flag. A failed open yields -1, which leaves the child on the
    // caller's output.
    const auto openOutput = [](const std::string &path) {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    const int out = openOutput(outputFile);
    const int err = errorFile.empty() ? out : openOutput(errorFile);
    TSpawnOptions options;
    options.StdoutFd = out;
    options.StderrFd = err;
    const pid_t pid = SpawnProcess(BinDir() + "/kova-crated", args, options);
    for (int fd : {out, err})
        if (fd >= 0)
            close(fd);
    return pid;
}

} // namespace

std::uint16_t FreePort() {
    // Binding port 0 lets the kernel choose and getsockname reads the choice back. The socket
    // closes before returning, so the port is only known free at that moment; 0 means the probe
    // failed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool Listening(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TCrateServerProcess::TCrateServerProcess(const std::string &json, std::uint16_t port,
                                         std::vector<std::string> extraArgs,
                                         std::chrono::milliseconds startTimeout)
    : Dir(MakeTempDir("kova-crated")), OutputFile(Dir + "/output.txt") {
    std::vector<std::string> base;
    if (!json.empty()) {
        ConfigFile = Dir + "/config.json";
        WriteConfig(json);
        base = {"--config", ConfigFile};
    }
    // Arguments run config, extras, then port: json given and port 0 give --config
    // <Dir>/config.json --port 0.
    base.insert(base.end(), extraArgs.begin(), extraArgs.end());
    base.push_back("--port");
    base.push_back(std::to_string(port));
    Child = Spawn(base, OutputFile);
    // The server's first line names the port it listens on, the one it chose for --port 0.
    const std::string said = "kova-crated: listening on 127.0.0.1:";
    const auto end = Clock::now() + startTimeout;
    while (Clock::now() < end) {
        const std::string out = Output();
        const std::size_t at = out.find(said);
        // Waiting for the newline means every port digit is written before stoul reads; stoul
        // stops at the first non-digit, so "...127.0.0.1:40123\n" gives 40123.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            PortNumber = static_cast<std::uint16_t>(std::stoul(out.substr(at + said.size())));
            return;
        }
        int status = 0;
        // An exited child is reaped here and Child cleared, so the Kill below signals nothing.
        if (waitpid(Child, &status, WNOHANG) == Child) {
            Child = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    throw std::runtime_error("kova-crated did not start listening: " + Output());
}

TCrateServerProcess::~TCrateServerProcess() {
    // Stop returns -1 and leaves Child set when the server outlives the time-out, so Kill then
    // ends it; remove_all reports through ec so the destructor does not throw.
    if (Child > 0 && Stop() < 0)
        Kill();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
}

void TCrateServerProcess::WriteConfig(const std::string &json) {
    if (ConfigFile.empty())
        ConfigFile = Dir + "/config.json";
    // Writing a sibling file and renaming it over the old one lets a server re-reading on SIGHUP
    // see either the old or the complete new text; the inner scope closes the stream so its bytes
    // are flushed before the rename.
    const std::string temp = ConfigFile + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << json;
    }
    std::filesystem::rename(temp, ConfigFile);
}

void TCrateServerProcess::Signal(int signo) {
    if (Child > 0)
        kill(Child, signo);
}

void TCrateServerProcess::Kill() {
    KillAndReap(Child);
    Child = -1;
}

int TCrateServerProcess::Stop(std::chrono::milliseconds timeout) {
    if (Child <= 0)
        return -1;
    kill(Child, SIGTERM);
    const int code = WaitExit(Child, timeout);
    // On a time-out Child stays set so the caller can still Kill.
    if (code >= 0)
        Child = -1;
    return code;
}

std::string TCrateServerProcess::Output() const {
    return ReadFile(OutputFile);
}

// Matches are counted without overlap: "aa" in "aaaa" counts 2.
std::size_t TCrateServerProcess::OutputCount(const std::string &text) const {
    const std::string out = Output();
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos;
         at = out.find(text, at + text.size()))
        ++n;
    return n;
}

bool TCrateServerProcess::WaitForOutput(const std::string &text,
                                        std::chrono::milliseconds timeout) const {
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (Output().find(text) != std::string::npos)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TRunResult RunCrateServer(const std::vector<std::string> &args, std::chrono::milliseconds timeout) {
    const std::string dir = MakeTempDir("kova-crated");
    const pid_t pid = Spawn(args, dir + "/out.txt", dir + "/err.txt");
    TRunResult r;
    r.ExitCode = WaitExit(pid, timeout);
    // A timed-out run is killed and reaped before the files are read, so neither file grows
    // afterwards.
    if (r.ExitCode < 0)
        KillAndReap(pid);
    r.Out = ReadFile(dir + "/out.txt");
    r.Err = ReadFile(dir + "/err.txt");
    r.Output = r.Out + r.Err;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

} // namespace kovatest
