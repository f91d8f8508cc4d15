/*
 * Turns operation modes, profiles and settings into display text and JSON and back, and supplies
 * the built-in profiles. A single constant table holds the mode names, and both the raw-value
 * functions and the mode's JSON coding go through it. Writers build a JSON object key by key and
 * readers ask BrixCoding for the same keys, so the two sides must change together. A profile reads
 * its nested mode and triggers through their own readers. Range limits sit apart from that path,
 * in make, which the readers do not call.
 */
#include "HarbrixCore/Models/FirewallModeAndProfile.h"

#include "HarbrixCore/Models/RawValueTable.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <algorithm>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// These strings are what JSON holds for a mode: rename one and documents written with the old name
// no longer decode. The array size has to grow with a new enumerator, and the row order should
// stay the declaration order that allCases promises.
constexpr RawValueTable<FirewallOperationMode, 4> modeTable({{
    {FirewallOperationMode::alert, "alert"},
    {FirewallOperationMode::silentAllow, "silentAllow"},
    {FirewallOperationMode::silentDeny, "silentDeny"},
    {FirewallOperationMode::lockdown, "lockdown"},
}});

} // namespace

std::string rawValue(FirewallOperationMode value) {
    return modeTable.rawValue(value);
}

template <> std::optional<FirewallOperationMode> fromRawValue<FirewallOperationMode>(std::string_view text) {
    return modeTable.fromRawValue(text);
}

template <> std::span<const FirewallOperationMode> allCases<FirewallOperationMode>() {
    return modeTable.allCases();
}

std::string symbolName(FirewallOperationMode value) {
    // The switch has no default label, so a compiler that checks enumeration switches can point
    // out a mode added without a symbol here.
    switch (value) {
    case FirewallOperationMode::alert:
        return "checkerboard.shield";
    case FirewallOperationMode::silentAllow:
        return "eye.fill";
    case FirewallOperationMode::silentDeny:
        return "hand.raised.shield.fill";
    case FirewallOperationMode::lockdown:
        return "lock.shield.fill";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast; it then
    // shows the alert symbol.
    return "checkerboard.shield";
}

std::string localizedTitle(FirewallOperationMode value, JelkLanguage language) {
    switch (value) {
    case FirewallOperationMode::alert:
        return jelkText("Alert Mode", "Uyarı Modu", language);
    case FirewallOperationMode::silentAllow:
        return jelkText("Silent Allow", "Sessiz İzin", language);
    case FirewallOperationMode::silentDeny:
        return jelkText("Silent Deny", "Sessiz Engel", language);
    case FirewallOperationMode::lockdown:
        return jelkText("Lockdown", "Tam Kilit", language);
    }
    // A value outside the enumeration yields an empty title, not an error.
    return {};
}

std::string localizedDescription(FirewallOperationMode value, JelkLanguage language) {
    switch (value) {
    case FirewallOperationMode::alert:
        return jelkText("Prompts with a floating decision HUD whenever an unrecognized app connects.",
                        "Tanınmayan bir uygulama bağlandığında yüzen cam karar ekranıyla onay ister.", language);
    case FirewallOperationMode::silentAllow:
        return jelkText("Allows unknown connections silently while logging and tracking app behavior.",
                        "Bilinmeyen bağlantılara sessizce izin verir, tüm trafiği kayıt altına alır.", language);
    case FirewallOperationMode::silentDeny:
        return jelkText("Blocks all connections without an explicit Allow rule (zero popups).",
                        "Açık izin kuralı olmayan tüm bağlantıları pop-up açmadan otomatik engeller.", language);
    case FirewallOperationMode::lockdown:
        return jelkText("Panic switch: blocks all external network traffic except loopback and lockdown-safe rules.",
                        "Acil durum anahtarı: localhost ve kilit-muaf kurallar dışındaki tüm dış trafiği keser.",
                        language);
    }
    return {};
}

// Builds a fresh vector on each call, so a caller may edit its copy without changing what the next
// call returns.
std::vector<FirewallProfile> FirewallProfile::defaultProfiles() {
    // Left at its defaults, with no patterns and every flag false, for the two profiles that name
    // no trigger condition: home and strict privacy.
    ProfileTriggerConditions none;
    ProfileTriggerConditions publicWiFi;
    // The star on both sides lets the word stand anywhere in the network name: "*Cafe*" fits
    // "Corner cafe 2", as letter case is ignored.
    publicWiFi.ssidPatterns = {"*Airport*", "*Cafe*", "*Guest*", "*Free*", "*Hotel*", "*Starbucks*"};
    publicWiFi.matchUntrustedWiFi = true;
    ProfileTriggerConditions vpn;
    vpn.matchVPNActive = true;
    ProfileTriggerConditions hotspot;
    hotspot.matchHotspotOrExpensive = true;

    // Each row fills the fields of FirewallProfile by position, so reordering the struct's members
    // changes their meaning here. The two adjacent booleans are autoBlockTelemetry and then
    // blockUnsignedOutbound, and swapping them would still compile: the home row's "true, false,
    // none, true" means telemetry flag on, unsigned blocking off, no triggers, built-in.
    return {
        {homeProfileID, "Home / Trusted", "Balanced interactive alerts with LAN access enabled", "house.fill",
         FirewallOperationMode::alert, true, false, none, true},
        {publicWiFiProfileID, "Public Wi-Fi", "Strict alerts, blocks unsigned binaries & telemetry",
         "wifi.exclamationmark", FirewallOperationMode::alert, true, true, publicWiFi, true},
        {workVPNProfileID, "Work / VPN", "Developer-friendly profile active on VPN tunnels", "lock.laptopcomputer",
         FirewallOperationMode::silentAllow, true, false, vpn, true},
        {hotspotProfileID, "Travel / Hotspot", "Blocks noisy updaters & telemetry on metered cellular",
         "personalhotspot", FirewallOperationMode::alert, true, true, hotspot, true},
        {strictPrivacyProfileID, "Zero-Telemetry Strict",
         "Silent deny default \u2014 only explicitly approved apps pass", "eye.slash.fill",
         FirewallOperationMode::silentDeny, true, true, none, true},
    };
}

// Works on its own copy of the argument, so the caller's settings stay as they were and only the
// returned value is clamped.
BrixSettings BrixSettings::make(BrixSettings fields) {
    // The template argument is spelled out because the literals are int and would not deduce to
    // the same type as the field. A timeout of 5 becomes 10, 600 becomes 180, and 45 stays 45.
    fields.alertTimeoutSeconds = std::min<std::int64_t>(std::max<std::int64_t>(fields.alertTimeoutSeconds, 10), 180);
    // The upper bound is applied first, then the lower: 30.0 becomes 10.0, and 0.2 passes the
    // first step and becomes 1.0.
    fields.pollIntervalSeconds = std::max(std::min(fields.pollIntervalSeconds, 10.0), 1.0);
    return fields;
}

// Without this overload the JSON library would write the enumeration as its underlying integer,
// which the string-only reader below refuses.
void to_json(json& j, FirewallOperationMode value) {
    j = rawValue(value);
}

void from_json(const json& j, FirewallOperationMode& value) {
    // The type name serves only the error message. Matching is exact, so "Alert" throws where
    // "alert" reads.
    BrixCoding::decodeRawValue(j, value, "FirewallOperationMode");
}

void to_json(json& j, const ProfileTriggerConditions& value) {
    // Starting from an empty object drops whatever the target held, so no stale key survives.
    // Empty lists and false flags are written too, because the reader requires every key.
    j = json::object();
    j["ssidPatterns"] = value.ssidPatterns;
    j["matchHotspotOrExpensive"] = value.matchHotspotOrExpensive;
    j["matchVPNActive"] = value.matchVPNActive;
    j["matchUntrustedWiFi"] = value.matchUntrustedWiFi;
}

void from_json(const json& j, ProfileTriggerConditions& value) {
    using namespace BrixCoding;
    requireObject(j, "ProfileTriggerConditions");
    // Fields go into a local record that is moved out only after the last one has read, so a throw
    // halfway leaves the caller's value untouched. The other record readers here keep the same
    // rule.
    ProfileTriggerConditions read;
    decodeRequired(j, "ssidPatterns", read.ssidPatterns);
    decodeRequired(j, "matchHotspotOrExpensive", read.matchHotspotOrExpensive);
    decodeRequired(j, "matchVPNActive", read.matchVPNActive);
    decodeRequired(j, "matchUntrustedWiFi", read.matchUntrustedWiFi);
    value = std::move(read);
}

void to_json(json& j, const FirewallProfile& value) {
    j = json::object();
    // The identifier travels as UUID text, the form its strict reader expects.
    j["id"] = value.id.uuidString();
    j["name"] = value.name;
    j["subtitle"] = value.subtitle;
    j["iconName"] = value.iconName;
    j["recommendedMode"] = value.recommendedMode;
    j["autoBlockTelemetry"] = value.autoBlockTelemetry;
    j["blockUnsignedOutbound"] = value.blockUnsignedOutbound;
    j["triggers"] = value.triggers;
    j["isBuiltIn"] = value.isBuiltIn;
}

void from_json(const json& j, FirewallProfile& value) {
    using namespace BrixCoding;
    requireObject(j, "FirewallProfile");
    FirewallProfile read;
    decodeRequired(j, "id", read.id);
    decodeRequired(j, "name", read.name);
    decodeRequired(j, "subtitle", read.subtitle);
    decodeRequired(j, "iconName", read.iconName);
    decodeRequired(j, "recommendedMode", read.recommendedMode);
    decodeRequired(j, "autoBlockTelemetry", read.autoBlockTelemetry);
    decodeRequired(j, "blockUnsignedOutbound", read.blockUnsignedOutbound);
    // A failure inside the nested record keeps its inner key: a string under "matchVPNActive"
    // gives the codingPath "triggers", "matchVPNActive".
    decodeRequired(j, "triggers", read.triggers);
    decodeRequired(j, "isBuiltIn", read.isBuiltIn);
    value = std::move(read);
}

void to_json(json& j, const BrixSettings& value) {
    j = json::object();
    j["operationMode"] = value.operationMode;
    j["activeProfileID"] = value.activeProfileID.uuidString();
    j["autoSwitchProfiles"] = value.autoSwitchProfiles;
    j["autoAllowAppleSignedSystem"] = value.autoAllowAppleSignedSystem;
    j["autoAllowLoopback"] = value.autoAllowLoopback;
    j["alertUnsignedOutbound"] = value.alertUnsignedOutbound;
    j["alertTimeoutSeconds"] = value.alertTimeoutSeconds;
    j["playAlertSound"] = value.playAlertSound;
    j["sendBlockedNotifications"] = value.sendBlockedNotifications;
    j["enabledPackIDs"] = value.enabledPackIDs;
    j["pollIntervalSeconds"] = value.pollIntervalSeconds;
    j["hideDockIcon"] = value.hideDockIcon;
    j["startInMenuBarOnly"] = value.startInMenuBarOnly;
    j["preferredLanguage"] = value.preferredLanguage;
}

void from_json(const json& j, BrixSettings& value) {
    using namespace BrixCoding;
    requireObject(j, "BrixSettings");
    BrixSettings read;
    decodeRequired(j, "operationMode", read.operationMode);
    decodeRequired(j, "activeProfileID", read.activeProfileID);
    decodeRequired(j, "autoSwitchProfiles", read.autoSwitchProfiles);
    decodeRequired(j, "autoAllowAppleSignedSystem", read.autoAllowAppleSignedSystem);
    decodeRequired(j, "autoAllowLoopback", read.autoAllowLoopback);
    decodeRequired(j, "alertUnsignedOutbound", read.alertUnsignedOutbound);
    // Taken as stored: a timeout of 600 reads as 600 here, although make would turn it into 180.
    decodeRequired(j, "alertTimeoutSeconds", read.alertTimeoutSeconds);
    decodeRequired(j, "playAlertSound", read.playAlertSound);
    decodeRequired(j, "sendBlockedNotifications", read.sendBlockedNotifications);
    decodeRequired(j, "enabledPackIDs", read.enabledPackIDs);
    decodeRequired(j, "pollIntervalSeconds", read.pollIntervalSeconds);
    decodeRequired(j, "hideDockIcon", read.hideDockIcon);
    decodeRequired(j, "startInMenuBarOnly", read.startInMenuBarOnly);
    // Lenient: any value reads (an unknown one as the system's language); only a missing key fails.
    try {
        read.preferredLanguage = JelkLanguage::decodeLenient(requiredValue(j, "preferredLanguage"));
    } catch (const BrixDecodingError& error) {
        // requiredValue throws with an empty codingPath, so the key is added by hand to give the
        // path that decodeRequired would have reported.
        throw error.under("preferredLanguage");
    }
    value = std::move(read);
}
