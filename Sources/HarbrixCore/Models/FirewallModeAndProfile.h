#pragma once

// Operation modes, context profiles and the persisted settings. Enumerations and records follow the pattern
// described atop BrixRuleModels.h.

#include "HarbrixCore/Models/ModelCoding.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The global stance towards connections that no rule decides.
enum class FirewallOperationMode { alert, silentAllow, silentDeny, lockdown };

std::string rawValue(FirewallOperationMode value);
template <> std::optional<FirewallOperationMode> fromRawValue<FirewallOperationMode>(std::string_view text);
template <> std::span<const FirewallOperationMode> allCases<FirewallOperationMode>();

std::string symbolName(FirewallOperationMode value);
std::string localizedTitle(FirewallOperationMode value, JelkLanguage language);
std::string localizedDescription(FirewallOperationMode value, JelkLanguage language);

// When a profile fits the current network.
struct ProfileTriggerConditions {
    // Wi-Fi names or wildcard patterns ("*" for any run of characters), matched ignoring letter case.
    std::vector<std::string> ssidPatterns;
    bool matchHotspotOrExpensive = false;
    bool matchVPNActive = false;
    // Persisted and compared; no decision of the firewall consults it.
    bool matchUntrustedWiFi = false;

    bool operator==(const ProfileTriggerConditions&) const = default;
};

struct FirewallProfile {
    JelkUUID id;
    std::string name;
    std::string subtitle;
    std::string iconName;
    FirewallOperationMode recommendedMode = FirewallOperationMode::alert;
    // Persisted and compared; no decision of the firewall consults it.
    bool autoBlockTelemetry = false;
    // While active: an undecided outbound connection of an unsigned process to a public address is denied.
    bool blockUnsignedOutbound = false;
    ProfileTriggerConditions triggers;
    // Built-in profiles cannot be deleted.
    bool isBuiltIn = false;

    // The identifiers of the five built-in profiles, in the order of defaultProfiles().
    static constexpr JelkUUID homeProfileID{
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11, 0x81, 0x11, 0, 0, 0, 0, 0, 1}};
    static constexpr JelkUUID publicWiFiProfileID{
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11, 0x81, 0x11, 0, 0, 0, 0, 0, 2}};
    static constexpr JelkUUID workVPNProfileID{
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11, 0x81, 0x11, 0, 0, 0, 0, 0, 3}};
    static constexpr JelkUUID hotspotProfileID{
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11, 0x81, 0x11, 0, 0, 0, 0, 0, 4}};
    static constexpr JelkUUID strictPrivacyProfileID{
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x41, 0x11, 0x81, 0x11, 0, 0, 0, 0, 0, 5}};

    // Five new built-in profiles: Home / Trusted, Public Wi-Fi, Work / VPN, Travel / Hotspot, Zero-Telemetry
    // Strict.
    static std::vector<FirewallProfile> defaultProfiles();

    bool operator==(const FirewallProfile&) const = default;
};

// The persisted settings. The type has no defaults of its own: a first run's values come from the policy store.
struct BrixSettings {
    FirewallOperationMode operationMode = FirewallOperationMode::alert;
    JelkUUID activeProfileID;
    bool autoSwitchProfiles = false;
    bool autoAllowAppleSignedSystem = false;
    bool autoAllowLoopback = false;
    bool alertUnsignedOutbound = false;
    std::int64_t alertTimeoutSeconds = 10;
    bool playAlertSound = false;
    bool sendBlockedNotifications = false;
    // Identifiers of the enabled privacy packs; their order does not matter.
    std::vector<std::string> enabledPackIDs;
    double pollIntervalSeconds = 1.0;
    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    JelkLanguage preferredLanguage = JelkLanguage::en;

    // The settings as their constructor builds them: alertTimeoutSeconds clamped to 10...180 and
    // pollIntervalSeconds to 1.0...10.0. Decoding applies no clamp.
    static BrixSettings make(BrixSettings fields);

    bool operator==(const BrixSettings&) const = default;
};

void to_json(nlohmann::json& json, FirewallOperationMode value);
void from_json(const nlohmann::json& json, FirewallOperationMode& value);
void to_json(nlohmann::json& json, const ProfileTriggerConditions& value);
void from_json(const nlohmann::json& json, ProfileTriggerConditions& value);
void to_json(nlohmann::json& json, const FirewallProfile& value);
void from_json(const nlohmann::json& json, FirewallProfile& value);
// "preferredLanguage" is read leniently (JelkLanguage::decodeLenient) but must be present.
void to_json(nlohmann::json& json, const BrixSettings& value);
void from_json(const nlohmann::json& json, BrixSettings& value);
