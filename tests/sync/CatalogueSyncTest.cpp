// Catalogue synchronisation: the request built from the store's markers, the
// exchange, and how an answer reaches the store.

#include "SyncTestSupport.h"

#include "backend/wire/WireCodec.h"
#include "sync/SyncDefined.h"
#include "sync/SyncTables.h"
#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <ctime>

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

// Builds an active manufacturer (status code 1) with the given key and update counter; the counter
// is what the manufacturer table's marker reaches once the record is stored, as with maker(404, 6)
// later raising it to 6.
zirvManufacturer maker(int64_t key, int64_t counter)
{
    zirvManufacturer r;
    r.entityKey = key;
    r.entityTitle = QStringLiteral("Maker");
    r.statusCode = 1;
    r.updateRecord = counter;
    return r;
}

// The programme refers to its maker by key and is stored only when that maker is already in the
// store or arrives earlier in the same answer; programme(3, 404, 3) shows a programme with an
// unknown maker being held back.
zirvProgramme programme(int64_t key, int64_t makerKey, int64_t counter)
{
    zirvProgramme r;
    r.entityKey = key;
    r.zirv_ManufacturerEntityKey = makerKey;
    r.statusCode = 1;
    r.updateRecord = counter;
    return r;
}

// Every release hangs under programme 3, the one fullAnswer stores; the date stays text so that
// readReleaseDate's handling of both written forms can be checked.
zirvReleaseCollection release(int64_t key, const char* date, int64_t counter)
{
    zirvReleaseCollection r;
    r.entityKey = key;
    r.zirv_ProgrammeEntityKey = 3;
    r.releaseDate = QString::fromLatin1(date);
    r.statusCode = 1;
    r.updateRecord = counter;
    return r;
}

// An answer with one record of every table, children referring to parents of
// the same answer, plus one playlist slot whose playlist is not there.
zirvChangesOutput fullAnswer()
{
    // Each record's key equals its update counter (1 to 19), so after storing, each table's marker
    // is its highest counter. Status code 1 counts as success here; the codes 2 and 21 are turned
    // into failures below.
    zirvChangesOutput a;
    a.status.statusCode = 1;
    a.listZIRV_GymLocation.push_back({});
    a.listZIRV_GymLocation.back().entityKey = 1;
    a.listZIRV_GymLocation.back().updateRecord = 1;
    a.listZIRV_Manufacturer.push_back(maker(2, 2));
    a.listZIRV_Programme.push_back(programme(3, 2, 3));
    // The two releases differ only in the date form: slashes are read as local midnight, dashes
    // fall back to the time of storing.
    a.listZIRV_ReleaseCollection.push_back(release(4, "2023/03/01", 4));
    a.listZIRV_ReleaseCollection.push_back(release(5, "2023-03-01", 5));
    a.listZIRV_ContainerBlock.push_back({6, QStringLiteral("Container"), 1, 6});
    a.listZIRV_ContentBlock.push_back({7, QStringLiteral("Block"), QStringLiteral("c"), 1, 1, 7});
    zirvAudioDefinition track;
    track.entityKey = 8;
    track.updateRecord = 8;
    a.listZIRV_AudioDefinition.push_back(track);
    a.listZIRV_ChoreographyDefinition.push_back({9, {}, {}, {}, 2, 1, 9});
    zirvReleaseContent content;
    content.entityKey = 10;
    content.zirv_ReleaseCollectionEntityKey = 4;
    content.zirv_ContainerBlockEntityKey = 6;
    content.zirv_ContentBlockEntityKey = 7;
    content.zirv_AudioDefinitionEntityKey = 8;
    content.zirv_VideoDefinitionEntityKey = 99; // never stored
    content.zirv_ChoreographyDefinitionEntityKey = 9;
    content.statusCode = 1;
    content.updateRecord = 10;
    a.listZIRV_ReleaseContent.push_back(content);
    a.listZIRV_AudioBonusBlockGroups.push_back({11, 1, 6, 7, 8, 1, 1, 1, 11});
    zirvPlaylistDefinition playlist;
    playlist.entityKey = 12;
    playlist.zirv_ReleaseCollectionEntityKey = 4;
    playlist.updateRecord = 12;
    a.listZIRV_PlaylistDefinition.push_back(playlist);
    zirvPlaylistContent slot;
    slot.entityKey = 13;
    slot.zirv_ReleaseCollectionEntityKey = 4;
    slot.zirv_ContainerBlockEntityKey = 6;
    slot.zirv_ContentBlockEntityKey = 7;
    slot.zirv_AudioDefinitionEntityKey = 8;
    slot.zirv_ChoreographyDefinitionEntityKey = 9;
    slot.zirv_AudioBonusBlockGroupEntityKey = 11;
    slot.zirv_PlaylistDefinitionEntityKey = 12;
    slot.updateRecord = 13;
    a.listZIRV_PlaylistContent.push_back(slot);
    slot.entityKey = 14;
    slot.zirv_PlaylistDefinitionEntityKey = 404; // its playlist never arrived
    slot.updateRecord = 14;
    a.listZIRV_PlaylistContent.push_back(slot);
    // The second argument of each link record names a record stored above (audio 8, choreography
    // 9, tag 15), so all three tag tables find their parents.
    a.listZIRV_Tag.push_back({15, QStringLiteral("Tag"), 1, 1, 0, 1, 15});
    a.listZIRV_AudioDefinitionTag.push_back({16, 8, 15, 0, 1, 16});
    a.listZIRV_ChoreographyDefinitionTag.push_back({17, 9, 15, 1, 17});
    a.listZIRV_ReportPlaylistCounts.push_back({18, 1, {}, {}, 0, 0, 0, 1, 18});
    a.listZIRV_ReportPlaylistTracks.push_back({19, 1, {}, 0, 0, 0.5f, 1, 19});
    return a;
}

// Builds a fresh SyncDefined on the fixture's environment for each test and destroys it before the
// base teardown, so it never outlives the environment it was built from.
class CatalogueSync : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        defined = std::make_unique<SyncDefined>(environment());
    }
    void TearDown() override
    {
        defined.reset();
        SyncFixture::TearDown();
    }

    // Encodes the catalogue request built from the store's current markers and token, the exact
    // text the exchange test expects as the request body.
    std::string requestText() { return *wire::encode(defined->definedDataProcessing.buildCatalogueChangesInput(context())); }

    std::unique_ptr<SyncDefined> defined;
};

// Formats markers the way the encoder writes them, with the comma going before every entry except
// the first: {{1,0},{2,0}} gives
// [{"syncIdentifier":1,"updateRecord":0},{"syncIdentifier":2,"updateRecord":0}], and no markers
// give [].
std::string changeList(const std::vector<std::pair<int, int64_t>>& markers)
{
    std::string text;
    for (const auto& [table, marker] : markers)
        text += (text.empty() ? "" : ",") + std::string(R"({"syncIdentifier":)") + std::to_string(table)
                + R"(,"updateRecord":)" + std::to_string(marker) + "}";
    return "[" + text + "]";
}

// The seventeen table numbers the catalogue request reports, in request order; 8 and 16 are not
// among them.
const int catalogueNumbers[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19};

} // namespace

TEST_F(CatalogueSync, RequestReportsSeventeenMarkersInTableOrderWithTheTokenRule)
{
    std::vector<std::pair<int, int64_t>> zeros;
    for (int n : catalogueNumbers)
        zeros.emplace_back(n, 0);
    // No account record: the no-user token, every marker.
    // (The writer puts members in name order; order carries no meaning.)
    EXPECT_EQ(requestText(), R"({"currentChanges":)" + changeList(zeros)
                                 + R"(,"currentSecurity":{"accessToken":"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95"}})");
    // A record without a token: the zero UUID and nothing reported.
    logIn(std::nullopt);
    // With an account record but no token, the request carries the zero UUID and an empty change
    // list instead of zero markers.
    EXPECT_EQ(requestText(),
              R"({"currentChanges":[],"currentSecurity":{"accessToken":"00000000-0000-0000-0000-000000000000"}})");
    // Logged in: the token and each table's highest stored counter.
    const QUuid token = QUuid::createUuid();
    logIn(token);
    // Storing the full answer gives every table a highest counter, which the request must then
    // report per table.
    defined->processCatalogueChanges(fullAnswer());
    ASSERT_TRUE(waitForOutcomes(1));
    // Table numbers do not match list positions one for one: table 4 reports 5 because releases 4
    // and 5 were both stored, and table 13 reports 13 because slot 14 was rejected.
    const std::vector<std::pair<int, int64_t>> markers = {{1, 1},   {2, 2},   {3, 3},   {4, 5},   {5, 6},   {6, 7},
                                                          {7, 8},   {9, 9},   {10, 10}, {11, 11}, {12, 12}, {13, 13},
                                                          {14, 15}, {15, 16}, {17, 17}, {18, 18}, {19, 19}};
    EXPECT_EQ(requestText(), R"({"currentChanges":)" + changeList(markers)
                                 + R"(,"currentSecurity":{"accessToken":")" + wire::uuidText(token) + R"("}})");
}

TEST_F(CatalogueSync, AnswerIsStoredParentsFirstWithItsLinesAndEvents)
{
    ::testing::internal::CaptureStdout();
    zirvChangesOutput answer = fullAnswer();
    // The "more" at the end of the outcome event below comes from this flag.
    answer.status.moreDataAvailable = true;
    defined->processCatalogueChanges(answer);
    ASSERT_TRUE(waitForOutcomes(1));
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The printed order puts parents before their children, so each child list finds its parents
    // already saved within the same answer.
    EXPECT_EQ(printed,
              "completed saving 1 items in listZIRV_GymLocation\n"
              "completed saving 1 items in listZIRV_Manufacturer\n"
              "completed saving 1 items in listZIRV_Programme\n"
              "completed saving 2 items in listZIRV_ReleaseCollection\n"
              "completed saving 1 items in listZIRV_ContainerBlock\n"
              "completed saving 1 items in listZIRV_ContentBlock\n"
              "completed saving 1 items in listZIRV_AudioDefinition\n"
              "completed saving 1 items in listZIRV_ChoreographyDefinition\n"
              "completed saving 1 items in listZIRV_ReleaseContent\n"
              "completed saving 1 items in listZIRV_AudioBonusBlockGroups\n"
              "completed saving 1 items in listZIRV_PlaylistDefinition\n"
              "completed saving 2 items in listZIRV_PlaylistContent\n"
              "completed saving 1 items in listZIRV_Tag\n"
              "completed saving 1 items in listZIRV_AudioDefinitionTag\n"
              "completed saving 1 items in listZIRV_ChoreographyDefinitionTag\n"
              "completed saving 1 items in listZIRV_ReportPlaylistCounts\n"
              "completed saving 1 items in listZIRV_ReportPlaylistTracks\n"
              "completed dispatching the data modified notification\n");
    // The data-modified notification is dispatched before the outcome is reported.
    EXPECT_EQ(eventLog(), (std::vector<std::string> {"zirvDataStoreModified", "outcome 4 success processed more"}));

    // The slot whose playlist is in the same answer is kept, the other not.
    EXPECT_TRUE(CDZIRV_PlaylistContent().fetchByKey(context(), 13));
    EXPECT_FALSE(CDZIRV_PlaylistContent().fetchByKey(context(), 14));
    const auto content = CDZIRV_ReleaseContent().fetchByKey(context(), 10);
    ASSERT_TRUE(content);
    // Video definition 99 never reaches the store, so the link is left empty instead of pointing
    // at a missing record.
    EXPECT_FALSE(content->zirv_VideoDefinitionKeyLink.has_value());
    EXPECT_EQ(CDZIRV_PlaylistContent().fetchByKey(context(), 13)->zirv_AudioBonusBlockGroupEntityKey, 11);

    // "yyyy/MM/dd" is midnight here; any other form is the time of storing.
    EXPECT_EQ(CDZIRV_ReleaseCollection().fetchByKey(context(), 4)->releaseDate,
              QDateTime(QDate(2023, 3, 1), QTime(0, 0), Qt::LocalTime));
    // now is the fixture's time of storing, used for any release date not written with slashes.
    EXPECT_EQ(CDZIRV_ReleaseCollection().fetchByKey(context(), 5)->releaseDate, now);
}

TEST_F(CatalogueSync, AnswersThatStoreNothing)
{
    struct Case {
        const char* name;
        std::function<void(zirvChangesOutput&)> shape;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"only video lists",
         [](zirvChangesOutput& a) {
             // The whole answer is replaced, so only the video lists remain; the answer succeeds
             // yet stores nothing, and no video rows appear either.
             a = {};
             a.status.statusCode = 1;
             a.listZIRV_VideoDefinition.push_back({1, 1, {}, {}, {}, 1, 1, 1});
             a.listZIRV_VideoDefinitionTag.push_back({1, 1, 1, 1, 1});
         },
         {"outcome 4 success"}},
        {"status 21", [](zirvChangesOutput& a) { a.status.statusCode = 21; }, {"outcome 4 failure"}},
        {"status 2", [](zirvChangesOutput& a) { a.status.statusCode = 2; }, {"outcome 4 failure"}},
    };
    for (const Case& c : cases) {
        // The event log is cleared for each case, so every comparison sees that case's events
        // alone.
        events.clear();
        zirvChangesOutput answer = fullAnswer();
        c.shape(answer);
        defined->processCatalogueChanges(answer);
        ASSERT_TRUE(waitForOutcomes(1)) << c.name;
        // The extra pumping lets any late zirvDataStoreModified event arrive, so its absence from
        // the log is meaningful.
        pumpFor(std::chrono::milliseconds(150));
        EXPECT_EQ(eventLog(), c.events) << c.name;
        // A manufacturer counter of 0 shows that none of fullAnswer's records were kept.
        EXPECT_EQ(CDZIRV_Manufacturer().latestUpdateRecord(context()), 0) << c.name;
        EXPECT_EQ(rowCount("ZIRV_VideoDefinition") + rowCount("ZIRV_VideoDefinitionTag"), 0) << c.name;
    }
}

// The full answer makes 18 record saves (one slot lacks its playlist), one
// marker save after each of its 17 lists, then the answer's own commit.
TEST_F(CatalogueSync, AFailedRecordSaveLeavesThatRecordForTheNextRead)
{
    // The saves run record then marker per list: gym record 1, gym marker 2, maker 3, marker 4,
    // programme 5, marker 6, release 4 is save 7, so save 8 is release 5.
    controller->failNthSave(8); // the second release
    defined->processCatalogueChanges(fullAnswer());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::definedDataDownload, true, true, false}}));
    EXPECT_TRUE(CDZIRV_ReleaseCollection().fetchByKey(context(), 4));
    EXPECT_FALSE(CDZIRV_ReleaseCollection().fetchByKey(context(), 5));
    // The later tables are stored in full despite the failed save; the last table still reaches
    // 19.
    EXPECT_EQ(CDZIRV_ReportPlaylistTracks().latestUpdateRecord(context()), 19);
    // The lost release is read again: its table's marker stays below it.
    EXPECT_EQ(CDZIRV_ReleaseCollection().readMarker(context()), 4);
}

TEST_F(CatalogueSync, AnAnswerIsStoredWholeOrNotAtAll)
{
    // 18 record saves plus 17 marker saves make 35, so save 36 is the commit of the whole answer.
    controller->failNthSave(36); // the answer's commit
    defined->processCatalogueChanges(fullAnswer());
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::definedDataDownload, false, false, false}}));
    EXPECT_EQ(eventLog().size(), 1u) << "no zirvDataStoreModified";
    // Walks every catalogue table through its entity type and checks that neither stored records
    // nor markers survived the failed commit.
    forEachTable(CatalogueOrder {}, [&]<int N>() {
        EXPECT_EQ(CD<typename CatalogueTable<N>::entity>().latestUpdateRecord(context()), 0) << N;
        EXPECT_EQ(CD<typename CatalogueTable<N>::entity>().readMarker(context()), 0) << N;
    });
}

TEST_F(CatalogueSync, ExchangeSendsTheRequestAndStoresTheDecodedAnswer)
{
    TestHttpServer server;
    // The client reads the backend address from this variable, so the request goes to the local
    // server.
    qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl()));
    logIn();
    server.setReply("POST", "/api/zirvDefinedStructureChangesRead",
                    ScriptedReply(500, *wire::encode(fullAnswer()))); // the HTTP status is not looked at
    // The expected body is taken before the download, since storing the answer afterwards raises
    // the markers and would change the request text.
    const std::string expectedBody = requestText();
    controller->performBackgroundTask([&](StoreContext& c) { defined->downloadCatalogueChanges(c); });
    ASSERT_TRUE(waitForOutcomes(1));
    // The variable is removed before the checks, so an early return cannot leave later tests
    // pointing at this server after it is gone.
    qunsetenv("ZIRV_BACKEND_URL");
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::definedDataDownload, true, true, false}}));
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests()[0];
    EXPECT_EQ(request.body, expectedBody);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Only these three fields are sent, compared lower-cased and sorted.
    EXPECT_EQ(request.headerNames(), (std::vector<std::string> {"content-length", "content-type", "host"}));
    EXPECT_EQ(CDZIRV_Tag().latestUpdateRecord(context()), 15);
}

// The disk fills up on one record of a page: nothing of the page is kept and
// the outcome is a failure, so the markers never pass a change not stored.
TEST_F(CatalogueSync, APageOnWhichTheDiskFillsUpIsNotStoredAtAll)
{
    // The first page stores programmes 100 to 139 under maker 2, so the table's counter reaches
    // 139.
    zirvChangesOutput first;
    first.status.statusCode = 1;
    first.listZIRV_Manufacturer.push_back(maker(2, 2));
    for (int64_t key = 100; key < 140; ++key)
        first.listZIRV_Programme.push_back(programme(key, 2, key));
    ASSERT_TRUE(defined->definedDataProcessing.applyCatalogueLists(context(), first).saved);

    // The current page count is read so the database can be capped at its present size, making any
    // write that needs a new page fail.
    sql::Database& db = *context().database();
    int64_t pages = 0;
    {
        sql::Statement s = db.prepare("PRAGMA page_count");
        ASSERT_EQ(s.step(), sql::Statement::Step::row);
        pages = s.int64(0);
    }
    ASSERT_TRUE(db.exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str()));
    zirvChangesOutput second;
    second.status.statusCode = 1;
    zirvProgramme big = programme(101, 2, 200);
    // A 64 Ki-character description cannot fit in the existing pages, so saving this record fails
    // on the capped database.
    big.entityDescription = QString(64 * 1024, QLatin1Char('z'));
    second.listZIRV_Programme.push_back(big);
    // Programme 102 alone would fit, yet it must not be kept, because the page is stored whole or
    // not at all.
    second.listZIRV_Programme.push_back(programme(102, 2, 201));
    ::testing::internal::CaptureStdout();
    const auto applied = defined->definedDataProcessing.applyCatalogueLists(context(), second);
    ::testing::internal::GetCapturedStdout();
    // The cap is lifted before the checks, so later writes, including the fixture's teardown, do
    // not run into it.
    ASSERT_TRUE(db.exec("PRAGMA max_page_count = 1073741823"));
    EXPECT_FALSE(applied.saved);
    EXPECT_EQ(CDZIRV_Programme().latestUpdateRecord(context()), 139);
    // Programme 102 still carries counter 102 from the first page, not 201 from the failed one.
    EXPECT_EQ(CDZIRV_Programme().fetchByKey(context(), 102)->updateRecord, 102);
}

// A page of which nothing could be stored (every record lacks its parent)
// moves no marker: reading again at once would bring the same page for ever.
TEST_F(CatalogueSync, APageThatStoresNothingDoesNotAskForTheNextAtOnce)
{
    zirvChangesOutput answer;
    answer.status.statusCode = 1;
    answer.status.moreDataAvailable = true;
    answer.listZIRV_Programme.push_back(programme(3, 404, 3)); // its maker is unknown
    ::testing::internal::CaptureStdout();
    defined->processCatalogueChanges(answer);
    ASSERT_TRUE(waitForOutcomes(1));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // A page that stores nothing is still reported like a success, without asking for the next
    // page at once.
    EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{Kind::definedDataDownload, true, true, false}}));
    EXPECT_NE(printed.find("catalogue page stored nothing new; reading on later\n"), std::string::npos) << printed;
}

// A record whose parent has not arrived is read again, with what follows it,
// until it can be stored; what came before it is not read again.
TEST_F(CatalogueSync, ARecordWithoutItsParentIsReadAgainUntilItArrives)
{
    zirvChangesOutput first;
    first.status.statusCode = 1;
    first.listZIRV_Manufacturer.push_back(maker(2, 2));
    first.listZIRV_Programme = {programme(3, 2, 3), programme(4, 404, 4), programme(5, 2, 5)};
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(defined->definedDataProcessing.applyCatalogueLists(context(), first).saved);
    EXPECT_FALSE(CDZIRV_Programme().fetchByKey(context(), 4));
    // Programme 5 is stored, but the marker stays at 3, just below the held record 4, so 4 and
    // everything after it are asked for again.
    EXPECT_EQ(CDZIRV_Programme().readMarker(context()), 3);
    // The request built next reports 3 for table 3, which is how the server is told to send
    // programme 4 again.
    const zirvChangesInput request = defined->definedDataProcessing.buildCatalogueChangesInput(context());
    const auto programmes = std::find_if(request.currentChanges.begin(), request.currentChanges.end(),
                                         [](const auto& item) { return item.syncIdentifier == 3; });
    ASSERT_NE(programmes, request.currentChanges.end());
    EXPECT_EQ(programmes->updateRecord, 3);

    zirvChangesOutput second;
    second.status.statusCode = 1;
    // The missing maker arrives with counter 6; since makers are stored before programmes,
    // programme 4 can now be stored in the same page.
    second.listZIRV_Manufacturer.push_back(maker(404, 6));
    second.listZIRV_Programme = {programme(4, 404, 4), programme(5, 2, 5)};
    ASSERT_TRUE(defined->definedDataProcessing.applyCatalogueLists(context(), second).saved);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(CDZIRV_Programme().fetchByKey(context(), 4));
    EXPECT_EQ(CDZIRV_Programme().readMarker(context()), 5);
    EXPECT_EQ(CDZIRV_Manufacturer().readMarker(context()), 6);

    // One whose parent never comes holds its table back for a few reads
    // only, then is passed over.
    zirvChangesOutput orphan;
    orphan.status.statusCode = 1;
    orphan.listZIRV_Programme = {programme(7, 999, 7), programme(8, 2, 8)};
    ::testing::internal::CaptureStdout();
    // For the first readsBeforePassing minus one reads, record 7 holds the programme marker at 5,
    // even though record 8 is stored each time.
    for (int read = 1; read < HeldRecords::readsBeforePassing; ++read) {
        ASSERT_TRUE(defined->definedDataProcessing.applyCatalogueLists(context(), orphan).saved);
        EXPECT_EQ(CDZIRV_Programme().readMarker(context()), 5) << read;
    }
    // On the final read, record 7 is passed over and the marker moves past it to 8, the highest
    // counter of that page.
    ASSERT_TRUE(defined->definedDataProcessing.applyCatalogueLists(context(), orphan).saved);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(CDZIRV_Programme().readMarker(context()), 8);
    EXPECT_NE(printed.find("table 3: record 7 could not be stored in 3 reads; passed over\n"), std::string::npos)
        << printed;
}

// Release dates in a time zone whose clocks moved forward at midnight (São
// Paulo began daylight-saving time on 4 November 2018 at 00:00): that day
// starts at 01:00, and its date is still stored.
TEST(ReleaseDates, ADayWhoseMidnightIsSkippedStartsAtItsFirstHour)
{
    // Both the value and whether TZ was set at all are kept, so the environment can be restored
    // exactly, unset rather than empty.
    const QByteArray zoneBefore = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // tzset makes the C library pick up the changed TZ, which the local-time conversion inside
    // readReleaseDate relies on.
    qputenv("TZ", "America/Sao_Paulo");
    ::tzset();
    const std::optional<QDateTime> skipped = readReleaseDate(QStringLiteral("2018/11/04"));
    const std::optional<QDateTime> ordinary = readReleaseDate(QStringLiteral("2018/11/05"));
    // The zone is restored before any ASSERT can return early, so a failure cannot leave later
    // tests in São Paulo time.
    if (hadZone)
        qputenv("TZ", zoneBefore);
    else
        qunsetenv("TZ");
    ::tzset();
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->date(), QDate(2018, 11, 4));
    // Midnight does not exist on that day, so the stored time is the first hour that does, 01:00.
    EXPECT_EQ(skipped->time(), QTime(1, 0));
    ASSERT_TRUE(ordinary);
    // A day with a normal midnight keeps 00:00, which shows the shift applies only to the skipped
    // midnight.
    EXPECT_EQ(ordinary->time(), QTime(0, 0));
}
