/*
 * Checks the records that follow a connection: the flow and its identity, the verdict on it, the
 * prompt that groups similar flows, the audit event and the state of the kernel's rules. Flows
 * mostly come from flowTo, and the audit tests start from the events of one fixture file and vary
 * the first of them. The audit line has its own writer and its own reader, and both are measured
 * against the JSON library, which serves as the reference. The shared helpers hold no changing
 * state, so the tests do not depend on order.
 */
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "ModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unordered_set>

using nlohmann::json;
using namespace ModelTests;

namespace {

// The first event of the audit fixture refers to this identifier too, and several expected texts
// below spell it out, so it can't be changed here alone. The value is unwrapped while the program
// starts, before any test runs.
const JelkUUID ruleA = JelkUUID::fromString("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F").value();

// Passes the fields through BrixConnectionFlow::make, so an empty host name comes back as the
// remote address. A test that needs a flow whose host name is really empty has to clear it
// afterwards.
BrixConnectionFlow flowTo(std::string remoteIP, std::string hostname, std::optional<std::int64_t> remotePort) {
    BrixConnectionFlow fields;
    fields.pid = 4242;
    // The capitals in this name and in the bundle identifier matter: the group keys expected below
    // are in lower case, which shows that the key is folded.
    fields.processName = "Firefox-ESR";
    fields.bundleIdentifier = "org.mozilla.Firefox";
    fields.transportProtocol = BrixTransportProtocol::tcp;
    fields.direction = BrixRuleDirection::outbound;
    fields.localAddress = "192.168.1.10";
    fields.localPort = 50123;
    fields.remoteIP = std::move(remoteIP);
    fields.remoteHostname = std::move(hostname);
    fields.remotePort = remotePort;
    fields.firstSeenAt = fields.lastSeenAt = date("2026-03-01T08:15:00Z");
    return BrixConnectionFlow::make(fields);
}

// The events of the audit fixture, as the JSON library reads them.
std::vector<FirewallAuditEvent> fixtureAuditEvents() {
    std::vector<FirewallAuditEvent> events;
    for (const auto& line : loadFixture("audit-events.json")) {
        // Throws when an event does not decode, so the list either holds the whole fixture in file
        // order or the test fails.
        events.push_back(line.get<FirewallAuditEvent>());
    }
    return events;
}

} // namespace

// Ties each verdict to its saved form, its flags, its badges and the name shown in the audit log.
// Allowed and denied carry a reason, which becomes the audit name; the other verdicts have a fixed
// text for it. Not blocked does not mean decided: a pending prompt is neither blocked nor allowed
// yet.
TEST(ConnectionVerdictTests, CasesAndTheirMembers) {
    struct Case {
        ConnectionVerdict verdict;
        // The JSON library sorts object keys by default, so "reason" comes before "ruleID"
        // whatever the order in the code. A verdict without a rule leaves the key out instead of
        // writing null.
        const char* form;
        bool blocked;
        bool pending;
        std::optional<JelkUUID> matchedRule;
        const char* badgeEN;
        const char* badgeTR;
        const char* auditName;
    };
    const std::vector<Case> cases = {
        {ConnectionVerdict::allowed(ruleA, "Allow updates"),
         R"({"allowed":{"reason":"Allow updates","ruleID":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"}})", false, false,
         ruleA, "Allowed", "İzinli", "Allow updates"},
        {ConnectionVerdict::allowed(std::nullopt, "Loopback traffic"), R"({"allowed":{"reason":"Loopback traffic"}})",
         false, false, std::nullopt, "Allowed", "İzinli", "Loopback traffic"},
        {ConnectionVerdict::denied(ruleA, "Block"),
         R"({"denied":{"reason":"Block","ruleID":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"}})", true, false, ruleA,
         "Blocked", "Engelli", "Block"},
        {ConnectionVerdict::pendingPrompt(), R"({"pendingPrompt":{}})", false, true, std::nullopt, "Awaiting Decision",
         "Onay Bekliyor", "Awaiting User Decision"},
        {ConnectionVerdict::silentAllowed(), R"({"silentAllowed":{}})", false, false, std::nullopt, "Silent Allow",
         "Sessiz İzin", "Silent Allow"},
        {ConnectionVerdict::silentDenied(), R"({"silentDenied":{}})", true, false, std::nullopt, "Silent Deny",
         "Sessiz Engel", "Silent Deny Default"},
        {ConnectionVerdict::lockdownBlocked(), R"({"lockdownBlocked":{}})", true, false, std::nullopt, "Lockdown",
         "Tam Kilit", "Lockdown Mode"},
        {ConnectionVerdict::signatureMismatchBlocked(), R"({"signatureMismatchBlocked":{}})", true, false, std::nullopt,
         "Tampered Sig!", "İmza Uyuşmaz!", "Signature Tamper Guard"},
    };
    // Checks hashing and equality together. Two rows with the same hash would still both be kept;
    // the set only ends up smaller than the table if two different verdicts compare equal.
    std::unordered_set<ConnectionVerdict> distinct;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(json(c.verdict).dump(), c.form);
        EXPECT_EQ(json::parse(c.form).get<ConnectionVerdict>(), c.verdict);
        EXPECT_EQ(c.verdict.isBlocked(), c.blocked);
        EXPECT_EQ(c.verdict.isPending(), c.pending);
        EXPECT_EQ(c.verdict.matchedRuleID(), c.matchedRule);
        EXPECT_EQ(c.verdict.localizedBadge(JelkLanguage::en), c.badgeEN);
        EXPECT_EQ(c.verdict.localizedBadge(JelkLanguage::tr), c.badgeTR);
        EXPECT_EQ(FirewallAuditEvent::matchedRuleNameFor(c.verdict), c.auditName);
        distinct.insert(c.verdict);
    }
    EXPECT_EQ(distinct.size(), cases.size());
    // The same payload under another case is a different verdict, and so is the same reason
    // without its rule.
    EXPECT_NE(ConnectionVerdict::allowed(ruleA, "x"), ConnectionVerdict::denied(ruleA, "x"));
    EXPECT_NE(ConnectionVerdict::allowed(ruleA, "x"), ConnectionVerdict::allowed(std::nullopt, "x"));
}

// A verdict needs exactly one known case key, and its value must be an object even where the case
// has no payload, so {"pendingPrompt":true} fails. The rule identifier may be left out, but one
// that is present and malformed is an error, not an absent rule. The reason can't be left out.
TEST(ConnectionVerdictTests, MalformedVerdictsFail) {
    const std::string caseCount(BrixCoding::invalidCaseCountMessage);
    struct Case {
        const char* text;
        std::string expected; // empty: any decoding error
    };
    const std::vector<Case> cases = {
        {R"({})", caseCount},
        {R"({"blocked":{}})", caseCount},
        {R"({"silentDenied":{},"lockdownBlocked":{}})", caseCount},
        {R"({"denied":{"ruleID":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"}})", ""},
        {R"({"allowed":"Loopback traffic"})", ""},
        {R"({"pendingPrompt":true})", ""},
        {R"({"allowed":{"reason":"x","ruleID":"nope"}})", ""},
        {R"(["pendingPrompt"])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = decodingFailure([&] { (void)json::parse(c.text).get<ConnectionVerdict>(); });
        EXPECT_NE(message, "<no error>");
        EXPECT_THAT(message, ::testing::Not(::testing::StartsWith("<foreign")));
        if (!c.expected.empty()) {
            EXPECT_EQ(message, c.expected);
        }
    }
    // A foreign key beside one case key is ignored; lower-case ruleID text reads.
    EXPECT_EQ(json::parse(R"({"lockdownBlocked":{},"note":{}})").get<ConnectionVerdict>(),
              ConnectionVerdict::lockdownBlocked());
    EXPECT_EQ(json::parse(R"({"denied":{"reason":"r","ruleID":"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"}})")
                  .get<ConnectionVerdict>(),
              ConnectionVerdict::denied(ruleA, "r"));
}

// Gives the public suffix plus one label, after trimming blanks and folding to lower case. For
// "news.bbc.co.uk" the suffix is "co.uk", so the result is "bbc.co.uk". A host that is itself a
// suffix, such as "github.io", comes back whole, as do addresses and text with a port. Prompts are
// grouped by this result, so a change here changes which connections share one question.
TEST(BrixConnectionFlowTests, RegistrableDomain) {
    struct Case {
        const char* host;
        const char* expected;
    };
    // An empty or blank host becomes "*". A final dot and empty labels do no harm:
    // "a..b.example.org" still gives "example.org". Under an unknown ending the last two labels
    // are taken, so "deep.unknown.tld-that-does-not-exist" loses only its first.
    const std::vector<Case> cases = {
        {"", "*"},
        {" \n\t", "*"},
        {"  WWW.Example.COM \n", "example.com"},
        {"192.168.1.20", "192.168.1.20"},
        {"\u0661\u0662\u0663.\u0664", "\u0661\u0662\u0663.\u0664"}, // Arabic-Indic digits are numbers too
        {"2001:DB8::1", "2001:db8::1"},
        {"example.com:8080", "example.com:8080"},
        {"localhost", "localhost"},
        {"api.example.com.", "example.com"},
        {"a..b.example.org", "example.org"},
        {"news.bbc.co.uk", "bbc.co.uk"},
        {"x.y.bbc.co.uk", "bbc.co.uk"},
        {"co.uk", "co.uk"},
        {"shop.example.com.tr", "example.com.tr"},
        {"cdn.example.co.jp", "example.co.jp"},
        {"a.b.c.example.net", "example.net"},
        {"unknown.tld-that-does-not-exist", "unknown.tld-that-does-not-exist"},
        {"deep.unknown.tld-that-does-not-exist", "unknown.tld-that-does-not-exist"},
        // Shared hosting suffixes: each tenant is its own registrable domain, never the whole platform.
        {"alice.github.io", "alice.github.io"},
        {"www.alice.github.io", "alice.github.io"},
        {"github.io", "github.io"},
        {"bucket.s3.amazonaws.com", "bucket.s3.amazonaws.com"},
        {"myapp.herokuapp.com", "myapp.herokuapp.com"},
        {"www.example.com.au", "example.com.au"},
        {"WWW.BÜCHER.DE", "bücher.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(BrixConnectionFlow::registrableDomain(c.host), c.expected);
    }
}

// BrixConnectionFlow::make fills in what is empty and leaves the rest alone: the display name
// comes from the process name, the host name from the remote address, and the identity from the
// connection's own fields.
TEST(BrixConnectionFlowTests, MakeNormalisesAndComposesIdentity) {
    BrixConnectionFlow fields;
    fields.pid = 77;
    fields.processName = "curl";
    fields.transportProtocol = BrixTransportProtocol::udp;
    fields.direction = BrixRuleDirection::inbound;
    fields.remoteIP = "203.0.113.5";
    const auto flow = BrixConnectionFlow::make(fields);
    // The identity joins process number, protocol, direction, remote address with port, and local
    // port. Absent ports are written as 0, so two flows that differ only in port 0 against no port
    // get the same identity.
    EXPECT_EQ(flow.id, "77|udp|inbound|203.0.113.5:0|0");
    EXPECT_EQ(flow.displayName, "curl");
    EXPECT_EQ(flow.remoteHostname, "203.0.113.5");

    fields.id = "given";
    fields.displayName = "cURL";
    fields.remoteHostname = "example.net";
    fields.remotePort = 443;
    fields.localPort = 5000;
    const auto kept = BrixConnectionFlow::make(fields);
    EXPECT_EQ(kept.id, "given");
    EXPECT_EQ(kept.displayName, "cURL");
    EXPECT_EQ(kept.remoteHostname, "example.net");
    // Only an empty identity is composed. The one expected next uses the remote address although a
    // host name is set, so learning a name later does not change which flow this is.
    fields.id.clear();
    EXPECT_EQ(BrixConnectionFlow::make(fields).id, "77|udp|inbound|203.0.113.5:443|5000");
}

// The display takes the host name, or the address when there is none, and puts an IPv6 address in
// brackets only if a port follows, since its own colons would otherwise run into the port. The
// group key joins application, direction and registrable domain.
TEST(BrixConnectionFlowTests, EndpointDisplayAndPromptGroups) {
    struct Case {
        BrixConnectionFlow flow;
        const char* display;
        const char* groupKey;
    };
    // The last two rows differ in host, address and port and still share one key, because
    // "a.cdn.Example.com" and "b.example.com" both reduce to "example.com" and the port is not
    // part of the key.
    const std::vector<Case> cases = {
        {flowTo("203.0.113.5", "", 443), "203.0.113.5:443", "org.mozilla.firefox|outbound|203.0.113.5"},
        {flowTo("2001:db8::1", "", 443), "[2001:db8::1]:443", "org.mozilla.firefox|outbound|2001:db8::1"},
        {flowTo("2001:db8::1", "", std::nullopt), "2001:db8::1", "org.mozilla.firefox|outbound|2001:db8::1"},
        {flowTo("203.0.113.5", "a.cdn.Example.com", 443), "a.cdn.Example.com:443",
         "org.mozilla.firefox|outbound|example.com"},
        {flowTo("203.0.113.6", "b.example.com", 80), "b.example.com:80", "org.mozilla.firefox|outbound|example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.flow.remoteEndpointDisplay(), c.display);
        EXPECT_EQ(c.flow.promptGroupKey(), c.groupKey);
    }
    BrixConnectionFlow unbundled = flowTo("203.0.113.5", "b.example.com", 443);
    // Without a bundle identifier the process name takes its place in the key, also in lower case.
    unbundled.bundleIdentifier.clear();
    EXPECT_EQ(unbundled.promptGroupKey(), "firefox-esr|outbound|example.com");

    // A flow read from JSON keeps an empty host name; it then groups and shows under its address.
    BrixConnectionFlow raw = flowTo("203.0.113.5", "", 443);
    raw.remoteHostname.clear();
    // The fallback to the address happens when the flow is asked, not only in make, so flows that
    // skipped make behave the same here.
    EXPECT_EQ(raw.effectiveRemoteHost(), "203.0.113.5");
    EXPECT_EQ(raw.remoteEndpointDisplay(), "203.0.113.5:443");
}

// One definition tells a listening port, for the sampler's record of a socket and for the flow the capture makes of
// it (whose remote end then is its own local end): both must say the same.
TEST(BrixConnectionFlowTests, ListeningPortsAndAcceptedConnections) {
    // The address and port fields feed both questions, listening and accepted, and each row states
    // only the first; the loop derives the second from it.
    struct Case {
        const char* name;
        BrixRuleDirection direction;
        const char* state;
        const char* local;
        std::int64_t localPort;
        const char* remote;
        std::int64_t remotePort;
        bool listening;
    };
    const auto in = BrixRuleDirection::inbound;
    const auto out = BrixRuleDirection::outbound;
    const std::vector<Case> cases = {
        {"a listener on every address", in, "LISTEN", "*", 22, "0.0.0.0", 22, true},
        {"a listener on one address", in, "LISTEN", "127.0.0.1", 631, "127.0.0.1", 631, true},
        {"a listener's flow, its remote end its own", in, "CLOSE", "192.0.2.1", 5353, "192.0.2.1", 5353, true},
        {"a socket with the wildcard as its remote end", in, "ESTABLISHED", "192.0.2.1", 5353, "*", 0, true},
        {"a socket with no remote address", in, "ESTABLISHED", "192.0.2.1", 5353, "", 0, true},
        {"a socket with an unspecified remote address", in, "ESTABLISHED", "192.0.2.1", 5353, "0.0.0.0", 0, true},
        {"the same in IPv6", in, "ESTABLISHED", "2001:db8::1", 5353, "::", 0, true},
        {"in brackets", in, "ESTABLISHED", "2001:db8::1", 5353, "[::]", 0, true},
        {"a connection accepted here", in, "ESTABLISHED", "192.0.2.1", 22, "192.0.2.7", 50123, false},
        {"accepted from this machine's own address", in, "ESTABLISHED", "192.0.2.1", 22, "192.0.2.1", 50123, false},
        {"an outbound socket names no listening port", out, "LISTEN", "*", 22, "0.0.0.0", 22, false},
        {"nor a connection going out", out, "ESTABLISHED", "192.0.2.1", 50123, "203.0.113.5", 443, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up by hand and not through make, so the result rests on these fields and the
        // defaults alone.
        BrixConnectionFlow flow;
        flow.direction = c.direction;
        flow.socketState = c.state;
        flow.localAddress = c.local;
        flow.localPort = c.localPort;
        flow.remoteIP = c.remote;
        flow.remotePort = c.remotePort;
        EXPECT_EQ(flow.isListeningPort(), c.listening);
        // An inbound flow is exactly one of the two, a listening port or an accepted connection;
        // an outbound flow is neither, whatever its state says.
        EXPECT_EQ(flow.isAcceptedConnection(), c.direction == in && !c.listening);
    }
}

// Three fields are optional in the saved flow, and their keys are left out when empty; the other
// 20 are written. Reading insists on those that are not optional, as the last check shows with
// socketState.
TEST(BrixConnectionFlowTests, JSONLeavesOutAbsentPortsAndThreat) {
    BrixConnectionFlow flow = flowTo("203.0.113.5", "", std::nullopt);
    // Needed because flowTo sets a local port, which would otherwise be written and raise the
    // count to 21.
    flow.localPort.reset();
    flow.verdict = ConnectionVerdict::allowed(std::nullopt, "Loopback traffic");
    json encoded = flow;
    EXPECT_EQ(encoded.size(), 20u);
    for (const char* absent : {"localPort", "remotePort", "threatCategory"}) {
        EXPECT_FALSE(encoded.contains(absent)) << absent;
    }
    EXPECT_EQ(encoded.get<BrixConnectionFlow>(), flow);

    flow.threatCategory = TelemetryThreatCategory::adTracker;
    flow.remotePort = 443;
    // Encoded again from the changed flow; the document made earlier is a separate value and does
    // not follow the flow.
    encoded = flow;
    EXPECT_EQ(encoded.at("threatCategory"), "adTracker");
    EXPECT_EQ(encoded.get<BrixConnectionFlow>(), flow);

    // Reading does not normalise: an empty host name stays empty.
    encoded["remoteHostname"] = "";
    EXPECT_EQ(encoded.get<BrixConnectionFlow>().remoteHostname, "");
    encoded.erase("socketState");
    EXPECT_NE(decodingFailure([&] { (void)encoded.get<BrixConnectionFlow>(); }), "<no error>");
}

// PendingConnectionPrompt::make takes the group key from the flow, so a caller can't pass one that
// disagrees with it. One flow has a host name and the other only an address, which covers both
// sources of the last part of the key.
TEST(PromptTests, PromptCarriesItsFlowsGroupKey) {
    const auto id = JelkUUID::random();
    for (const auto& flow : {flowTo("203.0.113.5", "www.example.com", 443), flowTo("203.0.113.5", "", 443)}) {
        SCOPED_TRACE(flow.remoteHostname);
        const auto prompt = PendingConnectionPrompt::make(id, flow, 1, date("2026-03-01T08:15:00Z"), false);
        EXPECT_EQ(prompt.groupKey, flow.promptGroupKey());
        EXPECT_EQ(prompt.flow, flow);
    }

    // Stops on a wrong size, since front and back on an empty list would be undefined.
    ASSERT_EQ(allCases<PromptScopeChoice>().size(), 4u);
    EXPECT_EQ(allCases<PromptScopeChoice>().front(), PromptScopeChoice::anyServer);
    EXPECT_EQ(allCases<PromptScopeChoice>().back(), PromptScopeChoice::exactHostAndPort);
    EXPECT_EQ(fromRawValue<PromptScopeChoice>("domainSuffix"), PromptScopeChoice::domainSuffix);
    EXPECT_EQ(fromRawValue<PromptScopeChoice>("DomainSuffix"), std::nullopt);
    EXPECT_EQ(localizedTitle(PromptScopeChoice::domainSuffix, JelkLanguage::en), "This Domain");
    EXPECT_EQ(localizedTitle(PromptScopeChoice::exactHostAndPort, JelkLanguage::tr), "Adres + Port");
}

// Checks chosen fields of the saved events, then writes each event and reads it back. Optional
// parts that are absent in the text must come out empty, not as a zero or a default case.
TEST(AuditEventTests, HandWrittenEventsDecodeAndRoundTrip) {
    const json fixture = loadFixture("audit-events.json");
    // The checks below index events 0 to 2, so a shorter fixture has to stop the test here.
    ASSERT_EQ(fixture.size(), 3u);
    std::vector<FirewallAuditEvent> events;
    for (const auto& line : fixture) {
        events.push_back(line.get<FirewallAuditEvent>());
    }
    EXPECT_EQ(events[0].verdict, ConnectionVerdict::denied(ruleA, "Block ad network"));
    EXPECT_EQ(events[0].remotePort, 443);
    EXPECT_EQ(events[0].threatCategory, TelemetryThreatCategory::adTracker);
    EXPECT_EQ(events[0].signatureStatus, SignatureTrustStatus::appleSigned);
    EXPECT_EQ(events[1].verdict, ConnectionVerdict::pendingPrompt());
    EXPECT_EQ(events[1].signatureStatus, SignatureTrustStatus::unsigned_);
    EXPECT_FALSE(events[1].remotePort.has_value());
    EXPECT_FALSE(events[1].threatCategory.has_value());
    EXPECT_EQ(events[2].verdict, ConnectionVerdict::allowed(std::nullopt, "Loopback traffic"));
    EXPECT_EQ(events[2].timestamp, date("2026-03-01T08:17:00Z"));
    // Lines written before the kernel's enforcement was recorded read as not knowing it.
    for (const FirewallAuditEvent& event : events) {
        EXPECT_FALSE(event.kernelEnforcement.has_value());
    }

    // Thirteen keys are always written. The remote port and the threat category add one each when
    // present: the first event has both and gives 15, the second has neither, the third has one of
    // them.
    const std::vector<std::size_t> keyCounts = {15, 13, 14};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const json encoded = events[i];
        EXPECT_EQ(encoded.size(), keyCounts[i]);
        EXPECT_EQ(encoded.get<FirewallAuditEvent>(), events[i]);
    }
    EXPECT_EQ(json(events[2]).at("timestamp"), "2026-03-01T08:17:00Z");
}

// The audit file's lines are written without building the JSON form; they must stay byte for byte what the JSON
// library's compact dump writes, odd text included.
TEST(AuditEventTests, LinesAreExactlyTheCompactJSONForm) {
    std::vector<FirewallAuditEvent> events = fixtureAuditEvents();
    // Starts from a new copy of the first event, so the changes do not pile up. The events made
    // here are added behind the fixture's own and go through the same loop.
    const auto varied = [&](auto change) {
        FirewallAuditEvent event = events[0];
        change(event);
        events.push_back(std::move(event));
    };
    // Quotes, backslashes and control characters have to be escaped just as the library does it.
    // The slash and the delete character are the other way round: the library writes them
    // unescaped, and so must the writer.
    varied([](FirewallAuditEvent& e) { e.processName = "quote \" back \\ slash / tab\t nl\n bell\x07 del\x7f"; });
    // Bytes that are not valid UTF-8, with a sequence cut off at the end. The library's strict
    // mode would throw on these, but a process name can hold any bytes and must not stop the log,
    // so the replacing mode is the reference.
    varied([](FirewallAuditEvent& e) { e.processName = "bad \xff\xfe UTF-8 \xc3"; });
    // Text outside ASCII, with a character that reverses the writing direction, is written as it
    // is and not as escapes.
    varied([](FirewallAuditEvent& e) { e.remoteEndpoint = "İstanbul.örnek.tr \xe2\x80\xae rtl"; });
    varied([](FirewallAuditEvent& e) { e.remotePort = -1; });
    varied([](FirewallAuditEvent& e) { e.executablePath = "/tmp/evil \xff \"copy\""; });
    // Neither a rule nor a reason: the rule's key disappears, while the empty reason is still
    // written.
    varied([](FirewallAuditEvent& e) { e.verdict = ConnectionVerdict::denied(std::nullopt, ""); });
    varied([](FirewallAuditEvent& e) { e.verdict = ConnectionVerdict::silentDenied(); });
    for (const BrixFlowKernelEnforcement enforcement :
         {BrixFlowKernelEnforcement::enforced, BrixFlowKernelEnforcement::notApplied,
          BrixFlowKernelEnforcement::outdated, BrixFlowKernelEnforcement::unknown, BrixFlowKernelEnforcement::altered,
          BrixFlowKernelEnforcement::notInAnchor, BrixFlowKernelEnforcement::droppedByKernel}) {
        varied([&](FirewallAuditEvent& e) { e.kernelEnforcement = enforcement; });
    }
    varied([](FirewallAuditEvent& e) { e = FirewallAuditEvent{}; });
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        // Starts with text already in the buffer, so that a writer that overwrites it fails. The
        // expectation also ends with the closing brace: adding the line end is left to the caller.
        std::string line = "previous line\n";
        appendAuditEventLine(line, events[i]);
        // The arguments ask for one line without indentation, for text outside ASCII to stay
        // unescaped, and for invalid bytes to be replaced instead of throwing.
        EXPECT_EQ(line, "previous line\n" + json(events[i]).dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

// What the JSON library makes of a line, as the audit reader decodes it; none where it refuses the line.
std::optional<FirewallAuditEvent> libraryReading(const std::string& line) {
    // The last argument turns off exceptions for broken JSON, which then comes back as a discarded
    // value.
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    // The text can be valid JSON and still not be an event, for example with a missing key or an
    // unknown verdict; that failure comes as an exception.
    try {
        return parsed.get<FirewallAuditEvent>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The audit lines this program writes are read in place, to the very event the JSON library reads from them; any
// other text is left to the library, and nothing the library refuses is ever read.
TEST(AuditEventTests, WrittenLinesReadInPlaceExactlyAsTheLibraryReadsThem) {
    // The variations here avoid text that needs escapes, because the reader in place declines such
    // lines; one of them is among the cases further down.
    std::vector<FirewallAuditEvent> events = fixtureAuditEvents();
    const auto varied = [&](auto change) {
        FirewallAuditEvent event = events[0];
        change(event);
        events.push_back(std::move(event));
    };
    varied([](FirewallAuditEvent& e) { e.remoteEndpoint = "İstanbul.örnek.tr \xe2\x80\xae rtl"; });
    varied([](FirewallAuditEvent& e) { e.executablePath = "/usr/bin/curl"; });
    varied([](FirewallAuditEvent& e) { e.verdict = ConnectionVerdict::denied(std::nullopt, ""); });
    varied([](FirewallAuditEvent& e) { e.verdict = ConnectionVerdict::signatureMismatchBlocked(); });
    varied([](FirewallAuditEvent& e) { e.remotePort = 0; });
    varied([](FirewallAuditEvent& e) { e.kernelEnforcement = BrixFlowKernelEnforcement::notApplied; });
    varied([](FirewallAuditEvent& e) {
        e.kernelEnforcement = BrixFlowKernelEnforcement::enforced;
        e.executablePath = "/usr/bin/curl";
    });
    varied([](FirewallAuditEvent& e) { e = FirewallAuditEvent{}; });
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        appendAuditEventLine(line, events[i]);
        const auto read = readWrittenAuditEventLine(line);
        // Stops here when the line was not read, because the next check dereferences the result.
        ASSERT_TRUE(read.has_value()) << line;
        // Two references on purpose: equality with the event shows that nothing was lost, and
        // equality with the library's reading shows that both ways of reading agree.
        EXPECT_EQ(*read, events[i]);
        EXPECT_EQ(read, libraryReading(line));
    }

    // Lines the writer does not write (text that needs escapes among them): whatever is read in place is what the
    // library reads, and a line it refuses is not read.
    std::string written;
    appendAuditEventLine(written, events[0]);
    // Changes the first occurrence in a copy of the written line. A text that is not found fails
    // the test, because the row would otherwise run on the undamaged line and prove nothing.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string line = written;
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    std::string escapedText;
    appendAuditEventLine(escapedText, [&] {
        FirewallAuditEvent event = events[0];
        event.processName = "quote \" back \\ slash tab\t";
        return event;
    }());
    const std::string lowerID = [&] {
        std::string id = events[0].id.uuidString();
        for (char& c : id) {
            // Only the letters A to F change; digits and hyphens stay, so the identifier keeps its
            // value and length.
            c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return replaced(events[0].id.uuidString(), id);
    }();
    struct Case {
        const char* label;
        std::string line;
        // False means that the reader in place hands the line over, not that the line is bad. A
        // space after a colon is valid JSON that the library reads, while a day such as 30
        // February is not acceptable to either.
        bool readInPlace;
    };
    // The first event ends in "}}}", which closes the payload, the verdict and the event in turn.
    // Replacing it with "}},"zzz":null}" therefore adds a member to the event, and with
    // "},"silentDenied":{}}}" adds a second case to the verdict. The negative port shows that the
    // reader is narrower than the writer, which does write such numbers.
    const std::vector<Case> cases = {
        {"text with escapes", escapedText, false},
        {"identifier in lower case", lowerID, true},
        {"a space after a colon", replaced("\"direction\":", "\"direction\": "), false},
        {"an unknown member first", replaced("{\"bundleIdentifier\"", "{\"aaa\":1,\"bundleIdentifier\""), false},
        {"a member the event has not", replaced("}}}", "}},\"zzz\":null}"), false},
        {"line end of another system", written + "\r", false},
        {"trailing text", written + "x", false},
        {"port with a fraction", replaced("\"remotePort\":443", "\"remotePort\":443.0"), false},
        {"port with a leading zero", replaced("\"remotePort\":443", "\"remotePort\":0443"), false},
        {"port beyond 64 bits", replaced("\"remotePort\":443", "\"remotePort\":99999999999999999999"), false},
        {"negative port", replaced("\"remotePort\":443", "\"remotePort\":-443"), false},
        {"raw tab in text", replaced("\"regionCode\":\"", "\"regionCode\":\"\t"), false},
        {"timestamp with a fraction", replaced("Z\",\"transportProtocol", ".5Z\",\"transportProtocol"), false},
        {"day outside its month", replaced("2026-03-01T", "2026-02-30T"), false},
        {"status outside its raw values", replaced("\"appleSigned\"", "\"AppleSigned\""), false},
        {"enforcement outside its raw values",
         replaced("\"matchedRuleName\"", "\"kernelEnforcement\":\"loaded\",\"matchedRuleName\""), false},
        {"enforcement as a flag", replaced("\"matchedRuleName\"", "\"kernelEnforcement\":true,\"matchedRuleName\""),
         false},
        {"verdict with two cases", replaced("}}}", "},\"silentDenied\":{}}}"), false},
        {"verdict without its reason", replaced("\"reason\":\"Block ad network\",", ""), false},
        {"unfinished line", written.substr(0, written.size() - 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto read = readWrittenAuditEventLine(c.line);
        EXPECT_EQ(read.has_value(), c.readInPlace) << c.line;
        if (read) {
            // Reached only for lines read in place. Their value has to match the library's, so a
            // line that the library refuses fails here as well.
            EXPECT_EQ(read, libraryReading(c.line));
        }
    }
}

// Covers decoding through the JSON library, where one bad field fails the event as a whole and no
// partly filled event comes out.
TEST(AuditEventTests, DamagedLinesFailAsAWhole) {
    // The second event has neither a port nor a threat category, so the rows for those add the
    // key. An optional field that is present but wrong must fail and not be taken as absent.
    const json good = loadFixture("audit-events.json").at(1);
    struct Case {
        const char* label;
        std::function<void(json&)> damage;
    };
    const std::vector<Case> cases = {
        {"missing providerLabel", [](json& j) { j.erase("providerLabel"); }},
        {"missing verdict", [](json& j) { j.erase("verdict"); }},
        {"status outside its raw values", [](json& j) { j["signatureStatus"] = "Unsigned"; }},
        {"threat category outside its raw values", [](json& j) { j["threatCategory"] = "malware"; }},
        {"verdict with two cases",
         [](json& j) { j["verdict"] = json::parse(R"({"pendingPrompt":{},"silentDenied":{}})"); }},
        {"timestamp with a fraction", [](json& j) { j["timestamp"] = "2026-03-01T08:16:30.250Z"; }},
        {"port as text", [](json& j) { j["remotePort"] = "443"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Copied for each row, so that the failure belongs to this damage alone.
        json damaged = good;
        c.damage(damaged);
        EXPECT_NE(decodingFailure([&] { (void)damaged.get<FirewallAuditEvent>(); }), "<no error>");
    }
}

TEST(StatusRecordTests, DefaultsAndEquality) {
    // The default is not zero throughout: the last of the nine values starts at 100.
    EXPECT_EQ(BrixStatistics{}, (BrixStatistics{0, 0, 0, 0, 0, 0, 0, 0, 100}));
    PFAnchorStatus unvalidated{"com.quillmoss.harbrix", true, 3, std::nullopt, "", ""};
    PFAnchorStatus failed = unvalidated;
    // Not validated yet and validation failed are different states, so an empty flag must not
    // compare equal to false.
    failed.lastValidationPassed = false;
    EXPECT_NE(unvalidated, failed);
}

// The kernel enforces the rules only while it was seen to hold, as loaded, the table of the anchor the current
// rules compile to; a table that no longer holds what its anchor loaded (emptied, an accept put ahead of the drops)
// is altered; a refused or failed read proves nothing either way.
TEST(KernelEnforcementTests, FollowsTheLastReadTheTablesRulesAndTheLoadedAnchorsText) {
    using Read = PFKernelStateRead;
    // Stands for what the current rules compile to. The row for older rules loads only its first
    // line, so the loaded text differs while the table still matches its anchor.
    const std::string current = "pass quick on lo all\nblock drop out quick to 192.0.2.7\n";
    struct Case {
        const char* label;
        Read read;
        bool loaded;
        std::string loadedText;
        bool matchesAnchor;
        BrixKernelTableState expected;
        const char* raw; // also the raw value of the connection's value that restates it
    };
    // The rows fix an order of questions. A read that did not succeed gives unknown, even though
    // nothing is marked as loaded; then not loaded gives notApplied; then a table that differs
    // from its anchor gives altered; only after that does the loaded text decide between enforced
    // and outdated. The unreadable file shows why the order matters: its empty text differs from
    // the current rules, yet the answer is altered, not outdated.
    const Case cases[] = {
        {"loaded from the current rules", Read::seen, true, current, true, BrixKernelTableState::enforced, "enforced"},
        {"loaded from older rules", Read::seen, true, "pass quick on lo all\n", true, BrixKernelTableState::outdated,
         "outdated"},
        {"loaded from the current rules, then emptied", Read::seen, true, current, false, BrixKernelTableState::altered,
         "altered"},
        {"loaded, its file unreadable", Read::seen, true, "", false, BrixKernelTableState::altered, "altered"},
        {"not loaded", Read::seen, false, "", false, BrixKernelTableState::notApplied, "notApplied"},
        {"not read yet", Read::notRead, false, "", false, BrixKernelTableState::unknown, "unknown"},
        {"read refused", Read::refused, false, "", false, BrixKernelTableState::unknown, "unknown"},
        {"read failed", Read::failed, false, "", false, BrixKernelTableState::unknown, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PFAnchorStatus status;
        status.generatedRuleset = current;
        status.kernelStateRead = c.read;
        // The row's loaded flag goes into isPFEnabled, the field that tells notApplied from the
        // states of a loaded table.
        status.isPFEnabled = c.loaded;
        status.loadedRuleset = c.loadedText;
        status.loadedRulesMatchAnchor = c.matchesAnchor;
        EXPECT_EQ(kernelTableState(status), c.expected);
        EXPECT_EQ(rawValue(c.expected), c.raw);
        // The table's state and the connection's value are separate enumerations that must keep
        // the same texts for these five states, so renaming one means renaming the other.
        EXPECT_EQ(rawValue(flowKernelEnforcement(c.expected)), c.raw);
    }
}

// A connection's value is written in audit lines: every text ever written reads back as the value it was written
// for, and nothing else reads at all.
TEST(KernelEnforcementTests, AConnectionsValueReadsBackFromEveryTextWritten) {
    using E = BrixFlowKernelEnforcement;
    // The texts are spelled out instead of being taken from rawValue, so a renamed value fails
    // here; lines already in a log would no longer read back under the new name. The last two
    // values have no counterpart in the table states tested above.
    const std::pair<const char*, E> written[] = {
        {"enforced", E::enforced},
        {"notApplied", E::notApplied},
        {"outdated", E::outdated},
        {"unknown", E::unknown},
        {"altered", E::altered},
        {"notInAnchor", E::notInAnchor},
        {"droppedByKernel", E::droppedByKernel},
    };
    for (const auto& [raw, value] : written) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(fromRawValue<E>(raw), value);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(json(value), json(raw));
    }
    // Unknown is a value of its own, written as such. It is not what an unreadable text turns
    // into: a wrong capital or an empty string gives no value.
    EXPECT_FALSE(fromRawValue<E>("NotInAnchor"));
    EXPECT_FALSE(fromRawValue<E>(""));
}
