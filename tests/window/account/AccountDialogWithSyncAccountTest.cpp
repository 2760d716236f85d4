// A request dialog's model on a real SyncAccount against a scripted backend on
// loopback: what the user typed reaches the backend unchanged, the outcome
// ends the busy state, a closed dialog's request still reports, and a success
// closes the dialog and leaves nothing for the next opening.

#include "app/window/account/AccountDialogModels.h"

#include "tests/backend/account/AccountTestSupport.h"

#include <nlohmann/json.hpp>

namespace zirv::test {
namespace {

using window::AccountDialogEnvironment;
using window::AccountDialogKind;
using window::AccountLastResponses;
using window::AccountOperations;
using window::LoginAccountModel;

// Each test opens the log-in model on the fixture's real account, so what it sends goes through
// the real operations to the scripted server. The fixture owns responses, so they outlive any
// model that is reset.
class AccountDialogWithSyncAccount : public AccountFixture {
protected:
    std::unique_ptr<LoginAccountModel> openLogIn()
    {
        AccountDialogEnvironment e;
        // Real operations bound to the fixture's account, not recording lambdas, so the request
        // actually reaches the server.
        e.operations = AccountOperations::of(*account);
        e.hub = &hub;
        e.lastResponses = &responses;
        auto model = std::make_unique<LoginAccountModel>(e);
        // Counts closeRequested. The lambda captures this, so a model must not outlive the
        // fixture.
        QObject::connect(model.get(), &LoginAccountModel::closeRequested, [this] { ++closes; });
        return model;
    }

    void answerLogIn(ScriptedReply answer)
    {
        // Every log-in POST to this path gets this answer until it is replaced.
        server.setReply("POST", "/api/zirvAccountLogin", std::move(answer));
    }

    AccountLastResponses responses;
    int closes = 0;
};

TEST_F(AccountDialogWithSyncAccount, ARefusedLogInSendsTheTextsAsTypedAndShowsTheRefusal)
{
    // A scripted answer that the test expects to read back as the refusal "Login details are
    // incorrect".
    answerLogIn(ScriptedReply(200, json(accountAnswer<accountLoginOutput>(21, 0))));
    auto model = openLogIn();
    model->setFieldText(0, QStringLiteral("Coach.Name+Gym@Example.org"));
    // Blanks around and inside the password stay. The test later checks that the request body
    // holds them unchanged.
    model->setFieldText(1, QStringLiteral(" wr ong "));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(model->press());
    EXPECT_TRUE(model->isNetworkProcessing());
    // Runs the event loop until the busy state ends or accountWait runs out. The result says which
    // happened.
    const bool ended = pumpUntil([&] { return !model->isNetworkProcessing(); }, accountWait);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);

    EXPECT_EQ(model->responseMessage().userMessage(), QStringLiteral("Login details are incorrect"));
    EXPECT_FALSE(model->responseMessage().userMessageIsSuccess());
    EXPECT_TRUE(model->actionUsable());
    ASSERT_EQ(server.requestCount(), 1u);
    const nlohmann::json sent = nlohmann::json::parse(server.requests().front().body);
    EXPECT_EQ(sent.at("securityEmail"), "Coach.Name+Gym@Example.org");
    EXPECT_TRUE(sent.at("securityPassword") == " wr ong ");  // not printed on failure
    EXPECT_EQ(closes, 0);
}

TEST_F(AccountDialogWithSyncAccount, ALogInWhoseDialogWasClosedStillReportsToTheNextOpening)
{
    // The delay lets the model be destroyed before the answer arrives, so only responses can
    // receive the outcome.
    answerLogIn(ScriptedReply(200, json(accountAnswer<accountLoginOutput>(21, 0))).withDelay(300ms));
    auto model = openLogIn();
    model->setFieldText(0, QStringLiteral("coach@example.org"));
    model->setFieldText(1, QStringLiteral("wrong"));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(model->press());
    model.reset();  // the close button
    // With no model alive, only the fixture-owned responses can hold the outcome, so the test
    // waits on its log-in entry.
    const bool arrived = pumpUntil(
        [&] { return !responses.forKind(AccountDialogKind::loginAccount)->userMessage().isEmpty(); }, accountWait);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);

    // A fresh model reads the stored outcome at construction and is not busy, because the earlier
    // request already ended.
    model = openLogIn();
    EXPECT_EQ(model->responseMessage().userMessage(), QStringLiteral("Login details are incorrect"));
    EXPECT_FALSE(model->isNetworkProcessing());
}

TEST_F(AccountDialogWithSyncAccount, ASuccessfulLogInClosesTheDialogAfterItsMessageHasShown)
{
    answerLogIn(ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    auto model = openLogIn();
    model->setFieldText(0, QStringLiteral("coach@example.org"));
    model->setFieldText(1, QStringLiteral("right"));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(model->press());
    const bool shown = pumpUntil([&] { return model->responseMessage().userMessageIsSuccess(); }, accountWait);
    // If the message never showed, the captured backend output is printed as a diagnostic.
    ASSERT_TRUE(shown) << ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(model->isNetworkProcessing());
    EXPECT_FALSE(model->actionUsable());
    // Closing follows the shown message after a delay, bounded here by 3s.
    const bool closed = pumpUntil([&] { return closes > 0; }, 3s);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    // Waits for the controller's background work so the stored password is written before it is
    // read.
    controller->waitForBackgroundTasks();
    // The log-in itself took effect (kept under the address as the backend spells it).
    EXPECT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == QStringLiteral("right"));

    model = openLogIn();
    // A success leaves no message for the next opening, unlike the refusal in the test above.
    EXPECT_FALSE(model->responseMessage().isShown());
}

} // namespace
} // namespace zirv::test
