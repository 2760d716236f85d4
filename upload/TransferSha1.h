#pragma once
// The SHA-1 a transfer declares for its file, read ahead on a worker thread
// (see ReadAhead.h) from the moment the item enters the storage chain, so
// that the transfer of a large file need not wait for a whole pass over it.
// The storage service checks the declared SHA-1 against the bytes it
// receives, so even a change the file's identity misses can only make it
// refuse the transfer, never store a wrong file.

#include "upload/ReadAhead.h"

#include <QString>

namespace zirv {

struct TransferDigest {
    QString sha1;          // 40 lower-case hexadecimal digits
    FileIdentity identity; // of the file read, the same throughout the read
};

using TransferSha1 = ReadAhead<TransferDigest>;

// Starts reading the SHA-1 of `location` on `pool`; none when the file
// cannot be read to its end.
std::shared_ptr<TransferSha1> startTransferSha1(QThreadPool& pool, std::filesystem::path location,
                                                std::shared_ptr<std::atomic<bool>> stopping);

} // namespace zirv
