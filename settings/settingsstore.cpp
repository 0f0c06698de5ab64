/*
 * Moves application and module settings between plain records and an INI file object. Four writers
 * put either record values or fixed defaults under the app, detection and module sections, and
 * five readers take values back, each with a fallback for an absent key. The writers chain their
 * calls with && or early returns, so the first failed write stops the rest. UpdateFile is reached
 * only when every write before it succeeded. Per-channel and per-range keys come from
 * ChannelEnableKey, ChannelRangeKey and DisplayPrecisionKey, indexed 0..kChannelCount-1 and
 * 0..kRangeCount-1.
 */
#include "settings/settingsstore.h"

#include <cstddef>

namespace settings {
namespace {

// Turns a loop counter into an array index; callers pass only non-negative loop indices, so the
// cast keeps the value.
std::size_t At(int index) {
    return static_cast<std::size_t>(index);
}

} // namespace

// The detection keys are nested: the slot is written only after the crate serial was written, so a
// ModuleSlot without a CrateSerial leaves both keys untouched.
bool WriteAppSettings(TIniFile &ini, const AppSettings &values) {
    bool ok = ini.WriteBool(kAppSection, kAutoSaveKey, values.AutoSave) &&
              ini.WriteInteger(kAppSection, kWindowTopKey, values.WindowTop) &&
              ini.WriteInteger(kAppSection, kWindowLeftKey, values.WindowLeft);
    if (ok && values.CrateSerial) {
        ok = ini.WriteString(kDetectionSection, kCrateSerialKey, *values.CrateSerial);
        if (ok && values.ModuleSlot) {
            ok = ini.WriteInteger(kDetectionSection, kModuleSlotKey, *values.ModuleSlot);
        }
    }
    return ok && ini.UpdateFile();
}

// All enable flags are written before the common range, then all per-channel ranges; any false
// return exits at once and skips UpdateFile.
bool WriteModuleSettings(TIniFile &ini, const ModuleSettings &values) {
    if (!ini.WriteBool(kModuleSection, kAllChannelsKey, values.AllChannels)) {
        return false;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (!ini.WriteBool(kModuleSection, ChannelEnableKey(i), values.ChannelEnabled[At(i)])) {
            return false;
        }
    }
    if (!ini.WriteInteger(kModuleSection, kCommonRangeKey, values.CommonRange)) {
        return false;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (!ini.WriteInteger(kModuleSection, ChannelRangeKey(i), values.ChannelRange[At(i)])) {
            return false;
        }
    }
    return ini.WriteInteger(kModuleSection, kReferenceVoltageKey, values.ReferenceVoltage) &&
           ini.UpdateFile();
}

// Every default goes in as text, the boolean and integers included, and the crate serial is
// written as an empty string.
bool WriteDefaultAppSettings(TIniFile &ini) {
    return ini.WriteString(kAppSection, kAutoSaveKey, QStringLiteral("0")) &&
           ini.WriteString(kAppSection, kWindowTopKey, QStringLiteral("-1")) &&
           ini.WriteString(kAppSection, kWindowLeftKey, QStringLiteral("-1")) &&
           ini.WriteString(kAppSection, kCoefsSourceKey, QStringLiteral("0")) &&
           ini.WriteString(kDetectionSection, kCrateSerialKey, QString()) &&
           ini.WriteString(kDetectionSection, kModuleSlotKey, QStringLiteral("-1")) &&
           ini.UpdateFile();
}

// No per-channel range or enable-off keys are written here, so ReadModuleSettings falls back to
// kChannelRangeFallback for each channel's range.
bool WriteDefaultModuleSettings(TIniFile &ini) {
    if (!ini.WriteString(kModuleSection, kMaxAcquisitionTimeKey, QStringLiteral("0.5")) ||
        !ini.WriteString(kModuleSection, kReferenceVoltageKey, QStringLiteral("1")) ||
        !ini.WriteString(kModuleSection, kAllChannelsKey, QStringLiteral("1"))) {
        return false;
    }
    for (int i = 0; i < kChannelCount; ++i) {
        if (!ini.WriteString(kModuleSection, ChannelEnableKey(i), QStringLiteral("1"))) {
            return false;
        }
    }
    if (!ini.WriteString(kModuleSection, kCommonRangeKey, QStringLiteral("0"))) {
        return false;
    }
    for (int r = 0; r < kRangeCount; ++r) {
        if (!ini.WriteString(kModuleSection, DisplayPrecisionKey(r), QStringLiteral("4"))) {
            return false;
        }
    }
    return ini.UpdateFile();
}

// A null file gives the default record: an empty serial and kModuleSlotFallback as the slot.
DetectionSettings ReadDetectionSettings(const TIniFile *ini) {
    DetectionSettings values;
    if (ini != nullptr) {
        values.CrateSerial = ini->ReadString(kDetectionSection, kCrateSerialKey, QString());
        values.ModuleSlot =
            ini->ReadInteger(kDetectionSection, kModuleSlotKey, kModuleSlotFallback);
    }
    return values;
}

WindowPosition ReadWindowPosition(const TIniFile &ini) {
    return {ini.ReadInteger(kAppSection, kWindowTopKey, kWindowEdgeFallback),
            ini.ReadInteger(kAppSection, kWindowLeftKey, kWindowEdgeFallback)};
}

// The boolean fallback is passed as 1 or 0, so an absent key gives kAutoSaveFallback back and any
// non-zero stored integer reads as true.
bool ReadAutoSave(const TIniFile &ini) {
    return ini.ReadInteger(kAppSection, kAutoSaveKey, kAutoSaveFallback ? 1 : 0) != 0;
}

// Each range's stored precision goes through CapDisplayPrecision first, and that same capped value
// builds the DisplayFormat text, so the two arrays agree index by index.
StoredModuleSettings ReadModuleSettings(const TIniFile &ini) {
    StoredModuleSettings values;
    values.MaxAcquisitionTime =
        ini.ReadFloat(kModuleSection, kMaxAcquisitionTimeKey, kMaxAcquisitionTimeFallback);
    for (int r = 0; r < kRangeCount; ++r) {
        const std::uint16_t precision = CapDisplayPrecision(
            ini.ReadInteger(kModuleSection, DisplayPrecisionKey(r), kDisplayPrecisionFallback));
        values.DisplayPrecision[At(r)] = precision;
        values.DisplayFormat[At(r)] = DisplayFormat(precision);
    }
    values.AllChannels = ini.ReadBool(kModuleSection, kAllChannelsKey, kAllChannelsFallback);
    values.CommonRange = ini.ReadInteger(kModuleSection, kCommonRangeKey, kCommonRangeFallback);
    values.ReferenceVoltage =
        ini.ReadInteger(kModuleSection, kReferenceVoltageKey, kReferenceVoltageFallback);
    for (int i = 0; i < kChannelCount; ++i) {
        values.ChannelEnabled[At(i)] =
            ini.ReadBool(kModuleSection, ChannelEnableKey(i), kChannelEnableFallback);
        values.ChannelRange[At(i)] =
            ini.ReadInteger(kModuleSection, ChannelRangeKey(i), kChannelRangeFallback);
    }
    return values;
}

int ReadCoefsSource(const TIniFile &ini) {
    return ini.ReadInteger(kAppSection, kCoefsSourceKey, kCoefsSourceFallback);
}

} // namespace settings
