/*
 * Runs the telemetry bus against real folders, files, processes and a session bus. A status or
 * tile is published, found again as a JSON file, and returned by a read if its folder is private,
 * its content decodes, its timestamp is within the window and its sender is running; the tests
 * break these conditions in turn. They work in temporary folders, so they leave the user's own
 * data alone. Drop target detection is plain geometry and touches no file. The last test forks a
 * peer and follows its posts to handlers that wait for the main thread.
 */
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/System/JelkSuiteTelemetryBus.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"
#include "TestSupport/Waiting.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;
using Tone = JelkLiveActivityTile::Tone;

namespace {

// Read once at start-up. A forked child inherits this value, which is its parent's pid, so the
// peer in the last test asks getpid again.
const std::int32_t selfPid = static_cast<std::int32_t>(::getpid());

// Whole seconds, because the JSON timestamp is compared for equality after a read and a fraction
// could not be relied on to survive.
jelk::TimePoint now() {
    return jelkTruncatedToSeconds(jelk::systemNow());
}

// Uses lstat, so a link is described itself and not its target. The mask drops the file type but
// keeps the setuid, setgid and sticky bits. If the path is missing, the zeroed struct yields 0,
// which no check here expects.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Puts files in place behind the bus's back. An existing file is truncated and replaced.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

MorvashLiveStatus morvash(jelk::TimePoint at, std::int32_t pid = selfPid) {
    return {at, pid, 10, 0, 2, {}, 0, {}, std::nullopt, 0, 3};
}

// The app's raw name serves as the title, so the ordering test can recognise tiles by their text.
JelkLiveActivityTile tile(JelkSuiteApp app, jelk::TimePoint at, std::int64_t priority) {
    return JelkLiveActivityTile::make(app, at, selfPid, JelkSuiteApps::rawValue(app), "", "", std::nullopt,
                                      std::nullopt, std::nullopt, Tone::neutral, priority);
}

} // namespace

TEST(JelkSuiteTelemetryBus, PublishesEachStatusPrivatelyAndReadsItBackWhileFresh) {
    TestSupport::TemporaryHome home;
    // Without a folder of its own, the bus falls back to the user's data home, which TemporaryHome
    // redirects for this test.
    EXPECT_EQ(JelkSuiteTelemetryBus(std::nullopt).baseDirectory(), home.dataHome() / "Quillmoss" / "SuiteTelemetry");
    // Neither of the two levels exists yet, so the bus has to create both; their modes are checked
    // below.
    JelkSuiteTelemetryBus bus(home.home() / "suite" / "telemetry");
    const auto at = now();

    VellamyLiveStatus vellamy;
    vellamy.timestamp = at;
    vellamy.senderPID = selfPid;
    ThrennicLiveStatus thrennic{
        at,           selfPid,      1,  2,         3,           4, std::nullopt, std::nullopt, 40.0,
        std::nullopt, std::nullopt, 90, "nominal", std::nullopt};
    const auto faddock = FaddockLiveStatus::make({at, selfPid, 0.5, "Speakers", {}});
    const auto velloran = VelloranLiveStatus::make({at, selfPid, "T", "A", "B", "Q", true, 1, 2, 0.5});
    LirrowLiveStatus lirrow;
    lirrow.timestamp = at;
    lirrow.senderPID = selfPid;
    TavrelLiveStatus tavrel;
    tavrel.timestamp = at;
    tavrel.senderPID = selfPid;

    // The flag switches the announcement to other processes off, so this test needs no session
    // bus. The Thrennic and Morvash calls have no such flag.
    bus.publishVellamyStatus(vellamy, false);
    bus.publishThrennicStatus(thrennic);
    bus.publishMorvashStatus(morvash(at));
    bus.publishFaddockStatus(faddock, false);
    bus.publishVelloranStatus(velloran, false);
    bus.publishLirrowStatus(lirrow, false);
    bus.publishTavrelStatus(tavrel, false);

    // The reader is given the current time and the greatest age in seconds. Passing the publishing
    // time keeps the result independent of how long the test takes.
    EXPECT_EQ(bus.readVellamyStatus(at, 5), vellamy);
    EXPECT_EQ(bus.readThrennicStatus(at, 5), thrennic);
    EXPECT_EQ(bus.readMorvashStatus(at, 5), morvash(at));
    EXPECT_EQ(bus.readFaddockStatus(at, 5), faddock);
    EXPECT_EQ(bus.readVelloranStatus(at, 5), velloran);
    EXPECT_EQ(bus.readLirrowStatus(at, 5), lirrow);
    EXPECT_EQ(bus.readTavrelStatus(at, 5), tavrel);

    EXPECT_EQ(modeOf(bus.baseDirectory()), 0700u);
    EXPECT_EQ(modeOf(bus.baseDirectory().parent_path()), 0700u);
    EXPECT_EQ(modeOf(bus.baseDirectory() / "morvash-live.json"), 0600u);
    EXPECT_EQ(fs::directory_iterator(bus.baseDirectory()) == fs::directory_iterator(), false);

    // Three seconds in the future: inside a 5-second window, outside a 2-second one.
    bus.publishMorvashStatus(morvash(at + 3s));
    EXPECT_TRUE(bus.readMorvashStatus(at, 5));
    EXPECT_FALSE(bus.readMorvashStatus(at, 2));
    // A sender that does not exist, or none at all, is rejected however fresh; pid 1 always exists (as root the
    // probe succeeds, otherwise it is refused with EPERM: alive either way).
    for (const std::int32_t pid : {0, -7, std::numeric_limits<std::int32_t>::max()}) {
        bus.publishMorvashStatus(morvash(at, pid));
        // The file before this loop came from a running sender, 3 seconds ahead and inside the
        // window. Had the publish left it in place, the first read would have succeeded.
        EXPECT_FALSE(bus.readMorvashStatus(at, 5)) << pid;
    }
    bus.publishMorvashStatus(morvash(at, 1));
    EXPECT_TRUE(bus.readMorvashStatus(at, 5));

    // Files that are not the record: missing, not JSON, another record, a link, a FIFO (which must not block).
    bus.clearStatus(JelkSuiteApp::vellamy);
    EXPECT_FALSE(fs::exists(bus.baseDirectory() / "vellamy-live.json"));
    EXPECT_FALSE(bus.readVellamyStatus(at, 5));
    write(bus.baseDirectory() / "vellamy-live.json", "{not json");
    EXPECT_FALSE(bus.readVellamyStatus(at, 5));
    // This file is valid JSON with a fresh time and a living sender, so what rejects it is the set
    // of required keys of the Vellamy record.
    fs::copy_file(bus.baseDirectory() / "thrennic-live.json", bus.baseDirectory() / "vellamy-live.json",
                  fs::copy_options::overwrite_existing);
    EXPECT_FALSE(bus.readVellamyStatus(at, 5));
    fs::remove(bus.baseDirectory() / "faddock-live.json");
    fs::create_symlink(bus.baseDirectory() / "velloran-live.json", bus.baseDirectory() / "faddock-live.json");
    EXPECT_FALSE(bus.readFaddockStatus(at, 5));
    fs::remove(bus.baseDirectory() / "lirrow-live.json");
    // With no writer at the other end, an ordinary open for reading would wait for ever, and the
    // test would hang instead of fail. The old file is removed first because mkfifo does not
    // replace an existing path.
    ASSERT_EQ(::mkfifo((bus.baseDirectory() / "lirrow-live.json").c_str(), 0600), 0);
    EXPECT_FALSE(bus.readLirrowStatus(at, 5));

    // Only the seven publishers have a status to clear.
    bus.clearStatus(JelkSuiteApp::harbrix);
    // Clearing an app without a status must leave the others' files in place.
    EXPECT_TRUE(bus.readTavrelStatus(at, 5));
    bus.clearStatus(JelkSuiteApp::tavrel);
    EXPECT_FALSE(bus.readTavrelStatus(at, 5));
}

// A root that is not a private folder of this user is neither written nor read.
TEST(JelkSuiteTelemetryBus, RefusesARootOthersCouldWriteOrOwn) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> spoil; // false when the case cannot be set up here
    };
    // Mode 0703 gives the group nothing, so it tests the bits for others apart from those for the
    // group. The ownership row needs root, and root can still open the folder afterwards, so the
    // refusal has to come from a check of the owner and not from a failed access.
    const std::vector<Case> cases = {
        {"group-writable", [](const fs::path& root) { return ::chmod(root.c_str(), 0770) == 0; }},
        {"world-writable", [](const fs::path& root) { return ::chmod(root.c_str(), 0703) == 0; }},
        {"owned by another user",
         [](const fs::path& root) { return ::geteuid() == 0 && ::chown(root.c_str(), 65534, 65534) == 0; }},
        {"not a folder",
         [](const fs::path& root) {
             // The folder is replaced by a plain file of the same name.
             fs::remove_all(root);
             write(root, "");
             return true;
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryDirectory folder;
        JelkSuiteTelemetryBus bus(folder.path() / "telemetry");
        const auto at = now();
        bus.publishMorvashStatus(morvash(at));
        bus.publishLiveTile(tile(JelkSuiteApp::morvash, at, 1), false);
        // Both reads work before the folder is spoiled, so the empty results afterwards are due to
        // the spoiling alone.
        ASSERT_TRUE(bus.readMorvashStatus(at, 5));
        ASSERT_EQ(bus.readLiveTiles(at, 5).size(), 1u);
        if (!testCase.spoil(bus.baseDirectory())) {
            std::cout << "skipped: " << testCase.name << " needs root\n";
            // Moves on to the next row; GTEST_SKIP would leave the whole test and drop the
            // remaining rows.
            continue;
        }
        EXPECT_FALSE(bus.readMorvashStatus(at, 5));
        EXPECT_TRUE(bus.readLiveTiles(at, 5).empty());
        std::error_code ignored;
        // The overload with an error code does not throw, which matters in the row where the root
        // is now a file and has no entries.
        fs::remove(bus.baseDirectory() / "thrennic-live.json", ignored);
        bus.publishThrennicStatus({at, selfPid, 0, 0, 0, 0, {}, {}, {}, {}, {}, 0, "", {}});
        EXPECT_FALSE(fs::exists(bus.baseDirectory() / "thrennic-live.json"));
        bus.clearStatus(JelkSuiteApp::morvash);
        // Where the root became a plain file, the published status went with the folder, so there
        // is nothing left to look for.
        if (fs::is_directory(bus.baseDirectory())) {
            EXPECT_TRUE(fs::exists(bus.baseDirectory() / "morvash-live.json")) << "nothing is removed either";
        }
    }
    // The tile folder is held to the same rule.
    TestSupport::TemporaryDirectory folder;
    JelkSuiteTelemetryBus bus(folder.path());
    const auto at = now();
    bus.publishLiveTile(tile(JelkSuiteApp::lirrow, at, 1), false);
    EXPECT_EQ(modeOf(folder.path() / "LiveTiles"), 0700u);
    EXPECT_EQ(modeOf(folder.path() / "LiveTiles" / "lirrow.json"), 0600u);
    // The tile stays valid and fresh, and the root stays private; the mode of the inner folder is
    // the one thing that changes.
    ASSERT_EQ(::chmod((folder.path() / "LiveTiles").c_str(), 0777), 0);
    EXPECT_TRUE(bus.readLiveTiles(at, 5).empty());
}

// Tiles come back by falling priority and, where that is equal, with the newer one first.
TEST(JelkSuiteTelemetryBus, LiveTilesAreFilteredAndOrdered) {
    TestSupport::TemporaryDirectory folder;
    JelkSuiteTelemetryBus bus(folder.path());
    const auto at = now();
    EXPECT_TRUE(bus.readLiveTiles(at, 5).empty()); // no tile folder yet

    bus.publishLiveTile(tile(JelkSuiteApp::morvash, at - 2s, 1), false);
    bus.publishLiveTile(tile(JelkSuiteApp::lirrow, at - 2s, 5), false);
    bus.publishLiveTile(tile(JelkSuiteApp::tavrel, at - 1s, 5), false);
    bus.publishLiveTile(tile(JelkSuiteApp::thrennic, at - 60s, 9), false); // stale
    // Same app, so this tile takes the place of the first one in morvash.json and does not add a
    // second.
    auto replaced = tile(JelkSuiteApp::morvash, at - 2s, 1);
    replaced.titleEN = "Replaced";
    bus.publishLiveTile(replaced, false);

    const auto tiles = folder.path() / "LiveTiles";
    EXPECT_TRUE(fs::exists(tiles / "vellamy.json") == false);
    EXPECT_TRUE(fs::exists(tiles / "morvash.json"));
    // Capital extension counts; hidden files, other extensions and undecodable tiles do not.
    fs::rename(tiles / "lirrow.json", tiles / "lirrow.JSON");
    // Both copies hold a fresh, decodable tile, so their names alone keep them out; if one
    // counted, "Tavrel" would appear twice below.
    fs::copy_file(tiles / "tavrel.json", tiles / ".tavrel-copy.json");
    fs::copy_file(tiles / "tavrel.json", tiles / "tavrel.json.bak");
    write(tiles / "broken.json", "{\"app\": \"Nobody\"}");
    auto nonFinite = tile(JelkSuiteApp::faddock, at, 3);
    nonFinite.progress = std::numeric_limits<double>::infinity(); // not through make: cannot be encoded
    bus.publishLiveTile(nonFinite, false);
    // A tile that fails to encode leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(tiles / "faddock.json"));

    std::vector<std::string> order;
    for (const auto& found : bus.readLiveTiles(at, 10)) {
        order.push_back(found.titleEN);
    }
    // Tavrel and Lirrow share priority 5, and Tavrel is 1 second old against 2, so it leads;
    // Replaced has priority 1. The Thrennic tile has the highest priority, 9, but is 60 seconds
    // old and the limit is 10.
    EXPECT_EQ(order, (std::vector<std::string>{"Tavrel", "Lirrow", "Replaced"}));

    bus.clearLiveTile(JelkSuiteApp::tavrel);
    EXPECT_EQ(bus.readLiveTiles(at, 10).size(), 2u);
}

TEST(JelkSuiteTelemetryBus, DockDropTarget) {
    const JelkRect mini{0, 0, 100, 100};
    const JelkRect studio{200, 0, 400, 400};
    struct Case {
        const char* name;
        JelkRect dragged;
        std::optional<JelkRect> mini, studio;
        std::optional<std::string> expected;
    };
    // The centre decides first, with minimum edges inside and maximum edges outside; otherwise the
    // overlap counts as a share of the dragged frame. From x = 78, a 100 by 100 frame shares 22 by
    // 100 points with mini, 2200 of 10000, and matches; from 79 it has 2100 and does not. The 400
    // by 400 frame covers mini fully, yet that is about 6 % of its own area. The one-point-wide
    // frame has its centre inside mini and is refused all the same, so size is checked before
    // either rule.
    const std::vector<Case> cases = {
        {"one point wide never matches", {10, 10, 1, 50}, mini, studio, std::nullopt},
        {"centre inside both: mini first", {250, 10, 20, 20}, JelkRect{200, 0, 100, 100}, studio, "mini"},
        {"22 % overlap with mini", {78, 0, 100, 100}, mini, std::nullopt, "mini"},
        {"21 % overlap with mini", {79, 0, 100, 100}, mini, std::nullopt, std::nullopt},
        // A large frame covers little of the target: only its centre can match.
        {"centre on the maximum edges is outside", {-100, -100, 400, 400}, mini, std::nullopt, std::nullopt},
        {"centre on the minimum edges is inside", {-200, -200, 400, 400}, mini, std::nullopt, "mini"},
        {"no mini: 30 % studio overlap", {130, 0, 100, 100}, std::nullopt, studio, "studio"},
        {"tiny target never matches", {0, 0, 10, 10}, JelkRect{0, 0, 1, 100}, std::nullopt, std::nullopt},
        {"nothing near", {1000, 1000, 50, 50}, mini, studio, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JelkSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected);
    }
}

// A second process publishes and posts on a private session bus; this one observes. Handlers run only when the
// main thread pumps its queue. The peer's last post (Velloran) comes after everything that must not post, so
// once it has arrived, anything those had posted would have arrived too.
TEST(JelkSuiteTelemetryBus, PeersHearPublicationsAndDockHoverFromAnotherProcess) {
    // Set up before the fork, so both processes use the same private bus.
    TestSupport::PrivateSessionBus sessionBus;
    if (!sessionBus.running()) {
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    }
    TestSupport::TemporaryDirectory folder;
    // The pipe holds the peer back until the observers are registered; posts sent earlier would
    // have nobody listening and be lost.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t peer = ::fork(); // before any thread of this process exists
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        ::close(ready[1]);
        char go = 0;
        // The peer has closed its own copy of the write end. If the parent leaves early, read
        // returns 0 and the peer exits with 2 instead of waiting for ever.
        if (::read(ready[0], &go, 1) != 1) {
            ::_exit(2);
        }
        // A plain file stands where a folder is needed, so the path below cannot be created, not
        // even by root.
        write(folder.path() / "file", "");
        const auto at = now();
        JelkSuiteTelemetryBus unwritable(folder.path() / "file" / "telemetry");
        JelkSuiteTelemetryBus bus(folder.path() / "telemetry");
        VellamyLiveStatus vellamy;
        vellamy.timestamp = at;
        vellamy.senderPID = static_cast<std::int32_t>(::getpid());
        unwritable.publishVellamyStatus(vellamy, true); // posts although nothing can be written
        bus.publishThrennicStatus({at, vellamy.senderPID, 0, 0, 0, 0, {}, {}, {}, {}, {}, 0, "", {}});
        bus.publishMorvashStatus(morvash(at, vellamy.senderPID));
        bus.publishFaddockStatus(FaddockLiveStatus::make({at, vellamy.senderPID, 1, "", {}}), false);
        auto nonFinite = tile(JelkSuiteApp::faddock, at, 3);
        nonFinite.progress = std::numeric_limits<double>::quiet_NaN();
        bus.publishLiveTile(nonFinite, true); // fails to encode: not announced
        // Target names are matched exactly: "Mini" with a capital is still posted but arrives as
        // no target, just like the explicit nullopt after it.
        bus.postFocusDockHoverTarget("Mini");
        bus.postFocusDockHoverTarget(std::nullopt);
        bus.postFocusDockHoverTarget("studio");
        // The peer leaves through _exit, which runs no destructors, so a post must already be on
        // its way when the publishing call returns.
        bus.publishVelloranStatus(VelloranLiveStatus::make({at, vellamy.senderPID, "", "", "", "", false, 0, 0, 0}),
                                  true);
        ::_exit(0);
    }
    ::close(ready[0]);

    JelkManualMainThreadDispatcher mainThread;
    // Installed before the observers are registered, so their handlers land in a queue that this
    // test empties itself.
    JelkScopedMainThreadDispatcher installed(&mainThread);
    JelkSuiteTelemetryBus bus(folder.path() / "telemetry");
    // The handlers change these locals by reference without a lock, which works because they run
    // inside pump on this thread.
    int updates = 0;
    std::vector<std::optional<std::string>> hovers;
    const auto updatesToken = bus.observeTelemetryUpdates([&] { ++updates; });
    const auto hoverToken =
        bus.observeFocusDockHover([&](std::optional<std::string> target) { hovers.push_back(target); });
    // A token of 0 means the registration failed; without this check the test would release the
    // peer and wait for posts that cannot arrive.
    ASSERT_NE(updatesToken, 0u);
    ASSERT_NE(hoverToken, 0u);
    ASSERT_EQ(::write(ready[1], "g", 1), 1);
    ::close(ready[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The peer's five notifications arrive on the bus's thread and wait there for the main thread.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return mainThread.pendingCount() >= 5; }));
    EXPECT_EQ(updates, 0) << "handlers wait for the main thread";
    mainThread.pump();
    // The two are Vellamy's, announced although its write failed, and Velloran's. Thrennic and
    // Morvash do not announce, Faddock was told not to, and the tile could not be encoded. With
    // three hover posts this makes the five awaited above.
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(hovers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "studio"}));
    // The 30-second window leaves room for a slow run, so the status is refused because its sender
    // is gone and not because of its age.
    EXPECT_TRUE(bus.readMorvashStatus(now(), 30) == std::nullopt) << "the peer has exited";
    // Removed while the captured locals still exist, so no later notification can reach a handler
    // whose references dangle.
    JelkDistributedNotificationCenter::shared().removeObserver(updatesToken);
    JelkDistributedNotificationCenter::shared().removeObserver(hoverToken);
}
