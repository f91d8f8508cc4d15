/*
 * Turns an application identity into a picture, either as a shared in-memory image or as PNG
 * bytes. An image request is first normalised into points, pixels and a cache key; a miss is
 * rendered by makeBitmap, which sets up the design space and hands the painter to drawFlatEmblem.
 * That function tries three emblem families in turn until one recognises the identity. The cache
 * is the only state kept between calls here, and it is touched only under its mutex, while
 * rendering happens outside it.
 */
#include "JelkKit/Design/Emblems/JelkEmblemRenderer.h"

#include "JelkKit/Design/Emblems/JelkEmblemArtwork.h"

#include <QBuffer>
#include <QCache>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int cacheCountLimit = 256;

// The process-wide image cache. QCache is not thread-safe by itself, so one mutex guards it; an entry holds a
// shared pointer so that an image handed out stays valid after eviction.
struct EmblemCache {
    std::mutex mutex;
    // The cache owns the heap-allocated pointers put into it. Entries go in at the default cost of
    // 1, so the limit counts images, not bytes.
    QCache<QString, std::shared_ptr<const JelkEmblemImage>> images{cacheCountLimit};
};

EmblemCache& emblemCache() {
    static EmblemCache cache;
    return cache;
}

// The media family has no dispatcher: the renderer's dispatch calls its drawers, and draws marrish itself.
bool drawMedia(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone) {
    using namespace JelkEmblemArtworkMedia;
    switch (identity) {
    case JelkAppIdentity::ysmir:
        ysmir(painter, tone);
        return true;
    case JelkAppIdentity::plinket:
        plinket(painter, tone);
        return true;
    case JelkAppIdentity::tindrel:
        tindrel(painter, tone);
        return true;
    case JelkAppIdentity::marrish: {
        using namespace JelkEmblemPath;
        JelkFlatDraw::displayFrame(painter, tone);
        flatFill(painter, polygon({{44, 36.5}, {60, 44.5}, {44, 52.5}}), tone.primary());
        flatFill(painter, ellipse(27.8, 30.3, 6.4, 6.4), tone.accent());
        return true;
    }
    case JelkAppIdentity::zellock:
        zellock(painter, tone);
        return true;
    case JelkAppIdentity::purrel:
        purrel(painter, tone);
        return true;
    case JelkAppIdentity::trelvex:
        trelvex(painter, tone);
        return true;
    case JelkAppIdentity::quisset:
        quisset(painter, tone);
        return true;
    case JelkAppIdentity::lumbrey:
        lumbrey(painter, tone);
        return true;
    case JelkAppIdentity::faddock:
        faddock(painter, tone);
        return true;
    case JelkAppIdentity::velloran:
        velloran(painter, tone);
        return true;
    case JelkAppIdentity::sorrin:
        sorrin(painter, tone);
        return true;
    case JelkAppIdentity::hollin:
        hollin(painter, tone);
        return true;
    case JelkAppIdentity::brassel:
        brassel(painter, tone);
        return true;
    case JelkAppIdentity::ardmere:
        ardmere(painter, tone);
        return true;
    case JelkAppIdentity::pellucy:
        pellucy(painter, tone);
        return true;
    default:
        return false;
    }
}

} // namespace

namespace JelkEmblemRenderer {

bool drawFlatEmblem(JelkAppIdentity identity, QPainter& painter, const JelkEmblemTone& tone) {
    if (JelkEmblemArtworkProductivity::draw(identity, painter, tone)) {
        return true;
    }
    if (drawMedia(identity, painter, tone)) {
        return true;
    }
    return JelkEmblemArtworkSystemNet::draw(identity, painter, tone);
}

JelkEmblemImageRequest imageRequest(JelkAppIdentity identity, double pointSize, double scale, bool asTemplate) {
    JelkEmblemImageRequest request;
    request.points = std::isfinite(pointSize) ? std::max(pointSize, 10.0) : 10.0;
    // NaN is tested apart because std::clamp would pass it through; infinities clamp normally, to
    // 1 or 3.
    const double factor = std::isnan(scale) ? 3.0 : std::clamp(scale, 1.0, 3.0);
    const double px = std::round(request.points * factor);
    // For example, 24 points at scale 2 give 48 pixels, while 10 points at scale 1 give 10, raised
    // to 16.
    request.pixels = px > 16 ? static_cast<int>(px) : 16;
    request.key = QString::fromStdString(JelkAppIdentities::rawValue(identity)) + QLatin1Char('_') +
                  QString::number(request.pixels) + QLatin1Char('_') +
                  (asTemplate ? QStringLiteral("tpl") : QStringLiteral("glass"));
    return request;
}

std::shared_ptr<const JelkEmblemImage> image(JelkAppIdentity identity, double pointSize, double scale,
                                             bool asTemplate) {
    const JelkEmblemImageRequest request = imageRequest(identity, pointSize, scale, asTemplate);
    EmblemCache& cache = emblemCache();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto* cached = cache.images.object(request.key)) {
            // The shared pointer is copied while the lock is held, as another thread's insert
            // could evict the entry right after.
            return *cached;
        }
    }
    // Rendered outside the lock; when two threads miss together the later insert replaces the earlier one, and both
    // images are equal.
    auto rendered = std::make_shared<JelkEmblemImage>();
    rendered->bitmap = makeBitmap(identity, request.pixels);
    // The ratio comes from the final pixels, not from the scale passed in: 10 points at scale 1
    // become 16 pixels, a ratio of 1.6, so the bitmap still measures 10 points.
    rendered->bitmap.setDevicePixelRatio(request.pixels / request.points);
    rendered->size = QSizeF(request.points, request.points);
    rendered->isTemplate = asTemplate;
    std::shared_ptr<const JelkEmblemImage> result = std::move(rendered);
    std::lock_guard lock(cache.mutex);
    // A second look under the lock: if another thread has stored this key meanwhile, its image is
    // returned and the one just rendered is dropped, so both callers share one.
    if (const auto* cached = cache.images.object(request.key)) {
        return *cached;
    }
    cache.images.insert(request.key, new std::shared_ptr<const JelkEmblemImage>(result));
    return result;
}

QByteArray pngData(JelkAppIdentity identity, int pixelSize) {
    const QImage bitmap = makeBitmap(identity, pixelSize);
    if (bitmap.isNull()) {
        return {};
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG")) {
        return {};
    }
    return data;
}

QImage makeBitmap(JelkAppIdentity identity, int pixelSize, const JelkEmblemTone& tone) {
    if (pixelSize < 1) {
        return {};
    }
    // A fresh transparent bitmap is the emblem's own layer: a cutout erases only the emblem's earlier shapes.
    QImage bitmap(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage of a given size holds uninitialised pixels, so it must be cleared before
    // drawing.
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const double px = pixelSize;
    const double scale = px * 0.88 / 60;
    painter.translate(px / 2, px / 2);
    painter.scale(scale, scale);
    // The three steps apply to a point in reverse: move (50, 50) to the origin, scale, then move
    // to the bitmap's centre. At 100 pixels the scale is 88 / 60, so 20 lands on 6 and 80 on 94.
    painter.translate(-50, -50);
    drawFlatEmblem(identity, painter, tone);
    // Ends painting before the bitmap is returned, so the painter no longer holds it as its
    // device.
    painter.end();
    return bitmap;
}

} // namespace JelkEmblemRenderer
