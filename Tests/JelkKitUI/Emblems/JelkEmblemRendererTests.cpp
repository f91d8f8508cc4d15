/*
 * Follows an emblem from the request for an image to the pixels on screen. A request is first
 * reduced to a clamped size, a pixel count and a text key; the cache then works by that key, which
 * the tests examine for sharing, eviction and use from several threads. Bitmaps and PNG data can
 * also be made directly at a pixel size, without the clamping. The closing tests look at one
 * emblem's design in detail and at the widget that shows it.
 */
#include "EmblemTestSupport.h"
#include "JelkKit/Design/Emblems/JelkAppEmblem.h"
#include "JelkKit/Design/Emblems/JelkEmblemRenderer.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using EmblemTest::colorAt;
using EmblemTest::describe;
using EmblemTest::near;
using Identity = JelkAppIdentity;

// Points are raised to at least 10 and the scale is held between 1 and 3 before they are
// multiplied and rounded, and the pixel count is then raised to at least 16. A request of 5 points
// at scale 1 becomes 10 points, 10 pixels, and finally 16.
TEST(JelkEmblemRenderer, ImageRequestClampsSizeAndScaleAndBuildsTheKey) {
    struct Case {
        const char* label;
        double pointSize, scale;
        bool asTemplate;
        double points;
        int pixels;
        const char* key;
    };
    // Ordered comparisons with NaN are all false, so its result depends on how a clamp is written.
    // The table fixes it: a scale of 3, or a point size of 10.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"18 points at scale 2", 18, 2, false, 18, 36, "harbrix_36_glass"},
        {"20 points at scale 2", 20, 2, false, 20, 40, "harbrix_40_glass"},
        {"25 points at scale 2", 25, 2, false, 25, 50, "harbrix_50_glass"},
        {"template", 18, 2, true, 18, 36, "harbrix_36_tpl"},
        {"point size below 10, pixels below 16", 5, 1, false, 10, 16, "harbrix_16_glass"},
        {"scale below 1 counts as 1", 20, 0.5, false, 20, 20, "harbrix_20_glass"},
        {"scale above 3 counts as 3", 20, 4, false, 20, 60, "harbrix_60_glass"},
        {"scale not a number counts as 3", 20, nan, false, 20, 60, "harbrix_60_glass"},
        {"a half rounds away from zero", 18.25, 2, false, 18.25, 37, "harbrix_37_glass"},
        {"just below a half rounds down", 18.24, 2, false, 18.24, 36, "harbrix_36_glass"},
        {"exactly 16 pixels", 16, 1, false, 16, 16, "harbrix_16_glass"},
        {"17 pixels", 17, 1, false, 17, 17, "harbrix_17_glass"},
        {"a point size that is not finite counts as 10", nan, 2, false, 10, 20, "harbrix_20_glass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto request = JelkEmblemRenderer::imageRequest(Identity::harbrix, c.pointSize, c.scale, c.asTemplate);
        EXPECT_DOUBLE_EQ(request.points, c.points);
        EXPECT_EQ(request.pixels, c.pixels);
        EXPECT_EQ(request.key.toStdString(), c.key);
    }
    EXPECT_EQ(JelkEmblemRenderer::imageRequest(Identity::brookmere, 32, 2, false).key.toStdString(),
              "brookmere_64_glass");
}

TEST(JelkEmblemRenderer, ImagesAreCachedByPixelsAndTemplateFlagNotByPointSize) {
    // 18 points at scale 2 give 36 pixels; whichever request comes first for this key decides the
    // point size kept with the image.
    const auto small = JelkEmblemRenderer::image(Identity::wardric, 18, 2, false);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size, QSizeF(18, 18));
    EXPECT_EQ(small->bitmap.width(), 36);
    EXPECT_EQ(small->bitmap.height(), 36);
    EXPECT_EQ(small->bitmap.deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_FALSE(small->isTemplate);

    // Same pixels and flag: the image made for the first request, with its size.
    const auto sameKey = JelkEmblemRenderer::image(Identity::wardric, 36, 1, false);
    // 36 points at scale 1 are also 36 pixels, so the same object comes back and still reports 18
    // points. A caller that needs its own size must not take it from the image.
    EXPECT_EQ(sameKey.get(), small.get());
    EXPECT_EQ(sameKey->size, QSizeF(18, 18));
    EXPECT_EQ(JelkEmblemRenderer::image(Identity::wardric, 18, 2, false).get(), small.get());

    // The floors on points and pixels act separately, so this image has 16 pixels across for 10
    // points.
    const auto tiny = JelkEmblemRenderer::image(Identity::wardric, 5, 1, false);
    EXPECT_EQ(tiny->size, QSizeF(10, 10));
    EXPECT_EQ(tiny->bitmap.width(), 16);

    // The template image is another entry with the flag set and the same pixels.
    const auto templated = JelkEmblemRenderer::image(Identity::wardric, 18, 2, true);
    EXPECT_NE(templated.get(), small.get());
    EXPECT_TRUE(templated->isTemplate);
    // The template flag does not alter the pixels; the tint is applied when the emblem is shown.
    EXPECT_EQ(templated->bitmap, small->bitmap);
}

TEST(JelkEmblemRenderer, CacheKeepsAtMost256ImagesAndRendersADroppedOneAgain) {
    // The pixel floor makes this the 16-pixel key, which the loop starting at 17 never asks for
    // again. Holding on to the image also means that a later one cannot reuse its address, so
    // comparing the pointers is meaningful.
    const auto first = JelkEmblemRenderer::image(Identity::lathem, 10, 1, false);
    const std::weak_ptr<const JelkEmblemImage> watched = first;
    // 300 other keys push the first one out.
    for (int pixels = 17; pixels < 317; ++pixels) {
        (void)JelkEmblemRenderer::image(Identity::lathem, pixels, 1, false);
    }
    const auto again = JelkEmblemRenderer::image(Identity::lathem, 10, 1, false);
    EXPECT_NE(again.get(), first.get()) << "a 257th image evicts the oldest";
    EXPECT_EQ(again->bitmap, first->bitmap);
    EXPECT_FALSE(watched.expired()) << "an image handed out stays valid after eviction";
}

TEST(JelkEmblemRenderer, ThreadsShareTheCacheSafely) {
    // Several threads ask for the same few keys at once; each gets a whole image, and one key gives one picture.
    constexpr int threadCount = 6;
    // Sized before the threads start, so each one appends only to its own inner vector and the
    // results need no lock.
    std::vector<std::vector<std::shared_ptr<const JelkEmblemImage>>> results(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        threads.emplace_back([&results, index] {
            for (int round = 0; round < 40; ++round) {
                // Sizes 20 to 24 at scale 2 make five keys, from 40 to 48 pixels, so 240 requests
                // compete for a handful of entries.
                results[index].push_back(JelkEmblemRenderer::image(Identity::crestel, 20 + round % 5, 2, false));
            }
        });
    }
    for (auto& thread : threads) {
        // Joining comes before any result is read, and before the vector that the threads refer to
        // can go away.
        thread.join();
    }
    for (int round = 0; round < 40; ++round) {
        // Repeats the threads' size formula: round 7 asked for 22 points, which is 44 pixels.
        const QImage expected = JelkEmblemRenderer::makeBitmap(Identity::crestel, 2 * (20 + round % 5));
        for (const auto& perThread : results) {
            ASSERT_TRUE(perThread[round]);
            QImage actual = perThread[round]->bitmap;
            // Works on a copy; QImage detaches on this change, so the shared cached image keeps
            // its ratio.
            actual.setDevicePixelRatio(1);
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST(JelkEmblemRenderer, PngDataIsTheBitmapAtThePixelSizeGiven) {
    const QByteArray png = JelkEmblemRenderer::pngData(Identity::harbrix, 12);
    ASSERT_FALSE(png.isEmpty());
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
    EXPECT_EQ(decoded.size(), QSize(12, 12)) << "no 16-pixel floor";
    // PNG stores colour unpremultiplied, so the decoded image is converted back before comparing.
    // White loses nothing on the way, as its channels are 255 at any alpha above zero and return
    // to the alpha itself.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              JelkEmblemRenderer::makeBitmap(Identity::harbrix, 12));
    // A size of zero yields empty data, which callers can test for.
    EXPECT_TRUE(JelkEmblemRenderer::pngData(Identity::harbrix, 0).isEmpty());
}

// The probes go through the shield course by course. Mortar is erased in white glass but painted
// in the light colour in the flat tone, and the brick has alpha 125, half of the 250 around it.
TEST(JelkEmblemRenderer, HarbrixEmblemIsAWhiteShieldWithErasedMortarAndAHalfClearBrick) {
    struct Probe {
        const char* label;
        QPointF design;
        QColor glass;
        QColor flat;
    };
    const JelkEmblemTone flat = EmblemTest::flatTone();
    const QColor light(0xEE, 0xF1, 0xF7);
    const Probe probes[] = {
        {"top course", {40, 37}, QColor(255, 255, 255, 250), flat.primaryColor},
        {"bottom course", {50, 63}, QColor(255, 255, 255, 250), flat.primaryColor},
        {"middle course left of the brick", {35, 49}, QColor(255, 255, 255, 250), flat.primaryColor},
        {"upper mortar line", {35, 43}, QColor(0, 0, 0, 0), light},
        {"lower mortar line", {60, 55}, QColor(0, 0, 0, 0), light},
        {"joint in the top course", {50, 36}, QColor(0, 0, 0, 0), light},
        {"joint at x 41", {41, 49}, QColor(0, 0, 0, 0), light},
        {"brick", {50, 49}, QColor(255, 255, 255, 125), flat.accentColor},
        {"outside the shield", {24, 70}, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)},
    };
    const QImage glassImage = JelkEmblemRenderer::makeBitmap(Identity::harbrix, 128);
    const QImage flatImage = JelkEmblemRenderer::makeBitmap(Identity::harbrix, 128, flat);
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.label);
        const QColor glass = colorAt(glassImage, probe.design);
        EXPECT_TRUE(near(glass, probe.glass)) << describe(glass);
        const QColor painted = colorAt(flatImage, probe.design);
        EXPECT_TRUE(near(painted, probe.flat)) << describe(painted);
    }

    // At 36 pixels (18 points at scale 2) one design unit is 0.528 pixels: the shield is about 24 pixels wide.
    const QImage small = JelkEmblemRenderer::makeBitmap(Identity::harbrix, 36);
    // Starts inside out; if no pixel were opaque enough, the width would come to -36 and the check
    // would fail.
    int left = 36, right = -1;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            if (small.pixelColor(x, y).alpha() > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // Accepts 23 to 25 pixels, since rounding at the slanted and softened edges can move either
    // side.
    EXPECT_NEAR(right - left + 1, 24, 1);
}

TEST(JelkAppEmblem, ShowsTheRenderedEmblemAtItsSizeAndTintsATemplate) {
    const QColor foreground(200, 40, 40);
    for (const bool asTemplate : {false, true}) {
        SCOPED_TRACE(asTemplate ? "template" : "colour");
        JelkAppEmblem emblem(Identity::harbrix, 25, asTemplate);
        EXPECT_EQ(emblem.sizeHint(), QSize(25, 25));
        QPalette palette = emblem.palette();
        // The window text colour is the one a template takes on; the coloured emblem has to ignore
        // it.
        palette.setColor(QPalette::WindowText, foreground);
        emblem.setPalette(palette);
        QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
        // 25 points at ratio 2 fill all 50 pixels. pixelAt() works in these device pixels, so
        // design (40, 37) is read at (17, 15).
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        emblem.render(&image);
        const QColor shield = image.pixelColor(EmblemTest::pixelAt(image, {40, 37}));
        EXPECT_GT(shield.alpha(), 230);
        // The colour is rebuilt without its alpha so that near() compares the channels alone;
        // opacity has its own check above.
        EXPECT_TRUE(near(QColor(shield.red(), shield.green(), shield.blue()),
                         asTemplate ? foreground : QColor(255, 255, 255), 4))
            << describe(shield);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}
