#pragma once

// The studio's rules and profiles tab: context profiles, privacy packs and the .lsrules exchange on the left; the
// dry-run rule tester above the rules list on the right. Everything the tab shows comes from the view model, except
// the tester's inputs and the new-profile form, which live in the tab's own RuleTesterUIState and start again from
// their defaults whenever the tab is built anew.

#include "HarbrixApp/ViewModels/BrixStudioPipeline.h"
#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"

#include <QAbstractListModel>
#include <QColor>
#include <QDialog>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BrixStudioViewModel;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QVBoxLayout;
class StudioSegmentedPicker;
class StudioSwitch;

// The tab's presentation state: the tester's inputs and last result, and the new-profile form.
struct RuleTesterUIState {
    // A desktop telemetry client of the first curated pack's vendor.
    std::string testProcess = "AdobeGCClient";
    // The first host of the first curated pack.
    std::string testHost = defaultTestHost();
    std::string testPort = "443";
    std::optional<BrixEvaluationResult> testResult;
    bool showNewProfileSheet = false;
    std::string newProfileName;
    std::string newProfileSSIDs;
    FirewallOperationMode newProfileMode = FirewallOperationMode::alert;
    bool newProfileBlockUnsigned = true;
    bool newProfileVPNTrigger = false;
    bool newProfileHotspotTrigger = false;

    static std::string defaultTestHost();
};

namespace RulesTab {

// The custom profile the new-profile form describes (a new id, not built in), or none when the trimmed name is
// empty. SSID patterns: the comma-separated pieces, trimmed, empty ones dropped, in typed order.
std::optional<FirewallProfile> buildCustomProfile(const RuleTesterUIState& form);

// The tester's port: a decimal integer with an optional sign, from 0 to 65535; anything else (letters, spaces,
// numbers out of range) is no port, so that port rules do not match.
std::optional<std::int64_t> testerPort(std::string_view text);

// Blocking verdicts in danger, the pending prompt in warning, allowing ones in the accent.
QColor verdictColor(const ConnectionVerdict& verdict, const QColor& accent);

// The verdict for an outbound TCP connection of `process` to `host` (as both address and host name) and the port
// text, with an unknown signature, over the compiled rules.
BrixEvaluationResult evaluateTest(const BrixCompiledRuleSet& rules, const RuleTesterUIState& inputs,
                                  const BrixSettings& settings, const std::optional<FirewallProfile>& activeProfile,
                                  jelk::TimePoint now);

} // namespace RulesTab

// The rows of the rules list: the view model's filtered rules, as pointers into the shared lists they come from
// (never copies of the rules). A new set of rows changes the model by row: rows that stay are kept, a rule that
// changed sends its row's change, and only the rows between the first and the last difference are removed and
// inserted, so that a list of many thousands of rules is not rebuilt for one edit.
class BrixRuleListModel final : public QAbstractListModel {
public:
    using Rows = std::vector<const BrixRule*>;
    // How new rows differ from the shown ones: rows [head, head + removed) give way to new rows [head, head +
    // inserted); `changed` are the new positions of kept rows whose rule changed, ascending.
    struct Change {
        std::size_t head = 0;
        std::size_t removed = 0;
        std::size_t inserted = 0;
        std::vector<int> changed;
    };
    // Rule id -> row, sorted by id.
    using RowIndex = std::vector<std::pair<JelkUUID, int>>;

    enum Role { RuleRole = Qt::UserRole + 1 };
    explicit BrixRuleListModel(QObject* parent = nullptr);
    // `rows` point into `userRules` and `packRules`, which the model keeps while it shows them.
    void setRows(BrixSharedRules userRules, BrixSharedRules packRules, Rows rows, JelkLanguage language);
    // The same with the change from the shown rows and the new rows' index made beforehand (on a worker thread);
    // `change` must be changeBetween(rows(), rows).
    void setRows(BrixSharedRules userRules, BrixSharedRules packRules, Rows rows, JelkLanguage language,
                 const Change& change, RowIndex rowIndex);
    // Reads only the rows and their rules: any thread, while the lists they point into are kept.
    static Change changeBetween(const Rows& oldRows, const Rows& newRows);
    static RowIndex rowIndexOf(const Rows& rows);
    // The rows of these rules changed without a change of the list (their hit counts).
    void rulesChangedInPlace(const std::vector<JelkUUID>& ruleIDs);
    // The hit count a row shows: by default the rule's own.
    void setHitCount(std::function<std::int64_t(const BrixRule&)> hitCount) { hitCount_ = std::move(hitCount); }
    std::int64_t hitCount(const BrixRule& rule) const { return hitCount_ ? hitCount_(rule) : rule.hitCount; }
    // The rule of a row; null outside the rows.
    const BrixRule* ruleAt(int row) const;
    const Rows& rows() const { return rows_; }
    const BrixSharedRules& userRules() const { return userRules_; }
    const BrixSharedRules& packRules() const { return packRules_; }
    JelkLanguage language() const { return language_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    BrixSharedRules userRules_;
    BrixSharedRules packRules_;
    Rows rows_;
    // Made on first use after the rows changed, unless it came with them.
    RowIndex rowOfRule_;
    std::function<std::int64_t(const BrixRule&)> hitCount_;
    JelkLanguage language_ = JelkLanguage::en;
};

// What the rules list shows for one state of the view model: the user's rules, then the enabled packs' rules, kept
// by profile and search text as BrixStudioViewModel::filteredRules() keeps them.
struct BrixRuleListQuery {
    BrixSharedRules userRules;
    BrixSharedRules packRules;
    std::optional<JelkUUID> profile;
    std::string search; // normalised
};

namespace BrixRuleListRows {
// The rows for `query`, pointing into its lists. `userSearchText` is the user rules' search text when one was made
// for that list (searches then scan it); reads only the query's lists, so any thread may run it.
BrixRuleListModel::Rows rows(const BrixRuleListQuery& query, const BrixStudioPipeline::RuleSearchText* userSearchText);
} // namespace BrixRuleListRows

// Draws one rule row and answers clicks on its switch and buttons.
class BrixRuleRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { none, toggle, edit, remove };
    BrixRuleRowDelegate(const BrixRuleListModel& model, QColor accent, QObject* parent = nullptr);

    static constexpr int rowHeight = 56;
    // The parts Tab reaches in a user rule's row, in order.
    static constexpr std::array<Part, 3> keyboardParts{Part::toggle, Part::edit, Part::remove};
    // Where the parts of a row lie within its rectangle; user rules only have edit and remove.
    static QRect partRect(const QRect& row, Part part);
    Part partAt(const QRect& row, const QPoint& point, const BrixRule& rule) const;

    // The texts of a row.
    static QString badgeText(BrixRuleAction action, JelkLanguage language);
    static QString scopeText(const BrixRule& rule, JelkLanguage language);
    static QString lifetimeText(const BrixRule& rule, JelkLanguage language);
    static QString hitsText(std::int64_t hitCount);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void toggleRequested(const BrixRule& rule);
    void editRequested(const BrixRule& rule);
    void deleteRequested(const BrixRule& rule);

private:
    const BrixRuleListModel& model_;
    QColor accent_;
};

// The rules list with its search field. Up to synchronousRuleLimit rules the rows follow every change at once; a
// longer list (a blocklist import) is filtered and searched on the view model's background queue, so that the main
// thread only takes the finished rows: the rows shown stay until the newest search's rows arrive, a result that a
// newer search, filter or rule list replaced is dropped, and only one such search runs at a time (the newest waiting
// one follows it).
class RulesListCard final : public QWidget {
public:
    static constexpr std::size_t synchronousRuleLimit = 5000;

    RulesListCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    ~RulesListCard() override;
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* clearFilterButton() const { return clearFilter_; }
    QAbstractButton* newRuleButton() const { return newRule_; }
    QListView* list() const { return list_; }
    BrixRuleListModel* model() const { return model_; }
    BrixRuleRowDelegate* delegate() const { return delegate_; }
    void refresh();
    // Whether rows for an older state are still being made on the background queue.
    bool isSearching() const { return searching_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Search;
    struct Found;
    struct Liveness;
    // What the rows were last asked for.
    struct Asked {
        BrixSharedRules rules;
        std::vector<std::string> packIDs;
        std::optional<JelkUUID> profile;
        std::string search;
        JelkLanguage language = JelkLanguage::en;
        bool operator==(const Asked&) const = default;
    };
    void startSearch(Search search);
    void searchFinished(Found found);

    BrixStudioViewModel& viewModel_;
    // Numbers the states the rows are asked for; only rows for the newest are shown.
    std::uint64_t generation_ = 0;
    std::optional<Asked> lastAsked_;
    bool searching_ = false;
    std::unique_ptr<Search> waiting_;
    // The user rules' search text, for the list it was made from.
    BrixSharedRules searchTextRules_;
    std::shared_ptr<const BrixStudioPipeline::RuleSearchText> searchText_;
    std::shared_ptr<Liveness> liveness_;
    QLineEdit* search_;
    QAbstractButton* clearFilter_;
    QAbstractButton* newRule_;
    QListView* list_;
    BrixRuleListModel* model_;
    BrixRuleRowDelegate* delegate_;
};

class ProfilesCard final : public QWidget {
public:
    ProfilesCard(BrixStudioViewModel& viewModel, RuleTesterUIState& state, QColor accent,
                 std::function<void()> openSheet, QWidget* parent = nullptr);
    void refresh();
    StudioSwitch* autoSwitch() const { return autoSwitch_; }
    QAbstractButton* addButton() const { return add_; }
    // The rows' buttons, in profile order (delete is null for built-in profiles).
    struct RowButtons {
        QAbstractButton* activate;
        QAbstractButton* filter;
        QAbstractButton* remove;
    };
    const std::vector<RowButtons>& rows() const { return rows_; }

private:
    BrixStudioViewModel& viewModel_;
    QColor accent_;
    std::function<void()> openSheet_;
    QLabel* title_;
    StudioSwitch* autoSwitch_;
    QAbstractButton* add_;
    QVBoxLayout* rowsLayout_;
    std::vector<RowButtons> rows_;
};

class PrivacyPacksCard final : public QWidget {
public:
    PrivacyPacksCard(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    void refresh();
    // One switch per pack of the table, in table order.
    const std::vector<StudioSwitch*>& switches() const { return switches_; }

private:
    BrixStudioViewModel& viewModel_;
    QColor accent_;
    QVBoxLayout* rowsLayout_;
    std::vector<StudioSwitch*> switches_;
};

class LSRulesCard final : public QWidget {
public:
    LSRulesCard(BrixStudioViewModel& viewModel, QWidget* parent = nullptr);
    void refresh();
    QAbstractButton* importButton() const { return import_; }
    QAbstractButton* exportButton() const { return export_; }

private:
    BrixStudioViewModel& viewModel_;
    QLabel* description_;
    QAbstractButton* import_;
    QAbstractButton* export_;
};

class RuleTesterCard final : public QWidget {
public:
    RuleTesterCard(BrixStudioViewModel& viewModel, RuleTesterUIState& state, QColor accent, QWidget* parent = nullptr);
    void refresh();
    // Evaluates the typed connection and shows the verdict.
    void evaluate();
    QLineEdit* processField() const { return process_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QAbstractButton* evaluateButton() const { return evaluate_; }
    QLabel* resultLabel() const { return result_; }
    // How many times the rules were compiled (the compiled set is kept until the rules in force change).
    int compileCount() const { return compiles_; }

private:
    BrixStudioViewModel& viewModel_;
    RuleTesterUIState& state_;
    QColor accent_;
    QLabel* title_;
    QLabel* result_;
    QLineEdit* process_;
    QLineEdit* host_;
    QLineEdit* port_;
    QAbstractButton* evaluate_;
    std::shared_ptr<const BrixCompiledRuleSet> compiled_;
    // The earliest expiry among the compiled rules: past it, the rules in force have changed.
    std::optional<jelk::TimePoint> compiledUntil_;
    int compiles_ = 0;
};

// The new-profile sheet: a window-modal dialog of 470 × 340 over the form in the tab's state.
class NewProfileSheet final : public QDialog {
public:
    NewProfileSheet(BrixStudioViewModel& viewModel, RuleTesterUIState& state, QWidget* parent = nullptr);
    static constexpr QSize sheetSize() { return {470, 340}; }
    // Builds the profile and hands it to the view model, or does nothing while the name is blank.
    void createProfile();
    void cancel();
    QLineEdit* nameField() const { return name_; }
    QLineEdit* ssidField() const { return ssids_; }
    StudioSegmentedPicker* modePicker() const { return mode_; }
    QAbstractButton* createButton() const { return create_; }
    QAbstractButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    BrixStudioViewModel& viewModel_;
    RuleTesterUIState& state_;
    QLineEdit* name_;
    QLineEdit* ssids_;
    StudioSegmentedPicker* mode_;
    QAbstractButton* create_;
    QAbstractButton* cancel_;
};

class RulesAndProfilesTabView final : public QWidget {
public:
    RulesAndProfilesTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    ~RulesAndProfilesTabView() override;

    RuleTesterUIState& testerState() { return state_; }
    ProfilesCard* profilesCard() const { return profiles_; }
    PrivacyPacksCard* privacyPacksCard() const { return packs_; }
    LSRulesCard* lsRulesInteropCard() const { return lsRules_; }
    RuleTesterCard* ruleTesterCard() const { return tester_; }
    RulesListCard* rulesListCard() const { return rulesList_; }
    // The new-profile sheet while it is open.
    NewProfileSheet* newProfileSheet() const { return sheet_; }
    void setShowNewProfileSheet(bool show);

private:
    BrixStudioViewModel& viewModel_;
    RuleTesterUIState state_;
    ProfilesCard* profiles_;
    PrivacyPacksCard* packs_;
    LSRulesCard* lsRules_;
    RuleTesterCard* tester_;
    RulesListCard* rulesList_;
    NewProfileSheet* sheet_ = nullptr;
};
