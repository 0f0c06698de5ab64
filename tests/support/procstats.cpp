#include "tests/support/procstats.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kovatest {

namespace {

std::string ProcPath(pid_t pid, const char *entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The number after "Key:" in /proc/PID/status; 0 when the key is missing.
long StatusField(pid_t pid, std::string_view key) {
    std::ifstream in(ProcPath(pid, "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == ':')
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

} // namespace

long ResidentKb(pid_t pid) {
    return StatusField(pid, "VmRSS");
}

int ThreadCount(pid_t pid) {
    return static_cast<int>(StatusField(pid, "Threads"));
}

int OpenFdCount(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(ProcPath(pid, "fd"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in(ProcPath(pid, "stat"));
    std::string text;
    std::getline(in, text);
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    // Field 3 is the state; 14 and 15 are utime and stime, in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace kovatest
