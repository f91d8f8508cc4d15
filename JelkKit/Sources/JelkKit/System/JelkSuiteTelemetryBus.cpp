/*
 * Exchanges status records and live tiles between processes through JSON files in a private
 * folder, with a distributed notification that tells peers to read again. Publishing prepares the
 * folder, encodes the value and replaces its file; reading checks the folder, decodes the file and
 * drops a stale result, so a caller gets a usable record or none. Status files lie in the base
 * folder under fixed names, tiles in a subfolder under their application's name. The dock hover
 * functions use the same notification centre but touch no files.
 */
#include "JelkKit/System/JelkSuiteTelemetryBus.h"

#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* liveTilesFolder = "LiveTiles";
// Records are a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t maxRecordBytes = 1u << 20;

// clearStatus finds its file here, while the publish and read methods spell the same names out; a
// name changed in one place only would make clearStatus miss the file.
constexpr struct {
    JelkSuiteApp app;
    const char* fileName;
} statusFiles[] = {
    {JelkSuiteApp::vellamy, "vellamy-live.json"},   {JelkSuiteApp::thrennic, "thrennic-live.json"},
    {JelkSuiteApp::morvash, "morvash-live.json"},   {JelkSuiteApp::faddock, "faddock-live.json"},
    {JelkSuiteApp::velloran, "velloran-live.json"}, {JelkSuiteApp::lirrow, "lirrow-live.json"},
    {JelkSuiteApp::tavrel, "tavrel-live.json"},
};

// A directory owned by this user that neither group nor others can write.
bool isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    // A missing folder makes stat fail and so answers false, like one with the wrong owner. Mode
    // 0755 passes; 0775 does not, because its group write bit is set.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates the folder (0700, with missing parents) and tells whether it may be used.
bool preparePrivateFolder(const fs::path& folder) {
    JelkFileIO::createDirectories(folder, 0700);
    return isPrivateFolder(folder);
}

void writePrivateFile(const fs::path& path, const std::string& bytes) {
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.createParentDirectories = false;
    JelkFileIO::writeAtomically(path, bytes, options);
}

// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes rather than lost.
template <typename Record> std::optional<std::string> encode(const Record& record) {
    try {
        // A status record's conversion throws on a non-finite number; the caller then gets an
        // empty optional and leaves the file already on disk as it was.
        const nlohmann::json json = record;
        return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <typename Record> std::optional<Record> decodeFile(const fs::path& path) {
    const auto bytes = JelkFileIO::readRegularFile(path, maxRecordBytes);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(*bytes).get<Record>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void postTelemetryUpdated() {
    JelkDistributedNotificationCenter::post(JelkSuiteTelemetryBus::telemetryUpdatedNotification);
}

std::string tileFileName(JelkSuiteApp app) {
    return JelkSuiteApps::lowerName(app) + ".json";
}

} // namespace

JelkSuiteTelemetryBus::JelkSuiteTelemetryBus(std::optional<fs::path> baseDirectory)
    : baseDirectory_(baseDirectory ? *baseDirectory : JelkPaths::dataHome() / "Quillmoss" / "SuiteTelemetry") {}

JelkSuiteTelemetryBus& JelkSuiteTelemetryBus::shared() {
    // Allocated once and never deleted, so the reference stays valid even for code that runs while
    // static objects are being destroyed.
    static auto* bus = new JelkSuiteTelemetryBus(std::nullopt);
    return *bus;
}

// The file is written before the notification goes out, so a peer that reacts at once finds the
// new record. The notification is sent even if the folder was refused or the encoding failed, so
// it does not prove that a write took place.
template <typename Record>
void JelkSuiteTelemetryBus::publish(const char* fileName, const Record& record, bool notifyPeers) const {
    if (preparePrivateFolder(baseDirectory_)) {
        if (const auto bytes = encode(record)) {
            writePrivateFile(baseDirectory_ / fileName, *bytes);
        }
    }
    if (notifyPeers) {
        postTelemetryUpdated();
    }
}

template <typename Record>
std::optional<Record> JelkSuiteTelemetryBus::read(const char* fileName, jelk::TimePoint now,
                                                  double maxAgeSeconds) const {
    if (!isPrivateFolder(baseDirectory_)) {
        return std::nullopt;
    }
    auto record = decodeFile<Record>(baseDirectory_ / fileName);
    // Freshness needs both a recent timestamp and a live sender: with a limit of 18 seconds a
    // record 20 seconds old is dropped, and so is one 2 seconds old whose writer has exited.
    if (!record || !record->isFresh(now, maxAgeSeconds)) {
        return std::nullopt;
    }
    return record;
}

void JelkSuiteTelemetryBus::publishVellamyStatus(const VellamyLiveStatus& status, bool notifyPeers) const {
    publish("vellamy-live.json", status, notifyPeers);
}
void JelkSuiteTelemetryBus::publishThrennicStatus(const ThrennicLiveStatus& status) const {
    publish("thrennic-live.json", status, false);
}
void JelkSuiteTelemetryBus::publishMorvashStatus(const MorvashLiveStatus& status) const {
    publish("morvash-live.json", status, false);
}
void JelkSuiteTelemetryBus::publishFaddockStatus(const FaddockLiveStatus& status, bool notifyPeers) const {
    publish("faddock-live.json", status, notifyPeers);
}
void JelkSuiteTelemetryBus::publishVelloranStatus(const VelloranLiveStatus& status, bool notifyPeers) const {
    publish("velloran-live.json", status, notifyPeers);
}
void JelkSuiteTelemetryBus::publishLirrowStatus(const LirrowLiveStatus& status, bool notifyPeers) const {
    publish("lirrow-live.json", status, notifyPeers);
}
void JelkSuiteTelemetryBus::publishTavrelStatus(const TavrelLiveStatus& status, bool notifyPeers) const {
    publish("tavrel-live.json", status, notifyPeers);
}

std::optional<VellamyLiveStatus> JelkSuiteTelemetryBus::readVellamyStatus(jelk::TimePoint now,
                                                                          double maxAgeSeconds) const {
    return read<VellamyLiveStatus>("vellamy-live.json", now, maxAgeSeconds);
}
std::optional<ThrennicLiveStatus> JelkSuiteTelemetryBus::readThrennicStatus(jelk::TimePoint now,
                                                                            double maxAgeSeconds) const {
    return read<ThrennicLiveStatus>("thrennic-live.json", now, maxAgeSeconds);
}
std::optional<MorvashLiveStatus> JelkSuiteTelemetryBus::readMorvashStatus(jelk::TimePoint now,
                                                                          double maxAgeSeconds) const {
    return read<MorvashLiveStatus>("morvash-live.json", now, maxAgeSeconds);
}
std::optional<FaddockLiveStatus> JelkSuiteTelemetryBus::readFaddockStatus(jelk::TimePoint now,
                                                                          double maxAgeSeconds) const {
    return read<FaddockLiveStatus>("faddock-live.json", now, maxAgeSeconds);
}
std::optional<VelloranLiveStatus> JelkSuiteTelemetryBus::readVelloranStatus(jelk::TimePoint now,
                                                                            double maxAgeSeconds) const {
    return read<VelloranLiveStatus>("velloran-live.json", now, maxAgeSeconds);
}
std::optional<LirrowLiveStatus> JelkSuiteTelemetryBus::readLirrowStatus(jelk::TimePoint now,
                                                                        double maxAgeSeconds) const {
    // A wrong file name would be hard to notice here and for Tavrel: both records decode from
    // timestamp and senderPID alone and fill missing fields with defaults.
    return read<LirrowLiveStatus>("lirrow-live.json", now, maxAgeSeconds);
}
std::optional<TavrelLiveStatus> JelkSuiteTelemetryBus::readTavrelStatus(jelk::TimePoint now,
                                                                        double maxAgeSeconds) const {
    return read<TavrelLiveStatus>("tavrel-live.json", now, maxAgeSeconds);
}

void JelkSuiteTelemetryBus::clearStatus(JelkSuiteApp app) const {
    for (const auto& entry : statusFiles) {
        if (entry.app == app && isPrivateFolder(baseDirectory_)) {
            ::unlink((baseDirectory_ / entry.fileName).c_str());
        }
    }
}

// Encoding comes first, unlike in publish: a tile that cannot be encoded is neither written nor
// announced. A refused folder stops only the write.
void JelkSuiteTelemetryBus::publishLiveTile(const JelkLiveActivityTile& tile, bool notifyPeers) const {
    const auto bytes = encode(tile);
    if (!bytes) {
        return;
    }
    const auto folder = baseDirectory_ / liveTilesFolder;
    // Both levels must pass, since write access to the base folder is enough to rename the tiles
    // folder away. Checking the base first also avoids creating a subfolder under a refused one.
    if (preparePrivateFolder(baseDirectory_) && preparePrivateFolder(folder)) {
        writePrivateFile(folder / tileFileName(tile.app), *bytes);
    }
    if (notifyPeers) {
        postTelemetryUpdated();
    }
}

std::vector<JelkLiveActivityTile> JelkSuiteTelemetryBus::readLiveTiles(jelk::TimePoint now,
                                                                       double maxAgeSeconds) const {
    std::vector<JelkLiveActivityTile> tiles;
    const auto folder = baseDirectory_ / liveTilesFolder;
    if (!isPrivateFolder(baseDirectory_) || !isPrivateFolder(folder)) {
        return tiles;
    }
    std::error_code error;
    // Given an error code, the iterator of a folder that cannot be opened equals the end, so the
    // loop is skipped instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".") || jelkLowercased(entry.path().extension().string()) != ".json") {
            continue;
        }
        if (auto tile = decodeFile<JelkLiveActivityTile>(entry.path()); tile && tile->isFresh(now, maxAgeSeconds)) {
            tiles.push_back(std::move(*tile));
        }
    }
    jelkSortLiveTiles(tiles);
    return tiles;
}

void JelkSuiteTelemetryBus::clearLiveTile(JelkSuiteApp app) const {
    const auto folder = baseDirectory_ / liveTilesFolder;
    if (isPrivateFolder(baseDirectory_) && isPrivateFolder(folder)) {
        ::unlink((folder / tileFileName(app)).c_str());
    }
}

// The notification carries no data, so the handler has to read the bus again to learn what
// changed. It is handed to the main-thread dispatcher, not called directly in the notification
// callback.
JelkSuiteTelemetryBus::Token JelkSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler) const {
    return JelkDistributedNotificationCenter::shared().addObserver(
        telemetryUpdatedNotification, [handler = std::move(handler)] { jelkDispatchToMain(handler); });
}

void JelkSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) const {
    JelkDistributedNotificationCenter::post(focusDockHoverNotification, target.value_or("none"));
}

JelkSuiteTelemetryBus::Token
JelkSuiteTelemetryBus::observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const {
    return JelkDistributedNotificationCenter::shared().addObjectObserver(
        focusDockHoverNotification, [handler = std::move(handler)](const std::optional<std::string>& object) {
            std::optional<std::string> target;
            // Only the two known names get through. The text "none", which
            // postFocusDockHoverTarget sends for an empty target, a missing object and any other
            // text all reach the handler as an empty optional.
            if (object == "mini" || object == "studio") {
                target = object;
            }
            jelkDispatchToMain([handler, target] { handler(target); });
        });
}

std::optional<std::string> JelkSuiteTelemetryBus::detectDockDropTarget(const JelkRect& draggedFrame,
                                                                       const std::optional<JelkRect>& miniTarget,
                                                                       const std::optional<JelkRect>& studioTarget) {
    // Every frame that reaches the geometry is wider and higher than 1, so no rectangle needs standardising.
    const auto usable = [](const JelkRect& rect) { return rect.width > 1 && rect.height > 1; };
    const auto matches = [&](const std::optional<JelkRect>& target) {
        if (!target || !usable(draggedFrame) || !usable(*target)) {
            return false;
        }
        // A centre inside the target is enough, however small the target: a 400×300 window centred
        // on a 50×50 panel matches although only about 2 % of it overlaps.
        const double centreX = draggedFrame.x + draggedFrame.width / 2;
        const double centreY = draggedFrame.y + draggedFrame.height / 2;
        // Points on the minimum edges are inside, on the maximum edges outside.
        if (centreX >= target->x && centreX < target->x + target->width && centreY >= target->y &&
            centreY < target->y + target->height) {
            return true;
        }
        const double overlapWidth = std::min(draggedFrame.x + draggedFrame.width, target->x + target->width) -
                                    std::max(draggedFrame.x, target->x);
        const double overlapHeight = std::min(draggedFrame.y + draggedFrame.height, target->y + target->height) -
                                     std::max(draggedFrame.y, target->y);
        // Frames that lie apart give a negative difference. Both are tested before multiplying,
        // because two negative ones would give a positive area; the negated form also stops a
        // difference that is NaN.
        if (!(overlapWidth > 0) || !(overlapHeight > 0)) {
            return false;
        }
        // The share is taken of the dragged frame, not of the target: for a 400×300 window, an
        // overlap of 100×300 is 0.25 and matches, one of 80×300 is 0.2 and does not.
        return overlapWidth * overlapHeight / (draggedFrame.width * draggedFrame.height) >= 0.22;
    };
    // The order decides when both targets match: mini wins even if studio covers more of the
    // dragged frame.
    if (matches(miniTarget)) {
        return "mini";
    }
    if (matches(studioTarget)) {
        return "studio";
    }
    return std::nullopt;
}

bool JelkSuiteTelemetryBus::isPIDAlive(std::int32_t pid) {
    // kill reads 0 and negative numbers as process groups, so without this test a record left at
    // the default senderPID of 0 could pass as alive.
    if (pid < 1) {
        return false;
    }
    if (::kill(pid, 0) == 0) {
        return true;
    }
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may
    // not be signalled; any other error, such as ESRCH, counts as dead.
    return errno == EPERM;
}

JelkVirtualMemorySummary JelkSuiteTelemetryBus::readVirtualMemorySummary(jelk::TimePoint now) const {
    return readVirtualMemorySummary(now, JelkVirtualMemorySources{});
}

JelkVirtualMemorySummary
JelkSuiteTelemetryBus::readVirtualMemorySummary(jelk::TimePoint now, const JelkVirtualMemorySources& sources) const {
    // A Vellamy status more than 18 seconds from now, or one whose sender is gone, arrives as an
    // empty optional; the summary is still built, from that and the sources.
    return jelkMakeVirtualMemorySummary(readVellamyStatus(now, 18.0), sources);
}
