// Background writers and the main context at the same time: writers wait for
// each other instead of failing ("database is locked"), and no write is lost.
// Built alone so that it can also run under ThreadSanitizer.

#include "StoreFixture.h"

#include "app/core/MainThread.h"
#include "tests/support/EventPump.h"

#include <atomic>
#include <set>
#include <thread>

namespace zirv::test {
namespace {

class ConcurrencyTest : public StoreFixture {
protected:
    // All three numbers equal `number`, and callers pass i + 1, so counters grow with write order
    // from 1 and the newest row's counter is its index plus 1.
    static User_Configuration row(const QUuid& key, int64_t number)
    {
        User_Configuration record;
        record.entityKey = key;
        record.entityType = 99;
        record.configurationKeyNumber = number;
        record.valueAsNumber = number;
        record.updateRecord = number;
        return record;
    }
};

TEST_F(ConcurrencyTest, ABackgroundWriterAndTheMainContextLoseNothing)
{
    // Ten thousand saves give the main loop many chances to overlap the writer.
    constexpr int total = 10000;
    std::vector<QUuid> keys(total);
    for (QUuid& key : keys)
        key = QUuid::createUuid();
    std::atomic<int> written {0};
    std::atomic<int> writeFailures {0};
    std::atomic<bool> finished {false};

    // The worker saves one row at a time outside any group, so each save is its own write
    // competing with the main context's writes.
    controller->performBackgroundTask([&](StoreContext& background) {
        CDUser_Configuration configuration;
        for (int i = 0; i < total; ++i) {
            if (!configuration.storeRecord(background, false, row(keys[i], i + 1)))
                writeFailures.fetch_add(1);
            // Published with release after each save, whether or not it failed, so an acquire load
            // of `written` covers only rows whose save has returned; failures are counted apart.
            written.store(i + 1, std::memory_order_release);
        }
        finished.store(true, std::memory_order_release);
    });

    // Meanwhile the main context reads what has arrived and marks some of it.
    CDUser_Configuration configuration;
    std::set<int> marked;
    int readMisses = 0;
    int markFailures = 0;
    while (!finished.load(std::memory_order_acquire)) {
        const int available = written.load(std::memory_order_acquire);
        if (available == 0)
            continue;
        // Index of the newest row the worker reports as saved.
        const int index = available - 1;
        // Each index is marked at most once; the loop spins until the worker publishes a newer
        // row.
        if (marked.count(index))
            continue;
        // The row was committed on the worker's connection before `written` moved, so the main
        // context must already see it.
        if (!configuration.fetchByKey(context(), keys[index]))
            ++readMisses;
        // Rows arrive in counter order, so the latest counter is at least the newest row's index
        // plus 1.
        if (configuration.latestUpdateRecord(context()) < index + 1)
            ++readMisses;
        // A write on the main context while the worker writes; a failure here is what a "database
        // is locked" error would look like.
        if (configuration.markRejected(context(), keys[index]))
            marked.insert(index);
        else
            ++markFailures;
    }
    // Waits for the worker before the final counts, so its last saves are in.
    controller->waitForBackgroundTasks();

    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(readMisses, 0);
    EXPECT_EQ(markFailures, 0);
    EXPECT_GT(marked.size(), 0u);
    sql::Statement count = context().database()->prepare("SELECT count(*) FROM User_Configuration");
    ASSERT_EQ(count.step(), sql::Statement::Step::row);
    // Every row saved exactly once; marking added none.
    EXPECT_EQ(count.int64(0), total);
    const auto rejected = configuration.fetchRejected(context());
    EXPECT_EQ(rejected.size(), marked.size());
    std::set<QUuid> rejectedKeys;
    for (const auto& record : rejected)
        rejectedKeys.insert(*record.entityKey);
    for (int index : marked)
        EXPECT_TRUE(rejectedKeys.count(keys[index])) << index;
    // Rows saved here end up with transfer status 1, and the ones marked rejected no longer have
    // it.
    EXPECT_EQ(configuration.fetchByTransferStatus(context(), 1).size(), total - marked.size());
}

TEST_F(ConcurrencyTest, TwoBackgroundWritersWaitForEachOther)
{
    constexpr int perTask = 2000;
    std::atomic<int> failures {0};
    for (int task = 0; task < 2; ++task) {
        // `task` is captured by value so each lambda keeps its own number after the loop moves on.
        controller->performBackgroundTask([&, task](StoreContext& background) {
            CDZIRV_Tag tags;
            for (int i = 0; i < perTask; ++i) {
                ZIRV_Tag tag;
                // Task 0 writes keys 1 to 2000 and task 1 keys 2001 to 4000, never the same key;
                // counters equal keys, so the highest is 4000.
                tag.entityKey = task * perTask + i + 1;
                tag.updateRecord = tag.entityKey;
                if (!tags.storeRecord(background, tag))
                    failures.fetch_add(1);
            }
        });
    }
    controller->waitForBackgroundTasks();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(context()), 2 * perTask);
    sql::Statement count = context().database()->prepare("SELECT count(*) FROM ZIRV_Tag");
    ASSERT_EQ(count.step(), sql::Statement::Step::row);
    EXPECT_EQ(count.int64(0), 2 * perTask);
}

// The controller ends on another thread while the main thread works through
// saves queued on its main context: each queued save either ran whole before
// the end or not at all.
TEST_F(ConcurrencyTest, TheControllerEndsOnAnotherThreadWhileItsMainContextWorks)
{
    constexpr int queued = 300;
    std::atomic<int> ran {0};
    for (int i = 0; i < queued; ++i) {
        // Queued on the main context; each save runs only when the main loop is pumped.
        context().perform([&, i](StoreContext& main) {
            ZIRV_Tag tag;
            tag.entityKey = i + 1;
            tag.updateRecord = i + 1;
            EXPECT_TRUE(CDZIRV_Tag().storeRecord(main, tag));
            ran.fetch_add(1);
        });
    }
    std::atomic<bool> ended {false};
    // Ends the controller from another thread as soon as the first save has run, while the main
    // thread is still working through the rest.
    std::thread ender([&] {
        while (ran.load() == 0)
            std::this_thread::yield();
        controller.reset();
        ended.store(true);
    });
    ASSERT_TRUE(pumpUntil([&] { return ended.load(); }));
    ender.join();
    bool pumped = false;
    // Anything queued before this has either run or been dropped by the time it runs.
    runOnMain([&] { pumped = true; });
    ASSERT_TRUE(pumpUntil([&] { return pumped; }));

    // Reopens the same file: the stored row count must equal the saves that ran, so each save that
    // ran is whole and none that was dropped left a row.
    open();
    sql::Statement count = context().database()->prepare("SELECT count(*) FROM ZIRV_Tag");
    ASSERT_EQ(count.step(), sql::Statement::Step::row);
    EXPECT_EQ(count.int64(0), ran.load());
}

} // namespace
} // namespace zirv::test
