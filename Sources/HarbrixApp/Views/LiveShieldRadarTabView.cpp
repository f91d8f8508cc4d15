// The Live Radar tab: cards, filter bar and the live list, each redrawn from the view model's published state.

#include "HarbrixApp/Views/LiveShieldRadarTabView.h"

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

namespace {

// Reads the words as UTF-8. Inside ProfileMenuButton the name text means the button's own text()
// instead, since a member hides this function there.
QString text(const std::string& words) {
    return QString::fromStdString(words);
}

// Sets both roles because labels draw with WindowText while input fields draw with Text. The
// palette is copied, changed and set back, so its other colours stay as they were.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// A glass card that draws nothing but its rounded body: the list card and the mode card.
QWidget* glassCard(QLayout* content, double padding, QWidget* parent) {
    return new JelkGlassCard(padding, 14, content, parent);
}

// The profile menu's label: the profile symbol, the name and the up-down chevron on surface2.
class ProfileMenuButton final : public QToolButton {
public:
    ProfileMenuButton(QColor accent, QWidget* parent) : QToolButton(parent), accent_(std::move(accent)) {
        // With InstantPopup a press opens the menu at once and the button itself triggers no
        // action, so choices arrive only through the menu's entries.
        setPopupMode(QToolButton::InstantPopup);
        setCursor(Qt::PointingHandCursor);
    }
    // The name decides the width in sizeHint(), so the layout is told to measure again. The
    // repaint is needed even when only the symbol changes.
    void setProfile(std::string symbol, const QString& name) {
        symbol_ = std::move(symbol);
        setText(name);
        updateGeometry();
        update();
    }
    std::string profileSymbol() const { return symbol_; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(jelkSystemFont(12, QFont::DemiBold));
        // The sum mirrors paintEvent(): symbol 13, gap 6, name, gap 6, chevron 10 and a margin of
        // 10 at either side. A name 50 wide gives 105: symbol at 10, name at 29, chevron from 85
        // to 95, then 10 left over. Change both places together.
        return {metrics.horizontalAdvance(text()) + 13 + 6 + 6 + 10 + 20, 26};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(jelkContinuousRoundedRect(QRectF(rect()), 7), JelkGlassTokens::surface2());
        double x = 10;
        jelkPaintSymbol(painter, symbol_, QRectF(x, (height() - 13) / 2.0, 13, 13), accent_);
        // Moves past the symbol's 13 and the gap of 6 to where the name begins.
        x += 19;
        const QFont font = jelkSystemFont(12, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        x += textWidth + 6;
        jelkPaintSymbol(painter, "chevron.up.chevron.down", QRectF(x, (height() - 10) / 2.0, 10, 10),
                        JelkGlassTokens::textMuted());
    }

private:
    QColor accent_;
    std::string symbol_;
};

} // namespace

// Builds the widgets first, then connects the signals, then draws once. The render methods use the
// widgets without null checks, so none may run before its widgets exist. The delegate gets the
// member accent_, as the parameter has already been moved from.
LiveShieldRadarTabView::LiveShieldRadarTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), uiState_(new LiveRadarUIState(this)),
      model_(new LiveRadarListModel(this)), delegate_(new LiveRadarRowDelegate(viewModel, accent_, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(11);

    // Cards row.
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    posture_ = new LiveRadarPostureCard(viewModel_, accent_, this);
    cards->addWidget(posture_, 0, Qt::AlignVCenter);
    cards->addWidget(buildModeCard(), 1, Qt::AlignVCenter);
    column->addLayout(cards);
    column->addWidget(ConnectionWorldMapView::forStudio(viewModel_, this));

    column->addWidget(buildFilterBar());

    // List card: the list, or the empty state.
    list_ = new QListView;
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // A view does not take ownership of its delegate. Making the list the parent ties the
    // delegate's life to the list instead of to the whole tab.
    delegate_->setParent(list_);
    // Without tracking, Qt reports mouse moves only while a button is held down, so hovering over
    // a row would go unnoticed.
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The viewport, the list and the style sheet each could paint a background of their own; all
    // are switched off so that the card's body shows behind the rows.
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setStyleSheet("QListView { background: transparent; border: none; }");
    list_->setSpacing(0);

    emptyState_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch();
    auto* emptySymbol = new QLabel;
    QColor emptyTint = accent_;
    emptyTint.setAlphaF(0.65F);
    emptySymbol->setPixmap(jelkSymbolPixmap("checkerboard.shield", 36, emptyTint, devicePixelRatioF()));
    emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol);
    emptyText_ = new QLabel;
    // A QLabel otherwise guesses whether its text is rich text; this keeps any markup characters
    // as written.
    emptyText_->setTextFormat(Qt::PlainText);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setFont(jelkFont(JelkTextStyle::callout));
    setTextColour(emptyText_, JelkGlassTokens::textSecondary());
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch();

    auto* stackHolder = new QWidget;
    // Shows one of its two pages at a time. renderList() picks the page, and showsEmptyState()
    // reads the choice back from here, so there is no separate flag to keep in step.
    listStack_ = new QStackedLayout(stackHolder);
    listStack_->addWidget(list_);
    listStack_->addWidget(emptyState_);
    auto* cardLayout = new QVBoxLayout;
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(stackHolder);
    // The stretch of 1 gives this card the height the rows above leave free. With no padding the
    // rows reach the card's edges.
    column->addWidget(glassCard(cardLayout, 0, this), 1);

    connect(delegate_, &LiveRadarRowDelegate::actionTriggered, this, &LiveShieldRadarTabView::performRowAction);
    // From the keyboard: Up and Down choose a row; on an application Space or Return opens or closes it, on a
    // connection Return opens the rule editor for it and A and B allow or block its domain, as the row's buttons do.
    list_->setProperty("jelkFocusRadius", 10);
    // The filter sees key presses before the list does. Otherwise QListView would take letters
    // such as A and B for its search by typing.
    list_->installEventFilter(this);
    // Tab goes on from the current row to its buttons (an application's chevron first), Space and Return press them.
    new JelkRowButtonFocus(
        *list_,
        [this](const QModelIndex& index) {
            // Every action that keyboardButtons() can return needs an entry here, as at() throws
            // for a missing one. A new row button therefore means a new name in this map.
            static const std::map<LiveRadarRowAction, QString> names{
                {LiveRadarRowAction::toggleExpanded, QStringLiteral("expand")},
                {LiveRadarRowAction::allowDomain, QStringLiteral("allow")},
                {LiveRadarRowAction::blockDomain, QStringLiteral("block")},
                {LiveRadarRowAction::customRule, QStringLiteral("details")},
                {LiveRadarRowAction::allowApp, QStringLiteral("allow all")},
                {LiveRadarRowAction::blockApp, QStringLiteral("block all")}};
            QStringList buttons;
            for (const auto& button :
                 delegate_->keyboardButtons(model_->rowAt(index.row()), list_->visualRect(index))) {
                buttons << names.at(button.first);
            }
            return buttons;
        },
        [this](const QModelIndex& index, int button) {
            // The number is a position in the list of names given by the callback above. Both
            // callbacks ask the delegate with the same row and rectangle, so position 1 means the
            // same button in each.
            const auto buttons = delegate_->keyboardButtons(model_->rowAt(index.row()), list_->visualRect(index));
            // The buttons are fetched afresh here, and the row may offer fewer than when the names
            // were listed. A number past the end is ignored.
            if (button < static_cast<int>(buttons.size())) {
                performRowAction(index, buttons[static_cast<std::size_t>(button)].first);
            }
        });
    // Opening or closing an application only changes the set of keys in uiState_. This signal then
    // rebuilds the rows from that set.
    connect(uiState_, &LiveRadarUIState::expandedAppKeysChanged, this, &LiveShieldRadarTabView::renderList);

    // The list follows the flows, the filters, the grouping and the language; the bar and cards their own state.
    for (auto signal : {&BrixStudioViewModel::liveFlowsChanged, &BrixStudioViewModel::connectionFilterChanged,
                        &BrixStudioViewModel::searchTextChanged, &BrixStudioViewModel::selectedRegionFilterChanged,
                        &BrixStudioViewModel::groupLiveFlowsByAppChanged, &BrixStudioViewModel::languageChanged,
                        &BrixStudioViewModel::pfStatusChanged}) {
        // Passing this as the context ends the connection when the tab is destroyed, so the lambda
        // cannot run on a dead object.
        connect(&viewModel_, signal, this, [this] {
            renderList();
            renderFilterBar();
        });
    }
    // languageChanged is in both groups, because the list, the bar and the cards all hold
    // translated text.
    for (auto signal : {&BrixStudioViewModel::statsChanged, &BrixStudioViewModel::settingsChanged,
                        &BrixStudioViewModel::profilesChanged, &BrixStudioViewModel::networkEnvironmentChanged,
                        &BrixStudioViewModel::pendingPromptsChanged, &BrixStudioViewModel::languageChanged}) {
        connect(&viewModel_, signal, this, &LiveShieldRadarTabView::renderCards);
    }
    // The signals report later changes only. Without this first pass the chips and buttons would
    // stay without their labels.
    renderList();
    renderFilterBar();
    renderCards();
}

// Creates the bar's controls mostly without text; renderFilterBar() supplies labels and looks. It
// is meant to run once, because each run would append another set of chips to chips_.
QWidget* LiveShieldRadarTabView::buildFilterBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    search_ = new QLineEdit;
    auto* searchBox = new StudioSearchBox(
        search_, {.cornerRadius = 8, .stroked = true, .margins = QMargins(9, 4, 9, 4), .symbolSize = 13}, bar);
    searchBox->setMaximumWidth(250);
    // textEdited fires for the user's typing but not for setText(). So when renderFilterBar()
    // writes the view model's text into the field, it does not come back here as a new search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { viewModel_.setSearchText(typed.toStdString()); });
    row->addWidget(searchBox, 1);

    // Scope chips in a scroll area without scroll bars.
    auto* chipsHolder = new QWidget;
    auto* chipsRow = new QHBoxLayout(chipsHolder);
    chipsRow->setContentsMargins(0, 0, 0, 0);
    chipsRow->setSpacing(5);
    // chips_ is filled in the order of allCases, and renderFilterBar() pairs chip i with scope i.
    // Inserting a chip elsewhere would give chips the wrong title and highlight.
    for (const ConnectionFilterScope scope : allCases<ConnectionFilterScope>()) {
        auto* chip = new LiveRadarPill({}, LiveRadarPill::Shape::capsule, chipsHolder);
        chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(chip, &QAbstractButton::clicked, this, [this, scope] { viewModel_.setConnectionFilter(scope); });
        chipsRow->addWidget(chip);
        chips_.push_back(chip);
    }
    chipsRow->addStretch();
    auto* chipsScroll = new QScrollArea(bar);
    chipsScroll->setFocusPolicy(Qt::NoFocus);
    chipsScroll->setWidget(chipsHolder);
    // Lets the holder grow with the scroll area, so the stretch at the row's end takes the spare
    // width and the chips stay at the left.
    chipsScroll->setWidgetResizable(true);
    chipsScroll->setFrameShape(QFrame::NoFrame);
    chipsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the holder inside the viewport, which would otherwise paint its
    // own background over the tab.
    chipsScroll->setStyleSheet(
        "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
    chipsScroll->setFixedHeight(26);
    chipsScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(chipsScroll, 3);
    row->addStretch(0);

    tracker_ = new LiveRadarPill({}, LiveRadarPill::Shape::capsule, bar);
    tracker_->setSymbolName("shield.slash.fill");
    QColor trackerFill = JelkGlassTokens::danger();
    trackerFill.setAlphaF(0.85F);
    tracker_->setLook(Qt::white, trackerFill, QFont::Bold);
    connect(tracker_, &QAbstractButton::clicked, this, [this] { viewModel_.blockAllActiveTrackers(); });
    row->addWidget(tracker_);

    groupingToggle_ = new JelkButton({}, JelkGlassButtonStyle{false}, bar);
    // The new value is the opposite of what the view model holds, not of the button's look. The
    // button changes its look in renderFilterBar().
    connect(groupingToggle_, &QAbstractButton::clicked, this,
            [this] { viewModel_.setGroupLiveFlowsByApp(!viewModel_.groupLiveFlowsByApp()); });
    row->addWidget(groupingToggle_);

    // This badge sits in the bar but is filled by renderList(), which already has the filtered
    // flows at hand.
    count_ = new LiveRadarBadge(bar);
    row->addWidget(count_);

    refresh_ = new JelkButton({}, JelkGlassButtonStyle{false}, bar);
    refresh_->setSymbolName("arrow.clockwise");
    // The capture runs in the background; the button does not wait for it.
    connect(refresh_, &QAbstractButton::clicked, this, [this] { viewModel_.refreshLiveSnapshot(); });
    row->addWidget(refresh_);
    return bar;
}

QWidget* LiveShieldRadarTabView::buildModeCard() {
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* modes = new QHBoxLayout;
    modes->setSpacing(6);
    // As with the chips, modeButtons_ keeps the order of allCases, and renderCards() relies on
    // that order to match buttons with modes.
    for (const FirewallOperationMode mode : allCases<FirewallOperationMode>()) {
        auto* button = new LiveRadarPill({}, LiveRadarPill::Shape::rounded8);
        button->setSymbolName(symbolName(mode));
        connect(button, &QAbstractButton::clicked, this, [this, mode] { viewModel_.setOperationMode(mode); });
        modes->addWidget(button);
        modeButtons_.push_back(button);
    }
    modes->addStretch();
    column->addLayout(modes);

    auto* context = new QHBoxLayout;
    context->setSpacing(6);
    // renderCards() casts this pointer back to ProfileMenuButton without a check, so no other kind
    // of button may be put here.
    profileMenu_ = new ProfileMenuButton(accent_, nullptr);
    // setMenu() does not take ownership, so the button is made the menu's parent. The same menu
    // stays for good: renderCards() empties and refills it, which keeps the palette set below.
    profileMenu_->setMenu(new QMenu(profileMenu_));
    // A drop-down of its own: light stock colours would show the profiles' white symbols on white.
    profileMenu_->menu()->setPalette(jelkDarkPalette());
    context->addWidget(profileMenu_);
    network_ = new LiveRadarBadge;
    context->addWidget(network_);
    hotspot_ = new LiveRadarBadge;
    context->addWidget(hotspot_);
    context->addStretch();
    pending_ = new LiveRadarPill({}, LiveRadarPill::Shape::capsule);
    pending_->setSymbolName("exclamationmark.bubble.fill");
    pending_->setLook(jelkColor(0x000000, 0.9), JelkGlassTokens::warning(), QFont::Bold);
    connect(pending_, &QAbstractButton::clicked, this, &LiveShieldRadarTabView::reopenPendingAlerts);
    context->addWidget(pending_);
    column->addLayout(context);
    return glassCard(column, 12, this);
}

bool LiveShieldRadarTabView::showsEmptyState() const {
    return listStack_->currentWidget() == emptyState_;
}

namespace {

// The filtered flows as values, as the grouping takes them.
std::vector<BrixConnectionFlow> copiedFlows(const std::vector<const BrixConnectionFlow*>& flows) {
    std::vector<BrixConnectionFlow> copies;
    copies.reserve(flows.size());
    for (const BrixConnectionFlow* flow : flows) {
        copies.push_back(*flow);
    }
    return copies;
}

} // namespace

QString LiveShieldRadarTabView::emptyStateText() const {
    return emptyText_->text();
}

// Redraws the rows, the empty state and the count from one reading of the filtered flows, so the
// three agree with each other.
void LiveShieldRadarTabView::renderList() {
    const std::vector<const BrixConnectionFlow*> flows = viewModel_.filteredLiveFlows();
    model_->setLanguage(viewModel_.language());
    model_->setKernelTruth(viewModel_.kernelTruth());
    if (viewModel_.groupLiveFlowsByApp()) {
        // The expanded keys go along with the buckets, so applications the user has opened stay
        // open when new flows arrive.
        model_->applyBuckets(LiveRadar::groupedAppBuckets(copiedFlows(flows)), uiState_->expandedAppKeys());
    } else {
        model_->applyFlows(flows);
    }
    emptyText_->setText(text(LiveRadar::emptyStateText(viewModel_.language())));
    // The test is on the filtered flows, so a search or filter that matches nothing also brings up
    // the empty state, even while connections are live.
    listStack_->setCurrentWidget(flows.empty() ? emptyState_ : static_cast<QWidget*>(list_));
    // Counts connections, not visible rows: twelve flows grouped under three applications still
    // show 12. The lambda is called on the spot and yields the accent colour at 14 percent
    // opacity.
    count_->setContent({}, {}, QString::number(flows.size()), accent_, jelkMonospacedFont(12, QFont::Bold), [this] {
        QColor fill = accent_;
        fill.setAlphaF(0.14F);
        return fill;
    }());
}

// Runs after each change of flows as well as of filters, so it must not disturb a user who is
// typing in the search field.
void LiveShieldRadarTabView::renderFilterBar() {
    const JelkLanguage language = viewModel_.language();
    const QString placeholder = text(LiveRadar::searchPlaceholder(language));
    if (search_->placeholderText() != placeholder) {
        search_->setPlaceholderText(placeholder);
    }
    const QString typed = QString::fromStdString(viewModel_.searchText());
    // setText() moves the cursor to the end and clears the undo history. While the user types, the
    // view model already holds the same text, so the field is left alone.
    if (search_->text() != typed) {
        search_->setText(typed);
    }
    const auto scopes = allCases<ConnectionFilterScope>();
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const LiveRadar::PillLook look = LiveRadar::chipLook(scopes[i] == viewModel_.connectionFilter());
        chips_[i]->setText(text(localizedTitle(scopes[i], language)));
        chips_[i]->setLook(look.label, look.fill, look.weight);
    }
    // The chips are never cut: their row is at least as wide as all of them, and the search box gives way first.
    if (QWidget* holder = chips_.empty() ? nullptr : chips_.front()->parentWidget()) {
        // setWidget() puts the holder inside the scroll area's viewport, so the scroll area is two
        // parents up. If that nesting changes, the cast gives null and the minimum width is not
        // updated.
        if (auto* scroll =
                qobject_cast<QScrollArea*>(holder->parentWidget() ? holder->parentWidget()->parentWidget() : nullptr)) {
            // The labels were just replaced, so the layout is brought up to date before its width
            // is read. A longer language would otherwise be measured with the old widths.
            holder->layout()->activate();
            scroll->setMinimumWidth(holder->layout()->sizeHint().width());
        }
    }
    const auto trackers = viewModel_.unblockedTrackerFlows();
    tracker_->setVisible(!trackers.empty());
    tracker_->setText(text(LiveRadar::trackerButtonText(trackers.size(), language)));
    // The number in the label can change its width, so the layout is asked to measure the pill
    // again.
    tracker_->updateGeometry();
    const bool grouped = viewModel_.groupLiveFlowsByApp();
    groupingToggle_->setActive(grouped);
    groupingToggle_->setSymbolName(LiveRadar::groupingToggleSymbol(grouped));
    groupingToggle_->setText(text(LiveRadar::groupingToggleText(grouped, language)));
}

void LiveShieldRadarTabView::renderCards() {
    const JelkLanguage language = viewModel_.language();
    // The posture card is handed no values here; it is only asked to repaint.
    posture_->update();
    const auto modes = allCases<FirewallOperationMode>();
    for (std::size_t i = 0; i < modeButtons_.size(); ++i) {
        const LiveRadar::PillLook look =
            LiveRadar::modePillLook(modes[i], modes[i] == viewModel_.settings().operationMode);
        modeButtons_[i]->setText(text(localizedTitle(modes[i], language)));
        modeButtons_[i]->setLook(look.label, look.fill, look.weight);
    }

    auto* profileButton = static_cast<ProfileMenuButton*>(profileMenu_);
    const auto [symbol, name] = LiveRadar::profileLabel(viewModel_.activeProfile(), language);
    profileButton->setProfile(symbol, jelkPlainText(name));
    QMenu* menu = profileMenu_->menu();
    // clear() deletes the actions this menu owns, and their connections go with them, so repeated
    // redraws do not pile up entries or handlers.
    menu->clear();
    for (const FirewallProfile& profile : viewModel_.profiles()) {
        // A profile's name may come from an imported file: plain, with "&" kept as written.
        QAction* item = menu->addAction(jelkSymbol(profile.iconName, JelkGlassTokens::textPrimary()),
                                        jelkPlainText(profileDisplayName(profile, language)).replace('&', "&&"));
        // The handler keeps the id rather than the loop's reference, which would not outlive this
        // method. On a click the profile is looked up again, and if it has been removed in the
        // meantime nothing happens.
        const JelkUUID id = profile.id;
        connect(item, &QAction::triggered, this, [this, id] {
            for (const FirewallProfile& candidate : viewModel_.profiles()) {
                if (candidate.id == id) {
                    viewModel_.switchProfile(candidate, false);
                    // Leaves the loop right after the switch, because switching may change the
                    // very list being walked.
                    return;
                }
            }
        });
    }

    const NetworkEnvironmentSnapshot& networkState = viewModel_.networkEnvironment();
    const LiveRadar::ContextBadge badge = LiveRadar::networkBadge(networkState, accent_, language);
    network_->setContent(badge.symbol, badge.tint, jelkPlainText(badge.text), JelkGlassTokens::textPrimary(),
                         jelkSystemFont(11.5, QFont::Medium), JelkGlassTokens::surface1());
    const auto hotspot = LiveRadar::hotspotBadge(networkState);
    // A hidden badge keeps its former content. That does no harm, as it is filled again whenever a
    // hotspot badge is present.
    hotspot_->setVisible(hotspot.has_value());
    if (hotspot) {
        hotspot_->setContent(hotspot->symbol, hotspot->tint, text(hotspot->text), JelkGlassTokens::textPrimary(),
                             jelkSystemFont(11.5, QFont::Medium), JelkGlassTokens::surface1());
    }
    const auto& queue = viewModel_.pendingPrompts();
    // The pill appears only while prompts wait. Its text is set in either case, with a count of 0
    // while it is hidden.
    pending_->setVisible(!queue.empty());
    pending_->setText(text(LiveRadar::pendingButtonText(queue.size(), language)));
    pending_->updateGeometry();
}

void LiveShieldRadarTabView::reopenPendingAlerts() {
    // The alert panel follows every assignment of the queue, equal or not: assigning it again brings the panel
    // back on screen with the alerts still queued.
    std::vector<PendingConnectionPrompt> queue = viewModel_.pendingPrompts();
    viewModel_.setPendingPrompts(std::move(queue));
    // Calling an empty std::function throws, so the callback is tested first. It receives the view
    // model's queue, since the local one has been moved from.
    if (viewModel_.onPendingPromptsChanged) {
        viewModel_.onPendingPromptsChanged(viewModel_.pendingPrompts());
    }
}

// A row holds the flow as it was when the list was drawn. The live flow with the same id is
// preferred for its newer data; if the connection has gone, the row's own copy still lets the
// action go ahead.
BrixConnectionFlow LiveShieldRadarTabView::currentFlow(const LiveRadarRow& row) const {
    for (const BrixConnectionFlow& flow : viewModel_.liveFlows()) {
        if (flow.id == row.flowID) {
            return flow;
        }
    }
    return row.source;
}

bool LiveShieldRadarTabView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_ || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex index = list_->currentIndex();
    // Keys with Shift, Ctrl or another modifier go on to the list, as do repeats from a held key,
    // which would otherwise toggle a row again and again. The keypad flag is masked out so that
    // Enter on the keypad still counts.
    if (!index.isValid() || key->isAutoRepeat() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QWidget::eventFilter(watched, event);
    }
    const bool app = model_->rowAt(index.row()).kind == LiveRadarRow::Kind::app;
    std::optional<LiveRadarRowAction> action;
    switch (key->key()) {
    case Qt::Key_Space:
        // Space on a connection has no action, yet it still reaches the return below, so the list
        // does not handle the key either.
        action = app ? std::optional(LiveRadarRowAction::toggleExpanded) : std::nullopt;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        action = app ? LiveRadarRowAction::toggleExpanded : LiveRadarRowAction::customRule;
        break;
    case Qt::Key_A:
        action = app ? LiveRadarRowAction::allowApp : LiveRadarRowAction::allowDomain;
        break;
    case Qt::Key_B:
        action = app ? LiveRadarRowAction::blockApp : LiveRadarRowAction::blockDomain;
        break;
    default:
        return QWidget::eventFilter(watched, event);
    }
    if (action) {
        performRowAction(index, *action);
    }
    // Marks the key as handled, which keeps it from the list.
    return true;
}

// The single path for row actions: the delegate's signal, the list's keys and the focused row
// buttons all end here, so a change applies to each of them.
void LiveShieldRadarTabView::performRowAction(const QModelIndex& index, LiveRadarRowAction action) {
    if (!index.isValid()) {
        return;
    }
    // Works on a copy, because an action can lead to renderList() and replace the model's rows
    // before this method is done.
    const LiveRadarRow row = model_->rowAt(index.row());
    switch (action) {
    case LiveRadarRowAction::allowDomain:
        // The last argument is true for a rule on this connection's domain and false for the
        // application-wide rule further down.
        viewModel_.quickRuleForFlow(currentFlow(row), BrixRuleAction::allow, true);
        break;
    case LiveRadarRowAction::blockDomain:
        viewModel_.quickRuleForFlow(currentFlow(row), BrixRuleAction::deny, true);
        break;
    case LiveRadarRowAction::customRule:
        viewModel_.openNewRuleEditor(currentFlow(row));
        break;
    case LiveRadarRowAction::toggleExpanded:
        uiState_->toggleExpanded(row.bucketID);
        break;
    case LiveRadarRowAction::allowApp:
    case LiveRadarRowAction::blockApp: {
        // One rule from the application's first connection, for any host.
        const auto flows = LiveRadar::groupedAppBuckets(copiedFlows(viewModel_.filteredLiveFlows()));
        for (const GroupedAppBucket& bucket : flows) {
            if (bucket.id == row.bucketID && !bucket.flows.empty()) {
                viewModel_.quickRuleForFlow(
                    bucket.flows.front(),
                    action == LiveRadarRowAction::allowApp ? BrixRuleAction::allow : BrixRuleAction::deny, false);
                return;
            }
        }
        break;
    }
    }
}
