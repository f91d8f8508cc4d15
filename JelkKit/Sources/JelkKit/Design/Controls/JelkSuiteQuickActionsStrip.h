#pragma once

#include "JelkKit/Design/Runtime/JelkSuiteWidgetCommands.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkSuiteLiveStatus.h"
#include "JelkKit/System/JelkVirtualMemorySummary.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How a chip's command travels: `execute` in the background, or `send` to a window or an overlay.
enum class JelkQuickActionDelivery { background, window, overlay };

// One chip of the strip, with its look worked out.
struct JelkQuickActionChipModel {
    QString title;
    std::string symbolName;
    QColor tint;
    bool isEmphasized = false;
    QString toolTip;
    JelkSuiteCommandKind kind{};
    JelkSuiteApp target{};
    JelkQuickActionDelivery delivery = JelkQuickActionDelivery::background;
    std::string successEnglish;
    std::string successTurkish;
    // The capsule: the tint at 0.30 / 0.14 behind, its border at 0.65 / 0.32, white text when emphasized.
    QColor fill;
    QColor border;
    QColor foreground;
};

// Everything the strip shows.
struct JelkQuickActionsStripModel {
    bool isEmpty = true; // no sibling present: nothing at all is drawn
    bool compact = false;
    bool showsHeader = false; // and the faint background
    QString headerTitle;
    std::vector<JelkSuiteApp> groups; // present siblings in display order
    std::vector<JelkQuickActionChipModel> chips;
    // Sizes in points for the layout in use.
    double chipSpacing = 8, rowHorizontalInset = 14, rowVerticalInset = 7;
    double symbolSize = 10.5, titleSize = 11, chipHorizontalPadding = 10, chipVerticalPadding = 5;
};

// One row of capsule chips that trigger actions of the RAM, process-killer and sensor siblings, grouped by sibling,
// in a studio-bar layout (header and background) or a compact one. Each click sends one command through the suite
// command bus and hands one message to `onFeedback` on the main thread; headless commands run on worker threads,
// so the main thread never waits for a sibling's tool. Holds no state: the host makes it anew with new figures.
class JelkSuiteQuickActionsStrip : public QWidget {
public:
    JelkSuiteQuickActionsStrip(JelkSuiteApp currentApp, std::optional<JelkVirtualMemorySummary> vmSummary,
                               std::optional<MorvashLiveStatus> morvashStatus, JelkLanguage language, bool compact,
                               JelkSuiteFeedbackHandler onFeedback, QWidget* parent = nullptr);

    const JelkQuickActionsStripModel& model() const { return model_; }

    // `isPresent` answers whether a sibling's tool or application exists (JelkSuiteWidgetCommands::isPresent).
    static JelkQuickActionsStripModel makeModel(JelkSuiteApp currentApp,
                                                const std::optional<JelkVirtualMemorySummary>& vmSummary,
                                                const std::optional<MorvashLiveStatus>& morvashStatus,
                                                JelkLanguage language, bool compact,
                                                const std::function<bool(JelkSuiteApp)>& isPresent);

    // Sends the chip's command as a click does.
    void trigger(const JelkQuickActionChipModel& chip);

    QSize sizeHint() const override;
    // A strip without a sibling to act on stays hidden whatever its host asks, so that its layout gives it no
    // room and no spacing.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkSuiteApp currentApp_;
    JelkLanguage language_;
    JelkSuiteFeedbackHandler onFeedback_;
    JelkQuickActionsStripModel model_;
    QWidget* row_ = nullptr;
};
