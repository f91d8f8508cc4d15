/*
 * Shows the Quillmoss account in the AI settings card: health dot, balance, budget summary and
 * editor, sign-in block and last error. The constructor builds the fixed widgets once, and sync
 * does the later updates. It copies the store's state through inputsOf, lets
 * jelkAICardCreditsDisplay turn that into texts and flags, and applies them to the widgets. Clicks
 * go to the store or the card's UI state and change no widget directly, so sync must run after
 * construction and again after a change of store, UI state or language. The budget editor alone is
 * created and dropped on demand.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAICardSections.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAIUnifiedSettingsCard.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

// Touches neither widgets nor the store. The account texts are filled only when showsAccount is
// set, and sync reads them only then as well; a new field of that group needs the same guard on
// both sides.
JelkAICardCreditsDisplay jelkAICardCreditsDisplay(const JelkAICardCreditsInputs& inputs, bool showBudgetEditor,
                                                  JelkLanguage language) {
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    JelkAICardCreditsDisplay display;
    switch (inputs.health) {
    case JelkCreditsHealthStatus::disconnected:
        display.healthTone = JelkCreditsTone::muted;
        break;
    case JelkCreditsHealthStatus::healthy:
        display.healthTone = JelkCreditsTone::success;
        break;
    case JelkCreditsHealthStatus::warning:
        display.healthTone = JelkCreditsTone::warning;
        break;
    case JelkCreditsHealthStatus::critical:
        display.healthTone = JelkCreditsTone::danger;
        break;
    }
    display.title = t("1. Quillmoss Account (Easiest Way)", "1. Quillmoss Hesabı (En Kolay Yol)");
    // Follows the sign-in state alone, while the account block needs a profile too. Signed in
    // without a profile, the section therefore shows Refresh together with the signed-out block,
    // and no "Not connected" badge.
    display.showsRefresh = inputs.isSignedIn;
    display.refreshBusy = inputs.isRefreshing;
    display.refreshText = t("Refresh", "Yenile");
    display.notConnectedText = t("Not connected", "Bağlı değil");

    display.showsAccount = inputs.isSignedIn && inputs.profile.has_value();
    if (display.showsAccount) {
        const auto& profile = *inputs.profile;
        // A unit of 1 or less falls back to a divisor of 1, which rules out dividing by zero. With
        // 2,500,000 available micros and a unit of 10,000 the balance is 250 credits; the dollar
        // figure divides by a fixed million and gives 2.5.
        const double divisor = profile.creditUnitMicros > 1 ? static_cast<double>(profile.creditUnitMicros) : 1.0;
        const double credits = static_cast<double>(profile.availableMicros) / divisor;
        double dollars = static_cast<double>(profile.availableMicros) / 1'000'000.0;
        // A negative balance shows as 0 dollars, while the credits figure keeps its sign on the
        // way to the formatter.
        if (!std::isfinite(dollars) || dollars < 0) {
            dollars = 0;
        }
        display.balanceText = JelkCreditsUIFormatter::formatCredits(credits, language) + " " + t("cr", "kr");
        display.dollarText = QStringLiteral("≈ ") + JelkCreditsUIFormatter::dollarText(dollars);
        if (profile.email && !profile.email->empty()) {
            display.email = QString::fromStdString(*profile.email);
        }
        display.topUpText = t("Top Up ↗", "Kredi Yükle ↗");
        display.spendingText = t("Spending ↗", "Harcama Özeti ↗");
        display.signOutText = t("Sign Out", "Çıkış");
        display.showsBudgetSummary = inputs.hasBudgetOrWarnings;
        display.editorToggleText = t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı");
        display.editorOpen = showBudgetEditor;
    }
    display.signedOutText = t("Use all AI models right away with one account — no API keys or technical setup needed.",
                              "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen "
                              "kullanın.");
    // Does not depend on the sign-in state, so an error can appear under either block. An empty
    // message counts as none.
    if (inputs.lastError && !inputs.lastError->empty()) {
        display.errorText = QString::fromStdString(*inputs.lastError);
    }
    return display;
}

namespace {

QLabel* creditsLabel(double size, QFont::Weight weight, const QColor& color, bool wraps = false) {
    return jelkPlainLabel(QString(), jelkSystemFont(size, weight), color, wraps);
}

// The layout has no parent yet: the caller has to pass it to addLayout or setLayout, which takes
// ownership.
QHBoxLayout* creditsRow(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

JelkAICardCreditsInputs inputsOf(const JelkCreditsAccountStore& store) {
    JelkAICardCreditsInputs inputs;
    inputs.isSignedIn = store.isSignedIn();
    inputs.profile = store.profile();
    inputs.isRefreshing = store.isRefreshing();
    inputs.lastError = store.lastError();
    inputs.health = store.healthStatus();
    // Either one is enough to show the summary, so warnings appear even when this application has
    // no budget.
    inputs.hasBudgetOrWarnings = !store.budgetWarnings().empty() || store.currentAppBudget().has_value();
    return inputs;
}

} // namespace

// builtLanguage_ has to be set before the builders run, since the summary and sign-in blocks are
// created with it. The order of the column calls is the order on screen. The signed-in and
// signed-out blocks both exist from the start, so sync only switches their visibility.
JelkAICardCreditsSection::JelkAICardCreditsSection(JelkAIUnifiedSettingsCard& card)
    : card_(card), builtLanguage_(card.language()) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(buildHeader());
    column->addWidget(buildAccount());
    column->addWidget(buildSignedOut());
    column->addWidget(buildErrorRow());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new JelkGlassCard(16, 14, content));
}

// The health dot and the title, then Refresh when signed in or the "Not connected" badge when not.
QLayout* JelkAICardCreditsSection::buildHeader() {
    const auto& store = card_.creditsStore_;
    auto* header = creditsRow(8);
    auto* dot = new JelkStatusDot(9);
    // sync casts healthDot_ to JelkStatusDot without a check, so the object stored here must be
    // one.
    healthDot_ = dot;
    header->addWidget(dot, 0, Qt::AlignVCenter);
    title_ = creditsLabel(13.5, QFont::Bold, JelkGlassTokens::textPrimary());
    header->addWidget(title_);
    header->addStretch(1);
    refresh_ = new JelkCreditsBusyButton(QString(), JelkGlassButtonStyle{false});
    refresh_->setObjectName("aiCreditsRefresh");
    refresh_->setSymbol("arrow.clockwise");
    refresh_->setFont(jelkSystemFont(11.5, QFont::Medium));
    // The by-value capture copies the store pointer itself, not the local reference to the card's
    // member. With this as the context object, Qt drops the connection when the section is
    // destroyed.
    QObject::connect(refresh_, &QAbstractButton::clicked, this, [store] { store->refresh(); });
    header->addWidget(refresh_);
    notConnected_ = creditsLabel(11, QFont::Medium, JelkGlassTokens::textSecondary());
    notConnected_->setObjectName("aiCreditsNotConnected");
    notConnected_->setContentsMargins(9, 3, 9, 3);
    // sync hides this panel through notConnected_->parentWidget(), so the label must stay its
    // direct child; with another widget in between, an empty badge would remain on screen.
    auto* badge = new JelkRoundedPanel(-1, JelkGlassTokens::surface2());
    auto* badgeLayout = creditsRow(0);
    badge->setLayout(badgeLayout);
    badgeLayout->addWidget(notConnected_);
    header->addWidget(badge);
    return header;
}

// Signed in: the balance row, this app's budget summary and the toggle that opens the budget editor below it.
QWidget* JelkAICardCreditsSection::buildAccount() {
    account_ = new QWidget;
    account_->setObjectName("aiCreditsAccount");
    accountColumn_ = new QVBoxLayout(account_);
    accountColumn_->setContentsMargins(0, 0, 0, 0);
    accountColumn_->setSpacing(12);
    accountColumn_->addLayout(buildBalanceRow());

    divider_ = jelkDivider();
    divider_->setObjectName("aiCreditsDivider");
    accountColumn_->addWidget(divider_);
    summary_ = new JelkAppBudgetSummaryBlock(builtLanguage_);
    summary_->setObjectName("aiCreditsSummary");
    accountColumn_->addWidget(summary_);
    JelkDisclosureRow::Look toggleLook;
    toggleLook.chevronSize = 9.5;
    toggleLook.chevronColor = JelkGlassTokens::textMuted();
    toggleLook.titleFont = jelkSystemFont(11.5, QFont::Medium);
    toggleLook.titleColor = JelkGlassTokens::textSecondary();
    toggleLook.spacing = 5;
    auto* toggle = new JelkDisclosureRow(toggleLook);
    toggle->setObjectName("aiBudgetToggle");
    editorToggle_ = toggle;
    // The click only flips the flag in the card's UI state; the editor widget appears or goes when
    // sync next runs.
    QObject::connect(toggle, &QAbstractButton::clicked, this,
                     [this] { card_.uiState().setShowBudgetEditor(!card_.uiState().showBudgetEditor()); });
    // The toggle has to stay the last fixed widget: sync appends the editor to accountColumn_,
    // which places it directly below.
    accountColumn_->addWidget(toggle);
    return account_;
}

// The balance in credits and dollars over the e-mail address, and Top Up, Spending and Sign Out beside it.
QLayout* JelkAICardCreditsSection::buildBalanceRow() {
    const auto& store = card_.creditsStore_;
    auto* balanceRow = creditsRow(12);
    auto* amounts = new QVBoxLayout;
    amounts->setSpacing(3);
    auto* figures = creditsRow(8);
    balance_ = creditsLabel(21, QFont::Bold, JelkGlassTokens::textPrimary());
    balance_->setObjectName("aiCreditsBalance");
    dollars_ = creditsLabel(12, QFont::Normal, JelkGlassTokens::textSecondary());
    dollars_->setObjectName("aiCreditsDollars");
    figures->addWidget(balance_, 0, Qt::AlignBaseline);
    figures->addWidget(dollars_, 0, Qt::AlignBaseline);
    figures->addStretch(1);
    amounts->addLayout(figures);
    email_ = creditsLabel(11.5, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    email_->setObjectName("aiCreditsEmail");
    amounts->addWidget(email_);
    // Stretch 1 gives the spare width to the amounts, where a long e-mail address can wrap.
    balanceRow->addLayout(amounts, 1);
    auto* buttonsHost = new JelkCreditsFlowRow(6, 6);
    auto* buttons = buttonsHost->flow();
    topUp_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    topUp_->setObjectName("aiCreditsTopUp");
    spending_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    spending_->setObjectName("aiCreditsSpending");
    signOut_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    signOut_->setObjectName("aiCreditsSignOut");
    buttons->addWidget(topUp_);
    buttons->addWidget(spending_);
    buttons->addWidget(signOut_);
    balanceRow->addWidget(buttonsHost, 0, Qt::AlignVCenter);
    // The language is read at the click rather than captured here, so the page opens in the
    // language the card has by then.
    QObject::connect(topUp_, &QAbstractButton::clicked, this,
                     [this, store] { store->openTopUpPage(card_.language()); });
    QObject::connect(spending_, &QAbstractButton::clicked, this,
                     [this, store] { store->openBudgetsPage(card_.language()); });
    QObject::connect(signOut_, &QAbstractButton::clicked, this, [store] { store->signOut(); });
    return balanceRow;
}

// Signed out: why to connect, and the sign-in block.
QWidget* JelkAICardCreditsSection::buildSignedOut() {
    signedOut_ = new QWidget;
    signedOut_->setObjectName("aiCreditsSignedOut");
    auto* signedOutColumn = new QVBoxLayout(signedOut_);
    signedOutColumn->setContentsMargins(0, 0, 0, 0);
    signedOutColumn->setSpacing(12);
    signedOutText_ = creditsLabel(12, QFont::Normal, JelkGlassTokens::textSecondary(), true);
    signedOutColumn->addWidget(signedOutText_);
    // Built once and afterwards only shown, hidden or told of a new language, so it is not
    // recreated on sign-out.
    auth_ = new JelkCreditsAuthBlock(card_.creditsStore_, card_.accentColor_, builtLanguage_, false);
    signedOutColumn->addWidget(auth_);
    return signedOut_;
}

// The store's last error under a warning symbol.
QWidget* JelkAICardCreditsSection::buildErrorRow() {
    QColor errorFill = JelkGlassTokens::danger();
    errorFill.setAlphaF(0.16F);
    errorRow_ = new JelkRoundedPanel(8, errorFill);
    errorRow_->setObjectName("aiCreditsError");
    auto* errorLayout = creditsRow(6);
    errorLayout->setContentsMargins(9, 9, 9, 9);
    errorRow_->setLayout(errorLayout);
    auto* warningSymbol = new QLabel;
    warningSymbol->setPixmap(jelkSymbolPixmap("exclamationmark.triangle.fill", 11, JelkGlassTokens::warning(), 2.0));
    // The small top margin and the top alignment keep the symbol beside the first line when a long
    // message wraps.
    warningSymbol->setContentsMargins(0, 1, 0, 0);
    errorLayout->addWidget(warningSymbol, 0, Qt::AlignTop);
    errorText_ = creditsLabel(11.5, QFont::Normal, JelkGlassTokens::textPrimary(), true);
    errorLayout->addWidget(errorText_, 1);
    return errorRow_;
}

void JelkAICardCreditsSection::sync() {
    const JelkLanguage language = card_.language();
    const auto& store = *card_.creditsStore_;
    display_ = jelkAICardCreditsDisplay(inputsOf(store), card_.uiState().showBudgetEditor(), language);

    static_cast<JelkStatusDot*>(healthDot_)->setColor(jelkCreditsToneColor(display_.healthTone));
    title_->setText(display_.title);
    refresh_->setVisible(display_.showsRefresh);
    refresh_->setText(display_.refreshText);
    refresh_->setBusy(display_.refreshBusy);
    // Disabled while busy, so a click cannot ask the store for a second refresh meanwhile.
    refresh_->setEnabled(!display_.refreshBusy);
    notConnected_->parentWidget()->setVisible(!display_.showsRefresh);
    notConnected_->setText(display_.notConnectedText);

    // Plain labels get their text again from display_, but these blocks hold texts of their own
    // and are told only when the language changes. An editor opened further down is built with the
    // current language and needs no catching up.
    if (language != builtLanguage_) {
        builtLanguage_ = language;
        summary_->setLanguage(language);
        auth_->setLanguage(language);
        if (editor_ != nullptr) {
            editor_->setLanguage(language);
        }
    }

    // The account's content leaving takes the cap editor's own state with it (the section's toggle stays as it was).
    if (!display_.showsAccount && !account_->isHidden() && editor_ != nullptr) {
        // Must come before the setVisible call below: until then isHidden still tells whether the
        // account was showing after the last sync, which limits the reset to the moment it leaves.
        // isHidden reports the widget's own flag, so a hidden ancestor does not prevent the reset.
        editor_->reset();
    }
    account_->setVisible(display_.showsAccount);
    signedOut_->setVisible(!display_.showsAccount);
    // None of this runs while the account is hidden: an open editor stays in the column, already
    // reset, and is back when the account returns with the toggle still open.
    if (display_.showsAccount) {
        balance_->setText(display_.balanceText);
        dollars_->setText(display_.dollarText);
        email_->setVisible(display_.email.has_value());
        email_->setText(display_.email ? jelkPlainText(*display_.email) : QString());
        topUp_->setText(display_.topUpText);
        spending_->setText(display_.spendingText);
        signOut_->setText(display_.signOutText);
        divider_->setVisible(display_.showsBudgetSummary);
        summary_->setVisible(display_.showsBudgetSummary);
        if (display_.showsBudgetSummary) {
            summary_->setContent(store.currentAppName(), store.currentAppBudget(), store.budgetWarnings());
        }
        static_cast<JelkDisclosureRow*>(editorToggle_)->setState(display_.editorOpen, display_.editorToggleText);
        // Closing the editor drops it with its own state; opening builds a new one.
        if (display_.editorOpen && editor_ == nullptr) {
            editor_ = new JelkAppBudgetEditorBlock(card_.creditsStore_, language);
            editor_->setObjectName("aiCreditsEditor");
            accountColumn_->addWidget(editor_);
        } else if (!display_.editorOpen && editor_ != nullptr) {
            // Detaching takes the editor out of accountColumn_ at once, while deleteLater waits
            // for the event loop, so a call still running inside the editor can finish. Clearing
            // editor_ keeps later syncs off the old object.
            editor_->hide();
            editor_->setParent(nullptr);
            editor_->deleteLater();
            editor_ = nullptr;
        }
    }
    signedOutText_->setText(display_.signedOutText);

    errorRow_->setVisible(display_.errorText.has_value());
    // Cleared when there is no error, so no old message stays in the hidden row.
    errorText_->setText(display_.errorText ? jelkPlainText(*display_.errorText) : QString());
}
