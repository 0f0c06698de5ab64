// Client side of the wire protocol, shared by the crate library and the module library: one
// Asio socket with a large receive buffer, so many small reads cost one system call.
#pragma once

#include "wire/kovaproto.h"

#include "wire/kovaasio.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovaclient {

using Clock = std::chrono::steady_clock;

// Timeout means the deadline passed. Broken means the socket failed or the stream can no longer be
// parsed.
enum class Io { Ok, Timeout, Broken };

// After connecting, the socket is non-blocking. Received bytes lie in Buffer between Head and
// Tail: Fill appends them, and Data, Available and Consume let callers parse in place. Every wait
// runs on the connection's own io_context, on the calling thread.
class Connection {
public:
    explicit Connection(std::size_t bufferSize) : Socket(Context), Buffer(bufferSize) {}

    // The connect runs asynchronously on the connection's own context, so it can be stopped at the
    // timeout.
    bool Connect(std::uint32_t address, std::uint16_t port, std::chrono::milliseconds timeout) {
        asio::ip::tcp::endpoint ep(asio::ip::address_v4(address), port);
        bool done = false;
        asio::error_code result = asio::error::timed_out;
        Socket.async_connect(ep, [&](const asio::error_code &ec) {
            done = true;
            result = ec;
        });
        if (!RunUntil(done, Clock::now() + timeout) || result)
            return false;
        asio::error_code ec;
        Socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // With the socket non-blocking, read_some and write_some return would_block instead of
        // stalling, and Wait does the waiting under a deadline.
        Socket.non_blocking(true, ec);
        return !ec;
    }

    // Writes a whole message; a peer that takes nothing until the deadline breaks the link.
    bool Send(const std::vector<std::uint8_t> &message, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < message.size()) {
            asio::error_code ec;
            const std::size_t n =
                Socket.write_some(asio::buffer(message.data() + sent, message.size() - sent), ec);
            if (!ec) {
                sent += n;
                continue;
            }
            if (ec != asio::error::would_block && ec != asio::error::try_again)
                return false;
            // Waits until the socket can take more; a timeout here fails the send.
            if (Wait(asio::ip::tcp::socket::wait_write, deadline) != Io::Ok)
                return false;
        }
        return true;
    }

    std::size_t Available() const { return Tail - Head; }
    const std::uint8_t *Data() const { return Buffer.data() + Head; }
    void Consume(std::size_t n) { Head += n; }

    // Reads more bytes into the buffer: at once if some are waiting, else until the deadline.
    Io Fill(Clock::time_point deadline) {
        // An empty buffer restarts at 0. Otherwise, when less than a quarter is free at the end,
        // the unread bytes move to the front. Example: with 1 MiB and 200 KiB free at the end,
        // they move.
        if (Head == Tail) {
            Head = Tail = 0;
        } else if (Buffer.size() - Tail < Buffer.size() / 4) {
            std::memmove(Buffer.data(), Buffer.data() + Head, Tail - Head);
            Tail -= Head;
            Head = 0;
        }
        for (;;) {
            asio::error_code ec;
            const std::size_t n =
                Socket.read_some(asio::buffer(Buffer.data() + Tail, Buffer.size() - Tail), ec);
            if (!ec) {
                Tail += n;
                // Returns after one successful read, however few bytes it brought. A closed peer
                // reports an error other than would_block, which gives Broken.
                return Io::Ok;
            }
            if (ec != asio::error::would_block && ec != asio::error::try_again)
                return Io::Broken;
            const Io w = Wait(asio::ip::tcp::socket::wait_read, deadline);
            if (w != Io::Ok)
                return w;
        }
    }

    // Reads the reply of the given request type, dropping data messages before it.
    // ReadReply's type for a reply to whatever request was made.
    static constexpr std::uint16_t kAnyReply = 0xFFFF;

    // Skips the rest of any data message, then any whole data messages, and returns the first
    // reply. A reply that does not match or is too large breaks the link.
    Io ReadReply(std::uint16_t type, std::uint32_t maxPayload, kovaproto::Header &header,
                 std::vector<std::uint8_t> &payload, std::uint32_t &dataLeft,
                 Clock::time_point deadline) {
        for (;;) {
            // Data can span several Fills, so dataLeft is kept by the caller across calls.
            if (dataLeft > 0) {
                const std::size_t n = std::min<std::size_t>(dataLeft, Available());
                Consume(n);
                dataLeft -= static_cast<std::uint32_t>(n);
                if (dataLeft > 0) {
                    if (Io r = Fill(deadline); r != Io::Ok)
                        return r;
                }
                continue;
            }
            if (Available() < kovaproto::kHeaderSize) {
                if (Io r = Fill(deadline); r != Io::Ok)
                    return r;
                continue;
            }
            header = kovaproto::DecodeHeader(Data());
            if (header.Type == kovaproto::kData) {
                if (header.Length > kovaproto::kMaxDataPayload || header.Length % 4 != 0)
                    return Io::Broken;
                Consume(kovaproto::kHeaderSize);
                dataLeft = header.Length;
                continue;
            }
            const bool expected = type == kAnyReply ? (header.Type & kovaproto::kReplyFlag) != 0
                                                    : header.Type == (type | kovaproto::kReplyFlag);
            // An unexpected reply leaves requests and replies out of step, so it is treated as a
            // broken stream.
            if (!expected || header.Length > maxPayload)
                return Io::Broken;
            // The whole message is buffered before the payload is copied.
            while (Available() < kovaproto::kHeaderSize + header.Length) {
                if (Io r = Fill(deadline); r != Io::Ok)
                    return r;
            }
            payload.assign(Data() + kovaproto::kHeaderSize,
                           Data() + kovaproto::kHeaderSize + header.Length);
            Consume(kovaproto::kHeaderSize + header.Length);
            return Io::Ok;
        }
    }

    void Close() {
        asio::error_code ec;
        // Errors are ignored, because the socket is going away either way.
        Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        Socket.close(ec);
    }

private:
    // On timeout the operation is cancelled and the context is run to completion, so the handler,
    // which captures locals by reference, has already run before the function returns.
    bool RunUntil(bool &done, Clock::time_point deadline) {
        Context.restart();
        const auto now = Clock::now();
        if (deadline > now)
            Context.run_for(deadline - now);
        if (!done) {
            asio::error_code ec;
            Socket.cancel(ec);
            Context.restart();
            Context.run();
        }
        return done;
    }

    Io Wait(asio::ip::tcp::socket::wait_type what, Clock::time_point deadline) {
        bool done = false;
        asio::error_code result;
        Socket.async_wait(what, [&](const asio::error_code &ec) {
            done = true;
            result = ec;
        });
        Context.restart();
        const auto now = Clock::now();
        if (deadline > now)
            Context.run_for(deadline - now);
        if (!done) {
            asio::error_code ec;
            Socket.cancel(ec);
            Context.restart();
            Context.run();
            // A wait cancelled at the deadline reports Timeout; any other error reports Broken.
            if (!result || result == asio::error::operation_aborted)
                return Io::Timeout;
        }
        return result ? Io::Broken : Io::Ok;
    }

    // A concurrency hint of 1, since the context is only ever run from the calling thread.
    asio::io_context Context{1};
    asio::ip::tcp::socket Socket;
    std::vector<std::uint8_t> Buffer;
    // Invariant: Head <= Tail <= Buffer.size(). Consume must not pass Tail.
    std::size_t Head = 0;
    std::size_t Tail = 0;
};

} // namespace kovaclient
