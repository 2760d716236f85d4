/*
 * Runs the upload pipeline's steps for each item and builds the status rows and summaries that
 * display them. stepFor maps each pending ProcessingState to the member function that performs it;
 * a step begins with beginStep, which claims an item by its id, and ends with finishStep, which
 * records the new state, releases the step's request and, once the item is finished, its transfer
 * session, then posts a modified notification. Work runs on three thread pools, and the destructor
 * sets a shared stopping flag before waiting for all of them.
 */
#include "ContentCache.h"

#include "app/core/Formatting.h"
#include "app/core/MainThread.h"
#include "app/core/Notifications.h"
#include "backend/i18n/LocalisedMessage.h"
#include "upload/MediaTypes.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace zirv {

namespace {

// Sets up an owner-driven cache: shared store, the given hub, the system clock, and runControl
// off, so the constructor starts no run control.
UploadEnvironment ownerDriven(NotificationHub& hub)
{
    UploadEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &hub;
    environment.now = sync::systemClock();
    environment.runControl = false;
    return environment;
}

} // namespace

// -1 means no progress is shown: only an item uploading its file has a fraction, and an unknown
// (negative) fraction during upload shows as 0.
double rowProgress(const mediaItemStatus& item)
{
    if (item.currentStatus != ProcessingState::backblazeUploadFile)
        return -1;
    return item.transferFraction < 0 ? 0 : item.transferFraction;
}

ContentCache::ContentCache(UploadEnvironment environment, std::shared_ptr<MediaMetadataReader> reader,
                           QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_hub(m_environment.hub ? *m_environment.hub : NotificationHub::defaultHub())
    , m_reader(reader ? std::move(reader) : makeMediaMetadataReader())
{
    // Without a clock in the environment the system clock is used, just as a missing hub falls
    // back to the default hub and a missing reader to a newly made one.
    if (!m_environment.now)
        m_environment.now = sync::systemClock();
    // Two general workers, while digests and documents each run one at a time on their own pool.
    m_workers.setMaxThreadCount(2);
    m_digestWorkers.setMaxThreadCount(1);
    m_documentWorkers.setMaxThreadCount(1);
    if (m_environment.runControl)
        startRunControl();
}

ContentCache::ContentCache(NotificationHub& hub, std::shared_ptr<MediaMetadataReader> reader, QObject* parent)
    : ContentCache(ownerDriven(hub), std::move(reader), parent)
{
}

// Subscriptions and the heartbeat go first so nothing new starts; the stopping flag tells running
// workers to end, requests and sessions are dropped, and only then does it wait for the pools,
// before the members they use are destroyed.
ContentCache::~ContentCache()
{
    m_subscriptions.clear();
    m_heartbeatTimer.stop();
    m_stopping->store(true);
    m_requests.clear();
    for (const MediaItemRef& item : mediaItemsList.snapshot())
        item->session.reset();
    m_digestWorkers.waitForDone();
    m_documentWorkers.waitForDone();
    m_workers.waitForDone();
}

// Gives null for states that have no step, such as the final ones; callers must check for it.
ContentCache::Step ContentCache::stepFor(ProcessingState state)
{
    switch (state) {
    case ProcessingState::localGetFileDetails: return &ContentCache::localGetFileDetails;
    case ProcessingState::serverVerifyChecksum: return &ContentCache::serverVerifyChecksum;
    case ProcessingState::backblazeGetAuthorisation: return &ContentCache::backblazeGetAuthorisation;
    case ProcessingState::backblazeGetBucketDetails: return &ContentCache::backblazeGetBucketDetails;
    case ProcessingState::backblazeGetUploadUrl: return &ContentCache::backblazeGetUploadUrl;
    case ProcessingState::backblazeUploadFile: return &ContentCache::backblazeUploadFile;
    case ProcessingState::backblazeValidateFile: return &ContentCache::backblazeValidateFile;
    case ProcessingState::serverWriteFileOwnership: return &ContentCache::serverWriteFileOwnership;
    default: return nullptr;
    }
}

// Gives null when the id is unknown or the item is already inside a step, so one item never runs
// two steps at once; the flag is written back to the list at once.
MediaItemRef ContentCache::beginStep(const QString& itemId)
{
    const std::optional<MediaItemRef> found = mediaItemsList.first(itemId);
    if (!found || (*found)->isCurrentlyProcessing)
        return nullptr;
    const MediaItemRef item = *found;
    item->isCurrentlyProcessing = true;
    mediaItemsList.update(item);
    return item;
}

void ContentCache::finishStep(const MediaItemRef& item, ProcessingState state,
                              const std::optional<QString>& message)
{
    // The state being left is kept, so that a failure without a reason can name the step that
    // failed.
    const ProcessingState step = item->currentStatus;
    item->currentStatus = state;
    if (message)
        item->errorMessage = *message;
    // A failed item always says why; where nothing gave a reason, it says
    // what was being done.
    if (state == ProcessingState::processingCompletedError && item->errorMessage.isEmpty())
        item->errorMessage = localisedMessage("_Error.Message.StepFailedWithoutReason",
                                              QStringLiteral("%1 did not succeed, and no reason was given."),
                                              {processingStateText(step)});
    item->isCurrentlyProcessing = false;
    item->transferFraction = -1;
    // The step's request has ended: its handle goes (nothing is kept per
    // item between steps), and a finished item keeps no transfer session
    // open. Both are released on a later turn: this may be running inside
    // their own callback.
    if (auto request = m_requests.extract(item->uniqueId))
        runOnMain([request = std::make_shared<net::Cancelable>(std::move(request.mapped()))] {});
    if (!isPending(state) && item->session)
        runOnMain([session = std::move(item->session)] {});
    // Entering authorisation prepares the transfer SHA-1, a final state drops it, and any other
    // pending state keeps it.
    if (state == ProcessingState::backblazeGetAuthorisation)
        prepareTransferSha1(item);
    else if (!isPending(state))
        m_transferSha1.erase(item->uniqueId);
    mediaItemsList.update(item);
    announceModified();
}

void ContentCache::applyTimeout(net::HttpRequest& request) const
{
    if (timeoutOverride)
        request.inactivityTimeout = *timeoutOverride;
}

void ContentCache::announceModified()
{
    // Bound to this engine: dropped if it is gone before the call runs.
    runOnMain(this, [this] { m_hub.post(notify::userDataStoreModified); });
}

// Orders rows by state and then by size, smallest first; the stable sort keeps equal items in
// their input order, so two 10-byte uploads in the same state stay as listed.
std::vector<statusListItem> ContentCache::buildStatusList(const std::vector<MediaItemRef>& items)
{
    std::vector<MediaItemRef> ordered = items;
    std::stable_sort(ordered.begin(), ordered.end(), [](const MediaItemRef& a, const MediaItemRef& b) {
        if (a->currentStatus != b->currentStatus)
            return a->currentStatus < b->currentStatus;
        return a->size < b->size;
    });

    std::vector<statusListItem> rows;
    rows.reserve(ordered.size());
    for (const MediaItemRef& item : ordered) {
        // Each row gets a fresh internal id every time the list is built.
        rows.push_back(statusListItem{
            internalId.next(),
            processingStateText(item->currentStatus),
            QFile::decodeName(item->fileLocation.c_str()),
            item->errorMessage,
            mediaTypeIcons(item->mediaType),
            byteCountString(item->size),
            processingStateColour(item->currentStatus),
            rowProgress(*item),
        });
    }
    return rows;
}

std::vector<processingSummaryListItem>
ContentCache::buildProcessingSummary(const std::vector<MediaItemRef>& items)
{
    struct Group {
        int64_t count = 0;
        int64_t size = 0;
    };
    Group total;
    std::array<Group, processingStateCount> groups{};
    for (const MediaItemRef& item : items) {
        total.count += 1;
        total.size += item->size;
        const int index = ordinal(item->currentStatus);
        // A state whose ordinal falls outside the array still counts toward the total but gets no
        // group.
        if (index >= 0 && index < processingStateCount) {
            groups[static_cast<size_t>(index)].count += 1;
            groups[static_cast<size_t>(index)].size += item->size;
        }
    }

    std::vector<processingSummaryListItem> rows;
    const auto addRow = [&](ProcessingState state, const Group& group) {
        if (group.count == 0)
            return;
        rows.push_back(processingSummaryListItem{
            internalId.next(),
            summaryStateText(state),
            group.count,
            byteCountString(group.size),
            processingStateColour(state),
        });
    };

    // The total row comes first; rows with a count of zero are skipped, so an empty list yields no
    // rows at all.
    addRow(ProcessingState::totalItemsAdded, total);
    // Errors first, then the pending states in order, then the two final ones.
    for (int index = ordinal(ProcessingState::processingCompletedError);
         index <= ordinal(ProcessingState::processingAlreadyUploaded); ++index)
        addRow(static_cast<ProcessingState>(index), groups[static_cast<size_t>(index)]);
    return rows;
}

} // namespace zirv
