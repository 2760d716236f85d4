// What a drop takes: the typed form (QMimeDatabase) for what can be typed,
// the file-reference rules for the rest; the intake runs off the main thread.

#include "app/window/shell/DropIntake.h"

#include "app/core/MainThread.h"
#include "app/core/NotificationHub.h"
#include "upload/ContentCache.h"
#include "tests/support/EventPump.h"
#include "tests/support/StdoutTap.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QMimeData>

#include <future>
#include <mutex>
#include <thread>

using namespace zirv;
using namespace zirv::test;
using namespace zirv::window;
using namespace std::chrono_literals;

namespace {

// Records what the intake was handed, and on which thread.
struct Recorder {
    // Guards files, folders and anyOnMain, because the intake calls the recording lambdas from its
    // worker threads rather than from the main thread.
    std::mutex mutex;
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
    // Latches to true the first time any callback runs on the main thread and never goes back, so
    // a single main-thread take fails the test.
    bool anyOnMain = false;
    // Optional hook run at the start of every take, before the lock is taken, so a hook that
    // blocks, as in ALongIntakeNeverHoldsTheMainThread, holds a worker without holding the mutex.
    std::function<void()> whileTaking;

    // Builds a Target whose file and folder callbacks record into files and folders, and whose
    // third member, the stop callback, is null.
    DropIntake::Target target()
    {
        // Takes a pointer to a vector member so one lambda body serves both lists; each call
        // returns a callback bound to that member.
        const auto take = [this](std::vector<std::filesystem::path> Recorder::*into) {
            return [this, into](const std::filesystem::path& location) {
                if (whileTaking)
                    whileTaking();
                std::lock_guard lock(mutex);
                anyOnMain = anyOnMain || isMainThread();
                (this->*into).push_back(location);
            };
        };
        return {take(&Recorder::files), take(&Recorder::folders), nullptr};
    }
};

// Turns a filesystem path into a file URL, using QFile::decodeName to read the native path bytes
// as a QString.
QUrl urlOf(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QFile::decodeName(path.c_str()));
}


// Splits captured stdout on '\n', and a trailing newline adds no empty entry: "a\nb\n" gives
// {"a","b"}, "\n\n" gives {"",""}, and an empty string gives {}.
std::vector<std::string> consoleLines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // On the last piece end is npos, so end - start wraps to a huge count, and substr clamps
        // it to the rest of the string.
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// The intake is declared after recorder and dir, so it is destroyed first, and its workers finish
// before the objects their callbacks touch go away.
class Drop : public ::testing::Test {
protected:
    Recorder recorder;
    TempDir dir;
    std::unique_ptr<DropIntake> intake = std::make_unique<DropIntake>(recorder.target());

    // Waits until nothing is queued and the worker pool is idle, so the recorder and console can
    // be read without racing the workers.
    void settle()
    {
        // An ASSERT in a helper returns only from settle, not from the calling test.
        ASSERT_TRUE(pumpUntil([&] { return intake->pendingItems() == 0; }));
        intake->workers().waitForDone();
    }
};

} // namespace

TEST_F(Drop, MixedDropTakesTheFileAndTheFolderAndReportsTheTextFile)
{
    // The .mp3 name plus content that begins with an ID3 tag gives the typed form an audio file to
    // take.
    const auto mp3 = dir.write("song.mp3", QByteArray("ID3") + QByteArray(200, 'x'));
    const auto folder = dir.mkdir("class");
    const auto text = dir.write("notes.txt", "just words\n");
    std::vector<bool> addingSeen;
    // Records every change of isAddingFiles, so the test can check the exact on/off sequence one
    // drop produces.
    QObject::connect(intake.get(), &DropIntake::isAddingFilesChanged,
                     [&] { addingSeen.push_back(intake->isAddingFiles()); });

    QMimeData data;
    data.setUrls({urlOf(mp3), urlOf(folder), urlOf(text)});
    ASSERT_TRUE(DropIntake::canAccept(data));
    bool accepted = false;
    std::string console;
    {
        // Stdout is captured only while the tap lives, so the text is read inside the same scope.
        StdoutTap tap;
        accepted = intake->drop(data);
        settle();
        console = tap.text();
    }
    EXPECT_FALSE(intake->isAddingFiles());
    EXPECT_TRUE(accepted);
    // Only the text file is reported, on exactly one line that names its detected type; the mp3
    // and the folder print nothing.
    EXPECT_EQ(consoleLines(console), std::vector<std::string>{"onDrop INVALID identifier = text/plain"});
    EXPECT_EQ(recorder.files, std::vector<std::filesystem::path>{mp3});
    EXPECT_EQ(recorder.folders, std::vector<std::filesystem::path>{folder});
    EXPECT_FALSE(recorder.anyOnMain);
    // Exactly two changes for the whole batch: on when the drop starts and off once it is taken.
    EXPECT_EQ(addingSeen, (std::vector<bool>{true, false}));
}

TEST_F(Drop, TypedFormTakesEachMediaTypeByItsType)
{
    const struct {
        std::filesystem::path fixture;
        const char* name;
    } media[] = {
        {fixturePath("tone-id3v2.mp3"), "tone.mp3"},
        {fixturePath("tone.m4a"), "tone.m4a"},
        {fixturePath("notes.pdf"), "notes.pdf"},
        // Typed by name, whatever the case of the extension.
        {fixturePath("tone-id3v2.mp3"), "LOUD.MP3"},
    };
    QList<QUrl> urls;
    std::vector<std::filesystem::path> expected;
    // The expectation holds the drop order, so the files must reach the target in the order they
    // were dropped.
    for (const auto& m : media) {
        const auto path = dir / m.name;
        std::filesystem::copy_file(m.fixture, path);
        urls.push_back(urlOf(path));
        expected.push_back(path);
    }
    bool accepted = false;
    std::string console;
    {
        StdoutTap tap;
        accepted = intake->drop(urls);
        settle();
        console = tap.text();
    }
    EXPECT_TRUE(accepted);
    // Every file is typed, so nothing is reported at all.
    EXPECT_EQ(console, "");
    EXPECT_EQ(recorder.files, expected);
    EXPECT_TRUE(recorder.folders.empty());
}

TEST_F(Drop, FileReferenceRulesAreCaseSensitiveAndTakeFoldersByWhatTheyAre)
{
    const auto upperFile = dir.write("SONG.MP3", "x");
    const auto upperFolder = dir.mkdir("ALBUM.MP3");
    const auto lower = dir.write("song.mp3", "x");
    const auto pdf = dir.write("a.pdf", "x");
    const auto text = dir.write("a.txt", "x");

    struct Case {
        std::filesystem::path path;
        bool file;
        bool folder;
        bool accepted;
        std::string console;
    };
    // Each case gives: taken as a file, taken as a folder, drop's return value, and console text.
    // SONG.MP3 and a.txt are refused, the folder ALBUM.MP3 goes to the folder callback despite its
    // name, and lower-case mp3 and pdf are taken whatever their one-byte content.
    const Case cases[] = {
        {upperFile, false, false, false, "something ignored: " + urlOf(upperFile).toString().toStdString() + "\n"},
        {upperFolder, false, true, false, ""},
        {lower, true, false, true, ""},
        {pdf, true, false, true, ""},
        {text, false, false, false, "something ignored: " + urlOf(text).toString().toStdString() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The fixture's intake and recorder serve every case, so the lists are emptied before each
        // drop.
        recorder.files.clear();
        recorder.folders.clear();
        bool accepted = false;
        std::string console;
        {
            StdoutTap tap;
            accepted = intake->dropFileReferences({urlOf(c.path)});
            settle();
            console = tap.text();
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_FALSE(intake->isAddingFiles());
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(recorder.files.size(), c.file ? 1u : 0u);
        EXPECT_EQ(recorder.folders.size(), c.folder ? 1u : 0u);
    }
}

TEST_F(Drop, WhatCannotBeTypedFallsBackToTheFileReferenceRules)
{
    // No such file: only the name can tell, case-sensitively.
    const auto missingUpper = dir / "gone.MP3";
    // This path is never created.
    const auto missing = dir / "gone.mp3";
    // Content and name of no known type.
    const auto unknown = dir.write("blob", QByteArray("\x9e\x00\x83\x00\xc7q\x00\x11", 8).repeated(8));
    std::string console;
    bool accepted = false;
    {
        StdoutTap tap;
        accepted = intake->drop({urlOf(missingUpper), urlOf(missing), urlOf(unknown)});
        settle();
        console = tap.text();
    }
    // The drop counts as accepted because one of the three URLs, gone.mp3, was taken.
    EXPECT_TRUE(accepted);
    EXPECT_EQ(consoleLines(console),
              (std::vector<std::string>{"something ignored: " + urlOf(missingUpper).toString().toStdString(),
                                        "something ignored: " + urlOf(unknown).toString().toStdString()}));
    EXPECT_EQ(recorder.files, std::vector<std::filesystem::path>{missing});

    // A URL that is not a local file is not taken.
    recorder.files.clear();
    {
        StdoutTap tap;
        // A drop whose only URL is not a local file returns false and reports the URL as given.
        accepted = intake->drop({QUrl(QStringLiteral("https://example.org/a.mp3"))});
        settle();
        console = tap.text();
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(console, "something ignored: https://example.org/a.mp3\n");
    EXPECT_TRUE(recorder.files.empty());
}

TEST_F(Drop, ALongIntakeNeverHoldsTheMainThread)
{
    // Opened at the end, or by the guard should the test stop early (the
    // intake waits for its workers when it goes).
    auto release = std::make_shared<std::promise<void>>();
    // Shared so every copy of the whileTaking lambda, on any worker, can wait on the same gate.
    std::shared_future<void> gate = release->get_future().share();
    recorder.whileTaking = [gate] { gate.wait(); };
    // Its deleter opens the gate at the end of the test body, before the fixture destroys the
    // intake, which waits for its workers; otherwise a failed EXPECT would leave workers blocked
    // and the teardown would hang.
    const std::shared_ptr<void> guard(nullptr, [release](void*) {
        try {
            // After the explicit set_value further down, a second set_value throws future_error,
            // which is swallowed here.
            release->set_value();
        } catch (const std::future_error&) {
        }
    });
    const auto folder = dir.mkdir("big");
    // These files sit inside the folder, so the recorder sees them only through the one folder
    // callback.
    for (int i = 0; i < 3; ++i)
        dir.write("big/" + std::to_string(i) + ".mp3", "x");

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(intake->drop({urlOf(folder), urlOf(dir / "big" / "0.mp3")}));
    // Returning in under a second shows drop does not wait for the blocked take.
    EXPECT_LT(clock.elapsed(), 1000);
    // The event loop keeps turning while the intake is held.
    bool turned = false;
    runOnMain([&] { turned = true; });
    EXPECT_TRUE(pumpUntil([&] { return turned; }, 1s));
    // Both dropped items are still pending while the gate holds the worker.
    EXPECT_EQ(intake->pendingItems(), 2);
    release->set_value();
    settle();
    EXPECT_EQ(recorder.folders.size(), 1u);
    EXPECT_EQ(recorder.files.size(), 1u);
}

TEST(DropAcceptance, OnlyDragsCarryingUrlsAreAccepted)
{
    QMimeData text;
    text.setText(QStringLiteral("/music/a.mp3"));
    EXPECT_FALSE(DropIntake::canAccept(text));
    QMimeData none;
    none.setUrls({});
    EXPECT_FALSE(DropIntake::canAccept(none));
}

TEST(DropIntakeClosing, AskTheTakeInProgressToStopAndSkipsTheItemsStillQueued)
{
    // The window closes while a large folder is being taken: the intake must
    // not wait for every file of it, nor start the drops queued behind it.
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> folderStarted{false};
    std::atomic<int> filesTaken{0};
    // The members, in order: file callback, folder callback, stop callback.
    DropIntake::Target target{
        [&](const std::filesystem::path&) { filesTaken.fetch_add(1); },
        [&](const std::filesystem::path&) {
            folderStarted = true;
            // A long folder: ends at once when asked to stop, else after 5 s.
            QElapsedTimer waited;
            waited.start();
            // Polls every millisecond, so the folder take ends soon after stop is called.
            while (!stopAsked && waited.elapsed() < 5000)
                std::this_thread::sleep_for(1ms);
        },
        [&] { stopAsked = true; },
    };
    TempDir dir;
    const auto folder = dir.mkdir("album");
    const auto song = dir.write("song.mp3", "x");
    auto intake = std::make_unique<DropIntake>(std::move(target));
    // Two separate drops; the song's drop queues behind the slow folder.
    intake->dropFileReferences({urlOf(folder)});
    intake->dropFileReferences({urlOf(song)});
    // Closes only once a worker is inside the folder take, so the test covers stopping a take in
    // progress.
    ASSERT_TRUE(pumpUntil([&] { return folderStarted.load(); }));

    QElapsedTimer closing;
    closing.start();
    intake.reset();
    // Well under the folder's 5 s, so the destructor did not wait out the folder.
    EXPECT_LT(closing.elapsed(), 2000);
    EXPECT_TRUE(stopAsked);
    // The queued song was never handed to the target.
    EXPECT_EQ(filesTaken.load(), 0);
}

TEST(DropIntakeClosing, AnEngineToldToStopTakesNothingMore)
{
    TempDir dir;
    for (int i = 0; i < 3; ++i)
        dir.write("album/song" + std::to_string(i) + ".mp3", QByteArray(64, char('a' + i)));
    NotificationHub hub;
    ContentCache cache(hub);
    DropIntake::Target target = DropIntake::targetFor(cache);
    target.addMediaFile(dir / "album/song0.mp3");
    EXPECT_EQ(cache.mediaItemsList.snapshot().size(), 1u);
    // Calling an empty std::function throws, so the test requires targetFor to supply a stop
    // callback.
    ASSERT_TRUE(target.stop);
    target.stop();
    target.addMediaFolder(dir / "album");
    target.addMediaFile(dir / "album/song1.mp3");
    // Still one item: neither the folder nor the later file was added after stop.
    EXPECT_EQ(cache.mediaItemsList.snapshot().size(), 1u);
}
