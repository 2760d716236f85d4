// zirv2cmd upload: files and folders taken as if dropped on the window, run by
// the window's engine until every file has ended.
//
//   check the paths (usage errors, nothing done yet)
//     -> the store: someone logged in?
//     -> the engine with run control: intake on a worker thread, the engine's
//        refreshes start the steps; each published change redraws the view
//     -> every item final and no log-in in flight: retry the failed ones
//        (--retry N) or end: rows, summary or JSON; status 0 or 1
//
// A failed backend step makes the engine log in again with the stored
// password; the run ends only once such a log-in has answered, so that the
// renewed token is stored (and a retry uses it).

#include "app/cli/Commands.h"
#include "app/cli/Engine.h"
#include "app/cli/Output.h"
#include "app/cli/ProgressView.h"
#include "app/cli/Terminal.h"
#include "app/core/Formatting.h"
#include "app/core/MainThread.h"
#include "sync/SyncSupport.h"
#include "upload/Checksum.h"
#include "upload/ContentCache.h"
#include "upload/MediaTypes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zirv::cli {

namespace {

namespace fs = std::filesystem;
using Tone = ProgressView::Tone;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A path as the user knows it: below the working folder relative to it,
// otherwise absolute.
QString displayPath(const fs::path& path)
{
    const QString text = QFile::decodeName(path.c_str());
    const QString here = QDir::currentPath() + QLatin1Char('/');
    return text.startsWith(here) ? text.mid(here.size()) : text;
}

// Zero when the file can be opened for reading, else the error.
int readError(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

struct Input {
    fs::path path; // absolute
    bool folder = false;
};

struct CheckedInputs {
    std::vector<Input> inputs;
    std::vector<fs::path> candidates; // every file the engine should take
    // What inside a folder was named like a file to take but cannot be (a
    // link to nothing, a folder that cannot be listed), with the reason.
    std::vector<ContentCache::Unreadable> unreadable;
    QStringList errors;
};

// Every path is checked before anything is done: a missing or unreadable
// path, a file the engine does not take, and a folder with nothing to take
// are usage errors.
CheckedInputs checkInputs(const std::vector<std::string>& arguments)
{
    CheckedInputs checked;
    std::set<fs::path> seen;
    const auto addCandidate = [&](const fs::path& file) {
        if (seen.insert(file).second)
            checked.candidates.push_back(file);
    };
    for (const std::string& argument : arguments) {
        const QString shown = QFile::decodeName(argument.c_str());
        struct stat info {};
        if (::stat(argument.c_str(), &info) != 0) {
            checked.errors << QStringLiteral("%1: %2").arg(shown, systemError(errno));
            continue;
        }
        const fs::path path = fs::absolute(fs::path(argument)).lexically_normal();
        if (S_ISDIR(info.st_mode)) {
            DIR* folder = ::opendir(path.c_str());
            if (!folder) {
                checked.errors << QStringLiteral("%1: %2").arg(shown, systemError(errno));
                continue;
            }
            ::closedir(folder);
            std::vector<ContentCache::Unreadable> unreadable;
            const std::vector<fs::path> files = ContentCache::collectMediaFiles(path, allowedExtensions(), &unreadable);
            const bool anyReadable = std::any_of(files.begin(), files.end(),
                                                 [](const fs::path& f) { return readError(f) == 0; });
            if (files.empty() && unreadable.empty()) {
                checked.errors << QStringLiteral("%1: nothing to upload in this folder (no .mp3, .m4a or .pdf files)")
                                      .arg(shown);
            } else if (!anyReadable) {
                checked.errors << QStringLiteral("%1: none of the files to upload in this folder can be read")
                                      .arg(shown);
            } else {
                checked.inputs.push_back({path, true});
                for (const fs::path& file : files)
                    addCandidate(file);
                checked.unreadable.insert(checked.unreadable.end(), unreadable.begin(), unreadable.end());
            }
        } else if (S_ISREG(info.st_mode)) {
            if (!mediaTypeForExtension(extensionOf(path))) {
                checked.errors << QStringLiteral("%1: not a file to upload (the name must end in .mp3, .m4a or .pdf)")
                                      .arg(shown);
            } else if (const int error = readError(path)) {
                checked.errors << QStringLiteral("%1: %2").arg(shown, systemError(error));
            } else {
                checked.inputs.push_back({path, false});
                addCandidate(path);
            }
        } else {
            checked.errors << QStringLiteral("%1: not a file or a folder").arg(shown);
        }
    }
    return checked;
}

struct Skipped {
    fs::path file;
    QString reason;
    // False for a file whose content another file brought already: nothing
    // of it is lost.
    bool lost = true;
};

QString stateName(ProcessingState state)
{
    switch (state) {
    case ProcessingState::processingCompletedError: return QStringLiteral("processingCompletedError");
    case ProcessingState::localGetFileDetails: return QStringLiteral("localGetFileDetails");
    case ProcessingState::serverVerifyChecksum: return QStringLiteral("serverVerifyChecksum");
    case ProcessingState::backblazeGetAuthorisation: return QStringLiteral("backblazeGetAuthorisation");
    case ProcessingState::backblazeGetBucketDetails: return QStringLiteral("backblazeGetBucketDetails");
    case ProcessingState::backblazeGetUploadUrl: return QStringLiteral("backblazeGetUploadUrl");
    case ProcessingState::backblazeUploadFile: return QStringLiteral("backblazeUploadFile");
    case ProcessingState::backblazeValidateFile: return QStringLiteral("backblazeValidateFile");
    case ProcessingState::serverWriteFileOwnership: return QStringLiteral("serverWriteFileOwnership");
    case ProcessingState::processingCompletedOK: return QStringLiteral("processingCompletedOK");
    case ProcessingState::processingAlreadyUploaded: return QStringLiteral("processingAlreadyUploaded");
    case ProcessingState::totalItemsAdded: break;
    }
    return QStringLiteral("unknown");
}

QString stateText(ProcessingState state)
{
    if (state == ProcessingState::processingAlreadyUploaded)
        return processingStateText(state) + QStringLiteral(" (already uploaded)");
    return processingStateText(state);
}

Tone toneOf(const mediaItemStatus& item)
{
    if (item.currentStatus == ProcessingState::processingCompletedError)
        return Tone::failed;
    if (!isPending(item.currentStatus))
        return Tone::done;
    return item.isCurrentlyProcessing ? Tone::running : Tone::waiting;
}

class UploadRun : public QObject {
public:
    UploadRun(const Invocation& invocation, CheckedInputs inputs)
        : m_invocation(invocation)
        , m_inputs(std::move(inputs))
        , m_view(viewMode(invocation), invocation.json ? stderr : stdout)
        , m_account(accountEnvironment())
        , m_cache(uploadEnvironment())
        , m_retriesLeft(invocation.retry)
    {
    }

    ~UploadRun() override
    {
        if (m_intake.joinable())
            m_intake.join();
    }

    int run()
    {
        if (m_invocation.timeoutSeconds)
            m_cache.timeoutOverride = std::chrono::seconds(*m_invocation.timeoutSeconds);
        m_cache.startLogin = [this](const QString& email, const QString& password) {
            m_loginInFlight = true;
            m_view.note(QStringLiteral("Logging in again as %1").arg(email));
            m_account.loginAccount(email, password);
        };
        m_subscription = NotificationHub::defaultHub().observe(notify::eventMessageNetwork, [this](const Notification& n) {
            const auto outcome = payloadOf<PayloadNotifyEventMessageNetwork>(n);
            if (!outcome || outcome->actionId != NotifyEventMessageTypeIdentifier::loginAccount)
                return;
            m_loginInFlight = false;
            if (!outcome->success)
                m_view.note(QStringLiteral("Logging in again failed: %1").arg(outcome->userMessage));
            scheduleCheck();
        });
        for (auto signal : {&ContentCache::statusListChanged, &ContentCache::processingSummaryListChanged,
                            &ContentCache::filesHadErrorsChanged})
            connect(&m_cache, signal, this, &UploadRun::scheduleCheck);
        m_redraw.setSingleShot(true);
        m_redraw.setInterval(100);
        connect(&m_redraw, &QTimer::timeout, this, [this] { showProgress(m_cache.mediaItemsList.snapshot()); });

        startIntake();
        m_wait.run();
        return finish();
    }

private:
    static ProgressView::Mode viewMode(const Invocation& invocation)
    {
        if (invocation.json)
            return isTerminal(stderr) ? ProgressView::Mode::live : ProgressView::Mode::quiet;
        return isTerminal(stdout) ? ProgressView::Mode::live : ProgressView::Mode::lines;
    }

    // The window's engine, without the scheduler (this client runs it in
    // "sync" only).
    static UploadEnvironment uploadEnvironment()
    {
        UploadEnvironment environment;
        environment.holder = &CoreDataShared::shared();
        environment.hub = &NotificationHub::defaultHub();
        environment.now = sync::systemClock();
        environment.scheduler = nullptr;
        environment.runControl = true;
        environment.pendingTransfers = PendingTransfers::processWide();
        return environment;
    }

    // As a drop does: on another thread than the main one, files and folders
    // in the order given; then what was not taken, and why.
    void startIntake()
    {
        m_intake = std::thread([this] {
            for (const Input& input : m_inputs.inputs) {
                if (input.folder)
                    m_cache.addMediaFolder(input.path);
                else
                    m_cache.addMediaFile(input.path);
            }
            // Only the members fixed at intake are read here.
            const std::vector<MediaItemRef> items = m_cache.mediaItemsList.snapshot();
            std::set<fs::path> taken;
            for (const MediaItemRef& item : items)
                taken.insert(item->fileLocation);
            std::vector<Skipped> skipped;
            for (const ContentCache::Unreadable& entry : m_inputs.unreadable)
                skipped.push_back({entry.path, entry.reason});
            for (const fs::path& file : m_inputs.candidates) {
                if (taken.count(file))
                    continue;
                const std::optional<FileChecksum> checksum = fileChecksum(file);
                Skipped entry {file, QStringLiteral("it cannot be read")};
                if (checksum) {
                    entry.reason = QStringLiteral("it changed while it was read");
                    for (const MediaItemRef& item : items)
                        if (item->checksum == checksum->checksum) {
                            entry.reason = QStringLiteral("same content as %1").arg(displayPath(item->fileLocation));
                            entry.lost = false;
                        }
                }
                skipped.push_back(std::move(entry));
            }
            runOnMain(this, [this, skipped = std::move(skipped)] {
                m_skipped = skipped;
                // A file that was not uploaded is named on standard error
                // whatever the view; a duplicate is only a note.
                for (const Skipped& s : m_skipped) {
                    const QString line = QStringLiteral("Skipped %1: %2").arg(displayPath(s.file), s.reason);
                    if (s.lost)
                        printError(line);
                    else
                        m_view.note(line);
                }
                m_intakeDone = true;
                scheduleCheck();
            });
        });
    }

    // Checks run on a turn of their own, never inside the engine's refresh.
    void scheduleCheck()
    {
        if (m_checkQueued)
            return;
        m_checkQueued = true;
        runOnMain(this, [this] {
            m_checkQueued = false;
            check();
        });
    }

    void check()
    {
        if (m_wait.finished())
            return;
        const std::vector<MediaItemRef> items = m_cache.mediaItemsList.snapshot();
        showProgress(items);
        if (!m_intakeDone || m_loginInFlight)
            return;
        const bool allFinal = std::all_of(items.begin(), items.end(), [](const MediaItemRef& item) {
            return !isPending(item->currentStatus) && !item->isCurrentlyProcessing;
        });
        if (!allFinal) {
            m_settled = false;
            return;
        }
        if (!m_settled) {
            // A failure may just have made the engine read the stored password
            // on a pool thread to log in again: let that read hand over first.
            QThreadPool::globalInstance()->waitForDone();
            m_settled = true;
            scheduleCheck();
            return;
        }
        const auto failed = std::count_if(items.begin(), items.end(), [](const MediaItemRef& item) {
            return item->currentStatus == ProcessingState::processingCompletedError;
        });
        if (failed > 0 && m_retriesLeft > 0) {
            --m_retriesLeft;
            ++m_retries;
            m_settled = false;
            m_view.note(QStringLiteral("Retrying %1 failed %2 (retry %3 of %4)")
                            .arg(failed)
                            .arg(failed == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                            .arg(m_retries)
                            .arg(m_invocation.retry));
            m_cache.retryFailedFiles();
            return;
        }
        m_wait.finish();
    }

    // The view is shown at most ten times a second on a terminal: the rows of
    // thousands of files are not rebuilt for every progress report.
    void showProgress(const std::vector<MediaItemRef>& items)
    {
        if (m_view.due())
            m_view.update(rows(items), summary(items));
        else if (m_view.mode() == ProgressView::Mode::live && !m_redraw.isActive())
            m_redraw.start();
    }

    std::vector<ProgressView::Row> rows(const std::vector<MediaItemRef>& items)
    {
        // The texts that never change for a file are made once (the list
        // only grows, so positions are stable).
        for (size_t i = m_fixedTexts.size(); i < items.size(); ++i)
            m_fixedTexts.push_back({displayPath(items[i]->fileLocation), byteCountString(items[i]->size)});
        std::vector<ProgressView::Row> rows;
        rows.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const mediaItemStatus& item = *items[i];
            rows.push_back({stateText(item.currentStatus), m_fixedTexts[i].first, m_fixedTexts[i].second,
                            item.errorMessage, toneOf(item)});
        }
        return rows;
    }

    QString summary(const std::vector<MediaItemRef>& items) const
    {
        int64_t bytes = 0;
        int added = 0, already = 0, failed = 0, toGo = 0;
        for (const MediaItemRef& item : items) {
            bytes += item->size;
            switch (item->currentStatus) {
            case ProcessingState::processingCompletedOK: ++added; break;
            case ProcessingState::processingAlreadyUploaded: ++already; break;
            case ProcessingState::processingCompletedError: ++failed; break;
            default: ++toGo; break;
            }
        }
        QStringList parts;
        if (added)
            parts << QStringLiteral("%1 added").arg(added);
        if (already)
            parts << QStringLiteral("%1 already uploaded").arg(already);
        if (failed)
            parts << QStringLiteral("%1 failed").arg(failed);
        if (toGo)
            parts << QStringLiteral("%1 to go").arg(toGo);
        QString text = QStringLiteral("%1 %2, %3")
                           .arg(items.size())
                           .arg(items.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                                byteCountString(bytes));
        if (!parts.isEmpty())
            text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
        if (!m_intakeDone)
            text += QStringLiteral(" (still reading files)");
        if (m_retries > 0)
            text += QStringLiteral(" (%1 %2)").arg(m_retries).arg(m_retries == 1 ? QStringLiteral("retry")
                                                                                   : QStringLiteral("retries"));
        return text;
    }

    int finish()
    {
        m_redraw.stop();
        const std::vector<MediaItemRef> items = m_cache.mediaItemsList.snapshot();
        if (m_view.mode() != ProgressView::Mode::quiet)
            m_view.update(rows(items), summary(items));
        m_view.finish();
        const bool allWell = !items.empty() && std::all_of(items.begin(), items.end(), [](const MediaItemRef& item) {
            return item->currentStatus == ProcessingState::processingCompletedOK
                || item->currentStatus == ProcessingState::processingAlreadyUploaded;
        });
        if (m_invocation.json) {
            QJsonArray rows;
            for (const MediaItemRef& item : items)
                rows.append(QJsonObject {
                    {QStringLiteral("file"), QFile::decodeName(item->fileLocation.c_str())},
                    {QStringLiteral("checksum"), item->checksum},
                    {QStringLiteral("storageName"), item->backblazeFileName},
                    {QStringLiteral("state"), stateName(item->currentStatus)},
                    {QStringLiteral("stateText"), processingStateText(item->currentStatus)},
                    {QStringLiteral("message"), item->errorMessage},
                    {QStringLiteral("title"), item->itemMetadataTitle},
                    {QStringLiteral("artist"), item->itemMetadataArtist},
                    {QStringLiteral("album"), item->itemMetadataAlbum},
                });
            QJsonArray skipped;
            for (const Skipped& s : m_skipped)
                skipped.append(QJsonObject {{QStringLiteral("file"), QFile::decodeName(s.file.c_str())},
                                            {QStringLiteral("reason"), s.reason}});
            printJson({{QStringLiteral("items"), rows},
                       {QStringLiteral("skipped"), skipped},
                       {QStringLiteral("retries"), m_retries}});
        }
        if (items.empty())
            printError(QStringLiteral("no file was taken"));
        // A file of a folder that could not be taken fails the run too.
        const bool anyLost = std::any_of(m_skipped.begin(), m_skipped.end(), [](const Skipped& s) { return s.lost; });
        return allWell && !anyLost ? exitDone : exitFailed;
    }

    const Invocation& m_invocation;
    const CheckedInputs m_inputs;
    ProgressView m_view;
    SyncAccount m_account;
    ContentCache m_cache;
    NotificationHub::Subscription m_subscription;
    std::thread m_intake;
    QTimer m_redraw;
    EventWait m_wait;
    std::vector<Skipped> m_skipped;
    std::vector<std::pair<QString, QString>> m_fixedTexts; // path and size, by list position
    int m_retriesLeft = 0;
    int m_retries = 0;
    bool m_intakeDone = false;
    bool m_loginInFlight = false;
    bool m_checkQueued = false;
    bool m_settled = false;
};

} // namespace

int runUpload(const Invocation& invocation)
{
    CheckedInputs inputs = checkInputs(invocation.arguments);
    if (!inputs.errors.isEmpty()) {
        for (const QString& error : inputs.errors)
            printError(error);
        return exitUsage;
    }
    if (!openStoreForCommand())
        return exitFailed;
    if (!isUserLoggedIn())
        return notLoggedIn();
    return UploadRun(invocation, std::move(inputs)).run();
}

} // namespace zirv::cli
