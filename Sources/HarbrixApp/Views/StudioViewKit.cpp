/*
 * Builds the small widgets the studio's views are put together from. Apart from the key text, the
 * free functions return a newly made Qt object as a bare pointer; a parent or a layout has to take
 * it over, or the caller has to delete it. The classes paint themselves from a few stored values,
 * so a setter that changes one also calls update(). User input differs by class: the picker
 * changes its own selection and then announces it, whereas the switch only reports the click and
 * waits for setChecked().
 */
#include "HarbrixApp/Views/StudioViewKit.h"

#include "HarbrixApp/Views/BrixFillButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// NativeText follows the platform's own spelling, so the result is for display and not for storing
// a shortcut.
QString studioKeyText(QKeyCombination keys) {
    return QKeySequence(keys).toString(QKeySequence::NativeText);
}

QLabel* studioLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    return jelkPlainLabel(jelkPlainText(text), font, colour, false, parent);
}

BrixElidedLabel* studioElidedLabel(const QFont& font, const QColor& colour, Qt::TextElideMode mode, QWidget* parent) {
    auto* label = new BrixElidedLabel(mode, parent);
    jelkMakePlainLabel(label, font, colour);
    return label;
}

QLabel* studioSymbol(std::string_view name, double size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The side is rounded up so that a fractional size is not cut: 12.5 gives a label 13 points
    // square with the pixmap centred in it.
    label->setPixmap(jelkSymbolPixmap(name, size, colour, 2.0));
    label->setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// With a parent the layout is installed on that widget, which can hold only one. Without a parent
// it has to be nested in another layout, which then owns it.
QHBoxLayout* studioRow(int spacing, QWidget* parent) {
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QVBoxLayout* studioColumn(int spacing, QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QWidget* studioHeading(std::string_view symbol, const QString& text, const QFont& font, QWidget* parent) {
    auto* heading = new QWidget(parent);
    QHBoxLayout* row = studioRow(6, heading);
    // pixelSize() is -1 for a font sized in points, and the symbol then falls back to 13. A 12
    // pixel font gives 13 too, one more than the text. The row is already installed on the
    // heading, so adding the parentless labels makes them its children.
    row->addWidget(studioSymbol(symbol, font.pixelSize() > 0 ? font.pixelSize() + 1 : 13, Qt::white));
    row->addWidget(studioLabel(text, font, Qt::white));
    return heading;
}

StudioSwitch::StudioSwitch(QColor accent, QWidget* parent) : QAbstractButton(parent), accent_(std::move(accent)) {
    // A button that is not checkable ignores setChecked(), so without this the owner could never
    // show the on state.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

// Uses nothing but its arguments, so it can also draw a switch where there is no StudioSwitch
// widget. save() and restore() hand the painter back with its opacity, pen and brush as they were.
void StudioSwitch::paintSwitch(QPainter& painter, const QRectF& rect, bool on, bool enabled, const QColor& accent) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(enabled ? 1.0 : 0.45);
    QColor fill = on ? accent : JelkGlassTokens::surface3();
    jelkFillAndStrokeInside(painter, rect, rect.height() / 2, fill, JelkGlassTokens::borderSubtle());
    // The knob keeps 2 points from the capsule's edges. For the 26 × 15 widget the rect runs from
    // 0.5 to 25.5 and is 14 high, so the knob is 10 wide and starts at 2.5 when off and at 13.5
    // when on.
    const double knob = rect.height() - 4;
    const double x = on ? rect.right() - 2 - knob : rect.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, rect.top() + 2, knob, knob));
    painter.restore();
}

void StudioSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSwitch(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), isChecked(), isEnabled(), accent_);
}

StudioSymbolButton::StudioSymbolButton(std::string symbol, double size, QColor colour, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(size), colour_(std::move(colour)) {
    setCursor(Qt::PointingHandCursor);
    // sizeHint() reads size_, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

void StudioSymbolButton::setSymbol(std::string symbol, QColor colour) {
    symbol_ = std::move(symbol);
    colour_ = std::move(colour);
    update();
}

// Leaves about 2 points around the symbol, which also take clicks: size 13 gives a 17 point
// square, and paintEvent() centres the symbol in it. setSymbol() keeps size_, so the fixed size
// from the constructor stays right.
QSize StudioSymbolButton::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_)) + 4;
    return {side, side};
}

void StudioSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.7 : 1.0);
    const QRectF box((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    jelkPaintSymbol(painter, symbol_, box, colour_);
}

StudioSegmentedPicker::StudioSegmentedPicker(std::vector<QString> titles, int selected, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), selected_(selected) {
    setFont(jelkSystemFont(11.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets both Tab and a click give the picker the focus, without which keyPressEvent() would get
    // no keys.
    setFocusPolicy(Qt::StrongFocus);
    // The same radius as the outline paintEvent() draws.
    setProperty("jelkFocusRadius", 7);
}

// Emits nothing, so an owner can follow its model here without setting off its own
// selectionChanged handler. The index is not checked: one that matches no title, such as -1,
// leaves every segment unhighlighted.
void StudioSegmentedPicker::setSelectedIndex(int index) {
    selected_ = index;
    update();
}

void StudioSegmentedPicker::setTitles(std::vector<QString> titles) {
    titles_ = std::move(titles);
    // sizeHint() depends on the titles, so the parent layout has to be told to ask for it again.
    updateGeometry();
    update();
}

// Counts 20 points beside each title where segmentRects() counts 16, so at this width each segment
// has 4 to spare. Titles 30 and 50 wide give 4 + 50 + 70 = 124.
QSize StudioSegmentedPicker::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 4;
    for (const QString& title : titles_) {
        width += metrics.horizontalAdvance(title) + 20;
    }
    return {width, 24};
}

std::vector<QRectF> StudioSegmentedPicker::segmentRects() const {
    // Each segment gets its title's width and an equal share of what is left (or gives up its share when short).
    std::vector<QRectF> rects;
    // Also keeps the division by the number of titles below from dividing by zero.
    if (titles_.empty()) {
        return rects;
    }
    const QFontMetrics metrics(font());
    std::vector<double> natural;
    double total = 0;
    for (const QString& title : titles_) {
        natural.push_back(metrics.horizontalAdvance(title) + 16.0);
        total += natural.back();
    }
    const double available = width() - 4.0;
    // Titles 30 and 50 wide want 46 and 66, together 112. A width of 124 leaves 120, so extra is 4
    // and the segments are 50 and 70. A width of 60 leaves 56, so extra is negative and scaling by
    // 56 / 112 gives 23 and 33. Both ways the segments fill the available width.
    const double extra = (available - total) / static_cast<double>(titles_.size());
    double x = 2;
    for (double wanted : natural) {
        const double segment = extra >= 0 ? wanted + extra : wanted * available / total;
        rects.emplace_back(x, 2, segment, height() - 4);
        x += segment;
    }
    return rects;
}

int StudioSegmentedPicker::segmentAt(const QPoint& point) const {
    if (!rect().contains(point)) {
        return -1;
    }
    const std::vector<QRectF> rects = segmentRects();
    for (std::size_t index = 0; index < rects.size(); ++index) {
        // Only right edges are compared, so the 2 point border on the left counts as the first
        // segment. The last segment takes everything beyond the others, including the right border
        // and any rounding in the summed widths.
        if (point.x() < rects[index].right() || index + 1 == rects.size()) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void StudioSegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    jelkFillAndStrokeInside(painter, whole, 7, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
    if (titles_.empty()) {
        return;
    }
    painter.setFont(font());
    const std::vector<QRectF> rects = segmentRects();
    for (std::size_t index = 0; index < titles_.size(); ++index) {
        const QRectF& box = rects[index];
        const bool selected = static_cast<int>(index) == selected_;
        if (selected) {
            jelkFillAndStrokeInside(painter, box, 5, JelkGlassTokens::surface3(), JelkGlassTokens::borderStrong());
        }
        painter.setPen(selected ? JelkGlassTokens::textPrimary() : JelkGlassTokens::textSecondary());
        // The 8 taken off the elision width matches the 4 point inset on each side, so a title too
        // long for its segment ends in "…" and stays out of its neighbour.
        painter.drawText(
            box.adjusted(4, 0, -4, 0), Qt::AlignCenter,
            painter.fontMetrics().elidedText(titles_[index], Qt::ElideRight, static_cast<int>(box.width()) - 8));
    }
}

void StudioSegmentedPicker::keyPressEvent(QKeyEvent* event) {
    // Left and Right (and Home and End) choose the neighbouring segment, as a click on it would.
    const int last = static_cast<int>(titles_.size()) - 1;
    // Without titles last is -1, so Right and End give -1, which the check after the switch turns
    // away.
    int index = selected_;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        index = std::max(0, selected_ - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        index = std::min(last, selected_ + 1);
        break;
    case Qt::Key_Home:
        index = 0;
        break;
    case Qt::Key_End:
        index = last;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when the selection is already at the end, so the key does not pass on to a
    // parent that might scroll with it.
    event->accept();
    if (index >= 0 && index != selected_) {
        // Stored before the signal, so a handler that calls selectedIndex() already gets the new
        // segment.
        selected_ = index;
        update();
        emit selectionChanged(index);
    }
}

void StudioSegmentedPicker::mousePressEvent(QMouseEvent* event) {
    const int index = segmentAt(event->position().toPoint());
    // A click on the segment already selected emits nothing.
    if (index >= 0 && index != selected_) {
        selected_ = index;
        update();
        emit selectionChanged(index);
    }
}

QAbstractButton* studioCheckBox(const QString& text, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setChecked(checked);
    box->setFont(jelkSystemFont(12));
    QPalette colours = box->palette();
    // Both roles are set so that the text is white whichever of the two the style draws it with.
    colours.setColor(QPalette::WindowText, Qt::white);
    colours.setColor(QPalette::ButtonText, Qt::white);
    box->setPalette(colours);
    return box;
}

QLineEdit* studioField(const QString& placeholder, const QString& text, double fontSize, double cornerRadius,
                       double horizontalPadding, double verticalPadding, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    jelkGlassInputField(field, cornerRadius, horizontalPadding, verticalPadding);
    field->setFont(jelkMonospacedFont(fontSize));
    field->setPlaceholderText(placeholder);
    // Set before the caller can connect to the field, so the initial text reaches none of its
    // handlers.
    field->setText(text);
    return field;
}

StudioSearchBox::StudioSearchBox(QLineEdit* field, Look look, QWidget* parent) : QWidget(parent), look_(look) {
    QHBoxLayout* row = studioRow(6, this);
    row->setContentsMargins(look_.margins);
    auto* glass = new QLabel(this);
    glass->setPixmap(
        jelkSymbolPixmap("magnifyingglass", look_.symbolSize, JelkGlassTokens::textMuted(), devicePixelRatioF()));
    row->addWidget(glass);
    // The box becomes the field's parent and deletes it with itself. The field is used without a
    // check, so it must not be null.
    field->setParent(this);
    field->setFrame(false);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->setAutoFillBackground(false);
    field->setFont(jelkSystemFont(12));
    QPalette colours = field->palette();
    // With the base transparent, the surface that paintEvent() draws shows through behind the
    // text.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, JelkGlassTokens::textPrimary());
    colours.setColor(QPalette::PlaceholderText, JelkGlassTokens::textMuted());
    field->setPalette(colours);
    row->addWidget(field, 1);
}

void StudioSearchBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look_.stroked) {
        jelkFillAndStrokeInside(painter, QRectF(rect()), look_.cornerRadius, JelkGlassTokens::surface1(),
                                JelkGlassTokens::borderSubtle());
        return;
    }
    // A new painter has a pen, which would outline the path in the look that has no stroke.
    painter.setPen(Qt::NoPen);
    painter.setBrush(JelkGlassTokens::surface1());
    painter.drawPath(jelkContinuousRoundedRect(QRectF(rect()), look_.cornerRadius));
}

QScrollArea* studioScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The content is resized with the viewport, which matters here because the horizontal bar is
    // off and could not reveal what is cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent through attributes: a style sheet here would also restyle the scroll bar.
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a Tab stop of its own: Tab goes to the controls inside, and the area scrolls to show the focused one.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

// Starts empty and hidden. Setting a text does not show the label, so the owner has to show and
// hide it along with the message.
QLabel* studioFieldError(QWidget* parent) {
    QLabel* label =
        studioLabel(QString(), jelkFont(JelkTextStyle::caption, QFont::DemiBold), JelkGlassTokens::danger(), parent);
    label->setWordWrap(true);
    label->hide();
    return label;
}
