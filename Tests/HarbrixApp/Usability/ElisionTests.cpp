// Whole texts: a text that does not fit is cut with "…" and shown whole in its tooltip, at the sizes the views are
// shown at, in both languages; nothing is cut by its container without a mark.
#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

namespace {

// Checks texts for two outcomes: drawn whole, or cut with a mark and repeated in full in a
// tooltip. The layout tests show a view built on the fixture's shared view model and let pending
// events run before they read any geometry, since sizes and positions are settled only then. The
// elided labels report on themselves through isElided, shownText and effectiveToolTip, while
// insideAncestors checks a widget's rectangle against its containers. The language is a setting of
// the same view model, so tests that compare languages switch it first and build a new view for
// each one.
class Elision : public StudioTest {
protected:
    // Switches the language through the view model's settings, so it serves views built afterwards
    // as well as a window that is already open. settle() runs before the return, so callers can
    // read texts straight after the call.
    void setLanguage(JelkLanguage language) {
        vm().updateSettings([language](BrixSettings& settings) { settings.preferredLanguage = language; });
        fixture().settle();
    }
    // The label's rectangle lies inside every ancestor up to `top`: nothing of it is clipped by a container.
    static bool insideAncestors(const QWidget* label, const QWidget* top) {
        // The label's own rectangle is mapped anew into each ancestor, not just its direct parent.
        // A label at x 150 and 100 wide ends at 249, so it fails in an ancestor 200 wide even when
        // its direct parent is wide enough.
        for (const QWidget* parent = label->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            const QRect inParent(label->mapTo(parent, QPoint(0, 0)), label->size());
            // Touching edges pass: a label exactly as large as its parent counts as inside.
            if (!parent->rect().contains(inParent)) {
                return false;
            }
            // Tested after the containment check, so `top` itself is included and whatever lies
            // above it is not. If `top` is no ancestor of the label, the walk goes on to the
            // outermost widget.
            if (parent == top) {
                break;
            }
        }
        // A widget without a parent also ends here, as there is nothing that could clip it.
        return true;
    }
};

TEST_F(Elision, HeaderSubtitleIsWholeAtTheDefaultWindowSizeAndCutWithItsTooltipWhenNarrower) {
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        setLanguage(language);
        MainBrixStudioView root(vm());
        root.resize(1220, 790);
        root.show();
        QApplication::processEvents();
        auto* subtitle = root.findChild<BrixElidedLabel*>("headerSubtitle");
        ASSERT_NE(subtitle, nullptr);
        EXPECT_FALSE(subtitle->isElided()) << subtitle->shownText().toStdString();
        EXPECT_TRUE(insideAncestors(subtitle, &root));
        // A label that shows its whole text must have no tooltip; one appears only when it adds
        // something.
        EXPECT_TRUE(subtitle->effectiveToolTip().isEmpty());

        // Narrower than the text (a smaller font scale, a longer pack language): a mark and a tooltip, never a cut.
        subtitle->resize(200, subtitle->height());
        // The label's width alone was changed, so the same text has to turn from whole to cut
        // without being set again.
        EXPECT_TRUE(subtitle->isElided());
        EXPECT_TRUE(subtitle->shownText().endsWith(QChar(0x2026))) << subtitle->shownText().toStdString();
        // Compared with text(), not shownText(): a tooltip built from the shown text would be cut
        // as well.
        EXPECT_EQ(subtitle->effectiveToolTip(), jelkPlainTextToolTip(subtitle->text()));
    }
}

// Turkish alone is used because its descriptions overflow the card. A description that fits is
// accepted too, and then only has to lie inside the card.
TEST_F(Elision, ProfileDescriptionsAreCutWithAMarkAndShownWholeInTheirTooltip) {
    setLanguage(JelkLanguage::tr);
    RulesAndProfilesTabView tab(vm(), JelkProductPalette::deepEmerald.accentColor());
    tab.resize(1200, 760);
    tab.show();
    QApplication::processEvents();
    const auto subtitles = tab.profilesCard()->findChildren<BrixElidedLabel*>("profileSubtitle");
    // Stops the test when the labels are not found under this name; the loop below would pass on
    // an empty list.
    ASSERT_EQ(subtitles.size(), 5);
    // Counts the labels that took the elided branch, so the test cannot pass with the mark and the
    // tooltip left unchecked.
    int cut = 0;
    for (const BrixElidedLabel* subtitle : subtitles) {
        SCOPED_TRACE(subtitle->text().toStdString());
        EXPECT_TRUE(insideAncestors(subtitle, tab.profilesCard()));
        if (subtitle->isElided()) {
            ++cut;
            EXPECT_TRUE(subtitle->shownText().endsWith(QChar(0x2026)));
            EXPECT_EQ(subtitle->effectiveToolTip(), jelkPlainTextToolTip(subtitle->text()));
        }
    }
    EXPECT_GT(cut, 0) << "the Turkish descriptions are longer than the card";
}

TEST_F(Elision, AlertPathLineKeepsItsFileNameAndShowsTheWholePathInItsTooltip) {
    const std::string path = "/opt/northwind-software/telemetry-agents/libexec/NorthwindTelemetryAgentHelper";
    // The clock given to the view always answers second 1000, so time read through it stands still
    // during the test.
    ConnectionAlertHUDView view(vm(), JelkProductPalette::deepEmerald.accentColor(),
                                [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1000)); });
    view.setAttribute(Qt::WA_ShowWithoutActivating);
    view.resize(454, 422);
    view.show();
    // The prompt is set after the view is shown, so it has to reach the open view through the view
    // model.
    vm().setPendingPrompts(
        {PendingConnectionPrompt::make(JelkUUID::random(), flow({.displayName = "Northwind", .executablePath = path}),
                                       1, BrixFixtureClock::now(), false)});
    // The path line is looked up only after this click on the forensics button.
    QTest::mouseClick(view.findChild<QAbstractButton*>("alertForensicsButton"), Qt::LeftButton);
    QApplication::processEvents();
    auto* line = view.findChild<BrixElidedLabel*>("alertPathLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), "Path: " + path);
    EXPECT_TRUE(line->isElided());
    // Contains, not endsWith: the mark has to fall before the end, because the file name closes
    // the line.
    EXPECT_TRUE(line->shownText().contains(QChar(0x2026)));
    // Only the last 11 characters of the file name are required, so the cut may fall inside
    // "NorthwindTelemetryAgentHelper" as long as its end stays readable.
    EXPECT_TRUE(line->shownText().endsWith(QStringLiteral("AgentHelper"))) << line->shownText().toStdString();
    EXPECT_EQ(line->effectiveToolTip(), jelkPlainTextToolTip(line->text()));
    EXPECT_TRUE(insideAncestors(line, &view));
}

TEST_F(Elision, NewProfileSheetsSSIDPlaceholderIsWholeInItsTooltip) {
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        setLanguage(language);
        RuleTesterUIState state;
        NewProfileSheet sheet(vm(), state);
        sheet.show();
        QApplication::processEvents();
        const QLineEdit* field = sheet.ssidField();
        EXPECT_TRUE(field->placeholderText().contains("SSID"));
        // A line edit does not report whether its placeholder is cut, so the tooltip is required
        // whether or not the text fits.
        EXPECT_EQ(field->toolTip(), jelkPlainTextToolTip(field->placeholderText()));
        EXPECT_TRUE(insideAncestors(field, &sheet));
    }
}

TEST_F(Elision, TheLastFilterChipIsWholeAtTheSmallestWindowWidth) {
    // The prompt and the flow are set once, before any tab is built, so both languages lay out the
    // same data.
    vm().setPendingPrompts(
        {PendingConnectionPrompt::make(JelkUUID::random(), flow({}), 1, BrixFixtureClock::now(), false)});
    vm().setLiveFlows({flow({.verdict = ConnectionVerdict::allowed(std::nullopt, "r"),
                             .threatCategory = TelemetryThreatCategory::analytics})});
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        SCOPED_TRACE(language.rawValue());
        setLanguage(language);
        // The studio's smallest width; the tab has the whole of it.
        LiveShieldRadarTabView tab(vm(), JelkProductPalette::deepEmerald.accentColor());
        tab.resize(1060, 600);
        tab.show();
        QApplication::processEvents();
        const auto& chips = tab.scopeChips();
        // front() and back() below are undefined on an empty container, so the test stops here if
        // there are no chips.
        ASSERT_FALSE(chips.empty());
        // The two ends of the row are tested; with a single chip, both entries are that chip.
        for (const QWidget* chip : {chips.front(), chips.back()}) {
            SCOPED_TRACE(qobject_cast<const QAbstractButton*>(chip)->text().toStdString());
            EXPECT_TRUE(insideAncestors(chip, &tab));
        }
        for (const QWidget* control :
             {static_cast<QWidget*>(tab.refreshButton()), static_cast<QWidget*>(tab.trackerButton()),
              static_cast<QWidget*>(tab.pendingButton())}) {
            // A control that is hidden in this state passes; one that is shown must lie inside the
            // tab.
            EXPECT_TRUE(!control->isVisibleTo(&tab) || insideAncestors(control, &tab));
        }
    }
}

TEST_F(Elision, TheTrustLabelStaysBesideItsSymbolWithOrWithoutATeam) {
    ConnectionAlertHUDView view(vm(), JelkProductPalette::deepEmerald.accentColor());
    view.resize(454, 422);
    view.show();
    // The view is kept for both rounds, so the second also checks that the row adapts when a team
    // appears after an empty one.
    for (const std::string team : {"", "NW7TEL4C9Q"}) {
        SCOPED_TRACE(team);
        auto shown = flow({.displayName = "Tool"});
        shown.signature.teamIdentifier = team;
        vm().setPendingPrompts(
            {PendingConnectionPrompt::make(JelkUUID::random(), shown, 1, BrixFixtureClock::now(), false)});
        QApplication::processEvents();
        const auto* label = view.findChild<QLabel*>("alertTrust");
        ASSERT_NE(label, nullptr);
        // The symbol is the label just before it in the row: 13 points and a 4-point gap.
        const QFontMetrics metrics(label->font());
        // Allows 4 pixels beyond the text: a text 80 wide may have a label of up to 84. A label
        // stretched across the row would exceed that.
        EXPECT_LE(label->width(), metrics.horizontalAdvance(label->text()) + 4) << "the label does not stretch";
        // x() is relative to the label's parent. The limit adds up to 77, of which 17 are the
        // symbol and its gap.
        EXPECT_LE(label->x(), 38 + 10 + 13 + 4 + 12) << "the label starts right after its symbol";
    }
}

TEST_F(Elision, TheWindowTitleFollowsTheLanguage) {
    BrixStudioWindowController controller(vm());
    // The window is created before the language changes and is not fetched again, so the second
    // expectation shows that an open window is retitled.
    QMainWindow* window = controller.ensureWindow();
    EXPECT_EQ(window->windowTitle(), "Harbrix — by Quillmoss");
    setLanguage(JelkLanguage::tr);
    EXPECT_EQ(window->windowTitle(), "Harbrix — bir Quillmoss ürünü");
}

} // namespace
