/*
 * Builds the popover's widgets once, with their texts empty, and fills them from the view model in
 * a single pass. The constructor runs build(), subscribes to stateChanged and calls render(), so
 * each later state change rewrites the same widgets instead of creating new ones. Data flows one
 * way: clicks on the mode and test buttons only call the view model, and their effect shows when
 * it reports a change. The mode buttons, counters and event rows live in fixed arrays, and build
 * and render must walk them in the same index order. The per-row memory of the last written kernel
 * label is the one thing that lets render skip work.
 */
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Draws a filled circle 6 logical pixels wide on a transparent ground. The pixmap is allocated in
// device pixels and then told its ratio, so the painter still works in logical units: at a ratio
// of 2 it holds 12 by 12 pixels while the ellipse is drawn as 6 by 6. Without the ratio the dot
// would be blurred or the wrong size on a dense screen.
QPixmap dot(const QColor& colour, double devicePixelRatio) {
    QPixmap pixmap(QSize(6, 6) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 6, 6));
    return pixmap;
}

} // namespace

// Only inbound gives the left arrow; every other direction value falls to the right arrow. The
// endpoint text goes through jelkPlainText before the arrow is put in front of it.
QString recentEventEndpointText(const FirewallAuditEvent& event) {
    const QString arrow = event.direction == BrixRuleDirection::inbound ? QStringLiteral("← ") : QStringLiteral("→ ");
    return arrow + jelkPlainText(event.remoteEndpoint);
}

// The view keeps a reference to the view model, which must therefore outlive it. build() has to
// come before the first render(), because render writes through the widget pointers that build
// sets. The connection has this view as its context, so it ends when the view is destroyed.
MenuBarBrixPopoverView::MenuBarBrixPopoverView(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                                               QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)), accent_(std::move(accent)) {
    setObjectName(QStringLiteral("MenuBarBrixPopoverView"));
    setFixedWidth(popoverWidth);
    build();
    connect(&viewModel_, &BrixStudioViewModel::stateChanged, this, [this] { render(); });
    render();
}

// The header, modes, counters and actions come back as layouts and the events card as a widget,
// and the order of the calls is the order on screen. The margins leave 332 - 2 * 14 = 304 pixels
// of width for each row.
void MenuBarBrixPopoverView::build() {
    ground_ = new JelkGroundBackground(JelkProductPalette::deepEmerald, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(11);
    column->addLayout(buildHeader());
    column->addLayout(buildModes());
    column->addLayout(buildCounters());
    enforcementNotice_ = new KernelEnforcementNoticeBox(10.5, QFont::DemiBold, this);
    column->addWidget(enforcementNotice_);
    column->addWidget(buildRecentEvents());
    column->addWidget(jelkDivider(this));
    column->addLayout(buildActions());
    // The ground is a sibling of the controls and not part of the column, so it must stay at the
    // bottom of the stacking order or it would cover them.
    ground_->lower();
}

// The product, the active profile and the privacy score.
QLayout* MenuBarBrixPopoverView::buildHeader() {
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new JelkBrandMark(20, JelkBrandMarkStyle::currentApp(), this));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    // The product name is set once here, and render never touches it, since it does not depend on
    // state or language.
    auto* title = jelkPlainLabel(QString(), jelkSystemFont(14, QFont::Bold), Qt::white, false, this);
    title->setText(QStringLiteral("Harbrix"));
    titles->addWidget(title);
    profile_ = jelkPlainLabel(QString(), jelkSystemFont(11), accent_, false, this);
    profile_->setObjectName(QStringLiteral("popoverProfile"));
    titles->addWidget(profile_);
    header->addLayout(titles);
    header->addStretch(1);
    score_ = jelkPlainLabel(QString(), jelkMonospacedFont(12, QFont::Bold), accent_, false, this);
    score_->setObjectName(QStringLiteral("popoverScore"));
    // The badge behind the score is the accent colour at 16 percent opacity. Both colours are
    // written with their alpha part, as otherwise the fill would come out solid.
    QColor scoreFill = accent_;
    scoreFill.setAlphaF(0.16);
    score_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 3px 9px; }")
                              .arg(accent_.name(QColor::HexArgb), scoreFill.name(QColor::HexArgb)));
    header->addWidget(score_);
    return header;
}

// One button per operation mode, two to a row.
QLayout* MenuBarBrixPopoverView::buildModes() {
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const auto modes = allCases<FirewallOperationMode>();
    // The loop is bounded by the button array and reads the mode list at the same index, so
    // allCases must yield at least as many modes as modes_ has slots. render pairs buttons and
    // modes by this same index.
    for (std::size_t index = 0; index < modes_.size(); ++index) {
        const FirewallOperationMode mode = modes[index];
        auto* button = new BrixFillButton(this);
        button->setObjectName(QStringLiteral("popoverMode_%1").arg(QString::fromStdString(rawValue(mode))));
        button->setSymbolName(symbolName(mode));
        // The width hint is ignored so that a long title cannot widen its column. Together with
        // the equal stretches below, each column gets (304 - 6) / 2 = 149 pixels in either
        // language.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setMinimumHeight(30);
        // The mode is captured by value because the loop variable is gone by the time of the
        // click. The button's look is not changed here; it follows once the view model reports its
        // new state.
        connect(button, &BrixFillButton::clicked, this, [this, mode] { viewModel_.setOperationMode(mode); });
        // The grid fills row by row: index 2 lands in row 1, column 0 and index 3 in row 1, column
        // 1.
        grid->addWidget(button, static_cast<int>(index / 2), static_cast<int>(index % 2));
        modes_[index] = button;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Three tiles, each a count over its caption.
QLayout* MenuBarBrixPopoverView::buildCounters() {
    auto* counters = new QHBoxLayout();
    counters->setSpacing(8);
    // These colours are matched by position with the values and labels in render: allowed,
    // blocked, trackers. Reordering one list means reordering all three.
    const std::array<QColor, 3> colours{accent_, JelkGlassTokens::danger(), JelkGlassTokens::warning()};
    for (std::size_t index = 0; index < counterValues_.size(); ++index) {
        auto* tile = new BrixTintBox(8, this);
        tile->setTint(JelkGlassTokens::surface1(), QColor());
        auto* stack = new QVBoxLayout(tile);
        stack->setContentsMargins(6, 7, 6, 7);
        stack->setSpacing(2);
        counterValues_[index] =
            jelkPlainLabel(QString(), jelkMonospacedFont(15, QFont::Bold), colours[index], false, tile);
        counterValues_[index]->setObjectName(QStringLiteral("popoverCounter_%1").arg(index));
        counterValues_[index]->setAlignment(Qt::AlignCenter);
        counterLabels_[index] =
            jelkPlainLabel(QString(), jelkSystemFont(10), JelkGlassTokens::textSecondary(), false, tile);
        counterLabels_[index]->setAlignment(Qt::AlignCenter);
        stack->addWidget(counterValues_[index]);
        stack->addWidget(counterLabels_[index]);
        // Equal stretch shares the row evenly: 304 less two gaps of 8 leaves 288, so 96 pixels for
        // each tile.
        counters->addWidget(tile, 1);
    }
    return counters;
}

// The heading, the line shown when nothing happened, and a fixed number of event rows that render fills or hides.
QWidget* MenuBarBrixPopoverView::buildRecentEvents() {
    auto* card = new BrixTintBox(10, this);
    card->setTint(JelkGlassTokens::surface1(), QColor());
    auto* events = new QVBoxLayout(card);
    events->setContentsMargins(10, 8, 10, 8);
    events->setSpacing(5);
    eventsHeading_ =
        jelkPlainLabel(QString(), jelkSystemFont(11, QFont::DemiBold), JelkGlassTokens::textSecondary(), false, card);
    events->addWidget(eventsHeading_);
    quiet_ = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textMuted(), false, card);
    quiet_->setObjectName(QStringLiteral("popoverQuiet"));
    events->addWidget(quiet_);
    // All rows exist from the start, and render only shows or hides them, so a new event never
    // creates or deletes a widget.
    for (std::size_t index = 0; index < recentEventCount; ++index) {
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("popoverEvent_%1").arg(index));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        eventDots_[index] = new QLabel(row);
        eventDots_[index]->setFixedSize(6, 6);
        line->addWidget(eventDots_[index]);
        eventNames_[index] = new BrixElidedLabel(Qt::ElideRight, row);
        eventNames_[index]->setFont(jelkSystemFont(11, QFont::DemiBold));
        eventNames_[index]->setStyleSheet(QStringLiteral("color: white;"));
        // The name takes no more than its own text needs and at most 150 pixels; the endpoint has
        // the stretch and receives what remains. Without the cap a long process name would squeeze
        // the endpoint out of the row.
        eventNames_[index]->setMaximumWidth(150);
        eventNames_[index]->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        line->addWidget(eventNames_[index]);
        // Eliding in the middle keeps both the start and the end of a long endpoint readable,
        // where eliding on the right would cut off its end.
        eventEndpoints_[index] = new BrixElidedLabel(Qt::ElideMiddle, row);
        eventEndpoints_[index]->setFont(jelkMonospacedFont(10.5));
        eventEndpoints_[index]->setStyleSheet(
            QStringLiteral("color: %1;").arg(JelkGlassTokens::textSecondary().name(QColor::HexArgb)));
        line->addWidget(eventEndpoints_[index], 1);
        eventKernel_[index] = jelkPlainLabel(QString(), jelkSystemFont(9.5, QFont::DemiBold),
                                             JelkGlassTokens::textSecondary(), false, row);
        eventKernel_[index]->setObjectName(QStringLiteral("popoverEventKernel_%1").arg(index));
        line->addWidget(eventKernel_[index]);
        events->addWidget(row);
        eventRows_[index] = row;
    }
    return card;
}

// Test alert on the left, Open Studio on the right.
QLayout* MenuBarBrixPopoverView::buildActions() {
    auto* actions = new QHBoxLayout();
    testHUD_ = new JelkButton(QString(), JelkGlassButtonStyle{false}, this);
    testHUD_->setObjectName(QStringLiteral("popoverTestHUD"));
    testHUD_->setSymbolName("bell.badge.fill");
    connect(testHUD_, &JelkButton::clicked, this, [this] { viewModel_.triggerSimulatedAlertHUD(); });
    actions->addWidget(testHUD_);
    actions->addStretch(1);
    openStudio_ = new JelkButton(QString(), JelkPrimaryButtonStyle{}, this);
    openStudio_->setObjectName(QStringLiteral("popoverOpenStudio"));
    openStudio_->setSymbolName("macwindow");
    connect(openStudio_, &JelkButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view made without a callback ignores the
        // click.
        if (onOpenStudio_) {
            onOpenStudio_();
        }
    });
    actions->addWidget(openStudio_);
    return actions;
}

// Rewrites each text and state from the view model, whatever the change was. It can be called at
// any time after build() and as often as needed. Language changes need no path of their own here,
// since the captions are translated on every pass.
void MenuBarBrixPopoverView::render() {
    const JelkLanguage language = viewModel_.language();
    const auto t = [&](std::string_view en, std::string_view tr) {
        return QString::fromStdString(viewModel_.t(en, tr));
    };
    const std::optional<FirewallProfile> profile = viewModel_.activeProfile();
    profile_->setText(profile ? jelkPlainText(profileDisplayName(*profile, language)) : QStringLiteral("Default"));
    const BrixStatistics& stats = viewModel_.stats();
    score_->setText(QStringLiteral("%1/100").arg(stats.privacyScore));

    const FirewallOperationMode active = viewModel_.settings().operationMode;
    const auto modes = allCases<FirewallOperationMode>();
    for (std::size_t index = 0; index < modes_.size(); ++index) {
        const FirewallOperationMode mode = modes[index];
        const bool isActive = mode == active;
        // Each look starts from the inactive style, so a button that was active on the last pass
        // loses its highlight without separate reset code. An active lockdown gets white on the
        // danger colour; any other active mode gets near-black on near-white.
        BrixFillButton::Look look{JelkGlassTokens::textPrimary(), JelkGlassTokens::surface2(), QColor(),
                                  jelkSystemFont(11.5, QFont::Medium), 8};
        if (isActive) {
            look.font = jelkSystemFont(11.5, QFont::Bold);
            if (mode == FirewallOperationMode::lockdown) {
                look.foreground = Qt::white;
                look.fill = JelkGlassTokens::danger();
            } else {
                look.foreground = QColor(0, 0, 0, 230);
                look.fill = QColor(255, 255, 255, 240);
            }
        }
        modes_[index]->setLook(look);
        modes_[index]->setProperty("active", isActive);
        modes_[index]->setText(QString::fromStdString(localizedTitle(mode, language)));
    }

    const std::array<std::int64_t, 3> values{stats.allowedCount, stats.blockedCount, stats.telemetryCaughtCount};
    const std::array<QString, 3> labels{t("Allowed", "İzinli"), t("Blocked", "Engelli"), t("Trackers", "Takipçi")};
    for (std::size_t index = 0; index < values.size(); ++index) {
        counterValues_[index]->setText(QString::number(values[index]));
        counterLabels_[index]->setText(labels[index]);
    }

    enforcementNotice_->showStatus(viewModel_.pfStatus(), language);
    eventsHeading_->setText(t("Recent Security Events", "Son Güvenlik Olayları"));
    quiet_->setText(t("All quiet — no blocked attempts yet.", "Sakin — henüz engellenen girişim yok."));
    const std::vector<FirewallAuditEvent>& events = viewModel_.auditEvents();
    // The quiet line depends on the list being empty, not on whether something was blocked, so a
    // single allowed event is enough to hide it.
    quiet_->setVisible(events.empty());
    for (std::size_t index = 0; index < recentEventCount; ++index) {
        // Events are taken from the front of the list. With two events, rows 0 and 1 are shown and
        // rows 2 and 3 are hidden, and the early continue keeps index 2 from reading past the end.
        const bool shown = index < events.size();
        eventRows_[index]->setVisible(shown);
        if (!shown) {
            continue;
        }
        const FirewallAuditEvent& event = events[index];
        const bool blocked = event.verdict.isBlocked();
        eventDots_[index]->setPixmap(dot(blocked ? JelkGlassTokens::danger() : accent_, devicePixelRatioF()));
        eventDots_[index]->setProperty("blocked", blocked);
        eventNames_[index]->setText(jelkPlainText(event.processName));
        eventEndpoints_[index]->setText(recentEventEndpointText(event));
        // An empty slot never equals a pair, so the first event in a row is always written. When a
        // new event enters at the front, the others move down a row and each row sees a different
        // id, so all are rewritten; a change that brings neither a new event nor a new language
        // rewrites none.
        if (eventKernelShown_[index] != std::pair(event.id, language)) {
            eventKernelShown_[index] = std::pair(event.id, language);
            // An event without a recorded kernel result is treated the same as one recorded as
            // unknown.
            const BrixFlowKernelEnforcement truth =
                event.kernelEnforcement.value_or(BrixFlowKernelEnforcement::unknown);
            const KernelTruthLabel kernel = kernelTruthLabel(truth, blocked, language);
            eventKernel_[index]->setText(kernel.text);
            jelkSetLabelColor(eventKernel_[index],
                              kernel.warns ? JelkGlassTokens::warning() : JelkGlassTokens::textSecondary());
            // The rule lookup is made only when there is a label, because the answer is used only
            // in the tooltip.
            const bool programRule = !kernel.text.isEmpty() && viewModel_.isProgramRule(event.verdict.matchedRuleID());
            eventKernel_[index]->setToolTip(
                kernel.text.isEmpty() ? QString()
                                      : jelkPlainTextToolTip(kernelTruthSentence(truth, programRule, language)));
            eventKernel_[index]->setVisible(!kernel.text.isEmpty());
        }
    }

    testHUD_->setText(t("Test HUD", "HUD Test"));
    openStudio_->setText(t("Open Studio", "Stüdyoyu Aç"));
}

// The ground is outside the layout, so nothing else would make it follow the popover's size.
void MenuBarBrixPopoverView::resizeEvent(QResizeEvent* event) {
    ground_->setGeometry(rect());
    QWidget::resizeEvent(event);
    render();
}
