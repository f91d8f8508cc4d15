#pragma once

#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "JelkKit/System/JelkLiveActivityTile.h"
#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/System/JelkSuiteLiveStatus.h"
#include "JelkKit/System/JelkVirtualMemorySummary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The channel through which the suite's sibling applications publish small live-status records and live tiles
// and read each other's. Each publisher owns one JSON file in a per-user folder; a reader accepts a record only
// while it is fresh and its sender still runs (jelkIsTelemetryFresh). Two notifications on the session bus tell
// peers that something was written and which docking target a dragged window hovers over.
//
// Layout below the root folder ($XDG_DATA_HOME/Quillmoss/SuiteTelemetry unless one is given):
//     vellamy-live.json … tavrel-live.json     one status per publisher, replaced atomically on every publish
//     LiveTiles/<app raw name, lower case>.json one tile per application
//     Commands/                                the suite command bus's mailboxes (never touched here)
//
// Trust boundary: the folder is the user's own. Folders are created 0700 and files 0600; a root or tile folder
// that is not a directory owned by this user, or that group or others can write, is refused (nothing is written
// or read there); files are opened without following symbolic links, and only regular files are read.
//
// No server, no lock, no worker thread: every operation is synchronous on the caller's thread, never throws and
// never reports; a failure shows only as an absent result or an empty list. Observer handlers run on the main
// thread (jelkDispatchToMain), one call per delivered notification.
class JelkSuiteTelemetryBus {
public:
    using Token = JelkDistributedNotificationCenter::Token;

    static constexpr const char* telemetryUpdatedNotification = "com.quillmoss.suite.telemetryUpdated";
    static constexpr const char* focusDockHoverNotification = "com.quillmoss.suite.focusDockHover";

    // A given folder is used as it is; without one, $XDG_DATA_HOME/Quillmoss/SuiteTelemetry (read now).
    explicit JelkSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory);

    // The process-wide bus on the default folder, made on first use.
    static JelkSuiteTelemetryBus& shared();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // Publishers write the record's file (an encoding failure writes nothing) and, where they take notifyPeers
    // and it is set, post telemetryUpdatedNotification even when nothing could be written.
    void publishVellamyStatus(const VellamyLiveStatus& status, bool notifyPeers) const;
    void publishThrennicStatus(const ThrennicLiveStatus& status) const;
    void publishMorvashStatus(const MorvashLiveStatus& status) const;
    void publishFaddockStatus(const FaddockLiveStatus& status, bool notifyPeers) const;
    void publishVelloranStatus(const VelloranLiveStatus& status, bool notifyPeers) const;
    void publishLirrowStatus(const LirrowLiveStatus& status, bool notifyPeers) const;
    void publishTavrelStatus(const TavrelLiveStatus& status, bool notifyPeers) const;

    // The record, when its file reads and decodes and the record is fresh for maxAgeSeconds. Readers never delete.
    std::optional<VellamyLiveStatus> readVellamyStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<ThrennicLiveStatus> readThrennicStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<MorvashLiveStatus> readMorvashStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<FaddockLiveStatus> readFaddockStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<VelloranLiveStatus> readVelloranStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<LirrowLiveStatus> readLirrowStatus(jelk::TimePoint now, double maxAgeSeconds) const;
    std::optional<TavrelLiveStatus> readTavrelStatus(jelk::TimePoint now, double maxAgeSeconds) const;

    // Removes the application's status file; does nothing for an application that publishes none.
    void clearStatus(JelkSuiteApp app) const;

    // Replaces the application's tile. A tile that does not encode is neither written nor announced.
    void publishLiveTile(const JelkLiveActivityTile& tile, bool notifyPeers) const;
    // The fresh tiles of the tile folder (files ending in ".json" in any case, hidden files skipped, files that
    // do not read or decode skipped), highest priority first, then newest first.
    std::vector<JelkLiveActivityTile> readLiveTiles(jelk::TimePoint now, double maxAgeSeconds) const;
    void clearLiveTile(JelkSuiteApp app) const;

    // Calls `handler` on the main thread once for each telemetryUpdatedNotification. End the observation with
    // JelkDistributedNotificationCenter::shared().removeObserver(token). Returns 0 without a session bus.
    Token observeTelemetryUpdates(std::function<void()> handler) const;

    // Posts focusDockHoverNotification with the target as its object, or "none" without one.
    void postFocusDockHoverTarget(const std::optional<std::string>& target) const;
    // Calls `handler` on the main thread with "mini" or "studio" (exact matches), or nothing for any other object.
    Token observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const;

    // "mini" or "studio" for the first target (mini first) that contains the dragged frame's centre or covers at
    // least 22 % of its area; nothing when neither does. Frames 1 point wide or high (or less) never match.
    static std::optional<std::string> detectDockDropTarget(const JelkRect& draggedFrame,
                                                           const std::optional<JelkRect>& miniTarget,
                                                           const std::optional<JelkRect>& studioTarget);

    // A process with this id exists: signal 0 is accepted, or refused with EPERM (another user's process).
    // Ids below 1 are never alive and are not signalled.
    static bool isPIDAlive(std::int32_t pid);

    // The kernel's memory merged with Vellamy's status when it is at most 18 seconds from `now` and its sender
    // runs; otherwise the kernel's memory and the scan of Vellamy's mounted sparse disks.
    JelkVirtualMemorySummary readVirtualMemorySummary(jelk::TimePoint now) const;
    JelkVirtualMemorySummary readVirtualMemorySummary(jelk::TimePoint now,
                                                      const JelkVirtualMemorySources& sources) const;

private:
    template <typename Record> void publish(const char* fileName, const Record& record, bool notifyPeers) const;
    template <typename Record>
    std::optional<Record> read(const char* fileName, jelk::TimePoint now, double maxAgeSeconds) const;

    std::filesystem::path baseDirectory_;
};
