// The storage emulator's HTTP-level rules, as B2 clients rely on them: a Date
// header, no compression, 206 and 416 for ranges, UTF-8 names, tokens checked
// before bodies, requests without a length that do not hold a thread, and the
// fault control's checks.

#include "DevServerHarness.h"

#include "devserver/Faults.h"
#include "devserver/Storage.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zirv::devserver::test {
namespace {

// Reads until the head of an answer and `bodyBytes` more have come, or the
// peer closes or 5 s pass.
std::string readAnswer(int fd)
{
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(n));
        const auto head = answer.find("\r\n\r\n");
        const auto length = answer.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos &&
            answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
            break;
    }
    return answer;
}

struct Stored {
    std::string account;
    std::string bucket;
};

Stored storeFile(Harness& h, const std::string& name, const std::string& content)
{
    Stored s{h.authorizeStorage(Harness::Key::full), {}};
    s.bucket = h.bucketId(s.account, zirv::build::bucketAudio);
    auto res = h.upload(h.uploadTarget(s.account, s.bucket), name, content, sha1Hex(content));
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return s;
}

TEST(DevServerHttp, EveryAnswerHasADateAndNoneIsCompressed)
{
    Harness h;
    const auto stored = storeFile(h, "notes.txt", std::string(20'000, 'n'));
    h.storage->set_decompress(false);
    httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br"}, {"Authorization", stored.account}};
    auto listing = h.storage->Post("/b2api/v2/b2_list_buckets", offer,
                                   json({{"accountId", zirv::build::b2KeyId}}).dump(), "application/json");
    auto download = h.storage->Get("/file/" + std::string(zirv::build::bucketAudio) + "/notes.txt", offer);
    auto missing = h.storage->Get("/no/such/path", offer);
    h.storage->set_basic_auth(zirv::build::b2KeyId, zirv::build::b2ApplicationKey);
    auto authorised = h.storage->Get("/b2api/v2/b2_authorize_account", offer);
    for (const auto* res : {&listing, &download, &missing, &authorised}) {
        ASSERT_TRUE(*res);
        SCOPED_TRACE((*res)->status);
        EXPECT_FALSE((*res)->has_header("Content-Encoding"));
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        const auto date = (*res)->get_header_value("Date");
        EXPECT_EQ(date.size(), 29u) << date;
        EXPECT_TRUE(date.ends_with(" GMT")) << date;
    }
    EXPECT_TRUE(json::parse(listing->body, nullptr, false).is_object());
    EXPECT_EQ(download->body, std::string(20'000, 'n'));
}

struct RangeCase {
    const char* what;
    std::string range;
    int status;
    std::string contentRange;
    std::string body; // of "0123456789"
};

class DevServerRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(DevServerRanges, FollowHttp)
{
    const auto& c = GetParam();
    Harness h;
    const auto stored = storeFile(h, "digits.txt", "0123456789");
    httplib::Headers headers = {{"Authorization", stored.account}, {"Range", c.range}};
    auto res = h.storage->Get("/file/" + std::string(zirv::build::bucketAudio) + "/digits.txt", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    if (c.status == 416)
        EXPECT_EQ(json::parse(res->body)["code"], "range_not_satisfiable");
    else
        EXPECT_EQ(res->body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DevServerRanges,
    testing::Values(RangeCase{"middle", "bytes=2-4", 206, "bytes 2-4/10", "234"},
                    RangeCase{"open end", "bytes=7-", 206, "bytes 7-9/10", "789"},
                    RangeCase{"suffix", "bytes=-3", 206, "bytes 7-9/10", "789"},
                    RangeCase{"end past the file", "bytes=8-100", 206, "bytes 8-9/10", "89"},
                    RangeCase{"start past the file", "bytes=10-20", 416, "bytes */10", ""},
                    RangeCase{"far past the file", "bytes=1000-", 416, "bytes */10", ""},
                    RangeCase{"empty suffix", "bytes=-0", 416, "bytes */10", ""},
                    RangeCase{"no range", "", 200, "", "0123456789"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return caseName(info.param.what); });

TEST(DevServerHttp, RefusesNamesThatAreNotUtf8)
{
    for (const std::string& name : {std::string("over\xc0\xaflong.mp3"), std::string("over\xe0\x80\xaflong.mp3"),
                                    std::string("surrogate\xed\xa0\x80.mp3"), std::string("above\xf4\x90\x80\x80.mp3"),
                                    std::string("cut\xe2\x82"), std::string("stray\x80.mp3")})
        EXPECT_NE(checkFileName(name), "") << name;
    for (const std::string& name : {std::string("caf\xc3\xa9.mp3"), std::string("\xe2\x82\xac.pdf"),
                                    std::string("\xf0\x9f\x8e\xb5 track.mp3"), std::string("\xed\x9f\xbf.mp3")})
        EXPECT_EQ(checkFileName(name), "") << name;

    Harness h;
    const auto account = h.authorizeStorage();
    const auto bucket = h.bucketId(account, zirv::build::bucketAudio);
    // Sent percent-encoded, as B2 clients do.
    auto res = h.upload(h.uploadTarget(account, bucket), "bad%ED%A0%80.mp3", "x", sha1Hex("x"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body)["code"], "bad_request");
    auto listing = h.storageJson("/b2api/v2/b2_list_file_names", {{"bucketId", bucket}}, account);
    EXPECT_TRUE(listing["files"].empty());
}

// An upload must declare its length: without one it is refused with 411 at
// once (not stored as an empty file), and one above B2's 5 GB limit is
// refused before any of its body is read.
TEST(DevServerHttp, UploadsDeclareALengthWithinTheLimit)
{
    Harness h;
    const auto account = h.authorizeStorage();
    const auto bucket = h.bucketId(account, zirv::build::bucketAudio);
    for (const std::string& length : {std::string(), std::to_string(Storage::kMaxUploadBytes + 1)}) {
        const auto target = h.uploadTarget(account, bucket);
        const int fd = connectTo(h.server->storagePort());
        ASSERT_GE(fd, 0);
        const std::string head = "POST " + target.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + target.token +
                                 "\r\nX-Bz-File-Name: nolength.mp3\r\nX-Bz-Content-Sha1: do_not_verify\r\n" +
                                 (length.empty() ? std::string() : "Content-Length: " + length + "\r\n") + "\r\n";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        const auto answer = readAnswer(fd);
        ::close(fd);
        EXPECT_TRUE(answer.starts_with(length.empty() ? "HTTP/1.1 411" : "HTTP/1.1 400")) << answer.substr(0, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    auto listing = h.storageJson("/b2api/v2/b2_list_file_names", {{"bucketId", bucket}}, account);
    EXPECT_TRUE(listing["files"].empty()) << listing.dump();
}

// A big body to a JSON call with a wrong token is refused without being read
// into memory; the server keeps answering.
TEST(DevServerHttp, ChecksTheTokenBeforeReadingABody)
{
    Harness h;
    const int fd = connectTo(h.server->storagePort());
    ASSERT_GE(fd, 0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::string head = "POST /b2api/v2/b2_list_buckets HTTP/1.1\r\nHost: x\r\nAuthorization: wrong\r\n"
                             "Content-Type: application/json\r\nContent-Length: 500000000\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // 16 MB of the body go out; the answer comes without the rest.
    const std::string chunk(1024 * 1024, ' ');
    for (int i = 0; i < 16; ++i)
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
            break;
    const auto answer = readAnswer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("bad_auth_token"), std::string::npos);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Reading the 16 MB would show; the rest is the test's own chunk and the
    // server's buffers (under 2 MB measured). The sanitizers add shadow and
    // bookkeeping memory for every thread and allocation: about 100 MB under
    // ThreadSanitizer whether or not the body is read.
#if defined(__SANITIZE_THREAD__)
    constexpr long boundKiB = 256 * 1024;
#elif defined(__SANITIZE_ADDRESS__)
    constexpr long boundKiB = 64 * 1024;
#else
    constexpr long boundKiB = 8 * 1024;
#endif
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, boundKiB) << "kilobytes";

    // An authorised call with a body above the JSON limit is refused too,
    // before its body comes.
    const auto account = h.authorizeStorage();
    const int second = connectTo(h.server->storagePort());
    ASSERT_GE(second, 0);
    const std::string bigHead = "POST /b2api/v2/b2_list_buckets HTTP/1.1\r\nHost: x\r\nAuthorization: " + account +
                                "\r\nContent-Length: " + std::to_string(Storage::kMaxJsonBytes + 1) + "\r\n\r\n";
    ::send(second, bigHead.data(), bigHead.size(), 0);
    const auto refused = readAnswer(second);
    ::close(second);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
    auto ok = h.storageJson("/b2api/v2/b2_list_buckets", {{"accountId", zirv::build::b2KeyId}}, account);
    EXPECT_EQ(ok["buckets"].size(), 3u);
}

// Requests without Content-Length have no body: answered at once. Quiet
// connections do not starve the others.
TEST(DevServerHttp, QuietClientsDoNotHoldTheServer)
{
    Harness h;
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectTo(h.server->storagePort());
    ASSERT_GE(fd, 0);
    const std::string request = "POST /b2api/v2/b2_list_buckets HTTP/1.1\r\nHost: x\r\nAuthorization: wrong\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    const auto answer = readAnswer(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    std::vector<int> quiet;
    for (int i = 0; i < 24; ++i) {
        const int q = connectTo(h.server->storagePort());
        ASSERT_GE(q, 0);
        if (i % 2 == 0) {
            // Half of them send a head and then nothing.
            const std::string partial = "POST /b2api/v2/b2_list_buckets HTTP/1.1\r\nHost: x\r\n";
            ::send(q, partial.data(), partial.size(), 0);
        }
        quiet.push_back(q);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    const auto account = h.authorizeStorage();
    EXPECT_FALSE(account.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    for (int q : quiet)
        ::close(q);
}

TEST(DevServerHttp, FaultControlChecksWhatItIsGiven)
{
    Harness h([](Options& o) { o.stallMs = 1500; });
    auto post = [&](const std::string& body) {
        auto res = h.backend->Post("/control/faults", h.control(), body, "application/json");
        return res ? res->status : 0;
    };
    for (const char* refused :
         {R"({"http500":-1})", R"({"http500":{"count":-2}})", R"({"http500":{"count":1,"operation":"b2_nothing"}})",
          R"({"failRate":{"zirvAccountLogn":0.5}})", R"({"latencyMs":-5})", R"({"stallMS":10})",
          R"({"stall":{"count":1,"operation":"download","extra":1}})", R"({"reset":"yes"})"})
        EXPECT_EQ(post(refused), 400) << refused;
    // A refused request changes nothing.
    EXPECT_TRUE(h.server->faults().describe()["pending"].empty());
    EXPECT_EQ(post(R"({"http500":{"count":1,"operation":"b2_hide_file"},"failRate":{"all":0.1},"stallMs":9})"), 200);
    EXPECT_EQ(post(R"({"reset":true})"), 200);
    const auto now = h.server->faults().describe();
    EXPECT_EQ(now["stallMs"], 1500); // back to the stall the server started with
    EXPECT_TRUE(now["pending"].empty());
    EXPECT_TRUE(now["failRate"].empty());

    Faults faults;
    EXPECT_NE(faults.addFromSwitch("http500:b2_nothing=1"), "");
    EXPECT_NE(faults.setFailureRateFromSwitch("nothing=0.5"), "");
    EXPECT_EQ(faults.addFromSwitch("dropUpload:b2_upload_part=1"), "");
    EXPECT_EQ(faults.setFailureRateFromSwitch("all=0.5"), "");
}

TEST(DevServerHttp, BlanksAroundAnAddressAreNotPartOfIt)
{
    Harness h;
    h.createAccount("coach@example.org", "secret");
    auto again = h.post("zirvAccountCreate", Harness::createRequest("  coach@example.org\t", "other"));
    EXPECT_EQ(again["statusCode"], 26) << again.dump(); // the account exists
    auto login = h.post("zirvAccountLogin", Harness::loginRequest(" coach@example.org ", "secret"));
    EXPECT_EQ(login["statusCode"], 1) << login.dump();
}

} // namespace
} // namespace zirv::devserver::test
