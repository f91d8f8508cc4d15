/*
 * Tests two parts of the world map: the decoding of land outlines, borders and a grid of land dots
 * from Base64 text, and the geometry that puts longitudes and latitudes into a rectangle on
 * screen. The atlas tests check the built-in lists against fixed counts, then feed the decoders
 * small byte arrays that the helpers build and encode. The projection tests compare results with
 * worked numbers, mostly in tables whose row is named in a failure through SCOPED_TRACE. The atlas
 * lists are shared by the whole process, which the tests check by comparing addresses. The time
 * zone is shared state too, so each test that depends on it holds a scoped override while it makes
 * its calls.
 */
#include "HarbrixCore/Engine/WorldMapAtlasData.h"
#include "HarbrixCore/Engine/WorldMapProjection.h"
#include "TestSupport/ScopedTimeZone.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <thread>

using WorldMapAtlasData::GeoPoint;
using WorldMapAtlasData::Path;
namespace Projection = WorldMapProjection;

namespace {

// Standard Base64 of raw bytes, so a test can build damaged atlas data byte by byte.
std::string base64(const std::vector<unsigned char>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each round packs three bytes into 24 bits and writes them as four 6-bit digits. Bytes past
    // the end count as zero, and '=' replaces the digits that would hold only such filler: the
    // single byte 7 becomes "Bw==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned value = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                               (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += alphabet[value >> 18 & 63];
        text += alphabet[value >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[value >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
    }
    return text;
}

// Writes the low byte first. Negative values come out in two's complement: -100 is 0xFF9C and is
// stored as 9C FF, so a reader has to take the pair as a signed 16-bit number.
void appendU16(std::vector<unsigned char>& bytes, int value) {
    bytes.push_back(static_cast<unsigned char>(value & 0xff));
    bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

// Path data: a declared path count, then paths given as (lon, lat) pairs in hundredths of a degree.
std::vector<unsigned char> pathBytes(int declaredCount, const std::vector<std::vector<std::pair<int, int>>>& paths) {
    std::vector<unsigned char> bytes;
    // The declared count is written as given and not compared with paths.size(), which lets a test
    // promise more paths than it stores. Each path's own point count is always the true one.
    appendU16(bytes, declaredCount);
    for (const auto& path : paths) {
        appendU16(bytes, static_cast<int>(path.size()));
        for (const auto& [lon, lat] : path) {
            appendU16(bytes, lon);
            appendU16(bytes, lat);
        }
    }
    return bytes;
}

// Counts stored points, so a closed outline contributes its first point twice, once at each end.
std::size_t pointCount(const std::vector<Path>& paths) {
    std::size_t total = 0;
    for (const Path& path : paths)
        total += path.size();
    return total;
}

} // namespace

TEST(WorldMapAtlasData, BuiltInAtlasDecodesToItsPublishedCounts) {
    const auto& land = WorldMapAtlasData::landPolygons();
    // A fatal check, since the iterators from minmax_element below are dereferenced and would be
    // invalid for an empty list.
    ASSERT_EQ(land.size(), 119u);
    EXPECT_EQ(pointCount(land), 4419u);
    const auto [shortestLand, longestLand] =
        std::minmax_element(land.begin(), land.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(shortestLand->size(), 5u);
    EXPECT_EQ(longestLand->size(), 1287u);
    // The start values lie far outside any longitude or latitude, so the first point replaces all
    // four.
    double minLon = 1e9, maxLon = -1e9, minLat = 1e9, maxLat = -1e9;
    for (const Path& path : land) {
        EXPECT_EQ(path.front(), path.back()) << "every land outline is closed";
        for (const GeoPoint& p : path) {
            minLon = std::min(minLon, p.lon);
            maxLon = std::max(maxLon, p.lon);
            minLat = std::min(minLat, p.lat);
            maxLat = std::max(maxLat, p.lat);
        }
    }
    EXPECT_DOUBLE_EQ(minLon, -180);
    EXPECT_DOUBLE_EQ(maxLon, 180);
    EXPECT_DOUBLE_EQ(minLat, -55.61);
    EXPECT_DOUBLE_EQ(maxLat, 83.65);

    const auto& borders = WorldMapAtlasData::borderLines();
    ASSERT_EQ(borders.size(), 333u);
    EXPECT_EQ(pointCount(borders), 2992u);
    const auto [shortestBorder, longestBorder] =
        std::minmax_element(borders.begin(), borders.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    EXPECT_EQ(shortestBorder->size(), 2u);
    EXPECT_EQ(longestBorder->size(), 72u);

    const auto& dots = WorldMapAtlasData::landDots();
    EXPECT_EQ(dots.size(), 1880u);

    // Decoded once: later reads return the same lists.
    EXPECT_EQ(&WorldMapAtlasData::landPolygons(), &land);
    EXPECT_EQ(&WorldMapAtlasData::landDots(), &dots);
}

TEST(WorldMapAtlasData, DotGridPlacesCellCentresRowByRowFromTheNorth) {
    // Cell (0,0), cell (0,1) and the last cell (47,123) set; everything else sea.
    std::vector<unsigned char> bytes(744, 0);
    // Bits are read from the lowest upwards, so 0b11 sets columns 0 and 1 of the first row. In the
    // last byte 0x80 is bit 743 * 8 + 7 = 5951, which is row 47, column 123 (47 * 124 + 123).
    bytes[0] = 0b11;
    bytes[743] = 0x80;
    const auto dots = WorldMapAtlasData::decodeDotGrid(base64(bytes));
    ASSERT_EQ(dots.size(), 3u);
    // A column is 360 / 124 degrees wide, about 2.903, so the first centre lies half of that east
    // of -180. The rows share the 136 degrees from 80 down to -56, 2.833 each, which puts the
    // first centre at 80 - 1.417 = 78.583.
    EXPECT_DOUBLE_EQ(dots[0].lon, -178.5483870967742);
    EXPECT_DOUBLE_EQ(dots[0].lat, 78.58333333333333);
    EXPECT_DOUBLE_EQ(dots[1].lon, -178.5483870967742 + 360.0 / 124);
    EXPECT_DOUBLE_EQ(dots[2].lon, 178.5483870967742);
    EXPECT_DOUBLE_EQ(dots[2].lat, -54.583333333333336);

    // Short data: the cells beyond it are sea, the ones inside still count.
    const std::vector<unsigned char> firstByteOnly = {0xff};
    EXPECT_EQ(WorldMapAtlasData::decodeDotGrid(base64(firstByteOnly)).size(), 8u);
    EXPECT_TRUE(WorldMapAtlasData::decodeDotGrid("").empty());
}

TEST(WorldMapAtlasData, DamagedPathDataKeepsWhatWasReadSoFar) {
    const std::vector<std::pair<int, int>> a = {{100, 200}, {-100, -200}, {100, 200}};
    const std::vector<std::pair<int, int>> b = {{-18000, 8000}, {18000, -5600}};
    const std::vector<std::pair<int, int>> lonely = {{1, 1}};

    // 26 bytes in all: 2 for the path count, 2 + 12 for a with its three points, and 2 + 8 for b
    // with its two. The cuts below are counted from this layout.
    const std::vector<unsigned char> full = pathBytes(2, {a, b});
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> expectedSizes;
    };
    // Removing four bytes takes away b's last point. The one left is too few for a line, so b
    // disappears from the result altogether.
    const std::vector<unsigned char> cutInsideSecondPath(full.begin(), full.end() - 4); // b keeps 1 point
    // Keeps both counts, two whole points of a and one stray byte. Two points are enough for a
    // path, so a survives shortened, and the stray byte is ignored.
    const std::vector<unsigned char> cutInsideFirstPath(full.begin(), full.begin() + 2 + 2 + 8 + 1);
    const std::vector<unsigned char> cutBeforeSecondCount(full.begin(), full.begin() + 2 + 2 + 12 + 1);
    const Case cases[] = {
        {"whole", base64(full), {3, 2}},
        {"count promises more paths than stored", base64(pathBytes(5, {a, b})), {3, 2}},
        {"second path cut after its first point", base64(cutInsideSecondPath), {3}},
        {"first path cut after two points stops there", base64(cutInsideFirstPath), {2}},
        {"one byte where the second count belongs", base64(cutBeforeSecondCount), {3}},
        {"one-point path dropped, later path kept", base64(pathBytes(2, {lonely, b})), {2}},
        {"line breaks and junk between groups",
         [&] {
             std::string text = base64(full);
             // The later position is filled first so that offset 4 still falls between two
             // four-character groups when the second insertion is made.
             text.insert(8, "\n");
             text.insert(4, " *\r\n");
             return text;
         }(),
         {3, 2}},
        {"whole single path", base64(pathBytes(1, {b})), {2}},
        {"the same with one leftover character is not Base64", base64(pathBytes(1, {b})) + "A", {}},
        {"fewer than two bytes", base64({7}), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paths = WorldMapAtlasData::decodePaths(c.text);
        std::vector<std::size_t> sizes;
        for (const Path& path : paths)
            sizes.push_back(path.size());
        EXPECT_EQ(sizes, c.expectedSizes);
    }

    const auto whole = WorldMapAtlasData::decodePaths(base64(full));
    ASSERT_EQ(whole.size(), 2u);
    // Stored hundredths come back as degrees with their sign: (-100, -200) reads as (-1.0, -2.0).
    EXPECT_EQ(whole[0][1], (GeoPoint{-1.0, -2.0}));
    EXPECT_EQ(whole[1][0], (GeoPoint{-180.0, 80.0}));
    EXPECT_EQ(whole[1][1], (GeoPoint{180.0, -56.0}));
}

TEST(WorldMapAtlasData, ConcurrentFirstReadersShareOneDecoding) {
    // Sized before any thread starts and not resized afterwards, so each thread can write its own
    // element without a lock. The elements are read only after every join.
    std::vector<const std::vector<Path>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &WorldMapAtlasData::borderLines(); });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto* list : seen) {
        EXPECT_EQ(list, seen.front());
        EXPECT_EQ(list->size(), 333u);
    }
}

TEST(WorldMapProjection, ProjectsAndClampsToTheMap) {
    const Projection::Rect square{0, 0, 1000, 1000};
    struct Case {
        double lon, lat, x, y;
    };
    // The horizontal position depends on latitude as well: longitude 180 reaches x = 1000 on the
    // equator but only 838 at latitude 80. Input outside the map is clamped first, so latitude 90
    // gives the same point as 80, and (-200, -70) the same as (-180, -56).
    const Case cases[] = {
        {0, 0, 500, 586.9712664654799},       {-180, 0, 0, 586.9712664654799}, {180, 0, 1000, 586.9712664654799},
        {180, 80, 838.1582843978806, 0},      {180, 90, 838.1582843978806, 0}, {-180, -56, 78.47994760570208, 1000},
        {-200, -70, 78.47994760570208, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lon) + ", " + std::to_string(c.lat));
        const auto point = Projection::project(c.lon, c.lat, square);
        EXPECT_DOUBLE_EQ(point.x, c.x);
        EXPECT_DOUBLE_EQ(point.y, c.y);
    }
    // The rectangle's origin and size carry through; north is at the smallest y.
    const auto shifted = Projection::project(0, 0, {100, -50, 2000, 500});
    EXPECT_NEAR(shifted.x, 100 + 1000, 1e-9);
    EXPECT_NEAR(shifted.y, -50 + 0.5869712664654799 * 500, 1e-9);
    EXPECT_NEAR(Projection::project(0, 80, square).y, 0, 1e-9);
}

TEST(WorldMapProjection, MapRectFitsCentresZoomsAndPans) {
    struct Case {
        const char* name;
        Projection::Size view;
        double padding, zoom;
        Projection::Size pan;
        Projection::Rect expected;
    };
    const double a = Projection::naturalAspectRatio;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the first row the padding leaves 960 by 360. That is wider than the map's ratio of about
    // 2.309, so the height of 360 decides, the width becomes 831.2, and x = (1000 - 831.2) / 2 =
    // 84.4. Zoom 2 doubles the size around the same centre, which makes the origin negative. When
    // the padding exceeds the view, the result is the same as with no padding.
    const Case cases[] = {
        {"wide view, height binds", {1000, 400}, 20, 1, {0, 0}, {84.40154156085981, 20, 831.1969168782804, 360}},
        {"zoom 2", {1000, 400}, 20, 2, {0, 0}, {-331.1969168782804, -160, 1662.3938337565608, 720}},
        {"zoom below 1 counts as 1", {1000, 400}, 20, 0.5, {0, 0}, {84.40154156085981, 20, 831.1969168782804, 360}},
        {"zoom not a number counts as 1",
         {1000, 400},
         20,
         nan,
         {0, 0},
         {84.40154156085981, 20, 831.1969168782804, 360}},
        {"pan shifts the origin", {1000, 400}, 20, 1, {15, -7}, {99.40154156085981, 13, 831.1969168782804, 360}},
        {"tall view, width binds", {500, 1000}, 0, 1, {0, 0}, {0, 500 - 250 / a, 500, 500 / a}},
        {"padding larger than the view", {10, 10}, 20, 1, {0, 0}, {0, 5 - 5 / a, 10, 10 / a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rect = Projection::mapRect(c.view, c.padding, c.zoom, c.pan);
        EXPECT_DOUBLE_EQ(rect.x, c.expected.x);
        EXPECT_DOUBLE_EQ(rect.y, c.expected.y);
        EXPECT_DOUBLE_EQ(rect.width, c.expected.width);
        EXPECT_DOUBLE_EQ(rect.height, c.expected.height);
    }
}

TEST(WorldMapProjection, FrameOutlineRunsRoundTheMapOnce) {
    // Each of the four edges gives 32 points and leaves out its end corner, because the next edge
    // starts there. The outline runs north along the west side, east along the top, south, then
    // back west. It is not closed: the last point stops one step of 360 / 32 = 11.25 degrees short
    // of the first.
    const auto outline = Projection::globeBoundaryPoints(32);
    ASSERT_EQ(outline.size(), 128u);
    EXPECT_EQ(outline.front(), (GeoPoint{-180, -56}));
    EXPECT_EQ(outline[32], (GeoPoint{-180, 80}));
    EXPECT_EQ(outline[64], (GeoPoint{180, 80}));
    EXPECT_EQ(outline[96], (GeoPoint{180, -56}));
    EXPECT_EQ(outline.back(), (GeoPoint{-168.75, -56}));

    const std::vector<GeoPoint> corners = {{-180, -56}, {-180, 80}, {180, 80}, {180, -56}};
    // Step counts below 1 act as 1, leaving just the corners.
    EXPECT_EQ(Projection::globeBoundaryPoints(1), corners);
    EXPECT_EQ(Projection::globeBoundaryPoints(0), corners);
    EXPECT_EQ(Projection::globeBoundaryPoints(-3), corners);
}

TEST(WorldMapProjection, GeodesicSplitsWhereItCrossesTheDateLine) {
    // 20 degrees in 32 steps is 0.625 per step, so point 16 falls on 180 and point 17 on -179.375.
    // The 33 points are divided as 17 and 16, with none added or repeated at the split, which
    // keeps a line from being drawn back across the whole map.
    const auto crossing = Projection::geodesicSegments({170, 0}, {-170, 0}, 32);
    ASSERT_EQ(crossing.size(), 2u);
    ASSERT_EQ(crossing[0].size(), 17u);
    ASSERT_EQ(crossing[1].size(), 16u);
    EXPECT_NEAR(crossing[0].front().lon, 170, 1e-9);
    EXPECT_NEAR(crossing[0].back().lon, 180, 1e-9);
    EXPECT_NEAR(crossing[1].front().lon, -179.375, 1e-9);
    EXPECT_NEAR(crossing[1].back().lon, -170, 1e-9);

    // The short way round from Istanbul to Tokyo does not cross the date line: one segment, latitudes on the map.
    const auto eastward = Projection::geodesicSegments({28.98, 41.01}, {139.69, 35.68}, 32);
    ASSERT_EQ(eastward.size(), 1u);
    EXPECT_EQ(eastward[0].size(), 33u);
    EXPECT_NEAR(eastward[0].back().lon, 139.69, 1e-9);
    // A polar route is clamped to the map's northern edge rather than leaving it.
    for (const auto& segment : Projection::geodesicSegments({-120, 70}, {60, 70}, 32)) {
        for (const GeoPoint& p : segment)
            EXPECT_LE(p.lat, 80.0);
    }

    const GeoPoint same{12.5, 41.9};
    const std::vector<std::vector<GeoPoint>> twoPoints = {{same, same}};
    EXPECT_EQ(Projection::geodesicSegments(same, same, 32), twoPoints);
    // Equal end points are handled before the step count is looked at, so even 0 steps gives two
    // points. For distinct ends a count below 1 gives an empty list.
    EXPECT_EQ(Projection::geodesicSegments(same, same, 0), twoPoints);
    EXPECT_TRUE(Projection::geodesicSegments({0, 0}, {10, 0}, 0).empty());
    EXPECT_TRUE(Projection::geodesicSegments({0, 0}, {10, 0}, -4).empty());
}

TEST(WorldMapProjection, SampleGeodesicClampsItsFraction) {
    const GeoPoint from{28.98, 41.01};
    const GeoPoint to{-74.01, 40.71};
    // End points are compared with a tolerance because the calculation may round them. The
    // clamping checks below can be exact, since both sides should go through the same arithmetic.
    const auto near = [](const GeoPoint& a, const GeoPoint& b) {
        return std::abs(a.lon - b.lon) < 1e-9 && std::abs(a.lat - b.lat) < 1e-9;
    };
    EXPECT_TRUE(near(Projection::sampleGeodesic(from, to, 0), from));
    EXPECT_TRUE(near(Projection::sampleGeodesic(from, to, 1), to));
    EXPECT_EQ(Projection::sampleGeodesic(from, to, 1.5), Projection::sampleGeodesic(from, to, 1));
    EXPECT_EQ(Projection::sampleGeodesic(from, to, -2), Projection::sampleGeodesic(from, to, 0));
    // A fraction that is not a number counts as 1, the end of the route, and not as 0.
    EXPECT_EQ(Projection::sampleGeodesic(from, to, std::numeric_limits<double>::quiet_NaN()),
              Projection::sampleGeodesic(from, to, 1));
    // The halfway point matches the middle of a 2-step arc.
    const auto halves = Projection::geodesicSegments(from, to, 2);
    ASSERT_EQ(halves.size(), 1u);
    EXPECT_TRUE(near(Projection::sampleGeodesic(from, to, 0.5), halves[0][1]));
    // Points closer than the threshold give `from` unchanged.
    EXPECT_EQ(Projection::sampleGeodesic(from, {28.98 + 1e-5, 41.01}, 1), from);
}

TEST(WorldMapProjection, LocalOriginFromTheTimeZone) {
    struct Case {
        const char* identifier;
        Projection::LocalOrigin expected;
    };
    // The city need not be the one in the identifier, as Los Angeles and Kolkata show. Letter case
    // and a leading "posix/" make no difference to the match.
    const Case cases[] = {
        {"Europe/Istanbul", {"Istanbul", 28.98, 41.01}}, {"America/Los_Angeles", {"San Francisco", -122.42, 37.77}},
        {"Asia/Kolkata", {"Mumbai", 72.88, 19.08}},      {"America/Sao_Paulo", {"São Paulo", -46.63, -23.55}},
        {"EUROPE/LONDON", {"London", -0.13, 51.51}},     {"posix/Europe/Rome", {"Rome", 12.5, 41.9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(Projection::localOrigin(c.identifier), c.expected);
    }

    // Without a city the place follows the system's current offset, not the identifier.
    struct Fallback {
        const char* systemZone;
        double lon;
    };
    // The longitude is 15 degrees per hour of offset, limited to 165 either way: 3 h gives 45,
    // while +14 h would give 210 and is cut to 165. The sign in Etc names is reversed, so GMT-3
    // lies east of UTC. Latitude is fixed at 40.
    const Fallback fallbacks[] = {
        {"UTC", 0},
        {"Etc/GMT-3", 45},           // three hours east of UTC
        {"Etc/GMT+5", -75},          // five hours west
        {"Pacific/Kiritimati", 165}, // +14 h, clamped
        {"Etc/GMT+12", -165},        // -12 h, clamped
    };
    for (const Fallback& f : fallbacks) {
        SCOPED_TRACE(f.systemZone);
        const TestSupport::ScopedTimeZone zone(f.systemZone);
        // All three identifiers must give the same place under one system zone. "Etc/GMT+5" yields
        // 45 and not -75 while the system is set to "Etc/GMT-3".
        for (const char* identifier : {"UTC", "Etc/GMT+5", "Asia/Kathmandu"}) {
            EXPECT_EQ(Projection::localOrigin(identifier), (Projection::LocalOrigin{"This Computer", f.lon, 40}));
        }
    }
}

TEST(WorldMapProjection, CurrentTimeZoneIdentifierPrefersTZ) {
    {
        const TestSupport::ScopedTimeZone zone("Asia/Tokyo");
        EXPECT_EQ(Projection::currentTimeZoneIdentifier(), "Asia/Tokyo");
        EXPECT_EQ(Projection::localOrigin(Projection::currentTimeZoneIdentifier()).cityName, "Tokyo");
    }
    {
        // The leading colon and the path up to the zone database are dropped, leaving only the
        // zone's name.
        const TestSupport::ScopedTimeZone zone(":/usr/share/zoneinfo/Europe/Berlin");
        EXPECT_EQ(Projection::currentTimeZoneIdentifier(), "Europe/Berlin");
    }
    {
        // A zone file elsewhere that links into the zone database names the zone it links to.
        const TestSupport::TemporaryDirectory folder;
        // The link's own name says nothing about a zone, so "Asia/Seoul" can only come from
        // following it to its target.
        const auto link = folder.path() / "localtime";
        std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Seoul", link);
        const TestSupport::ScopedTimeZone zone(link.c_str());
        EXPECT_EQ(Projection::currentTimeZoneIdentifier(), "Asia/Seoul");
        EXPECT_EQ(Projection::localOrigin(Projection::currentTimeZoneIdentifier()).cityName, "Seoul");
    }
}
