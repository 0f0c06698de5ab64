/*
 * Serves each accepted TCP connection as a Link that reads framed requests, answers them from the
 * shared simulated world through its own module session, and streams sample words while a module
 * runs. Impl owns the listener, the current configuration and the set of live links. Each Link
 * holds a shared_ptr to Impl, so the server state outlives CrateServer while handlers are pending.
 * A link goes from no state to either a crate link (OpenCrate) or a module link (OpenModule), and
 * a request made in the wrong state gets kBadState. Reading pauses while replies queue or firmware
 * loads, and one write is in flight at a time, with replies sent before data.
 */
#include "crateserver/server.h"

#include "sim/crate.h"

#include "sim/session.h"
#include "wire/kovaproto.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace crated {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace proto = kovaproto;

class Link;

// Owned through a shared_ptr, so Accept's handler and every Link can keep it alive with
// shared_from_this after CrateServer is destroyed.
struct CrateServer::Impl : std::enable_shared_from_this<CrateServer::Impl> {
    asio::io_context &Io;
    tcp::acceptor Acceptor;
    // Replaced whole by SetConfig; Handle copies the pointer first, so one request sees a single
    // configuration even if a new one arrives meanwhile.
    std::shared_ptr<const sim::World> Config;
    sim::OpenRegistry Registry;
    LogSink Log;
    ServerLimits Limits;
    // Every started link not yet closed; Close erases its own entry, and the size of this set is
    // what MaxConnections limits.
    std::set<std::shared_ptr<Link>> Links;
    Clock::time_point Started = Clock::now();
    // Ids start at 1 and grow by one per accepted connection; they only tag log lines.
    std::uint64_t NextId = 1;
    bool Closed = false;

    Impl(asio::io_context &io, sim::World config, LogSink log, ServerLimits limits)
        : Io(io), Acceptor(io), Config(std::make_shared<const sim::World>(std::move(config))),
          Log(std::move(log)), Limits(limits) {}

    // Prefixes each line with the milliseconds since the server started and the link id, as in
    // "1532 #3 connection"; with no sink set it does nothing.
    void Say(std::uint64_t id, const std::string &text) {
        if (!Log)
            return;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Started).count();
        Log(std::to_string(ms) + " #" + std::to_string(id) + " " + text);
    }

    void Accept();
};

namespace {

// Words for status codes in log lines; any code not listed logs as "?".
const char *StatusName(std::uint16_t status) {
    switch (status) {
    case proto::kOk:
        return "ok";
    case proto::kRefused:
        return "refused";
    case proto::kNotFound:
        return "not found";
    case proto::kBadRequest:
        return "bad request";
    case proto::kBusy:
        return "busy";
    case proto::kBadState:
        return "bad state";
    case proto::kBadFirmware:
        return "bad firmware";
    default:
        return "?";
    }
}

} // namespace

class Link : public std::enable_shared_from_this<Link> {
public:
    // Requires Impl to be owned by a shared_ptr, since shared_from_this takes a strong reference
    // that keeps the server state alive as long as this link exists.
    Link(CrateServer::Impl &server, tcp::socket socket)
        : Owner(server.shared_from_this()), Server(server), Socket(std::move(socket)),
          PartialTimer(server.Io), WriteTimer(server.Io), DataTimer(server.Io),
          Id(server.NextId++) {
        In.reserve(4096);
    }

    void Start() {
        asio::error_code ec;
        // Small requests and replies go out without Nagle delay; a failure to set the option is
        // ignored.
        Socket.set_option(tcp::no_delay(true), ec);
        Server.Say(Id, "connection");
        Read();
    }

    // Runs once, and later calls return at once. Erasing this link from Links drops the set's
    // reference, so the object lives on only through the self copies held by pending handlers,
    // which then see Closed or an error code.
    void Close(const char *why) {
        if (Closed)
            return;
        Closed = true;
        Session.Close();
        Server.Say(Id, std::string("closed (") + why + ")");
        asio::error_code ec;
        Socket.shutdown(tcp::socket::shutdown_both, ec);
        Socket.close(ec);
        PartialTimer.cancel();
        WriteTimer.cancel();
        DataTimer.cancel();
        Server.Links.erase(shared_from_this());
    }

private:
    // A link serves either one crate or one module at a time; both opens require KindNone.
    enum LinkKind { KindNone, KindCrate, KindModule };

    // At most one read is outstanding. While Paused, Read returns without reading, and it is
    // called again when a write completes or the firmware wait ends.
    void Read() {
        if (Closed || Reading || Paused())
            return;
        Reading = true;
        auto self = shared_from_this();
        Socket.async_read_some(
            asio::buffer(Chunk), [this, self](const asio::error_code &ec, std::size_t n) {
                Reading = false;
                if (ec) {
                    Close(ec == asio::error::eof ? "peer left" : "read error");
                    return;
                }
                // Only the n bytes received are appended; In grows until Parse consumes whole
                // messages.
                In.insert(In.end(), Chunk.begin(), Chunk.begin() + static_cast<std::ptrdiff_t>(n));
                Parse();
                Read();
            });
    }

    // Stop taking requests while replies pile up or a firmware load is pending, so a client
    // that only writes cannot grow our memory.
    bool Paused() const { return Loading || Out.size() >= 4; }

    // Consumes every complete message in In, stopping early when the link closes or pauses; the
    // unconsumed tail stays for the next call.
    void Parse() {
        std::size_t pos = 0;
        while (!Closed && !Paused() && In.size() - pos >= proto::kHeaderSize) {
            const proto::Header h = proto::DecodeHeader(In.data() + pos);
            // Checked on the header alone, before the payload has arrived, so an unknown type or
            // an oversized length closes the link before that payload is buffered.
            if (!proto::KnownRequest(h.Type) || h.Length > proto::RequestLimit(h.Type)) {
                Close("malformed message");
                return;
            }
            if (In.size() - pos < proto::kHeaderSize + h.Length)
                break;
            const std::uint8_t *payload = In.data() + pos + proto::kHeaderSize;
            // pos moves past the message before Handle runs. payload still points into In, which
            // is not erased until the loop ends.
            pos += proto::kHeaderSize + h.Length;
            Handle(h, payload);
        }
        // After Close, In is left untouched, since the link takes no more input.
        if (Closed)
            return;
        In.erase(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(pos));
        // The timer is armed when leftover bytes first remain and runs until In next drains fully;
        // bytes arriving meanwhile do not restart it. With the 5000 ms default, a tail left at 0 s
        // and still incomplete at 4 s closes the link at 5 s.
        if (In.empty()) {
            PartialTimer.cancel();
            PartialArmed = false;
        } else if (!PartialArmed) {
            PartialArmed = true;
            PartialTimer.expires_after(Server.Limits.PartialMessageTimeout);
            auto self = shared_from_this();
            PartialTimer.async_wait([this, self](const asio::error_code &ec) {
                // Draining In or Close cancels the timer, and that cancellation comes with an
                // error code; only a real expiry closes.
                if (!ec)
                    Close("message not completed in time");
            });
        }
    }

    void Reply(std::vector<std::uint8_t> message, std::uint16_t status) {
        // Writes the status into bytes 6 and 7 of the already encoded header, so reply builders
        // leave it to this call.
        proto::PutU16(message.data() + 6, status);
        Out.push_back(std::move(message));
        Write();
    }
    void Reply(std::uint16_t type, std::uint16_t status) {
        // A reply with no payload: the request type with kReplyFlag set.
        Reply(proto::Writer(type | proto::kReplyFlag).Finish(), status);
    }

    // payload is h.Length bytes inside In. A payload the Reader cannot decode closes the link,
    // while a well-formed request in the wrong state gets a kBadState reply.
    void Handle(const proto::Header &h, const std::uint8_t *payload) {
        proto::Reader r(payload, h.Length);
        // Copying the shared pointer holds this request to the configuration in force when it
        // began.
        const auto config = Server.Config;
        switch (h.Type) {
        case proto::kOpenCrate: {
            const std::string serial = r.Text(KOVA_SERIAL_SIZE);
            // The payload must be exactly one serial field; trailing bytes count as malformed.
            if (!r.Ok() || !r.AtEnd())
                return Close("malformed message");
            std::uint16_t status = proto::kOk;
            if (Kind != KindNone) {
                status = proto::kBadState;
            } else {
                status = sim::OpenCrate(*config, serial);
            }
            // Only a successful open records the crate, and CrateModules later asks about this
            // serial.
            if (status == proto::kOk) {
                Kind = KindCrate;
                CrateSerial = serial;
            }
            Server.Say(Id, "open crate \"" + serial + "\" " + StatusName(status));
            return Reply(proto::kOpenCrate, status);
        }
        case proto::kListCrates: {
            if (Kind != KindCrate)
                return Reply(proto::kListCrates, proto::kBadState);
            sim::CrateSerials serials;
            if (const proto::Status status = sim::ListCrates(*config, serials);
                status != proto::kOk)
                return Reply(proto::kListCrates, status);
            proto::Writer w(proto::kListCrates | proto::kReplyFlag);
            // Each serial goes out as a fixed KOVA_SERIAL_SIZE field, one after another with no
            // count.
            for (const std::string &serial : serials)
                w.Text(serial, KOVA_SERIAL_SIZE);
            return Reply(w.Finish(), proto::kOk);
        }
        case proto::kCrateModules: {
            sim::SlotTable ids;
            const proto::Status status =
                Kind == KindCrate ? sim::CrateModules(*config, CrateSerial, ids) : proto::kBadState;
            if (status != proto::kOk)
                return Reply(proto::kCrateModules, status);
            proto::Writer w(proto::kCrateModules | proto::kReplyFlag);
            // The opened crate's module identifiers go out as consecutive 16-bit values.
            for (auto id : ids)
                w.U16(id);
            return Reply(w.Finish(), proto::kOk);
        }
        case proto::kOpenModule:
            return OpenModule(r, *config);
        case proto::kSetAdc:
            return SetAdc(r);
        case proto::kStart:
            return StartRun(*config);
        case proto::kStop: {
            if (Kind != KindModule)
                return Reply(proto::kStop, proto::kBadState);
            // The timer may be waiting for paced data; cancelling it keeps Pump from running after
            // the stop.
            DataTimer.cancel();
            const std::uint16_t status = Session.Stop();
            Server.Say(Id, std::string("stop ") + StatusName(status) + " after " +
                               std::to_string(Session.RunWords()) + " words");
            return Reply(proto::kStop, status);
        }
        case proto::kReadEeprom: {
            const std::uint16_t address = r.U16();
            const std::uint16_t length = r.U16();
            if (!r.Ok() || !r.AtEnd())
                return Close("malformed message");
            const std::uint8_t *bytes = nullptr;
            const proto::Status status =
                Kind == KindModule ? Session.ReadEeprom(address, length, bytes) : proto::kBadState;
            if (status != proto::kOk)
                return Reply(proto::kReadEeprom, status);
            return Reply(
                proto::Writer(proto::kReadEeprom | proto::kReplyFlag).Raw(bytes, length).Finish(),
                proto::kOk);
        }
        case proto::kCloseModule: {
            if (Kind != KindModule)
                return Reply(proto::kCloseModule, proto::kBadState);
            DataTimer.cancel();
            // Returns the link to KindNone, so it can next open a crate or another module.
            Session.Close();
            Kind = KindNone;
            Server.Say(Id, "close " + CrateSerial + "/" + std::to_string(Slot));
            return Reply(proto::kCloseModule, proto::kOk);
        }
        default:
            return Close("malformed message");
        }
    }

    void OpenModule(proto::Reader &r, const sim::World &config) {
        // The payload is a serial field, a 32-bit slot, then the firmware image as every remaining
        // byte, so only Ok is checked, not AtEnd.
        const std::string serial = r.Text(KOVA_SERIAL_SIZE);
        const std::int32_t slot = r.I32();
        const std::size_t imageSize = r.Left();
        const std::uint8_t *image = r.Bytes(imageSize);
        if (!r.Ok())
            return Close("malformed message");
        const proto::Status status =
            Kind != KindNone
                ? proto::kBadState
                : Session.Open(config, Server.Registry, serial, slot, image, imageSize);
        const std::string what = "open " + serial + "/" + std::to_string(slot) + " ";
        if (status != proto::kOk) {
            Server.Say(Id, what + StatusName(status));
            return Reply(proto::kOpenModule, status);
        }
        Kind = KindModule;
        CrateSerial = serial;
        Slot = slot;
        auto reply = proto::EncodeModuleInfo(Session.Info());
        // With no load delay the reply goes out at once.
        if (config.FirmwareLoadMs == 0) {
            Server.Say(Id, what + "ok");
            return Reply(std::move(reply), proto::kOk);
        }
        // The firmware load takes its time; the link takes no requests meanwhile.
        Loading = true;
        // Loading pauses Parse and Read, so requests already buffered wait until this reply is
        // queued. A load starts only from KindNone, before any run, so this use of DataTimer never
        // overlaps its pacing use.
        DataTimer.expires_after(std::chrono::milliseconds(config.FirmwareLoadMs));
        auto self = shared_from_this();
        // reply and what are copied into the handler. Loading clears even on cancel; after the
        // reply, buffered requests are parsed and reading resumes.
        DataTimer.async_wait([this, self, reply, what](const asio::error_code &ec) mutable {
            Loading = false;
            if (ec || Closed)
                return;
            Server.Say(Id, what + "ok");
            Reply(std::move(reply), proto::kOk);
            Parse();
            Read();
        });
    }

    void SetAdc(proto::Reader &r) {
        // An undecodable ADC config closes the link; rate receives the session's rate, sent back
        // as a 64-bit float.
        const auto c = proto::DecodeAdcConfig(r);
        if (!c)
            return Close("malformed message");
        double rate = 0.0;
        const proto::Status status =
            Kind == KindModule ? Session.SetAdc(*c, rate) : proto::kBadState;
        Server.Say(Id, "set-adc " + std::to_string(c->Count) + " channels " + StatusName(status));
        if (status != proto::kOk)
            return Reply(proto::kSetAdc, status);
        return Reply(proto::Writer(proto::kSetAdc | proto::kReplyFlag).F64(rate).Finish(),
                     proto::kOk);
    }

    void StartRun(const sim::World &config) {
        // Signals and faults come from the configuration in force now.
        const proto::Status status = Kind == KindModule
                                         ? Session.Start(config.FindModule(CrateSerial, Slot))
                                         : proto::kBadState;
        Server.Say(Id, std::string("start ") + StatusName(status));
        if (status != proto::kOk)
            return Reply(proto::kStart, status);
        // Pacing is fixed at start from this configuration, and the counters restart so the new
        // run is paced from now.
        Pacing = config.Pacing;
        RunFrames = 0;
        DataFrames = 0;
        DataWords = 0;
        RunStart = Clock::now();
        // The start reply is queued before Pump, and Pump sends nothing while Out holds a reply,
        // so the first data message follows the reply.
        Reply(proto::kStart, proto::kOk);
        Pump();
    }

    // Sends the next data message when the link is free and samples are due.
    void Pump() {
        // Data waits behind an in-flight write and any queued replies; StartWrite's completion
        // calls Pump again.
        if (Closed || !Session.Running() || Writing || !Out.empty())
            return;
        if (Session.DropDue())
            return Close("dropped by fault");
        const std::size_t frameWords = Session.FrameWords();
        // As many whole frames as fit the payload limit in 4-byte words: a 4096-byte limit with
        // 8-word frames gives 4096/4/8 = 128 frames.
        std::size_t frames = proto::kMaxDataPayload / 4 / frameWords;
        // Zero allowed words sets no timer, so Pump is not retried from here.
        if (Session.Allowed(frames * frameWords) == 0)
            return; // stalled: the link stays, nothing more comes
        const double rate = Session.Module().SampleRateHz;
        if (Pacing) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - RunStart).count();
            // Frames due by now at the sample rate. At 1000 Hz, 0.25 s after start gives 250. If
            // 250 were sent, the timer is set for frame 251 at 0.251 s; otherwise the message is
            // capped to the frames still owed.
            const auto due = static_cast<std::uint64_t>(elapsed * rate);
            if (due <= RunFrames) {
                const double next = static_cast<double>(RunFrames + 1) / rate;
                DataTimer.expires_at(RunStart + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(next)));
                auto self = shared_from_this();
                DataTimer.async_wait([this, self](const asio::error_code &ec) {
                    if (!ec)
                        Pump();
                });
                return;
            }
            frames = std::min<std::size_t>(frames, due - RunFrames);
        }
        // Asked again with the possibly smaller frame count; the result may still fall short of
        // whole frames.
        const std::size_t words = Session.Allowed(frames * frameWords);
        // A constant stream repeats its frames: the last message's words serve again.
        if (DataFrames == frames && DataWords == words && Session.Repeats(words)) {
            Session.Repeat(words);
        } else {
            const bool whole = words == frames * frameWords;
            // Data holds the header then the words; the session writes its words straight after
            // the header.
            Data.resize(proto::kHeaderSize + 4 * words);
            auto *out = reinterpret_cast<std::uint32_t *>(Data.data() + proto::kHeaderSize);
            const bool repeatable = Session.Repeats(words);
            Session.Take(out, words);
            proto::EncodeHeader(
                Data.data(), proto::Header{static_cast<std::uint32_t>(4 * words), proto::kData, 0});
            // A message cut short by Allowed, or one the session would not repeat, records 0
            // frames, so the next call cannot take the reuse branch for it.
            DataFrames = repeatable && whole ? frames : 0;
            DataWords = words;
        }
        // Counts the frames sent against the pacing schedule, including those of a message Allowed
        // cut short.
        RunFrames += frames;
        // Data is not queued in Out, and Pump runs only with no write in flight, so Data stays
        // unchanged while it is sent.
        StartWrite(asio::buffer(Data), true);
    }

    void Write() {
        if (Closed || Writing || Out.empty())
            return;
        StartWrite(asio::buffer(Out.front()), false);
    }

    // Each write arms its own stall timer. If WriteStallTimeout passes with the write still
    // pending, the link closes.
    void StartWrite(asio::const_buffer buffer, bool data) {
        Writing = true;
        WriteTimer.expires_after(Server.Limits.WriteStallTimeout);
        auto self = shared_from_this();
        WriteTimer.async_wait([this, self](const asio::error_code &ec) {
            if (!ec && Writing)
                Close("reader stalled");
        });
        asio::async_write(Socket, buffer,
                          [this, self, data](const asio::error_code &ec, std::size_t) {
                              Writing = false;
                              WriteTimer.cancel();
                              if (ec) {
                                  Close("write error");
                                  return;
                              }
                              // Only a reply came from Out; a data write leaves the queue as it
                              // is.
                              if (!data)
                                  Out.pop_front();
                              // Queued replies go before the next data message. Parse and Read
                              // follow because a finished write may lift the pause Out had caused.
                              if (!Out.empty())
                                  Write();
                              else
                                  Pump();
                              Parse();
                              Read();
                          });
    }

    std::shared_ptr<CrateServer::Impl> Owner; // keeps the server state alive for our handlers
    CrateServer::Impl &Server;
    tcp::socket Socket;
    // Closes a link whose buffered bytes do not complete a message in time.
    asio::steady_timer PartialTimer;
    // Guards the single write in flight.
    asio::steady_timer WriteTimer;
    // Serves both the firmware load delay and the pacing waits.
    asio::steady_timer DataTimer;
    std::uint64_t Id;
    std::vector<std::uint8_t> In;
    // One read's bytes, copied into In before parsing.
    std::array<std::uint8_t, 4096> Chunk{};
    // Replies waiting to be written, oldest first; four or more pause reading.
    std::deque<std::vector<std::uint8_t>> Out;
    // The data message buffer, kept between messages so a repeating stream can resend it
    // unchanged.
    std::vector<std::uint8_t> Data;
    std::size_t DataFrames = 0; // frames and words the Data message holds
    std::size_t DataWords = 0;
    bool Reading = false;
    bool Writing = false;
    bool Closed = false;
    // Whether PartialTimer is running for the current leftover bytes.
    bool PartialArmed = false;
    bool Loading = false;

    LinkKind Kind = KindNone;
    std::string CrateSerial;
    int Slot = 0;
    sim::ModuleSession Session;
    bool Pacing = true;
    // Frames sent since RunStart, compared with the frames due to decide the pacing wait.
    std::uint64_t RunFrames = 0;
    Clock::time_point RunStart;
};

// Accepts one connection at a time and re-arms itself after each, whatever the outcome, until
// Shutdown sets Closed.
void CrateServer::Impl::Accept() {
    Acceptor.async_accept(
        [this, self = shared_from_this()](const asio::error_code &ec, tcp::socket socket) {
            if (Closed)
                return;
            if (!ec) {
                // Over the limit, the new socket is closed at once, with no reply.
                if (Links.size() >= Limits.MaxConnections) {
                    asio::error_code ignored;
                    socket.close(ignored);
                } else {
                    auto link = std::make_shared<Link>(*this, std::move(socket));
                    Links.insert(link);
                    link->Start();
                }
            }
            Accept();
        });
}

CrateServer::CrateServer(asio::io_context &io, sim::World config, std::uint16_t port, LogSink log,
                         ServerLimits limits)
    : State(std::make_shared<Impl>(io, std::move(config), std::move(log), limits)) {
    // Listens on loopback only; these asio overloads throw std::system_error when the port cannot
    // be taken.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    State->Acceptor.open(endpoint.protocol());
    State->Acceptor.set_option(tcp::acceptor::reuse_address(true));
    State->Acceptor.bind(endpoint);
    State->Acceptor.listen(asio::socket_base::max_listen_connections);
    State->Accept();
}

CrateServer::~CrateServer() {
    // Impl may outlive this object through pending handlers; closing every link and the acceptor
    // lets them finish.
    Shutdown();
}

std::uint16_t CrateServer::Port() const {
    // The port actually bound, which is how a caller learns the port picked for 0.
    return State->Acceptor.local_endpoint().port();
}

void CrateServer::SetConfig(sim::World config) {
    // Links mid-request keep the pointer they copied; a running module keeps the module it was
    // given at its start.
    State->Config = std::make_shared<const sim::World>(std::move(config));
}

// A second call returns at once.
void CrateServer::Shutdown() {
    if (State->Closed)
        return;
    State->Closed = true;
    asio::error_code ec;
    State->Acceptor.close(ec);
    // Iterates a copy, since each Close erases its link from Links.
    auto links = State->Links;
    for (const auto &link : links)
        link->Close("server ends");
}

std::size_t CrateServer::Connections() const {
    return State->Links.size();
}

} // namespace crated
