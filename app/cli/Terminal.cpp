#include "Terminal.h"

#include "app/core/TerminalText.h"

#include <csignal>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zirv::cli {

namespace {

QString& errorPrefix()
{
    static QString prefix = QStringLiteral("zirv2cmd: ");
    return prefix;
}

// The terminal settings to put back when a signal ends the process while the
// echo is off (Ctrl-C at the password prompt must not leave a silent shell).
struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;

void restoreTerminalAndDie(int signal)
{
    if (g_echoOff)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line from `stream` without its line end; none at the end of the input
// before any character.
std::optional<std::string> readLine(std::FILE* stream)
{
    std::string line;
    for (;;) {
        const int c = std::fgetc(stream);
        if (c == EOF) {
            if (line.empty())
                return std::nullopt;
            break;
        }
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

TerminalSize terminalSize(std::FILE* stream)
{
    TerminalSize size;
    struct winsize ws {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_col > 0)
            size.columns = ws.ws_col;
        if (ws.ws_row > 0)
            size.rows = ws.ws_row;
    }
    return size;
}

void write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printOut(const QString& line)
{
    write(stdout, escapedForTerminal(line) + QLatin1Char('\n'));
}

void printError(const QString& text)
{
    write(stderr, errorPrefix() + escapedForTerminal(text) + QLatin1Char('\n'));
}

void setErrorPrefix(const QString& command)
{
    errorPrefix() = command.isEmpty() ? QStringLiteral("zirv2cmd: ") : QStringLiteral("zirv2cmd %1: ").arg(command);
}

PasswordReader::PasswordReader()
    : m_interactive(isTerminal(stdin))
{
}

std::optional<QString> PasswordReader::read(const QString& prompt)
{
    if (!m_interactive) {
        const std::optional<std::string> line = readLine(stdin);
        if (!line)
            return std::nullopt;
        return QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size()));
    }

    struct termios settings {};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0)
        return std::nullopt;
    g_savedTerminal = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    settings.c_lflag |= ECHONL; // the user's Enter still moves to the next line
    const auto previousInt = std::signal(SIGINT, restoreTerminalAndDie);
    const auto previousTerm = std::signal(SIGTERM, restoreTerminalAndDie);
    const auto previousHup = std::signal(SIGHUP, restoreTerminalAndDie);
    g_echoOff = 1;
    std::optional<std::string> line;
    // The echo goes off before the prompt shows, so that nothing typed after
    // it can appear (what was typed before it is discarded).
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0) {
        write(stderr, escapedForTerminal(prompt));
        line = readLine(stdin);
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::signal(SIGHUP, previousHup);
    if (!line) {
        write(stderr, QStringLiteral("\n"));
        return std::nullopt;
    }
    QString password = QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size()));
    std::fill(line->begin(), line->end(), '\0');
    return password;
}

} // namespace zirv::cli
