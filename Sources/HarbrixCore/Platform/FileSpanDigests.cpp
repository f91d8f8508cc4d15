#include "HarbrixCore/Platform/FileSpanDigests.h"

#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <atomic>

// The shared library picks the widest vector instructions the processor has (some 35 GB/s with AVX2 here, against
// 15 GB/s for the SSE2 code a build for any x86-64 inlines); the digests are the same.
#define XXH_STATIC_LINKING_ONLY
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#else
#include <xxhash.h>
#endif

struct ByteDigester::State {
    XXH3_state_t xxh;
};

ByteDigester::ByteDigester() : state_(std::make_unique<State>()) {
    XXH3_128bits_reset(&state_->xxh);
}

ByteDigester::~ByteDigester() = default;
ByteDigester::ByteDigester(ByteDigester&&) noexcept = default;
ByteDigester& ByteDigester::operator=(ByteDigester&&) noexcept = default;

void ByteDigester::add(const char* bytes, std::size_t size) {
    if (size > 0) {
        XXH3_128bits_update(&state_->xxh, bytes, size);
    }
}

ByteDigest ByteDigester::finish() {
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
    XXH3_128bits_reset(&state_->xxh);
    return {hash.low64, hash.high64};
}

ByteDigest digestOf(std::string_view bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    return {hash.low64, hash.high64};
}

std::vector<SpanDigest> digestsInSpans(std::string_view bytes, std::size_t spanBytes) {
    std::vector<SpanDigest> spans;
    const std::size_t step = std::max<std::size_t>(spanBytes, 1);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string_view piece = bytes.substr(at, step);
        spans.push_back({at, piece.size(), digestOf(piece)});
    }
    return spans;
}

namespace {

// What is read at a time: large enough that the calls cost nothing beside the copying, small enough to stay in the
// processor's cache while it is hashed.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// The most threads the spans are read on.
constexpr std::size_t kMostThreads = 4;

bool spanHolds(int fd, const SpanDigest& span, std::uint64_t from, std::vector<char>& buffer) {
    const std::uint64_t start = from + span.offset;
    ByteDigester digester;
    for (std::uint64_t done = 0; done < span.length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), span.length - done));
        if (!JelkFileIO::readExactlyAt(fd, buffer.data(), size, start + done)) {
            return false;
        }
        digester.add(buffer.data(), size);
        done += size;
    }
    return digester.finish() == span.digest;
}

} // namespace

bool fileHoldsSpans(int fd, std::span<const SpanDigest> spans, std::uint64_t from) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> holds = true;
    std::uint64_t total = 0;
    for (const SpanDigest& span : spans) {
        total += span.length;
    }
    // A few spans of a small file are not worth a thread.
    const std::size_t most = std::min<std::size_t>({kMostThreads, spans.size(), total / (std::size_t{4} << 20) + 1});
    runSideBySide(most, [&] {
        std::vector<char> buffer(kPieceBytes);
        for (std::size_t index; holds && (index = next++) < spans.size();) {
            if (!spanHolds(fd, spans[index], from, buffer)) {
                holds = false;
            }
        }
    });
    return holds;
}
