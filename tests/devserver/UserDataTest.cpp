/*
 * Drives the user-data operations of the dev server through the Harness's /api posts: ownership by
 * hash, registration of stored media, refusal of stale edits, paged change reads and concurrent
 * clients. userChanges builds the read request by pairing each user table's syncIdentifier with
 * the last updateRecord the client holds, and a read answers only rows newer than those markers.
 * Registration only succeeds once the file is in storage, so tests upload first, through the
 * storage endpoints or storeAndRegister, and register afterwards. The updateRecord counters the
 * server returns are fed back either as read markers or as the base of the next edit.
 */
#include "DevServerHarness.h"

#include "devserver/Catalogue.h"
#include "devserver/Storage.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace zirv::devserver::test {

namespace {

// The eleven table ids are sent in a fixed order. A table with no entry in markers is sent with 0,
// which asks for all of its rows.
json userChanges(const std::map<int, int64_t>& markers = {})
{
    json changes = json::array();
    for (int table : {51, 54, 52, 53, 55, 56, 59, 41, 43, 57, 58}) {
        auto it = markers.find(table);
        changes.push_back({{"syncIdentifier", table}, {"updateRecord", it == markers.end() ? 0 : it->second}});
    }
    return changes;
}

json hashRequest(const std::string& token, const std::string& hash, int64_t size)
{
    // An ownership query: the file's hash and size for one account.
    return {{"currentSecurity", Harness::security(token)}, {"fileHashCode", hash}, {"fileSize", size}, {"itemPlatform", 1}};
}

json audioCreate(const std::string& token, const std::string& name, const std::string& hash, int64_t size)
{
    // Starting from defaultRecord fills every field the input record needs; the test then sets
    // only what it checks.
    auto r = defaultRecord("userStructureAudioCreateInput");
    r["currentSecurity"] = Harness::security(token);
    r["fileGuidName"] = name;
    r["fileHashCode"] = hash;
    r["fileSize"] = size;
    r["uploadPlatform"] = 1;
    r["metadataTitle"] = "Track 3 ";
    r["metadataArtist"] = "Someone ";
    r["metadataAlbum"] = "Album";
    r["metadataFile"] = "file:///music/a.mp3";
    return r;
}

TEST(DevServerUserData, OwnershipRegistrationFollowsTheStoredFile)
{
    Harness h;
    const auto token = h.createAccount();
    const std::string content(2'500'000, 'a');
    // The last sixteen digits of this hash spell the 2,500,000-byte size, padded with zeros.
    const std::string hash = std::string(64, 'e') + "0000000002500000";

    // Not owned yet: 4.
    EXPECT_EQ(h.post("zirvUserAudioHashcode", hashRequest(token, hash, 2'500'000))["status"]["statusCode"], 4);

    // Registration before the file is in storage is refused with detail.
    auto early = h.post("zirvUserAudioCreate", audioCreate(token, "A1B2-track.mp3", hash, 2'500'000));
    // checkRecord returns an empty string when the answer has the shape of the named output
    // record.
    EXPECT_EQ(checkRecord("userStructureStatusOutput", early), "");
    EXPECT_NE(early["status"]["statusCode"], 3);
    EXPECT_NE(early["status"]["statusCode"], 1);
    EXPECT_FALSE(early["status"]["databaseErrors"]["errorMessage"].get<std::string>().empty());

    // Store it in the audio bucket, then register: 3.
    const auto account = h.authorizeStorage();
    const auto target = h.uploadTarget(account, h.bucketId(account, zirv::build::bucketAudio));
    auto stored = h.upload(target, "A1B2-track.mp3", content, sha1Hex(content));
    ASSERT_TRUE(stored && stored->status == 200);
    // After the upload the same request answers 3, and the hash query changes from 4 to 3.
    EXPECT_EQ(h.post("zirvUserAudioCreate", audioCreate(token, "A1B2-track.mp3", hash, 2'500'000))["status"]["statusCode"], 3);
    EXPECT_EQ(h.post("zirvUserAudioHashcode", hashRequest(token, hash, 2'500'000))["status"]["statusCode"], 3);
    // The same content registered again changes nothing.
    EXPECT_EQ(h.post("zirvUserAudioCreate", audioCreate(token, "A1B2-track.mp3", hash, 2'500'000))["status"]["statusCode"], 3);

    // A choreography bucket registration does not see the audio file.
    auto choreography = defaultRecord("userStructureChoreographyCreateInput");
    choreography["currentSecurity"] = Harness::security(token);
    choreography["fileGuidName"] = "A1B2-track.mp3";
    choreography["fileHashCode"] = hash;
    // The same name and hash answer 2 for a choreography, because the file sits only in the audio
    // bucket.
    EXPECT_EQ(h.post("zirvUserChoreographyCreate", choreography)["status"]["statusCode"], 2);

    // The next read carries the owned track and the account's new total.
    auto read = h.post("zirvUserStructureChangesRead", {{"currentSecurity", Harness::security(token)}, {"currentChanges", userChanges()}});
    ASSERT_EQ(checkRecord("userStructureDownloadChangesOutput", read), "");
    ASSERT_EQ(read["listOps_UserAudio"].size(), 1u);
    const auto& owned = read["listOps_UserAudio"][0];
    EXPECT_EQ(owned["fileGuidName"], "A1B2-track.mp3");
    EXPECT_EQ(owned["fileSize"], 2'500'000);
    EXPECT_EQ(owned["zirv_AudioDefinitionEntityKey"], 3); // matched by its title
    ASSERT_EQ(read["listUser_Account"].size(), 1u);
    // 2,500,000 bytes show up here as 2.5.
    EXPECT_DOUBLE_EQ(read["listUser_Account"][0]["totalDataStored"].get<double>(), 2.5);
    EXPECT_EQ(read["listUser_Account"][0]["accessToken"], token);
    // The two records are the account row and the owned track.
    EXPECT_EQ(read["status"]["dataRecordsReturned"], 2);
    EXPECT_EQ(read["status"]["moreDataAvailable"], false);

    // Reporting what it holds, the client gets nothing more.
    auto again = h.post("zirvUserStructureChangesRead",
                        {{"currentSecurity", Harness::security(token)},
                         {"currentChanges", userChanges({{51, read["listUser_Account"][0]["updateRecord"].get<int64_t>()},
                                                         {41, owned["updateRecord"].get<int64_t>()}})}});
    // With the account's marker under 51 and the track's under 41, nothing is newer and the read
    // returns no records.
    EXPECT_EQ(again["status"]["dataRecordsReturned"], 0);

    // Another account does not own it.
    const auto other = h.createAccount("other@example.org", "pw");
    // Ownership belongs to one account, so a second account asking for the same hash gets 4.
    EXPECT_EQ(h.post("zirvUserAudioHashcode", hashRequest(other, hash, 2'500'000))["status"]["statusCode"], 4);
}

// Owned media rows name a catalogue definition the client can hold: the
// client's store refuses an owned track or choreography whose definition it
// never received. Small catalogues included, down to the smallest.
class DevServerOwnedMedia : public ::testing::TestWithParam<int64_t> {};

TEST_P(DevServerOwnedMedia, NameDefinitionsTheCatalogueDelivers)
{
    // Each run uses one catalogue size from 0, 1 and 200 and registers two tracks and one
    // choreography file.
    Harness h([](Options& o) { o.catalogueSize = GetParam(); });
    const auto token = h.createAccount();
    EXPECT_EQ(h.storeAndRegister(token, 0, "owned-track.mp3", "a track", "Song")["status"]["statusCode"], 3);
    EXPECT_EQ(h.storeAndRegister(token, 0, "named-track.mp3", "a named track", "Track 2")["status"]["statusCode"], 3);
    EXPECT_EQ(h.storeAndRegister(token, 2, "owned-notes.pdf", "some notes", "Notes")["status"]["statusCode"], 3);

    // Every definition the catalogue delivers, read to the end.
    std::map<int, std::set<int64_t>> keys; // per table
    std::map<int, int64_t> markers;
    // Reads every catalogue table until moreDataAvailable is false. Each table's marker moves to
    // the highest updateRecord seen, so the next page asks only for newer rows. Tables with
    // syncIdentifier 0 are not asked for.
    for (bool more = true; more;) {
        json changes = json::array();
        for (const auto& table : catalogueTables())
            if (table.syncIdentifier != 0)
                changes.push_back({{"syncIdentifier", table.syncIdentifier}, {"updateRecord", markers[table.syncIdentifier]}});
        auto page = h.post("zirvDefinedStructureChangesRead",
                           {{"currentSecurity", Harness::security(token)}, {"currentChanges", changes}});
        ASSERT_EQ(page["status"]["statusCode"], 1);
        for (const auto& table : catalogueTables()) {
            for (const auto& r : page[std::string(table.listName)]) {
                keys[table.syncIdentifier].insert(r["entityKey"].get<int64_t>());
                markers[table.syncIdentifier] = std::max(markers[table.syncIdentifier], r["updateRecord"].get<int64_t>());
            }
        }
        more = page["status"]["moreDataAvailable"].get<bool>();
    }
    // The owned-media keys are checked against what tables 7 and 9 delivered.
    const std::set<int64_t>& tracks = keys[7];
    const std::set<int64_t>& choreographies = keys[9];

    auto read = h.post("zirvUserStructureChangesRead",
                       {{"currentSecurity", Harness::security(token)}, {"currentChanges", userChanges()}});
    ASSERT_EQ(read["listOps_UserAudio"].size(), 2u);
    ASSERT_EQ(read["listOps_UserChoreography"].size(), 1u);
    for (const auto& owned : read["listOps_UserAudio"])
        EXPECT_EQ(tracks.count(owned["zirv_AudioDefinitionEntityKey"].get<int64_t>()), 1u) << owned.dump();
    EXPECT_EQ(choreographies.count(read["listOps_UserChoreography"][0]["zirv_ChoreographyDefinitionEntityKey"].get<int64_t>()), 1u)
        << read["listOps_UserChoreography"][0].dump();
}

INSTANTIATE_TEST_SUITE_P(CatalogueSizes, DevServerOwnedMedia, ::testing::Values(0, 1, 200),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             // Test names become Size0, Size1 and Size200.
                             return "Size" + std::to_string(info.param);
                         });

json configuration(const std::string& key, int64_t updateRecord, const std::string& value)
{
    // A configuration row for table 54. Only the key, the counter and the string value change
    // between calls. updateRecord is the counter of the copy this edit was made from, and 0 means
    // none.
    auto r = defaultRecord("userConfiguration");
    r["entityKey"] = key;
    r["entityType"] = 54;
    r["configurationKeyNumber"] = 1;
    r["valueAsNumber"] = 3;
    r["valueAsString"] = value;
    r["lastUpdated"] = "2024-01-31T09:15:00Z";
    r["updateRecord"] = updateRecord;
    return r;
}

json updates(const std::string& token, const json& configurations)
{
    // Wraps configuration rows in an update request for one account.
    auto r = defaultRecord("userStructureUpdatesInput");
    r["currentSecurity"] = Harness::security(token);
    r["listUser_Configuration"] = configurations;
    return r;
}

TEST(DevServerUserData, UploadOfAnOlderCopyIsRefused)
{
    Harness h;
    const auto token = h.createAccount();
    const std::string key = "7d0e4c2a-1b3f-4a5e-9c8d-0f1e2d3c4b5a"; // lower case on purpose
    const std::string upperKey = canonicalUuid(key);

    // The first upload, based on 0, is accepted. The answer gives the key in canonicalUuid's form
    // and a new counter.
    auto first = h.post("zirvUserStructureChangesUpdate", updates(token, json::array({configuration(key, 0, "1.0")})));
    ASSERT_EQ(checkRecord("userStructureUploadChangesOutput", first), "");
    ASSERT_EQ(first["listSuccess"].size(), 1u);
    EXPECT_TRUE(first["listFailure"].empty());
    EXPECT_EQ(first["listSuccess"][0]["tableIdentifier"], 54);
    EXPECT_EQ(first["listSuccess"][0]["entityKey"], upperKey);
    const auto counter = first["listSuccess"][0]["updateRecord"].get<int64_t>();

    // Another machine edits the copy it had before the first upload.
    auto stale = h.post("zirvUserStructureChangesUpdate", updates(token, json::array({configuration(key, 0, "stale")})));
    // Based on 0 again while the server now holds `counter`, the edit is refused. The failure
    // names only the table and the key.
    EXPECT_TRUE(stale["listSuccess"].empty());
    ASSERT_EQ(stale["listFailure"].size(), 1u);
    EXPECT_EQ(stale["listFailure"][0], (json{{"tableIdentifier", 54}, {"entityKey", upperKey}}));

    // The forced download answers the server's copy.
    auto forced = h.post("zirvUserStructureForceDownload",
                         {{"currentSecurity", Harness::security(token)},
                          {"currentChanges", {{{"tableIdentifier", 54}, {"entityKey", key}}}}});
    // Asked for with the lower-case key, the forced download still finds the row and answers the
    // server's "1.0" at its current counter.
    ASSERT_EQ(checkRecord("userStructureDownloadChangesOutput", forced), "");
    ASSERT_EQ(forced["listUser_Configuration"].size(), 1u);
    EXPECT_EQ(forced["listUser_Configuration"][0]["valueAsString"], "1.0");
    EXPECT_EQ(forced["listUser_Configuration"][0]["updateRecord"], counter);
    EXPECT_EQ(forced["status"]["dataRecordsReturned"], 1);

    // Edited from the current copy, it is accepted with a new counter.
    auto current = h.post("zirvUserStructureChangesUpdate", updates(token, json::array({configuration(key, counter, "2.0")})));
    // An edit based on the current counter is accepted and moves the counter forward.
    ASSERT_EQ(current["listSuccess"].size(), 1u);
    EXPECT_GT(current["listSuccess"][0]["updateRecord"].get<int64_t>(), counter);

    // The read answers the newest copy once.
    auto read = h.post("zirvUserStructureChangesRead",
                       {{"currentSecurity", Harness::security(token)}, {"currentChanges", userChanges({{51, 1LL << 40}})}});
    // The account marker 1<<40 is far above any counter this test produces. The read holds a
    // single configuration row, the newest "2.0", with its key in canonical form.
    ASSERT_EQ(read["listUser_Configuration"].size(), 1u);
    EXPECT_EQ(read["listUser_Configuration"][0]["valueAsString"], "2.0");
    EXPECT_EQ(read["listUser_Configuration"][0]["entityKey"], upperKey);
}

TEST(DevServerUserData, ReadPagesAndKeepsOwnedTracksBeforeClassContents)
{
    // A page size of 3 against six rows (the account and five configurations) forces the read to
    // span pages.
    Harness h([](Options& o) { o.pageSize = 3; });
    const auto token = h.createAccount();
    json configs = json::array();
    for (int i = 0; i < 5; ++i) {
        char key[40];
        // Keys end in twelve digits, giving 000000000000 through 000000000004 for i from 0 to 4.
        std::snprintf(key, sizeof key, "00000000-0000-4000-8000-%012d", i);
        configs.push_back(configuration(key, 0, std::to_string(i)));
    }
    ASSERT_EQ(h.post("zirvUserStructureChangesUpdate", updates(token, configs))["listSuccess"].size(), 5u);
    std::map<int, int64_t> markers;
    int received = 0;
    // The ten-page cap ends the loop if moreDataAvailable never turns false. Each page moves the
    // markers to the newest row received, so the next read starts after it.
    for (int page = 0; page < 10; ++page) {
        auto read = h.post("zirvUserStructureChangesRead",
                           {{"currentSecurity", Harness::security(token)}, {"currentChanges", userChanges(markers)}});
        EXPECT_LE(read["status"]["dataRecordsReturned"].get<int>(), 3);
        for (const auto& r : read["listUser_Configuration"])
            markers[54] = std::max(markers[54], r["updateRecord"].get<int64_t>());
        for (const auto& r : read["listUser_Account"])
            markers[51] = r["updateRecord"].get<int64_t>();
        received += read["status"]["dataRecordsReturned"].get<int>();
        if (!read["status"]["moreDataAvailable"].get<bool>())
            break;
    }
    // Six rows in total means none was lost or repeated across page boundaries.
    EXPECT_EQ(received, 6); // the account and five configuration rows
}

} // namespace
} // namespace zirv::devserver::test

namespace zirv::devserver::test {
namespace {

// Several clients at once, each through the whole chain of one upload.
TEST(DevServerUserData, ServesConcurrentClients)
{
    Harness h;
    constexpr int kClients = 4;
    std::vector<std::thread> clients;
    std::atomic<int> completed{0};
    for (int i = 0; i < kClients; ++i) {
        // Each thread makes its own backend and storage clients and takes i by value, so every
        // client has its own email, file name and content.
        clients.emplace_back([&, i] {
            httplib::Client backend(h.server->backendUrl());
            httplib::Client storage(h.server->storageUrl());
            auto post = [&](const std::string& operation, const json& body) {
                auto res = backend.Post("/api/" + operation, body.dump(), "application/json");
                return res ? json::parse(res->body, nullptr, false) : json();
            };
            const std::string email = "client" + std::to_string(i) + "@example.org";
            auto created = post("zirvAccountCreate", Harness::createRequest(email, "pw"));
            // A failed step returns without counting, so the final total shows how many clients
            // finished the whole chain.
            if (!created.is_object() || created["statusCode"] != 1)
                return;
            const auto token = created["security"]["accessToken"].get<std::string>();

            storage.set_basic_auth(zirv::build::b2KeyId, zirv::build::b2ApplicationKey);
            auto auth = storage.Get("/b2api/v2/b2_authorize_account");
            // Basic auth is cleared after authorising, so later storage calls carry only the
            // Authorization header they are given.
            storage.set_basic_auth("", "");
            if (!auth)
                return;
            const auto account = json::parse(auth->body)["authorizationToken"].get<std::string>();
            httplib::Headers headers = {{"Authorization", account}};
            auto target = storage.Post("/b2api/v2/b2_get_upload_url", headers,
                                       json{{"bucketId", bucketIdFor(zirv::build::bucketAudio)}}.dump(), "application/json");
            if (!target)
                return;
            const auto targetJson = json::parse(target->body);
            // Content differs per client in both length (200,000 + i) and byte value, so the files
            // cannot collide.
            const std::string content(200'000 + i, static_cast<char>('a' + i));
            const std::string name = "client-" + std::to_string(i) + ".mp3";
            httplib::Headers uploadHeaders = {{"Authorization", targetJson["authorizationToken"].get<std::string>()},
                                              {"X-Bz-File-Name", name},
                                              {"X-Bz-Content-Sha1", sha1Hex(content)}};
            const auto url = targetJson["uploadUrl"].get<std::string>();
            // The client is bound to the storage base address, so only the path part of uploadUrl
            // is sent.
            auto uploaded = storage.Post(url.substr(h.server->storageUrl().size()), uploadHeaders, content, "audio/mpeg");
            if (!uploaded || uploaded->status != 200)
                return;
            auto registered = post("zirvUserAudioCreate", audioCreate(token, name, sha1Hex(content), 1));
            auto read = post("zirvUserStructureChangesRead",
                             {{"currentSecurity", Harness::security(token)}, {"currentChanges", userChanges()}});
            // A client counts only if its registration answered 3 and its read shows exactly its
            // own one track.
            if (registered["status"]["statusCode"] == 3 && read["listOps_UserAudio"].size() == 1)
                ++completed;
        });
    }
    for (auto& t : clients)
        t.join();
    // Each of the four clients has to complete.
    EXPECT_EQ(completed.load(), kClients);
}

} // namespace
} // namespace zirv::devserver::test
