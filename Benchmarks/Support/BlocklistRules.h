#pragma once

// A user rule as a blocklist import brings it, for the desktop app's benchmarks (it needs the studio fixtures'
// clock): deny the domain suffix tracker<i>.example.com, which no capture here reaches.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"

#include <cstddef>
#include <string>

inline BrixRule blocklistRule(std::size_t i) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "Blocklist: tracker" + std::to_string(i) + ".example.com";
    rule.priority = 40;
    rule.processPattern.assign(1, '*'); // not `= "*"`, on which GCC 12 warns falsely (-Wrestrict) here
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::domainSuffix("tracker" + std::to_string(i) + ".example.com");
    rule.createdAt = BrixFixtureClock::now();
    rule.notes = "Imported from a blocklist";
    return BrixRule::make(std::move(rule));
}
