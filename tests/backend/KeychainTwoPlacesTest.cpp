// Passwords kept in the credentials file while no keyring was reachable, met
// again once the keyring is back: they are found, moved into the keyring, and
// removed from both places.

#include "backend/credentials/UtilKeychain.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace zirv::test {
namespace {

// Each test gets a file-backed keychain, an automatic one and a keyring-only one, all sharing one
// credentials path, plus two addresses unique to this fixture instance.
class KeychainTwoPlaces : public ::testing::Test {
protected:
    // Probes the keyring with a read and looks only at its status; printing is captured and thrown
    // away. When no keyring answers, the test is skipped, or fails if ZIRV_REQUIRE_KEYRING is set.
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        const KeychainStatus reach = keyring.read(keychainService, QStringLiteral("probe@example.com")).status;
        ::testing::internal::GetCapturedStdout();
        if (reach == KeychainStatus::notAvailable) {
            if (qEnvironmentVariableIsSet("ZIRV_REQUIRE_KEYRING"))
                FAIL() << "no Secret Service";
            GTEST_SKIP() << "no Secret Service";
        }
    }

    // The keyring outlives the test, so both addresses are removed from it whatever the test left
    // behind; any printed lines are swallowed.
    void TearDown() override
    {
        for (const QString& email : {first, second})
            quietly([&] { keyring.remove(keychainService, email); });
    }

    // Builds e.g. "first.<uuid>@example.com", so runs that share one keyring never touch each
    // other's items.
    static QString address(const char* local)
    {
        return QString::fromLatin1(local) + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces)
               + QStringLiteral("@example.com");
    }

    // Runs the action with standard output captured and answers what it printed, letting tests
    // assert silence by comparing with "".
    template <class F>
    static std::string quietly(F&& action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return ::testing::internal::GetCapturedStdout();
    }

    QByteArray fileBytes() const
    {
        // An unopenable or absent file reads as an empty array, so the "does not contain" checks
        // also pass when the file is gone.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    unsigned fileMode() const
    {
        struct stat info {};
        // Answers only the permission bits, e.g. 0600, or 0 when stat fails, so a mode check also
        // proves that the file still exists.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777u) : 0u;
    }

    TempDir dir;
    // Members initialise in declaration order, so dir exists before this path and the three
    // keychains that use it are built.
    const QString path = QString::fromStdString((dir / "private/credentials").string());
    // What the program's keychain writes while no keyring answers: the same
    // file, through the same code.
    const UtilKeychain duringOutage {UtilKeychain::Backend::file, path};
    // The program's keychain once the keyring is back.
    const UtilKeychain automatic {UtilKeychain::Backend::automatic, path};
    // The keyring alone, to see what it holds.
    const UtilKeychain keyring {UtilKeychain::Backend::secretService};
    const QString first = address("first");
    const QString second = address("second");
};

TEST_F(KeychainTwoPlaces, APasswordSavedInTheFileIsReadAndMovesToTheKeyring)
{
    // Both passwords go through the file code only; its output is discarded.
    quietly([&] {
        savePasswordAfterLogin(duringOutage, first, QStringLiteral("pw-one"));
        savePasswordAfterLogin(duringOutage, second, QStringLiteral("pw-two"));
    });
    // Precondition: the password bytes are in the file before any move.
    ASSERT_TRUE(fileBytes().contains("pw-one"));

    std::optional<QString> read;
    // A single read of one address is enough to move both file entries into the keyring, and it
    // prints nothing.
    const std::string out = quietly([&] { read = automatic.readItem(keychainService, first); });
    EXPECT_EQ(read, QStringLiteral("pw-one"));
    EXPECT_EQ(out, "");
    // Both now live in the keyring only; the file stays, owner-only, without them.
    EXPECT_EQ(keyring.readItem(keychainService, first), QStringLiteral("pw-one"));
    EXPECT_EQ(keyring.readItem(keychainService, second), QStringLiteral("pw-two"));
    // Neither password nor the address itself may remain in the file bytes.
    EXPECT_FALSE(fileBytes().contains("pw-one")) << fileBytes().toStdString();
    EXPECT_FALSE(fileBytes().contains("pw-two")) << fileBytes().toStdString();
    EXPECT_FALSE(fileBytes().contains(first.toUtf8())) << fileBytes().toStdString();
    // fileMode answers 0 for a missing file, so 0600 here means the file was kept, owner-only.
    EXPECT_EQ(fileMode(), 0600u);
}

TEST_F(KeychainTwoPlaces, ANewerPasswordInTheFileReplacesTheKeyringsOlderOne)
{
    keyring.addItem(keychainService, first, QStringLiteral("before"));
    quietly([&] { duringOutage.addItem(keychainService, first, QStringLiteral("during")); });

    // The keyring holds "before" and the file "during"; the read answers the file's value, which
    // is then written over the keyring's.
    EXPECT_EQ(automatic.readItem(keychainService, first), QStringLiteral("during"));
    EXPECT_EQ(keyring.readItem(keychainService, first), QStringLiteral("during"));
    EXPECT_FALSE(fileBytes().contains("during"));
    // A log-in now updates the one item there is.
    savePasswordAfterLogin(automatic, first, QStringLiteral("after"));
    // Only one item exists after the move, so the later log-in's value is what the keyring
    // answers.
    EXPECT_EQ(keyring.readItem(keychainService, first), QStringLiteral("after"));
}

TEST_F(KeychainTwoPlaces, RemovingLeavesThePasswordNowhere)
{
    keyring.addItem(keychainService, first, QStringLiteral("in-keyring"));
    quietly([&] { duringOutage.addItem(keychainService, first, QStringLiteral("in-file")); });

    // Removing an item held in both places prints nothing.
    const std::string out = quietly([&] { automatic.removeItem(keychainService, first); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fileBytes().contains("in-file")) << fileBytes().toStdString();
    EXPECT_EQ(fileMode(), 0600u);
    // Reads of absent items print a line, so they are made quietly.
    quietly([&] {
        EXPECT_EQ(keyring.readItem(keychainService, first), std::nullopt);
        EXPECT_EQ(automatic.readItem(keychainService, first), std::nullopt);
    });
}

TEST_F(KeychainTwoPlaces, AnAddressWithNoPasswordAnywhereStillPrintsItsLines)
{
    const std::string read = quietly([&] { EXPECT_FALSE(automatic.readItem(keychainService, first)); });
    // With nothing stored anywhere, the printed lines are compared exactly, newline included.
    EXPECT_EQ(read, "Nothing was retrieved from the keychain. Status code -25300\n");
    const std::string removed = quietly([&] { automatic.removeItem(keychainService, first); });
    EXPECT_EQ(removed, "Remove failed: The specified item could not be found in the keychain.\n");
}

// The program's keychain through an outage and back.
class KeychainOutage : public KeychainTwoPlaces {
protected:
    // The base SetUp probes the keyring first; then the program keychain's reachability check is
    // replaced by one that answers !outage, so a test flips the flag to simulate losing and
    // regaining the keyring.
    void SetUp() override
    {
        KeychainTwoPlaces::SetUp();
        program.setSecretServiceReachable([this] { return !outage; });
    }

    bool outage = false;
    // Kept apart from automatic so that only this keychain sees the simulated outage.
    UtilKeychain program {UtilKeychain::Backend::automatic, path};
};

TEST_F(KeychainOutage, ARemovalDuringAnOutageReachesTheKeyringOnceItIsBack)
{
    keyring.addItem(keychainService, first, QStringLiteral("old"));
    outage = true;
    quietly([&] {
        // While the outage lasts, the keyring's "old" is not seen, and the removal leaves the
        // keyring untouched.
        EXPECT_EQ(program.readItem(keychainService, first), std::nullopt);
        program.removeItem(keychainService, first);
    });
    EXPECT_EQ(keyring.readItem(keychainService, first), QStringLiteral("old"));

    outage = false;
    // Once the keyring is back, a read of a different address is enough to carry the pending
    // removal into the keyring and clear it from the file.
    quietly([&] { program.readItem(keychainService, second); });
    quietly([&] { EXPECT_EQ(keyring.readItem(keychainService, first), std::nullopt); });
    EXPECT_FALSE(fileBytes().contains(first.toUtf8())) << fileBytes().toStdString();
}

TEST_F(KeychainOutage, ALogInAfterARemovalDuringTheOutageKeepsTheNewPassword)
{
    keyring.addItem(keychainService, first, QStringLiteral("old"));
    outage = true;
    quietly([&] {
        program.removeItem(keychainService, first);
        savePasswordAfterLogin(program, first, QStringLiteral("new"));
    });
    // During the outage, the new password is answered from the file.
    EXPECT_EQ(program.readItem(keychainService, first), QStringLiteral("new"));

    outage = false;
    // After the outage, the new password survives the earlier removal, sits in the keyring, and
    // the address is gone from the file.
    EXPECT_EQ(program.readItem(keychainService, first), QStringLiteral("new"));
    EXPECT_EQ(keyring.readItem(keychainService, first), QStringLiteral("new"));
    EXPECT_FALSE(fileBytes().contains(first.toUtf8())) << fileBytes().toStdString();
}

} // namespace
} // namespace zirv::test
