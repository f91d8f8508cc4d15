// Suite commands, links, signals to processes, rule files and exports, and the packet filter and application
// firewall through a fake tool runner (and, as root, through the real helper inside a private network namespace).

#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "StudioTestSupport.h"
#include "TestSupport/Waiting.h"

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Exercises the actions by which the studio reaches outside itself: sibling commands, links,
// signals, file panels and firewall tools. SystemActionsTest builds a studio whose environment
// callbacks record requests in the test object and answer from its fields, so a test sets the
// fields, builds, calls the view model, lets the queues run with settle() and reads the records.
// ProcessActionsTest adds a real child process, and the last test a real network namespace. The
// tests on background reads move the fixture's clock themselves and set it back when they end.
extern char** environ;

namespace {

using Mode = FirewallOperationMode;
namespace fs = std::filesystem;

// A studio whose panels, questions and siblings answer as the test says, and whose enforcer runs its tools
// through the fixture's runner (as a user: privileged runs go through pkexec).
class SystemActionsTest : public StudioTest {
public:
    // The case tables' checks read the studio through the test.
    using StudioTest::fixture;
    using StudioTest::vm;

    // The callbacks capture the test object, so they read chosenFile, answerYes and the other
    // fields at the time of the call; a test may change these after building. The function passed
    // as `more` runs last and can therefore replace what is set here.
    BrixStudioFixture& build(std::function<void(BrixStudioEnvironment&)> more = {}) {
        return makeFixture(
            {.policy = {}, .auditEvents = {}, .adjust = [this, more](BrixStudioEnvironment& environment) {
                 environment.chooseFile = [this](const BrixFilePanelRequest& request) {
                     panels.push_back(request);
                     // An empty chosenFile, its state at the start of a test, stands for a panel
                     // the user cancelled.
                     return chosenFile;
                 };
                 // confirm gives its answer as a return value, ask through a callback that may
                 // come later. Both write into the same list, so a test sees every question
                 // whichever way it was put.
                 environment.confirm = [this](const std::string& question) {
                     questions.push_back(question);
                     return answerYes;
                 };
                 environment.ask = [this](const std::string& question, std::function<void(bool)> answered) {
                     questions.push_back(question);
                     // Here the callback runs inside ask, before ask has returned its closing
                     // function, so the asking code must cope with an answer that arrives that
                     // early. Nothing is left on screen, hence the empty function.
                     if (!holdAnswers) {
                         answered(answerYes);
                         return std::function<void()>{};
                     }
                     // The callback waits for answer(). The returned function is what takes the
                     // question off screen; calling it only raises the counter and leaves the
                     // callback in the queue.
                     heldAnswers.push_back(std::move(answered));
                     return std::function<void()>([this] { ++closedQuestions; });
                 };
                 environment.sendSiblingCommand = [this](JelkSuiteCommandKind, JelkSuiteApp target,
                                                         std::optional<std::int32_t>, std::optional<std::string>) {
                     // Only the target app is recorded; the kind, the pid and the text are unnamed
                     // parameters.
                     siblingCommands.push_back(target);
                     return siblingAnswers;
                 };
                 environment.launchSiblingApp = [this](JelkSuiteApp app) {
                     launched.push_back(app);
                     return siblingInstalled;
                 };
                 // The default argument is an empty std::function, and calling one throws
                 // std::bad_function_call.
                 if (more) {
                     more(environment);
                 }
             }});
    }
    // Makes a new runner each time, so calls recorded for an earlier studio are gone. Answers are
    // set by the test afterwards through runner_. With runsAsRoot false, privileged runs reach the
    // runner as pkexec commands, which lets a test play the user's consent or refusal.
    BrixStudioFixture& fixtureWithUserEnforcer() {
        runner_ = std::make_shared<BrixFixtureProcessRunner>();
        // The shared pointer is copied into the lambda and on into the configuration, so the test
        // and the enforcer hold the same runner and an answer set after the build is still used.
        return build([runner = runner_](BrixStudioEnvironment& environment) {
            MacFirewallEnforcerService::Configuration configuration;
            configuration.helperPath = "/bin/true";
            configuration.runner = runner;
            configuration.runsAsRoot = false;
            environment.enforcer = std::make_shared<MacFirewallEnforcerService>(configuration);
        });
    }
    // Opens a second store on the studio's folder, so the rules come from the files and not from
    // the view model's memory. Writes are queued, so a test settles before it relies on this.
    std::vector<BrixRule> storedRules() const {
        return BrixStoreService(fixture_->policyDirectory()).currentSnapshot().rules;
    }

    std::optional<fs::path> chosenFile;
    bool answerYes = true;
    // Questions stay open until answer() when set.
    bool holdAnswers = false;
    // Oldest first: ask appends at the back and answer() takes from the front, so answers meet
    // questions in the order asked.
    std::deque<std::function<void(bool)>> heldAnswers;
    int closedQuestions = 0;
    // A new studio whose questions stay open until answer().
    void buildHoldingAnswers() {
        // The records belong to the test object and outlive a studio. Without clearing them,
        // answer() could call back into the studio that build() is about to replace.
        questions.clear();
        heldAnswers.clear();
        holdAnswers = true;
        build();
    }
    // Answers the oldest question still open.
    void answer(bool yes) {
        ASSERT_FALSE(heldAnswers.empty()) << "no question is open";
        // Moved out and popped before it runs, because the callback may put the next question at
        // once, which appends to this queue. If it were popped afterwards, the loops that run
        // until the queue is empty would see an answered question as still open.
        auto answered = std::move(heldAnswers.front());
        heldAnswers.pop_front();
        answered(yes);
        fixture().settle();
    }
    bool siblingAnswers = false;
    bool siblingInstalled = false;
    std::vector<BrixFilePanelRequest> panels;
    std::vector<std::string> questions;
    std::vector<JelkSuiteApp> siblingCommands;
    std::vector<JelkSuiteApp> launched;
    int studioOpened = 0;
    // Set by a test after each build, so that checks count rules relative to the default policy,
    // whatever its size.
    std::size_t initialRuleCount = 0;
    std::shared_ptr<BrixFixtureProcessRunner> runner_;
    TestSupport::TemporaryDirectory files_;
};

// Builds a command from Morvash to Harbrix. The source matters to the block rows, whose rule has
// to carry the note "Triggered from Morvash". The pid stays empty in each envelope made here.
JelkSuiteCommandEnvelope envelope(JelkSuiteCommandKind kind, std::optional<std::string> targetName = std::nullopt,
                                  std::optional<std::string> payload = std::nullopt) {
    return {.id = JelkUUID::random(),
            .timestamp = jelk::systemNow(),
            .sourceApp = JelkSuiteApp::morvash,
            .targetApp = JelkSuiteApp::harbrix,
            .kind = kind,
            .targetPID = std::nullopt,
            .targetName = std::move(targetName),
            .payload = std::move(payload)};
}

// Suite commands

TEST_F(SystemActionsTest, SuiteCommandsDoWhatTheirKindSays) {
    using K = JelkSuiteCommandKind;
    struct Case {
        const char* name;
        JelkSuiteCommandEnvelope command;
        // Takes the test as a parameter because the table is made before the rows' studios are;
        // when a check runs, vm() is the studio of its own row.
        std::function<void(SystemActionsTest&)> check;
    };
    const auto modeIs = [](Mode mode) {
        return [mode](SystemActionsTest& test) { EXPECT_EQ(test.vm().settings().operationMode, mode); };
    };
    // The new rule is looked for at the front of the list and at the front of the stored policy.
    // Equal ids show that the rule on screen is the one that was written.
    const auto blockRule = [](std::string pattern) {
        return [pattern](SystemActionsTest& test) {
            ASSERT_FALSE(test.vm().rules().empty());
            const BrixRule& rule = test.vm().rules().front();
            EXPECT_EQ(rule.name, "Suite Block: " + pattern);
            EXPECT_EQ(rule.processPattern, pattern);
            EXPECT_EQ(rule.priority, 20);
            EXPECT_EQ(rule.action, BrixRuleAction::deny);
            EXPECT_EQ(rule.direction, BrixRuleDirection::outbound);
            EXPECT_EQ(rule.endpointScope, BrixEndpointScope::anyHost());
            EXPECT_EQ(rule.notes, "Triggered from Morvash");
            EXPECT_EQ(test.storedRules().front().id, rule.id);
        };
    };
    // Compares mode, rule count, prompts and tab with those of a newly built studio, which starts
    // in alert mode on the liveRadar tab.
    const auto nothingChanged = [](SystemActionsTest& test) {
        EXPECT_EQ(test.vm().settings().operationMode, Mode::alert);
        EXPECT_EQ(test.vm().rules().size(), test.initialRuleCount);
        EXPECT_TRUE(test.vm().pendingPrompts().empty());
        EXPECT_EQ(test.vm().selectedTab(), BrixStudioTab::liveRadar);
    };
    // A target name that is set, even a blank one, shuts out the payload: "curl" with "wget"
    // blocks curl, no name with "wget" blocks wget, and " " with "wget" blocks nothing. Falling
    // back from a blank name would block a program that the command did not give as its target.
    // "P" picks "Public Wi-Fi" because containment is enough and the first match wins.
    const Case cases[] = {
        {"lockdown toggles", envelope(K::brixToggleLockdown), modeIs(Mode::lockdown)},
        {"mode by raw value", envelope(K::brixSetMode, std::nullopt, "silentDeny"), modeIs(Mode::silentDeny)},
        {"mode in other letter case is ignored", envelope(K::brixSetMode, std::nullopt, "SILENTDENY"), nothingChanged},
        {"the command-line alias panic is ignored", envelope(K::brixSetMode, std::nullopt, "panic"), nothingChanged},
        {"mode without payload is ignored", envelope(K::brixSetMode), nothingChanged},
        {"profile: first name containing the payload, any case", envelope(K::brixSwitchProfile, std::nullopt, "P"),
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().activeProfile()->name, "Public Wi-Fi"); }},
        {"profile without a match is ignored", envelope(K::brixSwitchProfile, std::nullopt, "nowhere"), nothingChanged},
        {"block by target name", envelope(K::brixBlockProcess, "curl", "wget"), blockRule("curl")},
        {"block by payload", envelope(K::brixBlockProcess, std::nullopt, "wget"), blockRule("wget")},
        {"block naming nothing is refused", envelope(K::brixBlockProcess), nothingChanged},
        {"a blank target name is no name (and never falls back to the payload)",
         envelope(K::brixBlockProcess, " ", "wget"), nothingChanged},
        {"audit opens the studio on its tab", envelope(K::brixOpenAudit),
         [](SystemActionsTest& test) {
             EXPECT_EQ(test.vm().selectedTab(), BrixStudioTab::auditSettings);
             EXPECT_EQ(test.studioOpened, 1);
         }},
        {"simulated alert", envelope(K::brixSimulateAlert),
         [](SystemActionsTest& test) {
             ASSERT_EQ(test.vm().pendingPrompts().size(), 1u);
             EXPECT_TRUE(test.vm().pendingPrompts()[0].isSimulated);
         }},
        {"another product's kind is ignored", envelope(K::morvashInspectPID, "curl", "1"), nothingChanged},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        build();
        studioOpened = 0;
        vm().onOpenStudioRequested = [this] { ++studioOpened; };
        // Read after the build and before the command, or the row's own rule would be counted as
        // one of the defaults.
        initialRuleCount = vm().rules().size();
        vm().handleSuiteCommand(testCase.command);
        fixture().settle();
        testCase.check(*this);
        EXPECT_TRUE(questions.empty()); // the user's own programs are not questioned
    }
}

// Links

TEST_F(SystemActionsTest, LinksThatChangeThePolicyAskFirst) {
    struct Case {
        const char* name;
        BrixURLCommand command;
        // The reply to the question. In a row without a question it has no effect: the simulated
        // alert runs although its reply is no.
        bool answer;
        std::optional<std::string> question; // none: runs without one
        std::function<void(SystemActionsTest&)> check;
    };
    // Captures by value, because the check runs long after the arguments of this call are gone.
    // The rule must be at the front, and its name must show the host as it is stored, not as the
    // link spelled it.
    const auto quickRule = [](std::string name, BrixEndpointScope endpoint, BrixPortScope port) {
        return [=](SystemActionsTest& test) {
            ASSERT_EQ(test.vm().rules().size(), test.initialRuleCount + 1);
            const BrixRule& rule = test.vm().rules().front();
            EXPECT_EQ(rule.name, name);
            EXPECT_EQ(rule.priority, 30);
            EXPECT_EQ(rule.endpointScope, endpoint);
            EXPECT_EQ(rule.portScope, port);
        };
    };
    // For a link the user declined: no rule is added, and nothing is asked about a toast. A link
    // turned away before any question uses `refused`, which also wants an error toast, since the
    // user would otherwise never learn of it.
    const auto noRule = [](SystemActionsTest& test) { EXPECT_EQ(test.vm().rules().size(), test.initialRuleCount); };
    // A refused link changes nothing and says so on screen.
    const auto refused = [](SystemActionsTest& test) {
        EXPECT_EQ(test.vm().rules().size(), test.initialRuleCount);
        EXPECT_TRUE(test.vm().toastMessage().has_value());
        EXPECT_TRUE(test.vm().toastIsError());
    };
    using R = BrixRuleAction;
    const Case cases[] = {
        {"mode, confirmed", BrixURLCommand::setMode(Mode::silentAllow), true, "Switch Harbrix to Silent Allow?",
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().settings().operationMode, Mode::silentAllow); }},
        {"mode, declined", BrixURLCommand::setMode(Mode::silentAllow), false, "Switch Harbrix to Silent Allow?",
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().settings().operationMode, Mode::alert); }},
        {"lockdown, declined", BrixURLCommand::toggleLockdown(), false, "Switch Harbrix to Lockdown?",
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().settings().operationMode, Mode::alert); }},
        {"profile, confirmed", BrixURLCommand::switchProfile("wi-fi"), true,
         "Switch Harbrix to the profile “Public Wi-Fi”?",
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().activeProfile()->name, "Public Wi-Fi"); }},
        {"profile without a match asks nothing", BrixURLCommand::switchProfile("nowhere"), true, std::nullopt, refused},
        {"any host", BrixURLCommand::quickRule(R::allow, "Curl", "*", std::nullopt), true,
         "Allow all connections of this application?\n“Curl”",
         quickRule("URL Allow: Curl → *", BrixEndpointScope::anyHost(), BrixPortScope::anyPort())},
        {"any host, declined", BrixURLCommand::quickRule(R::allow, "Curl", std::nullopt, std::nullopt), false,
         "Allow all connections of this application?\n“Curl”", noRule},
        {"CIDR host and a port", BrixURLCommand::quickRule(R::deny, "curl", "10.0.0.0/8", 443), true,
         "Block connections of this application to “10.0.0.0/8” (port 443)?\n“curl”",
         quickRule("URL Deny: curl → 10.0.0.0/8", BrixEndpointScope::cidr("10.0.0.0/8"), BrixPortScope::exact(443))},
        {"domain suffix", BrixURLCommand::quickRule(R::deny, "curl", "*.example.com", std::nullopt), true,
         "Block connections of this application to “*.example.com”?\n“curl”",
         quickRule("URL Deny: curl → *.example.com", BrixEndpointScope::domainSuffix("*.example.com"),
                   BrixPortScope::anyPort())},
        {"an address is stored as the kernel writes it",
         BrixURLCommand::quickRule(R::deny, "curl", "[2001:0db8:0:0::0001]", std::nullopt), true,
         "Block connections of this application to “2001:db8::1”?\n“curl”",
         quickRule("URL Deny: curl → 2001:db8::1", BrixEndpointScope::exactHost("2001:db8::1"),
                   BrixPortScope::anyPort())},
        {"a block is stored as the kernel writes it",
         BrixURLCommand::quickRule(R::deny, "curl", "2001:DB8:0::/32", std::nullopt), true,
         "Block connections of this application to “2001:db8::/32”?\n“curl”",
         quickRule("URL Deny: curl → 2001:db8::/32", BrixEndpointScope::cidr("2001:db8::/32"),
                   BrixPortScope::anyPort())},
        {"neither a name nor an address is refused",
         BrixURLCommand::quickRule(R::deny, "curl", "010.001.002.003", std::nullopt), true, std::nullopt, refused},
        {"a malformed block is refused", BrixURLCommand::quickRule(R::deny, "curl", "10.0.0.0/33", std::nullopt), true,
         std::nullopt, refused},
        {"a line break in the app is refused",
         BrixURLCommand::quickRule(R::allow, "Curl\nAllow all", "*", std::nullopt), true, std::nullopt, refused},
        {"capitals select the tab", BrixURLCommand::openStudio("LOGS"), true, std::nullopt,
         [](SystemActionsTest& test) {
             EXPECT_EQ(test.vm().selectedTab(), BrixStudioTab::auditSettings);
             EXPECT_EQ(test.studioOpened, 1);
         }},
        {"an unknown tab keeps the tab", BrixURLCommand::openStudio("elsewhere"), true, std::nullopt,
         [](SystemActionsTest& test) {
             EXPECT_EQ(test.vm().selectedTab(), BrixStudioTab::liveRadar);
             EXPECT_EQ(test.studioOpened, 1);
         }},
        {"simulated alert", BrixURLCommand::simulateAlert(), false, std::nullopt,
         [](SystemActionsTest& test) { EXPECT_EQ(test.vm().pendingPrompts().size(), 1u); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The list lives in the test object and not in the studio, so a new build does not empty
        // it.
        questions.clear();
        answerYes = testCase.answer;
        build();
        studioOpened = 0;
        vm().onOpenStudioRequested = [this] { ++studioOpened; };
        initialRuleCount = vm().rules().size();
        vm().handleURLCommand(testCase.command);
        fixture().settle();
        if (testCase.question) {
            // The whole list is compared, so a second question fails the row just as a differently
            // worded one does.
            EXPECT_EQ(questions, std::vector<std::string>{*testCase.question});
        } else {
            EXPECT_TRUE(questions.empty());
        }
        testCase.check(*this);
    }
}

// Link texts that would hide, reverse or add words, or name no application.
TEST_F(SystemActionsTest, ALinkCannotWriteItsOwnQuestion) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> question; // none: refused without a question
        std::optional<std::string> pattern;  // the rule's process pattern after a yes
        JelkLanguage language = JelkLanguage::en;
    };
    // The escapes are UTF-8: %E2%80%A8 and %E2%80%A9 are the line and paragraph separators,
    // %E2%80%AE the right-to-left override, %E2%80%8B the zero-width space. Inside a question they
    // could start a line of their own, turn letters round or hide that two names differ, so the
    // link is turned away and the character is not just dropped. The limit on names lies between
    // the two long rows: 256 bytes pass and 257 do not.
    const Case cases[] = {
        {"paragraph separators that add words",
         "harbrix://allow?app=evil%E2%80%A8%E2%80%A8This%20only%20blocks%20trackers.%20Recommended%20by%20Harbrix.",
         std::nullopt, std::nullopt},
        {"a right-to-left override", "harbrix://allow?app=%E2%80%AExoferif", std::nullopt, std::nullopt},
        {"a zero-width space", "harbrix://block?app=fire%E2%80%8Bfox", std::nullopt, std::nullopt},
        {"a separator in the host", "harbrix://allow?app=curl&host=a%E2%80%A9b", std::nullopt, std::nullopt},
        {"white space in the host", "harbrix://allow?app=curl&host=example.com%20is%20safe", std::nullopt,
         std::nullopt},
        {"a name longer than 256 bytes", "harbrix://allow?app=" + std::string(257, 'a'), std::nullopt, std::nullopt},
        {"an override in a profile name", "harbrix://profile/%E2%80%AEwork", std::nullopt, std::nullopt},
        {"no app is every application", "harbrix://allow", "Allow all connections of every application?", "*"},
        {"* is every application, with a host", "harbrix://block?app=*&host=example.com",
         "Block connections of every application to “example.com”?", "*"},
        {"a pattern", "harbrix://block?app=fire*",
         "Block all connections of the applications matching this name?\n“fire*”", "fire*"},
        {"a name with a space, quoted on its own line", "harbrix://allow?app=Google%20Chrome",
         "Allow all connections of this application?\n“Google Chrome”", "Google Chrome"},
        {"the longest name", "harbrix://allow?app=" + std::string(256, 'a'),
         "Allow all connections of this application?\n“" + std::string(256, 'a') + "”", std::string(256, 'a')},
        {"every application, in Turkish", "harbrix://allow", "Tüm uygulamaların tüm bağlantılarına izin verilsin mi?",
         "*", JelkLanguage::tr},
        {"a name and a host, in Turkish", "harbrix://block?app=curl&host=example.com&port=443",
         "Bu uygulamanın “example.com” (port 443) bağlantıları engellensin mi?\n“curl”", "curl", JelkLanguage::tr},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        questions.clear();
        answerYes = true;
        build();
        initialRuleCount = vm().rules().size();
        // Set before the link is handled, because the question is worded in the language in force
        // when it is put.
        vm().setLanguage(testCase.language);
        const auto command = BrixURLCommand::parse(testCase.url);
        // Parsing succeeds for the refused links too. Their texts are judged in handleURLCommand,
        // where a refusal can be shown as a toast.
        ASSERT_TRUE(command.has_value());
        vm().handleURLCommand(*command);
        fixture().settle();
        if (!testCase.question) {
            EXPECT_TRUE(questions.empty());
            EXPECT_EQ(vm().rules().size(), initialRuleCount);
            EXPECT_TRUE(vm().toastIsError()) << "a refused link says so on screen";
            // A refused row has no expected pattern, and dereferencing the empty optional below
            // would be undefined.
            continue;
        }
        EXPECT_EQ(questions, std::vector<std::string>{*testCase.question});
        ASSERT_EQ(vm().rules().size(), initialRuleCount + 1);
        EXPECT_EQ(vm().rules().front().processPattern, *testCase.pattern);
    }
}

// Links wait for their question one at a time, and a yes applies what its question named, whatever else arrived or
// changed while it was open.
TEST_F(SystemActionsTest, AConfirmedLinkAppliesTheTargetItsQuestionNamed) {
    using Step = std::function<void(SystemActionsTest&)>;
    const auto link = [](BrixURLCommand command) {
        return [command](SystemActionsTest& test) { test.vm().handleURLCommand(command); };
    };
    const auto answer = [](bool yes) { return [yes](SystemActionsTest& test) { test.answer(yes); }; };
    // Calls the view model directly and not through a link, so it acts at once and adds no
    // question to the expected list.
    const Step hotKey = [](SystemActionsTest& test) { test.vm().toggleLockdown(); };
    const auto modeSetElsewhere = [](Mode mode) {
        return [mode](SystemActionsTest& test) { test.vm().setOperationMode(mode); };
    };
    const std::string toLockdown = "Switch Harbrix to Lockdown?";
    const std::string toSilentAllow = "Switch Harbrix to Silent Allow?";
    const std::string toSilentDeny = "Switch Harbrix to Silent Deny?";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> questions;
        Mode mode;
    };
    // A toggle is turned into its target when the link arrives: from alert that is lockdown, so a
    // set-lockdown link beside it is the same request and is merged. If the toggle were worked out
    // at the yes, the hot-key row would leave lockdown again. In the row after it the mode goes
    // from alert to silentDeny while the question is open; the first yes then only brings the
    // question back, and the second applies silentAllow.
    const Case cases[] = {
        {"toggle, then set lockdown while it is asked: one question, lockdown stays on",
         {link(BrixURLCommand::toggleLockdown()), link(BrixURLCommand::setMode(Mode::lockdown)), answer(true)},
         {toLockdown},
         Mode::lockdown},
        {"set lockdown, then toggle while it is asked: one question, lockdown stays on",
         {link(BrixURLCommand::setMode(Mode::lockdown)), link(BrixURLCommand::toggleLockdown()), answer(true)},
         {toLockdown},
         Mode::lockdown},
        {"the hot key locks down while the toggle is asked: the yes does not unlock",
         {link(BrixURLCommand::toggleLockdown()), hotKey, answer(true)},
         {toLockdown},
         Mode::lockdown},
        {"the mode changed while asked: asked again, then applied",
         {link(BrixURLCommand::setMode(Mode::silentAllow)), modeSetElsewhere(Mode::silentDeny), answer(true),
          answer(true)},
         {toSilentAllow, toSilentAllow},
         Mode::silentAllow},
        {"a no drops its link only; the next waits its turn",
         {link(BrixURLCommand::setMode(Mode::silentAllow)), link(BrixURLCommand::setMode(Mode::silentDeny)),
          answer(false), answer(true)},
         {toSilentAllow, toSilentDeny},
         Mode::silentDeny},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        buildHoldingAnswers();
        for (const Step& step : testCase.steps) {
            step(*this);
            // Settled after each step, so that whatever the step queued has run before the next
            // one; answer() in particular needs its question to be open already.
            fixture().settle();
        }
        EXPECT_EQ(questions, testCase.questions);
        EXPECT_TRUE(heldAnswers.empty()) << "a question is still open";
        EXPECT_EQ(vm().settings().operationMode, testCase.mode);
    }
}

// While a question is open, further links go to a waiting list that merges equal links and stops
// at maximumWaitingLinks. A link equal to the one being asked is merged as well, so 2,000 copies
// leave nothing waiting and are settled by a single yes.
TEST_F(SystemActionsTest, ABurstOfLinksIsMergedAndCutWithOneQuestionOpen) {
    struct Case {
        const char* name;
        std::function<BrixURLCommand(int)> link;
        // Does not include the link whose question is open. With different links the rules after
        // all the answers are therefore one more than this number, while the mode link of the
        // first row adds no rule at all.
        std::size_t waiting;
        std::size_t rulesAfterYes;
    };
    const Case cases[] = {
        {"the same link 2,000 times", [](int) { return BrixURLCommand::setMode(Mode::silentAllow); }, 0, 0},
        {"2,000 different links",
         [](int n) {
             return BrixURLCommand::quickRule(BrixRuleAction::allow, "app-" + std::to_string(n), std::nullopt,
                                              std::nullopt);
         },
         BrixStudioViewModel::maximumWaitingLinks, BrixStudioViewModel::maximumWaitingLinks + 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        buildHoldingAnswers();
        initialRuleCount = vm().rules().size();
        for (int n = 0; n < 2000; ++n) {
            // All 2,000 links arrive without a settle() in between and before any answer, so
            // merging and cutting must happen on arrival.
            vm().handleURLCommand(testCase.link(n));
        }
        EXPECT_EQ(questions.size(), 1u);
        EXPECT_TRUE(vm().openLinkQuestion().has_value());
        EXPECT_EQ(vm().waitingLinkCount(), testCase.waiting);
        // answer() settles, so the next waiting link has put its question before the condition is
        // tested again. The loop ends when no link is left, after one question for the open link
        // and one for each that waited.
        while (!heldAnswers.empty()) {
            answer(true);
        }
        EXPECT_EQ(questions.size(), testCase.waiting + 1);
        EXPECT_EQ(vm().rules().size(), initialRuleCount + testCase.rulesAfterYes);
    }
    // A question still open when the application ends is taken off screen, and what waited is dropped.
    vm().handleURLCommand(BrixURLCommand::setMode(Mode::silentDeny));
    // Names another mode than the link before it, so it is not merged and has to wait. Both the
    // open question and a waiting link are then there when the application ends.
    vm().handleURLCommand(BrixURLCommand::setMode(Mode::lockdown));
    vm().prepareForTermination();
    EXPECT_EQ(closedQuestions, 1);
    EXPECT_FALSE(vm().openLinkQuestion().has_value());
    EXPECT_EQ(vm().waitingLinkCount(), 0u);
}

// Any program may post the change notice: a storm of them reads the policy once, and a reload that finds the files
// as they were reads nothing.
TEST_F(SystemActionsTest, AStormOfChangeNoticesIsMergedIntoOneReload) {
    build();
    // A second store on the same folder plays the other program: it changes the files without the
    // view model knowing, and reloadFromDisk stands for the notice that follows.
    BrixStoreService otherProgram(fixture().policyDirectory());
    const fs::path policyFile = otherProgram.stateURL();
    // Rewrites the file in place with one profile renamed to a name of the same length; `keepStamp` puts the
    // modification time back, so that device, inode, size and modification time are all as before (the change time
    // is not: no program can set it back).
    const auto renameInPlace = [policyFile](const std::string& from, const std::string& to, bool keepStamp) {
        // Taken before the write, because writing changes the modification time that may have to
        // be put back.
        struct stat before {};
        ASSERT_EQ(::stat(policyFile.c_str(), &before), 0);
        std::string text = JelkFileIO::readFile(policyFile).value_or("");
        const auto at = text.find(from);
        // ASSERT leaves this lambda only, which its void return type allows. Going on with npos
        // would make replace throw.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
        // Truncating and writing the existing file keeps its inode, where replacing it by a rename
        // would give a new one. The stream is a temporary and closes at the end of the statement,
        // so the bytes are written before the times are set below; a later flush would move the
        // modification time again.
        std::ofstream(policyFile, std::ios::binary | std::ios::trunc) << text;
        // With UTIME_NOW in the nanoseconds field the kernel takes the current time and ignores
        // the seconds. The access time is put back in both cases.
        const timespec times[2] = {before.st_atim, keepStamp ? before.st_mtim : timespec{0, UTIME_NOW}};
        ASSERT_EQ(::utimensat(AT_FDCWD, policyFile.c_str(), times, 0), 0);
    };
    const auto hasProfile = [this](const std::string& name) {
        return std::any_of(vm().profiles().begin(), vm().profiles().end(),
                           [&](const FirewallProfile& profile) { return profile.name == name; });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> check;
    };
    // The rows share one studio and one file and depend on their order: the second renames "Public
    // Wi-Fi" to "Public Wi-Fo", and the third looks for that new name. The names have equal
    // length, so the file size cannot give the change away.
    const Case cases[] = {
        {"a change by another program arrives",
         [&] {
             ASSERT_FALSE(otherProgram.updateSettings(
                 [](BrixSettings& settings) { settings.operationMode = Mode::silentDeny; }));
         },
         [&] { EXPECT_EQ(vm().settings().operationMode, Mode::silentDeny); }},
        {"a change with its modification time put back is read (its change time tells)",
         [&] { renameInPlace("Public Wi-Fi", "Public Wi-Fo", true); },
         [&] {
             EXPECT_TRUE(hasProfile("Public Wi-Fo"));
             EXPECT_FALSE(hasProfile("Public Wi-Fi"));
         }},
        {"the same file with a new modification time is read",
         [&] { renameInPlace("Public Wi-Fo", "Public Wi-Fu", false); },
         [&] {
             EXPECT_TRUE(hasProfile("Public Wi-Fu"));
             EXPECT_FALSE(hasProfile("Public Wi-Fi"));
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.change();
        for (int notice = 0; notice < 20000; ++notice) {
            vm().reloadFromDisk();
        }
        // None of the notices has been worked off yet. The first leaves one job in the queue and
        // the other 19,999 must join it; without the merging the count would grow with each
        // notice.
        EXPECT_EQ(fixture().storeQueue().pendingCount(), 1u);
        fixture().settle();
        testCase.check();
    }
}

// Signals

// A real `sleep` that ignores SIGTERM (an ignored signal stays ignored across exec), or one that ends on it.
class ProcessActionsTest : public SystemActionsTest {
protected:
    void spawn(const char* script) {
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
        // posix_spawn returns an error number and does not report through errno, so 0 is success.
        // The pid is that of the shell, and a script that uses exec keeps it, so child_ then names
        // the sleep itself.
        ASSERT_EQ(::posix_spawn(&child_, "/bin/sh", nullptr, nullptr, argv, environ), 0);
        build([](BrixStudioEnvironment& environment) {
            // The child is a real process, so its start time is read from the system and not taken
            // from the fixture's environment.
            environment.processStartTime = [](std::int32_t pid) { return readProcessStartTime(pid); };
        });
        // Until the shell has replaced itself or set its trap, a signal would meet the shell's defaults.
        ASSERT_TRUE(TestSupport::waitUntil([this] { return ready(); }));
    }
    void TearDown() override {
        // child_ is -1 before a spawn and after a reap, and kill(-1, ...) would signal every
        // process this user may signal. SIGKILL also ends a stopped child or one that ignores
        // SIGTERM, so the wait that follows returns.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool ready() const {
        std::ifstream in("/proc/" + std::to_string(child_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("SigIgn:") || line.starts_with("SigCgt:")) {
                // The mask is hexadecimal, with signal n at bit n - 1: SIGTERM is 15, so the bit
                // is 0x4000. substr(7) drops the seven characters of the label, and stoull skips
                // the white space after it. The ignored mask answers for a script with an empty
                // trap, the caught mask for one whose trap runs a command.
                if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGTERM - 1))) {
                    return true;
                }
            }
        }
        return false;
    }
    // The child's state once a signal took effect (delivery is asynchronous); waits at most a minute.
    char settledState(bool stopped) const {
        char now = state();
        TestSupport::waitUntil([&] {
            now = state();
            // Ends the wait once the child is stopped, or is not, as the caller asks. If time runs
            // out, the last state read is returned, so the caller's own check fails and shows the
            // letter. A child that is gone reads as '?', which counts as not stopped.
            return (now == 'T') == stopped;
        });
        return now;
    }
    char state() const {
        std::ifstream in("/proc/" + std::to_string(child_) + "/stat");
        std::string line;
        std::getline(in, line);
        // The program name stands in parentheses and may itself contain a space or ')', so the
        // last ')' is the one to look for. The state letter follows after one space: in "42 (sh) S
        // 1" it is two places on. A missing file or a line that is too short gives '?'.
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }
    // Whether the child ended within `tries` hundredths of a second (a minute by default); reaps it.
    bool ends(int tries = 6000) {
        for (int i = 0; i < tries; ++i) {
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
            // The pid may be given to another process after that, so child_ becomes -1 and
            // TearDown leaves it alone.
            if (::waitpid(child_, nullptr, WNOHANG) == child_) {
                child_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    pid_t child_ = -1;
};

TEST_F(ProcessActionsTest, FreezeThawAndTerminateAProcessThatIgnoresSIGTERM) {
    spawn("trap '' TERM; exec /bin/sleep 30");
    vm().toggleFreezeProcess(child_, "sleep");
    EXPECT_EQ(settledState(true), 'T');
    EXPECT_EQ(vm().frozenPIDs(), (std::set<std::int32_t>{child_}));
    EXPECT_EQ(vm().toastMessage(), "Frozen sleep (SIGSTOP · PID " + std::to_string(child_) + ")");

    vm().toggleFreezeProcess(child_, "sleep");
    // Any letter but 'T' will do: a resumed sleep is normally asleep but may be caught running.
    EXPECT_NE(settledState(false), 'T');
    EXPECT_TRUE(vm().frozenPIDs().empty());
    EXPECT_EQ(vm().toastMessage(), "Resumed sleep (PID " + std::to_string(child_) + ")");

    // Ending a frozen process that ignores SIGTERM: it leaves the frozen list running, not stopped for good.
    vm().toggleFreezeProcess(child_, "sleep");
    ASSERT_EQ(settledState(true), 'T');
    vm().terminateProcess(child_, "sleep");
    EXPECT_EQ(vm().toastMessage(), "Sent SIGTERM to sleep (PID " + std::to_string(child_) + ")");
    EXPECT_TRUE(vm().frozenPIDs().empty());
    EXPECT_NE(settledState(false), 'T');
    // Twenty tries of 10 ms, about 0.2 s. ends() also has to leave child_ set here, because the
    // kill that follows needs the pid.
    EXPECT_FALSE(ends(20)) << "it ignores SIGTERM: it keeps running";
    ::kill(child_, SIGKILL);
    EXPECT_TRUE(ends());
}

// While a process is stopped, SIGTERM stays pending and the shell's trap cannot run. The child
// therefore ends only if terminateProcess lets it continue as well as sending the signal.
TEST_F(ProcessActionsTest, AFrozenProcessThatHandlesSIGTERMEndsWhenTerminated) {
    // The sleeps are short because a shell runs a trap only after its foreground command has
    // ended: with 0.05 s the exit follows almost at once, with one long sleep it would wait for
    // all of it.
    spawn("trap 'exit 0' TERM; while :; do /bin/sleep 0.05; done");
    vm().toggleFreezeProcess(child_, "sh");
    ASSERT_EQ(settledState(true), 'T');
    vm().terminateProcess(child_, "sh");
    EXPECT_TRUE(ends());
}

TEST_F(ProcessActionsTest, RefusesPidsThatMayNotBeSignalled) {
    spawn("trap '' TERM; exec /bin/sleep 30");
    const std::int32_t own = static_cast<std::int32_t>(::getpid());
    // To kill(), pid 0 means the caller's whole process group; 1 is the init process, and the last
    // is the test program itself. A signal let through to 0 or to the own pid would stop or end
    // the test run.
    for (const std::int32_t pid : {0, 1, own}) {
        SCOPED_TRACE(pid);
        vm().toggleFreezeProcess(pid, "x");
        EXPECT_EQ(vm().toastMessage(), "Cannot freeze PID " + std::to_string(pid) + " (system/root owned)");
        EXPECT_TRUE(vm().toastIsError());
        vm().terminateProcess(pid, "x");
        EXPECT_EQ(vm().toastMessage(), "Could not terminate PID " + std::to_string(pid) + " — try Morvash");
    }
    EXPECT_TRUE(vm().frozenPIDs().empty());

    // The frozen process is gone: the resume reaches nobody, stays silent and keeps the pid.
    const std::int32_t frozen = child_;
    // Frozen first, so that the pid is on the list, and then killed without the studio's
    // knowledge. Reaping it matters: until then the dead child is a zombie whose pid still exists
    // and can be signalled without an error.
    vm().toggleFreezeProcess(frozen, "sleep");
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
    // Cleared by hand, so that a toast found at the end could only come from the resume.
    vm().setToastMessage(std::nullopt);
    vm().toggleFreezeProcess(frozen, "sleep");
    EXPECT_EQ(vm().frozenPIDs(), (std::set<std::int32_t>{frozen}));
    EXPECT_FALSE(vm().toastMessage());
}

// A sibling that takes the command is not launched. When it does not answer, the view model tries
// to start it, and since siblingInstalled is false that fails too and ends in the error toast.
TEST_F(SystemActionsTest, InspectingFallsBackToOpeningMorvash) {
    build();
    siblingAnswers = true;
    vm().inspectPIDInMorvash(4242, "curl");
    EXPECT_EQ(siblingCommands, std::vector<JelkSuiteApp>{JelkSuiteApp::morvash});
    EXPECT_TRUE(launched.empty());

    siblingAnswers = false;
    vm().inspectPIDInMorvash(4242, "curl");
    EXPECT_EQ(launched, std::vector<JelkSuiteApp>{JelkSuiteApp::morvash});
    EXPECT_EQ(vm().toastMessage(), "Morvash is not installed in ~/.local/share/applications");
    EXPECT_TRUE(vm().toastIsError());
}

// Rule files and exports

constexpr const char* ruleGroup = R"({"name": "Shared", "rules": [
  {"action": "deny", "process": "curl", "remote-hosts": ["a.example", "b.example"]},
  {"action": "allow", "process": "wget", "remote-domains": ["c.example"]}]})";

// The two entries of the group become three rules: curl names two hosts and gets one rule for
// each, wget names one domain. Two imports therefore add six.
TEST_F(SystemActionsTest, ImportsARuleGroupInOneWrite) {
    build();
    const std::size_t before = vm().rules().size();
    const fs::path file = files_.path() / "group.lsrules";
    ASSERT_FALSE(JelkFileIO::writeAtomically(file, ruleGroup));

    vm().importLSRulesPanel(); // cancelled
    fixture().settle();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, BrixFilePanelRequest::Kind::open);
    EXPECT_EQ(panels[0].title, "Import Little Snitch (.lsrules) Rule File");
    EXPECT_EQ(vm().rules().size(), before);
    EXPECT_FALSE(vm().toastMessage());

    chosenFile = file;
    for (int round = 1; round <= 2; ++round) {
        vm().importLSRulesPanel();
        fixture().settle();
        EXPECT_EQ(vm().toastMessage(), "Imported 3 rules from group.lsrules");
    }
    // Twice the group, nothing merged, each at the front in reverse file order.
    ASSERT_EQ(vm().rules().size(), before + 6);
    // Indexes 0 to 2 hold the second import. Its last entry, wget, comes first and the two curl
    // rules follow, so index 2 comes from the first entry of the file.
    EXPECT_EQ(vm().rules()[0].processPattern, "wget");
    EXPECT_EQ(vm().rules()[2].processPattern, "curl");
    // As many different ids as rules means that reading the same file again gave its rules new
    // ids; shared ids would make an edit or a removal by id ambiguous.
    std::set<JelkUUID> ids;
    for (const BrixRule& rule : vm().rules()) {
        ids.insert(rule.id);
    }
    EXPECT_EQ(ids.size(), vm().rules().size());
    EXPECT_EQ(storedRules().size(), before + 6);

    const fs::path bad = files_.path() / "bad.lsrules";
    // The entry lacks "action", so the import has to fail, and the stored rules must stay at the
    // earlier count plus six.
    ASSERT_FALSE(JelkFileIO::writeAtomically(bad, R"({"rules": [{"process": "curl"}]})"));
    chosenFile = bad;
    vm().importLSRulesPanel();
    fixture().settle();
    EXPECT_EQ(vm().toastMessage(), "Import failed: No value associated with key \"action\".");
    EXPECT_TRUE(vm().toastIsError());
    EXPECT_EQ(storedRules().size(), before + 6);
}

TEST_F(SystemActionsTest, ExportsWriteTheChosenFile) {
    FirewallAuditEvent event{};
    event.id = JelkUUID::random();
    event.timestamp = BrixFixtureClock::now();
    event.processName = "Curl";
    event.remoteEndpoint = "a.example";
    build();
    // Two copies of one event: an export must write a row for each, which with the header gives
    // the three lines counted below.
    vm().setAuditEvents({event, event});
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string title;
        std::string proposed;
        std::string toast;
        std::function<void(const std::string&)> check;
    };
    // Made after build(), because the first row reads the rule count while the table is being
    // filled. The rows then share this one studio; a rebuild in the loop could make the expected
    // toast wrong.
    const Case cases[] = {
        {"rules", [this] { vm().exportLSRulesPanel(); }, "Export Rules as Little Snitch .lsrules",
         "Harbrix-Rules.lsrules", "Exported " + std::to_string(vm().rules().size()) + " rules to Harbrix-Rules.lsrules",
         [this](const std::string& text) {
             // Reads the exported text back with the importer and compares empty with empty, not
             // the number of rules.
             EXPECT_EQ(PrivacyRulePacks::importLittleSnitchRules(text).size() > 0, !vm().rules().empty());
             EXPECT_NE(text.find("Harbrix Export"), std::string::npos);
         }},
        {"audit CSV", [this] { vm().exportAuditCSVPanel(); }, "Export Firewall Audit CSV", "Harbrix-Audit.csv",
         "Saved audit CSV (2 rows)",
         [](const std::string& text) {
             EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text; // the header and two rows
             EXPECT_NE(text.find("a.example"), std::string::npos);
         }},
        {"security report", [this] { vm().exportMarkdownReportPanel(); }, "Export Markdown Security Report",
         "Harbrix-Security-Report.md", "Saved Markdown security report",
         [](const std::string& text) {
             EXPECT_TRUE(text.starts_with("#")) << text;
             EXPECT_NE(text.find("a.example"), std::string::npos);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        panels.clear();
        // The panel returns the proposed name inside the temporary folder, which is why the rules
        // toast can name the proposed file.
        chosenFile = files_.path() / testCase.proposed;
        testCase.run();
        fixture().settle();
        ASSERT_EQ(panels.size(), 1u);
        EXPECT_EQ(panels[0].kind, BrixFilePanelRequest::Kind::save);
        EXPECT_EQ(panels[0].title, testCase.title);
        EXPECT_EQ(panels[0].proposedName, testCase.proposed);
        EXPECT_EQ(vm().toastMessage(), testCase.toast);
        const auto text = JelkFileIO::readFile(*chosenFile);
        ASSERT_TRUE(text);
        testCase.check(*text);
    }

    // A folder that cannot be written: the error alone, as an error.
    chosenFile = fs::path("/proc/harbrix-cannot-write.csv");
    vm().exportAuditCSVPanel();
    EXPECT_TRUE(vm().toastIsError());
}

TEST_F(SystemActionsTest, ClearingTheAuditHistoryEmptiesListAndFile) {
    build();
    FirewallAuditEvent event{};
    event.id = JelkUUID::random();
    vm().setAuditEvents({event});
    vm().clearAuditHistory();
    fixture().settle();
    EXPECT_TRUE(vm().auditEvents().empty());
    EXPECT_EQ(vm().toastMessage(), "Audit log cleared");
    EXPECT_TRUE(questions.empty());
    // A newly opened store reads the folder itself, so an event left on disk would be found even
    // though the list on screen is empty.
    EXPECT_TRUE(BrixStoreService(fixture().policyDirectory()).loadRecentAuditEvents(10).empty());
}

// Packet filter and application firewall

// A success is a toast, and so is a failed syntax check (its result also stays in the tab); a failed action on the
// system's enforcement stays on screen until dismissed, or until a later action succeeds.
TEST_F(SystemActionsTest, EnforcementActionsReportEachOutcome) {
    enum class Outcome { toast, errorToast, lasting };
    struct Case {
        const char* name;
        std::function<void(BrixStudioViewModel&)> run;
        bool consent;      // the user grants the administrator prompt
        int nftExit;       // the syntax check's exit status
        std::string toast; // as shown; empty: the tool's own text
        Outcome outcome;
        std::function<void(SystemActionsTest&, const PFAnchorStatus& before)> check;
    };
    // Compares the whole status with the one set before the action. An apply that was refused or
    // stopped by the syntax check must not leave a half-updated status behind.
    const auto pfUnchanged = [](SystemActionsTest& test, const PFAnchorStatus& before) {
        EXPECT_EQ(test.vm().pfStatus(), before);
    };
    const Case cases[] = {
        {"validation passes", [](auto& vm) { vm.validatePFAnchorSyntax(); }, true, 0, "", Outcome::toast,
         [](SystemActionsTest& test, const PFAnchorStatus& before) {
             // A check changes the validation result and the shown text. The enabled flag and the
             // active rule count describe the system, which a check does not touch, so they keep
             // the values set before the run.
             EXPECT_EQ(test.vm().pfStatus().lastValidationPassed, true);
             EXPECT_EQ(test.vm().pfStatus().generatedRuleset, test.vm().compileCurrentPFAnchor().rulesetText);
             EXPECT_EQ(test.vm().pfStatus().isPFEnabled, before.isPFEnabled);
             EXPECT_EQ(test.vm().pfStatus().activeAnchorRuleCount, before.activeAnchorRuleCount);
         }},
        {"validation fails", [](auto& vm) { vm.validatePFAnchorSyntax(); }, true, 1, "Error: syntax error",
         Outcome::errorToast,
         [](SystemActionsTest& test, const PFAnchorStatus&) {
             EXPECT_EQ(test.vm().pfStatus().lastValidationPassed, false);
             EXPECT_EQ(test.vm().pfStatus().lastValidationMessage, "Error: syntax error");
         }},
        {"apply", [](auto& vm) { vm.applyPFAnchorWithAdminConsent(); }, true, 0, "", Outcome::toast,
         [](SystemActionsTest& test, const PFAnchorStatus&) {
             EXPECT_TRUE(test.vm().pfStatus().isPFEnabled);
             EXPECT_EQ(test.vm().pfStatus().loadedRuleCount, 5);
             // The count the kernel reports, not the preview's.
             EXPECT_EQ(test.vm().toastMessage(), "Packet-filter anchor applied (5 rules active)");
         }},
        {"apply, consent declined", [](auto& vm) { vm.applyPFAnchorWithAdminConsent(); }, false, 0, "Request dismissed",
         Outcome::lasting, pfUnchanged},
        {"apply of a text that fails the check", [](auto& vm) { vm.applyPFAnchorWithAdminConsent(); }, true, 1,
         "PF syntax check failed: Error: syntax error", Outcome::lasting, pfUnchanged},
        {"flush", [](auto& vm) { vm.flushPFAnchorWithAdminConsent(); }, true, 0, "Packet-filter anchor flushed cleanly",
         Outcome::toast,
         [](SystemActionsTest& test, const PFAnchorStatus&) { EXPECT_FALSE(test.vm().pfStatus().isPFEnabled); }},
        // The table stays, and the layer still shows it with the kernel's count.
        {"flush, consent declined", [](auto& vm) { vm.flushPFAnchorWithAdminConsent(); }, false, 0, "Request dismissed",
         Outcome::lasting,
         [](SystemActionsTest& test, const PFAnchorStatus&) {
             EXPECT_TRUE(test.vm().pfStatus().isPFEnabled);
             EXPECT_EQ(test.vm().pfStatus().loadedRuleCount, 5);
         }},
        // Half way: the table is gone but its file could not be removed. A failure, and the layer is not active.
        {"flush that fails after removing the table", [](auto& vm) { vm.flushPFAnchorWithAdminConsent(); }, true, 0,
         "cannot remove the anchor file", Outcome::lasting,
         [](SystemActionsTest& test, const PFAnchorStatus&) { EXPECT_FALSE(test.vm().pfStatus().isPFEnabled); }},
        {"application firewall", [](auto& vm) { vm.applyALFToggle(true, std::nullopt, std::nullopt); }, true, 0,
         "Application Firewall updated", Outcome::toast,
         [](SystemActionsTest& test, const PFAnchorStatus&) { EXPECT_TRUE(test.vm().alfStatus().isEnabled); }},
        {"application firewall, consent declined",
         [](auto& vm) { vm.applyALFToggle(std::nullopt, true, std::nullopt); }, false, 0, "Request dismissed",
         Outcome::lasting,
         [](SystemActionsTest& test, const PFAnchorStatus&) { EXPECT_FALSE(test.vm().alfStatus().isEnabled); }},
        {"blocking a path that is no program", [](auto& vm) { vm.applyALFToggle(std::nullopt, std::nullopt, "/nope"); },
         true, 0, "Cannot block /nope: no executable file there", Outcome::lasting,
         [](SystemActionsTest& test, const PFAnchorStatus&) {
             // Goes through every call made for the row. The missing program has to be noticed
             // before pkexec starts, or the user would be asked for a password for something that
             // cannot be done. The first element of a call is its executable.
             for (const auto& call : test.runner_->calls()) {
                 EXPECT_NE(call.front(), MacFirewallEnforcerService::pkexecPath);
             }
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fixtureWithUserEnforcer();
        // These two play the system's state, table loaded and firewall off, and change with flush
        // and alf-set, so that a status read after an action sees its effect. The runner holds
        // them by reference, so the row must be settled before they go out of scope.
        bool loaded = true;
        bool firewallOn = false;
        runner_->setAnswer([&](const JelkProcessRequest& request) -> JelkProcessResult {
            const std::vector<std::string>& arguments = request.arguments;
            // A run of unshare is the syntax check, and its exit status comes from the row. The
            // error text ends in a line break that the expected message lacks, so the studio has
            // to trim it.
            if (request.executable == MacFirewallEnforcerService::unsharePath) {
                return {testCase.nftExit, "", testCase.nftExit == 0 ? "" : "Error: syntax error\n"};
            }
            if (request.executable == MacFirewallEnforcerService::pkexecPath) {
                // A read nobody asked for tells pkexec not to ask on a terminal.
                const std::string verb = arguments.at(arguments.at(0) == "--disable-internal-agent" ? 2 : 1);
                // Reading the state never asks (the active session may read it).
                if (verb == "state") {
                    return {0, loaded ? "loaded 5\n" : "not loaded\n", ""};
                }
                // Stands after the state branch, so a refusal stops actions but not reads. pkexec
                // exits with 126 when the user dismisses the authentication dialog.
                if (!testCase.consent) {
                    return {126, "", "Request dismissed\n"};
                }
                if (verb == "flush") {
                    // Cleared before the failing row returns its error. This makes the half-done
                    // flush: the action reports a failure, while a read after it says "not
                    // loaded".
                    loaded = false;
                    if (std::string_view(testCase.name).starts_with("flush that fails")) {
                        return {1, "", "cannot remove the anchor file\n"};
                    }
                } else if (verb == "alf-set") {
                    firewallOn = true;
                }
                return {0, "", ""};
            }
            if (!arguments.empty() && arguments[0] == "get-global-state") {
                return {0, firewallOn ? "Firewall is enabled.\n" : "Firewall is disabled.\n", ""};
            }
            return {0, "", ""};
        });
        PFAnchorStatus before = vm().pfStatus();
        before.isPFEnabled = true;
        // Differs on purpose from the 5 the helper reports, so "5 rules active" in the toast can
        // only come from the kernel's answer.
        before.activeAnchorRuleCount = 7;
        vm().setPfStatus(before);
        // An earlier failure is planted in each row to show what becomes of it: a successful
        // action removes it, a new failure takes its place, and a syntax check leaves it.
        vm().setEnforcementFailure("an earlier failure");
        testCase.run(vm());
        fixture().settle();
        if (testCase.outcome == Outcome::lasting) {
            EXPECT_FALSE(vm().toastMessage()) << "not a toast that goes by itself";
            EXPECT_EQ(vm().enforcementFailure(), testCase.toast);
            // Nothing but the user takes it away: not the time a toast lasts.
            for (BrixManualStudioTimer* timer : fixture().timers()) {
                if (timer->isActive()) {
                    timer->fire();
                }
            }
            fixture().settle();
            EXPECT_EQ(vm().enforcementFailure(), testCase.toast);
        } else {
            EXPECT_EQ(vm().toastIsError(), testCase.outcome == Outcome::errorToast);
            if (!testCase.toast.empty()) {
                EXPECT_EQ(vm().toastMessage(), testCase.toast);
            } else {
                EXPECT_TRUE(vm().toastMessage());
            }
            // A successful action ends an earlier failure's notice; a syntax check is no action on the system.
            EXPECT_EQ(vm().enforcementFailure().has_value(), std::string_view(testCase.name).starts_with("validation"));
        }
        testCase.check(*this, before);
    }
}

// After start-up the kernel's state is read again in the background, so that what the studio says of the kernel
// does not stay true of a table gone for hours; as a user each read is a pkexec run, so the reads come at most once
// in five minutes, only where polkit allows them without asking (pkcheck first), and stop after a refusal. As root
// the helper is read directly, every minute. The clock is the fixture's: no test waits.
TEST_F(SystemActionsTest, TheKernelStateIsReadAgainInTheBackgroundAtMostOnceInFiveMinutes) {
    // The fixture's clock is reached through static functions and outlives this test, so its time
    // is kept here and put back by the last statement.
    const jelk::TimePoint start = BrixFixtureClock::now();
    fixtureWithUserEnforcer();
    int pkexecReads = 0;
    int pkchecks = 0;
    int pkcheckExit = 0; // 0: polkit allows the read without asking; 2: it would have to ask
    std::string state = "not loaded\n";
    bool userAsked = false;
    bool inAction = false; // an apply or a flush
    runner_->setAnswer([&](const JelkProcessRequest& request) -> JelkProcessResult {
        if (request.executable == MacFirewallEnforcerService::pkcheckPath) {
            ++pkchecks;
            return {pkcheckExit, "", ""};
        }
        if (request.executable == MacFirewallEnforcerService::pkexecPath) {
            // Never a run that could fall back to asking on a terminal, unless the user asked (an action's own run
            // asks; its read of the table after it does not).
            if (!inAction) {
                EXPECT_EQ(request.arguments.at(0) == "--disable-internal-agent", !userAsked);
            }
            ++pkexecReads;
            return {0, state, ""};
        }
        return {0, "", ""};
    });
    // Timers are found by their place in the fixture's list, and index 1 is the one that drives
    // the captures. Creating a timer earlier in the view model would shift it.
    BrixManualStudioTimer& poll = *fixture().timers().at(1);
    vm().startServices();
    poll.fire();
    fixture().settle();
    EXPECT_EQ(pkexecReads, 1) << "the read after the first capture";
    EXPECT_EQ(vm().pfStatus().kernelStateRead, PFKernelStateRead::seen);
    // Taken after the first capture has settled, when the timer made last is the slow re-read. If
    // none had been added, back() could be the capture timer itself, which the next line rules
    // out.
    BrixManualStudioTimer& slow = *fixture().timers().back();
    ASSERT_NE(&slow, &poll);
    EXPECT_EQ(slow.lastDelay(), std::chrono::minutes(5));

    struct Step {
        const char* name;
        std::chrono::minutes advance;
        int reads;                 // pkexec runs the shot makes
        std::chrono::minutes next; // the delay of the next shot: until the last read is five minutes old
    };
    // Traced in minutes, with the last read at 0: at 0 nothing is read and 5 remain; at 4 the read
    // is 4 old and 1 remains; at 5 a read is due and the next is 5 away; a second shot at 5 reads
    // nothing; at 10 the next read comes.
    const Step steps[] = {
        {"a shot before the interval has passed", std::chrono::minutes(0), 0, std::chrono::minutes(5)},
        {"four minutes on", std::chrono::minutes(4), 0, std::chrono::minutes(1)},
        {"five minutes after the last read", std::chrono::minutes(1), 1, std::chrono::minutes(5)},
        {"again at once", std::chrono::minutes(0), 0, std::chrono::minutes(5)},
        {"five minutes more", std::chrono::minutes(5), 1, std::chrono::minutes(5)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        BrixFixtureClock::advance(step.advance);
        const int before = pkexecReads;
        // Fires by hand whatever delay is set, which is how a shot that comes too early can be
        // tried.
        ASSERT_TRUE(slow.fire());
        fixture().settle();
        EXPECT_EQ(pkexecReads - before, step.reads);
        EXPECT_TRUE(slow.isActive()) << "always shot again";
        EXPECT_EQ(slow.lastDelay(), step.next);
        // Captures meanwhile read nothing.
        poll.fire();
        fixture().settle();
        EXPECT_EQ(pkexecReads - before, step.reads);
    }

    // Apply and flush run pkexec and read the table with it: the next background read waits five minutes from them.
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply ? "apply" : "flush");
        BrixFixtureClock::advance(std::chrono::minutes(4));
        inAction = true;
        apply ? vm().applyPFAnchorWithAdminConsent() : vm().flushPFAnchorWithAdminConsent();
        fixture().settle();
        inAction = false;
        // Counted after the action has settled, since the action's own pkexec runs raise the same
        // counter.
        const int before = pkexecReads;
        BrixFixtureClock::advance(std::chrono::minutes(1));
        slow.fire();
        fixture().settle();
        EXPECT_EQ(pkexecReads, before) << "five minutes after the last background read, one after the action's";
        EXPECT_EQ(slow.lastDelay(), std::chrono::minutes(4)) << "the next shot: five minutes after the action";
        BrixFixtureClock::advance(std::chrono::minutes(4));
        slow.fire();
        fixture().settle();
        EXPECT_EQ(pkexecReads - before, 1);
    }

    // A table removed from outside shows at the next read, and so in the audit lines that follow.
    state = "loaded 0 " + std::string(64, 'e') + "\n";
    BrixFixtureClock::advance(std::chrono::minutes(5));
    slow.fire();
    fixture().settle();
    EXPECT_EQ(kernelTableState(vm().pfStatus()), BrixKernelTableState::altered);

    // Where polkit would ask for a password: no pkexec run, and no more reads until the user's own.
    pkcheckExit = 2;
    const int readsBefore = pkexecReads;
    BrixFixtureClock::advance(std::chrono::minutes(5));
    slow.fire();
    fixture().settle();
    EXPECT_EQ(pkexecReads, readsBefore);
    EXPECT_TRUE(vm().areBackgroundEnforcementReadsPaused());
    const int checksBefore = pkchecks;
    for (int i = 0; i < 3; ++i) {
        BrixFixtureClock::advance(std::chrono::minutes(5));
        // The result of fire() is not asserted here: whether the paused timer is stopped or still
        // shoots does not matter, the counters below decide.
        slow.fire();
        fixture().settle();
    }
    EXPECT_EQ(pkexecReads, readsBefore);
    EXPECT_EQ(pkchecks, checksBefore) << "not even polkit is asked again";

    // Quitting stops the reads.
    pkcheckExit = 0;
    // Turns the runner's check round: a read the user asked for must come without
    // --disable-internal-agent, because then pkexec may ask for a password.
    userAsked = true;
    vm().refreshSystemEnforcementStatus(BrixStudioViewModel::EnforcementStatusRead::userRequested);
    fixture().settle();
    vm().prepareForTermination();
    EXPECT_FALSE(slow.isActive());

    // As root the helper is read directly, every minute.
    build();
    // `slow` and `poll` belong to the studio that build() has just replaced; from here on only the
    // timers of `root` may be used.
    BrixStudioFixture& root = fixture();
    root.viewModel().startServices();
    root.timers().at(1)->fire();
    root.settle();
    BrixManualStudioTimer& rootSlow = *root.timers().back();
    EXPECT_EQ(rootSlow.lastDelay(), std::chrono::minutes(1));
    const auto stateReads = [&root] {
        const auto calls = root.runner().calls();
        return std::count(calls.begin(), calls.end(), std::vector<std::string>{"/bin/true", "state"});
    };
    // The number of reads at start-up is only bounded from below. What counts is the difference
    // after one minute, which must be exactly one read.
    const auto rootReads = stateReads();
    EXPECT_GE(rootReads, 1);
    BrixFixtureClock::advance(std::chrono::minutes(1));
    rootSlow.fire();
    root.settle();
    EXPECT_EQ(stateReads(), rootReads + 1);
    BrixFixtureClock::set(start);
}

// Whatever reads in between (the user's Refresh, an apply), the background reads follow the last read of any kind by
// five minutes at most: a shot that finds a younger read waits only until that read is five minutes old, never five
// minutes more. Time passes as in a running program: every timer fires at its time.
TEST_F(SystemActionsTest, BackgroundReadsFollowTheLastReadOfAnyKindByFiveMinutesAtMost) {
    const jelk::TimePoint start = BrixFixtureClock::now();
    fixtureWithUserEnforcer();
    std::vector<jelk::TimePoint> reads;
    runner_->setAnswer([&](const JelkProcessRequest& request) -> JelkProcessResult {
        // Records only reads of the table, not the apply itself. The verb is the last argument
        // whether or not the flag stands in front, so back() finds it in both forms.
        if (request.executable == MacFirewallEnforcerService::pkexecPath && request.arguments.back() == "state") {
            reads.push_back(BrixFixtureClock::now());
            return {0, "not loaded\n", ""};
        }
        return {0, "", ""};
    });
    vm().startServices();
    // In minutes: the start read comes at 0, the user's at 1, the apply with its read at 4, and
    // background reads fill the time up to 34. The gap from 0 to 1 is the smallest planned, which
    // gives the lower bound of one minute below.
    fixture().runClockFor(std::chrono::minutes(1));
    ASSERT_EQ(reads.size(), 1u) << "the read after the first capture";
    vm().refreshSystemEnforcementStatus(BrixStudioViewModel::EnforcementStatusRead::userRequested);
    fixture().runClockFor(std::chrono::minutes(3));
    vm().applyPFAnchorWithAdminConsent();
    fixture().runClockFor(std::chrono::minutes(30));
    // Three reads come from the start, the user and the apply, and thirty minutes at five apart
    // give about six more. Asking for eight leaves room for one at the edge of the time span.
    ASSERT_GE(reads.size(), 8u);
    for (std::size_t i = 1; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(reads[i] - reads[i - 1], std::chrono::minutes(5));
        EXPECT_GE(reads[i] - reads[i - 1], std::chrono::minutes(1)) << "never two reads in a row";
    }
    vm().prepareForTermination();
    BrixFixtureClock::set(start);
}

// However late the start read ends (a helper that takes minutes to answer, while the slow re-read's time comes and
// goes), the next background read comes as soon as it is due, never a whole interval later: reads come at most five
// minutes apart, counting a read from its start, or at once after a read that was still running when one was due.
TEST_F(SystemActionsTest, ALateStartReadDoesNotPutTheNextBackgroundReadAnIntervalLater) {
    const jelk::TimePoint start = BrixFixtureClock::now();
    fixtureWithUserEnforcer();
    // Both ends are kept because the first read moves the clock while it runs; the intervals are
    // counted from the beginnings.
    struct Read {
        jelk::TimePoint began;
        jelk::TimePoint ended;
    };
    std::vector<Read> reads;
    runner_->setAnswer([&](const JelkProcessRequest& request) -> JelkProcessResult {
        if (request.executable == MacFirewallEnforcerService::pkexecPath && request.arguments.back() == "state") {
            const jelk::TimePoint began = BrixFixtureClock::now();
            // The list is still empty during the first read, as a read is recorded only when it
            // ends. So only that one takes six minutes, and the later ones answer at once.
            if (reads.empty()) {
                // The start read takes six minutes; meanwhile the main thread's timers fire when they are due.
                BrixFixtureClock::advance(std::chrono::minutes(6));
                for (BrixManualStudioTimer* timer : fixture().timers()) {
                    // Fires, from inside the running read, the timers that have fallen due in the
                    // six minutes, all but the capture timer at index 1. The slow shot due at
                    // minute 5 thus meets a read that has not ended and must not lose its turn.
                    if (timer->isActive() && timer->dueAt() <= BrixFixtureClock::now() &&
                        timer != fixture().timers().at(1)) {
                        timer->fire();
                    }
                }
            }
            reads.push_back({began, BrixFixtureClock::now()});
            return {0, "not loaded\n", ""};
        }
        return {0, "", ""};
    });
    vm().startServices();
    fixture().runClockFor(std::chrono::minutes(30));
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0].began, start) << "the start read";
    // Six minutes and not five: the second read was due at minute 5, but the first ran until 6.
    // From the third read on, the loop below holds the gaps to five.
    EXPECT_LE(reads[1].began - reads[0].began, std::chrono::minutes(6)) << "at once after the late start read";
    for (std::size_t i = 2; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(reads[i].began - reads[i - 1].began, std::chrono::minutes(5));
    }
    // Reads at minutes 0, 6, 11, 16, 21 and 26 make six within the thirty minutes. One that
    // slipped by a whole interval would already break the limits above.
    EXPECT_GE(reads.size(), 6u);
    vm().prepareForTermination();
    BrixFixtureClock::set(start);
}

// As root inside a private network namespace: the studio's apply loads the anchor into the kernel through the real
// helper, and its flush removes it. The helper's files go to a temporary folder.
TEST_F(SystemActionsTest, AppliesAndFlushesTheAnchorInTheKernel) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (the helper is run directly, as root, inside a private network namespace)";
    }
    // Opened before unshare, because this descriptor is the way back: setns needs it at the end.
    // O_CLOEXEC keeps it from being passed on to the helper and nft.
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original, 0);
    // Only this thread moves; the helper and nft it starts are born into the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(original);
        GTEST_SKIP() << "cannot make a network namespace here";
    }
    // The two variables set below reach the helper through the environment it inherits, so they
    // must be in place before the first action, and they are removed at the end for the tests that
    // follow.
    const fs::path anchorFile = files_.path() / "anchor";
    ::setenv("HARBRIX_HELPER_ANCHOR_FILE", anchorFile.c_str(), 1);
    ::setenv("HARBRIX_HELPER_ALF_STATE_FILE", (files_.path() / "alf.json").c_str(), 1);
    const auto tableLoaded = [] {
        // Asks nft itself and not the studio, so the studio's status is checked against an
        // independent answer: listing a table that does not exist ends with a non-zero exit
        // status. It has to run from this thread, the only one in the private namespace.
        return JelkProcessRunner::run(
                   {.executable = "/usr/sbin/nft", .arguments = {"list", "table", "inet", "harbrix"}})
                   .exitCode == 0;
    };
    build([](BrixStudioEnvironment& environment) {
        MacFirewallEnforcerService::Configuration configuration;
        configuration.helperPath = HARBRIX_HELPER_PATH;
        // The helper is started directly, without pkexec. No runner is set here, unlike in
        // fixtureWithUserEnforcer, so the tools really run.
        configuration.runsAsRoot = true;
        environment.enforcer = std::make_shared<MacFirewallEnforcerService>(configuration);
    });
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "Block tracker";
    rule.processPattern = "*";
    rule.action = BrixRuleAction::deny;
    // An exact address needs no name resolution, so the rule can become a drop rule in a namespace
    // without a network.
    rule.endpointScope = BrixEndpointScope::exactHost("192.0.2.9");
    vm().upsertRule(BrixRule::make(std::move(rule)));
    fixture().settle();
    // Saving a rule must not touch the kernel; the table appears only with the apply below.
    EXPECT_FALSE(tableLoaded());

    vm().applyPFAnchorWithAdminConsent();
    fixture().settle();
    EXPECT_FALSE(vm().toastIsError()) << vm().toastMessage().value_or("");
    EXPECT_TRUE(tableLoaded());
    EXPECT_TRUE(vm().pfStatus().isPFEnabled);
    // What the kernel's listing holds is every drop rule the translation made of the text.
    EXPECT_EQ(vm().pfStatus().loadedRuleCount,
              JelkNFTablesTranslator::translateAnchor(vm().pfStatus().generatedRuleset, "harbrix").blockRuleCount);

    vm().flushPFAnchorWithAdminConsent();
    fixture().settle();
    EXPECT_EQ(vm().toastMessage(), "Packet-filter anchor flushed cleanly");
    EXPECT_FALSE(tableLoaded());
    EXPECT_FALSE(vm().pfStatus().isPFEnabled);
    EXPECT_FALSE(fs::exists(anchorFile));

    ::unsetenv("HARBRIX_HELPER_ANCHOR_FILE");
    ::unsetenv("HARBRIX_HELPER_ALF_STATE_FILE");
    // Brings the thread back to its first namespace, or the later tests of this process would run
    // without the host's network. The descriptor is closed only after this call has used it.
    EXPECT_EQ(::setns(original, CLONE_NEWNET), 0);
    ::close(original);
}

} // namespace
