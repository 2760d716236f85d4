/*
 * Plain data records for the four synchronisation exchanges, each followed by a ZIRV_WIRE_RECORD
 * line that names its members in the order they are declared. Per-table change items go up as a
 * catalogue or user-data read request. The catalogue answer returns nineteen record lists; the
 * user-data and forced-download reads return the user and owned-media lists. The upload sends six
 * user lists and gets back, per record, either an acceptance with a new change counter or a
 * refusal. Refusals have the same type as the forced download's request items. Every member has a
 * zero, empty or null default.
 */
#pragma once
// Records of the four synchronisation exchanges: the catalogue read, the
// user-data read, the forced download of rejected records and the upload of
// local changes.
//
// Catalogue and owned-media records, and the personal reports, are keyed by
// an int64; the instructor's other records by a UUID. Dates travel as text:
// the catalogue's releaseDate as "yyyy/MM/dd", every user date as an
// ISO 8601 date-time in UTC. Members named ...EntityKey refer to another
// record by its key.
//
// Which store entity each record fills, and the table numbers, are in
// sync/SyncTables.h.

#include "backend/wire/CommonRecords.h"

#include <vector>

namespace zirv {

// ---------------------------------------------------------------------------
// Change envelopes

// One reported table: its number and the highest change counter held (0 for
// an empty table). The catalogue and the user form have the same layout.
struct commonLastAppDefinedChangesItem {
    // The table number, the same kind of number as tableIdentifier in the per-record answers
    // below.
    int32_t syncIdentifier = 0;
    int64_t updateRecord = 0;
};
// The catalogue and user change items have identical members but are separate types, so a
// catalogue list cannot be passed where a user list is expected.
ZIRV_WIRE_RECORD(commonLastAppDefinedChangesItem, syncIdentifier, updateRecord)

struct commonLastAppUserChangesItem {
    int32_t syncIdentifier = 0;
    int64_t updateRecord = 0;
};
// Used only by userStructureChangesInput, just as the catalogue form is used only by
// zirvChangesInput.
ZIRV_WIRE_RECORD(commonLastAppUserChangesItem, syncIdentifier, updateRecord)

// A record the backend accepted, with its new change counter.
struct commonServerChangeSuccess {
    int32_t tableIdentifier = 0;
    // A QUuid, not an int64: only records keyed by a UUID can be named in these lists, so
    // catalogue and owned-media records never appear in them.
    QUuid entityKey;
    int64_t updateRecord = 0;
};
// The accepted record's new change counter is its updateRecord, the member that every user record
// below carries as its last one.
ZIRV_WIRE_RECORD(commonServerChangeSuccess, tableIdentifier, entityKey, updateRecord)

// A record the backend refused (and, in a forced download, one asked for again).
struct commonServerChangeFail {
    int32_t tableIdentifier = 0;
    // Table number plus UUID is all it holds. A list of refusals from an upload therefore fits the
    // forced download's request (userStructureForceDownloadInput) as it is.
    QUuid entityKey;
};
ZIRV_WIRE_RECORD(commonServerChangeFail, tableIdentifier, entityKey)

// ---------------------------------------------------------------------------
// Catalogue records

struct zirvTeachingVenueLocation {
    // An int64 catalogue key; the records below refer to these keys through their
    // zirv_...EntityKey members.
    int64_t entityKey = 0;
    QString mapAnnotationTitle;
    QString mapAnnotationSubtitle;
    QString entityTitle;
    QString entityAddress;
    QString contactEmail;
    QString contactPhone;
    QString contactWeb;
    QString extraInformation;
    // Single precision keeps about seven significant digits. A longitude such as 151.2093 is held
    // to roughly 1e-5 of a degree.
    float mapLatitude = 0;
    float mapLongitude = 0;
    QString userRegionCode;
    int32_t statusCode = 0;
    // The record's change counter. The highest one held in a table is what its change item
    // reports.
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvTeachingVenueLocation, entityKey, mapAnnotationTitle, mapAnnotationSubtitle, entityTitle,
                 entityAddress, contactEmail, contactPhone, contactWeb, extraInformation, mapLatitude, mapLongitude,
                 userRegionCode, statusCode, updateRecord)

struct zirvManufacturer {
    int64_t entityKey = 0;
    QString entityTitle;
    QString contactWeb;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvManufacturer, entityKey, entityTitle, contactWeb, statusCode, updateRecord)

struct zirvProgramme {
    int64_t entityKey = 0;
    // Refers to a zirvManufacturer by that record's int64 entityKey.
    int64_t zirv_ManufacturerEntityKey = 0;
    QString entityTitle;
    QString entityDescription;
    // int32 here, while the definition records below carry entityType as int64, so code that
    // copies it between records must allow for both widths.
    int32_t entityType = 0;
    int32_t colour = 0;
    int32_t colourContrast = 0;
    int32_t displayOrder = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvProgramme, entityKey, zirv_ManufacturerEntityKey, entityTitle, entityDescription, entityType,
                 colour, colourContrast, displayOrder, statusCode, updateRecord)

struct zirvReleaseCollection {
    int64_t entityKey = 0;
    // Refers to a zirvProgramme by its int64 key.
    int64_t zirv_ProgrammeEntityKey = 0;
    QString entityTitle;
    QString entityQualifier;
    QString releaseDate; // "yyyy/MM/dd"
    // A bare int32; the record does not say how its bits are read.
    int32_t allowedLocations = 0;
    int32_t entityType = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvReleaseCollection, entityKey, zirv_ProgrammeEntityKey, entityTitle, entityQualifier,
                 releaseDate, allowedLocations, entityType, statusCode, updateRecord)

struct zirvContainerBlock {
    int64_t entityKey = 0;
    QString entityTitle;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvContainerBlock, entityKey, entityTitle, statusCode, updateRecord)

struct zirvContentBlock {
    int64_t entityKey = 0;
    QString entityTitle;
    QString collectiveName;
    int32_t allowedLocations = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvContentBlock, entityKey, entityTitle, collectiveName, allowedLocations, statusCode,
                 updateRecord)

struct zirvAudioDefinition {
    // Unlike the other catalogue records, the audio definition carries three title and three
    // artist variants side by side, each a separate text.
    int64_t entityKey = 0;
    int32_t runningTime = 0;
    QString titlePPL;
    QString titlePPLFree;
    QString titleStreaming;
    QString artistPPL;
    QString artistPPLFree;
    QString artistStreaming;
    // int64, like entityType in the video and choreography definitions; zirvProgramme and
    // zirvReleaseCollection use int32.
    int64_t entityType = 0;
    int32_t beatsPerMinute = 0;
    int32_t allowedLocations = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvAudioDefinition, entityKey, runningTime, titlePPL, titlePPLFree, titleStreaming, artistPPL,
                 artistPPLFree, artistStreaming, entityType, beatsPerMinute, allowedLocations, statusCode,
                 updateRecord)

struct zirvVideoDefinition {
    // No allowedLocations or beatsPerMinute here, unlike zirvAudioDefinition, and the titles are
    // numbered rather than named.
    int64_t entityKey = 0;
    int32_t runningTime = 0;
    QString title1;
    QString title2;
    QString title3;
    int64_t entityType = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvVideoDefinition, entityKey, runningTime, title1, title2, title3, entityType, statusCode,
                 updateRecord)

struct zirvChoreographyDefinition {
    // The same title1 to title3 layout as zirvVideoDefinition, but without runningTime.
    int64_t entityKey = 0;
    QString title1;
    QString title2;
    QString title3;
    int64_t entityType = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvChoreographyDefinition, entityKey, title1, title2, title3, entityType, statusCode,
                 updateRecord)

struct zirvReleaseContent {
    int64_t entityKey = 0;
    // Links a release collection, a container block, a content block and the audio, video and
    // choreography definitions, all by int64 catalogue key.
    int64_t zirv_ReleaseCollectionEntityKey = 0;
    int64_t zirv_ContainerBlockEntityKey = 0;
    int64_t zirv_ContentBlockEntityKey = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    int64_t zirv_VideoDefinitionEntityKey = 0;
    int64_t zirv_ChoreographyDefinitionEntityKey = 0;
    // Two int32 order members, one per block level, kept beside the block keys.
    int32_t containerBlockOrder = 0;
    int32_t contentBlockOrder = 0;
    int32_t primaryMediaType = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvReleaseContent, entityKey, zirv_ReleaseCollectionEntityKey, zirv_ContainerBlockEntityKey,
                 zirv_ContentBlockEntityKey, zirv_AudioDefinitionEntityKey, zirv_VideoDefinitionEntityKey,
                 zirv_ChoreographyDefinitionEntityKey, containerBlockOrder, contentBlockOrder, primaryMediaType,
                 statusCode, updateRecord)

struct zirvAudioBonusBlockGroups {
    int64_t entityKey = 0;
    // A second int64 besides entityKey; the two are separate members and are both listed in the
    // wire record.
    int64_t bonusBlockGroupId = 0;
    int64_t zirv_ContainerBlockEntityKey = 0;
    int64_t zirv_ContentBlockEntityKey = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    int32_t groupNumber = 0;
    int32_t displayOrder = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvAudioBonusBlockGroups, entityKey, bonusBlockGroupId, zirv_ContainerBlockEntityKey,
                 zirv_ContentBlockEntityKey, zirv_AudioDefinitionEntityKey, groupNumber, displayOrder, statusCode,
                 updateRecord)

struct zirvPlaylistDefinition {
    int64_t entityKey = 0;
    int64_t zirv_ReleaseCollectionEntityKey = 0;
    QString title;
    QString subtitle;
    int32_t displayOrder = 0;
    int32_t entityType = 0;
    // A second int64 reference beside zirv_ReleaseCollectionEntityKey; the record gives no type
    // for the record it names.
    int64_t zirv_PlaylistDefinitionTemplateEntityKey = 0;
    int32_t indicatorFlag = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvPlaylistDefinition, entityKey, zirv_ReleaseCollectionEntityKey, title, subtitle, displayOrder,
                 entityType, zirv_PlaylistDefinitionTemplateEntityKey, indicatorFlag, statusCode, updateRecord)

struct zirvPlaylistContent {
    // Carries the same media and block keys as zirvReleaseContent, plus a bonus block group key
    // and the playlist definition it belongs to.
    int64_t entityKey = 0;
    int64_t zirv_ReleaseCollectionEntityKey = 0;
    int64_t zirv_ContainerBlockEntityKey = 0;
    int64_t zirv_ContentBlockEntityKey = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    int64_t zirv_VideoDefinitionEntityKey = 0;
    int64_t zirv_ChoreographyDefinitionEntityKey = 0;
    int64_t zirv_AudioBonusBlockGroupEntityKey = 0;
    int64_t zirv_PlaylistDefinitionEntityKey = 0;
    int32_t containerBlockOrder = 0;
    int32_t contentBlockOrder = 0;
    // Sits between the order members and statusCode, and the ZIRV_WIRE_RECORD line keeps it in the
    // same position.
    int64_t zirv_PlaylistContentTemplateEntityKey = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvPlaylistContent, entityKey, zirv_ReleaseCollectionEntityKey, zirv_ContainerBlockEntityKey,
                 zirv_ContentBlockEntityKey, zirv_AudioDefinitionEntityKey, zirv_VideoDefinitionEntityKey,
                 zirv_ChoreographyDefinitionEntityKey, zirv_AudioBonusBlockGroupEntityKey,
                 zirv_PlaylistDefinitionEntityKey, containerBlockOrder, contentBlockOrder,
                 zirv_PlaylistContentTemplateEntityKey, statusCode, updateRecord)

struct zirvTag {
    // Tags are joined to definitions through the three ...DefinitionTag records, each holding one
    // definition key and one tag key.
    int64_t entityKey = 0;
    QString entityTitle;
    int32_t groupNumber = 0;
    int32_t displayOrder = 0;
    int32_t orderingMethod = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvTag, entityKey, entityTitle, groupNumber, displayOrder, orderingMethod, statusCode,
                 updateRecord)

struct zirvAudioDefinitionTag {
    int64_t entityKey = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    int64_t zirv_TagEntityKey = 0;
    // Only the audio tag link has restrictionsFlag; the video and choreography links have just the
    // two keys, statusCode and updateRecord.
    int32_t restrictionsFlag = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvAudioDefinitionTag, entityKey, zirv_AudioDefinitionEntityKey, zirv_TagEntityKey,
                 restrictionsFlag, statusCode, updateRecord)

struct zirvVideoDefinitionTag {
    int64_t entityKey = 0;
    int64_t zirv_VideoDefinitionEntityKey = 0;
    int64_t zirv_TagEntityKey = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvVideoDefinitionTag, entityKey, zirv_VideoDefinitionEntityKey, zirv_TagEntityKey, statusCode,
                 updateRecord)

struct zirvChoreographyDefinitionTag {
    int64_t entityKey = 0;
    int64_t zirv_ChoreographyDefinitionEntityKey = 0;
    int64_t zirv_TagEntityKey = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvChoreographyDefinitionTag, entityKey, zirv_ChoreographyDefinitionEntityKey, zirv_TagEntityKey,
                 statusCode, updateRecord)

struct zirvReportPlaylistCounts {
    // The catalogue form of the counts report. userReportPlaylistCounts has the same members
    // except userRegionCode.
    int64_t entityKey = 0;
    int64_t reportNumber = 0;
    QString userRegionCode;
    QString graphAxisLabel;
    int64_t itemType = 0;
    int64_t itemCount1 = 0;
    int64_t itemCount2 = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvReportPlaylistCounts, entityKey, reportNumber, userRegionCode, graphAxisLabel, itemType,
                 itemCount1, itemCount2, statusCode, updateRecord)

struct zirvReportPlaylistTracks {
    // Member for member the same as userReportPlaylistTracks, but a separate type.
    int64_t entityKey = 0;
    int64_t reportNumber = 0;
    QString userRegionCode;
    int64_t itemType = 0;
    int64_t itemCount = 0;
    float itemValue = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(zirvReportPlaylistTracks, entityKey, reportNumber, userRegionCode, itemType, itemCount, itemValue,
                 statusCode, updateRecord)

// ---------------------------------------------------------------------------
// User and owned-media records (dates: ISO 8601 date-time texts in UTC)

struct userAccount {
    // The only user record without an entityKey member; it is not keyed by a UUID or an int64.
    QString userEmail;
    int32_t indicatorFlag = 0;
    QString userName;
    QString userNamePublic;
    QString userMobile;
    QUuid accessToken; // never applied to the stored account
    QString subscriptionExpiry;
    // float, like totalPaid, so amounts are held to about seven significant digits.
    float totalDataStored = 0;
    float totalPaid = 0;
    int32_t statusCode = 0;
    QString whenCreated;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userAccount, userEmail, indicatorFlag, userName, userNamePublic, userMobile, accessToken,
                 subscriptionExpiry, totalDataStored, totalPaid, statusCode, whenCreated, updateRecord)

struct userConfiguration {
    // Has a key slot as a number and as a UUID, and a value slot as a number, a text and a UUID;
    // the record does not mark which slots are filled.
    QUuid entityKey;
    int64_t entityType = 0;
    int64_t configurationKeyNumber = 0;
    QUuid configurationKeyUUID;
    int64_t valueAsNumber = 0;
    QString valueAsString;
    QUuid valueAsUUID;
    QString lastUpdated;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userConfiguration, entityKey, entityType, configurationKeyNumber, configurationKeyUUID,
                 valueAsNumber, valueAsString, valueAsUUID, lastUpdated, updateRecord)

struct userPlaylistDefinition {
    // A UUID key of the instructor's own playlist, with an int64 reference to the catalogue
    // playlist definition it relates to.
    QUuid entityKey;
    int64_t zirv_PlaylistDefinitionEntityKey = 0;
    QString title;
    QString subtitle;
    int32_t allowedLocations = 0;
    int32_t displayOrder = 0;
    int32_t entityType = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userPlaylistDefinition, entityKey, zirv_PlaylistDefinitionEntityKey, title, subtitle,
                 allowedLocations, displayOrder, entityType, statusCode, updateRecord)

struct userPlaylistContent {
    // The media and block references are int64 catalogue keys, while the parent playlist
    // (user_PlaylistDefinitionEntityKey) is a UUID.
    QUuid entityKey;
    int64_t zirv_ContainerBlockEntityKey = 0;
    int64_t zirv_ContentBlockEntityKey = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    int64_t zirv_VideoDefinitionEntityKey = 0;
    int64_t zirv_ChoreographyDefinitionEntityKey = 0;
    int64_t zirv_AudioBonusBlockGroupEntityKey = 0;
    // Refers to a userPlaylistDefinition by its UUID.
    QUuid user_PlaylistDefinitionEntityKey;
    int32_t containerBlockOrder = 0;
    int32_t contentBlockOrder = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userPlaylistContent, entityKey, zirv_ContainerBlockEntityKey, zirv_ContentBlockEntityKey,
                 zirv_AudioDefinitionEntityKey, zirv_VideoDefinitionEntityKey, zirv_ChoreographyDefinitionEntityKey,
                 zirv_AudioBonusBlockGroupEntityKey, user_PlaylistDefinitionEntityKey, containerBlockOrder,
                 contentBlockOrder, statusCode, updateRecord)

struct userClassHistory {
    QUuid entityKey;
    int64_t zirv_ProgrammeEntityKey = 0;
    // Refers by int64 key to a record of listZIRV_GymLocation, whose element type is
    // zirvTeachingVenueLocation.
    int64_t zirv_GymLocationEntityKey = 0;
    // ISO 8601 UTC date-time texts, as are classEndTime and the song times in
    // userClassHistoryContents.
    QString classStartTime;
    QString classEndTime;
    int32_t classAttendance = 0;
    // int16, so each rating holds values from -32768 to 32767.
    int16_t teachingPerformanceRating = 0;
    int16_t teachingEnjoymentRating = 0;
    int16_t teachingClassEngagementRating = 0;
    QString teachingNotes;
    QString deviceDescription;
    int32_t isTestingOnly = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userClassHistory, entityKey, zirv_ProgrammeEntityKey, zirv_GymLocationEntityKey, classStartTime,
                 classEndTime, classAttendance, teachingPerformanceRating, teachingEnjoymentRating,
                 teachingClassEngagementRating, teachingNotes, deviceDescription, isTestingOnly, updateRecord)

struct userClassHistoryContents {
    QUuid entityKey;
    // Refers to an opsUserAudio by its int64 key; the parent class (user_ClassHistoryEntityKey) is
    // a UUID.
    int64_t ops_UserAudioEntityKey = 0;
    QUuid user_ClassHistoryEntityKey;
    // Block, song and artist titles are carried as texts in the record itself, beside the audio
    // reference.
    QString blockTitle;
    QString songTitle;
    QString artistTitle;
    int32_t songNumber = 0;
    QString songStartTime;
    QString songEndTime;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userClassHistoryContents, entityKey, ops_UserAudioEntityKey, user_ClassHistoryEntityKey,
                 blockTitle, songTitle, artistTitle, songNumber, songStartTime, songEndTime, updateRecord)

struct userPurchaseHistory {
    QUuid entityKey;
    QString emailAddress;
    QString titleLocalised;
    QString descriptionLocalised;
    // The price comes twice: as localised text here and as a float with its currency in priceRaw
    // and priceCurrency.
    QString priceLocalised;
    int32_t packageType = 0;
    int32_t purchaseType = 0;
    QString purchaseDate;
    QString expiryDate;
    float priceRaw = 0;
    QString priceCurrency;
    QString productID;
    int32_t quantity = 0;
    QString transactionId;
    QString note;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userPurchaseHistory, entityKey, emailAddress, titleLocalised, descriptionLocalised,
                 priceLocalised, packageType, purchaseType, purchaseDate, expiryDate, priceRaw, priceCurrency,
                 productID, quantity, transactionId, note, updateRecord)

struct opsUserAudio {
    // Owned media is keyed by int64, so these records cannot be named in the UUID-keyed change
    // answers above.
    int64_t entityKey = 0;
    // A text, not a QUuid.
    QString fileGuidName;
    int64_t fileSize = 0;
    int64_t zirv_AudioDefinitionEntityKey = 0;
    float mediaTrackTime = 0;
    float mediaTrackStart = 0;
    float mediaTrackStop = 0;
    float mediaVolumeLevelStart = 0;
    float mediaVolumeLevelPeak = 0;
    float mediaVolumeLevelEnd = 0;
    int32_t beatsPerMinute = 0;
    int32_t allowedLocations = 0;
    int32_t mediaIsGaplessStart = 0;
    int32_t mediaIsGaplessEnd = 0;
    QString entityGroupTitle;
    QString entityDescription1;
    QString entityDescription2;
    int32_t displayOrder = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(opsUserAudio, entityKey, fileGuidName, fileSize, zirv_AudioDefinitionEntityKey, mediaTrackTime,
                 mediaTrackStart, mediaTrackStop, mediaVolumeLevelStart, mediaVolumeLevelPeak, mediaVolumeLevelEnd,
                 beatsPerMinute, allowedLocations, mediaIsGaplessStart, mediaIsGaplessEnd, entityGroupTitle,
                 entityDescription1, entityDescription2, displayOrder, statusCode, updateRecord)

struct opsUserVideo {
    int64_t entityKey = 0;
    QString fileGuidName;
    // entityType comes right after fileGuidName here but after the definition key in
    // opsUserChoreography. Each ZIRV_WIRE_RECORD line follows its own struct's order.
    int32_t entityType = 0;
    int64_t fileSize = 0;
    int64_t zirv_VideoDefinitionEntityKey = 0;
    float mediaTrackTime = 0;
    float mediaTrackStart = 0;
    float mediaTrackStop = 0;
    float mediaVolumeLevelStart = 0;
    float mediaVolumeLevelPeak = 0;
    float mediaVolumeLevelEnd = 0;
    int32_t allowedLocations = 0;
    int32_t mediaIsGaplessStart = 0;
    int32_t mediaIsGaplessEnd = 0;
    QString entityGroupTitle;
    QString entityDescription1;
    QString entityDescription2;
    int32_t displayOrder = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(opsUserVideo, entityKey, fileGuidName, entityType, fileSize, zirv_VideoDefinitionEntityKey,
                 mediaTrackTime, mediaTrackStart, mediaTrackStop, mediaVolumeLevelStart, mediaVolumeLevelPeak,
                 mediaVolumeLevelEnd, allowedLocations, mediaIsGaplessStart, mediaIsGaplessEnd, entityGroupTitle,
                 entityDescription1, entityDescription2, displayOrder, statusCode, updateRecord)

struct opsUserChoreography {
    int64_t entityKey = 0;
    QString fileGuidName;
    int64_t fileSize = 0;
    int64_t zirv_ChoreographyDefinitionEntityKey = 0;
    int32_t entityType = 0;
    int32_t displayOrder = 0;
    // A start and an end, each given as a page number with a horizontal and a vertical point, plus
    // one rotation in degrees.
    int32_t mediaPageStart = 0;
    float mediaPageStartHorizontalPoint = 0;
    float mediaPageStartVerticalPoint = 0;
    int32_t mediaPageEnd = 0;
    float mediaPageEndHorizontalPoint = 0;
    float mediaPageEndVerticalPoint = 0;
    float mediaPageRotationDegrees = 0;
    QString entityGroupTitle;
    QString entityDescription;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(opsUserChoreography, entityKey, fileGuidName, fileSize, zirv_ChoreographyDefinitionEntityKey,
                 entityType, displayOrder, mediaPageStart, mediaPageStartHorizontalPoint, mediaPageStartVerticalPoint,
                 mediaPageEnd, mediaPageEndHorizontalPoint, mediaPageEndVerticalPoint, mediaPageRotationDegrees,
                 entityGroupTitle, entityDescription, statusCode, updateRecord)

struct userReportPlaylistCounts {
    // Keyed by int64, like the other personal reports.
    int64_t entityKey = 0;
    int64_t reportNumber = 0;
    QString graphAxisLabel;
    int64_t itemType = 0;
    int64_t itemCount1 = 0;
    int64_t itemCount2 = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userReportPlaylistCounts, entityKey, reportNumber, graphAxisLabel, itemType, itemCount1,
                 itemCount2, statusCode, updateRecord)

struct userReportPlaylistTracks {
    int64_t entityKey = 0;
    int64_t reportNumber = 0;
    QString userRegionCode;
    int64_t itemType = 0;
    int64_t itemCount = 0;
    float itemValue = 0;
    int32_t statusCode = 0;
    int64_t updateRecord = 0;
};
ZIRV_WIRE_RECORD(userReportPlaylistTracks, entityKey, reportNumber, userRegionCode, itemType, itemCount, itemValue,
                 statusCode, updateRecord)

// ---------------------------------------------------------------------------
// Requests and answers

struct zirvChangesInput {
    // One change item per reported table, with a 0 counter for an empty table.
    commonSecurity currentSecurity;
    std::vector<commonLastAppDefinedChangesItem> currentChanges;
};
ZIRV_WIRE_RECORD(zirvChangesInput, currentSecurity, currentChanges)

// The nineteen lists in the order the backend writes them. The two video
// lists are read but never stored.
struct zirvChangesOutput {
    // status comes first, then the nineteen lists in declaration order; the ZIRV_WIRE_RECORD line
    // lists them in that same order.
    commonStatus status;
    std::vector<zirvTeachingVenueLocation> listZIRV_GymLocation;
    std::vector<zirvManufacturer> listZIRV_Manufacturer;
    std::vector<zirvProgramme> listZIRV_Programme;
    std::vector<zirvReleaseCollection> listZIRV_ReleaseCollection;
    std::vector<zirvContainerBlock> listZIRV_ContainerBlock;
    std::vector<zirvContentBlock> listZIRV_ContentBlock;
    std::vector<zirvAudioDefinition> listZIRV_AudioDefinition;
    std::vector<zirvVideoDefinition> listZIRV_VideoDefinition;
    std::vector<zirvChoreographyDefinition> listZIRV_ChoreographyDefinition;
    std::vector<zirvReleaseContent> listZIRV_ReleaseContent;
    std::vector<zirvAudioBonusBlockGroups> listZIRV_AudioBonusBlockGroups;
    std::vector<zirvPlaylistDefinition> listZIRV_PlaylistDefinition;
    std::vector<zirvPlaylistContent> listZIRV_PlaylistContent;
    std::vector<zirvTag> listZIRV_Tag;
    std::vector<zirvAudioDefinitionTag> listZIRV_AudioDefinitionTag;
    std::vector<zirvVideoDefinitionTag> listZIRV_VideoDefinitionTag;
    std::vector<zirvChoreographyDefinitionTag> listZIRV_ChoreographyDefinitionTag;
    std::vector<zirvReportPlaylistCounts> listZIRV_ReportPlaylistCounts;
    std::vector<zirvReportPlaylistTracks> listZIRV_ReportPlaylistTracks;
};
ZIRV_WIRE_RECORD(zirvChangesOutput, status, listZIRV_GymLocation, listZIRV_Manufacturer, listZIRV_Programme,
                 listZIRV_ReleaseCollection, listZIRV_ContainerBlock, listZIRV_ContentBlock, listZIRV_AudioDefinition,
                 listZIRV_VideoDefinition, listZIRV_ChoreographyDefinition, listZIRV_ReleaseContent,
                 listZIRV_AudioBonusBlockGroups, listZIRV_PlaylistDefinition, listZIRV_PlaylistContent, listZIRV_Tag,
                 listZIRV_AudioDefinitionTag, listZIRV_VideoDefinitionTag, listZIRV_ChoreographyDefinitionTag,
                 listZIRV_ReportPlaylistCounts, listZIRV_ReportPlaylistTracks)

struct userStructureChangesInput {
    commonSecurity currentSecurity;
    // The user form of the change items, one per user table.
    std::vector<commonLastAppUserChangesItem> currentChanges;
};
ZIRV_WIRE_RECORD(userStructureChangesInput, currentSecurity, currentChanges)

struct userStructureForceDownloadInput {
    commonSecurity currentSecurity;
    // Table number plus UUID per record asked for, the same type as the upload's refusals.
    std::vector<commonServerChangeFail> currentChanges;
};
ZIRV_WIRE_RECORD(userStructureForceDownloadInput, currentSecurity, currentChanges)

// The answer of both the user-data read and the forced download. The video
// list is read but never stored.
struct userStructureDownloadChangesOutput {
    commonStatus status;
    // Twelve lists; the update input below carries only six of them.
    std::vector<userAccount> listUser_Account;
    std::vector<userConfiguration> listUser_Configuration;
    std::vector<userPlaylistDefinition> listUser_PlaylistDefinition;
    std::vector<userPlaylistContent> listUser_PlaylistContent;
    std::vector<userClassHistory> listUser_ClassHistory;
    std::vector<userClassHistoryContents> listUser_ClassHistoryContents;
    std::vector<userPurchaseHistory> listUser_PurchaseHistory;
    std::vector<opsUserAudio> listOps_UserAudio;
    std::vector<opsUserVideo> listOps_UserVideo;
    std::vector<opsUserChoreography> listOps_UserChoreography;
    std::vector<userReportPlaylistCounts> listUser_ReportPlaylistCounts;
    std::vector<userReportPlaylistTracks> listUser_ReportPlaylistTracks;
};
ZIRV_WIRE_RECORD(userStructureDownloadChangesOutput, status, listUser_Account, listUser_Configuration,
                 listUser_PlaylistDefinition, listUser_PlaylistContent, listUser_ClassHistory,
                 listUser_ClassHistoryContents, listUser_PurchaseHistory, listOps_UserAudio, listOps_UserVideo,
                 listOps_UserChoreography, listUser_ReportPlaylistCounts, listUser_ReportPlaylistTracks)

struct userStructureUpdatesInput {
    // Only configuration, playlists, class history and purchases go up. The account, the owned
    // media and the reports are only ever read down.
    commonSecurity currentSecurity;
    std::vector<userConfiguration> listUser_Configuration;
    std::vector<userPlaylistDefinition> listUser_PlaylistDefinition;
    std::vector<userPlaylistContent> listUser_PlaylistContent;
    std::vector<userClassHistory> listUser_ClassHistory;
    std::vector<userClassHistoryContents> listUser_ClassHistoryContents;
    std::vector<userPurchaseHistory> listUser_PurchaseHistory;
};
ZIRV_WIRE_RECORD(userStructureUpdatesInput, currentSecurity, listUser_Configuration, listUser_PlaylistDefinition,
                 listUser_PlaylistContent, listUser_ClassHistory, listUser_ClassHistoryContents,
                 listUser_PurchaseHistory)

struct userStructureUploadChangesOutput {
    // Each uploaded record comes back in listSuccess with its new counter or in listFailure with
    // only its table and key.
    commonStatus status;
    std::vector<commonServerChangeSuccess> listSuccess;
    std::vector<commonServerChangeFail> listFailure;
};
ZIRV_WIRE_RECORD(userStructureUploadChangesOutput, status, listSuccess, listFailure)

} // namespace zirv
