#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

// The geometry the world map is drawn from, built into the program as Base64 text (Resources/Atlas) and decoded
// once per process on first use. Everything here may be called from any thread.
namespace WorldMapAtlasData {

// Longitude and latitude in degrees, east and north positive.
struct GeoPoint {
    double lon = 0;
    double lat = 0;

    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

using Path = std::vector<GeoPoint>;

inline constexpr int dotGridCols = 124;
inline constexpr int dotGridRows = 48;
inline constexpr double dotLatMin = -56.0;
inline constexpr double dotLatMax = 80.0;

// Closed land outlines (each path's last point repeats its first).
const std::vector<Path>& landPolygons();
// Open polylines of the land borders between countries.
const std::vector<Path>& borderLines();
// Centres of the land cells of the dot grid, row by row from the north, west to east inside a row.
const std::vector<GeoPoint>& landDots();

// Decodes Base64 text, skipping every character outside the standard alphabet ('=' included). Returns false for
// text that is not Base64 at all: one character left over after the last full group of four.
bool decodeBase64(std::string_view text, std::vector<unsigned char>& bytes);

// Paths as stored: u16 path count, then per path a u16 point count and that many (i16 longitude, i16 latitude)
// pairs in hundredths of a degree, little-endian. Damaged text never fails: data that ends early keeps the paths
// (and the points of the last path) read so far, and a path with fewer than 2 points is dropped.
std::vector<Path> decodePaths(std::string_view base64);

// The dot grid as stored: one bit per cell, cell (row r, column c) at bit r·124 + c, least significant bit first.
// Cells whose byte lies beyond the data are taken as sea.
std::vector<GeoPoint> decodeDotGrid(std::string_view base64);

// The built-in Base64 texts (generated from Resources/Atlas when the build is configured).
namespace Resource {
std::string_view landPolygons();
std::string_view borderLines();
std::string_view landDots();
} // namespace Resource

} // namespace WorldMapAtlasData

template <> struct std::hash<WorldMapAtlasData::GeoPoint> {
    std::size_t operator()(const WorldMapAtlasData::GeoPoint& point) const noexcept {
        const std::size_t a = std::hash<double>{}(point.lon);
        const std::size_t b = std::hash<double>{}(point.lat);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
