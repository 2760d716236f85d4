// zirv2cmd against the reference server, end to end: an account created, a
// folder of music and notes uploaded (with a duplicate and a file the account
// already owns), the stored bytes checked in the storage emulator, and the
// next sync bringing the owned media into the store.

#include "CliTestSupport.h"
#include "tests/support/TestCertificate.h"

#include <QJsonArray>

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <set>

using namespace zirv;
using namespace zirv::test;

namespace {

struct CliEndToEnd : ::testing::Test {
    devserver::test::Harness server;
    Cli cli;
    const QString email = QStringLiteral("end.to.end@example.org");

    void SetUp() override { cli.useServer(server); }

    // The storage names of a bucket with their sizes and SHA-1.
    std::map<std::string, nlohmann::json> bucketListing(const std::string& bucket)
    {
        const std::string account = server.authorizeStorage();
        const nlohmann::json listing = server.storageJson(
            "/b2api/v2/b2_list_file_names", {{"bucketId", server.bucketId(account, bucket)}, {"maxFileCount", 1000}},
            account);
        std::map<std::string, nlohmann::json> files;
        for (const auto& file : listing["files"])
            files[file["fileName"].get<std::string>()] = file;
        return files;
    }

    std::string download(const std::string& bucket, const std::string& name)
    {
        // Read back with the unrestricted key: the client's own cannot download.
        const httplib::Headers auth = {
            {"Authorization", server.authorizeStorage(devserver::test::Harness::Key::full)}};
        const auto res = server.storage->Get("/file/" + bucket + "/" + name, auth);
        return res && res->status == 200 ? res->body : std::string("(download failed)");
    }

    // The storage names of the owned media rows in the client's store.
    std::set<std::string> ownedInStore(const char* table)
    {
        std::set<std::string> names;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(cli.storeFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << cli.storeFile();
            sqlite3_close(db);
            return names;
        }
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, (std::string("SELECT fileGuidName FROM \"") + table + "\"").c_str(), -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    }
};

TEST_F(CliEndToEnd, FolderUploadedStoredAndOwnedMediaSyncedIntoTheStore)
{
    const CliResult created = cli.run({QStringLiteral("create-account"), email}, "first secret\n");
    ASSERT_EQ(created.exitCode, 0) << created;
    EXPECT_EQ(created.out, "Your user account was created\n");
    EXPECT_EQ(created.err, "");

    // A file the account owns before the folder comes.
    const auto owned = cli.variedCopy("tone-id3v1v2.mp3", "owned/Owned.mp3", "owned");
    const CliResult first = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(owned)});
    ASSERT_EQ(first.exitCode, 0) << first;
    const QJsonArray firstItems = first.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(firstItems.size(), 1);
    const QString ownedStorageName = firstItems[0][QStringLiteral("storageName")].toString();

    // The folder: music and notes below two levels, a duplicate of one song
    // and a copy of the owned one under another name.
    const auto song = cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", "song");
    std::filesystem::copy_file(song, cli.path("class/Song again.mp3"));
    const auto track = cli.variedCopy("tone.m4a", "class/warm-up/Track.m4a", "track");
    const auto notes = cli.variedCopy("notes.pdf", "class/Notes.pdf", "notes");
    std::filesystem::copy_file(owned, cli.path("class/warm-up/Owned copy.mp3"));
    const auto ownedCopy = cli.path("class/warm-up/Owned copy.mp3");
    cli.write("class/readme.txt", "not media");

    const CliResult upload = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(cli.path("class"))});
    ASSERT_EQ(upload.exitCode, 0) << upload;
    EXPECT_EQ(upload.err, "");
    const QJsonObject document = upload.json();
    struct Expected {
        std::filesystem::path file;
        const char* state;
        const char* bucket;
    };
    // Song.mp3 or its duplicate, whichever the folder listing gives first.
    std::map<QString, Expected> expected;
    for (const auto& e : std::vector<Expected> {{track, "processingCompletedOK", zirv::build::bucketAudio},
                                                {notes, "processingCompletedOK", zirv::build::bucketChoreography},
                                                {ownedCopy, "processingAlreadyUploaded", nullptr}})
        expected[qs(e.file)] = e;
    const QJsonArray items = document[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 4) << upload;
    std::set<std::string> audioNames {ownedStorageName.toStdString()};
    std::set<std::string> notesNames;
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        const QString file = item[QStringLiteral("file")].toString();
        SCOPED_TRACE(file.toStdString());
        Expected e = expected.count(file) ? expected[file] : Expected {file.toStdString(), "processingCompletedOK",
                                                                      zirv::build::bucketAudio};
        if (!expected.count(file)) {
            EXPECT_TRUE(file == qs(song) || file == qs(cli.path("class/Song again.mp3")));
        }
        EXPECT_EQ(item[QStringLiteral("state")].toString(), QString::fromLatin1(e.state));
        EXPECT_EQ(item[QStringLiteral("stateText")].toString(), QStringLiteral("Successfully added"));
        EXPECT_EQ(item[QStringLiteral("message")].toString(), QString());
        EXPECT_EQ(item[QStringLiteral("checksum")].toString().size(), 80);
        const std::string storageName = item[QStringLiteral("storageName")].toString().toStdString();
        if (!e.bucket)
            continue;
        (e.bucket == std::string(zirv::build::bucketAudio) ? audioNames : notesNames).insert(storageName);
        // The storage holds the file's bytes under the item's name.
        const std::string bytes = fileBytes(e.file);
        const auto listing = bucketListing(e.bucket);
        ASSERT_TRUE(listing.count(storageName)) << storageName;
        EXPECT_EQ(listing.at(storageName)["contentLength"], bytes.size());
        EXPECT_EQ(listing.at(storageName)["contentSha1"], devserver::test::sha1Hex(bytes));
        EXPECT_TRUE(download(e.bucket, storageName) == bytes);
    }
    // The documents' metadata as the engine reads it.
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        if (item[QStringLiteral("file")].toString() == qs(notes)) {
            EXPECT_TRUE(item[QStringLiteral("title")].toString().startsWith(QStringLiteral("Notes (")));
            EXPECT_EQ(item[QStringLiteral("artist")].toString(), QStringLiteral("Fixture Producer"));
            EXPECT_EQ(item[QStringLiteral("album")].toString(), QStringLiteral("Fixture Creator"));
        }
    }
    const QJsonArray skipped = document[QStringLiteral("skipped")].toArray();
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_TRUE(skipped[0][QStringLiteral("reason")].toString().startsWith(QStringLiteral("same content as class/Song")))
        << skipped[0][QStringLiteral("reason")].toString().toStdString();
    // Nothing else reached the storage: the copy of the owned file was never sent.
    EXPECT_EQ(bucketListing(zirv::build::bucketAudio).size(), audioNames.size());
    EXPECT_EQ(bucketListing(zirv::build::bucketChoreography).size(), notesNames.size());

    // The next sync brings the owned media rows into the store.
    const CliResult sync = cli.run({QStringLiteral("sync"), QStringLiteral("--json")});
    ASSERT_EQ(sync.exitCode, 0) << sync;
    EXPECT_EQ(sync.err, "");
    const QJsonObject synced = sync.json();
    EXPECT_TRUE(synced[QStringLiteral("inStep")].toBool());
    std::map<QString, std::pair<int, int>> tables;
    for (const QJsonValue& t : synced[QStringLiteral("tables")].toArray())
        tables[t[QStringLiteral("table")].toString()] = {t[QStringLiteral("rows")].toInt(), t[QStringLiteral("stored")].toInt()};
    EXPECT_EQ(tables[QStringLiteral("Ops_UserAudio")], std::make_pair(3, 3));
    EXPECT_EQ(tables[QStringLiteral("Ops_UserChoreography")], std::make_pair(1, 1));
    EXPECT_GT(tables[QStringLiteral("ZIRV_AudioDefinition")].first, 0);
    EXPECT_EQ(ownedInStore("Ops_UserAudio"), audioNames);
    EXPECT_EQ(ownedInStore("Ops_UserChoreography"), notesNames);

    // In step: a second sync stores nothing new.
    const CliResult again = cli.run({QStringLiteral("sync"), QStringLiteral("--json")});
    ASSERT_EQ(again.exitCode, 0) << again;
    for (const QJsonValue& t : again.json()[QStringLiteral("tables")].toArray())
        EXPECT_EQ(t[QStringLiteral("stored")].toInt(), 0) << t[QStringLiteral("table")].toString().toStdString();

    // The account shows what it stores.
    const CliResult account = cli.run({QStringLiteral("account"), QStringLiteral("--json")});
    ASSERT_EQ(account.exitCode, 0) << account;
    EXPECT_EQ(account.json()[QStringLiteral("email")].toString(), email);
    EXPECT_GT(account.json()[QStringLiteral("dataStoredBytes")].toInteger(), 0);
}

} // namespace

// What a folder holds but cannot give (a link to nothing, a named pipe named
// like a song, a link to a file outside the folder, as an unpacked archive may
// hold) is named on standard error and in "skipped", and fails the run; what
// is not music or notes is passed over in silence.
TEST_F(CliEndToEnd, FilesOfAFolderThatCannotBeTakenAreNamedAndFailTheRun)
{
    const CliResult created = cli.run({QStringLiteral("create-account"), email}, "first secret\n");
    ASSERT_EQ(created.exitCode, 0) << created;
    const auto song = cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", "song");
    std::filesystem::create_symlink(cli.path("class/nowhere.mp3"), cli.path("class/Gone.mp3"));
    ASSERT_EQ(::mkfifo(cli.path("class/Pipe.m4a").c_str(), 0600), 0);
    cli.write("class/readme.txt", "not media");
    cli.write("private/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    std::filesystem::create_symlink(cli.path("private/id_rsa"), cli.path("class/Keys.mp3"));

    const CliResult upload = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(cli.path("class"))});
    EXPECT_EQ(upload.exitCode, 1) << upload;
    EXPECT_NE(upload.err.find("zirv2cmd upload: Skipped class/Gone.mp3: it is a link to nothing\n"), std::string::npos)
        << upload;
    EXPECT_NE(upload.err.find("zirv2cmd upload: Skipped class/Pipe.m4a: it is not a file\n"), std::string::npos)
        << upload;
    EXPECT_NE(upload.err.find("zirv2cmd upload: Skipped class/Keys.mp3: it is a link to a file outside the folder\n"),
              std::string::npos)
        << upload;
    EXPECT_EQ(upload.err.find("readme"), std::string::npos) << upload;
    const QJsonObject document = upload.json();
    const QJsonArray items = document[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0][QStringLiteral("file")].toString(), qs(song));
    EXPECT_EQ(items[0][QStringLiteral("state")].toString(), QStringLiteral("processingCompletedOK"));
    std::map<QString, QString> skipped;
    for (const QJsonValue& entry : document[QStringLiteral("skipped")].toArray())
        skipped[entry[QStringLiteral("file")].toString()] = entry[QStringLiteral("reason")].toString();
    EXPECT_EQ(skipped, (std::map<QString, QString> {{qs(cli.path("class/Gone.mp3")), QStringLiteral("it is a link to nothing")},
                                                    {qs(cli.path("class/Pipe.m4a")), QStringLiteral("it is not a file")},
                                                    {qs(cli.path("class/Keys.mp3")),
                                                     QStringLiteral("it is a link to a file outside the folder")}}));
}

namespace {

// The reference server as tools/run serves it: over TLS with a certificate
// made for the run, which zirv2cmd trusts through ZIRV_CA_FILE; the build's
// storage key (listBuckets, listFiles, writeFiles only) is all the upload
// needs. Without the certificate nothing is sent.
TEST(CliOverTls, CreatesAnAccountAndUploadsWithTheRunsCertificateOnly)
{
    TempDir certificateDir;
    const auto certificate = makeSelfSignedCertificate(certificateDir.path());
    ASSERT_TRUE(certificate);
    devserver::test::Harness server([&](devserver::Options& options) {
        options.tlsCert = certificate->certificate;
        options.tlsKey = certificate->key;
    });
    ASSERT_EQ(server.server->backendUrl().rfind("https://", 0), 0u);
    ASSERT_EQ(server.server->storageUrl().rfind("https://", 0), 0u);
    Cli cli;
    cli.useServer(server);

    const CliResult untrusted =
        cli.run({QStringLiteral("create-account"), QStringLiteral("tls@example.org")}, "secret\n");
    EXPECT_NE(untrusted.exitCode, 0) << untrusted;

    cli.environment().insert(QStringLiteral("ZIRV_CA_FILE"), qs(certificate->certificate));
    const CliResult created =
        cli.run({QStringLiteral("create-account"), QStringLiteral("tls@example.org")}, "secret\n");
    ASSERT_EQ(created.exitCode, 0) << created;
    const auto song = cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", "tls");
    const CliResult upload = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(song)});
    ASSERT_EQ(upload.exitCode, 0) << upload;
    const QJsonArray items = upload.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0][QStringLiteral("state")].toString(), QStringLiteral("processingCompletedOK"));
}

} // namespace
