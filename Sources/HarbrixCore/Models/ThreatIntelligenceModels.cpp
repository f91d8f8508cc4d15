/*
 * Turns threat categories into raw texts, symbol names and English or Turkish titles, and region
 * estimates into a summary line and JSON. One constant table answers the raw text, the reverse
 * look-up and the list of cases, and a category is written to JSON as the table's text. A region
 * estimate is written and read under the same eight keys. Nothing here changes shared state.
 */
#include "HarbrixCore/Models/ThreatIntelligenceModels.h"

#include "HarbrixCore/Models/RawValueTable.h"
#include "JelkKit/Localization/JelkLocalization.h"

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// These texts are what to_json writes, so changing one changes the stored form. The count must
// follow the rows: a larger one would pad the table with value-initialized pairs, which allCases
// would list as extra analytics cases.
constexpr RawValueTable<TelemetryThreatCategory, 7> categoryTable({{
    {TelemetryThreatCategory::analytics, "analytics"},
    {TelemetryThreatCategory::adTracker, "adTracker"},
    {TelemetryThreatCategory::crashReporter, "crashReporter"},
    {TelemetryThreatCategory::osTelemetry, "osTelemetry"},
    {TelemetryThreatCategory::cryptoMiner, "cryptoMiner"},
    {TelemetryThreatCategory::riskyPort, "riskyPort"},
    {TelemetryThreatCategory::unsignedOutbound, "unsignedOutbound"},
}});

} // namespace

std::string rawValue(TelemetryThreatCategory value) {
    return categoryTable.rawValue(value);
}

template <> std::optional<TelemetryThreatCategory> fromRawValue<TelemetryThreatCategory>(std::string_view text) {
    return categoryTable.fromRawValue(text);
}

// The span views the table's own array, which has static storage, so it stays valid after the
// call.
template <> std::span<const TelemetryThreatCategory> allCases<TelemetryThreatCategory>() {
    return categoryTable.allCases();
}

std::string symbolName(TelemetryThreatCategory value) {
    switch (value) {
    case TelemetryThreatCategory::analytics:
        return "chart.bar.xaxis";
    case TelemetryThreatCategory::adTracker:
        return "eye.trianglebadge.exclamationmark";
    case TelemetryThreatCategory::crashReporter:
        return "ant.fill";
    case TelemetryThreatCategory::osTelemetry:
        return "antenna.radiowaves.left.and.right.slash";
    case TelemetryThreatCategory::cryptoMiner:
        return "cpu.fill";
    case TelemetryThreatCategory::riskyPort:
        return "exclamationmark.octagon.fill";
    case TelemetryThreatCategory::unsignedOutbound:
        return "signature";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast. Without a
    // default label, compilers that check enumeration switches can report a category that was
    // added but not handled.
    return "signature";
}

std::string localizedTitle(TelemetryThreatCategory value, JelkLanguage language) {
    switch (value) {
    case TelemetryThreatCategory::analytics:
        return jelkText("Analytics", "Analitik", language);
    case TelemetryThreatCategory::adTracker:
        return jelkText("Ad Tracker", "Reklam Takipçisi", language);
    case TelemetryThreatCategory::crashReporter:
        return jelkText("Telemetry / Crash", "Telemetri / Çökme", language);
    case TelemetryThreatCategory::osTelemetry:
        return jelkText("OS Telemetry", "Sistem Telemetrisi", language);
    case TelemetryThreatCategory::cryptoMiner:
        return jelkText("Crypto Miner Port", "Madenci Portu", language);
    case TelemetryThreatCategory::riskyPort:
        return jelkText("Risky Cleartext Port", "Riskli Şifresiz Port", language);
    case TelemetryThreatCategory::unsignedOutbound:
        return jelkText("Unsigned Outbound", "İmzasız Çıkış", language);
    }
    return {};
}

std::string GeoRegionEstimate::locationSummary() const {
    // City "Singapore" in region "Singapore" gives just "Singapore"; city "Berlin" in region
    // "Germany" with code "DE" gives "Berlin, DE".
    if (cityName == regionName) {
        return regionName;
    }
    return cityName + ", " + regionCode;
}

void to_json(json& j, TelemetryThreatCategory value) {
    j = rawValue(value);
}

void from_json(const json& j, TelemetryThreatCategory& value) {
    BrixCoding::decodeRawValue(j, value, "TelemetryThreatCategory");
}

void to_json(json& j, const GeoRegionEstimate& value) {
    // Starting from a fresh object drops whatever j held before.
    j = json::object();
    j["regionCode"] = value.regionCode;
    j["regionName"] = value.regionName;
    j["cityName"] = value.cityName;
    j["providerLabel"] = value.providerLabel;
    j["isPrivateNetwork"] = value.isPrivateNetwork;
    j["isLoopback"] = value.isLoopback;
    j["latitude"] = value.latitude;
    j["longitude"] = value.longitude;
}

void from_json(const json& j, GeoRegionEstimate& value) {
    using namespace BrixCoding;
    requireObject(j, "GeoRegionEstimate");
    // Decoding fills a local first, so an exception from any step leaves the caller's value as it
    // was.
    GeoRegionEstimate read;
    decodeRequired(j, "regionCode", read.regionCode);
    decodeRequired(j, "regionName", read.regionName);
    decodeRequired(j, "cityName", read.cityName);
    decodeRequired(j, "providerLabel", read.providerLabel);
    decodeRequired(j, "isPrivateNetwork", read.isPrivateNetwork);
    decodeRequired(j, "isLoopback", read.isLoopback);
    decodeRequired(j, "latitude", read.latitude);
    decodeRequired(j, "longitude", read.longitude);
    value = std::move(read);
}
