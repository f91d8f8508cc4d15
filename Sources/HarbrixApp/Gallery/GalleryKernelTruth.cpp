// Gallery pages of what the kernel does beside what Harbrix decides: a desktop with a program's address rule (held by
// the loaded table, so blocked for every program) and a rule for one program alone (never in the kernel), shown in
// the live list, the tray popover's events, the audit log, the alert's Deny (and its word on a host the table already
// drops for every program), the Enforcement tab and the rule editor;
// and the studio's notices for a missing helper, a table changed from outside and a failed enforcement action (one
// of pkexec's refusal too, in its own lines).

#include "Gallery.h"
#include "GalleryStudioPage.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/AuditSettingsTabView.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/EnforcementControlTabView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <memory>

namespace {
// Named, so that its helpers meet no others when the gallery's sources are compiled together.
namespace kernel_truth_gallery {

const char* const webfetchAddress = "203.0.113.12";

// A desktop whose user blocked one program outright (App Trust's Block All Outbound) and denied another program one
// address, with the anchor of those rules loaded and whole; the connections of both programs, and another
// program's to the denied address, captured once.
std::unique_ptr<BrixStudioFixture> kernelSample(JelkLanguage language) {
    auto fixture = std::make_unique<BrixStudioFixture>();
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setLanguage(language);
    const BrixRule webfetch = BrixStudioFixture::denyRule(std::string("Deny webfetch \u2192 ") + webfetchAddress,
                                                          "webfetch", BrixEndpointScope::exactHost(webfetchAddress));
    const BrixRule tracky = BrixStudioFixture::denyRule("Block All tracky", "tracky", BrixEndpointScope::anyHost());
    vm.setRules({webfetch, tracky});
    fixture->captureSource().setResolvedHosts({{"collect.tracky.example", {"198.51.100.40"}}});
    vm.recompilePFPreview();
    PFAnchorStatus status = vm.pfStatus();
    status.kernelStateRead = PFKernelStateRead::seen;
    status.isPFEnabled = true;
    status.loadedRuleCount = status.activeAnchorRuleCount;
    status.loadedRuleset = status.generatedRuleset;
    status.loadedRulesMatchAnchor = true;
    vm.setPfStatus(status);
    using V = ConnectionVerdict;
    fixture->captureFlows({
        BrixStudioFixture::flow({.pid = 3101,
                                 .processName = "webfetch",
                                 .host = webfetchAddress,
                                 .remoteIP = webfetchAddress,
                                 .verdict = V::denied(webfetch.id, webfetch.name),
                                 .providerLabel = "Documentation Net"}),
        BrixStudioFixture::flow({.pid = 3102,
                                 .processName = "tracky",
                                 .host = "collect.tracky.example",
                                 .remoteIP = "198.51.100.40",
                                 .verdict = V::denied(tracky.id, tracky.name),
                                 .threatCategory = TelemetryThreatCategory::adTracker}),
        BrixStudioFixture::flow({.pid = 3102,
                                 .processName = "tracky",
                                 .host = "cdn.tracky.example",
                                 .remoteIP = "192.0.2.77",
                                 .verdict = V::denied(tracky.id, tracky.name)}),
        BrixStudioFixture::flow({.pid = 3103,
                                 .processName = "curl",
                                 .host = webfetchAddress,
                                 .remoteIP = webfetchAddress,
                                 .verdict = V::allowed(std::nullopt, "Allowed")}),
        BrixStudioFixture::flow({.pid = 3104,
                                 .processName = "firefox-esr",
                                 .displayName = "Firefox",
                                 .host = "www.wikipedia.org",
                                 .remoteIP = "185.15.59.224",
                                 .verdict = V::allowed(std::nullopt, "Allowed")}),
    });
    vm.setPendingPrompts({});
    return fixture;
}

HARBRIX_GALLERY_PAGE("kernel-truth-live-radar", [](JelkLanguage language) {
    auto* page = new GalleryStudioPage(kernelSample(language));
    page->show(new LiveShieldRadarTabView(page->viewModel(), JelkProductPalette::deepEmerald.accentColor()));
    return galleryGrab(page, QSize(1120, 900)); // every row in view
});

HARBRIX_GALLERY_PAGE("kernel-truth-popover", [](JelkLanguage language) {
    auto fixture = kernelSample(language);
    auto* view = new MenuBarBrixPopoverView(
        fixture->viewModel(), [] {}, JelkProductPalette::deepEmerald.accentColor());
    view->adjustSize();
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(view);
    return galleryGrab(page, QSize(MenuBarBrixPopoverView::popoverWidth, view->sizeHint().height()));
});

// webfetch's connection to its host, waiting for an answer.
PendingConnectionPrompt webfetchPrompt() {
    return PendingConnectionPrompt::make(
        JelkUUID::random(),
        BrixStudioFixture::flow(
            {.pid = 3101, .processName = "webfetch", .host = "api.webfetch.example", .remoteIP = "192.0.2.15"}),
        1, BrixFixtureClock::now(), false);
}

// A new connection of webfetch to a host seen resolved: Deny of the domain would block it for every program.
HARBRIX_GALLERY_PAGE("kernel-truth-alert-every-program", [](JelkLanguage language) {
    auto fixture = kernelSample(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    fixture->captureSource().setResolvedHosts({{"api.webfetch.example", {"192.0.2.15"}}});
    vm.recompilePFPreview();
    PFAnchorStatus status = vm.pfStatus();
    status.loadedRuleset = status.generatedRuleset;
    vm.setPfStatus(status);
    vm.setPendingPrompts({webfetchPrompt()});
    auto* view = galleryAlertView(vm);
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(view);
    return galleryGrab(page, QSize(454, 422));
});

// The same with Any Server chosen: a rule for the program alone, never in the kernel.
HARBRIX_GALLERY_PAGE("kernel-truth-alert-program-only", [](JelkLanguage language) {
    auto fixture = kernelSample(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setPendingPrompts({webfetchPrompt()});
    auto* view = galleryAlertView(vm);
    if (auto* anyServer = view->findChild<QAbstractButton*>(QStringLiteral("alertScope_anyServer"))) {
        anyServer->click();
    }
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(view);
    return galleryGrab(page, QSize(454, 422));
});

// curl asks to reach webfetch's denied address: the loaded table already drops it for every program.
HARBRIX_GALLERY_PAGE("kernel-truth-alert-dropped", [](JelkLanguage language) {
    auto fixture = kernelSample(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setPendingPrompts({PendingConnectionPrompt::make(
        JelkUUID::random(),
        BrixStudioFixture::flow(
            {.pid = 3105, .processName = "curl", .host = webfetchAddress, .remoteIP = webfetchAddress}),
        1, BrixFixtureClock::now(), false)});
    auto* view = galleryAlertView(vm);
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(view);
    return galleryGrab(page, QSize(454, 422));
});

// The audit log's card: beside each verdict, a mark of what the kernel did (its tooltip says it in full).
HARBRIX_GALLERY_PAGE("kernel-truth-audit-log", [](JelkLanguage language) {
    auto* page = new GalleryStudioPage(kernelSample(language));
    page->show(new AuditSettingsTabView(page->viewModel(), MainBrixStudioView::defaultReleaseRecords(),
                                        JelkProductPalette::deepEmerald.accentColor()));
    return galleryGrab(page, QSize(1120, 300)); // the log's card only
});

HARBRIX_GALLERY_PAGE("kernel-truth-enforcement-tab", [](JelkLanguage language) {
    auto* page = new GalleryStudioPage(kernelSample(language));
    page->show(new EnforcementControlTabView(page->viewModel(), JelkProductPalette::deepEmerald.accentColor()));
    return galleryGrab(page, QSize(1120, 860));
});

HARBRIX_GALLERY_PAGE("kernel-truth-rule-editor", [](JelkLanguage language) {
    auto fixture = kernelSample(language);
    auto* sheet = new RuleEditorSheetView(fixture->viewModel(), fixture->viewModel().rules().front(), {}, {});
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(sheet);
    return galleryGrab(page, RuleEditorSheetView::sheetSize());
});

// The studio over the live list with one of its enforcement notices.
QImage studioPage(JelkLanguage language, const std::function<void(BrixStudioViewModel&)>& set) {
    auto fixture = kernelSample(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setSelectedTab(BrixStudioTab::liveRadar);
    set(vm);
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(new MainBrixStudioView(page->viewModel()));
    return galleryGrab(page, QSize(1360, 860));
}

// The published status without a table of ours in the kernel.
PFAnchorStatus withoutTable(PFAnchorStatus status) {
    status.isPFEnabled = false;
    status.loadedRuleCount = 0;
    status.loadedRuleset.clear();
    status.loadedRulesMatchAnchor = false;
    return status;
}

HARBRIX_GALLERY_PAGE("kernel-truth-studio-helper-missing", [](JelkLanguage language) {
    return studioPage(language, [](BrixStudioViewModel& vm) {
        PFAnchorStatus status = withoutTable(vm.pfStatus());
        status.isHelperMissing = true;
        vm.setPfStatus(status);
    });
});

// The helper, started by pkexec from a folder its user owns, refused to run.
HARBRIX_GALLERY_PAGE("kernel-truth-studio-helper-unsafe", [](JelkLanguage language) {
    return studioPage(language, [](BrixStudioViewModel& vm) {
        PFAnchorStatus status = withoutTable(vm.pfStatus());
        status.kernelStateRead = PFKernelStateRead::refused;
        status.helperRefusal = "harbrix-privileged-helper: refusing to run as root for user 1000: /home/ada is owned "
                               "by user 1000, not by root.";
        vm.setPfStatus(status);
    });
});

HARBRIX_GALLERY_PAGE("kernel-truth-studio-table-emptied", [](JelkLanguage language) {
    return studioPage(language, [](BrixStudioViewModel& vm) {
        PFAnchorStatus status = vm.pfStatus();
        status.loadedRuleCount = 0;
        status.loadedRulesMatchAnchor = false; // nft flush table inet harbrix
        vm.setPfStatus(status);
    });
});

HARBRIX_GALLERY_PAGE("kernel-truth-studio-action-failed", [](JelkLanguage language) {
    return studioPage(language, [](BrixStudioViewModel& vm) {
        vm.setEnforcementFailure(vm.t("Could not launch '/usr/bin/pkexec': No such file or directory.",
                                      "'/usr/bin/pkexec' başlatılamadı: No such file or directory."));
    });
});

// pkexec's own refusal, in its lines.
HARBRIX_GALLERY_PAGE("kernel-truth-studio-action-refused", [](JelkLanguage language) {
    return studioPage(language, [](BrixStudioViewModel& vm) {
        vm.setEnforcementFailure("Error executing command as another user: Not authorized\n\nThis incident has been "
                                 "reported.");
    });
});

} // namespace kernel_truth_gallery
} // namespace
