/*
 * Builds a settings tab as one scrolling column: an audit log card, a preferences card and a
 * version view. The view model holds the data, and its signals call refreshTexts, refreshEvents
 * and refreshSettings, which push language, events and switch states into the widgets. User input
 * travels the other way as view model calls, with settings changes queued rather than made inside
 * the click. The list model keeps copies of the shown events, and the row delegate paints and
 * hit-tests them with one shared column layout. Both cards must exist before the first refresh,
 * because the refresh methods use their widgets without null checks.
 */
#include "HarbrixApp/Views/AuditSettingsTabView.h"

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionWorldMapModel.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkLanguagePicker.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "JelkKit/Platform/JelkLaunchAtLogin.h"
#include "JelkKit/Utilities/JelkBundle.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

// State and pure functions

AuditSettingsUIState::AuditSettingsUIState() : launchAtLogin(JelkLaunchAtLogin::isEnabled()) {}

namespace AuditSettingsTab {

// Joins host and port. A host that contains a colon is taken for an IPv6 literal and gets
// brackets, so that its last group can't be read as the port: "::1" with 443 becomes "[::1]:443",
// while "localhost" with 443 becomes "localhost:443". Without a port the endpoint is returned
// unchanged.
QString endpointText(const FirewallAuditEvent& event) {
    if (!event.remotePort) {
        return QString::fromStdString(event.remoteEndpoint);
    }
    const std::string port = std::to_string(*event.remotePort);
    if (event.remoteEndpoint.find(':') != std::string::npos) {
        return QString::fromStdString("[" + event.remoteEndpoint + "]:" + port);
    }
    return QString::fromStdString(event.remoteEndpoint + ":" + port);
}

// Shows the local time of day without the date, so events of different days can read the same.
// Fractions of a second are cut, not rounded: 10:15:59.999 shows as 10:15:59.
QString timeText(jelk::TimePoint timestamp) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// The order is a contract: makePreferencesCard creates one switch per entry and places them by
// index 0 to 5, and refreshTexts and refreshSettings pair entry and switch by the same index.
// Moving an entry moves its switch on the card. Each field is a pointer to member, so one loop can
// read and write all six settings. The array is a function-local static, so the returned reference
// stays valid.
const std::array<SettingToggle, 6>& settingToggles() {
    // "Apple-Signed", "macOS", "Dock" and "menu bar" name the other desktop; this one has system-signed packages,
    // Linux notifications, a taskbar and a tray.
    static const std::array<SettingToggle, 6> toggles{{
        {&BrixSettings::autoAllowAppleSignedSystem, "Auto-Allow System-Signed System Binaries",
         "Sistem İmzalı Sistem İkililerine Otomatik İzin Ver"},
        {&BrixSettings::autoAllowLoopback, "Always Allow Localhost (Loopback)",
         "Localhost (Loopback) Her Zaman İzinli"},
        {&BrixSettings::playAlertSound, "Play Sound on Alert HUD", "Uyarı HUD'unda Ses Çal"},
        {&BrixSettings::sendBlockedNotifications, "Linux Notification on Tracker Block",
         "Takipçi Engellendiğinde Bildirim Gönder"},
        {&BrixSettings::hideDockIcon, "Hide Taskbar Icon (Tray Only)",
         "Görev Çubuğu İkonunu Gizle (Yalnızca Sistem Tepsisi)"},
        {&BrixSettings::startInMenuBarOnly, "Start Minimized to Tray", "Sistem Tepsisinde Gizli Başlat"},
    }};
    return toggles;
}

} // namespace AuditSettingsTab

// Audit list

AuditEventListModel::AuditEventListModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {
// Used both to measure the verdict column in setEvents and to draw in it. The two must agree, or
// the measured width no longer fits the painted badge.
QFont verdictFont() {
    return jelkSystemFont(10.5, QFont::Bold);
}
// Room after the verdict for the mark of what the kernel did with the connection.
constexpr double kernelMarkRoom = 14;

// An event that carries no kernel result counts as unknown, so painting and tooltips handle one
// enum instead of an optional.
BrixFlowKernelEnforcement kernelTruthOf(const FirewallAuditEvent& event) {
    return event.kernelEnforcement.value_or(BrixFlowKernelEnforcement::unknown);
}
} // namespace

// Replaces every row in a model reset. Rows, language and column width all change before
// endResetModel, so a view that repaints afterwards sees a matching set. The width is measured
// again only when the language differs or when it is still 0, which marks it as never measured.
// The comparison needs the old language_, so that is assigned last.
void AuditEventListModel::setEvents(std::vector<FirewallAuditEvent> events, JelkLanguage language) {
    beginResetModel();
    events_ = std::move(events);
    if (language != language_ || verdictWidth_ == 0) {
        // 78 points, or the widest badge of the language: this desktop's font runs wider, and a verdict is never
        // cut short.
        const QFontMetricsF metrics(verdictFont());
        verdictWidth_ = 78;
        // One sample of each listed verdict with empty details, since only the badge text is
        // measured. A verdict kind absent from this list doesn't widen the column, so a longer
        // badge of that kind would be elided.
        for (const ConnectionVerdict& verdict :
             {ConnectionVerdict::allowed(std::nullopt, {}), ConnectionVerdict::denied(std::nullopt, {}),
              ConnectionVerdict::pendingPrompt(), ConnectionVerdict::silentAllowed(), ConnectionVerdict::silentDenied(),
              ConnectionVerdict::lockdownBlocked(), ConnectionVerdict::signatureMismatchBlocked()}) {
            verdictWidth_ = std::max(verdictWidth_, std::ceil(metrics.horizontalAdvance(
                                                        QString::fromStdString(verdict.localizedBadge(language)))));
        }
        // Added after the maximum, so the mark has its room even beside the widest badge. If the
        // widest badge measures 83.2, it rounds up to 84 and the column becomes 98; with only
        // short badges it is 78 + 14 = 92.
        verdictWidth_ += kernelMarkRoom;
    }
    language_ = language;
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int AuditEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

// The visible columns don't come from here: the delegate reads the events directly. These roles
// serve Qt's standard uses, such as assistive technology, which gets process, endpoint and verdict
// as one text. An index past the end yields an empty value.
QVariant AuditEventListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const FirewallAuditEvent& event = events_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return jelkPlainText(event.processName);
    case Qt::AccessibleTextRole:
        return jelkPlainText(event.processName + " " + event.remoteEndpoint + " " +
                             event.verdict.localizedBadge(language_));
    default:
        return {};
    }
}

namespace {

// The columns of a row, left to right; the endpoint takes what the fixed ones leave.
struct RowColumns {
    QRectF time, verdict, process, endpoint, region, rule;
};

// Used by paint and helpEvent alike, so a tooltip's hit area is the column that was drawn. For a
// panel 700 wide starting at 0 and a verdict width of 92: time 8 to 66, verdict 74 to 166, process
// 174 to 304, endpoint 312 to 468, region 476 to 514, rule 522 to 692, which leaves 8 of padding
// at the right. At a panel width of 544 the endpoint reaches zero, and it stays there for narrower
// panels.
RowColumns rowColumns(const QRectF& panel, double verdict) {
    constexpr double padding = 8, spacing = 8;
    constexpr double time = 58, process = 130, region = 38, rule = 170;
    const double top = panel.top();
    const double height = panel.height();
    double x = panel.left() + padding;
    RowColumns columns;
    // Cuts the next column at x and moves x past it and one gap, so the calls below must follow
    // the left-to-right order. A negative width counts as zero, which keeps x from moving
    // backwards.
    const auto take = [&](double width) {
        const QRectF column(x, top, std::max(0.0, width), height);
        x += std::max(0.0, width) + spacing;
        return column;
    };
    columns.time = take(time);
    columns.verdict = take(verdict);
    columns.process = take(process);
    // What must stay free to the right of the endpoint: two columns, the two gaps before them and
    // the right padding, here 38 + 170 + 16 + 8 = 232. It has to be known before the endpoint is
    // cut, because the endpoint takes the remainder.
    const double fixedAfter = region + rule + 2 * spacing + padding;
    columns.endpoint = take(panel.right() - x - fixedAfter);
    columns.region = take(region);
    columns.rule = take(rule);
    return columns;
}

void drawColumn(QPainter& painter, const QRectF& column, const QString& text, const QFont& font, const QColor& colour,
                Qt::Alignment alignment, Qt::TextElideMode elide) {
    painter.setFont(font);
    painter.setPen(colour);
    // Shortened with the same font that draws it, so the text fits its column and doesn't run into
    // the next one.
    const QString shown = QFontMetricsF(font).elidedText(text, elide, column.width());
    painter.drawText(column, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

} // namespace

AuditEventRowDelegate::AuditEventRowDelegate(const AuditEventListModel& model, QColor accent, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), accent_(std::move(accent)) {}

// The height includes the gap to the next row. paint fills only the upper rowHeight, so rowSpacing
// stays empty below each panel.
QSize AuditEventRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight + rowSpacing};
}

void AuditEventRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The row is used directly as a position in the model's events, so the index must come from
    // this model and not from a proxy. The check keeps an index from before a reset from reading
    // past the end.
    if (!index.isValid() || index.row() >= model_.rowCount()) {
        return;
    }
    const FirewallAuditEvent& event = model_.events()[static_cast<std::size_t>(index.row())];
    // The view uses one painter for all its rows; without this save and the restore at the end,
    // the pen, brush and font set here would carry over to the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF panel(option.rect.left(), option.rect.top(), option.rect.width(), rowHeight);
    QColor fill = JelkGlassTokens::surface1();
    fill.setAlphaF(fill.alphaF() * 0.65f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawPath(jelkContinuousRoundedRect(panel, 6));

    const RowColumns columns = rowColumns(panel, model_.verdictColumnWidth());
    drawColumn(*painter, columns.time, AuditSettingsTab::timeText(event.timestamp), jelkMonospacedFont(10.5),
               JelkGlassTokens::textMuted(), Qt::AlignLeft, Qt::ElideRight);
    const QString verdict = QString::fromStdString(event.verdict.localizedBadge(model_.language()));
    // Gives back the room setEvents added for the kernel mark, so an elided badge still ends
    // before it.
    drawColumn(*painter, columns.verdict.adjusted(0, 0, -kernelMarkRoom, 0), verdict, verdictFont(),
               RulesTab::verdictColor(event.verdict, accent_), Qt::AlignLeft, Qt::ElideRight);
    if (const KernelTruthLabel kernel =
            kernelTruthLabel(kernelTruthOf(event), event.verdict.isBlocked(), model_.language());
        !kernel.text.isEmpty()) {
        // The mark follows the drawn badge, not the column's edge. In a column 92 wide, a badge of
        // 50 puts it at 53 to 63; a badge of 78 or more is capped at 78, which puts it at 81 to
        // 91, still inside the column.
        const double after =
            std::min(QFontMetricsF(verdictFont()).horizontalAdvance(verdict), columns.verdict.width() - kernelMarkRoom);
        jelkPaintSymbol(*painter, kernel.warns ? "exclamationmark.triangle.fill" : "checkmark.shield.fill",
                        QRectF(columns.verdict.left() + after + 3, columns.verdict.center().y() - 5, 10, 10),
                        kernel.warns ? JelkGlassTokens::warning() : JelkGlassTokens::textSecondary());
    }
    drawColumn(*painter, columns.process, jelkPlainText(event.processName), jelkSystemFont(11, QFont::DemiBold),
               Qt::white, Qt::AlignLeft, Qt::ElideRight);
    // Elided in the middle, so both the start of the host and the port at the end stay readable.
    drawColumn(*painter, columns.endpoint, jelkPlainText(AuditSettingsTab::endpointText(event)),
               jelkMonospacedFont(10.5), JelkGlassTokens::textPrimary(), Qt::AlignLeft, Qt::ElideMiddle);
    drawColumn(*painter, columns.region, jelkPlainText(worldMapPlaceName(event.regionCode, model_.language())),
               jelkMonospacedFont(10.5, QFont::Bold), JelkGlassTokens::textSecondary(), Qt::AlignHCenter,
               Qt::ElideRight);
    drawColumn(*painter, columns.rule, jelkPlainText(auditReasonText(event.matchedRuleName, model_.language())),
               jelkSystemFont(10.5), JelkGlassTokens::textMuted(), Qt::AlignRight, Qt::ElideRight);
    painter->restore();
}

// Rebuilds the row's columns and picks the one under the pointer. Time and region have no tooltip,
// and the verdict has one only when paint draws a kernel mark beside it, because both test the
// same label text. False means the request wasn't handled; for a valid row the answer is true even
// when there is nothing to show.
bool AuditEventRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event == nullptr || view == nullptr || !index.isValid() || index.row() >= model_.rowCount()) {
        return false;
    }
    // Truncated columns in full: the endpoint and the rule, as plain text.
    const FirewallAuditEvent& audit = model_.events()[static_cast<std::size_t>(index.row())];
    // Uses rowHeight as paint does, so the gap between two rows belongs to no column and gives no
    // tooltip.
    const RowColumns columns = rowColumns(QRectF(option.rect.left(), option.rect.top(), option.rect.width(), rowHeight),
                                          model_.verdictColumnWidth());
    QString tip;
    if (columns.endpoint.contains(event->pos())) {
        tip = jelkPlainTextToolTip(AuditSettingsTab::endpointText(audit));
    } else if (columns.rule.contains(event->pos())) {
        tip = jelkPlainTextToolTip(auditReasonText(audit.matchedRuleName, model_.language()));
    } else if (columns.process.contains(event->pos())) {
        tip = jelkPlainTextToolTip(audit.processName);
    } else if (columns.verdict.contains(event->pos()) &&
               !kernelTruthLabel(kernelTruthOf(audit), audit.verdict.isBlocked(), model_.language()).text.isEmpty()) {
        // isProgramRule is an optional callback; while it is unset, the sentence is worded as for
        // a rule that isn't a program rule.
        const bool programRule = isProgramRule && isProgramRule(audit.verdict.matchedRuleID());
        tip = jelkPlainTextToolTip(kernelTruthSentence(kernelTruthOf(audit), programRule, model_.language()));
    }
    // Hides a tooltip still open from a neighbouring column, which would otherwise describe the
    // wrong place.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

// Toggle

SettingsToggleButton::SettingsToggleButton(QColor accent, QWidget* parent)
    : QAbstractButton(parent), accent_(std::move(accent)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(jelkSystemFont(12));
    // The button keeps exactly its sizeHint, so its width follows its text and a row of switches
    // doesn't stretch them.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// 26 for the switch, 8 for the gap, then the text and 2 spare. A text 100 wide in a font 15 high
// gives 136 by 18, since 15 + 2 is below the minimum height. paintEvent relies on the same sum: it
// starts the text at 34.
QSize SettingsToggleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {26 + 8 + metrics.horizontalAdvance(text()) + 2, std::max(18, metrics.height() + 2)};
}

void SettingsToggleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Spans 0.5 to 25.5, inside the 26 that sizeHint reserves, and is centred vertically.
    const QRectF track(0.5, (height() - 15) / 2.0 + 0.5, 25, 14);
    StudioSwitch::paintSwitch(painter, track, isChecked(), isEnabled(), accent_);
    painter.setFont(font());
    painter.setPen(isDown() ? JelkGlassTokens::textSecondary() : JelkGlassTokens::textPrimary());
    painter.drawText(QRectF(34, 0, width() - 34, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text());
}

// Pieces of the tab

// The tab

AuditSettingsTabView::AuditSettingsTabView(BrixStudioViewModel& viewModel,
                                           std::vector<JelkReleaseLogRecord> fallbackReleases, QColor accent,
                                           QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    QVBoxLayout* outer = studioColumn(0, this);
    QScrollArea* scroll = studioScrollArea();
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(0, content);
    QVBoxLayout* cards = studioColumn(14);
    // The version view pads its own cards by 18 on every side: it sits outside the tab's padding, so that its
    // cards line up with the tab's.
    cards->setContentsMargins(18, 18, 18, 0);
    cards->addWidget(makeAuditCard(accent));
    cards->addWidget(makePreferencesCard(accent));
    column->addLayout(cards);

    versionView_ = new JelkVersionAndLogsView("Harbrix", JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100"),
                                              viewModel_.logger(), JelkProductPalette::deepEmerald,
                                              viewModel_.language(), std::move(fallbackReleases), {});
    // The kit's view scrolls its own content (the runtime log alone holds up to 120 entries); inside the tab it
    // keeps a fixed height that shows its three cards whole, so the tab's scroll bar and its own do not fight.
    versionView_->setFixedHeight(versionViewHeight);
    column->addWidget(versionView_);
    // Takes up spare height, so the cards stay at the top when the window is taller than the
    // content.
    column->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll);

    // The events are refreshed too, because the list's badges, region names and the title with its
    // count depend on the language. The switch positions don't, so refreshSettings isn't needed.
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] {
        refreshTexts();
        refreshEvents();
    });
    connect(&viewModel_, &BrixStudioViewModel::auditEventsChanged, this, [this] { refreshEvents(); });
    connect(&viewModel_, &BrixStudioViewModel::auditSearchTextChanged, this, [this] { refreshEvents(); });
    connect(&viewModel_, &BrixStudioViewModel::settingsChanged, this, [this] { refreshSettings(); });
    // The signals report only later changes, so the first fill is done by hand. It must follow
    // both card builders, which create the labels empty and the switches without text.
    refreshTexts();
    refreshEvents();
    refreshSettings();
}

// Creates the search box, the export and delete buttons, the empty label and the list, and stores
// those that the refresh methods need. Texts that depend on the language are left empty here for
// refreshTexts; the title comes from refreshEvents because it holds the count.
QWidget* AuditSettingsTabView::makeAuditCard(QColor accent) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);

    QHBoxLayout* header = studioRow(8);
    header->addWidget(studioSymbol("doc.text.magnifyingglass", 14, Qt::white));
    auditTitle_ = studioLabel(QString(), jelkSystemFont(13, QFont::Bold), Qt::white);
    header->addWidget(auditTitle_);
    header->addStretch(1);
    search_ = new QLineEdit;
    search_->setText(QString::fromStdString(viewModel_.auditSearchText()));
    // The audit search box: no stroke, corner radius 7.
    auto* searchBox = new StudioSearchBox(
        search_, {.cornerRadius = 7, .stroked = false, .margins = QMargins(8, 5, 8, 5), .symbolSize = 12});
    searchBox->setFixedWidth(210);
    header->addWidget(searchBox);
    auto* csv = new JelkButton(QStringLiteral("CSV"), JelkGlassButtonStyle{false});
    csv->setSymbolName("tablecells");
    auto* markdown = new JelkButton(QString(), JelkGlassButtonStyle{false});
    markdown->setSymbolName("doc.richtext");
    auto* trash = new JelkButton(QString(), JelkGlassButtonStyle{false});
    trash->setSymbolName("trash");
    csv_ = csv;
    markdown_ = markdown;
    trash_ = trash;
    header->addWidget(csv);
    header->addWidget(markdown);
    header->addWidget(trash);
    column->addLayout(header);

    empty_ = studioLabel(QString(), jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary());
    column->addWidget(empty_);

    // Created before the delegate, which keeps a reference to it. The view owns neither of them,
    // so each gets a parent: the tab for the model, the list for the delegate.
    model_ = new AuditEventListModel(this);
    list_ = new QListView;
    list_->setModel(model_);
    auto* delegate = new AuditEventRowDelegate(*model_, std::move(accent), list_);
    // Asked when a tooltip is shown, not when the row is filled, so the answer reflects the rules
    // at that moment.
    delegate->isProgramRule = [this](const std::optional<JelkUUID>& id) { return viewModel_.isProgramRule(id); };
    list_->setItemDelegate(delegate);
    list_->setFixedHeight(220);
    // Lets Qt measure one row for all of them. This holds only while sizeHint gives every row the
    // same height.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // A Tab stop of its own: the keyboard scrolls it (arrows, Page Up and Down, Home, End).
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet("QListView { background: transparent; border: none; }");
    list_->setMouseTracking(true);
    column->addWidget(list_);

    // textEdited fires for typing but not for setText, so the text that refreshEvents writes back
    // doesn't return to the view model as a new search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& value) { viewModel_.setAuditSearchText(value.toStdString()); });
    connect(csv, &QAbstractButton::clicked, this, [this] { viewModel_.exportAuditCSVPanel(); });
    connect(markdown, &QAbstractButton::clicked, this, [this] { viewModel_.exportMarkdownReportPanel(); });
    connect(trash, &QAbstractButton::clicked, this, [this] { deleteAuditLog(); });
    return new JelkGlassCard(14, 14, content);
}

// Builds the switches in settingToggles order, then lays them out by index. Launch at login is
// kept apart because it isn't a BrixSettings field: its state lives in uiState_ and its changes go
// through setLaunchAtLogin.
QWidget* AuditSettingsTabView::makePreferencesCard(QColor accent) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(11, content);

    QHBoxLayout* title = studioRow(6);
    title->addWidget(studioSymbol("gearshape.fill", 14, Qt::white));
    preferencesTitle_ = studioLabel(QString(), jelkSystemFont(13, QFont::Bold), Qt::white);
    title->addWidget(preferencesTitle_);
    title->addStretch(1);
    column->addLayout(title);

    const auto& toggles = AuditSettingsTab::settingToggles();
    for (std::size_t index = 0; index < toggles.size(); ++index) {
        auto* toggle = new SettingsToggleButton(accent);
        settingSwitches_.push_back(toggle);
        connect(toggle, &QAbstractButton::clicked, this, [this, field = toggles[index].field, toggle] {
            // The new value is fixed at the click and travels with the queued change, so it
            // doesn't depend on what the switch shows when the change runs. The field is captured
            // by value for the same reason.
            const bool value = !toggle->isChecked();
            postSettingsChange([field, value](BrixSettings& settings) { settings.*field = value; });
        });
    }
    launchAtLogin_ = new SettingsToggleButton(accent);
    // Negates the stored state rather than the button's, so the request is based on the last
    // change that was accepted.
    connect(launchAtLogin_, &QAbstractButton::clicked, this, [this] { setLaunchAtLogin(!uiState_.launchAtLogin); });

    // Rows of the card: [auto-allow system, loopback], [sound, notification], [login, taskbar, tray].
    const std::vector<std::vector<QAbstractButton*>> rows{
        {settingSwitches_[0], settingSwitches_[1]},
        {settingSwitches_[2], settingSwitches_[3]},
        {launchAtLogin_, settingSwitches_[4], settingSwitches_[5]},
    };
    for (const auto& buttons : rows) {
        QHBoxLayout* row = studioRow(18);
        for (QAbstractButton* button : buttons) {
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    column->addWidget(jelkDivider());

    QHBoxLayout* language = studioRow(14);
    languageLabel_ = studioLabel(QString(), jelkSystemFont(12, QFont::DemiBold), JelkGlassTokens::textSecondary());
    language->addWidget(languageLabel_);
    // The picker keeps no language of its own to save: it reads the view model's and hands a
    // choice to chooseLanguage.
    languagePicker_ =
        new JelkLanguagePicker(std::nullopt,
                               JelkLanguageBinding{[this] { return viewModel_.language(); },
                                                   [this](JelkLanguage chosen) { chooseLanguage(chosen); }},
                               false);
    language->addWidget(languagePicker_);
    language->addStretch(1);
    hotkeys_ = studioLabel(QString(), jelkMonospacedFont(10.5), JelkGlassTokens::textMuted());
    language->addWidget(hotkeys_);
    column->addLayout(language);
    return new JelkGlassCard(14, 14, content);
}

// Returns before the change is made; it runs from the event loop once the click has been handled,
// and settingsChanged then brings the switches up to date. The change must hold its values by copy
// and must not capture the tab, which may be gone when it runs.
void AuditSettingsTabView::postSettingsChange(std::function<void(BrixSettings&)> change) {
    // Queued on the view model, which outlives the tab: the change is made even when the tab is gone by then.
    QMetaObject::invokeMethod(
        &viewModel_, [viewModel = &viewModel_, change = std::move(change)] { viewModel->updateSettings(change); },
        Qt::QueuedConnection);
}

// Doesn't use postSettingsChange, because the system case has to wrap updateSettings in
// applyFollowSystem. Whether the system is followed is read now and copied into the queued call,
// so the later call acts on the state at the time of the choice.
void AuditSettingsTabView::chooseLanguage(JelkLanguage chosen) {
    // The picker's system entry has stored "system" and hands the system's language on with storing suppressed; the
    // settings change below runs later, after that guard is lowered, so it raises the guard again itself: the app
    // keeps following the desktop instead of fixing today's system language as its choice.
    const bool followSystem = JelkLanguage::isFollowingSystem();
    QMetaObject::invokeMethod(
        &viewModel_,
        [viewModel = &viewModel_, chosen, followSystem] {
            const auto change = [chosen](BrixSettings& settings) { settings.preferredLanguage = chosen; };
            if (followSystem) {
                JelkLanguage::applyFollowSystem([&] { viewModel->updateSettings(change); });
            } else {
                viewModel->updateSettings(change);
            }
        },
        Qt::QueuedConnection);
}

// Deletes only after an explicit yes: a confirmer that isn't set counts as a no. The list isn't
// touched here; it is filled again when the view model reports auditEventsChanged.
void AuditSettingsTabView::deleteAuditLog() {
    const BrixConfirmer& confirm = viewModel_.environment().confirm;
    if (!confirm || !confirm(viewModel_.t("Delete the audit log? This cannot be undone.",
                                          "Denetim günlüğü silinsin mi? Bu işlem geri alınamaz."))) {
        return;
    }
    viewModel_.clearAuditHistory();
}

// Takes effect at once, unlike the queued settings. uiState_ is read from the system when it is
// constructed, and here it follows only accepted changes. The switch is set in both cases, so it
// always ends up showing the stored state.
void AuditSettingsTabView::setLaunchAtLogin(bool enabled) {
    // A refused change leaves the switch where it was, without a message.
    if (JelkLaunchAtLogin::setEnabled(enabled)) {
        uiState_.launchAtLogin = enabled;
    }
    launchAtLogin_->setChecked(uiState_.launchAtLogin);
}

// Sets the texts that depend on the language alone, so it can run again at any time. The audit
// title is missing here because refreshEvents writes it with its count.
void AuditSettingsTabView::refreshTexts() {
    const JelkLanguage language = viewModel_.language();
    search_->setPlaceholderText(jelkQText("Filter audit events…", "Denetim kaydı ara…", language));
    markdown_->setText(jelkQText("MD Report", "MD Rapor", language));
    empty_->setText(jelkQText("No audit events recorded yet.", "Henüz denetim kaydı oluşmadı.", language));
    preferencesTitle_->setText(jelkQText("Harbrix Preferences", "Harbrix Tercihleri", language));
    const auto& toggles = AuditSettingsTab::settingToggles();
    for (std::size_t index = 0; index < toggles.size(); ++index) {
        settingSwitches_[index]->setText(jelkQText(toggles[index].titleEN, toggles[index].titleTR, language));
        // The switch has a fixed size policy and its width comes from the text, so the layout has
        // to ask for sizeHint again after a change of language.
        settingSwitches_[index]->updateGeometry();
    }
    launchAtLogin_->setText(jelkQText("Launch at Login", "Oturum Açılışında Başlat", language));
    launchAtLogin_->updateGeometry();
    languageLabel_->setText(jelkQText("Language", "Dil", language));
    hotkeys_->setText(jelkQText("Global Hotkeys:", "Global Kısayollar:", language) + " " +
                      studioKeyText(Qt::CTRL | Qt::ALT | Qt::Key_W) + " " + jelkQText("Studio", "Stüdyo", language) +
                      " · " + studioKeyText(Qt::CTRL | Qt::ALT | Qt::Key_L) + " " +
                      jelkQText("Lockdown", "Tam Kilit", language));
    languagePicker_->setLanguage(language);
}

// Copies the events out of the view model's pointers, so the rows stay valid when its log changes
// later. Only the first shownEventLimit matches become rows, while the title counts every match
// and can therefore show a larger number than the list holds.
void AuditSettingsTabView::refreshEvents() {
    const std::vector<const FirewallAuditEvent*> filtered = viewModel_.filteredAuditEvents();
    auditTitle_->setText(jelkQText("Security Audit Log", "Güvenlik Denetim Günlüğü", viewModel_.language()) + " (" +
                         QString::number(filtered.size()) + ")");
    std::vector<FirewallAuditEvent> shown;
    shown.reserve(std::min(filtered.size(), AuditSettingsTab::shownEventLimit));
    for (std::size_t index = 0; index < filtered.size() && index < AuditSettingsTab::shownEventLimit; ++index) {
        shown.push_back(*filtered[index]);
    }
    model_->setEvents(std::move(shown), viewModel_.language());
    // Exactly one of the label and the list is visible, decided by the filtered result.
    empty_->setVisible(filtered.empty());
    list_->setVisible(!filtered.empty());
    const QString search = QString::fromStdString(viewModel_.auditSearchText());
    // setText moves the cursor to the end and clears the undo history. While the user types, the
    // view model's text already equals the field's, and without this test each keystroke in the
    // middle of a word would throw the cursor to the end.
    if (search_->text() != search) {
        search_->setText(search);
    }
}

// setChecked doesn't emit clicked, so showing the stored values here doesn't post them back as new
// changes. Launch at login comes from uiState_, since the settings don't hold it.
void AuditSettingsTabView::refreshSettings() {
    const BrixSettings& settings = viewModel_.settings();
    const auto& toggles = AuditSettingsTab::settingToggles();
    for (std::size_t index = 0; index < toggles.size(); ++index) {
        settingSwitches_[index]->setChecked(settings.*(toggles[index].field));
    }
    launchAtLogin_->setChecked(uiState_.launchAtLogin);
}
