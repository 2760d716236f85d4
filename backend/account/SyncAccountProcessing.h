#pragma once
// What each account answer does to the store and the keychain, and the outcome
// it ends in. One instance per answer (it keeps nothing between answers).
//
// Every step runs on the thread of the store context it is given (a
// background store task of SyncAccount); none for the context means that no
// store is available. The scheduler and the notifications are SyncAccount's
// business on the main thread.

#include "app/core/Notifications.h"
#include "backend/credentials/UtilKeychain.h"
#include "backend/wire/AccountRecords.h"
#include "store/CDUser_Account.h"
#include "store/UtilConfiguration.h"
#include "sync/SyncSupport.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zirv {

// The outcome of an account operation, as "notifyEventMessageNetwork" carries it.
using AccountOutcome = PayloadNotifyEventMessageNetwork;

class SyncAccountProcessing {
public:
    SyncAccountProcessing(sync::Clock now, UtilKeychain keychain);

    // A log-in answer, for the e-mail address and password as typed:
    //   21 inside status -> "_Error.Message.LoginFail"; own statusCode not 1 ->
    //   "_Error.Message.LoginError" with the database error; no store ->
    //   "_Error.Message.Fatal"; otherwise the account record is stored, the
    //   user data erased, the password saved, "_AccountHasLoggedIn.Description".
    // The password is saved under the address the record holds (the answer's;
    // the typed one when the answer has none), so that logging in again,
    // changing the password and logging out, which all start from the record,
    // find it whatever spelling was typed.
    AccountOutcome loginAccountProcessing(StoreContext* context, const accountLoginOutput& answer,
                                          const QString& email, const QString& password) const;

    // An account-creation answer: 26 inside status -> "_Error.Message.AlreadyExists"
    // (nothing stored); own statusCode not 1 -> "_Error.Message.CreateFail"; no
    // store -> "_Error.Message.Fatal"; otherwise the account record is stored
    // and, only when that succeeded, the user data erased and the two device
    // configuration rows added; the password is saved either way;
    // "_AccountCreated.Description".
    AccountOutcome createAccountProcessing(StoreContext* context, const accountCreateOutput& answer,
                                           const QString& email, const QString& password) const;

    // A password-change answer: 1 -> the keychain item named `email` (the
    // log-in's keyring name; if there is one) gets the new password, "_AccountPasswordChanged.Description";
    // otherwise "_Error.Message.ChangePasswordFail" with the database error.
    // Touches the keychain only, never the store.
    AccountOutcome changePasswordAccountProcessing(const commonStatus& answer, const QString& email,
                                                   const QString& newPassword) const;

    // Log-out on this machine: the keychain item the log-in stored (under its
    // keyring name, whatever address the record has since) is removed, the user data erased and the record overwritten with the
    // logged-out values. The media files stay.
    bool logoutAccountProcessing(StoreContext& context) const;

    // A backend date text as a point in time (normalised, read as an ISO 8601
    // date-time in UTC); the current time when it does not read.
    QDateTime utcISODate(const QString& text) const;

private:
    template <class Answer>
    bool storeAccountOf(StoreContext& context, const Answer& answer) const;
    // The keyring name for a log-in answered with `answered` (typed as
    // `typed`); `previous` is the name of the log-in it replaces.
    QString keychainNameOfLogin(StoreContext& context, const std::optional<QString>& previous,
                                const QString& answered, const QString& typed) const;
    // Keeps the password under `name`; the password a log-in replaced by
    // this one kept under another name goes.
    void keepPasswordOfLogin(const std::optional<QString>& previous, const QString& name,
                             const QString& password) const;

    sync::Clock m_now;
    UtilKeychain m_keychain;
    CDUser_Account cdUserAccount;
    UtilConfiguration utilConfiguration;
};

// The two-letter region and language codes of a locale, sent with a new
// account; each empty when the locale has none (the C locale has neither).
struct AccountLocaleCodes {
    QString region;
    QString language;
};
AccountLocaleCodes accountLocaleCodes(const QLocale& locale);

// The outcomes that need no answer.
AccountOutcome networkConnectionLostOutcome(NotifyEventMessageTypeIdentifier actionId);
AccountOutcome failureOutcome(NotifyEventMessageTypeIdentifier actionId, const QString& description);
AccountOutcome loginCancelledOutcome();
AccountOutcome creationCancelledOutcome();

} // namespace zirv
