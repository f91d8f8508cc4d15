/*
 * Builds three blocks of the credits views: the spending summary, the editor for spending caps and
 * the sign-in block. Each has a free function that turns data, state and language into a display
 * value without touching a widget, and a widget that puts this value on screen. The summary makes
 * its rows anew at every change, while the other two create their widgets once and refresh them in
 * sync(). Those two also observe the account store: a click either changes the block's own state
 * and syncs, or calls the store, whose publication leads to the next sync(). Answers from the
 * store arrive through callbacks that first check that the block still exists.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Cloud/JelkURLOpener.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

using Formatter = JelkCreditsUIFormatter::LimitInput;

// The switch has no default, so a compiler can point out a tone added to the enumeration without a
// colour here. The tokens are read at each call and not kept.
QColor jelkCreditsToneColor(JelkCreditsTone tone) {
    switch (tone) {
    case JelkCreditsTone::primary:
        return JelkGlassTokens::textPrimary();
    case JelkCreditsTone::secondary:
        return JelkGlassTokens::textSecondary();
    case JelkCreditsTone::muted:
        return JelkGlassTokens::textMuted();
    case JelkCreditsTone::success:
        return JelkGlassTokens::success();
    case JelkCreditsTone::warning:
        return JelkGlassTokens::warning();
    case JelkCreditsTone::danger:
        return JelkGlassTokens::danger();
    }
    // Reached only with a value outside the enumerators.
    return JelkGlassTokens::textPrimary();
}

namespace {

QString t(std::string_view en, std::string_view tr, JelkLanguage language) {
    return jelkQText(en, tr, language);
}

// The layout comes back without an owner: the caller has to install it with setLayout() or
// addLayout(). column() below differs in that it installs itself on the widget it is given.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(QWidget* owner, int spacing, int padding = 0) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* symbolLabel(std::string_view name, double size, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(jelkSymbolPixmap(name, size, color, 2.0));
    // Rounds up so that a fractional size is not cut off: 10.5 gives a label 11 wide and high.
    label->setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    return label;
}

// Text on a capsule of its own colour at 0.16, padded 6 × 2: the cap-state badge.
class CapsuleBadge : public QLabel {
public:
    CapsuleBadge() {
        setTextFormat(Qt::PlainText);
        setFont(jelkSystemFont(10, QFont::DemiBold));
        setContentsMargins(6, 2, 6, 2);
    }
    void setBadge(const QString& text, const QColor& color) {
        setText(text);
        color_ = color;
        jelkSetLabelColor(this, color);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before QLabel::paintEvent() opens its own, since
            // Qt allows one active painter per widget. The capsule goes first so that the text
            // lies on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(jelkCapsule(QRectF(rect())), jelkCreditsWithOpacity(color_, 0.16));
        }
        QLabel::paintEvent(event);
    }

private:
    QColor color_;
};

// The shared look of the disclosure headers. The trailing font and colour are fixed here; they
// matter for the editor's header, which passes a trailing Hide or Edit text, while the two sign-in
// headers pass a title alone.
JelkDisclosureRow::Look headerLook(double chevronSize, const QColor& chevronColor, const QFont& titleFont,
                                   const QColor& titleColor, double spacing) {
    JelkDisclosureRow::Look look;
    look.chevronSize = chevronSize;
    look.chevronColor = chevronColor;
    look.titleFont = titleFont;
    look.titleColor = titleColor;
    look.spacing = spacing;
    look.trailingFont = jelkSystemFont(11, QFont::Medium);
    look.trailingColor = JelkGlassTokens::textSecondary();
    return look;
}

// QLineEdit::setText() moves the cursor to the end and drops the selection and undo history.
// Skipping equal text lets a sync() run while the user is typing in the middle of a number.
void setTextIfChanged(QLineEdit* field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field->text() != value) {
        field->setText(value);
    }
}

// The button starts without text; the block's sync() fills it in the current language.
JelkButton* authGlassButton(const char* name) {
    auto* button = new JelkButton(QString(), JelkGlassButtonStyle{false});
    button->setObjectName(name);
    return button;
}

} // namespace

// Budget summary

long long jelkBudgetPercent(double ratio) {
    // NaN would fail each comparison below and reach the integer conversion, which is undefined
    // for it.
    if (std::isnan(ratio)) {
        return 0;
    }
    // Halves round away from zero: a ratio of 0.875 gives 87.5 and so 88.
    const double percent = std::round(ratio * 100);
    // Limits what is shown: a ratio of 12.5 would be 1250 percent and comes out as 999. Positive
    // infinity ends here too.
    if (percent >= 999) {
        return 999;
    }
    // Converting a double outside the range of long long is undefined, so the low end is clamped
    // as well. The minimum is a power of two and exact as a double, which makes the comparison
    // reliable; negative infinity yields the minimum.
    constexpr double lowest = static_cast<double>(std::numeric_limits<long long>::min());
    return percent <= lowest ? std::numeric_limits<long long>::min() : static_cast<long long>(percent);
}

JelkBudgetSummaryDisplay jelkBudgetSummaryDisplay(const std::string& appName,
                                                  const std::optional<JelkAppBudgetStatus>& budget,
                                                  const std::vector<JelkBudgetWarning>& warnings,
                                                  JelkLanguage language) {
    using JelkCreditsUIFormatter::formatCredits;
    JelkBudgetSummaryDisplay display;
    display.title = t(appName + " Spending", appName + " Harcaması", language);
    // One badge at most: a reached cap wins over a near one, and a budget with neither flag gets
    // none.
    if (budget && budget->exceeded) {
        display.badge = t("Cap Reached", "Limit Doldu", language);
        display.badgeTone = JelkCreditsTone::danger;
    } else if (budget && budget->nearLimit) {
        display.badge = t("Near Cap", "Limite Yakın", language);
        display.badgeTone = JelkCreditsTone::warning;
    }
    if (budget) {
        const QString unit = t("cr", "kr", language);
        // Builds one row from a spent amount, its limit and its ratio. The ratio comes from the
        // budget and is not computed here; a missing one counts as 0. With 45 spent of 50 and a
        // ratio of 0.9, the row has a bar, ends in "(90%)" and takes the warning tone. Without a
        // limit there is no bar and the text says so.
        const auto spendRow = [&](QString label, double spent, std::optional<double> limit,
                                  std::optional<double> ratio) {
            JelkBudgetSpendRowDisplay row;
            row.label = std::move(label);
            row.showsBar = limit && *limit > 0;
            row.ratio = ratio.value_or(0);
            const bool overCap = budget->exceeded && row.ratio >= 1;
            if (row.showsBar) {
                row.amountText = formatCredits(spent, language) + " / " + formatCredits(*limit, language) + " " + unit +
                                 " (" + QString::number(jelkBudgetPercent(row.ratio)) + "%)";
                row.amountTone = JelkCreditsTone::primary;
            } else {
                row.amountText =
                    formatCredits(spent, language) + " " + unit + " · " + t("No cap", "Limitsiz", language);
                row.amountTone = JelkCreditsTone::secondary;
            }
            // The tone follows the unrounded ratio, so the colour can change a little after the
            // number does: 0.796 reads as 80% and still has the success tone, which turns to
            // warning at 0.8 and to danger at 1.
            row.barTone = row.ratio >= 1 || overCap ? JelkCreditsTone::danger
                          : row.ratio >= 0.8        ? JelkCreditsTone::warning
                                                    : JelkCreditsTone::success;
            return row;
        };
        display.rows.push_back(spendRow(t("Today", "Bugün", language), budget->spentTodayCredits,
                                        budget->dailyLimitCredits, budget->effectiveDailyRatio()));
        display.rows.push_back(spendRow(t("This Month", "Bu Ay", language), budget->spentMonthCredits,
                                        budget->monthlyLimitCredits, budget->effectiveMonthlyRatio()));
    } else {
        display.noBudgetText = t("No spending cap configured for " + appName + " yet.",
                                 appName + " için henüz harcama limiti tanımlanmadı.", language);
    }
    // Warnings are listed whether or not there is a budget, in the order given. Symbol and tone
    // both follow from isCritical(), so the severity can be told without colour.
    for (const auto& warning : warnings) {
        JelkBudgetWarningDisplay row;
        row.message = jelkPlainText(warning.message);
        row.isCritical = warning.isCritical();
        row.symbolName = row.isCritical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill";
        row.tone = row.isCritical ? JelkCreditsTone::danger : JelkCreditsTone::warning;
        display.warnings.push_back(std::move(row));
    }
    return display;
}

JelkAppBudgetSummaryBlock::JelkAppBudgetSummaryBlock(JelkLanguage language, QWidget* parent)
    : QWidget(parent), language_(language), column_(column(this, 8)) {
    rebuild();
}

void JelkAppBudgetSummaryBlock::setContent(const std::string& appName, const std::optional<JelkAppBudgetStatus>& budget,
                                           const std::vector<JelkBudgetWarning>& warnings) {
    // Copies are kept because setLanguage() rebuilds the texts later without the caller's data.
    appName_ = appName;
    budget_ = budget;
    warnings_ = warnings;
    rebuild();
}

void JelkAppBudgetSummaryBlock::setLanguage(JelkLanguage language) {
    language_ = language;
    rebuild();
}

void JelkAppBudgetSummaryBlock::rebuild() {
    // The display value is stored first, and the widgets below are made from it alone, so
    // decisions about texts and tones belong in jelkBudgetSummaryDisplay().
    display_ = jelkBudgetSummaryDisplay(appName_, budget_, warnings_, language_);
    // The block has no state of its own: its rows are made anew from the display at every change.
    while (QLayoutItem* item = column_->takeAt(0)) {
        // takeAt() gives up the layout item but leaves its widget a child of the block, still on
        // screen, so both have to be deleted. This works because column_ directly holds nothing
        // but widgets; a layout added to it would leave its own widgets behind.
        delete item->widget(); // nothing inside the block is interactive, so no handler is running in it
        delete item;
    }

    auto* title = new QWidget;
    auto* titleRow = row(6);
    title->setLayout(titleRow);
    titleRow->addWidget(symbolLabel("gauge.with.dots.needle.33percent", 11, JelkGlassTokens::textSecondary()));
    auto* titleText = jelkPlainLabel(QString(), jelkSystemFont(11.5, QFont::DemiBold), JelkGlassTokens::textPrimary());
    titleText->setObjectName("title");
    titleText->setText(display_.title);
    // The stretch gives the title the free width and pushes the badge to the right edge.
    titleRow->addWidget(titleText, 1);
    if (display_.badge) {
        auto* badge = new CapsuleBadge;
        badge->setObjectName("badge");
        badge->setBadge(*display_.badge, jelkCreditsToneColor(display_.badgeTone));
        titleRow->addWidget(badge);
    }
    column_->addWidget(title);

    for (const auto& spend : display_.rows) {
        auto* rowWidget = new QWidget;
        rowWidget->setObjectName("spendRow");
        auto* rowColumn = column(rowWidget, 4);
        auto* line = row(6);
        auto* label = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textSecondary());
        label->setText(spend.label);
        line->addWidget(label);
        line->addStretch(1);
        // The amount is monospaced in both cases; a row with a cap uses the heavier weight,
        // matching its primary tone.
        auto* amount =
            jelkPlainLabel(QString(), spend.showsBar ? jelkMonospacedFont(11, QFont::Medium) : jelkMonospacedFont(11),
                           jelkCreditsToneColor(spend.amountTone));
        amount->setObjectName("amount");
        amount->setText(spend.amountText);
        line->addWidget(amount);
        rowColumn->addLayout(line);
        if (spend.showsBar) {
            auto* bar = new JelkCompactProgressBar(spend.ratio, jelkCreditsToneColor(spend.barTone));
            bar->setObjectName("bar");
            rowColumn->addWidget(bar);
        }
        column_->addWidget(rowWidget);
    }

    if (display_.noBudgetText) {
        auto* sentence = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textMuted(), true);
        sentence->setObjectName("noBudget");
        sentence->setText(*display_.noBudgetText);
        column_->addWidget(sentence);
    }

    // The list is made only when there is something in it, since an empty widget would still take
    // the column's spacing.
    if (!display_.warnings.empty()) {
        auto* list = new QWidget;
        auto* listColumn = column(list, 5);
        for (const auto& warning : display_.warnings) {
            const QColor color = jelkCreditsToneColor(warning.tone);
            auto* panel =
                new JelkRoundedPanel(8, jelkCreditsWithOpacity(color, 0.14), jelkCreditsWithOpacity(color, 0.32));
            panel->setObjectName("warning");
            auto* line = row(6);
            line->setContentsMargins(8, 6, 8, 6);
            panel->setLayout(line);
            auto* symbol = symbolLabel(warning.symbolName, 11, color);
            // The object name is the symbol's name, so a critical warning's symbol can be found
            // apart from an ordinary one.
            symbol->setObjectName(QString::fromStdString(warning.symbolName));
            // The stretch below the symbol holds it at the top, beside the first line, when the
            // message runs over several lines.
            auto* symbolColumn = new QVBoxLayout;
            symbolColumn->setContentsMargins(0, 1, 0, 0);
            symbolColumn->addWidget(symbol);
            symbolColumn->addStretch(1);
            line->addLayout(symbolColumn);
            auto* message = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textPrimary(), true);
            message->setObjectName("message");
            message->setText(warning.message);
            line->addWidget(message, 1);
            listColumn->addWidget(panel);
        }
        column_->addWidget(list);
    }
}

// Budget editor

void JelkBudgetEditorUIState::hydrate(const std::optional<JelkAppBudgetStatus>& budget) {
    // Fills both fields from the stored limits and drops an error that belonged to the earlier
    // text. A missing budget is treated like one with neither limit. The saved notice is not
    // touched; toggleExpanded() clears it.
    dailyLimitText = JelkCreditsUIFormatter::editableNumberText(budget ? budget->dailyLimitCredits : std::nullopt);
    monthlyLimitText = JelkCreditsUIFormatter::editableNumberText(budget ? budget->monthlyLimitCredits : std::nullopt);
    validationError.reset();
}

JelkBudgetEditorDisplay jelkBudgetEditorDisplay(const JelkBudgetEditorUIState& state,
                                                const std::optional<JelkAppBudgetStatus>& currentBudget,
                                                bool isSavingBudget, JelkLanguage language) {
    JelkBudgetEditorDisplay display;
    display.title = t("App Spending Caps", "Uygulama Harcama Limitleri", language);
    display.headerAction = state.isExpanded ? t("Hide", "Gizle", language) : t("Edit", "Düzenle", language);
    display.showsPanel = state.isExpanded;
    display.dailyLabel = t("Daily Cap (cr)", "Günlük Limit (kr)", language);
    display.monthlyLabel = t("Monthly Cap (cr)", "Aylık Limit (kr)", language);
    display.placeholder = t("Unlimited", "Limitsiz", language);
    // An error takes the place of a notice, so the panel has a single message line. With neither,
    // the message stays empty and sync() hides the label.
    if (state.validationError) {
        display.message = QString::fromStdString(*state.validationError);
        display.messageTone = JelkCreditsTone::danger;
    } else if (state.savedNotice) {
        display.message = QString::fromStdString(*state.savedNotice);
        display.messageTone = JelkCreditsTone::success;
    }
    display.saveText = t("Save Caps", "Limitleri Kaydet", language);
    display.showsSpinner = isSavingBudget;
    // Clear is offered by what the store holds, not by what is typed in the fields.
    display.showsClear = currentBudget && currentBudget->hasAnyLimit();
    display.clearText = t("Clear", "Kaldır", language);
    // Both buttons are off while a budget request is running, so a second one cannot be started
    // from here.
    display.buttonsEnabled = !isSavingBudget;
    return display;
}

JelkAppBudgetEditorBlock::JelkAppBudgetEditorBlock(std::shared_ptr<JelkCreditsAccountStore> store,
                                                   JelkLanguage language, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), language_(language) {
    auto* outer = column(this, 8);
    header_ =
        new JelkDisclosureRow(headerLook(10, JelkGlassTokens::textSecondary(), jelkSystemFont(11.5, QFont::DemiBold),
                                         JelkGlassTokens::textPrimary(), 6));
    header_->setObjectName("header");
    outer->addWidget(header_);
    connect(header_, &QAbstractButton::clicked, this, [this] { toggleExpanded(); });

    panel_ = new JelkRoundedPanel(10, JelkGlassTokens::surface1(), JelkGlassTokens::borderSubtle());
    panel_->setObjectName("panel");
    auto* panelColumn = column(panel_, 8, 10);
    auto* fields = row(8);
    // Makes one labelled field. Label and edit are passed as references to the member pointers,
    // which the lambda fills; `text` selects the string in state_ that the field edits.
    const auto field = [&](QLabel*& label, QLineEdit*& edit, const char* name,
                           std::string JelkBudgetEditorUIState::*text) {
        auto* box = new QVBoxLayout;
        box->setSpacing(3);
        label = jelkPlainLabel(QString(), jelkSystemFont(10.5, QFont::Medium), JelkGlassTokens::textSecondary());
        edit = new QLineEdit;
        edit->setObjectName(name);
        jelkGlassInputField(edit, 8, 8, 5);
        // textEdited fires for the user's typing but not for setText(), so sync() can write the
        // field without this handler running. `text` is captured by value because the connection
        // outlives the call.
        connect(edit, &QLineEdit::textEdited, this,
                [this, text](const QString& value) { state_.*text = value.toStdString(); });
        box->addWidget(label);
        box->addWidget(edit);
        fields->addLayout(box, 1);
    };
    field(dailyLabel_, dailyField_, "dailyField", &JelkBudgetEditorUIState::dailyLimitText);
    field(monthlyLabel_, monthlyField_, "monthlyField", &JelkBudgetEditorUIState::monthlyLimitText);
    panelColumn->addLayout(fields);

    message_ = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::danger(), true);
    message_->setObjectName("message");
    panelColumn->addWidget(message_);

    auto* buttons = row(8);
    save_ = new JelkCreditsBusyButton(QString(), JelkPrimaryButtonStyle{});
    save_->setObjectName("save");
    clear_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    clear_->setObjectName("clear");
    buttons->addWidget(save_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    panelColumn->addLayout(buttons);
    outer->addWidget(panel_);
    connect(save_, &QAbstractButton::clicked, this, [this] { saveCaps(); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearCaps(); });

    // The store's publications bring in a changed budget and the saving flag, so saveCaps() and
    // clearCaps() need not set the spinner themselves.
    jelkObserveCreditsStore(store_, this, [this] { sync(); });
    sync();
}

void JelkAppBudgetEditorBlock::setLanguage(JelkLanguage language) {
    language_ = language;
    sync();
}

void JelkAppBudgetEditorBlock::toggleExpanded() {
    // The stored limits are loaded on opening only. While the panel is open, a budget published by
    // the store does not overwrite what the user has typed; closing and opening again discards
    // unsaved text.
    if (!state_.isExpanded) {
        state_.hydrate(store_->currentAppBudget());
        state_.savedNotice.reset();
    }
    state_.isExpanded = !state_.isExpanded;
    sync();
}

void JelkAppBudgetEditorBlock::saveCaps() {
    state_.validationError.reset();
    state_.savedNotice.reset();
    const Formatter daily = JelkCreditsUIFormatter::parseLimitInput(state_.dailyLimitText);
    const Formatter monthly = JelkCreditsUIFormatter::parseLimitInput(state_.monthlyLimitText);
    // One bad field is enough to stop: neither limit is sent, and the typed text stays for
    // correction.
    if (!daily.valid || !monthly.valid) {
        state_.validationError = t("Enter valid non-negative numbers (or leave blank for unlimited).",
                                   "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).", language_)
                                     .toStdString();
        sync();
        return;
    }
    // Shows the panel without the earlier message before the request starts, so an old notice is
    // not taken for the answer to this one.
    sync();
    store_->saveAppBudget(
        std::nullopt, daily.value, monthly.value, std::nullopt,
        [self = QPointer<JelkAppBudgetEditorBlock>(this), generation = stateGeneration_](bool saved) {
            // Three reasons to ignore the answer: the block is gone, the save failed, or reset()
            // has run since. A save sent at generation 3 finds 4 after a reset, and its notice
            // would otherwise appear in the fresh state.
            if (!self || !saved || self->stateGeneration_ != generation) {
                return;
            }
            self->state_.savedNotice =
                t("App limits updated.", "Uygulama limitleri güncellendi.", self->language_).toStdString();
            self->sync();
        });
}

// The fields are emptied when the store confirms the removal, not at the click, so a failed
// removal leaves the typed limits in place. The guards are those of saveCaps().
void JelkAppBudgetEditorBlock::clearCaps() {
    store_->deleteAppBudget(
        std::nullopt, [self = QPointer<JelkAppBudgetEditorBlock>(this), generation = stateGeneration_](bool removed) {
            if (!self || !removed || self->stateGeneration_ != generation) {
                return;
            }
            self->state_.dailyLimitText.clear();
            self->state_.monthlyLimitText.clear();
            self->state_.validationError.reset();
            self->state_.savedNotice = t("Caps removed.", "Limitler kaldırıldı.", self->language_).toStdString();
            self->sync();
        });
}

void JelkAppBudgetEditorBlock::reset() {
    state_ = JelkBudgetEditorUIState();
    // Replacing the state alone would not be enough: an answer still on its way would write into
    // the new one. Raising the number makes the callbacks of saveCaps() and clearCaps() drop it.
    ++stateGeneration_;
    sync();
}

// Brings the widgets in line with state_, the store and the language. It can run at any time and
// as often as wanted, because it changes none of these.
void JelkAppBudgetEditorBlock::sync() {
    const JelkBudgetEditorDisplay display =
        jelkBudgetEditorDisplay(state_, store_->currentAppBudget(), store_->isSavingBudget(), language_);
    header_->setState(state_.isExpanded, display.title, display.headerAction);
    panel_->setVisible(display.showsPanel);
    dailyLabel_->setText(display.dailyLabel);
    monthlyLabel_->setText(display.monthlyLabel);
    dailyField_->setPlaceholderText(display.placeholder);
    monthlyField_->setPlaceholderText(display.placeholder);
    // Goes through the comparing helper, since a store publication can call sync() while a field
    // has the focus.
    setTextIfChanged(dailyField_, state_.dailyLimitText);
    setTextIfChanged(monthlyField_, state_.monthlyLimitText);
    message_->setVisible(display.message.has_value());
    message_->setText(display.message.value_or(QString()));
    jelkSetLabelColor(message_, jelkCreditsToneColor(display.messageTone));
    save_->setText(display.saveText);
    save_->setBusy(display.showsSpinner);
    save_->setEnabled(display.buttonsEnabled);
    clear_->setText(display.clearText);
    clear_->setVisible(display.showsClear);
    clear_->setEnabled(display.buttonsEnabled);
}

// Sign-in block

JelkCreditsAuthInputs JelkCreditsAuthInputs::of(const JelkCreditsAccountStore& store) {
    // Takes a snapshot of the four values the display depends on, so jelkCreditsAuthDisplay() can
    // be called without a store. The order has to match the fields of the struct.
    return {store.isSignedIn(), store.isSigningIn(), store.pendingConnectURL(), store.pendingDeviceSignIn()};
}

std::optional<std::string> jelkDeviceVerificationTarget(const JelkDeviceSignInStart& start) {
    // Only a web page: the address comes from the gateway and goes to the browser launcher.
    const auto isWebAddress = [](const std::string& text) {
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
    };
    // The complete address is preferred; the plain one is used when the first is missing or not a
    // web address. With neither, the caller gets nothing and the Open button is hidden.
    if (isWebAddress(start.verificationURIComplete)) {
        return start.verificationURIComplete;
    }
    if (isWebAddress(start.verificationURI)) {
        return start.verificationURI;
    }
    return std::nullopt;
}

JelkCreditsAuthDisplay jelkCreditsAuthDisplay(const JelkCreditsAuthInputs& inputs, const JelkCreditsAuthUIState& state,
                                              JelkLanguage language) {
    JelkCreditsAuthDisplay display;
    // Signed out, the options are shown without a Switch Account header. Signed in, the header
    // appears and the options stay folded until it is clicked.
    display.showsSwitchAccount = inputs.isSignedIn;
    display.switchAccountText = t("Switch Account", "Hesap Değiştir", language);
    display.showsOptions = !inputs.isSignedIn || state.showReconnectOptions;

    // A pending device sign-in tells the two flows apart while isSigningIn is true. In the device
    // flow the browser button is disabled but has no spinner, the waiting text speaks of approval,
    // and Open Browser is left out because the device row has its own button.
    const bool deviceFlow = inputs.pendingDeviceSignIn.has_value();
    display.browserText = t("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗", language);
    display.browserEnabled = !inputs.isSigningIn;
    display.browserShowsSpinner = inputs.isSigningIn && !deviceFlow;

    display.showsWaitingRow = inputs.isSigningIn;
    display.waitingText =
        deviceFlow ? t("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…", language)
                   : t("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…", language);
    display.showsOpenBrowser = !deviceFlow && inputs.pendingConnectURL.has_value();
    display.openBrowserText = t("Open Browser ↗", "Tarayıcıda Aç ↗", language);
    display.cancelText = t("Cancel", "İptal", language);

    // Depends on the pending device sign-in alone, so the code goes away as soon as the store
    // drops it.
    display.showsDeviceRow = deviceFlow;
    if (deviceFlow) {
        display.userCode = jelkPlainText(inputs.pendingDeviceSignIn->userCode);
        display.verificationTarget = jelkDeviceVerificationTarget(*inputs.pendingDeviceSignIn);
    }
    display.copyText = state.copiedCode ? t("Copied", "Kopyalandı", language) : t("Copy", "Kopyala", language);
    display.openText = t("Open ↗", "Aç ↗", language);

    display.otherOptionsText = t("Other sign-in options (Device Code, Connection Code)",
                                 "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)", language);
    display.showsOptionStrip = state.showOtherOptions;
    display.deviceCodeText = t("Device Code", "Cihaz Koduyla Bağlan", language);
    display.deviceCodeEnabled = !inputs.isSigningIn;
    display.connectionCodeText = t("Connection Code", "Bağlantı Kodu Gir", language);
    display.connectionCodeActive = state.showManualToken;

    // Both flags are needed: folding the other options hides the field but leaves showManualToken
    // set, so unfolding them brings it back.
    display.showsTokenRow = state.showOtherOptions && state.showManualToken;
    const std::string host(jelkCreditsPortalHost);
    const std::string prefix(jelkCreditsConnectionCodePrefix);
    display.tokenPlaceholder = t("Paste " + host + " connection code (" + prefix + "…)…",
                                 host + " bağlantı kodunu yapıştırın (" + prefix + "…)…", language);
    display.saveText = t("Save", "Kaydet", language);
    // White space alone does not count as a code. The text handler of the field applies the same
    // test, so change both together.
    display.saveEnabled = !jelkTrimmedView(state.manualTokenInput).empty();
    return display;
}

// The widgets are built before connectActions(), which connects them, and before the first sync(),
// which writes to them. Links open through xdg-open until setURLOpener() supplies another opener.
JelkCreditsAuthBlock::JelkCreditsAuthBlock(std::shared_ptr<JelkCreditsAccountStore> store, const QColor& accentColor,
                                           JelkLanguage language, bool compact, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), accentColor_(accentColor), language_(language), compact_(compact),
      opener_(JelkURLOpening::xdgOpen()) {
    auto* outer = column(this, 8);
    switchAccount_ = new JelkDisclosureRow(headerLook(
        10, JelkGlassTokens::textSecondary(), jelkSystemFont(11, QFont::Medium), JelkGlassTokens::textSecondary(), 6));
    switchAccount_->setObjectName("switchAccount");
    outer->addWidget(switchAccount_);
    outer->addWidget(buildOptions());
    connectActions();
    jelkObserveCreditsStore(store_, this, [this] { sync(); });
    sync();
}

// Everything below "Switch Account": the browser sign-in, its waiting and device-code rows, and the other options.
QWidget* JelkCreditsAuthBlock::buildOptions() {
    // Creates the widgets without texts and stores them in members; sync() supplies the wording
    // and decides which rows are visible.
    options_ = new QWidget;
    options_->setObjectName("options");
    auto* optionsColumn = column(options_, 8);
    browser_ = new JelkCreditsBusyButton(QString(), JelkPrimaryButtonStyle{});
    browser_->setSymbol("safari");
    browser_->setObjectName("browser");
    auto* browserRow = row(0);
    browserRow->addWidget(browser_);
    browserRow->addStretch(1);
    optionsColumn->addLayout(browserRow);
    optionsColumn->addWidget(buildWaitingRow());
    optionsColumn->addWidget(buildDeviceRow());

    otherOptions_ = new JelkDisclosureRow(headerLook(
        9.5, JelkGlassTokens::textMuted(), jelkSystemFont(11, QFont::Medium), JelkGlassTokens::textSecondary(), 5));
    otherOptions_->setObjectName("otherOptions");
    optionsColumn->addWidget(otherOptions_);
    optionsColumn->addWidget(buildOptionStrip());
    optionsColumn->addWidget(buildTokenRow());
    return options_;
}

QWidget* JelkCreditsAuthBlock::buildWaitingRow() {
    // The status and the buttons share a line where it is wide enough (the card) and the buttons move to a line of
    // their own where it is not (the 352-point popover), rather than squeezing the status onto three lines.
    auto* waitingRow = new JelkCreditsFlowRow(8, 6);
    waitingRow_ = waitingRow;
    waitingRow_->setObjectName("waitingRow");
    auto* waiting = waitingRow->flow();
    openBrowser_ = authGlassButton("openBrowser");
    cancel_ = authGlassButton("cancel");
    auto* status = new QWidget;
    auto* statusLine = row(8);
    status->setLayout(statusLine);
    // Gives the status the height of a button, so that spinner and text sit level with the buttons
    // when they share a line. This is why cancel_ is created first.
    status->setMinimumHeight(cancel_->sizeHint().height());
    statusLine->addWidget(new JelkActivitySpinner(14, JelkGlassTokens::textSecondary()));
    waitingText_ = jelkPlainLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textSecondary());
    waitingText_->setObjectName("waitingText");
    statusLine->addWidget(waitingText_);
    // The two buttons share one widget, so the flow moves them to the next line together.
    auto* waitingButtons = new QWidget;
    auto* buttonLine = row(8);
    waitingButtons->setLayout(buttonLine);
    buttonLine->addWidget(openBrowser_);
    buttonLine->addWidget(cancel_);
    waiting->addWidget(status);
    waiting->addWidget(waitingButtons);
    return waitingRow_;
}

// The user code to type in the browser, with Copy and Open.
QWidget* JelkCreditsAuthBlock::buildDeviceRow() {
    deviceRow_ = new QWidget;
    deviceRow_->setObjectName("deviceRow");
    auto* device = row(8);
    deviceRow_->setLayout(device);
    auto* codeBox = new JelkRoundedPanel(8, JelkGlassTokens::surface2(), QColor());
    auto* codeLayout = row(0);
    codeLayout->setContentsMargins(10, 5, 10, 5);
    codeBox->setLayout(codeLayout);
    userCode_ = jelkPlainLabel(QString(), jelkMonospacedFont(14, QFont::Bold), accentColor_);
    userCode_->setObjectName("userCode");
    // Lets the user select the code by hand as well as with Copy.
    userCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeLayout->addWidget(userCode_);
    device->addWidget(codeBox);
    copy_ = authGlassButton("copy");
    openVerification_ = authGlassButton("openVerification");
    device->addWidget(copy_);
    device->addWidget(openVerification_);
    device->addStretch(1);
    return deviceRow_;
}

// Device Code and Connection Code.
QWidget* JelkCreditsAuthBlock::buildOptionStrip() {
    auto* optionStrip = new JelkCreditsFlowRow(7, 7);
    optionStrip_ = optionStrip;
    optionStrip_->setObjectName("optionStrip");
    // The buttons go into the flow layout, so the second moves to a new line where the width is
    // too small for both.
    auto* strip = optionStrip->flow();
    deviceCode_ = authGlassButton("deviceCode");
    deviceCode_->setSymbolName("qrcode");
    connectionCode_ = authGlassButton("connectionCode");
    connectionCode_->setSymbolName("key.fill");
    strip->addWidget(deviceCode_);
    strip->addWidget(connectionCode_);
    return optionStrip_;
}

// The connection code field and its Save button.
QWidget* JelkCreditsAuthBlock::buildTokenRow() {
    // The row's visibility and the state of its Save button come from sync(); in between, the
    // field's own handler keeps the button up to date.
    tokenRow_ = new QWidget;
    tokenRow_->setObjectName("tokenRow");
    auto* token = row(6);
    tokenRow_->setLayout(token);
    tokenField_ = new QLineEdit;
    tokenField_->setObjectName("tokenField");
    // Masked, and kept out of input-method prediction; a password field also refuses copy and cut.
    tokenField_->setEchoMode(QLineEdit::Password);
    tokenField_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    jelkGlassInputField(tokenField_, 8, 8, 6);
    token->addWidget(tokenField_, 1);
    saveToken_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    saveToken_->setObjectName("saveToken");
    token->addWidget(saveToken_);
    return tokenRow_;
}

// Handlers that change state_ call sync() themselves. Those that start or cancel a sign-in only
// call the store, whose observer then brings the new situation in.
void JelkCreditsAuthBlock::connectActions() {
    connect(switchAccount_, &QAbstractButton::clicked, this, [this] {
        state_.showReconnectOptions = !state_.showReconnectOptions;
        sync();
    });
    connect(browser_, &QAbstractButton::clicked, this, [this] { store_->startOneClickSignIn(); });
    connect(openBrowser_, &QAbstractButton::clicked, this, [this] {
        // Read at the click and not captured earlier, because the sign-in may have ended or been
        // started again since the button was drawn.
        if (const auto& url = store_->pendingConnectURL()) {
            opener_->open(*url);
        }
    });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_->cancelPendingSignIn(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        const auto& pending = store_->pendingDeviceSignIn();
        // The sign-in can end between drawing the button and the click; then the clipboard is left
        // alone.
        if (!pending) {
            return;
        }
        // Only the short user code goes to the clipboard; the device code stays in the store.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(pending->userCode));
        state_.copiedCode = true;
        sync();
    });
    connect(openVerification_, &QAbstractButton::clicked, this, [this] {
        if (const auto& pending = store_->pendingDeviceSignIn()) {
            // The target is worked out again from the present sign-in, so the web address test
            // also holds for what is opened here.
            if (const auto target = jelkDeviceVerificationTarget(*pending)) {
                opener_->open(*target);
            }
        }
    });
    connect(otherOptions_, &QAbstractButton::clicked, this, [this] {
        state_.showOtherOptions = !state_.showOtherOptions;
        sync();
    });
    connect(deviceCode_, &QAbstractButton::clicked, this, [this] { store_->startDeviceSignIn(); });
    connect(connectionCode_, &QAbstractButton::clicked, this, [this] {
        state_.showManualToken = !state_.showManualToken;
        sync();
    });
    // textChanged also fires when sync() sets the text; the handler then stores the same text
    // again, so nothing loops. While the user types, just the Save button is updated, which spares
    // a full sync() and its layout work at each key.
    connect(tokenField_, &QLineEdit::textChanged, this, [this](const QString& value) {
        state_.manualTokenInput = value.toStdString();
        saveToken_->setEnabled(!jelkTrimmedView(state_.manualTokenInput).empty());
    });
    connect(saveToken_, &QAbstractButton::clicked, this, [this] { saveToken(); });
}

void JelkCreditsAuthBlock::setLanguage(JelkLanguage language) {
    // Only the wording changes: open sections, a typed code and a running sign-in are kept.
    language_ = language;
    sync();
}

void JelkCreditsAuthBlock::setURLOpener(std::shared_ptr<JelkURLOpening> opener) {
    // Used at the next click on Open Browser or Open. It must not be null, as the handlers call it
    // without a check.
    opener_ = std::move(opener);
}

void JelkCreditsAuthBlock::saveToken() {
    // The store trims; the text goes as typed.
    store_->saveManualToken(state_.manualTokenInput, [self = QPointer<JelkCreditsAuthBlock>(this)](bool saved) {
        // After a failure the code and the open sections stay, so the user can correct it and try
        // again.
        if (!self || !saved) {
            return;
        }
        // On success the code is removed from the state, and sync() then empties the field.
        // Folding all three sections brings a signed-in block back to its Switch Account header
        // alone.
        self->state_.manualTokenInput.clear();
        self->state_.showManualToken = false;
        self->state_.showOtherOptions = false;
        self->state_.showReconnectOptions = false;
        self->sync();
    });
}

// The display value is worked out in one step and kept in display_; the lines below only carry it
// to the widgets. Add new conditions in jelkCreditsAuthDisplay() rather than here.
void JelkCreditsAuthBlock::sync() {
    display_ = jelkCreditsAuthDisplay(JelkCreditsAuthInputs::of(*store_), state_, language_);
    const JelkCreditsAuthDisplay& d = display_;
    switchAccount_->setVisible(d.showsSwitchAccount);
    switchAccount_->setState(state_.showReconnectOptions, d.switchAccountText);
    options_->setVisible(d.showsOptions);

    browser_->setText(d.browserText);
    browser_->setEnabled(d.browserEnabled);
    browser_->setBusy(d.browserShowsSpinner);

    waitingRow_->setVisible(d.showsWaitingRow);
    waitingText_->setText(d.waitingText);
    openBrowser_->setVisible(d.showsOpenBrowser);
    openBrowser_->setText(d.openBrowserText);
    cancel_->setText(d.cancelText);

    deviceRow_->setVisible(d.showsDeviceRow);
    userCode_->setText(d.userCode);
    copy_->setText(d.copyText);
    openVerification_->setText(d.openText);
    // Hidden when neither address of the sign-in is a web page; the code can still be copied.
    openVerification_->setVisible(d.verificationTarget.has_value());

    otherOptions_->setState(state_.showOtherOptions, d.otherOptionsText);
    optionStrip_->setVisible(d.showsOptionStrip);
    deviceCode_->setText(d.deviceCodeText);
    deviceCode_->setEnabled(d.deviceCodeEnabled);
    connectionCode_->setText(d.connectionCodeText);
    connectionCode_->setActive(d.connectionCodeActive);

    tokenRow_->setVisible(d.showsTokenRow);
    tokenField_->setPlaceholderText(d.tokenPlaceholder);
    // Setting equal text would move the cursor to the end, so the field is written only when the
    // state differs, as after a successful save.
    if (tokenField_->text().toStdString() != state_.manualTokenInput) {
        tokenField_->setText(QString::fromStdString(state_.manualTokenInput));
    }
    saveToken_->setText(d.saveText);
    saveToken_->setEnabled(d.saveEnabled);
    // The wrapping rows' heights for a width are cached by the layouts around them; new texts and buttons change
    // them.
    for (QWidget* changed : {static_cast<QWidget*>(waitingRow_), optionStrip_, options_, static_cast<QWidget*>(this)}) {
        // Runs from the inner rows out to the block itself, so each container measures again after
        // its contents. Every widget in the list needs a layout, because the pointer is used
        // without a check.
        changed->layout()->invalidate();
        changed->updateGeometry();
    }
}
