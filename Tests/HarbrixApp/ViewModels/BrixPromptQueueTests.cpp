// The prompt queue on its own, over sequences of captures: which questions are queued, which connection each shows
// as a program's processes come and go, and which are asked again.

#include "HarbrixApp/ViewModels/BrixPromptQueue.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Hands captures to a queue the way the studio does: each with its number and time, readied as the capture's worker
// readies it (the processes the queue needs to know asked about), with the rules and settings in force.
class QueueDriver {
public:
    QueueDriver() { settings.operationMode = FirewallOperationMode::alert; }

    // A capture `after` the last one, listing `flows`. The processes in `running` run (with their start times);
    // any other process asked about has gone.
    BrixPromptQueue::Outcome capture(std::vector<BrixConnectionFlow> flows, std::chrono::seconds after = 2s) {
        at += after;
        ++number;
        const BrixPromptQueue::Processes processes = BrixPromptQueue::prepareCapture(
            flows, ownProcessID, queue.processes(), settings.operationMode,
            [this](std::int32_t pid) -> std::optional<std::uint64_t> {
                const auto found = running.find(pid);
                return found != running.end() ? std::optional(found->second) : std::nullopt;
            });
        const std::optional<FirewallProfile> profile;
        return queue.take(
            {number, at, flows, processes},
            {rulesIdentity, [this]() -> const std::vector<BrixRule>& { return rules; }, settings, profile, at});
    }
    void setRules(std::vector<BrixRule> value) {
        rules = std::move(value);
        rulesIdentity = std::make_shared<int>(0);
    }

    static constexpr std::int32_t ownProcessID = 7;
    BrixPromptQueue queue;
    std::uint64_t number = 0;
    jelk::TimePoint at = BrixFixtureClock::now();
    std::map<std::int32_t, std::uint64_t> running;
    BrixSettings settings;
    std::vector<BrixRule> rules;
    std::shared_ptr<const void> rulesIdentity = std::make_shared<int>(0);
};

// A connection of the program that connects in bursts, from its process `pid`, to the same host and port each time.
BrixConnectionFlow burst(std::int32_t pid) {
    return BrixStudioFixture::flow({.pid = pid,
                                    .processName = "poller",
                                    .executablePath = "/usr/bin/poller",
                                    .host = "api.example.org",
                                    .localPort = 40000 + pid});
}

// Another program's connection, to fill the queue.
BrixConnectionFlow other(int n) {
    return BrixStudioFixture::flow(
        {.pid = 900 + n, .processName = "other" + std::to_string(n), .host = "o" + std::to_string(n) + ".test"});
}

const PendingConnectionPrompt* question(const BrixPromptQueue& queue, const std::string& processName) {
    for (const PendingConnectionPrompt& prompt : queue.prompts()) {
        if (prompt.flow.processName == processName) {
            return &prompt;
        }
    }
    return nullptr;
}

// What a capture told the studio, in words: it publishes the queue when it changed, plays the sound when a question
// was raised, and posts the notification when one was raised or left.
std::string describe(const BrixPromptQueue::Outcome& outcome) {
    std::string text = outcome.changed ? "changed" : "unchanged";
    text += outcome.added ? ", raised" : "";
    text += outcome.removed ? ", left" : "";
    return text;
}

// The program's question through a sequence of captures, 2 seconds apart unless a step says otherwise.
struct QueueStep {
    // The program's processes that connect in this capture; each runs while it connects, and has gone after.
    std::vector<std::int32_t> connecting;
    // Its question after the capture: 0 for none, else its number (in the order the questions appear; the same number
    // is the same id, a new number a new id).
    int question;
    // The process the question shows, and its batched flow count.
    std::int32_t shows = 0;
    std::int64_t count = 0;
    // What take() told.
    BrixPromptQueue::Outcome told{};
    // Done before the capture.
    std::function<void(QueueDriver&)> before{};
    // The time since the last capture.
    std::chrono::seconds after = 2s;
    // Other programs that connect in this capture (listed before the program's connections).
    int others = 0;
};

// Plays one sequence from an empty queue. A fault ends this sequence only: the steps after it would follow from it.
void play(const std::vector<QueueStep>& steps) {
    QueueDriver driver;
    std::vector<JelkUUID> ids; // of each question number, in order
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const QueueStep& step = steps[s];
        SCOPED_TRACE("capture " + std::to_string(s + 1));
        if (step.before) {
            step.before(driver);
        }
        std::vector<BrixConnectionFlow> flows;
        for (int n = 0; n < step.others; ++n) {
            flows.push_back(other(n));
            driver.running[900 + n] = 1;
        }
        for (const std::int32_t pid : step.connecting) {
            flows.push_back(burst(pid));
            driver.running.try_emplace(pid, static_cast<std::uint64_t>(pid) * 10);
        }
        const BrixPromptQueue::Outcome outcome = driver.capture(flows, step.after);
        // Processes that connected only in this capture have gone by the next.
        for (const std::int32_t pid : step.connecting) {
            if (driver.running[pid] == static_cast<std::uint64_t>(pid) * 10) {
                driver.running.erase(pid);
            }
        }
        EXPECT_EQ(describe(outcome), describe(step.told));
        EXPECT_LE(driver.queue.prompts().size(), BrixPromptQueue::limit);
        const PendingConnectionPrompt* asked = question(driver.queue, "poller");
        ASSERT_EQ(asked != nullptr, step.question != 0);
        if (asked == nullptr) {
            continue;
        }
        EXPECT_EQ(asked->flow.pid, step.shows);
        EXPECT_EQ(asked->flow.id, burst(step.shows).id);
        EXPECT_EQ(asked->batchedFlowCount, step.count);
        ASSERT_LE(static_cast<std::size_t>(step.question), ids.size() + 1) << "questions are numbered in order";
        if (static_cast<std::size_t>(step.question) == ids.size() + 1) {
            EXPECT_EQ(std::count(ids.begin(), ids.end(), asked->id), 0) << "a new question has a new id";
            ids.push_back(asked->id);
        } else {
            EXPECT_EQ(asked->id, ids[step.question - 1]) << "the same question keeps its id";
        }
    }
}

// The program's question through its bursts and silences: whether it has one, which process it shows, how many of
// its connections it counts, and what each capture tells the studio.
TEST(BrixPromptQueue, AProgramsQuestionThroughItsBurstsAndSilences) {
    using Outcome = BrixPromptQueue::Outcome;
    constexpr Outcome unchanged{};
    constexpr Outcome changed{.changed = true};
    constexpr Outcome raised{.changed = true, .added = true};
    constexpr Outcome left{.changed = true, .removed = true};
    const auto quiet = [](int question, std::int32_t shows, std::int64_t count, Outcome told = {},
                          std::chrono::seconds after = 2s) {
        return QueueStep{{}, question, shows, count, told, {}, after};
    };
    // Answers or dismisses (no rule) the question of `processName`.
    const auto close = [](std::string processName, std::optional<JelkUUID> rule) {
        return [processName, rule](QueueDriver& driver) {
            const PendingConnectionPrompt* asked = question(driver.queue, processName);
            if (asked == nullptr) {
                ADD_FAILURE() << "no question of " << processName << " to close";
                return;
            }
            driver.queue.close(*asked, rule);
            if (rule) {
                // Stored while the next capture runs: the one after is the first judged with it.
                driver.queue.ruleStored(*rule, driver.number + 2);
            }
        };
    };
    const JelkUUID rule = JelkUUID::random();
    struct Case {
        std::string name;
        std::vector<QueueStep> steps;
    };
    const std::vector<Case> cases = {
        {"bursts from new processes, each caught by some captures, keep one question that shows the latest",
         {{{101}, 1, 101, 1, raised},
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          {{102}, 1, 102, 2, changed},
          quiet(1, 102, 2),
          {{103}, 1, 103, 3, changed},
          {{103}, 1, 103, 4, changed},
          quiet(1, 103, 4),
          quiet(1, 103, 4),
          quiet(1, 103, 4),
          {{104}, 1, 104, 5, changed}}},
        {"two processes at once: the question follows the one still connecting, not a new question",
         {{{101, 102}, 1, 101, 2, raised},
          {{102}, 1, 102, 3, changed},
          {{102, 103}, 1, 102, 5, changed},
          {{103}, 1, 103, 6, changed}}},
        {"quiet for five captures and ten seconds: it leaves, and the next burst is asked anew",
         {{{101}, 1, 101, 1, raised},
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          quiet(0, 0, 0, left),
          {{102}, 2, 102, 1, raised}}},
        {"five quiet captures within less than ten seconds are not enough",
         {{{101}, 1, 101, 1, raised},
          quiet(1, 101, 1, unchanged, 1s),
          quiet(1, 101, 1, unchanged, 1s),
          quiet(1, 101, 1, unchanged, 1s),
          quiet(1, 101, 1, unchanged, 1s),
          quiet(1, 101, 1, unchanged, 1s),
          quiet(1, 101, 1, unchanged, 4s),
          quiet(0, 0, 0, left, 1s)}},
        {"at a slow poll, ten seconds are not enough: five captures are",
         {{{101}, 1, 101, 1, raised},
          quiet(1, 101, 1, unchanged, 30s),
          quiet(1, 101, 1, unchanged, 30s),
          quiet(1, 101, 1, unchanged, 30s),
          quiet(1, 101, 1, unchanged, 30s),
          quiet(0, 0, 0, left, 30s)}},
        {"its process still runs: the question stays however long the program is quiet",
         {{{101}, 1, 101, 1, raised, [](QueueDriver& d) { d.running[101] = 5; }},
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          quiet(1, 101, 1, unchanged, 60s),
          quiet(1, 101, 1),
          quiet(1, 101, 1),
          {{101}, 1, 101, 2, changed}}},
        {"a rule made since decides it: it leaves at once, however recently the program connected",
         {{{101}, 1, 101, 1, raised},
          quiet(1, 101, 1),
          {{},
           0,
           0,
           0,
           left,
           [](QueueDriver& d) {
               BrixRule allow;
               allow.id = JelkUUID::random();
               allow.name = "Allow poller";
               allow.processPattern = "poller";
               allow.action = BrixRuleAction::allow;
               d.setRules({BrixRule::make(allow)});
           }}}},
        {"it found the queue full: it is raised at the first capture with room",
         {{{101}, 0, 0, 0, raised, {}, 2s, 8},
          {{102}, 0, 0, 0, changed, {}, 2s, 8},
          {{103}, 1, 103, 1, raised, close("other0", std::nullopt), 2s, 8}}},
        {"the user dismissed it: no question for any later burst until the memory is cleared",
         {{{101}, 1, 101, 1, raised},
          {{102}, 0, 0, 0, unchanged, close("poller", std::nullopt)},
          quiet(0, 0, 0),
          {{103}, 0, 0, 0, unchanged},
          {{104}, 2, 104, 1, raised, [](QueueDriver& d) { d.queue.forgetDismissed(); }}}},
        {"the user answered it: held back until a capture judged with the rule, asked again if it still waits",
         {{{101}, 1, 101, 1, raised}, {{102}, 0, 0, 0, unchanged, close("poller", rule)}, {{103}, 2, 103, 1, raised}}},
        {"the alert mode was left: it leaves, and is asked anew once the mode is back",
         {{{101}, 1, 101, 1, raised},
          {{102}, 0, 0, 0, left, [](QueueDriver& d) { d.settings.operationMode = FirewallOperationMode::silentAllow; }},
          {{103}, 2, 103, 1, raised, [](QueueDriver& d) { d.settings.operationMode = FirewallOperationMode::alert; }}}},
        {"this application's own connections raise no question and count into none",
         {{{QueueDriver::ownProcessID}, 0, 0, 0, unchanged}, {{QueueDriver::ownProcessID, 101}, 1, 101, 1, raised}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.steps);
    }
}

} // namespace
