// The home panel that every refresh publishes: the logged-out account actions,
// the logged-in state, and the order in which the members are published.

#include "UploadTestSupport.h"

#include "app/core/MainThread.h"
#include "backend/i18n/LocalisedMessage.h"
#include "tests/support/EventPump.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaProperty>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

// The engine is built on demand by make(), so a test can set up the world (account, keychain)
// before the constructor's first refresh runs.
class HomePanel : public ::testing::Test {
protected:
    // Must be called before listen() or any use of cache, because cache stays null until then; it
    // also records the engine's logins in the world.
    ContentCache& make()
    {
        cache = std::make_unique<ContentCache>(world.environment(hub));
        world.recordLogins(*cache);
        return *cache;
    }

    // The names of the published members, in the order their signals came.
    std::vector<std::string> heard;
    // Connects each change signal to push its member's name onto heard; it uses cache.get(), so it
    // needs make() first, and calling it twice would record every name twice.
    void listen()
    {
        // Pairs each change signal with the property it notifies, so heard reads as member names
        // rather than signal pointers.
        const std::pair<void (ContentCache::*)(), const char*> members[] = {
            {&ContentCache::panelTitleChanged, "panelTitle"},
            {&ContentCache::isLoggedInChanged, "isLoggedIn"},
            {&ContentCache::panelMenuActionsGroupTitleChanged, "panelMenuActionsGroupTitle"},
            {&ContentCache::panelMenuActionsGroupChanged, "panelMenuActionsGroup"},
            {&ContentCache::statusListChanged, "statusList"},
            {&ContentCache::processingSummaryListChanged, "processingSummaryList"},
            {&ContentCache::filesHadErrorsChanged, "filesHadErrors"},
        };
        // The init-capture copies the name pointer into each lambda; the names are string
        // literals, so they outlive the connections.
        for (const auto& [signal, name] : members)
            QObject::connect(cache.get(), signal, [this, name = name] { heard.emplace_back(name); });
    }

    // Declared before cache: members are destroyed in reverse order, so the engine goes before the
    // world and hub it was built from.
    NotificationHub hub;
    RunControlWorld world;
    std::unique_ptr<ContentCache> cache;
};

} // namespace

TEST_F(HomePanel, LoggedOutOffersLogInThenCreateAccount)
{
    make();
    EXPECT_FALSE(cache->isLoggedIn());
    // A reference into the published list; the comparisons below read the list exactly as the
    // engine holds it.
    const PanelMenuActions& actions = cache->panelMenuActionsGroup();
    ASSERT_EQ(actions.size(), 2u);

    // Expected actions: log in first (id 1, display order 1), create account second (id 2, display
    // order 2), each with its own localised texts and image name.
    UIDataItemPanelMenuAction login;
    login.id = 1;
    login.menuTitle = localisedMessage("_LoginAccount.Action", {});
    login.supportText1 = localisedMessage("_LoginAccountText.Action", {});
    login.imageName = QStringLiteral("person.crop.circle.badge.checkmark");
    login.displayOrder = 1;
    UIDataItemPanelMenuAction create;
    create.id = 2;
    create.menuTitle = localisedMessage("_CreateAccount.Action", {});
    create.supportText1 = localisedMessage("_CreateAccountText.Action.1", {});
    create.supportText2 = localisedMessage("_CreateAccountText.Action.2", {});
    create.imageName = QStringLiteral("person.crop.circle.badge.plus");
    create.displayOrder = 2;
    EXPECT_EQ(actions, (PanelMenuActions{login, create}));
    // The tables hold every text (a missing one would show its key).
    EXPECT_NE(actions[0].menuTitle, QStringLiteral("_LoginAccount.Action"));
    EXPECT_NE(actions[1].supportText2, QStringLiteral("_CreateAccountText.Action.2"));
    // Neither action carries an accessibility identifier.
    EXPECT_TRUE(actions[0].accessibilityIdentifier.isEmpty());
    EXPECT_TRUE(actions[1].accessibilityIdentifier.isEmpty());
    EXPECT_EQ(cache->panelMenuActionsGroupTitle(), QStringLiteral("Account Actions"));
}

// While logged out the two actions take ids 1 and 2, so the single status row gets id 3 and the
// first summary row id 4. Once logged in, the actions are gone and the row's id drops to 1.
TEST_F(HomePanel, RowsFollowTheActionsWhileLoggedOut)
{
    make();
    MediaItemRef item = itemIn(ProcessingState::processingCompletedOK, 10);
    cache->mediaItemsList.append(item);
    cache->refresh();
    ASSERT_EQ(cache->statusList().size(), 1u);
    EXPECT_EQ(cache->statusList()[0].id, 3);
    EXPECT_EQ(cache->processingSummaryList().front().id, 4);

    // Storing the account alone changes nothing; the row ids move only with the refresh that
    // follows.
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    cache->refresh();
    EXPECT_EQ(cache->statusList()[0].id, 1);
}

TEST_F(HomePanel, LogInEmptiesTheActionsOnTheNextRefreshAndLogOutBringsThemBack)
{
    make();
    listen();
    // The stored account is not seen until a refresh, so isLoggedIn is still false just after it
    // is stored.
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    EXPECT_FALSE(cache->isLoggedIn());
    cache->refresh();
    EXPECT_TRUE(cache->isLoggedIn());
    EXPECT_TRUE(cache->panelMenuActionsGroup().empty());
    EXPECT_TRUE(cache->panelMenuActionsGroupTitle().isEmpty());
    // Only the login member and the two action members are published; no item changed, so the list
    // members stay silent.
    EXPECT_EQ(heard, (std::vector<std::string>{"isLoggedIn", "panelMenuActionsGroupTitle", "panelMenuActionsGroup"}));

    heard.clear();
    // Storing no token logs out; the next refresh brings both actions back and publishes the same
    // three members in the same order.
    world.storeAccount(std::nullopt, QStringLiteral("coach@example.org"));
    cache->refresh();
    EXPECT_FALSE(cache->isLoggedIn());
    EXPECT_EQ(cache->panelMenuActionsGroup().size(), 2u);
    EXPECT_EQ(heard, (std::vector<std::string>{"isLoggedIn", "panelMenuActionsGroupTitle", "panelMenuActionsGroup"}));
}

TEST_F(HomePanel, PublishesInOrderAndOnlyWhatChanged)
{
    make();
    listen();
    cache->mediaItemsList.append(itemIn(ProcessingState::processingCompletedError, 10));
    // The login state is unchanged, so only the list members and filesHadErrors are published, in
    // that order.
    cache->refresh();
    EXPECT_EQ(heard, (std::vector<std::string>{"statusList", "processingSummaryList", "filesHadErrors"}));
    heard.clear();
    // A second refresh with nothing changed publishes nothing at all.
    cache->refresh();
    EXPECT_TRUE(heard.empty());

    // From a fresh engine: the first refresh (in the constructor) publishes
    // the home panel first.
    ContentCache second(world.environment(hub));
    EXPECT_EQ(second.panelTitle(), QStringLiteral("Home"));
    const QMetaObject* meta = second.metaObject();
    for (const char* name : {"panelTitle", "isLoggedIn", "panelMenuActionsGroupTitle", "panelMenuActionsGroup"}) {
        SCOPED_TRACE(name);
        // indexOfProperty returns -1 for an unknown name, which gives an invalid property, so
        // validity is asserted before it is used.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid());
        EXPECT_FALSE(property.isWritable());
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(QByteArray(property.notifySignal().methodSignature()), QByteArray(name) + "Changed()");
    }
    // The action list can also be read through Qt's property system as a PanelMenuActions value,
    // and it equals the getter's result.
    EXPECT_EQ(second.property("panelMenuActionsGroup").value<PanelMenuActions>(), second.panelMenuActionsGroup());
    // The published order of one pass that changes everything.
    world.storeAccount(QUuid::createUuid(), QStringLiteral("coach@example.org"));
    // The error item from earlier is still held, so filesHadErrors stays true and is not heard in
    // this pass.
    cache->mediaItemsList.append(itemIn(ProcessingState::processingCompletedOK, 20));
    heard.clear();
    cache->refresh();
    EXPECT_EQ(heard, (std::vector<std::string>{"isLoggedIn", "panelMenuActionsGroupTitle", "panelMenuActionsGroup",
                                               "statusList", "processingSummaryList"}));
}

TEST_F(HomePanel, HandlersPostForTheHomeViewATenthOfASecondLaterOnTheMainThread)
{
    make();
    // Action 0 (log in) must post eventInvokePanelLoginAccount, and action 1 (create account) must
    // post eventActionCreateAccount.
    const struct {
        size_t index;
        std::string_view name;
    } cases[] = {{0, notify::eventInvokePanelLoginAccount}, {1, notify::eventActionCreateAccount}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        int posts = 0;
        bool rightPayload = false;
        bool onMain = false;
        qint64 after = 0;
        QElapsedTimer clock;
        NotificationHub::Subscription subscription = hub.observe(c.name, [&](const Notification& n) {
            ++posts;
            after = clock.elapsed();
            onMain = isMainThread();
            const auto payload = payloadOf<PayloadNotifyEventInvokePanel>(n);
            rightPayload = payload && payload->targetPanelId == NotifyEventTargetPanelIdentifier::homeView;
        });
        clock.start();
        // Calling the handler posts nothing inline; the count is still zero right after the call.
        cache->panelMenuActionsGroup()[c.index].completionHandler();
        EXPECT_EQ(posts, 0);
        // Still nothing after 60 ms; the single post must arrive at least 100 ms after the call,
        // on the main thread, with homeView as its target.
        pumpFor(60ms);
        EXPECT_EQ(posts, 0);
        ASSERT_TRUE(pumpUntil([&] { return posts == 1; }, 2s));
        EXPECT_GE(after, 100);
        EXPECT_TRUE(rightPayload);
        EXPECT_TRUE(onMain);
        // A further 100 ms brings no second post, so each handler call posts exactly once.
        pumpFor(100ms);
        EXPECT_EQ(posts, 1);
    }
}
