// The account operations against a scripted backend on loopback: what each
// answer or failure does to the store and the keychain, what is posted and
// printed, and in which order.

#include "AccountTestSupport.h"

#include "BuildValues.h"
#include "backend/exchange/BackendEndpoints.h"
#include "backend/exchange/BackendExchange.h"
#include "app/core/UtilDateTime.h"
#include "store/StoreLocations.h"
#include "sync/SyncManager.h"
#include "tests/support/StdoutTap.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <mutex>

namespace zirv::test {
namespace {

// The log-in endpoint as the scripted server matches it; reply() scripts the same path written out
// literally.
const QString loginPath = QStringLiteral("/api/zirvAccountLogin");
// The access token a successful log-in is expected to store; it is also searched for in the
// console output.
const QUuid issuedToken {QStringLiteral("{0A1B2C3D-0000-4000-8000-00000000ABCD}")};
const QString loggedInText = QStringLiteral("You have been logged in to your account");

// A body that is not a JSON object parses to an empty object, so the key checks below fail instead
// of reading garbage.
QJsonObject bodyOf(const RecordedRequest& request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Sorted, so the expected key lists are written alphabetically and the check does not depend on
// the order the keys come in.
QStringList keysOf(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

using SyncAccountTest = AccountFixture;

// ---------------------------------------------------------------------------
// Log in

TEST_F(SyncAccountTest, LogInPrintsItsLinesInOrderAndStoresTheAccount)
{
    // A decoded success answer with HTTP 200; accountAnswer(1, 1) is the pair every success case
    // in this file uses.
    server.setReply("POST", loginPath.toStdString(),
                    ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    // User data is seeded so the snapshot can show the log-in erasing it ("configuration rows 0").
    seedUserData();
    const QString password = QStringLiteral("pässwörd 1");
    // printedWhile runs the call with stdout captured and waits until the fixture has recorded
    // this many events in all, here the outcome and the store notice; later calls in one test pass
    // running totals.
    const std::string out =
        printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), password); }, 2);

    // Only lines naming loginAccount, in the order printed; a missing or reordered step fails
    // here.
    EXPECT_EQ(linesWith(out, "loginAccount"),
              (std::vector<std::string> {" loginAccount started", " loginAccount .map completed",
                                         " loginAccount data returned", " loginAccount receiveCompletion finished",
                                         " loginAccount notification sent"}));
    // The outcome is posted before the account-data notice.
    EXPECT_EQ(events, (std::vector<std::string> {outcomeText(Action::loginAccount, true, loggedInText),
                                                 "accountDataStoreModified"}));
    // The answer's details; the user data erased until the next download.
    EXPECT_EQ(storeSnapshot(), "configuration rows 0, account Coach@Example.org token issued created "
                               "2023-05-01T10:20:30Z expiry 2025-06-30T12:00:00Z");
    EXPECT_TRUE(CDUser_Account().currentAccessToken(context()) == issuedToken);
    // The password is kept under the address the record holds, as the
    // backend spells it, where every later look-up starts.
    EXPECT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == password);
    // No item under the typed spelling, so there is exactly one password for this account.
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
    // Nothing secret reached the console.
    EXPECT_EQ(out.find(password.toStdString()), std::string::npos);
    // The token is searched for in upper case without braces, the form it takes in request bodies
    // (see the password change's currentSecurity).
    EXPECT_EQ(out.find(issuedToken.toString(QUuid::WithoutBraces).toUpper().toStdString()), std::string::npos);
    EXPECT_EQ(out.find(build::applicationSecret), std::string::npos);

    const std::vector<RecordedRequest> requests = server.requests();
    // Exactly one request: the log-in makes no second call before its outcome.
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject body = bodyOf(requests[0]);
    // Exactly these three keys, nothing more is sent.
    EXPECT_EQ(keysOf(body), (QStringList {"securityEmail", "securityPassword", "securityToken"}));
    EXPECT_EQ(body.value("securityEmail").toString(), QStringLiteral("coach@example.org"));
    EXPECT_TRUE(body.value("securityPassword").toString() == password);
    EXPECT_TRUE(body.value("securityToken").toString() == QString::fromUtf8(build::applicationSecret));
}

// One date case: the two date strings put into the answer and the two texts the stored record must
// show.
struct DateCase {
    const char* name;
    const char* subscriptionExpiry;
    const char* whenCreated;
    const char* storedExpiry;
    const char* storedCreated;
};

void PrintTo(const DateCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogInDates : public AccountFixture, public ::testing::WithParamInterface<DateCase> {};

// Each date in the answer is normalised to UTC with a Z and no fraction; an empty or unreadable
// creation date falls back to the fixture's clock. Traced: "2024-01-31T23:59:59.1234567" is stored
// as "2024-01-31T23:59:59Z", and the empty creation date becomes "2026-03-01T12:00:00Z".
TEST_P(LogInDates, FollowTheServerDateRuleAndFallBackToNow)
{
    auto answer = accountAnswer<accountLoginOutput>(1, 1);
    answer.subscriptionExpiry = QString::fromLatin1(GetParam().subscriptionExpiry);
    answer.whenCreated = QString::fromLatin1(GetParam().whenCreated);
    server.setReply("POST", loginPath.toStdString(), ScriptedReply(200, json(answer)));
    printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); }, 2);
    EXPECT_EQ(storeSnapshot(), std::string("configuration rows 0, account Coach@Example.org token issued created ")
                                   + GetParam().storedCreated + " expiry " + GetParam().storedExpiry);
}

// The cases cover seven fraction digits, a lower-case t, no zone at all (read as UTC), and a
// creation date that is not a date.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogInDates,
    ::testing::Values(
        // The fixture's clock stands at 2026-03-01 12:00 UTC.
        DateCase {"SevenFractionDigitsAndEmpty", "2024-01-31T23:59:59.1234567", "", "2024-01-31T23:59:59Z",
                  "2026-03-01T12:00:00Z"},
        DateCase {"LowerCaseAndNoDate", "2024-01-31t23:59:59.000", "not a date", "2024-01-31T23:59:59Z",
                  "2026-03-01T12:00:00Z"},
        DateCase {"WithoutZone", "2024-01-31T23:59:59", "2023-05-01T10:20:30Z", "2024-01-31T23:59:59Z",
                  "2023-05-01T10:20:30Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// A log-in that does not succeed changes neither the store nor the keychain.
struct LoginFault {
    // One failure case; the store, the earlier account's password and the events are checked the
    // same way for each.
    const char* name;
    // Run before the log-in to script the server's answer, or left empty when the backend address
    // is changed instead.
    std::function<void(TestHttpServer&)> script;
    const char* address; // the backend address, when not the scripted server
    // The expected message; may ask the server (the transport's own texts).
    std::function<QString(TestHttpServer&)> message;
    bool decoded; // an answer arrived: its completion announces the account data
};

void PrintTo(const LoginFault& c, std::ostream* out)
{
    *out << c.name;
}

// Scripts the log-in path, the same path loginPath holds.
void reply(TestHttpServer& server, ScriptedReply answer)
{
    server.setReply("POST", "/api/zirvAccountLogin", std::move(answer));
}

// The description the HTTP client itself gives for the failure of a request
// to the login path.
QString transportDescription(TestHttpServer&)
{
    // Sends a real request to the log-in endpoint outside the account object, so the expected text
    // is exactly the one the client gives when the server drops the connection.
    auto request = BackendExchange::buildRequest(endpoint::accountLogin, accountLoginInput {});
    std::optional<QString> failure;
    bool done = false;
    // The callback sets done last; pumpUntil runs the event loop until then or until accountWait
    // runs out.
    auto handle = BackendExchange::send(*request, [&](std::optional<std::string>, std::optional<QString> f) {
        failure = std::move(f);
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }, accountWait));
    EXPECT_TRUE(failure);
    // With no failure reported the EXPECT above already fails, and the visible placeholder keeps
    // the later comparison from passing by chance.
    return failure.value_or(QStringLiteral("(no failure)"));
}

class LogInFaults : public AccountFixture, public ::testing::WithParamInterface<LoginFault> {};

TEST_P(LogInFaults, PostTheirMessageAndChangeNothing)
{
    // An earlier account, its user data and its password are set up so the test can prove a failed
    // log-in touches none of them.
    const LoginFault& fault = GetParam();
    storeAccount(QUuid::createUuid(), QStringLiteral("earlier@example.org"));
    seedUserData();
    keychain.addItem(keychainService, QStringLiteral("earlier@example.org"), QStringLiteral("kept"));
    const std::string storeBefore = storeSnapshot();
    fault.script(server);
    // Asked after the server is scripted, because transportDescription sends its own request
    // against that script.
    const QString expected = fault.message(server);
    // Discards the probe request transportDescription may have made, so the server holds only the
    // log-in's requests.
    server.clearRequests();
    // Only the unresolvable-host case sets an address; hosts under .invalid never resolve.
    if (fault.address)
        qputenv("ZIRV_BACKEND_URL", fault.address);

    // A decoded answer yields the outcome and the account-data notice, two events; a transport or
    // decode failure yields only the outcome.
    const std::string out =
        printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("wrong")); },
                     fault.decoded ? 2 : 1);
    // Pumps on after the expected events, so a late extra event or store write would still be
    // caught.
    pumpFor(200ms);

    std::vector<std::string> expectedEvents {outcomeText(Action::loginAccount, false, expected)};
    if (fault.decoded)
        expectedEvents.push_back("accountDataStoreModified");
    EXPECT_EQ(events, expectedEvents);
    EXPECT_EQ(storeSnapshot(), storeBefore);
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
    EXPECT_TRUE(storedPassword(QStringLiteral("earlier@example.org")) == QStringLiteral("kept"));
    // "notification sent" is printed only where an answer was decoded, matching the extra
    // account-data notice.
    EXPECT_EQ(linesWith(out, "notification sent").size(), fault.decoded ? 1u : 0u);
}

// The first three cases decode an answer, the rest fail before or during decoding; the seventh
// needs no script because the host never resolves.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogInFaults,
    ::testing::Values(
        LoginFault {"WrongPassword",
                    [](TestHttpServer& s) { reply(s, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(21, 0)))); },
                    nullptr, [](TestHttpServer&) { return QStringLiteral("Login details are incorrect"); }, true},
        // The HTTP status is never looked at.
        LoginFault {"WrongPasswordWithStatus500",
                    [](TestHttpServer& s) { reply(s, ScriptedReply(500, json(accountAnswer<accountLoginOutput>(21, 0)))); },
                    nullptr, [](TestHttpServer&) { return QStringLiteral("Login details are incorrect"); }, true},
        LoginFault {"ServerProblem",
                    [](TestHttpServer& s) { reply(s, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 5)))); },
                    nullptr,
                    [](TestHttpServer&) {
                        // The server-problem text carries the code and text the answer reports,
                        // here 7 and "boom".
                        return QStringLiteral("There was a problem at the server when attempting to log in (code 7: boom)");
                    },
                    true},
        LoginFault {"NotAnAnswer", [](TestHttpServer& s) { reply(s, ScriptedReply(200, "<html>busy</html>")); },
                    nullptr,
                    [](TestHttpServer&) {
                        // Whatever the wire decoder says of the same body, so the test follows the
                        // decoder's wording instead of copying it.
                        return QString::fromStdString(wire::decode<accountLoginOutput>("<html>busy</html>").error);
                    },
                    false},
        LoginFault {"EmptyBody", [](TestHttpServer& s) { reply(s, ScriptedReply(200, "")); }, nullptr,
                    [](TestHttpServer&) { return QString::fromStdString(wire::decode<accountLoginOutput>("").error); },
                    false},
        LoginFault {"ConnectionDropped",
                    [](TestHttpServer& s) {
                        // A good answer is scripted but the connection is dropped, so nothing is
                        // decoded and the client's own failure text is posted.
                        reply(s, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))).dropped());
                    },
                    nullptr, transportDescription, false},
        LoginFault {"HostDoesNotResolve", [](TestHttpServer&) {}, "http://zirv-no-such-host.invalid",
                    [](TestHttpServer&) { return QStringLiteral("The network connection was lost"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no store in the holder the log-in ends in the generic fatal text, still announces the
// account data, and keeps no password under either spelling.
TEST_F(SyncAccountTest, ALogInWithoutAStoreIsFatalAndKeepsNothing)
{
    holder.setMyData(nullptr);
    reply(server, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); }, 2);
    EXPECT_EQ(events, (std::vector<std::string> {
                          outcomeText(Action::loginAccount, false, QStringLiteral("The task could not be completed")),
                          "accountDataStoreModified"}));
    EXPECT_FALSE(storedPassword(QStringLiteral("Coach@Example.org")));
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
}

// The store refuses the account record (SQLite itself fails the write): the
// log-in is fatal here, the previous account stays logged in with its data,
// and no password is kept.
TEST_F(SyncAccountTest, ALogInWhoseRecordCannotBeSavedIsFatalAndKeepsNoPassword)
{
    const QUuid previous = QUuid::createUuid();
    AccountValues values;
    values.email = QStringLiteral("before@example.org");
    values.status = 1;
    // Stored before the trigger exists, so this write succeeds and gives the log-in an existing
    // row to update.
    ASSERT_TRUE(CDUser_Account().storeAccount(context(), previous, values));
    seedUserData();
    const std::string before = storeSnapshot();
    sql::Database& db = *context().database();
    // Makes every UPDATE of User_Account abort inside SQLite, so the log-in's write of its record
    // fails as a real database error.
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuseAccount BEFORE UPDATE ON User_Account "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    reply(server, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); }, 2);
    // Dropped right after the log-in, so later store work in this test and its teardown is not
    // refused.
    ASSERT_TRUE(db.exec("DROP TRIGGER refuseAccount"));
    // Only the first event is checked; the outcome must be the fatal one.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], outcomeText(Action::loginAccount, false, QStringLiteral("The task could not be completed")));
    EXPECT_EQ(storeSnapshot(), before);
    // The earlier account's token is still current, so it stays logged in.
    EXPECT_TRUE(CDUser_Account().currentAccessToken(context()) == previous);
    EXPECT_FALSE(storedPassword(QStringLiteral("Coach@Example.org")));
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
}

// Both log-ins get the same answer delayed 1 s; the second starts only once the first request has
// reached the server, so the first is truly in flight when replaced.
TEST_F(SyncAccountTest, ASecondLogInSilencesTheFirst)
{
    reply(server, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))).withDelay(1s));
    account->loginAccount(QStringLiteral("first@example.org"), QStringLiteral("pw-first"));
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, accountWait));
    account->loginAccount(QStringLiteral("second@example.org"), QStringLiteral("pw-second"));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(waitForEvents(2));
    // Pumps past the first answer's delay, so its processing, had it not been silenced, would add
    // a second outcome.
    pumpFor(1500ms); // longer than the first answer's delay
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(events, (std::vector<std::string> {outcomeText(Action::loginAccount, true, loggedInText),
                                                 "accountDataStoreModified"}));
    EXPECT_EQ(linesWith(out, "notification sent").size(), 1u);
    // The kept password is the second log-in's, so the first answer wrote nothing.
    EXPECT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == QStringLiteral("pw-second"));
}

// ---------------------------------------------------------------------------
// Cancel

struct CancelCase {
    // The cancel method to call, as a pointer to member, and the action and message its outcome
    // must carry.
    const char* name;
    void (SyncAccount::*cancel)();
    Action action;
    const char* message;
};

void PrintTo(const CancelCase& c, std::ostream* out)
{
    *out << c.name;
}

class Cancel : public AccountFixture, public ::testing::WithParamInterface<CancelCase> {};

// With nothing started, each cancel still posts exactly one failure outcome with its own message
// and nothing more.
TEST_P(Cancel, WithNothingInFlightStillPosts)
{
    ((*account).*GetParam().cancel)();
    ASSERT_TRUE(waitForEvents(1));
    pumpFor(200ms);
    EXPECT_EQ(events, (std::vector<std::string> {
                          outcomeText(GetParam().action, false, QString::fromUtf8(GetParam().message))}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cancel,
    ::testing::Values(CancelCase {"LogIn", &SyncAccount::cancelLoginAccount, Action::loginAccount,
                                  "You cancelled logging in before the server had responded."},
                      CancelCase {"Creation", &SyncAccount::cancelCreateAccount, Action::createAccount,
                                  "You cancelled the account creation before the server responded."}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer is delayed 1 s and the cancel comes after the request reached the server, so the
// cancel hits a log-in in flight; pumping 1.5 s lets the answer arrive and be ignored.
TEST_F(SyncAccountTest, ACancelledLogInPostsOnlyTheCancellationAndStoresNothing)
{
    reply(server, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))).withDelay(1s));
    account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw"));
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, accountWait));
    account->cancelLoginAccount();
    ASSERT_TRUE(waitForEvents(1));
    pumpFor(1500ms);
    EXPECT_EQ(events, (std::vector<std::string> {outcomeText(
                          Action::loginAccount, false,
                          QStringLiteral("You cancelled logging in before the server had responded."))}));
    // No user data was seeded, and the store still holds no account and no configuration rows.
    EXPECT_EQ(storeSnapshot(), "configuration rows 0, no account");
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
}

// An answer that has arrived but whose processing still waits behind other
// store work is abandoned like one still in flight: a cancel, or another
// log-in or creation of the same kind, leaves it unprocessed and silent.
struct AbandonCase {
    // One abandonment case: the path to script, how to start the operation and how to abandon it,
    // and the events, store and password expected afterwards.
    const char* name;
    const char* path;
    std::function<void(SyncAccount&)> start;
    std::function<void(SyncAccount&)> abandon;
    std::vector<std::string> events;
    const char* store;
    const char* password; // what the keychain holds for the answer's address afterwards; none: nothing
};

void PrintTo(const AbandonCase& c, std::ostream* out)
{
    *out << c.name;
}

class AbandonedAnswer : public AccountFixture, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonedAnswer, IsNeitherProcessedNorPosted)
{
    const AbandonCase& c = GetParam();
    // The same log-in answer is scripted for either path.
    server.setReply("POST", c.path, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    {
        // Both store workers held, so that the answer's processing waits.
        auto gate = std::make_shared<std::mutex>();
        // Counts the worker tasks that have started, so the test knows both workers are blocked
        // before it goes on.
        auto held = std::make_shared<std::atomic<int>>(0);
        // Held by the test, so each worker task blocks on the same mutex until this scope ends and
        // releases it.
        std::unique_lock closed(*gate);
        // Two tasks for the two store workers; pumpUntil waits until both have started and are
        // blocked.
        for (int i = 0; i < 2; ++i)
            controller->performBackgroundTask([gate, held](StoreContext&) {
                ++*held;
                std::lock_guard wait(*gate);
            });
        ASSERT_TRUE(pumpUntil([&] { return *held == 2; }, accountWait));
        c.start(*account);
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, accountWait));
        pumpFor(300ms); // the answer arrives and its processing is queued
        // Abandoned while its processing is still queued behind the blocked workers.
        c.abandon(*account);
        pumpFor(300ms);
    }
    // The gate is released at the closing brace above, so the queued work can now run; the test
    // waits for the expected events.
    ASSERT_TRUE(waitForEvents(c.events.size()));
    // Drains all store work, so an abandoned answer that was processed anyway would have changed
    // the store by now.
    controller->waitForBackgroundTasks();
    pumpFor(500ms);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(storeSnapshot(), c.store);
    // Looked up under the answer's spelling, where a processed log-in would keep its password.
    const std::optional<QString> password = storedPassword(QStringLiteral("Coach@Example.org"));
    if (c.password)
        EXPECT_EQ(password, QString::fromUtf8(c.password));
    else
        EXPECT_FALSE(password);
}

// In the two cancel cases nothing is stored; when a second log-in replaces the first, only the
// second answer is processed and its password "pw-second" is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedAnswer,
    ::testing::Values(
        AbandonCase {"LogInCancelled", "/api/zirvAccountLogin",
                     [](SyncAccount& a) { a.loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); },
                     [](SyncAccount& a) { a.cancelLoginAccount(); },
                     {"outcome loginAccount failure: You cancelled logging in before the server had responded."},
                     "configuration rows 0, no account", nullptr},
        AbandonCase {"CreationCancelled", "/api/zirvAccountCreate",
                     [](SyncAccount& a) { a.createAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); },
                     [](SyncAccount& a) { a.cancelCreateAccount(); },
                     {"outcome createAccount failure: You cancelled the account creation before the server "
                      "responded."},
                     "configuration rows 0, no account", nullptr},
        AbandonCase {"LogInReplacedByASecond", "/api/zirvAccountLogin",
                     [](SyncAccount& a) { a.loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw-first")); },
                     [](SyncAccount& a) { a.loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw-second")); },
                     {"outcome loginAccount success: You have been logged in to your account", "accountDataStoreModified"},
                     "configuration rows 0, account Coach@Example.org token issued created 2023-05-01T10:20:30Z expiry "
                     "2025-06-30T12:00:00Z",
                     "pw-second"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Create an account

struct CreateCase {
    // One creation case: the two status values in the answer, the expected outcome text and store,
    // whether a password is kept, and whether the store refuses the record.
    const char* name;
    int32_t statusInside;
    int32_t ownStatus;
    const char* outcome;
    const char* store;
    bool passwordSaved;
    bool recordRefused = false; // the store fails to save the account record
};

void PrintTo(const CreateCase& c, std::ostream* out)
{
    *out << c.name;
}

// The default locale is set to German in Austria so the request must carry "AT" and "de"; TearDown
// restores the system locale before the fixture's teardown.
class CreateAccount : public AccountFixture, public ::testing::WithParamInterface<CreateCase> {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Austria));
    }
    void TearDown() override
    {
        QLocale::setDefault(QLocale::system());
        AccountFixture::TearDown();
    }
};

TEST_P(CreateAccount, StoresWhatTheAnswerSays)
{
    const CreateCase& c = GetParam();
    server.setReply("POST", "/api/zirvAccountCreate",
                    ScriptedReply(200, json(accountAnswer<accountCreateOutput>(c.statusInside, c.ownStatus))));
    seedUserData();
    // Makes the first save fail, so the account created at the backend cannot be saved here.
    if (c.recordRefused)
        controller->failNthSave(1);
    // A creation posts only its outcome, one event, with no account-data notice.
    const std::string out =
        printedWhile([&] { account->createAccount(QStringLiteral("new@example.org"), QStringLiteral("pw-new")); }, 1);
    pumpFor(200ms);

    // Success only when the own status is 1, the inside status is not 26 and the record was saved.
    // Traced: Created (1, 1) is true; AddressTaken (26, 0), ServerProblem (1, 5) and
    // RecordNotSaved (1, 1 but refused) are false.
    EXPECT_EQ(events, (std::vector<std::string> {
                          outcomeText(Action::createAccount,
                                      c.ownStatus == 1 && c.statusInside != 26 && !c.recordRefused,
                                      QString::fromUtf8(c.outcome))}));
    EXPECT_EQ(storeSnapshot(), c.store);
    // Under the address of the record (the answer's spelling).
    EXPECT_EQ(storedPassword(QStringLiteral("Coach@Example.org")).has_value(), c.passwordSaved);
    EXPECT_FALSE(storedPassword(QStringLiteral("new@example.org")));
    // Account creation prints no lines of its own.
    EXPECT_TRUE(linesWith(out, "Account").empty()) << out;

    // Exactly one request, with five keys: the three security ones plus the region and language
    // codes of the default locale.
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject body = bodyOf(requests[0]);
    EXPECT_EQ(keysOf(body), (QStringList {"securityEmail", "securityPassword", "securityToken", "userLanguageCode",
                                          "userRegionCode"}));
    EXPECT_EQ(body.value("userRegionCode").toString(), QStringLiteral("AT"));
    EXPECT_EQ(body.value("userLanguageCode").toString(), QStringLiteral("de"));
}

// Only the successful creation replaces the seeded user data with the two device rows; every
// failure leaves the store with its one seeded row and no account.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateAccount,
    ::testing::Values(
        CreateCase {"Created", 1, 1, "Your user account was created",
                    "configuration rows 2, account Coach@Example.org token issued created 2023-05-01T10:20:30Z "
                    "expiry 2025-06-30T12:00:00Z",
                    true},
        CreateCase {"AddressTaken", 26, 0, "A user account with this email address already exists",
                    "configuration rows 1, no account", false},
        CreateCase {"ServerProblem", 1, 5, "The user account could not be created (code 7: boom)",
                    "configuration rows 1, no account", false},
        // Created at the backend but not saved here: a fatal error, the user
        // data as it was, and no password kept for an account not logged in.
        CreateCase {"RecordNotSaved", 1, 1, "The task could not be completed", "configuration rows 1, no account",
                    false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads every configuration row ordered by key number, five numbers per row, and compares them
// with the two rows a new account must get.
TEST_F(SyncAccountTest, ANewAccountGetsTheTwoDeviceRows)
{
    server.setReply("POST", "/api/zirvAccountCreate", ScriptedReply(200, json(accountAnswer<accountCreateOutput>(1, 1))));
    printedWhile([&] { account->createAccount(QStringLiteral("new@example.org"), QStringLiteral("pw")); }, 1);
    std::vector<std::string> rows;
    sql::Statement s = context().database()->prepare(
        "SELECT entityType, configurationKeyNumber, valueAsNumber, transferStatus, updateRecord FROM "
        "User_Configuration ORDER BY configurationKeyNumber");
    // Steps until the statement returns no more rows, so zero rows leave the list empty and fail
    // the comparison.
    while (s.step() == sql::Statement::Step::row)
        rows.push_back(std::to_string(s.int64(0)) + " " + std::to_string(s.int64(1)) + " " + std::to_string(s.int64(2))
                       + " " + std::to_string(s.int64(3)) + " " + std::to_string(s.int64(4)));
    EXPECT_EQ(rows, (std::vector<std::string> {"54 1 3 2 0", "54 2 0 2 0"}));
}

// A locale and the two-letter region and language codes it must produce.
struct LocaleCase {
    const char* name;
    QLocale locale;
    const char* region;
    const char* language;
};

void PrintTo(const LocaleCase& c, std::ostream* out)
{
    *out << c.name;
}

class LocaleCodes : public ::testing::TestWithParam<LocaleCase> {};

// The C locale has no country or language code to give, so both codes come back empty.
TEST_P(LocaleCodes, AreTheTwoLetterIdentifiersOrEmpty)
{
    const AccountLocaleCodes codes = accountLocaleCodes(GetParam().locale);
    EXPECT_EQ(codes.region, QString::fromLatin1(GetParam().region));
    EXPECT_EQ(codes.language, QString::fromLatin1(GetParam().language));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleCodes,
    ::testing::Values(LocaleCase {"BritishEnglish", QLocale(QLocale::English, QLocale::UnitedKingdom), "GB", "en"},
                      LocaleCase {"SwissGerman", QLocale(QLocale::German, QLocale::Switzerland), "CH", "de"},
                      LocaleCase {"TheCLocale", QLocale::c(), "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Change the password

struct PasswordCase {
    // keychainBefore and keychainAfter hold the item under the account's address, with nullopt for
    // no item.
    const char* name;
    int32_t statusCode;
    std::optional<QString> keychainBefore;
    const char* outcome;
    std::optional<QString> keychainAfter;
};

void PrintTo(const PasswordCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangePassword : public AccountFixture, public ::testing::WithParamInterface<PasswordCase> {};

// A successful change updates the keychain item only where one exists and never creates one; a
// refused change leaves the old password.
TEST_P(ChangePassword, UpdatesOnlyAnExistingKeychainItem)
{
    const PasswordCase& c = GetParam();
    // The account holds issuedToken, which the request must carry in currentSecurity.
    storeAccount(issuedToken, QStringLiteral("coach@example.org"));
    if (c.keychainBefore)
        keychain.addItem(keychainService, QStringLiteral("coach@example.org"), *c.keychainBefore);
    commonStatus answer;
    answer.statusCode = c.statusCode;
    // These database errors produce the "(code 7: boom)" part of the Refused case's message.
    answer.databaseErrors = {7, QStringLiteral("boom")};
    server.setReply("POST", "/api/zirvAccountChangePassword", ScriptedReply(200, json(answer)));

    // Only the outcome is posted, one event.
    printedWhile([&] { account->changePasswordAccount(QStringLiteral("old"), QStringLiteral("new")); }, 1);
    pumpFor(200ms);

    // Success exactly when the status code is 1.
    EXPECT_EQ(events, (std::vector<std::string> {outcomeText(Action::changePasswordAccount, c.statusCode == 1,
                                                             QString::fromUtf8(c.outcome))}));
    EXPECT_TRUE(storedPassword(QStringLiteral("coach@example.org")) == c.keychainAfter);
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject body = bodyOf(requests[0]);
    // Four keys; the token goes nested in currentSecurity as upper-case text without braces.
    EXPECT_EQ(keysOf(body), (QStringList {"currentSecurity", "securityCurrentPassword", "securityEmail",
                                          "securityNewPassword"}));
    EXPECT_EQ(body.value("securityEmail").toString(), QStringLiteral("coach@example.org"));
    EXPECT_TRUE(body.value("currentSecurity").toObject().value("accessToken").toString()
                == issuedToken.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(body.value("securityCurrentPassword").toString() == QStringLiteral("old"));
    EXPECT_TRUE(body.value("securityNewPassword").toString() == QStringLiteral("new"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangePassword,
    ::testing::Values(
        PasswordCase {"Changed", 1, QStringLiteral("old"), "Your password was changed", QStringLiteral("new")},
        PasswordCase {"ChangedWithoutAKeychainItem", 1, std::nullopt, "Your password was changed", std::nullopt},
        PasswordCase {"Refused", 9, QStringLiteral("old"), "Your password could not be changed (code 7: boom)",
                      QStringLiteral("old")}),
    [](const auto& info) { return std::string(info.param.name); });

// With no token stored the change sends nothing and posts nothing; store work is drained and the
// loop pumped before silence is checked.
TEST_F(SyncAccountTest, ChangingThePasswordWithoutATokenPostsNothing)
{
    storeAccount(std::nullopt, QStringLiteral("coach@example.org"));
    account->changePasswordAccount(QStringLiteral("old"), QStringLiteral("new"));
    controller->waitForBackgroundTasks();
    pumpFor(300ms);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SyncAccountTest, ChangingThePasswordWithAnUnreachableHostPostsTheNetworkMessage)
{
    storeAccount(issuedToken, QStringLiteral("coach@example.org"));
    // An unresolvable host gives the same network message as a log-in to it.
    qputenv("ZIRV_BACKEND_URL", "http://zirv-no-such-host.invalid");
    printedWhile([&] { account->changePasswordAccount(QStringLiteral("old"), QStringLiteral("new")); }, 1);
    EXPECT_EQ(events, (std::vector<std::string> {outcomeText(Action::changePasswordAccount, false,
                                                             QStringLiteral("The network connection was lost"))}));
}

// ---------------------------------------------------------------------------
// Log out

TEST_F(SyncAccountTest, LogOutKeepsTheMediaAndRewritesTheRecordTwice)
{
    // Two keychain items and a media file are set up: the log-out must remove only the account's
    // own item and leave the other item and the file.
    storeAccount(issuedToken, QStringLiteral("coach@example.org"));
    seedUserData();
    keychain.addItem(keychainService, QStringLiteral("coach@example.org"), QStringLiteral("pw"));
    keychain.addItem(keychainService, QStringLiteral("other@example.org"), QStringLiteral("pw-other"));
    const std::optional<QString> container = sharedContainerPath();
    ASSERT_TRUE(container);
    ASSERT_TRUE(QDir().mkpath(*container + QStringLiteral("/audio")));
    QFile media(*container + QStringLiteral("/audio/track.m4a"));
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    media.write("media");
    media.close();

    // The logged-out record: the placeholder address QW8653, the token no-user, and distantPast
    // for both dates.
    const std::string loggedOut = "configuration rows 0, account QW8653 token no-user created "
                                  + utcIsoText(distantPast()).toStdString() + " expiry "
                                  + utcIsoText(distantPast()).toStdString();
    // Posts the user-data notice first and then the log-out completion.
    const std::string first = printedWhile([&] { account->logoutAccount(); }, 2);
    EXPECT_EQ(events, (std::vector<std::string> {"userDataStoreModified", "notifyEventActionLogoutCompleted"}));
    EXPECT_EQ(storeSnapshot(), loggedOut);
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
    EXPECT_TRUE(storedPassword(QStringLiteral("other@example.org")) == QStringLiteral("pw-other"));
    EXPECT_TRUE(QFile::exists(*container + QStringLiteral("/audio/track.m4a")));
    // The first log-out finds the account's item, so nothing is printed about a failed removal.
    EXPECT_TRUE(linesWith(first, "Remove failed").empty()) << first;

    // Again: the placeholder address has no item; that is only printed.
    const std::string second = printedWhile([&] { account->logoutAccount(); }, 4);
    EXPECT_EQ(linesWith(second, "Remove failed"),
              (std::vector<std::string> {"Remove failed: The specified item could not be found in the keychain."}));
    EXPECT_EQ(events, (std::vector<std::string> {"userDataStoreModified", "notifyEventActionLogoutCompleted",
                                                 "userDataStoreModified", "notifyEventActionLogoutCompleted"}));
    EXPECT_EQ(storeSnapshot(), loggedOut);
    EXPECT_TRUE(QFile::exists(*container + QStringLiteral("/audio/track.m4a")));
}

// The password stays under the name the log-in kept it under, whatever
// address synchronising the account brings later: a password change
// updates that item and the log-out removes it. A later log-in replaces it.
TEST_F(SyncAccountTest, ThePasswordOfALogInOutlivesNeitherItNorAnAddressChange)
{
    server.setReply("POST", loginPath.toStdString(),
                    ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); }, 2);
    ASSERT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == QStringLiteral("pw"));

    // The server's record now has another address (as a user-data download
    // stores it).
    AccountValues moved;
    moved.email = QStringLiteral("moved@example.org");
    moved.status = 1;
    // Changes the record's address the way a user-data download would; the keychain name stays the
    // spelling the log-in stored.
    ASSERT_TRUE(CDUser_Account().updateAccount(context(), moved));
    EXPECT_EQ(CDUser_Account().keychainAccount(context()), QStringLiteral("Coach@Example.org"));

    commonStatus changed;
    changed.statusCode = 1;
    server.setReply("POST", "/api/zirvAccountChangePassword", ScriptedReply(200, json(changed)));
    // The request goes out under the record's new address, yet the password update lands on the
    // item kept under the log-in's spelling.
    printedWhile([&] { account->changePasswordAccount(QStringLiteral("pw"), QStringLiteral("new")); }, 3);
    EXPECT_EQ(bodyOf(server.requests().back()).value("securityEmail").toString(), QStringLiteral("moved@example.org"));
    EXPECT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == QStringLiteral("new"));
    EXPECT_FALSE(storedPassword(QStringLiteral("moved@example.org")));

    // The same account logging in again at its new address (as the upload
    // engine does when its token is refused) is still the same log-in.
    accountLoginOutput again = accountAnswer<accountLoginOutput>(1, 1);
    again.email = QStringLiteral("moved@example.org");
    server.setReply("POST", loginPath.toStdString(), ScriptedReply(200, json(again)));
    printedWhile([&] { account->loginAccount(QStringLiteral("moved@example.org"), QStringLiteral("new")); }, 5);
    EXPECT_EQ(CDUser_Account().keychainAccount(context()), QStringLiteral("Coach@Example.org"));
    EXPECT_TRUE(storedPassword(QStringLiteral("Coach@Example.org")) == QStringLiteral("new"));
    EXPECT_FALSE(storedPassword(QStringLiteral("moved@example.org")));

    // A log-in under another name replaces the first one's password.
    accountLoginOutput other = accountAnswer<accountLoginOutput>(1, 1);
    other.email = QStringLiteral("other@example.org");
    server.setReply("POST", loginPath.toStdString(), ScriptedReply(200, json(other)));
    // A log-in under another name removes the earlier item before keeping its own.
    printedWhile([&] { account->loginAccount(QStringLiteral("other@example.org"), QStringLiteral("pw2")); }, 7);
    EXPECT_FALSE(storedPassword(QStringLiteral("Coach@Example.org")));
    EXPECT_TRUE(storedPassword(QStringLiteral("other@example.org")) == QStringLiteral("pw2"));

    // The log-out removes the item of the account that was logged in last.
    printedWhile([&] { account->logoutAccount(); }, 9);
    EXPECT_FALSE(storedPassword(QStringLiteral("other@example.org")));

    // The next log-in replaces nobody's password (the logged-out record's
    // placeholder address has none).
    const std::string next =
        printedWhile([&] { account->loginAccount(QStringLiteral("other@example.org"), QStringLiteral("pw3")); }, 11);
    EXPECT_TRUE(linesWith(next, "Remove failed").empty()) << next;
    EXPECT_TRUE(storedPassword(QStringLiteral("other@example.org")) == QStringLiteral("pw3"));
}

// With no store in the holder the log-out posts nothing, even after more than a second of pumping.
TEST_F(SyncAccountTest, LogOutWithoutAStoreDoesNothing)
{
    holder.setMyData(nullptr);
    account->logoutAccount();
    pumpFor(1200ms);
    EXPECT_TRUE(events.empty());
}

// The log-in's answer is decoded but its store work is queued behind the two blocked workers when
// the log-out is asked for; the log-out must win.
TEST_F(SyncAccountTest, ALogOutRightAfterALogInEndsLoggedOut)
{
    server.setReply("POST", loginPath.toStdString(),
                    ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))));
    {
        // Both store workers held, so that the log-in's processing is still
        // waiting when the log-out is asked for.
        auto gate = std::make_shared<std::mutex>();
        auto held = std::make_shared<std::atomic<int>>(0);
        std::unique_lock closed(*gate);
        for (int i = 0; i < 2; ++i)
            controller->performBackgroundTask([gate, held](StoreContext&) {
                ++*held;
                std::lock_guard wait(*gate);
            });
        ASSERT_TRUE(pumpUntil([&] { return *held == 2; }, accountWait));
        // Taps stdout while the log-in runs, so the test can wait for the line that marks its
        // decoding as finished.
        StdoutTap tap;
        account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw"));
        ASSERT_TRUE(pumpUntil([&] { return tap.text().find(" loginAccount receiveCompletion finished") != std::string::npos; },
                              accountWait));
        account->logoutAccount();
    }
    // The log-in, overtaken by the log-out before it was stored, keeps and
    // announces nothing.
    ASSERT_TRUE(waitForEvents(2));
    pumpFor(200ms);
    EXPECT_EQ(events, (std::vector<std::string> {"userDataStoreModified", "notifyEventActionLogoutCompleted"}));
    // The record is the logged-out one, shown by the placeholder address.
    EXPECT_EQ(CDUser_Account().currentAccount(context()).value_or(User_Account()).email, QStringLiteral("QW8653"));
    EXPECT_FALSE(storedPassword(QStringLiteral("Coach@Example.org")));
}

// The upload engine logs in again on its own account object; the user logs
// out while that log-in is on its way. Its answer logs nobody back in and
// keeps no password.
TEST_F(SyncAccountTest, ALogInOfAnotherAccountObjectInFlightAtTheLogOutKeepsNothing)
{
    // Stores a logged-in account, so the log-out has someone to log out; the engine's log-in
    // answer is delayed 600 ms to stay in flight.
    AccountValues values;
    values.email = QStringLiteral("Coach@Example.org");
    values.status = 1;
    ASSERT_TRUE(CDUser_Account().storeAccount(context(), QUuid::createUuid(), values));
    server.setReply("POST", loginPath.toStdString(),
                    ScriptedReply(200, json(accountAnswer<accountLoginOutput>(1, 1))).withDelay(600ms));
    // A second SyncAccount on the same environment, so the log-in belongs to another object than
    // the log-out.
    SyncAccount engine(environment());
    StdoutTap tap;
    engine.loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw"));
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, accountWait));
    // The log-out happens while the engine's request waits for its delayed answer.
    account->logoutAccount();
    // Waits until the engine's answer has been decoded, so its processing had the chance to log
    // the account back in.
    ASSERT_TRUE(pumpUntil([&] { return tap.text().find(" loginAccount receiveCompletion finished") != std::string::npos; },
                          accountWait));
    ASSERT_TRUE(waitForEvents(2));
    pumpFor(300ms);
    EXPECT_EQ(events, (std::vector<std::string> {"userDataStoreModified", "notifyEventActionLogoutCompleted"}));
    EXPECT_EQ(CDUser_Account().currentAccount(context()).value_or(User_Account()).email, QStringLiteral("QW8653"));
    // The stored token is not the one the engine's answer carried.
    EXPECT_FALSE(CDUser_Account().currentAccessToken(context()) == issuedToken);
    EXPECT_FALSE(storedPassword(QStringLiteral("Coach@Example.org")));
    EXPECT_FALSE(storedPassword(QStringLiteral("coach@example.org")));
}

// ---------------------------------------------------------------------------
// The scheduler's failure count

struct SchedulerCase {
    // One scheduler case: the failure count before, whether the log-in succeeds, the count after,
    // and whether the user-data read is brought forward.
    const char* name;
    int countBefore;
    bool loginSucceeds;
    int countAfter;
    bool readBroughtForward;
};

void PrintTo(const SchedulerCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogInAndTheScheduler : public AccountFixture, public ::testing::WithParamInterface<SchedulerCase> {
protected:
    // The scheduler runs on the fixture's clock with no heartbeat of its own, and its start-up
    // output is captured and thrown away. It is built before AccountFixture::SetUp, so
    // environment() already has a scheduler to hand to the account.
    void SetUp() override
    {
        sync::SyncEnvironment e;
        e.holder = &holder;
        e.hub = &hub;
        e.now = [this] { return now; };
        e.elapsed = [this] { return std::chrono::milliseconds(now.toMSecsSinceEpoch()); };
        e.startHeartbeat = false;
        ::testing::internal::CaptureStdout();
        scheduler = std::make_unique<sync::SyncManager>(e);
        ::testing::internal::GetCapturedStdout();
        // Recorders instead of exchanges; they run on the selection's thread.
        scheduler->operations.downloadCatalogueChanges = [this](StoreContext&) { record("catalogue"); };
        scheduler->operations.downloadUserChanges = [this](StoreContext&) { record("user-data read"); };
        scheduler->operations.forceDownloadUserData = [this](StoreContext&) { record("forced download"); };
        scheduler->operations.uploadUserChanges = [this](StoreContext&) { record("upload"); };
        // All four kinds are due 900 s ahead, so nothing starts unless the log-in brings one
        // forward.
        scheduler->setNextDueTime(sync::SyncKind::definedDataDownload, now.addSecs(900));
        scheduler->setNextDueTime(sync::SyncKind::userDataDownload, now.addSecs(900));
        scheduler->setNextDueTime(sync::SyncKind::userDataForceDownload, now.addSecs(900));
        scheduler->setNextDueTime(sync::SyncKind::userDataUpload, now.addSecs(900));
        AccountFixture::SetUp();
    }
    void TearDown() override
    {
        // The fixture is torn down first, so the scheduler outlives the account that points to it.
        AccountFixture::TearDown();
        scheduler.reset();
    }

    AccountEnvironment environment() override
    {
        AccountEnvironment e = AccountFixture::environment();
        e.scheduler = scheduler.get();
        return e;
    }

    // Guarded by the mutex, because the recorders run on the selection's thread while the test
    // reads the list.
    void record(std::string what)
    {
        std::lock_guard lock(mutex);
        started.push_back(std::move(what));
    }
    std::vector<std::string> startedExchanges()
    {
        std::lock_guard lock(mutex);
        return started;
    }

    std::unique_ptr<sync::SyncManager> scheduler;
    std::mutex mutex;
    std::vector<std::string> started;
};

// A successful log-in sets the count to zero and brings the read forward only when there were
// failures. Traced: FailuresCounted goes from 2 to 0 and starts the read; NoFailures stays at 0
// and starts nothing; LogInRefused keeps 2.
TEST_P(LogInAndTheScheduler, ASuccessfulLogInClearsTheFailureCount)
{
    const SchedulerCase& c = GetParam();
    scheduler->setUserValidationHasErrorCount(c.countBefore);
    // The refused log-in answers 21 where a success answers 1, as in the WrongPassword case.
    reply(server, ScriptedReply(200, json(accountAnswer<accountLoginOutput>(c.loginSucceeds ? 1 : 21, 1))));
    printedWhile([&] { account->loginAccount(QStringLiteral("coach@example.org"), QStringLiteral("pw")); }, 2);
    controller->waitForBackgroundTasks();
    pumpFor(100ms);

    EXPECT_EQ(scheduler->userValidationHasErrorCount(), c.countAfter);
    // Brought forward to now with a heartbeat at once, which starts the read
    // (and sets its guard time); otherwise left 900 s ahead, nothing started.
    EXPECT_EQ(startedExchanges(),
              c.readBroughtForward ? std::vector<std::string> {"user-data read"} : std::vector<std::string> {});
    if (!c.readBroughtForward) {
        EXPECT_EQ(scheduler->nextUserDataDownloadTime(), now.addSecs(900));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogInAndTheScheduler,
                         ::testing::Values(SchedulerCase {"FailuresCounted", 2, true, 0, true},
                                           SchedulerCase {"NoFailures", 0, true, 0, false},
                                           SchedulerCase {"LogInRefused", 2, false, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zirv::test
