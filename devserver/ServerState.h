#pragma once
// What the backend and the storage emulator share: the settings, the database
// (one connection behind one mutex), the catalogue, the faults and the
// folders of the stored files.

#include "devserver/Catalogue.h"
#include "devserver/Database.h"
#include "devserver/Faults.h"
#include "devserver/Options.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace zirv::devserver {

// The header a /control request carries the server's control secret in.
inline constexpr const char* kControlHeader = "X-Zirv-Control";

struct ServerState {
    Options options;
    Database db;
    std::mutex dbMutex;
    std::unique_ptr<Catalogue> catalogue;
    Faults faults;
    std::filesystem::path filesDir; // stored files, one per file id
    std::filesystem::path partsDir; // uploads in progress
    std::string backendUrl;         // as the client reaches it
    std::string storageUrl;
};

// Small shared helpers.
// Lower-case hex of `size` bytes.
std::string toHex(const unsigned char* data, size_t size);
std::string randomHex(size_t bytes);
// Lower-case hex SHA-256 of `text`.
std::string sha256Hex(std::string_view text);
// Equal texts, compared in a time that does not depend on where they differ.
bool equalSecrets(std::string_view a, std::string_view b);
// The server's folders and files are its user's alone (0700 and 0600).
// Creates `folder` and the missing folders above it with 0700, and tightens
// `folder` to 0700 when it exists, belongs to this user, is open to others
// and already holds the server's data (its database, or the storage folders;
// never a sticky folder such as /tmp). Empty on success, otherwise why not.
std::string makePrivateFolder(const std::filesystem::path& folder);
// Opens `file` for writing, created (or truncated) with 0600.
std::ofstream openPrivateFile(const std::filesystem::path& file);
std::string randomUuid();
std::string utcNowText(int64_t addSeconds = 0); // 2026-01-31T09:15:00Z
int64_t nowMillis();
void writeJson(httplib::Response& res, int httpStatus, const nlohmann::json& body);
// B2's error shape {"status","code","message"}; also used for refused backend bodies.
void writeError(httplib::Response& res, int httpStatus, std::string_view code, std::string_view message);
// Sends the answer already in `res`, then ends the connection: for a request
// whose body is left unread, which must not be taken for the next request.
void closeAfterAnswer(httplib::Response& res);

} // namespace zirv::devserver
