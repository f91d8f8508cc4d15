#pragma once

// Curated privacy rule packs (read-only sets of deny rules the user switches on or off as a whole) and the exchange
// of rules with Little Snitch through its ".lsrules" rule-group documents.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ThreatIntelligenceModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct PrivacyRulePack {
    std::string id; // stable; stored in BrixSettings::enabledPackIDs
    std::string nameEN;
    std::string nameTR;
    std::string descriptionEN;
    std::string descriptionTR;
    std::string iconName;
    TelemetryThreatCategory category = TelemetryThreatCategory::analytics;
    std::vector<BrixRule> rules;

    std::string localizedName(JelkLanguage language) const;
    std::string localizedDescription(JelkLanguage language) const;

    bool operator==(const PrivacyRulePack&) const = default;
};

// An object with exactly the eight field names as keys, all required; the category as its raw value.
void to_json(nlohmann::json& json, const PrivacyRulePack& value);
void from_json(const nlohmann::json& json, PrivacyRulePack& value);

namespace PrivacyRulePacks {

// The five packs. Each is built once per process on first use (thread-safely); every later call returns the same
// value, with the same rule identifiers and creation times.
const PrivacyRulePack& adobeTelemetryPack();
const PrivacyRulePack& microsoftTelemetryPack();
const PrivacyRulePack& adTrackersPack();
const PrivacyRulePack& cryptoMinersPack();
const PrivacyRulePack& osTelemetrySafePack();

// The five packs in their fixed order: Adobe, Microsoft, ad trackers, crypto miners, operating system.
const std::vector<PrivacyRulePack>& allPacks();

// The rules of the enabled packs, pack by pack in the fixed order whatever the order of the identifiers; unknown
// and repeated identifiers are ignored (exact, case-sensitive comparison).
std::vector<BrixRule> activePackRules(std::span<const std::string> enabledPackIDs);

// Reads a Little Snitch rule group (".lsrules" JSON) into rules: one rule per remote target of each rule object,
// then one deny rule per entry of the group's "denied-remote-domains", "denied-remote-hosts" and
// "denied-remote-addresses" lists. Each new rule gets a fresh identifier and `now` as its creation time.
// Throws BrixDecodingError, and returns nothing, when the bytes are not a JSON object, when the group has neither
// "rules" nor a denied-remote list, when a rule object lacks "action", or when a known key holds a value of another
// JSON type (null counts as absent except for "action").
std::vector<BrixRule> importLittleSnitchRules(std::string_view bytes, jelk::TimePoint now = jelk::systemNow());

// The reference reader the one-pass reading of importLittleSnitchRules must agree with (the same rules, the same
// failure): the whole document as a JSON tree. It reads every document the one pass hands over; kept here for tests.
std::vector<BrixRule> importLittleSnitchRulesThroughTree(std::string_view bytes,
                                                         jelk::TimePoint now = jelk::systemNow());

// Writes the rules, in order and unfiltered, as a rule group named `name`: pretty-printed JSON with sorted keys.
// Throws JelkError when a text of a rule is not valid UTF-8 and so cannot be written as JSON.
std::string exportLittleSnitchRules(std::span<const BrixRule> rules, std::string_view name);

} // namespace PrivacyRulePacks
