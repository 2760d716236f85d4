#pragma once
// The storage emulator: B2's native API as the uploader and stock B2 clients
// (rclone, the B2 command-line tool and Python library) use it, served under
// both /b2api/v1 and /b2api/v2, plus downloads by name and by id. Every upload
// is a file version of its own, as in B2: a name can have several, hide
// markers hide it, large files are uploaded in parts. Uploads stream to disk
// while their SHA-1 is computed; nothing of a file's content is held in
// memory. Tokens are checked before a request body is read, and JSON bodies
// are read only up to a bound.

#include "devserver/ServerState.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zirv::devserver {

// The id a bucket of that name gets: stable across runs.
std::string bucketIdFor(const std::string& bucketName);

// B2's file-name rules: valid UTF-8 (no overlong forms, no surrogates), at
// most 1024 bytes, no control characters, no leading or trailing "/", no
// "//", no segment longer than 250 bytes. Empty when the name is acceptable,
// else why not.
std::string checkFileName(const std::string& name);

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Percent-encodes every byte but letters, digits, "-", "_", ".", "~" and "/",
// as B2 sends a file name or a file info value in a header.
std::string percentEncode(std::string_view text);

// Standard base64 with padding, length a multiple of 4; none otherwise.
std::optional<std::string> decodeBase64(std::string_view text);

// The "id:key" pair of a "Basic" authorisation header (scheme word in any
// case); none for another scheme or text that is not base64.
std::optional<std::string> readBasicAuthorisation(const std::string& header);

// Why a request is refused: the HTTP status, B2's error code and message.
struct RequestRefusal {
    int httpStatus = 400;
    std::string code;
    std::string message;
};

// The length and SHA-1 headers of an upload body (a whole file or a part).
struct BodyHeaders {
    uint64_t declaredLength = 0; // Content-Length
    bool sha1AtEnd = false;      // "hex_digits_at_end": the last 40 body bytes
    std::string expectedSha1;    // lower-case; empty when not to be verified
};

// Reads Content-Length and X-Bz-Content-Sha1 as B2 checks them.
std::variant<BodyHeaders, RequestRefusal> readBodyHeaders(const httplib::Headers& headers);

// The headers of a b2_upload_file request, read.
struct UploadHeaders {
    std::string fileName;    // checked with checkFileName
    BodyHeaders body;
    std::string contentType; // guessed from the name for none or "b2/x-auto"
    nlohmann::json fileInfo = nlohmann::json::object(); // X-Bz-Info-<key>, key in lower case
};

// Reads the upload headers in the order B2 checks them; the first fault
// refuses the request.
std::variant<UploadHeaders, RequestRefusal> readUploadHeaders(const httplib::Headers& headers);

class Storage {
public:
    // B2's largest single upload (5 GB) with room for a trailing SHA-1.
    static constexpr uint64_t kMaxUploadBytes = 5'000'000'000ull + 40;
    // The largest JSON body a storage call reads.
    static constexpr size_t kMaxJsonBytes = 4u * 1024 * 1024;
    // A refused request's body up to this size is read and dropped, so the
    // connection stays usable; a larger one ends the connection instead.
    static constexpr uint64_t kDrainLimit = 8u * 1024 * 1024;
    // The smallest part of a large file but the last, as B2 answers it.
    static constexpr int64_t kMinimumPartBytes = 5'000'000;

    explicit Storage(ServerState& state);
    // Creates the three buckets of the build when they are missing.
    void seedBuckets();
    void install(httplib::Server& server);

private:
    using json = nlohmann::json;
    using Request = httplib::Request;
    using Response = httplib::Response;
    using JsonCall = void (Storage::*)(const Request&, Response&, const json&);

    struct UploadTarget {
        std::string bucketId;
        std::string urlId;
        std::string largeFileId; // set for part uploads
    };
    struct DownloadGrant {
        std::string bucketId;
        std::string prefix;
        int64_t expiresAtMillis = 0;
    };
    struct Version {
        int64_t seq = 0;
        std::string bucketId, fileName, fileId, action;
        int64_t length = 0;
        std::string sha1, contentType, fileInfo;
        int64_t timestamp = 0;
    };
    struct Received; // an upload body on disk

    // What an account token may do: the key it was authorised with and that
    // key's capabilities.
    struct Grant {
        std::string keyId;
        std::vector<std::string> capabilities;
        bool allows(std::string_view capability) const;
    };

    // A JSON call whose key must have `capability`.
    httplib::Server::HandlerWithContentReader jsonCall(std::string operation, JsonCall call, std::string capability);
    std::optional<Grant> accountToken(const Request& req);
    // B2's answer to a call the key's capabilities do not allow.
    static void refuseCapability(Response& res, std::string_view capability);
    // The key of that id and application key, if any (unexpired).
    std::optional<Grant> keyFor(const std::string& keyId, const std::string& applicationKey);
    json keyRecord(const std::string& keyId, const std::string& keyName, const json& capabilities,
                   const json& expiration);
    // Runs the shared fault checks; true when the request was answered.
    bool injectFaults(const std::string& operation, Response& res);
    // For a request answered without reading its body.
    void finishUnread(const Request& req, Response& res, const httplib::ContentReader& reader);
    bool receive(Response& res, const httplib::ContentReader& reader,
                 const std::string& operation, const BodyHeaders& headers, Received& out);

    json bucketRecord(const std::string& id);
    json fileRecord(const Version& v);
    // The caller holds the database mutex.
    std::optional<Version> versionById(const std::string& fileId);
    std::optional<Version> newestVersion(const std::string& bucketId, const std::string& fileName);
    bool bucketExists(const std::string& bucketId);
    void insertVersion(const Version& v);
    std::filesystem::path largeDir(const std::string& fileId) const;

    void authorizeAccount(const Request& req, Response& res);
    void listBuckets(const Request& req, Response& res, const json& body);
    void createBucket(const Request& req, Response& res, const json& body);
    void updateBucket(const Request& req, Response& res, const json& body);
    void deleteBucket(const Request& req, Response& res, const json& body);
    void getUploadUrl(const Request& req, Response& res, const json& body);
    void getUploadPartUrl(const Request& req, Response& res, const json& body);
    void uploadFile(const Request& req, Response& res, const httplib::ContentReader& reader);
    void uploadPart(const Request& req, Response& res, const httplib::ContentReader& reader);
    void listFileNames(const Request& req, Response& res, const json& body);
    void listFileVersions(const Request& req, Response& res, const json& body);
    void listFiles(Response& res, const json& body, bool versions);
    void getFileInfo(const Request& req, Response& res, const json& body);
    void deleteFileVersion(const Request& req, Response& res, const json& body);
    void hideFile(const Request& req, Response& res, const json& body);
    void copyFile(const Request& req, Response& res, const json& body);
    void getDownloadAuthorization(const Request& req, Response& res, const json& body);
    void startLargeFile(const Request& req, Response& res, const json& body);
    void finishLargeFile(const Request& req, Response& res, const json& body);
    // Answers 400 when `fileId` is being finished (m_state.dbMutex held).
    bool refusedWhileFinishing(const std::string& fileId, Response& res);
    void cancelLargeFile(const Request& req, Response& res, const json& body);
    void listParts(const Request& req, Response& res, const json& body);
    void listUnfinishedLargeFiles(const Request& req, Response& res, const json& body);
    void createKey(const Request& req, Response& res, const json& body);
    void listKeys(const Request& req, Response& res, const json& body);
    void deleteKey(const Request& req, Response& res, const json& body);
    void download(const Request& req, Response& res, const std::string& bucketName, const std::string& fileName,
                  const std::string& fileId);

    ServerState& m_state;
    std::mutex m_mutex; // tokens
    std::map<std::string, Grant> m_accountTokens;
    std::map<std::string, UploadTarget> m_uploadTokens;
    std::map<std::string, DownloadGrant> m_downloadGrants;
    uint64_t m_nextUrlId = 1;
    // Large files whose parts are being joined (under m_state.dbMutex): their
    // parts cannot be replaced and the file cannot be cancelled meanwhile.
    std::set<std::string> m_finishingLargeFiles;
};

} // namespace zirv::devserver
