#pragma once

// The live-status records the suite's sibling applications publish through the telemetry bus
// (JelkSuiteTelemetryBus), one JSON file per publisher.
//
// Every record follows the same rules:
// * A plain value: an aggregate whose members are its fields, in the order of its JSON form, with a defaulted
//   operator== (dates by instant, numbers by value, so a NaN field makes a record unequal even to itself).
//   Records whose initializer clamps or normalises a value have a static `make(T fields)` that applies it;
//   build such records through make. Decoding never clamps, except for the two lenient records below.
// * Status records begin with `timestamp` and `senderPID` (the writer's process id). `isFresh(now, maxAgeSeconds)`
//   is true while |now − timestamp| ≤ maxAgeSeconds and the sender passes JelkSuiteTelemetryBus::isPIDAlive.
// * JSON: one object per record, the keys exactly the member names. Every non-optional key is required (a
//   missing key, a null, a wrong type, a fraction or an out-of-range number in an integer fails the whole record
//   with JelkDecodingError), an absent optional is left out and reads back from a missing key or null, unknown
//   keys are ignored. Dates are ISO 8601 UTC with whole seconds. Encoding a non-finite floating-point value throws
//   JelkEncodingError. LirrowLiveStatus and TavrelLiveStatus decode leniently: only "timestamp" and "senderPID"
//   are required, a missing or null key takes the field's default, and read values are normalised like make's.
//
// The texts in these records come from other processes: views show them as plain text.

#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The freshness rule every status record and tile answers with isFresh: the distance between `now` and
// `timestamp`, either way, is at most maxAgeSeconds (a NaN limit fails), and the sender is alive.
bool jelkIsTelemetryFresh(jelk::TimePoint timestamp, std::int32_t senderPID, jelk::TimePoint now, double maxAgeSeconds);

// Progress of one memory offload run, carried inside VellamyLiveStatus. EN/TR fields hold the same text in
// English and Turkish.
struct VellamyOffloadLiveProgress {
    jelk::TimePoint timestamp;
    bool isRunning = false;
    bool isCompletedSummary = false;
    std::int64_t stepIndex = 0; // counted from 1
    std::int64_t totalSteps = 1;
    double fractionCompleted = 0; // 0…1 when built by make
    std::string phaseTitleEN;
    std::string phaseTitleTR;
    std::string detailEN;
    std::string detailTR;
    std::int64_t allocatedBytes = 0;
    std::int64_t targetBytes = 0;
    std::vector<std::string> frozenAppNames;
    std::string livePressure;

    // totalSteps below 1 becomes 1; fractionCompleted is held to 0…1 (NaN becomes 0).
    static VellamyOffloadLiveProgress make(VellamyOffloadLiveProgress fields);

    bool operator==(const VellamyOffloadLiveProgress&) const = default;
};

struct VellamyLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    double usedPercent = 0; // scale chosen by the writer; stored unchanged
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    std::string pressureLevel; // the kit's own reading uses "normal", "warning", "critical"
    std::int64_t healthScore = 0;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;
    std::optional<VellamyOffloadLiveProgress> offloadProgress;

    bool hasVirtualDiskExpansion() const;
    // Pools and sparse disks; RAM disks are not counted. Sums saturate at the 64-bit limits.
    std::int64_t totalVirtualPoolCapacityBytes() const;
    std::int64_t totalVirtualDiskActualBytes() const;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const VellamyLiveStatus&) const = default;
};

struct ThrennicLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    double cpuTotalPercent = 0;
    double gpuTotalPercent = 0;
    double memoryUsedPercent = 0;
    std::int64_t swapUsedBytes = 0;
    std::optional<double> cpuTempCelsius;
    std::optional<double> gpuTempCelsius;
    std::optional<double> socTempCelsius;
    std::optional<std::int64_t> fanMaxRPM;
    std::optional<double> systemWatts;
    std::int64_t healthScore = 0;
    std::string thermalState;
    std::optional<std::int64_t> nvmeHealthPercent;

    // The first present of the processor, system-on-chip and graphics readings (presence decides, not size).
    std::optional<double> headlineTempCelsius() const;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const ThrennicLiveStatus&) const = default;
};

struct MorvashLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::int64_t totalProcessCount = 0;
    std::int64_t unresponsiveCount = 0;
    std::int64_t problematicCount = 0;
    std::vector<std::string> unresponsiveAppNames;
    std::int64_t memoryLeakCount = 0;
    std::vector<std::int32_t> autoFrozenPIDs;
    std::optional<std::string> activeFocusProfileName;
    std::int64_t reclaimedFocusBytes = 0;
    std::int64_t listeningPortCount = 0;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const MorvashLiveStatus&) const = default;
};

// One application's channel; `id` is its identity in lists.
struct FaddockAudioAppItem {
    std::string id;
    std::string bundleID;
    std::string appName;
    bool isPlayingAudio = false;
    bool isMuted = false;
    double volume = 0;  // 0…2 when built by make
    float rmsLevel = 0; // ≥ 0 when built by make

    // volume: the smaller of it and 2, then 0 if below 0 (NaN becomes 2); rmsLevel below 0 or NaN becomes 0.
    static FaddockAudioAppItem make(FaddockAudioAppItem fields);

    bool operator==(const FaddockAudioAppItem&) const = default;
};

struct FaddockLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    double masterVolume = 0; // 0…1 when built by make
    std::string outputDeviceName;
    std::vector<FaddockAudioAppItem> channels; // the writer's order; equality compares in order

    // masterVolume: the smaller of it and 1, then 0 if below 0 (NaN becomes 1); channels are stored as given.
    static FaddockLiveStatus make(FaddockLiveStatus fields);

    // Channels playing and not muted; channels muted, playing or not.
    std::int64_t activePlayingCount() const;
    std::int64_t mutedCount() const;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const FaddockLiveStatus&) const = default;
};

struct VelloranLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string qualityBadge;
    bool isPlaying = false;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    double volume = 0;

    // elapsedSeconds and durationSeconds below 0 (or NaN) become 0; volume is held to 0…1 (NaN becomes 0).
    static VelloranLiveStatus make(VelloranLiveStatus fields);

    // elapsed / duration held to 0…1; 0 when the duration is not positive.
    double progress() const;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const VelloranLiveStatus&) const = default;
};

// The member initialisers are the decoding defaults.
struct LirrowLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    std::string sessionModeRaw = "pomodoro25";
    std::int64_t remainingSeconds = 1500; // ≥ 0
    std::int64_t totalSeconds = 1500;     // ≥ 1
    std::string currentIntention;
    std::optional<std::string> activeTaskID;
    std::optional<std::string> activeTaskTitle;
    std::optional<std::string> activeProjectName;
    bool isShieldActive = false;
    std::int64_t lockedAppsCount = 0;     // ≥ 0
    std::int64_t blockedDomainsCount = 0; // ≥ 0
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    std::int64_t focusScorePercent = 0;      // 0…100
    std::int64_t completedSessionsToday = 0; // ≥ 0
    std::int64_t currentStreakDays = 0;      // ≥ 0
    double todayProductiveSeconds = 0;       // ≥ 0 (NaN becomes 0)
    bool isDockedInsideTavrel = false;

    // Applies the bounds noted at each member; decoding applies the same to every value it reads.
    static LirrowLiveStatus make(LirrowLiveStatus fields);

    // 1 − remaining / max(total, 1), held to 0…1.
    double progress() const;

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const LirrowLiveStatus&) const = default;
};

// A rectangle in screen points as the window system reports a frame: origin and size, not standardised (a
// negative size stays negative).
struct JelkRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const JelkRect&) const = default;
};

// The rectangle a window frame travels in. All four keys are required; decoding stores what it reads.
struct JelkScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;  // ≥ 0 when built by make
    double height = 0; // ≥ 0 when built by make

    // x and y unchanged; a width or height below 0 (or NaN) becomes 0.
    static JelkScreenRect make(double x, double y, double width, double height);
    // The same from a frame: its origin stays where it is even when its size is negative.
    static JelkScreenRect make(const JelkRect& rect);

    JelkRect nsRect() const { return {x, y, width, height}; }

    bool operator==(const JelkScreenRect&) const = default;
};

struct TavrelLiveStatus {
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::int64_t openTodayCount = 0;         // ≥ 0
    std::int64_t completedTodayCount = 0;    // ≥ 0
    std::int64_t overdueCount = 0;           // ≥ 0
    std::int64_t inProgressCount = 0;        // ≥ 0
    std::int64_t plannedMinutesToday = 0;    // ≥ 0
    std::int64_t dailyCapacityMinutes = 360; // ≥ 30
    std::optional<std::string> nextBestTaskID;
    std::optional<std::string> nextBestTaskTitle;
    std::int64_t nextBestTaskMinutes = 25;           // ≥ 5
    std::optional<JelkScreenRect> miniPanelFrame;    // stored as given or read
    std::optional<JelkScreenRect> studioWindowFrame; // stored as given or read
    bool isFocusDockedInside = false;

    // Applies the bounds noted at each member; decoding applies the same to every value it reads.
    static TavrelLiveStatus make(TavrelLiveStatus fields);

    bool isFresh(jelk::TimePoint now, double maxAgeSeconds) const;
    bool operator==(const TavrelLiveStatus&) const = default;
};

void to_json(nlohmann::json& json, const VellamyOffloadLiveProgress& record);
void from_json(const nlohmann::json& json, VellamyOffloadLiveProgress& record);
void to_json(nlohmann::json& json, const VellamyLiveStatus& record);
void from_json(const nlohmann::json& json, VellamyLiveStatus& record);
void to_json(nlohmann::json& json, const ThrennicLiveStatus& record);
void from_json(const nlohmann::json& json, ThrennicLiveStatus& record);
void to_json(nlohmann::json& json, const MorvashLiveStatus& record);
void from_json(const nlohmann::json& json, MorvashLiveStatus& record);
void to_json(nlohmann::json& json, const FaddockAudioAppItem& record);
void from_json(const nlohmann::json& json, FaddockAudioAppItem& record);
void to_json(nlohmann::json& json, const FaddockLiveStatus& record);
void from_json(const nlohmann::json& json, FaddockLiveStatus& record);
void to_json(nlohmann::json& json, const VelloranLiveStatus& record);
void from_json(const nlohmann::json& json, VelloranLiveStatus& record);
void to_json(nlohmann::json& json, const LirrowLiveStatus& record);
void from_json(const nlohmann::json& json, LirrowLiveStatus& record);
void to_json(nlohmann::json& json, const JelkScreenRect& record);
void from_json(const nlohmann::json& json, JelkScreenRect& record);
void to_json(nlohmann::json& json, const TavrelLiveStatus& record);
void from_json(const nlohmann::json& json, TavrelLiveStatus& record);
