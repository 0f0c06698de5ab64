// kova-crated [--config FILE] [--port N] [--log]: serves the simulated crates on 127.0.0.1.
#include "crateserver/options.h"
#include "crateserver/server.h"
#include "sim/world.h"

#include "wire/kovaasio.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    // argv[0], the program name, is left out, since Parse expects only options.
    const crated::TServerParse parsed =
        crated::ParseServerArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Ok) {
        std::fputs(parsed.Message.c_str(), stderr);
        return crated::kExitUsage;
    }
    const crated::TServerOptions &options = parsed.Options;
    // Help wins when both --help and --version are given, and neither starts a server.
    if (options.Help || options.Version) {
        std::fputs(options.Help ? crated::ServerUsageText().c_str()
                                : crated::ServerVersionText().c_str(),
                   stdout);
        return crated::kExitServed;
    }
    const std::optional<std::string> &configPath = options.ConfigPath;
    const bool log = options.Log;

    sim::World config;
    try {
        // Without --config the built-in configuration is served. A bad file ends the program
        // before any port is opened.
        config = configPath ? sim::LoadConfigFile(*configPath) : sim::DefaultConfig();
    } catch (const sim::ConfigError &e) {
        std::fprintf(stderr, "kova-crated: bad configuration: %s\n", e.what());
        return crated::kExitCannotServe;
    }

    asio::io_context io(1);
    // optional, so the server can be built inside the try and still be used after it.
    std::optional<crated::CrateServer> server;
    crated::CrateServer::LogSink sink;
    // Without --log the sink stays empty.
    if (log)
        sink = [](const std::string &line) { std::cout << line << std::endl; };
    try {
        server.emplace(io, std::move(config), options.Port, sink);
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "kova-crated: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.Port), e.code().message().c_str());
        return crated::kExitCannotServe;
    }
    // Always, and first: with --port 0 it is the only way to learn the port.
    std::cout << "kova-crated: listening on 127.0.0.1:" << server->Port() << std::endl;

    asio::signal_set signals(io, SIGHUP, SIGTERM, SIGINT);
    // async_wait fires once, so after a SIGHUP the handler re-arms itself by calling waitSignal
    // again. The reference capture lets the lambda reach itself. SIGTERM and SIGINT are not
    // re-armed.
    std::function<void()> waitSignal = [&] {
        signals.async_wait([&](const asio::error_code &ec, int signo) {
            // An error code means no signal was delivered, and the handler then does nothing.
            if (ec)
                return;
            if (signo == SIGHUP) {
                // Without --config, SIGHUP only re-arms the wait. A bad new file leaves the old
                // configuration serving.
                if (configPath) {
                    try {
                        server->SetConfig(sim::LoadConfigFile(*configPath));
                        std::fprintf(stderr, "kova-crated: configuration re-read\n");
                    } catch (const sim::ConfigError &e) {
                        std::fprintf(stderr, "kova-crated: configuration kept, new one bad: %s\n",
                                     e.what());
                    }
                }
                waitSignal();
                return;
            }
            // io.stop makes io.run return, and main then exits with kExitServed.
            server->Shutdown();
            io.stop();
        });
    };
    waitSignal();
    // Ignoring SIGPIPE keeps a write to a closed connection from ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Runs every handler on this one thread until io.stop.
    io.run();
    return crated::kExitServed;
}
