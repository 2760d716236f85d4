/*
 * Turns each backend answer to a log-in, account creation or password change, and each local
 * log-out, into an AccountOutcome, changing the store and the keychain as the answer requires.
 * Log-in and creation take the same path. The status checks come first. Then, inside one
 * SaveGroup, the record is stored, the user data erased and the keyring name recorded. Only after
 * the group commits is the password kept and the previous keyring item dropped. A password change
 * touches only the keychain, and a log-out removes the keychain item only after its store changes
 * have committed.
 */
#include "SyncAccountProcessing.h"

#include "app/core/UtilDateTime.h"
#include "backend/i18n/LocalisedMessage.h"
#include "backend/i18n/MessageKeys.h"
#include "store/CDBatchProcessing.h"

namespace zirv {

namespace {

using Action = NotifyEventMessageTypeIdentifier;

// Packs the action, its success and the user-facing message into one outcome; every result this
// file returns is built here.
AccountOutcome outcome(Action actionId, bool success, QString message)
{
    return AccountOutcome {actionId, success, std::move(message)};
}

// The database error as two message arguments, code first and then text; for example, code 7 with
// text "busy" gives {"7", "busy"}.
QStringList databaseError(const commonStatus& status)
{
    return {QString::number(status.databaseErrors.errorCode), status.databaseErrors.errorMessage};
}

// The keychain item is kept under the address the backend answers, which it
// may spell otherwise than typed (it matches addresses regardless of case).
// The name is kept in the store beside the record (never changed by
// synchronising the account), and every later look-up (logging in again,
// changing the password, logging out) starts from it.
QString keychainAccount(const QString& answered, const QString& typed)
{
    // An answer with no address falls back to the typed one: answered "" with typed "Ann@x" gives
    // "Ann@x", while answered "ann@x" wins over any typed spelling.
    return answered.isEmpty() ? typed : answered;
}

// Returned when no store context is given or the store steps could not be saved together; nothing
// of the answer is kept then.
AccountOutcome fatalOutcome(Action actionId)
{
    return outcome(actionId, false,
                   localisedMessage(messageKey::errorFatal,
                                    QStringLiteral("Fatal error message indicating the task could not be completed")));
}

} // namespace

// Asks the locale for its territory and language and maps each one to its two-letter code, leaving
// a field empty when the locale names none.
AccountLocaleCodes accountLocaleCodes(const QLocale& locale)
{
    AccountLocaleCodes codes;
    if (locale.territory() != QLocale::AnyTerritory)
        codes.region = QLocale::territoryToCode(locale.territory());
    // ISO639Part1 asks for the two-letter form; AnyLanguage and the C locale are both skipped, so
    // language stays empty for them.
    if (locale.language() != QLocale::AnyLanguage && locale.language() != QLocale::C)
        codes.language = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    return codes;
}

AccountOutcome networkConnectionLostOutcome(NotifyEventMessageTypeIdentifier actionId)
{
    return outcome(actionId, false,
                   localisedMessage(messageKey::errorNetworkConnectionLost,
                                    QStringLiteral("Error message indicating the network connection was lost")));
}

AccountOutcome failureOutcome(NotifyEventMessageTypeIdentifier actionId, const QString& description)
{
    return outcome(actionId, false, description);
}

AccountOutcome loginCancelledOutcome()
{
    return outcome(Action::loginAccount, false,
                   localisedMessage(messageKey::loginAccountCancelled,
                                    QStringLiteral("The user started to log in but then cancelled before the "
                                                   "server had responded.")));
}

AccountOutcome creationCancelledOutcome()
{
    return outcome(Action::createAccount, false,
                   localisedMessage(messageKey::accountCreationCancelled,
                                    QStringLiteral("The user cancelled their account creation before the server "
                                                   "responded.")));
}

// The clock supplies the time for server dates that do not read; the keychain receives every
// password these answers save or remove.
SyncAccountProcessing::SyncAccountProcessing(sync::Clock now, UtilKeychain keychain)
    : m_now(std::move(now)), m_keychain(std::move(keychain))
{
}

// Falls back to m_now() rather than returning an invalid date, so a stored record always has a
// valid creation and expiry time, even for empty or malformed text.
QDateTime SyncAccountProcessing::utcISODate(const QString& text) const
{
    if (std::optional<QDateTime> date = readServerDate(text))
        return *date;
    return m_now();
}

// Shared by log-in and creation answers, which carry the same account fields and a
// security.accessToken; the fields go into one AccountValues record stored under that token.
template <class Answer>
bool SyncAccountProcessing::storeAccountOf(StoreContext& context, const Answer& answer) const
{
    AccountValues values;
    values.whenCreated = utcISODate(answer.whenCreated);
    values.subscriptionExpiry = utcISODate(answer.subscriptionExpiry);
    values.indicatorFlag = answer.indicatorFlag;
    values.email = answer.email;
    values.totalDataStored = answer.totalDataStored;
    values.totalPaid = answer.totalPaid;
    values.userName = answer.userName;
    values.userNamePublic = answer.userNamePublic;
    values.userMobile = answer.userMobile;
    values.status = 1;
    values.updateRecord = 0;
    return cdUserAccount.storeAccount(context, answer.security.accessToken, values);
}

AccountOutcome SyncAccountProcessing::loginAccountProcessing(StoreContext* context, const accountLoginOutput& answer,
                                                             const QString& email, const QString& password) const
{
    // The nested status is checked before the answer's own code, so wrong credentials get their
    // own message instead of the generic server error.
    if (answer.status.statusCode == statusCode::authenticationFailed)
        return outcome(Action::loginAccount, false,
                       localisedMessage(messageKey::errorLoginFail, QStringLiteral("Login details are incorrect")));
    if (answer.statusCode != statusCode::success)
        return outcome(Action::loginAccount, false,
                       localisedMessage(messageKey::errorLoginError,
                                        QStringLiteral("There was a problem at the server when attempting to log in"),
                                        databaseError(answer.status)));
    // Checked only after the status checks, so a refused log-in still reports its own message when
    // there is no store.
    if (!context)
        return fatalOutcome(Action::loginAccount);
    // The new account and the erasing of the previous one's data are saved
    // together (no answer for the previous account can be stored between
    // them), or not at all: then the log-in has not happened here, and the
    // password is not kept either.
    QString name;
    std::optional<QString> previous;
    {
        SaveGroup group(*context);
        // Read before anything is stored, so it is the keyring name of the account being replaced.
        previous = cdUserAccount.keptKeychainAccount(*context);
        name = keychainNameOfLogin(*context, previous, answer.email, email);
        // Short-circuits: a failed store skips the erase and the name. Any false leaves the group
        // uncommitted.
        const bool stored = storeAccountOf(*context, answer)
            && CDBatchProcessing(context->controller()).eraseUserDataNow(*context)
            && cdUserAccount.setKeychainAccount(*context, name);
        if (!stored || !group.commit())
            return fatalOutcome(Action::loginAccount);
    }
    // Runs outside the group and only after the commit, so a log-in whose store changes failed
    // never leaves a password behind.
    keepPasswordOfLogin(previous, name, password);
    return outcome(Action::loginAccount, true,
                   localisedMessage(messageKey::accountHasLoggedIn,
                                    QStringLiteral("Acknowledgement message to the user that they have been logged "
                                                   "in to their account")));
}

AccountOutcome SyncAccountProcessing::createAccountProcessing(StoreContext* context,
                                                              const accountCreateOutput& answer,
                                                              const QString& email, const QString& password) const
{
    // Checked first so that an existing address gets its own message, before any store access.
    if (answer.status.statusCode == statusCode::accountExists)
        return outcome(Action::createAccount, false,
                       localisedMessage(messageKey::errorAlreadyExists,
                                        QStringLiteral("Error message that the user account already exists")));
    if (answer.statusCode != statusCode::success)
        return outcome(Action::createAccount, false,
                       localisedMessage(messageKey::errorCreateFail,
                                        QStringLiteral("Error message that the user account could not be created"),
                                        databaseError(answer.status)));
    if (!context)
        return fatalOutcome(Action::createAccount);
    // As for a log-in: saved together, or a fatal error and no password kept.
    QString name;
    std::optional<QString> previous;
    {
        SaveGroup group(*context);
        previous = cdUserAccount.keptKeychainAccount(*context);
        name = keychainNameOfLogin(*context, previous, answer.email, email);
        const bool stored = storeAccountOf(*context, answer)
            && CDBatchProcessing(context->controller()).eraseUserDataNow(*context)
            && cdUserAccount.setKeychainAccount(*context, name);
        // The device configuration rows are added inside the same group, only after the three
        // steps succeeded, so they commit or are dropped together with them.
        if (stored)
            utilConfiguration.addDeviceConfiguration(*context);
        if (!stored || !group.commit())
            return fatalOutcome(Action::createAccount);
    }
    keepPasswordOfLogin(previous, name, password);
    return outcome(Action::createAccount, true,
                   localisedMessage(messageKey::accountCreated, QStringLiteral("The user account was created")));
}

AccountOutcome SyncAccountProcessing::changePasswordAccountProcessing(const commonStatus& answer,
                                                                      const QString& email,
                                                                      const QString& newPassword) const
{
    if (answer.statusCode != statusCode::success)
        return outcome(Action::changePasswordAccount, false,
                       localisedMessage(messageKey::errorChangePasswordFail,
                                        QStringLiteral("Error message indicating the user password could not be "
                                                       "changed"),
                                        databaseError(answer)));
    // Updates only an item that already exists under email; when there is none, nothing is written
    // but the outcome still reports success.
    savePasswordAfterChange(m_keychain, email, newPassword);
    return outcome(Action::changePasswordAccount, true,
                   localisedMessage(messageKey::accountPasswordChanged,
                                    QStringLiteral("Acknowledgement message to the user that their password was "
                                                   "changed")));
}

QString SyncAccountProcessing::keychainNameOfLogin(StoreContext& context, const std::optional<QString>& previous,
                                                  const QString& answered, const QString& typed) const
{
    // The account logged in here logging in again (the engine does, when its
    // token is refused), also after the server changed its address: the
    // password stays under the name it has.
    const std::optional<User_Account> before = cdUserAccount.currentAccount(context);
    // Example: the record holds "Ann@x", previous is "ann@x" and the server answers "ANN@X". The
    // addresses match ignoring case, so the password stays under "ann@x" rather than moving to a
    // new item.
    if (previous && before && before->email && !answered.isEmpty()
        && before->email->compare(answered, Qt::CaseInsensitive) == 0)
        return *previous;
    return keychainAccount(answered, typed);
}

void SyncAccountProcessing::keepPasswordOfLogin(const std::optional<QString>& previous, const QString& name,
                                                const QString& password) const
{
    // The previous item is removed only after the new password is saved, and only when its name
    // differs, so logging in again under the same name never deletes the password just written.
    savePasswordAfterLogin(m_keychain, name, password);
    if (previous && !previous->isEmpty() && *previous != name)
        m_keychain.removeItem(keychainService, *previous);
}

// The keyring name is read before setKeychainAccount(std::nullopt) clears it below, because the
// item is removed by that name after the commit.
bool SyncAccountProcessing::logoutAccountProcessing(StoreContext& context) const
{
    // One save: an answer for the account still arriving is either stored
    // before (and erased here) or finds the account gone and is dropped.
    SaveGroup group(context);
    const std::optional<QString> name = cdUserAccount.keychainAccount(context);
    // The erase is evaluated apart from the record steps, so the record is reset even when erasing
    // fails; either failure keeps the group uncommitted.
    const bool erased = CDBatchProcessing(context.controller()).eraseUserDataNow(context);
    const bool stored = cdUserAccount.storeAccount(context, noUserAccessToken, CDUser_Account::loggedOutValues())
        && cdUserAccount.setKeychainAccount(context, std::nullopt);
    if (!erased || !stored || !group.commit())
        return false;
    // The password goes once the log-out is saved: before, a failed save
    // would leave the account logged in without a way to log in again.
    if (name && !name->isEmpty())
        m_keychain.removeItem(keychainService, *name);
    return true;
}

} // namespace zirv
