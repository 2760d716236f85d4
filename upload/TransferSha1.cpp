/*
 * Starts the SHA-1 read on `pool` as a read-ahead; the result is the digest's lower-case hex plus
 * the identity of the bytes read, or none.
 */
#include "TransferSha1.h"

#include "upload/util/Digest.h"

namespace zirv {

std::shared_ptr<TransferSha1> startTransferSha1(QThreadPool& pool, std::filesystem::path location,
                                                std::shared_ptr<std::atomic<bool>> stopping)
{
    const auto read = [](const std::filesystem::path& file,
                         const std::atomic<bool>& stop) -> std::optional<TransferDigest> {
        FileDigestOptions options;
        // Both digest loops check this flag before each chunk, so raising it ends the read early
        // with none.
        options.cancel = &stop;
        const std::optional<FileDigest> digest = digestFile(file, DigestAlgorithm::sha1, options);
        // Also none when the file changed while it was read, not only on errors.
        if (!digest)
            return std::nullopt;
        return TransferDigest{hexString(digest->digest), digest->identity};
    };
    return TransferSha1::start(pool, std::move(location), read, std::move(stopping));
}

} // namespace zirv
