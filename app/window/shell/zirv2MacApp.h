#pragma once
// Start-up of the window program: the application's identity, the "User"
// store opened and its locations prepared, then the window.
//
//   zirv2MacApp::start ──▶ openUserStore ──(store loaded, main thread)──▶ prepareStoreLocations
//          │                                                              └─▶ ContentView::attachEngine
//          └─▶ ContentView shown at once (the store may still be loading)
//
// The upload engine refreshes as soon as it is constructed, so the window
// makes it only once the store has loaded (see ContentView::attachEngine).

#include "app/window/shell/StartUp.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zirv::window {

class ContentView;

class zirv2MacApp {
public:
    // `paths`: files and folders from the command line, added as if dropped
    // once someone is logged in (see ContentView::addPathsWhenLoggedIn).
    explicit zirv2MacApp(QStringList paths = {});
    ~zirv2MacApp();

    // The start-up sequence: opens the store, then builds and shows the window.
    void start();
    ContentView* window() const { return m_window.get(); }

private:
    QStringList m_paths;
    std::unique_ptr<ContentView> m_window;
};

} // namespace zirv::window
