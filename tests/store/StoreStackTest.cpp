// The store stack: opening, migration, damaged files, the fault hook,
// background tasks, the shared holder and the store locations.

#include "StoreFixture.h"

#include "BuildValues.h"
#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "store/StoreLocations.h"
#include "store/CDUser_Account.h"
#include "store/Sqlite.h"
#include "store/StoreSchema.h"
#include "tests/support/EventPump.h"
#include "upload/util/UtilFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sqlite3.h>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zirv::test {
namespace {

// The key doubles as the update counter, so latestUpdateRecord equals the highest key stored.
ZIRV_Tag tag(int64_t key, const char* title)
{
    ZIRV_Tag record;
    record.entityKey = key;
    record.entityTitle = QString::fromUtf8(title);
    record.updateRecord = key;
    return record;
}

class StoreStackTest : public StoreFixture {};

// failNthSave counts from its call: saving tag 2 is the first save and works, the change to tag 1
// is the second and fails, tag 3 is the third.
TEST_F(StoreStackTest, AFailedSaveLosesNothingElseAndTheStoreStaysUsable)
{
    CDZIRV_Tag tags;
    ASSERT_TRUE(tags.storeRecord(context(), tag(1, "first")));
    controller->failNthSave(2);
    EXPECT_TRUE(tags.storeRecord(context(), tag(2, "second")));
    EXPECT_FALSE(tags.storeRecord(context(), tag(1, "changed"))); // the failed save
    EXPECT_TRUE(tags.storeRecord(context(), tag(3, "third")));
    // The failed change left the stored title as it was.
    EXPECT_EQ(tags.fetchByKey(context(), 1)->entityTitle, QStringLiteral("first"));
    EXPECT_TRUE(tags.fetchByKey(context(), 2));
    EXPECT_TRUE(tags.fetchByKey(context(), 3));
    EXPECT_TRUE(tags.storeRecord(context(), tag(4, "after")));
    EXPECT_EQ(tags.latestUpdateRecord(context()), 4);
}

// Inside a group the second save fails too, yet the first and third still count and the group
// commits.
TEST_F(StoreStackTest, AFailedSaveInsideAGroupDropsOnlyThatRecord)
{
    CDZIRV_Tag tags;
    {
        SaveGroup group(context());
        controller->failNthSave(2);
        for (int64_t key = 1; key <= 3; ++key)
            EXPECT_EQ(tags.storeRecord(context(), tag(key, "grouped")), key != 2) << key;
        // The commit answers true although one record failed: only that record is dropped.
        ASSERT_TRUE(group.commit());
    }
    EXPECT_TRUE(tags.fetchByKey(context(), 1));
    EXPECT_FALSE(tags.fetchByKey(context(), 2));
    EXPECT_TRUE(tags.fetchByKey(context(), 3));
    {
        SaveGroup group(context());
        ASSERT_TRUE(tags.storeRecord(context(), tag(9, "dropped with the group")));
    } // not committed
    // The second group was destroyed without a commit, so its save was undone.
    EXPECT_FALSE(tags.fetchByKey(context(), 9));
}

// --- real SQLite failures ---------------------------------------------------
//
// A store file limited to a few pages more than it has makes SQLite answer
// SQLITE_FULL part-way through a page of saves. On such an error SQLite may
// roll back the whole transaction by itself.

class StoreFullTest : public StoreStackTest {
protected:
    sql::Database& db() { return *context().database(); }

    int64_t pragma(const char* name)
    {
        sql::Statement stmt = db().prepare(std::string("PRAGMA ") + name);
        return stmt.step() == sql::Statement::Step::row ? stmt.int64(0) : -1;
    }

    // The file may grow by `spare` pages from now (max_page_count belongs to
    // the connection, so this is the context's own).
    void limitGrowth(int64_t spare)
    {
        // For example a file of 40 pages with `spare` 3 gets max_page_count 43.
        const std::string sql = "PRAGMA max_page_count = " + std::to_string(pragma("page_count") + spare);
        ASSERT_TRUE(db().exec(sql.c_str()));
    }
    // Sets a limit far above anything these tests write.
    void liftLimit() { ASSERT_TRUE(db().exec("PRAGMA max_page_count = 1073741823")); }

    // sqlite3_get_autocommit answers 0 while SQLite itself has a transaction open, independent of
    // the wrapper's own depth count.
    bool inTransaction() { return sqlite3_get_autocommit(db().handle()) == 0; }

    int64_t storedTags()
    {
        sql::Statement stmt = db().prepare("SELECT count(*) FROM ZIRV_Tag");
        return stmt.step() == sql::Statement::Step::row ? stmt.int64(0) : -1;
    }

    // A 600-character title makes each save take room, so three spare pages run out part way
    // through 200 saves.
    static ZIRV_Tag bulkyTag(int64_t key) { return tag(key, std::string(600, 'x').c_str()); }
};

TEST_F(StoreFullTest, AGroupThatSqliteRollsBackAnswersFalseAndWritesNothingAfterwards)
{
    CDZIRV_Tag tags;
    limitGrowth(3);
    constexpr int64_t total = 200;
    std::vector<int64_t> answeredTrue;
    int64_t firstFailure = 0;
    bool rolledBackBySqlite = false;
    QString errorAfterwards;
    bool committed = true;
    {
        SaveGroup group(context());
        for (int64_t key = 1; key <= total; ++key) {
            // Keys that answered true are kept to check that none comes after the first failure.
            if (tags.storeRecord(context(), bulkyTag(key))) {
                answeredTrue.push_back(key);
            } else if (firstFailure == 0) {
                firstFailure = key;
                rolledBackBySqlite = !inTransaction(); // the fault is SQLite's own, not ours
                errorAfterwards = db().lastError();    // no failed ROLLBACK TO or RELEASE after it
            }
        }
        committed = group.commit();
    }
    // At least one save worked before the limit, so the failure came part way.
    ASSERT_GT(firstFailure, 1) << "the limit was not reached part-way";
    ASSERT_TRUE(rolledBackBySqlite);
    EXPECT_EQ(errorAfterwards, QStringLiteral("database or disk is full"));
    // Every save after the failure answered false: with SQLite's transaction gone, they must not
    // go on one by one outside it.
    EXPECT_EQ(answeredTrue.back(), firstFailure - 1) << "a save after the failure answered true";
    EXPECT_FALSE(committed);
    // Nothing is stored, not even the saves that answered true before the failure.
    EXPECT_EQ(storedTags(), 0);
    // The wrapper's depth is back to 0, matching SQLite, so the next group starts clean.
    EXPECT_EQ(db().transactionDepth(), 0);
    EXPECT_FALSE(inTransaction());

    // Space is back: the same context saves the page again, in a group and alone.
    liftLimit();
    {
        SaveGroup group(context());
        for (int64_t key = 1; key <= total; ++key)
            ASSERT_TRUE(tags.storeRecord(context(), bulkyTag(key))) << key;
        ASSERT_TRUE(group.commit());
    }
    EXPECT_EQ(storedTags(), total);
    // Outside a group, after the group failure, a plain save works too.
    EXPECT_TRUE(tags.storeRecord(context(), tag(total + 1, "alone")));
    EXPECT_EQ(storedTags(), total + 1);
    EXPECT_EQ(db().transactionDepth(), 0);
    EXPECT_FALSE(inTransaction());
}

// On a table with foreign keys SQLite answers SQLITE_FULL by undoing the one
// statement and keeping the transaction: the group must still fail as a
// whole, or it would commit a page without the record that did not fit.
TEST_F(StoreFullTest, AGroupInWhichTheStoreFailsOnOneRecordStoresNothingOfIt)
{
    ZIRV_Manufacturer maker;
    maker.entityKey = 1;
    ASSERT_TRUE(CDZIRV_Manufacturer().storeRecord(context(), maker));
    const CDZIRV_Programme programmes;
    auto programme = [](int64_t key, const QString& description, int64_t counter) {
        ZIRV_Programme p;
        p.entityKey = key;
        p.zirv_ManufacturerKeyLink = 1;
        p.entityDescription = description;
        p.updateRecord = counter;
        return p;
    };
    // Fifty programmes with counters 1 to 50 fill the file's pages before the limit.
    for (int64_t key = 1; key <= 50; ++key)
        ASSERT_TRUE(programmes.storeRecord(context(), programme(key, QStringLiteral("short"), key)));
    // No page may be added from here on.
    limitGrowth(0);
    bool stillInTransaction = false;
    bool smallSaved = true;
    bool committed = true;
    {
        SaveGroup group(context());
        // Changing programme 5 fits in the existing pages.
        ASSERT_TRUE(programmes.storeRecord(context(), programme(5, QStringLiteral("fits"), 99)));
        // A 64 Ki description needs new pages and fails.
        EXPECT_FALSE(programmes.storeRecord(context(), programme(10, QString(64 * 1024, QLatin1Char('z')), 100)));
        stillInTransaction = inTransaction(); // SQLite kept the transaction
        // Although it would fit, this save must answer false: the group has already failed.
        smallSaved = programmes.storeRecord(context(), programme(20, QStringLiteral("SHORT"), 101));
        committed = group.commit();
    }
    liftLimit();
    EXPECT_TRUE(stillInTransaction) << "the fault did not take the path it is meant to show";
    EXPECT_FALSE(smallSaved);
    EXPECT_FALSE(committed);
    // 50 is the counter from before the group; neither 99 nor 101 got in.
    EXPECT_EQ(programmes.latestUpdateRecord(context()), 50) << "nothing of the group was stored";
    EXPECT_EQ(programmes.fetchByKey(context(), 5)->entityDescription, QStringLiteral("short"));
    EXPECT_EQ(db().transactionDepth(), 0);
    EXPECT_FALSE(inTransaction());
    {
        SaveGroup group(context());
        // After the failed group a new group works on the same context.
        EXPECT_TRUE(programmes.storeRecord(context(), programme(20, QStringLiteral("SHORT"), 101)));
        EXPECT_TRUE(group.commit());
    }
    EXPECT_EQ(programmes.latestUpdateRecord(context()), 101);
}

// SQLite answers with extended codes. Here the write-ahead log's descriptor
// is swapped for a read-only one, so the commit fails with
// SQLITE_IOERR_WRITE: the store failing (said on the console), not the record.
TEST_F(StoreFullTest, AWriteFailureWithAnExtendedCodeIsSaidAndLosesNothing)
{
    CDZIRV_Tag tags;
    ASSERT_TRUE(tags.storeRecord(context(), tag(1, "first")));
    // Canonical path of the write-ahead log, compared with the targets of /proc/self/fd to find
    // which descriptor SQLite holds on it.
    const QString wal = QFileInfo(storePath() + QStringLiteral("-wal")).canonicalFilePath();
    int walFd = -1;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == wal)
            walFd = fd.fileName().toInt();
    ASSERT_GE(walFd, 0) << "the write-ahead log is not open";
    // A duplicate of the original descriptor, used to put it back afterwards.
    const int saved = ::dup(walFd);
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The log's descriptor now refers to /dev/null opened read-only, so writes to the log fail.
    ASSERT_GE(::dup2(readOnly, walFd), 0);

    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Collects each console line, under a mutex, while the failing commit runs.
    setConsoleSink([&](std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    });
    bool committed = true;
    {
        SaveGroup group(context());
        // The save itself answers true; it is the group's commit that writes to the log and fails.
        EXPECT_TRUE(tags.storeRecord(context(), tag(2, "second")));
        committed = group.commit();
    }
    // Read right after the commit, before later calls on the handle can replace the code.
    const int extendedCode = sqlite3_extended_errcode(db().handle());
    setConsoleSink({});
    ::dup3(saved, walFd, O_CLOEXEC);
    ::close(saved);
    ::close(readOnly);

    EXPECT_EQ(extendedCode, SQLITE_IOERR_WRITE);
    EXPECT_FALSE(committed);
    // Exactly one console line, naming the store's failure.
    EXPECT_EQ(lines, std::vector<std::string>{"The store could not save: disk I/O error"});
    EXPECT_EQ(db().transactionDepth(), 0);
    EXPECT_FALSE(inTransaction());
    // The log is writable again: the store goes on, without the failed group.
    EXPECT_TRUE(tags.storeRecord(context(), tag(3, "third")));
    // Tag 1 from before survives, tag 2 of the failed group is absent.
    EXPECT_TRUE(tags.fetchByKey(context(), 1));
    EXPECT_FALSE(tags.fetchByKey(context(), 2));
    EXPECT_TRUE(tags.fetchByKey(context(), 3));
}

// A record refused for its own data (here: its relationship target is
// missing) fails alone; the group goes on.
TEST_F(StoreFullTest, ARecordRefusedForItsDataFailsAloneInAGroup)
{
    const CDZIRV_Programme programmes;
    ZIRV_Manufacturer maker;
    maker.entityKey = 1;
    ASSERT_TRUE(CDZIRV_Manufacturer().storeRecord(context(), maker));
    ZIRV_Programme orphan;
    orphan.entityKey = 1;
    // No manufacturer has key 404, so this programme is refused for its data.
    orphan.zirv_ManufacturerKeyLink = 404;
    // A copy of the orphan, given another key and a manufacturer that exists.
    ZIRV_Programme kept = orphan;
    kept.entityKey = 2;
    kept.zirv_ManufacturerKeyLink = 1;
    SaveGroup group(context());
    EXPECT_FALSE(programmes.storeRecord(context(), orphan));
    EXPECT_TRUE(programmes.storeRecord(context(), kept));
    // The group still commits, with the orphan simply not in it.
    EXPECT_TRUE(group.commit());
    EXPECT_FALSE(programmes.fetchByKey(context(), 1));
    EXPECT_TRUE(programmes.fetchByKey(context(), 2));
}

// Another writer holds the store past the busy time-out: the group's
// transaction cannot begin, and its saves must not commit one by one.
TEST_F(StoreFullTest, AGroupThatCannotBeginSavesNothing)
{
    CDZIRV_Tag tags;
    ASSERT_TRUE(tags.storeRecord(context(), tag(1, "first")));
    // A 100 ms busy time-out makes the group give up quickly instead of waiting long.
    sqlite3_busy_timeout(db().handle(), 100);
    sqlite3* other = nullptr;
    // A second connection on the same file, outside the controller.
    ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock and holds it while the group tries to begin.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    bool saved = true;
    bool committed = true;
    {
        SaveGroup group(context()); // gives up waiting
        // The other writer is done by the time the group's saves come.
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        saved = tags.storeRecord(context(), tag(2, "second"));
        committed = group.commit();
    }
    // Although the lock is free by now, the save answers false instead of saving outside the group
    // that never began.
    EXPECT_FALSE(saved);
    EXPECT_FALSE(committed);
    // Only tag 1 from before the group is stored.
    EXPECT_EQ(storedTags(), 1);
    EXPECT_TRUE(tags.storeRecord(context(), tag(2, "second"))) << "the next save works again";
    EXPECT_EQ(storedTags(), 2);
}

TEST_F(StoreFullTest, APlainSaveThatSqliteRollsBackAnswersFalseAndTheNextSaveWorks)
{
    CDZIRV_Tag tags;
    ASSERT_TRUE(tags.storeRecord(context(), tag(1, "before")));
    limitGrowth(0);
    // A 64 KiB title cannot fit with no page to spare.
    EXPECT_FALSE(tags.storeRecord(context(), tag(2, std::string(64 * 1024, 'y').c_str())));
    EXPECT_EQ(db().lastError(), QStringLiteral("database or disk is full")); // no failed ROLLBACK after it
    EXPECT_EQ(db().transactionDepth(), 0);
    EXPECT_FALSE(inTransaction());
    EXPECT_EQ(storedTags(), 1);
    liftLimit();
    // With the limit lifted the same record fits.
    EXPECT_TRUE(tags.storeRecord(context(), tag(2, std::string(64 * 1024, 'y').c_str())));
    EXPECT_TRUE(tags.storeRecord(context(), tag(3, "after")));
    EXPECT_EQ(storedTags(), 3);
}

TEST_F(StoreStackTest, ReadsAndWritesFailQuietlyWhileTheStoreIsNotLoaded)
{
    // A controller whose loadStore was never called has no store.
    auto unloaded = CoreDataController::create(QStringLiteral("User"));
    StoreContext& main = unloaded->viewContext();
    EXPECT_FALSE(unloaded->isStoreLoaded());
    EXPECT_FALSE(CDZIRV_Tag().storeRecord(main, tag(1, "x")));
    EXPECT_FALSE(CDZIRV_Tag().fetchByKey(main, 1));
    // With no store the latest counter reads as 0.
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(main), 0);
}

// A damaged store file: the opening reports an error, every operation
// answers "not found" / "not stored", and the file is left as it was.
TEST(DamagedStoreTest, EveryOperationFailsWithoutCrashing)
{
    TempDir dir;
    // 64 KiB of a fixed pattern, kept to compare the file with afterwards.
    QByteArray garbage(64 * 1024, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919) % 251);
    const auto path = dir.write("User", garbage);
    auto controller = CoreDataController::create(QStringLiteral("User"));
    // The outer optional is set once the callback runs; the inner one holds the error it passed.
    std::optional<std::optional<QString>> reported;
    controller->loadStore(QUrl::fromLocalFile(QString::fromStdString(path.string())),
                          [&](std::optional<QString> error) { reported = error; });
    ASSERT_TRUE(pumpUntil([&] { return reported.has_value(); }));
    // The callback passed an error.
    EXPECT_TRUE(reported->has_value());
    EXPECT_FALSE(controller->isStoreLoaded());

    StoreContext& main = controller->viewContext();
    EXPECT_FALSE(CDZIRV_Tag().storeRecord(main, tag(1, "x")));
    EXPECT_FALSE(CDZIRV_Tag().fetchByKey(main, 1));
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(main), 0);
    // Reads, marks, a delete and a background task all answer "not found" or "not stored", or just
    // return.
    EXPECT_TRUE(CDUser_Configuration().fetchPending(main).empty());
    EXPECT_FALSE(CDUser_Configuration().markUploaded(main, QUuid::createUuid(), 1));
    CDUser_Configuration().deleteAll(main);
    std::atomic<bool> ran = false;
    std::atomic<bool> stored = true;
    controller->performBackgroundTask([&](StoreContext& background) {
        stored = CDZIRV_Tag().storeRecord(background, tag(2, "y"));
        ran = true;
    });
    controller->waitForBackgroundTasks();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(stored);

    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's bytes are exactly those written before.
    EXPECT_EQ(file.readAll(), garbage);
}

TEST(StoreOpeningTest, OpensAsynchronouslyAndReportsOnTheMainThreadLater)
{
    TempDir dir;
    auto controller = CoreDataController::create(QStringLiteral("User"));
    bool reported = false;
    std::optional<QString> error = QStringLiteral("not called");
    // The folder "sub" does not exist yet; opening the store creates it.
    controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "sub/User").string())),
                          [&](std::optional<QString> e) {
                              // The callback runs on the main thread.
                              EXPECT_TRUE(isMainThread());
                              error = e;
                              reported = true;
                          });
    // Not reported before the loop runs: loading happens asynchronously.
    EXPECT_FALSE(reported);
    ASSERT_TRUE(pumpUntil([&] { return reported; }));
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(controller->isStoreLoaded());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "sub").c_str(), &info), 0);
    // The created folder is closed to everyone but the owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(StoreOpeningTest, MigratesAnOlderStoreAndKeepsItsRecords)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir / "User").string());
    {
        // Builds a file of an older layout: ZIRV_Tag lacks the title column and user_version is
        // never set, so it reads as 0.
        sql::Database::Options options;
        options.create = true;
        auto db = sql::Database::open(path, options, nullptr);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE ZIRV_Tag (id INTEGER PRIMARY KEY, entityKey INTEGER, updateRecord INTEGER);"
                             "INSERT INTO ZIRV_Tag (entityKey, updateRecord) VALUES (5, 50);"
                             "CREATE TABLE User_Account (id INTEGER PRIMARY KEY, email TEXT, accessToken BLOB);"
                             "INSERT INTO User_Account (email, accessToken) VALUES ('Coach@Example.org', x'01');"));
    }
    auto controller = CoreDataController::create(QStringLiteral("User"));
    // A synchronous load, so isStoreLoaded can be checked right after it.
    controller->shouldAddStoreAsynchronously = false;
    controller->loadStore(QUrl::fromLocalFile(path), {});
    ASSERT_TRUE(controller->isStoreLoaded());
    StoreContext& main = controller->viewContext();
    // 50 is the counter of the one old row.
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(main), 50);
    // Its read marker starts where its records are: nothing is read again.
    EXPECT_EQ(CDZIRV_Tag().readMarker(main), 50);
    // ZIRV_Programme was not in the old file, so its marker starts at 0.
    EXPECT_EQ(CDZIRV_Programme().readMarker(main), 0);
    // The password of the log-in was kept under the record's address: that
    // is the log-in's keyring name from now on.
    EXPECT_EQ(CDUser_Account().keptKeychainAccount(main), QStringLiteral("Coach@Example.org"));
    // The title column exists only after migration.
    ASSERT_TRUE(CDZIRV_Tag().storeRecord(main, tag(5, "now with a title")));
    EXPECT_EQ(CDZIRV_Tag().fetchByKey(main, 5)->entityTitle, QStringLiteral("now with a title"));
    sql::Statement version = main.database()->prepare("PRAGMA user_version");
    ASSERT_EQ(version.step(), sql::Statement::Step::row);
    // user_version now holds the model's version.
    EXPECT_EQ(version.int64(0), EntityModel::version);
}

// `version` is written into user_version; `migrate` sets shouldMigrateStoreAutomatically.
struct RefusedCase {
    const char* name;
    int version;
    bool migrate;
};
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}
class RefusedStoreTest : public ::testing::TestWithParam<RefusedCase> {};
TEST_P(RefusedStoreTest, IsReportedAndLeftUntouched)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir / "User").string());
    {
        sql::Database::Options options;
        options.create = true;
        auto db = sql::Database::open(path, options, nullptr);
        ASSERT_TRUE(db->exec("CREATE TABLE ZIRV_Tag (id INTEGER PRIMARY KEY, entityKey INTEGER)"));
        ASSERT_TRUE(db->exec(("PRAGMA user_version = " + std::to_string(GetParam().version)).c_str()));
    }
    auto controller = CoreDataController::create(QStringLiteral("User"));
    controller->shouldAddStoreAsynchronously = false;
    controller->shouldMigrateStoreAutomatically = GetParam().migrate;
    std::optional<QString> error;
    bool reported = false;
    controller->loadStore(QUrl::fromLocalFile(path), [&](std::optional<QString> e) {
        error = e;
        reported = true;
    });
    // pumpUntil also covers a callback delivered through the main loop.
    ASSERT_TRUE(pumpUntil([&] { return reported; }));
    EXPECT_TRUE(error.has_value());
    EXPECT_FALSE(controller->isStoreLoaded());
    sql::Database::Options options;
    auto db = sql::Database::open(path, options, nullptr);
    // Still one table: the file was not migrated or changed.
    sql::Statement tables = db->prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
    ASSERT_EQ(tables.step(), sql::Statement::Step::row);
    EXPECT_EQ(tables.int64(0), 1);
}
// A store newer than the model, refused even with migration allowed, and an older one with
// migration turned off.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedStoreTest,
                         ::testing::Values(RefusedCase {"newer", EntityModel::version + 1, true},
                                           RefusedCase {"olderWithoutMigration", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreStackTest, BackgroundSavesAreSeenByTheMainContext)
{
    std::atomic<bool> stored = false;
    controller->performBackgroundTask([&](StoreContext& background) {
        EXPECT_FALSE(background.isMainContext());
        EXPECT_EQ(controller->viewContext().database(), nullptr); // not this thread's context
        stored = CDZIRV_Tag().storeRecord(background, tag(77, "from a worker"));
    });
    controller->waitForBackgroundTasks();
    EXPECT_TRUE(stored);
    // The worker's save is visible from the main context.
    EXPECT_EQ(CDZIRV_Tag().fetchByKey(context(), 77)->entityTitle, QStringLiteral("from a worker"));
}

TEST(CoreDataSharedTest, HoldsAUserControllerThatCanBeReplaced)
{
    CoreDataShared holder;
    // A new holder already holds a controller.
    ASSERT_TRUE(holder.myData());
    EXPECT_EQ(holder.myData()->name(), QStringLiteral("User"));
    // The default store URL ends in "/User".
    EXPECT_TRUE(holder.myData()->defaultStoreURL()->toLocalFile().endsWith(QStringLiteral("/User")));
    auto replacement = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
    holder.setMyData(replacement);
    EXPECT_EQ(holder.myData(), replacement);
    // shared() returns the same holder on each call.
    EXPECT_EQ(&CoreDataShared::shared(), &CoreDataShared::shared());
}

// --- locations and the storage allowance ---------------------------------

struct AllowanceCase {
    // Disk size passed to storageAllowance.
    double diskGiB;
    // The allowance expected back.
    int allowance;
};
void PrintTo(const AllowanceCase& c, std::ostream* out)
{
    *out << c.diskGiB << " GiB";
}
class AllowanceTest : public ::testing::TestWithParam<AllowanceCase> {};
TEST_P(AllowanceTest, IsATenthOfTheDiskRoundedAndAtLeastOne)
{
    EXPECT_EQ(storageAllowance(GetParam().diskGiB), GetParam().allowance);
}
// A tenth, rounded: 232 gives 23.2 and so 23, 256 gives 25.6 and so 26, 25 gives 2.5 and so 3; 4
// gives 0.4 and 0 gives 0, both raised to 1.
INSTANTIATE_TEST_SUITE_P(Disks, AllowanceTest,
                         ::testing::Values(AllowanceCase {232, 23}, AllowanceCase {256, 26},
                                           AllowanceCase {4, 1}, AllowanceCase {8, 1} /* unreadable */,
                                           AllowanceCase {25, 3}, AllowanceCase {0, 1}));

// `stored` is the setting before the call (absent when empty), `allowance` the value passed,
// `after` the expected setting (absent when empty).
struct RecordCase {
    const char* name;
    std::optional<int> stored;
    int allowance;
    std::optional<int> after;
};
void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.name;
}
class RecordAllowanceTest : public ::testing::TestWithParam<RecordCase> {};
TEST_P(RecordAllowanceTest, NeverDecreases)
{
    TempDir dir;
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    if (GetParam().stored)
        settings.setValue(QStringLiteral("localDataStorageSize"), *GetParam().stored);
    recordStorageAllowance(settings, GetParam().allowance);
    const QVariant value = settings.value(QStringLiteral("localDataStorageSize"));
    if (GetParam().after)
        EXPECT_EQ(value.toInt(), *GetParam().after);
    else
        EXPECT_FALSE(value.isValid());
}
// 50 stays over 23 and 3 rises to 26; with nothing stored, 1 writes nothing but 23 is written; a
// stored 0 counts as 1, so passing 1 leaves it at 0.
INSTANTIATE_TEST_SUITE_P(Settings, RecordAllowanceTest,
    ::testing::Values(RecordCase {"keepsLarger", 50, 23, 50}, RecordCase {"absentAndOne", std::nullopt, 1, std::nullopt},
                      RecordCase {"absentAndMore", std::nullopt, 23, 23}, RecordCase {"zeroCountsAsOne", 0, 1, 0},
                      RecordCase {"raises", 3, 26, 26}),
    [](const auto& info) { return std::string(info.param.name); });

// A shared container finder answering `path`.
std::function<std::optional<QString>()> answering(const QString& path)
{
    // The lambda holds its own copy of `path`.
    return [path]() -> std::optional<QString> { return path; };
}

TEST(StoreLocationsTest, CreatesPrivateFoldersOnceAndPrintsNoErrorsTheSecondTime)
{
    TempDir dir;
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    StoreLocationInputs inputs;
    inputs.storeUrl = QUrl::fromLocalFile(QString::fromStdString((dir / "data/User").string()));
    inputs.findSharedContainer = answering(QString::fromStdString((dir / "share/group.test").string()));
    inputs.documents = QString::fromStdString((dir / "Documents").string());
    // 232 GiB gives an allowance of 23.
    inputs.readDiskGiB = [] { return 232.0; };
    for (int run = 0; run < 2; ++run) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(prepareStoreLocations(inputs, settings), PrepareOutcome::done);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Local data store location is at file://"), std::string::npos);
        EXPECT_NE(out.find("Shared data store location is at file://"), std::string::npos);
        // No "Cannot" on either run: the second run finds the folders already there without
        // printing an error.
        EXPECT_EQ(out.find("Cannot"), std::string::npos) << out;
    }
    // All four folders are private to the owner.
    for (const char* folder : {"share/group.test/choreography", "share/group.test/audio", "share/group.test/video",
                               "Documents/reports"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // 23 from the 232 GiB disk.
    EXPECT_EQ(settings.value(QStringLiteral("localDataStorageSize")).toInt(), 23);
}

// Each step sees what the steps before it did: the container is looked for
// after the store line, and the disk is measured once every folder exists
// (on a first start the documents folder is made only with "reports").
TEST(StoreLocationsTest, TheStepsRunInOrderAndTheDiskIsMeasuredLast)
{
    TempDir dir;
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    const QString shared = QString::fromStdString((dir / "share/group.test").string());
    const QString documents = QString::fromStdString((dir / "Documents").string());
    const QUrl store = QUrl::fromLocalFile(QString::fromStdString((dir / "data/User").string()));
    const std::string storeLine = "Local data store location is at " + store.toString().toStdString() + "\n";
    // The shared line shows the container with a trailing slash.
    const std::string sharedLine = "Shared data store location is at "
        + QUrl::fromLocalFile(shared + QLatin1Char('/')).toString().toStdString() + "\n";
    std::string printed;
    // Adds what was printed so far and restarts the capture, so each step can check what came
    // before it.
    auto printedSoFar = [&] {
        printed += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed;
    };
    std::vector<std::string> steps;

    StoreLocationInputs inputs;
    inputs.storeUrl = store;
    inputs.documents = documents;
    // The finder checks that only the store line is out and that the documents folder is not made
    // yet, then makes the container as a real lookup would.
    inputs.findSharedContainer = [&]() -> std::optional<QString> {
        steps.emplace_back("find the container");
        EXPECT_EQ(printedSoFar(), storeLine);
        EXPECT_FALSE(QFileInfo::exists(documents));
        EXPECT_TRUE(makePrivateFolder(shared)); // as finding the real one does
        return shared;
    };
    // The disk reader checks both lines, all four folders and that the allowance is not yet
    // written.
    inputs.readDiskGiB = [&] {
        steps.emplace_back("read the disk size");
        EXPECT_EQ(printedSoFar(), storeLine + sharedLine);
        for (const QString& folder : {shared + QStringLiteral("/choreography"), shared + QStringLiteral("/audio"),
                                      shared + QStringLiteral("/video"), documents + QStringLiteral("/reports")})
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_FALSE(settings.contains(QStringLiteral("localDataStorageSize")));
        return 232.0;
    };
    ::testing::internal::CaptureStdout();
    const PrepareOutcome outcome = prepareStoreLocations(inputs, settings);
    printed += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, PrepareOutcome::done);
    EXPECT_EQ(printed, storeLine + sharedLine);
    // Each input is called exactly once, in this order.
    EXPECT_EQ(steps, (std::vector<std::string> {"find the container", "read the disk size"}));
    EXPECT_EQ(settings.value(QStringLiteral("localDataStorageSize")).toInt(), 23);
}

TEST(StoreLocationsTest, WithoutASharedContainerItSaysSoAndCreatesNothing)
{
    TempDir dir;
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    StoreLocationInputs inputs;
    // The shared container finder is left unset.
    inputs.storeUrl = QUrl::fromLocalFile(QStringLiteral("/x/User"));
    inputs.documents = QString::fromStdString((dir / "Documents").string());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(prepareStoreLocations(inputs, settings), PrepareOutcome::noSharedContainer);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Cannot create shared group location"), std::string::npos);
    // Without a container even the documents' reports folder is not made.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString((dir / "Documents/reports").string())));
}

TEST(StoreLocationsTest, AFolderThatCannotBeMadeIsPrintedAndTheOthersStillAre)
{
    TempDir dir;
    // A file where the audio folder should be keeps that folder from being made.
    dir.write("share/group.test/audio", "a file in the way");
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    StoreLocationInputs inputs;
    inputs.storeUrl = QUrl::fromLocalFile(QStringLiteral("/x/User"));
    inputs.findSharedContainer = answering(QString::fromStdString((dir / "share/group.test").string()));
    inputs.documents = QString::fromStdString((dir / "Documents").string());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(prepareStoreLocations(inputs, settings), PrepareOutcome::done);
    // The output names the folder that could not be made.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("audio"), std::string::npos);
    EXPECT_TRUE(QFileInfo(QString::fromStdString((dir / "share/group.test/video").string())).isDir());
    EXPECT_TRUE(QFileInfo(QString::fromStdString((dir / "Documents/reports").string())).isDir());
}

TEST(StoreLocationsDeathTest, StartUpEndsWithStatusOneWithoutASharedContainer)
{
    // The "threadsafe" style runs the child in a fresh run of the test program, so its environment
    // changes stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    // A home that is a file: no data home, so no application-group container.
    const auto home = dir.write("home-is-a-file", "x");
    // With the home a file, prepareStoreLocations without arguments must end the process with
    // status 1.
    EXPECT_EXIT(
        {
            qputenv("HOME", QByteArray::fromStdString(home.string()));
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "share").string()));
            prepareStoreLocations();
        },
        ::testing::ExitedWithCode(1), "");
}

// A first start in a home without a documents folder: the folder is made
// (for "reports") before its file system is measured, so the allowance is
// that of the real disk, not of the 8 GiB an unreadable size counts as.
TEST(StoreLocationsDeathTest, StartUpMeasuresTheDocumentsFolderOnlyOnceItIsMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto home = dir.mkdir("home");
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(home.c_str(), &disk), 0);
    // The allowance expected from the home's real file system: total blocks times fragment size.
    const int allowance =
        storageAllowance(UtilFile::gibibytesOrDefault(static_cast<uint64_t>(disk.f_blocks) * disk.f_frsize));
    // If the real size gives the same allowance as an unreadable one, the test could not tell the
    // two apart.
    if (allowance == storageAllowance(UtilFile::gibibytesOrDefault(std::nullopt)))
        GTEST_SKIP() << "this disk is too small to tell its size from the unreadable default";
    // The child prints the allowance it recorded to standard error, which EXPECT_EXIT matches, and
    // then exits with 0.
    EXPECT_EXIT(
        {
            qputenv("HOME", QByteArray::fromStdString(home.string()));
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / ".local/share").string()));
            qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
            prepareStoreLocations();
            std::fprintf(stderr, "allowance %d\n", QSettings().value(QStringLiteral("localDataStorageSize")).toInt());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "allowance " + std::to_string(allowance) + "\n");
}

TEST(StoreLocationsTest, TheSharedContainerIsNamedByTheGroupInTheDataHome)
{
    const std::optional<QString> container = sharedContainerPath();
    ASSERT_TRUE(container);
    // The path ends in the group's id.
    EXPECT_TRUE(container->endsWith(QLatin1Char('/') + QString::fromUtf8(build::appGroupId)));
    EXPECT_TRUE(QFileInfo(*container).isDir());
}

// The store holds the access token: it and SQLite's files beside it are the
// user's alone, also when an earlier version left them open to others; the
// program's own folders are closed to others too, a folder the user named
// is left as it is.
TEST(StoreLocationsTest, TheStoreAndTheProgramsFoldersAreTheUsersAlone)
{
    TempDir dir;
    // lstat, so a symbolic link is not followed; 07777 keeps the special bits too, and -1 means
    // the path is missing.
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    // Creating a table and inserting a row makes SQLite create its -wal and -shm files beside the
    // store.
    const auto openAndWrite = [](const std::filesystem::path& path) {
        sql::Database::Options options;
        options.create = true;
        QString error;
        std::unique_ptr<sql::Database> db = sql::Database::open(QString::fromStdString(path.string()), options, &error);
        EXPECT_TRUE(db) << error.toStdString();
        EXPECT_TRUE(db && db->exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);"));
        return db;
    };

    const std::filesystem::path fresh = dir / "fresh/User";
    std::filesystem::create_directories(fresh.parent_path());
    {
        const auto db = openAndWrite(fresh);
        // All three files are 0600.
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(fresh.string() + suffix), 0600) << suffix;
    }

    const std::filesystem::path old = dir / "old/User";
    std::filesystem::create_directories(old.parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // The mode given to open is cut by the umask, so the fchmod after it sets 0644 exactly.
        const int fd = ::open((old.string() + suffix).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, 0644);
        ::close(fd);
    }
    {
        const auto db = openAndWrite(old);
        // Files left open to others become 0600 when the store is opened.
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(old.string() + suffix), 0600) << suffix;
    }

    // A folder of the program's own is tightened to 0700; a folder the user chose keeps its 0755.
    const struct {
        const char* folder;
        ExistingFolder existing;
        int after;
    } folders[] = {
        {"ours", ExistingFolder::makePrivate, 0700},
        {"chosen", ExistingFolder::keep, 0755},
    };
    for (const auto& f : folders) {
        const std::filesystem::path parent = dir / "parent";
        const std::filesystem::path folder = parent / f.folder;
        std::filesystem::create_directories(folder);
        ::chmod(parent.c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        EXPECT_TRUE(makePrivateFolder(QString::fromStdString(folder.string()), nullptr, f.existing));
        EXPECT_EQ(modeOf(folder), f.after) << f.folder;
        // The folder above is not changed.
        EXPECT_EQ(modeOf(parent), 0755) << "the folder above is the user's own";
    }
    // Each folder level that is created, here both of them, gets 0700.
    EXPECT_TRUE(makePrivateFolder(QString::fromStdString((dir / "new/deeper").string())));
    EXPECT_EQ(modeOf(dir / "new"), 0700);
    EXPECT_EQ(modeOf(dir / "new/deeper"), 0700);
}

} // namespace
} // namespace zirv::test
