// B2 clients nobody here wrote: Debian's rclone (its b2 backend), B2's own
// Python library and its command-line tool, each run against the emulator.
// Each test is skipped where its client is not installed.

#include "DevServerHarness.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// This folder of the checkout, which holds the B2 client script.
namespace zirv::buildpaths {
extern const char devserverTestDir[];
}

namespace zirv::devserver::test {
namespace {

bool haveRclone()
{
    return std::system("rclone version > /dev/null 2>&1") == 0;
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// rclone with a remote "emu:" on the emulator.
struct Rclone {
    Harness h;
    std::filesystem::path work = h.dataDir() / "rclone";
    std::string bucket = zirv::build::bucketAudio;

    Rclone()
    {
        std::filesystem::create_directories(work);
        std::ofstream config(work / "rclone.conf");
        // The unrestricted key: rclone reads back, deletes and copies.
        config << "[emu]\ntype = b2\naccount = " << h.server->fullKeyId()
               << "\nkey = " << h.server->fullApplicationKey() << "\nendpoint = " << h.server->storageUrl() << "\n";
    }

    // Runs rclone with the arguments; "" when it succeeded, else its output.
    std::string run(const std::string& arguments)
    {
        const std::string command = "RCLONE_CONFIG=" + quoted(work / "rclone.conf") +
                                    " rclone --retries 1 --low-level-retries 1 " + arguments + " > " +
                                    quoted(work / "log") + " 2>&1";
        const int status = std::system(command.c_str());
        std::stringstream log;
        log << std::ifstream(work / "log").rdbuf();
        return status == 0 ? std::string() : "rclone " + arguments + ":\n" + log.str();
    }

    std::string remote(const std::string& path = {}) const { return "emu:" + bucket + "/" + path; }

    // What the storage serves for a name: its bytes, or nullopt when absent.
    std::optional<std::string> download(const std::string& name)
    {
        httplib::Headers auth = {{"Authorization", h.authorizeStorage(Harness::Key::full)}};
        std::string encoded;
        for (char c : name)
            encoded += c == ' ' ? std::string("%20") : c == '+' ? std::string("%2B") : std::string(1, c);
        auto res = h.storage->Get("/file/" + bucket + "/" + encoded, auth);
        if (!res || res->status != 200)
            return std::nullopt;
        return res->body;
    }

    // The bucket's versions: name and action, each name's newest first.
    std::vector<std::pair<std::string, std::string>> versions()
    {
        const auto account = h.authorizeStorage();
        auto answer = h.storageJson("/b2api/v2/b2_list_file_versions",
                                    {{"bucketId", h.bucketId(account, bucket)}, {"maxFileCount", 1000}}, account);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& f : answer["files"])
            out.emplace_back(f["fileName"].get<std::string>(), f["action"].get<std::string>());
        return out;
    }

    json fileInfo(const std::string& name)
    {
        const auto account = h.authorizeStorage();
        auto answer = h.storageJson("/b2api/v2/b2_list_file_names",
                                    {{"bucketId", h.bucketId(account, bucket)}, {"startFileName", name},
                                     {"maxFileCount", 1}},
                                    account);
        return answer["files"].empty() || answer["files"][0]["fileName"] != name ? json() : answer["files"][0];
    }
};

#define NEED_RCLONE()                                                                                                  \
    if (!haveRclone())                                                                                                 \
    GTEST_SKIP() << "rclone is not installed"

TEST(DevServerRclone, CopiesAFolderAndTheStoredBytesMatch)
{
    NEED_RCLONE();
    Rclone r;
    const std::map<std::string, std::string> files = {
        {"a.txt", "hello\n"},
        {"sub/b c.txt", "with a space\n"},
        {"sub/plus+name.mp3", std::string(70'000, 'p')},
        {"big.bin", std::string(3'000'000, 'b')},
    };
    for (const auto& [name, content] : files)
        writeFile(r.work / "src" / name, content);
    ASSERT_EQ(r.run("copy " + quoted(r.work / "src") + " " + r.remote("up")), "");
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(r.download("up/" + name) == content);
        EXPECT_EQ(r.fileInfo("up/" + name)["contentSha1"], sha1Hex(content));
    }
    // Every byte read back through rclone's own downloads.
    EXPECT_EQ(r.run("check --download " + quoted(r.work / "src") + " " + r.remote("up")), "");
    writeFile(r.work / "src" / "a.txt", "changed\n");
    EXPECT_NE(r.run("check --download " + quoted(r.work / "src") + " " + r.remote("up")), "");
}

// Deleting through sync hides the names (b2_hide_file); a changed file gets a
// new version beside the old one.
TEST(DevServerRclone, SyncWithDeletesHidesTheRemovedNames)
{
    NEED_RCLONE();
    Rclone r;
    writeFile(r.work / "src" / "keep.txt", "keep\n");
    writeFile(r.work / "src" / "gone.txt", "gone\n");
    writeFile(r.work / "src" / "edit.txt", "first\n");
    ASSERT_EQ(r.run("sync " + quoted(r.work / "src") + " " + r.remote("s")), "");
    std::filesystem::remove(r.work / "src" / "gone.txt");
    writeFile(r.work / "src" / "edit.txt", "second version\n");
    ASSERT_EQ(r.run("sync " + quoted(r.work / "src") + " " + r.remote("s")), "");

    EXPECT_FALSE(r.download("s/gone.txt"));
    EXPECT_EQ(r.download("s/edit.txt"), "second version\n");
    EXPECT_EQ(r.download("s/keep.txt"), "keep\n");
    EXPECT_EQ(r.versions(), (std::vector<std::pair<std::string, std::string>>{{"s/edit.txt", "upload"},
                                                                              {"s/edit.txt", "upload"},
                                                                              {"s/gone.txt", "hide"},
                                                                              {"s/gone.txt", "upload"},
                                                                              {"s/keep.txt", "upload"}}));
    EXPECT_EQ(r.run("check --download " + quoted(r.work / "src") + " " + r.remote("s")), "");
}

// touch, moveto, copyto and a copy where only the local modification time
// changed all go through b2_copy_file.
TEST(DevServerRclone, ServerSideCopiesTouchAndMove)
{
    NEED_RCLONE();
    Rclone r;
    writeFile(r.work / "src" / "song.mp3", std::string(10'000, 's'));
    ASSERT_EQ(r.run("copy " + quoted(r.work / "src") + " " + r.remote("m")), "");
    const auto before = r.fileInfo("m/song.mp3")["fileInfo"].value("src_last_modified_millis", "");

    ASSERT_EQ(r.run("touch --timestamp 2020-01-02T03:04:05 " + r.remote("m/song.mp3")), "");
    EXPECT_EQ(r.fileInfo("m/song.mp3")["fileInfo"]["src_last_modified_millis"], "1577934245000");
    EXPECT_EQ(r.download("m/song.mp3"), std::string(10'000, 's'));
    ASSERT_EQ(r.run("touch " + r.remote("m/new-empty.txt")), "");
    EXPECT_EQ(r.download("m/new-empty.txt"), "");

    // Same bytes, newer local time: rclone sets the time with a copy.
    std::filesystem::last_write_time(r.work / "src" / "song.mp3",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_EQ(r.run("copy " + quoted(r.work / "src") + " " + r.remote("m")), "");
    EXPECT_NE(r.fileInfo("m/song.mp3")["fileInfo"]["src_last_modified_millis"], "1577934245000");
    EXPECT_NE(r.fileInfo("m/song.mp3")["fileInfo"]["src_last_modified_millis"], before);

    ASSERT_EQ(r.run("copyto " + r.remote("m/song.mp3") + " " + r.remote("m/copy.mp3")), "");
    ASSERT_EQ(r.run("moveto " + r.remote("m/song.mp3") + " " + r.remote("m/moved.mp3")), "");
    EXPECT_FALSE(r.download("m/song.mp3"));
    EXPECT_EQ(r.download("m/moved.mp3"), std::string(10'000, 's'));
    EXPECT_EQ(r.download("m/copy.mp3"), std::string(10'000, 's'));
}

// Files above the upload cut-off go up in parts (b2_start_large_file,
// b2_get_upload_part_url, b2_upload_part, b2_finish_large_file).
TEST(DevServerRclone, LargeFilesGoUpInParts)
{
    NEED_RCLONE();
    Rclone r;
    std::string content(12 * 1024 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(r.work / "src" / "parts.bin", content);
    ASSERT_EQ(r.run("copy --b2-upload-cutoff 5M --b2-chunk-size 5M " + quoted(r.work / "src") + " " + r.remote("l")),
              "");
    const auto info = r.fileInfo("l/parts.bin");
    EXPECT_EQ(info["contentSha1"], "none"); // as B2 answers for a large file
    EXPECT_EQ(info["fileInfo"]["large_file_sha1"], sha1Hex(content));
    EXPECT_TRUE(r.download("l/parts.bin") == content);
    EXPECT_EQ(r.run("check --download " + quoted(r.work / "src") + " " + r.remote("l")), "");
    // Nothing unfinished is left behind.
    const auto account = r.h.authorizeStorage();
    auto unfinished = r.h.storageJson("/b2api/v2/b2_list_unfinished_large_files",
                                      {{"bucketId", r.h.bucketId(account, r.bucket)}}, account);
    EXPECT_TRUE(unfinished["files"].empty()) << unfinished.dump();

    // A real 300 MiB file with rclone's own settings (cut-off 200 MiB); too
    // slow under the sanitizers, where the 12 MiB file above covers the calls.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#endif
    std::filesystem::remove(r.work / "src" / "parts.bin");
    {
        std::ofstream big(r.work / "src" / "big.bin", std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (int i = 0; i < 300; ++i) {
            block[0] = static_cast<char>(i);
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ASSERT_EQ(r.run("copy " + quoted(r.work / "src") + " " + r.remote("big")), "");
    EXPECT_EQ(r.fileInfo("big/big.bin")["contentLength"], 300 * 1024 * 1024);
    EXPECT_EQ(r.fileInfo("big/big.bin")["contentSha1"], "none");
    EXPECT_EQ(r.run("check " + quoted(r.work / "src") + " " + r.remote("big")), "");
}

TEST(DevServerB2Clients, LibraryAndCommandLineTool)
{
    if (std::system("/usr/bin/python3 -c 'import b2sdk.v2' > /dev/null 2>&1") != 0 ||
        std::system("/usr/bin/python3 -c 'import b2.console_tool' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "B2's Python library (python3-b2sdk) or command-line tool (backblaze-b2) is not installed";
    // Files above 5,000,000 bytes go up as large files.
    Harness h([](Options& o) { o.recommendedPartSize = 5'000'000; });
    const auto work = h.dataDir() / "b2";
    std::filesystem::create_directories(work);
    const std::string command = "/usr/bin/python3 " + quoted(std::filesystem::path(zirv::buildpaths::devserverTestDir) / "b2_clients.py") +
                                " " + h.server->storageUrl() + " " + h.server->fullKeyId() + " " +
                                h.server->fullApplicationKey() + " " + quoted(work) + " > " + quoted(work / "log") +
                                " 2>&1";
    const int status = std::system(command.c_str());
    std::stringstream log;
    log << std::ifstream(work / "log").rdbuf();
    EXPECT_EQ(status, 0) << log.str();
    EXPECT_NE(log.str().find("all steps passed"), std::string::npos) << log.str();
}

} // namespace
} // namespace zirv::devserver::test
