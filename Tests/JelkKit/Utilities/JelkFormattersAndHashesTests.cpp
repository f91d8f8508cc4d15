/*
 * Checks the text made for sizes, rates, durations and CSV fields, then file digests and partial
 * fingerprints. The formatter tables run once in the C locale and once in a comma locale if one is
 * installed, because the output must keep its decimal point in both. The checksum tests write
 * small files into a temporary folder and compare against published digests, or against the full
 * digest of a second file that spells out the bytes a fingerprint should cover.
 */
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"
#include "TestSupport/TemporaryHome.h"

#include <clocale>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The stream is a temporary that is flushed and closed at the end of its statement, so the file is
// complete before its path is returned.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Switches the C locale to one with a decimal comma when the machine has one, for the life of the object.
class CommaLocale {
public:
    // setlocale returns null and changes nothing when a locale is not installed, so the first one
    // present wins. If none is, active_ stays false and the locale is as it was.
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "tr_TR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                active_ = true;
                break;
            }
        }
    }
    // The locale belongs to the whole process, so it is put back to "C", which later tests would
    // otherwise not get.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace

TEST(JelkByteFormatter, FormatsSizesRatesAndDurations) {
    struct SizeCase {
        std::int64_t bytes;
        const char* text;
    };
    // The unit is chosen before rounding: 999999 is below a million, so it stays in KB and 999.999
    // rounds to 1000.0. KB and MB show one decimal, GB and TB two. Negative sizes read as 0 B, and
    // TB is the largest unit, however big the number.
    const SizeCase sizes[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1550, "1.6 KB"},
        {999999, "1000.0 KB"},
        {1000000, "1.0 MB"},
        {999999999, "1000.0 MB"},
        {1500000000, "1.50 GB"},
        {1000000000000, "1.00 TB"},
        {INT64_MAX, "9223372.04 TB"},
    };
    struct RateCase {
        double rate;
        const char* text;
    };
    // Halves round up, so 0.5 gives 1 B/s, where rounding to even would give 0. The unit is again
    // fixed first: 999.5 is below 1000 and becomes 1000 B/s, not 1.0 KB/s. NaN and negative rates
    // read as zero.
    const RateCase rates[] = {
        {std::nan(""), "0 B/s"}, {-3, "0 B/s"},       {0.5, "1 B/s"},
        {999.4, "999 B/s"},      {999.5, "1000 B/s"}, {1000, "1.0 KB/s"},
        {999999, "1000.0 KB/s"}, {2.5e6, "2.5 MB/s"}, {2.5e9, "2.50 GB/s"},
    };
    struct DurationCase {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before they are split, so 59.5 becomes 60 and shows as 01:00 rather than
    // 00:60. Hours appear from 3600 on and do not wrap at a day: 25 * 3600 + 61 is 25:01:01.
    const DurationCase durations[] = {
        {59.5, "01:00"}, {3599.4, "59:59"}, {3600, "1:00:00"},       {25 * 3600 + 61, "25:01:01"},
        {-10, "00:00"},  {0, "00:00"},      {std::nan(""), "00:00"}, {-0.4, "00:00"},
    };
    // Twice: in the C locale, and in one whose decimal separator is a comma.
    for (int pass = 0; pass < 2; ++pass) {
        // Built anew for each pass, and its destructor restores "C" on the break as well. The
        // constructor may already have switched to a comma locale, so the first pass has to set
        // "C" again.
        CommaLocale locale;
        if (pass == 0) {
            std::setlocale(LC_ALL, "C");
        } else if (!locale.active()) {
            break;
        }
        SCOPED_TRACE(pass == 0 ? "C locale" : "comma locale");
        for (const auto& c : sizes) {
            EXPECT_EQ(JelkByteFormatter::format(c.bytes), c.text) << c.bytes;
        }
        for (const auto& c : rates) {
            EXPECT_EQ(JelkByteFormatter::formatRate(c.rate), c.text) << c.rate;
        }
        for (const auto& c : durations) {
            EXPECT_EQ(JelkByteFormatter::formatDuration(c.seconds), c.text) << c.seconds;
        }
    }
    // The share saved of the first number: (200 - 50) / 200 is 75 %. Growth gives a negative
    // result, and an original of zero or less gives 0 instead of a division.
    EXPECT_DOUBLE_EQ(JelkByteFormatter::savingsPercent(200, 50), 75.0);
    EXPECT_DOUBLE_EQ(JelkByteFormatter::savingsPercent(100, 150), -50.0);
    EXPECT_DOUBLE_EQ(JelkByteFormatter::savingsPercent(0, 5), 0.0);
    EXPECT_DOUBLE_EQ(JelkByteFormatter::savingsPercent(-1, 5), 0.0);
}

TEST(JelkByteFormatter, CsvSafeFieldQuotesAndDefusesFormulas) {
    struct Case {
        const char* text;
        const char* field;
    };
    // Fields are quoted and inner quotes doubled; one that a spreadsheet might run as a formula
    // also gets an apostrophe inside the quotes. A leading tab or carriage return is enough for
    // that, while a leading line feed or space counts only if a sign follows the blanks.
    const Case cases[] = {
        {"curl", "\"curl\""},
        {"", "\"\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"\r\nx", "\"'\r\nx\""},
        {"\nx", "\"\nx\""},
        // The sign is read as the first code point, whatever joins it into a longer character.
        {"=\u0301x", "\"'=\u0301x\""},
        {"=\uFE0F1+1", "\"'=\uFE0F1+1\""},
        {"@\u200Dx", "\"'@\u200Dx\""},
        // Leading blanks and line breaks are skipped before the sign is looked for.
        {"\r\n=1+1", "\"'\r\n=1+1\""},
        {"\n-1", "\"'\n-1\""},
        {"  +1", "\"'  +1\""},
        {" \t\n @x", "\"' \t\n @x\""},
        {" x=1", "\" x=1\""},
        {"\n\u00E9=", "\"\n\u00E9=\""},
        {"   ", "\"   \""},
        {"a \"b\"", "\"a \"\"b\"\"\""},
        {"x=1", "\"x=1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JelkByteFormatter::csvSafeField(c.text), c.field);
    }
}

TEST(JelkChecksum, Sha256MatchesKnownVectorsForEveryChunkSize) {
    TestSupport::TemporaryDirectory directory;
    struct Case {
        std::string bytes;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Files are named by number, since the bytes under test may be empty or a million long.
    int index = 0;
    for (const auto& c : cases) {
        const auto file = writeFile(directory.path() / std::to_string(index++), c.bytes);
        // A chunk size of 0 must still give the right digest, not an endless loop or an empty
        // read.
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, chunk " + std::to_string(chunk));
            if (chunk <= 1 && c.bytes.size() > 1000) { // byte-wise reads of a megabyte only cost time
                continue;
            }
            EXPECT_EQ(JelkChecksum::sha256(file, chunk), c.digest);
        }
    }
    // Caught by hand because EXPECT_THROW would not let the test look at the error's code.
    try {
        JelkChecksum::sha256(directory.path() / "missing");
        FAIL() << "a missing file must throw";
    } catch (const JelkError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_THROW(JelkChecksum::sha256(directory.path()), JelkError); // a folder cannot be read
}

TEST(JelkChecksum, PartialFingerprintCoversSizeHeadAndTail) {
    TestSupport::TemporaryDirectory directory;
    const auto a = writeFile(directory.path() / "a", "HEAD" + std::string(100, 'x') + "TAIL");
    const auto b = writeFile(directory.path() / "b", "HEAD" + std::string(100, 'y') + "TAIL");
    const auto c = writeFile(directory.path() / "c", "HEAD" + std::string(101, 'x') + "TAIL");
    const auto d = writeFile(directory.path() / "d", "HEAD" + std::string(100, 'x') + "TAIl");
    // With 4-byte samples only HEAD, TAIL and the size count. Files a and b are both 108 bytes and
    // differ in the middle, so they match; c is one byte longer and d differs in its last byte.
    EXPECT_EQ(JelkChecksum::partialFingerprint(a, 4), JelkChecksum::partialFingerprint(b, 4));
    EXPECT_NE(JelkChecksum::partialFingerprint(a, 4), JelkChecksum::partialFingerprint(c, 4));
    EXPECT_NE(JelkChecksum::partialFingerprint(a, 4), JelkChecksum::partialFingerprint(d, 4));
    // A 60-byte sample reaches 56 bytes past HEAD into the filler, so x and y now tell the files
    // apart.
    EXPECT_NE(JelkChecksum::partialFingerprint(a, 60), JelkChecksum::partialFingerprint(b, 60));

    // A file shorter than the sample: the size and the whole file once. SHA-256 of 03 00 .. 00 "abc":
    const auto shortFile = writeFile(directory.path() / "short", "abc");
    // The size goes in as eight bytes, lowest first. The explicit length, 8 + 3 = 11, is needed
    // because the text would otherwise end at the first NUL.
    const auto sizeAndContent = writeFile(directory.path() / "expected", std::string("\x03\0\0\0\0\0\0\0abc", 11));
    EXPECT_EQ(JelkChecksum::partialFingerprint(shortFile, 1000), JelkChecksum::sha256(sizeAndContent));
    // Overlapping samples: size, "abc", then the last 2 bytes "bc".
    const auto overlapping = writeFile(directory.path() / "overlap", std::string("\x03\0\0\0\0\0\0\0abbc", 12));
    // With a sample of 2 the head is "ab" and the tail "bc", so the b is hashed twice: 8 + 4 = 12
    // bytes.
    EXPECT_EQ(JelkChecksum::partialFingerprint(shortFile, 2), JelkChecksum::sha256(overlapping));
    EXPECT_THROW(JelkChecksum::partialFingerprint(directory.path() / "missing"), JelkError);
}
