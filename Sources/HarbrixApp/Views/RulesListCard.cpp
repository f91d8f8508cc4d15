// The rules list card: a search field, the profile filter's clear button, New Rule, and the list of the filtered
// rules drawn by one delegate over a model, so a list of many thousands of rules costs one row's drawing per
// visible row. A long list is filtered and searched away from the main thread (see RulesListCard).

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

// Model

BrixRuleListModel::BrixRuleListModel(QObject* parent) : QAbstractListModel(parent) {}

// The change is worked out first, while `rows_` still points into lists the model holds. With
// another language it stays empty, because the reset in the longer `setRows` replaces every row
// without reading it. The empty index passed on means that `rulesChangedInPlace` makes one when it
// next needs it.
void BrixRuleListModel::setRows(BrixSharedRules userRules, BrixSharedRules packRules, Rows rows,
                                JelkLanguage language) {
    Change change = language == language_ ? changeBetween(rows_, rows) : Change{};
    setRows(std::move(userRules), std::move(packRules), std::move(rows), language, change, {});
}

// Matches rows from the front, then from the back, and treats whatever lies between as replaced.
// Old ids A B C D against new ids A X C D give head 1 and a tail of 2, so one row is removed and
// one inserted at row 1. Two separate edits make one span that covers both, including the
// unchanged rows between them.
BrixRuleListModel::Change BrixRuleListModel::changeBetween(const Rows& oldRows, const Rows& newRows) {
    const std::size_t oldCount = oldRows.size();
    const std::size_t newCount = newRows.size();
    // Equal pointers settle it without reading the rules. Otherwise the id decides, so an edited
    // rule still counts as the same row and lands in `changed` instead of being removed and
    // inserted.
    const auto sameRule = [](const BrixRule* a, const BrixRule* b) { return a == b || a->id == b->id; };
    Change change;
    std::size_t& head = change.head;
    while (head < oldCount && head < newCount && sameRule(oldRows[head], newRows[head])) {
        ++head;
    }
    std::size_t tail = 0;
    // The tail stops where the head ended on either side, so no row is counted twice. Old ids A A
    // against new id A give head 1 and tail 0, hence one removal, and the subtractions below
    // cannot go under zero.
    while (tail < oldCount - head && tail < newCount - head &&
           sameRule(oldRows[oldCount - 1 - tail], newRows[newCount - 1 - tail])) {
        ++tail;
    }
    // Rows kept on both sides whose rule changed: their positions in the new rows.
    const auto compareKept = [&](std::size_t oldRow, std::size_t newRow) {
        // The same pointer means the same object, so the full comparison runs only for rules that
        // now live in another list.
        if (oldRows[oldRow] != newRows[newRow] && !(*oldRows[oldRow] == *newRows[newRow])) {
            change.changed.push_back(static_cast<int>(newRow));
        }
    };
    for (std::size_t i = 0; i < head; ++i) {
        compareKept(i, i);
    }
    // Counting down from `tail` yields ascending positions: with 4 new rows and a tail of 2 it
    // visits rows 2 and 3. `setRows` needs that order to join neighbouring rows into one signal.
    for (std::size_t i = tail; i > 0; --i) {
        compareKept(oldCount - i, newCount - i);
    }
    change.removed = oldCount - head - tail;
    change.inserted = newCount - head - tail;
    return change;
}

// Sorted pairs let `rulesChangedInPlace` find a row by binary search. The function touches nothing
// but the rows passed in, so the background search can run it too.
BrixRuleListModel::RowIndex BrixRuleListModel::rowIndexOf(const Rows& rows) {
    RowIndex index;
    index.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        index.emplace_back(rows[row]->id, static_cast<int>(row));
    }
    // By id, then row: the first row of an id that appears twice is found first, as in the list.
    std::sort(index.begin(), index.end());
    return index;
}

void BrixRuleListModel::setRows(BrixSharedRules userRules, BrixSharedRules packRules, Rows rows, JelkLanguage language,
                                const Change& change, RowIndex rowIndex) {
    // The old lists stay alive until the rows have been replaced.
    BrixSharedRules oldUserRules = std::exchange(userRules_, std::move(userRules));
    BrixSharedRules oldPackRules = std::exchange(packRules_, std::move(packRules));
    // `change` is ignored on this path. An empty `rowIndex` simply clears the old index, which is
    // then made again on demand.
    if (language != language_) {
        // Every row's texts change with the language.
        beginResetModel();
        rows_ = std::move(rows);
        language_ = language;
        rowOfRule_ = std::move(rowIndex);
        endResetModel();
        return;
    }
    const std::size_t head = change.head;
    // The removal comes before the insertion and both start at `head`, so the insertion position
    // needs no correction. Qt takes the last row inclusively, hence the -1: head 1 with one row
    // removed announces rows 1 to 1. The rows must change between the begin and end calls, or
    // views lose track of their positions.
    if (change.removed > 0) {
        beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + change.removed - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(head),
                    rows_.begin() + static_cast<std::ptrdiff_t>(head + change.removed));
        endRemoveRows();
    }
    // Until the assignment below, `rows_` mixes pointers into the old lists with pointers into the
    // new ones. A view that reads rows during these signals still finds live rules, since the
    // members hold the new lists and the locals above hold the old ones.
    if (change.inserted > 0) {
        beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + change.inserted - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(head),
                     rows.begin() + static_cast<std::ptrdiff_t>(head),
                     rows.begin() + static_cast<std::ptrdiff_t>(head + change.inserted));
        endInsertRows();
    }
    // The kept rows now point into the new lists.
    rows_ = std::move(rows);
    // When no row was removed or inserted, each id still sits in its old row, so an empty
    // `rowIndex` leaves the present index in place. When rows did move, the old index is wrong and
    // is replaced even by an empty one, which marks it to be made again.
    if (!rowIndex.empty() || change.removed > 0 || change.inserted > 0) {
        rowOfRule_ = std::move(rowIndex);
    }
    const std::vector<int>& changed = change.changed;
    // Joins consecutive positions into one signal each: changed rows 2, 3, 4 and 7 send 2 to 4 and
    // then 7 to 7. This runs after `rows_` was replaced, so a view that answers the signal reads
    // the new rules.
    for (std::size_t i = 0; i < changed.size();) {
        std::size_t end = i + 1;
        while (end < changed.size() && changed[end] == changed[end - 1] + 1) {
            ++end;
        }
        emit dataChanged(index(changed[i]), index(changed[end - 1]));
        i = end;
    }
}

// Looks each id up in the sorted index, which is built here once if the last change of rows left
// it empty. Ids that the filter hides are not found and are skipped. For an id shown twice only
// its first row is signalled.
void BrixRuleListModel::rulesChangedInPlace(const std::vector<JelkUUID>& ruleIDs) {
    if (rowOfRule_.empty() && !rows_.empty()) {
        rowOfRule_ = rowIndexOf(rows_);
    }
    for (const JelkUUID& id : ruleIDs) {
        const auto found = std::lower_bound(rowOfRule_.begin(), rowOfRule_.end(), id,
                                            [](const auto& entry, const JelkUUID& key) { return entry.first < key; });
        if (found != rowOfRule_.end() && found->first == id) {
            emit dataChanged(index(found->second), index(found->second));
        }
    }
}

// Callers rely on the null: they pass -1 when there is no current row, and a row number may be
// past the end by the time it is used.
const BrixRule* BrixRuleListModel::ruleAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

// A flat list: Qt asks with a valid parent for the children of a row, and rows have none.
int BrixRuleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Hands out only the rule's name, as display and accessible text. The delegate takes everything it
// draws from `ruleAt` instead, so a new detail in the row's drawing needs no role here.
QVariant BrixRuleListModel::data(const QModelIndex& index, int role) const {
    const BrixRule* found = index.isValid() ? ruleAt(index.row()) : nullptr;
    if (found == nullptr) {
        return {};
    }
    const BrixRule& rule = *found;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return jelkPlainText(rule.name);
    }
    return {};
}

// Rows

BrixRuleListModel::Rows BrixRuleListRows::rows(const BrixRuleListQuery& query,
                                               const BrixStudioPipeline::RuleSearchText* userSearchText) {
    BrixRuleListModel::Rows rows;
    const std::vector<BrixRule>& userRules = *query.userRules;
    const std::vector<BrixRule>& packRules = *query.packRules;
    // The positions reported by `forEachMatch` index into `userRules`, so the search text must
    // have been made from this very list. An empty search takes the other branch, where there is
    // nothing to scan for.
    if (userSearchText != nullptr && !query.search.empty()) {
        userSearchText->forEachMatch(userRules, query.search, [&](std::size_t position) {
            const BrixRule& rule = userRules[position];
            // The scan has matched the text only, so the profile is still to be checked here. With
            // no profile chosen every match is kept.
            if (!query.profile || rule.profileID == query.profile) {
                rows.push_back(&rule);
            }
        });
    } else {
        rows.reserve(userRules.size() + packRules.size());
        for (const BrixRule& rule : userRules) {
            if (BrixStudioPipeline::passes(rule, query.profile, query.search)) {
                rows.push_back(&rule);
            }
        }
    }
    // The search text covers the user's rules alone, so pack rules are tested one by one in either
    // case. They are appended last, which keeps them below the user's rules.
    for (const BrixRule& rule : packRules) {
        if (BrixStudioPipeline::passes(rule, query.profile, query.search)) {
            rows.push_back(&rule);
        }
    }
    return rows;
}

// Delegate

namespace {

constexpr int rowGap = 6; // the list's spacing, kept as a gap below each row

// A row of 56 pixels gives a panel of 50. Drawing and hit testing both start from this panel, so
// the gap belongs to no button.
QRect panelOf(const QRect& row) {
    return row.adjusted(0, 0, 0, -rowGap);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

} // namespace

// The model is held by reference and read directly while drawing, so it must outlive the delegate.
// Row numbers in the indexes passed in are taken as rows of this model; a proxy model between it
// and the view would break that.
BrixRuleRowDelegate::BrixRuleRowDelegate(const BrixRuleListModel& model, QColor accent, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), accent_(std::move(accent)) {}

// The one source of the row's geometry: drawing, clicks and the focus ring all use it. For a row
// at 0, 0 of 400 by 56 the middle is 24, so the switch covers x 10 to 35, edit 323 to 352 and
// remove 359 to 388, with 6 pixels between the two buttons.
QRect BrixRuleRowDelegate::partRect(const QRect& row, Part part) {
    const QRect panel = panelOf(row);
    const int middle = panel.center().y();
    switch (part) {
    case Part::toggle:
        return {panel.left() + 10, middle - 8, 26, 15};
    case Part::remove:
        return {panel.right() - 10 - 30, middle - 13, 30, 26};
    case Part::edit:
        return {panel.right() - 10 - 30 - 6 - 30, middle - 13, 30, 26};
    case Part::none:
        break;
    }
    return {};
}

BrixRuleRowDelegate::Part BrixRuleRowDelegate::partAt(const QRect& row, const QPoint& point,
                                                      const BrixRule& rule) const {
    if (rule.sourcePackID) {
        return Part::none; // pack rules are read-only: a disabled switch and no buttons
    }
    for (Part part : {Part::toggle, Part::edit, Part::remove}) {
        if (partRect(row, part).contains(point)) {
            return part;
        }
    }
    return Part::none;
}

QString BrixRuleRowDelegate::badgeText(BrixRuleAction action, JelkLanguage language) {
    // The language-independent capitals: Turkish "İzin Ver" becomes "İZIN VER".
    return QString::fromStdString(localizedTitle(action, language)).toUpper();
}

QString BrixRuleRowDelegate::scopeText(const BrixRule& rule, JelkLanguage language) {
    // Any port reads in the user's language; a number or a range is the same in every language.
    const std::string port = rule.portScope.kind == BrixPortScope::Case::anyPort ? jelkText("Any", "Tümü", language)
                                                                                 : rule.portScope.displayString();
    return jelkPlainText(rule.processPattern + " → " + rule.endpointScope.displayString() + " :" + port);
}

QString BrixRuleRowDelegate::lifetimeText(const BrixRule& rule, JelkLanguage language) {
    return QString::fromStdString("· " + rule.lifetime.localizedLabel(language));
}

// Counts below 1 give an empty text, which `paint` takes as the sign to leave the hits out and
// reserve no room for them. 1 gives "· 1 hit" and 2 gives "· 2 hits".
QString BrixRuleRowDelegate::hitsText(std::int64_t hitCount) {
    if (hitCount < 1) {
        return {};
    }
    return QString::fromStdString("· " + std::to_string(hitCount) + (hitCount == 1 ? " hit" : " hits"));
}

// The height must stay the same for every row. The list is set to uniform item sizes, and its view
// skips a new layout when a row's data changes.
QSize BrixRuleRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, rowHeight};
}

// Draws from left to right: switch, badge, then two lines of text, and for user rules the two
// buttons at the right edge. Nothing here is a widget, so each part has to be drawn where
// `partRect` puts it for clicks to land on it.
void BrixRuleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const BrixRule* found = model_.ruleAt(index.row());
    if (found == nullptr) {
        return;
    }
    const BrixRule& rule = *found;
    const JelkLanguage language = model_.language();
    const bool isPack = rule.sourcePackID.has_value();
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRect panel = panelOf(option.rect);
    jelkFillAndStrokeInside(*painter, QRectF(panel), 10, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());

    StudioSwitch::paintSwitch(*painter, QRectF(partRect(option.rect, Part::toggle)), rule.isEnabled, !isPack, accent_);

    // Action badge, 72 wide.
    const QColor badgeColour = rule.action == BrixRuleAction::deny ? JelkGlassTokens::danger() : accent_;
    const QFont badgeFont = jelkMonospacedFont(9.5, QFont::Bold);
    const QFontMetrics badgeMetrics(badgeFont);
    const QString badge = badgeText(rule.action, language);
    const int badgeLeft = panel.left() + 10 + 26 + 10;
    // The badge is as wide as its text plus 7 pixels on either side, up to 72, and is centred in a
    // column of 72. A badge of 40 starts 16 pixels in. The details therefore begin at the same x
    // in every row, whatever the action's length.
    const int badgeWidth = std::min(72, badgeMetrics.horizontalAdvance(badge) + 14);
    const QRectF badgeBox(badgeLeft + (72 - badgeWidth) / 2.0, panel.center().y() - 9, badgeWidth, 18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(badgeColour, 0.16));
    painter->drawPath(jelkCapsule(badgeBox));
    painter->setFont(badgeFont);
    painter->setPen(badgeColour);
    painter->drawText(badgeBox, Qt::AlignCenter, badge);

    // Details.
    const int detailsLeft = badgeLeft + 72 + 10;
    // Pack rows have no buttons, so their text may run on to the panel's edge. User rows stop 10
    // pixels short of the edit button.
    const int detailsRight = isPack ? panel.right() - 10 : partRect(option.rect, Part::edit).left() - 10;
    const int width = std::max(0, detailsRight - detailsLeft);
    int x = detailsLeft;
    const int titleBaseline = panel.top() + 8 + 13;
    const QFont titleFont = jelkSystemFont(12, QFont::DemiBold);
    painter->setFont(titleFont);
    painter->setPen(Qt::white);
    // 60 pixels are held back for the tag and symbols that follow the name. The lower bound of 0
    // keeps a very narrow row from asking for a negative width.
    const QString title =
        QFontMetrics(titleFont).elidedText(jelkPlainText(rule.name), Qt::ElideRight, std::max(0, width - 60));
    painter->drawText(x, titleBaseline, title);
    x += QFontMetrics(titleFont).horizontalAdvance(title) + 6;
    if (isPack) {
        const QFont tagFont = jelkMonospacedFont(8.5, QFont::Bold);
        const int tagWidth = QFontMetrics(tagFont).horizontalAdvance(QStringLiteral("PACK")) + 10;
        const QRectF tag(x, titleBaseline - 11, tagWidth, 13);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(accent_, 0.16));
        painter->drawPath(jelkCapsule(tag));
        painter->setFont(tagFont);
        painter->setPen(accent_);
        painter->drawText(tag, Qt::AlignCenter, QStringLiteral("PACK"));
        x += tagWidth + 6;
    }
    // The seal takes 10 pixels and a gap of 6, so the lock moves left when there is no seal. The
    // lock comes last on this line and need not advance `x`.
    if (rule.requireValidSignature) {
        jelkPaintSymbol(*painter, "checkmark.seal.fill", QRectF(x, titleBaseline - 10, 10, 10), accent_);
        x += 16;
    }
    if (rule.allowInLockdown) {
        jelkPaintSymbol(*painter, "lock.open.fill", QRectF(x, titleBaseline - 10, 10, 10), JelkGlassTokens::warning());
    }

    const int detailBaseline = titleBaseline + 2 + 14;
    x = detailsLeft;
    const QFont scopeFont = jelkMonospacedFont(10.5);
    const QString lifetime = lifetimeText(rule, language);
    // The count comes through the model, which may have been given its own source by
    // `setHitCount`. Reading `rule.hitCount` here would bypass that source.
    const QString hits = hitsText(model_.hitCount(rule));
    const QFont lifetimeFont = jelkSystemFont(10);
    const QFont hitsFont = jelkMonospacedFont(10);
    // The lifetime and hits are measured first, and the scope text gets what is left. With a width
    // of 300, a lifetime of 50 and hits of 40, the tail is 58 + 48 = 106 and the scope has 194
    // pixels. It gets at least 40 even in a narrow row.
    const int tail = QFontMetrics(lifetimeFont).horizontalAdvance(lifetime) + 8 +
                     (hits.isEmpty() ? 0 : QFontMetrics(hitsFont).horizontalAdvance(hits) + 8);
    painter->setFont(scopeFont);
    painter->setPen(JelkGlassTokens::textSecondary());
    const QString scope =
        QFontMetrics(scopeFont).elidedText(scopeText(rule, language), Qt::ElideRight, std::max(40, width - tail));
    painter->drawText(x, detailBaseline, scope);
    x += QFontMetrics(scopeFont).horizontalAdvance(scope) + 8;
    painter->setFont(lifetimeFont);
    painter->setPen(JelkGlassTokens::textMuted());
    painter->drawText(x, detailBaseline, lifetime);
    x += QFontMetrics(lifetimeFont).horizontalAdvance(lifetime) + 8;
    if (!hits.isEmpty()) {
        painter->setFont(hitsFont);
        painter->setPen(accent_);
        painter->drawText(x, detailBaseline, hits);
    }

    if (!isPack) {
        const JelkButtonAppearance glass = JelkGlassButtonStyle{false}.makeBody(false);
        for (Part part : {Part::edit, Part::remove}) {
            const QRectF box(partRect(option.rect, part));
            jelkFillAndStrokeInside(*painter, box, glass.cornerRadius, glass.fill, glass.border);
            // The insets leave a symbol of 12 by 12 in the button's 30 by 26.
            jelkPaintSymbol(*painter, part == Part::edit ? "pencil" : "trash", box.adjusted(9, 7, -9, -7),
                            part == Part::edit ? glass.foreground : JelkGlassTokens::danger());
        }
    }
    // The current row of a list the keyboard is in: the kit's focus ring inside the row, or around the row's button
    // that Tab went on to.
    if (option.state & QStyle::State_HasFocus) {
        // A value below 0 means the row itself has the focus, which is the only case for pack rows
        // as they have no buttons. Otherwise the number indexes `keyboardParts`, whose order must
        // match the button names the card gives to `JelkRowButtonFocus`.
        const int button = isPack ? -1 : JelkRowButtonFocus::focusedButtonOf(option.widget);
        if (button >= 0) {
            const Part part = keyboardParts[static_cast<std::size_t>(button)];
            const QRectF box(partRect(option.rect, part));
            const double radius =
                part == Part::toggle ? box.height() / 2 : JelkGlassButtonStyle{false}.makeBody(false).cornerRadius;
            jelkPaintFocusRing(*painter, box, radius);
        } else {
            jelkPaintFocusRing(*painter, QRectF(panelOf(option.rect)).adjusted(5, 5, -5, -5), 7);
        }
    }
    painter->restore();
}

// Acts when the left button is released over a part, using the same rectangles as the drawing.
// True marks the event as handled; clicks elsewhere in the row return false and start nothing.
bool BrixRuleRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const BrixRule* found = model_.ruleAt(index.row());
    if (found == nullptr) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const BrixRule rule = *found; // a copy: the action may change the model
    switch (partAt(option.rect, mouse->position().toPoint(), rule)) {
    case Part::toggle:
        emit toggleRequested(rule);
        return true;
    case Part::edit:
        emit editRequested(rule);
        return true;
    case Part::remove:
        emit deleteRequested(rule);
        return true;
    case Part::none:
        break;
    }
    return false;
}

bool BrixRuleRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (const BrixRule* found = model_.ruleAt(index.row())) {
        const BrixRule& rule = *found;
        QStringList lines;
        const JelkLanguage language = model_.language();
        // The tooltip puts into words the seal and lock symbols that `paint` draws, under the same
        // two conditions. A row with neither falls through to the base class.
        if (rule.requireValidSignature) {
            lines << jelkQText("Requires valid code signature", "Geçerli kod imzası zorunlu", language);
        }
        if (rule.allowInLockdown) {
            lines << jelkQText("Exempt during Panic Lockdown", "Tam Kilitte muaf", language);
        }
        if (!lines.isEmpty() && option.rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), lines.join('\n'), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Card

namespace {

// The rules list's view. Every row has the delegate's one height, so a row whose data changed (a new hit count, an
// edited rule) only needs drawing again: QListView would lay out every row anew, a cost that grows with the list
// (milliseconds at 100,000 rules, on every capture that changes hit counts). The item view's own handling (the
// row's repaint, editors, accessibility) still runs.
class RuleListView final : public QListView {
protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};

} // namespace

// A search handed to the background queue: the state asked for, and the rows shown when it was asked, with the
// lists they point into (kept alive for the comparison).
struct RulesListCard::Search {
    // Compared with the card's `generation_` when the result arrives, to tell whether the state
    // asked for is still the newest.
    std::uint64_t generation = 0;
    BrixRuleListQuery query;
    JelkLanguage language = JelkLanguage::en;
    // The rows are shown in another language: all of them are taken anew.
    bool languageChanged = false;
    BrixSharedRules shownUserRules;
    BrixSharedRules shownPackRules;
    BrixRuleListModel::Rows shownRows;
};

// What the background queue hands back.
struct RulesListCard::Found {
    Search search;
    BrixRuleListModel::Rows rows;
    // Holds only against `search.shownRows`, so it may be applied only while the model still shows
    // those rows.
    BrixRuleListModel::Change change;
    // Left empty when no row moved and the language is the same; `setRows` then keeps the index it
    // has.
    BrixRuleListModel::RowIndex rowIndex;
    // The search text of the query's user rules, when it was made for this search.
    std::shared_ptr<const BrixStudioPipeline::RuleSearchText> searchText;
};

// The card while it lives, for work finishing on another thread.
struct RulesListCard::Liveness {
    // Guards `card`. The worker holds it from its null check until the call is queued, and the
    // destructor takes it to clear the pointer.
    std::mutex mutex;
    RulesListCard* card = nullptr;
};

RulesListCard::RulesListCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), liveness_(std::make_shared<Liveness>()) {
    liveness_->card = this;
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);
    QHBoxLayout* header = studioRow(8);
    search_ = studioField(QString(), QString::fromStdString(viewModel_.ruleSearchText()), 12, 8, 10, 6);
    search_->setFont(jelkSystemFont(12));
    search_->addAction(jelkSymbol("magnifyingglass", JelkGlassTokens::textMuted()), QLineEdit::LeadingPosition);
    header->addWidget(search_, 1);
    auto* clear = new JelkButton(QString(), JelkGlassButtonStyle{false});
    clearFilter_ = clear;
    header->addWidget(clear);
    auto* add = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    add->setSymbolName("plus");
    newRule_ = add;
    header->addWidget(add);
    column->addLayout(header);

    model_ = new BrixRuleListModel(this);
    model_->setHitCount([this](const BrixRule& rule) { return viewModel_.ruleHitCount(rule); });
    delegate_ = new BrixRuleRowDelegate(*model_, accent, this);
    list_ = new RuleListView;
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    // Without selection, the current index alone says which rule the keys act on and where the
    // focus ring goes.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // A Tab stop: Up and Down choose a rule, Space switches it, Return edits it and Delete removes it, as the row's
    // switch and buttons do (a pack's rules stay read-only).
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setProperty("jelkFocusRadius", 10);
    // The filter sees key presses before the list view does, so Space, Return and Delete reach the
    // rule and not the view's own key handling.
    list_->installEventFilter(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_->setMouseTracking(true);
    column->addWidget(list_, 1);
    // Tab goes on from the current rule to its switch, edit and delete buttons (a pack's rule has none).
    new JelkRowButtonFocus(
        *list_,
        [this](const QModelIndex& index) {
            const BrixRule* rule = model_->ruleAt(index.row());
            // An empty list gives Tab nothing to stop at within the row.
            return rule == nullptr || rule->sourcePackID
                       ? QStringList()
                       : QStringList{QStringLiteral("toggle"), QStringLiteral("edit"), QStringLiteral("delete")};
        },
        [this](const QModelIndex& index, int button) {
            const BrixRule* found = model_->ruleAt(index.row());
            if (found == nullptr || found->sourcePackID) {
                return;
            }
            const BrixRule rule = *found; // a copy: the action may change the model
            // `button` is the position in the list of names returned above, so that list and
            // `keyboardParts` must keep the same order: toggle, edit, delete.
            switch (BrixRuleRowDelegate::keyboardParts[static_cast<std::size_t>(button)]) {
            case BrixRuleRowDelegate::Part::toggle:
                emit delegate_->toggleRequested(rule);
                break;
            case BrixRuleRowDelegate::Part::edit:
                emit delegate_->editRequested(rule);
                break;
            case BrixRuleRowDelegate::Part::remove:
                emit delegate_->deleteRequested(rule);
                break;
            case BrixRuleRowDelegate::Part::none:
                break;
            }
        });

    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(12, 14, content));

    // `textEdited` is sent for the user's typing but not for `setText`, so the text that `refresh`
    // writes back does not return here as a new search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& value) { viewModel_.setRuleSearchText(value.toStdString()); });
    connect(clear, &QAbstractButton::clicked, this, [this] { viewModel_.setSelectedRuleProfileFilter(std::nullopt); });
    connect(add, &QAbstractButton::clicked, this, [this] { viewModel_.openNewRuleEditor(std::nullopt); });
    connect(delegate_, &BrixRuleRowDelegate::toggleRequested, this,
            [this](const BrixRule& rule) { viewModel_.toggleRuleEnabled(rule); });
    connect(delegate_, &BrixRuleRowDelegate::editRequested, this, [this](const BrixRule& rule) {
        // The rule is set before the sheet is requested, so whatever opens on that request already
        // finds the rule to edit.
        viewModel_.setEditingRule(rule);
        viewModel_.setIsRuleSheetPresented(true);
    });
    connect(delegate_, &BrixRuleRowDelegate::deleteRequested, this,
            [this](const BrixRule& rule) { viewModel_.deleteRule(rule); });
    // All five signals lead to the same `refresh`, which compares the whole state asked for. A
    // signal that leaves the rows alone therefore costs only the texts and that comparison.
    for (auto signal :
         {&BrixStudioViewModel::rulesChanged, &BrixStudioViewModel::settingsChanged,
          &BrixStudioViewModel::ruleSearchTextChanged, &BrixStudioViewModel::selectedRuleProfileFilterChanged,
          &BrixStudioViewModel::languageChanged}) {
        connect(&viewModel_, signal, this, [this] { refresh(); });
    }
    // New hit counts redraw their rows only.
    connect(&viewModel_, &BrixStudioViewModel::ruleHitsChanged, model_, &BrixRuleListModel::rulesChangedInPlace);
    refresh();
}

bool RulesListCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_ || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
    const BrixRule* current = model_->ruleAt(row);
    // The keypad modifier is let through so that the keypad's Enter works like Return. With Ctrl,
    // Shift or another modifier the key goes on to the list unchanged.
    if (current == nullptr || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QWidget::eventFilter(watched, event);
    }
    // A copy, since the signals below can change the model and free the rule that `current` points
    // to.
    const BrixRule rule = *current;
    switch (key->key()) {
    case Qt::Key_Space:
        // For a pack's rule the key is still consumed, so it does nothing instead of falling
        // through to the view.
        if (!rule.sourcePackID) {
            emit delegate_->toggleRequested(rule);
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!rule.sourcePackID && !key->isAutoRepeat()) {
            emit delegate_->editRequested(rule);
        }
        return true;
    case Qt::Key_Delete:
        // Auto-repeat is ignored so that holding the key down removes one rule; otherwise each
        // repeat would delete whichever rule had become current.
        if (!rule.sourcePackID && !key->isAutoRepeat()) {
            emit delegate_->deleteRequested(rule);
        }
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Taking the lock waits for a worker that is just queueing its result. Later workers find null and
// drop theirs; the `Liveness` object itself survives as long as any of them holds it.
RulesListCard::~RulesListCard() {
    std::lock_guard guard(liveness_->mutex);
    liveness_->card = nullptr;
}

// Brings the texts up to date, then decides whether the rows need making and on which thread. It
// runs on every signal connected in the constructor, so it must be cheap when nothing relevant
// changed.
void RulesListCard::refresh() {
    const JelkLanguage language = viewModel_.language();
    search_->setPlaceholderText(jelkQText("Search rules…", "Kural ara…", language));
    const QString typed = QString::fromStdString(viewModel_.ruleSearchText());
    // Setting a field's text moves its cursor to the end, so it is written only when it differs.
    // Otherwise typing in the middle of a word would throw the cursor off at each key.
    if (search_->text() != typed) {
        search_->setText(typed);
    }
    clearFilter_->setText(jelkQText("Clear Profile Filter", "Filtreyi Temizle", language));
    clearFilter_->setVisible(viewModel_.selectedRuleProfileFilter().has_value());
    newRule_->setText(jelkQText("New Rule", "Yeni Kural", language));
    // The user's rules, then the enabled packs' rules, filtered by profile and search text (as filteredRules()).
    Asked asked{viewModel_.sharedRules(), viewModel_.settings().enabledPackIDs, viewModel_.selectedRuleProfileFilter(),
                BrixStudioPipeline::normalizedSearch(viewModel_.ruleSearchText()), language};
    // The rule list is compared by pointer, not rule by rule, which keeps this quick for long
    // lists. A list replaced by an equal one counts as a change, and `changeBetween` then finds
    // that no row differs.
    if (lastAsked_ && *lastAsked_ == asked) {
        return; // another setting changed: the rows are the same
    }
    // A copy, because the parts of `asked` are moved into the query below.
    lastAsked_ = asked;
    // The pack rules are put in a fresh list each time, so their pointers differ from the rows
    // shown even when no pack changed. `changeBetween` matches them by id and value.
    BrixRuleListQuery query{
        std::move(asked.rules),
        std::make_shared<const std::vector<BrixRule>>(PrivacyRulePacks::activePackRules(asked.packIDs)),
        std::move(asked.profile),
        std::move(asked.search),
    };
    // Whatever is still being made is for an older state now.
    ++generation_;
    const std::shared_ptr<BrixStudioWorkQueue>& queue = viewModel_.environment().backgroundQueue;
    // The limit counts all rules before filtering: 4,900 user rules and 200 pack rules make 5,100
    // and go to the background, however few match. Without a queue everything is done here.
    if (query.userRules->size() + query.packRules->size() <= synchronousRuleLimit || !queue) {
        // A search waiting to start is dropped. One already running cannot be stopped, but its
        // generation is now old and `searchFinished` will not show its rows.
        waiting_.reset();
        // Removing and inserting rows can move the scroll position, so it is read before and set
        // again after. Qt limits the value to the new range if the list became shorter.
        const int scroll = list_->verticalScrollBar()->value();
        BrixRuleListModel::Rows rows = BrixRuleListRows::rows(query, nullptr);
        BrixSharedRules shown = model_->userRules();
        model_->setRows(std::move(query.userRules), std::move(query.packRules), std::move(rows), language);
        list_->verticalScrollBar()->setValue(scroll);
        if (queue && shown && shown->size() > synchronousRuleLimit) {
            // A long list shown before (all rules deleted at once, say) is freed on the background queue.
            queue->post([shown]() mutable { shown.reset(); });
        }
        return;
    }
    Search search{generation_, std::move(query), language, false, model_->userRules(), model_->packRules(), {}};
    // Each newer state overwrites the one waiting, so fast typing leaves at most one search
    // running and one to follow, for the latest text.
    if (searching_) {
        // The rows shown are taken when this search starts.
        waiting_ = std::make_unique<Search>(std::move(search));
        return;
    }
    // Copies the row pointers, so the worker compares against a fixed snapshot and never reads the
    // model. The two list references taken above keep those pointers valid.
    search.shownRows = model_->rows();
    startSearch(std::move(search));
}

void RulesListCard::startSearch(Search search) {
    searching_ = true;
    // Decided at the start and not when the search was asked for, since the model's language may
    // have changed while it waited.
    search.languageChanged = search.language != model_->language();
    std::shared_ptr<const BrixStudioPipeline::RuleSearchText> searchText;
    // The same list by pointer means that the text's positions still fit. For any other list the
    // worker makes a new one.
    if (searchTextRules_ == search.query.userRules) {
        searchText = searchText_;
    }
    // The lambda captures `liveness` and not the card, which may be gone before the work runs.
    // Everything else it reads is in `search`, so no member of the card is touched off the main
    // thread.
    viewModel_.environment().backgroundQueue->post(
        [liveness = liveness_, searchText, search = std::make_shared<Search>(std::move(search))]() mutable {
            Found found;
            if (!searchText && !search->query.search.empty()) {
                // Made once per rule list: the next keys typed only scan it.
                found.searchText = std::make_shared<const BrixStudioPipeline::RuleSearchText>(*search->query.userRules);
                searchText = found.searchText;
            }
            found.rows = BrixRuleListRows::rows(search->query, searchText.get());
            found.change = BrixRuleListModel::changeBetween(search->shownRows, found.rows);
            if (search->languageChanged || found.change.removed > 0 || found.change.inserted > 0) {
                // Otherwise every rule keeps its row, and the model its index.
                found.rowIndex = BrixRuleListModel::rowIndexOf(found.rows);
            }
            // The search travels back with the result because `found.rows` points into its lists.
            // Moving it leaves the rules where they are, as the lists are held by shared pointers.
            found.search = std::move(*search);
            auto delivered = std::make_shared<Found>(std::move(found));
            std::lock_guard guard(liveness->mutex);
            if (liveness->card != nullptr) {
                // Qt drops the queued call when the card is destroyed before it runs.
                RulesListCard* card = liveness->card;
                // The queued connection runs `searchFinished` in the card's own thread, from its
                // event loop, so the worker never calls into the widget itself.
                QMetaObject::invokeMethod(
                    card, [card, delivered] { card->searchFinished(std::move(*delivered)); }, Qt::QueuedConnection);
            }
        });
}

void RulesListCard::searchFinished(Found found) {
    searching_ = false;
    // Kept even if the rows turn out to be outdated: it belongs to the rule list, not to the words
    // searched, so a following search over the same list can use it. The list is copied here
    // because it may be moved into the model below.
    if (found.searchText) {
        searchTextRules_ = found.search.query.userRules;
        searchText_ = std::move(found.searchText);
    }
    // An equal generation also proves that the model still shows the rows `found.change` was made
    // against, because `refresh` raises the number before any other change of rows. Applying the
    // change to different rows would remove and insert at wrong positions.
    if (found.search.generation == generation_) {
        const int scroll = list_->verticalScrollBar()->value();
        model_->setRows(std::move(found.search.query.userRules), std::move(found.search.query.packRules),
                        std::move(found.rows), found.search.language, found.change, std::move(found.rowIndex));
        list_->verticalScrollBar()->setValue(scroll);
    }
    // The lists this search held (the rows shown before, a rule list since replaced) are freed on the background
    // queue: a long list takes a while to free.
    viewModel_.environment().backgroundQueue->post(
        [held = std::make_shared<Search>(std::move(found.search))]() mutable { held.reset(); });
    // The waiting search gets the rows shown now, which may have been replaced a moment ago.
    // `waiting_` is emptied before the start, so the search is not run twice.
    if (waiting_) {
        Search next = std::move(*waiting_);
        waiting_.reset();
        next.shownUserRules = model_->userRules();
        next.shownPackRules = model_->packRules();
        next.shownRows = model_->rows();
        startSearch(std::move(next));
    }
}
