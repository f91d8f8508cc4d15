/*
 * Answers credits account queries from plain fields, and logs reported balances and counts token
 * reads for tests to check afterwards. The mutex covers the log, the count and the read of token
 * in savedToken(); the public fields are open to direct writes without it, so set them before
 * other threads call in.
 */
#pragma once

#include "JelkKit/Cloud/JelkCreditsAccountServices.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Credits account services with a settable token and gateway that record every balance handed to them.
class FakeCreditsAccountServices final : public JelkCreditsAccountServices {
public:
    using Balance = std::pair<std::optional<double>, std::optional<double>>;

    std::optional<std::string> token;
    std::string gatewayURL = "https://gateway.invalid";
    std::string appHeader = "Harbrix/1.0.0 Linux";

    std::optional<std::string> savedToken() override {
        std::lock_guard lock(mutex_);
        // Counts every call, also one that returns no token.
        ++tokenReads_;
        return token;
    }
    std::string resolvedGatewayURL() override { return gatewayURL; }
    std::string currentAppHeader() override { return appHeader; }
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable) override {
        std::lock_guard lock(mutex_);
        balances_.emplace_back(availableUSD, creditsAvailable);
    }

    // Returns a copy in call order, so a test can inspect it while more balances arrive.
    std::vector<Balance> balances() const {
        std::lock_guard lock(mutex_);
        return balances_;
    }
    int tokenReads() const {
        std::lock_guard lock(mutex_);
        return tokenReads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Balance> balances_;
    int tokenReads_ = 0;
};

} // namespace TestSupport
