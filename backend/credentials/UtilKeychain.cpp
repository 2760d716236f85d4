/*
 * Keeps passwords, keyed by service and account, either in the desktop Secret Service through
 * libsecret or in a private JSON credentials file, depending on the backend mode. Each public
 * operation builds a Places under one global mutex. It connects to the keyring when the mode
 * allows and loads the file when the mode allows. With both present, it first moves the file's
 * entries and noted removals into the keyring. The operation then looks in the file, then in the
 * keyring, and finally falls back to the file, logging every status other than success. In the
 * automatic mode, the first fallback is printed to the console and the first password written to
 * the file is posted as a notification on the main thread.
 */
#include "UtilKeychain.h"

#include "app/core/AppIdentity.h"
#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "store/StoreLocations.h"

#include "SecretLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <atomic>
#include <mutex>

namespace zirv {

namespace {

// --- the Secret Service ----------------------------------------------------

// libsecret's functions; only called once connectService has loaded them.
const SecretApi& libsecret()
{
    return *secretLibrary(nullptr);
}

// Items are matched on the service and account attributes only. SECRET_SCHEMA_DONT_MATCH_NAME lets
// the search find items that carry these attributes under another schema name. The null-named
// entry ends the attribute list.
const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = {
        "org.zirv2.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Drops one reference when it leaves scope; an empty holder does nothing.
template <class T>
struct GObjectRef {
    T* p = nullptr;
    ~GObjectRef()
    {
        if (p)
            libsecret().objectUnref(p);
    }
};

// Frees the GError when it leaves scope; text() is empty when no error was set.
struct GErrorRef {
    GError* p = nullptr;
    ~GErrorRef()
    {
        if (p)
            libsecret().errorFree(p);
    }
    QString text() const { return p ? QString::fromUtf8(p->message) : QString(); }
};

// The service connection, or none (with the reason) when there is no
// reachable Secret Service.
SecretService* connectService(QString* reason)
{
    if (!secretLibrary(reason))
        return nullptr;
    GErrorRef error;
    // Collections are not loaded up front: they are found when needed, and
    // loading every one of them fails outright when another program adds or
    // removes a keyring meanwhile, which would pass for "no Secret Service".
    SecretService* service = libsecret().serviceGetSync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.p);
    // The reason is filled in only when no service could be obtained.
    if (!service && reason)
        *reason = error.text();
    return service;
}

// The items of (service, account), locked ones included, without asking to
// unlock anything.
struct Found {
    KeychainStatus status = KeychainStatus::itemNotFound;
    SecretItem* item = nullptr; // owned
    QString error;
    ~Found()
    {
        if (item)
            libsecret().objectUnref(item);
    }
};

// SECRET_SEARCH_ALL returns locked items too, and LOAD_SECRETS loads the secrets of unlocked ones.
// The attribute table borrows the UTF-8 buffers s and a, which outlive it.
void findItem(SecretService* service, const QString& serviceName, const QString& account, Found& found)
{
    const QByteArray s = serviceName.toUtf8();
    const QByteArray a = account.toUtf8();
    GHashTable* attributes = libsecret().hashTableNew(libsecret().strHash, libsecret().strEqual);
    libsecret().hashTableInsert(attributes, const_cast<char*>("service"), const_cast<char*>(s.constData()));
    libsecret().hashTableInsert(attributes, const_cast<char*>("account"), const_cast<char*>(a.constData()));
    GErrorRef error;
    GList* items = libsecret().serviceSearchSync(
        service, passwordSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error.p);
    libsecret().hashTableUnref(attributes);
    if (error.p) {
        found.status = KeychainStatus::ioError;
        found.error = error.text();
        // The list, if any, is released on error as well.
        libsecret().listFreeFull(items, libsecret().objectUnref);
        return;
    }
    // An unlocked copy wins over a locked one.
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Takes the first item, then switches whenever the current choice is locked and this one
        // is not; for example, locked, unlocked, locked ends on the second item.
        if (!found.item || (libsecret().itemGetLocked(found.item) && !libsecret().itemGetLocked(item)))
            found.item = item;
    }
    if (found.item) {
        // An extra reference keeps the chosen item alive after the whole list is released below;
        // Found's destructor drops it.
        libsecret().objectRef(found.item);
        found.status = libsecret().itemGetLocked(found.item) ? KeychainStatus::locked : KeychainStatus::success;
    }
    libsecret().listFreeFull(items, libsecret().objectUnref);
}

SecretValue* utf8Value(const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    // The byte count is passed, so the value needs no terminating zero.
    return libsecret().valueNew(bytes.constData(), bytes.size(), "text/plain");
}

KeychainStatus serviceAdd(SecretService* service, const QString& name, const QString& account,
                          const QString& value, QString* error)
{
    Found found;
    findItem(service, name, account, found);
    if (found.status == KeychainStatus::ioError) {
        *error = found.error;
        return found.status;
    }
    // An existing item, locked or not, gives duplicateItem, so add never creates a second copy.
    if (found.item)
        return KeychainStatus::duplicateItem;
    GErrorRef gerror;
    GObjectRef<SecretCollection> collection {libsecret().collectionForAliasSync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &gerror.p)};
    if (!collection.p) {
        *error = gerror.p ? gerror.text() : QStringLiteral("The keyring has no default collection.");
        return KeychainStatus::notAvailable;
    }
    // A locked default collection returns at once, without asking for it to be unlocked.
    if (libsecret().collectionGetLocked(collection.p))
        return KeychainStatus::locked;
    const QByteArray s = name.toUtf8();
    const QByteArray a = account.toUtf8();
    GHashTable* attributes = libsecret().hashTableNew(libsecret().strHash, libsecret().strEqual);
    libsecret().hashTableInsert(attributes, const_cast<char*>("service"), const_cast<char*>(s.constData()));
    libsecret().hashTableInsert(attributes, const_cast<char*>("account"), const_cast<char*>(a.constData()));
    SecretValue* secret = utf8Value(value);
    // The keyring needs a label; the account name is the least it can say.
    GObjectRef<SecretItem> item {libsecret().itemCreateSync(collection.p, passwordSchema(), attributes,
                                                         a.constData(), secret, SECRET_ITEM_CREATE_NONE,
                                                         nullptr, &gerror.p)};
    // Released whether or not the item was created.
    libsecret().valueUnref(secret);
    libsecret().hashTableUnref(attributes);
    if (!item.p) {
        *error = gerror.text();
        return KeychainStatus::ioError;
    }
    return KeychainStatus::success;
}

KeychainStatus serviceUpdate(SecretService* service, const QString& name, const QString& account,
                             const QString& value, QString* error)
{
    Found found;
    findItem(service, name, account, found);
    // Only an unlocked item is updated; itemNotFound, locked and ioError are returned just as
    // findItem gave them, and servicePut relies on itemNotFound to fall back to adding.
    if (found.status != KeychainStatus::success) {
        *error = found.error;
        return found.status;
    }
    GErrorRef gerror;
    SecretValue* secret = utf8Value(value);
    const bool ok = libsecret().itemSetSecretSync(found.item, secret, nullptr, &gerror.p);
    libsecret().valueUnref(secret);
    if (!ok) {
        *error = gerror.text();
        return KeychainStatus::ioError;
    }
    return KeychainStatus::success;
}

KeychainRead serviceRead(SecretService* service, const QString& name, const QString& account, QString* error)
{
    Found found;
    findItem(service, name, account, found);
    if (found.status != KeychainStatus::success) {
        *error = found.error;
        return {found.status, std::nullopt};
    }
    SecretValue* secret = libsecret().itemGetSecret(found.item);
    // No secret loaded by the search: it is loaded separately before giving up.
    if (!secret) {
        GErrorRef gerror;
        if (!libsecret().itemLoadSecretSync(found.item, nullptr, &gerror.p)) {
            *error = gerror.text();
            return {KeychainStatus::ioError, std::nullopt};
        }
        secret = libsecret().itemGetSecret(found.item);
        // Still none after a load that reported success counts as locked.
        if (!secret)
            return {KeychainStatus::locked, std::nullopt};
    }
    gsize length = 0;
    const gchar* data = libsecret().valueGet(secret, &length);
    // Invalid UTF-8 sets hasError, which turns the read into badData instead of returning mangled
    // text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(data, static_cast<qsizetype>(length)));
    const bool valid = !decoder.hasError();
    libsecret().valueUnref(secret);
    if (!valid)
        return {KeychainStatus::badData, std::nullopt};
    return {KeychainStatus::success, std::move(text)};
}

// Every item of (service, account) goes: the same item may be kept in more
// than one keyring (the default one changed since it was saved, or two
// programs saved it at once), and a removed password must survive in none.
KeychainStatus serviceRemove(SecretService* service, const QString& name, const QString& account, QString* error)
{
    bool removed = false;
    // Bounded, should a keyring report deleting an item it keeps.
    for (int round = 0; round < 16; ++round) {
        Found found;
        findItem(service, name, account, found);
        if (found.status == KeychainStatus::itemNotFound)
            return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
        if (found.status != KeychainStatus::success) {
            *error = found.error;
            return found.status;
        }
        GErrorRef gerror;
        if (!libsecret().itemDeleteSync(found.item, nullptr, &gerror.p)) {
            *error = gerror.text();
            return KeychainStatus::ioError;
        }
        removed = true;
    }
    // Sixteen rounds that each deleted an item yet still found one end as ioError.
    return KeychainStatus::ioError;
}

// --- the credentials file ----------------------------------------------------
//
// {"items": [{"service", "account", "password"}...],
//  "removals": [{"service", "account"}...]}
// "removals" are keyring items removed while the keyring could not be
// reached; they are deleted from it once it answers again.

// Held by every operation from start to end: the file is read, changed and
// written back whole, and its items move into the keyring in between.
std::mutex keychainMutex;

// What loadFile read; items and removals are used only when status is success.
struct Credentials {
    KeychainStatus status = KeychainStatus::success; // of reading the file
    QJsonArray items;
    QJsonArray removals;
};

// A missing file reads as empty and successful. A file that cannot be opened gives ioError, and
// content that is not a JSON object gives badData, both with empty arrays. Missing keys read as
// empty arrays.
Credentials loadFile(const QString& path)
{
    Credentials out;
    QFile file(path);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly)) {
        out.status = KeychainStatus::ioError;
        return out;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        out.status = KeychainStatus::badData;
        return out;
    }
    out.items = doc.object().value(QStringLiteral("items")).toArray();
    out.removals = doc.object().value(QStringLiteral("removals")).toArray();
    return out;
}

bool saveFile(const QString& path, const Credentials& credentials)
{
    if (!makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile replaces the old file only on commit, so a write that fails part-way leaves the
    // previous file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before any secret is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    QJsonObject root;
    root.insert(QStringLiteral("items"), credentials.items);
    // An empty removals list is left out of the file; loadFile reads the missing key as an empty
    // array.
    if (!credentials.removals.isEmpty())
        root.insert(QStringLiteral("removals"), credentials.removals);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return file.commit();
}

QString serviceOf(const QJsonValue& entry)
{
    return entry.toObject().value(QStringLiteral("service")).toString();
}

QString accountOf(const QJsonValue& entry)
{
    return entry.toObject().value(QStringLiteral("account")).toString();
}

QString passwordOf(const QJsonValue& entry)
{
    return entry.toObject().value(QStringLiteral("password")).toString();
}

// Exact, case-sensitive match on both fields; it returns the first match, or -1 when there is
// none.
int indexOf(const QJsonArray& entries, const QString& service, const QString& account)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (serviceOf(entries.at(i)) == service && accountOf(entries.at(i)) == account)
            return i;
    }
    return -1;
}

QJsonObject entry(const QString& service, const QString& account)
{
    QJsonObject item;
    item.insert(QStringLiteral("service"), service);
    item.insert(QStringLiteral("account"), account);
    return item;
}

QJsonObject fileItem(const QString& service, const QString& account, const QString& value)
{
    QJsonObject item = entry(service, account);
    item.insert(QStringLiteral("password"), value);
    return item;
}

// Adds `value` to the keyring, or replaces the password of the item there is.
KeychainStatus servicePut(SecretService* service, const QString& name, const QString& account, const QString& value)
{
    QString ignored;
    // Update comes first, and only itemNotFound leads to an add, so a locked or unreadable item is
    // never duplicated.
    const KeychainStatus status = serviceUpdate(service, name, account, value, &ignored);
    if (status != KeychainStatus::itemNotFound)
        return status;
    return serviceAdd(service, name, account, value, &ignored);
}

// With the keyring reachable again: every password of the file moves into it
// (the file's copy is the newer one: it was written while the keyring could
// not be reached) and the removals noted meanwhile are carried out. What the
// keyring refuses (a locked keyring) stays in the file for the next time.
void drainFile(SecretService* service, const QString& path, Credentials& credentials)
{
    // The items and removals of a damaged file are empty, so draining it would erase nothing but
    // could overwrite the file.
    if (credentials.status != KeychainStatus::success)
        return; // a damaged file is never overwritten
    if (credentials.items.isEmpty() && credentials.removals.isEmpty())
        return;
    bool changed = false;
    QJsonArray keptItems;
    // Each entry is handled on its own: a refused put keeps just that entry in the file.
    for (const QJsonValue& item : std::as_const(credentials.items)) {
        if (servicePut(service, serviceOf(item), accountOf(item), passwordOf(item)) == KeychainStatus::success)
            changed = true;
        else
            keptItems.append(item);
    }
    QJsonArray keptRemovals;
    for (const QJsonValue& removal : std::as_const(credentials.removals)) {
        QString ignored;
        const KeychainStatus status = serviceRemove(service, serviceOf(removal), accountOf(removal), &ignored);
        // A keyring that no longer holds the item counts as done, so the note is dropped.
        if (status == KeychainStatus::success || status == KeychainStatus::itemNotFound)
            changed = true;
        else
            keptRemovals.append(removal);
    }
    // Nothing moved: the file is left as it is instead of being rewritten unchanged.
    if (!changed)
        return;
    credentials.items = keptItems;
    credentials.removals = keptRemovals;
    // When this save fails, the file still has the old entries, and they are put into the keyring
    // again on the next drain.
    saveFile(path, credentials);
}

// Set for the life of the process, so the console line appears once.
std::atomic<bool> fallbackAnnounced {false};

void announceFallback(const QString& reason, const QString& file)
{
    if (!fallbackAnnounced.exchange(true))
        consoleLine(QStringLiteral("No Secret Service could be reached (%1); passwords are kept in %2")
                        .arg(reason, file));
}

// The file a password was last written to in place of the keyring (empty
// while none was); the first such write is told to the user.
std::mutex keptInFileMutex;
QString keptInFile;

// keptInFile always takes the latest file, but only the change from empty posts the notification,
// and that post happens after the lock is released.
void notePasswordKeptInFile(const QString& file)
{
    {
        std::lock_guard lock(keptInFileMutex);
        const bool first = keptInFile.isEmpty();
        keptInFile = file;
        if (!first)
            return;
    }
    // Skipped when there is no application object.
    if (QCoreApplication::instance())
        runOnMain([file] {
            NotificationHub::defaultHub().post(notify::passwordKeptInFile, PayloadPasswordKeptInFile {file});
        });
}

QString messageFor(KeychainStatus status, const QString& detail)
{
    return detail.isEmpty() ? UtilKeychain::statusText(status) : detail;
}

} // namespace

// Where one operation finds the items: the keyring (when it is used and
// answers), the credentials file (in the file mode, and in the automatic mode
// always, since passwords saved during an outage stay there until the keyring
// is back), with the lock held for the whole operation.
struct UtilKeychain::Places {
    // Acquired as the first member, so the file and keyring work in places() already happens under
    // the lock.
    std::unique_lock<std::mutex> lock {keychainMutex};
    SecretService* secrets = nullptr; // owned reference
    bool usesFile = false;
    Credentials file;

    Places() = default;
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;
    ~Places()
    {
        if (secrets)
            libsecret().objectUnref(secrets);
    }

    // Returns -1 when the file is not in use or could not be read, so a damaged file never answers
    // for an item.
    int fileIndex(const QString& service, const QString& account) const
    {
        if (!usesFile || file.status != KeychainStatus::success)
            return -1;
        return indexOf(file.items, service, account);
    }
};

std::unique_ptr<UtilKeychain::Places> UtilKeychain::places() const
{
    auto places = std::make_unique<Places>();
    // The keyring is connected before the file is loaded, so drainFile can move the file's entries
    // into it while the lock is held.
    if (m_backend != Backend::file) {
        QString reason;
        // A reachability check that answers false skips connecting altogether, and the reason then
        // reads "switched off".
        if (m_backend == Backend::automatic && m_serviceReachable && !m_serviceReachable())
            reason = QStringLiteral("switched off");
        else
            places->secrets = connectService(&reason);
        // Only the automatic mode announces the fallback; secretService mode has no file to fall
        // back on.
        if (!places->secrets && m_backend == Backend::automatic)
            announceFallback(reason, m_file);
    }
    // The automatic and file modes both load the file.
    if (m_backend != Backend::secretService) {
        places->usesFile = true;
        places->file = loadFile(m_file);
        if (places->secrets)
            drainFile(places->secrets, m_file, places->file);
    }
    return places;
}

// An empty path selects the default file in the application data folder.
UtilKeychain::UtilKeychain(Backend backend, QString credentialsFile)
    : m_backend(backend), m_file(credentialsFile.isEmpty() ? defaultCredentialsFile() : std::move(credentialsFile))
{
}

void UtilKeychain::setSecretServiceReachable(std::function<bool()> reachable)
{
    m_serviceReachable = std::move(reachable);
}

QString UtilKeychain::passwordFileInUse()
{
    std::lock_guard lock(keptInFileMutex);
    return keptInFile;
}

QString UtilKeychain::defaultCredentialsFile()
{
    return applicationDataFolder() + QStringLiteral("/credentials");
}

QString UtilKeychain::statusText(KeychainStatus status)
{
    switch (status) {
    case KeychainStatus::success:
        return QStringLiteral("No error.");
    case KeychainStatus::itemNotFound:
        return QStringLiteral("The specified item could not be found in the keychain.");
    case KeychainStatus::duplicateItem:
        return QStringLiteral("The specified item already exists in the keychain.");
    case KeychainStatus::locked:
        return QStringLiteral("The keychain is locked.");
    case KeychainStatus::notAvailable:
        return QStringLiteral("No keychain is available.");
    case KeychainStatus::badData:
        return QStringLiteral("The stored item could not be read.");
    case KeychainStatus::ioError:
        return QStringLiteral("The keychain could not be read or written.");
    }
    return QString();
}

KeychainStatus UtilKeychain::add(const QString& service, const QString& account, const QString& value) const
{
    QString detail;
    KeychainStatus status = KeychainStatus::notAvailable;
    const auto at = places();
    // The file is checked before the keyring: an entry there gives duplicateItem even when the
    // keyring answers.
    if (at->fileIndex(service, account) >= 0) {
        status = KeychainStatus::duplicateItem; // kept in the file (the keyring refused it)
    } else if (at->secrets) {
        status = serviceAdd(at->secrets, service, account, value, &detail);
    } else if (at->usesFile) {
        status = at->file.status;
        if (status == KeychainStatus::success) {
            at->file.items.append(fileItem(service, account, value));
            // The file's copy replaces whatever the keyring holds later on.
            if (const int noted = indexOf(at->file.removals, service, account); noted >= 0)
                at->file.removals.removeAt(noted);
            status = saveFile(m_file, at->file) ? KeychainStatus::success : KeychainStatus::ioError;
            if (status == KeychainStatus::success && m_backend == Backend::automatic)
                notePasswordKeptInFile(m_file);
        }
    }
    if (status != KeychainStatus::success)
        consoleLine(QStringLiteral("Write failed: ") + messageFor(status, detail));
    return status;
}

KeychainStatus UtilKeychain::update(const QString& service, const QString& account, const QString& value) const
{
    QString detail;
    KeychainStatus status = KeychainStatus::notAvailable;
    const auto at = places();
    // The file's copy wins: when the file holds the item, only the file is rewritten and the
    // keyring is left alone.
    if (const int index = at->fileIndex(service, account); index >= 0) {
        at->file.items.replace(index, fileItem(service, account, value));
        status = saveFile(m_file, at->file) ? KeychainStatus::success : KeychainStatus::ioError;
        if (status == KeychainStatus::success && m_backend == Backend::automatic)
            notePasswordKeptInFile(m_file);
    } else if (at->secrets) {
        status = serviceUpdate(at->secrets, service, account, value, &detail);
    } else if (at->usesFile) {
        // No keyring and no file entry: itemNotFound, or the file's read error when the file could
        // not be read.
        status = at->file.status == KeychainStatus::success ? KeychainStatus::itemNotFound : at->file.status;
    }
    if (status != KeychainStatus::success)
        consoleLine(QStringLiteral("Read failed: ") + messageFor(status, detail));
    return status;
}

KeychainRead UtilKeychain::read(const QString& service, const QString& account) const
{
    QString detail;
    KeychainRead answer {KeychainStatus::notAvailable, std::nullopt};
    const auto at = places();
    // The file's copy is read first, since it is newer than anything the keyring holds for the
    // same pair.
    if (const int index = at->fileIndex(service, account); index >= 0) {
        answer = {KeychainStatus::success, passwordOf(at->file.items.at(index))};
    } else if (at->secrets) {
        answer = serviceRead(at->secrets, service, account, &detail);
    } else if (at->usesFile) {
        answer.status = at->file.status == KeychainStatus::success ? KeychainStatus::itemNotFound : at->file.status;
    }
    if (answer.status != KeychainStatus::success)
        consoleLine(QStringLiteral("Nothing was retrieved from the keychain. Status code ")
                    + QString::number(static_cast<int>(answer.status)));
    return answer;
}

KeychainStatus UtilKeychain::remove(const QString& service, const QString& account) const
{
    QString detail;
    KeychainStatus status = KeychainStatus::notAvailable;
    const auto at = places();
    // Both places are emptied: the file first, then the keyring.
    bool removedFromFile = false;
    bool fileChanged = false;
    if (const int index = at->fileIndex(service, account); index >= 0) {
        at->file.items.removeAt(index);
        removedFromFile = fileChanged = true;
    }
    // A removal is noted only in the automatic mode, with a readable file and no note already
    // present for the pair, so repeated failures add one entry at most.
    const bool noteForLater = m_backend == Backend::automatic && at->usesFile
                              && at->file.status == KeychainStatus::success
                              && indexOf(at->file.removals, service, account) < 0;
    if (at->secrets) {
        status = serviceRemove(at->secrets, service, account, &detail);
        // The keyring had no item but the file did, so the removal as a whole succeeded.
        if (status == KeychainStatus::itemNotFound && removedFromFile)
            status = KeychainStatus::success;
        // A keyring that refuses now (locked) is asked again next time.
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound && noteForLater) {
            at->file.removals.append(entry(service, account));
            fileChanged = true;
        }
    } else if (at->usesFile) {
        status = at->file.status;
        if (status == KeychainStatus::success)
            status = removedFromFile ? KeychainStatus::success : KeychainStatus::itemNotFound;
        // The keyring may hold an item of the address too; it goes once the
        // keyring answers again.
        if (noteForLater) {
            at->file.removals.append(entry(service, account));
            fileChanged = true;
        }
    }
    // A failed save turns the result into ioError only when an item was taken out of the file,
    // because that password is then still on disk; a failed note alone keeps the keyring's status.
    if (fileChanged && !saveFile(m_file, at->file) && removedFromFile) {
        status = KeychainStatus::ioError;
        detail.clear();
    }
    if (status != KeychainStatus::success)
        consoleLine(QStringLiteral("Remove failed: ") + messageFor(status, detail));
    return status;
}

// The void wrappers drop the status; add, update and remove have already logged any failure.
void UtilKeychain::addItem(const QString& service, const QString& account, const QString& value) const
{
    add(service, account, value);
}

void UtilKeychain::updateItem(const QString& service, const QString& account, const QString& value) const
{
    update(service, account, value);
}

std::optional<QString> UtilKeychain::readItem(const QString& service, const QString& account) const
{
    return read(service, account).value;
}

void UtilKeychain::removeItem(const QString& service, const QString& account) const
{
    remove(service, account);
}

void savePasswordAfterLogin(const UtilKeychain& keychain, const QString& email, const QString& password)
{
    // Reading first chooses between update and add. A read that fails for any reason, a locked
    // keyring included, leads to add.
    if (keychain.readItem(keychainService, email))
        keychain.updateItem(keychainService, email, password);
    else
        keychain.addItem(keychainService, email, password);
}

void savePasswordAfterChange(const UtilKeychain& keychain, const QString& email, const QString& password)
{
    // Changes only an item that can be read; when there is none, nothing is written.
    if (keychain.readItem(keychainService, email))
        keychain.updateItem(keychainService, email, password);
}

} // namespace zirv
