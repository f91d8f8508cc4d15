/*
 * Compares compiled rule sets with the plain evaluator on random input and demands equal results.
 * A seeded generator draws the rules first and the connections afterwards from one random
 * sequence, so the order of calls is part of what a seed reproduces. The reference answer comes
 * from Connection::evaluate over the plain list. It is checked against a set compiled from the
 * whole list, a set built from the same rules in several shared lists, and the first set again
 * when given a prepared process and endpoint. A shorter test fixes what a set keeps of the lists
 * it was built from.
 */
#include "EvaluatorTestSupport.h"
#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using namespace EvaluatorTests;

// Which kind of rule dominates a drawn rule set. The compiled set files each rule under its endpoint, its process
// or its port, whichever is least crowded, so sets dominated by one kind send rules down each of those ways.
enum class Mix {
    // No kind dominates: rule() returns its draw unchanged and connection() stays with the general
    // pools.
    everything,
    wildcardProcesses, // any host, wildcard process patterns
    portsOnly,         // any process, any host, one port or a range
    processesPerHost,  // many processes on the same one or two hosts
    blocklist,         // drawn rules around a longer run of denials of one kind in list order, as an import leaves
};

// Draws rule sets and connections from small pools of values, so that rules share keys, tie in the candidate
// order and meet connections they nearly match: odd spellings, letter case, blanks, brackets and zones, malformed
// blocks and prefixes, ports out of range, wildcards and identities.
class Generator {
public:
    // The same seed and mix repeat the same sequence of draws, which is what makes a reported
    // failure repeatable.
    explicit Generator(std::uint32_t seed, Mix mix = Mix::everything) : random_(seed), mix_(mix) {}

    // The pool must not be empty: size() - 1 would wrap round to the largest size and the index
    // would run past the end. A value listed twice is drawn twice as often. The result refers into
    // the pool, so for a pool written as a braced list it lasts until the end of the calling
    // statement, and callers copy it there.
    template <typename T> const T& pick(const std::vector<T>& pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random_)];
    }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

    // The pools hold empty strings too, so a field can come out absent or present but empty, and
    // the compiled set has to treat both as the reference does.
    std::optional<std::string> maybe(const std::vector<std::string>& pool, double probability) {
        return chance(probability) ? std::optional<std::string>(pick(pool)) : std::nullopt;
    }

    // Draws the fields one after the other from the shared sequence. Adding, removing or moving a
    // draw changes everything drawn later for that seed.
    BrixRule rule(int index) {
        BrixRule rule;
        // The identifier comes from the seeded sequence as well, so results that carry it repeat
        // with the seed. The cast keeps the low eight bits of each number.
        for (auto& byte : rule.id.bytes) {
            byte = static_cast<std::uint8_t>(random_());
        }
        // The index is the rule's place in the draw, and describe() prints this name, so a failure
        // points to the rule.
        rule.name = "R" + std::to_string(index);
        rule.isEnabled = chance(0.9);
        // Five entries with 50 twice: two rules in five share that priority, which makes later
        // steps of the candidate order decide.
        rule.priority = pick<std::int64_t>({10, 50, 50, 75, -3});
        rule.processPattern = pick(patterns_);
        rule.executablePath = maybe(paths_, 0.15);
        rule.bundleIdentifier = maybe(bundles_, 0.1);
        rule.signingIdentifier = maybe(signingIDs_, 0.1);
        rule.teamIdentifier = maybe(teams_, 0.2);
        rule.requireValidSignature = chance(0.15);
        rule.direction = pick<BrixRuleDirection>({BrixRuleDirection::outbound, BrixRuleDirection::outbound,
                                                  BrixRuleDirection::inbound, BrixRuleDirection::both});
        rule.action = chance(0.5) ? BrixRuleAction::deny : BrixRuleAction::allow;
        // Both bounds are included, so there are six outcomes: any host and address blocks get one
        // in six each, exact hosts and domain suffixes two in six each.
        switch (std::uniform_int_distribution<int>(0, 5)(random_)) {
        case 0:
            rule.endpointScope = BrixEndpointScope::anyHost();
            break;
        case 1:
        case 2:
            // About three in ten exact hosts are written as addresses, which matter when a
            // connection has no host name and its address is tested instead.
            rule.endpointScope = BrixEndpointScope::exactHost(pick(chance(0.7) ? hosts_ : addresses_));
            break;
        case 3:
        case 4:
            rule.endpointScope = BrixEndpointScope::domainSuffix(pick(suffixes_));
            break;
        default:
            rule.endpointScope = BrixEndpointScope::cidr(pick(blocks_));
            break;
        }
        // Holds ports beyond both ends of 0 to 65535 and a range with its bounds reversed, so that
        // odd scopes pass through compilation as well.
        rule.portScope = pick<BrixPortScope>(
            {BrixPortScope::anyPort(), BrixPortScope::anyPort(), BrixPortScope::exact(443), BrixPortScope::exact(22),
             BrixPortScope::exact(70000), BrixPortScope::exact(-1), BrixPortScope::range(80, 443),
             BrixPortScope::range(443, 80), BrixPortScope::range(-10, 10)});
        rule.transportProtocol = pick<BrixTransportProtocol>({BrixTransportProtocol::any, BrixTransportProtocol::any,
                                                              BrixTransportProtocol::tcp, BrixTransportProtocol::udp});
        // Half of the draws are one hour old, so creation times tie often and the place in the
        // list has to decide.
        rule.createdAt = referenceNow() - std::chrono::hours(pick<int>({1, 1, 2, 48}));
        if (chance(0.2)) {
            // Lies just before, at and just after the reference time, because a rule that expires
            // exactly then no longer counts.
            rule.expiresAt = referenceNow() + std::chrono::seconds(pick<int>({-1, 0, 1, 3600}));
        }
        if (chance(0.2)) {
            rule.profileID = pick(profiles_).id;
        }
        rule.allowInLockdown = chance(0.2);
        // The mix is tested first, so a generator for everything uses up no random number here. In
        // the other mixes about one rule in five skips the change and stays general, which keeps
        // foreign rules among the dominant kind.
        if (mix_ != Mix::everything && chance(0.8)) {
            dominate(rule);
        }
        return rule;
    }

    // Turns a drawn rule into the kind the mix is dominated by, keeping its other fields.
    void dominate(BrixRule& rule) {
        switch (mix_) {
        // Blocklist rules stay as drawn here; rules() adds the run of denials that gives that mix
        // its shape.
        case Mix::everything:
        case Mix::blocklist:
            break;
        case Mix::wildcardProcesses:
            // With any host as endpoint there is no host to file the rule under, which leaves the
            // process pattern or the port.
            rule.endpointScope = BrixEndpointScope::anyHost();
            rule.processPattern = pick(wildcardPatterns_);
            // Identities become rare but do not vanish, so a few wildcard rules can still match
            // through a path or a bundle identifier.
            rule.executablePath = maybe(paths_, 0.05);
            rule.bundleIdentifier = maybe(bundles_, 0.05);
            rule.signingIdentifier = std::nullopt;
            // The remaining three in ten keep the port scope drawn by rule(), which may itself be
            // any port.
            if (chance(0.7)) {
                rule.portScope = BrixPortScope::anyPort();
            }
            break;
        case Mix::portsOnly:
            rule.endpointScope = BrixEndpointScope::anyHost();
            // Both spellings accept any process. The three identities below must be cleared with
            // them, because a named identity that does not match makes a rule with the pattern *
            // fail.
            rule.processPattern = chance(0.5) ? "*" : "";
            rule.executablePath = std::nullopt;
            rule.bundleIdentifier = std::nullopt;
            rule.signingIdentifier = std::nullopt;
            rule.portScope = pick(portScopes_);
            break;
        case Mix::processesPerHost:
            // The same two texts serve as exact host and as suffix. A connection to
            // updates.example.com therefore meets exact rules for it and suffix rules for both
            // texts, with many process patterns under one key.
            rule.endpointScope = chance(0.5) ? BrixEndpointScope::exactHost(pick(oneHost_))
                                             : BrixEndpointScope::domainSuffix(pick(oneHost_));
            // Mostly plain names, with one in five a wildcard, so that named and wildcard
            // processes compete under the same host.
            rule.processPattern = pick(chance(0.8) ? appNames_ : wildcardPatterns_);
            // Built like the path in connection(), from the same names, so that the two can be
            // equal.
            rule.executablePath =
                chance(0.2) ? std::optional<std::string>("/usr/bin/" + pick(appNames_)) : std::nullopt;
            rule.signingIdentifier = maybe(appNames_, 0.1);
            break;
        }
    }

    // Returns the drawn rules, perhaps one repeated, and for a blocklist the run of denials among
    // them. With a count of 5 that is 5 or 6 rules, and 20 more in a blocklist.
    std::vector<BrixRule> rules(int count) {
        std::vector<BrixRule> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(rule(i));
        }
        // Now and then the same rule twice.
        if (!list.empty() && chance(0.3)) {
            // The copy has the same identifier and name, so the list holds a full tie. The
            // reference returned by pick() points into this very vector, which push_back must
            // handle even when it has to reallocate.
            list.push_back(pick(list));
        }
        if (mix_ == Mix::blocklist) {
            // Equal in everything the candidate order looks at but their place, and more than all the others.
            std::vector<BrixRule> run;
            // 2 * count + 10 exceeds the count + 1 rules the list can hold at this point: for 400
            // rules the run is 810 long against at most 401.
            for (int i = 0; i < 2 * count + 10; ++i) {
                // Names go on from the drawn rules, so with a count of 5 the run starts at R5.
                // Identifier, name, team and signature demand stay as drawn, so taking the wrong
                // one of two tied denials can show in the result.
                BrixRule denial = rule(count + i);
                denial.isEnabled = true;
                denial.priority = 50;
                denial.action = BrixRuleAction::deny;
                denial.processPattern = "*";
                denial.executablePath = std::nullopt;
                denial.bundleIdentifier = std::nullopt;
                denial.signingIdentifier = std::nullopt;
                denial.direction = BrixRuleDirection::outbound;
                // The suffix may vary without upsetting the tie: the evaluator tests expect the
                // same specificity of 24 for example.com and for the suffix *. alike.
                denial.endpointScope = BrixEndpointScope::domainSuffix(pick(suffixes_));
                denial.portScope = BrixPortScope::anyPort();
                denial.transportProtocol = BrixTransportProtocol::any;
                // One fixed age for the run, equal to the newest that rule() draws, so that
                // neither creation time nor priority separates the denials.
                denial.createdAt = referenceNow() - std::chrono::hours(1);
                denial.expiresAt = std::nullopt;
                denial.profileID = std::nullopt;
                run.push_back(std::move(denial));
            }
            // The upper bound is the size itself, so the run may also land at the very end.
            // Inserted in one piece, it stays in list order with the other rules before and after
            // it.
            const auto at = list.begin() + std::uniform_int_distribution<std::ptrdiff_t>(
                                               0, static_cast<std::ptrdiff_t>(list.size()))(random_);
            list.insert(at, run.begin(), run.end());
        }
        return list;
    }

    // Draws one connection to set against the rules. It must come from the generator that made
    // them, after rules(), for a seed to lead to the same pairs again.
    Connection connection() {
        Connection c;
        // Outside the everything mix seven in ten connections use the names and ports that the
        // dominant rules were built from; without this few would match them.
        const bool dominated = mix_ != Mix::everything && chance(0.7);
        c.processName = pick(dominated ? appNames_ : processNames_);
        // The condition groups as (dominated && chance) ? path : pool, so a connection that is not
        // dominated uses up no number for the chance.
        c.executablePath = dominated && chance(0.5) ? "/usr/bin/" + pick(appNames_) : pick(paths_);
        c.bundleIdentifier = dominated && chance(0.3) ? pick(appNames_) : pick(bundles_);
        // The language leaves open in which order these arguments draw, so another compiler may
        // get other connections from the same seed. The comparison does not suffer, since
        // reference and compiled set receive the same connection.
        c.signature = signature(
            pick<SignatureTrustStatus>({SignatureTrustStatus::appleSigned, SignatureTrustStatus::developerSigned,
                                        SignatureTrustStatus::adHocSigned, SignatureTrustStatus::unsigned_,
                                        SignatureTrustStatus::tampered, SignatureTrustStatus::unknown}),
            dominated && chance(0.3) ? pick(appNames_) : pick(signingIDs_), pick(teams_));
        // A connection goes one way; both is a value for rules.
        c.direction = chance(0.7) ? BrixRuleDirection::outbound : BrixRuleDirection::inbound;
        c.transportProtocol = chance(0.6) ? BrixTransportProtocol::tcp : BrixTransportProtocol::udp;
        c.remoteIP = pick(addresses_);
        // Without a host name the endpoint rules are tested against the address text, a separate
        // path worth about a third of the connections. The host pool adds a few more empty names
        // of its own.
        c.remoteHostname = chance(0.3) ? std::string() : pick(hosts_);
        c.remotePort = dominated
                           ? pick(ports_)
                           : pick<std::optional<std::int64_t>>({std::nullopt, 0, 22, 443, 443, 200, 8080, 70000, -1});
        // Replaces the host drawn above. The general pool lacks updates.example.com, so exact
        // rules for that host depend on this step to be met.
        if (dominated && mix_ == Mix::processesPerHost && chance(0.6)) {
            c.remoteHostname = pick(oneHost_);
        }
        c.settings.operationMode = pick<FirewallOperationMode>(
            {FirewallOperationMode::alert, FirewallOperationMode::alert, FirewallOperationMode::silentAllow,
             FirewallOperationMode::silentDeny, FirewallOperationMode::lockdown});
        // The address pool contains loopback addresses; with the allowance off they go on to the
        // rules, with it on they are decided before them.
        c.settings.autoAllowLoopback = chance(0.5);
        c.settings.autoAllowAppleSignedSystem = chance(0.5);
        c.settings.activeProfileID = pick(profiles_).id;
        // Drawn apart from the profile in the settings, so the two often disagree or the active
        // one is absent, and rules bound to a profile show which of them counted.
        if (chance(0.5)) {
            c.activeProfile = pick(profiles_);
        }
        return c;
    }

private:
    // Shared by rules and connections, and moved on by each draw. To reach connection 17 of a seed
    // again, the rules and the 17 connections before it have to be drawn first.
    std::mt19937 random_;
    Mix mix_;

    // Near misses of the suffixes: badexample.com ends in example.com without a full stop before
    // it, others have a doubled or trailing full stop, blanks or a no-break space, or letters
    // outside ASCII in both cases.
    const std::vector<std::string> hosts_{
        "example.com",          "www.example.com", "api.example.com", "a.b.example.com",
        "EXAMPLE.COM",          " Example.com\n",  "tracker.net",     "cdn.tracker.net",
        "badexample.com",       "localhost",       "çağri.örnek",     "ÇAĞRI.ÖRNEK",
        "x..example.com",       "example.com.",    "93.184.216.34",   "",
        "\u00a0www.example.com"};
    // Several spellings of one address (brackets, zone, letter case, blanks, IPv4 written in IPv6)
    // beside texts that are no address and must fall into no block.
    const std::vector<std::string> addresses_{
        "10.1.2.3",  "10.9.9.9",    "93.184.216.34", "127.0.0.1",       "::1",           "[fe80::1%eth0]",
        "FE80::1",   "2001:db8::1", "2001:DB8::1",   "192.168.1.20",    "8.8.8.8",       "not-an-address",
        "",          " 10.1.2.3 ",  "localhost",     "::ffff:10.1.2.3", "[2001:db8::1]", "[[2001:db8::1]]",
        "100.64.0.1"};
    // Some entries reduce to nothing once asterisks and full stops are taken off, and 216.34 can
    // match the end of an address when no host name is given.
    const std::vector<std::string> suffixes_{"example.com",
                                             "*.example.com",
                                             ".example.com.",
                                             "*.",
                                             "",
                                             "net",
                                             "tracker.net",
                                             "ÖRNEK",
                                             "b.example.com",
                                             "216.34",
                                             " Example.COM ",
                                             "com.",
                                             "x..example.com",
                                             ".example.com"};
    const std::vector<std::string> blocks_{"10.0.0.0/8",
                                           "10.1.2.0/24",
                                           "10.1.2.3",
                                           "10.1.2.3/32",
                                           "0.0.0.0/0",
                                           "93.184.0.0/16",
                                           "fe80::/10",
                                           "2001:db8::/32",
                                           "2001:db8::1",
                                           "[2001:db8::1]",
                                           "10.0.0.0/33",
                                           "10.0.0.0/-1",
                                           "10.0.0.0/+8",
                                           "10.0.0.0/08",
                                           "10.0.0.0//8",
                                           "/8",
                                           "10.0.0.0/x",
                                           " 10.0.0.0/8 ",
                                           "::/0",
                                           "2001:db8::/129",
                                           "garbage",
                                           "LOCALHOST",
                                           "fe80::1%eth0/64",
                                           "::ffff:10.0.0.0/104",
                                           "[fe80::]/10",
                                           "2001:DB8::/48",
                                           "10.1.2.3/0032",
                                           ""};
    // Holds an empty name, a name with a line break, which an asterisk does not cross, and a
    // capital letter whose lower case is two code points.
    const std::vector<std::string> processNames_{"curl", "Curl",  "firefox",  "firefox-esr", "org.mozilla.firefox",
                                                 "",     "agent", "İstanbul", "a\nb"};
    const std::vector<std::string> paths_{"/usr/bin/curl", "/USR/BIN/CURL", "/opt/agent", ""};
    const std::vector<std::string> bundles_{"", "org.mozilla.firefox", "ORG.MOZILLA.FIREFOX", "com.example.app"};
    const std::vector<std::string> signingIDs_{"", "curl", "org.mozilla.firefox", "agent"};
    // T1 and t1 are two teams, because teams are compared with regard to letter case.
    const std::vector<std::string> teams_{"", "T1", "T2", "t1"};
    // The two spellings of istanbul with a dotted capital and with i plus a combining dot are
    // equal after lower-casing, so they must match the same names.
    const std::vector<std::string> patterns_{
        "*",   "",        " * ",     "curl",           "CURL",     "fire*", "*fox",  "org.mozilla.*",
        "a*b", "firefox", " agent ", "i\u0307stanbul", "İstanbul", "*e*",   "curl\n"};
    // Wildcards that share leading, trailing and inner literals, overlap, need backtracking, or hold line breaks
    // and characters whose lower case is longer.
    const std::vector<std::string> wildcardPatterns_{
        "app1*",   "app*",     "*-helper", "app1*-helper", "*pp1*",  "*p*p*",  "a*a",         "**",
        "*",       "app1-*r",  "*.helper", "org.app*",     "*\nx",   "İ*",     "*ı*",         "app1*helper*",
        "*1",      "*11",      "app11*",   "ap*p1*1",      "APP1-*", "* *",    "*-helper\n*", "org.*.helper",
        "a*p*p*1", "*app1*1*", "h*",       "*r",           "*lp*",   "app1?*", "*1-h*",       "app1-helper*"};
    // Made to meet the wildcards above or just miss them. The pattern app1*-helper takes
    // app1-helper and app11-helper but not the name with a line break in the middle, and a*a takes
    // aa and apa but not a single a.
    const std::vector<std::string> appNames_{"app1",
                                             "app11",
                                             "app1-helper",
                                             "app11-helper",
                                             "app2-helper",
                                             "helper",
                                             "apa",
                                             "a",
                                             "app1\n-helper",
                                             "i\u0307stanbul",
                                             "org.app1.helper",
                                             "",
                                             "APP1-Helper",
                                             "app1?-helper",
                                             "app1 helper",
                                             "org.app2.helper",
                                             "aa",
                                             "app111"};
    // Bounds at and around 0 and 65535, ranges that reach past either end, ranges of one port and
    // one with reversed bounds. What these match is taken from the reference evaluator, not stated
    // here.
    const std::vector<BrixPortScope> portScopes_{BrixPortScope::exact(0),
                                                 BrixPortScope::exact(1),
                                                 BrixPortScope::exact(443),
                                                 BrixPortScope::exact(443),
                                                 BrixPortScope::exact(65535),
                                                 BrixPortScope::exact(65536),
                                                 BrixPortScope::exact(-1),
                                                 BrixPortScope::exact(8080),
                                                 BrixPortScope::range(80, 443),
                                                 BrixPortScope::range(443, 80),
                                                 BrixPortScope::range(0, 65535),
                                                 BrixPortScope::range(-10, 10),
                                                 BrixPortScope::range(65530, 70000),
                                                 BrixPortScope::range(1024, 1024),
                                                 BrixPortScope::range(1023, 4096),
                                                 BrixPortScope::range(70000, 80000),
                                                 BrixPortScope::range(444, 444),
                                                 BrixPortScope::range(1, 65534)};
    // Values on both sides of the bounds above, such as 79 and 80, 443 and 444, 1023 and 1024,
    // 65529 and 65530, together with a missing port and ports out of range.
    const std::vector<std::optional<std::int64_t>> ports_{std::nullopt, 0,     1,     10,    11,   79,   80,
                                                          443,          444,   1023,  1024,  4096, 8080, 65529,
                                                          65530,        65534, 65535, 65536, -1,   32768};
    // The second is a suffix of the first, so a suffix rule for example.com also covers
    // updates.example.com.
    const std::vector<std::string> oneHost_{"updates.example.com", "example.com"};
    // Needs at least five built-in profiles, because index 4 is read without a check.
    const std::vector<FirewallProfile> profiles_ = [] {
        std::vector<FirewallProfile> all = FirewallProfile::defaultProfiles();
        return std::vector<FirewallProfile>{all[0], all[1], all[4]};
    }();
};

// Puts both results of a failed comparison into the message; the verdict kind appears as its
// number, and a dash stands for no matched rule.
std::string describe(const BrixEvaluationResult& result) {
    return std::to_string(static_cast<int>(result.verdict.kind)) + " " + result.verdict.reason + " | " +
           (result.matchedRule ? result.matchedRule->name : std::string("-")) + " | " + result.explanation;
}

// Five mixes with 150 seeds and 300 connections each give 225000 connections, and each of them is
// compared with the reference three times.
TEST(BrixCompiledRuleSetTests, DecidesExactlyAsTheReferenceEvaluator) {
    // Kept outside the loops because it holds no rules; it serves below as the other set that
    // prepares processes.
    const BrixCompiledRuleSet withoutRules;
    for (const Mix mix :
         {Mix::everything, Mix::wildcardProcesses, Mix::portsOnly, Mix::processesPerHost, Mix::blocklist}) {
        int compared = 0;
        for (std::uint32_t seed = 1; seed <= 150; ++seed) {
            Generator generator(seed, mix);
            // Seeds divisible by ten get 400 rules, the others their remainder by 40: seed 47 gets
            // 7. A remainder of 0 occurs just for seeds that are also divisible by ten, so no set
            // is drawn from a count of zero.
            const int ruleCount = seed % 10 == 0 ? 400 : static_cast<int>(seed % 40);
            const std::vector<BrixRule> rules = generator.rules(ruleCount);
            // Compiles a copy, since the plain list is still needed for the reference and for the
            // parts.
            const BrixCompiledRuleSet compiled{std::vector<BrixRule>(rules)};
            // The same rules as lists taken one after the other (and a missing one), cut where the seed says.
            const std::size_t firstCut = rules.size() * (seed % 3) / 4;
            const std::size_t secondCut = rules.size() * (2 + seed % 3) / 4;
            // Copies the half-open span from one cut to the next. Equal cuts give an empty list,
            // which is a different input from the null pointer passed below.
            const auto part = [&](std::size_t from, std::size_t to) {
                return std::make_shared<const std::vector<BrixRule>>(rules.begin() + static_cast<std::ptrdiff_t>(from),
                                                                     rules.begin() + static_cast<std::ptrdiff_t>(to));
            };
            // Ties are settled by the place in the whole list, so the order must carry on across
            // the parts and the null entry between them.
            const BrixCompiledRuleSet fromParts{std::vector<BrixSharedRules>{
                part(0, firstCut), nullptr, part(firstCut, secondCut), part(secondCut, rules.size())}};
            for (int i = 0; i < 300; ++i) {
                const Connection c = generator.connection();
                // The plain evaluator's answer, against which the three results below are held.
                const BrixEvaluationResult expected = c.evaluate(rules);
                const BrixEvaluationResult actual = compiled.evaluate(
                    c.processName, c.executablePath, c.bundleIdentifier, c.signature, c.direction, c.transportProtocol,
                    c.remoteIP, c.remoteHostname, c.remotePort, c.settings, c.activeProfile, c.now);
                // Ends the whole test at the first difference. Mix, seed and connection number in
                // the message are enough to draw the same case again.
                ASSERT_EQ(actual, expected)
                    << "mix " << static_cast<int>(mix) << ", seed " << seed << ", connection " << i << " ("
                    << c.processName << ", " << c.remoteIP << ", " << c.remoteHostname << ")\n  expected "
                    << describe(expected) << "\n  actual   " << describe(actual);
                const BrixEvaluationResult split = fromParts.evaluate(
                    c.processName, c.executablePath, c.bundleIdentifier, c.signature, c.direction, c.transportProtocol,
                    c.remoteIP, c.remoteHostname, c.remotePort, c.settings, c.activeProfile, c.now);
                ASSERT_EQ(split, expected)
                    << "mix " << static_cast<int>(mix) << ", seed " << seed << ", connection " << i
                    << " (from parts)\n  expected " << describe(expected) << "\n  actual   " << describe(split);
                // The same through the prepared halves, the process prepared by this set or by one without
                // wildcard patterns (whose preparation leaves the names undecoded).
                const BrixCompiledRuleSet& preparer = i % 2 == 0 ? compiled : withoutRules;
                // The compiled set decides in both cases; on odd connections just the process half
                // comes from the other set. The endpoint is prepared by a static call and depends
                // on no rules.
                const BrixEvaluationResult prepared = compiled.evaluate(
                    preparer.prepareProcess(c.processName, c.executablePath, c.bundleIdentifier, c.signature),
                    c.signature, c.direction, c.transportProtocol, c.remoteIP,
                    BrixCompiledRuleSet::prepareEndpoint(c.remoteIP, c.remoteHostname), c.remotePort, c.settings,
                    c.activeProfile, c.now);
                ASSERT_EQ(prepared, expected)
                    << "mix " << static_cast<int>(mix) << ", seed " << seed << ", connection " << i
                    << " (prepared)\n  expected " << describe(expected) << "\n  actual   " << describe(prepared);
                ++compared;
            }
        }
        // Guards the loops themselves: 45000 connections must have been compared for the mix, so a
        // changed bound cannot quietly empty the test.
        EXPECT_EQ(compared, 150 * 300);
    }
}

TEST(BrixCompiledRuleSetTests, KeepsItsRulesAndStartsEmpty) {
    const BrixCompiledRuleSet empty;
    const Connection c;
    // A default set has no parts at all, not one empty part.
    EXPECT_TRUE(empty.parts().empty());
    // Without rules a set still has to give the full answer for an undecided connection, the same
    // as the reference gives for an empty list.
    EXPECT_EQ(empty.evaluate(c.processName, c.executablePath, c.bundleIdentifier, c.signature, c.direction,
                             c.transportProtocol, c.remoteIP, c.remoteHostname, c.remotePort, c.settings,
                             c.activeProfile, c.now),
              c.evaluate({}));

    const std::vector<BrixRule> rules{RuleBuilder("One").deny().domain("example.com"), RuleBuilder("Two").allow()};
    // Built from a span, the set puts the rules into a single part of its own, compared below by
    // content.
    const BrixCompiledRuleSet compiled{std::span<const BrixRule>(rules)};
    ASSERT_EQ(compiled.parts().size(), 1u);
    EXPECT_EQ(*compiled.parts().front(), rules);
    // Shared lists are kept, not copied.
    const auto first = std::make_shared<const std::vector<BrixRule>>(rules);
    const BrixCompiledRuleSet fromParts{std::vector<BrixSharedRules>{first, nullptr}};
    // Shared pointers compare by address, so an equal copy of the list would fail here. The null
    // entry has to stay in its place as well.
    EXPECT_EQ(fromParts.parts(), (std::vector<BrixSharedRules>{first, nullptr}));
}

} // namespace
