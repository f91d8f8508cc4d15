/*
 * Builds four sections of the AI settings card as Qt widgets: quick picks, the model list, the
 * own-key and provider choice, and the advanced fields. Constructors create the lasting widgets
 * and connect their signals once; sync() then copies the card's language, config, rows and UI
 * state into them and rebuilds the tiles, chips and rows. Input travels the other way: handlers
 * write to the card, its config or its UI state, and the rebuilt parts show the result at the next
 * sync(). The sections keep a reference to the card, so it must outlive them. Three of them sit in
 * a disclosure, and while that is closed sync() stops after the title.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAICardSections.h"

#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAIUnifiedSettingsCard.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The bytes are read as UTF-8, so the Turkish letters and symbols kept in std::string survive the
// conversion.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
// opacity 0.8 ends at 0.4, while an opaque one ends at exactly 0.8. The colour is taken by value,
// so the caller's copy keeps its alpha.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Maps the tint named by the model data to a drawable colour. The accent is the one entry that
// depends on the card, so it is passed in; the others come from the shared tokens.
QColor tintColor(JelkAICardTint tint, const QColor& accent) {
    switch (tint) {
    case JelkAICardTint::accent:
        return accent;
    case JelkAICardTint::accentCyan:
        return JelkGlassTokens::accentCyan();
    case JelkAICardTint::success:
        return JelkGlassTokens::success();
    case JelkAICardTint::warning:
        return JelkGlassTokens::warning();
    case JelkAICardTint::danger:
        return JelkGlassTokens::danger();
    // Leaves the switch for the final return, which also gives a colour for a value outside the
    // listed enumerators. With no default label, the compiler can still warn when a new tint is
    // added and not handled.
    case JelkAICardTint::textSecondary:
        break;
    }
    return JelkGlassTokens::textSecondary();
}

// The layout starts without an owner. The caller has to hand it to another layout with addLayout()
// or to a widget with setLayout(); at that moment the widgets already added to it get their
// parent.
QHBoxLayout* hbox(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Passing the owner to the constructor installs the layout on it at once, so the owner must not
// have a layout yet: Qt keeps the first one and refuses the second.
QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

// Labels keep the window-text role even inside a button (a button's children otherwise draw in its button-text
// colour).
QLabel* label(double size, QFont::Weight weight, const QColor& color, bool wraps = false) {
    QLabel* view = jelkPlainLabel(QString(), jelkSystemFont(size, weight), color, wraps);
    view->setForegroundRole(QPalette::WindowText);
    return view;
}

QLabel* symbol(std::string_view name, double size, const QColor& color) {
    auto* view = new QLabel;
    view->setPixmap(jelkSymbolPixmap(name, size, color, 2.0));
    // The frame is rounded up to whole pixels, so a size of 12.5 would give a 13 × 13 label and
    // the symbol would not be cut at its edge.
    view->setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    return view;
}

// Swaps just the picture; the label keeps its fixed size. The size given here therefore has to
// match the one the label was created with, as the 12-point credits symbol does with its 12 × 12
// label.
void setSymbol(QLabel* view, std::string_view name, double size, const QColor& color) {
    view->setPixmap(jelkSymbolPixmap(name, size, color, 2.0));
}

// Removes every item of the layout; the widgets go later, since one of them may be the button whose click is being
// handled right now.
void clearNestedLayout(QLayout* layout) {
    // takeAt(0) moves the remaining items up, so the loop takes the first one until the layout is
    // empty. The layout itself stays installed and can be filled again by the caller.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The old widget leaves the screen and its parent at once, although its deletion waits
            // for the event loop. Otherwise it could still be painted over its replacement, or be
            // found under the same object name.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout is emptied before it is deleted below, because deleting a layout
            // does not delete the widgets it arranges. Spacers and stretches match neither branch
            // and are simply deleted.
            clearNestedLayout(inner);
        }
        // takeAt() passes ownership of the item to the caller. For a nested layout the item is the
        // layout itself; for a widget it is a wrapper, whose deletion leaves the widget alone.
        delete item;
    }
}

// Writes to the field when the text really differs, since setText() moves the cursor to the end
// and drops the selection and the undo history. After a keystroke has been stored in the state,
// sync() finds equal texts here, and the user can go on typing in the middle of a word.
void setTextIfChanged(QLineEdit* field, const QString& text) {
    if (field->text() != text) {
        field->setText(text);
    }
}

// A capsule label: the text in the tint on the tint at `fillOpacity`, padded; optionally bordered. Its one line
// keeps its natural width unless it is made to shrink (shrinkable()), and is then cut with an ellipsis.
class CapsuleLabel : public QLabel {
public:
    // The tint serves three purposes: at full strength for the text, scaled by `fillOpacity` for
    // the background and, if `borderOpacity` is given, scaled by that for the border.
    CapsuleLabel(const QString& text, const QColor& tint, double size, QFont::Weight weight, double fillOpacity,
                 QMarginsF padding, std::optional<double> borderOpacity = std::nullopt)
        : tint_(tint), fillOpacity_(fillOpacity), borderOpacity_(borderOpacity) {
        setTextFormat(Qt::PlainText);
        setFont(jelkSystemFont(size, weight));
        // Contents margins are whole pixels, so fractional padding is rounded, halves away from
        // zero: the quick-pick badge's 6.5 becomes 7 on the left and right. sizeHint() of QLabel
        // includes these margins, which is how the padding gets into the capsule's size.
        setContentsMargins(static_cast<int>(std::round(padding.left())), static_cast<int>(std::round(padding.top())),
                           static_cast<int>(std::round(padding.right())),
                           static_cast<int>(std::round(padding.bottom())));
        setText(text);
        jelkSetLabelColor(this, tint);
        setForegroundRole(QPalette::WindowText);
        // A fixed policy keeps the layout from stretching or squeezing the capsule; shrinkable()
        // relaxes the horizontal part later.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Lets the layout narrow the capsule down to `keptPrefix` and an ellipsis.
    void shrinkable(const QString& keptPrefix) {
        // The stored prefix also acts as the switch for minimumSizeHint(). The layout has cached
        // the old size hints, so updateGeometry() must follow the change. Calling this again with
        // another prefix, as after a change of language, replaces the old limit.
        keptPrefix_ = keptPrefix;
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        updateGeometry();
    }
    // Gives the least width the layout may use. Without a kept prefix that is the natural width,
    // so the text stays whole.
    QSize minimumSizeHint() const override {
        if (!keptPrefix_) {
            return sizeHint();
        }
        const QMargins margins = contentsMargins();
        const int shortest = QFontMetrics(font()).horizontalAdvance(*keptPrefix_ + QStringLiteral("…"));
        // The smaller of two widths wins, so a short text never asks for more room than it fills.
        // With 9-pixel margins, a prefix and ellipsis 50 wide and a natural width of 140, the
        // minimum is 9 + 50 + 9 + 1 = 69; with a natural width of 60 it stays 60.
        return {std::min(sizeHint().width(), margins.left() + shortest + margins.right() + 1), sizeHint().height()};
    }

protected:
    // Replaces QLabel's painting completely, because QLabel would clip a long line instead of
    // shortening it. text() keeps the full string; the ellipsis exists just in what is drawn.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // A radius of half the height makes the ends semicircles at whatever height the font
        // produces. An invalid colour is passed when no border opacity was given.
        jelkFillAndStrokeInside(painter, rect(), height() / 2.0, withOpacity(tint_, fillOpacity_),
                                borderOpacity_ ? withOpacity(tint_, *borderOpacity_) : QColor());
        const QRect content = contentsRect();
        painter.setFont(font());
        painter.setPen(tint_);
        // The text is measured against one pixel more than the content width, so that rounding in
        // the font metrics does not put an ellipsis on a label that has its natural width.
        painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetrics(font()).elidedText(text(), Qt::ElideRight, content.width() + 1));
    }

private:
    QColor tint_;
    double fillOpacity_;
    // Unset means no border, which differs from an opacity of 0.
    std::optional<double> borderOpacity_;
    // Unset means that the capsule may not be narrowed.
    std::optional<QString> keptPrefix_;
};

// Plain text of the card held to `lines` lines, the last cut with an ellipsis; long words break anywhere. It asks
// for its natural width but can be narrowed to nothing, so it never widens its row.
JelkFittedText* fittedText(double size, QFont::Weight weight, const QColor& color, int lines) {
    return new JelkFittedText(QString(), jelkSystemFont(size, weight), color, lines);
}

// The rows' chip: 10 points medium in the tint, on the tint at 0.14, padded 6 × 2.
QLabel* chip(const QString& text, const QColor& tint) {
    return new CapsuleLabel(text, tint, 10, QFont::Medium, 0.14, QMarginsF(6, 2, 6, 2));
}

// A button drawn as a rounded rectangle with a fill and a 1-point border inside, holding a layout of labels that
// let clicks through to it: the whole rectangle is the click target.
class TileButton : public QAbstractButton {
public:
    TileButton(double radius, QWidget* parent = nullptr) : QAbstractButton(parent), radius_(radius) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // Takes both colours together and schedules one repaint; the geometry does not depend on them.
    void setColors(QColor fill, QColor border) {
        fill_ = std::move(fill);
        border_ = std::move(border);
        update();
    }
    // After the content is in place: its widgets pass mouse events to the tile.
    void seal() {
        // findChildren() searches the whole subtree, so labels inside nested hosts are covered
        // too, but just those that exist and are parented at this moment. Nested layouts must
        // therefore already be added to the tile's layout; a widget added later would take the
        // clicks that fall on it.
        for (QWidget* child : findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    // The size follows the installed layout, so the tile grows with its texts; the constants apply
    // as long as no layout is set.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(40, 20); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(10, 10); }
    // Wrapped text gets taller as the tile gets narrower. Passing the question on to the layout
    // lets the surrounding layout give the tile the height its texts need at the actual width; -1
    // is Qt's answer for a widget without such a dependency.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        jelkFillAndStrokeInside(painter, rect(), radius_, fill_, border_);
    }

private:
    double radius_;
    // Starting colours for a tile that has not been given any; they equal the unselected look used
    // by the sections.
    QColor fill_ = JelkGlassTokens::surface1();
    QColor border_ = JelkGlassTokens::borderSubtle();
};

// The header of a collapsible card: a chevron in a 12-point frame, the title, and empty space, all clickable.
class DisclosureHeader : public QAbstractButton {
public:
    DisclosureHeader() {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The title is kept as the button's own text, which both sizeHint() and paintEvent() read. A
    // new title can change the wanted width, hence updateGeometry(); the chevron and the text
    // colour need the repaint.
    void setState(const QString& title, bool expanded) {
        setText(title);
        expanded_ = expanded;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(jelkSystemFont(12, QFont::DemiBold));
        // 12 for the chevron's frame, 7 for the gap, then the title. paintEvent() starts the text
        // at 19, the sum of the first two, so these numbers have to change together. Rounding up
        // keeps the last letter from being cut.
        return {static_cast<int>(std::ceil(12 + 7 + metrics.horizontalAdvance(text()))),
                static_cast<int>(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double h = height();
        // The symbol is 10 points wide and starts at 1, which centres it in its 12-point frame.
        // Vertically it is centred in the widget: at a height of 16 it starts at 3.
        jelkPaintSymbol(painter, expanded_ ? "chevron.down" : "chevron.right", QRectF(1, (h - 10) / 2, 10, 10),
                        JelkGlassTokens::textSecondary());
        painter.setFont(jelkSystemFont(12, QFont::DemiBold));
        painter.setPen(expanded_ ? JelkGlassTokens::textPrimary() : JelkGlassTokens::textSecondary());
        const QRectF textRect(19, 0, width() - 19, h);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textRect.width())));
    }

private:
    bool expanded_ = false;
};

// A category chip of the model list: the selected one semibold in black 0.9 on the accent, the others medium in
// textPrimary on surface2 with a borderSubtle border; 11 points, padded 10 × 4.5, in a capsule.
class CategoryChip : public QAbstractButton {
public:
    // The selection is fixed for the chip's lifetime. When the category changes, the model list's
    // sync() creates new chips instead of updating these.
    CategoryChip(const QString& title, bool selected, const QColor& accent) : selected_(selected), accent_(accent) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The 20 and the 9 are the padding of both sides together: 2 × 10 across and 2 × 4.5 down.
        // The metrics come from the font for the chip's own state, so a selected chip is measured
        // in semibold.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 20)),
                static_cast<int>(std::ceil(metrics.height() + 9))};
    }
    // Hides QWidget::font(), which is not virtual, so this version is used when the call is made
    // on a CategoryChip, as in the two methods of this class. Measuring and painting thus share
    // one font without setFont() being called.
    QFont font() const { return jelkSystemFont(11, selected_ ? QFont::DemiBold : QFont::Medium); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (selected_) {
            painter.fillPath(jelkCapsule(QRectF(rect())), accent_);
        } else {
            jelkFillAndStrokeInside(painter, rect(), height() / 2.0, JelkGlassTokens::surface2(),
                                    JelkGlassTokens::borderSubtle());
        }
        painter.setFont(font());
        painter.setPen(selected_ ? QColor::fromRgbF(0, 0, 0, 0.9F) : JelkGlassTokens::textPrimary());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool selected_;
    QColor accent_;
};

// A plain symbol button (the search field's clear button).
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string name, double size, QColor color) : name_(std::move(name)), size_(size), color_(color) {
        setCursor(Qt::PointingHandCursor);
        // Leaves one pixel free on each side of the symbol, matching the (1, 1) origin in
        // paintEvent(): a 12-point symbol makes a 14 × 14 button, all of it clickable.
        setFixedSize(static_cast<int>(std::ceil(size)) + 2, static_cast<int>(std::ceil(size)) + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        jelkPaintSymbol(painter, name_, QRectF(1, 1, size_, size_), color_);
    }

private:
    std::string name_;
    double size_;
    QColor color_;
};

// The vertical stack of a glass card's content.
QWidget* glassCardAround(QWidget* content, double padding, double radius, QWidget* owner) {
    auto* outer = vbox(owner, 0);
    auto* card = new JelkGlassCard(padding, radius, content);
    outer->addWidget(card);
    return card;
}

} // namespace

// Disclosure

JelkAICardDisclosure::JelkAICardDisclosure(const char* objectNamePrefix, QWidget* parent) : QWidget(parent) {
    // The header and the body share one stack inside the card. The body is created without a
    // layout: the section that owns the disclosure installs one on body() and fills it.
    auto* content = new QWidget;
    stack_ = vbox(content, 0);
    auto* header = new DisclosureHeader;
    // The prefix gives both parts findable names: "aiOwnKey" leads to "aiOwnKeyHeader" and
    // "aiOwnKeyBody".
    header->setObjectName(QString(objectNamePrefix) + "Header");
    header_ = header;
    body_ = new QWidget;
    body_->setObjectName(QString(objectNamePrefix) + "Body");
    stack_->addWidget(header_);
    stack_->addWidget(body_);
    // Starts closed, in line with the header's initial `expanded_ = false`, until the first
    // setState() says otherwise.
    body_->hide();
    glassCardAround(content, 12, 14, this);
}

// The single place where the disclosure opens or closes. A click on the header does not call it
// directly: the section's handler flips a flag in the UI state, and sync() brings the new value
// here.
void JelkAICardDisclosure::setState(const QString& title, bool expanded) {
    // The cast holds because the constructor stores nothing but a DisclosureHeader in header_.
    static_cast<DisclosureHeader*>(header_)->setState(title, expanded);
    stack_->setSpacing(expanded ? 12 : 0);
    body_->setVisible(expanded);
}

// Quick picks

JelkAICardQuickPicks::JelkAICardQuickPicks(JelkAIUnifiedSettingsCard& card) : card_(card) {
    auto* content = new QWidget;
    auto* column = vbox(content, 11);
    // The row's items are aligned to its top one by one: a layout aligned as a whole would get the height of its
    // size hint, not the height its wrapped subtitle needs at the width it is given.
    auto* header = hbox(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = label(13.5, QFont::Bold, JelkGlassTokens::textPrimary());
    subtitle_ = label(11.5, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    // The titles take the spare width through their stretch factor, while the capsule beside them
    // keeps the width it asks for.
    header->addLayout(titles, 1);
    header->addSpacing(6);
    auto* active =
        new CapsuleLabel(QString(), card_.accentColor_, 11, QFont::DemiBold, 0.14, QMarginsF(9, 4, 9, 4), 0.35);
    active->setObjectName("aiActiveModel");
    // Kept under its base type; sync() casts it back to CapsuleLabel, so no other kind of label
    // may be stored here.
    active_ = active;
    header->addWidget(active_, 0, Qt::AlignTop);
    column->addLayout(header);
    grid_ = new QGridLayout;
    grid_->setSpacing(8);
    // Equal stretch factors divide the spare width evenly between the two columns. They belong to
    // the grid and not to its items, so they remain when sync() clears the tiles.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    column->addLayout(grid_);
    notice_ = label(11, QFont::Normal, JelkGlassTokens::warning(), true);
    notice_->setObjectName("aiSelectionNotice");
    column->addWidget(notice_);
    glassCardAround(content, 16, 14, this);
}

// Refreshes the fixed labels, then discards the tiles and builds them again, because their texts,
// their badges and the selected look may all have changed.
void JelkAICardQuickPicks::sync() {
    const JelkLanguage language = card_.language();
    // One copy of the config serves the whole pass, so the active name and the selection marks are
    // judged by the same values.
    const JelkAIConfig config = card_.config_.value();
    const QColor accent = card_.accentColor_;
    title_->setText(jelkQText("2. Quick Model Selection", "2. Hızlı Model Seçimi", language));
    subtitle_->setText(jelkQText("Not sure which to pick? Auto selects the best model for each task.",
                                 "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer.", language));
    // The configured model is the host's text: shown as it stands, control characters made visible. The one line
    // is cut at its end when the header has no room for it, down to "Active: …".
    const QString activePrefix = jelkQText("Active", "Aktif", language) + ": ";
    active_->setText(activePrefix + jelkPlainText(jelkActiveModelName(card_.rows(), config)));
    // Repeated on each pass because the prefix depends on the language: the narrowest form has to
    // keep "Active: " or "Aktif: " as it is now shown.
    static_cast<CapsuleLabel*>(active_)->shrinkable(activePrefix);

    clearNestedLayout(grid_);
    const auto tiles = jelkQuickPickTiles(card_.rows(), language);
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        const auto& tile = tiles[index];
        const bool selected = jelkIsRowSelected(tile.row, config);
        auto* button = new TileButton(11);
        button->setObjectName(QStringLiteral("aiQuickPick_%1").arg(static_cast<int>(tile.kind)));
        // A floor that keeps tiles with short descriptions from collapsing; longer content can
        // still make a tile taller.
        button->setMinimumHeight(84);
        button->setColors(selected ? withOpacity(accent, 0.16) : JelkGlassTokens::surface1(),
                          selected ? withOpacity(accent, 0.8) : JelkGlassTokens::borderSubtle());
        auto* column = vbox(button, 5, QMargins(11, 11, 11, 11));
        auto* top = hbox(6);
        auto* title = fittedText(12.5, QFont::DemiBold, JelkGlassTokens::textPrimary(), 1);
        title->setText(qs(tile.title));
        top->addWidget(title, 1);
        top->addSpacing(4);
        // The selected state takes over the badge: its text and colour replace the ones supplied
        // with the tile, so a tile carries one badge at a time.
        const QColor badgeColor = selected ? JelkGlassTokens::success() : tintColor(tile.badgeTint, accent);
        const QString badgeText = selected ? "✓ " + jelkQText("Selected", "Seçili", language) : qs(tile.badge);
        auto* badge = new CapsuleLabel(badgeText, badgeColor, 10, QFont::DemiBold, 0.15, QMarginsF(6.5, 2, 6.5, 2));
        badge->setObjectName("aiQuickPickBadge");
        top->addWidget(badge);
        column->addLayout(top);
        auto* description = fittedText(11, QFont::Normal, JelkGlassTokens::textSecondary(), 2);
        description->setObjectName("aiQuickPickDescription");
        description->setText(qs(tile.description));
        column->addWidget(description);
        // The stretch takes up the spare height, which pushes the model name to the bottom edge
        // and lines the names up across a row whose descriptions differ in length.
        column->addStretch(1);
        auto* name = fittedText(10.5, QFont::Medium, JelkGlassTokens::textMuted(), 1);
        name->setText(jelkPlainText(tile.row.displayName));
        column->addWidget(name);
        // Comes last, once the nested row and the labels all belong to the button.
        button->seal();
        // The handler needs its own copy of the row, since `tiles` is gone when this method
        // returns and the click comes later.
        const JelkUnifiedModelRowItem row = tile.row;
        QObject::connect(button, &QAbstractButton::clicked, &card_,
                         [card = &card_, row] { card->applyModelSelection(row); });
        // Fills the grid from left to right, two tiles to a row: index 3 goes to row 1, column 1,
        // and index 4 to row 2, column 0.
        grid_->addWidget(button, static_cast<int>(index / 2), static_cast<int>(index % 2));
    }

    const auto& notice = card_.uiState().selectionNotice();
    // Hidden while there is no notice, so the empty label takes no room; the text is cleared too,
    // and an old message cannot reappear.
    notice_->setVisible(notice.has_value());
    notice_->setText(notice ? qs(*notice) : QString());
}

// All models

JelkAICardAllModels::JelkAICardAllModels(JelkAIUnifiedSettingsCard& card) : card_(card) {
    auto* outer = vbox(this, 0);
    disclosure_ = new JelkAICardDisclosure("aiAllModels");
    outer->addWidget(disclosure_);
    QObject::connect(disclosure_->header(), &QAbstractButton::clicked, &card_,
                     [card = &card_] { card->uiState().setShowAllModels(!card->uiState().showAllModels()); });

    auto* body = vbox(disclosure_->body(), 10);
    auto* searchPanel = new JelkRoundedPanel(9, JelkGlassTokens::surface2(), JelkGlassTokens::borderSubtle());
    auto* searchRow = hbox(6);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchPanel->setLayout(searchRow);
    searchRow->addWidget(symbol("magnifyingglass", 12, JelkGlassTokens::textMuted()));
    search_ = new QLineEdit;
    search_->setObjectName("aiSearchField");
    search_->setFrame(false);
    search_->setFont(jelkSystemFont(12));
    search_->setStyleSheet("QLineEdit { background: transparent; border: none; color: rgba(255,255,255,245); }");
    searchRow->addWidget(search_, 1);
    clearSearch_ = new SymbolButton("xmark.circle.fill", 12, JelkGlassTokens::textMuted());
    clearSearch_->setObjectName("aiSearchClear");
    searchRow->addWidget(clearSearch_);
    body->addWidget(searchPanel);
    // textEdited is sent for the user's changes and not for setText(), so the text that sync()
    // writes into the field does not come back here as a new query.
    QObject::connect(search_, &QLineEdit::textEdited, &card_,
                     [card = &card_](const QString& text) { card->uiState().setSearchQuery(text.toStdString()); });
    QObject::connect(clearSearch_, &QAbstractButton::clicked, &card_,
                     [card = &card_] { card->uiState().setSearchQuery(""); });

    auto* chipsHost = new JelkCreditsFlowRow(6, 6);
    // The flow layout is kept because sync() empties and refills the chips, while their host stays
    // in the body.
    chips_ = chipsHost->flow();
    body->addWidget(chipsHost);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("aiModelList");
    // The list takes the width of the viewport, so its rows shorten or wrap their texts instead of
    // running out sideways, where no scroll bar is offered.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,72); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    scroll_->setMinimumHeight(160);
    scroll_->setMaximumHeight(260);
    auto* listHost = new QWidget;
    list_ = vbox(listHost, 6, QMargins(0, 2, 0, 2));
    // The list's layout is installed before this call; Qt requires that order for the contents to
    // show up.
    scroll_->setWidget(listHost);
    body->addWidget(scroll_);
    empty_ = label(11.5, QFont::Normal, JelkGlassTokens::textMuted(), true);
    empty_->setObjectName("aiNoModels");
    empty_->setContentsMargins(0, 12, 0, 12);
    body->addWidget(empty_);
}

void JelkAICardAllModels::sync() {
    const JelkLanguage language = card_.language();
    auto& state = card_.uiState();
    const auto& rows = card_.rows();
    // The title counts all the rows, not those that match the filter, so the number stays put
    // while the user searches.
    disclosure_->setState(qs(jelkAllModelsTitle(rows.size(), language)), state.showAllModels());
    if (!state.showAllModels()) {
        return; // closed: only the header is kept up to date
    }
    const QColor accent = card_.accentColor_;
    search_->setPlaceholderText(jelkQText("Search models (ChatGPT, Claude, Gemini, free…)",
                                          "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)", language));
    setTextIfChanged(search_, qs(state.searchQuery()));
    clearSearch_->setVisible(!state.searchQuery().empty());

    // The chips are rebuilt on each pass, since the language, the selection and the accent are
    // fixed when a chip is constructed.
    clearNestedLayout(chips_);
    for (const auto category : allCases<JelkAIModelFilterCategory>()) {
        auto* button = new CategoryChip(qs(jelkAIModelFilterTitle(category, language)),
                                        category == state.selectedCategory(), accent);
        button->setObjectName(qs("aiCategory_" + rawValue(category)));
        QObject::connect(button, &QAbstractButton::clicked, &card_, [card = &card_, category] {
            // A click on the category already selected changes nothing, so the state is not set
            // again and no needless rebuild is asked for.
            if (card->uiState().selectedCategory() != category) {
                card->uiState().setSelectedCategory(category);
            }
        });
        chips_->addWidget(button);
    }

    // Read before the rows are removed and put back at the end, so that choosing a model does not
    // throw the user back to the top of the list.
    const int scrollPosition = scroll_->verticalScrollBar()->value();
    clearNestedLayout(list_);
    const JelkAIConfig config = card_.config_.value();
    int shown = 0;
    for (const auto& row : rows) {
        // Category and search text are applied together here. Rows that do not match are skipped
        // without creating widgets, and `shown` counts the rest.
        if (!jelkRowMatches(row, state.selectedCategory(), state.searchQuery())) {
            continue;
        }
        ++shown;
        const bool selected = jelkIsRowSelected(row, config);
        auto* button = new TileButton(9);
        button->setObjectName(qs("aiModelRow_" + row.id));
        // Exposes the selection as a property, because otherwise it exists just in the painted
        // colours and the check mark.
        button->setProperty("selectedRow", selected);
        button->setColors(selected ? JelkGlassTokens::surface3() : JelkGlassTokens::surface1(),
                          selected ? withOpacity(accent, 0.8) : JelkGlassTokens::borderSubtle());
        auto* column = vbox(button, 5, QMargins(10, 8, 10, 8));
        auto* header = hbox(6);
        // The name gives way first: cut at its end, it leaves the chips, the vendor and the check mark in the row.
        auto* name = fittedText(12, QFont::DemiBold, JelkGlassTokens::textPrimary(), 1);
        name->setObjectName("aiRowName");
        name->setText(jelkPlainText(row.displayName));
        header->addWidget(name);
        if (row.isManagedAutoRouter) {
            header->addWidget(chip(jelkQText("Recommended", "Önerilen", language), accent));
        }
        if (row.isInstalledLocally) {
            header->addWidget(
                chip(jelkQText("Ready on Computer", "Bilgisayarda Hazır", language), JelkGlassTokens::success()));
        }
        // The stretch separates the name and its chips on the left from the vendor and the check
        // mark on the right.
        header->addStretch(1);
        header->addSpacing(4);
        auto* vendor = label(10.5, QFont::Medium, JelkGlassTokens::textMuted());
        vendor->setText(jelkPlainText(row.vendor));
        header->addWidget(vendor);
        if (selected) {
            auto* mark = symbol("checkmark.circle.fill", 13, accent);
            mark->setObjectName("aiRowCheckmark");
            header->addWidget(mark);
        }
        column->addLayout(header);
        if (!row.summaryText.empty()) {
            auto* summary = fittedText(11, QFont::Normal, JelkGlassTokens::textSecondary(), 2);
            summary->setObjectName("aiRowSummary");
            summary->setText(jelkPlainText(row.summaryText));
            column->addWidget(summary);
        }
        auto* chipsHost = new JelkCreditsFlowRow(5, 4);
        auto* chips = chipsHost->flow();
        for (const auto& item : jelkModelChips(row, language)) {
            chips->addWidget(chip(qs(item.text), tintColor(item.tint, accent)));
        }
        column->addWidget(chipsHost);
        // By now the chip host is in the column, so the chips inside it are made transparent to
        // the mouse as well.
        button->seal();
        QObject::connect(button, &QAbstractButton::clicked, &card_,
                         [card = &card_, row] { card->applyModelSelection(row); });
        list_->addWidget(button);
    }
    // Holds a short list at the top of the scroll area, which is at least 160 high.
    // clearNestedLayout() removes the stretch together with the rows, so it has to be added again
    // each time.
    list_->addStretch(1);
    // Exactly one of the list and the message is visible: with one match the list shows, with none
    // the message does.
    scroll_->setVisible(shown > 0);
    empty_->setVisible(shown == 0);
    empty_->setText(jelkQText("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı.", language));
    // The scroll bar limits the value to its current range, so an old position beyond the end does
    // no harm.
    scroll_->verticalScrollBar()->setValue(scrollPosition);
}

// Own key and provider

JelkAICardOwnKey::JelkAICardOwnKey(JelkAIUnifiedSettingsCard& card) : card_(card) {
    auto* outer = vbox(this, 0);
    disclosure_ = new JelkAICardDisclosure("aiOwnKey");
    outer->addWidget(disclosure_);
    QObject::connect(disclosure_->header(), &QAbstractButton::clicked, &card_,
                     [card = &card_] { card->uiState().setShowOwnKeySection(!card->uiState().showOwnKeySection()); });
    auto* body = vbox(disclosure_->body(), 11);

    auto* explanationRow = hbox(8);
    explanation_ = label(11.5, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    explanationRow->addWidget(explanation_, 1);
    connect_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    connect_->setObjectName("aiConnectRuvenna");
    connect_->setSymbolName("bolt.fill");
    connect_->setFont(jelkSystemFont(11.5, QFont::DemiBold));
    QObject::connect(connect_, &QAbstractButton::clicked, &card_, [card = &card_] {
        // The callback is optional and is tested at the time of the click. sync() hides the button
        // while it is unset, so both places depend on the same condition.
        if (card->onConnectRuvenna_) {
            card->onConnectRuvenna_();
        }
    });
    explanationRow->addWidget(connect_, 0, Qt::AlignVCenter);
    body->addLayout(explanationRow);

    // The provider tiles get a host widget of their own, whose layout sync() empties and fills
    // without touching the rest of the body.
    tiles_ = new QWidget;
    auto* tileRow = new QHBoxLayout(tiles_);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(8);
    body->addWidget(tiles_);

    // The divider, the heading, the key field and the feedback share one parent, so sync() can
    // hide or show the whole area with a single call.
    keyArea_ = new QWidget;
    keyArea_->setObjectName("aiKeyArea");
    auto* keyColumn = vbox(keyArea_, 6);
    keyColumn->addWidget(jelkDivider());
    auto* headingRow = hbox(8);
    keyHeading_ = label(11.5, QFont::DemiBold, JelkGlassTokens::textSecondary());
    headingRow->addWidget(keyHeading_);
    headingRow->addStretch(1);
    savedBadge_ = new QWidget;
    savedBadge_->setObjectName("aiSavedBadge");
    auto* badgeRow = hbox(4);
    savedBadge_->setLayout(badgeRow);
    badgeRow->addWidget(symbol("checkmark.shield.fill", 11, JelkGlassTokens::success()));
    savedBadgeText_ = label(11, QFont::Medium, JelkGlassTokens::success());
    badgeRow->addWidget(savedBadgeText_);
    headingRow->addWidget(savedBadge_);
    keyColumn->addLayout(headingRow);
    auto* keyRow = hbox(8);
    keyField_ = new QLineEdit;
    keyField_->setObjectName("aiKeyField");
    // Typed characters are masked on screen; text() and textEdited still deliver the real input,
    // which goes to the UI state as it is typed.
    keyField_->setEchoMode(QLineEdit::Password);
    jelkGlassInputField(keyField_, 9, 10, 7);
    QObject::connect(keyField_, &QLineEdit::textEdited, &card_,
                     [card = &card_](const QString& text) { card->uiState().setAPIKeyInput(text.toStdString()); });
    // Return calls the same card method as the Save button but does not pass through that button,
    // so it can arrive while Save is disabled.
    QObject::connect(keyField_, &QLineEdit::returnPressed, &card_, [card = &card_] { card->saveAPIKey(); });
    keyRow->addWidget(keyField_, 1);
    save_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    save_->setObjectName("aiSaveKey");
    QObject::connect(save_, &QAbstractButton::clicked, &card_, [card = &card_] { card->saveAPIKey(); });
    keyRow->addWidget(save_);
    clear_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    clear_->setObjectName("aiClearKey");
    QObject::connect(clear_, &QAbstractButton::clicked, &card_, [card = &card_] { card->clearAPIKey(); });
    keyRow->addWidget(clear_);
    keyColumn->addLayout(keyRow);
    feedback_ = label(11, QFont::Normal, JelkGlassTokens::success(), true);
    feedback_->setObjectName("aiKeyFeedback");
    keyColumn->addWidget(feedback_);
    body->addWidget(keyArea_);

    creditsStatus_ = new QWidget;
    creditsStatus_->setObjectName("aiCreditsStatus");
    auto* statusRow = hbox(6);
    creditsStatus_->setLayout(statusRow);
    creditsSymbol_ = new QLabel;
    // The label has a fixed frame and no picture yet; sync() puts in a 12-point symbol that
    // depends on the sign-in state.
    creditsSymbol_->setFixedSize(12, 12);
    statusRow->addWidget(creditsSymbol_);
    creditsText_ = label(11.5, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    creditsText_->setObjectName("aiCreditsStatusText");
    statusRow->addWidget(creditsText_, 1);
    body->addWidget(creditsStatus_);
}

// Shows the part that belongs to the configured provider: the key area for the own-key provider,
// the account line for credits, and neither for the local one. The widgets of the hidden parts are
// not updated until their provider is chosen.
void JelkAICardOwnKey::sync() {
    const JelkLanguage language = card_.language();
    auto& state = card_.uiState();
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    disclosure_->setState(
        t("Use my own API key / provider (Optional)", "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"),
        state.showOwnKeySection());
    if (!state.showOwnKeySection()) {
        return;
    }
    const QColor accent = card_.accentColor_;
    const JelkAIConfig config = card_.config_.value();
    explanation_->setText(
        t("Choose whether to use Quillmoss Credits, your own API key, or local Ollama.",
          "Quillmoss kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz."));
    connect_->setText(t("Connect Ruvenna", "Ruvenna Bağla"));
    connect_->setVisible(static_cast<bool>(card_.onConnectRuvenna_));

    // QLayout is enough here, because clearing and appending widgets are both available on the
    // base class.
    auto* tileRow = tiles_->layout();
    clearNestedLayout(tileRow);
    // One entry for each tile, in display order. The texts are built anew on each pass, since they
    // depend on the language.
    struct ProviderTile {
        JelkAIProvider provider;
        QString title;
        QString subtitle;
        const char* symbolName;
    };
    const ProviderTile tiles[] = {
        {JelkAIProvider::quillmossCredits, t("Quillmoss Credits", "Quillmoss Kredisi"),
         qs(std::string(jelkCreditsPortalHost)), "sparkles"},
        {JelkAIProvider::openAI, t("Own API Key", "Kendi Anahtarım"), t("OpenAI / Compatible", "OpenAI / Uyumlu"),
         "key.fill"},
        {JelkAIProvider::ollamaLocal, t("Local Ollama", "Yerel Ollama"), t("Free · Offline", "Ücretsiz · Çevrimdışı"),
         "desktopcomputer"},
    };
    for (const auto& tile : tiles) {
        const bool selected = config.provider == tile.provider;
        auto* button = new TileButton(10);
        button->setObjectName(qs("aiProvider_" + rawValue(tile.provider)));
        button->setProperty("selectedTile", selected);
        button->setColors(selected ? JelkGlassTokens::surface3() : JelkGlassTokens::surface1(),
                          selected ? withOpacity(accent, 0.85) : JelkGlassTokens::borderSubtle());
        auto* column = vbox(button, 4, QMargins(10, 10, 10, 10));
        auto* top = hbox(6);
        top->addWidget(symbol(tile.symbolName, 12, selected ? accent : JelkGlassTokens::textSecondary()));
        top->addStretch(1);
        if (selected) {
            top->addWidget(symbol("checkmark.circle.fill", 12, accent));
        }
        column->addLayout(top);
        auto* title = label(12, QFont::DemiBold, JelkGlassTokens::textPrimary());
        title->setText(tile.title);
        column->addWidget(title);
        auto* subtitle = label(10.5, QFont::Normal, JelkGlassTokens::textSecondary());
        subtitle->setText(tile.subtitle);
        column->addWidget(subtitle);
        button->seal();
        QObject::connect(button, &QAbstractButton::clicked, &card_,
                         [card = &card_, provider = tile.provider] { card->selectProvider(provider); });
        tileRow->addWidget(button);
    }

    const bool ownKey = config.provider == JelkAIProvider::openAI;
    keyArea_->setVisible(ownKey);
    const bool credits = config.provider == JelkAIProvider::quillmossCredits;
    creditsStatus_->setVisible(credits);
    if (ownKey) {
        // Asked once, so the badge, the placeholder and the Clear button all follow the same
        // answer within one pass.
        const bool saved = card_.hasSavedAPIKey();
        keyHeading_->setText(t("API Key (keyring)", "API Anahtarı (anahtarlık)"));
        savedBadge_->setVisible(saved);
        savedBadgeText_->setText(t("Saved securely", "Güvenle kayıtlı"));
        // A saved key is announced by the placeholder and not filled into the field. The field
        // holds new input alone, and the placeholder shows as long as that input is empty.
        keyField_->setPlaceholderText(saved ? t("Saved in keyring — enter a new key to replace…",
                                                "Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…")
                                            : QStringLiteral("sk-…"));
        setTextIfChanged(keyField_, qs(state.apiKeyInput()));
        save_->setText(t("Save Key", "Kaydet"));
        // Save becomes clickable when jelkKeyToSave() yields a key from the current input, so the
        // rule for what counts as a key stays in that function.
        save_->setEnabled(jelkKeyToSave(state.apiKeyInput()).has_value());
        clear_->setText(t("Clear", "Temizle"));
        // Two conditions must hold: there is a saved key to remove, and the host has supplied a
        // callback for removing it.
        clear_->setVisible(saved && static_cast<bool>(card_.onClearAPIKey_));
        const auto& feedback = state.apiKeyFeedback();
        feedback_->setVisible(feedback.has_value());
        feedback_->setText(feedback ? qs(*feedback) : QString());
        // One label serves for success and failure, so the colour is set on each pass; otherwise a
        // success after an error would still appear in the danger colour.
        jelkSetLabelColor(feedback_,
                          state.apiKeyFeedbackIsError() ? JelkGlassTokens::danger() : JelkGlassTokens::success());
    }
    if (credits) {
        const bool signedIn = card_.creditsStore_->isSignedIn();
        setSymbol(creditsSymbol_, signedIn ? "checkmark.seal.fill" : "info.circle", 12,
                  signedIn ? JelkGlassTokens::success() : accent);
        // The pixmap does not carry the name of its symbol, so the name is kept as a property. It
        // repeats the condition used for the picture, and the two must change together.
        creditsSymbol_->setProperty("symbolName", signedIn ? "checkmark.seal.fill" : "info.circle");
        creditsText_->setText(signedIn
                                  ? t("Connected automatically with your Quillmoss account.",
                                      "Quillmoss hesabınızla otomatik olarak çalışır.")
                                  : t("Sign in to Quillmoss above — no separate API key needed.",
                                      "Yukarıdan Quillmoss hesabınıza giriş yapın — ayrıca API anahtarı gerekmez."));
    }
}

// Advanced

JelkAICardAdvanced::JelkAICardAdvanced(JelkAIUnifiedSettingsCard& card) : card_(card) {
    auto* outer = vbox(this, 0);
    disclosure_ = new JelkAICardDisclosure("aiAdvanced");
    outer->addWidget(disclosure_);
    QObject::connect(disclosure_->header(), &QAbstractButton::clicked, &card_, [card = &card_] {
        card->uiState().setShowAdvancedSettings(!card->uiState().showAdvancedSettings());
    });
    auto* body = vbox(disclosure_->body(), 10);
    auto* catalogRow = hbox(8);
    status_ = label(11, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    status_->setObjectName("aiCatalogStatus");
    catalogRow->addWidget(status_, 1);
    update_ = new JelkCreditsBusyButton(QString(), JelkGlassButtonStyle{false});
    update_->setObjectName("aiUpdateModels");
    update_->setSymbol("arrow.triangle.2.circlepath");
    QObject::connect(update_, &QAbstractButton::clicked, &card_, [card = &card_] { card->updateModelList(); });
    catalogRow->addWidget(update_);
    body->addLayout(catalogRow);
    body->addWidget(jelkDivider());

    heading_ = label(11, QFont::DemiBold, JelkGlassTokens::textSecondary());
    body->addWidget(heading_);
    // Builds one labelled input row. The label and the field come back through references to the
    // member pointers, so both members are set once the helper has run. The lambda captures locals
    // by reference, which is fine as it is called just within this constructor.
    const auto fieldRow = [&](QLabel*& rowLabel, QLineEdit*& field, const char* name) {
        auto* row = hbox(10);
        rowLabel = label(11.5, QFont::Medium, JelkGlassTokens::textSecondary());
        // A starting width; sync() measures the translated texts and may widen the column.
        rowLabel->setFixedWidth(72);
        row->addWidget(rowLabel);
        field = new QLineEdit;
        field->setObjectName(name);
        jelkGlassInputField(field, 8, 9, 6);
        // Set after the general styling, so that the monospaced font is the one that stays.
        field->setFont(jelkMonospacedFont(12));
        row->addWidget(field, 1);
        body->addLayout(row);
    };
    fieldRow(endpointLabel_, endpoint_, "aiEndpointField");
    fieldRow(modelLabel_, model_, "aiModelField");
    // Every edit is written as typed; the provider is never changed here.
    QObject::connect(endpoint_, &QLineEdit::textEdited, &card_, [card = &card_](const QString& text) {
        // Reads the current config, changes one field and writes the whole value back, so an edit
        // of the endpoint keeps the model and the provider as they are now. A copy held from an
        // earlier sync() would undo changes made since.
        JelkAIConfig config = card->config_.value();
        config.endpointURL = text.toStdString();
        card->config_.setValue(config);
    });
    // Works like the endpoint's handler. textEdited ignores setText(), so filling the field in
    // sync() does not write to the config.
    QObject::connect(model_, &QLineEdit::textEdited, &card_, [card = &card_](const QString& text) {
        JelkAIConfig config = card->config_.value();
        config.model = text.toStdString();
        card->config_.setValue(config);
    });
}

void JelkAICardAdvanced::sync() {
    const JelkLanguage language = card_.language();
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    disclosure_->setState(t("Advanced settings (Catalog sync & manual endpoint)",
                            "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"),
                          card_.uiState().showAdvancedSettings());
    if (!card_.uiState().showAdvancedSettings()) {
        return;
    }
    // A reference, so the version, the local model count and the syncing flag below come from the
    // same store.
    const auto& catalog = card_.catalogStore_;
    // The catalog version is the catalog service's text.
    status_->setText(jelkPlainText(jelkAdvancedStatusLine(catalog.document().catalogVersion, card_.rows().size(),
                                                          catalog.discoveredLocalModels().size(), language)));
    update_->setText(t("Update Model List", "Model Listesini Güncelle"));
    // The busy look and the lock follow one flag: while a sync is running the button cannot start
    // another.
    update_->setBusy(catalog.isSyncing());
    update_->setEnabled(!catalog.isSyncing());
    heading_->setText(t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı"));
    endpointLabel_->setText(t("Endpoint", "Uç Nokta"));
    modelLabel_->setText(t("Model ID", "Model Kimliği"));
    // The labels' column is 72 points wide, or as wide as the longer label needs (Turkish "Model Kimliği" does not
    // fit into 72 points at 11.5).
    const int labelWidth = std::max({72, endpointLabel_->sizeHint().width(), modelLabel_->sizeHint().width()});
    // Both labels get the same width, so the two input fields start at the same x position.
    endpointLabel_->setFixedWidth(labelWidth);
    modelLabel_->setFixedWidth(labelWidth);
    const JelkAIConfig config = card_.config_.value();
    // The placeholders show the defaults of the configured provider and are visible while a field
    // is empty; they are not written to the config.
    endpoint_->setPlaceholderText(qs(defaultEndpoint(config.provider)));
    model_->setPlaceholderText(qs(defaultModel(config.provider)));
    // These fields mirror the config. While the user types, the stored text equals the text in the
    // field, so the cursor stays where it is; a change from elsewhere replaces the text.
    setTextIfChanged(endpoint_, qs(config.endpointURL));
    setTextIfChanged(model_, qs(config.model));
}
