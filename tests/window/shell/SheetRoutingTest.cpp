// Which notification opens which account dialog, and what does not.

#include "app/window/shell/SheetRouting.h"

#include "app/core/Notifications.h"

#include <gtest/gtest.h>

using namespace zirv;
using namespace zirv::window;

namespace {

constexpr auto home = NotifyEventTargetPanelIdentifier::homeView;
constexpr auto account = NotifyEventTargetPanelIdentifier::myAccountView;
constexpr auto none = NotifyEventTargetPanelIdentifier::none;

class Routing : public ::testing::Test {
protected:
    // accountDialogKind is not a fixture member, so it is reset before each test.
    void SetUp() override { accountDialogKind = 0; }
    NotificationHub hub;
    int refreshes = 0;
    // Declared after hub, so the hub exists when routing subscribes to it; each call of the
    // callback counts one refresh.
    SheetRouting routing{[this] { ++refreshes; }, &hub};
};

} // namespace

TEST_F(Routing, EachNotificationOpensItsDialogOnlyForItsPanel)
{
    const struct {
        std::string_view name;
        NotifyEventTargetPanelIdentifier target;
        // 1 to 4 are the dialog kinds the routing is expected to set, one per notification.
        int kind; // 0: opens nothing
    } cases[] = {
        {notify::eventActionCreateAccount, home, 1},
        {notify::eventInvokePanelLoginAccount, home, 2},
        {notify::eventInvokePanelChangePassword, account, 3},
        {notify::eventInvokePanelLogoutAccount, account, 4},
        {notify::eventActionCreateAccount, account, 0},
        {notify::eventInvokePanelLoginAccount, account, 0},
        {notify::eventInvokePanelChangePassword, home, 0},
        {notify::eventInvokePanelLogoutAccount, home, 0},
        {notify::eventInvokePanelLoginAccount, none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.target)));
        accountDialogKind = 0;
        refreshes = 0;
        std::vector<bool> heard;
        // Disconnected at the end of each pass, because the lambda refers to this pass's local
        // heard.
        const auto connection = QObject::connect(&routing, &SheetRouting::showSheetChanged,
                                                 [&](bool shown) { heard.push_back(shown); });
        hub.post(c.name, PayloadNotifyEventInvokePanel{c.target});
        EXPECT_EQ(accountDialogKind, c.kind);
        EXPECT_EQ(routing.showSheet(), c.kind != 0);
        EXPECT_EQ(heard, c.kind != 0 ? std::vector<bool>{true} : std::vector<bool>{});
        // Closed even when nothing opened, to show that closing with no sheet open does not
        // refresh.
        routing.sheetClosed();
        EXPECT_FALSE(routing.showSheet());
        EXPECT_EQ(refreshes, c.kind != 0 ? 1 : 0);
        QObject::disconnect(connection);
    }
}

TEST_F(Routing, NoPayloadOrAnotherRecordOpensNothing)
{
    // Ignored: no payload, a payload of another record type, and a bare panel identifier instead
    // of PayloadNotifyEventInvokePanel.
    hub.post(notify::eventInvokePanelLoginAccount);
    hub.post(notify::eventActionCreateAccount, PayloadNotifyEventMessageNetwork{});
    hub.post(notify::eventInvokePanelLogoutAccount, NotifyEventTargetPanelIdentifier::myAccountView);
    EXPECT_EQ(accountDialogKind, 0);
    EXPECT_FALSE(routing.showSheet());
    routing.sheetClosed();
    EXPECT_EQ(refreshes, 0);
}

TEST_F(Routing, ClosingRefreshesOnceWhicheverWayItCloses)
{
    hub.post(notify::eventInvokePanelLoginAccount, PayloadNotifyEventInvokePanel{home});
    routing.sheetClosed();
    // The second close finds no sheet open and adds no refresh.
    routing.sheetClosed();
    EXPECT_EQ(refreshes, 1);
}
