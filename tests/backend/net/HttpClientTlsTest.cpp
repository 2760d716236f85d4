// The client against the reference server in its TLS mode, with a
// certificate of the test's own making: refused until the client is told to
// trust it (ZIRV_CA_FILE).

#include "backend/net/HttpClient.h"

#include "tests/devserver/DevServerHarness.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zirv::net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto tlsNetworkWait = 30s;

enum class Trust {
    nothing,      // no CA file named
    itself,       // the server's own certificate
    anotherOne,   // a certificate of the same kind, not the server's
};

struct TlsCase {
    const char* name;
    std::string host; // as written in the address
    Trust trust;
    bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TlsCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpClientTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(HttpClientTls, TrustsTheServerOnlyThroughTheCaSetting)
{
    const TlsCase& c = GetParam();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "server");
    std::filesystem::create_directories(dir / "other");
    const auto certificate = test::makeSelfSignedCertificate(dir / "server");
    const auto other = test::makeSelfSignedCertificate(dir / "other");
    ASSERT_TRUE(certificate && other);
    devserver::test::Harness harness([&](devserver::Options& options) {
        options.tlsCert = certificate->certificate;
        options.tlsKey = certificate->key;
    });
    ASSERT_EQ(harness.server->backendUrl().rfind("https://127.0.0.1:", 0), 0u) << harness.server->backendUrl();

    if (c.trust == Trust::itself)
        qputenv("ZIRV_CA_FILE", QByteArray::fromStdString(certificate->certificate.string()));
    else if (c.trust == Trust::anotherOne)
        qputenv("ZIRV_CA_FILE", QByteArray::fromStdString(other->certificate.string()));

    HttpRequest request;
    request.url = "https://" + c.host + ":" + std::to_string(harness.server->backendPort())
                  + "/api/zirvAccountLogin";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{}";
    request.inactivityTimeout = 10s;
    std::optional<HttpResult> result;
    HttpCallbacks callbacks;
    callbacks.onFinished = [&](HttpResult r) { result = std::move(r); };
    auto handle = HttpClient::shared().start(request, callbacks);
    const bool finished = test::pumpUntil([&] { return result.has_value(); }, tlsNetworkWait);
    qunsetenv("ZIRV_CA_FILE");
    ASSERT_TRUE(finished);

    if (c.accepted) {
        // Whatever the server thinks of the empty log-in, it answered.
        ASSERT_TRUE(result->response) << *result->failure;
        EXPECT_GT(result->response->statusCode, 0);
    } else {
        EXPECT_FALSE(result->response);
        ASSERT_TRUE(result->failure);
        EXPECT_THAT(*result->failure, HasSubstr("SSL certificate problem"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientTls,
    ::testing::Values(TlsCase{"UntrustedCertificate", "127.0.0.1", Trust::nothing, false},
                      TlsCase{"AnotherCertificateTrusted", "127.0.0.1", Trust::anotherOne, false},
                      TlsCase{"TrustedByAddress", "127.0.0.1", Trust::itself, true},
                      TlsCase{"TrustedByName", "localhost", Trust::itself, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zirv::net
