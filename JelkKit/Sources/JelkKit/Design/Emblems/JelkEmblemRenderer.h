#pragma once

// Turns an application identity into a picture: dispatch to its drawer, a square bitmap in the emblem design
// space, and one process-wide cache of the results.

#include "JelkKit/Design/Emblems/JelkAppIdentity.h"
#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <memory>

class QPainter;

// One rendered emblem: a square bitmap (premultiplied ARGB) and the size in points it stands for. A template
// image is drawn in the surrounding foreground colour, keeping only its alpha.
struct JelkEmblemImage {
    QImage bitmap;
    QSizeF size;
    bool isTemplate = false;
};

// What an image request comes to: the point size (at least 10), the whole pixel size (at least 16) and the cache
// key "<raw value>_<pixels>_<tpl|glass>".
struct JelkEmblemImageRequest {
    double points = 0;
    int pixels = 0;
    QString key;

    bool operator==(const JelkEmblemImageRequest& other) const = default;
};

namespace JelkEmblemRenderer {

// Draws one emblem into a painter already set up for the design space: the productivity family first, then the
// media family, then the system-and-network family. Returns whether any drawer drew.
bool drawFlatEmblem(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone);

// The point size max(pointSize, 10) (10 when it is not finite), the scale clamped to 1…3 (3 when it is not a
// number), pixels = points × scale rounded half away from zero, at least 16.
JelkEmblemImageRequest imageRequest(JelkAppIdentity identity, double pointSize, double scale, bool asTemplate);

// The cached image for the request, rendered on a miss. The key holds the pixel size and the template flag but not
// the point size, so requests that round to the same pixels share one image: the size of the first one. The cache
// keeps at most 256 images and may drop any of them; a dropped image is rendered again. Any thread.
std::shared_ptr<const JelkEmblemImage> image(JelkAppIdentity identity, double pointSize, double scale, bool asTemplate);

// The emblem as a PNG of pixelSize × pixelSize, uncached; empty when the size is below 1 or encoding fails.
QByteArray pngData(JelkAppIdentity identity, int pixelSize);

// A fresh pixelSize × pixelSize bitmap with the emblem drawn in `tone` (the renderer itself always uses white
// glass): the 60-unit art box mapped onto 88 % of the side, centred. Null when pixelSize is below 1.
QImage makeBitmap(JelkAppIdentity identity, int pixelSize, const JelkEmblemTone& tone = JelkEmblemTone::whiteGlass());

} // namespace JelkEmblemRenderer
