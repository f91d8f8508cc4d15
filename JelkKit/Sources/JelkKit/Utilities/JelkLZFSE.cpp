#include "JelkKit/Utilities/JelkLZFSE.h"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

// An LZFSE stream is a sequence of blocks, each starting with a four-byte magic:
//   "bvx-"  uncompressed: u32 size, then the bytes;
//   "bvxn"  LZVN: u32 decoded size, u32 payload size, then the LZVN opcodes;
//   "bvx2"  LZFSE: u32 decoded size, three packed u64 fields, the compressed frequency tables, then two FSE bit
//           streams (literals, then literal-length/match-length/distance triples), each read backwards;
//   "bvx$"  end of stream.
// All multi-byte fields are little-endian. Matches may reach back into earlier blocks of the same stream.
// Every read is checked against the input's end and every write against the block's declared size, so damaged
// input only ever makes the decoder give up.

namespace {

constexpr std::uint32_t magicEndOfStream = 0x24787662;  // "bvx$"
constexpr std::uint32_t magicUncompressed = 0x2d787662; // "bvx-"
constexpr std::uint32_t magicCompressedV2 = 0x32787662; // "bvx2"
constexpr std::uint32_t magicLZVN = 0x6e787662;         // "bvxn"

constexpr int literalStates = 1024;
constexpr int lStates = 64;
constexpr int mStates = 64;
constexpr int dStates = 256;
constexpr int literalSymbols = 256;
constexpr int lSymbols = 20;
constexpr int mSymbols = 20;
constexpr int dSymbols = 64;

// Extra bits and base values of the literal-length, match-length and distance symbols.
constexpr std::array<std::uint8_t, lSymbols> lExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::int32_t, lSymbols> lBaseValue = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                           10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, mSymbols> mExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::int32_t, mSymbols> mBaseValue = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                           10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
// Distances: four symbols per extra-bit count 0..15, each base following on from the one before.
constexpr std::array<std::uint8_t, dSymbols> dExtraBits = [] {
    std::array<std::uint8_t, dSymbols> bits{};
    for (int i = 0; i < dSymbols; ++i) {
        bits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i < 4 ? 0 : (i / 4));
    }
    bits[0] = bits[1] = bits[2] = bits[3] = 0;
    return bits;
}();
constexpr std::array<std::int32_t, dSymbols> dBaseValue = [] {
    std::array<std::int32_t, dSymbols> base{};
    std::int32_t next = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        base[i] = next;
        next += std::int32_t{1} << dExtraBits[i];
    }
    return base;
}();
static_assert(dBaseValue[4] == 4 && dBaseValue[8] == 12 && dBaseValue[63] == 229372);

std::uint32_t load32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint64_t loadBytes(const unsigned char* p, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint64_t lowBits(std::uint64_t value, int count) {
    return count == 0 ? 0 : (value & (~std::uint64_t{0} >> (64 - count)));
}

// A bit stream read backwards from the end of its bytes; `failed` sticks once a read asks for bits that are not
// there. A refill near the start of the stream may reach up to 8 bytes before it: those read as zero bits, which a
// well-formed stream never consumes (the encoder's first bits sit at the low end of its first byte).
class BackwardBitStream {
public:
    // `finalBits` (-7..0) says how many bits of the last byte the encoder left unused.
    BackwardBitStream(const unsigned char* begin, const unsigned char* end, int finalBits)
        : begin_(begin), offset_(end - begin) {
        const int loaded = finalBits == 0 ? 7 : 8;
        if (finalBits < -7 || finalBits > 0 || offset_ < loaded) {
            failed = true;
            return;
        }
        offset_ -= loaded;
        accumulator_ = load(loaded);
        bitCount_ = finalBits + (loaded == 7 ? 56 : 64);
        if ((accumulator_ >> bitCount_) != 0) {
            failed = true; // the encoder always clears the bits above the stream
        }
    }

    // Refills the accumulator to at least 56 bits.
    void flush() {
        const int bytes = (63 - bitCount_) >> 3;
        if (failed || offset_ - bytes < -8) {
            failed = true;
            return;
        }
        offset_ -= bytes;
        if (bytes > 0) {
            accumulator_ = (accumulator_ << (bytes * 8)) | load(bytes);
            bitCount_ += bytes * 8;
        }
    }

    std::uint64_t pull(int count) {
        if (count > bitCount_) {
            failed = true;
            return 0;
        }
        bitCount_ -= count;
        const std::uint64_t result = accumulator_ >> bitCount_;
        accumulator_ = lowBits(accumulator_, bitCount_);
        return result;
    }

    bool failed = false;

private:
    // `count` bytes from the current offset, little-endian; bytes before the stream's start read as zero.
    std::uint64_t load(int count) const {
        std::uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            const std::ptrdiff_t at = offset_ + i;
            value = (value << 8) | (at >= 0 ? begin_[at] : 0);
        }
        return value;
    }

    const unsigned char* begin_;
    std::ptrdiff_t offset_;
    std::uint64_t accumulator_ = 0;
    int bitCount_ = 0;
};

// FSE tables: each state holds the symbol (or value range) it stands for and how to reach the next state.
struct LiteralEntry {
    std::uint8_t bits = 0;
    std::uint8_t symbol = 0;
    std::int32_t delta = 0;
};

struct ValueEntry {
    std::uint8_t totalBits = 0; // state bits + extra value bits
    std::uint8_t valueBits = 0;
    std::int32_t delta = 0;
    std::int32_t base = 0;
};

// Spreads each symbol over `frequency` consecutive states. False when the frequencies exceed the state count.
template <typename Entry, typename Fill>
bool buildTable(int states, const std::uint16_t* frequencies, int symbols, std::vector<Entry>& table, Fill fill) {
    table.assign(static_cast<std::size_t>(states), Entry{});
    const int stateZeros = std::countl_zero(static_cast<std::uint32_t>(states));
    int used = 0;
    for (int symbol = 0; symbol < symbols; ++symbol) {
        const int frequency = frequencies[symbol];
        if (frequency == 0) {
            continue;
        }
        if (used + frequency > states) {
            return false;
        }
        const int k = std::countl_zero(static_cast<std::uint32_t>(frequency)) - stateZeros;
        const int j0 = ((2 * states) >> k) - frequency;
        for (int j = 0; j < frequency; ++j) {
            Entry& entry = table[static_cast<std::size_t>(used + j)];
            if (j < j0) {
                fill(entry, symbol, k, ((frequency + j) << k) - states);
            } else {
                fill(entry, symbol, k - 1, (j - j0) << (k - 1));
            }
        }
        used += frequency;
    }
    return true;
}

struct BlockHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    int literalBits = 0;
    int lmdBits = 0;
    std::array<std::uint16_t, 4> literalState{};
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    // l (20), m (20), d (64) and literal (256) frequencies, in this order.
    std::array<std::uint16_t, lSymbols + mSymbols + dSymbols + literalSymbols> frequencies{};
};

std::uint64_t field(std::uint64_t packed, int offset, int width) {
    return (packed >> offset) & ((std::uint64_t{1} << width) - 1);
}

// One frequency of the compressed table: a prefix code of 2 to 14 bits read from the low end of `bits`.
std::uint16_t frequencyValue(std::uint32_t bits, int& width) {
    static constexpr std::array<std::int8_t, 32> widths = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                           2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr std::array<std::int8_t, 32> values = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                                           0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const std::uint32_t low = bits & 31;
    width = widths[low];
    if (width == 8) {
        return static_cast<std::uint16_t>(8 + ((bits >> 4) & 0xF));
    }
    if (width == 14) {
        return static_cast<std::uint16_t>(24 + ((bits >> 4) & 0x3FF));
    }
    return static_cast<std::uint16_t>(values[low]);
}

// Reads a "bvx2" header at `p` (at most `available` bytes); gives its size in `headerSize`.
bool readHeaderV2(const unsigned char* p, std::size_t available, BlockHeader& header, std::size_t& headerSize) {
    if (available < 32) {
        return false;
    }
    header.rawBytes = load32(p + 4);
    const std::uint64_t v0 = loadBytes(p + 8, 8);
    const std::uint64_t v1 = loadBytes(p + 16, 8);
    const std::uint64_t v2 = loadBytes(p + 24, 8);
    header.literals = static_cast<std::uint32_t>(field(v0, 0, 20));
    header.literalPayloadBytes = static_cast<std::uint32_t>(field(v0, 20, 20));
    header.matches = static_cast<std::uint32_t>(field(v0, 40, 20));
    header.literalBits = static_cast<int>(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) {
        header.literalState[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(field(v1, 10 * i, 10));
    }
    header.lmdPayloadBytes = static_cast<std::uint32_t>(field(v1, 40, 20));
    header.lmdBits = static_cast<int>(field(v1, 60, 3)) - 7;
    headerSize = static_cast<std::size_t>(field(v2, 0, 32));
    header.lState = static_cast<std::uint16_t>(field(v2, 32, 10));
    header.mState = static_cast<std::uint16_t>(field(v2, 42, 10));
    header.dState = static_cast<std::uint16_t>(field(v2, 52, 10));
    if (headerSize < 32 || headerSize > available) {
        return false;
    }
    // The frequency tables: little-endian bit stream from byte 32 to the end of the header.
    const unsigned char* source = p + 32;
    const unsigned char* const sourceEnd = p + headerSize;
    std::uint32_t accumulator = 0;
    int accumulated = 0;
    for (auto& frequency : header.frequencies) {
        while (source < sourceEnd && accumulated + 8 <= 32) {
            accumulator |= std::uint32_t{*source} << accumulated;
            accumulated += 8;
            ++source;
        }
        int width = 0;
        frequency = frequencyValue(accumulator, width);
        if (width > accumulated) {
            return false;
        }
        accumulator = width >= 32 ? 0 : accumulator >> width;
        accumulated -= width;
    }
    // The tables must end exactly at the end of the header.
    return accumulated < 8 && source == sourceEnd;
}

class Decoder {
public:
    Decoder(std::string_view input, std::size_t maxOutput)
        : input_(reinterpret_cast<const unsigned char*>(input.data())), size_(input.size()), maxOutput_(maxOutput) {}

    std::optional<std::string> run() {
        while (true) {
            if (size_ - position_ < 4) {
                return std::nullopt; // no end-of-stream block
            }
            const std::uint32_t magic = load32(input_ + position_);
            bool ok = false;
            switch (magic) {
            case magicEndOfStream:
                return std::move(output_);
            case magicUncompressed:
                ok = uncompressedBlock();
                break;
            case magicLZVN:
                ok = lzvnBlock();
                break;
            case magicCompressedV2:
                ok = lzfseBlock();
                break;
            default:
                ok = false;
            }
            if (!ok) {
                return std::nullopt;
            }
        }
    }

private:
    std::size_t remaining() const { return size_ - position_; }

    bool canGrow(std::size_t count, std::size_t blockEnd) const { return count <= blockEnd - output_.size(); }

    // Opens a block of `rawBytes` decoded bytes; false when it would exceed the output limit.
    bool beginBlock(std::uint32_t rawBytes, std::size_t& blockEnd) const {
        if (rawBytes > maxOutput_ - output_.size()) {
            return false;
        }
        blockEnd = output_.size() + rawBytes;
        return true;
    }

    bool copyMatch(std::int64_t distance, std::size_t length, std::size_t blockEnd) {
        if (length == 0) {
            return true;
        }
        if (distance < 1 || static_cast<std::uint64_t>(distance) > output_.size() || !canGrow(length, blockEnd)) {
            return false;
        }
        std::size_t from = output_.size() - static_cast<std::size_t>(distance);
        for (std::size_t i = 0; i < length; ++i) {
            output_.push_back(output_[from++]); // byte by byte: a match may overlap the bytes it writes
        }
        return true;
    }

    bool uncompressedBlock() {
        if (remaining() < 8) {
            return false;
        }
        const std::uint32_t count = load32(input_ + position_ + 4);
        position_ += 8;
        std::size_t blockEnd = 0;
        if (count > remaining() || !beginBlock(count, blockEnd)) {
            return false;
        }
        output_.append(reinterpret_cast<const char*>(input_ + position_), count);
        position_ += count;
        return true;
    }

    bool lzvnBlock() {
        if (remaining() < 12) {
            return false;
        }
        const std::uint32_t rawBytes = load32(input_ + position_ + 4);
        const std::uint32_t payloadBytes = load32(input_ + position_ + 8);
        position_ += 12;
        std::size_t blockEnd = 0;
        if (payloadBytes > remaining() || !beginBlock(rawBytes, blockEnd)) {
            return false;
        }
        const unsigned char* p = input_ + position_;
        position_ += payloadBytes;
        return lzvn(p, payloadBytes, blockEnd) && output_.size() == blockEnd;
    }

    bool lzvn(const unsigned char* p, std::size_t n, std::size_t blockEnd) {
        std::size_t at = 0;
        std::int64_t distance = 0; // no previous distance yet: a match that reuses it is invalid
        while (true) {
            if (at >= n) {
                return false; // ran out of opcodes before the end-of-stream opcode
            }
            const unsigned op = p[at];
            std::size_t literals = 0;
            std::size_t match = 0;
            std::size_t opcodeBytes = 1;
            if (op == 0x06) {
                return n - at >= 8; // end of stream: the opcode and seven bytes of padding
            }
            if (op == 0x0E || op == 0x16) {
                ++at; // no operation
                continue;
            }
            if (op < 0x40 && (op & 7) == 6) {
                return false; // undefined: a previous-distance match without literals is written as 1111MMMM
            }
            if (op >= 0xA0 && op <= 0xBF) { // medium distance: 101LLMMM DDDDDDMM DDDDDDDD
                if (n - at < 3) {
                    return false;
                }
                const unsigned b1 = p[at + 1];
                const unsigned b2 = p[at + 2];
                literals = (op >> 3) & 3;
                match = (((op & 7) << 2) | (b1 & 3)) + 3;
                distance = (b1 >> 2) | (b2 << 6);
                opcodeBytes = 3;
            } else if (op == 0xE0) { // many literals
                if (n - at < 2) {
                    return false;
                }
                literals = std::size_t{p[at + 1]} + 16;
                opcodeBytes = 2;
            } else if (op > 0xE0 && op <= 0xEF) { // few literals
                literals = op & 0xF;
            } else if (op == 0xF0) { // long match at the previous distance
                if (n - at < 2) {
                    return false;
                }
                match = std::size_t{p[at + 1]} + 16;
                opcodeBytes = 2;
            } else if (op > 0xF0) { // short match at the previous distance
                match = op & 0xF;
            } else { // LLMMMDDD: literals, then a match of 3 to 10 bytes
                literals = op >> 6;
                match = ((op >> 3) & 7) + 3;
                if ((op & 7) == 6) {
                    // previous distance
                } else if ((op & 7) == 7) { // large distance: 16 bits
                    if (n - at < 3) {
                        return false;
                    }
                    distance = p[at + 1] | (p[at + 2] << 8);
                    opcodeBytes = 3;
                } else { // small distance: 11 bits
                    if (n - at < 2) {
                        return false;
                    }
                    distance = ((op & 7) << 8) | p[at + 1];
                    opcodeBytes = 2;
                }
            }
            at += opcodeBytes;
            if (literals > n - at || !canGrow(literals, blockEnd)) {
                return false;
            }
            output_.append(reinterpret_cast<const char*>(p + at), literals);
            at += literals;
            if (!copyMatch(distance, match, blockEnd)) {
                return false;
            }
        }
    }

    bool lzfseBlock() {
        BlockHeader header;
        std::size_t headerSize = 0;
        if (!readHeaderV2(input_ + position_, remaining(), header, headerSize)) {
            return false;
        }
        position_ += headerSize;
        std::size_t blockEnd = 0;
        if (!beginBlock(header.rawBytes, blockEnd)) {
            return false;
        }
        for (const auto state : header.literalState) {
            if (state >= literalStates) {
                return false;
            }
        }
        if (header.lState >= lStates || header.mState >= mStates || header.dState >= dStates) {
            return false;
        }
        const std::size_t payload = std::size_t{header.literalPayloadBytes} + header.lmdPayloadBytes;
        if (payload > remaining()) {
            return false;
        }
        const unsigned char* literalBegin = input_ + position_;
        const unsigned char* lmdBegin = literalBegin + header.literalPayloadBytes;
        const unsigned char* lmdEnd = lmdBegin + header.lmdPayloadBytes;
        position_ += payload;

        const std::uint16_t* frequencies = header.frequencies.data();
        const std::uint16_t* lFrequencies = frequencies;
        const std::uint16_t* mFrequencies = lFrequencies + lSymbols;
        const std::uint16_t* dFrequencies = mFrequencies + mSymbols;
        const std::uint16_t* literalFrequencies = dFrequencies + dSymbols;

        std::vector<LiteralEntry> literalTable;
        if (!buildTable(literalStates, literalFrequencies, literalSymbols, literalTable,
                        [](LiteralEntry& e, int symbol, int bits, int delta) {
                            e.symbol = static_cast<std::uint8_t>(symbol);
                            e.bits = static_cast<std::uint8_t>(bits);
                            e.delta = delta;
                        })) {
            return false;
        }
        std::vector<ValueEntry> lTable;
        std::vector<ValueEntry> mTable;
        std::vector<ValueEntry> dTable;
        const auto valueFill = [](const auto& extraBits, const auto& baseValues) {
            return [&extraBits, &baseValues](ValueEntry& e, int symbol, int bits, int delta) {
                const auto index = static_cast<std::size_t>(symbol);
                e.valueBits = extraBits[index];
                e.totalBits = static_cast<std::uint8_t>(bits + extraBits[index]);
                e.delta = delta;
                e.base = baseValues[index];
            };
        };
        if (!buildTable(lStates, lFrequencies, lSymbols, lTable, valueFill(lExtraBits, lBaseValue)) ||
            !buildTable(mStates, mFrequencies, mSymbols, mTable, valueFill(mExtraBits, mBaseValue)) ||
            !buildTable(dStates, dFrequencies, dSymbols, dTable, valueFill(dExtraBits, dBaseValue))) {
            return false;
        }

        // Literals: four interleaved FSE states, four symbols per refill.
        std::vector<unsigned char> literals((std::size_t{header.literals} + 3) & ~std::size_t{3});
        {
            BackwardBitStream in(literalBegin, lmdBegin, header.literalBits);
            std::array<int, 4> states{};
            for (std::size_t i = 0; i < 4; ++i) {
                states[i] = header.literalState[i];
            }
            for (std::size_t i = 0; i < literals.size(); i += 4) {
                in.flush();
                for (std::size_t j = 0; j < 4; ++j) {
                    const LiteralEntry& entry = literalTable[static_cast<std::size_t>(states[j])];
                    literals[i + j] = entry.symbol;
                    states[j] = entry.delta + static_cast<int>(in.pull(entry.bits));
                    if (states[j] < 0 || states[j] >= literalStates) {
                        return false;
                    }
                }
                if (in.failed) {
                    return false;
                }
            }
        }

        // Literal-length, match-length, distance triples.
        BackwardBitStream in(lmdBegin, lmdEnd, header.lmdBits);
        int lState = header.lState;
        int mState = header.mState;
        int dState = header.dState;
        const auto decodeValue = [&in](const std::vector<ValueEntry>& table, int& state) -> std::int64_t {
            const ValueEntry& entry = table[static_cast<std::size_t>(state)];
            const std::uint64_t bits = in.pull(entry.totalBits);
            state = entry.delta + static_cast<int>(bits >> entry.valueBits);
            return entry.base + static_cast<std::int64_t>(lowBits(bits, entry.valueBits));
        };
        std::size_t literalAt = 0;
        std::int64_t distance = -1; // no previous distance at the start of a block
        for (std::uint32_t i = 0; i < header.matches; ++i) {
            in.flush();
            const std::int64_t literalCount = decodeValue(lTable, lState);
            const std::int64_t matchLength = decodeValue(mTable, mState);
            const std::int64_t newDistance = decodeValue(dTable, dState);
            if (in.failed || lState < 0 || lState >= lStates || mState < 0 || mState >= mStates || dState < 0 ||
                dState >= dStates) {
                return false;
            }
            if (newDistance != 0) {
                distance = newDistance;
            }
            const auto count = static_cast<std::size_t>(literalCount);
            if (count > literals.size() - literalAt || !canGrow(count, blockEnd)) {
                return false;
            }
            output_.append(reinterpret_cast<const char*>(literals.data() + literalAt), count);
            literalAt += count;
            if (!copyMatch(distance, static_cast<std::size_t>(matchLength), blockEnd)) {
                return false;
            }
        }
        return output_.size() == blockEnd;
    }

    const unsigned char* input_;
    std::size_t size_;
    std::size_t maxOutput_;
    std::size_t position_ = 0;
    std::string output_;
};

} // namespace

std::optional<std::string> jelkLZFSEDecode(std::string_view compressed, std::size_t maxOutputSize) {
    return Decoder(compressed, maxOutputSize).run();
}
