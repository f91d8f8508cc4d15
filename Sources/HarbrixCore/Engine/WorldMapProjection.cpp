/*
 * Turns longitude and latitude into view positions and works out where the map itself lies in a
 * view. The projection clamps its input, evaluates two polynomials and scales the result into the
 * rectangle that mapRect fits. Great-circle work goes through unit vectors: both endpoints become
 * vectors, the angle between them gives blending weights, and the blend is turned back into
 * degrees. The user's place is found apart from that, by matching a time-zone identifier against a
 * city table, with the system's UTC offset as the fallback. No state is kept between calls, but
 * the time-zone functions read the environment and system files.
 */
#include "HarbrixCore/Engine/WorldMapProjection.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>

namespace WorldMapProjection {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double maxLatRadians = 1.3962634015954636; // 80°
// The polynomial x at longitude 180 on the equator, 0.8707·π, where the map is widest. Adding it
// moves the western edge to 0.
constexpr double rawXHalfWidth = 2.735384723480633;
constexpr double rawXWidth = 5.470769446961266;
// Minus the polynomial y at latitude -56, so adding it puts the southern edge at 0. This and
// rawYHeight, the y span from -56 to 80, must be recomputed if the latitude limits or the
// coefficients change.
constexpr double rawYSouth = 0.9786496736112343;
constexpr double rawYHeight = 2.369446951635486;
// In radians. Below this angle the sine that the blending weights are divided by is too close to
// zero to be useful.
constexpr double nearlyEqualAngle = 0.0001;

struct Vector3 {
    double x;
    double y;
    double z;
};

// The x axis passes through longitude 0 on the equator and z through the north pole: (90, 0)
// becomes about (0, 1, 0).
Vector3 unitVector(const GeoPoint& point) {
    const double lambda = point.lon * pi / 180;
    const double phi = point.lat * pi / 180;
    return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

double centralAngle(const Vector3& a, const Vector3& b) {
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    // Rounding can push the dot product of two equal directions just past 1, where acos would give
    // not a number.
    return std::acos(std::clamp(dot, -1.0, 1.0));
}

// The point at weights a and b of the two unit vectors, latitude clamped to the map.
GeoPoint interpolated(const Vector3& first, const Vector3& second, double a, double b) {
    const double x = a * first.x + b * second.x;
    const double y = a * first.y + b * second.y;
    const double z = a * first.z + b * second.z;
    // atan2 depends on the ratio of its arguments, so the blended vector need not have length 1.
    // Longitudes come out within -180…180, which is why an arc can jump at the 180° meridian.
    const double lon = std::atan2(y, x) * 180 / pi;
    const double lat = std::atan2(z, std::sqrt(x * x + y * y)) * 180 / pi;
    return {lon, std::clamp(lat, minLat, maxLat)};
}

// The key is searched for in a lower-cased identifier, so it must be lower case itself. The name
// is what the user sees and may be another city of the zone: "los_angeles" gives San Francisco.
struct City {
    std::string_view key;
    std::string_view name;
    double lon;
    double lat;
};

constexpr City cities[] = {
    {"istanbul", "Istanbul", 28.98, 41.01},     {"london", "London", -0.13, 51.51},
    {"berlin", "Berlin", 13.4, 52.52},          {"paris", "Paris", 2.35, 48.86},
    {"amsterdam", "Amsterdam", 4.9, 52.37},     {"zurich", "Zurich", 8.54, 47.37},
    {"madrid", "Madrid", -3.7, 40.42},          {"rome", "Rome", 12.5, 41.9},
    {"stockholm", "Stockholm", 18.07, 59.33},   {"warsaw", "Warsaw", 21.01, 52.23},
    {"dublin", "Dublin", -6.26, 53.35},         {"moscow", "Moscow", 37.62, 55.75},
    {"new_york", "New York", -74.01, 40.71},    {"chicago", "Chicago", -87.63, 41.88},
    {"denver", "Denver", -104.99, 39.74},       {"los_angeles", "San Francisco", -122.42, 37.77},
    {"toronto", "Toronto", -79.38, 43.65},      {"vancouver", "Vancouver", -123.12, 49.28},
    {"sao_paulo", "São Paulo", -46.63, -23.55}, {"dubai", "Dubai", 55.27, 25.2},
    {"kolkata", "Mumbai", 72.88, 19.08},        {"singapore", "Singapore", 103.82, 1.35},
    {"seoul", "Seoul", 126.98, 37.57},          {"tokyo", "Tokyo", 139.69, 35.68},
    {"shanghai", "Shanghai", 121.47, 31.23},    {"sydney", "Sydney", 151.21, -33.87},
    {"auckland", "Auckland", 174.76, -36.85},
};

// Seconds east of UTC of the system's time zone at this moment. tzset() re-reads TZ (else /etc/localtime), so a
// change of either is seen by the next call.
long currentUTCOffsetSeconds() {
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion counts as UTC.
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    // Includes daylight saving time when it is in force at that moment.
    return local.tm_gmtoff;
}

// "…/zoneinfo/Europe/Istanbul" → "Europe/Istanbul"; anything else unchanged.
std::string zoneNameFromPath(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = path.rfind(marker);
    if (at == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(at + marker.size()));
}

} // namespace

Point project(double lon, double lat, const Rect& in) {
    const double lambda = lon >= 180 ? pi : std::max(lon, -180.0) * pi / 180;
    const double phi = lat >= 80 ? maxLatRadians : std::max(lat, -56.0) * pi / 180;

    const double phi2 = phi * phi;
    const double phi4 = phi2 * phi2;
    const double phi6 = phi2 * phi4;
    const double phi8 = phi4 * phi4;
    const double phi10 = phi2 * phi8;
    const double phi12 = phi2 * phi10;

    // Both polynomials use even powers inside the brackets, so the map is symmetric about the
    // equator and the central meridian before the latitude limits cut it.
    const double x = lambda * (0.8707 - 0.131979 * phi2 - 0.013791 * phi4 + 0.003971 * phi10 - 0.001529 * phi12);
    const double y = phi * (1.007226 + 0.015085 * phi2 - 0.044475 * phi4 + 0.028874 * phi6 - 0.005916 * phi8);

    const double u = (x + rawXHalfWidth) / rawXWidth;
    // The negative divisor plus 1 turns the axis over: latitude 80 gives 0 and -56 gives 1. The
    // equator gives 1 - 0.97865 / 2.36945, about 0.587, so it lies below the middle.
    const double v = (y + rawYSouth) / -rawYHeight + 1;
    return {in.minX() + u * in.width, in.minY() + v * in.height};
}

Rect mapRect(const Size& in, double padding, double zoom, const Size& panOffset) {
    // The floor of 10 keeps both sides positive when the padding exceeds the view, so the ratio
    // below stays meaningful.
    const double paddedWidth = std::max(in.width - 2 * padding, 10.0);
    const double paddedHeight = std::max(in.height - 2 * padding, 10.0);

    double width = paddedWidth;
    double height = paddedWidth / naturalAspectRatio;
    // A view wider than the map is limited by its height: 1000 by 300 without padding gives a map
    // about 692.7 by 300, starting at x 153.7.
    if (paddedWidth / paddedHeight > naturalAspectRatio) {
        width = paddedHeight * naturalAspectRatio;
        height = paddedHeight;
    }
    if (zoom >= 1) {
        width *= zoom;
        height *= zoom;
    }
    // A map zoomed beyond the view gets a negative offset here and overflows equally on both sides
    // before the pan is added.
    return {panOffset.width + (in.width - width) * 0.5, panOffset.height + (in.height - height) * 0.5, width, height};
}

std::vector<GeoPoint> globeBoundaryPoints(int stepsPerSide) {
    const int n = std::max(stepsPerSide, 1);
    std::vector<GeoPoint> points;
    points.reserve(4 * static_cast<std::size_t>(n));
    // Up the western edge with both corners, then along the north, down the east and back along
    // the south. Later loops start at 1 and the last stops before n, so no corner is repeated: (n
    // + 1) + n + n + (n - 1) = 4n.
    for (int i = 0; i <= n; ++i)
        points.push_back({-180, i * 136.0 / n - 56});
    for (int k = 1; k <= n; ++k)
        points.push_back({k * 360.0 / n - 180, 80});
    for (int k = 1; k <= n; ++k)
        points.push_back({180, k * -136.0 / n + 80});
    for (int k = 1; k < n; ++k)
        points.push_back({k * -360.0 / n + 180, -56});
    return points;
}

std::vector<std::vector<GeoPoint>> geodesicSegments(const GeoPoint& from, const GeoPoint& to, int steps) {
    const Vector3 first = unitVector(from);
    const Vector3 second = unitVector(to);
    const double angle = centralAngle(first, second);
    if (angle < nearlyEqualAngle)
        return {{from, to}};
    if (steps < 1)
        return {};

    std::vector<std::vector<GeoPoint>> segments;
    std::vector<GeoPoint> current;
    const double sinAngle = std::sin(angle);
    for (int i = 0; i <= steps; ++i) {
        const double s = static_cast<double>(i) / steps;
        const GeoPoint point =
            interpolated(first, second, std::sin(angle * (1 - s)) / sinAngle, std::sin(angle * s) / sinAngle);
        // Neighbouring points at 179 and -179 differ by 358, which marks a wrap and not a real
        // move. The piece so far is closed there, and a piece of one point is dropped since it
        // draws no line.
        if (!current.empty() && std::abs(point.lon - current.back().lon) > 170) {
            if (current.size() >= 2)
                segments.push_back(std::move(current));
            // Also brings the moved-from vector back to a known empty state before it is reused.
            current.clear();
        }
        current.push_back(point);
    }
    if (current.size() >= 2)
        segments.push_back(std::move(current));
    return segments;
}

GeoPoint sampleGeodesic(const GeoPoint& from, const GeoPoint& to, double t) {
    const Vector3 first = unitVector(from);
    const Vector3 second = unitVector(to);
    const double angle = centralAngle(first, second);
    // Written as a negation so that an angle that is not a number also returns the start point.
    if (!(angle > nearlyEqualAngle))
        return from;
    // clamp would let a value that is not a number through, so it is tested first.
    const double fraction = std::isnan(t) ? 1.0 : std::clamp(t, 0.0, 1.0);
    const double sinAngle = std::sin(angle);
    return interpolated(first, second, std::sin((1 - fraction) * angle) / sinAngle,
                        std::sin(fraction * angle) / sinAngle);
}

LocalOrigin localOrigin(std::string_view timeZoneIdentifier) {
    const std::string identifier = jelkLowercased(timeZoneIdentifier);
    for (const City& city : cities) {
        if (identifier.find(city.key) != std::string::npos)
            return {std::string(city.name), city.lon, city.lat};
    }
    // An offset of 10800 seconds is 3 hours and gives longitude 45; 13 hours would give 195 and is
    // clamped to 165.
    const double lon = static_cast<double>(currentUTCOffsetSeconds()) / 3600 * 15;
    return {"This Computer", std::clamp(lon, -165.0, 165.0), 40};
}

std::string currentTimeZoneIdentifier() {
    // The zone a time-zone file stands for: its own path or its link target under a zoneinfo folder.
    const auto zoneOfFile = [](const std::string& file) -> std::optional<std::string> {
        // A changed name means the zoneinfo marker was in the path, so the link need not be read.
        if (const std::string name = zoneNameFromPath(file); name != file)
            return name;
        std::error_code error;
        // Reads one link level and does not resolve it, so a relative target works as long as it
        // contains the zoneinfo folder. A plain or missing file sets the error.
        const std::filesystem::path target = std::filesystem::read_symlink(file, error);
        if (error)
            return std::nullopt;
        if (const std::string name = zoneNameFromPath(target.string()); name != target.string())
            return name;
        return std::nullopt;
    };

    // An empty TZ is treated like an unset one. A leading colon is dropped, and an absolute path
    // that names no zone falls through to /etc/localtime.
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string value = tz;
        if (value.front() == ':')
            value.erase(0, 1);
        if (!value.empty() && value.front() == '/') {
            if (const auto zone = zoneOfFile(value))
                return *zone;
        } else if (!value.empty()) {
            // Passed on as it stands, without checking that such a zone exists.
            return value;
        }
    }
    if (const auto zone = zoneOfFile("/etc/localtime"))
        return *zone;
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line)) {
        const std::string name = jelkTrimmed(line);
        if (!name.empty())
            return name;
    }
    return "UTC";
}

} // namespace WorldMapProjection
