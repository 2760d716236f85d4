/*
 * Formats command results for standard output. printJson writes one indented JSON document and
 * flushes it. alignedTable escapes every cell before measuring it, so the padding matches what the
 * terminal actually shows. countText groups a number's digits by the current locale.
 */
#include "Output.h"

#include "app/cli/Terminal.h"
#include "app/core/TerminalText.h"

#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

namespace zirv::cli {

void printJson(const QJsonObject& document)
{
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

QStringList alignedTable(const std::vector<QStringList>& shownRows, const std::vector<int>& rightAligned)
{
    // Measured as they will be shown.
    std::vector<QStringList> rows;
    for (QStringList row : shownRows) {
        for (QString& cell : row)
            cell = escapedForTerminal(cell);
        rows.push_back(std::move(row));
    }
    std::vector<qsizetype> widths;
    for (const QStringList& row : rows) {
        // Rows may differ in length, so the width list grows to the longest row seen; a shorter
        // row leaves the later columns' widths as they are.
        widths.resize(std::max(widths.size(), static_cast<size_t>(row.size())), 0);
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[static_cast<size_t>(c)] = std::max(widths[static_cast<size_t>(c)], row[c].size());
    }
    QStringList lines;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            const int width = static_cast<int>(widths[static_cast<size_t>(c)]);
            const bool right = std::find(rightAligned.begin(), rightAligned.end(), c) != rightAligned.end();
            if (c > 0)
                line += QStringLiteral("  ");
            // The last cell of a row is not padded unless it is right-aligned, so lines carry no
            // trailing spaces. With widths {5, 3} and column 1 right-aligned, the row {"ab", "7"}
            // becomes "ab" plus three spaces, the two-space gap, then "  7".
            line += right ? row[c].rightJustified(width) : (c + 1 == row.size() ? row[c] : row[c].leftJustified(width));
        }
        lines << line;
    }
    return lines;
}

QString countText(qint64 count)
{
    return QLocale().toString(count);
}

} // namespace zirv::cli
