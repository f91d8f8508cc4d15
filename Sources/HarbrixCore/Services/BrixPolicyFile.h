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

namespace BrixPolicyFile {

std::string encode(const BrixPolicySnapshot& snapshot);

struct Decoded {
    std::optional<BrixPolicySnapshot> snapshot;
    // Why the text does not decode, when it does not.
    std::string failure;
};

// Reads the file's bytes. The rules list is parsed about `ruleBatchBytes` of text at a time (a longer rule makes a
// batch of its own), so that the parser's working memory stays small beside the file; a text whose rules list a
// quick scan cannot place is parsed whole, in place when the bytes have at least 64 spare bytes of capacity after
// their end (as JelkFileIO::readFile leaves them).
constexpr std::size_t defaultRuleBatchBytes = std::size_t{64} << 10;
Decoded decode(const std::string& bytes, std::size_t ruleBatchBytes = defaultRuleBatchBytes);

// The reference reader the fast one must agree with: the whole document as a JSON tree, then the model's
// decoders. Kept for the cases the fast reader hands over, and for tests.
Decoded decodeThroughTree(const std::string& bytes);

} // namespace BrixPolicyFile
