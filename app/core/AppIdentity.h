#pragma once
// Who the program is to Qt, shared by the window and zirv2cmd: both read and
// write the same settings (localDataStorageSize) and the same data folder.
//
// The settings live in ~/.config/ZIRV/zirv2.conf. Versions before the
// organisation was named wrote them to ~/.config/Unknown Organization/; the
// first start that finds that file and no new one moves it.
//
// The data folder (the store, the credentials file, the record of pending
// transfers) stays ~/.local/share/zirv2: Qt would put the organisation into
// QStandardPaths::AppDataLocation, and the user's store and password file
// would seem lost. Use applicationDataFolder() instead of AppDataLocation.

#include "BuildValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <sys/stat.h>

namespace zirv {

inline constexpr const char* applicationNameText = "zirv2";
inline constexpr const char* organisationNameText = "ZIRV";
inline constexpr const char* organisationDomainText = "zirv.example";

// The folder of the program's own data: the generic data location with the
// application's name, never with the organisation's. Empty where the system
// has no data location.
inline QString applicationDataFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return data;
    return data + QLatin1Char('/') + QCoreApplication::applicationName();
}

// The settings file of `organisation` for this application, where QSettings
// puts it on this system.
inline QString settingsFileOf(const QString& organisation)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + organisation
        + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".conf");
}

// Moves the settings an earlier version wrote without an organisation to the
// organisation's folder, once: never over a file that is already there. The
// moved file and the folder made for it are the user's alone.
inline void moveSettingsOfEarlierVersions()
{
    const QString old = settingsFileOf(QStringLiteral("Unknown Organization"));
    const QString current = settingsFileOf(QCoreApplication::organizationName());
    if (old == current || QFile::exists(current) || !QFile::exists(old))
        return;
    const QString folder = QFileInfo(current).absolutePath();
    if (!QDir(folder).exists()) {
        // Made private from the start; a folder another start made meanwhile
        // is taken as it is.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QDir(folder).exists())
            return;
    }
    // A rename within the same folder tree: another start doing the same at
    // the same time finds the file moved, or moves it itself.
    if (!QFile::rename(old, current))
        return;
    QFile::setPermissions(current, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDir().rmdir(QFileInfo(old).absolutePath()); // only while empty
}

// Names the application, its organisation and version, then moves the
// settings of earlier versions. Called first thing by both programs.
inline void applyApplicationIdentity()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(applicationNameText));
    QCoreApplication::setOrganizationName(QString::fromLatin1(organisationNameText));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organisationDomainText));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::version));
    moveSettingsOfEarlierVersions();
}

} // namespace zirv
