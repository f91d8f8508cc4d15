// Texts the firewall stores in English shown in the user's language: built-in profiles, audit reasons, kinds of
// network, the map's own place names. What is stored stays as it is; a name that is data is never translated.
#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/Views/ConnectionWorldMapModel.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"

#include <gtest/gtest.h>

namespace {

// Pairs each default profile with its Turkish name and subtitle by position, so the table has to
// follow the order of defaultProfiles(). A profile added, removed or moved there needs the same
// change here.
TEST(DisplayTexts, BuiltInProfilesReadInTurkishOnlyWhileTheirStoredTextIsTheBuiltInOne) {
    const std::vector<FirewallProfile> profiles = FirewallProfile::defaultProfiles();
    const std::vector<std::pair<const char*, const char*>> turkish{
        {"Ev / Güvenilir", "Yerel ağ erişimi açık, dengeli etkileşimli uyarılar"},
        {"Halka Açık Wi-Fi", "Sıkı uyarılar, imzasız programları ve telemetriyi engeller"},
        {"İş / VPN", "VPN tünellerinde etkin, geliştirici dostu profil"},
        {"Seyahat / Hotspot", "Kotalı mobil bağlantıda gürültülü güncelleyicileri ve telemetriyi engeller"},
        {"Sıfır Telemetri (Sıkı)", "Varsayılan sessiz engel — yalnızca açıkça onaylanan uygulamalar geçer"},
    };
    // Has to be an ASSERT: the loop indexes turkish by the profile count, so carrying on with a
    // longer profile list would read past the end of the table.
    ASSERT_EQ(profiles.size(), turkish.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE(profiles[i].name);
        EXPECT_EQ(profileDisplayName(profiles[i], JelkLanguage::tr), turkish[i].first);
        EXPECT_EQ(profileDisplaySubtitle(profiles[i], JelkLanguage::tr), turkish[i].second);
        EXPECT_EQ(profileDisplayName(profiles[i], JelkLanguage::en), profiles[i].name);
    }

    // A renamed built-in profile and a custom profile named like a built-in one keep their stored texts.
    FirewallProfile renamed = profiles[0];
    // Only the name changes, and name and subtitle are judged separately: the edited name is shown
    // as stored, while the untouched subtitle still appears in Turkish.
    renamed.name = "Home (mine)";
    EXPECT_EQ(profileDisplayName(renamed, JelkLanguage::tr), "Home (mine)");
    EXPECT_EQ(profileDisplaySubtitle(renamed, JelkLanguage::tr), turkish[0].second);
    FirewallProfile custom = profiles[2];
    // The name is still "Work / VPN", which reads "İş / VPN" for the built-in profile. With a new
    // id and the flag cleared, the same words count as the user's own and stay in English.
    custom.id = JelkUUID::random();
    custom.isBuiltIn = false;
    EXPECT_EQ(profileDisplayName(custom, JelkLanguage::tr), "Work / VPN");
}

TEST(DisplayTexts, AuditReasonsAndNetworkKindsTranslateTheirWordsAndKeepNames) {
    struct Case {
        std::string stored;
        const char* turkish;
    };
    // The first three stored texts come from matchedRuleNameFor, so a change of wording there that
    // the translation does not follow fails here. Names inside quotes stay as stored: 'Public
    // Wi-Fi' is kept although the profile list shows that profile as "Halka Açık Wi-Fi". The last
    // case is a bare opening with no name or closing quote; it must come back unchanged instead of
    // being cut up as a full sentence.
    const Case reasons[] = {
        {FirewallAuditEvent::matchedRuleNameFor(ConnectionVerdict::silentAllowed()), "Sessiz İzin"},
        {FirewallAuditEvent::matchedRuleNameFor(ConnectionVerdict::silentDenied()), "Varsayılan Sessiz Engel"},
        {FirewallAuditEvent::matchedRuleNameFor(ConnectionVerdict::lockdownBlocked()), "Tam Kilit Modu"},
        {"Loopback auto-allowed", "Localhost otomatik izinli"},
        {"Lockdown-exempt rule 'Backup & Sync'", "Tam Kilit muafiyeti: 'Backup & Sync'"},
        {"Profile 'Public Wi-Fi' blocks unsigned outbound binaries",
         "'Public Wi-Fi' profili imzasız giden programları engeller"},
        // A rule's own name is data.
        {"Allow Local LAN / Router Access (Home)", "Allow Local LAN / Router Access (Home)"},
        {"Profile '", "Profile '"},
    };
    for (const Case& c : reasons) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(auditReasonText(c.stored, JelkLanguage::tr), c.turkish);
        EXPECT_EQ(auditReasonText(c.stored, JelkLanguage::en), c.stored);
    }
    EXPECT_EQ(networkKindText("Offline", JelkLanguage::tr), "Çevrimdışı");
    EXPECT_EQ(networkKindText("VPN / Tunnel", JelkLanguage::tr), "VPN / Tünel");
    EXPECT_EQ(networkKindText("Offline", JelkLanguage::en), "Offline");
    // A kind with no translation falls through as stored.
    EXPECT_EQ(networkKindText("wlan0", JelkLanguage::tr), "wlan0");
}

TEST(DisplayTexts, TheMapsOwnPlaceNamesTranslateButItsKeysStay) {
    CityCluster local;
    local.id = "This Computer|LOCAL";
    local.cityName = "This Computer";
    local.regionCode = "LOCAL";
    local.providers = {"localhost"};
    local.total = 4;
    EXPECT_EQ(tooltipTexts(local, JelkLanguage::tr).title, "Bu Bilgisayar, YEREL");
    EXPECT_EQ(tooltipTexts(local, JelkLanguage::en).title, "This Computer, LOCAL");
    EXPECT_EQ(clusterLabelText(local, JelkLanguage::tr), "Bu Bilgisayar · 4");
    // The key takes no language and keeps the English words, so a filter set in one language still
    // matches after a switch to the other.
    EXPECT_EQ(regionFilterKey(local), "This Computer, LOCAL");
    const auto chips = locationChips(4, {local}, JelkLanguage::tr);
    // The cluster's own chip is second, so the size must hold before chips[1] is read.
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[1].title, "Bu Bilgisayar (YEREL)");
    EXPECT_EQ(chips[1].filterKey, std::optional<std::string>("This Computer, LOCAL"));
    // Capitals follow Turkish rules: the i in "Bilgisayar" becomes İ, where plain uppercasing
    // would give "BILGISAYAR".
    EXPECT_EQ(originBadgeText("This Computer", 3, JelkLanguage::tr), "BU BİLGİSAYAR · 3 MERKEZ");
    EXPECT_EQ(originBadgeText("This Computer", 3, JelkLanguage::en), "THIS COMPUTER · 3 HUBS");
    EXPECT_EQ(WorldMapTexts::in(JelkLanguage::tr).offlineBadge, "%100 ÇEVRİMDIŞI · NATURAL EARTH");
    // A city is data, whatever its name looks like.
    EXPECT_EQ(worldMapPlaceName("Frankfurt", JelkLanguage::tr), "Frankfurt");
}

} // namespace
