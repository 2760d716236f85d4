// Dropped files through every step of the upload engine against the reference
// server: metadata, the content-hash check, the five cloud-storage steps and
// the registration, driven by the engine's own run control (every step's
// announcement brings the refresh that starts the next ones), with the
// access token taken from the account record.

#include "UploadTestSupport.h"

#include "tests/devserver/DevServerHarness.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "upload/ContentCache.h"
#include "upload/util/Digest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include <map>
#include <set>

using namespace zirv;
using namespace std::chrono_literals;

namespace {

struct EndToEnd : ::testing::Test {
    devserver::test::Harness harness;
    test::TempDir dir;
    NotificationHub hub;
    test::RunControlWorld world;

    void SetUp() override
    {
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(harness.server->backendUrl()));
        qputenv("ZIRV_B2_AUTH_URL", QByteArray::fromStdString(harness.server->storageUrl()));
    }
    void TearDown() override
    {
        qunsetenv("ZIRV_BACKEND_URL");
        qunsetenv("ZIRV_B2_AUTH_URL");
    }

    std::filesystem::path copyFixture(const char* fixture, const std::string& name)
    {
        const std::filesystem::path to = dir.path() / name;
        std::filesystem::copy_file(test::fixturePath(fixture), to);
        return to;
    }

    // The engine of a logged-in account whose token is `token`.
    std::unique_ptr<ContentCache> engineFor(const QUuid& token)
    {
        world.storeAccount(token, QStringLiteral("coach@example.org"));
        auto cache = std::make_unique<ContentCache>(world.environment(hub));
        world.recordLogins(*cache);
        return cache;
    }
};

// What the run showed: for each state, the items (by size) in the order they
// ran it; the most items running at once; whether two ever ran one state.
struct RunRecord {
    std::map<ProcessingState, std::vector<int64_t>> startsByState;
    size_t mostRunningAtOnce = 0;
    bool twoInOneState = false;

    void sample(const std::vector<MediaItemRef>& items)
    {
        std::set<ProcessingState> busy;
        size_t runningNow = 0;
        for (const MediaItemRef& item : items) {
            if (!item->isCurrentlyProcessing)
                continue;
            ++runningNow;
            twoInOneState = twoInOneState || !busy.insert(item->currentStatus).second;
            std::vector<int64_t>& starts = startsByState[item->currentStatus];
            if (std::find(starts.begin(), starts.end(), item->size) == starts.end())
                starts.push_back(item->size);
        }
        mostRunningAtOnce = std::max(mostRunningAtOnce, runningNow);
    }
};

// Lets the engine run until no item is pending, sampling the running marks
// after every refresh and between turns of the event loop.
bool runToEnd(ContentCache& cache, RunRecord* record = nullptr)
{
    RunRecord ignored;
    RunRecord& into = record ? *record : ignored;
    const QMetaObject::Connection sampling = QObject::connect(
        &cache, &ContentCache::statusListChanged, [&] { into.sample(cache.mediaItemsList.snapshot()); });
    const bool ended = test::pumpUntil(
        [&] {
            const std::vector<MediaItemRef> items = cache.mediaItemsList.snapshot();
            into.sample(items);
            return std::none_of(items.begin(), items.end(),
                                [](const MediaItemRef& item) { return isPending(item->currentStatus); });
        },
        60s);
    QObject::disconnect(sampling);
    return ended;
}

} // namespace

TEST_F(EndToEnd, DroppedFilesAreStoredAndRegisteredOnceEach)
{
    const QUuid token = QUuid::fromString(QString::fromStdString(harness.createAccount()));
    const std::filesystem::path song = copyFixture("tone-id3v2.mp3", "Song.mp3");
    const std::filesystem::path notes = copyFixture("notes.pdf", "Notes.pdf");
    {
        const std::unique_ptr<ContentCache> cache = engineFor(token);
        cache->addMediaFile(song);
        cache->addMediaFile(notes);
        ASSERT_EQ(cache->mediaItemsList.count(), 2);
        ASSERT_TRUE(runToEnd(*cache));
        EXPECT_EQ(cache->itemAccessToken, token);
        for (const MediaItemRef& item : cache->mediaItemsList.snapshot()) {
            SCOPED_TRACE(item->fileLocation.string());
            EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedOK) << item->errorMessage.toStdString();
            EXPECT_EQ(item->errorMessage, QString());
            EXPECT_FALSE(item->session); // closed once the item finished
        }
        EXPECT_FALSE(cache->retryLogin);
        EXPECT_FALSE(cache->filesHadErrors());
        EXPECT_EQ(cache->requestsInFlight(), 0u);
        // The refresh after the last step publishes both rows final.
        EXPECT_TRUE(test::pumpUntil([&] {
            const std::vector<statusListItem>& rows = cache->statusList();
            return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const statusListItem& row) {
                       return row.processingStatus == QStringLiteral("Successfully added");
                   });
        }));
        EXPECT_TRUE(world.logins.empty());
    }

    // The stored objects hold the files' bytes, under their storage names.
    const std::string accountToken = harness.authorizeStorage();
    for (const auto& [bucket, file] : {std::pair{zirv::build::bucketAudio, song}, {zirv::build::bucketChoreography, notes}}) {
        const nlohmann::json listing = harness.storageJson(
            "/b2api/v2/b2_list_file_names", {{"bucketId", harness.bucketId(accountToken, bucket)}}, accountToken);
        ASSERT_EQ(listing["files"].size(), 1u) << listing.dump();
        QFile original(QFile::decodeName(file.c_str()));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(listing["files"][0]["contentLength"], original.size());
        EXPECT_EQ(listing["files"][0]["contentSha1"], sha1Hex(original.readAll()).toStdString());
    }

    // Dropped again in a later run, the same content is already the account's.
    const std::unique_ptr<ContentCache> again = engineFor(token);
    again->addMediaFile(copyFixture("tone-id3v2.mp3", "Copy of Song.mp3"));
    ASSERT_TRUE(runToEnd(*again));
    EXPECT_EQ(again->mediaItemsList.snapshot().at(0)->currentStatus, ProcessingState::processingAlreadyUploaded);
}

// A token the server does not know fails the content-hash check with the
// account message; the refresh that follows logs in again, once, with the
// password kept for the record's address.
TEST_F(EndToEnd, UnknownTokenLogsInAgainOnce)
{
    world.keychain.addItem(keychainService, QStringLiteral("coach@example.org"), QStringLiteral("secret"));
    const std::unique_ptr<ContentCache> cache = engineFor(QUuid::createUuid());
    cache->addMediaFile(copyFixture("tone-id3v2.mp3", "Song.mp3"));
    ASSERT_TRUE(runToEnd(*cache));
    const MediaItemRef item = cache->mediaItemsList.snapshot().at(0);
    EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
    EXPECT_FALSE(item->errorMessage.isEmpty());
    ASSERT_TRUE(test::pumpUntil([&] { return !world.logins.empty(); }));
    EXPECT_EQ(world.logins, (std::vector<std::pair<QString, QString>>{
                                {QStringLiteral("coach@example.org"), QStringLiteral("secret")}}));
    EXPECT_FALSE(cache->retryLogin);
    EXPECT_TRUE(cache->filesHadErrors());
}

// Three files dropped together move through the chain one behind the other,
// the smallest first in every state, several steps running at once but never
// two in one state; every one ends stored and registered.
TEST_F(EndToEnd, ThreeFilesMoveOneBehindTheOtherSmallestFirst)
{
    const QUuid token = QUuid::fromString(QString::fromStdString(harness.createAccount()));
    const std::unique_ptr<ContentCache> cache = engineFor(token);
    const int64_t megabyte = 1000 * 1000;
    std::map<int64_t, QByteArray> contents;
    for (const int64_t megabytes : {3, 1, 2}) {
        const QByteArray content = test::contentOf(static_cast<int>(megabytes), static_cast<int>(megabytes * megabyte));
        contents[content.size()] = content;
        cache->addMediaFile(dir.write(std::to_string(megabytes) + " MB.mp3", content));
    }
    ASSERT_EQ(cache->mediaItemsList.count(), 3);
    std::vector<int64_t> bySize;
    for (const auto& entry : contents)
        bySize.push_back(entry.first);

    RunRecord record;
    ASSERT_TRUE(runToEnd(*cache, &record));
    for (const MediaItemRef& item : cache->mediaItemsList.snapshot())
        EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedOK) << item->errorMessage.toStdString();
    EXPECT_FALSE(record.twoInOneState);
    EXPECT_GE(record.mostRunningAtOnce, 2u);
    for (int value = ordinal(ProcessingState::localGetFileDetails);
         value <= ordinal(ProcessingState::serverWriteFileOwnership); ++value) {
        SCOPED_TRACE(value);
        EXPECT_EQ(record.startsByState[static_cast<ProcessingState>(value)], bySize);
    }

    const std::string accountToken = harness.authorizeStorage();
    const nlohmann::json listing = harness.storageJson(
        "/b2api/v2/b2_list_file_names",
        {{"bucketId", harness.bucketId(accountToken, zirv::build::bucketAudio)}, {"maxFileCount", 10}}, accountToken);
    ASSERT_EQ(listing["files"].size(), 3u) << listing.dump();
    std::set<std::string> stored;
    for (const auto& file : listing["files"])
        stored.insert(file["contentSha1"].get<std::string>());
    std::set<std::string> expected;
    for (const auto& entry : contents)
        expected.insert(sha1Hex(entry.second).toStdString());
    EXPECT_EQ(stored, expected);
}
