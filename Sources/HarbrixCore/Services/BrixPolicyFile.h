#pragma once

// The policy file's text: writing a snapshot and reading one back, fast enough for policies of a hundred thousand
// rules (imported blocklists) and without holding a tree of the whole document.
//
// Writing gives byte for byte the text of the snapshot's JSON form pretty-printed with two spaces and sorted keys,
// text that is not valid UTF-8 written with replacement characters. Reading gives exactly what decoding the JSON
// form does (the same snapshot, or the same failure message); the common file (the form writing gives) is read in
// one pass straight into the records, anything else through the model's own decoders.

#include "HarbrixCore/Services/BrixStoreService.h"

#include <optional>
#include <string>

namespace BrixPolicyFile {

std::string encode(const BrixPolicySnapshot& snapshot);

struct Decoded {
    std::optional<BrixPolicySnapshot> snapshot;
    // Why the text does not decode, when it does not.
    std::string failure;
};

// Reads the file's bytes. Bytes with at least 64 spare bytes of capacity after their end (as JelkFileIO::readFile
// leaves them) are parsed in place, others are copied once.
Decoded decode(const std::string& bytes);

// The reference reader the fast one must agree with: the whole document as a JSON tree, then the model's
// decoders. Kept for the cases the fast reader hands over, and for tests.
Decoded decodeThroughTree(const std::string& bytes);

} // namespace BrixPolicyFile
