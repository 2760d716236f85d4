#pragma once
// One function per command. Each runs on the main thread with the store
// open, prints its results on standard output and its complaints on standard
// error, and answers the exit status.

#include "app/cli/CommandLine.h"

namespace zirv::cli {

int runCreateAccount(const Invocation& invocation);
int runLogin(const Invocation& invocation);
int runChangePassword(const Invocation& invocation);
int runLogout(const Invocation& invocation);
int runAccount(const Invocation& invocation);
int runUpload(const Invocation& invocation);
int runSync(const Invocation& invocation);

// The complaint of a command that needs a log-in (exit status 3).
int notLoggedIn();

} // namespace zirv::cli
