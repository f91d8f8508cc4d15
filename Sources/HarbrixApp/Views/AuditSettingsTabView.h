#pragma once

// The studio's audit and settings tab: the audit log with its search, CSV and Markdown exports and delete; the
// product's preferences (automatic allowances, alert sound, notifications, taskbar icon, tray start, launch at login,
// interface language); and the kit's version, release-history and runtime-log view. Everything it shows is read
// from the view model at each change, except whether the application starts at login, which the tab's own
// AuditSettingsUIState reads from the autostart entry once, when the tab is built.

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkReleaseLogReader.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

class BrixStudioViewModel;
class JelkLanguagePicker;
class JelkVersionAndLogsView;
class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;

// The tab's presentation state, made with the tab and gone with it, so each visit reads the autostart entry afresh.
struct AuditSettingsUIState {
    AuditSettingsUIState();
    // Set only after the autostart entry was written or removed successfully.
    bool launchAtLogin;
};

namespace AuditSettingsTab {

// The list shows at most this many of the filtered events, newest first; the header counts them all.
inline constexpr std::size_t shownEventLimit = 150;

// The endpoint, followed by ":" and the port when it is known; an address that itself holds colons (IPv6) is put
// in square brackets first, as the live list writes it, so the port cannot be read as part of the address.
QString endpointText(const FirewallAuditEvent& event);
// "HH:mm:ss" in the local time zone.
QString timeText(jelk::TimePoint timestamp);

// One switch of the preferences card bound to a settings flag.
struct SettingToggle {
    bool BrixSettings::*field;
    std::string_view titleEN;
    std::string_view titleTR;
};
// The six flags with a switch, in the order the card shows them.
const std::array<SettingToggle, 6>& settingToggles();

} // namespace AuditSettingsTab

// The rows of the audit list: the first shownEventLimit of the view model's filtered events.
class AuditEventListModel final : public QAbstractListModel {
public:
    enum Role { EventRole = Qt::UserRole + 1 };
    explicit AuditEventListModel(QObject* parent = nullptr);
    void setEvents(std::vector<FirewallAuditEvent> events, JelkLanguage language);
    const std::vector<FirewallAuditEvent>& events() const { return events_; }
    JelkLanguage language() const { return language_; }
    // The verdict column's width for the language.
    double verdictColumnWidth() const { return verdictWidth_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<FirewallAuditEvent> events_;
    JelkLanguage language_ = JelkLanguage::en;
    double verdictWidth_ = 0;
};

// Draws one audit row: time, verdict badge (with a mark when the line says what the kernel did with the connection),
// process, endpoint, region and rule, on a rounded panel.
class AuditEventRowDelegate final : public QStyledItemDelegate {
public:
    AuditEventRowDelegate(const AuditEventListModel& model, QColor accent, QObject* parent = nullptr);
    static constexpr int rowHeight = 22;
    static constexpr int rowSpacing = 4;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Whether a rule is for one program (the view model's isProgramRule), for the tooltip of the mark beside the
    // verdict that tells what the kernel did; none: no rule is.
    std::function<bool(const std::optional<JelkUUID>&)> isProgramRule;

private:
    const AuditEventListModel& model_;
    QColor accent_;
};

// A switch followed by its title; the whole row is the click target. A click leaves the state alone: the owner
// sets it from the view model (or, for launch at login, from the outcome of the change).
class SettingsToggleButton final : public QAbstractButton {
public:
    explicit SettingsToggleButton(QColor accent, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    QColor accent_;
};

class AuditSettingsTabView final : public QWidget {
public:
    static constexpr int versionViewHeight = 640;

    AuditSettingsTabView(BrixStudioViewModel& viewModel, std::vector<JelkReleaseLogRecord> fallbackReleases,
                         QColor accent, QWidget* parent = nullptr);

    const AuditSettingsUIState& uiState() const { return uiState_; }

    // The user's actions, as the controls run them.
    // Asks for confirmation through the view model's confirmer and deletes the audit log only on yes.
    void deleteAuditLog();
    void setLaunchAtLogin(bool enabled);

    QLabel* auditTitle() const { return auditTitle_; }
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* csvButton() const { return csv_; }
    QAbstractButton* markdownButton() const { return markdown_; }
    QAbstractButton* trashButton() const { return trash_; }
    QListView* list() const { return list_; }
    AuditEventListModel* model() const { return model_; }
    QLabel* emptyLabel() const { return empty_; }
    // In the order of AuditSettingsTab::settingToggles().
    const std::vector<SettingsToggleButton*>& settingSwitches() const { return settingSwitches_; }
    SettingsToggleButton* launchAtLoginSwitch() const { return launchAtLogin_; }
    JelkLanguagePicker* languagePicker() const { return languagePicker_; }
    JelkVersionAndLogsView* versionView() const { return versionView_; }

private:
    QWidget* makeAuditCard(QColor accent);
    QWidget* makePreferencesCard(QColor accent);
    void refreshTexts();
    void refreshEvents();
    void refreshSettings();
    // Settings changes reach the view model after the control's own handler returned: a new language makes the
    // studio build this tab anew, which must not happen while one of its controls is still handling the click.
    void postSettingsChange(std::function<void(BrixSettings&)> change);
    // The language picker's choice, which keeps "system" stored when the system entry was chosen.
    void chooseLanguage(JelkLanguage chosen);

    BrixStudioViewModel& viewModel_;
    AuditSettingsUIState uiState_;

    QLabel* auditTitle_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAbstractButton* csv_ = nullptr;
    QAbstractButton* markdown_ = nullptr;
    QAbstractButton* trash_ = nullptr;
    QListView* list_ = nullptr;
    AuditEventListModel* model_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* preferencesTitle_ = nullptr;
    std::vector<SettingsToggleButton*> settingSwitches_;
    SettingsToggleButton* launchAtLogin_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    QLabel* hotkeys_ = nullptr;
    JelkLanguagePicker* languagePicker_ = nullptr;
    JelkVersionAndLogsView* versionView_ = nullptr;
};
