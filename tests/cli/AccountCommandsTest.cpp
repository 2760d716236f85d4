// The account commands of zirv2cmd against the reference server: the
// passwords from standard input, the engine's messages, what stays on
// standard output, and the diagnostic lines only with -v.

#include "CliTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

using namespace zirv;
using namespace zirv::test;

namespace {

struct CliAccounts : ::testing::Test {
    devserver::test::Harness server;
    Cli cli;
    const QString email = QStringLiteral("accounts@example.org");

    void SetUp() override { cli.useServer(server); }

    CliResult login(const QByteArray& password, QStringList extra = {})
    {
        return cli.run(extra << QStringLiteral("login") << email, password + "\n");
    }

    // Changes the account's figure of data stored on the server; the next
    // log-in brings it.
    void setServerDataStored(double megabytes)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server.dataDir() / "devserver.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "UPDATE accounts SET totalDataStored = ?1", -1, &s, nullptr);
        sqlite3_bind_double(s, 1, megabytes);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
};

TEST_F(CliAccounts, LogInChangePasswordAndLogOut)
{
    ASSERT_EQ(cli.run({QStringLiteral("create-account"), email}, "old secret\n").exitCode, 0);

    // Standard output carries the command's result only; the engine's lines
    // go to standard error with -v, in their order, and nowhere without it.
    const CliResult quiet = login("old secret");
    EXPECT_EQ(quiet.exitCode, 0) << quiet;
    EXPECT_EQ(quiet.out, "You have been logged in to your account\n");
    EXPECT_EQ(quiet.err, "");
    const CliResult verbose = login("old secret", {QStringLiteral("-v")});
    EXPECT_EQ(verbose.exitCode, 0) << verbose;
    EXPECT_EQ(verbose.out, "You have been logged in to your account\n");
    const std::vector<std::string> lines = {" loginAccount started", " loginAccount .map completed",
                                            " loginAccount data returned", " loginAccount receiveCompletion finished",
                                            " loginAccount notification sent"};
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = verbose.err.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order:\n" << verbose.err;
        at = found + line.size();
    }
    EXPECT_EQ(verbose.err.find("old secret"), std::string::npos);

    // change-password: the current password, then the new one.
    const CliResult changed = cli.run({QStringLiteral("change-password")}, "old secret\nnew secret\n");
    EXPECT_EQ(changed.exitCode, 0) << changed;
    EXPECT_EQ(changed.out, "Your password was changed\n");
    const CliResult wrongCurrent = cli.run({QStringLiteral("change-password")}, "old secret\nnewer\n");
    EXPECT_EQ(wrongCurrent.exitCode, 1) << wrongCurrent;
    EXPECT_EQ(wrongCurrent.out, "");
    EXPECT_TRUE(wrongCurrent.err.starts_with("zirv2cmd change-password: Your password could not be changed (code "))
        << wrongCurrent;

    const CliResult oldOne = login("old secret");
    EXPECT_EQ(oldOne.exitCode, 1) << oldOne;
    EXPECT_EQ(oldOne.err, "zirv2cmd login: Login details are incorrect\n");
    EXPECT_EQ(oldOne.out, "");
    EXPECT_EQ(login("new secret").exitCode, 0);

    // Another account needs a log-out first.
    const CliResult other = cli.run({QStringLiteral("login"), QStringLiteral("someone.else@example.org")}, "x\n");
    EXPECT_EQ(other.exitCode, 1) << other;
    EXPECT_EQ(other.err, "zirv2cmd login: already logged in as accounts@example.org; log out first with "
                         "'zirv2cmd logout'\n");

    const CliResult account = cli.run({QStringLiteral("account")});
    EXPECT_EQ(account.exitCode, 0) << account;
    EXPECT_TRUE(account.out.starts_with("E-mail         accounts@example.org\nAccount since  ")) << account;
    EXPECT_NE(account.out.find("\nData stored    0 bytes\n"), std::string::npos) << account;

    const CliResult out = cli.run({QStringLiteral("logout")});
    EXPECT_EQ(out.exitCode, 0) << out;
    EXPECT_EQ(out.out, "Logged out of accounts@example.org.\n");
    const CliResult twice = cli.run({QStringLiteral("logout")});
    EXPECT_EQ(twice.exitCode, 0) << twice;
    EXPECT_EQ(twice.out, "Nobody is logged in.\n");
    EXPECT_EQ(cli.run({QStringLiteral("account")}).exitCode, 3);
}

// Without a Secret Service the password goes into the credentials file: the
// commands that store it say so on standard error, naming the file, which is
// the user's alone. A log-in that fails stores nothing and says nothing.
TEST_F(CliAccounts, WithoutAKeyringTheCommandsSayWhereThePasswordIsKept)
{
    cli.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=/nonexistent/zirv2-no-bus"));
    cli.environment().remove(QStringLiteral("DISPLAY"));
    const std::filesystem::path file = cli.path("data/zirv2/credentials");
    const std::string notice = "the password could not be stored in the desktop keyring (Secret Service); it is kept in "
        + file.string() + " instead, which only you can read\n";

    const CliResult created = cli.run({QStringLiteral("create-account"), email}, "first secret\n");
    EXPECT_EQ(created.exitCode, 0) << created;
    EXPECT_EQ(created.out, "Your user account was created\n");
    EXPECT_EQ(created.err, "zirv2cmd create-account: " + notice);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const CliResult out = cli.run({QStringLiteral("logout")});
    EXPECT_EQ(out.exitCode, 0) << out;
    EXPECT_EQ(out.err, "");
    const CliResult wrong = login("not the secret");
    EXPECT_EQ(wrong.exitCode, 1) << wrong;
    EXPECT_EQ(wrong.err, "zirv2cmd login: Login details are incorrect\n");
    const CliResult in = login("first secret");
    EXPECT_EQ(in.exitCode, 0) << in;
    EXPECT_EQ(in.out, "You have been logged in to your account\n");
    EXPECT_EQ(in.err, "zirv2cmd login: " + notice);
}

// The server's megabyte figure far beyond a byte count is shown at the
// largest one of its sign, never wrapped round to the other.
TEST_F(CliAccounts, DataStoredBeyondAByteCountIsHeldAtItsBound)
{
    ASSERT_EQ(cli.run({QStringLiteral("create-account"), email}, "secret\n").exitCode, 0);
    const struct {
        double megabytes;
        const char* shown;
        qint64 bytes;
    } cases[] = {
        {3e38, "8.0 EB", 9223372036854774784},
        {-3e38, "-8.0 EB", -9223372036854774784},
        {1.5, "1.5 MB", 1572864},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megabytes);
        setServerDataStored(c.megabytes);
        ASSERT_EQ(cli.run({QStringLiteral("logout")}).exitCode, 0);
        ASSERT_EQ(login("secret").exitCode, 0);
        const CliResult shown = cli.run({QStringLiteral("account")});
        EXPECT_EQ(shown.exitCode, 0) << shown;
        EXPECT_NE(shown.out.find(std::string("\nData stored    ") + c.shown + "\n"), std::string::npos) << shown;
        const QJsonObject document = cli.run({QStringLiteral("account"), QStringLiteral("--json")}).json();
        EXPECT_EQ(document[QStringLiteral("dataStoredBytes")].toInteger(), c.bytes);
        EXPECT_EQ(document[QStringLiteral("dataStored")].toString(), QString::fromUtf8(c.shown));
    }
}

// The reference server on the IPv6 loopback, addressed as http://[::1]:PORT:
// the host check before each account request takes the address as it is.
TEST(CliAccountsOnIPv6, AnAccountIsMadeAtTheIPv6Loopback)
{
    {
        const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        const bool bound = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (!bound)
            GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    devserver::test::Harness server([](devserver::Options& o) { o.host = "::1"; });
    Cli cli;
    cli.useAddresses("http://[::1]:" + std::to_string(server.server->backendPort()),
                     "http://[::1]:" + std::to_string(server.server->storagePort()));
    const CliResult created = cli.run({QStringLiteral("create-account"), QStringLiteral("six@example.org")}, "secret\n");
    EXPECT_EQ(created.exitCode, 0) << created;
    EXPECT_EQ(created.out, "Your user account was created\n");
    const CliResult account = cli.run({QStringLiteral("account")});
    EXPECT_TRUE(account.out.starts_with("E-mail         six@example.org\n")) << account;
}

} // namespace
