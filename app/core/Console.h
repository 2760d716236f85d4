#pragma once
// Diagnostic lines on standard output. They are never shown to the user.
//
// A program whose standard output carries its own results (the command-line
// client) sends them elsewhere, or nowhere, with setConsoleSink.

#include <QString>

#include <functional>
#include <string_view>

namespace zirv {

// Prints one line and flushes; safe from any thread, lines never interleave.
// The default sink and standardErrorSink write it escaped (TerminalText.h);
// a sink of one's own receives it as it is.
void consoleLine(const QString& line);

// Where consoleLine's lines go: called with each line (UTF-8, without its
// line end), one call at a time. An empty sink restores the default, standard
// output. Safe from any thread; a line being written meanwhile finishes in
// the sink it started in. A sink must not print through consoleLine itself.
using ConsoleSink = std::function<void(std::string_view line)>;
void setConsoleSink(ConsoleSink sink);

// A sink writing each line, flushed, to standard error.
ConsoleSink standardErrorSink();

} // namespace zirv
