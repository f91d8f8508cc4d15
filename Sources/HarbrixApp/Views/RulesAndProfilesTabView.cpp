/*
 * Builds the rules tab: a scrolling left column with the profiles, privacy packs and .lsrules
 * cards, and a right column with the rule tester above the rules list. The cards keep no copy of
 * the policy; a click calls the view model, and the view model's change signals make the cards
 * draw themselves again from what it then holds. What the user types lives in one
 * RuleTesterUIState owned by the tab and passed by reference to the tester and to the new-profile
 * sheet, so it outlasts a closed sheet. The functions in RulesTab turn that typed state into a
 * profile, a port or a test verdict without touching any widget. The sheet is opened and closed
 * through setShowNewProfileSheet, which keeps the flag and the dialog in step.
 */
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

// State and pure functions

std::string RuleTesterUIState::defaultTestHost() {
    // The suggested host is the endpoint of the first rule in the first pack. Both levels are
    // checked before front() is called, because front() on an empty vector is undefined; with no
    // pack, or no rule in the first one, the host starts empty.
    const auto& packs = PrivacyRulePacks::allPacks();
    if (packs.empty() || packs.front().rules.empty()) {
        return {};
    }
    return packs.front().rules.front().endpointScope.value;
}

namespace RulesTab {

// Turns the sheet's typed state into a profile with a new random id. A name that is empty after
// trimming gives no profile, which createProfile() takes as the sign to leave the sheet open; no
// other input is refused here.
std::optional<FirewallProfile> buildCustomProfile(const RuleTesterUIState& form) {
    std::string name = jelkTrimmed(form.newProfileName);
    if (name.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> patterns;
    std::string_view rest = form.newProfileSSIDs;
    // Splits at commas, trims each piece and drops the empty ones. For "*Office*, Corp5G,," the
    // pieces are "*Office*", "Corp5G", "" and "", so two patterns remain. The last piece has no
    // comma after it: find() gives npos, substr(0, npos) takes the whole rest, and the loop ends
    // after storing it. Order and duplicates are kept as typed.
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string piece = jelkTrimmed(rest.substr(0, comma));
        if (!piece.empty()) {
            patterns.push_back(std::move(piece));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    FirewallProfile profile;
    profile.id = JelkUUID::random();
    profile.name = std::move(name);
    // The subtitle must be written before the patterns are moved into the triggers below, since
    // the vector cannot be relied on after that move. Two patterns give "SSID: *Office*, Corp5G";
    // the separator goes in front of each pattern but the first.
    if (patterns.empty()) {
        profile.subtitle = "Custom firewall profile";
    } else {
        profile.subtitle = "SSID: ";
        for (std::size_t index = 0; index < patterns.size(); ++index) {
            profile.subtitle += (index ? ", " : "") + patterns[index];
        }
    }
    profile.iconName = "shield.lefthalf.filled";
    profile.recommendedMode = form.newProfileMode;
    // Set for each custom profile, as is the false for matchUntrustedWiFi below: the sheet has no
    // control for either, so they are not taken from the form.
    profile.autoBlockTelemetry = true;
    profile.blockUnsignedOutbound = form.newProfileBlockUnsigned;
    profile.triggers.ssidPatterns = std::move(patterns);
    profile.triggers.matchHotspotOrExpensive = form.newProfileHotspotTrigger;
    profile.triggers.matchVPNActive = form.newProfileVPNTrigger;
    profile.triggers.matchUntrustedWiFi = false;
    // This flag is what gives the profile's row a delete button in ProfilesCard::refresh().
    profile.isBuiltIn = false;
    return profile;
}

// Reads a whole number from 0 to 65535 with an optional sign, or gives nothing. The text is not
// trimmed, so " 443" gives nothing, while "+443" and "00443" both give 443. "-0" gives 0, and "-5"
// and "65536" fail the range check at the end. evaluateTest() hands an empty result on as a test
// without a port number.
std::optional<std::int64_t> testerPort(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading "+".
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Checking for digits after the sign is removed also refuses a second sign: from "+-5" the
    // text "-5" is left, which from_chars alone would read as a number. A lone "+" leaves nothing
    // and is refused too.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A digit string too long for 64 bits passes the check above and is caught here as an
    // out-of-range error, before the value is used.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    if (value < 0 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// Blocked is asked before pending, so a verdict that answered yes to both would get the danger
// colour. Whatever is neither takes the tab's accent.
QColor verdictColor(const ConnectionVerdict& verdict, const QColor& accent) {
    if (verdict.isBlocked()) {
        return JelkGlassTokens::danger();
    }
    if (verdict.isPending()) {
        return JelkGlassTokens::warning();
    }
    return accent;
}

// Asks the compiled rules about one made-up connection: outbound, TCP, with an unknown code
// signature and two empty text arguments, the typed host standing in both host arguments. The form
// offers no choice for these, so the answer holds for that kind of connection. The time comes from
// the caller, which lets evaluate() use one clock reading throughout.
BrixEvaluationResult evaluateTest(const BrixCompiledRuleSet& rules, const RuleTesterUIState& inputs,
                                  const BrixSettings& settings, const std::optional<FirewallProfile>& activeProfile,
                                  jelk::TimePoint now) {
    CodeSignatureInfo unknown;
    unknown.status = SignatureTrustStatus::unknown;
    return rules.evaluate(inputs.testProcess, "", "", unknown, BrixRuleDirection::outbound, BrixTransportProtocol::tcp,
                          inputs.testHost, inputs.testHost, testerPort(inputs.testPort), settings, activeProfile, now);
}

} // namespace RulesTab

// Shared pieces

namespace {

// Reads the language at each call instead of storing it, so a card's refresh() after
// languageChanged picks up the new one.
QString text(const BrixStudioViewModel& viewModel, std::string_view en, std::string_view tr) {
    return jelkQText(en, tr, viewModel.language());
}

// A small capsule tag: bold monospaced text on its own colour at a low opacity.
class CapsuleTag final : public QLabel {
public:
    CapsuleTag(const QString& words, double fontSize, QColor colour, double opacity, int horizontal, int vertical)
        : colour_(std::move(colour)), opacity_(opacity) {
        setTextFormat(Qt::PlainText);
        setText(words);
        setFont(jelkMonospacedFont(fontSize, QFont::Bold));
        // Uses the member, not the parameter: the parameter was moved from in the initializer
        // list.
        jelkSetLabelColor(this, colour_);
        // The margins are part of the label's size hint, and with the fixed size policy below they
        // become the padding between the words and the capsule's edge.
        setContentsMargins(horizontal, vertical, horizontal, vertical);
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = colour_;
        fill.setAlphaF(static_cast<float>(opacity_));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(jelkCapsule(QRectF(rect())));
        // The painter has to end here because QLabel::paintEvent opens its own on the same widget,
        // and a widget can have one active painter at a time. The fill goes first so that the
        // words land on top of it.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor colour_;
    double opacity_;
};

// A button whose look is its children: a plain-style button around a row of labels.
class PlainRowButton final : public QAbstractButton {
public:
    PlainRowButton() { setCursor(Qt::PointingHandCursor); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override must exist even though the
    // child labels do the drawing. As a result the button shows no pressed, checked or focus state
    // of its own.
    void paintEvent(QPaintEvent*) override {}
};

// One line, elided at the end to the label's width.
class ElidedLabel final : public QLabel {
public:
    ElidedLabel() {
        setTextFormat(Qt::PlainText);
        // The ignored horizontal policy lets the layout give the label whatever width is left, so
        // a long result is cut short instead of widening the card.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The words are kept here and never given to QLabel::setText, so text() stays empty and
    // fullText() is the one to read. For the same reason update() is needed: QLabel does not know
    // that anything changed. The tooltip carries the words that may be cut off on screen.
    void setFullText(const QString& words) {
        full_ = words;
        setToolTip(jelkPlainTextToolTip(words));
        update();
    }
    const QString& fullText() const { return full_; }

protected:
    // Elides afresh at each paint from the current width, so a resize needs no extra handling.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight,
                         painter.fontMetrics().elidedText(jelkPlainText(full_), Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// Empties a layout whose entries are widgets. Widgets are hidden at once but deleted later,
// because a refresh can be set off by a click on a button inside the very row being removed, and
// that button must outlive its own signal. Deleting the layout item does not delete its widget.
// Nested layouts are not walked: widgets in one would stay behind, which is why both cards add
// each row as a single panel widget.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

QLineEdit* tabField(const QString& placeholder, const std::string& value) {
    QLineEdit* field = studioField(placeholder, QString::fromStdString(value), 11.5, 7, 9, 6);
    field->setFixedHeight(27); // the 11.5-point line and 6 points above and below
    return field;
}

} // namespace

// Profiles card

ProfilesCard::ProfilesCard(BrixStudioViewModel& viewModel, RuleTesterUIState&, QColor accent,
                           std::function<void()> openSheet, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), openSheet_(std::move(openSheet)) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(8, content);
    QHBoxLayout* header = studioRow(8);
    header->addWidget(studioSymbol("square.stack.3d.up.fill", 13, Qt::white));
    title_ = studioLabel(QString(), jelkSystemFont(12.5, QFont::Bold), Qt::white);
    header->addWidget(title_);
    header->addStretch(1);
    auto* add = new StudioSymbolButton("plus.circle.fill", 15, accent_);
    add_ = add;
    header->addWidget(add);
    autoSwitch_ = new StudioSwitch(accent_);
    header->addWidget(autoSwitch_);
    column->addLayout(header);
    rowsLayout_ = studioColumn(8);
    column->addLayout(rowsLayout_);
    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(13, 14, content));

    connect(add, &QAbstractButton::clicked, this, [this] {
        if (openSheet_) {
            openSheet_();
        }
    });
    connect(autoSwitch_, &QAbstractButton::clicked, this, [this] {
        // The new value is the opposite of the stored setting, not the switch's own checked state.
        // The setting decides, and refresh() puts the switch back in line with it.
        const bool on = !viewModel_.settings().autoSwitchProfiles;
        viewModel_.updateSettings([on](BrixSettings& settings) { settings.autoSwitchProfiles = on; });
    });
    // One loop can connect these signals because they share a single member-pointer type; a signal
    // with a different signature would not fit in the list and needs its own connect call. The
    // filter signal belongs here since each row's filter symbol shows whether it is the chosen
    // one.
    for (auto signal :
         {&BrixStudioViewModel::profilesChanged, &BrixStudioViewModel::settingsChanged,
          &BrixStudioViewModel::selectedRuleProfileFilterChanged, &BrixStudioViewModel::languageChanged}) {
        connect(&viewModel_, signal, this, [this] { refresh(); });
    }
    refresh();
}

// Sets the texts and the switch, then throws away the rows and builds them again from the view
// model's profiles. Nothing may be remembered in a row widget, since any of the connected signals
// replaces it.
void ProfilesCard::refresh() {
    title_->setText(text(viewModel_, "Context Profiles", "Ağ Profilleri"));
    add_->setToolTip(text(viewModel_, "Create custom context profile", "Özel ağ profili oluştur"));
    // setChecked() does not emit clicked, the signal the constructor listens to, so showing the
    // stored value here cannot write the setting back and start a loop.
    autoSwitch_->setChecked(viewModel_.settings().autoSwitchProfiles);
    autoSwitch_->setToolTip(text(viewModel_, "Auto-switch by Wi-Fi SSID / Hotspot / VPN",
                                 "Wi-Fi / Hotspot / VPN durumuna göre otomatik geçiş"));
    clearLayout(rowsLayout_);
    // Cleared together with the layout: these pointers refer to widgets that are now waiting to be
    // deleted.
    rows_.clear();
    const auto& filter = viewModel_.selectedRuleProfileFilter();
    for (const FirewallProfile& profile : viewModel_.profiles()) {
        const bool active = profile.id == viewModel_.settings().activeProfileID;
        // With no filter set, no row counts as filtered. Being active and being filtered are
        // independent, so one row can be both.
        const bool filtered = filter && *filter == profile.id;
        QColor fill = active ? accent_ : JelkGlassTokens::surface1();
        if (active) {
            fill.setAlphaF(0.18f);
        }
        QColor border = active ? accent_ : JelkGlassTokens::borderSubtle();
        if (active) {
            border.setAlphaF(0.65f);
        }
        auto* row = new JelkRoundedPanel(9, fill, border);
        QHBoxLayout* line = studioRow(8, row);
        line->setContentsMargins(8, 8, 8, 8);

        auto* activate = new PlainRowButton;
        QHBoxLayout* inside = studioRow(8, activate);
        QLabel* icon = studioSymbol(profile.iconName, 13, active ? accent_ : JelkGlassTokens::textSecondary());
        icon->setFixedWidth(20);
        inside->addWidget(icon);
        QVBoxLayout* texts = studioColumn(1);
        // One line each, cut with an ellipsis at the row's width rather than widening the column.
        const JelkLanguage language = viewModel_.language();
        QLabel* name = studioElidedLabel(jelkSystemFont(12, active ? QFont::Bold : QFont::Medium), Qt::white);
        name->setObjectName(QStringLiteral("profileName"));
        name->setText(jelkPlainText(profileDisplayName(profile, language)));
        QLabel* subtitle = studioElidedLabel(jelkSystemFont(10), JelkGlassTokens::textMuted());
        subtitle->setObjectName(QStringLiteral("profileSubtitle"));
        subtitle->setText(jelkPlainText(profileDisplaySubtitle(profile, language)));
        texts->addWidget(name);
        texts->addWidget(subtitle);
        inside->addLayout(texts, 1);
        line->addWidget(activate, 1);
        // The profile is captured by value. The loop variable refers into the view model's list,
        // which may have changed by the time of the click.
        connect(activate, &QAbstractButton::clicked, this,
                [this, profile] { viewModel_.switchProfile(profile, false); });

        auto* filterButton = new StudioSymbolButton(filtered ? "line.3.horizontal.decrease.circle.fill"
                                                             : "line.3.horizontal.decrease.circle",
                                                    14, filtered ? accent_ : JelkGlassTokens::textMuted());
        filterButton->setToolTip(
            text(viewModel_, "Filter rules by this profile", "Kuralları bu profile göre filtrele"));
        line->addWidget(filterButton);
        // A click on the row that is the current filter removes the filter; a click on another row
        // replaces it with that row's id. The captured flag stays right because a change of the
        // filter rebuilds the rows, and with them this handler.
        connect(filterButton, &QAbstractButton::clicked, this, [this, id = profile.id, filtered] {
            viewModel_.setSelectedRuleProfileFilter(filtered ? std::nullopt : std::optional<JelkUUID>(id));
        });

        // Stays null for a built-in profile and is stored that way, so code that reads rows_ must
        // check it before use.
        QAbstractButton* remove = nullptr;
        if (!profile.isBuiltIn) {
            QColor danger = JelkGlassTokens::danger();
            danger.setAlphaF(0.85f);
            remove = new StudioSymbolButton("trash", 10.5, danger);
            line->addWidget(remove);
            connect(remove, &QAbstractButton::clicked, this,
                    [this, profile] { viewModel_.deleteCustomProfile(profile); });
        }
        rowsLayout_->addWidget(row);
        rows_.push_back({activate, filterButton, remove});
    }
}

// Privacy packs card

PrivacyPacksCard::PrivacyPacksCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* content = new QWidget;
    rowsLayout_ = studioColumn(8, content);
    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(13, 14, content));
    // Which packs are on is part of the settings, so this one signal covers a toggle made here as
    // well as a change made elsewhere.
    connect(&viewModel_, &BrixStudioViewModel::settingsChanged, this, [this] { refresh(); });
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { refresh(); });
    refresh();
}

// Rebuilds the card, heading included, because clearLayout() removes the heading along with the
// rows. The switches are stored in the order of allPacks().
void PrivacyPacksCard::refresh() {
    clearLayout(rowsLayout_);
    switches_.clear();
    rowsLayout_->addWidget(
        studioHeading("shield.lefthalf.filled.badge.checkmark",
                      text(viewModel_, "Curated Privacy Rule Packs", "Hazır Gizlilik Kural Paketleri"),
                      jelkSystemFont(12.5, QFont::Bold)));
    const auto& enabled = viewModel_.settings().enabledPackIDs;
    for (const PrivacyRulePack& pack : PrivacyRulePacks::allPacks()) {
        // A pack is on when its id is in the enabled list. The rows come from allPacks(), so an
        // enabled id that matches no pack there simply has no row.
        const bool on = std::find(enabled.begin(), enabled.end(), pack.id) != enabled.end();
        auto* row = new JelkRoundedPanel(9, JelkGlassTokens::surface1(), QColor());
        QHBoxLayout* line = studioRow(8, row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setAlignment(Qt::AlignTop);
        QLabel* icon = studioSymbol(pack.iconName, 12, on ? accent_ : JelkGlassTokens::textMuted());
        icon->setContentsMargins(0, 2, 0, 0);
        line->addWidget(icon, 0, Qt::AlignTop);
        QVBoxLayout* texts = studioColumn(2);
        QHBoxLayout* nameRow = studioRow(5);
        QLabel* name =
            studioLabel(text(viewModel_, pack.nameEN, pack.nameTR), jelkSystemFont(11.5, QFont::DemiBold), Qt::white);
        name->setWordWrap(true);
        nameRow->addWidget(name, 1);
        nameRow->addWidget(new CapsuleTag(QString::number(pack.rules.size()), 9.5, accent_, 0.15, 5, 1), 0,
                           Qt::AlignVCenter);
        texts->addLayout(nameRow);
        QLabel* description = studioLabel(text(viewModel_, pack.descriptionEN, pack.descriptionTR), jelkSystemFont(10),
                                          JelkGlassTokens::textSecondary());
        description->setWordWrap(true);
        texts->addWidget(description);
        line->addLayout(texts, 1);
        auto* toggle = new StudioSwitch(accent_);
        toggle->setChecked(on);
        line->addWidget(toggle, 0, Qt::AlignTop);
        // Listens to clicked rather than toggled, so the setChecked() above does not toggle the
        // pack while the card is being built.
        connect(toggle, &QAbstractButton::clicked, this, [this, pack] { viewModel_.togglePrivacyPack(pack); });
        rowsLayout_->addWidget(row);
        switches_.push_back(toggle);
    }
}

// .lsrules card

LSRulesCard::LSRulesCard(BrixStudioViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(8, content);
    column->addWidget(studioHeading("arrow.up.arrow.down.circle.fill", QStringLiteral("Little Snitch (.lsrules)"),
                                    jelkSystemFont(12, QFont::Bold)));
    description_ = studioLabel(QString(), jelkSystemFont(10.5), JelkGlassTokens::textSecondary());
    description_->setWordWrap(true);
    column->addWidget(description_);
    QHBoxLayout* buttons = studioRow(8);
    // Both buttons start without words; the refresh() at the end of the constructor fills them in,
    // and again at each change of language.
    auto* importButton = new JelkButton(QString(), JelkGlassButtonStyle{false});
    auto* exportButton = new JelkButton(QString(), JelkGlassButtonStyle{false});
    import_ = importButton;
    export_ = exportButton;
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(13, 14, content));
    connect(importButton, &QAbstractButton::clicked, this, [this] { viewModel_.importLSRulesPanel(); });
    connect(exportButton, &QAbstractButton::clicked, this, [this] { viewModel_.exportLSRulesPanel(); });
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { refresh(); });
    refresh();
}

void LSRulesCard::refresh() {
    description_->setText(text(viewModel_,
                               "Import community .lsrules blocklists or export your Harbrix policy in standard JSON "
                               "format.",
                               "Topluluk .lsrules listelerini içe aktarın veya Harbrix kurallarınızı standart JSON "
                               "formatında dışa aktarın."));
    import_->setText(text(viewModel_, "Import .lsrules", ".lsrules İçe Aktar"));
    export_->setText(text(viewModel_, "Export .lsrules", ".lsrules Dışa Aktar"));
}

// Rule tester card

RuleTesterCard::RuleTesterCard(BrixStudioViewModel& viewModel, RuleTesterUIState& state, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), state_(state), accent_(std::move(accent)) {
    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(8, content);
    QHBoxLayout* header = studioRow(8);
    header->addWidget(studioSymbol("flask.fill", 13, Qt::white));
    title_ = studioLabel(QString(), jelkSystemFont(12, QFont::Bold), Qt::white);
    header->addWidget(title_);
    auto* result = new ElidedLabel;
    result->setFont(jelkSystemFont(11, QFont::DemiBold));
    // Kept through a base-class pointer because ElidedLabel is local to this file. refresh() casts
    // it back with static_cast, so this member must go on pointing to an ElidedLabel.
    result_ = result;
    header->addWidget(result_, 1);
    column->addLayout(header);

    QHBoxLayout* inputs = studioRow(8);
    process_ = tabField(QString(), state_.testProcess);
    process_->setMaximumWidth(165);
    host_ = tabField(QString(), state_.testHost);
    port_ = tabField(QStringLiteral("Port"), state_.testPort);
    port_->setFixedWidth(72);
    auto* evaluateButton = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    evaluate_ = evaluateButton;
    inputs->addWidget(process_, 1);
    inputs->addWidget(host_, 2);
    inputs->addWidget(port_);
    inputs->addWidget(evaluateButton);
    column->addLayout(inputs);
    QVBoxLayout* outer = studioColumn(0, this);
    outer->addWidget(new JelkGlassCard(12, 14, content));

    // textEdited fires for the user's typing and not for setText(), so the state follows what was
    // typed. The fields were filled from the same state above, which makes it the single place
    // evaluate() reads from.
    connect(process_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.testProcess = value.toStdString(); });
    connect(host_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.testHost = value.toStdString(); });
    connect(port_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.testPort = value.toStdString(); });
    connect(evaluateButton, &QAbstractButton::clicked, this, [this] { evaluate(); });
    // A change of the rules in force makes the compiled set stale; it is compiled again at the next press.
    for (auto signal : {&BrixStudioViewModel::rulesChanged, &BrixStudioViewModel::settingsChanged}) {
        // Drops the compiled set without evaluating again: the last result stays on show until the
        // next press.
        connect(&viewModel_, signal, this, [this] { compiled_.reset(); });
    }
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { refresh(); });
    refresh();
}

void RuleTesterCard::refresh() {
    title_->setText(text(viewModel_, "Dry-Run Rule Evaluator", "Canlı Kural Test Motoru"));
    evaluate_->setText(text(viewModel_, "Evaluate", "Test Et"));
    process_->setPlaceholderText(text(viewModel_, "Process (e.g. curl)", "Süreç (örn. curl)"));
    host_->setPlaceholderText(text(viewModel_, "Host / IP (e.g. doubleclick.net)", "Host / IP (örn. doubleclick.net)"));
    auto* result = static_cast<ElidedLabel*>(result_);
    // The label is hidden, not just emptied, while there is no result. The colour is set on each
    // refresh because it depends on the verdict shown.
    if (state_.testResult) {
        result->setFullText(QString::fromStdString(state_.testResult->verdict.localizedBadge(viewModel_.language()) +
                                                   " — " + state_.testResult->explanation));
        jelkSetLabelColor(result, RulesTab::verdictColor(state_.testResult->verdict, accent_));
        result->show();
    } else {
        result->setFullText(QString());
        result->hide();
    }
}

// Runs the typed test and shows the answer. The compiled rules are reused until a signal drops
// them or the earliest expiry among them is reached. The clock is read once, so the check for
// staleness and the evaluation see the same moment and no rule can expire between the two.
void RuleTesterCard::evaluate() {
    const jelk::TimePoint now = viewModel_.environment().clock();
    if (!compiled_ || (compiledUntil_ && now >= *compiledUntil_)) {
        // The rules in force as the studio holds them (the store's last state), so the press never waits for the
        // store's lock; compiled once and kept until they change, so a very long list answers at once.
        std::vector<BrixRule> rules = viewModel_.effectiveRules();
        // Must be cleared before the search for the earliest expiry, or a time left from the
        // previous set could win. With rules ending at 10:30 and 10:05 and one without an end, the
        // result is 10:05, and a press at exactly 10:05 compiles again. If no rule ends, it stays
        // empty and only a change signal makes the set stale.
        compiledUntil_.reset();
        for (const BrixRule& rule : rules) {
            if (rule.expiresAt && (!compiledUntil_ || *rule.expiresAt < *compiledUntil_)) {
                compiledUntil_ = rule.expiresAt;
            }
        }
        // Moves the rules away, so the loop over their expiry times has to come first.
        compiled_ = std::make_shared<const BrixCompiledRuleSet>(std::move(rules));
        ++compiles_;
    }
    state_.testResult =
        RulesTab::evaluateTest(*compiled_, state_, viewModel_.settings(), viewModel_.activeProfile(), now);
    refresh();
}

// New-profile sheet

NewProfileSheet::NewProfileSheet(BrixStudioViewModel& viewModel, RuleTesterUIState& state, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), state_(state) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize());
    // The language is read once for the whole sheet. The sheet does not listen for
    // languageChanged, so its words stay as they were when it opened.
    const JelkLanguage language = viewModel_.language();
    const auto t = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    setWindowTitle(t("Create Context Profile", "Yeni Ağ Profili Oluştur"));

    QVBoxLayout* outer = studioColumn(12, this);
    outer->setContentsMargins(18, 18, 18, 18);
    QHBoxLayout* header = studioRow(8);
    header->addWidget(new JelkBrandMark(18, JelkBrandMarkStyle::currentApp()));
    header->addWidget(studioLabel(windowTitle(), jelkSystemFont(14.5, QFont::Bold), Qt::white));
    header->addStretch(1);
    outer->addLayout(header);

    auto* content = new QWidget;
    QVBoxLayout* column = studioColumn(10, content);
    // The fields, the mode and the boxes start from the shared state, so what was typed before a
    // cancel is there again when the sheet is next opened.
    name_ = tabField(t("Profile Name (e.g. Office Wi-Fi)", "Profil Adı (örn. Ofis Wi-Fi)"), state_.newProfileName);
    ssids_ = tabField(t("Wi-Fi SSID Patterns (comma-separated, e.g. *Office*,Corp5G)",
                        "Wi-Fi SSID Desenleri (virgüllü, örn. *Ofis*,Corp5G)"),
                      state_.newProfileSSIDs);
    // The field cuts a long placeholder with "…"; the whole hint is its tooltip.
    ssids_->setToolTip(jelkPlainTextToolTip(ssids_->placeholderText()));
    column->addWidget(name_);
    column->addWidget(ssids_);
    QHBoxLayout* modeRow = studioRow(8);
    modeRow->addWidget(studioLabel(t("Default Mode", "Varsayılan Mod"), jelkSystemFont(12), Qt::white));
    std::vector<QString> modes;
    int selected = 0;
    for (FirewallOperationMode mode : allCases<FirewallOperationMode>()) {
        if (mode == state_.newProfileMode) {
            // Taken before this mode's title is added, so the list's size is the title's index:
            // when the third mode matches, two titles are stored and the selection is 2. With no
            // match the first segment is selected.
            selected = static_cast<int>(modes.size());
        }
        modes.push_back(QString::fromStdString(localizedTitle(mode, language)));
    }
    mode_ = new StudioSegmentedPicker(modes, selected);
    mode_->setFont(jelkSystemFont(10.5, QFont::Medium));
    modeRow->addWidget(mode_, 1);
    column->addLayout(modeRow);
    QAbstractButton* unsignedBox = studioCheckBox(
        t("Block Unsigned Outbound Binaries", "İmzasız Giden Uygulamaları Engelle"), state_.newProfileBlockUnsigned);
    QAbstractButton* vpnBox = studioCheckBox(t("Auto-Activate on VPN Tunnel", "VPN Tünelinde Otomatik Etkinleştir"),
                                             state_.newProfileVPNTrigger);
    QAbstractButton* hotspotBox = studioCheckBox(
        t("Auto-Activate on Cellular Hotspot", "Hotspot Ağında Otomatik Etkinleştir"), state_.newProfileHotspotTrigger);
    column->addWidget(unsignedBox);
    column->addWidget(vpnBox);
    column->addWidget(hotspotBox);
    outer->addWidget(new JelkGlassCard(13, 14, content));
    outer->addStretch(1);

    QHBoxLayout* buttons = studioRow(8);
    auto* cancelButton = new JelkButton(t("Cancel", "İptal"), JelkGlassButtonStyle{false});
    auto* createButton = new JelkButton(t("Create Profile", "Profili Oluştur"), JelkPrimaryButtonStyle{});
    cancel_ = cancelButton;
    create_ = createButton;
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(createButton);
    outer->addLayout(buttons);

    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.newProfileName = value.toStdString(); });
    connect(ssids_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.newProfileSSIDs = value.toStdString(); });
    connect(mode_, &StudioSegmentedPicker::selectionChanged, this, [this](int index) {
        // The picker reports a position, which is the position in allCases() because the titles
        // were added in that order. Leaving out or reordering a title above would make this store
        // a different mode from the one clicked.
        state_.newProfileMode = allCases<FirewallOperationMode>()[static_cast<std::size_t>(index)];
    });
    connect(unsignedBox, &QAbstractButton::toggled, this, [this](bool on) { state_.newProfileBlockUnsigned = on; });
    connect(vpnBox, &QAbstractButton::toggled, this, [this](bool on) { state_.newProfileVPNTrigger = on; });
    connect(hotspotBox, &QAbstractButton::toggled, this, [this](bool on) { state_.newProfileHotspotTrigger = on; });
    connect(cancelButton, &QAbstractButton::clicked, this, [this] { cancel(); });
    connect(createButton, &QAbstractButton::clicked, this, [this] { createProfile(); });
}

// Saves the profile the form describes and closes the sheet; without a usable name it does
// nothing, and the sheet stays open with its texts. After a save the name and the SSID patterns
// are cleared, while the mode and the three boxes keep their values for the next profile.
void NewProfileSheet::createProfile() {
    const auto profile = RulesTab::buildCustomProfile(state_);
    if (!profile) {
        return;
    }
    viewModel_.saveCustomProfile(*profile);
    state_.newProfileName.clear();
    state_.newProfileSSIDs.clear();
    state_.showNewProfileSheet = false;
    // The tab does the closing. If the parent is not the tab, the cast gives null and just the
    // flag changes, so such an owner has to close the sheet itself. This object still exists after
    // the call, because the tab deletes it later and not at once.
    if (auto* tab = dynamic_cast<RulesAndProfilesTabView*>(parentWidget())) {
        tab->setShowNewProfileSheet(false);
    }
}

// Closes without saving and leaves the typed texts in the shared state.
void NewProfileSheet::cancel() {
    state_.showNewProfileSheet = false;
    if (auto* tab = dynamic_cast<RulesAndProfilesTabView*>(parentWidget())) {
        tab->setShowNewProfileSheet(false);
    }
}

// QDialog calls this for Escape and for closing the window, so those take the same path as the
// Cancel button. The base reject() is not called, so the dialog's finished and rejected signals
// are not emitted; code waiting for the sheet to end must not rely on them.
void NewProfileSheet::reject() {
    cancel();
}

void NewProfileSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald, layoutDirection());
}

// The tab

RulesAndProfilesTabView::RulesAndProfilesTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    QHBoxLayout* row = studioRow(14, this);
    row->setContentsMargins(18, 18, 18, 18);

    QScrollArea* scroll = studioScrollArea();
    scroll->setFixedWidth(315);
    auto* left = new QWidget;
    left->setAutoFillBackground(false);
    QVBoxLayout* leftColumn = studioColumn(12, left);
    // The card gets a callback rather than the tab itself, so opening the sheet still goes through
    // setShowNewProfileSheet().
    profiles_ = new ProfilesCard(viewModel_, state_, accent, [this] { setShowNewProfileSheet(true); });
    packs_ = new PrivacyPacksCard(viewModel_, accent);
    lsRules_ = new LSRulesCard(viewModel_);
    leftColumn->addWidget(profiles_);
    leftColumn->addWidget(packs_);
    leftColumn->addWidget(lsRules_);
    leftColumn->addStretch(1);
    scroll->setWidget(left);
    left->setAutoFillBackground(false); // setWidget turned it on
    row->addWidget(scroll);

    QVBoxLayout* right = studioColumn(12);
    tester_ = new RuleTesterCard(viewModel_, state_, accent);
    rulesList_ = new RulesListCard(viewModel_, accent);
    right->addWidget(tester_);
    // The rules list has the stretch, so it takes the height the tester leaves free.
    right->addWidget(rulesList_, 1);
    row->addLayout(right, 1);
}

RulesAndProfilesTabView::~RulesAndProfilesTabView() {
    // The sheet holds a reference to state_, a member of this tab. As a child widget it would
    // otherwise be deleted by the QWidget base, after the members are gone. Deleting a null
    // pointer does nothing, so no check is needed when no sheet is open.
    delete sheet_;
}

// Brings the dialog in line with the flag. Asking for the state it is already in changes nothing:
// a second show keeps the open sheet, and a hide without a sheet just stores the flag.
void RulesAndProfilesTabView::setShowNewProfileSheet(bool show) {
    state_.showNewProfileSheet = show;
    if (show && !sheet_) {
        sheet_ = new NewProfileSheet(viewModel_, state_, this);
        // open() shows the dialog window-modally and returns at once, so the tab learns of its end
        // through the sheet's calls back to this method.
        sheet_->open();
    } else if (!show && sheet_) {
        NewProfileSheet* closing = sheet_;
        // The member is cleared first, so a call that comes in while the sheet is hiding finds no
        // sheet and does not close it twice. Deletion is deferred because this method is usually
        // reached from a click handler of that same sheet, which is still running.
        sheet_ = nullptr;
        closing->hide();
        closing->deleteLater();
    }
}
