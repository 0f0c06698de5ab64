// Settings load and save: the controls and fields on one side, the settings
// file on the other.

#include "forms/mainform.h"

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "settings/settingskeys.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstring>
#include <new>

namespace {

// Caption of both failure messages SaveIniFile shows; the next one captions every message
// CreateDefaultIniFile shows.
const QString kSaveCaption = QStringLiteral("ОШИБКА SaveIniFile()!!!");
const QString kDefaultCaption = QStringLiteral("ОШИБКА CreateDefaultIniFile()!");

// The time the save button stays disabled after a save, as feedback.
constexpr unsigned long kSaveFeedbackMs = 500;

// An index that names no item of the list leaves it without a selection.
void SelectIndex(QComboBox *list, int index) {
    // For example, a stored range index of 6 on a list of 4 items, or any negative index, both end
    // as -1.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// The whole fixed-size field is handed to the code-page conversion, so its length always comes
// from kSerialBytes.
QString SerialText(const std::array<char, kSerialBytes> &serial) {
    return platform::FieldFromCodePage(serial.data(), serial.size());
}

} // namespace

void TMainForm::BindSettingsHandlers() {
    connect(SaveSettingsButton, &QPushButton::clicked, this,
            [this] { SaveSettingsButtonClick(SaveSettingsButton); });
    connect(AutoSaveSettingsLMDCheckBox, &QCheckBox::stateChanged, this,
            [this] { AutoSaveSettingsLMDCheckBoxChange(); });
}

// `ini` and `errorText` are reset first, so every false return leaves no file object behind. A
// missing file is made in three steps: the user folder, an empty file opened NewOnly (which fails
// if a file appeared meanwhile), then the default settings. The object built at the end is the
// caller's own and is separate from the IniFile field.
bool TMainForm::OpenIniFile(std::unique_ptr<TIniFile> &ini, QString &errorText) {
    const QString path = settings::SettingsFilePath();
    ini.reset();
    errorText.clear();
    const QFileInfo info(path);
    // A folder (or anything else that is no file) where the file belongs is a
    // file that cannot be created there.
    if (info.exists() && !info.isFile()) {
        errorText = QStringLiteral("Не могу создать файл настроек!");
        return false;
    }
    if (!info.exists()) {
        QFile file(path);
        if (!settings::MakeUserSettingsFolderFor(path) ||
            !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            errorText = QStringLiteral("Не могу создать файл настроек!");
            return false;
        }
        // Closed before CreateDefaultIniFile reopens the same path through its own file object.
        file.close();
        if (!CreateDefaultIniFile(path)) {
            // errorText stays empty here because the default-settings writer has already shown its
            // message.
            return false;
        }
    }
    try {
        ini = std::make_unique<TIniFile>(path);
    } catch (const std::bad_alloc &) {
        errorText = QStringLiteral("Не могу выделить память под файл настроек!");
        return false;
    }
    return true;
}

settings::DetectionSettings TMainForm::ReadDetectionSettings(const TIniFile *ini) const {
    return settings::ReadDetectionSettings(ini);
}

void TMainForm::ReadWindowPosition(const TIniFile *ini) {
    if (ini == nullptr) {
        return;
    }
    // Each edge on its own; nothing checks them against the screen.
    const int top = ini->ReadInteger(settings::kAppSection, settings::kWindowTopKey,
                                     settings::kWindowEdgeFallback);
    // A read of -1 leaves that edge where it is. The top edge moves first, keeping x; the left
    // edge then moves, keeping the new y.
    if (top != -1) {
        move(x(), top);
    }
    const int left = ini->ReadInteger(settings::kAppSection, settings::kWindowLeftKey,
                                      settings::kWindowEdgeFallback);
    if (left != -1) {
        move(left, y());
    }
}

// The autosave box is set, then the module settings are loaded. The coefficient steps run only for
// a ready module. Each step sits left of `&& ok`, so it runs even after an earlier failure. For
// example, module settings true and coefficients false still run the check and return false.
bool TMainForm::LoadIniFile(const TIniFile *ini) {
    if (ini == nullptr) {
        return false;
    }
    AutoSaveSettingsLMDCheckBox->setChecked(settings::ReadAutoSave(*ini));
    bool ok = LoadModuleSettings(ini);
    if (ModuleState == kModuleReady) {
        ok = LoadCorrectionCoefs(ini) && ok;
        ok = CheckCorrectionCoefs() && ok;
    }
    return ok;
}

// The numeric fields are filled before the busy scope. The scope then keeps the control changes
// below from running their handlers, which return at once while Busy is set.
bool TMainForm::LoadModuleSettings(const TIniFile *ini) {
    if (ini == nullptr) {
        return false;
    }
    const settings::StoredModuleSettings stored = settings::ReadModuleSettings(*ini);
    MaxAcquisitionTime = stored.MaxAcquisitionTime;
    for (int r = 0; r < kRangeCount; ++r) {
        DisplayPrecision[r] = stored.DisplayPrecision[static_cast<std::size_t>(r)];
        DisplayFormats[r] = stored.DisplayFormat[static_cast<std::size_t>(r)];
    }

    const TBusyScope busy(Busy);
    AllChannelsLMDCheckBox->setCheckState(stored.AllChannels ? Qt::Checked : Qt::Unchecked);
    SelectIndex(CommonInputRangeLMDComboBox, stored.CommonRange);
    SelectIndex(ReferenceVoltageLMDComboBox, stored.ReferenceVoltage);
    // The coefficient reference follows the measurement reference as just clamped, so an unknown
    // stored value clears both lists.
    SelectIndex(RefVoltageForClbCoeffsLMDComboBox, ReferenceVoltageLMDComboBox->currentIndex());
    const bool allChannels = AllChannelsLMDCheckBox->checkState() == Qt::Checked;
    const int commonRange = CommonInputRangeLMDComboBox->currentIndex();
    for (int i = 0; i < kChannelCount; ++i) {
        TKova8AdcChannelFrame *panel = ChannelPanels[i];
        const auto at = static_cast<std::size_t>(i);
        // A stored "all channels" ticks every panel, whatever its own stored flag says.
        panel->ChannelNumberLMDCheckBox->setChecked(allChannels || stored.ChannelEnabled[at]);
        SelectIndex(panel->InputRangeLMDComboBox,
                    commonRange < 0 ? stored.ChannelRange[at] : commonRange);
        panel->ValueLMDEdit->setText(QStringLiteral("--------"));
    }
    // The recount sets the group box's state from the panels. For example, 3 ticked out of
    // kChannelCount gives PartiallyChecked.
    int checkedCount = 0;
    for (TKova8AdcChannelFrame *panel : ChannelPanels) {
        checkedCount += panel->ChannelNumberLMDCheckBox->isChecked() ? 1 : 0;
    }
    if (checkedCount == kChannelCount) {
        AllChannelsLMDCheckBox->setCheckState(Qt::Checked);
    } else if (checkedCount == 0) {
        AllChannelsLMDCheckBox->setCheckState(Qt::Unchecked);
    } else {
        AllChannelsLMDCheckBox->setCheckState(Qt::PartiallyChecked);
    }
    // From here a save writes the loaded settings rather than the cleared controls.
    ControlsContent = TControlsContent::Settings;
    return true;
}

// Each call gets a fresh file object for fileName in the IniFile field. The result is true only
// when both halves were written.
bool TMainForm::SaveIniFile(const QString &fileName) {
    IniFile.reset();
    IniFile = std::make_unique<TIniFile>(fileName);
    const bool appSaved = SaveAppSettings(IniFile.get());
    if (!appSaved) {
        platform::ShowMessageBox(this,
                                 QStringLiteral("Не могу сохранить файл настроек приложения!"),
                                 kSaveCaption, platform::MessageIcon::Information);
    }
    // The module half is attempted whatever the application half gave.
    const bool moduleSaved = SaveModuleSettings(IniFile.get());
    if (!moduleSaved) {
        platform::ShowMessageBox(this, QStringLiteral("Не могу сохранить файл настроек модуля!"),
                                 kSaveCaption, platform::MessageIcon::Information);
    }
    return appSaved && moduleSaved;
}

// The window position is taken from the current geometry. The crate serial and module slot are
// filled only when both lists hold a selection inside the table bounds; otherwise they keep the
// values a new AppSettings starts with.
bool TMainForm::SaveAppSettings(TIniFile *ini) {
    if (ini == nullptr) {
        return false;
    }
    settings::AppSettings values;
    values.AutoSave = AutoSaveSettingsLMDCheckBox->isChecked();
    values.WindowTop = y();
    values.WindowLeft = x();
    const int crate = KovaCratesComboBox->currentIndex();
    // With no crate selected (index -1), neither the serial nor the slot is set.
    if (crate >= 0 && crate < kMaxCrates) {
        values.CrateSerial = SerialText(CrateSerials[static_cast<std::size_t>(crate)]);
        const int module = ModulesComboBox->currentIndex();
        if (module >= 0 && module < kMaxSlots) {
            values.ModuleSlot =
                ModuleSlots[static_cast<std::size_t>(crate)][static_cast<std::size_t>(module)];
        }
    }
    return settings::WriteAppSettings(*ini, values);
}

// The per-channel ranges are saved as the panels show them, even when a common range is selected.
bool TMainForm::SaveModuleSettings(TIniFile *ini) {
    if (ini == nullptr) {
        return false;
    }
    settings::ModuleSettings values;
    // The greyed third state is not "checked".
    values.AllChannels = AllChannelsLMDCheckBox->checkState() == Qt::Checked;
    for (int i = 0; i < kChannelCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        values.ChannelEnabled[at] = ChannelPanels[i]->ChannelNumberLMDCheckBox->isChecked();
        values.ChannelRange[at] = ChannelPanels[i]->InputRangeLMDComboBox->currentIndex();
    }
    values.CommonRange = CommonInputRangeLMDComboBox->currentIndex();
    values.ReferenceVoltage = ReferenceVoltageLMDComboBox->currentIndex();
    return settings::WriteModuleSettings(*ini, values);
}

// IniFile is reset first, so an empty name leaves no file object. Unlike SaveIniFile, a failed
// application half stops here, and the module half is not written.
bool TMainForm::CreateDefaultIniFile(const QString &fileName) {
    IniFile.reset();
    if (fileName.isEmpty()) {
        platform::ShowMessageBox(this,
                                 QStringLiteral("Неправильное название файла штатных настроек!"),
                                 kDefaultCaption, platform::MessageIcon::Information);
        return false;
    }
    try {
        IniFile = std::make_unique<TIniFile>(fileName);
    } catch (const std::bad_alloc &) {
        platform::ShowMessageBox(this,
                                 QStringLiteral("Не могу создать файл штатных настроек '") +
                                     fileName + QStringLiteral("'!"),
                                 kDefaultCaption, platform::MessageIcon::Information);
        return false;
    }
    if (!CreateDefaultAppSettings(IniFile.get())) {
        platform::ShowMessageBox(
            this, QStringLiteral("Не могу создать файл обычных настроек для приложения!"),
            kDefaultCaption, platform::MessageIcon::Information);
        return false;
    }
    if (!CreateDefaultModuleSettings(IniFile.get())) {
        platform::ShowMessageBox(
            this, QStringLiteral("Не могу создать файл обычных настроек для модуля!"),
            kDefaultCaption, platform::MessageIcon::Information);
        return false;
    }
    return true;
}

// A null object gives false without writing anything.
bool TMainForm::CreateDefaultAppSettings(TIniFile *ini) {
    return ini != nullptr && settings::WriteDefaultAppSettings(*ini);
}

bool TMainForm::CreateDefaultModuleSettings(TIniFile *ini) {
    return ini != nullptr && settings::WriteDefaultModuleSettings(*ini);
}

// The button is disabled, the save runs to the settings path, and the window thread sleeps
// kSaveFeedbackMs. The button is then enabled again. Busy stays set throughout, so other handlers
// return at once.
void TMainForm::SaveSettingsButtonClick(QObject *sender) {
    Q_UNUSED(sender);
    if (Busy) {
        return;
    }
    const TBusyScope busy(Busy);
    SaveSettingsButton->setEnabled(false);
    SaveIniFile(settings::SettingsFilePath());
    // No event processing meanwhile: the pause is the save's only feedback.
    QThread::msleep(kSaveFeedbackMs);
    SaveSettingsButton->setEnabled(true);
}

// The popup menu's save does exactly what the save button does, busy check included.
void TMainForm::SaveCurrentSettingsClick() {
    SaveSettingsButtonClick(SaveSettingsButton);
}

// Writes the default settings over the settings file without touching the controls. Any failure is
// reported by CreateDefaultIniFile's own messages.
void TMainForm::SaveDefaultSettingsClick() {
    CreateDefaultIniFile(settings::SettingsFilePath());
}

// With autosave ticked, the manual save button is disabled; clearing the tick makes it usable
// again.
void TMainForm::AutoSaveSettingsLMDCheckBoxChange() {
    if (Busy) {
        return;
    }
    const TBusyScope busy(Busy);
    SaveSettingsButton->setEnabled(!AutoSaveSettingsLMDCheckBox->isChecked());
}
