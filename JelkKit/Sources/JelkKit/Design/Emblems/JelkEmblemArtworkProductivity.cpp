#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QPainter>
#include <cmath>

namespace {

using namespace JelkEmblemPath;
using Tone = JelkEmblemTone;

// Workspace: four tiles in two rows, the wide ones carrying a bar.
void varnick(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 23, 32, 24.5, 6), t.primary());
    flatFill(p, roundedRect(28, 33, 18, 4.4, 2.2), t.cutout(0.65));
    flatFill(p, roundedRect(58, 23, 20, 24.5, 6), t.accent());
    flatFill(p, roundedRect(22, 52.5, 20, 24.5, 6), t.mid());
    flatFill(p, roundedRect(46, 52.5, 32, 24.5, 6), t.mid());
    flatFill(p, roundedRect(52, 62.5, 18, 4.4, 2.2), t.cutout(0.65));
}

// Two overlapping cards and a badge with a right arrow.
void lorrimac(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(38, 24, 36, 42, 7), t.mid());
    flatFill(p, roundedRect(26, 33, 36, 42, 7), t.primary());
    flatFill(p, roundedRect(32, 46, 22, 4.2, 2.1), t.cutout(0.75));
    flatFill(p, roundedRect(32, 55, 15, 4.2, 2.1), t.cutout(0.6));
    flatFill(p, roundedRect(61, 21, 16, 16, 5), t.accent());
    flatStroke(p, segment(64.5, 29, 73, 29), t.cutout(1), 2.6);
    flatStroke(p, polyline({{69.5, 25.5}, {73, 29}, {69.5, 32.5}}), t.cutout(1), 2.6);
}

// A lens struck through, with a clear band on both sides of the slash.
void pellagor(QPainter& p, const Tone& t) {
    const QPainterPath lens = ellipse(25, 25, 50, 50);
    flatFill(p, lens, t.soft());
    flatStroke(p, lens, t.primary(), 4.5);
    flatFill(p, ellipse(37.5, 37.5, 25, 25), t.mid());
    flatFill(p, ellipse(44.5, 44.5, 11, 11), t.primary());
    const QPainterPath slash = segment(27, 73, 73, 27);
    flatStroke(p, slash, t.cutout(1), 8.6);
    flatStroke(p, slash, t.strongAccent(), 4.4);
}

// Three stacked trays widening downward.
void quennet(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(30, 24, 40, 14, 5), t.primaryAlpha(0.28));
    flatFill(p, roundedRect(26, 33, 48, 16, 6), t.mid());
    flatFill(p, roundedRect(22, 44, 56, 32, 8), t.primary());
    flatFill(p, roundedRect(38, 54, 24, 5.5, 2.75), t.onPrimaryAccent());
}

// A text field with a caret above list rows.
void torrifan(QPainter& p, const Tone& t) {
    const QPainterPath field = roundedRect(22, 25, 56, 20, 7);
    flatFill(p, field, t.soft());
    flatStroke(p, field, t.primary(), 3);
    flatFill(p, roundedRect(29, 32.5, 24, 5, 2.5), t.primary());
    flatFill(p, roundedRect(57, 29.5, 3, 11, 1.5), t.accent());
    flatFill(p, roundedRect(22, 52, 56, 9.5, 4.75), t.primary());
    flatFill(p, roundedRect(22, 66, 38, 9.5, 4.75), t.mid());
    flatFill(p, roundedRect(64, 66, 14, 9.5, 4.75), t.accent());
}

// A card and a down arrow falling into an open tray.
void wimbrace(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(34, 22, 32, 28, 6), t.mid());
    flatStroke(p, segment(50, 31, 50, 63), t.strongAccent(), 4.2);
    flatStroke(p, polyline({{42, 55}, {50, 63}, {58, 55}}), t.strongAccent(), 4.2);
    QPainterPath tray(QPointF(23, 54));
    tray.lineTo(23, 68);
    tray.arcTo(QRectF(23, 60, 16, 16), 180, 90);
    tray.lineTo(69, 76);
    tray.arcTo(QRectF(61, 60, 16, 16), 270, 90);
    tray.lineTo(77, 54);
    flatStroke(p, tray, t.primary(), 5.5);
}

// Launcher grid: four outlined squares round a filled centre square.
void tessaly(QPainter& p, const Tone& t) {
    for (const QPointF& corner : {QPointF(25, 25), QPointF(58, 25), QPointF(25, 58), QPointF(58, 58)}) {
        flatStroke(p, roundedRect(corner.x(), corner.y(), 17, 17, 6.5), t.primary(), 4.6);
    }
    const QPainterPath centre = roundedRect(42, 42, 16, 16, 3.5);
    flatFill(p, centre, t.midOrAccent());
    flatStroke(p, centre, t.primary(), 4.6);
}

// Clipboard: a board with three text lines and a clip, set apart by a halo in white glass.
void brundle(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(26, 27, 48, 51, 8), t.primary());
    flatFill(p, roundedRect(33, 43, 34, 4.2, 2.1), t.cutout(0.7));
    flatFill(p, roundedRect(33, 53, 34, 4.2, 2.1), t.cutout(0.55));
    flatFill(p, roundedRect(33, 63, 22, 4.2, 2.1), t.cutout(0.55));
    if (t.isWhiteGlass) {
        flatFill(p, roundedRect(35, 20, 30, 13.5, 6.5), t.cutout(1));
    }
    flatFill(p, roundedRect(37, 21, 26, 11, 5.5), t.accent());
    flatFill(p, roundedRect(45, 24.5, 10, 4, 2), t.cutout(0.85));
}

// Note pad with lines and a tag at the lower right.
void quorrin(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(25, 22, 50, 56, 8.5), t.primary());
    flatFill(p, roundedRect(32, 32, 36, 4.2, 2.1), t.cutout(0.75));
    flatFill(p, roundedRect(32, 41, 29, 4.2, 2.1), t.cutout(0.55));
    flatFill(p, roundedRect(32, 56, 11, 4.2, 2.1), t.cutout(0.9));
    flatFill(p, roundedRect(32, 64.5, 8, 4.2, 2.1), t.cutout(0.9));
    flatFill(p, roundedRect(49, 54.5, 18, 12, 4.5), t.onPrimaryAccent());
}

// Note with a plus badge, set apart by a halo in white glass.
void sallowin(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(25, 22, 46, 54, 8), t.primary());
    flatFill(p, roundedRect(32, 32, 32, 4.2, 2.1), t.cutout(0.72));
    flatFill(p, roundedRect(32, 41, 26, 4.2, 2.1), t.cutout(0.56));
    flatFill(p, roundedRect(32, 50, 17, 4.2, 2.1), t.cutout(0.56));
    if (t.isWhiteGlass) {
        flatFill(p, roundedRect(52, 52, 28, 28, 8.5), t.cutout(1));
    }
    flatFill(p, roundedRect(54, 54, 24, 24, 7), t.accent());
    flatStroke(p, segment(66, 60, 66, 72), t.cutout(1), 3.4);
    flatStroke(p, segment(60, 66, 72, 66), t.cutout(1), 3.4);
}

// Magnifier with a glint.
void dravik(QPainter& p, const Tone& t) {
    flatStroke(p, segment(59, 59, 75, 75), t.primary(), 7.5);
    const QPainterPath lens = ellipse(25, 25, 40, 40);
    flatFill(p, lens, t.soft());
    flatStroke(p, lens, t.primary(), 5.5);
    flatStroke(p, arc(45, 45, 11.5, 210, 270), t.accent(), 3.6);
}

// Flow: one node branching to two.
void menthra(QPainter& p, const Tone& t) {
    QPainterPath up(QPointF(38, 50));
    up.cubicTo(50, 50, 50, 34, 62, 34);
    QPainterPath down(QPointF(38, 50));
    down.cubicTo(50, 50, 50, 66, 62, 66);
    flatStroke(p, up, t.mid(), 4);
    flatStroke(p, down, t.mid(), 4);
    flatFill(p, roundedRect(22, 40, 20, 20, 6), t.primary());
    flatFill(p, roundedRect(58, 24, 20, 20, 6), t.accent());
    flatFill(p, roundedRect(58, 56, 20, 20, 6), t.primary());
}

// Stage: a tall window beside two stacked ones.
void corvane(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 24, 26, 52, 6.5), t.primary());
    flatFill(p, roundedRect(52, 24, 26, 24, 6.5), t.accent());
    flatFill(p, roundedRect(52, 52, 26, 24, 6.5), t.mid());
}

// Three windows stacked diagonally, the front one with a title bar and a line.
void halbrin(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(40, 22, 38, 30, 6), t.primaryAlpha(0.26));
    flatFill(p, roundedRect(31, 33, 38, 30, 6), t.mid());
    flatFill(p, roundedRect(22, 45, 38, 31, 6), t.primary());
    flatFill(p, roundedRect(27, 50, 28, 4.4, 2.2), t.onPrimaryAccent());
    flatFill(p, roundedRect(27, 61, 19, 4.2, 2.1), t.cutout(0.7));
}

// Speech pill with three dots, a tail and two bars beneath.
void fizzeran(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 28, 56, 22, 11), t.primary());
    flatFill(p, polygon({{45, 49}, {55, 49}, {50, 56}}), t.primary());
    flatFill(p, disc(37, 39, 6.8), t.cutout(1));
    flatFill(p, disc(50, 39, 6.8), t.onPrimaryAccent());
    flatFill(p, disc(63, 39, 6.8), t.cutout(1));
    flatFill(p, roundedRect(26, 62, 48, 5.2, 2.6), t.mid());
    flatFill(p, roundedRect(26, 70.5, 30, 5.2, 2.6), t.accent());
}

// Notched screen on a stand.
void nettamor(QPainter& p, const Tone& t) {
    const QPainterPath screen = roundedRect(21, 26, 58, 44, 8.5);
    flatFill(p, screen, t.soft());
    flatStroke(p, screen, t.primary(), 3.2);
    flatFill(p, roundedRect(34, 26, 32, 12.5, 5.5), t.primary());
    flatFill(p, disc(41, 32, 4.4), t.onPrimaryAccent());
    flatFill(p, roundedRect(46, 30.2, 14, 3.6, 1.8), t.cutout(0.85));
    flatFill(p, roundedRect(37, 74, 26, 4.4, 2.2), t.mid());
}

// Focus timer: a dial with a progress arc, two hands and a crown.
void lirrow(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(44.5, 21, 11, 6, 2.5), t.primary());
    const QPainterPath dial = ellipse(27, 30, 46, 46);
    flatFill(p, dial, t.soft());
    flatStroke(p, dial, t.mid(), 4.8);
    flatStroke(p, arc(50, 53, 23, -90, 35), t.strongAccent(), 5.2);
    flatStroke(p, segment(50, 53, 50, 39), t.primary(), 3.8);
    flatStroke(p, segment(50, 53, 60, 58), t.primary(), 3.6);
    flatFill(p, disc(50, 53, 7), t.accent());
}

// Task list on two cards with a check badge; halos set the front card and the badge apart in white glass.
void tavrel(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(30, 22, 48, 50, 8), t.mid());
    if (t.isWhiteGlass) {
        flatFill(p, roundedRect(21, 27, 50, 52, 9), t.cutout(1));
    }
    flatFill(p, roundedRect(22, 28, 48, 50, 8), t.primary());
    const JelkFlatPaint dots[] = {t.onPrimaryAccent(), t.cutout(0.75), t.cutout(0.55)};
    const JelkFlatPaint lines[] = {t.cutout(0.88), t.cutout(0.72), t.cutout(0.55)};
    const double lengths[] = {24, 20, 16};
    for (int row = 0; row < 3; ++row) {
        const double y = 39 + row * 11;
        flatFill(p, disc(30.5, y, 6.8), dots[row]);
        flatFill(p, roundedRect(37, y - 2.1, lengths[row], 4.2, 2.1), lines[row]);
    }
    if (t.isWhiteGlass) {
        flatFill(p, ellipse(54.5, 52.5, 29, 29), t.cutout(1));
    }
    flatFill(p, ellipse(56.8, 54.8, 24.4, 24.4), t.accent());
    flatStroke(p, polyline({{63.5, 67.2}, {67.4, 71.2}, {75.2, 62.8}}), t.cutout(1), 3.4);
}

// Cup with steam, a handle and a saucer.
void wembric(QPainter& p, const Tone& t) {
    for (const double x : {40.0, 50.0, 60.0}) {
        QPainterPath steam(QPointF(x, 33));
        steam.cubicTo(x - 3, 30, x + 3, 26, x, 22.5);
        flatStroke(p, steam, t.accent(), 3.6);
    }
    flatStroke(p, roundedRect(63, 44, 13, 16, 6), t.primary(), 4.2);
    flatFill(p, roundedRect(25, 39, 42, 29, 9), t.primary());
    flatFill(p, roundedRect(23, 72, 50, 5.2, 2.6), t.mid());
}

// Two switches, one on and one off.
void glissom(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(23, 26, 54, 20, 10), t.primary());
    flatFill(p, disc(67, 36, 14.4), t.cutout(1));
    flatFill(p, disc(67, 36, 6.4), t.accent());
    flatFill(p, roundedRect(23, 54, 54, 20, 10), t.primaryAlpha(0.32));
    flatFill(p, disc(33, 64, 14.4), t.cutout(1));
}

// Crossed tools: a screwdriver under a wrench, the crossing set apart by a halo in every tone.
void ombrel(QPainter& p, const Tone& t) {
    flatStroke(p, segment(29, 29, 71, 71), t.accent(), 6.5);
    flatFill(p, disc(29, 29, 11), t.accent());
    flatStroke(p, segment(43, 57, 57, 43), t.cutout(1), 11);
    flatStroke(p, segment(29, 71, 66, 34), t.primary(), 7.8);
    flatFill(p, ellipse(56.5, 22.5, 21, 21), t.primary());
    p.save();
    p.translate(67, 33);
    p.rotate(-45);
    flatFill(p, roundedRect(2, -4.2, 12, 8.4, 2), t.cutout(1));
    p.restore();
}

// Update: a turning arrow round an up arrow.
void pellion(QPainter& p, const Tone& t) {
    flatStroke(p, arc(50, 50, 24, -42, 242), t.primary(), 5.2);
    flatFill(p, polygon({{72.5, 25.5}, {73.5, 38.5}, {60.8, 35.2}}), t.primary());
    flatStroke(p, segment(50, 62, 50, 39), t.accent(), 5);
    flatStroke(p, polyline({{41, 47}, {50, 37.5}, {59, 47}}), t.accent(), 5);
}

// Archive: three bands and a zipper strip, set apart by a halo in white glass.
void skarrow(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(23, 24, 54, 15, 5), t.primary());
    flatFill(p, roundedRect(23, 42.5, 54, 15, 5), t.mid());
    flatFill(p, roundedRect(23, 61, 54, 15, 5), t.primary());
    if (t.isWhiteGlass) {
        flatFill(p, roundedRect(40.5, 21, 19, 58, 5), t.cutout(1));
    }
    flatFill(p, roundedRect(43, 22, 14, 56, 4), t.accent());
    flatFill(p, roundedRect(46.5, 44.5, 7, 11, 2), t.cutout(1));
}

// Mind map: six spokes to alternating nodes round a centre disc.
void ruvenna(QPainter& p, const Tone& t) {
    const double angles[] = {-90, -30, 30, 90, 150, 210};
    for (const double angle : angles) {
        const double radians = angle * M_PI / 180;
        flatStroke(p, segment(50, 50, 50 + 23.5 * std::cos(radians), 50 + 23.5 * std::sin(radians)), t.mid(), 3);
    }
    for (int index = 0; index < 6; ++index) {
        const double radians = angles[index] * M_PI / 180;
        flatFill(p, disc(50 + 23.5 * std::cos(radians), 50 + 23.5 * std::sin(radians), 11),
                 index % 2 == 0 ? t.primary() : t.accent());
    }
    flatFill(p, disc(50, 50, 19), t.primary());
    flatFill(p, disc(50, 50, 7.6), t.cutout(1));
}

// Mail: a letter behind an envelope, set apart by a halo in white glass.
void kestrin(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(30, 24, 40, 20, 5), t.midOrAccent());
    if (t.isWhiteGlass) {
        flatFill(p, roundedRect(21, 32, 58, 42, 8.5), t.cutout(1));
    }
    flatFill(p, roundedRect(22, 34, 56, 40, 8), t.primary());
    flatStroke(p, polyline({{26, 39}, {50, 56}, {74, 39}}), t.cutout(1), 3.6);
}

// Sheet: a header bar over a grid of four cells.
void folvane(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 24, 56, 13, 5), t.primary());
    flatFill(p, roundedRect(22, 41, 26, 15, 4.5), t.mid());
    flatFill(p, roundedRect(52, 41, 26, 15, 4.5), t.accent());
    flatFill(p, roundedRect(22, 60, 26, 15, 4.5), t.primaryAlpha(0.28));
    flatFill(p, roundedRect(52, 60, 26, 15, 4.5), t.mid());
}

// Dual-pane folder.
void drummet(QPainter& p, const Tone& t) {
    flatFill(p, roundedRect(22, 24, 22, 10, 4), t.mid());
    flatFill(p, roundedRect(22, 29, 56, 46, 7), t.mid());
    flatFill(p, roundedRect(22, 37, 26.5, 38, 6.5), t.primary());
    flatFill(p, roundedRect(51.5, 37, 26.5, 38, 6.5), t.primaryAlpha(0.75));
    flatFill(p, roundedRect(57, 45, 15, 4.2, 2.1), t.onPrimaryAccent());
    flatFill(p, roundedRect(57, 53.5, 10, 4.2, 2.1), t.cutout(0.7));
}

} // namespace

namespace JelkEmblemArtworkProductivity {

bool draw(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone) {
    void (*drawer)(QPainter&, const JelkEmblemTone&) = nullptr;
    switch (identity) {
    case JelkAppIdentity::varnick:
        drawer = varnick;
        break;
    case JelkAppIdentity::lorrimac:
        drawer = lorrimac;
        break;
    case JelkAppIdentity::pellagor:
        drawer = pellagor;
        break;
    case JelkAppIdentity::quennet:
        drawer = quennet;
        break;
    case JelkAppIdentity::torrifan:
        drawer = torrifan;
        break;
    case JelkAppIdentity::wimbrace:
        drawer = wimbrace;
        break;
    case JelkAppIdentity::tessaly:
        drawer = tessaly;
        break;
    case JelkAppIdentity::brundle:
        drawer = brundle;
        break;
    case JelkAppIdentity::quorrin:
        drawer = quorrin;
        break;
    case JelkAppIdentity::sallowin:
        drawer = sallowin;
        break;
    case JelkAppIdentity::dravik:
        drawer = dravik;
        break;
    case JelkAppIdentity::menthra:
        drawer = menthra;
        break;
    case JelkAppIdentity::corvane:
        drawer = corvane;
        break;
    case JelkAppIdentity::halbrin:
        drawer = halbrin;
        break;
    case JelkAppIdentity::fizzeran:
        drawer = fizzeran;
        break;
    case JelkAppIdentity::nettamor:
        drawer = nettamor;
        break;
    case JelkAppIdentity::lirrow:
        drawer = lirrow;
        break;
    case JelkAppIdentity::tavrel:
        drawer = tavrel;
        break;
    case JelkAppIdentity::wembric:
        drawer = wembric;
        break;
    case JelkAppIdentity::glissom:
        drawer = glissom;
        break;
    case JelkAppIdentity::ombrel:
        drawer = ombrel;
        break;
    case JelkAppIdentity::pellion:
        drawer = pellion;
        break;
    case JelkAppIdentity::skarrow:
        drawer = skarrow;
        break;
    case JelkAppIdentity::ruvenna:
        drawer = ruvenna;
        break;
    case JelkAppIdentity::kestrin:
        drawer = kestrin;
        break;
    case JelkAppIdentity::folvane:
        drawer = folvane;
        break;
    case JelkAppIdentity::drummet:
        drawer = drummet;
        break;
    default:
        return false;
    }
    drawer(painter, tone);
    return true;
}

} // namespace JelkEmblemArtworkProductivity
