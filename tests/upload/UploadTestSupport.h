#pragma once
// Helpers shared by the upload engine's tests.

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "store/CDUser_Account.h"
#include "tests/support/TempDir.h"
#include "upload/ContentCache.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace zirv::test {

// What run control reads: a store of its own, loaded, in a private folder; a
// keychain kept in a file there; a clock the test moves; and a record of the
// log-ins the engine asks for.
class RunControlWorld {
public:
    RunControlWorld();

    // Run control on `hub`, with this store, keychain and clock, no scheduler.
    UploadEnvironment environment(NotificationHub& hub);
    // Wires the engine's log-in hook to `logins`.
    void recordLogins(ContentCache& cache);

    // Writes the account record.
    void storeAccount(const std::optional<QUuid>& token, const QString& email,
                      const QDateTime& whenCreated = QDateTime());
    StoreContext& context() { return controller->viewContext(); }

    TempDir dir;
    CoreDataShared holder;
    std::shared_ptr<CoreDataController> controller;
    UtilKeychain keychain;
    QDateTime now;
    std::vector<std::pair<QString, QString>> logins;
};

// Counts the "userDataStoreModified" posts of one hub and checks they arrive
// on the main thread.
class ModifiedCounter {
public:
    explicit ModifiedCounter(NotificationHub& hub);
    int count() const { return m_count; }
    bool allOnMainThread() const { return m_allOnMain; }

private:
    int m_count = 0;
    bool m_allOnMain = true;
    NotificationHub::Subscription m_subscription;
};

// Distinct content for each seed.
QByteArray contentOf(int seed, int size = 64);

// The items of a list whose location is `location`.
std::vector<MediaItemRef> itemsAt(const ContentCache& cache, const std::filesystem::path& location);

// A free-standing item in a given state, for the display rows.
MediaItemRef itemIn(ProcessingState state, int64_t size, int64_t mediaType = 0,
                    const std::filesystem::path& location = "/music/a.mp3");

} // namespace zirv::test
