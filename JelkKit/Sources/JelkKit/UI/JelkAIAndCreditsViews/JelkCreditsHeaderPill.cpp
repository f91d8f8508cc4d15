/*
 * Turns the credits account's state into a small header button and runs the wallet popup that a
 * click opens. A store notice or a language change leads to sync(), which takes a snapshot of the
 * store, has jelkCreditsPillDisplay work out texts and colours from it and caches the result in
 * display_; sizeHint and paintEvent read that cache, not the store. togglePopover builds a new
 * popup for each opening, and the popup reports its own hiding back, which keeps
 * uiState_->isPopoverPresented in step however it was closed.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsHeaderPill.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsWalletPopover.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

JelkCreditsPillInputs JelkCreditsPillInputs::of(const JelkCreditsAccountStore& store) {
    return {store.isSignedIn(), store.profile(), store.budgetWarnings(), store.healthStatus()};
}

namespace {

// sizeHint adds these up and paintEvent steps through them in the same order, so a new item or gap
// has to go into both, or the content no longer fits the capsule.
constexpr double creditsDotSize = 7;
constexpr double itemSpacing = 5;
constexpr double warningIconSize = 10;
constexpr double creditsHorizontalPadding = 9;
constexpr double creditsVerticalPadding = 4.5;

QFont labelFont() {
    return jelkSystemFont(11.5, QFont::DemiBold);
}

// The popup window that holds the wallet; tells the pill when the platform closes it.
class PopoverWindow : public QWidget {
public:
    // Without a parent no other widget deletes this window: it deletes itself on close, and the
    // pill's destructor deals with one that is still there.
    explicit PopoverWindow(std::function<void()> onHide) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
        onHide_ = std::move(onHide);
        setAttribute(Qt::WA_DeleteOnClose);
        // The click that closes the popup on the pill must not open it again.
        setAttribute(Qt::WA_NoMouseReplay);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onHide_) {
            onHide_();
        }
        // WA_DeleteOnClose acts on a close, not on a mere hide; closing here makes a plain hide
        // end in deletion too.
        close();
    }

private:
    std::function<void()> onHide_;
};

} // namespace

JelkCreditsPillDisplay jelkCreditsPillDisplay(const JelkCreditsPillInputs& inputs, JelkLanguage language) {
    JelkCreditsPillDisplay display;
    const bool showsBalance = inputs.isSignedIn && inputs.profile;
    display.dot = jelkCreditsHealthColor(inputs.health);
    QString amount;
    if (showsBalance) {
        const auto& profile = *inputs.profile;
        // 12,500,000 available micros with a unit of 1,000,000 give 12.5, shown as "12.5 cr" in
        // English. The lower bound of 1 keeps a zero unit from dividing by zero.
        const double credits = static_cast<double>(profile.availableMicros) /
                               static_cast<double>(std::max<std::int64_t>(profile.creditUnitMicros, 1));
        amount = JelkCreditsUIFormatter::formatCredits(credits, language) + " " +
                 QString::fromStdString(jelkText("cr", "kr", std::nullopt, language));
        display.label = amount;
    } else {
        display.label = jelkQText("Credits", "Kredi", language);
    }

    const bool critical = inputs.health == JelkCreditsHealthStatus::critical;
    const bool attention = critical || inputs.health == JelkCreditsHealthStatus::warning;
    // A low balance or a budget warning raises the icon even when health is good; it then has the
    // warning colour while the border stays subtle, since the border follows health alone. Signed
    // out there is no icon, whatever the health.
    display.showsWarningIcon = inputs.isSignedIn && ((inputs.profile && inputs.profile->lowBalance) ||
                                                     !inputs.budgetWarnings.empty() || attention);
    display.iconColor = critical ? JelkGlassTokens::danger() : JelkGlassTokens::warning();
    display.border = critical ? jelkCreditsWithOpacity(JelkGlassTokens::danger(), 0.65)
                     : inputs.health == JelkCreditsHealthStatus::warning
                         ? jelkCreditsWithOpacity(JelkGlassTokens::warning(), 0.55)
                         : JelkGlassTokens::borderSubtle();

    const std::string host(jelkCreditsPortalHost);
    if (showsBalance) {
        const auto& email = inputs.profile->email;
        QString tip = amount + " · " + QString::fromStdString(email && !email->empty() ? *email : host);
        if (!inputs.budgetWarnings.empty()) {
            tip += " — " + QString::fromStdString(inputs.budgetWarnings.front().message);
        }
        display.toolTip = tip;
    } else {
        display.toolTip = jelkQText("Connect your " + host + " shared credits wallet",
                                    host + " ortak kredi cüzdanınızı bağlayın", language);
    }
    return display;
}

// QRect::bottom() is the last row inside, hence the + 1. An anchor at (900, 0) sized 100 x 24 and
// a popover 320 wide give x = 900 + (100 - 320) / 2 = 790 and, with a gap of 6, y = 23 + 1 + 6 =
// 30. If the available columns are 0 to 999, x is then clamped to 1000 - 320 = 680.
QPoint jelkCreditsPopoverPosition(const QRect& anchor, const QSize& popover, const QRect& available, int gap) {
    int x = anchor.x() + (anchor.width() - popover.width()) / 2;
    int y = anchor.bottom() + 1 + gap;
    if (!available.isEmpty()) {
        // std::clamp needs a lower bound that is not above the upper one; the inner max ensures
        // that when the popover is wider than the screen, and the left edges then line up.
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - popover.width()));
        // No room below: above the anchor instead.
        if (y + popover.height() > available.bottom() + 1 && anchor.top() - gap - popover.height() >= available.top()) {
            // With an anchor top of 960, a gap of 6 and a height of 400 this is 554. When the
            // popover fits on neither side, it stays below.
            y = anchor.top() - gap - popover.height();
        }
    }
    return {x, y};
}

// store must not be null, as sync() dereferences it. The parameter has already been moved from
// when the body runs, so the body uses store_.
JelkCreditsHeaderPill::JelkCreditsHeaderPill(std::shared_ptr<JelkCreditsAccountStore> store, const QColor& accentColor,
                                             std::optional<JelkLanguage> language, QWidget* parent)
    : QAbstractButton(parent), store_(std::move(store)), accentColor_(accentColor), languageOverride_(language),
      uiState_(new JelkCreditsHeaderPillUIState(this)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, [this] { togglePopover(); });
    connect(uiState_, &JelkLanguageAwareUIState::languageRevisionChanged, this, [this] { sync(); });
    jelkObserveCreditsStore(store_, this, [this] { sync(); });
    sync();
}

JelkCreditsHeaderPill::~JelkCreditsHeaderPill() {
    if (popup_) {
        delete popup_.data();
    }
}

JelkCreditsWalletPopover* JelkCreditsHeaderPill::popover() const {
    return popup_ ? popup_->findChild<JelkCreditsWalletPopover*>() : nullptr;
}

void JelkCreditsHeaderPill::sync() {
    display_ = jelkCreditsPillDisplay(JelkCreditsPillInputs::of(*store_), language());
    setText(display_.label);
    setAccessibleName(display_.label);
    setToolTip(jelkPlainTextToolTip(display_.toolTip));
    updateGeometry();
    update();
}

QSize JelkCreditsHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // A label 40 wide with the icon gives 7 + 5 + 40 + 5 + 10 + 2 * 9 = 85, and 70 without the
    // icon.
    double width = creditsDotSize + itemSpacing + metrics.horizontalAdvance(display_.label);
    if (display_.showsWarningIcon) {
        width += itemSpacing + warningIconSize;
    }
    const double height = std::max({metrics.height(), creditsDotSize, warningIconSize});
    return {static_cast<int>(std::ceil(width + 2 * creditsHorizontalPadding)),
            static_cast<int>(std::ceil(height + 2 * creditsVerticalPadding))};
}

void JelkCreditsHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QSize natural = sizeHint();
    // The layout may make the widget taller than its hint; the capsule keeps its natural size and
    // is centred vertically.
    const QRectF capsule(0, (height() - natural.height()) / 2.0, natural.width(), natural.height());
    painter.setOpacity(isDown() ? 0.8 : 1);
    painter.fillPath(jelkCapsule(capsule), JelkGlassTokens::surface2());
    painter.strokePath(jelkCapsule(capsule.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(display_.border, 1));

    double x = capsule.left() + creditsHorizontalPadding;
    const double middle = capsule.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(display_.dot);
    painter.drawEllipse(QRectF(x, middle - creditsDotSize / 2, creditsDotSize, creditsDotSize));
    x += creditsDotSize + itemSpacing;
    const QFontMetricsF metrics(labelFont());
    const double labelWidth = metrics.horizontalAdvance(display_.label);
    painter.setFont(labelFont());
    painter.setPen(JelkGlassTokens::textPrimary());
    painter.drawText(QRectF(x, capsule.top(), labelWidth + 1, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     display_.label);
    x += labelWidth + itemSpacing;
    if (display_.showsWarningIcon) {
        jelkPaintSymbol(painter, "exclamationmark.triangle.fill",
                        QRectF(x, middle - warningIconSize / 2, warningIconSize, warningIconSize), display_.iconColor);
    }
}

void JelkCreditsHeaderPill::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    store_->refreshIfStale(300);
}

void JelkCreditsHeaderPill::togglePopover() {
    // The flag decides, not popup_: a closed popup is deleted later from the event loop, so popup_
    // can stay set for a moment after the window has gone.
    if (uiState_->isPopoverPresented) {
        closePopover();
        return;
    }
    uiState_->isPopoverPresented = true;
    auto* window = new PopoverWindow([self = QPointer<JelkCreditsHeaderPill>(this)] {
        if (self) {
            self->uiState_->isPopoverPresented = false;
        }
    });
    window->layout()->addWidget(new JelkCreditsWalletPopover(store_, accentColor_, language()));
    // The size must be settled before the move, because the position is worked out from it.
    window->adjustSize();
    const QRect anchor(mapToGlobal(QPoint(0, 0)), size());
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    window->move(
        jelkCreditsPopoverPosition(anchor, window->size(), screen != nullptr ? screen->availableGeometry() : QRect()));
    popup_ = window;
    window->show();
}

void JelkCreditsHeaderPill::closePopover() {
    // Closing clears the flag through hideEvent as well; doing it here also covers a popup that is
    // already gone.
    uiState_->isPopoverPresented = false;
    if (popup_) {
        popup_->close();
    }
}
