#pragma once
// The storage names of transfers that have begun but whose files are not yet
// registered with the backend, kept in a small file of the data folder.
//
// A run cut off between a finished transfer and its registration leaves an
// object in storage that no account owns. When the same account uploads the
// same content again, the chain finds its record here, looks for that object
// under that name, and registers it instead of storing the content a second
// time under a new name.
//
// A record is made before a transfer starts and removed once the file is the
// account's (registered, or found already owned). Records are keyed by a
// digest of the account's access token and the content checksum, so the
// file holds neither, and one account never takes over another's object.
//
// Every member reads the file afresh, and changes it under a lock file, so
// that several engines and programs (the window, zirv2cmd) share it without
// losing each other's records. The same account uploading the same content
// from two programs at once can still store it twice (each takes the other's
// live record for an earlier one); that is the only case left.
//
// The key holds the access token, so a record helps only a run made under the
// same log-in as the one cut off (the stored token survives a kill); after a
// new log-in the record is unused and ages out. Every member reads or writes the file: call
// from worker threads; safe from several at once. A missing file counts as
// empty; one that cannot be read or written loses only this help, never an
// upload (and is never overwritten while it cannot be read).

#include <QString>
#include <QUuid>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zirv {

class PendingTransfers {
public:
    // At most this many records are kept; the oldest go first.
    static constexpr size_t capacity = 1000;

    explicit PendingTransfers(std::filesystem::path file);

    // The key of an account's content: 64 lower-case hexadecimal digits.
    static QString keyOf(const QUuid& accessToken, const QString& checksum);
    // True for a name of the form storage file names have:
    // "zirv2", 32 upper-case hexadecimal digits, ".", the extension.
    static bool isStorageName(const QString& name, std::string_view extension);

    std::optional<QString> nameFor(const QString& key) const;
    // False when the record could not be written.
    bool remember(const QString& key, const QString& name);
    void forget(const QString& key);

    // The record of the process: one instance for the file in the
    // application's data folder, as it is at the first call (made once the
    // application's name and folders are set).
    static std::shared_ptr<PendingTransfers> processWide();

private:
    using Records = std::vector<std::pair<QString, QString>>; // key, name; oldest first

    // None when the file exists but cannot be read.
    std::optional<Records> read() const;
    bool write(const Records& records) const;

    const std::filesystem::path m_file;
    mutable std::mutex m_mutex;
};

} // namespace zirv
