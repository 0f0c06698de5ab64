// The discovery run's steps: find the crates and their KOVA8 modules, fill the
// window's device tables and lists, open the chosen module, show the result
// and load the settings. Steps that touch controls run on the window's thread
// through Synchronize; module opens of the list-driven runs run on the worker
// and touch only the device and the window's tables.

#include "threads/initandconfigthread.h"

#include "device/cratescan.h"
#include "forms/devicetexts.h"
#include "forms/mainform.h"
#include "platform/codepage.h"
#include "settings/inifile.h"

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

bool ModuleOpen(TMainForm &form) {
    return form.Device->KOVA8_IsOpened(&form.Descriptor) == 0;
}

void CloseModuleIfOpen(TMainForm &form) {
    if (ModuleOpen(form))
        form.Device->KOVA8_Close(&form.Descriptor);
}

bool OpenModuleAt(TMainForm &form, const char *crateSerial, int slot) {
    return device::OpenKova8(*form.Device, form.Descriptor, kDiscoveryTarget, crateSerial, slot);
}

// Disables or enables a control tree with the busy flag set, so that no
// change handler does anything meanwhile.
void DisableDeviceArea(TMainForm &form) {
    const TBusyScope busy(form.Busy);
    SetControlTreeEnabled(form.ModuleDetectionLMDGroupBox, false);
    SetControlTreeEnabled(form.MainLMDSimplePanel, false);
}

void FillModuleList(TMainForm &form, std::size_t crate) {
    QComboBox *list = form.ModulesComboBox;
    list->setCurrentIndex(-1);
    list->clear();
    for (std::size_t m = 0; m < form.ModuleCounts[crate]; ++m)
        list->addItem(ModuleListItem(form.ModuleSlots[crate][m], form.ModuleVariants[crate][m]));
    list->setMaxVisibleItems(std::max<int>(form.ModuleCounts[crate], 1));
    list->setCurrentIndex(form.ModuleCounts[crate] > 0 ? form.SelectedModuleIndex[crate] : -1);
    if (form.ControlsContent == TMainForm::TControlsContent::SettingsModuleListStale)
        form.ControlsContent = TMainForm::TControlsContent::Settings;
}

} // namespace

// Runs the one scan of crates and slots and copies its result into the window's
// tables: the attached crates as listed, and in the found crates only those that
// hold a KOVA8 which opened, numbered in the listing's order.
static bool ScanCrates(TInitAndConfigThread &run, TMainForm &form) {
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

static bool FullDiscovery(TInitAndConfigThread &run, TMainForm &form) {
    {
        const TBusyScope busy(form.Busy);
        form.ModulesComboBox->setCurrentIndex(-1);
        form.ModulesComboBox->clear();
        form.ModulesComboBox->setMaxVisibleItems(1);
    }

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

    // Filling the lists raises their change events; the busy flag keeps the
    // handlers from taking the passing selections for the user's.
    {
        const TBusyScope busy(form.Busy);
        QComboBox *crates = form.KovaCratesComboBox;
        crates->setCurrentIndex(-1);
        crates->clear();
        for (std::size_t c = 0; c < form.CrateCount; ++c)
            crates->addItem(CrateListItem(
                static_cast<int>(c),
                platform::FieldFromCodePage(form.CrateSerials[c].data(), kSerialBytes)));
        crates->setMaxVisibleItems(form.CrateCount);
        crates->setCurrentIndex(form.SelectedCrateIndex);

        form.CrateOk = 1;
        FillModuleList(form, form.SelectedCrateIndex);
    }

    CloseModuleIfOpen(form);
    const std::size_t c = form.SelectedCrateIndex;
    if (!OpenModuleAt(form, form.CrateSerials[c].data(),
                      form.ModuleSlots[c][form.SelectedModuleIndex[c]]))
        return false;
    form.ModuleState = kModuleFoundNotReopened;
    return true;
}

// Worker: reopens the selected module as the module in use.
static bool OpenSelectedModule(TInitAndConfigThread &run, TMainForm &form) {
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
    TMainForm &form = *Form;

    // On the window's thread: disable the pages, take the settings file and
    // the preselection, and show the pending status of what this run opens.
    Synchronize([this, &form] {
        form.MainLMDPageControl->setEnabled(false);
        // Qt keeps the cursor before the hourglass on its own stack; the
        // saved cursor marks that this run pushed one.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SavedCursor = 1;

        {
            const TBusyScope busy(form.Busy);
            form.MainLMDPageControl->setCurrentIndex(0);
            form.StartMultimeterLMDSimplePanel->setVisible(false);
        }

        std::unique_ptr<TIniFile> ini;
        QString errorText;
        if (!form.OpenIniFile(ini, errorText)) {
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
            const settings::DetectionSettings detection = form.ReadDetectionSettings(IniFile.get());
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
            DisableDeviceArea(form);
            form.CrateOk = 0;
            form.ModuleState = kNoModuleOpen;
        } else if (Mode & kOpenSelectedModule) {
            DisableDeviceArea(form);
            form.ModuleState = kNoModuleOpen;
        } else if (Mode == kOpenSelectedCrate) {
            DisableDeviceArea(form);
            form.CrateOk = 0;
            form.ModuleState = kNoModuleOpen;
        } else {
            return;
        }
        form.ShowDeviceStatus(StatusDisplay::Pending, Mode, ModuleName);
    });
    Sleep(100);
    if (ErrorFlag)
        return;

    if (UseSettings && IniFile) {
        Synchronize([this, &form] { form.ReadWindowPosition(IniFile.get()); });
        Sleep(100);
    }

    bool showStatus = true;
    if (Mode == kFullDiscovery) {
        Synchronize([this, &form] {
            if (!QFileInfo::exists(QString::fromLatin1(kFirmwareFile))) {
                ErrorText =
                    QStringLiteral("Не могу найти файл 'KOVA8.bio' для заливки в DSP модуля!");
                ShowThreadMessage();
                return;
            }
            if (FullDiscovery(*this, form))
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
        Synchronize(
            [&form, &selected] { selected = form.KovaCratesComboBox->currentIndex() >= 0; });
        bool opened = false;
        if (selected && form.SelectedCrateIndex < form.CrateCount) {
            const std::size_t c = form.SelectedCrateIndex;
            Synchronize([&form, c] {
                const TBusyScope busy(form.Busy);
                FillModuleList(form, c);
            });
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
        Synchronize(
            [this, &form] { form.ShowDeviceStatus(StatusDisplay::Result, Mode, ModuleName); });
        Sleep(100);
    }

    if (!ErrorFlag) {
        Synchronize([this, &form] {
            if (!form.LoadIniFile(IniFile.get())) {
                ErrorText =
                    QStringLiteral("Не могу проинициализировать параметры работы приложения!");
                ShowThreadMessage();
            }
        });
        Sleep(100);
    }
}

void TInitAndConfigThread::FinishRun() {
    TMainForm &form = *Form;
    {
        const TBusyScope busy(form.Busy);
        SetControlTreeEnabled(form.ModuleDetectionLMDGroupBox, true);
        form.SaveSettingsButton->setEnabled(!form.AutoSaveSettingsLMDCheckBox->isChecked());
        form.MainLMDSimplePanel->setEnabled(true);
        form.MainLMDPageControl->setEnabled(true);
        form.MainLMDPageControl->widget(0)->setEnabled(true);

        if (form.ModuleState == kModuleReady) {
            form.AdcStreamLMDSimplePanel->setEnabled(true);
            SetControlTreeEnabled(form.AdcGroupParsLMDGroupBox, true);
            form.AdcIndividualParsLMDGroupBox->setEnabled(true);
            form.EnableChannelPanels();
            form.StartMultimeterLMDSpeedButton->setEnabled(true);
            form.StartMultimeterLMDSimplePanel->setVisible(true);
            form.MultimeterLMDSimplePanel->setEnabled(true);

            const bool selectable = form.Descriptor.Variant != 0;
            for (QWidget *w : {static_cast<QWidget *>(form.VoltageReferenceLabLMDLabel),
                               static_cast<QWidget *>(form.ReferenceVoltageLMDComboBox),
                               static_cast<QWidget *>(form.RefVoltageForClbCoeffsLMDLabel),
                               static_cast<QWidget *>(form.RefVoltageForClbCoeffsLMDComboBox)})
                w->setEnabled(selectable);
            if (!selectable) {
                form.ReferenceVoltageLMDComboBox->setCurrentIndex(1);
                form.RefVoltageForClbCoeffsLMDComboBox->setCurrentIndex(1);
            }
        }
    }

    IniFile.reset();
    if (SavedCursor == 1) {
        QApplication::restoreOverrideCursor();
        SavedCursor = 0;
    }
}
