#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkVirtualMemorySummary.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <functional>
#include <string>

// What the pill shows for one summary.
struct JelkVirtualMemoryPillModel {
    bool isExpansionActive = false;
    QColor tint;
    std::string symbolName;
    QString title;
    QString toolTip;
    QColor fill;   // the tint at 0.2
    QColor border; // the tint at 0.45

    friend bool operator==(const JelkVirtualMemoryPillModel&, const JelkVirtualMemoryPillModel&) = default;
};

// A small clickable capsule for a window's header: a dot, a symbol and "VM: <badge>", tinted by memory pressure and
// by whether Vellamy's expansion is in use. A click runs `onTap`, or else brings Vellamy up. Holds no state; the
// host makes it anew with a newer summary. Main thread only.
class JelkVirtualMemoryHeaderPill : public QAbstractButton {
public:
    JelkVirtualMemoryHeaderPill(JelkVirtualMemorySummary summary, JelkLanguage language, std::function<void()> onTap,
                                QWidget* parent = nullptr);

    const JelkVirtualMemoryPillModel& model() const { return model_; }

    static JelkVirtualMemoryPillModel makeModel(const JelkVirtualMemorySummary& summary, JelkLanguage language);
    // Critical pressure, then the expansion's violet, then warning, else cyan.
    static QColor tint(const JelkVirtualMemorySummary& summary);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkVirtualMemoryPillModel model_;
    std::function<void()> onTap_;
};
