#pragma once
// User-data synchronisation: the instructor's own records (User_ and Ops_
// entities) kept in step with the backend through three exchanges that share
// one handle slot.
//
//   read             report one marker per user table; store what comes back
//   forced download  name the records the backend refused; store its copies
//   upload           send the records changed here (transferStatus 2); mark
//                    the accepted ones in step (1) and the refused ones (3)
//
// Requests are built in the scheduler's background task; answers are decoded
// on "SessionProcessingQueueUser", handed to the main thread and stored in a
// background task of their own, one transaction per answer. Every exchange
// ends with "notifyEventMessageDataSync" (userDataDownload,
// userDataForceDownload or userDataUpload) 0.1 s later on the main thread;
// stored changes are announced before it with "accountDataStoreModified" and
// "userDataStoreModified".

#include "backend/net/Cancelable.h"
#include "backend/net/HttpClient.h"
#include "backend/wire/SyncRecords.h"
#include "store/CDUser_Account.h"
#include "store/UtilConfiguration.h"
#include "sync/SyncSupport.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace zirv::sync {

// What the user-data synchronisation reports back to the scheduler.
struct SyncUserHooks {
    std::function<void(bool hasError)> reportUserValidation;
    std::function<void()> fireHeartbeat;
    // A record waits for a catalogue definition: read the catalogue next.
    std::function<void()> readCatalogueSoon;
};

enum class DownloadKind { read, forced };

class SyncUserProcessing {
public:
    explicit SyncUserProcessing(Clock now) : m_now(std::move(now)) {}

    // The token and one item per user table in change-list order.
    userStructureChangesInput buildUserChangesInput(StoreContext& context) const;
    // The token and the rejected records (transferStatus 3) of the two-way
    // tables, by table number and key.
    userStructureForceDownloadInput buildForceDownloadInput(StoreContext& context) const;

    struct Updates {
        userStructureUpdatesInput input;
        bool anythingToSend = false;
    };
    // The token and the pending records (transferStatus 2) of the two-way
    // tables as wire records. A record that lacks a value its wire record needs
    // is left out and stays pending.
    Updates buildUpdatesInput(StoreContext& context) const;

    struct Applied {
        bool saved = false;     // the answer reached the store (false: nothing of it did)
        bool accounts = false;  // the account list was not empty
        bool playlists = false; // configuration or playlist lists were not empty
        bool others = false;    // any list but the account's was not empty
        bool advanced = false;  // some table's read marker moved on (reads only)
        bool storedAny = false; // some record was written
        bool waitsForParent = false; // some record could not be stored and is read again
        bool forAnotherAccount = false; // sent for an account no longer logged in: nothing written
    };
    // Stores a read or forced-download answer in one transaction, records in
    // step (transferStatus 1), then purges marked playlists when playlists
    // arrived. A read moves each table's read marker up to what it stored
    // (see PageMarker); a forced download moves none.
    // `sentFor` is the access token the request carried: when the account
    // logged in now has another (a log-out or another log-in came between),
    // nothing of the answer is written.
    // A forced download names in `askedFor` the refused records it asked
    // for: those of them its last page does not bring are removed (the
    // backend has no copy).
    Applied applyUserLists(StoreContext& context, const userStructureDownloadChangesOutput& answer,
                           DownloadKind kind, const QUuid& sentFor, const std::vector<QUuid>& askedFor = {}) const;

    struct UploadApplied {
        bool saved = false;     // the marks reached the store (false: none of them did)
        bool confirmed = false; // a playlist, playlist content or configuration row was confirmed
        bool forAnotherAccount = false;
    };
    // Marks the accepted records in step with their new counters and the
    // refused ones rejected, then purges marked playlists when a playlist,
    // playlist content or configuration row was confirmed; nothing when the
    // answer is for another account than the one logged in now.
    UploadApplied applyUploadAnswer(StoreContext& context, const userStructureUploadChangesOutput& answer,
                                    const QUuid& sentFor) const;

private:
    Clock m_now;
    CDUser_Account m_account;
    UtilConfiguration m_configuration;
    std::shared_ptr<HeldRecords> m_held = std::make_shared<HeldRecords>();
};

class SyncUser : public QObject {
public:
    SyncUser(SyncEnvironment environment, SyncUserHooks hooks, QObject* parent = nullptr);
    ~SyncUser() override;

    // Each is called inside a background store task with that task's context
    // and returns at once; the outcome arrives as the event.
    void downloadUserChanges(StoreContext& context);
    void forceDownloadUserData(StoreContext& context);
    void uploadUserChanges(StoreContext& context);

    // Main thread: decoded answers, with the access token their request
    // carried.
    void processDownloadAnswer(userStructureDownloadChangesOutput answer, DownloadKind kind, const QUuid& sentFor,
                               std::vector<QUuid> askedFor = {});
    void processUploadAnswer(userStructureUploadChangesOutput answer, const QUuid& sentFor);

    SyncUserProcessing userDataProcessing;

private:
    template <class Answer, class Request>
    void send(const Request& record, NotifyEventMessageTypeIdentifier actionId);
    void postFailure(NotifyEventMessageTypeIdentifier actionId);
    void endForAnotherAccount(NotifyEventMessageTypeIdentifier actionId);
    template <class Work>
    bool inBackground(Work work);

    SyncEnvironment m_environment;
    SyncUserHooks m_hooks;
    // The one slot of the three exchanges: starting one cancels another still
    // in flight. Main thread only.
    net::Cancelable cancelableSyncUserData;
    WorkGuard m_guard;
};

} // namespace zirv::sync
