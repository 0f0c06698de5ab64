/*
 * Tests ParseServerArguments, which returns Ok, Message and the parsed Options, and
 * ServerUsageText. It checks the defaults with no arguments, that each option is taken, and that
 * every wrong command line gives a message that starts with the program's name, says what is wrong
 * and points to --help.
 */
#include "crateserver/options.h"
#include "wire/kovadefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using crated::ParseServerArguments;

TEST(ServerOptions, DefaultsServeTheBuiltInWorldOnTheLibrariesPort) {
    const auto r = ParseServerArguments({});
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_FALSE(r.Options.ConfigPath);
    // The default port is KOVA_SERVER_PORT, the constant from the shared wire definitions.
    EXPECT_EQ(r.Options.Port, KOVA_SERVER_PORT);
    EXPECT_FALSE(r.Options.Log);
    EXPECT_FALSE(r.Options.Help);
    EXPECT_FALSE(r.Options.Version);
}

TEST(ServerOptions, EveryOptionIsTaken) {
    const auto r = ParseServerArguments({"--config", "w.json", "--port=0", "--log"});
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(r.Options.ConfigPath.value_or(""), "w.json");
    // Port 0 is accepted.
    EXPECT_EQ(r.Options.Port, 0);
    EXPECT_TRUE(r.Options.Log);
    EXPECT_TRUE(ParseServerArguments({"-h"}).Options.Help);
    EXPECT_TRUE(ParseServerArguments({"--version"}).Options.Version);
    // 65535 is the highest accepted port; 65536 is refused below.
    EXPECT_EQ(ParseServerArguments({"--port", "65535"}).Options.Port, 65535);
}

TEST(ServerOptions, WrongCommandLinesSayWhatAndWhereHelpIs) {
    const struct {
        std::vector<std::string> Args;
        const char *Says;
    } cases[] = {
        {{"--port", "65536"}, "--port: '65536' is not a port number 0 to 65535"},
        {{"--port", "-1"}, "--port: '-1' is not a port number"},
        {{"--port", "80x"}, "--port: '80x' is not a port number"},
        {{"--port", ""}, "--port: '' is not a port number"},
        {{"--port"}, "--port needs a value (N)"},
        {{"--config", ""}, "--config: a file name is needed"},
        {{"--log=1"}, "--log takes no value"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"world.json"}, "unexpected argument 'world.json'"},
    };
    for (const auto &c : cases) {
        const auto r = ParseServerArguments(c.Args);
        EXPECT_FALSE(r.Ok) << c.Says;
        // rfind at position 0 is 0 only when the message begins with the prefix.
        EXPECT_EQ(r.Message.rfind("kova-crated: ", 0), 0u) << r.Message;
        EXPECT_NE(r.Message.find(c.Says), std::string::npos) << r.Message;
        EXPECT_NE(r.Message.find("kova-crated --help"), std::string::npos) << r.Message;
    }
}

TEST(ServerOptions, HelpNamesEveryOptionAndTheExitCodes) {
    const std::string help = crated::ServerUsageText();
    for (const char *option : {"--config FILE", "--port N", "--log", "--version", "-h, --help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The help must also list the exit codes, including 2 for a wrong command line.
    EXPECT_NE(help.find("2 for a wrong command line"), std::string::npos) << help;
}

} // namespace
