#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkLZFSE.h"
#include "TestSupport/TemporaryHome.h"

#include <gtest/gtest.h>

namespace {

std::string fixture(const std::string& name) {
    const auto bytes = JelkFileIO::readFile(TestSupport::fixturePath("LZFSE/" + name));
    if (!bytes) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return *bytes;
}

} // namespace

// The compressed files were made by the format's reference encoder: an uncompressed block (tiny), an LZVN block
// (de), one LZFSE block (ja) and two LZFSE blocks whose matches reach across the block boundary (big).
TEST(JelkLZFSE, DecodesReferenceStreamsByteForByte) {
    for (const char* name : {"tiny.json", "de.json", "ja.json", "big.json"}) {
        SCOPED_TRACE(name);
        const auto decoded = jelkLZFSEDecode(fixture(std::string(name) + ".lzfse"));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == fixture(name)) << "decoded " << decoded->size() << " bytes";
    }
}

TEST(JelkLZFSE, RejectsDamagedStreams) {
    for (const char* name : {"truncated.json.lzfse", "corrupt.json.lzfse"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(jelkLZFSEDecode(fixture(name)), std::nullopt);
    }
    const std::string tiny = fixture("tiny.json.lzfse");
    const std::string hand[] = {
        "",
        "bvx$",                               // nothing but the end: an empty text
        "bvx-",                               // header cut short
        std::string("bvx-\x05\0\0\0abc", 11), // claims more bytes than follow
        std::string("bvx-\x03\0\0\0abc", 11), // no end-of-stream block
        std::string("bvxn\x04\0\0\0\x08\0\0\0\xE4"
                    "abcd\x06\0\0",
                    20),                                                         // LZVN end opcode without its padding
        std::string("bvxn\x03\0\0\0\x09\0\0\0\x00\x01\x06\0\0\0\0\0\0bvx$", 25), // match before any output
        std::string("bvx9\0\0\0\0bvx$", 12),                                     // unknown block kind
    };
    EXPECT_EQ(jelkLZFSEDecode(hand[1]), std::string());
    for (std::size_t i = 0; i < std::size(hand); ++i) {
        if (i == 1) {
            continue;
        }
        SCOPED_TRACE(i);
        EXPECT_EQ(jelkLZFSEDecode(hand[i]), std::nullopt);
    }
    // The output limit stops a stream that expands past it.
    EXPECT_EQ(jelkLZFSEDecode(fixture("big.json.lzfse"), 100000), std::nullopt);
    EXPECT_EQ(jelkLZFSEDecode(tiny, 12), std::nullopt);
    EXPECT_EQ(jelkLZFSEDecode(tiny, 13), fixture("tiny.json"));
}

// Every prefix and every single-byte change of a real stream either decodes or fails; under the sanitizers this
// proves that no damaged input reads or writes outside its buffers.
TEST(JelkLZFSE, SurvivesEveryTruncationAndByteFlip) {
    for (const char* name : {"de.json.lzfse", "ja.json.lzfse"}) {
        SCOPED_TRACE(name);
        const std::string stream = fixture(name);
        for (std::size_t length = 0; length < stream.size(); ++length) {
            EXPECT_EQ(jelkLZFSEDecode(std::string_view(stream).substr(0, length)), std::nullopt) << length;
        }
        std::size_t decodedAfterFlip = 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            std::string damaged = stream;
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
            if (jelkLZFSEDecode(damaged)) {
                ++decodedAfterFlip; // a change inside literal bytes still decodes, to different text
            }
        }
        EXPECT_LT(decodedAfterFlip, stream.size());
    }
}
