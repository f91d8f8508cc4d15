/*
 * Turns what the user types and picks into a firewall rule, and an existing rule back into form
 * fields. The RuleEditorForm functions hold the logic without touching a widget: populate fills
 * the form state, the two parsers check the endpoint and port, and buildRule joins them into a
 * rule or into field errors. The dialog keeps one form state, which its controls write into on
 * each edit; saving and the kernel note both build the rule from that state, not from the widgets.
 * The scope kind is the scope picker's segment index: 0 any host, 1 domain suffix, 2 exact host, 3
 * CIDR. The sheet reports its result through callbacks and leaves closing to them.
 */
#include "HarbrixApp/Views/RuleEditorSheetView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

namespace {

// Compares single bytes with the ASCII white space characters, so the bytes of a multi-byte UTF-8
// letter never match. The caller trims first, so a hit means a gap inside the text, as in "example
// .com".
bool hasWhiteSpace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// One port: an optional "+" and one to five digits, 1 to 65535.
std::optional<std::int64_t> portNumber(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is taken off first. The sign does not
    // count towards the five digits: "+00443" passes and gives 443.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // The result code can be ignored: the text is one to five digits by now, so the conversion
    // cannot fail or overflow. "70000" gets this far and is turned down by the range check below.
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// One message serves every way a port can be wrong, in English and Turkish; showError picks the
// language when it displays it.
RuleEditorFieldError portError() {
    return {"Port must be 1–65535 or a range like 8000-8080.", "Port 1–65535 ya da 8000-8080 gibi bir aralık olmalı."};
}

// The target a user typed, in the form live connections are compared with: an address or block in the kernel's
// text (an address may come in brackets or with an interface zone, which a live address never carries), a host
// name as typed. None for text that is neither (a scheme, path, port, user part or a malformed address).
std::optional<std::string> storedTarget(std::string_view value, std::int64_t scopeKind) {
    if (scopeKind == 3) {
        if (value.find('/') != std::string_view::npos) {
            return CIDRAndGeoEngine::canonicalBlock(value);
        }
        return CIDRAndGeoEngine::canonicalAddress(CIDRAndGeoEngine::stripBracketsAndZone(value));
    }
    // Addresses are tried before host names for both remaining scope kinds, so an address typed
    // under the domain suffix kind is stored in its address form and not checked as a name.
    if (auto address = CIDRAndGeoEngine::canonicalAddress(CIDRAndGeoEngine::stripBracketsAndZone(value))) {
        return address;
    }
    std::string_view name = value;
    if (scopeKind == 1) {
        // "*.example.com" and ".example.com" name the same suffix as "example.com"; the wildcard stays as typed.
        if (name.starts_with("*.")) {
            name.remove_prefix(2);
        } else if (name.starts_with(".")) {
            name.remove_prefix(1);
        }
    }
    // Only the part after the wildcard is checked, but the full typed text is returned:
    // "*.example.com" is checked as "example.com" and stored as "*.example.com".
    if (!CIDRAndGeoEngine::isHostName(name)) {
        return std::nullopt;
    }
    return std::string(value);
}

// Names a rule whose name field was left blank, for example "Block curl → " followed by the
// endpoint's display text. The words are English whatever the interface language is, as the name
// is stored with the rule.
std::string generatedName(BrixRuleAction action, const std::string& pattern, const BrixEndpointScope& endpoint) {
    return std::string(action == BrixRuleAction::allow ? "Allow" : "Block") + " " + pattern + " → " +
           endpoint.displayString();
}

} // namespace

// Pure functions

namespace RuleEditorForm {

// Returns either a scope or an error for the endpoint field. Blank text means any host for every
// scope kind, so leaving the field empty is not an error, and kind 0 ignores whatever text is
// still in the hidden field.
std::variant<BrixEndpointScope, RuleEditorFieldError> parseEndpointScope(std::int64_t scopeKind,
                                                                         std::string_view value) {
    const std::string trimmed = jelkTrimmed(value);
    if (scopeKind == 0 || trimmed.empty()) {
        return BrixEndpointScope::anyHost();
    }
    // Inner white space is refused before the target is looked at, and it then takes the same
    // error path as any other malformed target.
    std::optional<std::string> stored = hasWhiteSpace(trimmed) ? std::nullopt : storedTarget(trimmed, scopeKind);
    if (scopeKind == 3) {
        if (!stored) {
            return RuleEditorFieldError{"Not a valid CIDR network (e.g. 192.168.0.0/16).",
                                        "Geçerli bir CIDR ağı değil (örn. 192.168.0.0/16)."};
        }
        return BrixEndpointScope::cidr(std::move(*stored));
    }
    if (!stored) {
        return RuleEditorFieldError{"Enter only a host name or address: no scheme, path or spaces.",
                                    "Yalnızca alan adı veya adres girin: şema, yol veya boşluk olmadan."};
    }
    return scopeKind == 1 ? BrixEndpointScope::domainSuffix(std::move(*stored))
                          : BrixEndpointScope::exactHost(std::move(*stored));
}

// Accepts blank text for any port, a single port, or two ports joined by one hyphen. Blanks around
// either number are allowed: "8000 - 8080" gives the range 8000 to 8080.
std::variant<BrixPortScope, RuleEditorFieldError> parsePortScope(std::string_view text) {
    const std::string trimmed = jelkTrimmed(text);
    if (trimmed.empty()) {
        return BrixPortScope::anyPort();
    }
    const std::size_t hyphen = trimmed.find('-');
    if (hyphen == std::string::npos) {
        if (const auto port = portNumber(trimmed)) {
            return BrixPortScope::exact(*port);
        }
        return portError();
    }
    // A second hyphen is refused outright, so "1-2-3" is an error and is not read as a range with
    // an odd end.
    if (trimmed.find('-', hyphen + 1) != std::string::npos) {
        return portError();
    }
    // Each side goes through the same check as a single port. A missing side leaves empty text,
    // which portNumber rejects, so "-80" and "80-" are both errors.
    const auto first = portNumber(jelkTrimmed(std::string_view(trimmed).substr(0, hyphen)));
    const auto second = portNumber(jelkTrimmed(std::string_view(trimmed).substr(hyphen + 1)));
    if (!first || !second) {
        return portError();
    }
    return BrixPortScope::range(*first, *second);
}

// The reverse of buildRule for the fields the form shows. What the form does not show, such as id,
// priority and hit count, is not copied here; buildRule takes it from the initial rule. A field
// added to the form needs a line in both functions, or editing a rule would lose its value.
RuleEditorFormState populate(const BrixRule& rule) {
    RuleEditorFormState form;
    form.name = rule.name;
    form.processPattern = rule.processPattern;
    form.action = rule.action;
    form.direction = rule.direction;
    form.proto = rule.transportProtocol;
    form.selectedProfileID = rule.profileID;
    form.requireValidSignature = rule.requireValidSignature;
    form.allowInLockdown = rule.allowInLockdown;
    form.notes = rule.notes;
    // The numbers must agree with the segment order of the scope picker and with
    // parseEndpointScope.
    switch (rule.endpointScope.kind) {
    case BrixEndpointScope::Case::exactHost:
        form.scopeKind = 2;
        form.endpointValue = rule.endpointScope.value;
        break;
    case BrixEndpointScope::Case::domainSuffix:
        form.scopeKind = 1;
        form.endpointValue = rule.endpointScope.value;
        break;
    case BrixEndpointScope::Case::cidr:
        form.scopeKind = 3;
        form.endpointValue = rule.endpointScope.value;
        break;
    case BrixEndpointScope::Case::anyHost:
        form.scopeKind = 0;
        form.endpointValue.clear();
        break;
    }
    switch (rule.portScope.kind) {
    case BrixPortScope::Case::exact:
        form.portText = std::to_string(rule.portScope.port);
        break;
    case BrixPortScope::Case::range:
        // Written with a plain hyphen so that parsePortScope can read it back: a range of 8000 and
        // 8080 becomes "8000-8080".
        form.portText = std::to_string(rule.portScope.rangeFirst) + "-" + std::to_string(rule.portScope.rangeSecond);
        break;
    case BrixPortScope::Case::anyPort:
        form.portText.clear();
        break;
    }
    return form;
}

// Returns a rule or at least one field error, never both. It changes neither the form nor the
// initial rule, so it can also run just to preview the result, as the kernel note does. The time
// passed in is used only as the creation time of a new rule.
BuildResult buildRule(const RuleEditorFormState& form, const std::optional<BrixRule>& initial, jelk::TimePoint now) {
    BuildResult result;
    auto endpoint = parseEndpointScope(form.scopeKind, form.endpointValue);
    // Both fields are parsed before either result is looked at, so two bad fields are reported
    // together and not one after the other.
    auto port = parsePortScope(form.portText);
    if (auto* error = std::get_if<RuleEditorFieldError>(&endpoint)) {
        result.endpointError = *error;
    }
    if (auto* error = std::get_if<RuleEditorFieldError>(&port)) {
        result.portError = *error;
    }
    if (result.endpointError || result.portError) {
        return result;
    }
    // The pattern is settled before the name because a generated name contains it: with both
    // fields blank on a blocking rule, the name begins "Block * → ".
    std::string pattern = jelkTrimmed(form.processPattern);
    if (pattern.empty()) {
        pattern = "*";
    }
    const BrixEndpointScope& scope = std::get<BrixEndpointScope>(endpoint);
    std::string name = jelkTrimmed(form.name);
    if (name.empty()) {
        name = generatedName(form.action, pattern, scope);
    }

    BrixRule rule;
    // Editing keeps the rule's identity, its enabled state and its history, together with the
    // matching fields this form has no control for. Leaving one out here would reset it on each
    // save.
    if (initial) {
        rule.id = initial->id;
        rule.isEnabled = initial->isEnabled;
        rule.priority = initial->priority;
        rule.executablePath = initial->executablePath;
        rule.bundleIdentifier = initial->bundleIdentifier;
        rule.signingIdentifier = initial->signingIdentifier;
        rule.teamIdentifier = initial->teamIdentifier;
        rule.lifetime = initial->lifetime;
        rule.hitCount = initial->hitCount;
        rule.lastMatchedAt = initial->lastMatchedAt;
        rule.createdAt = initial->createdAt;
    } else {
        // A new rule starts enabled and without expiry, under a fresh random id. Fields not set
        // here keep the defaults of BrixRule.
        rule.id = JelkUUID::random();
        rule.isEnabled = true;
        rule.priority = 40;
        rule.lifetime = BrixRuleLifetime::forever();
        rule.createdAt = now;
    }
    rule.name = std::move(name);
    rule.processPattern = std::move(pattern);
    rule.requireValidSignature = form.requireValidSignature;
    rule.direction = form.direction;
    rule.action = form.action;
    rule.endpointScope = scope;
    rule.portScope = std::get<BrixPortScope>(port);
    rule.transportProtocol = form.proto;
    rule.profileID = form.selectedProfileID;
    // The exemption counts only for an allow rule. The toggle is hidden for a blocking rule but
    // keeps its state, so without this test a rule switched from allow to block would still carry
    // it.
    rule.allowInLockdown = form.action == BrixRuleAction::allow && form.allowInLockdown;
    rule.notes = form.notes;
    result.rule = BrixRule::make(std::move(rule));
    return result;
}

} // namespace RuleEditorForm

// The sheet

namespace {

// Captions start empty because retranslate() supplies their text, on opening and again after each
// language change.
QLabel* caption(QWidget* parent) {
    return studioLabel(QString(), jelkFont(JelkTextStyle::caption), JelkGlassTokens::textSecondary(), parent);
}

// Takes its starting text from the form state, so the form has to be populated before any field is
// made.
QLineEdit* editorField(const QString& placeholder, const std::string& text) {
    QLineEdit* field = studioField(placeholder, QString::fromStdString(text), 12, 8, 9, 6.5);
    field->setFixedHeight(29); // the 12-point line and 6.5 points above and below
    return field;
}

// A caption over a control, 4 points apart.
QWidget* captioned(QLabel* label, QWidget* control, QLabel* error = nullptr) {
    auto* column = new QWidget;
    QVBoxLayout* layout = studioColumn(4, column);
    layout->addWidget(label);
    layout->addWidget(control);
    if (error) {
        layout->addWidget(error);
    }
    return column;
}

// Gives the position of a value in allCases, which serves as the picker's segment index. The
// selection handlers use the same list to turn an index back into a value, so both directions stay
// in step. A value missing from the list would give the list's size, one past the last segment.
template <typename T> int indexOf(T value) {
    const auto cases = allCases<T>();
    return static_cast<int>(std::find(cases.begin(), cases.end(), value) - cases.begin());
}

} // namespace

// The order matters: the fields are created with the form's text, so populate comes first, and
// retranslate and syncVisibility need the controls that build creates. With no initial rule the
// form keeps its defaults and the sheet creates a rule. The view model is held by reference and
// must outlive the sheet.
RuleEditorSheetView::RuleEditorSheetView(BrixStudioViewModel& viewModel, std::optional<BrixRule> initialRule,
                                         std::function<void(const BrixRule&)> onSave, std::function<void()> onCancel,
                                         QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), initialRule_(std::move(initialRule)), onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize());
    if (initialRule_) {
        form_ = RuleEditorForm::populate(*initialRule_);
    }
    build();
    retranslate();
    syncVisibility();
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { retranslate(); });
}

// Creates the controls first and connects them afterwards, as the connect methods use the pointers
// that the build methods store. connectKernelNote must come last, because its handlers read a form
// that the earlier connections have just updated, and Qt calls the slots of a signal in the order
// they were connected.
void RuleEditorSheetView::build() {
    QVBoxLayout* outer = studioColumn(14, this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addLayout(buildHeader());
    outer->addWidget(new JelkGlassCard(14, 14, buildForm()));
    outer->addStretch(1);
    outer->addLayout(buildButtons());
    connectFields();
    connectChoices();
    connectKernelNote();
}

void RuleEditorSheetView::connectKernelNote() {
    // After the form's own connections, so that the form already holds the change.
    for (QLineEdit* field : {patternField_, endpointField_, portField_}) {
        connect(field, &QLineEdit::textEdited, this, [this] { syncKernelNote(); });
    }
    for (StudioSegmentedPicker* picker : {actionPicker_, directionPicker_, scopePicker_, protocolPicker_}) {
        connect(picker, &StudioSegmentedPicker::selectionChanged, this, [this] { syncKernelNote(); });
    }
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] { syncKernelNote(); });
    syncKernelNote();
}

// Runs the same buildRule as Save on the current form and shows what the view model says about the
// kernel's reach for the result. Nothing is stored; for a new rule even the random id is thrown
// away. While the endpoint or port is invalid there is no rule to judge, so the note is empty.
void RuleEditorSheetView::syncKernelNote() {
    const RuleEditorForm::BuildResult built =
        RuleEditorForm::buildRule(form_, initialRule_, viewModel_.environment().clock());
    BrixRule rule = built.rule ? *built.rule : BrixRule{};
    // Said of the rule as it will be: enabled, whatever the rule being edited is now.
    rule.isEnabled = true;
    const QString note =
        built.rule ? ruleKernelReachNote(viewModel_.ruleKernelReach(rule), viewModel_.language()) : QString();
    kernelNote_->setText(note);
    // Kept in the row when empty, so the buttons stay where they are.
    kernelNote_->setToolTip(note);
}

QLayout* RuleEditorSheetView::buildHeader() {
    QHBoxLayout* header = studioRow(8);
    header->addWidget(new JelkBrandMark(20, JelkBrandMarkStyle::currentApp()));
    title_ = studioLabel(QString(), jelkSystemFont(15, QFont::Bold), Qt::white);
    header->addWidget(title_);
    header->addStretch(1);
    return header;
}

// The form's rows from top to bottom: name, process pattern, action and direction, scope and protocol, endpoint and
// port, the two toggles, notes.
QWidget* RuleEditorSheetView::buildForm() {
    auto* content = new QWidget;
    QVBoxLayout* rows = studioColumn(11, content);

    nameCaption_ = caption(content);
    nameField_ = editorField(QString(), form_.name);
    rows->addWidget(captioned(nameCaption_, nameField_));

    patternCaption_ = caption(content);
    patternField_ = editorField(QString(), form_.processPattern);
    rows->addWidget(captioned(patternCaption_, patternField_));

    rows->addLayout(buildActionRow(content));
    rows->addLayout(buildScopeRow(content));
    rows->addLayout(buildEndpointRow(content));

    QHBoxLayout* toggles = studioRow(16);
    signatureToggle_ = studioCheckBox(QString(), form_.requireValidSignature);
    lockdownToggle_ = studioCheckBox(QString(), form_.allowInLockdown);
    toggles->addWidget(signatureToggle_);
    toggles->addWidget(lockdownToggle_);
    toggles->addStretch(1);
    rows->addLayout(toggles);

    notesCaption_ = caption(content);
    notesField_ = editorField(QString(), form_.notes);
    rows->addWidget(captioned(notesCaption_, notesField_));
    return content;
}

QLayout* RuleEditorSheetView::buildActionRow(QWidget* content) {
    QHBoxLayout* actionRow = studioRow(12);
    actionCaption_ = caption(content);
    // The empty titles only fix the number of segments, two actions and three directions;
    // retranslate() puts in the words.
    actionPicker_ = new StudioSegmentedPicker({QString(), QString()}, indexOf(form_.action));
    directionCaption_ = caption(content);
    directionPicker_ = new StudioSegmentedPicker({QString(), QString(), QString()}, indexOf(form_.direction));
    actionRow->addWidget(captioned(actionCaption_, actionPicker_), 1);
    actionRow->addWidget(captioned(directionCaption_, directionPicker_), 1);
    return actionRow;
}

QLayout* RuleEditorSheetView::buildScopeRow(QWidget* content) {
    QHBoxLayout* scopeRow = studioRow(12);
    scopeCaption_ = caption(content);
    // The segment order is the numbering of form_.scopeKind, which is used directly as the
    // starting index. Moving a segment would change the meaning of every place that compares the
    // kind.
    scopePicker_ = new StudioSegmentedPicker({QString(), QStringLiteral("*.Domain"), QString(), QStringLiteral("CIDR")},
                                             static_cast<int>(form_.scopeKind));
    protocolCaption_ = caption(content);
    std::vector<QString> protocols;
    // Protocol labels take no language, so they are set once here and retranslate() leaves them
    // alone.
    for (BrixTransportProtocol proto : allCases<BrixTransportProtocol>()) {
        protocols.push_back(QString::fromStdString(displayLabel(proto)));
    }
    protocolPicker_ = new StudioSegmentedPicker(protocols, indexOf(form_.proto));
    QWidget* protocolColumn = captioned(protocolCaption_, protocolPicker_);
    protocolColumn->setFixedWidth(170);
    scopeRow->addWidget(captioned(scopeCaption_, scopePicker_), 1);
    scopeRow->addWidget(protocolColumn);
    return scopeRow;
}

// The endpoint and port fields, each with its error line below it.
QLayout* RuleEditorSheetView::buildEndpointRow(QWidget* content) {
    QHBoxLayout* endpointRow = studioRow(10);
    endpointRow->setAlignment(Qt::AlignTop);
    endpointCaption_ = caption(content);
    endpointField_ = editorField(QString(), form_.endpointValue);
    endpointError_ = studioFieldError();
    // The whole column is kept as a member so that syncVisibility can hide caption, field and
    // error together.
    endpointColumn_ = captioned(endpointCaption_, endpointField_, endpointError_);
    portCaption_ = caption(content);
    portField_ = editorField(QString(), form_.portText);
    portError_ = studioFieldError();
    QWidget* portColumn = captioned(portCaption_, portField_, portError_);
    portColumn->setFixedWidth(205);
    // Both columns are aligned to the top, so an error line under one field does not push the
    // other field down.
    endpointRow->addWidget(endpointColumn_, 1, Qt::AlignTop);
    // While the endpoint column is visible its stretch takes the spare width. When it is hidden
    // this spacer takes it, and the port column stays at the right edge.
    endpointRow->addStretch(0);
    endpointRow->addWidget(portColumn, 0, Qt::AlignTop);
    return endpointRow;
}

QLayout* RuleEditorSheetView::buildButtons() {
    QHBoxLayout* buttons = studioRow(8);
    auto* cancelButton = new JelkButton(QString(), JelkGlassButtonStyle{false});
    auto* saveButton = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    cancelButton_ = cancelButton;
    saveButton_ = saveButton;
    buttons->addWidget(cancelButton);
    // Between the buttons, where the sheet has room for two lines without squeezing the form.
    kernelNote_ = studioLabel(QString(), jelkSystemFont(10), JelkGlassTokens::warning());
    kernelNote_->setObjectName(QStringLiteral("ruleEditorKernelNote"));
    kernelNote_->setWordWrap(true);
    // The stretch belongs to the note, which keeps Cancel at the left and Save at the right even
    // when it has no text.
    buttons->addWidget(kernelNote_, 1);
    buttons->addWidget(saveButton);
    return buttons;
}

// The text fields write into the form as the user types; the endpoint and port fields also check themselves.
void RuleEditorSheetView::connectFields() {
    // textEdited fires for the user's typing only, not for setText, so code that changes a field
    // must update the form as well. The handler holds a reference to a string inside form_, which
    // therefore has to stay in place as long as the field can send signals.
    const auto bindText = [](QLineEdit* field, std::string& target) {
        QObject::connect(field, &QLineEdit::textEdited, field,
                         [&target](const QString& text) { target = text.toStdString(); });
    };
    bindText(nameField_, form_.name);
    bindText(patternField_, form_.processPattern);
    bindText(endpointField_, form_.endpointValue);
    bindText(portField_, form_.portText);
    bindText(notesField_, form_.notes);
    // Typing in a field clears its error; the next Save checks again.
    connect(endpointField_, &QLineEdit::textEdited, this, [this] { showError(endpointError_, std::nullopt); });
    // Leaving the field shows the target as it will be stored ("[::1]" becomes "::1"), or the reason it cannot be.
    connect(endpointField_, &QLineEdit::editingFinished, this, [this] {
        // With any host, or with blank text, parsing would give the any-host scope, so there is
        // nothing to rewrite and nothing to complain about.
        if (form_.scopeKind == 0 || jelkTrimmed(form_.endpointValue).empty()) {
            return;
        }
        const auto parsed = RuleEditorForm::parseEndpointScope(form_.scopeKind, form_.endpointValue);
        if (const auto* scope = std::get_if<BrixEndpointScope>(&parsed)) {
            showStoredEndpoint(*scope);
        } else {
            showError(endpointError_, std::get<RuleEditorFieldError>(parsed));
        }
    });
    connect(portField_, &QLineEdit::textEdited, this, [this] { showError(portError_, std::nullopt); });
}

// The pickers and toggles write into the form; Cancel and Save end the sheet.
void RuleEditorSheetView::connectChoices() {
    connect(actionPicker_, &StudioSegmentedPicker::selectionChanged, this, [this](int index) {
        form_.action = allCases<BrixRuleAction>()[static_cast<std::size_t>(index)];
        syncVisibility();
    });
    connect(directionPicker_, &StudioSegmentedPicker::selectionChanged, this,
            [this](int index) { form_.direction = allCases<BrixRuleDirection>()[static_cast<std::size_t>(index)]; });
    connect(scopePicker_, &StudioSegmentedPicker::selectionChanged, this, [this](int index) {
        // The kind is set first because both calls below read it: retranslate() swaps the caption
        // and placeholder between CIDR and host, and syncVisibility() shows or hides the column.
        // An error found under the old kind may not hold for the new one, so it is cleared; the
        // typed text stays.
        form_.scopeKind = index;
        showError(endpointError_, std::nullopt);
        retranslate();
        syncVisibility();
    });
    connect(protocolPicker_, &StudioSegmentedPicker::selectionChanged, this,
            [this](int index) { form_.proto = allCases<BrixTransportProtocol>()[static_cast<std::size_t>(index)]; });
    connect(signatureToggle_, &QAbstractButton::toggled, this, [this](bool on) { form_.requireValidSignature = on; });
    connect(lockdownToggle_, &QAbstractButton::toggled, this, [this](bool on) { form_.allowInLockdown = on; });
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] {
        if (onCancel_) {
            onCancel_();
        }
    });
    connect(saveButton_, &QAbstractButton::clicked, this, [this] { save(); });
}

// Sets each text that depends on the language, plus the endpoint caption and placeholder, which
// also depend on the scope kind. That is why a scope change calls it too. What the user typed is
// not touched, as only placeholders are set on the fields.
void RuleEditorSheetView::retranslate() {
    const JelkLanguage language = viewModel_.language();
    const auto text = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    title_->setText(initialRule_ ? text("Edit Firewall Rule", "Güvenlik Duvarı Kuralını Düzenle")
                                 : text("Create Firewall Rule", "Yeni Güvenlik Duvarı Kuralı"));
    setWindowTitle(title_->text());
    nameCaption_->setText(text("Rule Name", "Kural Adı"));
    nameField_->setPlaceholderText(text("Block Telemetry Host", "Telemetri Sunucusunu Engelle"));
    patternCaption_->setText(text("Process / Bundle Pattern (* = any)", "Süreç / Bundle Deseni (* = tümü)"));
    patternField_->setPlaceholderText(text("* or curl or org.mozilla.*", "* veya curl veya org.mozilla.*"));
    actionCaption_->setText(text("Action", "Eylem"));
    directionCaption_->setText(text("Direction", "Yön"));
    scopeCaption_->setText(text("Endpoint Match", "Hedef Eşleşme"));
    protocolCaption_->setText(text("Protocol", "Protokol"));
    portCaption_->setText(text("Port (optional, e.g. 443 or 8000-8080)", "Port (isteğe bağlı)"));
    // The same word the rules list shows for a rule on any port.
    portField_->setPlaceholderText(text("Any", "Tümü"));
    notesCaption_->setText(text("Notes", "Notlar"));
    if (form_.scopeKind == 3) {
        endpointCaption_->setText(text("CIDR (e.g. 192.168.0.0/16)", "CIDR (örn. 192.168.0.0/16)"));
        endpointField_->setPlaceholderText(QStringLiteral("10.20.0.0/16"));
    } else {
        endpointCaption_->setText(text("Domain / Host / IP", "Alan Adı / Host / IP"));
        endpointField_->setPlaceholderText(QStringLiteral("telemetry.example.com"));
    }
    const auto retitle = [](StudioSegmentedPicker* picker, std::vector<QString> titles) {
        picker->setTitles(std::move(titles));
    };
    std::vector<QString> actions;
    for (BrixRuleAction action : allCases<BrixRuleAction>()) {
        actions.push_back(QString::fromStdString(localizedTitle(action, language)));
    }
    retitle(actionPicker_, actions);
    std::vector<QString> directions;
    for (BrixRuleDirection direction : allCases<BrixRuleDirection>()) {
        directions.push_back(QString::fromStdString(localizedTitle(direction, language)));
    }
    retitle(directionPicker_, directions);
    // These titles must stay in the order of the scope kinds, the same as when the picker was
    // created.
    retitle(scopePicker_,
            {text("Any", "Tümü"), QStringLiteral("*.Domain"), text("Exact Host", "Tam Adres"), QStringLiteral("CIDR")});
    signatureToggle_->setText(text("Require Valid Signature", "Geçerli Kod İmzası Zorunlu"));
    lockdownToggle_->setText(text("Allow During Panic Lockdown", "Tam Kilit Modunda Muaf Tut"));
    cancelButton_->setText(text("Cancel", "İptal"));
    saveButton_->setText(text("Save Rule", "Kuralı Kaydet"));
}

// Hiding a control does not clear it: the endpoint text and the lockdown choice return when the
// user switches back. This is harmless for the saved rule, since parseEndpointScope ignores the
// text for kind 0 and buildRule ignores the exemption unless the action is allow.
void RuleEditorSheetView::syncVisibility() {
    endpointColumn_->setVisible(form_.scopeKind != 0);
    lockdownToggle_->setVisible(form_.action == BrixRuleAction::allow);
}

// Without an error the label is hidden as well as cleared, so that it takes no height in its
// column. With one, the text is picked in the view model's current language.
void RuleEditorSheetView::showError(QLabel* label, const std::optional<RuleEditorFieldError>& error) {
    if (!error) {
        label->clear();
        label->hide();
        return;
    }
    label->setText(QString::fromStdString(viewModel_.t(error->en, error->tr)));
    label->show();
}

// Puts the normalised target into both the field and the form. An any-host scope leaves the typed
// text alone, and an unchanged value returns early, since setText would move the cursor to the end
// for nothing.
void RuleEditorSheetView::showStoredEndpoint(const BrixEndpointScope& scope) {
    if (scope.kind == BrixEndpointScope::Case::anyHost || scope.value == form_.endpointValue) {
        return;
    }
    // setText does not fire textEdited, so the form has to be written here or it would still hold
    // the old spelling.
    form_.endpointValue = scope.value;
    endpointField_->setText(QString::fromStdString(scope.value));
}

// Builds the rule afresh from the form, so it does not rely on an earlier check having run. Both
// errors are passed on even when empty, which clears messages from a previous attempt. With an
// error the callback is not called and the sheet stays open; on success the callback receives the
// rule, and closing the sheet is left to it.
void RuleEditorSheetView::save() {
    const RuleEditorForm::BuildResult result =
        RuleEditorForm::buildRule(form_, initialRule_, viewModel_.environment().clock());
    showError(endpointError_, result.endpointError);
    showError(portError_, result.portError);
    if (result.rule) {
        showStoredEndpoint(result.rule->endpointScope);
    }
    if (result.rule && onSave_) {
        onSave_(*result.rule);
    }
}

void RuleEditorSheetView::reject() {
    // Escape or the window's close button: the same as Cancel.
    if (onCancel_) {
        onCancel_();
    } else {
        QDialog::reject();
    }
}

// Paints the ground directly over the full sheet, where the popover uses a child widget for it, so
// there is no geometry to keep up to date and no stacking order to mind.
void RuleEditorSheetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    JelkGroundBackground::paint(painter, rect(), JelkProductPalette::deepEmerald, layoutDirection());
}
