#pragma once
// What the worker threads reach of the main window: the device state it owns
// (the open module's record, the device tables, the module state) and the
// steps they run on its thread. The window implements these; the threads
// know nothing else of it.

#include "device/kovadevice.h"
#include "measurement/rangetable.h"
#include "settings/settingsstore.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class TIniFile;

// The kinds of discovery run, given as the request's mode. Any odd mode opens
// the selected module; a mode that is none of these loads the settings only.
inline constexpr std::uint16_t kOpenSelectedModule = 1;
inline constexpr std::uint16_t kOpenSelectedCrate = 2;
inline constexpr std::uint16_t kFullDiscovery = 3;

// The module state: every part of the window takes kModuleReady as the sign
// that a module is open.
inline constexpr std::uint8_t kNoModuleOpen = 0;
inline constexpr std::uint8_t kModuleFoundNotReopened = 1; // by a full discovery
inline constexpr std::uint8_t kModuleReady = 2;

inline constexpr std::uint16_t kNoCrateSelected = 0xFFFF;
inline constexpr int kMaxCrates = KOVA_MAX_CRATES;
inline constexpr int kMaxSlots = KOVA_MAX_SLOTS;
inline constexpr int kSerialBytes = KOVA_SERIAL_SIZE;

// The window's device state: what a discovery run fills and every device
// step uses. The tables keep the last full discovery's result.
struct TDeviceState {
    // device null: the production device (the crate and module libraries).
    TKovaDevice *Device = nullptr;
    // The open module's record, one for the whole run.
    Kova8Descriptor Descriptor{};

    std::array<std::array<char, kSerialBytes>, kMaxCrates> AttachedCrateSerials{};
    std::uint16_t AttachedCrateCount = 0;
    std::array<std::array<std::uint16_t, kMaxSlots>, kMaxCrates> ModuleIds{};
    std::array<std::array<char, kSerialBytes>, kMaxCrates> CrateSerials{};
    std::uint16_t CrateCount = 0;
    std::uint16_t SelectedCrateIndex = kNoCrateSelected;
    std::array<std::array<std::uint16_t, kMaxSlots>, kMaxCrates> ModuleSlots{};
    std::array<std::array<std::array<char, kSerialBytes>, kMaxSlots>, kMaxCrates> ModuleSerials{};
    std::array<std::array<std::uint8_t, kMaxSlots>, kMaxCrates> ModuleVariants{};
    std::array<std::uint16_t, kMaxCrates> ModuleCounts{};
    std::array<std::uint16_t, kMaxCrates> SelectedModuleIndex{};
    std::uint32_t CrateOk = 0;
    std::uint8_t ModuleState = kNoModuleOpen;
};

// What the discovery thread runs on the window. All steps but
// AnnounceDiscoveryRun and DeviceState run on the window's thread.
class TDiscoveryWindow {
public:
    // Worker: the run's first action (the window waits for it).
    virtual void AnnounceDiscoveryRun() = 0;
    // Worker or window's thread: the device state the run fills.
    virtual TDeviceState &DeviceState() = 0;
    // Shows the run's message dialog on the window.
    virtual void ShowThreadDialog(const QString &caption, const QString &text) = 0;

    // Pages disabled, the multimeter page in front, the start panel hidden.
    virtual void BeginDiscoveryDisplay() = 0;
    // The settings file for the run (see TMainForm::OpenIniFile).
    virtual bool OpenIniFile(std::unique_ptr<TIniFile> &ini, QString &errorText) = 0;
    virtual settings::DetectionSettings ReadDetectionSettings(const TIniFile *ini) const = 0;
    virtual void ReadWindowPosition(const TIniFile *ini) = 0;
    virtual void DisableDeviceArea() = 0;
    // The device strip's display, pending or with the run's result; an empty
    // module name is set to "???".
    virtual void ShowPendingStatus(std::uint16_t mode, QString &moduleName) = 0;
    virtual void ShowResultStatus(std::uint16_t mode, QString &moduleName) = 0;
    // The lists: the module list emptied; the crate list filled from the
    // tables with its selection; the module list of a crate filled.
    virtual void ClearModuleList() = 0;
    virtual void FillCrateList() = 0;
    virtual void FillModuleList(std::size_t crate) = 0;
    // The crate list has a selection.
    virtual bool CrateChosen() const = 0;
    virtual bool LoadIniFile(const TIniFile *ini) = 0;
    // The run's last step on the window: what the run's result lets the
    // user do.
    virtual void FinishDiscoveryDisplay() = 0;

protected:
    ~TDiscoveryWindow() = default;
};

// What the measurement run reads of the window's multimeter page.
struct TChannelChoice {
    std::array<bool, kChannelCount> Enabled{};
    std::array<int, kChannelCount> Ranges{};
    std::uint32_t ReferenceVoltage = 0; // index of the reference-voltage list
};

// What the measurement thread runs on the window. All steps but the device
// and its record run on the window's thread.
class TMeasurementWindow {
public:
    virtual TKovaDevice &MeasurementDevice() = 0;
    virtual Kova8Descriptor &MeasurementDescriptor() = 0;
    virtual void ShowThreadDialog(const QString &caption, const QString &text) = 0;

    // The run has started: the running flag set and, on the multimeter page,
    // the finished flag cleared.
    virtual void AnnounceMeasurement() = 0;
    // The start button shows the stop; every value box and lamp cleared.
    // Gives each channel's range index as it is now.
    virtual std::array<std::int32_t, kChannelCount> ShowMeasurementStarted() = 0;
    // Seconds of one block, from the settings.
    virtual double MaxAcquisitionTimeSetting() const = 0;
    virtual TChannelChoice ChannelChoice() const = 0;
    // Each enabled channel's value in the format of its range at the start.
    virtual void ShowChannelValues(const std::array<double, kChannelCount> &values,
                                   const std::array<std::int32_t, kChannelCount> &rangeAtStart) = 0;
    // The enabled channels' lamps light.
    virtual void ShowChannelLamps() = 0;
    // The start button back to the start; the finished flag set.
    virtual void ShowMeasurementFinished() = 0;

protected:
    ~TMeasurementWindow() = default;
};
