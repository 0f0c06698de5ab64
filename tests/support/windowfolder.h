#pragma once
// A folder of its own for a window under test: made the current directory,
// where discovery looks for the firmware file (the image the build writes beside
// the tests is copied there, since the simulated module checks it), and the
// settings folder, so no test meets another's files.

#include "settings/settingskeys.h"
#include "wire/kovadefs.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// False when the folder or the firmware file cannot be made.
inline bool EnterWindowFolder(const QTemporaryDir &dir, QString &previousDir) {
    if (!dir.isValid())
        return false;
    const QString firmware = QStringLiteral(KOVA8_FIRMWARE_FILE);
    if (!QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(firmware),
                     dir.filePath(firmware)))
        return false;
    previousDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    settings::SetSettingsDirectory(dir.path());
    return true;
}

inline void LeaveWindowFolder(const QString &previousDir) {
    settings::SetSettingsDirectory(QString());
    QDir::setCurrent(previousDir);
}
