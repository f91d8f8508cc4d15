#pragma once

// The content of the floating alert panel: the first waiting prompt (who connects, where to, over which socket, how
// trustworthy its code is), a notice while the kernel does not enforce the rules or already drops the connection for
// every program, and the answers Deny, Deny & Freeze, Allow and close, each one call of the view model with the chosen
// rule scope, lifetime and profile choice. Built once with the panel, so the choices carry over from one prompt to the
// next until the application quits.
//
// Answers are guarded, because a keystroke or click meant for another window must never allow a connection:
// - the panel never takes the keyboard by itself; Return (Allow) counts only after the user clicked into the panel
//   or gave it the focus, and only until the panel loses it;
// - for 0.75 seconds after a prompt appears, after the question the shown prompt asks changes (another prompt took
//   its place, it moved to a connection of its group from another executable or to another host or port, or its
//   host name arrived; not when only the process or the socket changed), or after the answer buttons moved (a
//   section opened or closed above them), nothing answers it, neither a key nor a click; the answer buttons are
//   disabled meanwhile, so the user sees that the panel changed under the pointer. A kernel notice that shrinks or
//   goes while the panel is up leaves its room, so the answers do not move for it;
// - an answer applies to the prompt that was on show, never to whatever is first in the queue when it lands: once
//   that prompt has left the queue, the answer does nothing;
// - auto-repeated keys are ignored.
// After that, a click on an answer counts at once.

#include "HarbrixCore/Engine/BrixKernelTruth.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QWidget>

#ifdef forever
#undef forever
#endif

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class BrixStudioViewModel;
class BrixFillButton;
class BrixTintBox;
class KernelEnforcementNoticeBox;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

// When an answer to the alert counts.
class AlertAnswerGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds armingDelay{750};

    explicit AlertAnswerGuard(Clock clock);

    // A prompt is on show with the given content (what identifies it to the user); a prompt not shown just before,
    // or the same prompt with other content, starts the arming time again.
    void promptShown(const std::optional<JelkUUID>& id, const std::string& content = {});
    // The answers moved on screen while a prompt is on show: what lies under the pointer changed, and the arming
    // time starts again.
    void answersMoved();
    const std::optional<JelkUUID>& shownID() const { return shownID_; }
    // The user clicked into the panel or focused it; the panel lost the keyboard or was hidden.
    void engage() { engaged_ = true; }
    void disengage() { engaged_ = false; }
    bool isEngaged() const { return engaged_; }
    bool isArmed() const;
    // How long until the shown prompt is armed; zero once it is (or when none is shown).
    std::chrono::milliseconds remainingArmingTime() const;
    bool acceptsClick() const { return isArmed(); }
    bool acceptsKey(bool autoRepeat) const { return engaged_ && !autoRepeat && isArmed(); }

private:
    Clock clock_;
    std::optional<JelkUUID> shownID_;
    std::string shownContent_;
    std::chrono::steady_clock::time_point shownAt_{};
    bool engaged_ = false;
};

class ConnectionAlertHUDView final : public QWidget {
    Q_OBJECT

public:
    struct LifetimeOption {
        std::string_view labelEN;
        std::string_view labelTR;
        BrixRuleLifetime value;
    };
    static const std::array<LifetimeOption, 5>& lifetimeOptions();
    // The row the answer uses: the index held into 0…4.
    static BrixRuleLifetime answerLifetime(int selectedLifetimeIndex);

    ConnectionAlertHUDView(BrixStudioViewModel& viewModel, QColor accent,
                           AlertAnswerGuard::Clock clock = std::chrono::steady_clock::now, QWidget* parent = nullptr);

    // The answer choices (kept for the life of the view).
    PromptScopeChoice selectedScope() const { return selectedScope_; }
    int selectedLifetimeIndex() const { return selectedLifetimeIndex_; }
    bool profileOnly() const { return profileOnly_; }
    bool showForensics() const { return showForensics_; }
    void setSelectedLifetimeIndex(int index);

    const AlertAnswerGuard& answerGuard() const { return guard_; }
    // Enables the answer buttons once the shown prompt is armed, and until then waits for that moment with a timer.
    // The panel calls it whenever the prompt or its content changes; tests that move the clock call it themselves.
    void updateAnswerAvailability();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Answer { dismiss, deny, denyAndFreeze, allow };
    void build();
    QLayout* buildHeader(QWidget* card);
    QWidget* buildIdentity(QWidget* card);
    QLayout* buildIdentityRow(QWidget* identity);
    QLayout* buildNameAndTrust(QWidget* identity);
    QWidget* buildDestination(QWidget* card);
    void buildScopeChoice(QWidget* card, QVBoxLayout* column);
    QLayout* buildLifetimeAndProfile(QWidget* card);
    QLayout* buildAnswers(QWidget* card);
    // Shows the first waiting prompt (or that none waits) with the answer choices, in the current language.
    void render();
    // The direction and the queue's length.
    void renderHeader(const BrixConnectionFlow& flow, JelkLanguage language);
    // Who connects and how far its code is trusted, with the forensic lines when they are open.
    void renderIdentity(const BrixConnectionFlow& flow, JelkLanguage language);
    // Where to: the host, the port and the line of pills, tinted for a known threat.
    void renderDestination(const PendingConnectionPrompt& prompt, JelkLanguage language);
    // The rule scope, lifetime and profile choices, the chosen ones marked.
    void renderChoices(JelkLanguage language);
    // What the kernel does now and what a Deny would do there; the notice keeps its room (see holdNoticeRoom).
    void renderKernelNotice(const PendingConnectionPrompt& prompt, JelkLanguage language);
    void fitPills();
    void settleLayout();
    // The notice's height for its text at the card's width (zero while it is hidden).
    int noticeHeight() const;
    // While the answers are on show, the notice keeps the greatest height it had since (a shorter notice, or none,
    // leaves the rest of its room empty), so that a status read that shortens it (an apply) moves no answer under
    // the pointer; a longer one still moves them, and the guard then takes them back until it arms again.
    void holdNoticeRoom();
    void answer(Answer answer, bool byKey);
    BrixFillButton* chip(QWidget* parent);

    BrixStudioViewModel& viewModel_;
    QColor accent_;
    AlertAnswerGuard guard_;
    PromptScopeChoice selectedScope_ = PromptScopeChoice::domainSuffix;
    int selectedLifetimeIndex_ = 4;
    bool profileOnly_ = false;
    bool showForensics_ = false;

    QWidget* ground_ = nullptr;
    QWidget* stroke_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* direction_ = nullptr;
    QLabel* queuePill_ = nullptr;
    BrixFillButton* close_ = nullptr;
    QLabel* appIcon_ = nullptr;
    QLabel* appName_ = nullptr;
    QLabel* pid_ = nullptr;
    QLabel* trustSymbol_ = nullptr;
    QLabel* trustLabel_ = nullptr;
    QLabel* team_ = nullptr;
    BrixFillButton* forensicsButton_ = nullptr;
    QLabel* pathLine_ = nullptr;
    QLabel* socketLine_ = nullptr;
    QLabel* hashLine_ = nullptr;
    BrixTintBox* destination_ = nullptr;
    QLabel* destinationSymbol_ = nullptr;
    QLabel* host_ = nullptr;
    QLabel* port_ = nullptr;
    QLabel* servicePill_ = nullptr;
    QLabel* locationPill_ = nullptr;
    QLabel* countPill_ = nullptr;
    QLabel* threatPill_ = nullptr;
    QHBoxLayout* pillRow_ = nullptr;
    QLabel* scopeCaption_ = nullptr;
    std::array<BrixFillButton*, 4> scopeChips_{};
    std::array<BrixFillButton*, 5> lifetimeChips_{};
    QCheckBox* profileBox_ = nullptr;
    KernelEnforcementNoticeBox* enforcementNotice_ = nullptr;
    // What a Deny of the shown prompt with the chosen scope would do in the kernel, what the kernel does with the
    // prompt's connection now, and what both were worked out for.
    std::string denyReachKey_;
    BrixRuleKernelReach denyReach_ = BrixRuleKernelReach::none;
    BrixFlowKernelEnforcement flowTruth_ = BrixFlowKernelEnforcement::unknown;
    BrixFillButton* deny_ = nullptr;
    BrixFillButton* freeze_ = nullptr;
    BrixFillButton* allow_ = nullptr;
    QTimer* armingTimer_ = nullptr;
    // Whether the answers stand where the user can see them: their first placing as the view is shown moves nothing
    // the user saw.
    bool answersOnShow_ = false;
    // The room the notice keeps while the answers are on show (see holdNoticeRoom).
    int noticeRoom_ = 0;
};

// The alert card's drop shadow (black 0.45, blur radius 22, 8 points down) around the card it holds: the frame is
// the card grown by margins(), so the card keeps its own size and the shadow falls outside it on the translucent
// panel. The shadow image is made once per size.
class ConnectionAlertHUDShadowFrame final : public QWidget {
public:
    explicit ConnectionAlertHUDShadowFrame(QWidget* card, QWidget* parent = nullptr);
    static QMargins margins() { return {22, 14, 22, 30}; }
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_;
    QImage shadow_;
};
