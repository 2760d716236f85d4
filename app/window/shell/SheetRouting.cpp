/*
 * Turns the four account-dialog notifications into a dialog kind and an open request for the
 * window's sheet, and calls the refresh callback when that sheet closes. Each subscription's
 * lambda gives route the kind and panel it expects, and sheetClosed is the only way back to
 * closed.
 */
#include "SheetRouting.h"

#include "app/core/Notifications.h"

namespace zirv::window {

// Stays 0, which means an empty sheet, until the first matching request arrives.
int accountDialogKind = 0;

namespace {
constexpr int homeView = static_cast<int>(NotifyEventTargetPanelIdentifier::homeView);
constexpr int myAccountView = static_cast<int>(NotifyEventTargetPanelIdentifier::myAccountView);
} // namespace

SheetRouting::SheetRouting(std::function<void()> refresh, NotificationHub* hub, QObject* parent)
    : QObject(parent), m_refresh(std::move(refresh))
{
    NotificationHub& centre = hub ? *hub : NotificationHub::defaultHub();
    notifyEventActionCreateAccount = centre.observe(
        notify::eventActionCreateAccount, [this](const Notification& n) { route(n, 1, homeView); });
    notifyEventInvokePanelLoginAccount = centre.observe(
        notify::eventInvokePanelLoginAccount, [this](const Notification& n) { route(n, 2, homeView); });
    notifyEventInvokePanelChangePassword = centre.observe(
        notify::eventInvokePanelChangePassword, [this](const Notification& n) { route(n, 3, myAccountView); });
    notifyEventInvokePanelLogoutAccount = centre.observe(
        notify::eventInvokePanelLogoutAccount, [this](const Notification& n) { route(n, 4, myAccountView); });
}

void SheetRouting::route(const Notification& notification, int kind, int expectedTarget)
{
    const std::optional<PayloadNotifyEventInvokePanel> payload = payloadOf<PayloadNotifyEventInvokePanel>(notification);
    if (!payload || static_cast<int>(payload->targetPanelId) != expectedTarget)
        return;
    // The kind is written even while a sheet is already open, so a later request changes the
    // dialog kind without a second showSheetChanged.
    accountDialogKind = kind;
    if (m_showSheet)
        return;
    m_showSheet = true;
    emit showSheetChanged(true);
}

void SheetRouting::sheetClosed()
{
    if (!m_showSheet)
        return;
    m_showSheet = false;
    // The refresh runs only after listeners have heard that the sheet closed.
    emit showSheetChanged(false);
    if (m_refresh)
        m_refresh();
}

} // namespace zirv::window
