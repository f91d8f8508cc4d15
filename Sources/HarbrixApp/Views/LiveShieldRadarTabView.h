#pragma once

// The studio's Live Radar tab: the posture and mode cards, the filter bar and the live list of connections, one row
// per socket or one expandable row per application.
//
// The list is a QListView on LiveRadarListModel, drawn by LiveRadarRowDelegate. Each capture is applied to the model
// in place: rows are identified by key (the flow's id, the application's grouping key), so that scroll position,
// hover, selection and expanded applications stay where they were, and only rows whose shown values changed are
// rebuilt. The tab reads the view model and calls its actions; it keeps no copy of its state beyond what the rows
// draw.
//
// Split over three files: LiveShieldRadarTabView.cpp (the tab), LiveShieldRadarRows.cpp (grouping, row texts, the
// list model and its delegate) and LiveShieldRadarCards.cpp (the two cards and their small controls).

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QLineEdit;
class QListView;
class QStackedLayout;
class QToolButton;
class QHBoxLayout;
class JelkButton;

// Grouping by application

// One application of the grouped list: the flows that share a grouping key, summed up.
struct GroupedAppBucket {
    std::string id; // the grouping key
    std::string displayName;
    std::string processName;
    std::string bundleIdentifier;
    std::string executablePath;
    CodeSignatureInfo signature;
    std::vector<BrixConnectionFlow> flows; // in the order of the filtered list
    double bytesInPerSec = 0;              // each process counted once, with its first flow's rate
    double bytesOutPerSec = 0;
    int blockedCount = 0;
    int threatCount = 0;
};

namespace LiveRadar {

// The bundle identifier, else the executable path, else the process name, exactly as they stand.
const std::string& groupingKey(const BrixConnectionFlow& flow);
// The flows gathered per grouping key, each bucket summed up, then ordered by bucketComesBefore.
std::vector<GroupedAppBucket> groupedAppBuckets(const std::vector<BrixConnectionFlow>& flows);
// More blocked flows first, then more tracker flows, then a combined rate larger by more than 128 B/s, then more
// flows. Rates within 128 B/s of each other count as equal, so this comparison is not transitive.
bool bucketComesBefore(const GroupedAppBucket& a, const GroupedAppBucket& b);
// Orders the buckets by bucketComesBefore with a stable insertion sort. std::sort and std::stable_sort need a
// strict weak order and may crash or scramble the list without one; insertion sort only ever compares neighbours
// while moving one element left, so it ends, and gives the same order for the same input, whatever the comparison.
void orderBuckets(std::vector<GroupedAppBucket>& buckets);

// "PID 812 · LISTEN": the socket state as captured ("LISTEN" for a listening port, "ESTABLISHED" for a connection
// accepted on it).
std::string processLine(const BrixConnectionFlow& flow);
// The remote end, "api.segment.io:443"; for a connection made to this machine, followed by the local port it
// arrived on: "127.0.0.1:51476 → :8765".
std::string endpointText(const BrixConnectionFlow& flow);
// "Amsterdam, NL · Wikimedia".
std::string placeText(const BrixConnectionFlow& flow);
// A flow row's rates, "↓48.0 KB/s ↑3.2 KB/s", only above 64 B/s combined.
std::optional<std::string> flowRatesText(double bytesIn, double bytesOut);
// An application row's rates, "↓ 48.0 KB/s · ↑ 3.2 KB/s", only above 10 B/s combined.
std::optional<std::string> bucketRatesText(double bytesIn, double bytesOut);
// "1 flow", "3 flows" / "1 akış", "3 akış".
std::string flowCountText(std::size_t count, JelkLanguage language);
// "2 blocked" in every language; none for 0.
std::optional<std::string> blockedBadgeText(int count);
// "Block 3 Trackers" / "3 Takipçiyi Engelle".
std::string trackerButtonText(std::size_t count, JelkLanguage language);
// "3 Pending" / "3 Bekleyen".
std::string pendingButtonText(std::size_t count, JelkLanguage language);
std::string groupingToggleText(bool grouped, JelkLanguage language);
std::string groupingToggleSymbol(bool grouped);
std::string searchPlaceholder(JelkLanguage language);
std::string emptyStateText(JelkLanguage language);

QColor trustTint(SignatureTrustStatus status, const QColor& accent);
QColor verdictTint(const ConnectionVerdict& verdict, const QColor& accent);
// Danger below 55, warning to 79, the accent from 80.
QColor scoreTint(std::int64_t score, const QColor& accent);

struct PillLook {
    QColor label;
    QColor fill;
    QFont::Weight weight = QFont::Medium;
    friend bool operator==(const PillLook&, const PillLook&) = default;
};
// A mode button: plain when not active, white on danger for active lockdown, dark on nearly white otherwise.
PillLook modePillLook(FirewallOperationMode mode, bool active);
// A scope chip: dark semibold on nearly white when selected, medium text on surface2 otherwise.
PillLook chipLook(bool selected);

struct ContextBadge {
    std::string symbol;
    std::string text;
    QColor tint;
};
// The lock in the accent with a VPN up, else the Wi-Fi symbol; the network's name when known, else the interface.
ContextBadge networkBadge(const NetworkEnvironmentSnapshot& network, const QColor& accent,
                          JelkLanguage language = JelkLanguage::en);
// "Hotspot" on an expensive network only.
std::optional<ContextBadge> hotspotBadge(const NetworkEnvironmentSnapshot& network);
// The active profile's symbol and name; "shield.fill" and "Default" without one.
std::pair<std::string, std::string> profileLabel(const std::optional<FirewallProfile>& profile,
                                                 JelkLanguage language = JelkLanguage::en);

} // namespace LiveRadar

// Presentation state

// The tab's own state: which applications are expanded, by grouping key. Keys of applications that left the list
// stay, so an application that returns comes back expanded.
class LiveRadarUIState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::set<std::string>& expandedAppKeys() const { return expandedAppKeys_; }
    bool isExpanded(const std::string& key) const { return expandedAppKeys_.contains(key); }
    // Removes the key when present, inserts it otherwise.
    void toggleExpanded(const std::string& key);

signals:
    void expandedAppKeysChanged();

private:
    std::set<std::string> expandedAppKeys_;
};

// List model

// One row of the live list, with the texts it draws (outside text already made plain).
struct LiveRadarRow {
    enum class Kind { flow, app, appFlow };
    Kind kind = Kind::flow;
    std::string key;    // identity across captures
    std::string flowID; // flow rows: the flow; application rows: the bucket's first flow
    std::string bucketID;
    std::string iconPath;
    std::string iconBundleID;
    SignatureTrustStatus trust = SignatureTrustStatus::unknown;
    QString name;
    QString trustLabel;
    // Flow rows.
    QString processLine;
    QString endpoint;
    QString service;
    QString place;
    QString rates;  // empty: not shown
    QString threat; // empty: no threat category
    QString verdictBadge;
    ConnectionVerdict verdict;
    // What the kernel does with the connection, beside the verdict (empty: nothing to add), and whether it differs
    // from the verdict.
    BrixFlowKernelEnforcement kernelTruth = BrixFlowKernelEnforcement::unknown;
    QString kernelBadge;
    bool kernelWarns = false;
    bool inbound = false;
    // Application rows.
    QString countText;
    QString blockedBadge; // empty: nothing blocked
    bool expanded = false;
    bool hasFlows = false;
    // A divider under the row: every flat row, a collapsed application, the last flow of an expanded one.
    bool dividerBelow = true;
    // What the row was built from, to tell whether a new capture changed it.
    BrixConnectionFlow source;
    std::size_t flowCount = 0;
    double bytesIn = 0;
    double bytesOut = 0;
    int blockedCount = 0;
};

class LiveRadarListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int keyRole = Qt::UserRole + 1;

    explicit LiveRadarListModel(QObject* parent = nullptr);

    JelkLanguage language() const { return language_; }
    // Rows are rebuilt in the new language at the next apply.
    void setLanguage(JelkLanguage language);
    // What the kernel does with each connection; a flow row whose connection it now tells otherwise is rebuilt at
    // the next apply.
    void setKernelTruth(std::shared_ptr<const BrixKernelTruth> truth);

    // The flat list, applied in place (see the header comment). The flows are read during the call only: the rows
    // keep what they show.
    void applyFlows(const std::vector<const BrixConnectionFlow*>& flows);
    void applyFlows(const std::vector<BrixConnectionFlow>& flows);
    // The grouped list: one row per application, followed by its flows when its key is in `expanded`.
    void applyBuckets(const std::vector<GroupedAppBucket>& buckets, const std::set<std::string>& expanded);
    // The flat list built from nothing, as a reset: what applyFlows saves.
    void rebuildFlows(const std::vector<BrixConnectionFlow>& flows);

    const LiveRadarRow& rowAt(int row) const { return *rows_.at(static_cast<std::size_t>(row)); }
    // The row with this key, or -1.
    int rowOfKey(const std::string& key) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // What one row shows. Its key is a view into sourceKeys_, so that a capture's thousands of keys cost no
    // allocation each; a row made from it keeps a copy.
    struct Source {
        LiveRadarRow::Kind kind;
        std::string_view key;
        const BrixConnectionFlow* flow = nullptr;
        const GroupedAppBucket* bucket = nullptr;
        bool expanded = false;
        bool dividerBelow = true;
    };
    // Collects sources: each key's text goes to sourceKeys_, and the views are made once all are in.
    class SourceList {
    public:
        explicit SourceList(std::string& keys, std::size_t expected = 0) : keys_(keys) {
            keys_.clear();
            sources_.reserve(expected);
            extents_.reserve(expected);
        }
        // Appends the key's text in parts (joined), then the source.
        template <typename... Parts> void add(Source source, const Parts&... parts) {
            const std::size_t start = keys_.size();
            (keys_.append(parts), ...);
            source.key = {};
            sources_.push_back(source);
            extents_.emplace_back(start, keys_.size() - start);
        }
        std::vector<Source> finish() &&;

    private:
        std::string& keys_;
        std::vector<Source> sources_;
        std::vector<std::pair<std::size_t, std::size_t>> extents_;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    void apply(std::vector<Source> sources);
    std::unique_ptr<LiveRadarRow> makeRow(const Source& source) const;
    bool isCurrent(const LiveRadarRow& row, const Source& source) const;
    // A flow row whose flow changed only in its rates, which showRates brings up to date.
    bool onlyRatesChanged(const LiveRadarRow& row, const Source& source) const;
    static void showRates(LiveRadarRow& row, const BrixConnectionFlow& flow);
    // What the kernel does with the flow, as the truth set last tells it (unknown before any was set).
    BrixFlowKernelEnforcement kernelTruthOf(const BrixConnectionFlow& flow) const;
    // Whether the row still says what the kernel does with the flow.
    bool kernelTruthStands(const LiveRadarRow& row, const BrixConnectionFlow& flow) const;
    std::vector<Source> flowSources(const std::vector<const BrixConnectionFlow*>& flows);

    // Rows stay where they are in memory while the list moves around them.
    std::vector<std::unique_ptr<LiveRadarRow>> rows_;
    std::unordered_map<std::string, int, KeyHash, std::equal_to<>> rowOfKey_;
    std::string sourceKeys_; // the texts of the last sources' keys
    JelkLanguage language_ = JelkLanguage::en;
    std::shared_ptr<const BrixKernelTruth> kernelTruth_;
    bool languageChanged_ = false;
    // Another truth was set: at the next apply each flow row is told again, and built anew only when its changed.
    bool kernelTruthChanged_ = false;
};

// Row delegate

enum class LiveRadarRowAction { allowDomain, blockDomain, customRule, toggleExpanded, allowApp, blockApp };

// Where the parts of a row go inside its rectangle.
struct LiveRadarRowGeometry {
    QRect icon;
    QRect identity;
    QRect endpoint;
    QRect badge;
    QRect kernelBadge;          // flow rows: beside the verdict, empty when the row has nothing to add
    QRect toggle;               // application rows: the part of the header that expands it
    std::vector<QRect> buttons; // flow rows: allow, block, custom rule; application rows: allow all, block all
    std::vector<LiveRadarRowAction> actions;
};

class LiveRadarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    LiveRadarRowDelegate(BrixStudioViewModel& viewModel, QColor accent, QObject* parent = nullptr);

    static constexpr int flowRowHeight = 46;
    static constexpr int appRowHeight = 50;
    static constexpr int appFlowIndent = 22;

    // The geometry the delegate paints and hit-tests with.
    LiveRadarRowGeometry geometry(const LiveRadarRow& row, const QRect& rect) const;
    // The buttons Tab reaches in a row, in reading order, with where each is drawn: an application row's expand
    // chevron, then the row's buttons.
    std::vector<std::pair<LiveRadarRowAction, QRect>> keyboardButtons(const LiveRadarRow& row, const QRect& rect) const;
    // The tool tip of a row's button, as rich text.
    QString tooltip(const LiveRadarRow& row, LiveRadarRowAction action) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void actionTriggered(const QModelIndex& index, LiveRadarRowAction action);

private:
    void paintFlowRow(QPainter& painter, const LiveRadarRow& row, const QRect& rect) const;
    void paintAppRow(QPainter& painter, const LiveRadarRow& row, const QRect& rect) const;
    QRect trustSymbolRect(const LiveRadarRow& row, const QRect& identity) const;
    int badgeWidth(const LiveRadarRow& row) const;

    QPointer<BrixStudioViewModel> viewModel_;
    QColor accent_;
};

// Small controls of the tab

// A button drawn as a pill or capsule: an optional symbol and a text in one colour, on a fill.
class LiveRadarPill : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { capsule, rounded8 };
    LiveRadarPill(const QString& text, Shape shape, QWidget* parent = nullptr);
    void setLook(QColor label, QColor fill, QFont::Weight weight, double fontSize = 12);
    void setSymbolName(std::string name) {
        if (name == symbolName_) {
            return;
        }
        symbolName_ = std::move(name);
        updateGeometry();
        update();
    }
    QColor labelColor() const { return label_; }
    QColor fillColor() const { return fill_; }
    QFont::Weight weight() const { return weight_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
    std::string symbolName_;
    QColor label_;
    QColor fill_;
    QFont::Weight weight_ = QFont::Medium;
    double fontSize_ = 12;
};

// A non-interactive capsule: an optional symbol in its tint and a text, on a fill.
class LiveRadarBadge : public QWidget {
    Q_OBJECT
public:
    explicit LiveRadarBadge(QWidget* parent = nullptr);
    void setContent(std::string symbol, QColor symbolTint, const QString& text, QColor textColor, QFont font,
                    QColor fill);
    QString text() const { return text_; }
    std::string symbolName() const { return symbol_; }
    QColor symbolTint() const { return tint_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QColor tint_;
    QString text_;
    QColor textColor_;
    QFont font_;
    QColor fill_;
};

// The posture card: the privacy score as a ring and the four counters, drawn in one piece.
class LiveRadarPostureCard : public QWidget {
    Q_OBJECT
public:
    LiveRadarPostureCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    // The four counters as shown: label and value, in order.
    std::vector<std::pair<QString, QString>> counters() const;
    QString title() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<BrixStudioViewModel> viewModel_;
    QColor accent_;
};

// The tab

class LiveShieldRadarTabView : public QWidget {
    Q_OBJECT
public:
    LiveShieldRadarTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    LiveRadarUIState& uiState() { return *uiState_; }
    LiveRadarListModel& listModel() { return *model_; }
    LiveRadarRowDelegate& rowDelegate() { return *delegate_; }
    QListView* listView() const { return list_; }
    bool showsEmptyState() const;
    QString emptyStateText() const;
    QLineEdit* searchField() const { return search_; }
    const std::vector<LiveRadarPill*>& scopeChips() const { return chips_; }
    LiveRadarPill* trackerButton() const { return tracker_; }
    JelkButton* groupingToggle() const { return groupingToggle_; }
    JelkButton* refreshButton() const { return refresh_; }
    LiveRadarBadge* countBadge() const { return count_; }
    LiveRadarPostureCard* postureCard() const { return posture_; }
    const std::vector<LiveRadarPill*>& modeButtons() const { return modeButtons_; }
    QToolButton* profileMenuButton() const { return profileMenu_; }
    LiveRadarBadge* networkBadge() const { return network_; }
    LiveRadarBadge* hotspotBadge() const { return hotspot_; }
    LiveRadarPill* pendingButton() const { return pending_; }

    // Brings the queued alerts back: reassigns the queue, which the alert panel follows, and hands it to the
    // prompt-change hook when one is installed.
    void reopenPendingAlerts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildFilterBar();
    QWidget* buildModeCard();
    void renderList();
    void renderFilterBar();
    void renderCards();
    void performRowAction(const QModelIndex& index, LiveRadarRowAction action);
    // The current flow of the live list with this id (the row's copy when the capture no longer holds it).
    BrixConnectionFlow currentFlow(const LiveRadarRow& row) const;

    BrixStudioViewModel& viewModel_;
    QColor accent_;
    LiveRadarUIState* uiState_;
    LiveRadarListModel* model_;
    LiveRadarRowDelegate* delegate_;
    QListView* list_ = nullptr;
    QStackedLayout* listStack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    class QLabel* emptyText_ = nullptr;
    QLineEdit* search_ = nullptr;
    std::vector<LiveRadarPill*> chips_;
    LiveRadarPill* tracker_ = nullptr;
    JelkButton* groupingToggle_ = nullptr;
    JelkButton* refresh_ = nullptr;
    LiveRadarBadge* count_ = nullptr;
    LiveRadarPostureCard* posture_ = nullptr;
    std::vector<LiveRadarPill*> modeButtons_;
    QToolButton* profileMenu_ = nullptr;
    LiveRadarBadge* network_ = nullptr;
    LiveRadarBadge* hotspot_ = nullptr;
    LiveRadarPill* pending_ = nullptr;
};
