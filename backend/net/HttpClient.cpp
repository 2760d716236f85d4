#include "HttpClient.h"

#include "CurlLibrary.h"
#include "app/core/MainThread.h"

#include <QCoreApplication>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zirv::net {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x))
                         == std::tolower(static_cast<unsigned char>(y));
              });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct CurlFree {
    const CurlApi* curl = nullptr;
    void operator()(char* text) const { curl->free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

CurlText urlPart(const CurlApi& curl, CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl.urlGet(url, part, &text, 0) != CURLUE_OK)
        text = nullptr;
    return CurlText(text, CurlFree{&curl});
}

// The machine itself, as the reference backend is addressed. Nothing else
// counts, not even the rest of 127.0.0.0/8 or names that resolve there.
bool isThisMachine(std::string_view host)
{
    return equalsIgnoringCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

// Parses `text` into `url`; the reason the request may not go there, if any.
std::optional<std::string> addressProblem(const CurlApi& curl, CURLU* url, const std::string& text)
{
    if (const CURLUcode code = curl.urlSet(url, CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
        return std::string("The address is not a valid URL (") + curl.urlStrerror(code) + ")";
    const CurlText scheme = urlPart(curl, url, CURLUPART_SCHEME);
    const CurlText host = urlPart(curl, url, CURLUPART_HOST);
    if (!scheme || !host)
        return std::string("The address names no host");
    if (equalsIgnoringCase(scheme.get(), "https"))
        return std::nullopt;
    if (!equalsIgnoringCase(scheme.get(), "http"))
        return "The address is neither https nor http (" + std::string(scheme.get()) + ")";
    if (!isThisMachine(host.get()))
        return "Refused to send to " + std::string(host.get())
               + " over plain http: only this machine may be reached without https";
    return std::nullopt;
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

// One request in flight. Created by start(), owned by the network thread from
// then on; the caller's handle reaches it only through its CancelState.
struct Transfer {
    HttpRequest request;
    HttpCallbacks callbacks;
    std::shared_ptr<CancelState> state;

    // Set together with the first handle below.
    const CurlApi* curl = nullptr;
    CURL* easy = nullptr;
    CURLU* url = nullptr;
    curl_slist* headerList = nullptr;
    int fileDescriptor = -1;
    int64_t bodySize = 0;
    // With a bodyFileCheck: the bytes of the file read so far and their
    // SHA-1 (network thread only), and whether the check failed.
    int64_t bodyRead = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> bodySha1 {nullptr, &EVP_MD_CTX_free};
    bool bodyChanged = false;
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool added = false;
    bool tooLarge = false; // the answer outgrew maxResponseBytes

    // Inactivity, network thread only: the bytes moved either way and when
    // that count last changed. libcurl's own low-speed check averages over
    // several seconds, so a stall right after a large upload would go unseen
    // for that long; this notices it on the first idle tick after the
    // time-out.
    int64_t moved = 0;
    std::chrono::steady_clock::time_point lastMoved;
    std::chrono::seconds inactivityTimeout{0};
    bool timedOut = false;
    // The answer's deadline, network thread only: counted from when the
    // request was sent in full or the answer began, whichever came first.
    std::chrono::seconds answerTimeout{0};
    std::optional<std::chrono::steady_clock::time_point> answerStarted;
    bool answerLate = false;

    // Shared with queued progress reports, which may outlive the transfer.
    struct Progress {
        std::function<void(int64_t, int64_t)> report;
        int64_t total = 0;
        std::atomic<int64_t> sent{0};
        std::atomic<bool> queued{false};
    };
    std::shared_ptr<Progress> progress;

    ~Transfer()
    {
        if (easy)
            curl->easyCleanup(easy);
        if (url)
            curl->urlCleanup(url);
        if (headerList)
            curl->slistFreeAll(headerList);
        if (fileDescriptor >= 0)
            ::close(fileDescriptor);
    }
};

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    explicit Impl(std::string library) : libraryName(std::move(library)) {}

    // Under the mutex. Until the first request arrives the network thread
    // waits on `requested`; from then on it waits in curl_multi_poll and is
    // woken by curl_multi_wakeup (see wake()).
    std::mutex mutex;
    std::condition_variable requested;
    // limitTimeouts: seconds, 0 for none.
    std::atomic<long> inactivityCeiling{0};
    std::atomic<long> answerCeiling{0};
    std::deque<std::shared_ptr<Transfer>> toAdd;
    std::vector<std::weak_ptr<Transfer>> toAbort;
    bool stopping = false;
    // Set once libcurl has been loaded (by the network thread, on the first
    // request) and the multi handle made; written under the mutex, read under
    // it by other threads and freely by the network thread.
    const CurlApi* curl = nullptr;
    CURLM* multi = nullptr;
    // Why no request can be made (libcurl could not be loaded); every request
    // fails with it.
    std::optional<std::string> unavailable;

    const std::string libraryName;
    std::thread thread;
    // Network thread only.
    std::map<CURL*, std::shared_ptr<Transfer>> active;

    // Wakes the network thread, wherever it waits. Any thread.
    void wake();
    // Loads libcurl once the first request has come; false (every request
    // refused) when it cannot be used or the client stops first.
    bool waitForLibrary();
    void run();
    void begin(const std::shared_ptr<Transfer>& transfer);
    void finish(const std::shared_ptr<Transfer>& transfer, CURLcode code);
    void report(const std::shared_ptr<Transfer>& transfer, HttpResult result);
    void remove(const std::shared_ptr<Transfer>& transfer);

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static size_t onRead(char* buffer, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
};

HttpClient::HttpClient() : HttpClient(curlLibraryName)
{
}

HttpClient::HttpClient(std::string curlLibrary) : m_impl(std::make_shared<Impl>(std::move(curlLibrary)))
{
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

HttpClient::~HttpClient()
{
    stop();
    // Taken under the mutex: a cancel racing the destruction (its wake())
    // finds no handle rather than a freed one.
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(m_impl->mutex);
        std::swap(multi, m_impl->multi);
    }
    if (multi)
        m_impl->curl->multiCleanup(multi);
}

HttpClient& HttpClient::shared()
{
    // Made once, kept for the life of the process; its thread is ended while
    // the application object goes away, so that no report chases a dead
    // event loop.
    static HttpClient* client = [] {
        auto* made = new HttpClient;
        qAddPostRoutine([] { HttpClient::shared().stop(); });
        return made;
    }();
    return *client;
}

void HttpClient::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping)
            return;
        m_impl->stopping = true;
    }
    m_impl->wake();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

void HttpClient::limitTimeouts(std::chrono::seconds inactivity, std::chrono::seconds answer)
{
    m_impl->inactivityCeiling.store(std::max<long>(0, static_cast<long>(inactivity.count())));
    m_impl->answerCeiling.store(std::max<long>(0, static_cast<long>(answer.count())));
}

Cancelable HttpClient::start(HttpRequest request, HttpCallbacks callbacks)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->callbacks = std::move(callbacks);
    transfer->state = std::make_shared<CancelState>();

    std::weak_ptr<Impl> weakImpl = m_impl;
    std::weak_ptr<Transfer> weakTransfer = transfer;
    transfer->state->setAbortAction([weakImpl, weakTransfer] {
        const auto impl = weakImpl.lock();
        if (!impl)
            return;
        {
            std::lock_guard lock(impl->mutex);
            if (impl->stopping || impl->unavailable)
                return;
            impl->toAbort.push_back(weakTransfer);
        }
        impl->wake();
    });

    Cancelable handle(transfer->state);
    std::optional<std::string> refused;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopping)
            refused = "The network client has stopped";
        else if (m_impl->unavailable)
            refused = m_impl->unavailable;
        else
            m_impl->toAdd.push_back(transfer);
    }
    if (refused)
        m_impl->report(transfer, HttpResult{std::nullopt, std::move(refused)});
    else
        m_impl->wake();
    return handle;
}

void HttpClient::Impl::wake()
{
    std::lock_guard lock(mutex);
    requested.notify_one();
    // curl_multi_wakeup may be called from any thread; the handle lives
    // until the client is destroyed, after its thread has ended.
    if (multi)
        curl->multiWakeup(multi);
}

bool HttpClient::Impl::waitForLibrary()
{
    {
        std::unique_lock lock(mutex);
        requested.wait(lock, [this] { return stopping || !toAdd.empty(); });
        if (stopping)
            return false;
    }
    const CurlLibrary& library = CurlLibrary::load(libraryName);
    CURLM* made = library.api ? library.api->multiInit() : nullptr;
    std::deque<std::shared_ptr<Transfer>> refused;
    std::string failure = library.api ? std::string("The network client could not be started") : library.failure;
    {
        std::lock_guard lock(mutex);
        if (made) {
            curl = library.api;
            multi = made;
            return true;
        }
        unavailable = failure;
        refused.swap(toAdd);
        toAbort.clear();
    }
    for (auto& transfer : refused)
        if (!transfer->state->cancelled())
            report(transfer, HttpResult{std::nullopt, failure});
    return false;
}

void HttpClient::Impl::run()
{
    if (!waitForLibrary())
        return;
    for (;;) {
        std::deque<std::shared_ptr<Transfer>> adding;
        std::vector<std::weak_ptr<Transfer>> aborting;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
            adding.swap(toAdd);
            aborting.swap(toAbort);
        }
        for (auto& transfer : adding)
            if (!transfer->state->cancelled())
                begin(transfer);
        for (auto& weak : aborting)
            if (auto transfer = weak.lock())
                remove(transfer);

        int running = 0;
        curl->multiPerform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl->multiInfoRead(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const auto it = active.find(message->easy_handle);
            if (it == active.end())
                continue;
            const auto transfer = it->second;
            finish(transfer, message->data.result);
        }
        curl->multiPoll(multi, nullptr, 0, 1000, nullptr);
    }
    // Stopping: every request still here ends without a report.
    for (auto& [easy, transfer] : std::map(active))
        remove(transfer);
}

void HttpClient::Impl::begin(const std::shared_ptr<Transfer>& transfer)
{
    HttpRequest& request = transfer->request;

    transfer->curl = curl;
    transfer->url = curl->url();
    if (!transfer->url) {
        report(transfer, HttpResult{std::nullopt, "The request could not be started"});
        return;
    }
    if (auto problem = addressProblem(*curl, transfer->url, request.url)) {
        report(transfer, HttpResult{std::nullopt, std::move(*problem)});
        return;
    }

    if (request.bodyFile) {
        // Without waiting: a named pipe put where the file was must not hold
        // up this thread, which serves every request.
        transfer->fileDescriptor = ::open(request.bodyFile->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat status {};
        if (transfer->fileDescriptor < 0 || ::fstat(transfer->fileDescriptor, &status) != 0) {
            report(transfer, HttpResult{std::nullopt, "The file " + request.bodyFile->string()
                                                          + " could not be opened: "
                                                          + std::strerror(errno)});
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            report(transfer, HttpResult{std::nullopt, "The file " + request.bodyFile->string() + " is not a file"});
            return;
        }
        transfer->bodySize = status.st_size;
        if (const auto& check = request.bodyFileCheck) {
            const int64_t modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
            if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_dev) != check->device
                || static_cast<uint64_t>(status.st_ino) != check->inode || status.st_size != check->size
                || modified != check->modifiedNs) {
                HttpResult changed {std::nullopt, "The file " + request.bodyFile->string()
                                                      + " is no longer the one that was checked"};
                changed.bodyFileChanged = true;
                report(transfer, std::move(changed));
                return;
            }
            transfer->bodySha1.reset(EVP_MD_CTX_new());
            if (!transfer->bodySha1 || EVP_DigestInit_ex(transfer->bodySha1.get(), EVP_sha1(), nullptr) != 1) {
                report(transfer, HttpResult{std::nullopt, "The request could not be started"});
                return;
            }
        }
    } else {
        transfer->bodySize = static_cast<int64_t>(request.body.size());
    }

    if (transfer->callbacks.onProgress) {
        transfer->progress = std::make_shared<Transfer::Progress>();
        transfer->progress->report = std::move(transfer->callbacks.onProgress);
        transfer->progress->total = transfer->bodySize;
    }

    CURL* easy = curl->easyInit();
    if (!easy) {
        report(transfer, HttpResult{std::nullopt, "The request could not be started"});
        return;
    }
    transfer->easy = easy;
    const auto setopt = curl->easySetopt;
    // Exactly the address that was checked, not a second parse of the text.
    setopt(easy, CURLOPT_CURLU, transfer->url);
    // This machine is reached directly, never through a proxy from the
    // environment: plain http to the reference backend carries passwords and
    // tokens, which must not travel in clear text to another host.
    if (const CurlText host = urlPart(*curl, transfer->url, CURLUPART_HOST); host && isThisMachine(host.get()))
        setopt(easy, CURLOPT_NOPROXY, "*");
    setopt(easy, CURLOPT_NOSIGNAL, 1L);
    setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    setopt(easy, CURLOPT_PRIVATE, transfer.get());
    setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* caFile = std::getenv("ZIRV_CA_FILE"); caFile && *caFile)
        setopt(easy, CURLOPT_CAINFO, caFile);
    // An announced length over the bound fails before the body; onBody keeps
    // the bound for answers without one.
    setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy's own "200 Connection established" is not part of the answer.
    setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Inactivity: fail when fewer than one byte per second moves for the
    // whole time-out, and bound the connection set-up alike.
    // (The low-speed check also makes libcurl call onProgress at least once
    // a second while nothing moves, which is where the exact inactivity
    // time-out is kept.)
    long timeout = std::max<long>(1, static_cast<long>(request.inactivityTimeout.count()));
    long answerTimeout = std::max(timeout, static_cast<long>(request.answerTimeout.count()));
    if (const long ceiling = inactivityCeiling.load(); ceiling > 0)
        timeout = std::min(timeout, ceiling);
    if (const long ceiling = answerCeiling.load(); ceiling > 0)
        answerTimeout = std::min(answerTimeout, ceiling);
    transfer->inactivityTimeout = std::chrono::seconds(timeout);
    transfer->answerTimeout = std::chrono::seconds(answerTimeout);
    transfer->lastMoved = std::chrono::steady_clock::now();
    setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout);
    setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);

    const bool hasBody = request.bodyFile || request.method != "GET";
    if (request.method == "GET" && !request.bodyFile && request.body.empty()) {
        setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        setopt(easy, CURLOPT_POST, 1L);
        if (request.method != "POST")
            setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->bodySize));
        if (request.bodyFile) {
            setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
            setopt(easy, CURLOPT_READDATA, transfer.get());
            setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, HttpClient::uploadBufferSize);
        } else {
            setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    // Exactly the caller's fields: blank out what libcurl would add by itself.
    bool hasContentType = false, hasExpect = false, hasAccept = false;
    for (const auto& [name, value] : request.headers) {
        hasContentType |= equalsIgnoringCase(name, "Content-Type");
        hasExpect |= equalsIgnoringCase(name, "Expect");
        hasAccept |= equalsIgnoringCase(name, "Accept");
        // "Name;" is libcurl's way of sending a field with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headerList = curl->slistAppend(transfer->headerList, line.c_str());
    }
    if (hasBody && !hasContentType)
        transfer->headerList = curl->slistAppend(transfer->headerList, "Content-Type:");
    if (hasBody && !hasExpect)
        transfer->headerList = curl->slistAppend(transfer->headerList, "Expect:");
    if (!hasAccept)
        transfer->headerList = curl->slistAppend(transfer->headerList, "Accept:");
    setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

    setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    setopt(easy, CURLOPT_NOPROGRESS, 0L);
    setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    setopt(easy, CURLOPT_XFERINFODATA, transfer.get());

    if (curl->multiAddHandle(multi, easy) != CURLM_OK) {
        report(transfer, HttpResult{std::nullopt, "The request could not be started"});
        return;
    }
    transfer->added = true;
    active.emplace(easy, transfer);
}

void HttpClient::Impl::finish(const std::shared_ptr<Transfer>& transfer, CURLcode code)
{
    HttpResult result;
    if (code == CURLE_OK) {
        long status = 0;
        curl->easyGetinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.statusCode = status;
        result.response = std::move(transfer->response);
    } else if (transfer->bodyChanged) {
        result.failure = "The file " + transfer->request.bodyFile->string() + " changed while it was sent";
        result.bodyFileChanged = true;
    } else if (transfer->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.failure = "The answer is larger than " + std::to_string(transfer->request.maxResponseBytes) + " bytes";
    } else if (transfer->answerLate) {
        result.failure = "Operation timed out: the answer had not arrived in full after "
            + std::to_string(transfer->answerTimeout.count()) + " seconds";
        result.timedOut = true;
    } else if (transfer->timedOut) {
        result.failure = "Operation timed out: nothing was sent or received for "
            + std::to_string(transfer->inactivityTimeout.count()) + " seconds";
        result.timedOut = true;
    } else {
        std::string description = transfer->errorBuffer[0] ? transfer->errorBuffer : curl->easyStrerror(code);
        result.failure = std::move(description);
    }
    remove(transfer);
    report(transfer, std::move(result));
}

void HttpClient::Impl::remove(const std::shared_ptr<Transfer>& transfer)
{
    if (!transfer->added)
        return;
    transfer->added = false;
    curl->multiRemoveHandle(multi, transfer->easy);
    active.erase(transfer->easy);
}

void HttpClient::Impl::report(const std::shared_ptr<Transfer>& transfer, HttpResult result)
{
    auto state = transfer->state;
    auto onFinished = std::move(transfer->callbacks.onFinished);
    if (!onFinished)
        return;
    if (transfer->callbacks.delivery == Delivery::networkThread) {
        state->deliver([&] { onFinished(std::move(result)); });
        return;
    }
    if (!QCoreApplication::instance())
        return;
    runOnMain([state = std::move(state), onFinished = std::move(onFinished),
               result = std::move(result)]() mutable {
        state->deliver([&] { onFinished(std::move(result)); });
    });
}

size_t HttpClient::Impl::onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // The answer's clock starts with its final status line: not with an
    // interim "HTTP/1.1 100 Continue" (the body may still be going out).
    const bool statusLine = line.starts_with("HTTP/");
    const bool interim = statusLine && line.find(' ') != std::string_view::npos && line.find(" 1") == line.find(' ');
    if (!transfer->answerStarted && statusLine && !interim)
        transfer->answerStarted = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim "100 Continue" for example).
        transfer->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                                std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
}

size_t HttpClient::Impl::onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (static_cast<int64_t>(transfer->response.body.size() + length) > transfer->request.maxResponseBytes) {
        transfer->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer->response.body.append(data, length);
    return length;
}

size_t HttpClient::Impl::onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t wanted = size * count;
    if (transfer->bodySha1)
        wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted),
                                                       transfer->bodySize - transfer->bodyRead));
    ssize_t got = 0;
    for (;;) {
        got = ::read(transfer->fileDescriptor, buffer, wanted);
        if (got >= 0)
            break;
        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
    if (!transfer->bodySha1 || wanted == 0)
        return static_cast<size_t>(got);
    // Checked before the bytes go: the last of them are only handed over
    // once the whole body is known to be the one declared.
    if (got == 0) {
        transfer->bodyChanged = true; // shorter than when it was opened
        return CURL_READFUNC_ABORT;
    }
    EVP_DigestUpdate(transfer->bodySha1.get(), buffer, static_cast<size_t>(got));
    transfer->bodyRead += got;
    if (transfer->bodyRead == transfer->bodySize) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(transfer->bodySha1.get(), digest, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 0x0f];
        }
        if (hex != transfer->request.bodyFileCheck->sha1Hex) {
            transfer->bodyChanged = true;
            return CURL_READFUNC_ABORT;
        }
    }
    return static_cast<size_t>(got);
}

int HttpClient::Impl::onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->state->cancelled())
        return 1; // abort at once rather than on the next loop turn
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->answerStarted && ulnow >= transfer->bodySize)
        transfer->answerStarted = now;
    if (transfer->answerStarted && now - *transfer->answerStarted >= transfer->answerTimeout) {
        transfer->answerLate = true;
        return 1;
    }
    if (dlnow + ulnow != transfer->moved) {
        transfer->moved = dlnow + ulnow;
        transfer->lastMoved = now;
    } else if (now - transfer->lastMoved >= transfer->inactivityTimeout) {
        transfer->timedOut = true;
        return 1;
    }
    const auto& progress = transfer->progress;
    if (!progress || ulnow == progress->sent.load())
        return 0;
    progress->sent.store(ulnow);
    if (transfer->callbacks.delivery == Delivery::networkThread) {
        transfer->state->deliver([&] { progress->report(ulnow, progress->total); });
        return 0;
    }
    if (progress->queued.exchange(true) || !QCoreApplication::instance())
        return 0;
    // The queued report reads the latest count when it runs.
    runOnMain([progress, state = transfer->state] {
        progress->queued.store(false);
        state->deliver([&] { progress->report(progress->sent.load(), progress->total); });
    });
    return 0;
}

} // namespace zirv::net
