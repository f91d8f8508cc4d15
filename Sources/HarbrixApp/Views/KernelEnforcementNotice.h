#pragma once

// Where the user decides or reads a verdict (the alert, the tray popover, the studio), the firewall's words
// ("Blocked", Deny) are only true of the kernel while it enforces the rules. This notice says so when it does not:
// no packet-filter anchor is loaded, the loaded one is older than the rules, or the kernel's state could not be
// read; and it says how to have the rules enforced. It uses what the last status read of the packet filter found
// (the view model's pfStatus) and never reads the kernel itself.

#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

// The notice's text for the status; empty while the kernel enforces the rules, and before its state was first read.
QString kernelEnforcementNotice(const PFAnchorStatus& status, JelkLanguage language);

// The notice on a warning-tinted box: a warning symbol and the text, wrapped. Hidden while the text is empty.
class KernelEnforcementNoticeBox final : public QWidget {
public:
    KernelEnforcementNoticeBox(double fontSize, QFont::Weight weight, QWidget* parent = nullptr);
    void showStatus(const PFAnchorStatus& status, JelkLanguage language);
    QLabel* textLabel() const { return text_; }

private:
    QLabel* text_;
};
