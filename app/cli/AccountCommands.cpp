// The account commands: create-account, login, change-password, logout and
// account. The operations are the window's (SyncAccount); each command starts
// one and waits for its outcome, which the engine posts as
// "notifyEventMessageNetwork" (log-out: "notifyEventActionLogoutCompleted").
// The engine's own message is printed: on standard output when the operation
// succeeded, on standard error when it failed. A password that went into the
// credentials file rather than the keyring is said on standard error.

#include "app/cli/Commands.h"
#include "app/cli/Engine.h"
#include "app/cli/Output.h"
#include "app/cli/Terminal.h"
#include "app/core/Formatting.h"
#include "app/core/UtilDateTime.h"
#include "backend/account/SyncAccount.h"
#include "backend/credentials/UtilKeychain.h"

#include <QJsonObject>

namespace zirv::cli {

namespace {

using Kind = NotifyEventMessageTypeIdentifier;

// Starts an operation and waits for its outcome.
PayloadNotifyEventMessageNetwork runOperation(Kind actionId, const std::function<void(SyncAccount&)>& start)
{
    SyncAccount account(accountEnvironment());
    PayloadNotifyEventMessageNetwork outcome;
    EventWait wait;
    const NotificationHub::Subscription subscription =
        NotificationHub::defaultHub().observe(notify::eventMessageNetwork, [&](const Notification& n) {
            const auto payload = payloadOf<PayloadNotifyEventMessageNetwork>(n);
            if (payload && payload->actionId == actionId && !wait.finished()) {
                outcome = *payload;
                wait.finish();
            }
        });
    start(account);
    wait.run();
    return outcome;
}

int report(const PayloadNotifyEventMessageNetwork& outcome)
{
    if (outcome.success) {
        printOut(outcome.userMessage);
        if (const QString file = UtilKeychain::passwordFileInUse(); !file.isEmpty())
            printError(QStringLiteral("the password could not be stored in the desktop keyring (Secret Service); "
                                      "it is kept in %1 instead, which only you can read")
                           .arg(file));
        return exitDone;
    }
    printError(outcome.userMessage);
    return exitFailed;
}

QString emailArgument(const Invocation& invocation)
{
    const std::string& raw = invocation.arguments.front();
    return QString::fromLocal8Bit(raw.data(), static_cast<qsizetype>(raw.size())).trimmed();
}

std::optional<QString> accountEmail()
{
    if (!isUserLoggedIn())
        return std::nullopt;
    const std::optional<User_Account> account = currentAccount();
    return account && account->email ? *account->email : QString();
}

// Logging in to another account first needs a log-out, so that the keyring
// never keeps the password of an account this machine no longer uses.
bool refuseOtherAccount(const QString& email)
{
    const std::optional<QString> current = accountEmail();
    if (!current || current->compare(email, Qt::CaseInsensitive) == 0)
        return false;
    printError(QStringLiteral("already logged in as %1; log out first with 'zirv2cmd logout'").arg(*current));
    return true;
}

// A password from the reader; on a terminal a new one is asked twice.
// None after saying why (exit status 2).
std::optional<QString> readPassword(PasswordReader& reader, const QString& prompt, bool confirm)
{
    std::optional<QString> password = reader.read(prompt);
    if (!password) {
        printError(reader.interactive() ? QStringLiteral("no password was given")
                                        : QStringLiteral("standard input ended before the password"));
        return std::nullopt;
    }
    if (password->isEmpty()) {
        printError(QStringLiteral("the password must not be empty"));
        return std::nullopt;
    }
    if (confirm && reader.interactive()) {
        const std::optional<QString> again = reader.read(QStringLiteral("Repeat the password: "));
        if (!again || *again != *password) {
            printError(QStringLiteral("the two passwords differ"));
            return std::nullopt;
        }
    }
    return password;
}

} // namespace

int notLoggedIn()
{
    printError(QStringLiteral("nobody is logged in; log in first with 'zirv2cmd login EMAIL'"));
    return exitNotLoggedIn;
}

int runLogin(const Invocation& invocation)
{
    const QString email = emailArgument(invocation);
    if (email.isEmpty()) {
        printError(QStringLiteral("the e-mail address is empty"));
        return exitUsage;
    }
    if (!openStoreForCommand())
        return exitFailed;
    if (refuseOtherAccount(email))
        return exitFailed;
    PasswordReader reader;
    const std::optional<QString> password = readPassword(reader, QStringLiteral("Password for %1: ").arg(email), false);
    if (!password)
        return exitUsage;
    return report(runOperation(Kind::loginAccount, [&](SyncAccount& a) { a.loginAccount(email, *password); }));
}

int runCreateAccount(const Invocation& invocation)
{
    const QString email = emailArgument(invocation);
    if (email.isEmpty()) {
        printError(QStringLiteral("the e-mail address is empty"));
        return exitUsage;
    }
    if (!openStoreForCommand())
        return exitFailed;
    if (refuseOtherAccount(email))
        return exitFailed;
    PasswordReader reader;
    const std::optional<QString> password =
        readPassword(reader, QStringLiteral("Password for the new account %1: ").arg(email), true);
    if (!password)
        return exitUsage;
    return report(runOperation(Kind::createAccount, [&](SyncAccount& a) { a.createAccount(email, *password); }));
}

int runChangePassword(const Invocation&)
{
    if (!openStoreForCommand())
        return exitFailed;
    const std::optional<QString> email = accountEmail();
    if (!email)
        return notLoggedIn();
    PasswordReader reader;
    const std::optional<QString> current =
        readPassword(reader, QStringLiteral("Current password for %1: ").arg(*email), false);
    if (!current)
        return exitUsage;
    const std::optional<QString> next = readPassword(reader, QStringLiteral("New password: "), true);
    if (!next)
        return exitUsage;
    return report(runOperation(Kind::changePasswordAccount,
                               [&](SyncAccount& a) { a.changePasswordAccount(*current, *next); }));
}

int runLogout(const Invocation&)
{
    if (!openStoreForCommand())
        return exitFailed;
    const std::optional<QString> email = accountEmail();
    if (!email) {
        printOut(QStringLiteral("Nobody is logged in."));
        return exitDone;
    }
    SyncAccount account(accountEnvironment());
    EventWait wait;
    const NotificationHub::Subscription subscription = NotificationHub::defaultHub().observe(
        notify::eventActionLogoutCompleted, [&](const Notification&) { wait.finish(); });
    account.logoutAccount();
    wait.run();
    // The operation reports no failure of its own: look at what was stored.
    if (isUserLoggedIn()) {
        printError(QStringLiteral("the log-out could not be stored; still logged in as %1").arg(*email));
        return exitFailed;
    }
    printOut(QStringLiteral("Logged out of %1.").arg(*email));
    return exitDone;
}

int runAccount(const Invocation& invocation)
{
    if (!openStoreForCommand())
        return exitFailed;
    if (!isUserLoggedIn())
        return notLoggedIn();
    const std::optional<User_Account> account = currentAccount();
    // As the account panel shows them: the creation date in the medium style
    // without time, the data stored (a megabyte figure) as a 1024-based byte
    // count.
    UtilDateTime dates;
    dates.dateFormatter.dateStyle = UtilDateTime::Style::mediumStyle;
    dates.dateFormatter.timeStyle = UtilDateTime::Style::none;
    const QString email = account && account->email ? *account->email : QString();
    const std::optional<QDateTime> created = account ? account->whenCreated : std::nullopt;
    const qint64 bytes = account && account->totalDataStored ? dataStoredBytes(*account->totalDataStored) : 0;
    const QString since = created ? dates.dateFormatter.string(*created) : QString();
    const QString stored = byteCountStringBinary(bytes);
    if (invocation.json) {
        printJson({{QStringLiteral("email"), email},
                   {QStringLiteral("accountSince"), created ? utcIsoText(*created) : QString()},
                   {QStringLiteral("accountSinceText"), since},
                   {QStringLiteral("dataStoredBytes"), bytes},
                   {QStringLiteral("dataStored"), stored}});
        return exitDone;
    }
    for (const QString& line : alignedTable({{QStringLiteral("E-mail"), email},
                                             {QStringLiteral("Account since"), since},
                                             {QStringLiteral("Data stored"), stored}}))
        printOut(line);
    return exitDone;
}

} // namespace zirv::cli
