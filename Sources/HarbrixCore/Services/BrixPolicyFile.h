#pragma once

// The policy file's text: writing a snapshot and reading one back, fast enough for policies of a hundred thousand
// rules (imported blocklists) and without holding a tree of the whole document.
//
// Writing gives byte for byte the text of the snapshot's JSON form pretty-printed with two spaces and sorted keys,
// text that is not valid UTF-8 written with replacement characters. Reading gives exactly what decoding the JSON
// form does (the same snapshot, or the same failure message); the common file (the form writing gives) is read in
// one pass straight into the records, anything else through the model's own decoders.

#include "HarbrixCore/Services/BrixStoreService.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace BrixPolicyFile {

std::string encode(const BrixPolicySnapshot& snapshot);

struct Decoded {
    std::optional<BrixPolicySnapshot> snapshot;
    // Why the text does not decode, when it does not.
    std::string failure;
};

// Reads the file's bytes. The rules list is parsed about `ruleBatchBytes` of text at a time (a longer rule makes a
// batch of its own), so that the parser's working memory stays small beside the file. In the written form the
// batches are cut by its line layout alone; any other text is scanned for them, and a text whose rules list the
// scan cannot place is parsed whole (from a padded copy).
constexpr std::size_t defaultRuleBatchBytes = std::size_t{64} << 10;
Decoded decode(std::string_view bytes, std::size_t ruleBatchBytes = defaultRuleBatchBytes);

// The reference reader the fast one must agree with: the whole document as a JSON tree, then the model's
// decoders. Kept for the cases the fast reader hands over, and for tests.
Decoded decodeThroughTree(std::string_view bytes);

} // namespace BrixPolicyFile
