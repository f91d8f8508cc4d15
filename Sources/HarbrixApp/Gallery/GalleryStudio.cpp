// Gallery pages of the studio: the root view on the rules tab and in Panic Lockdown, with a toast that has the least
// room, each card of the rules and profiles tab, the rule editor sheet (new, and editing with refused input) and the
// new-profile sheet.
#include "Gallery.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A studio on the sample desktop with a few user rules of every kind, in `language`.
std::unique_ptr<BrixStudioFixture> studio(JelkLanguage language) {
    auto fixture = BrixStudioFixture::populated();
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setLanguage(language);
    std::vector<BrixRule> rules = vm.rules();
    BrixRule ssh;
    ssh.id = JelkUUID::random();
    ssh.name = "Allow SSH to build hosts";
    ssh.priority = 40;
    ssh.processPattern = "ssh";
    ssh.action = BrixRuleAction::allow;
    ssh.endpointScope = BrixEndpointScope::cidr("10.20.0.0/16");
    ssh.portScope = BrixPortScope::exact(22);
    ssh.requireValidSignature = true;
    ssh.allowInLockdown = true;
    ssh.hitCount = 3;
    ssh.createdAt = BrixFixtureClock::now();
    rules.insert(rules.begin(), ssh);
    BrixRule range;
    range.id = JelkUUID::random();
    range.name = "Block game streaming ports";
    // Moved in: GCC 12 at -O3 takes the copy of a one-letter literal for an overlapping memcpy (-Wrestrict).
    range.processPattern = std::string("*");
    range.action = BrixRuleAction::deny;
    range.endpointScope = BrixEndpointScope::domainSuffix("stream.example.net");
    range.portScope = BrixPortScope::range(8000, 8080);
    range.lifetime = BrixRuleLifetime::minutes(90);
    range.createdAt = BrixFixtureClock::now();
    rules.insert(rules.begin() + 1, BrixRule::make(range));
    vm.setRules(std::move(rules));
    return fixture;
}

// A card on the ground, at its own width.
QImage cardPage(QWidget* card, QSize size) {
    class Ground final : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald);
        }
    };
    auto* page = new Ground;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 18, 18, 18);
    column->addWidget(card);
    return galleryGrab(page, size);
}

QImage rootPage(JelkLanguage language, bool lockdown, bool kernelEnforces = true) {
    auto fixture = studio(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setSelectedTab(lockdown || !kernelEnforces ? BrixStudioTab::liveRadar : BrixStudioTab::rulesProfiles);
    if (!kernelEnforces) {
        galleryShowKernelNotEnforcing(vm, false);
    } else if (lockdown) {
        vm.setOperationMode(FirewallOperationMode::lockdown);
        fixture->settle();
    } else {
        vm.showToast(vm.t("Rule saved: Allow SSH to build hosts", "Kural kaydedildi: Allow SSH to build hosts"), false);
    }
    auto* root = new MainBrixStudioView(vm);
    return galleryGrab(root, QSize(1360, 860));
}

// The tab's cards, each from a tab built on the fixture.
template <typename Pick> QImage tabCardPage(JelkLanguage language, QSize size, Pick pick, bool evaluate = false) {
    auto fixture = studio(language);
    RulesAndProfilesTabView tab(fixture->viewModel(),
                                JelkProductPalette(JelkProductPalette::deepEmerald).accentColor());
    if (evaluate) {
        tab.ruleTesterCard()->evaluate();
    }
    QWidget* card = pick(tab);
    card->setParent(nullptr);
    return cardPage(card, size);
}

} // namespace

HARBRIX_GALLERY_PAGE("studio-root", [](JelkLanguage language) { return rootPage(language, false); });
HARBRIX_GALLERY_PAGE("studio-root-lockdown", [](JelkLanguage language) { return rootPage(language, true); });
HARBRIX_GALLERY_PAGE("studio-root-not-enforced",
                     [](JelkLanguage language) { return rootPage(language, false, false); });

namespace {

// The root at the smallest size the studio window allows in the language (see BrixStudioWindowController).
QImage smallestRootPage(MainBrixStudioView* root) {
    const QSize size(std::max(studioWindowMinimumSize.width(), root->minimumSizeHint().width()),
                     studioWindowMinimumSize.height());
    return galleryGrab(root, size);
}

} // namespace

// The smallest window the studio allows, on the live list.
HARBRIX_GALLERY_PAGE("studio-root-minimum", [](JelkLanguage language) {
    auto fixture = studio(language);
    fixture->viewModel().setSelectedTab(BrixStudioTab::liveRadar);
    return smallestRootPage(new MainBrixStudioView(fixture->viewModel()));
});
// A quick block of a loopback client while loopback connections are allowed before every rule: the toast says why
// the row stays allowed, in the smallest window, where it has the least room.
HARBRIX_GALLERY_PAGE("studio-root-loopback-block", [](JelkLanguage language) {
    auto fixture = studio(language);
    BrixStudioViewModel& vm = fixture->viewModel();
    vm.setSelectedTab(BrixStudioTab::liveRadar);
    vm.quickRuleForFlow(BrixStudioFixture::flow({.processName = "python3",
                                                 .host = "",
                                                 .remoteIP = "127.0.0.1",
                                                 .remotePort = 43362,
                                                 .localPort = 8765,
                                                 .direction = BrixRuleDirection::inbound,
                                                 .socketState = "ESTABLISHED"}),
                        BrixRuleAction::deny, true);
    fixture->settle();
    return smallestRootPage(new MainBrixStudioView(vm));
});
// A start that found the policy file damaged: the defaults are in use and the file was kept under a long name.
HARBRIX_GALLERY_PAGE("studio-policy-notice", [](JelkLanguage language) {
    auto fixture = studio(language);
    fixture->viewModel().setSelectedTab(BrixStudioTab::rulesProfiles);
    fixture->viewModel().setKeptPolicyCopy(
        "/home/ayse.yilmaz/.local/share/com.quillmoss.Harbrix/harbrix-policy.json.corrupt-20261215T042301Z");
    return smallestRootPage(new MainBrixStudioView(fixture->viewModel()));
});

// A start that found the policy file changing (another program writing it): nothing is in force until it is read.
HARBRIX_GALLERY_PAGE("studio-policy-unread-notice", [](JelkLanguage language) {
    auto fixture = studio(language);
    fixture->viewModel().setSelectedTab(BrixStudioTab::rulesProfiles);
    fixture->viewModel().setRules({});
    fixture->viewModel().setUnreadPolicyFile("/home/ayse.yilmaz/.local/share/Harbrix/harbrix-policy.json");
    return smallestRootPage(new MainBrixStudioView(fixture->viewModel()));
});

HARBRIX_GALLERY_PAGE("studio-profiles-card", [](JelkLanguage language) {
    return tabCardPage(language, QSize(351, 420), [](RulesAndProfilesTabView& tab) { return tab.profilesCard(); });
});
HARBRIX_GALLERY_PAGE("studio-packs-card", [](JelkLanguage language) {
    return tabCardPage(language, QSize(351, 560), [](RulesAndProfilesTabView& tab) { return tab.privacyPacksCard(); });
});
HARBRIX_GALLERY_PAGE("studio-lsrules-card", [](JelkLanguage language) {
    return tabCardPage(language, QSize(351, 170),
                       [](RulesAndProfilesTabView& tab) { return tab.lsRulesInteropCard(); });
});
HARBRIX_GALLERY_PAGE("studio-rule-tester-card", [](JelkLanguage language) {
    return tabCardPage(
        language, QSize(900, 130), [](RulesAndProfilesTabView& tab) { return tab.ruleTesterCard(); }, true);
});
HARBRIX_GALLERY_PAGE("studio-rules-list-card", [](JelkLanguage language) {
    return tabCardPage(language, QSize(900, 620), [](RulesAndProfilesTabView& tab) { return tab.rulesListCard(); });
});

HARBRIX_GALLERY_PAGE("studio-rule-editor-new", [](JelkLanguage language) {
    auto fixture = studio(language);
    auto* sheet = new RuleEditorSheetView(fixture->viewModel(), std::nullopt, {}, {});
    return galleryGrab(sheet, RuleEditorSheetView::sheetSize());
});
HARBRIX_GALLERY_PAGE("studio-rule-editor-refused", [](JelkLanguage language) {
    auto fixture = studio(language);
    auto* sheet = new RuleEditorSheetView(fixture->viewModel(), fixture->viewModel().rules().front(), {}, {});
    sheet->endpointField()->setText(QStringLiteral("10.20.0.0/40"));
    emit sheet->endpointField()->textEdited(sheet->endpointField()->text());
    sheet->portField()->setText(QStringLiteral("70000"));
    emit sheet->portField()->textEdited(sheet->portField()->text());
    sheet->save();
    return galleryGrab(sheet, RuleEditorSheetView::sheetSize());
});
HARBRIX_GALLERY_PAGE("studio-new-profile-sheet", [](JelkLanguage language) {
    auto fixture = studio(language);
    RuleTesterUIState state;
    state.newProfileName = "Office Wi-Fi";
    state.newProfileSSIDs = "*Office*, Corp5G";
    auto* sheet = new NewProfileSheet(fixture->viewModel(), state);
    return galleryGrab(sheet, NewProfileSheet::sheetSize());
});
