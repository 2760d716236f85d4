/*
 * Tests how the engine takes in dropped files and folders. It covers which extensions become
 * items, a new item's first values and checksum format, storage file names, merging by content
 * (also from several threads at once), the order and limits of the folder walk, how links are
 * handled, and the skipping of entries that cannot be read. Each test gets a fresh hub, a counter
 * of the posts on it, an engine on that hub and a temporary directory. addMediaFile and
 * addMediaFolder add items before they return, but their announcements are only counted once the
 * event loop has been pumped. ContentCache::collectMediaFiles is also called directly, so the
 * folder walk can be checked apart from item creation.
 */
#include "UploadTestSupport.h"

#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "upload/Checksum.h"
#include "upload/ContentCache.h"
#include "upload/MediaTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

using namespace zirv;
using namespace zirv::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// posts and cache both take hub, and members are built in declaration order, so hub must come
// first and posts is listening before the engine exists.
class Intake : public ::testing::Test {
protected:
    NotificationHub hub;
    ModifiedCounter posts{hub};
    ContentCache cache{hub};
    TempDir dir;

    // The items' file locations, in the engine's list order.
    std::vector<fs::path> locations() const
    {
        std::vector<fs::path> result;
        for (const MediaItemRef& item : cache.mediaItemsList.snapshot())
            result.push_back(item->fileLocation);
        return result;
    }
    // The directory listing's own order of the given names, as paths.
    std::vector<fs::path> inListingOrder(const fs::path& folder, std::set<std::string> names) const
    {
        // directory_iterator's order is unspecified, so expected orders are built from the real
        // listing instead of sorted names.
        std::vector<fs::path> result;
        for (const auto& entry : fs::directory_iterator(folder))
            if (names.count(entry.path().filename().string()))
                result.push_back(entry.path());
        return result;
    }
};

// A null mediaType means the file must not become an item.
struct ExtensionCase {
    const char* name;
    std::optional<int64_t> mediaType;
};

} // namespace

TEST_F(Intake, ExtensionsDecideTheMediaTypeExactly)
{
    // Matching is case-sensitive and uses only the last extension: "Track.MP3" and "Track.mp3.bak"
    // are refused. A name made only of "mp3", or one ending in a bare dot, is refused too, while
    // ".track.mp3" is taken.
    const ExtensionCase cases[] = {
        {"Track.mp3", mediaTypeAudio},
        {"Track.m4a", mediaTypeAudio},
        {"Notes.pdf", mediaTypeChoreography},
        {".track.mp3", mediaTypeAudio},
        {"two.dots.mp3", mediaTypeAudio},
        {"Track.MP3", std::nullopt},
        {"Notes.PDF", std::nullopt},
        {"clip.mp4", std::nullopt},
        {"song.wav", std::nullopt},
        {"mp3", std::nullopt},
        {"Track.mp3.bak", std::nullopt},
        {"Track.", std::nullopt},
    };
    // Each file gets its own content, so merging by content never folds two cases into one item.
    int seed = 0;
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write(c.name, contentOf(++seed));
        cache.addMediaFile(file);
        const auto items = itemsAt(cache, file);
        if (!c.mediaType) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->mediaType, *c.mediaType);
    }
}

TEST_F(Intake, NewItemHasItsInitialValuesAndIsAnnouncedOnTheMainThread)
{
    const QByteArray content = contentOf(1, 1000);
    const fs::path file = dir.write("Track.mp3", content);
    cache.addMediaFile(file);

    ASSERT_EQ(cache.mediaItemsList.count(), 1u);
    const MediaItemRef item = cache.mediaItemsList.snapshot().front();
    // The item's checksum is the one fileChecksum computes for the same file, and its uniqueId is
    // that same string.
    EXPECT_EQ(item->checksum, fileChecksum(file)->checksum);
    EXPECT_EQ(item->uniqueId, item->checksum);
    EXPECT_EQ(item->fileLocation, file);
    EXPECT_EQ(item->size, content.size());
    EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
    EXPECT_FALSE(item->isCurrentlyProcessing);
    EXPECT_EQ(item->runningTime, 0.0f);
    EXPECT_EQ(item->itemMetadataTrackNumber, 0);
    EXPECT_TRUE(item->itemMetadataTitle.isEmpty());
    EXPECT_TRUE(item->errorMessage.isEmpty());
    EXPECT_TRUE(item->backblazeBucketId.isEmpty());

    // Nothing is counted until the loop is pumped; then exactly one post arrives, on the main
    // thread.
    EXPECT_EQ(posts.count(), 0) << "the announcement is handed to the main thread, not made inline";
    ASSERT_TRUE(pumpUntil([&] { return posts.count() == 1; }));
    EXPECT_TRUE(posts.allOnMainThread());
}

TEST_F(Intake, ChecksumIsSha256HexThenTheSizeInSixteenDigits)
{
    struct Case {
        QByteArray content;
        QString expected;
    };
    // Each expected value is 64 hex digits of digest followed by the byte count in 16 decimal
    // digits: "abc" is 3 bytes, giving "...0000000000000003", 80 characters in all.
    const Case cases[] = {
        {QByteArray(),
         QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                        "0000000000000000")},
        {QByteArray("abc"),
         QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                        "0000000000000003")},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.write("f.bin", c.content);
        const auto checksum = fileChecksum(file);
        ASSERT_TRUE(checksum.has_value());
        EXPECT_EQ(checksum->checksum, c.expected);
        EXPECT_EQ(checksum->checksum.size(), 80);
    }
    // The size part of a 1,234,567-byte file: nine zeros, then the count.
    const fs::path large = dir.write("large.bin", QByteArray(1234567, 'z'));
    // The suffix shows the count is decimal: 1234567 written in hex would end "12D687" instead.
    EXPECT_TRUE(fileChecksum(large)->checksum.endsWith(QStringLiteral("0000000001234567")));
}

TEST_F(Intake, EmptyFileBecomesAnItemOfSizeZero)
{
    const fs::path file = dir.write("Empty.mp3", "");
    cache.addMediaFile(file);
    const auto items = itemsAt(cache, file);
    ASSERT_EQ(items.size(), 1u);
    // An empty file is not refused; its checksum still has 80 characters, and its size part is
    // sixteen zeros.
    EXPECT_EQ(items[0]->size, 0);
    EXPECT_EQ(items[0]->checksum.size(), 80);
    EXPECT_TRUE(items[0]->checksum.endsWith(QString(16, QLatin1Char('0'))));
}

TEST_F(Intake, StorageFileNamesFollowThePatternAndAreUnique)
{
    // "zirv2", then 32 uppercase hex digits, then the dropped file's own extension.
    const QRegularExpression pattern(QStringLiteral("^zirv2[0-9A-F]{32}\\.(mp3|m4a|pdf)$"));
    const char* names[] = {"a.mp3", "b.m4a", "c.pdf"};
    // Sixty files with distinct content, cycling through the three extensions ("0a.mp3", "1b.m4a",
    // "2c.pdf", ...).
    for (int i = 0; i < 60; ++i)
        cache.addMediaFile(dir.write(std::to_string(i) + names[i % 3], contentOf(i)));
    ASSERT_EQ(cache.mediaItemsList.count(), 60u);

    std::set<QString> seen;
    for (const MediaItemRef& item : cache.mediaItemsList.snapshot()) {
        EXPECT_TRUE(pattern.match(item->backblazeFileName).hasMatch()) << item->backblazeFileName.toStdString();
        EXPECT_TRUE(item->backblazeFileName.endsWith(
            QString::fromStdString("." + extensionOf(item->fileLocation))));
        seen.insert(item->backblazeFileName);
    }
    // All 60 storage names differ.
    EXPECT_EQ(seen.size(), 60u);
}

TEST_F(Intake, DuplicateContentGivesOneItemAndLeavesTheFirstUntouched)
{
    const QByteArray content = contentOf(7, 500);
    const fs::path first = dir.write("one/Track.mp3", content);
    cache.addMediaFile(first);
    ASSERT_EQ(cache.mediaItemsList.count(), 1u);
    const MediaItemRef original = cache.mediaItemsList.snapshot().front();
    // Even a failed item keeps its state when its content is dropped again.
    original->currentStatus = ProcessingState::processingCompletedError;
    original->errorMessage = QStringLiteral("failed");

    // The same path again, plus copies with a different name, a different audio extension and even
    // a pdf extension; all hold the same bytes and must merge into the first item.
    const fs::path drops[] = {first, dir.write("two/Other name.m4a", content),
                              dir.write("three/Notes.pdf", content)};
    for (const fs::path& drop : drops)
        cache.addMediaFile(drop);

    ASSERT_EQ(cache.mediaItemsList.count(), 1u);
    const MediaItemRef kept = cache.mediaItemsList.snapshot().front();
    // The very same item object is kept, with its first location and its error state.
    EXPECT_EQ(kept, original);
    EXPECT_EQ(kept->fileLocation, first);
    EXPECT_EQ(kept->currentStatus, ProcessingState::processingCompletedError);
    // After the first post the loop is turned once more to catch any late post; four drops bring
    // only one announcement.
    ASSERT_TRUE(pumpUntil([&] { return posts.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.count(), 1);
}

TEST_F(Intake, EqualContentFromEightThreadsAtOnceGivesOneItem)
{
    const QByteArray content = contentOf(9, 256 * 1024);
    const fs::path shared = dir.write("shared.mp3", content);
    std::vector<fs::path> copies;
    for (int i = 0; i < 8; ++i)
        copies.push_back(dir.write("copy" + std::to_string(i) + ".mp3", content));

    // Two rounds: eight threads adding one path, then eight threads adding eight copies. The
    // second round's content matches the first round's item, so the count stays at one.
    for (const auto& targets : {std::vector<fs::path>(8, shared), copies}) {
        std::vector<std::thread> threads;
        for (const fs::path& target : targets)
            threads.emplace_back([&, target] { cache.addMediaFile(target); });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(cache.mediaItemsList.count(), 1u);
    }
    ASSERT_TRUE(pumpUntil([&] { return posts.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.count(), 1);
    EXPECT_TRUE(posts.allOnMainThread());
}

TEST_F(Intake, SubFolderResultsComeBeforeTheFolderOwnFiles)
{
    dir.write("drop/b.mp3", contentOf(1));
    dir.write("drop/a.pdf", contentOf(2));
    dir.write("drop/sub/c.m4a", contentOf(3));
    dir.write("drop/sub/d.txt", contentOf(4));
    dir.write("drop/other/e.mp3", contentOf(5));
    const fs::path drop = dir / "drop";

    cache.addMediaFolder(drop);

    // Sub-folder blocks in listing order, then the folder's own files in
    // listing order; nothing is sorted.
    std::vector<fs::path> expected;
    // Sub-folder blocks follow the listing's order of "sub" and "other"; d.txt has no allowed
    // extension and adds nothing.
    for (const fs::path& sub : inListingOrder(drop, {"sub", "other"}))
        expected.push_back(sub / (sub.filename() == "sub" ? "c.m4a" : "e.mp3"));
    for (const fs::path& own : inListingOrder(drop, {"b.mp3", "a.pdf"}))
        expected.push_back(own);
    EXPECT_EQ(locations(), expected);
    // The direct walk returns the same order in which the engine added the items.
    EXPECT_EQ(ContentCache::collectMediaFiles(drop, allowedExtensions()), expected);
}

TEST_F(Intake, HiddenEntriesAndTenLevelsOfNestingAreCollected)
{
    // Builds drop/level1/.../level10 for the file ten folders down.
    fs::path deep = "drop";
    for (int level = 1; level <= 10; ++level)
        deep /= "level" + std::to_string(level);
    const fs::path deepFile = dir.write(deep / "deep.m4a", contentOf(1));
    const fs::path hiddenFile = dir.write("drop/.track.mp3", contentOf(2));
    const fs::path inHiddenFolder = dir.write("drop/.hidden/inside.pdf", contentOf(3));

    cache.addMediaFolder(dir / "drop");
    EXPECT_THAT(locations(), UnorderedElementsAre(deepFile, hiddenFile, inHiddenFolder));
}

TEST_F(Intake, LinksToTheFolderOrAParentAreNotFollowed)
{
    const fs::path a = dir.write("drop/a.mp3", contentOf(1));
    const fs::path b = dir.write("drop/sub/b.mp3", contentOf(2));
    // Links to the folder itself, to a parent, to the folder under a ".mp3" name, and to nothing;
    // none of them may add an entry or loop.
    fs::create_directory_symlink(".", dir / "drop/self");
    fs::create_directory_symlink("..", dir / "drop/sub/parent");
    fs::create_directory_symlink(dir / "drop", dir / "drop/sub/absolute.mp3");
    fs::create_symlink("missing.mp3", dir / "drop/dangling.mp3");

    const auto collected = ContentCache::collectMediaFiles(dir / "drop", allowedExtensions());
    EXPECT_THAT(collected, UnorderedElementsAre(b, a));
    // b comes first because sub-folder results precede the folder's own files.
    EXPECT_EQ(collected.front(), b);
}

// A link in a dropped folder is taken only as a file of that folder: an
// unpacked archive may hold "track.mp3 -> ~/.ssh/id_rsa". A link dropped by
// itself is the user's own choice and is followed.
TEST_F(Intake, LinksInAFolderAreTakenOnlyToFilesInsideIt)
{
    const fs::path a = dir.write("drop/a.mp3", contentOf(1));
    const fs::path inside = dir.write("drop/sub/inside.mp3", contentOf(2));
    const fs::path secret = dir.write("private/secret.mp3", contentOf(3));
    // The alias to a file inside the folder adds no entry of its own and is not refused: only
    // inside.mp3 and a.mp3 come back.
    fs::create_symlink("sub/inside.mp3", dir / "drop/alias.mp3");
    fs::create_symlink(secret, dir / "drop/absolute.mp3");
    fs::create_symlink("../../private/secret.mp3", dir / "drop/sub/relative.mp3");
    fs::create_symlink("missing.mp3", dir / "drop/dangling.mp3");
    dir.write("drop/notes.txt", "not media");
    fs::create_symlink("notes.txt", dir / "drop/disguised.mp3");
    // A folder reached through a link is taken as its own target.
    fs::create_directory_symlink(dir / "drop", dir / "linked-drop");

    // Walking the folder and walking a link to it must give the same files and the same refusals.
    for (const fs::path& dropped : {dir / "drop", dir / "linked-drop"}) {
        SCOPED_TRACE(dropped.string());
        // Refused entries are reported through this out-parameter, each with its path and a reason
        // text.
        std::vector<ContentCache::Unreadable> unreadable;
        const auto collected = ContentCache::collectMediaFiles(dropped, allowedExtensions(), &unreadable);
        std::vector<std::string> names;
        for (const fs::path& file : collected)
            names.push_back(file.filename().string());
        EXPECT_THAT(names, UnorderedElementsAre("inside.mp3", "a.mp3"));
        std::vector<std::pair<std::string, QString>> refused;
        for (const auto& entry : unreadable)
            refused.emplace_back(entry.path.filename().string(), entry.reason);
        EXPECT_THAT(refused,
                    UnorderedElementsAre(
                        std::pair<std::string, QString>("absolute.mp3", "it is a link to a file outside the folder"),
                        std::pair<std::string, QString>("relative.mp3", "it is a link to a file outside the folder"),
                        std::pair<std::string, QString>("dangling.mp3", "it is a link to nothing"),
                        std::pair<std::string, QString>("disguised.mp3", "it is a link to a file of another kind")));
    }

    // The folder drop leaves out the outside link, but dropping that link by itself adds an item
    // whose location is the link's own path.
    cache.addMediaFolder(dir / "drop");
    EXPECT_THAT(locations(), UnorderedElementsAre(inside, a));
    cache.addMediaFile(dir / "drop/absolute.mp3");
    EXPECT_THAT(locations(), UnorderedElementsAre(inside, a, dir / "drop/absolute.mp3"));
}

// A file listed in a folder that is then replaced by a link is not followed.
TEST_F(Intake, AFolderFileReplacedByALinkIsNotFollowed)
{
    const fs::path file = dir.write("drop/track.mp3", contentOf(1));
    const fs::path secret = dir.write("private/secret.mp3", contentOf(2));
    const auto collected = ContentCache::collectMediaFiles(dir / "drop", allowedExtensions());
    ASSERT_THAT(collected, ElementsAre(file));
    fs::remove(file);
    fs::create_symlink(secret, file);
    // Links::refuse asks that a link found at this path not be followed, so the swapped-in link
    // adds no item.
    cache.addMediaFile(file, Links::refuse);
    EXPECT_EQ(cache.mediaItemsList.count(), 0u);
}

TEST_F(Intake, OnlyReadableRegularFilesBecomeItems)
{
    const fs::path fifo = dir / "drop/x.mp3";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir / "drop/folder.mp3");
    const fs::path unreadable = dir.write("drop/locked.mp3", contentOf(1));
    fs::permissions(unreadable, fs::perms::none);
    // Whoever runs the tests may read anything (root does).
    const bool readable = ::access(unreadable.c_str(), R_OK) == 0;
    const fs::path plain = dir.write("drop/plain.mp3", contentOf(2));

    // None of these may block or leave an item behind.
    cache.addMediaFile(fifo);
    // A folder named like audio, a path that does not exist, and a file with no permissions; a
    // FIFO is tried first and must not block.
    cache.addMediaFile(dir / "drop/folder.mp3");
    cache.addMediaFile(dir / "drop/vanished.mp3");
    cache.addMediaFile(unreadable);
    // The locked file becomes an item only when the current user can read it anyway.
    EXPECT_EQ(cache.mediaItemsList.count(), readable ? 1u : 0u);

    cache.addMediaFolder(dir / "drop");
    if (readable)
        EXPECT_THAT(locations(), UnorderedElementsAre(unreadable, plain));
    else
        EXPECT_THAT(locations(), ElementsAre(plain));
    fs::permissions(unreadable, fs::perms::owner_all);
}

TEST_F(Intake, FileVanishedBetweenListingAndReadingIsSkipped)
{
    const fs::path gone = dir.write("drop/gone.mp3", contentOf(1));
    const fs::path kept = dir.write("drop/kept.mp3", contentOf(2));
    const auto collected = ContentCache::collectMediaFiles(dir / "drop", allowedExtensions());
    ASSERT_EQ(collected.size(), 2u);
    fs::remove(gone);
    for (const fs::path& file : collected)
        cache.addMediaFile(file);
    EXPECT_THAT(locations(), ElementsAre(kept));
}

TEST_F(Intake, FoldersThatCannotBeListedContributeNothing)
{
    const fs::path file = dir.write("file.mp3", contentOf(1));
    EXPECT_TRUE(ContentCache::collectMediaFiles(dir / "missing", allowedExtensions()).empty());
    EXPECT_TRUE(ContentCache::collectMediaFiles(file, allowedExtensions()).empty());
    cache.addMediaFolder(dir / "missing");
    EXPECT_EQ(cache.mediaItemsList.count(), 0u);

    // A sub-folder that cannot be listed drops out; the rest proceeds.
    const fs::path inLocked = dir.write("drop/locked/inside.mp3", contentOf(2));
    const fs::path outside = dir.write("drop/outside.mp3", contentOf(3));
    fs::permissions(dir / "drop/locked", fs::perms::none);
    // The rights are given back before the checks, right after the walk that needed them removed.
    const bool listable = ::access((dir / "drop/locked").c_str(), R_OK | X_OK) == 0;
    cache.addMediaFolder(dir / "drop");
    fs::permissions(dir / "drop/locked", fs::perms::owner_all);
    // When the locked folder can be listed after all, its file comes before outside.mp3, following
    // the sub-folders-first order.
    if (listable)
        EXPECT_THAT(locations(), ElementsAre(inLocked, outside));
    else
        EXPECT_THAT(locations(), ElementsAre(outside));
}

TEST_F(Intake, FileNamesThatAreNotUtf8Survive)
{
    // The name holds bytes that do not form valid UTF-8.
    const fs::path raw = dir / fs::path(std::string("drop/caf\xe9 \xff.mp3"));
    fs::create_directories(raw.parent_path());
    // write takes a path relative to the temporary directory, hence lexically_relative.
    dir.write(raw.lexically_relative(dir.path()), contentOf(1));

    cache.addMediaFolder(dir / "drop");
    ASSERT_EQ(cache.mediaItemsList.count(), 1u);
    const MediaItemRef item = cache.mediaItemsList.snapshot().front();
    // The native bytes are compared, so the stored location is the exact name on disk, with no
    // conversion.
    EXPECT_EQ(item->fileLocation.native(), raw.native());
    EXPECT_TRUE(fs::exists(item->fileLocation));
    EXPECT_TRUE(item->backblazeFileName.endsWith(QStringLiteral(".mp3")));

    cache.internalId.reset();
    const auto rows = cache.buildStatusList(cache.mediaItemsList.snapshot());
    ASSERT_EQ(rows.size(), 1u);
    // A status row is still built for the item, and its shown path is not empty.
    EXPECT_FALSE(rows[0].filePath.isEmpty());
}
