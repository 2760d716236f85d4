#pragma once
// What every command shares with the window: the application's identity
// (which names its data folder, settings and credentials file), the "User"
// store opened the way start-up opens it, and waiting on the event loop.
//
// The commands run as plain sequential code on the main thread; where the
// engine answers asynchronously they wait on a nested event loop
// (EventWait), so that completions handed to the main thread keep running.

#include "app/core/Console.h"
#include "backend/account/SyncAccount.h"
#include "store/CoreDataController.h"
#include "store/EntityModel.h"

#include <QEventLoop>
#include <QString>

#include <optional>

namespace zirv::cli {

// Names the application as the window does, so that both find the same store,
// settings and credentials file in the user's folders. Before any of them is
// used.
void setApplicationIdentity();

// Limits for runs against servers and disks that misbehave on purpose
// (tests), read from the environment; each is honoured only when set:
//   ZIRV_CMD_MAX_WAIT=SECONDS      no request waits longer than SECONDS
//                                  without any byte moving
//   ZIRV_CMD_MAX_ANSWER_TIME=SECONDS  no answer may take longer than SECONDS
//                                  to arrive in full
//   ZIRV_CMD_STORE_MAX_PAGES=N     the store file may not grow beyond N pages
//                                  (writes beyond fail as on a full disk)
// Empty when they were applied (or none is set), else what is wrong with them.
QString applyEnvironmentLimits();

// The console sink of a run: every line goes on to `next`; the lines that give
// the reason of a failed synchronisation exchange or store save are kept too,
// for lastFailureReason.
ConsoleSink failureRecordingSink(ConsoleSink next);
// The reason in the last such line (after its lead-in), empty when none came.
QString lastFailureReason();
// Forgets the last reason (an exchange that went well makes it stale).
void clearFailureReason();

// Opens the "User" store in the application's data folder, as start-up does,
// and prepares the store locations (the shared media folders). Waits until
// the store has opened; false, with the reason, when it could not.
bool openUserStore(QString* error);
// openUserStore for a command: false after saying why (exit status 1).
bool openStoreForCommand();
// Lets background store work finish and closes the store (if open).
void closeUserStore();

// The main context of the open store.
StoreContext& mainContext();
bool isUserLoggedIn();
std::optional<User_Account> currentAccount();

// The environment of the account operations in this process: the window's
// store, hub, clock and keychain, and no scheduler (this client runs the
// scheduler in "sync" only; a log-in then has no failure count to clear).
AccountEnvironment accountEnvironment();

// Runs the event loop until finish() has been called (also when it was
// called before run()).
class EventWait {
public:
    void finish();
    void run();
    bool finished() const { return m_finished; }

private:
    QEventLoop m_loop;
    bool m_finished = false;
};

} // namespace zirv::cli
