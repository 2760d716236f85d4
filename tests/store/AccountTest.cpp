// The account record and the logged-in test.

#include "StoreFixture.h"

#include "store/CDUser_Account.h"
#include "store/UtilUserDefaults.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>

namespace zirv::test {
namespace {

// Gives each test a CDUser_Account, and every call on it uses the fixture's context().
class AccountTest : public StoreFixture {
protected:
    CDUser_Account accounts;
};

// Sample values with updateRecord 12, which latestUpdateRecord reports after they are stored, and
// a non-ASCII user name that later tests read back.
AccountValues someone()
{
    AccountValues values;
    values.email = QStringLiteral("jo@example.com");
    values.whenCreated = QDateTime(QDate(2023, 5, 1), QTime(9, 0), Qt::UTC);
    values.totalDataStored = 1.5f;
    values.userName = QStringLiteral("Jö");
    values.status = 1;
    values.updateRecord = 12;
    return values;
}

// On a fresh store, the current token is noUserAccessToken, which has a fixed value compared in
// upper case without braces. There is no account row and no update record.
TEST_F(AccountTest, FreshStoreAnswersTheNoUserTokenAndIsLoggedOut)
{
    EXPECT_EQ(accounts.currentAccessToken(context()), noUserAccessToken);
    EXPECT_EQ(noUserAccessToken.toString(QUuid::WithoutBraces).toUpper(),
              QStringLiteral("5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95"));
    EXPECT_FALSE(UtilUserDefaults::isUserLoggedIn(context()));
    EXPECT_FALSE(accounts.currentAccount(context()));
    EXPECT_FALSE(accounts.latestUpdateRecord(context()));
}

// Updating with no stored account still answers true but adds no row.
TEST_F(AccountTest, UpdateOnAFreshStoreAnswersTrueAndCreatesNothing)
{
    EXPECT_TRUE(accounts.updateAccount(context(), someone()));
    EXPECT_FALSE(accounts.currentAccount(context()));
}

// One case: a label used as the test name, the token to store (absent when nullopt), and whether
// the user should then count as logged in.
struct TokenCase {
    const char* name;
    std::optional<QUuid> token;
    bool loggedIn;
};
// Lets gtest print the label instead of the struct's raw bytes.
void PrintTo(const TokenCase& c, std::ostream* out)
{
    *out << c.name;
}
class LoggedInTest : public AccountTest, public ::testing::WithParamInterface<TokenCase> {};
TEST_P(LoggedInTest, FollowsTheStoredToken)
{
    // Each case stores its token, then checks the login state against the case's flag and reads
    // the same token back.
    ASSERT_TRUE(accounts.storeAccount(context(), GetParam().token, someone()));
    EXPECT_EQ(UtilUserDefaults::isUserLoggedIn(context()), GetParam().loggedIn);
    EXPECT_EQ(accounts.currentAccessToken(context()), GetParam().token);
}
// The lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(Tokens, LoggedInTest,
    ::testing::Values(TokenCase {"backendToken", QUuid::createUuid(), true},
                      TokenCase {"absent", std::nullopt, false},
                      TokenCase {"noUser", noUserAccessToken, false},
                      TokenCase {"zero", QUuid(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountTest, LogOutOverwritesTheOneRecord)
{
    const QUuid token = QUuid::createUuid();
    ASSERT_TRUE(accounts.storeAccount(context(), token, someone()));
    EXPECT_EQ(accounts.latestUpdateRecord(context()), 12);
    // Logging out means storing the no-user token with loggedOutValues. Every field of the earlier
    // record is replaced: dates become distantPast, the user name becomes empty, and updateRecord
    // becomes 0.
    ASSERT_TRUE(accounts.storeAccount(context(), noUserAccessToken, CDUser_Account::loggedOutValues()));
    const auto account = accounts.currentAccount(context());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, QStringLiteral("QW8653"));
    EXPECT_EQ(account->whenCreated, distantPast());
    EXPECT_EQ(account->subscriptionExpiry, distantPast());
    EXPECT_EQ(account->userName, QStringLiteral(""));
    EXPECT_EQ(account->status, 1);
    EXPECT_EQ(account->updateRecord, 0);
    EXPECT_FALSE(UtilUserDefaults::isUserLoggedIn(context()));
    // Counting rows directly in SQL proves that the second store replaced the record instead of
    // adding a new one.
    sql::Statement count = context().database()->prepare("SELECT count(*) FROM User_Account");
    ASSERT_EQ(count.step(), sql::Statement::Step::row);
    EXPECT_EQ(count.int64(0), 1);
}

TEST_F(AccountTest, UpdateLeavesTheTokenAlone)
{
    const QUuid token = QUuid::createUuid();
    ASSERT_TRUE(accounts.storeAccount(context(), token, someone()));
    AccountValues changed = someone();
    changed.email = QStringLiteral("new@example.com");
    changed.updateRecord = 40;
    // updateAccount changes the values but keeps the stored token. The user name survives because
    // the new values carry the same one.
    ASSERT_TRUE(accounts.updateAccount(context(), changed));
    EXPECT_EQ(accounts.currentAccessToken(context()), token);
    EXPECT_EQ(accounts.currentAccount(context())->email, QStringLiteral("new@example.com"));
    EXPECT_EQ(accounts.currentAccount(context())->userName, QStringLiteral("Jö"));
    EXPECT_FLOAT_EQ(*accounts.currentAccount(context())->totalDataStored, 1.5f);
    // latestUpdateRecord follows the updated record, from 12 to 40.
    EXPECT_EQ(accounts.latestUpdateRecord(context()), 40);
}

struct VersionCase {
    const char* version;
    const char* build;
    const char* expected;
};
void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.version << " + " << c.build;
}
class VersionTest : public ::testing::TestWithParam<VersionCase> {};
TEST_P(VersionTest, JoinsVersionAndBuild)
{
    EXPECT_EQ(UtilUserDefaults::versionString(QString::fromUtf8(GetParam().version),
                                              QString::fromUtf8(GetParam().build)),
              QString::fromUtf8(GetParam().expected));
}
// versionString joins with a dot, so "2.1" and "37" give "2.1.37". An empty part on either side
// gives an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, VersionTest,
                         ::testing::Values(VersionCase {"2.1", "37", "2.1.37"}, VersionCase {"2.1", "", ""},
                                           VersionCase {"", "37", ""}));

TEST(OsVersionTest, IsMajorDotMinorOfTheRunningSystem)
{
    // majorMinor keeps the first two components ("13.4.1" gives "13.4") and pads a lone major with
    // ".0" ("12" gives "12.0"). It drops a trailing hyphenated suffix ("6.1.0-18-amd64" gives
    // "6.1") and gives a null string for text with no number.
    EXPECT_EQ(UtilUserDefaults::majorMinor(QStringLiteral("13.4.1")), QStringLiteral("13.4"));
    EXPECT_EQ(UtilUserDefaults::majorMinor(QStringLiteral("12")), QStringLiteral("12.0"));
    EXPECT_EQ(UtilUserDefaults::majorMinor(QStringLiteral("6.1.0-18-amd64")), QStringLiteral("6.1"));
    EXPECT_EQ(UtilUserDefaults::majorMinor(QStringLiteral("unknown")), QString());
    // The running system's version varies, so only its shape is checked.
    EXPECT_TRUE(UtilUserDefaults::osVersionString().contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$"))))
        << UtilUserDefaults::osVersionString().toStdString();
    // The app version must have at least three dotted components.
    EXPECT_TRUE(UtilUserDefaults::appVersionString().count(QLatin1Char('.')) >= 2);
}

struct OsVersionCase {
    const char* name;
    const char* product;
    const char* debian;
    const char* kernel;
    const char* expected;
};
void PrintTo(const OsVersionCase& c, std::ostream* out)
{
    *out << c.name;
}
class OsVersionFromTest : public ::testing::TestWithParam<OsVersionCase> {};
TEST_P(OsVersionFromTest, IsMajorDotMinor)
{
    EXPECT_EQ(UtilUserDefaults::osVersionFrom(QString::fromUtf8(GetParam().product),
                                              QString::fromUtf8(GetParam().debian),
                                              QString::fromUtf8(GetParam().kernel)),
              QString::fromUtf8(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(
    Systems, OsVersionFromTest,
    ::testing::Values(
        OsVersionCase {"debianPointRelease", "12", "12.11\n", "6.1.0-37-amd64", "12.11"},
        OsVersionCase {"productWithMinor", "22.04", "bookworm/sid\n", "5.15.0-91-generic", "22.04"},
        OsVersionCase {"productWithPatch", "12.11.1", "", "6.1.0", "12.11"},
        OsVersionCase {"debianCodename", "12", "bookworm/sid\n", "6.1.0", "12.0"},
        OsVersionCase {"noDebianVersion", "12", "", "6.1.0", "12.0"},
        OsVersionCase {"debianVersionOfAnotherMajor", "6", "12.5\n", "6.1.0", "6.0"},
        OsVersionCase {"debianVersionWithText", "12", "12.11 beta\n", "6.1.0", "12.0"},
        OsVersionCase {"noProductVersion", "", "12.11\n", "6.1.0-18-amd64", "6.1"},
        OsVersionCase {"unknownProductVersion", "unknown", "", "6.1.0-18-amd64", "6.1"},
        OsVersionCase {"nothingKnown", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// On Debian the product version (os-release's VERSION_ID) is the major
// version alone, "12"; the point release is in /etc/debian_version.
TEST(OsVersionTest, OnDebianIsThePointRelease)
{
    // Reads the real file, and skips on systems that lack it.
    QFile file(QStringLiteral("/etc/debian_version"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "not a Debian system";
    const QVersionNumber point = QVersionNumber::fromString(QString::fromUtf8(file.readAll()).trimmed());
    const QVersionNumber product = QVersionNumber::fromString(QSysInfo::productVersion());
    // Runs only where the file holds a point release and the product version is that release's
    // bare major, the one case where the two sources differ.
    if (point.segmentCount() < 2 || product.segmentCount() != 1 || point.majorVersion() != product.majorVersion())
        GTEST_SKIP() << "not a Debian release naming only its major version";
    EXPECT_EQ(UtilUserDefaults::osVersionString(),
              QStringLiteral("%1.%2").arg(point.majorVersion()).arg(point.minorVersion()));
}

} // namespace
} // namespace zirv::test
