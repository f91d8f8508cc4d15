#pragma once

#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkAppVersion.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <string>

class JelkAppLogger;

// The version as a small capsule: "v1.4.2", or "v1.4.2 (57)" with the build.
class JelkVersionBadge : public QWidget {
    Q_OBJECT
public:
    JelkVersionBadge(JelkAppVersion version, bool showBuild, QWidget* parent = nullptr);

    QString text() const;
    static QString text(const JelkAppVersion& version, bool showBuild);
    static QSize badgeSize(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkAppVersion version_;
    bool showBuild_;
};

// The version badge as a button that opens the version, release history and runtime log sheet over its window, with
// the compact feedback button beside it when asked. Main-thread only.
class JelkVersionBadgeButton : public QWidget {
    Q_OBJECT
public:
    // Without a logger the application's shared logger is used.
    JelkVersionBadgeButton(std::string appName, JelkAppVersion version, JelkAppLogger* logger,
                           JelkProductPalette palette, JelkLanguage language, bool showBuild, bool showFeedbackButton,
                           QWidget* parent = nullptr);

    static QString toolTipText(const JelkAppVersion& version, JelkLanguage language);

    QAbstractButton* badgeButton() const { return badge_; }
    JelkAppLogger& logger() const { return *logger_; }
    bool isPresented() const { return sheet_ != nullptr; }
    // The open sheet; nothing while closed.
    QDialog* sheet() const { return sheet_; }
    void presentSheet();

private:
    std::string appName_;
    JelkAppVersion version_;
    JelkAppLogger* logger_;
    JelkProductPalette palette_;
    JelkLanguage language_;
    QAbstractButton* badge_;
    QPointer<QDialog> sheet_;
};
