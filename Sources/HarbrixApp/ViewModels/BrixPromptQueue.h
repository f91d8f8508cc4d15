#pragma once

// The questions the alert asks: which connections are queued as questions, which connection each question shows as
// its program's processes come and go, and which programs are asked again. One question per prompt group (program,
// direction, registrable domain), at most `limit` of them, in the order they were raised; the first is on show.
//
// A question stays while its program still has something to ask:
// - while its connection is open and undecided, it shows that connection as the capture has it;
// - when that connection closed or was decided, it takes the first undecided connection of its group in the same
//   capture (another process of the same program, another connection of the same process), keeping its id and
//   place;
// - when the capture shows none, it stays as it was while its process runs and the rules in force still leave it
//   undecided; once its process has gone, it stays until its group has been quiet (no undecided connection) for
//   `quietTime` and through `quietCaptures` captures in a row, so that a program that connects in short bursts, each
//   from a new process, keeps one question rather than one that leaves and comes back. A later connection is then a
//   new question with a new id.
// A group is asked again at its next undecided connection once its question left without the user's word (quiet,
// decided by a rule, the alert mode left) or after it found the queue full; not after the user dismissed it (until
// forgetDismissed), nor after an answer with a rule until a capture started with that rule in force.
//
// A plain value of the main thread: the caller hands each capture in, with its number and time, and publishes the
// queue when take() says it changed.

#include "HarbrixApp/ViewModels/BrixStudioPipeline.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class BrixPromptQueue {
public:
    static constexpr std::size_t limit = 8;
    // How long a question whose process has gone waits for its group to connect again: both must pass. 10 seconds
    // are five polls at the default interval of 2 seconds; at a longer interval the five captures decide, so that a
    // program that connects between polls is still seen before its question leaves.
    static constexpr std::chrono::seconds quietTime{10};
    static constexpr std::uint64_t quietCaptures = 5;

    // The verdict's reason for a connection of this application that no rule decides: it is never asked about, so
    // it is allowed rather than left waiting.
    static constexpr std::string_view ownConnectionReason = "Own connection auto-allowed";

    // What a capture's worker read about the processes that may raise a question or have one queued.
    struct Processes {
        std::set<std::int32_t> asked;                     // every process whose start time was read
        std::map<std::int32_t, std::uint64_t> startTimes; // of those that were running
    };
    // The start time of a running process; none once it has gone.
    using StartTimeReader = std::function<std::optional<std::uint64_t>(std::int32_t)>;
    // What decides whether a question whose connection has closed is still undecided. Such a question is judged
    // again only when one of these changed since the last capture.
    struct Judgement {
        // The same pointer as long as the rules in force are the same.
        std::shared_ptr<const void> rulesIdentity;
        // The rules in force as one list, asked for only when a question is judged (a large policy's list takes
        // long to make).
        std::function<const std::vector<BrixRule>&()> rules;
        const BrixSettings& settings;
        const std::optional<FirewallProfile>& profile;
        jelk::TimePoint at{};
    };
    struct Capture {
        // Increases from capture to capture (the captures started so far).
        std::uint64_t number = 0;
        // When the queue takes it: the start of the quiet times.
        jelk::TimePoint at{};
        // As prepareCapture left them.
        const std::vector<BrixConnectionFlow>& flows;
        const Processes& processes;
    };
    struct Outcome {
        bool changed = false; // the queue is to be published again
        bool removed = false; // a question left
        bool added = false;   // a question was raised
    };

    const std::vector<PendingConnectionPrompt>& prompts() const { return prompts_; }
    // Replaces the queue; what was known of questions no longer in it is forgotten. A question new to the queue
    // counts as heard at the next capture.
    void assign(std::vector<PendingConnectionPrompt> prompts);
    // Brings the queue up to date with a capture. Outside the alert mode, every question but the simulated ones
    // leaves.
    Outcome take(const Capture& capture, const Judgement& judgement);
    // The processes of the queued questions (simulated ones aside), taken as a capture starts: it reads their start
    // times, to learn which of them have gone.
    std::vector<std::int32_t> processes() const;
    // Readies a capture's connections for take(), on the capture's worker, right after the capture. This application
    // is never asked about its own connections: one that no rule decides is allowed (for ownConnectionReason). In
    // the alert mode, reads what take() needs to know of the processes, as close to the capture as possible: the
    // start times of the processes that may raise a question and of `queued` (processes() as the capture started).
    // Each process is asked once, also one that has gone meanwhile and has no start time to give. Any thread.
    static Processes prepareCapture(std::vector<BrixConnectionFlow>& flows, std::int32_t ownProcessID,
                                    const std::vector<std::int32_t>& queued, FirewallOperationMode mode,
                                    const StartTimeReader& startTime);
    // The start time of the process of the connection the question shows, as captured; none when unknown.
    std::optional<std::uint64_t> processStartTime(const JelkUUID& prompt) const;
    // Removes an answered or dismissed question (by id) and remembers its group: until the answer's rule `rule`
    // decides (see ruleStored), or until forgetDismissed when there is none. The group as the queue holds it now
    // counts (a host name that arrived since may have moved it), else as the caller saw it; a simulated question's
    // group is not remembered.
    void close(const PendingConnectionPrompt& prompt, const std::optional<JelkUUID>& rule);
    // The answer's rule `rule` is stored: the capture numbered `firstCapture` and those after are judged with it.
    void ruleStored(const JelkUUID& rule, std::uint64_t firstCapture);
    // The groups the user dismissed (or answered without a rule): they raise no question until forgetDismissed.
    const BrixStudioPipeline::TextKeySet& dismissedGroups() const { return dismissed_; }
    void forgetDismissed() { dismissed_.clear(); }

private:
    // What the queue knows of a real question beside it.
    struct Watch {
        JelkUUID prompt;
        std::optional<std::uint64_t> startTime; // of the shown connection's process
        // The last capture that showed an undecided connection of its group.
        std::uint64_t heardInCapture = 0;
        jelk::TimePoint heardAt{};
    };
    // The connections of a capture that may raise a question (see waits), in order, and the prompt group key of each.
    struct Candidates {
        std::vector<const BrixConnectionFlow*> flows;
        std::vector<const std::string*> keys;
    };
    struct Answered {
        std::string key;
        JelkUUID rule;
        // The first capture started after the store took the rule; none while it is being stored.
        std::optional<std::uint64_t> decidesFromCapture;
    };
    // Whether a connection of a prepared capture may raise a question or count into one: undecided and outbound
    // (this application's own were decided by prepareCapture).
    static bool waits(const BrixConnectionFlow& flow);
    Candidates candidates(const Capture& capture);
    // Brings the queued questions up to date with a capture (see the top of the file); true when one changed or
    // left, `removed` when one left.
    bool revise(const Capture& capture, const Judgement& judgement, const Candidates& waiting, bool& removed);
    // Lets each real question that `follows` marks take the first waiting connection of its group, unless another
    // question that stays asks about that group already; marks those taken as kept. True when one followed.
    bool follow(const Capture& capture, const std::vector<bool>& follows, std::vector<bool>& keep,
                const Candidates& waiting);
    // Counts the capture's waiting connections into the questions of their groups and raises a question for each
    // group that has none, while there is room. True when one was raised; `counted` when a count grew.
    bool countAndRaise(const Capture& capture, const Candidates& waiting, bool& counted);
    Watch& watch(const PendingConnectionPrompt& prompt, const Capture& capture);
    void recordProcess(Watch& watch, std::int32_t pid, const Processes& processes);
    // Drops what is known of questions no longer queued.
    void forgetUnqueued();
    // The prompt group key of each flow, in order; valid until the next call.
    std::vector<const std::string*> groupKeys(const std::vector<const BrixConnectionFlow*>& flows);

    std::vector<PendingConnectionPrompt> prompts_;
    std::vector<Watch> watches_;
    BrixStudioPipeline::TextKeySet dismissed_;
    // A group answered with a rule raises no question until a capture judged with that rule arrives: one under way
    // when the user answered still finds its connections undecided. Once the rule decides, whatever of the group
    // waits again (the rule expired or was deleted, or covers only some of its connections) is asked about.
    std::vector<Answered> answered_;
    // What the queued questions whose connections closed were last judged by.
    struct Judged {
        std::shared_ptr<const void> rulesIdentity;
        BrixSettings settings;
        std::optional<FirewallProfile> profile;
    };
    std::optional<Judged> judged_;
    // Prompt group keys by owner, direction and host: the registrable domain is looked up once per host. The key of
    // the owner, direction and host numbered n in keyOwners_ is keys_[n].
    BrixStudioPipeline::TextKeySet keyOwners_;
    std::deque<std::string> keys_;
    BrixStudioPipeline::TextKeyBatch keyScratch_;
};
