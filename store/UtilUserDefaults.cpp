/*
 * Answers whether the store's account holds a real access token and builds the version texts
 * reported for the app and the running system. The system version is read from the product
 * version, the first bytes of /etc/debian_version and the kernel version. Each of these is reduced
 * to a "major.minor" text by one shared leading-number parser. osVersionString only gathers the
 * three texts, and osVersionFrom takes them as arguments and makes the choice.
 */
#include "UtilUserDefaults.h"

#include "BuildValues.h"
#include "store/CDUser_Account.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <optional>

namespace zirv {

bool UtilUserDefaults::isUserLoggedIn(StoreContext& context)
{
    const std::optional<QUuid> token = CDUser_Account().currentAccessToken(context);
    if (!token)
        return false;
    // Both sides are compared as upper-case text without braces, so a token stored in lower or
    // mixed case still matches the logged-out value.
    return token->toString(QUuid::WithoutBraces).toUpper()
        != noUserAccessToken.toString(QUuid::WithoutBraces).toUpper();
}

QString UtilUserDefaults::versionString(const QString& version, const QString& buildNumber)
{
    if (version.isEmpty() || buildNumber.isEmpty())
        return QString();
    return version + QLatin1Char('.') + buildNumber;
}

QString UtilUserDefaults::appVersionString()
{
    return versionString(QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber));
}

namespace {

// The leading "major[.minor]" of a version text, both as written: Ubuntu's
// "22.04" keeps its zero.
struct MajorMinor {
    QString major;
    QString minor; // empty when the text has none
};

std::optional<MajorMinor> leadingVersion(const QString& text)
{
    // The pattern is anchored at the start and takes only digits, so "6.1.0-18-amd64" gives major
    // 6 and minor 1, and "bookworm/sid" gives no match. Being static, it is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return MajorMinor {match.captured(1), match.captured(2)};
}

} // namespace

QString UtilUserDefaults::majorMinor(const QString& version)
{
    const std::optional<MajorMinor> number = leadingVersion(version);
    if (!number)
        return QString();
    // The minor is kept as written, so "22.04" stays "22.04", while a bare "12" becomes "12.0".
    return number->major + QLatin1Char('.') + (number->minor.isEmpty() ? QStringLiteral("0") : number->minor);
}

QString UtilUserDefaults::osVersionFrom(const QString& productVersion, const QString& debianVersion,
                                        const QString& kernelVersion)
{
    const std::optional<MajorMinor> product = leadingVersion(productVersion);
    if (!product)
        return majorMinor(kernelVersion);
    // Only a product version without a minor consults the Debian text; one such as "22.04" already
    // has its own minor.
    if (product->minor.isEmpty()) {
        // Only a plain number counts: "bookworm/sid" (testing) is a codename.
        static const QRegularExpression pointRelease(QStringLiteral("^\\d+(\\.\\d+)+$"));
        const QString text = debianVersion.trimmed();
        const std::optional<MajorMinor> point = leadingVersion(text);
        // With product "12" and Debian "12.11", the majors match and the text is all numbers,
        // giving "12.11". Debian "13.0" under product "12" falls through to "12.0".
        if (point && point->major == product->major && pointRelease.match(text).hasMatch())
            return majorMinor(text);
    }
    return majorMinor(productVersion);
}

QString UtilUserDefaults::osVersionString()
{
    QString debianVersion;
    QFile file(QStringLiteral("/etc/debian_version"));
    if (file.open(QIODevice::ReadOnly))
        debianVersion = QString::fromUtf8(file.read(64));
    return osVersionFrom(QSysInfo::productVersion(), debianVersion, QSysInfo::kernelVersion());
}

} // namespace zirv
