// Gallery pages of the audit and settings tab: the whole tab on the sample desktop's audit trail (every verdict
// colour, an address without a port, an IPv6 address, a long rule name) and the gallery's sample runtime log, with a
// few preferences switched on, and the empty state of a search that matches nothing.

#include "Gallery.h"
#include "GalleryStudioPage.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/AuditSettingsTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

FirewallAuditEvent sampleEvent(int secondsAgo, std::string process, std::string endpoint,
                               std::optional<std::int64_t> port, ConnectionVerdict verdict, std::string region) {
    FirewallAuditEvent event;
    event.id = JelkUUID::random();
    event.timestamp = BrixFixtureClock::now() - std::chrono::seconds(secondsAgo);
    event.processName = std::move(process);
    event.remoteEndpoint = std::move(endpoint);
    event.remotePort = port;
    event.verdict = std::move(verdict);
    event.matchedRuleName = FirewallAuditEvent::matchedRuleNameFor(event.verdict);
    event.regionCode = std::move(region);
    return event;
}

std::vector<FirewallAuditEvent> sampleAuditTrail() {
    return {
        sampleEvent(4, "Firefox", "www.mozilla.org", 443,
                    ConnectionVerdict::allowed(std::nullopt, "Allow Firefox → Any Server"), "US"),
        sampleEvent(9, "Thunderbird", "imap.example.net", 993, ConnectionVerdict::pendingPrompt(), "DE"),
        sampleEvent(15, "telemetry-agent", "metrics.tracker.example.com", 443,
                    ConnectionVerdict::denied(std::nullopt, "Auto-Block Tracker: *.tracker.example.com (suffix)"),
                    "IE"),
        sampleEvent(22, "curl", "2001:db8::17", 8443, ConnectionVerdict::silentAllowed(), "NL"),
        sampleEvent(31, "nc", "203.0.113.9", std::nullopt, ConnectionVerdict::silentDenied(), "FR"),
        sampleEvent(47, "updater", "downloads.example.org", 443, ConnectionVerdict::signatureMismatchBlocked(), "US"),
        sampleEvent(58, "ssh", "build-01.example.com", 22, ConnectionVerdict::lockdownBlocked(), "SE"),
    };
}

// The tab on the firewall's ground, as the studio window shows it.
QWidget* auditSettingsPage(std::unique_ptr<BrixStudioFixture> fixture) {
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(new AuditSettingsTabView(page->viewModel(), MainBrixStudioView::defaultReleaseRecords(),
                                        JelkProductPalette::deepEmerald.accentColor(), page));
    return page;
}

std::unique_ptr<BrixStudioFixture> auditFixture(JelkLanguage language) {
    // The audit file is appended to in time order: oldest first.
    std::vector<FirewallAuditEvent> trail = sampleAuditTrail();
    std::reverse(trail.begin(), trail.end());
    auto fixture = std::make_unique<BrixStudioFixture>(BrixStudioFixture::Options{.auditEvents = std::move(trail)});
    fixture->settle();
    BrixStudioViewModel& viewModel = fixture->viewModel();
    viewModel.setLanguage(language);
    BrixSettings settings = viewModel.settings();
    settings.autoAllowLoopback = true;
    settings.playAlertSound = true;
    settings.preferredLanguage = language;
    viewModel.setSettings(settings);
    // The tab's runtime log shows the gallery's sample, not what the pages before this one happened to log.
    galleryWriteSampleLog(viewModel.logger().logDirectoryURL());
    return fixture;
}

HARBRIX_GALLERY_PAGE("audit-settings", [](JelkLanguage language) {
    return galleryGrab(auditSettingsPage(auditFixture(language)), QSize(1120, 1180));
});

HARBRIX_GALLERY_PAGE("audit-settings-no-match", [](JelkLanguage language) {
    auto fixture = auditFixture(language);
    fixture->viewModel().setAuditSearchText("no-such-process");
    return galleryGrab(auditSettingsPage(std::move(fixture)), QSize(1120, 520));
});

} // namespace
