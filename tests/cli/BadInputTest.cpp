// What zirv2cmd says, and with which exit status, when the command line or
// its input is unusable, when nobody is logged in, when the backend refuses
// (a wrong password, an address taken) and when no backend is running.

#include "CliTestSupport.h"

#include <QJsonArray>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zirv;
using namespace zirv::test;

namespace {

// A loopback address on which nothing listens.
std::string closedAddress()
{
    // Binds a TCP socket to loopback with port 0, so the kernel picks a free port, reads that port
    // back with getsockname and closes the socket without ever listening; connections to the
    // returned address are then refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname needs the length set to the size of the buffer it fills; it may shorten it.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Whether `text` is `pattern`, in which "*" stands for any text.
bool matches(std::string_view text, std::string_view pattern)
{
    // Only the first star splits the pattern; the rest after it is matched recursively, so later
    // stars are handled the same way.
    const size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return text == pattern;
    if (!text.starts_with(pattern.substr(0, star)))
        return false;
    const std::string_view rest = pattern.substr(star + 1);
    // The prefix already matched has the length `star`, so every split of the remaining text is
    // tried, the empty tail included. For example, "after 12 ms" against "after * ms": the prefix
    // "after " leaves " ms", which fails on "12 ms" and "2 ms" and matches from index 8.
    for (size_t from = star; from <= text.size(); ++from)
        if (matches(text.substr(from), rest))
            return true;
    return false;
}

// What each case sets up before it runs: nothing; an account made through the client itself; or an
// account made directly on the server while the client stays logged out.
enum class Before { nothing, loggedIn, accountOnServer };

// One row of the table; each row becomes its own test, named after `name`.
struct BadInput {
    const char* name;
    Before before;
    // When set, the client's backend and storage addresses are replaced by closed loopback ports
    // after any setup.
    bool backendDown;
    // The arguments, given the client (which may make files for them).
    std::function<QStringList(Cli&)> arguments;
    // Bytes handed to standard input, which is then closed; empty input closes it at once.
    QByteArray input;
    // The exit status the client must end with: 1 when the backend fails or refuses, 2 for usage
    // errors, 3 when nobody is logged in.
    int status;
    // What standard error must hold (all of it, "*" standing for any text),
    // given the client.
    std::function<std::string(Cli&)> error;
    // Something standard output must contain (empty: it must be empty).
    std::string outContains;
};

// Googletest calls this to print a parameter, so failures name the case rather than dumping the
// struct's bytes.
void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

// The full path under the client's folder, as the client must print it in its messages.
std::string at(Cli& cli, const char* relative)
{
    return cli.path(relative).string();
}

// The upload command followed by the given paths, in order.
QStringList upload(std::initializer_list<QString> paths)
{
    QStringList arguments {QStringLiteral("upload")};
    arguments << paths;
    return arguments;
}

// The common ending for every command that needs someone to be logged in.
const std::string loginFirst = "nobody is logged in; log in first with 'zirv2cmd login EMAIL'\n";

// Each lambda receives the test's client, so paths and files are built inside that client's own
// temporary folder.
const BadInput kBadInputs[] = {
    // Paths: checked before anything else, every one reported.
    {"MissingPath", Before::nothing, false,
     [](Cli& c) { return upload({qs(c.path("gone/Song.mp3"))}); }, {}, 2,
     [](Cli& c) { return "zirv2cmd upload: " + at(c, "gone/Song.mp3") + ": No such file or directory\n"; }, {}},
    {"UnreadableFile", Before::nothing, false,
     [](Cli& c) {
         // The copy is first made readable, then stripped of every permission, so only opening it
         // can fail.
         const auto file = c.variedCopy("tone-id3v2.mp3", "locked/Song.mp3", "locked");
         std::filesystem::permissions(file, std::filesystem::perms::none);
         return upload({qs(file)});
     },
     {}, 2, [](Cli& c) { return "zirv2cmd upload: " + at(c, "locked/Song.mp3") + ": Permission denied\n"; }, {}},
    {"FolderOfUnreadableFiles", Before::nothing, false,
     [](Cli& c) {
         // The folder's only PDF is locked, so the folder holds files to upload but none that can
         // be read.
         const auto file = c.variedCopy("notes.pdf", "locked/Notes.pdf", "locked");
         std::filesystem::permissions(file, std::filesystem::perms::none);
         return upload({qs(c.path("locked"))});
     },
     {}, 2,
     [](Cli& c) {
         return "zirv2cmd upload: " + at(c, "locked") + ": none of the files to upload in this folder can be read\n";
     },
     {}},
    {"FolderWithNothingToUpload", Before::nothing, false,
     [](Cli& c) {
         // Neither file counts: a .txt file is not uploaded, and the upper-case .MP3 shows that
         // the extension is matched as written; the empty subfolder adds nothing either.
         c.write("empty/readme.txt", "words");
         c.write("empty/SHOUTING.MP3", "the extension is matched as written");
         std::filesystem::create_directories(c.path("empty/nothing here"));
         return upload({qs(c.path("empty"))});
     },
     {}, 2,
     [](Cli& c) {
         return "zirv2cmd upload: " + at(c, "empty") + ": nothing to upload in this folder (no .mp3, .m4a or .pdf files)\n";
     },
     {}},
    {"NotAMediaFileAndAMissingOne", Before::nothing, false,
     [](Cli& c) { return upload({qs(c.write("notes.txt", "words")), qs(c.path("gone.pdf"))}); }, {}, 2,
     [](Cli& c) {
         // Both bad paths appear, in argument order: the client reports every bad path before it
         // gives up.
         return "zirv2cmd upload: " + at(c, "notes.txt")
             + ": not a file to upload (the name must end in .mp3, .m4a or .pdf)\n"
             + "zirv2cmd upload: " + at(c, "gone.pdf") + ": No such file or directory\n";
     },
     {}},
    // The backend refuses.
    {"WrongPassword", Before::accountOnServer, false,
     [](Cli&) { return QStringList {QStringLiteral("login"), QStringLiteral("wrongpassword@example.org")}; },
     "not the password\n", 1, [](Cli&) { return std::string("zirv2cmd login: Login details are incorrect\n"); }, {}},
    {"AddressTaken", Before::accountOnServer, false,
     [](Cli&) { return QStringList {QStringLiteral("create-account"), QStringLiteral("addresstaken@example.org")}; },
     "another password\n", 1,
     [](Cli&) { return std::string("zirv2cmd create-account: A user account with this email address already exists\n"); },
     {}},
    // No backend running.
    {"NoBackendForTheLogIn", Before::nothing, true,
     [](Cli&) { return QStringList {QStringLiteral("login"), QStringLiteral("nobackend@example.org")}; }, "secret\n", 1,
     [](Cli& c) {
         const QString url = c.environment().value(QStringLiteral("ZIRV_BACKEND_URL"));
         return "zirv2cmd login: Failed to connect to 127.0.0.1 port " + url.section(QLatin1Char(':'), -1).toStdString()
             + " after * ms: Couldn't connect to server\n";
     },
     {}},
    {"NoBackendForTheUpload", Before::loggedIn, true,
     [](Cli& c) { return upload({qs(c.variedCopy("tone-id3v2.mp3", "Song.mp3", "nobackend"))}); }, {}, 1,
     [](Cli&) { return std::string(); }, "Song.mp3: There is an error - No data was returned from the server\n"},
    {"NoBackendForTheSync", Before::loggedIn, true, [](Cli&) { return QStringList {QStringLiteral("sync")}; }, {}, 1,
     [](Cli& c) {
         // Same port extraction as in the log-in case; the upload case expects nothing on standard
         // error and checks standard output instead.
         const QString url = c.environment().value(QStringLiteral("ZIRV_BACKEND_URL"));
         return "zirv2cmd sync: the catalogue read failed: Failed to connect to 127.0.0.1 port "
             + url.section(QLatin1Char(':'), -1).toStdString() + " after * ms: Couldn't connect to server\n";
     },
     "Table"},
    // Nobody logged in.
    {"UploadLoggedOut", Before::nothing, false,
     [](Cli& c) { return upload({qs(c.variedCopy("tone-id3v2.mp3", "Song.mp3", "out"))}); }, {}, 3,
     [](Cli&) { return "zirv2cmd upload: " + loginFirst; }, {}},
    {"SyncLoggedOut", Before::nothing, false, [](Cli&) { return QStringList {QStringLiteral("sync")}; }, {}, 3,
     [](Cli&) { return "zirv2cmd sync: " + loginFirst; }, {}},
    {"AccountLoggedOut", Before::nothing, false, [](Cli&) { return QStringList {QStringLiteral("account")}; }, {}, 3,
     [](Cli&) { return "zirv2cmd account: " + loginFirst; }, {}},
    {"ChangePasswordLoggedOut", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("change-password")}; }, "old\nnew\n", 3,
     [](Cli&) { return "zirv2cmd change-password: " + loginFirst; }, {}},
    // Passwords.
    {"NoPasswordOnStandardInput", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("login"), QStringLiteral("someone@example.org")}; }, {}, 2,
     [](Cli&) { return std::string("zirv2cmd login: standard input ended before the password\n"); }, {}},
    {"EmptyPassword", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("create-account"), QStringLiteral("someone@example.org")}; }, "\n",
     2, [](Cli&) { return std::string("zirv2cmd create-account: the password must not be empty\n"); }, {}},
    {"NewPasswordMissing", Before::loggedIn, false,
     [](Cli&) { return QStringList {QStringLiteral("change-password")}; }, "secret\n", 2,
     [](Cli&) { return std::string("zirv2cmd change-password: standard input ended before the password\n"); }, {}},
    // The command line.
    {"NoCommand", Before::nothing, false, [](Cli&) { return QStringList {}; }, {}, 2,
     [](Cli&) { return std::string("zirv2cmd: no command given\nTry 'zirv2cmd --help'.\n"); }, {}},
    {"UnknownCommand", Before::nothing, false, [](Cli&) { return QStringList {QStringLiteral("download")}; }, {}, 2,
     [](Cli&) { return std::string("zirv2cmd: unknown command 'download'\nTry 'zirv2cmd --help'.\n"); }, {}},
    {"UnknownOption", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("upload"), QStringLiteral("--fast"), QStringLiteral("x.mp3")}; }, {},
     2, [](Cli&) { return std::string("zirv2cmd upload: unknown option '--fast'\nTry 'zirv2cmd upload --help'.\n"); },
     {}},
    {"RetryWithoutACount", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("upload"), QStringLiteral("--retry"), QStringLiteral("x.mp3")}; },
     {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd upload: --retry needs a number of retries (0 or more)\n"
                            "Try 'zirv2cmd upload --help'.\n");
     },
     {}},
    {"TimeoutOfNoSeconds", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("upload"), QStringLiteral("--timeout=0"), QStringLiteral("x.mp3")}; },
     {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd upload: --timeout needs a number of seconds (1 or more)\n"
                            "Try 'zirv2cmd upload --help'.\n");
     },
     {}},
    {"JsonWhereThereIsNone", Before::nothing, false,
     [](Cli&) { return QStringList {QStringLiteral("logout"), QStringLiteral("--json")}; }, {}, 2,
     [](Cli&) { return std::string("zirv2cmd logout: unknown option '--json'\nTry 'zirv2cmd logout --help'.\n"); },
     {}},
    {"NothingToUpload", Before::nothing, false, [](Cli&) { return QStringList {QStringLiteral("upload")}; }, {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd upload: nothing to upload: give one or more files or folders\n"
                            "Try 'zirv2cmd upload --help'.\n");
     },
     {}},
    {"LoginWithoutAddress", Before::nothing, false, [](Cli&) { return QStringList {QStringLiteral("login")}; }, {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd login: the e-mail address is missing\nTry 'zirv2cmd login --help'.\n");
     },
     {}},
    {"PasswordOnTheCommandLine", Before::nothing, false,
     [](Cli&) {
         return QStringList {QStringLiteral("login"), QStringLiteral("a@example.org"), QStringLiteral("hunter2")};
     },
     {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd login: too many arguments: the password is asked for, never taken from the "
                            "command line\nTry 'zirv2cmd login --help'.\n");
     },
     {}},
    // A password typed where it does not belong is refused without being repeated.
    {"PasswordsAfterChangePassword", Before::nothing, false,
     [](Cli&) {
         return QStringList {QStringLiteral("change-password"), QStringLiteral("hunter2"), QStringLiteral("hunter3")};
     },
     {}, 2,
     [](Cli&) {
         return std::string("zirv2cmd change-password: too many arguments: the password is asked for, never taken "
                            "from the command line\nTry 'zirv2cmd change-password --help'.\n");
     },
     {}},
    {"PasswordAsAnOption", Before::nothing, false,
     [](Cli&) {
         return QStringList {QStringLiteral("login"), QStringLiteral("a@example.org"),
                             QStringLiteral("--password=hunter2")};
     },
     {}, 2,
     [](Cli&) { return std::string("zirv2cmd login: unknown option '--password'\nTry 'zirv2cmd login --help'.\n"); },
     {}},
};

// `server` stays null in cases that neither prepare anything nor need a backend; each test gets a
// fresh client with its own folder.
struct CliBadInput : ::testing::TestWithParam<BadInput> {
    std::unique_ptr<devserver::test::Harness> server;
    Cli cli;
};

TEST_P(CliBadInput, SaysWhatIsWrongWithTheRightStatus)
{
    const BadInput& c = GetParam();
    // A server is started whenever there is setup to do, even if the backend is then taken down:
    // the logged-in cases with no backend still create their account first.
    if (c.before != Before::nothing || !c.backendDown) {
        server = std::make_unique<devserver::test::Harness>();
        cli.useServer(*server);
    }
    // In the AddressTaken case the account made on the server must have the very address that the
    // case then tries to register, or the refusal cannot happen.
    const QString email = QString::fromStdString(devserver::test::caseName(c.name)).toLower() + "@example.org";
    if (c.before == Before::loggedIn) {
        // ASSERT ends the case at once if the account cannot be made, rather than checking errors
        // caused by the setup.
        ASSERT_EQ(cli.run({QStringLiteral("create-account"), email}, "secret\n").exitCode, 0);
    }
    if (c.before == Before::accountOnServer)
        server->createAccount(email.toStdString(), "the right one");
    // Each call finds its own free port, one for the backend and one for storage.
    if (c.backendDown)
        cli.useAddresses(closedAddress(), closedAddress());
    // Built only after setup, because the lambdas may create files in the client's folder.
    const QStringList arguments = c.arguments(cli);

    // Nobody can read a file without permissions but root: a root test
    // runs the client as "nobody" for that.
    std::optional<unsigned> asUser;
    // Root ignores file permissions, so the "Unreadable" cases run the client as user and group
    // 65534 instead.
    if (::geteuid() == 0 && std::string_view(c.name).find("Unreadable") != std::string_view::npos) {
        // The whole client folder is opened to every user so that the other user can reach the
        // paths; the locked files keep no permissions at all.
        std::filesystem::permissions(cli.path(), std::filesystem::perms::all);
        asUser = 65534;
    }
    const CliResult result = cli.run(arguments, c.input, asUser);
    // False means the child was killed at the time limit, so its status and output prove nothing.
    ASSERT_TRUE(result.finished) << result;
    EXPECT_EQ(result.exitCode, c.status) << result;
    // The expected text is built again for the failure message, as the comparison does not keep
    // it.
    EXPECT_TRUE(matches(result.err, c.error(cli))) << result << "--- expected on stderr\n" << c.error(cli);
    // An empty `outContains` means standard output must be exactly empty.
    if (c.outContains.empty())
        EXPECT_EQ(result.out, "");
    else
        EXPECT_NE(result.out.find(c.outContains), std::string::npos) << result;
}

// Googletest uses each case name as the test name, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Every command, and the program, explains itself.
TEST(CliHelp, EveryCommandHasItsHelp)
{
    Cli cli;
    // The empty string stands for the program's own help, given with no command.
    for (const char* command : {"", "create-account", "login", "change-password", "logout", "account", "upload", "sync"}) {
        SCOPED_TRACE(command);
        QStringList arguments;
        if (*command)
            arguments << QString::fromLatin1(command);
        arguments << QStringLiteral("--help");
        const CliResult result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result;
        EXPECT_EQ(result.err, "");
        // A command's usage line names that command; the program's own help shows the general
        // form.
        EXPECT_TRUE(result.out.starts_with(std::string("Usage: zirv2cmd ") + (*command ? command : "[-v] COMMAND")))
            << result;
        // Every help text, the program's included, must state the shared meaning of the exit
        // statuses.
        EXPECT_NE(result.out.find("Exit status: 0 done, 1 something failed, 2 usage error"), std::string::npos);
    }
    // The upload's help says which bad paths are usage errors.
    const CliResult upload = cli.run({QStringLiteral("upload"), QStringLiteral("-h")});
    // Checks the short form -h too; the phrase is split by a line break because the help text is
    // wrapped.
    EXPECT_NE(upload.out.find("are usage\nerrors (status 2)"), std::string::npos) << upload;
}

} // namespace
