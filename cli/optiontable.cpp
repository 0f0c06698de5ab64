/*
 * Turns an argument list into calls of each option's Apply, and turns the same table into help
 * text. Parse walks the arguments left to right, sorts each into a long or short spelling, looks
 * the name up with Find, and takes a value from after '=' or from the next argument. It stops at
 * the first refused argument and returns the message for it. OptionsHelp pads each spelling out to
 * a fixed column and indents any further help lines to that same column.
 */
#include "cli/optiontable.h"

#include <algorithm>

namespace cli {

namespace {

// Long names match Name and short names match ShortName, so an option with no ShortName never
// matches a short spelling. The first match in table order wins.
const TOption *Find(const std::vector<TOption> &table, const std::string &name, bool isLong) {
    for (const TOption &option : table)
        if (isLong ? name == option.Name : (!option.ShortName.empty() && name == option.ShortName))
            return &option;
    return nullptr;
}

} // namespace

std::string Parse(const std::vector<TOption> &table, const std::vector<std::string> &args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // rfind at position 0 tests only the prefix. "--" and "-" alone are neither long nor
        // short, so both are reported as unexpected.
        const bool isLong = arg.rfind("--", 0) == 0 && arg.size() > 2;
        const bool isShort = !isLong && arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
        if (!isLong && !isShort)
            return std::string("unexpected argument '")
                .append(arg)
                .append("'; every option begins with --");
        // Only a long spelling splits at '='. For "--port=80", eq is 6, spelled is "--port" and
        // the value is "80". For "-p=5", the name looked up is "p=5".
        const std::size_t eq = isLong ? arg.find('=') : std::string::npos;
        const std::string spelled = arg.substr(0, eq);
        const TOption *option = Find(table, spelled.substr(isLong ? 2 : 1), isLong);
        if (!option)
            return std::string("unknown option ").append(spelled);
        std::string value;
        if (option->ValueName.empty()) {
            if (eq != std::string::npos)
                return spelled + " takes no value";
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, even "--log", and is
            // skipped as an option.
            value = args[++i];
        } else {
            return spelled + " needs a value (" + option->ValueName + ")";
        }
        std::string message;
        // Apply fills in message itself when it refuses, and Parse returns it unchanged.
        if (!option->Apply(value, message))
            return message;
    }
    return {};
}

std::string OptionsHelp(const std::vector<TOption> &table, std::size_t column) {
    std::string text;
    for (const TOption &option : table) {
        std::string left = "  ";
        // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary
        // string for an overlapping copy (-Wrestrict).
        if (!option.ShortName.empty())
            left.append("-").append(option.ShortName).append(", ");
        left.append("--").append(option.Name);
        if (!option.ValueName.empty())
            left.append(" ").append(option.ValueName);
        // A spelling too long for the column gets the help on its own line.
        if (left.size() + 1 > column)
            left.append("\n").append(column, ' ');
        else
            left.append(column - left.size(), ' ');
        // left always ends at the column, either padded on the same line or after a newline and
        // column spaces. With column 20, "  --config FILE" has 15 characters and gets 5 spaces. A
        // 20-character spelling goes to its own line, since one space must remain before the help.
        text += left;
        std::size_t from = 0;
        for (;;) {
            // Every help line ends with a newline, and lines after the first start with column
            // spaces. An empty Help still yields one newline.
            const std::size_t end = option.Help.find('\n', from);
            text.append(option.Help, from,
                        end == std::string::npos ? std::string::npos : end - from);
            text.append("\n");
            if (end == std::string::npos)
                break;
            text += std::string(column, ' ');
            from = end + 1;
        }
    }
    return text;
}

} // namespace cli
