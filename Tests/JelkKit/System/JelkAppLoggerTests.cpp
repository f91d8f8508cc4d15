/*
 * Exercises a logger that appends one JSON object per line to a file and mirrors each entry to a
 * sink. Messages come out redacted and with hidden characters escaped, rotation is decided from
 * the size of the file before a line is written, and the reader works from the current file alone.
 * Version, clock and sink are passed in, so whole lines can be compared. The last test lets
 * processes and threads write to the same folder, where the files are the only state the processes
 * share.
 */
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono;
using TestSupport::TemporaryDirectory;

namespace {

struct RecordedLine {
    JelkLogLevel level;
    std::string subsystem;
    std::string category;
    std::string line;
    bool operator==(const RecordedLine&) const = default;
};

// Keeps what the logger mirrors. The lock matters where two threads share one logger; the tests
// read the list without it, from a single thread after their writes are done.
class RecordingSink final : public JelkLogSink {
public:
    void send(JelkLogLevel level, const std::string& subsystem, const std::string& category,
              const std::string& line) override {
        std::lock_guard guard(mutex);
        lines.push_back({level, subsystem, category, line});
    }
    std::mutex mutex;
    std::vector<RecordedLine> lines;
};

// Gives 2026-03-01T08:15:00.123Z on each call. Entries of one test therefore share a timestamp,
// and an order of newest first can come only from their place in the file.
jelk::TimePoint fixedNow() {
    return sys_days{2026y / March / 1} + 8h + 15min + 0s + 123ms;
}

JelkAppVersion fixedVersion() {
    return {"2.3.4", "77"};
}

std::string readAll(const fs::path& path) {
    return JelkFileIO::readFile(path).value_or("");
}

// A line feed at the end adds no empty last line: a\nb\n and a\nb both give two lines. A test that
// cares about the final line feed has to look at the text itself.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The members are set up in order, so root has to come before folder, which is built from its
// path. The nested folder is not created here: the logger has to make the missing parents on its
// first write.
struct LoggerFixture {
    TemporaryDirectory root;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    fs::path folder = root.path() / "a" / "b" / "logs";

    JelkAppLogger make(std::uint64_t maxFileBytes = JelkAppLogger::defaultMaxFileBytes,
                       int maxRotatedFiles = JelkAppLogger::defaultMaxRotatedFiles) {
        return JelkAppLogger("Harbrix", folder, maxFileBytes, maxRotatedFiles, fixedVersion, sink, fixedNow);
    }
};

} // namespace

TEST(JelkAppLogger, WritesOneSortedCompactLinePerEntryAndMirrorsItToTheSink) {
    LoggerFixture f;
    auto logger = f.make();
    EXPECT_FALSE(fs::exists(f.folder)); // nothing is touched before the first write

    logger.warn("blocked /usr/bin/curl \"x\" password=hunter2", "pf");
    const auto first = linesOf(readAll(f.folder / "harbrix.log"));
    ASSERT_EQ(first.size(), 1u);
    const auto parsed = nlohmann::json::parse(first[0]);
    const std::string id = parsed.at("id");
    EXPECT_EQ(id.size(), 36u);
    // Keys stand in alphabetical order with no blanks between them, and slashes are written as \/.
    // The id is not known in advance, so the one just read is put into the expected line.
    EXPECT_EQ(first[0], R"({"build":"77","category":"pf","id":")" + id +
                            R"(","level":"warn","message":"blocked \/usr\/bin\/curl \"x\" password=[REDACTED]",)"
                            R"("timestamp":"2026-03-01T08:15:00.123Z","version":"2.3.4"})");

    logger.debug("second", "lifecycle");
    EXPECT_EQ(linesOf(readAll(f.folder / "harbrix.log")).size(), 2u);

    const std::vector<RecordedLine> expected = {
        {JelkLogLevel::warn, "com.quillmoss.harbrix", "pf", "[pf] blocked /usr/bin/curl \"x\" password=[REDACTED]"},
        {JelkLogLevel::debug, "com.quillmoss.harbrix", "lifecycle", "[lifecycle] second"},
    };
    EXPECT_EQ(f.sink->lines, expected);
}

// Outside names quoted in a message cannot reverse, hide or split what the file, the journal or a terminal shows.
TEST(JelkAppLogger, HiddenCharactersOfMessagesAndCategoriesAreWrittenAsEscapes) {
    struct Case {
        const char* name;
        std::string category;
        std::string message;
        std::string written; // the message as the file and the journal get it
    };
    const Case cases[] = {
        {"a right-to-left override", "url", "Blocked photo\u202Egpj.exe", "Blocked photo\\u{202E}gpj.exe"},
        {"zero-width characters", "url", "fire\u200Bfox\u2060", "fire\\u{200B}fox\\u{2060}"},
        {"a forged second entry", "url", "curl\n{\"level\":\"info\"}\u2028x", "curl\\n{\"level\":\"info\"}\\u{2028}x"},
        {"a terminal escape", "url", "\x1b]0;owned\x07", "\\u{001B}]0;owned\\u{0007}"},
        {"a category with a line feed", "ur\nl", "m", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerFixture f;
        auto logger = f.make();
        logger.info(c.message, c.category);
        const auto lines = linesOf(readAll(f.folder / "harbrix.log"));
        // A message with a line feed in it must still make one line, otherwise its second half
        // would read as an entry of its own.
        ASSERT_EQ(lines.size(), 1u);
        const auto entries = logger.recentEntries(1, JelkLogLevel::debug);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, c.written);
        EXPECT_EQ(entries[0].category, jelkVisiblePlainText(c.category));
        EXPECT_TRUE(jelkIsVisiblePlainText(lines[0])) << lines[0];
        ASSERT_EQ(f.sink->lines.size(), 1u);
        EXPECT_EQ(f.sink->lines[0].line, "[" + entries[0].category + "] " + c.written);
    }
}

TEST(JelkAppLogger, SharedLoggerLivesUnderTheDataFolderAndIsOnePerName) {
    // The home has to be replaced before shared is called, since the log path is expected under
    // its data folder.
    TestSupport::TemporaryHome home;
    auto& logger = JelkAppLogger::shared("My App");
    // The name is matched with its case, so "my app" is another logger. The folder keeps the name
    // as given, while the file name and the subsystem use my-app.
    EXPECT_EQ(&JelkAppLogger::shared("My App"), &logger);
    EXPECT_NE(&JelkAppLogger::shared("my app"), &logger);
    EXPECT_EQ(logger.currentLogFileURL(), home.dataHome() / "Quillmoss" / "My App" / "logs" / "my-app.log");
    EXPECT_EQ(logger.subsystem(), "com.quillmoss.my-app");
    EXPECT_EQ(logger.maxFileBytes(), 2097152u);
    EXPECT_EQ(logger.maxRotatedFiles(), 5);
}

TEST(JelkAppLogger, RotatesWhenTheFileHasReachedTheLimitBeforeTheNextLine) {
    struct Case {
        std::uint64_t existingSize;
        bool rotates;
    };
    // The size before the write decides: 4096 has reached the limit and moves the file away, 4095
    // has not, and the new line may then carry the file past 4096.
    const Case cases[] = {{4096, true}, {4095, false}, {5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existingSize);
        LoggerFixture f;
        auto logger = f.make(4096, 5);
        fs::create_directories(f.folder);
        const std::string existing(c.existingSize - 1, 'x');
        JelkFileIO::writeAtomically(f.folder / "harbrix.log", existing + "\n");

        logger.info("next", "lifecycle");
        const auto current = readAll(f.folder / "harbrix.log");
        if (c.rotates) {
            EXPECT_EQ(readAll(f.folder / "harbrix.log.1"), existing + "\n");
            EXPECT_EQ(linesOf(current).size(), 1u);
        } else {
            EXPECT_FALSE(fs::exists(f.folder / "harbrix.log.1"));
            EXPECT_EQ(current.substr(0, existing.size() + 1), existing + "\n");
            EXPECT_EQ(linesOf(current).size(), 2u);
        }
        // One entry in each case: after a rotation the old text is in another file, and without
        // one the run of x is not JSON and is skipped.
        ASSERT_EQ(logger.recentEntries(10, JelkLogLevel::debug).size(), 1u);
        EXPECT_EQ(logger.recentEntries(10, JelkLogLevel::debug)[0].message, "next");
    }
}

TEST(JelkAppLogger, RotationShiftsNumberedFilesAndSkipsAGap) {
    LoggerFixture f;
    auto logger = f.make(4096, 5);
    fs::create_directories(f.folder);
    const auto file = [&](const std::string& suffix) { return f.folder / ("harbrix.log" + suffix); };
    // The missing .3 is the gap. On rotation .4 replaces .5, .2 becomes .3, .1 becomes .2 and the
    // current file becomes .1; nothing arrives at .4, because there was no .3 to move there.
    for (const char* suffix : {".1", ".2", ".4", ".5"}) {
        JelkFileIO::writeAtomically(file(suffix), std::string("old") + suffix);
    }
    JelkFileIO::writeAtomically(file(""), std::string(4096, 'c'));
    logger.info("fresh", "lifecycle");

    EXPECT_EQ(readAll(file(".1")), std::string(4096, 'c'));
    EXPECT_EQ(readAll(file(".2")), "old.1");
    EXPECT_EQ(readAll(file(".3")), "old.2");
    EXPECT_FALSE(fs::exists(file(".4")));
    EXPECT_EQ(readAll(file(".5")), "old.4");
    EXPECT_FALSE(fs::exists(file(".6")));

    // Limits below the floor keep one rotated file of at least 4096 bytes.
    for (int rotated : {0, 1}) {
        SCOPED_TRACE(rotated);
        LoggerFixture small;
        auto clamped = small.make(100, rotated);
        EXPECT_EQ(clamped.maxFileBytes(), 4096u);
        fs::create_directories(small.folder);
        // Each round overwrites the current file with 4096 equal letters and then logs a line,
        // which forces a rotation. The second round replaces the a text in .1 with the b text, and
        // no .2 appears.
        for (int round = 0; round < 2; ++round) {
            JelkFileIO::writeAtomically(small.folder / "harbrix.log", std::string(4096, 'a' + round));
            clamped.info("x", "lifecycle");
        }
        EXPECT_EQ(readAll(small.folder / "harbrix.log.1"), std::string(4096, 'b'));
        EXPECT_FALSE(fs::exists(small.folder / "harbrix.log.2"));
    }
}

// The case "token: Bearer abcdefghij" shows the order: the bearer rule first gives "token: Bearer
// [REDACTED]", then the rule for named values takes the word Bearer as the value of token, which
// leaves "[REDACTED] [REDACTED]".
TEST(JelkAppLogger, RedactsEachRuleInOrder) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Some pairs lie on either side of a length limit: ten characters after sk- are replaced and
    // nine are kept. A quote ends a value, so in password = "quoted" there is nothing to replace.
    // Text with no match comes back unchanged, also outside ASCII.
    const Case cases[] = {
        // bearer tokens: the word keeps its case and spacing; seven characters are too short
        {"Authorization: Bearer abc.DEF_12-3", "Authorization: Bearer [REDACTED]"},
        {"BEARER\tabcdefgh", "BEARER\t[REDACTED]"},
        {"Bearer abc1234", "Bearer abc1234"},
        // the AI vendor's keys, whole, also after a non-word character
        {"key=(sk-proj_ABCDEF1234) sent", "key=([REDACTED_KEY]) sent"},
        {"using sk-abcdefghij", "using [REDACTED_KEY]"},
        {"using sk-abcdefghi", "using sk-abcdefghi"},
        {"ask-abcdefghijkl", "ask-abcdefghijkl"},
        // the cloud vendor's keys
        {"url?key,AIzaSyA1234567890ab-d_XYz&x=1", "url?key,[REDACTED_KEY]&x=1"},
        {"AIza123456789012345", "AIza123456789012345"},
        // named values: the name and separator stay; the value ends at white space, comma, semicolon or quote
        {"password=hunter2; user=bob", "password=[REDACTED]; user=bob"},
        {"API_KEY : abc,def", "API_KEY : [REDACTED],def"},
        {"api-key=1 apikey=2 Secret:3", "api-key=[REDACTED] apikey=[REDACTED] Secret:[REDACTED]"},
        {"accesstoken: x'y", "accesstoken: [REDACTED]'y"},
        {"password = \"quoted\"", "password = \"quoted\""},
        // the rules run in order, each on the result of the one before
        {"token: Bearer abcdefghij", "token: [REDACTED] [REDACTED]"},
        {"nothing secret here: İstanbul", "nothing secret here: İstanbul"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(JelkAppLogger::redactSecrets(c.input), c.expected);
    }
}

TEST(JelkAppLogger, ReaderSkipsBadLinesAndFiltersByLevelNewestFirst) {
    LoggerFixture f;
    auto logger = f.make();
    EXPECT_TRUE(logger.recentEntries(5, JelkLogLevel::debug).empty()); // no file yet

    const JelkLogLevel levels[] = {JelkLogLevel::debug, JelkLogLevel::warn, JelkLogLevel::info, JelkLogLevel::error,
                                   JelkLogLevel::debug, JelkLogLevel::warn, JelkLogLevel::info, JelkLogLevel::error,
                                   JelkLogLevel::debug, JelkLogLevel::info};
    const auto file = f.folder / "harbrix.log";
    for (int i = 0; i < 10; ++i) {
        logger.log(levels[i], "test", "entry " + std::to_string(i));
        if (i == 6) {
            // Bad lines between the newest warn/error entries: none of them may count or hide a neighbour.
            const auto good = linesOf(readAll(file)).back();
            const auto withLevel = [&](const std::string& level) {
                auto json = nlohmann::json::parse(good);
                json["level"] = level;
                return json.dump();
            };
            auto missing = nlohmann::json::parse(good);
            missing.erase("build");
            missing["level"] = "error";
            auto invalidUTF8 = withLevel("error");
            // The bytes go in after dump, which by default refuses invalid UTF-8. 0xC3 opens a
            // two-byte character, and 0x28 cannot follow it.
            invalidUTF8.insert(invalidUTF8.find("entry"), "\xC3\x28");
            JelkFileIO::appendToFile(file, "{not json\n" + withLevel("fatal") + "\n" + missing.dump() + "\n" +
                                               invalidUTF8 + "\n\n");
        }
    }
    // Entries 1, 3, 5 and 7 are warn or error, so the newest three are 7, 5 and 3. The limit
    // counts matching entries, not lines read.
    const auto entries = logger.recentEntries(3, JelkLogLevel::warn);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "entry 7");
    EXPECT_EQ(entries[1].message, "entry 5");
    EXPECT_EQ(entries[2].message, "entry 3");
    EXPECT_EQ(logger.recentEntries(100, JelkLogLevel::debug).size(), 10u);
    EXPECT_TRUE(logger.recentEntries(0, JelkLogLevel::debug).empty());

    // Rotated files are never read.
    JelkFileIO::writeAtomically(f.folder / "harbrix.log.1", linesOf(readAll(file)).front() + "\n");
    EXPECT_EQ(logger.recentEntries(100, JelkLogLevel::debug).size(), 10u);
}

TEST(JelkAppLogger, ExportsPlainTextOldestFirst) {
    LoggerFixture f;
    auto logger = JelkAppLogger(
        "Harbrix", f.folder, 4096, 5,
        [] {
            return JelkAppVersion{"1.0.0", "100"};
        },
        f.sink, fixedNow);
    EXPECT_EQ(logger.exportPlainText(250, JelkLogLevel::debug), "");
    logger.warn("anchor loaded", "pf");
    logger.debug("hidden", "pf");
    logger.info("rules read", "store");
    logger.error("failed", "mode");
    // The debug and info entries fall below warn. The remaining two come oldest first, joined by a
    // line feed with none at the end.
    EXPECT_EQ(logger.exportPlainText(250, JelkLogLevel::warn),
              "[2026-03-01T08:15:00.123Z] [WARN] [v1.0.0#100] [pf] anchor loaded\n"
              "[2026-03-01T08:15:00.123Z] [ERROR] [v1.0.0#100] [mode] failed");
    // The level's name is upper-cased as ASCII under every locale (a Turkish one would keep "i" in "INFO").
    EXPECT_NE(logger.exportPlainText(250, JelkLogLevel::info).find("] [INFO] [v1.0.0#100] [store] rules read"),
              std::string::npos);
}

TEST(JelkAppLogger, ClearDeletesCurrentAndRotatedFilesOnly) {
    LoggerFixture f;
    auto logger = f.make(4096, 2);
    logger.info("one", "lifecycle");
    for (const char* name : {"harbrix.log.1", "harbrix.log.2", "other.txt"}) {
        JelkFileIO::writeAtomically(f.folder / name, "x");
    }
    logger.clear();
    EXPECT_FALSE(fs::exists(f.folder / "harbrix.log"));
    EXPECT_FALSE(fs::exists(f.folder / "harbrix.log.1"));
    EXPECT_FALSE(fs::exists(f.folder / "harbrix.log.2"));
    EXPECT_TRUE(fs::exists(f.folder / "other.txt"));
    logger.clear(); // nothing left to delete: no failure
    logger.info("after", "lifecycle");
    EXPECT_EQ(logger.recentEntries(5, JelkLogLevel::debug).size(), 1u);
}

TEST(JelkAppLogger, AFailedWriteLeavesOneLineOnStandardErrorAndNeverThrows) {
    TemporaryDirectory root;
    // A file in place of a parent folder makes folder creation fail for any user, root included,
    // which withdrawn permissions would not.
    JelkFileIO::writeAtomically(root.path() / "blocker", "a file where the folder should be");
    JelkAppLogger logger("Harbrix", root.path() / "blocker" / "logs", 4096, 5, fixedVersion,
                         std::make_shared<RecordingSink>(), fixedNow);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logger.error("lost", "pf"));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.rfind("[JelkAppLogger:Harbrix] write failed: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

TEST(JelkAppLogger, ConcurrentWritersNeverInterleaveLines) {
    struct Case {
        const char* name;
        std::uint64_t maxFileBytes;
        bool allKept;
    };
    // In the first case 4 × 300 lines of under 1024 bytes come to about 1 MB, far below 64 MiB, so
    // nothing is rotated and the full count can be checked. At 4096 bytes old files are dropped,
    // so the number left is not fixed.
    const Case cases[] = {
        {"one file", 64 * 1024 * 1024, true},
        {"rotating all the time", 4096, false},
    };
    constexpr int perWriter = 300;
    // Long enough that a torn write would show: far more than one small write of a line's head.
    const std::string padding(700, 'p');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerFixture f;
        const auto writeAll = [&](const std::string& who) {
            // Each process builds its logger after the fork, so only the files tie it to the other
            // writers, and whole lines have to be kept across processes as well as threads.
            auto logger = JelkAppLogger("Harbrix", f.folder, c.maxFileBytes, 3, fixedVersion,
                                        std::make_shared<RecordingSink>(), fixedNow);
            for (int i = 0; i < perWriter; ++i) {
                logger.info(who + " " + std::to_string(i) + " " + padding, "stress");
            }
        };
        // Two processes, each with its own logger, and two threads sharing one logger in this process.
        std::vector<pid_t> children;
        for (const char* who : {"process-a", "process-b"}) {
            // Forking comes before this round's threads are started: a child gets only the thread
            // that called fork, and a lock held by another thread would stay locked in it.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child ends with _exit right after writing, so it neither goes on with the
                // tests nor runs exit handlers taken over from the parent.
                writeAll(who);
                ::_exit(0);
            }
            children.push_back(child);
        }
        auto shared = JelkAppLogger("Harbrix", f.folder, c.maxFileBytes, 3, fixedVersion,
                                    std::make_shared<RecordingSink>(), fixedNow);
        std::vector<std::thread> threads;
        for (const char* who : {"thread-a", "thread-b"}) {
            threads.emplace_back([&shared, &padding, who] {
                for (int i = 0; i < perWriter; ++i) {
                    shared.info(std::string(who) + " " + std::to_string(i) + " " + padding, "stress");
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        std::size_t lines = 0;
        for (const char* suffix : {"", ".1", ".2", ".3"}) {
            const auto text = readAll(f.folder / (std::string("harbrix.log") + suffix));
            EXPECT_TRUE(text.empty() || text.back() == '\n');
            for (const auto& line : linesOf(text)) {
                ++lines;
                ASSERT_NO_THROW(nlohmann::json::parse(line).get<JelkLogEntry>()) << line.substr(0, 80);
            }
            if (!c.allKept && suffix[0] != '\0') {
                EXPECT_LE(text.size(), 4096u + 1024u); // at most one line past the limit
            }
        }
        if (c.allKept) {
            EXPECT_EQ(lines, 4u * perWriter);
        }
    }
}
