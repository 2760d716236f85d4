/*
 * Tests the helpers that move work to the main thread. `runOnMain` queues work from any thread and
 * never runs it inline, while `runOnMainAfter` waits for a delay first. Both drop the work when a
 * bound context object is destroyed first, and `runOnPool` hands work to a thread pool. Posted
 * work only runs while the test pumps the event loop with `test::pumpUntil` or `test::pumpFor`, so
 * each test posts, then pumps, then checks.
 */
#include "app/core/MainThread.h"
#include "tests/support/EventPump.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <thread>

using namespace zirv;
using namespace std::chrono_literals;

TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainThreadInOrder)
{
    // `order` is only touched by the posted work on the main thread, so it needs no lock.
    std::vector<int> order;
    std::atomic<bool> allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        for (int i = 0; i < 3; ++i)
            runOnMain([&, i] {
                allOnMain = allOnMain && isMainThread();
                order.push_back(i);
            });
    });
    // All three items are posted before pumping starts. They must then run in posting order, 0, 1,
    // 2.
    worker.join();
    ASSERT_TRUE(test::pumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
}

TEST(MainThread, RunOnMainFromTheMainThreadDoesNotRunInline)
{
    bool ran = false;
    runOnMain([&] { ran = true; });
    // Even on the main thread the call only queues the work; it has not run yet.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(test::pumpUntil([&] { return ran; }));
}

TEST(MainThread, DelayedWorkWaitsForItsDelayEvenFromAWorker)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> ranAfter = -1;
    std::atomic<bool> onMain = false;
    std::thread worker([&] {
        runOnMainAfter(100ms, [&] {
            onMain = isMainThread();
            ranAfter = clock.elapsed();
        });
    });
    worker.join();
    ASSERT_TRUE(test::pumpUntil([&] { return ranAfter >= 0; }));
    // The check allows 5 ms below the 100 ms delay as timer slack.
    EXPECT_GE(ranAfter, 95);
    EXPECT_TRUE(onMain);
}

TEST(MainThread, WorkBoundToADestroyedContextIsDropped)
{
    auto context = std::make_unique<QObject>();
    bool ranImmediate = false;
    bool ranDelayed = false;
    runOnMain(context.get(), [&] { ranImmediate = true; });
    runOnMainAfter(10ms, context.get(), [&] { ranDelayed = true; });
    // The context is destroyed before any pumping, while both items are still pending. Pumping for
    // 60 ms, well past the 10 ms delay, shows that neither runs.
    context.reset();
    test::pumpFor(60ms);
    EXPECT_FALSE(ranImmediate);
    EXPECT_FALSE(ranDelayed);
}

// A round trip main -> pool -> main with plain (unlocked) data on both legs:
// the hand-overs alone order it. Under ThreadSanitizer this is the check that
// they are marked; elsewhere that the work ran where it should.
TEST(MainThread, PoolWorkSeesWhatWasPreparedAndHandsItsResultBack)
{
    QThreadPool pool;
    struct Trip {
        std::vector<int> prepared;
        int sum = 0;
        bool summedOffMain = false;
        bool backOnMain = false;
    };
    // The shared pointer keeps `Trip` alive for both the pool leg and the main-thread leg.
    auto trip = std::make_shared<Trip>();
    trip->prepared = {1, 2, 3, 4};
    runOnPool(pool, [trip] {
        for (const int value : trip->prepared)
            trip->sum += value;
        trip->summedOffMain = !isMainThread();
        runOnMain([trip] { trip->backOnMain = isMainThread(); });
    });
    ASSERT_TRUE(test::pumpUntil([&] { return trip->backOnMain; }));
    EXPECT_EQ(trip->sum, 10);
    EXPECT_TRUE(trip->summedOffMain);
    // This waits for the pool thread to finish before the pool is destroyed.
    pool.waitForDone();
}

TEST(MainThread, WorkFromAWorkerBoundToADestroyedContextIsDropped)
{
    auto context = std::make_unique<QObject>();
    std::atomic<bool> ran = false;
    std::thread worker([&] { runOnMain(context.get(), [&] { ran = true; }); });
    worker.join();
    // The worker posted the work while the context was alive. The context is destroyed only after
    // the worker has joined and before the main thread pumps.
    context.reset();
    test::pumpFor(60ms);
    EXPECT_FALSE(ran);
}
