#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <QImage>
#include <QSize>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class BrixStudioViewModel;
class ConnectionAlertHUDView;
class QWidget;

// One picture of the gallery: a view, panel or menu drawn with fixture data. `render` is called once per
// language with that language already current and returns the picture at the size the view has on screen.
struct GalleryPage {
    std::string name;
    std::function<QImage(JelkLanguage language)> render;
};

std::vector<GalleryPage>& galleryPages();

struct GalleryPageRegistration {
    GalleryPageRegistration(std::string name, std::function<QImage(JelkLanguage)> render);
};

// Lays out and paints `widget` at `size` off screen and returns the picture. The widget is deleted afterwards.
QImage galleryGrab(QWidget* widget, QSize size);

// Replaces the runtime log in `directory` (the file a logger of the application's name keeps there) with the
// gallery's sample lines, one of each level, at fixed times: a page that shows a runtime log looks the same in every
// run, whatever was logged before it.
void galleryWriteSampleLog(const std::filesystem::path& directory);

// Publishes the packet-filter status of a machine whose kernel does not enforce the rules: no anchor loaded, or
// (outdated) one loaded from older rules.
void galleryShowKernelNotEnforcing(BrixStudioViewModel& viewModel, bool outdated);

// The alert view on a clock of the page's own: the answers are shown armed, as the user meets them once the prompt
// has been on show for a moment, unless the page shows the moment right after the prompt appeared.
ConnectionAlertHUDView* galleryAlertView(BrixStudioViewModel& viewModel, bool armed = true);

#define HARBRIX_GALLERY_CONCAT_INNER(a, b) a##b
#define HARBRIX_GALLERY_CONCAT(a, b) HARBRIX_GALLERY_CONCAT_INNER(a, b)
// Registers a page at start-up: HARBRIX_GALLERY_PAGE("palettes", [](JelkLanguage) { ... return image; });
#define HARBRIX_GALLERY_PAGE(name, ...)                                                                                \
    static const GalleryPageRegistration HARBRIX_GALLERY_CONCAT(galleryPage_, __COUNTER__)(name, __VA_ARGS__)
