#pragma once

// The credits pill for a host's header bar: a capsule with the account's health dot, the available credits (or
// "Credits" without an account) and, when something needs attention, a warning triangle. Its tool tip names the
// account and the first budget warning. A click opens the wallet popover below it, in a popup that closes when
// the user clicks elsewhere. Each time the pill appears it asks the store to refresh when its data is older than
// 5 minutes. It reads the shared JelkCreditsAccountStore at every redraw and never changes account state itself.
// Main thread only.
//
//   header->addWidget(new JelkCreditsHeaderPill(JelkCreditsAccountStore::shared(), accent, std::nullopt));

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class JelkCreditsAccountStore;
class JelkCreditsWalletPopover;

// What the pill reads of the store.
struct JelkCreditsPillInputs {
    bool isSignedIn = false;
    std::optional<JelkCreditAccountProfile> profile;
    std::vector<JelkBudgetWarning> budgetWarnings;
    JelkCreditsHealthStatus health = JelkCreditsHealthStatus::disconnected;

    static JelkCreditsPillInputs of(const JelkCreditsAccountStore& store);
};

struct JelkCreditsPillDisplay {
    QColor dot;
    QString label;
    bool showsWarningIcon = false;
    QColor iconColor;
    QColor border;
    QString toolTip; // plain text; it may carry the account's e-mail and a gateway message
};

JelkCreditsPillDisplay jelkCreditsPillDisplay(const JelkCreditsPillInputs& inputs, JelkLanguage language);

// Where the popover goes: its top edge `gap` points below the anchor, centred on it, moved inside `available`
// (the screen's available area) when it would pass one of its sides.
QPoint jelkCreditsPopoverPosition(const QRect& anchor, const QSize& popover, const QRect& available, int gap = 6);

// The pill's presentation state: whether the popover is open, and the language-change counter.
class JelkCreditsHeaderPillUIState : public JelkLanguageAwareUIState {
public:
    using JelkLanguageAwareUIState::JelkLanguageAwareUIState;
    bool isPopoverPresented = false;
};

class JelkCreditsHeaderPill : public QAbstractButton {
public:
    JelkCreditsHeaderPill(std::shared_ptr<JelkCreditsAccountStore> store, const QColor& accentColor,
                          std::optional<JelkLanguage> language, QWidget* parent = nullptr);
    ~JelkCreditsHeaderPill() override;

    JelkLanguage language() const { return jelkCreditsViewLanguage(languageOverride_); }
    const JelkCreditsPillDisplay& display() const { return display_; }
    JelkCreditsHeaderPillUIState* uiState() const { return uiState_; }
    // The popup while it is open, else null.
    JelkCreditsWalletPopover* popover() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void togglePopover();
    void closePopover();

    std::shared_ptr<JelkCreditsAccountStore> store_;
    QColor accentColor_;
    std::optional<JelkLanguage> languageOverride_;
    JelkCreditsHeaderPillUIState* uiState_;
    JelkCreditsPillDisplay display_;
    QPointer<QWidget> popup_;
};
