#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Package facts of installed files, read from dpkg's own database and apt's package lists. This is what stands in
// for a code signature on a Debian system: a file is vouched for by the package that installed it, the checksum
// dpkg recorded for it and the archive the package came from.
//
// Owner: one database per signature inspector. Thread-safe: every call may come from any thread; one lock guards
// the indexes, which are built on first use and rebuilt when dpkg's info folder or apt's lists change.
// No tool is ever run (no `dpkg -S`); the files are read directly.
//
// Reading the indexes means reading every package's file list and apt's whole package lists (tens of megabytes):
// a process that starts fresh would pay that before its first answer. With an index file, the indexes are kept
// there between processes, under a key made of the state of dpkg's info folder, dpkg's status file and apt's lists
// folder (their inode, size and nanosecond modification and change times): a later process reads the small index
// file instead while that state stays the same. An index file that is missing, of another state, or not whole is
// built again and replaced. Nothing read from it is trusted beyond a hint: an owner it names is confirmed against
// the package's own list, as ever. An index read from the file keeps it open and reads its path records from it as
// look-ups need them.

struct DpkgLocations {
    // dpkg's admin folder: holds "status" and "info/<package>.list" / "info/<package>.md5sums".
    std::filesystem::path adminDirectory = "/var/lib/dpkg";
    // apt's downloaded package lists: "*_Packages" (plain or .lz4) beside "*_InRelease" / "*_Release".
    std::filesystem::path aptListsDirectory = "/var/lib/apt/lists";
    // The apt origin of the distribution's own archive. Empty: the "Vendor:" of /etc/dpkg/origins/default,
    // else "Debian", read at the database's first look-up.
    std::string vendorOrigin;
    // Where the indexes are kept between processes (see above); empty: nowhere, each process reads them anew.
    std::filesystem::path indexFile{};
};

// The index file of the user's cache folder: <XDG_CACHE_HOME>/Harbrix/package-index.
std::filesystem::path defaultPackageIndexFile();

struct DpkgFileOwnership {
    // Package name without its architecture qualifier.
    std::string package;
    // The path as the package lists it (may differ from the asked path on a merged-/usr system).
    std::string listedPath;
    // The MD5 dpkg recorded for the file, lower-case hex; none when the package records no checksum for it.
    std::optional<std::string> recordedMD5;
    // The apt origin of the installed version ("Debian", a vendor's name, ...); empty for a package that no apt
    // list offers at its installed version (installed from a local .deb).
    std::string origin;
    // The Label of the release that offers it, or the origin when the release has no label.
    std::string archiveLabel;
    // The origin is the distribution's own archive.
    bool fromVendorArchive = false;
};

class DpkgPackageDatabase {
public:
    explicit DpkgPackageDatabase(DpkgLocations locations = {});
    ~DpkgPackageDatabase();
    DpkgPackageDatabase(const DpkgPackageDatabase&) = delete;
    DpkgPackageDatabase& operator=(const DpkgPackageDatabase&) = delete;

    // The package that installed `path`, or none when no installed package lists it. On a merged-/usr system a
    // path under /usr/bin, /usr/sbin or /usr/lib* is also found under its /bin, /sbin or /lib* alias (and the other
    // way round), but only when both names lead to the same file.
    std::optional<DpkgFileOwnership> ownerOf(const std::string& path);

    // Reads the index of installed files now when it is missing or dpkg changed it, so that a caller can have it
    // read on a thread of its own while it does other work; ownerOf would read it on first use otherwise.
    void prepareFileIndex();

    // The locations; a vendor origin left empty is filled in by the first call of ownerOf or prepareFileIndex.
    const DpkgLocations& locations() const { return locations_; }

private:
    struct Index;
    struct OriginIndex;

    void refreshIfChangedLocked();
    void refreshOriginsIfChangedLocked();
    // The indexes from the index file when it was made for this state of the database; false otherwise.
    bool loadIndexFileLocked(const std::string& key);
    // Writes both indexes to the index file under `key` (failures are ignored: the file is a cache).
    void saveIndexFileLocked(const std::string& key) const;
    // The package that lists `path` first, confirmed against its list; none when no package lists it.
    std::optional<std::uint32_t> packageListingLocked(std::string_view path);
    std::optional<DpkgFileOwnership> ownershipLocked(std::uint32_t packageIndex, std::string_view listedPath);

    DpkgLocations locations_;
    std::mutex lock_;
    std::unique_ptr<Index> index_;
    std::unique_ptr<OriginIndex> origins_;
};
