/*
 * Exercises the bus that carries commands between suite applications: through a one-slot JSON
 * mailbox file per target, through a command-line tool, or by opening the target. The mailbox
 * tests put files, links, pipes and foreign owners in place by hand, then check what a peek or a
 * take returns and what stays on disk. The execution test uses shell scripts and renamed copies of
 * sleep as sibling applications. The listener test joins both halves of a delivery: the envelope
 * is stored first, and the notification, which carries just a name, makes the listener read it.
 */
#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "JelkKit/System/JelkSuiteCLIBridge.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"
#include "TestSupport/Waiting.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono;

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace {

// Also writes the scripts and desktop entries below, which is why the mode is a parameter. The
// stream is a temporary, so the file is complete and closed before its mode is set.
void writeMailboxFile(const std::filesystem::path& path, const std::string& body, unsigned mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << body;
    ::chmod(path.c_str(), mode);
}

// The timestamp is cut to whole seconds because the JSON form has no fractions; otherwise an
// envelope read back from the mailbox would not equal the one that was sent.
JelkSuiteCommandEnvelope envelopeFor(JelkSuiteApp target, jelk::TimePoint timestamp,
                                     JelkSuiteCommandKind kind = JelkSuiteCommandKind::brixOpenAudit) {
    return {JelkUUID::random(),
            jelkTruncatedToSeconds(timestamp),
            JelkSuiteApp::morvash,
            target,
            kind,
            std::nullopt,
            std::nullopt,
            std::nullopt};
}

// A process named after a suite application, so that the application counts as running.
class FakeRunningApp {
public:
    // Copies /bin/sleep under the application's name, since a process is recognized by its
    // executable, and runs the copy for 60 seconds. The name must be a raw value with its exact
    // spelling, such as "Commelin", because the lookup result is dereferenced.
    FakeRunningApp(const std::filesystem::path& folder, const std::string& name) {
        const auto copy = folder / name;
        std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0755);
        // posix_spawn takes an array of non-const char pointers, so the arguments live in strings
        // with writable buffers that last until the call returns.
        std::string program = copy.string();
        std::string seconds = "60";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        // After a failed spawn the stored pid is unspecified, so it is set back to 0 for the
        // destructor to recognize.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
        }
        // The child is running once /proc shows the new executable.
        TestSupport::waitUntil([&] { return JelkSuiteApps::isRunning(*JelkSuiteApps::fromRawValue(name)); });
    }
    // Kills the child and then reaps it, so that no zombie is left behind. The guard matters: kill
    // with a pid of 0 would signal the test's own process group.
    ~FakeRunningApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = 0;
};

// For files made by another process, which may appear only some time after the call that started
// it.
bool waitForFile(const std::filesystem::path& path) {
    return TestSupport::waitUntil([&] { return std::filesystem::exists(path); });
}

} // namespace

TEST(JelkSuiteCommandBus, MailboxIsPrivateAndSingleSlot) {
    TestSupport::TemporaryHome home;
    JelkSuiteCommandBus bus;
    EXPECT_EQ(bus.commandsDirectory(), home.dataHome() / "Quillmoss" / "SuiteTelemetry" / "Commands");
    EXPECT_EQ(bus.mailboxURL(JelkSuiteApp::harbrix).filename(), "harbrix-cmd.json");
    EXPECT_EQ(JelkSuiteCommandBus::notificationName(JelkSuiteApp::harbrix), "com.quillmoss.suite.command.harbrix");

    const auto now = jelk::systemNow();
    const auto first = envelopeFor(JelkSuiteApp::harbrix, now);
    auto second = envelopeFor(JelkSuiteApp::harbrix, now);
    second.payload = "second";
    // Both calls succeed: the second command replaces the first without an error, and the reads
    // below see only "second".
    ASSERT_TRUE(bus.enqueue(first));
    ASSERT_TRUE(bus.enqueue(second));
    struct stat info {};
    ASSERT_EQ(::stat(bus.commandsDirectory().c_str(), &info), 0);
    // Masking with 0777 drops the file type bits and leaves the permissions for user, group and
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(bus.mailboxURL(JelkSuiteApp::harbrix).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The peek leaves the file in place, so the take after it still gets the command; the next
    // take finds the slot empty.
    EXPECT_EQ(bus.peekPendingCommand(JelkSuiteApp::harbrix, now, 25), second);
    EXPECT_EQ(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25), second);
    EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::harbrix)));
}

TEST(JelkSuiteCommandBus, TakeChecksAgeTargetAndOwnership) {
    TestSupport::TemporaryHome home;
    JelkSuiteCommandBus bus(home.home() / "suite");
    // Whole seconds are needed for the exact limits below. With a fraction of 0.7 s left in, the
    // command sent as 25 s old would have its own time truncated, count as 25.7 s old and be
    // refused.
    const auto now = jelkTruncatedToSeconds(jelk::systemNow());
    struct Case {
        const char* why;
        seconds offset;
        bool accepted;
    };
    // The limit of 25 seconds applies in both directions and includes its end: an age of 25 s
    // passes, while 26 s is refused whether it lies in the past or in the future.
    const Case ages[] = {{"20 s in the future", 20s, true},
                         {"25 s old", -25s, true},
                         {"26 s old", -26s, false},
                         {"26 s in the future", 26s, false}};
    for (const auto& c : ages) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(bus.enqueue(envelopeFor(JelkSuiteApp::harbrix, now + c.offset)));
        EXPECT_EQ(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25).has_value(), c.accepted);
        // A take empties the slot even when it refuses the command, so a stale one is not looked
        // at again.
        EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::harbrix)));
    }

    // A misaddressed file is deleted and ignored.
    const auto misaddressed = envelopeFor(JelkSuiteApp::morvash, now);
    // Written by hand, because enqueue takes just the envelope and would put this one in Morvash's
    // own slot.
    writeMailboxFile(bus.mailboxURL(JelkSuiteApp::harbrix), nlohmann::json(misaddressed).dump(), 0600);
    EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::harbrix)));

    // Garbage is deleted too.
    writeMailboxFile(bus.mailboxURL(JelkSuiteApp::harbrix), "{not json", 0600);
    EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::harbrix)));

    // A symbolic link planted in the mailbox is never followed.
    const auto target = home.home() / "elsewhere.json";
    // The link's target holds a fresh command for Harbrix with mode 0600, so nothing but the link
    // itself can be the reason for the refusal.
    writeMailboxFile(target, nlohmann::json(envelopeFor(JelkSuiteApp::harbrix, now)).dump(), 0600);
    std::filesystem::create_symlink(target, bus.mailboxURL(JelkSuiteApp::harbrix));
    EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_TRUE(std::filesystem::exists(target));

    // A file owned by somebody else is deleted unread.
    if (::geteuid() == 0) {
        // Giving a file away needs root, hence the check of the user id. The command is fresh and
        // correctly addressed, which leaves the owner as the only reason to refuse it.
        ASSERT_TRUE(bus.enqueue(envelopeFor(JelkSuiteApp::harbrix, now)));
        ASSERT_EQ(::chown(bus.mailboxURL(JelkSuiteApp::harbrix).c_str(), 65534, 65534), 0);
        EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
        EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::harbrix)));
    }
}

// What another process of the user (or a bug) may leave in the mailbox's place must never stall or mislead the reader.
TEST(JelkSuiteCommandBus, MailboxHazardsNeitherHangNorLeakThroughPeek) {
    TestSupport::TemporaryHome home;
    JelkSuiteCommandBus bus(home.home() / "suite");
    const auto now = jelkTruncatedToSeconds(jelk::systemNow());
    const auto mailbox = bus.mailboxURL(JelkSuiteApp::harbrix);
    // One round trip first: it creates the commands directory and leaves the slot free, and mkfifo
    // needs both.
    ASSERT_TRUE(bus.enqueue(envelopeFor(JelkSuiteApp::harbrix, now)));
    ASSERT_TRUE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));

    // A FIFO: a blocking open would wait for a writer forever. Should the reader hang, the test opens the other
    // end itself so that it can fail instead of waiting too.
    ASSERT_EQ(::mkfifo(mailbox.c_str(), 0600), 0);
    // The peek has to come first, since it leaves the FIFO in place for the take, which removes
    // it.
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "take" : "peek");
        // The read runs on its own thread so that the wait can time out. Both get and the
        // destructor of a future from std::async block until the task ends, so a hung reader must
        // be released before this scope is left.
        auto reading = std::async(std::launch::async, [&] {
            return take ? bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25)
                        : bus.peekPendingCommand(JelkSuiteApp::harbrix, now, 25);
        });
        if (reading.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the reader hangs on a FIFO";
            // Looks for FIFOs by file type instead of opening the mailbox path, so the pipe is
            // found whatever name it has at that moment.
            for (const auto& entry : std::filesystem::directory_iterator(bus.commandsDirectory())) {
                // With O_NONBLOCK, opening for writing fails at once when nobody reads, so this
                // thread cannot hang too. If a reader is waiting, its open returns, and the close
                // then gives it end of file.
                if (entry.is_fifo()) {
                    ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK));
                }
            }
        }
        EXPECT_FALSE(reading.get());
        // Only a take removes it.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(mailbox)), !take);
    }

    // A folder others may write to: ours is tightened before reading.
    ASSERT_EQ(::chmod(bus.commandsDirectory().c_str(), 0777), 0);
    const auto command = envelopeFor(JelkSuiteApp::harbrix, now);
    ASSERT_TRUE(bus.enqueue(command));
    EXPECT_EQ(bus.peekPendingCommand(JelkSuiteApp::harbrix, now, 25), command);
    struct stat info {};
    ASSERT_EQ(::stat(bus.commandsDirectory().c_str(), &info), 0);
    // Checked after both the enqueue and the peek: by then the folder is back to 0700, whichever
    // of the two did it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    if (::geteuid() != 0) {
        // Prints a note and returns instead of using GTEST_SKIP, which would report the whole test
        // as skipped although the parts above have run.
        std::cout << "[ SKIPPED  ] foreign-owner sub-cases: need root to give files away\n";
        return;
    }
    // Somebody else's file: a peek leaves it (and reads nothing); a take may delete it.
    ASSERT_EQ(::chown(mailbox.c_str(), 65534, 65534), 0);
    // The command enqueued above is still in the slot and still fresh; only its owner has changed.
    EXPECT_FALSE(bus.peekPendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_TRUE(std::filesystem::exists(mailbox));
    // Somebody else's folder is not read from at all.
    ASSERT_EQ(::chown(mailbox.c_str(), 0, 0), 0);
    // The file went back to root first, so now only the folder has the wrong owner. Once the
    // folder is restored too, the last take returns the same command, which shows that the refused
    // one left it untouched.
    ASSERT_EQ(::chown(bus.commandsDirectory().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25));
    EXPECT_TRUE(std::filesystem::exists(mailbox));
    ASSERT_EQ(::chown(bus.commandsDirectory().c_str(), 0, 0), 0);
    EXPECT_EQ(bus.consumePendingCommand(JelkSuiteApp::harbrix, now, 25), command);
}

TEST(JelkSuiteCommandBus, ExecuteRoutesEveryOutcome) {
    TestSupport::TemporaryHome home;
    const auto tools = home.home() / "tools";
    const auto processes = home.home() / "processes";
    std::filesystem::create_directories(processes);
    JelkSuiteCommandBus bus(home.home() / "suite");
    // The root of this bus is a regular file, so no directory can be created below it and enqueue
    // fails even for root, whom a read-only folder would not stop.
    JelkSuiteCommandBus unwritable(home.home() / "a-file");
    writeMailboxFile(home.home() / "a-file", "");

    // Tools and running processes stand in for sibling applications.
    writeMailboxFile(tools / "stowren-cli", "#!/bin/sh\necho '{\"summary\":\"3 containers\"}'\n", 0755);
    // The opened program leaves a file behind, because the result of execute alone would not prove
    // that the Exec line was started.
    const auto marker = home.home() / "launched";
    writeMailboxFile(home.home() / "open-kestrin.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    // The entry's file name is the bundle identifier, which is how the application is found in the
    // data home's applications folder. %U is the Desktop Entry placeholder for a list of URLs.
    writeMailboxFile(home.dataHome() / "applications" / "com.quillmoss.kestrin.desktop",
                     "[Desktop Entry]\nType=Application\nName=Kestrin\nExec=" +
                         (home.home() / "open-kestrin.sh").string() + " %U\n");
    // Both processes must live until the loop ends. Folvane has to be running so that its case
    // gets as far as the mailbox that cannot be written, rather than failing as not running.
    FakeRunningApp commelin(processes, "Commelin");
    FakeRunningApp folvane(processes, "Folvane");

    using K = JelkSuiteCommandKind;
    using A = JelkSuiteApp;
    using T = JelkSuiteCommandTransport;
    struct Case {
        const char* why;
        JelkSuiteCommandBus* bus;
        K kind;
        A target;
        std::optional<std::int32_t> pid;
        bool launch;
        JelkSuiteCommandResult expected;
    };
    // The invalid pid is refused with code 2 although Commelin is running. A window kind goes to
    // the mailbox of a running target, or opens the target if launching is allowed. A headless
    // kind prefers the tool, then the mailbox of a running target, and ends with 127 when there is
    // neither.
    const Case cases[] = {
        {"invalid pid",
         &bus,
         K::commelinOpenRepo,
         A::commelin,
         1,
         false,
         {false, 2, "", "Invalid target PID.", T::unavailable(), "Invalid target process ID."}},
        {"window kind, running target",
         &bus,
         K::commelinOpenRepo,
         A::commelin,
         std::nullopt,
         false,
         {true, 0, "", "", T::liveDaemonSilentIPC(), "Dispatched commelinOpenRepo to Commelin."}},
        {"window kind, target opened",
         &bus,
         K::kestrinCompose,
         A::kestrin,
         std::nullopt,
         true,
         {true, 0, "", "", T::guiLaunch(), "Dispatched kestrinCompose to Kestrin."}},
        {"window kind, not running, no launch",
         &bus,
         K::kestrinCompose,
         A::kestrin,
         std::nullopt,
         false,
         {false, 1, "", "Kestrin is not installed or unavailable.", T::unavailable(), "Kestrin is not installed."}},
        {"headless kind, tool ran",
         &bus,
         K::stowrenRefresh,
         A::stowren,
         std::nullopt,
         false,
         {true, 0, "{\"summary\":\"3 containers\"}", "", T::cli("stowren-cli"), "3 containers"}},
        {"headless kind, no tool, running target",
         &bus,
         K::commelinRefresh,
         A::commelin,
         std::nullopt,
         false,
         {true, 0, "", "", T::liveDaemonSilentIPC(), "Sent commelinRefresh silently to running Commelin."}},
        {"headless kind, no tool, mailbox not written",
         &unwritable,
         K::folvaneRunSQL,
         A::folvane,
         std::nullopt,
         false,
         {false, 1, "", "Failed to enqueue silent IPC command.", T::liveDaemonSilentIPC(),
          "Failed to send command to Folvane."}},
        {"headless kind, no tool, not running",
         &bus,
         K::quarrinToggleShield,
         A::quarrin,
         std::nullopt,
         true,
         {false, 127, "", "Quarrin CLI is unavailable and Quarrin is not running.", T::unavailable(),
          "Quarrin CLI not found and app is not running in background."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The same payload goes to every case. The tools folder holds only stowren-cli, so the
        // other headless kinds find no tool in it.
        const auto result = c.bus->execute(c.kind, A::harbrix, c.target, c.pid, std::nullopt, "select 1", c.launch,
                                           true, {tools.string()}, 5);
        EXPECT_EQ(result, c.expected);
    }
    EXPECT_TRUE(waitForFile(marker)) << "the installed entry's Exec line was started";
    // The command is still in Commelin's slot, because the process in its place is only sleep and
    // reads no mailbox.
    EXPECT_TRUE(bus.peekPendingCommand(A::commelin, jelk::systemNow(), 25).has_value());
}

TEST(JelkSuiteCommandBus, SendRejectsInvalidProcessIdsAndNeverLaunchesHeadlessTargets) {
    TestSupport::TemporaryHome home;
    JelkSuiteCommandBus bus(home.home() / "suite");
    EXPECT_FALSE(bus.send(JelkSuiteCommandKind::morvashInspectPID, JelkSuiteApp::harbrix, JelkSuiteApp::morvash, 1, "x",
                          std::nullopt, true, true));
    // Not even the directory exists, so the send was refused before the mailbox was touched.
    EXPECT_FALSE(std::filesystem::exists(bus.commandsDirectory()));
    // No payload: no invocation, and the target is not running.
    EXPECT_FALSE(bus.send(JelkSuiteCommandKind::ruvennaAskPrompt, JelkSuiteApp::harbrix, JelkSuiteApp::ruvenna,
                          std::nullopt, std::nullopt, std::nullopt, true, false));
}

TEST(JelkSuiteCommandBus, ListenerReceivesCommandsPostedOnTheSessionBus) {
    // Must run before the listener starts, and is declared first so that it is destroyed after the
    // command bus.
    TestSupport::PrivateSessionBus sessionBus;
    if (!sessionBus.running()) {
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    }
    TestSupport::TemporaryHome home;
    JelkSuiteCommandBus bus(home.home() / "suite");
    // Guards the received list, which the callback fills while this thread waits on the condition
    // variable.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<JelkSuiteCommandEnvelope> received;
    const auto token = bus.startListening(JelkSuiteApp::tavrel, [&](const JelkSuiteCommandEnvelope& envelope) {
        std::lock_guard lock(mutex);
        received.push_back(envelope);
        arrived.notify_all();
    });
    ASSERT_NE(token, 0u);
    auto envelope = envelopeFor(JelkSuiteApp::tavrel, jelk::systemNow(), JelkSuiteCommandKind::tavrelOpenToday);
    // The mailbox is filled before the post, because the notification carries no command: a
    // listener woken earlier would find the slot empty.
    ASSERT_TRUE(bus.enqueue(envelope));
    ASSERT_TRUE(JelkDistributedNotificationCenter::post(JelkSuiteCommandBus::notificationName(JelkSuiteApp::tavrel)));
    std::unique_lock lock(mutex);
    // The predicate also covers a command that arrived before the wait began, whose wake-up would
    // otherwise be missed.
    ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), envelope);
    // The callback takes the same mutex, so holding it here would deadlock if stopping had to wait
    // for a running callback.
    lock.unlock();
    bus.stopObserving(token);
}
