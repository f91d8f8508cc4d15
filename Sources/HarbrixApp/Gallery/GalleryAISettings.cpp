// Gallery pages of the kit's AI settings card: on credits (signed in), on a local model server, with the user's own
// key, with the model list open and with the advanced settings open. The credits gateway and the local model
// servers are played by a small loopback responder in this file, so the stores fill themselves the usual way.

#include "Gallery.h"
#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAIUnifiedSettingsCard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers GET and POST requests on 127.0.0.1 from a table of paths to JSON bodies (404 for other paths), one
// request per connection.
class LoopbackResponder {
public:
    // Binds to port 0, since the zeroed address leaves sin_port unset, so the kernel picks a free
    // port and two responders never clash. If a socket call fails, no thread starts and port_
    // stays 0, which the destructor copes with.
    explicit LoopbackResponder(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // getsockname overwrites the address with the bound one, the only place the chosen port
        // can be read from.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and port_ is set, because serve() reads the
        // members from the other thread.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackResponder() {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed, so serve() never polls a closed one.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            // A timeout (0) and an error (-1) both lead back to the stop_ test, so the destructor
            // waits about 50 ms at most for an idle responder.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            // The headers may arrive in several pieces, so the search for the blank line runs over
            // everything received so far. A closed connection or an error ends the reading early.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const auto firstSpace = request.find(' ');
            // For "GET /api/tags HTTP/1.1" the spaces are at 3 and 13, so the path is the 9
            // characters from position 4. With no space at all, npos + 1 wraps to 0, the second
            // search fails too, and the path is left empty.
            const auto secondSpace = request.find(' ', firstSpace + 1);
            const std::string path = firstSpace == std::string::npos || secondSpace == std::string::npos
                                         ? std::string()
                                         : request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            // The whole request target must equal a key: a query string after the path would give
            // the 404 answer.
            const auto found = bodies_.find(path);
            const std::string body = found == bodies_.end() ? "{}" : found->second;
            // Content-Length is taken from the body really sent, so the 404 answer announces 2
            // bytes for "{}". MSG_NOSIGNAL below keeps a client that has hung up from ending the
            // process with SIGPIPE.
            const std::string reply =
                std::string(found == bodies_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::map<std::string, std::string> bodies_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs the event loop until `done` holds; the limit only stops a page whose service never answers.
void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Each round handles events for up to 10 ms and then tests the condition again. After 60
    // seconds it returns without an error, and the page is drawn with whatever has arrived.
    while (!done() && timer.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The pages below fill this with designated initialisers, which C++ accepts only in declaration
// order, so moving a field can break them.
struct CardPage {
    JelkAIProvider provider = JelkAIProvider::quillmossCredits;
    std::string model = "quillmoss-auto";
    bool signedIn = false;
    bool localServer = false;
    // Given to the card's constructor, whereas keySaved enters and saves a key once the card
    // exists.
    bool savedKey = false;
    bool ownKeyOpen = false;
    bool modelsOpen = false;
    bool advancedOpen = false;
    std::optional<std::string> search{};
    JelkAIModelFilterCategory category = JelkAIModelFilterCategory::all;
    bool keySaved = false;
};

QImage cardPage(JelkLanguage language, const CardPage& page) {
    // The figures agree with each other: 150 of 200 is 0.75 and 900 of 3000 is 0.3. At 1000 micros
    // a credit, 2500000 micros are 2500 credits. Change them together.
    const std::string profile = R"({"email":"deniz@example.com","available_micros":2500000,"credit_unit_micros":1000,
        "current_app_budget":{"app":"Harbrix","daily_limit_credits":200,"spent_today_credits":150,
        "daily_ratio":0.75,"monthly_limit_credits":3000,"spent_month_credits":900,"monthly_ratio":0.3}})";
    // Declared before the stores so that it is destroyed after them and still answers while they
    // finish.
    LoopbackResponder server({
        {"/v1/me", profile},
        {"/v1/ai/models", R"({"credit_unit_micros":1000,"providers":[],"aliases":[]})"},
        {"/api/tags", R"({"models":[{"name":"llama3.2:3b","size":2019393189},{"name":"qwen3:8b","size":5225387923},
            {"name":"deepseek-r1:7b","size":4683075271}]})"},
    });
    // A new folder for each picture, removed at the end, so no account or catalog carries over
    // from one page to the next.
    QTemporaryDir folder;
    auto manager = std::make_shared<JelkCreditsAccountManager>(folder.path().toStdString() + "/account", std::nullopt,
                                                               server.url(), nullptr);
    // The token has to be in place before the first refresh below. The responder looks only at the
    // path, so any token will do.
    if (page.signedIn) {
        manager->saveToken("gallery-token");
    }
    auto credits = JelkCreditsAccountStore::create(manager);
    bool refreshed = false;
    credits->refresh([&] { refreshed = true; });
    pumpUntil([&] { return refreshed; });

    // The catalog address is not in the responder's table, so it is answered with 404 and "{}".
    auto registry =
        std::make_shared<JelkAIModelRegistry>(folder.path().toStdString() + "/catalog", server.url("/no-catalog.json"));
    // Without a local server the probes go to a port nothing listens on.
    JelkAIModelCatalogStore catalog(registry, page.localServer ? server.url() : "http://127.0.0.1:9",
                                    page.localServer ? server.url("/v1") : "http://127.0.0.1:9/v1");
    catalog.refresh(false, true);
    pumpUntil([&] { return !catalog.isSyncing(); });

    JelkAIConfigBinding binding(JelkAIConfig::make(page.provider, std::nullopt, page.model));
    const QColor accent = JelkProductPalette::deepEmerald.accentColor();
    auto* ground = new JelkGroundBackground(JelkProductPalette::deepEmerald);
    auto* layout = new QVBoxLayout(ground);
    layout->setContentsMargins(20, 20, 20, 20);
    // The layout makes the card a child of the ground, so deleting the ground deletes it too. The
    // save callback reports success and stores nothing.
    auto* card = new JelkAIUnifiedSettingsCard(
        binding, page.savedKey, [](const std::string&) { return true; }, [] {}, [] {}, accent, language, credits,
        catalog);
    layout->addWidget(card);
    // The sections are opened before the measuring below, so that their height counts.
    auto& state = card->uiState();
    state.setShowOwnKeySection(page.ownKeyOpen);
    state.setShowAllModels(page.modelsOpen);
    state.setShowAdvancedSettings(page.advancedOpen);
    state.setSelectedCategory(page.category);
    if (page.search) {
        state.setSearchQuery(*page.search);
    }
    if (page.keySaved) {
        state.setAPIKeyInput("sk-gallery");
        card->saveAPIKey();
        card->setHasSavedAPIKey(true);
    }
    // Laid out once off screen at a generous height to learn where the card's last section ends, once the refreshes
    // of its appearance have ended and it shows what they brought: pictures that come out the same every run.
    const int width = 640;
    // Has to be set before show(): the widgets then count as visible and are laid out, yet no
    // window appears.
    ground->setAttribute(Qt::WA_DontShowOnScreen);
    ground->resize(width, 3000);
    ground->show();
    pumpUntil([&] { return !card->isRefreshingAfterAppearance(); });
    // processEvents() alone may leave deleteLater() objects in place. Flushing them here keeps
    // sections already given up from being found and measured below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    int bottom = 0;
    // Takes the lowest bottom edge in the ground's coordinates. A section at y 480 in a card at y
    // 20, 180 high, ends at 680, and with the 20 pixel margin the picture is 640 x 700.
    for (QWidget* section : card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A hidden section may still hold an old geometry, which would make the picture too tall.
        if (section->isVisible()) {
            bottom = std::max(bottom, section->mapTo(ground, QPoint(0, section->height())).y());
        }
    }
    // This deletes the ground and the card with it, so neither may be used afterwards; the wait
    // below asks only the stores.
    const QImage image = galleryGrab(ground, QSize(width, bottom + 20));
    // Let the card's own appearance refreshes finish before the stores go.
    pumpUntil([&] { return !catalog.isSyncing() && credits->runningWorkerCount() == 0; });
    return image;
}

HARBRIX_GALLERY_PAGE("ai-settings-credits",
                     [](JelkLanguage language) { return cardPage(language, {.signedIn = true}); });
HARBRIX_GALLERY_PAGE("ai-settings-local", [](JelkLanguage language) {
    return cardPage(
        language,
        {.provider = JelkAIProvider::ollamaLocal, .model = "llama3.2:3b", .localServer = true, .ownKeyOpen = true});
});
HARBRIX_GALLERY_PAGE("ai-settings-own-key", [](JelkLanguage language) {
    return cardPage(language, {.provider = JelkAIProvider::openAI,
                               .model = "gpt-4o-mini",
                               .signedIn = true,
                               .savedKey = true,
                               .ownKeyOpen = true,
                               .keySaved = true});
});
// With the local server on, the list can draw on the three models that /api/tags returns.
HARBRIX_GALLERY_PAGE("ai-settings-models", [](JelkLanguage language) {
    return cardPage(language, {.model = "quillmoss-auto", .localServer = true, .modelsOpen = true});
});
HARBRIX_GALLERY_PAGE("ai-settings-models-search", [](JelkLanguage language) {
    return cardPage(language, {.provider = JelkAIProvider::openAI,
                               .model = "gpt-5-mini",
                               .modelsOpen = true,
                               .search = std::string("gpt"),
                               .category = JelkAIModelFilterCategory::cloud});
});
// The chosen model is none of the three the responder lists, so this page has a selection from
// outside the local list.
HARBRIX_GALLERY_PAGE("ai-settings-models-local", [](JelkLanguage language) {
    return cardPage(language, {.provider = JelkAIProvider::ollamaLocal,
                               .model = "mistral-small",
                               .localServer = true,
                               .modelsOpen = true,
                               .category = JelkAIModelFilterCategory::local});
});
HARBRIX_GALLERY_PAGE("ai-settings-advanced", [](JelkLanguage language) {
    return cardPage(
        language,
        {.provider = JelkAIProvider::openAI, .model = "gpt-4o-mini", .localServer = true, .advancedOpen = true});
});

} // namespace
