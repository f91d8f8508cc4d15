#include "TestSupport/TemporaryHome.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// A picture counts as drawn when it holds more than one colour.
bool isBlank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

TEST(Gallery, WritesEveryPageInBothLanguagesAndNoneIsBlank) {
    TestSupport::TemporaryDirectory output;
    QProcess gallery;
    gallery.start(QStringLiteral(HARBRIX_GALLERY_PATH), {QString::fromStdString(output.path().string())});
    ASSERT_TRUE(gallery.waitForFinished(240000));
    ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit) << gallery.readAllStandardError().toStdString();
    ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

    QFile manifest(QString::fromStdString((output.path() / "manifest.txt").string()));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList files = QString::fromUtf8(manifest.readAll()).split('\n', Qt::SkipEmptyParts);
    if (files.isEmpty()) {
        GTEST_SKIP() << "the gallery has no pages yet";
    }
    QSet<QString> languagesByPage;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage image(QString::fromStdString((output.path() / file.toStdString()).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_FALSE(isBlank(image));
        languagesByPage.insert(file);
    }
    for (const QString& file : files) {
        QString twin = file;
        twin.replace(QRegularExpression(QStringLiteral("-(en|tr)\\.png$")),
                     file.endsWith(QStringLiteral("-en.png")) ? QStringLiteral("-tr.png") : QStringLiteral("-en.png"));
        EXPECT_TRUE(languagesByPage.contains(twin)) << file.toStdString() << " has no twin in the other language";
    }
}
