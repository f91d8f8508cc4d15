/*
 * Keeps the suite's command vocabulary in one static table and converts commands to and from JSON.
 * Lookups by kind index the table directly, while lookups by text scan it, so the table must stay
 * in step with the enum in the header. Encoding an envelope writes its kind as the table's text,
 * and decoding sends that text back through the scan. Decoding reports bad input by throwing the
 * JSON library's own exceptions, whereas the plain text lookups return an empty optional. The
 * table is constant and the list of kinds is built once, so no mutable state is shared between
 * calls.
 */
#include "JelkKit/System/JelkSuiteCommand.h"

#include <climits>

namespace {

// One row of the vocabulary: an enumerator, the text that stands for it in JSON, and how the bus
// is to deliver it. Keeping the three together means a kind's text and style are edited in one
// place.
struct KindRow {
    // Read when going from text to kind and when listing the kinds. The lookup by kind does not
    // compare it, so a misplaced row would go unnoticed there and hand out another kind's text and
    // style.
    JelkSuiteCommandKind kind;
    // Points to a string literal, which lives as long as the program, so rows can be constexpr and
    // need no ownership.
    const char* rawValue;
    // Set by hand for each row because the name does not decide it: vellamyOpenDiskLab is openUI,
    // yet morvashOpenCrosshair is overlayOrMiniUI, and thrennicStartThermalBenchmark is openUI
    // although lathemStartMachine is headlessFeature.
    JelkSuiteCommandExecutionStyle style;
};

// Rows stand in exactly the order of the enum, since a kind's numeric value is its index here. A
// new kind needs an enumerator and a row at the same position, plus a higher array size in
// allCases, both in the header and below. The texts are what applications exchange, so changing
// one makes a receiver that knows just the old text reject the whole envelope.
constexpr KindRow kindRows[] = {
    {JelkSuiteCommandKind::vellamySmartOffload, "vellamySmartOffload", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vellamyBalancedOffload, "vellamyBalancedOffload",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vellamyThawAll, "vellamyThawAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vellamyFreezePID, "vellamyFreezePID", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vellamyOpenDiskLab, "vellamyOpenDiskLab", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::vellamyOpenAppFreezer, "vellamyOpenAppFreezer", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::vellamyToggleHUD, "vellamyToggleHUD", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::morvashAllFrozen, "morvashAllFrozen", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::morvashOpenCrosshair, "morvashOpenCrosshair",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::morvashToggleQuickHUD, "morvashToggleQuickHUD",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::morvashProcessTree, "morvashProcessTree", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::morvashInspectPID, "morvashInspectPID", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::morvashOpenAnalytics24h, "morvashOpenAnalytics24h", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::morvashOpenStartup, "morvashOpenStartup", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::morvashOpenPorts, "morvashOpenPorts", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::thrennicToggleHUD, "thrennicToggleHUD", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::thrennicOpenMemoryDisk, "thrennicOpenMemoryDisk", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::thrennicOpenThermalsPower, "thrennicOpenThermalsPower",
     JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::thrennicStartThermalBenchmark, "thrennicStartThermalBenchmark",
     JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::zandrelToggleTopUp, "zandrelToggleTopUp", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::sorrinToggleDictation, "sorrinToggleDictation",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::onnickNewIdentity, "onnickNewIdentity", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::onnickToggleConnection, "onnickToggleConnection",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::wendalToggleCapture, "wendalToggleCapture", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::nettamorToggleExpanded, "nettamorToggleExpanded",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::pitterelImportRequest, "pitterelImportRequest", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::purrelOpenMediaURL, "purrelOpenMediaURL", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::radlowOpenSFTPHost, "radlowOpenSFTPHost", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::quarrinToggleShield, "quarrinToggleShield", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::quarrinSwitchProfile, "quarrinSwitchProfile",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::menthraRunWorkflow, "menthraRunWorkflow", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::dravikQuickSearch, "dravikQuickSearch", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lumbreySaveURL, "lumbreySaveURL", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::hollinOpenAudioFile, "hollinOpenAudioFile", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::brasselNewBoard, "brasselNewBoard", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::ardmereToggleRuler, "ardmereToggleRuler", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::velloranTogglePlayPause, "velloranTogglePlayPause",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::velloranNextTrack, "velloranNextTrack", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::velloranPreviousTrack, "velloranPreviousTrack",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::velloranSetVolume, "velloranSetVolume", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrelConnectDevice, "lirrelConnectDevice", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::faddockToggleAppMute, "faddockToggleAppMute",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::faddockMuteAllActive, "faddockMuteAllActive",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::faddockUnmuteAll, "faddockUnmuteAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ruvennaAskPrompt, "ruvennaAskPrompt", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ruvennaIndexFolder, "ruvennaIndexFolder", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ruvennaToggleQuickBar, "ruvennaToggleQuickBar",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::kestrinCompose, "kestrinCompose", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::kestrinSyncNow, "kestrinSyncNow", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::kestrinOpenUnread, "kestrinOpenUnread", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::kormathOpenConnection, "kormathOpenConnection", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::kormathRunQuery, "kormathRunQuery", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::kormathOpenSQLiteFile, "kormathOpenSQLiteFile", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::abbrelStartAll, "abbrelStartAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::abbrelStopAll, "abbrelStopAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::abbrelOpenSite, "abbrelOpenSite", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::abbrelParkFolder, "abbrelParkFolder", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::abbrelToggleTLS, "abbrelToggleTLS", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vaulmerLockVault, "vaulmerLockVault", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vaulmerUnlockVault, "vaulmerUnlockVault", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::vaulmerQuickSearch, "vaulmerQuickSearch", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::vaulmerCopyTOTP, "vaulmerCopyTOTP", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::vaulmerInjectEnv, "vaulmerInjectEnv", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::stowrenRefresh, "stowrenRefresh", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::stowrenStartAll, "stowrenStartAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::stowrenStopAll, "stowrenStopAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::stowrenOpenLogs, "stowrenOpenLogs", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::stowrenPruneDangling, "stowrenPruneDangling",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::commelinOpenRepo, "commelinOpenRepo", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::commelinRefresh, "commelinRefresh", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::commelinOpenWorktrees, "commelinOpenWorktrees", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::commelinGenerateAICommit, "commelinGenerateAICommit",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ferrandRefreshDrives, "ferrandRefreshDrives",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ferrandEjectAllExternal, "ferrandEjectAllExternal",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::ferrandInspectLocks, "ferrandInspectLocks", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::ferrandOpenFlasher, "ferrandOpenFlasher", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::ferrandOpenBenchmark, "ferrandOpenBenchmark", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::folvaneOpenFile, "folvaneOpenFile", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::folvaneRunSQL, "folvaneRunSQL", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::folvaneOpenDemo, "folvaneOpenDemo", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::brixToggleLockdown, "brixToggleLockdown", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::brixSetMode, "brixSetMode", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::brixSwitchProfile, "brixSwitchProfile", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::brixBlockProcess, "brixBlockProcess", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::brixOpenAudit, "brixOpenAudit", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::brixSimulateAlert, "brixSimulateAlert", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::lathemRefresh, "lathemRefresh", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lathemStartMachine, "lathemStartMachine", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lathemStopMachine, "lathemStopMachine", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lathemCreateSnapshot, "lathemCreateSnapshot",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lathemLaunchBurner, "lathemLaunchBurner", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::pellucyOpenImage, "pellucyOpenImage", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::pellucyQuickUpscale, "pellucyQuickUpscale", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::pellucyRemoveBackground, "pellucyRemoveBackground",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::pellucyOpenBatch, "pellucyOpenBatch", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::callowenScanDevices, "callowenScanDevices", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::callowenStartBackup, "callowenStartBackup", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::callowenExportMessages, "callowenExportMessages",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::callowenOpenFiles, "callowenOpenFiles", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::mendrickScanSnapshots, "mendrickScanSnapshots",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::mendrickStartCarve, "mendrickStartCarve", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::mendrickOpenRepair, "mendrickOpenRepair", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::mendrickOpenDiskImage, "mendrickOpenDiskImage", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::burrowenConnect, "burrowenConnect", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenDisconnect, "burrowenDisconnect", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenToggle, "burrowenToggle", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenSwitchTopology, "burrowenSwitchTopology",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenNewTorIdentity, "burrowenNewTorIdentity",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenToggleKillSwitch, "burrowenToggleKillSwitch",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::burrowenImportURI, "burrowenImportURI", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::drummetOpenPath, "drummetOpenPath", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::drummetRevealPath, "drummetRevealPath", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::drummetOpenDualPane, "drummetOpenDualPane", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::drummetOpenDiff, "drummetOpenDiff", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::drummetOpenBatchRename, "drummetOpenBatchRename", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::drummetToggleShelf, "drummetToggleShelf", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::arkwellRunAll, "arkwellRunAll", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::arkwellRunPlan, "arkwellRunPlan", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::arkwellOpenTimeTravel, "arkwellOpenTimeTravel", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::arkwellOpenVerify, "arkwellOpenVerify", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::arkwellBindVolume, "arkwellBindVolume", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::lirrowStartTaskSession, "lirrowStartTaskSession",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::lirrowOpenMiniHUD, "lirrowOpenMiniHUD", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::lirrowTogglePause, "lirrowTogglePause", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowStopSession, "lirrowStopSession", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowAddFiveMinutes, "lirrowAddFiveMinutes",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowCompleteSession, "lirrowCompleteSession",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowToggleHUD, "lirrowToggleHUD", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::lirrowToggleShield, "lirrowToggleShield", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowToggleAmbient, "lirrowToggleAmbient", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowUndockFromTask, "lirrowUndockFromTask",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::lirrowSyncProjectRules, "lirrowSyncProjectRules",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::tavrelOpenQuickCapture, "tavrelOpenQuickCapture", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::tavrelOpenMiniCompanion, "tavrelOpenMiniCompanion",
     JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::tavrelDockFocusHUD, "tavrelDockFocusHUD", JelkSuiteCommandExecutionStyle::overlayOrMiniUI},
    {JelkSuiteCommandKind::tavrelSelectTask, "tavrelSelectTask", JelkSuiteCommandExecutionStyle::openUI},
    {JelkSuiteCommandKind::tavrelCompleteTask, "tavrelCompleteTask", JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::tavrelRefreshFromFocus, "tavrelRefreshFromFocus",
     JelkSuiteCommandExecutionStyle::headlessFeature},
    {JelkSuiteCommandKind::tavrelOpenToday, "tavrelOpenToday", JelkSuiteCommandExecutionStyle::openUI},
};

// Finds a row in constant time by using the enumerator's value as the index: vellamyThawAll is the
// third enumerator, has the value 2 and so reads kindRows[2]. The argument must be a declared
// enumerator, because the index is not range-checked; kinds that came through fromRawValue meet
// this.
const KindRow& kindRow(JelkSuiteCommandKind kind) {
    return kindRows[static_cast<size_t>(kind)];
}

// Reads a key that must be there. A missing key makes at() throw out_of_range, and a value of the
// wrong type makes get() throw type_error; both derive from nlohmann::json::exception. For the
// suite's enum types, get() runs their from_json overload, so an unknown kind name is thrown from
// here as well.
template <typename T> T required(const nlohmann::json& json, const char* key) {
    return json.at(key).get<T>();
}

// Reads a key that may be left out. Absence is the one case that gives nullopt: a key that is
// present must hold a T, so an explicit null for a string throws type_error instead of counting as
// absent.
template <typename T> std::optional<T> optional(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end()) {
        return std::nullopt;
    }
    // The plain T is wrapped in the returned optional. An empty string therefore comes back as a
    // present, empty value, distinct from a missing key.
    return found->get<T>();
}

} // namespace

// Gives the style's enumerator name as text. The switch has no default label, so compilers that
// check enum switches can warn when a new style has no case here.
std::string rawValue(JelkSuiteCommandExecutionStyle style) {
    switch (style) {
    case JelkSuiteCommandExecutionStyle::headlessFeature:
        return "headlessFeature";
    case JelkSuiteCommandExecutionStyle::overlayOrMiniUI:
        return "overlayOrMiniUI";
    case JelkSuiteCommandExecutionStyle::openUI:
        return "openUI";
    }
    // Reached just for a value outside the three enumerators, for example one cast from an
    // integer; the result is then an empty string.
    return {};
}

// Inverse of rawValue for styles. It compares the text with what rawValue yields for each listed
// style, so the spellings exist in one place. The match is exact: "openUI" is found, while
// "openui" and empty text give nullopt. A new style must be added to this list too, or its text
// will not be recognized.
std::optional<JelkSuiteCommandExecutionStyle> suiteCommandExecutionStyleFromRawValue(std::string_view text) {
    for (auto style : {JelkSuiteCommandExecutionStyle::headlessFeature, JelkSuiteCommandExecutionStyle::overlayOrMiniUI,
                       JelkSuiteCommandExecutionStyle::openUI}) {
        if (text == rawValue(style)) {
            return style;
        }
    }
    return std::nullopt;
}

namespace JelkSuiteCommandKinds {

// Lists the kinds in table order, which is also the order of declaration. The reference stays
// valid for the rest of the program, so callers may keep it without copying.
const std::array<JelkSuiteCommandKind, 139>& allCases() {
    // The lambda runs on the first call and the result is reused afterwards. C++ guarantees that
    // initializing a local static is thread-safe, so simultaneous first calls need no lock.
    static const std::array<JelkSuiteCommandKind, 139> cases = [] {
        std::array<JelkSuiteCommandKind, 139> result{};
        // The bound is the array's size, 139, not the table's length. The two must agree: with
        // fewer rows the loop would read past the table, and rows beyond 139 would be left out of
        // the list.
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = kindRows[i].kind;
        }
        return result;
    }();
    return cases;
}

// Copies the table's text into a new string. Feeding the result to fromRawValue gives the same
// kind back, because each text occurs once in the table.
std::string rawValue(JelkSuiteCommandKind kind) {
    return kindRow(kind).rawValue;
}

// Scans the table from the top and stops at the first match, so the cost grows with the number of
// kinds, at most 139 comparisons. Surrounding spaces are not trimmed: "brixSetMode" is found,
// "brixSetMode " is not.
std::optional<JelkSuiteCommandKind> fromRawValue(std::string_view text) {
    for (const auto& entry : kindRows) {
        if (text == entry.rawValue) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

JelkSuiteCommandExecutionStyle executionStyle(JelkSuiteCommandKind kind) {
    return kindRow(kind).style;
}

// True for headlessFeature alone, so a kind that shows an overlay or mini window counts as not
// headless, just like one that opens the full interface. For instance, brixToggleLockdown gives
// true, while brixOpenAudit and ardmereToggleRuler give false.
bool isHeadlessFeature(JelkSuiteCommandKind kind) {
    return executionStyle(kind) == JelkSuiteCommandExecutionStyle::headlessFeature;
}

} // namespace JelkSuiteCommandKinds

// Without this overload the JSON library would write the enum as its integer value, which would
// shift whenever a kind is inserted in the middle of the list. Writing the name keeps documents
// independent of the enum's order.
void to_json(nlohmann::json& json, JelkSuiteCommandKind kind) {
    json = JelkSuiteCommandKinds::rawValue(kind);
}

void from_json(const nlohmann::json& json, JelkSuiteCommandKind& kind) {
    // Numbers are refused even when they would be valid enum values, since positions in the enum
    // are not part of the format. The check also has to come before get_ref, which requires the
    // value to be a string.
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "The command kind must be text.", &json);
    }
    const auto parsed = JelkSuiteCommandKinds::fromRawValue(json.get_ref<const std::string&>());
    if (!parsed) {
        // An unknown name is an error, not a default kind, so a command that this program does not
        // know cannot turn into another one. The message carries the rejected text to help with
        // diagnosis.
        throw nlohmann::json::other_error::create(
            501, "Cannot initialize JelkSuiteCommandKind from invalid String value " + json.get<std::string>(), &json);
    }
    // Assigned last, so the caller's variable keeps its old value when either check throws.
    kind = *parsed;
}

void to_json(nlohmann::json& json, const JelkSuiteCommandEnvelope& envelope) {
    // Starts from an empty object so that nothing the caller's variable held before survives. This
    // matters for the three optional keys, which are not touched below when they have no value.
    json = nlohmann::json::object();
    json["id"] = envelope.id.uuidString();
    json["timestamp"] = jelkISO8601String(envelope.timestamp);
    json["sourceApp"] = envelope.sourceApp;
    json["targetApp"] = envelope.targetApp;
    // Goes through the overload above and so stores the kind's name. The order of these
    // assignments does not affect the output, as nlohmann::json keeps object keys sorted.
    json["kind"] = envelope.kind;
    // These tests ask whether a value is present, not whether it is non-zero or non-empty. A PID
    // of 0 or an empty payload is therefore written and survives a round trip.
    if (envelope.targetPID) {
        json["targetPID"] = *envelope.targetPID;
    }
    if (envelope.targetName) {
        json["targetName"] = *envelope.targetName;
    }
    if (envelope.payload) {
        json["payload"] = *envelope.payload;
    }
}

// Decodes in two stages: the id and timestamp are parsed into locals and checked first, then the
// fields are filled in. Keys it does not know are ignored, so a sender may add some without
// breaking this reader.
void from_json(const nlohmann::json& json, JelkSuiteCommandEnvelope& envelope) {
    // An array or a plain value would fail at the first required key anyway; checking here gives a
    // message that names the real problem.
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "A command envelope must be a JSON object.", &json);
    }
    const auto idText = required<std::string>(json, "id");
    const auto id = JelkUUID::fromString(idText);
    // Text that is present but malformed is reported with a library exception too, so a caller
    // needs a single catch of nlohmann::json::exception for missing, mistyped and unparsable
    // fields.
    if (!id) {
        throw nlohmann::json::other_error::create(501, "Attempted to decode UUID from invalid UUID string.", &json);
    }
    const auto timestamp = jelkParseISO8601(required<std::string>(json, "timestamp"));
    if (!timestamp) {
        throw nlohmann::json::other_error::create(501, "Expected date string to be ISO8601-formatted.", &json);
    }
    // Up to this point the envelope is unchanged. The reads that follow can still throw after some
    // fields have been set, so a caller that passes in its own object must not use it after an
    // exception.
    envelope.id = *id;
    envelope.timestamp = *timestamp;
    envelope.sourceApp = required<JelkSuiteApp>(json, "sourceApp");
    envelope.targetApp = required<JelkSuiteApp>(json, "targetApp");
    envelope.kind = required<JelkSuiteCommandKind>(json, "kind");
    // Cleared explicitly because the envelope may hold values from earlier use, and the branch
    // below assigns only when the key exists.
    envelope.targetPID = std::nullopt;
    if (const auto pid = json.find("targetPID"); pid != json.end()) {
        // A whole number in range; nlohmann would otherwise truncate 3.7 or wrap 2^40 silently.
        if (!pid->is_number_integer() || *pid < INT32_MIN || *pid > INT32_MAX) {
            // A number written as 3.0 is rejected as well, because the library parses it as
            // floating point, and so is null. A sender without a PID has to leave the key out.
            throw nlohmann::json::type_error::create(302, "targetPID must be a 32-bit integer.", &*pid);
        }
        envelope.targetPID = pid->get<std::int32_t>();
    }
    // Assigning the returned optional also clears an old value when the key is absent, so these
    // two fields need no separate reset.
    envelope.targetName = optional<std::string>(json, "targetName");
    envelope.payload = optional<std::string>(json, "payload");
}
