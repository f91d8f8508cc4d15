#pragma once

// The policy file as the writer lays it out, read from an open file a piece at a time: every rule straight from
// the pieces into its record, byte by byte against the writer's own layout, and the small rest of the document
// kept aside for the JSON reader.
//
// It reads only the written form: members in their sorted order, the writer's line breaks and indentation, no
// null, integers as the writer writes them. Anything else is "not written" and the caller reads the whole file
// the general way, so a file reads the same whichever reader takes it. What it accepts is valid JSON: every
// structural byte is compared with the layout, every text is checked for control bytes and for UTF-8, and text
// with an escape is unescaped by the JSON library itself.
//
// Only for the policy file's own reader.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Platform/FileSpanDigests.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace BrixWrittenPolicyReader {

struct Streamed {
    std::vector<BrixRule> rules;
    // The document with its rules list emptied: the text before the list's '[' and from its ']' on, read back to
    // back, and where that '[' stands in it (and so in the file).
    std::string shortened;
    std::size_t listOpen = 0;
    // Where the list's ']' stands in the file: the list's contents are the file's bytes between listOpen and it.
    std::uint64_t listClose = 0;
    // How many rules the list holds (all of them read and checked, kept in `rules` or not).
    std::size_t ruleCount = 0;
    // The whole file in stretches, in order, each with the digest of its bytes as they were read: the text through
    // the list's '[', the list's contents in segments that depend on the file alone (its size and its bytes), and
    // the text from the list's ']' on.
    std::vector<SpanDigest> spans;
};

// Reads the file `fd` by position from its start to its end, some `chunkBytes` at a time (a longer rule is read
// whole). A file of `sizeHint` bytes (its size) is cut into segments of at least `segmentBytes`, read side by side
// on at most `readers` threads (0: up to four, as threadsFor counts them: no more than the processors this process
// may run on or the system's idle processors, and two even when none is idle); a thread that gets less of a
// processor takes fewer segments. Without `keepRules`, every rule is read and checked but none is kept. Nothing when
// the text is not the written form; nothing with `error` set when reading fails.
std::optional<Streamed> read(int fd, std::size_t sizeHint, std::size_t chunkBytes, std::size_t segmentBytes,
                             std::size_t readers, bool keepRules, std::error_code& error);

// The most threads `read` asks threadsFor for (`readers` 0).
inline constexpr std::size_t mostReaders = 4;

// Makes room in `rules` for the rules of `textBytes` of the written form at once, as `read` does for the lists it
// reads into.
void reserveRules(std::vector<BrixRule>& rules, std::uint64_t textBytes);

} // namespace BrixWrittenPolicyReader
