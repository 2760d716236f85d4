// The credentials file used when no Secret Service can be reached. This
// executable never has a session bus.

#include "KeychainCases.h"

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "tests/support/EventPump.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include <sys/stat.h>

namespace zirv::test {
namespace {

// Before anything could reach a bus: point it nowhere and keep autolaunch off.
const bool noBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zirv2-no-bus", 1);
    ::unsetenv("DISPLAY");
    // Runs during static initialisation, before any test starts; the fallback test asserts the
    // true result.
    return true;
}();

// Runs the shared keychain cases on the file backend. Its function always answers an empty string,
// the same answer secretServiceUnavailable gives when a service is reachable.
INSTANTIATE_TEST_SUITE_P(File, KeychainCases,
                         ::testing::Values(KeychainBackendCase {"file", UtilKeychain::Backend::file,
                                                                [] { return std::string(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeychainFallbackTest, WithoutABusTheFileIsUsedAndThatIsSaidOnce)
{
    ASSERT_TRUE(noBus);
    TempDir dir;
    const QString path = QString::fromStdString((dir / "private/credentials").string());
    // An automatic keychain with no reachable bus has to fall back to the file at this path.
    UtilKeychain keychain(UtilKeychain::Backend::automatic, path);
    // The user is told on the main thread, once, with the file.
    std::vector<QString> told;
    const auto subscription =
        NotificationHub::defaultHub().observe(notify::passwordKeptInFile, [&](const Notification& n) {
            told.push_back(payloadOf<PayloadPasswordKeptInFile>(n).value_or(PayloadPasswordKeptInFile {}).file);
        });
    // passwordFileInUse is static, so this holds only while nothing earlier in the process has
    // fallen back to a file.
    EXPECT_EQ(UtilKeychain::passwordFileInUse(), QString());
    ::testing::internal::CaptureStdout();
    keychain.addItem(keychainService, QStringLiteral("jo@example.com"), QStringLiteral("pw"));
    EXPECT_EQ(keychain.readItem(keychainService, QStringLiteral("jo@example.com")), QStringLiteral("pw"));
    keychain.updateItem(keychainService, QStringLiteral("jo@example.com"), QStringLiteral("pw2"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(UtilKeychain::passwordFileInUse(), path);
    // The notification arrives through the event loop, so the loop is pumped before the list is
    // checked.
    pumpFor(std::chrono::milliseconds(100));
    // Three calls produce exactly one notification, carrying the path.
    EXPECT_EQ(told, std::vector<QString> {path});
    const std::string announcement = "No Secret Service could be reached";
    ASSERT_NE(out.find(announcement), std::string::npos) << out;
    // A search that starts just after the first match must find no second announcement.
    EXPECT_EQ(out.find(announcement, out.find(announcement) + 1), std::string::npos) << out;
    EXPECT_NE(out.find(path.toStdString()), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The missing "private" parent was created owner-only.
    ASSERT_EQ(::stat((dir / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(keychain.readItem(keychainService, QStringLiteral("jo@example.com")), QStringLiteral("pw2"));
}

TEST(KeychainFallbackTest, ADamagedFileReadsAsBadDataAndIsNotOverwritten)
{
    TempDir dir;
    const auto path = dir.write("credentials", "not json");
    UtilKeychain keychain(UtilKeychain::Backend::file, QString::fromStdString(path.string()));
    ::testing::internal::CaptureStdout();
    // Content that is not valid JSON makes both the read and the add answer badData.
    const KeychainRead read = keychain.read(keychainService, QStringLiteral("jo@example.com"));
    EXPECT_EQ(keychain.add(keychainService, QStringLiteral("jo@example.com"), QStringLiteral("x")),
              KeychainStatus::badData);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read.status, KeychainStatus::badData);
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes are unchanged, so a failed add never replaces the damaged file.
    EXPECT_EQ(file.readAll(), QByteArray("not json"));
}

} // namespace
} // namespace zirv::test
