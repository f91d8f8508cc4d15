#pragma once

#include "HarbrixCore/Engine/WorldMapAtlasData.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The world map's fixed polynomial projection, the fitting of the map into a view, the frame outline, great-circle
// arcs, and the user's own place on the map. Pure functions, callable from any thread.
namespace WorldMapProjection {

using WorldMapAtlasData::GeoPoint;

// View geometry in the view's own coordinates; y grows downwards (north is at minY).
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct LocalOrigin {
    std::string cityName;
    GeoPoint point;

    LocalOrigin(std::string cityName_, double lon, double lat) : cityName(std::move(cityName_)), point{lon, lat} {}
    friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};

inline constexpr double minLat = -56.0;
inline constexpr double maxLat = 80.0;
// Width over height of the projected map (5.470769446961266 / 2.369446951635486).
inline constexpr double naturalAspectRatio = 2.30888032466189;

// The point of (lon, lat) in `in`; latitudes are clamped to -56…80 and longitudes to -180…180. No allocation.
Point project(double lon, double lat, const Rect& in);

// The rectangle the map occupies in a view of the given size: fitted inside the padding at the natural aspect
// ratio, scaled by the zoom (below 1 or not a number counts as 1), centred in the whole view and shifted by the pan.
Rect mapRect(const Size& in, double padding, double zoom, const Size& panOffset);

// The map frame as 4·stepsPerSide geographic points, anticlockwise from the south-west corner, not closed.
// A stepsPerSide below 1 counts as 1 (the four corners).
std::vector<GeoPoint> globeBoundaryPoints(int stepsPerSide);

// The great circle from `from` to `to` in `steps` steps, split where it jumps over the 180° meridian (longitude
// change above 170°). Two points closer than 0.0001 radians give one segment of the two points themselves;
// otherwise a steps below 1 gives no segment.
std::vector<std::vector<GeoPoint>> geodesicSegments(const GeoPoint& from, const GeoPoint& to, int steps);

// The point at fraction t (clamped to 0…1; not a number counts as 1) of the great circle from `from` to `to`.
GeoPoint sampleGeodesic(const GeoPoint& from, const GeoPoint& to, double t);

// The user's place for a time-zone identifier: the first of 27 built-in cities whose key occurs in the lower-cased
// identifier; otherwise "This Computer" at latitude 40 and at the longitude of the system's current UTC offset
// (15° an hour, clamped to -165…165). The fallback follows the system's time zone (TZ, else /etc/localtime), not
// the identifier.
LocalOrigin localOrigin(std::string_view timeZoneIdentifier);

// The identifier of the system's current time zone ("Europe/Istanbul"): from TZ when it is set, else from the
// target of /etc/localtime, else /etc/timezone; "UTC" when none of them names a zone.
std::string currentTimeZoneIdentifier();

} // namespace WorldMapProjection
