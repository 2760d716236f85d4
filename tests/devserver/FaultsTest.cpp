/*
 * Tests the reference server's injected faults and its command line. Faults are set either in
 * Options before the Harness starts the server or later by POST /control/faults with the control
 * header. Each fault that fires is expected as a line in GET /control/log, which the helpers fetch
 * and search by substring. Counted faults act on the next matching requests and then stop, so most
 * tests follow with a request that must succeed. A parameterised suite feeds argument lists to
 * parseOptions and checks only whether an error came back.
 */
#include "DevServerHarness.h"

#include "devserver/Faults.h"
#include "devserver/Options.h"

namespace zirv::devserver::test {
namespace {

// Answers the log as parsed JSON; on a transport failure it answers a null value, which iterates
// as empty, so logged then answers false.
json faultLog(Harness& h)
{
    auto res = h.backend->Get("/control/log", h.control());
    return res ? json::parse(res->body, nullptr, false) : json();
}

// True when any log line contains text anywhere in it; each entry must be a string for get to
// succeed.
bool logged(Harness& h, const std::string& text)
{
    for (const auto& line : faultLog(h))
        if (line.get<std::string>().find(text) != std::string::npos)
            return true;
    return false;
}

// A failed ASSERT here returns only from this helper; the calling test goes on running.
void setFaults(Harness& h, const json& settings)
{
    auto res = h.backend->Post("/control/faults", h.control(), settings.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
}

// Uses the Harness's default account, so it succeeds only after createAccount() with its defaults;
// NonJsonBody never creates it and checks only that an object comes back.
json login(Harness& h, int* httpStatus = nullptr)
{
    return h.post("zirvAccountLogin", Harness::loginRequest("coach@example.org", "secret"), httpStatus);
}

TEST(DevServerFaults, Http500CarriesAValidAnswer)
{
    Harness h;
    h.createAccount();
    // One http500 on login: the status is 500 but the body is still a valid answer with statusCode
    // 1; the count is then used up, so the next login gets 200.
    setFaults(h, {{"http500", {{"count", 1}, {"operation", "zirvAccountLogin"}}}});
    int status = 0;
    auto answer = login(h, &status);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(checkRecord("accountLoginOutput", answer), "");
    EXPECT_EQ(answer["statusCode"], 1);
    EXPECT_TRUE(logged(h, "http500 on zirvAccountLogin"));
    login(h, &status);
    EXPECT_EQ(status, 200);
}

TEST(DevServerFaults, NonJsonBody)
{
    // Set through the command-line form of the switch: the first request gets a body that does not
    // parse, and the second gets JSON again.
    Harness h([](Options& o) { o.faultSwitches = {"nonJson=1"}; });
    auto res = h.backend->Post("/api/zirvAccountLogin", Harness::loginRequest("a@b.c", "x").dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_TRUE(json::parse(res->body, nullptr, false).is_discarded());
    EXPECT_TRUE(logged(h, "nonJson on zirvAccountLogin"));
    EXPECT_TRUE(login(h).is_object());
}

TEST(DevServerFaults, Auth21ForTheNextRequests)
{
    Harness h;
    const auto token = h.createAccount();
    // Count 2: the first two reads answer statusCode 21 inside a valid zirvChangesOutput, and the
    // third answers 1.
    setFaults(h, {{"auth21", 2}});
    const json request = {{"currentSecurity", Harness::security(token)}, {"currentChanges", json::array()}};
    for (int i = 0; i < 2; ++i) {
        auto answer = h.post("zirvDefinedStructureChangesRead", request);
        EXPECT_EQ(checkRecord("zirvChangesOutput", answer), "");
        EXPECT_EQ(answer["status"]["statusCode"], 21);
    }
    EXPECT_EQ(h.post("zirvDefinedStructureChangesRead", request)["status"]["statusCode"], 1);
    EXPECT_TRUE(logged(h, "auth21 on zirvDefinedStructureChangesRead"));
}

TEST(DevServerFaults, FailureRatePerOperation)
{
    // A rate of 1 for one operation makes every call to it fail, with HTTP 500, statusCode 2 and a
    // databaseErrors errorCode of 500.
    Harness h([](Options& o) { o.failRateSwitches = {"zirvUserAudioHashcode=1"}; });
    const auto token = h.createAccount();
    int status = 0;
    auto answer = h.post("zirvUserAudioHashcode",
                         {{"currentSecurity", Harness::security(token)}, {"fileHashCode", "x"}, {"fileSize", 1}, {"itemPlatform", 1}},
                         &status);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(checkRecord("userStructureStatusOutput", answer), "");
    EXPECT_EQ(answer["status"]["statusCode"], 2);
    EXPECT_EQ(answer["status"]["databaseErrors"]["errorCode"], 500);
    EXPECT_TRUE(logged(h, "failure (rate"));
    // Other operations are untouched.
    EXPECT_EQ(login(h)["statusCode"], 1);
}

TEST(DevServerFaults, LatencyIsAddedAndLogged)
{
    // The latency is logged for each request; setting it to 0 through control must show up in
    // faults().describe().
    Harness h([](Options& o) { o.latencyMs = 20; });
    h.createAccount();
    EXPECT_EQ(login(h)["statusCode"], 1);
    EXPECT_TRUE(logged(h, "latency 20 ms on zirvAccountLogin"));
    setFaults(h, {{"latencyMs", 0}});
    EXPECT_EQ(h.server->faults().describe()["latencyMs"], 0);
}

TEST(DevServerFaults, StalledAnswerOutlastsTheClientTimeOut)
{
    Harness h([](Options& o) { o.stallMs = 60000; });
    setFaults(h, {{"stall", {{"count", 1}, {"operation", "zirvAccountLogin"}}}});
    httplib::Client impatient(h.server->backendUrl());
    // Zero seconds and 300000 microseconds make a 0.3 s read timeout, far below the 60000 ms
    // stall, so Post fails with Error::Read.
    impatient.set_read_timeout(0, 300000);
    auto res = impatient.Post("/api/zirvAccountLogin", Harness::loginRequest("a@b.c", "x").dump(), "application/json");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);
    EXPECT_TRUE(logged(h, "stall 60000 ms on zirvAccountLogin"));
    // Exactly one line is logged: the stall itself, with no other fault.
    EXPECT_EQ(faultLog(h).size(), 1u);
    // Stopping the server releases the stalled request at once.
}

TEST(DevServerFaults, ConnectionDroppedInTheMiddleOfAnUpload)
{
    Harness h([](Options& o) { o.faultSwitches = {"dropUpload:b2_upload_file=1"}; });
    const auto account = h.authorizeStorage();
    const auto bucket = h.bucketId(account, zirv::build::bucketAudio);
    // A 4000000-byte body, so the upload is still being sent when the drop happens.
    const std::string content(4'000'000, 'd');
    auto res = h.upload(h.uploadTarget(account, bucket), "dropped.mp3", content, sha1Hex(content));
    EXPECT_TRUE(!res || res->status != 200);
    EXPECT_TRUE(logged(h, "dropUpload on b2_upload_file"));
    auto listing = h.storageJson("/b2api/v2/b2_list_file_names", {{"bucketId", bucket}}, account);
    EXPECT_TRUE(listing["files"].empty());
    // The next upload goes through.
    auto again = h.upload(h.uploadTarget(account, bucket), "dropped.mp3", content, sha1Hex(content));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    // No part of the dropped upload is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(h.dataDir() / "storage" / "parts"));
}

TEST(DevServerFaults, ControlEndpointRefusesBadSettings)
{
    Harness h;
    // Two malformed settings are both refused with 400: a rate above 1 and a count given as a
    // string.
    auto res = h.backend->Post("/control/faults", h.control(), R"({"failRate":{"x":2}})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    res = h.backend->Post("/control/faults", h.control(), R"({"http500":"many"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

// what names the case through caseName, args follow the program name, and accepted says whether
// parsing should give no error.
struct SwitchCase {
    const char* what;
    std::vector<std::string> args;
    bool accepted;
};

class DevServerCommandLine : public testing::TestWithParam<SwitchCase> {};

TEST_P(DevServerCommandLine, Parses)
{
    // The pointers come from strings owned by the test parameter, which outlives the parseOptions
    // call.
    std::vector<const char*> argv = {"zirv2-devserver"};
    for (const auto& a : GetParam().args)
        argv.push_back(a.c_str());
    auto parsed = parseOptions(static_cast<int>(argv.size()), argv.data());
    // Only whether an error came back is checked, not the parsed values.
    EXPECT_EQ(parsed.error.empty(), GetParam().accepted) << parsed.error;
}

// Case names come from caseName, so "no arguments" becomes NoArguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevServerCommandLine,
    testing::Values(SwitchCase{"no arguments", {}, true},
                    SwitchCase{"free ports", {"--backend-port", "0", "--storage-port=0"}, true},
                    SwitchCase{"large catalogue", {"--catalogue-size", "100000", "--page-size", "500"}, true},
                    SwitchCase{"counted faults", {"--fault", "http500=2", "--fault", "stall:zirvAccountLogin=1"}, true},
                    SwitchCase{"rate and latency", {"--fail-rate", "all=0.1", "--latency-ms", "5"}, true},
                    SwitchCase{"unknown fault", {"--fault", "explode=1"}, false},
                    SwitchCase{"fault on an unknown operation", {"--fault", "http500:b2_explode=1"}, false},
                    SwitchCase{"negative count", {"--fault", "http500=-1"}, false},
                    SwitchCase{"part size", {"--recommended-part-size", "5000000"}, true},
                    SwitchCase{"part size below B2's minimum", {"--recommended-part-size", "4999999"}, false},
                    SwitchCase{"rate above one", {"--fail-rate", "x=1.5"}, false},
                    SwitchCase{"port out of range", {"--backend-port", "70000"}, false},
                    SwitchCase{"certificate without key", {"--tls-cert", "a.pem"}, false},
                    SwitchCase{"key capabilities", {"--key-capabilities", "listFiles,readFiles"}, true},
                    SwitchCase{"all key capabilities", {"--key-capabilities=all"}, true},
                    SwitchCase{"unknown key capability", {"--key-capabilities", "listFiles,readEverything"}, false},
                    SwitchCase{"no key capability", {"--key-capabilities", ""}, false},
                    SwitchCase{"missing value", {"--page-size"}, false},
                    SwitchCase{"unknown switch", {"--no-such-switch"}, false}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return caseName(info.param.what); });

// The help text must name every switch and also each fault name.
TEST(DevServerCommandLine, HelpExplainsEverySwitch)
{
    const auto help = helpText("zirv2-devserver");
    for (const char* option :
         {"--data-dir", "--host", "--backend-port", "--storage-port", "--catalogue-size", "--page-size", "--key-id",
          "--application-key", "--key-capabilities", "--application-secret", "--tls-cert", "--tls-key",
          "--pbkdf2-iterations",
          "--max-body-bytes", "--keep-alive-seconds", "--recommended-part-size", "--verbose", "--latency-ms",
          "--fail-rate", "--fault", "--stall-ms", "--fault-seed", "http500", "nonJson", "dropUpload", "stall", "auth21"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
} // namespace zirv::devserver::test
