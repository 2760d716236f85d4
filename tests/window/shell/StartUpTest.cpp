// Start-up: the window and zirv2cmd share one identity; the store is opened,
// its locations prepared, and only then is the engine made.

#include "app/window/shell/StartUp.h"

#include "app/cli/Engine.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "app/core/AppIdentity.h"
#include "backend/credentials/UtilKeychain.h"
#include "store/CoreDataController.h"

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;

TEST(StartUp, IdentityIsTheCommandLineClients)
{
    const auto identity = [] {
        return QStringList{QCoreApplication::applicationName(), QCoreApplication::organizationName(),
                           QCoreApplication::organizationDomain(), QCoreApplication::applicationVersion()};
    };
    // The name is reset to "other" before each setter, so a match shows each one writes the name
    // itself rather than keeping the other's.
    QCoreApplication::setApplicationName(QStringLiteral("other"));
    cli::setApplicationIdentity();
    const QStringList client = identity();
    QCoreApplication::setApplicationName(QStringLiteral("other"));
    setApplicationIdentity();
    EXPECT_EQ(identity(), client);
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("zirv2"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("ZIRV"));
    EXPECT_EQ(QCoreApplication::organizationDomain(), QStringLiteral("zirv.example"));
}

// Naming the organisation moves the settings, never the data: the store, the
// credentials file and the pending-transfer record stay in the data folder
// named after the application alone.
TEST(StartUp, TheDataStaysInTheApplicationsFolder)
{
    setApplicationIdentity();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = data + QStringLiteral("/zirv2");
    EXPECT_EQ(applicationDataFolder(), folder);
    // The credentials file and the store sit in the application's data folder, while QSettings
    // alone uses the organisation's config folder.
    EXPECT_EQ(UtilKeychain::defaultCredentialsFile(), folder + QStringLiteral("/credentials"));
    std::unique_ptr<CoreDataController> controller(CoreDataController::create(QStringLiteral("User")));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->defaultStoreURL(), QUrl::fromLocalFile(folder + QStringLiteral("/User")));
    EXPECT_EQ(QSettings().fileName(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  + QStringLiteral("/ZIRV/zirv2.conf"));
}

// The settings an earlier version wrote without an organisation move to the
// organisation's folder once, private; a file already there is never
// replaced.
TEST(StartUp, SettingsOfEarlierVersionsMoveOnce)
{
    // These are the real config paths of the user running the test, so clear removes the files
    // before each case and at the end.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString oldFolder = config + QStringLiteral("/Unknown Organization");
    const QString oldFile = oldFolder + QStringLiteral("/zirv2.conf");
    const QString newFile = config + QStringLiteral("/ZIRV/zirv2.conf");
    const auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    const auto clear = [&] {
        QFile::remove(oldFile);
        QFile::remove(newFile);
        // rmdir removes only empty folders, so a folder that still holds other files stays.
        QDir().rmdir(oldFolder);
        QDir().rmdir(QFileInfo(newFile).absolutePath());
    };
    struct Case {
        const char* name;
        QByteArray before;  // empty: no file
        QByteArray current; // empty: no file
        QByteArray oldAfter;
        QByteArray newAfter;
    };
    const QByteArray earlier = "[General]\nlocalDataStorageSize=23\n";
    const QByteArray kept = "[General]\nlocalDataStorageSize=7\n";
    const std::vector<Case> cases = {
        {"moved", earlier, {}, "(none)", earlier},
        {"a newer file stays", earlier, kept, earlier, kept},
        {"nothing to move", {}, {}, "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (!c.before.isEmpty())
            write(oldFile, c.before);
        if (!c.current.isEmpty())
            write(newFile, c.current);
        setApplicationIdentity();
        EXPECT_EQ(read(oldFile), c.oldAfter);
        EXPECT_EQ(read(newFile), c.newAfter);
        // Only the "moved" case: the moved file must be 0600, the old folder gone, and QSettings
        // must read the moved value 23.
        if (c.before.size() && c.current.isEmpty()) {
            struct stat info {};
            // Permission bits are read with stat, since the check is on the raw mode.
            ASSERT_EQ(::stat(QFile::encodeName(newFile).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600U);
            EXPECT_FALSE(QFileInfo::exists(oldFolder));
            EXPECT_EQ(QSettings().value(QStringLiteral("localDataStorageSize")).toInt(), 23);
        }
        // A second start changes nothing.
        setApplicationIdentity();
        EXPECT_EQ(read(newFile), c.newAfter);
    }
    clear();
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
        // Records "early" if the locations are prepared before the store reports it has loaded.
        steps.emplace_back(holder.myData() && holder.myData()->isStoreLoaded() ? "locations after load" : "early");
    };
    openUserStore(startUp, [&] { steps.emplace_back("loaded"); });
    ASSERT_TRUE(holder.myData());
    EXPECT_EQ(holder.myData()->name(), QStringLiteral("User"));
    // openUserStore returns before the load finishes, so neither step has run yet.
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(pumpUntil([&] { return steps.size() == 2; }));
    // The locations are prepared after the load and before the completion callback runs.
    EXPECT_EQ(steps, (std::vector<std::string>{"locations after load", "loaded"}));
    // Lets the store's background work end before the holder and the temporary folder are
    // destroyed.
    holder.myData()->waitForBackgroundTasks();
}

TEST(StartUpDeathTest, AControllerThatCannotBeBuiltStopsTheProgram)
{
    // The threadsafe style re-runs the test binary for the death check, which suits a process that
    // may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CoreDataShared holder;
    StoreStartUp startUp;
    startUp.holder = &holder;
    startUp.makeController = [] { return std::unique_ptr<CoreDataController>(); };
    bool loaded = false;
    // A null controller must end the program with this message before the completion callback can
    // run.
    EXPECT_DEATH(openUserStore(startUp, [&] { loaded = true; }), "Unable to build Defined Core Data stack");
    EXPECT_FALSE(loaded);
}
