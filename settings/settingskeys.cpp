/*
 * Builds the settings file's path and the names of its per-channel and per-range keys. The folder
 * is the one set by SetSettingsDirectory if it is not empty, else the executable's folder or the
 * user's configuration folder, chosen by the build. MakeUserSettingsFolderFor creates only that
 * user folder. The key builders join fixed text with a 1-based channel number or a range caption.
 */
#include "settings/settingskeys.h"

#include "measurement/rangetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace settings {
namespace {

QString &SettingsDirectoryOverride() {
    // A function-local static, empty until SetSettingsDirectory sets it; empty means no override.
    static QString folder;
    return folder;
}

// $XDG_CONFIG_HOME/kova8-duvu, else ~/.config/kova8-duvu.
QString UserSettingsFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(kUserSettingsFolderName.toString());
}

QString ChannelNumber(int channelIndex) {
    // Keys number channels from 1: index 0 gives "1".
    return QString::number(channelIndex + 1);
}

} // namespace

SettingsRule BuildSettingsRule() {
#if KOVA_PACKAGE_BUILD
    return SettingsRule::UserFolder;
#else
    return SettingsRule::BesideExecutable;
#endif
}

QString SettingsFolderFor(SettingsRule rule, const QString &exeFolder) {
    if (rule == SettingsRule::BesideExecutable) {
        return exeFolder;
    }
    return UserSettingsFolder();
}

QString SettingsFilePath() {
    QString folder = SettingsDirectoryOverride();
    if (folder.isEmpty()) {
        folder = SettingsFolderFor(BuildSettingsRule(), QCoreApplication::applicationDirPath());
    }
    return QDir(folder).filePath(kSettingsFileName.toString());
}

void SetSettingsDirectory(const QString &folder) {
    SettingsDirectoryOverride() = folder;
}

bool MakeUserSettingsFolderFor(const QString &filePath) {
    const QString folder = QFileInfo(filePath).absolutePath();
    // cleanPath makes spellings such as "a/b/" and "a/./b" compare equal to "a/b".
    if (QDir::cleanPath(folder) != QDir::cleanPath(UserSettingsFolder())) {
        return true;
    }
    // mkpath also makes missing parent folders and returns true when the folder already exists.
    return QDir().mkpath(folder);
}

QString ChannelEnableKey(int channelIndex) {
    return QStringLiteral("АЦП. Управление каналом ") + ChannelNumber(channelIndex);
}

QString ChannelRangeKey(int channelIndex) {
    return QStringLiteral("АЦП. Управление входным диапазоном канала ") +
           ChannelNumber(channelIndex);
}

QString DisplayPrecisionKey(int rangeIndex) {
    return QStringLiteral("АЦП. Диапазон ") + RangeCaption(rangeIndex) +
           QStringLiteral(". DC precision");
}

std::uint16_t CapDisplayPrecision(int stored) {
    // A stored 9 gives 7 and a stored 3 stays 3.
    return std::min(static_cast<std::uint16_t>(stored), kMaxDisplayPrecision);
}

QString DisplayFormat(std::uint16_t precision) {
    return QStringLiteral("0.") + QString(precision, QLatin1Char('0'));
}

} // namespace settings
