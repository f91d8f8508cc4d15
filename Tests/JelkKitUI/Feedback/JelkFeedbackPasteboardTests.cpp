/*
 * Puts PNG bytes, a plain image, text and a broken TIFF on the clipboard in turn and checks what
 * the screenshot reader makes of each.
 */
#include "JelkKit/Design/Runtime/JelkFeedbackPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

QImage redSquare() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST(JelkFeedbackPasteboard, TakesPNGThenAnyImageAndNothingElse) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);

    auto* png = new QMimeData;
    // These bytes are no valid PNG, so getting them back equal shows that they were neither
    // decoded nor re-encoded.
    png->setData(QStringLiteral("image/png"), QByteArray("\x89PNG as it is"));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    clipboard->setMimeData(png);
    auto shot = jelkReadFeedbackScreenshotFromPasteboard();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->data, "\x89PNG as it is") << "PNG bytes are used unchanged";
    EXPECT_EQ(shot->mimeType, "image/png");
    EXPECT_TRUE(shot->filename.starts_with("clipboard-"));

    clipboard->setImage(redSquare());
    shot = jelkReadFeedbackScreenshotFromPasteboard();
    ASSERT_TRUE(shot);
    const QImage decoded = QImage::fromData(QByteArray::fromStdString(shot->data), "PNG");
    ASSERT_FALSE(decoded.isNull()) << "an image is re-encoded as PNG";
    EXPECT_EQ(decoded.size(), QSize(4, 4));
    EXPECT_EQ(decoded.pixelColor(1, 1), QColor(Qt::red));

    clipboard->setText(QStringLiteral("only text"));
    EXPECT_FALSE(jelkReadFeedbackScreenshotFromPasteboard());

    // The type claims an image, so the reader has something to try and must cope with decoding
    // failing.
    auto* broken = new QMimeData;
    broken->setData(QStringLiteral("image/tiff"), QByteArray("not a tiff"));
    clipboard->setMimeData(broken);
    EXPECT_FALSE(jelkReadFeedbackScreenshotFromPasteboard()) << "an undecodable image gives nothing";
}
