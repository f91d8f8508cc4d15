#pragma once

// What the credits and AI settings views share: the text function, the language-change counter of the public
// views, the credits number formats, the compact progress bar, and a few small widgets (plain-text label,
// disclosure row, spinner) and a store observation that the blocks are built from.
//
// Everything here lives on the main thread.

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class JelkCreditsAccountStore;
class QPainter;
class QRectF;
class QTimer;

// The language of a public view: its override when set, else the suite's current language, read at every call.
JelkLanguage jelkCreditsViewLanguage(std::optional<JelkLanguage> languageOverride);

// The presentation state of the public views (header pill, wallet popover, AI settings card). It counts the
// kit's language changes so that a view reading the count draws itself again in the new language. The count
// moves on the main thread, after the notification's handler has returned; an object that is gone by then is
// passed over, and its registration is removed when it is destroyed.
class JelkLanguageAwareUIState : public QObject {
    Q_OBJECT
public:
    explicit JelkLanguageAwareUIState(QObject* parent = nullptr);
    ~JelkLanguageAwareUIState() override;

    std::int64_t languageRevision() const { return languageRevision_; }

signals:
    void languageRevisionChanged(std::int64_t revision);

private:
    std::int64_t languageRevision_ = 0;
    std::uint64_t observer_ = 0;
    // Expires with the object; the queued increment checks it on the main thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

namespace JelkCreditsUIFormatter {

// A credit amount in the number format of `language` (its code as the locale: grouping and decimal separators
// follow the view's language, not the machine's). Values that are negative or not finite read as 0. Below 100 a
// value that is not within 0.005 of a whole number shows 1 or 2 fraction digits, other values below 100 at most
// 1, from 100 on none; ties round to even.
QString formatCredits(double amount, JelkLanguage language);

// A dollar value as "$2.50": two decimals and a full stop in every language and under every process locale.
QString dollarText(double dollars);

// "1.0 GB" from 1 GiB on, else "500 MB" (powers of 1024); empty for 0 or less. Always a full stop.
std::string formatBytes(std::int64_t bytes);

// A typed spending cap. Blank or 0 is a valid "no cap"; ordinary spaces are ignored and a comma is a decimal
// separator ("1 500,5" is 1500.5, "1,500" is 1.5); the rest must read whole as the C library's strtod reads a
// number in the "C" locale, whatever the process locale: decimal and hexadecimal forms ("0x10" is 16, "0x1p4"
// too). Negative, infinite, not-a-number and anything else is invalid.
struct LimitInput {
    bool valid = false;
    std::optional<double> value;
    friend bool operator==(const LimitInput&, const LimitInput&) = default;
};
LimitInput parseLimitInput(std::string_view text);

// A stored cap written back into a field: empty for none, 0 or less, or not finite; a whole number (within
// 0.005) as plain digits; else two decimals with a full stop ("12.50").
std::string editableNumberText(std::optional<double> value);

} // namespace JelkCreditsUIFormatter

// A thin capsule showing the used share of a cap: 5 points high, as wide as it is laid out; a surface2 track and
// a fill in `tint` from the leading edge. The caller picks the colour.
class JelkCompactProgressBar : public QWidget {
public:
    JelkCompactProgressBar(double ratio, const QColor& tint, QWidget* parent = nullptr);

    double ratio() const { return ratio_; }
    QColor tint() const { return tint_; }
    void setRatio(double ratio, const QColor& tint);

    // The fill's width for a bar of `width`: the ratio limited to 0…1 times the width, at least 4 points when the
    // ratio is above 0; 0 for a ratio of 0 or less and for one that is not a number.
    static double fillWidth(double ratio, double width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
    QColor tint_;
};

// The colour with its opacity multiplied by `opacity`.
QColor jelkCreditsWithOpacity(QColor color, double opacity);

// A kit button that can show a spinner in the place of its symbol, before its text; a button without a symbol
// makes room for the spinner while it spins.
class JelkCreditsBusyButton : public JelkButton {
public:
    JelkCreditsBusyButton(const QString& text, JelkButtonStyle style, QWidget* parent = nullptr);
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    void setSymbol(std::string name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    std::string symbol_;
    int phase_ = 0;
    QTimer* timer_;
};

// A plain button whose whole row is the click target: a chevron (down when expanded), a text and, right-aligned,
// an optional trailing text; the rest of the row is empty space.
class JelkDisclosureRow : public QAbstractButton {
public:
    struct Look {
        double chevronSize = 10;
        QColor chevronColor;
        QFont titleFont;
        QColor titleColor;
        double spacing = 6;
        QFont trailingFont;
        QColor trailingColor;
    };
    explicit JelkDisclosureRow(Look look, QWidget* parent = nullptr);

    void setState(bool expanded, const QString& title, const QString& trailing = QString());
    bool isExpanded() const { return expanded_; }
    QString title() const { return title_; }
    QString trailing() const { return trailing_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    bool expanded_ = false;
    QString title_;
    QString trailing_;
};

// A row of items in the kit's flow layout that a vertical box can lay out at its real width: its minimum is one
// line (the box asks the height for the width it gives, so a narrow row still gets the lines it needs) rather than
// the flow layout's own minimum of one item a line, which would leave gaps in a wide panel.
class JelkCreditsFlowRow : public QWidget {
public:
    JelkCreditsFlowRow(double spacing, double lineSpacing, QWidget* parent = nullptr);
    JelkFlowLayout* flow() const { return flow_; }
    QSize minimumSizeHint() const override;

private:
    JelkFlowLayout* flow_;
};

// Calls `changed` on the main thread after every published change of the store, for as long as `owner` lives.
void jelkObserveCreditsStore(const std::shared_ptr<JelkCreditsAccountStore>& store, QObject* owner,
                             std::function<void()> changed);
