// No secret leaves the keyring and the store: after a whole life of an
// account through zirv2cmd with the engine's console lines on (create, log
// out and in, upload, sync, change the password, log out), neither its
// output nor any file under the client's home and XDG folders nor the
// reference server's data folder holds a password, an access token, the
// application secret, the storage key (plain or as the Basic credentials)
// or a storage authorisation token; the store and the credentials file (the
// keyring's owner-only fall-back) excepted. The server keeps only the
// tokens' SHA-256: a text whose hash it holds is one of its tokens.

#include "CliTestSupport.h"

#include "devserver/ServerState.h"

#include <QByteArray>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

using namespace zirv;
using namespace zirv::test;

namespace {

std::set<std::string> issuedAccessTokenHashes(const std::filesystem::path& database)
{
    std::set<std::string> hashes;
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT tokenHash FROM accessTokens", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        hashes.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return hashes;
}

TEST(CliSecrets, NoSecretOutsideTheKeyringAndTheStore)
{
    devserver::test::Harness server;
    Cli cli;
    cli.useServer(server);
    const std::string email = "secret.keeper@example.org";
    const std::string first = "FirstPassw0rdOfTheKeeper";
    const std::string second = "SecondPassw0rdOfTheKeeper";
    std::string output;
    const auto run = [&](QStringList arguments, const std::string& input = {}) {
        arguments.prepend(QStringLiteral("-v"));
        const CliResult result = cli.run(arguments, QByteArray::fromStdString(input));
        EXPECT_EQ(result.exitCode, 0) << result;
        output += result.out + result.err;
    };
    run({QStringLiteral("create-account"), QString::fromStdString(email)}, first + "\n");
    run({QStringLiteral("logout")});
    run({QStringLiteral("login"), QString::fromStdString(email)}, first + "\n");
    run({QStringLiteral("upload"), qs(cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", "secrets")),
         qs(cli.variedCopy("notes.pdf", "class/Notes.pdf", "secrets"))});
    run({QStringLiteral("sync")});
    run({QStringLiteral("change-password")}, first + "\n" + second + "\n");
    run({QStringLiteral("upload"), qs(cli.variedCopy("tone.m4a", "class/Track.m4a", "secrets"))});
    run({QStringLiteral("logout")});

    std::vector<std::string> secrets = {first, second, build::applicationSecret, build::b2ApplicationKey,
                                        QByteArray(QByteArray(build::b2KeyId) + ':' + build::b2ApplicationKey)
                                            .toBase64()
                                            .toStdString()};
    const std::filesystem::path serverDatabase = server.dataDir() / "devserver.sqlite";
    const std::set<std::string> tokenHashes = issuedAccessTokenHashes(serverDatabase);
    EXPECT_EQ(tokenHashes.size(), 2u); // the creation's and the log-in's
    // The storage service's account and upload tokens.
    const std::regex storageToken("[24]_[0-9a-f]{60}");
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

    // Compared in lower case: a token written out as another program prints
    // UUIDs (lower case) is still the token. Never printed when found.
    const auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const auto check = [&](const std::string& where, const std::string& bytes) {
        const std::string text = lowered(bytes);
        for (size_t i = 0; i < secrets.size(); ++i)
            EXPECT_EQ(text.find(lowered(secrets[i])), std::string::npos) << where << " holds secret number " << i;
        EXPECT_FALSE(std::regex_search(text, storageToken)) << where << " holds a storage token";
        for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
            std::string candidate = it->str();
            std::transform(candidate.begin(), candidate.end(), candidate.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            EXPECT_FALSE(tokenHashes.count(devserver::sha256Hex(candidate))) << where << " holds an access token";
        }
    };
    check("the output", output);
    const std::set<std::filesystem::path> allowed = {
        cli.storeFile(), cli.storeFile().string() + "-wal", cli.storeFile().string() + "-shm",
        cli.path("data/zirv2/credentials")};
    int files = 0;
    for (const std::filesystem::path& root : {cli.path(), server.dataDir()})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || allowed.count(entry.path()))
                continue;
            ++files;
            check(entry.path().string(), fileBytes(entry.path()));
        }
    EXPECT_GT(files, 3); // the media, the settings, the stored objects
}

} // namespace
