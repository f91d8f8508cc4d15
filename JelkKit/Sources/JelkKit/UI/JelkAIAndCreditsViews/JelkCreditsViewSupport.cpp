/*
 * Holds what the credits views share: the choice of language and a counter of its changes,
 * conversions between amounts and text, a few small painted widgets and the hook to the account
 * store. A language notice is passed through the main event queue before languageRevisionChanged
 * tells a view to rebuild its texts. The formatters keep no state, and editableNumberText writes
 * numbers in a form that parseLimitInput accepts. The widgets paint the values last handed to
 * their setters, so their owner has to call these again after a change.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkDecimalNumber.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

JelkLanguage jelkCreditsViewLanguage(std::optional<JelkLanguage> languageOverride) {
    return languageOverride ? *languageOverride : JelkLanguage::current();
}

JelkLanguageAwareUIState::JelkLanguageAwareUIState(QObject* parent) : QObject(parent) {
    // The lambdas hold `this` as a bare pointer, so they need this weak token to learn whether it
    // still exists. The call is posted to the application object, which spares the notifying
    // thread from touching `this`.
    std::weak_ptr<int> alive = alive_;
    observer_ = JelkNotificationCenter::shared().addObserver(
        std::string(JelkLanguage::jelkLanguageDidChange), [this, alive](const std::string&, const nlohmann::json&) {
            // Queued, so the count moves after the handler has returned and always on the main thread; `alive`
            // is checked there, where the object is also destroyed.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive] {
                    if (alive.expired()) {
                        return;
                    }
                    ++languageRevision_;
                    emit languageRevisionChanged(languageRevision_);
                },
                Qt::QueuedConnection);
        });
}

JelkLanguageAwareUIState::~JelkLanguageAwareUIState() {
    // Removing the observer does not cancel calls already in the event queue; dropping the token
    // makes them return without touching the object.
    alive_.reset();
    JelkNotificationCenter::shared().removeObserver(observer_);
}

namespace {

// Rounds to `digits` fraction digits; an exact tie goes to the even neighbour, as decimal formatters do.
double roundedHalfEven(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    const double scaled = value * scale;
    const double floor = std::floor(scaled);
    // 0.125 at 2 digits scales to 12.5, a tie, and nearbyint in the default rounding mode gives
    // 12, so the result is 0.12; std::round would give 13.
    const double rounded = scaled - floor == 0.5 ? std::nearbyint(scaled) : std::round(scaled);
    return rounded / scale;
}

// std::to_chars ignores the locale, so the separator is a point everywhere. The largest double has
// 309 digits before the point, which leaves ample room in the buffer for the few fraction digits
// asked for here.
std::string fixed(double value, int digits) {
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
    return result.ec == std::errc() ? std::string(buffer.data(), result.ptr) : std::string();
}

} // namespace

namespace JelkCreditsUIFormatter {

QString formatCredits(double amount, JelkLanguage language) {
    // NaN, infinities and negative amounts all show as 0. From 100 up no fraction is shown: 150.6
    // becomes "151". Below that, an amount within 0.005 of a whole number loses its fraction, and
    // others keep one or two digits: 12.004 gives "12", 12.5 gives "12.5" and 12.34 stays.
    double value = std::isfinite(amount) ? amount : 0;
    if (value < 0) {
        value = 0;
    }
    int minimumDigits = 0;
    int maximumDigits = value < 100 ? 1 : 0;
    if (value < 100 && std::fabs(value - std::round(value)) >= 0.005) {
        minimumDigits = 1;
        maximumDigits = 2;
    }
    const QLocale locale(QString::fromStdString(language.rawValue()));
    QString text = locale.toString(roundedHalfEven(value, maximumDigits), 'f', maximumDigits);
    if (text.isEmpty()) {
        return QString::fromStdString(fixed(value, 1));
    }
    // Trailing zeros beyond the minimum go, and the decimal separator with them when no digit is left.
    const QString zero = locale.zeroDigit();
    // The maximum and minimum are 0/0, 1/0 or 2/1 here. "7.0" (1/0) loses its zero and, as extra
    // equals the maximum, the separator too; "12.50" (2/1) loses one zero and keeps the separator.
    // The test for the separator relies on these pairs.
    for (int extra = maximumDigits - minimumDigits; extra > 0 && text.endsWith(zero); --extra) {
        text.chop(zero.size());
        if (extra == maximumDigits) {
            text.chop(locale.decimalPoint().size());
        }
    }
    return text;
}

QString dollarText(double dollars) {
    return "$" + QString::fromStdString(fixed(dollars, 2));
}

// Units are powers of 1024: 1,610,612,736 bytes give "1.5 GB" and 524,288,000 give "500 MB". Zero
// or less gives an empty string, not "0 MB".
std::string formatBytes(std::int64_t bytes) {
    if (bytes <= 0) {
        return {};
    }
    const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
    if (gigabytes >= 1) {
        return fixed(gigabytes, 1) + " GB";
    }
    return fixed(static_cast<double>(bytes) / 1048576.0, 0) + " MB";
}

// The first member of the result tells whether the text is acceptable, the second holds the
// number. Blank text and zero are acceptable but carry no number. Inner spaces are dropped and a
// comma becomes a point, so "1 250,5" reaches the number parser as "1250.5".
LimitInput parseLimitInput(std::string_view text) {
    const std::string_view trimmed = jelkTrimmedView(text);
    if (trimmed.empty()) {
        return {true, std::nullopt};
    }
    std::string number;
    for (const char c : trimmed) {
        if (c == ' ') {
            continue;
        }
        number.push_back(c == ',' ? '.' : c);
    }
    const auto value = jelkParseCLocaleNumber(number);
    // NaN needs its own test: it compares false with everything, so it would pass the checks for
    // negative and zero.
    if (!value || std::isnan(*value) || *value < 0) {
        return {false, std::nullopt};
    }
    if (*value == 0) {
        return {true, std::nullopt};
    }
    if (std::isinf(*value)) {
        return {false, std::nullopt};
    }
    return {true, *value};
}

// A missing, non-finite or non-positive value gives empty text, which parseLimitInput reads as no
// number. Otherwise 20.004 gives "20" and 12.5 gives "12.50".
std::string editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value <= 0) {
        return {};
    }
    const double whole = std::round(*value);
    if (std::fabs(*value - whole) < 0.005) {
        // Plain digits also beyond the 64-bit range, where a double is always whole.
        return fixed(whole, 0);
    }
    return fixed(*value, 2);
}

} // namespace JelkCreditsUIFormatter

JelkCompactProgressBar::JelkCompactProgressBar(double ratio, const QColor& tint, QWidget* parent)
    : QWidget(parent), ratio_(ratio), tint_(tint) {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void JelkCompactProgressBar::setRatio(double ratio, const QColor& tint) {
    ratio_ = ratio;
    tint_ = tint;
    update();
}

double JelkCompactProgressBar::fillWidth(double ratio, double width) {
    // Written as a negation so that NaN counts as empty too. Any positive ratio gets at least 4
    // points to stay visible: on a width of 100, 0.01 gives 4, 0.5 gives 50 and 1.7 gives 100.
    if (!(ratio > 0)) {
        return 0;
    }
    return std::max(std::min(ratio, 1.0) * width, 4.0);
}

QSize JelkCompactProgressBar::sizeHint() const {
    return {100, 5};
}

void JelkCompactProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    painter.fillPath(jelkCapsule(track), JelkGlassTokens::surface2());
    const double fill = fillWidth(ratio_, track.width());
    if (fill > 0) {
        QRectF bar(track.topLeft(), QSizeF(fill, track.height()));
        if (layoutDirection() == Qt::RightToLeft) {
            bar.moveRight(track.right());
        }
        painter.fillPath(jelkCapsule(bar), tint_);
    }
}

// Scales the alpha the colour already has: 0.5 with an opacity of 0.65 becomes 0.325.
QColor jelkCreditsWithOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

namespace {

// The symbol a button keeps while it spins without one of its own: any name of the table, drawn transparent, so
// that the button keeps its slot.
constexpr const char* placeholderSymbol = "safari";

} // namespace

JelkCreditsBusyButton::JelkCreditsBusyButton(const QString& text, JelkButtonStyle style, QWidget* parent)
    : JelkButton(text, style, parent), timer_(new QTimer(this)) {
    // Twelve phases of 80 ms make one cycle of 960 ms; the timer runs only while the button is
    // busy.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 12;
        update();
    });
}

void JelkCreditsBusyButton::setSymbol(std::string name) {
    symbol_ = std::move(name);
    // Goes through setBusy so that a symbol changed during the spin stays transparent under the
    // arc and appears once the button is idle.
    setBusy(busy_);
}

void JelkCreditsBusyButton::setBusy(bool busy) {
    busy_ = busy;
    if (busy) {
        setSymbolName(symbol_.empty() ? placeholderSymbol : symbol_);
        setSymbolColor(QColor(0, 0, 0, 0));
        timer_->start();
    } else {
        setSymbolName(symbol_);
        setSymbolColor(QColor());
        timer_->stop();
    }
    updateGeometry();
    update();
}

void JelkCreditsBusyButton::paintEvent(QPaintEvent* event) {
    JelkButton::paintEvent(event);
    if (!busy_) {
        return;
    }
    // The symbol's slot as the kit button lays it out: centred content of symbol, 6-point gap and text.
    const JelkButtonAppearance body = currentAppearance();
    const QFontMetricsF metrics(jelkSystemFont(body.fontSize, body.fontWeight));
    const QRectF content = QRectF(rect()).adjusted(body.horizontalPadding, body.verticalPadding,
                                                   -body.horizontalPadding, -body.verticalPadding);
    const double symbolSize = metrics.height();
    const double gap = text().isEmpty() ? 0 : 6;
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, content.width() - symbolSize - gap));
    // The sums must match the base button's layout, or the arc drifts off the hidden symbol. With
    // content 100 wide, a font height of 16 and text 38 wide, used is 16 + 6 + 38 = 60, so the
    // slot starts 20 points in.
    const double used = symbolSize + gap + (shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown));
    const double x = content.left() + std::max(0.0, (content.width() - used) / 2);
    const double side = std::min(symbolSize * 0.8, content.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? body.opacity : body.opacity * 0.45);
    jelkPaintSpinnerArc(painter, QRectF(x + (symbolSize - side) / 2, content.center().y() - side / 2, side, side),
                        phase_, body.foreground);
}

JelkDisclosureRow::JelkDisclosureRow(Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A click does not flip expanded_ by itself: whoever handles clicked has to pass the new state in
// here.
void JelkDisclosureRow::setState(bool expanded, const QString& title, const QString& trailing) {
    expanded_ = expanded;
    title_ = title;
    trailing_ = trailing;
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize JelkDisclosureRow::sizeHint() const {
    const QFontMetricsF title(look_.titleFont);
    const QFontMetricsF trailing(look_.trailingFont);
    double width = look_.chevronSize + look_.spacing + title.horizontalAdvance(title_);
    if (!trailing_.isEmpty()) {
        width += look_.spacing + trailing.horizontalAdvance(trailing_);
    }
    const double height = std::max({title.height(), trailing_.isEmpty() ? 0.0 : trailing.height(), look_.chevronSize});
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)) + 2};
}

void JelkDisclosureRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const QRectF chevron(area.left(), area.center().y() - look_.chevronSize / 2, look_.chevronSize, look_.chevronSize);
    jelkPaintSymbol(painter, expanded_ ? "chevron.down" : "chevron.right", chevron, look_.chevronColor);
    double trailingWidth = 0;
    if (!trailing_.isEmpty()) {
        painter.setFont(look_.trailingFont);
        painter.setPen(look_.trailingColor);
        trailingWidth = QFontMetricsF(look_.trailingFont).horizontalAdvance(trailing_);
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, trailing_);
    }
    const double left = chevron.right() + look_.spacing;
    // The title gets what the chevron and trailing text leave over. In a row 200 wide with a
    // chevron of 10, spacing of 6 and trailing text of 40, that is 200 - 16 - 40 - 6 = 138; longer
    // titles are elided.
    QRectF titleArea(left, area.top(), std::max(0.0, area.right() - left - trailingWidth - look_.spacing),
                     area.height());
    painter.setFont(look_.titleFont);
    painter.setPen(look_.titleColor);
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(look_.titleFont).elidedText(title_, Qt::ElideRight, titleArea.width()));
}

JelkCreditsFlowRow::JelkCreditsFlowRow(double spacing, double lineSpacing, QWidget* parent)
    : QWidget(parent), flow_(new JelkFlowLayout(spacing, lineSpacing, this)) {
    flow_->setContentsMargins(0, 0, 0, 0);
}

QSize JelkCreditsFlowRow::minimumSizeHint() const {
    const QSize oneLine = flow_->sizeHint();
    return {flow_->minimumSize().width(), oneLine.height()};
}

void jelkObserveCreditsStore(const std::shared_ptr<JelkCreditsAccountStore>& store, QObject* owner,
                             std::function<void()> changed) {
    // The store calls a copy of its observers, so a removed one can still be called once: the QPointer keeps that
    // call away from a destroyed owner.
    const std::size_t handle = store->addObserver([owner = QPointer<QObject>(owner), changed = std::move(changed)] {
        if (owner) {
            changed();
        }
    });
    // Holding the store weakly keeps this connection from prolonging its life; if the store went
    // first, there is nothing left to remove.
    QObject::connect(owner, &QObject::destroyed, [weak = std::weak_ptr<JelkCreditsAccountStore>(store), handle] {
        if (const auto alive = weak.lock()) {
            alive->removeObserver(handle);
        }
    });
}
