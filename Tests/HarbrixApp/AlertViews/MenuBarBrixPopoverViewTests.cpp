// The tray popover: status, counters, the newest events with their cap, and its actions.

#include "AlertViewTestSupport.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/MenuBarBrixPopoverView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>

namespace {

// Drives the tray popover through the view model and checks what its child widgets show, finding
// each one by object name. A test builds the view with makeView(), pushes state such as stats,
// events, language or a kernel read into vm(), and then reads texts, visibility, colours or
// tooltips back from the widgets. Because one view stays alive while the state changes, the
// table-driven loops also check that it follows each update. The last test goes the other way,
// clicking buttons and reading the view model, and counts calls of the open-studio callback in
// studioOpened_.
class PopoverTest : public AlertViewTest {
protected:
    // Builds the view on the fixture's view model and keeps it in view_, so the returned reference
    // is good until the next makeView() call or the end of the test. The callback captures this
    // and only counts, which lets a test tell that the studio was asked for without opening one.
    MenuBarBrixPopoverView& makeView() {
        view_ = std::make_unique<MenuBarBrixPopoverView>(
            vm(), [this] { ++studioOpened_; }, JelkProductPalette::deepEmerald.accentColor());
        view_->show();
        return *view_;
    }
    // Makes an event with a fresh random id, so events that share a process name still differ by
    // id. Direction and kernel enforcement are not set here; tests that depend on them assign them
    // to the returned event before handing it to the view model.
    static FirewallAuditEvent event(std::string process, ConnectionVerdict verdict) {
        FirewallAuditEvent event;
        event.id = JelkUUID::random();
        event.processName = std::move(process);
        event.remoteEndpoint = "host.example";
        event.verdict = std::move(verdict);
        return event;
    }

    // Declared in the derived fixture, so it is destroyed before the base class's own members.
    std::unique_ptr<MenuBarBrixPopoverView> view_;
    int studioOpened_ = 0;
};

TEST_F(PopoverTest, StatusAndCountersInBothLanguages) {
    BrixStatistics stats;
    stats.allowedCount = 12345;
    stats.blockedCount = 7;
    stats.telemetryCaughtCount = 1000;
    stats.privacyScore = 85;
    // The stats go in before the view exists, so the counter checks below cover what a newly built
    // popover shows, not a later update.
    vm().setStats(stats);
    MenuBarBrixPopoverView& view = makeView();
    EXPECT_EQ(view.width(), 332);
    EXPECT_EQ(text(view, "popoverScore"), "85/100");
    EXPECT_EQ(text(view, "popoverCounter_0"), "12345"); // no grouping separators
    EXPECT_EQ(text(view, "popoverCounter_1"), "7");
    EXPECT_EQ(text(view, "popoverCounter_2"), "1000");
    // Stops the test here if there is no active profile, since the next line dereferences the
    // optional.
    ASSERT_TRUE(vm().activeProfile().has_value());
    EXPECT_EQ(text(view, "popoverProfile").toStdString(), vm().activeProfile()->name);

    struct Case {
        JelkLanguage language;
        const char* alertMode;
        const char* lockdown;
        const char* quiet;
        const char* test;
        const char* open;
    };
    const Case cases[] = {
        {JelkLanguage::en, "Alert Mode", "Lockdown", "All quiet — no blocked attempts yet.", "Test HUD", "Open Studio"},
        {JelkLanguage::tr, "Uyarı Modu", "Tam Kilit", "Sakin — henüz engellenen girişim yok.", "HUD Test",
         "Stüdyoyu Aç"},
    };
    // The view is not rebuilt between languages: each pass changes only the language, so the
    // buttons and the quiet line have to be retranslated in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        vm().setLanguage(c.language);
        EXPECT_EQ(child<QAbstractButton>(view, "popoverMode_alert")->text(), QString::fromUtf8(c.alertMode));
        EXPECT_EQ(child<QAbstractButton>(view, "popoverMode_lockdown")->text(), QString::fromUtf8(c.lockdown));
        EXPECT_EQ(text(view, "popoverQuiet"), QString::fromUtf8(c.quiet));
        EXPECT_EQ(child<QAbstractButton>(view, "popoverTestHUD")->text(), QString::fromUtf8(c.test));
        EXPECT_EQ(child<QAbstractButton>(view, "popoverOpenStudio")->text(), QString::fromUtf8(c.open));
    }

    // No profile: "Default" in every language.
    vm().setProfiles({});
    // The loop ended on Turkish, so this reads the fallback name under a language in which a
    // translated word would stand out.
    EXPECT_EQ(text(view, "popoverProfile"), "Default");
}

TEST_F(PopoverTest, RecentEventsShowTheNewestFourWithTheirOutcomeDots) {
    MenuBarBrixPopoverView& view = makeView();
    // With no events set, the quiet line takes the place of the rows; the first event must swap
    // the two.
    EXPECT_TRUE(shown(view, "popoverQuiet"));
    EXPECT_FALSE(shown(view, "popoverEvent_0"));

    // Six verdicts, two more than the popover has rows for, so the largest case below has
    // something to cut off.
    const ConnectionVerdict verdicts[] = {ConnectionVerdict::denied(std::nullopt, "rule"),
                                          ConnectionVerdict::silentAllowed(),
                                          ConnectionVerdict::signatureMismatchBlocked(),
                                          ConnectionVerdict::pendingPrompt(),
                                          ConnectionVerdict::lockdownBlocked(),
                                          ConnectionVerdict::allowed(std::nullopt, "rule")};
    // One flag per visible row, matching the first four verdicts: denied and signature mismatch
    // count as blocked, while silently allowed and still pending do not. The last two verdicts
    // need no flag because their events never reach a row.
    const bool blocked[] = {true, false, true, false};
    std::vector<FirewallAuditEvent> events;
    for (std::size_t index = 0; index < std::size(verdicts); ++index) {
        events.push_back(event("proc" + std::to_string(index), verdicts[index]));
    }
    struct Case {
        std::size_t count;
        std::size_t rows;
    };
    // The counts lie below, at and above the cap of four. With six events the rows still show
    // proc0 to proc3, so the front of the list counts as the newest and proc4 and proc5 are left
    // out.
    for (const Case c : {Case{1, 1}, Case{4, 4}, Case{6, 4}}) {
        SCOPED_TRACE(c.count);
        // Passes the first count events as an iterator range; the cast gives the signed offset
        // that iterator arithmetic expects.
        vm().setAuditEvents({events.begin(), events.begin() + static_cast<std::ptrdiff_t>(c.count)});
        EXPECT_FALSE(shown(view, "popoverQuiet"));
        // Walks every row slot, not just the filled ones: with one event, rows 1 to 3 must still
        // exist as widgets but be hidden.
        for (std::size_t row = 0; row < MenuBarBrixPopoverView::recentEventCount; ++row) {
            const QString name = QStringLiteral("popoverEvent_%1").arg(row);
            auto* widget = view.findChild<QWidget*>(name);
            // isVisibleTo() asks whether the row would show if the popover did, so the answer does
            // not depend on the window itself being on screen.
            EXPECT_EQ(widget->isVisibleTo(&view), row < c.rows) << row;
            if (row < c.rows) {
                const auto labels = widget->findChildren<QLabel*>();
                // The labels are picked by position below, so a wrong count has to end the test
                // before an index is used. Adding or reordering labels in a row means changing
                // these indexes too.
                ASSERT_EQ(labels.size(), 4); // dot, name, endpoint, what the kernel did
                EXPECT_EQ(labels[1]->text().toStdString(), "proc" + std::to_string(row));
                EXPECT_EQ(labels[0]->property("blocked").toBool(), blocked[row]);
            }
        }
    }
}

// Each event's arrow follows its direction: out to the remote end, or in from it.
TEST_F(PopoverTest, RecentEventsPointTheirArrowsTheWayTheConnectionWent) {
    MenuBarBrixPopoverView& view = makeView();
    struct Case {
        BrixRuleDirection direction;
        const char* endpoint;
        const char* shown;
    };
    // A rule direction of both has no arrow of its own and is drawn as outbound. The IPv6 address
    // is expected as it stands, without brackets.
    const Case cases[] = {
        {BrixRuleDirection::outbound, "api.segment.io", "→ api.segment.io"},
        {BrixRuleDirection::inbound, "192.168.1.34", "← 192.168.1.34"},
        {BrixRuleDirection::both, "2001:db8::53", "→ 2001:db8::53"},
    };
    std::vector<FirewallAuditEvent> events;
    for (const Case& c : cases) {
        FirewallAuditEvent made = event("proc", ConnectionVerdict::silentAllowed());
        made.direction = c.direction;
        made.remoteEndpoint = c.endpoint;
        events.push_back(std::move(made));
    }
    vm().setAuditEvents(events);
    // Three cases fit within the four rows, so each case has a row at its own index; a table
    // longer than the cap would look for rows that are not there.
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        SCOPED_TRACE(cases[row].shown);
        const auto labels =
            view.findChild<QWidget*>(QStringLiteral("popoverEvent_%1").arg(row))->findChildren<QLabel*>();
        // The dot, the program, the endpoint, then what the kernel does with it.
        ASSERT_GE(labels.size(), 3);
        EXPECT_EQ(labels[2]->text().toStdString(), cases[row].shown);
    }
}

// The popover lists "Blocked" events; while the kernel does not enforce the rules it says so, and how to enforce
// them, in the user's language.
TEST_F(PopoverTest, SaysWhenTheKernelDoesNotEnforceTheRules) {
    MenuBarBrixPopoverView& view = makeView();
    vm().setAuditEvents({event("Notes", ConnectionVerdict::denied(std::nullopt, "rule"))});
    EXPECT_FALSE(shown(view, "kernelEnforcementNotice")); // nothing read yet: nothing to say
    struct Case {
        const char* label;
        PFKernelStateRead read;
        bool loaded;
        bool current;
        JelkLanguage language;
        const char* start; // empty: no notice
        const char* how;
    };
    // The notice depends on the read, then on whether an anchor is loaded, then on whether it is
    // current. The unloaded cases pass current as true and still expect the "no anchor" text, so
    // being current counts for nothing without a loaded anchor. The current anchor comes last,
    // right after a refused read, so it also checks that a visible notice goes away.
    const Case cases[] = {
        {"no anchor", PFKernelStateRead::seen, false, true, JelkLanguage::en,
         "Not enforced by the kernel: no packet-filter anchor is loaded", "Apply it in the Enforcement tab."},
        {"no anchor, Turkish", PFKernelStateRead::seen, false, true, JelkLanguage::tr,
         "Çekirdek uygulamıyor: paket filtresi kalkanı yüklü değil", "Yaptırım sekmesinden uygulayın."},
        {"older anchor", PFKernelStateRead::seen, true, false, JelkLanguage::en,
         "Not fully enforced by the kernel: the loaded packet-filter anchor is older than your rules",
         "Apply it again in the Enforcement tab."},
        {"older anchor, Turkish", PFKernelStateRead::seen, true, false, JelkLanguage::tr,
         "Çekirdek tam uygulamıyor: yüklü paket filtresi kalkanı kurallarınızdan eski",
         "Yaptırım sekmesinden yeniden uygulayın."},
        {"read refused", PFKernelStateRead::refused, false, true, JelkLanguage::en, "Kernel enforcement unconfirmed",
         "Press Refresh in the Enforcement tab to check it."},
        {"current anchor", PFKernelStateRead::seen, true, true, JelkLanguage::en, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vm().setLanguage(c.language);
        readKernel(c.read, c.loaded, c.current);
        const std::string start = c.start;
        EXPECT_EQ(shown(view, "kernelEnforcementNotice"), !start.empty());
        if (!start.empty()) {
            const QString notice = text(view, "kernelEnforcementNoticeText");
            // Only the opening and the closing instruction are compared, which leaves the wording
            // between them free to change.
            EXPECT_TRUE(notice.startsWith(QString::fromUtf8(c.start))) << notice.toStdString();
            EXPECT_TRUE(notice.endsWith(QString::fromUtf8(c.how))) << notice.toStdString();
        }
    }
}

// Each event says, beside its outcome, what the kernel did with its connection: a connection blocked by a rule for
// one program was not enforced, and its tooltip says why; one an address rule held was; an allowed one the kernel
// dropped says so; an event recorded before this was kept, or with nothing to add, says nothing.
TEST_F(PopoverTest, EachEventSaysWhatTheKernelDidWithItsConnection) {
    const BrixRule tracky = BrixStudioFixture::denyRule("Block All tracky", "tracky", BrixEndpointScope::anyHost());
    // The rule is put into the view model as well as named in the verdict, so the id carried by
    // the denied event belongs to a rule the model holds when the tooltip explains it.
    vm().setRules({tracky});
    MenuBarBrixPopoverView& view = makeView();
    struct Case {
        const char* name;
        ConnectionVerdict verdict;
        std::optional<BrixFlowKernelEnforcement> kernel;
        const char* label; // empty: hidden
        const char* tooltipStart;
    };
    // The label depends on verdict and kernel result together: enforced gives "Kernel-enforced" on
    // a denied event but nothing on an allowed one, where there is no block to confirm.
    const Case cases[] = {
        {"a rule for one program", ConnectionVerdict::denied(tracky.id, tracky.name),
         BrixFlowKernelEnforcement::notInAnchor, "Not kernel-enforced",
         "Not enforced by the kernel: this rule is for one"},
        {"an address rule the table holds", ConnectionVerdict::denied(std::nullopt, "rule"),
         BrixFlowKernelEnforcement::enforced, "Kernel-enforced", "Enforced by the kernel"},
        {"allowed, yet dropped", ConnectionVerdict::allowed(std::nullopt, "rule"),
         BrixFlowKernelEnforcement::droppedByKernel, "Dropped by kernel", "Dropped by the kernel"},
        {"recorded before this was kept", ConnectionVerdict::denied(std::nullopt, "rule"), std::nullopt, "", ""},
        {"allowed, the rules enforced", ConnectionVerdict::allowed(std::nullopt, "rule"),
         BrixFlowKernelEnforcement::enforced, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirewallAuditEvent made = event("tracky", c.verdict);
        made.kernelEnforcement = c.kernel;
        vm().setAuditEvents({made});
        // Looked up again on each pass, after the events are set, so the test does not rely on the
        // same label object surviving an update.
        auto* label = child<QLabel>(view, "popoverEventKernel_0");
        ASSERT_NE(label, nullptr);
        // Wrapping the literal in std::string compares its characters; comparing the bare pointers
        // would not.
        EXPECT_EQ(label->isVisibleTo(&view), std::string(c.label) != "");
        if (std::string(c.label) != "") {
            EXPECT_EQ(label->text(), c.label);
            EXPECT_TRUE(label->toolTip().contains(c.tooltipStart)) << label->toolTip().toStdString();
        }
    }
    FirewallAuditEvent made = event("tracky", ConnectionVerdict::denied(tracky.id, tracky.name));
    made.kernelEnforcement = BrixFlowKernelEnforcement::notInAnchor;
    // The language is switched before the event is set, so this covers a row filled while Turkish
    // is already active.
    vm().setLanguage(JelkLanguage::tr);
    vm().setAuditEvents({made});
    EXPECT_EQ(text(view, "popoverEventKernel_0"), QString::fromUtf8("Çekirdek uygulamıyor"));
}

TEST_F(PopoverTest, ActionsCallTheViewModel) {
    MenuBarBrixPopoverView& view = makeView();
    // Finds the button anew on each call, so the colour returned is the one in force after the
    // latest click.
    const auto fill = [&](const char* name) { return child<BrixFillButton>(view, name)->look().fill; };

    QTest::mouseClick(child<QAbstractButton>(view, "popoverMode_lockdown"), Qt::LeftButton);
    // The mode and the fills are read only after settle(), here and after the next mode click.
    fixture().settle();
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::lockdown);
    EXPECT_EQ(fill("popoverMode_lockdown"), JelkGlassTokens::danger());
    EXPECT_EQ(fill("popoverMode_alert"), JelkGlassTokens::surface2());

    QTest::mouseClick(child<QAbstractButton>(view, "popoverMode_silentDeny"), Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::silentDeny);
    // Going from lockdown to silentDeny must leave the remembered mode alone: it is still alert,
    // neither lockdown nor the mode just chosen.
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), FirewallOperationMode::alert);
    // The selected fill differs by mode: lockdown uses the danger colour, silentDeny a nearly
    // opaque white. A mode that loses the selection returns to surface2, as lockdown does on the
    // next line.
    EXPECT_EQ(fill("popoverMode_silentDeny"), QColor(255, 255, 255, 240));
    EXPECT_EQ(fill("popoverMode_lockdown"), JelkGlassTokens::surface2());

    QTest::mouseClick(child<QAbstractButton>(view, "popoverTestHUD"), Qt::LeftButton);
    // Exactly one prompt must be waiting, and the assertion guards the index below. Being marked
    // as simulated sets it apart from a prompt raised by a real connection.
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_TRUE(vm().pendingPrompts()[0].isSimulated);

    QTest::mouseClick(child<QAbstractButton>(view, "popoverOpenStudio"), Qt::LeftButton);
    // A count of one also shows that none of the earlier clicks reached the open-studio callback.
    EXPECT_EQ(studioOpened_, 1);
}

} // namespace
