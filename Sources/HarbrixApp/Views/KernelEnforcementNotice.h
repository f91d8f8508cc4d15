#pragma once

// Where the user decides or reads a verdict (the alert, the tray popover, the studio), the firewall's words
// ("Blocked", Deny) are only true of the kernel while it enforces the rules. This notice says so when it does not:
// no packet-filter anchor is loaded (or the helper that loads it is missing), the loaded one is older than the rules
// or no longer holds them, or the kernel's state could not be read; and it says how to have the rules enforced. It uses
// what the last status read of the packet filter found (the view model's pfStatus) and never reads the kernel itself.
// The texts of the kernel's truth for one connection and for one rule live here too, beside the notice whose words they
// share.

#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixCore/Engine/BrixKernelTruth.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class JelkButton;
class QLabel;

// The notice's text for the status; empty while the kernel enforces the rules, and before its state was first read.
// Where the privileged helper is missing it says how to install it, not to apply the anchor.
QString kernelEnforcementNotice(const PFAnchorStatus& status, JelkLanguage language);
// Whether the Enforcement tab can act on the notice (it cannot load anything without the helper).
bool kernelEnforcementNoticeOpensTab(const PFAnchorStatus& status);

// What the kernel does with one connection, shown beside its verdict ("Blocked" stays as it is): a short label for
// rows and events, empty where there is nothing to add (a connection neither blocked nor dropped by the kernel, or
// a kernel whose state is unknown); `warns` when Harbrix's verdict and the kernel's differ.
struct KernelTruthLabel {
    QString text;
    bool warns = false;
};
KernelTruthLabel kernelTruthLabel(BrixFlowKernelEnforcement truth, bool blocked, JelkLanguage language);
// The sentence that explains the label: why the kernel lets a blocked connection through (a rule for one program,
// an address the anchor lacks, or the table's state), or drops an allowed one. Empty for unknown.
QString kernelTruthSentence(BrixFlowKernelEnforcement truth, bool programRule, JelkLanguage language);
// What the rule editor and the alert say of a deny rule before it is made: a rule for one program never reaches the
// kernel; one whose hosts or addresses do blocks them for every program once applied. Empty otherwise.
QString ruleKernelReachNote(BrixRuleKernelReach reach, JelkLanguage language);
// The same, shorter, of the alert's Deny with the scope chosen: what the answer's rule would do in the kernel.
QString denyKernelNote(BrixRuleKernelReach reach, JelkLanguage language);
// What the alert says of the kernel under its notice: that the applied packet filter already drops the asked-about
// connection for every program, and why (an Allow cannot open it, a Deny adds nothing there), when `truth` says so;
// else what a Deny with the scope chosen would do there (denyKernelNote).
QString promptKernelNote(BrixFlowKernelEnforcement truth, BrixRuleKernelReach denyReach, JelkLanguage language);

// The notice on a warning-tinted box: a warning symbol and the text, wrapped. Hidden while the text is empty.
class KernelEnforcementNoticeBox final : public QWidget {
public:
    KernelEnforcementNoticeBox(double fontSize, QFont::Weight weight, QWidget* parent = nullptr);
    void showStatus(const PFAnchorStatus& status, JelkLanguage language);
    // Any text of the same kind (empty: hidden).
    void showText(const QString& text);
    QLabel* textLabel() const { return text_; }

private:
    QLabel* text_;
};

// The failure of an enforcement action on a danger-tinted box, with a Dismiss button; hidden while there is none.
// It stays until dismissed: a failed apply or flush leaves the kernel other than the user asked.
class EnforcementFailureNotice final : public QWidget {
public:
    explicit EnforcementFailureNotice(QWidget* parent = nullptr);
    void showFailure(const std::optional<std::string>& failure, JelkLanguage language);
    JelkButton* dismissButton() const { return dismiss_; }

private:
    QLabel* text_;
    JelkButton* dismiss_;
};
