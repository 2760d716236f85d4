#pragma once
// The window: the whole interface of the uploader.
//
// Logged out: one centred column (300 to 600 points) with the account
// actions, the data-ownership notice and the licence checkbox; the actions are
// disabled until the box is ticked. Logged in: two columns. Left: the upload
// panel (the drop zone) and the status rows. Right, a quarter of the width:
// the error banner while files failed, the summary rows, the account panel.
//
// The window owns its two view models, made once the store has loaded
// (attachEngine), and follows their published state: any change redraws what
// it affects. The account dialogs open in a window-modal sheet when the sheet
// routing asks for one; closing the sheet, whichever way, refreshes the
// engine once.
//
// A password that went into the credentials file because no keyring could
// take it ("notifyPasswordKeptInFile") is told in a notice across the top of
// the window, naming the file, until the user closes it; it never blocks
// anything.
//
// Files come in by drop, by the Add Files button and menu (the same intake as
// a drop) and from the command line. Paths given on the command line wait
// until someone is logged in, then go in as if dropped: nothing is uploaded
// for nobody, and logging in through the sheet starts them.

#include "app/core/NotificationHub.h"
#include "upload/ContentCache.h"

#include <QFrame>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QDialog;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace zirv::window {

class DropIntake;
class MyAccountPanelCache;
class MyAccountPanelView;
class SheetRouting;
class StatusListModel;
class SummaryRowsView;
class UploadPanel;
class ZIRVPanelMenuList;

class ContentView : public QMainWindow {
    Q_OBJECT

public:
    // How the view models are made; by default the process-wide ones.
    struct Models {
        std::function<std::unique_ptr<ContentCache>()> makeContentCache;
        std::function<std::unique_ptr<MyAccountPanelCache>()> makeMyAccountPanelCache;
        NotificationHub* hub = nullptr;  // where the sheet requests and notices are heard (default hub)
    };

    explicit ContentView(QWidget* parent = nullptr);
    explicit ContentView(Models models, QWidget* parent = nullptr);
    ~ContentView() override;

    // The store has loaded: makes the upload engine (which refreshes once),
    // the account operations it logs in again with, the account panel's
    // model, the sheet routing and the layout. Once only.
    void attachEngine();

    // Adds files and folders as if dropped (once someone is logged in; until
    // then they wait, see the top of this file).
    void addPaths(const QStringList& paths);
    QStringList waitingPaths() const { return m_waitingPaths; }

    // --- state, for the program's own tests ---
    ContentCache* contentCache() const { return m_contentCache.get(); }
    MyAccountPanelCache* myAccountPanelCache() const { return m_myAccountPanelCache.get(); }
    DropIntake* intake() const { return m_intake.get(); }
    bool acceptLicence() const { return m_acceptLicence; }
    bool showSheet() const;
    bool isLoggedInLayout() const;
    bool isLoggedOutLayout() const;
    QCheckBox* licenceCheckBox() const { return m_licence; }
    ZIRVPanelMenuList* accountActions() const { return m_accountActions; }
    QWidget* errorBanner() const { return m_errorBanner; }
    QPushButton* retryButton() const { return m_retryButton; }
    UploadPanel* uploadPanel() const { return m_uploadPanel; }
    QListView* statusListView() const { return m_statusView; }
    StatusListModel* statusListModel() const { return m_statusModel; }
    SummaryRowsView* summaryRows() const { return m_summary; }
    QScrollArea* rightColumn() const { return m_rightColumn; }
    QDialog* sheet() const { return m_sheet; }
    QFrame* passwordFileNotice() const { return m_passwordFileNotice; }
    QLabel* passwordFileNoticeText() const { return m_passwordFileNoticeText; }

public slots:
    // The Add Files and Add Folder dialogs; what they give goes in as a drop.
    void chooseFiles();
    void chooseFolder();

protected:
    // With ZIRV_FIRST_PAINT_PROBE=1: prints "first-paint" once the window's
    // first paint has completed.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFrame* buildPasswordFileNotice();
    void showPasswordFileNotice(const QString& file);
    QWidget* buildLoggedOut();
    QWidget* buildLoggedIn();
    void buildMenu();
    void followLoggedIn();
    void followRows();
    void followErrors();
    void fitMinimumWidthToColumn();
    void openSheet(bool show);
    void takeWaitingPaths();

    Models m_models;
    // The state of the window, in the order the interface describes it.
    std::unique_ptr<ContentCache> m_contentCache;
    std::unique_ptr<MyAccountPanelCache> m_myAccountPanelCache;
    std::unique_ptr<SheetRouting> m_routing;  // showSheet and the four subscriptions
    std::unique_ptr<DropIntake> m_intake;     // isAddingFiles
    bool m_ignore = false;
    bool m_acceptLicence = false;
    std::unique_ptr<QObject> m_accountOperations;  // the SyncAccount re-logins go through

    QStringList m_waitingPaths;
    bool m_firstPaintReported = false;
    NotificationHub::Subscription m_passwordFileSubscription;

    QFrame* m_passwordFileNotice = nullptr;
    QLabel* m_passwordFileNoticeText = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_loggedOutPage = nullptr;
    QWidget* m_loggedInPage = nullptr;
    QCheckBox* m_licence = nullptr;
    ZIRVPanelMenuList* m_accountActions = nullptr;
    UploadPanel* m_uploadPanel = nullptr;
    QListView* m_statusView = nullptr;
    StatusListModel* m_statusModel = nullptr;
    QScrollArea* m_rightColumn = nullptr;
    QFrame* m_errorBanner = nullptr;
    QPushButton* m_retryButton = nullptr;
    SummaryRowsView* m_summary = nullptr;
    MyAccountPanelView* m_accountPanel = nullptr;
    QDialog* m_sheet = nullptr;
};

// localisedMessage, or `fallback` when the table has nothing for `key`.
QString localisedOr(const char* key, const QString& fallback);

} // namespace zirv::window
