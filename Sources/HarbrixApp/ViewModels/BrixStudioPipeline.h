#pragma once

// The pure steps of the studio's capture pipeline and of its filtered lists: what the view model computes from a
// capture, without its state. All run on the main thread in the application; none touches the disk.

#include "HarbrixApp/ViewModels/BrixStudioTypes.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace BrixStudioPipeline {

// Compares display names as the live list orders them: localised to the language, ignoring letter case. Keeps one
// collation key per name it met (at most a few thousand, then it starts again), so that a capture sorts without
// collating the same names over and over.
class DisplayNameCollator;
void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);

class DisplayNameCollator {
public:
    DisplayNameCollator();
    ~DisplayNameCollator();
    DisplayNameCollator(const DisplayNameCollator&) = delete;
    DisplayNameCollator& operator=(const DisplayNameCollator&) = delete;

    void setLanguage(JelkLanguage language);
    // Negative, zero or positive.
    int compare(const std::string& a, const std::string& b);

private:
    struct State;
    friend void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);
    std::unique_ptr<State> state_;
};

// The live list's order, stable: pending first, then blocked, then with a threat category, then outbound, then by
// display name; flows equal on all of these keep the capture's order.
void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);

// One summary per application (bundle identifier, else executable path, else process name): untrusted first, then
// more blocked, then more outbound connections.
std::vector<ObservedAppProfile> buildObservedApps(const std::vector<BrixConnectionFlow>& flows);

// The English badge of each verdict, looked up once (a capture keys every flow with one).
struct VerdictBadges {
    VerdictBadges();
    const std::string& of(const ConnectionVerdict& verdict) const;
    std::vector<std::string> texts;
};
// "<pid>|<host>|<remote port or 0>|<English badge of the verdict>": one audit event per key and run.
std::string auditKey(const BrixConnectionFlow& flow, const VerdictBadges& badges = VerdictBadges());
// The same key appended to `key` (a buffer reused from flow to flow).
void appendAuditKey(std::string& key, const BrixConnectionFlow& flow, const VerdictBadges& badges);
FirewallAuditEvent makeAuditEvent(const BrixConnectionFlow& flow, JelkUUID id, jelk::TimePoint now);

// The score: 100 (88 without the application firewall), less 5 without stealth mode, 10 in silent allow, 15 with
// no pack enabled, 5 per unblocked threat flow (at most 25) and 6 per unblocked unsigned flow (at most 18); plus 10
// in lockdown (at most 100); then held within 15...100.
std::int64_t privacyScore(const std::vector<BrixConnectionFlow>& flows, const ALFSystemStatus& alf,
                          const BrixSettings& settings);
BrixStatistics computeStatistics(const std::vector<BrixConnectionFlow>& flows, std::int64_t observedAppsCount,
                                 std::int64_t promptedCount, const std::vector<FirewallAuditEvent>& auditEvents,
                                 const ALFSystemStatus& alf, const BrixSettings& settings);

// "Harbrix · Blocked Connection" in the language; "<display name> → <endpoint> (<rule name>)".
std::string blockedNotificationTitle(JelkLanguage language);
std::string blockedNotificationBody(const BrixConnectionFlow& flow, const std::string& ruleName);

// Search text as every list compares it: trimmed of white space and line breaks, lower-cased. Empty: no filter.
std::string normalizedSearch(const std::string& text);

struct LiveFilter {
    std::optional<std::string> region;
    ConnectionFilterScope scope = ConnectionFilterScope::all;
    std::string search; // normalised
};
bool passes(const BrixConnectionFlow& flow, const LiveFilter& filter);
bool passes(const BrixRule& rule, const std::optional<JelkUUID>& profileFilter, const std::string& search);
bool passes(const FirewallAuditEvent& event, const std::string& search);

} // namespace BrixStudioPipeline
