/*
 * Exercises the audit log of BrixStoreService on real files in temporary folders: appending,
 * reading the newest events back, rotation, clearing and the CSV and Markdown exports. Events come
 * from one helper, go in through the store or as raw text written to its log path, and are read
 * back newest first, mostly compared by process name. The store's write calls return an optional
 * error, so a false result means success. Some tests fork children, to append at the same time or
 * to run under a file size limit, and judge them by exit status and by what they leave on disk.
 * Exports are compared whole with fixture files.
 */
#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/ScopedTimeZone.h"
#include "TestSupport/TemporaryHome.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;
using BrixStoreTest::readText;

namespace {

// 08:15 UTC, whatever zone the machine is in. The export events and the report's generation time
// are offsets from it, so changing it changes what the golden files must hold.
const jelk::TimePoint kMorning = sys_days{2026y / March / 1} + 8h + 15min;

// Only the id, the time and the process name differ between events. The id is random but its text
// has a fixed length, so two events with the same time and names of equal length serialise to
// lines of equal size; the rotation tests work out their file limits from that.
FirewallAuditEvent makeEvent(std::string process, jelk::TimePoint at = kMorning) {
    FirewallAuditEvent event;
    event.id = JelkUUID::random();
    event.timestamp = at;
    event.processName = std::move(process);
    event.bundleIdentifier = "org.example.app";
    event.signingIdentifier = "example-app";
    event.signatureStatus = SignatureTrustStatus::developerSigned;
    event.remoteEndpoint = "api.example.org";
    event.remotePort = 443;
    event.transportProtocol = BrixTransportProtocol::tcp;
    event.direction = BrixRuleDirection::outbound;
    event.verdict = ConnectionVerdict::pendingPrompt();
    event.matchedRuleName = "Awaiting User Decision";
    event.regionCode = "DE";
    event.providerLabel = "Example Hosting";
    return event;
}

// Keeps the order of the events, so comparing the result checks the order of reading as well as
// the content.
std::vector<std::string> processNames(const std::vector<FirewallAuditEvent>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) {
        names.push_back(event.processName);
    }
    return names;
}

} // namespace

// Writes 1000 events through the store, damages one line behind its back, then reads with limits
// below, at and above the number of lines.
TEST(BrixStoreAudit, AppendsLinesAndReadsTheNewestFromTheEndSkippingOnlyBadLines) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    std::vector<FirewallAuditEvent> appended;
    for (int i = 1; i <= 1000; ++i) {
        appended.push_back(makeEvent("event " + std::to_string(i)));
        ASSERT_FALSE(store.appendAuditEvent(appended.back()));
    }
    // The log must be readable and writable by its owner alone.
    struct stat info {};
    ASSERT_EQ(::stat(store.auditLogURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // One byte that is not UTF-8 inside line 900.
    std::string text = readText(store.auditLogURL());
    // The quotes make the match exact, as the name is a whole JSON string. The match starts at the
    // opening quote, so two bytes further on lies between the first two letters of the name: the
    // line keeps its JSON structure and only its text encoding is broken.
    const size_t at = text.find("\"event 900\"");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 2, "\xFF");
    ASSERT_FALSE(JelkFileIO::writeAtomically(store.auditLogURL(), text));

    const auto all = store.loadRecentAuditEvents(1000);
    // One damaged line costs one event: 1000 lines give 999 events, and the lines older than 900
    // are still reached.
    ASSERT_EQ(all.size(), 999u);
    EXPECT_EQ(all.front().processName, "event 1000");
    EXPECT_EQ(all.back().processName, "event 1");
    const auto names = processNames(all);
    EXPECT_EQ(std::count(names.begin(), names.end(), "event 900"), 0);
    // Compares whole events, so each field that equality covers must survive the way to the file
    // and back.
    EXPECT_EQ(all.front(), appended.back());

    const auto recent = store.loadRecentAuditEvents(400);
    ASSERT_EQ(recent.size(), 399u); // the bad line counts among the 400 and is not replaced
    EXPECT_EQ(recent.front().processName, "event 1000");
    EXPECT_EQ(recent.back().processName, "event 601");

    EXPECT_TRUE(store.loadRecentAuditEvents(0).empty());
    EXPECT_EQ(store.loadRecentAuditEvents(5000).size(), 999u);
}

// Lays out the same three events in different ways and expects the same reading from each.
TEST(BrixStoreAudit, LineLayoutDoesNotChangeWhatIsRead) {
    // Without an indent argument dump() writes no line breaks, and it escapes those inside
    // strings, so each event is exactly one line.
    const std::string a = nlohmann::json(makeEvent("a")).dump();
    const std::string b = nlohmann::json(makeEvent("b")).dump();
    const std::string c = nlohmann::json(makeEvent("c")).dump();
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"plain", a + "\n" + b + "\n" + c + "\n"},
        {"no final line feed", a + "\n" + b + "\n" + c},
        {"blank lines", "\n\n" + a + "\n\n" + b + "\n\n\n" + c + "\n\n"},
        {"a line too long for one read", a + "\n" + std::string(200'000, 'x') + "\n" + b + "\n" + c + "\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryDirectory folder;
        BrixStoreService store(folder.path());
        ASSERT_FALSE(JelkFileIO::writeAtomically(store.auditLogURL(), testCase.content));
        // Blank lines do not count towards the limit: with three line feeds between b and c, a
        // limit of 2 still yields both.
        EXPECT_EQ(processNames(store.loadRecentAuditEvents(2)), (std::vector<std::string>{"c", "b"}));
        // With room for more than is there, reading must get past the blank or overlong line and
        // reach the oldest event.
        const auto all = processNames(store.loadRecentAuditEvents(10));
        EXPECT_EQ(all.front(), "c");
        EXPECT_EQ(all.back(), "a");
    }
}

// The tail is read backwards a block at a time, the next block sized by the lines found so far: lines of very
// different lengths must neither be lost nor read twice where the blocks meet.
TEST(BrixStoreAudit, ReadsBackAsFarAsTheWantedLinesGoWhateverTheirLengths) {
    // The counts make reading cross from short lines to long ones. In the first case 340 lines are
    // written and 330 wanted: all 300 short ones and the newest 30 of the 40 long ones.
    struct Case {
        const char* name;
        std::size_t longLines;  // of some 20 KB each, oldest
        std::size_t shortLines; // newest
        std::size_t limit;
    };
    const Case cases[] = {
        {"long lines behind short ones", 40, 300, 330},
        {"every line, long ones first", 12, 200, 1000},
        {"short lines only", 0, 2000, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        BrixStoreService store(folder.path());
        std::string text;
        std::vector<std::string> written;
        for (std::size_t i = 0; i < c.longLines + c.shortLines; ++i) {
            // The index at the end makes each name unique, so a line lost or read twice shows up
            // in the comparison.
            written.push_back((i < c.longLines ? std::string(20'000, 'l') : "s") + std::to_string(i));
            appendAuditEventLine(text, makeEvent(written.back()));
            text += '\n';
        }
        ASSERT_FALSE(JelkFileIO::writeAtomically(store.auditLogURL(), text));
        // The limit may exceed what was written, as in the second case with 212 lines and a limit
        // of 1000; without the minimum the iterator below would run past the end.
        const std::size_t expected = std::min(c.limit, written.size());
        const std::vector<std::string> newest(written.rbegin(),
                                              written.rbegin() + static_cast<std::ptrdiff_t>(expected));
        EXPECT_EQ(processNames(store.loadRecentAuditEvents(static_cast<std::int64_t>(c.limit))), newest);
    }
}

TEST(BrixStoreAudit, AppendNeverReplacesTheFileAndClearDeletesIt) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    // A log that does not exist yet reads as empty.
    EXPECT_TRUE(store.loadRecentAuditEvents(400).empty());

    // Whatever is already in the file stays in front of the new line.
    const std::string earlier = "a line written by an earlier version\n";
    ASSERT_FALSE(JelkFileIO::writeAtomically(store.auditLogURL(), earlier));
    ASSERT_FALSE(store.appendAuditEvent(makeEvent("new")));
    const std::string text = readText(store.auditLogURL());
    EXPECT_TRUE(text.starts_with(earlier));
    // The earlier text is not JSON, so it stays in the file but yields no event.
    EXPECT_EQ(processNames(store.loadRecentAuditEvents(400)), std::vector<std::string>{"new"});

    ASSERT_FALSE(store.clearAuditLog());
    EXPECT_FALSE(fs::exists(store.auditLogURL()));
    EXPECT_FALSE(store.clearAuditLog()); // nothing to delete is not an error
    ASSERT_FALSE(store.appendAuditEvent(makeEvent("first after clear")));
    const std::string fresh = readText(store.auditLogURL());
    // A single line feed shows that the file was started anew and nothing from before the clearing
    // came back.
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);

    // A path that cannot be appended to is reported and left as it is.
    fs::remove(store.auditLogURL());
    // A directory at the log's path makes the append fail whatever rights the test runs with,
    // which taking away permissions would not do for root.
    fs::create_directory(store.auditLogURL());
    const auto error = store.appendAuditEvent(makeEvent("lost"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, BrixStoreError::Kind::auditWriteFailed);
    EXPECT_TRUE(fs::is_directory(store.auditLogURL()));
}

// Exports

namespace {

// Three events that between them cover differing values of the fields, for both golden files.
// Their ids stay random, so an export that printed event ids could not match a fixture. The rule
// id is fixed for the same reason.
std::vector<FirewallAuditEvent> exportEvents() {
    const auto ruleID = JelkUUID::fromString("0B7E2C55-5D0A-4C77-9E43-3A1A8A6C0D11");

    // The time carries 900 ms, so the fixtures also settle how fractions of a second are written.
    FirewallAuditEvent browser = makeEvent("Firefox", kMorning + 7s + 900ms);
    browser.bundleIdentifier = "org.mozilla.firefox";
    browser.signatureStatus = SignatureTrustStatus::appleSigned;
    browser.remoteEndpoint = "detectportal.firefox.com";
    browser.verdict = ConnectionVerdict::allowed(ruleID, "Allow Firefox");
    browser.matchedRuleName = "Allow Firefox";
    browser.regionCode = "US";
    browser.providerLabel = "Mozilla";
    browser.kernelEnforcement = BrixFlowKernelEnforcement::enforced;

    // A spreadsheet formula with a quote, no port, no rule.
    FirewallAuditEvent formula =
        makeEvent("=HYPERLINK(\"http://evil.example\")", sys_days{2026y / March / 1} + 23h + 59min + 30s);
    // This event is at 23:59:30 UTC, which is 02:59:30 on the next day in the zone the Markdown
    // test sets, so local time changes its date too.
    formula.bundleIdentifier = "";
    formula.signatureStatus = SignatureTrustStatus::unsigned_;
    formula.remoteEndpoint = "10.0.0.5";
    formula.remotePort = std::nullopt;
    formula.transportProtocol = BrixTransportProtocol::udp;
    formula.direction = BrixRuleDirection::inbound;
    formula.regionCode = "";
    formula.providerLabel = "";
    formula.threatCategory = TelemetryThreatCategory::unsignedOutbound;

    // Names made to break the report's table and inject markup.
    FirewallAuditEvent hostile = makeEvent("evil`|`name\n<b>x</b>", kMorning + 1h);
    hostile.remoteEndpoint = "<script>alert(1)</script>.example";
    hostile.remotePort = 80;
    hostile.transportProtocol = BrixTransportProtocol::any;
    hostile.direction = BrixRuleDirection::both;
    hostile.verdict = ConnectionVerdict::denied(std::nullopt, "Block *all* [trackers](javascript:alert(1)) | x");
    hostile.matchedRuleName = "Block *all* [trackers](javascript:alert(1)) | x";
    hostile.regionCode = "T&R";
    hostile.providerLabel = "A \"quoted\" provider";
    hostile.threatCategory = TelemetryThreatCategory::adTracker;
    hostile.kernelEnforcement = BrixFlowKernelEnforcement::notApplied;
    return {browser, formula, hostile};
}

} // namespace

// The log is bounded: past the limit the current file becomes the one previous file and a new one starts, so that
// the two never take more than twice the limit; reading the newest events goes on into the previous file.
TEST(BrixStoreAudit, AFullFileBecomesThePreviousOneAndReadingGoesOnIntoIt) {
    TestSupport::TemporaryDirectory dir;
    BrixStoreService store(dir.path());
    std::string line;
    appendAuditEventLine(line, makeEvent("event 00"));
    // appendAuditEventLine adds no line feed; the extra byte stands for the one that ends each
    // line in the file.
    const std::uintmax_t lineSize = line.size() + 1;
    store.setAuditFileLimit(lineSize * 10); // ten events a file

    // The two-digit number keeps all lines the same size. The limit is checked after each append,
    // so rotation has to come before the write that would pass it: the eleventh event goes into a
    // new file.
    for (int i = 0; i < 35; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "event %02d", i);
        ASSERT_EQ(store.appendAuditEvent(makeEvent(name)), std::nullopt);
        ASSERT_LE(fs::file_size(store.auditLogURL()), lineSize * 10);
    }
    // 35 events: 30, 31 ... 34 in the current file, 20 ... 29 in the previous one, the oldest gone.
    EXPECT_EQ(fs::file_size(store.auditLogURL()), lineSize * 5);
    EXPECT_EQ(fs::file_size(store.previousAuditLogURL()), lineSize * 10);
    struct Case {
        std::int64_t limit;
        std::vector<std::string> names;
    };
    // A limit of 3 stays within the five events of the current file, 7 needs two more from the
    // previous one, and 100 takes all that is left. The empty list marks that last case, which is
    // checked by its count and its two ends.
    const Case cases[] = {
        {3, {"event 34", "event 33", "event 32"}},
        {7, {"event 34", "event 33", "event 32", "event 31", "event 30", "event 29", "event 28"}},
        {100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto names = processNames(store.loadRecentAuditEvents(c.limit));
        if (c.names.empty()) {
            ASSERT_EQ(names.size(), 15u);
            EXPECT_EQ(names.front(), "event 34");
            EXPECT_EQ(names.back(), "event 20");
        } else {
            EXPECT_EQ(names, c.names);
        }
    }

    // One write larger than the limit still goes in whole, into a fresh file.
    std::vector<FirewallAuditEvent> batch;
    // These names have eight characters like the earlier ones, so the line size still holds. The
    // last two repeat the first two names, which does not matter as only sizes are checked.
    for (int i = 0; i < 12; ++i) {
        batch.push_back(makeEvent("batch 0" + std::to_string(i % 10)));
    }
    ASSERT_EQ(store.appendAuditEvents(batch), std::nullopt);
    // Twelve lines pass the limit of ten, yet the batch is not split. The five events that were
    // current become the previous file, and events 20 to 29, which were there, are gone.
    EXPECT_EQ(fs::file_size(store.auditLogURL()), lineSize * 12);
    EXPECT_EQ(fs::file_size(store.previousAuditLogURL()), lineSize * 5);

    ASSERT_EQ(store.clearAuditLog(), std::nullopt);
    EXPECT_FALSE(fs::exists(store.auditLogURL()));
    EXPECT_FALSE(fs::exists(store.previousAuditLogURL()));
    EXPECT_TRUE(store.loadRecentAuditEvents(10).empty());
}

// Programs sharing the folder append at the same time, across many rotations. Under the shared lock every line has
// one place in one order, so the two files hold an unbroken run of the newest lines: for each program, its events
// from some point on to its last, none missing and none twice; and every line is whole.
TEST(BrixStoreAudit, ProgramsAppendingAtOnceAcrossRotationsLoseAndRepeatNothing) {
    constexpr int kWriters = 6;
    constexpr int kEvents = 300;
    TestSupport::TemporaryDirectory folder;
    // Each name has seven characters as long as there are at most ten writers and a thousand
    // events. The parsing further down also relies on these positions.
    const auto eventName = [](int writer, int event) {
        char name[16];
        std::snprintf(name, sizeof name, "w%d e%03d", writer, event);
        return std::string(name);
    };
    std::string line;
    appendAuditEventLine(line, makeEvent(eventName(0, 0)));
    const std::uintmax_t limit = (line.size() + 1) * 10; // ten events a file: every name has the same length

    // A starting gate: each child blocks reading the pipe until no write end is open any more. A
    // child must therefore close its own copy first, or it would wait for itself; the parent
    // closes the last one once all children exist, and they start together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child opens its own store and sets the limit there, so it shares only the folder
        // with the others. It leaves through _exit, which runs no destructors, so it neither
        // cleans up the parent's folder nor goes on with the test.
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1); // returns when the parent closes the gate
            BrixStoreService store(folder.path());
            store.setAuditFileLimit(limit);
            for (int event = 0; event < kEvents; ++event) {
                if (store.appendAuditEvent(makeEvent(eventName(writer, event)))) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // The files are read only after all writers have ended, so no rotation can happen between
    // reading the two.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an append failed";
    }

    BrixStoreService store(folder.path());
    ASSERT_LE(fs::file_size(store.previousAuditLogURL()), limit);
    ASSERT_LE(fs::file_size(store.auditLogURL()), limit);
    std::vector<std::vector<int>> kept(kWriters);
    std::size_t lines = 0;
    // The previous file comes first, which puts the lines in the order they were appended.
    std::istringstream text(readText(store.previousAuditLogURL()) + readText(store.auditLogURL()));
    for (std::string entry; std::getline(text, entry);) {
        ++lines;
        // With exceptions turned off a broken line gives a discarded value, and the assertion can
        // then print the line.
        const nlohmann::json json = nlohmann::json::parse(entry, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << "not a whole line: " << entry;
        const std::string name = json.get<FirewallAuditEvent>().processName;
        int writer = 0;
        int event = 0;
        // The writer is the single digit at index 1 and the event number starts at index 4: "w3
        // e297" gives 3 and 297.
        ASSERT_EQ(std::from_chars(name.data() + 1, name.data() + 2, writer).ec, std::errc()) << name;
        ASSERT_EQ(std::from_chars(name.data() + 4, name.data() + name.size(), event).ec, std::errc()) << name;
        kept[static_cast<std::size_t>(writer)].push_back(event);
    }
    // One file holds ten lines at most, so more than ten shows that both files contributed.
    EXPECT_GT(lines, 10u);
    for (int writer = 0; writer < kWriters; ++writer) {
        SCOPED_TRACE(writer);
        const std::vector<int>& events = kept[static_cast<std::size_t>(writer)];
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Counts back from the last event. If four are kept they must be 296, 297, 298 and
            // 299, so a gap, a repeat or a wrong order fails. A writer with none left in the files
            // passes.
            EXPECT_EQ(events[i], kEvents - static_cast<int>(events.size() - i)) << "at " << i;
        }
    }
}

// The disk fills in the middle of a line: the append fails, says so, and leaves the file as it was. A fragment that
// a writer killed mid-line left behind does not swallow the next line.
TEST(BrixStoreAudit, AnAppendCutShortLeavesNoFragmentBehind) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    ASSERT_FALSE(store.appendAuditEvent(makeEvent("before")));
    const std::string before = readText(store.auditLogURL());

    // The size limit applies to a whole process and could not be raised again without privilege,
    // so it is set in a child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Room for part of the next line only; the write past it fails instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        // An event's line is far longer than 40 bytes, so the write stops inside it. The limit
        // counts from the start of the file, hence the size so far is added.
        const rlim_t room = static_cast<rlim_t>(before.size() + 40);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto error = store.appendAuditEvent(makeEvent("cut short"));
        ::_exit(error && error->kind == BrixStoreError::Kind::auditWriteFailed &&
                        error->systemError == std::errc::file_too_large
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed append was not reported";
    // The bytes that did fit must have been taken out again.
    EXPECT_EQ(readText(store.auditLogURL()), before);

    // Has no line feed at its end, as a killed writer would leave it. The next event must start on
    // a line of its own, or both would be unreadable; the fragment itself is skipped when reading.
    ASSERT_FALSE(JelkFileIO::appendToFile(store.auditLogURL(), R"({"id":"5F0C7A2E-)"));
    ASSERT_FALSE(store.appendAuditEvent(makeEvent("after")));
    EXPECT_EQ(processNames(store.loadRecentAuditEvents(10)), (std::vector<std::string>{"after", "before"}));
}

TEST(BrixStoreAudit, CSVExportMatchesGolden) {
    EXPECT_EQ(BrixStoreService::exportAuditCSV(exportEvents()),
              readText(TestSupport::fixturePath("Store/audit-export.csv")));
    // With no events the header line is still written.
    EXPECT_EQ(BrixStoreService::exportAuditCSV({}),
              "Timestamp,Process,BundleID,Signature,Direction,Protocol,Endpoint,Port,Region,Provider,Verdict,Rule,"
              "Threat,KernelEnforcement\n");
}

TEST(BrixStoreAudit, MarkdownReportMatchesGoldenInLocalTime) {
    // POSIX zone strings give what is added to local time to reach UTC, so the minus sign means
    // east.
    const TestSupport::ScopedTimeZone zone("<+03>-3"); // three hours east of UTC, needs no time-zone database
    BrixPolicySnapshot snapshot = BrixStoreService::defaultSnapshot();
    // Puts HTML and Markdown characters into the profile name, so the fixture covers text from the
    // policy as well as from events.
    snapshot.profiles[0].name = "Home <Office> & *Lab*";

    // No two counters are equal, so swapping two of them in the report would show.
    BrixStatistics stats;
    stats.allowedCount = 12;
    stats.blockedCount = 3;
    stats.telemetryCaughtCount = 2;
    stats.unsignedFlowCount = 1;
    stats.listeningPortsCount = 4;
    stats.privacyScore = 87;

    // 20:15:00.5 UTC, which is 23:15 on the same day in the zone set above.
    const jelk::TimePoint generated = kMorning + 12h + 500ms;
    EXPECT_EQ(BrixStoreService::exportMarkdownSecurityReport(snapshot, stats, exportEvents(), generated),
              readText(TestSupport::fixturePath("Store/security-report.md")));
}

TEST(BrixStoreAudit, MarkdownReportListsThirtyEventsAndFallsBackToDefaultProfile) {
    BrixPolicySnapshot snapshot = BrixStoreService::defaultSnapshot();
    // A fresh random id matches no profile in the snapshot, which is what brings out the fallback
    // name.
    snapshot.settings.activeProfileID = JelkUUID::random();

    // Splits at line feeds and drops whatever follows the last one, so a report that ends with a
    // line feed gives no empty last entry.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        size_t begin = 0;
        for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            result.push_back(text.substr(begin, end - begin));
        }
        return result;
    };
    const auto none = lines(BrixStoreService::exportMarkdownSecurityReport(snapshot, {}, {}, kMorning));
    EXPECT_EQ(none[4], "- **Active Profile:** Default");
    // Without events the report ends at the table's separator row, so its line count serves below
    // as the size of everything but the rows.
    EXPECT_EQ(none.back(), "|---|---|---|---|---|---|---|");

    std::vector<FirewallAuditEvent> many;
    for (int i = 0; i < 45; ++i) {
        many.push_back(makeEvent("event " + std::to_string(i)));
    }
    const auto report = lines(BrixStoreService::exportMarkdownSecurityReport(snapshot, {}, many, kMorning));
    // Of 45 events thirty become rows, one line each. The last row is event 29, counting from 0,
    // so the report takes them from the front of the list in the order given.
    EXPECT_EQ(report.size(), none.size() + 30);
    EXPECT_NE(report.back().find("`event 29`"), std::string::npos);
    EXPECT_NE(report.back().find("`api.example.org:443`"), std::string::npos);
}
