// kova-crated as a process: command line, signals, logging, and hostile or many clients.
#include "kovalib/kovaapi.h"
#include "tests/support/crateserverprocess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using kovatest::TCrateServerProcess;

namespace {

// A raw socket lets the tests send bytes the libraries would never produce. It returns -1 when the
// connect fails.
int Connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closes the socket within the time (reads until end of stream).
bool ClosedByPeer(int fd, int timeoutMs) {
    // It polls in 50 ms slices until the deadline and throws away any data the server sends. An
    // orderly close (recv 0) or a receive error counts as closed. A server that keeps the link
    // open past the deadline gives false.
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// Lists the crates through the crate library; the first serial or "" on failure.
std::string FirstCrate(std::uint16_t port) {
    // Init leaves the crate serial as Init set it, so this opens the listing link; "" comes back
    // both when the calls fail and when the listing is empty.
    KovaCrateConnection c;
    KOVA_Init(&c);
    c.ServerPort = port;
    if (KOVA_Open(&c) != 0)
        return "";
    uint8_t serials[256] = {};
    const int32_t r = KOVA_GetCrates(&c, serials);
    KOVA_Close(&c);
    // The zeroed 256-byte buffer is read as a C string, which yields only the first serial in it.
    return r == 0 ? std::string(reinterpret_cast<char *>(serials)) : "";
}

const char *kOneCrate = R"({ "crates": [ { "serial": "2T000077" } ] })";

// With no configuration given, the server uses its built-in world: the first listed crate must be
// 2T000001, and exactly two of 2T000002's slots must report 0xD4D4.
TEST(CrateServer, BuiltInConfigurationServesTwoCratesAndEndsCleanlyOnSigterm) {
    TCrateServerProcess server;
    EXPECT_EQ(FirstCrate(server.Port()), "2T000001");
    KovaCrateConnection c;
    KOVA_Init(&c);
    c.ServerPort = server.Port();
    std::strcpy(c.CrateSerial, "2T000002");
    ASSERT_EQ(KOVA_Open(&c), 0);
    uint16_t ids[16] = {};
    ASSERT_EQ(KOVA_GetCrateModules(&c, ids), 0);
    KOVA_Close(&c);
    EXPECT_EQ(std::count(std::begin(ids), std::end(ids), 0xD4D4), 2);
    // Stop's result must be 0, the exit code of a clean end.
    EXPECT_EQ(server.Stop(), 0);
}

TEST(CrateServer, PortInUseAndBadConfigurationEndWithCodeOneAndAMessage) {
    TCrateServerProcess first(kOneCrate);
    // A second server on a port the first already holds cannot listen, so it must exit with 1 and
    // say so.
    auto r = kovatest::RunCrateServer({"--port", std::to_string(first.Port())});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("cannot listen"), std::string::npos) << r.Output;

    // Each bad configuration overwrites the same file. The message must name the problem: invalid
    // JSON, slot 17 outside 1-16, the unknown key "refuse_opne", or the id "0xZZ".
    const std::string path = ::testing::TempDir() + "/bad.json";
    struct Case {
        const char *json;
        const char *says;
    } cases[] = {
        {"{ not json", "not valid JSON"},
        {R"({ "crates": [ { "serial": "2T1", "modules": [ { "slot": 17 } ] } ] })", "slot"},
        {R"({ "crates": [ { "serial": "2T1", "refuse_opne": true } ] })", "refuse_opne"},
        {R"({ "crates": [ { "serial": "2T1", "modules": [ { "slot": 1, "id": "0xZZ" } ] } ] })",
         "id"},
    };
    for (const auto &c : cases) {
        FILE *f = std::fopen(path.c_str(), "w");
        std::fputs(c.json, f);
        std::fclose(f);
        r = kovatest::RunCrateServer({"--config", path, "--port", "0"});
        EXPECT_EQ(r.ExitCode, 1) << c.json;
        EXPECT_NE(r.Output.find(c.says), std::string::npos) << r.Output;
    }
    // A configuration path that does not exist also ends with code 1.
    r = kovatest::RunCrateServer({"--config", path + ".missing"});
    EXPECT_EQ(r.ExitCode, 1);
}

// --help and --version answer on standard output; a wrong command line is refused on
// standard error with code 2, before any configuration is read or port taken.
TEST(CrateServer, CommandLineAnswersAndRefusals) {
    const struct {
        std::vector<std::string> Args;
        int Code;
        const char *Out; // on standard output, or nullptr for none
        const char *Err; // on standard error, or nullptr for none
    } cases[] = {
        {{"--help"}, 0, "Usage: kova-crated", nullptr},
        {{"-h"}, 0, "--port N", nullptr},
        {{"--version"}, 0, "kova-crated 1.", nullptr},
        {{"--bogus"}, 2, nullptr, "kova-crated: unknown option --bogus\nTry: kova-crated --help"},
        {{"--port", "65536"}, 2, nullptr, "not a port number"},
        {{"--port"}, 2, nullptr, "--port needs a value"},
        {{"--config", "/nonexistent/world.json", "extra"}, 2, nullptr, "unexpected argument"},
    };
    // Each case checks the exit code and that text appears only on the stream it belongs to; the
    // other stream must stay empty.
    for (const auto &c : cases) {
        const auto r = kovatest::RunCrateServer(c.Args);
        const std::string args = ::testing::PrintToString(c.Args);
        EXPECT_EQ(r.ExitCode, c.Code) << args << r.Output;
        if (c.Out)
            EXPECT_NE(r.Out.find(c.Out), std::string::npos) << args << r.Out;
        else
            EXPECT_EQ(r.Out, "") << args;
        if (c.Err)
            EXPECT_NE(r.Err.find(c.Err), std::string::npos) << args << r.Err;
        else
            EXPECT_EQ(r.Err, "") << args;
    }
}

// With --port 0 the first line is the only way to learn the port: it comes without --log.
TEST(CrateServer, FirstLineNamesThePortItListensOn) {
    // The test expects port 0 to end up as a real, non-zero port, which the first output line must
    // name exactly.
    TCrateServerProcess server(kOneCrate, 0);
    ASSERT_NE(server.Port(), 0);
    const std::string out = server.Output();
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "kova-crated: listening on 127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_TRUE(kovatest::Listening(server.Port()));
    EXPECT_EQ(FirstCrate(server.Port()), "2T000077");
}

TEST(CrateServer, LogPrintsOneLinePerRequestWithMonotonicMilliseconds) {
    TCrateServerProcess server(kOneCrate, 0, {"--log"});
    ASSERT_EQ(FirstCrate(server.Port()), "2T000077");
    // Waiting for "closed" makes sure the log holds FirstCrate's whole exchange before it is read.
    ASSERT_TRUE(server.WaitForOutput("closed"));
    const std::string out = server.Output();
    EXPECT_NE(out.find(" connection"), std::string::npos) << out;
    EXPECT_NE(out.find("open crate \"\" ok"), std::string::npos) << out;
    long last = -1;
    // Each later line must start with a millisecond count no smaller than the one before. At the
    // last line find returns npos, and npos + 1 wraps to 0, which ends the loop.
    std::size_t pos = out.find('\n') + 1; // after "kova-crated: listening on ..."
    while (pos < out.size()) {
        const long ms = std::strtol(out.c_str() + pos, nullptr, 10);
        EXPECT_GE(ms, last);
        last = ms;
        pos = out.find('\n', pos) + 1;
        if (pos == 0)
            break;
    }
}

TEST(CrateServer, SighupRereadsTheConfiguration) {
    TCrateServerProcess server(kOneCrate);
    ASSERT_EQ(FirstCrate(server.Port()), "2T000077");
    server.WriteConfig(R"({ "crates": [ { "serial": "2T000088" } ] })");
    // After SIGHUP a valid file replaces the world, so the listing changes from 2T000077 to
    // 2T000088.
    server.Signal(SIGHUP);
    ASSERT_TRUE(server.WaitForOutput("configuration re-read"));
    EXPECT_EQ(FirstCrate(server.Port()), "2T000088");

    server.WriteConfig("{ broken");
    server.Signal(SIGHUP);
    // A broken file on the next SIGHUP keeps the last good world, so the listing stays 2T000088.
    ASSERT_TRUE(server.WaitForOutput("configuration kept"));
    EXPECT_EQ(FirstCrate(server.Port()), "2T000088");
}

TEST(CrateServer, HostileInputClosesOnlyThatLink) {
    TCrateServerProcess server(kOneCrate);
    // An idle link opened before any hostile input; at the end it must have neither data nor a
    // hang-up waiting.
    const int bystander = Connect(server.Port());
    ASSERT_GE(bystander, 0);

    // The fixed seed makes the noise the same on every run: 20 rounds of 5000 random bytes, each
    // link closing within 5000 ms.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(5000);
    for (int round = 0; round < 20; ++round) {
        for (auto &b : noise)
            b = static_cast<std::uint8_t>(random());
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL makes writing to a link the server already closed return an error instead
        // of raising SIGPIPE in the test.
        send(fd, noise.data(), noise.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(ClosedByPeer(fd, 5000)) << "round " << round;
        close(fd);
    }
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"oversized open-module length", {0xFF, 0xFF, 0xFF, 0x7F, 10, 0, 0, 0}},
        {"payload on a request without one", {4, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}},
        {"unknown type", {0, 0, 0, 0, 99, 0, 0, 0}},
        {"short set-adc", {4, 0, 0, 0, 11, 0, 0, 0, 1, 2, 3, 4}},
    };
    // As the case names suggest, each message starts with a 4-byte little-endian length, then a
    // 4-byte type, then that many payload bytes; each malformed one must close its own link.
    for (const auto &c : cases) {
        const int fd = Connect(server.Port());
        send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(ClosedByPeer(fd, 5000)) << c.what;
        close(fd);
    }
    // A message begun and never finished: the link closes after the server's time-out.
    const int stalled = Connect(server.Port());
    // The header announces 16 bytes, but only 2 follow, so the server waits and must drop the link
    // on its time-out within 15000 ms.
    const std::uint8_t half[] = {16, 0, 0, 0, 2, 0};
    send(stalled, half, sizeof half, MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(stalled, 15000));
    close(stalled);

    // A client that vanishes mid-message.
    const int vanished = Connect(server.Port());
    // Three bytes and then a close: the server sees the end of the stream inside a header, and it
    // must go on serving, as the listing after it checks.
    send(vanished, half, 3, MSG_NOSIGNAL);
    close(vanished);

    EXPECT_EQ(FirstCrate(server.Port()), "2T000077");
    pollfd p{bystander, POLLIN, 0};
    // A zero timeout makes poll report at once; 0 means no data and no close arrived on the
    // bystander.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the idle bystander's link is untouched";
    close(bystander);
}

TEST(CrateServer, ServesSeventyLinksAtOnce) {
    TCrateServerProcess server(kOneCrate);
    // All 70 links are opened before any is used, so the server holds them open at the same time.
    std::vector<KovaCrateConnection> links(70);
    for (auto &c : links) {
        KOVA_Init(&c);
        c.ServerPort = server.Port();
        ASSERT_EQ(KOVA_Open(&c), 0);
    }
    int listed = 0;
    for (auto &c : links) {
        uint8_t serials[256] = {};
        listed += KOVA_GetCrates(&c, serials) == 0 &&
                  std::string(reinterpret_cast<char *>(serials)) == "2T000077";
    }
    // Each comparison adds 1 only when GetCrates succeeded and the first serial is 2T000077, so
    // all 70 links must pass.
    EXPECT_EQ(listed, 70);
    for (auto &c : links)
        KOVA_Close(&c);
}

} // namespace
