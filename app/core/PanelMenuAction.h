#pragma once
// One large button of a panel menu (the logged-out account actions, the
// account panel's actions, a dialog's action button), as a value.
//
// Two actions are equal when everything but the completion handler is equal,
// so a view model that rebuilds its actions on every pass publishes a new
// list only when something the user sees has changed.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace zirv {

struct UIDataItemPanelMenuAction {
    int64_t id = 0;
    QString menuTitle;
    QString supportText1;  // empty: no first explanatory line
    QString supportText2;  // empty: no second explanatory line
    QString imageName;     // symbol name shown at the button's right end
    std::function<void()> completionHandler;
    int32_t displayOrder = 0;
    QString accessibilityIdentifier;  // empty: none

    friend bool operator==(const UIDataItemPanelMenuAction& a, const UIDataItemPanelMenuAction& b)
    {
        return a.id == b.id && a.menuTitle == b.menuTitle && a.supportText1 == b.supportText1 &&
               a.supportText2 == b.supportText2 && a.imageName == b.imageName &&
               a.displayOrder == b.displayOrder && a.accessibilityIdentifier == b.accessibilityIdentifier;
    }
};

using PanelMenuActions = std::vector<UIDataItemPanelMenuAction>;

} // namespace zirv

Q_DECLARE_METATYPE(zirv::UIDataItemPanelMenuAction)
Q_DECLARE_METATYPE(zirv::PanelMenuActions)
