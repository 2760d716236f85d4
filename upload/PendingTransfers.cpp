#include "PendingTransfers.h"

#include "upload/util/Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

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

std::filesystem::path PendingTransfers::defaultFile()
{
    return std::filesystem::path(
               QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).toStdString())
        / "pending-transfers.json";
}

PendingTransfers::Records& PendingTransfers::records() const
{
    if (m_records)
        return *m_records;
    m_records.emplace();
    QFile file(fileText(m_file));
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestFile)
        return *m_records;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue& entry : document.object()[recordsMember].toArray()) {
        const QString key = entry[keyMember].toString();
        const QString name = entry[nameMember].toString();
        // Names are checked against the item's extension when used.
        if (isKey(key) && !name.isEmpty() && m_records->size() < capacity)
            m_records->emplace_back(key, name);
    }
    return *m_records;
}

bool PendingTransfers::save() const
{
    QJsonArray entries;
    for (const auto& [key, name] : *m_records)
        entries.append(QJsonObject{{keyMember, key}, {nameMember, name}});
    const QString path = fileText(m_file);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{recordsMember, entries}}).toJson(QJsonDocument::Compact));
    return file.commit();
}

std::optional<QString> PendingTransfers::nameFor(const QString& key) const
{
    const std::lock_guard lock(m_mutex);
    for (const auto& [recorded, name] : records())
        if (recorded == key)
            return name;
    return std::nullopt;
}

bool PendingTransfers::remember(const QString& key, const QString& name)
{
    const std::lock_guard lock(m_mutex);
    Records& all = records();
    std::erase_if(all, [&](const auto& record) { return record.first == key; });
    all.emplace_back(key, name);
    if (all.size() > capacity)
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() - capacity));
    return save();
}

void PendingTransfers::forget(const QString& key)
{
    const std::lock_guard lock(m_mutex);
    Records& all = records();
    if (std::erase_if(all, [&](const auto& record) { return record.first == key; }) > 0)
        save();
}

} // namespace zirv
