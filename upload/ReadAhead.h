#pragma once
// A value read from a file on a worker thread ahead of the step that needs
// it, so that the step need not wait for the read: the SHA-1 a transfer
// declares (read while the item still obtains its storage authorisation,
// bucket and upload target), and the metadata of an item (read from intake
// on, so that the metadata step can finish at once: a PDF document's
// attributes, an audio file's tags and duration).
//
// The value is kept with the identity of the file it was read from (device,
// inode, size, modification and change times, the same before and after the
// read). A value asked for once the file is no longer the same is read again.
//
// Threads: start, ready and whenReady may be called from any thread.

#include "app/core/MainThread.h"
#include "upload/util/Digest.h"

#include <QThreadPool>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zirv {

template <class T>
class ReadAhead : public std::enable_shared_from_this<ReadAhead<T>> {
public:
    // Reads the file; none when it cannot be read (or when `stopping` is set).
    using Reader = std::function<std::optional<T>(const std::filesystem::path&, const std::atomic<bool>& stopping)>;

    // Starts reading `location` on `pool`, which must outlive the work (the
    // owner waits for it). `stopping` ends the work early.
    static std::shared_ptr<ReadAhead> start(QThreadPool& pool, std::filesystem::path location, Reader reader,
                                            std::shared_ptr<std::atomic<bool>> stopping)
    {
        std::shared_ptr<ReadAhead> prepared(
            new ReadAhead(std::move(location), std::move(reader), std::move(stopping)));
        runOnPool(pool, [prepared] {
            if (prepared->claim())
                prepared->read();
        });
        return prepared;
    }

    // The value read ahead, when the read has ended and the file is still the
    // one it was read from; none otherwise (then whenReady gives it).
    std::optional<T> ready() const
    {
        std::optional<T> value;
        FileIdentity identity;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_finished || !m_value)
                return std::nullopt;
            value = m_value;
            identity = m_identity;
        }
        if (fileIdentity(m_location) != identity)
            return std::nullopt;
        return value;
    }

    // Calls `use` once, on a worker thread: with the value read ahead while
    // the file is unchanged, else with a fresh read; none when the file cannot
    // be read, or when stopping. A read still queued behind other files is
    // taken over and done on `pool` (which must outlive the work), as is the
    // delivery of a value already known.
    void whenReady(QThreadPool& pool, std::function<void(std::optional<T>)> use)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_finished) {
                m_use = std::move(use);
                // Still queued: read it now rather than after the files before it.
                if (claim())
                    runOnPool(pool, [self = this->shared_from_this()] { self->read(); });
                return;
            }
        }
        runOnPool(pool, [self = this->shared_from_this(), use = std::move(use)] { self->deliver(use); });
    }

private:
    ReadAhead(std::filesystem::path location, Reader reader, std::shared_ptr<std::atomic<bool>> stopping)
        : m_location(std::move(location)), m_reader(std::move(reader)), m_stopping(std::move(stopping))
    {
    }

    // True for the one caller that is to do the read.
    bool claim()
    {
        bool expected = false;
        return m_claimed.compare_exchange_strong(expected, true);
    }

    std::optional<T> readNow() const
    {
        if (m_stopping->load())
            return std::nullopt;
        return m_reader(m_location, *m_stopping);
    }

    void read()
    {
        const std::optional<FileIdentity> before = fileIdentity(m_location);
        std::optional<T> value = before ? readNow() : std::nullopt;
        const std::optional<FileIdentity> after = fileIdentity(m_location);
        std::function<void(std::optional<T>)> use;
        {
            const std::lock_guard lock(m_mutex);
            // Kept only when the file stayed the same throughout the read.
            if (value && before == after) {
                m_value = std::move(value);
                m_identity = *after;
            }
            m_finished = true;
            use = std::move(m_use);
        }
        if (use)
            deliver(use);
    }

    void deliver(const std::function<void(std::optional<T>)>& use) const
    {
        if (m_stopping->load()) {
            use(std::nullopt);
            return;
        }
        std::optional<T> prepared = ready();
        use(prepared ? std::move(prepared) : readNow());
    }

    const std::filesystem::path m_location;
    const Reader m_reader;
    const std::shared_ptr<std::atomic<bool>> m_stopping;

    std::atomic<bool> m_claimed{false};
    mutable std::mutex m_mutex;
    bool m_finished = false;
    std::optional<T> m_value; // set when the file stayed the same throughout the read
    FileIdentity m_identity;
    std::function<void(std::optional<T>)> m_use;
};

} // namespace zirv
