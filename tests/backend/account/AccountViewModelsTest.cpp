// The logic of the busy overlay and of the response message: their texts,
// when they change, and the cancel button wired to an account operation.

#include "AccountTestSupport.h"

#include "backend/account/AccountViewModels.h"

namespace zirv::test {
namespace {

// One language case: the language list loaded into the shared message catalog and the three texts
// the views must then give, written as UTF-8 so the German texts and the ellipsis compare exactly.
struct Languages {
    const char* name;
    QStringList preferred;
    const char* pleaseWait;
    const char* cancel;
    const char* heading;
};

// Prints only the case name, so a failing case is reported as "English" or "German" and not as a
// byte dump of the struct.
void PrintTo(const Languages& c, std::ostream* out)
{
    *out << c.name;
}

// The shared catalog is global state, so SetUp loads the case's languages before the views are
// built and TearDown loads English again, keeping the German texts out of every test that runs
// later.
class ViewTexts : public ::testing::TestWithParam<Languages> {
protected:
    void SetUp() override { MessageCatalog::shared().load(GetParam().preferred); }
    void TearDown() override { MessageCatalog::shared().load({QStringLiteral("en")}); }
};

TEST_P(ViewTexts, AreThoseOfTheUsersLanguage)
{
    // Built after SetUp has loaded the catalog, so both views take their texts from the case's
    // language.
    const NetworkBusyOverlayView overlay;
    const NetworkResponseMessage message;
    EXPECT_EQ(overlay.pleaseWaitText(), QString::fromUtf8(GetParam().pleaseWait));
    EXPECT_EQ(overlay.cancelTitle(), QString::fromUtf8(GetParam().cancel));
    EXPECT_EQ(message.heading(), QString::fromUtf8(GetParam().heading));
    // The window binds them by name.
    EXPECT_EQ(overlay.property("pleaseWaitText").toString(), QString::fromUtf8(GetParam().pleaseWait));
    EXPECT_EQ(overlay.property("cancelTitle").toString(), QString::fromUtf8(GetParam().cancel));
    EXPECT_EQ(message.property("heading").toString(), QString::fromUtf8(GetParam().heading));
}

// The German case lists "de-DE" before "en", so the catalog must prefer German and not its English
// fallback. The generator names each test after the case, e.g.
// Cases/ViewTexts.AreThoseOfTheUsersLanguage/German.
INSTANTIATE_TEST_SUITE_P(Cases, ViewTexts,
                         ::testing::Values(Languages {"English", {"en"}, "Please wait…", "Cancel", "Message"},
                                           Languages {"German", {"de-DE", "en"}, "Bitte warten…", "Abbrechen",
                                                      "Mitteilung"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A setter that writes the value already held must emit nothing. Traced: the second "Logging in"
// is silent; setAllowCancel(false) is silent, so the overlay starts with cancelling off; true
// emits once; the property write of true repeats it and stays silent; the property write of
// statusText is announced like the direct setter.
TEST(NetworkBusyOverlayView, AnnouncesAPropertyOnlyWhenItsValueChanges)
{
    NetworkBusyOverlayView overlay;
    // Both signals feed one list, so the expected vector checks which signals fired and also their
    // order.
    std::vector<std::string> changes;
    QObject::connect(&overlay, &NetworkBusyOverlayView::statusTextChanged,
                     [&](const QString& text) { changes.push_back("statusText " + text.toStdString()); });
    QObject::connect(&overlay, &NetworkBusyOverlayView::allowCancelChanged,
                     [&](bool allow) { changes.push_back(allow ? "allowCancel true" : "allowCancel false"); });
    overlay.setStatusText(QStringLiteral("Logging in"));
    overlay.setStatusText(QStringLiteral("Logging in"));
    overlay.setAllowCancel(false);
    overlay.setAllowCancel(true);
    overlay.setProperty("allowCancel", true);
    overlay.setProperty("statusText", QStringLiteral("Creating the account"));
    EXPECT_EQ(changes, (std::vector<std::string> {"statusText Logging in", "allowCancel true",
                                                  "statusText Creating the account"}));
    EXPECT_EQ(overlay.statusText(), QStringLiteral("Creating the account"));
    EXPECT_TRUE(overlay.allowCancel());
}

// The overlay is built with cancelling off, so the first cancel() must not run the handler; only
// after setAllowCancel(true) does a cancel count once.
TEST(NetworkBusyOverlayView, CancelRunsTheHandlerOnlyWhileCancellingIsAllowed)
{
    int runs = 0;
    NetworkBusyOverlayView overlay(QStringLiteral("Changing the password"), false, [&] { ++runs; });
    overlay.cancel();
    EXPECT_EQ(runs, 0);
    overlay.setAllowCancel(true);
    // Called by name through the meta-object system, as the window calls it, which needs cancel to
    // be invokable and not only a C++ method.
    QMetaObject::invokeMethod(&overlay, "cancel");
    EXPECT_EQ(runs, 1);
}

// An outcome with empty text is not shown and emits nothing. Traced: the first success emits
// "success", the text and then "shown"; the identical repeat is silent; the failure emits
// "failure" and its text but no "shown", being shown already; clear() empties the text and then
// hides.
TEST(NetworkResponseMessage, ShowsNothingForAnEmptyMessage)
{
    NetworkResponseMessage message;
    std::vector<std::string> changes;
    QObject::connect(&message, &NetworkResponseMessage::userMessageChanged,
                     [&](const QString& text) { changes.push_back("userMessage " + text.toStdString()); });
    QObject::connect(&message, &NetworkResponseMessage::userMessageIsSuccessChanged,
                     [&](bool success) { changes.push_back(success ? "success" : "failure"); });
    QObject::connect(&message, &NetworkResponseMessage::isShownChanged,
                     [&](bool shown) { changes.push_back(shown ? "shown" : "hidden"); });
    EXPECT_FALSE(message.isShown());

    // The braced outcome is {action, success, text}; with empty text it leaves the message hidden
    // and adds no entry to the list.
    message.show({Action::loginAccount, false, QString()});
    EXPECT_FALSE(message.isShown());
    message.show({Action::loginAccount, true, QStringLiteral("You have been logged in to your account")});
    message.show({Action::loginAccount, true, QStringLiteral("You have been logged in to your account")});
    message.show({Action::loginAccount, false, QStringLiteral("Login details are incorrect")});
    message.clear();
    EXPECT_EQ(changes,
              (std::vector<std::string> {"success", "userMessage You have been logged in to your account", "shown",
                                         "failure", "userMessage Login details are incorrect",
                                         "userMessage ", "hidden"}));
    EXPECT_FALSE(message.property("isShown").toBool());
    EXPECT_FALSE(message.property("userMessageIsSuccess").toBool());
}

using AccountViews = AccountFixture;

// Wires the overlay's cancel handler to the account and the message to the hub, as the log-in
// dialog does, so one button press must travel through the account and the hub and end as a shown
// failure message.
TEST_F(AccountViews, TheCancelButtonOfALogInPostsTheCancellationTheMessageShows)
{
    NetworkBusyOverlayView overlay(QStringLiteral("Logging in"), true, [this] { account->cancelLoginAccount(); });
    NetworkResponseMessage message;
    // What the log-in dialog does with the outcomes of its own action.
    auto subscription = hub.observe(notify::eventMessageNetwork, [&](const Notification& n) {
        if (const auto outcome = payloadOf<PayloadNotifyEventMessageNetwork>(n);
            outcome && outcome->actionId == Action::loginAccount)
            message.show(*outcome);
    });
    // Built with cancelling allowed, so cancel() runs the handler at once, even with no log-in in
    // flight.
    overlay.cancel();
    // The cancellation arrives through the hub, so the test waits for the fixture to record it
    // before reading the message.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(message.isShown());
    EXPECT_FALSE(message.userMessageIsSuccess());
    EXPECT_EQ(message.userMessage(), QStringLiteral("You cancelled logging in before the server had responded."));
}

} // namespace
} // namespace zirv::test
