// The window as a user meets it: the layout that follows the log-in, the
// licence checkbox in front of the account actions, the error banner, the
// sheet and what may open it, the rows.

#include "app/window/shell/ContentView.h"

#include "app/core/Notifications.h"
#include "app/window/shell/DropIntake.h"
#include "app/window/shell/SheetRouting.h"
#include "app/window/shell/StatusRows.h"

#include <QTextDocument>
#include "app/window/shell/UploadPanel.h"
#include "app/window/views/Palette.h"
#include "app/window/views/SharedViews.h"
#include "store/CDUser_Account.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QElapsedTimer>
#include <QMimeData>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <string>
#include <utility>

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;
using namespace std::chrono_literals;

namespace {

// Fixture with a window on its own NotificationHub, given both to the window and to the engine's
// environment, so what a test posts reaches only this window. hub is declared before view, so the
// window is destroyed before the hub it observes even without TearDown's reset.
class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing may reach a real server.
        qputenv("ZIRV_BACKEND_URL", "http://127.0.0.1:9");
        qputenv("ZIRV_B2_AUTH_URL", "http://127.0.0.1:9");
        // accountDialogKind is reset so each test sees only the dialogs it opened: the tests
        // expect 1 after a create-account sheet and 2 after a log-in sheet.
        accountDialogKind = 0;
        controller = CoreDataController::create(QStringLiteral("User"));
        ASSERT_TRUE(controller);
        // Synchronous loading, so the store is loaded when the next line checks it.
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        CoreDataShared::shared().setMyData(controller);

        ContentView::Models models;
        models.hub = &hub;
        models.makeContentCache = [this] {
            UploadEnvironment environment;
            environment.holder = &CoreDataShared::shared();
            environment.hub = &hub;
            environment.keychain =
                UtilKeychain(UtilKeychain::Backend::file, QString::fromStdString((dir / "credentials").string()));
            return std::make_unique<ContentCache>(environment);
        };
        view = std::make_unique<ContentView>(models);
        view->resize(1200, 800);
        view->show();
        // attachEngine comes after show(); no events are pumped here, so each test pumps as far as
        // it needs.
        view->attachEngine();
    }
    void TearDown() override
    {
        // The window and its engine go before the store's background tasks are waited for and the
        // shared store is cleared.
        view.reset();
        controller->waitForBackgroundTasks();
        CoreDataShared::shared().setMyData(nullptr);
        qunsetenv("ZIRV_BACKEND_URL");
        qunsetenv("ZIRV_B2_AUTH_URL");
    }

    void logIn()
    {
        // Stores the account record only: nothing is posted and nothing refreshed, so the window
        // keeps its layout until a test calls refresh().
        AccountValues values;
        values.email = QStringLiteral("coach@example.org");
        values.status = 1;
        ASSERT_TRUE(CDUser_Account().storeAccount(controller->viewContext(), QUuid::createUuid(), values));
    }
    // Null-safe, and judged against the window rather than the screen, so a widget counts as shown
    // when it would be visible along with the window.
    bool shown(QWidget* widget) const { return widget && widget->isVisibleTo(view.get()); }
    // An item of 10 bytes named `name` in the test folder, in `state`, added
    // to the engine's list (shown at the next refresh).
    std::shared_ptr<mediaItemStatus> addItem(const QString& name, ProcessingState state)
    {
        // The name doubles as unique id and checksum; the file under the temporary folder is not
        // created, and the item waits in mediaItemsList until a refresh shows it.
        auto item = std::make_shared<mediaItemStatus>();
        item->uniqueId = name;
        item->checksum = name;
        item->fileLocation = dir / name.toStdString();
        item->size = 10;
        item->currentStatus = state;
        view->contentCache()->mediaItemsList.append(item);
        return item;
    }

    TempDir dir;
    NotificationHub hub;
    std::shared_ptr<CoreDataController> controller;
    std::unique_ptr<ContentView> view;
};

} // namespace

TEST_F(Window, LoggedOutColumnGivesWayToTwoColumnsAtTheNextRefreshAfterLogIn)
{
    EXPECT_TRUE(view->isLoggedOutLayout());
    EXPECT_FALSE(view->isLoggedInLayout());
    QWidget* column = view->findChild<QWidget*>(QStringLiteral("accountActionsColumn"));
    ASSERT_TRUE(column);
    EXPECT_EQ(column->minimumWidth(), 300);
    EXPECT_EQ(column->maximumWidth(), 600);
    EXPECT_EQ(view->accountActions()->buttons().size(), 2);

    logIn();
    EXPECT_TRUE(view->isLoggedOutLayout());  // nothing until the refresh
    view->contentCache()->refresh();
    EXPECT_TRUE(view->isLoggedInLayout());
    EXPECT_TRUE(shown(view->uploadPanel()));
    EXPECT_EQ(view->uploadPanel()->height(), 300);
    EXPECT_TRUE(shown(view->statusListView()));
    // The column's width settles only after layout, hence the wait: at 1200 wide it must reach a
    // quarter, 300.
    EXPECT_TRUE(pumpUntil([&] { return view->rightColumn()->width() == view->width() / 4; }));
    // Once logged in, the account actions' panel menu holds no actions.
    EXPECT_TRUE(view->accountActions()->panelMenuActionsGroup().empty());
}

TEST_F(Window, TheLicenceCheckboxEnablesTheAccountActions)
{
    int asked = 0;
    auto subscription = hub.observe(notify::eventInvokePanelLoginAccount, [&](const Notification&) { ++asked; });
    ZIRVPanelMenuList* actions = view->accountActions();
    EXPECT_FALSE(actions->isEnabled());
    // The actions start disabled, so a click on the first button posts nothing; 250 ms of events
    // give a stray post time to arrive.
    QTest::mouseClick(actions->buttons().at(0), Qt::LeftButton);
    pumpFor(250ms);
    EXPECT_EQ(asked, 0);

    // Ticking the licence checkbox both sets acceptLicence() and enables the actions, and the same
    // click then posts the log-in notification exactly once.
    view->licenceCheckBox()->click();
    EXPECT_TRUE(view->acceptLicence());
    EXPECT_TRUE(actions->isEnabled());
    QTest::mouseClick(actions->buttons().at(0), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }, 2s));
    // The log-in action opens the log-in dialog in the sheet.
    ASSERT_TRUE(pumpUntil([&] { return view->sheet() != nullptr; }, 2s));
    // Kind 2 marks the log-in dialog, and showSheet() reports the sheet as shown.
    EXPECT_EQ(accountDialogKind, 2);
    EXPECT_TRUE(view->showSheet());
}

TEST_F(Window, TheBannerShowsOnlyWhileSomethingFailed)
{
    logIn();
    view->contentCache()->refresh();
    EXPECT_FALSE(shown(view->errorBanner()));
    EXPECT_FALSE(shown(view->retryButton()));

    // Adding a failed item changes nothing on screen until the refresh, which then shows both the
    // banner and the retry button.
    auto item = addItem(QStringLiteral("gone.mp3"), ProcessingState::processingCompletedError);
    item->errorMessage = QStringLiteral("No data was returned from the server");
    EXPECT_FALSE(shown(view->errorBanner()));
    view->contentCache()->refresh();
    EXPECT_TRUE(shown(view->errorBanner()));
    EXPECT_TRUE(shown(view->retryButton()));
    // The banner names the button by its label.
    EXPECT_EQ(view->retryButton()->accessibleName(), QStringLiteral("Retry the files that did not upload"));
    auto* bannerText = view->errorBanner()->findChild<QLabel*>(QStringLiteral("errorBannerText"));
    ASSERT_NE(bannerText, nullptr);
    EXPECT_EQ(bannerText->text(),
              QStringLiteral("A number of files generated errors. This may have been caused by network issues. "
                             "Select the 'Retry the files that did not upload' button to process those files again."));
    EXPECT_EQ(view->statusListModel()->rowCount(), 1);
    // The row keeps the item's error message word for word.
    EXPECT_EQ(view->statusListModel()->rows()[0].errorMessage, item->errorMessage);

    // Retry moves the failed item back to localGetFileDetails at once, before any refresh; the
    // banner goes only at the next refresh.
    view->retryButton()->click();
    EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
    view->contentCache()->refresh();
    EXPECT_FALSE(shown(view->errorBanner()));
}

// Rows are ordered by state: the selected file stays selected when its row
// moves, and the row it left is not selected in its place.
TEST_F(Window, TheSelectionFollowsItsFileWhenTheRowMoves)
{
    logIn();
    // A failed item is listed ahead of a finished one, so failed.mp3 starts at row 0, where it is
    // made current and selected.
    auto failed = addItem(QStringLiteral("failed.mp3"), ProcessingState::processingCompletedError);
    addItem(QStringLiteral("done.mp3"), ProcessingState::processingCompletedOK);
    view->contentCache()->refresh();
    const auto pathAt = [&](const QModelIndex& index) {
        return view->statusListModel()->rows().at(static_cast<size_t>(index.row())).filePath;
    };
    const QString failedPath = QString::fromStdString((dir / "failed.mp3").string());
    QListView* list = view->statusListView();
    ASSERT_EQ(pathAt(view->statusListModel()->index(0)), failedPath);
    list->setCurrentIndex(view->statusListModel()->index(0));
    ASSERT_TRUE(list->selectionModel()->isSelected(view->statusListModel()->index(0)));

    // processingAlreadyUploaded sorts after processingCompletedOK, so the file moves from row 0 to
    // row 1: the current index and the one selected index move with it, and row 0 is left
    // unselected.
    failed->currentStatus = ProcessingState::processingAlreadyUploaded; // now after "done.mp3"
    view->contentCache()->refresh();
    ASSERT_EQ(pathAt(view->statusListModel()->index(1)), failedPath);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{view->statusListModel()->index(1)});

    // A current row without a selection moves as the current row only.
    list->selectionModel()->clearSelection();
    // With no selection, moving the file back to row 0 carries only the current index; the
    // selection stays empty.
    failed->currentStatus = ProcessingState::processingCompletedError;
    view->contentCache()->refresh();
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(pathAt(list->currentIndex()), failedPath);
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
}

// Following the selected file never scrolls the list: a user reading the
// end of a long list stays there while rows move above.
TEST_F(Window, FollowingTheSelectionKeepsTheScrollPosition)
{
    logIn();
    // After the refresh: mover (failed) at row 0, the 150 finished files at rows 1 to 150, then
    // the already-uploaded files in the order added, chosen at 151 and the held files at 152 to
    // 301.
    for (int i = 0; i < 150; ++i)
        addItem(QStringLiteral("ok-%1.mp3").arg(i), ProcessingState::processingCompletedOK);
    addItem(QStringLiteral("chosen.mp3"), ProcessingState::processingAlreadyUploaded);
    for (int i = 0; i < 150; ++i)
        addItem(QStringLiteral("held-%1.mp3").arg(i), ProcessingState::processingAlreadyUploaded);
    auto mover = addItem(QStringLiteral("mover.mp3"), ProcessingState::processingCompletedError); // row 0
    view->contentCache()->refresh();
    QListView* list = view->statusListView();
    StatusListModel* model = view->statusListModel();
    const QString chosen = QString::fromStdString((dir / "chosen.mp3").string());
    ASSERT_EQ(model->rows().at(151).filePath, chosen);
    // The list lays its rows out in batches, in order; asking for a rectangle
    // starts a layout that is due.
    const auto laidOut = [&] { return list->visualRect(model->index(model->rowCount() - 1)).isValid(); };
    // chosen.mp3 is made current while the view is at the top, then the list is scrolled to its
    // end, which must be a real scroll with a maximum above 0.
    list->setCurrentIndex(model->index(151));
    ASSERT_TRUE(pumpUntil(laidOut));
    list->scrollToBottom();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(pumpUntil([&] { return bar->value() == bar->maximum() && bar->maximum() > 0; }));
    const int bottom = bar->value();

    // Once mover sorts last, every row above chosen moves up one, putting it at row 150; current
    // index and selection follow it while the scroll value stays at the bottom value it had.
    mover->currentStatus = ProcessingState::processingAlreadyUploaded; // now the last row
    view->contentCache()->refresh();
    ASSERT_TRUE(pumpUntil(laidOut));
    ASSERT_EQ(model->rows().at(150).filePath, chosen);
    EXPECT_EQ(list->currentIndex().row(), 150);
    EXPECT_TRUE(list->selectionModel()->isSelected(model->index(150)));
    EXPECT_EQ(bar->value(), bottom);

    // A row above gains an error line (rows are measured again).
    mover->currentStatus = ProcessingState::processingCompletedError;
    mover->errorMessage = QStringLiteral("The file could not be uploaded.");
    view->contentCache()->refresh();
    ASSERT_TRUE(pumpUntil(laidOut));
    // The grown row lies above the view, and the value follows to the new maximum, above the old
    // bottom value.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->value(), bottom);

    // A file added (a row at the end): the rows in view stay in view.
    const int before = bar->value();
    addItem(QStringLiteral("late.mp3"), ProcessingState::processingAlreadyUploaded);
    view->contentCache()->refresh();
    ASSERT_EQ(model->rowCount(), 303);
    ASSERT_TRUE(pumpUntil(laidOut));
    // Here the new row is below the view: the maximum grows but the value stays, so the rows on
    // screen do not move.
    EXPECT_EQ(bar->value(), before);
    EXPECT_GT(bar->maximum(), before);
}

TEST_F(Window, NotificationsForAnotherPanelOpenNothing)
{
    // Each post misses: log-in aimed at the account view, change-password aimed at the home view,
    // and create-account with no payload at all; after 100 ms there is no sheet and no dialog kind
    // recorded.
    hub.post(notify::eventInvokePanelLoginAccount,
             PayloadNotifyEventInvokePanel{NotifyEventTargetPanelIdentifier::myAccountView});
    hub.post(notify::eventInvokePanelChangePassword,
             PayloadNotifyEventInvokePanel{NotifyEventTargetPanelIdentifier::homeView});
    hub.post(notify::eventActionCreateAccount);
    pumpFor(100ms);
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_FALSE(view->showSheet());
    EXPECT_EQ(accountDialogKind, 0);
}

TEST_F(Window, EscapeClosesTheSheetAndTheEngineRefreshesOnce)
{
    hub.post(notify::eventActionCreateAccount, PayloadNotifyEventInvokePanel{NotifyEventTargetPanelIdentifier::homeView});
    // The sheet exists as soon as post() returns, before any events are pumped; only its becoming
    // visible is waited for.
    QDialog* sheet = view->sheet();
    ASSERT_TRUE(sheet);
    // Kind 1 marks the create-account dialog, and the sheet is modal to the window only.
    EXPECT_EQ(accountDialogKind, 1);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); }));

    // An item the engine has not announced: only a refresh shows it.
    auto item = std::make_shared<mediaItemStatus>();
    item->uniqueId = QStringLiteral("quiet");
    item->checksum = item->uniqueId;
    item->size = 5;
    item->currentStatus = ProcessingState::processingCompletedOK;
    view->contentCache()->mediaItemsList.append(item);
    int published = 0;
    // Counting starts here, so only the publications caused by closing the sheet are counted.
    QObject::connect(view->contentCache(), &ContentCache::statusListChanged, [&] { ++published; });

    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return view->sheet() == nullptr; }));
    EXPECT_FALSE(view->showSheet());
    // Exactly one publication, and it includes the quiet item.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(view->contentCache()->statusList().size(), 1u);
}

TEST_F(Window, PathsFromTheCommandLineWaitForALogIn)
{
    // The file exists on disk; before any log-in its path is held in waitingPaths, and 100 ms
    // later the engine's list is still empty.
    const auto file = dir.write("class/one.mp3", "ID3 not much of a song");
    view->addPaths({QString::fromStdString(file.string())});
    EXPECT_EQ(view->waitingPaths().size(), 1);
    pumpFor(100ms);
    EXPECT_EQ(view->contentCache()->mediaItemsList.count(), 0u);
    logIn();
    // The refresh after the log-in hands the waiting paths over at once; the item reaches the
    // engine's list later, hence the wait.
    view->contentCache()->refresh();
    EXPECT_TRUE(view->waitingPaths().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return view->contentCache()->mediaItemsList.count() == 1; }));
}

TEST(StatusRows, ModelReportsInsertedRemovedAndChangedRowsWithoutResetAndDelegateGrowsForProgressAndErrors)
{
    StatusListModel model;
    // Fields in order: id, status text, file path, message, two more strings, an empty seventh
    // field and the progress, where -1 means no bar.
    statusListItem row{1, QStringLiteral("Uploading"), QStringLiteral("/m/a.mp3"), QString(),
                       QStringLiteral("music.note"), QStringLiteral("3 KB"), {}, 0.25};
    // other and third differ from row only in id and progress, and third also in its path.
    statusListItem other = row;
    other.id = 2;
    other.progress = -1;
    statusListItem third = other;
    third.id = 3;
    third.filePath = QStringLiteral("/m/c.pdf");
    // Every signal in the order sent: reset, inserted/removed first-last,
    // changed first-last, heights.
    std::vector<std::string> sent;
    const auto range = [](const char* what, int first, int last) {
        return std::string(what) + ' ' + std::to_string(first) + '-' + std::to_string(last);
    };
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { sent.push_back("reset"); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int a, int b) { sent.push_back(range("inserted", a, b)); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int a, int b) { sent.push_back(range("removed", a, b)); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        sent.push_back(range("changed", a.row(), b.row()));
    });
    QObject::connect(&model, &StatusListModel::rowHeightsChanged, [&] { sent.push_back("heights"); });
    // take() hands back what was recorded since the last call and clears it, so each check sees
    // only the signals of one setRows().
    const auto take = [&] { return std::exchange(sent, {}); };
    using Signals = std::vector<std::string>;

    model.setRows({row, other});
    // From empty, two rows arrive as one insertion, without a reset.
    EXPECT_EQ(take(), (Signals{"inserted 0-1"}));
    EXPECT_EQ(model.rowCount(), 2);
    // A progress report: one row changed, its height the same.
    row.progress = 0.5;
    model.setRows({row, other});
    EXPECT_EQ(take(), (Signals{"changed 0-0"}));
    // DisplayRole joins path and size; the accessible text adds the status and the progress as a
    // whole percent, 0.5 giving 50%.
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("/m/a.mp3 (3 KB)"));
    EXPECT_EQ(model.data(model.index(0), Qt::AccessibleTextRole).toString(),
              QStringLiteral("/m/a.mp3 (3 KB), Uploading, 50%"));
    // A new item placed first moves the others down: the rows both lists
    // have change in place (the first loses its bar), the last is new.
    model.setRows({third, row, other});
    // Rows are compared by position: positions 0 and 1 now hold other items so they change,
    // position 2 is inserted, and heights are announced because row 0 no longer has a bar.
    EXPECT_EQ(take(), (Signals{"changed 0-1", "inserted 2-2", "heights"}));
    EXPECT_EQ(model.rows()[2], other);
    // Nothing changed: nothing sent.
    model.setRows({third, row, other});
    EXPECT_TRUE(take().empty());
    // A shorter list loses its last rows first.
    model.setRows({row});
    // Removal comes first, then row 0, which now holds row instead of third, changes; heights
    // follow because row 0 has a bar again.
    EXPECT_EQ(take(), (Signals{"removed 1-2", "changed 0-0", "heights"}));
    EXPECT_EQ(model.rows(), (std::vector<statusListItem>{row}));
    model.setRows({});
    // Emptying a one-row list is a removal only, with no heights signal.
    EXPECT_EQ(take(), (Signals{"removed 0-0"}));
    EXPECT_EQ(model.rowCount(), 0);
    model.setRows({row, other});
    // Two rows again for the delegate checks; take() drops their signals.
    take();

    StatusRowDelegate delegate;
    QStyleOptionViewItem option;
    // Index 1 is other, with no bar and no message; index 0 is row, with a bar; other is then
    // given an error message and set again.
    const int plain = delegate.sizeHint(option, model.index(1)).height();
    const int withProgress = delegate.sizeHint(option, model.index(0)).height();
    other.errorMessage = QStringLiteral("There was an error at the server");
    model.setRows({row, other});
    const int withError = delegate.sizeHint(option, model.index(1)).height();
    // An error line adds more height than a progress bar does.
    EXPECT_GT(withProgress, plain);
    EXPECT_GT(withError, withProgress);
}

// While a file is sent, its progress text stands beside the bar in the
// caption size; an error line stands under the row in the larger size.
TEST(StatusRows, TheProgressTextStandsBesideTheBarInTheCaptionSize)
{
    StatusRowDelegate delegate;
    const QFont base = QApplication::font();
    // A 600-wide rectangle of height 0: the layout's height is worked out by the delegate, not
    // taken from the rectangle.
    const QRect rect(0, 0, 600, 0);
    // While a bar shows, the message field carries the progress text, which is laid out beside the
    // bar rather than under the row.
    const statusListItem uploading{1, QStringLiteral("Uploading"), QStringLiteral("/m/a.mp3"),
                                   QStringLiteral("Uploading 4.1 MB of 9.96 MB - 41.00%"), QStringLiteral("music.note"),
                                   QStringLiteral("9.96 MB"), {}, 0.41};
    const StatusRowDelegate::Layout sending = delegate.layout(base, rect, uploading);
    ASSERT_FALSE(sending.bar.isEmpty());
    EXPECT_TRUE(sending.error.isEmpty());
    EXPECT_EQ(sending.progressFont.pointSizeF(), StatusRowDelegate::captionFont(base).pointSizeF());
    // The text starts right of the bar, covers the bar's height, is wide enough for the whole
    // string in its font and ends inside the rectangle.
    EXPECT_GT(sending.progressText.left(), sending.bar.right());
    EXPECT_LE(sending.progressText.top(), sending.bar.top());
    EXPECT_GE(sending.progressText.bottom(), sending.bar.bottom());
    EXPECT_GE(sending.progressText.width(),
              QFontMetrics(sending.progressFont).horizontalAdvance(uploading.errorMessage));
    EXPECT_LE(sending.progressText.right(), rect.right());

    statusListItem failed = uploading;
    // The same item failed: no bar and no progress text, and the message becomes an error line
    // under the state in the title-2 font, making the row taller.
    failed.progress = -1;
    failed.errorMessage = QStringLiteral("No data was returned from the server");
    const StatusRowDelegate::Layout error = delegate.layout(base, rect, failed);
    EXPECT_TRUE(error.bar.isEmpty());
    EXPECT_TRUE(error.progressText.isEmpty());
    EXPECT_EQ(error.errorFont.pointSizeF(), StatusRowDelegate::title2Font(base).pointSizeF());
    EXPECT_GT(error.error.top(), error.state.bottom());
    EXPECT_GT(error.height, sending.height);
}

TEST_F(Window, ADragOverTheZoneFillsItWithTheAccentAndADropGoesToTheEngine)
{
    logIn();
    view->contentCache()->refresh();
    UploadPanel* panel = view->uploadPanel();
    // At rest the zone is filled with the secondary colour at 0.5 and fully opaque; while a drag
    // is over it the fill switches to the accent colour.
    EXPECT_EQ(panel->zoneFill(), colour(NamedColour::secondary, 0.5));
    EXPECT_EQ(panel->opacity(), 1.0);
    EXPECT_TRUE(panel->acceptDrops());

    const auto file = dir.write("drop/one.pdf", "%PDF-1.4\n%%EOF\n");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(panel->isTargeted());
    EXPECT_EQ(panel->zoneFill(), colour(NamedColour::accent));
    QDragLeaveEvent leave;
    QApplication::sendEvent(panel, &leave);
    EXPECT_FALSE(panel->isTargeted());

    // The same enter event is sent again before the drop, as a real drag would send it.
    QApplication::sendEvent(panel, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(panel->isTargeted());
    // The drop ends the hover at once, and the intake is no longer adding files when sendEvent
    // returns; the row for the file appears later, hence the wait.
    EXPECT_FALSE(view->intake()->isAddingFiles());
    ASSERT_TRUE(pumpUntil([&] { return view->statusListModel()->rowCount() == 1; }));
    EXPECT_EQ(view->statusListModel()->rows()[0].filePath, QString::fromStdString(file.string()));
}

namespace {

// The same size, and no channel of a pixel more than 2 apart (a band drawn
// over the background rounds its blending once more).
bool sameUpToRounding(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    // Both are converted to ARGB32 so pictures of different formats compare channel by channel: a
    // red of 128 against 130 passes, against 131 fails.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                || std::abs(qBlue(p) - qBlue(q)) > 2 || std::abs(qAlpha(p) - qAlpha(q)) > 2)
                return false;
        }
    return true;
}

} // namespace

// A file name or a server's message that looks like markup is shown as the
// text it is.
TEST(StatusRows, TooltipsShowNamesAndMessagesAsText)
{
    StatusListModel model;
    statusListItem row{1, QStringLiteral("There is an error"), QStringLiteral("/m/<b>loud</b> & <img src=x>.mp3"),
                       QStringLiteral("<a href=\"x\">server</a>"), QStringLiteral("music.note"), QStringLiteral("3 KB"),
                       {}, -1};
    model.setRows({row});
    // The tooltip is read back through an HTML parser: path, newline and message must come out as
    // the same text, so the markup in them was not taken as markup.
    const QString tip = model.data(model.index(0), Qt::ToolTipRole).toString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), row.filePath + QLatin1Char('\n') + row.errorMessage);
}

TEST(StatusRows, ScrollBarLooksAsAPlainOne)
{
    QScrollBar plain(Qt::Vertical);
    StatusScrollBar banded(Qt::Vertical);
    // A plain scroll bar and a StatusScrollBar get the same range, page step, value and size; with
    // no bands given, the two pictures must match within the rounding sameUpToRounding allows.
    for (QScrollBar* bar : {&plain, static_cast<QScrollBar*>(&banded)}) {
        bar->setRange(0, 8000);
        bar->setPageStep(600);
        bar->setValue(2345);
        bar->resize(bar->sizeHint().width(), 700);
    }
    EXPECT_TRUE(sameUpToRounding(banded.grab().toImage(), plain.grab().toImage()));
}

TEST(StatusRows, TenThousandRowsStayQuick)
{
    StatusListModel model;
    StatusList list;
    list.setModel(&model);
    // The delegate is parented to the list, which deletes it.
    list.setItemDelegate(new StatusRowDelegate(&list));
    list.resize(800, 600);
    list.show();
    std::vector<statusListItem> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(statusListItem{i + 1, QStringLiteral("Getting the details"),
                                      QStringLiteral("/music/class/track-%1.mp3").arg(i), QString(),
                                      QStringLiteral("music.note"), QStringLiteral("3 MB"), {}, -1});
    // The clock covers the first setRows of 10,000 rows, an update in which only row 5000 changes,
    // and a scroll to the last row, each followed by pumped events.
    QElapsedTimer clock;
    clock.start();
    model.setRows(rows);
    pumpFor(50ms);
    rows[5000].progress = 0.5;
    rows[5000].processingStatus = QStringLiteral("Uploading");
    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    model.setRows(rows);
    list.scrollTo(model.index(9999));
    pumpFor(50ms);
    // One changed row gives exactly one dataChanged, and the whole run must take under 3 s.
    EXPECT_EQ(changed, 1);
    EXPECT_LT(clock.elapsed(), 3000);
}
