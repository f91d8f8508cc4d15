#include "HarbrixApp/Controllers/BrixWindowContent.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "JelkKit/Design/ChromatophoreTheme.h"
#include "JelkKit/Design/JelkGlassComponents.h"
#include "JelkKit/Design/JelkPlainText.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A stand-in until the real view is plugged in: the mode, the counts and the first prompt, kept current.
class BrixStandInView final : public QWidget {
public:
    BrixStandInView(BrixStudioViewModel& viewModel, QString heading) : viewModel_(viewModel) {
        setObjectName(QStringLiteral("BrixStandInView"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* title = new QLabel(heading, this);
        title->setTextFormat(Qt::PlainText);
        title->setFont(jelkSystemFont(18, QFont::Bold));
        layout->addWidget(title);
        summary_ = new QLabel(this);
        summary_->setTextFormat(Qt::PlainText);
        summary_->setWordWrap(true);
        layout->addWidget(summary_);
        layout->addStretch(1);
        connect(&viewModel_, &BrixStudioViewModel::stateChanged, this, [this] { refresh(); });
        refresh();
    }

    QVBoxLayout* layout() const { return static_cast<QVBoxLayout*>(QWidget::layout()); }

private:
    void refresh() {
        const BrixStatistics& stats = viewModel_.stats();
        QStringList lines;
        lines << jelkPlainText(localizedTitle(viewModel_.settings().operationMode, viewModel_.language()));
        lines << jelkPlainText(viewModel_.t("Allowed", "İzin verilen") + ": " + std::to_string(stats.allowedCount));
        lines << jelkPlainText(viewModel_.t("Blocked", "Engellenen") + ": " + std::to_string(stats.blockedCount));
        if (const auto prompt = viewModel_.currentPrompt()) {
            lines << jelkPlainText(prompt->flow.displayName + " → " + prompt->flow.effectiveRemoteHost());
        }
        summary_->setText(lines.join(QLatin1Char('\n')));
    }

    BrixStudioViewModel& viewModel_;
    QLabel* summary_ = nullptr;
};

} // namespace

QWidget* makeBrixStudioRootView(BrixStudioViewModel& viewModel) {
    return new MainBrixStudioView(viewModel);
}

QWidget* makeConnectionAlertHUDView(BrixStudioViewModel& viewModel) {
    return new ConnectionAlertHUDView(viewModel, JelkProductPalette::deepEmerald.accentColor());
}

QWidget* makeMenuBarPopoverView(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio) {
    return new MenuBarBrixPopoverView(viewModel, std::move(onOpenStudio), JelkProductPalette::deepEmerald.accentColor());
}
