// zirv2cmd against servers that misbehave on purpose: one answering a byte a
// second, one that never ends its body, one sending a gigabyte of JSON and
// one that closes the connection after the header. Each stands in for the
// backend during a synchronisation, and for the storage service's upload
// (the storage side is a proxy to the reference server that misbehaves only
// on the file transfer). The request fails within the run's time-out with
// the reason on the console, every file of an upload ends in a final state,
// and the client's memory stays bounded.

#include "CliTestSupport.h"

#include "backend/net/HttpClient.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

enum class Behaviour {
    oneBytePerSecond, // the header at once, then the body a byte a second
    endlessBody,      // a chunked body whose first chunk is never followed by another
    gigabyteOfJson,   // a chunked JSON answer of 1 GiB, made while it is sent
    closeAfterHeader, // a header announcing 5000 bytes, then the connection closed
};

// A server on 127.0.0.1 speaking just enough HTTP/1.1 by hand to misbehave.
// Requests whose path contains `hostilePath` (every request when it is
// empty) meet the behaviour; the others go to `upstream` and come back with
// its address replaced by this server's, so that whatever the answers point
// to leads here again.
class HostileServer {
public:
    HostileServer(Behaviour behaviour, std::string hostilePath = {}, std::string upstream = {})
        : m_behaviour(behaviour), m_hostilePath(std::move(hostilePath)), m_upstream(std::move(upstream))
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 16) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "hostile server: " << std::strerror(errno);
            return;
        }
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~HostileServer()
    {
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_connections)
                shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_threads)
            t.join();
        close(m_listener);
    }

    const std::string& url() const { return m_url; }
    int hostileRequests() const { return m_hostileRequests; }

private:
    struct Request {
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
    };

    void acceptLoop()
    {
        while (!m_stopping) {
            pollfd watch {m_listener, POLLIN, 0};
            if (poll(&watch, 1, 100) <= 0)
                continue;
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_connections.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    // One request per connection.
    void serve(int fd)
    {
        if (const std::optional<Request> request = readRequest(fd)) {
            if (m_hostilePath.empty() || request->path.find(m_hostilePath) != std::string::npos) {
                ++m_hostileRequests;
                misbehave(fd);
            } else {
                forward(fd, *request);
            }
        }
        std::lock_guard lock(m_mutex);
        std::erase(m_connections, fd);
        close(fd);
    }

    static std::optional<Request> readRequest(int fd)
    {
        std::string data;
        char buffer[65536];
        size_t headerEnd;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            data.append(buffer, static_cast<size_t>(got));
        }
        Request request;
        std::istringstream head(data.substr(0, headerEnd));
        std::string line;
        std::getline(head, line);
        std::istringstream(line) >> request.method >> request.path;
        size_t length = 0;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
            if (sameName(name, "Content-Length"))
                length = std::stoull(value);
            request.headers.emplace(std::move(name), std::move(value));
        }
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            request.body.append(buffer, static_cast<size_t>(got));
        }
        return request;
    }

    // False once the peer has gone or the server stops.
    bool sendAll(int fd, std::string_view bytes) const
    {
        while (!bytes.empty()) {
            if (m_stopping)
                return false;
            const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Waits up to `wait`; false once the peer has closed or the server stops.
    bool peerStaysFor(int fd, std::chrono::milliseconds wait) const
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!m_stopping && std::chrono::steady_clock::now() < end) {
            pollfd watch {fd, POLLIN | POLLRDHUP, 0};
            if (poll(&watch, 1, 100) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return false;
        }
        return !m_stopping;
    }

    static std::string chunk(std::string_view data)
    {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + std::string(data) + "\r\n";
    }

    void misbehave(int fd) const
    {
        const std::string chunkedHeader =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        switch (m_behaviour) {
        case Behaviour::oneBytePerSecond:
            if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"))
                for (int sent = 0; sent < 4096 && sendAll(fd, " ") && peerStaysFor(fd, 1s); ++sent) {
                }
            return;
        case Behaviour::endlessBody:
            if (sendAll(fd, chunkedHeader + chunk(R"({"status":{"statusCode":1,)")))
                while (peerStaysFor(fd, 1s)) {
                }
            return;
        case Behaviour::gigabyteOfJson: {
            if (!sendAll(fd, chunkedHeader + chunk(R"({"status":{"statusCode":1},"listZIRV_Tag":[)")))
                return;
            std::string records;
            while (records.size() < 60000)
                records += R"({"entityKey":"6A0F4E1C-1B8E-4C37-9D6B-2F58C3A1E7D4","entityTitle":"Hostile"},)";
            const std::string piece = chunk(records);
            for (int64_t sent = 0; sent < (int64_t {1} << 30); sent += static_cast<int64_t>(records.size()))
                if (!sendAll(fd, piece))
                    return;
            sendAll(fd, chunk(R"({}]})") + "0\r\n\r\n");
            return;
        }
        case Behaviour::closeAfterHeader:
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n");
            return;
        }
    }

    void forward(int fd, const Request& request) const
    {
        httplib::Client upstream(m_upstream);
        upstream.set_read_timeout(30);
        httplib::Headers headers;
        std::string contentType;
        for (const auto& [name, value] : request.headers) {
            if (sameName(name, "Content-Type"))
                contentType = value;
            else if (!sameName(name, "Host")
                     && !sameName(name, "Content-Length"))
                headers.emplace(name, value);
        }
        const httplib::Result answer = request.method == "GET"
            ? upstream.Get(request.path, headers)
            : upstream.Post(request.path, headers, request.body, contentType);
        if (!answer) {
            sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string body = answer->body;
        for (size_t at; (at = body.find(m_upstream)) != std::string::npos;)
            body.replace(at, m_upstream.size(), m_url);
        sendAll(fd, "HTTP/1.1 " + std::to_string(answer->status) + " Answer\r\nContent-Type: "
                        + answer->get_header_value("Content-Type") + "\r\nContent-Length: " + std::to_string(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
    }

    const Behaviour m_behaviour;
    const std::string m_hostilePath;
    const std::string m_upstream;
    std::string m_url;
    int m_listener = -1;
    std::atomic<bool> m_stopping {false};
    std::atomic<int> m_hostileRequests {0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
};

// The time-outs given to zirv2cmd: the longest a request may wait without a
// byte moving, and the longest its answer may take.
// Long enough that the ordinary calls of the run (to the reference server,
// and through the proxy) finish in a loaded sanitizer build.
constexpr int maxWait = 4;
constexpr int maxAnswerTime = 8;

// A gigabyte held would be far above each of them.
#if defined(__SANITIZE_THREAD__)
constexpr long peakRssLimitKiB = 800 * 1024; // the sanitiser's shadow memory comes on top
#elif defined(__SANITIZE_ADDRESS__)
// The sanitiser's own memory comes on top, and its quarantine keeps freed
// blocks (the answer buffer's earlier sizes) for a while.
constexpr long peakRssLimitKiB = 640 * 1024;
#else
constexpr long peakRssLimitKiB = 200 * 1024;
#endif

struct HostileCase {
    const char* name;
    Behaviour behaviour;
    // The client's reason, as the console shows it.
    std::string reason;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const HostileCase kCases[] = {
    {"OneBytePerSecond", Behaviour::oneBytePerSecond,
     "Operation timed out: the answer had not arrived in full after " + std::to_string(maxAnswerTime) + " seconds"},
    {"EndlessBody", Behaviour::endlessBody,
     "Operation timed out: nothing was sent or received for " + std::to_string(maxWait) + " seconds"},
    {"GigabyteOfJson", Behaviour::gigabyteOfJson,
     "The answer is larger than " + std::to_string(net::HttpRequest::defaultMaxResponseBytes) + " bytes"},
    {"CloseAfterHeader", Behaviour::closeAfterHeader, "transfer closed with 5000 bytes remaining to read"},
};

struct CliHostile : ::testing::TestWithParam<HostileCase> {
    devserver::test::Harness server;
    Cli cli;

    void SetUp() override
    {
        cli.useServer(server);
        const CliResult created = cli.run({QStringLiteral("create-account"), QStringLiteral("hostile@example.org")},
                                          "secret\n");
        ASSERT_EQ(created.exitCode, 0) << created;
        cli.environment().insert(QStringLiteral("ZIRV_CMD_MAX_WAIT"), QString::number(maxWait));
        cli.environment().insert(QStringLiteral("ZIRV_CMD_MAX_ANSWER_TIME"), QString::number(maxAnswerTime));
    }

    // Ended by itself, within the time-out and some slack for starting and
    // for the sanitisers, with bounded memory.
    static void expectBoundedFailure(const ChildRun& run)
    {
        EXPECT_FALSE(run.overTime) << run;
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_LT(run.elapsed, std::chrono::seconds(2 * maxAnswerTime + 20)) << run;
        EXPECT_LT(run.peakRssKiB, peakRssLimitKiB) << run;
    }
};

TEST_P(CliHostile, ABackendMisbehavingDuringASyncFailsItWithTheReason)
{
    const HostileCase& c = GetParam();
    HostileServer hostile(c.behaviour);
    cli.useAddresses(hostile.url(), server.server->storageUrl());

    const ChildRun run = runChild(cli, {QStringLiteral("-v"), QStringLiteral("sync")}, {}, {}, 60s);
    expectBoundedFailure(run);
    EXPECT_GE(hostile.hostileRequests(), 1);
    EXPECT_NE(run.err.find("\nzirv2cmd sync: the catalogue read failed: " + c.reason + "\n"), std::string::npos)
        << run;
}

TEST_P(CliHostile, AStorageServiceMisbehavingDuringTheTransferEndsEveryFileWithTheReason)
{
    const HostileCase& c = GetParam();
    HostileServer hostile(c.behaviour, "b2_upload_file", server.server->storageUrl());
    cli.useAddresses(server.server->backendUrl(), hostile.url());
    const std::filesystem::path files[] = {
        cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", c.name),
        cli.variedCopy("notes.pdf", "class/Notes.pdf", c.name),
    };

    const ChildRun run =
        runChild(cli, {QStringLiteral("-v"), QStringLiteral("upload"), QStringLiteral("--json"), qs(cli.path("class"))},
                 {}, {}, 60s);
    expectBoundedFailure(run);
    EXPECT_EQ(hostile.hostileRequests(), 2) << run;
    const QJsonArray items = CliResult {run.exitCode, run.out, run.err, true}.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 2) << run;
    for (const QJsonValue& item : items) {
        EXPECT_EQ(item[QStringLiteral("state")].toString(), QStringLiteral("processingCompletedError")) << run;
        // A time-out is named; other failures of the transfer are not.
        const std::string message = c.reason.starts_with("Operation timed out")
            ? "The file could not be uploaded: " + c.reason + "."
            : std::string("The file could not be uploaded.");
        EXPECT_EQ(item[QStringLiteral("message")].toString().toStdString(), message) << run;
    }
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run;
}

INSTANTIATE_TEST_SUITE_P(EachServer, CliHostile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
