// The reference server's request readers: a backend operation's body checked
// against its input record, and the storage calls' headers (upload headers,
// the Basic authorisation) and JSON bodies.
//
// The first byte chooses what is read; the rest is the body, or header lines
// "Name: value" separated by line feeds.
//
// Checked: nothing throws; a body the checker accepts can be read member by
// member with the C++ types the operations use (what the server relies on
// after the check), and UUID members come out in the canonical upper-case
// form; accepted upload headers have a file name checkFileName accepts, a
// 40-digit lower-case SHA-1 or none, a content type, and serialise as JSON.

#include "FuzzCheck.h"

#include "devserver/Storage.h"
#include "devserver/WireRecords.h"

#include <httplib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace zirv::devserver;

constexpr std::array<std::string_view, 11> inputRecords = {
    "accountLoginInput",
    "accountCreateInput",
    "accountChangePasswordInput",
    "zirvChangesInput",
    "userStructureChangesInput",
    "userStructureForceDownloadInput",
    "userStructureUpdatesInput",
    "userStructureAudioHashcodeInput",
    "userStructureChoreographyHashcodeInput",
    "userStructureAudioCreateInput",
    "userStructureChoreographyCreateInput",
};

// Reads every declared member as the server does after the check; throws
// (nlohmann's type_error) where a member is not what the check promised.
void readChecked(std::string_view recordName, const json& value)
{
    const WireRecord* declaration = findWireRecord(recordName);
    ZIRV_FUZZ_CHECK(declaration != nullptr, "an input record is declared");
    for (const WireMember& member : declaration->members) {
        const json& field = value.at(std::string(member.name));
        switch (member.type) {
        case WireType::string:
            (void)field.get<std::string>();
            break;
        case WireType::int16:
        case WireType::int32:
            (void)field.get<int>();
            break;
        case WireType::int64:
            (void)field.get<int64_t>();
            break;
        case WireType::float32:
            (void)field.get<double>();
            break;
        case WireType::boolean:
            (void)field.get<bool>();
            break;
        case WireType::uuid: {
            const auto text = field.get<std::string>();
            ZIRV_FUZZ_CHECK(isUuidText(text), "a checked UUID member is a UUID");
            const std::string canonical = canonicalUuid(text);
            ZIRV_FUZZ_CHECK(canonical.size() == 36 && isUuidText(canonical), "the canonical form is a UUID");
            for (const char c : canonical)
                ZIRV_FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "the canonical form is upper-case");
            break;
        }
        case WireType::record:
            readChecked(member.record, field);
            break;
        case WireType::list:
            ZIRV_FUZZ_CHECK(field.is_array(), "a checked list member is an array");
            for (const json& element : field)
                readChecked(member.record, element);
            break;
        }
    }
}

void backendBody(std::string_view recordName, std::string_view body)
{
    const json request = json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return;
    const std::string fault = checkRecord(recordName, request);
    if (!fault.empty())
        return;
    try {
        readChecked(recordName, request);
    } catch (const json::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        ZIRV_FUZZ_CHECK(false, "a checked request reads member by member");
    }
}

httplib::Headers headerLines(std::string_view text)
{
    httplib::Headers headers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            headers.emplace(std::string(line.substr(0, colon)), std::string(value));
        }
        start = end + 1;
    }
    return headers;
}

bool isLowerHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

void uploadHeaders(std::string_view text)
{
    const auto read = readUploadHeaders(headerLines(text));
    if (const auto* refusal = std::get_if<RequestRefusal>(&read)) {
        ZIRV_FUZZ_CHECK(!refusal->message.empty() && !refusal->code.empty(), "a refusal says why");
        ZIRV_FUZZ_CHECK(refusal->httpStatus == 400 || refusal->httpStatus == 411, "a refusal is a client error");
        return;
    }
    const UploadHeaders& headers = std::get<UploadHeaders>(read);
    ZIRV_FUZZ_CHECK(checkFileName(headers.fileName).empty(), "an accepted file name passes the name rules");
    ZIRV_FUZZ_CHECK(headers.body.expectedSha1.empty() || (headers.body.expectedSha1.size() == 40 && isLowerHex(headers.body.expectedSha1)),
                    "an expected SHA-1 is 40 lower-case hex digits");
    ZIRV_FUZZ_CHECK(!headers.body.sha1AtEnd || headers.body.declaredLength >= 40, "a trailing SHA-1 fits in the body");
    ZIRV_FUZZ_CHECK(!headers.contentType.empty(), "an upload has a content type");
    ZIRV_FUZZ_CHECK(headers.fileInfo.is_object(), "the file info is an object");
    // What the server stores and answers: never throws, whatever the bytes.
    (void)headers.fileInfo.dump(-1, ' ', false, json::error_handler_t::replace);
}

void authorisation(std::string_view text)
{
    const auto pair = readBasicAuthorisation(std::string(text));
    if (!pair)
        return;
    ZIRV_FUZZ_CHECK(text.size() > 6, "a pair comes from a Basic header");
    const size_t encoded = text.size() - 6;
    ZIRV_FUZZ_CHECK(pair->size() <= encoded / 4 * 3, "the decoded pair is no longer than base64 allows");
}

void storageBody(std::string_view body)
{
    // Every storage call with a body reads it as one JSON object, then its
    // members one at a time, by type.
    const json request = json::parse(body.begin(), body.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return;
    for (const char* key : {"bucketId", "bucketName", "bucketType", "fileName", "fileId", "startFileName",
                            "prefix", "delimiter", "accountId"}) {
        const auto it = request.find(key);
        if (it != request.end() && it->is_string())
            (void)it->get<std::string>();
    }
    const auto count = request.find("maxFileCount");
    if (count != request.end() && count->is_number_integer())
        (void)count->get<int64_t>();
    (void)request.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t choice = data[0] % (inputRecords.size() + 3);
    if (choice < inputRecords.size())
        backendBody(inputRecords[choice], rest);
    else if (choice == inputRecords.size())
        uploadHeaders(rest);
    else if (choice == inputRecords.size() + 1)
        authorisation(rest);
    else
        storageBody(rest);
    return 0;
}
