#pragma once

// The small square logo the kit's windows show beside a title: the emblem of one application of the suite, the
// emblem of the running application, or the maker's own suite mark (three silver pieces drawn here).
//
//   auto* mark = new JelkBrandMark(18, JelkBrandMarkStyle::currentApp());

#include "JelkKit/Design/Emblems/JelkAppIdentity.h"

#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <span>

// Which picture a brand mark shows.
struct JelkBrandMarkStyle {
    enum class Case { app, currentApp, wrenmoorSuite };
    Case kind = Case::currentApp;
    JelkAppIdentity identity = JelkAppIdentity::harbrix; // the payload of app

    static JelkBrandMarkStyle app(JelkAppIdentity identity) { return {Case::app, identity}; }
    static JelkBrandMarkStyle currentApp() { return {Case::currentApp, JelkAppIdentity::harbrix}; }
    static JelkBrandMarkStyle wrenmoorSuite() { return {Case::wrenmoorSuite, JelkAppIdentity::harbrix}; }

    friend bool operator==(const JelkBrandMarkStyle& a, const JelkBrandMarkStyle& b) {
        return a.kind == b.kind && (a.kind != Case::app || a.identity == b.identity);
    }
};

// The suite mark's outline in a 64 × 64 design space, origin at the top left, y growing downwards.
namespace JelkBrandMarkGeometry {

inline constexpr double viewBoxSize = 64;
using Piece = std::array<QPointF, 8>;

extern const Piece topRightPiece;
extern const Piece leftPiece;
extern const Piece bottomRightPiece;
// The three pieces in drawing order: top right, left, bottom right.
const std::array<const Piece*, 3>& allPieces();

// The closed path of one piece scaled onto a canvas of `width` × `height`.
QPainterPath scaledPath(const Piece& piece, double width, double height);

} // namespace JelkBrandMarkGeometry

// Draws the suite mark on a canvas filling `rect`: each piece filled with the silver body gradient (top left to
// bottom right), then again with one diagonal sheen that spans the whole canvas, so the pieces share one highlight.
void jelkPaintSuiteMark(QPainter& painter, const QRectF& rect);

class JelkBrandMark : public QWidget {
public:
    // A size × size mark.
    JelkBrandMark(double size, JelkBrandMarkStyle style, QWidget* parent = nullptr);

    double markSize() const { return size_; }
    JelkBrandMarkStyle style() const { return style_; }
    // The application whose emblem the mark shows, or none for the suite mark.
    std::optional<JelkAppIdentity> shownEmblem() const { return emblem_; }

    // The emblem a style comes to: app its identity (the running application is never asked), currentApp what
    // `current` reports (none when the running application is not in the suite), wrenmoorSuite none.
    static std::optional<JelkAppIdentity> emblemFor(
        const JelkBrandMarkStyle& style,
        const std::function<std::optional<JelkAppIdentity>()>& current = [] { return JelkAppIdentities::current(); });

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    JelkBrandMarkStyle style_;
    std::optional<JelkAppIdentity> emblem_;
};
