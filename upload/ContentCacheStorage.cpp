// The cloud-storage chain of an upload item: authorise, find the bucket,
// obtain an upload target, transfer the file, confirm the stored file.
//
// Every answer and transfer callback is applied to the item on the main
// thread. The SHA-1 of the transfer is read on a worker thread, from the
// moment the item enters the chain (see TransferSha1.h).

#include "ContentCache.h"

#include "app/core/Console.h"
#include "app/core/Endpoints.h"
#include "app/core/Formatting.h"
#include "app/core/MainThread.h"
#include "backend/reachability/UtilNetwork.h"
#include "upload/StorageRequests.h"
#include "upload/util/Digest.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace zirv {

namespace {

const QString addressFailure = QStringLiteral("Unable to create the Backblaze URL and/or authentication data");
const QString authorisationFailure = QStringLiteral("Invalid response received for authentication");
const QString bucketFailure = QStringLiteral("Invalid response received for the upload area");
const QString uploadUrlFailure = QStringLiteral("Invalid response received for the upload target");
const QString transferFailure = QStringLiteral("The file could not be uploaded.");
const QString changedFailure = QStringLiteral(
    "The file changed after it was added, so it was not uploaded. Add it again to upload it as it is now.");
const QString unreachableFailure = QStringLiteral(
    "Unable to get access to the server to upload the file. Check that your network connection is not being "
    "blocked. If you are running a VPN try turning it off.");

QString pathText(const std::filesystem::path& location)
{
    return QFile::decodeName(location.c_str());
}

} // namespace

void ContentCache::sendStorageRequest(
    const MediaItemRef& item, std::optional<net::HttpRequest> request,
    std::function<void(const MediaItemRef&, const std::optional<std::string>&)> onEnd)
{
    if (!request) {
        finishStep(item, ProcessingState::processingCompletedError, addressFailure);
        return;
    }
    applyTimeout(*request);
    net::HttpCallbacks callbacks;
    callbacks.onFinished = [item, onEnd = std::move(onEnd)](net::HttpResult result) {
        std::optional<std::string> body;
        if (result.response)
            body = std::move(result.response->body);
        else if (result.failure)
            consoleLine(QStringLiteral("Storage request failed: ") + QString::fromStdString(*result.failure));
        onEnd(item, body);
    };
    m_requests[item->uniqueId] = net::HttpClient::shared().start(std::move(*request), std::move(callbacks));
}

void ContentCache::prepareTransferSha1(const MediaItemRef& item)
{
    std::shared_ptr<TransferSha1>& sha1 = m_transferSha1[item->uniqueId];
    if (!sha1)
        sha1 = startTransferSha1(m_digestWorkers, item->fileLocation, m_stopping);
}

void ContentCache::backblazeGetAuthorisation(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;
    prepareTransferSha1(item);
    const QString origin = storageAuthorisationOrigin.isEmpty() ? b2AuthorisationUrl() : storageAuthorisationOrigin;
    sendStorageRequest(item, storage::authorisationRequest(origin),
                       [this, origin](const MediaItemRef& item, const std::optional<std::string>& body) {
                           std::optional<storage::StorageAuthorisation> answer = storage::readAuthorisation(body);
                           if (answer && !storage::mayFollow(origin, answer->apiUrl)) {
                               consoleLine(QStringLiteral("The storage authorisation named an address without TLS"));
                               answer.reset();
                           }
                           if (answer) {
                               item->backblazeAccountAuthorizationToken = answer->authorizationToken;
                               item->backblazeAccountApiUrlString = answer->apiUrl;
                               finishStep(item, ProcessingState::backblazeGetBucketDetails);
                               return;
                           }
                           finishStep(item, ProcessingState::processingCompletedError, authorisationFailure);
                       });
}

void ContentCache::backblazeGetBucketDetails(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;
    sendStorageRequest(item, storage::bucketListRequest(*item),
                       [this](const MediaItemRef& item, const std::optional<std::string>& body) {
                           const std::optional<QString> id =
                               storage::readBucketId(body, storage::bucketNameFor(item->mediaType),
                                                     [](const QString& name) {
                                                         consoleLine(QStringLiteral("name = ") + name);
                                                     });
                           if (id) {
                               item->backblazeBucketId = *id;
                               finishStep(item, ProcessingState::backblazeGetUploadUrl);
                               return;
                           }
                           finishStep(item, ProcessingState::processingCompletedError, bucketFailure);
                       });
}

void ContentCache::backblazeGetUploadUrl(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;
    sendStorageRequest(item, storage::uploadUrlRequest(*item),
                       [this](const MediaItemRef& item, const std::optional<std::string>& body) {
                           std::optional<storage::StorageUploadTarget> target = storage::readUploadTarget(body);
                           if (target && !storage::mayFollow(item->backblazeAccountApiUrlString, target->uploadUrl)) {
                               consoleLine(QStringLiteral("The upload target named an address without TLS"));
                               target.reset();
                           }
                           if (target) {
                               item->backblazeUploadUrlString = target->uploadUrl;
                               item->backblazeUploadAuthorizationToken = target->authorizationToken;
                               finishStep(item, ProcessingState::backblazeUploadFile);
                               return;
                           }
                           finishStep(item, ProcessingState::processingCompletedError, uploadUrlFailure);
                       });
}

void ContentCache::backblazeUploadFile(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;
    if (!storage::isFormableUrl(item->backblazeUploadUrlString)) {
        finishStep(item, ProcessingState::processingCompletedError, addressFailure);
        return;
    }
    // Checked under the data-server area like every other host check: the
    // answer is false while any area is marked down, so an area that only
    // this check marked would silence the account and synchronisation
    // requests until a transfer succeeded.
    UtilNetwork::shared().checkHostReachable(
        item->backblazeUploadUrlString, NetworkAccessibleArea::dataServer,
        [this, item](bool reachable) {
            if (!reachable) {
                consoleLine(QStringLiteral("Unable to resolve Backblaze URL"));
                finishStep(item, ProcessingState::processingCompletedError, unreachableFailure);
                return;
            }
            consoleLine(QStringLiteral("Uploading to Backblaze for ") + pathText(item->fileLocation));
            item->errorMessage = QStringLiteral("Uploading ") + byteCountString(item->size);
            mediaItemsList.update(item);
            announceModified();

            // The digest was started when the item entered the chain (or is
            // started now); the transfer starts back on the main thread once
            // it is known.
            std::shared_ptr<TransferSha1> sha1;
            if (auto prepared = m_transferSha1.extract(item->uniqueId))
                sha1 = std::move(prepared.mapped());
            else
                sha1 = startTransferSha1(m_workers, item->fileLocation, m_stopping);
            std::shared_ptr<PendingTransfers> pending = m_environment.pendingTransfers;
            // The key stays the item's, whatever token a later log-in brings.
            if (pending && item->pendingTransferKey.isEmpty())
                item->pendingTransferKey = PendingTransfers::keyOf(itemAccessToken, item->checksum);
            const QString key = item->pendingTransferKey;
            sha1->whenReady(m_workers, [this, item, location = item->fileLocation, pending = std::move(pending), key,
                                        name = item->backblazeFileName,
                                        hashed = item->contentSha1](std::optional<TransferDigest> read) {
                // Only the bytes the checksum was made of are sent: the file
                // read now must hold them. (Its status may have moved without
                // its bytes, e.g. touched or copied over with the same
                // content; the transfer then holds to the file read now.)
                const bool changed = read && read->sha1 != hashed;
                const std::optional<QString> digest =
                    read && !changed ? std::optional<QString>(read->sha1) : std::nullopt;
                // The body must still open when the transfer starts (without
                // waiting, should something other than a file be there now).
                bool opens = false;
                if (digest) {
                    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                    opens = fd >= 0;
                    if (opens)
                        ::close(fd);
                }
                // A transfer begun earlier and never registered is looked
                // for first; otherwise this one is recorded before it starts,
                // so that a run cut off after it can find it.
                std::optional<QString> earlier;
                if (opens && pending) {
                    earlier = pending->nameFor(key);
                    const std::string extension = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toStdString();
                    if (earlier && !PendingTransfers::isStorageName(*earlier, extension))
                        earlier.reset();
                    if (!earlier && !pending->remember(key, name))
                        consoleLine(QStringLiteral("The transfer could not be recorded as begun"));
                }
                runOnMain(this, [this, item, digest = opens ? *digest : QString(), earlier, changed,
                                 identity = read ? read->identity : FileIdentity()] {
                    if (!digest.isEmpty())
                        item->fileIdentity = identity;
                    if (changed) {
                        consoleLine(QStringLiteral("The file changed after it was added: ")
                                    + pathText(item->fileLocation));
                        finishStep(item, ProcessingState::processingCompletedError, changedFailure);
                        return;
                    }
                    if (digest.isEmpty()) {
                        consoleLine(QStringLiteral("The file could not be read for the upload: ")
                                    + pathText(item->fileLocation));
                        finishStep(item, ProcessingState::processingCompletedError, transferFailure);
                        return;
                    }
                    if (earlier)
                        lookForEarlierTransfer(item, digest, *earlier);
                    else
                        startTransfer(item, digest);
                });
            });
        },
        this);
}

void ContentCache::lookForEarlierTransfer(const MediaItemRef& item, const QString& sha1, const QString& earlierName)
{
    item->backblazeFileName = earlierName;
    mediaItemsList.update(item);
    consoleLine(QStringLiteral("Looking for an earlier transfer at Backblaze for ") + pathText(item->fileLocation));
    sendStorageRequest(item, storage::fileNameListRequest(*item),
                       [this, sha1](const MediaItemRef& item, const std::optional<std::string>& body) {
                           switch (storage::findStoredFile(body, item->backblazeFileName, sha1, item->size)) {
                           case storage::StoredFile::stored:
                               consoleLine(QStringLiteral("Found the earlier transfer at Backblaze for ")
                                           + pathText(item->fileLocation));
                               finishStep(item, ProcessingState::backblazeValidateFile, QString());
                               return;
                           case storage::StoredFile::absent:
                               // Cut off during the transfer, or not this
                               // content: transferred again under that name.
                               startTransfer(item, sha1);
                               return;
                           case storage::StoredFile::unknown:
                               break;
                           }
                           // No listing: transferring now could store a
                           // second copy; the item fails, and a retry looks
                           // again.
                           consoleLine(QStringLiteral("The earlier transfer could not be looked for at Backblaze for ")
                                       + pathText(item->fileLocation));
                           finishStep(item, ProcessingState::processingCompletedError, transferFailure);
                       });
}

void ContentCache::startTransfer(const MediaItemRef& item, const QString& sha1)
{
    std::optional<net::HttpRequest> request = storage::transferRequest(*item, sha1);
    if (!request) {
        finishStep(item, ProcessingState::processingCompletedError, addressFailure);
        return;
    }
    applyTimeout(*request);

    auto session = std::make_shared<TransferSession>();
    const std::weak_ptr<TransferSession> reporting = session;
    // Each report finds the item whose session is the reporting one; none
    // (the item has moved on to another session) means nothing to do.
    const auto itemOf = [this](const std::weak_ptr<TransferSession>& weak) -> MediaItemRef {
        const std::shared_ptr<TransferSession> current = weak.lock();
        if (!current)
            return nullptr;
        const std::vector<MediaItemRef> owners =
            mediaItemsList.filter([&](const MediaItemRef& candidate) { return candidate->session == current; });
        return owners.empty() ? nullptr : owners.front();
    };

    // Progress and completion are the transfer's only reports. The client
    // reports every request exactly once unless its handle is released, and
    // the session is released only once its item has finished (or with the
    // engine): a session cannot end under an item still transferring, so
    // there is no "session ended" failure to report.
    net::HttpCallbacks callbacks;
    callbacks.onProgress = [this, reporting, itemOf](int64_t sent, int64_t total) {
        const MediaItemRef owner = itemOf(reporting);
        // A report queued before the completion may run after it.
        if (!owner || owner->currentStatus != ProcessingState::backblazeUploadFile || !owner->isCurrentlyProcessing)
            return;
        owner->errorMessage = storage::transferProgressText(sent, total, owner->size);
        const int64_t expected = total > 0 ? total : owner->size;
        owner->transferFraction =
            expected > 0 ? std::clamp(static_cast<double>(sent) / static_cast<double>(expected), 0.0, 1.0) : 0.0;
        mediaItemsList.update(owner);
        announceModified();
    };
    callbacks.onFinished = [this, reporting, itemOf, sha1](net::HttpResult result) {
        const MediaItemRef owner = itemOf(reporting);
        if (!owner)
            return;
        const QString where = QStringLiteral(
            "urlSession(_ session: URLSession, task: URLSessionTask, didCompleteWithError error: Error?)");
        if (result.failure) {
            consoleLine(where + QStringLiteral(" had an error = ") + QString::fromStdString(*result.failure));
            // A time-out says so: the transfer stalled, and a retry may go
            // through.
            QString message = result.bodyFileChanged ? changedFailure : transferFailure;
            if (result.timedOut)
                message = QStringLiteral("The file could not be uploaded: %1.")
                              .arg(QString::fromStdString(*result.failure));
            finishStep(owner, ProcessingState::processingCompletedError, message);
            return;
        }
        // Stored only when the service says so, and says it stored what was
        // sent.
        if (const std::optional<QString> refusal =
                storage::transferRefusal(*result.response, owner->backblazeFileName, sha1, owner->size)) {
            consoleLine(where + QStringLiteral(" had an error = ") + *refusal);
            finishStep(owner, ProcessingState::processingCompletedError,
                       QStringLiteral("The file could not be uploaded: %1.").arg(*refusal));
            return;
        }
        consoleLine(where + QStringLiteral(" was successful"));
        finishStep(owner, ProcessingState::backblazeValidateFile, QString());
    };

    item->session = session;
    mediaItemsList.update(item);
    session->request = net::HttpClient::shared().start(std::move(*request), std::move(callbacks));
}

void ContentCache::backblazeValidateFile(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;
    consoleLine(QStringLiteral("Confirming file now exists at Backblaze for ") + pathText(item->fileLocation));
    sendStorageRequest(
        item, storage::fileNameListRequest(*item),
        [this](const MediaItemRef& item, const std::optional<std::string>& body) {
            if (body)
                consoleLine(QString::fromUtf8(QByteArray::fromStdString(*body)));
            const std::optional<bool> confirmed = storage::readConfirmation(body, item->backblazeFileName);
            if (confirmed && *confirmed) {
                finishStep(item, ProcessingState::serverWriteFileOwnership);
                return;
            }
            if (confirmed)
                consoleLine(QStringLiteral("Uploaded file not found on Backblaze"));
            // A listing that failed, or is not a JSON object, proves nothing.
            finishStep(item, ProcessingState::processingCompletedError,
                       QStringLiteral("The ") + pathText(item->fileLocation)
                           + QStringLiteral(" file was not correctly uploaded to the server."));
        });
}

} // namespace zirv
