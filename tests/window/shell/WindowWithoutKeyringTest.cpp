// The window where no Secret Service can be reached (this executable never
// has a session bus): an account made through the create-account dialog
// against the reference server keeps its password in the credentials file,
// and the window says so in a notice naming the file, without blocking
// anything, until the user closes it.

#include "app/window/shell/ContentView.h"

#include "app/window/account/AccountSheetContent.h"
#include "app/window/shell/StartUp.h"
#include "app/window/views/SharedViews.h"
#include "backend/credentials/UtilKeychain.h"
#include "backend/i18n/LocalisedMessage.h"
#include "tests/devserver/DevServerHarness.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include <sys/stat.h>

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;
using namespace std::chrono_literals;

namespace {

// Before anything could reach a bus: point it nowhere and keep autolaunch off.
const bool noBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zirv2-no-bus", 1);
    ::unsetenv("DISPLAY");
    return true;
}();

} // namespace

TEST(WindowWithoutKeyring, ANoticeNamesTheFileThePasswordIsKeptIn)
{
    ASSERT_TRUE(noBus);
    MessageCatalog::shared().load({QStringLiteral("en")});
    devserver::test::Harness server;
    qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.server->backendUrl()));
    qputenv("ZIRV_B2_AUTH_URL", QByteArray::fromStdString(server.server->storageUrl()));
    TempDir dir;
    StoreStartUp startUp;
    startUp.storeUrl = [&](CoreDataController&) {
        return std::optional<QUrl>(QUrl::fromLocalFile(QFile::decodeName((dir / "User").c_str())));
    };
    startUp.prepareLocations = [] {};
    bool loaded = false;
    openUserStore(startUp, [&] { loaded = true; });
    ContentView view;
    view.resize(1200, 800);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return loaded; }, 10s));
    view.attachEngine();
    ASSERT_TRUE(view.isLoggedOutLayout());
    EXPECT_FALSE(view.passwordFileNotice()->isVisible());

    view.licenceCheckBox()->click();
    view.accountActions()->buttons().at(1)->click();
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() && view.sheet()->isVisible(); }, 5s));
    auto* body = view.sheet()->findChild<AccountRequestBodyView*>();
    ASSERT_TRUE(body);
    const QList<QLineEdit*>& fields = body->fields();
    for (qsizetype i = 0; i < fields.size(); ++i)
        fields[i]->setText(i == 0 ? QStringLiteral("no.keyring@example.org") : QStringLiteral("a long secret"));
    body->actionList()->buttons().first()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.isLoggedInLayout(); }, 30s));

    const QString file = UtilKeychain::defaultCredentialsFile();
    ASSERT_TRUE(pumpUntil([&] { return view.passwordFileNotice()->isVisible(); }, 5s));
    EXPECT_EQ(view.passwordFileNoticeText()->text(),
              QStringLiteral("Your password could not be stored in the desktop keyring (Secret Service). It is kept "
                             "in the file %1 instead, which only you can read.")
                  .arg(file));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing waits for it: the sheet closes and the window works on.
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() == nullptr; }, 10s));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(view.passwordFileNotice()->isVisible());

    auto* dismiss = view.passwordFileNotice()->findChild<QPushButton*>(QStringLiteral("dismissPasswordFileNotice"));
    ASSERT_TRUE(dismiss);
    dismiss->click();
    EXPECT_FALSE(view.passwordFileNotice()->isVisible());

    CoreDataShared::shared().myData()->waitForBackgroundTasks();
    qunsetenv("ZIRV_BACKEND_URL");
    qunsetenv("ZIRV_B2_AUTH_URL");
}
