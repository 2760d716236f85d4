// The scheduler: which exchange a heartbeat starts, and when each kind is
// due again. Time is the fixture's clock, moved by hand; the operations are
// recorders, so nothing goes over the network.

#include "SyncTestSupport.h"

#include "sync/SyncManager.h"

#include <condition_variable>
#include <mutex>

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

// The operations are replaced by recorders, so a heartbeat only logs the kind it started; the end
// of an exchange is simulated by posting the notification that a real operation would post.
class Scheduler : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        manager = std::make_unique<SyncManager>(environment());
        // Returns one recorder per kind. They run on store workers, so every access to `started`
        // goes through `mutex`.
        auto record = [this](SyncKind kind) {
            return [this, kind](StoreContext&) {
                std::lock_guard lock(mutex);
                started.push_back(kind);
            };
        };
        manager->operations.downloadCatalogueChanges = record(SyncKind::definedDataDownload);
        manager->operations.downloadUserChanges = record(SyncKind::userDataDownload);
        manager->operations.forceDownloadUserData = record(SyncKind::userDataForceDownload);
        manager->operations.uploadUserChanges = record(SyncKind::userDataUpload);
    }

    void TearDown() override
    {
        manager.reset();
        SyncFixture::TearDown();
    }

    // One heartbeat; answers what it started, if anything.
    std::optional<SyncKind> tick()
    {
        // The count is taken before the heartbeat so that a repeated kind can be told apart from
        // "started nothing"; waiting for the background tasks lets the selection and the recorder
        // run first.
        const size_t before = startedCount();
        manager->fireHeartbeat();
        controller->waitForBackgroundTasks();
        std::lock_guard lock(mutex);
        if (started.size() == before)
            return std::nullopt;
        return started.back();
    }

    size_t startedCount()
    {
        std::lock_guard lock(mutex);
        return started.size();
    }

    // Posts the result of an exchange of `kind` to the scheduler; `processed` says whether records
    // were stored and `more` says whether further pages wait.
    void end(Kind kind, bool success, bool processed = false, bool more = false)
    {
        hub.post(notify::eventMessageDataSync, PayloadNotifyEventMessageDataSync {kind, success, processed, more});
    }

    std::unique_ptr<SyncManager> manager;
    std::mutex mutex;
    std::vector<SyncKind> started;
};

} // namespace

TEST_F(Scheduler, FirstStartPagesTheCatalogueAndNothingElseWhileNobodyIsLoggedIn)
{
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
    EXPECT_EQ(tick(), std::nullopt) << "busy until the read reports its end";
    // While an exchange runs, its kind is due again 900 s later, in case its end never arrives.
    EXPECT_EQ(manager->nextDueTime(SyncKind::definedDataDownload), now.addSecs(900)) << "the guard";

    end(Kind::definedDataDownload, true, true, true); // a page, more to come
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
    end(Kind::definedDataDownload, true, true, false); // the last page stored records
    EXPECT_EQ(tick(), std::nullopt);
    // After a last page that stored records, the next read is due in 30 s: nothing at 29 s, a read
    // at 30 s.
    now = now.addSecs(29);
    EXPECT_EQ(tick(), std::nullopt);
    now = now.addSecs(1);
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
    end(Kind::definedDataDownload, true, false, false); // nothing new
    EXPECT_EQ(manager->nextDueTime(SyncKind::definedDataDownload), now.addSecs(900));
    now = now.addSecs(3600);
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
    // Four reads in all: the first start, the page that reported more, the check after 30 s, and
    // the one after 3600 s.
    EXPECT_EQ(started, (std::vector<SyncKind>(4, SyncKind::definedDataDownload)));
}

// The machine's clock set back or forward changes no interval: nothing
// stops, nothing becomes due at once.
TEST_F(Scheduler, SettingTheMachinesClockNeitherStopsNorHurriesTheSynchronisation)
{
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
    end(Kind::definedDataDownload, true, false, false); // nothing new: due in 900 s
    // Shifts only the wall clock that the fixture reports; the scheduler's intervals still run on
    // `now`.
    wallClockSetBySeconds = -86400;
    now = now.addSecs(899);
    EXPECT_EQ(tick(), std::nullopt);
    now = now.addSecs(1);
    EXPECT_EQ(tick(), SyncKind::definedDataDownload) << "set back a day, still due after 900 s";
    end(Kind::definedDataDownload, true, false, false);
    wallClockSetBySeconds = 86400;
    EXPECT_EQ(tick(), std::nullopt) << "set forward a day, not due at once";
    // The due time is reported in the shifted wall time, a day ahead plus the full 900 s still to
    // wait.
    EXPECT_EQ(manager->nextDueTime(SyncKind::definedDataDownload), now.addSecs(86400 + 900));
}

TEST_F(Scheduler, EachKindIsDueAgainByItsOutcome)
{
    struct Case {
        bool success, more, processed;
        qint64 delay;
    };
    // Any failure retries in 120 s; a success with more pages is due at once; a success without
    // more waits 30 s if records were stored and 900 s if none were.
    const Case cases[] = {{false, true, true, 120}, {false, false, false, 120}, {true, true, false, 0},
                          {true, true, true, 0},    {true, false, true, 30},    {true, false, false, 900}};
    const std::pair<Kind, SyncKind> kinds[] = {{Kind::definedDataDownload, SyncKind::definedDataDownload},
                                               {Kind::userDataDownload, SyncKind::userDataDownload},
                                               {Kind::userDataForceDownload, SyncKind::userDataForceDownload},
                                               {Kind::userDataUpload, SyncKind::userDataUpload}};
    for (const auto& [actionId, kind] : kinds) {
        for (const Case& c : cases) {
            // Each end is 7 s later than the last, so every expected due time starts from a
            // distinct moment.
            now = now.addSecs(7);
            end(actionId, c.success, c.processed, c.more);
            EXPECT_EQ(manager->nextDueTime(kind), now.addSecs(c.delay))
                << static_cast<int>(actionId) << " success " << c.success << " more " << c.more << " processed "
                << c.processed;
        }
    }
}

TEST_F(Scheduler, EventsOfOtherKindsOrWithoutTheirPayloadChangeNothing)
{
    ASSERT_EQ(tick(), SyncKind::definedDataDownload);
    const QDateTime guard = manager->nextDueTime(SyncKind::definedDataDownload);
    // The three posts carry the wrong kind, no payload, and the network payload type; none of them
    // ends the read or moves its guard.
    hub.post(notify::eventMessageDataSync, PayloadNotifyEventMessageDataSync {Kind::loginAccount, true, true, false});
    hub.post(notify::eventMessageDataSync);
    hub.post(notify::eventMessageDataSync, PayloadNotifyEventMessageNetwork {Kind::definedDataDownload, true, {}});
    EXPECT_TRUE(manager->isCurrentlyDownloadingFromServer());
    EXPECT_EQ(manager->nextDueTime(SyncKind::definedDataDownload), guard);
}

TEST_F(Scheduler, LoggedInKindsFollowInPriorityOrderOneAtATime)
{
    logIn();
    const std::pair<Kind, SyncKind> order[] = {{Kind::definedDataDownload, SyncKind::definedDataDownload},
                                               {Kind::userDataDownload, SyncKind::userDataDownload},
                                               {Kind::userDataForceDownload, SyncKind::userDataForceDownload},
                                               {Kind::userDataUpload, SyncKind::userDataUpload}};
    // Each kind is busy until its end arrives; after an end with nothing new, the next kind in
    // line starts.
    for (const auto& [actionId, kind] : order) {
        EXPECT_EQ(tick(), kind);
        EXPECT_EQ(tick(), std::nullopt);
        end(actionId, true, false, false);
    }
    EXPECT_EQ(tick(), std::nullopt) << "all four wait 900 s now";
}

TEST_F(Scheduler, AnEndOfAnotherKindFreesTheSchedulerWhileTheCatalogueReadRuns)
{
    logIn();
    ASSERT_EQ(tick(), SyncKind::definedDataDownload);
    // Any end frees the scheduler. The catalogue is still within its 900 s guard, so the user-data
    // read is the one that starts next.
    end(Kind::userDataUpload, true);
    EXPECT_FALSE(manager->isCurrentlyDownloadingFromServer());
    EXPECT_EQ(tick(), SyncKind::userDataDownload);
}

TEST_F(Scheduler, AuthenticationFailuresHoldEverythingButTheUserDataRead)
{
    logIn();
    ASSERT_EQ(tick(), SyncKind::definedDataDownload);
    end(Kind::definedDataDownload, true, false, false);
    ASSERT_EQ(tick(), SyncKind::userDataDownload);
    // Reporting a failed validation raises the count; while it is nonzero, the forced download,
    // the upload and the catalogue read are all held.
    manager->reportUserValidation(true);
    end(Kind::userDataDownload, false);
    EXPECT_EQ(tick(), std::nullopt) << "no forced download, no upload while a failure is counted";

    now = now.addSecs(120);
    ASSERT_EQ(tick(), SyncKind::userDataDownload) << "the read goes on at its own rhythm";
    manager->reportUserValidation(true);
    EXPECT_EQ(manager->userValidationHasErrorCount(), 2);
    end(Kind::userDataDownload, false);
    // The catalogue guard has passed, but it is held by the failure count, so only the user-data
    // read starts.
    now = now.addSecs(3600); // the catalogue is due again, but held as well
    EXPECT_EQ(tick(), SyncKind::userDataDownload);

    // An answer with another status clears the count and reads at once
    // (the catalogue, first in line, is not due by then).
    end(Kind::definedDataDownload, true, false, false);
    end(Kind::userDataDownload, true, false, false);
    const size_t before = startedCount();
    // Clearing the count fires a heartbeat at once; the read it starts shows the 900 s guard while
    // it runs.
    manager->reportUserValidation(false);
    controller->waitForBackgroundTasks();
    EXPECT_EQ(manager->userValidationHasErrorCount(), 0);
    ASSERT_EQ(startedCount(), before + 1) << "the heartbeat fired at once";
    EXPECT_EQ(started.back(), SyncKind::userDataDownload);
    EXPECT_EQ(manager->nextUserDataDownloadTime(), now.addSecs(900));
}

// With both workers blocked, all three selections queue and run after the gate opens; the first
// marks the scheduler busy, so the other two start nothing.
TEST_F(Scheduler, TicksWhoseSelectionsWouldOverlapStartOneExchange)
{
    // Hold both store workers so that the ticks' selections queue up behind.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
        controller->performBackgroundTask([&](StoreContext&) {
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return open; });
        });
    }
    manager->fireHeartbeat();
    manager->fireHeartbeat();
    manager->fireHeartbeat();
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    controller->waitForBackgroundTasks();
    EXPECT_EQ(started, std::vector<SyncKind> {SyncKind::definedDataDownload});
}

TEST_F(Scheduler, WithoutAStoreAHeartbeatDoesNothing)
{
    // Without a controller, a heartbeat starts nothing and does not leave the scheduler marked
    // busy.
    holder.setMyData(nullptr);
    manager->fireHeartbeat();
    EXPECT_EQ(startedCount(), 0u);
    EXPECT_FALSE(manager->isCurrentlyDownloadingFromServer());
}

// The clearing in the order the user-data read really produces it: the answer
// reports to the scheduler while its read still counts as running, and the
// read's end follows.
TEST_F(Scheduler, AClearedFailureCountBringsTheReadForwardAlsoWhenItArrivesMidExchange)
{
    logIn();
    // The other three kinds are pushed a day out, so only the user-data read can be chosen.
    manager->setNextDueTime(SyncKind::definedDataDownload, now.addDays(1));
    manager->setNextDueTime(SyncKind::userDataForceDownload, now.addDays(1));
    manager->setNextDueTime(SyncKind::userDataUpload, now.addDays(1));
    // Two failures are counted, yet the user-data read still runs on its own rhythm.
    manager->setUserValidationHasErrorCount(2);
    ASSERT_EQ(tick(), SyncKind::userDataDownload);
    manager->reportUserValidation(false); // the answer, before the end
    controller->waitForBackgroundTasks();
    EXPECT_EQ(startedCount(), 1u) << "busy: the extra heartbeat starts nothing yet";
    EXPECT_EQ(manager->userValidationHasErrorCount(), 0);
    // Because the count was cleared during the exchange, this end starts the pending read at once
    // instead of waiting 900 s.
    end(Kind::userDataDownload, true, false, false); // would mean 900 s
    controller->waitForBackgroundTasks();
    ASSERT_EQ(startedCount(), 2u) << "the read runs at once";
    EXPECT_EQ(started.back(), SyncKind::userDataDownload);
    end(Kind::userDataDownload, true, false, false);
    EXPECT_EQ(manager->nextUserDataDownloadTime(), now.addSecs(900)) << "forward once only";
    EXPECT_EQ(tick(), std::nullopt);
}

TEST_F(Scheduler, NothingStartsWhileTheStoreIsStillOpening)
{
    // The controller is created but its store is never loaded, so the heartbeat has nothing to
    // work on.
    auto opening = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
    holder.setMyData(opening);
    manager->fireHeartbeat();
    EXPECT_EQ(startedCount(), 0u);
    EXPECT_FALSE(manager->isCurrentlyDownloadingFromServer());
    holder.setMyData(controller);
    EXPECT_EQ(tick(), SyncKind::definedDataDownload);
}
