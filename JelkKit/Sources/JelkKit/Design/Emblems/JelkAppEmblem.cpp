/*
 * Draws an application's emblem by fetching a bitmap from the renderer on every paint, tinting it
 * when it is a template, and scaling it into a centred square. The widget is fixed at construction
 * to a whole-point side, so layouts cannot stretch it.
 */
#include "JelkKit/Design/Emblems/JelkAppEmblem.h"

#include "JelkKit/Design/Emblems/JelkEmblemRenderer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

JelkAppEmblem::JelkAppEmblem(JelkAppIdentity app, double size, bool asTemplate, QWidget* parent)
    : QWidget(parent), app_(app), size_(size), asTemplate_(asTemplate) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounds up so that a fractional size is not clipped: 17.5 gives an 18-point widget, in which
    // painting centres a 17.5-point square. A negative size becomes 0.
    const int side = static_cast<int>(std::ceil(std::max(size_, 0.0)));
    setFixedSize(side, side);
}

QSize JelkAppEmblem::sizeHint() const {
    const int side = static_cast<int>(std::ceil(std::max(size_, 0.0)));
    return {side, side};
}

void JelkAppEmblem::paintEvent(QPaintEvent*) {
    const auto emblem = JelkEmblemRenderer::image(app_, size_, 2, asTemplate_);
    if (!emblem || emblem->bitmap.isNull()) {
        return;
    }
    // Work in pixels; the target rectangle below gives the size.
    QImage picture = emblem->bitmap;
    // With a ratio of 2, a 40-pixel picture would cover only 20 pixels of the tint image below.
    picture.setDevicePixelRatio(1);
    if (emblem->isTemplate) {
        QImage tinted(picture.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(palette().color(QPalette::WindowText));
        QPainter tint(&tinted);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, picture);
        tint.end();
        picture = tinted;
    }
    // Fit the square picture into the widget, centred.
    const double side = std::min<double>(std::min(width(), height()), size_);
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture, QRectF(0, 0, picture.width(), picture.height()));
}
