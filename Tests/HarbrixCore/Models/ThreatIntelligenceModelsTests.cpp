/*
 * Checks the wire names, titles and JSON form of the threat category enum, and the summary, map
 * position and JSON form of a region estimate. Categories are compared row by row with a table, in
 * both directions and in two languages. Estimates are built by hand, then encoded and decoded
 * again. Bad input must raise a decoding error in both tests.
 */
#include "HarbrixCore/Models/ThreatIntelligenceModels.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace ModelTests;

TEST(TelemetryThreatCategoryTests, CasesTitlesAndRawValues) {
    struct Case {
        TelemetryThreatCategory category;
        const char* raw;
        const char* english;
        const char* turkish;
    };
    const std::vector<Case> cases = {
        {TelemetryThreatCategory::analytics, "analytics", "Analytics", "Analitik"},
        {TelemetryThreatCategory::adTracker, "adTracker", "Ad Tracker", "Reklam Takipçisi"},
        {TelemetryThreatCategory::crashReporter, "crashReporter", "Telemetry / Crash", "Telemetri / Çökme"},
        {TelemetryThreatCategory::osTelemetry, "osTelemetry", "OS Telemetry", "Sistem Telemetrisi"},
        {TelemetryThreatCategory::cryptoMiner, "cryptoMiner", "Crypto Miner Port", "Madenci Portu"},
        {TelemetryThreatCategory::riskyPort, "riskyPort", "Risky Cleartext Port", "Riskli Şifresiz Port"},
        {TelemetryThreatCategory::unsignedOutbound, "unsignedOutbound", "Unsigned Outbound", "İmzasız Çıkış"},
    };
    // Stops here on a mismatch, since the loop indexes allCases by the table's row numbers. A
    // category added without a row fails here too.
    ASSERT_EQ(allCases<TelemetryThreatCategory>().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allCases<TelemetryThreatCategory>()[i], c.category);
        EXPECT_EQ(json(c.category), c.raw);
        EXPECT_EQ(json(c.raw).get<TelemetryThreatCategory>(), c.category);
        EXPECT_EQ(localizedTitle(c.category, JelkLanguage::en), c.english);
        EXPECT_EQ(localizedTitle(c.category, JelkLanguage::tr), c.turkish);
    }
    // "CryptoMiner" differs from the accepted "cryptoMiner" only in its first letter, so matching
    // must respect case.
    for (const char* other : {"CryptoMiner", "malware", ""}) {
        SCOPED_TRACE(other);
        EXPECT_NE(decodingFailure([&] { (void)json(other).get<TelemetryThreatCategory>(); }), "<no error>");
    }
}

TEST(GeoRegionEstimateTests, SummaryMapPositionAndJSON) {
    const GeoRegionEstimate lan{"LAN", "Private Local Network", "Private Local Network", "Local LAN", true, false, 40,
                                0};
    // No ", LAN" suffix here, while Frankfurt below gets its country code.
    EXPECT_EQ(lan.locationSummary(), "Private Local Network");
    const GeoRegionEstimate frankfurt{"DE", "Germany", "Frankfurt", "Hetzner", false, false, 50.11, 8.68};
    EXPECT_EQ(frankfurt.locationSummary(), "Frankfurt, DE");

    struct Case {
        double latitude;
        double longitude;
        double mapX;
        double mapY;
    };
    // The map's edges and centre: longitude -180 gives x 0 and 180 gives x 1; latitude 90 gives y
    // 0, so y grows southwards.
    for (const auto& c : std::vector<Case>{{0, -180, 0, 0.5}, {0, 180, 1, 0.5}, {90, 0, 0.5, 0}, {-90, 0, 0.5, 1}}) {
        GeoRegionEstimate e;
        e.latitude = c.latitude;
        e.longitude = c.longitude;
        EXPECT_DOUBLE_EQ(e.mapX(), c.mapX);
        EXPECT_DOUBLE_EQ(e.mapY(), c.mapY);
    }

    const json encoded = frankfurt;
    EXPECT_EQ(encoded.size(), 8u);
    EXPECT_EQ(encoded.get<GeoRegionEstimate>(), frankfurt);
    // Both of Frankfurt's flags are false, so a key silently defaulted to false would look like a
    // correct decode; it must fail instead.
    json missing = encoded;
    missing.erase("isLoopback");
    EXPECT_NE(decodingFailure([&] { (void)missing.get<GeoRegionEstimate>(); }), "<no error>");
}
