/*
 * Checks the built-in privacy packs and the reading and writing of .lsrules documents. Results are
 * mostly flattened to one line of text per rule, so a whole import is compared with a literal
 * list, order included; id, priority, creation time and enabled state are not in that line and are
 * checked apart. Import tests feed inline documents or fixtures, and one runs the same text
 * through both the direct import and the tree import, which must agree in rules and in failures.
 * Export tests compare with a stored document and then import the output to pin what a round trip
 * keeps.
 */
#include "EvaluatorTestSupport.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

using EvaluatorTests::RuleBuilder;

// A missing file records a failure but does not stop the test, since gtest's fatal assertions
// cannot be used in a function that returns a value. The caller then goes on with an empty text.
std::string readFixture(const std::string& name) {
    std::ifstream stream(TestSupport::fixturePath("LSRules/" + name));
    EXPECT_TRUE(stream.good()) << "missing fixture " << name;
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// One line per rule with every field an import sets.
std::string describe(const BrixRule& rule) {
    std::string endpoint;
    // There is no default branch, so a compiler that checks switches over enums can point out a
    // kind added later; until it is handled here, its endpoint prints as an empty string.
    switch (rule.endpointScope.kind) {
    case BrixEndpointScope::Case::anyHost:
        endpoint = "anyHost";
        break;
    case BrixEndpointScope::Case::exactHost:
        endpoint = "exactHost(" + rule.endpointScope.value + ")";
        break;
    case BrixEndpointScope::Case::domainSuffix:
        endpoint = "domainSuffix(" + rule.endpointScope.value + ")";
        break;
    case BrixEndpointScope::Case::cidr:
        endpoint = "cidr(" + rule.endpointScope.value + ")";
        break;
    }
    std::string port;
    switch (rule.portScope.kind) {
    case BrixPortScope::Case::anyPort:
        port = "anyPort";
        break;
    case BrixPortScope::Case::exact:
        port = "exact(" + std::to_string(rule.portScope.port) + ")";
        break;
    case BrixPortScope::Case::range:
        // The bounds print as stored, unsorted, so a reversed range stays visible: 9000-8000 reads
        // range(9000,8000).
        port = "range(" + std::to_string(rule.portScope.rangeFirst) + "," + std::to_string(rule.portScope.rangeSecond) +
               ")";
        break;
    }
    // The path follows " @" only when the rule has one, as in "process firefox
    // @/usr/lib/firefox/firefox". An absent path prints nothing, while an empty one would still
    // leave a bare " @", so the two can be told apart.
    return rule.name + " | " + rawValue(rule.action) + " " + rawValue(rule.direction) + " " +
           rawValue(rule.transportProtocol) + " " + endpoint + " " + port + " | process " + rule.processPattern +
           (rule.executablePath ? " @" + *rule.executablePath : std::string()) + " | " + rule.notes;
}

// Keeps the input order, so comparing the result with a literal list also checks the order of the
// rules.
std::vector<std::string> describeAll(const std::vector<BrixRule>& rules) {
    std::vector<std::string> lines;
    for (const BrixRule& rule : rules) {
        lines.push_back(describe(rule));
    }
    return lines;
}

// Packs

TEST(PrivacyRulePacksTests, ShipsFiveCuratedPacks) {
    const auto& packs = PrivacyRulePacks::allPacks();
    ASSERT_EQ(packs.size(), 5U);
    // The order here is the order the packs must come in, as both lists are walked with one index;
    // the fatal size check above keeps that index inside this table.
    const std::vector<std::pair<std::string, std::size_t>> expected{{"pack.telemetry.adobe", 4},
                                                                    {"pack.telemetry.microsoft", 4},
                                                                    {"pack.trackers.ads", 8},
                                                                    {"pack.security.miners", 3},
                                                                    {"pack.telemetry.os", 3}};
    // Filled across the packs, not per pack, so a host listed in two different packs is caught
    // too.
    std::set<std::string> hosts;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const PrivacyRulePack& pack = packs[i];
        SCOPED_TRACE(pack.id);
        EXPECT_EQ(pack.id, expected[i].first);
        ASSERT_EQ(pack.rules.size(), expected[i].second);
        for (const BrixRule& rule : pack.rules) {
            SCOPED_TRACE(rule.name);
            EXPECT_EQ(rule.sourcePackID, pack.id);
            EXPECT_EQ(rule.action, BrixRuleAction::deny);
            EXPECT_EQ(rule.direction, BrixRuleDirection::outbound);
            EXPECT_EQ(rule.processPattern, "*");
            EXPECT_TRUE(rule.isEnabled);
            EXPECT_FALSE(rule.expiresAt.has_value());
            // The rules of one pack share one creation time; comparing with the first rule checks
            // that without pinning its value.
            EXPECT_EQ(rule.createdAt, pack.rules.front().createdAt);
            // These rules block ports for any host, so the host checks below do not fit them; they
            // are compared in full after the loop.
            if (pack.id == "pack.security.miners") {
                continue;
            }
            // Domain rules: one distinct, lower-case host name each, covering its subdomains.
            EXPECT_EQ(rule.endpointScope.kind, BrixEndpointScope::Case::domainSuffix);
            const std::string& host = rule.endpointScope.value;
            EXPECT_TRUE(hosts.insert(host).second) << host << " appears twice";
            // Finding npos means that no character falls outside the set, so an upper-case letter,
            // a slash or a "*" fails the check.
            EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string::npos) << host;
            EXPECT_NE(host.find('.'), std::string::npos) << host;
            EXPECT_EQ(rule.priority, 60);
            EXPECT_EQ(rule.notes, "Curated Harbrix Privacy Pack");
            EXPECT_EQ(rule.portScope, BrixPortScope::anyPort());
        }
    }
    // 4 + 4 + 8 + 3 = 19: the rules of the four packs other than the miners, each with a host of
    // its own.
    EXPECT_EQ(hosts.size(), 19U);

    const std::vector<std::string> miners = describeAll(PrivacyRulePacks::cryptoMinersPack().rules);
    EXPECT_EQ(miners, (std::vector<std::string>{
                          "Block Stratum Mining Port 3333 | deny outbound tcp anyHost exact(3333) | process * | "
                          "Harbrix Crypto-Mining Shield",
                          "Block Stratum Mining Port 14444 | deny outbound tcp anyHost exact(14444) | process * | "
                          "Harbrix Crypto-Mining Shield",
                          "Block Cleartext Telnet Port 23 | deny outbound tcp anyHost exact(23) | process * | "
                          "Harbrix Cleartext Security Guard",
                      }));

    const PrivacyRulePack& os = PrivacyRulePacks::osTelemetrySafePack();
    EXPECT_EQ(os.localizedName(JelkLanguage::en), "Safe Linux Diagnostics Reducer");
    EXPECT_EQ(os.localizedName(JelkLanguage::tr), "Güvenli Linux Telemetri Azaltıcı");
    EXPECT_EQ(os.category, TelemetryThreatCategory::osTelemetry);
}

TEST(PrivacyRulePacksTests, ActivePackRulesFollowThePackOrder) {
    struct Case {
        const char* title;
        std::vector<std::string> enabled;
        std::vector<std::string> expectedPacks; // sourcePackID of each returned rule, collapsed per pack
        std::size_t expectedCount;
    };
    // Counts are sums of the pack sizes: the third case gives 4 + 3 = 7, the first-run packs 4 + 4
    // + 8 + 3 = 19. A repeated identifier gives its 8 rules once, not 16. An identifier that does
    // not match a pack exactly, letter case included, adds nothing and is no error.
    const Case cases[] = {
        {"nothing enabled", {}, {}, 0},
        {"unknown and differently cased identifiers", {"pack.unknown", "PACK.TELEMETRY.ADOBE"}, {}, 0},
        {"order of the identifiers does not matter",
         {"pack.telemetry.os", "pack.telemetry.adobe"},
         {"pack.telemetry.adobe", "pack.telemetry.os"},
         7},
        {"the first-run packs",
         {"pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads", "pack.security.miners"},
         {"pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads", "pack.security.miners"},
         19},
        {"a repeated identifier", {"pack.trackers.ads", "pack.trackers.ads"}, {"pack.trackers.ads"}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<BrixRule> rules = PrivacyRulePacks::activePackRules(c.enabled);
        EXPECT_EQ(rules.size(), c.expectedCount);
        std::vector<std::string> packs;
        for (const BrixRule& rule : rules) {
            // Adds a pack only when it differs from the previous one, so the rules of a pack must
            // come in one unbroken run: a, a, b, a would collapse to a, b, a and miss the expected
            // list. A rule without a pack shows up as an empty entry.
            if (packs.empty() || packs.back() != rule.sourcePackID.value_or("")) {
                packs.push_back(rule.sourcePackID.value_or(""));
            }
        }
        EXPECT_EQ(packs, c.expectedPacks);
    }

    const std::vector<std::string> firstRun{"pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads",
                                            "pack.security.miners"};
    const std::vector<BrixRule> rules = PrivacyRulePacks::activePackRules(firstRun);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The first three packs give 4 + 4 + 8 = 16 rules at 60, indexes 0 to 15; the three miner
        // rules follow at 40.
        EXPECT_EQ(rules[i].priority, i < 16 ? 60 : 40) << rules[i].name;
    }
    // Built once per process: a second call returns the very same rules.
    EXPECT_EQ(PrivacyRulePacks::activePackRules(firstRun), rules);
}

TEST(PrivacyRulePacksTests, PackJSONHoldsEightKeys) {
    const PrivacyRulePack& pack = PrivacyRulePacks::adTrackersPack();
    const nlohmann::json json = pack;
    // Pins the number of keys as well as single values, so a field added to the JSON form is
    // noticed here.
    EXPECT_EQ(json.size(), 8U);
    EXPECT_EQ(json["category"], "adTracker");
    EXPECT_EQ(json["rules"].size(), 8U);

    // Works on a copy, so the full document is still there for the round trip at the end. Decoding
    // is strict: one absent key throws instead of leaving a default in its place.
    nlohmann::json withoutIcon = json;
    withoutIcon.erase("iconName");
    EXPECT_THROW(withoutIcon.get<PrivacyRulePack>(), BrixDecodingError);
    EXPECT_EQ(json.get<PrivacyRulePack>().rules.front().name, "Google DoubleClick");
}

// .lsrules import

TEST(LittleSnitchRulesTests, ImportsEveryRuleForm) {
    // Each case is a whole document with the lines it must give, in order. One rule object can
    // give several rules, one per remote entry, or a single any-host rule when it names no remote.
    struct Case {
        const char* title;
        const char* document;
        // A rule's name is the group name, then the process and an arrow when a process is set,
        // then the remote: "*" for any host, and "*." in front of a domain. A domain already
        // written as *.b.example gets no second "*." in the name, while its stored value keeps the
        // wildcard.
        std::vector<std::string> expected;
    };
    // The note given when a rule object has no "notes" member, or a denied list has no
    // "denied-remote-notes". An empty "notes" is a value of its own and stays empty, as the third
    // case shows.
    const std::string dflt = "Imported from Little Snitch .lsrules";
    // Actions, directions and protocols are read whatever their letter case (Allow, INCOMING,
    // TCP), but a process stands for any process only as lower-case any or when empty: Any becomes
    // a pattern. An unknown direction reads as outbound, an unknown protocol as any. Empty list
    // entries give no rule, so ["a.example", "", "*.b.example"] gives two. In the denied lists
    // each %REMOTE% is replaced, so the entry ads.example gives "ads.example is on the list
    // (ads.example)".
    const Case cases[] = {
        {"an empty rule list", R"j({"rules": []})j", {}},
        {"an object with only an action, in a group without a name",
         R"j({"rules": [{"action": "deny"}]})j",
         {"Imported .lsrules: * | deny outbound any anyHost anyPort | process * | " + dflt}},
        {"domains first, then hosts; remote is then ignored",
         R"j({"name": "G", "rules": [{"action": "Allow", "remote-hosts": ["h.example"], "remote": "other.example",
             "remote-domains": ["a.example", "", "*.b.example"], "notes": ""}]})j",
         {"G: *.a.example | allow outbound any domainSuffix(a.example) anyPort | process * | ",
          "G: *.b.example | allow outbound any domainSuffix(*.b.example) anyPort | process * | ",
          "G: h.example | allow outbound any exactHost(h.example) anyPort | process * | "}},
        {"remote-hosts and remote-domains may be single strings",
         R"j({"name": "G", "rules": [{"action": "deny", "remote-domains": "a.example", "remote-hosts": "h.example"}]})j",
         {"G: *.a.example | deny outbound any domainSuffix(a.example) anyPort | process * | " + dflt,
          "G: h.example | deny outbound any exactHost(h.example) anyPort | process * | " + dflt}},
        {"addresses: blocks with a slash, plain addresses as exact hosts",
         R"j({"name": "G", "rules": [{"action": "deny", "remote-addresses": ["10.1.0.0/16", "203.0.113.9"]}]})j",
         {"G: 10.1.0.0/16 | deny outbound any cidr(10.1.0.0/16) anyPort | process * | " + dflt,
          "G: 203.0.113.9 | deny outbound any exactHost(203.0.113.9) anyPort | process * | " + dflt}},
        {"remote: any, a block, a domain",
         R"j({"name": "G", "rules": [{"action": "deny", "remote": "any"}, {"action": "deny", "remote": "10.0.0.0/8"},
             {"action": "deny", "remote": "Example.COM"}]})j",
         {"G: * | deny outbound any anyHost anyPort | process * | " + dflt,
          "G: 10.0.0.0/8 | deny outbound any cidr(10.0.0.0/8) anyPort | process * | " + dflt,
          "G: *.Example.COM | deny outbound any domainSuffix(Example.COM) anyPort | process * | " + dflt}},
        {"local-net is every private and link-local block",
         R"j({"name": "G", "rules": [{"action": "allow", "direction": "both", "remote": "local-net"}]})j",
         {"G: 10.0.0.0/8 | allow both any cidr(10.0.0.0/8) anyPort | process * | " + dflt,
          "G: 172.16.0.0/12 | allow both any cidr(172.16.0.0/12) anyPort | process * | " + dflt,
          "G: 192.168.0.0/16 | allow both any cidr(192.168.0.0/16) anyPort | process * | " + dflt,
          "G: 169.254.0.0/16 | allow both any cidr(169.254.0.0/16) anyPort | process * | " + dflt,
          "G: 100.64.0.0/10 | allow both any cidr(100.64.0.0/10) anyPort | process * | " + dflt,
          "G: fc00::/7 | allow both any cidr(fc00::/7) anyPort | process * | " + dflt,
          "G: fe80::/10 | allow both any cidr(fe80::/10) anyPort | process * | " + dflt}},
        {"processes: a path, the word any, other text as written",
         R"j({"name": "G", "rules": [
             {"action": "allow", "process": "/usr/lib/firefox/firefox", "remote-hosts": ["api.example"]},
             {"action": "allow", "process": "any"}, {"action": "allow", "process": "Any"},
             {"action": "allow", "process": ""}]})j",
         {"G: firefox \u2192 api.example | allow outbound any exactHost(api.example) anyPort | process firefox "
          "@/usr/lib/firefox/firefox | " +
              dflt,
          "G: * | allow outbound any anyHost anyPort | process * | " + dflt,
          "G: Any \u2192 * | allow outbound any anyHost anyPort | process Any | " + dflt,
          "G: * | allow outbound any anyHost anyPort | process * | " + dflt}},
        {"directions, protocols and actions",
         R"j({"name": "G", "rules": [
             {"action": "block", "direction": "INCOMING", "protocol": "TCP"},
             {"action": "ALLOW", "direction": "inbound", "protocol": "udp"},
             {"action": "deny", "direction": "any", "protocol": "icmp"},
             {"action": "deny", "direction": "outgoing"},
             {"action": "deny", "direction": "sideways"}]})j",
         {"G: * | deny inbound tcp anyHost anyPort | process * | " + dflt,
          "G: * | allow inbound udp anyHost anyPort | process * | " + dflt,
          "G: * | deny both any anyHost anyPort | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt}},
        {"ports",
         R"j({"name": "G", "rules": [
             {"action": "deny", "ports": " 443 "}, {"action": "deny", "ports": "8000-9000"},
             {"action": "deny", "ports": "9000-8000"}, {"action": "deny", "ports": "80,443"},
             {"action": "deny", "ports": "1-2-3"}, {"action": "deny", "ports": "70000"},
             {"action": "deny", "ports": "-5"}, {"action": "deny", "ports": "any"},
             {"action": "deny", "ports": null}]})j",
         {"G: * | deny outbound any anyHost exact(443) | process * | " + dflt,
          "G: * | deny outbound any anyHost range(8000,9000) | process * | " + dflt,
          "G: * | deny outbound any anyHost range(9000,8000) | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt,
          "G: * | deny outbound any anyHost exact(70000) | process * | " + dflt,
          "G: * | deny outbound any anyHost exact(-5) | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt,
          "G: * | deny outbound any anyHost anyPort | process * | " + dflt}},
        {"the denied-remote short forms follow the rule objects, naming each entry in their notes",
         R"j({"name": "Blocklist", "rules": [{"action": "allow", "remote-hosts": ["ok.example"]}],
             "denied-remote-domains": ["ads.example", ""], "denied-remote-hosts": "pixel.example",
             "denied-remote-addresses": ["203.0.113.0/24", "198.51.100.7"],
             "denied-remote-notes": "%REMOTE% is on the list (%REMOTE%)"})j",
         {"Blocklist: ok.example | allow outbound any exactHost(ok.example) anyPort | process * | " + dflt,
          "Blocklist: *.ads.example | deny outbound any domainSuffix(ads.example) anyPort | process * | "
          "ads.example is on the list (ads.example)",
          "Blocklist: pixel.example | deny outbound any exactHost(pixel.example) anyPort | process * | "
          "pixel.example is on the list (pixel.example)",
          "Blocklist: 203.0.113.0/24 | deny outbound any cidr(203.0.113.0/24) anyPort | process * | "
          "203.0.113.0/24 is on the list (203.0.113.0/24)",
          "Blocklist: 198.51.100.7 | deny outbound any exactHost(198.51.100.7) anyPort | process * | "
          "198.51.100.7 is on the list (198.51.100.7)"}},
        {"a block list without rule objects, and without notes",
         R"j({"name": "", "denied-remote-domains": ["ads.example"]})j",
         {"Imported .lsrules: *.ads.example | deny outbound any domainSuffix(ads.example) anyPort | process * | " +
          dflt}},
    };
    // Passed in so that the creation time of each rule can be compared exactly.
    const jelk::TimePoint now = EvaluatorTests::referenceNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<BrixRule> rules;
        // The list is declared outside because the macro runs its statement in a block of its own.
        // A throw ends the whole test here, as the checks below need a result.
        ASSERT_NO_THROW(rules = PrivacyRulePacks::importLittleSnitchRules(c.document, now));
        EXPECT_EQ(describeAll(rules), c.expected);
        // Matters most where one object fans out: the local-net case makes seven rules from one
        // object, and a shared identifier would leave this set smaller than the list.
        std::set<JelkUUID> ids;
        for (const BrixRule& rule : rules) {
            ids.insert(rule.id);
            // These hold whatever the document says about remotes, ports or actions. The missing
            // pack id tells an imported rule from a curated one, and 75 differs from the 60 and 40
            // that the packs use.
            EXPECT_EQ(rule.priority, 75);
            EXPECT_EQ(rule.createdAt, now);
            EXPECT_TRUE(rule.isEnabled);
            EXPECT_EQ(rule.lifetime, BrixRuleLifetime::forever());
            EXPECT_FALSE(rule.sourcePackID.has_value());
        }
        EXPECT_EQ(ids.size(), rules.size()) << "every rule gets its own identifier";
    }
}

// Ties together two lists that must stay in step: the blocks that local-net expands to and the
// addresses the engine counts as private or link-local. Changing one without the other can fail
// here.
TEST(LittleSnitchRulesTests, LocalNetBlocksAreExactlyThePrivateOnes) {
    const auto rules =
        PrivacyRulePacks::importLittleSnitchRules(R"j({"rules": [{"action": "allow", "remote": "local-net"}]})j");
    // Each block's first address is private, the address just below it is not.
    const std::vector<std::pair<std::string, std::string>> edges{
        {"10.0.0.0", "9.255.255.255"},      {"172.16.0.0", "172.15.255.255"}, {"192.168.0.0", "192.167.255.255"},
        {"169.254.0.0", "169.253.255.255"}, {"100.64.0.0", "100.63.255.255"}, {"fc00::", "fbff:ffff::"},
        {"fe80::", "fe7f:ffff::"}};
    // Edges are paired with rules by index, so they have to follow the import's block order; the
    // fatal check keeps the index in range for both lists.
    ASSERT_EQ(rules.size(), edges.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(rules[i].endpointScope.value);
        EXPECT_TRUE(CIDRAndGeoEngine::matchesCIDR(edges[i].first, rules[i].endpointScope.value));
        EXPECT_TRUE(CIDRAndGeoEngine::isPrivateOrLinkLocal(edges[i].first));
        EXPECT_FALSE(CIDRAndGeoEngine::isPrivateOrLinkLocal(edges[i].second));
    }
}

// Nothing is imported in part: where the second rule has a number for its ports, the first rule is
// sound, yet the call throws rather than return it. Wrong types, a missing or null action and text
// that is not JSON at all end in the same exception type, so a caller has one to catch.
TEST(LittleSnitchRulesTests, ATypeErrorFailsTheWholeImport) {
    // The last entry is an ordinary literal, not a raw one, because \xff has to become a real byte
    // that is not valid UTF-8. A raw literal would keep the backslash and test a bad JSON escape
    // instead.
    const char* documents[] = {
        "not json",
        R"j([{"action": "deny"}])j",
        R"j({"name": "no rules"})j",
        R"j({"rules": {"action": "deny"}})j",
        R"j({"rules": ["deny"]})j",
        R"j({"rules": [{"process": "curl"}]})j",
        R"j({"rules": [{"action": null}]})j",
        R"j({"rules": [{"action": 1}]})j",
        R"j({"rules": [{"action": "deny"}, {"action": "deny", "ports": 443}]})j",
        R"j({"rules": [{"action": "deny", "disabled": "yes"}]})j",
        R"j({"rules": [{"action": "deny", "remote-domains": ["a.example", 7]}]})j",
        R"j({"rules": [{"action": "deny", "notes": true}]})j",
        R"j({"name": 5, "rules": []})j",
        R"j({"rules": [], "denied-remote-domains": 3})j",
        R"j({"rules": [], "denied-remote-notes": ["x"]})j",
        "{\"rules\": [{\"action\": \"deny\", \"notes\": \"\xff\"}]}",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_THROW(PrivacyRulePacks::importLittleSnitchRules(document), BrixDecodingError);
    }
}

TEST(LittleSnitchRulesTests, ImportsAGroupInThePublishedForm) {
    const auto rules = PrivacyRulePacks::importLittleSnitchRules(readFixture("published-group.lsrules"),
                                                                 EvaluatorTests::referenceNow());
    const std::string dflt = "Imported from Little Snitch .lsrules";
    // 13 rules: two domains, one host, seven blocks in the local-net order, then three denied
    // entries. The seven end in an empty note, which is kept rather than replaced by the default
    // text. The entry *.beacon.example.io keeps its wildcard in the stored value, while the name
    // shows just one "*.".
    const std::vector<std::string> expected{
        "Household Privacy: *.metrics.example.net | deny outbound any domainSuffix(metrics.example.net) anyPort | "
        "process * | Shared tracker hosts",
        "Household Privacy: *.ads.example.org | deny outbound any domainSuffix(ads.example.org) anyPort | "
        "process * | Shared tracker hosts",
        "Household Privacy: rsync \u2192 192.168.10.20 | allow outbound tcp exactHost(192.168.10.20) exact(22) | "
        "process rsync @/usr/bin/rsync | " +
            dflt,
        "Household Privacy: 10.0.0.0/8 | deny inbound any cidr(10.0.0.0/8) anyPort | process * | ",
        "Household Privacy: 172.16.0.0/12 | deny inbound any cidr(172.16.0.0/12) anyPort | process * | ",
        "Household Privacy: 192.168.0.0/16 | deny inbound any cidr(192.168.0.0/16) anyPort | process * | ",
        "Household Privacy: 169.254.0.0/16 | deny inbound any cidr(169.254.0.0/16) anyPort | process * | ",
        "Household Privacy: 100.64.0.0/10 | deny inbound any cidr(100.64.0.0/10) anyPort | process * | ",
        "Household Privacy: fc00::/7 | deny inbound any cidr(fc00::/7) anyPort | process * | ",
        "Household Privacy: fe80::/10 | deny inbound any cidr(fe80::/10) anyPort | process * | ",
        "Household Privacy: *.telemetry.example.com | deny outbound any domainSuffix(telemetry.example.com) "
        "anyPort | process * | Listed: telemetry.example.com",
        "Household Privacy: *.beacon.example.io | deny outbound any domainSuffix(*.beacon.example.io) anyPort | "
        "process * | Listed: *.beacon.example.io",
        "Household Privacy: pixel.example.com | deny outbound any exactHost(pixel.example.com) anyPort | "
        "process * | Listed: pixel.example.com",
    };
    EXPECT_EQ(describeAll(rules), expected);
}

TEST(LittleSnitchRulesTests, ImportsThePublishedShapesAsTheirAuthorsMeantThem) {
    const auto rules = PrivacyRulePacks::importLittleSnitchRules(readFixture("published-shapes.lsrules"),
                                                                 EvaluatorTests::referenceNow());
    const std::string dflt = "Imported from Little Snitch .lsrules";
    const std::vector<std::string> expected{
        // One string of comma-separated addresses is a list; IPv6 is stored in the kernel's form.
        "Relays: 198.51.100.7 | deny outbound any exactHost(198.51.100.7) anyPort | process * | Relay servers",
        "Relays: 203.0.113.0/24 | deny outbound any cidr(203.0.113.0/24) anyPort | process * | Relay servers",
        "Relays: 5400:4ff::1 | deny outbound any exactHost(5400:4ff::1) anyPort | process * | Relay servers",
        // Hosts in one string are split and trimmed too.
        "Relays: a.example | deny outbound any exactHost(a.example) anyPort | process * | " + dflt,
        "Relays: b.example | deny outbound any exactHost(b.example) anyPort | process * | " + dflt,
        "Relays: curl \u2192 *.updates.example | allow outbound any domainSuffix(updates.example) anyPort | "
        "process curl @/usr/bin/curl | " +
            dflt,
        // A block's address is made canonical with its prefix kept; what does not parse stays as written.
        "Relays: 2001:db8::/48 | deny outbound any cidr(2001:db8::/48) anyPort | process * | " + dflt,
        "Relays: 2001:db8::/999 | deny outbound any cidr(2001:db8::/999) anyPort | process * | " + dflt,
        "Relays: not-an-address | deny outbound any exactHost(not-an-address) anyPort | process * | " + dflt,
        // The group's denied list follows its rule objects.
        "Relays: *.ads.example | deny outbound any domainSuffix(ads.example) anyPort | process * | " + dflt,
    };
    EXPECT_EQ(describeAll(rules), expected);
    // The described lines leave out whether a rule is enabled, so the names of the disabled ones
    // are gathered and compared on their own. A second disabled rule fails the comparison just as
    // none would.
    std::vector<std::string> disabled;
    for (const BrixRule& rule : rules) {
        if (!rule.isEnabled) {
            disabled.push_back(rule.name);
        }
    }
    EXPECT_EQ(disabled, std::vector<std::string>{"Relays: curl \u2192 *.updates.example"})
        << "an allow rule its author switched off is imported switched off";
}

TEST(LittleSnitchRulesTests, ImportedAddressesMatchTheKernelsText) {
    // 5400:04ff::1 loses its leading zero; 5400:04FF:0:0::/32 is put in lower case and its zero
    // groups are folded into "::", with /32 kept. Without this, a plain text comparison would miss
    // the same address written another way.
    const auto rules = PrivacyRulePacks::importLittleSnitchRules(
        R"j({"rules": [{"action": "deny", "remote-addresses": ["5400:04ff::1", "5400:04FF:0:0::/32"]},
                       {"action": "deny", "remote": "10.1.0.0/16"}]})j");
    // The lines below index the list without a bound check, so a wrong count must end the test
    // here.
    ASSERT_EQ(rules.size(), 3U);
    EXPECT_EQ(rules[0].endpointScope.value, "5400:4ff::1");
    EXPECT_EQ(rules[1].endpointScope.value, "5400:4ff::/32");
    // Shows that the rewritten block still parses and covers its addresses: /32 compares the first
    // two groups, 5400 and 4ff, which are the same in both.
    EXPECT_TRUE(CIDRAndGeoEngine::matchesCIDR("5400:4ff::9", rules[1].endpointScope.value));
    // A block given through "remote" instead of "remote-addresses", already in its short form,
    // comes through unchanged.
    EXPECT_EQ(rules[2].endpointScope.value, "10.1.0.0/16");
}

// .lsrules export

std::vector<BrixRule> exportSample() {
    // The rules carry forms the export has to translate: a wildcard domain with a final dot, a
    // range given backwards, an inbound block, a path on a switched-off rule. The golden test sets
    // notes on rules 0 and 2 by index and the one-pass test expects four rules, so order and
    // number matter.
    return {
        RuleBuilder("Allow API").allow().tcp().host("api.example.com").port(443).process("curl"),
        RuleBuilder("Trackers").deny().both().udp().domain("*.tracker.example.").ports(9000, 8000),
        RuleBuilder("LAN in").allow().inbound().cidr("192.168.0.0/16").process("*"),
        RuleBuilder("Block agent").deny().path("/opt/agent/bin/agent").process("agent").disabled(),
    };
}

// The import reads common documents in one pass and hands everything else to the JSON library's tree: whichever
// reads a document, the rules and the failures are the tree's.
TEST(LittleSnitchRulesTests, TheOnePassReadingAgreesWithTheTree) {
    // Rules compared field by field, apart from the fresh identifiers.
    struct Outcome {
        // Stays empty when an import fails, since the call throws before the loop sees a rule.
        std::vector<std::string> rules;
        // Kept beside the lines because those do not say whether a rule is enabled; the sample
        // group has one object with "disabled" set to true.
        std::vector<bool> enabled;
        // Holds the message and then the coding path, so both readers must agree on where a
        // document fails, not only that it does. Empty means success.
        std::string failure;
        bool operator==(const Outcome&) const = default;
    };
    const jelk::TimePoint now = EvaluatorTests::referenceNow();
    // Takes either import as a function pointer. Default arguments do not apply through a pointer,
    // so the time is given explicitly to both. Only a decoding error becomes an outcome: an
    // exception of another kind leaves the lambda and fails the test.
    const auto outcome = [&](auto import, const std::string& document) {
        Outcome result;
        try {
            for (const BrixRule& rule : import(document, now)) {
                result.rules.push_back(describe(rule));
                result.enabled.push_back(rule.isEnabled);
            }
        } catch (const BrixDecodingError& error) {
            result.failure = error.englishDescription();
            for (const std::string& key : error.codingPath) {
                result.failure += " / " + key;
            }
        }
        return result;
    };
    // Gives 12 rules: a.example makes 1, the comma list of a host and an address makes 2,
    // local-net makes 7, and the two denied lists make 1 each. Null members count as absent, which
    // is why the third object still falls back to its "remote".
    const std::string group = R"j({"name": "G", "description": "d", "denied-remote-notes": "On %REMOTE%",
        "rules": [{"action": "deny", "remote-domains": ["a.example"], "notes": "n"},
                  {"action": "allow", "process": "/usr/bin/curl", "remote-hosts": "h.example, 2001:0db8::1",
                   "ports": "80-90", "protocol": "TCP", "direction": "incoming", "disabled": true},
                  {"action": "deny", "remote": "local-net", "remote-addresses": null, "disabled": null}],
        "denied-remote-domains": ["d.example"], "denied-remote-addresses": "10.0.0.1/8"})j";
    // Changes the first match only, so the text looked for has to pick its place: "notes" with its
    // opening quote passes over denied-remote-notes and hits the member of the first rule.
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string text = group;
        const std::size_t at = text.find(from);
        // A text that is not found would leave the case testing the unedited group, so it is
        // recorded as a failure. The test for npos below also keeps replace from throwing on that
        // position.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // What the tree gives, pinned: the number of rules, or that the document fails.
    struct Case {
        const char* title;
        std::string document;
        int rules; // -1: the import fails
    };
    // Added unknown members and escaped text keep all 12 rules. With "rules" set to null, the old
    // array moves under the unknown member "r", which leaves the two denied entries. Of a key
    // given twice the last one counts, so an earlier "name" of 5 or "rules" of 7 is no type error.
    // A syntax fault fails the document even under a member that is not read, while 2000 nested
    // lists there are accepted.
    const Case cases[] = {
        {"the common shape", group, 12},
        {"our own export", PrivacyRulePacks::exportLittleSnitchRules(exportSample(), "Round"), 4},
        {"members of no meaning here", edited(R"j("notes": "n"})j", R"j("notes": "n", "owner": "me",
             "uid": 12345678901234567890123, "priority": -1.5e3, "sites": {"x": [true, false, null, {}]}})j"),
         12},
        {"unknown top-level members", edited(R"j("name": "G",)j", R"j("name": "G", "version": [1, {"a": 2e-3}],)j"),
         12},
        {"escapes in text", edited(R"j("a.example")j", R"j("\u0061.ex\/ample\t\"\\\u00e9\ud83c\udf0d")j"), 12},
        {"an escaped name of a member", edited(R"j("process")j", R"j("pro\u0063ess")j"), 12},
        {"an escaped unknown member", edited(R"j("description")j", R"j("descr\u0069ption2")j"), 12},
        {"a key given twice", edited(R"j("name": "G",)j", R"j("name": 5, "name": "Second",)j"), 12},
        {"rules given twice", edited(R"j("name": "G",)j", R"j("name": "G", "rules": 7,)j"), 12},
        {"a rule member given twice",
         edited(R"j("action": "deny", "remote-domains")j", R"j("action": 1, "action": "allow", "remote-domains")j"),
         12},
        {"a NUL inside an address", edited(R"j("10.0.0.1/8")j", R"j("10.0.0.1\u0000junk")j"), 12},
        {"rules null, denied lists only", edited(R"j("rules": [)j", R"j("rules": null, "r": [)j"), 2},
        {"deep nesting where none is read",
         edited(R"j("description": "d")j",
                "\"description\": \"d\", \"n\": " + std::string(2000, '[') + std::string(2000, ']')),
         12},
        {"byte order mark", "\xEF\xBB\xBF" + group, 12},
        {"white space around", " \t\r\n" + group + "\n\t ", 12},
        // Faults: the tree's message wins.
        {"trailing text", group + " {}", -1},
        {"trailing comma in a list", edited(R"j(["d.example"])j", R"j(["d.example",])j"), -1},
        {"trailing comma in an object", edited(R"j("notes": "n"})j", R"j("notes": "n",})j"), -1},
        {"broken literal where none is read", edited(R"j("notes": "n"})j", R"j("notes": "n", "x": tru})j"), -1},
        {"broken number where none is read", edited(R"j("notes": "n"})j", R"j("notes": "n", "x": 01})j"), -1},
        {"broken literal in a known member", edited(R"j("disabled": true)j", R"j("disabled": tru)j"), -1},
        // The JSON library refuses a number beyond every floating-point value; it is a decoding failure like the
        // others, not an error of another kind that callers would not expect.
        {"a huge number where none is read", edited(R"j("description": "d")j", R"j("description": "d", "n": 1e400)j"),
         -1},
        {"a lone surrogate", edited(R"j("a.example")j", R"j("\udc00a.example")j"), -1},
        {"a bad escape", edited(R"j("a.example")j", R"j("\qa.example")j"), -1},
        {"a raw tab in text", edited(R"j("a.example")j", "\"a.\texample\""), -1},
        {"a raw tab in an unknown member's name", edited(R"j("description")j", "\"desc\tription\""), -1},
        {"a raw tab in a member's name", edited(R"j("notes")j", "\"no\ttes\""), -1},
        {"bytes that are not UTF-8 in text", edited("a.example", "a.\xC3\x28xample"), -1},
        {"bytes that are not UTF-8 where none is read", edited(R"j("description": "d")j", "\"x\": \"\xff\""), -1},
        {"a missing colon", edited(R"j("notes": "n")j", R"j("notes" "n")j"), -1},
        {"cut short", group.substr(0, group.size() / 2), -1},
        {"empty", "", -1},
        {"an array", "[" + group + "]", -1},
        {"a type error", edited(R"j("ports": "80-90")j", R"j("ports": 80)j"), -1},
        {"a type error in a later rule", edited(R"j("remote": "local-net")j", R"j("remote": ["local-net"])j"), -1},
        {"no action", edited(R"j("action": "deny", "remote": "local-net")j", R"j("remote": "local-net")j"), -1},
        {"neither rules nor denied lists", R"j({"name": "G", "rules": null})j", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The tree's outcome is the reference. The direct import is compared with it, and the tree
        // is then held to the pinned count itself, so two readers that share a mistake do not pass
        // merely by agreeing.
        const Outcome tree = outcome(PrivacyRulePacks::importLittleSnitchRulesThroughTree, c.document);
        EXPECT_EQ(outcome(PrivacyRulePacks::importLittleSnitchRules, c.document), tree);
        // A failed document has no rule count to compare. A non-empty message is enough here,
        // because the comparison above has already matched the full text and path between the two
        // readers.
        if (c.rules < 0) {
            EXPECT_FALSE(tree.failure.empty());
        } else {
            EXPECT_EQ(tree.failure, "");
            EXPECT_EQ(static_cast<int>(tree.rules.size()), c.rules);
        }
    }
}

TEST(LittleSnitchRulesTests, ExportsTheGoldenDocument) {
    std::vector<BrixRule> rules = exportSample();
    // Rules 0 and 2 get notes of their own and the other two do not, so the round trip below shows
    // both cases: given notes come back as they are, while "Trackers" and "Block agent" come back
    // with the rule's name as the note.
    rules[0].notes = "Keep the API reachable";
    rules[2].notes = "Home network";
    // The whole text is compared, so a change in the export's key order, spacing or last line
    // break shows up here and needs the fixture changed with it.
    EXPECT_EQ(PrivacyRulePacks::exportLittleSnitchRules(rules, "Harbrix Export"), readFixture("export-golden.lsrules"));

    // What comes back: direction both reads as outbound, the domain loses its wildcard, the range its order.
    const auto back = PrivacyRulePacks::importLittleSnitchRules(
        PrivacyRulePacks::exportLittleSnitchRules(rules, "Round"), EvaluatorTests::referenceNow());
    // The import builds each name anew from group, process and remote, so "Allow API" is gone from
    // the first line: that rule had notes, and its old name had no other place to go. The domain
    // has lost its final dot along with the wildcard, and the agent rule keeps both its path and
    // its process pattern.
    EXPECT_EQ(describeAll(back),
              (std::vector<std::string>{
                  "Round: curl \u2192 api.example.com | allow outbound tcp exactHost(api.example.com) exact(443) | "
                  "process curl | Keep the API reachable",
                  "Round: *.tracker.example | deny outbound udp domainSuffix(tracker.example) range(8000,9000) | "
                  "process * | Trackers",
                  "Round: 192.168.0.0/16 | allow inbound any cidr(192.168.0.0/16) anyPort | process * | Home network",
                  "Round: agent \u2192 * | deny outbound any anyHost anyPort | process agent @/opt/agent/bin/agent | "
                  "Block agent",
              }));
}

// The byte \xff cannot occur in UTF-8. The export must throw the project's own error for it rather
// than return a document with the name altered or left out.
TEST(LittleSnitchRulesTests, ExportRefusesTextThatIsNotUTF8) {
    std::vector<BrixRule> rules{RuleBuilder("Bad \xff name").deny()};
    EXPECT_THROW(PrivacyRulePacks::exportLittleSnitchRules(rules, "Group"), JelkError);
}

} // namespace
