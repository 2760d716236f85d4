/*
 * Date texts pass between the backend and the program here, and points in time become display
 * strings. normaliseServerDate and readServerDate turn a backend text into a UTC QDateTime, and
 * utcIsoText writes one back. UtilDateTime holds a DateFormatter whose locale is fixed at
 * construction; callers set its date and time styles before each call to string.
 */
#include "UtilDateTime.h"

namespace zirv {

QString normaliseServerDate(const QString& text)
{
    QString result = text;
    // For "2024-01-31T09:15:00.000Z" (24 characters), the first 19 are "2024-01-31T09:15:00", and
    // a Z is added below to make 20. Texts of exactly 20 characters are kept as they are, case
    // included.
    if (result.size() > 20)
        result = result.left(19).toUpper();
    if (!result.contains(QLatin1Char('Z')))
        result += QLatin1Char('Z');
    return result;
}

std::optional<QDateTime> readServerDate(const QString& text)
{
    // Exactly yyyy-MM-ddTHH:mm:ssZ: a space for the T, a missing second or
    // an offset other than Z do not convert.
    const QString normalised = normaliseServerDate(text);
    if (normalised.size() != 20)
        return std::nullopt;
    static constexpr char shape[] = "0000-00-00T00:00:00Z";
    for (qsizetype i = 0; i < 20; ++i) {
        const QChar c = normalised[i];
        // QChar::isDigit also accepts digits of other scripts, so the upper bound keeps each digit
        // position to ASCII 0 to 9, which toInt then reads.
        if (shape[i] == '0' ? !c.isDigit() || c.unicode() > '9' : c != QLatin1Char(shape[i]))
            return std::nullopt;
    }
    const auto number = [&](qsizetype from, qsizetype length) { return normalised.mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    // The shape check lets through values such as month 13, 30 February or hour 24; QDate and
    // QTime reject those here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QString utcIsoText(const QDateTime& date)
{
    if (!date.isValid())
        return QString();
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

UtilDateTime::UtilDateTime()
{
    // The locale is the default at construction; a later QLocale::setDefault does not reach this
    // formatter.
    dateFormatter.locale = QLocale();
}

namespace {

QLocale::FormatType formatType(UtilDateTime::Style style)
{
    // mediumStyle is formatted by mediumDate and none is never passed, so only the short and long
    // styles reach this switch.
    switch (style) {
    case UtilDateTime::Style::shortStyle:
        return QLocale::ShortFormat;
    case UtilDateTime::Style::longStyle:
        return QLocale::LongFormat;
    default:
        return QLocale::LongFormat;
    }
}

// The medium style: the month's abbreviated name with day and year
// ("31 Jan 2024", "Jan 31, 2024"), which QLocale lacks as a ready format.
QString mediumDate(const QLocale& locale, const QDate& date)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // A long pattern such as "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and then "MMM d, yyyy",
    // which gives "Jan 31, 2024".
    pattern.replace(QLatin1String("dddd, "), QString()).replace(QLatin1String("dddd "), QString());
    pattern.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return locale.toString(date, pattern.trimmed());
}

} // namespace

QString UtilDateTime::DateFormatter::string(const QDateTime& dateTime) const
{
    // The date and time are shown in the machine's time zone. The parts are joined with a space,
    // so the result is empty when both styles are none; a medium time style is written in the long
    // format.
    const QDateTime local = dateTime.toLocalTime();
    QStringList parts;
    if (dateStyle == Style::mediumStyle)
        parts << mediumDate(locale, local.date());
    else if (dateStyle != Style::none)
        parts << locale.toString(local.date(), formatType(dateStyle));
    if (timeStyle != Style::none)
        parts << locale.toString(local.time(), timeStyle == Style::shortStyle
                                                   ? QLocale::ShortFormat
                                                   : QLocale::LongFormat);
    return parts.join(QLatin1Char(' '));
}

} // namespace zirv
