/*
 * Stands in for the KOVA crate and KOVA8 module library: each entry point of the same name logs
 * its call, keeps library-side state and delegates behavior to the sim functions. Crate links are
 * keyed by the caller's connection pointer and module sessions by its descriptor pointer, both
 * under Mutex. The scripted TFakeCrate and TFakeModule values convert to and from sim::World, and
 * World() and Find rebuild simulator input from the current script on each call, so a test may
 * change modules or faults between calls. HoldRecv and ReleaseRecv gate KOVA8_Recv.
 */
#include "tests/support/fakekovadevice.h"

#include "kovalib/kova8adc.h"
#include "sim/crate.h"
#include "wire/kova8format.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Zero-fills, then copies at most size - 1 bytes, so the field always ends in 0; size must be at
// least 1. With size 8, "2T000001" is stored as "2T00000".
void CopyText(char *to, std::size_t size, const std::string &text) {
    std::memset(to, 0, size);
    std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

// strnlen bounds the scan, so a field filled to its full size without a 0 is still read whole.
std::string SerialOf(const char *text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// The library reads the file and sends it; the module judges the image.
bool ReadFirmware(const char *path, std::vector<std::uint8_t> &bytes) {
    if (!path)
        return false;
    // Opening at the end makes tellg the file size; a null path, an unopenable file or one larger
    // than kMaxFirmwareSize is refused before anything is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0 || size > static_cast<std::streamoff>(kovaproto::kMaxFirmwareSize))
        return false;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char *>(bytes.data()), size));
}

} // namespace

TFakeModule TFakeKovaDevice::ScriptOf(const sim::ModuleConfig &c) {
    TFakeModule m;
    m.Slot = c.Slot;
    m.Id = c.Id;
    m.Serial = c.Serial;
    m.Variant = c.Variant;
    m.Name = c.Name;
    m.FirmwareVersion = c.FirmwareVersion;
    m.SampleRateHz = c.SampleRateHz;
    for (std::size_t i = 0; i < c.Channels.size(); ++i)
        m.InputMv[i] = c.Channels[i].DcMv;
    m.Signal = c.Signal;
    m.Eeprom = c.Eeprom;
    // A world module brings its own EEPROM, so the default image built from the serial is not
    // used.
    m.UseDefaultEeprom = false;
    m.RefuseOpen = c.Faults.RefuseOpen;
    m.RefuseSetAdc = c.Faults.RefuseSetAdc;
    m.RefuseStart = c.Faults.RefuseStart;
    m.RefuseStop = c.Faults.RefuseStop;
    m.EepromFail = c.Faults.EepromFail;
    m.StallAfterWords = c.Faults.StallAfterWords;
    m.DropAfterWords = c.Faults.DropAfterWords;
    m.CorruptAfterWords = c.Faults.CorruptAfterWords;
    // The whole configuration is kept so ModuleConfigOf can start from it and fields the script
    // does not carry survive the round trip.
    m.FromWorld = c;
    return m;
}

TFakeKovaDevice::TFakeKovaDevice(const sim::World &world) : RefuseCrateList(world.RefuseCrateList) {
    for (const sim::CrateConfig &c : world.Crates) {
        TFakeCrate crate;
        crate.Serial = c.Serial;
        crate.RefuseOpen = c.RefuseOpen;
        crate.RefuseModuleQuery = c.RefuseModuleQuery;
        for (const sim::ModuleConfig &m : c.Modules)
            crate.Modules.push_back(ScriptOf(m));
        Crates.push_back(std::move(crate));
    }
}

// Replaces every crate with one crate holding one module in slot 3; returning *this lets a test
// chain it after construction.
TFakeKovaDevice &TFakeKovaDevice::ScriptOneModule() {
    TFakeCrate crate;
    crate.Serial = "2T000001";
    TFakeModule module;
    module.Slot = 3;
    module.Serial = "8K000123";
    crate.Modules.push_back(module);
    Crates = {crate};
    return *this;
}

void TFakeKovaDevice::Log(const char *name) {
    {
        std::lock_guard lock(Mutex);
        CallLog.emplace_back(name);
    }
    // OnCall runs after the lock is released, so a callback may call Calls or CallCount without
    // deadlocking on the non-recursive mutex.
    if (OnCall)
        OnCall(name);
}

std::vector<std::string> TFakeKovaDevice::Calls() const {
    std::lock_guard lock(Mutex);
    return CallLog;
}

int TFakeKovaDevice::CallCount(const std::string &name) const {
    std::lock_guard lock(Mutex);
    return static_cast<int>(std::count(CallLog.begin(), CallLog.end(), name));
}

void TFakeKovaDevice::HoldRecv() {
    std::lock_guard lock(holdMutex_);
    recvHeld_ = true;
}

void TFakeKovaDevice::ReleaseRecv() {
    {
        std::lock_guard lock(holdMutex_);
        recvHeld_ = false;
    }
    // Notified after unlocking; waiting receives recheck recvHeld_ through their predicate, so a
    // spurious wake changes nothing.
    holdSignal_.notify_all();
}

void TFakeKovaDevice::NoteModuleChange() {
    // KOVA8_Init, KOVA8_Open and KOVA8_Close call this, so a nonzero count tells a test a module
    // changed while some KOVA8_Recv was between entering and leaving.
    if (recvsUnderWay_.load() > 0)
        ++changesDuringRecv_;
}

void TFakeKovaDevice::ClearCalls() {
    std::lock_guard lock(Mutex);
    CallLog.clear();
}

// Callers hold Mutex; the result points into Crates and stays valid only until Crates changes.
const TFakeCrate *TFakeKovaDevice::FindCrate(const char *serial) const {
    for (const auto &c : Crates)
        if (c.Serial == serial)
            return &c;
    return nullptr;
}

sim::ModuleConfig TFakeKovaDevice::ModuleConfigOf(const TFakeModule &m) const {
    // Starts from the world configuration when there is one, then overlays every scripted field,
    // so a test's edits to TFakeModule win.
    sim::ModuleConfig c = m.FromWorld.value_or(sim::ModuleConfig{});
    c.Slot = m.Slot;
    c.Id = m.Id;
    c.Serial = m.Serial;
    c.Variant = m.Variant;
    c.Name = m.Name;
    c.FirmwareVersion = m.FirmwareVersion;
    c.SampleRateHz = m.SampleRateHz;
    for (std::size_t i = 0; i < c.Channels.size(); ++i)
        c.Channels[i].DcMv = m.InputMv[i];
    c.Signal = m.Signal;
    c.Eeprom = m.UseDefaultEeprom ? kova8::DefaultEeprom(m.Serial) : m.Eeprom;
    c.Faults.RefuseOpen = m.RefuseOpen;
    c.Faults.RefuseSetAdc = m.RefuseSetAdc;
    c.Faults.RefuseStart = m.RefuseStart;
    c.Faults.RefuseStop = m.RefuseStop;
    c.Faults.EepromFail = m.EepromFail;
    c.Faults.StallAfterWords = m.StallAfterWords;
    c.Faults.DropAfterWords = m.DropAfterWords;
    c.Faults.CorruptAfterWords = m.CorruptAfterWords;
    return c;
}

sim::World TFakeKovaDevice::World() const {
    sim::World w;
    w.RefuseCrateList = RefuseCrateList;
    for (const auto &crate : Crates) {
        sim::CrateConfig c;
        c.Serial = crate.Serial;
        c.RefuseOpen = crate.RefuseOpen;
        c.RefuseModuleQuery = crate.RefuseModuleQuery;
        for (const auto &m : crate.Modules)
            c.Modules.push_back(ModuleConfigOf(m));
        w.Crates.push_back(std::move(c));
    }
    return w;
}

// Expects Mutex held. Indices are checked against the current script, which may have shrunk, and
// Reload pushes the module's current script into the simulator, so faults or inputs changed since
// the open apply to this call.
TFakeKovaDevice::Session *TFakeKovaDevice::Find(const Kova8Descriptor *module) {
    auto it = Sessions.find(module);
    if (it == Sessions.end())
        return nullptr;
    Session &s = it->second;
    if (s.Crate >= Crates.size() || s.Module >= Crates[s.Crate].Modules.size())
        return nullptr;
    s.Sim.Reload(ModuleConfigOf(Crates[s.Crate].Modules[s.Module]));
    return &s;
}

const TFakeModule *TFakeKovaDevice::OpenModule(const Kova8Descriptor *module) const {
    std::lock_guard lock(Mutex);
    auto it = Sessions.find(module);
    if (it == Sessions.end())
        return nullptr;
    const Session &s = it->second;
    if (s.Crate >= Crates.size() || s.Module >= Crates[s.Crate].Modules.size())
        return nullptr;
    // The pointer is used after the lock is released, so it is only valid while no other thread
    // changes Crates.
    return &Crates[s.Crate].Modules[s.Module];
}

bool TFakeKovaDevice::Running(const Kova8Descriptor *module) const {
    std::lock_guard lock(Mutex);
    auto it = Sessions.find(module);
    return it != Sessions.end() && it->second.Sim.Running();
}

std::int32_t TFakeKovaDevice::KOVA_Init(KovaCrateConnection *crate) {
    Log("KOVA_Init");
    // Zeroes the caller's whole structure before setting the default server address and port, and
    // drops any link left from an earlier open at the same address.
    std::memset(crate, 0, sizeof *crate);
    crate->ServerAddress = KOVA_SERVER_ADDRESS;
    crate->ServerPort = KOVA_SERVER_PORT;
    std::lock_guard lock(Mutex);
    Links.erase(crate);
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA_Open(KovaCrateConnection *crate) {
    Log("KOVA_Open");
    const std::string serial = SerialOf(crate->CrateSerial, sizeof crate->CrateSerial);
    // RefuseListOpen refuses only opens with an empty serial; other serials go to sim::OpenCrate,
    // and opening again at the same address replaces its link.
    if (serial.empty() && RefuseListOpen)
        return 1;
    if (sim::OpenCrate(World(), serial) != kovaproto::kOk)
        return 1;
    std::lock_guard lock(Mutex);
    Links[crate] = CrateLink{serial};
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA_Close(KovaCrateConnection *crate) {
    Log("KOVA_Close");
    std::lock_guard lock(Mutex);
    return Links.erase(crate) ? 0 : 1;
}

std::int32_t TFakeKovaDevice::KOVA_GetCrates(KovaCrateConnection *crate, std::uint8_t *serials) {
    Log("KOVA_GetCrates");
    {
        std::lock_guard lock(Mutex);
        if (!Links.count(crate))
            return 1;
    }
    sim::CrateSerials listed;
    if (sim::ListCrates(World(), listed) != kovaproto::kOk)
        return 1;
    // Each serial fills its own KOVA_SERIAL_SIZE slot, the second starting at serials +
    // KOVA_SERIAL_SIZE; the buffer must hold one slot per listed crate.
    for (std::size_t i = 0; i < listed.size(); ++i)
        CopyText(reinterpret_cast<char *>(serials + i * KOVA_SERIAL_SIZE), KOVA_SERIAL_SIZE,
                 listed[i]);
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA_GetCrateModules(KovaCrateConnection *crate, std::uint16_t *ids) {
    Log("KOVA_GetCrateModules");
    CrateLink link;
    {
        std::lock_guard lock(Mutex);
        auto it = Links.find(crate);
        if (it == Links.end())
            return 1;
        // The link is copied so the simulator query below runs without holding Mutex.
        link = it->second;
    }
    sim::SlotTable table;
    if (sim::CrateModules(World(), link.Serial, table) != kovaproto::kOk)
        return 1;
    std::copy(table.begin(), table.end(), ids);
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA8_Init(Kova8Descriptor *module) {
    Log("KOVA8_Init");
    NoteModuleChange();
    std::memset(module, 0, sizeof *module);
    // RecordSize is the only nonzero field after Init, and any session held at this address is
    // dropped.
    module->RecordSize = KOVA8_DESCRIPTOR_SIZE;
    std::lock_guard lock(Mutex);
    Sessions.erase(module);
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA8_Open(Kova8Descriptor *module, std::uint32_t, std::uint16_t,
                                         const char *crateSerial, std::int32_t slot,
                                         const char *firmwareFile) {
    Log("KOVA8_Open");
    NoteModuleChange();
    // The arguments are recorded before any check, so a test can inspect refused opens too; the
    // firmware is read before taking the lock.
    LastOpenSerial = crateSerial ? crateSerial : "";
    LastOpenSlot = slot;
    LastOpenFirmware = firmwareFile ? firmwareFile : "";
    std::vector<std::uint8_t> firmware;
    if (!crateSerial || !ReadFirmware(firmwareFile, firmware))
        return 1;
    std::lock_guard lock(Mutex);
    if (Sessions.count(module))
        return 1;
    const TFakeCrate *c = FindCrate(crateSerial);
    if (!c)
        return 1;
    // FindCrate yields a const pointer, so its index is recovered to reach the module whose Opens
    // is updated.
    const std::size_t crateIndex = static_cast<std::size_t>(c - Crates.data());
    for (std::size_t m = 0; m < c->Modules.size(); ++m) {
        TFakeModule &fm = Crates[crateIndex].Modules[m];
        if (fm.Slot != slot)
            continue;
        // OpensBeforeRefusal counts successful opens: with 2, the third open at this slot fails; a
        // negative value never refuses. Opens grows only after the simulator accepted the open.
        if (fm.OpensBeforeRefusal >= 0 && fm.Opens >= fm.OpensBeforeRefusal)
            return 1;
        Session s;
        if (s.Sim.Open(World(), Registry, crateSerial, slot, firmware.data(), firmware.size()) !=
            kovaproto::kOk)
            return 1;
        ++fm.Opens;
        s.Crate = crateIndex;
        s.Module = m;
        const kovaproto::ModuleInfo info = s.Sim.Info();
        CopyText(module->ModuleName, sizeof module->ModuleName, info.Name);
        module->Variant = info.Variant;
        CopyText(module->SerialNumber, sizeof module->SerialNumber, info.Serial);
        CopyText(module->FirmwareVersion, sizeof module->FirmwareVersion, info.Firmware);
        Sessions.emplace(module, std::move(s));
        return 0;
    }
    return 1;
}

std::int32_t TFakeKovaDevice::KOVA8_IsOpened(Kova8Descriptor *module) {
    Log("KOVA8_IsOpened");
    std::lock_guard lock(Mutex);
    return Sessions.count(module) ? 0 : 1;
}

std::int32_t TFakeKovaDevice::KOVA8_Close(Kova8Descriptor *module) {
    Log("KOVA8_Close");
    NoteModuleChange();
    std::lock_guard lock(Mutex);
    return Sessions.erase(module) ? 0 : 1;
}

std::uint32_t TFakeKovaDevice::KOVA8_CreateLChannel2(std::uint32_t channel, std::uint32_t rangeCode,
                                                     std::uint32_t flags) {
    Log("KOVA8_CreateLChannel2");
    return kova8::MakeLChannel(channel, rangeCode, flags);
}

std::int32_t TFakeKovaDevice::KOVA8_SetADC(Kova8Descriptor *module) {
    Log("KOVA8_SetADC");
    std::lock_guard lock(Mutex);
    Session *s = Find(module);
    double rate = 0.0;
    if (!s || s->Sim.SetAdc(kova8::AdcConfigOf(*module), rate) != kovaproto::kOk)
        return 1;
    module->ChannelRate = rate;
    return 0;
}

std::int32_t TFakeKovaDevice::KOVA8_Start(Kova8Descriptor *module) {
    Log("KOVA8_Start");
    std::lock_guard lock(Mutex);
    Session *s = Find(module);
    return s && s->Sim.Start() == kovaproto::kOk ? 0 : 1;
}

std::int32_t TFakeKovaDevice::KOVA8_Stop(Kova8Descriptor *module) {
    Log("KOVA8_Stop");
    std::lock_guard lock(Mutex);
    Session *s = Find(module);
    return s && s->Sim.Stop() == kovaproto::kOk ? 0 : 1;
}

std::int32_t TFakeKovaDevice::KOVA8_Recv(Kova8Descriptor *module, std::uint32_t *data,
                                         std::uint32_t *timeMarks, std::uint32_t words,
                                         std::uint32_t timeoutMs) {
    Log("KOVA8_Recv");
    LastRecvWords = words;
    LastRecvTimeout = timeoutMs;
    // The delay runs before the call counts as under way, so NoteModuleChange does not see it.
    if (RecvDelayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(RecvDelayMs));
    ++recvsUnderWay_;
    // The guard decrements the count on every return path, including the early ones below.
    struct UnderWay {
        std::atomic<int> &count;
        ~UnderWay() { --count; }
    } underWay{recvsUnderWay_};
    {
        std::unique_lock hold(holdMutex_);
        // The hold lasts RecvHoldTimeoutMs when set, else the call's own time-out; still held
        // then, the call returns 0 words, so a 500 ms call held throughout returns 0 after 500 ms.
        const auto limit =
            std::chrono::milliseconds(RecvHoldTimeoutMs ? RecvHoldTimeoutMs : timeoutMs);
        if (!holdSignal_.wait_for(hold, limit, [this] { return !recvHeld_; }))
            return 0;
    }
    std::lock_guard lock(Mutex);
    Session *s = Find(module);
    // -1 when the descriptor has no session, the module is not running or the simulator says a
    // drop is due.
    if (!s || !s->Sim.Running() || s->Sim.DropDue())
        return -1;
    // A stalled stream gives what is left at once instead of waiting out the time-out.
    const std::size_t n = s->Sim.Allowed(words);
    // With first = 1000 and n = 3 the marks are 1000, 1001, 1002; the cast keeps the low 32 bits.
    const long long first = s->Sim.RunWords();
    s->Sim.Take(data, n);
    // As the module library marks them: each word's index in the run.
    if (timeMarks)
        for (std::size_t i = 0; i < n; ++i)
            timeMarks[i] = static_cast<std::uint32_t>(first + static_cast<long long>(i));
    return static_cast<std::int32_t>(n);
}

std::int32_t TFakeKovaDevice::KOVA8_ProcessData(Kova8Descriptor *, const std::uint32_t *raw,
                                                double *values, std::int32_t *count,
                                                std::int32_t volts) {
    Log("KOVA8_ProcessData");
    if (!raw || !values || !count)
        return 1;
    if (FailProcessData) {
        *count = 0;
        return 1;
    }
    int written = 0;
    // *count is passed to DecodeSamples and replaced by the number it reports written, even when
    // decoding fails.
    const int n = kova8::DecodeSamples(raw, *count, values, volts != 0, &written);
    *count = written;
    return n < 0 ? 1 : 0;
}

std::int32_t TFakeKovaDevice::KOVA8_ReadEeprom(Kova8Descriptor *module, std::uint16_t address,
                                               std::uint8_t *buffer, std::uint16_t length) {
    Log("KOVA8_ReadEeprom");
    // Address and length are recorded before any check; on success length bytes are copied from
    // the simulator's buffer.
    LastEepromAddress = address;
    LastEepromLength = length;
    std::lock_guard lock(Mutex);
    Session *s = Find(module);
    const std::uint8_t *bytes = nullptr;
    if (!s || !buffer || s->Sim.ReadEeprom(address, length, bytes) != kovaproto::kOk)
        return 1;
    std::memcpy(buffer, bytes, length);
    return 0;
}
