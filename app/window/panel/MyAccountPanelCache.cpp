/*
 * Builds the account panel's model. The constructor subscribes to accountDataStoreModified on the
 * environment's hub, when there is one, and calls refreshPanel once, so the published texts are
 * set before any view reads them. refreshPanel reads the current account from the store's view
 * context and formats the e-mail, the creation date and the data stored. It rebuilds the two
 * actions and emits each change signal only for a value that differs from the one held. Each
 * action's handler posts an invoke-panel notification through postInvokePanel, after the
 * environment's delay.
 */
#include "app/window/panel/MyAccountPanelCache.h"

#include "app/core/Console.h"
#include "app/core/Formatting.h"
#include "app/core/MainThread.h"
#include "app/core/Notifications.h"
#include "backend/i18n/LocalisedMessage.h"
#include "store/CoreDataController.h"
#include "store/UtilUserDefaults.h"
#include "sync/SyncManager.h"

namespace zirv::window {

AccountPanelEnvironment AccountPanelEnvironment::processWide()
{
    // Fills the environment from the process-wide singletons; actionDelay is not set here and
    // keeps its default of 100 ms.
    AccountPanelEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &NotificationHub::defaultHub();
    environment.now = sync::systemClock();
    environment.scheduler = &sync::SyncManager::shared();
    return environment;
}

MyAccountPanelCache::MyAccountPanelCache(QObject* parent)
    : MyAccountPanelCache(AccountPanelEnvironment::processWide(), parent)
{
}

// syncManager is initialised from m_environment, not from the moved-from parameter; this relies on
// m_environment being declared before syncManager, so it is constructed first.
MyAccountPanelCache::MyAccountPanelCache(AccountPanelEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), syncManager(m_environment.scheduler)
{
    // Without a hub the panel is computed once, here, and never refreshed afterwards.
    if (m_environment.hub)
        m_subscription = m_environment.hub->observe(notify::accountDataStoreModified,
                                                    [this](const Notification&) { refreshPanel(); });
    refreshPanel();
}

MyAccountPanelCache::~MyAccountPanelCache() = default;

void MyAccountPanelCache::refreshPanel()
{
    const std::shared_ptr<CoreDataController> controller =
        m_environment.holder ? m_environment.holder->myData() : nullptr;
    // A missing holder, or a holder giving no controller, leaves every published value as it was;
    // only the console line is written.
    if (!controller) {
        consoleLine(QStringLiteral("Unable to create a private context"));
        return;
    }
    StoreContext& context = controller->viewContext();
    // While logged out nothing is recomputed, so the last texts stay.
    if (!UtilUserDefaults::isUserLoggedIn(context))
        return;

    QString created;
    int64_t dataStored = 0;
    // Without an account record, created stays empty and dataStored stays 0, while loggedInUserId
    // keeps the last e-mail seen, so the published e-mail does not go blank.
    if (const std::optional<User_Account> account = cdUserAccount.currentAccount(context)) {
        if (account->email)
            loggedInUserId = *account->email;
        // A megabyte figure; stored as a float, read as its exact value.
        dataStored = dataStoredBytes(account->totalDataStored.value_or(0.0F));
        // An invalid date counts as none, so the creation text stays empty.
        if (account->whenCreated && account->whenCreated->isValid()) {
            // The formatter's styles are set again on each refresh, before formatting: the date
            // only, at medium length.
            utilDateTime.dateFormatter.dateStyle = UtilDateTime::Style::mediumStyle;
            utilDateTime.dateFormatter.timeStyle = UtilDateTime::Style::none;
            created = utilDateTime.dateFormatter.string(*account->whenCreated);
        }
    }
    const QString usage = byteCountStringBinary(dataStored);

    // The ids restart at 1 on every refresh, so each rebuild gives the two actions the same ids, 1
    // and 2.
    internalId = 1;
    PanelMenuActions actions = buildActions();

    // The values are published in the order e-mail, created, usage, actions. A listener to an
    // earlier signal may therefore read a later member that still holds its old value.
    if (loggedInUserId != m_loggedInEmail) {
        m_loggedInEmail = loggedInUserId;
        emit loggedInEmailChanged(m_loggedInEmail);
    }
    if (created != m_accountCreated) {
        m_accountCreated = created;
        emit accountCreatedChanged(m_accountCreated);
    }
    if (usage != m_serverUsage) {
        m_serverUsage = usage;
        emit serverUsageChanged(m_serverUsage);
    }
    if (actions != m_panelMenuActionNormal) {
        m_panelMenuActionNormal = std::move(actions);
        emit panelMenuActionNormalChanged();
    }
}

// Takes consecutive ids from internalId. Both actions have displayOrder 1, and the list holds
// change password first.
PanelMenuActions MyAccountPanelCache::buildActions()
{
    PanelMenuActions actions;

    UIDataItemPanelMenuAction changePassword;
    changePassword.id = internalId++;
    changePassword.menuTitle = localisedMessage("_ChangePassword.Action",
                                                QStringLiteral("Button to invoke the change password process"));
    changePassword.supportText1 = localisedMessage(
        "_ChangePasswordText.Action",
        QStringLiteral("Additional text on the button to invoke the change password process"));
    changePassword.imageName = QStringLiteral("arrow.3.trianglepath");
    changePassword.displayOrder = 1;
    // The handlers capture this; a press only schedules the post, through postInvokePanel.
    changePassword.completionHandler = [this] { postInvokePanel(notify::eventInvokePanelChangePassword); };
    actions.push_back(std::move(changePassword));

    UIDataItemPanelMenuAction logout;
    logout.id = internalId++;
    logout.menuTitle = localisedMessage("_LogoutAccount.Action",
                                        QStringLiteral("Button to invoke the logout account action"));
    logout.supportText1 = localisedMessage(
        "_LogoutAccountText_Mac.Action",
        QStringLiteral("Additional text on the button to invoke the logout account action"));
    logout.imageName = QStringLiteral("person.crop.circle.badge.xmark");
    logout.displayOrder = 1;
    logout.completionHandler = [this] { postInvokePanel(notify::eventInvokePanelLogoutAccount); };
    actions.push_back(std::move(logout));

    return actions;
}

// Without a hub nothing is posted. The name is a string_view captured by value, so the text it
// views must outlive the delay.
void MyAccountPanelCache::postInvokePanel(std::string_view name)
{
    NotificationHub* hub = m_environment.hub;
    if (!hub)
        return;
    // Dropped when the panel is gone before it is due.
    runOnMainAfter(m_environment.actionDelay, this, [hub, name] {
        hub->post(name, PayloadNotifyEventInvokePanel{NotifyEventTargetPanelIdentifier::myAccountView});
    });
}

} // namespace zirv::window
