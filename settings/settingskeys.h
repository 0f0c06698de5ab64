#pragma once
// Names of the settings file, its sections and its keys, and the small value
// rules that go with them. Keys hold inner runs of blanks and one Latin letter
// among Cyrillic ones; they are written here once, byte for byte, and used
// from here everywhere.

#include "wire/kovadefs.h"

#include <QString>
#include <QStringView>

#include <cstdint>

namespace settings {

inline constexpr int kChannelCount = KOVA8_MAX_CHANNELS;
inline constexpr int kRangeCount = KOVA8_RANGE_COUNT;

inline constexpr QStringView kSettingsFileName = u"Kova8_Duvu.ini";
// The folder under the user's configuration folder for an installed program.
inline constexpr QStringView kUserSettingsFolderName = u"kova8-duvu";

// Where the settings file lives is fixed by how the program was built, never
// by a test made at run time.
enum class SettingsRule {
    // Beside the executable, whether or not that folder may be written (a
    // folder that cannot be written gives the writers' own messages).
    BesideExecutable,
    // kUserSettingsFolderName in $XDG_CONFIG_HOME, else in ~/.config, for every
    // user, root included: an installed program's folder is not the user's.
    UserFolder,
};

// The rule of this build: UserFolder in the package build (KOVA_PACKAGE_BUILD),
// BesideExecutable in every other.
SettingsRule BuildSettingsRule();
// The folder of the settings file under a rule for an executable in exeFolder.
// Nothing is created or tested on the disk.
QString SettingsFolderFor(SettingsRule rule, const QString &exeFolder);
// Full path of the settings file: the folder a test set with
// SetSettingsDirectory, else SettingsFolderFor the build's rule and the
// executable's folder; then the file name. Built anew on every call, as every
// settings operation builds it when it runs.
QString SettingsFilePath();
// An empty folder restores the build's rule.
void SetSettingsDirectory(const QString &folder);
// Called before a settings file is written: when filePath lies in the user's
// settings folder (UserFolder's) and that folder is missing, it is made, with
// the configuration folder above it. Any other folder is left as it is, so a
// missing one makes the write fail. False when the folder cannot be made.
bool MakeUserSettingsFolderFor(const QString &filePath);

// Section "Приложение. Общие".
inline constexpr QStringView kAppSection = u"Приложение. Общие";
inline constexpr QStringView kAutoSaveKey = u"Сохранение настроек";
inline constexpr QStringView kWindowTopKey = u"Top    основной панели";
inline constexpr QStringView kWindowLeftKey = u"Left   основной панели";
inline constexpr QStringView kCoefsSourceKey = u"Источник загрузки корректировочных коэфф.";

// Section "Приложение. Обнаружение".
inline constexpr QStringView kDetectionSection = u"Приложение. Обнаружение";
inline constexpr QStringView kCrateSerialKey = u"Серийный номер KOVA крейта";
inline constexpr QStringView kModuleSlotKey = u"Слот модуля";

// Section "Модуль KOVA8".
inline constexpr QStringView kModuleSection = u"Модуль KOVA8";
// The M of the second word is the Latin letter.
inline constexpr QStringView kMaxAcquisitionTimeKey = u"АЦП. Mаксимальное время сбора данных, с";
inline constexpr QStringView kAllChannelsKey = u"АЦП. Групповое управление каналами";
inline constexpr QStringView kCommonRangeKey = u"АЦП. Групповое управление входным диапазоном";
inline constexpr QStringView kReferenceVoltageKey =
    u"АЦП. Управление источником опорного напряжения";

// "АЦП. Управление каналом N" for channel index 0..7 (N = index + 1).
QString ChannelEnableKey(int channelIndex);
// "АЦП. Управление входным диапазоном канала N" for channel index 0..7.
QString ChannelRangeKey(int channelIndex);
// "АЦП. Диапазон " + the range's caption (RangeCaption, measurement/rangetable.h)
// + ". DC precision" for range index 0..7: the window's range list and the keys
// name a range with the same text.
QString DisplayPrecisionKey(int rangeIndex);

// Fallbacks of the readers.
inline constexpr bool kAutoSaveFallback = false;
inline constexpr int kWindowEdgeFallback = -1; // -1: keep the position the window opens at
inline constexpr int kCoefsSourceFallback = 1;
inline constexpr int kModuleSlotFallback = -1;
inline constexpr double kMaxAcquisitionTimeFallback = 0.05;
inline constexpr int kDisplayPrecisionFallback = 4;
inline constexpr bool kAllChannelsFallback = true;
inline constexpr int kCommonRangeFallback = 0;
inline constexpr int kReferenceVoltageFallback = 1;
inline constexpr bool kChannelEnableFallback = true;
inline constexpr int kChannelRangeFallback = 0;

inline constexpr std::uint16_t kMaxDisplayPrecision = 7;

// The stored precision taken as an unsigned 16-bit count (so -1 is 65535)
// and lowered to 7 when above it.
std::uint16_t CapDisplayPrecision(int stored);
// "0." followed by `precision` zeros: 4 gives "0.0000", 0 gives "0.".
QString DisplayFormat(std::uint16_t precision);

} // namespace settings
