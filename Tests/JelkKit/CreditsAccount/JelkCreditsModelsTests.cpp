/*
 * Checks how the credits account records are read from and written to JSON, how a profile
 * recalculates its balance, and how credits errors are worded. Table tests run their cases through
 * one decode, update or description call and name the running case with SCOPED_TRACE, so a failure
 * points at its row. Malformed input must raise JelkDecodingError for the whole reply rather than
 * give a partly filled record. The records are built from literals inside each test; the current
 * language is set from outside the error objects, so the last test sets it before it compares
 * texts.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "TestSupport/TemporaryHome.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using nlohmann::json;

namespace {

TEST(JelkCreditsRecords, EmptyProfileTakesEveryDefault) {
    // No key of a profile is required: amounts start at 0 and the credit unit at 1000 micros,
    // while the optional fields stay without a value.
    const auto profile = json::parse("{}").get<JelkCreditAccountProfile>();
    EXPECT_FALSE(profile.userId || profile.email || profile.name);
    EXPECT_EQ(profile.balanceMicros, 0);
    EXPECT_EQ(profile.heldMicros, 0);
    EXPECT_EQ(profile.availableMicros, 0);
    EXPECT_EQ(profile.creditUnitMicros, 1000);
    EXPECT_FALSE(profile.lowBalance);
    EXPECT_EQ(profile.portalUrl, JelkCreditsAccountManager::defaultPortalURL);
    EXPECT_FALSE(profile.lowBalanceThresholdCredits || profile.appBudgets || profile.currentAppBudget ||
                 profile.budgetWarnings);
    // An empty list stays a list, distinct from an absent one.
    const auto withLists = json::parse(R"({"app_budgets":[],"budget_warnings":null})").get<JelkCreditAccountProfile>();
    ASSERT_TRUE(withLists.appBudgets);
    EXPECT_TRUE(withLists.appBudgets->empty());
    // A null list reads like a missing one, so it gives no value rather than an empty list.
    EXPECT_FALSE(withLists.budgetWarnings);
}

TEST(JelkCreditsRecords, ProfileAmountsAndUnit) {
    struct Case {
        const char* json;
        std::int64_t balance;
        std::int64_t unit;
    };
    // Without balance_micros the balance is available plus held: 5000 + 3000 = 8000. A given
    // balance wins even where it disagrees with that sum, as the 1 does. A unit below 1 is raised
    // to 1, a null unit takes the default of 1000, and 250.0 is accepted as an integer because its
    // fractional part is zero.
    const Case cases[] = {
        {R"({"available_micros":5000,"held_micros":3000})", 8000, 1000},
        {R"({"available_micros":5000,"held_micros":3000,"balance_micros":1})", 1, 1000},
        {R"({"credit_unit_micros":0})", 0, 1},
        {R"({"credit_unit_micros":-5})", 0, 1},
        {R"({"credit_unit_micros":null})", 0, 1000},
        {R"({"credit_unit_micros":250.0})", 0, 250},
        // A sum beyond the 64-bit range saturates rather than wrapping to a negative balance.
        {R"({"available_micros":9223372036854775807,"held_micros":1})", std::numeric_limits<std::int64_t>::max(), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto profile = json::parse(c.json).get<JelkCreditAccountProfile>();
        EXPECT_EQ(profile.balanceMicros, c.balance);
        EXPECT_EQ(profile.creditUnitMicros, c.unit);
    }
}

TEST(JelkCreditsRecords, MalformedRepliesFailWhole) {
    // The decoding step is kept as a function without a result, so that three record types fit in
    // one table.
    struct Case {
        const char* what;
        std::function<void()> decode;
    };
    // Each helper returns a function that parses only when it is called, inside EXPECT_THROW
    // below, so building the table decodes nothing. The inner lambda keeps just the pointer, which
    // stays valid because the texts are string literals.
    const auto profile = [](const char* text) { return [text] { json::parse(text).get<JelkCreditAccountProfile>(); }; };
    const auto device = [](const char* text) { return [text] { json::parse(text).get<JelkDeviceSignInStart>(); }; };
    const auto providers = [](const char* text) {
        return [text] { json::parse(text).get<JelkGatewayAIModelsResponse>(); };
    };
    // The rows leave out a required key or give a value of the wrong type or range.
    // 9223372036854775808 is one more than the largest signed 64-bit value. Types are not
    // converted into each other: the text "5" is no number and the number 1 is no Boolean.
    const Case cases[] = {
        {"warning without message", profile(R"({"budget_warnings":[{"kind":"k","severity":"info"}]})")},
        {"fractional integer", profile(R"({"available_micros":1.5})")},
        {"integer beyond 64 bits", profile(R"({"held_micros":9223372036854775808})")},
        {"text as number", profile(R"({"available_micros":"5"})")},
        {"number as Boolean", profile(R"({"low_balance":1})")},
        {"budget without app", profile(R"({"current_app_budget":{"exceeded":true}})")},
        {"not an object", profile("[]")},
        {"device start without complete address",
         device(R"({"device_code":"d","user_code":"u","verification_uri":"https://x","expires_in":5,"interval":5})")},
        {"fractional interval", device(R"({"device_code":"d","user_code":"u","verification_uri":"https://x",
               "verification_uri_complete":"https://x?u","expires_in":5,"interval":5.5})")},
        {"providers without aliases", providers(R"({"credit_unit_micros":1000,"providers":[]})")},
        {"provider without hold", providers(R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"a",
               "name":"A","description":"d","status":"up","price_multiplier":1,"models":[]}]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.decode(), JelkDecodingError);
    }
    // With aliases present the same kind of reply decodes, so the row without aliases fails for
    // the missing key and not for its empty provider list.
    const auto valid = json::parse(R"({"credit_unit_micros":1000,"providers":[],"aliases":["auto"]})")
                           .get<JelkGatewayAIModelsResponse>();
    EXPECT_TRUE(valid.providers.empty());
    EXPECT_EQ(valid.aliases, std::vector<std::string>{"auto"});
}

TEST(JelkCreditsRecords, BudgetRatiosAndWarningIdentity) {
    // The app alone makes a valid budget. Limits and ratios stay absent, unlike the spend, which
    // becomes 0, and without a limit there is nothing to calculate a ratio from.
    const auto onlyApp = json::parse(R"({"app":"Harbrix"})").get<JelkAppBudgetStatus>();
    EXPECT_FALSE(onlyApp.dailyLimitCredits || onlyApp.monthlyLimitCredits || onlyApp.dailyRatio);
    EXPECT_EQ(onlyApp.spentTodayCredits, 0);
    EXPECT_FALSE(onlyApp.nearLimit || onlyApp.exceeded || onlyApp.hasAnyLimit());
    EXPECT_FALSE(onlyApp.effectiveDailyRatio() || onlyApp.effectiveMonthlyRatio());

    struct Case {
        const char* json;
        std::optional<double> daily;
    };
    // A ratio in the reply wins over a calculated one: 0.5 stays although 90 of 100 credits are
    // spent. Without it the ratio is spend divided by limit, 90 / 100 = 0.9. A limit of 0 gives no
    // ratio instead of a division by zero.
    const Case cases[] = {
        {R"({"app":"a","daily_ratio":0.5,"daily_limit_credits":100,"spent_today_credits":90})", 0.5},
        {R"({"app":"a","daily_limit_credits":100,"spent_today_credits":90})", 0.9},
        {R"({"app":"a","daily_limit_credits":0,"spent_today_credits":90})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json::parse(c.json).get<JelkAppBudgetStatus>().effectiveDailyRatio(), c.daily);
    }

    // The id joins kind, severity, app and message with bars. A missing app keeps its place, hence
    // the two bars in a row.
    const JelkBudgetWarning noApp{"cap", "info", std::nullopt, "Nearly there"};
    EXPECT_EQ(noApp.id(), "cap|info||Nearly there");
    // The severity is compared without regard to case but is not trimmed, so "critical " with its
    // trailing space does not count.
    EXPECT_TRUE((JelkBudgetWarning{"k", "CRITICAL", std::nullopt, "m"}.isCritical()));
    EXPECT_FALSE((JelkBudgetWarning{"k", "critical ", std::nullopt, "m"}.isCritical()));
}

TEST(JelkCreditsRecords, RecordsEncodeToWhatTheyDecodeFrom) {
    const char* text = R"({"user_id":"u1","email":"a@b.c","available_micros":12,"held_micros":3,"balance_micros":15,
        "credit_unit_micros":1000,"low_balance":true,"portal_url":"https://p","low_balance_threshold_credits":5,
        "app_budgets":[{"app":"A","daily_limit_credits":10,"near_limit":true}],
        "current_app_budget":{"app":"A","monthly_ratio":0.25},
        "budget_warnings":[{"kind":"k","severity":"critical","app":"A","message":"m"}]})";
    const auto profile = json::parse(text).get<JelkCreditAccountProfile>();
    // Compares the records and not the JSON texts, because defaults filled in while decoding may
    // add keys that the first text did not have.
    EXPECT_EQ(json(profile).get<JelkCreditAccountProfile>(), profile);
    EXPECT_FALSE(json(profile).contains("name")); // absent optionals are left out
}

TEST(JelkCreditsRecords, UpdatingBalance) {
    // Each case works on a copy of this record. One credit is 1000 micros here, and the 7 held
    // micros must come through the update unchanged.
    JelkCreditAccountProfile base;
    base.heldMicros = 7;
    base.creditUnitMicros = 1000;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::optional<double> usd;
        std::optional<double> credits;
        std::optional<double> threshold;
        std::int64_t available;
        bool low;
    };
    // One dollar is 1,000,000 micros and one credit is 1000, so 2.5 credits become 2500. 1.2345675
    // dollars are 1,234,567.5 micros and round up to 1,234,568. Without a threshold of its own a
    // profile is low under 2000 credits, which is 2,000,000 micros; with a threshold of 10 the
    // limit is 10,000 micros. In both cases the limit itself is no longer low.
    const Case cases[] = {
        {"dollars rounded half away from zero", 1.2345675, std::nullopt, std::nullopt, 1'234'568, true},
        {"negative dollars become 0", -3, std::nullopt, std::nullopt, 0, true},
        {"NaN dollars fall back on credits", nan, 2.5, std::nullopt, 2500, true},
        {"dollars win over credits", 3.0, 99.0, std::nullopt, 3'000'000, false},
        {"just under 2000 credits is low", 1.999999, std::nullopt, std::nullopt, 1'999'999, true},
        {"2000 credits is not low", 2.0, std::nullopt, std::nullopt, 2'000'000, false},
        {"under a threshold of 10 credits", std::nullopt, 9.999, 10.0, 9'999, true},
        {"at a threshold of 10 credits", std::nullopt, 10.0, 10.0, 10'000, false},
        {"beyond the 64-bit range saturates", 1e300, std::nullopt, std::nullopt,
         std::numeric_limits<std::int64_t>::max(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto profile = base;
        profile.lowBalanceThresholdCredits = c.threshold;
        const auto updated = profile.updatingBalance(c.usd, c.credits);
        EXPECT_EQ(updated.availableMicros, c.available);
        EXPECT_EQ(updated.lowBalance, c.low);
        EXPECT_EQ(updated.heldMicros, 7);
        // Not compared with an exact sum: in the saturated case, available plus the 7 held micros
        // would not fit into 64 bits.
        EXPECT_GE(updated.balanceMicros, updated.availableMicros);
    }
    // Nothing usable: the profile comes back as it was, even with a unit of 0; with a value the unit is at least 1.
    auto zeroUnit = base;
    zeroUnit.creditUnitMicros = 0;
    // NaN dollars and infinite credits are both unusable, so this call must behave like the next
    // one, which passes no values.
    EXPECT_EQ(zeroUnit.updatingBalance(nan, inf), zeroUnit);
    EXPECT_EQ(zeroUnit.updatingBalance(std::nullopt, std::nullopt), zeroUnit);
    EXPECT_EQ(zeroUnit.updatingBalance(std::nullopt, 4.0).creditUnitMicros, 1);
}

TEST(JelkCreditsErrors, DescriptionsFollowTheLanguageExceptSignInFailed) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::tr);
    // Both errors are made while the language is Turkish. The time-out text is looked up when it
    // is asked for and so changes with the language; signInFailed keeps the text it was given.
    const auto timedOut = JelkCreditsError::signInTimedOut();
    const auto failed = JelkCreditsError::signInFailed("Türkçe metin");
    EXPECT_EQ(timedOut.errorDescription(),
              "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.");
    JelkLanguage::setCurrent(JelkLanguage::en);
    EXPECT_EQ(timedOut.errorDescription(), "Browser sign-in timed out. Please try connecting again.");
    EXPECT_EQ(failed.errorDescription(), "Türkçe metin");

    struct Case {
        JelkCreditsError error;
        std::string english;
    };
    // Status and text are passed on as they are, so an empty text leaves the colon and space at
    // the end. The amount given to insufficientCredits does not show: 5 and no amount give the
    // same description.
    const Case cases[] = {
        {JelkCreditsError::serverError(502, "Bad gateway"), "HTTP 502: Bad gateway"},
        {JelkCreditsError::serverError(0, "No HTTP response"), "HTTP 0: No HTTP response"},
        {JelkCreditsError::serverError(418, ""), "HTTP 418: "},
        {JelkCreditsError::insufficientCredits(5),
         JelkCreditsError::insufficientCredits(std::nullopt).errorDescription()},
        {JelkCreditsError::notSignedIn(), "Connect your account.quillmoss.com account first to use Quillmoss Credits."},
        {JelkCreditsError::signInCancelled(), "Sign-in was cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.error.errorDescription(), c.english);
        EXPECT_EQ(c.error.what(), c.english);
    }
    // The HTTP prefix is the same in Turkish as in English.
    EXPECT_EQ(JelkCreditsError::serverError(502, "x").localizedDescription(JelkLanguage::tr), "HTTP 502: x");
}

} // namespace
