/*
 * Parses zirv2cmd's words and builds its help texts from one table, kCommands, which holds each
 * command's name, the options it allows as a bit mask, its argument bounds and its help.
 * parseCommandLine walks the words once. The first plain word picks the table entry, later plain
 * words become raw arguments, and option words are checked against that entry's mask, so before
 * the command name only -v, -h and --version are accepted. Errors come back as text in ParseResult
 * rather than being printed here. helpText and commandName look the same table up by Command.
 */
#include "CommandLine.h"

#include "BuildValues.h"

#include <QStringList>

#include <charconv>
#include <string_view>

namespace zirv::cli {

namespace {

// Bits of CommandEntry::options. A command accepts a value option only when its bit is set; upload
// allows optJson | optRetry | optTimeout, which is 7.
enum Option : unsigned {
    optJson = 1,
    optRetry = 2,
    optTimeout = 4,
};

// One row of kCommands. minArguments and maxArguments bound the plain words that follow the
// command name, and missing is the error text used when fewer than minArguments came.
struct CommandEntry {
    Command command;
    const char* name;
    const char* synopsis;  // after "zirv2cmd <name>"
    const char* summary;   // one line in the program's help
    unsigned options;
    int minArguments;
    int maxArguments;      // -1: any number
    const char* missing;   // what to say when too few arguments were given
    const char* details;   // the rest of the command's help
};

// Appended to the program's help and to every command's help.
const QString exitStatusHelp = QStringLiteral(
    "Exit status: 0 done, 1 something failed, 2 usage error (nothing was done),\n"
    "3 nobody is logged in.\n");

// Appended to the program's help and to the help of login, create-account and change-password.
const QString passwordHelp = QStringLiteral(
    "Passwords are read from the terminal without echo or, when standard input\n"
    "is not a terminal, one per line from standard input. They are never taken\n"
    "from the command line.\n");

// The order here is the order of the program's help listing. Only upload takes an unbounded number
// of arguments. Every row with minArguments 0 has an empty missing text, since that text is never
// shown for them.
constexpr CommandEntry kCommands[] = {
    {Command::createAccount, "create-account", "EMAIL", "create an account and log in to it", 0, 1, 1,
     "the e-mail address of the new account is missing",
     "Creates an account with the backend and logs this machine in to it. The\n"
     "password is asked for twice on a terminal, or read as one line from\n"
     "standard input. Logging in to another account needs a log-out first.\n"},
    {Command::login, "login", "EMAIL", "log in to an account", 0, 1, 1, "the e-mail address is missing",
     "Logs this machine in to the account and keeps its password in the\n"
     "keyring, so that the engine can log in again by itself. Logging in to\n"
     "another account needs a log-out first.\n"},
    {Command::changePassword, "change-password", "", "change the password of the account logged in", 0, 0, 0, "",
     "Asks for the current password, then the new one (twice on a terminal;\n"
     "from standard input: the current password on the first line, the new one\n"
     "on the second).\n"},
    {Command::logout, "logout", "", "log out on this machine", 0, 0, 0, "",
     "Logs out on this machine only: the account's data is erased from the\n"
     "local store and its password from the keyring; media files stay.\n"},
    {Command::account, "account", "[--json]", "show the account logged in", optJson, 0, 0, "",
     "Shows the e-mail address, since when the account exists and how much data\n"
     "it stores.\n\n"
     "  --json   print one JSON object instead\n"},
    {Command::upload, "upload", "[--retry N] [--timeout SECONDS] [--json] PATH...",
     "upload files and folders (MP3, M4A, PDF)", optJson | optRetry | optTimeout, 1, -1,
     "nothing to upload: give one or more files or folders",
     "Takes the files and folders as if they were dropped on the window: every\n"
     "MP3, M4A and PDF file (below a folder: at any depth) is read, checked\n"
     "with the backend, stored and registered as the account's own. Files with\n"
     "the same content are taken once. Runs until every file has ended, showing\n"
     "each file and a summary (redrawn in place on a terminal, one line per\n"
     "finished file otherwise).\n\n"
     "  --retry N          when files have failed, retry them, up to N times\n"
     "  --timeout SECONDS  give up a request after SECONDS without any progress\n"
     "  --json             print the final rows as one JSON document:\n"
     "                     {\"items\":[{\"file\",\"checksum\",\"storageName\",\"state\",\n"
     "                     \"stateText\",\"message\",\"title\",\"artist\",\"album\"}],\n"
     "                     \"skipped\":[{\"file\",\"reason\"}]}\n\n"
     "Exit status 0 when every file was added or was already the account's,\n"
     "1 when any failed or a file inside a folder could not be taken (it cannot\n"
     "be read, is a link to nothing, or lies in a folder that cannot be read):\n"
     "each such file is named on standard error and in \"skipped\". Files that\n"
     "are not MP3, M4A or PDF are passed over silently. A path that is missing\n"
     "or unreadable, a file that is\n"
     "not MP3, M4A or PDF, and a folder holding nothing to upload are usage\n"
     "errors (status 2): they are reported before anything is uploaded.\n"},
    {Command::sync, "sync", "[--json]", "bring the catalogue and the account's data in step", optJson, 0, 0, "",
     "Runs the synchronisation until the catalogue and the account's data are\n"
     "in step with the backend (nothing more to read, nothing waiting to be\n"
     "sent), then prints what the local store now holds, per table: its rows\n"
     "and how many of them this run stored.\n\n"
     "  --json   print one JSON document instead\n"},
};

// Linear search by the exact, case-sensitive name. It answers nullptr for an unknown word, which
// parseCommandLine turns into "unknown command".
const CommandEntry* findCommand(std::string_view name)
{
    for (const CommandEntry& entry : kCommands)
        if (name == entry.name)
            return &entry;
    return nullptr;
}

// Answers nullptr for Command::none, which has no row. commandName then answers an empty string,
// and helpText gives the program's help.
const CommandEntry* entryOf(Command command)
{
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command)
            return &entry;
    return nullptr;
}

// Accepts only a whole decimal number that fills all of text and is at least minimum. "3" gives 3.
// "", "3x", " 3", "+3" and a value beyond int fail in from_chars or at the end check, and "-1"
// with minimum 0 fails the range check.
std::optional<int> parseCount(std::string_view text, int minimum)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < minimum)
        return std::nullopt;
    return value;
}

// Wraps a word in single quotes for the error texts. The word is decoded with the local 8-bit
// codec because the arguments are kept as raw bytes.
QString quoted(std::string_view text)
{
    return QLatin1Char('\'') + QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()))
        + QLatin1Char('\'');
}

} // namespace

QString commandName(Command command)
{
    const CommandEntry* entry = entryOf(command);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

ParseResult parseCommandLine(int argc, const char* const* argv)
{
    ParseResult result;
    Invocation& inv = result.invocation;
    const CommandEntry* entry = nullptr;
    // Skips argv[0]; std::min(argc, 1) keeps an argc of 0 from starting past the end.
    std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    // Set by "--". Every later word, even one starting with '-', is a plain argument and can no
    // longer be the command name, so "zirv2cmd -- upload" ends with "no command given".
    bool optionsEnded = false;
    // Option errors are reported once the command is known, so that they name it.
    QString optionError;

    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // A word is plain when options have ended, when it is empty, or when it does not start
        // with '-'. A lone "-" is plain too.
        if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
            // Only the first plain word before "--" names the command. An unknown one ends parsing
            // at once, so "zirv2cmd -h foo" reports the unknown command instead of showing help.
            if (!entry && inv.command == Command::none && !optionsEnded) {
                entry = findCommand(word);
                if (!entry) {
                    result.error = QStringLiteral("unknown command %1").arg(quoted(word));
                    return result;
                }
                inv.command = entry->command;
            } else {
                inv.arguments.emplace_back(word);
            }
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-v" || word == "--verbose") {
            inv.verbose = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            inv.help = true;
            continue;
        }
        // --version counts only before the command. After the command it falls through to the
        // value options and is reported as an unknown option.
        if (word == "--version" && !entry) {
            inv.version = true;
            continue;
        }
        // Options with a value: "--retry 3" or "--retry=3".
        std::string_view name = word;
        std::optional<std::string_view> value;
        // "--retry=3" splits into the name "--retry" and the value "3". A word without '=' keeps
        // value empty, and takeValue may then consume the next word.
        if (const size_t equals = word.find('='); equals != std::string_view::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        // Before the command name there is no entry, so allowed is 0 and every value option,
        // --json included, is unknown there.
        const unsigned allowed = entry ? entry->options : 0;
        // Prefers the inline value; otherwise it consumes the next word, whatever it is. In
        // "--retry --json", the text "--json" becomes the count and fails parseCount, so it is
        // never seen as an option.
        const auto takeValue = [&]() -> std::optional<std::string_view> {
            if (value)
                return value;
            if (i + 1 < words.size())
                return words[++i];
            return std::nullopt;
        };
        // "--json=..." carries a value and so ends in the unknown-option branch.
        if (name == "--json" && (allowed & optJson) && !value) {
            inv.json = true;
        } else if (name == "--retry" && (allowed & optRetry)) {
            const auto text = takeValue();
            const auto count = text ? parseCount(*text, 0) : std::nullopt;
            // Only the first option error is kept. Parsing goes on so that a later -h still shows
            // help, and a bad count leaves retry at 0.
            if (!count && optionError.isEmpty())
                optionError = QStringLiteral("--retry needs a number of retries (0 or more)");
            inv.retry = count.value_or(0);
        } else if (name == "--timeout" && (allowed & optTimeout)) {
            const auto text = takeValue();
            const auto seconds = text ? parseCount(*text, 1) : std::nullopt;
            if (!seconds && optionError.isEmpty())
                optionError = QStringLiteral("--timeout needs a number of seconds (1 or more)");
            // An invalid value stores none, as if --timeout had not been given; the recorded error
            // refuses the line anyway.
            inv.timeoutSeconds = seconds;
        } else if (optionError.isEmpty()) {
            // Named without its value: "--password=..." must not be repeated.
            optionError = QStringLiteral("unknown option %1").arg(quoted(name));
        }
    }

    // Help and version return before the option and argument checks, so "zirv2cmd upload --bogus
    // -h" shows upload's help rather than an error.
    if (inv.help || inv.version)
        return result;
    if (!optionError.isEmpty()) {
        result.error = optionError;
        return result;
    }
    if (!entry) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    const int count = static_cast<int>(inv.arguments.size());
    // Only plain words are counted. "login" alone gives 0 < 1 and the entry's missing text.
    // "logout x" gives 1 > 0 and names "x", the word at index maxArguments, which is the first
    // surplus one.
    if (count < entry->minArguments) {
        result.error = QString::fromLatin1(entry->missing);
    } else if (entry->maxArguments >= 0 && count > entry->maxArguments) {
        // Whatever follows may be a password: it is not repeated.
        const bool passwordCommand = entry->command == Command::login || entry->command == Command::createAccount
            || entry->command == Command::changePassword;
        result.error = passwordCommand
            ? QStringLiteral("too many arguments: the password is asked for, never taken from the command line")
            : QStringLiteral("unexpected argument %1").arg(quoted(inv.arguments[static_cast<size_t>(entry->maxArguments)]));
    }
    return result;
}

QString helpText(Command command)
{
    // A command's help holds the usage line with its synopsis, the summary, the details, the
    // shared -v/-h lines, the password help for the commands that ask for one, and then the exit
    // statuses.
    if (const CommandEntry* entry = entryOf(command)) {
        QString text = QStringLiteral("Usage: zirv2cmd %1").arg(QString::fromLatin1(entry->name));
        if (*entry->synopsis)
            text += QLatin1Char(' ') + QString::fromLatin1(entry->synopsis);
        text += QStringLiteral("\n%1.\n\n").arg(QString::fromLatin1(entry->summary));
        text += QString::fromLatin1(entry->details);
        text += QStringLiteral("  -v, --verbose      print the engine's diagnostic lines on standard error\n"
                               "  -h, --help         show this help\n\n");
        const bool asksPasswords = command == Command::login || command == Command::createAccount
            || command == Command::changePassword;
        if (asksPasswords)
            text += passwordHelp + QLatin1Char('\n');
        text += exitStatusHelp;
        return text;
    }
    QString text = QStringLiteral(
        "Usage: zirv2cmd [-v] COMMAND [OPTIONS] [ARGUMENTS]\n"
        "Uploads music and choreography notes to a ZIRV account, and keeps the\n"
        "local store in step with the backend, on the same engine as the window.\n\n"
        "Commands:\n");
    for (const CommandEntry& entry : kCommands) {
        QString head = QString::fromLatin1(entry.name);
        // Shows a synopsis word only for commands that require arguments, and then only its last
        // word. Upload is listed as "upload PATH...", create-account as "create-account EMAIL",
        // and account just as "account".
        if (*entry.synopsis && entry.minArguments > 0)
            head += QLatin1Char(' ') + QString::fromLatin1(entry.synopsis).section(QLatin1Char(' '), -1);
        // arg(head, -22) pads the head on the right to 22 characters so that the summaries line
        // up. A longer head is not cut.
        text += QStringLiteral("  %1%2\n").arg(head, -22).arg(QString::fromLatin1(entry.summary));
    }
    text += QStringLiteral(
        "\nOptions:\n"
        "  -v, --verbose   print the engine's diagnostic lines on standard error\n"
        "  -h, --help      show this help; after a command, that command's help\n"
        "      --version   show the version\n\n");
    text += passwordHelp;
    text += QStringLiteral(
        "\nThe account's password is kept in the desktop keyring (or, without one,\n"
        "in a file only its owner can read); the local store is the window's.\n"
        "ZIRV_BACKEND_URL and ZIRV_B2_AUTH_URL override the backend and the\n"
        "storage addresses.\n\n");
    text += exitStatusHelp;
    return text;
}

QString versionText()
{
    return QStringLiteral("zirv2cmd %1 (build %2)")
        .arg(QString::fromLatin1(build::version), QString::fromLatin1(build::buildNumber));
}

} // namespace zirv::cli
