// The App Trust tab's detail pane: one application's identity, actions, package signature, ports and hosts.

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/AppTrustInspectorTabView.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {

QString qtext(const std::string& words) {
    return QString::fromStdString(words);
}

// surface1 in a rounded rectangle of radius 11: the signature, ports and hosts cards.
class DetailCard final : public QWidget {
public:
    explicit DetailCard(QWidget* parent = nullptr) : QWidget(parent) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(12, 12, 12, 12);
        column_->setSpacing(6);
    }
    QVBoxLayout* column() const { return column_; }

protected:
    // Paints the background alone; the title and rows are child widgets that Qt draws on top of
    // it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(jelkContinuousRoundedRect(QRectF(rect()), 11), JelkGlassTokens::surface1());
    }

private:
    QVBoxLayout* column_;
};

// One port or host: a text on a capsule (ports) or on a rounded rectangle of radius 6 (hosts), inset 8 × 4.
class DetailChip final : public QWidget {
public:
    // The font is chosen from the port argument and kept in a member, because sizeHint and
    // paintEvent must measure and draw with the same one. The widget's own font is not used.
    DetailChip(const QString& text, bool port, QWidget* parent = nullptr)
        : QWidget(parent), text_(jelkPlainText(text)), port_(port),
          font_(jelkMonospacedFont(11, port ? QFont::DemiBold : QFont::Normal)) {
        setToolTip(jelkPlainTextToolTip(text));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return text_; }
    // Adds 8 pixels on each side and 4 above and below: a text 60 wide and 14 high asks for 76 ×
    // 22. The fixed size policy makes this the chip's actual size, so the horizontal part must
    // match the inset in paintEvent.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font_);
        return {metrics.horizontalAdvance(text_) + 16, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        if (port_) {
            QColor fill = JelkGlassTokens::warning();
            fill.setAlphaF(0.15F);
            painter.fillPath(jelkCapsule(bounds), fill);
        } else {
            painter.fillPath(jelkContinuousRoundedRect(bounds, 6), JelkGlassTokens::surface2());
        }
        painter.setFont(font_);
        painter.setPen(port_ ? JelkGlassTokens::warning() : JelkGlassTokens::textPrimary());
        // Insets the sides alone; the 4 pixels above and below come from centring the line in the
        // height sizeHint asked for.
        painter.drawText(bounds.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
    bool port_;
    QFont font_;
};

// A card's title: a symbol and a bold text, both in one colour.
QWidget* cardTitle(std::string_view symbol, QLabel*& text, const QColor& colour) {
    // Hands the label back through the reference so that render can fill in and translate its text
    // later; until then the title shows no words. The label belongs to the returned widget, so the
    // caller must not delete it.
    auto* title = new QWidget;
    QHBoxLayout* row = studioRow(6, title);
    row->addWidget(studioSymbol(symbol, 14, colour));
    text = studioLabel({}, jelkSystemFont(13, QFont::Bold), colour);
    row->addWidget(text, 1);
    return title;
}

JelkButton* actionButton(std::string symbol, QWidget* parent) {
    auto* button = new JelkButton({}, JelkGlassButtonStyle{}, parent);
    button->setSymbolName(std::move(symbol));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Render can run repeatedly for the same application, and leaving an equal text alone avoids
// needless updates. The comparison is with what the label holds, so pass the text in its final,
// converted form.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

void setTextIfChanged(QAbstractButton* button, const QString& text) {
    if (button->text() != text) {
        button->setText(text);
    }
}

} // namespace

// Creates the fixed widgets once, with empty texts, and connects the buttons; render must run
// before the pane shows anything useful. The click handlers capture the pane and read app_ at the
// moment of the click, so they need no reconnecting when another application is shown.
AppTrustDetailPane::AppTrustDetailPane(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* column = new QVBoxLayout(this);
    // Room on the right for the scroll bar of the card's scroll area.
    column->setContentsMargins(0, 0, 10, 0);
    column->setSpacing(14);

    // Header: icon, name over subtitle, the trust badge.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    icon_ = new QLabel;
    icon_->setFixedSize(46, 46);
    header->addWidget(icon_);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(3);
    title_ = studioLabel({}, jelkSystemFont(20, QFont::Bold), Qt::white);
    subtitle_ = studioLabel({}, jelkMonospacedFont(11), JelkGlassTokens::textSecondary());
    identity->addWidget(title_);
    identity->addWidget(subtitle_);
    header->addLayout(identity, 1);
    badge_ = new LiveRadarBadge;
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Actions: each button is one call of the view model on the application shown now.
    auto* actionsHolder = new QWidget;
    auto* actions = new JelkFlowLayout(8, 8, actionsHolder);
    allow_ = actionButton("checkmark.shield.fill", actionsHolder);
    block_ = actionButton("xmark.shield.fill", actionsHolder);
    freeze_ = actionButton("snowflake", actionsHolder);
    inspect_ = actionButton("xmark.octagon.fill", actionsHolder);
    firewall_ = actionButton("flame.fill", actionsHolder);
    networkApp_ = actionButton("antenna.radiowaves.left.and.right", actionsHolder);
    for (JelkButton* button : {allow_, block_, freeze_, inspect_, firewall_, networkApp_}) {
        actions->addWidget(button);
    }
    column->addWidget(actionsHolder);
    connect(allow_, &QAbstractButton::clicked, this,
            [this] { viewModel_.quickRuleForApp(app_, BrixRuleAction::allow); });
    connect(block_, &QAbstractButton::clicked, this,
            [this] { viewModel_.quickRuleForApp(app_, BrixRuleAction::deny); });
    connect(freeze_, &QAbstractButton::clicked, this, [this] {
        // The same call serves both captions of the button: toggleFreezeProcess looks in its own
        // set of frozen processes and decides whether to stop or resume. Without a process ID the
        // click does nothing.
        if (const auto pid = AppTrust::actionPID(app_)) {
            viewModel_.toggleFreezeProcess(*pid, app_.displayName);
        }
    });
    // The view model sends the inspect command over the suite bus and, when that cannot deliver it, opens Morvash.
    connect(inspect_, &QAbstractButton::clicked, this, [this] {
        if (const auto pid = AppTrust::actionPID(app_)) {
            viewModel_.inspectPIDInMorvash(*pid, app_.displayName);
        }
    });
    // The path goes to the privileged helper as one argument; the firewall and stealth settings stay as they are.
    connect(firewall_, &QAbstractButton::clicked, this, [this] {
        // An empty path stops here without a message, whereas applyALFToggle would report it as a
        // file that cannot be blocked.
        if (!app_.executablePath.empty()) {
            viewModel_.applyALFToggle(std::nullopt, std::nullopt, app_.executablePath);
        }
    });
    connect(networkApp_, &QAbstractButton::clicked, this,
            [this] { viewModel_.openSiblingApp(JelkSuiteApp::bramwise); });

    column->addWidget(jelkDivider());

    // Signature card: a title and seven label-value lines.
    auto* signature = new DetailCard;
    signature->column()->addWidget(cardTitle("signature", signatureTitle_, accent_));
    // Each pass adds one label and one value, so the same index in metaLabels_ and metaValues_
    // belongs to one row. Render and shownSignatureLines rely on that pairing.
    for (int line = 0; line < 7; ++line) {
        auto* holder = new QWidget;
        QHBoxLayout* row = studioRow(10, holder);
        QLabel* label = studioLabel({}, jelkSystemFont(12, QFont::Medium), JelkGlassTokens::textMuted());
        // Each row has a layout of its own, so a shared fixed width is what lines the values up in
        // one column.
        label->setFixedWidth(140);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QLabel* value = studioLabel({}, jelkMonospacedFont(11.5), JelkGlassTokens::textPrimary());
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setCursor(Qt::IBeamCursor);
        // Ignoring the width hint lets a long value, such as a path, wrap in the space that is
        // there instead of pushing the pane wider.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(label, 0, Qt::AlignTop);
        row->addWidget(value, 1);
        metaLabels_.push_back(label);
        metaValues_.push_back(value);
        signature->column()->addWidget(holder);
    }
    column->addWidget(signature);

    // Ports card, shown only with listening ports.
    auto* ports = new DetailCard;
    // Kept as a member because render hides the whole card when nothing listens. The hosts card
    // needs no such pointer: it stays visible and swaps its chips for a text.
    portsCard_ = ports;
    ports->column()->addWidget(cardTitle("network.badge.shield.half.filled", portsTitle_, JelkGlassTokens::warning()));
    portChipHolder_ = new QWidget;
    // The holder owns this layout, and renderChips gets it back through holder->layout(), so no
    // pointer is stored. The hosts holder works the same way.
    new JelkFlowLayout(6, 6, portChipHolder_);
    ports->column()->addWidget(portChipHolder_);
    column->addWidget(ports);

    // Hosts card: the chips, or the no-hosts text.
    auto* hosts = new DetailCard;
    hosts->column()->addWidget(cardTitle("globe", hostsTitle_, Qt::white));
    hostChipHolder_ = new QWidget;
    new JelkFlowLayout(6, 6, hostChipHolder_);
    hosts->column()->addWidget(hostChipHolder_);
    noHosts_ = studioLabel({}, jelkFont(JelkTextStyle::caption), JelkGlassTokens::textMuted());
    hosts->column()->addWidget(noHosts_);
    column->addWidget(hosts);
    // Takes up the spare height, so the cards stay at the top instead of being spread over a tall
    // pane.
    column->addStretch(1);
}

// Brings the widgets up to date with one application and may be called again for the same one:
// texts and chips are replaced where they differ, and the icon is redrawn on a change of identity
// or language.
void AppTrustDetailPane::render(const ObservedAppProfile& app) {
    const JelkLanguage language = viewModel_.language();
    // Must be worked out before app_ and renderedLanguage_ are overwritten below. Afterwards the
    // comparison would be of the new values with themselves, and the icon of the previous
    // application would stay.
    const bool sameIdentity = renderedLanguage_ == language && app.key == app_.key &&
                              app.executablePath == app_.executablePath &&
                              app.bundleIdentifier == app_.bundleIdentifier;
    app_ = app;
    renderedLanguage_ = language;

    if (!sameIdentity) {
        const QPixmap picture = viewModel_.icon(app.executablePath, app.bundleIdentifier).pixmap(46, 46);
        QPixmap rounded(picture.size());
        rounded.fill(Qt::transparent);
        {
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            // The picture can be smaller than asked for, so the radius follows its width: a
            // picture 23 pixels wide is clipped with 5.5, which becomes 11 once it is scaled up to
            // 46.
            painter.setClipPath(jelkContinuousRoundedRect(QRectF(rounded.rect()), 11.0 * rounded.width() / 46));
            painter.drawPixmap(0, 0, picture);
        }
        // Runs after the inner block has ended the painter, since a pixmap should not be read
        // while a painter is still active on it.
        icon_->setPixmap(rounded.scaled(46, 46, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
    setTextIfChanged(title_, jelkPlainText(app.displayName));
    setTextIfChanged(subtitle_, jelkPlainText(AppTrust::subtitle(app)));

    const QColor trust = LiveRadar::trustTint(app.signature.status, accent_);
    // A copy, because the full-strength tint is still needed for the badge's symbol and text while
    // its background uses 16 percent of it.
    QColor badgeFill = trust;
    badgeFill.setAlphaF(0.16F);
    badge_->setContent(symbolName(app.signature.status), trust, qtext(localizedLabel(app.signature.status, language)),
                       trust, jelkSystemFont(12, QFont::Bold), badgeFill);

    // Actions.
    const std::optional<std::int32_t> pid = AppTrust::actionPID(app);
    // Without a process ID this is false and the set is not searched. Caption, symbol and active
    // state below all follow this one flag, so they cannot disagree.
    const bool frozen = pid && viewModel_.frozenPIDs().contains(*pid);
    setTextIfChanged(allow_, qtext(jelkText("Allow All Outbound", "Tüm Çıkışa İzin Ver", language)));
    setTextIfChanged(block_, qtext(jelkText("Block All Outbound", "Tüm Çıkışı Engelle", language)));
    block_->setToolTip(ruleKernelReachNote(BrixRuleKernelReach::programOnly, language));
    setTextIfChanged(freeze_, qtext(frozen ? jelkText("Resume Process", "Devam Ettir", language)
                                           : jelkText("Freeze (SIGSTOP)", "Dondur (SIGSTOP)", language)));
    freeze_->setSymbolName(frozen ? "play.circle.fill" : "snowflake");
    freeze_->setActive(frozen);
    freeze_->setVisible(pid.has_value());
    setTextIfChanged(inspect_, qtext(JelkSuiteApps::rawValue(JelkSuiteApp::morvash)));
    inspect_->setVisible(pid.has_value());
    setTextIfChanged(
        firewall_, qtext(jelkText("Block in Application Firewall", "Uygulama Güvenlik Duvarı ile Engelle", language)));
    // Matches the check in the click handler: an application without a known path has nothing to
    // hand to the firewall.
    firewall_->setVisible(!app.executablePath.empty());
    setTextIfChanged(networkApp_, qtext(JelkSuiteApps::rawValue(JelkSuiteApp::bramwise)));

    // The facts come from the package that installed the executable, so the title names dpkg as their source.
    setTextIfChanged(signatureTitle_, qtext(jelkText("Cryptographic Code Signature (dpkg)",
                                                     "Kriptografik Kod İmzası (dpkg)", language)));
    const std::vector<AppTrust::MetaLine> lines = AppTrust::signatureLines(app, language);
    // Stops at the shorter of the two lists. A line beyond the seventh is dropped, and a row that
    // gets no line keeps its earlier text, so a new line in signatureLines also needs another row
    // in the constructor.
    for (std::size_t line = 0; line < lines.size() && line < metaValues_.size(); ++line) {
        setTextIfChanged(metaLabels_[line], qtext(lines[line].label));
        setTextIfChanged(metaValues_[line], jelkPlainText(lines[line].value));
    }

    portsCard_->setVisible(!app.activeListeningPorts.empty());
    setTextIfChanged(portsTitle_,
                     qtext(jelkText("Exposed Local Listening Ports", "Açık Dinleyen Yerel Portlar", language)));
    std::vector<QString> ports;
    for (const std::int64_t port : app.activeListeningPorts) {
        ports.push_back(qtext(AppTrust::portChipText(port)));
    }
    // Runs for an empty list too, which removes the previous application's chips while the card is
    // hidden.
    renderChips(portChipHolder_, portChips_, std::move(ports), true);

    setTextIfChanged(hostsTitle_, qtext(AppTrust::hostsTitle(app.uniqueDomains.size(), language)));
    std::vector<QString> hosts;
    // The title above receives the full number of hosts, while the chips stop at hostChipLimit, so
    // the two may differ for an application with many hosts.
    for (std::size_t index = 0; index < app.uniqueDomains.size() && index < AppTrust::hostChipLimit; ++index) {
        hosts.push_back(qtext(app.uniqueDomains[index]));
    }
    renderChips(hostChipHolder_, hostChips_, std::move(hosts), false);
    // This and the next line test the same list in opposite ways, so either the chips or the
    // no-hosts text is shown.
    hostChipHolder_->setVisible(!app.uniqueDomains.empty());
    noHosts_->setVisible(app.uniqueDomains.empty());
    setTextIfChanged(noHosts_, qtext(jelkText("No active outbound hosts.", "Aktif giden sunucu yok.", language)));
}

// Makes the chips in the holder match the texts, with shown as the record of what is there now.
// Pass the record that belongs to the holder, portChips_ or hostChips_; with the wrong one, a
// needed rebuild could be skipped.
void AppTrustDetailPane::renderChips(QWidget* holder, std::vector<QString>& shown, std::vector<QString> texts,
                                     bool ports) {
    // Order counts: the same hosts in another order are rebuilt, and so is a list in which one
    // text changed.
    if (texts == shown) {
        return;
    }
    QLayout* flow = holder->layout();
    // takeAt gives up ownership of the item and returns null once the layout is empty, which ends
    // the loop. Deleting an item does not delete its widget, so both are deleted, the widget first
    // because it is reached through the item.
    while (QLayoutItem* item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& text : texts) {
        flow->addWidget(new DetailChip(text, ports, holder));
    }
    // Keeps the texts as they were passed in, not as the chips converted them, so that the next
    // call compares like with like.
    shown = std::move(texts);
}

// Reads the labels themselves instead of app_, so the result is what the pane displays, after
// conversion and translation. Before the first render it holds seven pairs of empty texts.
std::vector<AppTrust::MetaLine> AppTrustDetailPane::shownSignatureLines() const {
    std::vector<AppTrust::MetaLine> lines;
    for (std::size_t line = 0; line < metaValues_.size(); ++line) {
        lines.push_back({metaLabels_[line]->text().toStdString(), metaValues_[line]->text().toStdString()});
    }
    return lines;
}

// Returns a copy of the recorded texts in the order of the chips, before DetailChip converts them
// for display.
std::vector<QString> AppTrustDetailPane::portChips() const {
    return portChips_;
}

// Holds at most hostChipLimit entries, since render cuts the list before it is recorded; the
// application may have more hosts.
std::vector<QString> AppTrustDetailPane::hostChips() const {
    return hostChips_;
}
