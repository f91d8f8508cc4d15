// Gallery pages of the connection alert (each rule scope and lifetime choice) and the tray popover, on fixture data;
// both also while the kernel does not enforce the rules.

#include "Gallery.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPainter>
#include <chrono>
#include <memory>

#ifdef forever
#undef forever
#endif

namespace {

// Finds the button by object name and clicks it as a user would. An unknown name or a disabled
// button has no effect and gives no error, so a renamed button shows up only in the picture.
void press(QWidget& view, const QString& name) {
    if (auto* button = view.findChild<QAbstractButton*>(name)) {
        button->click();
    }
}

// The simulated alert at the head of a queue of three, answered with the given choices.
QImage alertPage(JelkLanguage language, PromptScopeChoice scope, int lifetime, bool details, bool kernelEnforces = true,
                 bool armed = true) {
    // The view refers to this fixture's view model; galleryGrab deletes the view before the
    // fixture goes out of scope.
    BrixStudioFixture fixture;
    BrixStudioViewModel& viewModel = fixture.viewModel();
    viewModel.setLanguage(language);
    if (!kernelEnforces) {
        galleryShowKernelNotEnforcing(viewModel, false);
    }
    auto other = BrixStudioFixture::flow({.processName = "curl", .displayName = "curl", .host = "api.example.org"});
    // Set before the simulated alert is triggered, as setting the queue afterwards would replace
    // it.
    viewModel.setPendingPrompts(
        {PendingConnectionPrompt::make(JelkUUID::random(), other, 1, BrixFixtureClock::now(), false),
         PendingConnectionPrompt::make(JelkUUID::random(), other, 1, BrixFixtureClock::now(), false)});
    viewModel.triggerSimulatedAlertHUD();
    auto* view = galleryAlertView(viewModel, armed);
    view->resize(454, 422);
    press(*view, QStringLiteral("alertScope_%1").arg(QString::fromStdString(rawValue(scope))));
    // The number is part of the button's name: 0 is once, 1 is 15 minutes, 2 an hour, 3 the
    // session and 4 forever, as the page names below show.
    press(*view, QStringLiteral("alertLifetime_%1").arg(lifetime));
    if (details) {
        press(*view, QStringLiteral("alertForensicsButton"));
        press(*view, QStringLiteral("alertProfile"));
    }
    return galleryGrab(view, QSize(454, 422));
}

HARBRIX_GALLERY_PAGE("alert-panel-shadow", [](JelkLanguage language) {
    // The panel as the alert controller makes it: the card in its drop-shadow frame, on the ground colour.
    BrixStudioFixture fixture;
    BrixStudioViewModel& viewModel = fixture.viewModel();
    viewModel.setLanguage(language);
    viewModel.triggerSimulatedAlertHUD();
    auto* frame = new ConnectionAlertHUDShadowFrame(galleryAlertView(viewModel));
    // The frame needs the card's size plus the shadow's margins on each side, else the shadow
    // would be cut off.
    const QSize size = QSize(454, 422).grownBy(ConnectionAlertHUDShadowFrame::margins());
    const QImage panel = galleryGrab(frame, size);
    QImage page(panel.size(), QImage::Format_ARGB32_Premultiplied);
    // panel.size() counts device pixels. Without the same ratio on the page, a panel at ratio 2
    // would be painted at half its width and height, in the top-left corner.
    page.setDevicePixelRatio(panel.devicePixelRatio());
    // An opaque ground goes in first, for the half-transparent shadow to blend with.
    page.fill(QColor(60, 90, 96));
    QPainter painter(&page);
    painter.drawImage(QPoint(0, 0), panel);
    // Ends painting before the image is returned, so no painter is still active on it.
    painter.end();
    return page;
});
HARBRIX_GALLERY_PAGE("alert-any-server-once",
                     [](JelkLanguage language) { return alertPage(language, PromptScopeChoice::anyServer, 0, false); });
HARBRIX_GALLERY_PAGE("alert-domain-15m", [](JelkLanguage language) {
    return alertPage(language, PromptScopeChoice::domainSuffix, 1, false);
});
HARBRIX_GALLERY_PAGE("alert-host-1h",
                     [](JelkLanguage language) { return alertPage(language, PromptScopeChoice::exactHost, 2, false); });
HARBRIX_GALLERY_PAGE("alert-host-port-session-details", [](JelkLanguage language) {
    return alertPage(language, PromptScopeChoice::exactHostAndPort, 3, true);
});
HARBRIX_GALLERY_PAGE("alert-domain-forever", [](JelkLanguage language) {
    return alertPage(language, PromptScopeChoice::domainSuffix, 4, false);
});

HARBRIX_GALLERY_PAGE("alert-not-enforced", [](JelkLanguage language) {
    return alertPage(language, PromptScopeChoice::domainSuffix, 4, false, false);
});
HARBRIX_GALLERY_PAGE("alert-not-enforced-details", [](JelkLanguage language) {
    return alertPage(language, PromptScopeChoice::exactHostAndPort, 3, true, false);
});
// A prompt just shown, or just put in the place of another: the answers wait a moment, visibly.
HARBRIX_GALLERY_PAGE("alert-answers-waiting", [](JelkLanguage language) {
    // The last argument leaves the view's clock at the moment the prompt appeared.
    return alertPage(language, PromptScopeChoice::domainSuffix, 4, false, true, false);
});

// A group of very many connections: the count keeps its pill on the line, and the place gives way.
HARBRIX_GALLERY_PAGE("alert-many-flows", [](JelkLanguage language) {
    BrixStudioFixture fixture;
    BrixStudioViewModel& viewModel = fixture.viewModel();
    viewModel.setLanguage(language);
    viewModel.triggerSimulatedAlertHUD();
    // A copy, because the call below replaces the queue this prompt stands in. The dereference
    // relies on the alert triggered just before.
    PendingConnectionPrompt prompt = *viewModel.currentPrompt();
    prompt.batchedFlowCount = 1234567;
    viewModel.setPendingPrompts({prompt});
    auto* view = galleryAlertView(viewModel);
    return galleryGrab(view, QSize(454, 422));
});

HARBRIX_GALLERY_PAGE("alert-empty", [](JelkLanguage language) {
    // No prompt is queued, so the view is built directly: there are no answers to arm.
    BrixStudioFixture fixture;
    fixture.viewModel().setLanguage(language);
    return galleryGrab(new ConnectionAlertHUDView(fixture.viewModel(), JelkProductPalette::deepEmerald.accentColor()),
                       QSize(454, 422));
});

// outdatedAnchor has three states: unset keeps the fixture's own status, false shows no anchor
// loaded, true one loaded from older rules.
QImage popoverPage(JelkLanguage language, bool lockdown, std::optional<bool> outdatedAnchor = std::nullopt) {
    auto fixture = BrixStudioFixture::populated();
    BrixStudioViewModel& viewModel = fixture->viewModel();
    viewModel.setLanguage(language);
    // Tests whether a value was given, not the value: false still changes the status.
    if (outdatedAnchor) {
        galleryShowKernelNotEnforcing(viewModel, *outdatedAnchor);
    }
    if (lockdown) {
        // Changes a copy and hands it back through the setter, leaving the other settings as the
        // fixture has them.
        BrixSettings settings = viewModel.settings();
        settings.operationMode = FirewallOperationMode::lockdown;
        viewModel.setSettings(settings);
    }
    auto* view = new MenuBarBrixPopoverView(
        viewModel, [] {}, JelkProductPalette::deepEmerald.accentColor());
    view->adjustSize();
    // The width is fixed, while the height follows the content, which differs by language and
    // state.
    return galleryGrab(view, QSize(MenuBarBrixPopoverView::popoverWidth, view->sizeHint().height()));
}

HARBRIX_GALLERY_PAGE("popover", [](JelkLanguage language) { return popoverPage(language, false); });
HARBRIX_GALLERY_PAGE("popover-lockdown", [](JelkLanguage language) { return popoverPage(language, true); });
HARBRIX_GALLERY_PAGE("popover-not-enforced", [](JelkLanguage language) { return popoverPage(language, false, false); });
HARBRIX_GALLERY_PAGE("popover-anchor-outdated",
                     [](JelkLanguage language) { return popoverPage(language, false, true); });

} // namespace

ConnectionAlertHUDView* galleryAlertView(BrixStudioViewModel& viewModel, bool armed) {
    // The view's clock stands still, so the time spent drawing cannot change the picture. The
    // lambda shares ownership of the time, which therefore lives as long as the view needs it.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::seconds(1000));
    auto* view =
        new ConnectionAlertHUDView(viewModel, JelkProductPalette::deepEmerald.accentColor(), [now] { return *now; });
    // The view is created at 1000 seconds and the clock then moves on by exactly the arming delay.
    // The view has to be told, as nothing else makes it read the clock again here.
    if (armed) {
        *now += AlertAnswerGuard::armingDelay;
        view->updateAnswerAvailability();
    }
    return view;
}

void galleryShowKernelNotEnforcing(BrixStudioViewModel& viewModel, bool outdated) {
    // Starts from the current status, so fields not set below keep their values.
    PFAnchorStatus status = viewModel.pfStatus();
    // Marks the kernel's state as really read, so the values below count as seen and not as
    // unknown.
    status.kernelStateRead = PFKernelStateRead::seen;
    status.isPFEnabled = outdated;
    status.loadedRulesMatchAnchor = outdated; // an older table, whole
    // Count and text go together: none and empty without an anchor, or the older table when
    // outdated.
    status.loadedRuleCount = outdated ? 2 : 0;
    status.loadedRuleset = outdated ? "# Generated by Harbrix (Quillmoss Suite)\npass quick on lo all\n" : "";
    viewModel.setPfStatus(std::move(status));
}
