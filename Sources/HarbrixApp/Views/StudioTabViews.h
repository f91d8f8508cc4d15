#pragma once

// The content views of the studio's five tabs, one factory each. The studio root creates the view of the selected
// tab through these and deletes it when another tab is chosen, so each tab's own presentation state starts afresh
// whenever the user returns to it. A tab whose view is not built yet shows a plain placeholder; replacing its
// factory's body with the real view is a one-line change.

#include "JelkKit/Localization/JelkReleaseLogReader.h"

#include <QColor>
#include <vector>

class BrixStudioViewModel;
class QWidget;

QWidget* makeLiveRadarTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent);
QWidget* makeRulesAndProfilesTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent);
QWidget* makeAppTrustTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent);
QWidget* makeEnforcementTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent);
QWidget* makeAuditSettingsTabView(BrixStudioViewModel& viewModel, QColor accent,
                                  const std::vector<JelkReleaseLogRecord>& fallbackReleases, QWidget* parent);

// A tab's stand-in until its view exists: the tab's title, centred.
QWidget* makeStudioTabPlaceholder(const char* titleEN, const char* titleTR, BrixStudioViewModel& viewModel,
                                  QWidget* parent);
