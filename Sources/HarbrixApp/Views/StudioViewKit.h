#pragma once

// Small pieces the studio's views share: plain-text labels, symbols, the mini switch, plain symbol buttons, the
// segmented picker and the tab's text field. Colours and fonts come from the kit's look.

#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

// A key sequence in the desktop's own notation ("Ctrl+Alt+W").
QString studioKeyText(QKeyCombination keys);

// A one-line plain-text label cut with "…" at the width it is given, the whole text in its tooltip while cut.
class BrixElidedLabel;
BrixElidedLabel* studioElidedLabel(const QFont& font, const QColor& colour, Qt::TextElideMode mode = Qt::ElideRight,
                                   QWidget* parent = nullptr);

// A label that shows its text as plain text (never rich text), in `font` and `colour`.
QLabel* studioLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

// A symbol of the kit's table, `size` points square, in `colour`.
QLabel* studioSymbol(std::string_view name, double size, const QColor& colour, QWidget* parent = nullptr);

// A symbol followed by a text, 6 points apart: the label of a card's heading.
QWidget* studioHeading(std::string_view symbol, const QString& text, const QFont& font, QWidget* parent = nullptr);

// Layouts without margins.
QHBoxLayout* studioRow(int spacing, QWidget* parent = nullptr);
QVBoxLayout* studioColumn(int spacing, QWidget* parent = nullptr);

// The mini switch: a 26 × 15 capsule, filled with the accent while on. A click emits clicked(); the view model
// decides the new state, which the owner then sets with setChecked().
class StudioSwitch final : public QAbstractButton {
public:
    explicit StudioSwitch(QColor accent, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 15}; }
    static void paintSwitch(QPainter& painter, const QRectF& rect, bool on, bool enabled, const QColor& accent);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click leaves the state alone: the owner sets it from the view model.
    void nextCheckState() override {}

private:
    QColor accent_;
};

// A plain-style button that draws only its symbol.
class StudioSymbolButton final : public QAbstractButton {
public:
    StudioSymbolButton(std::string symbol, double size, QColor colour, QWidget* parent = nullptr);
    void setSymbol(std::string symbol, QColor colour);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double size_;
    QColor colour_;
};

// A segmented picker: one segment per title, exactly one selected. Emits selectionChanged on a user's click.
class StudioSegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    StudioSegmentedPicker(std::vector<QString> titles, int selected, QWidget* parent = nullptr);
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    const std::vector<QString>& titles() const { return titles_; }
    // New titles (a change of language); the selection stays.
    void setTitles(std::vector<QString> titles);
    // The segment under a point, or -1.
    int segmentAt(const QPoint& point) const;
    std::vector<QRectF> segmentRects() const;
    QSize sizeHint() const override;

signals:
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QString> titles_;
    int selected_;
};

// A check box in white text on the glass ground.
QAbstractButton* studioCheckBox(const QString& text, bool checked, QWidget* parent = nullptr);

// A single-line glass field in the monospaced font at `fontSize`, with corner radius and paddings as given; the
// placeholder is shown verbatim.
QLineEdit* studioField(const QString& placeholder, const QString& text, double fontSize, double cornerRadius,
                       double horizontalPadding, double verticalPadding, QWidget* parent = nullptr);

// A search box: the magnifying glass and `field`, restyled as a bare field, on surface1 in a rounded rectangle,
// stroked with borderSubtle when `stroked`. The box owns the field from then on.
class StudioSearchBox final : public QWidget {
public:
    struct Look {
        double cornerRadius = 8;
        bool stroked = true;
        QMargins margins;
        double symbolSize = 13;
    };
    StudioSearchBox(QLineEdit* field, Look look, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// A frameless scroll area that scrolls only vertically and shows its content on the ground behind it.
QScrollArea* studioScrollArea(QWidget* parent = nullptr);

// A field's inline error: danger-coloured caption text, hidden while empty.
QLabel* studioFieldError(QWidget* parent = nullptr);
