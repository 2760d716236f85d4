// The synchronisation wire records: how they read and write, and how each
// one corresponds to its store entity.

#include "app/core/UtilDateTime.h"
#include "backend/wire/WireCodec.h"
#include "sync/RecordMapping.h"
#include "sync/SyncTables.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

using namespace zirv;
using namespace zirv::sync;

namespace {

// Every pair of wire record and entity the synchronisations use, with the
// entity columns the wire record does not carry.
struct PairCase {
    std::string name;
    // Each entry names a wire member or entity column that `mappingProblems` finds without a
    // counterpart; the test expects this list to be empty for every pair.
    std::vector<std::string> problems;
    // Entity columns that no member of the wire record fills; any column not listed in the test's
    // `expectedUnfilled` map for this pair is a failure.
    std::vector<std::string> unfilled;
};

// Builds one case for a wire record type and its entity type, reading both lists from the mapping
// templates.
template <class W, class E>
PairCase pairCase(std::string name)
{
    return {std::move(name), mappingProblems<W, E>(), unfilledColumns<W, E>()};
}

// Gathers the catalogue pairs in `CatalogueOrder`, then the user pairs in `UserApplyOrder`, then
// the account pair, which is added by hand after the two table lists.
std::vector<PairCase> allPairs()
{
    std::vector<PairCase> cases;
    forEachTable(CatalogueOrder {}, [&]<int N>() {
        using T = CatalogueTable<N>;
        // The case name is the table's `listName`, the same key that `expectedUnfilled` uses, such
        // as "listZIRV_ChoreographyDefinition".
        cases.push_back(pairCase<typename T::record, typename T::entity>(std::string(T::listName)));
    });
    forEachTable(UserApplyOrder {}, [&]<int N>() {
        using T = UserTable<N>;
        cases.push_back(pairCase<typename T::record, typename T::entity>(std::string(T::listName)));
    });
    cases.push_back(pairCase<userAccount, User_Account>("listUser_Account"));
    return cases;
}

} // namespace

TEST(RecordMapping, EveryMemberHasItsColumnAndEveryColumnItsMember)
{
    // The only columns no wire member fills: the catalogue notes' running time
    // (the backend does not send one) and the account's token (log-in's).
    const std::map<std::string, std::vector<std::string>> expectedUnfilled = {
        {"listZIRV_ChoreographyDefinition", {"runningTime"}},
        {"listUser_Account", {"accessToken"}},
    };
    const std::vector<PairCase> cases = allPairs();
    // The count covers the catalogue tables, the user tables and the account pair, so adding a
    // table to either order, or removing one, changes it.
    EXPECT_EQ(cases.size(), 28u);
    for (const PairCase& c : cases) {
        EXPECT_EQ(c.problems, std::vector<std::string>()) << c.name;
        const auto expected = expectedUnfilled.find(c.name);
        // A pair missing from the map must leave no column unfilled, so a new entity column
        // without a wire member fails here until it is listed.
        EXPECT_EQ(c.unfilled, expected == expectedUnfilled.end() ? std::vector<std::string>() : expected->second)
            << c.name;
    }
}

TEST(RecordMapping, WireRecordBecomesEntityWithLinksFlagsAndDates)
{
    opsUserAudio track;
    track.entityKey = 41;
    track.zirv_AudioDefinitionEntityKey = 7;
    // The wire carries the flag as an integer: 7 reads as true below and 0 as false, so any
    // nonzero value counts as set.
    track.mediaIsGaplessStart = 7;
    track.mediaIsGaplessEnd = 0;
    track.fileGuidName = QStringLiteral("F-1");
    // `readServerDate` turns the wire's date text into entity dates; with no problem list passed,
    // unreadable dates go unreported.
    const Ops_UserAudio stored = toEntity<Ops_UserAudio>(track, &readServerDate);
    // The wire's `...EntityKey` member lands in the entity's `...KeyLink` column.
    EXPECT_EQ(stored.zirv_AudioDefinitionKeyLink, 7);
    EXPECT_EQ(stored.mediaIsGaplessStart, IntFlag(true));
    EXPECT_EQ(stored.mediaIsGaplessEnd, IntFlag(false));
    // No wire member fills `relevanceScore`, so it stays empty after conversion.
    EXPECT_FALSE(stored.relevanceScore.has_value()); // local-only: the store's own

    userClassHistoryContents content;
    content.entityKey = QUuid::createUuid();
    content.ops_UserAudioEntityKey = 41;
    content.user_ClassHistoryEntityKey = QUuid::createUuid();
    // Seven fractional digits are accepted, and the expected 09:15:00 shows that the fraction of a
    // second is not kept.
    content.songStartTime = QStringLiteral("2024-01-31T09:15:00.1234567");
    // A space instead of "T" makes this text unreadable; it is reported rather than stopping the
    // conversion.
    content.songEndTime = QStringLiteral("2024-01-31 09:19:00");
    std::vector<DateProblem> badDates;
    const User_ClassHistoryContents row = toEntity<User_ClassHistoryContents>(content, &readServerDate, &badDates);
    EXPECT_EQ(row.ops_UserAudioKeyLink, 41);
    EXPECT_EQ(row.user_ClassHistoryKeyLink, content.user_ClassHistoryEntityKey);
    EXPECT_EQ(row.songStartTime, QDateTime(QDate(2024, 1, 31), QTime(9, 15), Qt::UTC));
    // Exactly one problem: the start time with its long fraction was accepted and only the end
    // time was refused, with its member name and original text.
    ASSERT_EQ(badDates.size(), 1u);
    EXPECT_EQ(badDates[0].member, "songEndTime");
    EXPECT_EQ(badDates[0].text, QStringLiteral("2024-01-31 09:19:00"));

    userAccount account;
    // The account's wire member names differ from the entity's: `userEmail` becomes `email` and
    // `statusCode` becomes `status`.
    account.userEmail = QStringLiteral("coach@example.org");
    account.statusCode = 7;
    account.accessToken = QUuid::createUuid();
    const User_Account record = toEntity<User_Account>(account, &readServerDate);
    EXPECT_EQ(record.email, QStringLiteral("coach@example.org"));
    EXPECT_EQ(record.status, 7);
    // The token on the wire is ignored; the entity's `accessToken` is filled only by log-in, as
    // the unfilled-columns test expects.
    EXPECT_FALSE(record.accessToken.has_value());
}

TEST(RecordMapping, UploadRecordsRoundTripAndIncompleteOnesAreLeftOut)
{
    userPurchaseHistory purchase;
    purchase.entityKey = QUuid::createUuid();
    purchase.productID = QStringLiteral("com.example.pack");
    purchase.purchaseDate = QStringLiteral("2024-01-31T09:15:00Z");
    purchase.expiryDate = QStringLiteral("2025-01-31T09:15:00Z");
    purchase.priceRaw = 9.99f;
    purchase.updateRecord = 12;
    const User_PurchaseHistory row = toEntity<User_PurchaseHistory>(purchase, &readServerDate);
    EXPECT_EQ(row.productId, QStringLiteral("com.example.pack"));
    // `toWire` answers an empty optional when the entity cannot become a complete wire record;
    // `utcIsoText` writes the dates back as text.
    const std::optional<userPurchaseHistory> back = toWire<userPurchaseHistory>(row, &utcIsoText);
    ASSERT_TRUE(back);
    // The encoded texts are compared, so the dates must come back character for character in the
    // same "Z" form.
    EXPECT_EQ(wire::encode(*back), wire::encode(purchase));

    userClassHistory history;
    history.entityKey = QUuid::createUuid();
    history.zirv_ProgrammeEntityKey = 3;
    history.zirv_GymLocationEntityKey = 1;
    history.classStartTime = QStringLiteral("2024-01-31T09:00:00Z");
    history.classEndTime = QStringLiteral("2024-01-31T10:00:00Z");
    // A negative rating survives the round trip unchanged.
    history.teachingPerformanceRating = -3;
    User_ClassHistory stored = toEntity<User_ClassHistory>(history, &readServerDate);
    ASSERT_TRUE(toWire<userClassHistory>(stored, &utcIsoText));
    EXPECT_EQ(wire::encode(*toWire<userClassHistory>(stored, &utcIsoText)), wire::encode(history));
    // With no venue link, the upload record cannot be written at all, so `toWire` refuses it
    // instead of sending a partial record.
    stored.zirv_GymLocationKeyLink.reset(); // its venue is unknown: it cannot be sent
    EXPECT_FALSE(toWire<userClassHistory>(stored, &utcIsoText));
    // Rebuilds a complete entity first, so that in the next check the notes are the only thing
    // missing.
    stored = toEntity<User_ClassHistory>(history, &readServerDate);
    // An absent note is different from the empty string the wire sent; with no notes the record is
    // refused as well.
    stored.teachingNotes.reset();
    EXPECT_FALSE(toWire<userClassHistory>(stored, &utcIsoText));

    // A price the wire cannot carry would make the whole upload unwritable.
    User_PurchaseHistory unpriced = row;
    unpriced.priceRaw = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(toWire<userPurchaseHistory>(unpriced, &utcIsoText));
}

// ---------------------------------------------------------------------------
// Reading whole answers

namespace {

// Only the status member, without the surrounding braces, so that the answer builders can append
// the lists after it.
std::string emptyStatus()
{
    return R"("status":{"statusCode":1,"dataRecordsReturned":0,"moreDataAvailable":false,)"
           R"("databaseErrors":{"errorCode":0,"errorMessage":""}})";
}

// Writes all nineteen catalogue lists, each one empty unless `lists` supplies raw JSON text for
// it; `leaveOut` drops one list entirely rather than leaving it empty.
std::string catalogueAnswer(const std::map<std::string, std::string>& lists, const std::string& leaveOut = {})
{
    std::string text = "{" + emptyStatus();
    for (const char* name :
         {"listZIRV_GymLocation", "listZIRV_Manufacturer", "listZIRV_Programme", "listZIRV_ReleaseCollection",
          "listZIRV_ContainerBlock", "listZIRV_ContentBlock", "listZIRV_AudioDefinition", "listZIRV_VideoDefinition",
          "listZIRV_ChoreographyDefinition", "listZIRV_ReleaseContent", "listZIRV_AudioBonusBlockGroups",
          "listZIRV_PlaylistDefinition", "listZIRV_PlaylistContent", "listZIRV_Tag", "listZIRV_AudioDefinitionTag",
          "listZIRV_VideoDefinitionTag", "listZIRV_ChoreographyDefinitionTag", "listZIRV_ReportPlaylistCounts",
          "listZIRV_ReportPlaylistTracks"}) {
        // The comparison goes through `std::string`, so it compares text; the default empty
        // `leaveOut` never matches a name.
        if (name == leaveOut)
            continue;
        const auto it = lists.find(name);
        // The supplied text is spliced in verbatim, so "null" or a record with a member missing
        // reaches the decoder unchanged.
        text += std::string(",\"") + name + "\":" + (it == lists.end() ? "[]" : it->second);
    }
    return text + "}";
}

// The same construction for the twelve user lists, without the option of leaving one out.
std::string userAnswer(const std::map<std::string, std::string>& lists)
{
    std::string text = "{" + emptyStatus();
    for (const char* name : {"listUser_Account", "listUser_Configuration", "listUser_PlaylistDefinition",
                             "listUser_PlaylistContent", "listUser_ClassHistory", "listUser_ClassHistoryContents",
                             "listUser_PurchaseHistory", "listOps_UserAudio", "listOps_UserVideo",
                             "listOps_UserChoreography", "listUser_ReportPlaylistCounts",
                             "listUser_ReportPlaylistTracks"}) {
        const auto it = lists.find(name);
        text += std::string(",\"") + name + "\":" + (it == lists.end() ? "[]" : it->second);
    }
    return text + "}";
}

// `entityType` is spliced in as raw JSON text so that the cases can try numbers beyond the range
// of the member's type.
std::string audioDefinition(const std::string& entityType)
{
    return R"([{"entityKey":7,"runningTime":200,"titlePPL":"T","titlePPLFree":"T","titleStreaming":"T",)"
           R"("artistPPL":"A","artistPPLFree":"A","artistStreaming":"A","entityType":)"
           + entityType + R"(,"beatsPerMinute":120,"allowedLocations":3,"statusCode":1,"updateRecord":9}])";
}

std::string programme(const std::string& entityType)
{
    return R"([{"entityKey":3,"zirv_ManufacturerEntityKey":2,"entityTitle":"P","entityDescription":"D","entityType":)"
           + entityType + R"(,"colour":1,"colourContrast":0,"displayOrder":1,"statusCode":1,"updateRecord":4}])";
}

// The default key is a lower-case UUID with hyphens; the test below checks that it is written back
// upper-case.
std::string classHistory(const std::string& rating, const std::string& key = "5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f01")
{
    return R"([{"entityKey":")" + key
           + R"(","zirv_ProgrammeEntityKey":3,"zirv_GymLocationEntityKey":1,"classStartTime":"2024-01-31T09:00:00Z",)"
             R"("classEndTime":"2024-01-31T10:00:00Z","classAttendance":12,"teachingPerformanceRating":)"
           + rating
           + R"(,"teachingEnjoymentRating":1,"teachingClassEngagementRating":1,"teachingNotes":"",)"
             R"("deviceDescription":"","isTestingOnly":0,"updateRecord":5}])";
}

struct ReadCase {
    std::string name;
    bool catalogue;
    std::string text;
    // The expected outcome: whether the whole answer decodes into its output type.
    bool readable;
};

// Lets googletest print a case by its name instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class AnswerReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AnswerReading, ReadsOrRefusesAsAWhole)
{
    const ReadCase& c = GetParam();
    // `catalogue` chooses the output type; only the success of the decode is compared, not its
    // contents.
    const bool read = c.catalogue ? static_cast<bool>(wire::decode<zirvChangesOutput>(c.text))
                                  : static_cast<bool>(wire::decode<userStructureDownloadChangesOutput>(c.text));
    EXPECT_EQ(read, c.readable) << c.text;
}

// 4294967296 is 2^32: a track's `entityType` takes it but a programme's does not. -32768 and 32768
// are the lowest 16-bit value and one past the highest. Date text is not checked at decode, and a
// UUID without hyphens is refused.
INSTANTIATE_TEST_SUITE_P(
    SyncRecords, AnswerReading,
    ::testing::Values(
        ReadCase {"AllNineteenListsEmpty", true, catalogueAnswer({}), true},
        ReadCase {"VideoTagListMissing", true, catalogueAnswer({}, "listZIRV_VideoDefinitionTag"), false},
        ReadCase {"ListNull", true, catalogueAnswer({{"listZIRV_Tag", "null"}}), false},
        ReadCase {"TrackTypeBeyond32Bits", true,
                  catalogueAnswer({{"listZIRV_AudioDefinition", audioDefinition("4294967296")}}), true},
        ReadCase {"ProgrammeTypeBeyond32Bits", true,
                  catalogueAnswer({{"listZIRV_Programme", programme("4294967296")}}), false},
        ReadCase {"ReleaseDateAsText", true,
                  catalogueAnswer({{"listZIRV_ReleaseCollection",
                                    R"([{"entityKey":4,"zirv_ProgrammeEntityKey":3,"entityTitle":"R",)"
                                    R"("entityQualifier":"Q","releaseDate":"2023/03/01","allowedLocations":1,)"
                                    R"("entityType":1,"statusCode":1,"updateRecord":5}])"}}),
                  true},
        ReadCase {"RecordLacksAMember", true,
                  catalogueAnswer({{"listZIRV_Tag", R"([{"entityKey":1,"entityTitle":"x","groupNumber":1,)"
                                                    R"("displayOrder":1,"statusCode":1,"updateRecord":1}])"}}),
                  false},
        ReadCase {"RatingWithin16Bits", false, userAnswer({{"listUser_ClassHistory", classHistory("-32768")}}),
                  true},
        ReadCase {"RatingBeyond16Bits", false, userAnswer({{"listUser_ClassHistory", classHistory("32768")}}),
                  false},
        ReadCase {"KeyNotAUuid", false,
                  userAnswer({{"listUser_ClassHistory", classHistory("1", "5d2a9c41e7b34f609a183c6e0b7d2f01")}}),
                  false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(SyncRecords, LowerCaseKeysReadAndAreWrittenUpperCase)
{
    const auto answer = wire::decode<userStructureDownloadChangesOutput>(
        userAnswer({{"listUser_ClassHistory", classHistory("1")}}));
    ASSERT_TRUE(answer) << answer.error;
    userStructureUpdatesInput upload;
    // The decoded records are copied into an upload unchanged, so the only difference in the
    // output can come from the encoder.
    upload.listUser_ClassHistory = answer.value->listUser_ClassHistory;
    const std::string text = *wire::encode(upload);
    EXPECT_NE(text.find(R"("entityKey":"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F01")"), std::string::npos) << text;

    // An upload answer whose success and failure lists are both empty must still decode.
    const auto upload2 = wire::decode<userStructureUploadChangesOutput>(
        "{" + emptyStatus() + R"(,"listSuccess":[],"listFailure":[]})");
    EXPECT_TRUE(upload2) << upload2.error;
}
