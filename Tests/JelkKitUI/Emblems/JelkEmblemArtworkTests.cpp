/*
 * Draws every application emblem and checks both its technical behaviour and its look. One sweep
 * runs over all identities in two tones, comparing the painter before and after, confirming which
 * dispatcher claims the identity, and measuring the coverage, whiteness and extent of the art. It
 * relies on the order of the identity table to know an emblem's family. The remaining tests probe
 * single design points in rendered bitmaps, where white glass and a flat tone must differ in
 * defined ways.
 */
#include "EmblemTestSupport.h"
#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"
#include "JelkKit/Design/Emblems/JelkEmblemRenderer.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using EmblemTest::colorAt;
using EmblemTest::describe;
using EmblemTest::near;
using Identity = JelkAppIdentity;

namespace {

enum class Family { productivity, media, systemNet };

// The table order decides the family: 27 productivity, 16 media, 33 system and network emblems.
Family familyOf(std::size_t index) {
    // Index 26 is the last productivity row, 27 the first media row, 42 the last media row and 43
    // the first system one. A change to the table's order has to be matched here.
    return index < 27 ? Family::productivity : index < 43 ? Family::media : Family::systemNet;
}

// The premultiplied format matters to the whiteness check, which compares the stored colour
// channels with the alpha. The fill is needed because a new QImage holds uninitialised pixels.
QImage blank(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

bool isEmpty(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        // The rows are read directly as 32-bit pixels, so this works only for images in a 32-bit
        // format such as the one blank() makes.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Everything a drawer could leave changed on the painter. A drawer starts from unusual values so that a reset to
// the defaults shows too.
struct PainterState {
    QPen pen;
    QBrush brush;
    QPainter::CompositionMode mode;
    QTransform transform;
    double opacity;
    QPainter::RenderHints hints;
    // Records only whether clipping is on, not the clip region.
    bool clipping;

    static PainterState of(const QPainter& painter) {
        return {painter.pen(),     painter.brush(),       painter.compositionMode(), painter.worldTransform(),
                painter.opacity(), painter.renderHints(), painter.hasClipping()};
    }
    // The comparison is exact, transform included. A saved and restored painter passes, whereas
    // undoing a scale by multiplying with its inverse may leave a rounding difference and fail.
    bool operator==(const PainterState& other) const {
        return pen == other.pen && brush == other.brush && mode == other.mode && transform == other.transform &&
               opacity == other.opacity && hints == other.hints && clipping == other.clipping;
    }
};

// A painter on `image` set up as the renderer sets it up, plus sentinel pen, brush and opacity.
void prepare(QPainter& painter, int side, double artBoxShare) {
    // Maps design units to pixels with (50, 50) at the centre. The last translate is the first to
    // act on a point. With side 128 and share 0.88 the scale is 1.877, so design x 20 lands at 64
    // - 30 * 1.877 = 7.7.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const double scale = side * artBoxShare / 60;
    painter.translate(side / 2.0, side / 2.0);
    painter.scale(scale, scale);
    painter.translate(-50, -50);
    // A drawer that forgets to set its own pen or brush paints with these dark colours, which also
    // breaks the whiteness check for white glass.
    painter.setPen(QPen(QColor(9, 8, 7), 13, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(1, 2, 3));
}

// Warnings from QPainter (an unbalanced save or restore) during a scope.
struct WarningCounter {
    // Static because Qt takes a plain function pointer as its handler, so the lambda cannot
    // capture an object. Only one counter should therefore be in use at a time.
    static inline int count = 0;
    QtMessageHandler previous;
    WarningCounter()
        : previous(qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
              if (type != QtDebugMsg && type != QtInfoMsg) {
                  ++count;
              }
          })) {
        count = 0;
    }
    // Hands messages back to the earlier handler; while the counter lives, they are counted or
    // dropped and not printed.
    ~WarningCounter() { qInstallMessageHandler(previous); }
};

struct Bounds {
    // Starts inside out so that the first visible pixel sets all four sides. A blank image keeps
    // these values, which would pass the limits below, so it is the coverage check that catches an
    // emblem with nothing drawn.
    double left = 100, top = 100, right = 0, bottom = 0;
};

// The design-space box of every visible pixel, drawn with the whole 100-unit space on a 400-pixel bitmap.
Bounds artBounds(Identity identity, const JelkEmblemTone& tone) {
    constexpr int side = 400;
    QImage image = blank(side);
    QPainter painter(&image);
    // A share of 0.6 gives 400 * 0.6 / 60 = 4 pixels per unit and puts design (0, 0) on the
    // bitmap's corner. Dividing a pixel index by 4 therefore yields design units, and art that
    // strays outside the 60-unit box is still seen.
    prepare(painter, side, 0.6);
    JelkEmblemRenderer::drawFlatEmblem(identity, painter, tone);
    painter.end();
    Bounds bounds;
    for (int y = 0; y < side; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            // Leaves out the faintest edge pixels, which antialiasing can spread beyond the true
            // outline.
            if (qAlpha(line[x]) > 8) {
                bounds.left = std::min(bounds.left, x / 4.0);
                // The right and bottom sides use the far edge of the pixel: column 327 ends at 328
                // / 4 = 82, the widest that the usual limit admits.
                bounds.right = std::max(bounds.right, (x + 1) / 4.0);
                bounds.top = std::min(bounds.top, y / 4.0);
                bounds.bottom = std::max(bounds.bottom, (y + 1) / 4.0);
            }
        }
    }
    return bounds;
}

} // namespace

TEST(JelkEmblemArtwork, EveryIdentityIsDrawnByItsOwnFamilyInBothTonesWithinTheArtBox) {
    const std::vector<std::pair<std::string, JelkEmblemTone>> tones = {{"white glass", JelkEmblemTone::whiteGlass()},
                                                                       {"flat", EmblemTest::flatTone()}};
    // The art lies in the 60-unit box from 20 to 80; strokes and badges on its edge reach 2 units beyond.
    // abbrel's outer signal arc (radius 19 about (50, 35)) rises to y 16 minus half its width.
    const std::map<Identity, Bounds> wider = {{Identity::abbrel, {18, 14, 82, 82}}};
    constexpr int side = 128;
    const auto& identities = JelkAppIdentities::allCases();
    // Lives through the whole sweep, so a warning from any emblem in either tone is still counted
    // at the end.
    WarningCounter warnings;
    for (const auto& [toneName, tone] : tones) {
        for (std::size_t index = 0; index < identities.size(); ++index) {
            const Identity identity = identities[index];
            SCOPED_TRACE(toneName + " " + std::to_string(index + 1) + " " + JelkAppIdentities::rawValue(identity));
            const Family family = familyOf(index);

            // Each dispatcher owns its own rows and leaves every other identity untouched.
            for (const Family dispatcher : {Family::productivity, Family::systemNet}) {
                QImage image = blank(side);
                QPainter painter(&image);
                prepare(painter, side, 0.88);
                const PainterState before = PainterState::of(painter);
                const bool drawn = dispatcher == Family::productivity
                                       ? JelkEmblemArtworkProductivity::draw(identity, painter, tone)
                                       : JelkEmblemArtworkSystemNet::draw(identity, painter, tone);
                // The state has to be read before end(), after which the painter no longer has it.
                EXPECT_TRUE(PainterState::of(painter) == before) << "painter state left changed";
                painter.end();
                // The return value and the pixels are checked separately, so a dispatcher that
                // refuses an identity but still paints something fails. For a media emblem both
                // dispatchers must refuse and leave the image blank.
                EXPECT_EQ(drawn, dispatcher == family);
                EXPECT_EQ(isEmpty(image), dispatcher != family);
            }

            QImage image = blank(side);
            QPainter painter(&image);
            prepare(painter, side, 0.88);
            const PainterState before = PainterState::of(painter);
            // The common entry point has to find the right family for every identity, media
            // included, and restore the painter just as the dispatchers do.
            EXPECT_TRUE(JelkEmblemRenderer::drawFlatEmblem(identity, painter, tone));
            EXPECT_TRUE(PainterState::of(painter) == before) << "painter state left changed";
            painter.end();

            // Something substantial is drawn: at least a tenth of the art box is visible.
            int visible = 0;
            bool pureWhite = true;
            for (int y = 0; y < side; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < side; ++x) {
                    const QRgb pixel = line[x];
                    visible += qAlpha(pixel) > 0 ? 1 : 0;
                    // A half-clear white pixel is stored as 125 in all four channels and passes.
                    // So does a fully clear one with four zeros, which is why empty pixels need no
                    // special case.
                    if (qRed(pixel) != qAlpha(pixel) || qGreen(pixel) != qAlpha(pixel) ||
                        qBlue(pixel) != qAlpha(pixel)) {
                        pureWhite = false;
                    }
                }
            }
            // The art box is 112.64 pixels wide here, about 12,688 pixels in area, so roughly
            // 1,269 of them must be visible.
            const double artBoxPixels = (side * 0.88) * (side * 0.88);
            EXPECT_GT(visible, artBoxPixels * 0.1);
            // White glass is white at every alpha: premultiplied, each colour channel equals the alpha.
            if (tone.isWhiteGlass) {
                EXPECT_TRUE(pureWhite) << "a pixel of the white-glass emblem is not white";
            } else {
                // Guards against a drawer that ignores the tone: navy and orange both have
                // channels below their alpha.
                EXPECT_FALSE(pureWhite);
            }

            const Bounds bounds = artBounds(identity, tone);
            const auto allowed = wider.contains(identity) ? wider.at(identity) : Bounds{18, 18, 82, 82};
            EXPECT_GE(bounds.left, allowed.left);
            EXPECT_GE(bounds.top, allowed.top);
            EXPECT_LE(bounds.right, allowed.right);
            EXPECT_LE(bounds.bottom, allowed.bottom);
        }
    }
    EXPECT_EQ(WarningCounter::count, 0) << "unbalanced save and restore";
}

// Each probe renders the same design point in both tones. Where a colour is expected to be clear,
// near() compares alpha alone, so the colour channels of an erased pixel do not matter.
TEST(JelkEmblemArtwork, HalosAndStrongAccentsFollowTheTone) {
    const JelkEmblemTone flat = EmblemTest::flatTone();
    const QColor clear(0, 0, 0, 0);
    const QColor white(255, 255, 255, 250);
    const QColor light(0xEE, 0xF1, 0xF7);
    const QColor primary = flat.primaryColor;
    const QColor accent = flat.accentColor;
    // The primary colour at 117 of 255, about 0.46, seen where a paler rear element shows.
    const QColor mid(primary.red(), primary.green(), primary.blue(), 117);
    struct Probe {
        Identity identity;
        const char* where;
        QPointF design;
        QColor glass;
        QColor flat;
    };
    const Probe probes[] = {
        // White glass only: a halo is erased round the overlapping element; other tones draw it plainly over.
        {Identity::brundle, "beside the clip", {36, 28}, clear, primary},
        {Identity::sallowin, "beside the badge", {53, 60}, clear, primary},
        {Identity::tavrel, "beside the front card", {70.5, 50}, clear, mid},
        {Identity::tavrel, "round the check badge", {55.7, 67}, clear, primary},
        {Identity::skarrow, "beside the zipper", {41.5, 31}, clear, primary},
        {Identity::kestrin, "above the envelope", {50, 33}, clear, accent},
        {Identity::glimmick, "between the screens", {69, 40}, clear, mid},
        // A halo in every tone: erased in white glass, the light colour elsewhere.
        {Identity::pellagor, "beside the slash", {52.26, 52.26}, clear, light},
        {Identity::ombrel, "where the wrench crosses the screwdriver", {53.4, 53.4}, clear, light},
        {Identity::ardmere, "round the ruler", {44, 44}, clear, light},
        // The strong accent: primary in white glass, accent elsewhere.
        {Identity::pellagor, "on the slash", {50, 50}, white, accent},
        {Identity::plinket, "the inner disc", {50, 50}, white, accent},
        {Identity::zellock, "the playhead", {46, 40}, white, accent},
        {Identity::lumbrey, "the ribbon", {64, 35}, white, accent},
        {Identity::hollin, "the playhead", {49.5, 24}, white, accent},
        {Identity::wimbrace, "the arrow", {50, 56}, white, accent},
        {Identity::lirrow, "the progress arc", {73, 53}, white, accent},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(JelkAppIdentities::rawValue(probe.identity) + ", " + probe.where);
        // At 256 pixels one design unit is 3.75 pixels, so a point such as (52.26, 52.26) falls on
        // pixel (136, 136). Points close to an edge depend on this size.
        const QColor glass = colorAt(JelkEmblemRenderer::makeBitmap(probe.identity, 256), probe.design);
        EXPECT_TRUE(near(glass, probe.glass)) << "white glass " << describe(glass);
        const QColor painted = colorAt(JelkEmblemRenderer::makeBitmap(probe.identity, 256, flat), probe.design);
        EXPECT_TRUE(near(painted, probe.flat)) << "flat " << describe(painted);
    }
}

TEST(JelkEmblemArtwork, MarrishIsTheMonitorWithAPlayTriangleAndAnAccentDot) {
    const JelkEmblemTone flat = EmblemTest::flatTone();
    const QImage image = JelkEmblemRenderer::makeBitmap(Identity::marrish, 256, flat);
    EXPECT_TRUE(near(colorAt(image, {48, 44.5}), flat.primaryColor)) << "triangle";
    EXPECT_TRUE(near(colorAt(image, {31, 33.5}), flat.accentColor)) << "dot";
    // 0.82 * 255 rounds to 209, the alpha expected here.
    EXPECT_TRUE(near(colorAt(image, {50, 72.3}), QColor(31, 59, 115, 209))) << "stand at 0.82";
    EXPECT_TRUE(near(colorAt(image, {21, 45}), flat.primaryColor)) << "screen outline";
    // An alpha of 28 is under the limit at which near() looks at colour, so this probe checks only
    // how faint the fill is.
    EXPECT_TRUE(near(colorAt(image, {70, 55}), QColor(31, 59, 115, 28))) << "soft screen";
}
