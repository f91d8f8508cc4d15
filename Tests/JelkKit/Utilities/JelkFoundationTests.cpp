/*
 * Checks date text, UUIDs, Unicode handling, file reading and writing, stored settings and
 * notifications. The file tests work in temporary folders and judge a write by what is on disk
 * afterwards: content, permission bits and the number of files left. A file write yields a true
 * value on error, so ASSERT_FALSE around one means that it succeeded, while a failed read gives an
 * empty optional. ASSERT stops a test where the next lines would build on a missing result.
 */
#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUUID.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"
#include "TestSupport/TemporaryHome.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

using namespace std::chrono;

TEST(JelkDate, FormatsAndParsesInternetDateTime) {
    const jelk::TimePoint date = sys_days{2026y / March / 1} + 8h + 15min + 0s + 789ms;
    // The 789 ms are dropped, not rounded up to 08:15:01.
    EXPECT_EQ(jelkISO8601String(date), "2026-03-01T08:15:00Z");
    EXPECT_EQ(jelkISO8601StringWithMilliseconds(date), "2026-03-01T08:15:00.789Z");

    struct Case {
        const char* text;
        bool fractions;
        std::optional<std::string> expected; // re-formatted with milliseconds
    };
    // The offset is subtracted to reach UTC: 11:15 at +03:00 is 08:15Z. A fraction is refused
    // unless the flag allows it, so the same text appears with both settings. A day that does not
    // exist, hour 24, a blank in place of the T, a missing zone and trailing text are refused
    // rather than repaired.
    const Case cases[] = {
        {"2026-03-01T08:15:00Z", false, "2026-03-01T08:15:00.000Z"},
        {"2026-03-01T11:15:00+03:00", false, "2026-03-01T08:15:00.000Z"},
        {"2026-03-01T08:15:00.5Z", false, std::nullopt},
        {"2026-03-01T08:15:00.5Z", true, "2026-03-01T08:15:00.500Z"},
        {"2026-02-30T08:15:00Z", false, std::nullopt},
        {"2026-03-01 08:15:00Z", false, std::nullopt},
        {"2026-03-01T08:15:00", false, std::nullopt},
        {"2026-03-01T08:15:00Zjunk", false, std::nullopt},
        {"2026-03-01T24:00:00Z", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = jelkParseISO8601(c.text, c.fractions);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(jelkISO8601StringWithMilliseconds(*parsed), *c.expected);
        }
    }
    EXPECT_EQ(jelkTruncatedToSeconds(date), sys_days{2026y / March / 1} + 8h + 15min);
}

// A rule that expires in 2300 must stay in force: every four-digit year reads back exactly as written.
TEST(JelkDate, EveryFourDigitYearRoundTrips) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A signed 64-bit count of nanoseconds from 1970 runs from 1677-09-21 00:12:43 to 2262-04-11
    // 23:47:16, so the 2262 and 1677 rows lie just outside it and would wrap in such a clock. The
    // year 1600 is a leap year, being divisible by 400, and its row also moves by the offset to
    // 11:00Z.
    const Case cases[] = {
        {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z"}, {"2262-04-12T00:00:00Z", "2262-04-12T00:00:00Z"},
        {"1677-09-21T00:00:00Z", "1677-09-21T00:00:00Z"}, {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}, {"1600-02-29T12:00:00+01:00", "1600-02-29T11:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = jelkParseISO8601(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(jelkISO8601String(*parsed), c.expected);
    }
    const auto farFuture = jelkParseISO8601("2300-01-01T00:00:00Z");
    EXPECT_GT(*farFuture, jelk::systemNow());
    // Fractions must survive far from 1970 too: half a second before the new year is exactly 500
    // ms away.
    EXPECT_EQ(*farFuture - *jelkParseISO8601("2299-12-31T23:59:59.5Z", true), 500ms);
}

TEST(JelkUUID, TextIsUpperCaseAndParsingAcceptsEitherCase) {
    const auto id = JelkUUID::random();
    const auto text = id.uuidString();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen; it holds the version, and 4
    // marks a random UUID.
    EXPECT_EQ(text[14], '4');
    for (const char c : text) {
        EXPECT_FALSE(c >= 'a' && c <= 'z');
    }
    // Reading the text back must give an equal value, so no bits are lost on the way.
    EXPECT_EQ(JelkUUID::fromString(text), id);
    const auto lower = JelkUUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Each text breaks one rule: empty, no hyphens, a letter beyond F at the end or the start, an
    // underscore where a hyphen belongs, a hyphen where a digit belongs, a byte outside ASCII, and
    // one digit too many.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "Z621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E-F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5\xC3",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"}) {
        EXPECT_FALSE(JelkUUID::fromString(bad)) << bad;
    }
    EXPECT_NE(JelkUUID::random(), JelkUUID::random());
}

TEST(JelkUnicode, LowercasesFullyAndTrimsUnicodeSpace) {
    EXPECT_EQ(jelkLowercased("Safari.APP"), "safari.app");
    // Full lower-casing may lengthen text: the dotted capital becomes i plus the combining dot
    // U+0307, whose bytes are CC 87.
    EXPECT_EQ(jelkLowercased("İSTANBUL"), "i\xCC\x87stanbul");
    EXPECT_EQ(jelkLowercased("IŞIK"), "işik");
    EXPECT_EQ(jelkLowercased("ÇĞÖÜ"), "çğöü");
    // The last three bytes are U+2003, an em space, which a trim limited to ASCII blanks would
    // leave behind.
    EXPECT_EQ(jelkTrimmed(" \t\n example.com \r\n\xE2\x80\x83"), "example.com");
    EXPECT_EQ(jelkTrimmed("   "), "");
    EXPECT_TRUE(jelkIsValidUTF8("plain ünïcode"));
    EXPECT_FALSE(jelkIsValidUTF8("bad \xC3"));
    EXPECT_FALSE(jelkIsValidUTF8("\xED\xA0\x80")); // a surrogate
    EXPECT_FALSE(jelkIsValidUTF8("\xC0\xAF"));     // an overlong form
}

// Every lead byte with the edges of its continuation ranges, checked against ICU's reading of the same bytes, at
// each offset inside the eight-byte steps taken over ASCII.
TEST(JelkUnicode, ValidUTF8AgreesWithTheUnicodeDefinition) {
    // U8_NEXT moves i past one character and sets c below zero when the bytes are ill-formed, so
    // the first bad sequence settles the answer.
    const auto reference = [](const std::string& text) {
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c = 0;
            U8_NEXT(data, i, length, c);
            if (c < 0) {
                return false;
            }
        }
        return true;
    };
    // Second bytes on both sides of the limits that matter: E0 needs A0 or more, ED at most 9F, F0
    // 90 or more and F4 at most 8F.
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    for (unsigned lead = 0x00; lead <= 0xFF; ++lead) {
        for (const unsigned char second : edges) {
            for (const unsigned char third : {0x80, 0xBF, 0x41}) {
                // At offset 5 the first three bytes of the sequence end an eight-byte step; at 7
                // the lead byte is the last in the step and its continuation falls in the next.
                for (const std::size_t offset : {0u, 5u, 7u}) {
                    std::string text(offset, 'a');
                    text += static_cast<char>(lead);
                    text += static_cast<char>(second);
                    text += static_cast<char>(third);
                    text += static_cast<char>(0x80);
                    // The cuts leave four, three or two bytes of the sequence, so characters that
                    // break off at the end of the input are covered too.
                    for (const std::size_t cut : {text.size(), text.size() - 1, text.size() - 2}) {
                        const std::string piece = text.substr(0, cut);
                        ASSERT_EQ(jelkIsValidUTF8(piece), reference(piece)) << lead << " " << int(second);
                    }
                }
            }
        }
    }
}

// An index that fits in 32 bits stops short of such an input (or never starts). The zero pages of a private
// anonymous map cost no memory until written.
TEST(JelkUnicode, ValidUTF8ReadsInputsBeyondTwoGiB) {
    // 2147487744 bytes, 4096 more than 2^31, so the size turns negative or shrinks to 4096 if it
    // is squeezed into 32 bits.
    const std::size_t size = (std::size_t{1} << 31) + 4096;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve 2 GiB of address space";
    }
    auto* bytes = static_cast<char*>(map);
    const std::string_view text(bytes, size);
    // The untouched map reads as NUL bytes, which are valid one-byte characters.
    EXPECT_TRUE(jelkIsValidUTF8(text));
    // C3 A9 is one two-byte character in the last two places. Replacing its second byte with FF,
    // which cannot occur in UTF-8, must then be noticed, and a reader that stopped early would
    // still say valid.
    bytes[size - 2] = static_cast<char>(0xC3);
    bytes[size - 1] = static_cast<char>(0xA9);
    EXPECT_TRUE(jelkIsValidUTF8(text));
    bytes[size - 1] = static_cast<char>(0xFF);
    EXPECT_FALSE(jelkIsValidUTF8(text));
    ::munmap(map, size);
}

TEST(JelkFileIO, AtomicWriteReplacesAndFailureKeepsTheOldFile) {
    TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "nested" / "state.json";
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.directoryMode = 0700;
    // The first write also has to create the folder "nested", which does not exist yet; the second
    // replaces an existing file.
    ASSERT_FALSE(JelkFileIO::writeAtomically(file, "first", options));
    ASSERT_FALSE(JelkFileIO::writeAtomically(file, "second", options));
    EXPECT_EQ(JelkFileIO::readFile(file), "second");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions. The replaced file must still
    // have the requested mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    if (::geteuid() != 0) { // root ignores folder permissions
        // Without write permission no new file can be made in the folder, so the write must fail
        // with the old content intact. Read and search stay on, because the file is read and the
        // folder listed afterwards.
        std::filesystem::permissions(file.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_TRUE(JelkFileIO::writeAtomically(file, "third", options));
        EXPECT_EQ(JelkFileIO::readFile(file), "second");
    }
    // Only the target is left behind: no temporary files.
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

// Work run while the new file syncs decides whether it replaces the old one; pieces longer than one write-out step
// (bytes and a range of another file) arrive whole.
TEST(JelkFileIO, WorkWhileSyncingDecidesTheReplacement) {
    TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "state.json";
    const auto source = folder.path() / "source";
    // Nine MiB of one letter with a single m in the middle, so that a lost or shifted stretch
    // changes the content.
    std::string big(std::size_t{9} << 20, 'b');
    big[big.size() / 2] = 'm';
    // The brackets surround the range to be copied. A copy that ignored the offset 1 or ran one
    // byte too far would bring one of them along.
    ASSERT_FALSE(JelkFileIO::writeAtomically(source, "<" + big + ">"));
    const JelkFileDescriptor sourceFD(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(sourceFD.valid());
    // A piece is either bytes in memory or, with the bytes left empty, a descriptor with an offset
    // and a length. Three pieces make 9437184 + 9437184 + 3 = 18874371 bytes.
    const JelkFileIO::WritePiece pieces[] = {{big}, {{}, sourceFD.get(), 1, big.size()}, {"end"}};
    const std::string whole = big + big + "end";

    struct Case {
        const char* name;
        std::function<std::error_code()> work;
        bool replaces;
        bool throws;
    };
    const Case cases[] = {
        {"work succeeds", [] { return std::error_code(); }, true, false},
        {"work fails", [] { return std::make_error_code(std::errc::illegal_byte_sequence); }, false, false},
        {"work throws", []() -> std::error_code { throw std::runtime_error("out of memory"); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(JelkFileIO::writeAtomically(file, "old"));
        bool ran = false;
        // Notes that it ran, checks the new file and then hands back the outcome of the case. The
        // flag matters because a write that skipped the work would still pass the first case.
        const auto work = [&](int written) {
            ran = true;
            // The work is handed the file as written, to read back.
            char end[3];
            // Reads the 3 bytes at 18874368. Finding "end" there shows that the pieces were
            // written in order before the work began.
            EXPECT_TRUE(JelkFileIO::readExactlyAt(written, end, sizeof end, whole.size() - sizeof end));
            EXPECT_EQ(std::string_view(end, sizeof end), "end");
            return c.work();
        };
        // An exception from the work must reach the caller unchanged, yet the old file and the
        // clean folder are required just as after a returned error.
        if (c.throws) {
            EXPECT_THROW(JelkFileIO::writeAtomically(file, pieces, {}, work), std::runtime_error);
        } else {
            const std::error_code error = JelkFileIO::writeAtomically(file, pieces, {}, work);
            EXPECT_EQ(!error, c.replaces) << error.message();
        }
        EXPECT_TRUE(ran);
        EXPECT_EQ(JelkFileIO::readFile(file), c.replaces ? whole : "old");
        // No temporary file is left: the folder holds the file and the source only.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            ++count;
        }
        EXPECT_EQ(count, 2u);
    }
}

TEST(JelkFileIO, AppendNeverTruncatesAndReadFollowsNoLinkWhenAsked) {
    TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "log.jsonl";
    ASSERT_FALSE(JelkFileIO::appendToFile(file, "a\n"));
    ASSERT_FALSE(JelkFileIO::appendToFile(file, "b\n"));
    EXPECT_EQ(JelkFileIO::readFile(file), "a\nb\n");
    const auto link = folder.path() / "link";
    std::filesystem::create_symlink(file, link);
    EXPECT_EQ(JelkFileIO::readFile(link), "a\nb\n");
    // The second argument refuses a symbolic link, though the same link was followed a line above.
    EXPECT_FALSE(JelkFileIO::readFile(link, true));
    EXPECT_FALSE(JelkFileIO::readFile(folder.path() / "missing"));

    // The uncleared reader reads the same bytes and refuses the same things.
    std::error_code error;
    struct stat info {};
    const auto bytes = JelkFileIO::readFileBytes(link, false, error, &info);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->view(), "a\nb\n");
    // Four bytes is the size of the file behind the link, so the details come from the file that
    // was read and not from the link.
    EXPECT_EQ(info.st_size, 4);
    EXPECT_FALSE(JelkFileIO::readFileBytes(link, true, error));
    // Opening a folder for reading can succeed on Linux, so it has to be refused as such and
    // reported with its own error.
    EXPECT_FALSE(JelkFileIO::readFileBytes(folder.path(), false, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    const auto empty = folder.path() / "empty";
    // Appending nothing still creates the file. Reading it must give a value of size 0, which
    // callers can tell apart from a failed read.
    ASSERT_FALSE(JelkFileIO::appendToFile(empty, ""));
    const auto none = JelkFileIO::readFileBytes(empty, false, error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size, 0u);
}

TEST(JelkUserDefaults, PersistsPerProgramUnderTheConfigFolder) {
    // Built before the settings object, whose file has to lie under this temporary home and not in
    // the user's own folders.
    TestSupport::TemporaryHome home;
    EXPECT_EQ(JelkPaths::dataHome(), home.dataHome());
    JelkUserDefaults defaults("harbrix-test");
    EXPECT_EQ(defaults.fileURL(), home.configHome() / "quillmoss" / "harbrix-test.json");
    EXPECT_FALSE(defaults.string("com.quillmoss.preferredLanguage"));
    ASSERT_TRUE(defaults.set("com.quillmoss.preferredLanguage", "tr"));
    // A second object with the same name finds the value, so set makes it visible beyond the
    // object that stored it.
    EXPECT_EQ(JelkUserDefaults("harbrix-test").string("com.quillmoss.preferredLanguage"), "tr");
    ASSERT_TRUE(defaults.remove("com.quillmoss.preferredLanguage"));
    EXPECT_FALSE(defaults.object("com.quillmoss.preferredLanguage"));
}

TEST(JelkNotificationCenter, DeliversByNameAndStopsAfterRemoval) {
    JelkNotificationCenter center;
    std::vector<std::string> seen;
    const auto token =
        center.addObserver("a", [&](const std::string& name, const nlohmann::json&) { seen.push_back(name); });
    // An empty name subscribes to each post, whatever it is called. The token is not kept, so this
    // observer stays until the end.
    center.addObserver("", [&](const std::string& name, const nlohmann::json&) { seen.push_back("*" + name); });
    center.post("a");
    center.post("b");
    center.removeObserver(token);
    center.post("a");
    // The first post reaches both observers in the order they were added, "a" then "*a". The post
    // of "b" reaches only the unnamed one, and so does the last "a", since the named observer is
    // gone by then.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "*a", "*b", "*a"}));
}
