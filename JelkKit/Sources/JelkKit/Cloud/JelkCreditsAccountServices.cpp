#include "JelkKit/Cloud/JelkCreditsAccountServices.h"

#include "JelkKit/Platform/JelkBundle.h"
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

// The maker's credits gateway; an HTTPS origin with no path and no trailing slash.
constexpr std::string_view builtInGatewayURL = "https://api.quillmoss.com";

class StandInCreditsAccountServices final : public JelkCreditsAccountServices {
public:
    std::optional<std::string> savedToken() override { return std::nullopt; }
    std::string resolvedGatewayURL() override { return jelkResolvedCreditsGatewayURL(); }
    std::string currentAppHeader() override {
        const JelkBundle& bundle = JelkBundle::main();
        std::string name = "Quillmoss";
        if (const auto it = bundle.infoDictionary().find("CFBundleName");
            it != bundle.infoDictionary().end() && it->is_string() && !jelkTrimmed(it->get<std::string>()).empty()) {
            name = jelkTrimmed(it->get<std::string>());
        }
        return name + "/" + JelkAppVersion::current(bundle).shortVersion + " Linux";
    }
    void applyLiveBillingBalance(std::optional<double>, std::optional<double>) override {}
};

std::mutex sharedMutex;
std::shared_ptr<JelkCreditsAccountServices> installed;

} // namespace

std::shared_ptr<JelkCreditsAccountServices> JelkCreditsAccountServices::shared() {
    std::lock_guard lock(sharedMutex);
    if (!installed) {
        installed = std::make_shared<StandInCreditsAccountServices>();
    }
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
    const auto candidates = {override, environment,
                             JelkUserDefaults::standard().string("com.quillmoss.creditsGatewayURL")};
    for (const auto& candidate : candidates) {
        if (!candidate) {
            continue;
        }
        const std::string trimmedText = jelkTrimmed(*candidate);
        std::string_view text = trimmedText;
        while (!text.empty() && text.front() == '/') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == '/') {
            text.remove_suffix(1);
        }
        if (!text.empty()) {
            return std::string(text);
        }
    }
    return std::string(builtInGatewayURL);
}
