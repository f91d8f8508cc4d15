#pragma once

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Turns the firewall's deny rules into the text of a packet-filter anchor: the rule set the application shows the
// user and the enforcer installs (the privileged helper translates it to nftables). Pure: no state, no input or
// output, no clock of its own.
//
// Only deny rules and only network targets (addresses, networks, or every host when a port is given) reach the
// anchor; host names are replaced by the addresses they resolved to, or dropped.
namespace PFAnchorGenerator {

inline constexpr std::string_view anchorName = "com.quillmoss.harbrix";
inline constexpr std::string_view anchorFilePath = "/etc/pf.anchors/com.quillmoss.harbrix";
// The 65 characters an address target may consist of.
inline constexpr std::string_view allowedHostChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:";

struct CompiledAnchor {
    // The whole anchor file, lines joined by line feeds, ending with one line feed.
    std::string rulesetText;
    // The number of block lines in the text (2 in lockdown).
    std::int64_t blockRuleCount = 0;
    // The mode was lockdown.
    bool includesLockdownDrop = false;

    bool operator==(const CompiledAnchor&) const = default;
};

// Lower-case host name -> the address texts that resolved to it, in resolution order. Domain-suffix rules visit
// the entries in the map's (sorted) order, so the text is the same for the same input.
using ResolvedIPsByHost = std::map<std::string, std::vector<std::string>>;

// Never fails: unusable scopes and targets are skipped. Selects the enabled, unexpired (at `now`) deny rules in
// list order; in lockdown the rules are ignored and everything but loopback is dropped. A rule whose port, or
// either bound of whose port range, lies outside 1 to 65535 is skipped whole: without its port it would block
// every port of its target.
CompiledAnchor compile(const std::vector<BrixRule>& rules, FirewallOperationMode operationMode,
                       const ResolvedIPsByHost& resolvedIPsByHost, jelk::TimePoint now);
// The same over several lists taken as one, in order (the user's rules, then the enabled packs'), none counting as
// an empty list: a hundred thousand rules are not copied to put a few after them.
CompiledAnchor compileLists(const std::vector<BrixSharedRules>& parts, FirewallOperationMode operationMode,
                            const ResolvedIPsByHost& resolvedIPsByHost, jelk::TimePoint now);

} // namespace PFAnchorGenerator
