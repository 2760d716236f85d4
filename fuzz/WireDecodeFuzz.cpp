// Every answer record the client decodes from the backend, through the one
// wire codec. The first byte chooses the record, the rest is the answer body.
//
// Checked: decoding never throws and answers either a record or a reason; a
// decoded record always encodes, and its encoding decodes to a record with
// the same encoding (decode -> encode -> decode round trip).

#include "FuzzCheck.h"

#include "backend/wire/AccountRecords.h"
#include "backend/wire/CommonRecords.h"
#include "backend/wire/SyncRecords.h"
#include "backend/wire/UploadRecords.h"
#include "backend/wire/WireCodec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace zirv;
using namespace zirv::wire;

template <class Record>
void roundTrip(std::string_view body)
{
    const DecodeResult<Record> first = decode<Record>(body);
    if (!first) {
        ZIRV_FUZZ_CHECK(!first.error.empty(), "a refused text names its reason");
        return;
    }
    ZIRV_FUZZ_CHECK(first.error.empty(), "a decoded text has no reason");
    const std::optional<std::string> encoded = encode(*first.value);
    ZIRV_FUZZ_CHECK(encoded.has_value(), "a decoded record encodes");
    const DecodeResult<Record> second = decode<Record>(*encoded);
    ZIRV_FUZZ_CHECK(second.value.has_value(), "an encoded record decodes");
    const std::optional<std::string> again = encode(*second.value);
    ZIRV_FUZZ_CHECK(again.has_value() && *again == *encoded, "decode(encode(x)) encodes as x");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 11) {
    case 0:
        roundTrip<accountLoginOutput>(body);
        break;
    case 1:
        roundTrip<accountCreateOutput>(body);
        break;
    case 2:
        roundTrip<commonStatus>(body); // the password change answer
        break;
    case 3:
        roundTrip<zirvChangesOutput>(body);
        break;
    case 4:
        roundTrip<userStructureDownloadChangesOutput>(body);
        break;
    case 5:
        roundTrip<userStructureUploadChangesOutput>(body);
        break;
    case 6:
        roundTrip<userStructureAudioHashcodeOutput>(body);
        break;
    case 7:
        roundTrip<userStructureChoreographyHashcodeOutput>(body);
        break;
    case 8:
        roundTrip<userStructureAudioCreateOutput>(body);
        break;
    case 9:
        roundTrip<userStructureChoreographyCreateOutput>(body);
        break;
    default:
        // The records a change envelope carries, read on their own too.
        roundTrip<opsUserAudio>(body);
        break;
    }
    return 0;
}
