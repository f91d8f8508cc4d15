// Gallery pages of the application's main menu, the language picker and menu button, the version badge, the feedback
// button and the version, release history and runtime log sheet, with fixture data.
#include "Gallery.h"
#include "HarbrixApp/App/HarbrixMain.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkLanguagePicker.h"
#include "JelkKit/Design/Controls/JelkVersionBadge.h"
#include "JelkKit/Design/Menus/JelkAppMenu.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkAppLogger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <filesystem>

namespace {

// Builds each gallery page offscreen and returns it as one image, with no window shown. Menu pages
// go through menuPicture, which sends aboutToShow first so that a menu filled on opening has its
// current items before it is measured, and the pictures are then joined under their bar. Control
// pages lay their widgets out on a MenuGround and hand it to galleryGrab. The log pages share one
// logger, whose files are filled once with lines dated by a counter, so galleryGrab must not run
// before galleryLogger has written them.
QImage menuPicture(QMenu* menu) {
    emit menu->aboutToShow();
    menu->ensurePolished();
    menu->adjustSize();
    return menu->grab().toImage();
}

// Menu pictures side by side under their menu bar, as they look when opened one after another.
QImage picturesSideBySide(QMenuBar* bar, const std::vector<QImage>& pictures) {
    // The bar is polished and sized first, because its size hint is used below and depends on the
    // final style and font.
    bar->ensurePolished();
    bar->adjustSize();
    int width = 0;
    int height = 0;
    for (const QImage& picture : pictures) {
        // Each picture takes its own width plus a gap of 16. Pictures 200 and 100 wide give 332,
        // so the image is 348 wide unless the bar needs more, and they are drawn at x 8 and 224.
        // With no pictures both totals stay 0 and only the bar and a strip of 24 remain.
        width += picture.width() + 16;
        height = std::max(height, picture.height());
    }
    // The bar is stretched over the whole row of pictures but never made narrower than its hint,
    // which would hide titles.
    bar->resize(std::max(width, bar->sizeHint().width()), bar->sizeHint().height());
    const QImage barPicture = bar->grab().toImage();
    QImage image(QSize(std::max(width + 16, barPicture.width()), barPicture.height() + height + 24),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 238, 237));
    QPainter painter(&image);
    painter.drawImage(0, 0, barPicture);
    int x = 8;
    for (const QImage& picture : pictures) {
        painter.drawImage(x, barPicture.height() + 8, picture);
        x += picture.width() + 16;
    }
    return image;
}

QImage menusSideBySide(QMenuBar* bar, const std::vector<QMenu*>& menus) {
    std::vector<QImage> pictures;
    for (QMenu* menu : menus) {
        pictures.push_back(menuPicture(menu));
    }
    return picturesSideBySide(bar, pictures);
}

// The application's own main menu, built from the options the application installs (the product menu "Harbrix"
// among the suite's menus) on a fixture studio; the product menu a second time in lockdown, whose first item then
// reads "Exit Panic Lockdown".
HARBRIX_GALLERY_PAGE("main-menu", [](JelkLanguage language) {
    BrixStudioFixture fixture;
    BrixStudioViewModel& model = fixture.viewModel();
    model.setLanguage(language);
    // Declared after the fixture, so it is destroyed first and the menus are gone before the model
    // they were built on.
    JelkAppMenuController controller(harbrixMenuOptions(model, [] {}));
    const QList<QMenu*> menus = controller.topLevelMenus();
    // The product menu is a custom menu and comes third, after two of the suite's own; the
    // language menu page relies on the same index.
    QMenu* product = menus[2];
    std::vector<QImage> pictures;
    for (QMenu* menu : {menus[0], menus[1], product, controller.windowsMenu()}) {
        pictures.push_back(menuPicture(menu));
    }
    // The mode changes only after the first pictures are taken. Those are finished images and stay
    // as they were, while menuPicture sends aboutToShow to the product menu again for its lockdown
    // look.
    model.setOperationMode(FirewallOperationMode::lockdown);
    pictures.push_back(menuPicture(product));
    return picturesSideBySide(controller.mainMenu(), pictures);
});

HARBRIX_GALLERY_PAGE("language-menu", [](JelkLanguage language) {
    // Both getters capture the page's language by value, and the setter ignores its argument, so
    // the picture depends on nothing but the language passed in.
    JelkAppMenuController controller(
        {.appName = "Harbrix",
         .language = [language] { return language; },
         .customMenus = {JelkCustomMenu(
             "Harbrix", {JelkMenuElement::languageSubmenu([language] { return language; }, [](JelkLanguage) {})})}});
    // The language submenu is the only element of the custom menu, hence action 0. An element put
    // before it would be picked instead, and QAction::menu() gives null for an action without a
    // submenu.
    QMenu* languages = controller.topLevelMenus()[2]->actions()[0]->menu();
    return menusSideBySide(controller.mainMenu(), {controller.topLevelMenus()[2], languages});
});

// The kit's dark ground behind controls that are drawn for it.
class MenuGround final : public QWidget {
public:
    // Child widgets inherit this palette, so text that sets no colour of its own stays readable on
    // the dark ground.
    MenuGround() {
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, JelkGlassTokens::textPrimary());
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        JelkGroundBackground::paint(painter, QRectF(rect()), JelkProductPalette::deepEmerald);
    }
};

QLabel* menuCaption(const QString& text) {
    return jelkPlainLabel(text, jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary());
}

HARBRIX_GALLERY_PAGE("language-picker", [](JelkLanguage language) {
    auto* ground = new MenuGround;
    auto* row = new QHBoxLayout(ground);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);
    auto* column = new QVBoxLayout;
    column->addWidget(menuCaption(QString::fromStdString(jelkText("Settings picker", "Ayarlar seçicisi", language))));
    // No language is chosen explicitly (nullopt). This picker and the next differ only in the
    // third argument, which the captions tell apart: with and without title.
    auto* picker = new JelkLanguagePicker(std::nullopt, language, true, {});
    column->addWidget(picker);
    column->addWidget(menuCaption(QString::fromStdString(jelkText("Without title", "Başlıksız", language))));
    column->addWidget(new JelkLanguagePicker(std::nullopt, language, false, {}));
    column->addWidget(menuCaption(QString::fromStdString(jelkText("Menu button", "Menü düğmesi", language))));
    auto* button = new JelkLanguageMenuButton(language, {});
    // Left alignment keeps the button at its natural width; without it the layout would stretch it
    // across the column like the pickers.
    column->addWidget(button, 0, Qt::AlignLeft);
    column->addStretch();
    row->addLayout(column);
    // A menu is a popup window of its own and would not appear in a picture of the ground, so its
    // picture is shown in a label beside the controls.
    auto* menu = new QLabel;
    emit button->languageMenu()->aboutToShow();
    menu->setPixmap(QPixmap::fromImage(menuPicture(button->languageMenu())));
    menu->setAlignment(Qt::AlignTop);
    row->addWidget(menu, 1);
    return galleryGrab(ground, QSize(820, 900));
});

HARBRIX_GALLERY_PAGE("version-badge", [](JelkLanguage language) {
    auto* ground = new MenuGround;
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    const JelkAppVersion version{"1.4.2", "57"};
    // Adds one row of caption and control. The fixed caption width of 210 makes the controls line
    // up, and the closing stretch keeps each at its own width.
    const auto add = [&](const QString& title, QWidget* widget) {
        auto* line = new QHBoxLayout;
        auto* label = menuCaption(title);
        label->setFixedWidth(210);
        line->addWidget(label);
        line->addWidget(widget);
        line->addStretch();
        column->addLayout(line);
    };
    add(QString::fromStdString(jelkText("Badge", "Rozet", language)), new JelkVersionBadge(version, false));
    add(QString::fromStdString(jelkText("Badge with build", "Derlemeli rozet", language)),
        new JelkVersionBadge(version, true));
    add(QString::fromStdString(jelkText("Badge button and feedback", "Rozet düğmesi ve geri bildirim", language)),
        new JelkVersionBadgeButton("Harbrix", version, nullptr, JelkProductPalette::deepEmerald, language, false,
                                   true));
    add(QString::fromStdString(jelkText("Feedback pill", "Geri bildirim düğmesi", language)),
        new JelkFeedbackButton("Harbrix", version, JelkFeedbackKind::feature, language,
                               JelkFeedbackButtonStyle::labeledPill));
    // A still picture cannot show a hover tip, so its text is printed as a caption. It wraps
    // because the page is 560 wide and the margins of 24 leave 512.
    auto* tip = menuCaption(JelkVersionBadgeButton::toolTipText(version, language));
    tip->setWordWrap(true);
    column->addWidget(tip);
    column->addStretch();
    return galleryGrab(ground, QSize(560, 220));
});

// The gallery's runtime-log lines are dated from a fixed moment, each a few seconds after the one before, so that a
// page showing them is the same in every run.
std::atomic<int> sampleLogLine{0};
// Each call returns the current time and moves the counter on: 08:00:00 UTC first, then 08:00:07
// and 08:00:14. The counter lives outside the function so that galleryWriteSampleLog can set it
// back.
jelk::TimePoint sampleLogClock() {
    return jelk::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch() +
                           std::chrono::hours(8) + std::chrono::seconds(7 * sampleLogLine++));
}

// The sample lines stay out of the system journal.
class DroppingLogSink final : public JelkLogSink {
public:
    void send(JelkLogLevel, const std::string&, const std::string&, const std::string&) override {}
};

// A runtime log with a few entries of each level, in the gallery's own temporary data folder (gone with it).
JelkAppLogger& galleryLogger() {
    // Built on the first call and shared by the log pages. It only names the folder; the sample
    // lines are written into it by the separate logger in galleryWriteSampleLog.
    static JelkAppLogger logger = [] {
        const std::filesystem::path folder =
            std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
            "harbrix-gallery-log";
        return JelkAppLogger("Harbrix", folder, JelkAppLogger::defaultMaxFileBytes, 5, [] {
            return JelkAppVersion{"1.0.0", "100"};
        });
    }();
    // A static initialiser runs once, so later calls do not rewrite the files. It must come after
    // the logger, whose directory it asks for.
    static const bool written = [] {
        galleryWriteSampleLog(logger.logDirectoryURL());
        return true;
    }();
    (void)written;
    return logger;
}

} // namespace

// Defined outside the unnamed namespace so that it has external linkage. Each call replaces the
// log in the directory with the same seven lines.
void galleryWriteSampleLog(const std::filesystem::path& directory) {
    // Without this a second call would go on from the last time used and date its lines later.
    sampleLogLine = 0;
    // Takes the same name, size limit and file count as the logger in galleryLogger, but with the
    // dropping sink and the fixed clock in place of the defaults.
    JelkAppLogger logger(
        "Harbrix", directory, JelkAppLogger::defaultMaxFileBytes, 5,
        [] {
            return JelkAppVersion{"1.0.0", "100"};
        },
        std::make_shared<DroppingLogSink>(), sampleLogClock);
    // Empties what an earlier run or call left there; otherwise the lines would pile up.
    logger.clear();
    logger.info("Harbrix v1.0.0 (100) launched", "lifecycle");
    logger.debug("Capture: 42 sockets, 9 processes", "capture");
    logger.info("Mode changed to Alert", "mode");
    logger.warn("Reverse look-up of 203.0.113.9 timed out", "dns");
    logger.info("Rule \"Block tracker.example\" added from alert", "alert");
    logger.error("Packet filter not applied: administrator consent was declined", "pf");
    logger.info("Profile switched to Home", "profile");
}

namespace {

HARBRIX_GALLERY_PAGE("version-logs-sheet", [](JelkLanguage language) {
    // The last argument is a callable that does nothing, while the embedded page passes an empty
    // one; that is what sets the two forms apart here, along with the built-in record.
    auto* view = new JelkVersionAndLogsView("Harbrix", {"1.0.0", "100"}, galleryLogger(),
                                            JelkProductPalette::deepEmerald, language, {}, [] {});
    return galleryGrab(view, QSize(760, 900));
});

HARBRIX_GALLERY_PAGE("version-logs-embedded", [](JelkLanguage language) {
    auto* ground = new MenuGround;
    // Zero margins let the view reach the edges of the ground, as it would inside a host window.
    auto* layout = new QVBoxLayout(ground);
    layout->setContentsMargins(0, 0, 0, 0);
    // A single hand-made record, so the release history has an entry that depends on no outside
    // source.
    JelkReleaseLogRecord builtIn;
    builtIn.app = "Harbrix";
    builtIn.timestamp = "2026-12-13T12:00:00Z";
    builtIn.summary = "Built-in record";
    layout->addWidget(new JelkVersionAndLogsView("Harbrix", {"1.0.0", "100"}, galleryLogger(),
                                                 JelkProductPalette::deepEmerald, language, {builtIn}, {}));
    return galleryGrab(ground, QSize(760, 700));
});

} // namespace
