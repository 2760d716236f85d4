#pragma once
// Which account dialog the window's sheet shows, and when it opens: the four
// notifications that ask for a dialog, each honoured only when its payload
// is a PayloadNotifyEventInvokePanel for the panel that may ask for it
//
//   "notifyEventActionCreateAccount"        homeView       1 create account
//   "notifyEventInvokePanelLoginAccount"    homeView       2 log in
//   "notifyEventInvokePanelChangePassword"  myAccountView  3 change password
//   "notifyEventInvokePanelLogoutAccount"   myAccountView  4 log out
//
// A match sets accountDialogKind, then showSheet. Anything else (no payload,
// another record, another panel) changes nothing.

#include "app/core/NotificationHub.h"

#include <QObject>

#include <functional>
#include <vector>

namespace zirv::window {

// The dialog the sheet shows: 1 create account, 2 log in, 3 change password,
// 4 log out; any other value an empty sheet. Written only by the routing
// below, read when the sheet's content is built. Main thread.
extern int accountDialogKind;

class SheetRouting : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showSheet READ showSheet NOTIFY showSheetChanged)

public:
    // Subscribes on `hub` (the default hub when none is given). `refresh` is
    // called once each time the sheet closes.
    explicit SheetRouting(std::function<void()> refresh, NotificationHub* hub = nullptr, QObject* parent = nullptr);

    bool showSheet() const { return m_showSheet; }
    // The sheet has closed, whichever way: showSheet false, then one refresh.
    // Nothing when no sheet was shown.
    void sheetClosed();

signals:
    // Emitted when showSheet changes; true: open the sheet for accountDialogKind.
    void showSheetChanged(bool showSheet);

private:
    void route(const Notification& notification, int kind, int expectedTarget);

    std::function<void()> m_refresh;
    bool m_showSheet = false;
    NotificationHub::Subscription notifyEventActionCreateAccount;
    NotificationHub::Subscription notifyEventInvokePanelLoginAccount;
    NotificationHub::Subscription notifyEventInvokePanelChangePassword;
    NotificationHub::Subscription notifyEventInvokePanelLogoutAccount;
};

} // namespace zirv::window
