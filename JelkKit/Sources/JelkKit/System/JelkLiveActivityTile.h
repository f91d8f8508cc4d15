#pragma once

#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small card a suite application publishes about what it is doing right now. One tile per application: its
// identity is the application's raw name. Follows the rules of the live-status records (JelkSuiteLiveStatus.h),
// except that `app` comes before `timestamp` and `senderPID`. The texts come from another process: views show
// them as plain text.
struct JelkLiveActivityTile {
    enum class Tone { neutral, active, success, warning, danger };

    JelkSuiteApp app{};
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::string titleEN;
    std::string titleTR;
    std::string primaryMetric; // already formatted for display
    std::optional<std::string> secondaryMetric;
    std::optional<double> progress; // 0…1 when built by make
    std::string symbolName;
    Tone tone = Tone::neutral;
    std::int64_t priority = 0; // higher first

    // A given progress is held to 0…1 (NaN becomes 0); an absent symbol name takes the application's own symbol.
    // Everything else is stored as given.
    static JelkLiveActivityTile make(JelkSuiteApp app, jelk::TimePoint timestamp, std::int32_t senderPID,
                                     std::string titleEN, std::string titleTR, std::string primaryMetric,
                                     std::optional<std::string> secondaryMetric, std::optional<double> progress,
                                     std::optional<std::string> symbolName, Tone tone, std::int64_t priority);

    // The application's raw name ("Velloran").
    std::string id() const;
    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;

    bool operator==(const JelkLiveActivityTile&) const = default;
};

// The case name ("warning"); fromRawValue matches the five names exactly.
std::string rawValue(JelkLiveActivityTile::Tone tone);
std::optional<JelkLiveActivityTile::Tone> liveActivityToneFromRawValue(std::string_view text);

// Higher priority first; at equal priority the newer tile first; ties keep their order.
void jelkSortLiveTiles(std::vector<JelkLiveActivityTile>& tiles);

// "app" holds the application's raw name and "tone" the tone's raw value; "secondaryMetric" and "progress" are
// left out when absent. Decoding throws JelkDecodingError, including for an unknown application or tone.
void to_json(nlohmann::json& json, const JelkLiveActivityTile& tile);
void from_json(const nlohmann::json& json, JelkLiveActivityTile& tile);
