/*
 * Checks the rule models by value: the specificity score, lifetimes and expiry, port and endpoint
 * scopes, raw enumeration texts, JSON forms, code signature records and their labels in two
 * languages. Most tests hold a table of rows and one loop, which names the row through
 * SCOPED_TRACE, builds a fresh value, often from baseRule, and compares the result with the row's
 * expectation. The coding tests send values through the JSON library both ways, some starting from
 * fixture files, and take the text of a failed decoding from decodingFailure. No test leaves state
 * behind for another, so they can run in any order.
 */
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "ModelTestSupport.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace ModelTests;
using namespace std::chrono_literals;

namespace {

// A rule that scores 0, as the first row of the score table requires, so a row that changes one
// field sees that field's term alone. The identifier and date are fixed because a coding test
// compares them as exact text. A change here that adds to the score shifts the expected numbers in
// that table.
BrixRule baseRule() {
    BrixRule rule;
    rule.id = uuid("A0000000-0000-4000-8000-000000000001");
    rule.name = "base";
    rule.processPattern = "*";
    // Must stay at both: a single direction adds 4 to the score and would raise the expectations
    // built on this rule.
    rule.direction = BrixRuleDirection::both;
    rule.createdAt = date("2026-03-01T08:15:00Z");
    return rule;
}

} // namespace

// The score is a sum of independent terms, but the process identity gives one term, not a sum of
// its own. The rows put a path at 70, a signing identifier at 65, a bundle identifier at 60, a
// plain name at 55 and a name with an asterisk at 45. Profile, endpoint, port, protocol and
// direction are then added on top.
TEST(BrixRuleTests, SpecificityScoreAddsEachTerm) {
    struct Case {
        const char* label;
        std::function<void(BrixRule&)> change;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"nothing specific", [](BrixRule&) {}, 0},
        {"asterisk between blanks is not process-specific", [](BrixRule& r) { r.processPattern = " * "; }, 0},
        {"empty pattern", [](BrixRule& r) { r.processPattern = ""; }, 0},
        {"name with asterisk", [](BrixRule& r) { r.processPattern = "firefox*"; }, 45},
        {"plain name", [](BrixRule& r) { r.processPattern = "curl"; }, 55},
        {"executable path and bundle id add 70 only",
         [](BrixRule& r) {
             // With both set the score is 70, not 70 + 60 = 130: the path's term stands in for the
             // bundle's.
             r.executablePath = "/usr/bin/curl";
             r.bundleIdentifier = "org.curl";
         },
         70},
        {"signing identifier", [](BrixRule& r) { r.signingIdentifier = "curl"; }, 65},
        {"bundle identifier", [](BrixRule& r) { r.bundleIdentifier = "org.curl"; }, 60},
        {"empty executable path falls through to the pattern",
         [](BrixRule& r) {
             // An empty path counts as no path. The score is the 55 of a plain name, where a path
             // would have given 70.
             r.executablePath = "";
             r.processPattern = "curl";
         },
         55},
        {"profile", [](BrixRule& r) { r.profileID = uuid("11111111-1111-4111-8111-000000000001"); }, 100},
        {"exact host", [](BrixRule& r) { r.endpointScope = BrixEndpointScope::exactHost("a.example"); }, 40},
        {"cidr", [](BrixRule& r) { r.endpointScope = BrixEndpointScope::cidr("10.0.0.0/8"); }, 30},
        {"domain suffix", [](BrixRule& r) { r.endpointScope = BrixEndpointScope::domainSuffix("example"); }, 20},
        {"exact port", [](BrixRule& r) { r.portScope = BrixPortScope::exact(443); }, 15},
        {"port range", [](BrixRule& r) { r.portScope = BrixPortScope::range(1, 2); }, 8},
        {"one protocol", [](BrixRule& r) { r.transportProtocol = BrixTransportProtocol::udp; }, 5},
        {"one direction", [](BrixRule& r) { r.direction = BrixRuleDirection::inbound; }, 4},
        {"everything at its most specific",
         [](BrixRule& r) {
             // The largest term of each group: 100 for the profile, 70 for the path, 40 for the
             // exact host, 15 for the exact port, 5 for the protocol and 4 for the direction, 234
             // together.
             r.profileID = uuid("11111111-1111-4111-8111-000000000001");
             r.executablePath = "/usr/bin/curl";
             r.endpointScope = BrixEndpointScope::exactHost("a.example");
             r.portScope = BrixPortScope::exact(443);
             r.transportProtocol = BrixTransportProtocol::tcp;
             r.direction = BrixRuleDirection::outbound;
         },
         234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each row; with one shared rule the changes of earlier rows would add to
        // the later scores.
        BrixRule rule = baseRule();
        c.change(rule);
        EXPECT_EQ(rule.specificityScore(), c.expected);
    }
}

// A rule names a process when its pattern, with surrounding blanks and line ends ignored, is
// neither empty nor a lone asterisk, or when it has a bundle identifier that is not empty. Only
// the exact "*" is the wildcard here, so "**" counts as specific. An empty bundle identifier is
// the same as none.
TEST(BrixRuleTests, ProcessSpecificity) {
    struct Case {
        std::string pattern;
        std::optional<std::string> bundleIdentifier;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, false},         {"*", std::nullopt, false},   {" \n*\t", std::nullopt, false},
        {"**", std::nullopt, true},        {"curl", std::nullopt, true}, {"*", std::string(""), false},
        {"*", std::string("org.x"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "'");
        BrixRule rule = baseRule();
        rule.processPattern = c.pattern;
        rule.bundleIdentifier = c.bundleIdentifier;
        EXPECT_EQ(rule.isProcessSpecific(), c.expected);
    }
}

// The label and the expiry treat the same minute count differently. The label keeps whole units
// only: 90 minutes show as "1h" and 1439 as "23h", while 1440 become "1d". The expiry keeps the
// exact minutes, but counts anything below one as one minute, so minutes(-5) is labelled "-5m" and
// still ends 60 seconds after creation.
TEST(BrixRuleTests, LifetimeLabelsAndExpiration) {
    const auto created = date("2026-03-01T08:15:00Z");
    struct Case {
        BrixRuleLifetime lifetime;
        const char* shortLabel;
        // Empty for a lifetime that has no end date: forever, until quit and once.
        std::optional<std::chrono::seconds> expiresAfter;
    };
    const std::vector<Case> cases = {
        {BrixRuleLifetime::forever(), "Forever", std::nullopt},
        {BrixRuleLifetime::untilQuit(), "Until Quit", std::nullopt},
        {BrixRuleLifetime::once(), "Once", std::nullopt},
        {BrixRuleLifetime::minutes(0), "0m", 60s},
        {BrixRuleLifetime::minutes(-5), "-5m", 60s},
        {BrixRuleLifetime::minutes(15), "15m", 900s},
        {BrixRuleLifetime::minutes(59), "59m", 59min},
        {BrixRuleLifetime::minutes(60), "1h", 60min},
        {BrixRuleLifetime::minutes(90), "1h", 90min},
        {BrixRuleLifetime::minutes(1439), "23h", 1439min},
        {BrixRuleLifetime::minutes(1440), "1d", 1440min},
        {BrixRuleLifetime::minutes(4320), "3d", 4320min},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortLabel);
        EXPECT_EQ(c.lifetime.shortLabelEN(), c.shortLabel);
        const auto expiration = c.lifetime.computeExpiration(created);
        // Stops the test on a mismatch, because the comparison below dereferences both optionals
        // after testing only one of them.
        ASSERT_EQ(expiration.has_value(), c.expiresAfter.has_value());
        if (expiration) {
            EXPECT_EQ(*expiration - created, *c.expiresAfter);
        }
    }
}

// The minute count alone fills a signed 64-bit integer, so turning it into seconds would overflow,
// which is undefined behaviour in C++. The expiry must stop at a fixed last date instead of
// wrapping round into the past.
TEST(BrixRuleTests, HugeMinuteCountSaturatesInsteadOfOverflowing) {
    const auto created = date("2026-03-01T08:15:00Z");
    const auto expiration =
        BrixRuleLifetime::minutes(std::numeric_limits<std::int64_t>::max()).computeExpiration(created);
    ASSERT_TRUE(expiration.has_value());
    // 36,500 days, a coarse bound that does not go through the date formatter, so a wrapped result
    // shows up even if the text below were wrong.
    EXPECT_GT(*expiration, created + std::chrono::hours(24 * 365 * 100));
    // The latest date the policy file can hold, so that the saved rule reads back.
    EXPECT_EQ(jelkISO8601String(*expiration), "9999-12-31T23:59:59Z");
    // The text carries no fraction of a second, so this equality also requires the cap to lie on a
    // whole second.
    EXPECT_EQ(jelkParseISO8601(jelkISO8601String(*expiration)), expiration);
}

// BrixRule::make fills in expiresAt from createdAt and the lifetime, and only where the field is
// still empty. Code that fills a rule by hand gets no expiry until it passes the fields through
// make.
TEST(BrixRuleTests, MakeDerivesExpiryOnlyWhenAbsent) {
    BrixRule fields = baseRule();
    fields.lifetime = BrixRuleLifetime::minutes(15);
    const BrixRule derived = BrixRule::make(fields);
    ASSERT_TRUE(derived.expiresAt.has_value());
    EXPECT_EQ(*derived.expiresAt - fields.createdAt, 900s);
    // 15 minutes are 900 seconds. The rule still holds at 899 and has expired at the very moment
    // of expiresAt, so the end belongs to the expired side.
    EXPECT_FALSE(derived.isExpired(fields.createdAt + 899s));
    EXPECT_TRUE(derived.isExpired(*derived.expiresAt));

    // An expiry already given wins over the lifetime: 5 seconds stay 5 although the lifetime still
    // says 15 minutes.
    fields.expiresAt = fields.createdAt + 5s;
    EXPECT_EQ(BrixRule::make(fields).expiresAt, fields.createdAt + 5s);

    BrixRule forever = baseRule();
    forever.lifetime = BrixRuleLifetime::forever();
    EXPECT_FALSE(BrixRule::make(forever).expiresAt.has_value());
    // Without an expiry date even the largest time point does not count as past the end.
    EXPECT_FALSE(BrixRule::make(forever).isExpired(jelk::TimePoint::max()));
}

// A range may be given with its ends in either order. Display and matching both sort them, and
// both ends belong to the range. A flow without a port matches only the scope for any port, since
// there is no number to compare.
TEST(BrixRuleTests, PortScopeDisplayAndMatching) {
    struct Case {
        BrixPortScope scope;
        const char* display;
        std::vector<std::optional<std::int64_t>> matching;
        std::vector<std::optional<std::int64_t>> notMatching;
    };
    // For example range(443, 80) shows as 80 to 443 with an en dash, accepts 80, 200 and 443, and
    // refuses 79 and 444. A range of one port keeps the range form, so 53 to 53 is not shortened
    // to "53".
    const std::vector<Case> cases = {
        {BrixPortScope::anyPort(), "Any", {std::nullopt, 0, 443, -1}, {}},
        {BrixPortScope::exact(443), "443", {443}, {std::nullopt, 444, 80}},
        {BrixPortScope::range(443, 80), "80\u2013443", {80, 200, 443}, {std::nullopt, 79, 444}},
        {BrixPortScope::range(8080, 80), "80\u20138080", {80, 8080}, {8081}},
        {BrixPortScope::range(53, 53), "53\u201353", {53}, {52, 54}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.scope.displayString(), c.display);
        for (const auto& port : c.matching) {
            // The -999 is only printed on failure. It stands for an absent port and appears in
            // none of the rows, so it can't be mistaken for a tested one.
            EXPECT_TRUE(c.scope.matches(port)) << port.value_or(-999);
        }
        for (const auto& port : c.notMatching) {
            EXPECT_FALSE(c.scope.matches(port)) << port.value_or(-999);
        }
    }
}

// Exact hosts and address blocks are shown just as given, blanks included. A domain suffix is
// first stripped of blanks, dots and asterisks at both ends and then gets "*." in front, so "
// .example.com.* " becomes "*.example.com". When nothing is left after stripping, "*." alone
// remains.
TEST(BrixRuleTests, EndpointScopeDisplay) {
    struct Case {
        BrixEndpointScope scope;
        const char* display;
    };
    const std::vector<Case> cases = {
        {BrixEndpointScope::anyHost(), "*"},
        {BrixEndpointScope::exactHost(" Host.Example "), " Host.Example "},
        {BrixEndpointScope::cidr("10.0.0.0/8"), "10.0.0.0/8"},
        {BrixEndpointScope::domainSuffix("example.com"), "*.example.com"},
        {BrixEndpointScope::domainSuffix("*.example.com"), "*.example.com"},
        {BrixEndpointScope::domainSuffix(" .example.com.* "), "*.example.com"},
        {BrixEndpointScope::domainSuffix("*. .*"), "*."},
        {BrixEndpointScope::domainSuffix(""), "*."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.scope.displayString(), c.display);
    }
}

// Raw values are matched exactly: a capital letter or a trailing blank gives no value rather than
// a near match. The check on back() also ties the order of the direction list, with both as its
// last entry.
TEST(BrixRuleTests, PlainEnumerationsRawValuesAndLabels) {
    EXPECT_EQ(allCases<BrixRuleAction>().size(), 2u);
    EXPECT_EQ(allCases<BrixRuleDirection>().back(), BrixRuleDirection::both);
    for (const auto value : allCases<BrixTransportProtocol>()) {
        EXPECT_EQ(fromRawValue<BrixTransportProtocol>(rawValue(value)), value);
    }
    EXPECT_EQ(displayLabel(BrixTransportProtocol::udp), "UDP");
    EXPECT_EQ(displayLabel(BrixTransportProtocol::any), "ANY");
    EXPECT_EQ(fromRawValue<BrixRuleAction>("Deny"), std::nullopt);
    EXPECT_EQ(fromRawValue<BrixRuleDirection>("outbound "), std::nullopt);
}

// An enumeration with payload is written as an object with one key, the case name, whose value
// holds the payload under "_0", "_1" and so on; a case without payload holds an empty object. Each
// row checks the writing against the text and the reading from that same text separately, so an
// error made alike in both directions can't hide.
TEST(BrixRuleCodingTests, PayloadEnumerationForms) {
    struct Case {
        const char* text;
        // Type-erased, so that endpoint scopes, port scopes and lifetimes can share one table.
        std::function<json()> encode;
        std::function<bool(const json&)> decodesBackEqual;
    };
    // Captures by copy, because the returned function runs in the loop below, long after the
    // argument is gone.
    auto formOf = [](auto value) { return std::function<json()>([value] { return json(value); }); };
    // The type to decode is taken from the expected value, so a row can't decode one type and
    // compare it with another.
    auto equalTo = [](auto value) {
        using T = decltype(value);
        return std::function<bool(const json&)>([value](const json& j) { return j.get<T>() == value; });
    };
    const std::vector<Case> cases = {
        {R"({"anyHost":{}})", formOf(BrixEndpointScope::anyHost()), equalTo(BrixEndpointScope::anyHost())},
        {R"({"exactHost":{"_0":"a.example"}})", formOf(BrixEndpointScope::exactHost("a.example")),
         equalTo(BrixEndpointScope::exactHost("a.example"))},
        {R"({"domainSuffix":{"_0":"example.com"}})", formOf(BrixEndpointScope::domainSuffix("example.com")),
         equalTo(BrixEndpointScope::domainSuffix("example.com"))},
        {R"({"cidr":{"_0":"fe80::/10"}})", formOf(BrixEndpointScope::cidr("fe80::/10")),
         equalTo(BrixEndpointScope::cidr("fe80::/10"))},
        {R"({"anyPort":{}})", formOf(BrixPortScope::anyPort()), equalTo(BrixPortScope::anyPort())},
        {R"({"exact":{"_0":443}})", formOf(BrixPortScope::exact(443)), equalTo(BrixPortScope::exact(443))},
        {R"({"range":{"_0":8080,"_1":80}})", formOf(BrixPortScope::range(8080, 80)),
         equalTo(BrixPortScope::range(8080, 80))},
        {R"({"forever":{}})", formOf(BrixRuleLifetime::forever()), equalTo(BrixRuleLifetime::forever())},
        {R"({"untilQuit":{}})", formOf(BrixRuleLifetime::untilQuit()), equalTo(BrixRuleLifetime::untilQuit())},
        {R"({"once":{}})", formOf(BrixRuleLifetime::once()), equalTo(BrixRuleLifetime::once())},
        {R"({"minutes":{"_0":15}})", formOf(BrixRuleLifetime::minutes(15)), equalTo(BrixRuleLifetime::minutes(15))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared as compact text, which also ties the order of the payload: range(8080, 80) is
        // saved in the order given, though its display sorts the ends.
        EXPECT_EQ(c.encode().dump(), c.text);
        EXPECT_TRUE(c.decodesBackEqual(json::parse(c.text)));
    }
    // A foreign key beside exactly one case key is ignored.
    EXPECT_EQ(json::parse(R"({"exact":{"_0":22},"comment":1})").get<BrixPortScope>(), BrixPortScope::exact(22));
}

// Rows about the number of case keys must give the exact message; rows about a bad payload only
// have to fail. An unknown key is not counted as a case, so {"somewhere":...} fails with the same
// message as an empty object, and two known keys fail even when both are well formed.
TEST(BrixRuleCodingTests, MalformedPayloadEnumerationsFail) {
    const std::string caseCount(BrixCoding::invalidCaseCountMessage);
    struct Case {
        const char* text;
        std::function<void(const json&)> decode;
        std::string expectedMessage; // empty: any decoding error
    };
    // The decoded value is thrown away, since only the exception matters here.
    const auto asEndpoint = [](const json& j) { (void)j.get<BrixEndpointScope>(); };
    const auto asPort = [](const json& j) { (void)j.get<BrixPortScope>(); };
    const auto asLifetime = [](const json& j) { (void)j.get<BrixRuleLifetime>(); };
    const std::vector<Case> cases = {
        {R"({})", asEndpoint, caseCount},
        {R"({"somewhere":{"_0":"x"}})", asEndpoint, caseCount},
        {R"({"anyHost":{},"exactHost":{"_0":"x"}})", asEndpoint, caseCount},
        {R"({"forever":{},"once":{}})", asLifetime, caseCount},
        {R"({"exactHost":{}})", asEndpoint, ""},
        {R"({"exactHost":"a.example"})", asEndpoint, ""},
        {R"({"exactHost":{"_0":5}})", asEndpoint, ""},
        {R"({"range":{"_0":1}})", asPort, ""},
        {R"({"exact":{"_0":44.5}})", asPort, ""},
        {R"("anyPort")", asPort, ""},
        {R"({"minutes":{"_0":"15"}})", asLifetime, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = decodingFailure([&] { c.decode(json::parse(c.text)); });
        EXPECT_NE(message, "<no error>");
        // Failing is not enough: a message with this prefix does not count as a proper decoding
        // error, so an exception of the wrong kind fails the row too.
        EXPECT_THAT(message, ::testing::Not(::testing::StartsWith("<foreign")));
        if (!c.expectedMessage.empty()) {
            EXPECT_EQ(message, c.expectedMessage);
        }
    }
}

// An empty optional field leaves its key out altogether instead of writing null. A new field that
// is not optional changes the count of 16, and a new optional one belongs in the list below.
TEST(BrixRuleCodingTests, RuleWithoutOptionalFieldsWritesSixteenKeys) {
    const json encoded = baseRule();
    EXPECT_EQ(encoded.size(), 16u);
    for (const char* optionalKey : {"executablePath", "bundleIdentifier", "signingIdentifier", "teamIdentifier",
                                    "expiresAt", "profileID", "lastMatchedAt", "sourcePackID"}) {
        EXPECT_FALSE(encoded.contains(optionalKey)) << optionalKey;
    }
    EXPECT_EQ(encoded.at("id"), "A0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(encoded.at("createdAt"), "2026-03-01T08:15:00Z");
    EXPECT_EQ(encoded.get<BrixRule>(), baseRule());
}

// Reads a complete rule, checks the fields one by one, then writes it back and compares the whole
// document, which catches a field that is read but not written.
TEST(BrixRuleCodingTests, HandWrittenRuleDecodesAndRoundTrips) {
    const json fixture = loadFixture("rule-full.json");
    const auto rule = fixture.get<BrixRule>();
    EXPECT_EQ(rule.id.uuidString(), "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
    EXPECT_EQ(rule.action, BrixRuleAction::deny);
    EXPECT_EQ(rule.endpointScope, BrixEndpointScope::domainSuffix("doubleclick.net"));
    EXPECT_EQ(rule.portScope, BrixPortScope::range(8443, 443));
    EXPECT_EQ(rule.lifetime, BrixRuleLifetime::minutes(15));
    EXPECT_EQ(rule.expiresAt, date("2026-03-01T08:30:00Z"));
    EXPECT_EQ(rule.lastMatchedAt, date("2026-03-01T08:20:05Z"));
    EXPECT_EQ(rule.profileID, uuid("11111111-1111-4111-8111-000000000002"));
    EXPECT_EQ(rule.teamIdentifier, "Debian");
    EXPECT_EQ(rule.sourcePackID, "ad-trackers");
    EXPECT_EQ(rule.hitCount, 7);
    // Profile 100, executable path 70, domain suffix 20, port range 8, one protocol 5 and one
    // direction 4, 207 in all.
    EXPECT_EQ(rule.specificityScore(), 100 + 70 + 20 + 8 + 5 + 4);

    json encoded = rule;
    json expected = fixture;
    // A key the model does not know is skipped on reading and so can't come back on writing.
    expected.erase("futureField");
    // Identifiers are written in the form uuidString gives, whatever spelling the document used,
    // so the expectation is set to that form.
    expected["id"] = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(encoded.get<BrixRule>(), rule);
}

// Reading a rule does not go through BrixRule::make. The same fields passed to make would get an
// expiry 15 minutes after creation; here the field stays empty, so a caller that needs the date
// must derive it.
TEST(BrixRuleCodingTests, DecodingStoresFieldsAsRead) {
    const auto rule = loadFixture("rule-minimal.json").get<BrixRule>();
    EXPECT_EQ(rule.lifetime, BrixRuleLifetime::minutes(15));
    EXPECT_FALSE(rule.expiresAt.has_value()) << "decoding never derives the expiry";
    EXPECT_FALSE(rule.isEnabled);
    EXPECT_EQ(rule.priority, -5);
}

// One bad field makes the whole rule fail; nothing is replaced by a default. That holds for an
// optional field too: a malformed profileID is an error and not an absent profile. The large
// priority is 2^64 - 1, which the JSON library can hold as unsigned but no signed 64-bit integer
// can.
TEST(BrixRuleCodingTests, InvalidRulesFailAsAWhole) {
    const json minimal = loadFixture("rule-minimal.json");
    struct Case {
        const char* label;
        std::function<void(json&)> damage;
    };
    const std::vector<Case> cases = {
        {"missing name", [](json& j) { j.erase("name"); }},
        {"missing notes", [](json& j) { j.erase("notes"); }},
        {"action outside its raw values", [](json& j) { j["action"] = "Deny"; }},
        {"direction outside its raw values", [](json& j) { j["direction"] = "sideways"; }},
        {"protocol as a number", [](json& j) { j["transportProtocol"] = 6; }},
        {"date with fractional seconds", [](json& j) { j["createdAt"] = "2026-03-01T08:15:00.5Z"; }},
        {"date without zone", [](json& j) { j["createdAt"] = "2026-03-01 08:15:00"; }},
        {"malformed uuid", [](json& j) { j["id"] = "not-a-uuid"; }},
        {"malformed optional profile", [](json& j) { j["profileID"] = "11111111"; }},
        {"boolean as number", [](json& j) { j["isEnabled"] = 1; }},
        {"priority with a fraction", [](json& j) { j["priority"] = 1.5; }},
        {"priority beyond 64 bits", [](json& j) { j["priority"] = 18446744073709551615ull; }},
        {"scope with two cases", [](json& j) { j["endpointScope"] = json::parse(R"({"anyHost":{},"cidr":{}})"); }},
        {"rule is an array", [](json& j) { j = json::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new copy for each row, so that a failure comes from this row's damage alone.
        json damaged = minimal;
        c.damage(damaged);
        const std::string message = decodingFailure([&] { (void)damaged.get<BrixRule>(); });
        EXPECT_NE(message, "<no error>");
        EXPECT_THAT(message, ::testing::Not(::testing::StartsWith("<foreign")));
    }
    // The coding path names the key where reading failed.
    json damaged = minimal;
    // The lifetime names its case but lacks the payload key. The path in the error lists the keys
    // from the outside in: lifetime, then minutes, then _0.
    damaged["lifetime"] = json::parse(R"({"minutes":{}})");
    try {
        (void)damaged.get<BrixRule>();
        // Reached only when nothing was thrown; without it a rule that decodes would pass
        // unnoticed.
        FAIL() << "expected a decoding error";
    } catch (const BrixDecodingError& error) {
        EXPECT_EQ(error.codingPath, (std::vector<std::string>{"lifetime", "minutes", "_0"}));
    }
}

// Falls back step by step: the first authority name, then the team as "Team T1", then the signing
// identifier. With all three empty the result is an empty string.
TEST(CodeSignatureInfoTests, PrimaryAuthority) {
    struct Case {
        std::vector<std::string> authorities;
        std::string team;
        std::string signingIdentifier;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"Debian Archive", "Second"}, "T1", "curl", "Debian Archive"},
        {{}, "T1", "curl", "Team T1"},
        {{}, "", "curl", "curl"},
        {{}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CodeSignatureInfo info;
        info.authorityNames = c.authorities;
        info.teamIdentifier = c.team;
        info.signingIdentifier = c.signingIdentifier;
        EXPECT_EQ(info.primaryAuthority(), c.expected);
    }
}

// The rows follow the order of allCases, which the loop compares entry by entry. A new status
// fails the size check until someone adds a row and so decides whether it counts as trusted.
TEST(CodeSignatureInfoTests, TrustAndRawValues) {
    const std::vector<std::pair<SignatureTrustStatus, bool>> trusted = {
        {SignatureTrustStatus::appleSigned, true},  {SignatureTrustStatus::developerSigned, true},
        {SignatureTrustStatus::adHocSigned, false}, {SignatureTrustStatus::unsigned_, false},
        {SignatureTrustStatus::tampered, false},    {SignatureTrustStatus::unknown, false},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists with the same number.
    ASSERT_EQ(allCases<SignatureTrustStatus>().size(), trusted.size());
    for (std::size_t i = 0; i < trusted.size(); ++i) {
        SCOPED_TRACE(rawValue(trusted[i].first));
        EXPECT_EQ(allCases<SignatureTrustStatus>()[i], trusted[i].first);
        EXPECT_EQ(isTrusted(trusted[i].first), trusted[i].second);
        EXPECT_EQ(fromRawValue<SignatureTrustStatus>(rawValue(trusted[i].first)), trusted[i].first);
    }
    // The trailing underscore only keeps the name clear of the C++ keyword; the saved text has
    // none.
    EXPECT_EQ(json(SignatureTrustStatus::unsigned_), "unsigned");
    EXPECT_EQ(json(SignatureTrustStatus::appleSigned), "appleSigned");
}

// All seven keys must be there, even where the value is empty, as teamIdentifier is here. The
// unknown key "extra" is ignored and not written back, which is why the written form has exactly
// seven.
TEST(CodeSignatureInfoTests, JSONRequiresEveryKey) {
    const json text = json::parse(R"({"status":"appleSigned","signingIdentifier":"curl","teamIdentifier":"",
        "cdHash":"0a1b2c3d4e5f60718293a4b5","authorityNames":["Debian Archive"],"isHardenedRuntime":false,
        "executablePath":"/usr/bin/curl","extra":true})");
    const auto info = text.get<CodeSignatureInfo>();
    EXPECT_EQ(info.status, SignatureTrustStatus::appleSigned);
    EXPECT_EQ(info.authorityNames, std::vector<std::string>{"Debian Archive"});
    EXPECT_EQ(json(info).get<CodeSignatureInfo>(), info);
    EXPECT_EQ(json(info).size(), 7u);

    for (const char* key : {"status", "signingIdentifier", "teamIdentifier", "cdHash", "authorityNames",
                            "isHardenedRuntime", "executablePath"}) {
        SCOPED_TRACE(key);
        json damaged = text;
        damaged.erase(key);
        EXPECT_NE(decodingFailure([&] { (void)damaged.get<CodeSignatureInfo>(); }), "<no error>");
    }
    json wrongStatus = text;
    // Only the first letter differs, which is enough to refuse it. The message names both the type
    // and the offending text.
    wrongStatus["status"] = "AppleSigned";
    EXPECT_EQ(decodingFailure([&] { (void)wrongStatus.get<CodeSignatureInfo>(); }),
              "Cannot initialize SignatureTrustStatus from invalid String value AppleSigned");
}

// The long labels cut off to whole units like the short ones, so 90 minutes give "1 Hour". The
// unit has no plural form: 4320 minutes are three days and read "3 Day" in English. Callers that
// build sentences from these labels have to allow for that.
TEST(BrixRuleTests, LocalizedTitlesAndLabels) {
    struct Case {
        // Takes the language as argument, so that one row can be asked for both texts, whatever
        // type it stands for.
        std::function<std::string(JelkLanguage)> text;
        const char* english;
        const char* turkish;
    };
    const auto lifetime = [](BrixRuleLifetime value) {
        return [value](JelkLanguage language) { return value.localizedLabel(language); };
    };
    const std::vector<Case> cases = {
        {lifetime(BrixRuleLifetime::forever()), "Forever", "Kalıcı"},
        {lifetime(BrixRuleLifetime::untilQuit()), "Until Quit", "Çıkışa Kadar"},
        {lifetime(BrixRuleLifetime::once()), "Once", "Tek Seferlik"},
        {lifetime(BrixRuleLifetime::minutes(15)), "15 Min", "15 Dk"},
        {lifetime(BrixRuleLifetime::minutes(-5)), "-5 Min", "-5 Dk"},
        {lifetime(BrixRuleLifetime::minutes(90)), "1 Hour", "1 Saat"},
        {lifetime(BrixRuleLifetime::minutes(1440)), "1 Day", "1 Gün"},
        {lifetime(BrixRuleLifetime::minutes(4320)), "3 Day", "3 Gün"},
        {[](JelkLanguage l) { return localizedTitle(BrixRuleAction::deny, l); }, "Deny", "Engelle"},
        {[](JelkLanguage l) { return localizedTitle(BrixRuleDirection::both, l); }, "Both", "Çift Yön"},
        {[](JelkLanguage l) { return localizedLabel(SignatureTrustStatus::appleSigned, l); }, "System Signed",
         "Sistem İmzalı"},
        {[](JelkLanguage l) { return localizedLabel(SignatureTrustStatus::developerSigned, l); }, "Developer ID",
         "Doğrulanmış Geliştirici"},
        {[](JelkLanguage l) { return localizedLabel(SignatureTrustStatus::tampered, l); }, "Signature Invalid!",
         "Bozuk İmza!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.text(JelkLanguage::en), c.english);
        EXPECT_EQ(c.text(JelkLanguage::tr), c.turkish);
    }
}
