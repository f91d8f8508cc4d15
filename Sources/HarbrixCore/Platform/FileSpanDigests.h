#pragma once

// Digests of stretches of a file's bytes, so that bytes read once can be told equal to the bytes read again without
// being kept: a file that another program writes in place while it is read can hold, for the length of that write,
// bytes of two versions; a second reading of the same stretches that gives the same digests shows that none of them
// changed between the two readings.
//
// The digest is XXH3's 128-bit hash (xxHash): non-cryptographic and fast (15 to 35 GB/s a core), and with 128 bits
// two different texts agree by accident about once in 2^128, which no mix of two versions of a policy comes near.
// It is no defence against a writer that crafts collisions: such a writer can write the policy file itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

struct ByteDigest {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const ByteDigest&) const = default;
};

// A stretch of a file, and the digest of the bytes it held when it was read.
struct SpanDigest {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ByteDigest digest;
    bool operator==(const SpanDigest&) const = default;
};

// The digest of bytes given in pieces, in order: the same as of all of them given at once.
class ByteDigester {
public:
    ByteDigester();
    ~ByteDigester();
    ByteDigester(ByteDigester&&) noexcept;
    ByteDigester& operator=(ByteDigester&&) noexcept;

    void add(const char* bytes, std::size_t size);
    // The digest of everything added since the last finish (or the start); the next piece starts a new one.
    ByteDigest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

ByteDigest digestOf(std::string_view bytes);

// `bytes` in stretches of `spanBytes` (the last one shorter), each with its offset in `bytes` and its digest: what
// fileHoldsSpans checks a file against, a stretch per thread.
std::vector<SpanDigest> digestsInSpans(std::string_view bytes, std::size_t spanBytes = std::size_t{4} << 20);

// Whether the open file `fd` holds, for every span, `length` bytes with its digest at its offset counted from `from`
// (read by position, so the file's position is left alone, and the spans side by side on a few threads). False when
// one differs, or the file ends early or cannot be read.
bool fileHoldsSpans(int fd, std::span<const SpanDigest> spans, std::uint64_t from = 0);
