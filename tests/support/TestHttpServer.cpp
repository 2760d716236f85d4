/*
 * Runs a scripted HTTP or HTTPS server on a background thread for tests. The constructor routes
 * every POST, PUT, PATCH, GET and DELETE path to Impl::serve. serve picks a reply from the
 * per-method-and-path script, records the request, and shapes the response. Scripts, recorded
 * requests and the stopping flag sit in Impl under one mutex that the server thread and the test
 * thread share. The destructor wakes any delayed handlers before it stops the server and joins its
 * thread.
 */
#include "TestHttpServer.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zirv::test {

namespace {

std::string lowered(std::string_view text)
{
    std::string result(text);
    // Each byte passes through unsigned char so that negative chars never reach tolower, and only
    // ASCII letters change.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Entries the server library puts among the header fields itself.
bool isPeerEntry(std::string_view name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR"
           || name == "LOCAL_PORT";
}

// Resets the server's end of the connection from `remotePort` to
// `localPort`: the socket is found among this process's descriptors and shut
// down with lingering off, so that the client, still sending, sees a reset
// rather than an answer.
void resetConnection(int localPort, int remotePort)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, remote{};
        socklen_t length = sizeof local;
        // Only IPv4 connections are considered, so a connection on an IPv6 host is never matched
        // here.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0)
            continue;
        if (ntohs(local.sin_port) != localPort || ntohs(remote.sin_port) != remotePort)
            continue;
        // Lingering on with a zero timeout makes the socket drop with a reset instead of a
        // graceful close.
        const linger off{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::shutdown(fd, SHUT_RDWR);
        // The search stops at the first descriptor matching both ports.
        return;
    }
}

} // namespace

// Matching ignores case and the first matching entry wins, so header("content-type") finds
// "Content-Type".
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : headers)
        if (lowered(key) == wanted)
            return value;
    return std::nullopt;
}

// Duplicate names are kept, so a repeated header appears twice in the sorted list.
std::vector<std::string> RecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& [key, value] : headers)
        names.push_back(lowered(key));
    std::sort(names.begin(), names.end());
    return names;
}

struct TestHttpServer::Impl {
    std::unique_ptr<httplib::Server> owned;
    // This reference is bound from owned, which works only because owned is declared and therefore
    // initialized first.
    httplib::Server& server;
    bool tls = false;
    std::thread thread;
    std::string host;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    // Guarded by mutex, this flag lets delayed replies end early.
    bool stopping = false;
    struct Script {
        std::deque<ScriptedReply> queued;
        std::optional<ScriptedReply> standing;
    };
    // Keys must match the method and path exactly, and the path excludes the query.
    std::map<std::pair<std::string, std::string>, Script> scripts;
    std::vector<RecordedRequest> recorded;

    Impl(std::unique_ptr<httplib::Server> made, bool overTls)
        : owned(std::move(made)), server(*owned), tls(overTls)
    {
    }

    // Queued replies are consumed one per request, and after that the standing reply is copied out
    // each time. For example, queueing A and B and setting S yields A, B, S, S, and so on. Without
    // either, nullopt is returned.
    std::optional<ScriptedReply> replyFor(const std::string& method, const std::string& path)
    {
        std::lock_guard lock(mutex);
        const auto it = scripts.find({method, path});
        if (it == scripts.end())
            return std::nullopt;
        if (!it->second.queued.empty()) {
            ScriptedReply reply = std::move(it->second.queued.front());
            it->second.queued.pop_front();
            return reply;
        }
        return it->second.standing;
    }

    void serve(const httplib::Request& request, httplib::Response& response,
               const httplib::ContentReader* reader)
    {
        // The reply is chosen before the body is read so that its sink and cutRequest flags can
        // steer the reading.
        auto reply = replyFor(request.method, request.path);

        RecordedRequest record;
        record.method = request.method;
        record.path = request.path;
        // The query is the raw text after the first '?' and is not decoded.
        if (const auto mark = request.target.find('?'); mark != std::string::npos)
            record.query = request.target.substr(mark + 1);
        for (const auto& [name, value] : request.headers)
            if (!isPeerEntry(name))
                record.headers.emplace_back(name, value);
        const bool sink = reply && reply->sink;
        // The SHA-1 is always accumulated, but it is used only when the reply has storedFile set.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr);
        if (reader) {
            const bool cut = reply && reply->cutRequest;
            (*reader)([&](const char* data, size_t length) {
                record.bodySize += length;
                EVP_DigestUpdate(sha1.get(), data, length);
                if (!sink)
                    record.body.append(data, length);
                // With cut set, the connection is reset after the first chunk and returning false
                // stops reading, so bodySize counts only that chunk.
                if (cut)
                    resetConnection(request.local_port, request.remote_port);
                return !cut;
            });
        } else {
            // GET and DELETE arrive without a reader because the library has already read their
            // body.
            record.body = request.body;
            record.bodySize = request.body.size();
            EVP_DigestUpdate(sha1.get(), request.body.data(), request.body.size());
        }
        std::optional<ScriptedReply> stored;
        if (reply && reply->storedFile) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(sha1.get(), digest, &length);
            std::string hex;
            for (unsigned int i = 0; i < length; ++i) {
                static constexpr char digits[] = "0123456789abcdef";
                hex += digits[digest[i] >> 4];
                hex += digits[digest[i] & 0x0f];
            }
            stored = *reply;
            // The comparison is an exact string match against lowercase hex. A missing header or
            // uppercase digits therefore produce the 400 answer.
            if (record.header("X-Bz-Content-Sha1") != hex) {
                stored->status = 400;
                stored->body = R"({"status":400,"code":"bad_request","message":"Sha1 did not match data received"})";
            } else {
                stored->status = 200;
                stored->body = "{\"fileName\":\"" + record.header("X-Bz-File-Name").value_or("")
                    + "\",\"contentSha1\":\"" + hex + "\",\"contentLength\":" + std::to_string(record.bodySize)
                    + "}";
            }
        }
        {
            // The request is recorded before any delay, so a test can see it while the reply is
            // still held back.
            std::lock_guard lock(mutex);
            recorded.push_back(std::move(record));
        }
        if (stored)
            reply = std::move(stored);

        if (!reply) {
            response.status = 404;
            response.body = "not scripted";
            return;
        }
        if (reply->delay.count() > 0) {
            std::unique_lock lock(mutex);
            // wait_for releases the mutex while waiting and returns early once the destructor sets
            // stopping.
            stopped.wait_for(lock, reply->delay, [&] { return stopping; });
        }
        response.status = reply->status;
        for (const auto& [name, value] : reply->headers)
            response.set_header(name, value);
        if (reply->drop) {
            // An empty body becomes 64 'x' bytes. The full length is announced, but only the first
            // half is written, so a 64-byte body sends 32 bytes and then closes the connection.
            const std::string body = reply->body.empty() ? std::string(64, 'x') : reply->body;
            const size_t half = body.size() / 2;
            response.set_content_provider(
                body.size(), "", [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset < half)
                        sink.write(body.data(), half);
                    return false; // closes the connection mid-body
                });
            return;
        }
        if (reply->chunked) {
            response.set_chunked_content_provider(
                "", [body = reply->body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    // The body is sent in pieces of at most 16 KiB. For example, 40000 bytes go
                    // out as 16384, 16384 and 7232, followed by done().
                    const size_t piece = std::min<size_t>(16 * 1024, body.size() - offset);
                    return sink.write(body.data() + offset, piece);
                });
            return;
        }
        response.body = reply->body;
    }
};

TestHttpServer::TestHttpServer(std::string host, std::optional<Tls> tls)
    : m_impl(std::make_unique<Impl>(
          tls ? std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str())
              : std::make_unique<httplib::Server>(),
          tls.has_value()))
{
    m_impl->host = std::move(host);
    auto& server = m_impl->server;
    // One request per connection: the server closes it after answering, so
    // that stopping never waits for idle keep-alive connections. (The wait
    // for a first request on a new connection is the keep-alive time-out.)
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(5);
    // Removing the payload limit lets uploads of any size reach serve.
    server.set_payload_max_length(std::numeric_limits<size_t>::max());
    // POST, PUT and PATCH stream their body through the content reader, while GET and DELETE use
    // the plain handler.
    const auto withReader = [impl = m_impl.get()](const httplib::Request& request,
                                                  httplib::Response& response,
                                                  const httplib::ContentReader& reader) {
        impl->serve(request, response, &reader);
    };
    const auto plain = [impl = m_impl.get()](const httplib::Request& request,
                                             httplib::Response& response) {
        impl->serve(request, response, nullptr);
    };
    const std::string any = ".*";
    server.Post(any, withReader);
    server.Put(any, withReader);
    server.Patch(any, withReader);
    server.Get(any, plain);
    server.Delete(any, plain);

    // Binding picks a free port. A result of zero or less means failure: no thread is started and
    // listening() reports false.
    m_impl->port = server.bind_to_any_port(m_impl->host);
    if (m_impl->port <= 0)
        return;
    // The raw Impl pointer stays valid for the thread's life because the destructor joins the
    // thread before m_impl is destroyed.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->server.listen_after_bind(); });
    // stop() only reaches a server that is already accepting.
    while (!server.is_running())
        std::this_thread::yield();
}

TestHttpServer::~TestHttpServer()
{
    {
        std::lock_guard lock(m_impl->mutex);
        // Setting stopping before stop() and join() ensures no handler sleeps through its whole
        // delay while shutdown waits on it.
        m_impl->stopping = true;
    }
    m_impl->stopped.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool TestHttpServer::listening() const
{
    return m_impl->port > 0;
}

int TestHttpServer::port() const
{
    return m_impl->port;
}

std::string TestHttpServer::baseUrl() const
{
    const bool ipv6 = m_impl->host.find(':') != std::string::npos;
    return (m_impl->tls ? "https://" : "http://") + (ipv6 ? "[" + m_impl->host + "]" : m_impl->host) + ":"
        + std::to_string(m_impl->port);
}

void TestHttpServer::setReply(std::string_view method, std::string_view path, ScriptedReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    // This replaces only the standing reply, and replies already queued stay ahead of it.
    m_impl->scripts[{std::string(method), std::string(path)}].standing = std::move(reply);
}

void TestHttpServer::queueReply(std::string_view method, std::string_view path, ScriptedReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts[{std::string(method), std::string(path)}].queued.push_back(std::move(reply));
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    // A copy is returned, so the caller can inspect it without holding the lock.
    return m_impl->recorded;
}

size_t TestHttpServer::requestCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded.size();
}

void TestHttpServer::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

} // namespace zirv::test
