/*
 * View models for the account dialogs. The log-in, create-account and change-password dialogs
 * share AccountRequestDialogModel, which keeps the field texts, checks the input rules and works
 * out whether the action is usable. Each request kind has one AccountLastResponse, kept
 * process-wide, that listens on the NotificationHub for the network outcome with its action id and
 * holds its message. A press clears that record, subscribes for the outcome, sets the busy state
 * and starts the operation. The outcome then updates every open dialog of that kind; a success is
 * dropped after successShownFor and asks the dialog to close. LogoutAccountModel only calls the
 * log-out operation and closes.
 */
#include "AccountDialogModels.h"

#include "AccountDialogKeys.h"
#include "AccountInputRules.h"

#include "app/core/MainThread.h"
#include "backend/account/SyncAccount.h"
#include "backend/i18n/LocalisedMessage.h"

#include <QLocale>

namespace zirv::window {

namespace {

QString text(const char* key, const char* english)
{
    // The English text is the fallback when the key has no translation.
    return localisedMessage(key, QString::fromUtf8(english));
}

AccountField field(const char* name, const char* key, const char* english, bool masked)
{
    // The name, not the position, decides which rules unmetRule and setFieldText apply to the
    // field.
    return AccountField {QString::fromLatin1(name), key, text(key, english), masked};
}

template <class... Args, class F>
void call(const F& operation, Args&&... args)
{
    // An environment with an empty operation makes the call a no-op instead of throwing
    // std::bad_function_call.
    if (operation)
        operation(std::forward<Args>(args)...);
}

} // namespace

AccountDialogKind accountDialogKindOf(int accountDialogKind)
{
    // Any number other than 1 to 4 gives none.
    switch (accountDialogKind) {
    case 1:
        return AccountDialogKind::createAccount;
    case 2:
        return AccountDialogKind::loginAccount;
    case 3:
        return AccountDialogKind::changePassword;
    case 4:
        return AccountDialogKind::logoutAccount;
    default:
        return AccountDialogKind::none;
    }
}

// ---------------------------------------------------------------------------
// Operations and environment

AccountOperations AccountOperations::of(SyncAccount& account)
{
    AccountOperations operations;
    // Each lambda holds the account by reference, so the account must outlive every copy of these
    // operations.
    operations.loginAccount = [&account](const QString& email, const QString& password) {
        account.loginAccount(email, password);
    };
    operations.createAccount = [&account](const QString& email, const QString& password) {
        account.createAccount(email, password);
    };
    operations.changePasswordAccount = [&account](const QString& current, const QString& newPassword) {
        account.changePasswordAccount(current, newPassword);
    };
    operations.cancelLoginAccount = [&account] { account.cancelLoginAccount(); };
    operations.cancelCreateAccount = [&account] { account.cancelCreateAccount(); };
    operations.logoutAccount = [&account] { account.logoutAccount(); };
    return operations;
}

AccountOperations AccountOperations::processWide()
{
    // Deliberately never destroyed (see the header); made on the main thread.
    static SyncAccount* const account = new SyncAccount(AccountEnvironment::processWide());
    // Only the first call creates the account; every later call binds new operations to that same
    // account.
    return of(*account);
}

AccountDialogEnvironment AccountDialogEnvironment::processWide()
{
    // The accessors below fall back to these same process-wide objects when hub or lastResponses
    // is null.
    AccountDialogEnvironment environment;
    environment.operations = AccountOperations::processWide();
    environment.hub = &NotificationHub::defaultHub();
    environment.lastResponses = &AccountLastResponses::processWide();
    return environment;
}

NotificationHub& AccountDialogEnvironment::notificationHub() const
{
    return hub ? *hub : NotificationHub::defaultHub();
}

AccountLastResponses& AccountDialogEnvironment::responses() const
{
    return lastResponses ? *lastResponses : AccountLastResponses::processWide();
}

// ---------------------------------------------------------------------------
// lastResponse

AccountLastResponse::AccountLastResponse(NotifyEventMessageTypeIdentifier actionId, QObject* parent)
    : QObject(parent), m_actionId(actionId)
{
}

AccountLastResponse::~AccountLastResponse() = default;

void AccountLastResponse::set(const QString& message, bool success)
{
    // The generation moves even when nothing visible changes, so a success timer started by an
    // earlier record stops being current. changed is emitted only on a visible change.
    ++m_generation;
    if (message == m_userMessage && success == m_userMessageIsSuccess)
        return;
    m_userMessage = message;
    m_userMessageIsSuccess = success;
    emit changed();
}

void AccountLastResponse::clear()
{
    set(QString(), false);
}

// Example: a success record moves the generation to 5 and starts the timer. A new press clears the
// record, which moves it to 6, so the timer sees 5 ≠ 6 and leaves the newer state alone.
void AccountLastResponse::record(const PayloadNotifyEventMessageNetwork& outcome)
{
    set(outcome.userMessage, outcome.success);
    if (!outcome.success)
        return;
    runOnMainAfter(successShownFor, this, [this, generation = m_generation] {
        if (generation != m_generation)
            return;
        clear();
        emit successElapsed();
    });
}

void AccountLastResponse::attach(NotificationHub& hub)
{
    // This counts open dialogs; listen subscribes only once per hub, however many dialogs attach.
    ++m_attached;
    listen(hub);
}

void AccountLastResponse::detach()
{
    // This guards against going below zero when detach is called more often than attach.
    if (m_attached > 0)
        --m_attached;
    stopListeningWhenUnused();
}

void AccountLastResponse::awaitOutcome(NotificationHub& hub)
{
    // The subscription is kept while a request is pending, even after every dialog has detached,
    // so a late outcome is still recorded for the next dialog of this kind.
    m_awaiting = true;
    listen(hub);
}

void AccountLastResponse::listen(NotificationHub& hub)
{
    // A different hub replaces the stored subscription and pointer.
    if (m_subscription.active() && m_hub == &hub)
        return;
    m_hub = &hub;
    m_subscription = hub.observe(notify::eventMessageNetwork, [this](const Notification& n) { receive(n); });
}

void AccountLastResponse::stopListeningWhenUnused()
{
    // Only an idle record with no dialog attached drops its subscription.
    if (m_attached == 0 && !m_awaiting) {
        m_subscription.reset();
        m_hub = nullptr;
    }
}

void AccountLastResponse::receive(const Notification& notification)
{
    const std::optional<PayloadNotifyEventMessageNetwork> outcome =
        payloadOf<PayloadNotifyEventMessageNetwork>(notification);
    // The hub carries the outcomes of every kind of request; only this record's action id counts.
    if (!outcome || outcome->actionId != m_actionId)
        return;
    // Awaiting is cleared first so that stopListeningWhenUnused at the end can drop the
    // subscription. The record is made before outcomeReceived, so the message is in place when
    // dialogs leave their busy state.
    m_awaiting = false;
    record(*outcome);
    emit outcomeReceived(outcome->success);
    stopListeningWhenUnused();
}

AccountLastResponses::AccountLastResponses()
    : m_loginAccount(NotifyEventMessageTypeIdentifier::loginAccount),
      m_createAccount(NotifyEventMessageTypeIdentifier::createAccount),
      m_changePassword(NotifyEventMessageTypeIdentifier::changePasswordAccount)
{
}

AccountLastResponses::~AccountLastResponses() = default;

AccountLastResponses& AccountLastResponses::processWide()
{
    // Never destroyed: its records outlive every dialog and QObjects must not
    // be torn down after the application object.
    static AccountLastResponses* const responses = new AccountLastResponses;
    return *responses;
}

// This gives nullptr for log out and none. The request dialog model uses the result without
// checking it, so that model may be built only for these three kinds.
AccountLastResponse* AccountLastResponses::forKind(AccountDialogKind kind)
{
    switch (kind) {
    case AccountDialogKind::loginAccount:
        return &m_loginAccount;
    case AccountDialogKind::createAccount:
        return &m_createAccount;
    case AccountDialogKind::changePassword:
        return &m_changePassword;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Request dialogs

AccountRequestDialogModel::AccountRequestDialogModel(AccountDialogKind kind, AccountDialogEnvironment environment,
                                                     QString title, std::vector<AccountField> fields,
                                                     const char* busyKey, const QString& busyText,
                                                     double unusableOpacity, QObject* parent)
    : QObject(parent), m_kind(kind), m_environment(std::move(environment)), m_title(std::move(title)),
      m_fields(std::move(fields)), m_texts(m_fields.size()), m_unusableOpacity(unusableOpacity),
      m_lastResponse(m_environment.responses().forKind(kind)),
      m_busyOverlay(localisedMessage(busyKey, busyText), true, [this] { cancelFromOverlay(); })
{
    // A success message makes the action unusable, so the message and usability are refreshed
    // together.
    connect(m_lastResponse, &AccountLastResponse::changed, this, [this] {
        showLastResponse();
        update();
    });
    connect(m_lastResponse, &AccountLastResponse::outcomeReceived, this, [this] { setNetworkProcessing(false); });
    connect(m_lastResponse, &AccountLastResponse::successElapsed, this, &AccountRequestDialogModel::closeRequested);
    // The record may still hold a message from an earlier dialog of the same kind; showing it at
    // once keeps that message visible in the new dialog.
    m_lastResponse->attach(m_environment.notificationHub());
    showLastResponse();
}

AccountRequestDialogModel::~AccountRequestDialogModel()
{
    // This balances the attach in the constructor. The record stays subscribed if an outcome is
    // still awaited.
    m_lastResponse->detach();
}

QString AccountRequestDialogModel::fieldText(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_texts.size())
        return QString();
    return m_texts[static_cast<size_t>(index)];
}

void AccountRequestDialogModel::setFieldText(int index, const QString& text)
{
    if (index < 0 || static_cast<size_t>(index) >= m_texts.size())
        return;
    const auto i = static_cast<size_t>(index);
    const QString kept = m_fields[i].name == QLatin1String("emailAddress") ? text.trimmed() : text;
    if (m_texts[i] == kept) {
        if (kept != text)
            emit fieldTextChanged(index, kept);
        return;
    }
    m_texts[i] = kept;
    emit fieldTextChanged(index, kept);
    update();
}

QString AccountRequestDialogModel::unmetRule(int index) const
{
    const QString value = fieldText(index);
    // An empty field shows no hint; the unusable action is enough.
    if (value.isEmpty())
        return QString();
    // The name picks the rule. The new-password check compares against field 0, and the verify
    // check compares against the field just before, so the field order in each constructor is part
    // of these rules.
    const QString& name = m_fields[static_cast<size_t>(index)].name;
    if (name == QLatin1String("emailAddress")) {
        if (!AccountInputRules::isValidEmailAddress(value))
            return text(accountKey::emailRuleHint, "Enter a whole email address, such as name@example.org");
    } else if (name == QLatin1String("password") || name == QLatin1String("newPassword")) {
        if (!AccountInputRules::isValidPassword(value))
            return localisedMessage(accountKey::passwordRuleHint,
                                    QStringLiteral("The password needs at least %1 characters"),
                                    {QLocale().toString(minimumPasswordLength)});
        if (name == QLatin1String("newPassword") && !AccountInputRules::isNewPassword(fieldText(0), value))
            return text(accountKey::newPasswordRuleHint, "The new password is the same as the current one");
    } else if (name.startsWith(QLatin1String("verify"))) {
        if (!AccountInputRules::isVerified(fieldText(index - 1), value))
            return text(accountKey::verifyRuleHint, "The two passwords differ");
    }
    return QString();
}

UIDataItemPanelMenuAction AccountRequestDialogModel::action()
{
    // The id and display order are fixed, so two calls give equal actions while the texts are
    // unchanged; the completion handler is left out of the comparison. The handler drops press's
    // result.
    UIDataItemPanelMenuAction action;
    action.id = 1;
    action.imageName = QStringLiteral("checkmark.circle");
    action.displayOrder = 1;
    action.completionHandler = [this] { press(); };
    switch (m_kind) {
    case AccountDialogKind::loginAccount:
        action.menuTitle = text(accountKey::loginAccountAction, "Log in to the user account");
        action.supportText1 =
            text(accountKey::loginAccountQualifier, "Explanatory text when logging in to the user account");
        action.accessibilityIdentifier = QStringLiteral("loginaccount");
        break;
    case AccountDialogKind::createAccount:
        action.menuTitle = text(accountKey::createAccountAction, "Menu title");
        action.supportText1 = text(accountKey::createAccountText1, "Explanatory text when creating a user account");
        action.supportText2 = text(accountKey::createAccountText2, "Explanatory text when creating a user account");
        action.accessibilityIdentifier = QStringLiteral("createaccount");
        break;
    case AccountDialogKind::changePassword:
        action.menuTitle = text(accountKey::changePasswordAction, "Button to invoke the change password process");
        action.supportText1 = text(accountKey::changePasswordText,
                                   "Additional text on the button to invoke the change password process");
        action.accessibilityIdentifier = QStringLiteral("changepassword");
        break;
    default:
        break;
    }
    return action;
}

bool AccountRequestDialogModel::press()
{
    // false means nothing was sent: the input rules fail, a request is running, or a success
    // message is still shown.
    if (!m_actionUsable)
        return false;
    emit requestStarted();
    // Clearing first removes a kept message and makes its success timer stale. The subscription is
    // made before startRequest, so an outcome sent while the request starts is still caught. The
    // busy state then makes the action unusable, which stops a second press.
    m_lastResponse->clear();
    m_lastResponse->awaitOutcome(m_environment.notificationHub());
    setNetworkProcessing(true);
    startRequest();
    return true;
}

void AccountRequestDialogModel::setNetworkProcessing(bool processing)
{
    // Repeated calls with the same value emit nothing.
    if (processing == m_isNetworkProcessing)
        return;
    m_isNetworkProcessing = processing;
    emit isNetworkProcessingChanged(m_isNetworkProcessing);
    update();
}

void AccountRequestDialogModel::showLastResponse()
{
    // The record's message and success flag are copied into a payload for the response message
    // view.
    PayloadNotifyEventMessageNetwork shown;
    shown.success = m_lastResponse->userMessageIsSuccess();
    shown.userMessage = m_lastResponse->userMessage();
    m_responseMessage.show(shown);
}

void AccountRequestDialogModel::update()
{
    const bool valid = inputRulesHold();
    // The action is usable only when the input is valid, no request is running and no success
    // message is shown.
    const bool usable = valid && !m_isNetworkProcessing && !m_lastResponse->userMessageIsSuccess();
    // The opacity is read before and after the flags change, so actionOpacityChanged fires only
    // when its value really moves.
    const double opacityBefore = actionOpacity();
    if (valid != m_isInputValid) {
        m_isInputValid = valid;
        emit isInputValidChanged(valid);
    }
    if (usable != m_actionUsable) {
        m_actionUsable = usable;
        emit actionUsableChanged(usable);
    }
    if (actionOpacity() != opacityBefore)
        emit actionOpacityChanged(actionOpacity());
}

// Log in

LoginAccountModel::LoginAccountModel(AccountDialogEnvironment environment, QObject* parent)
    : AccountRequestDialogModel(
          AccountDialogKind::loginAccount, std::move(environment),
          text(accountKey::loginAccountAction, "Log in to the user account"),
          {field("emailAddress", accountKey::emailDescription, "Label for the email field", false),
           field("password", accountKey::passwordDescription, "Label for the password field", true)},
          accountKey::loggingIn, QStringLiteral("Message displayed when logging in to the user account"), 0.0, parent)
{
}

bool LoginAccountModel::inputRulesHold() const
{
    return AccountInputRules::isValidEmailAddress(emailAddress()) && AccountInputRules::isValidPassword(password());
}

void LoginAccountModel::startRequest()
{
    // The texts are read at the moment of the press.
    call(operations().loginAccount, emailAddress(), password());
}

void LoginAccountModel::cancelFromOverlay()
{
    // The cancellation's own outcome ends the busy state.
    call(operations().cancelLoginAccount);
}

// Create account

AccountCreateModel::AccountCreateModel(AccountDialogEnvironment environment, QObject* parent)
    : AccountRequestDialogModel(
          AccountDialogKind::createAccount, std::move(environment),
          text(accountKey::createAccountAction, "Create a user account"),
          {field("emailAddress", accountKey::emailDescription, "Label for the email field", false),
           field("password", accountKey::passwordDescription, "Label for the password field", true),
           field("verifyPassword", accountKey::verifyPasswordDescription, "Label for the verify password field",
                 true)},
          accountKey::creatingAccount, QStringLiteral("Message displayed while the account is being created"), 0.0,
          parent)
{
}

bool AccountCreateModel::inputRulesHold() const
{
    // The email must be valid, the password must meet the length rule, and the second password
    // must match the first.
    return AccountInputRules::isValidEmailAddress(emailAddress()) && AccountInputRules::isValidPassword(password())
           && AccountInputRules::isVerified(password(), verifyPassword());
}

void AccountCreateModel::startRequest()
{
    call(operations().createAccount, emailAddress(), password());
}

void AccountCreateModel::cancelFromOverlay()
{
    // The outcome of the cancellation ends the busy state, as in log in.
    call(operations().cancelCreateAccount);
}

// Change password

ChangePasswordAccountModel::ChangePasswordAccountModel(AccountDialogEnvironment environment, QObject* parent)
    : AccountRequestDialogModel(
          AccountDialogKind::changePassword, std::move(environment),
          text(accountKey::changePasswordAction, "Change the user account password"),
          {field("password", accountKey::currentPasswordDescription, "Label for current password", true),
           field("newPassword", accountKey::newPasswordDescription, "Label for new password", true),
           field("verifyNewPassword", accountKey::verifyNewPasswordDescription,
                 "Label for the verify new password field", true)},
          accountKey::changingAccount, QStringLiteral("Message display when changing the account password"), 0.3,
          parent)
{
}

bool ChangePasswordAccountModel::inputRulesHold() const
{
    // The current and new passwords must each be valid, the repeat must match the new one, and the
    // new one must differ from the current one.
    return AccountInputRules::isValidPassword(password()) && AccountInputRules::isValidPassword(newPassword())
           && AccountInputRules::isVerified(newPassword(), verifyNewPassword())
           && AccountInputRules::isNewPassword(password(), newPassword());
}

void ChangePasswordAccountModel::startRequest()
{
    call(operations().changePasswordAccount, password(), newPassword());
}

void ChangePasswordAccountModel::cancelFromOverlay()
{
    // Only the local busy state ends here; no cancel operation is called. The record keeps
    // awaiting, so a later outcome is still recorded.
    setNetworkProcessing(false);
}

// Log out

LogoutAccountModel::LogoutAccountModel(AccountDialogEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

QString LogoutAccountModel::title() const
{
    return text(accountKey::logoutAccountAction, "Logout from the user account");
}

QString LogoutAccountModel::explanation() const
{
    return text(accountKey::logoutAccountText, "Explanatory text about what happens if the user logs out");
}

UIDataItemPanelMenuAction LogoutAccountModel::action()
{
    // This has the same shape as the request dialogs' action: id 1, display order 1, the same
    // symbol.
    UIDataItemPanelMenuAction action;
    action.id = 1;
    action.menuTitle = text(accountKey::logoutAccountAction, "Logout from the user account");
    action.supportText1 =
        text(accountKey::logoutAccountQualifier, "Explanatory text when logging out from the user account");
    action.imageName = QStringLiteral("checkmark.circle");
    action.displayOrder = 1;
    action.accessibilityIdentifier = QStringLiteral("logoutaccount");
    action.completionHandler = [this] { press(); };
    return action;
}

void LogoutAccountModel::press()
{
    // No outcome is awaited: the dialog asks to close right after starting the log-out.
    call(m_environment.operations.logoutAccount);
    emit closeRequested();
}

std::unique_ptr<AccountRequestDialogModel> makeAccountRequestDialogModel(AccountDialogKind kind,
                                                                         AccountDialogEnvironment environment,
                                                                         QObject* parent)
{
    // Log out has its own LogoutAccountModel, so log out and none give nullptr.
    switch (kind) {
    case AccountDialogKind::loginAccount:
        return std::make_unique<LoginAccountModel>(std::move(environment), parent);
    case AccountDialogKind::createAccount:
        return std::make_unique<AccountCreateModel>(std::move(environment), parent);
    case AccountDialogKind::changePassword:
        return std::make_unique<ChangePasswordAccountModel>(std::move(environment), parent);
    default:
        return nullptr;
    }
}

} // namespace zirv::window
