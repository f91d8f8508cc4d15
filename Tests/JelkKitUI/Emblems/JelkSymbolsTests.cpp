/*
 * Checks the symbol set by drawing it and reading the pixels back. The first two tests go through
 * viewSymbols, once to see that each name gives ink in the requested colour and once to see that
 * names share a picture only where that is listed. The others sample chosen points of the info
 * circles, try names that must be refused, and draw into a wide rectangle. Images are turned into
 * plain ARGB32 before their colours or bytes are compared, so the pixmap's own format does not
 * matter.
 */
#include "JelkKit/Design/Emblems/JelkSymbols.h"

#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

// Every symbol name the views draw (their labels, badges, tabs, toasts, tiles, profiles and packs).
constexpr std::string_view viewSymbols[] = {
    "ant.fill",
    "antenna.radiowaves.left.and.right",
    "antenna.radiowaves.left.and.right.slash",
    "app.dashed",
    "arrow.clockwise",
    "arrow.down.circle.fill",
    "arrow.down.left",
    "arrow.down.right.and.arrow.up.left",
    "arrow.down.to.line.circle.fill",
    "arrow.left.arrow.right.circle.fill",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.branch",
    "arrow.up.arrow.down.circle.fill",
    "arrow.up.left.and.arrow.down.right",
    "arrow.up.right",
    "arrow.up.right.circle.fill",
    "bell.badge.fill",
    "bolt.batteryblock.fill",
    "bolt.circle.fill",
    "bolt.fill",
    "book.pages.fill",
    "brain.head.profile",
    "bubble.left.and.bubble.right.fill",
    "bubble.left.and.exclamationmark.bubble.right",
    "camera.aperture",
    "camera.filters",
    "chart.bar.xaxis",
    "checkerboard.shield",
    "checklist.checked",
    "checkmark",
    "checkmark.circle.fill",
    "checkmark.rectangle.stack",
    "checkmark.seal.fill",
    "checkmark.shield",
    "checkmark.shield.fill",
    "chevron.down",
    "chevron.right",
    "chevron.up.chevron.down",
    "circle",
    "circle.grid.3x3.fill",
    "clock.arrow.circlepath",
    "cpu.fill",
    "cup.and.saucer.fill",
    "cylinder.split.1x2.fill",
    "desktopcomputer",
    "desktopcomputer.and.macbook",
    "doc.on.clipboard",
    "doc.on.doc",
    "doc.richtext",
    "doc.text.magnifyingglass",
    "envelope.badge.shield.half.filled.fill",
    "exclamationmark.bubble.fill",
    "exclamationmark.octagon.fill",
    "exclamationmark.shield.fill",
    "exclamationmark.triangle.fill",
    "externaldrive.badge.checkmark",
    "externaldrive.badge.timemachine",
    "externaldrive.fill.badge.checkmark",
    "eye.fill",
    "eye.slash.fill",
    "eye.trianglebadge.exclamationmark",
    "flame.fill",
    "flask.fill",
    "folder",
    "folder.fill.badge.gearshape",
    "gauge.with.dots.needle.33percent",
    "gearshape.fill",
    "globe",
    "globe.americas.fill",
    "globe.europe.africa.fill",
    "hand.raised.shield.fill",
    "house.fill",
    "info.circle",
    "info.circle.fill",
    "iphone.and.arrow.forward",
    "iphone.gen3.radiowaves.left.and.right",
    "key.fill",
    "key.viewfinder",
    "ladybug.fill",
    "laptopcomputer.trianglebadge.exclamationmark",
    "lightbulb.fill",
    "line.3.horizontal.decrease.circle",
    "line.3.horizontal.decrease.circle.fill",
    "list.bullet",
    "list.bullet.rectangle.portrait.fill",
    "lock.laptopcomputer",
    "lock.open.fill",
    "lock.shield.fill",
    "macwindow",
    "magnifyingglass",
    "magnifyingglass.circle.fill",
    "map.fill",
    "memorychip",
    "memorychip.fill",
    "minus",
    "music.note.list",
    "network.badge.shield.half.filled",
    "paperplane.fill",
    "pause.fill",
    "pencil",
    "person.badge.shield.checkmark.fill",
    "personalhotspot",
    "photo.on.rectangle.angled",
    "play.circle.fill",
    "play.fill",
    "play.rectangle.on.rectangle.fill",
    "plus",
    "plus.circle",
    "plus.circle.fill",
    "point.3.connected.trianglepath.dotted",
    "questionmark.diamond.fill",
    "rectangle.3.group.fill",
    "rectangle.inset.topright.filled",
    "rectangle.topthird.inset.filled",
    "ruler.fill",
    "safari",
    "scope",
    "scribble.variable",
    "server.rack",
    "shield.checkered",
    "shield.fill",
    "shield.lefthalf.filled",
    "shield.lefthalf.filled.badge.checkmark",
    "shield.slash",
    "shield.slash.fill",
    "shippingbox.fill",
    "signature",
    "slider.horizontal.2.square.on.square",
    "slider.horizontal.3",
    "snowflake",
    "sparkles",
    "square.grid.2x2.fill",
    "square.stack.3d.up.fill",
    "stethoscope",
    "sun.max.fill",
    "tablecells",
    "tablecells.fill",
    "tag.fill",
    "terminal.fill",
    "thermometer.medium",
    "timer",
    "trash",
    "trash.slash.fill",
    "waveform.and.mic",
    "waveform.path",
    "waveform.path.ecg",
    "waveform.path.ecg.rectangle",
    "wifi",
    "wifi.exclamationmark",
    "xmark",
    "xmark.circle.fill",
    "xmark.octagon.fill",
    "xmark.shield",
    "xmark.shield.fill",
};

// Tallies for one rendered glyph; inked and total together give the share of the area that is
// covered.
struct Coverage {
    int inked = 0; // pixels drawn nearly opaque
    int total = 0;
    // Starts true and is cleared by the first nearly opaque pixel of another colour, so an image
    // without such pixels keeps it true; the caller's lower bound on inked rules that out.
    bool onlyInkColour = true;
};

Coverage coverage(const QImage& image, const QColor& ink) {
    Coverage result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            ++result.total;
            // Antialiased edge pixels are skipped: at low alpha the colour recovered from
            // premultiplied storage is too coarse to compare.
            if (qAlpha(p) > 200) {
                ++result.inked;
                // A difference of 2 per channel is allowed for the rounding left by premultiplying
                // and dividing back.
                if (std::abs(qRed(p) - ink.red()) > 2 || std::abs(qGreen(p) - ink.green()) > 2 ||
                    std::abs(qBlue(p) - ink.blue()) > 2) {
                    result.onlyInkColour = false;
                }
            }
        }
    }
    return result;
}

} // namespace

// jelkHasSymbol, jelkSymbol and jelkSymbolPixmap must agree on every listed name; a name missing
// from the set ends the test at once, with the name in the trace.
TEST(JelkSymbols, EveryNameTheViewsUseDrawsAGlyphInTheGivenColour) {
    const QColor ink(200, 40, 90);
    for (std::string_view name : viewSymbols) {
        SCOPED_TRACE(std::string(name));
        ASSERT_TRUE(jelkHasSymbol(name));
        const QIcon icon = jelkSymbol(name, ink);
        ASSERT_FALSE(icon.isNull());
        // A non-premultiplied format gives back the original ink values; premultiplied ones would
        // be darkened wherever alpha is below 255.
        const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(32, 32));
        const Coverage drawn = coverage(image, ink);
        // A glyph: some ink, in the given colour only, and not a filled square.
        EXPECT_GT(drawn.inked, 20);
        // Of 1024 pixels at most 920 may be inked, since 1024 * 9 / 10 is 921 in integer
        // arithmetic.
        EXPECT_LT(drawn.inked, drawn.total * 9 / 10);
        EXPECT_TRUE(drawn.onlyInkColour);
        // The same through the pixmap helper, sharp at twice the pixels.
        const QPixmap sharp = jelkSymbolPixmap(name, 16, ink, 2.0);
        // 16 logical units at ratio 2 give 32 real pixels.
        EXPECT_EQ(sharp.size(), QSize(32, 32));
        EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    }
    // The whole list of known names is checked here, not just the ones above; equal neighbours
    // would pass.
    EXPECT_TRUE(std::is_sorted(jelkSymbolNames().begin(), jelkSymbolNames().end()));
}

TEST(JelkSymbols, DifferentNamesLookDifferentExceptTheDeliberateTwins) {
    // Names that stand for the same picture on purpose: a filled and a plain table, two globes, two chips.
    const std::set<std::set<std::string>> twins = {
        {"tablecells", "tablecells.fill"},
        {"globe.americas.fill", "globe.europe.africa.fill"},
        {"cpu.fill", "memorychip.fill"},
        {"network.badge.shield.half.filled", "shield.lefthalf.filled"},
    };
    // Groups the names by the exact bytes of their picture, so names that look the same end in one
    // set.
    std::map<QByteArray, std::set<std::string>> byPicture;
    for (std::string_view name : viewSymbols) {
        const QImage image = jelkSymbolPixmap(name, 32, Qt::black).toImage().convertToFormat(QImage::Format_ARGB32);
        // This constructor copies the bytes, so the key outlives the image. ARGB32 rows need no
        // padding, so equal pictures give equal bytes.
        const QByteArray picture(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        byPicture[picture].insert(std::string(name));
    }
    for (const auto& [picture, names] : byPicture) {
        if (names.size() > 1) {
            // A group has to equal one of the listed sets as a whole: a third name joining a pair
            // fails. Twins that come to differ pass, because groups of one are skipped.
            EXPECT_TRUE(twins.count(names)) << "same picture: " << ::testing::PrintToString(names);
        }
    }
}

TEST(JelkSymbols, InfoCirclesAreARingAroundAnIStandingUpright) {
    // Points on a 24-unit grid: the ring's edge, the i's stem and dot, and the empty space between them.
    const auto inked = [](std::string_view name, double x, double y) {
        const QImage image = jelkSymbolPixmap(name, 48, Qt::black).toImage().convertToFormat(QImage::Format_ARGB32);
        // Rendering at 48 pixels gives two per grid unit, so x = 2.4 reads column 4 and x = 21.6
        // reads column 43.
        return qAlpha(image.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2))) > 128;
    };
    for (const std::string_view name : {"info.circle", "info.circle.fill"}) {
        SCOPED_TRACE(std::string(name));
        const bool filled = name.ends_with(".fill");
        EXPECT_TRUE(inked(name, 2.4, 12)) << "left of the ring";
        EXPECT_TRUE(inked(name, 21.6, 12)) << "right of the ring";
        // The two variants are opposites inside the ring, so one expected value, negated or not,
        // serves both.
        EXPECT_EQ(inked(name, 12, 14), !filled) << "the stem: ink on the outline, a cut-out on the disc";
        EXPECT_EQ(inked(name, 12, 7), !filled) << "the dot";
        EXPECT_EQ(inked(name, 7, 12), filled) << "between ring and glyph";
        EXPECT_EQ(inked(name, 12, 21.6), true) << "bottom of the ring (a bulb has its base here, and no ring)";
    }
}

TEST(JelkSymbols, UnknownNamesGiveNoImageRatherThanAWrongOne) {
    // Lookup is exact: besides the empty name, these are a real first part with an unknown rest, a
    // change of case and a trailing space.
    for (std::string_view name : {"", "shield.unknown", "CHECKMARK", "checkmark "}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(jelkHasSymbol(name));
        EXPECT_TRUE(jelkSymbol(name).isNull());
        EXPECT_TRUE(jelkSymbolPixmap(name, 16, Qt::white).isNull());
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Painting reports failure through its result, so a caller can tell that nothing matched
        // the name.
        EXPECT_FALSE(jelkPaintSymbol(painter, name, QRectF(0, 0, 16, 16), Qt::white));
    }
}

TEST(JelkSymbols, SymbolsKeepTheirProportionsInAWideRectangle) {
    QImage image(64, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        ASSERT_TRUE(jelkPaintSymbol(painter, "circle.grid.3x3.fill", QRectF(0, 0, 64, 16), Qt::black));
    }
    // Drawn in the centred 16 × 16 square only.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The square starts at (64 - 16) / 2 = 24, so columns 24 to 39 may hold ink and the
            // rest must stay clear.
            if (x < 24 || x >= 40) {
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
            }
        }
    }
}
