#pragma once

// Texts the firewall stores in English, as data, shown in the user's language: the built-in profiles' names and
// subtitles, the reasons written into the audit log and the kinds of network. What is stored never changes; only
// what is shown does. A text that is not one of the app's own (a renamed profile, a rule's name inside a reason) is
// shown as written.

#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <string>

// The profile's name: a built-in profile's own name in `language`, any other name as stored.
std::string profileDisplayName(const FirewallProfile& profile, JelkLanguage language);
// The profile's subtitle, by the same rule.
std::string profileDisplaySubtitle(const FirewallProfile& profile, JelkLanguage language);

// "Ethernet", "Wi-Fi", "Cellular", "VPN / Tunnel" or "Offline" in `language`.
std::string networkKindText(const std::string& interfaceType, JelkLanguage language);

// An audit event's reason ("Silent Allow", "Loopback auto-allowed", "Lockdown-exempt rule 'Name'") in `language`.
std::string auditReasonText(const std::string& reason, JelkLanguage language);
