/*
 * Picks which of four synchronisation kinds runs next, and runs at most one at a time. A heartbeat
 * queues one selection task on the store. There runSelection, under the State mutex, picks the
 * first due kind by a fixed priority, marks the manager busy, moves that kind's due moment ahead
 * as a guard and calls its operation. Each kind ends with an eventMessageDataSync notification, on
 * which onNotification clears the busy flag and sets the next due moment from the outcome. Due
 * moments are kept on the environment's elapsed clock and are turned into wall time only by the
 * accessors.
 */
#include "SyncManager.h"

#include "app/core/Console.h"
#include "store/EntityModel.h"
#include "store/UtilUserDefaults.h"

namespace zirv::sync {

namespace {

using namespace std::chrono_literals;

// This becomes a started kind's due moment and holds until its outcome sets the real one.
constexpr std::chrono::milliseconds guard = 900s;
// Before any exchange every kind is due: a moment earlier than any other.
constexpr std::chrono::milliseconds dueFromTheStart = std::chrono::milliseconds::min() / 4;

size_t indexOf(SyncKind kind)
{
    return static_cast<size_t>(kind);
}

// Outcomes of any other action return none, and onNotification ignores them.
std::optional<SyncKind> kindOf(NotifyEventMessageTypeIdentifier actionId)
{
    switch (actionId) {
    case NotifyEventMessageTypeIdentifier::definedDataDownload:
        return SyncKind::definedDataDownload;
    case NotifyEventMessageTypeIdentifier::userDataDownload:
        return SyncKind::userDataDownload;
    case NotifyEventMessageTypeIdentifier::userDataForceDownload:
        return SyncKind::userDataForceDownload;
    case NotifyEventMessageTypeIdentifier::userDataUpload:
        return SyncKind::userDataUpload;
    default:
        return std::nullopt;
    }
}

// The wait before a kind is due again after it reported its end.
std::chrono::milliseconds delayAfter(const PayloadNotifyEventMessageDataSync& outcome)
{
    // For example, a failure waits 2 minutes, a success with more pages is due at once, a success
    // that processed data waits 30 s, and one that processed nothing waits 15 minutes.
    if (!outcome.success)
        return 120s;
    if (outcome.moreDataAvailable)
        return 0s;
    return outcome.dataProcessed ? 30s : 900s;
}

} // namespace

SyncManager& SyncManager::shared()
{
    // Lives for the rest of the process, like its heartbeat.
    static SyncManager* manager = new SyncManager(SyncEnvironment::processWide());
    return *manager;
}

SyncManager::SyncManager(SyncEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_state(std::make_shared<State>())
{
    // Both synchronisations are children of this object. SyncUser reaches the manager only through
    // the three hooks.
    m_definedData = new SyncDefined(m_environment, this);
    SyncUserHooks hooks;
    hooks.reportUserValidation = [this](bool hasError) { reportUserValidation(hasError); };
    hooks.fireHeartbeat = [this] { fireHeartbeat(); };
    hooks.readCatalogueSoon = [this] { readCatalogueSoon(); };
    m_userData = new SyncUser(m_environment, std::move(hooks), this);
    // runSelection calls only through operations, so replacing an entry changes what a kind does.
    operations.downloadCatalogueChanges = [this](StoreContext& c) { m_definedData->downloadCatalogueChanges(c); };
    operations.downloadUserChanges = [this](StoreContext& c) { m_userData->downloadUserChanges(c); };
    operations.forceDownloadUserData = [this](StoreContext& c) { m_userData->forceDownloadUserData(c); };
    operations.uploadUserChanges = [this](StoreContext& c) { m_userData->uploadUserChanges(c); };

    // Every kind is due at once after start.
    m_state->due.fill(dueFromTheStart);

    // The outcomes of all four kinds arrive through this one subscription.
    m_subscription = m_environment.hub->observe(notify::eventMessageDataSync,
                                                [this](const Notification& n) { onNotification(n); });
    consoleLine(QStringLiteral("SyncManager allows %1 simultaneous downloads").arg(maximumSimultaneousDownloadsAllowed));

    m_heartbeatTimer.setInterval(heartbeatTimePeriodMs);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { heartbeatTick(); });
    // Without startHeartbeat the timer stays stopped, and selections run only through
    // fireHeartbeat.
    if (m_environment.startHeartbeat)
        m_heartbeatTimer.start();
}

SyncManager::~SyncManager()
{
    // A selection still running finishes before the synchronisations go.
    m_guard.retire();
}

void SyncManager::fireHeartbeat()
{
    heartbeatTick();
}

void SyncManager::heartbeatTick()
{
    {
        std::lock_guard lock(m_state->mutex);
        // A running kind or an already queued selection makes the tick do nothing. runSelection
        // checks the busy flag again, because a kind may start between the tick and the task.
        if (m_state->isCurrentlyDownloadingFromServer || m_state->selectionQueued)
            return;
    }
    const std::shared_ptr<CoreDataController> controller = m_environment.holder->myData();
    // While the store is still opening (or failed to open) every marker would
    // read as 0 and the whole catalogue would be asked for again.
    if (!controller || !controller->isStoreLoaded())
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->selectionQueued = true;
    }
    // The flag is cleared when the task ends, and also when it never runs
    // (the store going away drops queued tasks): the capture's last owner
    // clears it.
    std::shared_ptr<void> clearQueued(nullptr, [state = m_state](void*) {
        std::lock_guard lock(state->mutex);
        state->selectionQueued = false;
    });
    // The selection runs in a store task, where the context needed by isUserLoggedIn and by the
    // operations is available.
    controller->performBackgroundTask([this, token = m_guard.token(), clearQueued](StoreContext& context) {
        token.run([&] { runSelection(context); });
    });
}

void SyncManager::runSelection(StoreContext& context)
{
    const bool loggedIn = UtilUserDefaults::isUserLoggedIn(context);
    const Moment now = m_environment.elapsed();
    std::optional<SyncKind> start;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->isCurrentlyDownloadingFromServer)
            return;
        const auto isDue = [&](SyncKind kind) { return m_state->due[indexOf(kind)] <= now; };
        // While validation errors are counted, the catalogue waits and only the user download may
        // start. Without errors the order is catalogue, user download, forced user download,
        // upload, and every user kind needs a login.
        const bool failuresCounted = m_state->userValidationHasErrorCount > 0;
        if (!failuresCounted && isDue(SyncKind::definedDataDownload))
            start = SyncKind::definedDataDownload;
        else if (!loggedIn)
            return;
        else if (isDue(SyncKind::userDataDownload))
            start = SyncKind::userDataDownload;
        else if (failuresCounted)
            return;
        else if (isDue(SyncKind::userDataForceDownload))
            start = SyncKind::userDataForceDownload;
        else if (isDue(SyncKind::userDataUpload))
            start = SyncKind::userDataUpload;
        if (!start)
            return;
        // Starting a user download uses up any pending read-forward, so onNotification does not
        // run the read a second time.
        if (*start == SyncKind::userDataDownload)
            m_state->userDataReadForward = false; // honoured now
        m_state->isCurrentlyDownloadingFromServer = true;
        // The busy flag and the guard moment are set before the lock is released, so a concurrent
        // selection sees the kind as started.
        m_state->due[indexOf(*start)] = now + guard;
    }
    // The operation is called outside the lock, because handling its outcome in onNotification
    // takes the same mutex.
    switch (*start) {
    case SyncKind::definedDataDownload:
        operations.downloadCatalogueChanges(context);
        break;
    case SyncKind::userDataDownload:
        operations.downloadUserChanges(context);
        break;
    case SyncKind::userDataForceDownload:
        operations.forceDownloadUserData(context);
        break;
    case SyncKind::userDataUpload:
        operations.uploadUserChanges(context);
        break;
    }
}

void SyncManager::onNotification(const Notification& notification)
{
    const std::optional<PayloadNotifyEventMessageDataSync> payload =
        payloadOf<PayloadNotifyEventMessageDataSync>(notification);
    if (!payload)
        return;
    const std::optional<SyncKind> kind = kindOf(payload->actionId);
    if (!kind)
        return;
    const Moment now = m_environment.elapsed();
    bool readNow = false;
    {
        std::lock_guard lock(m_state->mutex);
        // Any outcome of a known kind clears the busy flag, even one from a kind other than the
        // one that was started.
        m_state->isCurrentlyDownloadingFromServer = false;
        m_state->due[indexOf(*kind)] = now + delayAfter(*payload);
        // A validation recovery reported while a user read was running asks for one more user read
        // at once. It is fired after the busy flag is down.
        if (m_state->userDataReadForward
            && (*kind == SyncKind::userDataDownload || *kind == SyncKind::userDataForceDownload)) {
            m_state->userDataReadForward = false;
            m_state->due[indexOf(SyncKind::userDataDownload)] = now;
            readNow = true;
        }
    }
    if (readNow)
        fireHeartbeat();
}

void SyncManager::reportUserValidation(bool hasError)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (hasError) {
            // Errors only count up. The catalogue and the later user kinds stay held until a
            // report without error.
            ++m_state->userValidationHasErrorCount;
            return;
        }
        // A clean report with no errors counted changes nothing, so repeated clean reports start
        // no reads.
        if (m_state->userValidationHasErrorCount <= 0)
            return;
        m_state->userValidationHasErrorCount = 0;
        // Recovery makes the user download due now, and marks a read forward in case a user read
        // is already running.
        m_state->due[indexOf(SyncKind::userDataDownload)] = m_environment.elapsed();
        m_state->userDataReadForward = true;
    }
    fireHeartbeat();
}

void SyncManager::readCatalogueSoon()
{
    std::lock_guard lock(m_state->mutex);
    // Only the due moment changes and no heartbeat is fired, so the read starts on a later tick.
    m_state->due[indexOf(SyncKind::definedDataDownload)] = m_environment.elapsed();
}

int SyncManager::userValidationHasErrorCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->userValidationHasErrorCount;
}

void SyncManager::setUserValidationHasErrorCount(int count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->userValidationHasErrorCount = count;
}

SyncManager::Moment SyncManager::momentOf(const QDateTime& when) const
{
    // Invalid or distant-past times map to dueFromTheStart, the value the constructor uses, and
    // wallTimeOf turns them back into distantPast.
    if (!when.isValid() || when <= distantPast())
        return dueFromTheStart;
    // The wall-clock difference is laid onto the elapsed clock: a time 60 s ahead becomes
    // elapsed() plus 60000 ms.
    return m_environment.elapsed() + std::chrono::milliseconds(m_environment.now().msecsTo(when));
}

QDateTime SyncManager::wallTimeOf(Moment moment) const
{
    // Moments at or below dueFromTheStart have no wall time and read as distantPast.
    if (moment <= dueFromTheStart)
        return distantPast();
    return m_environment.now().addMSecs((moment - m_environment.elapsed()).count());
}

QDateTime SyncManager::nextDueTime(SyncKind kind) const
{
    Moment due;
    {
        std::lock_guard lock(m_state->mutex);
        due = m_state->due[indexOf(kind)];
    }
    return wallTimeOf(due);
}

void SyncManager::setNextDueTime(SyncKind kind, const QDateTime& when)
{
    const Moment due = momentOf(when);
    std::lock_guard lock(m_state->mutex);
    m_state->due[indexOf(kind)] = due;
}

bool SyncManager::isCurrentlyDownloadingFromServer() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->isCurrentlyDownloadingFromServer;
}

} // namespace zirv::sync
