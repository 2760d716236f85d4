// User-data synchronisation: the three requests built from the store, and how
// read, forced-download and upload answers reach the store.

#include "SyncTestSupport.h"

#include "app/core/UtilDateTime.h"
#include "backend/wire/WireCodec.h"
#include "store/CDBatchProcessing.h"
#include "sync/SyncTables.h"
#include "sync/SyncUser.h"
#include "tests/support/TestHttpServer.h"

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

// A fixed key, so one playlist can be named in a stored record, in a read or forced answer and in
// upload confirmations for table 52 across the tests below.
const QUuid playlistKey {QStringLiteral("{11111111-2222-3333-4444-555555555555}")};

// Builds a SyncUser on the fixture's environment, records every hook it calls, and seeds a
// catalogue so that user records linking to programme 10, venue 20, track 500, notes 600 or
// playlist 800 can be stored, while links to keys not seeded (such as programme 999 or track 501)
// cannot.
class UserSync : public SyncFixture {
protected:
    void SetUp() override
    {
        // The base must run first: environment() and the SyncUser need the loaded store and the
        // hub, and seeding writes through context().
        SyncFixture::SetUp();
        SyncUserHooks hooks;
        // Each report is appended, so tests compare the whole sequence, for example {true} after
        // one answer with status 21 and {false} after a successful read.
        hooks.reportUserValidation = [this](bool hasError) { validations.push_back(hasError); };
        // environment() sets startHeartbeat to false, so this counter only moves when SyncUser
        // fires the hook itself, as it does after storing owned tracks.
        hooks.fireHeartbeat = [this] { ++heartbeats; };
        // Counts how often SyncUser asks for an early catalogue read; a record waiting for a
        // missing definition should raise it once, not once per read.
        hooks.readCatalogueSoon = [this] { ++catalogueReadsAsked; };
        user = std::make_unique<SyncUser>(environment(), hooks);
        seedCatalogue();
    }
    void TearDown() override
    {
        // The SyncUser is released before the base TearDown waits for the controller's background
        // tasks.
        user.reset();
        SyncFixture::TearDown();
    }

    // A programme with its maker, a venue, a release with one track in two
    // blocks (content blocks 300 and 301, container block 200), notes, and a
    // catalogue playlist.
    void seedCatalogue()
    {
        // Manufacturer 1 is stored before programme 10, which links to it.
        ZIRV_Manufacturer maker;
        maker.entityKey = 1;
        ASSERT_TRUE(CDZIRV_Manufacturer().storeRecord(context(), maker));
        ZIRV_Programme programme;
        programme.entityKey = 10;
        programme.zirv_ManufacturerKeyLink = 1;
        ASSERT_TRUE(CDZIRV_Programme().storeRecord(context(), programme));
        ZIRV_GymLocation venue;
        venue.entityKey = 20;
        ASSERT_TRUE(CDZIRV_GymLocation().storeRecord(context(), venue));
        ZIRV_ReleaseCollection release;
        // Release 100 links to programme 10; both release contents and playlist definition 800
        // link back to it.
        release.entityKey = 100;
        release.zirv_ProgrammeKeyLink = 10;
        ASSERT_TRUE(CDZIRV_ReleaseCollection().storeRecord(context(), release));
        ZIRV_ContainerBlock container;
        container.entityKey = 200;
        ASSERT_TRUE(CDZIRV_ContainerBlock().storeRecord(context(), container));
        // Two content blocks, 300 and 301, under the single container block 200 stored above.
        for (int64_t key : {300, 301}) {
            ZIRV_ContentBlock block;
            block.entityKey = key;
            ASSERT_TRUE(CDZIRV_ContentBlock().storeRecord(context(), block));
        }
        ZIRV_AudioDefinition track;
        track.entityKey = 500;
        ASSERT_TRUE(CDZIRV_AudioDefinition().storeRecord(context(), track));
        ZIRV_ChoreographyDefinition notes;
        notes.entityKey = 600;
        ASSERT_TRUE(CDZIRV_ChoreographyDefinition().storeRecord(context(), notes));
        for (int64_t key : {700, 701}) {
            ZIRV_ReleaseContent content;
            content.entityKey = key;
            content.zirv_ReleaseCollectionKeyLink = 100;
            content.zirv_ContainerBlockKeyLink = 200;
            // key - 400 pairs content 700 with block 300 and content 701 with block 301; with the
            // shared container 200 this gives the three configuration rows an owned track of
            // definition 500 marks pending.
            content.zirv_ContentBlockKeyLink = key - 400;
            content.zirv_AudioDefinitionKeyLink = 500;
            content.zirv_ChoreographyDefinitionKeyLink = 600;
            content.statusCode = 1;
            ASSERT_TRUE(CDZIRV_ReleaseContent().storeRecord(context(), content));
        }
        ZIRV_PlaylistDefinition playlist;
        // Definition 800 is the one every user playlist in these tests links to, through
        // playlist() and localPlaylist().
        playlist.entityKey = 800;
        playlist.zirv_ReleaseCollectionKeyLink = 100;
        ASSERT_TRUE(CDZIRV_PlaylistDefinition().storeRecord(context(), playlist));
    }

    // An empty read answer with only a status; the tests treat 1 as success, while 21 and 5 end
    // the exchange as a failure.
    static userStructureDownloadChangesOutput answer(int32_t status = 1)
    {
        userStructureDownloadChangesOutput a;
        a.status.statusCode = status;
        return a;
    }

    // Links to track definition 500, which the seed stores, so the record can be stored; for key
    // 41 the file name is "F-41". The counter becomes updateRecord, which feeds the Ops_UserAudio
    // read marker, and locations reaches the configuration rows as valueAsNumber (2 in, 2 out).
    static opsUserAudio ownedTrack(int64_t key, int64_t counter, int32_t locations = 1)
    {
        opsUserAudio r;
        r.entityKey = key;
        r.fileGuidName = QStringLiteral("F-") + QString::number(key);
        r.zirv_AudioDefinitionEntityKey = 500;
        r.allowedLocations = locations;
        r.statusCode = 1;
        r.updateRecord = counter;
        return r;
    }

    // The end time carries a fraction and no zone; a test expects it stored as the whole hour in
    // UTC. A programme key that is not seeded (999, 404) keeps the record from being stored.
    static userClassHistory classHistory(const QUuid& key, int64_t programme, int64_t counter)
    {
        userClassHistory r;
        r.entityKey = key;
        r.zirv_ProgrammeEntityKey = programme;
        r.zirv_GymLocationEntityKey = 20;
        r.classStartTime = QStringLiteral("2024-01-31T09:00:00Z");
        r.classEndTime = QStringLiteral("2024-01-31T10:00:00.5000000");
        r.updateRecord = counter;
        return r;
    }

    // Links to the seeded definition 800; tests pass status 1 for an ordinary playlist and 32 for
    // one they call marked.
    static userPlaylistDefinition playlist(const QUuid& key, int32_t status, int64_t counter)
    {
        userPlaylistDefinition r;
        r.entityKey = key;
        r.zirv_PlaylistDefinitionEntityKey = 800;
        r.title = QStringLiteral("Monday");
        r.statusCode = status;
        r.updateRecord = counter;
        return r;
    }

    // Applies a read answer and waits for its outcome(s).
    void apply(const userStructureDownloadChangesOutput& a, size_t outcomesExpected = 1)
    {
        // Sent with the current token so the answer counts as one for the account logged in; an
        // older token would write nothing.
        user->processDownloadAnswer(a, DownloadKind::read, currentToken());
        // Waits for the expected number of outcomes; tests that reuse apply clear events first,
        // since the count includes outcomes already recorded.
        ASSERT_TRUE(waitForOutcomes(outcomesExpected));
        // Pumping a little longer lets a stray event or second outcome arrive, so exact
        // comparisons of eventLog() or outcomes() would catch it.
        pumpFor(std::chrono::milliseconds(150)); // nothing else comes
    }

    void storePending(const User_PlaylistDefinition& record)
    {
        // Passing true stores the record as pending upload; later checks read that state as
        // transferStatus 2.
        ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, record));
    }

    // Built in SetUp and released first in TearDown.
    std::unique_ptr<SyncUser> user;
    std::vector<bool> validations;
    int heartbeats = 0;
    int catalogueReadsAsked = 0;
};

// Every field is filled so buildUpdatesInput accepts it; resetting title, as one test does, leaves
// the record pending and unsent.
User_PlaylistDefinition localPlaylist(const QUuid& key, int64_t counter)
{
    User_PlaylistDefinition r;
    r.entityKey = key;
    r.zirv_PlaylistDefinitionEntityKey = 800;
    r.title = QStringLiteral("Local");
    r.subtitle = QString();
    r.allowedLocations = 1;
    r.displayOrder = 1;
    r.entityType = 1;
    r.statusCode = 1;
    // The counter stands for the backend's value, which upload confirmations later replace, for
    // example 5 becoming 30.
    r.updateRecord = counter;
    return r;
}

} // namespace

// The read request lists one marker per table in a fixed order (51, 54, 52, 53, 55, 56, 59, 41,
// 43, 57, 58); only table 41 has data, so its marker is 77 from the owned track and the rest are
// 0.
TEST_F(UserSync, ReadReportsElevenMarkersInTableOrder)
{
    const QUuid token = QUuid::createUuid();
    // The token given here must reappear as the request's accessToken.
    logIn(token);
    apply([] {
        auto a = answer();
        a.listOps_UserAudio.push_back(ownedTrack(41, 77));
        return a;
    }());
    const std::string text = *wire::encode(user->userDataProcessing.buildUserChangesInput(context()));
    EXPECT_EQ(text, R"({"currentChanges":[{"syncIdentifier":51,"updateRecord":0},{"syncIdentifier":54,)"
                    R"("updateRecord":0},{"syncIdentifier":52,"updateRecord":0},{"syncIdentifier":53,"updateRecord":0},)"
                    R"({"syncIdentifier":55,"updateRecord":0},{"syncIdentifier":56,"updateRecord":0},)"
                    R"({"syncIdentifier":59,"updateRecord":0},{"syncIdentifier":41,"updateRecord":77},)"
                    R"({"syncIdentifier":43,"updateRecord":0},{"syncIdentifier":57,"updateRecord":0},)"
                    R"({"syncIdentifier":58,"updateRecord":0}],"currentSecurity":{"accessToken":")"
                        + wire::uuidText(token) + R"("}})");
}

TEST_F(UserSync, WithoutATokenNothingIsReportedAndNothingSent)
{
    // An account with no token: the read request lists no markers and carries the null UUID.
    logIn(std::nullopt);
    EXPECT_EQ(*wire::encode(user->userDataProcessing.buildUserChangesInput(context())),
              R"({"currentChanges":[],"currentSecurity":{"accessToken":"00000000-0000-0000-0000-000000000000"}})");
    // One rejected and one pending playlist exist, yet with no token both exchanges below end as
    // success with nothing processed.
    storePending(localPlaylist(playlistKey, 0));
    ASSERT_TRUE(CDUser_PlaylistDefinition().markRejected(context(), playlistKey));
    storePending(localPlaylist(QUuid::createUuid(), 0));
    // Both calls run on the background context; the expected outcomes come in call order, force
    // download first.
    controller->performBackgroundTask([&](StoreContext& c) {
        user->forceDownloadUserData(c);
        user->uploadUserChanges(c);
    });
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::userDataForceDownload, true, false, false},
                                                     {Kind::userDataUpload, true, false, false}}));
}

TEST_F(UserSync, ForcedDownloadAsksForTheRejectedRecordsOfTheTwoWayTables)
{
    // A fresh token, so the answers below are for the account logged in.
    logIn();
    const QUuid history = QUuid::createUuid();
    apply([&] {
        auto a = answer();
        a.listUser_ClassHistory.push_back(classHistory(history, 10, 3));
        a.listUser_PlaylistDefinition.push_back(playlist(playlistKey, 1, 4));
        return a;
    }());
    // Rejecting both records is what makes them appear in the forced download request.
    ASSERT_TRUE(CDUser_ClassHistory().markRejected(context(), history));
    ASSERT_TRUE(CDUser_PlaylistDefinition().markRejected(context(), playlistKey));
    const userStructureForceDownloadInput input = user->userDataProcessing.buildForceDownloadInput(context());
    ASSERT_EQ(input.currentChanges.size(), 2u);
    EXPECT_EQ(input.currentChanges[0].tableIdentifier, 52) << "two-way tables in their order: 54, 52, 53, 55, ...";
    EXPECT_EQ(input.currentChanges[0].entityKey, playlistKey);
    // Class history (55) comes second although it was stored first: the request follows table
    // order, not store order.
    EXPECT_EQ(input.currentChanges[1].tableIdentifier, 55);
    EXPECT_EQ(input.currentChanges[1].entityKey, history);

    // The backend's copy brings them back in step.
    events.clear();
    // The forced answer brings the backend's copies with higher counters (9 and 8), which replace
    // the local state.
    user->processDownloadAnswer([&] {
        auto a = answer();
        a.listUser_ClassHistory.push_back(classHistory(history, 10, 9));
        a.listUser_PlaylistDefinition.push_back(playlist(playlistKey, 1, 8));
        return a;
    }(), DownloadKind::forced, currentToken());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes()[0], (SyncOutcome {Kind::userDataForceDownload, true, true, false}));
    // 1 is the in-step state, which the read above also gives; a record in step is no longer asked
    // for.
    EXPECT_EQ(CDUser_ClassHistory().fetchByKey(context(), history)->transferStatus, 1);
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), playlistKey)->updateRecord, 8);
    EXPECT_TRUE(user->userDataProcessing.buildForceDownloadInput(context()).currentChanges.empty());
}

TEST_F(UserSync, UploadSendsPendingRecordsAsWireRecordsAndLeavesIncompleteOnesPending)
{
    const QUuid token = QUuid::createUuid();
    // The token is checked below in the upload input's security block.
    logIn(token);
    apply([&] {
        auto a = answer();
        // Storing an owned track also marks its three block rows pending, which is why three
        // configuration rows are sent.
        a.listOps_UserAudio.push_back(ownedTrack(41, 2));
        return a;
    }());
    storePending(localPlaylist(playlistKey, 5));
    User_PlaylistDefinition incomplete = localPlaylist(QUuid::createUuid(), 0);
    // A playlist without a title is incomplete and must not be sent.
    incomplete.title.reset();
    storePending(incomplete);
    User_ClassHistory history;
    // A fixed key so its upper-case form can be matched in the encoded text.
    history.entityKey = QUuid {QStringLiteral("{aaaaaaaa-0000-0000-0000-000000000001}")};
    history.classStartTime = QDateTime(QDate(2024, 1, 31), QTime(9, 15), Qt::UTC);
    history.classEndTime = QDateTime(QDate(2024, 1, 31), QTime(10, 15), Qt::UTC);
    history.classAttendance = 12;
    history.teachingPerformanceRating = 5;
    history.teachingEnjoymentRating = 4;
    history.teachingClassEngagementRating = 3;
    history.teachingNotes = QStringLiteral("Good");
    history.deviceDescription = QStringLiteral("Linux");
    history.isTestingOnly = 0;
    history.updateRecord = 0;
    // Key links are sent under EntityKey field names: programme link 10 becomes
    // zirv_ProgrammeEntityKey 10 and venue link 20 becomes zirv_GymLocationEntityKey 20.
    history.zirv_ProgrammeKeyLink = 10;
    history.zirv_GymLocationKeyLink = 20;
    // true stores it as pending, so it is picked up for upload.
    ASSERT_TRUE(CDUser_ClassHistory().storeRecord(context(), true, history));
    User_PurchaseHistory purchase;
    purchase.entityKey = QUuid {QStringLiteral("{bbbbbbbb-0000-0000-0000-000000000002}")};
    // One chained assignment fills every text field the purchase record needs.
    purchase.emailAddress = purchase.titleLocalised = purchase.descriptionLocalised = purchase.priceLocalised =
        purchase.priceCurrency = purchase.transactionId = purchase.note = QStringLiteral("x");
    purchase.productId = QStringLiteral("com.example.pack");
    purchase.packageType = purchase.purchaseType = purchase.quantity = 1;
    purchase.purchaseDate = QDateTime(QDate(2024, 2, 1), QTime(8, 0), Qt::UTC);
    purchase.expiryDate = QDateTime(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC);
    purchase.priceRaw = 9.5f;
    purchase.updateRecord = 0;
    ASSERT_TRUE(CDUser_PurchaseHistory().storeRecord(context(), true, purchase));

    // anythingToSend says whether there is an upload at all; input is the request itself.
    const SyncUserProcessing::Updates updates = user->userDataProcessing.buildUpdatesInput(context());
    ASSERT_TRUE(updates.anythingToSend);
    EXPECT_EQ(updates.input.currentSecurity.accessToken, token);
    ASSERT_EQ(updates.input.listUser_PlaylistDefinition.size(), 1u) << "the one without a title stays behind";
    EXPECT_EQ(updates.input.listUser_PlaylistDefinition[0].entityKey, playlistKey);
    EXPECT_EQ(updates.input.listUser_PlaylistDefinition[0].updateRecord, 5);
    ASSERT_EQ(updates.input.listUser_ClassHistory.size(), 1u);
    // The expected text lists keys alphabetically and writes the times as whole seconds with a Z
    // suffix.
    EXPECT_EQ(*wire::encode(updates.input.listUser_ClassHistory[0]),
              R"({"classAttendance":12,"classEndTime":"2024-01-31T10:15:00Z","classStartTime":"2024-01-31T09:15:00Z",)"
              R"("deviceDescription":"Linux","entityKey":"AAAAAAAA-0000-0000-0000-000000000001","isTestingOnly":0,)"
              R"("teachingClassEngagementRating":3,"teachingEnjoymentRating":4,"teachingNotes":"Good",)"
              R"("teachingPerformanceRating":5,"updateRecord":0,"zirv_GymLocationEntityKey":20,)"
              R"("zirv_ProgrammeEntityKey":10})");
    ASSERT_EQ(updates.input.listUser_PurchaseHistory.size(), 1u);
    // The store's productId is sent under the wire name productID.
    EXPECT_EQ(updates.input.listUser_PurchaseHistory[0].productID, QStringLiteral("com.example.pack"));
    EXPECT_EQ(updates.input.listUser_PurchaseHistory[0].purchaseDate, QStringLiteral("2024-02-01T08:00:00Z"));
    // The block rows the owned track marked are pending too.
    EXPECT_EQ(updates.input.listUser_Configuration.size(), 3u);
}

TEST_F(UserSync, ReadAnswerIsStoredInStepWithItsLinesAndEvents)
{
    logIn();
    const QUuid history = QUuid::createUuid();
    const QUuid foreignHistory = QUuid::createUuid();
    // moreDataAvailable on the status must come back as "more" in the outcome.
    auto a = answer();
    a.status.moreDataAvailable = true;
    userConfiguration good;
    good.entityKey = QUuid::createUuid();
    good.entityType = 12;
    good.lastUpdated = QStringLiteral("2024-01-31T09:15:00.1234567");
    userConfiguration bad = good;
    bad.entityKey = QUuid::createUuid();
    // A month of 13 cannot be parsed, so this configuration is refused and only the good one is
    // stored.
    bad.lastUpdated = QStringLiteral("2024-13-45T00:00:00");
    // The bad record comes first; the good one must still be stored.
    a.listUser_Configuration = {bad, good};
    a.listUser_ClassHistory.push_back(classHistory(history, 10, 3));
    // Programme 999 is not in the catalogue, so this history is dropped while the other is kept.
    a.listUser_ClassHistory.push_back(classHistory(foreignHistory, 999, 4)); // its programme is unknown
    // A content that arrives in the same answer as the track it played.
    userClassHistoryContents content;
    content.entityKey = QUuid::createUuid();
    content.ops_UserAudioEntityKey = 41;
    // The content links to track 41 and to the history above, both in this same answer.
    content.user_ClassHistoryEntityKey = history;
    content.songStartTime = QStringLiteral("2024-01-31T09:05:00Z");
    content.songEndTime = QStringLiteral("2024-01-31T09:09:00Z");
    content.updateRecord = 6;
    a.listUser_ClassHistoryContents.push_back(content);
    // The track comes after the content in the answer, yet the expected output saves
    // listOps_UserAudio before listUser_ClassHistoryContents, so the link resolves.
    a.listOps_UserAudio.push_back(ownedTrack(41, 5));
    // A default-built video record; the expected output has no saving line for listOps_UserVideo.
    a.listOps_UserVideo.push_back({});
    opsUserChoreography notes;
    notes.entityKey = 43;
    notes.zirv_ChoreographyDefinitionEntityKey = 600;
    notes.updateRecord = 7;
    a.listOps_UserChoreography.push_back(notes);

    ::testing::internal::CaptureStdout();
    // The expected output prints the invalid date with a Z suffix and counts 2 saved items per
    // list, not just the ones kept.
    apply(a);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "configuration 2024-13-45T00:00:00Z is invalid\n"
              "completed saving 2 items in listUser_Configuration\n"
              "completed saving 2 items in listUser_ClassHistory\n"
              "completed saving 1 items in listOps_UserAudio\n"
              "completed saving 1 items in listOps_UserChoreography\n"
              "completed saving 1 items in listUser_ClassHistoryContents\n");
    // A user-data change posts userDataStoreModified, and the single outcome carries processed and
    // more.
    EXPECT_EQ(eventLog(), (std::vector<std::string> {"userDataStoreModified", "outcome 5 success processed more"}));
    EXPECT_EQ(validations, std::vector<bool> {false});

    const auto stored = CDUser_Configuration().fetchByKey(context(), good.entityKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->transferStatus, 1);
    // The fraction of the configuration's date is cut, leaving whole seconds in UTC.
    EXPECT_EQ(stored->lastUpdated, QDateTime(QDate(2024, 1, 31), QTime(9, 15), Qt::UTC));
    EXPECT_FALSE(CDUser_Configuration().fetchByKey(context(), bad.entityKey));
    EXPECT_FALSE(CDUser_ClassHistory().fetchByKey(context(), foreignHistory));
    // The end time's fraction is cut off by the date rule; the content is kept
    // although it came before its track in the answer.
    EXPECT_EQ(CDUser_ClassHistory().fetchByKey(context(), history)->classEndTime,
              QDateTime(QDate(2024, 1, 31), QTime(10, 0), Qt::UTC));
    const auto played = CDUser_ClassHistoryContents().fetchByKey(context(), content.entityKey);
    ASSERT_TRUE(played);
    EXPECT_EQ(played->ops_UserAudioKeyLink, 41);
    // transferStatus 1 marks the content in step, like other records stored from a read.
    EXPECT_EQ(played->transferStatus, 1);
}

TEST_F(UserSync, AccountOnlyAnswerAnnouncesTheAccountAndFallsBackToNowForBadDates)
{
    // The account is stored with a token at log-in; the read answer must not clear it.
    logIn();
    auto a = answer();
    userAccount account;
    account.userEmail = QStringLiteral("new@example.org");
    account.whenCreated = QStringLiteral("2020-05-01T10:20:30Z");
    // An unreadable date; the stored value becomes the environment's now, which equals the
    // fixture's now while the wall-clock offset stays 0.
    account.subscriptionExpiry = QStringLiteral("soon");
    account.totalDataStored = 1.5f;
    account.statusCode = 1;
    account.updateRecord = 9;
    a.listUser_Account.push_back(account);
    apply(a);
    // Account data posts accountDataStoreModified instead of userDataStoreModified, and no "more"
    // because the status did not set it.
    EXPECT_EQ(eventLog(), (std::vector<std::string> {"accountDataStoreModified", "outcome 5 success processed"}));
    // No owned tracks were stored, so no heartbeat is fired.
    EXPECT_EQ(heartbeats, 0);
    const auto stored = CDUser_Account().currentAccount(context());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->email, QStringLiteral("new@example.org"));
    EXPECT_EQ(stored->whenCreated, QDateTime(QDate(2020, 5, 1), QTime(10, 20, 30), Qt::UTC));
    EXPECT_EQ(stored->subscriptionExpiry, now);
    EXPECT_EQ(stored->updateRecord, 9);
    EXPECT_TRUE(stored->accessToken.has_value()) << "the token is log-in's, not the read's";
}

TEST_F(UserSync, EveryOwnedTrackReceivedMarksItsBlocksPendingAgain)
{
    logIn();
    auto a = answer();
    // allowedLocations 2 must be copied into each block row as valueAsNumber.
    a.listOps_UserAudio.push_back(ownedTrack(41, 5, 2));
    apply(a);
    EXPECT_EQ(heartbeats, 0);
    // The heartbeat is not fired by the time the outcome posts; pumping further should bring
    // exactly one.
    ASSERT_TRUE(pumpUntil([&] { return heartbeats == 1; })) << "the heartbeat is fired after stored changes";
    const auto rows = [&] { return CDUser_Configuration().fetchPending(context()); };
    ASSERT_EQ(rows().size(), 3u) << "content blocks 300 and 301, container block 200";
    for (const User_Configuration& row : rows()) {
        EXPECT_EQ(row.valueAsNumber, 2);
        // Marking each row uploaded with counter 40 clears it from the pending list.
        ASSERT_TRUE(CDUser_Configuration().markUploaded(context(), *row.entityKey, 40));
    }
    EXPECT_TRUE(rows().empty());
    events.clear();
    // The same track arriving again with counter 6 must mark its rows pending once more, not only
    // on first storing.
    a.listOps_UserAudio[0].updateRecord = 6;
    apply(a);
    EXPECT_EQ(rows().size(), 3u);
    // The latest counter follows the newest record stored, 5 then 6.
    EXPECT_EQ(CDOps_UserAudio().latestUpdateRecord(context()), 6);
}

// An owned track whose catalogue definition has not been read yet is not
// passed over: the read marker stays below it, the catalogue is read first,
// and the next read stores it.
TEST_F(UserSync, ARecordWaitingForItsDefinitionIsReadAgainOnceTheCatalogueHasIt)
{
    logIn();
    auto a = answer();
    // Counters 5, 6 and 7; the middle track is made to link to a definition not seeded.
    a.listOps_UserAudio = {ownedTrack(41, 5), ownedTrack(42, 6), ownedTrack(43, 7)};
    a.listOps_UserAudio[1].zirv_AudioDefinitionEntityKey = 501; // not in the catalogue yet
    apply(a);
    EXPECT_TRUE(CDOps_UserAudio().fetchByKey(context(), 41));
    EXPECT_FALSE(CDOps_UserAudio().fetchByKey(context(), 42));
    EXPECT_TRUE(CDOps_UserAudio().fetchByKey(context(), 43));
    // The marker stops at 5, just below track 42's counter 6, although track 43 (counter 7) was
    // stored, so the next read asks from 5 on and brings 42 back.
    EXPECT_EQ(CDOps_UserAudio().readMarker(context()), 5);
    // One early catalogue read is asked for the missing definition.
    EXPECT_EQ(catalogueReadsAsked, 1);

    ZIRV_AudioDefinition track;
    track.entityKey = 501;
    // Once definition 501 exists, track 42 can be stored.
    ASSERT_TRUE(CDZIRV_AudioDefinition().storeRecord(context(), track));
    events.clear();
    // Dropping track 41 matches what a read from marker 5 would bring.
    a.listOps_UserAudio.erase(a.listOps_UserAudio.begin()); // read from the marker on
    apply(a);
    EXPECT_TRUE(CDOps_UserAudio().fetchByKey(context(), 42));
    // With nothing waiting, the marker reaches the highest counter, 7; no second catalogue read is
    // asked.
    EXPECT_EQ(CDOps_UserAudio().readMarker(context()), 7);
    EXPECT_EQ(catalogueReadsAsked, 1);
}

// Answers for an account that is no longer the one logged in (a log-out or
// another log-in came between the request and its answer) write nothing and
// count no failure; the read is due again at once for the account now in.
TEST_F(UserSync, AnAnswerForAnAccountNoLongerLoggedInWritesNothing)
{
    logIn();
    // The token the request was sent with; answers carrying it are checked against the token now
    // current.
    const QUuid sentFor = currentToken();
    storePending(localPlaylist(playlistKey, 2));
    // A new log-in stores another account with a fresh token, so sentFor no longer matches.
    logIn(); // another account
    ASSERT_NE(currentToken(), sentFor);

    // Status 21 would otherwise be a failure, but for another account it ends as success with
    // "more", which makes the read due again at once.
    auto a = answer(21);
    a.listOps_UserAudio.push_back(ownedTrack(41, 6));
    a.listUser_ClassHistory.push_back(classHistory(QUuid::createUuid(), 10, 7));
    user->processDownloadAnswer(a, DownloadKind::read, sentFor);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes()[0], (SyncOutcome {Kind::userDataDownload, true, false, true}));
    // Neither the owned track nor the class history was written.
    EXPECT_EQ(rowCount("Ops_UserAudio") + rowCount("User_ClassHistory"), 0);
    // The marker stays 0, so the next read for the current account starts from the beginning.
    EXPECT_EQ(CDOps_UserAudio().readMarker(context()), 0);
    EXPECT_TRUE(validations.empty()) << "another account's refusal counts no failure here";

    events.clear();
    userStructureUploadChangesOutput upload;
    upload.status.statusCode = 1;
    // Confirms playlistKey in table 52 with counter 30; for another account it must be ignored.
    upload.listSuccess.push_back({52, playlistKey, 30});
    user->processUploadAnswer(upload, sentFor);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes()[0], (SyncOutcome {Kind::userDataUpload, true, false, true}));
    const auto playlist = CDUser_PlaylistDefinition().fetchByKey(context(), playlistKey);
    EXPECT_EQ(playlist->transferStatus, 2) << "still to be sent for the account logged in now";
    // The local counter stays 2 instead of taking the confirmed 30.
    EXPECT_EQ(playlist->updateRecord, 2);
}

// An answer whose status is not success ends as a failure (tried again on
// the failure interval), what it carries being stored all the same.
TEST_F(UserSync, AFailedStatusEndsTheExchangeAsAFailure)
{
    logIn();
    // Status 21 with nothing carried reports one validation error and a failed outcome.
    apply(answer(21));
    EXPECT_EQ(validations, std::vector<bool> {true});
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::userDataDownload, false, false, false}}));

    events.clear();
    auto carrying = answer(5);
    carrying.listOps_UserAudio.push_back(ownedTrack(41, 6));
    // Status 5 still fails, but the owned track it carries is stored.
    apply(carrying);
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::userDataDownload, false, false, false}}));
    EXPECT_TRUE(CDOps_UserAudio().fetchByKey(context(), 41));

    events.clear();
    userStructureUploadChangesOutput upload;
    upload.status.statusCode = 5;
    // Upload answers follow the same rule: status 5 ends as a failed upload outcome.
    user->processUploadAnswer(upload, currentToken());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::userDataUpload, false, false, false}}));
}

// A refused record the forced download asked for and brings no copy of is
// removed once its last page has come; one it brings is in step; one it
// could not store stays refused, as does one refused after the request.
TEST_F(UserSync, ARefusedRecordWithoutACopyAtTheServerEndsWithTheForcedDownload)
{
    logIn();
    const QUuid gone = QUuid::createUuid();
    const QUuid waiting = QUuid::createUuid();
    // Both playlists are stored pending and then refused, so a forced download would ask for them.
    for (const QUuid& key : {playlistKey, gone}) {
        storePending(localPlaylist(key, 2));
        ASSERT_TRUE(CDUser_PlaylistDefinition().markRejected(context(), key));
    }
    User_ClassHistory lesson;
    lesson.entityKey = waiting;
    lesson.zirv_ProgrammeKeyLink = 10;
    lesson.zirv_GymLocationKeyLink = 20;
    // The refused history links to seeded programme 10, but the copies the answers bring link to
    // 404 and cannot be stored.
    ASSERT_TRUE(CDUser_ClassHistory().storeRecord(context(), true, lesson));
    ASSERT_TRUE(CDUser_ClassHistory().markRejected(context(), waiting));

    // A page with more to come removes nothing: the rest may bring it.
    auto firstPage = answer();
    firstPage.status.moreDataAvailable = true;
    firstPage.listUser_ClassHistory.push_back(classHistory(waiting, 404, 9)); // its programme is unknown
    const std::vector<QUuid> askedFor {playlistKey, gone, waiting};
    // askedFor lists the keys the forced request asked for; only these may be removed when no copy
    // comes.
    user->processDownloadAnswer(firstPage, DownloadKind::forced, currentToken(), askedFor);
    ASSERT_TRUE(waitForOutcomes(1));
    // With moreDataAvailable set, gone survives the first page.
    EXPECT_TRUE(CDUser_PlaylistDefinition().fetchByKey(context(), gone));

    events.clear();
    auto copies = answer();
    // A copy of playlistKey puts it back in step with counter 8.
    copies.listUser_PlaylistDefinition.push_back(playlist(playlistKey, 1, 8));
    copies.listUser_ClassHistory.push_back(classHistory(waiting, 404, 9));
    // Refused after the request was made: not asked for, so not removed.
    const QUuid later = QUuid::createUuid();
    storePending(localPlaylist(later, 2));
    ASSERT_TRUE(CDUser_PlaylistDefinition().markRejected(context(), later));
    ::testing::internal::CaptureStdout();
    // This last page carries no "more", so refused records asked for without a copy are removed
    // now.
    user->processDownloadAnswer(copies, DownloadKind::forced, currentToken(), askedFor);
    ASSERT_TRUE(waitForOutcomes(1));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), playlistKey)->transferStatus, 1);
    EXPECT_FALSE(CDUser_PlaylistDefinition().fetchByKey(context(), gone));
    // 3 is the refused state, kept because later was not in askedFor.
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), later)->transferStatus, 3);
    // The copy for waiting could not be stored (programme 404), so it stays refused rather than
    // being removed.
    EXPECT_EQ(CDUser_ClassHistory().fetchByKey(context(), waiting)->transferStatus, 3);
    EXPECT_NE(printed.find("refused record without a copy at the server removed from listUser_PlaylistDefinition\n"),
              std::string::npos) << printed;
}

TEST_F(UserSync, UploadAnswerMarksRecordsAndPurgesOnlyAfterPlaylistConfirmations)
{
    logIn();
    const QUuid marked = QUuid::createUuid();
    const QUuid history = QUuid::createUuid();
    apply([&] {
        auto a = answer();
        // A playlist with status 32 stored from a read; its counter 3 is the table's read marker.
        a.listUser_PlaylistDefinition.push_back(playlist(marked, 32, 3)); // marked, but holds the marker
        a.listUser_ClassHistory.push_back(classHistory(history, 10, 4));
        return a;
    }());
    // The marked playlist is kept at first because it holds the marker.
    ASSERT_TRUE(CDUser_PlaylistDefinition().fetchByKey(context(), marked));
    storePending(localPlaylist(playlistKey, 2));
    const QUuid rejected = QUuid::createUuid();
    storePending(localPlaylist(rejected, 2));
    // Another playlist takes over the marker: a purge would now remove the
    // marked one.
    ASSERT_TRUE(CDUser_PlaylistDefinition().markUploaded(context(), playlistKey, 10));

    // Confirming class history only: nothing processed, no purge.
    events.clear();
    userStructureUploadChangesOutput upload;
    upload.status.statusCode = 1;
    // Table 55 is class history; a confirmation updates its counter to 20 but does not count as
    // processed data.
    upload.listSuccess.push_back({55, history, 20});
    user->processUploadAnswer(upload, currentToken());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes()[0], (SyncOutcome {Kind::userDataUpload, true, false, false}));
    EXPECT_EQ(CDUser_ClassHistory().fetchByKey(context(), history)->updateRecord, 20);
    // Without a playlist confirmation no purge runs, so the marked playlist is still there.
    EXPECT_TRUE(CDUser_PlaylistDefinition().fetchByKey(context(), marked));

    // Confirming a playlist: in step with the backend's counter, the refused
    // one marked 3, a table that is not two-way ignored, and the purge runs.
    events.clear();
    // The entry for table 41 is not a two-way table and changes nothing.
    upload.listSuccess = {{52, playlistKey, 30}, {41, QUuid::createUuid(), 1}};
    // A failure entry for table 52 marks that playlist refused (3).
    upload.listFailure = {{52, rejected}};
    upload.status.moreDataAvailable = true;
    user->processUploadAnswer(upload, currentToken());
    ASSERT_TRUE(waitForOutcomes(1));
    // processed comes from the playlist confirmation, and more from the status.
    EXPECT_EQ(outcomes()[0], (SyncOutcome {Kind::userDataUpload, true, true, true}));
    const auto confirmed = CDUser_PlaylistDefinition().fetchByKey(context(), playlistKey);
    EXPECT_EQ(confirmed->transferStatus, 1);
    EXPECT_EQ(confirmed->updateRecord, 30);
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), rejected)->transferStatus, 3);
    // The purge that follows a playlist confirmation has now removed the marked playlist.
    EXPECT_FALSE(CDUser_PlaylistDefinition().fetchByKey(context(), marked));
    const auto request = user->userDataProcessing.buildUserChangesInput(context());
    // Index 2 is table 52 in the request order 51, 54, 52; its marker is 3 from the read, not 10
    // or 30 from the uploads.
    EXPECT_EQ(request.currentChanges[2].syncIdentifier, 52);
    EXPECT_EQ(request.currentChanges[2].updateRecord, 3) << "a confirmation is no read: the marker stays";
}
