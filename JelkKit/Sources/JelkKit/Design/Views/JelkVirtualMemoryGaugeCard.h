#pragma once

#include "JelkKit/Design/Runtime/JelkSuiteWidgetCommands.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkVirtualMemorySummary.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

// One gauge: a title, a value text and a bar filled by `fraction` (a share, not brought to whole numbers).
struct JelkMemoryGaugeModel {
    QString title;
    QString valueText;
    double fraction = 0;
    QColor tint;
};

// One figure tile; an empty detail is not shown.
struct JelkMemoryStatTileModel {
    QString label;
    QString value;
    QString detail;
    QColor tint;
};

// One button of the header's action row.
struct JelkGaugeCardActionModel {
    enum class Action { smartOffload, thaw, diskLab };
    Action action = Action::smartOffload;
    QString label;
    std::string symbolName;
    bool isActiveStyle = false; // JelkGlassButtonStyle(isActive:)
    JelkSuiteCommandKind kind{};
    std::string successEnglish; // headless actions: the message when the tool said nothing
    std::string successTurkish;
};

// Whether Vellamy's command-line tool is found and whether its application is installed.
struct JelkVellamyPresence {
    bool isCLIAvailable = false;
    bool isInstalled = false;
    static JelkVellamyPresence current();
};

// Everything the card shows.
struct JelkVirtualMemoryGaugeCardModel {
    bool vmActive = false;
    QColor statusColor;
    QString title;
    QString stateBadge;
    bool showsLiveBadge = false;
    QString liveBadge;
    QString effectiveBadge;                     // empty: not shown
    std::vector<JelkMemoryGaugeModel> gauges;   // physical, virtual
    std::vector<JelkMemoryStatTileModel> tiles; // swap, disk pools, sparse disk, RAM disks and frozen apps
    bool showsActions = false;
    std::vector<JelkGaugeCardActionModel> actions;
};

// A glass card that explains the machine's memory: a title with state badges, the physical RAM and the virtual RAM
// area gauges, four figure tiles and a row of buttons that send commands to Vellamy. The two headless commands run
// on worker threads (the main thread never waits for Vellamy's tool) and each hands one message to `onFeedback` on
// the main thread; the disk lab is opened through `send` and reports nothing. Holds no state: the host makes it anew
// with a newer summary. Names of pools and disks are shown as plain text.
class JelkVirtualMemoryGaugeCard : public QWidget {
public:
    JelkVirtualMemoryGaugeCard(JelkVirtualMemorySummary summary, JelkLanguage language, QColor accentColor,
                               JelkSuiteApp sourceApp, JelkSuiteFeedbackHandler onFeedback, QWidget* parent = nullptr);

    const JelkVirtualMemoryGaugeCardModel& model() const { return model_; }

    static JelkVirtualMemoryGaugeCardModel makeModel(const JelkVirtualMemorySummary& summary, JelkLanguage language,
                                                     const QColor& accentColor, JelkVellamyPresence presence);
    // Critical pressure, then the expansion's violet, then cyan while swap is used, else success.
    static QColor statusColor(const JelkVirtualMemorySummary& summary);
    // The filled width of a gauge bar: the fraction held to 0…1 (NaN as 0) of the width, at least 4 points when the
    // fraction is above 0.
    static double gaugeFillWidth(double fraction, double width);
    // Whether the badges and the action row fit side by side (8 points apart) in `offeredWidth`.
    static bool headerFitsOnOneRow(double badgesWidth, double actionsWidth, double offeredWidth);

    // Runs one action as its button does.
    void perform(const JelkGaugeCardActionModel& action);

private:
    JelkLanguage language_;
    JelkSuiteApp sourceApp_;
    JelkSuiteFeedbackHandler onFeedback_;
    JelkVirtualMemoryGaugeCardModel model_;
};
