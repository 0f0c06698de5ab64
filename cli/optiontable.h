// A program's command line as one table of options: how each is spelled, what it means in
// --help and what its value does. The parse and the help text both come from the table, so
// an option cannot be accepted without being documented or the other way round. Plain C++,
// for programs without Qt (kova-crated).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct TOption {
    std::string Name;      // "port" for --port
    std::string ShortName; // "h" for -h; empty when none
    std::string ValueName; // "N" when the option takes a value; empty for a flag
    std::string Help;      // lines after the first are indented under it
    // Takes the value (empty for a flag); false with the message when the value is refused.
    std::function<bool(const std::string &value, std::string &message)> Apply;
};

// args without the program name. Options are --name VALUE, --name=VALUE, -s VALUE and flags;
// each is applied in the order given, a repeated one each time. Returns an empty string when
// every argument was taken, else what is wrong with the first one that was not.
std::string Parse(const std::vector<TOption> &table, const std::vector<std::string> &args);

// The table as --help lists it: "  -s, --name VALUE" and the help from column on.
std::string OptionsHelp(const std::vector<TOption> &table, std::size_t column = 20);

} // namespace cli
