// Network front of the simulated crate server: accepts links on 127.0.0.1, answers the device
// libraries' requests from the simulated world and its module sessions, and paces the sample
// words of a running module onto its link.
#pragma once

#include "sim/world.h"

#include "wire/kovaasio.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace crated {

struct ServerLimits {
    std::size_t MaxConnections = 256;
    std::chrono::milliseconds PartialMessageTimeout{5000}; // a message begun must end by then
    std::chrono::milliseconds WriteStallTimeout{10000};    // a reader that takes nothing
};

class CrateServer {
public:
    using LogSink = std::function<void(const std::string &)>;

    // Binds 127.0.0.1:port (0 = any free port); throws std::system_error when it cannot.
    CrateServer(asio::io_context &io, sim::World config, std::uint16_t port, LogSink log = {},
                ServerLimits limits = {});
    ~CrateServer();
    CrateServer(const CrateServer &) = delete;
    CrateServer &operator=(const CrateServer &) = delete;

    std::uint16_t Port() const;
    // The new configuration serves new requests; a running module keeps its signals and
    // faults until its next start.
    void SetConfig(sim::World config);
    // Closes the listener and every link.
    void Shutdown();
    std::size_t Connections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> State;
};

} // namespace crated
