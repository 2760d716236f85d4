#pragma once
// The account operations: log in, create an account, change the password,
// cancel a log-in or creation still waiting for the backend, and log out (on
// this machine only; the backend is not told).
//
//   main thread                     "SessionProcessingQueueAccount"   store worker (account work, one at a time)
//   ───────────                     ───────────────────────────────   ─────────────────────────────────────────
//   loginAccount
//     host check (worker) ─ unreachable ─▶ outcome "_Error.Message.NetworkConnectionLost"
//     " loginAccount started" ───────▶ body: " loginAccount .map completed"
//                                       decode accountLoginOutput
//     " loginAccount data returned" ◀──┘
//     " loginAccount receiveCompletion finished" ─────────────────────▶ SyncAccountProcessing:
//                                                                        account record, user data
//                                                                        erased, keychain
//     scheduler's failure count cleared ◀─────────────────────────────┘
//     +0.1 s: outcome, " loginAccount notification sent", "accountDataStoreModified"
//
// Every outcome is posted as "notifyEventMessageNetwork" with a
// PayloadNotifyEventMessageNetwork, 0.1 s after it is known, on the main
// thread. Nothing of a password or an access token is ever printed.
//
// Store and keychain work (the answer's processing, the password change's
// request, log-out) runs in background store tasks, one at a time and in the
// order the operations asked for it, so the main thread never waits for the
// disk or the keyring and a log-out right after a log-in ends logged out. What
// follows such work (the outcome, "accountDataStoreModified",
// "userDataStoreModified", "notifyEventActionLogoutCompleted") is posted after
// it, with its delay counted from there, so observers find the store changed.
// An answer whose processing waits behind other store work is abandoned like
// an exchange in flight: a cancel, or a new log-in (creation) before its
// processing has begun, leaves it unprocessed and silent. Once its processing
// has begun, the store has changed and its outcome is posted.
//
// All members are called on the main thread.

#include "backend/account/SyncAccountProcessing.h"
#include "backend/credentials/UtilKeychain.h"
#include "backend/net/Cancelable.h"
#include "sync/SyncSupport.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace zirv::sync {
class SyncManager;
}

namespace zirv {

struct AccountEnvironment {
    CoreDataShared* holder = nullptr;        // the store
    NotificationHub* hub = nullptr;          // where outcomes are posted
    sync::Clock now;                         // for dates that do not read and the scheduler's due time;
                                             // asked on store worker threads too
    sync::SyncManager* scheduler = nullptr;  // none: no failure count to clear
    UtilKeychain keychain;

    // The process-wide store, hub, clock, keychain and scheduler (the
    // scheduler is created, and its heartbeat started, on first use).
    static AccountEnvironment processWide();
};

class SyncAccount : public QObject {
public:
    explicit SyncAccount(AccountEnvironment environment = AccountEnvironment::processWide(),
                         QObject* parent = nullptr);
    ~SyncAccount() override;

    // Also called by the upload engine to log in again with the address of
    // the account record and the password of the keychain. A log-in started
    // while another one waits for the backend abandons the first, which then
    // posts nothing.
    void loginAccount(const QString& email, const QString& password);
    // Sends the region and language codes of the current locale along.
    void createAccount(const QString& email, const QString& password);
    // Posts nothing at all when the account record holds no token.
    void changePasswordAccount(const QString& currentPassword, const QString& newPassword);
    // Each posts its cancellation outcome, also when nothing was in flight.
    void cancelLoginAccount();
    void cancelCreateAccount();
    // Does nothing without a store. The media files in the shared container stay.
    void logoutAccount();

private:
    // Runs in a background store task (with no context when there is no
    // loaded store) after every earlier account work has ended; what it
    // answers then runs on the main thread.
    using StoreWork = std::function<std::function<void()>(StoreContext* context)>;
    void enqueueStoreWork(StoreWork work);
    void startNextStoreWork();
    void finishStoreWork(std::function<void()> then);

    void postOutcome(AccountOutcome outcome, std::function<void()> after = {});
    void clearSchedulerFailures();
    SyncAccountProcessing processing() const;

    AccountEnvironment m_environment;
    // The exchanges in flight; storing another handle cancels the previous one.
    net::Cancelable cancelableLoginAccount;
    net::Cancelable cancelableCreateAccount;
    // Set when the log-in (creation) started last is cancelled or replaced:
    // its answer, if it has arrived, is then not processed.
    using Abandoned = std::shared_ptr<std::atomic<bool>>;
    static Abandoned renew(Abandoned& slot);
    static void abandon(const Abandoned& slot);
    Abandoned m_loginAbandoned;
    Abandoned m_createAbandoned;
    // Password changes are never cancelled: each is held until it delivers.
    std::map<quint64, net::Cancelable> m_passwordChanges;
    quint64 m_nextPasswordChange = 0;

    std::deque<StoreWork> m_storeWork;
    bool m_storeWorkRunning = false;
    sync::WorkGuard m_guard;
};

} // namespace zirv
