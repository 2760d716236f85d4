#pragma once
// The interface of zirv2-media, the module that reads media metadata with
// TagLib and poppler. The program does not link those libraries (with theirs
// they are a good part of what it would load before its first paint); the
// metadata reader loads this module on first use, from a worker thread.
//
// Plain C types only: the module links neither Qt nor any library of ours, so
// that nothing process-wide of ours exists twice. Texts are UTF-8 and valid
// only during the call that hands them over. No exception leaves the module.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Raised whenever the table below changes; the reader refuses a module built
// with another value.
#define ZIRV_MEDIA_MODULE_ABI 1

// The file name of the module, and its entry point.
#define ZIRV_MEDIA_MODULE_FILE "zirv2-media.so"
#define ZIRV_MEDIA_MODULE_ENTRY "zirv_media_module"

// A text, or none (`utf8` null) when the field is absent or empty.
typedef struct ZirvMediaText {
    const char* utf8;
    size_t size;
} ZirvMediaText;

typedef enum ZirvMediaAudioKind {
    zirvMediaMpeg = 0, // MP3: ID3v2, ID3v1 and APE tags, in that order
    zirvMediaMp4 = 1,  // M4A: the MP4 item list
} ZirvMediaAudioKind;

// Called once per tag block of an audio file, in the file's order.
typedef void (*ZirvMediaFormatSink)(void* context, ZirvMediaText title, ZirvMediaText artist, ZirvMediaText album);
// Called once for a PDF document that opened, with its "Producer" and
// "Creator" attributes (none when absent or not text).
typedef void (*ZirvMediaDocumentSink)(void* context, ZirvMediaText producer, ZirvMediaText creator);

typedef struct ZirvMediaModule {
    unsigned abi; // ZIRV_MEDIA_MODULE_ABI
    // Reads an audio file (`path` in the file system's encoding). Returns 1
    // when it opened and parsed as audio of that kind, after setting
    // *durationSeconds and calling `format` per tag block; 0 otherwise
    // (nothing called). Anything but a regular file is refused without
    // waiting. Thread-safe.
    int (*readAudio)(const char* path, ZirvMediaAudioKind kind, double* durationSeconds,
                     ZirvMediaFormatSink format, void* context);
    // Reads a PDF document. Returns 1 when it opened, after calling
    // `attributes`; 0 when the file is not a readable PDF. Thread-safe.
    int (*readDocument)(const char* path, ZirvMediaDocumentSink attributes, void* context);
} ZirvMediaModule;

// The module's table, never null.
typedef const ZirvMediaModule* (*ZirvMediaModuleEntry)(void);

#ifdef __cplusplus
}
#endif
