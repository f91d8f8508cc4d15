#pragma once

// The policy file's text: writing a snapshot and reading one back, fast enough for policies of a hundred thousand
// rules (imported blocklists) and without holding a tree of the whole document.
//
// Writing gives byte for byte the text of the snapshot's JSON form pretty-printed with two spaces and sorted keys,
// text that is not valid UTF-8 written with replacement characters. Reading gives exactly what decoding the JSON
// form does (the same snapshot, or the same failure message); the common file (the form writing gives) is read in
// one pass straight into the records, anything else through the model's own decoders.

#include "HarbrixCore/Platform/FileSpanDigests.h"
#include "HarbrixCore/Services/BrixStoreService.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace BrixPolicyFile {

// With `rulesBegin` and `rulesEnd`, where the contents of the rules list (the bytes between its '[' and ']') start
// and end in the text.
std::string encode(const BrixPolicySnapshot& snapshot, std::size_t* rulesBegin = nullptr,
                   std::size_t* rulesEnd = nullptr);

// The written form of `snapshot` but for the contents of its rules list, which are not read: the text through the
// list's '[' and the text from its ']' on. With the contents encode gives for any rules between them, they are the
// written form of the snapshot with those rules.
struct AroundRules {
    std::string before;
    std::string after;
};
AroundRules encodeAroundRules(const BrixPolicySnapshot& snapshot);

// The profiles and settings of a document given without the contents of its rules list, as `before` (through the
// list's '[') and `after` (from its ']' on); the snapshot's rules stay empty. None when the two do not decode so.
std::optional<BrixPolicySnapshot> decodeAroundRules(std::string_view before, std::string_view after);

struct Decoded {
    std::optional<BrixPolicySnapshot> snapshot;
    // Why the text does not decode, when it does not.
    std::string failure;
    // decodeFile read the written form a piece at a time (otherwise it read the whole file first).
    bool streamed = false;
    // A fast reader read it all; decodeThroughTree did not have to take over.
    bool fast = false;
    // When it did: where the contents of the rules list (the bytes between its '[' and ']') start and end in the file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> rulesContents{};
    // How many rules the file holds.
    std::size_t ruleCount = 0;
    // decodeFile's: the whole file in stretches, in order, each with the digest of the bytes it held as they were
    // read and decoded. A second reading of the file that finds the same digests proves that what was decoded is
    // what the file held throughout, not a mix of two versions that another program wrote over each other.
    std::vector<SpanDigest> spans{};
};

// Reads the file's bytes. The rules list is parsed about `ruleBatchBytes` of text at a time (a longer rule makes a
// batch of its own), so that the parser's working memory stays small beside the file. In the written form the
// batches are cut by its line layout alone; any other text is scanned for them, and a text whose rules list the
// scan cannot place is parsed whole (from a padded copy).
constexpr std::size_t defaultRuleBatchBytes = std::size_t{64} << 10;
Decoded decode(std::string_view bytes, std::size_t ruleBatchBytes = defaultRuleBatchBytes);

// Reads the open file `fd` (by position) from its start to its end and decodes it as `decode` decodes its bytes.
// The written form is read some `chunkBytes` at a time, straight into the records, so that the file's bytes are
// never held whole; a large file (`sizeHint` is its size) in segments of at least `segmentBytes` side by side, on at
// most `readers` threads (0: up to four, as threadsFor counts them: no more than the processors this process may run
// on or the system's idle processors, and two even when none is idle; a thread that gets less of a processor takes
// fewer segments). Any other text is read again whole and decoded as `decode` does. When a read fails, `readError` is
// set and nothing is decoded.
constexpr std::size_t defaultReadChunkBytes = std::size_t{256} << 10;
constexpr std::size_t defaultSegmentBytes = std::size_t{4} << 20;
//
// Without `keepRules`, a file in the written form has every rule read and checked, but its snapshot's rules are
// left empty: ruleCount tells how many there are (any other text is decoded whole, rules and all).
Decoded decodeFile(int fd, std::size_t sizeHint, std::error_code& readError,
                   std::size_t chunkBytes = defaultReadChunkBytes, std::size_t segmentBytes = defaultSegmentBytes,
                   std::size_t readers = 0, bool keepRules = true);

// The reference reader the fast one must agree with: the whole document as a JSON tree, then the model's
// decoders. Kept for the cases the fast reader hands over, and for tests.
Decoded decodeThroughTree(std::string_view bytes);

} // namespace BrixPolicyFile
