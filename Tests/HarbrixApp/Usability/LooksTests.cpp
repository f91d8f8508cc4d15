// Looks that move: the map's expand animation (and an expanded map in the shortest window keeps its controls in
// view), and the animations stop when they are done, so an idle app draws nothing.
#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "JelkKit/Design/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace {

bool inside(const QWidget* widget, const QWidget* ancestor) {
    return ancestor->rect().contains(QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size()));
}

class Looks : public StudioTest {};

TEST_F(Looks, ExpandedMapAnimatesItsHeightAndKeepsItsZoomControlInTheShortestWindow) {
    vm().setLiveFlows(worldMapSampleFlows());
    // The tab's share of the smallest studio window: 1060 × 680 less the header bar.
    LiveShieldRadarTabView tab(vm(), JelkProductPalette::deepEmerald.accentColor());
    tab.resize(1060, 600);
    tab.show();
    QApplication::processEvents();
    auto* map = tab.findChild<ConnectionWorldMapView*>();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->shownRowHeight(), ConnectionWorldMapView::compactRowHeight);

    QTest::mouseClick(qobject_cast<QAbstractButton*>(map->control("expand")), Qt::LeftButton);
    // The height moves there over 0.22 seconds rather than at once.
    EXPECT_LT(map->shownRowHeight(), ConnectionWorldMapView::expandedRowHeight);
    ASSERT_TRUE(QTest::qWaitFor([&] { return map->shownRowHeight() == ConnectionWorldMapView::expandedRowHeight; },
                                2000));
    QTest::mouseClick(qobject_cast<QAbstractButton*>(map->control("zoom-in")), Qt::LeftButton);
    QApplication::processEvents();
    for (const char* name : {"zoom-out", "zoom-in", "zoom-reset"}) {
        SCOPED_TRACE(name);
        const QWidget* control = map->control(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(inside(control, map->canvas()));
        EXPECT_TRUE(inside(control, &tab));
    }
}

} // namespace
