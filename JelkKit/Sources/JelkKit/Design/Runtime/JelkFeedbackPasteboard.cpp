/*
 * Works through fallbacks that share one string: each later step runs only while that string is
 * still empty, and whatever it holds at the end goes to JelkFeedbackService with the current time.
 */
#include "JelkKit/Design/Runtime/JelkFeedbackPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <chrono>

namespace {

// A null image and a failed encode both give an empty string, which the caller reads as nothing
// found yet.
std::string pngBytes(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes.toStdString();
}

} // namespace

std::optional<JelkFeedbackScreenshot> jelkReadFeedbackScreenshot(const QClipboard& clipboard) {
    std::string png;
    if (const QMimeData* data = clipboard.mimeData()) {
        png = data->data(QStringLiteral("image/png")).toStdString();
        // TIFF data that does not decode leaves png empty, so the general image fallback below
        // still gets its turn.
        if (png.empty() && data->hasFormat(QStringLiteral("image/tiff"))) {
            png = pngBytes(QImage::fromData(data->data(QStringLiteral("image/tiff")), "TIFF"));
        }
    }
    if (png.empty()) {
        png = pngBytes(clipboard.image());
    }
    return JelkFeedbackService::screenshotFromPNG(std::move(png), std::chrono::system_clock::now());
}

std::optional<JelkFeedbackScreenshot> jelkReadFeedbackScreenshotFromPasteboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? jelkReadFeedbackScreenshot(*clipboard) : std::nullopt;
}
