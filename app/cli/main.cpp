// zirv2cmd: the command-line client. Parses the command line, routes the
// engine's diagnostic lines, opens the window's store and runs one command.

#include "app/cli/CommandLine.h"
#include "app/cli/Commands.h"
#include "app/cli/Engine.h"
#include "app/cli/Terminal.h"
#include "app/core/Console.h"

#include <QCoreApplication>

using namespace zirv;
using namespace zirv::cli;

namespace {

// Maps the parsed command to its handler and returns the handler's exit status; Command::none,
// which names no command, falls through to exitUsage.
int runCommand(const Invocation& invocation)
{
    switch (invocation.command) {
    case Command::createAccount: return runCreateAccount(invocation);
    case Command::login: return runLogin(invocation);
    case Command::changePassword: return runChangePassword(invocation);
    case Command::logout: return runLogout(invocation);
    case Command::account: return runAccount(invocation);
    case Command::upload: return runUpload(invocation);
    case Command::sync: return runSync(invocation);
    case Command::none: break;
    }
    return exitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    const ParseResult parsed = parseCommandLine(argc, argv);
    const Invocation& invocation = parsed.invocation;
    // Set before any early return, so every printError below comes after it.
    setErrorPrefix(commandName(invocation.command));
    // Version is checked before help, and both before a parse error, so an invocation with a bad
    // option still answers --version or --help.
    if (invocation.version) {
        printOut(versionText());
        return exitDone;
    }
    if (invocation.help) {
        write(stdout, helpText(invocation.command));
        return exitDone;
    }
    if (!parsed.error.isEmpty()) {
        printError(parsed.error);
        const QString command = commandName(invocation.command);
        // For a parse error after a command such as login, this prints "Try 'zirv2cmd login
        // --help'."; with no command it prints "Try 'zirv2cmd --help'.".
        write(stderr, QStringLiteral("Try 'zirv2cmd %1--help'.\n").arg(command.isEmpty() ? QString() : command + QLatin1Char(' ')));
        return exitUsage;
    }

    // Standard output carries the command's results only.
    setConsoleSink(failureRecordingSink(invocation.verbose ? standardErrorSink()
                                                           : ConsoleSink([](std::string_view) {})));

    // Made only after the early exits, so version, help and usage errors return before any
    // QCoreApplication exists.
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    if (const QString problem = applyEnvironmentLimits(); !problem.isEmpty()) {
        printError(problem);
        return exitUsage;
    }
    // The store is closed after the command returns, whatever status it gives.
    const int status = runCommand(invocation);
    closeUserStore();
    return status;
}
