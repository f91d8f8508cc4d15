// What the rows and cards show: rates above their thresholds, process lines, counts, badges, and colours.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <gtest/gtest.h>

namespace {

using V = ConnectionVerdict;

// The tint helpers and the network badge take the accent as an argument, so the tests pass this
// one colour in and expect the same one back wherever the accent is due. The warning, danger and
// secondary colours come from JelkGlassTokens instead.
const QColor accent = JelkProductPalette::deepEmerald.accentColor();

TEST(LiveRadarTexts, RatesShowOnlyAboveTheirThresholds) {
    // In the two text columns, nullopt means that no text is shown at all, which is a different
    // result from an empty string.
    struct Case {
        double in;
        double out;
        std::optional<std::string> flowText;
        std::optional<std::string> bucketText;
    };
    // The limits apply to the sum of both directions and are exclusive. 40 + 24 = 64 gives no flow
    // text but 64.5 does; 6 + 4 = 10 gives no bucket text but 10.5 does. Halves round up in the
    // text, so 24.5 reads 25 and 4.5 reads 5, where rounding to even would give 24 and 4. A
    // kilobyte is 1000 bytes: 48'000 reads 48.0 KB/s. One NaN rate hides both texts, even beside
    // 5'000 in the other direction.
    const Case cases[] = {
        {40, 24, std::nullopt, "↓ 40 B/s · ↑ 24 B/s"},
        {40, 24.5, "↓40 B/s ↑25 B/s", "↓ 40 B/s · ↑ 25 B/s"},
        {6, 4, std::nullopt, std::nullopt},
        {6, 4.5, std::nullopt, "↓ 6 B/s · ↑ 5 B/s"},
        {48'000, 3'200, "↓48.0 KB/s ↑3.2 KB/s", "↓ 48.0 KB/s · ↑ 3.2 KB/s"},
        {std::nan(""), 5'000, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiveRadar::flowRatesText(c.in, c.out), c.flowText) << c.in << " + " << c.out;
        EXPECT_EQ(LiveRadar::bucketRatesText(c.in, c.out), c.bucketText) << c.in << " + " << c.out;
    }
}

TEST(LiveRadarTexts, RowTextsInBothLanguages) {
    // An inbound socket reads as captured: a listening port, or a connection accepted on it.
    auto listening =
        BrixStudioFixture::flow({.pid = 812, .processName = "sshd", .direction = BrixRuleDirection::inbound});
    listening.socketState = "LISTEN";
    EXPECT_EQ(LiveRadar::processLine(listening), "PID 812 · LISTEN");
    listening.socketState = "ESTABLISHED";
    EXPECT_EQ(LiveRadar::processLine(listening), "PID 812 · ESTABLISHED");
    auto outbound = BrixStudioFixture::flow({.pid = 9});
    outbound.socketState = "SYN_SENT";
    EXPECT_EQ(LiveRadar::processLine(outbound), "PID 9 · SYN_SENT");
    // The city comes before the region code, and the provider follows after the dot.
    EXPECT_EQ(LiveRadar::placeText(
                  BrixStudioFixture::flow({.regionCode = "NL", .cityName = "Amsterdam", .providerLabel = "Wikimedia"})),
              "Amsterdam, NL · Wikimedia");

    struct Case {
        JelkLanguage language;
        const char* count1; // English says one "flow"; Turkish keeps the noun singular after any number
        const char* count;
        const char* trackers1;
        const char* trackers3;
        const char* pending;
        const char* grouped;
        const char* sockets;
    };
    // Turkish puts the number before the noun and the verb last, so these texts cannot be built by
    // appending a count to a translated word.
    const Case cases[] = {
        {JelkLanguage::en, "1 flow", "3 flows", "Block 1 Trackers", "Block 3 Trackers", "3 Pending", "Grouped",
         "Sockets"},
        {JelkLanguage::tr, "1 akış", "3 akış", "1 Takipçiyi Engelle", "3 Takipçiyi Engelle", "3 Bekleyen", "Gruplu",
         "Soketler"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiveRadar::flowCountText(1, c.language), c.count1);
        EXPECT_EQ(LiveRadar::flowCountText(3, c.language), c.count);
        EXPECT_EQ(LiveRadar::trackerButtonText(1, c.language), c.trackers1);
        EXPECT_EQ(LiveRadar::trackerButtonText(3, c.language), c.trackers3);
        EXPECT_EQ(LiveRadar::pendingButtonText(3, c.language), c.pending);
        // The toggle is labelled with the state passed in, not with the one a click would lead to.
        EXPECT_EQ(LiveRadar::groupingToggleText(true, c.language), c.grouped);
        EXPECT_EQ(LiveRadar::groupingToggleText(false, c.language), c.sockets);
    }
    EXPECT_EQ(LiveRadar::emptyStateText(JelkLanguage::tr), "Geçerli filtreye uyan aktif soket bağlantısı yok.");
    // Zero gives no badge rather than "0 blocked", so a caller has to handle the missing value.
    EXPECT_EQ(LiveRadar::blockedBadgeText(0), std::nullopt);
    EXPECT_EQ(LiveRadar::blockedBadgeText(1), "1 blocked");
}

TEST(LiveRadarTexts, TintsAndLooks) {
    using S = SignatureTrustStatus;
    const QColor danger = JelkGlassTokens::danger();
    const QColor warning = JelkGlassTokens::warning();

    // The scores sit on both sides of each limit: up to 54 is danger, 55 to 79 is warning, and 80
    // is where the accent starts. Moving a limit by one point fails a row here.
    const std::pair<std::int64_t, QColor> scores[] = {{54, danger}, {55, warning}, {79, warning}, {80, accent}};
    for (const auto& [score, tint] : scores) {
        EXPECT_EQ(LiveRadar::scoreTint(score, accent), tint) << score;
    }
    // An unknown signature is tinted as a warning like an ad hoc one, while unsigned and tampered
    // programs share the danger tint.
    const std::pair<S, QColor> trust[] = {{S::appleSigned, accent},  {S::developerSigned, accent},
                                          {S::adHocSigned, warning}, {S::unsigned_, danger},
                                          {S::tampered, danger},     {S::unknown, warning}};
    for (const auto& [status, tint] : trust) {
        EXPECT_EQ(LiveRadar::trustTint(status, accent), tint) << rawValue(status);
    }
    // The silent verdicts take the same tint as the explicit ones, and a pending prompt is the
    // only one here tinted as a warning.
    const std::pair<V, QColor> verdicts[] = {
        {V::allowed(std::nullopt, ""), accent}, {V::denied(std::nullopt, ""), danger}, {V::pendingPrompt(), warning},
        {V::silentAllowed(), accent},           {V::silentDenied(), danger},           {V::lockdownBlocked(), danger},
        {V::signatureMismatchBlocked(), danger}};
    for (const auto& [verdict, tint] : verdicts) {
        EXPECT_EQ(LiveRadar::verdictTint(verdict, accent), tint) << verdict.localizedBadge(JelkLanguage::en);
    }

    using M = FirewallOperationMode;
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them, the commas in the initializer would split it into several macro arguments.
    EXPECT_EQ(LiveRadar::modePillLook(M::lockdown, true), (LiveRadar::PillLook{Qt::white, danger, QFont::Bold}));
    EXPECT_EQ(LiveRadar::modePillLook(M::alert, true),
              (LiveRadar::PillLook{jelkColor(0x000000, 0.9), jelkColor(0xFFFFFF, 0.95), QFont::Bold}));
    // With false as the second argument, even lockdown loses its danger colour and bold weight and
    // takes the neutral look.
    EXPECT_EQ(LiveRadar::modePillLook(M::lockdown, false),
              (LiveRadar::PillLook{JelkGlassTokens::textPrimary(), JelkGlassTokens::surface2(), QFont::Medium}));
}

TEST(LiveRadarTexts, NetworkBadgesAndProfileLabel) {
    struct Case {
        const char* name;
        NetworkEnvironmentSnapshot network;
        const char* symbol;
        const char* text;
        bool accentTint;
        bool hotspot;
    };
    NetworkEnvironmentSnapshot wired;
    wired.interfaceType = "Ethernet";
    NetworkEnvironmentSnapshot wifi;
    wifi.ssid = "Home";
    NetworkEnvironmentSnapshot blankName;
    blankName.ssid = "";
    // Copied after the name is set, so the VPN row still expects "Home" and shows that only the
    // symbol and tint change. The two copies of wired below keep "Ethernet" in the same way.
    NetworkEnvironmentSnapshot vpn = wifi;
    vpn.isVPNActive = true;
    NetworkEnvironmentSnapshot expensive = wired;
    expensive.isExpensive = true;
    NetworkEnvironmentSnapshot constrained = wired;
    constrained.isConstrained = true;
    const Case cases[] = {
        {"no network name: the interface", wired, "wifi", "Ethernet", false, false},
        {"network name", wifi, "wifi", "Home", false, false},
        {"an empty name is still a name", blankName, "wifi", "", false, false},
        {"VPN: lock in the accent", vpn, "lock.shield.fill", "Home", true, false},
        {"expensive: hotspot", expensive, "wifi", "Ethernet", false, true},
        {"constrained alone: no hotspot", constrained, "wifi", "Ethernet", false, false},
    };
    for (const Case& c : cases) {
        const auto badge = LiveRadar::networkBadge(c.network, accent);
        EXPECT_EQ(badge.symbol, c.symbol) << c.name;
        EXPECT_EQ(badge.text, c.text) << c.name;
        EXPECT_EQ(badge.tint, c.accentTint ? accent : JelkGlassTokens::textSecondary()) << c.name;
        const auto hotspot = LiveRadar::hotspotBadge(c.network);
        EXPECT_EQ(hotspot.has_value(), c.hotspot) << c.name;
        // EXPECT_EQ lets the test continue after a failure, so this check keeps a missing badge
        // from being dereferenced.
        if (hotspot) {
            EXPECT_EQ(hotspot->text, "Hotspot");
            EXPECT_EQ(hotspot->symbol, "personalhotspot");
        }
    }
    EXPECT_EQ(LiveRadar::profileLabel(std::nullopt), (std::pair<std::string, std::string>{"shield.fill", "Default"}));
}

} // namespace
