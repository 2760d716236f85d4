/*
 * Tests UtilNetwork's host-reachability checks and the network-status notifications it posts on a
 * NotificationHub. The blocking check runs on a worker thread, and its answer is compared with the
 * data-server area's isActive flag, which the check updates. The asynchronous check and the
 * heartbeat are driven by pumping the main thread's events until a callback runs or enough
 * notifications arrive. Heartbeat tests pass a short period to the constructor so posts come
 * quickly. Each test builds its own hub and instance, so tests share no state.
 */
#include "backend/reachability/UtilNetwork.h"

#include "app/core/MainThread.h"
#include "app/core/Notifications.h"
#include "tests/support/EventPump.h"

#include <QObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zirv {
namespace {

using namespace std::chrono_literals;
using test::pumpFor;
using test::pumpUntil;

bool dataServerActive(UtilNetwork& network)
{
    // Area "0" is the data-server area, as StartsWithThreeActiveAreasInOrder shows; the lookup's
    // result is dereferenced unchecked, so this relies on that area existing.
    return (*network.networkAreaStatus().first(QStringLiteral("0")))->isActive.load();
}

// The blocking check, run off the main thread as its callers do.
bool checkOffMain(UtilNetwork& network, const QString& url)
{
    bool answer = false;
    // join() waits for the worker, so answer is written before it is read, and the references the
    // lambda captured stay valid while it runs.
    std::thread([&] { answer = network.isHostReachable(url, NetworkAccessibleArea::dataServer); }).join();
    return answer;
}

TEST(UtilNetwork, StartsWithThreeActiveAreasInOrder)
{
    NotificationHub hub;
    UtilNetwork network(hub);
    const auto areas = network.networkAreaStatus().snapshot();
    // Later tests find areas by these ids: "0" for the data server and "2" for the last area.
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0]->uniqueId, QStringLiteral("0"));
    EXPECT_EQ(areas[0]->area, NetworkAccessibleArea::dataServer);
    EXPECT_EQ(areas[1]->area, NetworkAccessibleArea::accessServer);
    EXPECT_EQ(areas[2]->uniqueId, QStringLiteral("2"));
    for (const auto& area : areas)
        EXPECT_TRUE(area->isActive);
}

struct HostCase {
    const char* name;
    QString url;
    bool reachable;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

class UtilNetworkHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(UtilNetworkHosts, AnswersWhetherTheHostResolves)
{
    NotificationHub hub;
    UtilNetwork network(hub);
    EXPECT_EQ(checkOffMain(network, GetParam().url), GetParam().reachable);
    // The check also records its outcome: an unresolvable host leaves the data-server area
    // inactive, and a resolvable one leaves it active.
    EXPECT_EQ(dataServerActive(network), GetParam().reachable);
}

// The .invalid top-level name is reserved and never resolves; a URL without a host and an empty
// string also count as unreachable.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilNetworkHosts,
    ::testing::Values(HostCase{"Localhost", "http://localhost:8780/api/x", true},
                      HostCase{"Loopback", "https://127.0.0.1/", true},
                      HostCase{"IPv6Loopback", "http://[::1]:8780/api/x", true},
                      HostCase{"InvalidName", "https://no-such-host.invalid/api", false},
                      HostCase{"NoHost", "/api/zirvAccountLogin", false},
                      HostCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UtilNetwork, AFailedCheckIsForgottenByTheNextSuccessfulOne)
{
    NotificationHub hub;
    UtilNetwork network(hub);
    // This string has no host, so the check fails and marks the data-server area inactive; the
    // next check on localhost must set it back.
    EXPECT_FALSE(checkOffMain(network, QStringLiteral("no host at all")));
    EXPECT_FALSE(dataServerActive(network));
    EXPECT_TRUE(checkOffMain(network, QStringLiteral("http://localhost/")));
    EXPECT_TRUE(dataServerActive(network));
}

TEST(UtilNetwork, AnInactiveOtherAreaMakesTheAnswerFalse)
{
    NotificationHub hub;
    UtilNetwork network(hub);
    auto media = *network.networkAreaStatus().first(QStringLiteral("2"));
    // Changing the copy alone is not enough; update() stores it. The answer then turns false
    // although localhost resolves, while the data-server flag stays true, so the answer also
    // depends on the other areas.
    media->isActive = false;
    network.networkAreaStatus().update(media);
    EXPECT_FALSE(checkOffMain(network, QStringLiteral("http://localhost/")));
    EXPECT_TRUE(dataServerActive(network));
}

TEST(UtilNetwork, TheAsynchronousCheckAnswersOnTheMainThread)
{
    NotificationHub hub;
    UtilNetwork network(hub);
    std::optional<bool> answer;
    bool onMain = false;
    network.checkHostReachable(QStringLiteral("http://localhost/"), NetworkAccessibleArea::dataServer,
                               [&](bool reachable) {
                                   answer = reachable;
                                   onMain = isMainThread();
                               });
    // The callback is delivered through the event loop, so it only runs while events are pumped.
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(onMain);

    // An answer for a context that is gone is dropped.
    auto context = std::make_unique<QObject>();
    bool called = false;
    network.checkHostReachable(QStringLiteral("http://localhost/"), NetworkAccessibleArea::dataServer,
                               [&](bool) { called = true; }, context.get());
    // The context is destroyed before any events are pumped; 200 ms of pumping then gives a late
    // answer time to arrive and be dropped.
    context.reset();
    pumpFor(200ms);
    EXPECT_FALSE(called);
}

// names collects every notification heard; payloadless and onMain start true and are ANDed, so a
// single post with userInfo or off the main thread turns them false for good.
struct Heard {
    std::vector<std::string> names;
    bool payloadless = true;
    bool onMain = true;
};

NotificationHub::Subscription listen(NotificationHub& hub, std::string_view name, Heard& heard)
{
    // The handler keeps a reference to heard, so heard must outlive the returned subscription;
    // each test declares heard before the subscriptions.
    return hub.observe(name, [&heard](const Notification& notification) {
        heard.names.push_back(notification.name);
        heard.payloadless = heard.payloadless && !notification.userInfo;
        heard.onMain = heard.onMain && isMainThread();
    });
}

TEST(UtilNetwork, TheHeartbeatPostsUpWhileSomeAreaIsActive)
{
    NotificationHub hub;
    Heard heard;
    auto up = listen(hub, notify::networkStatusUp, heard);
    auto down = listen(hub, notify::networkStatusDown, heard);
    UtilNetwork network(hub, 50ms);
    // The failed check marks only the data-server area inactive; the other two stay active, so
    // only "up" is posted. Three posts span several 50 ms periods.
    EXPECT_FALSE(checkOffMain(network, QStringLiteral("https://no-such-host.invalid/")));

    ASSERT_TRUE(pumpUntil([&] { return heard.names.size() >= 3; }));
    for (const auto& name : heard.names)
        EXPECT_EQ(name, "notifyNetworkStatusUp");
    EXPECT_TRUE(heard.payloadless);
    EXPECT_TRUE(heard.onMain);
}

TEST(UtilNetwork, TheHeartbeatPostsDownWhenEveryAreaIsInactive)
{
    NotificationHub hub;
    Heard heard;
    auto down = listen(hub, notify::networkStatusDown, heard);
    UtilNetwork network(hub, 50ms);
    // Every area is set inactive and stored, so the heartbeat posts "down" from then on.
    for (const auto& area : network.networkAreaStatus().snapshot()) {
        area->isActive = false;
        network.networkAreaStatus().update(area);
    }
    ASSERT_TRUE(pumpUntil([&] { return heard.names.size() >= 2; }));
    EXPECT_EQ(heard.names.front(), "notifyNetworkStatusDown");
}

TEST(UtilNetwork, TheHeartbeatKeepsASecondsPeriodByDefault)
{
    NotificationHub hub;
    Heard heard;
    auto up = listen(hub, notify::networkStatusUp, heard);
    UtilNetwork network(hub);
    pumpFor(500ms);
    EXPECT_TRUE(heard.names.empty());
    // No post in the first 500 ms, then exactly one within five seconds.
    ASSERT_TRUE(pumpUntil([&] { return heard.names.size() == 1; }, 5s));
}

TEST(UtilNetwork, NothingIsPostedOnceTheInstanceIsGone)
{
    NotificationHub hub;
    Heard heard;
    auto up = listen(hub, notify::networkStatusUp, heard);
    auto network = std::make_unique<UtilNetwork>(hub, 20ms);
    ASSERT_TRUE(pumpUntil([&] { return !heard.names.empty(); }));
    // After reset, 100 ms is five 20 ms periods; the count must not grow.
    network.reset();
    const size_t count = heard.names.size();
    pumpFor(100ms);
    EXPECT_EQ(heard.names.size(), count);
}

} // namespace
} // namespace zirv
