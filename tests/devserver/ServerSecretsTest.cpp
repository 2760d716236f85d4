// What the reference server keeps from other local users: its data folder
// and files (0700 and 0600, an open folder of an earlier run tightened), its
// /control endpoints (only with the secret it prints at start) and the
// access tokens (stored as their SHA-256 only, earlier plaintext ones
// converted).

#include "DevServerHarness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

// The server program of this build.
namespace zirv::buildpaths {
extern const char devserverProgram[];
}

namespace zirv::devserver::test {
namespace {

unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::string fileText(const std::filesystem::path& path)
{
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// Every folder under `root` (itself included) is 0700 and every file 0600.
void expectPrivate(const std::filesystem::path& root)
{
    EXPECT_EQ(modeOf(root), 0700u) << root;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GT(files, 0u);
}

struct ControlCase {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
};

TEST(DevServerSecrets, ControlRequestsNeedTheSecretTheServerMade)
{
    Harness h;
    const std::string secret = h.server->controlSecret();
    EXPECT_GE(secret.size(), 32u);
    EXPECT_NE(secret, Harness().server->controlSecret()); // made for each start

    const std::vector<ControlCase> requests = {
        {"read faults", "GET", "/control/faults", ""},
        {"set faults", "POST", "/control/faults", R"({"http500":3})"},
        {"read the log", "GET", "/control/log", ""},
        {"read the status", "GET", "/control/status", ""},
        {"touch the catalogue", "POST", "/control/catalogue/touch", R"({"syncIdentifier":7,"count":1})"},
    };
    const std::vector<std::pair<const char*, std::optional<std::string>>> refusedHeaders = {
        {"none", std::nullopt},
        {"empty", ""},
        {"another secret", std::string(secret.size(), 'a')},
        {"the secret cut short", secret.substr(0, secret.size() - 1)},
        {"the secret and more", secret + "0"},
    };
    const auto send = [&](const ControlCase& c, const std::optional<std::string>& header) {
        httplib::Headers headers;
        if (header)
            headers.emplace(kControlHeader, *header);
        return c.method == "GET" ? h.backend->Get(c.path, headers)
                                 : h.backend->Post(c.path, headers, c.body, "application/json");
    };
    for (const auto& c : requests) {
        for (const auto& [what, header] : refusedHeaders) {
            SCOPED_TRACE(std::string(c.what) + ", secret " + what);
            const auto res = send(c, header);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403);
            const json answer = json::parse(res->body, nullptr, false);
            EXPECT_EQ(answer["code"], "forbidden");
            EXPECT_EQ(answer["status"], 403);
        }
        // Nothing the refused requests asked for happened.
        EXPECT_TRUE(h.server->faults().describe()["pending"].empty()) << c.what;
    }
    for (const auto& c : requests) {
        const auto res = send(c, secret);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << c.what << ": " << res->body;
    }
    EXPECT_FALSE(h.server->faults().describe()["pending"].empty());
}

// The harness's folder exists before the server starts, 0755 as folders are
// made by default: the server tightens it, and everything it makes in it,
// the database and its companions, stored files and large-file parts, is the
// user's alone.
TEST(DevServerSecrets, TheDataFolderAndItsFilesAreTheUsersAlone)
{
    const auto dir = makeScratchDir();
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    Harness h([&](Options& o) { o.dataDir = dir / "data"; });
    const auto data = dir / "data";
    h.createAccount();
    // Stored by the build's key and, as a large file in parts, the full one.
    EXPECT_EQ(h.storeAndRegister(h.createAccount("second@example.org"), 0, "song.mp3", "a song", "Song")["status"]
                                ["statusCode"],
              3);
    const std::string full = h.authorizeStorage(Harness::Key::full);
    const json started = h.storageJson("/b2api/v2/b2_start_large_file",
                                       {{"bucketId", h.bucketId(full, zirv::build::bucketAudio)},
                                        {"fileName", "large.bin"},
                                        {"contentType", "b2/x-auto"}},
                                       full);
    const json partUrl =
        h.storageJson("/b2api/v2/b2_get_upload_part_url", {{"fileId", started["fileId"]}}, full);
    const std::string part(5'000'000, 'p');
    const auto url = partUrl["uploadUrl"].get<std::string>();
    auto stored = h.storage->Post(url.substr(h.server->storageUrl().size()),
                                  {{"Authorization", partUrl["authorizationToken"].get<std::string>()},
                                   {"X-Bz-Part-Number", "1"},
                                   {"X-Bz-Content-Sha1", sha1Hex(part)}},
                                  part, "application/octet-stream");
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");

    EXPECT_TRUE(std::filesystem::exists(data / "devserver.sqlite-wal"));
    EXPECT_FALSE(std::filesystem::is_empty(data / "storage" / "files"));
    EXPECT_FALSE(std::filesystem::is_empty(data / "storage" / "large"));
    expectPrivate(data);
    h.server.reset();

    // A folder of an earlier run, open to everyone, with its database: the
    // next start closes both.
    std::filesystem::permissions(data, std::filesystem::perms(0755));
    std::filesystem::permissions(data / "devserver.sqlite", std::filesystem::perms(0644));
    DevServer again(testOptions(data));
    ASSERT_EQ(again.start(), "");
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data / "devserver.sqlite"), 0600u);
    again.stop();

    // A folder that is not yet the server's (a shared one named on purpose)
    // is not closed to the others who use it; what the server puts in it is.
    const auto shared = dir / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
    DevServer inShared(testOptions(shared));
    ASSERT_EQ(inShared.start(), "");
    EXPECT_EQ(modeOf(shared), 0755u);
    EXPECT_EQ(modeOf(shared / "devserver.sqlite"), 0600u);
    EXPECT_EQ(modeOf(shared / "storage"), 0700u);
    inShared.stop();
    std::filesystem::remove_all(dir);
}

TEST(DevServerSecrets, TokensAreStoredAsTheirHashes)
{
    Harness h;
    const std::string created = h.createAccount("coach@example.org", "secret");
    const json login = h.post("zirvAccountLogin", Harness::loginRequest("coach@example.org", "secret"));
    const std::string loggedIn = login["security"]["accessToken"].get<std::string>();
    for (const auto& token : {created, loggedIn}) {
        json read = {{"currentSecurity", Harness::security(token)}, {"currentChanges", json::array()}};
        EXPECT_EQ(h.post("zirvUserStructureChangesRead", read)["status"]["statusCode"], 1);
    }
    // Neither the database nor its log holds a token, only their hashes.
    const auto database = h.dataDir() / "devserver.sqlite";
    const std::string bytes = fileText(database) + fileText(database.string() + "-wal");
    for (const auto& token : {created, loggedIn}) {
        EXPECT_EQ(bytes.find(token), std::string::npos);
        EXPECT_NE(bytes.find(sha256Hex(token)), std::string::npos);
    }
}

// Set the database of a running start back to how earlier versions kept
// tokens: in plaintext, in a table of their own.
void keepTokensInPlaintext(const std::filesystem::path& database, const std::string& token)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const std::string sql = "DROP TABLE accessTokens; CREATE TABLE tokens (token TEXT PRIMARY KEY, accountId INTEGER "
                            "NOT NULL REFERENCES accounts(id)); INSERT INTO tokens VALUES ('" + token + "', 1);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(DevServerSecrets, PlaintextTokensOfAnEarlierVersionAreConverted)
{
    Harness h;
    const std::string token = h.createAccount("coach@example.org", "secret");
    h.server.reset();
    const auto database = h.dataDir() / "devserver.sqlite";
    keepTokensInPlaintext(database, token);

    h.server = std::make_unique<DevServer>(testOptions(h.dataDir()));
    ASSERT_EQ(h.server->start(), "");
    h.backend = std::make_unique<httplib::Client>(h.server->backendUrl());
    // The account is kept, the session too; the plaintext is gone.
    json read = {{"currentSecurity", Harness::security(token)}, {"currentChanges", json::array()}};
    EXPECT_EQ(h.post("zirvUserStructureChangesRead", read)["status"]["statusCode"], 1);
    EXPECT_EQ(h.post("zirvAccountLogin", Harness::loginRequest("coach@example.org", "secret"))["statusCode"], 1);
    const std::string bytes = fileText(database) + fileText(database.string() + "-wal");
    EXPECT_EQ(bytes.find(token), std::string::npos);
}

// The program as a user starts it: it prints the control secret and the
// unrestricted key beside the addresses, and its folder is private.
TEST(DevServerProgram, PrintsItsSecretsAndKeepsItsFolderPrivate)
{
    const auto dir = makeScratchDir();
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    const auto out = dir / "out.txt";
    const std::string data = (dir / "data").string();
    std::vector<std::string> arguments = {zirv::buildpaths::devserverProgram, "--data-dir", data, "--backend-port", "0",
                                          "--storage-port", "0", "--catalogue-size", "10"};
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    std::map<std::string, std::string> printed;
    for (int i = 0; i < 300 && !printed.count("ZIRV_B2_AUTH_URL"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::istringstream lines(fileText(out));
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); line.starts_with("ZIRV_") && eq != std::string::npos)
                printed[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!printed.count("ZIRV_B2_AUTH_URL")) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << fileText(out);
    }
    EXPECT_EQ(modeOf(dir / "data"), 0700u);
    EXPECT_EQ(modeOf(dir / "data" / "devserver.sqlite"), 0600u);

    httplib::Client backend(printed["ZIRV_BACKEND_URL"]);
    auto refused = backend.Get("/control/status");
    auto allowed = backend.Get("/control/status", {{kControlHeader, printed["ZIRV_CONTROL_SECRET"]}});
    httplib::Client storage(printed["ZIRV_B2_AUTH_URL"]);
    storage.set_basic_auth(printed["ZIRV_B2_FULL_KEY_ID"], printed["ZIRV_B2_FULL_APPLICATION_KEY"]);
    auto authorised = storage.Get("/b2api/v2/b2_authorize_account");
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(refused && allowed && authorised);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(allowed->status, 200);
    EXPECT_EQ(authorised->status, 200);
    EXPECT_EQ(json::parse(authorised->body)["allowed"]["capabilities"].size(), allCapabilities().size());
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(out);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zirv::devserver::test
