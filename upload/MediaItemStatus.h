#pragma once
// One upload item, and the rows the window shows for the list of items.

#include "app/core/Palette.h"
#include "backend/net/Cancelable.h"
#include "upload/ProcessingState.h"
#include "upload/util/Digest.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace zirv {

// The transfer of one item's file to cloud storage. Owns the request: closing
// the session (releasing it) aborts a transfer still running and silences it.
struct TransferSession {
    net::Cancelable request;
};

// A shared, mutable item: every holder sees the same object. The steps change
// its members and then store it back into the list (ThreadSafeArray::update).
//
// Threads: uniqueId, checksum, fileLocation, size and mediaType are fixed at
// intake and may be read anywhere. Every other member is read and written on
// the main thread only; work done elsewhere hops there before it touches them
// (backblazeFileName, made at intake, changes only when the storage chain
// takes the name of an earlier, unregistered transfer of the same content;
// see PendingTransfers.h).
struct mediaItemStatus {
    QString uniqueId;
    QString checksum;
    // Kept as a path so that file names which are not UTF-8 survive.
    std::filesystem::path fileLocation;
    bool isCurrentlyProcessing = false;
    ProcessingState currentStatus = ProcessingState::localGetFileDetails;
    int64_t size = 0;
    // The SHA-1 of the bytes hashed at intake (read with the checksum, 40
    // lower-case hexadecimal digits) and the file they came from (taken
    // again when the transfer step reads the same bytes from another state
    // of it): the transfer sends exactly those bytes or fails.
    QString contentSha1;
    FileIdentity fileIdentity;
    float runningTime = 0;
    QString itemMetadataTitle;
    QString itemMetadataArtist;
    QString itemMetadataAlbum;
    int64_t itemMetadataTrackNumber = 0;
    int64_t mediaType = 0;
    QString backblazeAccountApiUrlString;
    QString backblazeAccountAuthorizationToken;
    QString backblazeBucketId;
    QString backblazeUploadUrlString;
    QString backblazeUploadAuthorizationToken;
    QString backblazeFileName;
    QString errorMessage;
    // The share of the file sent by the running transfer, 0 to 1; negative
    // when no transfer has reported yet (reset whenever a step ends).
    double transferFraction = -1;
    // The item's transfer session, made by backblazeUploadFile and closed
    // (reset) once the item has finished.
    std::shared_ptr<TransferSession> session;
    // The key of the item's record of a transfer begun (PendingTransfers),
    // fixed when the upload step first makes it; empty until then.
    QString pendingTransferKey;
    // The account (its e-mail address) logged in when the item was added,
    // empty when none was: the item is only ever sent for that account.
    QString account;
};

using MediaItemRef = std::shared_ptr<mediaItemStatus>;

// One row per item.
struct statusListItem {
    int64_t id = 0;
    QString processingStatus;
    QString filePath;
    QString errorMessage;
    QString mediaTypeIcon;
    QString size;
    DisplayColour colour;
    // While uploading: the share of the file sent, 0 to 1; -1 in every other
    // state (no progress to show).
    double progress = -1;

    friend bool operator==(const statusListItem&, const statusListItem&) = default;
};

// One row per group of items in one state, or the total row.
struct processingSummaryListItem {
    int64_t id = 0;
    QString processingStatus;
    int64_t itemCount = 0;
    QString size;
    DisplayColour colour;

    friend bool operator==(const processingSummaryListItem&, const processingSummaryListItem&) = default;
};

// The progress shown in an item's row (statusListItem::progress).
double rowProgress(const mediaItemStatus& item);

} // namespace zirv
