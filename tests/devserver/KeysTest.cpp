// Storage keys and their capabilities, as B2 has them: the build's key does
// what the client does (list buckets and files, upload) and is refused
// everything else with B2's 401 "unauthorized"; the unrestricted key and keys
// made with b2_create_key do what their capabilities say.

#include "DevServerHarness.h"

#include "devserver/Options.h"

#include <set>
#include <utility>
#include <vector>

namespace zirv::devserver::test {
namespace {

// The capabilities b2_authorize_account reports for a key, and its token.
std::pair<json, std::string> authorize(Harness& h, const std::string& keyId, const std::string& key)
{
    // Basic credentials go on the shared client for this one call and are reset right after it,
    // because every other request here on h.storage carries a token in its own Authorization
    // header.
    h.storage->set_basic_auth(keyId, key);
    auto res = h.storage->Get("/b2api/v2/b2_authorize_account");
    h.storage->set_basic_auth("", "");
    // A failed authorization yields a null json and an empty token; the second test relies on that
    // empty token to show a deleted key no longer authorizes.
    if (!res || res->status != 200)
        return {json(), ""};
    const json answer = json::parse(res->body);
    // Capabilities are returned as the raw json array, so callers compare them in the order the
    // server lists them.
    return {answer["allowed"]["capabilities"], answer["authorizationToken"].get<std::string>()};
}

// Checks both layers of B2's refusal: the HTTP status and the JSON body's status, code and a
// non-empty message; `what` names the call in any failure output.
void expectUnauthorized(int status, const json& answer, const std::string& what)
{
    EXPECT_EQ(status, 401) << what << ": " << answer.dump();
    EXPECT_EQ(answer["status"], 401) << what;
    EXPECT_EQ(answer["code"], "unauthorized") << what;
    EXPECT_TRUE(answer["message"].is_string() && !answer["message"].get<std::string>().empty()) << what;
}

TEST(DevServerKeys, TheBuildKeyListsAndUploadsAndNothingMore)
{
    Harness h;
    const auto [capabilities, client] = authorize(h, zirv::build::b2KeyId, zirv::build::b2ApplicationKey);
    // json array equality is order-sensitive, so this pins both the set of the build key's
    // capabilities and their order.
    EXPECT_EQ(capabilities, json({"listBuckets", "listFiles", "writeFiles"}));

    // What the client does works with it.
    const std::string audio = h.bucketId(client, zirv::build::bucketAudio);
    ASSERT_FALSE(audio.empty());
    const std::string content = "a song";
    auto stored = h.upload(h.uploadTarget(client, audio), "song.mp3", content, sha1Hex(content));
    ASSERT_TRUE(stored && stored->status == 200);
    // This id feeds the file calls below, including the final b2_delete_file_version.
    const std::string fileId = json::parse(stored->body)["fileId"].get<std::string>();
    auto listed = h.storageJson("/b2api/v2/b2_list_file_names", {{"bucketId", audio}}, client);
    ASSERT_EQ(listed["files"].size(), 1u);

    // Everything else is refused with it, and not with the unrestricted key.
    const std::string full = h.authorizeStorage(Harness::Key::full);
    // The video bucket exists only to be deleted by b2_delete_bucket with the full key at the end
    // of the loop.
    const std::string video = h.bucketId(full, zirv::build::bucketVideo);
    // The key id doubles as the accountId in every call's body.
    const std::string account = zirv::build::b2KeyId;
    struct Call {
        std::string name;
        json body;
    };
    // Destructive calls last: the unrestricted key really makes them.
    const std::vector<Call> calls = {
        {"b2_get_file_info", {{"fileId", fileId}}},
        {"b2_copy_file", {{"sourceFileId", fileId}, {"fileName", "copy.mp3"}}},
        {"b2_get_download_authorization", {{"bucketId", audio}, {"fileNamePrefix", ""}, {"validDurationInSeconds", 60}}},
        {"b2_create_bucket", {{"accountId", account}, {"bucketName", "another-bucket"}, {"bucketType", "allPrivate"}}},
        {"b2_update_bucket", {{"accountId", account}, {"bucketId", audio}, {"bucketType", "allPrivate"}}},
        {"b2_list_keys", {{"accountId", account}}},
        {"b2_create_key", {{"accountId", account}, {"capabilities", {"readFiles"}}, {"keyName", "reader"}}},
        {"b2_delete_key", {{"applicationKeyId", "005nosuchkey"}}},
        {"b2_delete_bucket", {{"accountId", account}, {"bucketId", video}}},
        {"b2_delete_file_version", {{"fileId", fileId}, {"fileName", "song.mp3"}}},
    };
    // The file is fetched both by name and by id; the build key lacks readFiles, so both must be
    // refused while the full key reads the uploaded bytes.
    const std::string byName = "/file/" + std::string(zirv::build::bucketAudio) + "/song.mp3";
    const std::string byId = "/b2api/v2/b2_download_file_by_id?fileId=" + fileId;
    for (const std::string& path : {byName, byId}) {
        auto refused = h.storage->Get(path, {{"Authorization", client}});
        ASSERT_TRUE(refused);
        expectUnauthorized(refused->status, json::parse(refused->body, nullptr, false), path);
        auto read = h.storage->Get(path, {{"Authorization", full}});
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200) << path;
        EXPECT_EQ(read->body, content) << path;
    }
    // Each call is tried with the build key first, then with the full key, so the refused attempt
    // always meets the state before the real one changes it.
    for (const auto& call : calls) {
        int status = 0;
        const json refused = h.storageJson("/b2api/v2/" + call.name, call.body, client, &status);
        expectUnauthorized(status, refused, call.name);
        const json done = h.storageJson("/b2api/v2/" + call.name, call.body, full, &status);
        // b2_delete_key of an unknown id: refused for the id, not the key.
        EXPECT_EQ(status, call.name == "b2_delete_key" ? 400 : 200) << call.name << ": " << done.dump();
    }
    // Nothing the refused calls asked for happened.
    auto buckets = h.storageJson("/b2api/v2/b2_list_buckets", {{"accountId", account}}, client);
    // If the refused create had worked, the full key's second create of "another-bucket" would not
    // answer 200; the expected set also shows the video bucket gone and no other bucket added.
    std::set<std::string> names;
    for (const auto& b : buckets["buckets"])
        names.insert(b["bucketName"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{zirv::build::bucketAudio, zirv::build::bucketChoreography,
                                             "another-bucket"}));
}

TEST(DevServerKeys, MadeKeysDoWhatTheirCapabilitiesSayUntilDeleted)
{
    Harness h;
    const std::string full = h.authorizeStorage(Harness::Key::full);
    const std::string account = zirv::build::b2KeyId;
    // The unrestricted key reports exactly allCapabilities(), in the same order.
    EXPECT_EQ(authorize(h, h.server->fullKeyId(), h.server->fullApplicationKey()).first, json(allCapabilities()));
    const std::string audio = h.bucketId(full, zirv::build::bucketAudio);
    auto stored = h.upload(h.uploadTarget(full, audio), "notes.mp3", "notes", sha1Hex("notes"));
    ASSERT_TRUE(stored && stored->status == 200);

    int status = 0;
    // Null bucketId and namePrefix leave the made key unrestricted by bucket or name.
    const json made = h.storageJson("/b2api/v2/b2_create_key",
                                    {{"accountId", account},
                                     {"capabilities", {"listBuckets", "readFiles"}},
                                     {"keyName", "reader"},
                                     {"bucketId", nullptr},
                                     {"namePrefix", nullptr}},
                                    full, &status);
    ASSERT_EQ(status, 200) << made.dump();
    const std::string keyId = made["applicationKeyId"].get<std::string>();
    // The key's secret appears only in the create answer, so it is read from `made` here and again
    // after deletion.
    const auto [capabilities, reader] = authorize(h, keyId, made["applicationKey"].get<std::string>());
    EXPECT_EQ(capabilities, json({"listBuckets", "readFiles"}));
    auto read = h.storage->Get("/file/" + std::string(zirv::build::bucketAudio) + "/notes.mp3",
                               {{"Authorization", reader}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "notes");
    // Without writeFiles the reader cannot even get an upload URL.
    const json upload = h.storageJson("/b2api/v2/b2_get_upload_url", {{"bucketId", audio}}, reader, &status);
    expectUnauthorized(status, upload, "b2_get_upload_url");

    const json listed = h.storageJson("/b2api/v2/b2_list_keys", {{"accountId", account}}, full);
    // Only the made key is listed; neither the full key nor the build key counts as a made key.
    ASSERT_EQ(listed["keys"].size(), 1u);
    EXPECT_EQ(listed["keys"][0]["applicationKeyId"], keyId);
    // Listing never returns a key's secret.
    EXPECT_FALSE(listed["keys"][0].contains("applicationKey"));

    // Deleted: neither the key nor what it authorised works any more.
    h.storageJson("/b2api/v2/b2_delete_key", {{"applicationKeyId", keyId}}, full, &status);
    EXPECT_EQ(status, 200);
    // After deletion the key cannot authorize, seen as the empty token from authorize().
    EXPECT_TRUE(authorize(h, keyId, made["applicationKey"].get<std::string>()).second.empty());
    // A token issued before the deletion is refused too, not only new authorizations.
    h.storageJson("/b2api/v2/b2_list_buckets", {{"accountId", account}}, reader, &status);
    EXPECT_EQ(status, 401);
    EXPECT_TRUE(h.storageJson("/b2api/v2/b2_list_keys", {{"accountId", account}}, full)["keys"].empty());
}

} // namespace
} // namespace zirv::devserver::test
