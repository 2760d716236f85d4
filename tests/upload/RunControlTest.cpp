// Run control: what a refresh reads from the account record, which steps it
// starts, what it publishes, what wakes it, the retry and the heartbeat.
// Items are put into the list in the state a test needs; the steps they start
// go to a recording server that answers nothing the test relies on, so what a
// refresh started is read from the running marks right after it returns.

#include "UploadTestSupport.h"

#include "app/core/MainThread.h"
#include "sync/SyncManager.h"
#include "tests/support/EventPump.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaProperty>

#include <algorithm>
#include <future>
#include <random>
#include <thread>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

// Holds every read until released.
class HeldReader final : public MediaMetadataReader {
public:
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    mutable std::atomic<int> reads{0};

    ~HeldReader() override { open(); }
    void open()
    {
        if (!opened.exchange(true))
            release.set_value();
    }
    AudioMetadata readAudio(const std::filesystem::path&) const override
    {
        ++reads;
        gate.wait();
        return {};
    }
    DocumentAttributes readDocument(const std::filesystem::path&) const override
    {
        ++reads;
        gate.wait();
        return {};
    }

private:
    std::atomic<bool> opened{false};
};

// How often each published member was signalled.
struct Signals {
    int statusList = 0;
    int summary = 0;
    int errors = 0;

    explicit Signals(ContentCache& cache)
    {
        QObject::connect(&cache, &ContentCache::statusListChanged, [this] { ++statusList; });
        QObject::connect(&cache, &ContentCache::processingSummaryListChanged, [this] { ++summary; });
        QObject::connect(&cache, &ContentCache::filesHadErrorsChanged, [this] { ++errors; });
    }
    std::array<int, 3> counts() const { return {statusList, summary, errors}; }
};

class RunControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl()));
        reader = std::make_shared<HeldReader>();
    }
    void TearDown() override
    {
        reader->open();
        cache.reset();
        qunsetenv("ZIRV_BACKEND_URL");
    }

    ContentCache& make()
    {
        cache = std::make_unique<ContentCache>(world.environment(hub), reader);
        world.recordLogins(*cache);
        cache->storageAuthorisationOrigin = QString::fromStdString(server.baseUrl());
        return *cache;
    }

    // An item put straight into the list (no announcement).
    MediaItemRef put(ProcessingState state, int64_t size, int64_t mediaType = 0, bool running = false)
    {
        MediaItemRef item = itemIn(state, size, mediaType);
        item->uniqueId = QStringLiteral("item-%1").arg(cache->mediaItemsList.count());
        item->checksum = item->uniqueId;
        item->backblazeFileName = QStringLiteral("F-") + item->uniqueId;
        item->isCurrentlyProcessing = running;
        item->backblazeAccountApiUrlString = QString::fromStdString(server.baseUrl());
        item->backblazeUploadUrlString = QString::fromStdString(server.baseUrl()) + QStringLiteral("/upload");
        cache->mediaItemsList.append(item);
        return item;
    }

    // The items whose running mark is set, by size.
    std::vector<int64_t> runningSizes() const
    {
        std::vector<int64_t> sizes;
        for (const MediaItemRef& item : cache->mediaItemsList.snapshot())
            if (item->isCurrentlyProcessing)
                sizes.push_back(item->size);
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }

    TestHttpServer server;
    NotificationHub hub;
    RunControlWorld world;
    std::shared_ptr<HeldReader> reader;
    std::unique_ptr<ContentCache> cache;
};

std::string consoleOf(const std::function<void()>& work)
{
    ::testing::internal::CaptureStdout();
    work();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(RunControl, WithoutAStoreNothingIsPublishedOrStarted)
{
    world.holder.setMyData(nullptr);
    std::string console = consoleOf([&] { make(); });
    EXPECT_EQ(console, "Unable to create a private context\n");
    Signals heard(*cache);
    put(ProcessingState::localGetFileDetails, 2);
    put(ProcessingState::serverVerifyChecksum, 1);
    put(ProcessingState::processingCompletedError, 3);
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    cache->retryLogin = true;

    console = consoleOf([&] { cache->refresh(); });
    EXPECT_EQ(console, "Unable to create a private context\n");
    EXPECT_EQ(runningSizes(), std::vector<int64_t>{});
    EXPECT_TRUE(cache->statusList().empty());
    EXPECT_TRUE(cache->processingSummaryList().empty());
    EXPECT_FALSE(cache->filesHadErrors());
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(cache->retryLogin);
    EXPECT_EQ(cache->itemAccessToken, QUuid());
    EXPECT_EQ(cache->metadataExtension, QString());
    pumpFor(100ms);
    EXPECT_TRUE(world.logins.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RunControl, NoItemsGiveEmptyListsAndNoErrors)
{
    make();
    Signals heard(*cache);
    cache->refresh();
    EXPECT_TRUE(cache->statusList().empty());
    EXPECT_TRUE(cache->processingSummaryList().empty());
    EXPECT_FALSE(cache->filesHadErrors());
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(RunControl, TheAccountRecordGivesTheSuffixAndTheToken)
{
    const QUuid stored = QUuid::fromString(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    const QUuid earlier = QUuid::fromString(QStringLiteral("{6fa459ea-ee8a-3ca4-894e-db77e160355e}"));
    const struct {
        const char* what;
        bool record;
        std::optional<QUuid> token;
        QDateTime whenCreated;
        QString suffix;
        QUuid accessToken;
    } cases[] = {
        {"creation time and token", true, stored, QDateTime(QDate(2023, 5, 1), QTime(10, 20, 30), Qt::LocalTime),
         QStringLiteral("20230501102030"), stored},
        {"no creation time: the current time", true, stored, QDateTime(),
         world.now.toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")), stored},
        {"no token: the token is kept", true, std::nullopt,
         QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::LocalTime), QStringLiteral("19991231235959"), earlier},
        {"no record: both are kept", false, std::nullopt, QDateTime(), QStringLiteral("kept"), earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunControlWorld fresh;
        NotificationHub quiet;
        if (c.record)
            fresh.storeAccount(c.token, QStringLiteral("coach@example.org"), c.whenCreated);
        ContentCache engine(fresh.environment(quiet), reader);
        engine.metadataExtension = QStringLiteral("kept");
        engine.itemAccessToken = earlier;
        engine.refresh();
        EXPECT_EQ(engine.metadataExtension, c.suffix);
        EXPECT_EQ(engine.itemAccessToken, c.accessToken);
    }
}

TEST_F(RunControl, ARetriedLoginUsesTheStoredPasswordOnce)
{
    const struct {
        const char* what;
        bool record;
        QString email;
        std::optional<QString> password;
        bool logsIn;
        bool retryLoginAfter;
    } cases[] = {
        {"password stored", true, QStringLiteral("coach@example.org"), QStringLiteral("s3cret pass"), true, false},
        {"no password stored", true, QStringLiteral("coach@example.org"), std::nullopt, false, false},
        {"no e-mail address", true, QString(), QStringLiteral("s3cret pass"), false, false},
        {"no account record", false, QString(), std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunControlWorld fresh;
        NotificationHub quiet;
        if (c.record)
            fresh.storeAccount(QUuid::createUuid(), c.email);
        if (c.password)
            fresh.keychain.addItem(keychainService, c.email, *c.password);
        ContentCache engine(fresh.environment(quiet), reader);
        fresh.recordLogins(engine);
        engine.retryLogin = true;
        engine.refresh();
        EXPECT_EQ(engine.retryLogin, c.retryLoginAfter);
        if (c.logsIn) {
            ASSERT_TRUE(pumpUntil([&] { return !fresh.logins.empty(); }));
            EXPECT_EQ(fresh.logins.front(), std::make_pair(c.email, *c.password));
        }
        engine.refresh();
        pumpFor(100ms);
        EXPECT_EQ(fresh.logins.size(), c.logsIn ? 1u : 0u);
    }
}

// Per pending state at most one item runs; the smallest waiting one goes
// first, equal sizes in list order; a state with a running item starts none.
TEST_F(RunControl, EachStateStartsItsSmallestWaitingItemUnlessOneRuns)
{
    make();
    const MediaItemRef big = put(ProcessingState::localGetFileDetails, 3000);
    const MediaItemRef small = put(ProcessingState::localGetFileDetails, 1000);
    const MediaItemRef middle = put(ProcessingState::localGetFileDetails, 2000);
    const MediaItemRef firstOfTwins = put(ProcessingState::backblazeGetBucketDetails, 500);
    const MediaItemRef secondOfTwins = put(ProcessingState::backblazeGetBucketDetails, 500);
    const MediaItemRef running = put(ProcessingState::serverVerifyChecksum, 9000, 0, true);
    const MediaItemRef waiting = put(ProcessingState::serverVerifyChecksum, 10);
    const MediaItemRef finished = put(ProcessingState::processingCompletedOK, 1);
    const MediaItemRef failed = put(ProcessingState::processingCompletedError, 1);

    cache->refresh();
    EXPECT_TRUE(small->isCurrentlyProcessing);
    EXPECT_FALSE(middle->isCurrentlyProcessing);
    EXPECT_FALSE(big->isCurrentlyProcessing);
    EXPECT_TRUE(firstOfTwins->isCurrentlyProcessing);
    EXPECT_FALSE(secondOfTwins->isCurrentlyProcessing);
    EXPECT_FALSE(waiting->isCurrentlyProcessing);
    EXPECT_EQ(waiting->currentStatus, ProcessingState::serverVerifyChecksum);
    EXPECT_FALSE(finished->isCurrentlyProcessing);
    EXPECT_FALSE(failed->isCurrentlyProcessing);

    // While they run, nothing more starts.
    cache->refresh();
    EXPECT_FALSE(middle->isCurrentlyProcessing);
    EXPECT_FALSE(big->isCurrentlyProcessing);
    EXPECT_EQ(runningSizes(), (std::vector<int64_t>{500, 1000, 9000}));
}

// The refresh orders the rows itself (the list stays in a standing order by
// size); the result must be what the plain row builders give.
TEST_F(RunControl, RowsAreTheRowsOfTheWholeList)
{
    make();
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            const auto state = static_cast<ProcessingState>(random() % 11);
            // Pending items run, so that the refresh starts nothing.
            const MediaItemRef item = put(state, static_cast<int64_t>(random() % 40) * 1000, random() % 3,
                                          isPending(state));
            item->errorMessage = QStringLiteral("message %1").arg(random() % 5);
        }
        cache->refresh();
        const std::vector<MediaItemRef> items = cache->mediaItemsList.snapshot();
        // The pass numbers the home panel's actions first (nobody is logged in here).
        cache->internalId.reset();
        ASSERT_EQ(cache->buildHomePanelActions(cache->isLoggedIn()).size(), 2u);
        const std::vector<statusListItem> rows = cache->buildStatusList(items);
        const std::vector<processingSummaryListItem> summary = cache->buildProcessingSummary(items);
        EXPECT_EQ(cache->statusList(), rows);
        EXPECT_EQ(cache->processingSummaryList(), summary);
        EXPECT_TRUE(cache->filesHadErrors());
    }
}

TEST_F(RunControl, OnlyChangedMembersArePublished)
{
    make();
    Signals heard(*cache);
    const MediaItemRef item = put(ProcessingState::backblazeUploadFile, 2048, 0, true);
    cache->refresh();
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{1, 1, 0}));
    cache->refresh();
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{1, 1, 0})) << "nothing changed, nothing published";

    item->errorMessage = QStringLiteral("Uploading 1 kB of 2 kB - 50.00%");
    cache->refresh();
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{2, 1, 0})) << "a progress text changes only the rows";
    EXPECT_EQ(cache->statusList().at(0).errorMessage, item->errorMessage);

    item->isCurrentlyProcessing = false;
    item->currentStatus = ProcessingState::processingCompletedError;
    cache->refresh();
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{3, 2, 1}));
    EXPECT_TRUE(cache->filesHadErrors());
    cache->refresh();
    EXPECT_EQ(heard.counts(), (std::array<int, 3>{3, 2, 1}));
}

// Announcements of either kind bring a refresh on a later turn; those heard
// before it runs are answered by that one refresh.
TEST_F(RunControl, AnnouncementsRefreshOnALaterTurn)
{
    for (std::string_view name : {notify::userDataStoreModified, notify::accountDataStoreModified}) {
        SCOPED_TRACE(std::string(name));
        make();
        const MediaItemRef item = put(ProcessingState::localGetFileDetails, 10);
        hub.post(name);
        EXPECT_FALSE(item->isCurrentlyProcessing) << "not inside the post";
        ASSERT_TRUE(pumpUntil([&] { return item->isCurrentlyProcessing; }));
        reader->open();
        cache.reset();
        reader = std::make_shared<HeldReader>();
    }

    world.holder.setMyData(nullptr); // each refresh then says so once
    const std::string console = consoleOf([&] {
        make();
        hub.post(notify::userDataStoreModified);
        hub.post(notify::accountDataStoreModified);
        hub.post(notify::userDataStoreModified);
        pumpFor(100ms);
        hub.post(notify::userDataStoreModified);
        pumpFor(100ms);
        hub.post(notify::zirvDataStoreModified);
        pumpFor(100ms);
    });
    EXPECT_EQ(console, "Unable to create a private context\n"  // the construction's
                       "Unable to create a private context\n"  // three posts in one turn
                       "Unable to create a private context\n"); // the one post of the next
}

TEST_F(RunControl, RetryRestartsTheFailedItemsSmallestFirstASecondLater)
{
    make();
    ModifiedCounter posts(hub);
    const MediaItemRef larger = put(ProcessingState::processingCompletedError, 5000);
    const MediaItemRef smaller = put(ProcessingState::processingCompletedError, 3000);
    const MediaItemRef done = put(ProcessingState::processingCompletedOK, 1);
    larger->errorMessage = QStringLiteral("The file could not be uploaded.");
    smaller->errorMessage = QStringLiteral("Invalid response received for authentication");

    cache->retryFailedFiles();
    for (const MediaItemRef& item : {larger, smaller}) {
        EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
        EXPECT_EQ(item->errorMessage, QString());
        EXPECT_FALSE(item->isCurrentlyProcessing);
    }
    EXPECT_EQ(done->currentStatus, ProcessingState::processingCompletedOK);
    EXPECT_EQ(posts.count(), 0);
    ASSERT_TRUE(pumpUntil([&] { return posts.count() == 1; }, 5s));
    EXPECT_TRUE(posts.allOnMainThread());
    ASSERT_TRUE(pumpUntil([&] { return smaller->isCurrentlyProcessing; }));
    EXPECT_FALSE(larger->isCurrentlyProcessing);
}

// A content-hash check that fails asks for a log-in again; exactly one is
// started, by the refresh that follows the failure.
TEST_F(RunControl, AFailedHashCheckLogsInAgainExactlyOnce)
{
    server.setReply("POST", "/api/zirvUserAudioHashcode",
                    ScriptedReply(200, R"({"status":{"statusCode":21,"dataRecordsReturned":0,"moreDataAvailable":false,)"
                                       R"("databaseErrors":{"errorCode":0,"errorMessage":""}}})"));
    const QUuid token = QUuid::createUuid();
    world.storeAccount(token, QStringLiteral("coach@example.org"));
    world.keychain.addItem(keychainService, QStringLiteral("coach@example.org"), QStringLiteral("pass word"));
    make();
    const MediaItemRef item = put(ProcessingState::serverVerifyChecksum, 100);
    hub.post(notify::userDataStoreModified);
    ASSERT_TRUE(pumpUntil([&] { return item->currentStatus == ProcessingState::processingCompletedError; }));
    ASSERT_TRUE(pumpUntil([&] { return !world.logins.empty(); }));
    EXPECT_EQ(world.logins.front(), std::make_pair(QStringLiteral("coach@example.org"), QStringLiteral("pass word")));
    EXPECT_NE(server.requests().at(0).body.find(token.toString(QUuid::WithoutBraces).toUpper().toStdString()),
              std::string::npos)
        << "the hash check carried the record's token";

    hub.post(notify::userDataStoreModified);
    hub.post(notify::accountDataStoreModified);
    pumpFor(200ms);
    EXPECT_EQ(world.logins.size(), 1u);
    EXPECT_FALSE(cache->retryLogin);
}

// Files belong to the account they were added under: after a log-out and a
// log-in as another account, the first account's unfinished items stop with
// a message, are sent nothing under the other account, and are not shown to
// it; its finished ones are not shown either. Back under the first account
// they show again.
TEST_F(RunControl, ItemsStopAndHideWhenTheirAccountIsNoLongerLoggedIn)
{
    // The hash check (the content is new) is still out when the account changes.
    server.setReply("POST", "/api/zirvUserAudioHashcode",
                    ScriptedReply(200, R"({"status":{"statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,)"
                                       R"("databaseErrors":{"errorCode":0,"errorMessage":""}}})")
                        .withDelay(500ms));
    world.storeAccount(QUuid::createUuid(), QStringLiteral("Coach@Example.org"));
    make();
    reader->open();
    const std::filesystem::path file = world.dir.write("mine.mp3", contentOf(1, 300));
    cache->addMediaFile(file);
    const std::vector<MediaItemRef> added = itemsAt(*cache, file);
    ASSERT_EQ(added.size(), 1u);
    const MediaItemRef item = added.front();
    EXPECT_EQ(item->account, QStringLiteral("coach@example.org"));
    const MediaItemRef done = put(ProcessingState::processingCompletedOK, 100);
    done->account = item->account;
    cache->mediaItemsList.update(done);
    ASSERT_TRUE(pumpUntil([&] {
        cache->refresh();
        return item->currentStatus == ProcessingState::serverVerifyChecksum && item->isCurrentlyProcessing;
    }));
    EXPECT_EQ(cache->statusList().size(), 2u);

    const QUuid other = QUuid::createUuid();
    world.storeAccount(other, QStringLiteral("other@example.org"));
    cache->refresh();
    ASSERT_TRUE(pumpUntil([&] { return item->currentStatus == ProcessingState::processingCompletedError; }));
    EXPECT_EQ(item->errorMessage, ContentCache::accountGoneMessage());
    cache->refresh();
    EXPECT_TRUE(cache->statusList().empty());
    EXPECT_TRUE(cache->processingSummaryList().empty());
    cache->retryFailedFiles();
    pumpFor(300ms);
    EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError) << "not retried for another account";
    for (const RecordedRequest& request : server.requests())
        EXPECT_EQ(request.body.find(other.toString(QUuid::WithoutBraces).toUpper().toStdString()), std::string::npos)
            << request.body;
    EXPECT_EQ(server.requestCount(), 1u) << "nothing after the hash check that was out";

    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    cache->refresh();
    EXPECT_EQ(cache->statusList().size(), 2u);
}

// A file taken while nobody is logged in, after someone was (an intake that
// runs on through a log-out), is not handed to whoever logs in next.
TEST_F(RunControl, ItemsTakenBetweenALogOutAndTheNextLogInBelongToNobody)
{
    world.storeAccount(QUuid::createUuid(), QStringLiteral("first@example.org"));
    make();
    reader->open();
    ASSERT_TRUE(CDUser_Account().storeAccount(world.context(), noUserAccessToken, CDUser_Account::loggedOutValues()));
    cache->refresh();
    const std::filesystem::path file = world.dir.write("late.mp3", contentOf(2, 300));
    cache->addMediaFile(file);
    const std::vector<MediaItemRef> added = itemsAt(*cache, file);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front()->account, ContentCache::nobodysItems());

    world.storeAccount(QUuid::createUuid(), QStringLiteral("second@example.org"));
    cache->refresh();
    ASSERT_TRUE(pumpUntil([&] {
        cache->refresh();
        return added.front()->currentStatus == ProcessingState::processingCompletedError;
    }));
    EXPECT_EQ(added.front()->errorMessage, ContentCache::accountGoneMessage());
    EXPECT_TRUE(cache->statusList().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// While one item transfers, the next one to reach the transfer waits, its
// running mark clear, until the first has left that state.
TEST_F(RunControl, ASecondTransferWaitsUntilTheFirstHasLeft)
{
    server.setReply("POST", "/upload", ScriptedReply().storingTheFile().withDelay(300ms));
    make();
    const MediaItemRef first = put(ProcessingState::backblazeUploadFile, 1000);
    const MediaItemRef second = put(ProcessingState::backblazeUploadFile, 2000);
    for (const MediaItemRef& item : {first, second}) {
        item->fileLocation = world.dir.write(item->uniqueId.toStdString() + ".mp3", QByteArray(item->size, 'x'));
        // As intake takes it: the transfer sends only these bytes.
        const std::optional<FileChecksum> taken = fileChecksum(item->fileLocation);
        ASSERT_TRUE(taken);
        item->contentSha1 = taken->sha1;
        item->fileIdentity = taken->identity;
        cache->mediaItemsList.update(item);
    }
    cache->refresh();
    ASSERT_TRUE(first->isCurrentlyProcessing);
    bool secondWaited = true;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (first->currentStatus == ProcessingState::backblazeUploadFile)
                secondWaited = secondWaited && !second->isCurrentlyProcessing
                               && second->currentStatus == ProcessingState::backblazeUploadFile;
            return first->currentStatus != ProcessingState::backblazeUploadFile;
        },
        10s));
    EXPECT_TRUE(secondWaited);
    // The first's announcement starts the second.
    ASSERT_TRUE(pumpUntil([&] { return second->isCurrentlyProcessing; }));
}

TEST_F(RunControl, TheHeartbeatPokesTheScheduler)
{
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    NotificationHub schedulerHub;
    sync::SyncEnvironment environment;
    environment.holder = &world.holder;
    environment.hub = &schedulerHub;
    environment.now = [this] { return world.now; };
    environment.elapsed = [this] { return std::chrono::milliseconds(world.now.toMSecsSinceEpoch()); };
    environment.startHeartbeat = false;
    sync::SyncManager scheduler(environment);
    std::mutex mutex;
    std::vector<sync::SyncKind> started;
    const auto record = [&](sync::SyncKind kind) {
        return [&, kind](StoreContext&) {
            std::lock_guard lock(mutex);
            started.push_back(kind);
        };
    };
    scheduler.operations.downloadCatalogueChanges = record(sync::SyncKind::definedDataDownload);
    scheduler.operations.downloadUserChanges = record(sync::SyncKind::userDataDownload);
    scheduler.operations.forceDownloadUserData = record(sync::SyncKind::userDataForceDownload);
    scheduler.operations.uploadUserChanges = record(sync::SyncKind::userDataUpload);
    for (auto kind : {sync::SyncKind::definedDataDownload, sync::SyncKind::userDataDownload,
                      sync::SyncKind::userDataForceDownload, sync::SyncKind::userDataUpload})
        scheduler.setNextDueTime(kind, world.now.addSecs(3600));

    UploadEnvironment uploadEnvironment = world.environment(hub);
    uploadEnvironment.scheduler = &scheduler;
    ContentCache engine(uploadEnvironment, reader);
    EXPECT_TRUE(engine.heartbeatTimer().isActive());
    EXPECT_FALSE(engine.heartbeatTimer().isSingleShot());
    EXPECT_EQ(engine.heartbeatTimer().interval(), 30000);

    // Nothing is due until the heartbeat makes the user-data read due now and
    // ticks the scheduler at once.
    scheduler.fireHeartbeat();
    world.controller->waitForBackgroundTasks();
    EXPECT_TRUE(started.empty());
    world.now = world.now.addSecs(60);
    engine.heartbeatTimer().setInterval(10ms);
    ASSERT_TRUE(pumpUntil([&] {
        world.controller->waitForBackgroundTasks();
        std::lock_guard lock(mutex);
        return !started.empty();
    }));
    engine.heartbeatTimer().stop();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, std::vector<sync::SyncKind>{sync::SyncKind::userDataDownload});
    }

    // While the read runs, a poke still makes it due now (and its tick
    // starts nothing more).
    world.now = world.now.addSecs(5);
    engine.fireHeartbeat();
    world.controller->waitForBackgroundTasks();
    EXPECT_EQ(scheduler.nextUserDataDownloadTime(), world.now);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started.size(), 1u);
}

// A document's attributes are read ahead from intake on; once they are in,
// its metadata step finishes before returning, and the same refresh finds
// the document waiting for the content-hash check and starts it.
TEST_F(RunControl, ADocumentPassesTheMetadataStepAndEntersTheHashCheckInOnePass)
{
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"),
                       QDateTime(QDate(2023, 5, 1), QTime(10, 20, 30), Qt::LocalTime));
    cache = std::make_unique<ContentCache>(world.environment(hub)); // the program's readers
    const std::filesystem::path song = world.dir.write("Song.mp3", contentOf(1, 64 * 1024));
    const std::filesystem::path notes = world.dir / "Class Notes.pdf";
    std::filesystem::copy_file(fixturePath("notes.pdf"), notes);
    ASSERT_LT(std::filesystem::file_size(notes), std::filesystem::file_size(song));
    cache->addMediaFile(song);
    cache->addMediaFile(notes);
    const MediaItemRef document = itemsAt(*cache, notes).at(0);
    const MediaItemRef audio = itemsAt(*cache, song).at(0);

    // Waited for without running the event loop, so that the refreshes the
    // intake asked for do not run first.
    for (int wait = 0; wait < 5000 && !cache->isDocumentReadAhead(document->uniqueId); ++wait)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(cache->isDocumentReadAhead(document->uniqueId));
    EXPECT_FALSE(cache->isDocumentReadAhead(audio->uniqueId));

    cache->refresh();
    EXPECT_EQ(document->currentStatus, ProcessingState::serverVerifyChecksum);
    EXPECT_TRUE(document->isCurrentlyProcessing) << "the hash check runs";
    EXPECT_EQ(document->itemMetadataTitle, QStringLiteral("Class Notes (20230501102030)"));
    EXPECT_EQ(document->itemMetadataArtist, QStringLiteral("Fixture Producer"));
    EXPECT_EQ(document->itemMetadataAlbum, QStringLiteral("Fixture Creator"));
    EXPECT_EQ(audio->currentStatus, ProcessingState::localGetFileDetails);
    EXPECT_FALSE(audio->isCurrentlyProcessing) << "one item per state and pass";
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 1; }));
    EXPECT_EQ(server.requests().at(0).path, "/api/zirvUserChoreographyHashcode");
}

// An audio file's tags and duration are read ahead from intake on too (the
// read can take a scan of the whole file); its step takes that read instead
// of reading again, and still ends on a later turn, never inside the refresh.
TEST_F(RunControl, AnAudioFileIsReadAheadAndItsStepEndsOnALaterTurn)
{
    make();
    const std::filesystem::path song = world.dir.write("Song.mp3", contentOf(1, 64 * 1024));
    cache->addMediaFile(song);
    const MediaItemRef audio = itemsAt(*cache, song).at(0);
    for (int wait = 0; wait < 5000 && reader->reads == 0; ++wait)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(reader->reads, 1) << "read before any step started";
    reader->open();

    cache->refresh();
    EXPECT_EQ(audio->currentStatus, ProcessingState::localGetFileDetails);
    EXPECT_TRUE(audio->isCurrentlyProcessing);
    ASSERT_TRUE(pumpUntil([&] { return audio->currentStatus == ProcessingState::serverVerifyChecksum; }));
    EXPECT_EQ(reader->reads, 1);
}

// The window and the command line follow the published members through Qt's
// property system: each is readable by name and has its change signal.
TEST_F(RunControl, PublishedMembersAreQtPropertiesWithChangeSignals)
{
    make();
    put(ProcessingState::processingCompletedError, 10);
    cache->refresh();
    const QMetaObject* meta = cache->metaObject();
    const struct {
        const char* property;
        const char* signal;
    } published[] = {
        {"statusList", "statusListChanged()"},
        {"processingSummaryList", "processingSummaryListChanged()"},
        {"filesHadErrors", "filesHadErrorsChanged()"},
    };
    for (const auto& p : published) {
        SCOPED_TRACE(p.property);
        const QMetaProperty property = meta->property(meta->indexOfProperty(p.property));
        ASSERT_TRUE(property.isValid());
        EXPECT_FALSE(property.isWritable());
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(QByteArray(property.notifySignal().methodSignature()), QByteArray(p.signal));
    }
    EXPECT_TRUE(cache->property("filesHadErrors").toBool());
    EXPECT_EQ(cache->property("statusList").value<std::vector<statusListItem>>(), cache->statusList());
    EXPECT_EQ(cache->property("processingSummaryList").value<std::vector<processingSummaryListItem>>().size(), 2u);
}
