/*
 * Checks the tables behind the upload rows and the content cache's two row builders. Each
 * processing state maps to a text, a colour and a pending flag, and the state order decides where
 * rows stand. buildProcessingSummary gives a total row, then one row per state present with its
 * count and summed size. buildStatusList gives one row per item, ordered by state, then size, with
 * ties kept in list order. Both builders number rows from the cache's shared internalId counter,
 * so ids carry on from one build to the next until it is reset.
 */
#include "UploadTestSupport.h"

#include "app/core/Formatting.h"
#include "backend/i18n/LocalisedMessage.h"
#include "upload/MediaTypes.h"
#include "upload/ProcessingState.h"

#include <gtest/gtest.h>

using namespace zirv;
using namespace zirv::test;

namespace {

// One row of the state table: the state, its English text and the colour value it is expected to
// map to.
struct StateCase {
    ProcessingState state;
    const char* text;
    DisplayColour colour;
};

} // namespace

TEST(ProcessingStates, TextsAndColoursFollowTheTable)
{
    // The last case casts an ordinal past the named states; it reads as Unknown with the
    // secondaryLabel colour at 1.0. Completed and already-uploaded share one text and colour here,
    // and only the summary tells them apart.
    const StateCase cases[] = {
        {ProcessingState::processingCompletedError, "There is an error", {SystemColour::red, 0.8}},
        {ProcessingState::localGetFileDetails, "Getting the details", {SystemColour::green, 0.8}},
        {ProcessingState::serverVerifyChecksum, "Connecting to the server", {SystemColour::blue, 0.6}},
        {ProcessingState::backblazeGetAuthorisation, "Obtaining upload authorisation", {SystemColour::indigo, 0.5}},
        {ProcessingState::backblazeGetBucketDetails, "Obtaining upload area", {SystemColour::pink, 0.6}},
        {ProcessingState::backblazeGetUploadUrl, "Obtaining upload target", {SystemColour::mint, 0.7}},
        {ProcessingState::backblazeUploadFile, "Uploading", {SystemColour::purple, 0.5}},
        {ProcessingState::backblazeValidateFile, "Validating", {SystemColour::brown, 0.8}},
        {ProcessingState::serverWriteFileOwnership, "Assigning ownership", {SystemColour::cyan, 0.7}},
        {ProcessingState::processingCompletedOK, "Successfully added", {SystemColour::gray, 0.5}},
        {ProcessingState::processingAlreadyUploaded, "Successfully added", {SystemColour::gray, 0.5}},
        {ProcessingState::totalItemsAdded, "Total items", {SystemColour::gray, 0.5}},
        {static_cast<ProcessingState>(12), "Unknown", {SystemColour::secondaryLabel, 1.0}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(ordinal(c.state));
        EXPECT_EQ(processingStateText(c.state), QString::fromUtf8(c.text));
        EXPECT_EQ(processingStateColour(c.state), c.colour);
        // A state counts as pending only if its ordinal is from 1 to 8 inclusive. The cast ordinal
        // 12 checks that an unnamed value outside that range is not pending.
        EXPECT_EQ(isPending(c.state), ordinal(c.state) >= 1 && ordinal(c.state) <= 8);
    }
    // These two comparisons fix the order the row builders sort by: the error state comes before
    // the first step, and the last step comes before success.
    EXPECT_LT(ProcessingState::processingCompletedError, ProcessingState::localGetFileDetails);
    EXPECT_LT(ProcessingState::serverWriteFileOwnership, ProcessingState::processingCompletedOK);
}

TEST(ProcessingStates, MediaTypeIcons)
{
    // Codes 0, 1 and 2 each have their own icon. Codes 3 and -1, outside that range on either
    // side, get the combined icon.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "music.note"},
        {1, "tv"},
        {2, "list.bullet.rectangle.portrait"},
        {3, "music.note.tv"},
        {-1, "music.note.tv"},
    };
    for (const auto& [code, icon] : cases)
        EXPECT_EQ(mediaTypeIcons(code), QString::fromUtf8(icon)) << code;
}

// Each test gets a new cache on its own hub, so row ids start from 1.
class Rows : public ::testing::Test {
protected:
    NotificationHub hub;
    ContentCache cache{hub};
};

TEST_F(Rows, SummaryHasTheTotalThenEachPresentStateInOrder)
{
    const std::vector<MediaItemRef> items = {
        itemIn(ProcessingState::processingCompletedOK, 1000),
        itemIn(ProcessingState::localGetFileDetails, 200),
        itemIn(ProcessingState::backblazeUploadFile, 30),
        itemIn(ProcessingState::processingCompletedError, 4),
        itemIn(ProcessingState::localGetFileDetails, 5000),
    };
    // The total row adds up every item: 1000 + 200 + 30 + 4 + 5000 = 6234 bytes over 5 items. The
    // two detail items give a count of 2 and a size of 200 + 5000 = 5200.
    const auto rows = cache.buildProcessingSummary(items);

    struct Expected {
        const char* text;
        int64_t count;
        int64_t size;
        ProcessingState colourOf;
    };
    // The total row comes first and takes the colour of totalItemsAdded. The other rows follow
    // state order, and a state that no item is in gets no row.
    const Expected expected[] = {
        {"Total items", 5, 6234, ProcessingState::totalItemsAdded},
        {"There is an error", 1, 4, ProcessingState::processingCompletedError},
        {"Getting the details", 2, 5200, ProcessingState::localGetFileDetails},
        {"Uploading", 1, 30, ProcessingState::backblazeUploadFile},
        {"Successfully added", 1, 1000, ProcessingState::processingCompletedOK},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(rows[i].processingStatus, QString::fromUtf8(expected[i].text));
        EXPECT_EQ(rows[i].itemCount, expected[i].count);
        EXPECT_EQ(rows[i].size, byteCountString(expected[i].size));
        EXPECT_EQ(rows[i].colour, processingStateColour(expected[i].colourOf));
    }
    // With no items there is not even a total row.
    EXPECT_TRUE(cache.buildProcessingSummary({}).empty());
}

TEST_F(Rows, AlreadyUploadedFollowsCompleted)
{
    const auto rows = cache.buildProcessingSummary({
        itemIn(ProcessingState::processingAlreadyUploaded, 1),
        itemIn(ProcessingState::processingCompletedOK, 2),
        itemIn(ProcessingState::serverWriteFileOwnership, 3),
    });
    // Total, ownership, completed and already-uploaded make four rows. The already-uploaded row
    // comes after the completed one, even though the state table gives both states the text
    // Successfully added.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].processingStatus, QStringLiteral("Assigning ownership"));
    EXPECT_EQ(rows[2].processingStatus, QStringLiteral("Successfully added"));
    EXPECT_EQ(rows[2].size, byteCountString(2));
    // The two final rows read differently.
    EXPECT_EQ(rows[3].processingStatus, QStringLiteral("Already in your account"));
    EXPECT_EQ(rows[3].size, byteCountString(1));

    // The shared catalogue is set back to English before any assertion, so a failure here does not
    // leave later tests reading German.
    MessageCatalog::shared().load({QStringLiteral("de-DE"), QStringLiteral("en")});
    const auto german = cache.buildProcessingSummary({itemIn(ProcessingState::processingAlreadyUploaded, 1)});
    MessageCatalog::shared().load({QStringLiteral("en")});
    ASSERT_EQ(german.size(), 2u);
    EXPECT_EQ(german[1].processingStatus, QStringLiteral("Bereits in Ihrem Konto"));
}

TEST_F(Rows, StatusListIsOrderedByStateThenSizeKeepingListOrderOnTies)
{
    // The two 100-byte detail items tie and keep their list order, and the 300-byte one follows
    // them. The error item comes first whatever its size.
    const std::vector<MediaItemRef> items = {
        itemIn(ProcessingState::processingCompletedOK, 10, 0, "/m/ok.mp3"),
        itemIn(ProcessingState::localGetFileDetails, 300, 2, "/m/big.pdf"),
        itemIn(ProcessingState::localGetFileDetails, 100, 0, "/m/tie-first.mp3"),
        itemIn(ProcessingState::localGetFileDetails, 100, 7, "/m/tie-second.mp3"),
        itemIn(ProcessingState::processingCompletedError, 999, 0, "/m/failed.m4a"),
    };
    items[4]->errorMessage = QStringLiteral("No data was returned from the server");

    const auto rows = cache.buildStatusList(items);
    const char* order[] = {"/m/failed.m4a", "/m/tie-first.mp3", "/m/tie-second.mp3", "/m/big.pdf", "/m/ok.mp3"};
    ASSERT_EQ(rows.size(), std::size(order));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(rows[i].filePath, QString::fromUtf8(order[i]));
        EXPECT_EQ(rows[i].id, static_cast<int64_t>(i + 1));
    }
    EXPECT_EQ(rows[0].errorMessage, QStringLiteral("No data was returned from the server"));
    EXPECT_EQ(rows[0].processingStatus, QStringLiteral("There is an error"));
    EXPECT_EQ(rows[0].colour, processingStateColour(ProcessingState::processingCompletedError));
    EXPECT_EQ(rows[0].size, byteCountString(999));
    // Media types 7, 2 and 0 give the icons that mediaTypeIcons maps them to; 7 is out of range,
    // so it takes the combined icon.
    EXPECT_EQ(rows[2].mediaTypeIcon, QStringLiteral("music.note.tv"));
    EXPECT_EQ(rows[3].mediaTypeIcon, QStringLiteral("list.bullet.rectangle.portrait"));
    EXPECT_EQ(rows[4].mediaTypeIcon, QStringLiteral("music.note"));
}

TEST_F(Rows, TwoPassesOverUnchangedItemsGiveEqualRows)
{
    const std::vector<MediaItemRef> items = {
        itemIn(ProcessingState::backblazeUploadFile, 30),
        itemIn(ProcessingState::localGetFileDetails, 20),
        itemIn(ProcessingState::processingCompletedOK, 10),
    };
    const auto pass = [&] {
        // Without this reset the second pass would number on from where the first stopped. The
        // first pass uses ids 1 to 3 for the status rows and 4 to 7 for the summary (a total plus
        // three states). The second pass would then start at 8, and the rows would not compare
        // equal.
        cache.internalId.reset();
        auto status = cache.buildStatusList(items);
        auto summary = cache.buildProcessingSummary(items);
        return std::pair(status, summary);
    };
    const auto first = pass();
    const auto second = pass();
    EXPECT_EQ(first, second);
    // Status rows take their ids first, the summary rows after them.
    EXPECT_EQ(first.first.back().id, 3);
    EXPECT_EQ(first.second.front().id, 4);
}
