#pragma once

// The tray popover: the product title with the active profile and the privacy score, the four modes as one-click
// buttons, three live counters, a notice while the kernel does not enforce the rules, the four newest audit events
// (each with what the kernel did with its connection), a button that raises a test alert and one that opens the
// studio. Everything is read from the view model on each change; only which event each kernel label was last
// written for is kept here.

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class BrixStudioViewModel;
class BrixFillButton;
struct FirewallAuditEvent;
class JelkButton;
class KernelEnforcementNoticeBox;
class QLabel;
class QLayout;

// A recent event's remote end behind the arrow of its direction: "→ host.example" for a connection this machine
// made, "← 198.51.100.4" for one made to it.
QString recentEventEndpointText(const FirewallAuditEvent& event);

class MenuBarBrixPopoverView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 332;
    static constexpr std::size_t recentEventCount = 4;

    MenuBarBrixPopoverView(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio, QColor accent,
                           QWidget* parent = nullptr);

private:
    void build();
    QLayout* buildHeader();
    QLayout* buildModes();
    QLayout* buildCounters();
    QWidget* buildRecentEvents();
    QLayout* buildActions();
    void render();

    BrixStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    QColor accent_;
    QWidget* ground_ = nullptr;
    QLabel* profile_ = nullptr;
    QLabel* score_ = nullptr;
    std::array<BrixFillButton*, 4> modes_{};
    std::array<QLabel*, 3> counterValues_{};
    std::array<QLabel*, 3> counterLabels_{};
    QLabel* eventsHeading_ = nullptr;
    QLabel* quiet_ = nullptr;
    std::array<QWidget*, recentEventCount> eventRows_{};
    std::array<QLabel*, recentEventCount> eventDots_{};
    std::array<QLabel*, recentEventCount> eventNames_{};
    std::array<QLabel*, recentEventCount> eventEndpoints_{};
    // What the kernel did with the event's connection (hidden when there is nothing to add).
    std::array<QLabel*, recentEventCount> eventKernel_{};
    // The event and language each kernel label was last written for: its tooltip looks the rule up, so only once.
    std::array<std::optional<std::pair<JelkUUID, JelkLanguage>>, recentEventCount> eventKernelShown_{};
    KernelEnforcementNoticeBox* enforcementNotice_ = nullptr;
    JelkButton* testHUD_ = nullptr;
    JelkButton* openStudio_ = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
