#pragma once
// libsecret, loaded on the keychain's first use rather than at program start:
// it brings GIO, GObject, libmount, libselinux and more, which the window
// would otherwise load and relocate before its first paint. The keychain is
// compiled against the libsecret headers but does not link it: it calls these
// functions instead (the GLib and GObject ones are those libsecret itself
// uses).

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QString>

namespace zirv {

// The functions the keychain calls.
struct SecretApi {
    decltype(&::secret_service_get_sync) serviceGetSync;
    decltype(&::secret_service_search_sync) serviceSearchSync;
    decltype(&::secret_collection_for_alias_sync) collectionForAliasSync;
    decltype(&::secret_collection_get_locked) collectionGetLocked;
    decltype(&::secret_item_create_sync) itemCreateSync;
    decltype(&::secret_item_get_locked) itemGetLocked;
    decltype(&::secret_item_get_secret) itemGetSecret;
    decltype(&::secret_item_load_secret_sync) itemLoadSecretSync;
    decltype(&::secret_item_set_secret_sync) itemSetSecretSync;
    decltype(&::secret_item_delete_sync) itemDeleteSync;
    decltype(&::secret_value_new) valueNew;
    decltype(&::secret_value_get) valueGet;
    decltype(&::secret_value_unref) valueUnref;
    decltype(&::g_object_ref) objectRef;
    decltype(&::g_object_unref) objectUnref;
    decltype(&::g_error_free) errorFree;
    decltype(&::g_hash_table_new) hashTableNew;
    decltype(&::g_hash_table_insert) hashTableInsert;
    decltype(&::g_hash_table_unref) hashTableUnref;
    decltype(&::g_list_free_full) listFreeFull;
    decltype(&::g_str_hash) strHash;
    decltype(&::g_str_equal) strEqual;
};

// libsecret-1.so.0, loaded by the first call and kept for the life of the
// process: its functions, or none and *failure says why. Thread-safe. It
// reads disk: the keychain runs off the main thread.
const SecretApi* secretLibrary(QString* failure);

} // namespace zirv
