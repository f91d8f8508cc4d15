/*
 * Turns a memory summary into a glass card of badges, bars, figure tiles and command buttons. The
 * constructor first has makeModel work out the texts, colours and actions as plain values, then
 * builds widgets from that model without looking at the summary again. Two local layout helpers
 * carry width-dependent height upwards: FlowHost passes on its layout's answer, and HeaderLayout
 * decides between one row and two. A button click ends in perform, which sends the command either
 * to the other application's window or to a background run with a message at the end.
 */
#include "JelkKit/Design/Views/JelkVirtualMemoryGaugeCard.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

std::string F(std::int64_t bytes) {
    return JelkByteFormatter::format(bytes);
}

// llround rounds halves away from zero, so 62.5 gives "63" and 62.4 gives "62". Bars take the
// unrounded share, so text and bar can differ by a fraction of a percent.
std::string wholePercent(double percent) {
    return std::to_string(std::llround(percent));
}

// Separates by looking at the result so far: {"a", "b"} becomes "a, b". An empty list gives an
// empty string, which StatTile takes as a sign to leave out the detail line.
std::string joined(const std::vector<std::string>& names) {
    std::string result;
    for (const std::string& name : names) {
        result += (result.empty() ? "" : ", ") + name;
    }
    return result;
}

// Built on first use and then shared by reference, so no colour has to be made while the program
// is still loading.
const QColor& emerald() {
    static const QColor colour = jelkColor(71, 230, 193);
    return colour;
}

// The platform's second caption style; the kit's caption size, as the two are on the desktop.
QFont gaugeCaption(QFont::Weight weight) {
    return jelkFont(JelkTextStyle::caption, weight);
}

// The widget comes back without a parent; the grid layout it is added to in the constructor
// provides one. The height is fixed, so spare vertical room does not stretch the gauge.
QWidget* gaugeView(const JelkMemoryGaugeModel& gauge) {
    auto* view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Stretch 1 gives the title whatever width the value leaves. The value beside it has a fixed
    // size policy, so in a narrow card the title gives way first and the figures keep their room.
    row->addWidget(new JelkFittedText(gauge.title, gaugeCaption(QFont::Bold), JelkGlassTokens::textSecondary()), 1);
    auto* value =
        new JelkFittedText(gauge.valueText, jelkMonospacedFont(10.5, QFont::DemiBold), JelkGlassTokens::textPrimary());
    value->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(value);
    column->addLayout(row);
    column->addWidget(new JelkCapsuleBar(gauge.fraction, 4, 6, QColor(255, 255, 255, 20), gauge.tint,
                                         jelkWithOpacity(gauge.tint, 0.55)));
    return view;
}

// A figure tile on surface1.
class StatTile final : public QWidget {
public:
    explicit StatTile(const JelkMemoryStatTileModel& tile) {
        // Width grows with the grid cell while the height stays at the hint, so a tile without a
        // detail line has a smaller natural height than one with it.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(9, 7, 9, 7);
        column->setSpacing(2);
        column->addWidget(new JelkFittedText(tile.label, jelkSystemFont(9.5), JelkGlassTokens::textMuted()));
        column->addWidget(
            new JelkFittedText(tile.value, jelkMonospacedFont(10.5, QFont::Bold), tile.tint, 1, Qt::ElideRight, 0.8));
        // Skipping the label altogether, rather than adding an empty one, also saves the line's
        // height and the spacing before it.
        if (!tile.detail.isEmpty()) {
            column->addWidget(new JelkFittedText(tile.detail, jelkMonospacedFont(9), JelkGlassTokens::textSecondary(),
                                                 1, Qt::ElideMiddle));
        }
    }

protected:
    // Qt paints a parent before its children, so this fill lies behind the labels. Antialiasing is
    // needed for smooth edges on the rounded corners.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(jelkContinuousRoundedRect(QRectF(rect()), 8), JelkGlassTokens::surface1());
    }
};

// The header: the badges and the action row side by side when both fit at their natural widths, else the badges
// above the actions (the badges then wrap within the full width).
class HeaderLayout final : public QLayout {
public:
    // Wraps the widgets in items directly instead of going through addWidget, so the caller sees
    // to their parent. A null actions widget is allowed and leaves the layout with one item.
    HeaderLayout(QWidget* badges, QWidget* actions) : badges_(new QWidgetItem(badges)) {
        if (actions != nullptr) {
            actions_ = new QWidgetItem(actions);
        }
        // arrange works on the full rectangle and takes off no margins, so the margins are zero to
        // keep Qt's own sums in step with it.
        setContentsMargins(0, 0, 0, 0);
    }
    ~HeaderLayout() override {
        // Deletes the layout items; a QWidgetItem does not own its widget, so the badges and the
        // action row live on until their parent widget deletes them.
        delete badges_;
        delete actions_;
    }
    // The items are settled in the constructor, so adding does nothing and takeAt hands nothing
    // out. That leaves the destructor as the one place where they are released.
    void addItem(QLayoutItem*) override {}
    int count() const override { return actions_ != nullptr ? 2 : 1; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? badges_ : (index == 1 ? actions_ : nullptr); }
    QLayoutItem* takeAt(int) override { return nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same arithmetic as setGeometry but moves nothing, so the height promised to the
    // parent matches the placement made later.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // Asks for exactly the width of the one-row form. With badges of 300 and actions of 200 the
    // hint is 508, which headerFitsOnOneRow just accepts, so at its natural width the header is
    // one row.
    QSize sizeHint() const override {
        const int actions = actions_ != nullptr ? actions_->sizeHint().width() + 8 : 0;
        const int width = badges_->sizeHint().width() + actions;
        return QSize(width, heightForWidth(width));
    }
    // The narrowest form is the stacked one, so the wider of the two parts decides and no gap is
    // added. The actions count with their full hint because the row is not squeezed.
    QSize minimumSize() const override {
        const int width = std::max(badges_->minimumSize().width(), actions_ ? actions_->sizeHint().width() : 0);
        return QSize(width, heightForWidth(width));
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Does both measuring and placing, depending on apply. The return value is the height used and
    // depends on the width of rect, not on its height.
    int arrange(const QRect& rect, bool apply) const {
        const QSize actionsSize = actions_ != nullptr ? actions_->sizeHint() : QSize(0, 0);
        const int badgesWidth = badges_->sizeHint().width();
        const bool rtl = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
        // Positions are worked out left to right and flipped here for right-to-left. In a
        // rectangle from 0 with width 500, right() is 499, so a block at 0 with width 300 (right
        // edge 299) moves to left 200 and ends at 499.
        auto mirrored = [&](const QRect& r) {
            return rtl ? QRect(rect.left() + rect.right() - r.right(), r.top(), r.width(), r.height()) : r;
        };
        // Without actions this branch is taken at any width, which is why the stacked branch below
        // can use actions_ without a null check.
        if (actions_ == nullptr ||
            JelkVirtualMemoryGaugeCard::headerFitsOnOneRow(badgesWidth, actionsSize.width(), rect.width())) {
            // The badges get all the width the actions and the gap leave, not just their hint; the
            // height is then asked for at that width. The lower of the two parts is centred
            // against the higher one.
            const int badgesRoom = rect.width() - (actions_ != nullptr ? actionsSize.width() + 8 : 0);
            const int badgesHeight = badges_->heightForWidth(badgesRoom);
            const int height = std::max(badgesHeight, actionsSize.height());
            if (apply) {
                badges_->setGeometry(
                    mirrored(QRect(rect.left(), rect.top() + (height - badgesHeight) / 2, badgesRoom, badgesHeight)));
                if (actions_ != nullptr) {
                    // QRect::right() is the last pixel inside, hence the + 1. With left 0, width
                    // 500 and actions of 200 the row starts at 300 and ends flush at 499.
                    actions_->setGeometry(mirrored(QRect(rect.right() + 1 - actionsSize.width(),
                                                         rect.top() + (height - actionsSize.height()) / 2,
                                                         actionsSize.width(), actionsSize.height())));
                }
            }
            return height;
        }
        // Stacked form: the badges may wrap over the full width, and the actions keep their own
        // size 8 below them at the leading edge.
        const int badgesHeight = badges_->heightForWidth(rect.width());
        if (apply) {
            badges_->setGeometry(mirrored(QRect(rect.left(), rect.top(), rect.width(), badgesHeight)));
            actions_->setGeometry(
                mirrored(QRect(rect.left(), rect.top() + badgesHeight + 8, actionsSize.width(), actionsSize.height())));
        }
        return badgesHeight + 8 + actionsSize.height();
    }

    QLayoutItem* badges_;
    QLayoutItem* actions_ = nullptr;
};

// A widget whose height follows its layout's height for its width.
class FlowHost final : public QWidget {
public:
    FlowHost() {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells an enclosing layout that height depends on width. Without it the wrapped rows
        // would be measured by a plain size hint and could get too little height.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Needs a layout to be installed first, since the pointer is used unchecked. The constructor
    // below gives each host its layout before adding it to the stack.
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }
};

} // namespace

// The values are filled in by position, so their order must stay that of the fields: command-line
// tool first, application second.
JelkVellamyPresence JelkVellamyPresence::current() {
    return {JelkSuiteApps::isCLIAvailable(JelkSuiteApp::vellamy), JelkSuiteApps::isInstalled(JelkSuiteApp::vellamy)};
}

// The order of the tests is the priority: critical pressure during an active expansion still gives
// the danger colour. The level is compared exactly, so any other spelling falls through to the
// later tests.
QColor JelkVirtualMemoryGaugeCard::statusColor(const JelkVirtualMemorySummary& summary) {
    if (summary.pressureLevel == "critical") {
        return JelkGlassTokens::danger();
    }
    if (summary.isVellamyVirtualExpansionActive()) {
        return JelkGlassTokens::accentViolet();
    }
    if (summary.swapUsedBytes >= 1) {
        return JelkGlassTokens::accentCyan();
    }
    return JelkGlassTokens::success();
}

// Asks the bar's own function, so the fill rule is kept in one place.
double JelkVirtualMemoryGaugeCard::gaugeFillWidth(double fraction, double width) {
    return JelkCapsuleBar::fillWidth(fraction, width, 4);
}

// The gap of 8 is also written out in HeaderLayout's sizeHint and arrange; change them together,
// or the header may choose one row and then lack the width for it. Badges of 300 and actions of
// 192 fit in 500, while actions of 193 do not.
bool JelkVirtualMemoryGaugeCard::headerFitsOnOneRow(double badgesWidth, double actionsWidth, double offeredWidth) {
    return badgesWidth + 8 + actionsWidth <= offeredWidth;
}

// Creates no widget and takes the presence as an argument, so the result follows from the
// arguments and the helpers it calls, and can be examined without showing a card.
JelkVirtualMemoryGaugeCardModel JelkVirtualMemoryGaugeCard::makeModel(const JelkVirtualMemorySummary& s,
                                                                      JelkLanguage language, const QColor& accentColor,
                                                                      JelkVellamyPresence presence) {
    JelkVirtualMemoryGaugeCardModel model;
    model.vmActive = s.isAnyVirtualMemoryActive();
    model.statusColor = statusColor(s);
    model.title = jelkQText("Virtual Memory & Vellamy Pools", "Sanal Bellek & Vellamy Havuzları", language);
    model.stateBadge = model.vmActive ? jelkQText("ACTIVE", "AÇIK", language) : jelkQText("STANDBY", "HAZIR", language);
    model.showsLiveBadge = s.isVellamyRunning;
    // The key of the host's own string table; no table is searched here, so it shows as it is.
    model.liveBadge = QStringLiteral("Vellamy Live");
    // The badge text stays empty when nothing virtual is allocated, and the constructor then makes
    // no badge.
    if (s.totalVirtualAllocatedBytes() >= 1) {
        const std::string effective = F(s.totalEffectiveMemoryCapacityBytes());
        model.effectiveBadge = jelkQText("Effective: " + effective, "Efektif: " + effective, language);
    }

    const std::string physical =
        F(s.physicalUsedBytes) + " / " + F(s.physicalTotalBytes) + " (" + wholePercent(s.physicalUsedPercent()) + "%)";
    model.gauges.push_back({jelkQText("Physical RAM", "Fiziksel RAM", language), QString::fromStdString(physical),
                            s.physicalUsedPercent() / 100, accentColor});
    // With no virtual memory allocated, a standby text replaces what would otherwise read as zero
    // out of zero.
    const QString virtualValue =
        s.totalVirtualAllocatedBytes() < 1
            ? jelkQText("0 B (Standby)", "0 B (Boşta)", language)
            : QString::fromStdString(F(s.totalVirtualUsedBytes()) + " / " + F(s.totalVirtualAllocatedBytes()) + " (" +
                                     wholePercent(s.virtualUsedPercent()) + "%)");
    // Uses the status colour, so this bar changes together with the state badge and the title's
    // symbol, while the physical bar keeps the caller's accent.
    model.gauges.push_back(
        {jelkQText("Virtual RAM Area (Swap + Vellamy)", "Sanal RAM Alanı (Swap + Vellamy)", language), virtualValue,
         s.virtualUsedPercent() / 100, model.statusColor});

    // "macOS" in the swap tile's label names the system the swap belongs to: here it is Linux.
    JelkMemoryStatTileModel swap;
    // The count appears from one swap file upwards: 2 gives "Linux Swap (2)", while 0 gives the
    // bare name.
    swap.label =
        s.swapFileCount < 1 ? QStringLiteral("Linux Swap") : QStringLiteral("Linux Swap (%1)").arg(s.swapFileCount);
    swap.value = QString::fromStdString(F(s.swapUsedBytes) + " / " + F(s.swapTotalBytes));
    // Without swap space there is no share to state, so the detail stays empty and the tile drops
    // that line. With a quarter of an encrypted swap in use it reads "25% • AES-XTS".
    if (s.swapTotalBytes >= 1) {
        swap.detail = QString::fromStdString(wholePercent(s.swapUsedPercent()) + "% \u2022 " +
                                             (s.swapEncrypted ? "AES-XTS" : "Plain"));
    }
    swap.tint = s.swapUsedBytes >= 1 ? JelkGlassTokens::accentCyan() : JelkGlassTokens::textSecondary();

    JelkMemoryStatTileModel pools;
    pools.label = jelkQText("mmap Disk Pools", "Disk Bellek Havuzu", language);
    // The count of active pools decides between "Off" and the figures, which are the bytes really
    // taken on disk against the virtual size. The sparse disk tile below follows the same pattern.
    pools.value = s.activeDiskPoolCount < 1
                      ? jelkQText("Off", "Kapalı", language)
                      : QString::fromStdString(F(s.diskPoolActualDiskBytes) + " / " + F(s.diskPoolVirtualBytes));
    pools.detail = QString::fromStdString(joined(s.diskPoolNames));
    pools.tint = s.activeDiskPoolCount >= 1 ? JelkGlassTokens::accentViolet() : JelkGlassTokens::textMuted();

    JelkMemoryStatTileModel sparse;
    sparse.label = jelkQText("Virtual APFS Disk", "Sanal APFS Disk", language);
    sparse.value = s.mountedSparseDiskCount < 1
                       ? jelkQText("Off", "Kapalı", language)
                       : QString::fromStdString(F(s.sparseDiskActualBytes) + " / " + F(s.sparseDiskVirtualBytes));
    sparse.detail = QString::fromStdString(joined(s.sparseDiskNames));
    sparse.tint = s.mountedSparseDiskCount >= 1 ? emerald() : JelkGlassTokens::textMuted();

    JelkMemoryStatTileModel ramDisks;
    ramDisks.label = jelkQText("RAM-Disk / Frozen", "RAM-Disk / Donuk", language);
    // One tile serves two subjects, and mounted RAM disks win: the number of frozen apps is shown
    // here only when no RAM disk is mounted. With neither, it reads "0 frozen".
    ramDisks.value = s.mountedRAMDiskCount >= 1
                         ? QString::fromStdString(F(s.ramDiskTotalBytes))
                         : QString::number(s.frozenAppCount) + " " + jelkQText("frozen", "donuk", language);
    // Memory won back from frozen apps takes the place of the RAM disk names, even while a RAM
    // disk is mounted.
    ramDisks.detail = s.reclaimedFromFrozenBytes >= 1
                          ? QString::fromStdString("\u2193 " + F(s.reclaimedFromFrozenBytes))
                          : QString::fromStdString(joined(s.ramDiskNames));
    ramDisks.tint =
        s.mountedRAMDiskCount >= 1 || s.frozenAppCount >= 1 ? JelkGlassTokens::warning() : JelkGlassTokens::textMuted();
    model.tiles = {swap, pools, sparse, ramDisks};

    // Either the tool or the application is enough for the row. Smart offload is then offered in
    // both cases, and the other two buttons have conditions of their own.
    model.showsActions = presence.isCLIAvailable || presence.isInstalled;
    if (model.showsActions) {
        using Action = JelkGaugeCardActionModel::Action;
        model.actions.push_back({Action::smartOffload, jelkQText("Smart Offload", "Akıllı RAM Aç", language),
                                 "bolt.fill", true, JelkSuiteCommandKind::vellamySmartOffload,
                                 "Completed Vellamy Smart RAM Offload", "Vellamy Akıllı RAM Açma tamamlandı"});
        // The number in the label is the one from the summary, so it stays as it was until the
        // card is built again.
        if (s.frozenAppCount >= 1) {
            const std::string n = std::to_string(s.frozenAppCount);
            model.actions.push_back({Action::thaw, jelkQText("Thaw (" + n + ")", "Uyandır (" + n + ")", language),
                                     "sun.max.fill", false, JelkSuiteCommandKind::vellamyThawAll,
                                     "Thawed all frozen apps via Vellamy CLI",
                                     "Vellamy CLI ile donuk uygulamalar uyandırıldı"});
        }
        // Opens a window of the application, so the command-line tool alone is not enough. The
        // success texts are empty because perform returns on this action before they would be
        // used.
        if (presence.isInstalled) {
            model.actions.push_back({Action::diskLab,
                                     jelkQText("Disk Lab", "Disk Lab", language),
                                     "externaldrive.badge.timemachine",
                                     false,
                                     JelkSuiteCommandKind::vellamyOpenDiskLab,
                                     {},
                                     {}});
        }
    }
    return model;
}

// The presence is looked up once, while the members are initialised. The summary itself is not
// kept, so newer figures or a newly installed tool show up when the host makes a new card.
JelkVirtualMemoryGaugeCard::JelkVirtualMemoryGaugeCard(JelkVirtualMemorySummary summary, JelkLanguage language,
                                                       QColor accentColor, JelkSuiteApp sourceApp,
                                                       JelkSuiteFeedbackHandler onFeedback, QWidget* parent)
    : QWidget(parent), language_(language), sourceApp_(sourceApp), onFeedback_(std::move(onFeedback)),
      model_(makeModel(summary, language, accentColor, JelkVellamyPresence::current())) {
    // Child widgets inherit the direction, and HeaderLayout reads it from its parent to decide
    // whether to mirror.
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);

    auto* badges = new FlowHost;
    auto* flow = new JelkFlowLayout(7, 5, badges);
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    titleRow->addWidget(new JelkSymbolView("externaldrive.badge.timemachine", 13, model_.statusColor));
    const QFont titleFont = jelkFont(JelkTextStyle::subheadline, QFont::Bold);
    auto* titleText = new JelkFittedText(model_.title, titleFont, JelkGlassTokens::textPrimary());
    titleText->setMinimumWidth(titleText->sizeHint().width()); // never squeezed or cut
    titleRow->addWidget(titleText);
    // Symbol and text form one fixed block, so the flow layout wraps them together and cannot part
    // them.
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    flow->addWidget(title);
    flow->addWidget(new JelkCapsuleText(model_.stateBadge, jelkMonospacedFont(9.5, QFont::Bold), model_.statusColor,
                                        jelkWithOpacity(model_.statusColor, 0.22), 7, 2));
    if (model_.showsLiveBadge) {
        flow->addWidget(new JelkCapsuleText(model_.liveBadge, jelkSystemFont(9.5, QFont::DemiBold),
                                            JelkGlassTokens::success(),
                                            jelkWithOpacity(JelkGlassTokens::success(), 0.18), 6, 2));
    }
    if (!model_.effectiveBadge.isEmpty()) {
        flow->addWidget(new JelkCapsuleText(model_.effectiveBadge, jelkMonospacedFont(9.5, QFont::DemiBold),
                                            JelkGlassTokens::textSecondary(), JelkGlassTokens::surface2(), 6, 2));
    }

    // Stays null when there is nothing to offer; HeaderLayout then gives the full width to the
    // badges.
    QWidget* actions = nullptr;
    if (model_.showsActions) {
        actions = new QWidget;
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (const JelkGaugeCardActionModel& action : model_.actions) {
            auto* button = new JelkLabelButton(action.label, action.symbolName,
                                               JelkGlassButtonStyle{action.isActiveStyle}, gaugeCaption(QFont::Bold));
            // The symbol names of the three actions differ, so each button can be found by its
            // object name, whatever the language of its label.
            button->setObjectName(QString::fromStdString(action.symbolName));
            // The action is captured by value, so the click does not depend on the loop's
            // reference. Naming this as the context ends the connection when the card is
            // destroyed.
            connect(button, &QAbstractButton::clicked, this, [this, action] { perform(action); });
            row->addWidget(button);
        }
        actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    auto* header = new FlowHost;
    auto* headerLayout = new HeaderLayout(badges, actions);
    header->setLayout(headerLayout);
    // HeaderLayout made bare items, so the widgets are tied to the header here. That gives them an
    // owner, and it matters for measuring too: a QWidgetItem counts a top-level widget as empty
    // and reports no size for it.
    badges->setParent(header);
    if (actions != nullptr) {
        actions->setParent(header);
    }

    auto* gaugeHost = new FlowHost;
    auto* gaugeGrid = new JelkAdaptiveGridLayout(260, 14, 10, gaugeHost);
    for (const JelkMemoryGaugeModel& gauge : model_.gauges) {
        gaugeGrid->addWidget(gaugeView(gauge));
    }
    auto* tileHost = new FlowHost;
    auto* tileGrid = new JelkAdaptiveGridLayout(155, 8, 8, tileHost);
    for (const JelkMemoryStatTileModel& tile : model_.tiles) {
        tileGrid->addWidget(new StatTile(tile));
    }

    // Made without a parent widget, unlike outer below, because it is passed to the glass card as
    // its content.
    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(header);
    stack->addWidget(gaugeHost);
    stack->addWidget(tileHost);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new JelkGlassCard(14, 13, stack));
}

void JelkVirtualMemoryGaugeCard::perform(const JelkGaugeCardActionModel& action) {
    // The one action that goes to a window. It returns early, so the feedback handler is not
    // called for it.
    if (action.action == JelkGaugeCardActionModel::Action::diskLab) {
        JelkSuiteWidgetCommands::sendToWindow(action.kind, sourceApp_, JelkSuiteApp::vellamy, true);
        return;
    }
    JelkSuiteWidgetCommands::executeInBackground(
        action.kind, sourceApp_, JelkSuiteApp::vellamy,
        [onFeedback = onFeedback_, language = language_, en = action.successEnglish,
         tr = action.successTurkish](const JelkSuiteCommandResult& result) {
            // A host may pass no handler; the result is then dropped instead of calling an empty
            // function.
            if (onFeedback) {
                onFeedback(JelkSuiteWidgetCommands::backgroundMessage(result, en, tr, JelkSuiteApp::vellamy, language));
            }
        });
}
