// Looks: the alert's drop shadow, the toast's fade, the map's expand animation (and an expanded map in the shortest
// window keeps its controls in view), and the animations stop when they are done, so an idle app draws nothing.
#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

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
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return map->shownRowHeight() == ConnectionWorldMapView::expandedRowHeight; }, 30000));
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

namespace {

TEST_F(Looks, TheAlertCardCastsItsShadowOutsideItselfAndTheToastFadesAsItSlides) {
    vm().triggerSimulatedAlertHUD();
    auto* card = new ConnectionAlertHUDView(vm(), JelkProductPalette::deepEmerald.accentColor());
    ConnectionAlertHUDShadowFrame frame(card);
    const QMargins margins = ConnectionAlertHUDShadowFrame::margins();
    frame.resize(QSize(454, 422).grownBy(margins));
    frame.show();
    QApplication::processEvents();
    EXPECT_EQ(card->size(), QSize(454, 422)) << "the card keeps its size";
    QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    frame.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int middle = image.width() / 2;
    const int below = margins.top() + 422 + 6;
    EXPECT_GT(qAlpha(image.pixel(middle, below)), 40) << "shadow under the card";
    EXPECT_GT(qAlpha(image.pixel(middle, below)), qAlpha(image.pixel(middle, margins.top() - 6)))
        << "it falls downwards";
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the panel's corner stays clear";

    // The toast: half way in, half clear; fully in, opaque; the animation stops when it is done.
    MainBrixStudioView root(vm());
    root.resize(1220, 790);
    root.show();
    QApplication::processEvents();
    vm().showToast("Saved", false);
    JelkToastBanner* toast = nullptr;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (auto* banner = dynamic_cast<JelkToastBanner*>(widget)) {
            toast = banner;
        }
    }
    ASSERT_NE(toast, nullptr);
    EXPECT_LT(toast->opacity(), 1.0) << "it starts faded";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->opacity() >= 1.0; }, 30000));
    for (const QVariantAnimation* animation : root.findChildren<QVariantAnimation*>()) {
        EXPECT_NE(animation->state(), QAbstractAnimation::Running) << "an idle studio animates nothing";
    }
}

} // namespace
