#pragma once

// A flat button of the live views: an optional symbol and a one-line text on a filled, continuously rounded
// rectangle with an optional inside stroke. Chips, the alert's answers and the popover's mode cells use it; the
// owner sets the colours for the state it shows. It takes no keyboard focus; while disabled it is drawn faded.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <string>

class BrixFillButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QColor foreground;
        QColor fill;
        QColor stroke; // invalid: none
        QFont font;
        double cornerRadius = 8;
        bool operator==(const Look&) const = default;
    };

    explicit BrixFillButton(QWidget* parent = nullptr);

    void setLook(const Look& look);
    const Look& look() const { return look_; }
    void setSymbolName(std::string name);
    const std::string& symbolName() const { return symbolName_; }
    // Capsule instead of the rounded rectangle.
    void setCapsule(bool capsule);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    std::string symbolName_;
    bool capsule_ = false;
};

// A box behind a group of rows: a continuously rounded rectangle filled and stroked inside in the given colours.
class BrixTintBox final : public QWidget {
public:
    explicit BrixTintBox(double cornerRadius, QWidget* parent = nullptr);
    void setTint(const QColor& fill, const QColor& stroke);
    QColor fill() const { return fill_; }
    QColor stroke() const { return stroke_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
    QColor fill_;
    QColor stroke_;
};

#include <QLabel>

// A one-line plain-text label that shortens its text to the width it is given (in the middle for hosts and paths,
// at the end for names and descriptions, with "…") instead of widening its layout. text() stays the whole text, and
// while it is shortened the whole text is the label's tooltip.
class BrixElidedLabel final : public QLabel {
public:
    explicit BrixElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    // The tooltip a hover shows: the whole text while it is shortened, else the label's own tooltip.
    QString effectiveToolTip() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
};
