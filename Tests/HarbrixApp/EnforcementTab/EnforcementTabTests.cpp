// The enforcement tab off screen: what its tiles, labels and buttons say for each status, what the packet-filter
// layer shows for each answer of the helper, the exact argument vectors its buttons make the enforcer run, and, as
// root in a private network namespace with the real helper, what it shows before an apply, after it, after a flush
// from outside and after its own flush.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/EnforcementControlTabView.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

// Failures show the texts, not their UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using Tiles = std::vector<EnforcementTab::LayerTile>;

const QColor accent = JelkProductPalette::deepEmerald.accentColor();

BrixRule outboundDeny(const std::string& address) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "Block " + address;
    rule.processPattern = "*";
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::exactHost(address);
    rule.transportProtocol = BrixTransportProtocol::tcp; // one block line (any protocol makes one per protocol)
    return BrixRule::make(std::move(rule));
}

// The helper's verb in a pkexec run, after pkexec's own options and the helper's path; empty for any other run.
std::string pkexecVerb(const JelkProcessRequest& request) {
    if (request.executable != MacFirewallEnforcerService::pkexecPath) {
        return {};
    }
    std::size_t index = 0;
    while (index < request.arguments.size() && request.arguments[index].starts_with("--")) {
        ++index;
    }
    return index + 1 < request.arguments.size() ? request.arguments[index + 1] : std::string();
}

// The run that asks polkit, without interaction, whether this process may read the kernel's table.
std::vector<std::string> pkcheckCall() {
    return {MacFirewallEnforcerService::pkcheckPath, "--action-id", MacFirewallEnforcerService::stateReadAction,
            "--process",
            std::to_string(::getpid()) + "," + std::to_string(readProcessStartTime(::getpid()).value_or(0)) + "," +
                std::to_string(::getuid())};
}

// Texts and colours for each status

TEST(EnforcementTabTexts, TilesButtonsAndBadgeFollowTheStatus) {
    struct Case {
        const char* name;
        ALFSystemStatus alf;
        PFAnchorStatus pf;
        JelkLanguage language;
        const char* firewallSubtitle;
        QColor firewallTint;
        const char* packetFilterSubtitle;
        QColor packetFilterTint;
        const char* firewallButton;
        std::string firewallSymbol;
        const char* stealthButton;
        const char* summary;
        std::optional<std::pair<const char*, QColor>> badge;
    };
    ALFSystemStatus off{};
    ALFSystemStatus on{};
    on.isEnabled = true;
    on.rawSummary = "Firewall is enabled. (State = 1)";
    ALFSystemStatus stealthy = on;
    stealthy.stealthModeEnabled = true;
    PFAnchorStatus fresh{};
    PFAnchorStatus preview{};
    preview.activeAnchorRuleCount = 3;
    preview.lastValidationPassed = false;
    preview.generatedRuleset = "pass quick on lo all\nblock drop out quick proto tcp from any to 192.0.2.9\n";
    preview.kernelStateRead = PFKernelStateRead::seen;
    // Installed: the kernel's count, not the preview's (a rule without direction is enforced in both chains).
    PFAnchorStatus installed = preview;
    installed.isPFEnabled = true;
    installed.loadedRuleCount = 4;
    installed.loadedRuleset = installed.generatedRuleset;
    installed.loadedRulesMatchAnchor = true;
    installed.lastValidationPassed = true;
    // What the strip above the tabs warns of: the table emptied from outside (or given an accept, or made dormant),
    // loaded from older rules, a read refused, the helper missing.
    PFAnchorStatus flushed = installed;
    flushed.loadedRuleCount = 0;
    flushed.loadedRulesMatchAnchor = false;
    PFAnchorStatus older = installed;
    older.loadedRuleset = "pass quick on lo all\n";
    older.loadedRuleCount = 2;
    PFAnchorStatus refused = preview;
    refused.kernelStateRead = PFKernelStateRead::refused;
    PFAnchorStatus noHelper = preview;
    noHelper.isHelperMissing = true;
    PFAnchorStatus unsafeHelper = refused;
    unsafeHelper.helperRefusal = "harbrix-privileged-helper: refusing to run as root for user 1000: /home/u is owned "
                                 "by user 1000, not by root.";
    const QColor warning = JelkGlassTokens::warning();
    const Case cases[] = {
        {"before the first read", off, fresh, JelkLanguage::en, "Currently Disabled", JelkGlassTokens::warning(),
         "Ready to Apply (0 rules)", JelkGlassTokens::textSecondary(), "Enable Application Firewall",
         "checkmark.shield.fill", "Enable Stealth Mode (Drop ICMP/Probes)", "Reading Application Firewall state…",
         std::nullopt},
        {"on, anchor not loaded, check failed", on, preview, JelkLanguage::en, "Enabled · Stealth: OFF", accent,
         "Ready to Apply (3 rules)", JelkGlassTokens::textSecondary(), "Disable Application Firewall", "shield.slash",
         "Enable Stealth Mode (Drop ICMP/Probes)",
         "Application Firewall enabled · Stealth mode disabled · Block all incoming disabled",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"stealth on, anchor loaded", stealthy, installed, JelkLanguage::en, "Enabled · Stealth: ON", accent,
         "Anchor Installed (4 rules)", accent, "Disable Application Firewall", "shield.slash", "Disable Stealth Mode",
         "Application Firewall enabled · Stealth mode enabled · Block all incoming disabled",
         std::pair{"nft -c OK", accent}},
        {"in Turkish", stealthy, installed, JelkLanguage::tr, "Açık · Gizli Mod: AÇIK", accent,
         "Anchor Kurulu (4 kural)", accent, "Uygulama Güvenlik Duvarını Kapat", "shield.slash", "Gizli Modu Kapat",
         "Uygulama Güvenlik Duvarı açık · Gizli mod açık · Gelenlerin tümünü engelle kapalı",
         std::pair{"nft -c OK", accent}},
        {"in Turkish, before the first read", off, fresh, JelkLanguage::tr, "Şu An Kapalı", JelkGlassTokens::warning(),
         "Uygulanmaya Hazır (0 kural)", JelkGlassTokens::textSecondary(), "Uygulama Güvenlik Duvarını Aç",
         "checkmark.shield.fill", "Gizli Modu Aç (Ping/Tarama Gizle)", "Uygulama Güvenlik Duvarı durumu okunuyor…",
         std::nullopt},
        {"table emptied from outside", on, flushed, JelkLanguage::en, "Enabled · Stealth: OFF", accent,
         "Altered Outside Harbrix", warning, "Disable Application Firewall", "shield.slash",
         "Enable Stealth Mode (Drop ICMP/Probes)",
         "Application Firewall enabled · Stealth mode disabled · Block all incoming disabled",
         std::pair{"nft -c OK", accent}},
        {"table emptied, in Turkish", on, flushed, JelkLanguage::tr, "Açık · Gizli Mod: KAPALI", accent,
         "Harbrix Dışında Değiştirildi", warning, "Uygulama Güvenlik Duvarını Kapat", "shield.slash",
         "Gizli Modu Aç (Ping/Tarama Gizle)",
         "Uygulama Güvenlik Duvarı açık · Gizli mod kapalı · Gelenlerin tümünü engelle kapalı",
         std::pair{"nft -c OK", accent}},
        {"loaded from older rules", on, older, JelkLanguage::en, "Enabled · Stealth: OFF", accent,
         "Anchor Outdated (2 rules)", warning, "Disable Application Firewall", "shield.slash",
         "Enable Stealth Mode (Drop ICMP/Probes)",
         "Application Firewall enabled · Stealth mode disabled · Block all incoming disabled",
         std::pair{"nft -c OK", accent}},
        {"loaded from older rules, in Turkish", on, older, JelkLanguage::tr, "Açık · Gizli Mod: KAPALI", accent,
         "Anchor Eski (2 kural)", warning, "Uygulama Güvenlik Duvarını Kapat", "shield.slash",
         "Gizli Modu Aç (Ping/Tarama Gizle)",
         "Uygulama Güvenlik Duvarı açık · Gizli mod kapalı · Gelenlerin tümünü engelle kapalı",
         std::pair{"nft -c OK", accent}},
        {"read refused", off, refused, JelkLanguage::en, "Currently Disabled", JelkGlassTokens::warning(),
         "State Unconfirmed", warning, "Enable Application Firewall", "checkmark.shield.fill",
         "Enable Stealth Mode (Drop ICMP/Probes)", "Reading Application Firewall state…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"read refused, in Turkish", off, refused, JelkLanguage::tr, "Şu An Kapalı", JelkGlassTokens::warning(),
         "Durum Doğrulanamadı", warning, "Uygulama Güvenlik Duvarını Aç", "checkmark.shield.fill",
         "Gizli Modu Aç (Ping/Tarama Gizle)", "Uygulama Güvenlik Duvarı durumu okunuyor…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"helper missing", off, noHelper, JelkLanguage::en, "Currently Disabled", JelkGlassTokens::warning(),
         "Helper Not Installed", warning, "Enable Application Firewall", "checkmark.shield.fill",
         "Enable Stealth Mode (Drop ICMP/Probes)", "Reading Application Firewall state…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"helper missing, in Turkish", off, noHelper, JelkLanguage::tr, "Şu An Kapalı", JelkGlassTokens::warning(),
         "Yardımcı Kurulu Değil", warning, "Uygulama Güvenlik Duvarını Aç", "checkmark.shield.fill",
         "Gizli Modu Aç (Ping/Tarama Gizle)", "Uygulama Güvenlik Duvarı durumu okunuyor…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"helper refused its install", off, unsafeHelper, JelkLanguage::en, "Currently Disabled",
         JelkGlassTokens::warning(), "Helper Install Unsafe", warning, "Enable Application Firewall",
         "checkmark.shield.fill", "Enable Stealth Mode (Drop ICMP/Probes)", "Reading Application Firewall state…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
        {"helper refused its install, in Turkish", off, unsafeHelper, JelkLanguage::tr, "Şu An Kapalı",
         JelkGlassTokens::warning(), "Yardımcı Kurulumu Güvensiz", warning, "Uygulama Güvenlik Duvarını Aç",
         "checkmark.shield.fill", "Gizli Modu Aç (Ping/Tarama Gizle)", "Uygulama Güvenlik Duvarı durumu okunuyor…",
         std::pair{"Syntax Error", JelkGlassTokens::danger()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tiles tiles = EnforcementTab::layerTiles(c.alf, c.pf, c.language, accent);
        ASSERT_EQ(tiles.size(), 4u);
        EXPECT_EQ(tiles[0].layer, "L1");
        EXPECT_TRUE(tiles[0].active);
        EXPECT_EQ(tiles[1].subtitle, QString::fromUtf8(c.firewallSubtitle));
        EXPECT_EQ(tiles[1].active, c.alf.isEnabled);
        EXPECT_EQ(tiles[1].tint, c.firewallTint);
        EXPECT_EQ(tiles[2].subtitle, QString::fromUtf8(c.packetFilterSubtitle));
        // Active only while the kernel holds the table as the current anchor loaded it: what the strip calls enforced.
        EXPECT_EQ(tiles[2].active, kernelTableState(c.pf) == BrixKernelTableState::enforced);
        EXPECT_EQ(tiles[2].tint, c.packetFilterTint);
        // The content-filter layer has no counterpart here: never active, in the secondary tint.
        EXPECT_FALSE(tiles[3].active);
        EXPECT_EQ(tiles[3].tint, JelkGlassTokens::textSecondary());
        EXPECT_EQ(EnforcementTab::firewallButton(c.alf, c.language).text, QString::fromUtf8(c.firewallButton));
        EXPECT_EQ(EnforcementTab::firewallButton(c.alf, c.language).symbol, c.firewallSymbol);
        EXPECT_EQ(EnforcementTab::stealthButton(c.alf, c.language).text, QString::fromUtf8(c.stealthButton));
        EXPECT_EQ(EnforcementTab::stealthButton(c.alf, c.language).symbol, "eye.slash.fill");
        EXPECT_EQ(EnforcementTab::firewallSummary(c.alf, c.language), QString::fromUtf8(c.summary));
        const auto badge = EnforcementTab::validationBadge(c.pf, accent);
        ASSERT_EQ(badge.has_value(), c.badge.has_value());
        if (badge) {
            EXPECT_EQ(badge->text, c.badge->first);
            EXPECT_EQ(badge->colour, c.badge->second);
        }
    }
}

// What the packet-filter card says of rules for one program: always how the packet filter treats them, then which of
// the rules in force that concerns.
TEST(EnforcementTabTexts, ProgramRulesNoteNamesWhatIsBlockedForEveryProgramAndCountsTheRest) {
    struct Case {
        const char* name;
        std::vector<std::string> everyProgram;
        std::size_t programOnly;
        bool applied;
        JelkLanguage language;
        const char* detail;
    };
    const Case cases[] = {
        {"none", {}, 0, false, JelkLanguage::en, ""},
        {"one of each",
         {"Deny webfetch \u2192 203.0.113.12"},
         1,
         false,
         JelkLanguage::en,
         "Blocked for every program once applied: Deny webfetch \u2192 203.0.113.12.\n"
         "Not enforced by the kernel: 1 rule for one program."},
        {"one of each, applied",
         {"Deny webfetch \u2192 203.0.113.12"},
         1,
         true,
         JelkLanguage::en,
         "Blocked for every program: Deny webfetch \u2192 203.0.113.12.\n"
         "Not enforced by the kernel: 1 rule for one program."},
        {"many",
         {"a", "b", "c", "d", "e"},
         4,
         false,
         JelkLanguage::en,
         "Blocked for every program once applied: a, b, c and 2 more.\n"
         "Not enforced by the kernel: 4 rules for one program."},
        {"many, Turkish",
         {"a", "b", "c", "d"},
         2,
         false,
         JelkLanguage::tr,
         "Uygulandığında tüm programlar için engellenir: a, b, c ve 1 tane daha.\n"
         "Çekirdek uygulamıyor: tek program için 2 kural."},
        {"many, Turkish, applied",
         {"a", "b", "c", "d"},
         2,
         true,
         JelkLanguage::tr,
         "Tüm programlar için engelleniyor: a, b, c ve 1 tane daha.\n"
         "Çekirdek uygulamıyor: tek program için 2 kural."},
        {"a name that hides characters",
         {"x\u202Ey"},
         0,
         false,
         JelkLanguage::en,
         "Blocked for every program once applied: x\\u{202E}y."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [general, detail] =
            EnforcementTab::programRulesNote(c.everyProgram, c.programOnly, c.applied, c.language);
        EXPECT_TRUE(general.startsWith(c.language == JelkLanguage::en
                                           ? "The packet filter holds address and port rules for every program"
                                           : QString::fromUtf8("Paket filtresi tüm programlar için adres ve port")));
        EXPECT_EQ(detail, QString::fromUtf8(c.detail));
    }
}

// The tab on a studio whose enforcer runs its tools through a fixture runner

class EnforcementControlTab : public ::testing::Test {
protected:
    // A studio without packs and with two outbound deny rules (two block lines); its enforcer runs as a user, so
    // privileged runs go through pkexec, and every tool run is answered by `answer` and recorded. The anchor file
    // holds the compiled anchor, as the helper leaves it after an apply: a kernel answering "loaded 2" holds it.
    void build(fs::path helper = "/bin/true") {
        fixture_ = std::make_unique<BrixStudioFixture>(BrixStudioFixture::Options{
            .policy = {}, .auditEvents = {}, .adjust = [this, helper](BrixStudioEnvironment& environment) {
                MacFirewallEnforcerService::Configuration configuration;
                configuration.helperPath = helper;
                configuration.anchorFilePath = files_.path() / "anchor";
                configuration.runner = runner_;
                configuration.runsAsRoot = false;
                environment.enforcer = std::make_shared<MacFirewallEnforcerService>(configuration);
                environment.launchSiblingApp = [this](JelkSuiteApp app) {
                    launched_.push_back(app);
                    return false;
                };
            }});
        runner_->setAnswer([this](const JelkProcessRequest& request) {
            requests_.push_back(request);
            return answer(request);
        });
        BrixSettings settings = vm().settings();
        settings.enabledPackIDs.clear();
        vm().setSettings(settings);
        vm().setRules({outboundDeny("192.0.2.9"), outboundDeny("198.51.100.7")});
        vm().recompilePFPreview();
        ASSERT_FALSE(JelkFileIO::writeAtomically(files_.path() / "anchor", vm().pfStatus().generatedRuleset));
    }
    BrixStudioViewModel& vm() { return fixture_->viewModel(); }
    // The studio's services started, capturing every 2 s.
    void startPolling() {
        BrixSettings settings = vm().settings();
        settings.pollIntervalSeconds = 2;
        vm().setSettings(settings);
        vm().startServices();
    }
    EnforcementControlTabView& show() {
        tab_ = std::make_unique<EnforcementControlTabView>(vm(), accent);
        tab_->resize(1100, 900);
        tab_->show();
        QCoreApplication::processEvents();
        return *tab_;
    }
    const EnforcementTab::LayerTile& packetFilterTile() { return tab_->layerTiles().at(2)->tile(); }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        fixture_->settle();
    }
    // The privileged runs (pkexec's argument vector) made since the last call.
    std::vector<std::vector<std::string>> takeRequests(bool privilegedOnly) {
        std::vector<std::vector<std::string>> calls;
        for (const JelkProcessRequest& request : requests_) {
            if (privilegedOnly && request.executable != MacFirewallEnforcerService::pkexecPath) {
                continue;
            }
            std::vector<std::string> call{request.executable.string()};
            call.insert(call.end(), request.arguments.begin(), request.arguments.end());
            calls.push_back(std::move(call));
        }
        requests_.clear();
        return calls;
    }

    // By default: the offline check passes, the helper reads and changes whatever it is asked.
    std::function<JelkProcessResult(const JelkProcessRequest&)> answer = [](const JelkProcessRequest& request) {
        if (pkexecVerb(request) == "state") {
            return JelkProcessResult{0, "not loaded\n", ""};
        }
        return JelkProcessResult{0, "", ""};
    };

    TestSupport::TemporaryHome home_;
    TestSupport::TemporaryDirectory files_;
    std::shared_ptr<BrixFixtureProcessRunner> runner_ = std::make_shared<BrixFixtureProcessRunner>();
    std::vector<JelkProcessRequest> requests_;
    std::vector<JelkSuiteApp> launched_;
    std::unique_ptr<BrixStudioFixture> fixture_;
    std::unique_ptr<EnforcementControlTabView> tab_;
};

// The packet-filter layer reads installed only when the helper says the kernel holds the anchor's table, with the
// kernel's count; a table that holds other rules, a file left behind, a missing helper and a refused read are all
// "not active", each saying why.
TEST_F(EnforcementControlTab, PacketFilterLayerShowsWhatTheKernelHolds) {
    if (::access(MacFirewallEnforcerService::nftPath, X_OK) != 0) {
        GTEST_SKIP() << "nft is not installed (scripts/setup.sh installs nftables)";
    }
    struct Case {
        const char* name;
        bool helperInstalled;
        JelkProcessResult state; // the helper's answer to "state" through pkexec
        bool active;
        const char* subtitle;
        const char* subtitleTR;
    };
    const Case cases[] = {
        {"kernel table loaded",
         true,
         {0, "loaded 2\n", ""},
         true,
         "Anchor Installed (2 rules)",
         "Anchor Kurulu (2 kural)"},
        {"kernel table holding other rules than its anchor",
         true,
         {0, "loaded 3\n", ""},
         false,
         "Altered Outside Harbrix",
         "Harbrix Dışında Değiştirildi"},
        {"kernel table not loaded (a file may be left from before a reboot)",
         true,
         {0, "not loaded\n", ""},
         false,
         "Ready to Apply (2 rules)",
         "Uygulanmaya Hazır (2 kural)"},
        {"helper missing", false, {0, "loaded 2\n", ""}, false, "Helper Not Installed", "Yardımcı Kurulu Değil"},
        {"consent to read declined",
         true,
         {126, "", "Request dismissed\n"},
         false,
         "State Unconfirmed",
         "Durum Doğrulanamadı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = [&c](const JelkProcessRequest& request) {
            if (request.executable == MacFirewallEnforcerService::pkexecPath) {
                return c.state;
            }
            return JelkProcessResult{0, "", ""};
        };
        build(c.helperInstalled ? fs::path("/bin/true") : files_.path() / "harbrix-privileged-helper");
        // Building the tab reads the status once.
        auto& tab = show();
        EXPECT_FALSE(packetFilterTile().active) << "nothing is shown as installed before the read";
        fixture_->settle();
        const auto privileged = takeRequests(true);
        if (c.helperInstalled) {
            EXPECT_EQ(privileged,
                      (std::vector<std::vector<std::string>>{
                          {MacFirewallEnforcerService::pkexecPath, "--disable-internal-agent", "/bin/true", "state"}}));
        } else {
            EXPECT_TRUE(privileged.empty()) << "pkexec is not asked to run a missing helper";
            EXPECT_EQ(tab.firewallSummaryLabel()->text(), "harbrix-privileged-helper not available");
        }
        EXPECT_EQ(packetFilterTile().active, c.active);
        EXPECT_EQ(packetFilterTile().subtitle, c.subtitle);
        EXPECT_EQ(tab.layerTiles()[2]->subtitleLabel()->text(), c.subtitle);
        const QColor dot = tab.layerTiles()[2]->dotColour();
        if (c.active) {
            EXPECT_EQ(dot, accent);
        } else {
            EXPECT_NEAR(dot.alphaF(), 0.5 * 0.4, 0.01); // textMuted at 0.4
        }
        EXPECT_EQ(packetFilterTile().tint, c.active ? accent
                                           : std::string_view(c.subtitle).starts_with("Ready")
                                               ? JelkGlassTokens::textSecondary()
                                               : JelkGlassTokens::warning());
        vm().setLanguage(JelkLanguage::tr);
        EXPECT_EQ(tab.layerTiles()[2]->subtitleLabel()->text(), QString::fromUtf8(c.subtitleTR));
    }
}

// The card follows the rules in force: a program's address rule is named as blocked for every program, a rule for
// one program without one is counted as not enforced, and a rule added later shows at once (it changes no anchor).
TEST_F(EnforcementControlTab, SaysWhichRulesForOneProgramBlockForEveryProgramOrNeverReachTheKernel) {
    build();
    BrixRule webfetch = outboundDeny("203.0.113.12");
    webfetch.name = "Deny webfetch \u2192 203.0.113.12";
    webfetch.processPattern = "webfetch";
    vm().setRules({outboundDeny("192.0.2.9"), webfetch});
    auto& tab = show();
    EXPECT_TRUE(tab.programRulesNoteLabel()->text().contains("blocks that host for every program once applied"));
    EXPECT_EQ(tab.programRulesDetailLabel()->text(),
              "Blocked for every program once applied: Deny webfetch \u2192 203.0.113.12.");
    // Once applied (the kernel holds the table of these rules, two drops), the block is no longer to come.
    vm().recompilePFPreview();
    ASSERT_FALSE(JelkFileIO::writeAtomically(files_.path() / "anchor", vm().pfStatus().generatedRuleset));
    answer = [](const JelkProcessRequest& request) {
        return JelkProcessResult{0, pkexecVerb(request) == "state" ? "loaded 2\n" : "", ""};
    };
    click(tab.applyButton());
    ASSERT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::enforced);
    EXPECT_EQ(tab.programRulesDetailLabel()->text(), "Blocked for every program: Deny webfetch \u2192 203.0.113.12.");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(tab.programRulesDetailLabel()->text(),
              QString::fromUtf8("Tüm programlar için engelleniyor: Deny webfetch \u2192 203.0.113.12."));
    vm().setLanguage(JelkLanguage::en);
    // A rule for one program that names no address changes no anchor: the applied table stays current.
    const BrixRule tracky = BrixStudioFixture::denyRule("Block All tracky", "tracky", BrixEndpointScope::anyHost());
    vm().setRules({outboundDeny("192.0.2.9"), webfetch, tracky});
    EXPECT_EQ(tab.programRulesDetailLabel()->text(), "Blocked for every program: Deny webfetch \u2192 203.0.113.12.\n"
                                                     "Not enforced by the kernel: 1 rule for one program.");
    vm().setRules({outboundDeny("192.0.2.9")});
    EXPECT_FALSE(tab.programRulesDetailLabel()->isVisible());
    EXPECT_TRUE(tab.programRulesNoteLabel()->isVisible());
}

// Each visit reads the kernel's state; while the tab stays on screen, a table removed from outside shows as removed
// once 30 s have passed since the last read of any kind (a Refresh, an apply or a flush counts), read in the
// background with the helper's read-only verb. Not at each poll interval: each read is a pkexec run, a root process
// and a line in the authentication log. A hidden tab reads nothing.
TEST_F(EnforcementControlTab, WhileShownTheKernelStateIsReadAgainEveryThirtySeconds) {
    using std::chrono::seconds;
    const jelk::TimePoint start = BrixFixtureClock::now();
    std::string state = "loaded 2\n";
    answer = [&state](const JelkProcessRequest& request) {
        if (request.executable == MacFirewallEnforcerService::pkexecPath) {
            return JelkProcessResult{0, state, ""};
        }
        return JelkProcessResult{0, "", ""};
    };
    build();
    BrixSettings settings = vm().settings();
    settings.pollIntervalSeconds = 2;
    vm().setSettings(settings);
    const std::vector<std::vector<std::string>> oneRead{
        {MacFirewallEnforcerService::pkexecPath, "--disable-internal-agent", "/bin/true", "state"}};
    auto& tab = show();
    fixture_->settle();
    ASSERT_TRUE(vm().isEnforcementStatusWatched());
    EXPECT_EQ(takeRequests(true), oneRead) << "the visit reads";
    BrixManualStudioTimer* timer = fixture_->timers().back();
    EXPECT_EQ(timer->lastDelay(), seconds(30));
    EXPECT_TRUE(packetFilterTile().active);

    state = "not loaded\n"; // nft delete table inet harbrix, from outside
    fixture_->runClockFor(seconds(29));
    EXPECT_TRUE(takeRequests(true).empty()) << "read again before 30 s had passed";
    BrixFixtureClock::advance(seconds(1));
    ASSERT_TRUE(timer->fire());
    EXPECT_TRUE(packetFilterTile().active) << "read off the main thread: shown once the answer is back";
    fixture_->settle();
    EXPECT_FALSE(packetFilterTile().active);
    EXPECT_EQ(takeRequests(true), oneRead);

    // A read still running is not doubled.
    state = "loaded 2\n";
    BrixFixtureClock::advance(seconds(30));
    ASSERT_TRUE(timer->fire());
    BrixFixtureClock::advance(seconds(30));
    ASSERT_TRUE(timer->fire());
    fixture_->settle();
    EXPECT_EQ(takeRequests(true), oneRead);
    EXPECT_TRUE(packetFilterTile().active);

    // The user's Refresh reads: the next read comes 30 s after it, not after the last one of the tab's own.
    fixture_->runClockFor(seconds(20));
    click(tab.refreshButton());
    EXPECT_EQ(takeRequests(true).size(), 1u);
    fixture_->runClockFor(seconds(29));
    EXPECT_TRUE(takeRequests(true).empty());
    fixture_->runClockFor(seconds(1));
    EXPECT_EQ(takeRequests(true), oneRead);

    tab.hide();
    EXPECT_FALSE(vm().isEnforcementStatusWatched());
    fixture_->runClockFor(std::chrono::minutes(10));
    EXPECT_TRUE(takeRequests(true).empty()) << "a hidden tab is not read for";
    EXPECT_FALSE(timer->isActive());
    tab.show();
    fixture_->settle();
    EXPECT_EQ(takeRequests(true), oneRead) << "each visit reads";
    EXPECT_TRUE(timer->isActive());
    tab_.reset();
    fixture_->runClockFor(std::chrono::minutes(1));
    EXPECT_TRUE(takeRequests(true).empty()) << "a tab that is gone is not read for";
    EXPECT_FALSE(timer->isActive());
    BrixFixtureClock::set(start);
}

// With polkit allowing the read without asking, the tab on screen for a minute, in a studio that captures at each
// poll interval (2 s) and reads again in the background, runs pkexec three times: at the visit, 30 s and 60 s later.
TEST_F(EnforcementControlTab, AMinuteOnScreenRunsPkexecAtMostThreeTimes) {
    const jelk::TimePoint start = BrixFixtureClock::now();
    build();
    startPolling();
    fixture_->runClockFor(std::chrono::seconds(10));
    EXPECT_EQ(takeRequests(true).size(), 1u) << "the read after the first capture";
    const int capturesBefore = fixture_->captureSource().captureCount();

    show();
    fixture_->runClockFor(std::chrono::seconds(60));
    const auto runs = takeRequests(true);
    EXPECT_LE(runs.size(), 3u);
    EXPECT_GE(runs.size(), 2u) << "the tab read the state on show and again while on screen";
    for (const auto& run : runs) {
        EXPECT_EQ(run.back(), "state");
    }
    EXPECT_GE(fixture_->captureSource().captureCount() - capturesBefore, 29) << "the poll loop ran meanwhile";
    vm().prepareForTermination();
    BrixFixtureClock::set(start);
}

// Switching between Live Radar and the Enforcement tab every 2.5 s for a minute reads the kernel only when the last
// read of any kind is 30 s old: each read is a pkexec run and a line in the authentication log, and a glance at the
// tab is no reason for one more. The Refresh button still reads at once.
TEST_F(EnforcementControlTab, SwitchingToTheTabEveryFewSecondsRunsPkexecAtMostThreeTimesAMinute) {
    using std::chrono::milliseconds;
    const jelk::TimePoint start = BrixFixtureClock::now();
    build();
    startPolling();
    fixture_->runClockFor(milliseconds(500));
    ASSERT_EQ(takeRequests(true).size(), 1u) << "the read after the first capture";

    auto& tab = show();
    tab.hide();
    fixture_->settle();
    std::size_t runs = takeRequests(true).size();
    EXPECT_EQ(runs, 0u) << "a visit just after a read reads nothing";
    for (int visit = 0; visit < 24; ++visit) {
        fixture_->runClockFor(milliseconds(1250));
        tab.show(); // the Enforcement tab
        fixture_->runClockFor(milliseconds(1250));
        tab.hide(); // Live Radar
        fixture_->settle();
        runs += takeRequests(true).size();
    }
    EXPECT_LE(runs, 3u);
    EXPECT_GE(runs, 1u) << "a visit once the last read is 30 s old reads";

    tab.show();
    fixture_->settle();
    takeRequests(true);
    click(tab.refreshButton());
    EXPECT_EQ(takeRequests(true).size(), 1u) << "Refresh reads at once, however recent the last read";
    vm().prepareForTermination();
    BrixFixtureClock::set(start);
}

// A connection that is up to an address the loaded table is believed to drop is evidence that it no longer does
// (the table was emptied by hand, say): the state is read within seconds, as a background read, and the connection
// then says the table was altered, as the strip does. Not more often than the tab's 30 s; a connection that was up
// already when the last read began is weighed once; where reads wait for the user, nothing is read.
TEST_F(EnforcementControlTab, AConnectionThroughTheTableReadsTheStateAndShowsItAltered) {
    using std::chrono::seconds;
    const jelk::TimePoint start = BrixFixtureClock::now();
    std::string state = "loaded 2\n";
    int pkcheckExit = 0;
    answer = [&](const JelkProcessRequest& request) {
        if (request.executable == MacFirewallEnforcerService::pkcheckPath) {
            return JelkProcessResult{pkcheckExit, "", ""};
        }
        return JelkProcessResult{0, pkexecVerb(request) == "state" ? state : "", ""};
    };
    build();
    vm().refreshSystemEnforcementStatus();
    fixture_->settle();
    ASSERT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::enforced);
    takeRequests(true);
    const BrixConnectionFlow through = BrixStudioFixture::flow(
        {.pid = 5150,
         .processName = "curl",
         .host = "192.0.2.9",
         .remoteIP = "192.0.2.9",
         .verdict = ConnectionVerdict::denied(vm().rules().front().id, vm().rules().front().name)});
    const auto truth = [this](const BrixConnectionFlow& flow) { return vm().kernelTruth()->forFlow(flow); };
    ASSERT_EQ(truth(through), BrixFlowKernelEnforcement::enforced);

    // The table is emptied by hand; ten seconds later a program's connection to a dropped address is up.
    state = "loaded 0\n";
    BrixFixtureClock::advance(seconds(10));
    fixture_->captureFlows({through});
    EXPECT_TRUE(takeRequests(true).empty()) << "not before the last read is 30 s old";
    EXPECT_EQ(truth(through), BrixFlowKernelEnforcement::enforced);
    BrixFixtureClock::advance(seconds(20));
    fixture_->captureFlows({through});
    EXPECT_EQ(takeRequests(true),
              (std::vector<std::vector<std::string>>{
                  {MacFirewallEnforcerService::pkexecPath, "--disable-internal-agent", "/bin/true", "state"}}));
    EXPECT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::altered);
    EXPECT_EQ(truth(through), BrixFlowKernelEnforcement::altered);
    EXPECT_EQ(kernelTruthLabel(truth(through), true, JelkLanguage::en).text, "Not kernel-enforced");
    EXPECT_TRUE(kernelTruthSentence(truth(through), false, JelkLanguage::en).contains("no longer holds"));
    EXPECT_TRUE(kernelEnforcementNotice(vm().pfStatus(), JelkLanguage::en).contains("no longer holds"));

    // Loaded again; a connection that was up when that read began is no evidence, however long it stays up.
    state = "loaded 2\n";
    BrixFixtureClock::advance(seconds(30));
    vm().refreshSystemEnforcementStatus();
    fixture_->settle();
    ASSERT_EQ(truth(through), BrixFlowKernelEnforcement::enforced);
    takeRequests(true);
    for (int capture = 0; capture < 3; ++capture) {
        BrixFixtureClock::advance(seconds(40));
        fixture_->captureFlows({through});
    }
    EXPECT_TRUE(takeRequests(true).empty());

    // A new one is; where polkit would ask, it is not read for.
    BrixConnectionFlow another = through;
    another.id.clear();
    another.localPort = 50123;
    another = BrixConnectionFlow::make(another);
    pkcheckExit = 2;
    fixture_->captureFlows({through, another});
    EXPECT_TRUE(vm().areBackgroundEnforcementReadsPaused());
    EXPECT_TRUE(takeRequests(true).empty()) << "no pkexec run where polkit would ask";
    BrixFixtureClock::advance(seconds(40));
    fixture_->captureFlows({another});
    EXPECT_TRUE(takeRequests(false).empty()) << "nor anything at all while reads wait for the user";
    BrixFixtureClock::set(start);
}

// Where polkit would ask for a password (or says no), a read nobody asked for runs no pkexec: it stops the background
// reads, and the tab says why until the user's Refresh reads again (and may ask). A read that is no longer refused
// lets the background reads go on.
TEST_F(EnforcementControlTab, ARefusedReadIsNotRepeatedInTheBackgroundAndTheTabSaysWhy) {
    int pkcheckExit = 2; // polkit would have to ask
    JelkProcessResult state{126, "", "Request dismissed\n"};
    answer = [&](const JelkProcessRequest& request) {
        if (request.executable == MacFirewallEnforcerService::pkcheckPath) {
            return JelkProcessResult{pkcheckExit, "", pkcheckExit == 0 ? "" : "Not authorized.\n"};
        }
        return pkexecVerb(request) == "state" ? state : JelkProcessResult{0, "", ""};
    };
    build();
    BrixSettings settings = vm().settings();
    settings.pollIntervalSeconds = 2;
    vm().setSettings(settings);
    fixture_->settle(); // the start-up read
    auto& tab = show();
    fixture_->settle();
    EXPECT_TRUE(takeRequests(true).empty()) << "no pkexec run while polkit would ask";
    EXPECT_TRUE(vm().areBackgroundEnforcementReadsPaused());
    EXPECT_FALSE(packetFilterTile().active);
    QLabel* notice = tab.kernelStateNoticeLabel();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("The kernel's packet-filter state could not be read"))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("Refresh"));
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Çekirdeğin paket filtresi durumu okunamadı")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QString::fromUtf8("Yenile")));
    vm().setLanguage(JelkLanguage::en);

    // Fifteen poll intervals and a second visit of the tab later, nothing more was run at all.
    BrixManualStudioTimer* timer = fixture_->timers().back();
    for (int tick = 0; tick < 15; ++tick) {
        ASSERT_TRUE(timer->fire());
        fixture_->settle();
    }
    tab.hide();
    tab.show();
    fixture_->settle();
    EXPECT_TRUE(takeRequests(false).empty());

    // The user's Refresh goes to pkexec, which may ask; declined, the wait goes on.
    click(tab.refreshButton());
    EXPECT_EQ(takeRequests(true),
              (std::vector<std::vector<std::string>>{{MacFirewallEnforcerService::pkexecPath, "/bin/true", "state"}}));
    EXPECT_TRUE(notice->isVisible());
    ASSERT_TRUE(timer->fire());
    fixture_->settle();
    EXPECT_TRUE(takeRequests(false).empty());

    // Granted: the layer shows the kernel, the notice goes, and the background reads resume without asking.
    state = {0, "loaded 2\n", ""};
    click(tab.refreshButton());
    EXPECT_TRUE(packetFilterTile().active);
    EXPECT_FALSE(notice->isVisible());
    takeRequests(false);
    pkcheckExit = 0;
    BrixFixtureClock::advance(BrixStudioViewModel::watchedEnforcementReadInterval);
    ASSERT_TRUE(timer->fire());
    fixture_->settle();
    const auto runs = takeRequests(false);
    EXPECT_NE(std::find(runs.begin(), runs.end(), pkcheckCall()), runs.end());
    EXPECT_NE(std::find(runs.begin(), runs.end(),
                        std::vector<std::string>{MacFirewallEnforcerService::pkexecPath, "--disable-internal-agent",
                                                 "/bin/true", "state"}),
              runs.end());
    EXPECT_TRUE(packetFilterTile().active);
}

TEST_F(EnforcementControlTab, ApplyDeclinedOrFailingLeavesTheLayerNotActiveAndSaysSo) {
    if (::access(MacFirewallEnforcerService::nftPath, X_OK) != 0) {
        GTEST_SKIP() << "nft is not installed (scripts/setup.sh installs nftables)";
    }
    build();
    auto& tab = show();
    fixture_->settle();
    struct Case {
        const char* name;
        JelkProcessResult apply;
        const char* toast;
    };
    const Case cases[] = {
        {"consent declined", {126, "", "Request dismissed\n"}, "Request dismissed"},
        {"the kernel refuses the table",
         {1, "", "Error: Could not process rule: No such file or directory\n"},
         "Error: Could not process rule: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = [&c](const JelkProcessRequest& request) {
            if (request.executable != MacFirewallEnforcerService::pkexecPath) {
                return JelkProcessResult{0, "", ""};
            }
            return pkexecVerb(request) == "apply" ? c.apply : JelkProcessResult{0, "not loaded\n", ""};
        };
        click(tab.applyButton());
        // A failure stays on screen until dismissed, not as a toast that goes.
        EXPECT_FALSE(vm().toastMessage());
        EXPECT_EQ(vm().enforcementFailure(), c.toast);
        EXPECT_FALSE(packetFilterTile().active);
        EXPECT_EQ(packetFilterTile().subtitle, "Ready to Apply (2 rules)");
    }

    // A flush that fails after the table went (its file could not be removed) is a failure, and the layer shows
    // the kernel without the table.
    bool loaded = true;
    answer = [&loaded](const JelkProcessRequest& request) {
        if (request.executable != MacFirewallEnforcerService::pkexecPath) {
            return JelkProcessResult{0, "", ""};
        }
        const std::string verb = pkexecVerb(request);
        if (verb == "state") {
            return JelkProcessResult{0, loaded ? "loaded 2\n" : "not loaded\n", ""};
        }
        if (verb == "flush") {
            loaded = false;
            return JelkProcessResult{1, "",
                                     "cannot remove /etc/pf.anchors/com.quillmoss.harbrix: Read-only file system\n"};
        }
        return JelkProcessResult{0, "", ""};
    };
    click(tab.refreshButton());
    ASSERT_TRUE(packetFilterTile().active);
    click(tab.flushButton());
    EXPECT_EQ(vm().enforcementFailure(), "cannot remove /etc/pf.anchors/com.quillmoss.harbrix: Read-only file system");
    EXPECT_FALSE(packetFilterTile().active);
}

// A failed apply stays on screen, and its runtime log entry gives pkexec's refusal in words, not as escapes. A read
// nobody asked for leaves the failure, and so does a Refresh that could not read; the user's Refresh that shows
// what the kernel holds ends it.
TEST_F(EnforcementControlTab, TheUsersRefreshThatReadsTheKernelEndsAnEarlierFailure) {
    if (::access(MacFirewallEnforcerService::nftPath, X_OK) != 0) {
        GTEST_SKIP() << "nft is not installed (scripts/setup.sh installs nftables)";
    }
    JelkProcessResult state{0, "not loaded\n", ""};
    answer = [&state](const JelkProcessRequest& request) {
        const std::string verb = pkexecVerb(request);
        if (verb == "apply") {
            return JelkProcessResult{127, "",
                                     "Error executing command as another user: Not authorized\n\nThis "
                                     "incident has been reported.\n"};
        }
        return verb == "state" ? state : JelkProcessResult{0, "", ""};
    };
    build();
    auto& tab = show();
    fixture_->settle();
    click(tab.applyButton());
    ASSERT_TRUE(vm().enforcementFailure());
    const auto logged = vm().logger().recentEntries(1, JelkLogLevel::error);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Packet-filter anchor apply failed: Error executing command as another user: Not "
                                 "authorized \u00B7 This incident has been reported.");

    const auto failure = vm().enforcementFailure();
    state = {0, "loaded 2\n", ""}; // applied meanwhile, say from another session
    BrixFixtureClock::advance(std::chrono::minutes(1));
    vm().refreshSystemEnforcementStatus();
    fixture_->settle();
    EXPECT_TRUE(packetFilterTile().active);
    EXPECT_EQ(vm().enforcementFailure(), failure) << "a read nobody asked for";
    state = {126, "", "Request dismissed\n"};
    click(tab.refreshButton());
    EXPECT_EQ(vm().enforcementFailure(), failure) << "a Refresh that could not read";
    state = {0, "loaded 2\n", ""};
    click(tab.refreshButton());
    EXPECT_TRUE(packetFilterTile().active);
    EXPECT_FALSE(vm().enforcementFailure());
}

TEST_F(EnforcementControlTab, EachButtonRunsTheHelperWithThisArgumentVector) {
    if (::access(MacFirewallEnforcerService::nftPath, X_OK) != 0) {
        GTEST_SKIP() << "nft is not installed (scripts/setup.sh installs nftables)";
    }
    build();
    auto& tab = show();
    fixture_->settle();
    takeRequests(false);
    const std::string pkexec = MacFirewallEnforcerService::pkexecPath;
    const std::string unshare = MacFirewallEnforcerService::unsharePath;
    const std::string nft = MacFirewallEnforcerService::nftPath;
    const std::vector<std::string> check{unshare, "-rn", nft, "-c", "-f", "-"};
    // The user's refresh may ask; the reads that follow an apply or a flush ask polkit first and never prompt.
    const std::vector<std::string> state{pkexec, "/bin/true", "state"};
    const std::vector<std::vector<std::string>> stateWithoutAsking{
        pkcheckCall(), {pkexec, "--disable-internal-agent", "/bin/true", "state"}};
    struct Case {
        const char* name;
        QAbstractButton* button;
        std::vector<std::vector<std::string>> calls;
    };
    const Case cases[] = {
        {"firewall on",
         tab.firewallButton(),
         {{pkexec, "/bin/true", "alf-set", "--global-state", "on"},
          {"/bin/true", "get-global-state"},
          {"/bin/true", "get-stealth-mode"},
          {"/bin/true", "get-block-all"},
          {"/bin/true", "list-apps"}}},
        {"stealth on",
         tab.stealthButton(),
         {{pkexec, "/bin/true", "alf-set", "--stealth-mode", "on"},
          {"/bin/true", "get-global-state"},
          {"/bin/true", "get-stealth-mode"},
          {"/bin/true", "get-block-all"},
          {"/bin/true", "list-apps"}}},
        {"validate", tab.validateButton(), {check}},
        {"apply",
         tab.applyButton(),
         {check, {pkexec, "/bin/true", "apply"}, check, stateWithoutAsking[0], stateWithoutAsking[1]}},
        {"flush",
         tab.flushButton(),
         {{pkexec, "/bin/true", "flush"}, check, stateWithoutAsking[0], stateWithoutAsking[1]}},
        {"refresh",
         tab.refreshButton(),
         {{"/bin/true", "get-global-state"},
          {"/bin/true", "get-stealth-mode"},
          {"/bin/true", "get-block-all"},
          {"/bin/true", "list-apps"},
          check,
          state}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.button);
        const std::vector<JelkProcessRequest> made = requests_;
        EXPECT_EQ(takeRequests(false), c.calls);
        // The rule text travels on standard input, never as an argument: the helper gets the anchor text shown in
        // the preview, the offline check its nftables translation.
        const std::string& shown = vm().pfStatus().generatedRuleset;
        for (const JelkProcessRequest& request : made) {
            if (request.executable == unshare) {
                EXPECT_EQ(request.standardInput, JelkNFTablesTranslator::translateAnchor(shown, "harbrix").script);
            } else if (pkexecVerb(request) == "apply") {
                EXPECT_EQ(request.standardInput, shown);
            } else {
                EXPECT_FALSE(request.standardInput.has_value());
            }
        }
    }

    // With the firewall and stealth on, the same buttons ask for off.
    answer = [](const JelkProcessRequest& request) {
        if (!request.arguments.empty() && request.arguments[0] == "get-global-state") {
            return JelkProcessResult{0, "Firewall is enabled. (State = 1)\n", ""};
        }
        if (!request.arguments.empty() && request.arguments[0] == "get-stealth-mode") {
            return JelkProcessResult{0, "Stealth mode enabled\n", ""};
        }
        return JelkProcessResult{0, "", ""};
    };
    click(tab.refreshButton());
    ASSERT_TRUE(vm().alfStatus().stealthModeEnabled);
    EXPECT_EQ(tab.stealthButton()->text(), "Disable Stealth Mode");
    EXPECT_EQ(std::get<JelkGlassButtonStyle>(tab.stealthButton()->buttonStyle()).isActive, true);
    takeRequests(false);
    click(tab.firewallButton());
    click(tab.stealthButton());
    EXPECT_EQ(takeRequests(true),
              (std::vector<std::vector<std::string>>{{pkexec, "/bin/true", "alf-set", "--global-state", "off"},
                                                     {pkexec, "/bin/true", "alf-set", "--stealth-mode", "off"}}));

    // The suite links open their sibling; one that is not installed leaves the tab as it was.
    for (QAbstractButton* link : tab.suiteLinkButtons()) {
        click(link);
    }
    EXPECT_EQ(launched_, (std::vector<JelkSuiteApp>{JelkSuiteApp::bramwise, JelkSuiteApp::quarrin, JelkSuiteApp::onnick,
                                                    JelkSuiteApp::morvash}));
    EXPECT_TRUE(vm().toastIsError());
    EXPECT_TRUE(takeRequests(false).empty());
}

TEST_F(EnforcementControlTab, RulesetPreviewIsSelectablePlainTextAndKeepsItsPlace) {
    build();
    auto& tab = show();
    QPlainTextEdit* preview = tab.rulesetPreview();
    EXPECT_TRUE(preview->isReadOnly());
    EXPECT_TRUE(preview->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(preview->parentWidget()->height(), 155);
    EXPECT_EQ(preview->toPlainText().toStdString(), vm().pfStatus().generatedRuleset);

    // A rule name with a direction override shows it as an escape, not as reordered text.
    vm().setRules({outboundDeny("192.0.2.9")});
    BrixRule named = vm().rules().front();
    named.name = "Block \u202Egnp.exe";
    vm().setRules({named});
    vm().recompilePFPreview();
    EXPECT_EQ(preview->toPlainText().indexOf(QChar(0x202E)), -1);
    EXPECT_NE(preview->toPlainText().indexOf("202E"), -1) << preview->toPlainText().toStdString();

    // Another publication with the same text keeps the selection.
    preview->selectAll();
    vm().setPfStatus(vm().pfStatus());
    EXPECT_TRUE(preview->textCursor().hasSelection());
}

// The real helper in a private network namespace

// As root: this thread moves into a new network namespace, where the helper it starts (directly, as root) loads
// and removes a real nftables table. The helper's files go to a temporary folder.
TEST_F(EnforcementControlTab, ShowsTheKernelTableBeforeApplyAfterApplyAndAfterFlushes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (the helper is run directly, as root, inside a private network namespace)";
    }
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original, 0);
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(original);
        GTEST_SKIP() << "cannot make a network namespace here";
    }
    const fs::path anchorFile = files_.path() / "anchor";
    ::setenv("HARBRIX_HELPER_ANCHOR_FILE", anchorFile.c_str(), 1);
    ::setenv("HARBRIX_HELPER_ALF_STATE_FILE", (files_.path() / "alf.json").c_str(), 1);
    fixture_ = std::make_unique<BrixStudioFixture>(BrixStudioFixture::Options{
        .policy = {}, .auditEvents = {}, .adjust = [anchorFile](BrixStudioEnvironment& environment) {
            MacFirewallEnforcerService::Configuration configuration;
            configuration.helperPath = HARBRIX_HELPER_PATH;
            configuration.anchorFilePath = anchorFile;
            configuration.runsAsRoot = true;
            environment.enforcer = std::make_shared<MacFirewallEnforcerService>(configuration);
        }});
    BrixSettings settings = vm().settings();
    settings.enabledPackIDs.clear();
    vm().setSettings(settings);
    // Two outbound rules and one for both directions: three block lines, four kernel rules.
    BrixRule both = outboundDeny("203.0.113.5");
    both.direction = BrixRuleDirection::both;
    vm().setRules({outboundDeny("192.0.2.9"), outboundDeny("198.51.100.7"), both});
    vm().recompilePFPreview();
    const auto runNFT = [](std::vector<std::string> arguments) {
        return JelkProcessRunner::run({.executable = MacFirewallEnforcerService::nftPath, .arguments = arguments})
            .exitCode;
    };

    auto& tab = show();
    fixture_->settle();
    EXPECT_FALSE(packetFilterTile().active);
    EXPECT_EQ(packetFilterTile().subtitle, "Ready to Apply (3 rules)");

    click(tab.applyButton());
    EXPECT_FALSE(vm().toastIsError()) << vm().toastMessage().value_or("");
    EXPECT_TRUE(packetFilterTile().active);
    EXPECT_EQ(packetFilterTile().subtitle, "Anchor Installed (4 rules)");
    EXPECT_EQ(vm().toastMessage(), "Packet-filter anchor applied (4 rules active)");
    ASSERT_TRUE(fs::exists(anchorFile));
    EXPECT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::enforced);

    // Emptied, given an accept ahead of the drops, or made dormant, from outside: the table is there and its file is
    // current, yet the kernel enforces nothing, and the status says so.
    const std::vector<std::vector<std::string>> tamperings = {
        {"flush", "table", "inet", "harbrix"},
        {"insert", "rule", "inet", "harbrix", "output", "ip", "daddr", "192.0.2.9", "accept"},
        {"add", "table", "inet", "harbrix", "{ flags dormant; }"},
    };
    for (const auto& tampering : tamperings) {
        SCOPED_TRACE(tampering.front());
        click(tab.applyButton());
        ASSERT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::enforced);
        ASSERT_EQ(runNFT(tampering), 0);
        click(tab.refreshButton());
        EXPECT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::altered);
        EXPECT_TRUE(kernelEnforcementNotice(vm().pfStatus(), JelkLanguage::en)
                        .startsWith("Not enforced by the kernel: the packet-filter table no longer holds the rules"));
        // The layer says what the notice says, not "Anchor Installed" beside it.
        EXPECT_FALSE(packetFilterTile().active);
        EXPECT_EQ(packetFilterTile().subtitle, "Altered Outside Harbrix");
        EXPECT_EQ(packetFilterTile().tint, JelkGlassTokens::warning());
    }
    click(tab.applyButton());
    EXPECT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::enforced);

    // Flushed from outside: the file stays, the kernel has no table; the next read shows the layer not active.
    ASSERT_EQ(runNFT({"delete", "table", "inet", "harbrix"}), 0);
    click(tab.refreshButton());
    EXPECT_TRUE(fs::exists(anchorFile));
    EXPECT_FALSE(packetFilterTile().active);
    EXPECT_EQ(packetFilterTile().subtitle, "Ready to Apply (3 rules)");

    click(tab.applyButton());
    EXPECT_TRUE(packetFilterTile().active);
    click(tab.flushButton());
    EXPECT_EQ(vm().toastMessage(), "Packet-filter anchor flushed cleanly");
    EXPECT_FALSE(vm().toastIsError());
    EXPECT_FALSE(packetFilterTile().active);
    EXPECT_NE(runNFT({"list", "table", "inet", "harbrix"}), 0);
    EXPECT_FALSE(fs::exists(anchorFile));

    tab_.reset();
    fixture_.reset();
    ::unsetenv("HARBRIX_HELPER_ANCHOR_FILE");
    ::unsetenv("HARBRIX_HELPER_ALF_STATE_FILE");
    EXPECT_EQ(::setns(original, CLONE_NEWNET), 0);
    ::close(original);
}

} // namespace
