/*
 * Builds a studio view model whose surroundings are test doubles, so a test decides when work
 * runs, when timers fire and what time it is. The fixture seeds a temporary policy folder, fills
 * an environment with the doubles, keeps its own pointers to them and moves the environment into
 * the view model. A capture puts flows into the capture source, asks the view model to refresh,
 * then settles, which drains both work queues and Qt's posted events until nothing is left. Timers
 * and time stamps read one clock shared by the whole process, so a second fixture starts at
 * whatever time the first one left.
 */
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"

#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixCore/Engine/WorldMapProjection.h"
#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "HarbrixCore/Services/NetworkContextMonitorService.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <QCoreApplication>
#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <utility>

// Work queues and timers

void BrixManualWorkQueue::post(std::function<void()> work) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(work));
}

// Takes one item at a time from the front, so items run in posting order and work posted by a
// running item is reached in the same call. An item that keeps posting itself again would keep
// this loop from ending.
std::size_t BrixManualWorkQueue::runAll() {
    std::size_t count = 0;
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard guard(mutex_);
            if (queue_.empty()) {
                return count;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released: the item may call post() on this same queue, which would
        // deadlock on a non-recursive mutex still held here.
        work();
        ++count;
    }
}

std::size_t BrixManualWorkQueue::pendingCount() const {
    std::lock_guard guard(mutex_);
    return queue_.size();
}

// Arms a single shot and replaces a pending one, whose callback is dropped without being called.
void BrixManualStudioTimer::start(std::chrono::nanoseconds delay, std::function<void()> fire) {
    fire_ = std::move(fire);
    lastDelay_ = delay;
    // The due time is fixed here from the fixture clock: with the clock at 08:00:00 and a delay of
    // 5 s it is 08:00:05, however the clock is moved afterwards.
    dueAt_ = BrixFixtureClock::now() + std::chrono::duration_cast<jelk::TimePoint::duration>(delay);
    ++starts_;
}

// An empty callback is what marks the timer inactive. The due time, last delay and start count
// keep their values, so dueAt() says something about a pending shot only while isActive() is true.
void BrixManualStudioTimer::stop() {
    fire_ = {};
}

// Fires without looking at the clock, so a test can trigger a shot before its due time.
bool BrixManualStudioTimer::fire() {
    if (!fire_) {
        return false;
    }
    // The callback is moved out and the member cleared before the call, because the callback may
    // call start() again. Clearing afterwards would wipe out that new shot. The explicit clear is
    // needed since a moved-from std::function is left in an unspecified state.
    auto fire = std::move(fire_);
    fire_ = {};
    fire();
    return true;
}

// Capture source and sinks

std::vector<BrixConnectionFlow> BrixFixtureCaptureSource::captureLiveFlows(const std::vector<BrixSharedRules>& rules,
                                                                           const BrixSettings& settings,
                                                                           const std::optional<FirewallProfile>&,
                                                                           jelk::TimePoint) {
    // The counter is atomic and so can be raised outside the lock, and captureCount() reads it
    // without one.
    ++captures_;
    std::lock_guard guard(mutex_);
    lastRules_ = rules;
    lastSettings_ = settings;
    // A handed-over list wins over the one from setFlows, for one capture. The test is whether a
    // list is present, not whether it has entries: handing over an empty vector yields one empty
    // capture, after which flows_ is returned again.
    if (handedOver_) {
        std::vector<BrixConnectionFlow> flows = std::move(*handedOver_);
        handedOver_.reset();
        return flows;
    }
    // Returns a copy, so the same flows can be captured any number of times.
    return flows_;
}

std::map<std::string, std::vector<std::string>> BrixFixtureCaptureSource::resolvedHostMapSnapshot() const {
    std::lock_guard guard(mutex_);
    return hosts_;
}

void BrixFixtureCaptureSource::recycleFlows(std::vector<BrixConnectionFlow> flows) {
    std::lock_guard guard(mutex_);
    // After the swap the parameter holds the list kept before, which is freed when the parameter
    // is destroyed, after the lock has been released.
    recycled_.swap(flows);
}

std::vector<BrixConnectionFlow> BrixFixtureCaptureSource::takeRecycledFlows() {
    std::lock_guard guard(mutex_);
    // Leaves an empty list behind, so a second call without a recycle in between returns nothing.
    return std::exchange(recycled_, {});
}

void BrixFixtureCaptureSource::setFlows(std::vector<BrixConnectionFlow> flows) {
    std::lock_guard guard(mutex_);
    flows_ = std::move(flows);
}

void BrixFixtureCaptureSource::handOver(std::vector<BrixConnectionFlow> flows) {
    std::lock_guard guard(mutex_);
    // A list handed over earlier and not yet captured is replaced, not appended to.
    handedOver_ = std::move(flows);
}

void BrixFixtureCaptureSource::setResolvedHosts(std::map<std::string, std::vector<std::string>> hosts) {
    std::lock_guard guard(mutex_);
    hosts_ = std::move(hosts);
}

// Flattens the shared lists of the last capture into one vector of copies, in list order. The
// result is empty before the first capture.
std::vector<BrixRule> BrixFixtureCaptureSource::lastRules() const {
    std::lock_guard guard(mutex_);
    std::vector<BrixRule> rules;
    forEachRule(lastRules_, [&rules](const BrixRule& rule) { rules.push_back(rule); });
    return rules;
}

std::optional<BrixSettings> BrixFixtureCaptureSource::lastSettings() const {
    std::lock_guard guard(mutex_);
    return lastSettings_;
}

void BrixCountingSoundPlayer::play(const std::string& name) {
    std::lock_guard guard(mutex_);
    lastName_ = name;
    ++count_;
}

std::string BrixCountingSoundPlayer::lastName() const {
    std::lock_guard guard(mutex_);
    return lastName_;
}

void BrixRecordingNotificationPoster::post(const JelkUserNotificationRequest& request) {
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
}

std::vector<JelkUserNotificationRequest> BrixRecordingNotificationPoster::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

// A start after cancel() is ignored, so a cancelled monitor stays cancelled. A second start before
// that replaces the handler.
void BrixFixturePathMonitor::start(Handler handler) {
    std::lock_guard guard(mutex_);
    if (!cancelled_) {
        handler_ = std::move(handler);
    }
}

void BrixFixturePathMonitor::cancel() {
    std::lock_guard guard(mutex_);
    cancelled_ = true;
    handler_ = {};
}

// Copies the handler under the lock and calls it on the caller's thread after releasing it, so the
// handler can itself call cancel() or start(). A cancel() that arrives between the copy and the
// call does not stop that one delivery.
bool BrixFixturePathMonitor::deliver(const NetworkPath& path) {
    Handler handler;
    {
        std::lock_guard guard(mutex_);
        handler = handler_;
    }
    if (!handler) {
        return false;
    }
    handler(path);
    return true;
}

bool BrixFixturePathMonitor::isStarted() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(handler_);
}

// Records the call as the executable followed by its arguments, then answers from the function set
// by the test. No process is started here.
JelkProcessResult BrixFixtureProcessRunner::run(const JelkProcessRequest& request) {
    Answer answer;
    {
        std::lock_guard guard(mutex_);
        std::vector<std::string> call{request.executable.string()};
        call.insert(call.end(), request.arguments.begin(), request.arguments.end());
        calls_.push_back(std::move(call));
        answer = answer_;
    }
    // The answer is called on a copy and outside the lock, so it can use calls() or setAnswer() on
    // this runner. The call being answered is already in the list by then.
    if (answer) {
        return answer(request);
    }
    return JelkProcessResult{1, "", "not available in the fixture"};
}

void BrixFixtureProcessRunner::setAnswer(Answer answer) {
    std::lock_guard guard(mutex_);
    answer_ = std::move(answer);
}

std::vector<std::vector<std::string>> BrixFixtureProcessRunner::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

// Clock

namespace {

// Nanoseconds since the Unix epoch, computed as midnight UTC of the start day plus eight hours. It
// is atomic because the clock function is handed to services that may read it from other threads.
std::atomic<std::int64_t> fixtureNanoseconds{
    std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch() + std::chrono::hours(8))
        .count()};

} // namespace

namespace BrixFixtureClock {

jelk::TimePoint now() {
    return jelk::TimePoint(
        std::chrono::duration_cast<jelk::TimePoint::duration>(std::chrono::nanoseconds(fixtureNanoseconds.load())));
}

void set(jelk::TimePoint time) {
    fixtureNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Moves the time without firing timers; a shot that becomes due this way waits for fire() or the
// next runClockFor.
void advance(std::chrono::nanoseconds by) {
    fixtureNanoseconds += by.count();
}

} // namespace BrixFixtureClock

// Fixture

namespace {

// Returns a new folder with a unique name below TMPDIR, or below /tmp when that variable is unset
// or empty.
std::filesystem::path makeTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/harbrix-studio-XXXXXX";
    // mkdtemp overwrites the six X characters in place with a unique suffix and creates the
    // folder, so it needs the string's writable buffer, and `pattern` holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        // This path is only composed, not created; the fixture's constructor creates it.
        return std::filesystem::temp_directory_path() / ("harbrix-studio-" + std::to_string(::getpid()));
    }
    return pattern;
}

} // namespace

BrixStudioFixture::BrixStudioFixture() : BrixStudioFixture(Options{}) {}

BrixStudioFixture::BrixStudioFixture(Options options) : directory_(makeTemporaryFolder()) {
    std::error_code error;
    // Does nothing when mkdtemp has already made the folder. The overload with an error code is
    // used, so a failure is not thrown.
    std::filesystem::create_directories(directory_, error);
    // Seeding comes before the view model exists, so its store finds these files in place. Each
    // seeding store is local to its block and gone before the environment's own store is built on
    // the same folder.
    if (options.policy) {
        BrixStoreService seed(directory_);
        (void)seed.saveSnapshot(*options.policy);
    }
    if (!options.auditEvents.empty()) {
        BrixStoreService seed(directory_);
        for (const FirewallAuditEvent& event : options.auditEvents) {
            (void)seed.appendAuditEvent(event);
        }
    }

    // The doubles are shared between the fixture and the environment, so a test can still reach
    // them after the environment has been moved into the view model.
    captureSource_ = std::make_shared<BrixFixtureCaptureSource>();
    backgroundQueue_ = std::make_shared<BrixManualWorkQueue>();
    storeQueue_ = std::make_shared<BrixManualWorkQueue>();
    sounds_ = std::make_shared<BrixCountingSoundPlayer>();
    notifications_ = std::make_shared<BrixRecordingNotificationPoster>();
    runner_ = std::make_shared<BrixFixtureProcessRunner>();

    BrixStudioEnvironment environment;
    environment.store = std::make_shared<BrixStoreService>(directory_);
    environment.signatureInspector = std::make_shared<CodeSignatureInspector>();
    MacFirewallEnforcerService::Configuration enforcer;
    enforcer.helperPath = "/bin/true"; // an executable file; every run goes to the fixture's runner
    enforcer.runner = runner_;
    enforcer.runsAsRoot = true;
    enforcer.clock = BrixFixtureClock::now;
    environment.enforcer = std::make_shared<MacFirewallEnforcerService>(enforcer);
    // Both locations lie below the fixture's folder, so the index is not pointed at the
    // applications or the process table of the machine running the test.
    environment.applications = std::make_shared<DesktopApplicationIndex>(
        std::vector<std::filesystem::path>{directory_ / "applications"}, directory_ / "proc");
    environment.captureSource = captureSource_;
    auto pathMonitor = std::make_unique<BrixFixturePathMonitor>();
    // The raw pointer must be taken before the move below gives the monitor to the network
    // service. It does not own the monitor and is valid only as long as that service keeps it.
    pathMonitor_ = pathMonitor.get();
    // The interface reader returns a present but empty list, which differs from returning no list.
    environment.networkMonitor = std::make_unique<NetworkContextMonitorService>(
        std::move(pathMonitor),
        [] { return std::optional<std::vector<InterfaceAddressEntry>>(std::vector<InterfaceAddressEntry>{}); },
        BrixFixtureClock::now);
    environment.backgroundQueue = backgroundQueue_;
    environment.storeQueue = storeQueue_;
    // Remembers each timer by raw pointer while the caller gets ownership. Entries are not removed
    // when a timer is destroyed, so the view model has to keep its timers for as long as timers()
    // or runClockFor is used. Capturing `this` works because the fixture can be neither copied nor
    // moved.
    environment.makeTimer = [this] {
        auto timer = std::make_unique<BrixManualStudioTimer>();
        timers_.push_back(timer.get());
        return timer;
    };
    environment.soundPlayer = sounds_;
    environment.notificationPoster = notifications_;
    // Captures the shared pointer by value, so the chooser lives as long as this callback. It
    // already exists here, as its member initializer runs before the constructor body.
    environment.chooseFile = [chooser = fileChooser_](const BrixFilePanelRequest& request) {
        return chooser->choose(request);
    };
    // Reports no start time for any process, unless options.adjust puts in a real reader.
    environment.processStartTime = [](std::int32_t) { return std::optional<std::uint64_t>(); };
    environment.clock = BrixFixtureClock::now;
    environment.ownProcessID = static_cast<std::int32_t>(::getpid());
    // Runs after every default is set, so it can replace any of them. A replaced queue or timer
    // factory is outside the fixture's control: settle() and runClockFor still work on the
    // fixture's own queues and timers.
    if (options.adjust) {
        options.adjust(environment);
    }
    viewModel_ = std::make_unique<BrixStudioViewModel>(std::move(environment));
}

// The view model goes first, while the folder, queues and doubles it may use still exist. The
// timer pointers are dropped next, since the timers belonged to it, and the folder is deleted
// last. A failed deletion is ignored.
BrixStudioFixture::~BrixStudioFixture() {
    viewModel_.reset();
    timers_.clear();
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
}

// Repeats rounds because the queues and the event loop feed each other: background work may post
// store work or a main-thread call, and that call may queue more work. The cap of 1000 rounds ends
// an endless exchange between them, in which case the function returns with work still pending.
void BrixStudioFixture::settle() {
    for (int round = 0; round < 1000; ++round) {
        // Adding the counts makes both queues run in each round. C++ leaves open which operand is
        // evaluated first, so work passed from one queue to the other may have to wait for the
        // next round.
        std::size_t ran = backgroundQueue_->runAll() + storeQueue_->runAll();
        // Without an application object there are no posted calls to deliver, and a test that uses
        // just the queues still settles.
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::sendPostedEvents();
        }
        // A count of zero is not enough, since the events delivered just above may have queued new
        // work. Once all looks idle, events are delivered a last time and the queues checked
        // again; if something turned up, the loop goes on.
        if (ran == 0 && backgroundQueue_->pendingCount() == 0 && storeQueue_->pendingCount() == 0) {
            if (QCoreApplication::instance() != nullptr) {
                QCoreApplication::sendPostedEvents();
            }
            if (backgroundQueue_->pendingCount() == 0 && storeQueue_->pendingCount() == 0) {
                return;
            }
        }
    }
}

// With a span of 3 s and a timer that rearms itself for 1 s, the shots come at 1, 2 and 3 s, as a
// shot due exactly at the end still counts. A timer that rearms itself with zero delay would keep
// this from returning.
void BrixStudioFixture::runClockFor(std::chrono::nanoseconds span) {
    const jelk::TimePoint end = BrixFixtureClock::now() + std::chrono::duration_cast<jelk::TimePoint::duration>(span);
    while (true) {
        BrixManualStudioTimer* next = nullptr;
        // All timers are searched again after each shot, because a callback may start, stop or
        // create timers. The strict comparison gives equal due times to the timer made first.
        for (BrixManualStudioTimer* timer : timers_) {
            if (timer->isActive() && timer->dueAt() <= end && (next == nullptr || timer->dueAt() < next->dueAt())) {
                next = timer;
            }
        }
        if (next == nullptr) {
            break;
        }
        // A shot that is already overdue, for example after advance(), fires at the current time;
        // the clock is not set back to its due time.
        if (next->dueAt() > BrixFixtureClock::now()) {
            BrixFixtureClock::set(next->dueAt());
        }
        next->fire();
        settle();
    }
    // The clock ends at the requested time even when no shot was due or the last one came earlier.
    BrixFixtureClock::set(end);
}

// The flows must be in the source before the refresh asks for a capture. They stay there, so later
// captures return them too.
void BrixStudioFixture::captureFlows(std::vector<BrixConnectionFlow> flows) {
    captureSource_->setFlows(std::move(flows));
    viewModel_->refreshLiveSnapshot();
    settle();
}

// These flows serve one capture; the next one falls back to the list last given to setFlows or
// captureFlows.
void BrixStudioFixture::captureHandedOver(std::vector<BrixConnectionFlow> flows) {
    captureSource_->handOver(std::move(flows));
    viewModel_->refreshLiveSnapshot();
    settle();
}

// Each call draws a random id, so two rules with equal arguments stay distinct. Fields not set
// here, such as direction, protocol and ports, keep the defaults of BrixRule before make()
// receives the rule.
BrixRule BrixStudioFixture::denyRule(std::string name, std::string processPattern, BrixEndpointScope scope) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.processPattern = std::move(processPattern);
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = std::move(scope);
    rule.createdAt = BrixFixtureClock::now();
    return BrixRule::make(std::move(rule));
}

BrixConnectionFlow BrixStudioFixture::flow(FlowFields fields) {
    BrixConnectionFlow flow;
    flow.pid = fields.pid;
    flow.processName = fields.processName;
    flow.displayName = fields.displayName;
    flow.bundleIdentifier = fields.bundleIdentifier;
    flow.executablePath = fields.executablePath;
    flow.signature.status = fields.signature;
    flow.signature.executablePath = fields.executablePath;
    flow.transportProtocol = fields.transportProtocol;
    flow.direction = fields.direction;
    flow.localAddress = "192.168.1.20";
    flow.localPort = fields.localPort;
    flow.remoteIP = fields.remoteIP;
    flow.remoteHostname = fields.host;
    flow.remotePort = fields.remotePort;
    // An explicit state wins. Otherwise the direction decides, so an inbound flow for an accepted
    // connection has to pass "ESTABLISHED" itself or it becomes a listener.
    flow.socketState = !fields.socketState.empty()                      ? fields.socketState
                       : fields.direction == BrixRuleDirection::inbound ? "LISTEN"
                                                                        : "ESTABLISHED";
    flow.serviceLabel = fields.serviceLabel;
    flow.geoEstimate.regionCode = fields.regionCode;
    flow.geoEstimate.cityName = fields.cityName;
    // FlowFields has no separate region name, so the code serves as both.
    flow.geoEstimate.regionName = fields.regionCode;
    flow.geoEstimate.providerLabel = fields.providerLabel;
    // Where the classifier would put the city; a place it does not know (the local network) sits at the local
    // origin, as a private address does.
    if (const auto place = worldMapFixtureCoordinates(fields.cityName)) {
        flow.geoEstimate.latitude = place->latitude;
        flow.geoEstimate.longitude = place->longitude;
    } else {
        // The origin is derived from the current time zone, so these coordinates can differ
        // between machines and should not be compared with fixed numbers.
        const auto origin = WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier());
        flow.geoEstimate.latitude = origin.point.lat;
        flow.geoEstimate.longitude = origin.point.lon;
    }
    flow.threatCategory = fields.threatCategory;
    flow.verdict = fields.verdict;
    flow.bytesInPerSecond = fields.bytesInPerSecond;
    flow.bytesOutPerSecond = fields.bytesOutPerSecond;
    // Both times come from the fixture clock, so a test that wants an older flow sets the clock
    // before calling this.
    flow.firstSeenAt = BrixFixtureClock::now();
    flow.lastSeenAt = BrixFixtureClock::now();
    // make() derives the id and fills an empty display name and host the way a capture does; an explicitly empty
    // host stays empty (a connection known only by its address).
    const bool hostless = fields.host.empty();
    flow = BrixConnectionFlow::make(std::move(flow));
    if (hostless) {
        flow.remoteHostname.clear();
    }
    return flow;
}

std::vector<BrixConnectionFlow> BrixStudioFixture::sampleFlows() {
    using V = ConnectionVerdict;
    // A fixed id keeps the first sample's verdict the same on every run. populated() stores no
    // rule with this id.
    const JelkUUID rule = JelkUUID::fromString("6F1C2A3B-4D5E-4F60-8172-839405A6B7C8").value();
    // The samples cover allowed, denied, pending, silently denied and lockdown-blocked verdicts.
    // The first two share a process, which gives one program both an allowed and a denied
    // connection. Fields left out take the FlowFields defaults, such as port 443, and the named
    // initializers must follow the order in which FlowFields declares its members.
    return {
        flow({.pid = 2101,
              .processName = "firefox-esr",
              .displayName = "Firefox",
              .bundleIdentifier = "firefox-esr",
              .executablePath = "/usr/lib/firefox-esr/firefox-esr",
              .host = "www.wikipedia.org",
              .remoteIP = "185.15.59.224",
              .verdict = V::allowed(rule, "Allow Firefox"),
              .regionCode = "NL",
              .cityName = "Amsterdam",
              .providerLabel = "Wikimedia",
              .bytesInPerSecond = 48'000,
              .bytesOutPerSecond = 3'200}),
        flow({.pid = 2101,
              .processName = "firefox-esr",
              .displayName = "Firefox",
              .bundleIdentifier = "firefox-esr",
              .executablePath = "/usr/lib/firefox-esr/firefox-esr",
              .host = "stats.g.doubleclick.net",
              .remoteIP = "142.250.185.66",
              .verdict = V::denied(std::nullopt, "Ad & Tracker Shield"),
              .threatCategory = TelemetryThreatCategory::adTracker,
              .regionCode = "DE",
              .cityName = "Frankfurt",
              .providerLabel = "Google Cloud"}),
        flow({.pid = 2230,
              .processName = "thunderbird",
              .displayName = "Thunderbird",
              .bundleIdentifier = "thunderbird",
              .executablePath = "/usr/lib/thunderbird/thunderbird",
              .host = "imap.mail.example.com",
              .remoteIP = "203.0.113.25",
              .remotePort = 993,
              .verdict = V::allowed(std::nullopt, "Mail"),
              .regionCode = "IE",
              .cityName = "Dublin",
              .providerLabel = "Example Mail",
              .serviceLabel = "IMAPS",
              .bytesInPerSecond = 1'200}),
        flow({.pid = 3310,
              .processName = "spotify",
              .displayName = "Spotify",
              .bundleIdentifier = "spotify",
              .executablePath = "/usr/share/spotify/spotify",
              .host = "api.segment.io",
              .remoteIP = "54.230.10.42",
              .verdict = V::pendingPrompt(),
              .threatCategory = TelemetryThreatCategory::analytics,
              .regionCode = "US",
              .cityName = "Ashburn",
              .providerLabel = "AWS"}),
        flow({.pid = 4120,
              .processName = "curl",
              .displayName = "curl",
              .executablePath = "/usr/bin/curl",
              .host = "",
              .remoteIP = "198.51.100.7",
              .remotePort = 8080,
              .verdict = V::silentDenied(),
              .signature = SignatureTrustStatus::appleSigned,
              .regionCode = "GB",
              .cityName = "London",
              .providerLabel = "Example Hosting",
              .serviceLabel = "HTTP-alt"}),
        flow({.pid = 5012,
              .processName = "miner",
              .displayName = "miner",
              .executablePath = "/home/user/.cache/miner",
              .host = "pool.minexmr.example",
              .remoteIP = "192.0.2.80",
              .remotePort = 3333,
              .verdict = V::lockdownBlocked(),
              .threatCategory = TelemetryThreatCategory::cryptoMiner,
              .signature = SignatureTrustStatus::unsigned_,
              .regionCode = "SG",
              .cityName = "Singapore",
              .providerLabel = "Example VPS",
              .serviceLabel = "Stratum"}),
        flow({.pid = 812,
              .processName = "sshd",
              .displayName = "sshd",
              .executablePath = "/usr/sbin/sshd",
              .host = "",
              .remoteIP = "0.0.0.0",
              .remotePort = 22,
              .localPort = 22,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::allowed(std::nullopt, "Loopback & LAN"),
              .signature = SignatureTrustStatus::appleSigned,
              // A listening port lies nowhere: a capture gives it no place or provider.
              .regionCode = "",
              .cityName = "",
              .providerLabel = "",
              .serviceLabel = "SSH"}),
        // A client on the local network logged in to that server: the connection is shown by the client's end and
        // the port it arrived on.
        flow({.pid = 4410,
              .processName = "sshd",
              .displayName = "sshd",
              .executablePath = "/usr/sbin/sshd",
              .host = "",
              .remoteIP = "192.168.1.34",
              .remotePort = 51476,
              .localPort = 22,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::allowed(std::nullopt, "Inbound auto-allowed"),
              .signature = SignatureTrustStatus::appleSigned,
              .regionCode = "LAN",
              .cityName = "Private Local Network",
              .providerLabel = "Local LAN",
              .serviceLabel = "SSH",
              .socketState = "ESTABLISHED"}),
    };
}

// Returned through a pointer because the fixture cannot be copied or moved. Captured flows are
// settled before it is handed out, so the view model can be read at once.
std::unique_ptr<BrixStudioFixture> BrixStudioFixture::populated() {
    auto fixture = std::make_unique<BrixStudioFixture>();
    fixture->captureFlows(sampleFlows());
    return fixture;
}

// File chooser

std::optional<std::filesystem::path> BrixFixtureFileChooser::choose(const BrixFilePanelRequest& request) {
    // Titles are recorded for both kinds of panel, before the kind is looked at. There is no lock
    // here, unlike in the capture source or the runner, so panels and the test's own reads belong
    // on one thread.
    titles_.push_back(request.title);
    if (request.kind == BrixFilePanelRequest::Kind::open) {
        return openAnswer_;
    }
    // Reached for save panels alone, so an open panel leaves the last proposed name as it was.
    // Answers are not used up: the same path is returned until the test sets another.
    lastDefaultName_ = request.proposedName;
    return saveAnswer_;
}
