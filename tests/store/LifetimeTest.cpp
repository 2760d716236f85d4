// Work queued on a controller's contexts and the controller's end: work queued
// on the main context is dropped when the controller goes first (openStore
// replaces it; tests make and drop controllers freely), background tasks
// already queued run before it goes, and a controller whose last owner is a
// background task ends there cleanly.

#include "StoreFixture.h"

#include "app/core/MainThread.h"
#include "store/CDBatchProcessing.h"
#include "tests/support/EventPump.h"

#include <future>
#include <thread>

namespace zirv::test {
namespace {

// How the main context's work is queued.
enum class Queued { perform, eraseUserData, purgePlaylists };
// Where the controller ends.
enum class EndsOn { mainThread, otherThread };

struct DropCase {
    const char* name;
    Queued queued;
    EndsOn endsOn;
};
void PrintTo(const DropCase& c, std::ostream* out)
{
    *out << c.name;
}

class QueuedWorkTest : public StoreFixture, public ::testing::WithParamInterface<DropCase> {
protected:
    int64_t count(StoreContext& in, const char* table)
    {
        sql::Statement stmt = in.database()->prepare(std::string("SELECT count(*) FROM ") + table);
        return stmt.step() == sql::Statement::Step::row ? stmt.int64(0) : -1;
    }
};

TEST_P(QueuedWorkTest, IsDroppedWhenTheControllerEndsFirst)
{
    seedCatalogue();
    ASSERT_TRUE(CDOps_UserAudio().storeRecord(context(), ownedTrack(1, 1)));
    const QUuid playlist = QUuid::createUuid();
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), false, userPlaylist(playlist, 32, 1)));
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), false,
                                                        userPlaylist(QUuid::createUuid(), 1, 2)));

    bool ran = false;
    switch (GetParam().queued) {
    case Queued::perform:
        context().perform([&](StoreContext& main) {
            ran = true;
            CDOps_UserAudio().deleteAll(main);
        });
        break;
    case Queued::eraseUserData:
        CDBatchProcessing(*controller).eraseUserData([&] { ran = true; });
        break;
    case Queued::purgePlaylists:
        CDBatchProcessing(*controller).purgePlaylists([&] { ran = true; });
        break;
    }
    if (GetParam().endsOn == EndsOn::mainThread)
        controller.reset();
    else
        std::thread([doomed = std::move(controller)]() mutable { doomed.reset(); }).join();

    // The queued work would run before anything queued after it.
    bool pumped = false;
    runOnMain([&] { pumped = true; });
    ASSERT_TRUE(pumpUntil([&] { return pumped; }));
    EXPECT_FALSE(ran);

    open(); // the same store again: the work changed nothing
    EXPECT_EQ(count(context(), "Ops_UserAudio"), 1);
    EXPECT_EQ(count(context(), "User_PlaylistDefinition"), 2);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedWorkTest,
    ::testing::Values(DropCase {"performOnMain", Queued::perform, EndsOn::mainThread},
                      DropCase {"performOnOther", Queued::perform, EndsOn::otherThread},
                      DropCase {"eraseOnMain", Queued::eraseUserData, EndsOn::mainThread},
                      DropCase {"eraseOnOther", Queued::eraseUserData, EndsOn::otherThread},
                      DropCase {"purgeOnMain", Queued::purgePlaylists, EndsOn::mainThread},
                      DropCase {"purgeOnOther", Queued::purgePlaylists, EndsOn::otherThread}),
    [](const auto& info) { return std::string(info.param.name); });

ZIRV_Tag tag(int64_t key)
{
    ZIRV_Tag record;
    record.entityKey = key;
    record.updateRecord = key;
    return record;
}

class BackgroundLifetimeTest : public StoreFixture {};

TEST_F(BackgroundLifetimeTest, QueuedTasksRunBeforeTheControllerEnds)
{
    constexpr int tasks = 6;
    std::atomic<int> stored {0};
    for (int64_t key = 1; key <= tasks; ++key) {
        controller->performBackgroundTask([&, key](StoreContext& background) {
            if (CDZIRV_Tag().storeRecord(background, tag(key)))
                stored.fetch_add(1);
        });
    }
    controller.reset();
    EXPECT_EQ(stored.load(), tasks);
    open();
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(context()), tasks);
}

// The controller's last owner is a background task: the controller ends on
// that worker thread, which cannot wait for itself. Tasks queued behind it
// either run on the other worker before the controller is gone or are
// dropped; none of them reaches a freed controller.
TEST_F(BackgroundLifetimeTest, AControllerWhoseLastOwnerIsATaskEndsOnItsWorker)
{
    std::shared_ptr<CoreDataController> shared(std::move(controller));
    std::promise<void> release;
    std::promise<void> ended;

    // Lets go of the controller, then says so.
    struct LastOwner {
        std::shared_ptr<CoreDataController> controller;
        std::promise<void>* ended;
        LastOwner(std::shared_ptr<CoreDataController> c, std::promise<void>* e) : controller(std::move(c)), ended(e) {}
        LastOwner(const LastOwner&) = delete;
        LastOwner& operator=(const LastOwner&) = delete;
        ~LastOwner()
        {
            controller.reset();
            ended->set_value();
        }
    };
    auto owner = std::make_shared<LastOwner>(shared, &ended);
    std::atomic<int> ran {0};
    shared->performBackgroundTask(
        [owner = std::move(owner), wait = release.get_future().share()](StoreContext& background) {
            wait.wait();
            EXPECT_TRUE(CDZIRV_Tag().storeRecord(background, tag(1)));
        });
    for (int64_t key = 2; key <= 5; ++key) {
        shared->performBackgroundTask([&, key](StoreContext& background) {
            EXPECT_TRUE(background.controller().isStoreLoaded());
            EXPECT_TRUE(CDZIRV_Tag().storeRecord(background, tag(key)));
            ran.fetch_add(1);
        });
    }
    shared.reset();
    release.set_value();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    open();
    sql::Statement stored = context().database()->prepare("SELECT count(*) FROM ZIRV_Tag");
    ASSERT_EQ(stored.step(), sql::Statement::Step::row);
    EXPECT_EQ(stored.int64(0), 1 + ran.load());
}

} // namespace
} // namespace zirv::test
