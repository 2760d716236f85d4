#pragma once
// A program run as a child process without QProcess. QProcess starts its
// child with a vfork-style clone that shares this process's memory until the
// exec; under ThreadSanitizer the child's intercepted calls then run on the
// parent's sanitizer state while other threads (a reference server starting
// its pool) change it, which corrupts the sanitizer's thread registry.
// posix_spawn runs no intercepted code in the child.
//
// Gives what the tests need besides: the output as it comes (to kill the
// child with SIGKILL at a chosen moment) and the child's peak memory
// (wait4's ru_maxrss).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zirv::test {

struct ChildRun {
    bool started = false;
    int exitCode = -1;  // -1: ended by a signal (or never started)
    int signal = 0;     // the signal that ended it
    bool killed = false; // SIGKILL sent by the kill cue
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

struct ChildCommand {
    std::string program;
    std::vector<std::string> arguments;   // after the program's own name
    std::vector<std::string> environment; // NAME=value, the whole environment
    std::string folder;                   // working folder
    // Run as this user and group id (with no supplementary groups) rather
    // than as this process's; needs root.
    std::optional<unsigned> asUser;
};

// Runs `command` with `input` on its standard input (then closed), collecting
// both output streams. `killWhen` (if any) is asked after every piece of
// output; true sends SIGKILL at once. A child still running after `limit` is
// killed too (overTime).
inline ChildRun runChild(const ChildCommand& command, const std::string& input = {}, const KillCue& killWhen = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    ChildRun run;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                close(fd);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!command.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

    std::vector<std::string> words;
    if (command.asUser) {
        const std::string id = std::to_string(*command.asUser);
        words = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    words.push_back(command.program);
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment = command.environment;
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
    // The child starts with SIGPIPE at its default and nothing blocked,
    // whatever this process has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t chosen;
    sigemptyset(&chosen);
    posix_spawnattr_setsigmask(&attributes, &chosen);
    sigaddset(&chosen, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &chosen);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid, words.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    if (spawned != 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        ADD_FAILURE() << "posix_spawn " << command.program << ": " << std::strerror(spawned);
        return run;
    }
    run.started = true;
    // A child that ends before reading all its input must not end this
    // process.
    ::signal(SIGPIPE, SIG_IGN);
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }

    const auto deadline = started + limit;
    int status = 0;
    rusage usage {};
    bool reaped = false;
    const auto reap = [&](int flags) {
        pid_t ended;
        while ((ended = wait4(pid, &status, flags, &usage)) < 0 && errno == EINTR) {
        }
        if (ended < 0) {
            // Nothing to wait for (never ours, or already reaped): its end is
            // unknown.
            status = -1;
            reaped = true;
        } else {
            reaped = ended == pid;
        }
    };
    // 0 and 1: the child's output streams; 2: its standard input while there
    // is input left to hand it.
    pollfd watch[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    char buffer[65536];
    // Until the child has ended and its output is read: a child that ends
    // while something else holds its streams open ends the wait too.
    while (true) {
        if (!reaped)
            reap(WNOHANG);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!reaped && left.count() <= 0) {
            // What it wrote until now is still read below.
            run.overTime = true;
            kill(pid, SIGKILL);
            reap(0);
        }
        if (open == 0 && reaped)
            break;
        // Once it has ended, only what is already there is read; with its
        // streams closed, its end is near.
        const int wait = reaped ? 0 : open == 0 ? 5 : static_cast<int>(std::min<long>(left.count(), 100));
        const int ready = poll(watch, 3, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (reaped)
                break;
            continue;
        }
        if (watch[2].fd >= 0 && watch[2].revents) {
            const ssize_t put = (watch[2].revents & POLLOUT)
                ? write(watch[2].fd, input.data() + written, input.size() - written)
                : -1;
            if (put > 0)
                written += static_cast<size_t>(put);
            const bool again = put < 0 && (watch[2].revents & POLLOUT) && (errno == EAGAIN || errno == EINTR);
            if (written == input.size() || (put < 0 && !again)) {
                close(watch[2].fd);
                watch[2].fd = -1;
            }
        }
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
        if (more && killWhen && !run.killed && !reaped && killWhen(run.out, run.err))
            run.killed = kill(pid, SIGKILL) == 0;
    }
    for (const pollfd& p : watch)
        if (p.fd >= 0)
            close(p.fd);
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    run.peakRssKiB = usage.ru_maxrss;
    if (status != -1 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

} // namespace zirv::test
