// zirv2cmd interrupted the hard way: killed with SIGKILL in the middle of an
// upload and of a synchronisation, and meeting a full disk while the store
// writes a catalogue page. The store opens intact afterwards (SQLite's
// integrity check), the next run goes on from where the last one stopped and
// completes, and nothing is lost or held twice: the store's tables against
// the server's catalogue, the files against the storage emulator's objects.

#include "CliTestSupport.h"

#include "devserver/Catalogue.h"
#include "devserver/Faults.h"

#include <QJsonArray>

#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

// One table: rows, distinct keys and the highest change counter.
struct Rows {
    int64_t rows = 0;
    int64_t keys = 0;
    int64_t latest = 0;
    friend bool operator==(const Rows&, const Rows&) = default;
};

void PrintTo(const Rows& r, std::ostream* os)
{
    *os << "{rows " << r.rows << ", keys " << r.keys << ", latest " << r.latest << "}";
}

// SQLite on the client's store file, opened by the test itself.
class StoreFile {
public:
    explicit StoreFile(const std::filesystem::path& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(m_db);
    }
    ~StoreFile() { sqlite3_close(m_db); }

    std::vector<std::string> column(const std::string& sql) const
    {
        std::vector<std::string> values;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(s, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(s);
        return values;
    }

    Rows rows(const std::string& table) const
    {
        Rows r;
        sqlite3_stmt* s = nullptr;
        const std::string sql =
            "SELECT count(*), count(DISTINCT entityKey), coalesce(max(updateRecord), 0) FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            r = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)};
        else
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
        sqlite3_finalize(s);
        return r;
    }

private:
    sqlite3* m_db = nullptr;
};

// The store opens and SQLite finds nothing wrong in it.
void expectIntact(const Cli& cli)
{
    const StoreFile store(cli.storeFile());
    EXPECT_EQ(store.column("PRAGMA integrity_check"), std::vector<std::string> {"ok"});
    EXPECT_EQ(store.column("PRAGMA foreign_key_check"), std::vector<std::string> {});
}

// The catalogue as the server holds it, read page by page like a client,
// by table name ("listZIRV_Tag" fills "ZIRV_Tag").
std::map<std::string, Rows> serverCatalogue(devserver::test::Harness& server)
{
    const std::string token = server.createAccount("catalogue.reader@example.org");
    std::map<std::string, Rows> tables;
    std::map<int, int64_t> markers;
    std::map<std::string, std::set<std::string>> keys;
    for (bool more = true; more;) {
        nlohmann::json changes = nlohmann::json::array();
        for (const auto& table : devserver::catalogueTables())
            if (table.syncIdentifier != 0)
                changes.push_back({{"syncIdentifier", table.syncIdentifier}, {"updateRecord", markers[table.syncIdentifier]}});
        const nlohmann::json page =
            server.post("zirvDefinedStructureChangesRead",
                        {{"currentSecurity", devserver::test::Harness::security(token)}, {"currentChanges", changes}});
        if (!page.is_object() || page["status"]["statusCode"] != 1) {
            ADD_FAILURE() << "the server did not answer the catalogue read: " << page.dump();
            return {};
        }
        for (const auto& table : devserver::catalogueTables()) {
            if (table.syncIdentifier == 0)
                continue;
            const std::string name(table.listName.substr(4));
            Rows& t = tables[name];
            for (const auto& record : page[std::string(table.listName)]) {
                ++t.rows;
                keys[name].insert(record["entityKey"].dump());
                t.latest = std::max(t.latest, record["updateRecord"].get<int64_t>());
                markers[table.syncIdentifier] = t.latest;
            }
            t.keys = static_cast<int64_t>(keys[name].size());
        }
        more = page["status"]["moreDataAvailable"].get<bool>();
    }
    return tables;
}

std::map<std::string, Rows> storedCatalogue(const Cli& cli, const std::map<std::string, Rows>& like)
{
    const StoreFile store(cli.storeFile());
    std::map<std::string, Rows> tables;
    for (const auto& [name, rows] : like)
        tables[name] = store.rows(name);
    return tables;
}

// The stderr lines of a run that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

struct CliSurvival : ::testing::Test {
    // A catalogue of several pages, so that a run can be stopped between them.
    devserver::test::Harness server {[](devserver::Options& o) {
        o.catalogueSize = 12000;
        o.pageSize = 1500;
    }};
    Cli cli;

    void SetUp() override
    {
        cli.useServer(server);
        const CliResult created =
            cli.run({QStringLiteral("create-account"), QStringLiteral("survivor@example.org")}, "secret\n");
        ASSERT_EQ(created.exitCode, 0) << created;
    }

    // How many stored objects (every version of every name) of each bucket
    // carry each SHA-1.
    std::map<std::string, int> storedObjectsBySha1()
    {
        std::map<std::string, int> objects;
        const std::string account = server.authorizeStorage();
        for (const char* bucket : {build::bucketAudio, build::bucketChoreography}) {
            const nlohmann::json listing =
                server.storageJson("/b2api/v2/b2_list_file_versions",
                                   {{"bucketId", server.bucketId(account, bucket)}, {"maxFileCount", 1000}}, account);
            for (const auto& file : listing["files"])
                if (file["action"] == "upload")
                    ++objects[file["contentSha1"].get<std::string>()];
        }
        return objects;
    }

    // A synchronisation run to its end: in step, exit status 0.
    void syncToTheEnd()
    {
        const CliResult sync = cli.run({QStringLiteral("sync"), QStringLiteral("--json")});
        ASSERT_EQ(sync.exitCode, 0) << sync;
        EXPECT_TRUE(sync.json()[QStringLiteral("inStep")].toBool()) << sync;
    }
};

TEST_F(CliSurvival, KilledDuringAnUploadBatchTheSameFilesEndUploadedOnceEach)
{
    // Files too large to sit whole in the socket buffers: a transfer cut off
    // by the kill never arrives in full, so the emulator keeps nothing of it.
    const std::string padding(20 << 20, '\0');
    const std::vector<std::filesystem::path> files = {
        cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", padding + "song"),
        cli.variedCopy("tone.m4a", "class/Track.m4a", padding + "track"),
        cli.variedCopy("notes.pdf", "class/Notes.pdf", padding + "notes"),
    };
    // Every transfer waits a while before the emulator reads it, so that the
    // kill lands while one is on its way and none is between its transfer
    // and its registration.
    server.server->faults().setStallDuration(1500ms);
    server.server->faults().add(devserver::FaultKind::stall, 100, "b2_upload_file");

    // Killed once a file has been added and the next one's transfer has begun.
    std::set<std::string> addedInTheKilledRun;
    const KillCue transferUnderWay = [&](const std::string& out, const std::string& err) {
        std::set<std::string> added;
        for (const std::string& line : linesStartingWith(out, "class/"))
            if (line.ends_with(": Successfully added"))
                added.insert(cli.path("class/" + line.substr(0, line.size() - 20)).string());
        const std::vector<std::string> started = linesStartingWith(err, "Uploading to Backblaze for ");
        if (added.empty() || started.empty() || added.count(started.back()))
            return false;
        for (size_t i = 0; i + 1 < started.size(); ++i)
            if (!added.count(started[i]))
                return false;
        addedInTheKilledRun = added;
        return true;
    };
    const ChildRun killed = runChild(cli, {QStringLiteral("-v"), QStringLiteral("upload"), qs(cli.path("class"))}, {},
                                     transferUnderWay, 90s);
    ASSERT_TRUE(killed.killed) << killed;
    EXPECT_EQ(killed.signal, SIGKILL) << killed;
    expectIntact(cli);

    // The same files again, the emulator well: every file is the account's,
    // those added before the kill as already uploaded.
    server.server->faults().reset();
    const CliResult again = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(cli.path("class"))});
    ASSERT_EQ(again.exitCode, 0) << again;
    const QJsonArray items = again.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 3) << again;
    for (const QJsonValue& item : items) {
        const std::string file = item[QStringLiteral("file")].toString().toStdString();
        EXPECT_EQ(item[QStringLiteral("state")].toString(), addedInTheKilledRun.count(file)
                                                                ? QStringLiteral("processingAlreadyUploaded")
                                                                : QStringLiteral("processingCompletedOK"))
            << file;
        EXPECT_EQ(item[QStringLiteral("stateText")].toString(), QStringLiteral("Successfully added")) << file;
    }
    // One stored object per file, none of the cut-off transfer.
    std::map<std::string, int> expected;
    for (const auto& file : files)
        expected[devserver::test::sha1Hex(fileBytes(file))] = 1;
    EXPECT_EQ(storedObjectsBySha1(), expected);
}

TEST_F(CliSurvival, KilledBetweenATransferAndItsRegistrationTheStoredObjectIsRegisteredNotStoredAgain)
{
    const auto song = cli.variedCopy("tone-id3v2.mp3", "Song.mp3", "between transfer and registration");
    // The registration is held, and then refused without being made, so the
    // kill lands after the transfer and before the file is the account's.
    server.server->faults().setStallDuration(2s);
    server.server->faults().add(devserver::FaultKind::stall, 1, "zirvUserAudioCreate");
    server.server->faults().setFailureRate("zirvUserAudioCreate", 1.0);
    const KillCue registering = [](const std::string&, const std::string& err) {
        const size_t confirming = err.find("Confirming file now exists at Backblaze for ");
        return confirming != std::string::npos && err.find("\"nextFileName\"", confirming) != std::string::npos;
    };
    const ChildRun killed = runChild(cli, {QStringLiteral("-v"), QStringLiteral("upload"), qs(song)}, {}, registering, 90s);
    ASSERT_TRUE(killed.killed) << killed;
    const std::string sha1 = devserver::test::sha1Hex(fileBytes(song));
    ASSERT_EQ(storedObjectsBySha1(), (std::map<std::string, int>{{sha1, 1}}));
    // The killed run left its record of the transfer.
    const std::string records = fileBytes(cli.path("data/zirv2/pending-transfers.json"));
    EXPECT_NE(records.find("\"name\":\"zirv2"), std::string::npos) << records;
    // A registration the client sent before it died reaches the server
    // within moments; it is held, and ends refused before the faults are
    // lifted.
    std::this_thread::sleep_for(1s);
    const auto logged = [&](const char* line) {
        return server.server->faults().log().dump().find(line) != std::string::npos;
    };
    if (logged("on zirvUserAudioCreate")) {
        for (int wait = 0; wait < 300 && !logged("failure (rate 1.000000) on zirvUserAudioCreate"); ++wait)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(logged("failure (rate 1.000000) on zirvUserAudioCreate")) << server.server->faults().log();
    }

    // The next run registers the object already stored: no second transfer.
    server.server->faults().reset();
    const CliResult again = cli.run({QStringLiteral("-v"), QStringLiteral("upload"), QStringLiteral("--json"), qs(song)});
    ASSERT_EQ(again.exitCode, 0) << again;
    const QJsonArray items = again.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1) << again;
    EXPECT_EQ(items[0][QStringLiteral("state")].toString(), QStringLiteral("processingCompletedOK")) << again;
    EXPECT_NE(again.err.find("Found the earlier transfer at Backblaze for "), std::string::npos) << again;
    EXPECT_EQ(again.err.find("Uploading to Backblaze for "), again.err.rfind("Uploading to Backblaze for ")) << again;
    EXPECT_EQ(again.err.find("was successful"), std::string::npos) << "transferred again\n" << again;
    EXPECT_EQ(storedObjectsBySha1(), (std::map<std::string, int>{{sha1, 1}}));
    // The record is gone once the file is the account's.
    EXPECT_EQ(fileBytes(cli.path("data/zirv2/pending-transfers.json")).find(sha1), std::string::npos);
    EXPECT_EQ(fileBytes(cli.path("data/zirv2/pending-transfers.json")).find("zirv2"), std::string::npos);

    // And the same file once more is simply the account's.
    const CliResult third = cli.run({QStringLiteral("upload"), QStringLiteral("--json"), qs(song)});
    ASSERT_EQ(third.exitCode, 0) << third;
    EXPECT_EQ(third.json()[QStringLiteral("items")].toArray()[0][QStringLiteral("state")].toString(),
              QStringLiteral("processingAlreadyUploaded"));
}

TEST_F(CliSurvival, KilledDuringASyncTheNextRunResumesFromItsMarkers)
{
    // The account owns a file, so that its data has rows to bring too.
    const auto song = cli.variedCopy("tone-id3v2.mp3", "Song.mp3", "kill during sync");
    const CliResult uploaded = cli.run({QStringLiteral("upload"), qs(song)});
    ASSERT_EQ(uploaded.exitCode, 0) << uploaded;

    // Killed while the fourth catalogue page is being written: after the
    // third page's data notification, at its first "completed saving" line.
    const KillCue fourthPage = [](const std::string&, const std::string& err) {
        size_t at = 0;
        for (int page = 0; page < 3; ++page) {
            at = err.find("completed dispatching the data modified notification", at);
            if (at == std::string::npos)
                return false;
            ++at;
        }
        return err.find("\ncompleted saving ", at) != std::string::npos;
    };
    const ChildRun killed = runChild(cli, {QStringLiteral("-v"), QStringLiteral("sync")}, {}, fourthPage, 90s);
    ASSERT_TRUE(killed.killed) << killed;
    EXPECT_EQ(killed.signal, SIGKILL) << killed;
    expectIntact(cli);
    const std::map<std::string, Rows> onServer = serverCatalogue(server);
    EXPECT_NE(storedCatalogue(cli, onServer), onServer) << "the kill came after the catalogue was complete";

    syncToTheEnd();
    expectIntact(cli);
    EXPECT_EQ(storedCatalogue(cli, onServer), onServer);
    const StoreFile store(cli.storeFile());
    EXPECT_EQ(store.rows("Ops_UserAudio").rows, 1);
    EXPECT_EQ(store.rows("Ops_UserAudio").keys, 1);
    EXPECT_EQ(store.column("SELECT count(*) FROM User_Account"), std::vector<std::string> {"1"});
}

TEST_F(CliSurvival, AFullDiskWhileTheStoreWritesIsReportedAndTheNextRunCompletes)
{
    // Room for a little more than the store holds now: the catalogue cannot
    // fit.
    const int64_t pages = std::stoll(StoreFile(cli.storeFile()).column("PRAGMA page_count").front());
    cli.environment().insert(QStringLiteral("ZIRV_CMD_STORE_MAX_PAGES"), QString::number(pages + 40));
    const CliResult full = cli.run({QStringLiteral("-v"), QStringLiteral("sync")});
    EXPECT_EQ(full.exitCode, 1) << full;
    EXPECT_NE(full.err.find("\nThe store could not save: database or disk is full\n"), std::string::npos) << full;
    EXPECT_TRUE(full.err.ends_with(
        "\nzirv2cmd sync: the catalogue read failed: The store could not save: database or disk is full\n"))
        << full;
    expectIntact(cli);

    cli.environment().remove(QStringLiteral("ZIRV_CMD_STORE_MAX_PAGES"));
    syncToTheEnd();
    expectIntact(cli);
    const std::map<std::string, Rows> onServer = serverCatalogue(server);
    EXPECT_EQ(storedCatalogue(cli, onServer), onServer);
}

} // namespace
