#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& key, const char* problem) {
    throw JelkCreditsDecodingError("\"" + key + "\" " + problem);
}

const json* value(const json& object, const std::string& key) {
    if (!object.is_object()) {
        throw JelkCreditsDecodingError("expected a JSON object");
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const json& required(const json& object, const std::string& key) {
    const json* found = value(object, key);
    if (found == nullptr) {
        fail(key, "is missing");
    }
    return *found;
}

std::string text(const json& node, const std::string& key) {
    if (!node.is_string()) {
        fail(key, "is not text");
    }
    return node.get<std::string>();
}

double number(const json& node, const std::string& key) {
    if (!node.is_number()) {
        fail(key, "is not a number");
    }
    return node.get<double>();
}

bool boolean(const json& node, const std::string& key) {
    if (!node.is_boolean()) {
        fail(key, "is not a Boolean");
    }
    return node.get<bool>();
}

std::int64_t integer(const json& node, const std::string& key) {
    if (node.is_number_integer() && !node.is_number_unsigned()) {
        return node.get<std::int64_t>();
    }
    if (node.is_number_unsigned()) {
        const auto n = node.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(key, "is out of range");
        }
        return static_cast<std::int64_t>(n);
    }
    if (node.is_number_float()) {
        const double d = node.get<double>();
        // 2^63 is the first double outside the range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
        fail(key, "is not a whole number in range");
    }
    fail(key, "is not a number");
}

std::vector<std::string> texts(const json& node, const std::string& key) {
    if (!node.is_array()) {
        fail(key, "is not a list");
    }
    std::vector<std::string> result;
    for (const auto& item : node) {
        result.push_back(text(item, key));
    }
    return result;
}

template <typename Record> std::vector<Record> records(const json& node, const std::string& key) {
    if (!node.is_array()) {
        fail(key, "is not a list");
    }
    std::vector<Record> result;
    for (const auto& item : node) {
        result.push_back(item.get<Record>());
    }
    return result;
}

std::optional<std::string> optionalText(const json& object, const std::string& key) {
    const json* found = value(object, key);
    return found ? std::optional(text(*found, key)) : std::nullopt;
}

std::optional<double> optionalNumber(const json& object, const std::string& key) {
    const json* found = value(object, key);
    return found ? std::optional(number(*found, key)) : std::nullopt;
}

template <typename T> void putOptional(json& object, const char* key, const std::optional<T>& field) {
    if (field) {
        object[key] = *field;
    }
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::string portalHost() {
    const auto url = JelkHttpClient::parseURL(JelkCreditsAccountManager::defaultPortalURL);
    return url ? url->host : std::string();
}

} // namespace

JelkCreditsDecodingError::JelkCreditsDecodingError(const std::string& detail)
    : JelkError("The data couldn't be read because it isn't in the correct format (" + detail + ").",
                "Veri doğru biçimde olmadığı için okunamadı (" + detail + ").", "com.quillmoss.jelk.decoding", 4864) {}

std::int64_t jelkCreditsRoundedMicros(double amount) {
    const double rounded = std::round(amount); // halves away from zero
    if (std::isnan(rounded)) {
        return 0;
    }
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

// MARK: - Device sign-in

void to_json(json& j, const JelkDeviceSignInStart& v) {
    j = json{{"device_code", v.deviceCode},
             {"user_code", v.userCode},
             {"verification_uri", v.verificationURI},
             {"verification_uri_complete", v.verificationURIComplete},
             {"expires_in", v.expiresIn},
             {"interval", v.interval}};
}

void from_json(const json& j, JelkDeviceSignInStart& v) {
    JelkDeviceSignInStart r;
    r.deviceCode = text(required(j, "device_code"), "device_code");
    r.userCode = text(required(j, "user_code"), "user_code");
    r.verificationURI = text(required(j, "verification_uri"), "verification_uri");
    r.verificationURIComplete = text(required(j, "verification_uri_complete"), "verification_uri_complete");
    r.expiresIn = integer(required(j, "expires_in"), "expires_in");
    r.interval = integer(required(j, "interval"), "interval");
    v = std::move(r);
}

// MARK: - Budget status

std::optional<double> JelkAppBudgetStatus::effectiveDailyRatio() const {
    if (dailyRatio) {
        return dailyRatio;
    }
    if (dailyLimitCredits && *dailyLimitCredits > 0) {
        return spentTodayCredits / *dailyLimitCredits;
    }
    return std::nullopt;
}

std::optional<double> JelkAppBudgetStatus::effectiveMonthlyRatio() const {
    if (monthlyRatio) {
        return monthlyRatio;
    }
    if (monthlyLimitCredits && *monthlyLimitCredits > 0) {
        return spentMonthCredits / *monthlyLimitCredits;
    }
    return std::nullopt;
}

bool JelkAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

void to_json(json& j, const JelkAppBudgetStatus& v) {
    j = json::object();
    j["app"] = v.app;
    putOptional(j, "daily_limit_credits", v.dailyLimitCredits);
    putOptional(j, "monthly_limit_credits", v.monthlyLimitCredits);
    j["spent_today_credits"] = v.spentTodayCredits;
    j["spent_month_credits"] = v.spentMonthCredits;
    putOptional(j, "daily_ratio", v.dailyRatio);
    putOptional(j, "monthly_ratio", v.monthlyRatio);
    j["near_limit"] = v.nearLimit;
    j["exceeded"] = v.exceeded;
    putOptional(j, "low_balance_threshold_credits", v.lowBalanceThresholdCredits);
}

void from_json(const json& j, JelkAppBudgetStatus& v) {
    JelkAppBudgetStatus r;
    r.app = text(required(j, "app"), "app");
    r.dailyLimitCredits = optionalNumber(j, "daily_limit_credits");
    r.monthlyLimitCredits = optionalNumber(j, "monthly_limit_credits");
    r.spentTodayCredits = optionalNumber(j, "spent_today_credits").value_or(0);
    r.spentMonthCredits = optionalNumber(j, "spent_month_credits").value_or(0);
    r.dailyRatio = optionalNumber(j, "daily_ratio");
    r.monthlyRatio = optionalNumber(j, "monthly_ratio");
    if (const json* found = value(j, "near_limit")) {
        r.nearLimit = boolean(*found, "near_limit");
    }
    if (const json* found = value(j, "exceeded")) {
        r.exceeded = boolean(*found, "exceeded");
    }
    r.lowBalanceThresholdCredits = optionalNumber(j, "low_balance_threshold_credits");
    v = std::move(r);
}

// MARK: - Budget warning

std::string JelkBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

bool JelkBudgetWarning::isCritical() const { return jelkLowercased(severity) == "critical"; }

void to_json(json& j, const JelkBudgetWarning& v) {
    j = json{{"kind", v.kind}, {"severity", v.severity}, {"message", v.message}};
    putOptional(j, "app", v.app);
}

void from_json(const json& j, JelkBudgetWarning& v) {
    JelkBudgetWarning r;
    r.kind = text(required(j, "kind"), "kind");
    r.severity = text(required(j, "severity"), "severity");
    r.app = optionalText(j, "app");
    r.message = text(required(j, "message"), "message");
    v = std::move(r);
}

// MARK: - Profile

namespace {
double divisor(std::int64_t unit) { return static_cast<double>(unit < 1 ? 1 : unit); }
} // namespace

double JelkCreditAccountProfile::creditsAvailable() const {
    return static_cast<double>(availableMicros) / divisor(creditUnitMicros);
}

double JelkCreditAccountProfile::creditsHeld() const {
    return static_cast<double>(heldMicros) / divisor(creditUnitMicros);
}

double JelkCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

JelkCreditAccountProfile JelkCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
    const std::int64_t unit = creditUnitMicros < 1 ? 1 : creditUnitMicros;
    std::int64_t amount = 0;
    if (usd && std::isfinite(*usd)) {
        amount = jelkCreditsRoundedMicros(*usd * 1'000'000.0);
    } else if (credits && std::isfinite(*credits)) {
        amount = jelkCreditsRoundedMicros(*credits * static_cast<double>(unit));
    } else {
        return *this;
    }
    amount = std::max<std::int64_t>(amount, 0);
    JelkCreditAccountProfile result = *this;
    result.availableMicros = amount;
    result.balanceMicros = saturatingAdd(amount, heldMicros);
    result.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(2000);
    result.lowBalance = amount == 0 || static_cast<double>(amount) / static_cast<double>(unit) < threshold;
    return result;
}

void to_json(json& j, const JelkCreditAccountProfile& v) {
    j = json::object();
    putOptional(j, "user_id", v.userId);
    putOptional(j, "email", v.email);
    putOptional(j, "name", v.name);
    j["balance_micros"] = v.balanceMicros;
    j["held_micros"] = v.heldMicros;
    j["available_micros"] = v.availableMicros;
    j["credit_unit_micros"] = v.creditUnitMicros;
    j["low_balance"] = v.lowBalance;
    j["portal_url"] = v.portalUrl;
    putOptional(j, "low_balance_threshold_credits", v.lowBalanceThresholdCredits);
    putOptional(j, "app_budgets", v.appBudgets);
    putOptional(j, "current_app_budget", v.currentAppBudget);
    putOptional(j, "budget_warnings", v.budgetWarnings);
}

void from_json(const json& j, JelkCreditAccountProfile& v) {
    JelkCreditAccountProfile r;
    r.userId = optionalText(j, "user_id");
    r.email = optionalText(j, "email");
    r.name = optionalText(j, "name");
    const json* found = value(j, "available_micros");
    r.availableMicros = found ? integer(*found, "available_micros") : 0;
    found = value(j, "held_micros");
    r.heldMicros = found ? integer(*found, "held_micros") : 0;
    found = value(j, "balance_micros");
    r.balanceMicros = found ? integer(*found, "balance_micros") : saturatingAdd(r.availableMicros, r.heldMicros);
    found = value(j, "credit_unit_micros");
    r.creditUnitMicros = found ? std::max<std::int64_t>(integer(*found, "credit_unit_micros"), 1) : 1000;
    found = value(j, "low_balance");
    r.lowBalance = found ? boolean(*found, "low_balance") : false;
    r.portalUrl = optionalText(j, "portal_url").value_or(std::string(JelkCreditsAccountManager::defaultPortalURL));
    r.lowBalanceThresholdCredits = optionalNumber(j, "low_balance_threshold_credits");
    if ((found = value(j, "app_budgets"))) {
        r.appBudgets = records<JelkAppBudgetStatus>(*found, "app_budgets");
    }
    if ((found = value(j, "current_app_budget"))) {
        r.currentAppBudget = found->get<JelkAppBudgetStatus>();
    }
    if ((found = value(j, "budget_warnings"))) {
        r.budgetWarnings = records<JelkBudgetWarning>(*found, "budget_warnings");
    }
    v = std::move(r);
}

// MARK: - AI providers

void to_json(json& j, const JelkGatewayAIProvider& v) {
    j = json{{"id", v.id},
             {"name", v.name},
             {"description", v.description},
             {"status", v.status},
             {"price_multiplier", v.priceMultiplier},
             {"hold_usd", v.holdUSD},
             {"models", v.models}};
}

void from_json(const json& j, JelkGatewayAIProvider& v) {
    JelkGatewayAIProvider r;
    r.id = text(required(j, "id"), "id");
    r.name = text(required(j, "name"), "name");
    r.description = text(required(j, "description"), "description");
    r.status = text(required(j, "status"), "status");
    r.priceMultiplier = number(required(j, "price_multiplier"), "price_multiplier");
    r.holdUSD = number(required(j, "hold_usd"), "hold_usd");
    r.models = texts(required(j, "models"), "models");
    v = std::move(r);
}

void to_json(json& j, const JelkGatewayAIModelsResponse& v) {
    j = json{{"credit_unit_micros", v.creditUnitMicros}, {"providers", v.providers}, {"aliases", v.aliases}};
}

void from_json(const json& j, JelkGatewayAIModelsResponse& v) {
    JelkGatewayAIModelsResponse r;
    r.creditUnitMicros = integer(required(j, "credit_unit_micros"), "credit_unit_micros");
    r.providers = records<JelkGatewayAIProvider>(required(j, "providers"), "providers");
    r.aliases = texts(required(j, "aliases"), "aliases");
    v = std::move(r);
}

// MARK: - Errors

JelkCreditsError::JelkCreditsError(Case kindValue, std::optional<std::int64_t> micros, std::int64_t statusValue,
                                   std::string messageValue)
    : JelkError(describe(kindValue, statusValue, messageValue, JelkLanguage::en),
                describe(kindValue, statusValue, messageValue, JelkLanguage::tr), "com.quillmoss.jelk.credits",
                static_cast<int>(kindValue)),
      kind(kindValue), availableMicros(micros), status(statusValue), message(std::move(messageValue)) {}

JelkCreditsError JelkCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    return {Case::insufficientCredits, availableMicros, 0, ""};
}
JelkCreditsError JelkCreditsError::serverError(std::int64_t status, std::string message) {
    return {Case::serverError, std::nullopt, status, std::move(message)};
}
JelkCreditsError JelkCreditsError::signInFailed(std::string message) {
    return {Case::signInFailed, std::nullopt, 0, std::move(message)};
}
JelkCreditsError JelkCreditsError::invalidGatewayURL() { return {Case::invalidGatewayURL, std::nullopt, 0, ""}; }
JelkCreditsError JelkCreditsError::notSignedIn() { return {Case::notSignedIn, std::nullopt, 0, ""}; }
JelkCreditsError JelkCreditsError::unauthorized() { return {Case::unauthorized, std::nullopt, 0, ""}; }
JelkCreditsError JelkCreditsError::signInTimedOut() { return {Case::signInTimedOut, std::nullopt, 0, ""}; }
JelkCreditsError JelkCreditsError::signInCancelled() { return {Case::signInCancelled, std::nullopt, 0, ""}; }

std::string JelkCreditsError::describe(Case kind, std::int64_t status, const std::string& message,
                                       JelkLanguage language) {
    const std::string host = portalHost();
    switch (kind) {
    case Case::insufficientCredits:
        return jelkText("Insufficient Quillmoss Credits. Top up at " + host +
                            " or switch to your own API key / local Ollama.",
                        "Quillmoss Krediniz yetersiz. " + host +
                            " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.",
                        language);
    case Case::serverError:
        return "HTTP " + std::to_string(status) + ": " + message;
    case Case::signInFailed:
        return message;
    case Case::invalidGatewayURL:
        return jelkText("Invalid Quillmoss API gateway URL.", "Geçersiz Quillmoss API geçit adresi.", language);
    case Case::notSignedIn:
        return jelkText("Connect your " + host + " account first to use Quillmoss Credits.",
                        "Quillmoss Kredisi kullanmak için önce " + host + " hesabınızı bağlayın.", language);
    case Case::unauthorized:
        return jelkText("Your Quillmoss session expired. Please reconnect your " + host + " account.",
                        "Quillmoss oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.",
                        language);
    case Case::signInTimedOut:
        return jelkText("Browser sign-in timed out. Please try connecting again.",
                        "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.", language);
    case Case::signInCancelled:
        return jelkText("Sign-in was cancelled.", "Hesap bağlantısı iptal edildi.", language);
    }
    return message;
}

std::string JelkCreditsError::localizedDescription(JelkLanguage language) const {
    return describe(kind, status, message, language);
}

std::string JelkCreditsError::errorDescription() const { return localizedDescription(JelkLanguage::current()); }

std::string jelkCreditsErrorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const JelkCreditsError& e) {
        return e.errorDescription();
    } catch (const JelkHttpError& e) {
        return e.localizedDescription();
    } catch (const JelkError& e) {
        return e.description(JelkLanguage::current().rawValue());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}
