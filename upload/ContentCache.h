#pragma once
// The upload engine: the ordered list of upload items for the life of the
// process, the intake that turns dropped files and folders into items, the
// steps that move each item on, the run control that starts them, and the
// rows the window shows.
//
// The class is spread over several files, one per concern:
//   ContentCache.cpp            construction and the display rows
//   ContentCacheRunControl.cpp  refresh, the announcements it hears, the
//                               heartbeat and retryFailedFiles
//   ContentCacheIntake.cpp      addMediaFile, addMediaFolder, collectMediaFiles
//   ContentCacheMetadata.cpp    the step localGetFileDetails
//   ContentCacheOwnership.cpp   the backend steps serverVerifyChecksum and
//                               serverWriteFileOwnership, markItemFailed
//   ContentCacheStorage.cpp     the five cloud-storage steps
//
// Run control: there is no loop and no worker pool of items. Every change to
// an item ends with "userDataStoreModified"; the engine hears it (and
// "accountDataStoreModified") and refreshes on a later turn. One refresh
// reads the account record, rebuilds the rows and, for each pending state in
// order, starts that state's step for its smallest waiting item unless an
// item in that state is already running:
//
//   step ends ──▶ "userDataStoreModified" ──▶ refresh (main) ──▶ starts at most
//        ▲                                                      one step per state
//        └──────────────────────────────────────────────────────────┘
//
// So items move through the chain one behind the other, several steps at
// once but never two in the same step. The home panel (the logged-in state
// and the logged-out account actions), the rows, the summary and
// filesHadErrors are published as Qt properties, assigned (and signalled)
// only when they changed.
//
// Threads: intake may be called from any thread, several at once; everything
// else is called on the main thread. Work off the main thread (hashing, tag
// and document parsing, the keychain read of a re-login) hands its results
// back to the main thread before they touch an item's members or a
// notification is posted.

#include "app/core/NotificationHub.h"
#include "app/core/PanelMenuAction.h"
#include "backend/credentials/UtilKeychain.h"
#include "backend/exchange/BackendExchange.h"
#include "backend/net/Cancelable.h"
#include "backend/net/HttpClient.h"
#include "store/CoreDataController.h"
#include "sync/SyncSupport.h"
#include "upload/Checksum.h"
#include "upload/MediaItemStatus.h"
#include "upload/MediaMetadata.h"
#include "upload/PendingTransfers.h"
#include "upload/ReadAhead.h"
#include "upload/TransferSha1.h"
#include "upload/util/ThreadSafeArray.h"
#include "upload/util/UtilInternalId.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zirv::sync {
class SyncManager;
}

namespace zirv {

// What the engine reads and pokes besides its items. Tests build their own.
struct UploadEnvironment {
    CoreDataShared* holder = nullptr;        // the store holding the account record
    NotificationHub* hub = nullptr;          // where announcements are posted and heard
    sync::Clock now;                         // the current time
    sync::SyncManager* scheduler = nullptr;  // poked by the heartbeat; none: no poke
    UtilKeychain keychain;                   // where a re-login finds the password
    // Transfers begun and not yet registered; none: not kept.
    std::shared_ptr<PendingTransfers> pendingTransfers;
    // False: the owner starts the steps itself (tests, benchmarks). Nothing
    // is heard, no heartbeat runs, and refresh runs only when called.
    bool runControl = true;

    // The process-wide store, hub, clock, scheduler and keychain, with run
    // control. Call on the main thread (it makes the scheduler on first use).
    static UploadEnvironment processWide();
};

class ContentCache : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString panelTitle READ panelTitle NOTIFY panelTitleChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(QString panelMenuActionsGroupTitle READ panelMenuActionsGroupTitle NOTIFY panelMenuActionsGroupTitleChanged)
    Q_PROPERTY(zirv::PanelMenuActions panelMenuActionsGroup READ panelMenuActionsGroup NOTIFY panelMenuActionsGroupChanged)
    Q_PROPERTY(std::vector<zirv::statusListItem> statusList READ statusList NOTIFY statusListChanged)
    Q_PROPERTY(std::vector<zirv::processingSummaryListItem> processingSummaryList READ processingSummaryList
                   NOTIFY processingSummaryListChanged)
    Q_PROPERTY(bool filesHadErrors READ filesHadErrors NOTIFY filesHadErrorsChanged)

public:
    // The engine of the program: with run control it hears its announcements,
    // starts the 30-second heartbeat and refreshes once before returning.
    // Construct it once the store has loaded: a refresh before that finds no
    // account record and starts the steps with an all-zero token. `reader`
    // reads media metadata (the program's TagLib and poppler reader when none
    // is given). Main thread.
    explicit ContentCache(UploadEnvironment environment = UploadEnvironment::processWide(),
                          std::shared_ptr<MediaMetadataReader> reader = nullptr, QObject* parent = nullptr);
    // An engine whose steps its owner starts (tests, benchmarks): posts to
    // `hub`, reads the process-wide store when refresh is called, and has no
    // run control and no scheduler.
    explicit ContentCache(NotificationHub& hub, std::shared_ptr<MediaMetadataReader> reader = nullptr,
                          QObject* parent = nullptr);
    // Aborts requests and transfers in flight (nothing of them is delivered
    // afterwards) and waits for work still running on worker threads.
    ~ContentCache() override;

    // --- run control: main thread ---

    // One pass: reads the account record (suffix text, access token, and a
    // log-in again when retryLogin is set), rebuilds the rows and starts the
    // steps (see the top of this file), then publishes what changed. Without
    // a store it prints "Unable to create a private context" and does
    // nothing else.
    void refresh();
    // Hears "userDataStoreModified" and "accountDataStoreModified": queues a
    // refresh on a later turn. Announcements heard before that refresh runs
    // are answered by it (one refresh reads every change made so far).
    void onNotification(const Notification& notification);
    // Puts every failed item back into localGetFileDetails with an empty
    // message; "userDataStoreModified" follows one second later.
    void retryFailedFiles();
    // Starts a log-in with the stored credentials; the composition root wires
    // it to the account operations. Called by a refresh that finds retryLogin
    // set, an account record with an e-mail address and a password stored for
    // it. Nothing is started while it is empty.
    std::function<void(const QString& email, const QString& password)> startLogin;
    // Every 30 seconds: the scheduler's user-data read is made due now and
    // its heartbeat fired at once.
    QTimer& heartbeatTimer() { return m_heartbeatTimer; }
    // One heartbeat now (the regular ones go on).
    void fireHeartbeat();

    // --- published: main thread ---
    //
    // Each refresh publishes, in this order, the home panel (panelTitle,
    // isLoggedIn, panelMenuActionsGroupTitle, panelMenuActionsGroup), then
    // the rows, the summary and filesHadErrors; a member is assigned, and
    // its signal emitted, only when it changed.

    // The home panel's title ("Home"); no view shows it.
    const QString& panelTitle() const { return m_panelTitle; }
    // Someone is logged in (the account record holds a token).
    bool isLoggedIn() const { return m_isLoggedIn; }
    // The title of the account actions: "Account Actions" (localised) while
    // nobody is logged in, empty otherwise.
    const QString& panelMenuActionsGroupTitle() const { return m_panelMenuActionsGroupTitle; }
    // The home panel's actions. Logged in: none. Logged out: log in (id 1)
    // and create account (id 2), by displayOrder; the row counter restarts at
    // 1 before they are built, so the rows of the pass follow them. Their
    // handlers post "notifyEventInvokePanelLoginAccount" and
    // "notifyEventActionCreateAccount" (target homeView) on the main thread
    // 0.1 s after being called.
    const PanelMenuActions& panelMenuActionsGroup() const { return m_panelMenuActionsGroup; }
    // The logged-out actions as the refresh builds them (ids from internalId).
    PanelMenuActions buildHomePanelActions(bool loggedIn);


    // One row per item, by state and then size (ties keep list order).
    const std::vector<statusListItem>& statusList() const { return m_statusList; }
    // The total row, the errors, each pending state, the two final states.
    const std::vector<processingSummaryListItem>& processingSummaryList() const { return m_processingSummaryList; }
    // Some item has failed (the retry is worth offering).
    bool filesHadErrors() const { return m_filesHadErrors; }

signals:
    void panelTitleChanged();
    void isLoggedInChanged();
    void panelMenuActionsGroupTitleChanged();
    void panelMenuActionsGroupChanged();
    void statusListChanged();
    void processingSummaryListChanged();
    void filesHadErrorsChanged();

public:
    // --- intake: any thread, while the engine lives ---

    // Takes one file: a regular file with an accepted extension whose content
    // is not already in the list becomes a new item in localGetFileDetails,
    // and "userDataStoreModified" is posted on the main thread. Anything else
    // is dropped without trace.
    // A link at `location` is followed unless `links` refuses it.
    void addMediaFile(const std::filesystem::path& location, Links links = Links::follow);

    // Takes every acceptable file below a folder, in collectMediaFiles order,
    // on the calling thread.
    void addMediaFolder(const std::filesystem::path& location);
    // From now on intake takes nothing: a folder being taken ends before its
    // next file. For the window's close, before the engine goes. Any thread.
    void stopIntake() { m_intakeStopped.store(true); }

    // The files below `folder` whose extension is allowed: the results of the
    // sub-folders first, each as a block in listing order, then the folder's
    // own files in listing order. Hidden entries count. Symbolic links to
    // folders are not followed (a link to a parent would never end); only
    // regular files are taken, and a link to one only when the file lies
    // below `folder`. Paths are listed without links (from the folder's own
    // path on), each file once. A folder that cannot be
    // listed is reported on the console and contributes nothing. When
    // `unreadable` is given, it receives what could not be taken though its
    // name is acceptable (a link to nothing, something other than a file) and
    // every folder below that could not be listed, each with the reason.
    struct Unreadable {
        std::filesystem::path path;
        QString reason;
    };
    static std::vector<std::filesystem::path>
    collectMediaFiles(const std::filesystem::path& folder, std::span<const std::string_view> allowedExtensions,
                      std::vector<Unreadable>* unreadable = nullptr);

    // --- display rows: main thread ---

    // One row per item, by state and then size (ties keep list order). The
    // refresh builds the same rows from its own ordering of the list.
    std::vector<statusListItem> buildStatusList(const std::vector<MediaItemRef>& items);
    // The total row, then one row per state present: 0, 1 to 8, 9, 10.
    std::vector<processingSummaryListItem>
    buildProcessingSummary(const std::vector<MediaItemRef>& items);

    // --- steps: main thread ---

    // Reads the item's descriptive metadata on a worker thread, then writes it
    // to the item on the main thread and moves the item to
    // serverVerifyChecksum; "userDataStoreModified" follows one second later.
    // A reader that cannot read at all (MediaMetadataReader::failure) ends the
    // item in processingCompletedError with its reason instead.
    // Returns at once. An id not in the list, or an item whose running mark
    // is set, does nothing. A document whose attributes were read ahead (see
    // isDocumentReadAhead) is written and moved on before the call returns;
    // an audio file read ahead is written on a later turn, without a new read.
    void localGetFileDetails(const QString& itemId);
    // With run control, the attributes of a PDF document are read on a
    // worker thread from intake (and from a retry) on, so that its metadata
    // step need not wait for them. True once they have been read and the
    // file is still the one they were read from. Any thread.
    bool isDocumentReadAhead(const QString& itemId) const;

    // Every step below starts with the item whose uniqueId is `itemId` (an id
    // not in the list, or an item whose running mark is set, does nothing),
    // sets its running mark and returns at once. The outcome is applied to the
    // item on the main thread: its new state (and, on failure, errorMessage),
    // the running mark cleared, the item stored back and
    // "userDataStoreModified" posted. No outcome leaves the mark set.

    // Asks the backend whether the account already holds the item's content:
    // 4 -> backblazeGetAuthorisation, 3 -> processingAlreadyUploaded, anything
    // else -> markItemFailed.
    void serverVerifyChecksum(const QString& itemId);
    // Registers the stored file as the account's own: 3 -> processingCompletedOK,
    // another code -> processingCompletedError with errorMessage unchanged; a
    // failed exchange -> markItemFailed.
    void serverWriteFileOwnership(const QString& itemId);
    // The failure path of the two backend steps: processingCompletedError with
    // `message`, running mark cleared, and retryLogin set.
    void markItemFailed(const MediaItemRef& item, const QString& message);

    // The cloud-storage chain. Failures here do not set retryLogin.
    void backblazeGetAuthorisation(const QString& itemId);
    void backblazeGetBucketDetails(const QString& itemId);
    void backblazeGetUploadUrl(const QString& itemId);
    // Checks the upload host, obtains the file's SHA-1 (read on a worker
    // thread since the item entered the chain, and read again if the file has
    // changed since), then streams the file in the item's own transfer
    // session, showing the progress in errorMessage.
    void backblazeUploadFile(const QString& itemId);
    void backblazeValidateFile(const QString& itemId);

    // The step that moves on an item in `state`; none for a state in which
    // processing has ended.
    using Step = void (ContentCache::*)(const QString& itemId);
    static Step stepFor(ProcessingState state);

    // The access token sent in backend requests; all zeros until a refresh
    // has seen an account record carrying one. Main thread.
    QUuid itemAccessToken;
    // The account items added now belong to: the e-mail address (lower case)
    // of the account logged in at the last refresh; when none is,
    // nobodysItems() once one has been, else empty (the items then belong to
    // whoever logs in). Any thread.
    QString accountOfNewItems() const;
    static QString nobodysItems();
    // The message of an item stopped because its account is no longer the
    // one logged in.
    static QString accountGoneMessage();

    // Set by a failed backend step so that the next refresh that finds an
    // account record logs in again. Main thread.
    bool retryLogin = false;
    // When set, replaces the inactivity time-out of every request the steps
    // send (tests that need a short one).
    std::optional<std::chrono::seconds> timeoutOverride;
    // The origin of the storage authorisation (b2AuthorisationUrl() when empty).
    QString storageAuthorisationOrigin;

    // The request handles held: one per item whose backend or JSON storage
    // request is in flight. A step that has ended keeps none.
    size_t requestsInFlight() const { return m_requests.size(); }

    // The upload items, in the order they were added. Never shrinks.
    ThreadSafeArray<MediaItemRef> mediaItemsList;
    // Row ids of the current display pass.
    UtilInternalId internalId;
    // Suffix text added to titles and albums: the account's creation time,
    // "yyyyMMddHHmmss" in local time, set by every refresh that finds an
    // account record. Main thread only.
    QString metadataExtension;

private:
    static std::vector<std::filesystem::path>
    collectMediaFilesBelow(const std::filesystem::path& folder, const std::filesystem::path& root,
                           std::span<const std::string_view> allowedExtensions, std::vector<Unreadable>* unreadable);

    // An item in the refresh's standing order (by size, then list position),
    // with the row texts that never change for it.
    struct OrderedItem {
        uint32_t position = 0;
        int64_t size = 0;
        QString filePath;
        QString sizeText;
        QString mediaTypeIcon;
    };

    void announceModified();

    // Run control (ContentCacheRunControl.cpp).
    void startRunControl();
    void readAccount(StoreContext& context);
    // Logs in as `email` with the password kept under `keychainName`.
    void logInAgain(const QString& email, const QString& keychainName);
    // Adds the items appended since the last refresh to the standing order.
    void orderNewItems(const std::vector<MediaItemRef>& items);

    // The item to run a step on, with its running mark set and stored back;
    // none when the id is unknown or the item is already running.
    MediaItemRef beginStep(const QString& itemId);
    // Ends a step: the new state, the message (when given), the running mark
    // cleared, the session closed once the item has finished, the item stored
    // back and the announcement posted.
    void finishStep(const MediaItemRef& item, ProcessingState state,
                    const std::optional<QString>& message = std::nullopt);
    // Sends one JSON request of the storage chain and hands its body (none
    // after a transport failure without one) to `onEnd` on the main thread.
    void sendStorageRequest(const MediaItemRef& item, std::optional<net::HttpRequest> request,
                            std::function<void(const MediaItemRef&, const std::optional<std::string>&)> onEnd);
    // Sends a backend step's request, keeping its handle; a request that
    // could not be built fails the item through markItemFailed.
    void sendBackendRequest(const MediaItemRef& item, std::optional<net::HttpRequest> request,
                            SendCompletion completion);
    void startTransfer(const MediaItemRef& item, const QString& sha1);
    // An earlier run began a transfer of this content for this account under
    // `earlierName` and never registered it: the item takes that name, and
    // the object stored under it, when it holds this content, is confirmed
    // instead of transferring the file again.
    void lookForEarlierTransfer(const MediaItemRef& item, const QString& sha1, const QString& earlierName);
    // Drops the item's record of a transfer begun: main thread; the file is
    // written on a worker thread.
    void forgetPendingTransfer(const MediaItemRef& item);
    // Starts reading the SHA-1 of an item that has entered the storage chain,
    // unless already started.
    void prepareTransferSha1(const MediaItemRef& item);
    // Starts reading the metadata of an item (a document's attributes, an
    // audio file's tags and duration) ahead of its metadata step (run control
    // only). Any thread.
    void prepareMetadata(const MediaItemRef& item);
    std::shared_ptr<ReadAhead<DocumentAttributes>> takeDocument(const QString& itemId);
    std::shared_ptr<ReadAhead<AudioMetadata>> takeAudio(const QString& itemId);
    // Writes what a document's metadata step found; moves the item on.
    void finishDocument(const MediaItemRef& item, const DocumentAttributes& attributes);
    // Writes what an audio file's metadata step found; moves the item on.
    void finishAudio(const MediaItemRef& item, const AudioMetadata& metadata);
    void finishMetadata(const MediaItemRef& item);
    // When the reader cannot read any file (its module is missing), the item
    // fails with the reason rather than moving on without its metadata: it
    // would be registered with empty texts. True when it failed.
    bool failIfReaderMissing(const MediaItemRef& item);
    void applyTimeout(net::HttpRequest& request) const;

    // The request in flight of each item (by uniqueId), JSON steps and backend
    // exchanges, until the step ends.
    std::map<QString, net::Cancelable> m_requests;
    // The SHA-1 being read for each item in the storage chain (by uniqueId),
    // until its transfer takes it or the item finishes.
    std::map<QString, std::shared_ptr<TransferSha1>> m_transferSha1;
    // The metadata of items read ahead (by uniqueId), until their metadata
    // step takes it. Intake adds to them from any thread.
    mutable std::mutex m_documentsMutex;
    std::map<QString, std::shared_ptr<ReadAhead<DocumentAttributes>>> m_documents;
    std::map<QString, std::shared_ptr<ReadAhead<AudioMetadata>>> m_audio;
    // Tells digests still running on workers to stop (destruction).
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    // Intake takes nothing more (stopIntake).
    std::atomic<bool> m_intakeStopped{false};
    mutable std::mutex m_accountMutex;
    QString m_account; // see accountOfNewItems

    UploadEnvironment m_environment;
    NotificationHub& m_hub;
    std::shared_ptr<MediaMetadataReader> m_reader;

    // The items by size, then list position; positions of a list that never
    // shrinks, so only appended items are ever added.
    std::vector<OrderedItem> m_order;
    QString m_panelTitle;
    bool m_isLoggedIn = false;
    QString m_panelMenuActionsGroupTitle;
    PanelMenuActions m_panelMenuActionsGroup;
    std::vector<statusListItem> m_statusList;
    std::vector<processingSummaryListItem> m_processingSummaryList;
    bool m_filesHadErrors = false;
    std::atomic<bool> m_refreshQueued{false};
    QTimer m_heartbeatTimer;
    std::vector<NotificationHub::Subscription> m_subscriptions;
    // Metadata reads; owned so that destruction can wait for them.
    QThreadPool m_workers;
    // SHA-1 reads ahead of transfers, one file at a time, so that they leave
    // a core to the transfer and the window.
    QThreadPool m_digestWorkers;
    // Metadata read ahead, one file at a time.
    QThreadPool m_documentWorkers;
};

} // namespace zirv
