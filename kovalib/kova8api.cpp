// Module library: a client of the crate server. The open module's socket, receive buffer and
// run state live in a session object whose address the descriptor's library bytes hold, so a
// descriptor carries everything and may move from one thread to another between calls.
#include "kovalib/kova8api.h"
#include "kovalib/kova8adc.h"
#include "kovalib/kovaclient.h"
#include "wire/kova8format.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <memory>

// Recv copies the bytes of data messages straight into uint32_t words with memcpy and no
// conversion, so this build compiles only where native byte order is little-endian.
static_assert(std::endian::native == std::endian::little, "sample words travel as they lie");

namespace {

// Written next to the session pointer, so SessionOf can tell a descriptor with an attached session
// from one that KOVA8_Init zeroed.
constexpr std::uint32_t kMagic = 0x384B5653u; // marks a descriptor with an open session
constexpr std::size_t kMagicAt = 0;           // inside LibraryData2
// The session pointer sits at byte 8 of LibraryData2, after the 4-byte magic at byte 0. Both are
// moved with memcpy, so the packed descriptor's alignment does not matter.
constexpr std::size_t kSessionAt = 8;
// Bounds each ordinary request's send and reply together, and the TCP connect in KOVA8_Open.
constexpr auto kReplyTimeout = std::chrono::milliseconds(5000);
constexpr auto kOpenTimeout = std::chrono::milliseconds(30000); // firmware load included
// 1,048,576 bytes. Recv hands words out of this buffer in place, so one Fill can bring in many
// data messages at once.
constexpr std::size_t kReceiveBuffer = 1 << 20;

// Per-module state, created on the heap by KOVA8_Open and deleted by KOVA8_Close. Configured is
// set by a successful KOVA8_SetADC and is required by KOVA8_Start. Running lasts from Start to
// Stop. Broken is set on any link failure and is never cleared, so SetADC, Start, Recv and
// ReadEeprom refuse from then on until the module is closed and opened again.
struct ModuleSession {
    kovaclient::Connection Conn{kReceiveBuffer};
    // Taken from the open reply and passed to CheckAdcConfig, so the check uses the server's value
    // and not the descriptor's field, which a caller can overwrite.
    std::uint8_t Variant = 0;
    bool Configured = false;
    bool Running = false;
    bool Broken = false;
    // Replies the server still owes for requests whose wait ran out: they come
    // before the next request's own, in order.
    std::uint32_t LateReplies = 0;
    std::uint32_t DataLeft = 0; // bytes of the current data message still to hand out
    // Words handed out since Start. It numbers each word in timeMarks, so the marks run on across
    // Recv calls; Start resets it to 0.
    std::uint32_t RunWords = 0;
};

// Reads the pointer only when the magic matches. A descriptor straight from KOVA8_Init has zeros
// there and so reads as not open.
ModuleSession *SessionOf(const Kova8Descriptor *d) {
    std::uint32_t magic;
    std::memcpy(&magic, d->LibraryData2 + kMagicAt, 4);
    if (magic != kMagic)
        return nullptr;
    ModuleSession *s;
    std::memcpy(&s, d->LibraryData2 + kSessionAt, sizeof s);
    return s;
}

// A null session writes magic 0, which detaches the descriptor, so SessionOf returns null for it
// afterwards.
void Attach(Kova8Descriptor *d, ModuleSession *s) {
    const std::uint32_t magic = s ? kMagic : 0;
    std::memcpy(d->LibraryData2 + kMagicAt, &magic, 4);
    std::memcpy(d->LibraryData2 + kSessionAt, &s, sizeof s);
}

// Zeroes the field first and copies at most size - 1 bytes, so the result always ends in a NUL.
// For example, a 20-character name in the 15-byte ModuleName keeps its first 14 characters. The
// size must be at least 1.
void CopyText(char *to, std::size_t size, const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// One request and its reply; the reply's status, or -1 when none came. A reply that does
// not come in time is owed: the next request skips it first, so a server that was held up
// (paused, swapping) and answers late leaves the link in step. A link that broke, or a
// request only partly sent, is unusable and marked so.
int Request(ModuleSession *s, const std::vector<std::uint8_t> &message, std::uint16_t type,
            std::vector<std::uint8_t> &payload, std::chrono::milliseconds timeout) {
    // Nothing is sent on a broken link, because its byte stream can no longer be matched to
    // requests.
    if (s->Broken)
        return -1;
    // One deadline covers the send, skipping owed replies and reading this request's own reply.
    const auto deadline = kovaclient::Clock::now() + timeout;
    // A send that fails part-way may leave half a message on the wire, so the link is marked
    // broken.
    if (!s->Conn.Send(message, deadline)) {
        s->Broken = true;
        return -1;
    }
    // Example: two earlier requests timed out, leaving 2. After this send the count is 3, so the
    // loop reads two replies of any type, and then this request's own reply is read below.
    ++s->LateReplies; // this one's, until it is read
    kovaproto::Header header;
    while (s->LateReplies > 1) {
        std::vector<std::uint8_t> late;
        // Owed replies may belong to any earlier request type, hence kAnyReply. Data messages
        // between them are skipped through DataLeft.
        const kovaclient::Io r =
            s->Conn.ReadReply(kovaclient::Connection::kAnyReply, kovaproto::kMaxReplyPayload,
                              header, late, s->DataLeft, deadline);
        // On timeout the count still includes this request, so the next request skips its reply
        // too.
        if (r == kovaclient::Io::Timeout)
            return -1;
        if (r != kovaclient::Io::Ok) {
            s->Broken = true;
            return -1;
        }
        --s->LateReplies;
    }
    // Here the reply's type must match the request exactly; ReadReply breaks the link on any other
    // type.
    const kovaclient::Io r = s->Conn.ReadReply(type, kovaproto::kMaxReplyPayload, header, payload,
                                               s->DataLeft, deadline);
    if (r == kovaclient::Io::Timeout)
        return -1;
    if (r != kovaclient::Io::Ok) {
        s->Broken = true;
        return -1;
    }
    // Every owed reply, this one included, has now been read.
    s->LateReplies = 0;
    // The server's status is returned as is; callers compare it with kovaproto::kOk.
    return header.Status;
}

bool ReadFile(const char *path, std::vector<std::uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The size is checked against kovaproto::kMaxFirmwareSize before any bytes are allocated or
    // read.
    if (size < 0 || size > static_cast<std::streamoff>(kovaproto::kMaxFirmwareSize))
        return false;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), size);
    // Succeeds when the stream stayed good or every byte arrived. An empty file gives an empty
    // firmware vector.
    return static_cast<bool>(in) || in.gcount() == size;
}

} // namespace

extern "C" {

int32_t KOVA8_Init(Kova8Descriptor *module) {
    if (!module)
        return 1;
    // A session still attached here is dropped, not closed: the bytes may be a copy or
    // uninitialised, and freeing through them would be worse than a leaked socket.
    std::memset(module, 0, sizeof *module);
    // This value is part of the ADC configuration that KOVA8_SetADC builds and passes to
    // CheckAdcConfig.
    module->RecordSize = KOVA8_DESCRIPTOR_SIZE;
    return 0;
}

// The firmware file is read, the connection is made, and one open request carries the serial, the
// slot and the whole image. Only after a reply that decodes is the descriptor filled and the
// session attached.
int32_t KOVA8_Open(Kova8Descriptor *module, uint32_t serverAddress, uint16_t serverPort,
                   const char *crateSerial, int32_t slot, const char *firmwareFile) {
    // A descriptor that already holds a session is refused, so an open session is never
    // overwritten and lost.
    if (!module || !crateSerial || !firmwareFile || SessionOf(module))
        return 1;
    // The serial needs a NUL within KOVA_SERIAL_SIZE bytes, and slots are numbered from 1 to
    // KOVA_MAX_SLOTS.
    if (strnlen(crateSerial, KOVA_SERIAL_SIZE) >= KOVA_SERIAL_SIZE || slot < 1 ||
        slot > KOVA_MAX_SLOTS)
        return 1;
    // Allocation can throw, and no exception may cross the C interface, so every path ends in a
    // status.
    try {
        std::vector<std::uint8_t> firmware;
        if (!ReadFile(firmwareFile, firmware))
            return 1;
        // Held by unique_ptr, so each early return frees the session and its socket. It is
        // released only once the session is attached.
        auto s = std::make_unique<ModuleSession>();
        if (!s->Conn.Connect(serverAddress, serverPort, kReplyTimeout))
            return 1;
        const auto message = kovaproto::Writer(kovaproto::kOpenModule)
                                 .Text(crateSerial, KOVA_SERIAL_SIZE)
                                 .U32(static_cast<std::uint32_t>(slot))
                                 .Raw(firmware.data(), firmware.size())
                                 .Finish();
        std::vector<std::uint8_t> payload;
        const int status = Request(s.get(), message, kovaproto::kOpenModule, payload, kOpenTimeout);
        if (status != kovaproto::kOk) {
            s->Conn.Close();
            // Only a busy reply maps to KOVA8_ERROR_BUSY. Every other status, and -1 for no reply,
            // gives 1.
            return status == kovaproto::kBusy ? KOVA8_ERROR_BUSY : 1;
        }
        kovaproto::Reader r(payload.data(), payload.size());
        const auto info = kovaproto::DecodeModuleInfo(r);
        if (!info) {
            s->Conn.Close();
            return 1;
        }
        CopyText(module->ModuleName, sizeof module->ModuleName, info->Name);
        module->Variant = info->Variant;
        CopyText(module->SerialNumber, sizeof module->SerialNumber, info->Serial);
        CopyText(module->FirmwareVersion, sizeof module->FirmwareVersion, info->Firmware);
        s->Variant = info->Variant;
        // The descriptor now owns the session until KOVA8_Close.
        Attach(module, s.release());
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t KOVA8_IsOpened(Kova8Descriptor *module) {
    // Returns 0 for open and 1 otherwise, also for a null descriptor.
    return module && SessionOf(module) ? 0 : 1;
}

int32_t KOVA8_Close(Kova8Descriptor *module) {
    if (!module)
        return 1;
    ModuleSession *s = SessionOf(module);
    if (!s)
        return 1;
    try {
        std::vector<std::uint8_t> payload;
        // Asks the server to close the module with a 1-second limit and ignores the outcome. The
        // socket is closed and the session freed whatever happens, and on a broken link Request
        // returns at once.
        Request(s, kovaproto::Writer(kovaproto::kCloseModule).Finish(), kovaproto::kCloseModule,
                payload, std::chrono::milliseconds(1000));
    } catch (...) {
    }
    s->Conn.Close();
    delete s;
    // Detaches the session, so later calls on this descriptor see it as not open.
    Attach(module, nullptr);
    return 0;
}

uint32_t KOVA8_CreateLChannel2(uint32_t channel, uint32_t rangeCode, uint32_t flags) {
    return kova8::MakeLChannel(channel, rangeCode, flags);
}

int32_t KOVA8_SetADC(Kova8Descriptor *module) {
    if (!module)
        return 1;
    ModuleSession *s = SessionOf(module);
    if (!s || s->Running || s->Broken)
        return 1;
    // The configuration is checked locally against the session's variant before anything is sent,
    // so a rejected configuration never reaches the server.
    const kovaproto::AdcConfig c = kova8::AdcConfigOf(*module);
    if (kova8::CheckAdcConfig(c, s->Variant) != kova8::kAdcOk)
        return 1;
    try {
        std::vector<std::uint8_t> payload;
        if (Request(s, kovaproto::EncodeAdcConfig(c), kovaproto::kSetAdc, payload, kReplyTimeout) !=
            kovaproto::kOk)
            return 1;
        kovaproto::Reader r(payload.data(), payload.size());
        const double rate = r.F64();
        // The reply must hold exactly one double. !(rate > 0.0) also turns away a NaN rate.
        if (!r.Ok() || !r.AtEnd() || !(rate > 0.0))
            return 1;
        module->ChannelRate = rate;
        // This stays true after Stop, so a module can be started again without a new SetADC.
        s->Configured = true;
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t KOVA8_Start(Kova8Descriptor *module) {
    if (!module)
        return 1;
    ModuleSession *s = SessionOf(module);
    if (!s || !s->Configured || s->Running || s->Broken)
        return 1;
    try {
        std::vector<std::uint8_t> payload;
        if (Request(s, kovaproto::Writer(kovaproto::kStart).Finish(), kovaproto::kStart, payload,
                    kReplyTimeout) != kovaproto::kOk)
            return 1;
        s->Running = true;
        // ReadReply has already drained any data left from an earlier run before the start reply,
        // so the new run counts from zero, and its time marks start at 0.
        s->DataLeft = 0;
        s->RunWords = 0;
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t KOVA8_Stop(Kova8Descriptor *module) {
    if (!module)
        return 1;
    ModuleSession *s = SessionOf(module);
    if (!s)
        return 1;
    try {
        std::vector<std::uint8_t> payload;
        const int status = Request(s, kovaproto::Writer(kovaproto::kStop).Finish(),
                                   kovaproto::kStop, payload, kReplyTimeout);
        // The server ends the stream whatever it answers, so the run is over either way. What
        // is left of a data message stays counted: when the reply did not come in time, those
        // bytes still arrive before it.
        s->Running = false;
        // Running is already false at this point, even when the status is a failure.
        return status == kovaproto::kOk ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int32_t KOVA8_Recv(Kova8Descriptor *module, uint32_t *data, uint32_t *timeMarks, uint32_t words,
                   uint32_t timeoutMs) {
    if (!module)
        return -1;
    ModuleSession *s = SessionOf(module);
    // Words are capped at 0x7FFFFFFF, so the count always fits the int32_t return value.
    if (!s || !s->Running || s->Broken || (!data && words > 0) || words > 0x7FFFFFFFu)
        return -1;
    kovaclient::Connection &c = s->Conn;
    std::uint32_t got = 0;
    // The deadline is set at the first wait, so a call served entirely from buffered bytes never
    // reads the clock.
    bool haveDeadline = false;
    kovaclient::Clock::time_point deadline;
    while (got < words) {
        if (s->DataLeft == 0) {
            if (c.Available() >= kovaproto::kHeaderSize) {
                const kovaproto::Header h = kovaproto::DecodeHeader(c.Data());
                // While running, only data messages are expected. Any other header, or a length
                // that is too large or not whole words, leaves the stream out of step.
                if (h.Type != kovaproto::kData || h.Length > kovaproto::kMaxDataPayload ||
                    h.Length % 4 != 0) {
                    s->Broken = true;
                    break;
                }
                c.Consume(kovaproto::kHeaderSize);
                s->DataLeft = h.Length;
                continue;
            }
        } else {
            // Counts whole words that are both buffered and inside the current message. Example:
            // DataLeft 12 and Available 10 give 10 / 4 = 2 words.
            const std::size_t ready = std::min<std::size_t>(s->DataLeft, c.Available()) / 4;
            const std::uint32_t take =
                static_cast<std::uint32_t>(std::min<std::size_t>(ready, words - got));
            if (take > 0) {
                std::memcpy(data + got, c.Data(), 4 * std::size_t{take});
                if (timeMarks)
                    for (std::uint32_t i = 0; i < take; ++i)
                        timeMarks[got + i] = s->RunWords + i;
                c.Consume(4 * std::size_t{take});
                s->DataLeft -= 4 * take;
                s->RunWords += take;
                got += take;
                continue;
            }
        }
        if (!haveDeadline) {
            deadline = kovaclient::Clock::now() + std::chrono::milliseconds(timeoutMs);
            haveDeadline = true;
        }
        // Reached only when neither a header nor a word could be taken from the buffered bytes.
        const kovaclient::Io r = c.Fill(deadline);
        if (r == kovaclient::Io::Timeout)
            break;
        if (r == kovaclient::Io::Broken) {
            s->Broken = true;
            break;
        }
    }
    // A break after some words still returns their count; the next call then returns -1.
    if (got == 0 && s->Broken)
        return -1;
    return static_cast<int32_t>(got);
}

int32_t KOVA8_ProcessData(Kova8Descriptor *, const uint32_t *raw, double *values, int32_t *count,
                          int32_t volts) {
    if (!count)
        return 1;
    // With a buffer missing, *count is set to 0, so the caller never reads values that were not
    // written.
    if (!raw || !values) {
        *count = 0;
        return 1;
    }
    int written = 0;
    const int n = kova8::DecodeSamples(raw, *count, values, volts != 0, &written);
    *count = written;
    return n < 0 ? 1 : 0;
}

int32_t KOVA8_ReadEeprom(Kova8Descriptor *module, uint16_t address, uint8_t *buffer,
                         uint16_t length) {
    // The sum is taken in 32 bits, so address 0xFFFF plus length 2 gives 0x10001 instead of
    // wrapping, and is then checked against kEepromSize.
    if (!module || !buffer || std::uint32_t{address} + length > kova8::kEepromSize)
        return 1;
    ModuleSession *s = SessionOf(module);
    if (!s || s->Running || s->Broken)
        return 1;
    try {
        std::vector<std::uint8_t> payload;
        if (Request(s, kovaproto::Writer(kovaproto::kReadEeprom).U16(address).U16(length).Finish(),
                    kovaproto::kReadEeprom, payload, kReplyTimeout) != kovaproto::kOk ||
            payload.size() != length)
            return 1;
        std::memcpy(buffer, payload.data(), length);
        return 0;
    } catch (...) {
        return 1;
    }
}

} // extern "C"
