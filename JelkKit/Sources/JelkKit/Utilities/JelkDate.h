#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace jelk {

// Every date the system stores or shows is a point on the system clock, counted in microseconds since 1970 in 64
// bits: every year from 0001 to 9999 fits (the clock's own nanosecond points end in 2262, which would turn a rule
// that expires in 2300 into one that expired long ago).
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// 9999-12-31T23:59:59Z: the latest date the stored text form can hold. Computed dates saturate here.
TimePoint latestDate();

// Clocks are injected wherever a result depends on "now"; production code uses systemClock().
using Clock = TimePoint (*)();
TimePoint systemNow();

} // namespace jelk

// ISO 8601 internet date-time in UTC, whole seconds: "2026-03-01T08:15:00Z". A fraction of a second is dropped.
std::string jelkISO8601String(jelk::TimePoint date);

// The same with three digits of milliseconds: "2026-03-01T08:15:00.123Z".
std::string jelkISO8601StringWithMilliseconds(jelk::TimePoint date);

// Reads ISO 8601 internet date-time text (years 0000 to 9999): "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a
// "+hh:mm"/"-hh:mm" offset. Fractional seconds are accepted only when allowFractionalSeconds is set (the strict form of
// stored files rejects them). Returns nothing for any other text, an out-of-range field, or trailing characters.
std::optional<jelk::TimePoint> jelkParseISO8601(std::string_view text, bool allowFractionalSeconds = false);

// Drops the fraction of a second (towards the past), as every save does.
jelk::TimePoint jelkTruncatedToSeconds(jelk::TimePoint date);
