// Gallery pages of the Live Radar tab on the sample desktop's connections: the flat list, the grouped list with one
// application expanded and with all collapsed, the listening ports alone, a connection made to one, the empty state,
// and a queue of alerts waiting.

#include "Gallery.h"
#include "GalleryStudioPage.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <memory>

namespace {

// The tab on the firewall's ground, as the studio window shows it.
QWidget* radarPage(std::unique_ptr<BrixStudioFixture> fixture, bool grouped, const std::string& expanded) {
    auto* page = new GalleryStudioPage(std::move(fixture));
    page->viewModel().setGroupLiveFlowsByApp(grouped);
    auto* tab = new LiveShieldRadarTabView(page->viewModel(), JelkProductPalette::deepEmerald.accentColor(), page);
    page->show(tab);
    if (!expanded.empty()) {
        tab->uiState().toggleExpanded(expanded);
    }
    return page;
}

std::unique_ptr<BrixStudioFixture> sampleFixture(JelkLanguage language) {
    auto fixture = BrixStudioFixture::populated();
    fixture->viewModel().setLanguage(language);
    return fixture;
}

constexpr QSize pageSize(1120, 700);

HARBRIX_GALLERY_PAGE("live-radar-flat", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(radarPage(std::move(fixture), false, {}), pageSize);
});

HARBRIX_GALLERY_PAGE("live-radar-grouped", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(radarPage(std::move(fixture), true, "firefox-esr"), pageSize);
});

// The Inbound Ports filter: the listening ports alone, not the connections made to them.
HARBRIX_GALLERY_PAGE("live-radar-inbound-ports", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    fixture->viewModel().setConnectionFilter(ConnectionFilterScope::listening);
    return galleryGrab(radarPage(std::move(fixture), false, {}), pageSize);
});

// A server's listening port and a connection a client made to it, with the local port it arrived on.
HARBRIX_GALLERY_PAGE("live-radar-accepted", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    fixture->viewModel().setSearchText("sshd");
    return galleryGrab(radarPage(std::move(fixture), false, {}), pageSize);
});

// Every application collapsed: the count of each, one connection among them.
HARBRIX_GALLERY_PAGE("live-radar-grouped-collapsed", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(radarPage(std::move(fixture), true, {}), pageSize);
});

HARBRIX_GALLERY_PAGE("live-radar-empty", [](JelkLanguage language) {
    auto fixture = std::make_unique<BrixStudioFixture>();
    fixture->viewModel().setLanguage(language);
    return galleryGrab(radarPage(std::move(fixture), false, {}), pageSize);
});

HARBRIX_GALLERY_PAGE("live-radar-pending", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    BrixStudioViewModel& viewModel = fixture->viewModel();
    viewModel.triggerSimulatedAlertHUD();
    viewModel.setSettings([&] {
        BrixSettings settings = viewModel.settings();
        settings.operationMode = FirewallOperationMode::lockdown;
        return settings;
    }());
    NetworkEnvironmentSnapshot network = viewModel.networkEnvironment();
    network.ssid = "Café Guest";
    network.isExpensive = true;
    viewModel.setNetworkEnvironment(network);
    viewModel.setSearchText("fire");
    return galleryGrab(radarPage(std::move(fixture), false, {}), pageSize);
});

} // namespace
