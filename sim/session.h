// One module as a client meets it, without a socket: open (the firmware check included), ADC
// set-up, start, stop, EEPROM read, and a run's words taken n at a time with the configured
// stall, drop and malformed words. The crate server serves one per module link; the tests'
// in-process device wraps one per descriptor, so both meet the same module.
#pragma once

#include "sim/world.h"
#include "wire/kovaproto.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ModuleSession {
public:
    using Status = kovaproto::Status;

    ModuleSession() = default;
    // A session dropped with its module open gives the module back, as a closed link does.
    ~ModuleSession() { Close(); }
    ModuleSession(ModuleSession &&other) noexcept;
    ModuleSession &operator=(ModuleSession &&other) noexcept;
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    // Opens the module in slot of crate with the given firmware image; on success the
    // registry holds it open until Close. Any earlier module of this session is closed first.
    Status Open(const World &world, OpenRegistry &registry, const std::string &crate, int slot,
                const std::uint8_t *image, std::size_t imageSize);
    // Gives the module back to the registry; harmless when nothing is open.
    void Close();
    bool IsOpen() const { return Registry != nullptr; }
    bool Running() const { return IsRunning; }
    const ModuleConfig &Module() const { return Config; }
    kovaproto::ModuleInfo Info() const;
    const std::string &Crate() const { return CrateSerial; }
    int Slot() const { return SlotNumber; }

    // The module's configuration in force from now: faults and EEPROM at once, signals from
    // the next start.
    void Reload(const ModuleConfig &module) { Config = module; }

    // On success rate holds the sample rate per channel.
    Status SetAdc(const kovaproto::AdcConfig &config, double &rate);
    // module, when given, is the configuration in force now (see Reload).
    Status Start(const ModuleConfig *module = nullptr);
    // A refused stop still ends the run.
    Status Stop();
    // On success bytes points at length bytes of the EEPROM image.
    Status ReadEeprom(std::uint16_t address, std::uint16_t length,
                      const std::uint8_t *&bytes) const;

    // The run's stream. FrameWords: words of one frame (two per channel).
    std::size_t FrameWords() const { return Stream ? Stream->FrameWords() : 0; }
    long long RunWords() const { return Words; }
    // The frame, counted from the open, that word runWord of this run belongs to.
    std::uint64_t FrameOf(long long runWord) const;
    // The link breaks here: the run reached its drop point.
    bool DropDue() const;
    // How many of wanted words may come before the stream stalls or drops (0: it stalls now).
    std::size_t Allowed(std::size_t wanted) const;
    // Writes n words of the run (n no more than Allowed(n)); from the corruption point on they
    // are malformed.
    void Take(std::uint32_t *out, std::size_t n);
    // Constant signals, whole frames and no malformed word among the next n: those words equal
    // the n taken before, and Repeat moves the run on without making them again.
    bool Repeats(std::size_t n) const;
    void Repeat(std::size_t n);

private:
    void Generate(std::uint32_t *out, std::size_t n);

    OpenRegistry *Registry = nullptr;
    std::string CrateSerial;
    int SlotNumber = 0;
    ModuleConfig Config;
    std::vector<std::uint32_t> Channels;
    std::unique_ptr<SampleStream> Stream;
    bool Configured = false;
    bool IsRunning = false;
    std::uint64_t Samples = 0; // frames since the open, over all runs
    std::uint64_t RunFirstFrame = 0;
    std::uint32_t Runs = 0;
    long long Words = 0; // words of this run
    // The rest of a frame begun and not yet taken whole.
    std::vector<std::uint32_t> Partial;
    std::size_t PartialAt = 0;
};

} // namespace sim
