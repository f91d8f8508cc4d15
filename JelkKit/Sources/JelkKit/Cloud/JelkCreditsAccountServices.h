#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The maker's account portal: its web address (an HTTPS origin with no path) and its host name, which the AI
// client's and the credits views' texts name.
inline constexpr std::string_view jelkCreditsPortalURL = "https://account.quillmoss.com";
inline constexpr std::string_view jelkCreditsPortalHost = jelkCreditsPortalURL.substr(sizeof("https://") - 1);

// What the AI chat client needs of the credits account: the saved account token, the gateway's base address,
// the header that names the calling application, and a place for the live balance a credits reply reports.
// By default the credits account answers (JelkCreditsAccountManager::shared() for the token, address and header;
// JelkCreditsAccountStore::shared(), on the main thread, for balances). Tests install a fake with `setShared`.
class JelkCreditsAccountServices {
public:
    virtual ~JelkCreditsAccountServices() = default;

    // The token saved for the current gateway, trimmed and never empty; none when no token is saved or the
    // account files cannot be read. Never fails. Called on the thread of each chat request.
    virtual std::optional<std::string> savedToken() = 0;
    // The gateway's base address with no slash at either end. Never fails.
    virtual std::string resolvedGatewayURL() = 0;
    // The value of the "X-Wrenmoor-App" header: "<App>/<version> Linux". Never fails.
    virtual std::string currentAppHeader() = 0;
    // Takes a balance reported with an AI reply. Called on the chat request's thread (a worker thread for
    // streams); an implementation that publishes to the UI hops to the main thread itself. Values that are not
    // finite count as absent; both absent changes nothing. Never fails.
    virtual void applyLiveBillingBalance(std::optional<double> availableUSD,
                                         std::optional<double> creditsAvailable) = 0;

    // The process-wide services; the credits account's own unless something else is installed. Safe from any
    // thread.
    static std::shared_ptr<JelkCreditsAccountServices> shared();
    // Installs the process-wide services; an empty pointer brings the credits account's own back.
    static void setShared(std::shared_ptr<JelkCreditsAccountServices> services);
};

// The gateway base address in force: the first of `override`, the environment variable QUILLMOSS_API_URL and the
// user default "com.quillmoss.creditsGatewayURL" that is not empty after trimming, with slashes removed at both
// ends; else the built-in address. Read afresh at every call.
std::string jelkResolvedCreditsGatewayURL(const std::optional<std::string>& override = std::nullopt);
