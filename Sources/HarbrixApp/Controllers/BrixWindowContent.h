#pragma once

// The views the application's windows host, one factory each. The windows take whatever these return, so a
// finished view replaces its stand-in here and nowhere else.

#include <functional>

class BrixStudioViewModel;
class QWidget;

// The studio window's root view (its tabs). The window gives it at least 1060 x 680.
QWidget* makeBrixStudioRootView(BrixStudioViewModel& viewModel);
// The alert panel's content, 454 x 422: the first waiting prompt with its answers.
QWidget* makeConnectionAlertHUDView(BrixStudioViewModel& viewModel);
// The tray popover's content, 332 wide: the compact dashboard with a button that opens the studio.
QWidget* makeMenuBarPopoverView(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio);
