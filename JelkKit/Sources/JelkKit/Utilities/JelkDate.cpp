/*
 * Converts between microsecond time points and ISO 8601 text in UTC. Both writers share one
 * formatter, which splits a time point into a calendar day and a time of day. The reader goes the
 * other way: a cursor moves through the text field by field, the fields are checked against the
 * calendar, and the offset is subtracted to reach UTC.
 */
#include "JelkKit/Utilities/JelkDate.h"

#include <array>
#include <cstdio>

namespace jelk {
TimePoint systemNow() {
    return std::chrono::floor<TimePoint::duration>(std::chrono::system_clock::now());
}

TimePoint latestDate() {
    using namespace std::chrono;
    return sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59};
}
} // namespace jelk

namespace {

using namespace std::chrono;

std::string format(jelk::TimePoint date, bool milliseconds) {
    // Floor rather than truncation towards zero, here and for the days: half a second before 1970
    // becomes 1969-12-31 23:59:59.500, where truncation would leave a negative time of day.
    const auto millis = floor<std::chrono::milliseconds>(date);
    const auto days = floor<std::chrono::days>(millis);
    const year_month_day ymd{days};
    const hh_mm_ss<std::chrono::milliseconds> time{millis - days};
    std::array<char, 40> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02ld:%02ld:%02lld", int(ymd.year()),
                                     unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()),
                                     long(time.minutes().count()), static_cast<long long>(time.seconds().count()));
    std::string text(buffer.data(), static_cast<size_t>(length));
    if (milliseconds) {
        std::snprintf(buffer.data(), buffer.size(), ".%03lld", static_cast<long long>(time.subseconds().count()));
        text += buffer.data();
    }
    return text + "Z";
}

// Reads exactly `count` digits and moves `position` past them. On failure the position stays where
// it was, but `value` may already hold part of the number.
bool readDigits(std::string_view text, size_t& position, size_t count, int& value) {
    if (position + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool expect(std::string_view text, size_t& position, char c) {
    if (position < text.size() && text[position] == c) {
        ++position;
        return true;
    }
    return false;
}

} // namespace

std::string jelkISO8601String(jelk::TimePoint date) {
    return format(date, false);
}

std::string jelkISO8601StringWithMilliseconds(jelk::TimePoint date) {
    return format(date, true);
}

std::optional<jelk::TimePoint> jelkParseISO8601(std::string_view text, bool allowFractionalSeconds) {
    size_t p = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!readDigits(text, p, 4, y) || !expect(text, p, '-') || !readDigits(text, p, 2, mo) || !expect(text, p, '-') ||
        !readDigits(text, p, 2, d) || !expect(text, p, 'T') || !readDigits(text, p, 2, h) || !expect(text, p, ':') ||
        !readDigits(text, p, 2, mi) || !expect(text, p, ':') || !readDigits(text, p, 2, s)) {
        return std::nullopt;
    }
    nanoseconds fraction{0};
    if (p < text.size() && text[p] == '.') {
        if (!allowFractionalSeconds) {
            return std::nullopt;
        }
        ++p;
        size_t digits = 0;
        long long value = 0;
        // Digits after the ninth are passed over without being counted, so a long fraction cannot
        // overflow `value`.
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            if (digits < 9) {
                value = value * 10 + (text[p] - '0');
                ++digits;
            }
            ++p;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales the fraction to nanoseconds: ".25" arrives as 25 with two digits, and seven more
        // factors of ten make it 250000000.
        for (size_t i = digits; i < 9; ++i) {
            value *= 10;
        }
        fraction = nanoseconds{value};
    }
    minutes offset{0};
    if (expect(text, p, 'Z')) {
        // UTC
    } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const int sign = text[p] == '-' ? -1 : 1;
        ++p;
        int oh = 0, om = 0;
        if (!readDigits(text, p, 2, oh) || !expect(text, p, ':') || !readDigits(text, p, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The offset says how far local time is ahead of UTC, so it is subtracted below:
        // 10:00:00+02:00 has an offset of 120 minutes and becomes 08:00:00Z.
        offset = minutes{sign * (oh * 60 + om)};
    } else {
        return std::nullopt;
    }
    if (p != text.size()) {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // The digit counts alone would let through 30 February or hour 24; ok() knows the month
    // lengths and leap years. A leap second written as 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    // Whole seconds and the fraction are added in the kit's unit: a nanosecond time point ends in 2262.
    const jelk::TimePoint point = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - offset;
    // Anything finer than a microsecond is dropped: ".1234567" adds 123456 microseconds.
    return point + floor<jelk::TimePoint::duration>(fraction);
}

jelk::TimePoint jelkTruncatedToSeconds(jelk::TimePoint date) {
    // The floor does the rounding; the cast back to microseconds is exact.
    return time_point_cast<jelk::TimePoint::duration>(floor<seconds>(date));
}
