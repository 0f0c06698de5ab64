/*
 * Tests cli::Parse, which goes through the arguments in order and calls each matching option's
 * handler with its value, returning an error text that is empty on success, and cli::OptionsHelp,
 * which lays out help text in two columns. ParseSmallTable records each handler call as
 * "name=value", so a case can check what was applied, in what order, and how much ran before the
 * first error.
 */
#include "cli/optiontable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a parse over a small table did: every option applied, in order, as "name=value".
struct TParsed {
    std::vector<std::string> Applied;
    std::string Error;
};

TParsed ParseSmallTable(const std::vector<std::string> &args) {
    TParsed p;
    // Each handler captures p by reference; that is sound here because Parse runs and returns
    // inside this function.
    auto note = [&p](const char *name) {
        return [&p, name](const std::string &v, std::string &) {
            p.Applied.push_back(std::string(name) + "=" + v);
            return true;
        };
    };
    // Each entry holds the long name, the short name, the value name (empty for a flag), the help
    // text and the handler.
    const std::vector<cli::TOption> table = {
        {"port", "p", "N", "the port", note("port")},
        {"log", "", "", "a flag", note("log")},
        {"even", "", "N", "refuses odd numbers",
         [&p](const std::string &v, std::string &m) {
             // Only the last character is checked: "4" passes, while "3" or an empty value fills
             // the message and returns false.
             if (v.empty() || (v.back() - '0') % 2 != 0) {
                 m = "--even: '" + v + "' is odd";
                 return false;
             }
             p.Applied.push_back("even=" + v);
             return true;
         }},
    };
    // A handler's message comes back unchanged as the parse error.
    p.Error = cli::Parse(table, args);
    return p;
}

struct TCase {
    const char *Name;
    std::vector<std::string> Args;
    std::vector<std::string> Applied; // before the error, if any
    std::string Error;                // empty: the parse succeeds
};

class OptionTableParse : public ::testing::TestWithParam<TCase> {};

TEST_P(OptionTableParse, AppliesInOrderOrNamesTheFirstWrongArgument) {
    const TCase &c = GetParam();
    const TParsed p = ParseSmallTable(c.Args);
    EXPECT_EQ(p.Applied, c.Applied);
    EXPECT_EQ(p.Error, c.Error);
}

// Notable cases: a flag's handler gets an empty value ("log="), "--port --log" takes "--log" as
// the value, a repeated option runs its handler each time, and an error stops the parse, so the
// handlers already run still show in Applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTableParse,
    ::testing::Values(
        TCase{"Nothing", {}, {}, ""}, TCase{"ValueApart", {"--port", "12"}, {"port=12"}, ""},
        TCase{"ValueJoined", {"--port=12"}, {"port=12"}, ""},
        TCase{"EmptyJoinedValue", {"--port="}, {"port="}, ""},
        TCase{"ShortName", {"-p", "7"}, {"port=7"}, ""},
        TCase{"RepeatedAppliesEachTime",
              {"--port", "1", "--log", "--port", "2"},
              {"port=1", "log=", "port=2"},
              ""},
        TCase{"ValueMayLookLikeAnOption", {"--port", "--log"}, {"port=--log"}, ""},
        TCase{"Unknown", {"--log", "--bogus", "--port", "1"}, {"log="}, "unknown option --bogus"},
        TCase{"UnknownJoined", {"--bogus=1"}, {}, "unknown option --bogus"},
        TCase{"UnknownShort", {"-x"}, {}, "unknown option -x"},
        TCase{"LongNameIsNotShort", {"-port", "1"}, {}, "unknown option -port"},
        TCase{"MissingValue", {"--port"}, {}, "--port needs a value (N)"},
        TCase{"FlagWithValue", {"--log=yes"}, {}, "--log takes no value"},
        TCase{"Positional",
              {"serve"},
              {},
              "unexpected argument 'serve'; every option begins with --"},
        TCase{"LoneDash", {"-"}, {}, "unexpected argument '-'; every option begins with --"},
        TCase{
            "BareDoubleDash", {"--"}, {}, "unexpected argument '--'; every option begins with --"},
        TCase{"RefusedValueStopsTheParse",
              {"--even", "4", "--even", "3", "--log"},
              {"even=4"},
              "--even: '3' is odd"}),
    [](const ::testing::TestParamInfo<TCase> &p) { return std::string(p.param.Name); });

// The width of 16 is the description column: "  --config FILE " fills it exactly, a longer name
// puts its description on the next line, and every further line of a description is indented to
// 16.
TEST(OptionTableHelp, AlignsTheHelpAndIndentsItsFurtherLines) {
    const std::vector<cli::TOption> table = {
        {"config", "", "FILE", "first line\nsecond line", nullptr},
        {"help", "h", "", "this help", nullptr},
        {"a-very-long-option-name", "", "VALUE", "below", nullptr},
    };
    EXPECT_EQ(cli::OptionsHelp(table, 16), "  --config FILE first line\n"
                                           "                second line\n"
                                           "  -h, --help    this help\n"
                                           "  --a-very-long-option-name VALUE\n"
                                           "                below\n");
}

} // namespace
