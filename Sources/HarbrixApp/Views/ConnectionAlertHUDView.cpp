#include "HarbrixApp/Views/ConnectionAlertHUDView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#ifdef forever
#undef forever
#endif

// Answer guard

AlertAnswerGuard::AlertAnswerGuard(Clock clock) : clock_(std::move(clock)) {}

void AlertAnswerGuard::promptShown(const std::optional<JelkUUID>& id, const std::string& content) {
    if (id && (id != shownID_ || content != shownContent_)) {
        shownAt_ = clock_();
    }
    shownID_ = id;
    shownContent_ = id ? content : std::string();
}

void AlertAnswerGuard::answersMoved() {
    if (shownID_) {
        shownAt_ = clock_();
    }
}

bool AlertAnswerGuard::isArmed() const {
    return shownID_.has_value() && clock_() - shownAt_ >= armingDelay;
}

std::chrono::milliseconds AlertAnswerGuard::remainingArmingTime() const {
    if (!shownID_) {
        return std::chrono::milliseconds(0);
    }
    const auto remaining = armingDelay - std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - shownAt_);
    return std::max(remaining, std::chrono::milliseconds(0));
}

// View

namespace {

QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour,
                   std::optional<Qt::TextElideMode> elide = std::nullopt) {
    return jelkMakePlainLabel(elide ? new BrixElidedLabel(*elide, parent) : new QLabel(parent), font, colour);
}

// A short bold text in its colour on a capsule of the same colour at low opacity.
void setPill(QLabel* pill, const QString& text, const QColor& colour, double fillOpacity = 0.14) {
    QColor fill = colour;
    fill.setAlphaF(colour.alphaF() * fillOpacity);
    pill->setText(text);
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px 7px; }")
                            .arg(colour.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    // The padding counts in the pill's size from now on, not only once the pill is first shown.
    pill->ensurePolished();
}

QColor trustColour(SignatureTrustStatus status) {
    switch (status) {
    case SignatureTrustStatus::appleSigned:
    case SignatureTrustStatus::developerSigned:
        return JelkGlassTokens::success();
    case SignatureTrustStatus::unsigned_:
    case SignatureTrustStatus::tampered:
        return JelkGlassTokens::danger();
    default:
        return JelkGlassTokens::warning();
    }
}

// What the user reads to know what the prompt asks, and what the answer's rule is made of: the program, how far its
// code is trusted, the direction, the host and the port. A change of any of it is a new question. The process and
// its socket are not: a prompt that moved to another process of the same program (a program that connects in short
// bursts, each from a new process) asks the same question, and an answer to it makes the same rule; re-arming at
// each burst would take the answers away again and again. Deny & Freeze then freezes the process the prompt shows
// when the answer lands, the one that connects now.
std::string shownContent(const PendingConnectionPrompt& prompt) {
    const BrixConnectionFlow& flow = prompt.flow;
    return flow.displayName + '\n' + flow.executablePath + '\n' + rawValue(flow.signature.status) + '\n' +
           flow.effectiveRemoteHost() + '\n' + std::to_string(flow.remotePort.value_or(-1)) + '\n' +
           rawValue(flow.direction);
}

QString socketLine(const BrixConnectionFlow& flow) {
    QString protocol = QString::fromStdString(rawValue(flow.transportProtocol)).toUpper();
    return QStringLiteral("Socket: ") + jelkPlainText(flow.localAddress) + QLatin1Char(':') +
           QString::number(flow.localPort.value_or(0)) + QStringLiteral(" → ") + jelkPlainText(flow.remoteIP) +
           QLatin1Char(':') + QString::number(flow.remotePort.value_or(0)) + QStringLiteral(" (") + protocol +
           QLatin1Char(')');
}

// The card's edge, drawn above everything else and transparent to the mouse.
class CardStroke final : public QWidget {
public:
    CardStroke(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        jelkFillAndStrokeInside(painter, QRectF(rect()), 18, QColor(), colour_, 1.2);
    }

private:
    QColor colour_;
};

} // namespace

const std::array<ConnectionAlertHUDView::LifetimeOption, 5>& ConnectionAlertHUDView::lifetimeOptions() {
    static const std::array<LifetimeOption, 5> options{{
        {"Once", "1 Kez", BrixRuleLifetime::once()},
        {"15m", "15 dk", BrixRuleLifetime::minutes(15)},
        {"1h", "1 sa", BrixRuleLifetime::minutes(60)},
        {"Session", "Oturum", BrixRuleLifetime::untilQuit()},
        {"Forever", "Kalıcı", BrixRuleLifetime::forever()},
    }};
    return options;
}

BrixRuleLifetime ConnectionAlertHUDView::answerLifetime(int selectedLifetimeIndex) {
    return lifetimeOptions()[static_cast<std::size_t>(std::clamp(selectedLifetimeIndex, 0, 4))].value;
}

ConnectionAlertHUDView::ConnectionAlertHUDView(BrixStudioViewModel& viewModel, QColor accent,
                                               AlertAnswerGuard::Clock clock, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), guard_(std::move(clock)) {
    setObjectName(QStringLiteral("ConnectionAlertHUDView"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    armingTimer_ = new QTimer(this);
    armingTimer_->setSingleShot(true);
    connect(armingTimer_, &QTimer::timeout, this, [this] { updateAnswerAvailability(); });
    build();
    // Host names resolved since, or other rules, show in a new preview of the anchor: the Deny note is worked out
    // again then.
    connect(&viewModel_, &BrixStudioViewModel::pfStatusChanged, this, [this] { denyReachKey_.clear(); });
    connect(&viewModel_, &BrixStudioViewModel::stateChanged, this, [this] { render(); });
    render();
}

void ConnectionAlertHUDView::setSelectedLifetimeIndex(int index) {
    selectedLifetimeIndex_ = index;
    render();
}

BrixFillButton* ConnectionAlertHUDView::chip(QWidget* parent) {
    auto* button = new BrixFillButton(parent);
    // A press on any control is the user's own step into the panel.
    connect(button, &BrixFillButton::pressed, this, [this] { guard_.engage(); });
    return button;
}

void ConnectionAlertHUDView::build() {
    ground_ = new JelkGroundBackground(JelkProductPalette::deepEmerald, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget(this);
    outer->addWidget(holder);
    pages_ = new QStackedLayout(holder);

    empty_ = plainLabel(holder, jelkFont(JelkTextStyle::body), JelkGlassTokens::textSecondary());
    empty_->setObjectName(QStringLiteral("alertEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty_);

    auto* card = new QWidget(holder);
    pages_->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    column_ = column;
    column->addLayout(buildHeader(card));
    column->addWidget(buildIdentity(card));
    column->addWidget(buildDestination(card));
    buildScopeChoice(card, column);
    column->addLayout(buildLifetimeAndProfile(card));
    enforcementNotice_ = new KernelEnforcementNoticeBox(10, QFont::Normal, card);
    column->addWidget(enforcementNotice_);
    column->addWidget(jelkDivider(card));
    column->addLayout(buildAnswers(card));
    column->addStretch(1);
    ground_->lower();
    QColor edge = accent_;
    edge.setAlphaF(0.55);
    stroke_ = new CardStroke(edge, this);
    stroke_->raise();
}

// The product, the prompt's direction, the queue length and the close button.
QLayout* ConnectionAlertHUDView::buildHeader(QWidget* card) {
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    header->addWidget(new JelkBrandMark(18, JelkBrandMarkStyle::currentApp(), card));
    auto* product = plainLabel(card, jelkSystemFont(13, QFont::Bold), Qt::white);
    product->setText(QStringLiteral("Harbrix"));
    header->addWidget(product);
    auto* dot = plainLabel(card, jelkSystemFont(13), JelkGlassTokens::textMuted());
    dot->setText(QStringLiteral("·"));
    header->addWidget(dot);
    direction_ = plainLabel(card, jelkSystemFont(12.5, QFont::DemiBold), accent_);
    direction_->setObjectName(QStringLiteral("alertDirection"));
    header->addWidget(direction_);
    header->addStretch(1);
    queuePill_ = plainLabel(card, jelkMonospacedFont(11, QFont::Bold), Qt::white);
    queuePill_->setObjectName(QStringLiteral("alertQueuePill"));
    header->addWidget(queuePill_);
    close_ = chip(card);
    close_->setObjectName(QStringLiteral("alertClose"));
    close_->setSymbolName("xmark.circle.fill");
    close_->setLook({JelkGlassTokens::textSecondary(), Qt::transparent, QColor(), jelkSystemFont(14), 8});
    connect(close_, &BrixFillButton::clicked, this, [this] { answer(Answer::dismiss, false); });
    header->addWidget(close_);
    return header;
}

// Who connects: icon, name, PID, code signature and team, and the forensic lines (path, socket, hash).
QWidget* ConnectionAlertHUDView::buildIdentity(QWidget* card) {
    auto* identity = new BrixTintBox(11, card);
    identity->setObjectName(QStringLiteral("alertIdentity"));
    identity->setTint(JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->setContentsMargins(10, 8, 10, 8);
    identityColumn->setSpacing(4);
    identityColumn->addLayout(buildIdentityRow(identity));
    // The path is one line cut in the middle (its file name stays in view), the whole path in the tooltip.
    pathLine_ = plainLabel(identity, jelkMonospacedFont(10), JelkGlassTokens::textSecondary(), Qt::ElideMiddle);
    identityColumn->addWidget(pathLine_);
    for (QLabel** line : {&socketLine_, &hashLine_}) {
        *line = plainLabel(identity, jelkMonospacedFont(10), JelkGlassTokens::textSecondary());
        (*line)->setWordWrap(true);
        (*line)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        (*line)->setMaximumHeight(QFontMetrics((*line)->font()).lineSpacing() * 2 + 2);
        identityColumn->addWidget(*line);
    }
    pathLine_->setObjectName(QStringLiteral("alertPathLine"));
    socketLine_->setObjectName(QStringLiteral("alertSocketLine"));
    hashLine_->setObjectName(QStringLiteral("alertHashLine"));
    return identity;
}

// The icon, the name and trust lines beside it, and the button that shows the forensic lines.
QLayout* ConnectionAlertHUDView::buildIdentityRow(QWidget* identity) {
    auto* identityRow = new QHBoxLayout();
    identityRow->setSpacing(10);
    appIcon_ = new QLabel(identity);
    appIcon_->setFixedSize(38, 38);
    identityRow->addWidget(appIcon_);
    identityRow->addLayout(buildNameAndTrust(identity), 1);
    forensicsButton_ = chip(identity);
    forensicsButton_->setObjectName(QStringLiteral("alertForensicsButton"));
    connect(forensicsButton_, &BrixFillButton::clicked, this, [this] {
        showForensics_ = !showForensics_;
        render();
    });
    identityRow->addWidget(forensicsButton_, 0, Qt::AlignTop);
    return identityRow;
}

// The application's name and PID over its signature trust and team.
QLayout* ConnectionAlertHUDView::buildNameAndTrust(QWidget* identity) {
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(8);
    appName_ = plainLabel(identity, jelkSystemFont(14, QFont::Bold), Qt::white, Qt::ElideRight);
    appName_->setObjectName(QStringLiteral("alertAppName"));
    nameRow->addWidget(appName_, 1);
    pid_ = plainLabel(identity, jelkMonospacedFont(10.5), JelkGlassTokens::textMuted());
    pid_->setObjectName(QStringLiteral("alertPID"));
    nameRow->addWidget(pid_);
    names->addLayout(nameRow);
    auto* trustRow = new QHBoxLayout();
    trustRow->setSpacing(4);
    trustSymbol_ = new QLabel(identity);
    trustRow->addWidget(trustSymbol_);
    trustLabel_ = plainLabel(identity, jelkSystemFont(11, QFont::DemiBold), Qt::white);
    trustLabel_->setObjectName(QStringLiteral("alertTrust"));
    trustRow->addWidget(trustLabel_);
    team_ = plainLabel(identity, jelkMonospacedFont(10.5), JelkGlassTokens::textSecondary(), Qt::ElideRight);
    team_->setObjectName(QStringLiteral("alertTeam"));
    trustRow->addWidget(team_, 1);
    // The symbol and the label keep their own widths and stay together; a missing team leaves the room to the end.
    trustSymbol_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    trustLabel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    trustRow->addStretch(0);
    names->addLayout(trustRow);
    return names;
}

// Where to: host and port, and the pills for service, location, count and threat.
QWidget* ConnectionAlertHUDView::buildDestination(QWidget* card) {
    destination_ = new BrixTintBox(11, card);
    destination_->setObjectName(QStringLiteral("alertDestination"));
    auto* destinationColumn = new QVBoxLayout(destination_);
    destinationColumn->setContentsMargins(10, 8, 10, 8);
    destinationColumn->setSpacing(6);
    auto* hostRow = new QHBoxLayout();
    hostRow->setSpacing(6);
    destinationSymbol_ = new QLabel(destination_);
    hostRow->addWidget(destinationSymbol_);
    host_ = plainLabel(destination_, jelkMonospacedFont(12.5, QFont::DemiBold), Qt::white, Qt::ElideMiddle);
    host_->setObjectName(QStringLiteral("alertHost"));
    hostRow->addWidget(host_, 1);
    port_ = plainLabel(destination_, jelkMonospacedFont(12.5, QFont::Bold), accent_);
    port_->setObjectName(QStringLiteral("alertPort"));
    hostRow->addWidget(port_);
    destinationColumn->addLayout(hostRow);
    // The pills stay on one line, so that a longer count or place never moves the answers below (see fitPills).
    auto* pills = new QHBoxLayout();
    pills->setSpacing(5);
    for (QLabel** pill : {&servicePill_, &locationPill_, &countPill_, &threatPill_}) {
        const bool givesWay = pill == &locationPill_ || pill == &threatPill_;
        *pill = plainLabel(destination_, jelkSystemFont(10, QFont::DemiBold), Qt::white,
                           givesWay ? std::optional(Qt::ElideRight) : std::nullopt);
        (*pill)->setSizePolicy(givesWay ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
        pills->addWidget(*pill);
    }
    pills->addStretch(1);
    pillRow_ = pills;
    servicePill_->setObjectName(QStringLiteral("alertServicePill"));
    locationPill_->setObjectName(QStringLiteral("alertLocationPill"));
    countPill_->setObjectName(QStringLiteral("alertCountPill"));
    threatPill_->setObjectName(QStringLiteral("alertThreatPill"));
    destinationColumn->addLayout(pills);
    return destination_;
}

// The caption and one chip per rule scope the answer can take.
void ConnectionAlertHUDView::buildScopeChoice(QWidget* card, QVBoxLayout* column) {
    scopeCaption_ = plainLabel(card, jelkSystemFont(11, QFont::DemiBold), JelkGlassTokens::textSecondary());
    column->addWidget(scopeCaption_);
    auto* scopes = new QHBoxLayout();
    scopes->setSpacing(6);
    const auto scopeCases = allCases<PromptScopeChoice>();
    for (std::size_t index = 0; index < scopeChips_.size(); ++index) {
        auto* button = chip(card);
        button->setObjectName(QStringLiteral("alertScope_%1").arg(QString::fromStdString(rawValue(scopeCases[index]))));
        const PromptScopeChoice choice = scopeCases[index];
        connect(button, &BrixFillButton::clicked, this, [this, choice] {
            selectedScope_ = choice;
            render();
        });
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        scopes->addWidget(button, 1);
        scopeChips_[index] = button;
    }
    column->addLayout(scopes);
}

// One chip per rule lifetime, and the box that limits the rule to the active profile.
QLayout* ConnectionAlertHUDView::buildLifetimeAndProfile(QWidget* card) {
    auto* lifetimes = new QHBoxLayout();
    lifetimes->setSpacing(5);
    for (std::size_t index = 0; index < lifetimeChips_.size(); ++index) {
        auto* button = chip(card);
        button->setObjectName(QStringLiteral("alertLifetime_%1").arg(index));
        connect(button, &BrixFillButton::clicked, this, [this, index] {
            selectedLifetimeIndex_ = static_cast<int>(index);
            render();
        });
        lifetimes->addWidget(button);
        lifetimeChips_[index] = button;
    }
    lifetimes->addStretch(1);
    profileBox_ = new QCheckBox(card);
    profileBox_->setObjectName(QStringLiteral("alertProfile"));
    profileBox_->setFocusPolicy(Qt::TabFocus);
    profileBox_->setFont(jelkSystemFont(11));
    profileBox_->setStyleSheet(
        QStringLiteral("QCheckBox { color: %1; }").arg(JelkGlassTokens::textSecondary().name(QColor::HexArgb)));
    connect(profileBox_, &QCheckBox::pressed, this, [this] { guard_.engage(); });
    connect(profileBox_, &QCheckBox::toggled, this, [this](bool on) { profileOnly_ = on; });
    lifetimes->addWidget(profileBox_);
    return lifetimes;
}

// Deny, Deny & Freeze and Allow.
QLayout* ConnectionAlertHUDView::buildAnswers(QWidget* card) {
    auto* answers = new QHBoxLayout();
    answers->setSpacing(8);
    deny_ = chip(card);
    deny_->setObjectName(QStringLiteral("alertDeny"));
    deny_->setSymbolName("xmark.shield.fill");
    QColor denyFill = JelkGlassTokens::danger();
    denyFill.setAlphaF(0.88);
    deny_->setLook({Qt::white, denyFill, QColor(), jelkSystemFont(13, QFont::Bold), 9});
    deny_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    deny_->setMinimumHeight(34);
    connect(deny_, &BrixFillButton::clicked, this, [this] { answer(Answer::deny, false); });
    answers->addWidget(deny_, 1);
    freeze_ = chip(card);
    freeze_->setObjectName(QStringLiteral("alertFreeze"));
    freeze_->setSymbolName("snowflake");
    freeze_->setLook({Qt::white, JelkGlassTokens::surface2(), QColor(), jelkSystemFont(13, QFont::DemiBold), 9});
    freeze_->setMinimumSize(44, 34);
    connect(freeze_, &BrixFillButton::clicked, this, [this] { answer(Answer::denyAndFreeze, false); });
    answers->addWidget(freeze_);
    allow_ = chip(card);
    allow_->setObjectName(QStringLiteral("alertAllow"));
    allow_->setSymbolName("checkmark.shield.fill");
    allow_->setLook({QColor(0, 0, 0, 230), QColor(255, 255, 255, 245), QColor(), jelkSystemFont(13, QFont::Bold), 9});
    allow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    allow_->setMinimumHeight(34);
    connect(allow_, &BrixFillButton::clicked, this, [this] { answer(Answer::allow, false); });
    answers->addWidget(allow_, 1);
    // The answers are never reached with Tab: a key answers only through the panel's own guarded Return, so no
    // stray Space or Return decides a connection.
    for (BrixFillButton* answer : {deny_, freeze_, allow_, close_}) {
        answer->setFocusPolicy(Qt::NoFocus);
        // A press on an answer still disabled after a change answers nothing, but it is the user's step into the
        // panel all the same; a disabled button would otherwise swallow it.
        answer->installEventFilter(this);
    }
    return answers;
}

void ConnectionAlertHUDView::render() {
    const JelkLanguage language = viewModel_.language();
    const std::optional<PendingConnectionPrompt> prompt = viewModel_.currentPrompt();
    guard_.promptShown(prompt ? std::optional<JelkUUID>(prompt->id) : std::nullopt,
                       prompt ? shownContent(*prompt) : std::string());
    updateAnswerAvailability();
    empty_->setText(jelkQText("No pending connection alerts.", "Bekleyen bağlantı uyarısı yok.", language));
    if (!prompt) {
        pages_->setCurrentIndex(0);
        return;
    }
    pages_->setCurrentIndex(1);
    renderHeader(prompt->flow, language);
    renderIdentity(prompt->flow, language);
    renderDestination(*prompt, language);
    renderChoices(language);
    renderKernelNotice(*prompt, language);
    deny_->setText(jelkQText("Deny", "Engelle", language));
    freeze_->setToolTip(jelkQText("Deny & Freeze Process (SIGSTOP)", "Engelle ve Süreci Dondur (SIGSTOP)", language));
    allow_->setText(jelkQText("Allow", "İzin Ver", language));
    settleLayout();
}

void ConnectionAlertHUDView::renderHeader(const BrixConnectionFlow& flow, JelkLanguage language) {
    direction_->setText(flow.direction == BrixRuleDirection::outbound
                            ? jelkQText("Outbound Connection Alert", "Giden Bağlantı Uyarısı", language)
                            : jelkQText("Inbound Connection Alert", "Gelen Bağlantı Uyarısı", language));
    const std::size_t queued = viewModel_.pendingPrompts().size();
    queuePill_->setVisible(queued >= 2);
    QColor queueFill = JelkGlassTokens::warning();
    queueFill.setAlphaF(0.35);
    setPill(queuePill_, QStringLiteral("1 / %1").arg(queued), Qt::white, 1.0);
    queuePill_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px; "
                                             "padding: 1px 7px; }")
                                  .arg(queueFill.name(QColor::HexArgb)));
}

void ConnectionAlertHUDView::renderIdentity(const BrixConnectionFlow& flow, JelkLanguage language) {
    appIcon_->setPixmap(viewModel_.icon(flow.executablePath, flow.bundleIdentifier).pixmap(38, 38));
    appName_->setText(jelkPlainText(flow.displayName));
    pid_->setText(QStringLiteral("PID %1").arg(flow.pid));
    const QColor trust = trustColour(flow.signature.status);
    trustSymbol_->setPixmap(jelkSymbolPixmap(symbolName(flow.signature.status), 13, trust, devicePixelRatioF()));
    trustLabel_->setText(QString::fromStdString(localizedLabel(flow.signature.status, language)));
    jelkSetLabelColor(trustLabel_, trust);
    team_->setVisible(!flow.signature.teamIdentifier.empty());
    team_->setText(QStringLiteral("· ") + jelkPlainText(flow.signature.teamIdentifier));
    forensicsButton_->setSymbolName(showForensics_ ? "info.circle.fill" : "info.circle");
    forensicsButton_->setLook({showForensics_ ? accent_ : JelkGlassTokens::textSecondary(), Qt::transparent, QColor(),
                               jelkSystemFont(15), 8});
    forensicsButton_->setToolTip(jelkQText("Inspect binary path, CDHash & local socket",
                                           "İkili yol, CDHash ve yerel soket detayları", language));
    pathLine_->setVisible(showForensics_);
    socketLine_->setVisible(showForensics_);
    hashLine_->setVisible(showForensics_ && !flow.signature.cdHash.empty());
    pathLine_->setText(QStringLiteral("Path: ") +
                       (flow.executablePath.empty() ? QStringLiteral("—") : jelkPlainText(flow.executablePath)));
    socketLine_->setText(socketLine(flow));
    hashLine_->setText(QStringLiteral("CDHash: ") + jelkPlainText(flow.signature.cdHash));
}

void ConnectionAlertHUDView::renderDestination(const PendingConnectionPrompt& prompt, JelkLanguage language) {
    const BrixConnectionFlow& flow = prompt.flow;
    const bool threat = flow.threatCategory.has_value();
    QColor threatFill = JelkGlassTokens::danger();
    threatFill.setAlphaF(0.14);
    QColor threatStroke = JelkGlassTokens::danger();
    threatStroke.setAlphaF(0.55);
    destination_->setTint(threat ? threatFill : JelkGlassTokens::surface1(),
                          threat ? threatStroke : JelkGlassTokens::borderSubtle());
    destinationSymbol_->setPixmap(jelkSymbolPixmap("arrow.up.right.circle.fill", 15,
                                                   threat ? JelkGlassTokens::danger() : accent_, devicePixelRatioF()));
    host_->setText(jelkPlainText(flow.effectiveRemoteHost()));
    host_->setToolTip(jelkPlainTextToolTip(flow.effectiveRemoteHost()));
    port_->setVisible(flow.remotePort.has_value());
    port_->setText(flow.remotePort ? QStringLiteral(":%1").arg(*flow.remotePort) : QString());
    servicePill_->setVisible(!flow.serviceLabel.empty());
    setPill(servicePill_, jelkPlainText(flow.serviceLabel), accent_);
    setPill(locationPill_, jelkPlainText(flow.geoEstimate.locationSummary() + " · " + flow.geoEstimate.providerLabel),
            QColor(255, 255, 255, 199));
    countPill_->setVisible(prompt.batchedFlowCount >= 2);
    setPill(countPill_, QStringLiteral("×%1 ").arg(prompt.batchedFlowCount) + jelkQText("flows", "akış", language),
            JelkGlassTokens::warning());
    threatPill_->setVisible(threat);
    if (threat) {
        setPill(threatPill_, QString::fromStdString(localizedTitle(*flow.threatCategory, language)),
                JelkGlassTokens::danger());
    }
    fitPills();
}

void ConnectionAlertHUDView::renderChoices(JelkLanguage language) {
    scopeCaption_->setText(jelkQText("Rule Scope", "Kural Kapsamı", language));
    const auto scopeCases = allCases<PromptScopeChoice>();
    for (std::size_t index = 0; index < scopeChips_.size(); ++index) {
        const bool selected = scopeCases[index] == selectedScope_;
        scopeChips_[index]->setText(QString::fromStdString(localizedTitle(scopeCases[index], language)));
        scopeChips_[index]->setLook(selected ? BrixFillButton::Look{QColor(0, 0, 0, 230), QColor(255, 255, 255, 240),
                                                                    QColor(), jelkSystemFont(11, QFont::Bold), 7}
                                             : BrixFillButton::Look{JelkGlassTokens::textPrimary(),
                                                                    JelkGlassTokens::surface2(), QColor(),
                                                                    jelkSystemFont(11, QFont::Medium), 7});
        scopeChips_[index]->setProperty("selected", selected);
    }
    QColor chosenFill = accent_;
    chosenFill.setAlphaF(0.32);
    QColor chosenStroke = accent_;
    chosenStroke.setAlphaF(0.75);
    for (std::size_t index = 0; index < lifetimeChips_.size(); ++index) {
        const auto& option = lifetimeOptions()[index];
        const bool selected = static_cast<int>(index) == selectedLifetimeIndex_;
        lifetimeChips_[index]->setText(jelkQText(option.labelEN, option.labelTR, language));
        lifetimeChips_[index]->setLook(
            selected ? BrixFillButton::Look{Qt::white, chosenFill, chosenStroke, jelkSystemFont(11, QFont::Bold), 7}
                     : BrixFillButton::Look{JelkGlassTokens::textSecondary(), JelkGlassTokens::surface1(),
                                            JelkGlassTokens::borderSubtle(), jelkSystemFont(11, QFont::Medium), 7});
        lifetimeChips_[index]->setProperty("selected", selected);
    }
    profileBox_->setText(jelkQText("Profile", "Profil", language));
    profileBox_->setChecked(profileOnly_);
}

void ConnectionAlertHUDView::renderKernelNotice(const PendingConnectionPrompt& prompt, JelkLanguage language) {
    const BrixConnectionFlow& flow = prompt.flow;
    // The card keeps its size: the notice takes its room from the gaps between the sections. Under what the kernel
    // does now, what a Deny with the chosen scope would do there (compiled again only when the question changes).
    const std::string denyKey = prompt.id.uuidString() + '\n' + rawValue(selectedScope_) + '\n' +
                                flow.effectiveRemoteHost() + '\n' + (profileOnly_ ? "p" : "") + '\n' + flow.id;
    if (denyKey != denyReachKey_) {
        denyReachKey_ = denyKey;
        denyReach_ = viewModel_.ruleKernelReach(viewModel_.promptAnswerRule(
            flow, BrixRuleAction::deny, selectedScope_, answerLifetime(selectedLifetimeIndex_), profileOnly_));
        // The table applied may already drop the connection for every program (another program's host rule).
        flowTruth_ = viewModel_.kernelTruth()->forFlow(flow);
    }
    QString notice = kernelEnforcementNotice(viewModel_.pfStatus(), language);
    const QString kernelNote = promptKernelNote(flowTruth_, denyReach_, language);
    if (!kernelNote.isEmpty()) {
        notice += (notice.isEmpty() ? QString() : QStringLiteral("\n")) + kernelNote;
    }
    enforcementNotice_->showText(notice);
    holdNoticeRoom();
}

// The sections take the room of what they now show at once, inner layouts first, instead of one pass of the event
// loop per level later: the answers stand where the user first sees them, so that a move of theirs is a real one.
void ConnectionAlertHUDView::settleLayout() {
    for (int index = 0; index < column_->count(); ++index) {
        if (QWidget* section = column_->itemAt(index)->widget(); section != nullptr && section->layout() != nullptr) {
            section->layout()->activate();
        }
    }
    column_->activate();
}

// The line of pills never wraps, whatever the count, in either language: the place (outside text of any length)
// gives way first, down to a few characters, then the threat; both are cut at their ends and shown whole in their
// tooltips. The service and the count always keep their whole widths: at most, a count of every flow a group can
// hold, beside the longest service.
void ConnectionAlertHUDView::fitPills() {
    const QMargins card = column_->contentsMargins();
    const QMargins box = destination_->layout()->contentsMargins();
    int room = width() - card.left() - card.right() - box.left() - box.right();
    int shown = 0;
    for (QLabel* pill : {servicePill_, locationPill_, countPill_, threatPill_}) {
        shown += pill->isHidden() ? 0 : 1;
    }
    room -= pillRow_->spacing() * std::max(shown - 1, 0) + locationPill_->minimumSizeHint().width();
    for (QLabel* pill : {servicePill_, countPill_}) {
        room -= pill->isHidden() ? 0 : pill->sizeHint().width();
    }
    const int fewest = threatPill_->minimumSizeHint().width();
    threatPill_->setMinimumWidth(std::clamp(room, fewest, std::max(fewest, threatPill_->sizeHint().width())));
}

int ConnectionAlertHUDView::noticeHeight() const {
    if (enforcementNotice_->isHidden()) {
        return 0;
    }
    const QMargins margins = column_->contentsMargins();
    return enforcementNotice_->layout()->totalHeightForWidth(width() - margins.left() - margins.right());
}

void ConnectionAlertHUDView::holdNoticeRoom() {
    if (answersOnShow_) {
        noticeRoom_ = std::max(noticeRoom_, noticeHeight());
    }
    enforcementNotice_->setMinimumHeight(noticeRoom_);
    QSizePolicy policy = enforcementNotice_->sizePolicy();
    policy.setRetainSizeWhenHidden(noticeRoom_ > 0);
    enforcementNotice_->setSizePolicy(policy);
    // The sections are closer together while the notice (or its room) takes some of the card.
    column_->setSpacing(enforcementNotice_->isHidden() && noticeRoom_ == 0 ? 10 : 6);
}

void ConnectionAlertHUDView::updateAnswerAvailability() {
    const bool armed = guard_.isArmed();
    for (BrixFillButton* button : {deny_, freeze_, allow_, close_}) {
        button->setEnabled(armed);
    }
    if (armed || !guard_.shownID()) {
        armingTimer_->stop();
    } else {
        armingTimer_->start(guard_.remainingArmingTime());
    }
}

void ConnectionAlertHUDView::answer(Answer kind, bool byKey) {
    // A key was checked by the caller; a click counts once the prompt has been on show long enough.
    if (!byKey && !guard_.acceptsClick()) {
        return;
    }
    // The prompt the user saw, looked up again: one that left the queue meanwhile is answered by nobody.
    const std::optional<JelkUUID>& shown = guard_.shownID();
    const auto& queue = viewModel_.pendingPrompts();
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const PendingConnectionPrompt& queued) {
        return shown && queued.id == *shown;
    });
    if (found == queue.end()) {
        return;
    }
    const PendingConnectionPrompt prompt = *found;
    const BrixRuleLifetime lifetime = answerLifetime(selectedLifetimeIndex_);
    switch (kind) {
    case Answer::dismiss:
        viewModel_.dismissPrompt(prompt);
        break;
    case Answer::deny:
        viewModel_.resolvePrompt(prompt, BrixRuleAction::deny, selectedScope_, lifetime, profileOnly_, false);
        break;
    case Answer::denyAndFreeze:
        viewModel_.resolvePrompt(prompt, BrixRuleAction::deny, selectedScope_, lifetime, profileOnly_, true);
        break;
    case Answer::allow:
        viewModel_.resolvePrompt(prompt, BrixRuleAction::allow, selectedScope_, lifetime, profileOnly_, false);
        break;
    }
}

void ConnectionAlertHUDView::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!isReturn || modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (guard_.acceptsKey(event->isAutoRepeat())) {
        answer(Answer::allow, true);
    }
}

bool ConnectionAlertHUDView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        guard_.engage();
    }
    // Any change that moves the answers (a section shown or hidden above them) is a change of what the pointer is
    // over, the same as new content.
    if (event->type() == QEvent::Move && answersOnShow_ &&
        (watched == deny_ || watched == freeze_ || watched == allow_)) {
        guard_.answersMoved();
        updateAnswerAvailability();
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionAlertHUDView::mousePressEvent(QMouseEvent* event) {
    guard_.engage();
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ConnectionAlertHUDView::focusInEvent(QFocusEvent* event) {
    // Focus that comes from the user (a click, Tab, the window manager activating the panel on the user's request);
    // a popup closing or a programmatic focus change is not the user's step into the panel.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::OtherFocusReason) {
        guard_.engage();
    }
    QWidget::focusInEvent(event);
}

void ConnectionAlertHUDView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        guard_.disengage();
    }
    QWidget::changeEvent(event);
}

void ConnectionAlertHUDView::showEvent(QShowEvent* event) {
    // The answers stand in their places once the layout requests still pending at the show are handled (they are
    // handled first): their placing as the view appears moves nothing the user saw.
    QMetaObject::invokeMethod(
        this,
        [this] {
            answersOnShow_ = isVisible();
            if (answersOnShow_) {
                noticeRoom_ = noticeHeight();
                holdNoticeRoom();
            }
        },
        Qt::QueuedConnection);
    QWidget::showEvent(event);
}

void ConnectionAlertHUDView::hideEvent(QHideEvent* event) {
    answersOnShow_ = false;
    guard_.disengage();
    // The next showing starts from the notice it then has.
    noticeRoom_ = 0;
    holdNoticeRoom();
    QWidget::hideEvent(event);
}

void ConnectionAlertHUDView::resizeEvent(QResizeEvent* event) {
    ground_->setGeometry(rect());
    stroke_->setGeometry(rect());
    QPainterPath path = jelkContinuousRoundedRect(QRectF(rect()), 18);
    ground_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
    render();
}

// Shadow frame

ConnectionAlertHUDShadowFrame::ConnectionAlertHUDShadowFrame(QWidget* card, QWidget* parent)
    : QWidget(parent), card_(card) {
    setObjectName(QStringLiteral("ConnectionAlertHUDShadowFrame"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margins());
    layout->addWidget(card_);
}

void ConnectionAlertHUDShadowFrame::paintEvent(QPaintEvent*) {
    if (shadow_.isNull() || shadow_.size() != size() * devicePixelRatioF()) {
        const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(margins())).translated(0, 8);
        shadow_ = jelkBlurredShadow(size(), jelkContinuousRoundedRect(card, 18), jelkColor(0x000000, 0.45), 22,
                                    devicePixelRatioF());
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), shadow_);
}
