/*
 * Turns the credits JSON into value types and back, works out the figures derived from them, and
 * words the errors of the credits account. Constant field tables pair JSON keys with members, and
 * to_json and from_json of a type share one table. Decoding fills a fresh local value and moves it
 * into the target at the end, so a decode that throws leaves the target as it was. Amounts are
 * held as 64-bit micros, and sums and roundings saturate instead of overflowing. Error texts are
 * built from the error's kind, in English and Turkish at construction and again in whichever
 * language is asked for later.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <cmath>
#include <limits>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// Adds without signed overflow, which would be undefined behaviour.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // An overflow needs both operands to have the same sign, so the sign of b alone tells
        // which end was passed: the maximum plus 1 stays the maximum, the minimum plus -1 stays
        // the minimum.
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Takes the host from the default portal URL, so the error texts follow that constant. Gives an
// empty string if the URL does not parse.
std::string portalHost() {
    const auto url = JelkHttpClient::parseURL(JelkCreditsAccountManager::defaultPortalURL);
    return url ? url->host : std::string();
}

} // namespace

// Rounds to a whole number of micros and clamps to the 64-bit range, as casting a double outside
// that range is undefined. 2.5 gives 3 and -2.5 gives -3; NaN gives 0, and the infinities land on
// the two ends.
std::int64_t jelkCreditsRoundedMicros(double amount) {
    const double rounded = std::round(amount); // halves away from zero
    if (std::isnan(rounded)) {
        return 0;
    }
    // The bound is 2^63, which a double holds exactly; the largest int64 is one less and would
    // itself round up to 2^63. Hence "greater or equal" here.
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 is both an exact double and a valid int64, so it passes through to the cast and only
    // smaller values are clamped.
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

namespace {
// The same table serves reading and writing, so a key changed here changes both directions at
// once.
constexpr auto deviceFields = std::tuple{
    JelkJSON::field("device_code", &JelkDeviceSignInStart::deviceCode),
    JelkJSON::field("user_code", &JelkDeviceSignInStart::userCode),
    JelkJSON::field("verification_uri", &JelkDeviceSignInStart::verificationURI),
    JelkJSON::field("verification_uri_complete", &JelkDeviceSignInStart::verificationURIComplete),
    JelkJSON::field("expires_in", &JelkDeviceSignInStart::expiresIn),
    JelkJSON::field("interval", &JelkDeviceSignInStart::interval),
};
} // namespace

void to_json(json& j, const JelkDeviceSignInStart& v) {
    JelkJSON::encodeFields(j, v, deviceFields);
}

void from_json(const json& j, JelkDeviceSignInStart& v) {
    JelkDeviceSignInStart r;
    JelkJSON::decodeFields(j, r, deviceFields, JelkJSON::Presence::required);
    v = std::move(r);
}

namespace {
// A ratio that came with the data wins, even when it is 0. Otherwise it is spent divided by limit,
// so 150 spent of 200 gives 0.75. The result is not capped: 300 of 200 gives 1.5. A missing, zero
// or negative limit gives no ratio, which also keeps the division away from zero.
std::optional<double> effectiveRatio(std::optional<double> ratio, std::optional<double> limit, double spent) {
    if (ratio) {
        return ratio;
    }
    if (limit && *limit > 0) {
        return spent / *limit;
    }
    return std::nullopt;
}
} // namespace

std::optional<double> JelkAppBudgetStatus::effectiveDailyRatio() const {
    return effectiveRatio(dailyRatio, dailyLimitCredits, spentTodayCredits);
}

std::optional<double> JelkAppBudgetStatus::effectiveMonthlyRatio() const {
    return effectiveRatio(monthlyRatio, monthlyLimitCredits, spentMonthCredits);
}

// A limit of 0 or less counts as no limit, the same rule effectiveRatio uses before it divides.
bool JelkAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

namespace {
// Only "app" is required; the spend amounts default to 0 and the flags to false.
constexpr auto budgetFields = std::tuple{
    JelkJSON::field("app", &JelkAppBudgetStatus::app),
    JelkJSON::field("daily_limit_credits", &JelkAppBudgetStatus::dailyLimitCredits),
    JelkJSON::field("monthly_limit_credits", &JelkAppBudgetStatus::monthlyLimitCredits),
    JelkJSON::field("spent_today_credits", &JelkAppBudgetStatus::spentTodayCredits),
    JelkJSON::field("spent_month_credits", &JelkAppBudgetStatus::spentMonthCredits),
    JelkJSON::field("daily_ratio", &JelkAppBudgetStatus::dailyRatio),
    JelkJSON::field("monthly_ratio", &JelkAppBudgetStatus::monthlyRatio),
    JelkJSON::field("near_limit", &JelkAppBudgetStatus::nearLimit),
    JelkJSON::field("exceeded", &JelkAppBudgetStatus::exceeded),
    JelkJSON::field("low_balance_threshold_credits", &JelkAppBudgetStatus::lowBalanceThresholdCredits),
};
} // namespace

void to_json(json& j, const JelkAppBudgetStatus& v) {
    JelkJSON::encodeFields(j, v, budgetFields);
}

void from_json(const json& j, JelkAppBudgetStatus& v) {
    JelkAppBudgetStatus r;
    JelkJSON::decodeFields(j, r, budgetFields, JelkJSON::Presence::lenient);
    // The lenient pass above does not insist on any key, so "app" is read once more here to make
    // it mandatory.
    JelkJSON::decodeRequired(j, "app", r.app);
    v = std::move(r);
}

// Built from the content alone, so two warnings with equal fields share an id and a changed
// message makes a new one. A missing app and an empty app give the same id.
std::string JelkBudgetWarning::id() const {
    return kind + "|" + severity + "|" + app.value_or("") + "|" + message;
}

// Compares in lower case, so "Critical" and "CRITICAL" count too.
bool JelkBudgetWarning::isCritical() const {
    return jelkLowercased(severity) == "critical";
}

namespace {
constexpr auto warningFields = std::tuple{
    JelkJSON::field("kind", &JelkBudgetWarning::kind),
    JelkJSON::field("severity", &JelkBudgetWarning::severity),
    JelkJSON::field("app", &JelkBudgetWarning::app),
    JelkJSON::field("message", &JelkBudgetWarning::message),
};
} // namespace

void to_json(json& j, const JelkBudgetWarning& v) {
    JelkJSON::encodeFields(j, v, warningFields);
}

void from_json(const json& j, JelkBudgetWarning& v) {
    JelkBudgetWarning r;
    JelkJSON::decodeFields(j, r, warningFields, JelkJSON::Presence::required);
    v = std::move(r);
}

namespace {
// Treats a unit below 1 as 1, so the credit conversions never divide by zero or flip the sign.
double divisor(std::int64_t unit) {
    return static_cast<double>(unit < 1 ? 1 : unit);
}
} // namespace

// With a unit of 1000 micros per credit, 2,500,000 available micros are 2500 credits.
double JelkCreditAccountProfile::creditsAvailable() const {
    return static_cast<double>(availableMicros) / divisor(creditUnitMicros);
}

double JelkCreditAccountProfile::creditsHeld() const {
    return static_cast<double>(heldMicros) / divisor(creditUnitMicros);
}

// A dollar is a fixed million micros, whatever the credit unit: 2,500,000 micros are 2.5 dollars.
double JelkCreditAccountProfile::availableUSD() const {
    return static_cast<double>(availableMicros) / 1'000'000.0;
}

// Returns a copy carrying a new available balance; this profile is not changed. The dollar amount
// takes precedence, and credits count only when dollars are missing or not finite. For example,
// 1.5 dollars become 1,500,000 micros, which at a unit of 1000 are 1500 credits; under the default
// threshold of 2000 that sets lowBalance.
JelkCreditAccountProfile JelkCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
    const std::int64_t unit = creditUnitMicros < 1 ? 1 : creditUnitMicros;
    std::int64_t amount = 0;
    if (usd && std::isfinite(*usd)) {
        amount = jelkCreditsRoundedMicros(*usd * 1'000'000.0);
    } else if (credits && std::isfinite(*credits)) {
        amount = jelkCreditsRoundedMicros(*credits * static_cast<double>(unit));
    } else {
        // With no usable amount the copy keeps its old balance and its old lowBalance flag.
        return *this;
    }
    // A negative amount is stored as 0, so the total below never drops under the held part.
    amount = std::max<std::int64_t>(amount, 0);
    JelkCreditAccountProfile result = *this;
    result.availableMicros = amount;
    // Held micros are not part of the new amount, so they are added back to keep the total equal
    // to available plus held.
    result.balanceMicros = saturatingAdd(amount, heldMicros);
    result.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(2000);
    // An empty balance is low even when the threshold is 0, where the comparison alone would say
    // no. The comparison is strict: exactly 2000 credits against a threshold of 2000 is not low.
    result.lowBalance = amount == 0 || static_cast<double>(amount) / static_cast<double>(unit) < threshold;
    return result;
}

namespace {
// Every key is optional. The balance and the unit are read apart: their defaults depend on other keys.
constexpr auto profileFields = std::tuple{
    JelkJSON::field("user_id", &JelkCreditAccountProfile::userId),
    JelkJSON::field("email", &JelkCreditAccountProfile::email),
    JelkJSON::field("name", &JelkCreditAccountProfile::name),
    JelkJSON::field("held_micros", &JelkCreditAccountProfile::heldMicros),
    JelkJSON::field("available_micros", &JelkCreditAccountProfile::availableMicros),
    JelkJSON::field("low_balance", &JelkCreditAccountProfile::lowBalance),
    JelkJSON::field("portal_url", &JelkCreditAccountProfile::portalUrl),
    JelkJSON::field("low_balance_threshold_credits", &JelkCreditAccountProfile::lowBalanceThresholdCredits),
    JelkJSON::field("app_budgets", &JelkCreditAccountProfile::appBudgets),
    JelkJSON::field("current_app_budget", &JelkCreditAccountProfile::currentAppBudget),
    JelkJSON::field("budget_warnings", &JelkCreditAccountProfile::budgetWarnings),
};
} // namespace

void to_json(json& j, const JelkCreditAccountProfile& v) {
    JelkJSON::encodeFields(j, v, profileFields);
    j["balance_micros"] = v.balanceMicros;
    j["credit_unit_micros"] = v.creditUnitMicros;
}

void from_json(const json& j, JelkCreditAccountProfile& v) {
    JelkCreditAccountProfile r;
    // Set before decoding, so that it stands when the JSON supplies no portal URL.
    r.portalUrl = std::string(JelkCreditsAccountManager::defaultPortalURL);
    JelkJSON::decodeFields(j, r, profileFields, JelkJSON::Presence::lenient);
    std::optional<std::int64_t> balance;
    JelkJSON::decodeOptional(j, "balance_micros", balance);
    // Must follow decodeFields, because the fallback needs the decoded available and held amounts:
    // 700 available and 300 held give 1000. A balance that is present is taken as it is, without
    // comparing it to that sum.
    r.balanceMicros = balance ? *balance : saturatingAdd(r.availableMicros, r.heldMicros);
    std::optional<std::int64_t> unit;
    JelkJSON::decodeOptional(j, "credit_unit_micros", unit);
    // A missing unit becomes 1000, while one that is present but below 1 becomes 1, so a decoded
    // profile always has a unit of at least 1.
    r.creditUnitMicros = unit ? std::max<std::int64_t>(*unit, 1) : 1000;
    v = std::move(r);
}

namespace {
constexpr auto gatewayProviderFields = std::tuple{
    JelkJSON::field("id", &JelkGatewayAIProvider::id),
    JelkJSON::field("name", &JelkGatewayAIProvider::name),
    JelkJSON::field("description", &JelkGatewayAIProvider::description),
    JelkJSON::field("status", &JelkGatewayAIProvider::status),
    JelkJSON::field("price_multiplier", &JelkGatewayAIProvider::priceMultiplier),
    JelkJSON::field("hold_usd", &JelkGatewayAIProvider::holdUSD),
    JelkJSON::field("models", &JelkGatewayAIProvider::models),
};
constexpr auto modelsResponseFields = std::tuple{
    JelkJSON::field("credit_unit_micros", &JelkGatewayAIModelsResponse::creditUnitMicros),
    JelkJSON::field("providers", &JelkGatewayAIModelsResponse::providers),
    JelkJSON::field("aliases", &JelkGatewayAIModelsResponse::aliases),
};
} // namespace

void to_json(json& j, const JelkGatewayAIProvider& v) {
    JelkJSON::encodeFields(j, v, gatewayProviderFields);
}

void from_json(const json& j, JelkGatewayAIProvider& v) {
    JelkGatewayAIProvider r;
    JelkJSON::decodeFields(j, r, gatewayProviderFields, JelkJSON::Presence::required);
    v = std::move(r);
}

void to_json(json& j, const JelkGatewayAIModelsResponse& v) {
    JelkJSON::encodeFields(j, v, modelsResponseFields);
}

void from_json(const json& j, JelkGatewayAIModelsResponse& v) {
    JelkGatewayAIModelsResponse r;
    JelkJSON::decodeFields(j, r, modelsResponseFields, JelkJSON::Presence::required);
    v = std::move(r);
}

// The base is initialised before the members, so both descriptions are made from the parameters,
// and messageValue is moved into its member only after they have been built. The numeric value of
// the kind serves as the error code, so reordering the cases could change the codes.
JelkCreditsError::JelkCreditsError(Case kindValue, std::optional<std::int64_t> micros, std::int64_t statusValue,
                                   std::string messageValue)
    : JelkError(describe(kindValue, statusValue, messageValue, JelkLanguage::en),
                describe(kindValue, statusValue, messageValue, JelkLanguage::tr), "com.quillmoss.jelk.credits",
                static_cast<int>(kindValue)),
      kind(kindValue), availableMicros(micros), status(statusValue), message(std::move(messageValue)) {}

// The amount is kept for callers to read; the description does not mention it.
JelkCreditsError JelkCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    return {Case::insufficientCredits, availableMicros, 0, ""};
}
JelkCreditsError JelkCreditsError::serverError(std::int64_t status, std::string message) {
    return {Case::serverError, std::nullopt, status, std::move(message)};
}
// The message becomes the entire description, identical in both languages, so it should arrive
// ready to show.
JelkCreditsError JelkCreditsError::signInFailed(std::string message) {
    return {Case::signInFailed, std::nullopt, 0, std::move(message)};
}
JelkCreditsError JelkCreditsError::invalidGatewayURL() {
    return {Case::invalidGatewayURL, std::nullopt, 0, ""};
}
JelkCreditsError JelkCreditsError::notSignedIn() {
    return {Case::notSignedIn, std::nullopt, 0, ""};
}
JelkCreditsError JelkCreditsError::unauthorized() {
    return {Case::unauthorized, std::nullopt, 0, ""};
}
JelkCreditsError JelkCreditsError::signInTimedOut() {
    return {Case::signInTimedOut, std::nullopt, 0, ""};
}
JelkCreditsError JelkCreditsError::signInCancelled() {
    return {Case::signInCancelled, std::nullopt, 0, ""};
}

// Works from its arguments alone, since the constructor calls it before the members are set.
// Server errors and failed sign-ins carry their message untranslated: status 503 with "busy" reads
// "HTTP 503: busy".
std::string JelkCreditsError::describe(Case kind, std::int64_t status, const std::string& message,
                                       JelkLanguage language) {
    const std::string host = portalHost();
    switch (kind) {
    case Case::insufficientCredits:
        return jelkText(
            "Insufficient Quillmoss Credits. Top up at " + host + " or switch to your own API key / local Ollama.",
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
    // Reached only by a value outside the listed cases. With no default label in the switch,
    // compilers can warn when a new case is left out.
    return message;
}

// Builds the text afresh from the stored kind, status and message, so the language may differ from
// the one in use when the error was made.
std::string JelkCreditsError::localizedDescription(JelkLanguage language) const {
    return describe(kind, status, message, language);
}

std::string JelkCreditsError::errorDescription() const {
    return localizedDescription(JelkLanguage::current());
}

// Rethrows the stored exception to find its type and pick the matching text. The pointer must hold
// an exception, as rethrowing a null one is undefined. The first matching handler wins, so
// JelkCreditsError has to stand before its base JelkError. The first three handlers use a
// description made by the error class; the last two give plain text that is not translated.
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
