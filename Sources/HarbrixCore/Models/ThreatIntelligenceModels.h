#pragma once

// Threat categories and region estimates that annotate every live connection. Enumerations and records follow the
// pattern described atop BrixRuleModels.h.

#include "HarbrixCore/Models/ModelCoding.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class TelemetryThreatCategory {
    analytics,
    adTracker,
    crashReporter,
    osTelemetry,
    cryptoMiner,
    riskyPort,
    unsignedOutbound
};

std::string rawValue(TelemetryThreatCategory value);
template <> std::optional<TelemetryThreatCategory> fromRawValue<TelemetryThreatCategory>(std::string_view text);
template <> std::span<const TelemetryThreatCategory> allCases<TelemetryThreatCategory>();
std::string symbolName(TelemetryThreatCategory value);
// "Analytics" / "Analitik", "Ad Tracker" / "Reklam Takipçisi", ...
std::string localizedTitle(TelemetryThreatCategory value, JelkLanguage language);

// Where a destination lies and who operates it, as estimated without any look-up.
struct GeoRegionEstimate {
    std::string regionCode; // "US", "DE", ...; "LOCAL" for loopback, "LAN" for private addresses
    std::string regionName;
    std::string cityName;
    std::string providerLabel;
    bool isPrivateNetwork = false;
    bool isLoopback = false;
    double latitude = 0;  // degrees, north positive
    double longitude = 0; // degrees, east positive

    // Position on a unit-square equirectangular map, 0 at the west and north edges.
    double mapX() const { return (longitude + 180.0) / 360.0; }
    double mapY() const { return (90.0 - latitude) / 180.0; }
    // regionName when the city equals it, else "<city>, <regionCode>".
    std::string locationSummary() const;

    bool operator==(const GeoRegionEstimate&) const = default;
};

void to_json(nlohmann::json& json, TelemetryThreatCategory value);
void from_json(const nlohmann::json& json, TelemetryThreatCategory& value);
void to_json(nlohmann::json& json, const GeoRegionEstimate& value);
void from_json(const nlohmann::json& json, GeoRegionEstimate& value);
