/*
 * Checks the budget editor and the sign-in block of the credits views on two levels. The display
 * tests call pure functions that turn inputs and UI state into texts and flags, with no widget or
 * store involved. The fixture tests build the real blocks over a store and a fake gateway, click
 * the children by object name, and compare both the visible widgets and the requests that were
 * sent. Store results arrive through the event loop, so those tests wait for a condition or settle
 * the workers before they look at an outcome.
 */
#include "CreditsViewTestSupport.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

using nlohmann::json;
using namespace CreditsViewTest;

namespace {

// Budget editor

JelkAppBudgetStatus caps(std::optional<double> daily, std::optional<double> monthly) {
    // An empty limit stands for no cap, which the tests keep apart from a cap of 0.
    JelkAppBudgetStatus status;
    status.app = "Harbrix";
    status.dailyLimitCredits = daily;
    status.monthlyLimitCredits = monthly;
    return status;
}

TEST(JelkBudgetEditorDisplayTests, States) {
    // A fresh state without a budget: the panel is closed and there is nothing to clear, yet the
    // buttons are usable.
    JelkBudgetEditorUIState state;
    auto display = jelkBudgetEditorDisplay(state, std::nullopt, false, JelkLanguage::en);
    EXPECT_EQ(display.title.toStdString(), "App Spending Caps");
    EXPECT_EQ(display.headerAction.toStdString(), "Edit");
    EXPECT_FALSE(display.showsPanel);
    EXPECT_FALSE(display.message);
    EXPECT_FALSE(display.showsClear);
    EXPECT_TRUE(display.buttonsEnabled);

    state.isExpanded = true;
    state.savedNotice = "saved";
    display = jelkBudgetEditorDisplay(state, caps(5, std::nullopt), false, JelkLanguage::tr);
    EXPECT_EQ(display.headerAction.toStdString(), "Gizle");
    EXPECT_TRUE(display.showsPanel);
    EXPECT_EQ(display.message->toStdString(), "saved");
    EXPECT_EQ(display.messageTone, JelkCreditsTone::success);
    EXPECT_TRUE(display.showsClear);
    EXPECT_EQ(display.dailyLabel.toStdString(), "Günlük Limit (kr)");
    EXPECT_EQ(display.placeholder.toStdString(), "Limitsiz");
    EXPECT_EQ(display.saveText.toStdString(), "Limitleri Kaydet");

    // The notice from the step before is still set, so both texts compete for the single message.
    // The budget now has a cap of 0, which counts as no cap and hides the clear button, and the
    // busy flag turns on the spinner and disables the buttons.
    state.validationError = "bad";
    display = jelkBudgetEditorDisplay(state, caps(0, std::nullopt), true, JelkLanguage::en);
    EXPECT_EQ(display.message->toStdString(), "bad") << "the validation error wins over the notice";
    EXPECT_EQ(display.messageTone, JelkCreditsTone::danger);
    EXPECT_FALSE(display.showsClear) << "no cap above 0";
    EXPECT_TRUE(display.showsSpinner);
    EXPECT_FALSE(display.buttonsEnabled);
}

TEST(JelkBudgetEditorDisplayTests, HydrateFillsFieldsAndKeepsTheNotice) {
    JelkBudgetEditorUIState state;
    state.validationError = "bad";
    state.savedNotice = "kept";
    // Whole numbers are written without decimals and others with two, so 25 becomes "25" and 12.5
    // becomes "12.50". An old validation error is dropped because the text it was about is
    // replaced; the notice stays.
    state.hydrate(caps(25, 12.5));
    EXPECT_EQ(state.dailyLimitText, "25");
    EXPECT_EQ(state.monthlyLimitText, "12.50");
    EXPECT_FALSE(state.validationError);
    EXPECT_EQ(state.savedNotice, "kept");
    // Without a budget both fields become empty, which the editor reads as unlimited.
    state.hydrate(std::nullopt);
    EXPECT_EQ(state.dailyLimitText, "");
    EXPECT_EQ(state.monthlyLimitText, "");
}

class BudgetEditorTest : public StoreFixture {
protected:
    // The base class creates the gateway, so it has to run before the routes can be added.
    void SetUp() override {
        StoreFixture::SetUp();
        gateway_->on("PUT /v1/app-budgets", 200, R"({"app":"Harbrix"})");
        gateway_->on("DELETE /v1/app-budgets/Harbrix", 204, "");
    }
    // Wraps the budget into a gateway profile and signs in with it, so the block finds the caps in
    // the store as soon as it is built.
    void signInWithCaps(const json& budget) {
        signIn(json{{"available_micros", 5000000}, {"current_app_budget", budget}}.dump());
    }
    // Sends real key events, so the block sees the edits as it would from a user. The old text is
    // deleted on its own because typing an empty string sends no keys and would leave it in place.
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // A hidden label counts as no message, whatever text it still holds.
    QString message(QWidget* block) {
        auto* label = child<QLabel>(block, "message");
        return label->isVisibleTo(block) ? label->text() : QString();
    }
};

TEST_F(BudgetEditorTest, OpeningFillsTheFieldsFromTheStoredCaps) {
    signInWithCaps({{"app", "Harbrix"}, {"daily_limit_credits", 25}, {"monthly_limit_credits", 12.5}});
    JelkAppBudgetEditorBlock block(store_, JelkLanguage::en);
    EXPECT_FALSE(child(&block, "panel")->isVisibleTo(&block));
    click(&block, "header");
    EXPECT_TRUE(child(&block, "panel")->isVisibleTo(&block));
    auto* daily = child<QLineEdit>(&block, "dailyField");
    auto* monthly = child<QLineEdit>(&block, "monthlyField");
    EXPECT_EQ(daily->text(), "25");
    EXPECT_EQ(monthly->text(), "12.50");
    EXPECT_TRUE(child(&block, "clear")->isVisibleTo(&block));

    // This text is never saved. It shows that collapsing does not reset the fields and that
    // opening reads the stored caps again.
    type(daily, "99");
    click(&block, "header"); // collapse: the typed text stays until the panel opens again
    EXPECT_EQ(block.uiState().dailyLimitText, "99");
    click(&block, "header");
    EXPECT_EQ(daily->text(), "25") << "reopening shows the stored caps again";
}

TEST_F(BudgetEditorTest, SaveSendsTheParsedCaps) {
    signInWithCaps({{"app", "Harbrix"}});
    struct Case {
        const char* daily;
        const char* monthly;
        json sentDaily;
        json sentMonthly;
    };
    // A space groups digits and a comma is the decimal sign, so "1 500,5" is sent as 1500.5 and
    // "1,500" as 1.5, not 1500. An empty field and a 0 are both sent as null, which means no cap.
    const Case cases[] = {
        {"1 500,5", "", 1500.5, nullptr},
        {"1,500", "", 1.5, nullptr},
        {"0", "0", nullptr, nullptr}, // a save with no caps, not a removal
        {"", "40", nullptr, 40.0},
    };
    // One block serves all cases, so each save starts from the texts that the case before left
    // behind.
    JelkAppBudgetEditorBlock block(store_, JelkLanguage::en);
    click(&block, "header");
    EXPECT_FALSE(child(&block, "clear")->isVisibleTo(&block)) << "a budget without caps has nothing to clear";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.daily) + " | " + c.monthly);
        // Forgets the requests recorded so far, so that the count below covers this case alone.
        gateway_->clear();
        type(child<QLineEdit>(&block, "dailyField"), QString::fromUtf8(c.daily));
        type(child<QLineEdit>(&block, "monthlyField"), QString::fromUtf8(c.monthly));
        click(&block, "save");
        ASSERT_TRUE(waitFor([&] { return message(&block) == "App limits updated."; }));
        // Waits until no worker is running, so the request list is complete before it is counted.
        settle();
        std::vector<CreditsTest::RecordedRequest> puts;
        // Picks out the saves only, since the store may send other requests around them.
        for (const auto& request : gateway_->requests()) {
            if (request.method == "PUT") {
                puts.push_back(request);
            }
        }
        ASSERT_EQ(puts.size(), 1u);
        const json body = json::parse(puts[0].body);
        EXPECT_EQ(body["daily_limit_credits"], c.sentDaily);
        EXPECT_EQ(body["monthly_limit_credits"], c.sentMonthly);
        EXPECT_EQ(gateway_->count("DELETE", "/"), 0u);
        EXPECT_EQ(child<QLineEdit>(&block, "dailyField")->text(), QString::fromUtf8(c.daily)) << "kept as typed";
    }
}

TEST_F(BudgetEditorTest, InvalidCapShowsTheMessageAndSendsNothing) {
    signInWithCaps({{"app", "Harbrix"}});
    JelkAppBudgetEditorBlock block(store_, JelkLanguage::en);
    click(&block, "header");
    // A valid save comes first so that its success notice is on screen; the error that follows has
    // to replace it.
    type(child<QLineEdit>(&block, "dailyField"), "12");
    click(&block, "save");
    ASSERT_TRUE(waitFor([&] { return message(&block) == "App limits updated."; }));
    settle();
    gateway_->clear();

    type(child<QLineEdit>(&block, "dailyField"), "-5");
    click(&block, "save");
    // Read without waiting, because the input is rejected during the click itself.
    EXPECT_EQ(message(&block).toStdString(), "Enter valid non-negative numbers (or leave blank for unlimited).");
    EXPECT_EQ(child<QLabel>(&block, "message")->palette().color(QPalette::WindowText), JelkGlassTokens::danger());
    // Gives a request sent by mistake the time to reach the gateway; without this the empty list
    // would prove little.
    settle();
    EXPECT_TRUE(gateway_->requests().empty());
}

TEST_F(BudgetEditorTest, ClearRemovesTheBudgetAndEmptiesTheFields) {
    signInWithCaps({{"app", "Harbrix"}, {"daily_limit_credits", 25}});
    JelkAppBudgetEditorBlock block(store_, JelkLanguage::tr);
    click(&block, "header");
    click(&block, "clear");
    ASSERT_TRUE(waitFor([&] { return message(&block) == "Limitler kaldırıldı."; }));
    // Clearing is a request of its own and not a save with two empty caps.
    EXPECT_EQ(gateway_->count("DELETE", "/v1/app-budgets/Harbrix"), 1u);
    EXPECT_EQ(child<QLineEdit>(&block, "dailyField")->text(), "");
    EXPECT_EQ(child<QLineEdit>(&block, "monthlyField")->text(), "");
}

// Sign-in block

JelkDeviceSignInStart deviceStart(std::string complete = "https://portal.example/device?code=ABCD",
                                  std::string plain = "https://portal.example/device") {
    // The parameters come in the opposite order to the fields: the complete address is the first
    // argument but is stored after the plain one, so a test can change the complete address alone.
    // The first value is the device code, the second the code shown to the user.
    return {"dev-secret", "ABCD-EFGH", std::move(plain), std::move(complete), 600, 5};
}

TEST(JelkCreditsAuthDisplayTests, StateTable) {
    // The flags are filled by position, so the order of these members, of the values in each case
    // and of the expectations in the loop must be kept in step.
    struct Case {
        const char* name;
        JelkCreditsAuthInputs inputs;
        JelkCreditsAuthUIState state;
        bool switchRow, options, browserEnabled, browserSpinner, waiting, openBrowser, deviceRow, strip, tokenRow,
            deviceCodeEnabled;
        const char* waitingText;
    };
    JelkCreditsAuthUIState none;
    JelkCreditsAuthUIState reconnect;
    reconnect.showReconnectOptions = true;
    JelkCreditsAuthUIState other;
    other.showOtherOptions = true;
    // Starts as a copy of the state above, so the strip is open as well as the token entry.
    JelkCreditsAuthUIState token = other;
    token.showManualToken = true;
    JelkCreditsAuthUIState tokenOnly;
    tokenOnly.showManualToken = true; // the entry row needs the strip open too
    const std::string connect = "http://127.0.0.1:5000/start/n";
    // The options show when the user is signed out or has asked to switch account. While a sign-in
    // runs, both ways to start one are disabled. In the "device waiting" case a connect page is
    // also set, but the device code takes precedence: there is no browser spinner and no button
    // for the page, and the text speaks of device approval. The device row depends on the code
    // alone and shows even without a running flow.
    const Case cases[] = {
        {"signed out, idle",
         {false, false, {}, {}},
         none,
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         true,
         ""},
        {"browser waiting",
         {false, true, {}, {}},
         none,
         false,
         true,
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         "Complete sign-in in your browser…"},
        {"browser waiting with its page",
         {false, true, connect, {}},
         other,
         false,
         true,
         false,
         true,
         true,
         true,
         false,
         true,
         false,
         false,
         "Complete sign-in in your browser…"},
        {"device waiting",
         {false, true, connect, deviceStart()},
         none,
         false,
         true,
         false,
         false,
         true,
         false,
         true,
         false,
         false,
         false,
         "Waiting for device approval in browser…"},
        {"device code without a running flow",
         {false, false, {}, deviceStart()},
         none,
         false,
         true,
         true,
         false,
         false,
         false,
         true,
         false,
         false,
         true,
         ""},
        {"signed in",
         {true, false, {}, {}},
         none,
         true,
         false,
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         true,
         ""},
        {"signed in, switching",
         {true, false, {}, {}},
         reconnect,
         true,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         true,
         ""},
        {"connection code entry",
         {false, false, {}, {}},
         token,
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         true,
         true,
         true,
         ""},
        {"entry without the strip",
         {false, false, {}, {}},
         tokenOnly,
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         false,
         true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = jelkCreditsAuthDisplay(c.inputs, c.state, JelkLanguage::en);
        EXPECT_EQ(d.showsSwitchAccount, c.switchRow);
        EXPECT_EQ(d.showsOptions, c.options);
        EXPECT_EQ(d.browserEnabled, c.browserEnabled);
        EXPECT_EQ(d.browserShowsSpinner, c.browserSpinner);
        EXPECT_EQ(d.showsWaitingRow, c.waiting);
        EXPECT_EQ(d.showsOpenBrowser, c.openBrowser);
        EXPECT_EQ(d.showsDeviceRow, c.deviceRow);
        EXPECT_EQ(d.showsOptionStrip, c.strip);
        EXPECT_EQ(d.showsTokenRow, c.tokenRow);
        EXPECT_EQ(d.deviceCodeEnabled, c.deviceCodeEnabled);
        // The text is compared only while its row is visible; the other cases leave theirs empty.
        if (c.waiting) {
            EXPECT_EQ(d.waitingText.toStdString(), c.waitingText);
        }
    }
}

TEST(JelkCreditsAuthDisplayTests, TextsCopyAndSave) {
    JelkCreditsAuthUIState state;
    state.showManualToken = true;
    auto d = jelkCreditsAuthDisplay({false, false, {}, deviceStart()}, state, JelkLanguage::en);
    EXPECT_EQ(d.userCode.toStdString(), "ABCD-EFGH");
    EXPECT_EQ(d.copyText.toStdString(), "Copy");
    EXPECT_TRUE(d.connectionCodeActive);
    EXPECT_EQ(d.tokenPlaceholder.toStdString(), "Paste account.quillmoss.com connection code (qm_…)…");
    EXPECT_FALSE(d.saveEnabled);

    state.copiedCode = true;
    // Spaces, a line break and a tab: the text is not empty, but nothing is left after trimming,
    // so saving stays disabled.
    state.manualTokenInput = " \n\t";
    d = jelkCreditsAuthDisplay({true, false, {}, {}}, state, JelkLanguage::tr);
    EXPECT_EQ(d.copyText.toStdString(), "Kopyalandı");
    EXPECT_EQ(d.switchAccountText.toStdString(), "Hesap Değiştir");
    EXPECT_EQ(d.browserText.toStdString(), "Tarayıcı Üzerinden Giriş Yap ↗");
    EXPECT_EQ(d.deviceCodeText.toStdString(), "Cihaz Koduyla Bağlan");
    EXPECT_EQ(d.tokenPlaceholder.toStdString(), "account.quillmoss.com bağlantı kodunu yapıştırın (qm_…)…");
    EXPECT_FALSE(d.saveEnabled) << "blanks only";
    // Blanks around a real code do not keep it from being saved.
    state.manualTokenInput = "  qm_abc ";
    EXPECT_TRUE(jelkCreditsAuthDisplay({}, state, JelkLanguage::en).saveEnabled);
}

TEST(JelkCreditsAuthDisplayTests, VerificationTarget) {
    // The complete address comes first because it already carries the code. The plain one is used
    // when the complete one is empty or is not a usable address, and with neither there is no
    // target.
    EXPECT_EQ(jelkDeviceVerificationTarget(deviceStart()), "https://portal.example/device?code=ABCD");
    EXPECT_EQ(jelkDeviceVerificationTarget(deviceStart("")), "https://portal.example/device");
    EXPECT_EQ(jelkDeviceVerificationTarget(deviceStart("not a url")), "https://portal.example/device");
    EXPECT_EQ(jelkDeviceVerificationTarget(deviceStart("", "::")), std::nullopt);
    // Both strings parse as addresses but have schemes other than those of a web page, so neither
    // becomes a target.
    EXPECT_EQ(jelkDeviceVerificationTarget(deviceStart("file:///etc/passwd", "javascript:alert(1)")), std::nullopt);
    const auto d = jelkCreditsAuthDisplay({false, true, {}, deviceStart("", "")}, {}, JelkLanguage::en);
    EXPECT_TRUE(d.showsDeviceRow) << "the code and the copy button stay";
    EXPECT_FALSE(d.verificationTarget);
}

class AuthBlockTest : public StoreFixture {
protected:
    // Separate from the opener given to the account manager, so the addresses recorded here are
    // those opened through the block.
    std::shared_ptr<CreditsTest::RecordingOpener> blockOpener_ = std::make_shared<CreditsTest::RecordingOpener>();
};

TEST_F(AuthBlockTest, CopyPutsOnlyTheUserCodeOnTheClipboard) {
    // The device code and the user code differ, so the clipboard check below can tell which of
    // them was copied.
    gateway_->on("POST /v1/device/code", 200,
                 json{{"device_code", "dev-secret"},
                      {"user_code", "ABCD-EFGH"},
                      {"verification_uri", "https://portal.example/device"},
                      {"verification_uri_complete", "https://portal.example/device?code=ABCD"},
                      {"expires_in", 600},
                      {"interval", 5}}
                     .dump());
    // The gateway keeps answering that approval is pending, so the flow stays in its waiting state
    // until the test cancels it.
    gateway_->on("POST /v1/device/token", 400, R"({"error":"authorization_pending"})");
    JelkCreditsAuthBlock block(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en, true);
    block.setURLOpener(blockOpener_);
    // Opens the strip that holds the device code button; click insists on a visible and enabled
    // button, so the order matters.
    click(&block, "otherOptions");
    click(&block, "deviceCode");
    ASSERT_TRUE(waitFor([&] { return block.display().showsDeviceRow; }));
    EXPECT_FALSE(child(&block, "deviceCode")->isEnabled());
    EXPECT_EQ(child<QLabel>(&block, "userCode")->text(), "ABCD-EFGH");

    // Puts known text on the clipboard first, so that a copy button without effect would be
    // noticed.
    QGuiApplication::clipboard()->setText("previous");
    click(&block, "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ABCD-EFGH");
    EXPECT_EQ(child<QAbstractButton>(&block, "copy")->text(), "Copied");
    click(&block, "openVerification");
    EXPECT_EQ(blockOpener_->opened(), std::vector<std::string>{"https://portal.example/device?code=ABCD"});

    // The state is checked straight after the click, so cancelling must take effect without
    // waiting for a reply from the gateway.
    click(&block, "cancel");
    EXPECT_FALSE(store_->isSigningIn());
    EXPECT_FALSE(child(&block, "waitingRow")->isVisibleTo(&block));
}

TEST_F(AuthBlockTest, PastedCodeIsSavedAndTheBlockFolds) {
    // Accepts one exact header only. The codes below are typed with blanks around them, so signing
    // in succeeds only if the blanks are removed before the code is sent.
    gateway_->on("GET /v1/me", [](const CreditsTest::RecordedRequest& request) {
        return CreditsTest::FakeGateway::Reply{
            request.header("authorization") == "Bearer qm_good" ? 200 : 401, R"({"available_micros":1000})", {}};
    });
    JelkCreditsAuthBlock block(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en, false);
    click(&block, "otherOptions");
    click(&block, "connectionCode");
    auto* field = child<QLineEdit>(&block, "tokenField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(child(&block, "saveToken")->isEnabled());

    QTest::keyClicks(field, "  qm_bad ");
    click(&block, "saveToken");
    // There is no success to wait for with a rejected code, so the test waits for the workers to
    // finish instead.
    settle();
    EXPECT_FALSE(store_->isSignedIn());
    EXPECT_EQ(field->text(), "  qm_bad ") << "a rejected code stays in the field, the rows open";
    EXPECT_TRUE(child(&block, "tokenRow")->isVisibleTo(&block));

    // Typing over the selection replaces the rejected code; otherwise the new one would be added
    // to it.
    field->selectAll();
    QTest::keyClicks(field, "  qm_good ");
    click(&block, "saveToken");
    // Waits for the emptied input as well as for the sign-in, because the checks below look at the
    // folded block and must not run between the two.
    ASSERT_TRUE(waitFor([&] { return store_->isSignedIn() && block.uiState().manualTokenInput.empty(); }));
    EXPECT_FALSE(block.uiState().showOtherOptions);
    EXPECT_FALSE(block.uiState().showManualToken);
    EXPECT_TRUE(child(&block, "switchAccount")->isVisibleTo(&block));
    EXPECT_FALSE(child(&block, "options")->isVisibleTo(&block));
    // Once signed in, the options stay folded away until the user asks to switch account.
    click(&block, "switchAccount");
    EXPECT_TRUE(child(&block, "options")->isVisibleTo(&block));
    EXPECT_TRUE(child(&block, "browser")->isVisibleTo(&block));
}

TEST_F(AuthBlockTest, BrowserSignInWaitsAndCancels) {
    JelkCreditsAuthBlock block(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en, true);
    block.setURLOpener(blockOpener_);
    click(&block, "browser");
    // The address appears only after the sign-in has started in the background, and the button
    // that opens it depends on it.
    ASSERT_TRUE(waitFor([&] { return store_->pendingConnectURL().has_value(); }));
    EXPECT_FALSE(child(&block, "browser")->isEnabled());
    EXPECT_TRUE(child(&block, "waitingRow")->isVisibleTo(&block));
    click(&block, "openBrowser");
    // Read while the sign-in is still pending; after the cancel there may be no address left to
    // compare with.
    EXPECT_EQ(blockOpener_->opened(), std::vector<std::string>{*store_->pendingConnectURL()});
    click(&block, "cancel");
    // Lets the cancelled sign-in end completely, so that the checks see the final state and not
    // one in passing.
    settle();
    EXPECT_FALSE(store_->isSigningIn());
    EXPECT_TRUE(child(&block, "browser")->isEnabled());
    EXPECT_FALSE(child(&block, "waitingRow")->isVisibleTo(&block));
}

} // namespace
