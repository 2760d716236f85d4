// Pictures of every state of the window, for a person to look at: the real
// ContentView, offscreen, on a store of its own and an engine that reaches no
// server, in English and German, light and dark. Each picture is a grab of
// the widget the state shows (the window, a sheet, the account panel) and is
// written to
//
//   <build>/tests/window/screenshots/png/<language>-<appearance>/<nn>-<state>.png
//
// The folder is printed. The test checks that each picture was drawn (the
// size the widget has, and more than one colour in it) and that the layout
// gives every part its room: the sheets open without scrolling.

#include "app/core/Notifications.h"
#include "app/window/panel/MyAccountPanelView.h"
#include "app/window/shell/ContentView.h"
#include "app/window/shell/UploadPanel.h"
#include "app/window/views/Palette.h"
#include "backend/i18n/LocalisedMessage.h"
#include "store/CDUser_Account.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>

// Where the pictures go, and the checkout with the fixtures.
namespace zirv::buildpaths {
// screenshotDir is the root under which SetUp makes one folder per look, and sourceDir is the
// checkout the drag state takes its fixture file from.
extern const char screenshotDir[];
extern const char sourceDir[];
}

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;
using namespace std::chrono_literals;

namespace {

// One parameter of the suite: language chooses the locale and the message catalogue in SetUp, dark
// chooses the appearance, and name() gives the folder name and, with '-' turned to '_', the test's
// name.
struct Look {
    const char* language;  // "en" or "de"
    bool dark;
    // For example {"de", true} gives "de-dark" and {"en", false} gives "en-light".
    std::string name() const { return std::string(language) + (dark ? "-dark" : "-light"); }
};

// True when the picture has the widget's size and more than one colour.
bool drawn(const QImage& image, QSize size)
{
    // grab() yields device pixels, so the expected size is the widget's size times the picture's
    // ratio: a 1200 by 800 window at ratio 2 must give 2400 by 1600. A null picture fails here
    // before any pixel is read.
    if (image.isNull() || image.size() != size * image.devicePixelRatio())
        return false;
    // Every third pixel in each direction is compared with the top-left one, and one sample that
    // differs is enough; a picture whose only differences fall between the samples counts as a
    // single colour.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// Parameterised fixture run once per Look: SetUp builds the whole window for that look, the one
// test walks its states in order, and TearDown puts the process-wide settings back so the next
// look starts from the defaults.
class Screenshots : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // Nothing may reach a server.
        qputenv("ZIRV_BACKEND_URL", "http://127.0.0.1:9");
        // Both services point at port 9 of the local machine, so any request the engine makes
        // stays on this machine.
        qputenv("ZIRV_B2_AUTH_URL", "http://127.0.0.1:9");
        const Look look = GetParam();
        const bool german = QByteArray(look.language) == "de";
        // German gets the de_DE locale and a catalogue list with de-DE ahead of en; English gets
        // en_GB and en alone.
        QLocale::setDefault(QLocale(german ? QStringLiteral("de_DE") : QStringLiteral("en_GB")));
        MessageCatalog::shared().load(german ? QStringList {QStringLiteral("de-DE"), QStringLiteral("en")}
                                             : QStringList {QStringLiteral("en")});
        // The appearance is forced for the whole process; TearDown lifts the override again with
        // std::nullopt.
        setAppearanceOverride(look.dark);

        folder = QString::fromUtf8(buildpaths::screenshotDir) + QLatin1Char('/') + QString::fromStdString(look.name());
        // Pictures from an earlier run of the same look are removed, so the folder holds only this
        // run's files; if the folder can't be made, the assertion ends SetUp and the test body
        // does not run.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));

        controller = CoreDataController::create(QStringLiteral("User"));
        ASSERT_TRUE(controller);
        // Loading is made synchronous so the store is already loaded when the next assertion
        // checks it; the store file lives in the temporary folder.
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        // The engine's environment reaches the store through CoreDataShared, so this controller is
        // installed before the window is built; TearDown installs nullptr again.
        CoreDataShared::shared().setMyData(controller);

        ContentView::Models models;
        models.hub = &NotificationHub::defaultHub();
        // Factory the window calls for its engine: it captures this for the temporary folder, uses
        // the default hub (the same hub the test posts to) and keeps credentials in a file-backed
        // keychain inside the temporary folder.
        models.makeContentCache = [this] {
            UploadEnvironment environment;
            environment.holder = &CoreDataShared::shared();
            environment.hub = &NotificationHub::defaultHub();
            environment.keychain =
                UtilKeychain(UtilKeychain::Backend::file, QString::fromStdString((dir / "credentials").string()));
            return std::make_unique<ContentCache>(environment);
        };
        // A fixed size gives every picture of the window the same 1200 by 800 size; the engine is
        // attached after show(), and the pump lets the first layout finish.
        view = std::make_unique<ContentView>(models);
        view->resize(1200, 800);
        view->show();
        view->attachEngine();
        pumpFor(100ms);
    }

    void TearDown() override
    {
        // The window goes first, then the store's background work is waited for before the shared
        // store is cleared; the null check covers a SetUp that stopped before the controller was
        // made. The lines after undo SetUp's globals: appearance, catalogue, locale and
        // environment.
        view.reset();
        if (controller)
            controller->waitForBackgroundTasks();
        CoreDataShared::shared().setMyData(nullptr);
        setAppearanceOverride(std::nullopt);
        MessageCatalog::shared().load({QStringLiteral("en")});
        QLocale::setDefault(QLocale::c());
        qunsetenv("ZIRV_BACKEND_URL");
        qunsetenv("ZIRV_B2_AUTH_URL");
    }

    // Lets layouts and deferred updates settle, then writes the picture.
    void save(QWidget* widget, const char* name)
    {
        // An ASSERT here returns from save() only; the test goes on with its next state.
        ASSERT_TRUE(widget) << name;
        pumpFor(150ms);
        const QImage image = widget->grab().toImage();
        const QString file = QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name));
        // EXPECT rather than ASSERT: a blank picture is reported and still written, so it can be
        // looked at.
        EXPECT_TRUE(drawn(image, widget->size())) << name;
        EXPECT_TRUE(image.save(file)) << qPrintable(file);
    }

    void logIn()
    {
        // The record goes into the view context of the test's own store; with status 1, the
        // notification and the refresh must bring the logged-in layout within 2 s, or the test
        // stops.
        AccountValues values;
        values.email = QStringLiteral("coach@example.org");
        values.status = 1;
        values.totalDataStored = 1536;
        values.whenCreated = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
        ASSERT_TRUE(CDUser_Account().storeAccount(controller->viewContext(), QUuid::createUuid(), values));
        // As a log-in announces it: the account panel reads the record again.
        NotificationHub::defaultHub().post(notify::accountDataStoreModified);
        view->contentCache()->refresh();
        ASSERT_TRUE(pumpUntil([&] { return view->isLoggedInLayout(); }, 2s));
    }

    // An item as the engine would hold it; running, so that no refresh
    // starts a step on it.
    MediaItemRef addItem(const QString& name, int64_t size, ProcessingState state, const QString& message = {},
                         double fraction = -1)
    {
        // Each item has its name as unique id and checksum; isCurrentlyProcessing follows
        // isPending(state), and the fraction stays -1 unless a value is passed, as only the
        // uploading item does (0.41).
        auto item = std::make_shared<mediaItemStatus>();
        item->uniqueId = name;
        item->checksum = name;
        // A fixed made-up path, so every look shows the same text; no file is created, as the item
        // goes straight into the engine's list.
        item->fileLocation = std::filesystem::path("/home/coach/Music/Class 42") / name.toStdString();
        item->size = size;
        item->currentStatus = state;
        item->errorMessage = message;
        item->transferFraction = fraction;
        item->isCurrentlyProcessing = isPending(state);
        // Appended only: the rows show at the next refresh(), which the test calls once after
        // adding each batch.
        view->contentCache()->mediaItemsList.append(item);
        return item;
    }

    void openSheet(std::string_view notification, NotifyEventTargetPanelIdentifier panel, const char* name)
    {
        // The payload names the panel the notification is meant for; the home-view sheets are
        // opened before the log-in and the account sheets after it.
        NotificationHub::defaultHub().post(notification, PayloadNotifyEventInvokePanel {panel});
        ASSERT_TRUE(pumpUntil([&] { return view->sheet() && view->sheet()->isVisible(); }, 2s)) << name;
        save(view->sheet(), name);
        // The sheet opens with room for all of its content: nothing scrolls.
        for (const QScrollArea* area : view->sheet()->findChildren<QScrollArea*>()) {
            EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << name;
            EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << name;
            const QWidget* content = area->widget();
            // The viewport must also be at least as wide as its content asks for, taking the
            // larger of the content's minimum size hint and explicit minimum width: a hint of 420
            // with a minimum of 450 needs a viewport of at least 450.
            EXPECT_GE(area->viewport()->width(),
                      std::max(content->minimumSizeHint().width(), content->minimumWidth()))
                << name;
        }
        // Escape closes the sheet, and the wait makes sure it is gone before the next state is
        // drawn, since each later state expects a window with no sheet over it.
        QTest::keyClick(view->sheet(), Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return view->sheet() == nullptr; }, 2s)) << name;
    }

    // Temporary folder for the store and the credentials file, alive for the whole test.
    TempDir dir;
    QString folder;
    std::shared_ptr<CoreDataController> controller;
    std::unique_ptr<ContentView> view;
};

} // namespace

// The order matters: the home-view sheets are opened while logged out, and the account panel and
// its sheets need the log-in that follows them.
TEST_P(Screenshots, EveryStateOfTheWindow)
{
    // Flushed at once so the folder shows in the output ahead of any failure messages of the
    // states that follow.
    std::printf("screenshots in %s\n", qPrintable(folder));
    std::fflush(stdout);

    save(view.get(), "01-logged-out");
    openSheet(notify::eventActionCreateAccount, NotifyEventTargetPanelIdentifier::homeView,
              "02-dialog-create-account");
    openSheet(notify::eventInvokePanelLoginAccount, NotifyEventTargetPanelIdentifier::homeView, "03-dialog-log-in");

    logIn();
    save(view.get(), "04-logged-in-idle");

    // A drag of the fixture file is entered at the panel's centre but never dropped, so the
    // picture shows the hover and no item is added; the leave event clears the hover before the
    // next picture.
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(QString::fromUtf8(buildpaths::sourceDir) + QStringLiteral("/tests/fixtures/tone-id3v2.mp3"))});
    UploadPanel* panel = view->uploadPanel();
    ASSERT_TRUE(panel);
    QDragEnterEvent enter(panel->rect().center(), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    ASSERT_TRUE(panel->isTargeted());
    save(view.get(), "05-drag-hovering");
    QDragLeaveEvent leave;
    QApplication::sendEvent(panel, &leave);

    // Five items in five states are added before a single refresh so they appear together in one
    // picture; the uploading one carries a progress text and a fraction of 0.41.
    addItem(QStringLiteral("01 Warm-up.mp3"), 7'340'032, ProcessingState::processingCompletedOK);
    addItem(QStringLiteral("02 Squats and lunges (extended club mix).mp3"), 9'961'472,
            ProcessingState::backblazeUploadFile, QStringLiteral("Uploading 4.1 MB of 9.96 MB - 41.00%"), 0.41);
    addItem(QStringLiteral("03 Chest.m4a"), 5'242'880, ProcessingState::serverVerifyChecksum);
    addItem(QStringLiteral("Choreography notes.pdf"), 120'000, ProcessingState::localGetFileDetails);
    addItem(QStringLiteral("04 Back.mp3"), 6'291'456, ProcessingState::processingAlreadyUploaded);
    view->contentCache()->refresh();
    save(view.get(), "06-uploading");

    // Two failed items with localised messages, one with a code and its text as arguments and one
    // with a very long name; the wait is for the error banner, which shows only once the refresh
    // has picked them up.
    addItem(QStringLiteral("05 Triceps.mp3"), 4'194'304, ProcessingState::processingCompletedError,
            localisedMessage("_Error.Message.NetworkConnectionLost", QStringLiteral("no connection")));
    addItem(QStringLiteral("06 Biceps with a very long file name that goes on and on and on.mp3"), 3'145'728,
            ProcessingState::processingCompletedError,
            localisedMessage("_Error.Message.ServerErrorWithCode", QStringLiteral("server error with code"),
                             {QStringLiteral("500"), QStringLiteral("Internal Server Error")}));
    view->contentCache()->refresh();
    ASSERT_TRUE(pumpUntil([&] { return view->errorBanner()->isVisibleTo(view.get()); }, 2s));
    save(view.get(), "07-errors");

    // At the narrowest window, everything in the right-hand column fits it
    // (unless that narrowest window is already as wide as the screen).
    const QSize before = view->size();
    // The window is shrunk to its minimum size for this check and put back afterwards, so the
    // pictures that follow are at the normal size again.
    view->resize(view->minimumSize());
    pumpFor(150ms);
    const QScrollArea* column = view->rightColumn();
    // The check runs only when the minimum width is below the screen's available width; otherwise
    // the window can't be shown that narrow and the measure would say nothing.
    if (view->minimumWidth() < view->screen()->availableGeometry().width()) {
        EXPECT_LE(column->widget()->width(), column->viewport()->width());
        // Every visible descendant of the column's content is mapped into viewport coordinates;
        // its right edge must not pass the viewport's right edge, and a failure names the widget's
        // class and object name.
        for (const QWidget* part : column->widget()->findChildren<QWidget*>()) {
            if (!part->isVisibleTo(column))
                continue;
            const QRect shown(part->mapTo(column->viewport(), QPoint(0, 0)), part->size());
            EXPECT_LE(shown.right(), column->viewport()->rect().right())
                << part->metaObject()->className() << " " << qPrintable(part->objectName());
        }
    }
    view->resize(before);
    pumpFor(150ms);

    // The account panel is found by type; if it is missing, save()'s assertion reports it under
    // the picture's name.
    save(view->findChild<MyAccountPanelView*>(), "08-account-panel");
    // The account sheets are posted for the account view, the panel they belong to.
    openSheet(notify::eventInvokePanelChangePassword, NotifyEventTargetPanelIdentifier::myAccountView,
              "09-dialog-change-password");
    openSheet(notify::eventInvokePanelLogoutAccount, NotifyEventTargetPanelIdentifier::myAccountView,
              "10-dialog-log-out");

    // A password kept in the credentials file: the notice over the window.
    const QString file = QStringLiteral("/home/coach/.local/share/zirv2/credentials");
    NotificationHub::defaultHub().post(notify::passwordKeptInFile, PayloadPasswordKeptInFile {file});
    ASSERT_TRUE(pumpUntil([&] { return view->passwordFileNotice()->isVisible(); }, 2s));
    EXPECT_TRUE(view->passwordFileNoticeText()->text().contains(file));
    save(view.get(), "11-password-file-notice");
}

// Four looks, both languages in both appearances; the name generator turns '-' into '_' because
// GoogleTest parameter names may hold only letters, digits and underscores, so "en-dark" runs as
// en_dark.
INSTANTIATE_TEST_SUITE_P(Looks, Screenshots,
                         ::testing::Values(Look {"en", false}, Look {"en", true}, Look {"de", false},
                                           Look {"de", true}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             std::string name = info.param.name();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
