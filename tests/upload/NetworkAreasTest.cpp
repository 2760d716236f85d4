// The host checks of the transfer, of account requests and of the
// synchronisation requests share one table of network areas. Every one of
// them checks under the data-server area, so a host that did not resolve is
// forgotten by the next check that does, whichever subsystem made either.

#include "UploadTestSupport.h"

#include "app/core/Notifications.h"
#include "backend/exchange/BackendExchange.h"
#include "backend/reachability/UtilNetwork.h"
#include "backend/wire/CommonRecords.h"
#include "tests/support/EventPump.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

const QString unreachableText = QStringLiteral(
    "Unable to get access to the server to upload the file. Check that your network connection is not being "
    "blocked. If you are running a VPN try turning it off.");

// The areas of the process-wide table that are marked inactive, by number.
std::vector<QString> inactiveAreas()
{
    std::vector<QString> inactive;
    for (const auto& area : UtilNetwork::shared().networkAreaStatus().snapshot())
        if (!area->isActive.load())
            inactive.push_back(area->uniqueId);
    return inactive;
}

struct NetworkAreas : ::testing::Test {
    TestHttpServer server;
    NotificationHub hub;
    ContentCache cache{hub};
    // The process-wide table posts its network status on the process-wide hub.
    std::vector<std::string> statusEvents;
    NotificationHub::Subscription up = NotificationHub::defaultHub().observe(
        notify::networkStatusUp, [this](const Notification& n) { statusEvents.push_back(n.name); });
    NotificationHub::Subscription down = NotificationHub::defaultHub().observe(
        notify::networkStatusDown, [this](const Notification& n) { statusEvents.push_back(n.name); });

    void SetUp() override { qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl())); }
    void TearDown() override { qunsetenv("ZIRV_BACKEND_URL"); }

    // Runs one checked exchange of `family` against the recording server;
    // answers whether it went out (false: reported unreachable).
    bool checkedExchangeGoesOut(ExchangeFamily family, const Endpoint& endpoint)
    {
        server.setReply("POST", std::string(endpoint.path), ScriptedReply(200, "{}"));
        auto request = BackendExchange::buildRequest(endpoint, commonSecurity{});
        EXPECT_TRUE(request);
        std::optional<bool> wentOut;
        ExchangeHandlers<commonStatus> handlers;
        handlers.onAnswer = [&](commonStatus) { wentOut = true; };
        handlers.onFailure = [&](QString) { wentOut = true; }; // "{}" does not decode; it was sent
        auto handle = BackendExchange::exchangeIfReachable(*request, family, handlers, [&] { wentOut = false; });
        EXPECT_TRUE(pumpUntil([&] { return wentOut.has_value(); }, 30s));
        return wentOut.value_or(false);
    }
};

} // namespace

TEST_F(NetworkAreas, AnUnresolvableUploadHostIsForgottenByTheNextAccountOrSynchronisationCheck)
{
    const struct {
        const char* what;
        ExchangeFamily family;
        const Endpoint& endpoint;
    } checks[] = {
        {"account", ExchangeFamily::account, endpoint::accountLogin},
        {"catalogue", ExchangeFamily::defined, endpoint::definedStructureChangesRead},
        {"user data", ExchangeFamily::user, endpoint::userStructureChangesRead},
    };
    for (const auto& check : checks) {
        SCOPED_TRACE(check.what);
        MediaItemRef item = itemIn(ProcessingState::backblazeUploadFile, 2048);
        item->uniqueId += QString::fromLatin1(check.what);
        item->backblazeUploadUrlString = QStringLiteral("http://no-such-host.invalid/upload");
        cache.mediaItemsList.append(item);
        cache.backblazeUploadFile(item->uniqueId);
        ASSERT_TRUE(pumpUntil([&] { return !item->isCurrentlyProcessing; }, 30s));
        EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
        EXPECT_EQ(item->errorMessage, unreachableText);
        EXPECT_EQ(inactiveAreas(), std::vector<QString>{QStringLiteral("0")});

        // The network as a whole is still up while one area is down.
        statusEvents.clear();
        ASSERT_TRUE(pumpUntil([&] { return !statusEvents.empty(); }, 5s));
        EXPECT_EQ(statusEvents, std::vector<std::string>{"notifyNetworkStatusUp"});

        EXPECT_TRUE(checkedExchangeGoesOut(check.family, check.endpoint));
        EXPECT_EQ(inactiveAreas(), std::vector<QString>{});
    }
    EXPECT_EQ(server.requestCount(), 3u);
}
