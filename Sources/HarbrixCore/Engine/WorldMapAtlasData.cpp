/*
 * Turns Base64 text into map geometry: the text becomes bytes, which are read either as counted
 * lists of points or as a grid with one bit per cell. The accessors at the end run these decoders
 * on the Resource strings at first call and return references to the cached results. Input that
 * ends early yields fewer paths or dots.
 */
#include "HarbrixCore/Engine/WorldMapAtlasData.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace WorldMapAtlasData {

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Reads little-endian, so bytes 0x34 0x12 give 0x1234. There is no bounds check: the caller must
// ensure that offset + 1 is inside the vector.
std::uint16_t readU16(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::int16_t readI16(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return static_cast<std::int16_t>(readU16(bytes, offset));
}

} // namespace

bool decodeBase64(std::string_view text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int sextets = 0;
    for (const char c : text) {
        const int value = base64Value(c);
        // Characters outside the alphabet, such as '=' padding and line breaks, are skipped and do
        // not count towards a group of four.
        if (value < 0)
            continue;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (++sextets == 4) {
            bytes.push_back(static_cast<unsigned char>(accumulator >> 16));
            bytes.push_back(static_cast<unsigned char>(accumulator >> 8));
            bytes.push_back(static_cast<unsigned char>(accumulator));
            accumulator = 0;
            sextets = 0;
        }
    }
    // An unpadded tail of two or three characters carries one or two bytes; a single character carries none and
    // cannot occur in Base64.
    if (sextets == 1) {
        bytes.clear();
        return false;
    }
    // Two sextets hold 12 bits, of which the low 4 are filler; three hold 18, of which the low 2
    // are filler. The shifts drop them.
    if (sextets == 2) {
        bytes.push_back(static_cast<unsigned char>(accumulator >> 4));
    } else if (sextets == 3) {
        bytes.push_back(static_cast<unsigned char>(accumulator >> 10));
        bytes.push_back(static_cast<unsigned char>(accumulator >> 2));
    }
    return true;
}

std::vector<Path> decodePaths(std::string_view base64) {
    std::vector<unsigned char> bytes;
    if (!decodeBase64(base64, bytes) || bytes.size() < 2)
        return {};

    const std::size_t pathCount = readU16(bytes, 0);
    std::size_t offset = 2;
    std::vector<Path> paths;
    paths.reserve(pathCount);
    for (std::size_t p = 0; p < pathCount; ++p) {
        // offset never passes bytes.size(), so this unsigned subtraction cannot wrap.
        if (bytes.size() - offset < 2)
            break;
        const std::size_t pointCount = readU16(bytes, offset);
        offset += 2;
        Path path;
        // Caps the reservation at the points the remaining bytes can hold, four bytes each,
        // whatever count the data declares.
        path.reserve(std::min(pointCount, (bytes.size() - offset) / 4));
        for (std::size_t k = 0; k < pointCount && bytes.size() - offset >= 4; ++k) {
            // Coordinates are stored as signed hundredths: -12345 becomes -123.45.
            path.push_back({readI16(bytes, offset) / 100.0, readI16(bytes, offset + 2) / 100.0});
            offset += 4;
        }
        // Must be computed before the move below, which leaves path's size unspecified.
        const bool truncated = path.size() < pointCount;
        if (path.size() >= 2)
            paths.push_back(std::move(path));
        if (truncated)
            break;
    }
    return paths;
}

std::vector<GeoPoint> decodeDotGrid(std::string_view base64) {
    std::vector<unsigned char> bytes;
    if (!decodeBase64(base64, bytes))
        return {};

    std::vector<GeoPoint> dots;
    for (int r = 0; r < dotGridRows; ++r) {
        for (int c = 0; c < dotGridCols; ++c) {
            // Cells run row by row, lowest bit first: bit 10 is byte 1, shifted by 2.
            const std::size_t bit = static_cast<std::size_t>(r) * dotGridCols + static_cast<std::size_t>(c);
            const std::size_t byte = bit / 8;
            if (byte >= bytes.size())
                continue;
            if ((bytes[byte] >> (bit % 8) & 1) == 0)
                continue;
            // Adding 0.5 places the dot at the cell's centre. Row 0 is the northernmost, and rows
            // descend from latitude 80 to -56.
            const double lon = (c + 0.5) * 360.0 / dotGridCols + -180.0;
            const double lat = (r + 0.5) * -136.0 / dotGridRows + 80.0;
            dots.push_back({lon, lat});
        }
    }
    return dots;
}

const std::vector<Path>& landPolygons() {
    static const std::vector<Path> paths = decodePaths(Resource::landPolygons());
    return paths;
}

const std::vector<Path>& borderLines() {
    static const std::vector<Path> paths = decodePaths(Resource::borderLines());
    return paths;
}

const std::vector<GeoPoint>& landDots() {
    static const std::vector<GeoPoint> dots = decodeDotGrid(Resource::landDots());
    return dots;
}

} // namespace WorldMapAtlasData
