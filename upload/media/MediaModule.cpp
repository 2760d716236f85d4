// zirv2-media: TagLib for MP3 and M4A, poppler for PDF (see MediaModule.h).

#include "MediaModule.h"

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

// Neither library should write to our standard error: damaged files are
// expected input here, not something to report.
class QuietTagLibListener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void ignorePopplerMessage(const std::string&, void*) {}

void silenceLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static QuietTagLibListener listener;
        TagLib::setDebugListener(&listener);
        poppler::set_debug_error_function(ignorePopplerMessage, nullptr);
    });
}

ZirvMediaText textOf(const std::string& utf8)
{
    if (utf8.empty())
        return ZirvMediaText{nullptr, 0};
    return ZirvMediaText{utf8.data(), utf8.size()};
}

void reportFormat(const TagLib::Tag& tag, ZirvMediaFormatSink sink, void* context)
{
    const std::string title = tag.title().to8Bit(true);
    const std::string artist = tag.artist().to8Bit(true);
    const std::string album = tag.album().to8Bit(true);
    sink(context, textOf(title), textOf(artist), textOf(album));
}

// Opens a regular file for reading without ever waiting: a named pipe or a
// device is refused instead of blocking the reader. The stream owns the
// descriptor.
std::unique_ptr<TagLib::FileStream> openRegularFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto stream = std::make_unique<TagLib::FileStream>(fd, true);
    if (!stream->isOpen()) {
        // fdopen failed, so the descriptor is still ours.
        ::close(fd);
        return nullptr;
    }
    return stream;
}

// TagLib works the length out from header fields as they stand, so a damaged
// header can give a negative one (an overflowed count): such a file has no
// duration we can use.
double durationOf(const TagLib::File& file)
{
    const TagLib::AudioProperties* properties = file.audioProperties();
    const int milliseconds = properties ? properties->lengthInMilliseconds() : 0;
    return milliseconds > 0 ? milliseconds / 1000.0 : 0.0;
}

int readMpeg(TagLib::FileStream& stream, double* duration, ZirvMediaFormatSink sink, void* context)
{
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
    if (!file.isValid())
        return 0;
    *duration = durationOf(file);
    if (file.hasID3v2Tag())
        reportFormat(*file.ID3v2Tag(), sink, context);
    if (file.hasID3v1Tag())
        reportFormat(*file.ID3v1Tag(), sink, context);
    if (file.hasAPETag())
        reportFormat(*file.APETag(), sink, context);
    return 1;
}

int readMp4(TagLib::FileStream& stream, double* duration, ZirvMediaFormatSink sink, void* context)
{
    TagLib::MP4::File file(&stream, true);
    if (!file.isValid())
        return 0;
    *duration = durationOf(file);
    if (file.hasMP4Tag())
        reportFormat(*file.tag(), sink, context);
    return 1;
}

int readAudio(const char* path, ZirvMediaAudioKind kind, double* durationSeconds, ZirvMediaFormatSink format,
              void* context)
{
    try {
        silenceLibraries();
        const auto stream = openRegularFile(path);
        if (!stream)
            return 0;
        if (kind == zirvMediaMp4)
            return readMp4(*stream, durationSeconds, format, context);
        return readMpeg(*stream, durationSeconds, format, context);
    } catch (...) {
        return 0;
    }
}

std::string attributeOf(const poppler::document& document, const std::string& key)
{
    // info_key() answers an empty text for an absent or non-text value.
    const poppler::ustring value = document.info_key(key);
    if (value.empty())
        return {};
    const poppler::byte_array utf8 = value.to_utf8();
    return std::string(utf8.data(), utf8.size());
}

// poppler sets up its process-wide tables (character names, Unicode maps) when
// the first document is made and tears them down when the last one goes, so
// reading documents one at a time would build them afresh for every file
// (most of the time a small PDF takes). One tiny document is kept open for
// the life of the module to keep them. Called with the poppler mutex held.
void keepPopplerTablesLoaded()
{
    static const char tiny[] =
        "%PDF-1.4\n"
        "1 0 obj\n"
        "<< /Type /Catalog /Pages 2 0 R >>\n"
        "endobj\n"
        "2 0 obj\n"
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
        "endobj\n"
        "3 0 obj\n"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>\n"
        "endobj\n"
        "xref\n"
        "0 4\n"
        "0000000000 65535 f \n"
        "0000000009 00000 n \n"
        "0000000058 00000 n \n"
        "0000000115 00000 n \n"
        "trailer\n"
        "<< /Size 4 /Root 1 0 R >>\n"
        "startxref\n"
        "182\n"
        "%%EOF\n";
    // Never freed: it must outlive every other document, including any read
    // while the process exits. If it does not load, each read just pays the
    // set-up again.
    static const poppler::document* const keeper =
        poppler::document::load_from_raw_data(tiny, static_cast<int>(sizeof tiny - 1));
    (void)keeper;
}

int readDocument(const char* path, ZirvMediaDocumentSink attributes, void* context)
{
    try {
        silenceLibraries();
        struct stat info {};
        if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
            return 0;
        // poppler keeps process-wide state; one document at a time.
        static std::mutex popplerMutex;
        std::string producer, creator;
        {
            const std::lock_guard lock(popplerMutex);
            keepPopplerTablesLoaded();
            const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
            if (!document)
                return 0;
            producer = attributeOf(*document, "Producer");
            creator = attributeOf(*document, "Creator");
        }
        attributes(context, textOf(producer), textOf(creator));
        return 1;
    } catch (...) {
        return 0;
    }
}

const ZirvMediaModule table = {ZIRV_MEDIA_MODULE_ABI, readAudio, readDocument};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZirvMediaModule* zirv_media_module(void)
{
    return &table;
}
