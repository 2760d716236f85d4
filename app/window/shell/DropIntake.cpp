/*
 * Sorts each dropped URL into a file, a folder or nothing, and queues each accepted one on a
 * one-thread pool whose worker passes its path to the Target callbacks. drop types each URL first
 * and sends the ones the MIME database cannot name through takeReference; dropFileReferences uses
 * takeReference alone. Both end in hand, which counts the item as pending and later emits
 * itemTaken on the main thread.
 */
#include "DropIntake.h"

#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "upload/ContentCache.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>

namespace zirv::window {

DropIntake::Target DropIntake::targetFor(ContentCache& cache)
{
    // Each callback holds cache by reference, so a worker may call into it until the destructor's
    // waitForDone returns.
    return Target{
        [&cache](const std::filesystem::path& location) { cache.addMediaFile(location); },
        [&cache](const std::filesystem::path& location) { cache.addMediaFolder(location); },
        [&cache] { cache.stopIntake(); },
    };
}

DropIntake::DropIntake(Target target, QObject* parent) : QObject(parent), m_target(std::move(target))
{
    // One item at a time: items enter the list in drop order, and a core is
    // left to the transfers and the window.
    m_workers.setMaxThreadCount(1);
}

DropIntake::~DropIntake()
{
    // Set first so that a started task skips its take. clear then drops tasks that have not
    // started, stop interrupts the one inside a take, and waitForDone blocks until that worker
    // returns.
    m_closing.store(true);
    m_workers.clear();
    if (m_target.stop)
        m_target.stop();
    m_workers.waitForDone();
}

bool DropIntake::canAccept(const QMimeData& data)
{
    return data.hasUrls() && !data.urls().isEmpty();
}

bool DropIntake::drop(const QMimeData& data)
{
    return drop(data.urls());
}

DropIntake::Outcome DropIntake::typed(const QUrl& url) const
{
    // Non-local URLs, missing paths and paths typed only as the generic default all fall back to
    // takeReference.
    if (!url.isLocalFile())
        return Outcome::untyped;
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return Outcome::untyped;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(info);
    if (!type.isValid() || type.isDefault())
        return Outcome::untyped;
    const QString name = type.name();
    if (name == QLatin1String("audio/mpeg") || name == QLatin1String("audio/mp4")
        || name == QLatin1String("audio/x-m4a") || name == QLatin1String("application/pdf"))
        return Outcome::file;
    if (name == QLatin1String("inode/directory"))
        return Outcome::folder;
    // A recognised but unwanted type still counts as typed, so drop reports the drop as accepted
    // even though nothing is handed over.
    consoleLine(QStringLiteral("onDrop INVALID identifier = ") + name);
    return Outcome::invalid;
}

bool DropIntake::drop(const QList<QUrl>& urls)
{
    setAddingFiles(true);
    bool anyTyped = false;
    bool fileTaken = false;
    for (const QUrl& url : urls) {
        switch (typed(url)) {
        case Outcome::file:
            anyTyped = true;
            hand(Kind::file, url);
            break;
        case Outcome::folder:
            anyTyped = true;
            hand(Kind::folder, url);
            break;
        case Outcome::invalid:
            anyTyped = true;
            break;
        case Outcome::untyped:
            fileTaken = takeReference(url) || fileTaken;
            break;
        }
    }
    setAddingFiles(false);
    return anyTyped || fileTaken;
}

bool DropIntake::dropFileReferences(const QList<QUrl>& urls)
{
    setAddingFiles(true);
    bool fileTaken = false;
    for (const QUrl& url : urls)
        fileTaken = takeReference(url) || fileTaken;
    setAddingFiles(false);
    return fileTaken;
}

bool DropIntake::takeReference(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // Only local files can be read.
    if (!url.isLocalFile()) {
        consoleLine(QStringLiteral("something ignored: ") + url.toString());
        return false;
    }
    const QString path = url.path();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The extension is taken only when the last dot follows the last slash: /music/song.mp3 gives
    // mp3, /a.b/c gives none, and Song.MP3 gives MP3, which matches nothing.
    const QString extension = dot > slash ? path.mid(dot + 1) : QString();
    if (extension == QLatin1String("mp3") || extension == QLatin1String("m4a") || extension == QLatin1String("pdf")) {
        hand(Kind::file, url);
        return true;
    }
    if (QFileInfo(url.toLocalFile()).isDir()) {
        hand(Kind::folder, url);
        // A folder is handed over yet reported as no file taken, so dropFileReferences with only
        // folders answers false.
        return false;
    }
    consoleLine(QStringLiteral("something ignored: ") + url.toString());
    return false;
}

void DropIntake::hand(Kind kind, const QUrl& url)
{
    // The path is built before queueing, from the file name's encoded 8-bit form, so the worker
    // never touches the QUrl.
    const std::filesystem::path location(QFile::encodeName(url.toLocalFile()).toStdString());
    m_pending.fetch_add(1);
    runOnPool(m_workers, [this, kind, location] {
        const auto& take = kind == Kind::file ? m_target.addMediaFile : m_target.addMediaFolder;
        // When closing, the take is skipped, but the pending count still drops and itemTaken is
        // still emitted.
        if (take && !m_closing.load())
            take(location);
        m_pending.fetch_sub(1);
        runOnMain(this, [this] { emit itemTaken(); });
    });
}

void DropIntake::setAddingFiles(bool adding)
{
    // Emits only on a real change, so each drop brackets its work with one true and one false
    // notification.
    if (adding == m_isAddingFiles)
        return;
    m_isAddingFiles = adding;
    emit isAddingFilesChanged();
}

} // namespace zirv::window
