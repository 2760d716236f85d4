#include "PendingTransfers.h"

#include "app/core/AppIdentity.h"
#include "store/StoreLocations.h"
#include "upload/util/Digest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

namespace zirv {

namespace {

const QLatin1String recordsMember("transfers");
const QLatin1String keyMember("key");
const QLatin1String nameMember("name");

// Larger than any file this class writes (a thousand records of ~150 bytes).
constexpr qint64 largestFile = 1 << 20;

QString fileText(const std::filesystem::path& file)
{
    return QFile::decodeName(file.c_str());
}

bool isKey(const QString& text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

// The turn of this process's holders of one lock file. They queue here
// before the lock file, which is then contended only between processes:
// QLockFile waits by sleeping and retrying, and a holder that changes the file
// again at once could keep another of the same process waiting past its time.
std::mutex& turnOf(const QString& lockFile)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> turns;
    const std::lock_guard lock(guard);
    std::unique_ptr<std::mutex>& turn = turns[QFileInfo(lockFile).absoluteFilePath()];
    if (!turn)
        turn = std::make_unique<std::mutex>();
    return *turn;
}

// Held while the file is read, changed and written back; another process
// holding it longer than this has died or hung, and its lock is taken over.
constexpr int staleAfterMs = 10000;

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
        : m_turn(turnOf(fileText(file) + QStringLiteral(".lock")))
        , m_lock(fileText(file) + QStringLiteral(".lock"))
    {
        m_lock.setStaleLockTime(staleAfterMs);
        // Created private; the data folder it is in by default is closed to
        // others when the store opens.
        makePrivateFolder(QFileInfo(fileText(file)).absolutePath());
        // As long as a live holder may keep it: a busy machine can hold up
        // the other process's read and write far beyond a second, and giving
        // up early would lose this record.
        m_locked = m_lock.tryLock(staleAfterMs);
    }
    bool locked() const { return m_locked; }

private:
    std::lock_guard<std::mutex> m_turn;
    QLockFile m_lock;
    bool m_locked = false;
};

} // namespace

PendingTransfers::PendingTransfers(std::filesystem::path file)
    : m_file(std::move(file))
{
}

QString PendingTransfers::keyOf(const QUuid& accessToken, const QString& checksum)
{
    Digest digest(DigestAlgorithm::sha256);
    digest.add(accessToken.toString(QUuid::WithoutBraces).toUpper().toUtf8());
    digest.add(QByteArrayView(":"));
    digest.add(checksum.toUtf8());
    return hexString(digest.finish());
}

bool PendingTransfers::isStorageName(const QString& name, std::string_view extension)
{
    const QString suffix = QLatin1Char('.') + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    if (extension.empty() || name.size() != 5 + 32 + suffix.size() || !name.startsWith(QLatin1String("zirv2"))
        || !name.endsWith(suffix))
        return false;
    const QStringView digits = QStringView(name).mid(5, 32);
    return std::all_of(digits.begin(), digits.end(),
                       [](QChar c) { return c.isDigit() || (c >= u'A' && c <= u'F'); });
}

std::shared_ptr<PendingTransfers> PendingTransfers::processWide()
{
    static const std::shared_ptr<PendingTransfers> shared = std::make_shared<PendingTransfers>(
        std::filesystem::path(
            QFile::encodeName(applicationDataFolder()).toStdString())
        / "pending-transfers.json");
    return shared;
}

std::optional<PendingTransfers::Records> PendingTransfers::read() const
{
    Records records;
    QFile file(fileText(m_file));
    if (!file.exists())
        return records;
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Damaged text, or a file far larger than this class writes, is replaced
    // by the next write: it holds nothing usable.
    if (file.size() > largestFile)
        return records;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue& entry : document.object()[recordsMember].toArray()) {
        const QString key = entry[keyMember].toString();
        const QString name = entry[nameMember].toString();
        // Names are checked against the item's extension when used.
        if (isKey(key) && !name.isEmpty())
            records.emplace_back(key, name);
    }
    if (records.size() > capacity)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(capacity));
    return records;
}

bool PendingTransfers::write(const Records& records) const
{
    QJsonArray entries;
    for (const auto& [key, name] : records)
        entries.append(QJsonObject{{keyMember, key}, {nameMember, name}});
    // Written beside and renamed over the old file, so a reader never sees
    // half of it. Not synced to the disk: a record lost with the machine's
    // power costs at most a second copy of one file.
    // A name of its own, should a lock taken over as stale let two writers
    // meet.
    static std::atomic<unsigned> written{0};
    const QString path = fileText(m_file);
    const QString partial = path + QStringLiteral(".partial-%1-%2").arg(QCoreApplication::applicationPid()).arg(++written);
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray text = QJsonDocument(QJsonObject{{recordsMember, entries}}).toJson(QJsonDocument::Compact);
    const bool complete = file.write(text) == text.size() && file.flush();
    file.close();
    std::error_code error;
    if (complete)
        std::filesystem::rename(std::filesystem::path(QFile::encodeName(partial).toStdString()), m_file, error);
    if (!complete || error) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

std::optional<QString> PendingTransfers::nameFor(const QString& key) const
{
    // The file is replaced whole by a rename: read without the locks.
    const std::optional<Records> records = read();
    if (records)
        for (const auto& [recorded, name] : *records)
            if (recorded == key)
                return name;
    return std::nullopt;
}

bool PendingTransfers::remember(const QString& key, const QString& name)
{
    const std::lock_guard lock(m_mutex);
    const FileLock fileLock(m_file);
    std::optional<Records> records = fileLock.locked() ? read() : std::nullopt;
    if (!records)
        return false;
    std::erase_if(*records, [&](const auto& record) { return record.first == key; });
    records->emplace_back(key, name);
    if (records->size() > capacity)
        records->erase(records->begin(), records->end() - static_cast<std::ptrdiff_t>(capacity));
    return write(*records);
}

void PendingTransfers::forget(const QString& key)
{
    const std::lock_guard lock(m_mutex);
    const FileLock fileLock(m_file);
    std::optional<Records> records = fileLock.locked() ? read() : std::nullopt;
    if (records && std::erase_if(*records, [&](const auto& record) { return record.first == key; }) > 0)
        write(*records);
}

} // namespace zirv
