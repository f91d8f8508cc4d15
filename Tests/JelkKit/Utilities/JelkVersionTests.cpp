/*
 * Checks how version numbers are parsed, ordered, stored as JSON and stepped, and how an app's
 * version is read from bundle information. Most tests walk a table of inputs and expected results,
 * with a trace that names the failing entry. Parsing has two forms, one that returns nothing on
 * bad text and one that throws an error carrying that text. The app version builds on the same
 * parser, so its rules for prefixes and suffixes apply there too.
 */
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkBuildInfo.h"
#include "JelkKit/Utilities/JelkBundle.h"

#include <gtest/gtest.h>
#include <limits>

TEST(JelkSemVer, ParsesOnlyThreeNonNegativeNumbers) {
    struct Case {
        const char* text;
        std::optional<JelkSemVer> expected;
    };
    // Whitespace is trimmed at the ends only, so "1. 2.3" fails. One leading v of either case is
    // dropped, but not two. A sign is accepted as long as the value is not negative, which is why
    // "-0.2.3" parses and "-1.2.3" does not. 9223372036854775807 is the largest std::int64_t; one
    // more gives no version instead of wrapping.
    const Case cases[] = {
        {" v1.2.3 \n", JelkSemVer(1, 2, 3)},
        {"V0.0.0", JelkSemVer(0, 0, 0)},
        {"01.2.3", JelkSemVer(1, 2, 3)},
        {"+1.2.3", JelkSemVer(1, 2, 3)},
        {"-0.2.3", JelkSemVer(0, 2, 3)},
        {"9223372036854775807.0.1", JelkSemVer(std::numeric_limits<std::int64_t>::max(), 0, 1)},
        {"9223372036854775808.0.1", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"a.b.c", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1.2.3+7", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.+.3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(JelkSemVer::parsing(c.text), c.expected);
    }

    try {
        // Two components are too few. The error must quote the text as it was passed, leading
        // space included, not a trimmed copy.
        JelkSemVer::parse(" 1.2");
        FAIL() << "expected invalidFormat";
    } catch (const JelkSemVerError& error) {
        EXPECT_EQ(error, JelkSemVerError::invalidFormat(" 1.2"));
        EXPECT_STREQ(error.what(), "Invalid SemVer 2.0.0 string: ' 1.2' (expected MAJOR.MINOR.PATCH).");
    }
    // The constructor raises negative components to 0, while JSON decoding in the next test keeps
    // them.
    EXPECT_EQ(JelkSemVer(-4, 2, -1), JelkSemVer(0, 2, 0));
}

TEST(JelkSemVer, OrdersNumericallyAndRoundTripsJSON) {
    // As text "1.10.0" would sort before "1.9.9"; comparing the components as numbers puts 10
    // after 9.
    EXPECT_GT(JelkSemVer(1, 10, 0), JelkSemVer(1, 9, 9));
    EXPECT_GT(JelkSemVer(2, 0, 0), JelkSemVer(1, 99, 99));
    EXPECT_EQ(JelkSemVer(1, 2, 3).description(), "1.2.3");

    const nlohmann::json json = JelkSemVer(1, 2, 3);
    EXPECT_EQ(json.dump(), R"({"major":1,"minor":2,"patch":3})");
    EXPECT_EQ(json.get<JelkSemVer>(), JelkSemVer(1, 2, 3));
    // Decoding takes the numbers as they are, negative ones included.
    EXPECT_EQ(nlohmann::json::parse(R"({"major":-1,"minor":0,"patch":2})").get<JelkSemVer>().major, -1);
    // A missing field, a string, a fraction and an array in place of an object must each surface
    // as JelkError, so callers need to catch one type for malformed versions.
    for (const char* bad : {R"({"major":1,"minor":2})", R"({"major":1,"minor":2,"patch":"3"})",
                            R"({"major":1,"minor":2,"patch":3.5})", "[1,2,3]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(nlohmann::json::parse(bad).get<JelkSemVer>(), JelkError);
    }
    EXPECT_EQ(nlohmann::json("minor").get<JelkVersionBumpKind>(), JelkVersionBumpKind::minor);
    // Bump kinds are matched with their exact case.
    EXPECT_THROW(nlohmann::json("Minor").get<JelkVersionBumpKind>(), JelkError);
}

TEST(JelkSemVer, AllowsOnlySingleStepTransitionsOfTheRequestedKind) {
    using K = JelkVersionBumpKind;
    const JelkSemVer from(1, 2, 3);
    // A build bump leaves the three numbers alone; the others add 1 to their own component and
    // reset the lower ones to 0.
    EXPECT_EQ(from.bumped(K::build), JelkSemVer(1, 2, 3));
    EXPECT_EQ(from.bumped(K::patch), JelkSemVer(1, 2, 4));
    EXPECT_EQ(from.bumped(K::minor), JelkSemVer(1, 3, 0));
    EXPECT_EQ(from.bumped(K::major), JelkSemVer(2, 0, 0));

    struct Case {
        JelkSemVer to;
        K kind;
        // No value means the transition must be accepted. A null description leaves the message
        // unchecked for that entry.
        std::optional<JelkSemVerError::Case> error;
        const char* description;
    };
    using E = JelkSemVerError::Case;
    // Going backwards is a downgrade whichever kind is asked for. 1.2.5 as a patch skips a step,
    // but 1.2.4 as a minor is the wrong kind. So is 2.1.0 as a major, because the lower numbers
    // must return to 0. Staying at 1.2.3 passes only as a build.
    const Case cases[] = {
        {JelkSemVer(1, 2, 4), K::patch, std::nullopt, ""},
        {JelkSemVer(1, 3, 0), K::minor, std::nullopt, ""},
        {JelkSemVer(2, 0, 0), K::major, std::nullopt, ""},
        {JelkSemVer(1, 2, 3), K::build, std::nullopt, ""},
        {JelkSemVer(1, 2, 2), K::patch, E::downgradeNotAllowed, "Version downgrade blocked: 1.2.3 -> 1.2.2."},
        {JelkSemVer(1, 2, 2), K::build, E::downgradeNotAllowed, "Version downgrade blocked: 1.2.3 -> 1.2.2."},
        {JelkSemVer(1, 2, 5), K::patch, E::multiStepJumpBlocked,
         "Multi-step version jump blocked by Quillmoss policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted."},
        {JelkSemVer(1, 4, 0), K::minor, E::multiStepJumpBlocked, nullptr},
        {JelkSemVer(3, 0, 0), K::major, E::multiStepJumpBlocked, nullptr},
        {JelkSemVer(1, 2, 4), K::minor, E::unexpectedBumpKind,
         "Transition 1.2.3 -> 1.2.4 does not match requested 'minor' bump."},
        {JelkSemVer(2, 1, 0), K::major, E::unexpectedBumpKind, nullptr},
        {JelkSemVer(1, 3, 1), K::minor, E::unexpectedBumpKind, nullptr},
        {JelkSemVer(1, 2, 3), K::patch, E::unexpectedBumpKind, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.description() + " as " + rawValue(c.kind));
        try {
            JelkSemVer::validateTransition(from, c.to, c.kind);
            // Reached only if nothing was thrown, so an entry that expects an error fails here.
            EXPECT_FALSE(c.error.has_value());
        } catch (const JelkSemVerError& error) {
            // Stops before the empty optional is dereferenced when an error was not expected.
            ASSERT_TRUE(c.error.has_value()) << error.what();
            EXPECT_EQ(error.kind, *c.error);
            EXPECT_EQ(error.from, "1.2.3");
            EXPECT_EQ(error.to, c.to.description());
            if (c.description != nullptr) {
                EXPECT_STREQ(error.what(), c.description);
            }
        }
    }
    // Extreme components neither overflow nor wrap.
    const JelkSemVer top(std::numeric_limits<std::int64_t>::max(), 0, 0);
    // A component already at the maximum stays there, so the bumped version equals the old one.
    EXPECT_EQ(top.bumped(K::major), top);
    EXPECT_THROW(JelkSemVer::validateTransition(JelkSemVer(0, 0, 0), top, K::major), JelkSemVerError);
}

TEST(JelkAppVersion, ReadsTrimmedValuesWithFallbacks) {
    struct Case {
        nlohmann::json info;
        JelkAppVersion expected;
    };
    // Blank, missing and non-string values all give way to the fallback: the number 230 yields
    // "100", while the string " 7 " is trimmed to "7".
    const Case cases[] = {
        {{{"CFBundleShortVersionString", " 2.3.4\n"}, {"CFBundleVersion", "230"}}, {"2.3.4", "230"}},
        {{{"CFBundleShortVersionString", "   "}, {"CFBundleVersion", " 7 "}}, {"1.0.0", "7"}},
        {{{"CFBundleShortVersionString", "2.3.4"}}, {"2.3.4", "100"}},
        {{{"CFBundleShortVersionString", "2.3.4"}, {"CFBundleVersion", 230}}, {"2.3.4", "100"}},
        {nlohmann::json::object(), {"1.0.0", "100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        EXPECT_EQ(JelkAppVersion::current(JelkBundle(std::nullopt, c.info), "1.0.0", "100"), c.expected);
    }
    // Fallbacks are used as given, not trimmed.
    EXPECT_EQ(JelkAppVersion::current(JelkBundle(std::nullopt), " 9 ", "x ").shortVersion, " 9 ");

    const JelkAppVersion version{"1.0.0", "100"};
    EXPECT_EQ(version.detailedDisplay(), "v1.0.0 (100)");
    EXPECT_EQ(version.tag(), "v1.0.0");
    EXPECT_EQ(version.semVer(), JelkSemVer(1, 0, 0));
    EXPECT_EQ((JelkAppVersion{"1.2", "1"}.semVer()), std::nullopt);
    EXPECT_EQ((JelkAppVersion{"1.2.3-beta", "1"}.semVer()), std::nullopt);
    EXPECT_EQ((JelkAppVersion{"V1.2.3", "1"}.semVer()), JelkSemVer(1, 2, 3));

    // The running program reports what it was built with.
    EXPECT_EQ(JelkAppVersion::current(JelkBundle::main()),
              (JelkAppVersion{JELK_BUILD_SHORT_VERSION, JELK_BUILD_NUMBER}));
}
