#pragma once

// The studio's App Trust tab: the applications that hold connections now, one row each, and the selected one's
// package signature, listening ports and remote hosts with one-click actions on it.
//
// The list is a QListView on AppTrustListModel, drawn by AppTrustRowDelegate; the detail card holds
// AppTrustDetailPane in a scroll area. The tab keeps only its selection (by key) and search text in AppTrustUIState;
// everything else is read from the view model on every render, and every button is one view-model call.
//
// Split over two files: AppTrustInspectorTabView.cpp (the texts, the list and the tab) and
// AppTrustDetailPane.cpp (the detail pane).

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QStyledItemDelegate>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class BrixStudioViewModel;
class JelkButton;
class LiveRadarBadge;
class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace AppTrust {

// The applications whose display name, bundle identifier, team or executable path contains the search text
// (trimmed of white space and line breaks, lower-cased without a locale), in the list's order; every application
// when the trimmed text is empty. The pointers are valid until `apps` is next assigned.
std::vector<const ObservedAppProfile*> filteredApps(const std::vector<ObservedAppProfile>& apps,
                                                    std::string_view searchText);

// The application whose key is the stored one, else the first listed one; none for an empty list. Never changes the
// stored key, so a selection hidden by the search or gone for a capture comes back as soon as it is listed again.
const ObservedAppProfile* selectedApp(const std::vector<const ObservedAppProfile*>& filtered,
                                      const std::optional<std::string>& selectedKey);

// The second line at a row's right edge.
struct TrafficLine {
    enum class Kind { rates, listening };
    Kind kind = Kind::rates;
    std::string text;
    friend bool operator==(const TrafficLine&, const TrafficLine&) = default;
};
// Both rates, "↓48.0 KB/s ↑3.2 KB/s", above 64 B/s combined; else "2 listen" / "2 dinleyen" with listening ports; else
// none.
std::optional<TrafficLine> trafficLine(const ObservedAppProfile& app, JelkLanguage language = JelkLanguage::en);
// "3 out" / "3 giden".
std::string outboundText(const ObservedAppProfile& app, JelkLanguage language = JelkLanguage::en);

// The bundle identifier, else the process name.
std::string subtitle(const ObservedAppProfile& app);
// The lowest process id, the one the process actions act on; none without one.
std::optional<std::int32_t> actionPID(const ObservedAppProfile& app);

// One line of the signature card.
struct MetaLine {
    std::string label;
    std::string value;
    friend bool operator==(const MetaLine&, const MetaLine&) = default;
};
// Executable path, signing id, team, CDHash, hardened runtime, authority chain and process ids, empty values shown
// as an em dash (the process ids excepted). A team is empty for the distribution's own packages and for local ones
// alike, so an empty team names no vendor either.
std::vector<MetaLine> signatureLines(const ObservedAppProfile& app, JelkLanguage language);

// ":443 (HTTPS)".
std::string portChipText(std::int64_t port);
// "Active Remote Hosts (45)": the count of every host, though only the first hostChipLimit are shown.
std::string hostsTitle(std::size_t count, JelkLanguage language);
inline constexpr std::size_t hostChipLimit = 30;

std::string searchPlaceholder(JelkLanguage language);
std::string emptyDetailText(JelkLanguage language);

} // namespace AppTrust

// The tab's own state: the selected application's key and the search text. Lives as long as the tab's view.
class AppTrustUIState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<std::string>& selectedAppKey() const { return selectedAppKey_; }
    void setSelectedAppKey(std::optional<std::string> key);
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string text);

signals:
    void changed();

private:
    std::optional<std::string> selectedAppKey_;
    std::string searchText_;
};

// The listed applications, copied at each render, and which one is highlighted.
class AppTrustListModel final : public QAbstractListModel {
public:
    static constexpr int keyRole = Qt::UserRole + 1;
    using QAbstractListModel::QAbstractListModel;

    // Keeps the rows (and so the scroll position) when the same keys come back in the same order; a new order lays
    // the rows out again by key, so a pressed or current row follows its application.
    void setApps(std::vector<ObservedAppProfile> apps, std::optional<std::string> highlightedKey,
                 JelkLanguage language);
    const ObservedAppProfile& appAt(int row) const { return apps_.at(static_cast<std::size_t>(row)); }
    bool isHighlighted(int row) const;
    JelkLanguage language() const { return language_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ObservedAppProfile> apps_;
    std::optional<std::string> highlightedKey_;
    JelkLanguage language_ = JelkLanguage::en;
};

class AppTrustRowDelegate final : public QStyledItemDelegate {
public:
    AppTrustRowDelegate(BrixStudioViewModel& viewModel, QColor accent, QObject* parent = nullptr);
    static constexpr int rowHeight = 46;
    static constexpr int rowSpacing = 6;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    BrixStudioViewModel& viewModel_;
    QColor accent_;
};

// The selected application: header with the trust badge, the actions, the signature card, the listening ports and
// the remote hosts. Shows whatever application it was last given; each button is one view-model call on it.
class AppTrustDetailPane final : public QWidget {
public:
    AppTrustDetailPane(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    // Redraws only what changed, so a capture that changes nothing shown leaves a text selection alone.
    void render(const ObservedAppProfile& app);

    const ObservedAppProfile& app() const { return app_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    LiveRadarBadge* trustBadge() const { return badge_; }
    JelkButton* allowButton() const { return allow_; }
    JelkButton* blockButton() const { return block_; }
    JelkButton* freezeButton() const { return freeze_; }
    JelkButton* inspectButton() const { return inspect_; }
    JelkButton* firewallButton() const { return firewall_; }
    JelkButton* networkAppButton() const { return networkApp_; }
    // The signature card's lines as shown.
    std::vector<AppTrust::MetaLine> shownSignatureLines() const;
    QWidget* portsCard() const { return portsCard_; }
    std::vector<QString> portChips() const;
    QLabel* hostsTitle() const { return hostsTitle_; }
    std::vector<QString> hostChips() const;
    QLabel* noHostsLabel() const { return noHosts_; }

private:
    void renderChips(QWidget* holder, std::vector<QString>& shown, std::vector<QString> texts, bool ports);

    BrixStudioViewModel& viewModel_;
    QColor accent_;
    ObservedAppProfile app_;
    std::optional<JelkLanguage> renderedLanguage_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    LiveRadarBadge* badge_;
    JelkButton* allow_;
    JelkButton* block_;
    JelkButton* freeze_;
    JelkButton* inspect_;
    JelkButton* firewall_;
    JelkButton* networkApp_;
    QLabel* signatureTitle_;
    std::vector<QLabel*> metaLabels_;
    std::vector<QLabel*> metaValues_;
    QWidget* portsCard_;
    QLabel* portsTitle_;
    QWidget* portChipHolder_;
    std::vector<QString> portChips_;
    QLabel* hostsTitle_;
    QWidget* hostChipHolder_;
    std::vector<QString> hostChips_;
    QLabel* noHosts_;
};

class AppTrustInspectorTabView final : public QWidget {
    Q_OBJECT
public:
    AppTrustInspectorTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    AppTrustUIState& uiState() { return *uiState_; }
    QLineEdit* searchField() const { return search_; }
    QListView* listView() const { return list_; }
    AppTrustListModel& listModel() { return *model_; }
    AppTrustDetailPane* detailPane() const { return detail_; }
    bool showsEmptyDetail() const;
    QString emptyDetailText() const;

private:
    void render();

    BrixStudioViewModel& viewModel_;
    QColor accent_;
    AppTrustUIState* uiState_;
    AppTrustListModel* model_;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    QStackedLayout* detailStack_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    AppTrustDetailPane* detail_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QWidget* emptyState_ = nullptr;
};
