// The App Trust tab's rules without a window: which applications the search keeps, which one is selected, the
// traffic line of a row and the texts of the detail pane.

#include "HarbrixApp/Views/AppTrustInspectorTabView.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the AppTrust functions on hand-built profiles, with no view or event loop. Search and
// selection share the three profiles of sampleApps(): filteredApps() yields pointers to the
// profiles it keeps, selectedApp() picks one out of such a list, and this helper turns a list into
// its keys so that a mismatch prints as readable text. The traffic and detail tests build profiles
// of their own. Three of the four tests walk a table of cases, and SCOPED_TRACE names the case
// that failed.
std::vector<std::string> keys(const std::vector<const ObservedAppProfile*>& apps) {
    std::vector<std::string> out;
    for (const ObservedAppProfile* app : apps) {
        out.push_back(app->key);
    }
    return out;
}

// Sets the five texts and leaves signature, ports, rates and process ids at their defaults; a test
// fills those in afterwards where it needs them.
ObservedAppProfile profile(std::string key, std::string displayName, std::string processName,
                           std::string bundleIdentifier, std::string executablePath) {
    ObservedAppProfile app;
    app.key = std::move(key);
    app.displayName = std::move(displayName);
    app.processName = std::move(processName);
    app.bundleIdentifier = std::move(bundleIdentifier);
    app.executablePath = std::move(executablePath);
    return app;
}

// The search test relies on details here: process names that occur in no other field, a team in
// mixed case, and one display name beyond ASCII. The order tool, firefox, spotify is the one the
// tests expect back, and the tool comes first, so it is the fallback selection.
std::vector<ObservedAppProfile> sampleApps() {
    ObservedAppProfile firefox =
        profile("firefox-esr", "Firefox", "firefox-bin", "firefox-esr", "/usr/lib/firefox-esr/firefox-esr");
    firefox.signature.status = SignatureTrustStatus::appleSigned;
    ObservedAppProfile spotify = profile("spotify", "Spotify", "spotify", "spotify", "/usr/share/spotify/spotify");
    spotify.signature.status = SignatureTrustStatus::developerSigned;
    // The capitals make the query "spotify.COM" match only if both the query and the field are
    // folded to one case.
    spotify.signature.teamIdentifier = "Repository.Spotify.com";
    ObservedAppProfile tool =
        profile("/opt/çağrı/bin/çağrı", "ÇAĞRI Panel", "cagri-daemon", "", "/opt/çağrı/bin/çağrı");
    tool.signature.status = SignatureTrustStatus::unsigned_;
    return {tool, firefox, spotify};
}

TEST(AppTrustRules, SearchKeepsTheListOrderAndLooksOnlyAtFourFields) {
    const std::vector<ObservedAppProfile> apps = sampleApps();
    // `expected` holds keys in list order, so a result with the right applications in another
    // order fails too.
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {"/opt/çağrı/bin/çağrı", "firefox-esr", "spotify"}},
        {" \t\n ", {"/opt/çağrı/bin/çağrı", "firefox-esr", "spotify"}},
        {"FIREFOX", {"firefox-esr"}},
        {"  fire  ", {"firefox-esr"}},
        // Only in the team; only in the executable path.
        {"spotify.COM", {"spotify"}},
        {"/usr/share/", {"spotify"}},
        // Beyond ASCII, without a locale: "ÇAĞRI" lower-cases to "çağri" (the dotless ı is not produced).
        {"çağri pan", {"/opt/çağrı/bin/çağrı"}},
        {"ÇAĞ", {"/opt/çağrı/bin/çağrı"}},
        // A substring anywhere, matching several applications in their order.
        {"i", {"/opt/çağrı/bin/çağrı", "firefox-esr", "spotify"}},
        // The process name and the trust label are never searched.
        {"firefox-bin", {}},
        {"cagri-daemon", {}},
        {"developer", {}},
        {"unsigned", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keys(AppTrust::filteredApps(apps, c.query)), c.expected);
    }
}

TEST(AppTrustRules, SelectionIsByKeyWithTheFirstListedAsFallback) {
    const std::vector<ObservedAppProfile> apps = sampleApps();
    const auto all = AppTrust::filteredApps(apps, "");
    // Leaves out firefox-esr, which gives the selection test a key that is stored but not among
    // the listed rows.
    const auto onlySpotify = AppTrust::filteredApps(apps, "spotify");
    // `listed` points at one of the three lists in this test, which must outlive the table. An
    // empty `key` means that nothing was selected yet, and an empty `expected` means that
    // selectedApp() returns null.
    struct Case {
        const char* name;
        const std::vector<const ObservedAppProfile*>* listed;
        std::optional<std::string> key;
        std::optional<std::string> expected;
    };
    const std::vector<const ObservedAppProfile*> none;
    const std::vector<Case> cases = {
        {"nothing stored: the first row", &all, std::nullopt, "/opt/çağrı/bin/çağrı"},
        {"stored and listed", &all, "spotify", "spotify"},
        {"stored but hidden by the search", &onlySpotify, "firefox-esr", "spotify"},
        {"stored but gone from the list", &all, "thunderbird", "/opt/çağrı/bin/çağrı"},
        // The key is compared exactly: a key differing only in case is another application.
        {"key in other case", &all, "SPOTIFY", "/opt/çağrı/bin/çağrı"},
        {"empty list", &none, "spotify", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ObservedAppProfile* selected = AppTrust::selectedApp(*c.listed, c.key);
        // A null result becomes an empty optional, so the empty list is compared like the other
        // cases and null is not dereferenced.
        EXPECT_EQ(selected ? std::optional(selected->key) : std::nullopt, c.expected);
    }
}

// The threshold applies to the sum of both directions: 40 + 30 = 70 shows rates although neither
// value alone exceeds 64, while 32 + 32 = 64 does not. Rates win over listening ports, as the case
// with port 22 shows. Units step by 1000, so 48,000 reads "48.0 KB/s". A negative rate must not
// produce a line either: -5 and 60 give nothing.
TEST(AppTrustRules, TrafficLineShowsBothDirectionsAboveTheThreshold) {
    using Kind = AppTrust::TrafficLine::Kind;
    struct Case {
        double in;
        double out;
        std::vector<std::int64_t> ports;
        std::optional<AppTrust::TrafficLine> expected;
    };
    const std::vector<Case> cases = {
        {40, 30, {}, AppTrust::TrafficLine{Kind::rates, "↓40 B/s ↑30 B/s"}},
        // An application that only uploads shows its upload, not an idle "↓0 B/s".
        {0, 2'400'000, {}, AppTrust::TrafficLine{Kind::rates, "↓0 B/s ↑2.4 MB/s"}},
        {48'000, 3'200, {22}, AppTrust::TrafficLine{Kind::rates, "↓48.0 KB/s ↑3.2 KB/s"}},
        // 64 in all is not above the threshold: the listening ports, else nothing.
        {30, 30, {22, 8384}, AppTrust::TrafficLine{Kind::listening, "2 listen"}},
        {64, 0, {}, std::nullopt},
        {32, 32, {}, std::nullopt},
        {-5, 60, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " / " + std::to_string(c.out));
        ObservedAppProfile app = profile("k", "k", "k", "", "");
        app.activeListeningPorts = c.ports;
        app.bytesInPerSecond = c.in;
        app.bytesOutPerSecond = c.out;
        // Compares the whole optional: the kind, the text, and whether there is a line at all.
        EXPECT_EQ(AppTrust::trafficLine(app), c.expected);
    }
}

TEST(AppTrustRules, DetailTexts) {
    ObservedAppProfile full = profile("spotify", "Spotify", "spotify", "spotify", "/usr/share/spotify/spotify");
    full.pids = {3310, 3402, 3977};
    // Designated initializers must keep the order in which the struct declares its members.
    full.signature = {.status = SignatureTrustStatus::developerSigned,
                      .signingIdentifier = "spotify-client",
                      .teamIdentifier = "repository.spotify.com",
                      .cdHash = "c4d15e0b77a29f3180ee62da",
                      .authorityNames = {"Spotify Repository", "Spotify Archive"},
                      .isHardenedRuntime = true,
                      .executablePath = "/usr/share/spotify/spotify"};
    // A locally built program without process ids: every fact empty. Its empty team shows as missing, like the
    // distribution's own packages, never as a vendor's name.
    const ObservedAppProfile bare = profile("tool", "tool", "tool", "", "");

    using Lines = std::vector<AppTrust::MetaLine>;
    // The order of the lines is part of the check. The authority names are joined with an arrow in
    // their given order, and the process ids with commas.
    EXPECT_EQ(AppTrust::signatureLines(full, JelkLanguage::en),
              (Lines{{"Executable Path", "/usr/share/spotify/spotify"},
                     {"Signing ID", "spotify-client"},
                     {"Team ID", "repository.spotify.com"},
                     {"CDHash", "c4d15e0b77a29f3180ee62da"},
                     {"Hardened Runtime", "Yes (Protected)"},
                     {"Certificate Authority", "Spotify Repository → Spotify Archive"},
                     {"PIDs", "3310, 3402, 3977"}}));
    // Missing texts show a dash, but two lines differ: the runtime flag is false by default and
    // reads "Hayır", and joining no process ids gives an empty text.
    EXPECT_EQ(AppTrust::signatureLines(bare, JelkLanguage::tr), (Lines{{"Çalıştırılabilir Yol", "—"},
                                                                       {"İmza Kimliği", "—"},
                                                                       {"Ekip Kimliği", "—"},
                                                                       {"Kod Özeti (CDHash)", "—"},
                                                                       {"Sıkılaştırılmış Çalışma", "Hayır"},
                                                                       {"Sertifika Zinciri", "—"},
                                                                       {"Süreç Kimlikleri", ""}}));

    EXPECT_EQ(AppTrust::actionPID(full), 3310);
    EXPECT_EQ(AppTrust::actionPID(bare), std::nullopt);
    // The bundle identifier and the process name are both "spotify" here, so this check alone does
    // not tell which one is shown; the next steps separate them.
    EXPECT_EQ(AppTrust::subtitle(full), "spotify");
    full.bundleIdentifier.clear();
    // With the identifier cleared, a process name unlike the key and the display name proves that
    // the subtitle falls back to the process name. `full` is changed only now, after the checks
    // that need it intact.
    full.processName = "spotify-bin";
    EXPECT_EQ(AppTrust::subtitle(full), "spotify-bin");

    // A port with a known service shows that name; another repeats its number after "TCP/".
    EXPECT_EQ(AppTrust::portChipText(443), ":443 (HTTPS)");
    EXPECT_EQ(AppTrust::portChipText(8384), ":8384 (TCP/8384)");
    EXPECT_EQ(AppTrust::hostsTitle(45, JelkLanguage::en), "Active Remote Hosts (45)");
    EXPECT_EQ(AppTrust::hostsTitle(0, JelkLanguage::tr), "Aktif Uzak Sunucular (0)");
}

} // namespace
