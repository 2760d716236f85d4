#pragma once
// libcurl, loaded on first use rather than at program start. With its TLS,
// Kerberos, LDAP and SSH libraries it is a good part of what the window would
// otherwise load and relocate before its first paint, and the first request
// is never made that early. The HTTP client is compiled against the curl
// headers but does not link libcurl: it calls these functions instead.

#include <curl/curl.h>

#include <string>

namespace zirv::net {

// The libcurl functions the HTTP client calls.
struct CurlApi {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_perform) multiPerform;
    decltype(&::curl_multi_poll) multiPoll;
    decltype(&::curl_multi_wakeup) multiWakeup;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_strerror) urlStrerror;
};

// The shared library the program's client loads.
inline constexpr const char* curlLibraryName = "libcurl.so.4";

// libcurl loaded from `name` (a file name dlopen searches for, or a path),
// with curl_global_init done: its functions, or why there are none.
struct CurlLibrary {
    const CurlApi* api = nullptr;
    std::string failure;

    // Loads each name once for the life of the process (never unloaded);
    // later calls answer what the first one found. Thread-safe. It reads
    // disk: call it off the main thread.
    static const CurlLibrary& load(const std::string& name = curlLibraryName);
};

} // namespace zirv::net
