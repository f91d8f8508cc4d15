/*
 * Drives the credits account store from its public calls down to HTTP: a real manager talks to a
 * fake gateway, while a fake clock and a dispatcher pumped by hand control time and the main
 * thread. A call on the store starts a worker, whose results show up in the store's state once the
 * dispatcher is pumped. Tests therefore act, settle, and then read the state, the recorded
 * requests and the saved token. Several tables build a new store for each row so that nothing
 * carries over, and teardown ends the workers before the objects they use.
 */
#include "CreditsTestSupport.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <future>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace CreditsTest;
using namespace std::chrono_literals;

namespace {

// The answer that keeps a device sign-in polling, for tests that need the flow to stay alive.
const char* const pendingReply = R"({"error":"authorization_pending"})";

// Builds the gateway's reply that opens a device sign-in. The two durations are in seconds and are
// passed on unchecked, so tests can go below the limits the store applies.
std::string deviceStart(std::int64_t expiresIn, std::int64_t interval,
                        const std::string& complete = "https://portal.example/device?code=ABCD") {
    return json{{"device_code", "dev-1"},
                {"user_code", "ABCD"},
                {"verification_uri", "https://portal.example/device"},
                {"verification_uri_complete", complete},
                {"expires_in", expiresIn},
                {"interval", interval}}
        .dump();
}

// Gives each test one store with its manager, gateway and clock. Members are destroyed in reverse
// order of declaration, so the dispatcher outlives its installation as the current one.
class CreditsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the server opens its sockets, because TearDown() compares after they are
        // closed.
        descriptorsAtStart_ = openDescriptorCount();
        gateway_ = std::make_unique<FakeGateway>();
        manager_ = std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", std::nullopt, gateway_->url(),
                                                               nullptr, opener_);
        store_ = JelkCreditsAccountStore::create(manager_, clock_);
        // Default replies that let a refresh succeed. A test replaces one by registering the same
        // route again.
        gateway_->on("GET /v1/me", 200, R"({"available_micros":5000000,"email":"a@b.c"})");
        gateway_->on("GET /v1/ai/models", 200, providersReply("p1"));
    }
    void TearDown() override {
        store_.reset(); // cancels and joins the store's workers
        // Workers may have queued main-thread steps before they were joined; those run now, while
        // the manager and the gateway still exist.
        dispatcher_.pump();
        manager_.reset();
        gateway_.reset();
        EXPECT_EQ(openDescriptorCount(), descriptorsAtStart_);
    }

    // A providers answer with a single entry. Only the id varies, so a test can tell which of two
    // replies the store is showing.
    static std::string providersReply(const std::string& id) {
        return json{{"credit_unit_micros", 1000},
                    {"aliases", json::array()},
                    {"providers",
                     {{{"id", id},
                       {"name", "P"},
                       {"description", "d"},
                       {"status", "up"},
                       {"price_multiplier", 1.0},
                       {"hold_usd", 0.5},
                       {"models", {"m"}}}}}}
            .dump();
    }

    // Runs the main-thread side until the store's workers have ended and nothing is queued.
    void settle() {
        // Both conditions are needed: a worker can end with its result still queued, and running
        // that queued step can start another worker, such as the refresh after a save.
        ASSERT_TRUE(pumpUntil(dispatcher_,
                              [this] { return store_->runningWorkerCount() == 0 && dispatcher_.pendingCount() == 0; }));
    }
    // refresh() returns while its worker is still running, so state read without settling could be
    // the old one.
    void refreshAndSettle() {
        store_->refresh();
        settle();
    }

    TestSupport::TemporaryHome home_;
    JelkManualMainThreadDispatcher dispatcher_;
    // Installs the dispatcher above as the main thread for this test, so queued steps run only
    // when the test pumps and state does not change between two expectations.
    JelkScopedMainThreadDispatcher installed_{&dispatcher_};
    std::unique_ptr<FakeGateway> gateway_; // made after the descriptors are counted
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    // Shared with the store so that a test can move time forward and read back the waits the store
    // asked for.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<JelkCreditsAccountManager> manager_;
    std::shared_ptr<JelkCreditsAccountStore> store_;
    int descriptorsAtStart_ = 0;
};

// Refresh

TEST_F(CreditsStoreTest, RefreshWithoutTokenSendsNothing) {
    int notifications = 0;
    // Registered before the refresh, since even one that sends nothing has to tell its observers.
    store_->addObserver([&] { ++notifications; });
    refreshAndSettle();
    EXPECT_FALSE(store_->isSignedIn());
    EXPECT_FALSE(store_->profile());
    EXPECT_TRUE(store_->activeAIProviders().empty());
    // With no token there is nothing to ask, but the sync still counts as done at the clock's
    // present time and not as an error.
    EXPECT_EQ(store_->lastSyncedAt(), clock_->now());
    EXPECT_FALSE(store_->lastError());
    EXPECT_FALSE(store_->isRefreshing());
    EXPECT_TRUE(gateway_->requests().empty());
    EXPECT_GT(notifications, 0);
}

TEST_F(CreditsStoreTest, RefreshOutcomes) {
    // The first refresh provides the account and the provider "p1" that the rows below have to
    // preserve.
    manager_->saveToken("T");
    refreshAndSettle();
    ASSERT_TRUE(store_->isSignedIn());
    EXPECT_EQ(store_->profile()->email, "a@b.c");
    ASSERT_EQ(store_->activeAIProviders().size(), 1u);

    struct Case {
        const char* what;
        int profileStatus;
        int providersStatus;
        bool signedIn;
        bool hasError;
    };
    // The order of the rows matters, as they share one store: the first two need it signed in, and
    // the last one leaves it signed out.
    const Case cases[] = {
        // A failing provider fetch after a good profile keeps the earlier providers and reports nothing.
        {"providers fail", 200, 500, true, false},
        // A server error keeps the account on display with the error.
        {"server error", 503, 200, true, true},
        // 401 signs the store out without touching the account file.
        {"unauthorized", 401, 200, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gateway_->on("GET /v1/me", c.profileStatus, R"({"available_micros":5000000})");
        // The id differs from the first one on purpose. If a row took over these providers, "p2"
        // would appear in the check at the end of the loop.
        gateway_->on("GET /v1/ai/models", c.providersStatus, providersReply("p2"));
        refreshAndSettle();
        EXPECT_EQ(store_->isSignedIn(), c.signedIn);
        EXPECT_EQ(store_->profile().has_value(), c.signedIn);
        EXPECT_EQ(store_->lastError().has_value(), c.hasError);
        ASSERT_EQ(store_->activeAIProviders().size(), 1u);
        // Still the first list, even after the 401: signing out this way clears the profile but
        // leaves the providers as they were.
        EXPECT_EQ(store_->activeAIProviders()[0].id, "p1");
    }
    EXPECT_EQ(store_->lastError(), JelkCreditsError::unauthorized().errorDescription());
    // A 401 is not a sign-out by the user, so the token stays on disk.
    EXPECT_EQ(manager_->savedToken(), "T");
}

TEST_F(CreditsStoreTest, SecondRefreshReturnsAtOnce) {
    manager_->saveToken("T");
    bool secondDone = false;
    store_->refresh();
    // The first refresh has not been pumped yet, so its completion is outstanding. The second call
    // finds it running, calls back on the spot and does not queue up.
    store_->refresh([&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    settle();
    // One request for two calls shows that the second one was not run later either.
    EXPECT_EQ(gateway_->count("GET", "/v1/me"), 1u);
}

TEST_F(CreditsStoreTest, RefreshIfStale) {
    manager_->saveToken("T");
    refreshAndSettle();
    struct Case {
        const char* what;
        std::chrono::seconds age;
        bool refreshes;
    };
    // The limit itself counts as stale: with a limit of 300, an age of 299 seconds is left alone
    // and 300 seconds refreshes.
    const Case cases[] = {{"299 seconds", 299s, false}, {"300 seconds", 300s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock_->advance(c.age);
        gateway_->clear();
        store_->refreshIfStale(300);
        settle();
        EXPECT_EQ(gateway_->count("GET", "/v1/me"), c.refreshes ? 1u : 0u);
        // No refresh means no new sync time, so the clock is set back; otherwise the next row
        // would start at 299 seconds and reach 599 instead of 300.
        if (!c.refreshes) {
            clock_->advance(-c.age);
        }
    }
    // Another application signs out: the account file disagrees with the store, so it refreshes early.
    manager_->clearLocalToken();
    // Ten seconds are far below the limit of 300, so age alone would not cause this refresh. What
    // does is a store that is signed in while the file holds no token.
    clock_->advance(10s);
    store_->refreshIfStale(300);
    settle();
    EXPECT_FALSE(store_->isSignedIn());
    // ... and signs in again.
    manager_->saveToken("T2");
    clock_->advance(10s);
    store_->refreshIfStale(300);
    settle();
    EXPECT_TRUE(store_->isSignedIn());
    // The refresh reads the token from the file again, so it sends the one that was written behind
    // the store's back.
    EXPECT_EQ(gateway_->requests().back().header("authorization"), "Bearer T2");
}

// Budgets

TEST_F(CreditsStoreTest, BudgetChangesAreGuardedAndRefresh) {
    manager_->saveToken("T");
    // Holds the gateway's answer back, which keeps the first save running while the next two calls
    // are made.
    std::promise<void> release;
    // A shared future can be copied into the reply handler, whereas a plain one can only be moved.
    auto released = release.get_future().share();
    gateway_->on("PUT /v1/app-budgets", [released](const RecordedRequest&) {
        released.wait();
        return FakeGateway::Reply{200, "{}", {}};
    });
    std::vector<bool> results;
    const auto record = [&](bool ok) { results.push_back(ok); };
    store_->saveAppBudget(std::string("  \n"), 10, std::nullopt, std::nullopt, record);
    // The save above is still waiting for its answer, so this one and the delete are refused at
    // once.
    store_->saveAppBudget(std::string("Other"), 1, 1, 1, record);
    store_->deleteAppBudget(std::string("Other"), record);
    // Two results, both false and both there before any pumping: they belong to the refused calls,
    // while the first save has not reported yet.
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    // Lets the handler answer. Settling before this point would wait for a worker that cannot
    // finish.
    release.set_value();
    settle();
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(store_->isSavingBudget());
    // The refused save was dropped and not kept for later.
    EXPECT_EQ(gateway_->count("PUT", "/v1/app-budgets"), 1u);
    EXPECT_EQ(gateway_->count("DELETE", "/v1/app-budgets"), 0u);
    EXPECT_EQ(gateway_->count("GET", "/v1/me"), 1u); // the refresh after a save
    // The save is the first request recorded, as the refresh follows it.
    const auto body = json::parse(gateway_->requests().front().body);
    EXPECT_EQ(body["app"], store_->currentAppName()); // a blank name is the running application's

    gateway_->on("DELETE /v1/app-budgets/Other", 500, "nope");
    store_->deleteAppBudget(std::string("Other"), record);
    settle();
    EXPECT_EQ(results.back(), false);
    // A failed change reports false and leaves its reason, status and body, in lastError().
    EXPECT_EQ(store_->lastError(), "HTTP 500: nope");
}

// Derived values

TEST_F(CreditsStoreTest, HealthStatus) {
    using Health = JelkCreditsHealthStatus;
    // Without a token or a refresh there is no account to judge, which is a state of its own and
    // not a healthy one.
    EXPECT_EQ(store_->healthStatus(), Health::disconnected);
    manager_->saveToken("T");
    const std::string app = store_->currentAppName();
    struct Case {
        const char* what;
        std::string profile;
        Health health;
    };
    // Wraps a budget into a profile with a comfortable balance, so that the budget alone decides
    // the result.
    const auto withBudget = [&](const std::string& budget) {
        return R"({"available_micros":5000000,"current_app_budget":)" + budget + "}";
    };
    // A ratio warns from 0.8 on, inclusive, and is worked out from the amounts when the gateway
    // sends none: 8 of 10 gives 0.8. A limit of 0 means no cap, so 800 spent is still healthy.
    // Exceeding a budget or an empty balance is critical. The severity "Critical" is recognised
    // despite its capital, and "info" still raises a warning.
    const Case cases[] = {
        {"nothing to say", R"({"available_micros":5000000})", Health::healthy},
        {"empty balance", R"({"available_micros":0})", Health::critical},
        {"daily ratio of exactly 0.8", withBudget(R"({"app":"x","daily_ratio":0.8})"), Health::warning},
        {"daily ratio of 0.79", withBudget(R"({"app":"x","daily_ratio":0.79})"), Health::healthy},
        {"8 of 10 credits spent today", withBudget(R"({"app":"x","daily_limit_credits":10,"spent_today_credits":8})"),
         Health::warning},
        {"no cap, much spent", withBudget(R"({"app":"x","daily_limit_credits":0,"spent_today_credits":800})"),
         Health::healthy},
        {"monthly ratio", withBudget(R"({"app":"x","monthly_ratio":0.95})"), Health::warning},
        {"near limit", withBudget(R"({"app":"x","near_limit":true})"), Health::warning},
        {"exceeded", withBudget(R"({"app":"x","exceeded":true})"), Health::critical},
        {"low balance without a budget", R"({"available_micros":5000000,"low_balance":true})", Health::warning},
        {"critical warning",
         R"({"available_micros":5,"budget_warnings":[{"kind":"k","severity":"Critical","message":"m"}]})",
         Health::critical},
        {"info warning", R"({"available_micros":5,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})",
         Health::warning},
        {"budget found by name, any letter case",
         R"({"available_micros":5,"app_budgets":[{"app":"other","exceeded":true},{"app":")" + jelkASCIIUppercased(app) +
             R"(","exceeded":true}]})",
         Health::critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gateway_->on("GET /v1/me", 200, c.profile);
        refreshAndSettle();
        EXPECT_EQ(store_->healthStatus(), c.health);
        // Disconnected and healthy must both give false here; the flag covers just the two upper
        // levels.
        EXPECT_EQ(store_->hasWarningOrAlert(), c.health == Health::warning || c.health == Health::critical);
    }
}

TEST_F(CreditsStoreTest, LiveBalance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A value that is no number is dropped as a whole: it creates no profile and does not count as
    // a sync.
    store_->applyLiveBillingBalance(nan, std::nullopt);
    EXPECT_FALSE(store_->profile());
    EXPECT_FALSE(store_->lastSyncedAt());

    struct Case {
        const char* what;
        std::optional<double> usd;
        std::optional<double> credits;
        std::int64_t available;
        bool low;
    };
    // Without a profile one credit is worth 1000 micros and one dollar 1,000,000: 2.5 credits give
    // 2500, 3 dollars give 3,000,000. A negative amount is raised to 0. The flag for a low balance
    // is worked out from the result.
    const Case cases[] = {
        {"credits", std::nullopt, 2.5, 2500, true},
        {"dollars", 3.0, std::nullopt, 3'000'000, false},
        {"negative", -1.0, std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row, because an existing profile would change how the amount is
        // applied.
        store_ = JelkCreditsAccountStore::create(manager_, clock_);
        store_->applyLiveBillingBalance(c.usd, c.credits);
        ASSERT_TRUE(store_->profile());
        EXPECT_TRUE(store_->isSignedIn());
        EXPECT_EQ(store_->profile()->availableMicros, c.available);
        EXPECT_EQ(store_->profile()->balanceMicros, c.available);
        EXPECT_EQ(store_->profile()->creditUnitMicros, 1000);
        EXPECT_EQ(store_->profile()->lowBalance, c.low);
        EXPECT_EQ(store_->profile()->portalUrl, JelkCreditsAccountManager::defaultPortalURL);
    }
    // With a profile the gateway's unit scales the credits; other fields stay.
    manager_->saveToken("T");
    // A unit of 10 differs from the default of 1000, and the held amount of 4 makes the available
    // and the total balance differ.
    gateway_->on("GET /v1/me", 200, R"({"available_micros":1,"held_micros":4,"credit_unit_micros":10,"email":"e"})");
    refreshAndSettle();
    store_->applyLiveBillingBalance(std::nullopt, 300);
    // 300 credits at 10 micros each.
    EXPECT_EQ(store_->profile()->availableMicros, 3000);
    // The total includes what is held: 3000 available plus 4 held.
    EXPECT_EQ(store_->profile()->balanceMicros, 3004);
    EXPECT_EQ(store_->profile()->email, "e");
    // After sign-out a live balance signs the store in again with a made profile.
    store_->signOut();
    settle();
    EXPECT_FALSE(store_->isSignedIn());
    store_->applyLiveBillingBalance(1.0, std::nullopt);
    EXPECT_TRUE(store_->isSignedIn());
    EXPECT_EQ(store_->profile()->availableMicros, 1'000'000);
}

TEST_F(CreditsStoreTest, PortalPagesOpenThroughTheOpener) {
    // No profile has been fetched yet, so these two calls fall back on the default portal.
    store_->openTopUpPage(JelkLanguage::tr);
    store_->openBudgetsPage(JelkLanguage::en);
    manager_->saveToken("T");
    // The raw string needs its own delimiter x, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one early.
    gateway_->on("GET /v1/me", 200, R"x({"portal_url":"javascript:alert(1)"})x");
    refreshAndSettle();
    store_->openTopUpPage(JelkLanguage::en); // not an http or https address: nothing opens
    // Two entries after three calls: the last one was dropped without replacing the address by the
    // default portal.
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://account.quillmoss.com/kredi",
                                                           "https://account.quillmoss.com/en/usage"}));
}

// Device sign-in

TEST_F(CreditsStoreTest, DeviceSignInPollsUntilTheCodeExpires) {
    // Both numbers lie below what the store accepts: a life of 30 seconds is raised to 60 and an
    // interval of 1 second to 3.
    gateway_->on("POST /v1/device/code", 200, deviceStart(30, 1));
    gateway_->on("POST /v1/device/token", 400, pendingReply);
    // Real time, measured next to the fake clock, to notice a wait that bypasses the injected one.
    const auto start = std::chrono::steady_clock::now();
    const auto begun = clock_->now();
    store_->startDeviceSignIn();
    EXPECT_TRUE(store_->isSigningIn());
    settle();
    // The waits went through the injected clock: a minute of polling passed in far less than a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Polled every 3 seconds (the shortest interval) until 60 seconds (the shortest life) had passed.
    EXPECT_EQ(clock_->sleeps(), std::vector<std::chrono::seconds>(20, 3s));
    EXPECT_EQ(clock_->now() - begun, 60s);
    // The wait comes before the poll, so 20 waits of 3 seconds give 20 polls, the last of them at
    // second 60.
    EXPECT_EQ(gateway_->count("POST", "/v1/device/token"), 20u);
    EXPECT_EQ(store_->lastError(), "Device approval code expired.");
    EXPECT_FALSE(store_->isSigningIn());
    EXPECT_FALSE(store_->pendingDeviceSignIn());
    // The sign-in request is the first one recorded. The manager adds the platform to the
    // application's name.
    EXPECT_EQ(json::parse(gateway_->requests().front().body)["client"], store_->currentAppName() + " Linux");
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://portal.example/device?code=ABCD"});
}

TEST_F(CreditsStoreTest, SlowDownLengthensTheInterval) {
    struct Case {
        std::int64_t interval;
        std::vector<std::chrono::seconds> sleeps;
    };
    // Each slow_down adds 3 seconds up to a ceiling of 20: from 3 come 6, 9 and 12, and 18 goes to
    // 20, not 21. The gateway's first interval is used as sent even when it is longer, so 30 drops
    // to 20 after the first answer.
    const Case cases[] = {
        {3, {3s, 6s, 9s, 12s}},
        {18, {18s, 20s, 20s, 20s}},
        {20, {20s, 20s, 20s, 20s}},
        {30, {30s, 20s, 20s, 20s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        // The list of waits grows with the clock, so each row needs a new one, and with it a store
        // that uses it.
        clock_ = std::make_shared<FakeClock>();
        store_ = JelkCreditsAccountStore::create(manager_, clock_);
        gateway_->on("POST /v1/device/code", 200, deviceStart(3600, c.interval));
        // Atomic and shared because the gateway's handler counts outside the test's own thread of
        // control and holds its own copy of the pointer.
        auto polls = std::make_shared<std::atomic<int>>(0);
        gateway_->on("POST /v1/device/token", [polls](const RecordedRequest&) {
            // Three answers slow the flow down and the fourth refuses it, which ends the polling
            // after exactly four waits.
            return ++*polls < 4 ? FakeGateway::Reply{400, R"({"error":"slow_down"})", {}}
                                : FakeGateway::Reply{400, R"({"error":"access_denied"})", {}};
        });
        store_->startDeviceSignIn();
        settle();
        EXPECT_EQ(clock_->sleeps(), c.sleeps);
        EXPECT_EQ(store_->lastError(), "Device connection was denied.");
    }
}

TEST_F(CreditsStoreTest, ApprovedDeviceSignInRefreshes) {
    struct Case {
        const char* complete;
        std::vector<std::string> opened;
    };
    // The complete address, which carries the code, is preferred. If it is no http or https
    // address, the plain one is opened and the user types the code in.
    const Case cases[] = {
        {"https://portal.example/device?code=ABCD", {"https://portal.example/device?code=ABCD"}},
        {"not a url", {"https://portal.example/device"}},
        {"javascript:alert(1)", {"https://portal.example/device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.complete);
        // The manager receives the opener when it is constructed, so a new opener also calls for a
        // new manager and store.
        opener_ = std::make_shared<RecordingOpener>();
        manager_ = std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", std::nullopt, gateway_->url(),
                                                               nullptr, opener_);
        store_ = JelkCreditsAccountStore::create(manager_, clock_);
        // The rows share one account folder. Without this the token approved in the row before
        // would still be there, and the check of the saved token would prove nothing.
        manager_->clearLocalToken();
        gateway_->on("POST /v1/device/code", 200, deviceStart(600, 5, c.complete));
        gateway_->on("POST /v1/device/token", 200, R"({"access_token":"dev-token"})");
        // The code may be published and cleared within one pump: the observer sees it either way.
        std::optional<std::string> shownCode;
        // Keeps a copy of the code at the moment it is shown, because by the time the test looks
        // the store may have cleared it again.
        store_->addObserver([&] {
            if (store_->pendingDeviceSignIn()) {
                shownCode = store_->pendingDeviceSignIn()->userCode;
            }
        });
        store_->startDeviceSignIn();
        ASSERT_TRUE(pumpUntil(dispatcher_, [&] { return shownCode.has_value(); }));
        EXPECT_EQ(shownCode, "ABCD");
        settle();
        // Approval alone saves the token; being signed in with a profile comes from the refresh
        // that follows it.
        EXPECT_TRUE(store_->isSignedIn());
        EXPECT_FALSE(store_->lastError());
        EXPECT_FALSE(store_->pendingDeviceSignIn());
        EXPECT_FALSE(store_->isSigningIn());
        EXPECT_EQ(manager_->savedToken(), "dev-token");
        EXPECT_EQ(opener_->opened(), c.opened);
    }
    // Neither address is http or https: nothing opens and polling goes on.
    opener_ = std::make_shared<RecordingOpener>();
    manager_ = std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", std::nullopt, gateway_->url(),
                                                           nullptr, opener_);
    store_ = JelkCreditsAccountStore::create(manager_, clock_);
    gateway_->on("POST /v1/device/code", 200,
                 json{{"device_code", "d"},
                      {"user_code", "U"},
                      {"verification_uri", "file:///etc/passwd"},
                      {"verification_uri_complete", "javascript:x"},
                      {"expires_in", 60},
                      {"interval", 5}}
                     .dump());
    store_->startDeviceSignIn();
    // The approving reply registered in the loop is still in place, so the flow can finish
    // although no page was opened.
    settle();
    EXPECT_TRUE(opener_->opened().empty());
    EXPECT_TRUE(store_->isSignedIn());
}

TEST_F(CreditsStoreTest, CancellingTheDeviceSignInDuringItsSleep) {
    gateway_->on("POST /v1/device/code", 200, deviceStart(600, 5));
    gateway_->on("POST /v1/device/token", 400, pendingReply);
    struct Case {
        const char* what;
        std::function<void()> cancel;
    };
    // Three ways to leave a running sign-in, which must all end it in the same state. They go
    // through store_ when called, so they reach the store of the current row.
    const Case cases[] = {
        {"cancel button", [this] { store_->cancelPendingSignIn(); }},
        {"sign-out", [this] { store_->signOut(); }},
        {"pasted token", [this] { store_->saveManualToken("pasted"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gateway_->clear();
        // Makes the flow stay inside its wait, so that the cancel arrives there and nowhere else.
        clock_->setHoldSleeps(true);
        store_->startDeviceSignIn();
        // Waits for both signs, the published code and a wait that has begun; cancelling earlier
        // would test a different point of the flow.
        ASSERT_TRUE(
            pumpUntil(dispatcher_, [&] { return store_->pendingDeviceSignIn() && clock_->sleepsStarted() > 0; }));
        const int sleepsBefore = clock_->sleepsStarted();
        c.cancel();
        settle();
        clock_->setHoldSleeps(false);
        // No further wait began after the cancel, so the flow was woken and ended instead of going
        // round once more.
        EXPECT_EQ(clock_->sleepsStarted(), sleepsBefore);
        // The wait comes before the first poll, so a flow cancelled in that wait has not asked for
        // a token.
        EXPECT_EQ(gateway_->count("POST", "/v1/device/token"), 0u);
        EXPECT_FALSE(store_->lastError());
        EXPECT_FALSE(store_->isSigningIn());
        EXPECT_FALSE(store_->pendingDeviceSignIn());
        // The count of waits never goes back on the same clock, and the condition above would then
        // be true before the next row's flow had started waiting.
        clock_ = std::make_shared<FakeClock>();
        store_ = JelkCreditsAccountStore::create(manager_, clock_);
    }
}

TEST_F(CreditsStoreTest, CancelledFlowDoesNotWipeTheNewerOne) {
    gateway_->on("POST /v1/device/code", 200, deviceStart(600, 5));
    // Keeps the device flow parked in its wait, so it is certain to be running when the second
    // sign-in takes over.
    clock_->setHoldSleeps(true);
    store_->startDeviceSignIn();
    ASSERT_TRUE(pumpUntil(dispatcher_, [&] { return clock_->sleepsStarted() > 0; }));
    // A browser sign-in replaces it; no browser ever answers.
    store_->startOneClickSignIn();
    // One worker left together with a published address means that the device worker has ended and
    // the browser flow is the one still waiting.
    ASSERT_TRUE(pumpUntil(
        dispatcher_, [&] { return store_->runningWorkerCount() == 1 && store_->pendingConnectURL().has_value(); }));
    dispatcher_.pump(); // the device flow's late end step
    // The end step of the replaced flow must notice that it is no longer the current one;
    // otherwise it would clear the state that now belongs to the browser sign-in.
    EXPECT_TRUE(store_->isSigningIn());
    EXPECT_TRUE(store_->pendingConnectURL());
    EXPECT_FALSE(store_->lastError());

    // The browser flow would go on waiting for an answer that does not come, so it has to be
    // cancelled before settling.
    store_->cancelPendingSignIn();
    settle();
    EXPECT_FALSE(store_->isSigningIn());
    EXPECT_FALSE(store_->lastError()); // a cancelled browser sign-in reports nothing
}

// Browser sign-in and pasted token

TEST_F(CreditsStoreTest, BrowserSignInThroughTheStore) {
    gateway_->on("POST /v1/connect/token", 200, R"({"access_token":"web-token"})");
    std::future<std::string> browser;
    opener_->onOpen = [&browser](const std::string& startURL) {
        // The browser runs on its own thread so that the opener can return while the sign-in goes
        // on. The future is kept outside, because one from std::async that is dropped blocks until
        // its task has ended.
        browser = std::async(std::launch::async, [startURL] {
            const std::string portal = followStartPage(startURL);
            RawClient client(loopbackPortOf(startURL));
            // Plays the portal sending the user back: the state read from the portal address is
            // returned with a code on the loopback port of the start page.
            client.send("GET /?code=c1&state=" + queryValue(portal, "state") + " HTTP/1.1\r\n\r\n");
            return client.readAll();
        });
    };
    std::vector<std::optional<std::string>> connectURLs;
    store_->addObserver([&] {
        // Observers are also told about other changes, so an address is noted only when it differs
        // from the last one noted. That leaves the sequence of distinct values.
        if (connectURLs.empty() || connectURLs.back() != store_->pendingConnectURL()) {
            connectURLs.push_back(store_->pendingConnectURL());
        }
    });
    store_->startOneClickSignIn();
    settle();
    EXPECT_TRUE(store_->isSignedIn());
    EXPECT_EQ(manager_->savedToken(), "web-token");
    EXPECT_FALSE(store_->isSigningIn());
    EXPECT_FALSE(store_->pendingConnectURL());
    ASSERT_EQ(connectURLs.size(), 3u); // none, the start page, none
    EXPECT_EQ(connectURLs[1], opener_->opened().at(0));
    // The published start address does not show the state; the simulated browser finds it in the
    // portal address that the start page leads to.
    EXPECT_EQ(connectURLs[1]->find("state"), std::string::npos);
    EXPECT_EQ(browser.get().substr(0, 15), "HTTP/1.1 200 OK");

    // A portal address that forms no URL reports the invalid-address text.
    gateway_->on("GET /v1/me", 200, R"({"portal_url":"::not a portal::"})");
    // Loads the portal address from the profile into the store, where the next browser sign-in
    // picks it up.
    refreshAndSettle();
    store_->startOneClickSignIn();
    settle();
    EXPECT_EQ(store_->lastError(), JelkCreditsError::invalidGatewayURL().errorDescription());
}

TEST_F(CreditsStoreTest, PastedTokenIsCheckedBeforeItIsSaved) {
    manager_->saveToken("good-old");
    // Answers by token, so that each row below meets its own verdict from the gateway: no answer
    // of use, a refusal, or a profile.
    gateway_->on("GET /v1/me", [](const RecordedRequest& request) {
        if (request.header("authorization") == "Bearer unchecked") {
            return FakeGateway::Reply{503, "busy", {}};
        }
        return request.header("authorization") == "Bearer rejected"
                   ? FakeGateway::Reply{401, "", {}}
                   : FakeGateway::Reply{200, R"({"available_micros":7})", {}};
    });
    struct Case {
        const char* pasted;
        bool result;
        std::optional<std::string> error;
        std::string saved;
    };
    const std::string unchecked = "The connection code was saved, but the credits gateway could not check it: " +
                                  JelkCreditsError::serverError(503, "busy").errorDescription();
    // The rows build on one another. The first three must leave "good-old" in the file, and a 401
    // is what keeps a well-formed token out. A 503 says nothing about the token, so it is saved,
    // reported as a success, and the error text tells that the check is still open.
    const Case cases[] = {
        {" \n ", false, "Please paste a valid Quillmoss token.", "good-old"},
        {"two\nlines", false, "Please paste a valid Quillmoss token.", "good-old"},
        {"rejected", false, "The credits gateway rejected this connection code; it was not saved.", "good-old"},
        {"  fresh-token\n", true, std::nullopt, "fresh-token"},
        {"unchecked", true, unchecked, "unchecked"}, // the gateway could not judge it: kept, and said so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        // Empty until the callback runs, so a completion that is never called fails the comparison
        // instead of passing as false.
        std::optional<bool> result;
        store_->saveManualToken(c.pasted, [&](bool ok) { result = ok; });
        settle();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(store_->lastError(), c.error);
        EXPECT_EQ(manager_->savedToken(), c.saved);
    }

    // A blank paste leaves a running flow alone.
    gateway_->on("POST /v1/device/code", 200, deviceStart(600, 5));
    // Holds the device flow in its wait, to have something running that the blank paste could
    // disturb.
    clock_->setHoldSleeps(true);
    store_->startDeviceSignIn();
    ASSERT_TRUE(pumpUntil(dispatcher_, [&] { return store_->pendingDeviceSignIn() && clock_->sleepsStarted() > 0; }));
    // The text is judged before the running flow is touched. A usable token would cancel that
    // flow, as the cancelling test shows.
    store_->saveManualToken("   ");
    EXPECT_TRUE(store_->isSigningIn());
    EXPECT_TRUE(store_->pendingDeviceSignIn());
    store_->cancelPendingSignIn();
    settle();
}

TEST_F(CreditsStoreTest, PastedTokenIsKeptWhenTheGatewayCannotBeReached) {
    // A manager of its own, with its own folder and a port that refuses connections, so the check
    // of the token fails without any HTTP status.
    const auto offline = std::make_shared<JelkCreditsAccountManager>(
        home_.home() / "offline", std::nullopt,
        "http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()), nullptr, opener_);
    const auto store = JelkCreditsAccountStore::create(offline, clock_);
    std::optional<bool> result;
    store->saveManualToken(" qm_pasted ", [&](bool ok) { result = ok; });
    // settle() watches the fixture's store and not this local one, so the test waits for the
    // callback instead.
    ASSERT_TRUE(pumpUntil(dispatcher_, [&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(offline->savedToken(), "qm_pasted");
    ASSERT_TRUE(store->lastError());
    // rfind with position 0 tests for a prefix; the rest of the text depends on the transport
    // error and is not compared.
    EXPECT_EQ(
        store->lastError()->rfind("The connection code was saved, but the credits gateway could not check it: ", 0),
        0u);
    // The token is kept, but no profile could be fetched, so the store does not claim to be signed
    // in.
    EXPECT_FALSE(store->isSignedIn());
}

} // namespace
