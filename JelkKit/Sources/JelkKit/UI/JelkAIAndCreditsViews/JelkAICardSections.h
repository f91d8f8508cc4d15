#pragma once

// The sections of the AI settings card and the credits section's display. Private to the card: a host places
// JelkAIUnifiedSettingsCard, never a section. Every section reads the card at each sync and keeps no data of
// its own; its widgets carry object names ("aiModelRow_<id>", "aiSaveKey" …) for tests.

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class JelkAIUnifiedSettingsCard;
class JelkAppBudgetEditorBlock;
class JelkAppBudgetSummaryBlock;
class JelkButton;
class JelkCreditsAuthBlock;
class JelkCreditsBusyButton;
class JelkFlowLayout;
class QGridLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// What the credits section reads of the credits store.
struct JelkAICardCreditsInputs {
    bool isSignedIn = false;
    std::optional<JelkCreditAccountProfile> profile{};
    bool isRefreshing = false;
    std::optional<std::string> lastError{};
    JelkCreditsHealthStatus health = JelkCreditsHealthStatus::disconnected;
    bool hasBudgetOrWarnings = false;
};

struct JelkAICardCreditsDisplay {
    JelkCreditsTone healthTone = JelkCreditsTone::muted;
    QString title;
    // The header's right side: the refresh button while signed in, else the "Not connected" badge.
    bool showsRefresh = false;
    bool refreshBusy = false;
    QString refreshText;
    QString notConnectedText;
    // Signed in with a profile; else the signed-out sentence and the sign-in block.
    bool showsAccount = false;
    QString balanceText; // credits and unit
    QString dollarText;  // "≈ $2.50"
    std::optional<QString> email;
    QString topUpText;
    QString spendingText;
    QString signOutText;
    bool showsBudgetSummary = false;
    QString editorToggleText;
    bool editorOpen = false;
    QString signedOutText;
    std::optional<QString> errorText; // outside text
};

JelkAICardCreditsDisplay jelkAICardCreditsDisplay(const JelkAICardCreditsInputs& inputs, bool showBudgetEditor,
                                                  JelkLanguage language);

// A collapsible glass card: a header button (chevron and title) and a body shown only while open.
class JelkAICardDisclosure : public QWidget {
public:
    explicit JelkAICardDisclosure(const char* objectNamePrefix, QWidget* parent = nullptr);
    void setState(const QString& title, bool expanded);
    QAbstractButton* header() const { return header_; }
    QWidget* body() const { return body_; }

private:
    QAbstractButton* header_;
    QWidget* body_;
    QVBoxLayout* stack_;
};

class JelkAICardCreditsSection : public QWidget {
public:
    explicit JelkAICardCreditsSection(JelkAIUnifiedSettingsCard& card);
    void sync();
    const JelkAICardCreditsDisplay& display() const { return display_; }

private:
    QLayout* buildHeader();
    QWidget* buildAccount();
    QLayout* buildBalanceRow();
    QWidget* buildSignedOut();
    QWidget* buildErrorRow();

    JelkAIUnifiedSettingsCard& card_;
    JelkAICardCreditsDisplay display_;
    QWidget* healthDot_;
    QLabel* title_;
    JelkCreditsBusyButton* refresh_;
    QLabel* notConnected_;
    QWidget* account_;
    QLabel* balance_;
    QLabel* dollars_;
    QLabel* email_;
    JelkButton* topUp_;
    JelkButton* spending_;
    JelkButton* signOut_;
    QWidget* divider_;
    JelkAppBudgetSummaryBlock* summary_;
    QAbstractButton* editorToggle_;
    JelkAppBudgetEditorBlock* editor_ = nullptr;
    QVBoxLayout* accountColumn_;
    QWidget* signedOut_;
    QLabel* signedOutText_;
    JelkCreditsAuthBlock* auth_;
    QWidget* errorRow_;
    QLabel* errorText_;
    JelkLanguage builtLanguage_;
};

class JelkAICardQuickPicks : public QWidget {
public:
    explicit JelkAICardQuickPicks(JelkAIUnifiedSettingsCard& card);
    void sync();

private:
    JelkAIUnifiedSettingsCard& card_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* active_;
    QGridLayout* grid_;
    QLabel* notice_;
};

class JelkAICardAllModels : public QWidget {
public:
    explicit JelkAICardAllModels(JelkAIUnifiedSettingsCard& card);
    void sync();

private:
    JelkAIUnifiedSettingsCard& card_;
    JelkAICardDisclosure* disclosure_;
    QLineEdit* search_;
    QAbstractButton* clearSearch_;
    JelkFlowLayout* chips_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QLabel* empty_;
};

class JelkAICardOwnKey : public QWidget {
public:
    explicit JelkAICardOwnKey(JelkAIUnifiedSettingsCard& card);
    void sync();

private:
    JelkAIUnifiedSettingsCard& card_;
    JelkAICardDisclosure* disclosure_;
    QLabel* explanation_;
    JelkButton* connect_;
    QWidget* tiles_;
    QWidget* keyArea_;
    QLabel* keyHeading_;
    QWidget* savedBadge_;
    QLabel* savedBadgeText_;
    QLineEdit* keyField_;
    JelkButton* save_;
    JelkButton* clear_;
    QLabel* feedback_;
    QWidget* creditsStatus_;
    QLabel* creditsSymbol_;
    QLabel* creditsText_;
};

class JelkAICardAdvanced : public QWidget {
public:
    explicit JelkAICardAdvanced(JelkAIUnifiedSettingsCard& card);
    void sync();

private:
    JelkAIUnifiedSettingsCard& card_;
    JelkAICardDisclosure* disclosure_;
    QLabel* status_;
    JelkCreditsBusyButton* update_;
    QLabel* heading_;
    QLabel* endpointLabel_;
    QLabel* modelLabel_;
    QLineEdit* endpoint_;
    QLineEdit* model_;
};
