/*
 * Matches processes to the desktop entries installed on the system. A refresh walks the
 * application folders and fills two maps, one from identifier to entry and one from executable
 * path to identifier; look-ups then go from a process's cgroup, Flatpak file or executable path to
 * an entry. Both maps are rebuilt together under one mutex, which the public member functions
 * working on them take and the helpers ending in Locked expect to be held. The first look-up loads
 * the maps by itself, while later folder changes are seen only through refresh().
 */
#include "HarbrixCore/Platform/DesktopApplications.h"

#include "JelkKit/Platform/JelkDesktopApplications.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// Modification time in nanoseconds: 5 s and 20 ns give 5000000020. A folder that cannot be
// examined gives -1, so its later appearance also counts as a change.
std::int64_t folderStamp(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::string trimmedEntryText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The program an Exec= line runs: its first argument, skipping "env" and its VAR=value words.
std::string programOfExec(const std::string& exec) {
    const auto words = JelkDesktopApplications::splitExecLine(exec, "", "", "");
    if (!words) {
        return {};
    }
    std::size_t index = 0;
    // "env LANG=C /usr/bin/foo" skips two words and gives "/usr/bin/foo". If nothing follows the
    // assignments, the result is empty and the caller passes over it.
    if (index < words->size() && ((*words)[index] == "env" || (*words)[index] == "/usr/bin/env")) {
        ++index;
        while (index < words->size() && (*words)[index].find('=') != std::string::npos) {
            ++index;
        }
    }
    return index < words->size() ? (*words)[index] : std::string();
}

std::string unescapeUnitText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape takes four characters, from i to i + 3, so the bound makes sure both digits
        // exist before they are read. "firefox\x2desr" becomes "firefox-esr"; an incomplete or
        // malformed escape is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            // Exactly two hexadecimal digits: no sign and no blank, which strtol would let through.
            const char* const hex = text.data() + i + 2;
            unsigned value = 0;
            const auto [end, error] = std::from_chars(hex, hex + 2, value, 16);
            if (error == std::errc() && end == hex + 2) {
                out.push_back(static_cast<char>(value));
                // The loop's own increment steps over the fourth character.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool isLauncher(const std::string& name) {
    static const char* const launchers[] = {"sh",   "bash",   "dash", "zsh",  "env",      "flatpak", "snap",
                                            "perl", "ruby",   "java", "gjs",  "sudo",     "pkexec",  "xdg-open",
                                            "node", "python", "wine", "mono", "exo-open", "gio",     "kioclient5"};
    for (const char* launcher : launchers) {
        if (name == launcher) {
            return true;
        }
    }
    // The prefix also covers versioned interpreters such as "python3.11".
    return name.rfind("python", 0) == 0;
}

} // namespace

DesktopApplicationIndex::DesktopApplicationIndex(std::vector<fs::path> applicationFolders, fs::path procRoot)
    : configuredFolders_(std::move(applicationFolders)), procRoot_(std::move(procRoot)) {}

std::vector<std::string> DesktopApplicationIndex::desktopIdsFromUnit(const std::string& unitName) {
    std::string name = unitName;
    if (name.rfind("app-", 0) != 0) {
        return {};
    }
    name = name.substr(4);
    if (name.ends_with(".scope")) {
        name.resize(name.size() - 6);
        // "<id>-<random>": the random part has no '-' of its own (escaped dashes in the id are "\x2d").
        const auto dash = name.rfind('-');
        if (dash != std::string::npos) {
            name.resize(dash);
        }
    } else if (name.ends_with(".service")) {
        name.resize(name.size() - 8);
        const auto at = name.find('@');
        if (at != std::string::npos) {
            name.resize(at);
        }
    } else {
        return {};
    }
    if (name.empty()) {
        return {};
    }
    // Unescaping has to come after the cuts at '-': a decoded dash of the id would otherwise look
    // like a separator. The whole name comes first because the part before the dash may belong to
    // the id.
    std::vector<std::string> ids{unescapeUnitText(name)};
    // An optional "<launcher>-" prefix (gnome, kde, flatpak, ...) precedes the id.
    const auto dash = name.find('-');
    if (dash != std::string::npos && dash + 1 < name.size()) {
        ids.push_back(unescapeUnitText(name.substr(dash + 1)));
    }
    return ids;
}

void DesktopApplicationIndex::refresh() {
    std::lock_guard guard(lock_);
    refreshIfChangedLocked();
}

void DesktopApplicationIndex::refreshIfChangedLocked() {
    std::vector<fs::path> folders = configuredFolders_;
    if (folders.empty()) {
        folders.push_back(JelkPaths::dataHome() / "applications");
        for (const fs::path& directory : JelkPaths::dataDirectories()) {
            folders.push_back(directory / "applications");
        }
    }
    // Stamps are taken before the entries are read, so a folder that changes during the walk has
    // another stamp at the next refresh and is read again.
    std::vector<std::int64_t> stamps;
    for (const fs::path& folder : folders) {
        stamps.push_back(folderStamp(folder));
    }
    // The folder list is compared too, because with no configured folders it is derived from the
    // environment on each call.
    if (loaded_ && folders == folders_ && stamps == folderStamps_) {
        return;
    }
    folders_ = folders;
    folderStamps_ = stamps;
    loaded_ = true;
    entriesById_.clear();
    idByExecutablePath_.clear();

    std::unordered_set<std::string> claimedIds;
    for (const fs::path& folder : folders_) {
        std::error_code error;
        // An error ends the walk of this folder only; the next one starts with a fresh error code.
        // A missing folder simply contributes nothing.
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() != ".desktop") {
                continue;
            }
            // The id comes from the path below the folder: "kde/foo.desktop" becomes "kde-foo".
            std::string id = fs::relative(it->path(), folder, error).string();
            if (error) {
                // The loop condition tests the same error code, so leaving it set would end the
                // walk instead of skipping one file.
                error.clear();
                continue;
            }
            for (char& c : id) {
                if (c == '/') {
                    c = '-';
                }
            }
            id.resize(id.size() - 8); // ".desktop"
            if (!claimedIds.insert(id).second) {
                continue; // an earlier folder's entry of that id wins, even a hidden one
            }
            const auto keys = JelkDesktopApplications::readDesktopEntry(it->path());
            auto value = [&keys](const char* key) {
                const auto found = keys.find(key);
                return found == keys.end() ? std::string() : found->second;
            };
            Entry entry;
            entry.application.identifier = id;
            entry.application.displayName = JelkDesktopApplications::unescapedValue(value("Name"));
            entry.application.iconName = JelkDesktopApplications::unescapedValue(value("Icon"));
            const std::string type = value("Type");
            const std::string exec = value("Exec");
            const std::string tryExec = JelkDesktopApplications::unescapedValue(value("TryExec"));
            const bool hidden = value("Hidden") == "true";
            if (hidden || type != "Application") {
                continue; // a hidden entry deletes the id for later folders too
            }
            // The program is copied because a bare command is rewritten to its full path below.
            // Exec and TryExec may name the same program; the second pass then meets its own claim
            // and changes nothing in the map.
            for (std::string program : {programOfExec(exec), tryExec}) {
                if (program.empty()) {
                    continue;
                }
                if (program.front() != '/') {
                    // A bare command runs from the standard command folders.
                    if (program.find('/') != std::string::npos) {
                        continue;
                    }
                    // The first folder holding an executable of that name wins. If none does, the
                    // program stays bare and is dropped.
                    for (const char* commandFolder : {"/usr/local/bin/", "/usr/bin/", "/bin/", "/usr/games/"}) {
                        if (::access((commandFolder + program).c_str(), X_OK) == 0) {
                            program = commandFolder + program;
                            break;
                        }
                    }
                    if (program.front() != '/') {
                        continue;
                    }
                }
                if (isLauncher(fs::path(program).filename().string())) {
                    continue; // an interpreter or launcher runs many applications: its path names none of them
                }
                entry.execNames.push_back(program);
                const fs::path canonical = fs::weakly_canonical(program, error);
                // Both spellings are registered: if /usr/bin/foo links to /opt/foo/foo, a process
                // is reported under the latter, while the entry names the former.
                for (const std::string& path : {program, error ? program : canonical.string()}) {
                    auto [claim, inserted] = idByExecutablePath_.emplace(path, id);
                    if (!inserted && claim->second != id) {
                        // The claim is emptied rather than erased, since an erased one could be
                        // taken by a third entry. An empty id differs from every real one, so it
                        // stays empty, and applicationFor ignores it.
                        claim->second.clear(); // claimed by two entries: it tells neither
                    }
                }
                error.clear();
            }
            // An entry without a usable program is stored as well: its cgroup, its Flatpak name or
            // its identifier can still lead to it.
            entriesById_.emplace(id, std::move(entry));
        }
    }
}

// The returned pointer refers into entriesById_, so it must not outlive the lock: the next rebuild
// clears that map. A process that has already gone has no file to read and gives null.
const DesktopApplicationIndex::Entry* DesktopApplicationIndex::entryFromCgroupLocked(std::int32_t pid) const {
    std::ifstream in(procRoot_ / std::to_string(pid) / "cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "0::/user.slice/.../app.slice/app-gnome-firefox\x2desr-2211.scope"; the innermost app unit counts.
        std::string_view path = line;
        // A line reads "hierarchy:controllers:path", so the path starts after the second colon,
        // and later colons remain part of it.
        const auto colon = path.find(':', path.find(':') + 1);
        if (colon == std::string_view::npos) {
            continue;
        }
        path.remove_prefix(colon + 1);
        std::vector<std::string_view> components;
        while (!path.empty()) {
            const auto slash = path.find('/');
            components.push_back(path.substr(0, slash));
            if (slash == std::string_view::npos) {
                break;
            }
            path.remove_prefix(slash + 1);
        }
        // Walking from the last component back finds the innermost unit first. Components that are
        // no application unit give no ids and are passed over.
        for (auto it = components.rbegin(); it != components.rend(); ++it) {
            for (const std::string& id : desktopIdsFromUnit(std::string(*it))) {
                if (const auto found = entriesById_.find(id); found != entriesById_.end()) {
                    return &found->second;
                }
            }
        }
    }
    return nullptr;
}

// The first "name=" line of the [Application] group decides, even if no entry has that id; the
// same key in other groups is ignored. As above, the pointer is good only under the lock.
const DesktopApplicationIndex::Entry* DesktopApplicationIndex::entryFromFlatpakLocked(std::int32_t pid) const {
    std::ifstream in(procRoot_ / std::to_string(pid) / "root" / ".flatpak-info");
    std::string line;
    bool inApplication = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inApplication = trimmedEntryText(line) == "[Application]";
        } else if (inApplication && line.rfind("name=", 0) == 0) {
            const auto found = entriesById_.find(trimmedEntryText(std::string_view(line).substr(5)));
            return found == entriesById_.end() ? nullptr : &found->second;
        }
    }
    return nullptr;
}

bool DesktopApplicationIndex::isProgramOf(const Entry& entry, const std::string& executablePath) {
    // The entry's programs are kept as written and resolved; /proc/<pid>/exe is always resolved.
    for (const std::string& program : entry.execNames) {
        if (program == executablePath) {
            return true;
        }
        std::error_code error;
        // Resolved at each look-up, so a link that was redirected since the last refresh is
        // followed to its present target.
        if (fs::weakly_canonical(program, error) == fs::path(executablePath) && !error) {
            return true;
        }
    }
    return false;
}

std::optional<DesktopApplication> DesktopApplicationIndex::applicationFor(std::int32_t pid,
                                                                          const std::string& executablePath) {
    std::lock_guard guard(lock_);
    if (!loaded_) {
        refreshIfChangedLocked();
    }
    // A scope whose entry does not run this executable (a command typed in a terminal runs in the terminal's
    // scope) names no application: the process is looked up as if it had no scope, and the scope's entry is only
    // handed back, unconfirmed, when nothing else claims the process.
    std::optional<DesktopApplication> unconfirmed;
    if (pid >= 1) {
        if (const Entry* entry = entryFromCgroupLocked(pid)) {
            // With an empty executable path nothing can be compared, so the scope's entry remains
            // an unconfirmed hint.
            if (!executablePath.empty() && isProgramOf(*entry, executablePath)) {
                return entry->application;
            }
            unconfirmed = entry->application;
            // Only the copy is marked; the indexed entry stays confirmed for other processes.
            unconfirmed->isConfirmed = false;
        }
        if (const Entry* entry = entryFromFlatpakLocked(pid)) {
            return entry->application;
        }
    }
    if (!executablePath.empty()) {
        if (const auto found = idByExecutablePath_.find(executablePath);
            found != idByExecutablePath_.end() && !found->second.empty()) {
            // The id is certain to be present: a rebuild clears both maps together and stores the
            // entry right after registering its paths.
            return entriesById_.at(found->second).application;
        }
    }
    // Empty unless the cgroup named an entry that the executable did not confirm.
    return unconfirmed;
}

std::optional<DesktopApplication> DesktopApplicationIndex::applicationWithIdentifier(const std::string& identifier) {
    std::lock_guard guard(lock_);
    if (!loaded_) {
        refreshIfChangedLocked();
    }
    if (const auto found = entriesById_.find(identifier); found != entriesById_.end()) {
        return found->second.application;
    }
    return std::nullopt;
}
