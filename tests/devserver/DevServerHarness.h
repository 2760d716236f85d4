#pragma once
// A reference server started in-process on free loopback ports, with a private
// data folder, and small HTTP clients for its two services.

#include "devserver/DevServer.h"
#include "devserver/ServerState.h"
#include "devserver/WireRecords.h"

#include <BuildValues.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace zirv::devserver::test {

using json = nlohmann::json;

inline std::filesystem::path makeScratchDir()
{
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               ("zirv2-devserver-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

inline Options testOptions(const std::filesystem::path& dataDir)
{
    Options o;
    o.dataDir = dataDir;
    o.backendPort = 0;
    o.storagePort = 0;
    o.catalogueSize = 200;
    o.pageSize = 500;
    o.keyId = zirv::build::b2KeyId;
    o.applicationKey = zirv::build::b2ApplicationKey;
    o.applicationSecret = zirv::build::applicationSecret;
    o.pbkdf2Iterations = 1000; // fast in tests; the default is 100000
    o.keepAliveSeconds = 1;
    o.maxBodyBytes = 64 * 1024;
    return o;
}

// Lower-case hex SHA-1 of `content`, as storage uploads declare it.
inline std::string sha1Hex(const std::string& content)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A raw connection to a loopback port whose receives give up after
// `patienceSeconds`, or -1.
inline int connectTo(int port, int patienceSeconds = 5)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const timeval patience{patienceSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

// Appends what the peer sends to `answer` until it closes (or a receive
// gives up).
inline void readUntilClosed(int fd, std::string& answer)
{
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
}

class Harness {
public:
    explicit Harness(std::function<void(Options&)> adjust = {})
        : m_dir(makeScratchDir())
    {
        auto options = testOptions(m_dir);
        if (adjust)
            adjust(options);
        server = std::make_unique<DevServer>(options);
        const auto failure = server->start();
        EXPECT_EQ(failure, "");
        backend = std::make_unique<httplib::Client>(server->backendUrl());
        storage = std::make_unique<httplib::Client>(server->storageUrl());
        backend->set_read_timeout(30);
        storage->set_read_timeout(30);
    }

    ~Harness()
    {
        backend.reset();
        storage.reset();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    const std::filesystem::path& dataDir() const { return m_dir; }

    // Posts a record to a backend operation; the decoded answer, or a
    // discarded value when the body is not JSON.
    json post(const std::string& operation, const json& request, int* httpStatus = nullptr)
    {
        auto res = backend->Post("/api/" + operation, request.dump(), "application/json");
        if (!res) {
            ADD_FAILURE() << operation << ": transport error " << httplib::to_string(res.error());
            return json::value_t::discarded;
        }
        if (httpStatus)
            *httpStatus = res->status;
        return json::parse(res->body, nullptr, false);
    }

    static json createRequest(const std::string& email, const std::string& password)
    {
        return {{"securityToken", zirv::build::applicationSecret},
                {"securityEmail", email},
                {"securityPassword", password},
                {"userRegionCode", "GB"},
                {"userLanguageCode", "en"}};
    }

    static json loginRequest(const std::string& email, const std::string& password)
    {
        return {{"securityToken", zirv::build::applicationSecret},
                {"securityEmail", email},
                {"securityPassword", password}};
    }

    // Creates an account and answers its access token.
    std::string createAccount(const std::string& email = "coach@example.org", const std::string& password = "secret")
    {
        auto answer = post("zirvAccountCreate", createRequest(email, password));
        EXPECT_EQ(answer["statusCode"], 1) << answer.dump();
        return answer["security"]["accessToken"].get<std::string>();
    }

    static json security(const std::string& token) { return {{"accessToken", token}}; }

    // The header a /control request needs.
    httplib::Headers control() const { return {{kControlHeader, server->controlSecret()}}; }

    // B2 steps through the storage client.
    json storageJson(const std::string& path, const json& body, const std::string& token, int* httpStatus = nullptr)
    {
        httplib::Headers headers = {{"Authorization", token}};
        auto res = storage->Post(path, headers, body.dump(), "application/json");
        if (!res) {
            ADD_FAILURE() << path << ": transport error " << httplib::to_string(res.error());
            return json::value_t::discarded;
        }
        if (httpStatus)
            *httpStatus = res->status;
        return json::parse(res->body, nullptr, false);
    }

    // Which storage key a test authorises with: the build's, restricted to
    // what the client needs (listBuckets, listFiles, writeFiles), or the
    // server's unrestricted one, for reading back, deleting and the like.
    enum class Key { client, full };

    std::string authorizeStorage(Key key = Key::client)
    {
        if (key == Key::full)
            storage->set_basic_auth(server->fullKeyId(), server->fullApplicationKey());
        else
            storage->set_basic_auth(zirv::build::b2KeyId, zirv::build::b2ApplicationKey);
        auto res = storage->Get("/b2api/v2/b2_authorize_account");
        storage->set_basic_auth("", "");
        EXPECT_TRUE(res && res->status == 200);
        auto answer = json::parse(res ? res->body : "", nullptr, false);
        return answer.is_object() ? answer.value("authorizationToken", "") : "";
    }

    std::string bucketId(const std::string& accountToken, const std::string& bucketName)
    {
        auto answer = storageJson("/b2api/v2/b2_list_buckets", {{"accountId", zirv::build::b2KeyId}}, accountToken);
        for (const auto& b : answer["buckets"])
            if (b["bucketName"] == bucketName)
                return b["bucketId"].get<std::string>();
        return {};
    }

    struct UploadTarget {
        std::string path; // below the storage origin
        std::string token;
    };

    UploadTarget uploadTarget(const std::string& accountToken, const std::string& bucket)
    {
        auto answer = storageJson("/b2api/v2/b2_get_upload_url", {{"bucketId", bucket}}, accountToken);
        const auto url = answer["uploadUrl"].get<std::string>();
        return {url.substr(server->storageUrl().size()), answer["authorizationToken"].get<std::string>()};
    }

    httplib::Result upload(const UploadTarget& target, const std::string& fileName, const std::string& content,
                           const std::string& sha1)
    {
        httplib::Headers headers = {{"Authorization", target.token},
                                    {"X-Bz-File-Name", fileName},
                                    {"X-Bz-Content-Sha1", sha1}};
        return storage->Post(target.path, headers, content, "audio/mpeg4-generic");
    }

    // What the upload engine does for one file: stores `content` under
    // `fileName` in the bucket of the media type (0 audio, 2 choreography),
    // then registers it for the account of `token` with `title`. Answers the
    // registration's answer (status 3 when the account now owns it).
    json storeAndRegister(const std::string& token, int mediaType, const std::string& fileName,
                          const std::string& content, const std::string& title)
    {
        const std::string account = authorizeStorage();
        const std::string bucket =
            bucketId(account, mediaType == 2 ? zirv::build::bucketChoreography : zirv::build::bucketAudio);
        const auto stored = upload(uploadTarget(account, bucket), fileName, content, sha1Hex(content));
        EXPECT_TRUE(stored && stored->status == 200) << fileName;
        json request = defaultRecord(mediaType == 2 ? "userStructureChoreographyCreateInput"
                                                    : "userStructureAudioCreateInput");
        request["currentSecurity"] = security(token);
        request["fileGuidName"] = fileName;
        request["fileHashCode"] = sha1Hex(content) + std::to_string(content.size());
        request["fileSize"] = static_cast<int64_t>(content.size());
        request["uploadPlatform"] = 1;
        request["metadataTitle"] = title;
        request["metadataFile"] = "file:///media/" + fileName;
        return post(mediaType == 2 ? "zirvUserChoreographyCreate" : "zirvUserAudioCreate", request);
    }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<httplib::Client> backend;
    std::unique_ptr<httplib::Client> storage;

private:
    std::filesystem::path m_dir;
};

// A test-case name from a description: letters and digits only.
inline std::string caseName(std::string_view what)
{
    std::string out;
    bool upper = true;
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return out.empty() ? "Case" : out;
}

} // namespace zirv::devserver::test
