// The scheduler and both synchronisations against the reference server on
// loopback: a large catalogue paged into an empty store, an account's user
// data arriving, a local change uploaded and confirmed, and a conflicting
// change refused, fetched again and back in step.

#include "EndToEndSupport.h"

#include "backend/wire/WireCodec.h"
#include "devserver/DevServer.h"
#include "devserver/Faults.h"
#include "store/CDBatchProcessing.h"

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

constexpr SyncOutcome outcome(Kind kind, bool processed, bool more = false)
{
    return {kind, true, processed, more};
}

// An account with owned media and user records made elsewhere: three uploads
// registered the way the upload engine registers them, and records sent by
// "another device" through the upload exchange.
struct AccountOnServer {
    std::string token;
    QUuid configuration = QUuid::createUuid();
    QUuid playlist = QUuid::createUuid();
    QUuid slot = QUuid::createUuid();
    QUuid lesson = QUuid::createUuid();
    QUuid song = QUuid::createUuid();
    QUuid purchase = QUuid::createUuid();
    nlohmann::json ownedTracks;        // the server's rows
    nlohmann::json ownedChoreographies;
    nlohmann::json account;
    int64_t playlistCounter = 0;       // the playlist's counter at the server
};

QString at(int hour)
{
    return QStringLiteral("2026-02-28T%1:00:00Z").arg(hour, 2, 10, QLatin1Char('0'));
}

userPlaylistDefinition playlistRecord(const QUuid& key, const QString& title, int64_t counter)
{
    userPlaylistDefinition p;
    p.entityKey = key;
    p.zirv_PlaylistDefinitionEntityKey = 1;
    p.title = title;
    p.subtitle = QStringLiteral("Monday");
    p.allowedLocations = 1;
    p.displayOrder = 1;
    p.entityType = 1;
    p.statusCode = 1;
    p.updateRecord = counter;
    return p;
}

// A playlist made on this machine, not yet sent.
User_PlaylistDefinition playlistMadeHere(const QUuid& key)
{
    User_PlaylistDefinition p;
    p.entityKey = key;
    p.zirv_PlaylistDefinitionEntityKey = 2;
    p.title = QStringLiteral("Made here");
    p.subtitle = QStringLiteral("Friday");
    p.allowedLocations = 3;
    p.displayOrder = 2;
    p.entityType = 1;
    p.statusCode = 1;
    p.updateRecord = 0;
    return p;
}

class SyncEndToEnd : public EndToEndFixture {
protected:
    // Posts an upload as another device would; the server's answer.
    userStructureUploadChangesOutput uploadElsewhere(const userStructureUpdatesInput& input)
    {
        auto answer = harness->backend->Post("/api/zirvUserStructureChangesUpdate", *wire::encode(input),
                                             "application/json");
        EXPECT_TRUE(answer);
        auto decoded = wire::decode<userStructureUploadChangesOutput>(answer ? answer->body : std::string());
        EXPECT_TRUE(decoded.value) << decoded.error;
        return decoded.value ? *decoded.value : userStructureUploadChangesOutput {};
    }

    nlohmann::json readUserData(const std::string& token)
    {
        nlohmann::json changes = nlohmann::json::array();
        for (int table : {51, 54, 52, 53, 55, 56, 59, 41, 43, 57, 58})
            changes.push_back({{"syncIdentifier", table}, {"updateRecord", 0}});
        nlohmann::json all = harness->post("zirvUserStructureChangesRead",
                                           {{"currentSecurity", devserver::test::Harness::security(token)},
                                            {"currentChanges", changes}});
        return all;
    }

    AccountOnServer makeAccount()
    {
        AccountOnServer a;
        a.token = harness->createAccount("coach@example.org", "pass word");
        EXPECT_EQ(harness->storeAndRegister(a.token, 0, "A1-track.mp3", std::string(1'500'000, 't'), "Track 2")
                      ["status"]["statusCode"], 3);
        EXPECT_EQ(harness->storeAndRegister(a.token, 0, "B2-song.mp3", std::string(500'000, 's'), "Song")
                      ["status"]["statusCode"], 3);
        EXPECT_EQ(harness->storeAndRegister(a.token, 2, "C3-notes.pdf", std::string(250'000, 'n'), "Notes")
                      ["status"]["statusCode"], 3);
        const nlohmann::json owned = readUserData(a.token);
        a.ownedTracks = owned["listOps_UserAudio"];
        a.ownedChoreographies = owned["listOps_UserChoreography"];
        EXPECT_EQ(a.ownedTracks.size(), 2u);

        userStructureUpdatesInput input;
        input.currentSecurity.accessToken = QUuid::fromString(QString::fromStdString(a.token));
        userConfiguration configuration;
        configuration.entityKey = a.configuration;
        configuration.entityType = 54;
        configuration.configurationKeyNumber = 7;
        configuration.valueAsString = QStringLiteral("metric");
        configuration.lastUpdated = at(9);
        input.listUser_Configuration.push_back(configuration);
        input.listUser_PlaylistDefinition.push_back(playlistRecord(a.playlist, QStringLiteral("Mine"), 0));
        userPlaylistContent slot;
        slot.entityKey = a.slot;
        slot.zirv_ContainerBlockEntityKey = 1;
        slot.zirv_ContentBlockEntityKey = 1;
        slot.zirv_AudioDefinitionEntityKey = 2;
        slot.zirv_ChoreographyDefinitionEntityKey = 1;
        slot.user_PlaylistDefinitionEntityKey = a.playlist;
        slot.statusCode = 1;
        input.listUser_PlaylistContent.push_back(slot);
        userClassHistory lesson;
        lesson.entityKey = a.lesson;
        lesson.zirv_ProgrammeEntityKey = 1;
        lesson.zirv_GymLocationEntityKey = 1;
        lesson.classStartTime = at(10);
        lesson.classEndTime = at(11);
        lesson.classAttendance = 18;
        input.listUser_ClassHistory.push_back(lesson);
        userClassHistoryContents song;
        song.entityKey = a.song;
        song.ops_UserAudioEntityKey = a.ownedTracks.empty() ? 0 : a.ownedTracks[0]["entityKey"].get<int64_t>();
        song.user_ClassHistoryEntityKey = a.lesson;
        song.songTitle = QStringLiteral("Track 2");
        song.songNumber = 1;
        song.songStartTime = at(10);
        song.songEndTime = at(10);
        input.listUser_ClassHistoryContents.push_back(song);
        userPurchaseHistory purchase;
        purchase.entityKey = a.purchase;
        purchase.emailAddress = QStringLiteral("coach@example.org");
        purchase.productID = QStringLiteral("storage.10gb");
        purchase.purchaseDate = at(8);
        purchase.expiryDate = QStringLiteral("2027-02-28T08:00:00Z");
        purchase.quantity = 1;
        input.listUser_PurchaseHistory.push_back(purchase);
        const userStructureUploadChangesOutput answer = uploadElsewhere(input);
        EXPECT_EQ(answer.listSuccess.size(), 6u);
        EXPECT_TRUE(answer.listFailure.empty());
        for (const commonServerChangeSuccess& s : answer.listSuccess)
            if (s.entityKey == a.playlist)
                a.playlistCounter = s.updateRecord;

        const nlohmann::json all = readUserData(a.token);
        a.account = all["listUser_Account"].empty() ? nlohmann::json() : all["listUser_Account"][0];
        return a;
    }

    // The store logged in to a new account with user data, the catalogue and
    // the user data read, and the first forced download and upload done
    // (nothing to do): from here on only what a test makes due runs.
    AccountOnServer accountInStep()
    {
        startServer(200, 500);
        AccountOnServer a = makeAccount();
        logInAs(a.token);
        startManager();
        EXPECT_EQ(readCatalogueToTheEnd(), (std::vector<SyncOutcome> {outcome(Kind::definedDataDownload, true)}));
        // Owned tracks and the contents that name them come on separate pages.
        EXPECT_EQ(beat(), outcome(Kind::userDataDownload, true, true));
        EXPECT_EQ(beat(), outcome(Kind::userDataDownload, true));
        EXPECT_EQ(beat(), outcome(Kind::userDataForceDownload, false));
        EXPECT_EQ(beat(), outcome(Kind::userDataUpload, false));
        return a;
    }

    std::optional<int64_t> reportedMarker(int table)
    {
        for (const auto& item : manager->userData().userDataProcessing.buildUserChangesInput(context()).currentChanges)
            if (item.syncIdentifier == table)
                return item.updateRecord;
        return std::nullopt;
    }
};

} // namespace

TEST_F(SyncEndToEnd, ACatalogueOfTenThousandRecordsPagesIntoAnEmptyStore)
{
    startServer(10000, 500);
    const std::string token = harness->createAccount();
    const std::map<int, ServerTable> server = readServerCatalogue(*harness, token);
    ASSERT_EQ(recordCount(server), 10000);
    logInAs(token);
    startManager();

    // One read per heartbeat, each a full page, more reported until the last.
    const std::vector<SyncOutcome> pages = readCatalogueToTheEnd();
    std::vector<SyncOutcome> expected(20, outcome(Kind::definedDataDownload, true, true));
    expected.back().moreDataAvailable = false;
    EXPECT_EQ(pages, expected);
    EXPECT_EQ(outcomes(), expected) << "no exchange besides one read per heartbeat";

    // Every table as the server has it: each record once, its marker the
    // table's highest counter.
    std::map<int, StoredTable> whole;
    for (const auto& [number, t] : server)
        whole[number] = {t.count, t.count, t.lastCounter};
    EXPECT_EQ(storedCatalogue(context()), whole);

    // Read again (when it is next due), nothing is new.
    EXPECT_EQ(run(SyncKind::definedDataDownload), outcome(Kind::definedDataDownload, false));
    EXPECT_EQ(storedCatalogue(context()), whole);
}

TEST_F(SyncEndToEnd, TheAccountsUserDataArrivesInStep)
{
    const AccountOnServer a = accountInStep();
    ASSERT_FALSE(HasFailure());

    // Owned media, as the server has them.
    ASSERT_EQ(rowCount("Ops_UserAudio"), 2);
    for (const auto& row : a.ownedTracks) {
        const auto track = CDOps_UserAudio().fetchByKey(context(), row["entityKey"].get<int64_t>());
        ASSERT_TRUE(track) << row.dump();
        EXPECT_EQ(track->fileGuidName, QString::fromStdString(row["fileGuidName"].get<std::string>()));
        EXPECT_EQ(track->fileSize, row["fileSize"].get<int64_t>());
        EXPECT_EQ(track->zirv_AudioDefinitionKeyLink, row["zirv_AudioDefinitionEntityKey"].get<int64_t>());
        EXPECT_EQ(track->updateRecord, row["updateRecord"].get<int64_t>());
    }
    ASSERT_EQ(a.ownedChoreographies.size(), 1u);
    const auto notes = CDOps_UserChoreography().fetchByKey(context(), a.ownedChoreographies[0]["entityKey"].get<int64_t>());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->fileGuidName, QStringLiteral("C3-notes.pdf"));

    // The records made elsewhere, each in step.
    const auto configuration = CDUser_Configuration().fetchByKey(context(), a.configuration);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->valueAsString, QStringLiteral("metric"));
    EXPECT_EQ(configuration->transferStatus, 1);
    const auto playlist = CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->title, QStringLiteral("Mine"));
    EXPECT_EQ(playlist->updateRecord, a.playlistCounter);
    EXPECT_EQ(playlist->transferStatus, 1);
    const auto slot = CDUser_PlaylistContent().fetchByKey(context(), a.slot);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->transferStatus, 1);
    const auto lesson = CDUser_ClassHistory().fetchByKey(context(), a.lesson);
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->classStartTime, QDateTime(QDate(2026, 2, 28), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(lesson->transferStatus, 1);
    const auto song = CDUser_ClassHistoryContents().fetchByKey(context(), a.song);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->ops_UserAudioKeyLink, a.ownedTracks[0]["entityKey"].get<int64_t>());
    EXPECT_EQ(song->transferStatus, 1);
    const auto purchase = CDUser_PurchaseHistory().fetchByKey(context(), a.purchase);
    ASSERT_TRUE(purchase);
    EXPECT_EQ(purchase->productId, QStringLiteral("storage.10gb"));
    EXPECT_EQ(purchase->transferStatus, 1);

    // The account's details as the server has them; the token as logged in.
    const auto account = CDUser_Account().currentAccount(context());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, QStringLiteral("coach@example.org"));
    EXPECT_FLOAT_EQ(*account->totalDataStored, 2.25f); // MB of the three files
    EXPECT_EQ(account->updateRecord, a.account["updateRecord"].get<int64_t>());
    EXPECT_EQ(account->accessToken, QUuid::fromString(QString::fromStdString(a.token)));
    const std::vector<std::string> log = eventLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "accountDataStoreModified"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "userDataStoreModified"), 2); // one per read
}

TEST_F(SyncEndToEnd, ALocalChangeIsUploadedAndConfirmed)
{
    const AccountOnServer a = accountInStep();
    ASSERT_FALSE(HasFailure());
    const QUuid key = QUuid::createUuid();
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, playlistMadeHere(key)));

    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, true));

    // In step with the counter the server gave it.
    nlohmann::json copy = harness->post(
        "zirvUserStructureForceDownload",
        {{"currentSecurity", devserver::test::Harness::security(a.token)},
         {"currentChanges", {{{"tableIdentifier", 52}, {"entityKey", wire::uuidText(key)}}}}});
    ASSERT_EQ(copy["listUser_PlaylistDefinition"].size(), 1u) << copy.dump();
    EXPECT_EQ(copy["listUser_PlaylistDefinition"][0]["title"], "Made here");
    const int64_t counter = copy["listUser_PlaylistDefinition"][0]["updateRecord"].get<int64_t>();
    EXPECT_GT(counter, a.playlistCounter);
    const auto stored = CDUser_PlaylistDefinition().fetchByKey(context(), key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->transferStatus, 1);
    EXPECT_EQ(stored->updateRecord, counter);

    // A confirmation is no read: the marker stays until the next read brings
    // the change back once (the copy here stays as it is); then nothing is
    // newer.
    EXPECT_EQ(reportedMarker(52), a.playlistCounter);
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, true));
    EXPECT_EQ(reportedMarker(52), counter);
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), key)->title, QStringLiteral("Made here"));
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, false));
    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, false)) << "nothing left to send";
}

TEST_F(SyncEndToEnd, AConflictingChangeIsRefusedFetchedAgainAndBackInStep)
{
    const AccountOnServer a = accountInStep();
    ASSERT_FALSE(HasFailure());

    // Another device edits the playlist from the copy both had...
    userStructureUpdatesInput elsewhere;
    elsewhere.currentSecurity.accessToken = QUuid::fromString(QString::fromStdString(a.token));
    elsewhere.listUser_PlaylistDefinition.push_back(
        playlistRecord(a.playlist, QStringLiteral("Edited elsewhere"), a.playlistCounter));
    const userStructureUploadChangesOutput accepted = uploadElsewhere(elsewhere);
    ASSERT_EQ(accepted.listSuccess.size(), 1u);
    const int64_t serverCounter = accepted.listSuccess[0].updateRecord;

    // ... and this machine edits the same copy before its next read.
    std::optional<User_PlaylistDefinition> mine = CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist);
    ASSERT_TRUE(mine);
    mine->title = QStringLiteral("Edited here");
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, *mine));

    // Refused: rejected, not confirmed.
    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, false));
    mine = CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->transferStatus, 3);
    EXPECT_EQ(mine->title, QStringLiteral("Edited here"));

    // The forced download brings the server's copy, in step.
    EXPECT_EQ(run(SyncKind::userDataForceDownload), outcome(Kind::userDataForceDownload, true));
    mine = CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->title, QStringLiteral("Edited elsewhere"));
    EXPECT_EQ(mine->updateRecord, serverCounter);
    EXPECT_EQ(mine->transferStatus, 1);

    // Nothing rejected, pending or newer is left.
    EXPECT_EQ(run(SyncKind::userDataForceDownload), outcome(Kind::userDataForceDownload, false));
    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, false));
    // The forced copy is no read either: the next read brings the other
    // device's change once more, then nothing is newer.
    EXPECT_EQ(reportedMarker(52), a.playlistCounter);
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, true));
    EXPECT_EQ(reportedMarker(52), serverCounter);
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, false));
}

// Another device's change that this one has not read yet is read, however
// high the counters this device meanwhile got for its own change confirmed
// or for a copy it was forced to download.
TEST_F(SyncEndToEnd, AnotherDevicesChangeIsReadWhateverThisDeviceWasConfirmedOrForcedMeanwhile)
{
    const AccountOnServer a = accountInStep();
    ASSERT_FALSE(HasFailure());
    const QUuid token = QUuid::fromString(QString::fromStdString(a.token));
    auto elsewhere = [&](const userPlaylistDefinition& record) {
        userStructureUpdatesInput input;
        input.currentSecurity.accessToken = token;
        input.listUser_PlaylistDefinition.push_back(record);
        const userStructureUploadChangesOutput answer = uploadElsewhere(input);
        EXPECT_EQ(answer.listSuccess.size(), 1u);
        return answer.listSuccess.empty() ? int64_t {0} : answer.listSuccess[0].updateRecord;
    };

    // The other device makes a playlist; this one then sends one of its own,
    // confirmed with a higher counter.
    const QUuid first = QUuid::createUuid();
    const int64_t firstCounter = elsewhere(playlistRecord(first, QStringLiteral("First elsewhere"), 0));
    const User_PlaylistDefinition mine = playlistMadeHere(QUuid::createUuid());
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, mine));
    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, true));
    EXPECT_GT(CDUser_PlaylistDefinition().fetchByKey(context(), *mine.entityKey)->updateRecord, firstCounter);
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, true));
    const auto firstHere = CDUser_PlaylistDefinition().fetchByKey(context(), first);
    ASSERT_TRUE(firstHere) << "the other device's playlist was passed over";
    EXPECT_EQ(firstHere->title, QStringLiteral("First elsewhere"));

    // The other device makes another playlist and then edits the shared one;
    // this device's edit of the shared one is refused and the forced download
    // brings the other's copy, with the highest counter of all.
    const QUuid second = QUuid::createUuid();
    elsewhere(playlistRecord(second, QStringLiteral("Second elsewhere"), 0));
    elsewhere(playlistRecord(a.playlist, QStringLiteral("Edited elsewhere"), a.playlistCounter));
    std::optional<User_PlaylistDefinition> shared = CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist);
    ASSERT_TRUE(shared);
    shared->title = QStringLiteral("Edited here");
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, *shared));
    EXPECT_EQ(run(SyncKind::userDataUpload), outcome(Kind::userDataUpload, false));
    EXPECT_EQ(run(SyncKind::userDataForceDownload), outcome(Kind::userDataForceDownload, true));
    EXPECT_EQ(CDUser_PlaylistDefinition().fetchByKey(context(), a.playlist)->title, QStringLiteral("Edited elsewhere"));
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, true));
    const auto secondHere = CDUser_PlaylistDefinition().fetchByKey(context(), second);
    ASSERT_TRUE(secondHere) << "the other device's playlist was passed over";
    EXPECT_EQ(secondHere->title, QStringLiteral("Second elsewhere"));
    EXPECT_EQ(run(SyncKind::userDataDownload), outcome(Kind::userDataDownload, false));
}

// The user logs out while a read is on its way: when its answer arrives,
// nothing of the account comes back into the store.
TEST_F(SyncEndToEnd, AReadAnsweredAfterTheLogOutWritesNothing)
{
    const AccountOnServer a = accountInStep();
    ASSERT_FALSE(HasFailure());
    userStructureUpdatesInput input;
    input.currentSecurity.accessToken = QUuid::fromString(QString::fromStdString(a.token));
    const QUuid made = QUuid::createUuid();
    input.listUser_PlaylistDefinition.push_back(playlistRecord(made, QStringLiteral("Made elsewhere"), 0));
    ASSERT_EQ(uploadElsewhere(input).listSuccess.size(), 1u);

    harness->server->faults().setLatency(std::chrono::milliseconds(1500));
    const size_t before = outcomes().size();
    manager->setNextDueTime(SyncKind::userDataDownload, now);
    manager->fireHeartbeat();
    pumpFor(std::chrono::milliseconds(300)); // the request is at the server
    {
        SaveGroup group(context());
        ASSERT_TRUE(CDBatchProcessing(*controller).eraseUserDataNow(context()));
        ASSERT_TRUE(CDUser_Account().storeAccount(context(), noUserAccessToken, CDUser_Account::loggedOutValues()));
        ASSERT_TRUE(group.commit());
    }
    ASSERT_TRUE(waitForOutcomes(before + 1));
    harness->server->faults().setLatency(std::chrono::milliseconds(0));
    EXPECT_EQ(outcomes()[before], outcome(Kind::userDataDownload, false, true));
    EXPECT_FALSE(CDUser_PlaylistDefinition().fetchByKey(context(), made));
    for (const char* table : {"User_PlaylistDefinition", "User_Configuration", "Ops_UserAudio", "User_ClassHistory"})
        EXPECT_EQ(rowCount(table), 0) << table;
    EXPECT_EQ(CDUser_PlaylistDefinition().readMarker(context()), 0);
}

// Uploads registered on the server appear in the client's store whatever the
// size of the catalogue: their owned-media rows name definitions the
// catalogue read delivers.
class SyncEndToEndUploads : public EndToEndFixture, public ::testing::WithParamInterface<int64_t> {};

TEST_P(SyncEndToEndUploads, AppearInTheStore)
{
    startServer(GetParam(), 500);
    const std::string token = harness->createAccount();
    ASSERT_EQ(harness->storeAndRegister(token, 0, "D4-track.mp3", "track bytes", "Song")["status"]["statusCode"], 3);
    ASSERT_EQ(harness->storeAndRegister(token, 2, "E5-notes.pdf", "notes bytes", "Notes")["status"]["statusCode"], 3);
    logInAs(token);
    startManager();
    EXPECT_EQ(readCatalogueToTheEnd(), (std::vector<SyncOutcome> {outcome(Kind::definedDataDownload, true)}));
    EXPECT_EQ(beat(), outcome(Kind::userDataDownload, true));
    EXPECT_EQ(rowCount("Ops_UserAudio"), 1);
    EXPECT_EQ(rowCount("Ops_UserChoreography"), 1);
}

INSTANTIATE_TEST_SUITE_P(CatalogueSizes, SyncEndToEndUploads, ::testing::Values(0, 200),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return "Catalogue" + std::to_string(info.param);
                         });
