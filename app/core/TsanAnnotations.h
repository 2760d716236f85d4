#pragma once
// Happens-before marks for ThreadSanitizer at the thread crossings the
// program makes through Qt.
//
// Qt is not built with the sanitizer, and its QMutex waits on futexes
// directly, so ThreadSanitizer cannot see that work posted to the event loop
// or started on a QThreadPool was handed over: everything the work reads
// would show as a race with the thread that prepared it. release() on the
// handing side after its last write, acquire() on the receiving side before
// its first read, on the same address. Both are empty unless the build is
// made with -fsanitize=thread.

#if defined(__SANITIZE_THREAD__)
#define ZIRV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZIRV_TSAN 1
#endif
#endif

#ifdef ZIRV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zirv::tsan {

inline void release([[maybe_unused]] const void* address)
{
#ifdef ZIRV_TSAN
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void acquire([[maybe_unused]] const void* address)
{
#ifdef ZIRV_TSAN
    __tsan_acquire(const_cast<void*>(address));
#endif
}

} // namespace zirv::tsan
