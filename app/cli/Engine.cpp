/*
 * Holds the process-wide state the commands share: limits read from the environment, the last
 * failure reason picked out of console lines, and the "User" store registered in CoreDataShared.
 * applyEnvironmentLimits has to run before openUserStore, because the page limit it stores is
 * copied into the controller when the store is built. mainContext, isUserLoggedIn and
 * currentAccount read the store through CoreDataShared::shared() and need it open. EventWait turns
 * asynchronous completions into blocking waits by running a nested QEventLoop.
 */
#include "Engine.h"

#include "BuildValues.h"
#include "app/cli/Terminal.h"
#include "app/core/AppIdentity.h"
#include "backend/net/HttpClient.h"
#include "store/CDUser_Account.h"
#include "store/StoreLocations.h"
#include "store/UtilUserDefaults.h"

#include <QCoreApplication>

#include <mutex>

namespace zirv::cli {

namespace {

// 0 while ZIRV_CMD_STORE_MAX_PAGES is unset. It is set by applyEnvironmentLimits and copied into
// the controller that openUserStore builds.
int64_t storePageLimit = 0;

// Every read and every write of failureReason takes this lock.
std::mutex failureMutex;
QString failureReason;

// The value of `name` as a whole number of at least 1; none when unset, zero
// when it is not such a number.
std::optional<int64_t> limitFromEnvironment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
    // Zero doubles as the error mark because a valid limit is at least 1. " 30 " gives 30, while
    // "abc", "0" and "-5" all give 0.
    return ok && value >= 1 ? value : 0;
}

} // namespace

QString applyEnvironmentLimits()
{
    const std::optional<int64_t> wait = limitFromEnvironment("ZIRV_CMD_MAX_WAIT");
    const std::optional<int64_t> answer = limitFromEnvironment("ZIRV_CMD_MAX_ANSWER_TIME");
    const std::optional<int64_t> pages = limitFromEnvironment("ZIRV_CMD_STORE_MAX_PAGES");
    // All three are checked before anything is applied, so one invalid value leaves the HTTP
    // timeouts and the page limit untouched. The first invalid one, in this order, is the one
    // reported. Comparing an optional with 0 is true only when it is set and is 0.
    if (wait == 0)
        return QStringLiteral("ZIRV_CMD_MAX_WAIT must be a number of seconds (1 or more)");
    if (answer == 0)
        return QStringLiteral("ZIRV_CMD_MAX_ANSWER_TIME must be a number of seconds (1 or more)");
    if (pages == 0)
        return QStringLiteral("ZIRV_CMD_STORE_MAX_PAGES must be a number of pages (1 or more)");
    // Called when either limit is set; the unset one is passed as 0 seconds.
    if (wait || answer)
        net::HttpClient::shared().limitTimeouts(std::chrono::seconds(wait.value_or(0)),
                                                std::chrono::seconds(answer.value_or(0)));
    storePageLimit = pages.value_or(0);
    return {};
}

ConsoleSink failureRecordingSink(ConsoleSink next)
{
    return [next = std::move(next)](std::string_view line) {
        static constexpr std::string_view leads[] = {"Catalogue read failed: ", "User data exchange failed: ",
                                                     "The store could not save: "};
        for (std::string_view lead : leads) {
            if (line.starts_with(lead)) {
                // For the store line the whole line, lead-in included, is kept; for the exchange
                // lines only the text after the lead-in. "Catalogue read failed: timed out" keeps
                // "timed out". A later matching line replaces the earlier reason.
                const std::string_view reason = line.substr(line.starts_with("The store") ? 0 : lead.size());
                std::lock_guard lock(failureMutex);
                failureReason = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
            }
        }
        // Every line, whether it matched or not, still goes on to next after any reason is stored.
        next(line);
    };
}

QString lastFailureReason()
{
    std::lock_guard lock(failureMutex);
    return failureReason;
}

void clearFailureReason()
{
    std::lock_guard lock(failureMutex);
    failureReason.clear();
}

void setApplicationIdentity()
{
    // The window's executable is "zirv2", and the data folder, the settings
    // and so the store are named after the application: this client must
    // use the window's identity, not its own.
    applyApplicationIdentity();
}

bool openUserStore(QString* error)
{
    CoreDataShared& holder = CoreDataShared::shared();
    std::shared_ptr<CoreDataController> controller(CoreDataController::create(QStringLiteral("User")));
    if (!controller) {
        *error = QStringLiteral("the local store could not be built");
        return false;
    }
    controller->maxPageCount = storePageLimit;
    // The controller is registered before loading. On failure it is removed again, so myData()
    // stays empty.
    holder.setMyData(controller);
    std::optional<QString> failure;
    EventWait wait;
    controller->loadStore(controller->defaultStoreURL(), [&](std::optional<QString> reported) {
        failure = std::move(reported);
        wait.finish();
    });
    // Returns at once if loadStore already called the completion. Otherwise it runs a nested loop
    // until the completion calls finish().
    wait.run();
    if (failure) {
        *error = QStringLiteral("the local store could not be opened: %1").arg(*failure);
        holder.setMyData(nullptr);
        return false;
    }
    // As at start-up; ends the process (status 1) without a shared container.
    prepareStoreLocations();
    return true;
}

bool openStoreForCommand()
{
    QString error;
    if (openUserStore(&error))
        return true;
    printError(error);
    return false;
}

void closeUserStore()
{
    CoreDataShared& holder = CoreDataShared::shared();
    if (std::shared_ptr<CoreDataController> controller = holder.myData()) {
        // Background store work is waited for before the controller is dropped from the holder.
        // With no store open, this does nothing.
        controller->waitForBackgroundTasks();
        holder.setMyData(nullptr);
    }
}

StoreContext& mainContext()
{
    // Dereferences myData() without a check, so it needs a store opened by openUserStore and not
    // yet closed.
    return CoreDataShared::shared().myData()->viewContext();
}

bool isUserLoggedIn()
{
    return UtilUserDefaults::isUserLoggedIn(mainContext());
}

std::optional<User_Account> currentAccount()
{
    return CDUser_Account().currentAccount(mainContext());
}

AccountEnvironment accountEnvironment()
{
    AccountEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &NotificationHub::defaultHub();
    environment.now = sync::systemClock();
    environment.scheduler = nullptr;
    return environment;
}

void EventWait::finish()
{
    // The flag is needed because quit() on a loop that is not yet running does not stop a later
    // exec(). run() checks the flag instead.
    m_finished = true;
    m_loop.quit();
}

void EventWait::run()
{
    if (!m_finished)
        m_loop.exec();
}

} // namespace zirv::cli
