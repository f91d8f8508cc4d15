#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Decodes an LZFSE stream (blocks of the kinds uncompressed, LZVN and LZFSE/FSE, ended by the end-of-stream
// block). Returns none for any malformed, truncated or oversized input; never reads or writes outside its buffers.
// `maxOutputSize` bounds the decoded size so that a damaged or hostile file cannot exhaust memory.
std::optional<std::string> jelkLZFSEDecode(std::string_view compressed,
                                           std::size_t maxOutputSize = std::size_t{256} * 1024 * 1024);
