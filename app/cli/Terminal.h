#pragma once
// The process's three standard streams: what is a terminal, how wide it is,
// text written as UTF-8, and passwords read without echo.

#include <QString>

#include <cstdio>
#include <optional>

namespace zirv::cli {

bool isTerminal(std::FILE* stream);
// Columns and rows of the terminal behind `stream`; 80 x 24 when unknown.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
TerminalSize terminalSize(std::FILE* stream);

// Writes `text` as UTF-8 and flushes, as it is: for the program's own texts
// and terminal controls. Text from outside (the server, file names, the
// command line) goes through printOut, printError or escapedForTerminal
// (app/core/TerminalText.h), which show control characters as escapes.
void write(std::FILE* stream, const QString& text);
// Standard output: the command's own results, and nothing else. One line,
// escaped.
void printOut(const QString& line);
// Standard error: "zirv2cmd: " or "zirv2cmd <command>: " and the text,
// escaped, as one line.
void printError(const QString& text);
// The command named in printError's prefix.
void setErrorPrefix(const QString& command);

// Reads passwords: from the terminal with its echo turned off, the prompt on
// standard error (standard output carries only results); or, when standard
// input is not a terminal, one line at a time from it, without prompts.
class PasswordReader {
public:
    PasswordReader();

    bool interactive() const { return m_interactive; }
    // One password; none at the end of the input (or when the terminal
    // cannot be read). The line end is not part of it.
    std::optional<QString> read(const QString& prompt);

private:
    bool m_interactive;
};

} // namespace zirv::cli
