// The alert: what it shows for a prompt, in both languages; how its answers become rules; and when an answer counts.

#include "AlertViewTestSupport.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>

#ifdef forever
#undef forever
#endif

namespace {

class AlertTest : public AlertViewTest {
protected:
    ConnectionAlertHUDView& makeView() {
        view_ = std::make_unique<ConnectionAlertHUDView>(vm(), JelkProductPalette::deepEmerald.accentColor(), clock());
        view_->setAttribute(Qt::WA_ShowWithoutActivating);
        view_->resize(454, 422);
        view_->show();
        return *view_;
    }
    void queue(std::vector<PendingConnectionPrompt> prompts) { vm().setPendingPrompts(std::move(prompts)); }
    void click(const char* name) {
        if (auto* button = child<QAbstractButton>(*view_, name)) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    void pressReturn(bool autoRepeat = false) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(QChar('\r')), autoRepeat);
        QApplication::sendEvent(view_.get(), &press);
    }
    // Handles what the event loop would before the user sees the view again: queued calls, layout requests.
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    }
    // Moves the clock past the arming time and lets the panel notice, as its timer would.
    void arm() { wait(AlertAnswerGuard::armingDelay); }
    void wait(std::chrono::milliseconds time) {
        now_ += time;
        view_->updateAnswerAvailability();
    }
    bool answersEnabled() {
        bool all = true;
        bool none = true;
        for (const char* name : {"alertDeny", "alertFreeze", "alertAllow", "alertClose"}) {
            const bool enabled = child(*view_, name)->isEnabled();
            all = all && enabled;
            none = none && !enabled;
        }
        EXPECT_TRUE(all || none) << "the answers are enabled together";
        return all;
    }
    // The rules stored by answers so far (the default policy brings rules of its own).
    std::vector<BrixRule> storedRules() {
        fixture().settle();
        std::vector<BrixRule> answers;
        for (const BrixRule& rule : vm().rules()) {
            if (rule.notes.starts_with("Created from Harbrix Alert HUD")) {
                answers.push_back(rule);
            }
        }
        return answers;
    }

    std::unique_ptr<ConnectionAlertHUDView> view_;
};

TEST_F(AlertTest, TextsAndChoicesInBothLanguages) {
    struct Case {
        JelkLanguage language;
        BrixRuleDirection direction;
        const char* title;
        const char* empty;
        std::vector<const char*> scopes;
        std::vector<const char*> lifetimes;
        const char* deny;
        const char* allow;
        const char* profile;
    };
    const Case cases[] = {
        {JelkLanguage::en,
         BrixRuleDirection::outbound,
         "Outbound Connection Alert",
         "No pending connection alerts.",
         {"Any Server", "This Domain", "Exact Host", "Host + Port"},
         {"Once", "15m", "1h", "Session", "Forever"},
         "Deny",
         "Allow",
         "Profile"},
        {JelkLanguage::tr,
         BrixRuleDirection::both,
         "Gelen Bağlantı Uyarısı",
         "Bekleyen bağlantı uyarısı yok.",
         {"Tüm Sunucular", "Bu Alan Adı", "Tam Adres", "Adres + Port"},
         {"1 Kez", "15 dk", "1 sa", "Oturum", "Kalıcı"},
         "Engelle",
         "İzin Ver",
         "Profil"},
        {JelkLanguage::en,
         BrixRuleDirection::inbound,
         "Inbound Connection Alert",
         "No pending connection alerts.",
         {"Any Server", "This Domain", "Exact Host", "Host + Port"},
         {"Once", "15m", "1h", "Session", "Forever"},
         "Deny",
         "Allow",
         "Profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        vm().setLanguage(c.language);
        queue({});
        ConnectionAlertHUDView& view = makeView();
        EXPECT_TRUE(shown(view, "alertEmpty"));
        EXPECT_EQ(text(view, "alertEmpty"), QString::fromUtf8(c.empty));

        queue({prompt(flow({.direction = c.direction}))});
        EXPECT_FALSE(shown(view, "alertEmpty"));
        EXPECT_EQ(text(view, "alertDirection"), QString::fromUtf8(c.title));
        const char* scopeNames[] = {"alertScope_anyServer", "alertScope_domainSuffix", "alertScope_exactHost",
                                    "alertScope_exactHostAndPort"};
        for (std::size_t index = 0; index < 4; ++index) {
            EXPECT_EQ(child<QAbstractButton>(view, scopeNames[index])->text(), QString::fromUtf8(c.scopes[index]));
        }
        for (std::size_t index = 0; index < 5; ++index) {
            const QString name = QStringLiteral("alertLifetime_%1").arg(index);
            EXPECT_EQ(view.findChild<QAbstractButton*>(name)->text(), QString::fromUtf8(c.lifetimes[index]));
        }
        EXPECT_EQ(child<QAbstractButton>(view, "alertDeny")->text(), QString::fromUtf8(c.deny));
        EXPECT_EQ(child<QAbstractButton>(view, "alertAllow")->text(), QString::fromUtf8(c.allow));
        EXPECT_EQ(child<QAbstractButton>(view, "alertProfile")->text(), QString::fromUtf8(c.profile));
        // The defaults: this domain, forever, not profile-bound.
        EXPECT_TRUE(child(view, "alertScope_domainSuffix")->property("selected").toBool());
        EXPECT_TRUE(child(view, "alertLifetime_4")->property("selected").toBool());
        EXPECT_FALSE(child<QCheckBox>(view, "alertProfile")->isChecked());
    }
}

TEST_F(AlertTest, ShowsTheFirstPromptWithItsFallbacks) {
    const auto full = flow({.pid = 777,
                            .displayName = "Mail",
                            .executablePath = "/usr/bin/mail",
                            .host = "imap.example.org",
                            .remotePort = 993,
                            .threatCategory = TelemetryThreatCategory::analytics,
                            .signature = SignatureTrustStatus::unsigned_});
    auto bare = flow({.displayName = "Tool",
                      .host = "",
                      .remoteIP = "203.0.113.9",
                      .remotePort = std::nullopt,
                      .localPort = std::nullopt});
    bare.localAddress = "10.0.0.2";
    ConnectionAlertHUDView& view = makeView();

    queue({prompt(full, 2), prompt(bare), prompt(bare)});
    EXPECT_EQ(text(view, "alertAppName"), "Mail");
    EXPECT_EQ(text(view, "alertPID"), "PID 777");
    EXPECT_EQ(text(view, "alertTrust"), "Unsigned Binary");
    EXPECT_TRUE(shown(view, "alertQueuePill"));
    EXPECT_EQ(text(view, "alertQueuePill"), "1 / 3");
    EXPECT_EQ(text(view, "alertHost"), "imap.example.org");
    EXPECT_EQ(text(view, "alertPort"), ":993");
    EXPECT_TRUE(shown(view, "alertCountPill"));
    EXPECT_EQ(text(view, "alertCountPill"), QString::fromUtf8("×2 flows"));
    EXPECT_TRUE(shown(view, "alertThreatPill"));
    EXPECT_EQ(child<BrixTintBox>(view, "alertDestination")->fill().red(), JelkGlassTokens::danger().red());
    EXPECT_FALSE(shown(view, "alertPathLine")); // forensics closed

    queue({prompt(bare)});
    EXPECT_FALSE(shown(view, "alertQueuePill"));
    EXPECT_FALSE(shown(view, "alertCountPill"));
    EXPECT_FALSE(shown(view, "alertThreatPill"));
    EXPECT_FALSE(shown(view, "alertPort"));
    EXPECT_EQ(child<BrixTintBox>(view, "alertDestination")->fill(), JelkGlassTokens::surface1());
    EXPECT_EQ(text(view, "alertHost"), "203.0.113.9");

    click("alertForensicsButton");
    EXPECT_TRUE(shown(view, "alertPathLine"));
    EXPECT_EQ(text(view, "alertPathLine"), QString::fromUtf8("Path: —"));
    EXPECT_EQ(text(view, "alertSocketLine"), QString::fromUtf8("Socket: 10.0.0.2:0 → 203.0.113.9:0 (TCP)"));
    EXPECT_FALSE(shown(view, "alertHashLine")); // no CDHash
    EXPECT_FALSE(shown(view, "alertTeam"));
}

TEST_F(AlertTest, OutsideTextIsShownPlainWithVisibleEscapes) {
    auto hostile =
        flow({.displayName = "<b>Safe</b>\u202Eexe.txt", .executablePath = "/tmp/a\nb", .host = "evil\u202E.example"});
    hostile.signature.teamIdentifier = "TEAM\x1b[31m";
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(hostile)});
    click("alertForensicsButton");
    const QString name = text(view, "alertAppName");
    EXPECT_TRUE(name.startsWith("<b>Safe</b>")) << name.toStdString();
    EXPECT_FALSE(name.contains(QChar(0x202E)));
    EXPECT_TRUE(name.contains("\\u{202E}")) << name.toStdString();
    EXPECT_FALSE(text(view, "alertHost").contains(QChar(0x202E)));
    EXPECT_FALSE(text(view, "alertPathLine").contains(QChar('\n')));
    EXPECT_FALSE(text(view, "alertTeam").contains(QChar(0x1b)));
    for (const char* label : {"alertAppName", "alertHost", "alertPathLine", "alertTeam"}) {
        EXPECT_EQ(child<QLabel>(view, label)->textFormat(), Qt::PlainText) << label;
    }
}

TEST_F(AlertTest, EachAnswerMakesItsRuleWithTheChosenScopeAndLifetime) {
    struct Case {
        const char* button;
        const char* scope;
        int lifetime;
        bool profile;
        BrixRuleAction action;
        const char* name;
        std::optional<std::chrono::minutes> expiresIn;
        BrixRuleLifetime::Case lifetimeKind;
    };
    const Case cases[] = {
        {"alertAllow", "alertScope_exactHost", 2, false, BrixRuleAction::allow, "Allow Curl → api.shop.example.org",
         std::chrono::minutes(60), BrixRuleLifetime::Case::minutes},
        {"alertDeny", "alertScope_anyServer", 3, true, BrixRuleAction::deny, "Deny Curl → *", std::nullopt,
         BrixRuleLifetime::Case::untilQuit},
        {"alertDeny", nullptr, 4, false, BrixRuleAction::deny, "Deny Curl → *.example.org", std::nullopt,
         BrixRuleLifetime::Case::forever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_.reset();
        fixture_.reset();
        ConnectionAlertHUDView& view = makeView();
        queue({prompt(flow({.processName = "curl", .displayName = "Curl", .host = "api.shop.example.org"}))});
        arm();
        if (c.scope) {
            click(c.scope);
        }
        click(QStringLiteral("alertLifetime_%1").arg(c.lifetime).toLatin1().constData());
        if (c.profile) {
            QTest::mouseClick(child<QCheckBox>(view, "alertProfile"), Qt::LeftButton, {}, QPoint(4, 8));
        }
        click(c.button);
        const std::vector<BrixRule> rules = storedRules();
        ASSERT_EQ(rules.size(), 1u);
        const BrixRule& rule = rules[0];
        EXPECT_EQ(rule.action, c.action);
        EXPECT_EQ(rule.name, c.name);
        EXPECT_EQ(rule.priority, 30);
        EXPECT_TRUE(rule.requireValidSignature); // developer signed
        EXPECT_EQ(rule.lifetime.kind, c.lifetimeKind);
        EXPECT_TRUE(rule.notes.starts_with("Created from Harbrix Alert HUD")) << rule.notes;
        if (c.expiresIn) {
            ASSERT_TRUE(rule.expiresAt.has_value());
            EXPECT_EQ(*rule.expiresAt - rule.createdAt, *c.expiresIn);
        } else {
            EXPECT_FALSE(rule.expiresAt.has_value());
        }
        EXPECT_EQ(rule.profileID.has_value(), c.profile);
        EXPECT_TRUE(vm().pendingPrompts().empty());
    }
}

TEST_F(AlertTest, ChoicesCarryOverToTheNextPromptAndDismissingMakesNoRule) {
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(flow({.host = "one.example.org"})), prompt(flow({.processName = "curl", .host = "two.example"}))});
    arm();
    click("alertScope_exactHost");
    click("alertLifetime_2");
    click("alertAllow");
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_TRUE(child(view, "alertScope_exactHost")->property("selected").toBool());
    EXPECT_TRUE(child(view, "alertLifetime_2")->property("selected").toBool());
    EXPECT_FALSE(child(view, "alertScope_domainSuffix")->property("selected").toBool());

    arm();
    click("alertClose");
    EXPECT_TRUE(vm().pendingPrompts().empty());
    EXPECT_EQ(storedRules().size(), 1u);
    EXPECT_TRUE(shown(view, "alertEmpty"));
}

TEST_F(AlertTest, LifetimeIndexOutsideTheTableAnswersWithTheNearestRow) {
    EXPECT_EQ(ConnectionAlertHUDView::answerLifetime(7), BrixRuleLifetime::forever());
    EXPECT_EQ(ConnectionAlertHUDView::answerLifetime(-2), BrixRuleLifetime::once());
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(flow({}))});
    view.setSelectedLifetimeIndex(7);
    for (int index = 0; index < 5; ++index) {
        EXPECT_FALSE(
            view.findChild<QWidget*>(QStringLiteral("alertLifetime_%1").arg(index))->property("selected").toBool());
    }
}

// A keystroke or click meant for another window, a double press or key repeat must never answer.
TEST_F(AlertTest, AnswersCountOnlyAfterTheArmingTimeAndKeysOnlyAfterTheUserEngaged) {
    makeView();
    queue({prompt(flow({.host = "first.example"}))});

    // Return without the user having focused the panel: nothing, before or after the arming time.
    pressReturn();
    now_ += std::chrono::seconds(5);
    pressReturn();
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);

    // A new alert re-arms: a click right after it appears does nothing (it also engages the panel) ...
    queue({prompt(flow({.host = "second.example"}))});
    click("alertAllow");
    now_ += std::chrono::milliseconds(749);
    pressReturn();
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_TRUE(storedRules().empty());

    // ... an auto-repeated Return after the arming time does nothing either ...
    now_ += std::chrono::milliseconds(1);
    pressReturn(true);
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);

    // ... a fresh Return now allows.
    pressReturn();
    EXPECT_TRUE(vm().pendingPrompts().empty());
    const auto rules = storedRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].action, BrixRuleAction::allow);
}

// Two connections of one program to two addresses: the first one's process ends while its alert is read, and the
// other takes its place under the pointer. A press meant for the first must not answer the second.
TEST_F(AlertTest, AnAnswerAppliesOnlyToTheAlertWhoseContentWasOnShow) {
    const auto notes = [](std::int32_t pid, const char* address) {
        return flow({.pid = pid,
                     .processName = "notes",
                     .displayName = "Notes",
                     .executablePath = "/usr/bin/notes",
                     .host = "",
                     .remoteIP = address});
    };
    const PendingConnectionPrompt first = prompt(notes(31, "203.0.113.11"));
    const PendingConnectionPrompt second = prompt(notes(55, "203.0.113.14"));
    const PendingConnectionPrompt other = prompt(flow({.host = "other.example"}));
    ConnectionAlertHUDView& view = makeView();
    queue({first, second, other});
    EXPECT_FALSE(answersEnabled()); // a new alert: the answers wait, visibly
    arm();
    ASSERT_TRUE(answersEnabled());
    EXPECT_EQ(text(view, "alertHost"), "203.0.113.11");

    // The first one's process ends: its alert leaves the queue and the other Notes alert is shown in its place.
    // The answers are disabled again, so the press meant for 203.0.113.11 does nothing.
    queue({second, other});
    EXPECT_EQ(text(view, "alertHost"), "203.0.113.14");
    EXPECT_FALSE(answersEnabled());
    click("alertDeny");
    wait(AlertAnswerGuard::armingDelay - std::chrono::milliseconds(1));
    EXPECT_FALSE(answersEnabled());
    click("alertDeny");
    EXPECT_EQ(vm().pendingPrompts().size(), 2u);
    EXPECT_TRUE(storedRules().empty());

    // A press that began on one alert and ends after another took its place answers neither.
    wait(std::chrono::milliseconds(1));
    ASSERT_TRUE(answersEnabled());
    auto* deny = child<QAbstractButton>(view, "alertDeny");
    QTest::mousePress(deny, Qt::LeftButton);
    queue({first, second, other});
    QTest::mouseRelease(deny, Qt::LeftButton);
    EXPECT_EQ(vm().pendingPrompts().size(), 3u);
    EXPECT_TRUE(storedRules().empty());

    // The same alert with new content (its host name arrived) is a new question too.
    arm();
    PendingConnectionPrompt named = first;
    named.flow.remoteHostname = "sync.notes.example";
    queue({named, second, other});
    EXPECT_EQ(text(view, "alertHost"), "sync.notes.example");
    EXPECT_FALSE(answersEnabled());
    click("alertDeny");
    EXPECT_EQ(vm().pendingPrompts().size(), 3u);

    // Once the shown alert has been on show long enough, Deny answers that alert and no other.
    queue({second, other});
    arm();
    click("alertScope_exactHost");
    click("alertDeny");
    const std::vector<BrixRule> rules = storedRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "Deny Notes → 203.0.113.14");
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].id, other.id);
}

// An alert that moved to another connection of its group (its process ended, another one still connects) keeps its
// place and id. Where the question it asks is the same (the same program, host and port, from another process, as a
// program that connects in short bursts does), the answers stay as they were: a press answers it, with the same rule.
// Where what the answer is about changed, a press meant for what it showed must not answer what it shows now.
TEST_F(AlertTest, AnAlertThatMovedToAnotherConnectionIsANewQuestionOnlyWhereItAsksSomethingElse) {
    const Fields shownFields{.pid = 31,
                             .processName = "poller",
                             .executablePath = "/usr/bin/poller",
                             .host = "api.example.org",
                             .localPort = 50001};
    struct Case {
        const char* name;
        std::function<void(Fields&)> move;
        bool asksAgain;
    };
    const Case cases[] = {
        {"another process of the program, from another socket", [](Fields& f) { f.pid = 32; }, false},
        {"the same process, another socket", [](Fields& f) { f.localPort = 50002; }, false},
        {"another executable of the same name", [](Fields& f) { f.executablePath = "/tmp/poller"; }, true},
        {"another host of the domain", [](Fields& f) { f.host = "cdn.example.org"; }, true},
        {"another port", [](Fields& f) { f.remotePort = 8443; }, true},
        {"code trusted differently", [](Fields& f) { f.signature = SignatureTrustStatus::unsigned_; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PendingConnectionPrompt shown = prompt(flow(shownFields));
        makeView();
        queue({shown});
        arm();
        ASSERT_TRUE(answersEnabled());

        PendingConnectionPrompt moved = shown;
        Fields movedFields = shownFields;
        movedFields.localPort = 50003;
        c.move(movedFields);
        moved.flow = flow(movedFields);
        ASSERT_NE(moved.flow.id, shown.flow.id);
        queue({moved});
        EXPECT_EQ(answersEnabled(), !c.asksAgain);
        const std::vector<BrixRule> before = storedRules();
        click("alertDeny");
        if (c.asksAgain) {
            EXPECT_EQ(vm().pendingPrompts().size(), 1u);
            EXPECT_EQ(storedRules().size(), before.size());
            arm();
            click("alertDeny");
        }
        EXPECT_TRUE(vm().pendingPrompts().empty());
        // One rule more, for what the alert shows now.
        std::vector<BrixRule> added = storedRules();
        std::erase_if(added, [&](const BrixRule& rule) {
            return std::any_of(before.begin(), before.end(), [&](const BrixRule& old) { return old.id == rule.id; });
        });
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].executablePath, moved.flow.executablePath);
    }
}

// The user decides knowing whether Deny will cut the connection off: the notice follows each status read, and under
// it says what a Deny with the chosen scope would do in the kernel (never anything for a rule for one program that
// names no address; a block of the host for every program once applied, where the host's addresses are known).
TEST_F(AlertTest, SaysWhileTheKernelDoesNotEnforceTheRulesAndWhatDenyWouldDoThere) {
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(flow({.host = "example.org", .remoteIP = "93.184.216.34"}))});
    const QString programOnly = denyKernelNote(BrixRuleKernelReach::programOnly, JelkLanguage::en);
    const QString everyProgram = denyKernelNote(BrixRuleKernelReach::everyProgram, JelkLanguage::en);
    EXPECT_EQ(programOnly, "Deny: Harbrix only; the kernel does not enforce rules for one program.");
    EXPECT_EQ(everyProgram, "Deny: once applied, the packet filter blocks this host for every program.");
    // The domain was not seen resolved: its rule would hold no address, nothing the kernel could drop.
    ASSERT_TRUE(shown(view, "kernelEnforcementNotice"));
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"), programOnly);

    readKernel(PFKernelStateRead::seen);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              kernelEnforcementNotice(vm().pfStatus(), JelkLanguage::en) + "\n" + programOnly);
    EXPECT_TRUE(text(view, "kernelEnforcementNoticeText").contains("denied connections stay open"));
    readKernel(PFKernelStateRead::seen, true, true);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"), programOnly);
    readKernel(PFKernelStateRead::seen, true, false);
    EXPECT_TRUE(text(view, "kernelEnforcementNoticeText").startsWith("Not fully enforced by the kernel"));
    readKernel(PFKernelStateRead::seen, true, true);

    struct Case {
        const char* name;
        const char* scope;
        std::map<std::string, std::vector<std::string>> resolved;
        QString note;
    };
    const Case cases[] = {
        {"any server: a rule for the program alone", "anyServer", {{"example.org", {"93.184.216.34"}}}, programOnly},
        {"the domain, now seen resolved", "domainSuffix", {{"example.org", {"93.184.216.34"}}}, everyProgram},
        {"the exact host, resolved", "exactHost", {{"example.org", {"93.184.216.34"}}}, everyProgram},
        {"the exact host, not resolved", "exactHost", {}, programOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture().captureSource().setResolvedHosts(c.resolved);
        vm().recompilePFPreview(); // as a capture does
        readKernel(PFKernelStateRead::seen, true, true);
        click((std::string("alertScope_") + c.scope).c_str());
        EXPECT_EQ(text(view, "kernelEnforcementNoticeText"), c.note);
    }
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              QString::fromUtf8("Engelle: yalnızca Harbrix; çekirdek tek programın kurallarını uygulamaz."));

    // The notice leaves the answers where they were and takes nothing from them.
    arm();
    click("alertDeny");
    EXPECT_TRUE(vm().pendingPrompts().empty());
}

// Another program's host rule, applied, drops the connection the alert asks about for every program: the alert says
// so and why, in place of what a Deny would do (Allow stores a rule the kernel never follows); before the apply,
// Deny's note stands as always.
TEST_F(AlertTest, SaysWhenTheKernelAlreadyDropsTheHostForEveryProgram) {
    ConnectionAlertHUDView& view = makeView();
    vm().setRules({BrixStudioFixture::denyRule("Deny webfetch \u2192 93.184.216.34", "webfetch",
                                               BrixEndpointScope::exactHost("93.184.216.34"))});
    vm().recompilePFPreview();
    queue({prompt(flow({.host = "example.org", .remoteIP = "93.184.216.34"}))});
    readKernel(PFKernelStateRead::seen);
    const QString notApplied = kernelEnforcementNotice(vm().pfStatus(), JelkLanguage::en);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              notApplied + "\n" + denyKernelNote(BrixRuleKernelReach::programOnly, JelkLanguage::en));

    readKernel(PFKernelStateRead::seen, true, true);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              "The packet filter already blocks this host for every program: an applied address or port rule drops "
              "it whichever program connects, so Allow here cannot open it.");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              QString::fromUtf8("Paket filtresi bu adresi zaten tüm programlar için engelliyor: uygulanmış bir adres "
                                "ya da port kuralı, hangi program bağlanırsa bağlansın onu düşürür; bu yüzden burada "
                                "İzin Ver onu açamaz."));
    vm().setLanguage(JelkLanguage::en);

    // Another address of the host is not in the table: the usual note.
    queue({prompt(flow({.host = "example.org", .remoteIP = "93.184.216.35"}))});
    EXPECT_EQ(text(view, "kernelEnforcementNoticeText"),
              denyKernelNote(BrixRuleKernelReach::programOnly, JelkLanguage::en));
}

// An apply while the alert is up shortens its notice (three lines to one): the answers stay where they are, armed,
// under the pointer that was about to press one, and a notice as long as before moves nothing either. A longer one
// moves them (and the guard takes them back); once hidden and shown again the alert starts from the notice it then
// has.
TEST_F(AlertTest, TheAnswersKeepTheirPlacesWhileTheKernelNoticeShrinks) {
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(flow({.host = "example.org", .remoteIP = "93.184.216.34"}))});
    readKernel(PFKernelStateRead::seen); // no table: the notice, and what Deny would do, in three lines
    settle();                            // the answers now stand where the user sees them
    arm();
    ASSERT_TRUE(answersEnabled());
    QWidget* allow = child(view, "alertAllow");
    QWidget* deny = child(view, "alertDeny");
    const auto at = [&](QWidget* widget) { return widget->mapTo(&view, QPoint(0, 0)); };
    const QPoint allowAt = at(allow);
    const QPoint denyAt = at(deny);
    const int noticeHeight = child(view, "kernelEnforcementNotice")->height();

    readKernel(PFKernelStateRead::seen, true, true); // applied: only what Deny would do is left
    settle();
    ASSERT_LT(text(view, "kernelEnforcementNoticeText").count(QLatin1Char('\n')), 1);
    EXPECT_EQ(at(allow), allowAt);
    EXPECT_EQ(at(deny), denyAt);
    EXPECT_TRUE(answersEnabled()) << "faded for a notice that only got shorter";
    EXPECT_TRUE(view.answerGuard().isArmed());

    // Back to three lines: within the room kept, nothing moves.
    readKernel(PFKernelStateRead::seen);
    settle();
    EXPECT_EQ(at(allow), allowAt);
    EXPECT_TRUE(answersEnabled());

    // Longer than before (the table changed from outside): the answers move down, and the guard takes them back.
    PFAnchorStatus altered = vm().pfStatus();
    altered.isPFEnabled = true;
    altered.loadedRuleset = altered.generatedRuleset;
    altered.loadedRulesMatchAnchor = false;
    vm().setPfStatus(altered);
    settle();
    EXPECT_GT(child(view, "kernelEnforcementNotice")->height(), noticeHeight);
    EXPECT_GT(at(allow).y(), allowAt.y());
    EXPECT_FALSE(answersEnabled());

    // Shown again with a short notice: no room kept from before.
    readKernel(PFKernelStateRead::seen, true, true);
    view.hide();
    view.show();
    settle();
    EXPECT_LT(child(view, "kernelEnforcementNotice")->height(), noticeHeight);
}

TEST_F(AlertTest, FocusEngagesAndLosingItOrHidingDisengages) {
    ConnectionAlertHUDView& view = makeView();
    queue({prompt(flow({}))});
    arm();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&view, &focusIn);
    EXPECT_TRUE(view.answerGuard().isEngaged());
    view.hide();
    EXPECT_FALSE(view.answerGuard().isEngaged());
    view.show();
    pressReturn();
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);

    // A click anywhere on the card engages it; once armed, Return allows.
    QTest::mouseClick(child(view, "alertAppName"), Qt::LeftButton);
    EXPECT_TRUE(view.answerGuard().isEngaged());
    pressReturn();
    EXPECT_TRUE(vm().pendingPrompts().empty());
}

} // namespace
