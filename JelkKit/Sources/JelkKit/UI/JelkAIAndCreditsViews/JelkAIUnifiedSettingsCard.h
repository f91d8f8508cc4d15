#pragma once

// The AI settings card a host application places to let the user choose how its AI features run: the maker's
// credits account, four quick picks, the whole model list with search and filters, the user's own key and
// provider, and the catalog and endpoint settings. The host owns the AI configuration (reached through a
// JelkAIConfigBinding) and the key's storage (reached through callbacks); the card keeps only its presentation
// state. Everything here lives on the main thread.
//
//   JelkAIConfigBinding binding(hostConfig);              // or getter and setter over the host's own storage
//   auto* card = new JelkAIUnifiedSettingsCard(binding, keyring.hasKey(),
//                                              [&](const std::string& key) { return keyring.save(key); },
//                                              [&] { keyring.clear(); }, nullptr, accent, std::nullopt,
//                                              JelkCreditsAccountStore::shared(), JelkAIModelCatalogStore::shared());

#include "JelkKit/Cloud/JelkAIClient.h"
#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAISettingsCardModel.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QColor>
#include <QObject>
#include <QWidget>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

class JelkCreditsAccountStore;

// A two-way binding to the host's AI configuration. The card reads `value()` at every redraw and writes whole
// configurations with `setValue`; `changed` fires after every write through the binding and whenever the host
// calls `hostDidChange()` after changing its storage itself.
class JelkAIConfigBinding : public QObject {
    Q_OBJECT
public:
    // A binding that keeps the configuration itself.
    explicit JelkAIConfigBinding(JelkAIConfig initial, QObject* parent = nullptr);
    // A binding over the host's own storage.
    JelkAIConfigBinding(std::function<JelkAIConfig()> get, std::function<void(const JelkAIConfig&)> set,
                        QObject* parent = nullptr);

    JelkAIConfig value() const;
    void setValue(const JelkAIConfig& config);
    void hostDidChange();

signals:
    void changed();

private:
    std::function<JelkAIConfig()> get_;
    std::function<void(const JelkAIConfig&)> set_;
    JelkAIConfig stored_;
};

// The host's key-saving callback, in either shape: one that reports whether the key was stored (returns bool),
// or one that returns nothing, which counts as stored unless it throws. A callback that throws counts as failed.
class JelkAPIKeySaveAction {
public:
    JelkAPIKeySaveAction() = default;
    template <typename Save>
    requires std::invocable<Save&, const std::string&>
    JelkAPIKeySaveAction(Save save) { // NOLINT(google-explicit-constructor): both shapes convert on purpose
        if constexpr (std::is_convertible_v<std::invoke_result_t<Save&, const std::string&>, bool>) {
            save_ = std::move(save);
        } else {
            save_ = [save = std::move(save)](const std::string& key) mutable {
                save(key);
                return true;
            };
        }
    }

    explicit operator bool() const { return static_cast<bool>(save_); }
    // Hands the key to the host; true only when the host stored it.
    bool operator()(const std::string& key) const;

private:
    std::function<bool(const std::string&)> save_;
};

// The card's presentation state; every change is published through `changed`.
class JelkAIUnifiedSettingsUIState : public JelkLanguageAwareUIState {
    Q_OBJECT
public:
    explicit JelkAIUnifiedSettingsUIState(QObject* parent = nullptr);

    const std::string& searchQuery() const { return searchQuery_; }
    void setSearchQuery(std::string value);
    JelkAIModelFilterCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(JelkAIModelFilterCategory value);
    const std::string& apiKeyInput() const { return apiKeyInput_; }
    void setAPIKeyInput(std::string value);
    // The message after saving or removing a key, and whether it reports a failure.
    const std::optional<std::string>& apiKeyFeedback() const { return apiKeyFeedback_; }
    bool apiKeyFeedbackIsError() const { return apiKeyFeedbackIsError_; }
    void setAPIKeyFeedback(std::optional<std::string> value, bool isError = false);
    // Why the last model choice did not use the catalog's address; cleared by the next choice.
    const std::optional<std::string>& selectionNotice() const { return selectionNotice_; }
    void setSelectionNotice(std::optional<std::string> value);
    bool showBudgetEditor() const { return showBudgetEditor_; }
    void setShowBudgetEditor(bool value);
    bool showAllModels() const { return showAllModels_; }
    void setShowAllModels(bool value);
    bool showOwnKeySection() const { return showOwnKeySection_; }
    void setShowOwnKeySection(bool value);
    bool showAdvancedSettings() const { return showAdvancedSettings_; }
    void setShowAdvancedSettings(bool value);

signals:
    void changed();

private:
    std::string searchQuery_;
    JelkAIModelFilterCategory selectedCategory_ = JelkAIModelFilterCategory::all;
    std::string apiKeyInput_;
    std::optional<std::string> apiKeyFeedback_;
    bool apiKeyFeedbackIsError_ = false;
    std::optional<std::string> selectionNotice_;
    bool showBudgetEditor_ = false;
    bool showAllModels_ = false;
    bool showOwnKeySection_ = false;
    bool showAdvancedSettings_ = false;
};

class JelkAICardCreditsSection;
class JelkAICardQuickPicks;
class JelkAICardAllModels;
class JelkAICardOwnKey;
class JelkAICardAdvanced;

class JelkAIUnifiedSettingsCard : public QWidget {
    Q_OBJECT
public:
    JelkAIUnifiedSettingsCard(JelkAIConfigBinding& config, bool hasSavedAPIKey, JelkAPIKeySaveAction onSaveAPIKey,
                              std::function<void()> onClearAPIKey, std::function<void()> onConnectRuvenna,
                              const QColor& accentColor, std::optional<JelkLanguage> language,
                              std::shared_ptr<JelkCreditsAccountStore> creditsStore,
                              JelkAIModelCatalogStore& catalogStore, QWidget* parent = nullptr);
    ~JelkAIUnifiedSettingsCard() override;

    // The host's answer to whether a key is stored, given again whenever it changes.
    void setHasSavedAPIKey(bool hasSavedAPIKey);
    bool hasSavedAPIKey() const { return hasSavedAPIKey_; }

    JelkAIUnifiedSettingsUIState& uiState() { return *uiState_; }
    // The language in force: the override, else the suite's current language.
    JelkLanguage language() const;
    // The rows of the last redraw, in display order.
    const std::vector<JelkUnifiedModelRowItem>& rows() const { return rows_; }

    // The card's one writer of a model choice into the configuration.
    void applyModelSelection(const JelkUnifiedModelRowItem& row);
    // The provider tiles' action: the provider with its defaults, the list's matching category, no key feedback.
    void selectProvider(JelkAIProvider provider);
    // "Save Key" and "Clear".
    void saveAPIKey();
    void clearAPIKey();
    // The advanced section's "Update Model List".
    void updateModelList();

    // Rebuilds every section from the configuration, the stores and the state.
    void redraw();

    // Whether the refreshes the card started when it last came on screen (the account, then the catalog and the
    // local model servers) are still under way; appearanceRefreshFinished() follows when they end, after the card
    // has been drawn with what they brought. A card that leaves the screen stops waiting for them.
    bool isRefreshingAfterAppearance() const { return appearanceRefreshing_; }

signals:
    void appearanceRefreshFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class JelkAICardCreditsSection;
    friend class JelkAICardQuickPicks;
    friend class JelkAICardAllModels;
    friend class JelkAICardOwnKey;
    friend class JelkAICardAdvanced;

    void scheduleRedraw();
    void catalogChanged(JelkAIModelCatalogStore::Property property);
    void finishAppearanceRefresh();

    JelkAIConfigBinding& config_;
    bool hasSavedAPIKey_;
    JelkAPIKeySaveAction onSaveAPIKey_;
    std::function<void()> onClearAPIKey_;
    std::function<void()> onConnectRuvenna_;
    QColor accentColor_;
    std::optional<JelkLanguage> languageOverride_;
    std::shared_ptr<JelkCreditsAccountStore> creditsStore_;
    JelkAIModelCatalogStore& catalogStore_;
    std::uint64_t catalogObserver_ = 0;
    JelkAIUnifiedSettingsUIState* uiState_;
    std::vector<JelkUnifiedModelRowItem> rows_;
    // Counts appearances; an appearance's refresh steps stop when the card has left the screen since.
    std::uint64_t appearance_ = 0;
    bool appearanceRefreshing_ = false;
    // The appearance's account step is done and its catalog refresh is running.
    bool awaitingCatalog_ = false;
    bool redrawPending_ = false;

    JelkAICardCreditsSection* credits_;
    JelkAICardQuickPicks* quickPicks_;
    JelkAICardAllModels* allModels_;
    JelkAICardOwnKey* ownKey_;
    JelkAICardAdvanced* advanced_;
};
