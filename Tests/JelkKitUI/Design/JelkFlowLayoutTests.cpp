/*
 * Checks how the flow layout breaks children into lines, first through its static functions with
 * plain sizes and then as a real widget layout. Measuring and placing are tested apart because
 * they treat the right edge differently: placing allows a child to pass it by half a point,
 * measuring does not. The static tables use a horizontal spacing of 6 and a line spacing of 4, so
 * expected positions can be worked out by hand. The widget test repeats the three-chip case with
 * the same numbers.
 */
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// The parameter type makes each inner brace pair one QSizeF, so a table row can list children as
// plain width and height pairs.
std::vector<QSizeF> sizes(std::initializer_list<QSizeF> list) {
    return list;
}

// A child whose ideal size is fixed, as a label's or a button's would be.
class Chip final : public QWidget {
public:
    // The ideal size never changes after construction, so the geometry the layout assigns depends
    // on its own rules and not on fonts or style.
    Chip(QSize ideal, QWidget* parent) : QWidget(parent), ideal_(ideal) {}
    QSize sizeHint() const override { return ideal_; }

private:
    QSize ideal_;
};

} // namespace

// With a finite width the result reports that full width, even when empty or overflowed; without
// one it is the width of the single line. Three chips at width 100: 40 + 6 + 40 = 86 fits, another
// 46 makes 132 and wraps, so the height is 20 + 4 + 20 = 44.
TEST(JelkFlowLayout, MeasuresWrappedLinesAgainstTheProposedWidth) {
    struct Case {
        const char* name;
        std::optional<double> proposedWidth;
        std::vector<QSizeF> children;
        double spacing, lineSpacing;
        QSizeF measured;
    };
    const QSizeF chip(40, 20);
    const Case cases[] = {
        {"no children, finite width", 100.0, {}, 6, 4, {100, 0}},
        {"no children, no width", std::nullopt, {}, 6, 4, {0, 0}},
        {"third of three wraps", 100.0, {chip, chip, chip}, 6, 4, {100, 44}},
        {"no width keeps one line", std::nullopt, {chip, chip, chip}, 6, 4, {132, 20}},
        {"too wide a child overflows its own line", 100.0, sizes({{120, 10}}), 6, 4, {100, 10}},
        {"tallest child sets the line height", 100.0, sizes({{40, 10}, {40, 30}, {40, 5}}), 6, 4, {100, 39}},
        {"measuring tolerates no overshoot", 100.0, sizes({{50, 10}, {44.5, 10}}), 6, 4, {100, 24}},
        {"exact fit stays on the line", 100.0, sizes({{50, 10}, {44, 10}}), 6, 4, {100, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the overshoot row, 50 + 6 + 44.5 = 100.5 is more than 100, so the second child wraps
        // and the height is 10 + 4 + 10 = 24. The same children stay on one line when placed, as
        // the next test shows.
        EXPECT_EQ(JelkFlowLayout::sizeThatFits(c.proposedWidth, c.children, c.spacing, c.lineSpacing), c.measured);
    }
}

// Origins start at the bounds' own corner, so the first row checks that x = 10 and y = 5 are
// carried through: the second chip is at 10 + 40 + 6 = 56 and the wrapped one at 5 + 20 + 4 = 29.
TEST(JelkFlowLayout, PlacesChildrenFromTheBoundsOriginAndToleratesHalfAPointAtTheRightEdge) {
    struct Case {
        const char* name;
        QRectF bounds;
        std::vector<QSizeF> children;
        std::vector<QPointF> origins;
    };
    const QSizeF chip(40, 20);
    // In the second row the wide child takes line two at 10 + 4 = 14, and its height of 12 pushes
    // the next to 14 + 12 + 4 = 30. The last two rows bracket the tolerance: 100.5 stays on the
    // line and 100.6 wraps.
    const Case cases[] = {
        {"third of three wraps 24 below the first",
         {10, 5, 100, 200},
         {chip, chip, chip},
         {{10, 5}, {56, 5}, {10, 29}}},
        {"too wide a child sits alone at the left edge",
         {0, 0, 100, 50},
         sizes({{30, 10}, {120, 12}, {30, 10}}),
         {{0, 0}, {0, 14}, {0, 30}}},
        {"first child never wraps", {0, 0, 100, 50}, sizes({{120, 10}}), {{0, 0}}},
        {"0.5 past the edge stays", {0, 0, 100, 50}, sizes({{50, 10}, {44.5, 10}}), {{0, 0}, {56, 0}}},
        {"0.6 past the edge wraps", {0, 0, 100, 50}, sizes({{50, 10}, {44.6, 10}}), {{0, 0}, {0, 14}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto origins = JelkFlowLayout::placeSubviews(c.bounds, c.children, 6, 4);
        // A wrong count must end the test here, because the loop reads both lists with the same
        // index.
        ASSERT_EQ(origins.size(), c.origins.size());
        for (std::size_t i = 0; i < origins.size(); ++i) {
            EXPECT_NEAR(origins[i].x(), c.origins[i].x(), 1e-9) << "child " << i;
            EXPECT_NEAR(origins[i].y(), c.origins[i].y(), 1e-9) << "child " << i;
        }
    }
}

// The container is never shown; the layout is driven directly through setGeometry, so no event
// loop or window system decides when the children move.
TEST(JelkFlowLayout, AsAWidgetLayoutItGivesHeightForWidthAndPlacesAtIdealSizes) {
    QWidget container;
    auto* layout = new JelkFlowLayout(6, 4, &container);
    std::vector<Chip*> chips;
    for (int i = 0; i < 3; ++i) {
        chips.push_back(new Chip(QSize(40, 20), &container));
        layout->addWidget(chips.back());
    }
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(100), 44);
    EXPECT_EQ(layout->heightForWidth(200), 20);
    // With no width to respect, the hint is the one-line size, 3 × 40 + 2 × 6 = 132. The minimum
    // width is only that of one chip, so the container may shrink until each chip has its own
    // line.
    EXPECT_EQ(layout->sizeHint(), QSize(132, 20));
    EXPECT_EQ(layout->minimumSize().width(), 40);

    layout->setGeometry(QRect(0, 0, 100, 44));
    EXPECT_EQ(chips[0]->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(46, 0, 40, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(0, 24, 40, 20));

    // A hidden child takes no room.
    chips[1]->hide();
    // Hiding a child changes the result while the rectangle stays the same, so the layout is told
    // to drop any sizes it has kept before it is laid out again.
    layout->invalidate();
    layout->setGeometry(QRect(0, 0, 100, 44));
    // The third chip moves into the second place, at 40 + 6 = 46; had the hidden one kept its
    // spacing or width, it would have wrapped or started further right.
    EXPECT_EQ(chips[2]->geometry().topLeft(), QPoint(46, 0));
}
