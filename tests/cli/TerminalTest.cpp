// zirv2cmd on a terminal (a pseudo-terminal here): passwords are asked for
// with the echo off and never appear on the screen; an upload redraws its
// lines in place; text from the server and file names never act on the
// terminal.

#include "CliTestSupport.h"

#include <QDeadlineTimer>

#include <regex>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace zirv;
using namespace zirv::test;

namespace {

// zirv2cmd with a pseudo-terminal as its standard input, output and error.
class OnTerminal {
public:
    OnTerminal(const Cli& cli, const QStringList& arguments)
    {
        std::vector<std::string> words {buildpaths::zirvCmd};
        for (const QString& a : arguments)
            words.push_back(a.toStdString());
        std::vector<std::string> environment;
        const QProcessEnvironment& env = cli.environment();
        for (const QString& name : env.keys())
            environment.push_back((name + QLatin1Char('=') + env.value(name)).toStdString());
        const std::string folder = cli.path().string();
        // Made before the fork: the child of a process with threads may only
        // call async-signal-safe functions (no allocation) until it execs.
        std::vector<char*> argv, envp;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        struct winsize size {};
        size.ws_col = 100;
        size.ws_row = 30;
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~OnTerminal()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    // Reads until the screen shows `text`; false after `limit`.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        QDeadlineTimer deadline(limit);
        while (m_screen.find(text) == std::string::npos) {
            if (deadline.hasExpired() || !readSome(deadline))
                return m_screen.find(text) != std::string::npos;
        }
        return true;
    }

    void type(const std::string& text) { ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size())); }

    // Reads to the end and answers the exit status.
    int finish(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        QDeadlineTimer deadline(limit);
        while (readSome(deadline)) {
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid)
            m_exited = true;
        return m_exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& screen() const { return m_screen; }

private:
    bool readSome(const QDeadlineTimer& deadline)
    {
        pollfd p {m_master, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return false; // EIO once the child has closed the terminal
        m_screen.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_exited = false;
    std::string m_screen;
};

struct CliOnTerminal : ::testing::Test {
    devserver::test::Harness server;
    Cli cli;
    void SetUp() override { cli.useServer(server); }
};

TEST_F(CliOnTerminal, PasswordsAreAskedForWithoutEcho)
{
    {
        // A new password is asked twice; two that differ create nothing.
        OnTerminal create(cli, {QStringLiteral("create-account"), QStringLiteral("terminal@example.org")});
        ASSERT_TRUE(create.waitFor("Password for the new account terminal@example.org: ")) << create.screen();
        create.type("first-Xq7Zk\n");
        ASSERT_TRUE(create.waitFor("Repeat the password: ")) << create.screen();
        create.type("other-Xq7Zk\n");
        EXPECT_EQ(create.finish(), 2) << create.screen();
        EXPECT_NE(create.screen().find("zirv2cmd create-account: the two passwords differ"), std::string::npos);
        EXPECT_EQ(create.screen().find("Xq7Zk"), std::string::npos) << create.screen();
    }
    {
        OnTerminal create(cli, {QStringLiteral("create-account"), QStringLiteral("terminal@example.org")});
        ASSERT_TRUE(create.waitFor("Password for the new account terminal@example.org: ")) << create.screen();
        create.type("first-Xq7Zk\n");
        ASSERT_TRUE(create.waitFor("Repeat the password: ")) << create.screen();
        create.type("first-Xq7Zk\n");
        EXPECT_EQ(create.finish(), 0) << create.screen();
        EXPECT_NE(create.screen().find("Your user account was created"), std::string::npos) << create.screen();
        EXPECT_EQ(create.screen().find("Xq7Zk"), std::string::npos) << create.screen();
    }
    OnTerminal login(cli, {QStringLiteral("-v"), QStringLiteral("login"), QStringLiteral("terminal@example.org")});
    ASSERT_TRUE(login.waitFor("Password for terminal@example.org: ")) << login.screen();
    login.type("first-Xq7Zk\n");
    EXPECT_EQ(login.finish(), 0) << login.screen();
    EXPECT_NE(login.screen().find("You have been logged in to your account"), std::string::npos);
    EXPECT_EQ(login.screen().find("Xq7Zk"), std::string::npos) << login.screen();
}

TEST_F(CliOnTerminal, UploadRedrawsItsLinesInPlace)
{
    ASSERT_EQ(cli.run({QStringLiteral("create-account"), QStringLiteral("redraw@example.org")}, "secret\n").exitCode, 0);
    cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", "redraw");
    cli.variedCopy("notes.pdf", "class/Notes.pdf", "redraw");
    OnTerminal upload(cli, {QStringLiteral("upload"), QStringLiteral("class")});
    EXPECT_EQ(upload.finish(), 0) << upload.screen();
    const std::string& screen = upload.screen();
    // Each drawing clears its lines; later ones first go back up over them.
    EXPECT_NE(screen.find("\x1b[2Kclass/Notes.pdf: Successfully added\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[2Kclass/Song.mp3: Successfully added\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[2K2 files, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\x1b["), std::string::npos) << screen; // back up over the last drawing
    EXPECT_TRUE(screen.ends_with("2 added\r\n\x1b[J")) << screen;
}

// The escape sequences on a screen that are not the program's own (clearing
// a line, clearing below, moving up), and any bell.
std::vector<std::string> foreignControls(const std::string& screen)
{
    static const std::regex own("^\x1b\\[(2K|J|[0-9]+A)");
    std::vector<std::string> found;
    for (size_t at = 0; at < screen.size(); ++at) {
        if (screen[at] == '\a')
            found.push_back("BEL at " + std::to_string(at));
        if (screen[at] == '\x1b' && !std::regex_search(screen.substr(at, 8), own))
            found.push_back("ESC at " + std::to_string(at) + ": " + screen.substr(at, 8));
    }
    return found;
}

// An e-mail address holding a window-title sequence (ESC ] 0 ; ... BEL), as
// the server gives it back, and a file name holding a colour sequence and a
// line end are shown escaped: in the account's table, the upload's lines and
// the engine's diagnostic lines (-v), on a terminal and through pipes.
TEST_F(CliOnTerminal, ControlCharactersFromTheServerAndFileNamesAreShownEscaped)
{
    const QString email = QStringLiteral("title\x1b]0;owned\x07@example.org");
    const std::string shownEmail = "title\\x1b]0;owned\\x07@example.org";
    ASSERT_EQ(cli.run({QStringLiteral("create-account"), email}, "secret\n").exitCode, 0);
    cli.variedCopy("tone-id3v2.mp3", "class/red\x1b[31m\nline.mp3", "escaped");
    cli.variedCopy("notes.pdf", "piped/blue\x1b[34m\r\tnotes.pdf", "escaped");

    OnTerminal account(cli, {QStringLiteral("account")});
    EXPECT_EQ(account.finish(), 0) << account.screen();
    EXPECT_NE(account.screen().find("E-mail         " + shownEmail + "\r\n"), std::string::npos) << account.screen();
    EXPECT_EQ(foreignControls(account.screen()), std::vector<std::string> {});

    OnTerminal upload(cli, {QStringLiteral("-v"), QStringLiteral("upload"), QStringLiteral("class")});
    EXPECT_EQ(upload.finish(), 0) << upload.screen();
    EXPECT_NE(upload.screen().find("\x1b[2Kclass/red\\x1b[31m\\nline.mp3: Successfully added\r\n"), std::string::npos)
        << upload.screen();
    EXPECT_EQ(foreignControls(upload.screen()), std::vector<std::string> {});

    const CliResult piped = cli.run({QStringLiteral("-v"), QStringLiteral("upload"), QStringLiteral("piped")});
    EXPECT_EQ(piped.exitCode, 0) << piped;
    EXPECT_NE(piped.out.find("piped/blue\\x1b[34m\\r\\tnotes.pdf: Successfully added\n"), std::string::npos) << piped;
    EXPECT_NE(piped.err.find("piped/blue\\x1b[34m\\r\\tnotes.pdf"), std::string::npos) << piped;
    EXPECT_EQ((piped.out + piped.err).find_first_of("\x1b\a"), std::string::npos);

    OnTerminal logout(cli, {QStringLiteral("logout")});
    EXPECT_EQ(logout.finish(), 0) << logout.screen();
    EXPECT_EQ(logout.screen(), "Logged out of " + shownEmail + ".\r\n");
}

} // namespace
