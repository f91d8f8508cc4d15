/*
 * Builds status tiles and checks how they are sorted, completed, encoded, decoded and aged. The
 * make function bounds the progress and fills in a symbol, while decoding keeps an unbounded
 * progress as it is and throws on missing or unfit fields. Times are computed from fixed dates, so
 * the age checks do not depend on the clock; only the sender's process has to exist.
 */
#include "JelkKit/System/JelkLiveActivityTile.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

using namespace std::chrono;
using Tone = JelkLiveActivityTile::Tone;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

const jelk::TimePoint tileStamp = sys_days{2026y / December / 12} + 18h;

// The sender is the test's own process, which is certain to be alive, as the freshness test needs.
// Without a symbol the tile gets the application's own.
JelkLiveActivityTile velloranTile(std::optional<double> progress = std::nullopt,
                                  std::optional<std::string> symbol = std::nullopt) {
    return JelkLiveActivityTile::make(JelkSuiteApp::velloran, tileStamp, static_cast<std::int32_t>(::getpid()),
                                      "Playing", "Çalıyor", "3:12", std::nullopt, progress, std::move(symbol),
                                      Tone::active, 5);
}

} // namespace

TEST(JelkLiveActivityTile, SortsByPriorityThenNewestFirst) {
    const auto t0 = sys_days{2026y / March / 1};
    std::vector<JelkLiveActivityTile> tiles(4);
    // Priority goes before age: urgent is an hour older but has 6 against 5. Then new, ten seconds
    // younger, precedes the two equal tiles, which keep the order they were given in.
    tiles[0].priority = 5, tiles[0].timestamp = t0, tiles[0].titleEN = "old";
    tiles[1].priority = 5, tiles[1].timestamp = t0 + 10s, tiles[1].titleEN = "new";
    tiles[2].priority = 6, tiles[2].timestamp = t0 - 1h, tiles[2].titleEN = "urgent";
    tiles[3].priority = 5, tiles[3].timestamp = t0, tiles[3].titleEN = "old-twin";
    jelkSortLiveTiles(tiles);
    std::vector<std::string> order;
    for (const auto& tile : tiles) {
        order.push_back(tile.titleEN);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "new", "old", "old-twin"}));
}

TEST(JelkLiveActivityTile, InitializerBoundsProgressAndSuppliesTheApplicationsSymbol) {
    EXPECT_EQ(velloranTile().symbolName, "music.note.list");
    EXPECT_EQ(JelkLiveActivityTile::make(JelkSuiteApp::tavrel, tileStamp, 1, "", "", "", std::nullopt, std::nullopt,
                                         std::nullopt, Tone::neutral, 0)
                  .symbolName,
              "checklist.checked");
    // An empty name counts as given and is kept; nullopt is what brings in the default.
    EXPECT_EQ(velloranTile(std::nullopt, "").symbolName, "");
    struct Case {
        std::optional<double> given, stored;
    };
    // NaN is the awkward value: comparisons with it are false, so a plain clamp would let it
    // through.
    for (const auto& c : std::vector<Case>{{1.4, 1.0},
                                           {-0.2, 0.0},
                                           {std::numeric_limits<double>::quiet_NaN(), 0.0},
                                           {0.3, 0.3},
                                           {std::nullopt, std::nullopt}}) {
        EXPECT_EQ(velloranTile(c.given).progress, c.stored);
    }
    // The id comes from the application and not from the title, so a renamed tile keeps its id
    // although the two tiles compare unequal.
    EXPECT_EQ(velloranTile().id(), "Velloran");
    auto renamed = velloranTile();
    renamed.titleEN = "Paused";
    EXPECT_EQ(renamed.id(), velloranTile().id());
    EXPECT_NE(renamed, velloranTile());
}

TEST(JelkLiveActivityTile, JSONFormAndStrictDecoding) {
    const json encoded = velloranTile();
    EXPECT_EQ(encoded.at("app"), "Velloran");
    EXPECT_EQ(encoded.at("tone"), "active");
    EXPECT_FALSE(encoded.contains("progress"));
    EXPECT_FALSE(encoded.contains("secondaryMetric"));
    EXPECT_EQ(encoded.get<JelkLiveActivityTile>(), velloranTile());

    // Decoding does not bound the progress: 1.4 read from JSON stays 1.4, whereas make turns it
    // into 1.0.
    json unbounded = encoded;
    unbounded["progress"] = 1.4;
    EXPECT_EQ(unbounded.get<JelkLiveActivityTile>().progress, 1.4);

    struct Case {
        const char* name;
        const char* key;
        json value; // null here means "remove the key"
    };
    // Each case changes one field of a tile that otherwise decodes, so that field alone must cause
    // the error.
    for (const auto& c : std::vector<Case>{{"no symbol name", "symbolName", nullptr},
                                           {"capitalised tone", "tone", "Active"},
                                           {"unknown tone", "tone", "urgent"},
                                           {"lower-case app", "app", "velloran"},
                                           {"fractional priority", "priority", 2.5},
                                           {"no sender", "senderPID", nullptr}}) {
        SCOPED_TRACE(c.name);
        json broken = encoded;
        if (c.value.is_null()) {
            broken.erase(c.key);
        } else {
            broken[c.key] = c.value;
        }
        EXPECT_THROW(broken.get<JelkLiveActivityTile>(), JelkDecodingError);
    }
}

TEST(JelkLiveActivityTile, FreshOnlyWithALiveSender) {
    auto tile = velloranTile();
    // An age equal to the limit of 10 seconds is still fresh, 11 is not. With sender 0 even an age
    // of zero does not help.
    EXPECT_TRUE(tile.isFresh(tileStamp + 10s, 10));
    EXPECT_FALSE(tile.isFresh(tileStamp + 11s, 10));
    tile.senderPID = 0;
    EXPECT_FALSE(tile.isFresh(tileStamp, 10));
}
