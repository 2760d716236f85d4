/*
 * Loads libsecret at run time with dlopen and fills a SecretApi table with its functions, along
 * with the GLib ones reached through the same handle. The loading happens once per process under a
 * once flag. Its result, a usable table or a failure text, is kept in a heap object that is never
 * freed, so every later call returns the same table or the same reason.
 */
#include "SecretLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zirv {

namespace {

constexpr const char* libraryName = "libsecret-1.so.0";

// Once a name is missing, every later lookup is skipped, so missing keeps the first absent
// function's name.
template <class Function>
void resolve(void* handle, const char* name, Function& target, std::string& missing)
{
    if (!missing.empty())
        return;
    void* symbol = ::dlsym(handle, name);
    if (!symbol)
        missing = name;
    else
        target = reinterpret_cast<Function>(symbol);
}

struct Loaded {
    SecretApi api {};
    bool usable = false;
    QString failure;
};

void load(Loaded& loaded)
{
    // RTLD_LOCAL: its libraries stay out of the global symbol scope, as they
    // would with a link-time dependency of ours.
    void* handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror's own text when it has one, otherwise the library's file name.
        const char* why = ::dlerror();
        loaded.failure = QStringLiteral("libsecret could not be loaded: ")
                         + (why ? QString::fromLocal8Bit(why) : QString::fromLatin1(libraryName));
        return;
    }
    // The handle's lookups reach its own dependencies, GLib and GObject
    // among them. It is never closed: GLib and GIO keep threads and types.
    SecretApi& api = loaded.api;
    std::string missing;
    resolve(handle, "secret_service_get_sync", api.serviceGetSync, missing);
    resolve(handle, "secret_service_search_sync", api.serviceSearchSync, missing);
    resolve(handle, "secret_collection_for_alias_sync", api.collectionForAliasSync, missing);
    resolve(handle, "secret_collection_get_locked", api.collectionGetLocked, missing);
    resolve(handle, "secret_item_create_sync", api.itemCreateSync, missing);
    resolve(handle, "secret_item_get_locked", api.itemGetLocked, missing);
    resolve(handle, "secret_item_get_secret", api.itemGetSecret, missing);
    resolve(handle, "secret_item_load_secret_sync", api.itemLoadSecretSync, missing);
    resolve(handle, "secret_item_set_secret_sync", api.itemSetSecretSync, missing);
    resolve(handle, "secret_item_delete_sync", api.itemDeleteSync, missing);
    resolve(handle, "secret_value_new", api.valueNew, missing);
    resolve(handle, "secret_value_get", api.valueGet, missing);
    resolve(handle, "secret_value_unref", api.valueUnref, missing);
    resolve(handle, "g_object_ref", api.objectRef, missing);
    resolve(handle, "g_object_unref", api.objectUnref, missing);
    resolve(handle, "g_error_free", api.errorFree, missing);
    resolve(handle, "g_hash_table_new", api.hashTableNew, missing);
    resolve(handle, "g_hash_table_insert", api.hashTableInsert, missing);
    resolve(handle, "g_hash_table_unref", api.hashTableUnref, missing);
    resolve(handle, "g_list_free_full", api.listFreeFull, missing);
    resolve(handle, "g_str_hash", api.strHash, missing);
    resolve(handle, "g_str_equal", api.strEqual, missing);
    // A table with any unresolved entry is never handed out: usable stays false.
    if (!missing.empty()) {
        loaded.failure = QStringLiteral("libsecret cannot be used: it has no function ") + QString::fromLatin1(missing);
        return;
    }
    loaded.usable = true;
}

} // namespace

const SecretApi* secretLibrary(QString* failure)
{
    static std::once_flag once;
    // Never deleted, so the returned pointer stays valid until the process ends.
    static Loaded* loaded = nullptr;
    std::call_once(once, [] {
        loaded = new Loaded;
        load(*loaded);
    });
    // The failure is reported on every call, not only the one that loaded the library.
    if (!loaded->usable) {
        if (failure)
            *failure = loaded->failure;
        return nullptr;
    }
    return &loaded->api;
}

} // namespace zirv
