#pragma once

#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkReleaseLogReader.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkAppVersion.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;
class JelkButton;

// What the version and logs view shows; made anew with each view.
struct JelkVersionAndLogsUIState {
    std::vector<JelkReleaseLogRecord> releases;
    std::vector<JelkLogEntry> entries;
    JelkLogLevel selectedMinLevel = JelkLogLevel::debug;
    bool copiedToast = false;
};

// The application's version, its release history (newest first) and the newest entries of its runtime log with a
// level filter, refresh, copy, the log folder and clear, in one scrolling column. With a close action it is a sheet:
// the palette's ground behind it and a header row with the emblem, the title and a close button (Escape). Every
// outside text (release notes, log lines) is shown as plain text. Loads when it comes on screen and on the user's
// actions only. Main-thread only.
class JelkVersionAndLogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int entryLimit = 120;
    static constexpr int copyLimit = 250;

    JelkVersionAndLogsView(std::string appName, JelkAppVersion version, JelkAppLogger& logger,
                           JelkProductPalette palette, JelkLanguage language,
                           std::vector<JelkReleaseLogRecord> fallbackReleases, std::function<void()> onClose,
                           QWidget* parent = nullptr);

    const JelkVersionAndLogsUIState& uiState() const { return uiState_; }

    // The release records of the program for an application, newest first: the release log built into the
    // program, else the one in its data folder. Replaceable, for tests.
    static std::function<std::vector<JelkReleaseLogRecord>(const std::string& appName)>& bundledReleaseLoader();

    // The time column of a log timestamp: up to 8 characters after the first "T", else its first 8.
    static QString timeColumnText(const std::string& timestamp);

    // The user's actions, as the buttons run them.
    void reloadAll();
    void reloadEntries();
    void selectLevel(JelkLogLevel level);
    void copyEntries();
    void clearEntries();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeSummaryCard();
    QWidget* makeReleaseCard();
    QWidget* makeLogsCard();
    void rebuildReleases();
    void rebuildEntries();
    QString text(const char* english, const char* turkish) const;

    std::string appName_;
    JelkAppVersion version_;
    JelkAppLogger& logger_;
    JelkProductPalette palette_;
    JelkLanguage language_;
    std::vector<JelkReleaseLogRecord> fallbackReleases_;
    std::function<void()> onClose_;
    JelkVersionAndLogsUIState uiState_;

    QVBoxLayout* releaseRows_ = nullptr;
    QVBoxLayout* entryRows_ = nullptr;
    std::vector<QAbstractButton*> levelButtons_;
    JelkButton* copyButton_ = nullptr;
};
