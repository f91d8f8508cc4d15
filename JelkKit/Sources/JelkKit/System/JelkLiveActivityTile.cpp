/*
 * Builds, sorts and serialises live activity tiles, and maps tones to and from their text.
 * Encoding and decoding share one field table, so a member added there travels both ways, while
 * application and tone pass through their own text conversions in to_json and from_json. The two
 * tone conversions likewise share a single name table. Decoding fills the members directly and
 * does not go through make(), so the defaults and limits applied there concern only tiles built in
 * this process.
 */
#include "JelkKit/System/JelkLiveActivityTile.h"

#include "JelkKit/System/JelkSuiteLiveStatus.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

using JelkJSON::field;
using Tone = JelkLiveActivityTile::Tone;

namespace {

// A new Tone needs a row here and a larger array size. A tone without a row would encode as empty
// text, which from_json then rejects.
constexpr std::array<std::pair<Tone, std::string_view>, 5> toneNames = {{
    {Tone::neutral, "neutral"},
    {Tone::active, "active"},
    {Tone::success, "success"},
    {Tone::warning, "warning"},
    {Tone::danger, "danger"},
}};

// "app" and "tone" are read by hand (their names must match a case exactly); the rest through the table.
constexpr auto tileFields = std::tuple{
    field("timestamp", &JelkLiveActivityTile::timestamp),
    field("senderPID", &JelkLiveActivityTile::senderPID),
    field("titleEN", &JelkLiveActivityTile::titleEN),
    field("titleTR", &JelkLiveActivityTile::titleTR),
    field("primaryMetric", &JelkLiveActivityTile::primaryMetric),
    field("secondaryMetric", &JelkLiveActivityTile::secondaryMetric),
    field("progress", &JelkLiveActivityTile::progress),
    field("symbolName", &JelkLiveActivityTile::symbolName),
    field("priority", &JelkLiveActivityTile::priority),
};

} // namespace

JelkLiveActivityTile JelkLiveActivityTile::make(JelkSuiteApp app, jelk::TimePoint timestamp, std::int32_t senderPID,
                                                std::string titleEN, std::string titleTR, std::string primaryMetric,
                                                std::optional<std::string> secondaryMetric,
                                                std::optional<double> progress, std::optional<std::string> symbolName,
                                                Tone tone, std::int64_t priority) {
    // The comparison is written so that NaN fails it and falls to 0: 1.7 becomes 1, -0.2 becomes 0
    // and 0.4 stays. An absent progress stays absent.
    if (progress) {
        *progress = std::min(*progress >= 0 ? *progress : 0.0, 1.0);
    }
    // This is aggregate initialisation, so the values must follow the order in which the header
    // declares the members.
    return {app,
            timestamp,
            senderPID,
            std::move(titleEN),
            std::move(titleTR),
            std::move(primaryMetric),
            std::move(secondaryMetric),
            progress,
            symbolName ? std::move(*symbolName) : JelkSuiteApps::symbolName(app),
            tone,
            priority};
}

std::string JelkLiveActivityTile::id() const {
    return JelkSuiteApps::rawValue(app);
}

bool JelkLiveActivityTile::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

std::string rawValue(Tone tone) {
    for (const auto& [value, name] : toneNames) {
        if (value == tone) {
            return std::string(name);
        }
    }
    return {};
}

std::optional<Tone> liveActivityToneFromRawValue(std::string_view text) {
    for (const auto& [value, name] : toneNames) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

void jelkSortLiveTiles(std::vector<JelkLiveActivityTile>& tiles) {
    // Both comparisons are strict, so tiles equal in priority and timestamp count as equivalent
    // and the stable sort keeps their order. Priorities 1, 5, 5 with times 30, 10, 20 come out as
    // 5 at 20, 5 at 10, then 1 at 30.
    std::stable_sort(tiles.begin(), tiles.end(), [](const JelkLiveActivityTile& a, const JelkLiveActivityTile& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        return a.timestamp > b.timestamp;
    });
}

void to_json(nlohmann::json& json, const JelkLiveActivityTile& tile) {
    JelkJSON::encodeFields(json, tile, tileFields);
    json["app"] = JelkSuiteApps::rawValue(tile.app);
    json["tone"] = rawValue(tile.tone);
}

void from_json(const nlohmann::json& json, JelkLiveActivityTile& tile) {
    // Everything is decoded into a local tile that replaces the target in the last step, so a
    // throw on the way leaves the target as it was.
    JelkLiveActivityTile decoded;
    std::string appName;
    std::string toneName;
    JelkJSON::decodeRequired(json, "app", appName);
    JelkJSON::decodeFields(json, decoded, tileFields, JelkJSON::Presence::required);
    JelkJSON::decodeRequired(json, "tone", toneName);
    const auto app = JelkSuiteApps::fromRawValue(appName);
    if (!app) {
        throw JelkDecodingError("Cannot initialize JelkSuiteApp from invalid String value " + appName);
    }
    const auto tone = liveActivityToneFromRawValue(toneName);
    if (!tone) {
        throw JelkDecodingError("Cannot initialize Tone from invalid String value " + toneName);
    }
    decoded.app = *app;
    decoded.tone = *tone;
    tile = std::move(decoded);
}
