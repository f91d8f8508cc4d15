/*
 * Fixes the plain evaluator's decisions case by case, down to the wording of the explanation. The
 * main test takes a default connection for each case, lets the case change it, evaluates it
 * against the case's rules and checks verdict, deciding rule and text. Together the cases set out
 * the order of decision: loopback and tampered signatures, then lockdown or the best candidate
 * rule, then what happens when no rule decides. Two further tests call the wildcard match and the
 * single-rule match directly, without that order around them.
 */
#include "EvaluatorTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace EvaluatorTests;
using namespace std::chrono_literals;
using Verdict = ConnectionVerdict::Case;

// Looks a profile up by identifier and returns a copy, since the list it searches is a temporary.
FirewallProfile builtInProfile(const JelkUUID& id) {
    for (const FirewallProfile& profile : FirewallProfile::defaultProfiles()) {
        if (profile.id == id) {
            return profile;
        }
    }
    // Marks the test as failed but lets it go on, so an empty profile is returned to have
    // something to work with.
    ADD_FAILURE() << "no built-in profile " << id.uuidString();
    return {};
}

// Shared by the cases in which no rule decides an outbound connection in the interactive mode.
// Explanations are compared character by character, including the dash.
const std::string noRuleMatchedAlert = "No rule matched \u2014 queued for Interactive Alert HUD decision.";

TEST(BrixRuleEvaluatorTests, DecidesEveryEdgeCaseWithItsExplanation) {
    struct Case {
        const char* title;
        std::vector<BrixRule> rules;
        // May be null, which leaves the default connection as it is.
        std::function<void(Connection&)> adjust;
        Verdict verdict;
        // For the other verdicts this stays empty, and the check below demands that the verdict's
        // reason is empty too.
        std::string reason;      // allowed and denied only
        // Names have to differ within a case, because the rule's identifier is looked up by name.
        std::string matchedRule; // name of the deciding rule; empty when none decided
        // The specificity in these texts is a sum. An outbound rule starts at 4 and one for both
        // directions at 0. A domain adds 20, an address block 30, an exact host 40, a profile 100,
        // an exact port 15, a wildcard process 45, a plain process name 55 and a path 70. So an
        // exact host with port 443 gives 4 + 40 + 15 = 59. A path together with a name still gives
        // 74: the stronger of the two counts, not both.
        std::string explanation;
    };
    // Changes the mode and nothing else, so it can be combined with other changes in one case.
    const auto lockdown = [](Connection& c) { c.settings.operationMode = FirewallOperationMode::lockdown; };
    // Replaces the whole signature, including the identifiers the default one carries.
    const auto unsignedProcess = [](Connection& c) { c.signature = signature(SignatureTrustStatus::unsigned_); };

    // The cases on candidate order each leave one step to decide: higher specificity first, then
    // deny before allow, then the lower priority number, then the newer rule, then the earlier
    // place in the list. The rule that should lose often stands first in the list, so that taking
    // the first match would fail the case.
    const std::vector<Case> cases = {
        // Loopback and tampered signatures come before any rule.
        {"loopback is allowed even when tampered and in lockdown",
         {RuleBuilder("Block all").deny()},
         [&](Connection& c) {
             // Three things that would block the connection are set together: a denying rule, a
             // tampered signature and lockdown. Loopback has to be decided before all three.
             c.remoteIP = "127.0.0.1";
             c.remoteHostname = "";
             c.signature = signature(SignatureTrustStatus::tampered);
             lockdown(c);
         },
         Verdict::allowed,
         "Loopback auto-allowed",
         "",
         "Localhost loopback traffic is auto-allowed to preserve local services."},
        {"loopback without the auto-allowance is judged like any traffic",
         {RuleBuilder("Local deny").deny().host("localhost")},
         [](Connection& c) {
             // With the allowance off the same kind of address reaches the rules. The explanation
             // shows 44, from 4 for outbound and 40 for the exact host.
             c.settings.autoAllowLoopback = false;
             c.remoteIP = "::1";
             c.remoteHostname = "localhost";
         },
         Verdict::denied,
         "Local deny",
         "Local deny",
         "Blocked by rule 'Local deny' (specificity 44)."},
        {"a tampered signature is blocked even with a lockdown-exempt allow rule",
         {RuleBuilder("Exempt").allow().lockdownExempt()},
         [&](Connection& c) {
             // The rule would let the connection through in lockdown, so the result shows that a
             // tampered signature is judged before rules and mode.
             c.signature = signature(SignatureTrustStatus::tampered);
             lockdown(c);
         },
         Verdict::signatureMismatchBlocked,
         "",
         "",
         "Binary code signature is invalid or modified on disk."},

        // Candidate filters.
        {"a disabled rule is never a candidate",
         {RuleBuilder("Off").deny().domain("example.com").disabled()},
         nullptr,
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"a rule expiring exactly now is not a candidate",
         {RuleBuilder("Expired").deny().expiresIn(0s)},
         nullptr,
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"a rule expiring a second later is",
         {RuleBuilder("Temporary").deny().expiresIn(1s)},
         nullptr,
         Verdict::denied,
         "Temporary",
         "Temporary",
         "Blocked by rule 'Temporary' (specificity 4)."},
        {"a profile-bound rule applies under the given active profile",
         {RuleBuilder("Cafe only").deny().profile(FirewallProfile::publicWiFiProfileID)},
         [](Connection& c) { c.activeProfile = builtInProfile(FirewallProfile::publicWiFiProfileID); },
         Verdict::denied,
         "Cafe only",
         "Cafe only",
         "Blocked by rule 'Cafe only' (specificity 104)."},
        {"the given active profile outranks the settings' profile",
         {RuleBuilder("Cafe only").deny().profile(FirewallProfile::publicWiFiProfileID)},
         [](Connection& c) {
             // The settings name the profile the rule is bound to and the active profile is
             // another one. No match means that the active profile was used and the settings were
             // not asked.
             c.settings.activeProfileID = FirewallProfile::publicWiFiProfileID;
             c.activeProfile = builtInProfile(FirewallProfile::homeProfileID);
         },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"without an active profile the settings' profile chooses",
         {RuleBuilder("Cafe only").deny().profile(FirewallProfile::publicWiFiProfileID)},
         [](Connection& c) { c.settings.activeProfileID = FirewallProfile::publicWiFiProfileID; },
         Verdict::denied,
         "Cafe only",
         "Cafe only",
         "Blocked by rule 'Cafe only' (specificity 104)."},
        {"direction and protocol filter",
         {RuleBuilder("UDP only").deny().udp(), RuleBuilder("Inbound only").deny().inbound(),
          RuleBuilder("Both ways").allow().both()},
         nullptr,
         Verdict::allowed,
         "Both ways",
         "Both ways",
         "Allowed by rule 'Both ways' (specificity 0)."},
        {"a port outside 0 to 65535 is no port: exact ports miss it",
         {RuleBuilder("Odd port").deny().port(70000)},
         [](Connection& c) { c.remotePort = 70000; },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"a negative port misses a range around it but any-port rules still see it",
         {RuleBuilder("Around zero").deny().ports(10, -10), RuleBuilder("Any port").allow()},
         [](Connection& c) { c.remotePort = -5; },
         Verdict::allowed,
         "Any port",
         "Any port",
         "Allowed by rule 'Any port' (specificity 4)."},

        // Candidate order.
        {"equal scores: deny wins",
         {RuleBuilder("Allow example").allow().domain("example.com"),
          RuleBuilder("Deny example").deny().domain("example.com")},
         nullptr,
         Verdict::denied,
         "Deny example",
         "Deny example",
         "Blocked by rule 'Deny example' (specificity 24)."},
        {"equal scores and actions: priority 10 wins over 50",
         {RuleBuilder("P50").allow().domain("example.com").priority(50),
          RuleBuilder("P10").allow().domain("example.com").priority(10)},
         nullptr,
         Verdict::allowed,
         "P10",
         "P10",
         "Allowed by rule 'P10' (specificity 24)."},
        {"equal priority: the newer rule wins",
         {RuleBuilder("Older").allow().domain("example.com").createdHoursAgo(48),
          RuleBuilder("Newer").allow().domain("example.com").createdHoursAgo(1)},
         nullptr,
         Verdict::allowed,
         "Newer",
         "Newer",
         "Allowed by rule 'Newer' (specificity 24)."},
        {"fully equal: the earlier rule in the list wins",
         {RuleBuilder("First").allow().domain("example.com"), RuleBuilder("Second").allow().domain("example.com")},
         nullptr,
         Verdict::allowed,
         "First",
         "First",
         "Allowed by rule 'First' (specificity 24)."},
        {"the more specific rule wins over action",
         {RuleBuilder("Deny domain").deny().domain("example.com"),
          RuleBuilder("Allow host").allow().host("www.example.com").port(443)},
         nullptr,
         Verdict::allowed,
         "Allow host",
         "Allow host",
         "Allowed by rule 'Allow host' (specificity 59)."},

        // Panic Lockdown.
        {"lockdown: an exempt allow rule wins over a more specific deny",
         {RuleBuilder("Deny curl").deny().path("/usr/bin/curl").host("www.example.com"),
          RuleBuilder("Exempt curl").allow().process("curl").lockdownExempt()},
         lockdown,
         Verdict::allowed,
         "Lockdown-exempt rule 'Exempt curl'",
         "Exempt curl",
         "Permitted during Lockdown by exempt rule 'Exempt curl'."},
        {"lockdown: an exempt deny rule and a plain allow rule do not count",
         {RuleBuilder("Exempt deny").deny().lockdownExempt(), RuleBuilder("Plain allow").allow()},
         lockdown,
         Verdict::lockdownBlocked,
         "",
         "",
         "Blocked by Panic Lockdown mode (all non-loopback external traffic halted)."},
        {"lockdown: no candidates at all",
         {},
         lockdown,
         Verdict::lockdownBlocked,
         "",
         "",
         "Blocked by Panic Lockdown mode (all non-loopback external traffic halted)."},
        {"lockdown: an exempt rule's signature demand is not tested",
         {RuleBuilder("Exempt signed").allow().lockdownExempt().requireSignature()},
         [&](Connection& c) {
             // Outside lockdown a signature demand turns an ad-hoc signed process into a mismatch,
             // as the next case shows for a denying rule. In lockdown the exemption alone decides.
             c.signature = signature(SignatureTrustStatus::adHocSigned);
             lockdown(c);
         },
         Verdict::allowed,
         "Lockdown-exempt rule 'Exempt signed'",
         "Exempt signed",
         "Permitted during Lockdown by exempt rule 'Exempt signed'."},

        // Signature demands of the best rule.
        {"a deny rule demanding a signature blocks an ad-hoc process as a mismatch",
         {RuleBuilder("Signed deny").deny().requireSignature()},
         [](Connection& c) { c.signature = signature(SignatureTrustStatus::adHocSigned); },
         Verdict::signatureMismatchBlocked,
         "",
         "Signed deny",
         "Rule 'Signed deny' requires a valid System/Developer signature, but process is 'adHocSigned'."},
        {"the best rule decides alone, also when it becomes a signature block",
         {RuleBuilder("Fallback allow").allow(),
          RuleBuilder("Best signed").deny().host("www.example.com").requireSignature()},
         unsignedProcess,
         Verdict::signatureMismatchBlocked,
         "",
         "Best signed",
         "Rule 'Best signed' requires a valid System/Developer signature, but process is 'unsigned'."},
        {"a demanded team that matches",
         {RuleBuilder("Team rule").allow().requireSignature().team("TEAMC")},
         nullptr,
         Verdict::allowed,
         "Team rule",
         "Team rule",
         "Allowed by rule 'Team rule' (specificity 4)."},
        {"a demanded team that differs",
         {RuleBuilder("Team rule").allow().requireSignature().team("TEAMC")},
         [](Connection& c) { c.signature.teamIdentifier = "TEAMU"; },
         Verdict::signatureMismatchBlocked,
         "",
         "Team rule",
         "Team ID mismatch for 'Team rule': expected TEAMC, got TEAMU."},
        {"the team comparison is case-sensitive",
         {RuleBuilder("Team rule").allow().requireSignature().team("TEAMC")},
         [](Connection& c) { c.signature.teamIdentifier = "teamc"; },
         Verdict::signatureMismatchBlocked,
         "",
         "Team rule",
         "Team ID mismatch for 'Team rule': expected TEAMC, got teamc."},
        {"a trusted process without a team satisfies a team demand",
         {RuleBuilder("Team rule").allow().requireSignature().team("TEAMC")},
         [](Connection& c) { c.signature = signature(SignatureTrustStatus::appleSigned); },
         Verdict::allowed,
         "Team rule",
         "Team rule",
         "Allowed by rule 'Team rule' (specificity 4)."},

        // Endpoints.
        {"without a host name an exact-host rule holding the address matches",
         {RuleBuilder("By address").deny().host(" 93.184.216.34 ")},
         [](Connection& c) { c.remoteHostname = ""; },
         Verdict::denied,
         "By address",
         "By address",
         "Blocked by rule 'By address' (specificity 44)."},
        {"without a host name a domain suffix is tested against the address text",
         {RuleBuilder("Suffix on address").deny().domain("216.34")},
         [](Connection& c) { c.remoteHostname = ""; },
         Verdict::denied,
         "Suffix on address",
         "Suffix on address",
         "Blocked by rule 'Suffix on address' (specificity 24)."},
        {"a domain suffix needs the full stop before it",
         {RuleBuilder("Example").deny().domain("*.example.com")},
         [](Connection& c) { c.remoteHostname = "badexample.com"; },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"a domain suffix matches the domain itself, trimmed and in any case",
         {RuleBuilder("Example").deny().domain(" *.Example.COM. ")},
         [](Connection& c) { c.remoteHostname = " EXAMPLE.com\n"; },
         Verdict::denied,
         "Example",
         "Example",
         "Blocked by rule 'Example' (specificity 24)."},
        {"a suffix of only asterisks and full stops matches every host",
         {RuleBuilder("Everything").deny().domain("*.")},
         nullptr,
         Verdict::denied,
         "Everything",
         "Everything",
         "Blocked by rule 'Everything' (specificity 24)."},
        {"host names compare with full Unicode lower-casing",
         {RuleBuilder("Unicode host").deny().host("ÇAĞRI.ÖRNEK.İO")},
         [](Connection& c) { c.remoteHostname = "çağri.örnek.i\u0307o"; },
         Verdict::denied,
         "Unicode host",
         "Unicode host",
         "Blocked by rule 'Unicode host' (specificity 44)."},
        {"an address block matches a bracketed address with a zone",
         {RuleBuilder("Link local").deny().cidr("fe80::/10")},
         [](Connection& c) {
             // Brackets, zone and capital letters have to be dealt with before the address is
             // compared. The block fe80::/10 covers first groups from fe80 to febf.
             c.remoteIP = "[FE80::1%eth0]";
             // Leaves the address as the one thing the rule can match.
             c.remoteHostname = "";
         },
         Verdict::denied,
         "Link local",
         "Link local",
         "Blocked by rule 'Link local' (specificity 34)."},
        {"a host name where an address is expected matches no block",
         {RuleBuilder("LAN").deny().cidr("10.0.0.0/8"), RuleBuilder("Everything v4").deny().cidr("0.0.0.0/0")},
         [](Connection& c) {
             c.remoteIP = "not-an-address";
             c.remoteHostname = "";
         },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},

        // Processes.
        {"an executable path with the pattern * does not match another path",
         {RuleBuilder("Path only").deny().path("/usr/bin/curl")},
         [](Connection& c) { c.executablePath = "/opt/curl/bin/curl"; },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"the same rule with a name pattern matches that name at any path",
         {RuleBuilder("Path or name").deny().path("/usr/bin/curl").process("curl")},
         [](Connection& c) { c.executablePath = "/opt/curl/bin/curl"; },
         Verdict::denied,
         "Path or name",
         "Path or name",
         "Blocked by rule 'Path or name' (specificity 74)."},
        {"paths compare without regard to letter case",
         {RuleBuilder("Path only").deny().path("/USR/BIN/CURL")},
         nullptr,
         Verdict::denied,
         "Path only",
         "Path only",
         "Blocked by rule 'Path only' (specificity 74)."},
        {"a named identity that does not match leaves a * pattern false",
         {RuleBuilder("Other app").deny().signing("org.example.other")},
         nullptr,
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"a wildcard pattern matches the name in any case",
         {RuleBuilder("Curl family").deny().process(" CU*L ")},
         nullptr,
         Verdict::denied,
         "Curl family",
         "Curl family",
         "Blocked by rule 'Curl family' (specificity 49)."},
        {"a pattern falls back to the bundle identifier",
         {RuleBuilder("Mozilla").deny().process("org.mozilla.*")},
         [](Connection& c) {
             // The name must fail the pattern org.mozilla.* for the bundle identifier to be what
             // matches. The 49 in the explanation is the same as for a match by name, since the
             // score comes from the rule and not from the way it matched.
             c.processName = "firefox";
             c.bundleIdentifier = "org.mozilla.firefox";
         },
         Verdict::denied,
         "Mozilla",
         "Mozilla",
         "Blocked by rule 'Mozilla' (specificity 49)."},
        {"a pattern falls back to the signing identifier",
         {RuleBuilder("Signed as curl").deny().process("curl").priority(1)},
         [](Connection& c) { c.processName = "curl-wrapper"; },
         Verdict::denied,
         "Signed as curl",
         "Signed as curl",
         "Blocked by rule 'Signed as curl' (specificity 59)."},

        // No candidate.
        {"an unsigned connection to a private address is not blocked by the profile",
         {},
         [&](Connection& c) {
             // Same process and profile as in the next case. The private address is the difference
             // that keeps the profile from blocking.
             unsignedProcess(c);
             c.activeProfile = builtInProfile(FirewallProfile::publicWiFiProfileID);
             c.remoteIP = "192.168.1.20";
             // The default host name would otherwise go with an address it does not belong to.
             c.remoteHostname = "";
         },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"the active profile blocks unsigned outbound software",
         {},
         [&](Connection& c) {
             // The address stays the default public one, so the profile's block on unsigned
             // software applies. No rule takes part, and the expected matched rule is therefore
             // empty although the verdict is a denial.
             unsignedProcess(c);
             c.activeProfile = builtInProfile(FirewallProfile::publicWiFiProfileID);
         },
         Verdict::denied,
         "Profile 'Public Wi-Fi' blocks unsigned outbound binaries",
         "",
         "Active profile 'Public Wi-Fi' denies unsigned outbound connections."},
        {"the profile block needs an explicit active profile",
         {},
         [&](Connection& c) {
             unsignedProcess(c);
             // Just the settings name the profile here. That is enough for rules bound to it, as
             // an earlier case shows, but not for the profile's own block.
             c.settings.activeProfileID = FirewallProfile::publicWiFiProfileID;
         },
         Verdict::pendingPrompt,
         "",
         "",
         noRuleMatchedAlert},
        {"an undecided inbound unsigned connection in silent deny",
         {},
         [&](Connection& c) {
             // The first two lines are the ones that lead to the profile's block in an earlier
             // case.
             unsignedProcess(c);
             c.activeProfile = builtInProfile(FirewallProfile::publicWiFiProfileID);
             // The profile blocks outbound connections, so for an inbound one the operation mode
             // has to answer.
             c.direction = BrixRuleDirection::inbound;
             c.settings.operationMode = FirewallOperationMode::silentDeny;
         },
         Verdict::silentDenied,
         "",
         "",
         "No rule matched \u2014 silently denied in Strict Silent Deny mode."},
        // The interactive mode asks only about outbound connections: one it never asks about is not left waiting.
        {"an undecided inbound connection in the interactive mode",
         {RuleBuilder("Outbound only").deny().process("*")},
         [](Connection& c) { c.direction = BrixRuleDirection::inbound; },
         Verdict::allowed,
         "Inbound auto-allowed",
         "",
         "No rule matched \u2014 inbound connections are not asked about in Interactive Alert mode and pass."},
        {"a loopback listener without the loopback auto-allowance in the interactive mode",
         {},
         [](Connection& c) {
             // With the allowance on, this would also be allowed, but with the loopback reason.
             // Turned off, the answer has to come from the rule for inbound connections in the
             // interactive mode.
             c.settings.autoAllowLoopback = false;
             c.direction = BrixRuleDirection::inbound;
             c.remoteIP = "127.0.0.1";
             c.remoteHostname = "";
             // A port of its own for the listener; with an empty rule list it has no part in the
             // decision.
             c.remotePort = 8080;
         },
         Verdict::allowed,
         "Inbound auto-allowed",
         "",
         "No rule matched \u2014 inbound connections are not asked about in Interactive Alert mode and pass."},
        {"an undecided connection in silent allow",
         {},
         [](Connection& c) { c.settings.operationMode = FirewallOperationMode::silentAllow; },
         Verdict::silentAllowed,
         "",
         "",
         "No rule matched \u2014 silently allowed in Learning / Silent Allow mode."},
        {"system-signed software is allowed when the settings say so",
         {},
         [](Connection& c) {
             // Allowed without a rule, so the verdict must carry no rule identifier.
             c.signature = signature(SignatureTrustStatus::appleSigned, "coreutils");
             // Set here and not left to the default, because the case depends on it.
             c.settings.autoAllowAppleSignedSystem = true;
         },
         Verdict::allowed,
         "System-signed system binary",
         "",
         "Auto-allowed because binary carries a verified system code signature."},
    };

    for (const Case& c : cases) {
        // Adds the title to each failure below, since the cases share the same checks.
        SCOPED_TRACE(c.title);
        // Made anew for each case, so that no change carries over to the next.
        Connection connection;
        // Calling an empty std::function throws, so the cases with a null adjustment have to be
        // skipped here.
        if (c.adjust) {
            c.adjust(connection);
        }
        // The rules go in as listed, because the order of the list is the last step that settles a
        // tie.
        const BrixEvaluationResult result = connection.evaluate(c.rules);

        // Stays empty when no rule is expected to decide. The check on the verdict then demands
        // that it names no rule, as with a denial by the profile or an allowance for loopback.
        std::optional<JelkUUID> expectedRuleID;
        for (const BrixRule& rule : c.rules) {
            // The rules get their identifiers while the case is built, so the table can state a
            // name and the identifier is found from it. Were two rules to share the name, the
            // later one would count.
            if (rule.name == c.matchedRule) {
                expectedRuleID = rule.id;
            }
        }
        EXPECT_EQ(result.verdict.kind, c.verdict);
        EXPECT_EQ(result.verdict.reason, c.reason);
        // The rule identifier inside the verdict is compared for these two kinds. For the others,
        // such as a signature mismatch, the deciding rule is checked through matchedRule below.
        if (c.verdict == Verdict::allowed || c.verdict == Verdict::denied) {
            EXPECT_EQ(result.verdict.ruleID, expectedRuleID);
        }
        // An absent rule is compared as an empty name, the way the table writes it.
        EXPECT_EQ(result.matchedRule ? result.matchedRule->name : std::string(), c.matchedRule);
        // Both must be present before they are read. If one is missing where the other is not, the
        // name comparison above has already reported it.
        if (result.matchedRule && expectedRuleID) {
            EXPECT_EQ(result.matchedRule->id, *expectedRuleID);
        }
        EXPECT_EQ(result.explanation, c.explanation);
    }
}

// Calls the matcher directly, so the results do not depend on identities or on other fields of a
// rule.
TEST(BrixRuleEvaluatorTests, WildcardsAreLiteralExceptTheAsterisk) {
    struct Case {
        // Blanks around the pattern do not count, and an empty pattern accepts any value just as a
        // lone asterisk does. Full stops, plus signs and square brackets stand for themselves.
        const char* pattern;
        const char* value;
        bool matches;
    };
    // Literals may not overlap: ab*ba needs at least four characters and aba has three, while
    // *ab*ab fits abab with one pair at 0 and the other at 2. An asterisk takes tabs but no line
    // break, although the pattern may hold one itself. So a*\nb*c matches a\nbxc, with nothing for
    // the first asterisk and x for the second. It fails on a\nb\nbc, where one of the two would
    // have to take a line break.
    const Case cases[] = {
        {"", "anything", true},
        {" * ", "anything", true},
        {"Fire*", "firefox-esr", true},
        {"*fox", "FIREFOX", true},
        {"f*f*x", "firefox", true},
        {"fire", "firefox", false},
        {"a.b*", "axb", false},
        {"a.b*", "a.bc", true},
        {"c++*", "c++filt", true},
        {"[ab]*", "a", false},
        {"a*b", "a\nb", false},
        {"a*b", "a\u2028b", false},
        {"a*b", "a\tb", true},
        {"*", "", true},
        {"a*", "", false},
        {"İ*", "i\u0307stanbul", true},
        {"İ*", "istanbul", false},
        // Literals that recur, overlap the ends or hold line breaks themselves.
        {"a*b*c", "abxbxc", true},
        {"*ab*ab", "abab", true},
        {"a*a", "a", false},
        {"ab*ba", "aba", false},
        {"**", "", true},
        {"*b*", "a\nb", false},
        {"a*\nb", "ax\nb", true},
        {"a*\nb*c", "a\nbxc", true},
        {"a*\nb*c", "a\nb\nbc", false},
        {"*a\n*c", "a\na\nc", false},
    };
    for (const Case& c : cases) {
        // Pattern and value together name the case, since several patterns appear more than once.
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.value);
        EXPECT_EQ(BrixRuleEvaluator::matchesWildcard(c.pattern, c.value), c.matches);
    }
}

// Tests a single rule by its conditions alone. Whether the rule is enabled, unexpired and bound to
// the right profile is a matter for the evaluation around this call, so callers of ruleMatches
// have to check it themselves.
TEST(BrixRuleEvaluatorTests, RuleMatchesIgnoresStateButUsesTheHostAsPassed) {
    // Disabled, expired an hour ago and bound to a profile that the call below is never given:
    // three reasons for which evaluation would pass over the rule.
    const BrixRule rule = RuleBuilder("Off")
                              .deny()
                              .domain("example.com")
                              .disabled()
                              .expiresIn(-1h)
                              .profile(FirewallProfile::strictPrivacyProfileID);
    // Neither a signature nor a team is demanded by the rule, so an unknown status does not stand
    // in the way.
    const CodeSignatureInfo info = signature(SignatureTrustStatus::unknown);
    // Matches through the domain, since api.example.com ends in example.com after a full stop.
    EXPECT_TRUE(BrixRuleEvaluator::ruleMatches(rule, "curl", "", "", info, BrixRuleDirection::outbound,
                                               BrixTransportProtocol::tcp, "93.184.216.34", "api.example.com", 443));
    // An empty host is not replaced by the address here.
    EXPECT_FALSE(BrixRuleEvaluator::ruleMatches(rule, "curl", "", "", info, BrixRuleDirection::outbound,
                                                BrixTransportProtocol::tcp, "example.com", "", 443));
}

} // namespace
