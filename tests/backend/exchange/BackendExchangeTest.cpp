/*
 * Tests the backend exchange layer against a local loopback HTTP server, covering how requests are
 * built, per-endpoint timeouts, how answers are decoded, silencing by handle, releasing during a
 * queue callback, per-family decode queues, raw sends, upload-answer classification and
 * reachability gating. The fixture points the backend URL variable at the test server before each
 * test, clears it afterwards and loads the English message catalogue so failure texts compare as
 * English strings. Most tests start an exchange, keep its handle alive and pump the event loop
 * until a handler has recorded something, with networkWait bounding every wait.
 */
#include "backend/exchange/BackendExchange.h"

#include "app/core/MainThread.h"
#include "backend/i18n/LocalisedMessage.h"
#include "backend/wire/AccountRecords.h"
#include "backend/wire/UploadRecords.h"
#include "tests/support/EventPump.h"
#include "tests/support/TestHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zirv {
namespace {

using namespace std::chrono_literals;

// Generous: loopback requests are quick, but sanitizer builds on a loaded
// machine are not.
constexpr auto networkWait = 30s;
using test::pumpFor;
using test::pumpUntil;
using test::ScriptedReply;
using test::TestHttpServer;
using ::testing::HasSubstr;

// Builds a status-only JSON answer with zero records and a fixed database error (code 5, "disk");
// for example statusBody(7) gives
// {"status":{"statusCode":7,"dataRecordsReturned":0,"moreDataAvailable":false,"databaseErrors":{"errorCode":5,"errorMessage":"disk"}}},
// and withMoreData false drops the moreDataAvailable field, which the answer cases expect to make
// the body undecodable.
const std::string statusBody(int code, bool withMoreData = true)
{
    return std::string(R"({"status":{"statusCode":)") + std::to_string(code)
           + R"(,"dataRecordsReturned":0,)" + (withMoreData ? R"("moreDataAvailable":false,)" : "")
           + R"("databaseErrors":{"errorCode":5,"errorMessage":"disk"}}})";
}

class BackendExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // buildRequest reads this variable when it is called, which the unresolvable-host test
        // relies on by overriding it just before building.
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl() + "/"));
        // Without the English catalogue the expected failure messages in the tests would not
        // match.
        MessageCatalog::shared().load({QStringLiteral("en")});
    }
    // Cleared so nothing run later inherits the address of this test's server, which is destroyed
    // with the fixture.
    void TearDown() override { qunsetenv("ZIRV_BACKEND_URL"); }

    // Records every request it receives, so tests can check headers, bodies and request counts.
    TestHttpServer server;
};

TEST_F(BackendExchangeTest, BuildsAJsonPostWithExactlyOneHeaderField)
{
    userStructureAudioHashcodeInput input;
    // The expected body shows the token serialised in upper case even though it is given here in
    // lower case.
    input.currentSecurity.accessToken = QUuid(QStringLiteral("5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f95"));
    input.fileHashCode = QStringLiteral("ab12");
    input.fileSize = 2048;
    // No timeout is passed, so the request takes the endpoint's own 20 seconds.
    const auto request = BackendExchange::buildRequest(endpoint::userAudioHashcode, input);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, server.baseUrl() + "/api/zirvUserAudioHashcode");
    EXPECT_EQ(request->inactivityTimeout, 20s);

    server.setReply("POST", "/api/zirvUserAudioHashcode", ScriptedReply(200, statusBody(4)));
    std::optional<std::string> body;
    // The handle is kept in scope until the end of the test; releasing it would stop the reply
    // from being delivered.
    auto handle = BackendExchange::send(*request, [&](std::optional<std::string> b, std::optional<QString>) {
        body = std::move(b);
    });
    ASSERT_TRUE(pumpUntil([&] { return body.has_value(); }, networkWait));
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/api/zirvUserAudioHashcode");
    // Only these three fields may appear, so any header added to the request would fail this
    // check.
    EXPECT_EQ(recorded[0].headerNames(), (std::vector<std::string>{"content-length", "content-type", "host"}));
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
    // itemPlatform 1 is serialised although the input never set it, so it comes from the input
    // type's default.
    EXPECT_EQ(recorded[0].body,
              R"({"currentSecurity":{"accessToken":"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95"},)"
              R"("fileHashCode":"ab12","fileSize":2048,"itemPlatform":1})");
}

// Account endpoints get 90 seconds, structure-change endpoints 600 seconds and the others checked
// here 20 seconds.
TEST(BackendEndpoints, TimeOutsFollowTheFamilies)
{
    EXPECT_EQ(endpoint::accountLogin.timeout, 90s);
    EXPECT_EQ(endpoint::accountChangePassword.timeout, 90s);
    EXPECT_EQ(endpoint::definedStructureChangesRead.timeout, 600s);
    EXPECT_EQ(endpoint::userStructureChangesUpdate.timeout, 600s);
    EXPECT_EQ(endpoint::userChoreographyCreate.timeout, 20s);
}

// What an exchange delivered, in order.
struct Delivered {
    std::vector<std::string> events;
    std::optional<userStructureAudioHashcodeOutput> answer;
    QString failure;
    // Starts true and is ANDed in every main-thread handler, so a single call off the main thread
    // leaves it false.
    bool allOnMain = true;
    // Set by onBodyReceived, which runs before decoding on the family's processing queue rather
    // than on the main thread.
    bool decodedOnQueue = false;
};

// Shared ownership of delivered lets the handlers write to it even if they run after the test's
// own frame has moved on; the caller must hold the returned handle or the exchange is silenced.
net::Cancelable startHashExchange(const std::string& path, ExchangeFamily family,
                                  const std::shared_ptr<Delivered>& delivered)
{
    const auto request = BackendExchange::buildRequest(path, userStructureAudioHashcodeInput{}, 5s);
    ExchangeHandlers<userStructureAudioHashcodeOutput> handlers;
    handlers.onBodyReceived = [delivered, family] {
        delivered->decodedOnQueue = sessionProcessingQueue(family).isCurrent();
    };
    handlers.onAnswer = [delivered](userStructureAudioHashcodeOutput answer) {
        delivered->allOnMain = delivered->allOnMain && isMainThread();
        delivered->events.push_back("answer");
        delivered->answer = std::move(answer);
    };
    handlers.onCompletion = [delivered] {
        delivered->allOnMain = delivered->allOnMain && isMainThread();
        delivered->events.push_back("completion");
    };
    handlers.onFailure = [delivered](QString description) {
        delivered->allOnMain = delivered->allOnMain && isMainThread();
        delivered->events.push_back("failure");
        delivered->failure = description;
    };
    return BackendExchange::exchange(*request, family, handlers);
}

struct ExchangeCase {
    const char* name;
    ScriptedReply reply;
    // True when answer then completion is expected, false when a single failure is expected.
    bool decodes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExchangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class BackendExchangeAnswers : public BackendExchangeTest,
                               public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(BackendExchangeAnswers, DecodesTheBodyWhateverTheHttpStatus)
{
    // Every case uses the same path; only the scripted reply differs.
    server.setReply("POST", "/api/x", GetParam().reply);
    auto delivered = std::make_shared<Delivered>();
    auto handle = startHashExchange("/api/x", ExchangeFamily::account, delivered);

    // An answer alone is not final, so the wait lasts until completion or failure has arrived.
    ASSERT_TRUE(pumpUntil([&] { return !delivered->events.empty() && delivered->events.back() != "answer"; }, networkWait));
    // The extra pumping gives any stray second delivery time to show up in events.
    pumpFor(20ms);
    EXPECT_TRUE(delivered->allOnMain);
    if (GetParam().decodes) {
        EXPECT_EQ(delivered->events, (std::vector<std::string>{"answer", "completion"}));
        // The code 4 comes from statusBody(4), even in the case where the HTTP status is 500.
        EXPECT_EQ(delivered->answer->status.statusCode, 4);
        EXPECT_TRUE(delivered->decodedOnQueue);
    } else {
        EXPECT_EQ(delivered->events, (std::vector<std::string>{"failure"}));
        EXPECT_FALSE(delivered->failure.isEmpty());
    }
}

// A 500 with a valid body still decodes, while a 200 with HTML, an empty body, a missing
// moreDataAvailable or a dropped connection all end in failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackendExchangeAnswers,
    ::testing::Values(ExchangeCase{"Ok", ScriptedReply(200, statusBody(4)), true},
                      ExchangeCase{"ServerErrorWithValidBody", ScriptedReply(500, statusBody(4)), true},
                      ExchangeCase{"HtmlWithOk", ScriptedReply(200, "<html><body>hi</body></html>"), false},
                      ExchangeCase{"MissingMoreDataAvailable", ScriptedReply(200, statusBody(4, false)), false},
                      ExchangeCase{"EmptyBody", ScriptedReply(200, ""), false},
                      ExchangeCase{"ConnectionDropped", ScriptedReply(200, statusBody(4)).dropped(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackendExchangeTest, ASecondExchangeInTheSameSlotSilencesTheFirst)
{
    server.setReply("POST", "/api/slow", ScriptedReply(200, statusBody(4)).withDelay(1s));
    server.setReply("POST", "/api/fast", ScriptedReply(200, statusBody(4)));
    auto first = std::make_shared<Delivered>();
    auto second = std::make_shared<Delivered>();
    // The same variable is reassigned below, and that reassignment releases the first handle.
    net::Cancelable cancelableLoginAccount = startHashExchange("/api/slow", ExchangeFamily::account, first);
    // Waiting until the slow request reaches the server means the first exchange is really in
    // flight when it is replaced.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, networkWait));
    cancelableLoginAccount = startHashExchange("/api/fast", ExchangeFamily::account, second);

    ASSERT_TRUE(pumpUntil([&] { return second->events.size() == 2; }, networkWait));
    // 1300 ms is past the 1 s delay, so the first answer would have come in by now if it were
    // still delivered.
    pumpFor(1300ms); // past the first answer's delay
    EXPECT_TRUE(first->events.empty());
    // Both requests reached the server: replacing the handle silences the first exchange's
    // handlers but does not stop its request from being sent.
    EXPECT_EQ(server.requestCount(), 2u);
}

// The owner's queue-side callback against a release on the main thread: the
// owner lets go of the handle and is destroyed while the callback is due.
TEST_F(BackendExchangeTest, TheBodyReceivedCallbackNeverRunsPastARelease)
{
    server.setReply("POST", "/api/x", ScriptedReply(200, statusBody(4)));
    struct Owner {
        int answers = 7;
    };
    struct Probe {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool left = false;
        bool ranAfterRelease = false;
        int seen = 0;
    };
    auto probe = std::make_shared<Probe>();
    auto owner = std::make_unique<Owner>();

    ExchangeHandlers<userStructureAudioHashcodeOutput> handlers;
    // The raw owner pointer is captured on purpose, so reading it after the owner was destroyed
    // would show up as a bad read.
    handlers.onBodyReceived = [probe, owner = owner.get()] {
        std::unique_lock lock(probe->mutex);
        probe->entered = true;
        probe->changed.notify_all();
        // Gives the release every chance to come in now. A release that
        // waits for this callback, as it must, cannot; then the wait ends
        // on its bound.
        probe->changed.wait_for(lock, 1s, [&] { return probe->released; });
        // Stays false only if released was still unset when the wait ended, that is, if the
        // release had not finished before the callback returned.
        probe->ranAfterRelease = probe->released;
        probe->seen = owner->answers; // a destroyed owner, if the release did not wait
        probe->left = true;
        probe->changed.notify_all();
    };
    auto request = BackendExchange::buildRequest("/api/x", userStructureAudioHashcodeInput{}, 5s);
    auto handle = BackendExchange::exchange(*request, ExchangeFamily::user, handlers);
    {
        std::unique_lock lock(probe->mutex);
        // The release below must start while the callback is running on the queue, not before it
        // has been entered.
        ASSERT_TRUE(probe->changed.wait_for(lock, networkWait, [&] { return probe->entered; }));
    }

    // reset has to block until the callback has left; only then is the owner destroyed and
    // released set, so the callback's wait ends on its 1 s bound with released still false.
    handle.reset();
    owner.reset();
    {
        std::lock_guard lock(probe->mutex);
        probe->released = true;
    }
    probe->changed.notify_all();
    {
        std::unique_lock lock(probe->mutex);
        ASSERT_TRUE(probe->changed.wait_for(lock, networkWait, [&] { return probe->left; }));
    }
    EXPECT_FALSE(probe->ranAfterRelease);
    // 7 shows the owner was still alive when the callback read it.
    EXPECT_EQ(probe->seen, 7);
}

TEST_F(BackendExchangeTest, FamiliesDecodeOnTheirOwnQueues)
{
    server.setReply("POST", "/api/x", ScriptedReply(200, statusBody(4)));
    // Each iteration waits for both answer and completion before its handle goes out of scope.
    for (const auto family : {ExchangeFamily::account, ExchangeFamily::defined, ExchangeFamily::user}) {
        auto delivered = std::make_shared<Delivered>();
        auto handle = startHashExchange("/api/x", family, delivered);
        ASSERT_TRUE(pumpUntil([&] { return delivered->events.size() == 2; }, networkWait));
        EXPECT_TRUE(delivered->decodedOnQueue);
    }
    // Labels tie each family to its own named queue.
    EXPECT_EQ(sessionProcessingQueue(ExchangeFamily::account).label(), "SessionProcessingQueueAccount");
    EXPECT_EQ(sessionProcessingQueue(ExchangeFamily::defined).label(), "SessionProcessingQueueDefined");
    EXPECT_EQ(sessionProcessingQueue(ExchangeFamily::user).label(), "SessionProcessingQueueUser");
}

TEST_F(BackendExchangeTest, SendHandsBodyOrFailureToTheMainThread)
{
    // The 500 body is expected back as is, because send does not judge the status.
    server.setReply("POST", "/api/ok", ScriptedReply(500, "body"));
    // The connection drops, so the failure path is expected and no body, even though ten body
    // bytes were scripted.
    server.setReply("POST", "/api/drop", ScriptedReply(200, "0123456789").dropped());
    struct Sent {
        bool done = false;
        bool onMain = false;
        std::optional<std::string> body;
        std::optional<QString> failure;
    };
    const auto sendTo = [&](const std::string& path, Sent& sent) {
        // The result of buildRequest is dereferenced here without a check.
        return BackendExchange::send(*BackendExchange::buildRequest(path, commonSecurity{}, 5s),
                                     [&sent](std::optional<std::string> body, std::optional<QString> failure) {
                                         // The whole record is replaced at once, so done never
                                         // goes true without the other fields filled in.
                                         sent = {true, isMainThread(), std::move(body), std::move(failure)};
                                     });
    };
    Sent ok, dropped;
    // Both handles are held until the end so that neither exchange is released before it delivers.
    auto a = sendTo("/api/ok", ok);
    auto b = sendTo("/api/drop", dropped);
    ASSERT_TRUE(pumpUntil([&] { return ok.done && dropped.done; }, networkWait));
    EXPECT_TRUE(ok.onMain);
    EXPECT_EQ(ok.body, "body");
    EXPECT_FALSE(ok.failure);
    EXPECT_FALSE(dropped.body);
    ASSERT_TRUE(dropped.failure);
    EXPECT_FALSE(dropped.failure->isEmpty());
}

struct ClassifyCase {
    const char* name;
    std::optional<std::string> body;
    std::optional<QString> failure;
    UploadAnswerKind kind;
    QString expectedMessage;      // empty: a decoded answer is expected
    // Matched exactly against everything the classification prints to standard output.
    std::string expectedConsole;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClassifyUploadAnswer : public ::testing::TestWithParam<ClassifyCase> {
protected:
    void SetUp() override { MessageCatalog::shared().load({QStringLiteral("en")}); }
};

TEST_P(ClassifyUploadAnswer, FollowsTheOrderOfTheRules)
{
    const ClassifyCase& c = GetParam();
    ::testing::internal::CaptureStdout();
    // The third argument is printed when decoding fails; the fourth, "usaho", is placed into the
    // user-facing message for an undecodable body.
    const auto result = BackendExchange::classifyUploadAnswer<userStructureAudioHashcodeOutput>(
        c.body, c.failure, QStringLiteral("Unable to decode the userStructureAudioHashcodeOutput"),
        QStringLiteral("usaho"), c.kind);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, c.expectedConsole);
    if (c.expectedMessage.isEmpty()) {
        ASSERT_TRUE(result.answer);
        EXPECT_TRUE(result.failureMessage.isEmpty());
    } else {
        EXPECT_FALSE(result.answer);
        EXPECT_EQ(result.failureMessage, c.expectedMessage);
    }
}

// A missing body is reported first, whatever the failure; then a transport failure with a body;
// then an undecodable body; and only for hashCheck, code 21 becomes the login message and any code
// other than 3 or 4 the general-problem message with the database code and message, so
// registration passes code 21 through as an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyUploadAnswer,
    ::testing::Values(
        ClassifyCase{"NoBody", std::nullopt, QStringLiteral("timed out"), UploadAnswerKind::hashCheck,
                     "No data was returned from the server", "No data was returned\n"},
        ClassifyCase{"TransportFailureWithBody", statusBody(4), QStringLiteral("reset"), UploadAnswerKind::hashCheck,
                     "There was an error at the server: reset", "Error received from the server: reset\n"},
        ClassifyCase{"Html", "<html></html>", std::nullopt, UploadAnswerKind::hashCheck,
                     "There was an error at the server: usaho",
                     "Unable to decode the userStructureAudioHashcodeOutput\n"},
        ClassifyCase{"HashAuthentication", statusBody(21), std::nullopt, UploadAnswerKind::hashCheck,
                     "We were unable to log in to your account correctly", "Authentication error\n"},
        ClassifyCase{"HashOtherCode", statusBody(7), std::nullopt, UploadAnswerKind::hashCheck,
                     "There was a general problem at the server (code 5: disk)",
                     "hashCodeExistsAtServer failed with error code 7\nDatabase code = 5 and message = disk\n"},
        ClassifyCase{"HashNotHeld", statusBody(4), std::nullopt, UploadAnswerKind::hashCheck, "", ""},
        ClassifyCase{"HashHeld", statusBody(3), std::nullopt, UploadAnswerKind::hashCheck, "", ""},
        ClassifyCase{"RegistrationAuthenticationIsTheCallersBusiness", statusBody(21), std::nullopt,
                     UploadAnswerKind::registration, "", ""},
        ClassifyCase{"RegistrationUndecodable", "{}", std::nullopt, UploadAnswerKind::registration,
                     "There was an error at the server: usaho",
                     "Unable to decode the userStructureAudioHashcodeOutput\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zirv

namespace zirv {
namespace {

TEST_F(BackendExchangeTest, AnUnresolvableHostSendsNothing)
{
    server.setReply("POST", "/api/zirvAccountLogin", ScriptedReply(200, statusBody(4)));
    // Port 1 on a reserved invalid domain; the server reply scripted above exists only so that a
    // request reaching it would be counted.
    qputenv("ZIRV_BACKEND_URL", "http://no-such-host.invalid:1");
    auto request = BackendExchange::buildRequest(endpoint::accountLogin, accountLoginInput{});
    ASSERT_TRUE(request);
    bool unreachable = false, started = false;
    auto delivered = std::make_shared<Delivered>();
    ExchangeHandlers<userStructureAudioHashcodeOutput> handlers;
    handlers.onFailure = [delivered](QString) { delivered->events.push_back("failure"); };
    // The first callback reports an unreachable host and the second that the exchange actually
    // started.
    auto handle = BackendExchange::exchangeIfReachable(*request, ExchangeFamily::account, handlers,
                                                       [&] { unreachable = isMainThread(); },
                                                       [&] { started = true; });
    ASSERT_TRUE(pumpUntil([&] { return unreachable; }, networkWait));
    // A short extra pump gives a late start, failure or request time to show up.
    pumpFor(50ms);
    EXPECT_FALSE(started);
    // onFailure stays silent, so an unreachable host is reported only through the unreachable
    // callback.
    EXPECT_TRUE(delivered->events.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(BackendExchangeTest, AReachableHostGoesAheadAndTheHandleCoversTheCheck)
{
    server.setReply("POST", "/api/zirvAccountLogin", ScriptedReply(200, statusBody(4)));
    auto request = BackendExchange::buildRequest(endpoint::accountLogin, accountLoginInput{});
    bool started = false;
    bool answered = false;
    ExchangeHandlers<userStructureAudioHashcodeOutput> handlers;
    handlers.onAnswer = [&](userStructureAudioHashcodeOutput) { answered = true; };
    auto handle = BackendExchange::exchangeIfReachable(*request, ExchangeFamily::account, handlers, [] {},
                                                       [&] { started = true; });
    ASSERT_TRUE(pumpUntil([&] { return answered; }, networkWait));
    EXPECT_TRUE(started);
    EXPECT_EQ(server.requestCount(), 1u);

    // Released during the check: nothing starts, nothing is sent.
    bool startedAgain = false;
    // The handle is reset before any pumping, so the reachability check cannot finish first.
    auto second = BackendExchange::exchangeIfReachable(*request, ExchangeFamily::account, handlers, [] {},
                                                       [&] { startedAgain = true; });
    second.reset();
    // Enough time for a check that had not been cancelled to complete and start the exchange.
    pumpFor(200ms);
    EXPECT_FALSE(startedAgain);
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace
} // namespace zirv
