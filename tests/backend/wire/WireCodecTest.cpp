/*
 * Tests the wire codec, which maps records declared with ZIRV_WIRE_RECORD to and from JSON text.
 * decode gives a result that tests false and carries an error text when the input is refused;
 * encode and toJson give values that test false when a record cannot be written. The cases cover
 * each member type, UUID letter case, float formatting and non-finite floats, strict type and
 * range checks whose errors name the record and member, trailing text, unknown members and nesting
 * depth. Parameterized suites name each case through PrintTo and the name generator.
 */
#include "backend/wire/AccountRecords.h"
#include "backend/wire/CommonRecords.h"
#include "backend/wire/UploadRecords.h"
#include "backend/wire/WireCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zirv {

// A record touching every member type the codec knows.
struct codecProbe {
    bool flag = false;
    int16_t small = 0;
    int32_t medium = 0;
    int64_t large = 0;
    float ratio = 0;
    QString text;
    QUuid key;
    commonDatabaseErrors nested;
    std::vector<commonDatabaseErrors> list;
    std::vector<int32_t> numbers;
};
// The names listed are the JSON keys the codec reads and writes, matching the keys in validProbe.
ZIRV_WIRE_RECORD(codecProbe, flag, small, medium, large, ratio, text, key, nested, list, numbers)

struct codecProbes {
    // A list of records inside a record, so that a bad float deep in one element can be tested.
    std::vector<codecProbe> probes;
};
ZIRV_WIRE_RECORD(codecProbes, probes)

namespace {

using ::testing::HasSubstr;

// Each integer sits at an extreme of its width: small at the int16 minimum, medium at the int32
// maximum, large at the int64 minimum. The text has non-ASCII letters and escaped quotes, and the
// key is lower case.
const char* const validProbe = R"({"flag":true,"small":-32768,"medium":2147483647,
    "large":-9223372036854775808,"ratio":1.5,"text":"Grüße \"x\"",
    "key":"5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f95",
    "nested":{"errorCode":7,"errorMessage":"m"},
    "list":[{"errorCode":1,"errorMessage":"a"},{"errorCode":2,"errorMessage":"b"}],
    "numbers":[1,2,3]})";

TEST(WireCodec, ReadsEveryMemberTypeAndAcceptsLowerCaseUuids)
{
    const auto result = wire::decode<codecProbe>(validProbe);
    ASSERT_TRUE(result) << result.error;
    const codecProbe& probe = *result.value;
    EXPECT_TRUE(probe.flag);
    EXPECT_EQ(probe.small, -32768);
    EXPECT_EQ(probe.medium, 2147483647);
    EXPECT_EQ(probe.large, std::numeric_limits<int64_t>::min());
    EXPECT_FLOAT_EQ(probe.ratio, 1.5f);
    EXPECT_EQ(probe.text, QStringLiteral("Grüße \"x\""));
    // Comparing with the upper-case form shows that the letter case of the input does not change
    // the decoded value.
    EXPECT_EQ(probe.key, QUuid(QStringLiteral("5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95")));
    EXPECT_EQ(probe.nested.errorCode, 7);
    ASSERT_EQ(probe.list.size(), 2u);
    EXPECT_EQ(probe.list[1].errorMessage, QStringLiteral("b"));
    EXPECT_EQ(probe.numbers, (std::vector<int32_t>{1, 2, 3}));
}

TEST(WireCodec, WritesUuidsUpperCaseAndRoundTrips)
{
    const auto decoded = wire::decode<codecProbe>(validProbe);
    ASSERT_TRUE(decoded);
    const auto text = wire::encode(*decoded.value);
    ASSERT_TRUE(text);
    // The key decoded from lower case is written back in upper case.
    EXPECT_THAT(*text, HasSubstr(R"("key":"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95")"));
    EXPECT_THAT(*text, HasSubstr(R"("ratio":1.5)"));

    const auto again = wire::decode<codecProbe>(*text);
    ASSERT_TRUE(again) << again.error;
    // Encoding the re-decoded record gives the same text, so one decode-encode pass is stable.
    EXPECT_EQ(wire::encode(*again.value), text);
}

TEST(WireCodec, WritesFloatsInTheirShortestForm)
{
    accountLoginOutput answer;
    answer.totalDataStored = 0.1f;
    answer.totalPaid = 1234.5f;
    const auto json = wire::toJson(answer);
    ASSERT_TRUE(json);
    // 0.1f is written as 0.1, not with the digits of its exact double value, 0.100000001490116…,
    // so the text reads back to the same float.
    EXPECT_EQ((*json)["totalDataStored"].dump(), "0.1");
    EXPECT_EQ((*json)["totalPaid"].dump(), "1234.5");
}

struct NonFiniteCase {
    const char* name;
    float value;
};

// Names the case in test listings.
void PrintTo(const NonFiniteCase& c, std::ostream* out)
{
    *out << c.name;
}

class WireCodecNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// JSON has no NaN or infinity (the JSON library would write null instead):
// such a record is not written at all, wherever the float sits.
TEST_P(WireCodecNonFinite, RecordIsNotWrittenAtAll)
{
    const float value = GetParam().value;
    accountLoginOutput direct;
    direct.totalPaid = value;
    // The non-finite value sits directly in the record here, and both toJson and encode refuse it.
    EXPECT_FALSE(wire::toJson(direct));
    EXPECT_FALSE(wire::encode(direct));

    codecProbes nested;
    nested.probes.resize(3);
    // Three default probes encode; only after the middle one gets the bad ratio does the whole
    // list fail.
    EXPECT_TRUE(wire::encode(nested));
    nested.probes[1].ratio = value;
    EXPECT_FALSE(wire::encode(nested));
}

INSTANTIATE_TEST_SUITE_P(Cases, WireCodecNonFinite,
                         ::testing::Values(NonFiniteCase{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           NonFiniteCase{"PlusInfinity", std::numeric_limits<float>::infinity()},
                                           NonFiniteCase{"MinusInfinity", -std::numeric_limits<float>::infinity()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireCodec, WritesExactlyTheDeclaredMembers)
{
    userStructureAudioHashcodeInput input;
    input.currentSecurity.accessToken = QUuid(QStringLiteral("5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f95"));
    input.fileHashCode = QStringLiteral("abc");
    // Five billion is above the int32 range; the expected text shows it written without loss.
    input.fileSize = 5'000'000'000;
    input.itemPlatform = 1;
    EXPECT_EQ(wire::encode(input),
              R"({"currentSecurity":{"accessToken":"5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95"},)"
              R"("fileHashCode":"abc","fileSize":5000000000,"itemPlatform":1})");

    commonSecurity zero;
    EXPECT_EQ(wire::encode(zero), R"({"accessToken":"00000000-0000-0000-0000-000000000000"})");
}

struct StrictCase {
    const char* name;
    std::string json;
    const char* errorMentions;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StrictCase& c, std::ostream* out)
{
    *out << c.name;
}

// Wraps members in a top-level status object, the shape these answers decode from.
std::string status(const std::string& members)
{
    return R"({"status":{)" + members + "}}";
}

const std::string goodErrors = R"("databaseErrors":{"errorCode":0,"errorMessage":""})";

// A complete, valid answer to which the ExtraClosingBrace and SecondObject cases append stray
// text.
std::string statusBody4()
{
    return status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors);
}

class WireCodecStrict : public ::testing::TestWithParam<StrictCase> {};

TEST_P(WireCodecStrict, RefusesTheWholeAnswer)
{
    const auto result = wire::decode<userStructureAudioHashcodeOutput>(GetParam().json);
    EXPECT_FALSE(result);
    // An empty errorMentions matches any error text; the Html and Truncated cases use it and only
    // require refusal.
    EXPECT_THAT(result.error, HasSubstr(GetParam().errorMentions));
}

// The error names the record type and member, as in commonStatus.moreDataAvailable. 2147483648 is
// one above the int32 maximum and -2147483649 one below its minimum, so both must be refused
// rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireCodecStrict,
    ::testing::Values(
        StrictCase{"MissingMoreDataAvailable",
                   status(R"("statusCode":4,"dataRecordsReturned":0,)" + goodErrors),
                   "commonStatus.moreDataAvailable is missing"},
        StrictCase{"NullMoreDataAvailable",
                   status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":null,)" + goodErrors),
                   "moreDataAvailable is null or not a Boolean"},
        StrictCase{"NumberForBoolean",
                   status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":0,)" + goodErrors),
                   "moreDataAvailable"},
        StrictCase{"StringForInteger",
                   status(R"("statusCode":"4","dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors),
                   "statusCode is null or not an integer"},
        StrictCase{"FractionForInteger",
                   status(R"("statusCode":4.5,"dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors),
                   "statusCode"},
        StrictCase{"Int32Overflow",
                   status(R"("statusCode":2147483648,"dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors),
                   "statusCode is out of range"},
        StrictCase{"Int32Underflow",
                   status(R"("statusCode":-2147483649,"dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors),
                   "statusCode is out of range"},
        StrictCase{"NullNestedRecord",
                   status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,"databaseErrors":null)"),
                   "databaseErrors is null or not an object"},
        StrictCase{"MissingNestedMember",
                   status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,"databaseErrors":{"errorCode":0})"),
                   "commonDatabaseErrors.errorMessage is missing"},
        StrictCase{"NullString",
                   status(R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,"databaseErrors":{"errorCode":0,"errorMessage":null})"),
                   "errorMessage is null or not a string"},
        StrictCase{"MissingStatus", R"({"other":1})", "status is missing"},
        StrictCase{"ArrayAtTheTop", "[]", "not a JSON object"},
        StrictCase{"Html", "<html><body>Bad gateway</body></html>", ""},
        StrictCase{"Empty", "", "not JSON"},
        StrictCase{"ExtraClosingBrace", statusBody4() + "}", "goes on after"},
        StrictCase{"SecondObject", statusBody4() + " {}", "goes on after"},
        StrictCase{"Truncated", R"({"status":{"statusCode":4,"dataRe)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WidthCase {
    const char* name;
    std::string json;
    bool decodes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WidthCase& c, std::ostream* out)
{
    *out << c.name;
}

class WireCodecWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(WireCodecWidths, IntegersMustFitTheirMember)
{
    EXPECT_EQ(static_cast<bool>(wire::decode<codecProbe>(GetParam().json)), GetParam().decodes);
}

std::string probeWith(const std::string& replaceMember, const std::string& value)
{
    std::string json = validProbe;
    const auto at = json.find("\"" + replaceMember + "\":");
    const auto start = at + replaceMember.size() + 3;
    // start skips the name, both quotes and the colon. For "small":-32768, the value runs up to
    // the next comma or brace; a list value runs through its first closing bracket, so [1,2,3] is
    // replaced as a whole.
    const auto end = json[start] == '[' ? json.find(']', start) + 1 : json.find_first_of(",}", start);
    return json.replace(start, end - start, value);
}

// 32767 fits int16, while 32768 and -32769 are one past each bound. 1e39 is above the largest
// float. An integer is accepted for a float. A UUID must be the hyphenated 36-character form, in
// any mix of letter cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireCodecWidths,
    ::testing::Values(WidthCase{"Int16Max", probeWith("small", "32767"), true},
                      WidthCase{"Int16Overflow", probeWith("small", "32768"), false},
                      WidthCase{"Int16Underflow", probeWith("small", "-32769"), false},
                      WidthCase{"Int64Overflow", probeWith("large", "9223372036854775808"), false},
                      WidthCase{"FloatFromInteger", probeWith("ratio", "3"), true},
                      WidthCase{"FloatTooLarge", probeWith("ratio", "1e39"), false},
                      WidthCase{"UuidWithoutHyphens", probeWith("key", "\"5d2a9c41e7b34f609a183c6e0b7d2f95\""), false},
                      WidthCase{"UuidWithBraces", probeWith("key", "\"{5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f95}\""), false},
                      WidthCase{"UuidNotHex", probeWith("key", "\"5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2fzz\""), false},
                      WidthCase{"MixedCaseUuid", probeWith("key", "\"5D2a9C41-e7B3-4f60-9A18-3c6E0b7D2f95\""), true},
                      WidthCase{"ListElementOfWrongType", probeWith("numbers", "[1,\"2\"]"), false},
                      WidthCase{"EmptyList", probeWith("numbers", "[]"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCodec, AcceptsWhiteSpaceAroundTheObject)
{
    // White space around the object is accepted, while any other trailing text is refused.
    EXPECT_TRUE(wire::decode<userStructureAudioHashcodeOutput>(" \n\t" + statusBody4() + "\r\n "));
}

TEST(WireCodec, IgnoresMembersItDoesNotKnowAndAnyOrder)
{
    // Unknown members at the top, inside status and inside databaseErrors are skipped, and the
    // known members may come in any order.
    const auto result = wire::decode<userStructureAudioHashcodeOutput>(
        R"({"extra":{"deep":[1,{"x":null}]},"status":{"databaseErrors":{"errorMessage":"m","errorCode":3,"more":1},
           "moreDataAvailable":true,"dataRecordsReturned":2,"statusCode":4,"unknown":"u"},"tail":null})");
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.value->status.statusCode, 4);
    EXPECT_EQ(result.value->status.dataRecordsReturned, 2);
    EXPECT_TRUE(result.value->status.moreDataAvailable);
    EXPECT_EQ(result.value->status.databaseErrors.errorCode, 3);
    EXPECT_EQ(result.value->status.databaseErrors.errorMessage, QStringLiteral("m"));
}

struct UnknownCase {
    const char* name;
    std::string value; // the JSON text of a member no record declares
    bool wellFormed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UnknownCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string nestedArrays(int depth, const std::string& inner)
{
    // For example, nestedArrays(3, "1") gives [[[1]]].
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

class WireCodecUnknownMembers : public ::testing::TestWithParam<UnknownCase> {};

// An undeclared member is ignored only when it is JSON: the parser would
// otherwise skip it unread, and a broken answer would pass as a good one.
TEST_P(WireCodecUnknownMembers, AreIgnoredOnlyWhenWellFormed)
{
    const UnknownCase& c = GetParam();
    const std::string members =
        R"("statusCode":4,"dataRecordsReturned":0,"moreDataAvailable":false,)" + goodErrors;
    // Each value is tried before status, after it, and inside the status object, so skipping is
    // checked at both levels and on both sides of known members.
    const std::vector<std::pair<const char*, std::string>> placements = {
        {"first", R"({"extra":)" + c.value + R"(,"status":{)" + members + "}}"},
        {"last", R"({"status":{)" + members + R"(},"extra":)" + c.value + "}"},
        {"nested", R"({"status":{"extra":)" + c.value + "," + members + "}}"},
    };
    for (const auto& [where, json] : placements) {
        const auto result = wire::decode<userStructureAudioHashcodeOutput>(json);
        EXPECT_EQ(static_cast<bool>(result), c.wellFormed) << where << ": " << result.error;
        // When a case that should decode fails, the EXPECT_EQ above has already failed, and this
        // guard keeps the empty value from being read.
        if (c.wellFormed && result) {
            EXPECT_EQ(result.value->status.statusCode, 4) << where;
        } else if (!c.wellFormed) {
            EXPECT_THAT(result.error, HasSubstr(".extra is malformed")) << where;
        }
    }
}

// Unknown members are checked only for syntax, so numbers too wide for any member, such as 1e400,
// still pass. 1000 nested arrays are accepted, while the same nesting broken inside, or deeper
// than the bound, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireCodecUnknownMembers,
    ::testing::Values(
        UnknownCase{"Null", "null", true},
        UnknownCase{"True", "true", true},
        UnknownCase{"False", "false", true},
        UnknownCase{"Zero", "0", true},
        UnknownCase{"NegativeFractionWithExponent", "-0.25e+5", true},
        UnknownCase{"IntegerWiderThan64Bits", "123456789012345678901234567890", true},
        UnknownCase{"NumberBeyondDouble", "1e400", true},
        UnknownCase{"StringWithEscapes", R"("caf\u00e9 \"q\" \\ \/ \n")", true},
        UnknownCase{"EmptyObject", "{}", true},
        UnknownCase{"EmptyArray", "[]", true},
        UnknownCase{"MixedNesting", R"({"deep":[1,{"x":null,"y":[true,"s",{}]}],"z":-1.5})", true},
        UnknownCase{"ArraysThousandDeep", nestedArrays(1000, "1"), true},
        UnknownCase{"EmptyArrayElement", "[1,,2]", false},
        UnknownCase{"MissingComma", "[1 2]", false},
        UnknownCase{"TrailingCommaInArray", "[1,]", false},
        UnknownCase{"MissingColon", R"({"a" 1})", false},
        UnknownCase{"TrailingCommaInObject", R"({"a":1,})", false},
        UnknownCase{"NumberAsKey", "{1:2}", false},
        UnknownCase{"BrokenDeepInObjects", R"({"a":{"b":[[[1,]]]}})", false},
        UnknownCase{"BrokenThousandDeep", nestedArrays(1000, "1,,2"), false},
        UnknownCase{"BadTrue", "tru", false},
        UnknownCase{"BadFalse", "fals", false},
        UnknownCase{"BadNull", "nul", false},
        UnknownCase{"BadNullInArray", "[nulx]", false},
        UnknownCase{"LeadingZero", "01", false},
        UnknownCase{"FractionWithoutDigits", "1.", false},
        UnknownCase{"LoneMinus", "-", false},
        UnknownCase{"ExponentWithoutDigits", "1e", false},
        UnknownCase{"LeadingPlus", "+1", false},
        UnknownCase{"LeadingPoint", ".5", false},
        UnknownCase{"BadEscape", R"("bad \q")", false},
        UnknownCase{"BareWord", "hello", false},
        // Beyond simdjson's own default depth bound.
        UnknownCase{"ArraysBeyondTheDepthBound", nestedArrays(1100, "1"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCodec, DecodesTheAccountAnswer)
{
    const auto result = wire::decode<accountLoginOutput>(R"({
        "status":{"statusCode":1,"dataRecordsReturned":0,"moreDataAvailable":false,
                  "databaseErrors":{"errorCode":0,"errorMessage":""}},
        "security":{"accessToken":"a1b2c3d4-0000-4000-8000-00000000abcd"},
        "email":"a@b.c","indicatorFlag":2,"userName":"n","userNamePublic":"p","userMobile":"m",
        "subscriptionExpiry":"2024-01-01T00:00:00","totalDataStored":12.5,"totalPaid":0,
        "statusCode":1,"whenCreated":"2023-05-01T10:20:30","updateRecord":9007199254740993})");
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(result.value->security.accessToken,
              QUuid(QStringLiteral("A1B2C3D4-0000-4000-8000-00000000ABCD")));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so equality shows this member is
    // read as an integer, not through a double.
    EXPECT_EQ(result.value->updateRecord, 9007199254740993);
    EXPECT_FLOAT_EQ(result.value->totalDataStored, 12.5f);
}

} // namespace
} // namespace zirv
