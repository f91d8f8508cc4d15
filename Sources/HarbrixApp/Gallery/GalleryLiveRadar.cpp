// Gallery pages of the Live Radar tab on the sample desktop's connections: the flat list, the grouped list with one
// application expanded and with all collapsed, the listening ports alone, a connection made to one, the empty state,
// and a queue of alerts waiting.

#include "Gallery.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QPainter>
#include <QVBoxLayout>
#include <memory>

namespace {

// The firewall's ground behind the tab, as the studio window draws it.
class RadarPage final : public QWidget {
public:
    RadarPage(std::unique_ptr<BrixStudioFixture> fixture, bool grouped, const std::string& expanded)
        : fixture_(std::move(fixture)) {
        BrixStudioViewModel& viewModel = fixture_->viewModel();
        viewModel.setGroupLiveFlowsByApp(grouped);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tab_ = new LiveShieldRadarTabView(viewModel, JelkProductPalette::deepEmerald.accentColor(), this);
        layout->addWidget(tab_);
        if (!expanded.empty()) {
            tab_->uiState().toggleExpanded(expanded);
        }
    }
    LiveShieldRadarTabView& tab() { return *tab_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald, layoutDirection());
    }

private:
    std::unique_ptr<BrixStudioFixture> fixture_;
    LiveShieldRadarTabView* tab_ = nullptr;
};

std::unique_ptr<BrixStudioFixture> sampleFixture(JelkLanguage language) {
    auto fixture = BrixStudioFixture::populated();
    fixture->viewModel().setLanguage(language);
    return fixture;
}

constexpr QSize pageSize(1120, 700);

HARBRIX_GALLERY_PAGE("live-radar-flat", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(new RadarPage(std::move(fixture), false, {}), pageSize);
});

HARBRIX_GALLERY_PAGE("live-radar-grouped", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(new RadarPage(std::move(fixture), true, "firefox-esr"), pageSize);
});

// The Inbound Ports filter: the listening ports alone, not the connections made to them.
HARBRIX_GALLERY_PAGE("live-radar-inbound-ports", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    fixture->viewModel().setConnectionFilter(ConnectionFilterScope::listening);
    return galleryGrab(new RadarPage(std::move(fixture), false, {}), pageSize);
});

// A server's listening port and a connection a client made to it, with the local port it arrived on.
HARBRIX_GALLERY_PAGE("live-radar-accepted", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    fixture->viewModel().setSearchText("sshd");
    return galleryGrab(new RadarPage(std::move(fixture), false, {}), pageSize);
});

// Every application collapsed: the count of each, one connection among them.
HARBRIX_GALLERY_PAGE("live-radar-grouped-collapsed", [](JelkLanguage language) {
    auto fixture = sampleFixture(language);
    fixture->viewModel().setPendingPrompts({});
    return galleryGrab(new RadarPage(std::move(fixture), true, {}), pageSize);
});

HARBRIX_GALLERY_PAGE("live-radar-empty", [](JelkLanguage language) {
    auto fixture = std::make_unique<BrixStudioFixture>();
    fixture->viewModel().setLanguage(language);
    return galleryGrab(new RadarPage(std::move(fixture), false, {}), pageSize);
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
    return galleryGrab(new RadarPage(std::move(fixture), false, {}), pageSize);
});

} // namespace
