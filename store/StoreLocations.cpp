/*
 * Prepares the folders the store relies on at start-up and records a storage allowance derived
 * from the disk size. makePrivateFolder walks an absolute path from the root, creating each
 * missing level with mode 0700 and tightening only the last level. sharedContainerPath and the
 * folder steps of prepareStoreLocations build on it. The testable prepareStoreLocations gets its
 * lookups through StoreLocationInputs and answers an outcome. The parameterless one fills those
 * inputs from the platform and the controller, and ends the process when the shared container is
 * missing.
 */
#include "StoreLocations.h"

#include "BuildValues.h"
#include "app/core/Console.h"
#include "store/CoreDataController.h"
#include "upload/util/UtilFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace zirv {

bool makePrivateFolder(const QString& path, QString* error, ExistingFolder existing)
{
    // Rebuilding the cleaned absolute path one part at a time creates each parent in turn, so
    // "/a/b/c" tries "/a", then "/a/b", then "/a/b/c".
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString current;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(current);
        // A level that already exists is accepted like a new one, but stat must then confirm that
        // it is a folder.
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
            struct stat info {};
            if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                // The folder itself (not the ones above it, which may be the
                // user's own) is closed to others, also when an earlier
                // version made it open; only its owner can change that.
                const bool tighten = existing == ExistingFolder::makePrivate && i == parts.size() - 1
                    && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid();
                // Masking with 07700 clears the group and other bits and keeps the owner and
                // special bits, so 0755 becomes 0700; a failed chmod falls through to the error.
                if (!tighten || ::chmod(native.constData(), info.st_mode & 07700) == 0)
                    continue;
            } else {
                // A failed stat or an existing non-folder is reported as "not a directory" in the
                // message.
                errno = ENOTDIR;
            }
        }
        if (error)
            *error = QStringLiteral("Cannot create folder %1: %2")
                         .arg(current, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

std::optional<QString> sharedContainerPath()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return std::nullopt;
    const QString container = dataHome + QLatin1Char('/') + QString::fromUtf8(build::appGroupId);
    if (!makePrivateFolder(container, nullptr, ExistingFolder::makePrivate))
        return std::nullopt;
    return container;
}

int storageAllowance(double diskGiB)
{
    // For example, 256 GiB gives 25.6, which rounds to 26; 3 GiB gives 0.3, which rounds to 0 and
    // is then raised to 1.
    const long long allowance = std::llround(diskGiB / 10.0); // halves away from zero
    return static_cast<int>(std::max(1LL, allowance));
}

bool recordStorageAllowance(QSettings& settings, int allowance)
{
    int stored = settings.value(QStringLiteral("localDataStorageSize"), 0).toInt();
    if (stored == 0)
        stored = 1;
    // The recorded allowance only grows: with nothing stored, an allowance of 1 writes nothing,
    // while 26 is written and synced at once.
    if (allowance <= stored)
        return false;
    settings.setValue(QStringLiteral("localDataStorageSize"), allowance);
    settings.sync();
    return true;
}

PrepareOutcome prepareStoreLocations(const StoreLocationInputs& inputs, QSettings& settings)
{
    if (!inputs.storeUrl)
        return PrepareOutcome::skipped;
    consoleLine(QStringLiteral("Local data store location is at ") + inputs.storeUrl->toString());
    // A missing finder is treated the same as a finder that answers none.
    const std::optional<QString> container =
        inputs.findSharedContainer ? inputs.findSharedContainer() : std::nullopt;
    if (!container) {
        consoleLine(QStringLiteral("Cannot create shared group location"));
        return PrepareOutcome::noSharedContainer;
    }
    consoleLine(QStringLiteral("Shared data store location is at ")
                + QUrl::fromLocalFile(*container + QLatin1Char('/')).toString());
    auto create = [](const QString& path, ExistingFolder existing) {
        QString error;
        // A folder that cannot be made is printed, but the remaining steps still run and the
        // outcome is unchanged.
        if (!makePrivateFolder(path, &error, existing))
            consoleLine(error);
    };
    for (const char* name : {"choreography", "audio", "video"})
        create(*container + QLatin1Char('/') + QLatin1String(name), ExistingFolder::makePrivate);
    // A folder of that name may be the user's own.
    create(inputs.documents + QStringLiteral("/reports"), ExistingFolder::keep);
    // Measured only now: on a first start the documents folder has just been made.
    const double diskGiB = inputs.readDiskGiB ? inputs.readDiskGiB() : UtilFile::gibibytesOrDefault(std::nullopt);
    recordStorageAllowance(settings, storageAllowance(diskGiB));
    return PrepareOutcome::done;
}

void prepareStoreLocations()
{
    StoreLocationInputs inputs;
    // Without a controller the store URL stays empty, so every step is skipped.
    if (std::shared_ptr<CoreDataController> controller = CoreDataShared::shared().myData())
        inputs.storeUrl = controller->defaultStoreURL();
    inputs.findSharedContainer = sharedContainerPath;
    inputs.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    inputs.readDiskGiB = UtilFile::fileSystemSizeInGB;
    QSettings settings;
    if (prepareStoreLocations(inputs, settings) == PrepareOutcome::noSharedContainer)
        std::exit(1);
}

} // namespace zirv
