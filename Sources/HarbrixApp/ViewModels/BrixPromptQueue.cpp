#include "HarbrixApp/ViewModels/BrixPromptQueue.h"

#include "HarbrixCore/Engine/BrixRuleEvaluator.h"

#include <algorithm>
#include <limits>
#include <string_view>

using BrixStudioPipeline::TextKeySet;

void BrixPromptQueue::assign(std::vector<PendingConnectionPrompt> prompts) {
    prompts_ = std::move(prompts);
    forgetUnqueued();
}

std::vector<std::int32_t> BrixPromptQueue::processes() const {
    std::vector<std::int32_t> pids;
    for (const PendingConnectionPrompt& prompt : prompts_) {
        if (!prompt.isSimulated) {
            pids.push_back(prompt.flow.pid);
        }
    }
    return pids;
}

BrixPromptQueue::Processes BrixPromptQueue::prepareCapture(std::vector<BrixConnectionFlow>& flows,
                                                           std::int32_t ownProcessID,
                                                           const std::vector<std::int32_t>& queued,
                                                           FirewallOperationMode mode,
                                                           const StartTimeReader& startTime) {
    for (BrixConnectionFlow& flow : flows) {
        if (flow.pid == ownProcessID && flow.verdict.isPending()) {
            flow.verdict = ConnectionVerdict::allowed(std::nullopt, std::string(ownConnectionReason));
        }
    }
    Processes processes;
    if (!startTime || mode != FirewallOperationMode::alert) {
        return processes;
    }
    const auto ask = [&](std::int32_t pid) {
        if (processes.asked.insert(pid).second) {
            if (const auto ticks = startTime(pid)) {
                processes.startTimes.emplace(pid, *ticks);
            }
        }
    };
    for (const BrixConnectionFlow& flow : flows) {
        if (waits(flow)) {
            ask(flow.pid);
        }
    }
    std::for_each(queued.begin(), queued.end(), ask);
    return processes;
}

std::optional<std::uint64_t> BrixPromptQueue::processStartTime(const JelkUUID& prompt) const {
    const auto found =
        std::find_if(watches_.begin(), watches_.end(), [&](const Watch& watch) { return watch.prompt == prompt; });
    return found != watches_.end() ? found->startTime : std::nullopt;
}

void BrixPromptQueue::close(const PendingConnectionPrompt& prompt, const std::optional<JelkUUID>& rule) {
    const auto queued = std::find_if(prompts_.begin(), prompts_.end(),
                                     [&](const PendingConnectionPrompt& entry) { return entry.id == prompt.id; });
    const PendingConnectionPrompt& closed = queued != prompts_.end() ? *queued : prompt;
    if (!closed.isSimulated) {
        if (rule) {
            answered_.push_back({closed.groupKey, *rule, std::nullopt});
        } else {
            dismissed_.insert(closed.groupKey);
        }
    }
    std::erase_if(prompts_, [&](const PendingConnectionPrompt& entry) { return entry.id == prompt.id; });
    forgetUnqueued();
}

void BrixPromptQueue::ruleStored(const JelkUUID& rule, std::uint64_t firstCapture) {
    for (Answered& answered : answered_) {
        if (answered.rule == rule) {
            answered.decidesFromCapture = firstCapture;
        }
    }
}

BrixPromptQueue::Outcome BrixPromptQueue::take(const Capture& capture, const Judgement& judgement) {
    // An answered group is held back no longer once a capture that started with the answer's rule in force is here.
    std::erase_if(answered_, [&](const Answered& answered) {
        return answered.decidesFromCapture && capture.number >= *answered.decidesFromCapture;
    });
    Outcome outcome;
    if (judgement.settings.operationMode != FirewallOperationMode::alert) {
        outcome.removed =
            std::erase_if(prompts_, [](const PendingConnectionPrompt& prompt) { return !prompt.isSimulated; }) != 0;
        outcome.changed = outcome.removed;
        forgetUnqueued();
        return outcome;
    }
    const Candidates waiting = candidates(capture);
    outcome.changed = revise(capture, judgement, waiting, outcome.removed);
    bool counted = false;
    outcome.added = countAndRaise(capture, waiting, counted);
    outcome.changed = outcome.changed || counted || outcome.added;
    forgetUnqueued();
    return outcome;
}

bool BrixPromptQueue::waits(const BrixConnectionFlow& flow) {
    return flow.verdict.isPending() && flow.direction == BrixRuleDirection::outbound;
}

BrixPromptQueue::Candidates BrixPromptQueue::candidates(const Capture& capture) {
    Candidates waiting;
    for (const BrixConnectionFlow& flow : capture.flows) {
        if (waits(flow)) {
            waiting.flows.push_back(&flow);
        }
    }
    waiting.keys = groupKeys(waiting.flows);
    return waiting;
}

bool BrixPromptQueue::revise(const Capture& capture, const Judgement& judgement, const Candidates& waiting,
                             bool& removed) {
    std::vector<PendingConnectionPrompt>& queue = prompts_;
    if (std::all_of(queue.begin(), queue.end(),
                    [](const PendingConnectionPrompt& prompt) { return prompt.isSimulated; })) {
        return false;
    }
    // Each real question's connection in this capture, found by its identity (the pid compared first: most
    // connections belong to no queued question).
    std::vector<const BrixConnectionFlow*> current(queue.size(), nullptr);
    for (const BrixConnectionFlow& flow : capture.flows) {
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const BrixConnectionFlow& asked = queue[i].flow;
            if (current[i] == nullptr && !queue[i].isSimulated && flow.pid == asked.pid && flow.id == asked.id) {
                current[i] = &flow;
            }
        }
    }
    // A question whose connection has closed is judged again only when what decides a verdict changed.
    const bool judgeAgain = !judged_ || judged_->rulesIdentity != judgement.rulesIdentity ||
                            judged_->settings != judgement.settings || judged_->profile != judgement.profile;
    judged_ = Judged{judgement.rulesIdentity, judgement.settings, judgement.profile};

    bool changed = false;
    std::vector<bool> keep(queue.size(), true);
    // The questions whose own connection no longer asks anything: they show another waiting one of their group.
    std::vector<bool> follows(queue.size(), false);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        PendingConnectionPrompt& prompt = queue[i];
        if (prompt.isSimulated) {
            continue;
        }
        const Watch& known = watch(prompt, capture);
        if (const BrixConnectionFlow* flow = current[i]) {
            // Still open: the capture's verdict holds, and the alert shows the connection as the list does (a host
            // name found since, the threat label that name gives).
            if (!waits(*flow)) {
                keep[i] = false;
                follows[i] = true;
                continue;
            }
            BrixConnectionFlow fresh = *flow;
            fresh.bytesInPerSecond = prompt.flow.bytesInPerSecond;
            fresh.bytesOutPerSecond = prompt.flow.bytesOutPerSecond;
            fresh.firstSeenAt = prompt.flow.firstSeenAt;
            fresh.lastSeenAt = prompt.flow.lastSeenAt;
            if (fresh != prompt.flow) {
                prompt.flow = std::move(fresh);
                // The connection's later captures count into this question under its new key, never raise another.
                prompt.groupKey = prompt.flow.promptGroupKey();
                changed = true;
            }
            continue;
        }
        follows[i] = true;
        // Closed. A question whose process has gone (or whose pid now names another process) waits for its group to
        // connect again until the group has been quiet long enough.
        if (known.startTime && capture.processes.asked.contains(prompt.flow.pid)) {
            const auto running = capture.processes.startTimes.find(prompt.flow.pid);
            if (running == capture.processes.startTimes.end() || running->second != *known.startTime) {
                const auto quietFor = capture.at - known.heardAt;
                // A clock set back counts as passed: the captures still have to.
                const bool quiet = capture.number >= known.heardInCapture + quietCaptures &&
                                   (quietFor >= quietTime || quietFor < jelk::TimePoint::duration::zero());
                if (quiet) {
                    keep[i] = false;
                    continue;
                }
            }
        }
        if (judgeAgain) {
            const BrixConnectionFlow& flow = prompt.flow;
            const std::string_view hostname =
                flow.remoteHostname == flow.remoteIP ? std::string_view() : std::string_view(flow.remoteHostname);
            const BrixEvaluationResult result = BrixRuleEvaluator::evaluate(
                flow.processName, flow.executablePath, flow.bundleIdentifier, flow.signature, flow.direction,
                flow.transportProtocol, flow.remoteIP, hostname, flow.remotePort, judgement.rules(), judgement.settings,
                judgement.profile, judgement.at);
            keep[i] = result.verdict.isPending();
        }
    }
    if (std::find(follows.begin(), follows.end(), true) != follows.end() && follow(capture, follows, keep, waiting)) {
        changed = true;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (keep[i]) {
            if (next != i) {
                queue[next] = std::move(queue[i]);
            }
            ++next;
        }
    }
    removed = next != queue.size();
    queue.resize(next);
    return changed || removed;
}

bool BrixPromptQueue::follow(const Capture& capture, const std::vector<bool>& follows, std::vector<bool>& keep,
                             const Candidates& waiting) {
    // A program that runs in short bursts keeps one steady question: while another of its processes (or another
    // connection of the same process) waits in the group, the question shows that connection. It keeps its id and
    // place.
    std::vector<PendingConnectionPrompt>& queue = prompts_;
    struct Follower {
        std::size_t index;
        std::size_t keyHash;
    };
    std::vector<Follower> followers;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (follows[i] && !queue[i].isSimulated) {
            followers.push_back({i, TextKeySet::hash(queue[i].groupKey)});
        }
    }
    bool followed = false;
    const std::string* lastKey = nullptr;
    for (std::size_t c = 0; c < waiting.flows.size() && !followers.empty(); ++c) {
        const std::string& key = *waiting.keys[c];
        // Only the first connection of a run of one group can be taken.
        if (lastKey != nullptr && (&key == lastKey || key == *lastKey)) {
            continue;
        }
        lastKey = &key;
        const std::size_t keyHash = TextKeySet::hash(key);
        const auto match = std::find_if(followers.begin(), followers.end(), [&](const Follower& entry) {
            return entry.keyHash == keyHash && queue[entry.index].groupKey == key;
        });
        if (match == followers.end()) {
            continue;
        }
        const std::size_t index = match->index;
        followers.erase(match);
        bool asked = false;
        for (std::size_t j = 0; j < queue.size() && !asked; ++j) {
            asked = j != index && keep[j] && queue[j].groupKey == key;
        }
        if (asked) {
            continue;
        }
        PendingConnectionPrompt& prompt = queue[index];
        const BrixConnectionFlow& flow = *waiting.flows[c];
        prompt.flow = flow;
        recordProcess(watch(prompt, capture), flow.pid, capture.processes);
        keep[index] = true;
        followed = true;
    }
    return followed;
}

bool BrixPromptQueue::countAndRaise(const Capture& capture, const Candidates& waiting, bool& counted) {
    std::vector<PendingConnectionPrompt>& queue = prompts_;
    bool added = false;
    // The queued groups' keys are compared by hash first: most connections belong to none of them.
    std::vector<std::size_t> queuedHashes;
    queuedHashes.reserve(std::max(queue.size(), limit)); // the queue grows to the limit at most
    for (const PendingConnectionPrompt& prompt : queue) {
        queuedHashes.push_back(TextKeySet::hash(prompt.groupKey));
    }
    // The questions whose group has a waiting connection in this capture.
    std::vector<bool> heard(queue.size(), false);
    // Connections of one group often follow each other in the sorted list: the group met just before is handled
    // again without looking it up (it is queued at `lastQueued`, or it was not queued: settled by the user, or
    // turned away by the full queue).
    constexpr std::size_t notQueued = std::numeric_limits<std::size_t>::max();
    const std::string* lastKey = nullptr;
    std::size_t lastQueued = notQueued;
    for (std::size_t i = 0; i < waiting.flows.size(); ++i) {
        const BrixConnectionFlow& flow = *waiting.flows[i];
        const std::string& key = *waiting.keys[i];
        if (lastKey != nullptr && (&key == lastKey || key == *lastKey)) {
            if (lastQueued != notQueued) {
                queue[lastQueued].batchedFlowCount += 1;
                counted = true;
            }
            continue;
        }
        lastKey = &key;
        lastQueued = notQueued;
        const std::size_t keyHash = TextKeySet::hash(key);
        std::size_t queued = 0;
        while (queued < queue.size() && (queuedHashes[queued] != keyHash || queue[queued].groupKey != key)) {
            ++queued;
        }
        if (queued < queue.size()) {
            queue[queued].batchedFlowCount += 1;
            heard[queued] = true;
            lastQueued = queued;
            counted = true;
            continue;
        }
        if (!dismissed_.empty() && dismissed_.contains(key)) {
            continue;
        }
        if (std::any_of(answered_.begin(), answered_.end(),
                        [&](const Answered& answered) { return answered.key == key; })) {
            continue;
        }
        // A group that finds the queue full is not remembered: it is raised at a later capture that finds room.
        if (queue.size() < limit) {
            queue.push_back(PendingConnectionPrompt::make(JelkUUID::random(), flow, 1, capture.at, false));
            recordProcess(watch(queue.back(), capture), flow.pid, capture.processes);
            queuedHashes.push_back(keyHash);
            heard.push_back(true);
            lastQueued = queue.size() - 1;
            added = true;
        }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (heard[i] && !queue[i].isSimulated) {
            Watch& known = watch(queue[i], capture);
            known.heardInCapture = capture.number;
            known.heardAt = capture.at;
        }
    }
    return added;
}

BrixPromptQueue::Watch& BrixPromptQueue::watch(const PendingConnectionPrompt& prompt, const Capture& capture) {
    const auto found =
        std::find_if(watches_.begin(), watches_.end(), [&](const Watch& entry) { return entry.prompt == prompt.id; });
    if (found != watches_.end()) {
        return *found;
    }
    // Queued from outside: heard when the queue first meets it.
    return watches_.emplace_back(Watch{prompt.id, std::nullopt, capture.number, capture.at});
}

void BrixPromptQueue::recordProcess(Watch& watch, std::int32_t pid, const Processes& processes) {
    const auto ticks = processes.startTimes.find(pid);
    watch.startTime = ticks != processes.startTimes.end() ? std::optional(ticks->second) : std::nullopt;
}

void BrixPromptQueue::forgetUnqueued() {
    std::erase_if(watches_, [&](const Watch& watch) {
        return std::none_of(prompts_.begin(), prompts_.end(),
                            [&](const PendingConnectionPrompt& prompt) { return prompt.id == watch.prompt; });
    });
}

std::vector<const std::string*> BrixPromptQueue::groupKeys(const std::vector<const BrixConnectionFlow*>& flows) {
    // Looked up by owner, direction and host, so that the registrable domain is worked out once per host. The keys
    // are built and hashed first; the look-ups then fetch the table's memory a few keys ahead.
    BrixStudioPipeline::TextKeyBatch& scratch = keyScratch_;
    scratch.clear();
    for (const BrixConnectionFlow* flow : flows) {
        scratch.texts += flow->bundleIdentifier.empty() ? flow->processName : flow->bundleIdentifier;
        scratch.texts += '\x1f';
        scratch.texts += rawValue(flow->direction);
        scratch.texts += '\x1f';
        scratch.texts += flow->remoteHostname.empty() ? flow->remoteIP : flow->remoteHostname;
        scratch.push();
    }
    // The memory starts again between captures, never during one (the keys handed out stay valid).
    if (keyOwners_.size() + flows.size() > 8192) {
        keyOwners_.clear();
        keys_.clear();
    }
    std::vector<const std::string*> keys;
    keys.reserve(flows.size());
    scratch.forEach(keyOwners_, [&](std::size_t i, std::string_view ownerKey, std::size_t hash) {
        const auto [index, added] = keyOwners_.emplace(ownerKey, hash);
        if (added) {
            keys_.push_back(flows[i]->promptGroupKey());
        }
        keys.push_back(&keys_[index]);
    });
    return keys;
}
