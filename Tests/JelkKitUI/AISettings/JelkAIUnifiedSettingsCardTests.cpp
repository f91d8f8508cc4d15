/*
 * Drives the settings card as a user would, against a fake gateway, and checks what it writes and
 * shows. CardFixture builds the registry, catalog store, configuration binding and card; its
 * helpers press buttons, type into fields and read widgets back by object name. A choice in the
 * card ends up in the binding's value, while open sections, filters and key feedback live in the
 * card's uiState(). Redraws and refreshes finish through the event loop, so tests wait for a sync
 * and process events before they look. One plain TEST covers the pure function that formats the
 * credits section.
 */
#include "../../JelkKit/Cloud/CatalogFixtures.h"
#include "../Credits/CreditsViewTestSupport.h"
#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAICardSections.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAIUnifiedSettingsCard.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <algorithm>

using namespace CreditsViewTest;

namespace {

// Several tests depend on this list holding exactly two models: the installed filter expects 2
// rows and the catalog status line expects "2 local installed".
const char* ollamaTags =
    R"({"models":[{"name":"llama3.2:3b","size":2019393189},{"name":"mistral:7b","size":4100000000}]})";

// A card over a credits store on a fake gateway and a catalog store on the built-in catalog, whose local server
// (the same fake gateway) lists two models once `discover` has run.
class CardFixture : public StoreFixture {
protected:
    // The base set-up must come first, because gateway_ and home_ are used right after it.
    void SetUp() override {
        StoreFixture::SetUp();
        gateway_->on("GET /api/tags", 200, ollamaTags);
        // The remote catalog address points at a loopback port that refuses connections, so a
        // download cannot replace the catalog. The "catalog" folder under the test home is where
        // one test below places its own models.json.
        registry_ = std::make_shared<JelkAIModelRegistry>(
            home_.home() / "catalog",
            "http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()) + "/models.json");
        catalog_ = std::make_unique<JelkAIModelCatalogStore>(registry_, gateway_->url(), gateway_->url() + "/lm/v1");
    }
    // Tears down in reverse order of dependence: the card was given the catalog store, and the
    // catalog store was given the gateway's address, so each user goes before what it uses.
    void TearDown() override {
        card_.reset();
        catalog_.reset();
        StoreFixture::TearDown();
    }

    // Replaces both the binding and the card, so a reference returned by an earlier call is dead
    // after the next one. A language of nullopt makes the card follow the current language, while
    // a value pins it. The card is sized but not shown; tests that need an appearance call show()
    // themselves.
    JelkAIUnifiedSettingsCard& makeCard(JelkAIConfig config, std::optional<JelkLanguage> language = JelkLanguage::en,
                                        bool hasSavedKey = false, JelkAPIKeySaveAction save = {},
                                        std::function<void()> clear = nullptr) {
        binding_ = std::make_unique<JelkAIConfigBinding>(std::move(config));
        // An empty action is swapped for one that records the key and reports success, so a test
        // passes its own only when the host's answer matters.
        if (!save) {
            save = [this](const std::string& key) {
                saved_.push_back(key);
                return true;
            };
        }
        card_ = std::make_unique<JelkAIUnifiedSettingsCard>(*binding_, hasSavedKey, std::move(save), std::move(clear),
                                                            nullptr, QColor(56, 232, 255), language, store_, *catalog_);
        card_->resize(640, 1200);
        return *card_;
    }
    // Runs one catalog refresh to its end. The extra turn of the event loop lets an existing card
    // react to the result before the test looks at it. A failed ASSERT here leaves this helper,
    // not the calling test.
    void discover() {
        catalog_->refresh(false, true);
        ASSERT_TRUE(waitFor([&] { return !catalog_->isSyncing(); }));
        QCoreApplication::processEvents();
    }
    // Lets the old widgets of a redraw go.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Returns the ids of the model rows in the order findChildren gives them, so two results can
    // be compared directly. Visibility is asked relative to the card, which works even when the
    // card itself was never shown.
    std::vector<std::string> listedRows() {
        // Widgets handed to deleteLater() stay children until their deletion event is delivered.
        // Without this, rows of the previous redraw would be counted along with the new ones.
        flush();
        std::vector<std::string> ids;
        for (auto* row : card_->findChildren<QAbstractButton*>()) {
            if (row->objectName().startsWith("aiModelRow_") && row->isVisibleTo(card_.get())) {
                // 11 is the length of the prefix "aiModelRow_", so "aiModelRow_ollama/x" gives
                // "ollama/x". Renaming the prefix means changing this number too.
                ids.push_back(row->objectName().mid(11).toStdString());
            }
        }
        return ids;
    }
    // Looks for a label first and then for a button of that name. A missing widget records a
    // failure and yields an empty string, so the test goes on. Hidden widgets are read as well;
    // use shown() to check visibility.
    QString text(const char* name) {
        flush();
        if (auto* label = card_->findChild<QLabel*>(name)) {
            return label->text();
        }
        if (auto* button = card_->findChild<QAbstractButton*>(name)) {
            return button->text();
        }
        ADD_FAILURE() << "no " << name;
        return {};
    }
    // A widget that does not exist counts as not shown, so a section that was never built and one
    // that is hidden give the same answer. When expecting false, make sure the name is spelled as
    // in the card.
    bool shown(const char* name) {
        flush();
        auto* widget = card_->findChild<QWidget*>(name);
        return widget != nullptr && widget->isVisibleTo(card_.get());
    }
    void press(const QString& name) {
        flush();
        auto* button = card_->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(card_.get())) << name.toStdString();
        // click() does nothing on a disabled button, so without this check a press could pass
        // unnoticed and the test would fail later at an unrelated line.
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    // Replaces the field's content with real key events, because setText() would not emit
    // textEdited. Typing an empty string just clears the field.
    void typeInto(const char* name, const QString& typed) {
        flush();
        auto* field = card_->findChild<QLineEdit*>(name);
        ASSERT_NE(field, nullptr) << name;
        field->selectAll();
        field->del();
        QTest::keyClicks(field, typed);
    }

    std::shared_ptr<JelkAIModelRegistry> registry_;
    std::unique_ptr<JelkAIModelCatalogStore> catalog_;
    std::unique_ptr<JelkAIConfigBinding> binding_;
    std::unique_ptr<JelkAIUnifiedSettingsCard> card_;
    std::vector<std::string> saved_;
};

TEST_F(CardFixture, AFreshCardIsClosedEmptyAndFollowsTheLanguageUnlessFixed) {
    // The current language is shared state that another test may have left changed, so it is set
    // before a card that follows it is made.
    JelkLanguage::setCurrent(JelkLanguage::en);
    QCoreApplication::processEvents();
    auto& fixed = makeCard(JelkAIConfig::make(JelkAIProvider::quillmossCredits), JelkLanguage::tr);
    auto& state = fixed.uiState();
    EXPECT_FALSE(state.showAllModels() || state.showOwnKeySection() || state.showAdvancedSettings() ||
                 state.showBudgetEditor());
    EXPECT_EQ(state.searchQuery(), "");
    EXPECT_EQ(state.selectedCategory(), JelkAIModelFilterCategory::all);
    EXPECT_EQ(state.apiKeyInput(), "");
    EXPECT_FALSE(state.apiKeyFeedback());
    EXPECT_FALSE(shown("aiAllModelsBody"));
    // Kept as a string of its own because the next makeCard() destroys the card behind `fixed`.
    // The same count is then expected from the second card, since the catalog does not change in
    // between.
    const QString count = QString::number(fixed.rows().size());
    EXPECT_EQ(text("aiAllModelsHeader"), "Tüm modelleri gör ve ara (" + count + " model)");
    EXPECT_EQ(text("aiActiveModel"), "Aktif: Quillmoss Auto (Akıllı Maliyet Yönlendirici)");

    makeCard(JelkAIConfig::make(JelkAIProvider::quillmossCredits, std::nullopt, ""), std::nullopt);
    EXPECT_EQ(text("aiActiveModel"), "Active: Quillmoss Auto") << "an empty model names the router";
    EXPECT_EQ(text("aiAllModelsHeader"), "Browse & search all models (" + count + " models)");
    // The second card has no language of its own, so its texts must change in place. The change
    // reaches it through the event loop, hence the processEvents() before each check.
    JelkLanguage::setCurrent(JelkLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("aiAllModelsHeader"), "Tüm modelleri gör ve ara (" + count + " model)");
    JelkLanguage::setCurrent(JelkLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("aiAllModelsHeader"), "Browse & search all models (" + count + " models)");
}

TEST_F(CardFixture, TheModelListFiltersSearchesAndSelects) {
    // Discovery runs before the card exists, so the two local models are among its rows from the
    // start and are part of `total`.
    discover();
    auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::quillmossCredits));
    const std::size_t total = card.rows().size();
    ASSERT_GE(total, 5u);
    press("aiAllModelsHeader");
    EXPECT_TRUE(shown("aiAllModelsBody"));
    EXPECT_EQ(listedRows().size(), total);

    press("aiCategory_installed");
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::installed);
    const auto installed = listedRows();
    EXPECT_EQ(installed.size(), 2u);
    EXPECT_EQ(text("aiAllModelsHeader").toStdString(),
              "Browse & search all models (" + std::to_string(total) + " models)")
        << "the count stays the number of all rows";

    typeInto("aiSearchField", "   ");
    EXPECT_TRUE(shown("aiSearchClear")) << "spaces show the clear button";
    // Whole lists are compared, not just sizes: a query of three spaces must leave the same rows
    // in the same order as no query.
    EXPECT_EQ(listedRows(), installed) << "yet filter nothing";
    typeInto("aiSearchField", "no such model");
    EXPECT_TRUE(listedRows().empty());
    EXPECT_TRUE(shown("aiNoModels"));
    EXPECT_EQ(text("aiNoModels"), "No models match this filter.");
    press("aiSearchClear");
    EXPECT_EQ(card.uiState().searchQuery(), "");
    EXPECT_FALSE(shown("aiSearchClear"));

    // Choosing a local row writes the Ollama configuration and marks that row only; the list stays as it was.
    const std::string chosen = installed.front();
    press(QString::fromStdString("aiModelRow_" + chosen));
    EXPECT_EQ(binding_->value().provider, JelkAIProvider::ollamaLocal);
    // The written endpoint is the standard local Ollama address, although the models were
    // discovered at the fake gateway's address. The choice does not copy the address used for
    // discovery.
    EXPECT_EQ(binding_->value().endpointURL, "http://127.0.0.1:11434/api/chat");
    EXPECT_TRUE(card.uiState().showAllModels());
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::installed);
    flush();
    // With the installed filter still active this visits both local rows, so it checks that the
    // chosen one is marked and that the other is not.
    for (const auto& id : listedRows()) {
        auto* row = card.findChild<QAbstractButton*>(QString::fromStdString("aiModelRow_" + id));
        EXPECT_EQ(row->property("selectedRow").toBool(), id == chosen) << id;
    }
}

TEST_F(CardFixture, QuickPicksWriteTheConfigurationAndMarkTheChoice) {
    // Starts from a different provider, endpoint and model, so a quick pick that left one of the
    // three fields alone would fail the comparison.
    auto& card = makeCard({JelkAIProvider::openAI, "https://x.example/v1", "gpt-4o-mini"});
    press("aiQuickPick_0");
    // The endpoint is built from the gateway address the shared account services resolve at run
    // time, so the test holds whichever address that is.
    const JelkAIConfig expected{JelkAIProvider::quillmossCredits,
                                JelkCreditsAccountServices::shared()->resolvedGatewayURL() + "/v1/ai/chat/completions",
                                "quillmoss-auto"};
    EXPECT_EQ(binding_->value(), expected);
    // Pressing the chosen pick again must not act as a toggle that removes the choice.
    press("aiQuickPick_0");
    EXPECT_EQ(binding_->value(), expected) << "a second tap writes the same";
    flush();
    EXPECT_EQ(card.findChild<QLabel*>("aiQuickPickBadge")->text(), "✓ Selected");
}

TEST_F(CardFixture, SavingAKeyReportsWhatTheHostDid) {
    // Each case pairs a kind of host callback with the outcome the card should report. A callback
    // that returns nothing counts as saved; one that returns false or throws counts as not saved,
    // and the exception must not escape the card.
    struct Case {
        const char* name;
        JelkAPIKeySaveAction save;
        bool saved;
    };
    // The callbacks below hold this vector by reference, so it must outlive `cases`, and it is
    // emptied at the start of each round.
    std::vector<std::string> received;
    const std::vector<Case> cases = {
        {"host reports success",
         [&](const std::string& key) {
             received.push_back(key);
             return true;
         },
         true},
        {"host reports failure",
         [&](const std::string& key) {
             received.push_back(key);
             return false;
         },
         false},
        {"host without a result", [&](const std::string& key) { received.push_back(key); }, true},
        {"host that throws",
         [&](const std::string& key) {
             received.push_back(key);
             throw std::runtime_error("keyring locked");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        auto& card = makeCard({JelkAIProvider::openAI, "https://api.example/v1", "m"}, JelkLanguage::en, false, c.save);
        press("aiOwnKeyHeader");
        EXPECT_FALSE(shown("aiSavedBadge"));
        EXPECT_FALSE(shown("aiClearKey"));
        typeInto("aiKeyField", "  \t ");
        EXPECT_FALSE(card.findChild<QAbstractButton*>("aiSaveKey")->isEnabled()) << "a blank key cannot be saved";
        // Called directly to get past the disabled button: the method itself must also refuse a
        // blank key, and the host must not be called.
        card.saveAPIKey();
        EXPECT_TRUE(received.empty());

        typeInto("aiKeyField", "  sk-test-123  ");
        press("aiSaveKey");
        // The host gets the key without the surrounding spaces: "  sk-test-123  " arrives as
        // "sk-test-123", and exactly once.
        EXPECT_EQ(received, std::vector<std::string>{"sk-test-123"});
        EXPECT_EQ(text("aiKeyFeedback"), c.saved ? "API key saved." : "The API key could not be saved.");
        // A saved key is wiped from the state and the field. After a failure the input stays
        // exactly as typed, spaces included, so the user can try again without retyping it.
        EXPECT_EQ(card.uiState().apiKeyInput(), c.saved ? "" : "  sk-test-123  ");
        EXPECT_EQ(card.findChild<QLineEdit*>("aiKeyField")->text().isEmpty(), c.saved);
    }
}

TEST_F(CardFixture, ProviderTilesResetTheConfigurationAndTheListFilter) {
    int clears = 0;
    // Built with a saved key, so the badge and the clear button are there from the start. The
    // empty braces select the fixture's recording save action.
    auto& card = makeCard({JelkAIProvider::openAI, "https://typed.example", "typed"}, JelkLanguage::en, true, {},
                          [&] { ++clears; });
    press("aiOwnKeyHeader");
    EXPECT_TRUE(shown("aiSavedBadge"));
    press("aiClearKey");
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(text("aiKeyFeedback"), "API key removed.");

    press("aiProvider_openAI");
    // Choosing a tile discards the typed endpoint and model even though the provider stays the
    // same, and it also drops the "removed" message left by the previous step.
    EXPECT_EQ(binding_->value(), JelkAIConfig::make(JelkAIProvider::openAI));
    EXPECT_FALSE(card.uiState().apiKeyFeedback());
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::cloud);

    // The filter a tile selects depends on what is known at that moment: "local" while no
    // installed model has been found, "installed" after discovery. That is why the same tile is
    // pressed again after discover().
    press("aiProvider_ollamaLocal");
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::local) << "nothing discovered yet";
    EXPECT_FALSE(shown("aiKeyArea"));
    EXPECT_FALSE(shown("aiCreditsStatus"));
    discover();
    press("aiProvider_ollamaLocal");
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::installed);

    press("aiProvider_quillmossCredits");
    EXPECT_EQ(card.uiState().selectedCategory(), JelkAIModelFilterCategory::quillmoss);
    EXPECT_TRUE(shown("aiCreditsStatus"));
    EXPECT_EQ(text("aiCreditsStatusText"), "Sign in to Quillmoss above — no separate API key needed.");
}

TEST_F(CardFixture, AdvancedFieldsEditTheConfigurationAsTyped) {
    discover();
    // Endpoint and model are empty, so the default endpoint can appear only as a placeholder; the
    // stored value stays empty until something is typed.
    auto& card = makeCard({JelkAIProvider::openAI, "", ""});
    press("aiAdvancedHeader");
    EXPECT_EQ(text("aiCatalogStatus").toStdString(), catalog_->document().catalogVersion + " · " +
                                                         std::to_string(card.rows().size()) +
                                                         " models · 2 local installed");
    EXPECT_EQ(card.findChild<QLineEdit*>("aiEndpointField")->placeholderText().toStdString(),
              defaultEndpoint(JelkAIProvider::openAI));
    typeInto("aiEndpointField", " http://10.0.0.5/v1 ");
    typeInto("aiModelField", "my-model");
    // The spaces around the address are kept: the binding holds the text character for character,
    // not a trimmed version.
    EXPECT_EQ(binding_->value(), (JelkAIConfig{JelkAIProvider::openAI, " http://10.0.0.5/v1 ", "my-model"}));
    typeInto("aiModelField", "");
    EXPECT_EQ(binding_->value().model, "") << "a cleared field stores nothing, not the default";

    // The update button starts a forced refresh and waits for it.
    press("aiUpdateModels");
    flush();
    // This must be checked before the event loop runs, since the sync could finish there. flush()
    // delivers deletion events only, so it does not let the refresh go on.
    EXPECT_TRUE(catalog_->isSyncing());
    EXPECT_FALSE(card.findChild<QAbstractButton*>("aiUpdateModels")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !catalog_->isSyncing(); }));
    QCoreApplication::processEvents();
    flush();
    EXPECT_TRUE(card.findChild<QAbstractButton*>("aiUpdateModels")->isEnabled());
}

TEST_F(CardFixture, TheCreditsSectionFollowsTheStore) {
    auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::quillmossCredits));
    EXPECT_FALSE(shown("aiCreditsRefresh"));
    EXPECT_TRUE(shown("aiCreditsNotConnected"));
    EXPECT_TRUE(shown("aiCreditsSignedOut"));

    // 2,500,000 micros at 1,000 micros per credit make 2,500 credits, and at a million per dollar
    // $2.50. The 900,000 held micros are not taken off; otherwise the balance would read 1,600.
    signIn(R"({"email":"a@example.com","available_micros":2500000,"credit_unit_micros":1000,"held_micros":900000})");
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("aiCreditsRefresh"));
    EXPECT_TRUE(shown("aiCreditsAccount"));
    EXPECT_EQ(text("aiCreditsBalance"), "2,500 cr");
    EXPECT_EQ(text("aiCreditsDollars"), "≈ $2.50");
    EXPECT_FALSE(shown("aiCreditsSummary")) << "no budget and no warnings: no summary";
    EXPECT_FALSE(shown("aiCreditsEditor"));
    // The two presses show that the toggle both opens and closes the editor.
    press("aiBudgetToggle");
    EXPECT_TRUE(shown("aiCreditsEditor"));
    press("aiBudgetToggle");
    EXPECT_FALSE(shown("aiCreditsEditor"));

    // The own-key section's credits line switches with the sign-in.
    press("aiOwnKeyHeader");
    EXPECT_EQ(text("aiCreditsStatusText"), "Connected automatically with your Quillmoss account.");
    (void)card;
}

TEST(JelkAICardCreditsDisplay, AmountsHeaderAndErrorRowByState) {
    JelkCreditAccountProfile profile;
    profile.availableMicros = 2'500'000;
    profile.creditUnitMicros = 1000;
    profile.email = "";
    struct Case {
        const char* name;
        JelkAICardCreditsInputs inputs;
        JelkLanguage language;
        bool showsRefresh;
        bool showsAccount;
        QString balance;
        QString dollars;
        bool error;
    };
    auto negative = profile;
    // Two limits in one case: a balance below zero is shown as 0, and a credit unit of 0 must not
    // lead to a division by zero.
    negative.availableMicros = -5'000'000;
    negative.creditUnitMicros = 0;
    // The error texts cover three states: absent and empty both give no error row, and "boom"
    // gives one. Turkish changes the grouping and the unit, 2,500 cr to 2.500 kr, but not the
    // dollar text. The signed-out case still passes a profile, to prove that being signed out
    // alone hides the account and blanks the amounts.
    const std::vector<Case> cases = {
        {"signed in without a profile",
         {true, std::nullopt, false, std::nullopt},
         JelkLanguage::en,
         true,
         false,
         "",
         "",
         false},
        {"signed in",
         {true, profile, false, std::string("")},
         JelkLanguage::en,
         true,
         true,
         "2,500 cr",
         "≈ $2.50",
         false},
        {"Turkish",
         {true, profile, false, std::string("boom")},
         JelkLanguage::tr,
         true,
         true,
         "2.500 kr",
         "≈ $2.50",
         true},
        {"negative balance, unit of 0",
         {true, negative, false, std::nullopt},
         JelkLanguage::en,
         true,
         true,
         "0 cr",
         "≈ $0.00",
         false},
        {"signed out", {false, profile, false, std::nullopt}, JelkLanguage::en, false, false, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto display = jelkAICardCreditsDisplay(c.inputs, false, c.language);
        EXPECT_EQ(display.showsRefresh, c.showsRefresh);
        EXPECT_EQ(display.showsAccount, c.showsAccount);
        EXPECT_EQ(display.balanceText, c.balance);
        EXPECT_EQ(display.dollarText, c.dollars);
        EXPECT_EQ(display.errorText.has_value(), c.error);
        EXPECT_FALSE(display.email) << "an empty address is not shown";
    }
    const auto turkish = jelkAICardCreditsDisplay({false}, false, JelkLanguage::tr);
    EXPECT_EQ(turkish.notConnectedText, "Bağlı değil");
    EXPECT_EQ(turkish.title, "1. Quillmoss Hesabı (En Kolay Yol)");
    // The second argument says whether the budget editor is open and comes back as editorOpen; the
    // cases above pass false.
    const auto signedIn = jelkAICardCreditsDisplay({true, profile}, true, JelkLanguage::tr);
    EXPECT_EQ(signedIn.topUpText, "Kredi Yükle ↗");
    EXPECT_EQ(signedIn.spendingText, "Harcama Özeti ↗");
    EXPECT_EQ(signedIn.signOutText, "Çıkış");
    EXPECT_TRUE(signedIn.editorOpen);
}

TEST_F(CardFixture, EachAppearanceRefreshesTheCatalogButTheAccountOnlyWhenStale) {
    signIn(R"({"available_micros":1000})");
    auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::quillmossCredits));
    // Signing in has already fetched the account, so the request counts are reset here and the
    // checks below see only what the appearances cause.
    gateway_->clear();
    for (int appearance = 0; appearance < 2; ++appearance) {
        card.show();
        // The count must equal the number of appearances so far: 1 after the first, 2 after the
        // second.
        ASSERT_TRUE(
            waitFor([&] { return gateway_->count("GET", "/api/tags") == static_cast<std::size_t>(appearance + 1); }));
        // Hiding only after the sync has ended keeps the appearances apart, so the second one
        // starts a refresh of its own instead of meeting one still running.
        ASSERT_TRUE(waitFor([&] { return !catalog_->isSyncing(); }));
        card.hide();
        QCoreApplication::processEvents();
    }
    settle();
    EXPECT_EQ(gateway_->count("GET", "/v1/me"), 0u) << "fetched moments ago, so not again";
    EXPECT_EQ(gateway_->count("GET", "/api/tags"), 2u);
}

// The card says when the refreshes of an appearance are over, and by then it shows what they found: whoever pictures
// the card (the gallery, a host) waits for that, not for time. Leaving the screen ends the wait.
TEST_F(CardFixture, AnAppearanceFinishesDrawnWithWhatItsRefreshesFound) {
    auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::ollamaLocal));
    card.uiState().setShowAllModels(true);
    card.uiState().setSelectedCategory(JelkAIModelFilterCategory::local);
    // Reads the card's rows afresh on each call, so the same lambda serves before and after the
    // refresh.
    const auto installed = [&] {
        std::vector<std::string> ids;
        for (const auto& row : card.rows()) {
            if (row.isInstalledLocally) {
                ids.push_back(row.id);
            }
        }
        return ids;
    };
    EXPECT_TRUE(installed().empty()) << "nothing discovered yet";
    // The spy is attached before show(), because the refresh starts with the appearance and its
    // signal could otherwise be missed.
    QSignalSpy finished(&card, &JelkAIUnifiedSettingsCard::appearanceRefreshFinished);
    card.show();
    EXPECT_TRUE(card.isRefreshingAfterAppearance());
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(card.isRefreshingAfterAppearance());
    const auto found = installed(); // the rows of the redraw done before the signal
    ASSERT_EQ(found.size(), 2u);
    QCoreApplication::processEvents(); // rows made in a shown card show on the next turn of the loop
    const auto rows = listedRows();
    for (const auto& id : found) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), id), rows.end()) << id;
    }

    // The first hide() ends the finished appearance; the next show() starts a new one, which is
    // cut off at once, before the event loop has run.
    card.hide();
    card.show();
    card.hide();
    EXPECT_FALSE(card.isRefreshingAfterAppearance());
    settle();
    // The catalog store belongs to the fixture, not to the card, so a sync may outlast the
    // appearance. Waiting for its end gives a late signal every chance to arrive before the count
    // is checked.
    ASSERT_TRUE(waitFor([&] { return !catalog_->isSyncing(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1) << "an appearance that ended early reports nothing";
}

TEST_F(CardFixture, OutsideTextsShowAsWrittenNotAsMarkup) {
    gateway_->on("GET /api/tags", 200, R"({"models":[{"name":"<b>bold</b>\u202Eevil"}]})");
    discover();
    makeCard({JelkAIProvider::ollamaLocal, "", "<i>typed</i>"});
    EXPECT_EQ(text("aiActiveModel"), "Active: <i>typed</i>");
    press("aiAllModelsHeader");
    const auto rows = listedRows();
    // The row's id is derived from the odd name, so it is found by its "ollama/" prefix instead of
    // being spelled out.
    const auto found = std::find_if(rows.begin(), rows.end(), [](const auto& id) { return id.starts_with("ollama/"); });
    ASSERT_NE(found, rows.end());
    auto* row = card_->findChild<QAbstractButton*>(QString::fromStdString("aiModelRow_" + *found));
    for (auto* label : row->findChildren<QLabel*>()) {
        // A QLabel's default format guesses from the text and would render tags such as <b> as
        // markup, so each label in the row must be set to plain text explicitly.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The name is drawn as plain text by the kit's fitted text.
    auto* name = row->findChild<JelkFittedText*>("aiRowName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "<b>bold</b>\\u{202E}evil (Ollama)") << "the name is shown with its override made visible";
}

TEST_F(CardFixture, ACatalogAddressThatIsNotSafeForAKeyIsPassedOverWithANotice) {
    using namespace CatalogFixtures;
    auto plain = providerJSON("plainhttp", "cloud");
    plain["defaultBaseUrl"] = "http://models.example.net/v1";
    auto secure = providerJSON("secure", "cloud");
    // The trailing slash is deliberate: joined with the chat path it must give
    // "/v1/chat/completions", without a double slash.
    secure["defaultBaseUrl"] = "https://models.example.org/v1/";
    const auto document =
        documentJSON({modelJSON("plainhttp/m1", "plainhttp", "cloud"), modelJSON("secure/m2", "secure", "cloud")},
                     "cache-1", 21600, {plain, secure});
    std::filesystem::create_directories(home_.home() / "catalog");
    // Written into the registry's folder before discover(), so the card lists these two providers'
    // models. writeAtomically() returns something that tests false on success.
    ASSERT_FALSE(JelkFileIO::writeAtomically(home_.home() / "catalog" / "models.json", document.dump()));
    discover();
    auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::openAI));
    press("aiAllModelsHeader");

    press("aiModelRow_plainhttp/m1");
    // Only the address is passed over: the chosen model is still stored, paired with the default
    // OpenAI endpoint.
    EXPECT_EQ(binding_->value(),
              (JelkAIConfig{JelkAIProvider::openAI, defaultEndpoint(JelkAIProvider::openAI), "plainhttp/m1"}));
    EXPECT_TRUE(shown("aiSelectionNotice"));
    EXPECT_NE(text("aiSelectionNotice").indexOf("https"), -1);

    press("aiModelRow_secure/m2");
    EXPECT_EQ(binding_->value(),
              (JelkAIConfig{JelkAIProvider::openAI, "https://models.example.org/v1/chat/completions", "secure/m2"}));
    EXPECT_FALSE(shown("aiSelectionNotice")) << "the next choice clears the notice";
    (void)card;
}

// Long texts at the card's narrow widths and after width changes: every wrapped text gets the height it needs (a
// subtitle does not slide under its title, a budget warning is not cut), texts held to lines stay within them, and
// a long model name neither widens the card nor pushes the vendor and check mark out of its row.
TEST_F(CardFixture, LongTextsFitAtEveryWidth) {
    const std::string longModel = "vendor/some-extraordinarily-long-model-name-for-testing-1234567";
    // Guards the test's own data, so that an edit cannot shorten the name until it no longer
    // strains the layout.
    ASSERT_EQ(longModel.size(), 63u);
    signIn(R"({"available_micros":2500000,"email":"someone@example.com",
        "budget_warnings":[{"kind":"daily","app":"Harbrix","severity":"warning","message":"You have used 92 percent of today's cap for Harbrix; requests will stop when the cap is reached."}],
        "current_app_budget":{"app":"Harbrix","daily_limit_credits":200,"spent_today_credits":150}})");
    gateway_->on("GET /api/tags", 200,
                 R"({"models":[{"name":"a-remarkably-long-local-model-name-that-goes-on-and-on-and-on:70b"}]})");
    discover();
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        auto& card = makeCard(JelkAIConfig::make(JelkAIProvider::ollamaLocal, std::nullopt, longModel), language);
        card.uiState().setShowAllModels(true);
        card.uiState().setSelectedCategory(JelkAIModelFilterCategory::local);
        EXPECT_LE(card.minimumSizeHint().width(), 528) << "the active model's name does not widen the card";
        card.show();
        // Measuring starts once the refreshes are over; otherwise rows could be rebuilt between
        // the resize and the checks.
        ASSERT_TRUE(waitFor([&] { return !card.isRefreshingAfterAppearance(); }));
        // The order matters: 528 is reached once from a wider card and once from a narrower one,
        // so heights left over from the previous width would show up.
        for (const int width : {640, 528, 900, 440, 528}) {
            SCOPED_TRACE(width);
            card.resize(width, 2000);
            // Rebuilt rows and a new width are laid out over a few turns of the event loop.
            for (int turn = 0; turn < 3; ++turn) {
                flush();
                QCoreApplication::processEvents();
            }
            for (QWidget* widget : card.findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                // Skips what has no height to check: hidden widgets, widgets whose height does not
                // depend on their width, and labels that do not wrap.
                if (!widget->isVisibleTo(&card) || !widget->hasHeightForWidth() || (label && !label->wordWrap())) {
                    continue;
                }
                EXPECT_GE(widget->height(), widget->heightForWidth(widget->width()))
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            }
            for (auto* text : card.findChildren<JelkFittedText*>("aiRowSummary")) {
                EXPECT_LE(text->shownLines(text->width()).size(), 2u);
            }
            const QString rowName = QString::fromStdString("aiModelRow_ollama/" + std::string("a-remarkably-long-"
                                                                                              "local-model-name-that-"
                                                                                              "goes-on-and-on-and-on:"
                                                                                              "70b"));
            auto* row = card.findChild<QAbstractButton*>(rowName);
            ASSERT_NE(row, nullptr) << ::testing::PrintToString(listedRows());
            // Everything but the name keeps its full width, inside the row's padding and inside the list's view.
            auto* list = card.findChild<QScrollArea*>("aiModelList");
            ASSERT_NE(list, nullptr);
            // The limit is the narrower of row and viewport, less 10 pixels of padding: a row of
            // 500 in a viewport of 480 gives 470. Measuring against the row alone would miss parts
            // cut off by a list that is narrower than its rows.
            const int viewRight = std::min(row->width(), list->viewport()->width()) - 10;
            for (QWidget* part : row->findChildren<QWidget*>()) {
                if (!part->isVisibleTo(row)) {
                    continue;
                }
                const std::string what = part->metaObject()->className() + (" " + part->objectName().toStdString());
                EXPECT_LE(part->mapTo(row, QPoint(part->width(), 0)).x(), viewRight) << what;
                // The name is allowed to shrink, and wrapping parts trade width for height, so
                // neither is held to its preferred width.
                if (part->objectName() != "aiRowName" && !part->hasHeightForWidth()) {
                    EXPECT_GE(part->width(), part->sizeHint().width()) << what;
                }
            }
        }
        // Destroys the shown card before the next language builds its own; `card` must not be used
        // after this.
        card_.reset();
    }
}

} // namespace
