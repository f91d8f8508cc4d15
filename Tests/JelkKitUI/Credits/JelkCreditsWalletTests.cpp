/*
 * Covers the credits pill in the header and the wallet popover it opens, on two levels. Tables
 * first check the pure functions that turn account, warning and health data into texts, colours
 * and a position. Fixture tests then drive the real widgets with clicks, against a store whose
 * gateway replies are scripted beforehand. Store requests and language changes finish through the
 * event loop, so these tests wait or process events before they check the result. The current
 * language is shared by the whole process, so tests that depend on it set it themselves.
 */
#include "CreditsViewTestSupport.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsHeaderPill.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsWalletPopover.h"

#include <QLineEdit>

using nlohmann::json;
using namespace CreditsViewTest;
using Health = JelkCreditsHealthStatus;

namespace {

// Balances are in micros, and the unit says how many micros make one credit: 2,500,000 at a unit
// of 1000 is 2,500 credits. The e-mail is optional so that callers can pass both a missing and an
// empty one.
JelkCreditAccountProfile profile(std::int64_t available, std::int64_t unit = 1000,
                                 std::optional<std::string> email = std::string("ada@example.com")) {
    JelkCreditAccountProfile result;
    result.availableMicros = available;
    result.creditUnitMicros = unit;
    result.email = std::move(email);
    return result;
}

// Scales the alpha the colour already has instead of replacing it, so a token that is itself
// translucent gets fainter still. The colour is a copy, and the result must match the pill's
// border exactly, because QColor compares without a tolerance.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

TEST(JelkCreditsPillDisplayTests, Table) {
    // Combined below with a healthy status: the flag alone brings up the warning icon but leaves
    // the dot and the border as they are.
    JelkCreditAccountProfile low = profile(12'345'000);
    low.lowBalance = true;
    // Two warnings, of which the tooltip shows just the first.
    const std::vector<JelkBudgetWarning> twoWarnings = {{"cap", "warning", std::nullopt, "Near the daily cap"},
                                                        {"low", "warning", std::nullopt, "Second"}};
    struct Case {
        const char* name;
        // The members are, in order, signed in, profile, warnings and health. Empty braces stand
        // for a signed-out user.
        JelkCreditsPillInputs inputs;
        JelkLanguage language;
        const char* label;
        bool icon;
        QColor dot;
        QColor border;
        const char* toolTip;
    };
    const QColor subtle = JelkGlassTokens::borderSubtle();
    // The balance is micros over unit, 12,345,000 / 1000 = 12,345, and a unit of 0 counts as 1,
    // which avoids a division by zero. Being signed in without a profile looks the same as being
    // signed out. A missing or empty e-mail is replaced by the portal's host name in the tooltip.
    // The dot and border follow the health status, with the border at 0.55 opacity for a warning
    // and 0.65 for critical.
    const Case cases[] = {
        {"signed out",
         {},
         JelkLanguage::en,
         "Credits",
         false,
         JelkGlassTokens::textMuted(),
         subtle,
         "Connect your account.quillmoss.com shared credits wallet"},
        {"signed out, Turkish",
         {},
         JelkLanguage::tr,
         "Kredi",
         false,
         JelkGlassTokens::textMuted(),
         subtle,
         "account.quillmoss.com ortak kredi cüzdanınızı bağlayın"},
        {"signed in without a profile",
         {true, std::nullopt, {}, Health::disconnected},
         JelkLanguage::en,
         "Credits",
         false,
         JelkGlassTokens::textMuted(),
         subtle,
         "Connect your account.quillmoss.com shared credits wallet"},
        {"healthy",
         {true, profile(12'345'000), {}, Health::healthy},
         JelkLanguage::en,
         "12,345 cr",
         false,
         JelkGlassTokens::success(),
         subtle,
         "12,345 cr · ada@example.com"},
        {"healthy, Turkish",
         {true, profile(12'345'000), {}, Health::healthy},
         JelkLanguage::tr,
         "12.345 kr",
         false,
         JelkGlassTokens::success(),
         subtle,
         "12.345 kr · ada@example.com"},
        {"unit of 1",
         {true, profile(1500, 1, std::nullopt), {}, Health::healthy},
         JelkLanguage::en,
         "1,500 cr",
         false,
         JelkGlassTokens::success(),
         subtle,
         "1,500 cr · account.quillmoss.com"},
        {"unit of 0",
         {true, profile(1500, 0, std::string()), {}, Health::healthy},
         JelkLanguage::en,
         "1,500 cr",
         false,
         JelkGlassTokens::success(),
         subtle,
         "1,500 cr · account.quillmoss.com"},
        {"low balance flag alone",
         {true, low, {}, Health::healthy},
         JelkLanguage::en,
         "12,345 cr",
         true,
         JelkGlassTokens::success(),
         subtle,
         "12,345 cr · ada@example.com"},
        {"warnings",
         {true, profile(12'345'000), twoWarnings, Health::warning},
         JelkLanguage::en,
         "12,345 cr",
         true,
         JelkGlassTokens::warning(),
         withOpacity(JelkGlassTokens::warning(), 0.55),
         "12,345 cr · ada@example.com — Near the daily cap"},
        {"critical",
         {true, profile(0), {}, Health::critical},
         JelkLanguage::en,
         "0 cr",
         true,
         JelkGlassTokens::danger(),
         withOpacity(JelkGlassTokens::danger(), 0.65),
         "0 cr · ada@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = jelkCreditsPillDisplay(c.inputs, c.language);
        EXPECT_EQ(d.label.toStdString(), c.label);
        EXPECT_EQ(d.showsWarningIcon, c.icon);
        EXPECT_EQ(d.dot, c.dot);
        EXPECT_EQ(d.border, c.border);
        EXPECT_EQ(d.toolTip.toStdString(), c.toolTip);
        // The icon colour matters only when the icon shows. It is danger for critical health and
        // warning otherwise, which includes a low balance on a healthy account.
        if (c.icon) {
            EXPECT_EQ(d.iconColor,
                      c.inputs.health == Health::critical ? JelkGlassTokens::danger() : JelkGlassTokens::warning());
        }
    }
}

// The popover is centred on the pill with a gap of 6: x is 900 + 60 - 176 = 784 and y is 10 + 24 +
// 6 = 40. Near the right edge, 1704 would run past the screen and is pulled back to 1920 - 352 =
// 1568; at the left, -146 becomes 0. With the pill at y 1040 there is no room for 400 below, so
// the popover goes above, at 1040 - 6 - 400 = 634.
TEST(JelkCreditsPillDisplayTests, PopoverPosition) {
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(jelkCreditsPopoverPosition(QRect(900, 10, 120, 24), QSize(352, 400), screen), QPoint(784, 40))
        << "centred below the pill";
    EXPECT_EQ(jelkCreditsPopoverPosition(QRect(1850, 10, 60, 24), QSize(352, 400), screen), QPoint(1568, 40))
        << "kept inside the right edge";
    EXPECT_EQ(jelkCreditsPopoverPosition(QRect(0, 10, 60, 24), QSize(352, 400), screen), QPoint(0, 40));
    EXPECT_EQ(jelkCreditsPopoverPosition(QRect(900, 1040, 120, 24), QSize(352, 400), screen), QPoint(784, 634))
        << "above when there is no room below";
}

// Derived without additions so that the pill tests form a suite of their own on top of the store
// fixture.
class PillTest : public StoreFixture {};

TEST_F(PillTest, ClickOpensTheWalletBelowInThePillsLanguage) {
    // The current language differs from the one given to the pill, so Turkish texts below can come
    // only from the pill's own setting being handed on to the wallet.
    JelkLanguage::setCurrent(JelkLanguage::en);
    QWidget host;
    auto* pill = new JelkCreditsHeaderPill(store_, JelkGlassTokens::accentCyan(), JelkLanguage::tr, &host);
    pill->move(200, 20);
    host.resize(600, 80);
    host.show();
    // Global coordinates and the popup mean something only once the host window is really on
    // screen. The long timeout leaves room for a slow display server.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 30000));
    EXPECT_EQ(pill->text(), "Kredi");

    QTest::mouseClick(pill, Qt::LeftButton);
    ASSERT_TRUE(pill->uiState()->isPopoverPresented);
    JelkCreditsWalletPopover* wallet = pill->popover();
    ASSERT_NE(wallet, nullptr);
    EXPECT_TRUE(wallet->window()->isVisible());
    EXPECT_TRUE(wallet->window()->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(wallet->language(), JelkLanguage::tr);
    EXPECT_EQ(child<QLabel>(wallet, "title")->text(), "Quillmoss Kredisi");
    // Both sides are in global coordinates: the popover must start at or below the pill's lower
    // edge.
    EXPECT_GE(wallet->window()->geometry().top(), pill->mapToGlobal(QPoint(0, pill->height())).y());

    wallet->window()->close(); // as the platform closes a popup on a click elsewhere
    // Lets work queued by the close run before the state is checked. The pill has to notice a
    // close it did not start itself; otherwise the next click would count as closing instead of
    // opening. The wallet pointer is not used after this.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pill->uiState()->isPopoverPresented);
    EXPECT_EQ(pill->popover(), nullptr);
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_TRUE(pill->uiState()->isPopoverPresented);
    // The pill is a toggle, so a click while the wallet is open closes it.
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_FALSE(pill->uiState()->isPopoverPresented);
}

TEST_F(PillTest, AppearingTwiceWithinFiveMinutesFetchesOnce) {
    // The token and the scripted reply must be in place before host.show(), because the pill
    // fetches the account when it appears.
    manager_->saveToken("T");
    gateway_->on("GET /v1/me", 200, R"({"available_micros":12345000})");
    QWidget host;
    auto* pill = new JelkCreditsHeaderPill(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en, &host);
    host.show();
    // Both conditions are needed: isRefreshing() is also false before the fetch has begun. The
    // reply names no credit unit, so the expected 12,345 also relies on a default of 1000 micros
    // per credit.
    ASSERT_TRUE(waitFor([&] { return store_->isSignedIn() && !store_->isRefreshing(); }));
    EXPECT_EQ(pill->text(), "12,345 cr");
    pill->hide();
    pill->show();
    // Gives a wrongly started second request time to arrive, so that the count of one is not
    // merely read too early.
    settle();
    EXPECT_EQ(gateway_->count("GET", "/v1/me"), 1u);
}

TEST(JelkWalletPopoverDisplayTests, Amounts) {
    struct Case {
        const char* name;
        JelkCreditAccountProfile profile;
        JelkLanguage language;
        const char* balance;
        const char* dollars;
    };
    // Credits depend on the unit, dollars do not: 2,500,000 micros are always $2.50, whether they
    // show as 2,500 or as 2,500,000 credits. A unit of 0 counts as 1, and a negative balance shows
    // as zero in both texts. The dollar amount keeps its decimal point in Turkish.
    const Case cases[] = {
        {"unit 1000", profile(2'500'000), JelkLanguage::en, "2,500 cr", "≈ $2.50"},
        {"unit 1000, Turkish", profile(2'500'000), JelkLanguage::tr, "2.500 kr", "≈ $2.50"},
        {"unit 1", profile(2'500'000, 1), JelkLanguage::en, "2,500,000 cr", "≈ $2.50"},
        {"unit 0", profile(2'500'000, 0), JelkLanguage::en, "2,500,000 cr", "≈ $2.50"},
        {"negative", profile(-7'000'000), JelkLanguage::en, "0 cr", "≈ $0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs are, in order, signed in, profile, refresh running, last error and health.
        const auto d = jelkWalletPopoverDisplay({true, c.profile, false, std::nullopt, Health::healthy}, c.language);
        EXPECT_TRUE(d.showsAccount);
        EXPECT_EQ(d.balanceText.toStdString(), c.balance);
        EXPECT_EQ(d.dollarText.toStdString(), c.dollars);
    }
}

TEST(JelkWalletPopoverDisplayTests, RowsTextsAndError) {
    auto d =
        jelkWalletPopoverDisplay({true, std::nullopt, false, std::nullopt, Health::disconnected}, JelkLanguage::en);
    EXPECT_FALSE(d.showsAccount) << "signed in without a profile shows the invitation";
    EXPECT_EQ(d.dot, JelkGlassTokens::textMuted());
    EXPECT_EQ(d.invitation.toStdString(), "Connect your account.quillmoss.com account once to share Quillmoss AI "
                                          "credits and per-app spending limits across all Quillmoss apps.");

    JelkCreditAccountProfile held = profile(5'000'000, 1000, std::string());
    // 12,000 micros at a unit of 1000 give the 12 in the held text.
    held.heldMicros = 12'000;
    // A running refresh disables the button and turns on its spinner. The e-mail and error are
    // present but empty, which must hide them just as a missing value does.
    d = jelkWalletPopoverDisplay({true, held, true, std::string(), Health::warning}, JelkLanguage::tr);
    EXPECT_FALSE(d.email) << "an empty e-mail is hidden";
    EXPECT_EQ(d.heldText->toStdString(), "· Bloke: 12");
    EXPECT_FALSE(d.error) << "an empty error shows no row";
    EXPECT_FALSE(d.refreshEnabled);
    EXPECT_TRUE(d.refreshShowsSpinner);
    EXPECT_EQ(d.title.toStdString(), "Quillmoss Kredisi");
    EXPECT_EQ(d.topUpText.toStdString(), "Kredi Yükle ↗");
    EXPECT_EQ(d.manageText.toStdString(), "Portalda Yönet ↗");
    EXPECT_EQ(d.refreshText.toStdString(), "Yenile");
    EXPECT_EQ(d.signOutText.toStdString(), "Çıkış");
    EXPECT_EQ(d.dot, JelkGlassTokens::warning());

    // Nothing held means no held text at all, rather than a zero.
    held.heldMicros = 0;
    // The error may carry text from the gateway, so the direction override U+202E is taken out
    // before it is shown.
    d = jelkWalletPopoverDisplay({true, held, false, std::string("Gateway\u202E down"), Health::healthy},
                                 JelkLanguage::en);
    EXPECT_FALSE(d.heldText);
    ASSERT_TRUE(d.error);
    EXPECT_FALSE(d.error->contains(QChar(0x202E)));
}

class WalletTest : public StoreFixture {};

TEST_F(WalletTest, SignedInActionsCallTheStore) {
    // The budget comes without a ratio, so the 25% expected below has to be computed from 12.5 /
    // 50.
    signIn(R"({"available_micros":2500000,"email":"ada@example.com","held_micros":1000,
               "current_app_budget":{"app":"Harbrix","daily_limit_credits":50,"spent_today_credits":12.5}})");
    JelkCreditsWalletPopover wallet(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en);
    EXPECT_EQ(wallet.width(), 352);
    // The wallet itself is never shown here, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the child would be visible if the wallet were.
    EXPECT_TRUE(child(&wallet, "account")->isVisibleTo(&wallet));
    EXPECT_FALSE(child(&wallet, "signedOut")->isVisibleTo(&wallet));
    EXPECT_EQ(child<QLabel>(&wallet, "balance")->text(), "2,500 cr");
    EXPECT_TRUE(child(&wallet, "held")->isVisibleTo(&wallet));
    EXPECT_FALSE(child(&wallet, "errorRow")->isVisibleTo(&wallet));
    const auto amounts = wallet.findChildren<QLabel*>("amount");
    ASSERT_FALSE(amounts.empty());
    EXPECT_EQ(amounts.front()->text(), "12.5 / 50 cr (25%)");

    click(&wallet, "topUp");
    click(&wallet, "manage");
    // The opener records the addresses in click order, and each path carries the wallet's
    // language.
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://account.quillmoss.com/en/credits",
                                                           "https://account.quillmoss.com/en/usage"}));
    // The cap editor, opened and typed into, leaves with the account: a new sign-in finds it closed and empty.
    JelkAppBudgetEditorBlock* editor = nullptr;
    for (QWidget* widget : wallet.findChildren<QWidget*>()) {
        // Keeps the first editor found; dynamic_cast gives null for widgets of other types.
        editor = editor != nullptr ? editor : dynamic_cast<JelkAppBudgetEditorBlock*>(widget);
    }
    ASSERT_NE(editor, nullptr);
    // Opening the editor fills the field with the present cap of 50. The keys are then added at
    // its end, which is why the text becomes 5075 and not 75.
    editor->toggleExpanded();
    QTest::keyClicks(child<QLineEdit>(editor, "dailyField"), "75");
    EXPECT_EQ(editor->uiState().dailyLimitText, "5075");
    click(&wallet, "signOut");
    // Signing out finishes later than the click, so the views are checked only after the store
    // reports it.
    ASSERT_TRUE(waitFor([&] { return !store_->isSignedIn(); }));
    EXPECT_FALSE(child(&wallet, "account")->isVisibleTo(&wallet));
    EXPECT_TRUE(child(&wallet, "signedOut")->isVisibleTo(&wallet));
    EXPECT_EQ(wallet.display().dot, JelkGlassTokens::textMuted());
    // The same wallet is signed in again with a reply that holds no budget. Any text or open panel
    // found now would be left over from the previous account.
    signIn(R"({"available_micros":1000})");
    EXPECT_TRUE(child(&wallet, "account")->isVisibleTo(&wallet));
    EXPECT_FALSE(editor->uiState().isExpanded);
    EXPECT_TRUE(editor->uiState().dailyLimitText.empty());
    EXPECT_FALSE(child(editor, "panel")->isVisibleTo(&wallet));
    EXPECT_TRUE(child<QLineEdit>(editor, "dailyField")->text().isEmpty());
}

TEST_F(WalletTest, FailedRefreshShowsTheErrorRowAsPlainText) {
    manager_->saveToken("T");
    // The error text contains markup so that the label's plain text setting is put to the test.
    gateway_->on("GET /v1/me", 500, R"({"error":"<b>down</b>"})");
    JelkCreditsWalletPopover wallet(store_, JelkGlassTokens::accentCyan(), JelkLanguage::en);
    click(&wallet, "headerRefresh");
    // Checked before waiting, while the request is still under way; afterwards the button must be
    // enabled again even though the refresh failed.
    EXPECT_FALSE(child(&wallet, "headerRefresh")->isEnabled()) << "no second refresh while one runs";
    ASSERT_TRUE(waitFor([&] { return !store_->isRefreshing(); }));
    // An ASSERT, because the error is dereferenced below.
    ASSERT_TRUE(store_->lastError());
    EXPECT_TRUE(child(&wallet, "errorRow")->isVisibleTo(&wallet));
    auto* error = child<QLabel>(&wallet, "error");
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error->wordWrap());
    EXPECT_EQ(error->text().toStdString(), *store_->lastError());
    EXPECT_TRUE(child(&wallet, "headerRefresh")->isEnabled());
}

TEST_F(WalletTest, FollowsLanguageChangesWithoutAnOverride) {
    JelkLanguage::setCurrent(JelkLanguage::en);
    // Without a language of its own the wallet follows the current one, and its texts change once
    // the notification has been processed.
    JelkCreditsWalletPopover wallet(store_, JelkGlassTokens::accentCyan(), std::nullopt);
    EXPECT_EQ(child<QLabel>(&wallet, "title")->text(), "Quillmoss Credits");
    JelkLanguage::setCurrent(JelkLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(child<QLabel>(&wallet, "title")->text(), "Quillmoss Kredisi");
    EXPECT_EQ(child<QAbstractButton>(&wallet, "signedOutTopUp")->text(), "Kredi Yükle ↗");
    // Puts the process-wide language back for later tests and handles that change while the wallet
    // is still alive.
    JelkLanguage::setCurrent(JelkLanguage::en);
    QCoreApplication::processEvents();
}

} // namespace
