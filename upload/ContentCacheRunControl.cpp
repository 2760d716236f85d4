// Run control: what wakes the engine (its announcements, the account's), the
// refresh that turns the item list into rows and step starts, the heartbeat
// that keeps the scheduler's user-data read coming, and the retry.
//
// A refresh runs on every announcement, and a transfer announces each of its
// progress reports, so a refresh has to stay cheap with thousands of items:
// the items are kept in a standing order by size (sizes never change and the
// list only grows, so only new items are ever placed), the row texts that
// never change are made once per item, and the states are read once into a
// compact array that the step starts walk state by state.

#include "ContentCache.h"

#include "app/core/Console.h"
#include "app/core/Formatting.h"
#include "app/core/MainThread.h"
#include "app/core/Notifications.h"
#include "backend/account/AccountGeneration.h"
#include "backend/i18n/LocalisedMessage.h"
#include "store/CDUser_Account.h"
#include "store/UtilUserDefaults.h"
#include "sync/SyncManager.h"
#include "upload/MediaTypes.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <array>

namespace zirv {

using namespace std::chrono_literals;

UploadEnvironment UploadEnvironment::processWide()
{
    UploadEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &NotificationHub::defaultHub();
    environment.now = sync::systemClock();
    environment.scheduler = &sync::SyncManager::shared();
    environment.pendingTransfers = PendingTransfers::processWide();
    return environment;
}

void ContentCache::startRunControl()
{
    for (std::string_view name : {notify::userDataStoreModified, notify::accountDataStoreModified})
        m_subscriptions.push_back(
            m_hub.observe(name, [this](const Notification& notification) { onNotification(notification); }));

    m_heartbeatTimer.setInterval(30s);
    m_heartbeatTimer.setSingleShot(false);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &ContentCache::fireHeartbeat);
    m_heartbeatTimer.start();

    refresh();
}

void ContentCache::onNotification(const Notification&)
{
    // One refresh reads every change made before it runs: while one is
    // queued, further announcements need none of their own.
    if (m_refreshQueued.exchange(true))
        return;
    runOnMain(this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void ContentCache::fireHeartbeat()
{
    if (sync::SyncManager* scheduler = m_environment.scheduler) {
        scheduler->setNextUserDataDownloadTime(m_environment.now());
        scheduler->fireHeartbeat();
    }
}

void ContentCache::retryFailedFiles()
{
    // Only the items of the account logged in now: the others are not sent.
    const QString account = accountOfNewItems();
    for (const MediaItemRef& item : mediaItemsList.filter([&](const MediaItemRef& candidate) {
             return candidate->currentStatus == ProcessingState::processingCompletedError
                 && (candidate->account.isEmpty() || candidate->account == account);
         })) {
        item->currentStatus = ProcessingState::localGetFileDetails;
        item->errorMessage = QString();
        mediaItemsList.update(item);
        prepareMetadata(item);
    }
    runOnMainAfter(1s, this, [this] { m_hub.post(notify::userDataStoreModified); });
}

QString ContentCache::accountOfNewItems() const
{
    const std::lock_guard lock(m_accountMutex);
    return m_account;
}

QString ContentCache::nobodysItems()
{
    // Not an e-mail address: "<" cannot stand unquoted in one.
    return QStringLiteral("<nobody>");
}

QString ContentCache::accountGoneMessage()
{
    return QStringLiteral("Not uploaded: the account this file was added under logged out.");
}

void ContentCache::readAccount(StoreContext& context)
{
    const CDUser_Account accounts;
    const std::optional<User_Account> account = accounts.currentAccount(context);
    // The log-in's keyring name, not the record's address: a new address
    // that synchronising the account brings is still the same log-in.
    // (The record just read stands in for a store that keeps none.)
    const QString keychainName =
        account ? accounts.keptKeychainAccount(context).value_or(account->email.value_or(QString())) : QString();
    {
        QString email = UtilUserDefaults::isUserLoggedIn(context) && account ? keychainName.toLower() : QString();
        const std::lock_guard lock(m_accountMutex);
        // Once an account has been seen, files taken while nobody is logged
        // in (an intake that runs on through a log-out) belong to nobody, not
        // to whoever logs in next.
        if (email.isEmpty() && !m_account.isEmpty())
            email = nobodysItems();
        m_account = email;
    }
    if (!account)
        return;
    const QDateTime created = account->whenCreated.value_or(QDateTime());
    metadataExtension = (created.isValid() ? created : m_environment.now())
                            .toLocalTime()
                            .toString(QStringLiteral("yyyyMMddHHmmss"));
    if (account->accessToken)
        itemAccessToken = *account->accessToken;
    if (retryLogin) {
        retryLogin = false;
        logInAgain(account->email.value_or(QString()), keychainName);
    }
}

void ContentCache::logInAgain(const QString& email, const QString& keychainName)
{
    if (email.isEmpty() || keychainName.isEmpty())
        return;
    // The keychain may have to ask the keyring daemon (which may ask the user
    // to unlock it): read it off the main thread, log in back on it.
    // The engine may be gone by the time the keychain answers. A log-out or
    // another log-in meanwhile (both main thread, like this) cancels it.
    const uint64_t generation = zirv::account::AccountGeneration::current();
    runOnPool(*QThreadPool::globalInstance(),
              [self = QPointer<ContentCache>(this), keychain = m_environment.keychain, email, keychainName,
               generation] {
                  const std::optional<QString> password = keychain.readItem(keychainService, keychainName);
                  if (!password)
                      return;
                  runOnMain([self, email, password = *password, generation] {
                      if (self && self->startLogin && zirv::account::AccountGeneration::current() == generation)
                          self->startLogin(email, password);
                  });
              });
}

namespace {

QString homePanelActionsTitle()
{
    const QString found = localisedMessage("HomePanelSectionAccountActions", QStringLiteral("Account Actions"));
    return found.isEmpty() || found == QLatin1String("HomePanelSectionAccountActions")
               ? QStringLiteral("Account Actions")
               : found;
}

// Posts `name` for the home panel on the main thread 0.1 s from now.
std::function<void()> invokePanelLater(NotificationHub* hub, std::string_view name)
{
    return [hub, name] {
        runOnMainAfter(100ms, [hub, name] {
            hub->post(name, PayloadNotifyEventInvokePanel{NotifyEventTargetPanelIdentifier::homeView});
        });
    };
}

} // namespace

PanelMenuActions ContentCache::buildHomePanelActions(bool loggedIn)
{
    PanelMenuActions actions;
    if (loggedIn)
        return actions;
    UIDataItemPanelMenuAction login;
    login.id = internalId.next();
    login.menuTitle = localisedMessage("_LoginAccount.Action", QStringLiteral("Log in"));
    login.supportText1 = localisedMessage("_LoginAccountText.Action", QStringLiteral("Log in to your account"));
    login.imageName = QStringLiteral("person.crop.circle.badge.checkmark");
    login.completionHandler = invokePanelLater(&m_hub, notify::eventInvokePanelLoginAccount);
    login.displayOrder = 1;
    actions.push_back(std::move(login));

    UIDataItemPanelMenuAction create;
    create.id = internalId.next();
    create.menuTitle = localisedMessage("_CreateAccount.Action", QStringLiteral("Create an account"));
    create.supportText1 = localisedMessage("_CreateAccountText.Action.1", QStringLiteral("New here?"));
    create.supportText2 = localisedMessage("_CreateAccountText.Action.2", QStringLiteral("Create your account"));
    create.imageName = QStringLiteral("person.crop.circle.badge.plus");
    create.completionHandler = invokePanelLater(&m_hub, notify::eventActionCreateAccount);
    create.displayOrder = 2;
    actions.push_back(std::move(create));

    std::stable_sort(actions.begin(), actions.end(),
                     [](const auto& a, const auto& b) { return a.displayOrder < b.displayOrder; });
    return actions;
}

void ContentCache::orderNewItems(const std::vector<MediaItemRef>& items)
{
    // The list only grows; should it ever shrink, the order starts afresh.
    if (items.size() < m_order.size())
        m_order.clear();
    const size_t known = m_order.size();
    if (items.size() == known)
        return;
    m_order.reserve(items.size());
    for (size_t position = known; position < items.size(); ++position) {
        const mediaItemStatus& item = *items[position];
        m_order.push_back(OrderedItem{static_cast<uint32_t>(position), item.size,
                                      QFile::decodeName(item.fileLocation.c_str()), byteCountString(item.size),
                                      mediaTypeIcons(item.mediaType)});
    }
    // New items come after every known one in the list, so among equal sizes
    // a stable merge keeps list order.
    const auto bySize = [](const OrderedItem& a, const OrderedItem& b) { return a.size < b.size; };
    const auto middle = m_order.begin() + static_cast<std::ptrdiff_t>(known);
    std::stable_sort(middle, m_order.end(), bySize);
    std::inplace_merge(m_order.begin(), middle, m_order.end(), bySize);
}

namespace {

// Each state's group in the summary: its count and its bytes.
struct Group {
    int64_t count = 0;
    int64_t size = 0;
};

// The states in a compact array, one entry per item in the standing order, so
// that each state's group is read without touching the items.
constexpr int8_t unknownState = -1;
// An item of another account than the one logged in: in no row, group or step.
constexpr int8_t hiddenState = -2;

int8_t stateCode(ProcessingState state)
{
    const int value = ordinal(state);
    return value >= 0 && value < processingStateCount ? static_cast<int8_t>(value) : unknownState;
}

} // namespace

void ContentCache::refresh()
{
    const std::shared_ptr<CoreDataController> controller =
        m_environment.holder ? m_environment.holder->myData() : nullptr;
    if (!controller) {
        consoleLine(QStringLiteral("Unable to create a private context"));
        return;
    }
    StoreContext& context = controller->viewContext();
    readAccount(context);
    const bool loggedIn = UtilUserDefaults::isUserLoggedIn(context);

    // The row counter restarts on every pass, so unchanged rows compare equal.
    internalId.reset();
    PanelMenuActions actions = buildHomePanelActions(loggedIn);
    const QString actionsTitle = loggedIn ? QString() : homePanelActionsTitle();

    const std::vector<MediaItemRef> items = mediaItemsList.snapshot();
    orderNewItems(items);
    const size_t count = m_order.size();

    // Items belong to the account they were added under (one added while
    // nobody was logged in belongs to whoever logs in). After a log-out or
    // another log-in, those of another account stop where they are (one whose
    // request is still out stops when it ends), are sent nothing more, and
    // are not shown.
    const QString account = accountOfNewItems();
    const auto ofAnotherAccount = [&](const mediaItemStatus& item) {
        return !item.account.isEmpty() && item.account != account;
    };
    for (const MediaItemRef& item : items) {
        const bool sendable = !ofAnotherAccount(*item) && item->account != nobodysItems();
        if (!sendable && isPending(item->currentStatus) && !item->isCurrentlyProcessing)
            finishStep(item, ProcessingState::processingCompletedError, accountGoneMessage());
    }

    std::vector<int8_t> states(count);
    std::vector<uint8_t> running(count);
    std::array<size_t, processingStateCount + 1> perState{}; // the last counts unknown states
    Group total;
    size_t shown = 0;
    for (size_t i = 0; i < count; ++i) {
        const mediaItemStatus& item = *items[m_order[i].position];
        if (ofAnotherAccount(item)) {
            states[i] = hiddenState;
            continue;
        }
        ++shown;
        states[i] = stateCode(item.currentStatus);
        running[i] = item.isCurrentlyProcessing ? 1 : 0;
        perState[states[i] == unknownState ? processingStateCount : static_cast<size_t>(states[i])] += 1;
        total.count += 1;
        total.size += item.size;
    }

    // The rows: by state, then by the standing order (size, then list order).
    std::array<size_t, processingStateCount + 1> next{};
    for (size_t bucket = 1; bucket < next.size(); ++bucket)
        next[bucket] = next[bucket - 1] + perState[bucket - 1];
    std::vector<uint32_t> rowOrder(shown);
    for (size_t i = 0; i < count; ++i) {
        if (states[i] == hiddenState)
            continue;
        rowOrder[next[states[i] == unknownState ? processingStateCount : static_cast<size_t>(states[i])]++] =
            static_cast<uint32_t>(i);
    }
    // Written over the published rows, row by row, where they differ: on a
    // progress report one row changes, and nothing is allocated or freed.
    bool statusListChanged = m_statusList.size() != shown;
    m_statusList.resize(shown);
    for (size_t r = 0; r < shown; ++r) {
        const OrderedItem& ordered = m_order[rowOrder[r]];
        const mediaItemStatus& item = *items[ordered.position];
        statusListItem& row = m_statusList[r];
        const int64_t id = internalId.next();
        if (row.id == id && row.filePath == ordered.filePath && row.errorMessage == item.errorMessage
            && row.size == ordered.sizeText && row.mediaTypeIcon == ordered.mediaTypeIcon
            && row.processingStatus == processingStateText(item.currentStatus)
            && row.colour == processingStateColour(item.currentStatus) && row.progress == rowProgress(item))
            continue;
        row = statusListItem{id,
                             processingStateText(item.currentStatus),
                             ordered.filePath,
                             item.errorMessage,
                             ordered.mediaTypeIcon,
                             ordered.sizeText,
                             processingStateColour(item.currentStatus),
                             rowProgress(item)};
        statusListChanged = true;
    }

    // The summary, and the step starts in state order. Each state's group is
    // read after the step of the state before it was started: a step that
    // ends before returning (a document whose attributes were read ahead)
    // has moved its item on, which can then enter the next step in the same
    // pass. Only the started item can change while its step starts, so it is
    // the only one read again.
    std::vector<processingSummaryListItem> summaryRows;
    const auto addRow = [&](ProcessingState state, const Group& group) {
        if (group.count == 0)
            return;
        summaryRows.push_back(processingSummaryListItem{internalId.next(), summaryStateText(state), group.count,
                                                        byteCountString(group.size), processingStateColour(state)});
    };
    const auto groupOf = [&](ProcessingState state) {
        Group group;
        const int8_t code = stateCode(state);
        for (size_t i = 0; i < count; ++i) {
            if (states[i] == code) {
                group.count += 1;
                group.size += m_order[i].size;
            }
        }
        return group;
    };

    addRow(ProcessingState::totalItemsAdded, total);
    const Group errors = groupOf(ProcessingState::processingCompletedError);
    addRow(ProcessingState::processingCompletedError, errors);
    for (int value = ordinal(ProcessingState::localGetFileDetails);
         value <= ordinal(ProcessingState::serverWriteFileOwnership); ++value) {
        const auto state = static_cast<ProcessingState>(value);
        const int8_t code = stateCode(state);
        Group group;
        std::optional<size_t> first; // the smallest, earliest in the list
        bool anyRunning = false;
        for (size_t i = 0; i < count; ++i) {
            if (states[i] != code)
                continue;
            group.count += 1;
            group.size += m_order[i].size;
            anyRunning = anyRunning || running[i] != 0;
            if (!first)
                first = i;
        }
        if (first && !anyRunning) {
            const MediaItemRef& item = items[m_order[*first].position];
            (this->*stepFor(state))(item->uniqueId);
            states[*first] = stateCode(item->currentStatus);
            running[*first] = item->isCurrentlyProcessing ? 1 : 0;
        }
        addRow(state, group);
    }
    addRow(ProcessingState::processingCompletedOK, groupOf(ProcessingState::processingCompletedOK));
    addRow(ProcessingState::processingAlreadyUploaded, groupOf(ProcessingState::processingAlreadyUploaded));

    // Publish only what changed (the rows were written in place above).
    const QString title = QStringLiteral("Home");
    if (title != m_panelTitle) {
        m_panelTitle = title;
        emit panelTitleChanged();
    }
    if (loggedIn != m_isLoggedIn) {
        m_isLoggedIn = loggedIn;
        emit isLoggedInChanged();
    }
    if (actionsTitle != m_panelMenuActionsGroupTitle) {
        m_panelMenuActionsGroupTitle = actionsTitle;
        emit panelMenuActionsGroupTitleChanged();
    }
    if (actions != m_panelMenuActionsGroup) {
        m_panelMenuActionsGroup = std::move(actions);
        emit panelMenuActionsGroupChanged();
    }
    if (statusListChanged)
        emit this->statusListChanged();
    if (summaryRows != m_processingSummaryList) {
        m_processingSummaryList = std::move(summaryRows);
        emit processingSummaryListChanged();
    }
    const bool hadErrors = errors.count > 0;
    if (hadErrors != m_filesHadErrors) {
        m_filesHadErrors = hadErrors;
        emit filesHadErrorsChanged();
    }
}

} // namespace zirv
