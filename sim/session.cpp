/*
 * ModuleSession follows one module link through open, ADC set-up, start, taking words and stop,
 * checking the session's state before the module's configured refusal on each call. The
 * OpenRegistry shared between sessions holds a crate slot from a successful Open until Close,
 * which the destructor and move assignment also reach. A run's words come from a SampleStream made
 * at Start. Take hands them out n at a time and keeps a cut frame in Partial, while Allowed and
 * DropDue let the caller stop at the stall and drop points before taking.
 */
#include "sim/session.h"

#include "wire/kova8firmware.h"

#include <algorithm>

namespace sim {

namespace {

// Fails the sample check whether it lands on a header or on a code word.
constexpr std::uint32_t kMalformedWord = 0xDEADBEEFu;

} // namespace

ModuleSession::ModuleSession(ModuleSession &&other) noexcept {
    *this = std::move(other);
}

ModuleSession &ModuleSession::operator=(ModuleSession &&other) noexcept {
    if (this == &other)
        return *this;
    // Closing first gives back this session's own module, if any, before taking over the other's;
    // the source is left with a null Registry, so its destructor releases nothing a second time.
    Close();
    Registry = std::exchange(other.Registry, nullptr);
    CrateSerial = std::move(other.CrateSerial);
    SlotNumber = other.SlotNumber;
    Config = std::move(other.Config);
    Channels = std::move(other.Channels);
    Stream = std::move(other.Stream);
    Configured = std::exchange(other.Configured, false);
    IsRunning = std::exchange(other.IsRunning, false);
    Samples = other.Samples;
    RunFirstFrame = other.RunFirstFrame;
    Runs = other.Runs;
    Words = other.Words;
    Partial = std::move(other.Partial);
    PartialAt = other.PartialAt;
    return *this;
}

ModuleSession::Status ModuleSession::Open(const World &world, OpenRegistry &registry,
                                          const std::string &crate, int slot,
                                          const std::uint8_t *image, std::size_t imageSize) {
    // The checks run from the world's answer to the image and only then to the registry, so a
    // module that is absent, refusing or offered bad firmware never takes a registry slot, and
    // kBusy comes only when all else passed.
    Close();
    const ModuleConfig *m = world.FindModule(crate, slot);
    if (!m || !m->IsKova8())
        return kovaproto::kNotFound;
    if (m->Faults.RefuseOpen)
        return kovaproto::kRefused;
    if (!image || !kova8fw::Valid(image, imageSize))
        return kovaproto::kBadFirmware;
    if (!registry.TryOpen(crate, slot))
        return kovaproto::kBusy;
    Registry = &registry;
    CrateSerial = crate;
    SlotNumber = slot;
    Config = *m;
    // An earlier ADC set-up does not survive a reopen, so SetAdc is needed again before Start, and
    // Samples counts frames from this open.
    Configured = false;
    IsRunning = false;
    Samples = 0;
    Runs = 0;
    return kovaproto::kOk;
}

void ModuleSession::Close() {
    if (Registry)
        Registry->Close(CrateSerial, SlotNumber);
    Registry = nullptr;
    Configured = false;
    IsRunning = false;
    Stream.reset();
}

kovaproto::ModuleInfo ModuleSession::Info() const {
    return kovaproto::ModuleInfo{Config.Name, Config.Variant, Config.Serial,
                                 Config.FirmwareVersion};
}

ModuleSession::Status ModuleSession::SetAdc(const kovaproto::AdcConfig &config, double &rate) {
    if (!IsOpen() || IsRunning)
        return kovaproto::kBadState;
    if (Config.Faults.RefuseSetAdc)
        return kovaproto::kRefused;
    if (kova8::CheckAdcConfig(config, Config.Variant) != kova8::kAdcOk)
        return kovaproto::kBadRequest;
    Channels.assign(config.Channels.begin(), config.Channels.begin() + config.Count);
    Configured = true;
    rate = Config.SampleRateHz;
    return kovaproto::kOk;
}

ModuleSession::Status ModuleSession::Start(const ModuleConfig *module) {
    if (!IsOpen() || !Configured || IsRunning)
        return kovaproto::kBadState;
    // A configuration given here replaces the one from Open or Reload before the refusal check, so
    // a start refusal set just now already applies.
    if (module)
        Config = *module;
    if (Config.Faults.RefuseStart)
        return kovaproto::kRefused;
    // The stream continues the frame count from Samples, and Runs, bumped after use, gives each
    // run of this open its own noise seed.
    Stream = std::make_unique<SampleStream>(Config, Channels, Samples, Runs++);
    RunFirstFrame = Samples;
    Words = 0;
    Partial.clear();
    PartialAt = 0;
    IsRunning = true;
    return kovaproto::kOk;
}

ModuleSession::Status ModuleSession::Stop() {
    if (!IsOpen())
        return kovaproto::kBadState;
    IsRunning = false;
    return Config.Faults.RefuseStop ? kovaproto::kRefused : kovaproto::kOk;
}

ModuleSession::Status ModuleSession::ReadEeprom(std::uint16_t address, std::uint16_t length,
                                                const std::uint8_t *&bytes) const {
    if (!IsOpen() || IsRunning)
        return kovaproto::kBadState;
    if (std::uint32_t{address} + length > kova8::kEepromSize)
        return kovaproto::kBadRequest;
    if (Config.Faults.EepromFail)
        return kovaproto::kRefused;
    bytes = Config.Eeprom.data() + address;
    return kovaproto::kOk;
}

std::uint64_t ModuleSession::FrameOf(long long runWord) const {
    const std::size_t frameWords = FrameWords();
    // Frames since the open: with two channels (four words a frame) and RunFirstFrame 100, run
    // word 9 lies in frame 102; before any stream exists, the run's first frame is returned.
    return frameWords ? RunFirstFrame + static_cast<std::uint64_t>(runWord) / frameWords
                      : RunFirstFrame;
}

bool ModuleSession::DropDue() const {
    const long long drop = Config.Faults.DropAfterWords;
    return IsRunning && drop >= 0 && Words >= drop;
}

std::size_t ModuleSession::Allowed(std::size_t wanted) const {
    if (!IsRunning)
        return 0;
    const ModuleFaults &f = Config.Faults;
    // Starts unbounded and narrows to the nearer of the stall and drop points; with Words 90, a
    // stall at 100 and a drop at 95, at most 5 words come.
    long long left = std::numeric_limits<long long>::max();
    if (f.StallAfterWords >= 0)
        left = std::min(left, f.StallAfterWords - Words);
    if (f.DropAfterWords >= 0)
        left = std::min(left, f.DropAfterWords - Words);
    if (left <= 0)
        return 0;
    return static_cast<unsigned long long>(left) < wanted ? static_cast<std::size_t>(left) : wanted;
}

void ModuleSession::Generate(std::uint32_t *out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && PartialAt < Partial.size())
        out[done++] = Partial[PartialAt++];
    const std::size_t frameWords = Stream->FrameWords();
    const std::size_t whole = (n - done) / frameWords;
    Stream->Generate(out + done, whole);
    done += whole * frameWords;
    if (done < n) {
        // A frame cut by the caller's count: the rest waits for the next take.
        Partial.resize(frameWords);
        Stream->Generate(Partial.data(), 1);
        PartialAt = 0;
        while (done < n)
            out[done++] = Partial[PartialAt++];
    }
    // Samples follows the stream, so the next Start and FrameOf count on from here; a cut frame
    // counts as made once it is begun.
    Samples = Stream->Samples();
}

void ModuleSession::Take(std::uint32_t *out, std::size_t n) {
    if (!IsRunning || n == 0)
        return;
    Generate(out, n);
    const long long corrupt = Config.Faults.CorruptAfterWords;
    if (corrupt >= 0)
        for (std::size_t i = 0; i < n; ++i)
            if (Words + static_cast<long long>(i) >= corrupt)
                out[i] = kMalformedWord;
    Words += static_cast<long long>(n);
}

bool ModuleSession::Repeats(std::size_t n) const {
    const std::size_t frameWords = FrameWords();
    const long long corrupt = Config.Faults.CorruptAfterWords;
    // No cut frame may be waiting and n must be whole frames, so the next words begin at a frame
    // start; the corruption point must lie at or past the last of them.
    return IsRunning && Stream->Constant() && PartialAt == Partial.size() && frameWords != 0 &&
           n % frameWords == 0 && !(corrupt >= 0 && Words + static_cast<long long>(n) > corrupt);
}

void ModuleSession::Repeat(std::size_t n) {
    // Moves the stream, Samples and Words on as a Take of n would, without writing words.
    Stream->Skip(n / Stream->FrameWords());
    Samples = Stream->Samples();
    Words += static_cast<long long>(n);
}

} // namespace sim
