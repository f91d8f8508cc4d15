#pragma once

// The studio's two small enumerations: the tab on show and the live list's filter scope. They follow the pattern
// of the firewall's models (see atop HarbrixCore/Models/BrixRuleModels.h): raw value = case name, exact parsing.

#include "HarbrixCore/Models/ModelCoding.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class BrixStudioTab { liveRadar, rulesProfiles, appTrust, enforcement, auditSettings };

std::string rawValue(BrixStudioTab value);
template <> std::optional<BrixStudioTab> fromRawValue<BrixStudioTab>(std::string_view text);
template <> std::span<const BrixStudioTab> allCases<BrixStudioTab>();

// Which live connections the live list keeps.
enum class ConnectionFilterScope { all, blocked, allowed, pending, telemetry, unsigned_, listening };

// The raw value of `unsigned_` is "unsigned" (the case name is a C++ keyword).
std::string rawValue(ConnectionFilterScope value);
template <> std::optional<ConnectionFilterScope> fromRawValue<ConnectionFilterScope>(std::string_view text);
template <> std::span<const ConnectionFilterScope> allCases<ConnectionFilterScope>();
// "All" / "Tümü", "Blocked" / "Engelli", "Allowed" / "İzinli", "Pending" / "Bekleyen", "Trackers" / "Takipçi",
// "Unsigned" / "İmzasız", "Inbound Ports" / "Dinleyen Port".
std::string localizedTitle(ConnectionFilterScope value, JelkLanguage language);
