#include "JelkKit/Design/Controls/JelkWidgetParts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// One notch of a mouse wheel (or a touchpad's pixels) over the strip's viewport; whether the strip took it.
bool wheel(QScrollArea& strip, QPoint angle, QPoint pixels = {}) {
    const QPointF at(10, 10);
    QWheelEvent event(at, strip.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip.viewport(), &event);
    return event.isAccepted();
}

} // namespace

// Most mice have only a vertical wheel: over a strip that overflows sideways it moves the strip, and at the strip's
// ends (or with nothing to scroll) it is left to the page around.
TEST(JelkBareScrollArea, AVerticalWheelMovesAHorizontalStrip) {
    std::unique_ptr<QScrollArea> strip(jelkBareScrollArea(Qt::Horizontal));
    auto* content = new QWidget;
    content->setMinimumWidth(1000);
    strip->setWidget(content);
    strip->resize(300, 60);
    strip->show();
    QApplication::processEvents();
    QScrollBar* bar = strip->horizontalScrollBar();
    ASSERT_EQ(bar->maximum(), 700);

    EXPECT_FALSE(wheel(*strip, {0, 120})) << "already at the leading end";
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(wheel(*strip, {0, -120}));
    const int notch = bar->value();
    EXPECT_GT(notch, 0) << "turning towards the user moves on to the trailing end";
    EXPECT_TRUE(wheel(*strip, {0, 0}, {0, -15}));
    EXPECT_EQ(bar->value(), notch + 15) << "a touchpad moves by its pixels";
    EXPECT_TRUE(wheel(*strip, {-120, 0})) << "a sideways wheel keeps working";
    bar->setValue(bar->maximum());
    EXPECT_FALSE(wheel(*strip, {0, -120})) << "at the trailing end the page scrolls";

    content->setMinimumWidth(100);
    strip->resize(300, 60);
    QApplication::processEvents();
    EXPECT_FALSE(wheel(*strip, {0, -120})) << "nothing to scroll";
}
