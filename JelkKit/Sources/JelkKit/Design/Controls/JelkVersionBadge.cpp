/*
 * Draws an application's version as a small capsule, either as a plain label or as a button that
 * opens the version and log view. Label and button share the static badgeSize and paint, so they
 * measure and look alike. A click on the button leads to presentSheet, which builds a dialog or
 * raises the one still open. The QPointer to that dialog is the state that tells the two cases
 * apart.
 */
#include "JelkKit/Design/Controls/JelkVersionBadge.h"

#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkAppLogger.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

namespace {

constexpr double badgeFontSize = 10;
constexpr double badgeHorizontalPadding = 7;
constexpr double badgeVerticalPadding = 2.5;

QFont badgeFont() {
    return jelkMonospacedFont(badgeFontSize, QFont::DemiBold);
}

// The badge as the button's whole face.
class BadgeButton final : public QAbstractButton {
public:
    BadgeButton(QString text, QWidget* parent) : QAbstractButton(parent) {
        setText(std::move(text));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return JelkVersionBadge::badgeSize(text()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The opacity set here stays in force through the save and restore inside paint, so the
        // pressed face dims as a whole: capsule, border and text.
        painter.setOpacity(isDown() ? 0.78 : 1.0);
        JelkVersionBadge::paint(painter, QRectF(rect()), text());
    }
};

} // namespace

JelkVersionBadge::JelkVersionBadge(JelkAppVersion version, bool showBuild, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), showBuild_(showBuild) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString JelkVersionBadge::text() const {
    return text(version_, showBuild_);
}

QString JelkVersionBadge::text(const JelkAppVersion& version, bool showBuild) {
    return QString::fromStdString(showBuild ? version.detailedDisplay() : version.tag());
}

// The padding counts on both sides before rounding up: a text 40.2 wide gives 40.2 + 14 = 54.2 and
// so a badge 55 wide. Rounding down would eat into the padding.
QSize JelkVersionBadge::badgeSize(const QString& text) {
    const QFontMetricsF metrics(badgeFont());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text) + 2 * badgeHorizontalPadding)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * badgeVerticalPadding)));
}

void JelkVersionBadge::paint(QPainter& painter, const QRectF& rect, const QString& text) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(jelkCapsule(rect), JelkGlassTokens::surface2());
    // A one-pixel pen straddles its path, so the outline runs half a pixel inside the rectangle;
    // on the edge itself its outer half would fall outside.
    painter.strokePath(jelkCapsule(rect.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(JelkGlassTokens::borderSubtle(), 1));
    painter.setFont(badgeFont());
    painter.setPen(JelkGlassTokens::textSecondary());
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

QSize JelkVersionBadge::sizeHint() const {
    return badgeSize(text());
}

void JelkVersionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), text());
}

// Members are initialised in their declared order, so appName_ and version_ are filled before
// logger_ and badge_ are worked out from them. Keep that order in the class, and read the members
// here, not the moved-from parameters. A logger passed in is kept as a plain pointer and must
// outlive this widget.
JelkVersionBadgeButton::JelkVersionBadgeButton(std::string appName, JelkAppVersion version, JelkAppLogger* logger,
                                               JelkProductPalette palette, JelkLanguage language, bool showBuild,
                                               bool showFeedbackButton, QWidget* parent)
    : QWidget(parent), appName_(std::move(appName)), version_(std::move(version)),
      logger_(logger ? logger : &JelkAppLogger::shared(appName_)), palette_(palette), language_(language),
      badge_(new BadgeButton(JelkVersionBadge::text(version_, showBuild), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    badge_->setToolTip(toolTipText(version_, language_));
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    connect(badge_, &QAbstractButton::clicked, this, &JelkVersionBadgeButton::presentSheet);
    if (showFeedbackButton) {
        row->addWidget(new JelkFeedbackButton(appName_, version_, JelkFeedbackKind::feature, language_,
                                              JelkFeedbackButtonStyle::compactIcon, std::nullopt, this),
                       0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString JelkVersionBadgeButton::toolTipText(const JelkAppVersion& version, JelkLanguage language) {
    const std::string detailed = version.detailedDisplay();
    return QString::fromStdString(jelkText("Version " + detailed + " — Click to view Release History & Logs",
                                           "Sürüm " + detailed + " — Sürüm Geçmişi ve Logları görmek için tıklayın",
                                           language));
}

// A window-modal dialog stands in for the sheet: built anew at every opening, so it starts from its defaults; Escape
// or the close button closes it.
void JelkVersionBadgeButton::presentSheet() {
    if (sheet_) {
        sheet_->raise();
        sheet_->activateWindow();
        return;
    }
    // The parent is the top-level window, which the modality blocks and which takes the dialog
    // with it when destroyed.
    auto* dialog = new QDialog(window());
    // Closing deletes the dialog, and that resets sheet_ to null, so a later click builds a new
    // one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumSize(720, 560);
    dialog->setWindowTitle(QString::fromStdString(appName_));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback holds a QPointer instead of the raw dialog, so a call arriving after the
    // deletion finds null and does nothing.
    QPointer<QDialog> target(dialog);
    layout->addWidget(new JelkVersionAndLogsView(appName_, version_, *logger_, palette_, language_, {}, [target] {
        if (target) {
            target->close();
        }
    }));
    sheet_ = dialog;
    dialog->show();
}
