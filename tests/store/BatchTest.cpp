// Operations spanning several entities: erasing user data, purging marked
// playlists and the configuration rows this system writes.

#include "StoreFixture.h"

#include "store/CDBatchProcessing.h"
#include "store/CDUser_Account.h"
#include "store/UtilConfiguration.h"
#include "store/UtilUserDefaults.h"
#include "tests/support/EventPump.h"

namespace zirv::test {
namespace {

class BatchTest : public StoreFixture {
protected:
    // Returns -1 when the count query yields no row, a value no table count can equal, so a table
    // that cannot be read fails any expectation of 0 instead of passing it.
    int64_t count(const char* table)
    {
        sql::Statement stmt = context().database()->prepare(std::string("SELECT count(*) FROM ") + table);
        return stmt.step() == sql::Statement::Step::row ? stmt.int64(0) : -1;
    }

    // Builds a configuration row tied to `playlist` through configurationKeyUUID, with a fresh
    // entity key on each call so rows never collide; `updateRecord` is the change counter that
    // latestUpdateRecord later compares.
    User_Configuration playlistRow(const QUuid& playlist, int64_t updateRecord)
    {
        User_Configuration row;
        row.entityKey = QUuid::createUuid();
        row.entityType = 60;
        row.configurationKeyUUID = playlist;
        row.updateRecord = updateRecord;
        return row;
    }
};

// Puts at least one row into many of the user tables, sets three read markers, then erases and
// checks that only user data and the user tables' markers are gone.
TEST_F(BatchTest, EraseUserDataKeepsTheAccountAndTheCatalogue)
{
    seedCatalogue();
    AccountValues values;
    values.email = QStringLiteral("a@b.c");
    // The account's email is checked after the erase to show the row itself, not just a row,
    // survives.
    ASSERT_TRUE(CDUser_Account().storeAccount(context(), QUuid::createUuid(), values));
    ASSERT_TRUE(CDOps_UserAudio().storeRecord(context(), ownedTrack(1, 1)));
    const QUuid playlist = QUuid::createUuid();
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), false, userPlaylist(playlist, 1, 1)));
    ASSERT_TRUE(CDUser_PlaylistContent().storeRecord(context(), false,
                                                     userPlaylistContent(QUuid::createUuid(), playlist, 1)));
    // Passing true stores the row as changed locally, like the pending playlist in the purge test;
    // the erase removes it all the same.
    ASSERT_TRUE(CDUser_Configuration().storeRecord(context(), true, playlistRow(playlist, 1)));
    User_ClassHistory lesson;
    lesson.entityKey = QUuid::createUuid();
    // The lesson links programme 10 and venue 5; the venue is stored first because a record whose
    // relationship target is missing is refused.
    lesson.zirv_ProgrammeKeyLink = 10;
    lesson.zirv_GymLocationKeyLink = 5;
    ZIRV_GymLocation venue;
    venue.entityKey = 5;
    ASSERT_TRUE(CDZIRV_GymLocation().storeRecord(context(), venue));
    ASSERT_TRUE(CDUser_ClassHistory().storeRecord(context(), false, lesson));
    User_ClassHistoryContents song;
    song.entityKey = QUuid::createUuid();
    song.user_ClassHistoryKeyLink = lesson.entityKey;
    song.ops_UserAudioKeyLink = 1;
    ASSERT_TRUE(CDUser_ClassHistoryContents().storeRecord(context(), false, song));
    User_ReportPlaylistCounts report;
    report.entityKey = 3;
    ASSERT_TRUE(CDUser_ReportPlaylistCounts().storeRecord(context(), false, report));

    // Distinct marker values 70, 71 and 72 let the checks at the end tell exactly which markers
    // were reset to 0 and which were kept.
    ASSERT_TRUE(CDUser_ClassHistory().advanceReadMarker(context(), 70));
    ASSERT_TRUE(CDOps_UserAudio().advanceReadMarker(context(), 71));
    ASSERT_TRUE(CDZIRV_GymLocation().advanceReadMarker(context(), 72));

    bool done = false;
    // The batch object is a temporary; `done` can only flip once the main loop runs the queued
    // erase.
    CDBatchProcessing(*controller).eraseUserData([&] { done = true; });
    EXPECT_FALSE(done); // queued on the main context
    // pumpUntil runs the main event loop until the erase calls back.
    ASSERT_TRUE(pumpUntil([&] { return done; }));

    // The list also names tables this test never filled, so the erase is checked against every one
    // of them, not only those seeded here.
    for (const char* table : {"User_ReportPlaylistCounts", "User_ReportPlaylistTracks", "User_ClassHistoryContents",
                              "User_ClassHistory", "User_Configuration", "User_PlaylistContent",
                              "User_PlaylistDefinition", "User_PurchaseHistory", "Ops_UserAudio",
                              "Ops_UserVideo", "Ops_UserChoreography"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("User_Account"), 1);
    EXPECT_EQ(CDUser_Account().currentAccount(context())->email, QStringLiteral("a@b.c"));
    // Catalogue tables keep the rows from seedCatalogue and the stored venue.
    for (const char* table : {"ZIRV_Manufacturer", "ZIRV_Programme", "ZIRV_ReleaseCollection", "ZIRV_GymLocation",
                              "ZIRV_AudioDefinition", "ZIRV_PlaylistDefinition"})
        EXPECT_GT(count(table), 0) << table;
    // The next account reads its own data from the start; the catalogue goes on.
    EXPECT_EQ(CDUser_ClassHistory().readMarker(context()), 0);
    EXPECT_EQ(CDOps_UserAudio().readMarker(context()), 0);
    // 72 is the value set above: the catalogue's marker is left where it was.
    EXPECT_EQ(CDZIRV_GymLocation().readMarker(context()), 72);
}

// The requester is destroyed before the loop runs; the erase queued by it must still run and still
// call back.
TEST_F(BatchTest, QueuedWorkOutlivesItsRequester)
{
    seedCatalogue();
    ASSERT_TRUE(CDOps_UserAudio().storeRecord(context(), ownedTrack(1, 1)));
    bool done = false;
    {
        CDBatchProcessing batch(*controller);
        batch.eraseUserData([&] { done = true; });
    }
    // If the queued work died with its requester, `done` would never flip and pumpUntil would give
    // up.
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(count("Ops_UserAudio"), 0);
}

// Four playlists, each standing for one case: three stored with 32 (what the comments call marked)
// and one with 1; their last argument is the update counter, so `holder` at 9 holds the playlist
// marker.
TEST_F(BatchTest, PurgeKeepsMarkerHoldersAndPendingRows)
{
    seedCatalogue();
    CDUser_PlaylistDefinition playlists;
    CDUser_PlaylistContent contents;
    CDUser_Configuration configuration;
    const QUuid purged = QUuid::createUuid();    // marked, below the marker: goes
    const QUuid holder = QUuid::createUuid();    // marked, holds the playlist marker: stays
    const QUuid pending = QUuid::createUuid();   // marked but changed locally: stays
    const QUuid live = QUuid::createUuid();      // not marked: stays
    // Counter 5 is below the holder's 9, so this playlist is the one that goes.
    ASSERT_TRUE(playlists.storeRecord(context(), false, userPlaylist(purged, 32, 5)));
    ASSERT_TRUE(playlists.storeRecord(context(), false, userPlaylist(holder, 32, 9)));
    // Stored with true, as changed locally; it is kept even though it is marked.
    ASSERT_TRUE(playlists.storeRecord(context(), true, userPlaylist(pending, 32, 3)));
    ASSERT_TRUE(playlists.storeRecord(context(), false, userPlaylist(live, 1, 4)));

    // Rows of the purged playlist: one holds the content marker, one the
    // configuration marker; those two stay.
    const QUuid contentGone = QUuid::createUuid();
    const QUuid contentMarker = QUuid::createUuid();
    // Counters 1 and 8: 8 is the highest content counter, so `contentMarker` holds that marker and
    // stays while `contentGone` goes.
    ASSERT_TRUE(contents.storeRecord(context(), false, userPlaylistContent(contentGone, purged, 1)));
    ASSERT_TRUE(contents.storeRecord(context(), false, userPlaylistContent(contentMarker, purged, 8)));
    const QUuid holderContent = QUuid::createUuid();
    // A content row of the kept holder playlist, which must survive with it.
    ASSERT_TRUE(contents.storeRecord(context(), false, userPlaylistContent(holderContent, holder, 2)));
    const User_Configuration rowGone = playlistRow(purged, 1);
    // Counter 6 is the highest configuration counter, so this row holds the configuration marker.
    const User_Configuration rowMarker = playlistRow(purged, 6);
    // Linked to the pending playlist, which stays, so this row stays too.
    const User_Configuration pendingRow = playlistRow(pending, 2);
    ASSERT_TRUE(configuration.storeRecord(context(), false, rowGone));
    ASSERT_TRUE(configuration.storeRecord(context(), false, rowMarker));
    ASSERT_TRUE(configuration.storeRecord(context(), false, pendingRow));

    bool done = false;
    CDBatchProcessing(*controller).purgePlaylists([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));

    EXPECT_FALSE(playlists.fetchByKey(context(), purged));
    EXPECT_TRUE(playlists.fetchByKey(context(), holder));
    EXPECT_TRUE(playlists.fetchByKey(context(), pending));
    EXPECT_TRUE(playlists.fetchByKey(context(), live));
    EXPECT_FALSE(contents.fetchByKey(context(), contentGone));
    EXPECT_TRUE(contents.fetchByKey(context(), contentMarker));
    EXPECT_TRUE(contents.fetchByKey(context(), holderContent));
    EXPECT_FALSE(configuration.fetchByKey(context(), *rowGone.entityKey));
    EXPECT_TRUE(configuration.fetchByKey(context(), *rowMarker.entityKey));
    EXPECT_TRUE(configuration.fetchByKey(context(), *pendingRow.entityKey));
    // No change marker went down.
    EXPECT_EQ(playlists.latestUpdateRecord(context()), 9);
    // 8 is `contentMarker`'s counter.
    EXPECT_EQ(contents.latestUpdateRecord(context()), 8);
    // 6 is `rowMarker`'s counter.
    EXPECT_EQ(configuration.latestUpdateRecord(context()), 6);
    // The marker row's playlist link was cleared with its playlist.
    EXPECT_FALSE(contents.fetchByKey(context(), contentMarker)->user_PlaylistDefinitionKeyLink);
}

// The two rows added are found by kind 54 with keys 1 and 2; the app row carries number 3 and the
// app version text, the other 0 and the system version text.
TEST_F(BatchTest, DeviceConfigurationHoldsTheVersionTexts)
{
    UtilConfiguration().addDeviceConfiguration(context());
    CDUser_Configuration configuration;
    const auto app = configuration.fetchConfigurationByKind(context(), 54, 1);
    const auto os = configuration.fetchConfigurationByKind(context(), 54, 2);
    ASSERT_TRUE(app);
    ASSERT_TRUE(os);
    EXPECT_EQ(app->valueAsNumber, 3);
    EXPECT_EQ(app->valueAsString, UtilUserDefaults::appVersionString());
    EXPECT_EQ(os->valueAsNumber, 0);
    EXPECT_EQ(os->valueAsString, UtilUserDefaults::osVersionString());
    EXPECT_EQ(app->transferStatus, 2);
    EXPECT_EQ(app->configurationKeyUUID, QUuid());
    EXPECT_EQ(app->valueAsUUID, QUuid());
    EXPECT_EQ(app->updateRecord, 0);
    // The two rows are separate records, not one row overwritten.
    EXPECT_NE(app->entityKey, os->entityKey);
}

TEST_F(BatchTest, MarkBlocksOwnedOrsTheMaskAndKeepsTheRow)
{
    seedCatalogue();
    CDZIRV_ReleaseContent contents;
    // Two release contents of the track in the same content block 300, in
    // different container blocks.
    ASSERT_TRUE(contents.storeRecord(context(), releaseContent(1, 200, 300, 1)));
    ASSERT_TRUE(contents.storeRecord(context(), releaseContent(2, 201, 300, 2)));
    ASSERT_TRUE(CDOps_UserAudio().storeRecord(context(), ownedTrack(1, 3)));
    CDUser_Configuration configuration;
    // An existing content-block row for 300 with mask 1 and counter 44, to show it is updated in
    // place.
    User_Configuration existing;
    existing.entityKey = QUuid::createUuid();
    existing.entityType = 81;
    existing.configurationKeyNumber = 300;
    existing.valueAsNumber = 1;
    existing.updateRecord = 44;
    ASSERT_TRUE(configuration.storeRecord(context(), false, existing));

    UtilConfiguration util;
    // Called with mask 2: the content row becomes 1 | 2 = 3, and each container block gets a row
    // of its own.
    util.markBlocksOwned(context(), 500, 2);
    auto contentRow = configuration.fetchConfigurationByKind(context(), 81, 300);
    ASSERT_TRUE(contentRow);
    // Same entity key: the existing row was kept, not replaced.
    EXPECT_EQ(contentRow->entityKey, existing.entityKey);
    EXPECT_EQ(contentRow->valueAsNumber, 3);
    EXPECT_EQ(contentRow->transferStatus, 2);
    // The row's counter is left at 44; only its mask and transfer status change.
    EXPECT_EQ(contentRow->updateRecord, 44);
    const auto container = configuration.fetchConfigurationByKind(context(), 80, 200);
    ASSERT_TRUE(container);
    // A container row made fresh carries just the mask passed, 2.
    EXPECT_EQ(container->valueAsNumber, 2);
    EXPECT_TRUE(configuration.fetchConfigurationByKind(context(), 80, 201));

    // Twice: same keys, masks ORed, no duplicate rows.
    util.markBlocksOwned(context(), 500, 1);
    EXPECT_EQ(configuration.fetchConfigurationByKind(context(), 81, 300)->entityKey, existing.entityKey);
    EXPECT_EQ(configuration.fetchConfigurationByKind(context(), 80, 200)->entityKey, container->entityKey);
    // Second call with mask 1: the container row holding 2 becomes 2 | 1 = 3.
    EXPECT_EQ(configuration.fetchConfigurationByKind(context(), 80, 200)->valueAsNumber, 3);
    // Three rows in all: content 300 and containers 200 and 201, with no duplicates after the
    // second call.
    EXPECT_EQ(count("User_Configuration"), 3);
}

// The track is stored as ownedTrack(1, 1) and the call passes 4, unlike ownedTrack(1, 3) with 2
// and 1 above: per the test's name no owned track is in those locations, so not even a container
// row is written.
TEST_F(BatchTest, MarkBlocksOwnedWritesNothingWithoutAnOwnedTrackInTheLocations)
{
    seedCatalogue();
    ASSERT_TRUE(CDZIRV_ReleaseContent().storeRecord(context(), releaseContent(1, 200, 300, 1)));
    ASSERT_TRUE(CDOps_UserAudio().storeRecord(context(), ownedTrack(1, 1)));
    UtilConfiguration().markBlocksOwned(context(), 500, 4);
    EXPECT_EQ(count("User_Configuration"), 0);
}

} // namespace
} // namespace zirv::test
