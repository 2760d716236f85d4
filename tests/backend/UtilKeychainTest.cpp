// Keychain items on a real keyring daemon (the test run starts one in a
// private session bus), including a locked keyring.

#include "KeychainCases.h"

#pragma push_macro("signals")
#undef signals
// For secret_collection_new_for_dbus_path_sync (a test helper only).
#define SECRET_API_SUBJECT_TO_CHANGE 1
// Both macros expose libsecret's unstable calls. Qt defines signals as a macro while GLib headers
// use the word as an identifier, so it is undefined around these includes and restored afterwards.
#define SECRET_WITH_UNSTABLE 1
#include <libsecret/secret.h>
#include <atomic>
#include <thread>
#pragma pop_macro("signals")

namespace zirv::test {
namespace {

// Answers an empty string when a Secret Service with an open session can be obtained, otherwise a
// reason such as "no Secret Service: <message>". The service is released at once because only
// reachability matters.
std::string secretServiceUnavailable()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service) {
        g_object_unref(service);
        return {};
    }
    // The error can be null even on failure; "unknown" covers that case.
    std::string why = std::string("no Secret Service: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return why;
}

// The automatic keychain looks in the keyring and in its file at every call.
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainCases,
                         ::testing::Values(KeychainBackendCase {"secretService", UtilKeychain::Backend::secretService,
                                                                secretServiceUnavailable},
                                           KeychainBackendCase {"automatic", UtilKeychain::Backend::automatic,
                                                                secretServiceUnavailable}),
                         [](const auto& info) { return std::string(info.param.name); });

// A keyring of this test's own, created with a password through the daemon's
// internal interface (no prompt), so that locking it disturbs nobody else.
SecretCollection* createPrivateCollection(SecretService* service, GError** error)
{
    // Calls go over the service's own bus connection.
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    // The "plain" algorithm needs no key exchange, so the master secret below is sent as raw bytes
    // with empty parameters.
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error);
    if (!opened)
        return nullptr;
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    // session is borrowed from opened, so it stays valid only until opened is released, which
    // happens after the creation call; output is a new reference and is released separately.
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("zirv2 lock test"));
    // sizeof minus one leaves the terminating NUL out of the secret.
    static const char password[] = "lock-test";
    // A Secret Service secret: session path, empty parameters, the password bytes and their
    // content type.
    GVariant* master = g_variant_new("(o@ay@ays)", session,
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1),
                                     "text/plain");
    // This daemon-specific method creates the collection with the given password and without a
    // prompt; on failure it answers null and sets error.
    GVariant* created = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
        g_variant_new("(a{sv}@(oayays))", &properties, master), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error);
    // Both intermediate variants are released before created is checked, so the failure path
    // releases them too.
    g_variant_unref(output);
    g_variant_unref(opened);
    if (!created)
        return nullptr;
    const gchar* path = nullptr;
    // path is borrowed from created and used before created is released.
    g_variant_get(created, "(&o)", &path);
    // The caller owns the returned collection and must delete and release it; null means error was
    // set.
    SecretCollection* collection =
        secret_collection_new_for_dbus_path_sync(service, path, SECRET_COLLECTION_NONE, nullptr, error);
    g_variant_unref(created);
    return collection;
}

// An item readable while its keyring is unlocked must read as locked once the keyring is locked,
// not as absent.
TEST(LockedKeyringTest, IsNotMistakenForNoPasswordStored)
{
    if (const std::string why = secretServiceUnavailable(); !why.empty()) {
        if (qEnvironmentVariableIsSet("ZIRV_REQUIRE_KEYRING"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_TRUE(service);
    SecretCollection* collection = createPrivateCollection(service, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");

    // A unique account, because the daemon's keyrings are shared with other tests.
    const QString email = QStringLiteral("locked.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray account = email.toUtf8();
    // The table has no destroy functions, so it owns neither keys nor values; account must outlive
    // it and does.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("zirv2"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    // DONT_MATCH_NAME lets lookups by attributes alone find the item; the unlocked read below
    // shows these are the attributes the keychain searches by.
    static const SecretSchema schema = {"org.zirv2.Password", SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // A length of -1 means the text is NUL-terminated.
    SecretValue* value = secret_value_new("hidden", -1, "text/plain");
    SecretItem* item = secret_item_create_sync(collection, &schema, attributes, "locked", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_TRUE(item) << (error ? error->message : "");

    UtilKeychain keychain(UtilKeychain::Backend::secretService);
    // Precondition while unlocked: the keychain finds the item in this private collection.
    EXPECT_EQ(keychain.readItem(keychainService, email), QStringLiteral("hidden"));

    GList* objects = g_list_append(nullptr, collection);
    // The call answers how many objects it locked; at least the one collection must be among them.
    ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1)
        << (error ? error->message : "");
    g_list_free(objects);

    ::testing::internal::CaptureStdout();
    const KeychainRead read = keychain.read(keychainService, email);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read.status, KeychainStatus::locked);
    EXPECT_FALSE(read.value);
    // A substring match, so other printed lines do not matter.
    EXPECT_NE(out.find("Nothing was retrieved from the keychain. Status code -25308"), std::string::npos) << out;
    ::testing::internal::CaptureStdout();
    // The locked item blocks an update, yet it still counts as present, so an add answers
    // duplicateItem.
    EXPECT_EQ(keychain.update(keychainService, email, QStringLiteral("new")), KeychainStatus::locked);
    EXPECT_EQ(keychain.add(keychainService, email, QStringLiteral("new")), KeychainStatus::duplicateItem);
    ::testing::internal::GetCapturedStdout();

    // The collection is deleted from the daemon before the local references are dropped.
    secret_collection_delete_sync(collection, nullptr, nullptr);
    g_object_unref(item);
    g_object_unref(collection);
    g_object_unref(service);
}

// The same item in two keyrings (the default one changed since it was saved,
// or two programs saved it at once): removal leaves the password in neither.
TEST(TwoKeyringsTest, RemovingTakesThePasswordOutOfEveryKeyring)
{
    if (const std::string why = secretServiceUnavailable(); !why.empty()) {
        if (qEnvironmentVariableIsSet("ZIRV_REQUIRE_KEYRING"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_TRUE(service);
    SecretCollection* collection = createPrivateCollection(service, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");

    // The first copy goes through the keychain into whichever keyring it writes to; the second is
    // placed directly in the private collection.
    const UtilKeychain keychain(UtilKeychain::Backend::secretService);
    const QString email = QStringLiteral("twice.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    keychain.addItem(keychainService, email, QStringLiteral("in-default"));
    const QByteArray account = email.toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("zirv2"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    static const SecretSchema schema = {"org.zirv2.Password", SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SecretValue* value = secret_value_new("in-other", -1, "text/plain");
    SecretItem* item = secret_item_create_sync(collection, &schema, attributes, "other", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_TRUE(item) << (error ? error->message : "");

    ::testing::internal::CaptureStdout();
    // One removal must clear both copies; the read afterwards then finds neither.
    EXPECT_EQ(keychain.remove(keychainService, email), KeychainStatus::success);
    const KeychainRead after = keychain.read(keychainService, email);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(after.status, KeychainStatus::itemNotFound);
    EXPECT_FALSE(after.value);

    secret_collection_delete_sync(collection, nullptr, nullptr);
    g_object_unref(item);
    g_object_unref(collection);
    g_object_unref(service);
}

// Another program adding and removing keyrings while we read must not make
// the keyring pass for unreachable (which would send passwords to the file).
TEST(KeyringChurnTest, ReadsKeepFindingTheKeyringWhileOtherKeyringsComeAndGo)
{
    if (const std::string why = secretServiceUnavailable(); !why.empty()) {
        if (qEnvironmentVariableIsSet("ZIRV_REQUIRE_KEYRING"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // The churn thread keeps creating and deleting private collections until stop is set; each
    // iteration clears the error, because GLib calls need a null GError* to report into.
    std::atomic<bool> stop {false};
    std::thread churn([&] {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        // The loop never starts if no service could be obtained.
        while (service && !stop.load()) {
            if (SecretCollection* collection = createPrivateCollection(service, &error)) {
                secret_collection_delete_sync(collection, nullptr, nullptr);
                g_object_unref(collection);
            }
            g_clear_error(&error);
        }
        if (service)
            g_object_unref(service);
    });
    // 200 reads of an absent address, counting each one that reports notAvailable.
    const UtilKeychain keychain(UtilKeychain::Backend::secretService);
    int unreachable = 0;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        // Dropping the shared connection forces the next read to connect again while collections
        // keep changing.
        secret_service_disconnect(); // each read connects afresh, as a new process would
        if (keychain.read(keychainService, QStringLiteral("churn@example.com")).status == KeychainStatus::notAvailable)
            ++unreachable;
    }
    ::testing::internal::GetCapturedStdout();
    // The thread is stopped and joined before asserting, so it never outlives the objects it
    // captured.
    stop.store(true);
    churn.join();
    EXPECT_EQ(unreachable, 0);
}

} // namespace
} // namespace zirv::test
