#pragma once
// The logic of the four account dialogs, without widgets (QtCore only): what
// each dialog holds, when its action is usable, what pressing it calls, and
// how an outcome of "notifyEventMessageNetwork" ends the busy state.
//
//   request dialog (log in, create account, change password)
//
//     editing ── valid input, action pressed ──▶ busy ── outcome (its actionId) ──┬─▶ failed ─▶ editing
//        ▲        lastResponse cleared,            overlay shown                 │   message kept
//        │        operation called as typed                                      └─▶ succeeded
//        │                                                                           message shown 1.0 s,
//        └────────────────────────────── (next opening) ◀── closed ◀────────────── then lastResponse
//                                                                                     cleared and closed
//
//   The close button leaves from every state at once; a request in flight goes
//   on and its outcome still lands in lastResponse, which the next opening of
//   the same kind shows.
//
//   log-out dialog: the action calls logoutAccount and closes at once.
//
// lastResponse outlives the dialogs: one process-wide record per request
// dialog kind (AccountLastResponses::processWide()). It listens for its kind's
// outcome while a dialog of that kind is open and, after a press, until that
// outcome has arrived, so a request whose dialog was closed still reports.
//
// Models publish Qt properties and announce a change only when a value
// changed. Everything here runs on the main thread.

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "app/core/PanelMenuAction.h"
#include "backend/account/AccountViewModels.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace zirv {
class SyncAccount;
}

namespace zirv::window {

// The sheet the window asks for (its accountDialogKind).
enum class AccountDialogKind {
    none = 0,
    createAccount = 1,
    loginAccount = 2,
    changePassword = 3,
    logoutAccount = 4,
};
// Any value other than 1 to 4 is none.
AccountDialogKind accountDialogKindOf(int accountDialogKind);

// How long a success stays in view before lastResponse is cleared and the
// dialog closes itself.
inline constexpr std::chrono::milliseconds successShownFor {1000};

// The account operations the dialogs call (a SyncAccount's, or a test's).
// A member left empty does nothing.
struct AccountOperations {
    std::function<void(const QString& email, const QString& password)> loginAccount;
    std::function<void(const QString& email, const QString& password)> createAccount;
    std::function<void(const QString& currentPassword, const QString& newPassword)> changePasswordAccount;
    std::function<void()> cancelLoginAccount;
    std::function<void()> cancelCreateAccount;
    std::function<void()> logoutAccount;

    // The operations of `account`, which must outlive every call.
    static AccountOperations of(SyncAccount& account);
    // The operations of the dialogs' own SyncAccount, made with the
    // process-wide environment on first use and kept for the life of the
    // process: a SyncAccount abandons its requests when it is destroyed, and
    // closing a dialog must leave its request (and a log-out's store work)
    // running. Sharing it also keeps one log-in and one creation in flight at
    // a time across openings.
    static AccountOperations processWide();
};

class AccountLastResponses;

// Where a dialog gets its operations, its notifications and its lastResponse.
struct AccountDialogEnvironment {
    AccountOperations operations;
    NotificationHub* hub = nullptr;                  // none: the process-wide hub
    AccountLastResponses* lastResponses = nullptr;   // none: the process-wide records

    // The process-wide operations, hub and records.
    static AccountDialogEnvironment processWide();
    NotificationHub& notificationHub() const;
    AccountLastResponses& responses() const;
};

// The last outcome a request dialog kind received.
class AccountLastResponse : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString userMessage READ userMessage NOTIFY changed)
    Q_PROPERTY(bool userMessageIsSuccess READ userMessageIsSuccess NOTIFY changed)

public:
    explicit AccountLastResponse(NotifyEventMessageTypeIdentifier actionId, QObject* parent = nullptr);
    ~AccountLastResponse() override;

    // The outcome kind this record takes.
    NotifyEventMessageTypeIdentifier actionId() const { return m_actionId; }
    QString userMessage() const { return m_userMessage; }
    bool userMessageIsSuccess() const { return m_userMessageIsSuccess; }

    // Empty message, not a success.
    void clear();
    // Copies the outcome's message and success flag. A success clears itself
    // successShownFor later (then successElapsed), unless something else was
    // recorded or cleared meanwhile; so a success never lingers, also when
    // its dialog was closed before.
    void record(const PayloadNotifyEventMessageNetwork& outcome);

    // A dialog of this kind is open: outcomes of this kind on `hub` are
    // recorded until detach(). Calls pair up.
    void attach(NotificationHub& hub);
    void detach();
    // A request was started: the next outcome of this kind on `hub` is
    // recorded, also when no dialog is open any more.
    void awaitOutcome(NotificationHub& hub);
    bool isAwaitingOutcome() const { return m_awaiting; }

signals:
    void changed();
    // An outcome of this kind arrived (after it was recorded).
    void outcomeReceived(bool success);
    // A success has been shown for successShownFor and was cleared.
    void successElapsed();

private:
    void listen(NotificationHub& hub);
    void stopListeningWhenUnused();
    void receive(const Notification& notification);
    void set(const QString& message, bool success);

    const NotifyEventMessageTypeIdentifier m_actionId;
    QString m_userMessage;
    bool m_userMessageIsSuccess = false;
    quint64 m_generation = 0;
    int m_attached = 0;
    bool m_awaiting = false;
    NotificationHub* m_hub = nullptr;
    NotificationHub::Subscription m_subscription;
};

// One lastResponse per request dialog kind.
class AccountLastResponses {
public:
    AccountLastResponses();
    ~AccountLastResponses();
    AccountLastResponses(const AccountLastResponses&) = delete;
    AccountLastResponses& operator=(const AccountLastResponses&) = delete;

    // The records of the process (made on the main thread on first use).
    static AccountLastResponses& processWide();

    // None for log-out and for no dialog.
    AccountLastResponse* forKind(AccountDialogKind kind);

private:
    AccountLastResponse m_loginAccount;
    AccountLastResponse m_createAccount;
    AccountLastResponse m_changePassword;
};

// One entry field of a request dialog.
struct AccountField {
    QString name;             // the model's member: emailAddress, password, verifyPassword, ...
    const char* placeholderKey;
    QString placeholderText;  // in the user's language
    bool masked;              // a password
};

// The state and behaviour a request dialog's body shows: log in, create
// account, change password.
class AccountRequestDialogModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isNetworkProcessing READ isNetworkProcessing NOTIFY isNetworkProcessingChanged)
    Q_PROPERTY(bool isInputValid READ isInputValid NOTIFY isInputValidChanged)
    Q_PROPERTY(bool actionUsable READ actionUsable NOTIFY actionUsableChanged)
    Q_PROPERTY(double actionOpacity READ actionOpacity NOTIFY actionOpacityChanged)

public:
    ~AccountRequestDialogModel() override;

    AccountDialogKind kind() const { return m_kind; }
    // The dialog's title, in the user's language.
    QString title() const { return m_title; }

    // The entry fields, in order; their texts start empty at every opening.
    const std::vector<AccountField>& fields() const { return m_fields; }
    QString fieldText(int index) const;
    // The e-mail address field keeps its text without the blanks around it
    // (a pasted address often has some); the view is told the trimmed text.
    void setFieldText(int index, const QString& text);
    // What the field's rule still asks for, in the user's language; empty
    // while the field is empty or its rule holds.
    QString unmetRule(int index) const;

    bool isNetworkProcessing() const { return m_isNetworkProcessing; }
    bool isInputValid() const { return m_isInputValid; }
    // Valid input, not busy, and lastResponse not a success.
    bool actionUsable() const { return m_actionUsable; }
    // 1 while usable; otherwise 0 (hidden) or, for change password, 0.3.
    double actionOpacity() const { return m_actionUsable ? 1.0 : m_unusableOpacity; }

    // The action button's record (id 1, "checkmark.circle", display order 1);
    // its handler presses.
    UIDataItemPanelMenuAction action();

    // The busy overlay's state (its cancel runs cancelFromOverlay()) and the
    // message view's state (lastResponse as shown).
    NetworkBusyOverlayView& busyOverlay() { return m_busyOverlay; }
    NetworkResponseMessage& responseMessage() { return m_responseMessage; }
    AccountLastResponse& lastResponse() { return *m_lastResponse; }

    // The action: while usable, clears lastResponse, becomes busy and calls
    // the operation with the field texts exactly as typed. Answers whether
    // it did; does nothing otherwise.
    bool press();
    // The overlay's cancel button.
    virtual void cancelFromOverlay() = 0;

signals:
    void fieldTextChanged(int index, const QString& text);
    void isNetworkProcessingChanged(bool isNetworkProcessing);
    void isInputValidChanged(bool isInputValid);
    void actionUsableChanged(bool actionUsable);
    void actionOpacityChanged(double actionOpacity);
    // The action started a request: the view takes the focus from the fields.
    void requestStarted();
    // The dialog closes itself (a success has been shown for successShownFor).
    void closeRequested();

protected:
    AccountRequestDialogModel(AccountDialogKind kind, AccountDialogEnvironment environment, QString title,
                              std::vector<AccountField> fields, const char* busyKey, const QString& busyText,
                              double unusableOpacity, QObject* parent);

    virtual bool inputRulesHold() const = 0;
    virtual void startRequest() = 0;
    void setNetworkProcessing(bool processing);

    const AccountOperations& operations() const { return m_environment.operations; }

private:
    void update();
    void showLastResponse();

    const AccountDialogKind m_kind;
    const AccountDialogEnvironment m_environment;
    const QString m_title;
    std::vector<AccountField> m_fields;
    std::vector<QString> m_texts;
    const double m_unusableOpacity;
    AccountLastResponse* m_lastResponse;
    bool m_isNetworkProcessing = false;
    bool m_isInputValid = false;
    bool m_actionUsable = false;
    NetworkBusyOverlayView m_busyOverlay;
    NetworkResponseMessage m_responseMessage;
};

// Log in: e-mail address and password.
class LoginAccountModel : public AccountRequestDialogModel {
    Q_OBJECT
public:
    explicit LoginAccountModel(AccountDialogEnvironment environment, QObject* parent = nullptr);
    QString emailAddress() const { return fieldText(0); }
    QString password() const { return fieldText(1); }
    void cancelFromOverlay() override;

protected:
    bool inputRulesHold() const override;
    void startRequest() override;
};

// Create account: e-mail address, password and its verification.
class AccountCreateModel : public AccountRequestDialogModel {
    Q_OBJECT
public:
    explicit AccountCreateModel(AccountDialogEnvironment environment, QObject* parent = nullptr);
    QString emailAddress() const { return fieldText(0); }
    QString password() const { return fieldText(1); }
    QString verifyPassword() const { return fieldText(2); }
    void cancelFromOverlay() override;

protected:
    bool inputRulesHold() const override;
    void startRequest() override;
};

// Change password: the current one, the new one and its verification.
class ChangePasswordAccountModel : public AccountRequestDialogModel {
    Q_OBJECT
public:
    explicit ChangePasswordAccountModel(AccountDialogEnvironment environment, QObject* parent = nullptr);
    QString password() const { return fieldText(0); }
    QString newPassword() const { return fieldText(1); }
    QString verifyNewPassword() const { return fieldText(2); }
    // A password change cannot be cancelled (the account operations have no
    // such call). Cancel only takes the overlay away so the user is not held
    // up: the request goes on, and its outcome still ends up in lastResponse
    // and in this dialog's message while it is open. Cancelling an account
    // creation here instead would stop someone else's request and leave this
    // overlay up, since its outcome carries another actionId.
    void cancelFromOverlay() override;

protected:
    bool inputRulesHold() const override;
    void startRequest() override;
};

// Log out: an explanation and one action.
class LogoutAccountModel : public QObject {
    Q_OBJECT
public:
    explicit LogoutAccountModel(AccountDialogEnvironment environment, QObject* parent = nullptr);

    QString title() const;
    QString explanation() const;
    // id 1, "checkmark.circle", display order 1, "logoutaccount"; its handler presses.
    UIDataItemPanelMenuAction action();
    // Calls logoutAccount and closes at once (the log-out completes later).
    void press();

signals:
    void closeRequested();

private:
    const AccountDialogEnvironment m_environment;
};

// A request dialog's model for kinds 1 to 3; none otherwise.
std::unique_ptr<AccountRequestDialogModel> makeAccountRequestDialogModel(AccountDialogKind kind,
                                                                         AccountDialogEnvironment environment,
                                                                         QObject* parent = nullptr);

} // namespace zirv::window
