/*
 * Checks the suite's live status records as values and as JSON, with no file or message bus
 * involved. The sample builders give records that carry one fixed time and this process's own pid;
 * the tests encode them, change a place in the record or its JSON, and compare the outcome. There
 * are three ways to get a record, and they treat bad values differently: make applies limits,
 * strict decoding refuses broken input but keeps odd numbers as they stand, and lenient decoding
 * fills gaps and applies limits. The last tests cover computed values, the freshness window and
 * the check that a sender is running, for which they fork real processes.
 */
#include "JelkKit/System/JelkSuiteLiveStatus.h"
#include "JelkKit/System/JelkSuiteTelemetryBus.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// A whole second, which the text form 2026-12-12T18:12:12Z holds exactly. The decoder refuses a
// date with a fraction, so a stamp with milliseconds could not be relied on to come back equal.
const jelk::TimePoint stamp = sys_days{2026y / December / 12} + 18h + 12min + 12s;
// Freshness needs a sender that is running, and this process surely is for as long as the test
// lasts.
const std::int32_t self = static_cast<std::int32_t>(::getpid());
// NaN is unequal to everything, itself included, and makes ordered comparisons false. Expected
// results are therefore the value it is turned into, and no table expects NaN back.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// One text has letters outside ASCII, so the round trip also covers UTF-8 strings.
VellamyOffloadLiveProgress sampleProgress() {
    return VellamyOffloadLiveProgress::make({stamp,
                                             true,
                                             false,
                                             2,
                                             4,
                                             0.5,
                                             "Compressing",
                                             "Sıkıştırılıyor",
                                             "Safari",
                                             "Safari",
                                             1'000,
                                             4'000,
                                             {"Safari"},
                                             "warning"});
}

// The values follow the declaration order of the fields. Many neighbours are plain integers, so a
// field inserted in the record can shift the later values without a compile error; keep the list
// and the record in step.
VellamyLiveStatus sampleVellamy() {
    return {stamp, self,     16'000, 8'000, 1'000,   50.0,  2'000,      500, 1,
            true,  "normal", 90,     1,     4'000,   1'000, {"Pool A"}, 0,   0,
            0,     {},       1,      2'000, {"RAM"}, 1,     {4242},     300, std::nullopt};
}

// The three empty optionals are the CPU temperature, the fan maximum and the NVMe health. The
// round trip test expects exactly these keys to be missing, and a filled one would break it.
ThrennicLiveStatus sampleThrennic() {
    return {stamp, self, 12.5,         3.0,  61.0, 100,       std::nullopt,
            52.0,  48.5, std::nullopt, 18.2, 95,   "nominal", std::nullopt};
}

MorvashLiveStatus sampleMorvash() {
    return {stamp, self, 400, 1, 2, {"Hung"}, 0, {77}, std::nullopt, 0, 12};
}

// Holds one channel because the decoding table edits channels[0]. The level 0.25f is exact in
// binary, so widening it to a JSON number and narrowing it again gives the same float.
FaddockLiveStatus sampleFaddock() {
    return FaddockLiveStatus::make({stamp,
                                    self,
                                    0.8,
                                    "Speakers",
                                    {FaddockAudioAppItem::make({"a", "org.music", "Music", true, false, 1.0, 0.25f})}});
}

// 50 of 200 seconds have elapsed, and the values lie within the limits of make, so it changes none
// of them.
VelloranLiveStatus sampleVelloran() {
    return VelloranLiveStatus::make({stamp, self, "Song", "Artist", "Album", "FLAC", true, 50, 200, 0.7});
}

// Fields not set here keep their defaults, such as a totalSeconds of 1500. Passing through make at
// the end means the sample is already within limits, so a decoder that applies them again still
// returns an equal record.
LirrowLiveStatus sampleLirrow() {
    LirrowLiveStatus status;
    status.timestamp = stamp;
    status.senderPID = self;
    status.remainingSeconds = 300;
    status.currentIntention = "Write";
    return LirrowLiveStatus::make(status);
}

// One frame is set and the other left out, so one round trip covers both states of an optional
// frame.
TavrelLiveStatus sampleTavrel() {
    TavrelLiveStatus status;
    status.timestamp = stamp;
    status.senderPID = self;
    status.openTodayCount = 3;
    status.miniPanelFrame = JelkScreenRect::make(10, 20, 300, 200);
    return TavrelLiveStatus::make(status);
}

// Goes through nlohmann's get, which calls the record's own conversion. A refused record surfaces
// as an exception, which the strict table relies on.
template <typename Record> Record decode(const json& value) {
    return value.get<Record>();
}

} // namespace

TEST(JelkSuiteLiveStatus, EveryRecordRoundTripsWithItsKeysAndLeavesAbsentOptionalsOut) {
    const json vellamy = sampleVellamy();
    EXPECT_EQ(vellamy.at("timestamp"), "2026-12-12T18:12:12Z");
    EXPECT_FALSE(vellamy.contains("offloadProgress"));
    // An empty list is written as [] and not left out. That matters on the way back, since a
    // strict record with a missing list fails to decode.
    EXPECT_EQ(vellamy.at("sparseDiskNames"), json::array());
    // The sample gives 27 values and one of them, the progress, is absent, which leaves 26 keys. A
    // new field has to be counted here, which catches one that was added to the record but not to
    // its encoding.
    EXPECT_EQ(vellamy.size(), 26u);
    EXPECT_EQ(decode<VellamyLiveStatus>(vellamy), sampleVellamy());

    // The first round trip had no progress, so this one covers the nested record.
    auto withProgress = sampleVellamy();
    withProgress.offloadProgress = sampleProgress();
    EXPECT_EQ(decode<VellamyLiveStatus>(json(withProgress)), withProgress);

    const json thrennic = sampleThrennic();
    for (const char* absent : {"cpuTempCelsius", "fanMaxRPM", "nvmeHealthPercent"}) {
        EXPECT_FALSE(thrennic.contains(absent)) << absent;
    }
    EXPECT_EQ(decode<ThrennicLiveStatus>(thrennic), sampleThrennic());

    const json morvash = sampleMorvash();
    EXPECT_FALSE(morvash.contains("activeFocusProfileName"));
    EXPECT_EQ(decode<MorvashLiveStatus>(morvash), sampleMorvash());

    EXPECT_EQ(decode<FaddockLiveStatus>(json(sampleFaddock())), sampleFaddock());
    EXPECT_EQ(decode<VelloranLiveStatus>(json(sampleVelloran())), sampleVelloran());

    const json lirrow = sampleLirrow();
    EXPECT_FALSE(lirrow.contains("activeTaskTitle"));
    // Counts the keys that remain when absent optionals are left out; like the 26 above, it
    // changes with the fields of the record.
    EXPECT_EQ(lirrow.size(), 18u);
    EXPECT_EQ(decode<LirrowLiveStatus>(lirrow), sampleLirrow());

    const json tavrel = sampleTavrel();
    EXPECT_FALSE(tavrel.contains("studioWindowFrame"));
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(tavrel.at("miniPanelFrame"), (json{{"x", 10.0}, {"y", 20.0}, {"width", 300.0}, {"height", 200.0}}));
    EXPECT_EQ(decode<TavrelLiveStatus>(tavrel), sampleTavrel());
}

// One valid record's JSON, changed in one place: a change that breaks a required key, a type or a range fails the
// whole record; the others decode to what the JSON says, with no clamping.
TEST(JelkSuiteLiveStatus, StrictDecodingTable) {
    // The base is a function and not a stored value, so a row can build the untouched record again
    // beside the changed one.
    struct Case {
        const char* name;
        std::function<json()> base;
        std::function<void(json&)> change;
        // Decodes as the record's type (throwing on failure) and checks the result.
        std::function<bool(const json&)> decodeAndCheck;
        // False means the changed JSON must throw. True means decodeAndCheck must return true, so
        // the row also verifies what was read.
        bool decodes;
    };
    const auto vellamy = [] { return json(sampleVellamy()); };
    const auto withProgress = [] {
        auto status = sampleVellamy();
        status.offloadProgress = sampleProgress();
        return json(status);
    };
    const auto thrennic = [] { return json(sampleThrennic()); };
    const auto morvash = [] { return json(sampleMorvash()); };
    const auto faddock = [] { return json(sampleFaddock()); };
    const auto velloran = [] { return json(sampleVelloran()); };
    // Comparing with a default record is just a way to turn a successful decode into true. This
    // and the four checks below must hold for the unchanged record, because failing rows use them
    // on it first.
    const auto asVellamy = [](const json& j) { return decode<VellamyLiveStatus>(j) != VellamyLiveStatus{}; };
    const auto asThrennic = [](const json& j) { return decode<ThrennicLiveStatus>(j).senderPID == self; };
    const auto asMorvash = [](const json& j) { return decode<MorvashLiveStatus>(j).senderPID == self; };
    const auto asFaddock = [](const json& j) { return decode<FaddockLiveStatus>(j).senderPID == self; };
    const auto asVelloran = [](const json& j) { return decode<VelloranLiveStatus>(j).senderPID == self; };
    const std::vector<Case> cases = {
        {"missing list", vellamy, [](json& j) { j.erase("frozenPIDs"); }, asVellamy, false},
        {"null required", vellamy, [](json& j) { j["swapEncrypted"] = nullptr; }, asVellamy, false},
        {"string for a number", vellamy, [](json& j) { j["physicalTotalBytes"] = "16000"; }, asVellamy, false},
        {"fraction in an integer", vellamy, [](json& j) { j["healthScore"] = 90.5; }, asVellamy, false},
        {"pid beyond 32 bits", vellamy, [](json& j) { j["senderPID"] = 2147483648LL; }, asVellamy, false},
        {"nested progress lacks livePressure", withProgress,
         [](json& j) { j["offloadProgress"].erase("livePressure"); }, asVellamy, false},
        {"date with a fraction", vellamy, [](json& j) { j["timestamp"] = "2026-12-12T18:12:12.5Z"; }, asVellamy, false},
        {"fan fraction", thrennic, [](json& j) { j["fanMaxRPM"] = 1200.5; }, asThrennic, false},
        {"autoFrozenPIDs missing", morvash, [](json& j) { j.erase("autoFrozenPIDs"); }, asMorvash, false},
        {"unresponsiveAppNames missing", morvash, [](json& j) { j.erase("unresponsiveAppNames"); }, asMorvash, false},
        {"channel lacks bundleID", faddock, [](json& j) { j["channels"][0].erase("bundleID"); }, asFaddock, false},
        {"channels missing", faddock, [](json& j) { j.erase("channels"); }, asFaddock, false},
        {"qualityBadge missing", velloran, [](json& j) { j.erase("qualityBadge"); }, asVelloran, false},
        {"isPlaying null", velloran, [](json& j) { j["isPlaying"] = nullptr; }, asVelloran, false},

        {"empty list", vellamy, [](json& j) { j["frozenPIDs"] = json::array(); },
         [](const json& j) { return decode<VellamyLiveStatus>(j).frozenPIDs.empty(); }, true},
        {"progress null is absent", vellamy, [](json& j) { j["offloadProgress"] = nullptr; },
         [](const json& j) { return !decode<VellamyLiveStatus>(j).offloadProgress; }, true},
        {"decoded progress keeps its values", withProgress,
         [](json& j) {
             // Both values lie outside the limits of make, which would store 1 for each. Reading
             // them back as -3 and 1.7 shows that decoding does not apply those limits.
             j["offloadProgress"]["totalSteps"] = -3;
             j["offloadProgress"]["fractionCompleted"] = 1.7;
         },
         [](const json& j) {
             // The temporary record is gone at the end of this statement, so the progress is
             // copied out of it; a reference would dangle.
             const auto progress = *decode<VellamyLiveStatus>(j).offloadProgress;
             return progress.totalSteps == -3 && progress.fractionCompleted == 1.7;
         },
         true},
        {"unknown key ignored and dropped on encoding", vellamy, [](json& j) { j["futureField"] = 1; },
         [](const json& j) { return !json(decode<VellamyLiveStatus>(j)).contains("futureField"); }, true},
        {"whole fan figure", thrennic, [](json& j) { j["fanMaxRPM"] = 1200; },
         [](const json& j) { return decode<ThrennicLiveStatus>(j).fanMaxRPM == 1200; }, true},
        {"fan null is absent", thrennic, [](json& j) { j["fanMaxRPM"] = nullptr; },
         [](const json& j) { return !decode<ThrennicLiveStatus>(j).fanMaxRPM; }, true},
        {"empty profile name is present", morvash, [](json& j) { j["activeFocusProfileName"] = ""; },
         [](const json& j) { return decode<MorvashLiveStatus>(j).activeFocusProfileName == ""; }, true},
        {"volumes read unclamped", faddock,
         [](json& j) {
             // Here make would cut the master volume to 1 and the channel volume to 2.
             j["masterVolume"] = 1.2;
             j["channels"][0]["volume"] = 2.5;
         },
         [](const json& j) {
             const auto status = decode<FaddockLiveStatus>(j);
             return status.masterVolume == 1.2 && status.channels[0].volume == 2.5;
         },
         true},
        {"player values read unclamped", velloran,
         [](json& j) {
             // Since decoding lets -4 through, progress() has to guard itself: -4 of 200 seconds
             // would be -0.02, and it reports 0.
             j["volume"] = 3.5;
             j["elapsedSeconds"] = -4;
         },
         [](const json& j) {
             const auto status = decode<VelloranLiveStatus>(j);
             return status.volume == 3.5 && status.elapsedSeconds == -4 && status.progress() == 0;
         },
         true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new value for each row, so no change leaks into the next one.
        json value = testCase.base();
        testCase.change(value);
        if (testCase.decodes) {
            EXPECT_TRUE(testCase.decodeAndCheck(value));
        } else {
            // The control for the failing rows: if the base did not decode, the throw below would
            // prove nothing about the change. A failed ASSERT leaves the test, so the rows after
            // it do not run.
            ASSERT_TRUE(testCase.decodeAndCheck(testCase.base())) << "the unchanged record must decode";
            // The exception type is part of the contract. A failure that escapes as a different
            // type fails the row, even though the record was refused.
            EXPECT_THROW(testCase.decodeAndCheck(value), JelkDecodingError);
        }
    }
}

TEST(JelkSuiteLiveStatus, InitializersClampWhereTheRecordSaysSo) {
    // Integer and float fields are passed as double too, so one table can serve them all; the
    // lambdas below cast on the way in and out.
    struct Case {
        const char* name;
        double given;
        double stored;
        std::function<double(double)> make;
    };
    const auto fraction = [](double value) {
        auto fields = sampleProgress();
        fields.fractionCompleted = value;
        return VellamyOffloadLiveProgress::make(fields).fractionCompleted;
    };
    const auto steps = [](double value) {
        auto fields = sampleProgress();
        // Converting NaN or infinity to an integer is undefined behaviour in C++, so the steps
        // rows must stay with finite numbers that fit.
        fields.totalSteps = static_cast<std::int64_t>(value);
        return static_cast<double>(VellamyOffloadLiveProgress::make(fields).totalSteps);
    };
    const auto channelVolume = [](double value) {
        return FaddockAudioAppItem::make({"a", "b", "c", false, false, value, 0}).volume;
    };
    // The level is a float. The rows use -3 and infinity, which survive the cast exactly; a value
    // such as 0.1 would come back slightly changed and fail the exact comparison.
    const auto level = [](double value) {
        return static_cast<double>(
            FaddockAudioAppItem::make({"a", "b", "c", false, false, 1, static_cast<float>(value)}).rmsLevel);
    };
    const auto master = [](double value) { return FaddockLiveStatus::make({stamp, self, value, "", {}}).masterVolume; };
    const auto playerVolume = [](double value) {
        return VelloranLiveStatus::make({stamp, self, "", "", "", "", false, 0, 0, value}).volume;
    };
    // The duration is 0 while elapsed varies, so the row shows the lower limit of elapsed by
    // itself.
    const auto elapsed = [](double value) {
        return VelloranLiveStatus::make({stamp, self, "", "", "", "", false, value, 0, 0}).elapsedSeconds;
    };
    const auto rectWidth = [](double value) { return JelkScreenRect::make(1, 2, value, 3).width; };
    // The NaN rows pin which end of the range it falls to: the top for the channel volume (2) and
    // the master volume (1), but 0 for the fraction, the player volume and the width. Comparisons
    // with NaN are false, so swapping the operands of a min or max in make can move it to the
    // other end while the ordinary rows still pass. The level has a lower limit but no upper one,
    // hence the infinity that stays.
    const std::vector<Case> cases = {
        {"steps 0", 0, 1, steps},
        {"steps -3", -3, 1, steps},
        {"steps 7", 7, 7, steps},
        {"fraction -0.2", -0.2, 0, fraction},
        {"fraction 1.7", 1.7, 1, fraction},
        {"fraction NaN", notANumber, 0, fraction},
        {"fraction -inf", -infinity, 0, fraction},
        {"channel volume 2.5", 2.5, 2, channelVolume},
        {"channel volume -0.1", -0.1, 0, channelVolume},
        {"channel volume 1.5", 1.5, 1.5, channelVolume},
        {"channel volume NaN", notANumber, 2, channelVolume},
        {"level -3", -3, 0, level},
        {"level +inf stays", infinity, infinity, level},
        {"master 1.2", 1.2, 1, master},
        {"master -0.5", -0.5, 0, master},
        {"master NaN", notANumber, 1, master},
        {"player volume 1.7", 1.7, 1, playerVolume},
        {"player volume NaN", notANumber, 0, playerVolume},
        {"player volume +inf", infinity, 1, playerVolume},
        {"elapsed -3", -3, 0, elapsed},
        {"rect width -5", -5, 0, rectWidth},
        {"rect width NaN", notANumber, 0, rectWidth},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Exact equality fits here: a value is either passed through or replaced by a limit, with
        // no arithmetic to round it.
        EXPECT_EQ(testCase.make(testCase.given), testCase.stored);
    }
    // The negative width becomes 0 and the origin stays at 100. The rectangle is not turned round
    // into one that starts at 60 and is 40 wide.
    const auto frame = JelkScreenRect::make(JelkRect{100, 50, -40, 20});
    EXPECT_EQ(frame, (JelkScreenRect{100, 50, 0, 20}));
    EXPECT_EQ(frame.nsRect(), (JelkRect{100, 50, 0, 20}));
}

// These two records need no more than a timestamp and a sender. Unlike the strict ones, they apply
// limits to the counts and durations they read.
TEST(JelkSuiteLiveStatus, LenientRecordsFillDefaultsAndNormaliseWhatTheyRead) {
    const json minimal = {{"timestamp", "2026-12-12T18:12:12Z"}, {"senderPID", 12}};

    // The expected record comes from the member defaults, so the decoder's defaults for missing
    // keys must agree with them.
    LirrowLiveStatus lirrowDefaults;
    lirrowDefaults.timestamp = stamp;
    lirrowDefaults.senderPID = 12;
    const auto lirrow = minimal.get<LirrowLiveStatus>();
    EXPECT_EQ(lirrow, lirrowDefaults);
    // Literal values as well, because the comparison above would still hold if a default changed
    // in the record and the decoder alike.
    EXPECT_EQ(lirrow.sessionModeRaw, "pomodoro25");
    EXPECT_EQ(lirrow.remainingSeconds, 1500);
    // With 1500 of 1500 seconds remaining, nothing is done yet: 1 - 1500/1500 = 0.
    EXPECT_EQ(lirrow.progress(), 0);

    TavrelLiveStatus tavrelDefaults;
    tavrelDefaults.timestamp = stamp;
    tavrelDefaults.senderPID = 12;
    const auto tavrel = minimal.get<TavrelLiveStatus>();
    EXPECT_EQ(tavrel, tavrelDefaults);
    EXPECT_EQ(tavrel.dailyCapacityMinutes, 360);
    EXPECT_EQ(tavrel.nextBestTaskMinutes, 25);

    struct Case {
        const char* key;
        json value;
        std::function<std::int64_t(const json&)> read;
        std::int64_t expected;
    };
    // Turns a pointer to member into a reader for the table. The pointer is captured by value,
    // since the returned lambda outlives this call.
    const auto lirrowField = [](std::int64_t LirrowLiveStatus::*member) {
        return [member](const json& j) { return j.get<LirrowLiveStatus>().*member; };
    };
    const auto tavrelField = [](std::int64_t TavrelLiveStatus::*member) {
        return [member](const json& j) { return j.get<TavrelLiveStatus>().*member; };
    };
    // Null and 0 differ for totalSeconds: null counts as missing and gives the default 1500, while
    // 0 is a real value raised to the lower limit 1. The capacity has a floor of 30 and the next
    // task one of 5, so 10 becomes 30 and 0 becomes 5, whereas 480 passes unchanged.
    const std::vector<Case> cases = {
        {"focusScorePercent", 140, lirrowField(&LirrowLiveStatus::focusScorePercent), 100},
        {"focusScorePercent", -3, lirrowField(&LirrowLiveStatus::focusScorePercent), 0},
        {"lockedAppsCount", -2, lirrowField(&LirrowLiveStatus::lockedAppsCount), 0},
        {"totalSeconds", 0, lirrowField(&LirrowLiveStatus::totalSeconds), 1},
        {"totalSeconds", nullptr, lirrowField(&LirrowLiveStatus::totalSeconds), 1500},
        {"dailyCapacityMinutes", 10, tavrelField(&TavrelLiveStatus::dailyCapacityMinutes), 30},
        {"dailyCapacityMinutes", 480, tavrelField(&TavrelLiveStatus::dailyCapacityMinutes), 480},
        {"nextBestTaskMinutes", 0, tavrelField(&TavrelLiveStatus::nextBestTaskMinutes), 5},
        {"overdueCount", -1, tavrelField(&TavrelLiveStatus::overdueCount), 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.key) + " = " + testCase.value.dump());
        json value = minimal;
        value[testCase.key] = testCase.value;
        EXPECT_EQ(testCase.read(value), testCase.expected);
    }

    json nulls = minimal;
    // Null is tried on an optional text and on a plain bool. The first becomes absent, the second
    // falls back to false.
    nulls["activeTaskTitle"] = nullptr;
    nulls["isBreak"] = nullptr;
    const auto fromNulls = nulls.get<LirrowLiveStatus>();
    EXPECT_FALSE(fromNulls.activeTaskTitle);
    EXPECT_FALSE(fromNulls.isBreak);
    EXPECT_FALSE(json(fromNulls).contains("activeTaskTitle"));

    // Read frames keep what they hold; a frame lacking a key, a wrong type or a missing required key fails all.
    json frames = minimal;
    frames["miniPanelFrame"] = {{"x", 10}, {"y", 20}, {"width", -5}, {"height", 30}};
    frames["studioWindowFrame"] = nullptr;
    const auto withFrames = frames.get<TavrelLiveStatus>();
    // Built with plain braces, because JelkScreenRect::make would turn the width of -5 into 0 and
    // the comparison would fail.
    EXPECT_EQ(withFrames.miniPanelFrame, (JelkScreenRect{10, 20, -5, 30}));
    EXPECT_FALSE(withFrames.studioWindowFrame);
    EXPECT_FALSE(json(withFrames).contains("studioWindowFrame"));

    json brokenFrame = minimal;
    // The height is missing. An optional frame may be left out or null, but once present it must
    // be complete; it is not quietly treated as absent.
    brokenFrame["studioWindowFrame"] = {{"x", 1}, {"y", 2}, {"width", 3}};
    EXPECT_THROW(brokenFrame.get<TavrelLiveStatus>(), JelkDecodingError);
    json stringCount = minimal;
    // Leniency covers missing and null values, not wrong types: the text "300" is not parsed as a
    // number.
    stringCount["remainingSeconds"] = "300";
    EXPECT_THROW(stringCount.get<LirrowLiveStatus>(), JelkDecodingError);
    // Both required keys are tried: here the sender is missing, and below the timestamp is null,
    // which does not fall back to a default.
    EXPECT_THROW((json{{"timestamp", "2026-12-12T18:12:12Z"}}.get<LirrowLiveStatus>()), JelkDecodingError);
    EXPECT_THROW((json{{"senderPID", 1}, {"timestamp", nullptr}}.get<TavrelLiveStatus>()), JelkDecodingError);

    // The lambda is called on the spot, so the fields can be set by name while the rest keep their
    // defaults.
    auto normalised = LirrowLiveStatus::make([] {
        LirrowLiveStatus fields;
        fields.totalSeconds = 0;
        fields.remainingSeconds = 0;
        fields.todayProductiveSeconds = notANumber;
        return fields;
    }());
    EXPECT_EQ(normalised.totalSeconds, 1);
    // Raising the total from 0 to 1 also keeps the division defined: 1 - 0/1 = 1, a finished
    // session.
    EXPECT_EQ(normalised.progress(), 1);
    EXPECT_EQ(normalised.todayProductiveSeconds, 0);
}

// JSON has no notation for NaN or infinity, and nlohmann would write null in their place. Encoding
// throws instead, so a reader does not meet a null where a number is required.
TEST(JelkSuiteLiveStatus, NonFiniteNumbersFailEncoding) {
    auto vellamy = sampleVellamy();
    vellamy.usedPercent = infinity;
    auto faddock = sampleFaddock();
    // The infinite level passes make, which has no upper limit for it, so a record built by make
    // can still fail to encode. It also sits in a nested channel, not in the record itself.
    faddock.channels[0] =
        FaddockAudioAppItem::make({"a", "b", "c", true, false, 1, std::numeric_limits<float>::infinity()});
    // Elapsed time has a lower limit but no upper one, so infinity gets through make here as well.
    auto velloran = VelloranLiveStatus::make({stamp, self, "", "", "", "", true, infinity, 10, 1});
    auto tavrel = sampleTavrel();
    // A NaN width would become 0, but the origin is taken as given, so NaN stays in x.
    tavrel.studioWindowFrame = JelkScreenRect::make(notANumber, 0, 10, 10);
    auto lirrow = sampleLirrow();
    lirrow.todayProductiveSeconds = infinity;
    auto thrennic = sampleThrennic();
    thrennic.systemWatts = notANumber;

    // The braces matter: as a statement, json(vellamy) would declare a new variable named vellamy
    // and convert nothing, so no exception could come.
    EXPECT_THROW(json{vellamy}, JelkEncodingError);
    EXPECT_THROW(json{faddock}, JelkEncodingError);
    EXPECT_THROW(json{velloran}, JelkEncodingError);
    EXPECT_THROW(json{tavrel}, JelkEncodingError);
    // For this field make turns NaN into 0 but lets infinity pass, so the infinity set above still
    // reaches the encoder.
    EXPECT_THROW(json{LirrowLiveStatus::make(lirrow)}, JelkEncodingError);
    EXPECT_THROW(json{thrennic}, JelkEncodingError);
    // A NaN field makes a record unequal even to itself.
    EXPECT_NE(thrennic, thrennic);
}

TEST(JelkSuiteLiveStatus, DerivedValues) {
    // The order of choice is CPU, then SoC, then GPU: without a CPU figure, 48.5 wins over the
    // GPU's 52. Presence decides and not size, so a CPU reading of 0.0 is still taken before 90
    // and 80.
    struct Temperatures {
        std::optional<double> cpu, gpu, soc, expected;
    };
    for (const auto& t : std::vector<Temperatures>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                   {std::nullopt, 52.0, 48.5, 48.5},
                                                   {0.0, 90.0, 80.0, 0.0},
                                                   {std::nullopt, 52.0, std::nullopt, 52.0}}) {
        auto status = sampleThrennic();
        status.cpuTempCelsius = t.cpu;
        status.gpuTempCelsius = t.gpu;
        status.socTempCelsius = t.soc;
        EXPECT_EQ(status.headlineTempCelsius(), t.expected);
    }

    auto faddock = sampleFaddock();
    // The four channels cover the combinations of playing and muted. Channel 2 plays but is muted,
    // so it is missing from the active count of 1, while the muted count of 2 includes channel 3,
    // which is not playing.
    faddock.channels = {FaddockAudioAppItem::make({"1", "", "", true, false, 1, 0}),
                        FaddockAudioAppItem::make({"2", "", "", true, true, 1, 0}),
                        FaddockAudioAppItem::make({"3", "", "", false, true, 1, 0}),
                        FaddockAudioAppItem::make({"4", "", "", false, false, 1, 0})};
    EXPECT_EQ(faddock.activePlayingCount(), 1);
    EXPECT_EQ(faddock.mutedCount(), 2);
    // The order of the channels is part of equality, so the same channels in another order make a
    // different record.
    auto reordered = faddock;
    std::swap(reordered.channels[0], reordered.channels[1]);
    EXPECT_NE(reordered, faddock);

    struct Progress {
        double elapsed, duration, expected;
    };
    // 250/200 would be 1.25 and is held to 1, 50/200 gives 0.25, and a duration of 0 gives 0
    // instead of dividing by it.
    for (const auto& p : std::vector<Progress>{{250, 200, 1}, {50, 200, 0.25}, {10, 0, 0}}) {
        EXPECT_EQ(VelloranLiveStatus::make({stamp, self, "", "", "", "", true, p.elapsed, p.duration, 1}).progress(),
                  p.expected);
    }
    struct Session {
        std::int64_t remaining, total;
        double expected;
    };
    // Progress is the share already done: 1 - 300/1500 = 0.8. With more time remaining than the
    // total, 1 - 1800/1500 = -0.2 is held to 0.
    for (const auto& s : std::vector<Session>{{300, 1500, 0.8}, {0, 1500, 1}, {1800, 1500, 0}}) {
        auto lirrow = sampleLirrow();
        lirrow.remainingSeconds = s.remaining;
        lirrow.totalSeconds = s.total;
        // Allows for rounding, as 0.8 has no exact binary form.
        EXPECT_DOUBLE_EQ(lirrow.progress(), s.expected);
    }

    // A mounted RAM disk alone counts as expansion, yet its 4000 bytes enter neither of the two
    // pool totals.
    VellamyLiveStatus ramDiskOnly;
    ramDiskOnly.mountedRAMDiskCount = 1;
    ramDiskOnly.ramDiskTotalBytes = 4'000;
    EXPECT_TRUE(ramDiskOnly.hasVirtualDiskExpansion());
    EXPECT_EQ(ramDiskOnly.totalVirtualPoolCapacityBytes(), 0);
    EXPECT_EQ(ramDiskOnly.totalVirtualDiskActualBytes(), 0);
    EXPECT_FALSE(VellamyLiveStatus{}.hasVirtualDiskExpansion());
}

// The window is |now − timestamp| ≤ maxAge either way, and the sender must run (this test process does).
TEST(JelkSuiteLiveStatus, FreshnessWindowBothWays) {
    struct Case {
        const char* name;
        // Seconds held as a double, so rows can mix s and ms literals.
        duration<double> age; // now − timestamp
        double maxAge;
        std::int32_t pid;
        bool fresh;
    };
    // The first two rows put the edge between 18 s, still fresh, and 18.001 s, so the age must not
    // be cut to whole seconds. A NaN limit has to reject: age <= NaN is false, but the same rule
    // written as "stale if age > limit" would accept it.
    const std::vector<Case> cases = {
        {"exactly at the limit", 18s, 18, self, true},
        {"a millisecond beyond", 18001ms, 18, self, false},
        {"five seconds in the future", -5s, 10, self, true},
        {"three seconds ahead, limit 2", -3s, 2, self, false},
        {"twenty seconds old, limit 18", 20s, 18, self, false},
        {"twenty seconds old, limit 30", 20s, 30, self, true},
        {"negative limit", 0s, -1, self, false},
        {"NaN limit", 0s, notANumber, self, false},
        {"pid 0", 0s, 10, 0, false},
        {"negative pid", 0s, 10, -4, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto status = sampleMorvash();
        status.senderPID = testCase.pid;
        // The cast is explicit because a floating-point duration does not convert by itself to one
        // that counts whole ticks.
        const auto now = stamp + duration_cast<jelk::TimePoint::duration>(testCase.age);
        EXPECT_EQ(status.isFresh(now, testCase.maxAge), testCase.fresh);
        // A strict and a lenient record are both asked, so the two kinds cannot drift apart in
        // this rule.
        auto lirrow = sampleLirrow();
        lirrow.senderPID = testCase.pid;
        EXPECT_EQ(lirrow.isFresh(now, testCase.maxAge), testCase.fresh);
    }
}

TEST(JelkSuiteLiveStatus, LivenessCountsAnotherUsersProcessAsAlive) {
    EXPECT_TRUE(JelkSuiteTelemetryBus::isPIDAlive(self));
    // To kill, pid 0 means the caller's own process group, so an unguarded probe would succeed and
    // report a sender that does not exist.
    EXPECT_FALSE(JelkSuiteTelemetryBus::isPIDAlive(0));
    EXPECT_FALSE(JelkSuiteTelemetryBus::isPIDAlive(-1)); // kill(-1, 0) would probe every process

    // A child that has ended gives a pid that was real a moment ago. It has to be reaped with
    // waitpid first, because kill with signal 0 still succeeds on a zombie.
    const pid_t exited = ::fork();
    ASSERT_GE(exited, 0);
    // The child leaves through _exit, so it runs neither the rest of the tests nor the exit
    // handlers copied from the parent.
    if (exited == 0) {
        ::_exit(0);
    }
    ::waitpid(exited, nullptr, 0);
    EXPECT_FALSE(JelkSuiteTelemetryBus::isPIDAlive(exited));

    // Root may signal pid 1, so as root the refusal has to be produced in a child without those
    // rights.
    if (::geteuid() != 0) {
        // Pid 1 belongs to root: an unprivileged test already meets the refused signal.
        errno = 0;
        // Confirms the premise first: unless the probe is really refused with EPERM, a true answer
        // below would say nothing about that case.
        ASSERT_NE(::kill(1, 0), 0);
        ASSERT_EQ(errno, EPERM);
        EXPECT_TRUE(JelkSuiteTelemetryBus::isPIDAlive(1));
        return;
    }
    // As root, a child gives up its rights and asks about pid 1: the signal is refused with EPERM, and the process
    // still counts as alive. Exit codes: 0 alive with EPERM, 1 not alive, 2 no EPERM, 3 could not drop rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must go first: once the user id is given up, the process no longer has the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        // errno is meaningful after a failed call, so it is cleared to keep an older EPERM from
        // being mistaken for this one.
        errno = 0;
        if (::kill(1, 0) == 0 || errno != EPERM) {
            ::_exit(2);
        }
        ::_exit(JelkSuiteTelemetryBus::isPIDAlive(1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Some environments do not let the test change its user. That is reported as a skip, since the
    // question was never asked.
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot switch to the unprivileged user 65534 here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
