#pragma once

// A studio view model on fixture data, for tests, the gallery and benchmarks: a policy folder of its own, a capture
// source that returns the flows it is given, work queues and timers that run only when told, a settable clock, and
// sinks that count sounds and record notifications. Nothing runs on its own and no real process is ever signalled.
//
//     BrixStudioFixture fixture;                       // default policy in a new temporary folder
//     fixture.captureFlows({BrixStudioFixture::flow({.displayName = "Firefox", .host = "example.org"})});
//     fixture.viewModel().liveFlows();                 // the capture, sorted, with apps, prompts, audit and stats
//
//     auto gallery = BrixStudioFixture::populated();   // sample connections of a typical desktop, already captured

#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Platform/NetworkPathMonitor.h"
#include "JelkKit/Platform/JelkProcessRunner.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Work that waits until runAll().
class BrixManualWorkQueue final : public BrixStudioWorkQueue {
public:
    void post(std::function<void()> work) override;
    // Runs what is queued, also what that work queues; returns how many items ran.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// A timer that fires only when the test says so (or when BrixStudioFixture::runClockFor reaches its time).
class BrixManualStudioTimer final : public BrixStudioTimer {
public:
    void start(std::chrono::nanoseconds delay, std::function<void()> fire) override;
    void stop() override;
    bool isActive() const { return static_cast<bool>(fire_); }
    // The delay of the last start().
    std::optional<std::chrono::nanoseconds> lastDelay() const { return lastDelay_; }
    // When the pending shot is due by the fixture clock: the clock at the last start() plus its delay.
    jelk::TimePoint dueAt() const { return dueAt_; }
    int startCount() const { return starts_; }
    // Fires a pending shot; false when none is pending.
    bool fire();

private:
    std::function<void()> fire_;
    std::optional<std::chrono::nanoseconds> lastDelay_;
    jelk::TimePoint dueAt_{};
    int starts_ = 0;
};

// Returns the flows it holds, counting captures.
class BrixFixtureCaptureSource final : public BrixCaptureSource {
public:
    std::vector<BrixConnectionFlow> captureLiveFlows(const std::vector<BrixSharedRules>& rules,
                                                     const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now) override;
    std::map<std::string, std::vector<std::string>> resolvedHostMapSnapshot() const override;
    // Keeps the capture handed back (replacing one kept before) until takeRecycledFlows.
    void recycleFlows(std::vector<BrixConnectionFlow> flows) override;

    void setFlows(std::vector<BrixConnectionFlow> flows);
    // The next capture takes these flows over (no copy); later captures return the flows set before.
    void handOver(std::vector<BrixConnectionFlow> flows);
    void setResolvedHosts(std::map<std::string, std::vector<std::string>> hosts);
    int captureCount() const { return captures_; }
    // The capture handed back last, taken out; empty when none was.
    std::vector<BrixConnectionFlow> takeRecycledFlows();
    // What the last capture was given (a copy of its lists, one after the other).
    std::vector<BrixRule> lastRules() const;
    std::optional<BrixSettings> lastSettings() const;

private:
    mutable std::mutex mutex_;
    std::vector<BrixConnectionFlow> flows_;
    std::optional<std::vector<BrixConnectionFlow>> handedOver_;
    std::vector<BrixConnectionFlow> recycled_;
    std::map<std::string, std::vector<std::string>> hosts_;
    std::vector<BrixSharedRules> lastRules_;
    std::optional<BrixSettings> lastSettings_;
    std::atomic<int> captures_{0};
};

class BrixCountingSoundPlayer final : public BrixAlertSoundPlayer {
public:
    void play(const std::string& name) override;
    int count() const { return count_; }
    std::string lastName() const;

private:
    mutable std::mutex mutex_;
    std::atomic<int> count_{0};
    std::string lastName_;
};

class BrixRecordingNotificationPoster final : public BrixUserNotificationPoster {
public:
    void post(const JelkUserNotificationRequest& request) override;
    std::vector<JelkUserNotificationRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<JelkUserNotificationRequest> requests_;
};

// Answers file panels with the paths it is given (none: the user cancelled) and records their titles.
class BrixFixtureFileChooser final {
public:
    std::optional<std::filesystem::path> choose(const BrixFilePanelRequest& request);
    void setOpenAnswer(std::optional<std::filesystem::path> path) { openAnswer_ = std::move(path); }
    void setSaveAnswer(std::optional<std::filesystem::path> path) { saveAnswer_ = std::move(path); }
    const std::vector<std::string>& titles() const { return titles_; }
    const std::string& lastDefaultName() const { return lastDefaultName_; }

private:
    std::optional<std::filesystem::path> openAnswer_;
    std::optional<std::filesystem::path> saveAnswer_;
    std::vector<std::string> titles_;
    std::string lastDefaultName_;
};

// A network path monitor whose paths the test hands in (on any thread).
class BrixFixturePathMonitor final : public NetworkPathMonitor {
public:
    void start(Handler handler) override;
    void cancel() override;
    // Delivers a path as the monitor's thread would; false when not started or cancelled.
    bool deliver(const NetworkPath& path);
    bool isStarted() const;

private:
    mutable std::mutex mutex_;
    Handler handler_;
    bool cancelled_ = false;
};

// Answers every tool run from a table of its own: by default "not available" (exit 1).
class BrixFixtureProcessRunner final : public JelkProcessRunning {
public:
    using Answer = std::function<JelkProcessResult(const JelkProcessRequest&)>;
    JelkProcessResult run(const JelkProcessRequest& request) override;
    void setAnswer(Answer answer);
    std::vector<std::vector<std::string>> calls() const;

private:
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<std::vector<std::string>> calls_;
};

// The fixture clock (one per process): starts at 2026-03-01T08:00:00Z.
namespace BrixFixtureClock {
jelk::TimePoint now();
void set(jelk::TimePoint time);
void advance(std::chrono::nanoseconds by);
} // namespace BrixFixtureClock

class BrixStudioFixture {
public:
    struct Options {
        // The policy the folder starts with; none: the store's default policy.
        std::optional<BrixPolicySnapshot> policy{};
        // Lines of the audit file the folder starts with.
        std::vector<FirewallAuditEvent> auditEvents{};
        // Last changes to the environment before the view model is built (e.g. a real process start-time reader).
        std::function<void(BrixStudioEnvironment&)> adjust{};
    };

    BrixStudioFixture();
    explicit BrixStudioFixture(Options options);
    ~BrixStudioFixture();
    BrixStudioFixture(const BrixStudioFixture&) = delete;
    BrixStudioFixture& operator=(const BrixStudioFixture&) = delete;

    // The sample connections of a typical desktop (browsers, a mail client, trackers, a listener and a connection
    // made to it, a blocked and an undecided connection), captured once.
    static std::unique_ptr<BrixStudioFixture> populated();
    static std::vector<BrixConnectionFlow> sampleFlows();

    BrixStudioViewModel& viewModel() { return *viewModel_; }
    const std::filesystem::path& policyDirectory() const { return directory_; }
    BrixFixtureCaptureSource& captureSource() { return *captureSource_; }
    BrixManualWorkQueue& backgroundQueue() { return *backgroundQueue_; }
    BrixManualWorkQueue& storeQueue() { return *storeQueue_; }
    BrixCountingSoundPlayer& sounds() { return *sounds_; }
    BrixRecordingNotificationPoster& notifications() { return *notifications_; }
    BrixFixturePathMonitor& pathMonitor() { return *pathMonitor_; }
    BrixFixtureProcessRunner& runner() { return *runner_; }
    BrixFixtureFileChooser& fileChooser() { return *fileChooser_; }
    // Timers in the order the view model made them.
    const std::vector<BrixManualStudioTimer*>& timers() const { return timers_; }

    // Runs queued work and the queued main-thread calls until nothing is left.
    void settle();
    // Lets `span` pass on the fixture clock as it would in a running program: every timer shot due meanwhile fires
    // at its time, earliest first (the clock set to it), and the work it starts settles before the next.
    void runClockFor(std::chrono::nanoseconds span);
    // Sets the capture source's flows, runs one capture cycle and settles.
    void captureFlows(std::vector<BrixConnectionFlow> flows);
    // The same, handing the flows over to one capture without a copy (what a live capture costs the studio).
    void captureHandedOver(std::vector<BrixConnectionFlow> flows);

    // A flow for tests: the fields that matter, the rest filled plausibly (outbound TCP to port 443, developer
    // signed, pending prompt).
    struct FlowFields {
        std::int32_t pid = 4242;
        std::string processName = "firefox";
        std::string displayName{};
        std::string bundleIdentifier{};
        std::string executablePath{};
        std::string host = "example.org";
        std::string remoteIP = "93.184.216.34";
        std::optional<std::int64_t> remotePort = 443;
        std::optional<std::int64_t> localPort = 50000;
        BrixRuleDirection direction = BrixRuleDirection::outbound;
        BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
        ConnectionVerdict verdict = ConnectionVerdict::pendingPrompt();
        std::optional<TelemetryThreatCategory> threatCategory{};
        SignatureTrustStatus signature = SignatureTrustStatus::developerSigned;
        std::string regionCode = "US";
        std::string cityName = "Ashburn";
        std::string providerLabel = "Example Cloud";
        std::string serviceLabel = "HTTPS";
        double bytesInPerSecond = 0;
        double bytesOutPerSecond = 0;
        std::string socketState{}; // empty: "LISTEN" inbound, "ESTABLISHED" outbound
    };
    static BrixConnectionFlow flow(FlowFields fields);
    // An enabled outbound deny rule of any protocol and port, with a new id: one program's ("*" for every program)
    // to the endpoints of `scope`.
    static BrixRule denyRule(std::string name, std::string processPattern, BrixEndpointScope scope);

private:
    std::filesystem::path directory_;
    std::shared_ptr<BrixFixtureCaptureSource> captureSource_;
    std::shared_ptr<BrixManualWorkQueue> backgroundQueue_;
    std::shared_ptr<BrixManualWorkQueue> storeQueue_;
    std::shared_ptr<BrixCountingSoundPlayer> sounds_;
    std::shared_ptr<BrixRecordingNotificationPoster> notifications_;
    std::shared_ptr<BrixFixtureProcessRunner> runner_;
    std::shared_ptr<BrixFixtureFileChooser> fileChooser_ = std::make_shared<BrixFixtureFileChooser>();
    BrixFixturePathMonitor* pathMonitor_ = nullptr;
    std::vector<BrixManualStudioTimer*> timers_;
    std::unique_ptr<BrixStudioViewModel> viewModel_;
};
