// Intake: dropped files and folders become upload items.

#include "ContentCache.h"

#include "app/core/Console.h"
#include "upload/Checksum.h"
#include "upload/MediaTypes.h"

#include <QFile>

#include <set>
#include <system_error>

namespace zirv {

namespace {

// Whether `path` (canonical) lies below the folder `root` (canonical).
bool isBelow(const std::filesystem::path& path, const std::filesystem::path& root)
{
    auto inside = path.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++inside) {
        if (part->empty() && std::next(part) == root.end())
            break; // a trailing separator
        if (inside == path.end() || *inside != *part)
            return false;
    }
    return inside != path.end();
}

} // namespace

void ContentCache::addMediaFile(const std::filesystem::path& location, Links links)
{
    if (m_intakeStopped.load())
        return;
    // The extension is tested before the content is read: a file that would
    // be refused costs no read.
    const std::string extension = extensionOf(location);
    const auto mediaType = mediaTypeForExtension(extension);
    if (!mediaType)
        return;

    // Streamed in bounded chunks; none for anything but a readable regular
    // file (a pipe named x.mp3 is refused without waiting for a writer).
    const auto checksum = fileChecksum(location, links);
    if (!checksum)
        return;

    auto item = std::make_shared<mediaItemStatus>();
    item->uniqueId = checksum->checksum;
    item->checksum = checksum->checksum;
    item->fileLocation = location;
    item->size = checksum->size;
    item->contentSha1 = checksum->sha1;
    item->fileIdentity = checksum->identity;
    item->mediaType = *mediaType;
    item->backblazeFileName = storageFileName(extension);
    item->account = accountOfNewItems();

    // The duplicate test and the append are one step under the write lock, so
    // equal content dropped on several threads at once still gives one item.
    const bool added = mediaItemsList.appendUnless(
        [&](const MediaItemRef& existing) { return existing->checksum == item->checksum; }, item);
    if (added) {
        prepareMetadata(item);
        announceModified();
    }
}

void ContentCache::addMediaFolder(const std::filesystem::path& location)
{
    for (const std::filesystem::path& file : collectMediaFiles(location, allowedExtensions())) {
        if (m_intakeStopped.load())
            return;
        // What was listed as a file must still be one when it is read: a
        // link put in its place meanwhile is not followed.
        addMediaFile(file, Links::refuse);
    }
}

std::vector<std::filesystem::path>
ContentCache::collectMediaFiles(const std::filesystem::path& folder,
                                std::span<const std::string_view> allowedExtensions,
                                std::vector<Unreadable>* unreadable)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    // Walked from its own path, without links: files found directly and
    // through a link then have the same path.
    std::vector<std::filesystem::path> collected =
        error ? collectMediaFilesBelow(folder, folder, allowedExtensions, unreadable)
              : collectMediaFilesBelow(root, root, allowedExtensions, unreadable);
    // A file also reached through a link counts once, where it came first.
    std::set<std::filesystem::path> seen;
    std::erase_if(collected, [&](const std::filesystem::path& file) { return !seen.insert(file).second; });
    return collected;
}

std::vector<std::filesystem::path>
ContentCache::collectMediaFilesBelow(const std::filesystem::path& folder, const std::filesystem::path& root,
                                     std::span<const std::string_view> allowedExtensions,
                                     std::vector<Unreadable>* unreadable)
{
    std::vector<std::filesystem::path> subFolders;
    std::vector<std::filesystem::path> files;

    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code typeError;
        // The link itself, not its target: a link to a folder is never
        // descended into, so a link to the folder itself or a parent ends.
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            subFolders.push_back(entry.path());
            continue;
        }
        if (!isAllowedExtension(extensionOf(entry.path()), allowedExtensions))
            continue;
        // Only regular files become items. A link is taken as the file it
        // leads to, and only when that lies in the dropped folder: an
        // unpacked archive may hold a link to any file of the user's.
        const bool link = entry.is_symlink(typeError);
        std::optional<QString> refused;
        if (link) {
            std::error_code resolveError;
            const std::filesystem::path target = std::filesystem::canonical(entry.path(), resolveError);
            if (resolveError)
                refused = QStringLiteral("it is a link to nothing");
            else if (!isBelow(target, root))
                refused = QStringLiteral("it is a link to a file outside the folder");
            else if (!std::filesystem::is_regular_file(target, resolveError))
                refused = QStringLiteral("it is not a file");
            else if (!isAllowedExtension(extensionOf(target), allowedExtensions))
                // Taken as the file it leads to, which must be one to take.
                refused = QStringLiteral("it is a link to a file of another kind");
            else
                files.push_back(target);
        } else if (entry.is_regular_file(typeError)) {
            files.push_back(entry.path());
        } else {
            refused = QStringLiteral("it is not a file");
        }
        if (refused && unreadable)
            unreadable->push_back({entry.path(), *refused});
    }
    if (error) {
        const QString why = QString::fromLocal8Bit(error.message());
        consoleLine(QStringLiteral("Unable to list the folder ") + QFile::decodeName(folder.c_str())
                    + QStringLiteral(": ") + why);
        if (unreadable)
            unreadable->push_back({folder, QStringLiteral("the folder cannot be read (%1)").arg(why)});
        return {};
    }

    std::vector<std::filesystem::path> collected;
    for (const std::filesystem::path& subFolder : subFolders) {
        std::vector<std::filesystem::path> below =
            collectMediaFilesBelow(subFolder, root, allowedExtensions, unreadable);
        collected.insert(collected.end(), std::make_move_iterator(below.begin()),
                         std::make_move_iterator(below.end()));
    }
    collected.insert(collected.end(), std::make_move_iterator(files.begin()),
                     std::make_move_iterator(files.end()));
    return collected;
}

} // namespace zirv
