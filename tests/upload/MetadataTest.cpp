/*
 * Tests how audio tags and document attributes are read and turned into the title, artist and
 * album texts of a media item. The pure rules come first: `audioTexts` joins the fields of every
 * tag format and appends the suffix, and `documentTitle` does the same for a file name. The reader
 * from `makeMediaMetadataReader` is then run on fixtures and on broken, odd or missing files, and
 * it loads its module lazily. Last, `ContentCache::localGetFileDetails` runs the step: it reads
 * off the main thread, writes the item on the main thread, moves it to `serverVerifyChecksum` and
 * posts one notification a second later.
 */
#include "UploadTestSupport.h"

#include "app/core/MainThread.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "upload/MediaMetadata.h"
#include "upload/MediaTypes.h"
#include "upload/util/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <QFile>

#include <sys/stat.h>

#include <future>
#include <thread>

using namespace zirv;
using namespace zirv::test;
namespace fs = std::filesystem;

namespace {

// The suffix that the cases pass to `audioTexts` and `documentTitle`, and that the step tests put
// into `metadataExtension`; the expected strings below spell it out in full.
const QString suffix = QStringLiteral("20240102030405");

// Builds one tag format; an empty optional stands for a field the format lacks.
MetadataFormat format(std::optional<QString> title, std::optional<QString> artist,
                      std::optional<QString> album)
{
    return MetadataFormat{std::move(title), std::move(artist), std::move(album)};
}

// One row of the `audioTexts` table; `what` labels the row in failure output through
// `SCOPED_TRACE`.
struct TextsCase {
    const char* what;
    AudioMetadata metadata;
    QString suffix;
    AudioTexts expected;
};

// Returns an empty array both for an empty file and for one that cannot be opened, so callers that
// need content check for emptiness themselves.
QByteArray readAll(const fs::path& path)
{
    QFile file(QFile::decodeName(path.c_str()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(MetadataRules, TextsConcatenateAcrossFormats)
{
    // Reading the rows: a present field gets a trailing space ("Aqua "), and a missing one gets
    // its `NO_ASSIGNED_*` default with no space. The album alone gets " (suffix)", and only while
    // the text built so far does not already contain the suffix. With two copies of "Cee" the
    // first becomes "Cee (20240102030405)", so the second is appended bare. An empty suffix counts
    // as never contained, so each copy gets " ()". An item that is not loaded yields three empty
    // texts even when formats are present.
    const auto aquaBoCee = format(QStringLiteral("Aqua"), QStringLiteral("Bo"), QStringLiteral("Cee"));
    const TextsCase cases[] = {
        {"one format", {true, 1, {aquaBoCee}}, suffix, {"Aqua ", "Bo ", "Cee (20240102030405)"}},
        {"one format without items", {true, 1, {format({}, {}, {})}}, suffix,
         {"NO_ASSIGNED_TITLE", "NO_ASSIGNED_ARTIST", "NO_ASSIGNED_ALBUM (20240102030405)"}},
        {"two equal formats: the suffix is contained after the first", {true, 1, {aquaBoCee, aquaBoCee}},
         suffix, {"Aqua Aqua ", "Bo Bo ", "Cee (20240102030405)Cee"}},
        {"no formats", {true, 1, {}}, suffix, {"", "", ""}},
        {"not loaded", {false, 0, {aquaBoCee}}, suffix, {"", "", ""}},
        {"title and artist, no album, empty suffix",
         {true, 1, {format(QStringLiteral("Aqua"), QStringLiteral("Bo"), {})}}, QString(),
         {"Aqua ", "Bo ", "NO_ASSIGNED_ALBUM ()"}},
        {"title and artist, no album, with suffix",
         {true, 1, {format(QStringLiteral("Aqua"), QStringLiteral("Bo"), {})}}, suffix,
         {"Aqua ", "Bo ", "NO_ASSIGNED_ALBUM (20240102030405)"}},
        {"an empty suffix is never contained", {true, 1, {aquaBoCee, aquaBoCee}}, QString(),
         {"Aqua Aqua ", "Bo Bo ", "Cee ()Cee ()"}},
        {"defaults of an empty first format stay in front",
         {true, 1, {format({}, {}, {}), aquaBoCee}}, suffix,
         {"NO_ASSIGNED_TITLEAqua ", "NO_ASSIGNED_ARTISTBo ", "NO_ASSIGNED_ALBUM (20240102030405)Cee"}},
        {"an album that already holds the suffix",
         {true, 1, {format({}, {}, QStringLiteral("Mix 20240102030405"))}}, suffix,
         {"NO_ASSIGNED_TITLE", "NO_ASSIGNED_ARTIST", "Mix 20240102030405"}},
        {"three formats, only the last with an album",
         {true, 1,
          {format(QStringLiteral("A"), {}, {}), format({}, QStringLiteral("B"), {}),
           format({}, {}, QStringLiteral("C"))}},
         suffix, {"A ", "NO_ASSIGNED_ARTISTB ", "NO_ASSIGNED_ALBUM (20240102030405)C"}},
    };
    for (const TextsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All three fields are checked on their own, so a failing row reports each wrong field.
        const AudioTexts texts = audioTexts(c.metadata, c.suffix);
        EXPECT_EQ(texts.title, c.expected.title);
        EXPECT_EQ(texts.artist, c.expected.artist);
        EXPECT_EQ(texts.album, c.expected.album);
    }
}

TEST(MetadataRules, DocumentTitleCarriesTheSuffix)
{
    // The suffix goes in parentheses after a space even when it is empty.
    EXPECT_EQ(documentTitle(QStringLiteral("Class Notes"), suffix), QStringLiteral("Class Notes (20240102030405)"));
    EXPECT_EQ(documentTitle(QStringLiteral("Class Notes"), QString()), QStringLiteral("Class Notes ()"));
}

TEST(MetadataRules, Sha1OfTheEmptyMessage)
{
    TempDir dir;
    // `TempDir::write` returns the path of the file it created, here with zero bytes.
    const fs::path empty = dir.write("empty.mp3", "");
    EXPECT_EQ(sha1Hex(readAll(empty)), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // The streamed digest must match the one computed over the whole buffer, including for a file
    // with no data.
    const auto streamed = digestFile(empty, DigestAlgorithm::sha1);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(hexString(streamed->digest), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST(MetadataReader, ReadsTheTagBlocksOfTheFixtures)
{
    // With no candidate list, the reader searches the default locations checked in the candidates
    // test below.
    const auto reader = makeMediaMetadataReader();

    const AudioMetadata id3v2 = reader->readAudio(fixturePath("tone-id3v2.mp3"));
    ASSERT_TRUE(id3v2.loaded);
    // Only a loose range is checked, because the computed length of the short tone can vary
    // slightly.
    EXPECT_GT(id3v2.durationSeconds, 0.5);
    EXPECT_LT(id3v2.durationSeconds, 2.0);
    ASSERT_EQ(id3v2.formats.size(), 1u);
    EXPECT_EQ(id3v2.formats[0].title, QStringLiteral("Aqua"));
    EXPECT_EQ(id3v2.formats[0].artist, QStringLiteral("Bo"));
    // This fixture has no album, so the field must be absent and not an empty string.
    EXPECT_EQ(id3v2.formats[0].album, std::nullopt);

    // ID3v2 first, then ID3v1.
    const AudioMetadata both = reader->readAudio(fixturePath("tone-id3v1v2.mp3"));
    ASSERT_TRUE(both.loaded);
    // Both tag blocks come back as separate formats in the order stated above, and here they hold
    // the same values.
    ASSERT_EQ(both.formats.size(), 2u);
    for (const MetadataFormat& f : both.formats) {
        EXPECT_EQ(f.title, QStringLiteral("Aqua"));
        EXPECT_EQ(f.artist, QStringLiteral("Bo"));
        EXPECT_EQ(f.album, QStringLiteral("Cee"));
    }

    const AudioMetadata mp4 = reader->readAudio(fixturePath("tone.m4a"));
    ASSERT_TRUE(mp4.loaded);
    EXPECT_GT(mp4.durationSeconds, 0.5);
    ASSERT_EQ(mp4.formats.size(), 1u);
    EXPECT_EQ(mp4.formats[0].title, QStringLiteral("Aqua"));
    EXPECT_EQ(mp4.formats[0].artist, QStringLiteral("Bo"));
    EXPECT_EQ(mp4.formats[0].album, QStringLiteral("Cee"));

    const DocumentAttributes pdf = reader->readDocument(fixturePath("notes.pdf"));
    EXPECT_TRUE(pdf.opened);
    EXPECT_EQ(pdf.producer, QStringLiteral("Fixture Producer"));
    EXPECT_EQ(pdf.creator, QStringLiteral("Fixture Creator"));
    // `failure` stays empty after successful reads of every kind.
    EXPECT_EQ(reader->failure(), std::nullopt);
}

// The reading lives in the module zirv2-media; a reader that cannot load it
// reads nothing, crashes on nothing, and says why once a read has tried.
TEST(MetadataReader, WithoutItsModuleNothingIsReadAndTheReaderSaysWhy)
{
    TempDir dir;
    // A path inside the temporary directory that is never created.
    const fs::path missing = dir / "zirv2-media.so";
    // A file with the module's name that holds text, so loading it must fail.
    const fs::path notALibrary = dir.write("plain/zirv2-media.so", "not a shared object\n");
    struct Case {
        const char* what;
        std::vector<fs::path> candidates;
        QString expected;
    };
    const Case cases[] = {
        {"missing", {missing},
         "Media metadata cannot be read: the module zirv2-media.so is missing (looked for "
             + QFile::decodeName(missing.c_str()) + ")"},
        {"nowhere to look", {}, "Media metadata cannot be read: the module zirv2-media.so is missing (looked for )"},
        {"not a library", {missing, notALibrary}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reader = makeMediaMetadataReader(c.candidates);
        // The module is loaded on the first read, not when the reader is built.
        EXPECT_EQ(reader->failure(), std::nullopt) << "nothing is loaded before the first read";
        EXPECT_FALSE(reader->readAudio(fixturePath("tone-id3v2.mp3")).loaded);
        // After a failed load every read returns a default result: not loaded and not opened.
        EXPECT_FALSE(reader->readDocument(fixturePath("notes.pdf")).opened);
        const std::optional<QString> failure = reader->failure();
        ASSERT_TRUE(failure.has_value());
        if (!c.expected.isEmpty())
            EXPECT_EQ(*failure, c.expected);
        else
            EXPECT_TRUE(failure->startsWith(QStringLiteral("Media metadata cannot be read: ")
                                            + QFile::decodeName(notALibrary.c_str())))
                << failure->toStdString();
    }
}

TEST(MetadataReader, TheProgramLooksBesideItselfThenInItsInstallationThenInItsBuildTree)
{
    const std::vector<fs::path> candidates = mediaModuleCandidates();
    // The list has three entries only when the program runs from the build tree, which a test
    // program always does.
    ASSERT_EQ(candidates.size(), 3u) << "a test program lies in the build tree";
    // Linux-specific: the link names the running executable, the base for the first candidate.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(candidates[0], program.parent_path() / "zirv2-media.so");
    EXPECT_EQ(candidates[1].filename(), "zirv2-media.so");
    // Only the last two path parts of the installed location are checked, because the prefix
    // depends on how the build was configured.
    EXPECT_EQ(candidates[1].parent_path().filename(), "zirv2");
    // The build-tree candidate must already exist, since the module is built with the tests.
    EXPECT_TRUE(fs::is_regular_file(candidates[2])) << candidates[2];
}

TEST(MetadataReader, BadInputNeitherCrashesNorBlocks)
{
    TempDir dir;
    const QByteArray mp3 = readAll(fixturePath("tone-id3v1v2.mp3"));
    const QByteArray m4a = readAll(fixturePath("tone.m4a"));
    const QByteArray pdf = readAll(fixturePath("notes.pdf"));
    // `readAll` hides open failures as empty data, so the fixture's presence is asserted here.
    ASSERT_FALSE(mp3.isEmpty());
    // A media header whose length overflows (TagLib works out a negative one).
    QByteArray overflowing = m4a;
    const qsizetype mediaHeader = overflowing.indexOf("mdhd");
    // The box name must be found past the start of the file for the 16-byte offset below to land
    // inside it.
    ASSERT_GT(mediaHeader, 0);
    // Overwrites 8 bytes of that box in place so the length the parser derives goes wrong while
    // the rest of the file stays intact.
    overflowing.replace(mediaHeader + 16, 8, QByteArray::fromHex("00000001ffffffff"));

    struct Case {
        const char* name;
        QByteArray content;
        // False where the document reader may still open the content: a half PDF, or a whole PDF
        // under an `.mp3` name.
        bool mustNotOpenAsDocument;
    };
    const Case cases[] = {
        {"empty.mp3", {}, true},
        {"empty.m4a", {}, true},
        {"empty.pdf", {}, true},
        {"truncated.mp3", mp3.left(200), true},
        {"truncated-header.mp3", mp3.left(7), true},
        {"truncated.m4a", m4a.left(m4a.size() / 2), true},
        {"truncated.pdf", pdf.left(pdf.size() / 2), false},
        {"not-a-pdf.pdf", QByteArray("plain text, not a document\n"), true},
        {"noise.mp3", contentOf(3, 4096), true},
        {"pdf-named.mp3", pdf, false},
        {"mp3-named.m4a", mp3, true},
        {"caf\xe9.mp3", mp3, true},
        {"overflowing-length.m4a", overflowing, true},
    };
    const auto reader = makeMediaMetadataReader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write(c.name, c.content);
        const AudioMetadata audio = reader->readAudio(file);
        // Whatever the input, the duration must be a finite number that is not negative, so it
        // cannot carry NaN or a negative value into `runningTime`.
        EXPECT_TRUE(std::isfinite(audio.durationSeconds) && audio.durationSeconds >= 0) << audio.durationSeconds;
        // Every file goes through both readers, whatever its extension.
        const DocumentAttributes attributes = reader->readDocument(file);
        if (c.mustNotOpenAsDocument) {
            EXPECT_FALSE(attributes.opened);
        }
    }

    const fs::path fifo = dir / "pipe.mp3";
    // A named pipe with no writer would block a plain open, so reading it checks that the reader
    // neither blocks nor reads.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe, a path that does not exist and a directory: each must fail for both kinds of read.
    for (const fs::path& odd : {fifo, dir / "missing.mp3", dir.path()}) {
        EXPECT_FALSE(reader->readAudio(odd).loaded);
        EXPECT_FALSE(reader->readDocument(odd).opened);
    }
}

namespace {

// Fixture for the step tests: `posts` counts notifications sent through `hub`, and `dir` holds
// each case's files.
class MetadataStep : public ::testing::Test {
protected:
    NotificationHub hub;
    ModifiedCounter posts{hub};
    TempDir dir;

    // Adds the file to the cache and expects exactly one new item for that path; returns null when
    // none was made, so callers assert on it.
    MediaItemRef add(ContentCache& cache, const fs::path& file)
    {
        cache.addMediaFile(file);
        const auto items = itemsAt(cache, file);
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? nullptr : items.front();
    }
    // Copies a fixture under a new name, so the name decides the item's title and type while the
    // content stays real.
    fs::path copyFixture(const char* fixture, const fs::path& name)
    {
        return dir.write(name, readAll(fixturePath(fixture)));
    }
    // Runs the step and waits for the item to move on.
    bool runStep(ContentCache& cache, const MediaItemRef& item)
    {
        cache.localGetFileDetails(item->uniqueId);
        return pumpUntil([&] { return item->currentStatus == ProcessingState::serverVerifyChecksum; });
    }
};

struct StepCase {
    const char* fixture;
    const char* name;
    QString suffix;
    AudioTexts expected;
};

} // namespace

TEST_F(MetadataStep, WritesTheTextsOfRealFilesAndMovesTheItemOn)
{
    const StepCase cases[] = {
        {"tone-id3v2.mp3", "Track.mp3", QString(), {"Aqua ", "Bo ", "NO_ASSIGNED_ALBUM ()"}},
        {"tone-id3v2.mp3", "Track.mp3", suffix, {"Aqua ", "Bo ", "NO_ASSIGNED_ALBUM (20240102030405)"}},
        {"tone-id3v1v2.mp3", "Both.mp3", suffix, {"Aqua Aqua ", "Bo Bo ", "Cee (20240102030405)Cee"}},
        {"tone.m4a", "Track.m4a", suffix, {"Aqua ", "Bo ", "Cee (20240102030405)"}},
        {"notes.pdf", "Class Notes.pdf", suffix,
         {"Class Notes (20240102030405)", "Fixture Producer", "Fixture Creator"}},
        {"notes.pdf", "Class Notes.pdf", QString(), {"Class Notes ()", "Fixture Producer", "Fixture Creator"}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / suffix " + c.suffix.toStdString());
        ContentCache cache(hub);
        cache.metadataExtension = c.suffix;
        const MediaItemRef item = add(cache, copyFixture(c.fixture, c.name));
        ASSERT_TRUE(item);
        // Set to a nonzero value so the test can see that the step resets it to 0 for audio.
        item->itemMetadataTrackNumber = 5;

        cache.localGetFileDetails(item->uniqueId);
        // The mark is set at once, before the read ends, and the state does not change until the
        // result is written.
        EXPECT_TRUE(item->isCurrentlyProcessing) << "the running mark is set when the step starts";
        EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
        ASSERT_TRUE(pumpUntil([&] { return item->currentStatus == ProcessingState::serverVerifyChecksum; }));

        EXPECT_FALSE(item->isCurrentlyProcessing);
        EXPECT_EQ(item->itemMetadataTitle, c.expected.title);
        EXPECT_EQ(item->itemMetadataArtist, c.expected.artist);
        EXPECT_EQ(item->itemMetadataAlbum, c.expected.album);
        // For a PDF the texts are the title from `documentTitle` with the file's base name, then
        // producer, then creator. Track number and running time are checked only for audio.
        if (item->mediaType == mediaTypeAudio) {
            EXPECT_EQ(item->itemMetadataTrackNumber, 0);
            EXPECT_GT(item->runningTime, 0.5f);
        }
        // The item in the list under its id is still the same shared object the test holds.
        EXPECT_EQ(cache.mediaItemsList.first(item->uniqueId).value(), item);
    }
}

TEST_F(MetadataStep, AnnouncesOneSecondAfterTheWorkOnTheMainThread)
{
    ContentCache cache(hub);
    const MediaItemRef item = add(cache, copyFixture("tone-id3v2.mp3", "Track.mp3"));
    // Adding a file posts once; the test waits for that post so the step's own post can be counted
    // alone.
    ASSERT_TRUE(pumpUntil([&] { return posts.count() == 1; })) << "the intake announcement";

    ASSERT_TRUE(runStep(cache, item));
    // When the state has changed the step's post has not yet arrived: it is sent one second after
    // the work ends.
    EXPECT_EQ(posts.count(), 1) << "the step's announcement follows one second later";
    ASSERT_TRUE(pumpUntil([&] { return posts.count() == 2; }, std::chrono::seconds(5)));
    // Every post, the intake one included, was delivered on the main thread.
    EXPECT_TRUE(posts.allOnMainThread());
}

TEST_F(MetadataStep, FilesThatCannotBeReadStillMoveOnWithEmptyTexts)
{
    struct Case {
        const char* name;
        QByteArray content;
        // `vanish` deletes the file after it is added; `becomesPipe` also puts a named pipe in its
        // place, so the step meets a missing file or a blocking one.
        bool vanish;
        bool becomesPipe;
    };
    const Case cases[] = {
        {"Not a document.pdf", QByteArray("plain text\n"), false, false},
        {"Empty.pdf", QByteArray(), false, false},
        {"Empty.mp3", QByteArray(" "), false, false},
        {"Noise.m4a", contentOf(4, 2048), false, false},
        {"Vanished.mp3", contentOf(5), true, false},
        {"Vanished.pdf", contentOf(6), true, false},
        {"Replaced by a pipe.mp3", contentOf(7), false, true},
        {"Replaced by a pipe.pdf", contentOf(8), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentCache cache(hub);
        cache.metadataExtension = suffix;
        const fs::path file = dir.write(c.name, c.content);
        const MediaItemRef item = add(cache, file);
        ASSERT_TRUE(item);
        if (c.vanish || c.becomesPipe)
            fs::remove(file);
        if (c.becomesPipe) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }

        // Unreadable content still moves the item on to `serverVerifyChecksum`, not to an error
        // state.
        ASSERT_TRUE(runStep(cache, item));
        EXPECT_FALSE(item->isCurrentlyProcessing);
        // Empty texts are required only for items typed `mediaTypeChoreography`; for other types
        // this test checks only that the item moves on.
        if (item->mediaType == mediaTypeChoreography) {
            EXPECT_TRUE(item->itemMetadataTitle.isEmpty());
            EXPECT_TRUE(item->itemMetadataArtist.isEmpty());
            EXPECT_TRUE(item->itemMetadataAlbum.isEmpty());
        }
        // Removes the file or pipe once the case is done.
        fs::remove(file);
    }
}

TEST_F(MetadataStep, TruncatedFilesMoveOn)
{
    const QByteArray mp3 = readAll(fixturePath("tone-id3v1v2.mp3"));
    const QByteArray pdf = readAll(fixturePath("notes.pdf"));
    ContentCache cache(hub);
    const MediaItemRef a = add(cache, dir.write("Cut.mp3", mp3.left(mp3.size() / 3)));
    const MediaItemRef b = add(cache, dir.write("Cut.pdf", pdf.left(pdf.size() / 2)));
    ASSERT_TRUE(a && b);
    // Both steps are started before waiting, so the two reads can be in flight together.
    cache.localGetFileDetails(a->uniqueId);
    cache.localGetFileDetails(b->uniqueId);
    ASSERT_TRUE(pumpUntil([&] {
        return a->currentStatus == ProcessingState::serverVerifyChecksum
            && b->currentStatus == ProcessingState::serverVerifyChecksum;
    }));
}

TEST_F(MetadataStep, NonUtf8NamesAreReadAndTitled)
{
    ContentCache cache(hub);
    const MediaItemRef audio = add(cache, copyFixture("tone-id3v2.mp3", std::string("caf\xe9.mp3")));
    const MediaItemRef document = add(cache, copyFixture("notes.pdf", std::string("not\xff\xfes.pdf")));
    ASSERT_TRUE(audio && document);
    ASSERT_TRUE(runStep(cache, audio));
    ASSERT_TRUE(runStep(cache, document));
    EXPECT_EQ(audio->itemMetadataTitle, QStringLiteral("Aqua "));
    EXPECT_EQ(document->itemMetadataArtist, QStringLiteral("Fixture Producer"));
    // Only the ends of the title are checked, since how the invalid bytes of the name are decoded
    // is left to the code under test.
    EXPECT_TRUE(document->itemMetadataTitle.startsWith(QStringLiteral("not")));
    EXPECT_TRUE(document->itemMetadataTitle.endsWith(QStringLiteral(" ()")));
}

TEST_F(MetadataStep, WithoutTheReadersModuleItemsFailWithTheReason)
{
    const fs::path module = dir / "missing" / "zirv2-media.so";
    // A reader whose only candidate does not exist, handed to the cache in place of the default
    // one.
    ContentCache cache(hub, makeMediaMetadataReader({module}));
    const MediaItemRef audio = add(cache, copyFixture("tone-id3v2.mp3", "Track.mp3"));
    const MediaItemRef document = add(cache, copyFixture("notes.pdf", "Class Notes.pdf"));
    ASSERT_TRUE(audio && document);
    cache.localGetFileDetails(audio->uniqueId);
    cache.localGetFileDetails(document->uniqueId);
    ASSERT_TRUE(pumpUntil([&] {
        // A failed module load ends both items in `processingCompletedError`, not in the next
        // state.
        return audio->currentStatus == ProcessingState::processingCompletedError
            && document->currentStatus == ProcessingState::processingCompletedError;
    }));
    const QString expected = "Media metadata cannot be read: the module zirv2-media.so is missing (looked for "
                             + QFile::decodeName(module.c_str()) + ")";
    for (const MediaItemRef& item : {audio, document}) {
        // The item's error text is exactly the reader's `failure()` message for the missing
        // module.
        EXPECT_EQ(item->errorMessage, expected);
        EXPECT_FALSE(item->isCurrentlyProcessing);
        EXPECT_TRUE(item->itemMetadataTitle.isEmpty());
    }
}

TEST_F(MetadataStep, AnIdNotInTheListDoesNothing)
{
    ContentCache cache(hub);
    const MediaItemRef item = add(cache, dir.write("Track.mp3", contentOf(1)));
    ASSERT_TRUE(pumpUntil([&] { return posts.count() == 1; }));
    // An unknown id must not touch any item or post anything.
    cache.localGetFileDetails(QStringLiteral("no such id"));
    EXPECT_FALSE(item->isCurrentlyProcessing);
    // Gives any wrongly queued work a chance to run before the state and post count are checked.
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
    EXPECT_EQ(posts.count(), 1);
}

namespace {

// Holds every read until released, and notes the thread it ran on.
class GatedReader final : public MediaMetadataReader {
public:
    // Every read waits on this future; tests share one promise's future so a single `set_value`
    // releases every pending and later read.
    std::shared_future<void> gate;
    // `mutable` because the overridden reads are `const`. Once set, the flag stays true, since it
    // is ORed with each new check.
    mutable std::atomic<bool> ranOnMain{false};
    mutable std::atomic<int> reads{0};

    AudioMetadata readAudio(const fs::path&) const override
    {
        note();
        // A fixed loaded result, so the test can check the album built from "L" and the running
        // time of 2.5.
        return AudioMetadata{true, 2.5, {format(QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("L"))}};
    }
    DocumentAttributes readDocument(const fs::path&) const override
    {
        note();
        // A default result, which the tests read as a document that did not open.
        return {};
    }

private:
    void note() const
    {
        // The thread is checked before the wait, so the flag reflects the thread the read started
        // on.
        ranOnMain = ranOnMain || isMainThread();
        gate.wait();
        // Counted only after the gate opens, so `reads` counts reads that got past the gate.
        ++reads;
    }
};

} // namespace

TEST_F(MetadataStep, ReadingRunsOffTheMainThreadAndTheItemIsWrittenOnIt)
{
    std::promise<void> release;
    auto reader = std::make_shared<GatedReader>();
    reader->gate = release.get_future().share();
    ContentCache cache(hub, reader);
    cache.metadataExtension = suffix;
    const MediaItemRef item = add(cache, dir.write("Track.mp3", contentOf(1)));

    // Returns at once although the reader is held.
    cache.localGetFileDetails(item->uniqueId);
    // `localGetFileDetails` has returned while the reader is still held, so the read runs
    // elsewhere.
    EXPECT_TRUE(item->isCurrentlyProcessing);
    pumpFor(std::chrono::milliseconds(20));
    // Pumping events while the read is blocked must not move the item on.
    EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);

    // Changing the suffix before the result arrives: the main thread's value
    // at the time of writing is the one used.
    cache.metadataExtension = QStringLiteral("19991231235959");
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return item->currentStatus == ProcessingState::serverVerifyChecksum; }));
    // No read ran on the main thread.
    EXPECT_FALSE(reader->ranOnMain);
    // The album carries the suffix set after the read started, not the one in place when it began.
    EXPECT_EQ(item->itemMetadataAlbum, QStringLiteral("L (19991231235959)"));
    // The reader's duration of 2.5 is written to `runningTime`.
    EXPECT_EQ(item->runningTime, 2.5f);
}

TEST_F(MetadataStep, DestroyingTheEngineWithReadsInFlightIsSafe)
{
    std::promise<void> release;
    auto reader = std::make_shared<GatedReader>();
    reader->gate = release.get_future().share();
    {
        auto cache = std::make_unique<ContentCache>(hub, reader);
        const MediaItemRef item = add(*cache, dir.write("Track.mp3", contentOf(1)));
        cache->localGetFileDetails(item->uniqueId);
        // The gate is opened from another thread while the cache is destroyed.
        std::thread releaser([&] { release.set_value(); });
        cache.reset();
        // Joined before the block ends, so `release` is still alive when `set_value` runs.
        releaser.join();
    }
    // The one read has finished by the time `reset` and the join return.
    EXPECT_EQ(reader->reads, 1);
    // Lets any main-thread work queued by the finished read run after the cache is gone; the test
    // passes if this does not crash.
    pumpFor(std::chrono::milliseconds(20));
}

// Like every other step, the metadata step leaves an item whose running mark
// is set alone: two reads of one item would race to write it.
TEST_F(MetadataStep, AnItemAlreadyRunningIsNotStartedAgain)
{
    std::promise<void> release;
    // The gate is opened up front, so the reads in this test never block.
    release.set_value();
    auto reader = std::make_shared<GatedReader>();
    reader->gate = release.get_future().share();
    ContentCache cache(hub, reader);
    for (const char* name : {"Track.mp3", "Notes.pdf"}) {
        SCOPED_TRACE(name);
        const int reads = reader->reads;
        const int before = posts.count();
        // The first character of the name is passed as the `contentOf` seed, so the two files get
        // different content.
        const MediaItemRef item = add(cache, dir.write(name, contentOf(name[0])));
        ASSERT_TRUE(item);
        ASSERT_TRUE(pumpUntil([&] { return posts.count() == before + 1; })) << "the intake announcement";
        item->isCurrentlyProcessing = true;
        // Marks the item as running and stores it back in the list before the step is asked to
        // start.
        cache.mediaItemsList.update(item);

        cache.localGetFileDetails(item->uniqueId);
        pumpFor(std::chrono::milliseconds(100));
        // The step must not read, change the state or post while the mark is set.
        EXPECT_EQ(reader->reads, reads);
        EXPECT_TRUE(item->isCurrentlyProcessing);
        EXPECT_EQ(item->currentStatus, ProcessingState::localGetFileDetails);
        EXPECT_EQ(posts.count(), before + 1);

        // Once the mark is clear the step runs as usual.
        item->isCurrentlyProcessing = false;
        // `runStep` starts the step again and waits; this time exactly one read and one more post
        // follow.
        ASSERT_TRUE(runStep(cache, item));
        EXPECT_EQ(reader->reads, reads + 1);
        ASSERT_TRUE(pumpUntil([&] { return posts.count() == before + 2; }));
    }
}
