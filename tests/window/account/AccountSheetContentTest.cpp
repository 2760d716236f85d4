// The account dialogs as widgets, offscreen: typing into the fields shows,
// dims or hides the action; Return presses it only while usable; the busy
// overlay covers the form until the outcome; the Close button, a success and
// the log-out press dismiss the sheet; Escape stays the sheet dialog's.

#include "AccountDialogTestSupport.h"

#include "app/window/account/AccountSheetContent.h"
#include "app/window/views/SharedViews.h"
#include "tests/support/EventPump.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace zirv::window {
namespace {

using namespace std::chrono_literals;
using zirv::test::Action;
using zirv::test::pumpUntil;

// The sheet as the window shows it: content in a window-modal dialog.
struct Sheet {
    // The dialog is the content's parent, so destroying the Sheet destroys the content with it.
    QDialog dialog;
    AccountSheetContent* content = nullptr;

    // kind is an int because makeAccountSheetContent takes one. That lets
    // AnyOtherKindIsAnEmptySheet pass values that name no kind.
    Sheet(int kind, AccountDialogEnvironment environment)
    {
        content = makeAccountSheetContent(kind, std::move(environment), &dialog);
        auto* layout = new QVBoxLayout(&dialog);
        // Zero margins let the content fill the dialog, as the geometry checks in the layout test
        // assume.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // dismissed accepts the dialog, so a dismissal ends with Accepted. Escape instead leaves
        // the dialog Rejected.
        QObject::connect(content, &AccountSheetContent::dismissed, &dialog, &QDialog::accept);
        // The dialog is shown and activated so key clicks and focus act as they do for a real
        // window.
        dialog.show();
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    // Suited only to the request kinds. The log-out test casts the body to LogoutAccountBodyView
    // itself.
    AccountRequestBodyView& body() const { return *qobject_cast<AccountRequestBodyView*>(content->body()); }
    QLineEdit* field(int index) const { return body().fields().at(index); }
    // value(0) returns nullptr when the list has no buttons, instead of failing on an out-of-range
    // index.
    QAbstractButton* actionButton() const { return body().actionList()->buttons().value(0); }
};

class AccountSheetContentTest : public zirv::test::RecordedAccountTest {
protected:
    std::unique_ptr<Sheet> open(AccountDialogKind kind)
    {
        // Each sheet gets a fresh environment() on the fixture's hub, so presses land in calls and
        // posted outcomes reach it.
        return std::make_unique<Sheet>(static_cast<int>(kind), environment());
    }
};

// --- What typing does to the action ----------------------------------------

TEST_F(AccountSheetContentTest, TheFourthPasswordCharacterShowsTheLogInAction)
{
    auto sheet = open(AccountDialogKind::loginAccount);
    ZIRVPanelMenuList* list = sheet->body().actionList();
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("abc"));
    // An opacity of 0.0 together with a disabled list is the hidden state. Three characters fail
    // the password rule.
    EXPECT_EQ(list->actionOpacity(), 0.0);
    EXPECT_FALSE(list->isEnabled());
    // Clicking the disabled, hidden button must reach no operation.
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(calls.empty());

    // The fourth character satisfies the rule. The opacity goes to 1.0 and the list is enabled, so
    // the next click records the log-in.
    QTest::keyClicks(sheet->field(1), QStringLiteral("d"));
    EXPECT_EQ(list->actionOpacity(), 1.0);
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(sheet->actionButton()->isVisible());
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string> {"loginAccount [coach@example.org] [abcd]"});
}

TEST_F(AccountSheetContentTest, CreateAccountStaysHiddenWhileTheVerificationDiffersInCase)
{
    auto sheet = open(AccountDialogKind::createAccount);
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("secret1"));
    // "Secret1" and "secret1" fail the exact verification, so the action stays hidden as well as
    // disabled.
    EXPECT_EQ(sheet->body().actionList()->actionOpacity(), 0.0);
    EXPECT_FALSE(sheet->body().actionList()->isEnabled());
    // The field is cleared first, because keyClicks appends to the existing text.
    sheet->field(2)->clear();
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret1"));
    EXPECT_EQ(sheet->body().actionList()->actionOpacity(), 1.0);
    EXPECT_TRUE(sheet->body().actionList()->isEnabled());
}

// While the action is hidden or dimmed, the field whose rule does not hold
// says what it still asks for; an empty field says nothing.
TEST_F(AccountSheetContentTest, UnderAFieldStandsWhatItsRuleStillAsksFor)
{
    const QString email = QStringLiteral("Enter a whole email address, such as name@example.org");
    const QString tooShort = QStringLiteral("The password needs at least 4 characters");
    const QString differ = QStringLiteral("The two passwords differ");
    const QString same = QStringLiteral("The new password is the same as the current one");
    struct Case {
        const char* name;
        AccountDialogKind kind;
        QStringList typed;
        QStringList rules;
    };
    // "coach" fails the address rule and "abc" fails the length rule, so both labels show. In the
    // create case the empty address field says nothing. The mismatch is reported under the
    // verification field. In the change case the sameness is reported under the new-password
    // field, while the verification, equal to the new password, says nothing.
    const std::vector<Case> cases = {
        {"log in, no address, short password", AccountDialogKind::loginAccount, {"coach", "abc"}, {email, tooShort}},
        {"log in, all rules hold", AccountDialogKind::loginAccount, {"coach@example.org", "abcd"}, {"", ""}},
        {"create, verification differs in case", AccountDialogKind::createAccount, {"", "Secret1", "secret1"},
         {"", "", differ}},
        {"change, new equals current", AccountDialogKind::changePassword, {"secret1", "secret1", "secret1"},
         {"", same, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(c.kind);
        // Fields are typed in order, and the rules are re-evaluated after each key.
        for (qsizetype i = 0; i < c.typed.size(); ++i)
            QTest::keyClicks(sheet->field(static_cast<int>(i)), c.typed[i]);
        const QList<QLabel*>& labels = sheet->body().ruleLabels();
        ASSERT_EQ(labels.size(), c.rules.size());
        for (qsizetype i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i]->text(), c.rules[i]) << i;
            // isVisibleTo is checked against the body, so the result depends only on the label's
            // own state.
            EXPECT_EQ(labels[i]->isVisibleTo(&sheet->body()), !c.rules[i].isEmpty()) << i;
        }
    }
}

TEST_F(AccountSheetContentTest, APastedEmailAddressLosesTheBlanksAroundIt)
{
    auto sheet = open(AccountDialogKind::loginAccount);
    // insert acts like a paste. The field drops the tab, the spaces and the line break around the
    // address.
    sheet->field(0)->insert(QStringLiteral(" \tcoach@example.org  \n"));
    EXPECT_EQ(sheet->field(0)->text(), QStringLiteral("coach@example.org"));
    EXPECT_TRUE(sheet->body().ruleLabels().at(0)->text().isEmpty());
    // Blanks around the password are kept.
    QTest::keyClicks(sheet->field(1), QStringLiteral(" abcd "));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    // Passwords are sent as typed.
    EXPECT_EQ(calls, std::vector<std::string> {"loginAccount [coach@example.org] [ abcd ]"});
}

TEST_F(AccountSheetContentTest, ChangePasswordDimsWhileTheNewPasswordEqualsTheCurrentOne)
{
    auto sheet = open(AccountDialogKind::changePassword);
    QTest::keyClicks(sheet->field(0), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret1"));
    // The dimmed level is 0.3, not 0.0: every rule holds except the one that the new password
    // differs. EXPECT_DOUBLE_EQ is used because 0.3 is not exact in binary.
    EXPECT_DOUBLE_EQ(sheet->body().actionList()->actionOpacity(), 0.3);
    EXPECT_FALSE(sheet->body().actionList()->isEnabled());
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    // Return in a field is refused while dimmed, as the click is.
    QTest::keyClick(sheet->field(2), Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
}

// --- The keyboard ---------------------------------------------------------

TEST_F(AccountSheetContentTest, ReturnInAFieldPressesOnlyWhileTheActionIsUsable)
{
    auto sheet = open(AccountDialogKind::loginAccount);
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    // Return with only the address filled presses nothing, and neither does the keypad Enter after
    // a three-character password.
    QTest::keyClick(sheet->field(0), Qt::Key_Return);
    QTest::keyClicks(sheet->field(1), QStringLiteral("abc"));
    QTest::keyClick(sheet->field(1), Qt::Key_Enter);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sheet->dialog.isVisible());  // nor did it reach a default button

    QTest::keyClicks(sheet->field(1), QStringLiteral("d"));
    // Return presses from any field once all rules hold, not only from the last field.
    QTest::keyClick(sheet->field(0), Qt::Key_Return);
    EXPECT_EQ(calls, std::vector<std::string> {"loginAccount [coach@example.org] [abcd]"});
    EXPECT_TRUE(sheet->body().model().isNetworkProcessing());
}

TEST_F(AccountSheetContentTest, FocusStartsInTheFirstFieldAndTabRunsThroughFieldsActionAndClose)
{
    auto sheet = open(AccountDialogKind::createAccount);
    // Focus is checked only once the dialog is active, because focusWidget is null for an inactive
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet->dialog));
    EXPECT_EQ(QApplication::focusWidget(), sheet->field(0));
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret1"));

    std::vector<QWidget*> order;
    // Records the focus before each of five Tab presses. The action button is reachable only
    // because valid input has enabled it.
    for (int i = 0; i < 5; ++i) {
        order.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (std::vector<QWidget*> {sheet->field(0), sheet->field(1), sheet->field(2),
                                             sheet->actionButton(), sheet->content->closeButton()}));
}

TEST_F(AccountSheetContentTest, EscapeInAFieldClosesTheSheetDialog)
{
    auto sheet = open(AccountDialogKind::loginAccount);
    // The content does not consume Escape, so it reaches the QDialog. Rejected tells this apart
    // from a dismissal, which accepts.
    QTest::keyClick(sheet->field(0), Qt::Key_Escape);
    EXPECT_FALSE(sheet->dialog.isVisible());
    EXPECT_EQ(sheet->dialog.result(), QDialog::Rejected);
}

TEST_F(AccountSheetContentTest, EveryFieldAndButtonHasAnAccessibleName)
{
    // Covers all four kinds, including log-out with its own body.
    for (AccountDialogKind kind : {AccountDialogKind::loginAccount, AccountDialogKind::createAccount,
                                   AccountDialogKind::changePassword, AccountDialogKind::logoutAccount}) {
        auto sheet = open(kind);
        SCOPED_TRACE(sheet->content->titleLabel()->text().toStdString());
        for (QLineEdit* field : sheet->content->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(field->accessibleName().isEmpty()) << field->objectName().toStdString();
            // Each field's accessible name is the same text as its placeholder.
            EXPECT_EQ(field->accessibleName(), field->placeholderText());
        }
        for (QAbstractButton* button : sheet->content->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty())
                << button->objectName().toStdString();
        EXPECT_EQ(sheet->content->closeButton()->accessibleName(), QStringLiteral("Close"));
    }
}

// --- Layout ---------------------------------------------------------------

TEST_F(AccountSheetContentTest, TheFrameAndTheFormOfEachRequestDialog)
{
    struct Case {
        AccountDialogKind kind;
        QString title;
        QString identifier;
        QStringList placeholders;
        std::vector<bool> masked;
    };
    // The identifier becomes the action button's objectName. masked gives the expected echo mode
    // per field, and all three change-password fields are masked.
    const Case cases[] = {
        {AccountDialogKind::loginAccount, QStringLiteral("Log in"), QStringLiteral("loginaccount"),
         {QStringLiteral("Email address"), QStringLiteral("Password")}, {false, true}},
        {AccountDialogKind::createAccount, QStringLiteral("Create account"), QStringLiteral("createaccount"),
         {QStringLiteral("Email address"), QStringLiteral("Password"), QStringLiteral("Verify password")},
         {false, true, true}},
        {AccountDialogKind::changePassword, QStringLiteral("Change password"), QStringLiteral("changepassword"),
         {QStringLiteral("Current password"), QStringLiteral("New password"), QStringLiteral("Verify new password")},
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        auto sheet = open(c.kind);
        EXPECT_EQ(sheet->content->titleLabel()->text(), c.title);
        EXPECT_TRUE(sheet->content->titleLabel()->font().bold());
        EXPECT_EQ(sheet->content->titleLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        EXPECT_EQ(sheet->content->closeButton()->text(), QStringLiteral("Close"));
        // Close sits at the right end of the header.
        const QRect close = sheet->content->closeButton()->geometry();
        // A left edge past half the content's width puts Close in the right half of the header.
        EXPECT_GT(close.left(), sheet->content->width() / 2);

        const QList<QLineEdit*>& fields = sheet->body().fields();
        ASSERT_EQ(fields.size(), c.placeholders.size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i]->placeholderText(), c.placeholders[i]);
            EXPECT_EQ(fields[i]->echoMode() == QLineEdit::Password, c.masked[static_cast<size_t>(i)]);
            EXPECT_TRUE(fields[i]->text().isEmpty());
        }
        QWidget* form = sheet->body().form();
        // The form is at least 600 by 400.
        EXPECT_GE(form->width(), 600);
        EXPECT_GE(form->height(), 400);
        // Fields, then the action, then the message at the bottom.
        EXPECT_LT(fields.last()->geometry().bottom(), sheet->body().actionList()->geometry().top());
        const PanelMenuActions& actions = sheet->body().actionList()->panelMenuActionsGroup();
        ASSERT_EQ(actions.size(), 1u);
        // Each request dialog has exactly one action, with id 1, the checkmark image and
        // displayOrder 1.
        EXPECT_EQ(actions[0].id, 1);
        EXPECT_EQ(actions[0].imageName, QStringLiteral("checkmark.circle"));
        EXPECT_EQ(actions[0].displayOrder, 1);
        EXPECT_EQ(sheet->actionButton()->objectName(), c.identifier);
        // The overlay stays hidden until a press.
        EXPECT_FALSE(sheet->body().busyOverlay()->isVisible());
        // The sheet asks for room for the whole form (margins 16 around it),
        // and scrolls only when it gets less.
        auto* scroll = sheet->body().findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // 600 + 2 * 16 = 632 wide and 400 + 16 = 416 high. widgetResizable lets the form grow with
        // the sheet.
        EXPECT_GE(scroll->sizeHint().width(), 600 + 2 * 16);
        EXPECT_GE(scroll->sizeHint().height(), 400 + 16);
        EXPECT_TRUE(scroll->widgetResizable());
    }
}

TEST_F(AccountSheetContentTest, AnyOtherKindIsAnEmptySheet)
{
    // These values are expected to name no dialog kind. The content is made without a parent and
    // owned by unique_ptr.
    for (int kind : {0, 5, -1}) {
        std::unique_ptr<AccountSheetContent> content(makeAccountSheetContent(kind, environment()));
        EXPECT_TRUE(content->findChildren<QWidget*>().isEmpty()) << kind;
        // An empty sheet has no Close button, so closeButton() returns nullptr.
        EXPECT_EQ(content->closeButton(), nullptr);
    }
}

// --- A request ------------------------------------------------------------

TEST_F(AccountSheetContentTest, TheOverlayCoversTheFormWhileBusyAndGoesOnTheOutcome)
{
    auto sheet = open(AccountDialogKind::loginAccount);
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("wrong"));
    // Return presses the log-in, which records loginAccount and makes the model busy.
    QTest::keyClick(sheet->field(1), Qt::Key_Return);

    NetworkBusyOverlayWidget* overlay = sheet->body().busyOverlay();
    ASSERT_TRUE(overlay->isVisible());
    // The overlay covers the whole form, the form is disabled, and focus has left the password
    // field.
    EXPECT_TRUE(overlay->geometry().contains(sheet->body().form()->geometry()));
    EXPECT_EQ(overlay->statusLabel()->text(), QStringLiteral("Logging in…"));
    EXPECT_FALSE(sheet->body().form()->isEnabled());
    EXPECT_FALSE(sheet->field(1)->hasFocus());

    // Cancel in the overlay cancels the log-in; its outcome ends the busy state.
    ASSERT_TRUE(overlay->cancelButton()->isVisible());
    // Cancel only asks for cancellation. The overlay stays until the outcome is posted.
    QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(calls.back(), "cancelLoginAccount");
    EXPECT_TRUE(overlay->isVisible());
    // No events are pumped, so the outcome is expected to take effect during post itself.
    post(Action::loginAccount, false, QStringLiteral("You cancelled logging in"));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(sheet->body().form()->isEnabled());
    // The cancelled outcome shows as a message. The action is usable again and the sheet stays
    // open.
    EXPECT_TRUE(sheet->body().responseMessage()->isVisible());
    EXPECT_EQ(sheet->body().responseMessage()->messageLabel()->text(), QStringLiteral("You cancelled logging in"));
    EXPECT_TRUE(sheet->body().actionList()->isEnabled());
    EXPECT_TRUE(sheet->dialog.isVisible());
}

TEST_F(AccountSheetContentTest, CloseDismissesAtOnceAndKeepsTheRequestAndTheLastResponse)
{
    auto sheet = open(AccountDialogKind::createAccount);
    QSignalSpy dismissed(sheet->content, &AccountSheetContent::dismissed);
    QTest::keyClicks(sheet->field(0), QStringLiteral("coach@example.org"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret1"));
    QTest::keyClick(sheet->field(2), Qt::Key_Return);
    ASSERT_TRUE(sheet->body().model().isNetworkProcessing());

    // Close dismisses while the request is still running.
    QTest::mouseClick(sheet->content->closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(sheet->dialog.isVisible());
    // Destroying the sheet neither cancels nor repeats the request. calls holds only
    // createAccount.
    sheet.reset();
    EXPECT_EQ(calls, std::vector<std::string> {"createAccount [coach@example.org] [Secret1]"});

    // Posted with no sheet open, the outcome lands in responses. The next sheet of the same kind
    // shows it.
    post(Action::createAccount, false, QStringLiteral("That account already exists"));
    sheet = open(AccountDialogKind::createAccount);
    EXPECT_TRUE(sheet->body().responseMessage()->isVisible());
    EXPECT_EQ(sheet->body().responseMessage()->messageLabel()->text(), QStringLiteral("That account already exists"));

    // Closing with a message in view leaves it for the next opening too.
    QTest::mouseClick(sheet->content->closeButton(), Qt::LeftButton);
    // Closing does not clear the stored message.
    EXPECT_EQ(responses.forKind(AccountDialogKind::createAccount)->userMessage(),
              QStringLiteral("That account already exists"));
}

TEST_F(AccountSheetContentTest, ASuccessDismissesTheSheetAfterItHasShown)
{
    auto sheet = open(AccountDialogKind::changePassword);
    QSignalSpy dismissed(sheet->content, &AccountSheetContent::dismissed);
    QTest::keyClicks(sheet->field(0), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret2"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret2"));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    // A successful outcome ends the busy state, shows the message and disables the action.
    post(Action::changePasswordAccount, true, QStringLiteral("Your password was changed"));
    EXPECT_FALSE(sheet->body().busyOverlay()->isVisible());
    EXPECT_TRUE(sheet->body().responseMessage()->isVisible());
    EXPECT_FALSE(sheet->body().actionList()->isEnabled());
    // Dismissal is not immediate, so the message stays in view for a while. It follows within 3s.
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_TRUE(pumpUntil([&] { return dismissed.count() > 0; }, 3s));
    EXPECT_FALSE(sheet->dialog.isVisible());
}

TEST_F(AccountSheetContentTest, CancelInTheChangePasswordOverlayOnlyTakesTheOverlayAway)
{
    auto sheet = open(AccountDialogKind::changePassword);
    QTest::keyClicks(sheet->field(0), QStringLiteral("Secret1"));
    QTest::keyClicks(sheet->field(1), QStringLiteral("Secret2"));
    QTest::keyClicks(sheet->field(2), QStringLiteral("Secret2"));
    QTest::keyClick(sheet->field(2), Qt::Key_Return);
    ASSERT_TRUE(sheet->body().busyOverlay()->isVisible());
    // In change password, Cancel hides the overlay but calls no cancel operation. The request
    // stays under way.
    QTest::mouseClick(sheet->body().busyOverlay()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->body().busyOverlay()->isVisible());
    EXPECT_EQ(calls, std::vector<std::string> {"changePasswordAccount [Secret1] [Secret2]"});
    // The later outcome is still shown in the same sheet.
    post(Action::changePasswordAccount, false, QStringLiteral("The password could not be changed"));
    EXPECT_EQ(sheet->body().responseMessage()->messageLabel()->text(),
              QStringLiteral("The password could not be changed"));
}

// --- Log out --------------------------------------------------------------

TEST_F(AccountSheetContentTest, LoggingOutCallsLogoutAccountAndDismissesAtOnce)
{
    auto sheet = open(AccountDialogKind::logoutAccount);
    // The log-out body is a different view type from the request bodies, so it is cast here
    // instead of through body().
    auto* body = qobject_cast<LogoutAccountBodyView*>(sheet->content->body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(sheet->content->titleLabel()->text(), QStringLiteral("Log out"));
    EXPECT_FALSE(body->explanationLabel()->text().isEmpty());
    EXPECT_FALSE(body->findChildren<StandardBackgroundView*>().isEmpty());
    QSignalSpy dismissed(sheet->content, &AccountSheetContent::dismissed);
    QAbstractButton* logout = body->actionList()->buttons().value(0);
    ASSERT_NE(logout, nullptr);
    EXPECT_EQ(logout->objectName(), QStringLiteral("logoutaccount"));
    // Pressing log out calls logoutAccount and dismisses at once, without waiting for an outcome.
    QTest::mouseClick(logout, Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string> {"logoutAccount"});
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(sheet->dialog.isVisible());
}

} // namespace
} // namespace zirv::window
