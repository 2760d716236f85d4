/*
 * Builds the fixtures the upload tests share. RunControlWorld opens its own store synchronously in
 * a private temporary folder, keeps its keychain in a file in that folder, holds a UTC clock the
 * test sets by hand, and records each log-in the engine asks for instead of performing it. Its
 * environment() hands out pointers to the world's own members and to the given hub, so both must
 * outlive what is built from it. ModifiedCounter tallies store-modified posts. contentOf, itemsAt
 * and itemIn make file contents and media items for the checks.
 */
#include "UploadTestSupport.h"

#include "app/core/MainThread.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace zirv::test {

// The initialisers use `dir`, which works only because the header declares `dir` before
// `controller` and `keychain`; reordering those members would build them from a folder that does
// not exist yet.
RunControlWorld::RunControlWorld()
    : controller(CoreDataController::create(QStringLiteral("User")))
    , keychain(UtilKeychain::Backend::file, QString::fromStdString((dir / "credentials").string()))
    , now(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC)
{
    EXPECT_TRUE(controller);
    // With asynchronous adding switched off, loadStore has finished by the time it returns, so the
    // check on the next line can see the loaded store.
    controller->shouldAddStoreAsynchronously = false;
    controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
    EXPECT_TRUE(controller->isStoreLoaded());
    // The holder gets the same controller the tests write through with context(), so run control
    // and the test read one store.
    holder.setMyData(controller);
}

UploadEnvironment RunControlWorld::environment(NotificationHub& hub)
{
    UploadEnvironment environment;
    environment.holder = &holder;
    environment.hub = &hub;
    // The lambda reads `now` at each call rather than copying it here, so a test that changes
    // `now` after building the environment moves the engine's clock too.
    environment.now = [this] { return now; };
    environment.keychain = keychain;
    return environment;
}

void RunControlWorld::recordLogins(ContentCache& cache)
{
    // Replaces the engine's log-in start, so no log-in takes place; each request is appended to
    // `logins` as an (email, password) pair in the order it was asked for.
    cache.startLogin = [this](const QString& email, const QString& password) { logins.emplace_back(email, password); };
}

void RunControlWorld::storeAccount(const std::optional<QUuid>& token, const QString& email,
                                   const QDateTime& whenCreated)
{
    AccountValues values;
    values.email = email;
    values.whenCreated = whenCreated;
    values.status = 1;
    // Writes through the view context, the one run control reads via the holder; a failed write
    // fails the test at this point rather than surfacing later as a missing account.
    EXPECT_TRUE(CDUser_Account().storeAccount(context(), token, values));
}

// The handler runs for every post of userDataStoreModified on the hub. Once a single post arrives
// off the main thread or carries userInfo, m_allOnMain stays false for the rest of the counter's
// life.
ModifiedCounter::ModifiedCounter(NotificationHub& hub)
    : m_subscription(hub.observe(notify::userDataStoreModified, [this](const Notification& n) {
        ++m_count;
        m_allOnMain = m_allOnMain && isMainThread() && !n.userInfo;
    }))
{
}

// Fills `size` bytes from (seed * 131 + i * 7) & 0xff, then appends the seed in decimal, so the
// result is size plus the seed's digit count long. For example seed 2, size 2 gives bytes 6 and
// 13, then "2": three bytes in all.
QByteArray contentOf(int seed, int size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = static_cast<char>((seed * 131 + i * 7) & 0xff);
    content.append(QByteArray::number(seed));
    return content;
}

std::vector<MediaItemRef> itemsAt(const ContentCache& cache, const std::filesystem::path& location)
{
    // Compares whole paths for equality, so an item whose path differs only in spelling, such as a
    // trailing separator, is not returned.
    return cache.mediaItemsList.filter(
        [&](const MediaItemRef& item) { return item->fileLocation == location; });
}

MediaItemRef itemIn(ProcessingState state, int64_t size, int64_t mediaType,
                    const std::filesystem::path& location)
{
    auto item = std::make_shared<mediaItemStatus>();
    // The id is "id-<ordinal>-<size>": with an ordinal of 3 and size 10 it reads "id-3-10". Two
    // items made with the same state and size therefore share an id, and the checksum copies that
    // id.
    item->uniqueId = QStringLiteral("id-%1-%2").arg(ordinal(state)).arg(size);
    item->checksum = item->uniqueId;
    item->currentStatus = state;
    item->size = size;
    item->mediaType = mediaType;
    item->fileLocation = location;
    // As intake records them, for an item whose file is there.
    if (const std::optional<FileChecksum> taken = fileChecksum(location)) {
        item->size = taken->size;
        item->contentSha1 = taken->sha1;
        item->fileIdentity = taken->identity;
    }
    return item;
}

} // namespace zirv::test
