#pragma once

// The studio's enforcement tab: the four enforcement layers at a glance, the controls of the application firewall
// kept by the privileged helper, and the packet-filter anchor (its compiled preview, the offline check, loading it
// into the kernel as an nftables table and flushing it). A last card says why the content-filter layer is not
// available on Linux and links to four siblings of the suite.
//
// The tab keeps no state of its own: every render reads the view model's alfStatus and pfStatus, and every button
// is one call of the view model, which does the work in the background and publishes the outcome. Each visit asks
// the view model for a status read, so a visit never shows a table as installed that is gone since, and the state is
// read again every 30 s while the tab stays on screen. Such a read never asks for a password; once a read of the
// kernel's table was refused, the tab says so and only the Refresh button reads again.

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkSuiteApp.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class BrixStudioViewModel;
class JelkButton;
class QLabel;
class QPlainTextEdit;

namespace EnforcementTab {

// One layer tile: its tag ("L1" … "L4"), title, subtitle, whether the layer is active and its tint.
struct LayerTile {
    QString layer;
    QString title;
    QString subtitle;
    bool active = false;
    QColor tint;
};

// The four tiles. The packet-filter layer tells the kernel's table as the enforcement notice does: active only while
// the kernel holds the table the current rules compile to, with the number of rules it holds; an older table (with
// its count), one changed from outside, a missing helper or a read that failed or was refused each in the warning
// tint; no table (or none read yet): the compiled preview's count, ready to apply. The content-filter layer has no
// counterpart on Linux and is never active.
std::vector<LayerTile> layerTiles(const ALFSystemStatus& alf, const PFAnchorStatus& pf, JelkLanguage language,
                                  const QColor& accent);

// The firewall's summary line: the status's summary, or the reading placeholder before the first read.
QString firewallSummary(const ALFSystemStatus& alf, JelkLanguage language);

// A button's face: its text and symbol.
struct ButtonFace {
    QString text;
    std::string symbol;
};
ButtonFace firewallButton(const ALFSystemStatus& alf, JelkLanguage language);
ButtonFace stealthButton(const ALFSystemStatus& alf, JelkLanguage language);

// The badge of the last offline check, none before the first.
struct ValidationBadge {
    QString text;
    std::string symbol;
    QColor colour;
};
std::optional<ValidationBadge> validationBadge(const PFAnchorStatus& pf, const QColor& accent);

// Why the packet-filter layer may not show what the kernel holds: a line for a refused read of the kernel's table
// (the background reads then wait for the user's Refresh), empty otherwise.
QString kernelStateNotice(const PFAnchorStatus& pf, JelkLanguage language);

// What the packet-filter card says of rules for one program: the anchor holds addresses and ports for every
// program, so a program's host or address rule blocks that host for every program once applied, and a rule with
// neither never reaches the kernel (the first line, always); then, when there are such rules, which are blocked for
// every program (already, once `applied`: the kernel holds the current anchor) and how many are not enforced (the
// second, empty otherwise). Rule names are shown as plain text.
std::pair<QString, QString> programRulesNote(const std::vector<std::string>& everyProgram, std::size_t programOnly,
                                             bool applied, JelkLanguage language);

// The suite links of the last card, in order: application and label.
const std::vector<std::pair<JelkSuiteApp, const char*>>& suiteLinks();

} // namespace EnforcementTab

// One layer tile on its glass card.
class EnforcementLayerTile final : public QWidget {
public:
    EnforcementLayerTile(QColor accent, QWidget* parent = nullptr);
    void setTile(const EnforcementTab::LayerTile& tile);
    const EnforcementTab::LayerTile& tile() const { return tile_; }
    // The status dot's fill: the accent while active (whatever the tint), else muted.
    QColor dotColour() const;
    QLabel* tagLabel() const { return tag_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QColor accent_;
    EnforcementTab::LayerTile tile_;
    QLabel* tag_;
    QWidget* dot_;
    QLabel* title_;
    QLabel* subtitle_;
};

class EnforcementControlTabView final : public QWidget {
public:
    EnforcementControlTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // Reads the view model again (it calls this itself on every change it shows).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    const std::vector<EnforcementLayerTile*>& layerTiles() const { return tiles_; }
    QLabel* firewallTitle() const { return firewallTitle_; }
    QLabel* firewallSummaryLabel() const { return summary_; }
    JelkButton* refreshButton() const { return refresh_; }
    JelkButton* firewallButton() const { return firewall_; }
    JelkButton* stealthButton() const { return stealth_; }
    QLabel* packetFilterTitle() const { return packetFilterTitle_; }
    // The badge's label; hidden while there is no badge.
    QLabel* validationBadgeLabel() const { return badgeText_; }
    QWidget* validationBadge() const { return badge_; }
    // The line that says why the kernel's state was not read; hidden while there is nothing to say.
    QLabel* kernelStateNoticeLabel() const { return kernelNotice_; }
    // What the packet filter does with rules for one program, and which of the rules in force that concerns.
    QLabel* programRulesNoteLabel() const { return programRulesNote_; }
    QLabel* programRulesDetailLabel() const { return programRulesDetail_; }
    QPlainTextEdit* rulesetPreview() const { return ruleset_; }
    JelkButton* validateButton() const { return validate_; }
    JelkButton* applyButton() const { return apply_; }
    JelkButton* flushButton() const { return flush_; }
    QLabel* extensionTitle() const { return extensionTitle_; }
    QLabel* extensionText() const { return extensionText_; }
    // The suite links, in EnforcementTab::suiteLinks() order.
    const std::vector<JelkButton*>& suiteLinkButtons() const { return links_; }

private:
    QWidget* buildFirewallCard();
    QWidget* buildPacketFilterCard();
    QWidget* buildExtensionCard();
    // The packet-filter card's lines on rules for one program, from the rules in force (part of refresh).
    void refreshProgramRules();

    BrixStudioViewModel& viewModel_;
    // Held while the tab is on screen: the view model re-reads the enforcement status meanwhile.
    std::shared_ptr<void> statusWatch_;
    QColor accent_;
    std::vector<EnforcementLayerTile*> tiles_;
    QLabel* firewallTitle_ = nullptr;
    QLabel* summary_ = nullptr;
    JelkButton* refresh_ = nullptr;
    JelkButton* firewall_ = nullptr;
    JelkButton* stealth_ = nullptr;
    QLabel* packetFilterTitle_ = nullptr;
    QLabel* packetFilterText_ = nullptr;
    QLabel* kernelNotice_ = nullptr;
    QLabel* programRulesNote_ = nullptr;
    QLabel* programRulesDetail_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeSymbol_ = nullptr;
    QLabel* badgeText_ = nullptr;
    QPlainTextEdit* ruleset_ = nullptr;
    JelkButton* validate_ = nullptr;
    JelkButton* apply_ = nullptr;
    JelkButton* flush_ = nullptr;
    QLabel* extensionTitle_ = nullptr;
    QLabel* extensionText_ = nullptr;
    std::vector<JelkButton*> links_;
};
