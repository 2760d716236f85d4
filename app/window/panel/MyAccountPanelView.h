#pragma once
// The account panel, drawn from its model, top to bottom with 4-point
// spacing: the "Account information" header and a rounded panel with the
// e-mail and account-since rows; while the data stored is known, the "Usage
// details" header and a panel with the data-stored row; the "Account Actions"
// header and the menu of the model's actions ("_action" buttons with
// "_actionText" text). Main thread only.

#include "app/window/panel/MyAccountPanelCache.h"

#include <QWidget>

namespace zirv::window {

class ListingHeaderDisplayView;
class MyAccountListItemView;
class ZIRVPanelMenuList;

class MyAccountPanelView : public QWidget {
    Q_OBJECT

public:
    explicit MyAccountPanelView(MyAccountPanelCache& model, QWidget* parent = nullptr);

    MyAccountListItemView* emailRow() const { return m_email; }
    MyAccountListItemView* accountSinceRow() const { return m_accountSince; }
    MyAccountListItemView* dataStoredRow() const { return m_dataStored; }
    // The usage header and its panel, shown while serverUsage is not empty.
    bool usageSectionShown() const;
    ZIRVPanelMenuList* actionList() const { return m_actions; }

    // The localised text of `key`, or `fallback` when the lookup gives nothing
    // or the key itself.
    static QString textOrFallback(const char* key, const QString& english, const QString& fallback);

private:
    void applyUsage();

    MyAccountPanelCache& m_model;
    MyAccountListItemView* m_email;
    MyAccountListItemView* m_accountSince;
    MyAccountListItemView* m_dataStored;
    ListingHeaderDisplayView* m_usageHeader;
    QWidget* m_usagePanel;
    ZIRVPanelMenuList* m_actions;
};

} // namespace zirv::window
