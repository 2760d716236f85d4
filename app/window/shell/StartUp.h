#pragma once
// The start-up steps that need no window: the application's identity and the
// "User" store.

#include "store/CoreDataController.h"
#include "store/StoreLocations.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zirv::window {

// Names the application exactly as zirv2cmd does, so that both find the same
// data folder, settings, store and credentials. Before any of them is used.
void setApplicationIdentity();

// What opening the store needs; tests replace parts.
struct StoreStartUp {
    CoreDataShared* holder = &CoreDataShared::shared();
    // Builds the "User" controller; none when it cannot be built.
    std::function<std::unique_ptr<CoreDataController>()> makeController = [] {
        return CoreDataController::create(QStringLiteral("User"));
    };
    // Where the store lives (the controller's default location when empty).
    std::function<std::optional<QUrl>(CoreDataController&)> storeUrl;
    // Runs first when the store has loaded (may end the process).
    std::function<void()> prepareLocations = [] { prepareStoreLocations(); };
};

// Builds the controller into the holder (replacing any there) and starts
// loading the store; `loaded` runs on the main thread after the locations
// have been prepared. A controller that cannot be built stops the program
// with "Unable to build Defined Core Data stack".
void openUserStore(const StoreStartUp& startUp, std::function<void()> loaded);

} // namespace zirv::window
