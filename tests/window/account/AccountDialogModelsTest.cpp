// The logic of the account dialogs without widgets: when the action is
// usable, what pressing it calls, how outcomes end the busy state, what
// lastResponse keeps between openings, and the overlay's cancel per dialog.

#include "AccountDialogTestSupport.h"

#include "app/window/account/AccountDialogKeys.h"

#include "tests/support/EventPump.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTranslator>

#include <string>
#include <vector>

namespace zirv::window {
namespace {

using namespace std::chrono_literals;
using test::Action;
using test::pumpFor;
using test::pumpUntil;

// The address typed in most cases; the expected call strings spell it out, so changing it means
// changing them too.
const QString email = QStringLiteral("coach@example.org");

class AccountDialogModelTest : public test::RecordedAccountTest {
protected:
    // Builds the dialog model for `kind` from the fixture's environment and counts each
    // closeRequested in `closes`. A test closes the dialog by resetting the returned pointer and
    // reopens it by calling open again.
    std::unique_ptr<AccountRequestDialogModel> open(AccountDialogKind kind)
    {
        auto model = makeAccountRequestDialogModel(kind, environment());
        QObject::connect(model.get(), &AccountRequestDialogModel::closeRequested, [this] { ++closes; });
        return model;
    }

    static void type(AccountRequestDialogModel& model, const std::vector<QString>& texts)
    {
        // Field i receives texts[i]. With fewer texts than fields, the remaining fields keep what
        // they held, which is empty on a freshly opened model.
        for (size_t i = 0; i < texts.size(); ++i)
            model.setFieldText(static_cast<int>(i), texts[i]);
    }

    // What the message view shows: "" or "failure: ..." / "success: ...".
    static std::string shown(AccountRequestDialogModel& model)
    {
        const NetworkResponseMessage& message = model.responseMessage();
        if (!message.isShown())
            return {};
        return (message.userMessageIsSuccess() ? "success: " : "failure: ") + message.userMessage().toStdString();
    }

    // Counts closes across every model opened in one test, not per model.
    int closes = 0;
};

// --- When the action is usable -------------------------------------------

struct InputCase {
    const char* name;
    AccountDialogKind kind;
    std::vector<QString> texts;
    bool usable;
    // The expected dimming of the action. Unusable log-in and create dialogs use 0.0, while an
    // unusable password-change dialog uses 0.3.
    double opacity;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const InputCase& c, std::ostream* out)
{
    *out << c.name;
}

class ActionUsability : public AccountDialogModelTest, public ::testing::WithParamInterface<InputCase> {};

// Four views of the same rule must agree: usable, valid, the opacity, and press. Press returns
// true and records exactly one call only when the input is usable, and records nothing otherwise.
TEST_P(ActionUsability, FollowsTheInputRules)
{
    auto model = open(GetParam().kind);
    type(*model, GetParam().texts);
    EXPECT_EQ(model->actionUsable(), GetParam().usable);
    EXPECT_EQ(model->isInputValid(), GetParam().usable);
    EXPECT_DOUBLE_EQ(model->actionOpacity(), GetParam().opacity);
    EXPECT_EQ(model->press(), GetParam().usable);
    EXPECT_EQ(calls.size(), GetParam().usable ? 1u : 0u);
}

// One visible character made of two UTF-16 units. Three of them are six units, yet the
// three-sequence case is unusable while four is usable, so the minimum length counts what the user
// sees, not units.
const QString eAcuteSequence = QStringLiteral("e\u0301");

// A log-in password needs four characters: three are refused, four accepted. Verification compares
// case-sensitively. An address whose domain starts with a hyphen is refused. The last argument
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionUsability,
    ::testing::Values(
        InputCase {"LogInNothingTyped", AccountDialogKind::loginAccount, {}, false, 0.0},
        InputCase {"LogInThreeCharacters", AccountDialogKind::loginAccount, {email, QStringLiteral("abc")}, false, 0.0},
        InputCase {"LogInFourCharacters", AccountDialogKind::loginAccount, {email, QStringLiteral("abcd")}, true, 1.0},
        InputCase {"LogInThreeCombiningSequences", AccountDialogKind::loginAccount, {email, eAcuteSequence.repeated(3)}, false,
                   0.0},
        InputCase {"LogInFourCombiningSequences", AccountDialogKind::loginAccount, {email, eAcuteSequence.repeated(4)}, true,
                   1.0},
        // The blanks of a pasted address are dropped.
        InputCase {"LogInAddressWithATrailingBlank", AccountDialogKind::loginAccount,
                   {email + QLatin1Char(' '), QStringLiteral("abcd")}, true, 1.0},
        InputCase {"CreateVerified", AccountDialogKind::createAccount,
                   {email, QStringLiteral("Secret1"), QStringLiteral("Secret1")}, true, 1.0},
        InputCase {"CreateVerifyDiffersOnlyInCase", AccountDialogKind::createAccount,
                   {email, QStringLiteral("Secret1"), QStringLiteral("secret1")}, false, 0.0},
        InputCase {"CreateBadAddress", AccountDialogKind::createAccount,
                   {QStringLiteral("coach@-gym.org"), QStringLiteral("Secret1"), QStringLiteral("Secret1")}, false,
                   0.0},
        InputCase {"ChangeValid", AccountDialogKind::changePassword,
                   {QStringLiteral("Secret1"), QStringLiteral("Secret2"), QStringLiteral("Secret2")}, true, 1.0},
        InputCase {"ChangeNewEqualsCurrent", AccountDialogKind::changePassword,
                   {QStringLiteral("Secret1"), QStringLiteral("Secret1"), QStringLiteral("Secret1")}, false, 0.3},
        InputCase {"ChangeVerifyDiffers", AccountDialogKind::changePassword,
                   {QStringLiteral("Secret1"), QStringLiteral("Secret2"), QStringLiteral("secret2")}, false, 0.3},
        InputCase {"ChangeCurrentTooShort", AccountDialogKind::changePassword,
                   {QStringLiteral("abc"), QStringLiteral("Secret2"), QStringLiteral("Secret2")}, false, 0.3}),
    [](const auto& info) { return std::string(info.param.name); });

// Signals fire only on an actual change. Three characters leave the action unusable and emit
// nothing. The fourth emits "usable" before the new opacity. Setting the same text again emits
// neither a second time.
TEST_F(AccountDialogModelTest, TheFourthCharacterShowsTheActionAndAnnouncesIt)
{
    auto model = open(AccountDialogKind::loginAccount);
    std::vector<std::string> changes;
    QObject::connect(model.get(), &AccountRequestDialogModel::actionUsableChanged,
                     [&](bool usable) { changes.push_back(usable ? "usable" : "unusable"); });
    QObject::connect(model.get(), &AccountRequestDialogModel::actionOpacityChanged,
                     [&](double opacity) { changes.push_back("opacity " + std::to_string(opacity)); });
    type(*model, {email, QStringLiteral("abc")});
    EXPECT_TRUE(changes.empty());
    model->setFieldText(1, QStringLiteral("abcd"));
    model->setFieldText(1, QStringLiteral("abcd"));
    EXPECT_EQ(changes, (std::vector<std::string> {"usable", "opacity 1.000000"}));
}

// --- Pressing -------------------------------------------------------------

struct PressCase {
    const char* name;
    AccountDialogKind kind;
    std::vector<QString> texts;
    // The line the fixture records for the call, with each argument in brackets exactly as it was
    // passed.
    std::string call;
    const char* busyKey;
};

void PrintTo(const PressCase& c, std::ostream* out)
{
    *out << c.name;
}

class Pressing : public AccountDialogModelTest, public ::testing::WithParamInterface<PressCase> {};

// Before opening, a failure is stored for the kind. Opening shows it; pressing clears it both on
// screen and in the shared store. Texts reach the call as typed: passwords keep their blanks and
// the address keeps its letter case.
TEST_P(Pressing, ClearsTheLastResponseTurnsBusyAndCallsWithTheTextsAsTyped)
{
    // The last-response store outlives each dialog and is shared between openings of the same
    // kind.
    AccountLastResponse& last = *responses.forKind(GetParam().kind);
    PayloadNotifyEventMessageNetwork earlier;
    // The earlier message is recorded under this kind's own action id.
    earlier.actionId = last.actionId();
    earlier.userMessage = QStringLiteral("an earlier failure");
    last.record(earlier);

    auto model = open(GetParam().kind);
    EXPECT_EQ(shown(*model), "failure: an earlier failure");
    int started = 0;
    QObject::connect(model.get(), &AccountRequestDialogModel::requestStarted, [&] { ++started; });
    type(*model, GetParam().texts);
    ASSERT_TRUE(model->press());

    EXPECT_EQ(started, 1);
    EXPECT_EQ(calls, std::vector<std::string> {GetParam().call});
    EXPECT_TRUE(model->isNetworkProcessing());
    EXPECT_FALSE(model->actionUsable());
    EXPECT_EQ(shown(*model), "");
    EXPECT_EQ(last.userMessage(), QString());
    EXPECT_TRUE(model->busyOverlay().allowCancel());
    EXPECT_EQ(model->busyOverlay().statusText(), localisedMessage(GetParam().busyKey, QString()));
    // Busy: a second press does nothing.
    EXPECT_FALSE(model->press());
    EXPECT_EQ(calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pressing,
    ::testing::Values(PressCase {"LogIn", AccountDialogKind::loginAccount, {email, QStringLiteral(" pa ss ")},
                                 "loginAccount [coach@example.org] [ pa ss ]", accountKey::loggingIn},
                      PressCase {"CreateAccount", AccountDialogKind::createAccount,
                                 {QStringLiteral("New.Coach@Example.org"), QStringLiteral("Pass "),
                                  QStringLiteral("Pass ")},
                                 "createAccount [New.Coach@Example.org] [Pass ]", accountKey::creatingAccount},
                      PressCase {"ChangePassword", AccountDialogKind::changePassword,
                                 {QStringLiteral(" old1"), QStringLiteral("new2 "), QStringLiteral("new2 ")},
                                 "changePasswordAccount [ old1] [new2 ]", accountKey::changingAccount}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Outcomes -------------------------------------------------------------

TEST_F(AccountDialogModelTest, AFailedLogInShowsItsMessageAgainAfterReopeningUntilTheNextAttempt)
{
    // A failure ends the busy state, makes the action usable again and never closes the dialog.
    // Its message survives two reopenings, which start with empty fields, and is cleared only by
    // the next press.
    auto model = open(AccountDialogKind::loginAccount);
    type(*model, {email, QStringLiteral("wrong")});
    ASSERT_TRUE(model->press());
    post(Action::loginAccount, false, QStringLiteral("Login details are incorrect"));
    EXPECT_FALSE(model->isNetworkProcessing());
    EXPECT_EQ(shown(*model), "failure: Login details are incorrect");
    EXPECT_TRUE(model->actionUsable());

    model.reset();  // closed
    model = open(AccountDialogKind::loginAccount);
    EXPECT_EQ(shown(*model), "failure: Login details are incorrect");
    EXPECT_EQ(model->fieldText(0), QString());
    EXPECT_EQ(model->fieldText(1), QString());
    EXPECT_FALSE(model->isNetworkProcessing());

    model.reset();
    model = open(AccountDialogKind::loginAccount);
    EXPECT_EQ(shown(*model), "failure: Login details are incorrect");
    type(*model, {email, QStringLiteral("right")});
    ASSERT_TRUE(model->press());
    EXPECT_EQ(shown(*model), "");
    EXPECT_EQ(closes, 0);
}

// A success ends the busy state but holds the action back. The dialog stays open at 700 ms and
// closes no sooner than one second after the outcome. The stored message is then cleared, so the
// next opening shows nothing.
TEST_F(AccountDialogModelTest, ASuccessShowsForOneSecondThenClosesAndTheNextOpeningShowsNothing)
{
    auto model = open(AccountDialogKind::loginAccount);
    type(*model, {email, QStringLiteral("right")});
    ASSERT_TRUE(model->press());
    QElapsedTimer clock;
    // The clock starts before the outcome is posted, so the elapsed time bounds the close delay
    // from below.
    clock.start();
    post(Action::loginAccount, true, QStringLiteral("You are now logged in"));
    EXPECT_FALSE(model->isNetworkProcessing());
    EXPECT_EQ(shown(*model), "success: You are now logged in");
    EXPECT_FALSE(model->actionUsable());  // a success holds the action back while it shows

    pumpFor(700ms);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(shown(*model), "success: You are now logged in");
    ASSERT_TRUE(pumpUntil([&] { return closes > 0; }, 3s));
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(responses.forKind(AccountDialogKind::loginAccount)->userMessage(), QString());

    model.reset();
    model = open(AccountDialogKind::loginAccount);
    EXPECT_EQ(shown(*model), "");
}

// Only a network payload posted under eventMessageNetwork with the dialog's own action ends the
// wait. Other actions, a post with no payload, a data-sync payload, and the right payload posted
// under another notification are all ignored, so the dialog stays busy.
TEST_F(AccountDialogModelTest, OutcomesOfOtherKindsAndNotificationsWithoutTheRightPayloadChangeNothing)
{
    auto model = open(AccountDialogKind::loginAccount);
    type(*model, {email, QStringLiteral("right")});
    ASSERT_TRUE(model->press());

    post(Action::createAccount, false, QStringLiteral("You cancelled the account creation"));
    post(Action::changePasswordAccount, true, QStringLiteral("Your password was changed"));
    hub.post(notify::eventMessageNetwork);
    PayloadNotifyEventMessageDataSync other;
    other.actionId = Action::loginAccount;
    other.success = true;
    hub.post(notify::eventMessageNetwork, other);
    PayloadNotifyEventMessageNetwork elsewhere;
    elsewhere.actionId = Action::loginAccount;
    elsewhere.userMessage = QStringLiteral("posted under another name");
    hub.post(notify::accountDataStoreModified, elsewhere);
    // Lets any queued deliveries arrive before the checks, so a late handling of one of these
    // posts would still be caught.
    pumpFor(100ms);

    EXPECT_TRUE(model->isNetworkProcessing());
    EXPECT_EQ(shown(*model), "");
    // Nobody asked the other kinds for an outcome: they keep nothing.
    EXPECT_EQ(responses.forKind(AccountDialogKind::createAccount)->userMessage(), QString());
    EXPECT_EQ(responses.forKind(AccountDialogKind::changePassword)->userMessage(), QString());
    EXPECT_EQ(closes, 0);
}

// Closing the dialog does not stop the request. While it is outstanding, its outcome is stored and
// shown by the next opening, which is not busy. The call is made only once.
TEST_F(AccountDialogModelTest, ARequestWhoseDialogWasClosedStillReportsToTheNextOpening)
{
    auto model = open(AccountDialogKind::createAccount);
    type(*model, {email, QStringLiteral("Secret1"), QStringLiteral("Secret1")});
    ASSERT_TRUE(model->press());
    model.reset();  // the close button: the request goes on

    post(Action::createAccount, false, QStringLiteral("That account already exists"));
    model = open(AccountDialogKind::createAccount);
    EXPECT_EQ(shown(*model), "failure: That account already exists");
    EXPECT_FALSE(model->isNetworkProcessing());
    EXPECT_EQ(calls, std::vector<std::string> {"createAccount [coach@example.org] [Secret1]"});

    // With nothing asked and no dialog open, outcomes are not listened for.
    model.reset();
    post(Action::createAccount, false, QStringLiteral("not asked for"));
    EXPECT_EQ(responses.forKind(AccountDialogKind::createAccount)->userMessage(),
              QStringLiteral("That account already exists"));
}

TEST_F(AccountDialogModelTest, ASuccessArrivingAfterTheDialogClosedDoesNotLinger)
{
    auto model = open(AccountDialogKind::loginAccount);
    type(*model, {email, QStringLiteral("right")});
    ASSERT_TRUE(model->press());
    model.reset();
    post(Action::loginAccount, true, QStringLiteral("You are now logged in"));
    // The success is stored first; the checks below wait for it to be cleared without any dialog
    // open.
    AccountLastResponse& last = *responses.forKind(AccountDialogKind::loginAccount);
    EXPECT_TRUE(last.userMessageIsSuccess());
    // Otherwise the next opening would hold its action back for good.
    EXPECT_TRUE(pumpUntil([&] { return last.userMessage().isEmpty(); }, 3s));
    EXPECT_FALSE(last.userMessageIsSuccess());
}

TEST_F(AccountDialogModelTest, AnOutcomeWhileOpenWithoutARequestIsShownToo)
{
    // The upload engine logs in again on its own; its outcome is a log-in outcome.
    auto model = open(AccountDialogKind::loginAccount);
    // No press was made, yet the failure is shown as the dialog's message.
    post(Action::loginAccount, false, QStringLiteral("The network connection was lost"));
    EXPECT_EQ(shown(*model), "failure: The network connection was lost");
}

// --- The overlay's cancel -------------------------------------------------

TEST_F(AccountDialogModelTest, CancellingALogInOrCreationWaitsForTheCancellationOutcome)
{
    // For log-in and creation, the overlay's cancel sends a cancel call and the dialog stays busy.
    // Only the following outcome ends the wait, shows its failure and makes the action usable
    // again. The calls are cleared per case because they accumulate across the loop.
    struct Case {
        AccountDialogKind kind;
        std::vector<QString> texts;
        std::string cancel;
        Action outcome;
    };
    for (const Case& c : {Case {AccountDialogKind::loginAccount, {email, QStringLiteral("Secret1")}, "cancelLoginAccount",
                                Action::loginAccount},
                          Case {AccountDialogKind::createAccount,
                                {email, QStringLiteral("Secret1"), QStringLiteral("Secret1")}, "cancelCreateAccount",
                                Action::createAccount}}) {
        SCOPED_TRACE(c.cancel);
        calls.clear();
        auto model = open(c.kind);
        type(*model, c.texts);
        ASSERT_TRUE(model->press());
        model->busyOverlay().cancel();
        EXPECT_EQ(calls.back(), c.cancel);
        EXPECT_TRUE(model->isNetworkProcessing());
        post(c.outcome, false, QStringLiteral("You cancelled"));
        EXPECT_FALSE(model->isNetworkProcessing());
        EXPECT_EQ(shown(*model), "failure: You cancelled");
        EXPECT_TRUE(model->actionUsable());
    }
}

// A password change has no cancel call. Cancelling only ends the busy state at once, leaving the
// single change call on record. The outcome still arrives after the dialog closes, is stored, and
// is shown by the next opening.
TEST_F(AccountDialogModelTest, CancellingAPasswordChangeOnlyTakesTheOverlayAwayAndItsOutcomeStillArrives)
{
    auto model = open(AccountDialogKind::changePassword);
    type(*model, {QStringLiteral("Secret1"), QStringLiteral("Secret2"), QStringLiteral("Secret2")});
    ASSERT_TRUE(model->press());
    model->busyOverlay().cancel();
    EXPECT_FALSE(model->isNetworkProcessing());
    EXPECT_EQ(calls, std::vector<std::string> {"changePasswordAccount [Secret1] [Secret2]"});
    EXPECT_TRUE(model->actionUsable());

    model.reset();
    post(Action::changePasswordAccount, false, QStringLiteral("The password could not be changed"));
    model = open(AccountDialogKind::changePassword);
    EXPECT_EQ(shown(*model), "failure: The password could not be changed");
}

// --- Records and texts ----------------------------------------------------

TEST_F(AccountDialogModelTest, TheActionRecordsAndFieldsOfTheRequestDialogs)
{
    // Checks each request dialog's action record (id, titles, support texts, image, order,
    // identifier) and each field's placeholder key, localised text, masking and name, in field
    // order.
    struct Case {
        AccountDialogKind kind;
        const char* title;
        const char* menuTitle;
        const char* supportText1;
        const char* supportText2;
        const char* identifier;
        std::vector<const char*> placeholders;
        std::vector<bool> masked;
        std::vector<QString> names;
    };
    using namespace accountKey;
    const Case cases[] = {
        {AccountDialogKind::loginAccount, loginAccountAction, loginAccountAction, loginAccountQualifier, nullptr,
         "loginaccount", {emailDescription, passwordDescription}, {false, true},
         {QStringLiteral("emailAddress"), QStringLiteral("password")}},
        {AccountDialogKind::createAccount, createAccountAction, createAccountAction, createAccountText1,
         createAccountText2, "createaccount", {emailDescription, passwordDescription, verifyPasswordDescription},
         {false, true, true},
         {QStringLiteral("emailAddress"), QStringLiteral("password"), QStringLiteral("verifyPassword")}},
        {AccountDialogKind::changePassword, changePasswordAction, changePasswordAction, changePasswordText, nullptr,
         "changepassword", {currentPasswordDescription, newPasswordDescription, verifyNewPasswordDescription},
         {true, true, true},
         {QStringLiteral("password"), QStringLiteral("newPassword"), QStringLiteral("verifyNewPassword")}},
    };
    // A null key maps to an empty string, so the dialogs without a second support text must leave
    // it empty.
    const auto text = [](const char* key) { return key ? localisedMessage(key, QString()) : QString(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto model = open(c.kind);
        EXPECT_EQ(model->title(), text(c.title));
        const UIDataItemPanelMenuAction action = model->action();
        EXPECT_EQ(action.id, 1);
        EXPECT_EQ(action.menuTitle, text(c.menuTitle));
        EXPECT_EQ(action.supportText1, text(c.supportText1));
        EXPECT_EQ(action.supportText2, text(c.supportText2));
        EXPECT_EQ(action.imageName, QStringLiteral("checkmark.circle"));
        EXPECT_EQ(action.displayOrder, 1);
        EXPECT_EQ(action.accessibilityIdentifier, QString::fromLatin1(c.identifier));
        ASSERT_EQ(model->fields().size(), c.placeholders.size());
        for (size_t i = 0; i < c.placeholders.size(); ++i) {
            // Compares the key strings' contents, not their pointers.
            EXPECT_STREQ(model->fields()[i].placeholderKey, c.placeholders[i]);
            EXPECT_EQ(model->fields()[i].placeholderText, text(c.placeholders[i]));
            EXPECT_EQ(model->fields()[i].masked, c.masked[i]);
            EXPECT_EQ(model->fields()[i].name, c.names[i]);
        }
        // The record's handler is the press.
        EXPECT_FALSE(model->isNetworkProcessing());
    }
}

// The action record's handler behaves like press: it does nothing while the input is unusable, and
// makes the call once the input becomes valid.
TEST_F(AccountDialogModelTest, TheActionHandlerPresses)
{
    auto model = open(AccountDialogKind::loginAccount);
    const UIDataItemPanelMenuAction action = model->action();
    action.completionHandler();  // not usable yet
    EXPECT_TRUE(calls.empty());
    type(*model, {email, QStringLiteral("Secret1")});
    action.completionHandler();
    EXPECT_EQ(calls, std::vector<std::string> {"loginAccount [coach@example.org] [Secret1]"});
}

// Logging out has no fields. Its handler makes the logout call and requests close right away,
// without waiting for an outcome. The calls are cleared first so that only this one is checked.
TEST_F(AccountDialogModelTest, LoggingOutCallsLogoutAccountAndClosesAtOnce)
{
    LogoutAccountModel model(environment());
    std::vector<std::string> order;
    QObject::connect(&model, &LogoutAccountModel::closeRequested, [&] { order.push_back("close"); });
    calls.clear();
    const UIDataItemPanelMenuAction action = model.action();
    EXPECT_EQ(action.id, 1);
    EXPECT_EQ(action.menuTitle, localisedMessage(accountKey::logoutAccountAction, QString()));
    EXPECT_EQ(action.supportText1, localisedMessage(accountKey::logoutAccountQualifier, QString()));
    EXPECT_EQ(action.supportText2, QString());
    EXPECT_EQ(action.imageName, QStringLiteral("checkmark.circle"));
    EXPECT_EQ(action.displayOrder, 1);
    EXPECT_EQ(action.accessibilityIdentifier, QStringLiteral("logoutaccount"));
    EXPECT_EQ(model.explanation(), localisedMessage(accountKey::logoutAccountText, QString()));

    action.completionHandler();
    EXPECT_EQ(calls, std::vector<std::string> {"logoutAccount"});
    EXPECT_EQ(order, std::vector<std::string> {"close"});
}

// The numbers 1 to 4 map to create, log in, change password and log out. Every other number,
// including zero and negatives, maps to none.
TEST(AccountDialogKinds, AreTheWindowsNumbers)
{
    EXPECT_EQ(accountDialogKindOf(1), AccountDialogKind::createAccount);
    EXPECT_EQ(accountDialogKindOf(2), AccountDialogKind::loginAccount);
    EXPECT_EQ(accountDialogKindOf(3), AccountDialogKind::changePassword);
    EXPECT_EQ(accountDialogKindOf(4), AccountDialogKind::logoutAccount);
    EXPECT_EQ(accountDialogKindOf(0), AccountDialogKind::none);
    EXPECT_EQ(accountDialogKindOf(5), AccountDialogKind::none);
    EXPECT_EQ(accountDialogKindOf(-1), AccountDialogKind::none);
}

// Every key must load from both catalogs, be non-empty, differ between the two languages, and
// carry no '%' in English, since these texts are not filled with arguments.
TEST(AccountDialogTexts, EveryKeyIsInBothLanguages)
{
    QTranslator english, german;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/zirv2_en.qm")));
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/zirv2_de.qm")));
    for (const char* key : accountKey::all) {
        const QString en = english.translate(nullptr, key);
        const QString de = german.translate(nullptr, key);
        EXPECT_FALSE(en.isEmpty()) << key;
        EXPECT_FALSE(de.isEmpty()) << key;
        EXPECT_NE(en, de) << key;
        EXPECT_FALSE(en.contains(QLatin1Char('%'))) << key;
    }
}

// Rule hints may carry %1, but both languages must hold the same count of them, so one arg() call
// fills either text alike.
TEST(AccountDialogTexts, RuleHintsAreInBothLanguages)
{
    QTranslator english, german;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/zirv2_en.qm")));
    ASSERT_TRUE(german.load(QStringLiteral(":/i18n/zirv2_de.qm")));
    for (const char* key : accountKey::ruleHints) {
        const QString en = english.translate(nullptr, key);
        const QString de = german.translate(nullptr, key);
        EXPECT_FALSE(en.isEmpty()) << key;
        EXPECT_FALSE(de.isEmpty()) << key;
        EXPECT_NE(en, de) << key;
        EXPECT_EQ(en.count(QStringLiteral("%1")), de.count(QStringLiteral("%1"))) << key;
    }
}

// The catalog is process-wide. Models built after a load show that load's language, with de-DE
// listed first and "en" after it. The test loads English last, and that is the language it leaves
// in place.
TEST(AccountDialogTexts, FollowTheUsersLanguage)
{
    NotificationHub hub;
    AccountLastResponses responses;
    // Only the hub and the response store are set; the models here are read and never pressed.
    AccountDialogEnvironment environment;
    environment.hub = &hub;
    environment.lastResponses = &responses;
    MessageCatalog::shared().load({QStringLiteral("de-DE"), QStringLiteral("en")});
    {
        LoginAccountModel model(environment);
        EXPECT_EQ(model.title(), QStringLiteral("Anmelden"));
        EXPECT_EQ(model.fields()[0].placeholderText, QStringLiteral("E-Mail-Adresse"));
        EXPECT_EQ(model.busyOverlay().statusText(), QStringLiteral("Anmeldung läuft…"));
    }
    MessageCatalog::shared().load({QStringLiteral("en")});
    LoginAccountModel model(environment);
    EXPECT_EQ(model.title(), QStringLiteral("Log in"));
    EXPECT_EQ(model.busyOverlay().statusText(), QStringLiteral("Logging in…"));
}

} // namespace
} // namespace zirv::window
