/*
 * Feeds hand-written billing objects to the balance reader and compares the dollars and credits it
 * returns, with amounts given as JSON numbers, decimal text, hexadecimal text and infinity.
 */
#include "JelkKit/Cloud/JelkAIClient.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The balance a credits reply reports is read as a plain decimal number: hexadecimal is no balance.
TEST(JelkAIBillingNumberTests, BalanceTextsAreDecimalOnly) {
    struct Case {
        json billing;
        std::optional<double> usd;
        std::optional<double> credits;
    };
    // Surrounding blanks are accepted, and 2500000 micros become 2.5 dollars. Each amount stands
    // alone: "inf" credits are dropped while the 3 dollars beside them stay.
    const Case cases[] = {
        {{{"available_usd", "12.5"}, {"credits_available", " 12500 "}}, 12.5, 12500},
        {{{"available_usd", "0x10"}, {"credits_available", "0x10"}}, std::nullopt, std::nullopt},
        {{{"available_micros", "0x10"}}, std::nullopt, std::nullopt},
        {{{"available_micros", "2500000"}}, 2.5, std::nullopt},
        {{{"available_usd", 3}, {"credits_available", "inf"}}, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.billing.dump());
        const json reply = {{"quillmoss_billing", c.billing}};
        const auto balance = JelkAIClient::extractBillingBalance(nullptr, &reply);
        EXPECT_EQ(balance.availableUSD, c.usd);
        EXPECT_EQ(balance.creditsAvailable, c.credits);
    }
}

} // namespace
