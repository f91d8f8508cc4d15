#pragma once

#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// How the bus delivers a command kind.
enum class JelkSuiteCommandExecutionStyle { headlessFeature, overlayOrMiniUI, openUI };

std::string rawValue(JelkSuiteCommandExecutionStyle style);
std::optional<JelkSuiteCommandExecutionStyle> suiteCommandExecutionStyleFromRawValue(std::string_view text);

// The closed list of commands suite applications send each other. Each name begins with the application it is
// meant for (or "brix" for the firewall); the raw value is the case name.
enum class JelkSuiteCommandKind {
    vellamySmartOffload,
    vellamyBalancedOffload,
    vellamyThawAll,
    vellamyFreezePID,
    vellamyOpenDiskLab,
    vellamyOpenAppFreezer,
    vellamyToggleHUD,
    morvashAllFrozen,
    morvashOpenCrosshair,
    morvashToggleQuickHUD,
    morvashProcessTree,
    morvashInspectPID,
    morvashOpenAnalytics24h,
    morvashOpenStartup,
    morvashOpenPorts,
    thrennicToggleHUD,
    thrennicOpenMemoryDisk,
    thrennicOpenThermalsPower,
    thrennicStartThermalBenchmark,
    zandrelToggleTopUp,
    sorrinToggleDictation,
    onnickNewIdentity,
    onnickToggleConnection,
    wendalToggleCapture,
    nettamorToggleExpanded,
    pitterelImportRequest,
    purrelOpenMediaURL,
    radlowOpenSFTPHost,
    quarrinToggleShield,
    quarrinSwitchProfile,
    menthraRunWorkflow,
    dravikQuickSearch,
    lumbreySaveURL,
    hollinOpenAudioFile,
    brasselNewBoard,
    ardmereToggleRuler,
    velloranTogglePlayPause,
    velloranNextTrack,
    velloranPreviousTrack,
    velloranSetVolume,
    lirrelConnectDevice,
    faddockToggleAppMute,
    faddockMuteAllActive,
    faddockUnmuteAll,
    ruvennaAskPrompt,
    ruvennaIndexFolder,
    ruvennaToggleQuickBar,
    kestrinCompose,
    kestrinSyncNow,
    kestrinOpenUnread,
    kormathOpenConnection,
    kormathRunQuery,
    kormathOpenSQLiteFile,
    abbrelStartAll,
    abbrelStopAll,
    abbrelOpenSite,
    abbrelParkFolder,
    abbrelToggleTLS,
    vaulmerLockVault,
    vaulmerUnlockVault,
    vaulmerQuickSearch,
    vaulmerCopyTOTP,
    vaulmerInjectEnv,
    stowrenRefresh,
    stowrenStartAll,
    stowrenStopAll,
    stowrenOpenLogs,
    stowrenPruneDangling,
    commelinOpenRepo,
    commelinRefresh,
    commelinOpenWorktrees,
    commelinGenerateAICommit,
    ferrandRefreshDrives,
    ferrandEjectAllExternal,
    ferrandInspectLocks,
    ferrandOpenFlasher,
    ferrandOpenBenchmark,
    folvaneOpenFile,
    folvaneRunSQL,
    folvaneOpenDemo,
    brixToggleLockdown,
    brixSetMode,
    brixSwitchProfile,
    brixBlockProcess,
    brixOpenAudit,
    brixSimulateAlert,
    lathemRefresh,
    lathemStartMachine,
    lathemStopMachine,
    lathemCreateSnapshot,
    lathemLaunchBurner,
    pellucyOpenImage,
    pellucyQuickUpscale,
    pellucyRemoveBackground,
    pellucyOpenBatch,
    callowenScanDevices,
    callowenStartBackup,
    callowenExportMessages,
    callowenOpenFiles,
    mendrickScanSnapshots,
    mendrickStartCarve,
    mendrickOpenRepair,
    mendrickOpenDiskImage,
    burrowenConnect,
    burrowenDisconnect,
    burrowenToggle,
    burrowenSwitchTopology,
    burrowenNewTorIdentity,
    burrowenToggleKillSwitch,
    burrowenImportURI,
    drummetOpenPath,
    drummetRevealPath,
    drummetOpenDualPane,
    drummetOpenDiff,
    drummetOpenBatchRename,
    drummetToggleShelf,
    arkwellRunAll,
    arkwellRunPlan,
    arkwellOpenTimeTravel,
    arkwellOpenVerify,
    arkwellBindVolume,
    lirrowStartTaskSession,
    lirrowOpenMiniHUD,
    lirrowTogglePause,
    lirrowStopSession,
    lirrowAddFiveMinutes,
    lirrowCompleteSession,
    lirrowToggleHUD,
    lirrowToggleShield,
    lirrowToggleAmbient,
    lirrowUndockFromTask,
    lirrowSyncProjectRules,
    tavrelOpenQuickCapture,
    tavrelOpenMiniCompanion,
    tavrelDockFocusHUD,
    tavrelSelectTask,
    tavrelCompleteTask,
    tavrelRefreshFromFocus,
    tavrelOpenToday,
};

namespace JelkSuiteCommandKinds {

const std::array<JelkSuiteCommandKind, 139>& allCases();
std::string rawValue(JelkSuiteCommandKind kind);
// Exact, case-sensitive match.
std::optional<JelkSuiteCommandKind> fromRawValue(std::string_view text);
JelkSuiteCommandExecutionStyle executionStyle(JelkSuiteCommandKind kind);
bool isHeadlessFeature(JelkSuiteCommandKind kind);

} // namespace JelkSuiteCommandKinds

void to_json(nlohmann::json& json, JelkSuiteCommandKind kind);
void from_json(const nlohmann::json& json, JelkSuiteCommandKind& kind);

// One command from one suite application to another; the JSON document of a mailbox file.
struct JelkSuiteCommandEnvelope {
    JelkUUID id;
    jelk::TimePoint timestamp;
    JelkSuiteApp sourceApp{};
    JelkSuiteApp targetApp{};
    JelkSuiteCommandKind kind{};
    std::optional<std::int32_t> targetPID;
    std::optional<std::string> targetName;
    std::optional<std::string> payload;

    bool operator==(const JelkSuiteCommandEnvelope&) const = default;
};

// Compact JSON; absent optionals are left out; the timestamp is whole-second ISO 8601 UTC and only that form is
// read back. Decoding throws nlohmann::json::exception on a missing key, a wrong type or an unknown name.
void to_json(nlohmann::json& json, const JelkSuiteCommandEnvelope& envelope);
void from_json(const nlohmann::json& json, JelkSuiteCommandEnvelope& envelope);

// How a command was finally carried.
struct JelkSuiteCommandTransport {
    enum class Case { cli, liveDaemonSilentIPC, guiLaunch, unavailable };
    Case kind = Case::unavailable;
    std::string binaryName; // cli only: the last path component of the executable that ran

    static JelkSuiteCommandTransport cli(std::string binaryName) { return {Case::cli, std::move(binaryName)}; }
    static JelkSuiteCommandTransport liveDaemonSilentIPC() { return {Case::liveDaemonSilentIPC, {}}; }
    static JelkSuiteCommandTransport guiLaunch() { return {Case::guiLaunch, {}}; }
    static JelkSuiteCommandTransport unavailable() { return {Case::unavailable, {}}; }

    bool operator==(const JelkSuiteCommandTransport&) const = default;
};

struct JelkSuiteCommandResult {
    bool succeeded = false;
    std::int32_t exitCode = 0;
    std::string stdout; // the tool's trimmed standard output (glibc's stdout macro expands to itself)
    std::string stderr; // the tool's trimmed standard error, or a diagnostic line of the bus
    JelkSuiteCommandTransport transport;
    std::string summary;

    bool operator==(const JelkSuiteCommandResult&) const = default;
};
