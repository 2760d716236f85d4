#include "Console.h"

#include "TerminalText.h"

#include <cstdio>
#include <mutex>

namespace zirv {

namespace {

// Lines name files and carry the server's texts: escaped, so that nothing in
// them acts on a terminal.
void writeLine(std::FILE* stream, std::string_view line)
{
    const QByteArray text = escapedForTerminal(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// One lock for the sink and the writing, so that lines never interleave and
// a sink is never replaced while it runs.
std::mutex& consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

ConsoleSink& currentSink()
{
    static ConsoleSink sink;
    return sink;
}

} // namespace

void consoleLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::lock_guard lock(consoleMutex());
    if (const ConsoleSink& sink = currentSink())
        sink(text);
    else
        writeLine(stdout, text);
}

void setConsoleSink(ConsoleSink sink)
{
    std::lock_guard lock(consoleMutex());
    currentSink() = std::move(sink);
}

ConsoleSink standardErrorSink()
{
    return [](std::string_view line) { writeLine(stderr, line); };
}

} // namespace zirv
