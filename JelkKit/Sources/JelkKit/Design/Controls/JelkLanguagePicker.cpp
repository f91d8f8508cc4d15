/*
 * Lets the user follow the system language or pick a named one, through a combo box row or a
 * pill-shaped button with a pop-up menu. Both controls pass a choice to the same two free
 * functions, which change the JelkLanguage setting and the control's own follow-system flag and
 * report a concrete language to the selection callback. The language a control displays is kept
 * apart from that flag and is replaced through setLanguage. The constructors that take a binding
 * call setLanguage themselves; with a plain callback, the owner has to hand the new language back.
 */
#include "JelkKit/Design/Controls/JelkLanguagePicker.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <cmath>

namespace {

// The font size is also the side of the square the globe is drawn in. sizeHint and paintEvent both
// build on these values, so a change to the content's layout has to be made in both or the content
// is no longer centred.
constexpr double pillFontSize = 11;
constexpr double pillSpacing = 4;
constexpr double pillHorizontalPadding = 8;
constexpr double pillVerticalPadding = 4;

} // namespace

JelkLanguagePickerState::JelkLanguagePickerState() : isFollowingSystem(JelkLanguage::isFollowingSystem()) {}

// Each control holds its own copy of the flag, so a choice made in another control leaves it stale
// until this runs. Both controls call it when shown, and the menu button again just before its
// menu opens.
void JelkLanguagePickerState::syncFromDefaults() {
    const bool following = JelkLanguage::isFollowingSystem();
    if (following != isFollowingSystem) {
        isFollowingSystem = following;
    }
}

// The label is requested in `language`, but the name in brackets is the system language's own
// name, so the two parts can be in different languages.
QString jelkSystemLanguageEntryText(JelkLanguage language) {
    return jelkQString(jelkText("System Language", "Sistem Dili", language) + " (" +
                       JelkLanguage::systemResolved().nativeName() + ")");
}

Qt::LayoutDirection jelkLayoutDirection(JelkLanguage language) {
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

void jelkLocaleEnvironment(QWidget* widget, JelkLanguage language) {
    if (widget) {
        // QLocale names join their parts with an underscore, so a raw value such as "pt-BR" is
        // passed as "pt_BR".
        widget->setLocale(QLocale(jelkQString(language.rawValue()).replace('-', '_')));
    }
}

void jelkContentLayoutDirection(QWidget* widget, JelkLanguage language) {
    if (widget) {
        widget->setLayoutDirection(jelkLayoutDirection(language));
    }
}

// The flag is set first, so a callback that refreshes the control already finds it following the
// system. The callback gets the language the system setting resolves to; an empty callback is
// allowed.
void jelkChooseSystemLanguage(JelkLanguagePickerState& state, const std::function<void(JelkLanguage)>& onSelect) {
    state.isFollowingSystem = true;
    JelkLanguage::applyFollowSystem([&onSelect] {
        if (onSelect) {
            onSelect(JelkLanguage::systemResolved());
        }
    });
}

void jelkChooseLanguage(JelkLanguagePickerState& state, JelkLanguage language,
                        const std::function<void(JelkLanguage)>& onSelect) {
    // The setting and the flag both change before the callback runs: a binding's callback calls
    // setLanguage, and the picker's refresh there reads the flag to decide which entry to select.
    JelkLanguage::setCurrent(language);
    state.isFollowingSystem = false;
    if (onSelect) {
        onSelect(language);
    }
}

// ---- Picker ----

JelkLanguagePicker::JelkLanguagePicker(std::optional<QString> title, JelkLanguage language, bool showTitle,
                                       std::function<void(JelkLanguage)> onSelect, QWidget* parent)
    : QWidget(parent), language_(language), onSelect_(std::move(onSelect)), title_(new QLabel(this)),
      combo_(new QComboBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // A title that contains markup is shown literally.
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title ? *title : jelkQString(jelkText("Language", "Dil", language)));
    title_->setVisible(showTitle);
    row->addWidget(title_);
    // Without a title the combo box stays between 190 and 260 wide, centred by the two stretches;
    // with one it takes the rest of the row.
    if (!showTitle) {
        combo_->setMinimumWidth(190);
        combo_->setMaximumWidth(260);
        row->addStretch();
        row->addWidget(combo_);
        row->addStretch();
    } else {
        row->addWidget(combo_, 1);
    }
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QString code = combo_->itemData(index).toString();
        // An empty code marks the system entry, as stored by refresh. A code that fromRawValue
        // does not recognise changes nothing.
        if (code.isEmpty()) {
            setSelection(JelkLanguageSelection::system());
        } else if (const auto chosen = JelkLanguage::fromRawValue(code.toStdString())) {
            setSelection(JelkLanguageSelection::explicit_(*chosen));
        }
    });
    refresh();
}

JelkLanguagePicker::JelkLanguagePicker(std::optional<QString> title, JelkLanguageBinding selection, bool showTitle,
                                       QWidget* parent)
    : JelkLanguagePicker(std::move(title), selection.get(), showTitle, {}, parent) {
    // The binding is read once, for the starting language. A later change made elsewhere to the
    // bound value reaches the picker only through setLanguage.
    onSelect_ = [this, set = std::move(selection.set)](JelkLanguage chosen) {
        if (set) {
            set(chosen);
        }
        setLanguage(chosen);
    };
}

void JelkLanguagePicker::setLanguage(JelkLanguage language) {
    language_ = language;
    refresh();
}

JelkLanguageSelection JelkLanguagePicker::selection() const {
    return state_.isFollowingSystem ? JelkLanguageSelection::system() : JelkLanguageSelection::explicit_(language_);
}

void JelkLanguagePicker::setSelection(const JelkLanguageSelection& selection) {
    if (selection.kind == JelkLanguageSelection::Case::system) {
        jelkChooseSystemLanguage(state_, onSelect_);
    } else {
        jelkChooseLanguage(state_, selection.language, onSelect_);
    }
    // Rebuilds from language_, which this method does not set itself. If the callback has not led
    // to setLanguage, an explicit choice falls back to the previously displayed language.
    refresh();
}

void JelkLanguagePicker::showEvent(QShowEvent* event) {
    state_.syncFromDefaults();
    refresh();
    QWidget::showEvent(event);
}

void JelkLanguagePicker::refresh() {
    // Clearing and refilling would otherwise emit index changes for selections the user never
    // made.
    const QSignalBlocker blocker(combo_);
    combo_->clear();
    combo_->addItem(jelkSystemLanguageEntryText(language_), QString());
    combo_->insertSeparator(1);
    int chosen = 0;
    for (const JelkLanguage language : JelkLanguage::sortedCases()) {
        combo_->addItem(jelkQString(language.displayName()), jelkQString(language.rawValue()));
        if (!state_.isFollowingSystem && language == language_) {
            // The separator takes up an index too: system is 0, the separator 1 and the first
            // language 2. Taking the index from the count keeps that offset right.
            chosen = combo_->count() - 1;
        }
    }
    combo_->setCurrentIndex(chosen);
}

// ---- Menu button ----

JelkLanguageMenuButton::JelkLanguageMenuButton(JelkLanguage language, std::function<void(JelkLanguage)> onSelect,
                                               QWidget* parent)
    : QToolButton(parent), language_(language), onSelect_(std::move(onSelect)), menu_(new QMenu(this)) {
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    setToolTip(jelkQString(jelkText("Language", "Dil", language_)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    // The menu is rebuilt at each opening, so its check mark and labels reflect the flag and
    // language of that moment.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        state_.syncFromDefaults();
        rebuildMenu();
    });
    rebuildMenu();
}

JelkLanguageMenuButton::JelkLanguageMenuButton(JelkLanguageBinding selection, QWidget* parent)
    : JelkLanguageMenuButton(selection.get(), {}, parent) {
    onSelect_ = [this, set = std::move(selection.set)](JelkLanguage chosen) {
        if (set) {
            set(chosen);
        }
        setLanguage(chosen);
    };
}

void JelkLanguageMenuButton::setLanguage(JelkLanguage language) {
    language_ = language;
    setToolTip(jelkQString(jelkText("Language", "Dil", language_)));
    // The short code's width is part of sizeHint and the horizontal policy is Fixed, so the layout
    // must ask for the size again.
    updateGeometry();
    update();
}

// Clearing deletes the actions the menu owns. setLanguage therefore does not call this: it can run
// inside an action's triggered handler, and the next opening rebuilds the menu anyway.
void JelkLanguageMenuButton::rebuildMenu() {
    menu_->clear();
    // In the menu's own text colour, which the application's pop-up palette may make light.
    const QIcon check = jelkSymbol("checkmark", menu_->palette().color(QPalette::WindowText));
    QAction* system = menu_->addAction(jelkSystemLanguageEntryText(language_));
    if (state_.isFollowingSystem) {
        system->setIcon(check);
    }
    connect(system, &QAction::triggered, this, [this] {
        jelkChooseSystemLanguage(state_, onSelect_);
        update();
    });
    menu_->addSeparator();
    for (const JelkLanguage language : JelkLanguage::sortedCases()) {
        QAction* item = menu_->addAction(jelkQString(language.displayName()));
        if (!state_.isFollowingSystem && language == language_) {
            item->setIcon(check);
        }
        connect(item, &QAction::triggered, this, [this, language] {
            jelkChooseLanguage(state_, language, onSelect_);
            update();
        });
    }
}

void JelkLanguageMenuButton::showEvent(QShowEvent* event) {
    state_.syncFromDefaults();
    QToolButton::showEvent(event);
}

// The width is 11 for the globe, 4 for the gap, the text and 2 × 8 of padding: text 14.2 wide
// gives 45.2, rounded up to 46 so that nothing is cut off.
QSize JelkLanguageMenuButton::sizeHint() const {
    const QFontMetricsF metrics(jelkSystemFont(pillFontSize, QFont::DemiBold));
    const double textWidth = metrics.horizontalAdvance(jelkQString(language_.shortCode()));
    const double width = pillFontSize + pillSpacing + textWidth + 2 * pillHorizontalPadding;
    const double height = std::max(pillFontSize, metrics.height()) + 2 * pillVerticalPadding;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void JelkLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect());
    painter.fillPath(jelkCapsule(pill), JelkGlassTokens::surface2());
    painter.strokePath(jelkCapsule(pill.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(JelkGlassTokens::borderSubtle(), 1));
    const QSize content = sizeHint();
    // Centres globe and text as one block when the button is wider than its hint. With a hint of
    // 46 the block is 30 wide: it starts at 8 in a button of 46, and at 15 in one of 60.
    double x = (pill.width() - (content.width() - 2 * pillHorizontalPadding)) / 2;
    const double centreY = pill.center().y();
    jelkPaintSymbol(painter, "globe", QRectF(x, centreY - pillFontSize / 2, pillFontSize, pillFontSize),
                    JelkGlassTokens::textPrimary());
    x += pillFontSize + pillSpacing;
    painter.setFont(jelkSystemFont(pillFontSize, QFont::DemiBold));
    painter.setPen(JelkGlassTokens::textPrimary());
    painter.drawText(QRectF(x, 0, pill.width() - x, pill.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     jelkQString(language_.shortCode()));
}
