#pragma once

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsTask.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class JelkBundle;
class JelkURLOpening;

// PKCE values of the browser sign-in: random bytes from getrandom and SHA-256 digests, in base64url without
// padding. Both throw JelkCreditsError::signInFailed when the kernel gives no random bytes.
namespace JelkPKCECrypto {
std::string randomBase64URL(std::size_t byteCount);
std::string sha256Base64URL(std::string_view text);
std::string base64URL(std::string_view bytes);
} // namespace JelkPKCECrypto

// The kit's one client of the maker's credits gateway and the keeper of the shared account token file.
//
// Threads: every operation may be called from any thread and blocks that thread while it waits for the gateway
// or the files; the account files are read and written under one lock of the object, never held across a network
// wait, so operations of several callers interleave only at their requests. Static members read only the
// environment, the user defaults and the program's bundle.
//
// The account file "account.json" is one JSON object of texts shared by every application of the suite; the
// token sits under "account-token " followed by the resolved gateway address. Folders we create are 0700 and the
// file (and its temporary file) 0600 from the moment they are created. No token, code, verifier or state is ever
// logged.
class JelkCreditsAccountManager {
public:
    static constexpr std::string_view defaultGatewayURL = "https://api.quillmoss.com";
    static constexpr std::string_view defaultPortalURL = jelkCreditsPortalURL;
    static constexpr std::string_view gatewayURLDefaultsKey = "com.quillmoss.creditsGatewayURL";

    // `accountDirectory` given: its "account.json" is the primary file and `legacyRookAccountDirectory`'s the
    // legacy one (when given). Otherwise QUILLMOSS_ACCOUNT_DIR, or ROOKFALL_ACCOUNT_DIR only when the first is not
    // set at all, names the one folder (a blank value means the defaults); else "<XDG_DATA_HOME>/Quillmoss" and
    // the legacy "<XDG_DATA_HOME>/com.rookfall.rookfall". `opener` opens the browser (xdg-open when none).
    JelkCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory,
                              std::optional<std::filesystem::path> legacyRookAccountDirectory,
                              std::optional<std::string> gatewayURLOverride,
                              std::shared_ptr<const JelkHttpClient> session,
                              std::shared_ptr<JelkURLOpening> opener = nullptr);

    // The process-wide manager with the default folders and gateway, made on first use.
    static std::shared_ptr<JelkCreditsAccountManager> shared();

    // The first of `override`, QUILLMOSS_API_URL and the user default that is not blank, trimmed and with slashes
    // removed at both ends; else `defaultGatewayURL`. Worked out anew at every call; no validation here.
    static std::string resolvedGatewayURL(const std::optional<std::string>& override = std::nullopt);
    // "<App>/<version> Linux" for the "X-Wrenmoor-App" header.
    static std::string currentAppHeader();
    // The portal's top-up and usage pages: "/kredi" and "/kullanim" in Turkish, "/en/credits" and "/en/usage"
    // otherwise, after the base without slashes at its ends; none when that is no http or https address.
    static std::optional<std::string> topUpURL(std::string_view portalBase, JelkLanguage language);
    static std::optional<std::string> budgetsURL(std::string_view portalBase, JelkLanguage language);

    const std::filesystem::path& primaryAccountFile() const { return primaryAccountFile_; }
    const std::optional<std::filesystem::path>& legacyRookAccountFile() const { return legacyRookAccountFile_; }
    const std::optional<std::string>& gatewayURLOverride() const { return gatewayURLOverride_; }
    const std::shared_ptr<JelkURLOpening>& opener() const { return opener_; }

    // The token saved for this gateway, trimmed and not empty: the primary file first, then the legacy one.
    std::optional<std::string> savedToken() const;
    // Saves the trimmed token (nothing for a blank one) in both files. Never fails.
    void saveToken(std::string_view token);
    // Removes this gateway's token from both files, keeping their other keys. Never fails.
    void clearLocalToken();

    // Gateway operations. Each throws JelkCreditsError, JelkHttpError (transport, time-out, cancellation through
    // `cancellation`) or JelkDecodingError. The gateway address must be https, or http to a loopback
    // address, else invalidGatewayURL; redirects are never followed, so the bearer token goes nowhere else.
    JelkDeviceSignInStart startDeviceSignIn(const std::string& clientName,
                                            const JelkCreditsCancellation* cancellation = nullptr);
    // Saves the token when approved; the result carries it as received.
    JelkDevicePollResult pollDeviceSignIn(const std::string& deviceCode,
                                          const JelkCreditsCancellation* cancellation = nullptr);
    // Saves and returns the access token.
    std::string redeemConnectCode(const std::string& code, const std::string& codeVerifier,
                                  const JelkCreditsCancellation* cancellation = nullptr);
    JelkCreditAccountProfile fetchProfile(const std::optional<std::string>& tokenOverride = std::nullopt,
                                          const JelkCreditsCancellation* cancellation = nullptr);
    // Caps at or below 0 are sent as null (no cap); an absent threshold leaves its key out.
    std::optional<JelkAppBudgetStatus> saveAppBudget(const std::string& app, std::optional<double> dailyLimitCredits,
                                                     std::optional<double> monthlyLimitCredits,
                                                     std::optional<double> lowBalanceThresholdCredits,
                                                     const std::optional<std::string>& tokenOverride = std::nullopt,
                                                     const JelkCreditsCancellation* cancellation = nullptr);
    void deleteAppBudget(const std::string& app, const std::optional<std::string>& tokenOverride = std::nullopt,
                         const JelkCreditsCancellation* cancellation = nullptr);
    JelkGatewayAIModelsResponse
    fetchAvailableAIProviders(const std::optional<std::string>& tokenOverride = std::nullopt,
                              const JelkCreditsCancellation* cancellation = nullptr);
    // Tells the gateway when it can, then always clears the local token. Never fails.
    void signOut();

    // The one-click browser sign-in: binds the loopback listener, announces and opens the portal's "/baglan"
    // page, waits for the browser's callback, redeems the code (which saves the token), answers the browser and
    // returns the token. `onConnectURLReady` runs on the calling thread. `cancellation` ends the wait at once.
    std::string startOneClickSignIn(const std::string& portalBase, double timeoutSeconds, bool openBrowser,
                                    bool syncSharedStore,
                                    const std::function<void(const std::string&)>& onConnectURLReady,
                                    JelkCreditsCancellation* cancellation = nullptr);

    // The delete path for an application name: "/v1/app-budgets/" and the name as one encoded segment.
    static std::string appBudgetPath(std::string_view trimmedApp);

private:
    std::string tokenKey() const;
    std::optional<std::map<std::string, std::string>> readMap(const std::filesystem::path& file) const;
    void persistPrivateMap(const std::map<std::string, std::string>& map, const std::filesystem::path& file);

    std::filesystem::path primaryAccountFile_;
    std::optional<std::filesystem::path> legacyRookAccountFile_;
    std::optional<std::string> gatewayURLOverride_;
    std::shared_ptr<const JelkHttpClient> session_;
    std::shared_ptr<JelkURLOpening> opener_;
    mutable std::mutex filesMutex_;
};

// The account file's text: pretty-printed, keys sorted, every slash escaped; "{\n\n}" when empty.
std::string jelkAccountFileText(const std::map<std::string, std::string>& map);
