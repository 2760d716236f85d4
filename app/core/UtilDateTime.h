#pragma once
// Date handling shared by the account panel and the account operations.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace zirv {

// Turns a backend date-time text into one an ISO 8601 reader takes: texts
// longer than 20 characters are cut to their first 19, upper-cased; a "Z" is
// appended when there is none.
QString normaliseServerDate(const QString& text);

// A backend date-time text as a point in time: normalised as above, then read
// as an ISO 8601 internet date-time in UTC with whole seconds
// ("2024-01-31T09:15:00Z"); none when it does not convert.
std::optional<QDateTime> readServerDate(const QString& text);

// The ISO 8601 internet date-time in UTC with whole seconds that the backend
// reads, e.g. "2024-01-31T09:15:00Z"; empty for an invalid date.
QString utcIsoText(const QDateTime& date);

class UtilDateTime {
public:
    enum class Style { none, shortStyle, mediumStyle, longStyle };

    // The formatter of this object: the user's locale at creation. Users set
    // the date and time styles before each use.
    struct DateFormatter {
        QLocale locale;
        Style dateStyle = Style::none;
        Style timeStyle = Style::none;

        QString string(const QDateTime& dateTime) const;
    };

    UtilDateTime();

    DateFormatter dateFormatter;
};

} // namespace zirv
