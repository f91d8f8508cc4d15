#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The running applications of the desktop, as the user knows them: which desktop entry (XDG .desktop file) a
// process belongs to, with its display name, identifier (the desktop file id without ".desktop") and icon name.
//
// A process belongs to an entry, first match wins:
//   1. its systemd scope or service in /proc/<pid>/cgroup names the entry ("app-<launcher>-<id>-<n>.scope",
//      "app-<id>@<n>.service"), as desktops that follow the XDG systemd naming launch applications. Whoever starts
//      a process names its scope (any user can run `systemd-run --user --scope`, and every command typed in a
//      terminal runs in the terminal's scope), so such a match is confirmed only when one of the entry's Exec or
//      TryExec programs is the process's executable; an unconfirmed one counts only when steps 2 and 3 find
//      nothing, and then as an unconfirmed hint;
//   2. it runs inside a Flatpak whose /proc/<pid>/root/.flatpak-info names the application;
//   3. an entry's Exec (or TryExec) names its executable, by absolute path or, for a bare command, as found in the
//      standard command folders; interpreters and launchers, and executables that two entries claim, name none.
//
// Owner: the socket monitor. Thread-safe. Entries are read from $XDG_DATA_HOME/applications and every
// $XDG_DATA_DIRS/applications (earlier folders win), re-read by refresh() when one of those folders changes.

struct DesktopApplication {
    std::string displayName;
    std::string identifier;
    std::string iconName;
    // False for an entry named only by the process's cgroup whose programs are not the process's executable. It
    // does not identify the process: neither its identifier nor its name may stand for the process (a rule must not
    // match it by this entry, and the user must not be told that this application connects).
    bool isConfirmed = true;
    friend bool operator==(const DesktopApplication&, const DesktopApplication&) = default;
};

class DesktopApplicationIndex {
public:
    // Empty folders: the XDG data folders of the environment at each refresh.
    explicit DesktopApplicationIndex(std::vector<std::filesystem::path> applicationFolders = {},
                                     std::filesystem::path procRoot = "/proc");

    // Re-reads the entries when an applications folder changed (one stat per folder). Call once per capture.
    void refresh();

    // The application a process belongs to; none when no entry claims it. `executablePath` is the process's
    // executable (/proc/<pid>/exe).
    std::optional<DesktopApplication> applicationFor(std::int32_t pid, const std::string& executablePath);
    // The application of a desktop file id (what the capture reports as a connection's bundle identifier).
    std::optional<DesktopApplication> applicationWithIdentifier(const std::string& identifier);

    // Systemd unit name to candidate desktop file ids, most specific first ("app-gnome-org.foo.Bar-12.scope" gives
    // "gnome-org.foo.Bar" and "org.foo.Bar"); empty for a unit that is no application unit.
    static std::vector<std::string> desktopIdsFromUnit(const std::string& unitName);

private:
    struct Entry {
        DesktopApplication application;
        std::vector<std::string> execNames; // absolute paths of the programs of Exec= and TryExec=
    };
    void refreshIfChangedLocked();
    const Entry* entryFromCgroupLocked(std::int32_t pid) const;
    const Entry* entryFromFlatpakLocked(std::int32_t pid) const;
    static bool isProgramOf(const Entry& entry, const std::string& executablePath);

    std::vector<std::filesystem::path> configuredFolders_;
    std::filesystem::path procRoot_;
    std::mutex lock_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::int64_t> folderStamps_;
    bool loaded_ = false;
    std::unordered_map<std::string, Entry> entriesById_;
    std::unordered_map<std::string, std::string> idByExecutablePath_;
};
