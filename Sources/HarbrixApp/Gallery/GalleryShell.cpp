// Gallery pages of the application shell: the tray item in every state, the stock dialogs and the studio window as
// it opens.

#include "Gallery.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Controllers/MenuBarBrixController.h"
#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/BrixURLCommand.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>

namespace {

// The tray icon in every state at the sizes tray hosts ask for, each at its real size on a dark and a light panel
// and magnified four times (every pixel a block) beside it, with the tooltip the host shows.
HARBRIX_GALLERY_PAGE("shell-tray-item", [](JelkLanguage language) {
    struct Row {
        FirewallOperationMode mode;
        std::size_t prompts;
        std::int64_t blocked;
    };
    // Every mode without a count and with blocked connections side by side, so that each can be told from the
    // others, and the alert mode with a short and a long queue: only queued alerts make a number.
    const Row rows[] = {{FirewallOperationMode::alert, 0, 0},       {FirewallOperationMode::alert, 3, 5},
                        {FirewallOperationMode::alert, 1234, 0},    {FirewallOperationMode::alert, 0, 12},
                        {FirewallOperationMode::silentAllow, 0, 0}, {FirewallOperationMode::silentAllow, 0, 12},
                        {FirewallOperationMode::silentDeny, 0, 0},  {FirewallOperationMode::silentDeny, 0, 12},
                        {FirewallOperationMode::lockdown, 0, 9}};
    const int sizes[] = {16, 22, 24, 32};
    constexpr int magnified = 4;
    constexpr int rowHeight = 32 * magnified + 16;
    const QColor darkPanel(24, 28, 30);
    const QColor lightPanel(236, 238, 237);
    QImage image(QSize(1240, rowHeight * static_cast<int>(std::size(rows)) + 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(darkPanel);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(jelkSystemFont(12));
    int y = 8;
    for (const Row& row : rows) {
        const MenuBarRenderState state = menuBarRenderState(row.mode, row.prompts, row.blocked);
        int x = 12;
        for (const int size : sizes) {
            const QImage icon = menuBarIconImage(state, size);
            // Real size: on a dark panel and on a light one.
            painter.drawImage(QPoint(x, y + 8), icon);
            painter.fillRect(QRect(x, y + 16 + size, size + 8, size + 8), lightPanel);
            painter.drawImage(QPoint(x + 4, y + 20 + size), icon);
            x += size + 20;
            // Magnified, each pixel a block.
            painter.fillRect(QRect(x - 2, y + 6, size * magnified + 4, size * magnified + 4), QColor(40, 46, 48));
            painter.drawImage(QRect(x, y + 8, size * magnified, size * magnified), icon);
            x += size * magnified + 24;
        }
        painter.setPen(QColor(200, 206, 204));
        const QString tooltip = menuBarToolTipText(menuBarTooltip(row.mode, language, std::string("Home & Work")));
        painter.drawText(QRect(x, y, 1240 - x - 8, 32 * magnified), Qt::AlignVCenter | Qt::TextWordWrap,
                         tooltip + "\n" + QString::fromStdString(state.text).trimmed());
        y += rowHeight;
    }
    return image;
});

// The stock dialogs the application opens, as it configures them: the yes-or-no question of a link that turns
// lockdown on and the export panel, in the kit's dark palette, the panel opening in the home folder.
HARBRIX_GALLERY_PAGE("shell-dialogs", [](JelkLanguage language) {
    // The question the studio really asks for a link that turns lockdown on.
    std::string asked;
    BrixStudioFixture fixture({.adjust = [&asked](BrixStudioEnvironment& environment) {
        environment.confirm = [&asked](const std::string& question) {
            asked = question;
            return false;
        };
    }});
    fixture.viewModel().setLanguage(language);
    if (const auto command = BrixURLCommand::parse("harbrix://mode/lockdown")) {
        fixture.viewModel().handleURLCommand(*command);
    }
    QMessageBox box;
    brixConfigureQuestionBox(box, asked);
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    QApplication::processEvents();
    const QImage question = box.grab().toImage();

    auto* panel = new QFileDialog;
    panel->setOption(QFileDialog::DontUseNativeDialog);
    brixConfigureFilePanel(
        *panel,
        {.kind = BrixFilePanelRequest::Kind::save,
         .title = jelkText("Export Markdown Security Report", "Markdown Güvenlik Raporu Dışa Aktar", language),
         .proposedName = "Harbrix-Security-Report.md",
         .nameFilters = {}},
        QDir::homePath().toStdString());
    const QImage filePanel = galleryGrab(panel, QSize(760, 460));

    QImage image(QSize(std::max(question.width(), filePanel.width()) + 32, question.height() + filePanel.height() + 48),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(24, 28, 30));
    QPainter painter(&image);
    painter.drawImage(16, 16, question);
    painter.drawImage(16, question.height() + 32, filePanel);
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
