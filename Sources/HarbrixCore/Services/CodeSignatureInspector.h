#pragma once

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Platform/DpkgPackageDatabase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// The signing facts of the executables behind connections. On Linux a file is vouched for by its package: dpkg
// records which package installed it and the file's checksum, and apt knows which archive the package came from.
//
//   owned by a package of the distribution's own archive, checksum matches -> appleSigned (the system's own code)
//   owned by a package of another apt origin, checksum matches             -> developerSigned, team = the origin
//   owned by a locally installed package, checksum matches                 -> adHocSigned
//   owned by a package, checksum differs                                   -> tampered (claimed facts kept)
//   owned by a package that recorded no checksum for it, or unreadable     -> unsigned (nothing to check against)
//   owned by no package                                                    -> unsigned
//
// One answer per path is cached and reused while the file's device, inode, size and nanosecond modification and
// change times all stay the same, so a binary replaced by another with its old modification time is inspected
// anew. A repeat inspection costs one stat and one map look-up.
//
// Owner: the application shell; shared with the socket monitor. Thread-safe: one lock guards the cache and is
// held only for the look-up and the store; reading and hashing files run outside it.
class CodeSignatureInspector final {
public:
    // Beyond this many entries the cache is emptied whole before the next store.
    static constexpr std::size_t cacheLimit = 600;

    // The system's dpkg and apt folders, with the package indexes kept in the user's cache folder between processes.
    CodeSignatureInspector();
    // `locations` points at another dpkg admin folder and apt lists (tests use a fake one).
    explicit CodeSignatureInspector(DpkgLocations locations);

    // The facts for a running process: its executable from /proc/<pid>/exe, else `fallbackPath`. Never fails.
    CodeSignatureInfo inspect(std::int32_t pid, const std::string& fallbackPath);
    // The facts for an executable file, through the cache.
    CodeSignatureInfo inspectBinary(const std::string& path);
    void clearCache();
    std::size_t cachedEntryCount() const;
    // Reads dpkg's index of installed files ahead of the first inspection (see DpkgPackageDatabase).
    void preparePackageIndex();

    // The process's executable path (UTF-8 repaired), or empty for a pid below 1 or when it cannot be read.
    static std::string executablePath(std::int32_t pid);

private:
    struct FileKey {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeSeconds = 0;
        std::int64_t mtimeNanoseconds = 0;
        std::int64_t ctimeSeconds = 0;
        std::int64_t ctimeNanoseconds = 0;
        friend bool operator==(const FileKey&, const FileKey&) = default;
    };
    struct CacheEntry {
        std::optional<FileKey> key; // none when the file's attributes could not be read
        CodeSignatureInfo info;
    };

    CodeSignatureInfo inspectLiveGuest(std::int32_t pid);
    CodeSignatureInfo computeInfo(const std::string& path, std::optional<FileKey>& key);

    std::unique_ptr<DpkgPackageDatabase> packages_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, CacheEntry> cacheByPath_;
};
