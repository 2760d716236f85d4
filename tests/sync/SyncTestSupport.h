#pragma once
// A store of its own in a private folder, a hub, a clock the test moves, and
// a record of the events the synchronisations post.

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "store/CDAccess.h"
#include "store/CDUser_Account.h"
#include "store/CoreDataController.h"
#include "sync/SyncSupport.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace zirv::test {

struct PostedEvent {
    std::string name;
    std::optional<PayloadNotifyEventMessageDataSync> outcome;
};

inline std::string describe(const PostedEvent& event)
{
    if (!event.outcome)
        return event.name;
    const auto& o = *event.outcome;
    return "outcome " + std::to_string(static_cast<int>(o.actionId)) + (o.success ? " success" : " failure")
           + (o.dataProcessed ? " processed" : "") + (o.moreDataAvailable ? " more" : "");
}

class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
        ASSERT_TRUE(controller);
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        holder.setMyData(controller);
        for (std::string_view name : {notify::eventMessageDataSync, notify::zirvDataStoreModified,
                                      notify::userDataStoreModified, notify::accountDataStoreModified}) {
            subscriptions.push_back(hub.observe(name, [this](const Notification& n) {
                events.push_back({n.name, payloadOf<PayloadNotifyEventMessageDataSync>(n)});
            }));
        }
    }

    void TearDown() override
    {
        if (controller)
            controller->waitForBackgroundTasks();
    }

    sync::SyncEnvironment environment()
    {
        sync::SyncEnvironment e;
        e.holder = &holder;
        e.hub = &hub;
        e.now = [this] { return now.addSecs(wallClockSetBySeconds); };
        // The tests' time moves both clocks; setting the wall clock only the first.
        e.elapsed = [this] { return std::chrono::milliseconds(now.toMSecsSinceEpoch()); };
        e.startHeartbeat = false;
        return e;
    }

    StoreContext& context() { return controller->viewContext(); }

    void logIn(const std::optional<QUuid>& token = QUuid::createUuid())
    {
        AccountValues values;
        values.email = QStringLiteral("coach@example.org");
        values.status = 1;
        ASSERT_TRUE(CDUser_Account().storeAccount(context(), token, values));
    }

    // The access token requests are sent with now.
    QUuid currentToken() { return sync::requestToken(context()).accessToken; }

    std::vector<sync::SyncOutcome> outcomes() const
    {
        std::vector<sync::SyncOutcome> list;
        for (const PostedEvent& e : events)
            if (e.outcome)
                list.push_back({e.outcome->actionId, e.outcome->success, e.outcome->dataProcessed,
                                e.outcome->moreDataAvailable});
        return list;
    }

    // Pumps until `count` outcomes have been posted.
    bool waitForOutcomes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return pumpUntil([&] { return outcomes().size() >= count; }, timeout);
    }

    // Records of an entity, straight from the store.
    int64_t rowCount(const char* entity)
    {
        int64_t count = -1;
        // Built by QString: GCC 12 takes std::string's operator+ on an inlined
        // literal for an overflow (-Warray-bounds) at -O2.
        sql::Statement s = context().database()->prepare(
            QStringLiteral("SELECT count(*) FROM \"%1\"").arg(QLatin1String(entity)).toStdString());
        if (s.step() == sql::Statement::Step::row)
            count = s.int64(0);
        return count;
    }

    std::vector<std::string> eventLog() const
    {
        std::vector<std::string> log;
        for (const PostedEvent& e : events)
            log.push_back(describe(e));
        return log;
    }

    TempDir dir;
    CoreDataShared holder;
    std::shared_ptr<CoreDataController> controller;
    NotificationHub hub;
    std::vector<NotificationHub::Subscription> subscriptions;
    std::vector<PostedEvent> events;
    QDateTime now {QDate(2026, 3, 1), QTime(12, 0), Qt::UTC};
    qint64 wallClockSetBySeconds = 0; // the machine's clock set back or forward
};

} // namespace zirv::test

namespace zirv::sync {
inline void PrintTo(const SyncOutcome& o, std::ostream* os)
{
    *os << "{" << static_cast<int>(o.actionId) << (o.success ? " success" : " failure")
        << (o.dataProcessed ? " processed" : "") << (o.moreDataAvailable ? " more" : "") << "}";
}
} // namespace zirv::sync
