/*
 * Builds the tab that shows the enforcement layers and lets the user switch, validate, apply and
 * flush them. Free functions in EnforcementTab turn the two status structs into texts, tints and
 * badges, while the widgets only lay out and display the results. The cards are built once with
 * empty labels; refresh() then fills them from the view model, at construction and on each status
 * or language signal. Clicks go to the view model and do not touch the labels, so a change becomes
 * visible when the matching signal arrives. While the tab is shown it holds a watch that has the
 * status read again.
 */
#include "HarbrixApp/Views/EnforcementControlTabView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

// Texts that name the other desktop platform's tools say what stands in for them here: the application firewall is
// the privileged helper's, the packet filter is the nftables table `inet harbrix` it loads, and the content-filter
// extension has no counterpart, so its layer is shown as not available.

namespace EnforcementTab {

// Produces one entry per layer in the order L1 to L4. Layers 1 and 4 are fixed apart from language
// and accent, layer 2 follows the firewall flags, and layer 3 starts from a default that the table
// state may override.
std::vector<LayerTile> layerTiles(const ALFSystemStatus& alf, const PFAnchorStatus& pf, JelkLanguage language,
                                  const QColor& accent) {
    // Two different counts feed layer 3: the rules in the loaded table and the rules in the
    // current anchor. With 12 loaded and 15 in the anchor, an outdated tile reads "Anchor Outdated
    // (12 rules)", while a table not yet applied reads "Ready to Apply (15 rules)".
    const QString enforcedCount = QString::number(pf.loadedRuleCount);
    const QString previewCount = QString::number(pf.activeAnchorRuleCount);
    QString firewallSubtitle;
    // Stealth is mentioned only while the firewall is on; when it is off, the subtitle says just
    // that, whatever the stealth flag holds.
    if (alf.isEnabled) {
        firewallSubtitle = alf.stealthModeEnabled
                               ? jelkQText("Enabled · Stealth: ON", "Açık · Gizli Mod: AÇIK", language)
                               : jelkQText("Enabled · Stealth: OFF", "Açık · Gizli Mod: KAPALI", language);
    } else {
        firewallSubtitle = jelkQText("Currently Disabled", "Şu An Kapalı", language);
    }
    // The layer says what the kernel enforcement notice above the tabs says: active only while the kernel holds the
    // table as the current anchor loaded it.
    QString packetFilterSubtitle = jelkQText("Ready to Apply (", "Uygulanmaya Hazır (", language) + previewCount +
                                   jelkQText(" rules)", " kural)", language);
    // Together with the subtitle above and the tint below, this is the default tile: ready,
    // inactive, in the secondary colour. It stands for notApplied with the helper present and for
    // unknown before the first read.
    bool packetFilterActive = false;
    QColor packetFilterTint = JelkGlassTokens::textSecondary();
    // There is no default case, so a state added to the enum would show the ready text until it
    // gets a case of its own here.
    switch (kernelTableState(pf)) {
    case BrixKernelTableState::enforced:
        packetFilterSubtitle = jelkQText("Anchor Installed (", "Anchor Kurulu (", language) + enforcedCount +
                               jelkQText(" rules)", " kural)", language);
        packetFilterActive = true;
        packetFilterTint = accent;
        break;
    // The kernel still holds a table, so the loaded count is shown, but it is not the current
    // anchor. The tile therefore stays inactive and only its tag takes the warning tint.
    case BrixKernelTableState::outdated:
        packetFilterSubtitle = jelkQText("Anchor Outdated (", "Anchor Eski (", language) + enforcedCount +
                               jelkQText(" rules)", " kural)", language);
        packetFilterTint = JelkGlassTokens::warning();
        break;
    // No rule count is given here, since the table no longer is what Harbrix loaded.
    case BrixKernelTableState::altered:
        packetFilterSubtitle = jelkQText("Altered Outside Harbrix", "Harbrix Dışında Değiştirildi", language);
        packetFilterTint = JelkGlassTokens::warning();
        break;
    case BrixKernelTableState::notApplied:
        // Without the helper there is nothing to load the anchor with, so this replaces the "Ready
        // to Apply" text. With the helper present the default stays.
        if (pf.isHelperMissing) {
            packetFilterSubtitle = jelkQText("Helper Not Installed", "Yardımcı Kurulu Değil", language);
            packetFilterTint = JelkGlassTokens::warning();
        }
        break;
    case BrixKernelTableState::unknown:
        // Before the first read nothing is known yet, and nothing is claimed.
        if (!pf.helperRefusal.empty()) {
            // A refusal is tested before the read state because it names a definite cause; the
            // vaguer "State Unconfirmed" is left for reads that were tried and gave no answer.
            packetFilterSubtitle = jelkQText("Helper Install Unsafe", "Yardımcı Kurulumu Güvensiz", language);
            packetFilterTint = JelkGlassTokens::warning();
        } else if (pf.kernelStateRead != PFKernelStateRead::notRead) {
            packetFilterSubtitle = jelkQText("State Unconfirmed", "Durum Doğrulanamadı", language);
            packetFilterTint = JelkGlassTokens::warning();
        }
        break;
    }
    // The order and the number of entries are a contract with the tab: refresh() pairs them by
    // index with the four tile widgets its constructor made, so a fifth layer needs a fifth widget
    // there.
    return {
        {QStringLiteral("L1"), jelkQText("Interactive Guard", "Etkileşimli Kalkan", language),
         jelkQText("Zero-root Alert HUD + SIGSTOP Freeze", "Rootsuz Uyarı HUD + SIGSTOP Dondurma", language), true,
         accent},
        {QStringLiteral("L2"), jelkQText("Application Firewall", "Uygulama Güvenlik Duvarı", language),
         firewallSubtitle, alf.isEnabled, alf.isEnabled ? accent : JelkGlassTokens::warning()},
        {QStringLiteral("L3"), jelkQText("Packet Filter (nftables)", "Paket Filtresi (nftables)", language),
         packetFilterSubtitle, packetFilterActive, packetFilterTint},
        {QStringLiteral("L4"), jelkQText("Content Filter", "İçerik Filtresi", language),
         jelkQText("Not available on Linux", "Linux'ta kullanılamaz", language), false,
         JelkGlassTokens::textSecondary()},
    };
}

// Chooses among three texts: the missing helper, a known state, and a state not read yet. The raw
// summary only selects the case; its wording is not shown.
QString firewallSummary(const ALFSystemStatus& alf, JelkLanguage language) {
    // The helper answers in the words its parser looks for ("Firewall is enabled. (State = 1)"); the line the user
    // reads names this desktop's application firewall and says the three states in the user's language.
    if (alf.rawSummary == "harbrix-privileged-helper not available") {
        // This exact sentence is a marker rather than a state. It has to be caught before the
        // general case below, which would otherwise describe the flags as if the helper had
        // answered.
        return jelkQText("harbrix-privileged-helper not available", "harbrix-privileged-helper bulunamadı", language);
    }
    // The sentence is rebuilt from the flags. With the firewall on, stealth off and incoming
    // blocked, it reads "Application Firewall enabled · Stealth mode disabled · Block all incoming
    // enabled".
    if (!alf.rawSummary.empty()) {
        const auto state = [language](bool on) {
            return on ? jelkQText("enabled", "açık", language) : jelkQText("disabled", "kapalı", language);
        };
        return jelkQText("Application Firewall", "Uygulama Güvenlik Duvarı", language) + " " + state(alf.isEnabled) +
               " · " + jelkQText("Stealth mode", "Gizli mod", language) + " " + state(alf.stealthModeEnabled) + " · " +
               jelkQText("Block all incoming", "Gelenlerin tümünü engelle", language) + " " +
               state(alf.blockAllIncoming);
    }
    // An empty summary means no answer has arrived yet, so the flags are not quoted.
    return jelkQText("Reading Application Firewall state…", "Uygulama Güvenlik Duvarı durumu okunuyor…", language);
}

// The face names what a click will do, not the present state, and so has to stay the opposite of
// isEnabled, just as the click handler in buildFirewallCard() sends the negated flag.
ButtonFace firewallButton(const ALFSystemStatus& alf, JelkLanguage language) {
    if (alf.isEnabled) {
        return {jelkQText("Disable Application Firewall", "Uygulama Güvenlik Duvarını Kapat", language),
                "shield.slash"};
    }
    return {jelkQText("Enable Application Firewall", "Uygulama Güvenlik Duvarını Aç", language),
            "checkmark.shield.fill"};
}

// Both faces use the same symbol, so the text and the active look that refresh() sets are what
// tell the two states apart.
ButtonFace stealthButton(const ALFSystemStatus& alf, JelkLanguage language) {
    if (alf.stealthModeEnabled) {
        return {jelkQText("Disable Stealth Mode", "Gizli Modu Kapat", language), "eye.slash.fill"};
    }
    return {jelkQText("Enable Stealth Mode (Drop ICMP/Probes)", "Gizli Modu Aç (Ping/Tarama Gizle)", language),
            "eye.slash.fill"};
}

// The result has three states: no value while nothing has been validated, which makes refresh()
// hide the badge, then passed and failed.
std::optional<ValidationBadge> validationBadge(const PFAnchorStatus& pf, const QColor& accent) {
    if (!pf.lastValidationPassed) {
        return std::nullopt;
    }
    // The star matters: testing the optional itself would ask whether a validation ran, which is
    // already known here, and not whether it passed.
    if (*pf.lastValidationPassed) {
        return ValidationBadge{QStringLiteral("nft -c OK"), "checkmark.circle.fill", accent};
    }
    return ValidationBadge{QStringLiteral("Syntax Error"), "exclamationmark.triangle.fill", JelkGlassTokens::danger()};
}

// Returns an empty string unless the last read was refused; refresh() takes the empty string as
// the sign to hide the label.
QString kernelStateNotice(const PFAnchorStatus& pf, JelkLanguage language) {
    if (pf.kernelStateRead != PFKernelStateRead::refused) {
        return {};
    }
    // Two causes share the refused state. A refusal worded by the helper concerns its installation
    // and is explained with its own text; without one, the approval was what failed, and the
    // message below explains how to ask again.
    if (!pf.helperRefusal.empty()) {
        // What mends it, then the helper's own words: which path, and why.
        return jelkQText(MacFirewallEnforcerService::unsafeHelperEnglish,
                         MacFirewallEnforcerService::unsafeHelperTurkish, language) +
               QLatin1Char('\n') + jelkPlainTextLines(pf.helperRefusal);
    }
    return jelkQText("The kernel's packet-filter state could not be read: administrator approval was refused or "
                     "would need a password. Harbrix does not read it in the background until you press Refresh, "
                     "which may ask for your password.",
                     "Çekirdeğin paket filtresi durumu okunamadı: yönetici onayı reddedildi ya da parola gerektiriyor. "
                     "Harbrix, siz Yenile'ye basana kadar bu durumu arka planda okumaz; Yenile parolanızı sorabilir.",
                     language);
}

// Returns the general explanation, which does not depend on the rules, and a detail text of up to
// two lines about the current ones. The detail is empty when there are no such rules.
std::pair<QString, QString> programRulesNote(const std::vector<std::string>& everyProgram, std::size_t programOnly,
                                             bool applied, JelkLanguage language) {
    const QString general = jelkQText(
        "The packet filter holds address and port rules for every program: it cannot tell programs apart. A rule for "
        "one program that names a host or address blocks that host for every program once applied; one that names "
        "neither (such as Block All Outbound) is judged and shown by Harbrix only and never reaches the kernel.",
        "Paket filtresi tüm programlar için adres ve port kuralları tutar: programları birbirinden ayıramaz. Tek bir "
        "program için alan adı ya da adres belirten bir kural, uygulandığında o adresi tüm programlar için engeller; "
        "ikisini de belirtmeyen bir kural (Tüm Çıkışı Engelle gibi) yalnızca Harbrix tarafından değerlendirilip "
        "gösterilir ve çekirdeğe hiç ulaşmaz.",
        language);
    QStringList lines;
    if (!everyProgram.empty()) {
        // Caps the list so that many rules cannot stretch the card. With five names the line gives
        // the first three and ends "and 2 more."; with exactly three it ends after the third.
        constexpr std::size_t shown = 3;
        QStringList names;
        for (std::size_t i = 0; i < everyProgram.size() && i < shown; ++i) {
            names.push_back(jelkPlainText(everyProgram[i]));
        }
        QString line =
            (applied ? jelkQText("Blocked for every program: ", "Tüm programlar için engelleniyor: ", language)
                     : jelkQText("Blocked for every program once applied: ",
                                 "Uygulandığında tüm programlar için engellenir: ", language)) +
            names.join(QStringLiteral(", "));
        // The strict comparison also guards the unsigned subtraction below, which would wrap to a
        // huge number if there were fewer names than the cap.
        if (everyProgram.size() > shown) {
            const QString more = QString::number(everyProgram.size() - shown);
            line += jelkQText(" and ", " ve ", language) + more + jelkQText(" more", " tane daha", language);
        }
        lines.push_back(line + QLatin1Char('.'));
    }
    // Zero adds no line. One has a sentence of its own because the English plural differs, as in
    // "1 rule" against "2 rules".
    if (programOnly > 0) {
        const QString count = QString::number(programOnly);
        lines.push_back(
            programOnly == 1
                ? jelkQText("Not enforced by the kernel: 1 rule for one program.",
                            "Çekirdek uygulamıyor: tek program için 1 kural.", language)
                : jelkQText("Not enforced by the kernel: ", "Çekirdek uygulamıyor: tek program için ", language) +
                      count + jelkQText(" rules for one program.", " kural.", language));
    }
    // Joining keeps the detail empty when neither line was added, which is what
    // refreshProgramRules() checks before showing it.
    return {general, lines.join(QLatin1Char('\n'))};
}

// The list lives in a function static, so the returned reference stays valid for the whole run.
// Its order is the order of the buttons in the extension card.
const std::vector<std::pair<JelkSuiteApp, const char*>>& suiteLinks() {
    static const std::vector<std::pair<JelkSuiteApp, const char*>> links = {
        {JelkSuiteApp::bramwise, "Bramwise (Bandwidth & RTT)"},
        {JelkSuiteApp::quarrin, "Quarrin (DoH / DoT)"},
        {JelkSuiteApp::onnick, "Onnick (Onion Proxy)"},
        {JelkSuiteApp::morvash, "Morvash (Process Guard)"},
    };
    return links;
}

} // namespace EnforcementTab

namespace {

// A colour at `opacity` times its own.
QColor faded(QColor colour, double opacity) {
    // Scales the existing alpha instead of replacing it: a colour at alpha 0.5 faded by 0.4 ends
    // at 0.2. The parameter is a copy, so the caller's colour is unchanged.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

// The layer tag: bold monospaced text in the tint on a capsule of the tint at 0.18.
class LayerTag final : public QLabel {
public:
    LayerTag() {
        setTextFormat(Qt::PlainText);
        setFont(jelkMonospacedFont(10, QFont::Bold));
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
        // A fixed policy keeps the label at its size hint, so the capsule hugs the text and its
        // margins instead of stretching with the row.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The tint is needed twice: as the label's text colour, and in paintEvent() for the capsule,
    // which is why it is stored and a repaint is requested.
    void setTint(const QColor& tint) {
        tint_ = tint;
        jelkSetLabelColor(this, tint);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = tint_;
        fill.setAlphaF(static_cast<float>(fill.alphaF() * 0.18));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(jelkCapsule(QRectF(rect())));
        // The base class opens its own painter on this widget, and Qt allows one active painter
        // per device, so this one must end first. Calling the base last also puts the text on top
        // of the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor tint_;
};

// The ruleset preview's frame: black at 0.32 in a rounded rectangle of radius 9, bordered with borderSubtle.
class PreviewFrame final : public QWidget {
protected:
    // The border is drawn inside the widget's edge, so whatever is placed in the frame needs a
    // margin of at least its width; buildPacketFilterCard() leaves 1 for that.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        jelkFillAndStrokeInside(painter, QRectF(rect()), 9, jelkColor(0x000000, 0.32), JelkGlassTokens::borderSubtle());
    }
};

// A card's heading: the symbol and the bold white title, whose label is returned through `title`.
QWidget* heading(std::string_view symbol, QLabel*& title) {
    // The widget is made without a parent and belongs to the layout's widget once the caller adds
    // it. The label is created empty, since refresh() writes its text in the current language.
    auto* box = new QWidget;
    QHBoxLayout* row = studioRow(6, box);
    row->addWidget(studioSymbol(symbol, 14, Qt::white));
    title = studioLabel(QString(), jelkSystemFont(13, QFont::Bold), Qt::white);
    row->addWidget(title, 1);
    return box;
}

// Makes an empty, wrapping body text. Callers that need another colour, such as the warnings, set
// it afterwards.
QLabel* paragraph() {
    QLabel* label = studioLabel(QString(), jelkSystemFont(11.5), JelkGlassTokens::textSecondary());
    label->setWordWrap(true);
    return label;
}

// Text and symbol are set together, so a button cannot show the symbol of one state with the words
// of the other.
void setFace(JelkButton* button, const EnforcementTab::ButtonFace& face) {
    button->setText(face.text);
    button->setSymbolName(face.symbol);
}

} // namespace

// Layer tile

EnforcementLayerTile::EnforcementLayerTile(QColor accent, QWidget* parent)
    : QWidget(parent), accent_(std::move(accent)) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(5, content);
    QHBoxLayout* top = studioRow(6);
    // LayerTag is local to this file, so the member holds it as a more general type and setTile()
    // casts it back. That cast relies on this constructor being where tag_ is assigned; the same
    // goes for dot_.
    auto* tag = new LayerTag;
    tag_ = tag;
    dot_ = new JelkStatusDot(8);
    top->addWidget(tag_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(dot_, 0, Qt::AlignVCenter);
    column->addLayout(top);
    title_ = studioLabel(QString(), jelkSystemFont(12.5, QFont::Bold), Qt::white);
    // Four tiles share the row: a title longer than its quarter is cut rather than widening the tile.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(title_);
    subtitle_ = studioLabel(QString(), jelkSystemFont(10.5), JelkGlassTokens::textSecondary());
    subtitle_->setWordWrap(true);
    // The ignored width keeps a long subtitle from widening the tile; it wraps within whatever
    // quarter of the row the tile gets.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Limits the subtitle to two lines plus 2 pixels of slack: a line spacing of 14 gives 30. This
    // keeps a long translation from making the row of tiles taller.
    subtitle_->setMaximumHeight(QFontMetrics(subtitle_->font()).lineSpacing() * 2 + 2);
    column->addWidget(subtitle_);
    // Takes up the spare height, so tag and texts stay at the top when a neighbouring tile is
    // taller.
    column->addStretch(1);
    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(12, 13, content));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Depends on whether the layer is active and not on the tile's tint: an outdated anchor has a
// warning tag but a faded dot. The active colour is the accent given at construction.
QColor EnforcementLayerTile::dotColour() const {
    return tile_.active ? accent_ : faded(JelkGlassTokens::textMuted(), 0.4);
}

void EnforcementLayerTile::setTile(const EnforcementTab::LayerTile& tile) {
    // Stored before anything else because dotColour() reads tile_; setting the dot first would
    // colour it for the previous state.
    tile_ = tile;
    tag_->setText(tile.layer);
    static_cast<LayerTag*>(tag_)->setTint(tile.tint);
    static_cast<JelkStatusDot*>(dot_)->setColor(dotColour());
    title_->setText(tile.title);
    // The title may be cut to fit its quarter, so the tooltip carries it in full.
    title_->setToolTip(tile.title);
    subtitle_->setText(tile.subtitle);
}

// The tab

EnforcementControlTabView::EnforcementControlTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    QVBoxLayout* outer = studioColumn(0, this);
    QScrollArea* scroll = studioScrollArea();
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    QVBoxLayout* column = studioColumn(14, page);
    column->setContentsMargins(18, 18, 18, 18);

    QHBoxLayout* layers = studioRow(12);
    // The count must match what layerTiles() returns, since refresh() indexes that vector by tile
    // position. Equal stretch gives each tile the same share of the width.
    for (int index = 0; index < 4; ++index) {
        auto* tile = new EnforcementLayerTile(accent_);
        tiles_.push_back(tile);
        layers->addWidget(tile, 1);
    }
    column->addLayout(layers);
    column->addWidget(buildFirewallCard());
    column->addWidget(buildPacketFilterCard());
    column->addWidget(buildExtensionCard());
    column->addStretch(1);

    scroll->setWidget(page);
    page->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll);

    // Passing this as the context ends the connections when the tab is destroyed. A full refresh
    // on each signal is acceptable because the ruleset view, the one part with user state, is
    // rewritten only when its text differs.
    connect(&viewModel_, &BrixStudioViewModel::alfStatusChanged, this, [this] { refresh(); });
    connect(&viewModel_, &BrixStudioViewModel::pfStatusChanged, this, [this] { refresh(); });
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { refresh(); });
    // A rule for one program changes no anchor text, yet changes what the card says of such rules (and only that).
    connect(&viewModel_, &BrixStudioViewModel::rulesChanged, this, [this] { refreshProgramRules(); });
    // Must come after all the cards are built: it writes through label and button pointers that
    // the build functions assign, and until it runs those labels are empty.
    refresh();
}

// Each visit reads what is enforced now, in the view model's background, instead of showing an old answer; while
// the tab stays on screen the state is read again now and then, so that a table removed from outside does not stay
// shown as installed (see watchEnforcementStatus).
void EnforcementControlTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The returned handle stands for the watch, so it is kept in a member; dropping it here would
    // end the watch at once.
    statusWatch_ = viewModel_.watchEnforcementStatus();
}

void EnforcementControlTabView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Releases the watch, so a hidden tab does not keep the status being read. The next show takes
    // a new one.
    statusWatch_.reset();
}

// Creates the controls and their connections but no wording. The pointers kept in members are how
// refresh() reaches them later.
QWidget* EnforcementControlTabView::buildFirewallCard() {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);
    QHBoxLayout* header = studioRow(8);
    header->addWidget(heading("flame.fill", firewallTitle_), 1);
    refresh_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    refresh_->setSymbolName("arrow.clockwise");
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    summary_ = studioLabel(QString(), jelkMonospacedFont(11), JelkGlassTokens::textSecondary());
    summary_->setWordWrap(true);
    column->addWidget(summary_);
    QHBoxLayout* buttons = studioRow(10);
    firewall_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    stealth_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    buttons->addWidget(firewall_, 0, Qt::AlignVCenter);
    buttons->addWidget(stealth_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Marks the read as asked for by the user, unlike a background one. After a refused approval
    // this is the way to have the kernel state read again, as kernelStateNotice() tells the user,
    // and it may bring up a password prompt.
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        viewModel_.refreshSystemEnforcementStatus(BrixStudioViewModel::EnforcementStatusRead::userRequested);
    });
    // The flag is read at the moment of the click, not when the button was made, so the request
    // matches the latest status. Only the first argument carries a value: with the firewall on, it
    // is false.
    connect(firewall_, &QAbstractButton::clicked, this,
            [this] { viewModel_.applyALFToggle(!viewModel_.alfStatus().isEnabled, std::nullopt, std::nullopt); });
    // Stealth is the second argument; the empty first and third leave the firewall switch and the
    // incoming block out of this request.
    connect(stealth_, &QAbstractButton::clicked, this, [this] {
        viewModel_.applyALFToggle(std::nullopt, !viewModel_.alfStatus().stealthModeEnabled, std::nullopt);
    });
    return new JelkGlassCard(15, 14, content);
}

QWidget* EnforcementControlTabView::buildPacketFilterCard() {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);
    QHBoxLayout* header = studioRow(8);
    header->addWidget(heading("network.badge.shield.half.filled", packetFilterTitle_), 1);
    // Symbol and text share one widget so that refresh() can show or hide the badge as a whole.
    badge_ = new QWidget;
    QHBoxLayout* badgeRow = studioRow(4, badge_);
    badgeSymbol_ = new QLabel;
    // Matches the 12 point symbol that refresh() draws into it.
    badgeSymbol_->setFixedSize(12, 12);
    badgeText_ = studioLabel(QString(), jelkMonospacedFont(11, QFont::Bold), accent_);
    badgeRow->addWidget(badgeSymbol_, 0, Qt::AlignVCenter);
    badgeRow->addWidget(badgeText_, 0, Qt::AlignVCenter);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    packetFilterText_ = paragraph();
    column->addWidget(packetFilterText_);
    kernelNotice_ = paragraph();
    jelkSetLabelColor(kernelNotice_, JelkGlassTokens::warning());
    column->addWidget(kernelNotice_);
    programRulesNote_ = paragraph();
    programRulesNote_->setObjectName(QStringLiteral("programRulesNote"));
    column->addWidget(programRulesNote_);
    programRulesDetail_ = paragraph();
    programRulesDetail_->setObjectName(QStringLiteral("programRulesDetail"));
    jelkSetLabelColor(programRulesDetail_, JelkGlassTokens::warning());
    column->addWidget(programRulesDetail_);

    auto* frame = new PreviewFrame;
    // The height is fixed, so a long ruleset scrolls inside the frame and does not push the
    // buttons down the page.
    frame->setFixedHeight(155);
    QVBoxLayout* frameColumn = studioColumn(0, frame);
    frameColumn->setContentsMargins(1, 1, 1, 1);
    ruleset_ = new QPlainTextEdit;
    ruleset_->setReadOnly(true);
    // setReadOnly() picks interaction flags of its own, so this call has to follow it. Keyboard
    // selection lets the rules be copied without a mouse.
    ruleset_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ruleset_->setFrameShape(QFrame::NoFrame);
    // Keeps each rule on one line, as in the generated text; long ones scroll sideways.
    ruleset_->setLineWrapMode(QPlainTextEdit::NoWrap);
    ruleset_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ruleset_->setFont(jelkMonospacedFont(11));
    ruleset_->document()->setDocumentMargin(9); // with the frame's border, the text sits 10 points in
    ruleset_->viewport()->setAutoFillBackground(false);
    ruleset_->setAttribute(Qt::WA_TranslucentBackground);
    QPalette colours = ruleset_->palette();
    // The editor paints no background of its own, here and through the viewport setting above, so
    // the dark rounded fill of PreviewFrame shows through behind the text.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, faded(accent_, 0.95));
    ruleset_->setPalette(colours);
    frameColumn->addWidget(ruleset_);
    column->addWidget(frame);

    QHBoxLayout* buttons = studioRow(8);
    validate_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    validate_->setSymbolName("checkmark.rectangle.stack");
    apply_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    apply_->setSymbolName("shield.checkered");
    flush_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    flush_->setSymbolName("trash.slash.fill");
    for (JelkButton* button : {validate_, apply_, flush_}) {
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(validate_, &QAbstractButton::clicked, this, [this] { viewModel_.validatePFAnchorSyntax(); });
    // The view model asks for administrator consent before the anchor is loaded; the card changes
    // once the new status is signalled.
    connect(apply_, &QAbstractButton::clicked, this, [this] { viewModel_.applyPFAnchorWithAdminConsent(); });
    // No confirmation: flushing only removes Harbrix's own table, and it is what the user reaches for in a hurry.
    connect(flush_, &QAbstractButton::clicked, this, [this] { viewModel_.flushPFAnchorWithAdminConsent(); });
    return new JelkGlassCard(15, 14, content);
}

QWidget* EnforcementControlTabView::buildExtensionCard() {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);
    column->addWidget(heading("cpu.fill", extensionTitle_));
    // This heading is much longer than the other cards', so it may wrap instead of forcing the
    // page wider.
    extensionTitle_->setWordWrap(true);
    extensionText_ = paragraph();
    column->addWidget(extensionText_);
    auto* links = new QWidget;
    auto* flow = new JelkFlowLayout(8, 8);
    links->setLayout(flow);
    for (const auto& [app, label] : EnforcementTab::suiteLinks()) {
        // The labels are product names with a short description and have no translation, so they
        // are set once here and refresh() leaves them alone.
        auto* button = new JelkButton(QString::fromUtf8(label), JelkGlassButtonStyle{false});
        button->setSymbolName(JelkSuiteApps::symbolName(app));
        flow->addWidget(button);
        links_.push_back(button);
        // The init-capture copies the enum value out of the structured binding, which a C++17
        // lambda cannot capture by its plain name. The button therefore does not depend on the
        // loop variable.
        connect(button, &QAbstractButton::clicked, this, [this, app = app] { viewModel_.openSiblingApp(app); });
    }
    column->addWidget(links);
    return new JelkGlassCard(15, 14, content);
}

// Kept apart from refresh() so that a rule change can update these two labels alone. refresh()
// calls it too, because the wording also depends on the language and on the kernel table's state.
void EnforcementControlTabView::refreshProgramRules() {
    const BrixStudioViewModel::ProgramRuleReach reach = viewModel_.programRuleReach();
    // Applied: the kernel holds the table the current rules compile to, these rules' drops with it.
    const bool applied = kernelTableState(viewModel_.pfStatus()) == BrixKernelTableState::enforced;
    const auto [general, detail] =
        EnforcementTab::programRulesNote(reach.everyProgram, reach.programOnly, applied, viewModel_.language());
    programRulesNote_->setText(general);
    programRulesDetail_->setText(detail);
    // An empty label would still take up a gap in the column, so it is hidden when there is
    // nothing to say.
    programRulesDetail_->setVisible(!detail.isEmpty());
}

// Rewrites everything that depends on status or language from the view model's current values and
// keeps no record of what changed, so it can be called at any time after construction.
void EnforcementControlTabView::refresh() {
    const JelkLanguage language = viewModel_.language();
    const ALFSystemStatus& alf = viewModel_.alfStatus();
    const PFAnchorStatus& pf = viewModel_.pfStatus();
    // Takes English first and Turkish second, like jelkQText, and supplies the language read
    // above, so one refresh cannot mix the two.
    const auto text = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };

    const std::vector<EnforcementTab::LayerTile> tiles = EnforcementTab::layerTiles(alf, pf, language, accent_);
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
        tiles_[index]->setTile(tiles[index]);
    }

    firewallTitle_->setText(text("Layer 2 · Application Firewall (harbrix-privileged-helper)",
                                 "Katman 2 · Uygulama Güvenlik Duvarı (harbrix-privileged-helper)"));
    refresh_->setText(text("Refresh", "Yenile"));
    summary_->setText(EnforcementTab::firewallSummary(alf, language));
    setFace(firewall_, EnforcementTab::firewallButton(alf, language));
    setFace(stealth_, EnforcementTab::stealthButton(alf, language));
    // Shows the button as pressed while stealth is on, since its symbol is the same in both
    // states.
    stealth_->setActive(alf.stealthModeEnabled);

    packetFilterTitle_->setText(
        text("Layer 3 · Kernel Packet-Filter Anchor (", "Katman 3 · Çekirdek Paket Filtresi Kalkanı (") +
        QString::fromUtf8(PFAnchorGenerator::anchorName.data(),
                          static_cast<qsizetype>(PFAnchorGenerator::anchorName.size())) +
        QStringLiteral(")"));
    // The pixmap is drawn anew for the present colour and for the screen's pixel ratio, so the
    // symbol stays sharp on a high-density display.
    if (const auto badge = EnforcementTab::validationBadge(pf, accent_)) {
        badgeSymbol_->setPixmap(jelkSymbolPixmap(badge->symbol, 12, badge->colour, devicePixelRatioF()));
        badgeText_->setText(badge->text);
        jelkSetLabelColor(badgeText_, badge->colour);
        badge_->show();
    } else {
        badge_->hide();
    }
    packetFilterText_->setText(text(
        "Compiles active IP, CIDR, port deny rules and Panic Lockdown into an isolated packet-filter anchor, "
        "loaded as the nftables table `inet harbrix`, while strictly preserving loopback (`lo`). Validate syntax "
        "offline first or apply with explicit admin confirmation.",
        "Aktif IP, CIDR, port engelleme kurallarını ve Tam Kilit modunu `lo` (localhost) her zaman serbest kalacak "
        "şekilde izole bir paket filtresi anchor dosyasına derler; bu dosya nftables tablosu `inet harbrix` olarak "
        "yüklenir. Önce çevrimdışı sözdizimi doğrulaması yapabilir veya açık yönetici onayıyla "
        "uygulayabilirsiniz."));
    // The notice is empty for every read state except a refusal, and the label then disappears
    // from the card.
    const QString notice = EnforcementTab::kernelStateNotice(pf, language);
    kernelNotice_->setText(notice);
    kernelNotice_->setVisible(!notice.isEmpty());
    refreshProgramRules();
    // Rule names inside the text may come from imported files: control and direction characters show as escapes,
    // line by line. Set only on a change, so a selection or scroll position survives other updates.
    const QString ruleset = jelkPlainTextLines(pf.generatedRuleset);
    if (ruleset_->toPlainText() != ruleset) {
        ruleset_->setPlainText(ruleset);
    }
    validate_->setText(text("Dry-Run Validate (nft -c)", "Sözdizimi Doğrula (nft -c)"));
    apply_->setText(text("Apply Kernel Packet-Filter Anchor", "Çekirdek Paket Filtresi Kalkanını Uygula"));
    flush_->setText(text("Emergency Flush Anchor", "Acil Anchor Temizle"));

    // This card shows no live status: its texts change with the language alone, and the matching
    // L4 tile is fixed as inactive.
    extensionTitle_->setText(text("Layer 4 · Content Filter (not available on Linux) & Quillmoss Defense Mesh",
                                  "Katman 4 · İçerik Filtresi (Linux'ta kullanılamaz) & Quillmoss Savunma Ağı"));
    extensionText_->setText(
        text("Linux offers no per-packet content-filter extension that Harbrix could host, so this layer is not "
             "available here. The same `BrixRuleEvaluator` policy is enforced by layers 1–3: the interactive guard, "
             "the application firewall of `harbrix-privileged-helper` and the nftables table `inet harbrix`. The "
             "suite's siblings cover the rest of the network:",
             "Linux, Harbrix'in barındırabileceği paket bazlı bir içerik filtresi uzantısı sunmaz; bu katman burada "
             "kullanılamaz. Aynı `BrixRuleEvaluator` politikasını Katman 1–3 uygular: etkileşimli kalkan, "
             "`harbrix-privileged-helper` uygulama güvenlik duvarı ve nftables tablosu `inet harbrix`. Ağın geri "
             "kalanını paketin kardeş uygulamaları kapsar:"));
}
