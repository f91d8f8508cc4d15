/*
 * Feeds the same bytes to an MD5 and a SHA-256 object in pieces of several sizes and compares the
 * hex text with known digests. Each round builds new objects, updates both in step and finishes
 * each once, so a result that depended on piece boundaries or on shared state would fail.
 */
#include "JelkKit/Utilities/JelkDigest.h"

#include <gtest/gtest.h>
#include <string>

// MD5's vectors from RFC 1321 beside SHA-256 of the same bytes, computed as the signature inspector does: both
// digests alive at once, fed the same pieces in turn.
TEST(JelkDigest, Md5AndSha256OfTheSameBytesMatchKnownVectorsInAnyPieces) {
    struct Case {
        std::string bytes;
        const char* md5;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
    };
    for (const Case& c : cases) {
        // The last size is the whole text at once. For the empty text it is 0, but the loop below
        // then has no rounds, as 0 < 0 is false, so a step of 0 cannot spin.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, c.bytes.size()}) {
            SCOPED_TRACE("\"" + c.bytes + "\" in pieces of " + std::to_string(piece));
            JelkDigest md5(JelkDigest::Algorithm::md5);
            JelkDigest sha256(JelkDigest::Algorithm::sha256);
            for (std::size_t offset = 0; offset < c.bytes.size(); offset += piece) {
                // substr cuts the last piece short: 80 bytes in sevens leave 3 at offset 77.
                const std::string_view chunk = std::string_view(c.bytes).substr(offset, piece);
                md5.update(chunk.data(), chunk.size());
                sha256.update(chunk.data(), chunk.size());
            }
            EXPECT_EQ(md5.finishHex(), c.md5);
            EXPECT_EQ(sha256.finishHex(), c.sha256);
        }
    }
}
