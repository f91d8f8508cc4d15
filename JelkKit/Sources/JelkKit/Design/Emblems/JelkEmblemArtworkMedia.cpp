#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QPainter>
#include <cmath>

using namespace JelkEmblemPath;
using Tone = JelkEmblemTone;

namespace JelkEmblemArtworkMedia {

// Picture: a frame with two mountains cut out and a sun.
void ysmir(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 25, 56, 50, 9), t.primary());
    flatFill(p, polygon({{28, 69}, {44, 46}, {57, 69}}), t.cutout(0.88));
    flatFill(p, polygon({{47, 69}, {60, 52}, {72, 69}}), t.cutout(0.54));
    flatFill(p, ellipse(57.2, 32.2, 11.6, 11.6), t.onPrimaryAccent());
}

// Screenshot: four corner brackets round a target.
void plinket(QPainter& p, const Tone& t) {
    const QPainterPath brackets[] = {
        polyline({{24, 37}, {24, 24}, {37, 24}}),
        polyline({{63, 24}, {76, 24}, {76, 37}}),
        polyline({{76, 63}, {76, 76}, {63, 76}}),
        polyline({{37, 76}, {24, 76}, {24, 63}}),
    };
    for (const QPainterPath& bracket : brackets) {
        flatStroke(p, bracket, t.primary(), 4.6);
    }
    flatFill(p, ellipse(36, 36, 28, 28), t.mid());
    flatFill(p, ellipse(42.5, 42.5, 15, 15), t.strongAccent());
}

// Aperture: six blades cut into a disc round a pupil.
void tindrel(QPainter& p, const Tone& t) {
    flatFill(p, ellipse(24, 24, 52, 52), t.primary());
    for (int i = 0; i < 6; ++i) {
        const double inner = i * 60 * M_PI / 180;
        const double outer = (i * 60 + 48) * M_PI / 180;
        flatStroke(p,
                   segment(50 + 10.5 * std::cos(inner), 50 + 10.5 * std::sin(inner), 50 + 25.5 * std::cos(outer),
                           50 + 25.5 * std::sin(outer)),
                   t.cutout(1), 2.6);
    }
    flatFill(p, ellipse(39.5, 39.5, 21, 21), t.cutout(1));
    flatFill(p, ellipse(43.5, 43.5, 13, 13), t.accent());
}

// Timeline: two rows of clips, an audio strip and a playhead.
void zellock(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(21, 31, 21, 11, 3.4), t.primary());
    flatFill(p, roundedRect(50, 31, 29, 11, 3.4), t.primaryAlpha(0.38));
    flatFill(p, roundedRect(21, 46.5, 21, 11, 3.4), t.primaryAlpha(0.32));
    flatFill(p, roundedRect(50, 46.5, 29, 11, 3.4), t.primary());
    flatFill(p, roundedRect(28, 62, 44, 8, 3), t.primaryAlpha(0.24));
    flatFill(p, roundedRect(44.5, 26.5, 3, 48, 1.5), t.strongAccent());
    flatFill(p, polygon({{40.6, 22.5}, {51.4, 22.5}, {46, 29.8}}), t.strongAccent());
}

// Player: a screen with a play triangle and a progress track.
void purrel(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(21, 26, 58, 48, 9), t.primary());
    flatFill(p, polygon({{43, 38}, {62, 48.5}, {43, 59}}), t.cutout(1));
    flatFill(p, roundedRect(29, 65, 42, 3.6, 1.8), t.cutout(0.45));
    flatFill(p, roundedRect(29, 65, 22, 3.6, 1.8), t.onPrimaryAccent());
}

// Conversion: two turning arrows round a diamond.
void trelvex(QPainter& p, const Tone& t) {
    flatStroke(p, arc(50, 50, 24, -145, -20), t.primary(), 5);
    flatFill(p, polygon({{74, 34}, {73, 47}, {62, 41}}), t.primary());
    flatStroke(p, arc(50, 50, 24, 35, 160), t.mid(), 5);
    flatFill(p, polygon({{26, 66}, {27, 53}, {38, 59}}), t.mid());
    flatFill(p, polygon({{50, 40.5}, {59.5, 50}, {50, 59.5}, {40.5, 50}}), t.accent());
}

// Document: the folded sheet with three text lines.
void quisset(QPainter& p, const Tone& t) {
    JelkFlatDraw::foldedSheet(p, t);
    flatFill(p, roundedRect(35, 47.5, 22, 4.2, 2.1), t.cutout(0.55));
    flatFill(p, roundedRect(35, 56, 30, 4.2, 2.1), t.cutout(0.55));
    flatFill(p, roundedRect(35, 64.5, 17, 4.2, 2.1), t.cutout(0.55));
}

// Open book with lines on the left page and a bookmark ribbon on the right.
void lumbrey(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 27, 26, 46, 6), t.primary());
    flatFill(p, roundedRect(52, 27, 26, 46, 6), t.mid());
    flatFill(p, roundedRect(27.5, 38, 15, 4, 2), t.cutout(0.7));
    flatFill(p, roundedRect(27.5, 47, 15, 4, 2), t.cutout(0.55));
    flatFill(p, roundedRect(27.5, 56, 10, 4, 2), t.cutout(0.55));
    flatFill(p, polygon({{59, 27}, {69, 27}, {69, 48}, {64, 43.5}, {59, 48}}), t.strongAccent());
}

// Mixer: three fader tracks with levels and knobs.
void faddock(QPainter& p, const Tone& t) {
    const double tracks[] = {29.8, 47.8, 65.8};
    const double levels[] = {42, 57, 36};
    const JelkFlatPaint fills[] = {t.accent(), t.primaryAlpha(0.8), t.accent()};
    const QPointF knobs[] = {{25, 37.5}, {43, 53.5}, {61, 32}};
    for (int i = 0; i < 3; ++i) {
        flatFill(p, roundedRect(tracks[i], 25, 4.4, 50, 2.2), t.primaryAlpha(0.24));
        flatFill(p, roundedRect(tracks[i], levels[i], 4.4, 75 - levels[i], 2.2), fills[i]);
    }
    for (const QPointF& knob : knobs) {
        flatFill(p, roundedRect(knob.x(), knob.y(), 14, 7.4, 2.6), t.primary());
    }
}

// Beamed notes.
void velloran(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(37, 29, 5.5, 38), t.primary());
    flatFill(p, roundedRect(65, 24, 5.5, 37), t.primary());
    flatFill(p, polygon({{37, 29}, {70.5, 22}, {70.5, 31}, {37, 38}}), t.accent());
    flatFill(p, ellipse(24.7, 58.2, 17.6, 17.6), t.primary());
    flatFill(p, ellipse(52.7, 52.2, 17.6, 17.6), t.primary());
}

// Microphone in its cradle on a stand, with side bars.
void sorrin(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(41.5, 23, 17, 30, 8.5), t.primary());
    flatStroke(p, arc(50, 46, 15, 10, 170), t.mid(), 4.2);
    flatStroke(p, segment(50, 61, 50, 72), t.primary(), 4.2);
    flatStroke(p, segment(40, 73, 60, 73), t.primary(), 4.4);
    flatFill(p, roundedRect(23, 37, 4.8, 18, 2.4), t.accent());
    flatFill(p, roundedRect(72.2, 37, 4.8, 18, 2.4), t.accent());
}

// Waveform with a playhead.
void hollin(QPainter& p, const Tone& t) {
    struct Bar {
        double x, height;
        bool strong;
    };
    const Bar bars[] = {{24, 18, false}, {32.5, 32, true},  {41, 46, true}, {49.5, 38, false},
                        {58, 50, true},  {66.5, 28, false}, {75, 16, false}};
    for (const Bar& bar : bars) {
        flatFill(p, roundedRect(bar.x - 2.6, 50 - bar.height / 2, 5.2, bar.height, 2.6),
                 bar.strong ? t.primary() : t.mid());
    }
    flatFill(p, roundedRect(48.1, 21, 2.8, 58, 1.4), t.strongAccent());
}

// Pen tool: a curve between two anchors with handle dots on a guide.
void brassel(QPainter& p, const Tone& t) {
    flatStroke(p, segment(29, 32, 71, 68), t.mid(), 2.6);
    QPainterPath curve(QPointF(26, 71));
    curve.cubicTo(26, 32, 74, 68, 74, 29);
    flatStroke(p, curve, t.primary(), 4.8);
    flatFill(p, ellipse(23.8, 26.8, 10.4, 10.4), t.accent());
    flatFill(p, ellipse(65.8, 62.8, 10.4, 10.4), t.accent());
    flatFill(p, roundedRect(21, 66, 10.5, 10.5, 2.6), t.primary());
    flatFill(p, roundedRect(68.5, 23.5, 10.5, 10.5, 2.6), t.primary());
}

// Layout tiles under a ruler laid diagonally, set apart by a halo in every tone.
void ardmere(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(23, 23, 24, 24, 5.5), t.mid());
    flatFill(p, roundedRect(53, 53, 24, 24, 5.5), t.mid());
    flatFill(p, roundedRect(53, 23, 24, 24, 5.5), t.accent());
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    flatFill(p, roundedRect(-34, -9.5, 68, 19, 5.8), t.cutout(1));
    flatFill(p, roundedRect(-32, -7.5, 64, 15, 4.5), t.primary());
    for (const double x : {-21.2, -11.2, -1.2, 8.8, 18.8}) {
        flatFill(p, roundedRect(x, -7.5, 2.4, 5.5, 1), t.cutout(0.88));
    }
    p.restore();
}

// Camera: a body with a top bump, a lens in a cut-out ring, a glint and a flash.
void pellucy(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(37, 25, 26, 10, 4), t.mid());
    flatFill(p, roundedRect(21, 32, 58, 41, 9), t.primary());
    flatFill(p, ellipse(36.5, 39, 27, 27), t.cutout(1));
    flatFill(p, ellipse(41.2, 43.7, 17.6, 17.6), t.primary());
    flatFill(p, ellipse(45.6, 48.1, 8.8, 8.8), t.onPrimaryAccent());
    flatFill(p, ellipse(66.2, 37.2, 5.6, 5.6), t.onPrimaryAccent());
}

} // namespace JelkEmblemArtworkMedia
