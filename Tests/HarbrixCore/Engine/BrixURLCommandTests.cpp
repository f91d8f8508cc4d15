/*
 * Pins the mapping from harbrix URLs to commands and the way a URL text is split into its generic
 * parts. The first test feeds a table of texts to Command::parse and compares each result twice,
 * once as text made by describe and once as a value. The second calls BrixURLComponents::split
 * directly and checks which parts come back decoded, which stay as written and which texts are
 * refused.
 */
#include "HarbrixCore/Engine/BrixURLCommand.h"

#include <gtest/gtest.h>

namespace {

using Command = BrixURLCommand;

// Prints just the fields that belong to the kind, so a stray value in another field doesn't show
// here.
std::string describe(const std::optional<Command>& command) {
    // Has to come before the switch, because reading the kind through an empty optional is
    // undefined behaviour.
    if (!command) {
        return "none";
    }
    switch (command->kind) {
    case Command::Case::openStudio:
        // An absent tab gets a placeholder, so it can't be mistaken for an empty one, which prints
        // as openStudio().
        return "openStudio(" + command->tab.value_or("<none>") + ")";
    case Command::Case::setMode:
        return "setMode(" + rawValue(command->mode) + ")";
    case Command::Case::switchProfile:
        return "switchProfile(" + command->name + ")";
    case Command::Case::quickRule:
        return "quickRule(" + rawValue(command->action) + ", " + command->app + ", " +
               command->host.value_or("<none>") + ", " +
               (command->port ? std::to_string(*command->port) : std::string("<none>")) + ")";
    case Command::Case::toggleLockdown:
        return "toggleLockdown";
    case Command::Case::simulateAlert:
        return "simulateAlert";
    }
    return "?";
}

TEST(BrixURLCommandTests, ParsesEveryCommandForm) {
    struct Case {
        const char* url;
        std::optional<Command> expected;
    };
    // Encoded names show both decodings: Home%2520Office first becomes Home%20Office and then Home
    // Office, while 50%25 becomes 50%, whose lone percent sign is no escape and stays. In the
    // quick rules an unusable parameter leaves its field empty instead of rejecting the URL:
    // port=https and a bare host both give nullopt. Parameter names ignore letter case, so
    // Host=b.example replaces the earlier host=a.example.
    const Case cases[] = {
        // Scheme: only "harbrix", in any letter case; text that is no URL gives none.
        {"https://studio/rules", std::nullopt},
        {"studio/rules", std::nullopt},
        {"HarBrix://studio/rules", Command::openStudio("rules")},
        {"harbrix://studio/a b", std::nullopt},
        {"harbrix://studio/100%", std::nullopt},
        // Studio: the scheme alone, path before query, only the first component, tab kept as written.
        {"harbrix:", Command::openStudio(std::nullopt)},
        {"harbrix://", Command::openStudio(std::nullopt)},
        {"harbrix://open?tab=Audit", Command::openStudio("Audit")},
        {"harbrix://STUDIO/Rules/extra?tab=audit", Command::openStudio("Rules")},
        {"harbrix://studio/My%20Tab", Command::openStudio("My Tab")},
        // Mode: path or "value", any letter case; an unknown word is no command.
        {"harbrix://mode/Silent-Allow", Command::setMode(FirewallOperationMode::silentAllow)},
        {"harbrix://mode?VALUE=strict", Command::setMode(FirewallOperationMode::silentDeny)},
        {"harbrix://mode/learning", Command::setMode(FirewallOperationMode::silentAllow)},
        {"harbrix://mode/interactive", Command::setMode(FirewallOperationMode::alert)},
        {"harbrix://mode/PANIC", Command::setMode(FirewallOperationMode::lockdown)},
        {"harbrix://mode/turbo", std::nullopt},
        {"harbrix://mode", std::nullopt},
        // Lockdown: no path toggles even with a query; on/off by path.
        {"harbrix://lockdown?value=on", Command::toggleLockdown()},
        {"harbrix://lockdown/ON", Command::setMode(FirewallOperationMode::lockdown)},
        {"harbrix://lockdown/disable", Command::setMode(FirewallOperationMode::alert)},
        {"harbrix://lockdown/maybe", Command::toggleLockdown()},
        // Profile: empty names give none; escapes that survive the URL's decoding are decoded once more.
        {"harbrix://profile", std::nullopt},
        {"harbrix://profile?name=", std::nullopt},
        {"harbrix://profile/Home%2520Office", Command::switchProfile("Home Office")},
        {"harbrix://profile?name=Work%20VPN", Command::switchProfile("Work VPN")},
        {"harbrix://profile/100%2525", Command::switchProfile("100%")},
        {"harbrix://profile/50%25", Command::switchProfile("50%")},
        // Quick rules: defaults, fallbacks, ports read as signed integers without range check, last value wins.
        {"harbrix://block", Command::quickRule(BrixRuleAction::deny, "*", std::nullopt, std::nullopt)},
        {"harbrix://deny?process=Firefox&domain=Tracker.Example&port=443",
         Command::quickRule(BrixRuleAction::deny, "Firefox", "Tracker.Example", 443)},
        {"harbrix://allow?APP=curl&host=a.example&Host=b.example&port=70000",
         Command::quickRule(BrixRuleAction::allow, "curl", "b.example", 70000)},
        {"harbrix://allow?app=curl&port=https",
         Command::quickRule(BrixRuleAction::allow, "curl", std::nullopt, std::nullopt)},
        {"harbrix://block?app=%20ssh%20&port=-5&host",
         Command::quickRule(BrixRuleAction::deny, " ssh ", std::nullopt, -5)},
        // Test alert; the halves of its words are no command.
        {"harbrix://test-alert", Command::simulateAlert()},
        {"harbrix://Simulate-Alert", Command::simulateAlert()},
        {"harbrix://simulate", std::nullopt},
        {"harbrix://test", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Compared as text first, so that a failure shows the two commands in readable form.
        EXPECT_EQ(describe(Command::parse(c.url)), describe(c.expected));
        EXPECT_EQ(Command::parse(c.url), c.expected);
    }
}

TEST(BrixURLCommandTests, SplitsTheGenericPartsOfAURL) {
    // The culprit is %zz in the query: a percent sign needs two hex digits after it.
    const auto parts = BrixURLComponents::split("HarBrix://user:pw@Studio%41:8080/a%2Fb//c/?x=1&y&=z&x=%zz#frag");
    // A malformed escape anywhere makes the text no URL.
    EXPECT_FALSE(parts.has_value());

    const auto good = BrixURLComponents::split("HarBrix://user:pw@Studio%41:8080/a%2Fb//c/?x=1&y&=z#frag?#");
    // Stops the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(good.has_value());
    // The scheme keeps its letter case, so whoever compares it has to ignore case.
    EXPECT_EQ(good->scheme, "HarBrix");
    // The host comes back decoded: %41 is the letter A.
    EXPECT_EQ(good->host, "StudioA");
    EXPECT_EQ(good->port, "8080");
    EXPECT_EQ(good->path, "/a%2Fb//c/");
    EXPECT_EQ(good->fragment, "frag?#");
    // Splitting comes before decoding and empty pieces are dropped. Decoding first would turn
    // a%2Fb into two components and give a, b, c.
    EXPECT_EQ(good->pathComponents(), (std::vector<std::string>{"a/b", "c"}));
    // A name without an equals sign has no value at all, which differs from an empty value; an
    // item with an empty name is kept.
    const std::vector<BrixURLComponents::QueryItem> items{{"x", "1"}, {"y", std::nullopt}, {"", "z"}};
    EXPECT_EQ(good->queryItems(), items);

    const auto ipv6 = BrixURLComponents::split("harbrix://[::1]:9/x");
    ASSERT_TRUE(ipv6.has_value());
    // The brackets are removed, and the colons between them don't start a port.
    EXPECT_EQ(ipv6->host, "::1");
    EXPECT_FALSE(BrixURLComponents::split("harbrix://[::1/x").has_value());
    EXPECT_FALSE(BrixURLComponents::split("harbrix://host:http/x").has_value());
    EXPECT_FALSE(BrixURLComponents::split("1harbrix://studio").has_value());

    const auto noAuthority = BrixURLComponents::split("harbrix:mode/alert");
    ASSERT_TRUE(noAuthority.has_value());
    // Without two slashes after the scheme there is no authority, so the host is absent rather
    // than empty and the path has no leading slash.
    EXPECT_FALSE(noAuthority->host.has_value());
    EXPECT_EQ(noAuthority->path, "mode/alert");
}

} // namespace
