/*
 * Connects the settings card's inputs to its drawing. The configuration binding, the presentation
 * state and the two stores report changes, and these end in redraw(), which rebuilds the model
 * rows and then syncs the five sections. User actions run the other way: they write to the
 * binding, the presentation state or the host's callbacks, and the resulting `changed` signal
 * brings the new values back to the screen. Changes made through the binding or the state redraw
 * at once, while store publications are gathered into one queued redraw. Coming on screen starts a
 * two-step refresh, account then catalog, which is abandoned when the card is hidden.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAIUnifiedSettingsCard.h"

#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAICardSections.h"

#include <QPointer>
#include <QVBoxLayout>

JelkAIConfigBinding::JelkAIConfigBinding(JelkAIConfig initial, QObject* parent)
    : QObject(parent), stored_(std::move(initial)) {}

JelkAIConfigBinding::JelkAIConfigBinding(std::function<JelkAIConfig()> get,
                                         std::function<void(const JelkAIConfig&)> set, QObject* parent)
    : QObject(parent), get_(std::move(get)), set_(std::move(set)) {}

// With a getter the host is asked at each call and nothing is cached, so a change in the host's
// storage is seen by the next redraw.
JelkAIConfig JelkAIConfigBinding::value() const {
    return get_ ? get_() : stored_;
}

// Emits after the write, because listeners read value() again from inside the signal. The old and
// new configurations are not compared, so writing an equal one still redraws the card.
void JelkAIConfigBinding::setValue(const JelkAIConfig& config) {
    if (set_) {
        set_(config);
    } else {
        stored_ = config;
    }
    emit changed();
}

void JelkAIConfigBinding::hostDidChange() {
    emit changed();
}

bool JelkAPIKeySaveAction::operator()(const std::string& key) const {
    // A missing callback and a throwing one both answer false, so the caller has a single failure
    // case to handle.
    if (!save_) {
        return false;
    }
    try {
        return save_(key);
    } catch (...) {
        // The host's storage failed; the card reports it as not saved.
        return false;
    }
}

JelkAIUnifiedSettingsUIState::JelkAIUnifiedSettingsUIState(QObject* parent) : JelkLanguageAwareUIState(parent) {}

// Like the other setters here, this emits without comparing old and new. A section's sync() must
// therefore not call a setter: changed runs redraw(), which would call sync() again without end.
void JelkAIUnifiedSettingsUIState::setSearchQuery(std::string value) {
    searchQuery_ = std::move(value);
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setSelectedCategory(JelkAIModelFilterCategory value) {
    selectedCategory_ = value;
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setAPIKeyInput(std::string value) {
    apiKeyInput_ = std::move(value);
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setAPIKeyFeedback(std::optional<std::string> value, bool isError) {
    apiKeyFeedback_ = std::move(value);
    // Without a message there is no error either: setAPIKeyFeedback(std::nullopt, true) leaves the
    // flag false.
    apiKeyFeedbackIsError_ = apiKeyFeedback_ && isError;
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setSelectionNotice(std::optional<std::string> value) {
    selectionNotice_ = std::move(value);
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setShowBudgetEditor(bool value) {
    showBudgetEditor_ = value;
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setShowAllModels(bool value) {
    showAllModels_ = value;
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setShowOwnKeySection(bool value) {
    showOwnKeySection_ = value;
    emit changed();
}

void JelkAIUnifiedSettingsUIState::setShowAdvancedSettings(bool value) {
    showAdvancedSettings_ = value;
    emit changed();
}

// The card keeps references to `config` and `catalogStore`, so both must outlive it; the credits
// store is shared and is kept alive by the card.
JelkAIUnifiedSettingsCard::JelkAIUnifiedSettingsCard(JelkAIConfigBinding& config, bool hasSavedAPIKey,
                                                     JelkAPIKeySaveAction onSaveAPIKey,
                                                     std::function<void()> onClearAPIKey,
                                                     std::function<void()> onConnectRuvenna, const QColor& accentColor,
                                                     std::optional<JelkLanguage> language,
                                                     std::shared_ptr<JelkCreditsAccountStore> creditsStore,
                                                     JelkAIModelCatalogStore& catalogStore, QWidget* parent)
    : QWidget(parent), config_(config), hasSavedAPIKey_(hasSavedAPIKey), onSaveAPIKey_(std::move(onSaveAPIKey)),
      onClearAPIKey_(std::move(onClearAPIKey)), onConnectRuvenna_(std::move(onConnectRuvenna)),
      accentColor_(accentColor), languageOverride_(language), creditsStore_(std::move(creditsStore)),
      catalogStore_(catalogStore), uiState_(new JelkAIUnifiedSettingsUIState(this)) {
    setObjectName("aiSettingsCard");
    // The sections receive the card by reference, so the rows are there before the first one is
    // built. `this->` is needed because the optional parameter `language` hides the method.
    rows_ = JelkUnifiedCatalogBuilder::buildRows(catalogStore_.document(), catalogStore_.discoveredLocalModels(),
                                                 this->language());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    credits_ = new JelkAICardCreditsSection(*this);
    quickPicks_ = new JelkAICardQuickPicks(*this);
    allModels_ = new JelkAICardAllModels(*this);
    ownKey_ = new JelkAICardOwnKey(*this);
    advanced_ = new JelkAICardAdvanced(*this);
    for (QWidget* section : std::initializer_list<QWidget*>{credits_, quickPicks_, allModels_, ownKey_, advanced_}) {
        stack->addWidget(section);
    }
    // Takes up spare height so that the sections stay together at the top.
    stack->addStretch(1);

    connect(&config_, &JelkAIConfigBinding::changed, this, &JelkAIUnifiedSettingsCard::redraw);
    connect(uiState_, &JelkAIUnifiedSettingsUIState::changed, this, &JelkAIUnifiedSettingsCard::redraw);
    connect(uiState_, &JelkLanguageAwareUIState::languageRevisionChanged, this, &JelkAIUnifiedSettingsCard::redraw);
    // The stores publish one property at a time, several in a row: one redraw on the next turn of the loop.
    catalogObserver_ = catalogStore_.addObserver([card = QPointer(this)](JelkAIModelCatalogStore::Property property) {
        // The QPointer becomes null once the card is destroyed, so a late publication does
        // nothing.
        if (card) {
            card->catalogChanged(property);
        }
    });
    jelkObserveCreditsStore(creditsStore_, this, [this] { scheduleRedraw(); });
    // Comes last because redraw() uses all five section pointers.
    redraw();
}

JelkAIUnifiedSettingsCard::~JelkAIUnifiedSettingsCard() {
    catalogStore_.removeObserver(catalogObserver_);
}

JelkLanguage JelkAIUnifiedSettingsCard::language() const {
    return jelkCreditsViewLanguage(languageOverride_);
}

// Saving or clearing a key in the card does not touch this flag; the host has to report the new
// state here.
void JelkAIUnifiedSettingsCard::setHasSavedAPIKey(bool hasSavedAPIKey) {
    hasSavedAPIKey_ = hasSavedAPIKey;
    redraw();
}

void JelkAIUnifiedSettingsCard::scheduleRedraw() {
    if (redrawPending_) {
        return;
    }
    // Until redraw() clears this flag, further publications queue nothing: five in a row give one
    // redraw. Qt drops the queued call if the card is destroyed first.
    redrawPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A redraw since the scheduling already showed what the stores published.
            if (redrawPending_) {
                redraw();
            }
        },
        Qt::QueuedConnection);
}

void JelkAIUnifiedSettingsCard::catalogChanged(JelkAIModelCatalogStore::Property property) {
    scheduleRedraw();
    // The property is also published for other changes, so the store's present value decides
    // whether the sync has ended. The direct redraw that follows turns the one just queued into a
    // no-op.
    if (awaitingCatalog_ && property == JelkAIModelCatalogStore::Property::isSyncing && !catalogStore_.isSyncing()) {
        finishAppearanceRefresh();
    }
}

// Clears both flags and draws before emitting, so a listener finds the refresh finished and the
// new rows in place.
void JelkAIUnifiedSettingsCard::finishAppearanceRefresh() {
    awaitingCatalog_ = false;
    appearanceRefreshing_ = false;
    redraw();
    emit appearanceRefreshFinished();
}

void JelkAIUnifiedSettingsCard::redraw() {
    // Cleared before the work, so that a publication arriving during the redraw can queue another.
    // The rows come next because the sections are synced against them.
    redrawPending_ = false;
    rows_ = JelkUnifiedCatalogBuilder::buildRows(catalogStore_.document(), catalogStore_.discoveredLocalModels(),
                                                 language());
    credits_->sync();
    quickPicks_->sync();
    allModels_->sync();
    ownKey_->sync();
    advanced_->sync();
}

void JelkAIUnifiedSettingsCard::applyModelSelection(const JelkUnifiedModelRowItem& row) {
    // The result is complete before anything is published. Both writes below redraw and so replace
    // rows_, and `row` may refer to an element of it; do not read `row` after the first write.
    const JelkModelSelection selection = jelkApplyModelSelection(row, config_.value(), catalogStore_.document(),
                                                                 jelkResolvedCreditsGatewayURL(), language());
    uiState_->setSelectionNotice(selection.notice);
    config_.setValue(selection.config);
}

// A key already typed stays in the field; the feedback and notice belonging to the earlier choice
// go.
void JelkAIUnifiedSettingsCard::selectProvider(JelkAIProvider provider) {
    const JelkProviderChoice choice = jelkSelectProvider(provider, !catalogStore_.discoveredLocalModels().empty());
    config_.setValue(choice.config);
    uiState_->setAPIKeyFeedback(std::nullopt);
    uiState_->setSelectionNotice(std::nullopt);
    uiState_->setSelectedCategory(choice.category);
}

void JelkAIUnifiedSettingsCard::saveAPIKey() {
    const auto key = jelkKeyToSave(uiState_->apiKeyInput());
    // Blank input ends here, leaving any earlier feedback as it was.
    if (!key) {
        return;
    }
    const bool saved = onSaveAPIKey_(*key);
    const JelkLanguage shown = language();
    if (saved) {
        uiState_->setAPIKeyInput("");
        uiState_->setAPIKeyFeedback(jelkText("API key saved.", "API anahtarı kaydedildi.", shown));
    } else {
        // The typed key stays in the field so that the user can try again.
        uiState_->setAPIKeyFeedback(jelkText("The API key could not be saved.", "API anahtarı kaydedilemedi.", shown),
                                    true);
    }
}

void JelkAIUnifiedSettingsCard::clearAPIKey() {
    if (!onClearAPIKey_) {
        return;
    }
    // The callback returns no result, so coming back from it counts as removed.
    onClearAPIKey_();
    uiState_->setAPIKeyInput("");
    uiState_->setAPIKeyFeedback(jelkText("API key removed.", "API anahtarı silindi.", language()));
}

void JelkAIUnifiedSettingsCard::updateModelList() {
    catalogStore_.refresh(true, true);
    // The store is syncing from this moment: the button shows it at once, not on the next turn of the loop.
    redraw();
}

void JelkAIUnifiedSettingsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The number identifies this appearance. Shown as 1 and hidden, the counter stands at 2, so
    // the account callback that still carries 1 stops.
    const std::uint64_t appearance = ++appearance_;
    appearanceRefreshing_ = true;
    awaitingCatalog_ = false;
    // The account first (fetched again only when stale or signed in or out elsewhere), then the catalog and the
    // local servers; the second step is skipped when the card has left the screen meanwhile.
    creditsStore_->refreshIfStale(300, [card = QPointer(this), appearance] {
        if (!card || card->appearance_ != appearance) {
            return;
        }
        // A refresh already under way (started elsewhere) is waited for like the card's own.
        card->catalogStore_.refresh(false, true);
        // Publications during refresh() do not finish the appearance, since awaitingCatalog_ is
        // still false then. This check alone decides whether to wait or finish now, so the signal
        // is emitted once.
        if (card->catalogStore_.isSyncing()) {
            card->awaitingCatalog_ = true;
        } else {
            card->finishAppearanceRefresh();
        }
    });
}

void JelkAIUnifiedSettingsCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Outdates a pending account callback. No finished signal follows, and a catalog sync that
    // ends later just redraws.
    ++appearance_;
    appearanceRefreshing_ = false;
    awaitingCatalog_ = false;
}
