/*
 * Turns byte counts, transfer rates and durations into short display text, quotes CSV fields, and
 * computes SHA-256 hashes of files and of bytes in memory. The formatters are pure functions:
 * out-of-range input such as a negative size is clamped to zero, not reported. The file hashes
 * pull bytes through a reader that owns the descriptor, into a buffer, then into a digest that is
 * finished once after the last update. A failed file operation throws, so a caller never gets the
 * hash of a partly read file. Calls share no state.
 */
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include "JelkKit/Utilities/JelkDigest.h"
#include "JelkKit/Utilities/JelkError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The value with `decimals` digits after the point, as printf("%.Nf") writes it in the C locale.
std::string fixed(double value, int decimals) {
    // Text longer than 64 characters makes to_chars report an error, and the result is then "0".
    // The sizes formatted here stay far below that.
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return "0";
    }
    return std::string(buffer.data(), end);
}

// Pads to at least two characters and never cuts: 7 gives "07", 123 stays "123".
std::string twoDigits(std::int64_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// Takes the error number by value, so the caller's errno is captured before the string building
// here can change it. `action` is a past participle that is put into both the English and the
// Turkish message.
[[noreturn]] void throwFileError(const char* action, const std::filesystem::path& file, int code) {
    const std::string reason = std::strerror(code);
    throw JelkError("The file " + file.string() + " could not be " + action + ": " + reason + ".",
                    "Dosya " + file.string() + " işlenemedi (" + action + "): " + reason + ".",
                    "com.quillmoss.jelk.file", code);
}

// Owns the descriptor from construction to destruction, so a throw halfway through a hash still
// closes it. Copying is deleted because two owners would close the same descriptor twice.
class FileReader {
public:
    explicit FileReader(const std::filesystem::path& file) : file_(file) {
        do {
            fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        // Throwing here means the destructor does not run, so it never sees a negative descriptor.
        if (fd_ < 0) {
            throwFileError("opened", file, errno);
        }
    }
    ~FileReader() { ::close(fd_); } // an error in closing is ignored
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::int64_t size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            throwFileError("examined", file_, errno);
        }
        return static_cast<std::int64_t>(info.st_size);
    }

    // Reads up to `count` bytes at the current position (fewer only at the end of the file).
    std::size_t read(unsigned char* buffer, std::size_t count) {
        std::size_t total = 0;
        // One read call may deliver less than asked, so the loop goes on until the buffer is full
        // or a read returns 0. Callers can thus take a short count as the end of the file.
        while (total < count) {
            const ssize_t n = ::read(fd_, buffer + total, count - total);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwFileError("read", file_, errno);
            }
            if (n == 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
        }
        return total;
    }

    // Moves to an absolute offset; the next read starts there.
    void seek(std::int64_t offset) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            throwFileError("positioned", file_, errno);
        }
    }

private:
    std::filesystem::path file_;
    int fd_ = -1;
};

// Both bytes() and hex() finish the digest, so call just one of them, after the last update.
class Sha256 {
public:
    void update(const unsigned char* bytes, std::size_t count) { digest_.update(bytes, count); }
    std::array<std::uint8_t, 32> bytes() {
        const std::vector<std::uint8_t> digest = digest_.finish();
        std::array<std::uint8_t, 32> result{};
        // The copy is bounded by both sizes, so neither the vector nor the array can be overrun.
        std::copy_n(digest.begin(), std::min(digest.size(), result.size()), result.begin());
        return result;
    }
    std::string hex() { return digest_.finishHex(); }

private:
    JelkDigest digest_{JelkDigest::Algorithm::sha256};
};

} // namespace

namespace JelkByteFormatter {

// Units are decimal, with one decimal up to MB and two from GB on: 1500 gives "1.5 KB" and
// 1234567890 gives "1.23 GB".
std::string format(std::int64_t bytes) {
    const std::int64_t n = std::max<std::int64_t>(bytes, 0);
    const double value = static_cast<double>(n);
    if (n < 1000) {
        return std::to_string(n) + " B";
    }
    if (n < 1000000) {
        return fixed(value / 1e3, 1) + " KB";
    }
    if (n < 1000000000) {
        return fixed(value / 1e6, 1) + " MB";
    }
    if (n < 1000000000000) {
        return fixed(value / 1e9, 2) + " GB";
    }
    return fixed(value / 1e12, 2) + " TB";
}

std::string formatRate(double bytesPerSecond) {
    // NaN needs its own test because every comparison with it is false, so it would fall through
    // to the GB branch.
    const double r = (std::isnan(bytesPerSecond) || bytesPerSecond < 0) ? 0.0 : bytesPerSecond;
    if (r < 1000) {
        return std::to_string(static_cast<std::int64_t>(std::round(r))) + " B/s";
    }
    if (r < 1e6) {
        return fixed(r / 1e3, 1) + " KB/s";
    }
    if (r < 1e9) {
        return fixed(r / 1e6, 1) + " MB/s";
    }
    return fixed(r / 1e9, 2) + " GB/s";
}

std::string formatDuration(double seconds) {
    // Not-finite values read as 0; values past the 64-bit range stop at its end.
    double rounded = std::isfinite(seconds) ? std::round(seconds) : 0.0;
    if (rounded < 0) {
        rounded = 0;
    }
    // Lies just below 2^63 (about 9.22e18), since converting a double beyond the 64-bit range to
    // an integer is undefined.
    constexpr double limit = 9.2e18;
    const auto total = static_cast<std::int64_t>(std::min(rounded, limit));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t secs = total % 60;
    // Hours appear only when needed: 75 seconds gives "01:15", 3661 gives "1:01:01". Rounding
    // comes first, so 59.6 gives "01:00".
    if (total < 3600) {
        return twoDigits(minutes) + ":" + twoDigits(secs);
    }
    return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(secs);
}

// Negative when the result grew: 200 to 50 gives 75, 100 to 150 gives -50. An original of zero or
// less gives 0, which avoids the division by zero.
double savingsPercent(std::int64_t original, std::int64_t optimized) {
    if (original <= 0) {
        return 0;
    }
    return (static_cast<double>(original) - static_cast<double>(optimized)) / static_cast<double>(original) * 100.0;
}

std::string csvSafeField(std::string_view text) {
    std::string field;
    field.reserve(text.size() + 4);
    // Spreadsheets read a formula from the first code point that follows leading blanks and line breaks, whatever
    // mark or joiner comes after it; a field that begins with a tab or a carriage return (a CR LF too) is defused
    // whatever follows. The signs are ASCII, so the first byte after the blanks is the first code point's.
    const std::size_t start = text.find_first_not_of(" \t\r\n\v\f");
    const char first = start == std::string_view::npos ? '\0' : text[start];
    if (text.starts_with('\t') || text.starts_with('\r') || first == '=' || first == '+' || first == '-' ||
        first == '@') {
        // The apostrophe goes in before the quoting, so it ends up inside the quotes: =1+1 becomes
        // "'=1+1". Plain negative numbers such as -5 get it too.
        field.push_back('\'');
    }
    field.append(text);
    // Every field is quoted, so commas and line breaks stay inside it, and inner quotes are
    // doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : field) {
        quoted.push_back(c);
        if (c == '"') {
            quoted.push_back('"');
        }
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace JelkByteFormatter

namespace JelkChecksum {

std::string sha256(const std::filesystem::path& file, std::size_t chunkSize) {
    FileReader reader(file);
    Sha256 digest;
    // A chunk size of 0 is raised to 1; with an empty buffer the first read would return 0 and the
    // file would hash as if empty.
    std::vector<unsigned char> buffer(std::max<std::size_t>(chunkSize, 1));
    while (true) {
        const std::size_t n = reader.read(buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        digest.update(buffer.data(), n);
    }
    return digest.hex();
}

std::array<std::uint8_t, 32> sha256Digest(std::string_view bytes) {
    Sha256 digest;
    digest.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest.bytes();
}

// Hashes the size, then the first `sampleBytes` bytes, then the last `sampleBytes` when the file
// is longer than that. With a sample of 40, a file of 100 bytes contributes bytes 0-39 and 60-99.
// Bytes between the samples do not affect the result, so equal fingerprints do not prove equal
// files.
std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes) {
    FileReader reader(file);
    const std::int64_t size = reader.size();
    Sha256 digest;
    std::array<unsigned char, 8> sizeBytes{};
    for (std::size_t i = 0; i < sizeBytes.size(); ++i) {
        // Lowest byte first by shifting, so the fingerprint does not depend on the machine's byte
        // order.
        sizeBytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (8 * i));
    }
    digest.update(sizeBytes.data(), sizeBytes.size());
    // Caps the buffer at one byte more than the file, so a huge `sampleBytes` does not allocate
    // that much for a small file.
    const std::size_t sample =
        std::min<std::size_t>(sampleBytes, static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 1);
    std::vector<unsigned char> buffer(sample);
    digest.update(buffer.data(), reader.read(buffer.data(), buffer.size()));
    // Here the sample was not capped, so the buffer holds exactly `sampleBytes` and the read
    // covers the whole tail. For a file under twice the sample the two ranges overlap: 60 bytes
    // with a sample of 40 gives 0-39 and 20-59.
    if (static_cast<std::uint64_t>(sampleBytes) < static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))) {
        reader.seek(size - static_cast<std::int64_t>(sampleBytes));
        digest.update(buffer.data(), reader.read(buffer.data(), buffer.size()));
    }
    return digest.hex();
}

} // namespace JelkChecksum
