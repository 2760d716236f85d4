#pragma once
// What the scheduler and the two synchronisations share: where they find the
// store, the notification hub and the current time; the guard that keeps work
// on store worker threads from outliving its owner; the outcome event; and
// the small rules every synchronisation request follows.

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "store/CoreDataController.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace zirv::sync {

// The current time. Everything that compares times or stamps records asks
// this, so that tests can move time on without waiting.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// Time for intervals: a clock that only moves forward, whatever is done to
// the wall clock, so that setting the machine's clock back or forward neither
// stops the synchronisation nor makes everything due at once.
using IntervalClock = std::function<std::chrono::milliseconds()>;
IntervalClock steadyClock();

struct SyncEnvironment {
    CoreDataShared* holder = nullptr; // the store
    NotificationHub* hub = nullptr;   // where events are posted
    Clock now;
    IntervalClock elapsed = steadyClock();
    bool startHeartbeat = true;       // tests tick by hand

    // The process-wide store, hub and clock.
    static SyncEnvironment processWide();
};

// Keeps work that runs on store worker threads from touching an owner that
// lives on the main thread once that owner is gone. The owner calls retire()
// first thing in its destructor; that waits for work already running and
// stops work not yet started.
class WorkGuard {
    struct State {
        std::mutex mutex;
        bool alive = true;
    };

public:
    class Token {
    public:
        // Runs `work` while the owner lives; false when it did not run.
        template <class F>
        bool run(F&& work) const
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->alive)
                return false;
            work();
            return true;
        }

    private:
        friend class WorkGuard;
        explicit Token(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    WorkGuard() = default;
    ~WorkGuard() { retire(); }
    WorkGuard(const WorkGuard&) = delete;
    WorkGuard& operator=(const WorkGuard&) = delete;

    Token token() const { return Token(m_state); }
    void retire()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->alive = false;
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct SyncOutcome {
    NotifyEventMessageTypeIdentifier actionId = NotifyEventMessageTypeIdentifier::none;
    bool success = false;
    bool dataProcessed = false;
    bool moreDataAvailable = false;
    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// Posts "notifyEventMessageDataSync" with the outcome 0.1 s from now on the
// main thread (from any thread). `before` runs first in the same turn, so that
// the events it posts come before the outcome. Dropped when `owner` is gone.
void postOutcome(const QObject* owner, NotificationHub* hub, SyncOutcome outcome,
                 std::function<void()> before = {});

// The access token a synchronisation request carries and whether the account
// record holds one: the stored token; the no-user token when there is no
// account record; the zero UUID (and nothing to report) when the record holds
// no token.
struct RequestToken {
    QUuid accessToken;
    bool hasToken = false;
};
RequestToken requestToken(StoreContext& context);

// Whether a request address can be sent at all: an absolute http or https
// address with a host.
bool isUsableAddress(const std::string& url);

// The line each stored answer list prints: "completed saving N items in
// <list>", N being the list's length.
void printCompletedSaving(size_t count, std::string_view listName);

// Where a page of one table's changes leaves the table's read marker: at the
// highest counter read, but below the lowest record that could not be stored
// (its parent has not arrived yet), so that the next read brings that record
// again instead of passing it for good.
class PageMarker {
public:
    void add(std::optional<int64_t> updateRecord, bool stored)
    {
        const int64_t counter = updateRecord.value_or(0);
        if (stored)
            m_stored.push_back(counter);
        else if (!m_lowestNotStored || counter < *m_lowestNotStored)
            m_lowestNotStored = counter;
        m_highest = std::max(m_highest, counter);
    }
    std::optional<int64_t> lowestNotStored() const { return m_lowestNotStored; }
    // The marker after the page: the highest counter stored below every
    // record that was not; never below `before`.
    int64_t after(int64_t before) const
    {
        int64_t marker = before;
        for (const int64_t counter : m_stored)
            if (!m_lowestNotStored || counter < *m_lowestNotStored)
                marker = std::max(marker, counter);
        return marker;
    }
    // The marker when what could not be stored is passed over.
    int64_t afterAll(int64_t before) const { return std::max(before, m_highest); }

private:
    std::vector<int64_t> m_stored;
    std::optional<int64_t> m_lowestNotStored;
    int64_t m_highest = 0;
};

// The records each table's read marker is held below. A record whose parent
// is only late arrives with a later read; one that can never be stored (its
// parent is gone for good) must not stop its table for ever, so after a few
// reads that bring it back unstored it is passed over.
class HeldRecords {
public:
    static constexpr int readsBeforePassing = 3;

    // Where the marker of `table` goes after `page`, from `before`; prints a
    // line when a record is passed over. Thread-safe.
    int64_t markerAfter(int table, const PageMarker& page, int64_t before);

private:
    struct Held {
        int64_t counter = 0;
        int reads = 0;
    };
    std::mutex m_mutex;
    std::map<int, Held> m_held;
};

// A catalogue release date, "yyyy/MM/dd", as the start of that day in the
// machine's time zone (midnight, or the first moment after it on a day whose
// midnight daylight-saving time skips); none when the text does not have
// that form.
std::optional<QDateTime> readReleaseDate(const QString& text);

} // namespace zirv::sync
