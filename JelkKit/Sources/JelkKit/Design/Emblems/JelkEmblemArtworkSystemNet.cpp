/*
 * Paints flat emblems for a group of identities in a fixed design space centred on (50, 50), which
 * the caller has already mapped onto its painter. The draw function at the end is the only way in:
 * it picks a drawer by identity and runs it with the painter and tone. Inside a drawer the order
 * of calls matters, since later shapes cover earlier ones and a cutout erases what is already
 * painted. So a hole follows the shape it pierces, and a coloured core follows its hole. The
 * drawers keep no state between calls.
 */
#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QPainter>

namespace {

using namespace JelkEmblemPath;
using Tone = JelkEmblemTone;

// Sweep ring round a sparkle.
void scourby(QPainter& p, const Tone& t) {
    // The two arcs share one circle and leave gaps from 20 to 45 degrees and from 280 to 310 (the
    // same as -50), so the ring reads as two sweeps.
    flatStroke(p, arc(50, 50, 24, 45, 280), t.primary(), 5.5);
    flatStroke(p, arc(50, 50, 24, -50, 20), t.accent(), 5.5);
    flatFill(p, polygon({{50, 39}, {61, 50}, {50, 61}, {39, 50}}), t.primary());
    flatFill(p, polygon({{50, 45.2}, {54.8, 50}, {50, 54.8}, {45.2, 50}}), t.cutout(1));
}

// Memory chip with twelve pins.
void vellamy(QPainter& p, const Tone& t) {
    // One value serves as the column of the top and bottom pins and as the row of the left and
    // right ones, so three passes of four give the twelve.
    for (const double x : {38.0, 50.0, 62.0}) {
        for (const QPainterPath& pin :
             {segment(x, 22, x, 30), segment(x, 70, x, 78), segment(22, x, 30, x), segment(70, x, 78, x)}) {
            flatStroke(p, pin, t.mid(), 3.8);
        }
    }
    // The body spans 30 to 70, where the pins end, and comes after them to cover whatever their
    // strokes push past that edge.
    flatFill(p, roundedRect(30, 30, 40, 40, 8), t.primary());
    flatFill(p, roundedRect(40.5, 40.5, 19, 19, 4.5), t.onPrimaryAccent());
}

// Pulse in a circle.
void thrennic(QPainter& p, const Tone& t) {
    const QPainterPath circle = ellipse(24.5, 24.5, 51, 51);
    flatFill(p, circle, t.soft());
    flatStroke(p, circle, t.primary(), 4.2);
    flatStroke(p, polyline({{27, 52}, {37, 52}, {43, 36}, {51, 63}, {57, 45}, {62, 52}, {73, 52}}), t.primary(), 4);
    // The dot is centred on the peak of the pulse: 39.8 + 3.2 = 43 and 32.8 + 3.2 = 36, the third
    // point of the line. Move both together.
    flatFill(p, ellipse(39.8, 32.8, 6.4, 6.4), t.accent());
}

// Stop octagon with a cross.
void morvash(QPainter& p, const Tone& t) {
    flatFill(p, polygon({{39, 23}, {61, 23}, {77, 39}, {77, 61}, {61, 77}, {39, 77}, {23, 61}, {23, 39}}), t.primary());
    flatStroke(p, segment(40, 40, 60, 60), t.cutout(1), 5.8);
    flatStroke(p, segment(60, 40, 40, 60), t.cutout(1), 5.8);
}

// Battery with a bolt.
void zandrel(QPainter& p, const Tone& t) {
    const QPainterPath body = roundedRect(21, 33, 52, 34, 8);
    flatFill(p, body, t.soft());
    flatStroke(p, body, t.primary(), 3.8);
    // The terminal starts at 75 because the body ends at 73 and its outline adds half of 3.8,
    // reaching 74.9.
    flatFill(p, roundedRect(75, 43, 4.8, 14, 2.4), t.primary());
    flatFill(p, polygon({{50, 36.5}, {39.5, 51.5}, {47.5, 51.5}, {44.5, 63.5}, {56.5, 48.5}, {48.5, 48.5}}),
             t.isWhiteGlass ? t.primary() : t.accent());
}

// Two overlapping screens; in white glass a gap sets the front one apart.
void glimmick(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(32, 23, 45, 31, 6.5), t.mid());
    if (t.isWhiteGlass) {
        // The erased area is the front screen grown by 2 units on each side. It has to run between
        // the two fills: earlier it would have nothing to erase, later it would remove the front
        // screen.
        flatFill(p, roundedRect(20, 32, 50, 36, 8), t.cutout(1));
    }
    flatFill(p, roundedRect(22, 34, 46, 32, 7), t.primary());
    flatFill(p, ellipse(36.8, 41.8, 16.4, 16.4), t.cutout(1));
    flatFill(p, ellipse(40.8, 45.8, 8.4, 8.4), t.accent());
    flatFill(p, roundedRect(36, 71, 18, 4.4, 2.2), t.primaryAlpha(0.8));
}

// Mouse with waves.
void keswin(QPainter& p, const Tone& t) {
    // A corner radius of 16 is half the width of 32, which turns both ends into half circles.
    flatFill(p, roundedRect(31, 23, 32, 52, 16), t.primary());
    flatFill(p, roundedRect(44.5, 31, 5, 12, 2.5), t.onPrimaryAccent());
    flatStroke(p, segment(31, 45, 63, 45), t.cutout(0.5), 2.2);
    flatStroke(p, arc(64, 49, 9, -42, 42), t.accent(), 3.4);
    flatStroke(p, arc(64, 49, 15, -42, 42), t.mid(), 3.4);
}

// Four tiles.
void pemblor(QPainter& p, const Tone& t) {
    // Tiles of 24.5 with a gap of 5 fill 23 to 77: 23 + 24.5 + 5 = 52.5, where the second column
    // and row begin.
    flatFill(p, roundedRect(23, 23, 24.5, 24.5, 6.5), t.primary());
    flatFill(p, roundedRect(52.5, 23, 24.5, 24.5, 6.5), t.primaryAlpha(0.36));
    flatFill(p, roundedRect(23, 52.5, 24.5, 24.5, 6.5), t.primaryAlpha(0.36));
    flatFill(p, roundedRect(52.5, 52.5, 24.5, 24.5, 6.5), t.accentAlpha(0.95));
    flatFill(p, roundedRect(28, 28, 14.5, 3.2, 1.6), t.cutout(0.55));
    flatFill(p, ellipse(60.75, 60.75, 8, 8), t.cutout(0.65));
}

// Screen with two-way arrows.
void yonderel(QPainter& p, const Tone& t) {
    JelkFlatDraw::displayFrame(p, t);
    flatStroke(p, segment(34, 39.5, 61, 39.5), t.primary(), 3.4);
    flatStroke(p, polyline({{55.5, 34.2}, {61.5, 39.5}, {55.5, 44.8}}), t.primary(), 3.4);
    flatStroke(p, segment(66, 50, 39, 50), t.accent(), 3.4);
    flatStroke(p, polyline({{44.5, 44.7}, {38.5, 50}, {44.5, 55.3}}), t.accent(), 3.4);
}

// A device sending to another device.
void lirrel(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(23, 26, 24, 48, 6.5), t.primary());
    flatFill(p, roundedRect(31, 31, 8, 2.6, 1.3), t.cutout(0.75));
    // The outer arc reaches 52 + 13.5 + 1.8 = 67.3 with half its stroke, which leaves 2.7 before
    // the receiver at 70.
    flatStroke(p, arc(52, 50, 7.5, -45, 45), t.accent(), 3.6);
    flatStroke(p, arc(52, 50, 13.5, -45, 45), t.accent(), 3.6);
    flatFill(p, roundedRect(70, 29, 8, 42, 4), t.mid());
}

// Beam from a corner.
void radlow(QPainter& p, const Tone& t) {
    // The three arcs share the centre (28, 72) with the dot and stop 4 degrees short of a quarter
    // turn at both ends.
    flatStroke(p, arc(28, 72, 44, -86, -4), t.mid(), 5);
    flatStroke(p, arc(28, 72, 30, -86, -4), t.primary(), 5.2);
    flatStroke(p, arc(28, 72, 16.5, -86, -4), t.accent(), 5.2);
    flatFill(p, ellipse(21.5, 65.5, 13, 13), t.primary());
}

// Antenna mast sending both ways.
void bramwise(QPainter& p, const Tone& t) {
    // The starts lie 180 degrees apart, so the second pass repeats the arcs on the opposite side:
    // -42 to 42, then 138 to 222.
    for (const double start : {-42.0, 138.0}) {
        flatStroke(p, arc(50, 40, 13, start, start + 84), t.accent(), 3.8);
        flatStroke(p, arc(50, 40, 22, start, start + 84), t.mid(), 3.8);
    }
    flatFill(p, ellipse(44.2, 34.2, 11.6, 11.6), t.isWhiteGlass ? t.primary() : t.accent());
    flatStroke(p, segment(50, 46, 50, 75), t.primary(), 5);
    flatStroke(p, segment(37, 75, 63, 75), t.primary(), 5);
}

// Split shield with linked nodes.
void quarrin(QPainter& p, const Tone& t) {
    JelkFlatDraw::splitShield(p, t);
    // The link and the three nodes are erased as one joined shape, with the node centres at the
    // line's height of 49. The accent comes last, inside the middle hole, and leaves 2.6 units of
    // it open all round.
    flatStroke(p, segment(38, 49, 62, 49), t.cutout(1), 3.4);
    flatFill(p, ellipse(33.5, 44.5, 9, 9), t.cutout(1));
    flatFill(p, ellipse(57.5, 44.5, 9, 9), t.cutout(1));
    flatFill(p, ellipse(42.6, 41.6, 14.8, 14.8), t.cutout(1));
    flatFill(p, ellipse(45.2, 44.2, 9.6, 9.6), t.accent());
}

// Globe with a diamond; in white glass a halo sets the diamond apart.
void wendal(QPainter& p, const Tone& t) {
    const QPainterPath globe = ellipse(24.5, 25.5, 45, 45);
    flatFill(p, globe, t.soft());
    flatStroke(p, globe, t.primary(), 3.8);
    flatStroke(p, segment(25, 48, 69, 48), t.primary(), 2.8);
    flatStroke(p, ellipse(36, 25.5, 22, 45), t.primary(), 2.8);
    if (t.isWhiteGlass) {
        // The halo is the same diamond with its half-diagonal raised from 11.5 to 13.5, erased
        // from the globe before the accent goes in.
        flatFill(p, polygon({{66, 51.5}, {79.5, 65}, {66, 78.5}, {52.5, 65}}), t.cutout(1));
    }
    flatFill(p, polygon({{66, 53.5}, {77.5, 65}, {66, 76.5}, {54.5, 65}}), t.accent());
    flatFill(p, ellipse(62.2, 61.2, 7.6, 7.6), t.cutout(1));
}

// Shield with concentric rings.
void onnick(QPainter& p, const Tone& t) {
    flatFill(p, shield(), t.primary());
    // Rings and dot share the centre (50, 48). The erasure grows stronger inwards, 0.7 then 0.9.
    flatStroke(p, ellipse(35.5, 33.5, 29, 29), t.cutout(0.7), 3);
    flatStroke(p, ellipse(41.5, 39.5, 17, 17), t.cutout(0.9), 3);
    flatFill(p, ellipse(46.2, 44.2, 7.6, 7.6), t.onPrimaryAccent());
}

// Download arrow into a tray.
void gallowin(QPainter& p, const Tone& t) {
    flatStroke(p, polyline({{41, 27}, {50, 35}, {59, 27}}), t.accent(), 4.4);
    flatStroke(p, segment(50, 34, 50, 59), t.primary(), 5.5);
    flatStroke(p, polyline({{37, 49}, {50, 61.5}, {63, 49}}), t.primary(), 5.5);
    flatFill(p, roundedRect(25, 69, 50, 6.2, 3.1), t.mid());
}

// Swap arrows in a circle.
void brookmere(QPainter& p, const Tone& t) {
    const QPainterPath circle = ellipse(24, 24, 52, 52);
    flatFill(p, circle, t.soft());
    flatStroke(p, circle, t.primary(), 4);
    flatStroke(p, segment(41, 35, 41, 61), t.primary(), 4.4);
    flatStroke(p, polyline({{34.5, 55}, {41, 62}, {47.5, 55}}), t.primary(), 4.4);
    // The second arrow is the first turned by half a circle about (50, 50): (41, 35) becomes (59,
    // 65). A change to one needs the matching change in the other.
    flatStroke(p, segment(59, 65, 59, 39), t.accent(), 4.4);
    flatStroke(p, polyline({{52.5, 45}, {59, 38}, {65.5, 45}}), t.accent(), 4.4);
}

// Paper plane with speed lines.
void pitterel(QPainter& p, const Tone& t) {
    flatFill(p, polygon({{22, 46}, {76, 24}, {47, 53}}), t.primary());
    flatFill(p, polygon({{47, 53}, {76, 24}, {56, 76}}), t.mid());
    // The crease follows the edge that the two wings share and ends at (74, 26), just before the
    // nose at (76, 24), so that the tip itself is kept.
    flatStroke(p, segment(47, 53, 74, 26), t.cutout(1), 2.2);
    flatFill(p, roundedRect(24, 63, 15, 4.4, 2.2), t.accent());
    flatFill(p, roundedRect(24, 71, 10, 4.4, 2.2), t.accent());
}

// Terminal window with a prompt.
void quellin(QPainter& p, const Tone& t) {
    const QPainterPath window = roundedRect(21, 25, 58, 50, 11);
    flatFill(p, window, t.soft());
    flatStroke(p, window, t.stroke(), 1.6);
    flatFill(p, polygon({{30, 40.5}, {34.4, 36.2}, {48.2, 50}, {34.4, 63.8}, {30, 59.5}, {39.5, 50}}), t.primary());
    flatFill(p, roundedRect(50.5, 56.5, 18.5, 5.8, 2.9), t.accent());
}

// Three stacked slabs.
void kormath(QPainter& p, const Tone& t) {
    // Slabs of 14 repeat every 19 units, leaving gaps of 5. Their marks are centred on the slabs'
    // middle lines at 31, 50 and 69, so they must move with them.
    flatFill(p, roundedRect(25, 24, 50, 14, 7), t.primary());
    flatFill(p, roundedRect(25, 43, 50, 14, 7), t.mid());
    flatFill(p, roundedRect(25, 62, 50, 14, 7), t.primary());
    flatFill(p, ellipse(32, 28, 6, 6), t.cutout(1));
    flatFill(p, ellipse(32, 47, 6, 6), t.cutout(1));
    flatFill(p, roundedRect(32, 67, 14, 4, 2), t.onPrimaryAccent());
}

// Two server units with a signal.
void abbrel(QPainter& p, const Tone& t) {
    flatStroke(p, arc(50, 35, 12, -135, -45), t.accent(), 3.6);
    flatStroke(p, arc(50, 35, 19, -135, -45), t.mid(), 3.2);
    flatFill(p, roundedRect(22, 38, 56, 16.5, 6), t.primary());
    flatFill(p, roundedRect(22, 58.5, 56, 16.5, 6), t.mid());
    // The lamp's centre, 43.05 + 3.2 = 46.25, is the middle of the upper unit (38 + 8.25); the
    // lower lamp repeats it 20.5 units further down.
    flatFill(p, ellipse(28.8, 43.05, 6.4, 6.4), t.onPrimaryAccent());
    flatFill(p, roundedRect(42, 44.5, 26, 3.4, 1.7), t.cutout(0.75));
    flatFill(p, ellipse(28.8, 63.55, 6.4, 6.4), t.cutout(1));
    flatFill(p, roundedRect(42, 65, 20, 3.4, 1.7), t.cutout(0.65));
}

// Split shield with a keyhole.
void vaulmer(QPainter& p, const Tone& t) {
    JelkFlatDraw::splitShield(p, t);
    flatFill(p, ellipse(42.8, 37.8, 14.4, 14.4), t.cutout(1));
    // The slot starts at 49, inside the round hole that reaches down to 52.2, so the two merge
    // into one keyhole. The accent core has to follow, since the round hole would erase it.
    flatFill(p, polygon({{46.5, 49}, {53.5, 49}, {55, 61}, {45, 61}}), t.cutout(1));
    flatFill(p, ellipse(46.6, 41.6, 6.8, 6.8), t.accent());
}

// Cube.
void stowren(QPainter& p, const Tone& t) {
    flatFill(p, polygon({{50, 22.5}, {72.5, 35}, {50, 47}, {27.5, 35}}), t.primary());
    // The faces do not touch: this one ends at 48 and the right one starts at 52, and the bare
    // strips between the faces act as the cube's edges.
    flatFill(p, polygon({{25.5, 38}, {48, 50.3}, {48, 75.5}, {25.5, 62.6}}),
             t.primaryAlpha(t.isWhiteGlass ? 0.65 : 0.72));
    flatFill(p, polygon({{74.5, 38}, {52, 50.3}, {52, 75.5}, {74.5, 62.6}}),
             t.isWhiteGlass ? t.primaryAlpha(0.38) : t.accentAlpha(0.92));
    // Both marks climb 6.6 over 12 units, nearly the slope of the face's upper edge (12.3 over
    // 22.5), so they appear to lie on it.
    flatStroke(p, segment(57, 54, 69, 47.4), t.cutout(0.65), 2.5);
    flatStroke(p, segment(57, 62.5, 69, 55.9), t.cutout(0.65), 2.5);
}

// Drive with an eject mark.
void ferrand(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(25, 22, 50, 56, 9), t.primary());
    flatFill(p, polygon({{50, 35}, {61, 47}, {39, 47}}), t.cutout(0.9));
    flatFill(p, roundedRect(39, 51, 22, 4, 2), t.cutout(0.75));
    flatFill(p, roundedRect(32, 64, 24, 4.5, 2.25), t.onPrimaryAccent());
    // The lamp is centred at 66.25, the middle height of the bar beside it (64 + 2.25).
    flatFill(p, ellipse(61.2, 63.45, 5.6, 5.6), t.cutout(1));
}

// Branch graph.
void commelin(QPainter& p, const Tone& t) {
    flatStroke(p, segment(36, 30, 36, 70), t.primary(), 5);
    QPainterPath branch(QPointF(36, 66));
    branch.cubicTo(36, 48, 64, 58, 64, 40);
    flatStroke(p, branch, t.accent(), 5);
    // The positions are the corners of 15-unit boxes: adding 7.5 gives centres of (36, 29), (36,
    // 71) and (64, 38), close to the ends of the trunk and the branch.
    const struct {
        double x, y;
        bool accent;
    } nodes[] = {{28.5, 21.5, false}, {28.5, 63.5, false}, {56.5, 30.5, true}};
    // Nodes come after the lines to hide their ends. The hole is inset by (15 - 6) / 2 = 4.5 and
    // also erases any line beneath it.
    for (const auto& node : nodes) {
        flatFill(p, ellipse(node.x, node.y, 15, 15), node.accent ? t.accent() : t.primary());
        flatFill(p, ellipse(node.x + 4.5, node.y + 4.5, 6, 6), t.cutout(1));
    }
}

// The product's emblem: a shield with brickwork cut into it. Three courses divided by erased mortar lines, one
// joint in the top course and two in the middle one, and a half-erased brick between those two joints.
void harbrix(QPainter& p, const Tone& t) {
    flatFill(p, shield(), t.primary());
    // The upright joints end on the course lines or the top of the first course, so the erased
    // strokes join into one net. The brick runs from 43 to 57, 2 units from the centre of the
    // joint on either side.
    for (const QPainterPath& mortar : {segment(28, 43, 72, 43), segment(31, 55, 69, 55), segment(50, 30, 50, 43),
                                       segment(41, 43, 41, 55), segment(59, 43, 59, 55)}) {
        flatStroke(p, mortar, t.cutout(1), 2.6);
    }
    // The cutout paint itself at 0.5, not the getter, which would give 0.575.
    flatFill(p, roundedRect(43, 45, 14, 8, 2), t.isWhiteGlass ? JelkFlatPaint::cutout(0.5) : t.accent());
}

// Screen over a base; in white glass a gap sets the screen apart.
void lathem(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(27, 55, 46, 20, 6.5), t.mid());
    if (t.isWhiteGlass) {
        // The erased area reaches down to 63, 2 units past the screen's lower edge. Without it the
        // base, which starts at 55, would run straight up to the screen.
        flatFill(p, roundedRect(20, 23, 60, 40, 9), t.cutout(1));
    }
    flatFill(p, roundedRect(22, 25, 56, 36, 8), t.primary());
    flatFill(p, roundedRect(41, 34, 18, 18, 4.5), t.cutout(1));
    flatFill(p, roundedRect(45.5, 38.5, 9, 9, 2.2), t.accent());
}

// Two phones; in white glass a gap sets the front one apart.
void callowen(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(45, 28, 30, 48, 7), t.mid());
    if (t.isWhiteGlass) {
        // This is the front phone grown by 2 units on each side, cut from the rear phone before
        // the front one is painted.
        flatFill(p, roundedRect(23, 22, 36, 56, 8.5), t.cutout(1));
    }
    flatFill(p, roundedRect(25, 24, 32, 52, 7.5), t.primary());
    flatFill(p, roundedRect(35, 29.5, 12, 2.8, 1.4), t.cutout(0.75));
    flatFill(p, ellipse(32.8, 41.8, 16.4, 16.4), t.cutout(1));
    flatFill(p, ellipse(36.6, 45.6, 8.8, 8.8), t.accent());
}

// Life ring with four bands.
void mendrick(QPainter& p, const Tone& t) {
    flatStroke(p, ellipse(28.5, 28.5, 43, 43), t.primary(), 10.5);
    // The cutout is built directly, like the half-erased brick in harbrix, so the tone's getter
    // does not alter the 0.62.
    const JelkFlatPaint band = t.isWhiteGlass ? JelkFlatPaint::cutout(0.62) : t.accent();
    // Each band covers 24 degrees centred on an axis: -102 + 12 = -90, for instance. Its width of
    // 11 exceeds the ring's 10.5, so no rim of the ring is left along a band.
    for (const double start : {-102.0, 78.0, -12.0, 168.0}) {
        flatStroke(p, arc(50, 50, 21.5, start, start + 24), band, 11);
    }
}

// Drive with a health line.
void crestel(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(23, 22, 54, 56, 10), t.primary());
    // The ring is erased only in part, so the fully erased health line still stands out where it
    // crosses.
    flatStroke(p, ellipse(35.5, 30, 29, 29), t.cutout(0.42), 3);
    flatStroke(p, polyline({{30, 45}, {39.5, 45}, {44.5, 34.5}, {51.5, 54.5}, {56.5, 41}, {60.5, 45}, {70, 45}}),
               t.cutout(1), 3.5);
    flatFill(p, roundedRect(31, 65.5, 25, 4.5, 2.25), t.onPrimaryAccent());
    flatFill(p, ellipse(62, 64.75, 6, 6), t.cutout(1));
}

// Split shield with a diamond.
void burrowen(QPainter& p, const Tone& t) {
    JelkFlatDraw::splitShield(p, t);
    flatFill(p, polygon({{50, 39.5}, {58, 48.5}, {50, 57.5}, {42, 48.5}}), t.onPrimaryAccent());
}

// Shield with a clock and a turning arrow.
void arkwell(QPainter& p, const Tone& t) {
    flatFill(p, shield(), t.primary());
    // The arc covers 275 degrees. Its end at 225 falls near (41.2, 40.2), inside the triangle
    // drawn next, which serves as the arrowhead; a new radius or end angle means moving that
    // triangle too.
    flatStroke(p, arc(50, 49, 12.5, -50, 225), t.cutout(0.92), 3.4);
    flatFill(p, polygon({{37, 43}, {44.5, 36.5}, {45, 44.5}}), t.cutout(0.92));
    flatStroke(p, polyline({{50, 41.5}, {50, 49.5}, {56.5, 53}}), t.cutout(1), 3.4);
    flatFill(p, ellipse(47.2, 46.7, 5.6, 5.6), t.accent());
}

// Shield with a gauge.
void wardric(QPainter& p, const Tone& t) {
    flatFill(p, shield(), t.primary());
    flatStroke(p, arc(50, 48.5, 13.5, 0, 270), t.cutout(0.95), 2.8);
    // This arc fills the quarter that the erased one leaves open, from -90 to 0, held back 8
    // degrees at both ends so the two stay apart.
    flatStroke(p, arc(50, 48.5, 13.5, -82, -8), t.onPrimaryAccent(), 3.6);
    // Each tick runs from 10.5 to 16.5 units from the centre (50, 48.5), 3 to either side of the
    // dial's radius of 13.5.
    for (const QPainterPath& tick : {segment(50, 32, 50, 38), segment(50, 59, 50, 65), segment(33.5, 48.5, 39.5, 48.5),
                                     segment(60.5, 48.5, 66.5, 48.5)}) {
        flatStroke(p, tick, t.cutout(1), 2.5);
    }
    // The needle goes 8.2 right and 8.2 up, which is -45 degrees, the middle of the accent arc.
    flatStroke(p, segment(50, 48.5, 58.2, 40.3), t.cutout(1), 3.2);
    flatFill(p, ellipse(44.8, 43.3, 10.4, 10.4), t.cutout(1));
    flatFill(p, ellipse(47.3, 45.8, 5.4, 5.4), t.isWhiteGlass ? t.primary() : t.accent());
}

} // namespace

namespace JelkEmblemArtworkSystemNet {

// Selects the drawer first and calls it in one place after the switch. An identity without a case
// returns false from the default branch before the pointer is used, with the painter untouched. A
// new drawer needs its own case here to be reached.
bool draw(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone) {
    void (*drawer)(QPainter&, const JelkEmblemTone&) = nullptr;
    switch (identity) {
    case JelkAppIdentity::scourby:
        drawer = scourby;
        break;
    case JelkAppIdentity::vellamy:
        drawer = vellamy;
        break;
    case JelkAppIdentity::thrennic:
        drawer = thrennic;
        break;
    case JelkAppIdentity::morvash:
        drawer = morvash;
        break;
    case JelkAppIdentity::zandrel:
        drawer = zandrel;
        break;
    case JelkAppIdentity::glimmick:
        drawer = glimmick;
        break;
    case JelkAppIdentity::keswin:
        drawer = keswin;
        break;
    case JelkAppIdentity::pemblor:
        drawer = pemblor;
        break;
    case JelkAppIdentity::yonderel:
        drawer = yonderel;
        break;
    case JelkAppIdentity::lirrel:
        drawer = lirrel;
        break;
    case JelkAppIdentity::radlow:
        drawer = radlow;
        break;
    case JelkAppIdentity::bramwise:
        drawer = bramwise;
        break;
    case JelkAppIdentity::quarrin:
        drawer = quarrin;
        break;
    case JelkAppIdentity::wendal:
        drawer = wendal;
        break;
    case JelkAppIdentity::onnick:
        drawer = onnick;
        break;
    case JelkAppIdentity::gallowin:
        drawer = gallowin;
        break;
    case JelkAppIdentity::brookmere:
        drawer = brookmere;
        break;
    case JelkAppIdentity::pitterel:
        drawer = pitterel;
        break;
    case JelkAppIdentity::quellin:
        drawer = quellin;
        break;
    case JelkAppIdentity::kormath:
        drawer = kormath;
        break;
    case JelkAppIdentity::abbrel:
        drawer = abbrel;
        break;
    case JelkAppIdentity::vaulmer:
        drawer = vaulmer;
        break;
    case JelkAppIdentity::stowren:
        drawer = stowren;
        break;
    case JelkAppIdentity::ferrand:
        drawer = ferrand;
        break;
    case JelkAppIdentity::commelin:
        drawer = commelin;
        break;
    case JelkAppIdentity::harbrix:
        drawer = harbrix;
        break;
    case JelkAppIdentity::lathem:
        drawer = lathem;
        break;
    case JelkAppIdentity::callowen:
        drawer = callowen;
        break;
    case JelkAppIdentity::mendrick:
        drawer = mendrick;
        break;
    case JelkAppIdentity::crestel:
        drawer = crestel;
        break;
    case JelkAppIdentity::burrowen:
        drawer = burrowen;
        break;
    case JelkAppIdentity::arkwell:
        drawer = arkwell;
        break;
    case JelkAppIdentity::wardric:
        drawer = wardric;
        break;
    default:
        return false;
    }
    drawer(painter, tone);
    return true;
}

} // namespace JelkEmblemArtworkSystemNet
