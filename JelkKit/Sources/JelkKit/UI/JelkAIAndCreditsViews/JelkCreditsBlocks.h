#pragma once

// The three credits blocks that the wallet popover and the AI settings card embed:
//
//   JelkAppBudgetSummaryBlock  read-only: the current application's spend against its caps, and the gateway's
//                              budget warnings. The embedding view hands it new content at every store change.
//   JelkAppBudgetEditorBlock   a disclosure with the daily and monthly cap fields, Save and Clear.
//   JelkCreditsAuthBlock       browser, device-code and connection-code sign-in, with the running flow's progress;
//                              folded behind "Switch Account" while signed in.
//
// The editor and the sign-in block observe the shared JelkCreditsAccountStore themselves and draw again after
// every published change; each of their buttons calls one store operation. None of them keeps account data.
// Embedding (the card does the same as the popover):
//
//   auto* summary = new JelkAppBudgetSummaryBlock(language);
//   summary->setContent(store->currentAppName(), store->currentAppBudget(), store->budgetWarnings());
//   auto* editor = new JelkAppBudgetEditorBlock(store, language);
//   auto* signIn = new JelkCreditsAuthBlock(store, accentColor, language, /*compact*/ false);
//
// What each block shows is a pure function of its inputs (the …Display functions below), tested as tables; the
// widgets only lay that out. Everything runs on the main thread.

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JelkButton;
class JelkCreditsBusyButton;
class JelkCompactProgressBar;
class JelkCreditsAccountStore;
class JelkDisclosureRow;
class JelkURLOpening;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// The colour roles of the blocks, mapped onto the glass tokens by jelkCreditsToneColor.
enum class JelkCreditsTone { primary, secondary, muted, success, warning, danger };
QColor jelkCreditsToneColor(JelkCreditsTone tone);

// The prefix the account portal's connection codes begin with, shown in the connection-code field.
inline constexpr std::string_view jelkCreditsConnectionCodePrefix = "qm_";

struct JelkBudgetSpendRowDisplay {
    QString label;
    QString amountText;
    JelkCreditsTone amountTone = JelkCreditsTone::secondary;
    bool showsBar = false; // the row has a cap above 0
    double ratio = 0;      // the ratio used: the gateway's, else spent / cap, else 0
    JelkCreditsTone barTone = JelkCreditsTone::success;
};

struct JelkBudgetWarningDisplay {
    QString message; // outside text, shown as plain text
    bool isCritical = false;
    std::string symbolName;
    JelkCreditsTone tone = JelkCreditsTone::warning;
};

struct JelkBudgetSummaryDisplay {
    QString title;
    std::optional<QString> badge;
    JelkCreditsTone badgeTone = JelkCreditsTone::warning;
    std::vector<JelkBudgetSpendRowDisplay> rows; // today, this month; empty without a budget
    std::optional<QString> noBudgetText;
    std::vector<JelkBudgetWarningDisplay> warnings;
};

JelkBudgetSummaryDisplay jelkBudgetSummaryDisplay(const std::string& appName,
                                                  const std::optional<JelkAppBudgetStatus>& budget,
                                                  const std::vector<JelkBudgetWarning>& warnings,
                                                  JelkLanguage language);
// The percentage of a ratio: times 100, rounded half away from zero, at most 999 (no lower bound but the
// 64-bit range; not-a-number gives 0).
long long jelkBudgetPercent(double ratio);

class JelkAppBudgetSummaryBlock : public QWidget {
public:
    explicit JelkAppBudgetSummaryBlock(JelkLanguage language, QWidget* parent = nullptr);

    void setContent(const std::string& appName, const std::optional<JelkAppBudgetStatus>& budget,
                    const std::vector<JelkBudgetWarning>& warnings);
    void setLanguage(JelkLanguage language);
    const JelkBudgetSummaryDisplay& display() const { return display_; }

private:
    void rebuild();

    JelkLanguage language_;
    std::string appName_;
    std::optional<JelkAppBudgetStatus> budget_;
    std::vector<JelkBudgetWarning> warnings_;
    JelkBudgetSummaryDisplay display_;
    QVBoxLayout* column_;
};

struct JelkBudgetEditorUIState {
    bool isExpanded = false;
    std::string dailyLimitText;
    std::string monthlyLimitText;
    std::optional<std::string> validationError;
    std::optional<std::string> savedNotice;

    // The fields from the stored caps (empty for none); clears the validation error, keeps the notice.
    void hydrate(const std::optional<JelkAppBudgetStatus>& budget);
};

struct JelkBudgetEditorDisplay {
    QString title;
    QString headerAction; // "Edit" collapsed, "Hide" expanded
    bool showsPanel = false;
    QString dailyLabel;
    QString monthlyLabel;
    QString placeholder;
    std::optional<QString> message;
    JelkCreditsTone messageTone = JelkCreditsTone::danger;
    QString saveText;
    bool showsSpinner = false;
    bool showsClear = false;
    QString clearText;
    bool buttonsEnabled = true;
};

JelkBudgetEditorDisplay jelkBudgetEditorDisplay(const JelkBudgetEditorUIState& state,
                                                const std::optional<JelkAppBudgetStatus>& currentBudget,
                                                bool isSavingBudget, JelkLanguage language);

class JelkAppBudgetEditorBlock : public QWidget {
public:
    JelkAppBudgetEditorBlock(std::shared_ptr<JelkCreditsAccountStore> store, JelkLanguage language,
                             QWidget* parent = nullptr);

    void setLanguage(JelkLanguage language);
    const JelkBudgetEditorUIState& uiState() const { return state_; }

    // The header's action: opening fills the fields from the stored budget and clears the notice.
    void toggleExpanded();
    // Validates both fields; when they parse, asks the store to save them (no application, no threshold).
    void saveCaps();
    void clearCaps();
    // A fresh state, as a block made anew: what an embedding view calls when the block leaves its content (the
    // account signed out). A save or clear still under way reports to nothing.
    void reset();

private:
    void sync();

    std::shared_ptr<JelkCreditsAccountStore> store_;
    JelkLanguage language_;
    JelkBudgetEditorUIState state_;
    std::uint64_t stateGeneration_ = 0;
    JelkDisclosureRow* header_;
    QWidget* panel_;
    QLabel* dailyLabel_;
    QLabel* monthlyLabel_;
    QLineEdit* dailyField_;
    QLineEdit* monthlyField_;
    QLabel* message_;
    JelkCreditsBusyButton* save_;
    JelkButton* clear_;
};

struct JelkCreditsAuthUIState {
    bool showOtherOptions = false;
    bool showManualToken = false;
    std::string manualTokenInput;
    bool showReconnectOptions = false;
    bool copiedCode = false;
};

// The store's sign-in state the block reads.
struct JelkCreditsAuthInputs {
    bool isSignedIn = false;
    bool isSigningIn = false;
    std::optional<std::string> pendingConnectURL;
    std::optional<JelkDeviceSignInStart> pendingDeviceSignIn;

    static JelkCreditsAuthInputs of(const JelkCreditsAccountStore& store);
};

struct JelkCreditsAuthDisplay {
    bool showsSwitchAccount = false;
    QString switchAccountText;
    bool showsOptions = false; // the sign-in options group

    QString browserText;
    bool browserEnabled = true;
    bool browserShowsSpinner = false; // else the "safari" symbol

    bool showsWaitingRow = false;
    QString waitingText;
    bool showsOpenBrowser = false;
    QString openBrowserText;
    QString cancelText;

    bool showsDeviceRow = false;
    QString userCode; // outside text
    QString copyText;
    std::optional<std::string> verificationTarget; // "Open ↗" is omitted without one
    QString openText;

    QString otherOptionsText;
    bool showsOptionStrip = false;
    QString deviceCodeText;
    bool deviceCodeEnabled = true;
    QString connectionCodeText;
    bool connectionCodeActive = false;

    bool showsTokenRow = false;
    QString tokenPlaceholder;
    QString saveText;
    bool saveEnabled = false;
};

JelkCreditsAuthDisplay jelkCreditsAuthDisplay(const JelkCreditsAuthInputs& inputs, const JelkCreditsAuthUIState& state,
                                              JelkLanguage language);
// The device sign-in's page to open: the complete address when it is an absolute http(s) address, else the plain
// one when that is, else none.
std::optional<std::string> jelkDeviceVerificationTarget(const JelkDeviceSignInStart& start);

class JelkCreditsAuthBlock : public QWidget {
public:
    // `compact` is true in the wallet popover and false in the card; the layout is the same.
    JelkCreditsAuthBlock(std::shared_ptr<JelkCreditsAccountStore> store, const QColor& accentColor,
                         JelkLanguage language, bool compact, QWidget* parent = nullptr);

    void setLanguage(JelkLanguage language);
    const JelkCreditsAuthUIState& uiState() const { return state_; }
    const JelkCreditsAuthDisplay& display() const { return display_; }
    // Where "Open Browser ↗" and "Open ↗" send their addresses; the desktop's opener by default.
    void setURLOpener(std::shared_ptr<JelkURLOpening> opener);

private:
    QWidget* buildOptions();
    QWidget* buildWaitingRow();
    QWidget* buildDeviceRow();
    QWidget* buildOptionStrip();
    QWidget* buildTokenRow();
    void connectActions();
    void sync();
    void saveToken();

    std::shared_ptr<JelkCreditsAccountStore> store_;
    QColor accentColor_;
    JelkLanguage language_;
    bool compact_;
    std::shared_ptr<JelkURLOpening> opener_;
    JelkCreditsAuthUIState state_;
    JelkCreditsAuthDisplay display_;

    JelkDisclosureRow* switchAccount_;
    QWidget* options_;
    JelkCreditsBusyButton* browser_;
    QWidget* waitingRow_;
    QLabel* waitingText_;
    JelkButton* openBrowser_;
    JelkButton* cancel_;
    QWidget* deviceRow_;
    QLabel* userCode_;
    JelkButton* copy_;
    JelkButton* openVerification_;
    JelkDisclosureRow* otherOptions_;
    QWidget* optionStrip_;
    JelkButton* deviceCode_;
    JelkButton* connectionCode_;
    QWidget* tokenRow_;
    QLineEdit* tokenField_;
    JelkButton* saveToken_;
};
