// File versions, hide markers, bucket updates, download authorisations and
// large files at the level of B2's calls.

#include "DevServerHarness.h"

#include "devserver/Storage.h"

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace zirv::devserver::test {
namespace {

// Bundles a harness with an account authorised by the full key and the id of the audio bucket, so
// each test works as that one account on that one bucket. Members initialise in declaration order:
// h must come first because account reads it, and id needs both h and account.
struct Bucket {
    Harness& h;
    std::string account = h.authorizeStorage(Harness::Key::full);
    std::string id = h.bucketId(account, zirv::build::bucketAudio);

    // Posts body to the named v2 call with the account's token. The optional status pointer is
    // passed through to storageJson, and tests read it back after calls that are expected to be
    // refused, such as with 400 or 409.
    json call(const std::string& name, json body, int* status = nullptr)
    {
        return h.storageJson("/b2api/v2/" + name, body, account, status);
    }

    // Takes a fresh upload target on every call and sends the content with its SHA-1 hex. A failed
    // upload is recorded as a test failure, and then an empty json is returned instead of parsing
    // a body that is not there.
    json upload(const std::string& name, const std::string& content)
    {
        auto res = h.upload(h.uploadTarget(account, id), name, content, sha1Hex(content));
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body) : json();
    }

    // The token goes out as the raw Authorization header. An empty token is used to show that a
    // public bucket serves downloads without one.
    httplib::Result get(const std::string& path, const std::string& token)
    {
        return h.storage->Get(path, {{"Authorization", token}});
    }
};

// An overwrite keeps the older version; a download that started before the
// older version was deleted still gets all its bytes.
TEST(DevServerVersions, OverwritesKeepVersionsAndRunningDownloadsFinish)
{
    Harness h;
    Bucket b{h};
    // Three million bytes, so that most of the body is still unread on this side when reading
    // stops at the end of the head and the version is then deleted.
    const std::string first(3'000'000, '1');
    const auto one = b.upload("song.mp3", first);

    // A download by name, read only up to its head for now.
    const int fd = connectTo(h.server->storagePort(), 30);
    ASSERT_GE(fd, 0);
    // A raw request on a socket rather than the httplib client, so the test can stop after the
    // head and keep this response open while other calls run.
    const std::string request = "GET /file/" + std::string(zirv::build::bucketAudio) +
                                "/song.mp3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " + b.account +
                                "\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string answer;
    char buffer[4096];
    // Reads until the blank line that ends the headers. Body bytes that arrive in the same reads
    // stay in answer, so the final comparison still sees every byte.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        answer.append(buffer, static_cast<size_t>(n));
    }

    // Uploading to the same name adds a second version with its own fileId instead of replacing
    // the first.
    const auto two = b.upload("song.mp3", "second");
    EXPECT_NE(one["fileId"], two["fileId"]);
    auto versions = b.call("b2_list_file_versions", {{"bucketId", b.id}});
    ASSERT_EQ(versions["files"].size(), 2u);
    EXPECT_EQ(versions["files"][0]["fileId"], two["fileId"]); // newest first
    // Listing by name shows one entry for the two versions of song.mp3.
    EXPECT_EQ(b.call("b2_list_file_names", {{"bucketId", b.id}})["files"].size(), 1u);
    // The older version can still be fetched by its id after the overwrite.
    EXPECT_EQ(b.get("/b2api/v2/b2_download_file_by_id?fileId=" + one["fileId"].get<std::string>(), b.account)->body,
              first);
    // Deletes the very version that the open download is streaming.
    b.call("b2_delete_file_version", {{"fileId", one["fileId"]}, {"fileName", "song.mp3"}});

    readUntilClosed(fd, answer);
    ::close(fd);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    // Everything after the head's blank line, including bytes already read in the head loop, must
    // equal the deleted first version.
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == first);
    // With the first version gone, the name resolves to the second upload.
    EXPECT_EQ(b.get("/file/" + std::string(zirv::build::bucketAudio) + "/song.mp3", b.account)->body, "second");
}

TEST(DevServerVersions, HideMarkersHideAName)
{
    Harness h;
    Bucket b{h};
    b.upload("a.mp3", "a");
    int status = 0;
    // b2_hide_file records a hide marker for the name, and its answer carries the action "hide".
    auto hidden = b.call("b2_hide_file", {{"bucketId", b.id}, {"fileName", "a.mp3"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(hidden["action"], "hide");
    EXPECT_TRUE(b.call("b2_list_file_names", {{"bucketId", b.id}})["files"].empty());
    // A hidden name answers 404 to a download by name.
    EXPECT_EQ(b.get("/file/" + std::string(zirv::build::bucketAudio) + "/a.mp3", b.account)->status, 404);
    // Hiding an already hidden name gives 400 with the code already_hidden. A name that was never
    // uploaded gives 404 instead.
    EXPECT_EQ(b.call("b2_hide_file", {{"bucketId", b.id}, {"fileName", "a.mp3"}}, &status)["code"], "already_hidden");
    EXPECT_EQ(status, 400);
    b.call("b2_hide_file", {{"bucketId", b.id}, {"fileName", "never.mp3"}}, &status);
    EXPECT_EQ(status, 404);
    // A new upload shows the name again.
    b.upload("a.mp3", "again");
    EXPECT_EQ(b.call("b2_list_file_names", {{"bucketId", b.id}})["files"].size(), 1u);
    // A bucket with versions cannot go.
    b.call("b2_delete_bucket", {{"accountId", zirv::build::b2KeyId}, {"bucketId", b.id}}, &status);
    // The bucket still holds both uploads and the hide marker, so deleting it is refused with 400.
    EXPECT_EQ(status, 400);
}

// A bucket deleted while an upload's body is still arriving: the upload is
// refused and leaves nothing stored.
TEST(DevServerVersions, AnUploadIntoABucketDeletedMeanwhileIsRefused)
{
    Harness h;
    Bucket b{h};
    // The upload target is taken before the delete, so its path and token are valid when the head
    // is sent.
    const auto target = h.uploadTarget(b.account, b.id);
    const int fd = connectTo(h.server->storagePort(), 30);
    ASSERT_GE(fd, 0);
    const std::string content = "late body";
    // The head declares the full length of the 9-byte body but carries only its first 4 bytes. The
    // other 5 are sent after the bucket is deleted.
    const std::string head = "POST " + target.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " +
                             target.token + "\r\nX-Bz-File-Name: late.mp3\r\nX-Bz-Content-Sha1: " + sha1Hex(content) +
                             "\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(content.size()) +
                             "\r\n\r\n" + content.substr(0, 4);
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Time for the server to take the head and wait for the rest of the body
    // (if it has not, it refuses the upload before the body: the same answer).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int status = 0;
    // The delete succeeds even though an upload into the bucket is still under way.
    b.call("b2_delete_bucket", {{"accountId", zirv::build::b2KeyId}, {"bucketId", b.id}}, &status);
    ASSERT_EQ(status, 200);
    const std::string rest = content.substr(4);
    ::send(fd, rest.data(), rest.size(), 0);
    std::string answer;
    readUntilClosed(fd, answer);
    ::close(fd);
    // Once the body is complete, the upload must be refused with 400 as an invalid bucketId.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_NE(answer.find("invalid bucketId"), std::string::npos) << answer;
    // The refused upload must leave nothing in the stored files directory.
    EXPECT_TRUE(std::filesystem::is_empty(h.dataDir() / "storage" / "files"));
}

TEST(DevServerVersions, BucketUpdatesRaiseTheRevision)
{
    Harness h;
    Bucket b{h};
    int status = 0;
    // ifRevisionIs 1 matches a newly made bucket, so the update applies and raises the revision to
    // 2.
    auto updated = b.call("b2_update_bucket",
                          {{"accountId", zirv::build::b2KeyId}, {"bucketId", b.id}, {"bucketType", "allPublic"},
                           {"bucketInfo", {{"k", "v"}}}, {"ifRevisionIs", 1}},
                          &status);
    EXPECT_EQ(status, 200) << updated.dump();
    EXPECT_EQ(updated["revision"], 2);
    EXPECT_EQ(updated["bucketType"], "allPublic");
    EXPECT_EQ(updated["bucketInfo"]["k"], "v");
    EXPECT_TRUE(updated["defaultServerSideEncryption"].is_object());
    // A second update still asking for revision 1 is stale now that the bucket is at 2, so it is
    // refused with 409.
    b.call("b2_update_bucket", {{"accountId", zirv::build::b2KeyId}, {"bucketId", b.id}, {"ifRevisionIs", 1}},
           &status);
    EXPECT_EQ(status, 409);
    // A public bucket serves downloads by name to anyone.
    b.upload("open.mp3", "open");
    // The empty token succeeds only because the update above made the bucket allPublic.
    EXPECT_EQ(b.get("/file/" + std::string(zirv::build::bucketAudio) + "/open.mp3", "")->body, "open");
}

TEST(DevServerVersions, DownloadAuthorisationsCoverTheirPrefix)
{
    Harness h;
    Bucket b{h};
    b.upload("shared/a.mp3", "a");
    b.upload("private/b.mp3", "b");
    int status = 0;
    // Grants downloads of names that start with "shared/", valid for 60 seconds.
    auto grant = b.call("b2_get_download_authorization",
                        {{"bucketId", b.id}, {"fileNamePrefix", "shared/"}, {"validDurationInSeconds", 60}}, &status);
    ASSERT_EQ(status, 200) << grant.dump();
    EXPECT_EQ(grant["fileNamePrefix"], "shared/");
    const auto token = grant["authorizationToken"].get<std::string>();
    const std::string base = "/file/" + std::string(zirv::build::bucketAudio) + "/";
    EXPECT_EQ(b.get(base + "shared/a.mp3", token)->body, "a");
    // The same token on a name outside the prefix answers 401.
    EXPECT_EQ(b.get(base + "private/b.mp3", token)->status, 401);
    // The grant also works as an Authorization query parameter instead of a header.
    EXPECT_EQ(h.storage->Get(base + "shared/a.mp3?Authorization=" + token)->body, "a");
    // A request with an empty prefix and a zero duration is refused with 400.
    b.call("b2_get_download_authorization", {{"bucketId", b.id}, {"fileNamePrefix", ""}, {"validDurationInSeconds", 0}},
           &status);
    EXPECT_EQ(status, 400);
}

TEST(DevServerVersions, LargeFilesInParts)
{
    Harness h;
    Bucket b{h};
    int status = 0;
    // The started file appears among the unfinished large files but not among the names until it
    // is finished.
    auto started = b.call("b2_start_large_file",
                          {{"bucketId", b.id}, {"fileName", "big.bin"}, {"contentType", "b2/x-auto"},
                           {"fileInfo", {{"large_file_sha1", "x"}}}},
                          &status);
    ASSERT_EQ(status, 200) << started.dump();
    EXPECT_EQ(started["action"], "start");
    const auto fileId = started["fileId"].get<std::string>();
    EXPECT_EQ(b.call("b2_list_unfinished_large_files", {{"bucketId", b.id}})["files"].size(), 1u);
    EXPECT_TRUE(b.call("b2_list_file_names", {{"bucketId", b.id}})["files"].empty());

    // The first part is exactly the minimum part size and the last is 4 bytes. Only the last part
    // may be below the minimum.
    const std::vector<std::string> parts = {std::string(Storage::kMinimumPartBytes, 'p'), "tail"};
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each part gets its own URL and token. The URL is absolute, so the storage server's base
        // URL is cut off to leave a path for the httplib client.
        auto target = b.call("b2_get_upload_part_url", {{"fileId", fileId}});
        const auto url = target["uploadUrl"].get<std::string>().substr(h.server->storageUrl().size());
        // Part numbers start at 1, so index i sends part i + 1.
        httplib::Headers headers = {{"Authorization", target["authorizationToken"].get<std::string>()},
                                    {"X-Bz-Part-Number", std::to_string(i + 1)},
                                    {"X-Bz-Content-Sha1", sha1Hex(parts[i])}};
        auto res = h.storage->Post(url, headers, parts[i], "application/octet-stream");
        ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
        EXPECT_EQ(json::parse(res->body)["partNumber"], i + 1);
    }
    // maxPartCount 1 returns only part 1, and nextPartNumber 2 says where the next page starts.
    auto listed = b.call("b2_list_parts", {{"fileId", fileId}, {"maxPartCount", 1}});
    EXPECT_EQ(listed["parts"].size(), 1u);
    EXPECT_EQ(listed["nextPartNumber"], 2);

    // SHA-1s given in the wrong order do not match parts 1 and 2, so the finish is refused with
    // 400.
    b.call("b2_finish_large_file", {{"fileId", fileId}, {"partSha1Array", {sha1Hex(parts[1]), sha1Hex(parts[0])}}},
           &status);
    EXPECT_EQ(status, 400);
    auto finished = b.call("b2_finish_large_file",
                           {{"fileId", fileId}, {"partSha1Array", {sha1Hex(parts[0]), sha1Hex(parts[1])}}}, &status);
    ASSERT_EQ(status, 200) << finished.dump();
    EXPECT_EQ(finished["action"], "upload");
    // The length is the sum of the parts: kMinimumPartBytes plus the 4 bytes of "tail".
    EXPECT_EQ(finished["contentLength"], Storage::kMinimumPartBytes + 4);
    EXPECT_EQ(finished["contentSha1"], "none");
    // A download by name returns the parts joined in part-number order.
    EXPECT_TRUE(b.get("/file/" + std::string(zirv::build::bucketAudio) + "/big.bin", b.account)->body ==
                parts[0] + parts[1]);
    // Finishing removes the file from the unfinished list.
    EXPECT_TRUE(b.call("b2_list_unfinished_large_files", {{"bucketId", b.id}})["files"].empty());

    // A part below the minimum but the last cannot be finished; a cancel
    // removes the unfinished file.
    auto small = b.call("b2_start_large_file", {{"bucketId", b.id}, {"fileName", "small.bin"}, {"contentType", "a/b"}});
    const auto smallId = small["fileId"].get<std::string>();
    // Two 4-byte parts, so part 1 is below the minimum without being the last, and the finish
    // below fails.
    for (int part = 1; part <= 2; ++part) {
        auto target = b.call("b2_get_upload_part_url", {{"fileId", smallId}});
        auto res = h.storage->Post(target["uploadUrl"].get<std::string>().substr(h.server->storageUrl().size()),
                                   {{"Authorization", target["authorizationToken"].get<std::string>()},
                                    {"X-Bz-Part-Number", std::to_string(part)},
                                    {"X-Bz-Content-Sha1", sha1Hex("tiny")}},
                                   "tiny", "application/octet-stream");
        ASSERT_TRUE(res && res->status == 200);
    }
    b.call("b2_finish_large_file", {{"fileId", smallId}, {"partSha1Array", {sha1Hex("tiny"), sha1Hex("tiny")}}},
           &status);
    EXPECT_EQ(status, 400);
    // The cancel answers with the file's name, and the part data under storage/large/<fileId> must
    // be gone afterwards.
    auto cancelled = b.call("b2_cancel_large_file", {{"fileId", smallId}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(cancelled["fileName"], "small.bin");
    EXPECT_TRUE(b.call("b2_list_unfinished_large_files", {{"bucketId", b.id}})["files"].empty());
    EXPECT_FALSE(std::filesystem::exists(h.dataDir() / "storage" / "large" / smallId));
}

} // namespace
} // namespace zirv::devserver::test
