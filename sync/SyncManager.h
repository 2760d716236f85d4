#pragma once
// The scheduler: one heartbeat a second starts at most one synchronisation
// exchange at a time, the first that is due in this order:
//
//   1. catalogue read        (not while user-data authentication failures are counted)
//   2. user-data read        (only while someone is logged in; also while failures are counted)
//   3. forced download       (logged in, no failures counted)
//   4. upload                (logged in, no failures counted)
//
//   heartbeat (main) ──▶ selection (background store task) ──▶ the kind's operation
//        ▲                                                          │
//        └──── "notifyEventMessageDataSync" (main): next due time ◀─┘
//
// Each exchange reports its end through "notifyEventMessageDataSync"; the next
// due time of that kind is then now + 0 s (more data), 30 s (data stored),
// 900 s (nothing new) or 120 s (failure), measured on a clock that only moves
// forward (the wall clock may be set back or forward). Starting a kind marks the scheduler
// busy and sets the kind's due time 900 s ahead as a guard until its end
// arrives.
//
// Threads: ticks, events and reportUserValidation run on the main thread; the
// selection runs in a background store task. The due times, the busy flag and
// the failure count are shared between the two under one lock, and a tick
// starts no selection while an earlier one is still queued or running, so two
// selections can never both start an exchange.

#include "sync/SyncDefined.h"
#include "sync/SyncSupport.h"
#include "sync/SyncUser.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace zirv::sync {

enum class SyncKind { definedDataDownload, userDataDownload, userDataForceDownload, userDataUpload };

class SyncManager : public QObject {
public:
    // The process-wide scheduler, created on first use on the main thread. Its
    // heartbeat runs for the rest of the process.
    static SyncManager& shared();

    explicit SyncManager(SyncEnvironment environment, QObject* parent = nullptr);
    ~SyncManager() override;

    SyncDefined& definedData() { return *m_definedData; }
    SyncUser& userData() { return *m_userData; }

    // What starting each kind calls, on the selection's thread with its store
    // context. By default the synchronisations' own operations; tests may put
    // recorders here before the first tick.
    struct Operations {
        std::function<void(StoreContext&)> downloadCatalogueChanges;
        std::function<void(StoreContext&)> downloadUserChanges;
        std::function<void(StoreContext&)> forceDownloadUserData;
        std::function<void(StoreContext&)> uploadUserChanges;
    };
    Operations operations;

    // Observer of "notifyEventMessageDataSync": ends the running exchange and
    // sets the kind's next due time.
    void onNotification(const Notification& notification);

    // Each user-data read or forced-download answer: a status-21 answer counts
    // a failure; the next other answer clears the count and brings the read
    // forward to now. Such an answer arrives while its own exchange still
    // counts as running, so the read also runs at once when that exchange's
    // end is reported.
    void reportUserValidation(bool hasError);

    // Makes the catalogue read due now: a user record waits for a
    // definition it has not read yet. A catalogue read already running
    // sets its own next time when it ends.
    void readCatalogueSoon();

    // One heartbeat now (the regular ones go on).
    void fireHeartbeat();
    QTimer& heartbeatTimer() { return m_heartbeatTimer; }

    // Fields other parts read and set (main thread).
    int userValidationHasErrorCount() const;
    void setUserValidationHasErrorCount(int count);
    QDateTime nextDueTime(SyncKind kind) const;
    void setNextDueTime(SyncKind kind, const QDateTime& when);
    QDateTime nextUserDataDownloadTime() const { return nextDueTime(SyncKind::userDataDownload); }
    void setNextUserDataDownloadTime(const QDateTime& when) { setNextDueTime(SyncKind::userDataDownload, when); }
    bool isCurrentlyDownloadingFromServer() const;

    static constexpr int maximumSimultaneousDownloadsAllowed = 1;
    static constexpr int heartbeatTimePeriodMs = 1000;

private:
    using Moment = std::chrono::milliseconds; // on the environment's interval clock
    struct State {
        std::mutex mutex;
        std::array<Moment, 4> due;
        bool isCurrentlyDownloadingFromServer = false;
        int userValidationHasErrorCount = 0;
        bool selectionQueued = false;
        // A cleared failure count brings the user-data read forward; the
        // answer that cleared it reports before its exchange has ended, so
        // the end of that exchange must not push the read back again.
        bool userDataReadForward = false;
    };

    void heartbeatTick();
    void runSelection(StoreContext& context);
    // Due times are kept on the interval clock; the public accessors speak
    // wall-clock times relative to now.
    Moment momentOf(const QDateTime& when) const;
    QDateTime wallTimeOf(Moment moment) const;

    SyncEnvironment m_environment;
    std::shared_ptr<State> m_state;
    SyncDefined* m_definedData;
    SyncUser* m_userData;
    QTimer m_heartbeatTimer;
    NotificationHub::Subscription m_subscription;
    WorkGuard m_guard;
};

} // namespace zirv::sync
