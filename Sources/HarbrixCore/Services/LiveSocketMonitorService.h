#pragma once

#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Engine/WorldMapProjection.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "HarbrixCore/Platform/HostNameResolver.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveCapture/SocketSampling.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DesktopApplicationIndex;

struct LiveSocketMonitorOptions {
    // Tried in order; the first that can list sockets gives the capture's records. Empty: the native sampler,
    // then lsof.
    std::vector<std::shared_ptr<SocketSampling>> samplers;
    // Empty: the system resolver (glibc).
    std::shared_ptr<HostNameResolver> resolver;
    // Empty: the desktop entries of the XDG data folders.
    std::shared_ptr<DesktopApplicationIndex> applications;
    // When reverse look-ups are due again; null: the system clock.
    jelk::Clock clock = nullptr;
};

// Turns the machine's sockets into judged connections, one capture at a time.
//
// Threads: captureLiveFlows runs on the caller's worker thread and may run on several at once; they share only the
// locked state below. Reverse look-ups run on the monitor's own pool (at most 16 at once) and never on a capture's
// thread; a look-up that finishes after the monitor is gone is dropped. resolvedHostMapSnapshot and recycleFlows may
// be called from any thread. rdnsLock_, bwLock_, endpointLock_ and spareLock_ are never held together, nor while a
// tool runs or a look-up waits.
class LiveSocketMonitorService final {
public:
    static constexpr std::size_t maximumLookupsInFlight = 16;
    static constexpr std::size_t hostCacheLimit = 1200;
    static constexpr std::size_t byteCounterLimit = 1000;
    static constexpr std::size_t endpointFactsLimit = 65536;

    explicit LiveSocketMonitorService(std::shared_ptr<CodeSignatureInspector> signatureInspector,
                                      LiveSocketMonitorOptions options = {});
    ~LiveSocketMonitorService();
    LiveSocketMonitorService(const LiveSocketMonitorService&) = delete;
    LiveSocketMonitorService& operator=(const LiveSocketMonitorService&) = delete;

    // One capture: the machine's sockets as judged connections, one per distinct identity, in sampling order (or in
    // the order of a capture handed back to keep its order; see recycleFlows). Blocks while the sampler runs; never
    // throws; an empty list when no socket could be listed. `rules` are the effective rules (the user's and the enabled
    // packs'); they are compiled once and reused while they stay equal.
    std::vector<BrixConnectionFlow> captureLiveFlows(const std::vector<BrixRule>& rules, const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now);
    // The same with a shared list: it is compiled once and reused while the caller passes the same list, so that a
    // capture never compares or copies the rules.
    std::vector<BrixConnectionFlow> captureLiveFlows(const BrixSharedRules& rules, const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now);
    // The same with the effective rules as several shared lists taken as one, in order (the user's rules, then the
    // enabled packs'; see BrixCompiledRuleSet): compiled once and reused while the caller passes the same lists, so
    // that neither the capture nor its caller copies the rules.
    std::vector<BrixConnectionFlow> captureLiveFlows(const std::vector<BrixSharedRules>& parts,
                                                     const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now);
    // Starts compiling the lists a capture will be given (as the one above takes them) on a thread of its own, so
    // that a large policy's set is being built while the caller does other work; a capture with the same lists
    // takes that set, or waits for it. Any thread.
    void prepareRules(const std::vector<BrixSharedRules>& parts);
    // The same with rules the caller compiled.
    std::vector<BrixConnectionFlow> captureLiveFlows(const BrixCompiledRuleSet& rules, const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now);

    // Hands back a capture its caller is done with (the one a new capture replaced): the next capture builds its
    // flows in that storage, reusing the memory of their texts. Any thread; a capture handed back while another is
    // kept replaces it.
    //
    // With `keepOrder`, the next capture also lists its flows in the order of this list, which the caller may have
    // put in an order of its own: a socket still open keeps its place; a new one takes the place of one that closed
    // (of its own process when there is one, else the first free place); what is left over follows at the end, in
    // sampling order, and the places no socket took are closed up. A caller that sorts every capture then finds the
    // next one sorted but where connections changed.
    void recycleFlows(std::vector<BrixConnectionFlow> flows, bool keepOrder = false);

    // Host name (lower case) -> the addresses whose confirmed reverse look-up gave it. Failed look-ups and names
    // equal to their address are left out.
    std::map<std::string, std::vector<std::string>> resolvedHostMapSnapshot() const;

    static std::vector<RawSocketRecord> parseLsofFieldOutput(const std::string& output);
    static std::pair<std::string, std::optional<std::int64_t>> splitHostPort(const std::string& text);
    static std::map<std::int32_t, ProcessByteTotals> parseNettopTotals(const std::string& output);

    // The sockets of one sampling with the monitor's corrections applied (see the .cpp), or an empty list.
    std::vector<RawSocketRecord> fetchRawSockets(std::optional<std::map<std::int32_t, ProcessByteTotals>>* totals);

    // The rate rule over one set of byte totals taken at `now`: bytes per second since the process's previous
    // totals, when those are more than 0.15 seconds old; a counter that went down gives 0.
    std::map<std::int32_t, std::pair<double, double>>
    ratesFromTotals(const std::map<std::int32_t, ProcessByteTotals>& totals, jelk::TimePoint now);

    // The cached name of an address (empty when none or when its look-up failed).
    std::string cachedHostname(const std::string& ip) const;
    // Starts a look-up of the address on the monitor's pool unless its last answer is recent enough (see
    // ReverseLookupState), it is in flight, or 16 are in flight.
    void scheduleReverseDNS(const std::string& ip);
    std::size_t reverseLookupsInFlight() const;

private:
    struct ReverseLookupState;
    class LookupPool;
    struct VerdictMemo;
    struct CaptureRun;

    // A rule set, or one still being compiled: a large policy's rules take long to compile, and a capture reads the
    // sockets meanwhile.
    using PendingRules = std::shared_future<std::shared_ptr<const BrixCompiledRuleSet>>;

    // One capture judged by the set `rules` gives once the sockets are read. With `memoize`, that set is shared, and
    // the verdicts of the last capture under it may be reused.
    std::vector<BrixConnectionFlow> capture(const PendingRules& rules, bool memoize, const BrixSettings& settings,
                                            const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now);
    // The set compiled from `parts`: the one compiled last when it was compiled from the same lists, else a new one
    // begun aside.
    PendingRules compiledRules(const std::vector<BrixSharedRules>& parts);
    // The first capture's task that reads the package index and the desktop entries and makes room for the records
    // and flows while the sockets are sampled; later ones get none.
    std::future<void> prepareFirstCaptureAside();
    // Room for the first capture's records and flows, as many as the kernel counts sockets in use, made ready while
    // that capture reads its sockets and left as the spare storage it then takes.
    void prepareFirstCaptureRoom();

    std::shared_ptr<CodeSignatureInspector> signatureInspector_;
    std::vector<std::shared_ptr<SocketSampling>> samplers_;
    std::shared_ptr<HostNameResolver> resolver_;
    std::shared_ptr<DesktopApplicationIndex> applications_;

    std::shared_ptr<ReverseLookupState> rdns_; // holds rdnsLock, rdnsCache, rdnsInFlight
    std::shared_ptr<LookupPool> rdnsPool_;

    std::mutex compiledLock_;
    std::vector<BrixRule> compiledRules_;
    // The shared lists compiled_ was built from; none when it was built from a list passed by value.
    std::optional<std::vector<BrixSharedRules>> compiledParts_;
    PendingRules compiled_;

    // What a capture works out for a remote address, kept for the next captures: reused while the address's cached
    // host name and the local origin it was worked out with stay the same.
    struct EndpointFacts {
        std::string hostname; // the cached confirmed name it was worked out with, possibly empty
        WorldMapProjection::LocalOrigin origin;
        GeoRegionEstimate geo;
        CIDRAndGeoEngine::DestinationThreatFacts threat;
        BrixCompiledRuleSet::EndpointQuery query; // the remote end as the rule tests take it
        // A concrete remote host outside the private blocks: its name is looked up, and confirmed from time to time.
        bool asksName = false;
    };
    std::shared_ptr<const EndpointFacts> endpointFacts(const std::string& address,
                                                       const WorldMapProjection::LocalOrigin& origin);
    std::mutex endpointLock_;
    std::unordered_map<std::string, std::shared_ptr<const EndpointFacts>> endpointFacts_;

    // Storage kept for the next capture: a capture handed back by recycleFlows, and the identity table of the last
    // capture. A capture takes both (or starts empty when another capture holds them) and puts the table back.
    std::atomic<bool> packageIndexRequested_{false};

    std::mutex spareLock_;
    std::vector<BrixConnectionFlow> spareFlows_;
    bool spareFlowsKeepOrder_ = false;
    std::vector<std::uint64_t> spareIdentitySlots_;
    // The verdicts of the last capture and what they were judged on, taken and put back like the storage above.
    std::unique_ptr<VerdictMemo> verdictMemo_;
    // The remote ends of the last capture with their facts, by address, taken and put back the same way: the next
    // capture finds each of its addresses there in one look-up (see CaptureRun::endpointOf).
    struct KeptEndpoints;
    std::unique_ptr<KeptEndpoints> keptEndpoints_;

    mutable std::mutex bwLock_;
    struct PreviousTotals {
        std::int64_t bytesIn = 0;
        std::int64_t bytesOut = 0;
        jelk::TimePoint at;
    };
    std::unordered_map<std::int32_t, PreviousTotals> prevBandwidthByPID_;
};
