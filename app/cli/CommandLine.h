#pragma once
// The command line of zirv2cmd: which command, its options and arguments,
// and the help texts. Parsing never touches the store, the keychain or the
// network, so a usage error costs nothing.
//
//   zirv2cmd [-v] COMMAND [OPTIONS] [ARGUMENTS]
//
// -v/--verbose and -h/--help are accepted anywhere; "--" ends the options.
// Arguments stay raw bytes: a path whose name is not UTF-8 must reach the
// engine unchanged.

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zirv::cli {

// The process's exit statuses.
enum ExitStatus : int {
    exitDone = 0,        // the command did what was asked
    exitFailed = 1,      // it ran and something failed (an item, the server, a wrong password)
    exitUsage = 2,       // the command line or its input is unusable; nothing was done
    exitNotLoggedIn = 3, // the command needs a log-in and nobody is logged in
};

enum class Command { none, createAccount, login, changePassword, logout, account, upload, sync };

struct Invocation {
    Command command = Command::none;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool json = false;
    int retry = 0;                       // upload: presses of retry at most
    std::optional<int> timeoutSeconds;   // upload: inactivity time-out of each request
    std::vector<std::string> arguments;  // raw bytes, as given
};

struct ParseResult {
    Invocation invocation;
    // Not empty: the command line is refused with this text (exit status 2).
    QString error;
};

ParseResult parseCommandLine(int argc, const char* const* argv);

// "upload", "create-account", ...; empty for none.
QString commandName(Command command);

// The help of the program (Command::none) or of one command.
QString helpText(Command command);

// "zirv2cmd 0.1.0 (build 1)".
QString versionText();

} // namespace zirv::cli
