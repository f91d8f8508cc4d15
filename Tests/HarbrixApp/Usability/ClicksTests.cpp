// Clicks that land: a capture that arrives between the press and the release of a click keeps the pressed control
// (a map chip, a hub row, an App Trust row) where it is, so the click does what it was meant to.
#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/AppTrustInspectorTabView.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QApplication>
#include <QListView>
#include <QTest>

namespace {

class Clicks : public StudioTest {};

// The same capture a moment later: every city one connection busier (new counts, the same places).
std::vector<BrixConnectionFlow> busier(std::vector<BrixConnectionFlow> flows) {
    std::vector<BrixConnectionFlow> more = flows;
    for (const BrixConnectionFlow& flow : flows) {
        BrixConnectionFlow copy = flow;
        copy.id += "-next";
        more.push_back(copy);
    }
    return more;
}

TEST_F(Clicks, AMapChipOrHubRowPressedBeforeACaptureAndReleasedAfterItSelectsItsCity) {
    struct Case {
        const char* control;
        bool expanded;
    };
    for (const Case& c : {Case{"chip-1", false}, Case{"ledger-row-0", false}}) {
        SCOPED_TRACE(c.control);
        std::optional<std::string> filter;
        ConnectionWorldMapView map(
            WorldMapRegionBinding{[&] { return filter; }, [&](std::optional<std::string> value) { filter = value; }},
            JelkLanguage::en, JelkProductPalette::deepEmerald.accentColor(),
            WorldMapProjection::LocalOrigin("Istanbul", 28.98, 41.01));
        map.setFlows(worldMapSampleFlows());
        map.resize(1000, 380);
        map.show();
        QApplication::processEvents();
        QWidget* control = map.control(c.control);
        ASSERT_NE(control, nullptr);
        const QPoint middle = control->rect().center();
        QTest::mousePress(control, Qt::LeftButton, {}, middle);
        map.setFlows(busier(worldMapSampleFlows()));
        QApplication::processEvents();
        // The pressed control is still the one on screen there, updated in place.
        EXPECT_EQ(map.control(c.control), control);
        QTest::mouseRelease(control, Qt::LeftButton, {}, middle);
        EXPECT_TRUE(filter.has_value()) << "the click was lost";
    }
}

TEST_F(Clicks, AnAppTrustRowPressedBeforeACaptureThatReordersTheOthersSelectsItsApplication) {
    const auto app = [](const std::string& key) {
        ObservedAppProfile profile;
        profile.key = key;
        profile.displayName = key;
        profile.processName = key;
        return profile;
    };
    vm().setObservedApps({app("alpha"), app("firefox"), app("zeta")});
    AppTrustInspectorTabView tab(vm(), JelkProductPalette::deepEmerald.accentColor());
    tab.resize(1200, 700);
    tab.show();
    QApplication::processEvents();
    QListView* list = tab.listView();
    const QRect firefox = list->visualRect(list->model()->index(1, 0));
    ASSERT_FALSE(firefox.isEmpty());

    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, firefox.center());
    // The next capture lists the others the other way round; Firefox keeps its row.
    vm().setObservedApps({app("zeta"), app("firefox"), app("alpha")});
    QApplication::processEvents();
    // The list kept the pressed row (a reset would have forgotten it and the current row with it).
    EXPECT_EQ(list->currentIndex().data(AppTrustListModel::keyRole).toString(), "firefox");
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, firefox.center());
    EXPECT_EQ(tab.uiState().selectedAppKey(), std::optional<std::string>("firefox"));
}

} // namespace
