/*
 * Shows per-file upload progress in one of three modes. Live redraws all rows plus a summary in
 * place, using cursor-up and clear codes. Lines prints a row only when it first reaches done or
 * failed. Quiet prints nothing. update stores the latest rows and summary, note inserts a line
 * above the live block, and finish emits the final drawing or summary. m_drawnLines records how
 * many lines the last drawing used, so the next one can move back over them.
 */
#include "ProgressView.h"

#include "app/cli/Terminal.h"
#include "app/core/TerminalText.h"

#include <QtGlobal>

#include <algorithm>

namespace zirv::cli {

namespace {

// Minimum age of the last live drawing before due() allows another one, which caps redraws at ten
// a second.
constexpr qint64 kRedrawMs = 100;

const QString kClearLine = QStringLiteral("\x1b[2K");
const QString kClearBelow = QStringLiteral("\x1b[J");

QString colourOf(ProgressView::Tone tone)
{
    switch (tone) {
    case ProgressView::Tone::failed: return QStringLiteral("\x1b[31m");
    case ProgressView::Tone::done: return QStringLiteral("\x1b[32m");
    case ProgressView::Tone::running: return QStringLiteral("\x1b[1m");
    case ProgressView::Tone::waiting: return QStringLiteral("\x1b[2m");
    }
    return {};
}

QString cut(const QString& text, int width)
{
    if (width <= 0)
        return {};
    if (text.size() <= width)
        return text;
    // Keeps width - 1 characters and adds an ellipsis, so the result is exactly width long:
    // "abcdef" at width 4 gives "abc…".
    return text.left(std::max(0, width - 1)) + QChar(0x2026);
}

bool isFinal(ProgressView::Tone tone)
{
    return tone == ProgressView::Tone::done || tone == ProgressView::Tone::failed;
}

} // namespace

ProgressView::ProgressView(Mode mode, std::FILE* stream)
    : m_mode(mode)
    , m_stream(stream)
    , m_colour(mode == Mode::live && qEnvironmentVariableIsEmpty("NO_COLOR"))
{
}

bool ProgressView::due() const
{
    switch (m_mode) {
    case Mode::lines: return true;
    // An invalid timer means nothing has been drawn yet, so the first update always draws.
    case Mode::live: return !m_sinceDraw.isValid() || m_sinceDraw.elapsed() >= kRedrawMs;
    case Mode::quiet: return false;
    }
    return false;
}

void ProgressView::update(std::vector<Row> rows, QString summary)
{
    m_rows = std::move(rows);
    m_summary = std::move(summary);
    if (m_mode == Mode::lines) {
        // Rows keep their positions from one update to the next.
        m_reported.resize(std::max(m_reported.size(), m_rows.size()), Tone::waiting);
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const Row& row = m_rows[i];
            // A line is written only on a change into a final tone; a file that goes from failed
            // to done after a retry is reported again.
            if (isFinal(row.tone) && m_reported[i] != row.tone)
                write(m_stream, rowText(row, 0, false) + QLatin1Char('\n'));
            m_reported[i] = row.tone;
        }
    } else if (m_mode == Mode::live) {
        draw();
    }
}

void ProgressView::note(const QString& line)
{
    if (m_mode == Mode::quiet)
        return;
    if (m_mode == Mode::lines) {
        write(m_stream, escapedForTerminal(line) + QLatin1Char('\n'));
        return;
    }
    // Above the live lines: go up, print it, draw the lines again below.
    QString out;
    if (m_drawnLines > 0)
        out += QStringLiteral("\r\x1b[%1A").arg(m_drawnLines);
    out += kClearLine + escapedForTerminal(line) + QLatin1Char('\n') + kClearBelow;
    write(m_stream, out);
    // The old block was cleared below the note, so draw must not move the cursor up again.
    m_drawnLines = 0;
    draw();
}

void ProgressView::finish()
{
    if (m_mode == Mode::live) {
        // Draws even when due() would say no, so the final state is always on screen.
        draw();
    } else if (m_mode == Mode::lines && !m_summary.isEmpty()) {
        write(m_stream, escapedForTerminal(m_summary) + QLatin1Char('\n'));
    }
}

QString ProgressView::rowText(const Row& row, int width, bool colour) const
{
    // The path is a file's name and the message may be the server's: both
    // escaped, and then cut, so that the width counts what is shown.
    QString text = row.path + QStringLiteral(": ") + row.state;
    if (row.tone == Tone::waiting && !isFinal(row.tone) && m_mode == Mode::live)
        text += QStringLiteral(" (waiting)");
    if (!row.message.isEmpty())
        text += QStringLiteral(" - ") + row.message;
    text = escapedForTerminal(text);
    // A width of 0, as lines mode passes, leaves the text uncut.
    if (width > 0)
        text = cut(text, width);
    if (colour)
        text = colourOf(row.tone) + text + QStringLiteral("\x1b[0m");
    return text;
}

void ProgressView::draw()
{
    m_sinceDraw.start();
    const TerminalSize size = terminalSize(m_stream);
    const int width = std::max(10, size.columns - 1);
    // Room for the summary and one spare line; beyond that the files still at
    // work come first, then the failed, then the finished ones.
    const int room = std::max(1, size.rows - 2);
    std::vector<const Row*> shown;
    for (const Row& row : m_rows)
        shown.push_back(&row);
    int hidden = 0;
    if (static_cast<int>(shown.size()) > room) {
        const auto rank = [](const Row* r) {
            switch (r->tone) {
            case Tone::running: return 0;
            case Tone::waiting: return 1;
            case Tone::failed: return 2;
            case Tone::done: return 3;
            }
            return 3;
        };
        std::vector<const Row*> chosen = shown;
        std::stable_sort(chosen.begin(), chosen.end(), [&](const Row* a, const Row* b) { return rank(a) < rank(b); });
        // One line is kept for "... and N more files". With 30 rows and a room of 22, 21 rows are
        // shown and 9 are hidden.
        chosen.resize(static_cast<size_t>(room - 1));
        hidden = static_cast<int>(shown.size() - chosen.size());
        // Shown in the list's order.
        std::erase_if(shown, [&](const Row* r) { return std::find(chosen.begin(), chosen.end(), r) == chosen.end(); });
    }
    QString out;
    if (m_drawnLines > 0)
        out += QStringLiteral("\r\x1b[%1A").arg(m_drawnLines);
    int lines = 0;
    for (const Row* row : shown) {
        out += kClearLine + rowText(*row, width, m_colour) + QLatin1Char('\n');
        ++lines;
    }
    if (hidden > 0) {
        out += kClearLine + cut(QStringLiteral("... and %1 more files").arg(hidden), width) + QLatin1Char('\n');
        ++lines;
    }
    out += kClearLine + cut(escapedForTerminal(m_summary), width) + QLatin1Char('\n') + kClearBelow;
    ++lines;
    // The next draw or note moves up exactly this many lines to overwrite this drawing.
    m_drawnLines = lines;
    write(m_stream, out);
}

} // namespace zirv::cli
