/*
 * Renders byte counts in the user's locale with one decimal, in decimal or 1024-based units, and
 * turns a megabyte figure into bytes.
 */
#include "Formatting.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace zirv {

QString byteCountString(int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString byteCountStringBinary(int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

int64_t dataStoredBytes(double megabytes)
{
    const double bytes = megabytes * 1024.0 * 1024.0;
    if (std::isnan(bytes))
        return 0;
    // 2^63 itself is out of range: the largest double below it.
    constexpr double limit = 9223372036854774784.0;
    // For example, 1.5 gives 1572864 bytes; infinities and huge figures clamp to ±limit before the
    // cast, which would otherwise overflow.
    return static_cast<int64_t>(std::clamp(bytes, -limit, limit));
}

} // namespace zirv
