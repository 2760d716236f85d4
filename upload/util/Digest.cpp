#include "Digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zirv {

struct Digest::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Digest::Digest(DigestAlgorithm algorithm)
    : m_context(std::make_unique<Context>())
{
    m_context->md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(m_context->md, algorithm == DigestAlgorithm::sha1 ? EVP_sha1() : EVP_sha256(),
                      nullptr);
}

Digest::~Digest() = default;

void Digest::add(const void* data, size_t length)
{
    EVP_DigestUpdate(m_context->md, data, length);
}

QByteArray Digest::finish()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QString hexString(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString text(bytes.size() * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = QLatin1Char(digits[byte >> 4]);
        *out++ = QLatin1Char(digits[byte & 0x0f]);
    }
    return text;
}

QString sha1Hex(QByteArrayView content)
{
    Digest digest(DigestAlgorithm::sha1);
    digest.add(content);
    return hexString(digest.finish());
}

namespace {

int64_t nanoseconds(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                        static_cast<int64_t>(status.st_size), nanoseconds(status.st_mtim),
                        nanoseconds(status.st_ctim)};
}

// The digest asked for and, when wanted, the SHA-1 of the same bytes.
class Digests {
public:
    Digests(DigestAlgorithm algorithm, bool alsoSha1)
        : m_main(algorithm)
    {
        if (alsoSha1)
            m_sha1.emplace(DigestAlgorithm::sha1);
    }
    void add(const char* data, size_t length)
    {
        m_main.add(data, length);
        if (m_sha1)
            m_sha1->add(data, length);
    }
    FileDigest finish(int64_t total)
    {
        FileDigest result{m_main.finish(), total, {}, {}};
        if (m_sha1)
            result.sha1 = m_sha1->finish();
        return result;
    }

private:
    Digest m_main;
    std::optional<Digest> m_sha1;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

constexpr size_t chunkSize = 1 << 20;
// The plain loop reads less at a time, so that each chunk is still in this
// core's level-2 cache when it is hashed (measured: about a tenth faster
// than 1 MiB reads for a folder of 5 MB files).
constexpr size_t sequentialChunkSize = 256 << 10;
// Files above this size are read ahead on a second thread while this one
// hashes. Below it the plain loop wins: measured on two busy cores, a reader
// thread per 5 MB file cost a third of the throughput, while for large files
// (and any file coming from a disk rather than the page cache) reading ahead
// hides the read time behind the hashing.
constexpr int64_t overlapThreshold = 32 * static_cast<int64_t>(chunkSize);
constexpr size_t bufferCount = 3;

// Chunk buffers kept between files: allocating and faulting in fresh ones for
// every file costs as much as hashing a few megabytes. At most `kept` stay.
class ChunkBuffer {
public:
    ChunkBuffer()
        : m_data(take())
    {
    }
    ~ChunkBuffer() { give(std::move(m_data)); }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    char* data() const { return m_data.get(); }

private:
    static constexpr size_t kept = 8;
    // Never destroyed, so a digest still running while the process exits
    // finds its pool in place.
    static std::mutex& poolMutex()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<std::unique_ptr<char[]>>& pool()
    {
        static auto* buffers = new std::vector<std::unique_ptr<char[]>>;
        return *buffers;
    }
    static std::unique_ptr<char[]> take()
    {
        {
            const std::lock_guard lock(poolMutex());
            if (!pool().empty()) {
                auto buffer = std::move(pool().back());
                pool().pop_back();
                return buffer;
            }
        }
        // Not zeroed: every byte handed out is first read into.
        return std::make_unique_for_overwrite<char[]>(chunkSize);
    }
    static void give(std::unique_ptr<char[]> buffer)
    {
        const std::lock_guard lock(poolMutex());
        if (pool().size() < kept)
            pool().push_back(std::move(buffer));
    }

    std::unique_ptr<char[]> m_data;
};

// Reads one chunk; -1 on an error other than an interruption.
ssize_t readChunk(int fd, char* data, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool cancelled(const FileDigestOptions& options)
{
    return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

std::optional<FileDigest> digestSequentially(int fd, DigestAlgorithm algorithm,
                                             const FileDigestOptions& options)
{
    Digests digest(algorithm, options.alsoSha1);
    const ChunkBuffer buffer;
    int64_t total = 0;
    for (;;) {
        if (cancelled(options))
            return std::nullopt;
        const ssize_t got = readChunk(fd, buffer.data(), sequentialChunkSize);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        digest.add(buffer.data(), static_cast<size_t>(got));
        total += got;
        if (options.progress)
            options.progress(total);
    }
    return digest.finish(total);
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
// -1 on an error.
ssize_t readFullyAt(int fd, char* data, size_t size, int64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, data + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reading overlapped with hashing. A reader thread reads chunks ahead into a
// small ring of buffers while the calling thread hashes them in order. The
// hashing thread never waits for the reader: when the next chunk is not in
// the ring yet (the reader has not been scheduled, or the machine is busy) it
// reads that chunk itself, so a late reader costs no more than the plain
// loop. Every chunk is read at its own offset.
//
// The ring stays safe without more locking: the reader fills slot n % size
// only for a chunk n below m_hashed + size, so never the slot being hashed,
// and the hasher takes a slot only when it holds exactly the chunk it needs.
class OverlappedDigest {
public:
    OverlappedDigest(int fd, DigestAlgorithm algorithm, const FileDigestOptions& options)
        : m_fd(fd)
        , m_digest(algorithm, options.alsoSha1)
        , m_options(options)
    {
    }
    ~OverlappedDigest()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    OverlappedDigest(const OverlappedDigest&) = delete;
    OverlappedDigest& operator=(const OverlappedDigest&) = delete;

    std::optional<FileDigest> run()
    {
        m_thread = std::thread([this] { readAhead(); });
        int64_t total = 0;
        for (uint64_t chunk = 0;; ++chunk) {
            if (cancelled(m_options))
                return std::nullopt;
            const char* data = nullptr;
            ssize_t size = 0;
            Slot* slot = nullptr;
            {
                const std::lock_guard lock(m_mutex);
                if (m_failed)
                    return std::nullopt;
                if (m_endChunk && chunk >= *m_endChunk)
                    return m_digest.finish(total);
                Slot& candidate = m_slots[chunk % bufferCount];
                if (candidate.filled && candidate.chunk == chunk)
                    slot = &candidate;
                else
                    // Not read yet: read it here instead of waiting. Should
                    // the reader be reading it right now, its copy is simply
                    // never used.
                    m_nextClaim = std::max(m_nextClaim, chunk + 1);
            }
            if (slot) {
                data = slot->data.data();
                size = slot->size;
            } else {
                size = readFullyAt(m_fd, m_own.data(), chunkSize, offsetOf(chunk));
                if (size < 0)
                    return std::nullopt;
                data = m_own.data();
            }

            if (size > 0)
                m_digest.add(data, static_cast<size_t>(size));
            total += size;
            {
                const std::lock_guard lock(m_mutex);
                if (slot)
                    slot->filled = false;
                m_hashed = chunk + 1;
                if (static_cast<size_t>(size) < chunkSize)
                    noteEnd(size == 0 ? chunk : chunk + 1);
            }
            m_changed.notify_all();
            if (size > 0 && m_options.progress)
                m_options.progress(total);
            if (static_cast<size_t>(size) < chunkSize)
                return m_digest.finish(total);
        }
    }

private:
    struct Slot {
        ChunkBuffer data;
        uint64_t chunk = 0;
        ssize_t size = 0;
        bool filled = false;
    };

    static int64_t offsetOf(uint64_t chunk) { return static_cast<int64_t>(chunk * chunkSize); }

    // Called with the lock held.
    void noteEnd(uint64_t endChunk)
    {
        if (!m_endChunk || endChunk < *m_endChunk)
            m_endChunk = endChunk;
    }

    void readAhead()
    {
        for (;;) {
            uint64_t chunk = 0;
            {
                std::unique_lock lock(m_mutex);
                // The slot of chunk n last held chunk n - bufferCount, which
                // is free once the hasher has moved past it.
                m_changed.wait(lock, [&] {
                    return m_stop || m_failed || m_endChunk || m_nextClaim < m_hashed + bufferCount;
                });
                if (m_stop || m_failed || m_endChunk)
                    return;
                chunk = m_nextClaim++;
            }
            Slot& slot = m_slots[chunk % bufferCount];
            const ssize_t size = readFullyAt(m_fd, slot.data.data(), chunkSize, offsetOf(chunk));
            {
                const std::lock_guard lock(m_mutex);
                if (size < 0) {
                    m_failed = true;
                } else {
                    slot.chunk = chunk;
                    slot.size = size;
                    slot.filled = true;
                    if (static_cast<size_t>(size) < chunkSize)
                        noteEnd(size == 0 ? chunk : chunk + 1);
                }
            }
            m_changed.notify_all();
        }
    }

    const int m_fd;
    Digests m_digest;
    const FileDigestOptions& m_options;
    ChunkBuffer m_own;
    std::array<Slot, bufferCount> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nextClaim = 0;
    uint64_t m_hashed = 0;
    std::optional<uint64_t> m_endChunk;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};

std::optional<FileDigest> digestOverlapped(int fd, DigestAlgorithm algorithm,
                                           const FileDigestOptions& options)
{
    OverlappedDigest overlapped(fd, algorithm, options);
    return overlapped.run();
}

} // namespace

bool sameContent(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& location)
{
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return identityOf(status);
}

std::optional<FileDigest> digestFile(const std::filesystem::path& path, DigestAlgorithm algorithm,
                                     const FileDigestOptions& options)
{
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
    const FileDescriptor file(::open(path.c_str(), flags));
    if (file.get() < 0)
        return std::nullopt;
    struct stat before {};
    if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return std::nullopt;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The size only picks the method; either reads to the end, whatever the
    // file holds by then.
    std::optional<FileDigest> digest = before.st_size > overlapThreshold
        ? digestOverlapped(file.get(), algorithm, options)
        : digestSequentially(file.get(), algorithm, options);
    struct stat after {};
    if (!digest || ::fstat(file.get(), &after) != 0)
        return std::nullopt;
    // Written to while it was read: the bytes read may mix two states.
    const FileIdentity identity = identityOf(before);
    if (!sameContent(identity, identityOf(after)) || digest->size != identity.size)
        return std::nullopt;
    digest->identity = identity;
    return digest;
}

} // namespace zirv
