// In-process stand-in for the crate and module libraries, for thread and window tests: a thin
// adapter over the simulated crates and modules the crate server serves (sim/), with a
// scripted world, a log of every call, held receives and a few refusals of its own. It takes
// a world as sim/ reads it from a configuration (TFakeKovaDevice(world)), and the contract
// cases (tests/e2e/device/contract_test.cpp) hold it to what the libraries over kova-crated do.
#pragma once

#include "device/kovadevice.h"
#include "sim/session.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TFakeModule {
    int Slot = 1; // 1-16
    std::uint16_t Id = KOVA8_MODULE_ID;
    std::string Serial = "8K000001";
    std::uint8_t Variant = 0;
    std::string Name = "KOVA8";
    std::string FirmwareVersion = "1.07";
    double SampleRateHz = 1000.0;
    std::array<double, KOVA8_MAX_CHANNELS> InputMv{}; // DC input of each channel, clipped at
                                                      // the range limits
    // When set, replaces InputMv: millivolts of a channel (0-7) at a frame index since the open.
    std::function<double(int channel, std::uint64_t sample)> Signal;
    std::array<std::uint8_t, KOVA8_EEPROM_SIZE> Eeprom{}; // used when UseDefaultEeprom is false
    bool UseDefaultEeprom = true; // Eeprom ignored, codes derived from Serial as the server does

    bool RefuseOpen = false;
    // Opens that succeed before every further one is refused (-1: no limit),
    // as a module that answers the scan and then fails to take its firmware.
    int OpensBeforeRefusal = -1;
    int Opens = 0; // successful opens so far
    bool RefuseSetAdc = false;
    bool RefuseStart = false;
    bool RefuseStop = false;
    bool EepromFail = false;
    // Words into a run after which the stream stalls (Recv returns what is left, then 0 at
    // once instead of waiting out the time-out), breaks (Recv negative) or carries
    // malformed words. -1 = never. Faults and EEPROM apply at the next call, the inputs at
    // the next start.
    long long StallAfterWords = -1;
    long long DropAfterWords = -1;
    long long CorruptAfterWords = -1;

    // The module as sim/ read it from a configuration, when the fake was made from one: what
    // the fields above do not say (noise, sine, seed) comes from here; the fields win.
    std::optional<sim::ModuleConfig> FromWorld;
};

struct TFakeCrate {
    std::string Serial = "2T000001";
    bool RefuseOpen = false;
    bool RefuseModuleQuery = false;
    std::vector<TFakeModule> Modules;
};

class TFakeKovaDevice : public TKovaDevice {
public:
    TFakeKovaDevice() = default;
    // The world as sim/ reads it (sim::ParseConfigText of a kova-crated configuration).
    explicit TFakeKovaDevice(const sim::World &world);

    // Scripted world; change it between calls, not during one. KOVA8_Open reads the firmware
    // file and the module checks it, as the crate server does.
    std::vector<TFakeCrate> Crates;
    bool RefuseCrateList = false; // KOVA_GetCrates fails
    bool RefuseListOpen = false;  // KOVA_Open without a crate serial fails
    bool FailProcessData = false; // KOVA8_ProcessData fails whatever the words
    unsigned RecvDelayMs = 0;     // pause inside every KOVA8_Recv call
    // A stalling stream: while held, KOVA8_Recv waits until ReleaseRecv or its time-out
    // (RecvHoldTimeoutMs when non-zero, else the call's own). Released, it goes on as usual;
    // timed out, it returns 0, as a stream that delivered nothing.
    void HoldRecv();
    void ReleaseRecv();
    unsigned RecvHoldTimeoutMs = 0;
    // KOVA8_Recv calls under way now, and how many KOVA8_Close, KOVA8_Init or KOVA8_Open
    // calls came while one was under way (a module pulled away under its worker).
    int RecvsUnderWay() const { return recvsUnderWay_.load(); }
    int ModuleChangesDuringRecv() const { return changesDuringRecv_.load(); }
    // Runs at the start of every call with its name; a test may throw from it
    // to stand for a library that fails in a way no status reports.
    std::function<void(const std::string &call)> OnCall;

    // Replaces the world with one crate "2T000001" holding one KOVA8 (variant 0) in slot 3.
    TFakeKovaDevice &ScriptOneModule();

    // Call log: the function name of every call, in order ("KOVA8_Open", ...).
    std::vector<std::string> Calls() const;
    int CallCount(const std::string &name) const;
    void ClearCalls();
    // Arguments of the last KOVA8_Open, KOVA8_ReadEeprom and KOVA8_Recv calls.
    std::string LastOpenSerial;
    std::int32_t LastOpenSlot = 0;
    std::string LastOpenFirmware;
    std::uint16_t LastEepromAddress = 0;
    std::uint16_t LastEepromLength = 0;
    std::atomic<std::uint32_t> LastRecvWords{0}; // atomic: streams of several modules receive at once
    std::atomic<std::uint32_t> LastRecvTimeout{0};

    // The module a descriptor has open, or null.
    const TFakeModule *OpenModule(const Kova8Descriptor *module) const;
    bool Running(const Kova8Descriptor *module) const;

    std::int32_t KOVA_Init(KovaCrateConnection *crate) override;
    std::int32_t KOVA_Open(KovaCrateConnection *crate) override;
    std::int32_t KOVA_Close(KovaCrateConnection *crate) override;
    std::int32_t KOVA_GetCrates(KovaCrateConnection *crate, std::uint8_t *serials) override;
    std::int32_t KOVA_GetCrateModules(KovaCrateConnection *crate, std::uint16_t *ids) override;

    std::int32_t KOVA8_Init(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Open(Kova8Descriptor *module, std::uint32_t serverAddress,
                            std::uint16_t serverPort, const char *crateSerial, std::int32_t slot,
                            const char *firmwareFile) override;
    std::int32_t KOVA8_IsOpened(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Close(Kova8Descriptor *module) override;
    std::uint32_t KOVA8_CreateLChannel2(std::uint32_t channel, std::uint32_t rangeCode,
                                        std::uint32_t flags) override;
    std::int32_t KOVA8_SetADC(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Start(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Stop(Kova8Descriptor *module) override;
    std::int32_t KOVA8_Recv(Kova8Descriptor *module, std::uint32_t *data, std::uint32_t *timeMarks,
                            std::uint32_t words, std::uint32_t timeoutMs) override;
    std::int32_t KOVA8_ProcessData(Kova8Descriptor *module, const std::uint32_t *raw,
                                   double *values, std::int32_t *count,
                                   std::int32_t volts) override;
    std::int32_t KOVA8_ReadEeprom(Kova8Descriptor *module, std::uint16_t address,
                                  std::uint8_t *buffer, std::uint16_t length) override;

private:
    struct Session {
        std::size_t Crate = 0; // indices into Crates and its Modules
        std::size_t Module = 0;
        sim::ModuleSession Sim;
    };
    struct CrateLink {
        std::string Serial; // "" for the listing
    };

    void Log(const char *name);
    // The scripted world as the simulation takes it.
    sim::World World() const;
    sim::ModuleConfig ModuleConfigOf(const TFakeModule &module) const;
    // The open session of a descriptor, its module's script in force, or null.
    Session *Find(const Kova8Descriptor *module);
    const TFakeCrate *FindCrate(const char *serial) const;
    static TFakeModule ScriptOf(const sim::ModuleConfig &module);

    void NoteModuleChange();

    std::mutex holdMutex_;
    std::condition_variable holdSignal_;
    bool recvHeld_ = false; // under holdMutex_
    std::atomic<int> recvsUnderWay_{0};
    std::atomic<int> changesDuringRecv_{0};

    mutable std::mutex Mutex;
    std::vector<std::string> CallLog;
    sim::OpenRegistry Registry;
    std::map<const Kova8Descriptor *, Session> Sessions;
    std::map<const KovaCrateConnection *, CrateLink> Links;
};
