#pragma once
// What the drop zone does with a drop: decides, item by item, what each
// dropped URL is, and hands every accepted file or folder to the upload
// engine's intake on a worker thread.
//
// A drop on Linux is a QMimeData carrying file URLs. Each URL is read in one
// of two forms:
//
// - Typed (the usual case): a URL of a local file or folder that exists is
//   typed with QMimeDatabase (by name and content). "audio/mpeg",
//   "audio/mp4", "audio/x-m4a" and "application/pdf" are taken as files,
//   "inode/directory" as a folder; any other type is reported on the console
//   as "onDrop INVALID identifier = <type>" and not taken.
// - File reference (the fallback): a URL the database cannot type, i.e. one
//   that does not name an existing local file, or whose type is only the
//   generic "application/octet-stream". Its extension decides, exactly and
//   case-sensitively: "mp3", "m4a" or "pdf" is a file; otherwise a folder if
//   it names a directory; otherwise "something ignored: <URL>" is printed
//   (as for every URL that is not a local file: nothing else can be read).
//
// isAddingFiles is true while a drop's items are being looked at; the intake
// itself (hashing every file, which may take long) runs on a worker thread
// afterwards, so the window never waits on it.

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <functional>

class QMimeData;

namespace zirv {
class ContentCache;
}

namespace zirv::window {

class DropIntake : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAddingFiles READ isAddingFiles NOTIFY isAddingFilesChanged)

public:
    // Where accepted items go; called on a worker thread of this intake.
    struct Target {
        std::function<void(const std::filesystem::path&)> addMediaFile;
        std::function<void(const std::filesystem::path&)> addMediaFolder;
        // Asks a take still running to end early (the intake is going); called
        // on the main thread while a worker may be inside one of the above.
        std::function<void()> stop;
    };
    // The engine's addMediaFile and addMediaFolder. The engine must outlive
    // the intake.
    static Target targetFor(ContentCache& cache);

    explicit DropIntake(Target target, QObject* parent = nullptr);
    // Starts none of the items still queued, asks the one being taken to stop
    // and waits for it: closing the window never waits for a whole folder.
    ~DropIntake() override;

    // True when the drag carries file URLs (what a drop could take).
    static bool canAccept(const QMimeData& data);

    // A drop: each URL in its form (see the top of this file). Answers
    // whether the drop was accepted: some URL was taken, or the drop carried
    // typed items at all (the typed form reports every drop as accepted).
    bool drop(const QMimeData& data);
    bool drop(const QList<QUrl>& urls);
    // The fallback form for every URL (typing nothing). Accepted only if a
    // file was taken.
    bool dropFileReferences(const QList<QUrl>& urls);

    bool isAddingFiles() const { return m_isAddingFiles; }

    // The pool the intake runs on (one item at a time, in drop order).
    QThreadPool& workers() { return m_workers; }
    // Items handed over and not yet taken in.
    int pendingItems() const { return m_pending.load(); }

signals:
    void isAddingFilesChanged();
    // An item has been taken in (or dropped by the engine); on the main thread.
    void itemTaken();

private:
    enum class Kind { file, folder };
    enum class Outcome { file, folder, invalid, untyped };
    Outcome typed(const QUrl& url) const;
    // The fallback rules for one URL; true when a file was taken.
    bool takeReference(const QUrl& url);
    void hand(Kind kind, const QUrl& url);
    void setAddingFiles(bool adding);

    Target m_target;
    bool m_isAddingFiles = false;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_closing{false};
    QThreadPool m_workers;
};

} // namespace zirv::window
