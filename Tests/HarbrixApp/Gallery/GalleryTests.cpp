#include "TestSupport/TemporaryHome.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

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

// Runs the gallery into `output` (only the pages whose names hold `filter`, when given); empty when it succeeded,
// else what went wrong.
std::string renderGallery(const std::filesystem::path& output, const QString& filter = {}) {
    QStringList arguments{QString::fromStdString(output.string())};
    if (!filter.isEmpty()) {
        arguments << filter;
    }
    QProcess gallery;
    gallery.start(QStringLiteral(HARBRIX_GALLERY_PATH), arguments);
    if (!gallery.waitForFinished(240000)) {
        return "the gallery did not end within 4 minutes";
    }
    if (gallery.exitStatus() != QProcess::NormalExit || gallery.exitCode() != 0) {
        return "the gallery failed: " + gallery.readAllStandardError().toStdString();
    }
    return {};
}

QImage picture(const std::filesystem::path& folder, const std::string& file) {
    return QImage(QString::fromStdString((folder / file).string()));
}

// The whole gallery, rendered once for the tests below.
class Gallery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whole_ = std::make_unique<TestSupport::TemporaryDirectory>();
        wholeFailure_ = renderGallery(whole_->path());
    }
    static void TearDownTestSuite() { whole_.reset(); }

    static std::unique_ptr<TestSupport::TemporaryDirectory> whole_;
    static std::string wholeFailure_;
};

std::unique_ptr<TestSupport::TemporaryDirectory> Gallery::whole_;
std::string Gallery::wholeFailure_;

TEST_F(Gallery, WritesEveryPageInBothLanguagesAndNoneIsBlank) {
    ASSERT_TRUE(wholeFailure_.empty()) << wholeFailure_;
    QFile manifest(QString::fromStdString((whole_->path() / "manifest.txt").string()));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList files = QString::fromUtf8(manifest.readAll()).split('\n', Qt::SkipEmptyParts);
    if (files.isEmpty()) {
        GTEST_SKIP() << "the gallery has no pages yet";
    }
    QSet<QString> languagesByPage;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QImage image = picture(whole_->path(), file.toStdString());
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

// A page is the same in every run, whatever the pages before it logged or when: the audit and settings page shows
// the same runtime log alone as after every other page.
TEST_F(Gallery, TheAuditSettingsPageIsTheSameAloneAsAfterEveryOtherPage) {
    ASSERT_TRUE(wholeFailure_.empty()) << wholeFailure_;
    TestSupport::TemporaryDirectory alone;
    const std::string failure = renderGallery(alone.path(), QStringLiteral("audit-settings"));
    ASSERT_TRUE(failure.empty()) << failure;
    for (const char* file : {"audit-settings-en.png", "audit-settings-tr.png"}) {
        SCOPED_TRACE(file);
        const QImage afterOthers = picture(whole_->path(), file);
        const QImage byItself = picture(alone.path(), file);
        ASSERT_FALSE(afterOthers.isNull());
        ASSERT_FALSE(byItself.isNull());
        EXPECT_TRUE(afterOthers == byItself) << "the page differs from one run to the next";
    }
}

} // namespace
