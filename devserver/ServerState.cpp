#include "devserver/ServerState.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

namespace zirv::devserver {

std::string toHex(const unsigned char* data, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string randomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    return toHex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

std::string sha256Hex(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return toHex(digest, sizeof digest);
}

bool equalSecrets(std::string_view a, std::string_view b)
{
    // Digests of equal length: neither the length nor the first difference
    // of the texts shows in the time taken.
    const std::string x = sha256Hex(a), y = sha256Hex(b);
    return CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

std::string makePrivateFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !std::filesystem::exists(parent, error))
        if (auto failure = makePrivateFolder(parent); !failure.empty())
            return failure;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + folder.string() + ": " + std::strerror(errno);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return "cannot read " + folder.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder.string() + " is not a folder";
    // Another user's folder (a shared one named on purpose) stays as it is,
    // and so does a folder that is not yet the server's: naming /tmp or a
    // shared folder as the data folder must not close it to everyone.
    const bool ours = std::filesystem::exists(folder / "devserver.sqlite", error)
        || std::filesystem::exists(folder / "files", error) || std::filesystem::exists(folder / "parts", error)
        || folder.filename() == "files" || folder.filename() == "parts";
    if (ours && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && (info.st_mode & S_ISVTX) == 0
        && ::chmod(folder.c_str(), 0700) != 0)
        return "cannot make " + folder.string() + " private: " + std::strerror(errno);
    return {};
}

std::ofstream openPrivateFile(const std::filesystem::path& file)
{
    // Created with its mode here; the stream then opens the file that exists.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return std::ofstream(file, std::ios::binary | std::ios::trunc);
}

std::string randomUuid()
{
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

std::string utcNowText(int64_t addSeconds)
{
    const std::time_t t = std::time(nullptr) + addSeconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void writeJson(httplib::Response& res, int httpStatus, const nlohmann::json& body)
{
    res.status = httpStatus;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void writeError(httplib::Response& res, int httpStatus, std::string_view code, std::string_view message)
{
    writeJson(res, httpStatus, {{"status", httpStatus}, {"code", code}, {"message", message}});
}

void closeAfterAnswer(httplib::Response& res)
{
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.set_header("Connection", "close");
    if (body->empty()) {
        // Nothing to send: the whole answer is its head.
        body->assign("{}");
        type = "application/json";
    }
    // The provider sends the whole answer and then reports a failure, which is
    // the server library's one way to close a connection after answering.
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, std::min(length, body->size() - offset));
        return false;
    });
}

} // namespace zirv::devserver
