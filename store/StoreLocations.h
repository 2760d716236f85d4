#pragma once
// Where the store and the shared folders live, and the storage allowance
// recorded at start-up.
//
// On this platform: the store file in the application's data folder; the
// application group's shared container is a folder named by the group
// identifier in the user's data home; "reports" in the documents folder.
// Folders are created private to the user (mode 0700).

#include <QSettings>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zirv {

// What makePrivateFolder does with a folder that exists already.
enum class ExistingFolder {
    keep,        // left as it is (a folder the user chose, which may be shared)
    makePrivate, // the program's own: closed to others when the user owns it
};

// Creates `path` and any missing parents with mode 0700. An existing folder is
// not an error; its parents are always left as they are.
bool makePrivateFolder(const QString& path, QString* error = nullptr,
                       ExistingFolder existing = ExistingFolder::keep);

// The application group's shared container, created if missing; none when
// there is no data home or the folder cannot be made.
std::optional<QString> sharedContainerPath();

// diskGiB / 10 rounded half away from zero, at least 1.
int storageAllowance(double diskGiB);
// Writes the allowance under "localDataStorageSize" when it is greater than
// the stored value (absent or 0 counting as 1); answers whether it wrote.
bool recordStorageAllowance(QSettings& settings, int allowance);

// The inputs of the start-up completion. The shared container and the disk
// size are looked up when their step comes: finding the container creates it,
// and the documents folder may only exist once "reports" has been made in it.
struct StoreLocationInputs {
    std::optional<QUrl> storeUrl; // none: skip everything
    // Finds (creating) the application group's shared container; none, or
    // an answer of none: there is no such container.
    std::function<std::optional<QString>()> findSharedContainer;
    QString documents;
    // Reads the size in GiB of the file system holding the documents folder;
    // none: 8 GiB, as for a size that cannot be read.
    std::function<double()> readDiskGiB;
};

enum class PrepareOutcome { done, skipped, noSharedContainer };

// The steps of the start-up completion, in this order: print the store
// location, find the shared container, print it, make its "choreography",
// "audio" and "video" folders and "reports" in the documents folder, then
// read the disk size and record the allowance. Does not end the process.
PrepareOutcome prepareStoreLocations(const StoreLocationInputs& inputs, QSettings& settings);

// The start-up completion: runs on the main thread once the store opening has
// reported. Ends the process with status 1 when there is no shared container.
void prepareStoreLocations();

} // namespace zirv
