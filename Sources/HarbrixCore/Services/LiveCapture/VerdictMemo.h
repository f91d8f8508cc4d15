#pragma once

#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A part of the monitor, for its sources only.
//
// What a connection's verdict was judged on, kept from one capture to the next, so that a connection whose every
// input is unchanged is not judged again. Beyond the rule set, the settings and the profile, which all the verdicts
// share, the rule tests read only the process's command name, path, desktop id and signature, the direction, the
// protocol, the remote address, its port and its confirmed host name (and, for a connection accepted here, its local
// port), and the time, which matters only where a rule expires. The verdicts are kept in capture order and looked for
// from where the last one was found, since a capture lists the sockets of the last one in the same order, with the new
// ones among them.
struct LiveSocketMonitorService::VerdictMemo {
    std::shared_ptr<const BrixCompiledRuleSet> rules;
    std::vector<jelk::TimePoint> expiries; // of the rules that expire, in order
    BrixSettings settings;
    std::optional<FirewallProfile> activeProfile;
    jelk::TimePoint judgedAt{};

    // The process half, per pid, numbered: a verdict names the inputs it was judged on by their number, and inputs
    // that change get a new one.
    struct ProcessInputs {
        std::string commandName;
        std::string path;
        std::string bundleIdentifier;
        CodeSignatureInfo signature;
        std::uint64_t number = 0;
    };
    std::unordered_map<std::int32_t, ProcessInputs> processes;
    std::uint64_t nextNumber = 1;

    // The remote end is named by its facts (they hold for one address and one host name), which the memo keeps
    // alive for as long as a verdict names them.
    struct Verdict {
        std::uint64_t process = 0; // ProcessInputs::number
        const EndpointFacts* endpoint = nullptr;
        std::optional<std::int64_t> port;
        std::optional<std::int64_t> localPort; // of a connection accepted here, whose verdict depends on it too
        BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
        BrixRuleDirection direction = BrixRuleDirection::outbound;
        ConnectionVerdict verdict;
        std::string serviceLabel; // kept along: it depends on the ports and the protocol alone
    };
    std::vector<std::shared_ptr<const EndpointFacts>> endpoints; // of the last capture's verdicts
    // The last capture's verdicts, in its order, and this capture's, made over the storage of the list before the
    // last; between captures `current` holds the last one's.
    std::vector<Verdict> previous;
    std::vector<Verdict> current;
    std::size_t count = 0;  // of current
    std::size_t cursor = 0; // in previous: where the next one is looked for

    // Keeps the verdicts only when they were judged with the same rules, settings and profile, and no rule expired
    // between then and `now`.
    void begin(const std::shared_ptr<const BrixCompiledRuleSet>& ruleSet, const BrixSettings& currentSettings,
               const std::optional<FirewallProfile>& currentProfile, jelk::TimePoint now) {
        bool holds =
            rules == ruleSet && settings == currentSettings && activeProfile == currentProfile && judgedAt <= now;
        if (holds) {
            const auto next = std::upper_bound(expiries.begin(), expiries.end(), judgedAt);
            holds = next == expiries.end() || now < *next;
        }
        if (!holds) {
            current.clear(); // the last capture's list, which the swap below makes the one looked in
            processes.clear();
            endpoints.clear();
            if (rules != ruleSet) {
                rules = ruleSet;
                expiries.clear();
                forEachRule(ruleSet->parts(), [this](const BrixRule& rule) {
                    if (rule.expiresAt) {
                        expiries.push_back(*rule.expiresAt);
                    }
                });
                std::sort(expiries.begin(), expiries.end());
            }
            settings = currentSettings;
            activeProfile = currentProfile;
        }
        judgedAt = now;
        std::swap(previous, current);
        count = 0;
        cursor = 0;
    }

    // The number of a process's inputs, a new one when they differ from the ones its pid had.
    std::uint64_t processNumber(std::int32_t pid, const std::string& commandName, const std::string& path,
                                const std::string& bundleIdentifier, const CodeSignatureInfo& signature) {
        ProcessInputs& inputs = processes[pid];
        if (inputs.number == 0 || inputs.commandName != commandName || inputs.path != path ||
            inputs.bundleIdentifier != bundleIdentifier || inputs.signature != signature) {
            inputs = ProcessInputs{commandName, path, bundleIdentifier, signature, nextNumber++};
        }
        return inputs.number;
    }

    // The verdict kept for these inputs, or none; it is taken out of the last capture's list.
    Verdict* find(std::uint64_t process, const EndpointFacts* endpoint, std::optional<std::int64_t> port,
                  std::optional<std::int64_t> localPort, BrixTransportProtocol transportProtocol,
                  BrixRuleDirection direction) {
        constexpr std::size_t window = 8; // how far past a socket that closed the search goes
        const std::size_t end = std::min(previous.size(), cursor + window);
        for (std::size_t index = cursor; index < end; ++index) {
            Verdict& kept = previous[index];
            if (kept.process == process && kept.endpoint == endpoint && kept.port == port &&
                kept.localPort == localPort && kept.transportProtocol == transportProtocol &&
                kept.direction == direction) {
                cursor = index + 1;
                return &kept;
            }
        }
        return nullptr;
    }

    // The next place of this capture's list, storage reused.
    Verdict& append() { return count < current.size() ? current[count++] : (++count, current.emplace_back()); }

    // Drops what this capture did not use: the rest of the last capture's verdicts (when this capture's list is
    // next made, over their storage) and the processes that are gone. `endpointsUsed` holds the facts of the remote
    // ends this capture named (as KeptEndpoints::byAddress does).
    template <typename Present, typename Endpoints> void end(const Present& present, const Endpoints& endpointsUsed) {
        current.resize(count);
        std::erase_if(processes, [&present](const auto& item) { return !present(item.first); });
        endpoints.clear();
        for (const auto& [address, endpoint] : endpointsUsed) {
            endpoints.push_back(endpoint.facts);
        }
    }
};
