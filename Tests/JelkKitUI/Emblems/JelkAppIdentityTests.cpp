/*
 * Pins down how names turn into application identities and back. The table of identities is
 * checked first, because its order and its raw values are what the lookups rest on. Two lookups
 * are then held apart: an exact one on raw values, with JSON decoding just as strict, and a
 * lenient one that normalises free-form names and also knows older ones. Finding the running
 * application passes several candidate names through the lenient lookup in a fixed order until one
 * resolves.
 */
#include "JelkKit/Design/Emblems/JelkAppIdentity.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

using Identity = JelkAppIdentity;

// The entries on both sides of positions 27 and 43 are pinned because the artwork tests derive an
// emblem's family from its position: 27 + 16 + 33 = 76. A row inserted ahead of one of these
// entries shifts it and fails here.
TEST(JelkAppIdentity, TableHasSeventySixCasesInOrderWithTheirOwnNamesAsRawValues) {
    const auto& cases = JelkAppIdentities::allCases();
    // Stops the test on a wrong count, since the fixed indexes below would read past the end of a
    // shorter table.
    ASSERT_EQ(cases.size(), 76u);
    EXPECT_EQ(cases.front(), Identity::varnick);
    EXPECT_EQ(cases[26], Identity::drummet);
    EXPECT_EQ(cases[27], Identity::ysmir);
    EXPECT_EQ(cases[42], Identity::pellucy);
    EXPECT_EQ(cases[43], Identity::scourby);
    EXPECT_EQ(cases[68], Identity::harbrix);
    EXPECT_EQ(cases.back(), Identity::wardric);

    std::set<std::string> seen;
    for (const Identity identity : cases) {
        const std::string raw = JelkAppIdentities::rawValue(identity);
        SCOPED_TRACE(raw);
        EXPECT_TRUE(seen.insert(raw).second) << "raw value used twice";
        EXPECT_EQ(JelkAppIdentities::fromRawValue(raw), identity);
        EXPECT_EQ(JelkAppIdentities::id(identity), raw);
    }
    EXPECT_EQ(JelkAppIdentities::rawValue(Identity::harbrix), "harbrix");
    // The older name compares equal to the current identity, so it is no 77th case and has no raw
    // value of its own.
    EXPECT_EQ(Identity::wennaby, Identity::pemblor);
}

// The last piece between dots that is not empty is lower-cased and loses its spaces and
// punctuation; what is left must match a whole name. "har_brix!" becomes "harbrix" and resolves,
// while "Harbrix 2" becomes "harbrix2" and does not.
TEST(JelkAppIdentity, ResolveNormalisesTheLastComponentThenTriesOlderNamesBeforeRawValues) {
    struct Case {
        std::string name;
        // An empty optional means that the name must not resolve at all, not even to a near match.
        std::optional<Identity> expected;
    };
    const Case cases[] = {
        {"com.quillmoss.harbrix", Identity::harbrix},
        {"Harbrix", Identity::harbrix},
        {"HARBRIX", Identity::harbrix},
        {"hArBrIx", Identity::harbrix},
        {"Harb-rix", Identity::harbrix},
        {"Harb rix", Identity::harbrix},
        {"har_brix!", Identity::harbrix},
        {".harbrix", Identity::harbrix},
        {"harbrix.", Identity::harbrix},
        {"com..quillmoss..harbrix..", Identity::harbrix},
        // Only the piece after the last dot counts.
        {"Harbrix.app", std::nullopt},
        {"harbrix.tr", std::nullopt},
        // Digits survive normalisation.
        {"Harbrix 2", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"...", std::nullopt},
        // The Turkish capital dotted I lower-cases to "i" plus a combining dot above, a mark that is kept.
        {"HARBRİX", std::nullopt},
        {"com.quillmoss.HARBRİX", std::nullopt},
        // A non-ASCII letter in place of an ASCII one is kept too.
        {"harbrıx", std::nullopt},
        {"varnıck", std::nullopt},
        // Older names, written in any case or as the last component of a bundle identifier.
        {"wennaby", Identity::pemblor},
        {"WENNABY", Identity::pemblor},
        {"com.quillmoss.Wennaby", Identity::pemblor},
        {"Sarnowe", Identity::pellagor},
        {"com.quillmoss.sarnowe", Identity::pellagor},
        {"Dun Marrow", Identity::pellagor},
        {"com.quillmoss.DUNMARROW", Identity::pellagor},
        {"Peltryck", Identity::lorrimac},
        {"org.example.peltryck", Identity::lorrimac},
        {"Sombrelle", Identity::sallowin},
        {"com.quillmoss.sombrelle", Identity::sallowin},
        {"pemblor", Identity::pemblor},
        {"Brook-Mere", Identity::brookmere},
        {"wardric", Identity::wardric},
        {"com.quillmoss.harbrixhelper", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JelkAppIdentities::resolve(c.name), c.expected);
    }
}

// Case, surrounding spaces and older names all matter here, unlike in resolve, so text from a user
// or a bundle has to go through resolve instead.
TEST(JelkAppIdentity, RawValueLookupIsExactAndKnowsNoOlderNames) {
    EXPECT_EQ(JelkAppIdentities::fromRawValue("harbrix"), Identity::harbrix);
    for (const char* text : {"Harbrix", "HARBRIX", " harbrix", "harbrix ", "wennaby", "sarnowe", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JelkAppIdentities::fromRawValue(text), std::nullopt);
    }
}

TEST(JelkAppIdentity, JsonIsTheRawValueAndAnythingElseFailsToDecode) {
    EXPECT_EQ(nlohmann::json(Identity::harbrix), nlohmann::json("harbrix"));
    EXPECT_EQ(nlohmann::json(Identity::wennaby), nlohmann::json("pemblor"));
    EXPECT_EQ(nlohmann::json("wardric").get<Identity>(), Identity::wardric);
    // Wrong case, an older name, empty text, a number and null each have to throw rather than fall
    // back to some default identity.
    for (const nlohmann::json& bad : {nlohmann::json("Harbrix"), nlohmann::json("wennaby"), nlohmann::json(""),
                                      nlohmann::json(69), nlohmann::json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW((void)bad.get<Identity>(), nlohmann::json::exception);
    }
    // A failing identity fails the surrounding decode.
    const auto list = nlohmann::json::parse(R"(["harbrix", "Harbrix"])");
    EXPECT_THROW((void)list.get<std::vector<Identity>>(), nlohmann::json::exception);
}

// The four names are tried as bundle identifier, display name, bundle name and process name. One
// that is absent or resolves to nothing is passed over: with "com.example.tool" unknown, "Brook
// Mere" is taken before "Crestel" is looked at.
TEST(JelkAppIdentity, CurrentTakesTheFirstNameThatResolvesAndTheProcessNameLast) {
    struct Case {
        const char* label;
        JelkAppProcessNames names;
        std::optional<Identity> expected;
    };
    const Case cases[] = {
        {"process name only", {std::nullopt, std::nullopt, std::nullopt, "harbrix"}, Identity::harbrix},
        {"bundle identifier wins", {"com.quillmoss.harbrix", "Lathem", "Crestel", "wardric"}, Identity::harbrix},
        {"unresolved bundle identifier does not end the search",
         {"com.quillmoss.harbrixbeta", std::nullopt, std::nullopt, "Harbrix"},
         Identity::harbrix},
        {"display name before bundle name", {"com.example.tool", "Brook Mere", "Crestel", "x"}, Identity::brookmere},
        {"bundle name before process name", {std::nullopt, "Nothing Here", "Crestel", "harbrix"}, Identity::crestel},
        {"nothing resolves", {"com.example.tool", "Tool", "Tool", "harbrix-gallery"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(JelkAppIdentities::current(c.names), c.expected);
    }
    // This test program's own names resolve to nothing.
    EXPECT_EQ(JelkAppIdentities::current(), std::nullopt);
}
