/*
 * Translates stored English texts by comparing them with tables of English and Turkish pairs. The
 * English half is both the look-up key and the text shown in English, so it has to match the
 * stored text to the letter, case included. Text that matches nothing is returned unchanged, which
 * is how names given by the user come through. Profile texts are also tied to a profile id, and
 * audit reasons that contain a name are matched by their beginning and end.
 */
#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"

#include "JelkKit/Localization/JelkLocalization.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// In each pair the English text comes first and the Turkish second; the search compares stored
// text with the first.
struct BuiltInProfileTexts {
    JelkUUID id;
    Pair name;
    Pair subtitle;
};

// Built on the first call and then shared. The views point at string literals, which last as long
// as the program.
const std::array<BuiltInProfileTexts, 5>& builtInProfileTexts() {
    static const std::array<BuiltInProfileTexts, 5> texts{{
        {FirewallProfile::homeProfileID,
         {"Home / Trusted", "Ev / Güvenilir"},
         {"Balanced interactive alerts with LAN access enabled",
          "Yerel ağ erişimi açık, dengeli etkileşimli uyarılar"}},
        {FirewallProfile::publicWiFiProfileID,
         {"Public Wi-Fi", "Halka Açık Wi-Fi"},
         {"Strict alerts, blocks unsigned binaries & telemetry",
          "Sıkı uyarılar, imzasız programları ve telemetriyi engeller"}},
        {FirewallProfile::workVPNProfileID,
         {"Work / VPN", "İş / VPN"},
         {"Developer-friendly profile active on VPN tunnels", "VPN tünellerinde etkin, geliştirici dostu profil"}},
        {FirewallProfile::hotspotProfileID,
         {"Travel / Hotspot", "Seyahat / Hotspot"},
         {"Blocks noisy updaters & telemetry on metered cellular",
          "Kotalı mobil bağlantıda gürültülü güncelleyicileri ve telemetriyi engeller"}},
        {FirewallProfile::strictPrivacyProfileID,
         {"Zero-Telemetry Strict", "Sıfır Telemetri (Sıkı)"},
         {"Silent deny default \u2014 only explicitly approved apps pass",
          "Varsayılan sessiz engel \u2014 yalnızca açıkça onaylanan uygulamalar geçer"}},
    }};
    return texts;
}

// The built-in text of `profile` chosen by `field`, when the stored text is still that built-in's own.
std::string builtInText(const FirewallProfile& profile, const std::string& stored, Pair BuiltInProfileTexts::*field,
                        JelkLanguage language) {
    // The id picks the entry, but the text must also still be the built-in English one. A home
    // profile renamed "Casa" shows "Casa" in both languages, while its untouched subtitle is still
    // translated, because each field is checked on its own.
    if (profile.isBuiltIn) {
        for (const BuiltInProfileTexts& texts : builtInProfileTexts()) {
            // The member pointer selects the name or the subtitle, so both public functions share
            // this one search.
            const Pair& pair = texts.*field;
            if (texts.id == profile.id && stored == pair.first) {
                return jelkText(std::string(pair.first), std::string(pair.second), language);
            }
        }
    }
    return stored;
}

} // namespace

std::string profileDisplayName(const FirewallProfile& profile, JelkLanguage language) {
    return builtInText(profile, profile.name, &BuiltInProfileTexts::name, language);
}

std::string profileDisplaySubtitle(const FirewallProfile& profile, JelkLanguage language) {
    return builtInText(profile, profile.subtitle, &BuiltInProfileTexts::subtitle, language);
}

std::string networkKindText(const std::string& interfaceType, JelkLanguage language) {
    static const Pair kinds[] = {
        {"Ethernet", "Ethernet"},        {"Wi-Fi", "Wi-Fi"},        {"Cellular", "Hücresel"},
        {"VPN / Tunnel", "VPN / Tünel"}, {"Offline", "Çevrimdışı"},
    };
    for (const auto& [en, tr] : kinds) {
        if (interfaceType == en) {
            return jelkText(std::string(en), std::string(tr), language);
        }
    }
    return interfaceType;
}

std::string auditReasonText(const std::string& reason, JelkLanguage language) {
    // A reason reworded where it is written must be reworded here too, or it falls through to the
    // end and shows in English.
    static const Pair fixed[] = {
        {"Awaiting User Decision", "Kullanıcı Kararı Bekleniyor"},
        {"Silent Allow", "Sessiz İzin"},
        {"Silent Deny Default", "Varsayılan Sessiz Engel"},
        {"Lockdown Mode", "Tam Kilit Modu"},
        {"Signature Tamper Guard", "İmza Değişikliği Koruması"},
        {"Loopback auto-allowed", "Localhost otomatik izinli"},
        {"System-signed system binary", "Sistem imzalı sistem programı"},
        {"Inbound auto-allowed", "Gelen bağlantı otomatik izinli"},
        {"Own connection auto-allowed", "Kendi bağlantısı otomatik izinli"},
    };
    for (const auto& [en, tr] : fixed) {
        if (reason == en) {
            return jelkText(std::string(en), std::string(tr), language);
        }
    }
    // Reasons that carry a name: the name is data and is kept as written.
    struct Template {
        std::string_view prefix, suffix, trPrefix, trSuffix;
    };
    static const Template templates[] = {
        {"Lockdown-exempt rule '", "'", "Tam Kilit muafiyeti: '", "'"},
        {"Profile '", "' blocks unsigned outbound binaries", "'", "' profili imzasız giden programları engeller"},
    };
    for (const Template& shape : templates) {
        // The length check keeps one quote from serving as the end of the prefix and as the
        // suffix. "Lockdown-exempt rule '" has 22 characters and meets both text tests, but 23 are
        // needed; without the check the length computed below would wrap around.
        if (reason.size() >= shape.prefix.size() + shape.suffix.size() && reason.starts_with(shape.prefix) &&
            reason.ends_with(shape.suffix)) {
            // "Lockdown-exempt rule 'Backup'" has 29 characters: less 22 for the prefix and 1 for
            // the suffix, 6 are left, "Backup". Only the two ends are matched, so a name that
            // contains an apostrophe stays whole.
            const std::string name =
                reason.substr(shape.prefix.size(), reason.size() - shape.prefix.size() - shape.suffix.size());
            // The stored reason already is the English text, so only the Turkish one is put
            // together around the name.
            return jelkText(reason, std::string(shape.trPrefix) + name + std::string(shape.trSuffix), language);
        }
    }
    return reason;
}
