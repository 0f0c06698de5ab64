// kova-crated's command line: one option table gives the parse and --help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crated {

struct TServerOptions {
    std::optional<std::string> ConfigPath; // none: the built-in configuration
    std::uint16_t Port;                    // 0: any free port
    bool Log = false;
    bool Help = false;
    bool Version = false;
};

struct TServerParse {
    bool Ok = false;
    TServerOptions Options;
    std::string Message; // why not Ok: what is wrong and where --help is
};

// args without the program name.
TServerParse ParseServerArguments(const std::vector<std::string> &args);
std::string ServerUsageText();
std::string ServerVersionText();

// Exit codes: a usage error differs from a server that could not start.
constexpr int kExitServed = 0;
constexpr int kExitCannotServe = 1; // port in use, bad configuration
constexpr int kExitUsage = 2;

} // namespace crated
