#pragma once
// The server's settings and its command line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zirv::devserver {

// Every capability a B2 application key can carry, in B2's order.
const std::vector<std::string>& allCapabilities();
// What the client needs and all the build's key is given: the uploader lists
// the buckets and their files and uploads, nothing more.
const std::vector<std::string>& clientCapabilities();
// "a,b,c" or "all" as a list of capabilities; empty when a name is unknown
// (`error` says which).
std::vector<std::string> parseCapabilities(std::string_view text, std::string& error);

struct Options {
    std::filesystem::path dataDir;
    std::string host = "127.0.0.1";
    int backendPort = 8780; // 0: any free port
    int storagePort = 8781;
    int64_t catalogueSize = 1000;
    int pageSize = 500;
    // The key pair the client is built with; its key id is also the
    // account id. It has only the capabilities the client needs.
    std::string keyId;          // empty: the build's key pair
    std::string applicationKey; //
    std::vector<std::string> keyCapabilities = clientCapabilities();
    // An unrestricted key, for tests and stock B2 clients that do more than
    // upload (download, delete, copy, manage buckets and keys). Its
    // application key is made at start when none is given.
    std::string fullKeyId = "0000devserverfullaccess01";
    std::string fullApplicationKey;
    // The secret a /control request must carry in X-Zirv-Control; made at
    // start when none is given.
    std::string controlSecret;
    std::string applicationSecret; // empty: the build's shared secret
    std::filesystem::path tlsCert;
    std::filesystem::path tlsKey;
    int pbkdf2Iterations = 100000;
    size_t maxBodyBytes = 64u * 1024 * 1024;
    int keepAliveSeconds = 2;
    int64_t recommendedPartSize = 100'000'000; // what b2_authorize_account advises
    bool verbose = false;

    // Fault switches, applied as given (see Faults).
    int latencyMs = 0;
    int stallMs = 120000;
    uint32_t faultSeed = 1;
    std::vector<std::string> faultSwitches;    // KIND[:OPERATION]=COUNT
    std::vector<std::string> failRateSwitches; // OPERATION=RATE
};

// The data folder used when none is given: $XDG_DATA_HOME/zirv2-devserver,
// else ~/.local/share/zirv2-devserver.
std::filesystem::path defaultDataDir();

std::string helpText(const char* program);

struct ParsedOptions {
    Options options;
    bool showHelp = false;
    std::string error; // not empty: the command line was refused
};

ParsedOptions parseOptions(int argc, const char* const* argv);

} // namespace zirv::devserver
