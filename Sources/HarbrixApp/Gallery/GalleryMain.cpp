// harbrix-gallery: renders every registered page in English and Turkish into PNG files.
//
//   harbrix-gallery <output-folder> [page-name-filter]
//
// Writes <output-folder>/<page>-<language>.png and <output-folder>/manifest.txt (one file name a line). The
// program runs off screen and on a temporary settings folder, so it never touches the user's own files.
#include "Gallery.h"
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <utility>

std::vector<GalleryPage>& galleryPages() {
    static std::vector<GalleryPage> pages;
    return pages;
}

GalleryPageRegistration::GalleryPageRegistration(std::string name, std::function<QImage(JelkLanguage)> render) {
    galleryPages().push_back({std::move(name), std::move(render)});
}

QImage galleryGrab(QWidget* widget, QSize size) {
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(size);
    widget->show();
    for (int round = 0; round < 3; ++round) {
        QApplication::processEvents();
    }
    QImage image(size * widget->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(widget->devicePixelRatioF());
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    delete widget;
    return image;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: harbrix-gallery <output-folder> [page-name-filter]\n");
        return 2;
    }
    QTemporaryDir settings;
    if (!settings.isValid()) {
        std::fprintf(stderr, "harbrix-gallery: cannot make a temporary settings folder\n");
        return 1;
    }
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        const QString path = settings.path() + "/" + variable;
        QDir().mkpath(path);
        setenv(variable, path.toLocal8Bit().constData(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication application(argc, argv);
    // The pages draw Harbrix's own views: the gallery goes by Harbrix's names, so "the current application" (the
    // brand marks of the studio and the sheets) is Harbrix, as in the app, and not the suite's mark.
    QApplication::setApplicationName(QStringLiteral("Harbrix"));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmoss.Harbrix"));
    jelkInstallUIRuntime(application);

    const QString outputFolder = QString::fromLocal8Bit(argv[1]);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!QDir().mkpath(outputFolder)) {
        std::fprintf(stderr, "harbrix-gallery: cannot create %s\n", argv[1]);
        return 1;
    }

    QFile manifest(outputFolder + "/manifest.txt");
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "harbrix-gallery: cannot write the manifest\n");
        return 1;
    }
    QTextStream manifestStream(&manifest);
    int failures = 0;
    for (const GalleryPage& page : galleryPages()) {
        const QString name = QString::fromStdString(page.name);
        if (!filter.isEmpty() && !name.contains(filter)) {
            continue;
        }
        for (const auto& [language, suffix] : {std::pair{JelkLanguage::en, "en"}, std::pair{JelkLanguage::tr, "tr"}}) {
            JelkLanguage::setCurrent(language);
            jelkUseQtTranslations(language);
            const QImage image = page.render(language);
            const QString fileName = name + "-" + suffix + ".png";
            if (image.isNull() || !image.save(outputFolder + "/" + fileName)) {
                std::fprintf(stderr, "harbrix-gallery: could not render %s\n", fileName.toLocal8Bit().constData());
                ++failures;
                continue;
            }
            manifestStream << fileName << "\n";
            std::printf("%s/%s\n", argv[1], fileName.toLocal8Bit().constData());
        }
    }
    jelkUninstallUIRuntime();
    return failures == 0 ? 0 : 1;
}
