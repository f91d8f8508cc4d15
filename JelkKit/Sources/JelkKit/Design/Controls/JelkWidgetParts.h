#pragma once

// Small pieces the kit's memory widgets and the feedback composer are built from: an activity spinner, a grid of
// adaptive columns, a glass button whose label font is its own, a text that is cut or shrunk to its room, and a
// text on a capsule. Main thread only, like every widget.

#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLayout>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QThreadPool;
class QTimer;

// Worker threads for the kit's views: commands to siblings and network requests that may wait for many seconds.
// The pool is the kit's own (the application's shared pool stays free), runs up to 16 tasks side by side and is never
// destroyed, so that quitting the program does not wait for a sibling's tool or a slow server.
QThreadPool& jelkViewTaskPool();

// Worker threads for notes the feedback sheet sends: a pool apart from jelkViewTaskPool, so that a submission never
// waits behind sibling commands that fill that pool. Never destroyed either.
QThreadPool& jelkFeedbackSubmissionPool();

// A rounded rectangle of one colour behind its content, `radius` at the corners (a negative radius: a capsule, half
// its height), with an optional 1-point border stroked inside its edge (none while `border` is invalid).
class JelkRoundedPanel : public QWidget {
public:
    JelkRoundedPanel(double radius, QColor fill, QColor border = QColor(), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    QColor border_;
};

// A round status dot of one colour, `diameter` points across.
class JelkStatusDot final : public QWidget {
public:
    explicit JelkStatusDot(int diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// One frame (0…11) of the spinner drawn in `box`: a faint ring and a bright arc in `color`.
void jelkPaintSpinnerArc(QPainter& painter, const QRectF& box, int phase, const QColor& color);

// A small indeterminate activity indicator: a turning arc in `color`. It turns only while it is visible.
class JelkActivitySpinner : public QWidget {
public:
    explicit JelkActivitySpinner(double size, QColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double size_;
    QColor color_;
    int angle_ = 0;
    QTimer* timer_;
};

// How many columns of at least `minimumWidth` fit into `width` with `spacing` between them (at least one), and how
// wide each is when they share the width.
struct JelkAdaptiveGridColumns {
    int count = 1;
    double width = 0;
    friend bool operator==(const JelkAdaptiveGridColumns&, const JelkAdaptiveGridColumns&) = default;
};
JelkAdaptiveGridColumns jelkAdaptiveGridColumns(double width, double minimumWidth, double spacing);

// Places its items in rows of adaptive columns (above). An item whose horizontal size policy may grow fills its
// cell; any other keeps its ideal width and is centred in its cell. A row is as high as its tallest item.
class JelkAdaptiveGridLayout : public QLayout {
public:
    JelkAdaptiveGridLayout(double minimumColumnWidth, double columnSpacing, double rowSpacing,
                           QWidget* parent = nullptr);
    ~JelkAdaptiveGridLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    double minimumColumnWidth_;
    double columnSpacing_;
    double rowSpacing_;
};

// A button drawn with a glass or primary button style (fill, border, padding, pressed look) but with a label font
// of its own: an optional symbol of the kit's table, then the text on one line. It keeps its natural width.
class JelkLabelButton : public QAbstractButton {
public:
    JelkLabelButton(const QString& text, std::string symbolName, JelkButtonStyle style, QFont font,
                    QWidget* parent = nullptr);

    // A fill colour that replaces the style's own (the tinted prominent buttons); invalid for the style's fill.
    void setTint(const QColor& tint);
    // Keeps the text out of the way and shows a spinner before the text (a sending button).
    void setBusy(bool busy);
    const JelkButtonStyle& buttonStyle() const { return style_; }
    const std::string& symbolName() const { return symbolName_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkButtonAppearance body() const;

    std::string symbolName_;
    JelkButtonStyle style_;
    QFont font_;
    QColor tint_;
    JelkActivitySpinner* spinner_ = nullptr;
};

// Plain text in one colour and font, at most `maximumLines` lines (word-wrapped when more than one), the last
// line cut with an ellipsis where `elide` says. With a minimum scale below 1 a single line first shrinks its font
// down to that share of its size before it is cut. The text is shown as plain text, never rich text.
class JelkFittedText : public QWidget {
public:
    JelkFittedText(const QString& text, QFont font, QColor color, int maximumLines = 1,
                   Qt::TextElideMode elide = Qt::ElideRight, double minimumScale = 1.0, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

    // The lines shown in `width`, and the font they are drawn with.
    std::vector<QString> shownLines(double width, QFont* usedFont = nullptr) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor color_;
    int maximumLines_;
    Qt::TextElideMode elide_;
    double minimumScale_;
};

// A text (and an optional symbol before it) on a filled capsule, padded by the two paddings. Keeps its natural
// size. The text is plain text.
class JelkCapsuleText : public QWidget {
public:
    JelkCapsuleText(const QString& text, QFont font, QColor foreground, QColor fill, double horizontalPadding,
                    double verticalPadding, QWidget* parent = nullptr);

    QString text() const { return text_; }
    QColor foreground() const { return foreground_; }
    QColor fill() const { return fill_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QColor foreground_;
    QColor fill_;
    double horizontalPadding_;
    double verticalPadding_;
};

// One symbol of the kit's table at `size` points in one colour; nothing for an unknown name.
class JelkSymbolView : public QWidget {
public:
    JelkSymbolView(std::string symbolName, double size, QColor color, QWidget* parent = nullptr);

    const std::string& symbolName() const { return symbolName_; }
    QColor color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbolName_;
    double size_;
    QColor color_;
};

// A plain-style button that draws only its symbol (no bezel of its own), a little dimmed while pressed.
class JelkSymbolButton : public QAbstractButton {
public:
    JelkSymbolButton(std::string symbolName, double size, QColor color, QWidget* parent = nullptr);

    const std::string& symbolName() const { return symbolName_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbolName_;
    double size_;
    QColor color_;
};

// A progress bar of capsules: a track, and from the leading edge a fill whose width is `fraction` (held to 0…1, NaN as
// 0) of the bar's, at least `minimumFill` points once the fraction is above 0, painted with a gradient from
// `leading` to `trailing`.
class JelkCapsuleBar : public QWidget {
public:
    JelkCapsuleBar(double fraction, double minimumFill, double height, QColor track, QColor leading, QColor trailing,
                   QWidget* parent = nullptr);

    static double fillWidth(double fraction, double barWidth, double minimumFill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    double minimumFill_;
    QColor track_;
    QColor leading_;
    QColor trailing_;
};

// A one-pixel horizontal rule in the subtle border colour, between the sections of a card.
QWidget* jelkDivider(QWidget* parent = nullptr);

// A short notice beside `anchor` (below its leading corner; none: at the pointer), shown as a tool tip for a few
// seconds: what an action that had no visible outcome says instead. `text` is plain text; a line feed breaks the
// line.
void jelkShowNotice(QWidget* anchor, const QString& text);

// A scroll area without frame, background or scroll bars of its own, scrolling along `orientation`; its scroll
// bar shows only for vertical scrolling, and only when needed. A horizontal one also scrolls with a vertical wheel
// while its content overflows; at either end, or with nothing to scroll, the wheel goes on to the page around it.
QScrollArea* jelkBareScrollArea(Qt::Orientation orientation);

// The colour at `opacity` times its own alpha.
QColor jelkWithOpacity(const QColor& color, double opacity);
