#pragma once

// What the store's test files share: a plain rule to save, and the policy file read back as bytes and as a
// snapshot.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace BrixStoreTest {

// 1 March 2026, 10:00 UTC: the creation time of the rules these tests save unless they say otherwise.
inline const jelk::TimePoint kTen = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(10);

// A rule that denies every program's connections to example.org.
inline BrixRule makeRule(std::string name, jelk::TimePoint createdAt = kTen) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.processPattern = "*";
    rule.direction = BrixRuleDirection::outbound;
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::exactHost("example.org");
    rule.createdAt = createdAt;
    return rule;
}

// The file's bytes, or "<missing>" when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    return JelkFileIO::readFile(path).value_or("<missing>");
}

inline BrixPolicySnapshot readPolicyFile(const std::filesystem::path& path) {
    return nlohmann::json::parse(readText(path)).get<BrixPolicySnapshot>();
}

} // namespace BrixStoreTest
