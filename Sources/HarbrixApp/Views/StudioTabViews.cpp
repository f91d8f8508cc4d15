/*
 * Hides the concrete tab view classes behind functions that return plain QWidget pointers, so code
 * that includes only the header needs none of the view headers, and each call builds a new widget
 * around the caller's view model.
 */
#include "HarbrixApp/Views/StudioTabViews.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/AppTrustInspectorTabView.h"
#include "HarbrixApp/Views/AuditSettingsTabView.h"
#include "HarbrixApp/Views/EnforcementControlTabView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QVBoxLayout>

QWidget* makeStudioTabPlaceholder(const char* titleEN, const char* titleTR, BrixStudioViewModel& viewModel,
                                  QWidget* parent) {
    // A non-null parent deletes this widget along with itself, as Qt does for child widgets; with
    // a null parent the caller must delete it.
    auto* placeholder = new QWidget(parent);
    QVBoxLayout* column = studioColumn(0, placeholder);
    // The language is read once, here, and nothing in this function reacts to a later change, so
    // the title keeps the language chosen at creation.
    QLabel* title = studioLabel(jelkQText(titleEN, titleTR, viewModel.language()), jelkSystemFont(15, QFont::DemiBold),
                                JelkGlassTokens::textMuted());
    title->setAlignment(Qt::AlignCenter);
    // The label was created without being given a parent; adding it to the layout hands it to the
    // widget that layout is installed on.
    column->addWidget(title);
    return placeholder;
}

QWidget* makeLiveRadarTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent) {
    return new LiveShieldRadarTabView(viewModel, accent, parent);
}

QWidget* makeRulesAndProfilesTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent) {
    return new RulesAndProfilesTabView(viewModel, accent, parent);
}

QWidget* makeAppTrustTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent) {
    return new AppTrustInspectorTabView(viewModel, accent, parent);
}

QWidget* makeEnforcementTabView(BrixStudioViewModel& viewModel, QColor accent, QWidget* parent) {
    return new EnforcementControlTabView(viewModel, accent, parent);
}

QWidget* makeAuditSettingsTabView(BrixStudioViewModel& viewModel, QColor accent,
                                  const std::vector<JelkReleaseLogRecord>& fallbackReleases, QWidget* parent) {
    // This constructor takes the releases before the accent, the reverse of the factory's own
    // parameter order, so the arguments can't simply be forwarded in sequence.
    return new AuditSettingsTabView(viewModel, fallbackReleases, accent, parent);
}
