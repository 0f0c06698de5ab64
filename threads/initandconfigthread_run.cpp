// The discovery run's steps: find the crates and their KOVA8 modules, fill the
// window's device tables and lists, open the chosen module, show the result
// and load the settings. Steps that touch controls run on the window's thread
// through Synchronize; module opens of the list-driven runs run on the worker
// and touch only the device and the window's tables.

#include "threads/initandconfigthread.h"

#include "device/cratescan.h"
#include "platform/codepage.h"
#include "settings/inifile.h"
#include "threads/threadwindow.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>

#include <cstring>

namespace {

const char *const kFirmwareFile = KOVA8_FIRMWARE_FILE;
// The window reaches the server at the libraries' own address, and each module
// loads the firmware file from the current directory. The crate records keep
// the server KOVA_Init gave them.
const device::TScanTarget kDiscoveryTarget{KOVA_SERVER_ADDRESS, KOVA_SERVER_PORT, kFirmwareFile,
                                           true};

// Copies at most 15 characters of a NUL-terminated text into a table entry.
void CopySerial(std::array<char, kSerialBytes> &to, const char *from, std::size_t fromSize) {
    to.fill('\0');
    std::size_t n = 0;
    while (n < fromSize && n < kSerialBytes - 1 && from[n] != '\0') {
        to[n] = from[n];
        ++n;
    }
}

bool ModuleOpen(TDeviceState &form) {
    return form.Device->KOVA8_IsOpened(&form.Descriptor) == 0;
}

void CloseModuleIfOpen(TDeviceState &form) {
    if (ModuleOpen(form))
        form.Device->KOVA8_Close(&form.Descriptor);
}

bool OpenModuleAt(TDeviceState &form, const char *crateSerial, int slot) {
    return device::OpenKova8(*form.Device, form.Descriptor, kDiscoveryTarget, crateSerial, slot);
}

} // namespace

// Runs the one scan of crates and slots and copies its result into the window's
// tables: the attached crates as listed, and in the found crates only those that
// hold a KOVA8 which opened, numbered in the listing's order.
static bool ScanCrates(TInitAndConfigThread &run, TDeviceState &form) {
    const device::TCrateScan scan =
        device::ScanCrates(*form.Device, form.Descriptor, kDiscoveryTarget, {});
    for (auto &serial : form.AttachedCrateSerials)
        serial.fill('\0');
    if (scan.Status == device::TScanStatus::NotListed) {
        run.ErrorText = QStringLiteral("Не могу найти ни одного KOVA крейта!");
        run.ShowThreadMessage();
        return false;
    }
    form.AttachedCrateCount = 0;
    for (std::size_t i = 0; i < scan.Crates.size() && i < kMaxCrates; ++i) {
        const device::TScannedCrate &attached = scan.Crates[i];
        CopySerial(form.AttachedCrateSerials[i], attached.Serial.c_str(), attached.Serial.size());
        if (attached.Asked || attached.Failed)
            ++form.AttachedCrateCount;
        if (attached.Asked)
            form.ModuleIds[i] = attached.ModuleIds;
    }
    if (scan.Status == device::TScanStatus::CrateFailed)
        return false;

    form.CrateCount = 0;
    for (auto &serial : form.CrateSerials)
        serial.fill('\0');
    for (auto &slotRow : form.ModuleSlots)
        slotRow.fill(0);
    form.ModuleCounts.fill(0);

    std::size_t found = 0;
    for (const device::TScannedCrate &attached : scan.Crates) {
        if (found >= kMaxCrates)
            break;
        const std::size_t j = found;
        for (const device::TScannedModule &module : attached.Kova8) {
            if (!module.Opened)
                continue; // a module that does not open is left out
            const std::size_t m = form.ModuleCounts[j];
            CopySerial(form.ModuleSerials[j][m], module.Serial.c_str(), module.Serial.size());
            form.ModuleVariants[j][m] = module.Variant;
            form.ModuleSlots[j][m] = static_cast<std::uint16_t>(module.Slot);
            ++form.ModuleCounts[j];
        }
        if (form.ModuleCounts[j] > 0) {
            CopySerial(form.CrateSerials[j], attached.Serial.c_str(), attached.Serial.size());
            ++found;
        }
    }
    if (found > 0)
        form.CrateCount = static_cast<std::uint16_t>(found);
    return true;
}

static bool FullDiscovery(TInitAndConfigThread &run, TDiscoveryWindow &window) {
    TDeviceState &form = window.DeviceState();
    window.ClearModuleList();

    if (!ScanCrates(run, form))
        return false;
    if (form.CrateCount == 0) {
        run.ErrorText =
            QStringLiteral("Не могу найти ни одного KOVA крейта\nгде бы был установлен модуль ") +
            QStringLiteral("KOVA8") + QStringLiteral("!");
        run.ShowThreadMessage();
        return false;
    }

    form.SelectedCrateIndex = 0;
    for (std::size_t c = 0; c < form.CrateCount; ++c) {
        if (run.PreselectedCrateSerial ==
            platform::FieldBytes(form.CrateSerials[c].data(), kSerialBytes)) {
            form.SelectedCrateIndex = static_cast<std::uint16_t>(c);
            break;
        }
    }
    for (std::size_t c = 0; c < form.CrateCount; ++c) {
        form.SelectedModuleIndex[c] = 0;
        if (c != form.SelectedCrateIndex)
            continue;
        for (std::size_t m = 0; m < form.ModuleCounts[c]; ++m) {
            if (form.ModuleSlots[c][m] == run.PreselectedSlot) {
                form.SelectedModuleIndex[c] = static_cast<std::uint16_t>(m);
                break;
            }
        }
    }

    window.FillCrateList();
    form.CrateOk = 1;
    window.FillModuleList(form.SelectedCrateIndex);

    CloseModuleIfOpen(form);
    const std::size_t c = form.SelectedCrateIndex;
    if (!OpenModuleAt(form, form.CrateSerials[c].data(),
                      form.ModuleSlots[c][form.SelectedModuleIndex[c]]))
        return false;
    form.ModuleState = kModuleFoundNotReopened;
    return true;
}

// Worker: reopens the selected module as the module in use.
static bool OpenSelectedModule(TInitAndConfigThread &run, TDeviceState &form) {
    run.ModuleName.clear();
    CloseModuleIfOpen(form);
    const std::size_t c = form.SelectedCrateIndex;
    if (c >= kMaxCrates)
        return false;
    const std::size_t m = form.SelectedModuleIndex[c];
    if (m >= kMaxSlots || !OpenModuleAt(form, form.CrateSerials[c].data(), form.ModuleSlots[c][m]))
        return false;
    run.ModuleName =
        platform::FieldFromCodePage(form.Descriptor.ModuleName, sizeof form.Descriptor.ModuleName);
    form.ModuleState = kModuleReady;
    return true;
}

void TInitAndConfigThread::RunSteps() {
    TDiscoveryWindow &window = *Host;
    TDeviceState &form = window.DeviceState();

    // On the window's thread: disable the pages, take the settings file and
    // the preselection, and show the pending status of what this run opens.
    Synchronize([this, &window, &form] {
        window.BeginDiscoveryDisplay();
        // Qt keeps the cursor before the hourglass on its own stack; the
        // saved cursor marks that this run pushed one.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SavedCursor = 1;

        std::unique_ptr<TIniFile> ini;
        QString errorText;
        if (!window.OpenIniFile(ini, errorText)) {
            if (!errorText.isEmpty()) {
                ErrorText = errorText;
                ShowThreadMessage();
            } else {
                PreselectedCrateSerial.clear();
                PreselectedSlot = 0;
            }
            return;
        }
        IniFile = std::move(ini);

        if (UseSettings || form.SelectedCrateIndex == kNoCrateSelected) {
            const settings::DetectionSettings detection =
                window.ReadDetectionSettings(IniFile.get());
            // The text the file held, back to the bytes it held.
            PreselectedCrateSerial = platform::ToCodePage(detection.CrateSerial);
            PreselectedSlot = static_cast<std::int16_t>(detection.ModuleSlot);
        } else {
            const std::size_t c = form.SelectedCrateIndex;
            PreselectedCrateSerial =
                platform::FieldBytes(form.CrateSerials[c].data(), kSerialBytes);
            PreselectedSlot =
                static_cast<std::int16_t>(form.ModuleSlots[c][form.SelectedModuleIndex[c]]);
        }

        if (Mode == kFullDiscovery) {
            window.DisableDeviceArea();
            form.CrateOk = 0;
            form.ModuleState = kNoModuleOpen;
        } else if (Mode & kOpenSelectedModule) {
            window.DisableDeviceArea();
            form.ModuleState = kNoModuleOpen;
        } else if (Mode == kOpenSelectedCrate) {
            window.DisableDeviceArea();
            form.CrateOk = 0;
            form.ModuleState = kNoModuleOpen;
        } else {
            return;
        }
        window.ShowPendingStatus(Mode, ModuleName);
    });
    Sleep(100);
    if (ErrorFlag)
        return;

    if (UseSettings && IniFile) {
        Synchronize([this, &window] { window.ReadWindowPosition(IniFile.get()); });
        Sleep(100);
    }

    bool showStatus = true;
    if (Mode == kFullDiscovery) {
        Synchronize([this, &window, &form] {
            if (!QFileInfo::exists(QString::fromLatin1(kFirmwareFile))) {
                ErrorText =
                    QStringLiteral("Не могу найти файл 'KOVA8.bio' для заливки в DSP модуля!");
                ShowThreadMessage();
                return;
            }
            if (FullDiscovery(*this, window))
                form.ModuleState = kModuleFoundNotReopened;
        });
        Sleep(100);
        if (!ErrorFlag) {
            if (form.ModuleState == kModuleFoundNotReopened)
                OpenSelectedModule(*this, form);
            Sleep(100);
        }
    } else if (Mode & kOpenSelectedModule) {
        if (!OpenSelectedModule(*this, form)) {
            ErrorText = QStringLiteral("Не могу проинициализировать модуль в указанном слоте!");
            ShowThreadMessageSynchronized();
            return;
        }
    } else if (Mode == kOpenSelectedCrate) {
        CloseModuleIfOpen(form);
        bool selected = false;
        Synchronize([&window, &selected] { selected = window.CrateChosen(); });
        bool opened = false;
        if (selected && form.SelectedCrateIndex < form.CrateCount) {
            const std::size_t c = form.SelectedCrateIndex;
            Synchronize([&window, c] { window.FillModuleList(c); });
            const std::size_t m = form.SelectedModuleIndex[c];
            CloseModuleIfOpen(form);
            opened = OpenModuleAt(form, form.CrateSerials[c].data(), form.ModuleSlots[c][m]);
        }
        if (!opened) {
            ErrorText = QStringLiteral(
                "Не могу проинициализировать KOVA крейт с модулями в указанном слоте!");
            ShowThreadMessageSynchronized();
            return;
        }
        form.CrateOk = 1;
        form.ModuleState = kModuleReady;
    } else {
        showStatus = false;
    }

    if (showStatus) {
        Synchronize([this, &window] { window.ShowResultStatus(Mode, ModuleName); });
        Sleep(100);
    }

    if (!ErrorFlag) {
        Synchronize([this, &window] {
            if (!window.LoadIniFile(IniFile.get())) {
                ErrorText =
                    QStringLiteral("Не могу проинициализировать параметры работы приложения!");
                ShowThreadMessage();
            }
        });
        Sleep(100);
    }
}

void TInitAndConfigThread::FinishRun() {
    Host->FinishDiscoveryDisplay();
    IniFile.reset();
    if (SavedCursor == 1) {
        QApplication::restoreOverrideCursor();
        SavedCursor = 0;
    }
}
