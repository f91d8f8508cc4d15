/*
 * Connects the AI chat client to the credits account through one process-wide object, and
 * separately works out which gateway address is in force. The object is made at the first request
 * unless one was installed before, and one mutex guards both ways. Token, address and header calls
 * go straight to the account manager, while balances are handed to the main thread for the store.
 */
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

// The maker's credits gateway; an HTTPS origin with no path and no trailing slash.
constexpr std::string_view builtInGatewayURL = JelkCreditsAccountManager::defaultGatewayURL;

// The credits account itself: the shared manager's token file and address, and the shared store for balances.
class AccountCreditsServices final : public JelkCreditsAccountServices {
public:
    std::optional<std::string> savedToken() override { return JelkCreditsAccountManager::shared()->savedToken(); }
    std::string resolvedGatewayURL() override {
        return JelkCreditsAccountManager::resolvedGatewayURL(JelkCreditsAccountManager::shared()->gatewayURLOverride());
    }
    std::string currentAppHeader() override { return JelkCreditsAccountManager::currentAppHeader(); }
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable) override {
        // Both values are captured by copy, so the work can run after this call has returned.
        jelkDispatchToMain([availableUSD, creditsAvailable] {
            JelkCreditsAccountStore::shared()->applyLiveBillingBalance(availableUSD, creditsAvailable);
        });
    }
};

std::mutex sharedMutex;
std::shared_ptr<JelkCreditsAccountServices> installed;

} // namespace

std::shared_ptr<JelkCreditsAccountServices> JelkCreditsAccountServices::shared() {
    std::lock_guard lock(sharedMutex);
    if (!installed) {
        installed = std::make_shared<AccountCreditsServices>();
    }
    // Returned by value, so a caller keeps its object alive even when setShared replaces it
    // meanwhile.
    return installed;
}

void JelkCreditsAccountServices::setShared(std::shared_ptr<JelkCreditsAccountServices> services) {
    std::lock_guard lock(sharedMutex);
    installed = std::move(services);
}

std::string jelkResolvedCreditsGatewayURL(const std::optional<std::string>& override) {
    std::optional<std::string> environment;
    if (const char* value = std::getenv("QUILLMOSS_API_URL")) {
        environment = value;
    }
    // In order of priority; all three are read before the loop starts.
    const auto candidates = {override, environment,
                             JelkUserDefaults::standard().string("com.quillmoss.creditsGatewayURL")};
    for (const auto& candidate : candidates) {
        if (!candidate) {
            continue;
        }
        const std::string trimmedText = jelkTrimmed(*candidate);
        // This view points into a string that lasts for one pass of the loop, so the result is
        // copied on return.
        std::string_view text = trimmedText;
        while (!text.empty() && text.front() == '/') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == '/') {
            text.remove_suffix(1);
        }
        // A candidate such as "//" is empty by now, and the next one is tried.
        if (!text.empty()) {
            return std::string(text);
        }
    }
    return std::string(builtInGatewayURL);
}
