#include "CurlLibrary.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace zirv::net {

namespace {

struct Loaded {
    CurlApi api {};
    CurlLibrary library;
};

// Fills `target` with the symbol `name` of `handle`; false when it is missing.
template <class Function>
bool resolve(void* handle, const char* name, Function& target, std::string& failure)
{
    if (!failure.empty())
        return false;
    void* symbol = ::dlsym(handle, name);
    if (!symbol) {
        failure = std::string("it has no function ") + name;
        return false;
    }
    target = reinterpret_cast<Function>(symbol);
    return true;
}

void loadInto(const std::string& name, Loaded& loaded)
{
    // RTLD_LOCAL: libcurl's own dependencies stay out of the global symbol
    // scope, as they would be with a link-time dependency of ours.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.library.failure = "The network library could not be loaded (" + (why ? std::string(why) : name) + ")";
        return;
    }
    CurlApi& api = loaded.api;
    std::string missing;
    resolve(handle, "curl_global_init", api.globalInit, missing);
    resolve(handle, "curl_free", api.free, missing);
    resolve(handle, "curl_easy_init", api.easyInit, missing);
    resolve(handle, "curl_easy_cleanup", api.easyCleanup, missing);
    resolve(handle, "curl_easy_setopt", api.easySetopt, missing);
    resolve(handle, "curl_easy_getinfo", api.easyGetinfo, missing);
    resolve(handle, "curl_easy_strerror", api.easyStrerror, missing);
    resolve(handle, "curl_multi_init", api.multiInit, missing);
    resolve(handle, "curl_multi_cleanup", api.multiCleanup, missing);
    resolve(handle, "curl_multi_add_handle", api.multiAddHandle, missing);
    resolve(handle, "curl_multi_remove_handle", api.multiRemoveHandle, missing);
    resolve(handle, "curl_multi_perform", api.multiPerform, missing);
    resolve(handle, "curl_multi_poll", api.multiPoll, missing);
    resolve(handle, "curl_multi_wakeup", api.multiWakeup, missing);
    resolve(handle, "curl_multi_info_read", api.multiInfoRead, missing);
    resolve(handle, "curl_slist_append", api.slistAppend, missing);
    resolve(handle, "curl_slist_free_all", api.slistFreeAll, missing);
    resolve(handle, "curl_url", api.url, missing);
    resolve(handle, "curl_url_cleanup", api.urlCleanup, missing);
    resolve(handle, "curl_url_get", api.urlGet, missing);
    resolve(handle, "curl_url_set", api.urlSet, missing);
    resolve(handle, "curl_url_strerror", api.urlStrerror, missing);
    // CURLOPT_PROTOCOLS_STR, which every request sets, came with 7.85.0; an
    // older library would refuse it and every request would fail.
    curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
    resolve(handle, "curl_version_info", versionInfo, missing);
    if (missing.empty()) {
        const curl_version_info_data* version = versionInfo(CURLVERSION_NOW);
        if (!version || version->version_num < 0x075500)
            missing = "version " + std::string(version && version->version ? version->version : "unknown")
                + " is older than 7.85.0";
    }
    if (!missing.empty()) {
        // Too old a libcurl. The handle stays open: unloading a library that
        // may have started threads of its own is not worth the risk.
        loaded.library.failure = "The network library " + name + " cannot be used: " + missing;
        return;
    }
    if (const CURLcode code = api.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        loaded.library.failure = "The network library could not be initialised: " + std::string(api.easyStrerror(code));
        return;
    }
    loaded.library.api = &loaded.api;
}

} // namespace

const CurlLibrary& CurlLibrary::load(const std::string& name)
{
    // Usually one name, loaded once; tests add names that do not exist.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Loaded>>* libraries = new std::map<std::string, std::unique_ptr<Loaded>>;
    const std::lock_guard lock(mutex);
    std::unique_ptr<Loaded>& loaded = (*libraries)[name];
    if (!loaded) {
        loaded = std::make_unique<Loaded>();
        loadInto(name, *loaded);
    }
    return loaded->library;
}

} // namespace zirv::net
