// The metadata reader (MediaMetadata.h) over damaged and odd files: MP3 and
// M4A through readAudio, PDF through readDocument, and the rules that turn
// what was read into an item's texts.
//
// The reader takes a path, so each input is written to a file of its own
// kind (the first byte chooses .mp3, .m4a or .pdf) in a scratch folder made
// once per process.
//
// Checked: reading never throws or crashes and answers a definite result; a
// duration is finite and not negative; texts are non-empty when present; the
// item texts of what was read are formed without failing and are empty
// exactly when nothing loaded.

#include "FuzzCheck.h"

#include "upload/MediaMetadata.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Made once, removed at exit; held in a static pointer, so it outlives every
// other static object of the process.
const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path* const folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zirv-fuzz-metadata.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

void checkFormats(const zirv::AudioMetadata& metadata)
{
    for (const zirv::MetadataFormat& format : metadata.formats)
        for (const auto* text : {&format.title, &format.artist, &format.album})
            ZIRV_FUZZ_CHECK(!*text || !(*text)->isEmpty(), "a present text is not empty");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::shared_ptr<zirv::MediaMetadataReader> reader = zirv::makeMediaMetadataReader();
    static const char* const extensions[] = {"mp3", "m4a", "pdf"};
    const char* extension = extensions[data[0] % 3];
    const std::filesystem::path file = scratchFolder() / (std::string("input.") + extension);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
        if (!out)
            std::abort();
    }

    if (data[0] % 3 == 2) {
        const zirv::DocumentAttributes attributes = reader->readDocument(file);
        if (!attributes.opened) {
            ZIRV_FUZZ_CHECK(!attributes.producer && !attributes.creator, "an unread document has no attributes");
        } else {
            ZIRV_FUZZ_CHECK(!attributes.producer || !attributes.producer->isEmpty(), "a producer is not empty");
            ZIRV_FUZZ_CHECK(!attributes.creator || !attributes.creator->isEmpty(), "a creator is not empty");
        }
        (void)zirv::documentTitle(QStringLiteral("input"), QStringLiteral("PDF"));
        return 0;
    }

    const zirv::AudioMetadata metadata = reader->readAudio(file);
    ZIRV_FUZZ_CHECK(std::isfinite(metadata.durationSeconds) && metadata.durationSeconds >= 0,
                    "a duration is finite and not negative");
    if (!metadata.loaded) {
        ZIRV_FUZZ_CHECK(metadata.formats.empty(), "an unread file has no tag blocks");
        ZIRV_FUZZ_CHECK(metadata.durationSeconds == 0, "an unread file has no duration");
    }
    checkFormats(metadata);
    const zirv::AudioTexts texts = zirv::audioTexts(metadata, QString::fromLatin1(extension).toUpper());
    const bool nothing = !metadata.loaded || metadata.formats.empty();
    ZIRV_FUZZ_CHECK(nothing == (texts.title.isEmpty() && texts.artist.isEmpty() && texts.album.isEmpty()),
                    "the texts are empty exactly when nothing was read");
    return 0;
}
