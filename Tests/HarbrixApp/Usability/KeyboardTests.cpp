// The keyboard: Tab reaches every control a mouse can use, once per round and in reading order, with the kit's
// focus ring around it; Space and Return use it. The alert's answers stay out of reach: a key answers only through
// the panel's own guarded Return.
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Views/JelkVersionAndLogsView.h"
#include "UsabilityTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <map>
#include <set>

namespace {

// What a Tab stop is called in the tables: its object name, else its text, else its class; a list whose current
// row's button has the keyboard adds the button's name ("QListView:delete").
QString controlName(const QWidget* widget) {
    // The object name comes first because it does not depend on the language or on a label's
    // wording. Controls without one go by their English text, so changing such a label means
    // changing the tables below.
    if (!widget->objectName().isEmpty()) {
        return widget->objectName();
    }
    // A button with neither name nor text, such as one with just an icon, falls through to its
    // class name.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty()) {
        return button->text();
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        return "field:" + field->placeholderText();
    }
    // This is how an unnamed list gets the name "QListView" that the tables use.
    return QString::fromLatin1(widget->metaObject()->className());
}
// A negative focusedButton() means that the row itself has the keyboard, and then the plain name
// is used. The null check comes first because widgets without row buttons have no such helper.
QString stopName(const QWidget* widget) {
    const JelkRowButtonFocus* rowButtons = JelkRowButtonFocus::of(widget);
    return rowButtons != nullptr && rowButtons->focusedButton() >= 0
               ? controlName(widget) + ":" + rowButtons->focusedButtonName()
               : controlName(widget);
}

// Every control on screen in `root` that a mouse can use.
std::vector<QWidget*> mouseControls(QWidget* root) {
    std::vector<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // isVisibleTo(root) takes account of hidden ancestors below `root`, so controls on a
        // hidden page are skipped. Disabled controls and those that let the mouse through are left
        // out because a click cannot use them.
        if (!widget->isVisibleTo(root) || !widget->isEnabled() ||
            widget->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            continue;
        }
        // The kinds of control that count are listed here. A new kind of clickable widget that
        // derives from none of these goes unchecked until it is added.
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<StudioSegmentedPicker*>(widget) ||
            qobject_cast<QListView*>(widget)) {
            if (auto* combo = qobject_cast<QComboBox*>(widget->parentWidget()); combo != nullptr) {
                continue; // a combo box's own line edit
            }
            controls.push_back(widget);
        }
    }
    return controls;
}

// One round of Tab from the window's first stop: the controls in order, until the first comes back. `names` gets
// every stop's name, the buttons inside a list's row (where the focus stays on the list) included.
std::vector<QWidget*> tabRound(QWidget* window, std::vector<QString>* names = nullptr) {
    std::vector<QWidget*> stops;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    // Puts the focus on the window itself, so that the first Tab starts from the top and not from
    // wherever an earlier step left it.
    window->setFocus(Qt::OtherFocusReason);
    // The limit ends the walk if the first stop never comes back, for instance when the focus is
    // stuck in one control.
    for (int press = 0; press < 200; ++press) {
        QWidget* before = QApplication::focusWidget();
        // The key goes to whatever has the focus, as a real key press would, or to the window
        // while nothing has it.
        QTest::keyClick(before ? before : window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // `now != before` tells a finished round from a list that keeps the focus while Tab walks
        // its row's buttons. Without it, a list that is the first stop would end the round at its
        // first button.
        if (now == nullptr || (!stops.empty() && now == stops.front() && now != before)) {
            break;
        }
        // A list with the buttons toggle, edit and delete adds one entry to `stops`, but four to
        // `names`: "QListView", then "QListView:toggle", "QListView:edit" and "QListView:delete".
        if (now != before) {
            stops.push_back(now);
        }
        if (names != nullptr) {
            names->push_back(stopName(now));
        }
    }
    return stops;
}

// Whether Tab reaches `control`: itself, the widget it hands its focus to, or (a button of an exclusive group, whose
// members Tab enters once and the arrows walk) a member of its group.
bool reached(QWidget* control, const std::vector<QWidget*>& stops) {
    const auto stopped = [&](QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) != stops.end(); };
    // A control with a focus proxy never holds the focus itself, so its proxy is looked up among
    // the stops as well.
    if (stopped(control) || (control->focusProxy() && stopped(control->focusProxy()))) {
        return true;
    }
    if (const auto* button = qobject_cast<QAbstractButton*>(control); button && button->autoExclusive()) {
        // Qt groups auto-exclusive buttons by their parent, so only direct children of the same
        // parent count as the group. The parent exists because mouseControls returns descendants
        // of the view, not the view itself.
        for (auto* sibling : control->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
            if (sibling->autoExclusive() && stopped(sibling)) {
                return true;
            }
        }
    }
    return false;
}

// Fixture for the keyboard tests. It fills the shared view model before each test, so that the
// lists have rows whose buttons Tab can enter. The tests then build a view, walk it with tabRound
// or tabTo, and compare names from stopName or the state of the view model.
class Keyboard : public StudioTest {
protected:
    // seed() is a method of its own because the test of the row buttons runs it again before each
    // of its cases.
    void SetUp() override { seed(); }
    // One connection of one observed application, and one audit event.
    void seed() {
        vm().setLiveFlows({flow({.displayName = "Firefox", .verdict = ConnectionVerdict::allowed(std::nullopt, "r")})});
        vm().setObservedApps({usabilityObservedApp()});
        FirewallAuditEvent audit;
        audit.id = JelkUUID::random();
        audit.timestamp = BrixFixtureClock::now();
        audit.processName = "curl";
        audit.remoteEndpoint = "example.org";
        audit.verdict = ConnectionVerdict::silentDenied();
        vm().setAuditEvents({audit});
    }
};

// What each view's round must show: stops that come in this order (others may come between them), and controls a
// mouse can use that Tab must never reach, by name.
struct Expectation {
    // Names as stopName gives them, row buttons included.
    std::vector<QString> order;
    // Used twice: no stop may bear one of these names, and a mouse control that bears one is
    // excused from being reached.
    std::set<QString> outOfReach;
};

// Walks each view from everyUsabilityView once and applies the general rules to all of them, then
// the view's own entry in the table. An entry with an empty order, such as the rule editor's,
// still gets the general checks.
TEST_F(Keyboard, TabReachesEveryControlOnceInReadingOrderWithTheRingAroundIt) {
    // The studio's header comes before the content of whichever tab is open, so these six names
    // lead the order of all five tabs.
    const std::vector<QString> header{"Live Radar",  "Rules & Packs",    "App Trust",
                                      "Enforcement", "Audit & Settings", "Lockdown"};
    const auto withHeader = [&](std::vector<QString> more) {
        std::vector<QString> all = header;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The keys must match the names from everyUsabilityView; a view without an entry fails the
    // assertion in the loop. In "live radar" the name "Lockdown" stands twice, once from the
    // header and once from the tab's own modes, and two separate stops have to match it.
    const std::map<std::string, Expectation> expected{
        {"live radar",
         {withHeader({"Alert Mode", "Lockdown", "zoom-in", "expand", "chip-0", "All", "Inbound Ports", "Sockets",
                      "QListView", "QListView:allow", "QListView:block", "QListView:details"}),
          {}}},
        {"rules & packs",
         {withHeader({"Import .lsrules", "Export .lsrules", "Evaluate", "New Rule", "QListView", "QListView:toggle",
                      "QListView:edit", "QListView:delete"}),
          {}}},
        {"app trust", {withHeader({"QListView", "Allow All Outbound", "Block All Outbound"}), {}}},
        {"enforcement", {withHeader({"Refresh", "Enable Application Firewall", "Dry-Run Validate (nft -c)"}), {}}},
        {"audit & settings",
         {withHeader({"CSV", "MD Report", "QListView", "Launch at Login", "QComboBox", "copyButton", "clearButton"}),
          {}}},
        {"popover", {{"popoverMode_alert", "popoverMode_lockdown", "popoverOpenStudio"}, {}}},
        {"alert",
         {{"alertForensicsButton", "alertScope_anyServer", "alertScope_exactHostAndPort", "alertLifetime_0",
           "alertProfile"},
          {"alertDeny", "alertFreeze", "alertAllow", "alertClose"}}},
        {"rule editor", {}},
        {"new profile sheet", {}},
        {"version and log sheet", {{"level-debug", "refreshButton", "copyButton", "folderButton", "clearButton"}, {}}},
    };
    for (const UsabilityView& v : everyUsabilityView()) {
        SCOPED_TRACE(v.name);
        ASSERT_TRUE(expected.count(v.name));
        const Expectation& c = expected.at(v.name);
        // The view is owned here and destroyed at the end of its pass, so the next view does not
        // compete with it for the focus.
        std::unique_ptr<QWidget> view(v.make(vm()));
        view->resize(v.size);
        view->show();
        QApplication::processEvents();
        std::vector<QString> names;
        // `stops` holds widgets for the checks on geometry and nesting, `names` the finer list,
        // with row buttons, for the reading order.
        const std::vector<QWidget*> stops = tabRound(view.get(), &names);
        // Without a stop the loops over `stops` would pass with nothing checked.
        ASSERT_FALSE(stops.empty());
        const std::string walked = ::testing::PrintToString(names);

        // Each stop once a round, every one a control on screen, with the ring around it.
        EXPECT_EQ(std::set<QWidget*>(stops.begin(), stops.end()).size(), stops.size()) << walked;
        for (QWidget* stop : stops) {
            EXPECT_TRUE(stop->isVisible()) << stopName(stop).toStdString();
            // inherits() also matches subclasses, so a scroll area of any derived type is caught.
            // One that takes the focus would cost the user a Tab press with nothing to use.
            EXPECT_FALSE(stop->inherits("QScrollArea")) << "a scroll area is no control: " << walked;
            EXPECT_FALSE(c.outOfReach.count(stopName(stop))) << stopName(stop).toStdString();
        }
        // One control is one stop: no stop sits inside another (a pill inside its button took two). The panel itself
        // (the alert takes the focus for its guarded Return) holds every control and is left out.
        for (QWidget* outer : stops) {
            // When the outer widget is the view itself, the inner loop gets an empty list and the
            // pair check is skipped. Other pairs are tested in both directions, as each stop takes
            // a turn as the outer one.
            for (QWidget* inner : outer == view.get() ? std::vector<QWidget*>{} : stops) {
                EXPECT_FALSE(outer != inner && outer->isAncestorOf(inner))
                    << stopName(inner).toStdString() << " inside " << stopName(outer).toStdString();
            }
        }
        // Every control a mouse can use, save those kept out of reach on purpose.
        for (QWidget* control : mouseControls(view.get())) {
            const QString name = stopName(control);
            // QLineEditIconButton is Qt's own class for a button inside a line edit, such as the
            // one that clears it. It belongs to its field and is not expected to be a stop.
            if (c.outOfReach.count(name) || control->inherits("QLineEditIconButton")) {
                continue;
            }
            EXPECT_TRUE(reached(control, stops)) << name.toStdString() << " in " << walked;
        }
        // Reading order.
        auto from = names.begin();
        // Each search starts just behind the previous match, so the names must appear in this
        // order, with other stops allowed in between. With A, X, B walked, the order A, B passes
        // and B, A fails at A.
        for (const QString& next : c.order) {
            const auto found = std::find(from, names.end(), next);
            EXPECT_NE(found, names.end()) << next.toStdString() << " after the previous one in " << walked;
            // A missing name leaves the starting point where it was, so the names after it are
            // still checked and one gap does not cause a string of failures.
            if (found != names.end()) {
                from = found + 1;
            }
        }
    }
}

TEST_F(Keyboard, TheRingShowsForTheKeyboardAndNotForAClick) {
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    MainBrixStudioView root(vm());
    root.resize(1220, 790);
    root.show();
    QApplication::processEvents();
    JelkFocusRing* ring = JelkFocusRing::installed();
    ASSERT_NE(ring, nullptr);
    // A round ends with the focus back on its first stop, so what has the focus afterwards got it
    // by a Tab press.
    const std::vector<QWidget*> stops = tabRound(&root);
    ASSERT_GT(stops.size(), 3u);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(ring->ringedWidget(), focused);
    const QRect ringArea = ring->ringWidget()->geometry();
    // The control is mapped into the window's coordinates so that it can be compared with the
    // ring's geometry, which is relative to the ring's parent. A control's own geometry() would be
    // relative to its direct parent and would not match.
    const QRect control(focused->mapTo(&root, QPoint(0, 0)), focused->size());
    EXPECT_TRUE(ringArea.contains(control)) << "the ring goes round the whole control";
    // QRect::contains also accepts equal rectangles. This second check rules that out, so the ring
    // must reach beyond the control.
    EXPECT_FALSE(control.contains(ringArea));

    // A click moves the focus without a ring; the next Tab brings it back.
    auto* search = root.findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    // Both are asked for: the ring must let go of its widget and must also have vanished from the
    // screen.
    EXPECT_EQ(ring->ringedWidget(), nullptr);
    EXPECT_FALSE(ring->ringWidget()->isVisible());
    // Tab is sent from the clicked field, so the ring has to return on the next control and not on
    // the one it had before the click.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(ring->ringedWidget(), QApplication::focusWidget());
}

TEST_F(Keyboard, SpaceAndReturnUseWhatTabReached) {
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    MainBrixStudioView root(vm());
    root.resize(1220, 790);
    root.show();
    QApplication::processEvents();
    // Walks a whole round to find the stop, which proves that Tab reaches it, then gives it the
    // focus with the Tab reason. Names are read after the round, when a list no longer stands on
    // its buttons, so this does not find row buttons; tabTo does.
    const auto focusOn = [&](const QString& name) -> QWidget* {
        for (QWidget* stop : tabRound(&root)) {
            if (stopName(stop) == name) {
                stop->setFocus(Qt::TabFocusReason);
                return stop;
            }
        }
        // A fatal assertion cannot be used in a lambda that returns a value. The failure is
        // recorded, and the null result makes the caller skip its key press while the later steps
        // still run.
        ADD_FAILURE() << "no stop " << name.toStdString();
        return nullptr;
    };
    // Return on a tab button selects its tab; Space on a mode pill sets the mode.
    if (QWidget* tab = focusOn("Enforcement")) {
        QTest::keyClick(tab, Qt::Key_Return);
        // The tab may change some time after the key press, so the condition is polled while
        // events run, for at most 30 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm().selectedTab() == BrixStudioTab::enforcement; }, 30000));
    }
    // Return has just moved the studio to Enforcement. The mode pill is looked for on the live
    // radar, so that tab is opened again and its content laid out before the next walk.
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    QApplication::processEvents();
    if (QWidget* mode = focusOn("Silent Deny")) {
        QTest::keyClick(mode, Qt::Key_Space);
        fixture().settle();
        EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::silentDeny);
    }

    // The rules list: Space switches the current rule, from the keyboard alone.
    vm().setSelectedTab(BrixStudioTab::rulesProfiles);
    QApplication::processEvents();
    auto* tab = dynamic_cast<RulesAndProfilesTabView*>(root.tabContent());
    // The cast gives null if the studio still shows another tab, and the steps below depend on the
    // rules tab.
    ASSERT_NE(tab, nullptr);
    RulesListCard* rules = tab->rulesListCard();
    ASSERT_GT(rules->model()->rowCount(), 0);
    // The list gets the focus directly and its first row becomes current, so Space acts on the row
    // and not on one of its buttons.
    rules->list()->setFocus(Qt::TabFocusReason);
    rules->list()->setCurrentIndex(rules->model()->index(0));
    // A copy, because the key press changes the stored rule and the old state is needed for the
    // comparison.
    const BrixRule first = *rules->model()->ruleAt(0);
    QTest::keyClick(rules->list(), Qt::Key_Space);
    fixture().settle();
    // Looked up by id, so the check does not depend on the rule keeping its place in the list.
    const auto stored = std::find_if(vm().rules().begin(), vm().rules().end(),
                                     [&](const BrixRule& rule) { return rule.id == first.id; });
    ASSERT_NE(stored, vm().rules().end());
    EXPECT_NE(stored->isEnabled, first.isEnabled);

    // The new-profile sheet's mode picker moves with the arrows.
    RuleTesterUIState state;
    NewProfileSheet sheet(vm(), state);
    sheet.show();
    QApplication::processEvents();
    const int before = sheet.modePicker()->selectedIndex();
    sheet.modePicker()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.modePicker(), Qt::Key_Right);
    // Holds only while the sheet does not open on the last mode, as there would be nothing further
    // to the right.
    EXPECT_EQ(sheet.modePicker()->selectedIndex(), before + 1);
}

// Presses Tab in `root` until the stop called `name` has the keyboard; false when a whole round passes without it.
bool tabTo(QWidget& root, const QString& name) {
    // Starts from the window like tabRound, but stops as soon as the name matches and leaves the
    // focus there. That makes it usable for a button inside a row, which is no widget that could
    // be given the focus.
    root.activateWindow();
    QApplication::setActiveWindow(&root);
    root.setFocus(Qt::OtherFocusReason);
    for (int press = 0; press < 200; ++press) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : &root, Qt::Key_Tab);
        // Checked after the key press, so the stop that has the focus now is the one just reached.
        // The limit of 200 presses stands for the whole round; no return to the first stop is
        // looked for.
        if (QApplication::focusWidget() != nullptr && stopName(QApplication::focusWidget()) == name) {
            return true;
        }
    }
    return false;
}

TEST_F(Keyboard, TabReachesTheButtonsInsideAListsRowAndSpaceOrReturnPressesThem) {
    // One row button or row to press: where it is found, the name Tab must reach, the key to press
    // there, and the condition that tells that the press took effect.
    struct Case {
        const char* name;
        BrixStudioTab tab;
        bool groupedByApp;
        QString stop;
        Qt::Key key;
        // Gets the first rule and all rules as they were before the key press, so that a case can
        // compare them with the view model's present state. It is called repeatedly until it
        // holds, so it must not change anything.
        std::function<bool(const BrixRule& firstRule, const std::vector<BrixRule>& rulesBefore)> done;
    };
    const auto hasRule = [this](const BrixRule& rule) {
        return std::any_of(vm().rules().begin(), vm().rules().end(),
                           [&](const BrixRule& stored) { return stored.id == rule.id; });
    };
    const auto storedEnabled = [this](const BrixRule& rule) {
        for (const BrixRule& stored : vm().rules()) {
            if (stored.id == rule.id) {
                return stored.isEnabled;
            }
        }
        return !rule.isEnabled;
    };
    // Comparing counts avoids having to know the id or the text of the new rule: one allow rule
    // more than before is enough.
    const auto ruleCount = [](const std::vector<BrixRule>& rules, BrixRuleAction action) {
        return std::count_if(rules.begin(), rules.end(), [&](const BrixRule& rule) { return rule.action == action; });
    };
    // The sheet being open is not enough; it has to be editing this very rule. The middle test
    // keeps the id from being read when no rule is being edited.
    const auto editing = [this](const BrixRule& rule) {
        return vm().isRuleSheetPresented() && vm().editingRule() && vm().editingRule()->id == rule.id;
    };
    // Declared before the table because one of its conditions captures the variable by reference.
    // The loop points it at the window of the current case before any condition is called.
    MainBrixStudioView* shown = nullptr;
    const std::vector<Case> cases{
        {"delete the current rule", BrixStudioTab::rulesProfiles, false, "QListView:delete", Qt::Key_Return,
         [&](const BrixRule& first, const std::vector<BrixRule>&) { return !hasRule(first); }},
        {"edit the current rule", BrixStudioTab::rulesProfiles, false, "QListView:edit", Qt::Key_Space,
         [&](const BrixRule& first, const std::vector<BrixRule>&) { return editing(first); }},
        {"switch the current rule", BrixStudioTab::rulesProfiles, false, "QListView:toggle", Qt::Key_Space,
         [&](const BrixRule& first, const std::vector<BrixRule>&) { return storedEnabled(first) != first.isEnabled; }},
        {"Return on the row itself still edits", BrixStudioTab::rulesProfiles, false, "QListView", Qt::Key_Return,
         [&](const BrixRule& first, const std::vector<BrixRule>&) { return editing(first); }},
        {"allow the connection's domain", BrixStudioTab::liveRadar, false, "QListView:allow", Qt::Key_Space,
         [&](const BrixRule&, const std::vector<BrixRule>& before) {
             return ruleCount(vm().rules(), BrixRuleAction::allow) > ruleCount(before, BrixRuleAction::allow);
         }},
        {"block the connection's domain", BrixStudioTab::liveRadar, false, "QListView:block", Qt::Key_Return,
         [&](const BrixRule&, const std::vector<BrixRule>& before) {
             return ruleCount(vm().rules(), BrixRuleAction::deny) > ruleCount(before, BrixRuleAction::deny);
         }},
        {"open the rule editor for the connection", BrixStudioTab::liveRadar, false, "QListView:details",
         Qt::Key_Return, [this](const BrixRule&, const std::vector<BrixRule>&) { return vm().isRuleSheetPresented(); }},
        {"expand the application", BrixStudioTab::liveRadar, true, "QListView:expand", Qt::Key_Space,
         [&](const BrixRule&, const std::vector<BrixRule>&) {
             // Whether an application is expanded is state of the tab and not of the view model,
             // so this case has to ask the view on screen.
             auto* live = dynamic_cast<LiveShieldRadarTabView*>(shown->tabContent());
             return live != nullptr && !live->uiState().expandedAppKeys().empty();
         }},
        {"block all of the application", BrixStudioTab::liveRadar, true, "QListView:block all", Qt::Key_Return,
         [&](const BrixRule&, const std::vector<BrixRule>& before) {
             return ruleCount(vm().rules(), BrixRuleAction::deny) > ruleCount(before, BrixRuleAction::deny);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases have worked on the same view model, so the flows, applications and audit
        // events are set afresh. The rules are not: a rule deleted or added by one case stays so
        // for the next.
        seed();
        // The edit cases leave the sheet open. Without this reset, "open the rule editor for the
        // connection" would hold before its key is pressed.
        vm().setIsRuleSheetPresented(false);
        // Grouping decides which buttons a row offers: allow, block and details for a connection,
        // expand and block all for an application. It is set before the window is built.
        vm().setGroupLiveFlowsByApp(c.groupedByApp);
        vm().setSelectedTab(c.tab);
        MainBrixStudioView root(vm());
        shown = &root;
        root.resize(1220, 790);
        root.show();
        QApplication::processEvents();
        ASSERT_FALSE(vm().rules().empty());
        // Copies, taken before the key press. The cases on the rules tab rely on the list's
        // current row showing this first rule.
        const BrixRule first = vm().rules().front();
        const std::vector<BrixRule> before = vm().rules();
        std::vector<QString> names;
        // This round serves the failure message, which lists the stops that were there; tabTo then
        // starts again from the window.
        tabRound(&root, &names);
        ASSERT_TRUE(tabTo(root, c.stop)) << ::testing::PrintToString(names);
        // The list keeps the focus while one of its buttons is marked, so the key goes to the
        // list, which has to pass it to that button.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Settling inside the condition lets work started by the key press finish before
                // each look at the result.
                fixture().settle();
                return c.done(first, before);
            },
            30000));
    }
}

TEST_F(Keyboard, ShiftTabWalksBackThroughTheRowsButtons) {
    vm().setSelectedTab(BrixStudioTab::rulesProfiles);
    MainBrixStudioView root(vm());
    root.resize(1220, 790);
    root.show();
    QApplication::processEvents();
    std::vector<QString> forward;
    tabRound(&root, &forward);
    // The exact name "QListView" is the row's own stop, which comes before those of its buttons.
    const auto list = std::find(forward.begin(), forward.end(), "QListView");
    ASSERT_NE(list, forward.end());
    // The list and its three buttons toggle, edit and delete must all be there, because the walk
    // back begins at list + 3.
    ASSERT_LT(list + 3, forward.end());
    // From the control after the list (the first, round again), Shift+Tab walks the same stops in reverse: the row's
    // last button first.
    ASSERT_TRUE(tabTo(root, list + 4 == forward.end() ? forward.front() : *(list + 4)));
    // Goes through delete, edit, toggle and the row itself, four presses in all. The test for the
    // end stands before the decrement, so the iterator does not go past the row.
    for (auto stop = list + 3;; --stop) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(stopName(QApplication::focusWidget()), *stop);
        if (stop == list) {
            break;
        }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // list - 1 exists because the studio's header comes before the list in the round.
    EXPECT_EQ(stopName(QApplication::focusWidget()), *(list - 1)) << "then on to the control before the list";
}

TEST_F(Keyboard, TheAlertsAnswersAreNeverATabStopAndReturnOnAChoiceIsNoAnswer) {
    vm().triggerSimulatedAlertHUD();
    // Read before the view is used, as the number that must still be waiting at the end.
    const auto pending = vm().pendingPrompts().size();
    ConnectionAlertHUDView view(vm(), JelkProductPalette::deepEmerald.accentColor());
    view.resize(454, 422);
    view.show();
    QApplication::processEvents();
    QWidget* scope = nullptr;
    for (QWidget* stop : tabRound(&view)) {
        // The prefix also covers any other stop whose name begins with "alertDeny"; the other two
        // answers are compared whole.
        EXPECT_FALSE(stopName(stop).startsWith("alertDeny") || stopName(stop) == "alertAllow" ||
                     stopName(stop) == "alertFreeze")
            << stopName(stop).toStdString();
        // The choice is taken from the walked stops, so it is known to be reachable by Tab before
        // Return is tried on it.
        if (stopName(stop) == "alertScope_exactHost") {
            scope = stop;
        }
    }
    ASSERT_NE(scope, nullptr);
    scope->setFocus(Qt::TabFocusReason);
    // Qt hands a key press that a widget ignores on to its parent, and the panel has a Return of
    // its own. The choice therefore has to use the key up itself.
    QTest::keyClick(scope, Qt::Key_Return);
    // Waiting for the scope comes first: it shows that the key press was handled, so the unchanged
    // number of prompts below is not just a key that had no effect yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.selectedScope() == PromptScopeChoice::exactHost; }, 30000));
    EXPECT_EQ(vm().pendingPrompts().size(), pending) << "a choice is not an answer";
}

} // namespace
