/*
 * Supplies the small building blocks that other widgets are put together from: thread pools, a
 * notice popup, a spinner, a wrapping grid layout, buttons, fitted text, capsules and scroll
 * areas. The painted widgets keep what they were given, report a size from font metrics or a
 * stored size, and draw themselves from the same values, so measuring and painting have to be
 * changed together. The label button borrows the spinner as a child while busy and places it
 * during its own painting. The grid runs one routine both for measuring its height and for placing
 * its items.
 */
#include "JelkKit/Design/Controls/JelkWidgetParts.h"

#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

constexpr double symbolSpacing = 5;

// Rounds up, but forgives a tiny excess from floating-point sums: 24.0000000001 gives 24, where a
// bare ceil would give 25 and make a widget a pixel too large. 24.2 still gives 25.
int ceilInt(double value) {
    return static_cast<int>(std::ceil(value - 1e-9));
}

} // namespace

// The pool is made at the first call, which C++ guards against several threads arriving at once,
// and it is never deleted. A QThreadPool's destructor waits for its running tasks, so a pool
// destroyed at exit could hold up the end of the process. At most 16 tasks run side by side,
// further ones queue, and a thread idle for ten seconds ends.
QThreadPool& jelkViewTaskPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(16);
        made->setExpiryTimeout(10000);
        return made;
    }();
    return *pool;
}

// Separate from jelkViewTaskPool, so tasks queued there cannot keep a submission waiting, nor the
// other way round.
QThreadPool& jelkFeedbackSubmissionPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        // A sheet sends one note at a time; a few sheets of several windows may send side by side.
        made->setMaxThreadCount(4);
        made->setExpiryTimeout(10000);
        return made;
    }();
    return *pool;
}

void jelkShowNotice(QWidget* anchor, const QString& text) {
    constexpr int shownMilliseconds = 8000;
    // The notice opens at the anchor's lower left corner, or at the mouse pointer when there is no
    // anchor.
    const QPoint at = anchor != nullptr ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos();
    // Each line escaped on its own, so that line breaks stay breaks and nothing in the text reads as markup.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = line.toHtmlEscaped();
    }
    // The paragraph tag makes the tip rich text whatever the message holds, which is why the lines
    // had to be escaped first. The pre style keeps runs of spaces and stops Qt from wrapping long
    // lines.
    QToolTip::showText(at,
                       QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>")) +
                           QStringLiteral("</p>"),
                       anchor, QRect(), shownMilliseconds);
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with an opacity
// of 0.2 ends at 0.1. The result is held between 0 and 1.
QColor jelkWithOpacity(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

// Activity spinner

JelkActivitySpinner::JelkActivitySpinner(double size, QColor color, QWidget* parent)
    : QWidget(parent), size_(size), color_(std::move(color)), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(50);
    // Twelve steps of 30 degrees make a turn, so at 50 milliseconds a step one turn takes 600
    // milliseconds. The angle wraps at 360, and paintEvent divides it by 30 to get a phase from 0
    // to 11.
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize JelkActivitySpinner::sizeHint() const {
    return QSize(ceilInt(size_), ceilInt(size_));
}

void JelkActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    box.moveCenter(QRectF(rect()).center());
    jelkPaintSpinnerArc(painter, box, angle_ / 30, color_);
}

JelkRoundedPanel::JelkRoundedPanel(double radius, QColor fill, QColor border, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill)), border_(std::move(border)) {}

void JelkRoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A negative radius asks for a capsule: half of the current height is used, so the ends stay
    // round when the panel is resized.
    jelkFillAndStrokeInside(painter, QRectF(rect()), radius_ < 0 ? height() / 2.0 : radius_, fill_, border_);
}

JelkStatusDot::JelkStatusDot(int diameter, QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
}

void JelkStatusDot::setColor(const QColor& color) {
    color_ = color;
    update();
}

void JelkStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

// Draws a faint full ring and a brighter arc of 100 degrees over it. Qt counts arc angles in
// sixteenths of a degree, anticlockwise from three o'clock, so phase 0 starts at 90 degrees, which
// is twelve o'clock, and the negative span runs clockwise. Phase 3 starts at 0 degrees, a quarter
// turn further on.
void jelkPaintSpinnerArc(QPainter& painter, const QRectF& box, int phase, const QColor& color) {
    // The stroke grows with the box but stays at least 1.5 wide: a box of 14 gives 2, one of 7
    // gives 1.5. The ring is then inset by half the stroke so that its outer edge touches the box
    // without crossing it.
    const double line = std::max(1.5, box.width() / 7);
    const QRectF ring = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QColor track = color;
    track.setAlphaF(track.alphaF() * 0.25);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, line));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, (90 - phase * 30) * 16, -100 * 16);
}

// The timer runs while the spinner is shown and stops in hideEvent, so a hidden spinner causes no
// wake-ups or repaints.
void JelkActivitySpinner::showEvent(QShowEvent*) {
    timer_->start();
}

void JelkActivitySpinner::hideEvent(QHideEvent*) {
    timer_->stop();
}

// Adaptive grid

JelkAdaptiveGridColumns jelkAdaptiveGridColumns(double width, double minimumWidth, double spacing) {
    // Written as a negation so that NaN is caught together with zero and negative widths. One
    // column is still reported, because arrange steps through its items by this count and a zero
    // would never end.
    if (!(width > 0)) {
        return {1, 0};
    }
    // n columns need n minimum widths and n - 1 gaps; adding one gap to both sides turns that into
    // this division. For a width of 500, a minimum of 150 and a spacing of 10, 510 / 160 gives 3
    // columns, which share the 480 left after two gaps at 160 each. A width below the minimum
    // still gives one column, as wide as the space there is.
    const int count = std::max(1, static_cast<int>(std::floor((width + spacing) / (minimumWidth + spacing))));
    return {count, std::max(0.0, (width - spacing * (count - 1)) / count)};
}

JelkAdaptiveGridLayout::JelkAdaptiveGridLayout(double minimumColumnWidth, double columnSpacing, double rowSpacing,
                                               QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items from addItem on and deletes those still in it. The widgets behind them
// belong to their parent widget.
JelkAdaptiveGridLayout::~JelkAdaptiveGridLayout() {
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void JelkAdaptiveGridLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}
int JelkAdaptiveGridLayout::count() const {
    return static_cast<int>(items_.size());
}
QLayoutItem* JelkAdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}
// Ownership passes to the caller, who has to delete the item. An index out of range gives null,
// which is how Qt's loops that empty a layout know when to stop.
QLayoutItem* JelkAdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}
Qt::Orientations JelkAdaptiveGridLayout::expandingDirections() const {
    return Qt::Horizontal;
}
bool JelkAdaptiveGridLayout::hasHeightForWidth() const {
    return true;
}
int JelkAdaptiveGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize JelkAdaptiveGridLayout::sizeHint() const {
    // One column's worth of width; the height of a single column.
    const int width = ceilInt(minimumColumnWidth_);
    return QSize(width, heightForWidth(width));
}

// A zero minimum lets the host make the grid narrower than one column; arrange then falls back to
// a single column of the width it gets.
QSize JelkAdaptiveGridLayout::minimumSize() const {
    return QSize(0, 0);
}

void JelkAdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Walks the items row by row and returns the total height. With apply false it only measures, as
// heightForWidth needs; with apply true it also sets each geometry. Sharing one walk keeps the
// height asked for and the height used in agreement.
int JelkAdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    std::vector<QLayoutItem*> visible;
    // Items that count as empty, such as hidden widgets, are dropped before rows are formed, so
    // the ones behind them move up and no hole stays in the grid.
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            visible.push_back(item);
        }
    }
    const auto columns = jelkAdaptiveGridColumns(rect.width(), minimumColumnWidth_, columnSpacing_);
    double y = rect.top();
    for (std::size_t start = 0; start < visible.size(); start += static_cast<std::size_t>(columns.count)) {
        const std::size_t end = std::min(visible.size(), start + static_cast<std::size_t>(columns.count));
        int rowHeight = 0;
        for (std::size_t i = start; i < end; ++i) {
            QLayoutItem* item = visible[i];
            // Rounded down like the width handed out below, so that a wrapping text is measured at
            // a width no larger than its cell.
            const int cellWidth = static_cast<int>(std::floor(columns.width));
            const int height = item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, height);
        }
        if (apply) {
            for (std::size_t i = start; i < end; ++i) {
                QLayoutItem* item = visible[i];
                const double x = rect.left() + static_cast<double>(i - start) * (columns.width + columnSpacing_);
                // An item that expands horizontally fills its column. Another keeps its hinted
                // width, capped at the column, and is centred: one 100 wide in a column of 160
                // starts 30 further in. Both get the full height of the row.
                const bool fills = (item->expandingDirections() & Qt::Horizontal) != 0;
                const double width = fills ? columns.width : std::min<double>(item->sizeHint().width(), columns.width);
                const double left = x + (columns.width - width) / 2;
                item->setGeometry(QRect(static_cast<int>(std::round(left)), static_cast<int>(std::round(y)),
                                        static_cast<int>(std::floor(width)), rowHeight));
            }
        }
        // The gap is added between rows, not after the last one: two rows of 40 with a spacing of
        // 8 give 88.
        y += rowHeight + (end < visible.size() ? rowSpacing_ : 0);
    }
    return ceilInt(y - rect.top());
}

// Label button

JelkLabelButton::JelkLabelButton(const QString& text, std::string symbolName, JelkButtonStyle style, QFont font,
                                 QWidget* parent)
    : QAbstractButton(parent), symbolName_(std::move(symbolName)), style_(style), font_(std::move(font)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
}

void JelkLabelButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

// The spinner is made at the first busy call and afterwards shown or hidden, so a button that is
// never busy carries none. It takes the symbol's place; on a button without a symbol it adds
// width, which is why the geometry is announced as changed. Being busy does not disable the
// button, so clicks still arrive.
void JelkLabelButton::setBusy(bool busy) {
    if (busy && spinner_ == nullptr) {
        spinner_ = new JelkActivitySpinner(QFontMetricsF(font_).height(), body().foreground, this);
    }
    if (spinner_ != nullptr) {
        spinner_->setVisible(busy);
    }
    updateGeometry();
    update();
}

// The style supplies the look for the pressed or released state, and a valid tint then overrides
// its fill, text colour and border. Paddings, corner radius and opacity stay those of the style.
JelkButtonAppearance JelkLabelButton::body() const {
    JelkButtonAppearance appearance =
        std::visit([this](const auto& style) { return style.makeBody(isDown()); }, style_);
    if (tint_.isValid()) {
        appearance.fill = isDown() ? tint_.darker(115) : tint_;
        appearance.foreground = Qt::white;
        appearance.border = QColor();
    }
    return appearance;
}

// The symbol or spinner takes a square as high as the font, plus a gap of 5 if there is text. With
// a text 40 wide, a font height of 14 and paddings of 10 this gives 40 + 14 + 5 + 20 = 79.
QSize JelkLabelButton::sizeHint() const {
    const JelkButtonAppearance appearance = body();
    const QFontMetricsF metrics(font_);
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // isVisibleTo answers whether the spinner would show if the button did. isVisible would be
    // false as long as the window is closed, and the first size would come out too small.
    const bool leading = jelkHasSymbol(symbolName_) || (spinner_ != nullptr && spinner_->isVisibleTo(this));
    if (leading) {
        width += metrics.height() + (text().isEmpty() ? 0 : symbolSpacing);
    }
    return QSize(ceilInt(width + 2 * appearance.horizontalPadding),
                 ceilInt(metrics.height() + 2 * appearance.verticalPadding));
}

QSize JelkLabelButton::minimumSizeHint() const {
    return sizeHint();
}

void JelkLabelButton::paintEvent(QPaintEvent*) {
    const JelkButtonAppearance appearance = body();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(isEnabled() ? appearance.opacity : appearance.opacity * 0.55);
    jelkFillAndStrokeInside(painter, QRectF(rect()), appearance.cornerRadius, appearance.fill, appearance.border);
    const QFontMetricsF metrics(font_);
    const QRectF content = QRectF(rect()).adjusted(appearance.horizontalPadding, appearance.verticalPadding,
                                                   -appearance.horizontalPadding, -appearance.verticalPadding);
    const bool busy = spinner_ != nullptr && spinner_->isVisibleTo(this);
    const bool hasSymbol = !busy && jelkHasSymbol(symbolName_);
    const double lead = busy || hasSymbol ? metrics.height() : 0;
    const double gap = lead > 0 && !text().isEmpty() ? symbolSpacing : 0;
    // The symbol and the gap keep their room and the text gives way, shortened with an ellipsis
    // when the button is narrower than its hint.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, content.width() - lead - gap));
    const double used = lead + gap + metrics.horizontalAdvance(shown);
    // Leading is the reading direction's start: mirrored for right-to-left layouts.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Symbol, gap and text are centred as one group. With 100 of content and 14 + 5 + 41 = 60
    // used, the group starts 20 in: left to right the symbol is at 20 and the text at 39, mirrored
    // the text is at 20 and the symbol at 66. A group that does not fit starts at the content's
    // edge.
    double x = content.left() + std::max(0.0, (content.width() - used) / 2);
    const QRectF leadRect(rtl ? x + used - lead : x, content.center().y() - lead / 2, lead, lead);
    const QRectF textRect(rtl ? x : x + lead + gap, content.top(), metrics.horizontalAdvance(shown) + 1,
                          content.height());
    if (busy) {
        // The spinner is a child widget that paints itself, so here it is only moved to the place
        // the symbol would have.
        spinner_->setGeometry(leadRect.toAlignedRect());
    } else if (hasSymbol) {
        jelkPaintSymbol(painter, symbolName_, leadRect.adjusted(1, 1, -1, -1), appearance.foreground);
    }
    painter.setFont(font_);
    painter.setPen(appearance.foreground);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Fitted text

JelkFittedText::JelkFittedText(const QString& text, QFont font, QColor color, int maximumLines, Qt::TextElideMode elide,
                               double minimumScale, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(std::move(color)),
      maximumLines_(std::max(1, maximumLines)), elide_(elide), minimumScale_(std::clamp(minimumScale, 0.1, 1.0)) {
    // Several lines take their height from the width (height for width); a fixed vertical policy would cap them at
    // the one line of the size hint in every box layout.
    QSizePolicy policy(QSizePolicy::Preferred, maximumLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(maximumLines_ > 1);
    setSizePolicy(policy);
}

void JelkFittedText::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

QSize JelkFittedText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return QSize(ceilInt(metrics.horizontalAdvance(jelkPlainText(text_))), ceilInt(metrics.height()));
}

// A zero minimum width lets a layout squeeze the text, which is then shrunk or elided; otherwise a
// long text would dictate the width of its window.
QSize JelkFittedText::minimumSizeHint() const {
    return QSize(0, ceilInt(QFontMetricsF(font_).height()));
}

// At least one line is counted, so the widget does not collapse when there is nothing to show.
int JelkFittedText::heightForWidth(int width) const {
    const auto lines = shownLines(width);
    return ceilInt(QFontMetricsF(font_).lineSpacing() * static_cast<double>(std::max<std::size_t>(1, lines.size())));
}

// Works out the lines for a width and, if asked, the font to draw them in. A single line is first
// shrunk towards the minimum scale and then elided; several lines keep the full font size, wrap,
// and have just the last one elided. heightForWidth and paintEvent both use it, so the height
// reserved matches the lines drawn.
std::vector<QString> JelkFittedText::shownLines(double width, QFont* usedFont) const {
    const QString plain = jelkPlainText(text_);
    QFont font = font_;
    if (maximumLines_ == 1) {
        const double natural = QFontMetricsF(font).horizontalAdvance(plain);
        if (natural > width && minimumScale_ < 1 && natural > 0) {
            // With a natural width of 200 and a minimum scale of 0.7, a room of 150 gives 0.75 and
            // the text fits. A room of 100 would need 0.5, is held at 0.7, and the ellipsis below
            // takes care of the rest.
            const double scale = std::max(minimumScale_, width / natural);
            font.setPointSizeF(font_.pointSizeF() > 0 ? font_.pointSizeF() * scale : -1);
            // A font sized in points reports a pixel size of -1 and skips this. Rounding down
            // keeps the text from growing past its room: 13 pixels at 0.75 become 9, and the
            // result stays at 1 or more.
            if (font_.pixelSize() > 0) {
                font.setPixelSize(std::max(1, static_cast<int>(std::floor(font_.pixelSize() * scale))));
            }
        }
        if (usedFont != nullptr) {
            *usedFont = font;
        }
        return {QFontMetricsF(font).elidedText(plain, elide_, width)};
    }
    if (usedFont != nullptr) {
        *usedFont = font;
    }
    std::vector<QString> lines;
    QTextLayout layout(plain, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last permitted line receives all the remaining text, not just what wrapping put
        // there, so that the ellipsis appears when something is left over. With three lines
        // allowed this happens once two are stored.
        if (static_cast<int>(lines.size()) == maximumLines_ - 1) {
            lines.push_back(QFontMetricsF(font).elidedText(plain.mid(line.textStart()), elide_, width));
            break;
        }
        // Wrapping leaves the space at the break on the line before it; trimming keeps it from
        // shifting right-aligned text.
        lines.push_back(plain.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void JelkFittedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    const auto lines = shownLines(width(), &font);
    painter.setFont(font);
    painter.setPen(color_);
    const QFontMetricsF metrics(font);
    const Qt::Alignment horizontal = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    // A single line is centred in the height, while several start at the top.
    double y = maximumLines_ == 1 ? (height() - metrics.height()) / 2 : 0;
    for (const QString& line : lines) {
        painter.drawText(QRectF(0, y, width(), metrics.height()), horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += metrics.lineSpacing();
    }
}

// Capsule text

JelkCapsuleText::JelkCapsuleText(const QString& text, QFont font, QColor foreground, QColor fill,
                                 double horizontalPadding, double verticalPadding, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), foreground_(std::move(foreground)), fill_(std::move(fill)),
      horizontalPadding_(horizontalPadding), verticalPadding_(verticalPadding) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize JelkCapsuleText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return QSize(ceilInt(metrics.horizontalAdvance(jelkPlainText(text_)) + 2 * horizontalPadding_),
                 ceilInt(metrics.height() + 2 * verticalPadding_));
}

void JelkCapsuleText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.fillPath(jelkCapsule(QRectF(rect())), fill_);
    painter.setFont(font_);
    painter.setPen(foreground_);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, jelkPlainText(text_));
}

// Symbols

JelkSymbolView::JelkSymbolView(std::string symbolName, double size, QColor color, QWidget* parent)
    : QWidget(parent), symbolName_(std::move(symbolName)), size_(size), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize JelkSymbolView::sizeHint() const {
    return QSize(ceilInt(size_), ceilInt(size_));
}

void JelkSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(QRectF(rect()).center() - QPointF(size_ / 2, size_ / 2), QSizeF(size_, size_));
    jelkPaintSymbol(painter, symbolName_, box, color_);
}

JelkSymbolButton::JelkSymbolButton(std::string symbolName, double size, QColor color, QWidget* parent)
    : QAbstractButton(parent), symbolName_(std::move(symbolName)), size_(size), color_(std::move(color)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
}

// One pixel more on each side than the symbol itself, which paintEvent centres in the button.
QSize JelkSymbolButton::sizeHint() const {
    return QSize(ceilInt(size_ + 2), ceilInt(size_ + 2));
}

void JelkSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    const QRectF box(QRectF(rect()).center() - QPointF(size_ / 2, size_ / 2), QSizeF(size_, size_));
    jelkPaintSymbol(painter, symbolName_, box, color_);
}

// Capsule bar

JelkCapsuleBar::JelkCapsuleBar(double fraction, double minimumFill, double height, QColor track, QColor leading,
                               QColor trailing, QWidget* parent)
    : QWidget(parent), fraction_(fraction), minimumFill_(minimumFill), track_(std::move(track)),
      leading_(std::move(leading)), trailing_(std::move(trailing)) {
    setFixedHeight(ceilInt(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// NaN counts as empty and other values are held between 0 and 1. A fraction above zero gets at
// least the minimum fill so that it stays visible: 0.01 of a bar 200 wide is 2 and becomes 6 with
// a minimum of 6, while exactly 0 draws nothing.
double JelkCapsuleBar::fillWidth(double fraction, double barWidth, double minimumFill) {
    const double held = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return std::max(held > 0 ? minimumFill : 0.0, held * barWidth);
}

void JelkCapsuleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    painter.fillPath(jelkCapsule(track), track_);
    const double width = fillWidth(fraction_, track.width(), minimumFill_);
    if (width <= 0) {
        return;
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The fill grows from the leading end, which is the right one in right-to-left layouts.
    const QRectF filled(rtl ? track.right() - width : track.left(), track.top(), width, track.height());
    // The gradient spans the filled part and not the whole track, so the trailing colour sits at
    // the tip of the fill at any fraction.
    QLinearGradient gradient(rtl ? filled.topRight() : filled.topLeft(), rtl ? filled.topLeft() : filled.topRight());
    gradient.setColorAt(0, leading_);
    gradient.setColorAt(1, trailing_);
    painter.fillPath(jelkCapsule(filled), gradient);
}

// Labels and scroll areas

QWidget* jelkDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget draws nothing of its own; with this set, Qt fills it with the palette's
    // Window colour, which is replaced below by the border colour.
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, JelkGlassTokens::borderSubtle());
    line->setPalette(colours);
    return line;
}

namespace {

// A strip of chips or thumbnails: most mice only have a vertical wheel, which moves such a strip sideways.
class HorizontalScrollArea final : public QScrollArea {
protected:
    // Turns vertical wheel movement into horizontal scrolling and leaves mainly horizontal
    // movement to the base class. With three lines per notch and a single step of 20, one notch of
    // 120 moves the strip by 60.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint pixels = event->pixelDelta();
        const QPoint angle = event->angleDelta();
        const bool vertical = std::abs(angle.y()) > std::abs(angle.x()) || std::abs(pixels.y()) > std::abs(pixels.x());
        if (!vertical) {
            QScrollArea::wheelEvent(event);
            return;
        }
        QScrollBar* bar = horizontalScrollBar();
        const int before = bar->value();
        // A wheel's notch moves as many lines as the desktop says, as a vertical list would; a touchpad moves by
        // its pixels. Turning the wheel towards the user moves on to the trailing end.
        const int step = !pixels.isNull()
                             ? pixels.y()
                             : static_cast<int>(std::lround(angle.y() / 120.0 * QApplication::wheelScrollLines() *
                                                            bar->singleStep()));
        // Turning towards the user gives a negative step, so subtracting it raises the value. For
        // inverted events the sign is turned back first. The bar clamps to its range, so an
        // unchanged value afterwards means there was no room to move.
        bar->setValue(before - (event->inverted() ? -step : step));
        if (bar->value() == before) {
            event->ignore(); // at an end, or nothing to scroll: the page around scrolls instead
        } else {
            event->accept();
        }
    }
};

} // namespace

// The area comes without a parent, so the caller has to put it into a layout or otherwise take
// ownership. The horizontal bar is hidden in both orientations but still holds the scroll
// position, which the wheel handling of the horizontal variant relies on.
QScrollArea* jelkBareScrollArea(Qt::Orientation orientation) {
    auto* scroll = orientation == Qt::Horizontal ? new HorizontalScrollArea : new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content widget is resized with the viewport, so it fills the space there is and scrolls
    // once its minimum size no longer fits.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(orientation == Qt::Vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own background, so it has to be switched off as
    // well for what lies behind to show through.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}
