#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The credits gateway's records. Money on the wire is in micros (millionths of a US dollar, signed 64-bit);
// budget amounts are credits (doubles); one credit is `creditUnitMicros` micros.
//
// JSON: the gateway's snake-case keys only. A required key must be present, not null and of its type; an optional
// key may be absent or null (both mean absent). Integers take integral JSON numbers within the signed 64-bit
// range; doubles any number; texts only strings; Booleans only true and false. Unknown keys are ignored. Every
// `from_json` throws JelkDecodingError (the kit's strict JSON coding) on the first bad key; a bad nested record
// fails the whole record.

struct JelkDeviceSignInStart {
    std::string deviceCode;
    std::string userCode;
    std::string verificationURI;
    std::string verificationURIComplete;
    std::int64_t expiresIn = 0;
    std::int64_t interval = 0;

    bool operator==(const JelkDeviceSignInStart&) const = default;
};
void to_json(nlohmann::json& json, const JelkDeviceSignInStart& value);
void from_json(const nlohmann::json& json, JelkDeviceSignInStart& value);

// The outcome of one poll of a device sign-in. No JSON form.
struct JelkDevicePollResult {
    enum class Case { approved, pending, slowDown, denied, expired };
    Case kind = Case::pending;
    std::string token; // approved only

    static JelkDevicePollResult approved(std::string token) { return {Case::approved, std::move(token)}; }
    static JelkDevicePollResult make(Case kind) { return {kind, {}}; }
    bool operator==(const JelkDevicePollResult&) const = default;
};

struct JelkAppBudgetStatus {
    std::string app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    const std::string& id() const { return app; }
    // The gateway's ratio when given, else spend divided by the cap when the cap is above 0, else none.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    bool hasAnyLimit() const;

    bool operator==(const JelkAppBudgetStatus&) const = default;
};
void to_json(nlohmann::json& json, const JelkAppBudgetStatus& value);
void from_json(const nlohmann::json& json, JelkAppBudgetStatus& value);

struct JelkBudgetWarning {
    std::string kind;
    std::string severity;
    std::optional<std::string> app;
    std::string message;

    // "kind|severity|app|message", the app empty when absent.
    std::string id() const;
    // The severity in lower case is "critical" (surrounding blanks are not removed).
    bool isCritical() const;

    bool operator==(const JelkBudgetWarning&) const = default;
};
void to_json(nlohmann::json& json, const JelkBudgetWarning& value);
void from_json(const nlohmann::json& json, JelkBudgetWarning& value);

enum class JelkCreditsHealthStatus { disconnected, healthy, warning, critical };

struct JelkCreditAccountProfile {
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::int64_t balanceMicros = 0;
    std::int64_t heldMicros = 0;
    std::int64_t availableMicros = 0;
    std::int64_t creditUnitMicros = 1000;
    bool lowBalance = false;
    std::string portalUrl;
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<std::vector<JelkAppBudgetStatus>> appBudgets;
    std::optional<JelkAppBudgetStatus> currentAppBudget;
    std::optional<std::vector<JelkBudgetWarning>> budgetWarnings;

    double creditsAvailable() const;
    double creditsHeld() const;
    double availableUSD() const;
    // A copy with the available amount taken from a reported balance: dollars win over credits; values that are
    // absent or not finite are passed over; with neither, the profile comes back unchanged. Amounts beyond the
    // 64-bit range saturate at its ends.
    JelkCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;

    bool operator==(const JelkCreditAccountProfile&) const = default;
};
void to_json(nlohmann::json& json, const JelkCreditAccountProfile& value);
void from_json(const nlohmann::json& json, JelkCreditAccountProfile& value);

struct JelkGatewayAIProvider {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    std::vector<std::string> models;

    bool operator==(const JelkGatewayAIProvider&) const = default;
};
void to_json(nlohmann::json& json, const JelkGatewayAIProvider& value);
void from_json(const nlohmann::json& json, JelkGatewayAIProvider& value);

struct JelkGatewayAIModelsResponse {
    std::int64_t creditUnitMicros = 0;
    std::vector<JelkGatewayAIProvider> providers;
    std::vector<std::string> aliases;

    bool operator==(const JelkGatewayAIModelsResponse&) const = default;
};
void to_json(nlohmann::json& json, const JelkGatewayAIModelsResponse& value);
void from_json(const nlohmann::json& json, JelkGatewayAIModelsResponse& value);

// Micros for an amount: rounded half away from zero, saturated at the signed 64-bit range.
std::int64_t jelkCreditsRoundedMicros(double amount);

// The one error type of the credits account. Transport errors (JelkHttpError) and decoding errors pass through
// unchanged and are not wrapped.
class JelkCreditsError : public JelkError {
public:
    enum class Case {
        insufficientCredits,
        serverError,
        signInFailed,
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };

    static JelkCreditsError insufficientCredits(std::optional<std::int64_t> availableMicros);
    static JelkCreditsError serverError(std::int64_t status, std::string message);
    // `message` was resolved in the user's language by the raiser and is kept as it is.
    static JelkCreditsError signInFailed(std::string message);
    static JelkCreditsError invalidGatewayURL();
    static JelkCreditsError notSignedIn();
    static JelkCreditsError unauthorized();
    static JelkCreditsError signInTimedOut();
    static JelkCreditsError signInCancelled();

    // The case's text in `language`; serverError and signInFailed read the same in every language.
    std::string localizedDescription(JelkLanguage language) const;
    // localizedDescription in JelkLanguage::current(), read at every call.
    std::string errorDescription() const;

    Case kind;
    std::optional<std::int64_t> availableMicros; // insufficientCredits
    std::int64_t status = 0;                     // serverError
    std::string message;                         // serverError, signInFailed

private:
    JelkCreditsError(Case kind, std::optional<std::int64_t> availableMicros, std::int64_t status, std::string message);
    static std::string describe(Case kind, std::int64_t status, const std::string& message, JelkLanguage language);
};

// The text a store shows for any failure: a credits error's description, the kit's errors in the current
// language, else the exception's own message. Never fails.
std::string jelkCreditsErrorDescription(const std::exception_ptr& error);
