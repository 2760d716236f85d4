/*
 * Turns a file's digest into the upload checksum, and makes the random name an upload is stored
 * under. fileChecksum asks digestFile for SHA-256 with SHA-1 alongside, passes the link policy
 * through, and gives nothing when the digest fails.
 */
#include "Checksum.h"

#include "upload/util/Digest.h"

#include <QUuid>

namespace zirv {

QString contentChecksum(QByteArrayView sha256Digest, int64_t size)
{
    // A 5-byte file, for example, gives its 64 digest digits followed by "0000000000000005".
    return hexString(sha256Digest) + QStringLiteral("%1").arg(size, 16, 10, QLatin1Char('0'));
}

std::optional<FileChecksum> fileChecksum(const std::filesystem::path& location, Links links)
{
    FileDigestOptions options;
    options.alsoSha1 = true;
    options.followLinks = links == Links::follow;
    const auto digest = digestFile(location, DigestAlgorithm::sha256, options);
    if (!digest)
        return std::nullopt;
    return FileChecksum{contentChecksum(digest->digest, digest->size), digest->size, hexString(digest->sha1),
                        digest->identity};
}

QString storageFileName(std::string_view extension)
{
    // Id128 is the UUID's 32 hexadecimal digits without braces or dashes.
    return QStringLiteral("zirv2") + QUuid::createUuid().toString(QUuid::Id128).toUpper()
        + QLatin1Char('.') + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
}

} // namespace zirv
