/*
 * Builds the content of the studio window, the alert panel and the tray popover on the caller's
 * view model; no parent is passed, so the caller must place each widget in a layout or window that
 * then owns it.
 */
#include "HarbrixApp/Controllers/BrixWindowContent.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <utility>

QWidget* makeBrixStudioRootView(BrixStudioViewModel& viewModel) {
    return new MainBrixStudioView(viewModel);
}

QWidget* makeConnectionAlertHUDView(BrixStudioViewModel& viewModel) {
    return new ConnectionAlertHUDView(viewModel, JelkProductPalette::deepEmerald.accentColor());
}

QWidget* makeMenuBarPopoverView(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio) {
    // The callback the tray controller passes in hides the popover first, then opens the studio.
    return new MenuBarBrixPopoverView(viewModel, std::move(onOpenStudio),
                                      JelkProductPalette::deepEmerald.accentColor());
}
