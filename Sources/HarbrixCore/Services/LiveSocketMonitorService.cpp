#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/FreshPages.h"
#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "HarbrixCore/Services/LiveCapture/CaptureStorage.h"
#include "HarbrixCore/Services/LiveCapture/KeptOrder.h"
#include "HarbrixCore/Services/LiveCapture/ReverseLookupPool.h"
#include "HarbrixCore/Services/LiveCapture/VerdictMemo.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>
#include <unordered_map>

namespace {

// A socket that has no remote end is a listening port, not a connection to some place: it gets no place, provider or
// threat category.
bool hasNoRemoteEnd(const RawSocketRecord& record) {
    return BrixConnectionFlow::namesNoRemoteEnd(record.socketState, record.remoteIP);
}

// What the record's flow will be told by (BrixConnectionFlow::isListeningPort).
bool isListeningSocket(const RawSocketRecord& record) {
    return BrixConnectionFlow::isListeningSocket(record.direction, record.socketState, record.localAddress,
                                                 record.localPort, record.remoteIP, record.remotePort);
}

// The name a process is shown by: its application's, when a desktop entry is confirmed to run its executable. An
// entry that only the process's cgroup names is anyone's to claim (any program can be started in a scope named
// after any application), so such a process is named by its executable's file name, which the claim cannot change;
// without an entry, by its command name.
std::string displayNameOf(const std::optional<DesktopApplication>& application, const std::string& executablePath,
                          const std::string& commandName) {
    if (application && application->isConfirmed) {
        return application->displayName.empty() ? commandName : application->displayName;
    }
    if (application && !executablePath.empty()) {
        const std::string name = std::filesystem::path(executablePath).filename().string();
        if (!name.empty()) {
            return name;
        }
    }
    return commandName;
}

// Whether a listener on `listenerAddress` takes connections to `localAddress`: the wildcard takes every address, and
// an IPv6 socket sees an IPv4 address in its mapped form.
bool sameListeningAddress(std::string_view listenerAddress, std::string_view localAddress) {
    using namespace std::string_view_literals;
    const auto unmapped = [](std::string_view address) {
        const std::string_view prefix = "::ffff:"sv;
        if (address.size() > prefix.size() && address.substr(0, prefix.size()) == prefix &&
            address.find('.') != std::string_view::npos) {
            address.remove_prefix(prefix.size());
        }
        return address;
    };
    return BrixConnectionFlow::isWildcardAddress(listenerAddress) ||
           unmapped(listenerAddress) == unmapped(localAddress);
}

} // namespace

std::string LiveSocketMonitorService::cachedHostname(const std::string& ip) const {
    std::lock_guard guard(rdns_->rdnsLock);
    const auto found = rdns_->rdnsCache.find(ip);
    return found == rdns_->rdnsCache.end() ? std::string() : found->second.name;
}

std::size_t LiveSocketMonitorService::reverseLookupsInFlight() const {
    std::lock_guard guard(rdns_->rdnsLock);
    return rdns_->rdnsInFlight.size();
}

void LiveSocketMonitorService::scheduleReverseDNS(const std::string& ip) {
    {
        std::lock_guard guard(rdns_->rdnsLock);
        if (!rdns_->isDue(ip, rdns_->clock()) || rdns_->rdnsInFlight.contains(ip) ||
            rdns_->rdnsInFlight.size() >= maximumLookupsInFlight) {
            return;
        }
        rdns_->rdnsInFlight.insert(ip);
    }
    rdnsPool_->submit([weakState = std::weak_ptr<ReverseLookupState>(rdns_), resolver = resolver_, ip] {
        const std::string address = CIDRAndGeoEngine::stripBracketsAndZone(ip);
        std::optional<std::string> name;
        if (sameNumericAddress(address, address)) { // only a numeric address is looked up
            name = forwardConfirmedName(*resolver, address);
        }
        const auto state = weakState.lock();
        if (!state) {
            return;
        }
        std::lock_guard guard(state->rdnsLock);
        state->rdnsInFlight.erase(ip);
        if (state->rdnsCache.size() > hostCacheLimit) {
            state->forget();
        }
        state->record(ip, name ? std::optional(repairedUTF8(*name)) : std::nullopt, state->clock());
    });
}

std::map<std::string, std::vector<std::string>> LiveSocketMonitorService::resolvedHostMapSnapshot() const {
    std::map<std::string, std::vector<std::string>> snapshot;
    std::lock_guard guard(rdns_->rdnsLock);
    for (const auto& [address, answer] : rdns_->rdnsCache) {
        const std::string& name = answer.name;
        if (name.empty() || name == address) {
            continue;
        }
        snapshot[jelkLowercased(name)].push_back(address);
    }
    return snapshot;
}

LiveSocketMonitorService::LiveSocketMonitorService(std::shared_ptr<CodeSignatureInspector> signatureInspector,
                                                   LiveSocketMonitorOptions options)
    : signatureInspector_(std::move(signatureInspector)), samplers_(std::move(options.samplers)),
      resolver_(std::move(options.resolver)), applications_(std::move(options.applications)),
      rdns_(std::make_shared<ReverseLookupState>(options.clock ? options.clock : jelk::systemNow)),
      rdnsPool_(std::make_shared<LookupPool>()) {
    if (!signatureInspector_) {
        signatureInspector_ = std::make_shared<CodeSignatureInspector>();
    }
    if (samplers_.empty()) {
        samplers_.push_back(std::make_shared<NativeSocketSampler>());
        samplers_.push_back(std::make_shared<LsofSocketSampler>());
    }
    if (!resolver_) {
        resolver_ = std::make_shared<SystemHostNameResolver>();
    }
    if (!applications_) {
        applications_ = std::make_shared<DesktopApplicationIndex>();
    }
}

LiveSocketMonitorService::~LiveSocketMonitorService() {
    rdnsPool_->stop();
}

std::vector<RawSocketRecord>
LiveSocketMonitorService::fetchRawSockets(std::optional<std::map<std::int32_t, ProcessByteTotals>>* totals) {
    std::optional<SocketSample> sample;
    for (const auto& sampler : samplers_) {
        if ((sample = sampler->sample())) {
            break;
        }
    }
    if (!sample) {
        return {};
    }
    if (totals != nullptr) {
        *totals = std::move(sample->byteTotals);
    }
    // A connected socket on a local address and port the machine listens on was accepted there: it is inbound, not
    // outbound, whichever process holds it (a server that hands each connection to a process of its own, or one
    // whose listener belongs to another user, as the privileged half of a login server does). The kernel never
    // gives an outgoing connection a listening port of its own accord, but a program may bind one there on
    // purpose and connect out from it: a connection the sampler saw this machine open stays outbound, and any other
    // is still judged by its remote end as well (see CaptureRun::judge).
    std::map<std::pair<BrixTransportProtocol, std::int64_t>, std::vector<std::string>> listening;
    for (const RawSocketRecord& record : sample->records) {
        if (record.localPort && isListeningSocket(record)) {
            listening[{record.transportProtocol, *record.localPort}].push_back(record.localAddress);
        }
    }
    for (const ListeningEndpoint& listener : sample->listeners) {
        listening[{listener.transportProtocol, listener.localPort}].push_back(listener.localAddress);
    }
    const auto acceptedOnListener = [&listening](const RawSocketRecord& record) {
        if (!record.localPort || listening.empty()) {
            return false;
        }
        const auto found = listening.find({record.transportProtocol, *record.localPort});
        return found != listening.end() &&
               std::any_of(found->second.begin(), found->second.end(), [&](const std::string& address) {
                   return sameListeningAddress(address, record.localAddress);
               });
    };
    for (RawSocketRecord& record : sample->records) {
        if (record.direction == BrixRuleDirection::outbound &&
            (hasNoRemoteEnd(record) || (!record.openedHere && acceptedOnListener(record)))) {
            record.direction = BrixRuleDirection::inbound;
        }
    }
    return std::move(sample->records);
}

std::map<std::int32_t, std::pair<double, double>>
LiveSocketMonitorService::ratesFromTotals(const std::map<std::int32_t, ProcessByteTotals>& totals,
                                          jelk::TimePoint now) {
    std::map<std::int32_t, std::pair<double, double>> rates;
    std::lock_guard guard(bwLock_);
    for (const auto& [pid, total] : totals) {
        const auto previous = prevBandwidthByPID_.find(pid);
        if (previous != prevBandwidthByPID_.end()) {
            const double seconds = std::chrono::duration<double>(now - previous->second.at).count();
            if (seconds > 0.15) {
                const auto rate = [seconds](std::int64_t current, std::int64_t before) {
                    return current < before ? 0.0 : static_cast<double>(current - before) / seconds;
                };
                rates[pid] = {rate(total.bytesIn, previous->second.bytesIn),
                              rate(total.bytesOut, previous->second.bytesOut)};
            }
        }
        prevBandwidthByPID_[pid] = PreviousTotals{total.bytesIn, total.bytesOut, now};
    }
    if (prevBandwidthByPID_.size() > byteCounterLimit) {
        prevBandwidthByPID_.clear();
    }
    return rates;
}

std::shared_ptr<const LiveSocketMonitorService::EndpointFacts>
LiveSocketMonitorService::endpointFacts(const std::string& address, const WorldMapProjection::LocalOrigin& origin) {
    std::string hostname = cachedHostname(address);
    std::shared_ptr<const EndpointFacts> facts;
    {
        std::lock_guard guard(endpointLock_);
        const auto found = endpointFacts_.find(address);
        if (found != endpointFacts_.end() && found->second->hostname == hostname && found->second->origin == origin) {
            facts = found->second;
        }
    }
    if (!facts) {
        const std::string& host = hostname.empty() ? address : hostname;
        CIDRAndGeoEngine::DestinationThreatFacts threat = CIDRAndGeoEngine::destinationThreatFacts(host, address);
        const bool asksName = !threat.isPrivateOrLinkLocal && CIDRAndGeoEngine::isConcreteRemoteHost(address);
        auto made = std::make_shared<EndpointFacts>(
            EndpointFacts{hostname, origin, CIDRAndGeoEngine::classifyEndpoint(address, hostname, origin),
                          std::move(threat), BrixCompiledRuleSet::prepareEndpoint(address, hostname), asksName});
        facts = made;
        std::lock_guard guard(endpointLock_);
        if (endpointFacts_.size() >= endpointFactsLimit) {
            endpointFacts_.clear();
        }
        endpointFacts_.insert_or_assign(address, std::move(made));
    }
    // A name found earlier is confirmed again from time to time; scheduleReverseDNS asks only when one is due.
    if (facts->asksName) {
        scheduleReverseDNS(address);
    }
    return facts;
}

// The remote ends a capture named, for the next one: the facts of each address, and what they were worked out with.
// Facts taken from here hold while no reverse look-up was answered since the capture that kept them began and the
// local origin is the same; otherwise each address's facts are asked of endpointFacts again.
struct LiveSocketMonitorService::KeptEndpoints {
    struct Endpoint {
        std::shared_ptr<const EndpointFacts> facts;
        std::uint64_t namedBy = 0; // the last capture that named the address
    };
    std::unordered_map<std::string, Endpoint> byAddress;
    std::uint64_t answerChanges = 0; // ReverseLookupState::changes as that capture began
    std::optional<WorldMapProjection::LocalOrigin> origin;
    std::uint64_t captures = 0;
};

namespace {

// A rule set at hand, as a pending one.
std::shared_future<std::shared_ptr<const BrixCompiledRuleSet>>
readyRules(std::shared_ptr<const BrixCompiledRuleSet> rules) {
    std::promise<std::shared_ptr<const BrixCompiledRuleSet>> promise;
    promise.set_value(std::move(rules));
    return promise.get_future().share();
}

// The set compiled from `parts` on a thread of its own, so that the capture reads the sockets meanwhile (on this
// thread when none can be started).
std::shared_future<std::shared_ptr<const BrixCompiledRuleSet>>
compiledAside(const std::vector<BrixSharedRules>& parts) {
    try {
        return std::async(std::launch::async, [parts] { return std::make_shared<const BrixCompiledRuleSet>(parts); })
            .share();
    } catch (const std::system_error&) {
        return readyRules(std::make_shared<const BrixCompiledRuleSet>(parts));
    }
}

} // namespace

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const std::vector<BrixRule>& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    PendingRules compiled;
    {
        std::lock_guard guard(compiledLock_);
        if (!compiled_.valid() || compiledParts_ || compiledRules_ != rules) {
            compiled_ = readyRules(std::make_shared<const BrixCompiledRuleSet>(rules));
            compiledRules_ = rules;
            compiledParts_.reset();
        }
        compiled = compiled_;
    }
    return capture(compiled, true, settings, activeProfile, now);
}

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const BrixSharedRules& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    return captureLiveFlows(std::vector<BrixSharedRules>{rules}, settings, activeProfile, now);
}

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const std::vector<BrixSharedRules>& parts, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    return capture(compiledRules(parts), true, settings, activeProfile, now);
}

void LiveSocketMonitorService::prepareRules(const std::vector<BrixSharedRules>& parts) {
    compiledRules(parts);
}

LiveSocketMonitorService::PendingRules
LiveSocketMonitorService::compiledRules(const std::vector<BrixSharedRules>& parts) {
    std::lock_guard guard(compiledLock_);
    if (!compiled_.valid() || !compiledParts_ || *compiledParts_ != parts) {
        compiledRules_.clear();
        compiledRules_.shrink_to_fit();
        compiledParts_ = parts;
        compiled_ = compiledAside(parts);
    }
    return compiled_;
}

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const BrixCompiledRuleSet& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    // A set the caller owns may be another one at the same address next time: its verdicts are not kept.
    return capture(readyRules(std::shared_ptr<const BrixCompiledRuleSet>(std::shared_ptr<void>(), &rules)), false,
                   settings, activeProfile, now);
}

// One capture's work over the records of one sample, in the steps capture() names: each record is attached to its
// process's facts and its remote end's, looked up among the identities kept so far, placed, given its id, judged
// (or given the verdict the memo kept) and written as a flow. The steps of the per-record loop are always inlined:
// this loop is the hottest code of a capture, and as members of a class with external linkage the compiler would
// otherwise call each of them out of line for every record.
struct LiveSocketMonitorService::CaptureRun {
    // What belongs to a process or an address is worked out once per capture.
    struct ProcessFacts {
        std::string path;
        std::string displayName;
        std::string bundleIdentifier;
        CodeSignatureInfo signature;
        // The process's half of the rule tests, for the command name it was prepared with.
        std::optional<BrixCompiledRuleSet::ProcessQuery> query;
        std::string queryCommandName;
        std::uint64_t memoNumber = 0; // of the inputs the query was prepared from
        double bytesInPerSecond = 0;
        double bytesOutPerSecond = 0;
    };

    // The first record of an identity wins. Identities are compared as fields against the flows kept so far, in an
    // open-addressing table of flow positions; the id text is made only for the records kept.
    struct Identity {
        std::int32_t pid;
        BrixTransportProtocol transportProtocol;
        BrixRuleDirection direction;
        std::string_view endpointIP;
        std::int64_t endpointPort;
        std::int64_t localPort;
        bool operator==(const Identity&) const = default;
        std::size_t hash() const {
            std::size_t value = std::hash<std::string_view>{}(endpointIP);
            for (const std::uint64_t part :
                 {static_cast<std::uint64_t>(pid), static_cast<std::uint64_t>(transportProtocol),
                  static_cast<std::uint64_t>(direction), static_cast<std::uint64_t>(endpointPort),
                  static_cast<std::uint64_t>(localPort)}) {
                value = (value ^ part) * 0x100000001B3ULL;
            }
            return value;
        }
    };
    static Identity identityOf(const BrixConnectionFlow& flow) {
        return Identity{flow.pid,      flow.transportProtocol,      flow.direction,
                        flow.remoteIP, flow.remotePort.value_or(0), flow.localPort.value_or(0)};
    }
    // A listening port names its own address and port as its endpoint; a connection names its remote end, also one
    // accepted here. Told once per record: the steps below are given what it told (`local`).
    [[gnu::always_inline]] static bool namesLocalEnd(const RawSocketRecord& record) {
        return isListeningSocket(record);
    }
    // The address and port of the end the record's flow names.
    [[gnu::always_inline]] static const std::string& endpointAddressOf(const RawSocketRecord& record, bool local) {
        return local ? record.localAddress : record.remoteIP;
    }
    [[gnu::always_inline]] static std::optional<std::int64_t> endpointPortOf(const RawSocketRecord& record,
                                                                             bool local) {
        return local ? record.localPort : record.remotePort;
    }
    [[gnu::always_inline]] static Identity identityOfRecord(const RawSocketRecord& record, bool local) {
        return Identity{record.pid,
                        record.transportProtocol,
                        record.direction,
                        endpointAddressOf(record, local),
                        endpointPortOf(record, local).value_or(0),
                        record.localPort.value_or(0)};
    }

    CaptureRun(LiveSocketMonitorService& owner, std::vector<RawSocketRecord>& sampled,
               const std::map<std::int32_t, std::pair<double, double>>& byteRates,
               const WorldMapProjection::LocalOrigin& localOrigin, const BrixCompiledRuleSet& ruleSet,
               const BrixSettings& currentSettings, const std::optional<FirewallProfile>& currentProfile,
               jelk::TimePoint captureTime)
        : monitor(owner), records(sampled), rates(byteRates), origin(localOrigin), rules(ruleSet),
          settings(currentSettings), activeProfile(currentProfile), now(captureTime) {}

    // Takes the storage the last capture left (or starts empty when another capture holds it), and with `memoRules`
    // the verdict memo, started for this capture's inputs.
    void takeStorage(const std::shared_ptr<const BrixCompiledRuleSet>& memoRules) {
        {
            std::lock_guard guard(monitor.spareLock_);
            slots.swap(monitor.spareIdentitySlots_);
            flows.swap(monitor.spareFlows_);
            keepOrder = std::exchange(monitor.spareFlowsKeepOrder_, false);
            if (memoRules) {
                memo.swap(monitor.verdictMemo_);
            }
            keptEndpoints.swap(monitor.keptEndpoints_);
        }
        if (!keptEndpoints) {
            keptEndpoints = std::make_unique<KeptEndpoints>();
        }
        captureNumber = ++keptEndpoints->captures;
        answerChanges = monitor.rdns_->changes.load(std::memory_order_acquire);
        keptFactsHold = keptEndpoints->answerChanges == answerChanges && keptEndpoints->origin == origin;
        if (memoRules) {
            if (!memo) {
                memo = std::make_unique<VerdictMemo>();
            }
            memo->begin(memoRules, settings, activeProfile, now);
            reserveWithRoom(memo->current, records.size());
        }
        while (slotCount < records.size() * 2) {
            slotCount *= 2;
        }
        reserveToFill(slots, slotCount, slotCount);
        slots.assign(slotCount, 0);
    }

    // Where each record goes when the handed-back capture asked to keep its order. It is decided before any flow is
    // overwritten: the handed-back flows are what the records' identities are looked up in.
    void planKeptOrder() {
        if (keepOrder && !flows.empty()) {
            std::vector<std::size_t> flowHashes(flows.size());
            for (std::size_t position = 0; position < flows.size(); ++position) {
                flowHashes[position] = identityOf(flows[position]).hash();
            }
            recordHashes.resize(records.size());
            for (std::size_t index = 0; index < records.size(); ++index) {
                recordHashes[index] = identityOfRecord(records[index], namesLocalEnd(records[index])).hash();
            }
            order.plan(flowHashes, recordHashes, [&](std::size_t position) { return flows[position].pid; });
        }
        reserveWithRoom(flows, records.size());
    }

    // Each identity is hashed a few records ahead of its look-up, and its slot fetched then: in a capture of
    // thousands of sockets the table's memory, not the work, is what the loop would wait on. (The record is then
    // still at hand when its turn comes.) So is the flow it most likely goes to, the next one in order where the
    // order is not kept: a flow spans a dozen cache lines of a handed-back capture that is no longer in the cache.
    static constexpr std::size_t prefetchDistance = 8;
    [[gnu::always_inline]] void hashAhead(std::size_t index) {
        const bool local = namesLocalEnd(records[index]);
        const std::uint64_t hash =
            recordHashes.empty() ? identityOfRecord(records[index], local).hash() : recordHashes[index];
        hashesAhead[index % hashesAhead.size()] = hash;
        localAhead[index % localAhead.size()] = local;
        __builtin_prefetch(&slots[hash & (slotCount - 1)]);
        if (!order.active() && count + prefetchDistance < flows.capacity()) {
            const char* flow =
                reinterpret_cast<const char*>(flows.data()) + (count + prefetchDistance) * sizeof(BrixConnectionFlow);
            for (std::size_t offset = 0; offset < sizeof(BrixConnectionFlow); offset += 64) {
                __builtin_prefetch(flow + offset, 1);
            }
            __builtin_prefetch(flow + sizeof(BrixConnectionFlow) - 1, 1);
        }
    }

    // What is left of a record's flow once it is placed: its texts written, its verdict judged where the memo kept
    // none. Every job writes only its own flow and verdict, so that jobs may be done on several threads.
    // Flows and verdicts are named by their positions: a list may still grow while jobs are made.
    static constexpr std::size_t kNoVerdict = ~std::size_t{0};
    struct Job {
        std::size_t flow;
        const RawSocketRecord* record;
        const ProcessFacts* process;
        const EndpointFacts* endpoint;
        std::size_t made; // the memo's place for the verdict; kNoVerdict without a memo
        bool judge;       // no verdict kept: judged now
        bool local;       // the flow names the socket's own end (see namesLocalEnd)
    };

    // From this many flows on, the flows are written on two threads: their texts take longer to write than a thread
    // takes to start, over a handed-back capture's memory too, and a process's first capture writes every text of
    // every flow to memory it never used, whose faults take longer than the rest of the capture.
    static constexpr std::size_t kParallelJobsFrom = 4096;

    void buildFlows() {
        for (std::size_t index = 0; index < std::min(prefetchDistance, records.size()); ++index) {
            hashAhead(index);
        }
        const bool inTurn = records.size() < kParallelJobsFrom;
        if (!inTurn) {
            jobs.reserve(records.size());
        }
        for (std::size_t index = 0; index < records.size(); ++index) {
            if (index + prefetchDistance < records.size()) {
                hashAhead(index + prefetchDistance);
            }
            if (const std::optional<Job> job = placeFlow(index, records[index])) {
                if (inTurn) {
                    writeFlow(*job);
                } else {
                    jobs.push_back(*job);
                }
            }
        }
        writeFlows();
    }

    // One record: a flow placed and its verdict settled with the memo, unless a record before it had its identity.
    [[gnu::always_inline]] std::optional<Job> placeFlow(std::size_t index, const RawSocketRecord& record) {
        const bool local = localAhead[index % localAhead.size()];
        ProcessFacts& process = processOf(record);
        const EndpointFacts& endpoint = endpointOf(endpointAddressOf(record, local));

        BrixConnectionFlow* const placed = place(index, record, local);
        if (placed == nullptr) {
            return std::nullopt;
        }
        Job job{static_cast<std::size_t>(placed - flows.data()), &record, &process, &endpoint, kNoVerdict, true, local};
        settle(job, process);
        return job;
    }

    // The jobs, on this thread and another one (when one can be started and a processor is free for it).
    void writeFlows() {
        if (jobs.size() < kParallelJobsFrom) { // (or none)
            for (const Job& job : jobs) {
                writeFlow(job);
            }
            jobs.clear();
            return;
        }
        std::atomic<std::size_t> next{0};
        constexpr std::size_t batch = 256;
        const auto work = [this, &next] {
            for (std::size_t first; (first = next.fetch_add(batch)) < jobs.size();) {
                for (std::size_t index = first; index < std::min(first + batch, jobs.size()); ++index) {
                    writeFlow(jobs[index]);
                }
            }
        };
        runSideBySide(2, work);
        jobs.clear();
    }

    [[gnu::always_inline]] void writeFlow(const Job& job) {
        const RawSocketRecord& record = *job.record;
        const std::string& endpointIP = endpointAddressOf(record, job.local);
        const std::optional<std::int64_t> endpointPort = endpointPortOf(record, job.local);
        BrixConnectionFlow& flow = flows[job.flow];
        writeId(flow, record, endpointIP, endpointPort);
        judge(job, flow, endpointIP, endpointPort);
        describe(flow, job, endpointIP);
    }

    // The records come by process, and a process's connections often go to one address: both look-ups are skipped
    // while they stay the same.
    [[gnu::always_inline]] ProcessFacts& processOf(const RawSocketRecord& record) {
        if (currentProcess == nullptr || record.pid != processPid) {
            auto [processIt, newProcess] = processes.try_emplace(record.pid);
            currentProcess = &processIt->second;
            processPid = record.pid;
            if (newProcess) {
                currentProcess->path = record.pid >= 1 ? processExecutablePath(record.pid) : std::string();
                const auto application = monitor.applications_->applicationFor(record.pid, currentProcess->path);
                currentProcess->displayName = displayNameOf(application, currentProcess->path, record.commandName);
                currentProcess->bundleIdentifier =
                    application && application->isConfirmed ? application->identifier : std::string();
                currentProcess->signature = monitor.signatureInspector_->inspect(record.pid, currentProcess->path);
                if (const auto rate = rates.find(record.pid); rate != rates.end()) {
                    currentProcess->bytesInPerSecond = rate->second.first;
                    currentProcess->bytesOutPerSecond = rate->second.second;
                }
            }
        }
        return *currentProcess;
    }

    // An address the last capture named too keeps the facts it had then while they hold (see KeptEndpoints); a
    // reverse look-up answered meanwhile, even during this capture, has them asked of endpointFacts again.
    [[gnu::always_inline]] const EndpointFacts& endpointOf(const std::string& endpointIP) {
        if (endpointFactsOfRecord == nullptr || !sameText(endpointText, endpointIP)) {
            auto [endpointIt, newEndpoint] = keptEndpoints->byAddress.try_emplace(endpointIP);
            KeptEndpoints::Endpoint& endpoint = endpointIt->second;
            if (endpoint.namedBy != captureNumber) {
                if (newEndpoint || !keptFactsHold ||
                    monitor.rdns_->changes.load(std::memory_order_acquire) != answerChanges) {
                    endpoint.facts = monitor.endpointFacts(endpointIP, origin);
                } else if (endpoint.facts->asksName) {
                    monitor.scheduleReverseDNS(endpointIP);
                }
                endpoint.namedBy = captureNumber;
            }
            endpointFactsOfRecord = endpoint.facts.get();
            endpointText = endpointIt->first;
        }
        return *endpointFactsOfRecord;
    }

    // The flow the record is written to, at the place the kept order gives or at the end, with its identity written
    // (the records after it are compared with that, before the rest of it is written); none when an identity kept
    // before is the record's.
    [[gnu::always_inline]] BrixConnectionFlow* place(std::size_t index, const RawSocketRecord& record, bool local) {
        const Identity key = identityOfRecord(record, local);
        const std::uint64_t hash = hashesAhead[index % hashesAhead.size()];
        const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
        std::size_t slot = hash & (slotCount - 1);
        bool duplicate = false;
        for (; slots[slot] != 0; slot = (slot + 1) & (slotCount - 1)) {
            if ((slots[slot] & 0xFFFFFFFF00000000ULL) == tag &&
                identityOf(flows[(slots[slot] & 0xFFFFFFFFULL) - 1]) == key) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            return nullptr;
        }
        const std::size_t position = order.active() ? order.take(index, record.pid, flows.size()) : count;
        slots[slot] = tag | static_cast<std::uint32_t>(position + 1);
        BrixConnectionFlow& flow = position < flows.size() ? flows[position] : flows.emplace_back(); // a flow is large
        ++count;
        flow.pid = record.pid;
        flow.transportProtocol = record.transportProtocol;
        flow.direction = record.direction;
        keepOrAssign(flow.remoteIP, endpointAddressOf(record, local));
        flow.remotePort = endpointPortOf(record, local);
        flow.localPort = record.localPort;
        return &flow;
    }

    // The id text, "<pid>|<protocol>|<direction>|<address>:<port>|<local port>", is put together in a buffer and
    // stored in one go (an address too long for the buffer, which no numeric address is, goes piece by piece).
    [[gnu::always_inline]] void writeId(BrixConnectionFlow& flow, const RawSocketRecord& record,
                                        const std::string& endpointIP,
                                        const std::optional<std::int64_t> endpointPort) const {
        const std::string& protocolText = record.transportProtocol == BrixTransportProtocol::tcp   ? tcpText
                                          : record.transportProtocol == BrixTransportProtocol::udp ? udpText
                                                                                                   : otherText;
        const std::string& directionText = record.direction == BrixRuleDirection::inbound    ? inboundText
                                           : record.direction == BrixRuleDirection::outbound ? outboundText
                                                                                             : bothText;
        char text[192];
        char* end = text;
        const auto put = [&end](std::string_view piece) {
            std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        };
        const auto putNumber = [&end](std::int64_t value) { end = std::to_chars(end, end + 24, value).ptr; };
        if (endpointIP.size() + protocolText.size() + directionText.size() + 3 * 24 + 5 <= sizeof text) {
            putNumber(record.pid);
            *end++ = '|';
            put(protocolText);
            *end++ = '|';
            put(directionText);
            *end++ = '|';
            put(endpointIP);
            *end++ = ':';
            putNumber(endpointPort.value_or(0));
            *end++ = '|';
            putNumber(record.localPort.value_or(0));
            const std::string_view id(text, static_cast<std::size_t>(end - text));
            keepOrAssign(flow.id, id);
        } else {
            flow.id = std::to_string(record.pid) + '|' + protocolText + '|' + directionText + '|' + endpointIP + ':' +
                      std::to_string(endpointPort.value_or(0)) + '|' + std::to_string(record.localPort.value_or(0));
        }
    }

    // The process's half of the rule tests, for the record's command name, and the verdict the memo kept for the
    // same inputs: moved to this capture's place for it, or none (the job judges it).
    [[gnu::always_inline]] void settle(Job& job, ProcessFacts& process) {
        const RawSocketRecord& record = *job.record;
        if (!process.query || !sameText(process.queryCommandName, record.commandName)) {
            process.query =
                rules.prepareProcess(record.commandName, process.path, process.bundleIdentifier, process.signature);
            process.queryCommandName = record.commandName;
            if (memo) {
                process.memoNumber = memo->processNumber(record.pid, record.commandName, process.path,
                                                         process.bundleIdentifier, process.signature);
            }
        }
        if (!memo) {
            return;
        }
        const std::optional<std::int64_t> endpointPort = endpointPortOf(record, job.local);
        const std::optional<std::int64_t> localPort = acceptedHere(record, job.local) ? record.localPort : std::nullopt;
        VerdictMemo::Verdict* kept = memo->find(process.memoNumber, job.endpoint, endpointPort, localPort,
                                                record.transportProtocol, record.direction);
        VerdictMemo::Verdict& made = memo->append();
        job.made = memo->count - 1;
        if (kept != nullptr) {
            made = std::move(*kept);
            job.judge = false;
        } else {
            made.process = process.memoNumber;
            made.endpoint = job.endpoint;
            made.port = endpointPort;
            made.localPort = localPort;
            made.transportProtocol = record.transportProtocol;
            made.direction = record.direction;
        }
    }

    // A connection accepted here is judged as inbound at its local port, and by its remote end as a connection
    // going there: a rule that blocks that end blocks it too. (A program can bind a port it listens on and connect
    // out from it; unless the sampler saw it do so, its connection reads as accepted.) The mode's question for an
    // end no rule decides is not asked about a connection made to this machine.
    [[gnu::always_inline]] static bool acceptedHere(const RawSocketRecord& record, bool local) {
        return record.direction == BrixRuleDirection::inbound && !local;
    }
    // The port the service label and the threat list's port tests are about. For a connection accepted here, the
    // local port it arrived on: the client chooses its own port, and would otherwise choose how a user's server is
    // labelled. (A connection a program made from its own listening port between two captures is told from an
    // accepted one by nothing the socket tables hold; it is labelled the same way.) For any other flow, the port of
    // the end it names.
    [[gnu::always_inline]] static std::optional<std::int64_t> labelledPortOf(const RawSocketRecord& record,
                                                                             bool local) {
        return acceptedHere(record, local) ? record.localPort : endpointPortOf(record, local);
    }

    // The verdict and the service label: the memo's when it kept them for the same inputs, else judged now (and
    // kept in the memo's place).
    [[gnu::always_inline]] void judge(const Job& job, BrixConnectionFlow& flow, const std::string& endpointIP,
                                      const std::optional<std::int64_t> endpointPort) const {
        const RawSocketRecord& record = *job.record;
        const ProcessFacts& process = *job.process;
        const EndpointFacts& endpoint = *job.endpoint;
        const bool accepted = acceptedHere(record, job.local);
        const std::optional<std::int64_t> localPort = accepted ? record.localPort : std::nullopt;
        const auto judged = [&] {
            if (!accepted) {
                return rules
                    .evaluate(*process.query, process.signature, record.direction, record.transportProtocol, endpointIP,
                              endpoint.query, endpointPort, settings, activeProfile, now)
                    .verdict;
            }
            BrixEvaluationResult asAccepted =
                rules.evaluate(*process.query, process.signature, BrixRuleDirection::inbound, record.transportProtocol,
                               endpointIP, endpoint.query, localPort, settings, activeProfile, now);
            BrixEvaluationResult byRemoteEnd =
                rules.evaluate(*process.query, process.signature, BrixRuleDirection::outbound, record.transportProtocol,
                               endpointIP, endpoint.query, endpointPort, settings, activeProfile, now);
            return byRemoteEnd.matchedRule && byRemoteEnd.verdict.isBlocked() && !asAccepted.verdict.isBlocked()
                       ? std::move(byRemoteEnd.verdict)
                       : std::move(asAccepted.verdict);
        };
        if (job.made != kNoVerdict) {
            VerdictMemo::Verdict& made = memo->current[job.made];
            if (job.judge) {
                made.verdict = judged();
                made.serviceLabel =
                    CIDRAndGeoEngine::serviceLabel(labelledPortOf(record, job.local), record.transportProtocol);
            }
            keepOrAssign(flow.verdict, made.verdict);
            keepOrAssign(flow.serviceLabel, made.serviceLabel);
        } else {
            flow.verdict = judged();
            flow.serviceLabel =
                CIDRAndGeoEngine::serviceLabel(labelledPortOf(record, job.local), record.transportProtocol);
        }
    }

    // The rest of the flow: the process, the local address, the remote host, its place and threat, the rates.
    [[gnu::always_inline]] void describe(BrixConnectionFlow& flow, const Job& job,
                                         const std::string& endpointIP) const {
        const RawSocketRecord& record = *job.record;
        const ProcessFacts& process = *job.process;
        const EndpointFacts& endpoint = *job.endpoint;
        const bool inbound = record.direction == BrixRuleDirection::inbound;
        const std::string& hostOrAddress = endpoint.hostname.empty() ? endpointIP : endpoint.hostname;
        keepOrAssign(flow.processName, record.commandName);
        keepOrAssign(flow.displayName, process.displayName);
        keepOrAssign(flow.executablePath, process.path);
        keepOrAssign(flow.bundleIdentifier, process.bundleIdentifier);
        keepOrAssign(flow.signature, process.signature);
        keepOrAssign(flow.localAddress, record.localAddress);
        keepOrAssign(flow.remoteHostname, hostOrAddress);
        keepOrAssign(flow.socketState, record.socketState);
        if (hasNoRemoteEnd(record)) {
            // A listening port: its endpoint is this machine's own address, no place, so no region, provider or
            // threat.
            flow.geoEstimate = GeoRegionEstimate{};
            flow.threatCategory.reset();
        } else {
            // A connection's remote end, by the host tests of the threat lists; the port tests take the labelled
            // port. An unsigned program that accepts a connection reaches out nowhere.
            keepOrAssign(flow.geoEstimate, endpoint.geo);
            flow.threatCategory =
                CIDRAndGeoEngine::detectThreat(endpoint.threat, labelledPortOf(record, job.local),
                                               inbound ? SignatureTrustStatus::unknown : process.signature.status);
        }
        flow.bytesInPerSecond = process.bytesInPerSecond;
        flow.bytesOutPerSecond = process.bytesOutPerSecond;
        flow.firstSeenAt = now;
        flow.lastSeenAt = now;
    }

    // Closes up the places no record took, lets go of the verdicts and facts this capture did not use, and puts the
    // storage back for the next capture; the records go back to the samplers as storage for the next sample.
    std::vector<BrixConnectionFlow> finish() {
        if (order.active()) {
            order.closeUp(flows);
        }
        flows.resize(count);
        std::erase_if(keptEndpoints->byAddress,
                      [this](const auto& item) { return item.second.namedBy != captureNumber; });
        keptEndpoints->answerChanges = answerChanges;
        keptEndpoints->origin = origin;
        if (memo) {
            memo->end([this](std::int32_t pid) { return processes.contains(pid); }, keptEndpoints->byAddress);
        }
        monitor.samplers_.front()->recycle(std::move(records));
        std::lock_guard guard(monitor.spareLock_);
        monitor.spareIdentitySlots_ = std::move(slots);
        if (memo) {
            monitor.verdictMemo_ = std::move(memo);
        }
        monitor.keptEndpoints_ = std::move(keptEndpoints);
        return std::move(flows);
    }

    LiveSocketMonitorService& monitor;
    std::vector<RawSocketRecord>& records;
    const std::map<std::int32_t, std::pair<double, double>>& rates;
    const WorldMapProjection::LocalOrigin& origin;
    const BrixCompiledRuleSet& rules;
    const BrixSettings& settings;
    const std::optional<FirewallProfile>& activeProfile;
    const jelk::TimePoint now;

    std::unordered_map<std::int32_t, ProcessFacts> processes;
    // The remote ends named so far, and those of the last capture; this capture's number among the captures that
    // took them, and whether the facts kept with them hold (at this capture's start).
    std::unique_ptr<KeptEndpoints> keptEndpoints;
    std::uint64_t captureNumber = 0;
    std::uint64_t answerChanges = 0;
    bool keptFactsHold = false;
    // Eight bytes a slot (the identity hash's upper half, then the flow's position + 1; 0 when free), so that the
    // table of a large capture stays in the processor's cache. A flow is read only when its identity's hash is equal.
    std::vector<std::uint64_t> slots;
    std::size_t slotCount = 16;
    // A handed-back capture's flows are overwritten field by field, so that their texts keep their memory; the ones
    // left over at the end are dropped.
    std::vector<BrixConnectionFlow> flows;
    std::size_t count = 0;
    bool keepOrder = false;
    KeptOrder order;
    std::vector<std::size_t> recordHashes; // when the order is kept, each record's identity hash
    std::unique_ptr<VerdictMemo> memo;
    std::vector<Job> jobs; // placed flows left to write, when there are many
    const std::string tcpText = rawValue(BrixTransportProtocol::tcp);
    const std::string udpText = rawValue(BrixTransportProtocol::udp);
    const std::string outboundText = rawValue(BrixRuleDirection::outbound);
    const std::string inboundText = rawValue(BrixRuleDirection::inbound);
    const std::string otherText = rawValue(BrixTransportProtocol::any);
    const std::string bothText = rawValue(BrixRuleDirection::both);

    std::array<std::uint64_t, 16> hashesAhead{}; // a ring, longer than the prefetch distance
    std::array<bool, 16> localAhead{};           // namesLocalEnd of the same records
    // The process and the remote end of the record before, while the records stay with them.
    ProcessFacts* currentProcess = nullptr;
    std::int32_t processPid = 0;
    const EndpointFacts* endpointFactsOfRecord = nullptr;
    std::string_view endpointText;
};

std::vector<BrixConnectionFlow> LiveSocketMonitorService::capture(const PendingRules& pendingRules, bool memoize,
                                                                  const BrixSettings& settings,
                                                                  const std::optional<FirewallProfile>& activeProfile,
                                                                  jelk::TimePoint now) {
    // Declared first, so that it is waited for on every way out.
    const std::future<void> firstCaptureTask = prepareFirstCaptureAside();
    std::optional<std::map<std::int32_t, ProcessByteTotals>> totals;
    std::vector<RawSocketRecord> records = fetchRawSockets(&totals);
    if (records.empty()) {
        return {};
    }
    const std::shared_ptr<const BrixCompiledRuleSet> ruleSet = pendingRules.get();
    const auto rates = totals ? ratesFromTotals(*totals, now) : std::map<std::int32_t, std::pair<double, double>>{};
    applications_->refresh();
    const WorldMapProjection::LocalOrigin origin =
        WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier());
    CaptureRun run(*this, records, rates, origin, *ruleSet, settings, activeProfile, now);
    run.takeStorage(memoize ? ruleSet : nullptr);
    run.planKeptOrder();
    run.buildFlows();
    return run.finish();
}

// The first capture has dpkg's index of installed files (a list file per package, every installed path) and the
// desktop entries read, and room made for its records and flows, while the sockets are sampled, instead of after,
// when the first process is inspected and the first flow written; later ones get no task (they refresh the desktop
// entries, a look at each folder, after sampling).
std::future<void> LiveSocketMonitorService::prepareFirstCaptureAside() {
    std::future<void> task;
    if (!packageIndexRequested_.exchange(true)) {
        try {
            task = std::async(std::launch::async, [this] {
                signatureInspector_->preparePackageIndex();
                applications_->refresh();
                prepareFirstCaptureRoom();
            });
        } catch (const std::system_error&) {
            // no thread to be had: the first inspection reads the index, the capture the entries
        }
    }
    return task;
}

// The memory a process's first records and flows are written to is memory it never used. Under a hypervisor that
// keeps page tables of its own, each of its pages costs a trap at its first write even when made present at once:
// at 20,000 sockets, about 20 ms of the capture's own thread for the flows alone, paid after its sockets are read.
// Here both rooms are written once while the capture's thread waits for the kernel's socket dump. Should the
// capture take its storage before this is done, it makes its own, and a room made here waits as the spare one
// until storage is handed back.
void LiveSocketMonitorService::prepareFirstCaptureRoom() {
    const std::size_t expected = SocketDiagnostics::socketsInUse();
    if (expected == 0) {
        return;
    }
    // The records are written first: the sampler fills them before the capture writes its flows.
    samplers_.front()->prepareRoom(expected);
    std::vector<BrixConnectionFlow> room = preparedRoom<BrixConnectionFlow>(expected);
    std::lock_guard guard(spareLock_);
    if (spareFlows_.capacity() == 0) {
        spareFlows_.swap(room);
    }
}

void LiveSocketMonitorService::recycleFlows(std::vector<BrixConnectionFlow> flows, bool keepOrder) {
    std::lock_guard guard(spareLock_);
    spareFlows_.swap(flows);
    spareFlowsKeepOrder_ = keepOrder;
    // What was kept before is freed here, on the caller's thread, after the lock is let go.
}
