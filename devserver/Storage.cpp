/*
 * Emulates an object-storage HTTP API on an httplib server, keeping file versions, buckets, keys
 * and large-file parts in the shared database and stored bytes under the state's folders. install
 * registers every route. JSON calls pass through jsonCall, which injects faults, checks the
 * account token and its capability, reads a bounded body and hands a parsed object to a member
 * handler. Uploads stream through receive into a scratch file of partsDir, then are renamed into
 * filesDir or a large file's part folder and recorded under dbMutex. m_mutex guards the in-memory
 * token and grant maps, and each handler releases one mutex before taking the other.
 */
#include "devserver/Storage.h"

#include <BuildValues.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace zirv::devserver {

namespace {

using json = nlohmann::json;

// Upper bound for maxKeyCount in listKeys and maxFileCount in the file listings, so a request
// asking for 50000 gets 10000.
constexpr int kMaxListCount = 10000;

// ASCII lower-casing; the cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values, so "MP3" becomes "mp3" and UTF-8 bytes pass unchanged.
std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True only for exactly `length` hex digits of either case, so a 40-digit SHA-1 passes but 39 or
// 41 digits do not.
bool isHexText(std::string_view text, size_t length)
{
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Maps the text after the last dot, case-insensitively, to a MIME type: "Song.MP3" gives
// audio/mpeg, while a name with no dot, or one like "a.b/c" whose last dot is in a folder, falls
// to application/octet-stream.
std::string guessContentType(const std::string& name)
{
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
    if (ext == "mp3")
        return "audio/mpeg";
    if (ext == "m4a" || ext == "mp4")
        return "audio/mp4";
    if (ext == "pdf")
        return "application/pdf";
    if (ext == "txt")
        return "text/plain";
    if (ext == "json")
        return "application/json";
    return "application/octet-stream";
}

// A missing key and a value of another type both read as empty text, so callers treat "" as
// absent; a bucketId sent as the number 5 reads as "".
std::string optionalString(const json& body, const char* key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Keeps letters, digits and - _ . ~ / and writes every other byte as %XX in upper-case hex, one
// UTF-8 byte at a time: a space becomes %20 and é becomes %C3%A9.
std::string percentEncode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Accepts only non-empty text whose length is a multiple of 4; anything else is refused before
// OpenSSL sees it.
std::optional<std::string> decodeBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // Four base64 characters decode to at most three bytes, so this buffer always has room.
    std::string out(text.size() / 4 * 3, '\0');
    // EVP_DecodeBlock counts padding as decoded zero bytes and returns a negative number on
    // characters outside the alphabet.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t size = static_cast<size_t>(n);
    // Trims the zero bytes that padding produced: "YWI=" decodes to a count of 3, less 1 for its
    // "=", giving "ab".
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

// The scheme is matched case-insensitively and must be followed by at least one byte; the decoded
// "keyId:key" text is returned, or nullopt when the header is absent, of another scheme or not
// base64.
std::optional<std::string> readBasicAuthorisation(const std::string& header)
{
    if (header.size() > 6 && lower(header.substr(0, 6)) == "basic ")
        return decodeBase64(header.substr(6));
    return std::nullopt;
}

// Checks the headers every upload body needs before any of it is read, so a refusal can be
// answered without taking the body.
std::variant<BodyHeaders, RequestRefusal> readBodyHeaders(const httplib::Headers& headers)
{
    const auto value = [&](const char* name) {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    };
    BodyHeaders read;
    // A missing Content-Length is answered with 411, a malformed one with 400.
    if (headers.find("Content-Length") == headers.end())
        return RequestRefusal{411, "bad_request", "Content-Length is required and must be a number"};
    const std::string length = value("Content-Length");
    // from_chars takes digits only, and the end check refuses trailing text, so "12a", "+12" and "
    // 12" are all malformed.
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), read.declaredLength);
    if (ec != std::errc() || end != length.data() + length.size())
        return RequestRefusal{400, "bad_request", "Content-Length is required and must be a number"};
    // Oversized uploads are refused from the header alone, before receive opens any file.
    if (read.declaredLength > Storage::kMaxUploadBytes)
        return RequestRefusal{400, "bad_request", "the content is larger than 5 GB"};
    const std::string shaHeader = value("X-Bz-Content-Sha1");
    // Set before the chain below so that its last branch lets "hex_digits_at_end" through instead
    // of refusing it.
    read.sha1AtEnd = shaHeader == "hex_digits_at_end";
    // A plain 40-digit value becomes the expected digest, lower-cased to match the lower-case hex
    // that receive computes.
    if (isHexText(shaHeader, 40)) {
        read.expectedSha1 = lower(shaHeader);
    } else if (shaHeader.starts_with("unverified:") && isHexText(shaHeader.substr(11), 40)) {
        // An "unverified:" digest and "do_not_verify" both leave the expectation empty, which
        // receive takes as no check.
        read.expectedSha1.clear();
    } else if (shaHeader != "do_not_verify" && !read.sha1AtEnd) {
        return RequestRefusal{400, "bad_request", "X-Bz-Content-Sha1 must be 40 hexadecimal digits"};
    }
    // The trailer is the body's last 40 bytes, so a shorter body could not hold it and receive's
    // payload length (declared minus 40) would wrap around.
    if (read.sha1AtEnd && read.declaredLength < 40)
        return RequestRefusal{400, "bad_request", "the body is too short to carry its SHA-1"};
    return read;
}

// Reads the upload's name, content type and X-Bz-Info-* metadata, then the shared body headers;
// the first refusal found is returned and nothing is read from the body.
std::variant<UploadHeaders, RequestRefusal> readUploadHeaders(const httplib::Headers& headers)
{
    const auto it = headers.find("X-Bz-File-Name");
    if (it == headers.end())
        return RequestRefusal{400, "bad_request", "X-Bz-File-Name is required"};
    UploadHeaders read;
    // The HTTP layer has already percent-decoded the header value.
    read.fileName = it->second;
    // The name must pass the same rules as hideFile, copyFile and startLargeFile apply.
    if (auto fault = checkFileName(read.fileName); !fault.empty())
        return RequestRefusal{400, "bad_request", fault};
    if (const auto type = headers.find("Content-Type"); type != headers.end())
        read.contentType = type->second;
    // An absent, empty or "b2/x-auto" type is guessed from the name's extension.
    if (read.contentType.empty() || read.contentType == "b2/x-auto")
        read.contentType = guessContentType(read.fileName);
    // Header names are lower-cased, so "X-Bz-Info-Author: Ann" is stored as fileInfo["author"] =
    // "Ann"; the same key sent twice keeps the later value.
    for (const auto& [key, text] : headers) {
        const std::string name = lower(key);
        // The size check drops a header named just "x-bz-info-" with no key after it.
        if (name.starts_with("x-bz-info-") && name.size() > 10)
            read.fileInfo[name.substr(10)] = text;
    }
    auto body = readBodyHeaders(headers);
    if (auto* refusal = std::get_if<RequestRefusal>(&body))
        return std::move(*refusal);
    read.body = std::get<BodyHeaders>(body);
    return read;
}

// Checks UTF-8 well-formedness byte by byte: the lead byte fixes how many continuation bytes
// follow, and the allowed range of the first continuation byte shuts out overlong forms,
// surrogates and code points above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        // Only the first continuation byte gets these narrowed bounds; later ones always take
        // 0x80..0xBF.
        unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0; // overlong below U+0800
            else if (c == 0xED)
                high = 0x9F; // surrogates U+D800..U+DFFF
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90; // overlong below U+10000
            else if (c == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, overlong C0/C1, or F5..FF
        }
        // A sequence cut off by the end of the text is refused: with two bytes left and a lead
        // byte needing two continuations, i + 2 equals the size.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// The first 12 bytes of the SHA-1 of the name, as 24 hex digits: the same name always gives the
// same id, so seeded buckets keep their ids across restarts and seedBuckets' INSERT OR IGNORE
// finds them again.
std::string bucketIdFor(const std::string& bucketName)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bucketName.data()), bucketName.size(), digest);
    return toHex(digest, 12);
}

// Returns the first rule broken, as text for the caller's 400 answer, or empty when the name is
// acceptable.
std::string checkFileName(const std::string& name)
{
    if (name.empty())
        return "the file name is empty";
    if (name.size() > 1024)
        return "the file name is longer than 1024 bytes";
    if (!isValidUtf8(name))
        return "the file name is not valid UTF-8";
    // Control bytes are checked after UTF-8 validity, so a multi-byte character is never mistaken
    // for one.
    for (unsigned char c : name)
        if (c < 32 || c == 127)
            return "the file name contains a control character";
    // With leading, trailing and doubled slashes refused, no segment split below can be empty.
    if (name.front() == '/' || name.back() == '/')
        return "the file name must not begin or end with /";
    if (name.find("//") != std::string::npos)
        return "the file name must not contain //";
    size_t start = 0;
    // Walks the '/'-separated segments; "a/b" has two of one byte each, and a single segment of
    // 251 bytes is refused.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const size_t end = slash == std::string::npos ? name.size() : slash;
        if (end - start > 250)
            return "a segment of the file name is longer than 250 bytes";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return {};
}

namespace {

// This column order is the order of Version's fields, which every Version{...} built from a query
// row follows; changing one needs the other changed too.
constexpr const char* kVersionColumns =
    "seq, bucketId, fileName, fileId, action, contentLength, contentSha1, contentType, fileInfo, uploadTimestamp";

// nullopt both when the header is absent and when it is not a plain decimal number, so callers
// cannot tell the two apart.
std::optional<uint64_t> declaredLength(const httplib::Request& req)
{
    if (!req.has_header("Content-Length"))
        return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

enum class BodyRead { ok, tooLarge, failed };

// Collects a request body into `out` up to `limit` bytes, refusing from the declared length alone
// when it can.
BodyRead readBody(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit, std::string& out)
{
    if (auto length = declaredLength(req); length && *length > limit)
        return BodyRead::tooLarge;
    // Stopping the reader makes it report an incomplete body, so `over` records why it stopped and
    // tooLarge is reported ahead of failed.
    bool over = false;
    const bool complete = reader([&](const char* data, size_t length) {
        // With a limit of 100, chunks of 60 and 50 reach 110 on the second and stop the read.
        if (out.size() + length > limit) {
            over = true;
            return false;
        }
        out.append(data, length);
        return true;
    });
    return over ? BodyRead::tooLarge : complete ? BodyRead::ok : BodyRead::failed;
}

// "bytes=A-B", "bytes=A-" or "bytes=-N" against a length: the first byte and
// the count, nullopt when not satisfiable. A header this does not
// understand (several ranges) is ignored and the whole file served.
struct RangeAnswer {
    // Set only for a single range this parser understands; when false the whole file is served.
    bool present = false;
    // False means the answer is 416.
    bool satisfiable = true;
    uint64_t first = 0;
    uint64_t count = 0;
};

// Examples against a 100-byte length: "bytes=10-19" gives first 10 and count 10, "bytes=90-" gives
// 90 and 10, "bytes=-30" gives 70 and 30, "bytes=-500" gives 0 and 100, "bytes=100-" and
// "bytes=-0" are not satisfiable, and "bytes=20-10" is ignored.
RangeAnswer parseRange(const std::string& header, uint64_t length)
{
    RangeAnswer r;
    // Several comma-separated ranges are ignored rather than refused.
    if (header.empty() || !header.starts_with("bytes=") || header.find(',') != std::string::npos)
        return r;
    const std::string bounds = header.substr(6);
    const auto dash = bounds.find('-');
    if (dash == std::string::npos)
        return r;
    auto number = [](std::string_view text, uint64_t& out) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    };
    const std::string_view a = std::string_view(bounds).substr(0, dash);
    const std::string_view b = std::string_view(bounds).substr(dash + 1);
    uint64_t from = 0, to = 0;
    r.present = true;
    if (a.empty()) {
        // A suffix of zero bytes, or any suffix of an empty file, cannot be satisfied.
        if (!number(b, to) || to == 0 || length == 0) {
            r.satisfiable = false;
            return r;
        }
        // A suffix longer than the file starts at byte 0 and covers it all.
        r.first = length - std::min(to, length);
        r.count = length - r.first;
        return r;
    }
    // A missing start, a bad end or an end before the start leaves present false, so the header is
    // ignored.
    if (!number(a, from) || (!b.empty() && (!number(b, to) || to < from))) {
        r.present = false; // malformed: ignored
        return r;
    }
    // A start at or beyond the length cannot be satisfied, whatever the end says.
    if (from >= length) {
        r.satisfiable = false;
        return r;
    }
    // The end is clamped to the last byte: "bytes=95-200" on 100 bytes gives first 95 and count 5.
    const uint64_t last = b.empty() ? length - 1 : std::min(to, length - 1);
    r.first = from;
    r.count = last - from + 1;
    return r;
}

// The "no server-side encryption" value placed in bucket, file and part records.
json sseNone()
{
    return {{"algorithm", nullptr}, {"mode", nullptr}};
}

// Copies `count` bytes from `offset` of one file into a new 0600 file, computing their SHA-1 on
// the way when `sha1Hex` is given; on failure the partly written target stays for the caller to
// remove.
bool copyRange(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t offset, uint64_t count,
               std::string* sha1Hex)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out = openPrivateFile(to);
    if (!in || !out)
        return false;
    in.seekg(static_cast<std::streamoff>(offset));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    // A 1 MiB buffer, so a copy of 2.5 MiB takes three reads.
    std::vector<char> buffer(1 << 20);
    while (count > 0) {
        const auto chunk = static_cast<std::streamsize>(std::min<uint64_t>(count, buffer.size()));
        in.read(buffer.data(), chunk);
        // A short read means the source holds fewer bytes than the recorded length, and the copy
        // fails.
        if (in.gcount() != chunk)
            return false;
        EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<size_t>(chunk));
        out.write(buffer.data(), chunk);
        count -= static_cast<uint64_t>(chunk);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digestLength);
    if (sha1Hex)
        *sha1Hex = toHex(digest, digestLength);
    // Closed before the check so that a failure to flush buffered bytes also counts.
    out.close();
    return static_cast<bool>(out);
}

} // namespace

// A received upload body: the scratch file holding its payload, the payload's length without any
// trailing SHA-1, and its lower-case hex SHA-1.
struct Storage::Received {
    std::filesystem::path path;
    uint64_t length = 0;
    std::string sha1;
};

Storage::Storage(ServerState& state)
    : m_state(state)
{
}

// Creates the three buckets named at build time as allPrivate; INSERT OR IGNORE keeps rows already
// there, so a restart changes neither their ids nor a type set since.
void Storage::seedBuckets()
{
    std::lock_guard lock(m_state.dbMutex);
    for (const char* name : {zirv::build::bucketAudio, zirv::build::bucketVideo, zirv::build::bucketChoreography}) {
        m_state.db.prepare("INSERT OR IGNORE INTO buckets (bucketId, bucketName, bucketType) VALUES (?1, ?2, 'allPrivate')")
            .bind(1, bucketIdFor(name))
            .bind(2, std::string_view(name))
            .run();
    }
}

// Wraps a member handler in the steps every JSON call shares; operation, call and capability are
// copied into the closure, so the server may keep it after install returns.
httplib::Server::HandlerWithContentReader Storage::jsonCall(std::string operation, JsonCall call,
                                                           std::string capability)
{
    return [this, operation, call, capability](const Request& req, Response& res,
                                               const httplib::ContentReader& reader) {
        // An injected fault answers before any of the body is read; finishUnread then drains it or
        // closes the connection.
        if (injectFaults(operation, res)) {
            finishUnread(req, res, reader);
            return;
        }
        // The token and what its key may do are checked before a byte of
        // the body is read.
        const auto grant = accountToken(req);
        if (!grant) {
            writeError(res, 401, "bad_auth_token", "the authorization token is not valid");
            finishUnread(req, res, reader);
            return;
        }
        if (!grant->allows(capability)) {
            refuseCapability(res, capability);
            finishUnread(req, res, reader);
            return;
        }
        // Reached only once the token and its capability are accepted.
        std::string text;
        switch (readBody(req, reader, kMaxJsonBytes, text)) {
        case BodyRead::tooLarge:
            writeError(res, 400, "bad_request",
                       "the request body is larger than " + std::to_string(kMaxJsonBytes) + " bytes");
            // The body is only partly read here, so the connection must not carry another request.
            closeAfterAnswer(res);
            return;
        case BodyRead::failed:
            writeError(res, 400, "bad_request", "the request body could not be read");
            closeAfterAnswer(res);
            return;
        case BodyRead::ok:
            break;
        }
        // An empty body stands for {}; the non-throwing parse marks bad text as discarded instead
        // of raising.
        json body = text.empty() ? json::object() : json::parse(text, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            writeError(res, 400, "bad_request", "the request body is not a JSON object");
            // The body was read whole, so the connection can stay open after this refusal.
            return;
        }
        (this->*call)(req, res, body);
    };
}

// Registers every route; path patterns are regular expressions, so both /b2api/v1/ and /b2api/v2/
// reach the same handlers.
void Storage::install(httplib::Server& server)
{
    const std::string api = R"(/b2api/v[12]/)";
    // The GET form carries no body, so nothing is drained.
    server.Get(api + "b2_authorize_account", [this](const Request& req, Response& res) {
        authorizeAccount(req, res);
    });
    server.Post(api + "b2_authorize_account",
                [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                    // authorizeAccount never reads a body, so whatever was sent is drained or the
                    // connection closed.
                    authorizeAccount(req, res);
                    finishUnread(req, res, reader);
                });
    // Each call and the capability its key needs, as B2 has them (a copy
    // also needs readFiles for a private source, see copyFile).
    const std::tuple<const char*, JsonCall, const char*> calls[] = {
        {"b2_list_buckets", &Storage::listBuckets, "listBuckets"},
        {"b2_create_bucket", &Storage::createBucket, "writeBuckets"},
        {"b2_update_bucket", &Storage::updateBucket, "writeBuckets"},
        {"b2_delete_bucket", &Storage::deleteBucket, "deleteBuckets"},
        {"b2_get_upload_url", &Storage::getUploadUrl, "writeFiles"},
        {"b2_get_upload_part_url", &Storage::getUploadPartUrl, "writeFiles"},
        {"b2_list_file_names", &Storage::listFileNames, "listFiles"},
        {"b2_list_file_versions", &Storage::listFileVersions, "listFiles"},
        {"b2_get_file_info", &Storage::getFileInfo, "readFiles"},
        {"b2_delete_file_version", &Storage::deleteFileVersion, "deleteFiles"},
        {"b2_hide_file", &Storage::hideFile, "writeFiles"},
        {"b2_copy_file", &Storage::copyFile, "writeFiles"},
        {"b2_get_download_authorization", &Storage::getDownloadAuthorization, "shareFiles"},
        {"b2_start_large_file", &Storage::startLargeFile, "writeFiles"},
        {"b2_finish_large_file", &Storage::finishLargeFile, "writeFiles"},
        {"b2_cancel_large_file", &Storage::cancelLargeFile, "writeFiles"},
        {"b2_list_parts", &Storage::listParts, "writeFiles"},
        {"b2_list_unfinished_large_files", &Storage::listUnfinishedLargeFiles, "listFiles"},
        {"b2_create_key", &Storage::createKey, "writeKeys"},
        {"b2_list_keys", &Storage::listKeys, "listKeys"},
        {"b2_delete_key", &Storage::deleteKey, "deleteKeys"},
    };
    // Each JSON call uses the content-reader form, so its body is read only after jsonCall has
    // accepted the token.
    for (const auto& [name, call, capability] : calls)
        server.Post(api + name, jsonCall(name, call, capability));
    // The two captured segments are the bucket id and URL id, which uploadFile checks against the
    // upload token.
    server.Post(api + "b2_upload_file/([^/]+)/([^/]+)",
                [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                    uploadFile(req, res, reader);
                });
    server.Post(api + "b2_upload_part/([^/]+)/([^/]+)",
                [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                    uploadPart(req, res, reader);
                });
    server.Get(api + "b2_download_file_by_id", [this](const Request& req, Response& res) {
        download(req, res, {}, {}, req.get_param_value("fileId"));
    });
    // The first segment is the bucket name and everything after its slash, slashes included, the
    // file name.
    server.Get(R"(/file/([^/]+)/(.+))", [this](const Request& req, Response& res) {
        download(req, res, req.matches[1].str(), req.matches[2].str(), {});
    });
    // Any other body-carrying request: answered without reading its body,
    // which the server library would otherwise read whole into memory.
    const auto unknown = [](const Request& req, Response& res, const httplib::ContentReader&) {
        writeError(res, 404, "not_found", "no such path");
        // Any body other than one declared as "0" bytes, including one sent without
        // Content-Length, ends the connection after the 404.
        if (req.get_header_value("Content-Length") != "0")
            closeAfterAnswer(res);
    };
    server.Post(".*", unknown);
    server.Put(".*", unknown);
    server.Patch(".*", unknown);
    server.Delete(".*", unknown);
}

// Applies latency and any stall for `operation`, then at most one answering fault: an expired
// token, a 500 from a random roll or a queued fault, or a 200 carrying an HTML page in place of
// JSON. True when `res` already holds the answer.
bool Storage::injectFaults(const std::string& operation, Response& res)
{
    auto& faults = m_state.faults;
    faults.applyLatency(operation);
    if (faults.take(FaultKind::stall, operation))
        faults.stall(operation);
    if (faults.take(FaultKind::auth21, operation)) {
        writeError(res, 401, "expired_auth_token", "injected authentication failure");
        return true;
    }
    if (faults.rollFailure(operation) || faults.take(FaultKind::http500, operation)) {
        writeError(res, 500, "internal_error", "injected failure");
        return true;
    }
    if (faults.take(FaultKind::nonJson, operation)) {
        res.status = 200;
        res.set_content("<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>", "text/html");
        return true;
    }
    return false;
}

// Leaves the connection reusable when the unread body is declared empty or is small enough to read
// and discard; otherwise, or when discarding fails, the connection is closed after the answer. A
// body without Content-Length is always closed on.
void Storage::finishUnread(const Request& req, Response& res, const httplib::ContentReader& reader)
{
    const auto length = declaredLength(req);
    if (length && *length == 0)
        return;
    if (length && *length <= kDrainLimit && reader([](const char*, size_t) { return true; }))
        return;
    closeAfterAnswer(res);
}

// Exact, case-sensitive match against the key's capability names.
bool Storage::Grant::allows(std::string_view capability) const
{
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

// Looks in the Authorization header first and then in an "Authorization" query parameter; the
// grant is returned as a copy so the caller can use it after m_mutex is released.
std::optional<Storage::Grant> Storage::accountToken(const Request& req)
{
    std::string token = req.get_header_value("Authorization");
    if (token.empty())
        token = req.get_param_value("Authorization");
    std::lock_guard lock(m_mutex);
    auto it = m_accountTokens.find(token);
    if (it == m_accountTokens.end())
        return std::nullopt;
    return it->second;
}

void Storage::refuseCapability(Response& res, std::string_view capability)
{
    writeError(res, 401, "unauthorized",
               "the application key does not have the " + std::string(capability) + " capability");
}

// Builds a bucket's record, or null when no bucket has `id`; the caller holds dbMutex. A bucket
// with no settings row, such as a seeded one, gets {}, [], [] and revision 1.
json Storage::bucketRecord(const std::string& id)
{
    std::string name, type, info = "{}", cors = "[]", lifecycle = "[]";
    int64_t revision = 1;
    {
        auto query = m_state.db.prepare(
            "SELECT b.bucketName, b.bucketType, s.bucketInfo, s.corsRules, s.lifecycleRules, s.revision "
            "FROM buckets b LEFT JOIN bucketSettings s ON s.bucketId = b.bucketId WHERE b.bucketId = ?1");
        query.bind(1, id);
        if (!query.step())
            return nullptr;
        name = query.text(0);
        type = query.text(1);
        // Empty settings text means the LEFT JOIN found no settings row, so the defaults above
        // stay.
        if (!query.text(2).empty()) {
            info = query.text(2);
            cors = query.text(3);
            lifecycle = query.text(4);
            revision = query.integer(5);
        }
    }
    // Stored text that does not parse is answered as the empty default rather than failing the
    // request.
    auto parsed = [](const std::string& text, json fallback) {
        json value = json::parse(text, nullptr, false);
        return value.is_discarded() ? fallback : value;
    };
    // Encryption, file lock and replication are always reported as off.
    return {{"accountId", m_state.options.keyId},
            {"bucketId", id},
            {"bucketName", name},
            {"bucketType", type},
            {"bucketInfo", parsed(info, json::object())},
            {"corsRules", parsed(cors, json::array())},
            {"lifecycleRules", parsed(lifecycle, json::array())},
            {"defaultServerSideEncryption", {{"isClientAuthorizedToRead", true}, {"value", sseNone()}}},
            {"fileLockConfiguration",
             {{"isClientAuthorizedToRead", true},
              {"value",
               {{"defaultRetention", {{"mode", nullptr}, {"period", nullptr}}}, {"isFileLockEnabled", false}}}}},
            {"replicationConfiguration", nullptr},
            {"options", json::array()},
            {"revision", revision}};
}

// Builds a file version's record; fileInfo text that is not a JSON object is answered as {}, and
// the length is given under both contentLength and size.
json Storage::fileRecord(const Version& v)
{
    json info = json::parse(v.fileInfo, nullptr, false);
    if (!info.is_object())
        info = json::object();
    json record = {{"accountId", m_state.options.keyId},
                   {"action", v.action},
                   {"bucketId", v.bucketId},
                   {"contentLength", v.length},
                   {"size", v.length},
                   {"contentSha1", v.sha1},
                   {"contentType", v.contentType},
                   {"fileId", v.fileId},
                   {"fileInfo", info},
                   {"fileName", v.fileName},
                   {"uploadTimestamp", v.timestamp},
                   {"serverSideEncryption", sseNone()},
                   {"replicationStatus", nullptr}};
    record["fileRetention"] = {{"isClientAuthorizedToRead", true},
                               {"value", {{"mode", nullptr}, {"retainUntilTimestamp", nullptr}}}};
    record["legalHold"] = {{"isClientAuthorizedToRead", true}, {"value", nullptr}};
    return record;
}

// Any row of the id, whatever its action (upload, hide or start); the caller holds dbMutex.
std::optional<Storage::Version> Storage::versionById(const std::string& fileId)
{
    auto query = m_state.db.prepare(std::string("SELECT ") + kVersionColumns + " FROM fileVersions WHERE fileId = ?1");
    query.bind(1, fileId);
    if (!query.step())
        return std::nullopt;
    return Version{query.integer(0), query.text(1), query.text(2), query.text(3), query.text(4), query.integer(5),
                   query.text(6),    query.text(7), query.text(8), query.integer(9)};
}

// The newest upload or hide marker of a name by seq; start rows are left out, so an unfinished
// large file never shadows the name's finished versions.
std::optional<Storage::Version> Storage::newestVersion(const std::string& bucketId, const std::string& fileName)
{
    auto query = m_state.db.prepare(std::string("SELECT ") + kVersionColumns +
                                    " FROM fileVersions WHERE bucketId = ?1 AND fileName = ?2 AND action IN "
                                    "('upload', 'hide') ORDER BY seq DESC LIMIT 1");
    query.bind(1, bucketId).bind(2, fileName);
    if (!query.step())
        return std::nullopt;
    return Version{query.integer(0), query.text(1), query.text(2), query.text(3), query.text(4), query.integer(5),
                   query.text(6),    query.text(7), query.text(8), query.integer(9)};
}

// The caller holds dbMutex.
bool Storage::bucketExists(const std::string& bucketId)
{
    auto query = m_state.db.prepare("SELECT 1 FROM buckets WHERE bucketId = ?1");
    query.bind(1, bucketId);
    return query.step();
}

// seq is not written, so the table assigns it and v.seq is ignored; fileRecord does not report
// seq, so answering with `v` afterwards is unaffected.
void Storage::insertVersion(const Version& v)
{
    m_state.db
        .prepare("INSERT INTO fileVersions (bucketId, fileName, fileId, action, contentLength, contentSha1, "
                 "contentType, fileInfo, uploadTimestamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind(1, v.bucketId)
        .bind(2, v.fileName)
        .bind(3, v.fileId)
        .bind(4, v.action)
        .bind(5, v.length)
        .bind(6, v.sha1)
        .bind(7, v.contentType)
        .bind(8, v.fileInfo)
        .bind(9, v.timestamp)
        .run();
}

// A "large" folder beside filesDir holds one folder per unfinished large file, with each part in a
// file named by its part number.
std::filesystem::path Storage::largeDir(const std::string& fileId) const
{
    return m_state.filesDir.parent_path() / "large" / fileId;
}

// Checks the key in a Basic Authorization header and hands out a new account token bound to that
// key's capabilities; all three service URLs point at the storage emulator.
void Storage::authorizeAccount(const Request& req, Response& res)
{
    if (injectFaults("b2_authorize_account", res))
        return;
    const std::string header = req.get_header_value("Authorization");
    const std::optional<std::string> pair = readBasicAuthorisation(header);
    // The pair splits at its first colon, so a key may contain colons but a key id may not.
    const auto colon = pair ? pair->find(':') : std::string::npos;
    std::optional<Grant> grant;
    if (colon != std::string::npos)
        grant = keyFor(pair->substr(0, colon), pair->substr(colon + 1));
    if (!grant) {
        writeError(res, 401, "unauthorized", "the application key id or key is not valid");
        return;
    }
    // 30 random bytes give 60 hex digits after the prefix; in the shown code only deleteKey
    // removes entries from m_accountTokens.
    const std::string token = "4_" + randomHex(30);
    {
        std::lock_guard lock(m_mutex);
        m_accountTokens[token] = *grant;
    }
    const int64_t partSize = m_state.options.recommendedPartSize;
    writeJson(res, 200,
              {{"accountId", m_state.options.keyId},
               {"authorizationToken", token},
               {"allowed",
                {{"bucketId", nullptr},
                 {"bucketName", nullptr},
                 {"capabilities", grant->capabilities},
                 {"namePrefix", nullptr}}},
               {"apiUrl", m_state.storageUrl},
               {"downloadUrl", m_state.storageUrl},
               {"s3ApiUrl", m_state.storageUrl},
               {"recommendedPartSize", partSize},
               {"absoluteMinimumPartSize", kMinimumPartBytes},
               {"minimumPartSize", partSize}});
}

// Matches the two built-in keys from the options first and then the stored keys; nullopt when none
// matches or a stored key has expired.
std::optional<Storage::Grant> Storage::keyFor(const std::string& keyId, const std::string& applicationKey)
{
    const auto& o = m_state.options;
    // Both built-in keys are compared whatever the first gives, and in a
    // time that tells nothing of how nearly they matched.
    std::optional<Grant> grant;
    if (equalSecrets(keyId + ":" + applicationKey, o.keyId + ":" + o.applicationKey))
        grant = Grant{o.keyId, o.keyCapabilities};
    // When the same pair matches both built-in keys, the full key's grant with every capability
    // wins.
    if (equalSecrets(keyId + ":" + applicationKey, o.fullKeyId + ":" + o.fullApplicationKey))
        grant = Grant{o.fullKeyId, allCapabilities()};
    if (grant)
        return grant;
    std::lock_guard lock(m_state.dbMutex);
    auto query = m_state.db.prepare(
        "SELECT keyHash, capabilities, expirationTimestamp FROM applicationKeys WHERE keyId = ?1");
    query.bind(1, keyId);
    // Only the SHA-256 of each stored key is kept, so the given key is hashed and the two hashes
    // compared.
    if (!query.step() || !equalSecrets(sha256Hex(applicationKey), query.text(0)))
        return std::nullopt;
    // Empty text stands for a key without an expiry; otherwise the stored value is a time in
    // milliseconds.
    if (!query.text(2).empty() && query.integer(2) <= nowMillis()) // expired
        return std::nullopt;
    json capabilities = json::parse(query.text(1), nullptr, false);
    Grant stored{keyId, {}};
    // Capabilities stored as anything but an array give a key that may do nothing; non-string
    // entries are skipped.
    if (capabilities.is_array())
        for (const auto& c : capabilities)
            if (c.is_string())
                stored.capabilities.push_back(c.get<std::string>());
    return stored;
}

// Every key is reported as valid for all buckets and names.
json Storage::keyRecord(const std::string& keyId, const std::string& keyName, const json& capabilities,
                        const json& expiration)
{
    return {{"accountId", m_state.options.keyId},
            {"applicationKeyId", keyId},
            {"keyName", keyName},
            {"capabilities", capabilities},
            {"expirationTimestamp", expiration},
            {"bucketId", nullptr},
            {"namePrefix", nullptr},
            {"options", json::array({"s3"})}};
}

// Creates a stored key after checking the account, name, capabilities and duration in turn; only
// the key's hash is kept, so this answer is the one place its secret appears.
void Storage::createKey(const Request&, Response& res, const json& body)
{
    if (optionalString(body, "accountId") != m_state.options.keyId) {
        writeError(res, 401, "unauthorized", "accountId does not match the authorization");
        return;
    }
    const std::string name = optionalString(body, "keyName");
    if (name.empty() || name.size() > 100 || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        })) {
        writeError(res, 400, "bad_request", "keyName must have 1 to 100 letters, digits or hyphens");
        return;
    }
    const auto capabilities = body.find("capabilities");
    if (capabilities == body.end() || !capabilities->is_array() || capabilities->empty()) {
        writeError(res, 400, "bad_request", "capabilities must be a list of capability names");
        return;
    }
    for (const auto& c : *capabilities) {
        const auto& all = allCapabilities();
        // Every capability must be one that allCapabilities lists; the first unknown one is named
        // in the refusal.
        if (!c.is_string() || std::find(all.begin(), all.end(), c.get<std::string>()) == all.end()) {
            writeError(res, 400, "bad_request", "unknown capability " + c.dump());
            return;
        }
    }
    json expiration = nullptr;
    if (auto it = body.find("validDurationInSeconds"); it != body.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 86'400'000) {
            writeError(res, 400, "bad_request", "validDurationInSeconds must be from 1 to 86400000");
            return;
        }
        // Seconds become milliseconds: a duration of 3600 expires 3,600,000 ms after now.
        expiration = nowMillis() + it->get<int64_t>() * 1000;
    }
    // Keys limited to one bucket or one name prefix are not emulated.
    if ((body.contains("bucketId") && !body["bucketId"].is_null()) ||
        (body.contains("namePrefix") && !body["namePrefix"].is_null())) {
        writeError(res, 400, "bad_request", "keys restricted to a bucket or a name prefix are not supported here");
        return;
    }
    // The id is "005" and 22 hex digits; the secret is "K005" and 26 hex digits.
    const std::string keyId = "005" + randomHex(11);
    const std::string applicationKey = "K005" + randomHex(13);
    {
        std::lock_guard lock(m_state.dbMutex);
        auto insert = m_state.db.prepare("INSERT INTO applicationKeys (keyId, keyName, keyHash, capabilities, "
                                         "expirationTimestamp) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, keyId).bind(2, name).bind(3, sha256Hex(applicationKey)).bind(4, capabilities->dump());
        // Without an expiry column 5 stays unbound, which keyFor and listKeys read back as empty
        // text.
        if (expiration.is_number())
            insert.bind(5, expiration.get<int64_t>());
        insert.run();
    }
    json record = keyRecord(keyId, name, *capabilities, expiration);
    record["applicationKey"] = applicationKey;
    writeJson(res, 200, record);
}

// Lists stored keys in keyId order from startApplicationKeyId inclusive; the built-in keys are not
// in the table and are never listed.
void Storage::listKeys(const Request&, Response& res, const json& body)
{
    if (optionalString(body, "accountId") != m_state.options.keyId) {
        writeError(res, 401, "unauthorized", "accountId does not match the authorization");
        return;
    }
    int64_t maxCount = 100;
    if (auto it = body.find("maxKeyCount"); it != body.end() && it->is_number_integer())
        maxCount = std::clamp<int64_t>(it->get<int64_t>(), 1, kMaxListCount);
    json keys = json::array();
    json next = nullptr;
    std::lock_guard lock(m_state.dbMutex);
    auto query = m_state.db.prepare("SELECT keyId, keyName, capabilities, expirationTimestamp FROM applicationKeys "
                                    "WHERE keyId >= ?1 ORDER BY keyId");
    // An absent start is "", which every key id is at least, so the list begins at the first key.
    query.bind(1, optionalString(body, "startApplicationKeyId"));
    while (query.step()) {
        // One row past the page is read only to report its id: with maxKeyCount 2 and keys a, b, c
        // the answer holds a and b with next c.
        if (static_cast<int64_t>(keys.size()) == maxCount) {
            next = query.text(0);
            break;
        }
        const json capabilities = json::parse(query.text(2), nullptr, false);
        keys.push_back(keyRecord(query.text(0), query.text(1), capabilities,
                                 query.text(3).empty() ? json(nullptr) : json(query.integer(3))));
    }
    writeJson(res, 200, {{"keys", keys}, {"nextApplicationKeyId", next}});
}

// Deletes a stored key and answers with its record as it was; an unknown id, including a built-in
// key's, is refused with 400.
void Storage::deleteKey(const Request&, Response& res, const json& body)
{
    const std::string keyId = optionalString(body, "applicationKeyId");
    json record;
    {
        std::lock_guard lock(m_state.dbMutex);
        auto query = m_state.db.prepare(
            "SELECT keyName, capabilities, expirationTimestamp FROM applicationKeys WHERE keyId = ?1");
        query.bind(1, keyId);
        if (!query.step()) {
            writeError(res, 400, "bad_request", "no application key with id " + keyId);
            return;
        }
        record = keyRecord(keyId, query.text(0), json::parse(query.text(1), nullptr, false),
                           query.text(2).empty() ? json(nullptr) : json(query.integer(2)));
        m_state.db.prepare("DELETE FROM applicationKeys WHERE keyId = ?1").bind(1, keyId).run();
    }
    {
        // What the key authorised ends with it.
        std::lock_guard lock(m_mutex);
        // Every account token issued for the key is dropped, so requests carrying one fail from
        // here on.
        std::erase_if(m_accountTokens, [&](const auto& entry) { return entry.second.keyId == keyId; });
    }
    writeJson(res, 200, record);
}

// Lists buckets by name, filtered by an optional name, id and set of types; "all" in bucketTypes
// adds no filter, so ["all"] lists every type.
void Storage::listBuckets(const Request&, Response& res, const json& body)
{
    if (optionalString(body, "accountId") != m_state.options.keyId) {
        writeError(res, 401, "unauthorized", "accountId does not match the authorization");
        return;
    }
    const std::string onlyName = optionalString(body, "bucketName");
    const std::string onlyId = optionalString(body, "bucketId");
    std::set<std::string> types;
    if (auto it = body.find("bucketTypes"); it != body.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string() && t != "all")
                types.insert(t.get<std::string>());
    json buckets = json::array();
    std::lock_guard lock(m_state.dbMutex);
    std::vector<std::string> ids;
    {
        auto query = m_state.db.prepare("SELECT bucketId, bucketName, bucketType FROM buckets ORDER BY bucketName");
        while (query.step()) {
            if ((!onlyName.empty() && query.text(1) != onlyName) || (!onlyId.empty() && query.text(0) != onlyId))
                continue;
            if (!types.empty() && !types.count(query.text(2)))
                continue;
            ids.push_back(query.text(0));
        }
    }
    // Ids are gathered and the first statement finished before bucketRecord runs its own query for
    // each.
    for (const auto& id : ids)
        buckets.push_back(bucketRecord(id));
    writeJson(res, 200, {{"buckets", buckets}});
}

// Creates a bucket after checking its name and type; settings sent with the request are stored as
// their JSON text, missing or null ones as the defaults.
void Storage::createBucket(const Request&, Response& res, const json& body)
{
    const std::string name = optionalString(body, "bucketName");
    std::string type = optionalString(body, "bucketType");
    const bool validName = name.size() >= 6 && name.size() <= 63 &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
                           });
    if (!validName) {
        writeError(res, 400, "bad_request", "bucket names have 6 to 63 letters, digits or hyphens");
        return;
    }
    if (type != "allPrivate" && type != "allPublic") {
        writeError(res, 400, "bad_request", "bucketType must be allPrivate or allPublic");
        return;
    }
    std::lock_guard lock(m_state.dbMutex);
    // The id comes from the name alone, so a name that was deleted and created again gets its old
    // id back.
    const std::string id = bucketIdFor(name);
    auto existing = m_state.db.prepare("SELECT 1 FROM buckets WHERE bucketName = ?1");
    existing.bind(1, name);
    // A name already present, or an insert that fails, is answered as a duplicate name.
    if (existing.step() || !m_state.db.prepare("INSERT INTO buckets (bucketId, bucketName, bucketType) VALUES (?1, ?2, ?3)")
                                .bind(1, id)
                                .bind(2, name)
                                .bind(3, type)
                                .run()) {
        writeError(res, 400, "duplicate_bucket_name", "a bucket with that name already exists");
        return;
    }
    auto text = [&](const char* key, const char* fallback) {
        auto it = body.find(key);
        return it != body.end() && !it->is_null() ? it->dump() : std::string(fallback);
    };
    m_state.db
        .prepare("INSERT OR REPLACE INTO bucketSettings (bucketId, bucketInfo, corsRules, lifecycleRules, revision) "
                 "VALUES (?1, ?2, ?3, ?4, 1)")
        .bind(1, id)
        .bind(2, text("bucketInfo", "{}"))
        .bind(3, text("corsRules", "[]"))
        .bind(4, text("lifecycleRules", "[]"))
        .run();
    writeJson(res, 200, bucketRecord(id));
}

// Updates a bucket's type and settings and raises its revision by one, so revision 1 becomes 2;
// fields absent or null in the body keep their current values.
void Storage::updateBucket(const Request&, Response& res, const json& body)
{
    const std::string id = optionalString(body, "bucketId");
    std::lock_guard lock(m_state.dbMutex);
    json current = bucketRecord(id);
    if (current.is_null()) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + id);
        return;
    }
    // An absent or null ifRevisionIs skips the check; the comparison is between JSON values, so
    // the text "3" does not equal the number 3.
    if (auto it = body.find("ifRevisionIs"); it != body.end() && !it->is_null() && *it != current["revision"]) {
        writeError(res, 409, "conflict", "the bucket's revision is not ifRevisionIs");
        return;
    }
    if (auto it = body.find("bucketType"); it != body.end() && !it->is_null()) {
        if (*it != "allPrivate" && *it != "allPublic") {
            writeError(res, 400, "bad_request", "bucketType must be allPrivate or allPublic");
            return;
        }
        m_state.db.prepare("UPDATE buckets SET bucketType = ?1 WHERE bucketId = ?2")
            .bind(1, it->get<std::string>())
            .bind(2, id)
            .run();
    }
    auto value = [&](const char* key) {
        auto it = body.find(key);
        return (it != body.end() && !it->is_null() ? *it : current[key]).dump();
    };
    m_state.db
        .prepare("INSERT OR REPLACE INTO bucketSettings (bucketId, bucketInfo, corsRules, lifecycleRules, revision) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, id)
        .bind(2, value("bucketInfo"))
        .bind(3, value("corsRules"))
        .bind(4, value("lifecycleRules"))
        .bind(5, current["revision"].get<int64_t>() + 1)
        .run();
    writeJson(res, 200, bucketRecord(id));
}

// Deletes a bucket and its settings, answering with its record as it was; any version row in the
// bucket, hide markers and unfinished large files included, blocks the delete.
void Storage::deleteBucket(const Request&, Response& res, const json& body)
{
    const std::string id = optionalString(body, "bucketId");
    std::lock_guard lock(m_state.dbMutex);
    json record = bucketRecord(id);
    if (record.is_null()) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + id);
        return;
    }
    auto files = m_state.db.prepare("SELECT 1 FROM fileVersions WHERE bucketId = ?1 LIMIT 1");
    files.bind(1, id);
    if (files.step()) {
        writeError(res, 400, "cannot_delete_non_empty_bucket", "the bucket still holds file versions");
        return;
    }
    m_state.db.prepare("DELETE FROM buckets WHERE bucketId = ?1").bind(1, id).run();
    m_state.db.prepare("DELETE FROM bucketSettings WHERE bucketId = ?1").bind(1, id).run();
    writeJson(res, 200, record);
}

// Hands out an upload URL and a token bound to it; the URL's API version follows the request's
// path.
void Storage::getUploadUrl(const Request& req, Response& res, const json& body)
{
    const std::string bucketId = optionalString(body, "bucketId");
    {
        std::lock_guard lock(m_state.dbMutex);
        if (!bucketExists(bucketId)) {
            writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
            return;
        }
    }
    // Any path not starting with /b2api/v1/ is answered with v2 URLs.
    const std::string version = req.path.find("/b2api/v1/") == 0 ? "v1" : "v2";
    const std::string token = "2_" + randomHex(30);
    std::string urlId;
    {
        std::lock_guard lock(m_mutex);
        // A running counter plus random digits makes each URL id distinct, and uploadFile accepts
        // the token only with its own bucket id and URL id in the path.
        urlId = std::to_string(m_nextUrlId++) + "_" + randomHex(4);
        m_uploadTokens[token] = {bucketId, urlId, {}};
    }
    writeJson(res, 200,
              {{"bucketId", bucketId},
               {"uploadUrl", m_state.storageUrl + "/b2api/" + version + "/b2_upload_file/" + bucketId + "/" + urlId},
               {"authorizationToken", token}});
}

// As getUploadUrl, but for the parts of an unfinished large file; the token records the file id in
// place of a bucket id, which is what uploadPart checks.
void Storage::getUploadPartUrl(const Request& req, Response& res, const json& body)
{
    const std::string fileId = optionalString(body, "fileId");
    {
        std::lock_guard lock(m_state.dbMutex);
        auto v = versionById(fileId);
        if (!v || v->action != "start") {
            writeError(res, 400, "bad_request", "no unfinished large file with fileId " + fileId);
            return;
        }
    }
    const std::string version = req.path.find("/b2api/v1/") == 0 ? "v1" : "v2";
    const std::string token = "3_" + randomHex(30);
    std::string urlId;
    {
        std::lock_guard lock(m_mutex);
        urlId = std::to_string(m_nextUrlId++) + "_" + randomHex(4);
        m_uploadTokens[token] = {{}, urlId, fileId};
    }
    writeJson(res, 200,
              {{"fileId", fileId},
               {"uploadUrl", m_state.storageUrl + "/b2api/" + version + "/b2_upload_part/" + fileId + "/" + urlId},
               {"authorizationToken", token}});
}

// Streams an upload's body, its headers already read, into a scratch file of
// the parts folder while its SHA-1 is computed, and checks it against
// X-Bz-Content-Sha1. False when `res` holds the answer (a refusal or a
// dropped connection).
bool Storage::receive(Response& res, const httplib::ContentReader& reader,
                      const std::string& operation, const BodyHeaders& headers, Received& out)
{
    const uint64_t declared = headers.declaredLength;
    const bool atEnd = headers.sha1AtEnd;
    std::string expectedSha1 = headers.expectedSha1;

    // Whether this upload is cut off is decided once, before any byte arrives.
    const bool drop = m_state.faults.take(FaultKind::dropUpload, operation);
    // 12 random bytes name the scratch file, so concurrent uploads never share one.
    out.path = m_state.partsDir / randomHex(12);
    std::ofstream file = openPrivateFile(out.path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    // With the SHA-1 at the end the last 40 bytes are its hex digits, not content: a declared
    // length of 1040 carries 1000 bytes of payload.
    const uint64_t payloadLength = atEnd ? declared - 40 : declared;
    uint64_t received = 0;
    std::string trailer;
    bool dropped = false;
    bool writeFailed = false;
    // An empty body skips the reader and counts as complete.
    const bool complete = declared == 0 || reader([&](const char* data, size_t length) {
        // With a drop planned, reading stops once the body would pass half its declared length:
        // for 1000 bytes, at the chunk that goes beyond 500.
        if (drop && received + length > declared / 2) {
            dropped = true;
            return false;
        }
        // Bytes up to the payload length are hashed and stored and the rest kept as trailer: with
        // 990 received of a 1000-byte payload, a 30-byte chunk stores 10 and keeps 20.
        const size_t payload =
            received < payloadLength ? static_cast<size_t>(std::min<uint64_t>(length, payloadLength - received)) : 0;
        EVP_DigestUpdate(sha.get(), data, payload);
        file.write(data, static_cast<std::streamsize>(payload));
        trailer.append(data + payload, length - payload);
        received += length;
        // More than 40 trailing bytes means the body runs past its declared length, so reading
        // stops rather than keeping them; a failed write stops it too.
        if (!file || trailer.size() > 40) {
            writeFailed = true;
            return false;
        }
        return true;
    });
    file.close();
    std::error_code ignored;
    if (dropped) {
        std::filesystem::remove(out.path, ignored);
        // The answer is cut off after its first line: the client sees the
        // connection end in the middle of its upload.
        res.status = 500;
        // A one-byte body whose provider writes nothing and reports failure, so the client gets
        // only the head before the connection ends.
        res.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        return false;
    }
    // An incomplete read or a length other than the declared one is refused, and the scratch file
    // is removed.
    if (!complete || writeFailed || received != declared) {
        std::filesystem::remove(out.path, ignored);
        writeError(res, writeFailed ? 500 : 400, writeFailed ? "internal_error" : "bad_request",
                   writeFailed ? "the file could not be stored" : "the body did not match Content-Length");
        // The body may be partly unread here, so the connection is closed after the answer.
        closeAfterAnswer(res);
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &digestLength);
    // The digest covers the payload only, never the trailer.
    out.sha1 = toHex(digest, digestLength);
    out.length = payloadLength;
    // The trailing digits are lower-cased to compare with the computed hex.
    if (atEnd)
        expectedSha1 = lower(trailer);
    // An empty expectation (unverified or do_not_verify) accepts any content; the whole body was
    // read, so the connection stays open.
    if (!expectedSha1.empty() && expectedSha1 != out.sha1) {
        std::filesystem::remove(out.path, ignored);
        writeError(res, 400, "bad_request", "Sha1 did not match data received");
        return false;
    }
    return true;
}

// Accepts one file upload: fault injection, upload token, headers and bucket are checked before
// the body is read, then the body is received, moved into filesDir under a new file id and
// recorded as a new upload version.
void Storage::uploadFile(const Request& req, Response& res, const httplib::ContentReader& reader)
{
    const std::string operation = "b2_upload_file";
    auto refuse = [&](int httpStatus, std::string_view code, std::string_view message) {
        writeError(res, httpStatus, code, message);
        finishUnread(req, res, reader);
    };
    if (injectFaults(operation, res)) {
        finishUnread(req, res, reader);
        return;
    }
    const std::string bucketId = req.matches[1].str();
    const std::string urlId = req.matches[2].str();
    bool authorised = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_uploadTokens.find(req.get_header_value("Authorization"));
        // The token must have been issued for this very bucket and URL id; a token from another
        // upload URL is refused.
        authorised = it != m_uploadTokens.end() && it->second.bucketId == bucketId && it->second.urlId == urlId;
    }
    if (!authorised) { // the unread body is drained outside the lock
        refuse(401, "bad_auth_token", "the upload authorization token is not valid for this upload URL");
        return;
    }
    // Header problems are found before reading, so the refusal can drain or close instead of
    // storing anything.
    auto headers = readUploadHeaders(req.headers);
    if (const auto* refusal = std::get_if<RequestRefusal>(&headers)) {
        refuse(refusal->httpStatus, refusal->code, refusal->message);
        return;
    }
    const UploadHeaders& read = std::get<UploadHeaders>(headers);
    const std::string& fileName = read.fileName;
    const std::string& contentType = read.contentType;
    const json& info = read.fileInfo;
    // A bucket deleted since the upload URL was given: no need to take the
    // body (what is drained is drained outside the lock).
    bool bucketGone = false;
    {
        std::lock_guard lock(m_state.dbMutex);
        bucketGone = !bucketExists(bucketId);
    }
    if (bucketGone) {
        refuse(400, "bad_request", "invalid bucketId: " + bucketId);
        return;
    }
    Received body;
    if (!receive(res, reader, operation, read.body, body))
        return;

    // The file id is "4_z", the bucket id, "_f" and 24 random hex digits; metadata text that is
    // not valid UTF-8 is replaced rather than refused.
    Version v{0, bucketId, fileName, "4_z" + bucketId + "_f" + randomHex(12), "upload", static_cast<int64_t>(body.length),
              body.sha1, contentType, info.dump(-1, ' ', false, json::error_handler_t::replace), nowMillis()};
    std::error_code failed;
    // The scratch file is moved rather than copied, and the stored file is named by its file id.
    std::filesystem::rename(body.path, m_state.filesDir / v.fileId, failed);
    if (failed) {
        std::error_code ignored;
        std::filesystem::remove(body.path, ignored);
        writeError(res, 500, "internal_error", "the file could not be stored");
        return;
    }
    {
        // Earlier versions of the name stay, as in B2. The bucket may have
        // been deleted while the body arrived.
        std::lock_guard lock(m_state.dbMutex);
        // Checked again after the body has arrived; a bucket deleted meanwhile takes the
        // just-stored file with it.
        if (!bucketExists(bucketId)) {
            std::error_code ignored;
            std::filesystem::remove(m_state.filesDir / v.fileId, ignored);
            writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
            return;
        }
        insertVersion(v);
    }
    writeJson(res, 200, fileRecord(v));
}

// Accepts one part of an unfinished large file: token, part number and body headers are checked
// before the body is read, and the part is stored only if the large file is still unfinished and
// not being finished.
void Storage::uploadPart(const Request& req, Response& res, const httplib::ContentReader& reader)
{
    const std::string operation = "b2_upload_part";
    auto refuse = [&](int httpStatus, std::string_view code, std::string_view message) {
        writeError(res, httpStatus, code, message);
        finishUnread(req, res, reader);
    };
    if (injectFaults(operation, res)) {
        finishUnread(req, res, reader);
        return;
    }
    const std::string fileId = req.matches[1].str();
    const std::string urlId = req.matches[2].str();
    bool authorised = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_uploadTokens.find(req.get_header_value("Authorization"));
        authorised = it != m_uploadTokens.end() && it->second.largeFileId == fileId && it->second.urlId == urlId;
    }
    if (!authorised) { // the unread body is drained outside the lock
        refuse(401, "bad_auth_token", "the upload authorization token is not valid for this upload URL");
        return;
    }
    int partNumber = 0;
    {
        const std::string text = req.get_header_value("X-Bz-Part-Number");
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), partNumber);
        // Part numbers run from 1 to 10000; an absent header reads as empty text and is refused
        // here.
        if (ec != std::errc() || end != text.data() + text.size() || partNumber < 1 || partNumber > 10000) {
            refuse(400, "bad_request", "X-Bz-Part-Number must be a number from 1 to 10000");
            return;
        }
    }
    const auto headers = readBodyHeaders(req.headers);
    if (const auto* refusal = std::get_if<RequestRefusal>(&headers)) {
        refuse(refusal->httpStatus, refusal->code, refusal->message);
        return;
    }
    Received body;
    if (!receive(res, reader, operation, std::get<BodyHeaders>(headers), body))
        return;
    std::error_code ignored;
    const int64_t timestamp = nowMillis();
    {
        std::lock_guard lock(m_state.dbMutex);
        // Checked again after the body has arrived, since the large file may have been finished,
        // cancelled or deleted meanwhile.
        auto v = versionById(fileId);
        if (!v || v->action != "start") {
            std::filesystem::remove(body.path, ignored);
            writeError(res, 400, "bad_request", "no unfinished large file with fileId " + fileId);
            return;
        }
        // While finishLargeFile joins the parts they must not change, so a part arriving then is
        // refused and its bytes discarded.
        if (refusedWhileFinishing(fileId, res)) {
            std::filesystem::remove(body.path, ignored);
            return;
        }
        // The part folder is created on the first part; if that fails, the rename below fails and
        // the answer is a 500.
        makePrivateFolder(largeDir(fileId));
        std::error_code failed;
        std::filesystem::rename(body.path, largeDir(fileId) / std::to_string(partNumber), failed);
        if (failed) {
            std::filesystem::remove(body.path, ignored);
            writeError(res, 500, "internal_error", "the part could not be stored");
            return;
        }
        // INSERT OR REPLACE lets a part number be sent again, and the new part replaces the old
        // one's row and file.
        m_state.db
            .prepare("INSERT OR REPLACE INTO largeFileParts (fileId, partNumber, contentLength, contentSha1, "
                     "uploadTimestamp) VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, fileId)
            .bind(2, static_cast<int64_t>(partNumber))
            .bind(3, static_cast<int64_t>(body.length))
            .bind(4, body.sha1)
            .bind(5, timestamp)
            .run();
    }
    writeJson(res, 200,
              {{"fileId", fileId},
               {"partNumber", partNumber},
               {"contentLength", body.length},
               {"contentSha1", body.sha1},
               {"serverSideEncryption", sseNone()},
               {"uploadTimestamp", timestamp}});
}

void Storage::listFileNames(const Request&, Response& res, const json& body)
{
    listFiles(res, body, false);
}

void Storage::listFileVersions(const Request&, Response& res, const json& body)
{
    listFiles(res, body, true);
}

// Lists one bucket's names (newest version of each, uploads only) or all versions, with optional
// prefix, delimiter folding, a start name and, for versions, a start file id.
void Storage::listFiles(Response& res, const json& body, bool versions)
{
    const std::string bucketId = optionalString(body, "bucketId");
    const std::string start = optionalString(body, "startFileName");
    const std::string startId = versions ? optionalString(body, "startFileId") : std::string();
    const std::string prefix = optionalString(body, "prefix");
    const std::string delimiter = optionalString(body, "delimiter");
    int maxCount = 100;
    if (auto it = body.find("maxFileCount"); it != body.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<int64_t>() < 0) {
            writeError(res, 400, "bad_request", "maxFileCount must be a whole number");
            return;
        }
        // Zero asks for the default of 100, larger values are capped at kMaxListCount, and
        // negative ones are refused.
        maxCount = it->get<int64_t>() == 0 ? 100 : static_cast<int>(std::min<int64_t>(it->get<int64_t>(), kMaxListCount));
    }
    std::lock_guard lock(m_state.dbMutex);
    if (!bucketExists(bucketId)) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
        return;
    }
    // INT64_MAX skips nothing; with a start file id of the start name, the newer versions of that
    // name, which come first in seq DESC order, are skipped.
    int64_t startSeq = INT64_MAX;
    if (!startId.empty()) {
        auto v = versionById(startId);
        if (v && v->fileName == start)
            startSeq = v->seq;
    }
    // Names list the newest upload or hide marker of each name, and only
    // uploads; versions list everything, each name's newest first.
    auto query = m_state.db.prepare(
        versions ? std::string("SELECT ") + kVersionColumns +
                       " FROM fileVersions WHERE bucketId = ?1 AND fileName >= ?2 ORDER BY fileName, seq DESC"
                 : std::string("SELECT ") + kVersionColumns +
                       " FROM fileVersions v WHERE bucketId = ?1 AND fileName >= ?2 AND action IN ('upload', 'hide') "
                       "AND seq = (SELECT MAX(seq) FROM fileVersions w WHERE w.bucketId = v.bucketId AND "
                       "w.fileName = v.fileName AND w.action IN ('upload', 'hide')) ORDER BY fileName");
    // Scanning begins at the later of the start name and the prefix: with prefix "b/" and start
    // "a" it begins at "b/".
    query.bind(1, bucketId).bind(2, std::max(start, prefix));
    json files = json::array();
    std::string lastFolder;
    json next = nullptr;
    json nextId = nullptr;
    bool more = false;
    while (query.step()) {
        Version v{query.integer(0), query.text(1), query.text(2), query.text(3), query.text(4), query.integer(5),
                  query.text(6),    query.text(7), query.text(8), query.integer(9)};
        // Rows are in name order, so the first name outside the prefix ends the scan.
        if (!v.fileName.starts_with(prefix))
            break;
        // A name whose newest version is a hide marker is hidden and not listed.
        if (!versions && v.action != "upload")
            continue;
        if (versions && v.fileName == start && v.seq > startSeq)
            continue;
        // Names inside the folder just listed are folded into it.
        if (!lastFolder.empty() && v.fileName.starts_with(lastFolder))
            continue;
        // A row found past a full page only marks that more exist; for versions it also gives the
        // next name and file id.
        if (static_cast<int>(files.size()) == maxCount) {
            more = true;
            if (versions) {
                next = v.fileName;
                nextId = v.fileId;
            }
            break;
        }
        // The delimiter is searched after the prefix: prefix "a/", delimiter "/" and name "a/b/c"
        // give the folder "a/b/".
        const auto cut = delimiter.empty() ? std::string::npos : v.fileName.find(delimiter, prefix.size());
        if (cut != std::string::npos) {
            lastFolder = v.fileName.substr(0, cut + delimiter.size());
            files.push_back({{"accountId", m_state.options.keyId},
                             {"action", "folder"},
                             {"bucketId", bucketId},
                             {"contentLength", 0},
                             {"size", 0},
                             {"contentSha1", nullptr},
                             {"contentType", nullptr},
                             {"fileId", nullptr},
                             {"fileInfo", json::object()},
                             {"fileName", lastFolder},
                             {"uploadTimestamp", 0}});
        } else {
            files.push_back(fileRecord(v));
        }
    }
    // A full page of names always gets a next name, so a client may be given a last empty page.
    if (!versions && static_cast<int>(files.size()) == maxCount && !files.empty()) {
        const auto& last = files.back();
        std::string lastName = last["fileName"].get<std::string>();
        if (last["action"] == "folder") {
            // Past everything inside the folder: its name with the delimiter's
            // last byte raised by one.
            lastName.back() = static_cast<char>(lastName.back() + 1);
            next = lastName;
        } else {
            // The smallest name after the last one returned.
            next = lastName + " ";
        }
    }
    // A versions page ending in a folder resumes past the folder's names, with no start file id.
    if (versions && more && files.back()["action"] == "folder") {
        std::string lastName = files.back()["fileName"].get<std::string>();
        lastName.back() = static_cast<char>(lastName.back() + 1);
        next = lastName;
        nextId = nullptr;
    }
    json answer = {{"files", files}, {"nextFileName", next}};
    if (versions)
        answer["nextFileId"] = nextId;
    writeJson(res, 200, answer);
}

// Answers for any version of the id except a hide marker, so an unfinished large file's start row
// is also reported.
void Storage::getFileInfo(const Request&, Response& res, const json& body)
{
    std::lock_guard lock(m_state.dbMutex);
    auto v = versionById(optionalString(body, "fileId"));
    if (!v || v->action == "hide") {
        writeError(res, 404, "not_found", "no such file");
        return;
    }
    writeJson(res, 200, fileRecord(*v));
}

// Deletes one version of any action when both id and name match, together with its parts, its
// stored file and its part folder.
void Storage::deleteFileVersion(const Request&, Response& res, const json& body)
{
    const std::string fileId = optionalString(body, "fileId");
    const std::string fileName = optionalString(body, "fileName");
    std::lock_guard lock(m_state.dbMutex);
    auto v = versionById(fileId);
    if (!v || v->fileName != fileName) {
        writeError(res, 400, "file_not_present", "no such file version");
        return;
    }
    m_state.db.prepare("DELETE FROM fileVersions WHERE fileId = ?1").bind(1, fileId).run();
    m_state.db.prepare("DELETE FROM largeFileParts WHERE fileId = ?1").bind(1, fileId).run();
    // A download that has the file open keeps reading it.
    std::error_code ignored;
    std::filesystem::remove(m_state.filesDir / fileId, ignored);
    std::filesystem::remove_all(largeDir(fileId), ignored);
    writeJson(res, 200, {{"fileId", fileId}, {"fileName", fileName}});
}

// Adds a hide marker for a name whose newest upload or hide is an upload; a name with only
// unfinished large files is answered as missing.
void Storage::hideFile(const Request&, Response& res, const json& body)
{
    const std::string bucketId = optionalString(body, "bucketId");
    const std::string fileName = optionalString(body, "fileName");
    if (auto fault = checkFileName(fileName); !fault.empty()) {
        writeError(res, 400, "bad_request", fault);
        return;
    }
    std::lock_guard lock(m_state.dbMutex);
    if (!bucketExists(bucketId)) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
        return;
    }
    auto newest = newestVersion(bucketId, fileName);
    if (!newest) {
        writeError(res, 404, "no_such_file", "no file named " + fileName);
        return;
    }
    if (newest->action == "hide") {
        writeError(res, 400, "already_hidden", "the file is already hidden: " + fileName);
        return;
    }
    // A hide marker has no content: length 0, digest "none" and empty fileInfo.
    Version v{0,  bucketId, fileName, "4_z" + bucketId + "_f" + randomHex(12), "hide", 0, "none",
              "application/x-bz-hide-marker", "{}", nowMillis()};
    insertVersion(v);
    writeJson(res, 200, fileRecord(v));
}

// Copies an uploaded version, whole or a byte range, under a new name and file id, into the given
// bucket or the source's own.
void Storage::copyFile(const Request& req, Response& res, const json& body)
{
    const std::string sourceId = optionalString(body, "sourceFileId");
    const std::string fileName = optionalString(body, "fileName");
    // An absent directive means COPY; one present but not a string reads as "" and is refused
    // below.
    const std::string directive = body.contains("metadataDirective") ? optionalString(body, "metadataDirective") : "COPY";
    if (auto fault = checkFileName(fileName); !fault.empty()) {
        writeError(res, 400, "bad_request", fault);
        return;
    }
    if (directive != "COPY" && directive != "REPLACE") {
        writeError(res, 400, "bad_request", "metadataDirective must be COPY or REPLACE");
        return;
    }
    std::optional<Version> source;
    std::string bucketId = optionalString(body, "destinationBucketId");
    const auto grant = accountToken(req);
    {
        std::lock_guard lock(m_state.dbMutex);
        source = versionById(sourceId);
        if (source) {
            // Copying reads the source: from a private bucket only with readFiles.
            auto type = m_state.db.prepare("SELECT bucketType FROM buckets WHERE bucketId = ?1");
            type.bind(1, source->bucketId);
            // A source in a private bucket is copied only when the caller's key has readFiles.
            if (grant && !grant->allows("readFiles") && !(type.step() && type.text(0) == "allPublic")) {
                refuseCapability(res, "readFiles");
                return;
            }
        }
        if (bucketId.empty() && source)
            bucketId = source->bucketId;
        if (!bucketExists(bucketId)) {
            writeError(res, 400, "bad_request", "invalid destinationBucketId: " + bucketId);
            return;
        }
    }
    // Checked after the bucket so that a missing destination is reported first; hide markers and
    // unfinished large files cannot be copied.
    if (!source || source->action != "upload") {
        writeError(res, 400, "bad_request", "no file with sourceFileId " + sourceId);
        return;
    }
    Version v{0, bucketId, fileName, "4_z" + bucketId + "_f" + randomHex(12), "upload", source->length,
              source->sha1, source->contentType, source->fileInfo, nowMillis()};
    if (directive == "REPLACE") {
        auto type = body.find("contentType");
        auto info = body.find("fileInfo");
        // REPLACE needs a string contentType; fileInfo may be an object, null or absent, the last
        // two giving {}.
        if (type == body.end() || !type->is_string() || (info != body.end() && !info->is_object() && !info->is_null())) {
            writeError(res, 400, "bad_request", "REPLACE needs contentType and a fileInfo object");
            return;
        }
        v.contentType = type->get<std::string>() == "b2/x-auto" ? guessContentType(fileName) : type->get<std::string>();
        v.fileInfo = info == body.end() || info->is_null() ? "{}" : info->dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (body.contains("contentType") || body.contains("fileInfo")) {
        writeError(res, 400, "bad_request", "contentType and fileInfo go with metadataDirective REPLACE");
        return;
    }
    const auto from = m_state.filesDir / source->fileId;
    const auto to = m_state.filesDir / v.fileId;
    std::error_code failed;
    RangeAnswer range;
    if (auto it = body.find("range"); it != body.end() && it->is_string()) {
        range = parseRange(it->get<std::string>(), static_cast<uint64_t>(source->length));
        if (range.present && !range.satisfiable) {
            writeError(res, 416, "range_not_satisfiable", "the range lies outside the source file");
            return;
        }
    }
    // A range covering the whole file is treated as no range: on 100 bytes, "bytes=0-99" has count
    // 100 and the bytes are linked, not copied.
    if (range.present && range.count != static_cast<uint64_t>(source->length)) {
        v.length = static_cast<int64_t>(range.count);
        // A partial copy gets the SHA-1 of the bytes copied.
        if (!copyRange(from, to, range.first, range.count, &v.sha1))
            failed = std::make_error_code(std::errc::io_error);
    } else {
        // The same bytes: another link to them, so deleting either version
        // leaves the other whole.
        std::filesystem::create_hard_link(from, to, failed);
        // A hard link can fail, for instance across filesystems; the bytes are then copied in
        // full, and the source's digest kept.
        if (failed && copyRange(from, to, 0, static_cast<uint64_t>(source->length), nullptr))
            failed.clear();
    }
    if (failed) {
        std::error_code ignored;
        std::filesystem::remove(to, ignored);
        writeError(res, 500, "internal_error", "the copy could not be stored");
        return;
    }
    {
        std::lock_guard lock(m_state.dbMutex);
        // The destination bucket may have been deleted while the bytes were copied; the new file
        // is removed with it.
        if (!bucketExists(bucketId)) {
            std::error_code ignored;
            std::filesystem::remove(to, ignored);
            writeError(res, 400, "bad_request", "invalid destinationBucketId: " + bucketId);
            return;
        }
        insertVersion(v);
    }
    writeJson(res, 200, fileRecord(v));
}

// Issues a token that lets downloads read the names under a prefix of one bucket for 1 to 604800
// seconds; an empty prefix covers the whole bucket.
void Storage::getDownloadAuthorization(const Request&, Response& res, const json& body)
{
    const std::string bucketId = optionalString(body, "bucketId");
    auto prefix = body.find("fileNamePrefix");
    auto duration = body.find("validDurationInSeconds");
    if (prefix == body.end() || !prefix->is_string() || duration == body.end() || !duration->is_number_integer() ||
        duration->get<int64_t>() < 1 || duration->get<int64_t>() > 604800) {
        writeError(res, 400, "bad_request",
                   "fileNamePrefix and validDurationInSeconds (1 to 604800) are required");
        return;
    }
    {
        std::lock_guard lock(m_state.dbMutex);
        if (!bucketExists(bucketId)) {
            writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
            return;
        }
    }
    const std::string token = "3_" + randomHex(30);
    {
        std::lock_guard lock(m_mutex);
        // The expiry is in milliseconds: a duration of 60 ends 60,000 ms after now.
        m_downloadGrants[token] = {bucketId, prefix->get<std::string>(),
                                   nowMillis() + duration->get<int64_t>() * 1000};
    }
    writeJson(res, 200, {{"bucketId", bucketId}, {"fileNamePrefix", *prefix}, {"authorizationToken", token}});
}

// Records the start of a large file as a "start" row with length 0 and digest "none"; its file id
// is what uploadPart, listParts and finishLargeFile take.
void Storage::startLargeFile(const Request&, Response& res, const json& body)
{
    const std::string bucketId = optionalString(body, "bucketId");
    const std::string fileName = optionalString(body, "fileName");
    if (auto fault = checkFileName(fileName); !fault.empty()) {
        writeError(res, 400, "bad_request", fault);
        return;
    }
    auto type = body.find("contentType");
    if (type == body.end() || !type->is_string()) {
        writeError(res, 400, "bad_request", "contentType is required");
        return;
    }
    auto info = body.find("fileInfo");
    if (info != body.end() && !info->is_object() && !info->is_null()) {
        writeError(res, 400, "bad_request", "fileInfo must be an object");
        return;
    }
    Version v{0, bucketId, fileName, "4_z" + bucketId + "_f" + randomHex(12), "start", 0, "none",
              type->get<std::string>() == "b2/x-auto" ? guessContentType(fileName) : type->get<std::string>(),
              info == body.end() || info->is_null() ? "{}" : info->dump(-1, ' ', false, json::error_handler_t::replace),
              nowMillis()};
    std::lock_guard lock(m_state.dbMutex);
    if (!bucketExists(bucketId)) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
        return;
    }
    insertVersion(v);
    writeJson(res, 200, fileRecord(v));
}

// m_finishingLargeFiles is guarded by dbMutex, which the caller holds.
bool Storage::refusedWhileFinishing(const std::string& fileId, Response& res)
{
    if (!m_finishingLargeFiles.count(fileId))
        return false;
    writeError(res, 400, "bad_request", "the large file " + fileId + " is being finished");
    return true;
}

// Joins the uploaded parts of a large file into one stored file: the parts are checked and marked
// under dbMutex, joined without it, then the start row becomes an upload of the same file id.
void Storage::finishLargeFile(const Request&, Response& res, const json& body)
{
    const std::string fileId = optionalString(body, "fileId");
    auto shas = body.find("partSha1Array");
    if (shas == body.end() || !shas->is_array() || shas->empty()) {
        writeError(res, 400, "bad_request", "partSha1Array is required");
        return;
    }
    std::vector<std::pair<int64_t, std::string>> parts; // length, sha1 by part number - 1
    std::optional<Version> v;
    int64_t total = 0;
    {
        std::lock_guard lock(m_state.dbMutex);
        v = versionById(fileId);
        if (!v || v->action != "start") {
            writeError(res, 400, "bad_request", "no unfinished large file with fileId " + fileId);
            return;
        }
        if (refusedWhileFinishing(fileId, res))
            return;
        auto query = m_state.db.prepare(
            "SELECT partNumber, contentLength, contentSha1 FROM largeFileParts WHERE fileId = ?1 ORDER BY partNumber");
        query.bind(1, fileId);
        // Parts are taken while numbered 1, 2, 3 in turn: with parts 1, 2 and 4 stored and three
        // digests sent, part 3 is reported missing.
        while (query.step()) {
            if (query.integer(0) != static_cast<int64_t>(parts.size()) + 1)
                break;
            parts.emplace_back(query.integer(1), query.text(2));
        }
        if (parts.size() < shas->size()) {
            writeError(res, 400, "bad_request", "part " + std::to_string(parts.size() + 1) + " is missing");
            return;
        }
        // Parts stored beyond the digests sent are neither checked nor joined.
        for (size_t i = 0; i < shas->size(); ++i) {
            const auto& sha = (*shas)[i];
            if (!sha.is_string() || lower(sha.get<std::string>()) != parts[i].second) {
                writeError(res, 400, "bad_request", "part " + std::to_string(i + 1) + " does not match its SHA-1");
                return;
            }
            // Every part but the last must have at least kMinimumPartBytes.
            if (i + 1 < shas->size() && parts[i].first < kMinimumPartBytes) {
                writeError(res, 400, "bad_request",
                           "part " + std::to_string(i + 1) + " is smaller than " + std::to_string(kMinimumPartBytes) +
                               " bytes");
                return;
            }
            total += parts[i].first;
        }
        // The parts checked are the parts joined: none can be replaced, and
        // the file cannot be cancelled, until the join ends (however it ends).
        m_finishingLargeFiles.insert(fileId);
    }
    // Clears the finishing mark on every exit; the destructor takes dbMutex itself, while release
    // is called directly where the lock is already held.
    struct Finishing {
        Storage& storage;
        const std::string& fileId;
        bool held = true;
        void release()
        {
            if (std::exchange(held, false))
                storage.m_finishingLargeFiles.erase(fileId); // under dbMutex
        }
        ~Finishing()
        {
            if (held) {
                std::lock_guard lock(storage.m_state.dbMutex);
                release();
            }
        }
    } finishing{*this, fileId};
    // The parts joined outside the database lock: a big file takes a while.
    const auto joined = m_state.partsDir / randomHex(12);
    bool ok = true;
    {
        std::ofstream out = openPrivateFile(joined);
        std::vector<char> buffer(1 << 20);
        // Parts are read from the files named 1 to n, in that order.
        for (size_t i = 0; ok && i < shas->size(); ++i) {
            std::ifstream in(largeDir(fileId) / std::to_string(i + 1), std::ios::binary);
            while (in && out) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                out.write(buffer.data(), in.gcount());
            }
            // A part counts as read only when the read ended at end of file and the output stream
            // is still good; a missing part file fails the join.
            ok = in.eof() && static_cast<bool>(out);
        }
        out.close();
        ok = ok && static_cast<bool>(out);
    }
    std::error_code ignored;
    {
        std::lock_guard lock(m_state.dbMutex);
        finishing.release();
        // A version deleted meanwhile (which takes its parts) is not a failure
        // of the store.
        auto still = versionById(fileId);
        // A deleted version took its parts with it, so a failed join is not reported as a store
        // failure then.
        if (!still || still->action != "start") {
            std::filesystem::remove(joined, ignored);
            writeError(res, 400, "bad_request", "the large file was finished or cancelled meanwhile");
            return;
        }
        std::error_code failed;
        // The joined file takes the large file's own id, and the row below is changed in place, so
        // the file id handed out at the start names the finished file.
        if (ok)
            std::filesystem::rename(joined, m_state.filesDir / fileId, failed);
        if (!ok || failed) {
            std::filesystem::remove(joined, ignored);
            writeError(res, 500, "internal_error", "the large file could not be stored");
            return;
        }
        m_state.db.prepare("UPDATE fileVersions SET action = 'upload', contentLength = ?1 WHERE fileId = ?2")
            .bind(1, total)
            .bind(2, fileId)
            .run();
        m_state.db.prepare("DELETE FROM largeFileParts WHERE fileId = ?1").bind(1, fileId).run();
    }
    // The part folder is removed after the lock is released; the rows naming it are already gone.
    std::filesystem::remove_all(largeDir(fileId), ignored);
    v->action = "upload";
    v->length = total;
    writeJson(res, 200, fileRecord(*v));
}

// Abandons an unfinished large file, deleting its row, part rows and part folder; refused while
// the file is being finished.
void Storage::cancelLargeFile(const Request&, Response& res, const json& body)
{
    const std::string fileId = optionalString(body, "fileId");
    std::lock_guard lock(m_state.dbMutex);
    auto v = versionById(fileId);
    if (!v || v->action != "start") {
        writeError(res, 400, "bad_request", "no unfinished large file with fileId " + fileId);
        return;
    }
    if (refusedWhileFinishing(fileId, res))
        return;
    m_state.db.prepare("DELETE FROM fileVersions WHERE fileId = ?1").bind(1, fileId).run();
    m_state.db.prepare("DELETE FROM largeFileParts WHERE fileId = ?1").bind(1, fileId).run();
    std::error_code ignored;
    std::filesystem::remove_all(largeDir(fileId), ignored);
    writeJson(res, 200,
              {{"fileId", fileId},
               {"accountId", m_state.options.keyId},
               {"bucketId", v->bucketId},
               {"fileName", v->fileName}});
}

// Lists an unfinished large file's parts from startPartNumber (at least 1), up to maxPartCount (0
// or less means 100, capped at 10000), with the next part number when more remain.
void Storage::listParts(const Request&, Response& res, const json& body)
{
    const std::string fileId = optionalString(body, "fileId");
    const int64_t startPart = body.value("startPartNumber", json(1)).is_number_integer()
                                  ? std::max<int64_t>(1, body.value("startPartNumber", json(1)).get<int64_t>())
                                  : 1;
    int64_t maxCount = body.value("maxPartCount", json(100)).is_number_integer()
                           ? body.value("maxPartCount", json(100)).get<int64_t>()
                           : 100;
    maxCount = maxCount <= 0 ? 100 : std::min<int64_t>(maxCount, 10000);
    std::lock_guard lock(m_state.dbMutex);
    auto v = versionById(fileId);
    if (!v || v->action != "start") {
        writeError(res, 400, "bad_request", "no unfinished large file with fileId " + fileId);
        return;
    }
    auto query = m_state.db.prepare(
        "SELECT partNumber, contentLength, contentSha1, uploadTimestamp FROM largeFileParts WHERE fileId = ?1 AND "
        "partNumber >= ?2 ORDER BY partNumber");
    query.bind(1, fileId).bind(2, startPart);
    json parts = json::array();
    json next = nullptr;
    while (query.step()) {
        if (static_cast<int64_t>(parts.size()) == maxCount) {
            next = query.integer(0);
            break;
        }
        parts.push_back({{"fileId", fileId},
                         {"partNumber", query.integer(0)},
                         {"contentLength", query.integer(1)},
                         {"contentSha1", query.text(2)},
                         {"serverSideEncryption", sseNone()},
                         {"uploadTimestamp", query.integer(3)}});
    }
    writeJson(res, 200, {{"parts", parts}, {"nextPartNumber", next}});
}

// Lists a bucket's unfinished large files in start order, up to 100 per page, from startFileId
// inclusive; names outside the prefix are skipped, not treated as the end.
void Storage::listUnfinishedLargeFiles(const Request&, Response& res, const json& body)
{
    const std::string bucketId = optionalString(body, "bucketId");
    const std::string prefix = optionalString(body, "namePrefix");
    const std::string startId = optionalString(body, "startFileId");
    int64_t maxCount = body.value("maxFileCount", json(100)).is_number_integer()
                           ? body.value("maxFileCount", json(100)).get<int64_t>()
                           : 100;
    maxCount = maxCount <= 0 ? 100 : std::min<int64_t>(maxCount, 100);
    std::lock_guard lock(m_state.dbMutex);
    if (!bucketExists(bucketId)) {
        writeError(res, 400, "bad_request", "invalid bucketId: " + bucketId);
        return;
    }
    int64_t startSeq = 0;
    // An unknown start id starts from the first row.
    if (!startId.empty())
        if (auto v = versionById(startId))
            startSeq = v->seq;
    auto query = m_state.db.prepare(std::string("SELECT ") + kVersionColumns +
                                    " FROM fileVersions WHERE bucketId = ?1 AND action = 'start' AND seq >= ?2 "
                                    "ORDER BY seq");
    query.bind(1, bucketId).bind(2, startSeq);
    json files = json::array();
    json next = nullptr;
    while (query.step()) {
        Version v{query.integer(0), query.text(1), query.text(2), query.text(3), query.text(4), query.integer(5),
                  query.text(6),    query.text(7), query.text(8), query.integer(9)};
        if (!v.fileName.starts_with(prefix))
            continue;
        if (static_cast<int64_t>(files.size()) == maxCount) {
            next = v.fileId;
            break;
        }
        files.push_back(fileRecord(v));
    }
    writeJson(res, 200, {{"files", files}, {"nextFileId", next}});
}

// Serves a stored file by bucket name and file name, or by file id, with single-range support; the
// token may be an account token, a download authorisation or none for a public bucket.
void Storage::download(const Request& req, Response& res, const std::string& bucketName, const std::string& fileName,
                       const std::string& fileId)
{
    if (injectFaults("download", res))
        return;
    std::string token = req.get_header_value("Authorization");
    if (token.empty())
        token = req.get_param_value("Authorization");
    std::optional<DownloadGrant> grant;
    std::optional<Grant> account;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_accountTokens.find(token); it != m_accountTokens.end())
            account = it->second;
        // Expired download authorisations are removed when a download finds them.
        if (auto it = m_downloadGrants.find(token); it != m_downloadGrants.end()) {
            if (it->second.expiresAtMillis > nowMillis())
                grant = it->second;
            else
                m_downloadGrants.erase(it);
        }
    }
    std::optional<Version> v;
    std::string bucketType;
    std::shared_ptr<std::ifstream> file;
    {
        std::lock_guard lock(m_state.dbMutex);
        std::string bucketId;
        if (fileId.empty()) {
            auto bucket = m_state.db.prepare("SELECT bucketId, bucketType FROM buckets WHERE bucketName = ?1");
            bucket.bind(1, bucketName);
            if (bucket.step()) {
                bucketId = bucket.text(0);
                bucketType = bucket.text(1);
                // By name the newest upload or hide marker is taken, so a hidden name answers 404.
                v = newestVersion(bucketId, fileName);
            }
        } else {
            v = versionById(fileId);
            if (v) {
                auto bucket = m_state.db.prepare("SELECT bucketType FROM buckets WHERE bucketId = ?1");
                bucket.bind(1, v->bucketId);
                if (bucket.step())
                    bucketType = bucket.text(0);
            }
        }
        // An account token whose key has readFiles reads everything, a
        // download authorisation the names under its prefix in its bucket,
        // anyone a public bucket.
        bool allowed = (account && account->allows("readFiles")) || bucketType == "allPublic";
        if (!allowed && grant)
            allowed = grant->bucketId == (v ? v->bucketId : bucketId) &&
                      (v ? v->fileName : fileName).starts_with(grant->prefix);
        // The caller's access is decided before whether the file exists, so a refused caller
        // learns nothing of the file.
        if (!allowed && account) {
            refuseCapability(res, "readFiles");
            return;
        }
        if (!allowed) {
            writeError(res, 401, "bad_auth_token", "the authorization token is not valid");
            return;
        }
        if (!v || v->action != "upload") {
            writeError(res, 404, "not_found", "File with such name does not exist.");
            return;
        }
        // Opened while the version is known to exist: deleting it afterwards
        // leaves this download reading the open file.
        file = std::make_shared<std::ifstream>(m_state.filesDir / v->fileId, std::ios::binary);
    }
    if (!*file) {
        writeError(res, 500, "internal_error", "the stored file is missing");
        return;
    }
    const auto length = static_cast<uint64_t>(v->length);
    const auto range = parseRange(req.get_header_value("Range"), length);
    if (range.present && !range.satisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(length));
        writeError(res, 416, "range_not_satisfiable",
                   "the range " + req.get_header_value("Range") + " lies outside the file's " +
                       std::to_string(length) + " bytes");
        return;
    }
    // Names and metadata go out percent-encoded, keeping '/' as it is.
    res.set_header("x-bz-file-name", percentEncode(v->fileName));
    res.set_header("x-bz-file-id", v->fileId);
    res.set_header("x-bz-content-sha1", v->sha1);
    res.set_header("x-bz-upload-timestamp", std::to_string(v->timestamp));
    res.set_header("Accept-Ranges", "bytes");
    json info = json::parse(v->fileInfo, nullptr, false);
    // Only string metadata values become x-bz-info- headers; others are left out.
    if (info.is_object())
        for (const auto& [key, value] : info.items())
            if (value.is_string())
                res.set_header("x-bz-info-" + key, percentEncode(value.get<std::string>()));
    const uint64_t first = range.present ? range.first : 0;
    const uint64_t count = range.present ? range.count : length;
    res.status = range.present ? 206 : 200;
    // A 100-byte file asked for "bytes=10-19" is answered with Content-Range "bytes 10-19/100".
    if (range.present)
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                                            "/" + std::to_string(length));
    // An empty file or range is answered without a provider.
    if (count == 0) {
        res.set_content("", v->contentType);
        return;
    }
    // The shared_ptr keeps the open stream alive across provider calls; each call seeks to first
    // plus offset, so the calls do not depend on the stream's position.
    res.set_content_provider(static_cast<size_t>(count), v->contentType,
                             [file, first](size_t offset, size_t size, httplib::DataSink& sink) {
                                 char buffer[64 * 1024];
                                 // Clears end-of-file and error state left by an earlier read so
                                 // the seek can work.
                                 file->clear();
                                 file->seekg(static_cast<std::streamoff>(first + offset));
                                 // At most 64 KiB per call; the library calls again for the rest.
                                 const auto chunk = std::min(size, sizeof buffer);
                                 file->read(buffer, static_cast<std::streamsize>(chunk));
                                 const auto got = file->gcount();
                                 // No bytes read means the stored file is shorter than its
                                 // recorded length, and the response is ended.
                                 if (got <= 0)
                                     return false;
                                 return sink.write(buffer, static_cast<size_t>(got));
                             });
}

} // namespace zirv::devserver
