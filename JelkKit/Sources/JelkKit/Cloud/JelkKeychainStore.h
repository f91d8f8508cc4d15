#pragma once

#include "JelkKit/Utilities/JelkError.h"

#include <optional>
#include <string>

// One short secret text per (service, account) in the user's keyring, through the Secret Service (libsecret) with
// a schema of the kit's own whose attributes are "service" and "account". There is no fallback: without a
// running Secret Service nothing is stored anywhere. Synchronous, on the caller's thread; no state of its own.
class JelkKeychainStore {
public:
    JelkKeychainStore() = delete;

    // Stores the secret's UTF-8 bytes, replacing in place any item of the same service and account (so a failed
    // save keeps the previous secret). Throws JelkKeychainError when the Secret Service refuses or is missing.
    static void save(const std::string& secret, const std::string& service, const std::string& account);
    // The stored text; none when there is no item, the keyring is locked or unreachable, or the bytes are not
    // UTF-8.
    static std::optional<std::string> load(const std::string& service, const std::string& account);
    // Removes the item if there is one. Never fails: every outcome is silent.
    static void deleteItem(const std::string& service, const std::string& account);

    // The schema's name, seen by other Secret Service clients.
    static constexpr const char* schemaName = "com.quillmoss.jelk.GenericPassword";
};

// A save the Secret Service did not complete. `domain()` and `code()` are those of the service's error.
class JelkKeychainError : public JelkError {
public:
    JelkKeychainError(std::string domain, int code, std::string detail);
    // The service's own message (English diagnostics; never holds the secret).
    std::string detail;
};
