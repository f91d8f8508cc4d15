// Gallery pages of the application shell: the tray item in every state and the studio window as it opens.

#include "Gallery.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Controllers/MenuBarBrixController.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"

#include <QPainter>

namespace {

HARBRIX_GALLERY_PAGE("shell-tray-item", [](JelkLanguage language) {
    struct Row {
        FirewallOperationMode mode;
        std::size_t prompts;
        std::int64_t blocked;
    };
    const Row rows[] = {{FirewallOperationMode::alert, 3, 5},      {FirewallOperationMode::alert, 0, 0},
                        {FirewallOperationMode::alert, 0, 12},     {FirewallOperationMode::silentAllow, 0, 4},
                        {FirewallOperationMode::silentDeny, 0, 0}, {FirewallOperationMode::silentDeny, 0, 2},
                        {FirewallOperationMode::lockdown, 0, 9}};
    QImage image(QSize(520, 40 * static_cast<int>(std::size(rows)) + 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 28, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    int y = 8;
    for (const Row& row : rows) {
        painter.drawImage(QPoint(12, y + 5), menuBarIconImage(menuBarRenderState(row.mode, row.prompts, row.blocked), 22));
        painter.setPen(QColor(200, 206, 204));
        painter.drawText(QRect(120, y, 390, 32), Qt::AlignVCenter,
                         QString::fromStdString(menuBarTooltip(row.mode, language, std::string("Home / Trusted"))));
        y += 40;
    }
    return image;
});

HARBRIX_GALLERY_PAGE("shell-studio-window", [](JelkLanguage language) {
    BrixStudioFixture fixture;
    fixture.viewModel().setLanguage(language);
    BrixStudioWindowController controller(fixture.viewModel());
    QMainWindow* window = controller.ensureWindow();
    window->setParent(nullptr);
    return galleryGrab(window, studioWindowInitialSize);
});

} // namespace
