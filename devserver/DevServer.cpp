#include "devserver/DevServer.h"

#include "devserver/Backend.h"
#include "devserver/GrowingThreadPool.h"
#include "devserver/ServerState.h"
#include "devserver/Storage.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace zirv::devserver {

namespace {

// Most threads per port, started as needed. The server library gives each
// connection a thread for as long as it stays open, idle keep-alive time
// included; with a handful a few quiet clients would leave none for the
// others.
constexpr size_t kThreadsPerPort = 48;
// Seconds a read may wait for the peer's next bytes before the connection is
// dropped, and the requests one connection may carry.
constexpr time_t kReadTimeoutSeconds = 10;
constexpr size_t kKeepAliveMaxCount = 1000;

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::unique_ptr<httplib::Server> makeServer(const Options& options, size_t payloadMaxLength)
{
    std::unique_ptr<httplib::Server> server;
    if (!options.tlsCert.empty())
        server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
    else
        server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new GrowingThreadPool(kThreadsPerPort); };
    // Without TCP_NODELAY every small answer waits for the peer's delayed ACK.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_timeout(options.keepAliveSeconds);
    server->set_keep_alive_max_count(kKeepAliveMaxCount);
    server->set_read_timeout(kReadTimeoutSeconds);
    server->set_write_timeout(60);
    server->set_payload_max_length(payloadMaxLength);
    // What the server library would otherwise do on its own, before any
    // handler runs:
    // - a request without Content-Length or chunked transfer has no body
    //   (RFC 9112 6.3); the library would read until the peer closes, holding
    //   a thread for the whole read time-out (uploads without a length are
    //   refused instead);
    // - answers are never compressed (B2 never does, and clients that offer
    //   gzip still expect the plain JSON);
    // - a Range header concerns downloads only, which serve it themselves;
    //   the library would cut any other answer, error bodies included.
    // The request object is the library's own, not const: changing it here
    // is what its hooks leave no other way to do.
    server->set_pre_routing_handler([](const httplib::Request& constRequest, httplib::Response&) {
        auto& req = const_cast<httplib::Request&>(constRequest);
        // Uploads are the exception: they must declare their length, and
        // are refused with 411 when they do not.
        const bool upload = req.path.find("/b2_upload_file/") != std::string::npos ||
                            req.path.find("/b2_upload_part/") != std::string::npos;
        if (!upload && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            req.headers.emplace("Content-Length", "0");
        req.headers.erase("Accept-Encoding");
        req.ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("Date"))
            res.set_header("Date", httpDate());
    });
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        writeError(res, 500, "internal_error", "the server failed to answer");
    });
    // Unknown paths and refused requests get a JSON body too.
    server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_length_ > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        const char* code = res.status == 404   ? "not_found"
                           : res.status == 416 ? "range_not_satisfiable"
                           : res.status == 413 ? "bad_request"
                                               : "bad_request";
        writeError(res, res.status, code,
                   res.status == 404   ? "no such path"
                   : res.status == 413 ? "the request body is too large"
                                       : "the request was refused");
        return httplib::Server::HandlerResponse::Handled;
    }));
    if (options.verbose) {
        server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::printf("%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
            std::fflush(stdout);
        });
    }
    return server;
}

} // namespace

DevServer::DevServer(Options options)
    : m_state(std::make_unique<ServerState>())
{
    m_state->options = std::move(options);
    m_state->faults.reseed(m_state->options.faultSeed);
}

DevServer::~DevServer()
{
    stop();
}

Faults& DevServer::faults()
{
    return m_state->faults;
}

std::string DevServer::backendUrl() const
{
    return m_state->backendUrl;
}

std::string DevServer::storageUrl() const
{
    return m_state->storageUrl;
}

std::string DevServer::controlSecret() const
{
    return m_state->options.controlSecret;
}

std::string DevServer::fullKeyId() const
{
    return m_state->options.fullKeyId;
}

std::string DevServer::fullApplicationKey() const
{
    return m_state->options.fullApplicationKey;
}

std::string DevServer::start()
{
    auto& state = *m_state;
    // Secrets made for this run unless given: the control secret and the
    // unrestricted key's application key.
    if (state.options.controlSecret.empty())
        state.options.controlSecret = randomHex(24);
    if (state.options.fullApplicationKey.empty())
        state.options.fullApplicationKey = "K000" + randomHex(14);
    const auto& o = state.options;
    if (o.fullKeyId == o.keyId)
        return "the unrestricted key needs a key id of its own";
    std::error_code error;
    state.filesDir = o.dataDir / "storage" / "files";
    state.partsDir = o.dataDir / "storage" / "parts";
    // The data folder holds every account's files and the password hashes:
    // it is the user's alone, and a folder of an earlier run is tightened.
    for (const auto& folder : {o.dataDir, o.dataDir / "storage", state.filesDir, state.partsDir})
        if (auto failure = makePrivateFolder(folder); !failure.empty())
            return "cannot create the data folder " + o.dataDir.string() + ": " + failure;
    // Uploads cut off by an earlier stop leave their parts behind.
    for (const auto& entry : std::filesystem::directory_iterator(state.partsDir, error))
        std::filesystem::remove(entry.path(), error);

    if (auto failure = state.db.open(o.dataDir / "devserver.sqlite"); !failure.empty())
        return "cannot open the database: " + failure;

    // The catalogue's counters come first in the one sequence; what the
    // database handed out before stays above them.
    state.catalogue = std::make_unique<Catalogue>(o.catalogueSize, 1);
    state.db.raiseSequenceTo(state.catalogue->lastCounter());

    for (const auto& value : o.faultSwitches)
        state.faults.addFromSwitch(value);
    for (const auto& value : o.failRateSwitches)
        state.faults.setFailureRateFromSwitch(value);
    state.faults.setLatency(std::chrono::milliseconds(o.latencyMs));
    state.faults.setDefaultStallDuration(std::chrono::milliseconds(o.stallMs));

    m_backend = std::make_unique<Backend>(state);
    m_storage = std::make_unique<Storage>(state);
    m_storage->seedBuckets();

    // The backend refuses bodies above its limit itself; past that margin the
    // library answers 413 without keeping the body. Storage uploads go up to
    // B2's largest single upload.
    m_backendServer = makeServer(o, o.maxBodyBytes + 1024 * 1024);
    m_storageServer = makeServer(o, Storage::kMaxUploadBytes);
    if (!m_backendServer->is_valid() || !m_storageServer->is_valid())
        return "cannot load the TLS certificate or key";
    m_backend->install(*m_backendServer);
    m_storage->install(*m_storageServer);

    auto bind = [&](httplib::Server& server, int port) {
        if (port == 0)
            return server.bind_to_any_port(o.host);
        return server.bind_to_port(o.host, port) ? port : -1;
    };
    m_backendPort = bind(*m_backendServer, o.backendPort);
    if (m_backendPort <= 0)
        return "cannot listen on " + o.host + ":" + std::to_string(o.backendPort);
    m_storagePort = bind(*m_storageServer, o.storagePort);
    if (m_storagePort <= 0)
        return "cannot listen on " + o.host + ":" + std::to_string(o.storagePort);

    const std::string scheme = o.tlsCert.empty() ? "http://" : "https://";
    state.backendUrl = scheme + o.host + ":" + std::to_string(m_backendPort);
    state.storageUrl = scheme + o.host + ":" + std::to_string(m_storagePort);

    m_backendThread = std::thread([this] { m_backendServer->listen_after_bind(); });
    m_storageThread = std::thread([this] { m_storageServer->listen_after_bind(); });
    // The server library's stop() only reaches a server already accepting:
    // stopped earlier, its loop would start afterwards and never end.
    while (!m_backendServer->is_running() || !m_storageServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_running = true;
    return {};
}

void DevServer::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_state->faults.shutdown();
    m_backendServer->stop();
    m_storageServer->stop();
    if (m_backendThread.joinable())
        m_backendThread.join();
    if (m_storageThread.joinable())
        m_storageThread.join();
}

} // namespace zirv::devserver
