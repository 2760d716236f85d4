#pragma once
// The program's one HTTP client: every request of the program goes through it.
//
// Requests run on one network thread driving a libcurl multi handle; the
// caller never blocks. Each request reports exactly once (an answer or a
// transport failure), plus upload progress while its body is sent, on the
// thread the caller picks (the main thread unless told otherwise). The handle
// returned by start() owns the request: releasing it aborts the request and
// nothing is reported afterwards.
//
// The request carries exactly the header fields the caller lists; libcurl's
// own defaults ("Content-Type" for a POST body, "Expect: 100-continue",
// "Accept: */*") are suppressed unless the caller sets them. Only the fields
// HTTP itself needs are added: "Host" and "Content-Length" (or
// "Transfer-Encoding" for a body of unknown length).
//
// TLS peers and host names are always verified. Plain http is for this
// machine only (127.0.0.1, [::1], localhost: the reference backend); a plain
// http address of any other host fails at once, before any connection. The
// address is parsed by libcurl's URL parser, and the request goes to exactly
// the host that was checked. ZIRV_CA_FILE names a PEM file of certificates to
// trust besides the system's (it takes the place of libcurl's CA bundle; the
// system's certificate folder stays in use).
//
// An answer body larger than the request's maxResponseBytes fails the request
// rather than growing memory for as long as the server sends, and an answer
// trickling in more slowly than its answerTimeout allows fails too, however
// steadily its bytes come.
//
// libcurl is not linked: the network thread loads it (libcurl.so.4) when the
// first request arrives. When it cannot be loaded, every request fails with a
// transport failure that says so.
//
// The usual proxy environment variables (http_proxy, https_proxy, no_proxy,
// ...) are honoured, except for this machine, which is always reached
// directly (plain http to it must not leave it through a proxy).

#include "backend/net/Cancelable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zirv::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "POST";
    std::string url;
    HeaderList headers;
    // The body: `body` from memory, or streamed from `bodyFile` when set.
    std::string body;
    std::optional<std::filesystem::path> bodyFile;
    // The request fails when no byte moves in either direction for this long
    // (connecting included).
    std::chrono::seconds inactivityTimeout{60};
    // The request fails when its answer has not arrived in full this long
    // after the request was sent (its body included) or the answer began,
    // whichever came first; never shorter than the inactivity time-out.
    std::chrono::seconds answerTimeout{defaultAnswerTimeout};
    // The request fails when the answer body grows beyond this.
    int64_t maxResponseBytes = defaultMaxResponseBytes;

    // For a file body: what the file must be. When it opens as another file
    // (or the same one changed: another size or modification time), the
    // request fails before anything is sent; when the bytes read from it do
    // not have this SHA-1, it fails before the last of them is sent, so the
    // server never receives a whole body of other bytes. Either failure
    // reports bodyFileChanged.
    struct BodyFileCheck {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        std::string sha1Hex; // 40 lower-case hexadecimal digits
    };
    std::optional<BodyFileCheck> bodyFileCheck;

    static constexpr std::chrono::seconds defaultAnswerTimeout{900};
    // Far above any answer of the backend or the storage service (answers
    // are paged), low enough that a server sending without end cannot make
    // the body, held in memory until it is complete, a burden.
    static constexpr int64_t defaultMaxResponseBytes = int64_t{64} * 1024 * 1024;
};

struct HttpResponse {
    long statusCode = 0;
    HeaderList headers;
    std::string body;

    // The first header field of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Either a response (whatever its HTTP status) or a transport failure with a
// description text; never both.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<std::string> failure;
    // The failure is the request's bodyFileCheck refusing the file.
    bool bodyFileChanged = false;
    // The failure is a time-out: nothing moved for too long, or the answer
    // took too long as a whole.
    bool timedOut = false;
};

enum class Delivery {
    mainThread,    // callbacks are queued onto the main thread
    networkThread, // callbacks run on the network thread; keep them short
};

struct HttpCallbacks {
    // Bytes of the body sent so far and the body's total size. Progress
    // reports are coalesced: a report is only queued once the previous one ran.
    std::function<void(int64_t sent, int64_t total)> onProgress;
    std::function<void(HttpResult)> onFinished;
    Delivery delivery = Delivery::mainThread;
};

class HttpClient {
public:
    HttpClient();
    // A client on the libcurl of that file name or path instead (tests name
    // one that does not exist).
    explicit HttpClient(std::string curlLibrary);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client, made on first use and stopped when the
    // application object goes away.
    static HttpClient& shared();

    // Starts the request. A file body that cannot be opened fails the request
    // (reported like any transport failure).
    [[nodiscard]] Cancelable start(HttpRequest request, HttpCallbacks callbacks);

    // Caps the inactivity and the answer time-outs of every request started
    // from now on (zero: no cap). For runs against servers that are meant to
    // be slow, where waiting out the usual time-outs would take too long; the
    // requests' own time-outs are never raised by it.
    void limitTimeouts(std::chrono::seconds inactivity, std::chrono::seconds answer);

    // Aborts every request without reporting and ends the network thread.
    // Later start() calls fail at once. Called by the destructor.
    void stop();

    // Size of the upload buffer used for request bodies.
    static constexpr long uploadBufferSize = 2 * 1024 * 1024;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace zirv::net
