#include "Engine.h"

#include "BuildValues.h"
#include "app/cli/Terminal.h"
#include "store/CDUser_Account.h"
#include "store/StoreLocations.h"
#include "store/UtilUserDefaults.h"

#include <QCoreApplication>

namespace zirv::cli {

void setApplicationIdentity()
{
    // The window's executable is "zirv2", and Qt names the data folder, the
    // settings and so the store after the application: this client must
    // use the window's name, not its own.
    QCoreApplication::setApplicationName(QStringLiteral("zirv2"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::version));
}

bool openUserStore(QString* error)
{
    CoreDataShared& holder = CoreDataShared::shared();
    std::shared_ptr<CoreDataController> controller(CoreDataController::create(QStringLiteral("User")));
    if (!controller) {
        *error = QStringLiteral("the local store could not be built");
        return false;
    }
    holder.setMyData(controller);
    std::optional<QString> failure;
    EventWait wait;
    controller->loadStore(controller->defaultStoreURL(), [&](std::optional<QString> reported) {
        failure = std::move(reported);
        wait.finish();
    });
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
        controller->waitForBackgroundTasks();
        holder.setMyData(nullptr);
    }
}

StoreContext& mainContext()
{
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
    m_finished = true;
    m_loop.quit();
}

void EventWait::run()
{
    if (!m_finished)
        m_loop.exec();
}

} // namespace zirv::cli
