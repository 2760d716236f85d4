#pragma once
// zirv2cmd started by hand rather than through QProcess, for what QProcess
// does not give: watching its output as it comes and killing it with SIGKILL
// at a chosen moment, and its peak memory (wait4's ru_maxrss).

#include "CliTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zirv::test {

struct ChildRun {
    int exitCode = -1;  // -1: ended by a signal (or never started)
    int signal = 0;     // the signal that ended it
    bool killed = false; // SIGKILL sent by killWhen
    bool overTime = false; // still running at the limit (then killed)
    std::string out;
    std::string err;
    long peakRssKiB = 0;
    std::chrono::milliseconds elapsed{0};
};

inline std::ostream& operator<<(std::ostream& os, const ChildRun& r)
{
    return os << "exit " << r.exitCode << " signal " << r.signal << (r.killed ? " (killed on cue)" : "")
              << (r.overTime ? " (over time)" : "") << ", " << r.elapsed.count() << " ms, peak RSS "
              << r.peakRssKiB << " KiB\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// Decides, after each piece of output, whether the child is to be killed now.
using KillCue = std::function<bool(const std::string& out, const std::string& err)>;

// Runs `zirv2cmd arguments...` with the client's environment and folder,
// `input` on standard input. `killWhen` (if any) is asked after every piece
// of output; true sends SIGKILL at once. A child still running after `limit`
// is killed too (overTime).
inline ChildRun runChild(const Cli& cli, const QStringList& arguments, const QByteArray& input = {},
                         const KillCue& killWhen = {}, std::chrono::seconds limit = std::chrono::seconds(120))
{
    ChildRun run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::string folder = cli.path().string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> words {ZIRV_CMD_PATH};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<std::string> environment;
    for (const QString& entry : cli.environment().toStringList())
        environment.push_back(entry.toStdString());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(environment);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ZIRV_CMD_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    if (spawned != 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
        return run;
    }
    // Small inputs (passwords) fit the pipe at once.
    // A child that ends before reading its input must not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.isEmpty() && write(in[1], input.constData(), static_cast<size_t>(input.size())) != input.size())
        ADD_FAILURE() << "could not hand the child its input";
    close(in[1]);

    const auto deadline = started + limit;
    pollfd watch[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.overTime = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(watch, 2, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0)
            continue;
        bool more = false;
        for (int i = 0; i < 2; ++i) {
            if (watch[i].fd < 0 || !(watch[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(watch[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(watch[i].fd);
                watch[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(got));
            more = true;
        }
        if (more && killWhen && !run.killed && killWhen(run.out, run.err)) {
            run.killed = kill(pid, SIGKILL) == 0;
        }
    }
    for (const pollfd& p : watch)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    run.peakRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

} // namespace zirv::test
