#pragma once
// How an upload shows its progress.
//
//   live    a terminal: a line per file and a summary line, redrawn in place
//           (at most ten times a second, cut to the terminal's width, and
//           no taller than the terminal: the files still at work first)
//   lines   not a terminal: one plain line per file as it ends, and notes
//   quiet   nothing (--json without a terminal to show progress on)
//
// Paths, messages, notes and the summary are shown escaped
// (app/core/TerminalText.h).

#include <QString>

#include <QElapsedTimer>

#include <cstdio>
#include <vector>

namespace zirv::cli {

class ProgressView {
public:
    enum class Mode { live, lines, quiet };
    enum class Tone { waiting, running, done, failed };

    // One file. A file keeps its position from one update to the next.
    struct Row {
        QString state;  // the state's text
        QString path;
        QString size;
        QString message;
        Tone tone = Tone::waiting;
    };

    ProgressView(Mode mode, std::FILE* stream);

    Mode mode() const { return m_mode; }

    // Whether update() would show anything now: always for lines, for live
    // once the last drawing is a tenth of a second old. Callers build the
    // rows only then.
    bool due() const;
    // The current rows (in a stable order) and the summary. Live: drawn.
    // Lines: a line for each file that has ended since the previous call.
    void update(std::vector<Row> rows, QString summary);
    // A line printed above the live lines (or on its own).
    void note(const QString& line);
    // The last drawing (live), or the summary line (lines).
    void finish();

private:
    void draw();
    QString rowText(const Row& row, int width, bool colour) const;

    Mode m_mode;
    std::FILE* m_stream;
    bool m_colour;
    std::vector<Row> m_rows;
    QString m_summary;
    int m_drawnLines = 0;
    QElapsedTimer m_sinceDraw;
    // Lines mode: the tone each file (by position) was last reported with.
    std::vector<Tone> m_reported;
};

} // namespace zirv::cli
