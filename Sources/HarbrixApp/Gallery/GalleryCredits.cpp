// Gallery pages of the kit's credits views: the header pill in its states, the wallet popover signed in, signed
// out and near its cap, and the budget summary, budget editor and sign-in blocks. The account is served by an
// in-process stand-in for the credits gateway, so nothing leaves the program.
#include "Gallery.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Cloud/JelkURLOpener.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsBlocks.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsHeaderPill.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsWalletPopover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Answers the gateway's requests from fixed replies by "METHOD /path".
class GalleryGateway final : public JelkHttpClient {
public:
    explicit GalleryGateway(std::map<std::string, std::pair<long, std::string>> replies)
        : replies_(std::move(replies)) {}

    JelkHttpResponse send(const JelkHttpRequest& request) const override {
        const auto url = JelkHttpClient::parseURL(request.url);
        std::string path = request.url.substr(url ? url->origin().size() : 0);
        JelkHttpResponse response;
        const auto it = replies_.find(request.method + " " + path);
        response.statusCode = it == replies_.end() ? 404 : it->second.first;
        response.body = it == replies_.end() ? "{}" : it->second.second;
        return response;
    }

private:
    std::map<std::string, std::pair<long, std::string>> replies_;
};

// Reports success for each address without opening anything, so a sign-in started for a picture
// carries on and no browser window appears.
class NoOpener final : public JelkURLOpening {
public:
    bool open(const std::string&) override { return true; }
};

// With 1000 micros to a credit, the 12345000 available micros of the healthy profile are 12,345
// credits, and its 250000 held micros are 250 credits.
const char* const providers = R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})";

const char* const healthyProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 12345000, "held_micros": 250000,
    "current_app_budget": {"app": "Harbrix", "daily_limit_credits": 50, "spent_today_credits": 12.5,
                           "monthly_limit_credits": 1000, "spent_month_credits": 310}})";

// The numbers have to agree with the messages: 46 of 50 credits is the 92% quoted for the daily
// cap, and 1800000 micros are 1,800 credits, which is below the 2,000 named in the second warning.
const char* const nearCapProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 1800000, "low_balance": true,
    "current_app_budget": {"app": "Harbrix", "daily_limit_credits": 50, "spent_today_credits": 46,
                           "monthly_limit_credits": 1000, "spent_month_credits": 870, "near_limit": true},
    "budget_warnings": [{"kind": "daily_cap", "severity": "warning", "app": "Harbrix",
                         "message": "Harbrix has used 92% of its daily cap."},
                        {"kind": "low_balance", "severity": "critical",
                         "message": "Your balance is below 2,000 credits. Top up to keep AI features running."}]})";

// Unlike the near-cap profile, this one has no critical warning and no monthly cap, so "warning"
// is the highest severity it carries.
const char* const warningProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 2400000, "low_balance": true,
    "current_app_budget": {"app": "Harbrix", "daily_limit_credits": 50, "spent_today_credits": 46, "near_limit": true},
    "budget_warnings": [{"kind": "daily_cap", "severity": "warning", "message": "Harbrix has used 92% of its daily cap."}]})";

// The lifetime and the polling interval are in seconds. The token request is answered with
// authorization_pending, so a sign-in started with this code stays in its waiting state.
const char* const deviceStart = R"({"device_code": "d-1", "user_code": "WXYZ-2345",
    "verification_uri": "https://account.quillmoss.com/device",
    "verification_uri_complete": "https://account.quillmoss.com/device?code=WXYZ-2345",
    "expires_in": 600, "interval": 5})";

// A store over the stand-in gateway and a fresh account folder; signed in with `profile` when one is given.
// `error` makes the profile request fail so that the store shows its error row.
std::shared_ptr<JelkCreditsAccountStore> galleryStore(const char* profile, bool error = false) {
    // The counter lives as long as the program, so each call gets a folder name of its own,
    // credits-gallery-1, then credits-gallery-2. A token saved for one store therefore can't turn
    // up in another store of the same run.
    static int folders = 0;
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("HOME")) / ("credits-gallery-" + std::to_string(++folders));
    std::map<std::string, std::pair<long, std::string>> replies = {
        {"GET /v1/ai/models", {200, providers}},
        {"POST /v1/device/code", {200, deviceStart}},
        {"POST /v1/device/token", {400, R"({"error":"authorization_pending"})"}},
    };
    // Without a profile there is no entry for GET /v1/me, and the gateway answers that request
    // with 404.
    if (profile != nullptr) {
        replies["GET /v1/me"] = {200, profile};
    }
    // This comes after the profile entry and replaces it, so the request fails even when the
    // caller passes a profile as well.
    if (error) {
        replies["GET /v1/me"] = {503, R"({"error":"The credits gateway is busy. Try again in a minute."})"};
    }
    auto manager = std::make_shared<JelkCreditsAccountManager>(
        folder, std::nullopt, std::string("https://gateway.test"), std::make_shared<GalleryGateway>(replies),
        std::make_shared<NoOpener>());
    auto store = JelkCreditsAccountStore::create(manager);
    // The error case saves a token too, although it has no profile, so that the 503 reply meets an
    // account that holds a token. The token must be in place before the first refresh below.
    if (profile != nullptr || error) {
        manager->saveToken("gallery-token");
    }
    // A first synchronisation, so that showing a view does not start one (the pictures show no spinner).
    {
        // The wait keeps running the event loop instead of blocking, so that work queued for this
        // thread can still be done. It gives up after 5 seconds.
        bool done = false;
        store->refresh([&] { done = true; });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    return store;
}

// Keeps the store alive as long as the widget.
template <typename W> W* keep(W* widget, std::shared_ptr<JelkCreditsAccountStore> store) {
    // The empty slot does nothing when called; what counts is its capture. The connection holds a
    // copy of the shared pointer and is removed together with the widget, which then lets go of
    // the store.
    QObject::connect(widget, &QObject::destroyed, [store] {});
    return widget;
}

// Runs the event loop in slices of at most 5 ms until the condition holds or 5 seconds have
// passed. There is no result: after a timeout the caller carries on and draws the state reached so
// far. A condition that already holds returns at once, without handling any events.
void settle(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A dark stage behind the views, as the popover's host shows them.
class Stage : public QWidget {
public:
    Stage() {
        // The fill uses the Window colour of the widget's own palette. The palette is changed as a
        // copy, so it has no effect until it is set again.
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(18, 21, 40));
        setPalette(colours);
    }
};

QLabel* caption(const char* text) {
    return jelkPlainLabel(QString::fromUtf8(text), jelkSystemFont(10), JelkGlassTokens::textMuted());
}

// The profile picks the state: null means signed out, or the failed request when error is set. The
// store is held both here and by the panel, as the wait below still needs it.
QImage wallet(const char* profile, JelkLanguage language, bool error = false) {
    auto store = galleryStore(profile, error);
    auto* panel = keep(new JelkCreditsWalletPopover(store, JelkGlassTokens::accentCyan(), language), store);
    // Shown once first, so that fonts and styles are in place when its height for the fixed width is measured.
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->show();
    // Showing the panel fetches an account that never synchronised (the error page's) again: the picture waits
    // for that to end, so that it never shows the spinner of a fetch under way.
    settle([&] { return !store->isRefreshing() && store->runningWorkerCount() == 0; });
    // One more turn of the event loop handles updates that were queued as the fetch ended, before
    // the panel's height is measured.
    QApplication::processEvents();
    return galleryGrab(panel, panel->sizeHint());
}

HARBRIX_GALLERY_PAGE("credits-pill", [](JelkLanguage language) {
    auto* stage = new Stage;
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // The last state needs nothing but a zero balance. Each row gets a store of its own, so the
    // four accounts don't affect each other.
    const std::pair<const char*, const char*> states[] = {{"signed out", nullptr},
                                                          {"healthy", healthyProfile},
                                                          {"warning (near cap, low balance)", warningProfile},
                                                          {"critical (no balance)", R"({"available_micros":0})"}};
    for (const auto& [name, profile] : states) {
        auto store = galleryStore(profile);
        auto* row = new QHBoxLayout;
        auto* pill = keep(new JelkCreditsHeaderPill(store, JelkGlassTokens::accentCyan(), language), store);
        row->addWidget(pill);
        row->addSpacing(12);
        auto* tip = caption(name);
        // A still picture can't show a tool tip, so the pill's text is also written out in a label
        // that takes the rest of the row.
        tip->setToolTip(pill->toolTip());
        row->addWidget(tip);
        auto* toolTip = caption("");
        toolTip->setText(pill->display().toolTip);
        row->addWidget(toolTip, 1);
        column->addLayout(row);
    }
    return galleryGrab(stage, QSize(760, 150));
});

HARBRIX_GALLERY_PAGE("credits-wallet-signed-in",
                     [](JelkLanguage language) { return wallet(healthyProfile, language); });

HARBRIX_GALLERY_PAGE("credits-wallet-signed-out", [](JelkLanguage language) { return wallet(nullptr, language); });

HARBRIX_GALLERY_PAGE("credits-wallet-near-cap", [](JelkLanguage language) { return wallet(nearCapProfile, language); });

HARBRIX_GALLERY_PAGE("credits-wallet-error", [](JelkLanguage language) { return wallet(nullptr, language, true); });

HARBRIX_GALLERY_PAGE("credits-block-summary", [](JelkLanguage language) {
    auto* stage = new Stage;
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    JelkAppBudgetStatus capped;
    capped.app = "Harbrix";
    capped.dailyLimitCredits = 50;
    capped.spentTodayCredits = 12.5;
    capped.monthlyLimitCredits = 1000;
    capped.spentMonthCredits = 870;
    // The ratio is filled in by hand and has to match the amounts above: 870 of 1000 credits is
    // 0.87.
    capped.monthlyRatio = 0.87;
    capped.nearLimit = true;
    // The copy keeps the monthly figures and the near-limit mark and changes the day only: 60 of
    // 50 credits gives the ratio 1.2.
    JelkAppBudgetStatus over = capped;
    over.dailyRatio = 1.2;
    over.spentTodayCredits = 60;
    over.exceeded = true;
    // No limits are set here, only amounts spent, for a budget without caps.
    JelkAppBudgetStatus uncapped;
    uncapped.app = "Harbrix";
    uncapped.spentTodayCredits = 12.5;
    uncapped.spentMonthCredits = 140;
    const std::vector<JelkBudgetWarning> warnings = {
        {"cap", "critical", std::string("Harbrix"), "Harbrix reached its daily cap; AI requests pause until midnight."},
        {"low", "warning", std::nullopt, "Balance is getting low."}};
    // Four blocks from top to bottom: near the cap, over it with both warnings, without caps, and
    // no budget at all with just the low-balance warning. The types are spelled out because the
    // braced list needs all its pairs to have the same type.
    for (const auto& [budget, list] :
         {std::pair{std::optional(capped), std::vector<JelkBudgetWarning>{}}, std::pair{std::optional(over), warnings},
          std::pair{std::optional(uncapped), std::vector<JelkBudgetWarning>{}},
          std::pair{std::optional<JelkAppBudgetStatus>(), std::vector<JelkBudgetWarning>{warnings[1]}}}) {
        auto* block = new JelkAppBudgetSummaryBlock(language);
        block->setContent("Harbrix", budget, list);
        column->addWidget(block);
    }
    column->addStretch(1);
    return galleryGrab(stage, QSize(324, 520));
});

HARBRIX_GALLERY_PAGE("credits-block-editor", [](JelkLanguage language) {
    auto* stage = new Stage;
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    // All three editors share this store: one closed, one open, and one open with a refused value.
    auto store = galleryStore(healthyProfile);
    column->addWidget(keep(new JelkAppBudgetEditorBlock(store, language), store));
    auto* open = keep(new JelkAppBudgetEditorBlock(store, language), store);
    open->toggleExpanded();
    column->addWidget(open);
    auto* invalid = keep(new JelkAppBudgetEditorBlock(store, language), store);
    invalid->toggleExpanded();
    // The field is found by its object name; if that name changes, findChild returns null here.
    auto* daily = invalid->findChild<QLineEdit*>("dailyField");
    daily->setText("-5");
    // setText does not emit textEdited, which Qt keeps for changes made by the user. It is sent by
    // hand so that the block sees -5 as typed input, before the save.
    emit daily->textEdited(daily->text());
    invalid->saveCaps();
    column->addWidget(invalid);
    column->addStretch(1);
    return galleryGrab(stage, QSize(324, 360));
});

HARBRIX_GALLERY_PAGE("credits-block-sign-in", [](JelkLanguage language) {
    auto* stage = new Stage;
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    // Adds a caption and a sign-in block below it, and returns the block so that the caller can
    // still click its buttons.
    const auto block = [&](std::shared_ptr<JelkCreditsAccountStore> store, const char* name) {
        column->addWidget(caption(name));
        auto* result = keep(new JelkCreditsAuthBlock(store, JelkGlassTokens::accentCyan(), language, true), store);
        column->addWidget(result);
        return result;
    };
    block(galleryStore(nullptr), "signed out");
    auto browserStore = galleryStore(nullptr);
    // The sign-in is started and waited for before its block is built, so the block is created
    // from a store that already has an address pending.
    browserStore->startOneClickSignIn();
    settle([&] { return browserStore->pendingConnectURL().has_value(); });
    block(browserStore, "browser sign-in waiting");
    auto deviceStore = galleryStore(nullptr);
    deviceStore->startDeviceSignIn();
    // The wait ends once the gateway's reply with the user code has reached the store.
    settle([&] { return deviceStore->pendingDeviceSignIn().has_value(); });
    block(deviceStore, "device code waiting");
    auto* options = block(galleryStore(nullptr), "other options, connection code");
    // The buttons are found by object name and clicked in this order: the other options are opened
    // first, then the connection code is chosen.
    options->findChild<QAbstractButton*>("otherOptions")->click();
    options->findChild<QAbstractButton*>("connectionCode")->click();
    block(galleryStore(healthyProfile), "signed in");
    column->addStretch(1);
    return galleryGrab(stage, QSize(352, 760));
});

} // namespace
