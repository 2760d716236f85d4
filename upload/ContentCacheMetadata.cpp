// The step localGetFileDetails: an item's descriptive metadata.

#include "ContentCache.h"

#include "app/core/MainThread.h"
#include "app/core/Notifications.h"
#include "upload/MediaTypes.h"

#include <QFile>

#include <chrono>

namespace zirv {

void ContentCache::prepareMetadata(const MediaItemRef& item)
{
    if (!m_environment.runControl)
        return;
    if (item->mediaType == mediaTypeChoreography) {
        const auto read = [reader = m_reader](const std::filesystem::path& location,
                                              const std::atomic<bool>&) -> std::optional<DocumentAttributes> {
            return reader->readDocument(location);
        };
        auto prepared = ReadAhead<DocumentAttributes>::start(m_documentWorkers, item->fileLocation, read, m_stopping);
        const std::lock_guard lock(m_documentsMutex);
        m_documents[item->uniqueId] = std::move(prepared);
        return;
    }
    // Audio too: finding the duration can mean scanning the whole file (an
    // MPEG stream followed by data that is not audio is searched backwards
    // for its last frame), which would hold the step longer than the
    // previous item takes through the rest of the chain; its result then
    // waits for the step's own announcement a second later.
    const auto read = [reader = m_reader](const std::filesystem::path& location,
                                          const std::atomic<bool>&) -> std::optional<AudioMetadata> {
        return reader->readAudio(location);
    };
    auto prepared = ReadAhead<AudioMetadata>::start(m_documentWorkers, item->fileLocation, read, m_stopping);
    const std::lock_guard lock(m_documentsMutex);
    m_audio[item->uniqueId] = std::move(prepared);
}

std::shared_ptr<ReadAhead<DocumentAttributes>> ContentCache::takeDocument(const QString& itemId)
{
    const std::lock_guard lock(m_documentsMutex);
    auto node = m_documents.extract(itemId);
    return node ? std::move(node.mapped()) : nullptr;
}

std::shared_ptr<ReadAhead<AudioMetadata>> ContentCache::takeAudio(const QString& itemId)
{
    const std::lock_guard lock(m_documentsMutex);
    auto node = m_audio.extract(itemId);
    return node ? std::move(node.mapped()) : nullptr;
}

bool ContentCache::isDocumentReadAhead(const QString& itemId) const
{
    std::shared_ptr<ReadAhead<DocumentAttributes>> prepared;
    {
        const std::lock_guard lock(m_documentsMutex);
        const auto it = m_documents.find(itemId);
        if (it == m_documents.end())
            return false;
        prepared = it->second;
    }
    return prepared->ready().has_value();
}

void ContentCache::finishMetadata(const MediaItemRef& item)
{
    item->currentStatus = ProcessingState::serverVerifyChecksum;
    item->isCurrentlyProcessing = false;
    mediaItemsList.update(item);
    runOnMainAfter(std::chrono::seconds(1), this, [this] { m_hub.post(notify::userDataStoreModified); });
}

bool ContentCache::failIfReaderMissing(const MediaItemRef& item)
{
    const std::optional<QString> failure = m_reader->failure();
    if (!failure)
        return false;
    finishStep(item, ProcessingState::processingCompletedError, *failure);
    return true;
}

void ContentCache::finishDocument(const MediaItemRef& item, const DocumentAttributes& attributes)
{
    if (!attributes.opened && failIfReaderMissing(item))
        return;
    if (attributes.opened) {
        item->itemMetadataTitle = documentTitle(
            QFile::decodeName(QByteArray::fromStdString(baseNameOf(item->fileLocation))), metadataExtension);
        // A missing or non-text attribute leaves the member as it was.
        if (attributes.producer)
            item->itemMetadataArtist = *attributes.producer;
        if (attributes.creator)
            item->itemMetadataAlbum = *attributes.creator;
    }
    finishMetadata(item);
}

void ContentCache::localGetFileDetails(const QString& itemId)
{
    const MediaItemRef item = beginStep(itemId);
    if (!item)
        return;

    // Only the reading runs on a worker; what it found comes back to the
    // main thread, where the item's members are written.
    const std::filesystem::path location = item->fileLocation;
    std::shared_ptr<MediaMetadataReader> reader = m_reader;

    if (item->mediaType == mediaTypeChoreography) {
        // Attributes read ahead and still valid finish the step at once.
        if (const auto prepared = takeDocument(itemId)) {
            if (const std::optional<DocumentAttributes> attributes = prepared->ready()) {
                finishDocument(item, *attributes);
                return;
            }
            prepared->whenReady(m_workers, [this, item](std::optional<DocumentAttributes> attributes) {
                runOnMain(this, [this, item, attributes = attributes.value_or(DocumentAttributes{})] {
                    finishDocument(item, attributes);
                });
            });
            return;
        }
        runOnPool(m_workers, [this, reader, location, item] {
            const DocumentAttributes attributes = reader->readDocument(location);
            runOnMain(this, [this, attributes, item] { finishDocument(item, attributes); });
        });
        return;
    }

    // What was read ahead (read again if the file has changed since), or a
    // read now; either way the item is written on a later turn.
    if (const auto prepared = takeAudio(itemId)) {
        prepared->whenReady(m_workers, [this, item](std::optional<AudioMetadata> metadata) {
            runOnMain(this, [this, item, metadata = metadata.value_or(AudioMetadata{})] {
                finishAudio(item, metadata);
            });
        });
        return;
    }
    runOnPool(m_workers, [this, reader, location, item] {
        const AudioMetadata metadata = reader->readAudio(location);
        runOnMain(this, [this, metadata, item] { finishAudio(item, metadata); });
    });
}

void ContentCache::finishAudio(const MediaItemRef& item, const AudioMetadata& metadata)
{
    if (!metadata.loaded && failIfReaderMissing(item))
        return;
    item->runningTime = static_cast<float>(metadata.durationSeconds);
    const AudioTexts texts = audioTexts(metadata, metadataExtension);
    item->itemMetadataTitle = texts.title;
    item->itemMetadataArtist = texts.artist;
    item->itemMetadataAlbum = texts.album;
    item->itemMetadataTrackNumber = 0;
    finishMetadata(item);
}

} // namespace zirv
