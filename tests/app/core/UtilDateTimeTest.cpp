#include "app/core/Formatting.h"
#include "app/core/UtilDateTime.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zirv;

TEST(NormaliseServerDate, CasesFromTheBackend)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-01-31T23:59:59.1234567", "2024-01-31T23:59:59Z"}, // cut to 19, Z added
        {"2024-01-31T23:59:59", "2024-01-31T23:59:59Z"},
        {"2024-01-31T23:59:59Z", "2024-01-31T23:59:59Z"},        // 20 with Z: unchanged
        {"", "Z"},
        {"2024-01-31t23:59:59.000", "2024-01-31T23:59:59Z"},     // upper-cased
        {"2024-01-31T23:59:59+", "2024-01-31T23:59:59+Z"},       // 20 without Z: not cut
        {"2024-01-31T23:59:59.000z", "2024-01-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseServerDate(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(NormaliseServerDate, ResultReadsAsUtc)
{
    const QDateTime t = QDateTime::fromString(normaliseServerDate(QStringLiteral("2024-01-31T23:59:59.1234567")),
                                              Qt::ISODate);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.timeSpec(), Qt::UTC);
    EXPECT_EQ(t.toSecsSinceEpoch(), 1706745599);
}

TEST(UtilDateTime, MediumDateHasAbbreviatedMonthAndNoTime)
{
    UtilDateTime util;
    util.dateFormatter.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    util.dateFormatter.dateStyle = UtilDateTime::Style::mediumStyle;
    const QString text = util.dateFormatter.string(QDateTime(QDate(2024, 1, 31), QTime(12, 0)));
    EXPECT_EQ(text, QStringLiteral("Jan 31, 2024"));
}

TEST(Formatting, ByteCounts)
{
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(byteCountString(1234567), QStringLiteral("1.2 MB"));
    EXPECT_EQ(byteCountStringBinary(1536), QStringLiteral("1.5 kB"));
}

// The account's megabyte figure as bytes: beyond a byte count it is held at
// the bound of its sign instead of wrapping round (3e38 once showed as
// "-8.0 EB"), and what is not a number counts as nothing.
TEST(Formatting, DataStoredBytesStayWithinAByteCount)
{
    constexpr int64_t bound = 9223372036854774784; // the largest double below 2^63
    const struct {
        double megabytes;
        int64_t bytes;
    } cases[] = {
        {0, 0},
        {1.5, 1572864},
        {-1.5, -1572864},
        {8796093022207.0, 8796093022207 * 1048576}, // the last whole megabyte below the bound
        {8796093022208.0, bound},                   // 2^63 bytes exactly
        {3e38, bound},
        {-3e38, -bound},
        {std::numeric_limits<double>::infinity(), bound},
        {-std::numeric_limits<double>::infinity(), -bound},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataStoredBytes(c.megabytes), c.bytes) << c.megabytes;
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(byteCountStringBinary(dataStoredBytes(3e38)), QStringLiteral("8.0 EB"));
}
