/*
 * Builds the FileIdentity that ReadAhead compares before and after a read, using stat, which
 * follows symlinks; a missing or non-regular file gives none.
 */
#include "ReadAhead.h"

#include <sys/stat.h>

namespace zirv {

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& location)
{
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // For example, tv_sec 2 and tv_nsec 5 become 2000000005 ns.
    const auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                        static_cast<int64_t>(status.st_size), ns(status.st_mtim), ns(status.st_ctim)};
}

} // namespace zirv
