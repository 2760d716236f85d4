/*
 * Runs the account operations as backend exchanges whose answers are processed by store work
 * queued one at a time. An answer handler enqueues a StoreWork that runs on a store worker, or on
 * a pool thread when no store is loaded, and returns a continuation for the main thread. Log-in
 * and creation each carry an abandoned flag and an account generation, checked before and under
 * the writes lock, so a cancelled or superseded answer changes nothing. Outcomes reach observers
 * only through postOutcome, after a fixed delay.
 */
#include "SyncAccount.h"

#include "AccountGeneration.h"

#include "BuildValues.h"
#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "backend/exchange/BackendEndpoints.h"
#include "backend/exchange/BackendExchange.h"
#include "sync/SyncManager.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <chrono>
#include <memory>

namespace zirv {

using namespace std::chrono_literals;
using Action = NotifyEventMessageTypeIdentifier;

namespace {

// Every outcome, and the announcements after a log-out, wait this long on the main thread after
// the work before them has ended.
constexpr auto notificationDelay = 100ms;
// The least time from the start of logoutAccount to eventActionLogoutCompleted, measured with the
// timer started there.
constexpr auto logoutCompletedDelay = 1000ms;

QString applicationSecret()
{
    return QString::fromUtf8(build::applicationSecret);
}

} // namespace

AccountEnvironment AccountEnvironment::processWide()
{
    AccountEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &NotificationHub::defaultHub();
    environment.now = sync::systemClock();
    environment.scheduler = &sync::SyncManager::shared();
    return environment;
}

SyncAccount::SyncAccount(AccountEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

SyncAccount::~SyncAccount()
{
    // Work on store workers hands nothing back to this object from now on.
    m_guard.retire();
}

SyncAccountProcessing SyncAccount::processing() const
{
    // Builds a fresh SyncAccountProcessing from the clock and keychain on each call. Store work
    // captures one by value, so the worker thread uses its own rather than this object's members.
    return SyncAccountProcessing(m_environment.now, m_environment.keychain);
}

// ---------------------------------------------------------------------------
// Outcomes

void SyncAccount::postOutcome(AccountOutcome outcome, std::function<void()> after)
{
    // Queued through runOnMainAfter with this object. The hub pointer and the outcome are
    // captured, and `after` runs right after the post, so whatever it posts follows the outcome.
    runOnMainAfter(notificationDelay, this,
                   [hub = m_environment.hub, outcome = std::move(outcome), after = std::move(after)] {
                       hub->post(notify::eventMessageNetwork, outcome);
                       if (after)
                           after();
                   });
}

void SyncAccount::clearSchedulerFailures()
{
    sync::SyncManager* scheduler = m_environment.scheduler;
    // Nothing is done without a scheduler or while its count is zero or below. Otherwise the count
    // is reset, the user data download is made due at the clock's now, and the heartbeat is fired.
    if (!scheduler || scheduler->userValidationHasErrorCount() <= 0)
        return;
    scheduler->setUserValidationHasErrorCount(0);
    scheduler->setNextUserDataDownloadTime(m_environment.now());
    scheduler->fireHeartbeat();
}

// ---------------------------------------------------------------------------
// Account work off the main thread, one at a time

void SyncAccount::enqueueStoreWork(StoreWork work)
{
    // Appended behind any waiting work. It starts here only when nothing is running; otherwise
    // finishStoreWork starts it in turn.
    m_storeWork.push_back(std::move(work));
    startNextStoreWork();
}

void SyncAccount::startNextStoreWork()
{
    // At most one work runs at a time, because m_storeWorkRunning stays set until finishStoreWork
    // clears it on the main thread.
    if (m_storeWorkRunning || m_storeWork.empty())
        return;
    m_storeWorkRunning = true;
    StoreWork work = std::move(m_storeWork.front());
    m_storeWork.pop_front();

    // The continuation comes back to this object once the work has run, and
    // also when the store drops the task unrun (the store going away), so the
    // next work is never held up.
    class Handback {
    public:
        Handback(SyncAccount* owner, sync::WorkGuard::Token token) : m_owner(owner), m_token(std::move(token)) {}
        Handback(const Handback&) = delete;
        Handback& operator=(const Handback&) = delete;
        // The destructor is the hand-back. It runs when the task resets the last reference after
        // the work, or when the task is destroyed unrun; in that case `then` is empty, so
        // finishStoreWork only clears the running flag and starts the next work.
        ~Handback()
        {
            m_token.run([&] {
                runOnMain(m_owner, [owner = m_owner, then = std::move(then)]() mutable {
                    owner->finishStoreWork(std::move(then));
                });
            });
        }
        std::function<void()> then;

    private:
        SyncAccount* m_owner;
        sync::WorkGuard::Token m_token;
    };
    auto task = [work = std::move(work),
                 handback = std::make_shared<Handback>(this, m_guard.token())](StoreContext* context) mutable {
        handback->then = work(context);
        handback.reset(); // hands back now, on this thread
    };

    // A loaded store runs the task as a background store task with its context. Otherwise it runs
    // on Qt's global pool with a null context, so every StoreWork must cope with nullptr, as
    // change-password and log-out do by returning nothing.
    const std::shared_ptr<CoreDataController> controller = m_environment.holder->myData();
    if (controller && controller->isStoreLoaded()) {
        controller->performBackgroundTask(
            [task = std::move(task)](StoreContext& context) mutable { task(&context); });
    } else {
        runOnPool(*QThreadPool::globalInstance(), [task = std::move(task)]() mutable { task(nullptr); });
    }
}

void SyncAccount::finishStoreWork(std::function<void()> then)
{
    // Cleared before `then` runs, so work that `then` enqueues can start at once. That work still
    // lines up behind work already waiting, because the queue is taken from the front.
    m_storeWorkRunning = false;
    if (then)
        then();
    startNextStoreWork();
}

SyncAccount::Abandoned SyncAccount::renew(Abandoned& slot)
{
    // The previous request's flag is set first, so its answer, if still waiting in the queue, is
    // dropped. The new flag starts false, and the returned copy goes into the new handlers.
    abandon(slot);
    slot = std::make_shared<std::atomic<bool>>(false);
    return slot;
}

void SyncAccount::abandon(const Abandoned& slot)
{
    if (slot)
        slot->store(true);
}

// ---------------------------------------------------------------------------
// Log in

void SyncAccount::loginAccount(const QString& email, const QString& password)
{
    const accountLoginInput input {applicationSecret(), email, password};
    std::optional<net::HttpRequest> request = BackendExchange::buildRequest(endpoint::accountLogin, input);
    // Without a request nothing is posted, and no flag is renewed and no generation started, since
    // both come after this check.
    if (!request)
        return;

    // The completion follows the answer in the same turn; what it announces
    // waits until the answer's processing has changed the store, and comes
    // right after the outcome.
    auto completed = std::make_shared<bool>(false);
    ExchangeHandlers<accountLoginOutput> handlers;
    handlers.onBodyReceived = [] { consoleLine(QStringLiteral(" loginAccount .map completed")); };
    const Abandoned abandoned = renew(m_loginAbandoned);
    // From here on, any log-in or creation started earlier fails runIfCurrent and keeps nothing.
    const uint64_t generation = account::AccountGeneration::advance();
    handlers.onAnswer = [this, email, password, completed, abandoned, generation](accountLoginOutput answer) {
        consoleLine(QStringLiteral(" loginAccount data returned"));
        enqueueStoreWork([this, steps = processing(), answer = std::move(answer), email, password, completed,
                          abandoned, generation](StoreContext* context) -> std::function<void()> {
            // A cancel or a newer log-in came before this work began. The empty continuation makes
            // finishStoreWork just move on, so nothing is posted.
            if (abandoned->load())
                return {};
            AccountOutcome outcome;
            // A log-out, or another log-in or creation, since it started:
            // nothing of it is kept, nothing is posted.
            if (!account::AccountGeneration::runIfCurrent(generation, [&] {
                    // Runs under the writes lock, so a log-out's runLocked waits for it and then
                    // undoes what it wrote.
                    outcome = steps.loginAccountProcessing(context, answer, email, password);
                }))
                return {};
            return [this, outcome = std::move(outcome), completed]() mutable {
                // Only a successful log-in resets the scheduler's failure count, and it does so
                // before its outcome is posted.
                if (outcome.success)
                    clearSchedulerFailures();
                postOutcome(std::move(outcome), [hub = m_environment.hub, completed] {
                    consoleLine(QStringLiteral(" loginAccount notification sent"));
                    // completed is set by onCompletion. If it is still false here, only the
                    // outcome is posted and no accountDataStoreModified.
                    if (*completed)
                        hub->post(notify::accountDataStoreModified);
                });
            };
        });
    };
    handlers.onCompletion = [completed] {
        consoleLine(QStringLiteral(" loginAccount receiveCompletion finished"));
        *completed = true;
    };
    // A failed exchange posts at once through postOutcome, with no store work and no check of the
    // abandoned flag or the generation.
    handlers.onFailure = [this](const QString& description) {
        postOutcome(failureOutcome(Action::loginAccount, description));
    };
    // Assigning the new handle cancels any log-in exchange still in flight. The first callback
    // posts the lost-connection outcome when the host is unreachable; the second only logs the
    // start.
    cancelableLoginAccount = BackendExchange::exchangeIfReachable<accountLoginOutput>(
        std::move(*request), ExchangeFamily::account, std::move(handlers),
        [this] { postOutcome(networkConnectionLostOutcome(Action::loginAccount)); },
        [] { consoleLine(QStringLiteral(" loginAccount started")); });
}

void SyncAccount::cancelLoginAccount()
{
    // Resetting the handle stops the exchange, and abandoning covers an answer already queued. The
    // generation is not advanced, so processing that has already begun still completes and posts.
    cancelableLoginAccount.reset();
    abandon(m_loginAbandoned);
    postOutcome(loginCancelledOutcome());
}

// ---------------------------------------------------------------------------
// Create an account

void SyncAccount::createAccount(const QString& email, const QString& password)
{
    const AccountLocaleCodes codes = accountLocaleCodes(QLocale());
    const accountCreateInput input {applicationSecret(), email, password, codes.region, codes.language};
    std::optional<net::HttpRequest> request = BackendExchange::buildRequest(endpoint::accountCreate, input);
    if (!request)
        return;

    ExchangeHandlers<accountCreateOutput> handlers;
    const Abandoned abandoned = renew(m_createAbandoned);
    const uint64_t generation = account::AccountGeneration::advance();
    // Works like the log-in's answer, but with no completion flag, no scheduler reset and no
    // announcement after the outcome.
    handlers.onAnswer = [this, email, password, abandoned, generation](accountCreateOutput answer) {
        enqueueStoreWork([this, steps = processing(), answer = std::move(answer), email, password, abandoned,
                          generation](StoreContext* context) -> std::function<void()> {
            if (abandoned->load())
                return {};
            AccountOutcome outcome;
            if (!account::AccountGeneration::runIfCurrent(generation, [&] {
                    outcome = steps.createAccountProcessing(context, answer, email, password);
                }))
                return {};
            return [this, outcome = std::move(outcome)]() mutable { postOutcome(std::move(outcome)); };
        });
    };
    handlers.onFailure = [this](const QString& description) {
        postOutcome(failureOutcome(Action::createAccount, description));
    };
    cancelableCreateAccount = BackendExchange::exchangeIfReachable<accountCreateOutput>(
        std::move(*request), ExchangeFamily::account, std::move(handlers),
        [this] { postOutcome(networkConnectionLostOutcome(Action::createAccount)); });
}

void SyncAccount::cancelCreateAccount()
{
    // Like cancelLoginAccount, the generation is not advanced, so a creation whose processing has
    // begun still posts its outcome.
    cancelableCreateAccount.reset();
    abandon(m_createAbandoned);
    postOutcome(creationCancelledOutcome());
}

// ---------------------------------------------------------------------------
// Change the password

void SyncAccount::changePasswordAccount(const QString& currentPassword, const QString& newPassword)
{
    // The request is built from the account record in the background task.
    enqueueStoreWork([this, currentPassword, newPassword](StoreContext* context) -> std::function<void()> {
        // Without a loaded store there is no account record to read, so nothing is sent and
        // nothing is posted.
        if (!context)
            return {};
        const std::optional<QUuid> token = CDUser_Account().currentAccessToken(*context);
        if (!token)
            return {}; // a record without a token: nothing is sent, nothing posted
        const std::optional<User_Account> account = CDUser_Account().currentAccount(*context);
        const QString email = account && account->email ? *account->email : QString();
        // The password is kept under the log-in's own name, which may differ
        // from the address the account has now.
        const QString keychainName = CDUser_Account().keychainAccount(*context).value_or(email);
        const accountChangePasswordInput input {commonSecurity {*token}, email, currentPassword, newPassword};
        std::optional<net::HttpRequest> request = BackendExchange::buildRequest(endpoint::accountChangePassword, input);
        if (!request)
            return {};
        return [this, request = std::move(*request), email = keychainName, newPassword]() mutable {
            // Each change gets its own key, so two changes in flight keep separate handles instead
            // of one cancelling the other. `ended` removes the handle later, on the main thread.
            const quint64 id = m_nextPasswordChange++;
            const auto ended = [this, id] { runOnMain(this, [this, id] { m_passwordChanges.erase(id); }); };
            ExchangeHandlers<commonStatus> handlers;
            handlers.onAnswer = [this, ended, email, newPassword](commonStatus answer) {
                ended();
                // The keychain is only asked when there is something to save.
                if (answer.statusCode != statusCode::success) {
                    postOutcome(processing().changePasswordAccountProcessing(answer, email, newPassword));
                    return;
                }
                enqueueStoreWork([this, steps = processing(), answer, email,
                                  newPassword](StoreContext*) -> std::function<void()> {
                    AccountOutcome outcome = steps.changePasswordAccountProcessing(answer, email, newPassword);
                    return [this, outcome = std::move(outcome)]() mutable { postOutcome(std::move(outcome)); };
                });
            };
            handlers.onFailure = [this, ended](const QString& description) {
                ended();
                postOutcome(failureOutcome(Action::changePasswordAccount, description));
            };
            m_passwordChanges[id] = BackendExchange::exchangeIfReachable<commonStatus>(
                std::move(request), ExchangeFamily::account, std::move(handlers), [this, ended] {
                    ended();
                    postOutcome(networkConnectionLostOutcome(Action::changePasswordAccount));
                });
        };
    });
}

// ---------------------------------------------------------------------------
// Log out

void SyncAccount::logoutAccount()
{
    const std::shared_ptr<CoreDataController> controller = m_environment.holder->myData();
    // Without a loaded store nothing happens: no generation is started and nothing is posted.
    if (!controller || !controller->isStoreLoaded())
        return;
    QElapsedTimer started;
    started.start();
    // Log-ins and creations still in flight keep nothing when they complete.
    account::AccountGeneration::advance();
    // The generation was advanced before queueing, so log-in or creation work that runs later
    // fails its check. One that is already processing holds the writes lock, which the runLocked
    // below waits for.
    enqueueStoreWork([this, steps = processing(), started](StoreContext* context) -> std::function<void()> {
        if (!context)
            return {}; // the store went away meanwhile
        bool loggedOut = false;
        // logoutAccountProcessing answers whether the log-out was saved. The lock keeps it from
        // interleaving with a log-in's or a creation's writes.
        account::AccountGeneration::runLocked([&] { loggedOut = steps.logoutAccountProcessing(*context); });
        // Announced all the same: whoever waits for the end reads the store
        // (which still says who is logged in) and the password is kept.
        if (!loggedOut)
            consoleLine(QStringLiteral("The log-out could not be saved; the account stays logged in"));
        return [this, started] {
            runOnMainAfter(notificationDelay, this, [this, started] {
                m_environment.hub->post(notify::userDataStoreModified);
                // One second after the log-out started, and never before the
                // store announcement.
                const auto remaining = logoutCompletedDelay - std::chrono::milliseconds(started.elapsed());
                if (remaining <= 0ms)
                    m_environment.hub->post(notify::eventActionLogoutCompleted);
                else
                    runOnMainAfter(remaining, this,
                                   [hub = m_environment.hub] { hub->post(notify::eventActionLogoutCompleted); });
            });
        };
    });
}

} // namespace zirv
