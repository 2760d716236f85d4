// The backend's date-time texts (the account answer's whenCreated and
// subscriptionExpiry): normaliseServerDate and readServerDate.
//
// Checked: neither throws; a normalised text always carries a "Z"; a date that
// reads is a valid UTC point with whole seconds, and the text the client
// writes for it (utcIsoText) reads back to the same point.

#include "FuzzCheck.h"

#include "app/core/UtilDateTime.h"

#include "FuzzText.h"

#include <cstddef>
#include <cstdint>

using zirv::fuzz::textOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QString text = textOf(data, size);

    const QString normalised = zirv::normaliseServerDate(text);
    ZIRV_FUZZ_CHECK(normalised.contains(QLatin1Char('Z')), "a normalised date carries a Z");

    const std::optional<QDateTime> date = zirv::readServerDate(text);
    if (!date)
        return 0;
    ZIRV_FUZZ_CHECK(date->isValid(), "a read date is valid");
    ZIRV_FUZZ_CHECK(date->timeSpec() == Qt::UTC, "a read date is in UTC");
    ZIRV_FUZZ_CHECK(date->time().msec() == 0, "a read date has whole seconds");
    const QString written = zirv::utcIsoText(*date);
    ZIRV_FUZZ_CHECK(written.size() == 20, "the written form has 20 characters");
    const std::optional<QDateTime> again = zirv::readServerDate(written);
    ZIRV_FUZZ_CHECK(again && *again == *date, "the written form reads back to the same point");
    // What reads is exactly the first 19 characters of the text, upper-cased,
    // then a Z.
    ZIRV_FUZZ_CHECK(normalised.size() == 20, "a readable text normalises to 20 characters");
    return 0;
}
