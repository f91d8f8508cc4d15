#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Display texts for sizes, rates and durations. Numbers never depend on the C locale: a full stop as decimal
// separator and no digit grouping, in every language. Units are decimal (1 KB = 1000 bytes).
namespace JelkByteFormatter {

// "999 B", "1.0 KB", "1000.0 KB" (the band is chosen on the count), "1.50 GB", "1.00 TB"; negative counts as 0.
std::string format(std::int64_t bytes);
// "1000 B/s" for 999.5 (the band is chosen before rounding), "1.0 KB/s", "2.50 GB/s"; negative or NaN as 0.
std::string formatRate(double bytesPerSecond);
// "mm:ss" below an hour, else "h:mm:ss" with hours growing past 24; rounded half away from zero, negative as 0.
std::string formatDuration(double seconds);
// (original − optimized) / original × 100; 0 when original is 0 or less.
double savingsPercent(std::int64_t original, std::int64_t optimized);
// One CSV field, always quoted, inner quotes doubled, and an apostrophe in front of a text that begins with a tab
// or a carriage return, or whose first code point after leading spaces, tabs and line breaks is "=", "+", "-" or
// "@" (whatever combining mark or joiner follows it), so that spreadsheets do not run it as a formula.
std::string csvSafeField(std::string_view text);

} // namespace JelkByteFormatter

// SHA-256 digests of files as 64 lower-case hexadecimal digits. Both throw JelkError (domain
// "com.quillmoss.jelk.file", code = errno) when the file cannot be opened, examined, read or positioned.
namespace JelkChecksum {

// Streams the file in chunks of `chunkSize` bytes (at least 1).
std::string sha256(const std::filesystem::path& file, std::size_t chunkSize = 1 << 20);
// A quick fingerprint: the size (8 bytes, least significant first), the first `sampleBytes` bytes and, when the
// file is larger than that, the last `sampleBytes` bytes.
std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes = 1 << 20);
// The 32-byte SHA-256 digest of bytes in memory. Throws JelkError only when the digest is unavailable.
std::array<std::uint8_t, 32> sha256Digest(std::string_view bytes);

} // namespace JelkChecksum
