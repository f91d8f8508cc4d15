/*
 * Builds the wallet panel and keeps it in step with the store and the language. The constructor
 * creates the widgets once, with their texts still blank, and sync() fills them. A change in the
 * store or the language runs sync() again: it takes a snapshot of the store, has
 * jelkWalletPopoverDisplay turn it into texts and flags, and writes those into the widgets. The
 * buttons change no label themselves; they call the store, and what it publishes comes back
 * through the observation. The build functions set the pointers that connectActions() and sync()
 * use, so they have to run first.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsWalletPopover.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

// There is no default case on purpose of the fall-through: disconnected leaves the switch and
// shares the muted return with a value outside the enumerators, so the function returns a colour
// on every path.
QColor jelkCreditsHealthColor(JelkCreditsHealthStatus health) {
    switch (health) {
    case JelkCreditsHealthStatus::healthy:
        return jelkCreditsToneColor(JelkCreditsTone::success);
    case JelkCreditsHealthStatus::warning:
        return jelkCreditsToneColor(JelkCreditsTone::warning);
    case JelkCreditsHealthStatus::critical:
        return jelkCreditsToneColor(JelkCreditsTone::danger);
    case JelkCreditsHealthStatus::disconnected:
        break;
    }
    return jelkCreditsToneColor(JelkCreditsTone::muted);
}

// The values are matched to the struct's fields by position. isSignedIn and isRefreshing are both
// bool, so swapping them here or in the struct would still compile; keep the two orders equal.
JelkWalletPopoverInputs JelkWalletPopoverInputs::of(const JelkCreditsAccountStore& store) {
    return {store.isSignedIn(), store.profile(), store.isRefreshing(), store.lastError(), store.healthStatus()};
}

namespace {

QString walletText(std::string_view en, std::string_view tr, JelkLanguage language) {
    return jelkQText(en, tr, language);
}

// A filled circle of a fixed size; setColor() asks for a repaint itself, so the caller has nothing
// else to do.
class Dot : public QWidget {
public:
    explicit Dot(int diameter) { setFixedSize(diameter, diameter); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle fills the widget's rectangle exactly; an outline would reach
        // past the edge and be cut off.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

// A borderless button showing one symbol, or the mini spinner while busy.
class PlainSymbolButton : public QAbstractButton {
public:
    // The button is 6 points larger than its symbol, which leaves the 3 points on each side that
    // paintEvent() starts from: a 12-point symbol sits in an 18 by 18 button. The timer is a child
    // of the button and goes with it.
    PlainSymbolButton(std::string symbol, double size, QColor color)
        : symbol_(std::move(symbol)), size_(size), color_(std::move(color)), timer_(new QTimer(this)) {
        setFixedSize(static_cast<int>(size_) + 6, static_cast<int>(size_) + 6);
        setCursor(Qt::PointingHandCursor);
        timer_->setInterval(80);
        connect(timer_, &QTimer::timeout, this, [this] {
            // The phase runs from 0 to 11 and wraps; at 80 ms a step one turn takes 960 ms.
            phase_ = (phase_ + 1) % 12;
            update();
        });
    }
    // The timer runs only while busy, so an idle button causes no repaints. The phase is kept when
    // it stops, and the next spin goes on from there.
    void setBusy(bool busy) {
        busy_ = busy;
        busy ? timer_->start() : timer_->stop();
        update();
    }
    bool isBusy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(QPointF(3, 3), QSizeF(size_, size_));
        // The spinner is drawn at full strength whatever the enabled state. sync() disables the
        // header button during a refresh, and dimming would fade the spinner just when it matters.
        if (busy_) {
            jelkPaintSpinnerArc(painter, box.adjusted(1, 1, -1, -1), phase_, color_);
        } else {
            // A disabled button is drawn at 0.45, a pressed one at 0.6; the disabled state is
            // tested first.
            painter.setOpacity(isEnabled() ? (isDown() ? 0.6 : 1) : 0.45);
            jelkPaintSymbol(painter, symbol_, box, color_);
        }
    }

private:
    std::string symbol_;
    double size_;
    QColor color_;
    bool busy_ = false;
    int phase_ = 0;
    QTimer* timer_;
};

// One line of text, elided in the middle when it is too long (an e-mail address keeps both its ends).
class MiddleElidedLabel : public QLabel {
public:
    MiddleElidedLabel() {
        setTextFormat(Qt::PlainText);
        // With the Ignored policy the text's length asks for no width. Otherwise a long address
        // would press on its neighbours in the row instead of being shortened to the space left.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Keeps the whole text apart from what the label shows, because the label's own text is the
    // shortened one. The tooltip gets the whole text, so a shortened address can still be read.
    void setFullText(const QString& text) {
        full_ = text;
        setText(text);
        setToolTip(jelkPlainTextToolTip(text));
        elide();
    }
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // A new width needs a new cut. It starts from full_ again, so characters that were dropped
        // return when the label grows.
        elide();
    }

private:
    void elide() { QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
    QString full_;
};

// Passing the owner to the constructor installs the layout on it. The margins are zero because the
// panel's outer layout already adds 14 points all round.
QVBoxLayout* walletColumn(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The text stays empty here; sync() sets it in the current language. The object name tells apart
// buttons that show the same text, such as topUp and signedOutTopUp.
JelkButton* button(JelkButtonStyle style, const char* name) {
    auto* result = new JelkButton(QString(), style);
    result->setObjectName(name);
    return result;
}

} // namespace

// Works from its arguments alone and touches neither store nor widget, so equal inputs give equal
// results. The balance, e-mail and held texts are filled only when the account is shown; the
// button texts and the invitation are filled either way.
JelkWalletPopoverDisplay jelkWalletPopoverDisplay(const JelkWalletPopoverInputs& inputs, JelkLanguage language) {
    using JelkCreditsUIFormatter::formatCredits;
    JelkWalletPopoverDisplay display;
    display.dot = jelkCreditsHealthColor(inputs.health);
    display.title = walletText("Quillmoss Credits", "Quillmoss Kredisi", language);
    display.refreshToolTip = walletText("Refresh", "Yenile", language);
    display.refreshEnabled = !inputs.isRefreshing;
    display.refreshShowsSpinner = inputs.isRefreshing;
    // Being signed in is not enough: until a profile is there the panel shows the invitation, and
    // this test is also what makes the dereference of the profile below valid.
    display.showsAccount = inputs.isSignedIn && inputs.profile;
    if (display.showsAccount) {
        const JelkCreditAccountProfile& profile = *inputs.profile;
        // Amounts are held in micros and a credit is creditUnitMicros of them. A unit of 1, 0 or
        // less divides by 1.0, which rules out a division by zero. With 2,500,000 micros and a
        // unit of 1,000 the balance is 2,500 credits.
        const double divisor = profile.creditUnitMicros > 1 ? static_cast<double>(profile.creditUnitMicros) : 1.0;
        const double available = static_cast<double>(profile.availableMicros) / divisor;
        const double held = static_cast<double>(profile.heldMicros) / divisor;
        // Dollars always divide by one million and ignore the credit unit, so the same 2,500,000
        // micros read as $2.50.
        double usd = static_cast<double>(profile.availableMicros) / 1'000'000.0;
        // A negative balance is shown as $0.00, in line with formatCredits, which reads negative
        // values as 0.
        if (!std::isfinite(usd) || usd < 0) {
            usd = 0;
        }
        display.balanceText = formatCredits(available, language) + " " +
                              QString::fromStdString(jelkText("cr", "kr", std::nullopt, language));
        display.dollarText = "≈ " + JelkCreditsUIFormatter::dollarText(usd);
        // An empty address counts as none; the field stays unset and sync() hides the label.
        if (profile.email && !profile.email->empty()) {
            display.email = jelkPlainText(*profile.email);
        }
        // The test is on the raw micros, so a hold of 0 or less leaves the text unset and the
        // label hidden.
        if (profile.heldMicros >= 1) {
            display.heldText = "· " + walletText("Held", "Bloke", language) + ": " + formatCredits(held, language);
        }
    }
    display.topUpText = walletText("Top Up ↗", "Kredi Yükle ↗", language);
    display.manageText = walletText("Manage in Portal ↗", "Portalda Yönet ↗", language);
    display.refreshText = walletText("Refresh", "Yenile", language);
    display.signOutText = walletText("Sign Out", "Çıkış", language);
    const std::string host(jelkCreditsPortalHost);
    display.invitation = walletText(
        "Connect your " + host +
            " account once to share Quillmoss AI credits and per-app spending limits across all Quillmoss apps.",
        "Tek seferde " + host +
            " hesabınızı bağlayarak tüm Quillmoss uygulamalarında ortak AI kredisi ve uygulama bazlı harcama limiti "
            "kullanın.",
        language);
    // An empty message is treated like no message, so the error row does not appear without a
    // text.
    if (inputs.lastError && !inputs.lastError->empty()) {
        display.error = jelkPlainText(*inputs.lastError);
    }
    return display;
}

JelkCreditsWalletPopover::JelkCreditsWalletPopover(std::shared_ptr<JelkCreditsAccountStore> store,
                                                   const QColor& accentColor, std::optional<JelkLanguage> language,
                                                   QWidget* parent)
    : QWidget(parent), store_(std::move(store)), accentColor_(accentColor), languageOverride_(language),
      uiState_(new JelkCreditsWalletPopoverUIState(this)) {
    setFixedWidth(panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(12);
    // this-> is needed because the parameter named language hides the method. The method applies
    // the override first and the suite's language after it; the parameter alone may be empty.
    const JelkLanguage initial = this->language();
    outer->addLayout(buildHeader());
    outer->addWidget(buildAccount(initial));
    outer->addWidget(buildSignedOut(initial));
    outer->addWidget(buildErrorRow());
    connectActions();
    // The panel is the owner of the observation, so the callback's captured pointer is used only
    // while the panel lives.
    jelkObserveCreditsStore(store_, this, [this] { sync(); });
    // The first fill. Without it the panel would stay blank until the store or the language
    // changed.
    sync();
}

// The health dot, the title and the refresh symbol.
QLayout* JelkCreditsWalletPopover::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* dot = new Dot(8);
    dot->setObjectName("healthDot");
    // The member has the base type because Dot is local to this file. sync() casts it back without
    // a check, so nothing but a Dot may be stored here; the same holds for headerRefresh_ and
    // email_ and their classes.
    dot_ = dot;
    title_ = jelkPlainLabel(QString(), jelkSystemFont(13.5, QFont::Bold), JelkGlassTokens::textPrimary());
    title_->setObjectName("title");
    headerRefresh_ = new PlainSymbolButton("arrow.clockwise", 12, JelkGlassTokens::textSecondary());
    headerRefresh_->setObjectName("headerRefresh");
    header->addWidget(dot_);
    header->addWidget(title_);
    // The stretch takes the free width and pushes the refresh symbol to the far edge.
    header->addStretch(1);
    header->addWidget(headerRefresh_);
    return header;
}

// Signed in: the balance, this app's budget and its editor, the portal actions, and the sign-in block for
// reconnecting.
QWidget* JelkCreditsWalletPopover::buildAccount(JelkLanguage initial) {
    account_ = new QWidget;
    account_->setObjectName("account");
    auto* accountColumn = walletColumn(account_, 12);
    accountColumn->addWidget(buildBalance());
    // The summary gets no store: sync() hands it the app name, the budget and the warnings. The
    // editor below is given the store itself.
    summary_ = new JelkAppBudgetSummaryBlock(initial);
    accountColumn->addWidget(summary_);
    accountColumn->addWidget(jelkDivider());
    editor_ = new JelkAppBudgetEditorBlock(store_, initial);
    accountColumn->addWidget(editor_);
    accountColumn->addWidget(jelkDivider());
    // The flow row lets the four buttons wrap, since translated texts may not fit on one line of
    // the fixed width.
    auto* actions = new JelkCreditsFlowRow(7, 7);
    auto* actionFlow = actions->flow();
    topUp_ = button(JelkPrimaryButtonStyle{}, "topUp");
    manage_ = button(JelkGlassButtonStyle{false}, "manage");
    refresh_ = button(JelkGlassButtonStyle{false}, "refresh");
    signOut_ = button(JelkGlassButtonStyle{false}, "signOut");
    for (auto* action : {topUp_, manage_, refresh_, signOut_}) {
        actionFlow->addWidget(action);
    }
    accountColumn->addWidget(actions);
    // This block is separate from signInAuth_, as each of the two areas holds its own; sync() has
    // to pass the language to both.
    accountAuth_ = new JelkCreditsAuthBlock(store_, accentColor_, initial, true);
    accountAuth_->setObjectName("accountAuth");
    accountColumn->addWidget(accountAuth_);
    return account_;
}

// The balance in credits and dollars over the account's e-mail address and the held amount.
QWidget* JelkCreditsWalletPopover::buildBalance() {
    auto* balanceBox = new JelkRoundedPanel(10, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
    auto* balanceColumn = new QVBoxLayout(balanceBox);
    balanceColumn->setContentsMargins(10, 10, 10, 10);
    balanceColumn->setSpacing(4);
    auto* balanceRow = new QHBoxLayout;
    balanceRow->setSpacing(8);
    balance_ = jelkPlainLabel(QString(), jelkSystemFont(22, QFont::Bold), JelkGlassTokens::textPrimary());
    balance_->setObjectName("balance");
    dollars_ = jelkPlainLabel(QString(), jelkSystemFont(11.5), JelkGlassTokens::textSecondary());
    dollars_->setObjectName("dollars");
    // Both labels are aligned by their baseline, because the 22-point balance and the 11.5-point
    // dollars would not line up by their boxes.
    balanceRow->addWidget(balance_, 0, Qt::AlignBaseline);
    balanceRow->addWidget(dollars_, 0, Qt::AlignBaseline);
    balanceRow->addStretch(1);
    balanceColumn->addLayout(balanceRow);
    auto* detailRow = new QHBoxLayout;
    detailRow->setSpacing(6);
    auto* email = new MiddleElidedLabel;
    email->setFont(jelkSystemFont(11.5));
    jelkSetLabelColor(email, JelkGlassTokens::textSecondary());
    email->setObjectName("email");
    email_ = email;
    held_ = jelkPlainLabel(QString(), jelkSystemFont(10.5), JelkGlassTokens::textMuted());
    held_->setObjectName("held");
    // The e-mail takes all the width the held amount leaves and is shortened to fit, so the amount
    // keeps its natural width.
    detailRow->addWidget(email_, 1);
    detailRow->addWidget(held_);
    balanceColumn->addLayout(detailRow);
    return balanceBox;
}

// Signed out: the invitation, the sign-in block and the portal links.
QWidget* JelkCreditsWalletPopover::buildSignedOut(JelkLanguage initial) {
    // The whole signed-out content hangs on this one widget, so sync() can switch it against
    // account_ with a single call.
    invitationArea_ = new QWidget;
    invitationArea_->setObjectName("signedOut");
    auto* invitationColumn = walletColumn(invitationArea_, 12);
    invitation_ = jelkPlainLabel(QString(), jelkSystemFont(11.5), JelkGlassTokens::textSecondary(), true);
    invitation_->setObjectName("invitation");
    invitationColumn->addWidget(invitation_);
    signInAuth_ = new JelkCreditsAuthBlock(store_, accentColor_, initial, true);
    signInAuth_->setObjectName("signInAuth");
    invitationColumn->addWidget(signInAuth_);
    invitationColumn->addWidget(jelkDivider());
    auto* portal = new JelkCreditsFlowRow(7, 7);
    auto* portalFlow = portal->flow();
    signedOutTopUp_ = button(JelkGlassButtonStyle{false}, "signedOutTopUp");
    signedOutManage_ = button(JelkGlassButtonStyle{false}, "signedOutManage");
    portalFlow->addWidget(signedOutTopUp_);
    portalFlow->addWidget(signedOutManage_);
    invitationColumn->addWidget(portal);
    return invitationArea_;
}

// The store's last error under a warning symbol.
QWidget* JelkCreditsWalletPopover::buildErrorRow() {
    errorRow_ = new JelkRoundedPanel(8, jelkCreditsWithOpacity(JelkGlassTokens::danger(), 0.16), QColor());
    errorRow_->setObjectName("errorRow");
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(8, 8, 8, 8);
    errorLine->setSpacing(6);
    auto* warningSymbol = new QLabel;
    warningSymbol->setPixmap(jelkSymbolPixmap("exclamationmark.triangle.fill", 11, JelkGlassTokens::warning(), 2.0));
    // One point of the 12 goes to the top margin. This leaves 11 for the 11-point symbol and sets
    // it slightly lower, beside the first line of the message.
    warningSymbol->setFixedSize(11, 12);
    warningSymbol->setContentsMargins(0, 1, 0, 0);
    errorLine->addWidget(warningSymbol, 0, Qt::AlignTop);
    error_ = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textPrimary(), true);
    error_->setObjectName("error");
    errorLine->addWidget(error_, 1);
    return errorRow_;
}

// Every connection has the panel as its context, so it ends when the panel is destroyed. The
// handlers update no widget; that is left to sync().
void JelkCreditsWalletPopover::connectActions() {
    const auto refresh = [this] { store_->refresh(); };
    connect(headerRefresh_, &QAbstractButton::clicked, this, refresh);
    connect(refresh_, &QAbstractButton::clicked, this, refresh);
    connect(signOut_, &QAbstractButton::clicked, this, [this] { store_->signOut(); });
    for (auto* topUp : {topUp_, signedOutTopUp_}) {
        // The language is read at the click, not when the connection is made, so the page is asked
        // for in the language the panel has at that moment.
        connect(topUp, &QAbstractButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
    }
    for (auto* manage : {manage_, signedOutManage_}) {
        connect(manage, &QAbstractButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
    }
    connect(uiState_, &JelkLanguageAwareUIState::languageRevisionChanged, this, [this] { sync(); });
}

// Wrapped texts and button rows grow taller in a narrow panel, so the height is asked for at 352
// points. The layout's plain hint serves when no item's height depends on its width.
QSize JelkCreditsWalletPopover::sizeHint() const {
    QLayout* content = layout();
    const int height =
        content->hasHeightForWidth() ? content->totalHeightForWidth(panelWidth) : content->totalSizeHint().height();
    return {panelWidth, height};
}

// The minimum equals the hint, so a layout around the panel does not squeeze it below the height
// of its content.
QSize JelkCreditsWalletPopover::minimumSizeHint() const {
    return sizeHint();
}

void JelkCreditsWalletPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    store_->refreshIfStale(300);
}

void JelkCreditsWalletPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At 0.97 the ground still lets 3 percent of what was painted behind it show through.
    painter.setOpacity(0.97);
    painter.fillRect(rect(), QColor(18, 21, 40));
}

// Rewrites everything from the store's present state, so it can run at any time and any number of
// times. The language is read once, so all texts of one pass agree.
void JelkCreditsWalletPopover::sync() {
    const JelkLanguage language = this->language();
    // The result is kept in display_, so display() returns the values the widgets were last given.
    display_ = jelkWalletPopoverDisplay(JelkWalletPopoverInputs::of(*store_), language);
    const JelkWalletPopoverDisplay& d = display_;
    static_cast<Dot*>(dot_)->setColor(d.dot);
    title_->setText(d.title);
    headerRefresh_->setToolTip(d.refreshToolTip);
    headerRefresh_->setEnabled(d.refreshEnabled);
    static_cast<PlainSymbolButton*>(headerRefresh_)->setBusy(d.refreshShowsSpinner);

    // The account's content leaving takes the cap editor's state with it: after a new sign-in it starts closed
    // and empty, as a block made anew does.
    if (showedAccount_ && !d.showsAccount) {
        editor_->reset();
    }
    // Has to follow the test above, which compares the old value with the new. Going from shown to
    // hidden resets the editor once; further passes while signed out do not.
    showedAccount_ = d.showsAccount;
    account_->setVisible(d.showsAccount);
    invitationArea_->setVisible(!d.showsAccount);
    balance_->setText(d.balanceText);
    dollars_->setText(d.dollarText);
    email_->setVisible(d.email.has_value());
    // The label is written even when there is no address. This clears the text and tooltip of the
    // previous account instead of only hiding them.
    static_cast<MiddleElidedLabel*>(email_)->setFullText(d.email.value_or(QString()));
    held_->setVisible(d.heldText.has_value());
    held_->setText(d.heldText.value_or(QString()));
    summary_->setLanguage(language);
    summary_->setContent(store_->currentAppName(), store_->currentAppBudget(), store_->budgetWarnings());
    editor_->setLanguage(language);
    // Texts are set in both areas, also in the hidden one, so that switching areas never brings up
    // an old language.
    topUp_->setText(d.topUpText);
    manage_->setText(d.manageText);
    refresh_->setText(d.refreshText);
    refresh_->setEnabled(d.refreshEnabled);
    signOut_->setText(d.signOutText);
    accountAuth_->setLanguage(language);
    invitation_->setText(d.invitation);
    signInAuth_->setLanguage(language);
    signedOutTopUp_->setText(d.topUpText);
    signedOutManage_->setText(d.manageText);

    errorRow_->setVisible(d.error.has_value());
    error_->setText(d.error.value_or(QString()));
    // The layouts cache heights for a width; wrapped texts and rebuilt rows change them.
    for (QWidget* changed : {account_, invitationArea_, static_cast<QWidget*>(this)}) {
        // The two inner areas are cleared before the panel, so the panel's new height is not
        // worked out from their old ones.
        changed->layout()->invalidate();
        changed->updateGeometry();
    }
}
