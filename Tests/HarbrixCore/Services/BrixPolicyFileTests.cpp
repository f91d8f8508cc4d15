// The policy file's fast writer and reader against the JSON library's tree, which defines the file: the same
// bytes out, the same snapshot or the same failure message in.

#include "HarbrixCore/Models/BrixRuleFields.h"
#include "HarbrixCore/Services/BrixPolicyFile.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

// Parts are read on this many threads whatever the machine's load, so that the side-by-side reading is tested on
// a busy machine too.
constexpr std::size_t sideBySide = 4;

std::string libraryText(const BrixPolicySnapshot& snapshot) {
    return nlohmann::json(snapshot).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Every optional member, every case of every payload enumeration, and text that needs escaping or replacing.
BrixPolicySnapshot richSnapshot() {
    BrixPolicySnapshot snapshot = BrixStoreService::defaultSnapshot(sys_days{2026y / March / 1} + 10h);
    const jelk::TimePoint at = sys_days{2026y / March / 1} + 10h;
    const BrixEndpointScope scopes[] = {BrixEndpointScope::anyHost(), BrixEndpointScope::exactHost("a.example"),
                                        BrixEndpointScope::domainSuffix("example.org"),
                                        BrixEndpointScope::cidr("10.0.0.0/8")};
    const BrixPortScope ports[] = {BrixPortScope::anyPort(), BrixPortScope::exact(443),
                                   BrixPortScope::range(9000, 8000)};
    const BrixRuleLifetime lifetimes[] = {BrixRuleLifetime::forever(), BrixRuleLifetime::untilQuit(),
                                          BrixRuleLifetime::once(), BrixRuleLifetime::minutes(90)};
    const std::string names[] = {"plain",
                                 "quote \" backslash \\ slash /",
                                 "tab\tnew\nline\rfeed\f\b",
                                 std::string("nul \0 unit \x1F del \x7F\0", 19),
                                 "ünïcödé 🌍 İ",
                                 "bad \xC3\x28 \xFF",
                                 ""};
    int i = 0;
    for (const auto& name : names) {
        BrixRule rule;
        rule.id = JelkUUID::random();
        rule.name = name;
        rule.isEnabled = i % 2 == 0;
        rule.priority = i == 0 ? std::numeric_limits<std::int64_t>::max() : -i;
        rule.processPattern = i % 3 == 0 ? "*" : name;
        rule.requireValidSignature = i % 2 == 1;
        rule.direction = i % 2 == 0 ? BrixRuleDirection::outbound : BrixRuleDirection::inbound;
        rule.action = i % 2 == 0 ? BrixRuleAction::deny : BrixRuleAction::allow;
        rule.endpointScope = scopes[i % 4];
        rule.portScope = ports[i % 3];
        rule.transportProtocol = i % 2 == 0 ? BrixTransportProtocol::tcp : BrixTransportProtocol::any;
        rule.lifetime = lifetimes[i % 4];
        rule.allowInLockdown = i % 3 == 1;
        rule.hitCount = i * 1000;
        rule.createdAt = at + seconds(i);
        rule.notes = name + " notes";
        if (i % 2 == 1) {
            rule.executablePath = "/usr/bin/" + name;
            rule.bundleIdentifier = "org.example." + name;
            rule.signingIdentifier = name;
            rule.teamIdentifier = "TEAM";
            rule.expiresAt = *jelkParseISO8601("2300-01-01T00:00:00Z");
            rule.profileID = FirewallProfile::homeProfileID;
            rule.lastMatchedAt = at + hours(i);
            rule.sourcePackID = "pack.trackers.ads";
        }
        snapshot.rules.push_back(rule);
        ++i;
    }
    return snapshot;
}

// `text` as an open file at its start (in memory: nothing is left behind).
class MemoryFile {
public:
    explicit MemoryFile(const std::string& text) : fd_(::memfd_create("policy", MFD_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Hundreds of rules (or `count`), one of them longer than a part, so that parts start and stop between rules
// everywhere.
BrixPolicySnapshot largeSnapshot(int count = 300) {
    BrixPolicySnapshot large = richSnapshot();
    large.rules.pop_back();
    large.rules.erase(large.rules.begin() + 9); // text that is not valid UTF-8 would not read back unchanged
    const std::vector<BrixRule> kinds = large.rules;
    for (int i = 0; i < count; ++i) {
        BrixRule rule = kinds[static_cast<std::size_t>(i) % kinds.size()];
        rule.id = JelkUUID::random();
        rule.name = "Rule " + std::to_string(i);
        if (i == 150) {
            rule.notes = std::string(5000, 'n');
        }
        large.rules.push_back(rule);
    }
    return large;
}

} // namespace

TEST(BrixPolicyFile, WritesWhatTheLibraryWrites) {
    BrixPolicySnapshot empty = richSnapshot();
    empty.rules.clear();
    for (const auto& snapshot : {richSnapshot(), empty, BrixStoreService::defaultSnapshot()}) {
        EXPECT_EQ(BrixPolicyFile::encode(snapshot), libraryText(snapshot));
    }
}

TEST(BrixPolicyFile, ReadsWhatTheTreeReaderReads) {
    const BrixPolicySnapshot rich = richSnapshot();
    const std::string written = BrixPolicyFile::encode(rich);
    // Edits start from a file whose text all reads back unchanged (no replaced bytes).
    BrixPolicySnapshot valid = rich;
    valid.rules.pop_back();                     // empty text
    valid.rules.erase(valid.rules.begin() + 9); // the invalid UTF-8
    const std::string validText = BrixPolicyFile::encode(valid);
    const auto edit = [&](const std::function<void(nlohmann::json&)>& change) {
        auto json = nlohmann::json::parse(validText);
        change(json);
        return json.dump(2);
    };
    const auto replaceFirst = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The same inside the rules list (the profiles before it are laid out alike).
    const auto replaceInRules = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from, text.find("\"rules\": ["));
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The first rule as written, and a file whose only rules list written as the writer lays it out (two spaces
    // in, on a line of its own) stands inside a profile, while the policy's own list is empty.
    const std::size_t firstRule = written.find("\n    {", written.find("\"rules\": ["));
    const std::string ruleText = written.substr(firstRule, written.find("\n    }", firstRule) + 6 - firstRule);
    const std::string listInProfile =
        replaceFirst(edit([](auto& j) { j["rules"] = nlohmann::json::array(); }), "\n      \"autoBlockTelemetry\"",
                     "\n  \"rules\": [" + ruleText + "\n  ],\n      \"autoBlockTelemetry\"");
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"as written", written},
        {"compact", nlohmann::json::parse(edit([](auto&) {})).dump()},
        {"unknown member", edit([](auto& j) { j["rules"][0]["colour"] = "red"; })},
        {"unknown top-level member", edit([](auto& j) { j["version"] = 2; })},
        {"missing member", edit([](auto& j) { j["rules"][1].erase("notes"); })},
        {"null optional", edit([](auto& j) { j["rules"][1]["executablePath"] = nullptr; })},
        {"null required", edit([](auto& j) { j["rules"][1]["name"] = nullptr; })},
        {"string for a number", edit([](auto& j) { j["rules"][0]["priority"] = "10"; })},
        {"whole float", edit([](auto& j) { j["rules"][0]["hitCount"] = 15.0; })},
        {"fraction", edit([](auto& j) { j["rules"][0]["hitCount"] = 15.5; })},
        {"number too big", edit([](auto& j) { j["rules"][0]["hitCount"] = 18446744073709551615ull; })},
        {"unknown direction", edit([](auto& j) { j["rules"][2]["direction"] = "sideways"; })},
        {"two cases", edit([](auto& j) { j["rules"][0]["portScope"]["anyPort"] = nlohmann::json::object(); })},
        {"no case", edit([](auto& j) { j["rules"][0]["lifetime"] = nlohmann::json::object(); })},
        {"payload not an object", edit([](auto& j) {
             j["rules"][0]["endpointScope"] = {{"anyHost", 1}};
         })},
        {"extra payload member", edit([](auto& j) { j["rules"][0]["endpointScope"]["domainSuffix"]["_1"] = "x"; })},
        {"missing payload member", edit([](auto& j) { j["rules"][6]["portScope"]["range"].erase("_1"); })},
        {"bad UUID", edit([](auto& j) { j["rules"][0]["id"] = "not-a-uuid"; })},
        {"lower-case UUID", edit([](auto& j) { j["rules"][0]["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; })},
        {"UUID with a letter past F",
         edit([](auto& j) { j["rules"][0]["id"] = "E621E1F8-C36C-495A-93FC-0C247A3E6E5G"; })},
        {"UUID with a hyphen moved",
         edit([](auto& j) { j["rules"][0]["id"] = "E621E1F8C-36C-495A-93FC-0C247A3E6E5F"; })},
        {"day outside its month", edit([](auto& j) { j["rules"][0]["createdAt"] = "2026-04-31T10:00:00Z"; })},
        {"leap day", edit([](auto& j) { j["rules"][0]["createdAt"] = "2028-02-29T23:59:59Z"; })},
        {"hour 24", edit([](auto& j) { j["rules"][0]["createdAt"] = "2026-03-01T24:00:00Z"; })},
        {"fractional date", edit([](auto& j) { j["rules"][0]["createdAt"] = "2026-03-01T10:00:00.5Z"; })},
        {"offset date", edit([](auto& j) { j["rules"][0]["createdAt"] = "2026-03-01T12:00:00+02:00"; })},
        {"rules not an array", edit([](auto& j) { j["rules"] = nlohmann::json::object(); })},
        {"rule not an object", edit([](auto& j) { j["rules"][0] = 7; })},
        {"settings missing", edit([](auto& j) { j.erase("settings"); })},
        {"bad profile", edit([](auto& j) { j["profiles"][0]["id"] = 5; })},
        {"escaped member name", replaceFirst(written, "\"name\":", "\"n\\u0061me\":")},
        {"escaped text", replaceFirst(written, "\"plain\"", "\"pl\\u0061in \\ud83c\\udf0d\"")},
        {"duplicate member", replaceFirst(written, "\"name\": \"plain\"", "\"name\": 5, \"name\": \"plain\"")},
        {"duplicate top-level member", replaceFirst(written, "\"rules\": [", "\"rules\": [], \"rules\": [")},
        {"invalid UTF-8", replaceFirst(written, "plain", "pl\xC3\x28in")},
        {"raw tab in text", replaceFirst(written, "\"plain\"", "\"pl\tain\"")},
        {"raw tab in escaped text", replaceFirst(written, "\"plain\"", "\"p\\\"l\tain\"")},
        {"broken literal in a known member", replaceFirst(written, "\"isEnabled\": true", "\"isEnabled\": tru")},
        {"trailing text", written + "{}"},
        {"byte order mark", "\xEF\xBB\xBF" + written},
        {"not an object", "[]"},
        {"empty", ""},
        {"cut short", written.substr(0, written.size() / 2)},
        // Where the rules list is cut into batches.
        {"no rules", edit([](auto& j) { j["rules"] = nlohmann::json::array(); })},
        {"brackets and commas in text", edit([](auto& j) { j["rules"][1]["notes"] = "}],[{\"rules\": [,"; })},
        {"a member named rules inside another", edit([](auto& j) {
             j["zones"] = {{"rules", {1, 2}}};
         })},
        {"comma before the first rule", replaceFirst(written, "\"rules\": [", "\"rules\": [,")},
        {"comma after the last rule", replaceFirst(written, "\n  ],\n  \"settings\"", ",\n  ],\n  \"settings\"")},
        {"two commas between rules", replaceInRules(written, "},\n    {", "},\n  ,  {")},
        {"unclosed rule", replaceInRules(written, "},\n    {", ",\n    {")},
        {"escaped rules member name", replaceFirst(written, "\"rules\":", "\"rul\\u0065s\":")},
        // Read straight from the written layout.
        {"leading zero", replaceInRules(validText, "\"hitCount\": 0,", "\"hitCount\": 00,")},
        {"minus zero", replaceInRules(validText, "\"hitCount\": 0,", "\"hitCount\": -0,")},
        {"exponent", replaceInRules(validText, "\"hitCount\": 0,", "\"hitCount\": 0e1,")},
        {"smallest and largest integers", edit([](auto& j) {
             j["rules"][1]["priority"] = std::numeric_limits<std::int64_t>::min();
             j["rules"][2]["hitCount"] = std::numeric_limits<std::int64_t>::max();
         })},
        {"integer one past the largest",
         replaceInRules(validText, "\"hitCount\": 0,", "\"hitCount\": 9223372036854775808,")},
        {"twenty digits", replaceInRules(validText, "\"hitCount\": 0,", "\"hitCount\": 10000000000000000000,")},
        {"capitalised literal", replaceInRules(validText, "\"isEnabled\": true", "\"isEnabled\": True")},
        {"null where the writer leaves a member out", edit([](auto& j) { j["rules"][0]["profileID"] = nullptr; })},
        {"members out of order", replaceInRules(validText, "\"action\": \"deny\",\n      \"allowInLockdown\": false",
                                                "\"allowInLockdown\": false,\n      \"action\": \"deny\"")},
        {"a tab before a member", replaceInRules(validText, ",\n      \"name\"", ",\n\t\"name\"")},
        {"two-digit hour", replaceInRules(validText, "T10:00:00Z", "T1:00:00Z")},
        {"escaped quote in an identifier", replaceInRules(validText, "\"id\": \"", "\"id\": \"\\\"")},
        {"a rules list inside a profile", listInProfile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = BrixPolicyFile::decodeThroughTree(c.text);
        for (const bool spare : {false, true}) {
            std::string bytes = c.text;
            if (spare) {
                bytes.reserve(bytes.size() + 64);
            } else {
                bytes.shrink_to_fit();
            }
            // Every rule a batch of its own, a few rules a batch, and the whole list in one.
            for (const std::size_t batch : {std::size_t{1}, std::size_t{1500}, BrixPolicyFile::defaultRuleBatchBytes}) {
                SCOPED_TRACE(batch);
                const auto decoded = BrixPolicyFile::decode(bytes, batch);
                EXPECT_EQ(decoded.snapshot, expected.snapshot);
                EXPECT_EQ(decoded.failure, expected.failure);
            }
        }
    }
    // The same from an open file, a few bytes at a time up to the default: the written layout straight into the
    // records, anything else read again whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = BrixPolicyFile::decodeThroughTree(c.text);
        // Pieces read and parts read side by side, from tiny to the defaults (a part cut inside the profiles
        // sends the file to the general reader, which must then read it the same).
        const std::pair<std::size_t, std::size_t> readings[] = {
            {1, BrixPolicyFile::defaultSegmentBytes},
            {16, 64},
            {1500, 700},
            {16, 2500},
            {BrixPolicyFile::defaultReadChunkBytes, BrixPolicyFile::defaultSegmentBytes}};
        for (const auto& [chunk, segment] : readings) {
            SCOPED_TRACE(testing::Message() << chunk << " " << segment);
            const MemoryFile file(c.text);
            std::error_code readError;
            const auto decoded =
                BrixPolicyFile::decodeFile(file.fd(), c.text.size(), readError, chunk, segment, sideBySide);
            EXPECT_FALSE(readError);
            EXPECT_EQ(decoded.snapshot, expected.snapshot);
            EXPECT_EQ(decoded.failure, expected.failure);
            if (std::string_view(c.name) == "as written" && segment == BrixPolicyFile::defaultSegmentBytes) {
                EXPECT_TRUE(decoded.streamed);
            }
        }
    }
    // The written form reads back as the snapshot it was written from.
    EXPECT_EQ(BrixPolicyFile::decode(BrixPolicyFile::encode(valid)).snapshot, valid);
}

// A member that one reader or writer left out would send every load to the general reader without changing its
// result: each path must read a rule whose every member differs from its default, by itself.
TEST(BrixPolicyFile, EveryPathReadsEveryMemberOfARule) {
    const jelk::TimePoint at = sys_days{2026y / March / 1} + 10h;
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "name";
    rule.isEnabled = false;
    rule.priority = 7;
    rule.processPattern = "firefox";
    rule.executablePath = "/usr/bin/firefox";
    rule.bundleIdentifier = "org.mozilla.firefox";
    rule.signingIdentifier = "firefox";
    rule.teamIdentifier = "TEAM";
    rule.requireValidSignature = true;
    rule.direction = BrixRuleDirection::both;
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::domainSuffix("example.org");
    rule.portScope = BrixPortScope::range(8000, 9000);
    rule.transportProtocol = BrixTransportProtocol::udp;
    rule.lifetime = BrixRuleLifetime::minutes(30);
    rule.expiresAt = at + hours(2);
    rule.profileID = FirewallProfile::homeProfileID;
    rule.allowInLockdown = true;
    rule.hitCount = 12;
    rule.lastMatchedAt = at + hours(1);
    rule.createdAt = at;
    rule.notes = "notes";
    rule.sourcePackID = "pack.trackers.ads";
    const BrixRule defaults;
    BrixRuleFields::forEachInKeyOrder([&](auto row) {
        constexpr std::size_t I = decltype(row)::value;
        EXPECT_NE(BrixRuleFields::member<I>(rule), BrixRuleFields::member<I>(defaults)) << BrixRuleFields::key<I>;
    });

    BrixPolicySnapshot snapshot = BrixStoreService::defaultSnapshot(at);
    snapshot.rules = {rule, rule};
    snapshot.rules[1].id = JelkUUID::random();
    const std::string written = BrixPolicyFile::encode(snapshot);
    EXPECT_EQ(written, libraryText(snapshot));
    EXPECT_EQ(nlohmann::json(rule).get<BrixRule>(), rule);
    EXPECT_EQ(BrixPolicyFile::decodeThroughTree(written).snapshot, snapshot);
    // The written layout and another one, read by the general fast reader.
    for (const std::string& text : {written, nlohmann::json::parse(written).dump()}) {
        const auto decoded = BrixPolicyFile::decode(text);
        EXPECT_TRUE(decoded.fast);
        EXPECT_EQ(decoded.snapshot, snapshot);
    }
    // The written layout read straight from the file.
    const MemoryFile file(written);
    std::error_code readError;
    const auto streamed = BrixPolicyFile::decodeFile(file.fd(), written.size(), readError);
    EXPECT_FALSE(readError);
    EXPECT_TRUE(streamed.streamed);
    EXPECT_TRUE(streamed.fast);
    EXPECT_EQ(streamed.snapshot, snapshot);
}

// The reader of the written form checks dates and the names of cases in place, without the calendar or the
// model's own lookups: it must take what they take, with the same value, and leave the rest to them.
TEST(BrixPolicyFile, ReadsWrittenDatesAndCaseNamesAsTheTreeReaderDoes) {
    const jelk::TimePoint at = sys_days{2026y / March / 1} + 10h;
    BrixPolicySnapshot snapshot = BrixStoreService::defaultSnapshot(at);
    BrixRule rule = snapshot.rules.front();
    rule.createdAt = at;
    rule.direction = BrixRuleDirection::both;
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::exactHost("a.example");
    rule.portScope = BrixPortScope::exact(443);
    rule.transportProtocol = BrixTransportProtocol::udp;
    rule.lifetime = BrixRuleLifetime::untilQuit();
    snapshot.rules = {rule};
    const std::string written = BrixPolicyFile::encode(snapshot);
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = written;
        const auto found = text.find(from, text.find("\"rules\": ["));
        EXPECT_NE(found, std::string::npos) << from;
        return found == std::string::npos ? text : text.replace(found, from.size(), to);
    };
    const auto createdAt = [&](const std::string& date) {
        return replaced("\"createdAt\": \"2026-03-01T10:00:00Z\"", "\"createdAt\": \"" + date + "\"");
    };
    struct Case {
        const char* name;
        std::string text;
        // The written form itself: its own reader takes it.
        bool written;
    };
    const Case cases[] = {
        {"leap day of a year divisible by 400", createdAt("2000-02-29T00:00:00Z"), true},
        {"leap day of a year divisible by 4", createdAt("2024-02-29T23:59:59Z"), true},
        {"leap day of a century", createdAt("1900-02-29T00:00:00Z"), false},
        {"leap day of a common year", createdAt("2023-02-29T12:00:00Z"), false},
        {"last day of a short month", createdAt("2026-04-30T00:00:00Z"), true},
        {"day after the last of a short month", createdAt("2026-04-31T00:00:00Z"), false},
        {"day 32", createdAt("2026-12-32T00:00:00Z"), false},
        {"day 0", createdAt("2026-01-00T00:00:00Z"), false},
        {"month 0", createdAt("2026-00-10T00:00:00Z"), false},
        {"month 13", createdAt("2026-13-10T00:00:00Z"), false},
        {"before 1970", createdAt("1969-12-31T23:59:59Z"), true},
        {"first day of year 0", createdAt("0000-01-01T00:00:00Z"), false},
        {"leap day of year 0", createdAt("0000-02-29T00:00:00Z"), false},
        {"first day of March in year 0", createdAt("0000-03-01T00:00:00Z"), false},
        {"last day of year 9999", createdAt("9999-12-31T23:59:59Z"), true},
        {"escaped action", replaced("\"action\": \"deny\"", "\"action\": \"d\\u0065ny\""), true},
        {"action with a letter more", replaced("\"action\": \"deny\"", "\"action\": \"denyx\""), false},
        {"action with a letter less", replaced("\"action\": \"deny\"", "\"action\": \"den\""), false},
        {"direction in capitals", replaced("\"direction\": \"both\"", "\"direction\": \"BOTH\""), false},
        {"protocol with a space", replaced("\"transportProtocol\": \"udp\"", "\"transportProtocol\": \"udp \""), false},
        {"case with a letter more", replaced("\"exactHost\": {", "\"exactHostx\": {"), false},
        {"case with a letter less", replaced("\"exact\": {", "\"exac\": {"), false},
        {"escaped case", replaced("\"untilQuit\": {", "\"untilQuit\\u0020\": {"), false},
        {"case named as another's start", replaced("\"untilQuit\": {", "\"once\": {"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = BrixPolicyFile::decodeThroughTree(c.text);
        const MemoryFile file(c.text);
        std::error_code readError;
        const auto decoded = BrixPolicyFile::decodeFile(file.fd(), c.text.size(), readError);
        EXPECT_FALSE(readError);
        EXPECT_EQ(decoded.snapshot, expected.snapshot);
        EXPECT_EQ(decoded.failure, expected.failure);
        if (c.written) {
            EXPECT_TRUE(expected.snapshot.has_value());
            EXPECT_TRUE(decoded.streamed);
        }
    }
}

TEST(BrixPolicyFile, ReadsALargeWrittenFileInPartsSideBySide) {
    const BrixPolicySnapshot large = largeSnapshot();
    // And a few rules, one of which spans several parts: the parts inside it have no rule of their own.
    BrixPolicySnapshot spanning = large;
    spanning.rules.resize(12);
    spanning.rules[10].notes = std::string(300'000, 'n');
    for (const auto& policy : {large, spanning}) {
        const std::string text = BrixPolicyFile::encode(policy);
        BrixPolicySnapshot withoutRules = policy;
        withoutRules.rules.clear();
        std::size_t rulesBegin = 0;
        std::size_t rulesEnd = 0;
        BrixPolicyFile::encode(policy, &rulesBegin, &rulesEnd);
        for (const std::size_t segment : {std::size_t{1000}, std::size_t{30000}, text.size() / 2}) {
            for (const std::size_t chunk :
                 {std::size_t{16}, std::size_t{1500}, BrixPolicyFile::defaultReadChunkBytes}) {
                // Rules kept, and rules only checked and counted (each part then reads its rules unplaced).
                for (const bool keepRules : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << policy.rules.size() << " " << chunk << " " << segment << " " << keepRules);
                    const MemoryFile file(text);
                    std::error_code readError;
                    const auto decoded = BrixPolicyFile::decodeFile(file.fd(), text.size(), readError, chunk, segment,
                                                                    sideBySide, keepRules);
                    EXPECT_FALSE(readError);
                    EXPECT_TRUE(decoded.streamed);
                    EXPECT_EQ(decoded.snapshot, keepRules ? policy : withoutRules);
                    EXPECT_EQ(decoded.ruleCount, policy.rules.size());
                    EXPECT_EQ(decoded.rulesContents, (std::pair<std::uint64_t, std::uint64_t>(rulesBegin, rulesEnd)));
                }
            }
        }
    }
}

// Thousands of rules: those the other threads read are moved onto the end of the one list. Every rule arrives whole
// and in its place, however many parts the file is cut into.
TEST(BrixPolicyFile, ReadsThousandsOfRulesInPartsInTheirOrder) {
    const BrixPolicySnapshot policy = largeSnapshot(12'000);
    const std::string text = BrixPolicyFile::encode(policy);
    const MemoryFile file(text);
    for (const std::size_t parts : {std::size_t{4}, std::size_t{32}}) {
        SCOPED_TRACE(parts);
        std::error_code readError;
        const auto decoded =
            BrixPolicyFile::decodeFile(file.fd(), text.size(), readError, BrixPolicyFile::defaultReadChunkBytes,
                                       text.size() / parts, sideBySide, true);
        EXPECT_FALSE(readError);
        EXPECT_TRUE(decoded.streamed);
        EXPECT_EQ(decoded.snapshot, policy);
    }
}

// A rule that does not decode fails the whole file, wherever it stands among the parts, also when the rules are
// only checked: a damaged policy is reported, never counted as sound.
TEST(BrixPolicyFile, FindsADamagedRuleInAnyPartWhenOnlyChecking) {
    const BrixPolicySnapshot large = largeSnapshot();
    const std::string text = BrixPolicyFile::encode(large);
    const std::string action = "\"action\": \"";
    const std::size_t first = text.find(action);
    const std::size_t last = text.rfind(action);
    const std::size_t middle = text.find(action, text.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    // An unknown action (valid JSON the model refuses) and a broken layout (not JSON at all).
    for (const std::size_t at : {first, middle, last}) {
        for (const std::string& damage : {std::string("bogus"), std::string("\n\"")}) {
            std::string damaged = text;
            damaged.insert(at + action.size(), damage);
            const auto expected = BrixPolicyFile::decodeThroughTree(damaged);
            ASSERT_FALSE(expected.snapshot);
            for (const std::size_t segment : {std::size_t{1000}, damaged.size() / 3}) {
                SCOPED_TRACE(testing::Message() << at << " " << damage << " " << segment);
                const MemoryFile file(damaged);
                std::error_code readError;
                const auto decoded =
                    BrixPolicyFile::decodeFile(file.fd(), damaged.size(), readError,
                                               BrixPolicyFile::defaultReadChunkBytes, segment, sideBySide, false);
                EXPECT_FALSE(readError);
                EXPECT_FALSE(decoded.snapshot);
                EXPECT_EQ(decoded.failure, expected.failure);
            }
        }
    }
}

// A process that may start no more threads (its user's process limit, a pids cgroup) reads a file meant for parts
// side by side on its own thread, to the same result, rather than ending with an uncaught error.
TEST(BrixPolicyFile, ReadsOnItsOwnThreadWhenNoOtherCanStart) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor: the file is read in one part anyway";
    }
    const BrixPolicySnapshot large = largeSnapshot();
    const std::string text = BrixPolicyFile::encode(large);
    const MemoryFile file(text);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root is not held by the process limit: the child becomes a user that has no other process.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
            ::_exit(3);
        }
        try {
            std::thread([] {}).join();
            ::_exit(2);
        } catch (const std::system_error&) {
        }
        int outcome = 4;
        try {
            std::error_code readError;
            const auto decoded = BrixPolicyFile::decodeFile(file.fd(), text.size(), readError,
                                                            BrixPolicyFile::defaultReadChunkBytes, text.size() / 4);
            outcome = !readError && decoded.streamed && decoded.snapshot == large ? 0 : 1;
        } catch (...) {
        }
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3)) {
        GTEST_SKIP() << "the process limit could not be set, or does not stop threads here";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 1) << "read a different policy";
    EXPECT_NE(WEXITSTATUS(status), 4) << "the read ended with an error";
}

TEST(BrixPolicyFile, ReportsAFailedReadAndDecodesNothing) {
    // A folder opens for reading, but reading it fails.
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::error_code readError;
    const auto decoded = BrixPolicyFile::decodeFile(fd, 4096, readError);
    ::close(fd);
    EXPECT_EQ(readError, std::errc::is_a_directory);
    EXPECT_FALSE(decoded.snapshot);
}
