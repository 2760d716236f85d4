// The program's metadata reader: the module zirv2-media (TagLib for MP3 and
// M4A, poppler for PDF), loaded on the first read.

#include "MediaMetadata.h"
#include "MediaTypes.h"
#include "media/MediaModule.h"

#include "app/core/Console.h"

#include <QStringList>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <system_error>

namespace zirv {

namespace {

namespace fs = std::filesystem;

// An absent or zero-length text gives none, so a tag the module reports as empty leaves the field
// unset rather than holding an empty string; the size is passed to fromUtf8, so the bytes need not
// end in a terminator.
std::optional<QString> textOf(ZirvMediaText text)
{
    if (!text.utf8 || text.size == 0)
        return std::nullopt;
    return QString::fromUtf8(text.utf8, static_cast<qsizetype>(text.size));
}

// Callback given to the module's readAudio with the AudioMetadata as context; each call appends
// one entry, so a file carrying several tag formats yields several entries in the order the module
// reports them.
void addFormat(void* context, ZirvMediaText title, ZirvMediaText artist, ZirvMediaText album)
{
    static_cast<AudioMetadata*>(context)->formats.push_back(
        MetadataFormat{textOf(title), textOf(artist), textOf(album)});
}

// Callback given to readDocument with the DocumentAttributes as context; each call overwrites both
// fields, so if it were called twice the last call would win.
void setAttributes(void* context, ZirvMediaText producer, ZirvMediaText creator)
{
    auto* attributes = static_cast<DocumentAttributes*>(context);
    attributes->producer = textOf(producer);
    attributes->creator = textOf(creator);
}

// Paths are shown in console messages as their native bytes, decoded with the local 8-bit
// encoding.
QString displayed(const fs::path& path)
{
    return QString::fromLocal8Bit(path.native().c_str());
}

// Holds the candidate paths and loads the module lazily through loaded(); both reads return a
// default result (loaded or opened left false) when the module is unavailable or reports failure.
class ModuleMetadataReader final : public MediaMetadataReader {
public:
    explicit ModuleMetadataReader(std::vector<fs::path> candidates) : m_candidates(std::move(candidates)) {}

    AudioMetadata readAudio(const fs::path& location) const override
    {
        AudioMetadata metadata;
        const ZirvMediaModule* module = loaded();
        if (!module)
            return metadata;
        // Only an extension equal to "m4a" selects MP4; every other extension, including "mp3", is
        // read as MPEG.
        const ZirvMediaAudioKind kind = extensionOf(location) == "m4a" ? zirvMediaMp4 : zirvMediaMpeg;
        double duration = 0;
        // A zero result returns a fresh value, so formats already appended by addFormat before the
        // module failed are dropped rather than returned with loaded false.
        if (module->readAudio(location.c_str(), kind, &duration, addFormat, &metadata) == 0)
            return AudioMetadata{};
        // loaded is set only after success; the next step turns a NaN, infinite or negative
        // duration such as -1 into 0 and keeps 215.4 as it is.
        metadata.loaded = true;
        // Whatever the module answers, a duration is a finite length.
        metadata.durationSeconds = std::isfinite(duration) && duration > 0 ? duration : 0;
        return metadata;
    }

    DocumentAttributes readDocument(const fs::path& location) const override
    {
        DocumentAttributes attributes;
        const ZirvMediaModule* module = loaded();
        if (!module)
            return attributes;
        // As with audio, a failure returns fresh attributes, discarding anything setAttributes
        // wrote before the module gave up.
        if (module->readDocument(location.c_str(), setAttributes, &attributes) == 0)
            return DocumentAttributes{};
        attributes.opened = true;
        return attributes;
    }

    // None until a read has tried and failed to load the module, so before the first read this
    // reports nothing even when loading would fail; the acquire load pairs with the release store
    // in loaded(), making m_failure visible once the flag is.
    std::optional<QString> failure() const override
    {
        if (!m_failed.load(std::memory_order_acquire))
            return std::nullopt;
        return m_failure;
    }

private:
    // The module, loaded by the first read (a worker thread: loading reads
    // disk); none when it cannot be, which is said once on the console.
    const ZirvMediaModule* loaded() const
    {
        // call_once runs the load once per reader even when several first reads race; the others
        // block until it ends and then see the same m_module.
        std::call_once(m_once, [this] {
            QString why;
            m_module = load(&why);
            if (!m_module) {
                m_failure = QStringLiteral("Media metadata cannot be read: ") + why;
                m_failed.store(true, std::memory_order_release);
                consoleLine(m_failure);
            }
        });
        return m_module;
    }

    // The first candidate that loads and fits is the one used; one that does
    // not (a stale copy) does not hide the next. The handle is never closed:
    // TagLib and poppler keep process-wide state.
    const ZirvMediaModule* load(QString* why) const
    {
        // Only the first fault is kept, so a later candidate's error never replaces the reason
        // given for an earlier one.
        QString firstFault;
        for (const fs::path& candidate : m_candidates) {
            std::error_code error;
            // A candidate that does not exist, or whose existence cannot be checked (exists then
            // returns false with the error set), is skipped without being counted as a fault.
            if (!fs::exists(candidate, error))
                continue;
            // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails
            // here rather than at its first call; RTLD_LOCAL keeps its symbols out of later
            // lookups.
            void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* text = ::dlerror();
                if (firstFault.isEmpty())
                    firstFault = text ? QString::fromLocal8Bit(text)
                                      : displayed(candidate) + QStringLiteral(" could not be loaded");
                continue;
            }
            // A library counts only when it exports the entry function, reports the expected ABI
            // and provides both read functions; anything else is treated as a mismatched build.
            const auto entry = reinterpret_cast<ZirvMediaModuleEntry>(::dlsym(handle, ZIRV_MEDIA_MODULE_ENTRY));
            const ZirvMediaModule* module = entry ? entry() : nullptr;
            if (!module || module->abi != ZIRV_MEDIA_MODULE_ABI || !module->readAudio || !module->readDocument) {
                if (firstFault.isEmpty())
                    firstFault = displayed(candidate) + QStringLiteral(" belongs to another version of the program");
                continue;
            }
            return module;
        }
        // If any candidate existed but failed, that fault is the reason. For example, with A
        // missing, B failing to open and C missing, the reason is B's dlerror text. Only when no
        // candidate existed is every path listed.
        if (!firstFault.isEmpty()) {
            *why = firstFault;
            return nullptr;
        }
        QStringList places;
        for (const fs::path& candidate : m_candidates)
            places.append(displayed(candidate));
        *why = QStringLiteral("the module " ZIRV_MEDIA_MODULE_FILE " is missing (looked for ")
               + places.join(QStringLiteral(", ")) + QStringLiteral(")");
        return nullptr;
    }

    const std::vector<fs::path> m_candidates;
    mutable std::once_flag m_once;
    mutable const ZirvMediaModule* m_module = nullptr;
    mutable QString m_failure;
    mutable std::atomic<bool> m_failed{false};
};

// Compares whole path components: with folder /a/b, the path /a/b/c is within and so is /a/b
// itself, while /a/bc is not, because "bc" does not match "b".
bool isWithin(const fs::path& path, const fs::path& folder)
{
    const auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

} // namespace

// The order is: beside the program, then the installed directory, then the build directory. If
// /proc/self/exe cannot be read the list is empty, and the reader then reports the module missing
// while listing no places.
std::vector<fs::path> mediaModuleCandidates()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path folder = program.parent_path();
    std::vector<fs::path> candidates{
        // Beside the program.
        folder / ZIRV_MEDIA_MODULE_FILE,
        // Installed: <prefix>/lib/zirv2 beside <prefix>/bin.
        (folder / ZIRV_MEDIA_MODULE_INSTALLED_DIR / ZIRV_MEDIA_MODULE_FILE).lexically_normal(),
    };
    // A program of this build tree, which is not installed: the module built
    // with it. An installed program never looks there.
    std::error_code treeError, programError;
    // Both sides are resolved through symlinks and "..", so the test compares real locations; an
    // error on either side leaves the build directory out.
    const fs::path buildTree = fs::weakly_canonical(ZIRV_BUILD_TREE, treeError);
    const fs::path canonicalProgram = fs::weakly_canonical(program, programError);
    if (!treeError && !programError && isWithin(canonicalProgram, buildTree))
        candidates.push_back(fs::path(ZIRV_MEDIA_MODULE_BUILD_DIR) / ZIRV_MEDIA_MODULE_FILE);
    return candidates;
}

// The reader is created without touching the disk for the module; loading waits for its first
// read.
std::shared_ptr<MediaMetadataReader> makeMediaMetadataReader()
{
    return makeMediaMetadataReader(mediaModuleCandidates());
}

std::shared_ptr<MediaMetadataReader> makeMediaMetadataReader(std::vector<fs::path> moduleCandidates)
{
    return std::make_shared<ModuleMetadataReader>(std::move(moduleCandidates));
}

} // namespace zirv
