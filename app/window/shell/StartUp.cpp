#include "StartUp.h"

#include "app/core/AppIdentity.h"

#include <QCoreApplication>

namespace zirv::window {

void setApplicationIdentity()
{
    // The data folder, the settings and so the store are named after the
    // application; zirv2cmd names itself the same for the same reason.
    applyApplicationIdentity();
}

void openUserStore(const StoreStartUp& startUp, std::function<void()> loaded)
{
    std::shared_ptr<CoreDataController> controller(startUp.makeController ? startUp.makeController() : nullptr);
    startUp.holder->setMyData(controller);
    if (!controller)
        qFatal("Unable to build Defined Core Data stack");
    const std::optional<QUrl> url = startUp.storeUrl ? startUp.storeUrl(*controller) : controller->defaultStoreURL();
    // The completion runs on the main thread, also when the store could not
    // be opened: the locations are prepared either way, and the window's
    // engine then finds no store and says so.
    controller->loadStore(url, [prepare = startUp.prepareLocations, loaded = std::move(loaded)](
                                   const std::optional<QString>&) {
        if (prepare)
            prepare();
        if (loaded)
            loaded();
    });
}

} // namespace zirv::window
