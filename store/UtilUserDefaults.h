#pragma once
// The logged-in test and the version texts sent with a new account.

#include "store/CoreDataController.h"

#include <QString>

namespace zirv {

class UtilUserDefaults {
public:
    // False without an account record, with a record holding no token and
    // with the logged-out record.
    static bool isUserLoggedIn(StoreContext& context);

    // "<version>.<build number>", e.g. 2.1.37; empty when either is missing.
    static QString appVersionString();
    static QString versionString(const QString& version, const QString& buildNumber);

    // The running system's major and minor version, e.g. "12.11" on Debian
    // 12.11 (whose os-release names only "12").
    static QString osVersionString();
    // The reading behind it, from the product version (os-release's
    // VERSION_ID), the text of /etc/debian_version (empty when there is none)
    // and the kernel version:
    // - a product version with a minor part gives its major and minor;
    // - one with only a major part takes the minor from the Debian version
    //   when that is a number with the same major ("12" + "12.11": "12.11");
    //   a codename ("bookworm/sid" on testing) or another major (a derivative
    //   numbering its own releases) leaves minor 0 ("12.0");
    // - no product version: the kernel's major and minor.
    static QString osVersionFrom(const QString& productVersion, const QString& debianVersion,
                                 const QString& kernelVersion);
    // The leading "major.minor" of a version text as written ("22.04",
    // "6.1" of "6.1.0-18-amd64"), minor 0 when it has none; empty when the
    // text starts with no number.
    static QString majorMinor(const QString& version);
};

} // namespace zirv
