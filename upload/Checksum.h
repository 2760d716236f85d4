#pragma once
// The content fingerprint of an upload item and the name it is stored under.

#include "upload/util/Digest.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zirv {

// SHA-256 of the content in lower-case hexadecimal (64 digits) followed by the
// content's byte count, zero-padded to 16 decimal digits: 80 characters.
QString contentChecksum(QByteArrayView sha256Digest, int64_t size);

struct FileChecksum {
    QString checksum;
    int64_t size = 0;
    // The SHA-1 of the same bytes (40 lower-case hexadecimal digits), which
    // the transfer declares and checks what it sends against.
    QString sha1;
    // The file the bytes came from.
    FileIdentity identity;
};

// What a link at the location leads to.
enum class Links {
    follow, // the file the link names (a file the user picked himself)
    refuse, // none (a file found in a folder the user picked)
};

// The checksum of a regular file, streamed in bounded chunks. None when the
// location is not a regular file, cannot be read to its end or changed while
// it was read, or is a link that `links` refuses.
std::optional<FileChecksum> fileChecksum(const std::filesystem::path& location, Links links = Links::follow);

// "zirv2" + the 32 upper-case hexadecimal digits of a fresh random UUID + "."
// + the extension as written.
QString storageFileName(std::string_view extension);

} // namespace zirv
