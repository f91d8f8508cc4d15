// The rule editor's form: endpoint and port parsing (refusing what would silently widen or void a rule), the rule
// built for each endpoint kind, and the form filled from an existing rule.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"

#include <gtest/gtest.h>
#include <variant>

namespace {

using Scope = BrixEndpointScope;
using Port = BrixPortScope;

// Flattens the parser's result, either a port scope or a field error, into an optional.
// std::get_if gives null when the other alternative is held, so nullopt here means "refused",
// which stays distinct from an accepted Port::anyPort(). The error text is dropped.
std::optional<Port> port(std::string_view text) {
    const auto parsed = RuleEditorForm::parsePortScope(text);
    if (const auto* value = std::get_if<Port>(&parsed)) {
        return *value;
    }
    return std::nullopt;
}

// Same flattening for endpoints. The kind picks how the text is read: 0 is any host, 1 a domain
// suffix, 2 an exact host and 3 an address block. Tests below use these bare numbers, so
// renumbering the kinds breaks them.
std::optional<Scope> endpoint(std::int64_t kind, std::string_view text) {
    const auto parsed = RuleEditorForm::parseEndpointScope(kind, text);
    if (const auto* value = std::get_if<Scope>(&parsed)) {
        return *value;
    }
    return std::nullopt;
}

TEST(RuleEditorForm, PortTextsGiveTheirScopeOrAnError) {
    struct Case {
        const char* text;
        std::optional<Port> expected; // none: refused with an error
    };
    // Blank text means any port, and outer spaces or spaces around the dash are dropped. A range
    // keeps the order it was typed in: "8080-8000" stays range(8080, 8000) and is not swapped.
    // Both ends must lie in 1 to 65535, so "0-90" and "80-70000" are refused whole, not clamped.
    const Case cases[] = {
        {"", Port::anyPort()},
        {"   ", Port::anyPort()},
        {"443", Port::exact(443)},
        {"+443", Port::exact(443)},
        {" 443 ", Port::exact(443)},
        {"1", Port::exact(1)},
        {"65535", Port::exact(65535)},
        {"8000-8080", Port::range(8000, 8080)},
        {" 8000-8080 ", Port::range(8000, 8080)},
        {"80 - 90", Port::range(80, 90)},
        {"8080-8000", Port::range(8080, 8000)},
        // Each of these used to become "any port" without a word.
        {"0", std::nullopt},
        {"70000", std::nullopt},
        {"65536", std::nullopt},
        {"443a", std::nullopt},
        {"abc", std::nullopt},
        {"-5", std::nullopt},
        {"80-", std::nullopt},
        {"-80-90", std::nullopt},
        {"1-2-3", std::nullopt},
        {"80-70000", std::nullopt},
        {"0-90", std::nullopt},
        {"80 - 9x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the input text to the failure message, since the loop reports the same source line
        // for each row.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port(c.text), c.expected);
        if (!c.expected) {
            // Parses again because port() threw the error away. std::get throws if the parser
            // accepted the text, which fails the test and ends the loop, while the EXPECT above
            // lets later rows run.
            const auto error = std::get<RuleEditorFieldError>(RuleEditorForm::parsePortScope(c.text));
            EXPECT_FALSE(error.en.empty());
            EXPECT_FALSE(error.tr.empty());
        }
    }
}

TEST(RuleEditorForm, EndpointValuesGiveTheirScopeOrAnError) {
    struct Case {
        std::int64_t kind;
        const char* value;
        // Empty when the parser must refuse the value with an error.
        std::optional<Scope> expected;
    };
    const Case cases[] = {
        {0, "ignored.example", Scope::anyHost()},
        {1, "", Scope::anyHost()},
        {2, "  ", Scope::anyHost()},
        {1, " Example.COM ", Scope::domainSuffix("Example.COM")},
        {1, "*.example.com", Scope::domainSuffix("*.example.com")},
        {2, "api.example.com", Scope::exactHost("api.example.com")},
        {2, "203.0.113.7", Scope::exactHost("203.0.113.7")},
        {2, "2001:db8::1", Scope::exactHost("2001:db8::1")},
        {3, "192.168.0.0/16", Scope::cidr("192.168.0.0/16")},
        {3, "10.0.0.1", Scope::cidr("10.0.0.1")},
        {3, "2001:db8::/32", Scope::cidr("2001:db8::/32")},
        // A deny rule on any of these would never match.
        {3, "192.168.0.0/33", std::nullopt},
        {3, "192.168.0/16", std::nullopt},
        {3, "example.com", std::nullopt},
        {3, "10.0.0.0/ 8", std::nullopt},
        {3, "10.0.0.0/x", std::nullopt},
        {3, "2001:db8::/129", std::nullopt},
        {2, "https://example.com", std::nullopt},
        {2, "example.com/path", std::nullopt},
        {2, "exa mple.com", std::nullopt},
        {2, "example.com:443", std::nullopt},
        {2, "user@example.com", std::nullopt},
        {1, "http://ads.example", std::nullopt},
        {1, "*.", std::nullopt},
        {1, "ads example", std::nullopt},
        // Stored as the kernel writes the address, so that the rule matches the live connection; never as typed.
        {2, "[::1]", Scope::exactHost("::1")},
        {2, "2001:db8:0:0:0:0:0:1", Scope::exactHost("2001:db8::1")},
        {2, "2001:0DB8::0001", Scope::exactHost("2001:db8::1")},
        {2, "fe80::1%eth0", Scope::exactHost("fe80::1")},
        {1, "[2001:db8::1]", Scope::domainSuffix("2001:db8::1")},
        {3, "2001:0db8:0000::/32", Scope::cidr("2001:db8::/32")},
        {3, "[::1]", Scope::cidr("::1")},
        // Neither a host name nor an address: a leading zero reads as octal elsewhere, so it names no address.
        {2, "010.001.002.003", std::nullopt},
        {3, "010.001.002.003/8", std::nullopt},
        {2, "1.2.3", std::nullopt},
        {2, "*", std::nullopt},
        {2, "-bad.example", std::nullopt},
        {2, "a..example", std::nullopt},
        {1, "*.*", std::nullopt},
    };
    for (const Case& c : cases) {
        // The kind belongs in the trace because one text can appear under two kinds: "[::1]" is
        // tried as an exact host and as a block.
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.value);
        EXPECT_EQ(endpoint(c.kind, c.value), c.expected);
    }
}

TEST(RuleEditorForm, AnUntouchedNewFormBuildsTheDefaultDenyRule) {
    // Taken once and passed in, so createdAt can be compared for exact equality further down.
    const jelk::TimePoint now = BrixFixtureClock::now();
    const auto built = RuleEditorForm::buildRule(RuleEditorFormState{}, std::nullopt, now);
    // ASSERT stops the test here; going on would dereference an empty optional.
    ASSERT_TRUE(built.rule);
    const BrixRule& rule = *built.rule;
    // The form's name is untouched, so this one is put together from the action, the process
    // pattern and the endpoint.
    EXPECT_EQ(rule.name, "Block * → *");
    EXPECT_EQ(rule.processPattern, "*");
    EXPECT_EQ(rule.action, BrixRuleAction::deny);
    EXPECT_EQ(rule.direction, BrixRuleDirection::outbound);
    EXPECT_EQ(rule.transportProtocol, BrixTransportProtocol::any);
    EXPECT_EQ(rule.endpointScope, Scope::anyHost());
    EXPECT_EQ(rule.portScope, Port::anyPort());
    EXPECT_TRUE(rule.isEnabled);
    EXPECT_EQ(rule.priority, 40);
    EXPECT_EQ(rule.lifetime, BrixRuleLifetime::forever());
    EXPECT_FALSE(rule.expiresAt);
    EXPECT_FALSE(rule.profileID);
    // Passes only when all four identity fields are unset; a single one with a value makes the
    // whole expression true.
    EXPECT_FALSE(rule.executablePath || rule.bundleIdentifier || rule.signingIdentifier || rule.teamIdentifier);
    EXPECT_FALSE(rule.requireValidSignature || rule.allowInLockdown);
    EXPECT_EQ(rule.hitCount, 0);
    EXPECT_EQ(rule.createdAt, now);
    EXPECT_FALSE(rule.sourcePackID);
}

TEST(RuleEditorForm, BuildsTheRuleOfEachEndpointKind) {
    struct Case {
        std::int64_t kind;
        const char* value;
        BrixRuleAction action;
        const char* pattern;
        const char* expectedName;
        Scope expectedScope;
    };
    // The first row trims "  curl " to "curl" and ignores "kept.example", because kind 0 covers
    // any host. In the third, a pattern of only white space becomes "*". A domain suffix is shown
    // with a leading "*." in the name although the scope is built from "ads.example".
    const Case cases[] = {
        {0, "kept.example", BrixRuleAction::allow, "  curl ", "Allow curl → *", Scope::anyHost()},
        {1, "ads.example", BrixRuleAction::deny, "*", "Block * → *.ads.example", Scope::domainSuffix("ads.example")},
        {2, "Api.Example.org", BrixRuleAction::deny, " \n", "Block * → Api.Example.org",
         Scope::exactHost("Api.Example.org")},
        {3, "10.20.0.0/16", BrixRuleAction::allow, "ssh", "Allow ssh → 10.20.0.0/16", Scope::cidr("10.20.0.0/16")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedName);
        RuleEditorFormState form;
        form.scopeKind = c.kind;
        form.endpointValue = c.value;
        form.action = c.action;
        form.processPattern = c.pattern;
        // A name of only spaces counts as empty, so buildRule makes one up, which the expectedName
        // column checks.
        form.name = "   ";
        form.allowInLockdown = true;
        form.notes = "  as typed ";
        const auto built = RuleEditorForm::buildRule(form, std::nullopt, BrixFixtureClock::now());
        ASSERT_TRUE(built.rule);
        EXPECT_EQ(built.rule->name, c.expectedName);
        EXPECT_EQ(built.rule->endpointScope, c.expectedScope);
        // The lockdown exemption holds only for allow rules; notes are kept exactly.
        EXPECT_EQ(built.rule->allowInLockdown, c.action == BrixRuleAction::allow);
        EXPECT_EQ(built.rule->notes, "  as typed ");
    }
}

// Both fields are bad at once, so this proves that a refused endpoint does not stop the port
// check: the user sees both errors in one go.
TEST(RuleEditorForm, RefusesABadFormWithBothErrorsAndNoRule) {
    RuleEditorFormState form;
    form.action = BrixRuleAction::allow;
    form.scopeKind = 2;
    form.endpointValue = "https://example.com/login";
    form.portText = "70000";
    const auto built = RuleEditorForm::buildRule(form, std::nullopt, BrixFixtureClock::now());
    EXPECT_FALSE(built.rule);
    EXPECT_TRUE(built.endpointError);
    EXPECT_TRUE(built.portError);
}

TEST(RuleEditorForm, AnEditedRuleRoundTripsAndKeepsWhatTheFormDoesNotShow) {
    BrixRule stored;
    stored.id = JelkUUID::random();
    stored.name = "Game ports";
    // The values from here on differ from the new-form defaults where they can, such as disabled
    // against enabled and priority 12 against 40. A field that buildRule resets instead of
    // carrying over then shows up as a difference.
    stored.isEnabled = false;
    stored.priority = 12;
    stored.processPattern = "steam";
    stored.executablePath = "/usr/games/steam";
    stored.bundleIdentifier = "com.valvesoftware.Steam";
    stored.signingIdentifier = "steam";
    stored.teamIdentifier = "VALVE";
    stored.requireValidSignature = true;
    stored.direction = BrixRuleDirection::both;
    stored.action = BrixRuleAction::allow;
    stored.endpointScope = Scope::cidr("192.0.2.0/24");
    stored.portScope = Port::range(8080, 8000);
    stored.transportProtocol = BrixTransportProtocol::udp;
    stored.lifetime = BrixRuleLifetime::minutes(30);
    stored.profileID = JelkUUID::random();
    // Survives the round trip only because the action is allow; buildRule clears it on a deny
    // rule.
    stored.allowInLockdown = true;
    stored.hitCount = 7;
    stored.lastMatchedAt = BrixFixtureClock::now();
    // Two hours before the time given to buildRule, so stamping the edited rule with a new
    // creation time would fail the comparison.
    stored.createdAt = BrixFixtureClock::now() - std::chrono::hours(2);
    stored.notes = "kept";
    stored.sourcePackID = "pack.trackers.ads";
    // Done before populate, so that anything make changes is already part of both the input and
    // the expected rule.
    stored = BrixRule::make(stored);

    const RuleEditorFormState form = RuleEditorForm::populate(stored);
    EXPECT_EQ(form.scopeKind, 3);
    EXPECT_EQ(form.endpointValue, "192.0.2.0/24");
    EXPECT_EQ(form.portText, "8080-8000");
    EXPECT_EQ(form.selectedProfileID, stored.profileID);

    // Passing the stored rule is what lets buildRule keep its id, hit count and other values the
    // form has no field for; with std::nullopt it would build a new rule.
    const auto built = RuleEditorForm::buildRule(form, stored, BrixFixtureClock::now());
    ASSERT_TRUE(built.rule);
    BrixRule expected = stored;
    expected.sourcePackID.reset(); // an edited rule is the user's own
    EXPECT_EQ(*built.rule, expected);

    // The reverse of the parsers for the remaining scopes. Any port turns into empty text and any
    // host into kind 0 with an empty value, which parse back to the same scopes.
    const struct {
        Scope scope;
        Port port;
        std::int64_t kind;
        const char* value;
        const char* portText;
    } others[] = {
        {Scope::exactHost("h.example"), Port::exact(443), 2, "h.example", "443"},
        {Scope::domainSuffix("d.example"), Port::anyPort(), 1, "d.example", ""},
        {Scope::anyHost(), Port::anyPort(), 0, "", ""},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.value);
        // A fresh copy for each row, so only the scope and port differ from the stored rule and
        // nothing leaks into the next row.
        BrixRule rule = stored;
        rule.endpointScope = other.scope;
        rule.portScope = other.port;
        const RuleEditorFormState filled = RuleEditorForm::populate(rule);
        EXPECT_EQ(filled.scopeKind, other.kind);
        EXPECT_EQ(filled.endpointValue, other.value);
        EXPECT_EQ(filled.portText, other.portText);
    }
}

} // namespace
