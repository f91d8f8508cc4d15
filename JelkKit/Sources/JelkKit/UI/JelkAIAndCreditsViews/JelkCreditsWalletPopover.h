#pragma once

// The credits wallet: the account's health, balance (credits and US dollars), held amount, the current
// application's budget summary and cap editor, the portal and sign-out actions, and, without an account, an
// invitation with the sign-in block. 352 points wide on a dark ground; the height follows the content.
//
// The panel keeps no account data: it reads the shared JelkCreditsAccountStore at every redraw (after every
// published change and every language change) and each button calls one store operation. The header pill shows it
// in a popup; a host may also place it anywhere else. Main thread only.
//
//   auto* wallet = new JelkCreditsWalletPopover(JelkCreditsAccountStore::shared(), accent, std::nullopt);

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class JelkAppBudgetEditorBlock;
class JelkAppBudgetSummaryBlock;
class JelkButton;
class JelkCreditsAccountStore;
class JelkCreditsAuthBlock;
class QLabel;
class QLayout;

// The health dot's colour: disconnected muted, healthy success, warning, critical danger.
QColor jelkCreditsHealthColor(JelkCreditsHealthStatus health);

// What the panel reads of the store.
struct JelkWalletPopoverInputs {
    bool isSignedIn = false;
    std::optional<JelkCreditAccountProfile> profile;
    bool isRefreshing = false;
    std::optional<std::string> lastError;
    JelkCreditsHealthStatus health = JelkCreditsHealthStatus::disconnected;

    static JelkWalletPopoverInputs of(const JelkCreditsAccountStore& store);
};

struct JelkWalletPopoverDisplay {
    QColor dot;
    QString title;
    QString refreshToolTip;
    bool refreshEnabled = true;
    bool refreshShowsSpinner = false;

    // Signed in with a profile; otherwise the invitation and the sign-in block.
    bool showsAccount = false;
    QString balanceText; // "2,500 cr"
    QString dollarText;  // "≈ $2.50", the same in every language
    std::optional<QString> email;
    std::optional<QString> heldText; // "· Held: 12"
    QString topUpText;
    QString manageText;
    QString refreshText;
    QString signOutText;
    QString invitation;

    std::optional<QString> error; // the store's last error, shown as plain text
};

JelkWalletPopoverDisplay jelkWalletPopoverDisplay(const JelkWalletPopoverInputs& inputs, JelkLanguage language);

// The presentation state of the panel: it follows language changes through the inherited counter.
class JelkCreditsWalletPopoverUIState : public JelkLanguageAwareUIState {
public:
    using JelkLanguageAwareUIState::JelkLanguageAwareUIState;
};

class JelkCreditsWalletPopover : public QWidget {
public:
    JelkCreditsWalletPopover(std::shared_ptr<JelkCreditsAccountStore> store, const QColor& accentColor,
                             std::optional<JelkLanguage> language, QWidget* parent = nullptr);

    static constexpr int panelWidth = 352;

    JelkLanguage language() const { return jelkCreditsViewLanguage(languageOverride_); }
    const JelkWalletPopoverDisplay& display() const { return display_; }
    JelkCreditsWalletPopoverUIState* uiState() const { return uiState_; }

    // The fixed width and the height its content needs at that width (the action rows wrap).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Each time the panel comes on screen it asks the store to refresh when its data is older than 5 minutes.
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLayout* buildHeader();
    QWidget* buildAccount(JelkLanguage initial);
    QWidget* buildBalance();
    QWidget* buildSignedOut(JelkLanguage initial);
    QWidget* buildErrorRow();
    void connectActions();
    void sync();

    std::shared_ptr<JelkCreditsAccountStore> store_;
    QColor accentColor_;
    std::optional<JelkLanguage> languageOverride_;
    JelkCreditsWalletPopoverUIState* uiState_;
    JelkWalletPopoverDisplay display_;

    QWidget* dot_;
    QLabel* title_;
    QAbstractButton* headerRefresh_;
    QWidget* account_;
    QLabel* balance_;
    QLabel* dollars_;
    QLabel* email_;
    QLabel* held_;
    JelkAppBudgetSummaryBlock* summary_;
    JelkAppBudgetEditorBlock* editor_;
    bool showedAccount_ = false;
    JelkButton* topUp_;
    JelkButton* manage_;
    JelkButton* refresh_;
    JelkButton* signOut_;
    JelkCreditsAuthBlock* accountAuth_;
    QWidget* invitationArea_;
    QLabel* invitation_;
    JelkCreditsAuthBlock* signInAuth_;
    JelkButton* signedOutTopUp_;
    JelkButton* signedOutManage_;
    QWidget* errorRow_;
    QLabel* error_;
};
