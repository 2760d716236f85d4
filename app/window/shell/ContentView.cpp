/*
 * The main window: a stack of pages (loading, logged out, logged in) under a dismissable notice
 * about the password file. The constructor builds only the loading page, the notice and the File
 * menu. attachEngine (a second call does nothing) creates the content cache, the account
 * operations, the account panel model, the sheet routing and the drop intake, builds the two other
 * pages and wires the cache's signals; followLoggedIn then picks the page. Paths added before
 * login wait in m_waitingPaths until the logged-in page shows. The routing's showSheetChanged
 * opens one account sheet at a time, and the sheet's finishing is reported back to the routing.
 */
#include "ContentView.h"

#include "DropIntake.h"
#include "SheetRouting.h"
#include "StatusRows.h"
#include "UploadPanel.h"
#include "WrappingButton.h"
#include "app/core/Notifications.h"
#include "app/window/account/AccountSheetContent.h"
#include "app/window/panel/MyAccountPanelCache.h"
#include "app/window/panel/MyAccountPanelView.h"
#include "app/window/views/Palette.h"
#include "app/window/views/SharedViews.h"
#include "app/window/views/Symbols.h"
#include "backend/account/SyncAccount.h"
#include "backend/i18n/LocalisedMessage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QItemSelectionModel>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zirv::window {

namespace {

// The limits of the logged-out column and the window's least width. fitMinimumWidthToColumn never
// sets a minimum below windowMinimumWidth unless the screen's available width is smaller.
constexpr int columnMinimum = 300;
constexpr int columnMaximum = 600;
constexpr int windowMinimumWidth = 760;

// When set to 1, the window writes "first-paint" to standard output after its first paint pass;
// see eventFilter.
bool firstPaintProbe()
{
    return qgetenv("ZIRV_FIRST_PAINT_PROBE") == "1";
}

// Plain text, so a path or an address taken from data is shown as is, never read as markup.
QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The same rule as MyAccountPanelView::textOrFallback, except that the fallback is also the text
// handed to the lookup.
QString localisedOr(const char* key, const QString& fallback)
{
    const QString found = localisedMessage(key, fallback);
    return found.isEmpty() || found == QLatin1String(key) ? fallback : found;
}

ContentView::ContentView(QWidget* parent) : ContentView(Models(), parent) {}

// m_models may supply a hub and factories; each one left empty falls back to the process-wide hub
// or to a default-built object.
ContentView::ContentView(Models models, QWidget* parent) : QMainWindow(parent), m_models(std::move(models))
{
    setWindowTitle(QStringLiteral("zirv2"));
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(windowMinimumWidth, 520);
    resize(1100, 720);
    // The notice (when there is one) over the pages.
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    m_passwordFileNotice = buildPasswordFileNotice();
    m_pages = new QStackedWidget(central);
    // Until the store has loaded: the window's background only.
    m_loadingPage = new StandardBackgroundView(m_pages);
    m_pages->addWidget(m_loadingPage);
    centralLayout->addWidget(m_passwordFileNotice);
    centralLayout->addWidget(m_pages, 1);
    setCentralWidget(central);
    // The subscription is reset first in the destructor, before the notice it writes to is
    // deleted.
    NotificationHub& hub = m_models.hub ? *m_models.hub : NotificationHub::defaultHub();
    m_passwordFileSubscription = hub.observe(notify::passwordKeptInFile, [this](const Notification& n) {
        // A notification without that payload is ignored.
        if (const auto payload = payloadOf<PayloadPasswordKeptInFile>(n))
            showPasswordFileNotice(payload->file);
    });
    buildMenu();
    // The filter is installed on the whole application, so every widget's events pass through
    // eventFilter until this window's first paint.
    if (firstPaintProbe())
        qApp->installEventFilter(this);
}

ContentView::~ContentView()
{
    m_passwordFileSubscription.reset();
    // The views go before the models they draw.
    if (m_sheet)
        m_sheet->disconnect(this);
    delete m_sheet;
    delete takeCentralWidget();
}

void ContentView::attachEngine()
{
    if (m_contentCache)
        return;
    m_contentCache = m_models.makeContentCache ? m_models.makeContentCache() : std::make_unique<ContentCache>();
    auto* operations = new SyncAccount();
    m_accountOperations.reset(operations);
    // The lambda keeps a raw pointer to the SyncAccount that m_accountOperations owns, so
    // startLogin depends on that member still being alive.
    m_contentCache->startLogin = [operations](const QString& email, const QString& password) {
        operations->loginAccount(email, password);
    };
    m_myAccountPanelCache = m_models.makeMyAccountPanelCache ? m_models.makeMyAccountPanelCache()
                                                             : std::make_unique<MyAccountPanelCache>();
    // The routing's callback re-reads the content cache.
    m_routing = std::make_unique<SheetRouting>([this] { m_contentCache->refresh(); }, m_models.hub);
    connect(m_routing.get(), &SheetRouting::showSheetChanged, this, &ContentView::openSheet);
    // The intake must exist before buildLoggedIn, because the upload panel takes it by reference.
    m_intake = std::make_unique<DropIntake>(DropIntake::targetFor(*m_contentCache));

    m_loggedOutPage = buildLoggedOut();
    m_loggedInPage = buildLoggedIn();
    // Both pages go behind the loading page; followLoggedIn, at the end, picks which one shows.
    m_pages->addWidget(m_loggedOutPage);
    m_pages->addWidget(m_loggedInPage);

    ContentCache* cache = m_contentCache.get();
    connect(cache, &ContentCache::isLoggedInChanged, this, &ContentView::followLoggedIn);
    connect(cache, &ContentCache::panelMenuActionsGroupChanged, this,
            [this] { m_accountActions->setPanelMenuActionsGroup(m_contentCache->panelMenuActionsGroup()); });
    connect(cache, &ContentCache::statusListChanged, this, &ContentView::followRows);
    connect(cache, &ContentCache::processingSummaryListChanged, this,
            [this] { m_summary->setRows(m_contentCache->processingSummaryList()); });
    connect(cache, &ContentCache::filesHadErrorsChanged, this, &ContentView::followErrors);

    // The initial state is applied by hand after connecting, so nothing the cache held before
    // attachEngine is missed. followLoggedIn runs last, so the waiting paths are taken with the
    // rows already set.
    m_accountActions->setPanelMenuActionsGroup(cache->panelMenuActionsGroup());
    followRows();
    m_summary->setRows(cache->processingSummaryList());
    followErrors();
    followLoggedIn();
}

QFrame* ContentView::buildPasswordFileNotice()
{
    auto* notice = new QFrame;
    notice->setObjectName(QStringLiteral("passwordFileNotice"));
    notice->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto* symbol = new QLabel(notice);
    symbol->setObjectName(QStringLiteral("passwordFileNoticeSymbol"));
    m_passwordFileNoticeText = wrappedLabel(QString(), notice);
    m_passwordFileNoticeText->setObjectName(QStringLiteral("passwordFileNoticeText"));
    // The file's path can be copied from it.
    m_passwordFileNoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* dismiss = new QPushButton(localisedOr("_DismissNotice.Action", QStringLiteral("OK")), notice);
    dismiss->setObjectName(QStringLiteral("dismissPasswordFileNotice"));
    // OK only hides the notice; a later notification shows it again with the new file.
    connect(dismiss, &QPushButton::clicked, notice, &QWidget::hide);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(m_passwordFileNoticeText, 1);
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    notice->setVisible(false);
    return notice;
}

void ContentView::showPasswordFileNotice(const QString& file)
{
    const QString text = localisedMessage(
        "_PasswordKeptInFile.Description",
        QStringLiteral("Notice that the password is kept in the owner-only credentials file %1"), {file});
    m_passwordFileNoticeText->setText(text);
    m_passwordFileNotice->setAccessibleName(text);
    // In the colours of the appearance in use when it comes.
    QPalette palette = m_passwordFileNotice->palette();
    palette.setColor(QPalette::Window, colour(NamedColour::accent, 0.25));
    palette.setColor(QPalette::WindowText, colour(NamedColour::primary));
    m_passwordFileNotice->setPalette(palette);
    // The symbol is sized to one line of the notice's text, drawn at the window's pixel ratio. For
    // example, a 17-pixel line height gives a 17 × 17 pixmap.
    const int side = m_passwordFileNoticeText->fontMetrics().height();
    // Found by the object name that buildPasswordFileNotice gave it.
    if (auto* symbol = m_passwordFileNotice->findChild<QLabel*>(QStringLiteral("passwordFileNoticeSymbol")))
        symbol->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QSize(side, side),
                                       colour(NamedColour::primary), devicePixelRatio()));
    m_passwordFileNotice->setVisible(true);
}

QWidget* ContentView::buildLoggedOut()
{
    auto* page = new StandardBackgroundView(m_pages);
    page->setObjectName(QStringLiteral("loggedOutPage"));
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("accountActionsColumn"));
    column->setMinimumWidth(columnMinimum);
    column->setMaximumWidth(columnMaximum);
    // The column expands between 300 and 600 pixels, as its stretch share allows.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* header = new ListingHeaderDisplayView(
        localisedOr("HomePanelSectionAccountActions", QStringLiteral("Account Actions")), column);

    auto* notice = new QWidget(column);
    auto* noticeLayout = new QVBoxLayout(notice);
    noticeLayout->setContentsMargins(12, 12, 12, 12);
    QLabel* ownership = wrappedLabel(localisedMessage("_Help.NecessaryEvil.LegalPolicy.Item1.Description",
                                                      QStringLiteral("You need to legally own your data")),
                                     notice);
    ownership->setObjectName(QStringLiteral("ownershipNotice"));
    m_licence = new QCheckBox(
        localisedMessage("_AcceptLicenceTerms.Description", QStringLiteral("I accept the terms of the licence")),
        notice);
    m_licence->setObjectName(QStringLiteral("acceptLicence"));
    m_licence->setAccessibleName(m_licence->text());
    noticeLayout->addWidget(ownership);
    noticeLayout->addWidget(m_licence);

    m_accountActions = new ZIRVPanelMenuList(column);
    m_accountActions->setObjectName(QStringLiteral("accountActions"));
    m_accountActions->setColours(NamedColour::action, NamedColour::actionText);
    m_accountActions->setCloseMenu(&m_ignore);
    // The actions stay disabled until the licence box is ticked; unticking disables them again,
    // and m_acceptLicence records the tick.
    m_accountActions->setEnabled(false);
    connect(m_licence, &QCheckBox::toggled, this, [this](bool ticked) {
        m_acceptLicence = ticked;
        m_accountActions->setEnabled(ticked);
    });

    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 24, 0, 24);
    columnLayout->addWidget(header);
    columnLayout->addWidget(notice);
    columnLayout->addWidget(m_accountActions);
    columnLayout->addStretch();

    auto* row = new QHBoxLayout(page);
    // The stretches 1:4:1 centre the column. A 720-pixel page gives the column about 480 pixels;
    // from a 900-pixel page on, it stays at its 600 maximum.
    row->addStretch(1);
    row->addWidget(column, 4);
    row->addStretch(1);
    return page;
}

QWidget* ContentView::buildLoggedIn()
{
    auto* page = new StandardBackgroundView(m_pages);
    page->setObjectName(QStringLiteral("loggedInPage"));

    // Left: the upload panel over the status rows.
    auto* left = new QWidget(page);
    m_uploadPanel = new UploadPanel(*m_intake, left);
    connect(m_uploadPanel, &UploadPanel::addFilesRequested, this, &ContentView::chooseFiles);
    // The model is parented to the window, not to the list.
    m_statusModel = new StatusListModel(this);
    m_statusView = new StatusList(left);
    m_statusView->setObjectName(QStringLiteral("statusList"));
    m_statusView->setAccessibleName(localisedMessage("_UploadList.Accessible", QStringLiteral("Files being uploaded")));
    m_statusView->setModel(m_statusModel);
    auto* delegate = new StatusRowDelegate(m_statusView);
    m_statusView->setItemDelegate(delegate);
    // A row that grew or shrank in place has the list measure its rows again.
    connect(m_statusModel, &StatusListModel::rowHeightsChanged, delegate,
            [delegate] { emit delegate->sizeHintChanged(QModelIndex()); });
    // One row at a time, so followRows has a single current file to track.
    m_statusView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_statusView->setFrameShape(QFrame::NoFrame);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_uploadPanel);
    leftLayout->addWidget(m_statusView, 1);

    // Right: the banner, the summary, the account panel.
    auto* rightContent = new QWidget;
    m_errorBanner = new QFrame(rightContent);
    m_errorBanner->setObjectName(QStringLiteral("errorBanner"));
    m_errorBanner->setAutoFillBackground(true);
    auto* bannerLayout = new QVBoxLayout(m_errorBanner);
    bannerLayout->setContentsMargins(4, 4, 4, 4);
    const QString retryLabel =
        localisedOr("_RetryFilesNotUpload.Action", QStringLiteral("Retry the files that did not upload"));
    // The banner names the button by the label it really has.
    QLabel* bannerText = wrappedLabel(
        localisedMessage("_FilesHadErrors.Banner",
                         QStringLiteral("A number of files generated errors. This may have been caused by network "
                                        "issues. Select the '%1' button to process those files again."),
                         {retryLabel}),
        m_errorBanner);
    bannerText->setObjectName(QStringLiteral("errorBannerText"));
    auto* retry = new WrappingButton(retryLabel, m_errorBanner);
    retry->setSymbol(symbolIcon(QStringLiteral("arrow.3.trianglepath"), colour(NamedColour::action)));
    m_retryButton = retry;
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    m_retryButton->setMinimumHeight(44);
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_contentCache->retryFailedFiles(); });
    bannerLayout->addWidget(bannerText);
    bannerLayout->addWidget(m_retryButton);
    // Hidden until followErrors finds files with errors.
    m_errorBanner->setVisible(false);

    m_summary = new SummaryRowsView(rightContent);
    m_summary->setObjectName(QStringLiteral("summaryRows"));
    m_summary->setAccessibleName(localisedMessage("_Summary.Accessible", QStringLiteral("Upload summary")));
    m_accountPanel = new MyAccountPanelView(*m_myAccountPanelCache, rightContent);

    auto* rightLayout = new QVBoxLayout(rightContent);
    rightLayout->setContentsMargins(8, 8, 8, 8);
    rightLayout->addWidget(m_errorBanner);
    rightLayout->addWidget(m_summary);
    rightLayout->addWidget(m_accountPanel);
    rightLayout->addStretch();

    m_rightColumn = new QScrollArea(page);
    m_rightColumn->setObjectName(QStringLiteral("rightColumn"));
    m_rightColumn->setWidget(rightContent);
    m_rightColumn->setWidgetResizable(true);
    m_rightColumn->setFrameShape(QFrame::NoFrame);
    m_rightColumn->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Starts at a quarter of the window's current width, at least 1; resizeEvent keeps this ratio.
    m_rightColumn->setFixedWidth(std::max(1, width() / 4));

    // The window is never so narrow that the column's content is cut; its
    // texts (an e-mail address, a summary row) change what that needs.
    rightContent->installEventFilter(this);
    fitMinimumWidthToColumn();

    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The left side takes all the width the fixed-width column leaves.
    row->addWidget(left, 1);
    row->addWidget(m_rightColumn);
    return page;
}

void ContentView::buildMenu()
{
    QMenu* file = menuBar()->addMenu(localisedMessage("_FileMenu.Title", QStringLiteral("&File")));
    auto* addFiles = new QAction(localisedMessage("_AddFiles.Action", QStringLiteral("Add Files…")), this);
    addFiles->setObjectName(QStringLiteral("addFilesAction"));
    addFiles->setShortcut(QKeySequence::Open);
    addFiles->setIcon(symbolIcon(QStringLiteral("plus.circle"), colour(NamedColour::primary)));
    connect(addFiles, &QAction::triggered, this, &ContentView::chooseFiles);
    auto* addFolder = new QAction(localisedMessage("_AddFolder.Action", QStringLiteral("Add Folder…")), this);
    addFolder->setObjectName(QStringLiteral("addFolderAction"));
    addFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(addFolder, &QAction::triggered, this, &ContentView::chooseFolder);
    auto* quit = new QAction(localisedMessage("_Quit.Action", QStringLiteral("&Quit")), this);
    quit->setShortcut(QKeySequence::Quit);
    // Quit closes this window.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    file->addAction(addFiles);
    file->addAction(addFolder);
    file->addSeparator();
    file->addAction(quit);
    // Adding needs someone logged in.
    const auto follow = [this, addFiles, addFolder] {
        const bool can = isLoggedInLayout();
        addFiles->setEnabled(can);
        addFolder->setEnabled(can);
    };
    // The adding actions follow the current page, so they are disabled on the loading and
    // logged-out pages.
    connect(m_pages, &QStackedWidget::currentChanged, this, follow);
    // Runs once now; at construction only the loading page exists, so both actions start disabled.
    follow();
}

bool ContentView::showSheet() const
{
    // False before attachEngine has created the routing.
    return m_routing && m_routing->showSheet();
}

bool ContentView::isLoggedInLayout() const
{
    // False before attachEngine has built the page, since the current widget is then the loading
    // page.
    return m_loggedInPage && m_pages->currentWidget() == m_loggedInPage;
}

bool ContentView::isLoggedOutLayout() const
{
    return m_loggedOutPage && m_pages->currentWidget() == m_loggedOutPage;
}

void ContentView::followLoggedIn()
{
    // Shows the logged-in page or the logged-out page; the loading page never returns after this.
    const bool loggedIn = m_contentCache->isLoggedIn();
    m_pages->setCurrentWidget(loggedIn ? m_loggedInPage : m_loggedOutPage);
    // Paths dropped or chosen while logged out are handed on at login.
    if (loggedIn)
        takeWaitingPaths();
}

void ContentView::followRows()
{
    // Rows are ordered by state, so a file's row moves when its state
    // changes: the current row and the selection follow the file, not the
    // position.
    const QModelIndex current = m_statusView->currentIndex();
    QString followed;
    int oldRow = -1;
    bool selected = false;
    // The bounds check keeps an index the view still holds from being read past the model's rows.
    if (current.isValid() && static_cast<size_t>(current.row()) < m_statusModel->rows().size()) {
        oldRow = current.row();
        followed = m_statusModel->rows()[static_cast<size_t>(oldRow)].filePath;
        selected = m_statusView->selectionModel()->isSelected(current);
    }
    // Nothing here scrolls the list, not even the view moving its current
    // row off rows that go: the user may be reading elsewhere.
    const bool autoScroll = m_statusView->hasAutoScroll();
    m_statusView->setAutoScroll(false);
    // The guard restores the setting on every return below.
    const auto restoreAutoScroll = qScopeGuard([&] { m_statusView->setAutoScroll(autoScroll); });
    m_statusModel->setRows(m_contentCache->statusList());
    // Nothing was current, so the new rows are shown with nothing to follow.
    if (followed.isEmpty())
        return;
    const std::vector<statusListItem>& rows = m_statusModel->rows();
    // The file still sits at its old row, so the view is already right.
    if (static_cast<size_t>(oldRow) < rows.size() && rows[static_cast<size_t>(oldRow)].filePath == followed)
        return;
    // The file's row nearest the old place (a file dropped again after a
    // change has two rows with one path).
    int found = -1;
    // For example, with old row 5 and the path now at rows 2 and 7, the distances are 3 and 2, so
    // row 7 is chosen; on a tie the earlier row is kept.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].filePath == followed && (found < 0 || std::abs(static_cast<int>(r) - oldRow) < std::abs(found - oldRow)))
            found = static_cast<int>(r);
    }
    QItemSelectionModel* selection = m_statusView->selectionModel();
    if (found < 0) {
        selection->clearSelection(); // the file's row is gone; the current row stays where it is
        return;
    }
    // A selected row stays selected at its new place; a row that was only current becomes current
    // again without a selection.
    selection->setCurrentIndex(m_statusModel->index(found), selected ? QItemSelectionModel::ClearAndSelect
                                                                     : QItemSelectionModel::Clear
                                                                           | QItemSelectionModel::Current);
}

void ContentView::followErrors()
{
    // The colours are re-applied on every change, so a banner shown later uses the colours of the
    // current appearance. The banner is visible only while files have errors.
    const bool failed = m_contentCache->filesHadErrors();
    QPalette palette = m_errorBanner->palette();
    palette.setColor(QPalette::Window, colour(NamedColour::systemRed, 0.8));
    m_errorBanner->setPalette(palette);
    m_retryButton->setStyleSheet(QStringLiteral("QPushButton { border: 2px solid %1; border-radius: 8px; }")
                                     .arg(colour(NamedColour::action).name()));
    m_errorBanner->setVisible(failed);
}

void ContentView::fitMinimumWidthToColumn()
{
    // The column is a quarter of the window; the banner counts, hidden or not.
    QWidget* content = m_rightColumn->widget();
    const QMargins margins = content->layout()->contentsMargins();
    const int contentNeeds = std::max(content->minimumSizeHint().width(),
                                      m_errorBanner->minimumSizeHint().width() + margins.left() + margins.right());
    // Room is kept for a vertical scroll bar, since the column may scroll.
    const int columnNeeds = contentNeeds + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_rightColumn);
    // For example, content needing 250 pixels with a 15-pixel scroll bar gives 265 per column, so
    // a minimum width of 1060. Content needing 150 gives 660, which is raised to 760.
    int wanted = std::max(windowMinimumWidth, 4 * columnNeeds);
    if (const QScreen* shownOn = screen())
        wanted = std::min(wanted, shownOn->availableGeometry().width());
    // Set only when the value differs.
    if (wanted != minimumWidth())
        setMinimumWidth(wanted);
}

void ContentView::openSheet(bool show)
{
    // Does nothing when asked to hide, or while a sheet is already open; the sheet closes itself
    // rather than being closed here.
    if (!show || m_sheet)
        return;
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("accountSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(localisedMessage("_AccountDialog.Title", QStringLiteral("Account")));
    // The dialog deletes itself after closing, and the finished handler clears m_sheet, so no
    // dangling pointer is kept.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // accountDialogKind picks the dialog; a value outside 1 to 4 gives an empty sheet.
    AccountSheetContent* content = makeAccountSheetContent(accountDialogKind, sheet);
    layout->addWidget(content);
    // When the content closes itself, the dialog is accepted.
    connect(content, &AccountSheetContent::dismissed, sheet, &QDialog::accept);
    // Escape rejects, the dialog's own close accepts: either way it finishes once.
    connect(sheet, &QDialog::finished, this, [this] {
        m_sheet = nullptr;
        if (m_routing)
            m_routing->sheetClosed();
    });
    m_sheet = sheet;
    // Room for the whole form (a dialog would otherwise open at a share of
    // the screen and scroll).
    sheet->resize(fittingSheetSize(sheet));
    // open() returns at once; the dialog stays window-modal and finished fires later.
    sheet->open();
}

void ContentView::addPaths(const QStringList& paths)
{
    // Paths queue up; they are passed on at once only on the logged-in page, and otherwise at the
    // next login.
    m_waitingPaths += paths;
    if (isLoggedInLayout())
        takeWaitingPaths();
}

void ContentView::takeWaitingPaths()
{
    // Without paths there is nothing to do, and without an intake (before attachEngine) the paths
    // keep waiting.
    if (m_waitingPaths.isEmpty() || !m_intake)
        return;
    QList<QUrl> urls;
    // Relative paths are resolved against the current directory and turned into local file URLs.
    for (const QString& path : std::as_const(m_waitingPaths))
        urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // The queue is emptied before the drop.
    m_waitingPaths.clear();
    m_intake->drop(urls);
}

void ContentView::chooseFiles()
{
    // Off the logged-in page, for example through the upload panel's signal, nothing is opened.
    if (!isLoggedInLayout())
        return;
    const QStringList files = QFileDialog::getOpenFileNames(
        this, localisedMessage("_AddFiles.DialogTitle", QStringLiteral("Add Files")), QString(),
        localisedMessage("_MediaFiles.Filter", QStringLiteral("Music and notes (*.mp3 *.m4a *.pdf)")));
    // A cancelled dialog gives an empty list, which adds nothing.
    addPaths(files);
}

void ContentView::chooseFolder()
{
    if (!isLoggedInLayout())
        return;
    const QString folder = QFileDialog::getExistingDirectory(
        this, localisedMessage("_AddFolder.DialogTitle", QStringLiteral("Add a Folder")));
    // A cancelled dialog gives an empty path, which is ignored.
    if (!folder.isEmpty())
        addPaths({folder});
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Keeps the column a quarter of the new width; for example, 1100 wide gives 275.
    if (m_rightColumn)
        m_rightColumn->setFixedWidth(std::max(1, event->size().width() / 4));
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request from the column's content (its texts changed) rechecks the window's minimum
    // width.
    if (event->type() == QEvent::LayoutRequest && m_rightColumn && watched == m_rightColumn->widget())
        fitMinimumWidthToColumn();
    // The window is painted as a whole (every widget of it that needs it, then
    // one flush); the first widget of this window painted marks that pass.
    if (event->type() == QEvent::Paint && !m_firstPaintReported && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this) {
        m_firstPaintReported = true;
        // Removed at once, so later events no longer pass through this check.
        qApp->removeEventFilter(this);
        // Queued: runs once the pass, and its flush, have ended.
        QTimer::singleShot(0, this, [] {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace zirv::window
