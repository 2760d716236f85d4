#pragma once
// The account panel's model: reads the account record of the store and
// publishes display-ready texts and the panel's two actions (change password,
// log out). Recomputed at creation and on every "accountDataStoreModified";
// a published member changes, and its signal is emitted, only when its value
// differs. Logging out leaves the texts as last computed (the logged-out
// window does not show the panel). Main thread only. QtCore only.

#include "app/core/NotificationHub.h"
#include "app/core/PanelMenuAction.h"
#include "app/core/UtilDateTime.h"
#include "store/CDUser_Account.h"
#include "sync/SyncSupport.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zirv::sync {
class SyncManager;
}

namespace zirv {
class CoreDataShared;
}

namespace zirv::window {

struct AccountPanelEnvironment {
    CoreDataShared* holder = nullptr;        // the store holding the account record
    NotificationHub* hub = nullptr;          // heard for "accountDataStoreModified", posted to by the actions
    sync::Clock now;                         // the current time, as its peers read it
    sync::SyncManager* scheduler = nullptr;  // obtained (so created) with the panel; not used otherwise
    // How long after a press an action posts its notification.
    std::chrono::milliseconds actionDelay {100};

    // The process-wide store, hub, clock and scheduler (the scheduler is
    // created, and its heartbeat started, on first use). Main thread.
    static AccountPanelEnvironment processWide();
};

class MyAccountPanelCache : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString loggedInEmail READ loggedInEmail NOTIFY loggedInEmailChanged)
    Q_PROPERTY(QString accountCreated READ accountCreated NOTIFY accountCreatedChanged)
    Q_PROPERTY(QString serverUsage READ serverUsage NOTIFY serverUsageChanged)
    Q_PROPERTY(zirv::PanelMenuActions panelMenuActionNormal READ panelMenuActionNormal NOTIFY
                   panelMenuActionNormalChanged)

public:
    // Observes "accountDataStoreModified" on the environment's hub, then runs
    // refreshPanel once.
    explicit MyAccountPanelCache(QObject* parent = nullptr);
    explicit MyAccountPanelCache(AccountPanelEnvironment environment, QObject* parent = nullptr);
    ~MyAccountPanelCache() override;

    // Recomputes every published member from the account record:
    //  - no store: prints "Unable to create a private context", nothing changes;
    //  - nobody logged in: nothing changes;
    //  - otherwise the e-mail (the last one seen when the record has none),
    //    the creation date in the medium date style without time (empty when
    //    there is no record or no date), the data stored (totalDataStored
    //    megabytes × 1024 × 1024 bytes, 0 without a record) in the 1024-based
    //    style, and the two actions; published in that order, each only when
    //    it changed.
    void refreshPanel();

    QString loggedInEmail() const { return m_loggedInEmail; }
    QString accountCreated() const { return m_accountCreated; }
    QString serverUsage() const { return m_serverUsage; }
    const PanelMenuActions& panelMenuActionNormal() const { return m_panelMenuActionNormal; }

signals:
    void loggedInEmailChanged(const QString& loggedInEmail);
    void accountCreatedChanged(const QString& accountCreated);
    void serverUsageChanged(const QString& serverUsage);
    void panelMenuActionNormalChanged();

private:
    PanelMenuActions buildActions();
    // After actionDelay on the main thread, posts `name` for the account panel.
    void postInvokePanel(std::string_view name);

    AccountPanelEnvironment m_environment;
    CDUser_Account cdUserAccount;
    QString loggedInUserId;
    int64_t internalId = 1;
    UtilDateTime utilDateTime;
    sync::SyncManager* syncManager = nullptr;
    NotificationHub::Subscription m_subscription;

    QString m_loggedInEmail;
    QString m_accountCreated;
    QString m_serverUsage;
    PanelMenuActions m_panelMenuActionNormal;
};

} // namespace zirv::window
