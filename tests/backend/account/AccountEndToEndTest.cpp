// The account operations against the reference backend on loopback, with the
// program's own keychain (the keyring of the test session and a private file).

#include "AccountTestSupport.h"

#include "store/UtilUserDefaults.h"
#include "tests/devserver/DevServerHarness.h"

namespace zirv::test {
namespace {

// Runs the account operations against the reference dev server through an automatic keychain on a
// private file.
class AccountEndToEnd : public AccountFixture {
protected:
    void SetUp() override
    {
        // The base SetUp copies keychain into the account's environment, so the automatic keychain
        // has to replace the file one before it runs.
        keychain = UtilKeychain(UtilKeychain::Backend::automatic,
                                QString::fromStdString((dir / "private/credentials").string()));
        AccountFixture::SetUp();
        // Set after the base SetUp, this URL overrides the one pointing at the fixture's scripted
        // server; the SyncAccount already exists at that point.
        harness = std::make_unique<devserver::test::Harness>();
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(harness->server->backendUrl()));
    }
    // The keyring is shared, so this run's password is removed quietly before the base teardown;
    // the harness goes last.
    void TearDown() override
    {
        ::testing::internal::CaptureStdout();
        keychain.removeItem(keychainService, email);
        ::testing::internal::GetCapturedStdout();
        AccountFixture::TearDown();
        harness.reset();
    }

    // Runs one operation and answers the events it posted.
    std::vector<std::string> step(const std::function<void()>& action, size_t count)
    {
        // Answers only the events posted by this action, e.g. with 3 already recorded and count 2
        // it waits for 5 and returns the last two.
        const size_t before = events.size();
        printedWhile(action, before + count);
        return {events.begin() + static_cast<std::ptrdiff_t>(before), events.end()};
    }

    std::vector<std::string> logIn(const QString& password, const QString& typed = {})
    {
        // An empty typed address means the fixture's own spelling; a log-in posts an outcome and
        // accountDataStoreModified.
        return step([&] { account->loginAccount(typed.isEmpty() ? email : typed, password); }, 2);
    }

    std::unique_ptr<devserver::test::Harness> harness;
    // An address of this run only: the keyring is shared with other tests.
    const QString email = QStringLiteral("Coach.") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                          + QStringLiteral("@Example.org");
};

TEST_F(AccountEndToEnd, CreateLogInChangeThePasswordAndLogInWithTheNewOne)
{
    const std::string loggedIn = outcomeText(Action::loginAccount, true, QStringLiteral("You have been logged in to your account"));
    const std::string refused = outcomeText(Action::loginAccount, false, QStringLiteral("Login details are incorrect"));

    EXPECT_EQ(step([&] { account->createAccount(email, QStringLiteral("first secret")); }, 1),
              (std::vector<std::string> {
                  outcomeText(Action::createAccount, true, QStringLiteral("Your user account was created"))}));
    EXPECT_EQ(CDUser_Account().currentAccount(context()).value_or(User_Account()).email, email);
    // Creating the account also stores its password in the keychain.
    EXPECT_TRUE(storedPassword(email) == QStringLiteral("first secret"));
    EXPECT_TRUE(UtilUserDefaults::isUserLoggedIn(context()));

    // A refused log-in still posts accountDataStoreModified after its outcome.
    EXPECT_EQ(logIn(QStringLiteral("wrong")), (std::vector<std::string> {refused, "accountDataStoreModified"}));
    EXPECT_EQ(logIn(QStringLiteral("first secret")), (std::vector<std::string> {loggedIn, "accountDataStoreModified"}));

    EXPECT_EQ(step([&] { account->changePasswordAccount(QStringLiteral("first secret"), QStringLiteral("second secret")); }, 1),
              (std::vector<std::string> {
                  outcomeText(Action::changePasswordAccount, true, QStringLiteral("Your password was changed"))}));
    EXPECT_TRUE(storedPassword(email) == QStringLiteral("second secret"));

    // The old password is refused after the change.
    EXPECT_EQ(logIn(QStringLiteral("first secret")), (std::vector<std::string> {refused, "accountDataStoreModified"}));
    // The backend matches the address regardless of case and answers its own
    // spelling; the password follows the record.
    EXPECT_EQ(logIn(QStringLiteral("second secret"), email.toLower()),
              (std::vector<std::string> {loggedIn, "accountDataStoreModified"}));
    // A log-in under the lower-case spelling keeps the record's mixed-case address.
    EXPECT_TRUE(UtilUserDefaults::isUserLoggedIn(context()));
    EXPECT_EQ(CDUser_Account().currentAccount(context()).value_or(User_Account()).email, email);
    EXPECT_TRUE(storedPassword(email) == QStringLiteral("second secret"));

    // A second creation with an address already in use fails with its own message.
    EXPECT_EQ(step([&] { account->createAccount(email, QStringLiteral("third")); }, 1),
              (std::vector<std::string> {outcomeText(Action::createAccount, false,
                                                     QStringLiteral("A user account with this email address already exists"))}));

    // Logging out posts two events, leaves the user logged out and removes the password under both
    // spellings.
    EXPECT_EQ(step([&] { account->logoutAccount(); }, 2),
              (std::vector<std::string> {"userDataStoreModified", "notifyEventActionLogoutCompleted"}));
    EXPECT_FALSE(UtilUserDefaults::isUserLoggedIn(context()));
    EXPECT_FALSE(storedPassword(email));
    EXPECT_FALSE(storedPassword(email.toLower()));

    // The token of the last log-in no longer counts after a new log-in.
    EXPECT_EQ(logIn(QStringLiteral("second secret")), (std::vector<std::string> {loggedIn, "accountDataStoreModified"}));
}

} // namespace
} // namespace zirv::test
