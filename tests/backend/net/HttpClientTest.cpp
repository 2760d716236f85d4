#include "backend/net/HttpClient.h"

#include "app/core/MainThread.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

// The stand-in libcurl modules of this build.
namespace zirv::buildpaths {
extern const char fakeOldCurl[];
extern const char fakeIncompleteCurl[];
}

namespace zirv::net {
namespace {

using namespace std::chrono_literals;

// Generous: loopback requests are quick, but sanitizer builds on a loaded
// machine are not.
constexpr auto networkWait = 30s;
using test::pumpFor;
using test::pumpUntil;
using test::ScriptedReply;
using test::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Outcome {
    std::optional<HttpResult> result;
    bool onMainThread = false;
    int reports = 0;
};

// Starts `request` and records what it reports.
Cancelable startRecording(HttpRequest request, const std::shared_ptr<Outcome>& outcome,
                          Delivery delivery = Delivery::mainThread)
{
    HttpCallbacks callbacks;
    callbacks.delivery = delivery;
    callbacks.onFinished = [outcome](HttpResult result) {
        outcome->onMainThread = isMainThread();
        outcome->result = std::move(result);
        ++outcome->reports;
    };
    return HttpClient::shared().start(std::move(request), std::move(callbacks));
}

struct HeaderCase {
    const char* name;
    std::string method;
    HeaderList headers;
    size_t bodySize;
    std::vector<std::string> expectedNames; // lower case, sorted
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpClientHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HttpClientHeaders, SendsExactlyTheListedFields)
{
    const HeaderCase& c = GetParam();
    TestHttpServer server;
    server.setReply(c.method, "/path", ScriptedReply(200, "ok"));

    HttpRequest request;
    request.method = c.method;
    request.url = server.baseUrl() + "/path";
    request.headers = c.headers;
    request.body = std::string(c.bodySize, 'b');
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);

    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    ASSERT_TRUE(outcome->result->response) << *outcome->result->failure;
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, c.method);
    EXPECT_EQ(recorded[0].headerNames(), c.expectedNames);
    EXPECT_EQ(recorded[0].body, request.body);
    for (const auto& [name, value] : c.headers)
        EXPECT_EQ(recorded[0].header(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientHeaders,
    ::testing::Values(
        HeaderCase{"JsonPost", "POST", {{"Content-Type", "application/json"}}, 20,
                   {"content-length", "content-type", "host"}},
        HeaderCase{"PostWithoutContentType", "POST", {}, 20, {"content-length", "host"}},
        // Above 1 KiB libcurl would ask "Expect: 100-continue".
        HeaderCase{"LargePostWithoutExpect", "POST", {{"Authorization", "tok"}}, 300000,
                   {"authorization", "content-length", "host"}},
        HeaderCase{"EmptyPost", "POST", {}, 0, {"content-length", "host"}},
        HeaderCase{"Get", "GET", {{"Authorization", "Basic abc"}}, 0, {"authorization", "host"}},
        HeaderCase{"CallerChosenAccept", "GET", {{"Accept", "text/plain"}}, 0, {"accept", "host"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, StreamsAFileBodyAndReportsProgressOnTheMainThread)
{
    test::TempDir dir;
    std::string content(5 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    const auto file = dir.write("upload.bin", content);

    TestHttpServer server;
    server.setReply("POST", "/upload", ScriptedReply(200, "{}"));
    HttpRequest request;
    request.url = server.baseUrl() + "/upload";
    request.headers = {{"X-Bz-Content-Sha1", "abc"}};
    request.bodyFile = file;

    auto outcome = std::make_shared<Outcome>();
    int64_t lastSent = 0, lastTotal = 0;
    bool progressOnMain = true;
    HttpCallbacks callbacks;
    callbacks.onProgress = [&](int64_t sent, int64_t total) {
        progressOnMain = progressOnMain && isMainThread();
        EXPECT_GE(sent, lastSent);
        lastSent = sent;
        lastTotal = total;
    };
    callbacks.onFinished = [outcome](HttpResult result) {
        outcome->onMainThread = isMainThread();
        outcome->result = std::move(result);
    };
    auto handle = HttpClient::shared().start(request, callbacks);

    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    ASSERT_TRUE(outcome->result->response) << *outcome->result->failure;
    EXPECT_TRUE(outcome->onMainThread);
    EXPECT_TRUE(progressOnMain);
    EXPECT_EQ(lastSent, static_cast<int64_t>(content.size()));
    EXPECT_EQ(lastTotal, static_cast<int64_t>(content.size()));
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].headerNames(),
              (std::vector<std::string>{"content-length", "host", "x-bz-content-sha1"}));
    EXPECT_EQ(recorded[0].header("Content-Length"), std::to_string(content.size()));
    EXPECT_TRUE(recorded[0].body == content);
}

// A checked file body goes out only as the file it was checked as: another
// file (or the same one changed) fails before anything is sent, and bytes
// that do not have the declared SHA-1 fail before the last of them go, so
// the server never receives a whole body.
TEST(HttpClient, AFileBodyIsSentOnlyAsTheFileThatWasChecked)
{
    test::TempDir dir;
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 253);
    const auto file = dir.write("upload.bin", content);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    HttpRequest::BodyFileCheck actual;
    actual.device = status.st_dev;
    actual.inode = status.st_ino;
    actual.size = status.st_size;
    actual.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    actual.sha1Hex = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha1)
                         .toHex()
                         .toStdString();

    const struct {
        const char* what;
        std::function<void(HttpRequest::BodyFileCheck&)> change;
        bool sent;     // the whole body reached the server and it answered
        bool anything; // any request reached the server
    } cases[] = {
        {"the file as checked", [](HttpRequest::BodyFileCheck&) {}, true, true},
        {"another file", [](HttpRequest::BodyFileCheck& c) { ++c.inode; }, false, false},
        {"another size", [](HttpRequest::BodyFileCheck& c) { --c.size; }, false, false},
        {"modified since", [](HttpRequest::BodyFileCheck& c) { ++c.modifiedNs; }, false, false},
        {"other bytes", [](HttpRequest::BodyFileCheck& c) { c.sha1Hex = std::string(40, '0'); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        server.setReply("POST", "/upload", ScriptedReply(200, "{}"));
        HttpRequest request;
        request.url = server.baseUrl() + "/upload";
        request.bodyFile = file;
        request.bodyFileCheck = actual;
        c.change(*request.bodyFileCheck);
        auto outcome = std::make_shared<Outcome>();
        auto handle = startRecording(request, outcome);
        ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
        EXPECT_EQ(outcome->result->response.has_value(), c.sent);
        EXPECT_EQ(outcome->result->bodyFileChanged, !c.sent);
        if (!c.sent) {
            ASSERT_TRUE(outcome->result->failure);
            EXPECT_THAT(*outcome->result->failure, ::testing::HasSubstr(file.string()));
        }
        pumpFor(50ms);
        for (const test::RecordedRequest& recorded : server.requests())
            EXPECT_EQ(recorded.bodySize == content.size(), c.sent);
        if (!c.anything) {
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

TEST(HttpClient, DeliversAnyHttpStatusWithItsBodyAndHeaders)
{
    TestHttpServer server;
    server.setReply("POST", "/fail",
                    ScriptedReply(500, "{\"a\":1}").withHeader("X-Answer", "yes"));
    HttpRequest request;
    request.url = server.baseUrl() + "/fail";
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);

    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    ASSERT_TRUE(outcome->result->response);
    EXPECT_FALSE(outcome->result->failure);
    EXPECT_EQ(outcome->result->response->statusCode, 500);
    EXPECT_EQ(outcome->result->response->body, "{\"a\":1}");
    EXPECT_EQ(outcome->result->response->header("x-answer"), "yes");
    EXPECT_TRUE(outcome->onMainThread);
}

struct FailureCase {
    const char* name;
    ScriptedReply reply;
    std::chrono::seconds timeout;
    bool missingFile;
    bool refusedPort;
    size_t bodyBytes = 0;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpClientFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailures, ReportOneTransportFailureWithADescription)
{
    const FailureCase& c = GetParam();
    test::TempDir dir;
    std::string url;
    std::optional<TestHttpServer> server(std::in_place);
    server->setReply("POST", "/x", c.reply);
    url = server->baseUrl() + "/x";
    if (c.refusedPort)
        server.reset(); // nothing listens there any more

    HttpRequest request;
    request.url = url;
    request.inactivityTimeout = c.timeout;
    if (c.missingFile)
        request.bodyFile = dir / "missing.bin";
    request.body.assign(c.bodyBytes, 'x');
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);

    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    EXPECT_FALSE(outcome->result->response);
    ASSERT_TRUE(outcome->result->failure);
    EXPECT_FALSE(outcome->result->failure->empty());
    // Only a time-out is flagged as one.
    EXPECT_EQ(outcome->result->timedOut, std::string_view(c.name).starts_with("Inactivity"));
    EXPECT_TRUE(outcome->onMainThread);
    pumpFor(50ms);
    EXPECT_EQ(outcome->reports, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientFailures,
    ::testing::Values(
        // No byte for longer than the inactivity time-out.
        FailureCase{"InactivityTimeout", ScriptedReply(200, "late").withDelay(4s), 1s, false, false},
        // The same right after a large body went out quickly.
        FailureCase{"InactivityAfterALargeBody", ScriptedReply(200, "late").withDelay(4s), 1s, false, false,
                    8 << 20},
        FailureCase{"ConnectionDroppedMidBody", ScriptedReply(200, "0123456789").dropped(),
                    5s, false, false},
        FailureCase{"MissingBodyFile", ScriptedReply(200), 5s, true, false},
        FailureCase{"ConnectionRefused", ScriptedReply(200), 5s, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, ReleasingTheHandleAbortsAndDeliversNothing)
{
    TestHttpServer server;
    // Long enough that the answer cannot have been delivered before the
    // release, even on a starved machine.
    server.setReply("POST", "/slow", ScriptedReply(200, "done").withDelay(1s));
    HttpRequest request;
    request.url = server.baseUrl() + "/slow";
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);

    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }, networkWait));
    handle.reset();
    EXPECT_FALSE(handle);
    pumpFor(1300ms); // the server has answered by then
    EXPECT_EQ(outcome->reports, 0);
}

TEST(HttpClient, ReplacingAHandleSilencesTheFirstRequestOnly)
{
    TestHttpServer server;
    server.setReply("POST", "/a", ScriptedReply(200, "first").withDelay(100ms));
    server.setReply("POST", "/b", ScriptedReply(200, "second"));
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    HttpRequest request;
    request.url = server.baseUrl() + "/a";
    Cancelable slot = startRecording(request, first);
    request.url = server.baseUrl() + "/b";
    slot = startRecording(request, second);

    ASSERT_TRUE(pumpUntil([&] { return second->result.has_value(); }, networkWait));
    pumpFor(300ms);
    EXPECT_EQ(first->reports, 0);
    EXPECT_EQ(second->result->response->body, "second");
}

TEST(HttpClient, ACompletedRequestWhoseReportIsQueuedStaysSilentAfterRelease)
{
    TestHttpServer server;
    server.setReply("POST", "/x", ScriptedReply(200, "x"));
    HttpRequest request;
    request.url = server.baseUrl() + "/x";
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);
    // Keep the main thread busy (no event processing) until the answer has
    // certainly been queued for it.
    while (server.requestCount() == 0)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    handle.reset();
    pumpFor(100ms);
    EXPECT_EQ(outcome->reports, 0);
}

TEST(HttpClient, NetworkThreadDeliveryRunsOffTheMainThread)
{
    TestHttpServer server;
    server.setReply("POST", "/x", ScriptedReply(201, "x"));
    HttpRequest request;
    request.url = server.baseUrl() + "/x";
    auto outcome = std::make_shared<Outcome>();
    std::atomic<bool> done{false};
    HttpCallbacks callbacks;
    callbacks.delivery = Delivery::networkThread;
    callbacks.onFinished = [&](HttpResult result) {
        outcome->onMainThread = isMainThread();
        outcome->result = std::move(result);
        done = true;
    };
    auto handle = HttpClient::shared().start(request, callbacks);
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }, networkWait));
    EXPECT_FALSE(outcome->onMainThread);
    EXPECT_EQ(outcome->result->response->statusCode, 201);
}

} // namespace
} // namespace zirv::net

namespace zirv::net {
namespace {

// ---------------------------------------------------------------- addresses

enum class AddressOutcome {
    refused,  // fails at once with the given text; nothing goes anywhere
    served,   // answered by the test server listening there
    proceeds, // goes ahead (and fails later, out on the network)
};

struct AddressCase {
    const char* name;
    std::string url; // "{port}" stands for the test server's port
    AddressOutcome outcome;
    std::string failure; // refused: the failure text
    bool ipv6 = false;   // served by a server on ::1
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string withPort(std::string url, int port)
{
    for (auto at = url.find("{port}"); at != std::string::npos; at = url.find("{port}"))
        url.replace(at, 6, std::to_string(port));
    return url;
}

std::string plainHttpRefused(const std::string& host)
{
    return "Refused to send to " + host + " over plain http: only this machine may be reached without https";
}

class HttpClientAddresses : public ::testing::TestWithParam<AddressCase> {};

// Plain http only to this machine. A proxy stands ready for everything but
// this machine, so that anything that left for elsewhere would be seen there.
TEST_P(HttpClientAddresses, PlainHttpOnlyToThisMachine)
{
    const AddressCase& c = GetParam();
    TestHttpServer proxy;
    TestHttpServer target(c.ipv6 ? "::1" : "127.0.0.1");
    if (!target.listening())
        GTEST_SKIP() << "no IPv6 loopback here";
    target.setReply("POST", "/x", ScriptedReply(200, "served"));
    qputenv("http_proxy", QByteArray::fromStdString(proxy.baseUrl()));
    qputenv("no_proxy", "127.0.0.1,localhost,::1");

    HttpRequest request;
    request.url = withPort(c.url, target.port());
    request.inactivityTimeout = 5s;
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);
    const bool finished = pumpUntil([&] { return outcome->result.has_value(); }, networkWait);
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome->onMainThread);

    switch (c.outcome) {
    case AddressOutcome::refused:
        EXPECT_FALSE(outcome->result->response);
        EXPECT_EQ(outcome->result->failure, c.failure);
        EXPECT_EQ(proxy.requestCount(), 0u);
        EXPECT_EQ(target.requestCount(), 0u);
        break;
    case AddressOutcome::served:
        ASSERT_TRUE(outcome->result->response) << *outcome->result->failure;
        EXPECT_EQ(outcome->result->response->body, "served");
        EXPECT_EQ(target.requestCount(), 1u);
        EXPECT_EQ(proxy.requestCount(), 0u);
        break;
    case AddressOutcome::proceeds:
        // Nowhere to go, but not stopped by the address rule.
        ASSERT_TRUE(outcome->result->failure);
        EXPECT_THAT(*outcome->result->failure, ::testing::Not(::testing::HasSubstr("Refused")));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientAddresses,
    ::testing::Values(
        AddressCase{"RemoteHost", "http://example.org/x", AddressOutcome::refused, plainHttpRefused("example.org")},
        AddressCase{"RemoteHostUpperCaseScheme", "HTTP://example.org:{port}/x", AddressOutcome::refused,
                    plainHttpRefused("example.org")},
        // The loopback address in front of the host is user information.
        AddressCase{"LoopbackAsUserInformation", "http://127.0.0.1:{port}@example.org/x", AddressOutcome::refused,
                    plainHttpRefused("example.org")},
        AddressCase{"NameStartingWithLocalhost", "http://localhost.example.org:{port}/x", AddressOutcome::refused,
                    plainHttpRefused("localhost.example.org")},
        AddressCase{"OtherLoopbackAddress", "http://127.0.0.2:{port}/x", AddressOutcome::refused,
                    plainHttpRefused("127.0.0.2")},
        AddressCase{"NoScheme", "example.org/x", AddressOutcome::refused,
                    "The address is not a valid URL (Bad scheme)"},
        AddressCase{"OtherScheme", "ftp://127.0.0.1:{port}/x", AddressOutcome::refused,
                    "The address is neither https nor http (ftp)"},
        AddressCase{"LoopbackAddress", "http://127.0.0.1:{port}/x", AddressOutcome::served, ""},
        AddressCase{"Localhost", "http://localhost:{port}/x", AddressOutcome::served, ""},
        AddressCase{"LocalhostInCapitals", "http://LOCALHOST:{port}/x", AddressOutcome::served, ""},
        AddressCase{"Ipv6Loopback", "http://[::1]:{port}/x", AddressOutcome::served, "", true},
        AddressCase{"HttpsToAnyHost", "https://zirv-backend.invalid/x", AddressOutcome::proceeds, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- answer size

struct BoundCase {
    const char* name;
    size_t bodyBytes;
    int64_t limit;
    bool chunked; // no Content-Length: the size shows only as the body arrives
    bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BoundCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpClientAnswerBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(HttpClientAnswerBound, AnAnswerOverTheLimitFailsTheRequest)
{
    const BoundCase& c = GetParam();
    TestHttpServer server;
    ScriptedReply reply(200, std::string(c.bodyBytes, 'a'));
    if (c.chunked)
        reply.inChunks();
    server.setReply("POST", "/big", reply);
    HttpRequest request;
    request.url = server.baseUrl() + "/big";
    request.maxResponseBytes = c.limit;
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);

    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    if (c.accepted) {
        ASSERT_TRUE(outcome->result->response) << *outcome->result->failure;
        EXPECT_EQ(outcome->result->response->body.size(), c.bodyBytes);
    } else {
        EXPECT_FALSE(outcome->result->response);
        EXPECT_EQ(outcome->result->failure, "The answer is larger than " + std::to_string(c.limit) + " bytes");
    }
    pumpFor(20ms);
    EXPECT_EQ(outcome->reports, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientAnswerBound,
    ::testing::Values(BoundCase{"AtTheLimit", 1000, 1000, false, true},
                      BoundCase{"OneOverTheLimit", 1001, 1000, false, false},
                      BoundCase{"AtTheLimitInChunks", 40000, 40000, true, true},
                      BoundCase{"OneOverTheLimitInChunks", 40001, 40000, true, false},
                      BoundCase{"FarOverTheLimitInChunks", 8 << 20, 64 * 1024, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, AnswersAreBoundedByDefault)
{
    EXPECT_EQ(HttpRequest{}.maxResponseBytes, int64_t{64} * 1024 * 1024);
    EXPECT_EQ(HttpRequest{}.answerTimeout, std::chrono::seconds(900));
}

// A bare listener standing in for a proxy: answers the first bytes a client
// sends it, or nothing when no client came.
std::string firstBytesSentTo(int listener, std::chrono::milliseconds wait)
{
    pollfd waiting {listener, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(wait.count())) != 1)
        return {};
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0)
        return {};
    char buffer[256] = {};
    pollfd reading {client, POLLIN, 0};
    std::string received;
    if (::poll(&reading, 1, static_cast<int>(wait.count())) == 1) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got > 0)
            received.assign(buffer, static_cast<size_t>(got));
    }
    ::close(client);
    return received;
}

TEST(HttpClient, ProxiesFromTheEnvironmentCarryHttpsButNeverRequestsToThisMachine)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
    qputenv("http_proxy", proxy);
    qputenv("https_proxy", proxy);
    qunsetenv("no_proxy");

    // Plain http to this machine goes straight to it, never to the proxy.
    TestHttpServer server;
    server.setReply("POST", "/api/x", ScriptedReply(200, "direct"));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        HttpRequest request;
        request.url = "http://" + host + ":" + std::to_string(server.port()) + "/api/x";
        request.body = R"({"securityPassword":"secret"})";
        auto outcome = std::make_shared<Outcome>();
        auto handle = startRecording(request, outcome);
        ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait)) << host;
        ASSERT_TRUE(outcome->result->response) << *outcome->result->failure;
        EXPECT_EQ(outcome->result->response->body, "direct") << host;
    }
    EXPECT_EQ(firstBytesSentTo(listener, std::chrono::milliseconds(200)), "");

    // https elsewhere is tunnelled through the proxy.
    HttpRequest request;
    request.url = "https://zirv-backend.invalid/api/x";
    request.inactivityTimeout = std::chrono::seconds(2);
    auto outcome = std::make_shared<Outcome>();
    auto handle = startRecording(request, outcome);
    const std::string sent = firstBytesSentTo(listener, std::chrono::seconds(10));
    EXPECT_TRUE(sent.starts_with("CONNECT zirv-backend.invalid:443 ")) << sent;
    ASSERT_TRUE(pumpUntil([&] { return outcome->result.has_value(); }, networkWait));
    EXPECT_FALSE(outcome->result->response);
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
    ::close(listener);
}

// libcurl is loaded by the network thread on the first request; when it
// cannot be, every request (those waiting and those started later) fails once,
// on the main thread, saying why, and the client still stops cleanly.
TEST(HttpClient, WithoutLibcurlEveryRequestFailsWithTheReason)
{
    HttpClient client("libzirv-missing-curl.so.4");
    HttpRequest request;
    request.url = "http://127.0.0.1:9/x";
    std::vector<std::shared_ptr<Outcome>> outcomes;
    std::vector<Cancelable> handles;
    const auto startOne = [&] {
        auto outcome = std::make_shared<Outcome>();
        HttpCallbacks callbacks;
        callbacks.onFinished = [outcome](HttpResult result) {
            outcome->onMainThread = isMainThread();
            outcome->result = std::move(result);
            ++outcome->reports;
        };
        handles.push_back(client.start(request, std::move(callbacks)));
        outcomes.push_back(outcome);
    };
    startOne();
    startOne();
    ASSERT_TRUE(pumpUntil([&] { return outcomes[0]->result && outcomes[1]->result; }, networkWait));
    startOne();
    ASSERT_TRUE(pumpUntil([&] { return outcomes[2]->result.has_value(); }, networkWait));
    pumpFor(50ms);
    for (const auto& outcome : outcomes) {
        EXPECT_FALSE(outcome->result->response);
        ASSERT_TRUE(outcome->result->failure);
        EXPECT_THAT(*outcome->result->failure,
                    ::testing::StartsWith("The network library could not be loaded (libzirv-missing-curl.so.4"));
        EXPECT_TRUE(outcome->onMainThread);
        EXPECT_EQ(outcome->reports, 1);
    }
    client.stop();
}

// A libcurl that loads but cannot serve (too old for the options every
// request sets, or lacking a function) is refused at load, saying why, and
// never initialised.
TEST(HttpClient, AnUnusableLibcurlIsRefusedWithTheReason)
{
    const struct {
        const char* library;
        std::string reason;
    } cases[] = {
        {buildpaths::fakeOldCurl, "version 7.74.0 is older than 7.85.0"},
        {buildpaths::fakeIncompleteCurl, "it has no function curl_url_strerror"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        HttpClient client(c.library);
        HttpRequest request;
        request.url = "http://127.0.0.1:9/x";
        std::optional<HttpResult> result;
        HttpCallbacks callbacks;
        callbacks.onFinished = [&](HttpResult r) { result = std::move(r); };
        auto handle = client.start(request, std::move(callbacks));
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, networkWait));
        EXPECT_FALSE(result->response);
        EXPECT_EQ(result->failure,
                  "The network library " + std::string(c.library) + " cannot be used: " + c.reason);
        client.stop();
    }
}

// A client that never sent anything stops without having loaded libcurl.
TEST(HttpClient, AnUnusedClientStops)
{
    HttpClient client("libzirv-missing-curl.so.4");
    client.stop();
    HttpCallbacks callbacks;
    std::optional<HttpResult> result;
    callbacks.onFinished = [&](HttpResult r) { result = std::move(r); };
    auto handle = client.start(HttpRequest{}, std::move(callbacks));
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, networkWait));
    EXPECT_EQ(result->failure, "The network client has stopped");
}

} // namespace
} // namespace zirv::net
