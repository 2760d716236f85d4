#include "zirv2MacApp.h"

#include "ContentView.h"

namespace zirv::window {

zirv2MacApp::zirv2MacApp(QStringList paths) : m_paths(std::move(paths)) {}

zirv2MacApp::~zirv2MacApp() = default;

void zirv2MacApp::start()
{
    // The window is shown at once; its engine is made once the store has
    // loaded and its locations are prepared.
    openUserStore(StoreStartUp{}, [this] {
        m_window->attachEngine();
        m_window->addPaths(m_paths);
    });
    m_window = std::make_unique<ContentView>();
    m_window->show();
}

} // namespace zirv::window
