/*
 * Pins down the observable form of the firewall modes, the network profiles and the app settings:
 * raw strings, titles, built-in values and JSON layout. Expected values sit in local tables that
 * loops walk under SCOPED_TRACE, so a failure names its row. The JSON tests start from a fixture,
 * check the decoded fields and the round trip, then spoil fresh copies and expect decoding to
 * fail. Changing a raw string, key or built-in identifier in the models therefore has to be
 * matched here.
 */
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "ModelTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace ModelTests;

TEST(FirewallOperationModeTests, CasesTitlesAndExactRawValues) {
    struct Case {
        FirewallOperationMode mode;
        const char* raw;
        const char* english;
        const char* turkish;
        const char* symbol;
    };
    const std::vector<Case> cases = {
        {FirewallOperationMode::alert, "alert", "Alert Mode", "Uyarı Modu", "checkerboard.shield"},
        {FirewallOperationMode::silentAllow, "silentAllow", "Silent Allow", "Sessiz İzin", "eye.fill"},
        {FirewallOperationMode::silentDeny, "silentDeny", "Silent Deny", "Sessiz Engel", "hand.raised.shield.fill"},
        {FirewallOperationMode::lockdown, "lockdown", "Lockdown", "Tam Kilit", "lock.shield.fill"},
    };
    // ASSERT rather than EXPECT, because the loop indexes allCases with positions taken from this
    // table; a shorter list would be read out of bounds.
    ASSERT_EQ(allCases<FirewallOperationMode>().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        // Compares by position, so the declared order of the modes is part of the contract, not
        // just their set.
        EXPECT_EQ(allCases<FirewallOperationMode>()[i], c.mode);
        EXPECT_EQ(rawValue(c.mode), c.raw);
        // The JSON form is the bare raw string: silentAllow encodes to "silentAllow", and the next
        // check decodes that same string back.
        EXPECT_EQ(json(c.mode), c.raw);
        EXPECT_EQ(json(c.raw).get<FirewallOperationMode>(), c.mode);
        EXPECT_EQ(localizedTitle(c.mode, JelkLanguage::en), c.english);
        EXPECT_EQ(localizedTitle(c.mode, JelkLanguage::tr), c.turkish);
        EXPECT_EQ(symbolName(c.mode), c.symbol);
        EXPECT_FALSE(localizedDescription(c.mode, JelkLanguage::tr).empty());
    }
    // Near misses must give nullopt: matching is exact, with no case folding and no trimming, so
    // "LOCKDOWN" and " alert" are both rejected.
    for (const char* near : {"Alert", "silentallow", "LOCKDOWN", " alert", ""}) {
        SCOPED_TRACE(near);
        EXPECT_EQ(fromRawValue<FirewallOperationMode>(near), std::nullopt);
    }
    EXPECT_EQ(localizedDescription(FirewallOperationMode::silentDeny, JelkLanguage::en),
              "Blocks all connections without an explicit Allow rule (zero popups).");
}

TEST(FirewallProfileTests, DefaultProfiles) {
    const auto profiles = FirewallProfile::defaultProfiles();
    // Stops the test on a wrong count, since the code below indexes profiles 0 to 4 directly.
    ASSERT_EQ(profiles.size(), 5u);
    // A second call must yield equal profiles, identifiers included; identifiers generated per
    // call would fail here.
    EXPECT_EQ(profiles, FirewallProfile::defaultProfiles());

    struct Row {
        JelkUUID id;
        const char* idText;
        const char* name;
        FirewallOperationMode mode;
        bool blockUnsigned;
    };
    // Rows follow the order of defaultProfiles(). The identifier appears both as constant and as
    // text, so changing the constant's value fails even though the profile would still agree with
    // it.
    const std::vector<Row> rows = {
        {FirewallProfile::homeProfileID, "11111111-1111-4111-8111-000000000001", "Home / Trusted",
         FirewallOperationMode::alert, false},
        {FirewallProfile::publicWiFiProfileID, "11111111-1111-4111-8111-000000000002", "Public Wi-Fi",
         FirewallOperationMode::alert, true},
        {FirewallProfile::workVPNProfileID, "11111111-1111-4111-8111-000000000003", "Work / VPN",
         FirewallOperationMode::silentAllow, false},
        {FirewallProfile::hotspotProfileID, "11111111-1111-4111-8111-000000000004", "Travel / Hotspot",
         FirewallOperationMode::alert, true},
        {FirewallProfile::strictPrivacyProfileID, "11111111-1111-4111-8111-000000000005", "Zero-Telemetry Strict",
         FirewallOperationMode::silentDeny, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(profiles[i].id, rows[i].id);
        EXPECT_EQ(rows[i].id.uuidString(), rows[i].idText);
        EXPECT_EQ(profiles[i].name, rows[i].name);
        EXPECT_EQ(profiles[i].recommendedMode, rows[i].mode);
        EXPECT_EQ(profiles[i].blockUnsignedOutbound, rows[i].blockUnsigned);
        EXPECT_TRUE(profiles[i].isBuiltIn);
        EXPECT_TRUE(profiles[i].autoBlockTelemetry);
        // Only index 1, the public Wi-Fi profile, carries network name patterns; for the other
        // four, empty() must be true.
        EXPECT_EQ(profiles[i].triggers.ssidPatterns.empty(), i != 1);
    }
    // Vector equality also fixes the order of the patterns, not only their content.
    EXPECT_EQ(profiles[1].triggers.ssidPatterns,
              (std::vector<std::string>{"*Airport*", "*Cafe*", "*Guest*", "*Free*", "*Hotel*", "*Starbucks*"}));
    EXPECT_TRUE(profiles[1].triggers.matchUntrustedWiFi);
    EXPECT_TRUE(profiles[2].triggers.matchVPNActive);
    EXPECT_TRUE(profiles[3].triggers.matchHotspotOrExpensive);
    // The first and last profiles must equal default-constructed conditions, so setting any
    // compared trigger on them fails.
    EXPECT_EQ(profiles[0].triggers, ProfileTriggerConditions{});
    EXPECT_EQ(profiles[4].triggers, ProfileTriggerConditions{});
    EXPECT_EQ(profiles[4].subtitle, "Silent deny default \u2014 only explicitly approved apps pass");
}

TEST(FirewallProfileTests, JSONFormAndRequiredKeys) {
    const json fixture = loadFixture("profile-custom.json");
    const auto profile = fixture.get<FirewallProfile>();
    EXPECT_EQ(profile.id.uuidString(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(profile.triggers.ssidPatterns, (std::vector<std::string>{"CORP-*", "*Office*"}));
    EXPECT_TRUE(profile.triggers.matchVPNActive);
    const json encoded = profile;
    // The key counts catch a field added to or dropped from the encoding: nine at the top level,
    // four inside triggers.
    EXPECT_EQ(encoded.size(), 9u);
    EXPECT_EQ(encoded.at("triggers").size(), 4u);
    EXPECT_EQ(encoded.get<FirewallProfile>(), profile);
    for (const auto& builtIn : FirewallProfile::defaultProfiles()) {
        EXPECT_EQ(json(builtIn).get<FirewallProfile>(), builtIn);
    }

    struct Case {
        const char* label;
        // Edits the JSON in place; the loop hands it a new copy of the fixture, so one case's
        // damage can't leak into the next.
        std::function<void(json&)> damage;
    };
    const std::vector<Case> cases = {
        {"profile without isBuiltIn", [](json& j) { j.erase("isBuiltIn"); }},
        {"trigger without matchUntrustedWiFi", [](json& j) { j["triggers"].erase("matchUntrustedWiFi"); }},
        {"mode in another letter case", [](json& j) { j["recommendedMode"] = "Alert"; }},
        {"pattern list holding a number",
         [](json& j) {
             // The first element is a valid string, so this passes only if decoding also rejects a
             // bad element later in the list.
             j["triggers"]["ssidPatterns"] = json::array({"a", 1});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        json damaged = fixture;
        c.damage(damaged);
        EXPECT_NE(decodingFailure([&] { (void)damaged.get<FirewallProfile>(); }), "<no error>");
    }
}

TEST(BrixSettingsTests, MakeClampsButDecodingKeepsValues) {
    struct Case {
        std::int64_t timeout;
        double interval;
        std::int64_t expectedTimeout;
        double expectedInterval;
    };
    // The limits are 10 to 180 for the timeout and 1.0 to 10.0 for the interval, both ends
    // included. So 500 and 30 become 180 and 10.0, -7 and -3 become 10 and 1.0, while 45 and 2.5
    // pass unchanged.
    const std::vector<Case> cases = {
        {0, 0.2, 10, 1.0},      {500, 30, 180, 10.0}, {10, 1.0, 10, 1.0},
        {180, 10.0, 180, 10.0}, {45, 2.5, 45, 2.5},   {-7, -3, 10, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + " / " + std::to_string(c.interval));
        BrixSettings fields;
        fields.alertTimeoutSeconds = c.timeout;
        fields.pollIntervalSeconds = c.interval;
        const BrixSettings made = BrixSettings::make(fields);
        EXPECT_EQ(made.alertTimeoutSeconds, c.expectedTimeout);
        EXPECT_DOUBLE_EQ(made.pollIntervalSeconds, c.expectedInterval);
    }

    // The fixture's 5 and 60.0 lie outside the limits make() applies, yet must come back
    // untouched: decoding does not clamp.
    const auto settings = loadFixture("settings.json").get<BrixSettings>();
    EXPECT_EQ(settings.alertTimeoutSeconds, 5);
    EXPECT_DOUBLE_EQ(settings.pollIntervalSeconds, 60.0);
    EXPECT_EQ(settings.operationMode, FirewallOperationMode::silentDeny);
    EXPECT_EQ(settings.activeProfileID, FirewallProfile::publicWiFiProfileID);
    EXPECT_EQ(settings.enabledPackIDs, (std::vector<std::string>{"ad-trackers", "crash-telemetry"}));
    EXPECT_EQ(settings.preferredLanguage, JelkLanguage::tr);
    const json encoded = settings;
    EXPECT_EQ(encoded.size(), 14u);
    EXPECT_EQ(encoded.at("preferredLanguage"), "tr");
    EXPECT_EQ(encoded.get<BrixSettings>(), settings);
}

TEST(BrixSettingsTests, PreferredLanguageIsLenientButRequired) {
    const json fixture = loadFixture("settings.json");
    struct Case {
        json value;
        std::optional<JelkLanguage> expected; // none: the system's language
    };
    // Unknown codes, a number and null all fall back instead of failing, while "pt_BR" with an
    // underscore is recognised.
    const std::vector<Case> cases = {
        {json("de"), JelkLanguage::de}, {json("pt_BR"), JelkLanguage::ptBR},
        {json(5), std::nullopt},        {json("xx"), std::nullopt},
        {json(""), std::nullopt},       {json("system"), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        json text = fixture;
        text["preferredLanguage"] = c.value;
        // The fallback is computed at run time, so the expectation follows the language of the
        // machine running the test.
        EXPECT_EQ(text.get<BrixSettings>().preferredLanguage, c.expected.value_or(JelkLanguage::systemResolved()));
    }

    // Leniency covers the value only: null is accepted, but an absent key is an error.
    json missing = fixture;
    missing.erase("preferredLanguage");
    EXPECT_NE(decodingFailure([&] { (void)missing.get<BrixSettings>(); }), "<no error>");

    // One key is removed at a time from a full copy, so a failure can be traced to that key alone.
    for (const char* key : {"operationMode", "activeProfileID", "enabledPackIDs", "pollIntervalSeconds",
                            "startInMenuBarOnly", "alertTimeoutSeconds"}) {
        SCOPED_TRACE(key);
        json damaged = fixture;
        damaged.erase(key);
        EXPECT_NE(decodingFailure([&] { (void)damaged.get<BrixSettings>(); }), "<no error>");
    }
    json otherMode = fixture;
    // Unlike the language, an unknown mode is an error. Matching the exact text also proves the
    // exception type, since decodingFailure prefixes the message of other exceptions.
    otherMode["operationMode"] = "panic";
    EXPECT_EQ(decodingFailure([&] { (void)otherMode.get<BrixSettings>(); }),
              "Cannot initialize FirewallOperationMode from invalid String value panic");
}
