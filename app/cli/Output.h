#pragma once
// Results printed alike by every command: JSON documents and aligned tables.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace zirv::cli {

// One JSON document on standard output.
void printJson(const QJsonObject& document);

// Rows of cells with every column padded to its widest cell; the columns
// listed in `rightAligned` are aligned to the right (numbers). Cells are
// escaped (app/core/TerminalText.h) and measured as such.
QStringList alignedTable(const std::vector<QStringList>& rows, const std::vector<int>& rightAligned = {});

// A whole number with the locale's group separators ("12,345").
QString countText(qint64 count);

} // namespace zirv::cli
