/*
 * Tests the reference server's catalogue paging. A Reader stands in for a client: each read sends,
 * for every reported table, the highest counter it has seen. Each answer is then applied in list
 * order, counting references to records the Reader does not hold yet. The paging test repeats
 * reads until moreDataAvailable is false and then checks the totals. The other tests build
 * Catalogue objects directly to check that one size always gives the same records, that upload
 * titles map to existing definitions, and that a large size is reached.
 */
#include "DevServerHarness.h"

#include "devserver/Catalogue.h"

#include <map>
#include <set>

namespace zirv::devserver::test {
namespace {

// The list a reference member points into, or empty for members that are
// stored as plain numbers or refer to the unnumbered video tables.
std::string targetList(const std::string& member)
{
    // Only these nine members are treated as references; any other member, entityKey included,
    // maps to an empty string and is never checked for dangling.
    static const std::map<std::string, std::string> targets = {
        {"zirv_ManufacturerEntityKey", "listZIRV_Manufacturer"},
        {"zirv_ProgrammeEntityKey", "listZIRV_Programme"},
        {"zirv_ReleaseCollectionEntityKey", "listZIRV_ReleaseCollection"},
        {"zirv_ContainerBlockEntityKey", "listZIRV_ContainerBlock"},
        {"zirv_ContentBlockEntityKey", "listZIRV_ContentBlock"},
        {"zirv_AudioDefinitionEntityKey", "listZIRV_AudioDefinition"},
        {"zirv_ChoreographyDefinitionEntityKey", "listZIRV_ChoreographyDefinition"},
        {"zirv_PlaylistDefinitionEntityKey", "listZIRV_PlaylistDefinition"},
        {"zirv_TagEntityKey", "listZIRV_Tag"},
    };
    auto it = targets.find(member);
    return it == targets.end() ? std::string() : it->second;
}

// Table numbers sent in every read and checked in IsTheSameForTheSameSize; 8 and 16 are not among
// them, so those tables are never asked for.
const std::vector<int> kReported = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19};

struct Reader {
    Harness& h;
    std::string token;
    // Highest updateRecord seen per table; operator[] in read() inserts 0 for a table not yet
    // seen, so the first read asks every table from counter 0.
    std::map<int, int64_t> markers;
    std::map<std::string, std::set<int64_t>> held; // keys received per list

    json read()
    {
        json changes = json::array();
        for (int table : kReported)
            changes.push_back({{"syncIdentifier", table}, {"updateRecord", markers[table]}});
        return h.post("zirvDefinedStructureChangesRead",
                      {{"currentSecurity", Harness::security(token)}, {"currentChanges", changes}});
    }

    // Applies an answer as a client would, in list order; answers the number
    // of references that pointed at records not yet held.
    int apply(const json& answer)
    {
        // Members are checked before the record's own key is added to held, so a record only
        // counts as present for records that come after it.
        int dangling = 0;
        for (const auto& table : catalogueTables()) {
            for (const auto& record : answer[std::string(table.listName)]) {
                for (const auto& [member, value] : record.items()) {
                    const auto list = targetList(member);
                    if (!list.empty() && !held[list].count(value.get<int64_t>()))
                        ++dangling;
                }
                held[std::string(table.listName)].insert(record["entityKey"].get<int64_t>());
                // Tables with syncIdentifier 0 are still added to held, but they never move a
                // marker.
                if (table.syncIdentifier != 0)
                    markers[table.syncIdentifier] =
                        std::max(markers[table.syncIdentifier], record["updateRecord"].get<int64_t>());
            }
        }
        return dangling;
    }
};

// With 10000 records and 500 per page the loop should take exactly 20 reads, the last one
// reporting moreDataAvailable false.
TEST(DevServerCatalogue, PagesToTheEndOfTenThousandRecords)
{
    Harness h([](Options& o) {
        o.catalogueSize = 10000;
        o.pageSize = 500;
    });
    Reader reader{h, h.createAccount(), {}, {}};
    int pages = 0;
    int64_t total = 0;
    std::set<int64_t> counters;
    for (;;) {
        auto answer = reader.read();
        ASSERT_EQ(checkRecord("zirvChangesOutput", answer), "");
        const auto& status = answer["status"];
        ASSERT_EQ(status["statusCode"], 1);
        int inAnswer = 0;
        for (const auto& table : catalogueTables()) {
            for (const auto& record : answer[std::string(table.listName)]) {
                // Counters must be unique across all pages; a repeat makes insert return false.
                EXPECT_TRUE(counters.insert(record["updateRecord"].get<int64_t>()).second);
                ++inAnswer;
            }
        }
        EXPECT_EQ(status["dataRecordsReturned"], inAnswer);
        EXPECT_LE(inAnswer, 500);
        // A non-zero count means some reference pointed at a record from a later list or a later
        // page.
        EXPECT_EQ(reader.apply(answer), 0) << "a record arrived before its parent, page " << pages;
        total += inAnswer;
        ++pages;
        if (!status["moreDataAvailable"].get<bool>())
            break;
        // Only pages before the last must be full; the last may be short.
        EXPECT_EQ(inAnswer, 500);
        // Caps the loop so a server that never reports the end stops the test instead of spinning.
        ASSERT_LT(pages, 100);
    }
    EXPECT_EQ(total, 10000);
    EXPECT_EQ(pages, 20);
    // The video list must stay empty for the whole paging run.
    EXPECT_TRUE(reader.held["listZIRV_VideoDefinition"].empty());

    // Nothing more once everything is held.
    auto after = reader.read();
    EXPECT_EQ(after["status"]["dataRecordsReturned"], 0);
    EXPECT_EQ(after["status"]["moreDataAvailable"], false);

    // An edited record comes again, with a counter above every other.
    auto touch = h.backend->Post("/control/catalogue/touch", h.control(), R"({"syncIdentifier":7,"count":3})",
                                 "application/json");
    ASSERT_TRUE(touch && touch->status == 200);
    auto edited = reader.read();
    ASSERT_EQ(edited["listZIRV_AudioDefinition"].size(), 3u);
    // std::set keeps its counters sorted, so rbegin is the largest counter from paging; an edited
    // record must come above it.
    EXPECT_GT(edited["listZIRV_AudioDefinition"][0]["updateRecord"].get<int64_t>(), *counters.rbegin());
    EXPECT_EQ(edited["status"]["dataRecordsReturned"], 3);
}

TEST(DevServerCatalogue, IsTheSameForTheSameSize)
{
    // Two catalogues built with the same arguments; their first and last records (indexes run from
    // 1 to count) must match in every reported table.
    Catalogue a(5000, 1), b(5000, 1);
    EXPECT_EQ(a.size(), 5000);
    for (int table : kReported) {
        SCOPED_TRACE(table);
        ASSERT_GT(a.count(table), 0);
        EXPECT_EQ(a.record(table, 1), b.record(table, 1));
        EXPECT_EQ(a.record(table, a.count(table)), b.record(table, b.count(table)));
        // The table entry whose syncIdentifier matches supplies the record name that the first
        // record is checked against.
        const auto& info = *std::find_if(catalogueTables().begin(), catalogueTables().end(),
                                         [&](const CatalogueTable& t) { return t.syncIdentifier == table; });
        EXPECT_EQ(checkRecord(info.recordName, a.record(table, 1)), "");
    }
}

// The definition an uploaded file is matched to is a record of the catalogue,
// whatever the title says and however small the catalogue is.
TEST(DevServerCatalogue, MatchesUploadsToDefinitionsThatExist)
{
    // Titles with no number, zero, a number beyond int64, a negative number and an empty hash must
    // all still map to a definition.
    const std::pair<std::string_view, std::string_view> uploads[] = {
        {"", ""}, {"Track 1", "a1"}, {"Track 0", "b2"}, {"Track 99999999999999999999", "c3"},
        {"Choreography 1", ""}, {"Choreography -3", "d4"}, {"Song", "e5"}};
    // Sizes go down to 0, so even an empty catalogue must answer a record object for the matched
    // index.
    for (int64_t size : {0, 1, 2, 13, 200, 5000}) {
        const Catalogue catalogue(size, 1);
        for (const auto& [title, hash] : uploads) {
            SCOPED_TRACE("size " + std::to_string(size) + ", title '" + std::string(title) + "'");
            EXPECT_TRUE(catalogue.record(7, catalogue.audioDefinitionFor(title, hash)).is_object());
            EXPECT_TRUE(catalogue.record(9, catalogue.choreographyDefinitionFor(title, hash)).is_object());
        }
    }
}

TEST(DevServerCatalogue, ReachesAHundredThousandRecords)
{
    // The test expects the counter to reach exactly the record count here: 100000 records end at
    // counter 100000.
    Catalogue big(100000, 1);
    EXPECT_EQ(big.size(), 100000);
    EXPECT_EQ(big.lastCounter(), 100000);
}

} // namespace
} // namespace zirv::devserver::test
