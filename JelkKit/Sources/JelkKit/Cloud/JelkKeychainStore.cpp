/*
 * Keeps short secrets in the desktop keyring through libsecret's synchronous calls. Saving,
 * loading and deleting all pass the same schema and the same service and account pair, so an item
 * written by one is found by the others. Only saving reports failure, as an exception; loading
 * turns failure into an empty result, and deleting discards it.
 */
#include "JelkKit/Cloud/JelkKeychainStore.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <libsecret/secret.h>

namespace {

// Built once on first use and then shared, so the returned pointer stays valid for the whole
// process. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = JelkKeychainStore::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// Frees the GError on every way out, including a throw; the exception has copied the domain and
// message by then.
struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};

} // namespace

JelkKeychainError::JelkKeychainError(std::string domain, int code, std::string detail_)
    : JelkError("The secret could not be saved in the keyring.", "Gizli bilgi anahtarlığa kaydedilemedi.",
                std::move(domain), code),
      detail(std::move(detail_)) {}

void JelkKeychainStore::save(const std::string& secret, const std::string& service, const std::string& account) {
    ErrorGuard guard;
    // The label is what keyring managers display: service "chat" and account "main" give "chat
    // (main)". Lookups match the attributes, not this text.
    const std::string label = service + " (" + account + ")";
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &guard.error, "service", service.c_str(), "account", account.c_str(), nullptr);
    // Either sign of failure counts. Without a GError there is no domain or code to pass on, so
    // fixed ones stand in.
    if (!stored || guard.error != nullptr) {
        if (guard.error == nullptr) {
            throw JelkKeychainError("org.freedesktop.Secret", 0, "the Secret Service did not store the item");
        }
        throw JelkKeychainError(g_quark_to_string(guard.error->domain), guard.error->code,
                                guard.error->message != nullptr ? guard.error->message : "");
    }
}

std::optional<std::string> JelkKeychainStore::load(const std::string& service, const std::string& account) {
    ErrorGuard guard;
    // The final null ends the variadic attribute list. The binary lookup returns a counted value,
    // so the text's length comes from the keyring.
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &guard.error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> text;
    if (bytes != nullptr) {
        text.emplace(bytes, length);
    }
    // The bytes belong to the value, so they are copied into the string before this reference is
    // dropped.
    secret_value_unref(value);
    if (text && !jelkIsValidUTF8(*text)) {
        return std::nullopt;
    }
    return text;
}

void JelkKeychainStore::deleteItem(const std::string& service, const std::string& account) {
    ErrorGuard guard;
    // The result is ignored, and the guard is there only to free an error the call may set.
    secret_password_clear_sync(schema(), nullptr, &guard.error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
}
