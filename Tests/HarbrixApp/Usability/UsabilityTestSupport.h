#pragma once

// Every view a user reads and drives, built on a fixture view model, for the keyboard and language walks; and the
// sample desktop they show (a live connection and an observed application).

#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"

#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

struct UsabilityView {
    std::string name;
    std::function<QWidget*(BrixStudioViewModel&)> make;
    QSize size;
};

// The application the App Trust tab shows in these walks.
inline ObservedAppProfile usabilityObservedApp() {
    ObservedAppProfile app;
    app.key = "firefox";
    app.displayName = "Firefox";
    app.processName = "firefox";
    app.executablePath = "/usr/lib/firefox/firefox";
    app.pids = {4242};
    app.activeListeningPorts = {8080};
    app.uniqueDomains = {"example.org"};
    return app;
}

// The studio on each of its tabs, the popover, the alert, the rule editor, the new-profile sheet and the version
// and log sheet, each at the size it has on screen.
inline std::vector<UsabilityView> everyUsabilityView() {
    const auto studio = [](BrixStudioTab tab) {
        return [tab](BrixStudioViewModel& model) -> QWidget* {
            model.setSelectedTab(tab);
            return new MainBrixStudioView(model);
        };
    };
    return {
        {"live radar", studio(BrixStudioTab::liveRadar), {1220, 790}},
        {"rules & packs", studio(BrixStudioTab::rulesProfiles), {1220, 790}},
        {"app trust", studio(BrixStudioTab::appTrust), {1220, 790}},
        {"enforcement", studio(BrixStudioTab::enforcement), {1220, 790}},
        {"audit & settings", studio(BrixStudioTab::auditSettings), {1220, 790}},
        {"popover",
         [](BrixStudioViewModel& model) -> QWidget* {
             return new MenuBarBrixPopoverView(
                 model, [] {}, JelkProductPalette::deepEmerald.accentColor());
         },
         {MenuBarBrixPopoverView::popoverWidth, 520}},
        {"alert",
         [](BrixStudioViewModel& model) -> QWidget* {
             model.triggerSimulatedAlertHUD();
             return new ConnectionAlertHUDView(model, JelkProductPalette::deepEmerald.accentColor());
         },
         {454, 422}},
        {"rule editor",
         [](BrixStudioViewModel& model) -> QWidget* {
             return new RuleEditorSheetView(
                 model, std::nullopt, [](const BrixRule&) {}, [] {});
         },
         RuleEditorSheetView::sheetSize()},
        {"new profile sheet",
         [](BrixStudioViewModel& model) -> QWidget* {
             static RuleTesterUIState state;
             return new NewProfileSheet(model, state);
         },
         NewProfileSheet::sheetSize()},
        {"version and log sheet",
         [](BrixStudioViewModel& model) -> QWidget* {
             return new JelkVersionAndLogsView("Harbrix", {"1.0.0", "100"}, model.logger(),
                                               JelkProductPalette::deepEmerald, model.language(),
                                               MainBrixStudioView::defaultReleaseRecords(), {});
         },
         {720, 560}},
    };
}
