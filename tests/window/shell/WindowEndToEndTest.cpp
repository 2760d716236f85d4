// The whole window against the reference server, as a user goes through it:
// an account made in the create-account dialog, a folder of music and notes
// dropped on the zone, every row through to "Successfully added", logged out
// through the account panel, logged in again through the log-in dialog.

#include "app/window/shell/ContentView.h"

#include "app/window/account/AccountSheetContent.h"
#include "app/window/shell/DropIntake.h"
#include "app/window/shell/StartUp.h"
#include "app/window/shell/StatusRows.h"
#include "app/window/shell/UploadPanel.h"
#include "app/window/views/SharedViews.h"
#include "backend/i18n/LocalisedMessage.h"
#include "tests/devserver/DevServerHarness.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;
using namespace std::chrono_literals;

namespace {

const QString email = QStringLiteral("coach@example.org");
const QString password = QStringLiteral("a long secret");

// Fills the open request dialog (the e-mail first, every other field the
// password) and presses its action.
void fillAndSend(ContentView& view)
{
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() && view.sheet()->isVisible(); }, 5s));
    auto* body = view.sheet()->findChild<AccountRequestBodyView*>();
    ASSERT_TRUE(body);
    const QList<QLineEdit*>& fields = body->fields();
    ASSERT_FALSE(fields.isEmpty());
    for (qsizetype i = 0; i < fields.size(); ++i)
        fields[i]->setText(i == 0 ? email : password);
    ASSERT_FALSE(body->actionList()->buttons().isEmpty());
    body->actionList()->buttons().first()->click();
}

QAbstractButton* buttonNamed(QWidget& in, const QString& name)
{
    for (QAbstractButton* button : in.findChildren<QAbstractButton*>())
        if (button->accessibleName() == name && button->isVisibleTo(&in))
            return button;
    return nullptr;
}

} // namespace

TEST(WindowEndToEnd, MakeAnAccountUploadAFolderLogOutAndInAgain)
{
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

    // Create an account: tick the licence, press Create Account, fill the form.
    view.licenceCheckBox()->click();
    view.accountActions()->buttons().at(1)->click();
    fillAndSend(view);
    ASSERT_TRUE(pumpUntil([&] { return view.isLoggedInLayout(); }, 30s));
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() == nullptr; }, 10s));

    // Drop a folder of the samples on the zone.
    const auto folder = dir.mkdir("class");
    for (const char* name : {"tone-id3v2.mp3", "tone.m4a", "notes.pdf"})
        std::filesystem::copy_file(fixturePath(name), folder / name);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QFile::decodeName(folder.c_str()))});
    // A drag enters the zone before it drops there.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.uploadPanel(), &enter);
    EXPECT_TRUE(view.uploadPanel()->isTargeted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.uploadPanel(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    const auto allAdded = [&] {
        const auto& rows = view.statusListModel()->rows();
        return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const statusListItem& row) {
                   return row.processingStatus == QStringLiteral("Successfully added");
               });
    };
    ASSERT_TRUE(pumpUntil(allAdded, 120s)) << [&] {
        std::string shown;
        for (const statusListItem& row : view.statusListModel()->rows())
            shown += (row.filePath + QStringLiteral(": ") + row.processingStatus + QLatin1Char(' ') + row.errorMessage)
                         .toStdString()
                + "\n";
        return shown;
    }();
    EXPECT_FALSE(view.contentCache()->filesHadErrors());

    // Log out through the account panel and its dialog.
    const QString logoutTitle = localisedMessage("_LogoutAccount.Action", QStringLiteral("Log out"));
    QAbstractButton* logout = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (logout = buttonNamed(view, logoutTitle)) != nullptr; }, 10s));
    logout->click();
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() && view.sheet()->isVisible(); }, 5s));
    auto* logoutBody = view.sheet()->findChild<LogoutAccountBodyView*>();
    ASSERT_TRUE(logoutBody);
    logoutBody->actionList()->buttons().first()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.isLoggedOutLayout(); }, 30s));
    ASSERT_TRUE(pumpUntil([&] { return view.sheet() == nullptr; }, 10s));

    // And in again through the log-in dialog.
    if (!view.licenceCheckBox()->isChecked())
        view.licenceCheckBox()->click();
    ASSERT_TRUE(pumpUntil([&] { return view.accountActions()->buttons().size() == 2; }, 5s));
    view.accountActions()->buttons().at(0)->click();
    fillAndSend(view);
    ASSERT_TRUE(pumpUntil([&] { return view.isLoggedInLayout(); }, 30s));
    // The rows of this session stay.
    EXPECT_TRUE(allAdded());

    ASSERT_TRUE(pumpUntil([&] { return view.sheet() == nullptr; }, 10s));
    CoreDataShared::shared().myData()->waitForBackgroundTasks();
    qunsetenv("ZIRV_BACKEND_URL");
    qunsetenv("ZIRV_B2_AUTH_URL");
}
