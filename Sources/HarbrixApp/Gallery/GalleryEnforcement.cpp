// Gallery pages of the enforcement tab: before the first status read (everything off, no check yet), with the
// application firewall on in stealth mode and the anchor's table loaded after a passed check, the same table
// emptied from outside, with a failed check while nothing is loaded, and after polkit refused to let the kernel's
// table be read without a password.

#include "Gallery.h"
#include "GalleryStudioPage.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/EnforcementControlTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <memory>

namespace {

// The tab on the firewall's ground, as the studio window shows it. The status read the tab asks for when it is
// shown stays queued: the page shows the status it is given.
QWidget* enforcementPage(std::unique_ptr<BrixStudioFixture> fixture,
                         const std::function<void(BrixStudioViewModel&)>& set) {
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->show(new EnforcementControlTabView(page->viewModel(), JelkProductPalette::deepEmerald.accentColor(), page));
    if (set) {
        set(page->viewModel());
    }
    return page;
}

constexpr QSize enforcementPageSize(1120, 860);

// The kernel seen holding the table of the anchor the rules compile to, after a passed check.
PFAnchorStatus loaded(PFAnchorStatus pf) {
    pf.kernelStateRead = PFKernelStateRead::seen;
    pf.isPFEnabled = true;
    pf.loadedRuleCount = pf.activeAnchorRuleCount;
    pf.loadedRuleset = pf.generatedRuleset;
    pf.loadedRulesMatchAnchor = true;
    pf.lastValidationPassed = true;
    pf.lastValidationMessage = "nft -c syntax validation passed cleanly.";
    return pf;
}

QImage page(JelkLanguage language, const std::function<void(BrixStudioViewModel&)>& set) {
    auto fixture = BrixStudioFixture::populated();
    fixture->viewModel().setLanguage(language);
    return galleryGrab(enforcementPage(std::move(fixture), set), enforcementPageSize);
}

HARBRIX_GALLERY_PAGE("enforcement-first-read", [](JelkLanguage language) { return page(language, {}); });

HARBRIX_GALLERY_PAGE("enforcement-active", [](JelkLanguage language) {
    return page(language, [](BrixStudioViewModel& vm) {
        ALFSystemStatus alf = vm.alfStatus();
        alf.isEnabled = true;
        alf.stealthModeEnabled = true;
        alf.rawSummary = "Firewall is enabled. (State = 1) · Stealth mode enabled · Block all DISABLED!";
        vm.setAlfStatus(alf);
        vm.setPfStatus(loaded(vm.pfStatus()));
    });
});

HARBRIX_GALLERY_PAGE("enforcement-altered", [](JelkLanguage language) {
    return page(language, [](BrixStudioViewModel& vm) {
        ALFSystemStatus alf = vm.alfStatus();
        alf.isEnabled = true;
        alf.rawSummary = "Firewall is enabled. (State = 1) · Stealth mode disabled · Block all DISABLED!";
        vm.setAlfStatus(alf);
        // nft flush table inet harbrix: the table stands, empty.
        PFAnchorStatus pf = loaded(vm.pfStatus());
        pf.loadedRuleCount = 0;
        pf.loadedRulesMatchAnchor = false;
        vm.setPfStatus(pf);
    });
});

HARBRIX_GALLERY_PAGE("enforcement-syntax-error", [](JelkLanguage language) {
    return page(language, [](BrixStudioViewModel& vm) {
        ALFSystemStatus alf = vm.alfStatus();
        alf.rawSummary = "Firewall is disabled. (State = 0) · Stealth mode disabled · Block all DISABLED!";
        vm.setAlfStatus(alf);
        PFAnchorStatus pf = vm.pfStatus();
        pf.lastValidationPassed = false;
        pf.lastValidationMessage = "line 4: invalid address \"host.example\"";
        vm.setPfStatus(pf);
    });
});

HARBRIX_GALLERY_PAGE("enforcement-state-refused", [](JelkLanguage language) {
    return page(language, [](BrixStudioViewModel& vm) {
        ALFSystemStatus alf = vm.alfStatus();
        alf.rawSummary = "Firewall is disabled. (State = 0) · Stealth mode disabled · Block all DISABLED!";
        vm.setAlfStatus(alf);
        PFAnchorStatus pf = vm.pfStatus();
        pf.lastValidationPassed = true;
        pf.lastValidationMessage = "nft -c syntax validation passed cleanly.";
        pf.kernelStateRead = PFKernelStateRead::refused;
        vm.setPfStatus(pf);
    });
});

// Started by pkexec from an install its user could change, the helper refused to run: the tab says what mends it and
// gives the helper's own words.
HARBRIX_GALLERY_PAGE("enforcement-helper-unsafe", [](JelkLanguage language) {
    return page(language, [](BrixStudioViewModel& vm) {
        PFAnchorStatus pf = vm.pfStatus();
        pf.lastValidationPassed = true;
        pf.lastValidationMessage = "nft -c syntax validation passed cleanly.";
        pf.kernelStateRead = PFKernelStateRead::refused;
        pf.helperRefusal = "harbrix-privileged-helper: refusing to run as root for user 1000: /home/ada is owned by "
                           "user 1000, not by root (only a helper that root installed into folders only root may "
                           "write runs through pkexec)";
        vm.setPfStatus(pf);
    });
});

} // namespace
