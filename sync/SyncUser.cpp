#include "SyncUser.h"

#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "app/core/UtilDateTime.h"
#include "backend/exchange/BackendEndpoints.h"
#include "backend/exchange/BackendExchange.h"
#include "store/CDBatchProcessing.h"
#include "sync/RecordMapping.h"
#include "sync/SyncTables.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace zirv::sync {

namespace {

using Kind = NotifyEventMessageTypeIdentifier;


const Endpoint& endpointFor(Kind actionId)
{
    switch (actionId) {
    case Kind::userDataForceDownload:
        return endpoint::userStructureForceDownload;
    case Kind::userDataUpload:
        return endpoint::userStructureChangesUpdate;
    default:
        return endpoint::userStructureChangesRead;
    }
}

// The purge reads the change markers first and then deletes row by row; one
// transaction keeps another writer from slipping in between.
void purgeMarkedPlaylists(StoreContext& context)
{
    SaveGroup group(context);
    CDBatchProcessing(context.controller()).purgePlaylistsNow(context);
    group.commit();
}

constexpr bool isPlaylistTable(int number)
{
    return number == 52 || number == 53 || number == 54;
}

} // namespace

// ---------------------------------------------------------------------------
// SyncUserProcessing

userStructureChangesInput SyncUserProcessing::buildUserChangesInput(StoreContext& context) const
{
    userStructureChangesInput input;
    const RequestToken token = requestToken(context);
    input.currentSecurity.accessToken = token.accessToken;
    if (!token.hasToken)
        return input;
    forEachTable(UserChangeListOrder {}, [&]<int N>() {
        if constexpr (N == accountTable)
            input.currentChanges.push_back({N, m_account.latestUpdateRecord(context).value_or(0)});
        else
            input.currentChanges.push_back({N, CD<typename UserTable<N>::entity>().readMarker(context)});
    });
    return input;
}

userStructureForceDownloadInput SyncUserProcessing::buildForceDownloadInput(StoreContext& context) const
{
    userStructureForceDownloadInput input;
    const RequestToken token = requestToken(context);
    input.currentSecurity.accessToken = token.accessToken;
    if (!token.hasToken)
        return input;
    forEachTable(TwoWayOrder {}, [&]<int N>() {
        for (const auto& record : CD<typename UserTable<N>::entity>().fetchRejected(context)) {
            if (record.entityKey)
                input.currentChanges.push_back({N, *record.entityKey});
        }
    });
    return input;
}

SyncUserProcessing::Updates SyncUserProcessing::buildUpdatesInput(StoreContext& context) const
{
    Updates updates;
    const RequestToken token = requestToken(context);
    updates.input.currentSecurity.accessToken = token.accessToken;
    if (!token.hasToken)
        return updates;
    forEachTable(TwoWayOrder {}, [&]<int N>() {
        using Table = UserTable<N>;
        auto& list = updates.input.*(Table::uploadList);
        for (const auto& record : CD<typename Table::entity>().fetchPending(context)) {
            if (auto wireRecord = toWire<typename Table::record>(record, &utcIsoText))
                list.push_back(std::move(*wireRecord));
        }
        updates.anythingToSend = updates.anythingToSend || !list.empty();
    });
    return updates;
}

SyncUserProcessing::Applied SyncUserProcessing::applyUserLists(StoreContext& context,
                                                               const userStructureDownloadChangesOutput& answer,
                                                               DownloadKind kind, const QUuid& sentFor,
                                                               const std::vector<QUuid>& askedFor) const
{
    Applied applied;
    // The group takes the store's write lock first: no log-out or log-in can
    // come between this check and the writes.
    SaveGroup group(context);
    if (requestToken(context).accessToken != sentFor) {
        applied.forAnotherAccount = true;
        return applied;
    }

    if (!answer.listUser_Account.empty()) {
        applied.accounts = true;
        const int64_t markerBefore = m_account.latestUpdateRecord(context).value_or(0);
        for (const userAccount& record : answer.listUser_Account) {
            // Dates that do not read fall back to now; the token is never taken.
            const User_Account account = toEntity<User_Account>(record, &readServerDate);
            AccountValues values;
            values.whenCreated = account.whenCreated.value_or(m_now());
            values.subscriptionExpiry = account.subscriptionExpiry.value_or(m_now());
            values.indicatorFlag = account.indicatorFlag.value_or(0);
            values.email = account.email.value_or(QString());
            values.totalDataStored = account.totalDataStored.value_or(0);
            values.totalPaid = account.totalPaid.value_or(0);
            values.userName = account.userName.value_or(QString());
            values.userNamePublic = account.userNamePublic.value_or(QString());
            values.userMobile = account.userMobile.value_or(QString());
            values.status = account.status.value_or(0);
            values.updateRecord = account.updateRecord.value_or(0);
            m_account.updateAccount(context, values);
        }
        applied.advanced = m_account.latestUpdateRecord(context).value_or(0) > markerBefore;
        printCompletedSaving(answer.listUser_Account.size(), "listUser_Account");
    }

    // Owned media are stored before the class-history contents that need
    // them, so that a content arriving with its track in one answer is kept.
    forEachTable(UserApplyOrder {}, [&]<int N>() {
        using Table = UserTable<N>;
        using Entity = typename Table::entity;
        const auto& list = answer.*(Table::answerList);
        if (list.empty())
            return;
        applied.others = true;
        applied.playlists = applied.playlists || isPlaylistTable(N);
        const CD<Entity> access;
        const int64_t markerBefore = access.readMarker(context);
        PageMarker page;
        for (const auto& record : list) {
            std::vector<DateProblem> badDates;
            const Entity entity = toEntity<Entity>(record, &readServerDate, &badDates);
            // A record whose dates do not read never will: it counts as read.
            bool stored = true;
            if (!badDates.empty()) {
                if constexpr (N == 54)
                    consoleLine(QStringLiteral("configuration ") + normaliseServerDate(badDates.front().text)
                                + QStringLiteral(" is invalid"));
            } else if constexpr (CD<Entity>::isUser) {
                // A read brings back this device's own confirmed changes too:
                // the copy here is as new or newer (an edit made since is
                // still to be sent) and stays.
                const bool held = kind == DownloadKind::read && entity.entityKey
                    && [&] {
                           const std::optional<Entity> here = access.fetchByKey(context, *entity.entityKey);
                           return here && here->updateRecord.value_or(0) >= entity.updateRecord.value_or(0);
                       }();
                if (!held) {
                    stored = access.storeRecord(context, false, entity);
                    applied.storedAny = applied.storedAny || stored;
                }
            } else {
                stored = access.storeRecord(context, entity);
                applied.storedAny = applied.storedAny || stored;
            }
            if constexpr (N == 41)
                m_configuration.markBlocksOwned(context, record.zirv_AudioDefinitionEntityKey,
                                                record.allowedLocations);
            page.add(entity.updateRecord, stored);
        }
        // Records whose parent is not here yet (a catalogue definition not yet
        // read) wait for the next read, and the catalogue is read first.
        applied.waitsForParent = applied.waitsForParent || page.lowestNotStored().has_value();
        // Forced-download copies are not read in order: they move no marker.
        const int64_t markerAfter = kind == DownloadKind::read ? m_held->markerAfter(N, page, markerBefore)
                                                               : markerBefore;
        if (kind == DownloadKind::read && markerAfter > markerBefore && access.advanceReadMarker(context, markerAfter))
            applied.advanced = true;
        printCompletedSaving(list.size(), Table::listName);
    });

    // A refused record the backend has no copy of (the last page of the
    // forced download did not bring it) cannot be brought in step: it goes,
    // as the backend's copy would have replaced it. While pages follow, what
    // a page lacks may still come.
    if (kind == DownloadKind::forced && answer.status.statusCode == statusCode::success
        && !answer.status.moreDataAvailable) {
        forEachTable(TwoWayOrder {}, [&]<int N>() {
            using Table = UserTable<N>;
            const CD<typename Table::entity> access;
            const auto& list = answer.*(Table::answerList);
            for (const auto& record : access.fetchRejected(context)) {
                if (!record.entityKey
                    || std::find(askedFor.begin(), askedFor.end(), *record.entityKey) == askedFor.end())
                    continue; // refused after the request was made: asked for next time
                const bool brought = std::any_of(list.begin(), list.end(),
                                                 [&](const auto& copy) { return copy.entityKey == record.entityKey; });
                if (brought || !access.deleteRecord(context, *record.entityKey))
                    continue;
                applied.others = true;
                consoleLine(QStringLiteral("refused record without a copy at the server removed from ")
                            + QLatin1String(Table::listName.data(), static_cast<qsizetype>(Table::listName.size())));
            }
        });
    }

    applied.saved = group.commit();
    if (applied.saved && applied.playlists)
        purgeMarkedPlaylists(context);
    return applied;
}

SyncUserProcessing::UploadApplied SyncUserProcessing::applyUploadAnswer(
    StoreContext& context, const userStructureUploadChangesOutput& answer, const QUuid& sentFor) const
{
    UploadApplied applied;
    bool confirmed = false;
    SaveGroup group(context);
    if (requestToken(context).accessToken != sentFor) {
        applied.forAnotherAccount = true;
        return applied;
    }
    for (const commonServerChangeSuccess& item : answer.listSuccess) {
        withTwoWayTable(item.tableIdentifier, [&]<int N>() {
            CD<typename UserTable<N>::entity>().markUploaded(context, item.entityKey, item.updateRecord);
            confirmed = confirmed || isPlaylistTable(N);
        });
    }
    for (const commonServerChangeFail& item : answer.listFailure) {
        withTwoWayTable(item.tableIdentifier,
                        [&]<int N>() { CD<typename UserTable<N>::entity>().markRejected(context, item.entityKey); });
    }
    if (!group.commit())
        return applied;
    applied.saved = true;
    applied.confirmed = confirmed;
    if (confirmed)
        purgeMarkedPlaylists(context);
    return applied;
}

// ---------------------------------------------------------------------------
// SyncUser

SyncUser::SyncUser(SyncEnvironment environment, SyncUserHooks hooks, QObject* parent)
    : QObject(parent)
    , userDataProcessing(environment.now)
    , m_environment(std::move(environment))
    , m_hooks(std::move(hooks))
{
}

SyncUser::~SyncUser()
{
    m_guard.retire();
}

void SyncUser::postFailure(Kind actionId)
{
    postOutcome(this, m_environment.hub, {actionId, false, false, false});
}

template <class Work>
bool SyncUser::inBackground(Work work)
{
    const std::shared_ptr<CoreDataController> controller = m_environment.holder->myData();
    if (!controller)
        return false;
    controller->performBackgroundTask([token = m_guard.token(), work = std::move(work)](StoreContext& context) {
        token.run([&] { work(context); });
    });
    return true;
}

template <class Answer, class Request>
void SyncUser::send(const Request& record, Kind actionId)
{
    std::optional<net::HttpRequest> request = BackendExchange::buildRequest(endpointFor(actionId), record);
    if (!request || !isUsableAddress(request->url)) {
        // Nothing can be sent; ending with a failure keeps the scheduler going.
        postFailure(actionId);
        return;
    }
    // The account the exchange belongs to: its answer is kept only while
    // that account is still the one logged in.
    const QUuid sentFor = record.currentSecurity.accessToken;
    std::vector<QUuid> askedFor;
    if constexpr (std::is_same_v<Request, userStructureForceDownloadInput>) {
        for (const auto& item : record.currentChanges)
            askedFor.push_back(item.entityKey);
    }
    runOnMain(this, [this, actionId, sentFor, askedFor = std::move(askedFor), request = std::move(*request)]() mutable {
        ExchangeHandlers<Answer> handlers;
        handlers.onAnswer = [this, actionId, sentFor, askedFor = std::move(askedFor)](Answer answer) {
            if constexpr (std::is_same_v<Answer, userStructureUploadChangesOutput>) {
                static_cast<void>(actionId); // an upload is of one kind only
                processUploadAnswer(std::move(answer), sentFor);
            } else {
                processDownloadAnswer(std::move(answer),
                                      actionId == Kind::userDataForceDownload ? DownloadKind::forced
                                                                              : DownloadKind::read,
                                      sentFor, askedFor);
            }
        };
        handlers.onFailure = [this, actionId](const QString& description) {
            consoleLine(QStringLiteral("User data exchange failed: ") + description);
            postFailure(actionId);
        };
        cancelableSyncUserData = BackendExchange::exchangeIfReachable<Answer>(
            std::move(request), ExchangeFamily::user, std::move(handlers),
            [this, actionId] { postFailure(actionId); });
    });
}

void SyncUser::downloadUserChanges(StoreContext& context)
{
    send<userStructureDownloadChangesOutput>(userDataProcessing.buildUserChangesInput(context),
                                             Kind::userDataDownload);
}

void SyncUser::forceDownloadUserData(StoreContext& context)
{
    const userStructureForceDownloadInput input = userDataProcessing.buildForceDownloadInput(context);
    if (input.currentChanges.empty()) {
        postOutcome(this, m_environment.hub, {Kind::userDataForceDownload, true, false, false});
        return;
    }
    send<userStructureDownloadChangesOutput>(input, Kind::userDataForceDownload);
}

void SyncUser::uploadUserChanges(StoreContext& context)
{
    const SyncUserProcessing::Updates updates = userDataProcessing.buildUpdatesInput(context);
    if (!updates.anythingToSend) {
        postOutcome(this, m_environment.hub, {Kind::userDataUpload, true, false, false});
        return;
    }
    send<userStructureUploadChangesOutput>(updates.input, Kind::userDataUpload);
}

void SyncUser::processDownloadAnswer(userStructureDownloadChangesOutput answer, DownloadKind kind,
                                     const QUuid& sentFor, std::vector<QUuid> askedFor)
{
    using namespace std::chrono_literals;
    const Kind actionId = kind == DownloadKind::forced ? Kind::userDataForceDownload : Kind::userDataDownload;
    const bool authenticationFailed = answer.status.statusCode == statusCode::authenticationFailed;
    // An answer with another status than 1 is a failure: what it carries is
    // stored all the same, and the exchange ends with the failure outcome
    // (the kind is tried again on the failure interval). It is posted once the
    // answer is stored, so that the scheduler cannot start another exchange
    // (replacing this one's handle) meanwhile.
    const bool failedStatus = answer.status.statusCode != statusCode::success;
    auto shared = std::make_shared<const userStructureDownloadChangesOutput>(std::move(answer));
    const bool queued = inBackground([this, shared, actionId, kind, sentFor, askedFor = std::move(askedFor),
                                      failedStatus, authenticationFailed](StoreContext& context) {
        const SyncUserProcessing::Applied applied =
            userDataProcessing.applyUserLists(context, *shared, kind, sentFor, askedFor);
        if (applied.forAnotherAccount) {
            endForAnotherAccount(actionId);
            return;
        }
        // Reported before the outcome (posted later), as the scheduler expects.
        runOnMain(this, [hooks = m_hooks, authenticationFailed] {
            if (hooks.reportUserValidation)
                hooks.reportUserValidation(authenticationFailed);
        });
        if (!applied.saved) {
            postFailure(actionId);
            return;
        }
        if (applied.waitsForParent) {
            runOnMain(this, [hooks = m_hooks] {
                if (hooks.readCatalogueSoon)
                    hooks.readCatalogueSoon();
            });
        }
        if (applied.others) {
            runOnMainAfter(1s, this, [hooks = m_hooks] {
                if (hooks.fireHeartbeat)
                    hooks.fireHeartbeat();
            });
        }
        // A page none of whose records could be stored leaves the markers where
        // they were; asking again at once would bring it back for ever.
        bool more = shared->status.moreDataAvailable;
        if (more && !(kind == DownloadKind::read ? applied.advanced : applied.storedAny)) {
            consoleLine(QStringLiteral("user data page stored nothing new; reading on later"));
            more = false;
        }
        const SyncOutcome outcome = failedStatus ? SyncOutcome {actionId, false, false, false}
                                                 : SyncOutcome {actionId, true, applied.accounts || applied.others, more};
        postOutcome(this, m_environment.hub, outcome,
                    [hub = m_environment.hub, applied] {
                        if (applied.accounts)
                            hub->post(notify::accountDataStoreModified);
                        if (applied.others)
                            hub->post(notify::userDataStoreModified);
                    });
    });
    if (!queued)
        postFailure(actionId);
}

void SyncUser::endForAnotherAccount(Kind actionId)
{
    consoleLine(QStringLiteral("user data answer for an account no longer logged in; nothing of it was stored"));
    // The account logged in now (if any) reads its own data at once.
    postOutcome(this, m_environment.hub, {actionId, true, false, true});
}

void SyncUser::processUploadAnswer(userStructureUploadChangesOutput answer, const QUuid& sentFor)
{
    // As for downloads: another status than 1 ends with the failure outcome
    // once the lists are applied.
    const bool failedStatus = answer.status.statusCode != statusCode::success;
    auto shared = std::make_shared<const userStructureUploadChangesOutput>(std::move(answer));
    const bool queued = inBackground([this, shared, sentFor, failedStatus](StoreContext& context) {
        const SyncUserProcessing::UploadApplied applied =
            userDataProcessing.applyUploadAnswer(context, *shared, sentFor);
        if (applied.forAnotherAccount) {
            endForAnotherAccount(Kind::userDataUpload);
            return;
        }
        if (!applied.saved) {
            postFailure(Kind::userDataUpload);
            return;
        }
        postOutcome(this, m_environment.hub,
                    failedStatus ? SyncOutcome {Kind::userDataUpload, false, false, false}
                                 : SyncOutcome {Kind::userDataUpload, true, applied.confirmed,
                                                shared->status.moreDataAvailable});
    });
    if (!queued)
        postFailure(Kind::userDataUpload);
}

} // namespace zirv::sync
