// Start-up: the window and zirv2cmd share one identity; the store is opened,
// its locations prepared, and only then is the engine made.

#include "app/window/shell/StartUp.h"

#include "app/cli/Engine.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;

TEST(StartUp, IdentityIsTheCommandLineClients)
{
    const auto identity = [] {
        return QStringList{QCoreApplication::applicationName(), QCoreApplication::organizationName(),
                           QCoreApplication::organizationDomain(), QCoreApplication::applicationVersion()};
    };
    QCoreApplication::setApplicationName(QStringLiteral("other"));
    cli::setApplicationIdentity();
    const QStringList client = identity();
    QCoreApplication::setApplicationName(QStringLiteral("other"));
    setApplicationIdentity();
    EXPECT_EQ(identity(), client);
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("zirv2"));
}

TEST(StartUp, LocationsArePreparedOnTheLoadThenTheWindowGoesOn)
{
    TempDir dir;
    CoreDataShared holder;
    std::vector<std::string> steps;
    StoreStartUp startUp;
    startUp.holder = &holder;
    startUp.storeUrl = [&](CoreDataController&) {
        return std::optional<QUrl>(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())));
    };
    startUp.prepareLocations = [&] {
        steps.emplace_back(holder.myData() && holder.myData()->isStoreLoaded() ? "locations after load" : "early");
    };
    openUserStore(startUp, [&] { steps.emplace_back("loaded"); });
    ASSERT_TRUE(holder.myData());
    EXPECT_EQ(holder.myData()->name(), QStringLiteral("User"));
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(pumpUntil([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"locations after load", "loaded"}));
    holder.myData()->waitForBackgroundTasks();
}

TEST(StartUpDeathTest, AControllerThatCannotBeBuiltStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CoreDataShared holder;
    StoreStartUp startUp;
    startUp.holder = &holder;
    startUp.makeController = [] { return std::unique_ptr<CoreDataController>(); };
    bool loaded = false;
    EXPECT_DEATH(openUserStore(startUp, [&] { loaded = true; }), "Unable to build Defined Core Data stack");
    EXPECT_FALSE(loaded);
}
