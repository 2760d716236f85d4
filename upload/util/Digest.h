#pragma once
// SHA-256 and SHA-1, over memory or streamed from a file in bounded chunks.
// Digests are rendered as lower-case hexadecimal, two digits per byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zirv {

enum class DigestAlgorithm { sha1, sha256 };

// Two lower-case hexadecimal digits per byte, no separators.
QString hexString(QByteArrayView bytes);

// SHA-1 of the bytes, as 40 lower-case hexadecimal digits.
QString sha1Hex(QByteArrayView content);

// Incremental digest.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(const void* data, size_t length);
    void add(QByteArrayView bytes) { add(bytes.data(), static_cast<size_t>(bytes.size())); }
    // The raw digest; the object is spent afterwards.
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Which file a path led to, and its state: device, inode, size, modification
// and change times.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The same file with, as far as its status tells, the same content: device,
// inode, size and modification time. (Not the change time, which a new mode
// or another link to the file moves as well.)
bool sameContent(const FileIdentity& a, const FileIdentity& b);

// The identity of a regular file (following links); none for anything else.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& location);

struct FileDigest {
    QByteArray digest; // raw bytes
    int64_t size = 0;  // bytes read
    // The raw SHA-1 of the same bytes, when FileDigestOptions::alsoSha1.
    QByteArray sha1;
    // The file that was read, as it was throughout the read.
    FileIdentity identity;
};

struct FileDigestOptions {
    // Stops the read early (the result is then empty) when it becomes true.
    const std::atomic<bool>* cancel = nullptr;
    // Called after each chunk with the bytes read so far.
    std::function<void(int64_t)> progress;
    // Also the SHA-1 of the same bytes, in the same pass.
    bool alsoSha1 = false;
    // When false, a path that is a symbolic link is not read.
    bool followLinks = true;
};

// Digest of a regular file's whole content, read in bounded chunks, so memory
// stays flat whatever the file's size. Empty when the path is not a regular
// file or cannot be read to its end (a pipe, a device, a vanished file), and
// when the file changed while it was read (its size or modification time
// moved): the digest would then be of no one state of it.
std::optional<FileDigest> digestFile(const std::filesystem::path& path, DigestAlgorithm algorithm,
                                     const FileDigestOptions& options = {});

} // namespace zirv
