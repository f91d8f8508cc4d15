#pragma once

// The rule editor sheet: a window-modal dialog of 580 × 520 in which the user writes one rule by hand. It is given
// the rule to start from (none for a new rule) and two callbacks; on Save Rule it builds a whole rule from the form
// and hands it to the save callback. It never reads or writes the policy.
//
// The form's texts are checked before a rule is built: a port text that is not a port or a range of ports, and an
// endpoint that is not valid for its kind (a network that does not parse, a host with a scheme, a path or spaces),
// refuse Save with an inline error beside the field. Otherwise a bad port would become "any port" (an allow rule
// opening every port) and a bad endpoint would give a deny rule that never matches.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class BrixStudioViewModel;
class QAbstractButton;
class QLabel;
class QLayout;
class QLineEdit;
class QWidget;
class StudioSegmentedPicker;

// The form while the sheet is open.
struct RuleEditorFormState {
    std::string name;
    std::string processPattern = "*";
    BrixRuleAction action = BrixRuleAction::deny;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol proto = BrixTransportProtocol::any;
    // 0 any host, 1 a domain and its sub-domains, 2 one exact host, 3 a CIDR network.
    std::int64_t scopeKind = 1;
    std::string endpointValue;
    std::string portText;
    std::optional<JelkUUID> selectedProfileID;
    bool requireValidSignature = false;
    bool allowInLockdown = false;
    std::string notes;

    bool operator==(const RuleEditorFormState&) const = default;
};

// Why a field's text cannot be saved, in both languages.
struct RuleEditorFieldError {
    std::string en;
    std::string tr;
    bool operator==(const RuleEditorFieldError&) const = default;
};

namespace RuleEditorForm {

// The endpoint scope of a kind and a value (trimmed at both ends, letter case kept). Kind 0 or an empty value: any
// host. A network must be an IPv4 or IPv6 address with an optional prefix in range; a host or domain must be a bare
// name or address: no scheme, path, query, user part or white space.
std::variant<BrixEndpointScope, RuleEditorFieldError> parseEndpointScope(std::int64_t scopeKind,
                                                                         std::string_view value);

// The port scope of a text (trimmed at both ends). Empty: any port. One number (an optional "+" and digits) from
// 1 to 65535: that port. Two such numbers joined by one hyphen (spaces around it allowed): the range, in the order
// typed. Anything else is an error, never any port.
std::variant<BrixPortScope, RuleEditorFieldError> parsePortScope(std::string_view text);

// The form as the rule it stands for (an existing rule opens with its own form).
RuleEditorFormState populate(const BrixRule& rule);

struct BuildResult {
    std::optional<BrixRule> rule;
    std::optional<RuleEditorFieldError> endpointError;
    std::optional<RuleEditorFieldError> portError;
};

// The rule the form describes: a new rule (new id, enabled, priority 40, forever, made `now`) or `initial` with the
// form's fields. No rule when a field is in error.
BuildResult buildRule(const RuleEditorFormState& form, const std::optional<BrixRule>& initial, jelk::TimePoint now);

} // namespace RuleEditorForm

class RuleEditorSheetView final : public QDialog {
    Q_OBJECT
public:
    RuleEditorSheetView(BrixStudioViewModel& viewModel, std::optional<BrixRule> initialRule,
                        std::function<void(const BrixRule&)> onSave, std::function<void()> onCancel,
                        QWidget* parent = nullptr);

    static constexpr QSize sheetSize() { return {580, 520}; }

    const RuleEditorFormState& form() const { return form_; }
    const std::optional<BrixRule>& initialRule() const { return initialRule_; }

    // Builds the rule and hands it to onSave, or shows the fields' errors and saves nothing.
    void save();

    // The controls, for tests.
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* patternField() const { return patternField_; }
    QLineEdit* endpointField() const { return endpointField_; }
    QLineEdit* portField() const { return portField_; }
    QLineEdit* notesField() const { return notesField_; }
    StudioSegmentedPicker* actionPicker() const { return actionPicker_; }
    StudioSegmentedPicker* scopePicker() const { return scopePicker_; }
    QLabel* endpointError() const { return endpointError_; }
    QLabel* portError() const { return portError_; }
    QAbstractButton* saveButton() const { return saveButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    QAbstractButton* lockdownToggle() const { return lockdownToggle_; }
    // What the kernel will do with the deny rule the form describes (a rule for one program never reaches it; one
    // with a host or address blocks that host for every program once applied); empty when there is nothing to say.
    QLabel* kernelNote() const { return kernelNote_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    void build();
    QLayout* buildHeader();
    QWidget* buildForm();
    QLayout* buildActionRow(QWidget* content);
    QLayout* buildScopeRow(QWidget* content);
    QLayout* buildEndpointRow(QWidget* content);
    QLayout* buildButtons();
    void connectFields();
    void connectChoices();
    void retranslate();
    void syncVisibility();
    void showError(QLabel* label, const std::optional<RuleEditorFieldError>& error);
    // Follows every change of the form with the kernel note.
    void connectKernelNote();
    void syncKernelNote();
    // Puts the stored form of a parsed target into the endpoint field.
    void showStoredEndpoint(const BrixEndpointScope& scope);

    BrixStudioViewModel& viewModel_;
    std::optional<BrixRule> initialRule_;
    std::function<void(const BrixRule&)> onSave_;
    std::function<void()> onCancel_;
    RuleEditorFormState form_;

    QLabel* title_ = nullptr;
    QLabel* nameCaption_ = nullptr;
    QLabel* patternCaption_ = nullptr;
    QLabel* actionCaption_ = nullptr;
    QLabel* directionCaption_ = nullptr;
    QLabel* scopeCaption_ = nullptr;
    QLabel* protocolCaption_ = nullptr;
    QLabel* endpointCaption_ = nullptr;
    QLabel* portCaption_ = nullptr;
    QLabel* notesCaption_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* patternField_ = nullptr;
    QLineEdit* endpointField_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QLineEdit* notesField_ = nullptr;
    QWidget* endpointColumn_ = nullptr;
    QLabel* endpointError_ = nullptr;
    QLabel* portError_ = nullptr;
    StudioSegmentedPicker* actionPicker_ = nullptr;
    StudioSegmentedPicker* directionPicker_ = nullptr;
    StudioSegmentedPicker* scopePicker_ = nullptr;
    StudioSegmentedPicker* protocolPicker_ = nullptr;
    QAbstractButton* signatureToggle_ = nullptr;
    QAbstractButton* lockdownToggle_ = nullptr;
    QAbstractButton* saveButton_ = nullptr;
    QAbstractButton* cancelButton_ = nullptr;
    QLabel* kernelNote_ = nullptr;
};
