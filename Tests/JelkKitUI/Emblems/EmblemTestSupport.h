#pragma once

#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <cmath>
#include <string>

namespace EmblemTest {

// The tone other than white glass that the tests draw in: opaque navy and orange.
inline JelkEmblemTone flatTone() {
    return JelkEmblemTone::flatLight(QColor(31, 59, 115), QColor(240, 138, 36));
}

// The pixel of a renderer bitmap (art box on 88 % of the side) that holds the design point.
inline QPoint pixelAt(const QImage& bitmap, QPointF design) {
    const double scale = bitmap.width() * 0.88 / 60;
    return {static_cast<int>(std::floor(bitmap.width() / 2.0 + (design.x() - 50) * scale)),
            static_cast<int>(std::floor(bitmap.height() / 2.0 + (design.y() - 50) * scale))};
}

// The unpremultiplied colour at a design point.
inline QColor colorAt(const QImage& bitmap, QPointF design) {
    return bitmap.pixelColor(pixelAt(bitmap, design));
}

// Whether two colours agree within `tolerance` out of 255 in every channel. Colour channels are compared only when
// both are clearly visible, since unpremultiplying a faint pixel magnifies rounding.
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 3) {
    if (std::abs(actual.alpha() - expected.alpha()) > tolerance) {
        return false;
    }
    if (expected.alpha() < 40) {
        return true;
    }
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

inline std::string describe(const QColor& color) {
    return "rgba(" + std::to_string(color.red()) + ", " + std::to_string(color.green()) + ", " +
           std::to_string(color.blue()) + ", " + std::to_string(color.alpha()) + ")";
}

} // namespace EmblemTest
