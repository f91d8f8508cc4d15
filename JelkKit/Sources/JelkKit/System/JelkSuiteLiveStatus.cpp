/*
 * Converts live status records to and from JSON, brings their numbers into range and tells whether
 * a record is still current. Each record type has one or two tables of keys and members, and
 * encoding and decoding walk the same tables. The Lirrow and Tavrel statuses are decoded leniently
 * and pass through their make function, which applies the limits; the other types are decoded
 * strictly and keep the values as received. The progress methods therefore guard their own
 * arithmetic instead of relying on make. Every isFresh goes through one shared test of timestamp
 * and sender process.
 */
#include "JelkKit/System/JelkSuiteLiveStatus.h"

#include "JelkKit/System/JelkSuiteTelemetryBus.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

using JelkJSON::field;
using JelkJSON::Presence;

namespace {

// "at least `low`" in the form the clamps are written: a NaN fails the test and takes the bound.
double atLeast(double value, double low) {
    // NaN >= low is false, so NaN gives low. std::max(value, low) would hand the NaN back, because
    // its comparison is false as well and it then keeps its first argument.
    return value >= low ? value : low;
}

// Signed overflow is undefined in C++, so the builtin does the check and this picks the end of the
// range. A sum can overflow only when both numbers have the same sign, so the sign of a is enough:
// the largest value plus 1 stays the largest, the smallest plus -1 stays the smallest.
std::int64_t saturatingByteSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// The strings are the keys in the JSON and bind every program that reads or writes the record.
// from_json reads the whole table as required, so after a key is renamed here, records written
// under the old name can fail to decode.
constexpr auto offloadProgressFields = std::tuple{
    field("timestamp", &VellamyOffloadLiveProgress::timestamp),
    field("isRunning", &VellamyOffloadLiveProgress::isRunning),
    field("isCompletedSummary", &VellamyOffloadLiveProgress::isCompletedSummary),
    field("stepIndex", &VellamyOffloadLiveProgress::stepIndex),
    field("totalSteps", &VellamyOffloadLiveProgress::totalSteps),
    field("fractionCompleted", &VellamyOffloadLiveProgress::fractionCompleted),
    field("phaseTitleEN", &VellamyOffloadLiveProgress::phaseTitleEN),
    field("phaseTitleTR", &VellamyOffloadLiveProgress::phaseTitleTR),
    field("detailEN", &VellamyOffloadLiveProgress::detailEN),
    field("detailTR", &VellamyOffloadLiveProgress::detailTR),
    field("allocatedBytes", &VellamyOffloadLiveProgress::allocatedBytes),
    field("targetBytes", &VellamyOffloadLiveProgress::targetBytes),
    field("frozenAppNames", &VellamyOffloadLiveProgress::frozenAppNames),
    field("livePressure", &VellamyOffloadLiveProgress::livePressure),
};

constexpr auto vellamyFields = std::tuple{
    field("timestamp", &VellamyLiveStatus::timestamp),
    field("senderPID", &VellamyLiveStatus::senderPID),
    field("physicalTotalBytes", &VellamyLiveStatus::physicalTotalBytes),
    field("physicalUsedBytes", &VellamyLiveStatus::physicalUsedBytes),
    field("compressedBytes", &VellamyLiveStatus::compressedBytes),
    field("usedPercent", &VellamyLiveStatus::usedPercent),
    field("swapTotalBytes", &VellamyLiveStatus::swapTotalBytes),
    field("swapUsedBytes", &VellamyLiveStatus::swapUsedBytes),
    field("swapFileCount", &VellamyLiveStatus::swapFileCount),
    field("swapEncrypted", &VellamyLiveStatus::swapEncrypted),
    field("pressureLevel", &VellamyLiveStatus::pressureLevel),
    field("healthScore", &VellamyLiveStatus::healthScore),
    field("activeDiskPoolCount", &VellamyLiveStatus::activeDiskPoolCount),
    field("diskPoolVirtualBytes", &VellamyLiveStatus::diskPoolVirtualBytes),
    field("diskPoolActualDiskBytes", &VellamyLiveStatus::diskPoolActualDiskBytes),
    field("diskPoolNames", &VellamyLiveStatus::diskPoolNames),
    field("mountedSparseDiskCount", &VellamyLiveStatus::mountedSparseDiskCount),
    field("sparseDiskVirtualBytes", &VellamyLiveStatus::sparseDiskVirtualBytes),
    field("sparseDiskActualBytes", &VellamyLiveStatus::sparseDiskActualBytes),
    field("sparseDiskNames", &VellamyLiveStatus::sparseDiskNames),
    field("mountedRAMDiskCount", &VellamyLiveStatus::mountedRAMDiskCount),
    field("ramDiskTotalBytes", &VellamyLiveStatus::ramDiskTotalBytes),
    field("ramDiskNames", &VellamyLiveStatus::ramDiskNames),
    field("frozenAppCount", &VellamyLiveStatus::frozenAppCount),
    field("frozenPIDs", &VellamyLiveStatus::frozenPIDs),
    field("reclaimedFromFrozenBytes", &VellamyLiveStatus::reclaimedFromFrozenBytes),
    field("offloadProgress", &VellamyLiveStatus::offloadProgress),
};

constexpr auto thrennicFields = std::tuple{
    field("timestamp", &ThrennicLiveStatus::timestamp),
    field("senderPID", &ThrennicLiveStatus::senderPID),
    field("cpuTotalPercent", &ThrennicLiveStatus::cpuTotalPercent),
    field("gpuTotalPercent", &ThrennicLiveStatus::gpuTotalPercent),
    field("memoryUsedPercent", &ThrennicLiveStatus::memoryUsedPercent),
    field("swapUsedBytes", &ThrennicLiveStatus::swapUsedBytes),
    field("cpuTempCelsius", &ThrennicLiveStatus::cpuTempCelsius),
    field("gpuTempCelsius", &ThrennicLiveStatus::gpuTempCelsius),
    field("socTempCelsius", &ThrennicLiveStatus::socTempCelsius),
    field("fanMaxRPM", &ThrennicLiveStatus::fanMaxRPM),
    field("systemWatts", &ThrennicLiveStatus::systemWatts),
    field("healthScore", &ThrennicLiveStatus::healthScore),
    field("thermalState", &ThrennicLiveStatus::thermalState),
    field("nvmeHealthPercent", &ThrennicLiveStatus::nvmeHealthPercent),
};

constexpr auto morvashFields = std::tuple{
    field("timestamp", &MorvashLiveStatus::timestamp),
    field("senderPID", &MorvashLiveStatus::senderPID),
    field("totalProcessCount", &MorvashLiveStatus::totalProcessCount),
    field("unresponsiveCount", &MorvashLiveStatus::unresponsiveCount),
    field("problematicCount", &MorvashLiveStatus::problematicCount),
    field("unresponsiveAppNames", &MorvashLiveStatus::unresponsiveAppNames),
    field("memoryLeakCount", &MorvashLiveStatus::memoryLeakCount),
    field("autoFrozenPIDs", &MorvashLiveStatus::autoFrozenPIDs),
    field("activeFocusProfileName", &MorvashLiveStatus::activeFocusProfileName),
    field("reclaimedFocusBytes", &MorvashLiveStatus::reclaimedFocusBytes),
    field("listeningPortCount", &MorvashLiveStatus::listeningPortCount),
};

// Table for one element of FaddockLiveStatus::channels. The elements are read through their own
// from_json, so one that fails to decode makes the whole status fail.
constexpr auto faddockItemFields = std::tuple{
    field("id", &FaddockAudioAppItem::id),
    field("bundleID", &FaddockAudioAppItem::bundleID),
    field("appName", &FaddockAudioAppItem::appName),
    field("isPlayingAudio", &FaddockAudioAppItem::isPlayingAudio),
    field("isMuted", &FaddockAudioAppItem::isMuted),
    field("volume", &FaddockAudioAppItem::volume),
    field("rmsLevel", &FaddockAudioAppItem::rmsLevel),
};

constexpr auto faddockFields = std::tuple{
    field("timestamp", &FaddockLiveStatus::timestamp),
    field("senderPID", &FaddockLiveStatus::senderPID),
    field("masterVolume", &FaddockLiveStatus::masterVolume),
    field("outputDeviceName", &FaddockLiveStatus::outputDeviceName),
    field("channels", &FaddockLiveStatus::channels),
};

constexpr auto velloranFields = std::tuple{
    field("timestamp", &VelloranLiveStatus::timestamp),
    field("senderPID", &VelloranLiveStatus::senderPID),
    field("title", &VelloranLiveStatus::title),
    field("artist", &VelloranLiveStatus::artist),
    field("album", &VelloranLiveStatus::album),
    field("qualityBadge", &VelloranLiveStatus::qualityBadge),
    field("isPlaying", &VelloranLiveStatus::isPlaying),
    field("elapsedSeconds", &VelloranLiveStatus::elapsedSeconds),
    field("durationSeconds", &VelloranLiveStatus::durationSeconds),
    field("volume", &VelloranLiveStatus::volume),
};

// The two required keys of the lenient records come first and are read strictly.
constexpr auto lirrowRequiredFields = std::tuple{
    field("timestamp", &LirrowLiveStatus::timestamp),
    field("senderPID", &LirrowLiveStatus::senderPID),
};

// These are read after the required pair. A field that the lenient pass leaves unset keeps the
// value a fresh LirrowLiveStatus starts with, and make then brings it into range like a received
// one. A new key belongs in one of the two tables, not in both.
constexpr auto lirrowLenientFields = std::tuple{
    field("isRunning", &LirrowLiveStatus::isRunning),
    field("isBreak", &LirrowLiveStatus::isBreak),
    field("sessionModeRaw", &LirrowLiveStatus::sessionModeRaw),
    field("remainingSeconds", &LirrowLiveStatus::remainingSeconds),
    field("totalSeconds", &LirrowLiveStatus::totalSeconds),
    field("currentIntention", &LirrowLiveStatus::currentIntention),
    field("activeTaskID", &LirrowLiveStatus::activeTaskID),
    field("activeTaskTitle", &LirrowLiveStatus::activeTaskTitle),
    field("activeProjectName", &LirrowLiveStatus::activeProjectName),
    field("isShieldActive", &LirrowLiveStatus::isShieldActive),
    field("lockedAppsCount", &LirrowLiveStatus::lockedAppsCount),
    field("blockedDomainsCount", &LirrowLiveStatus::blockedDomainsCount),
    field("isStrictMode", &LirrowLiveStatus::isStrictMode),
    field("isAmbientPlaying", &LirrowLiveStatus::isAmbientPlaying),
    field("focusScorePercent", &LirrowLiveStatus::focusScorePercent),
    field("completedSessionsToday", &LirrowLiveStatus::completedSessionsToday),
    field("currentStreakDays", &LirrowLiveStatus::currentStreakDays),
    field("todayProductiveSeconds", &LirrowLiveStatus::todayProductiveSeconds),
    field("isDockedInsideTavrel", &LirrowLiveStatus::isDockedInsideTavrel),
};

constexpr auto screenRectFields = std::tuple{
    field("x", &JelkScreenRect::x),
    field("y", &JelkScreenRect::y),
    field("width", &JelkScreenRect::width),
    field("height", &JelkScreenRect::height),
};

constexpr auto tavrelRequiredFields = std::tuple{
    field("timestamp", &TavrelLiveStatus::timestamp),
    field("senderPID", &TavrelLiveStatus::senderPID),
};

constexpr auto tavrelLenientFields = std::tuple{
    field("openTodayCount", &TavrelLiveStatus::openTodayCount),
    field("completedTodayCount", &TavrelLiveStatus::completedTodayCount),
    field("overdueCount", &TavrelLiveStatus::overdueCount),
    field("inProgressCount", &TavrelLiveStatus::inProgressCount),
    field("plannedMinutesToday", &TavrelLiveStatus::plannedMinutesToday),
    field("dailyCapacityMinutes", &TavrelLiveStatus::dailyCapacityMinutes),
    field("nextBestTaskID", &TavrelLiveStatus::nextBestTaskID),
    field("nextBestTaskTitle", &TavrelLiveStatus::nextBestTaskTitle),
    field("nextBestTaskMinutes", &TavrelLiveStatus::nextBestTaskMinutes),
    field("miniPanelFrame", &TavrelLiveStatus::miniPanelFrame),
    field("studioWindowFrame", &TavrelLiveStatus::studioWindowFrame),
    field("isFocusDockedInside", &TavrelLiveStatus::isFocusDockedInside),
};

// Decoding fills a fresh record and hands it over only when every field was read, so a failure leaves the
// caller's record untouched.
template <typename Record, typename Fields>
void decodeStrict(const nlohmann::json& json, Record& record, const Fields& fields) {
    // Record has to be default constructible. The fields are kept as received, since make is not
    // called here: a fractionCompleted of 1.4 in the JSON stays 1.4 in the decoded record.
    Record decoded;
    JelkJSON::decodeFields(json, decoded, fields, Presence::required);
    record = std::move(decoded);
}

// Reads the required table first, so a record without its timestamp or sender throws before the
// lenient fields are looked at. make comes last and also limits what was received: a
// focusScorePercent of 140 arrives as 100.
template <typename Record, typename Required, typename Lenient>
void decodeLenientRecord(const nlohmann::json& json, Record& record, const Required& required, const Lenient& lenient) {
    Record decoded;
    JelkJSON::decodeFields(json, decoded, required, Presence::required);
    JelkJSON::decodeFields(json, decoded, lenient, Presence::lenient);
    record = Record::make(std::move(decoded));
}

template <typename Record, typename Required, typename Lenient>
void encodeTwoTables(nlohmann::json& json, const Record& record, const Required& required, const Lenient& lenient) {
    // Both tables are encoded aside first: `json` is handed over only when nothing threw (see encodeFields).
    nlohmann::json first;
    nlohmann::json rest;
    JelkJSON::encodeFields(first, record, required);
    JelkJSON::encodeFields(rest, record, lenient);
    // Merges the lenient keys into the required ones. For a key present in both, the lenient value
    // would win; the tables in use share none.
    first.update(rest);
    json = std::move(first);
}

} // namespace

// Two conditions, the plain arithmetic first: the timestamp lies within maxAgeSeconds of now in
// either direction, and the sender still runs. With a limit of 10, a stamp 4 seconds ahead of now
// passes and one 11 seconds old does not. A recent record of a process that has quit is stale.
bool jelkIsTelemetryFresh(jelk::TimePoint timestamp, std::int32_t senderPID, jelk::TimePoint now,
                          double maxAgeSeconds) {
    const double distance = std::fabs(std::chrono::duration<double>(now - timestamp).count());
    // Written as a negation so that a NaN limit, for which the comparison is false, counts as not
    // fresh.
    if (!(distance <= maxAgeSeconds)) {
        return false;
    }
    return JelkSuiteTelemetryBus::isPIDAlive(senderPID);
}

// Vellamy

VellamyOffloadLiveProgress VellamyOffloadLiveProgress::make(VellamyOffloadLiveProgress fields) {
    fields.totalSteps = std::max<std::int64_t>(fields.totalSteps, 1);
    // The lower bound goes first because atLeast turns NaN into 0, whereas std::min(NaN, 1.0)
    // would return the NaN. So 1.3 becomes 1, and -0.2 and NaN become 0.
    fields.fractionCompleted = std::min(atLeast(fields.fractionCompleted, 0), 1.0);
    return fields;
}

// RAM disks count here but have no part in the two sums below, so this can be true while both sums
// are 0, for example with one RAM disk mounted and nothing else.
bool VellamyLiveStatus::hasVirtualDiskExpansion() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

std::int64_t VellamyLiveStatus::totalVirtualPoolCapacityBytes() const {
    return saturatingByteSum(diskPoolVirtualBytes, sparseDiskVirtualBytes);
}

std::int64_t VellamyLiveStatus::totalVirtualDiskActualBytes() const {
    return saturatingByteSum(diskPoolActualDiskBytes, sparseDiskActualBytes);
}

bool VellamyLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// Thrennic and Morvash

std::optional<double> ThrennicLiveStatus::headlineTempCelsius() const {
    // Presence decides, not the value: a CPU reading of 0 is still taken. With no CPU reading, 61
    // for the SoC and 70 for the GPU, the answer is 61; with none of the three it is empty.
    if (cpuTempCelsius) {
        return cpuTempCelsius;
    }
    if (socTempCelsius) {
        return socTempCelsius;
    }
    return gpuTempCelsius;
}

bool ThrennicLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

bool MorvashLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// Faddock

namespace {

// The smaller of the value and `high`, then 0 if below 0; NaN ends at `high` (std::min keeps its first argument
// when the comparison fails, so the order of the arguments matters).
double volumeClamp(double value, double high) {
    // NaN has to be caught by itself, since std::min(NaN, high) would return NaN. With high at 2,
    // 2.6 becomes 2 and -0.5 becomes 0. Mind the difference from atLeast: a NaN volume ends at the
    // top here, but at 0 in VelloranLiveStatus::make.
    const double capped = std::isnan(value) ? high : std::min(value, high);
    return capped < 0 ? 0 : capped;
}

} // namespace

FaddockAudioAppItem FaddockAudioAppItem::make(FaddockAudioAppItem fields) {
    // One application may go up to 2, twice the limit of the master volume in
    // FaddockLiveStatus::make.
    fields.volume = volumeClamp(fields.volume, 2);
    fields.rmsLevel = fields.rmsLevel >= 0 ? fields.rmsLevel : 0.0f;
    return fields;
}

// Only the master volume is limited. The channels are left as they are, so each item has to go
// through its own make beforehand.
FaddockLiveStatus FaddockLiveStatus::make(FaddockLiveStatus fields) {
    fields.masterVolume = volumeClamp(fields.masterVolume, 1);
    return fields;
}

// A muted application does not count even while it plays. For three channels, one playing, one
// playing but muted and one idle but muted, this gives 1 and mutedCount gives 2; a channel that is
// idle and not muted is in neither count.
std::int64_t FaddockLiveStatus::activePlayingCount() const {
    return std::count_if(channels.begin(), channels.end(),
                         [](const FaddockAudioAppItem& item) { return item.isPlayingAudio && !item.isMuted; });
}

std::int64_t FaddockLiveStatus::mutedCount() const {
    return std::count_if(channels.begin(), channels.end(),
                         [](const FaddockAudioAppItem& item) { return item.isMuted; });
}

bool FaddockLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// Velloran

VelloranLiveStatus VelloranLiveStatus::make(VelloranLiveStatus fields) {
    fields.elapsedSeconds = atLeast(fields.elapsedSeconds, 0);
    fields.durationSeconds = atLeast(fields.durationSeconds, 0);
    fields.volume = std::min(atLeast(fields.volume, 0), 1.0);
    return fields;
}

double VelloranLiveStatus::progress() const {
    // Zero, negative and NaN durations all fail this test and give 0, so the division below has a
    // positive divisor.
    if (!(durationSeconds > 0)) {
        return 0;
    }
    // 50 of 200 seconds gives 0.25, 210 of 200 is capped to 1, and a negative or NaN elapsed time
    // gives 0. The guards are needed because a decoded record has not been through make.
    const double ratio = atLeast(elapsedSeconds / durationSeconds, 0);
    return ratio < 1 ? ratio : 1;
}

bool VelloranLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// Lirrow

LirrowLiveStatus LirrowLiveStatus::make(LirrowLiveStatus fields) {
    fields.remainingSeconds = std::max<std::int64_t>(fields.remainingSeconds, 0);
    // The floor is 1, not 0, because progress divides by this value. remainingSeconds may still
    // exceed it.
    fields.totalSeconds = std::max<std::int64_t>(fields.totalSeconds, 1);
    fields.focusScorePercent = std::clamp<std::int64_t>(fields.focusScorePercent, 0, 100);
    fields.lockedAppsCount = std::max<std::int64_t>(fields.lockedAppsCount, 0);
    fields.blockedDomainsCount = std::max<std::int64_t>(fields.blockedDomainsCount, 0);
    fields.completedSessionsToday = std::max<std::int64_t>(fields.completedSessionsToday, 0);
    fields.currentStreakDays = std::max<std::int64_t>(fields.currentStreakDays, 0);
    fields.todayProductiveSeconds = atLeast(fields.todayProductiveSeconds, 0);
    return fields;
}

double LirrowLiveStatus::progress() const {
    const double total = static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    // 1500 seconds in all with 375 left gives 1 - 0.25 = 0.75. More left than the total, say 1800
    // of 1500, gives -0.2 and is raised to 0; a negative remainder gives more than 1 and is capped
    // below.
    const double value = atLeast(1 - static_cast<double>(remainingSeconds) / total, 0);
    return std::min(value, 1.0);
}

bool LirrowLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// Tavrel

JelkScreenRect JelkScreenRect::make(double x, double y, double width, double height) {
    // The origin is free, since a screen left of or above the main one can have negative
    // coordinates. A negative or NaN size becomes 0.
    return {x, y, atLeast(width, 0), atLeast(height, 0)};
}

JelkScreenRect JelkScreenRect::make(const JelkRect& rect) {
    return make(rect.x, rect.y, rect.width, rect.height);
}

TavrelLiveStatus TavrelLiveStatus::make(TavrelLiveStatus fields) {
    // The loop goes over pointers so that it changes the members themselves. They must all have
    // the same type for the braced list to compile.
    for (auto* count : {&fields.openTodayCount, &fields.completedTodayCount, &fields.overdueCount,
                        &fields.inProgressCount, &fields.plannedMinutesToday}) {
        *count = std::max<std::int64_t>(*count, 0);
    }
    // These two have floors above zero: a capacity of 0 becomes 30 minutes and a next task of 2
    // minutes becomes 5.
    fields.dailyCapacityMinutes = std::max<std::int64_t>(fields.dailyCapacityMinutes, 30);
    fields.nextBestTaskMinutes = std::max<std::int64_t>(fields.nextBestTaskMinutes, 5);
    return fields;
}

bool TavrelLiveStatus::isFresh(jelk::TimePoint now, double maxAgeSeconds) const {
    return jelkIsTelemetryFresh(timestamp, senderPID, now, maxAgeSeconds);
}

// JSON

void to_json(nlohmann::json& json, const VellamyOffloadLiveProgress& record) {
    JelkJSON::encodeFields(json, record, offloadProgressFields);
}
// nlohmann::json finds to_json and from_json through argument-dependent lookup, so they have to
// keep these names and stay in the namespace of the record types, here the global one.
void from_json(const nlohmann::json& json, VellamyOffloadLiveProgress& record) {
    decodeStrict(json, record, offloadProgressFields);
}

void to_json(nlohmann::json& json, const VellamyLiveStatus& record) {
    JelkJSON::encodeFields(json, record, vellamyFields);
}
void from_json(const nlohmann::json& json, VellamyLiveStatus& record) {
    decodeStrict(json, record, vellamyFields);
}

void to_json(nlohmann::json& json, const ThrennicLiveStatus& record) {
    JelkJSON::encodeFields(json, record, thrennicFields);
}
void from_json(const nlohmann::json& json, ThrennicLiveStatus& record) {
    decodeStrict(json, record, thrennicFields);
}

void to_json(nlohmann::json& json, const MorvashLiveStatus& record) {
    JelkJSON::encodeFields(json, record, morvashFields);
}
void from_json(const nlohmann::json& json, MorvashLiveStatus& record) {
    decodeStrict(json, record, morvashFields);
}

void to_json(nlohmann::json& json, const FaddockAudioAppItem& record) {
    JelkJSON::encodeFields(json, record, faddockItemFields);
}
void from_json(const nlohmann::json& json, FaddockAudioAppItem& record) {
    decodeStrict(json, record, faddockItemFields);
}

void to_json(nlohmann::json& json, const FaddockLiveStatus& record) {
    JelkJSON::encodeFields(json, record, faddockFields);
}
void from_json(const nlohmann::json& json, FaddockLiveStatus& record) {
    decodeStrict(json, record, faddockFields);
}

void to_json(nlohmann::json& json, const VelloranLiveStatus& record) {
    JelkJSON::encodeFields(json, record, velloranFields);
}
void from_json(const nlohmann::json& json, VelloranLiveStatus& record) {
    decodeStrict(json, record, velloranFields);
}

void to_json(nlohmann::json& json, const LirrowLiveStatus& record) {
    encodeTwoTables(json, record, lirrowRequiredFields, lirrowLenientFields);
}
// Unlike the strict records above, this one comes out already limited: a remainingSeconds of -20
// is read as 0.
void from_json(const nlohmann::json& json, LirrowLiveStatus& record) {
    decodeLenientRecord(json, record, lirrowRequiredFields, lirrowLenientFields);
}

void to_json(nlohmann::json& json, const JelkScreenRect& record) {
    JelkJSON::encodeFields(json, record, screenRectFields);
}
void from_json(const nlohmann::json& json, JelkScreenRect& record) {
    decodeStrict(json, record, screenRectFields);
}

void to_json(nlohmann::json& json, const TavrelLiveStatus& record) {
    encodeTwoTables(json, record, tavrelRequiredFields, tavrelLenientFields);
}
// Ends in TavrelLiveStatus::make, so a received openTodayCount of -3 is read as 0 and a
// dailyCapacityMinutes of 10 as 30. The two window frames are not limited there.
void from_json(const nlohmann::json& json, TavrelLiveStatus& record) {
    decodeLenientRecord(json, record, tavrelRequiredFields, tavrelLenientFields);
}
