#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkSuiteLiveStatus.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

// One step pill of the regular banner.
struct JelkOffloadStepPillModel {
    std::int64_t index = 0;
    QString title;
    bool isDone = false;
    bool isActive = false;
    QColor color;
    double fillOpacity = 0;
    std::string symbolName;
    bool isSemibold = false;
};

// Sizes that differ between the compact and the regular banner, in points.
struct JelkOffloadBannerMetrics {
    double stackSpacing, horizontalPadding, verticalPadding, cornerRadius;
    double sealSize, badgeFontSize, titleFontSize, bytesFontSize, percentFontSize, cancelFontSize, detailFontSize;
    double barHeight;
    int detailLines;
};

enum class JelkOffloadBannerButton { none, cancel, dismiss };

// Everything the banner shows, worked out from the record, the language and the layout.
struct JelkOffloadBannerModel {
    QColor accent;
    bool showsSpinner = false; // else the seal symbol
    QString badgeText;
    QString phaseTitle; // from the record: plain text
    QString bytesText;  // empty: not shown
    QString percentText;
    JelkOffloadBannerButton button = JelkOffloadBannerButton::none;
    QString cancelTitle;
    QString detailText;                          // from the record, plain text; empty: not shown
    double fraction = 0;                         // held to 0…1 for drawing
    std::vector<JelkOffloadStepPillModel> pills; // empty in the compact layout
    JelkOffloadBannerMetrics metrics;
};

// Shows one run of Vellamy's memory offload: step badge, phase, bytes so far against the target, percentage, a
// progress bar, the detail line and (regular layout) the four step pills, with Cancel while the run goes and a
// dismiss button once it has ended. Holds no state: the host makes it anew for each new record. Main thread only;
// the actions run on the main thread when their buttons are pressed.
class JelkOffloadProgressBanner : public QWidget {
public:
    JelkOffloadProgressBanner(VellamyOffloadLiveProgress progress, JelkLanguage language, bool compact,
                              std::function<void()> onCancel, std::function<void()> onDismiss,
                              QWidget* parent = nullptr);

    const JelkOffloadBannerModel& model() const { return model_; }

    static JelkOffloadBannerModel makeModel(const VellamyOffloadLiveProgress& progress, JelkLanguage language,
                                            bool compact, bool hasCancel, bool hasDismiss);
    // Critical or warning pressure (exact, case-sensitive), success once completed; violet otherwise.
    static QColor accentColor(const VellamyOffloadLiveProgress& progress);
    // `fraction` (held to 0…1, NaN as 0) × 100, rounded half away from zero.
    static std::int64_t percentage(double fraction);
    // The filled part of a bar `barWidth` wide: at least 6 points once anything is done.
    static double barFillWidth(double fraction, double barWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkOffloadBannerModel model_;
    std::function<void()> onCancel_;
    std::function<void()> onDismiss_;
};
