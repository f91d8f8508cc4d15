/*
 * Works out how far an executable can be trusted by comparing its MD5 with the one its dpkg
 * package recorded. inspect turns a pid into a path, and inspectBinary answers from a per-path
 * cache or has computeInfo gather the package's claims and the file's digests, which ladder turns
 * into one status. The cache is the state these calls share under lock_, while package look-ups
 * and hashing run without it. Problems such as a missing file come back as a status, not as an
 * error.
 */
#include "HarbrixCore/Services/CodeSignatureInspector.h"

#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "JelkKit/Utilities/JelkDigest.h"
#include "JelkKit/Utilities/JelkError.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The inputs of the status ladder, as the package layer finds them.
struct SigningFacts {
    enum class Validation { valid, unsigned_, failed };
    // Starts at the value that grants no trust; computeInfo raises it only after comparing
    // checksums.
    Validation validation = Validation::unsigned_;
    std::uint32_t flags = 0; // no ad hoc (0x2) or runtime (0x10000) bit has a package equivalent: always 0
    std::string identifier;
    // The apt origin of a package from outside the vendor's archive. It stays empty for vendor
    // packages and for packages with no known origin, and ladder relies on that to tell the cases
    // apart.
    std::string team;
    std::string cdHash;
    std::vector<std::string> authorityNames;
    std::string vendorOrigin;
    bool fromVendorArchive = false;
};

constexpr std::uint32_t kAdHocFlag = 0x2;
constexpr std::uint32_t kRuntimeFlag = 0x10000;

// The answer when there is nothing to report beyond a status and a path; the other fields keep
// their defaults.
CodeSignatureInfo emptyInfo(SignatureTrustStatus status, const std::string& path) {
    CodeSignatureInfo info;
    info.status = status;
    info.executablePath = path;
    return info;
}

// substr stops at the end of a shorter text, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(const std::string& text, std::string_view prefix) {
    return std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The first rule that matches wins, so the order matters: the checksum outcome comes before any
// claim about origin, which keeps an altered file of a vendor package from being reported as the
// system's own.
SignatureTrustStatus ladder(const SigningFacts& facts, const std::string& path) {
    using Validation = SigningFacts::Validation;
    if (facts.validation == Validation::unsigned_) {
        return SignatureTrustStatus::unsigned_;
    }
    if (facts.validation == Validation::failed) {
        // With flags at 0, a checksum mismatch gives tampered.
        return (facts.flags & kAdHocFlag) != 0 ? SignatureTrustStatus::adHocSigned : SignatureTrustStatus::tampered;
    }
    if ((facts.flags & kAdHocFlag) != 0) {
        return SignatureTrustStatus::adHocSigned;
    }
    // The distribution's own archive stands where the platform vendor's signing authorities stood.
    for (const std::string& name : facts.authorityNames) {
        if (startsWith(name, facts.vendorOrigin) && name.ends_with(" Archive")) {
            return SignatureTrustStatus::appleSigned;
        }
    }
    if (!facts.team.empty()) {
        return SignatureTrustStatus::developerSigned;
    }
    // Reached for a vendor package whose archive label does not begin with vendorOrigin. The path
    // tested is the one the caller gave, not the resolved target.
    if (facts.fromVendorArchive &&
        (startsWith(path, "/usr/") || startsWith(path, "/sbin/") || startsWith(path, "/bin/"))) {
        return SignatureTrustStatus::appleSigned;
    }
    // A vendor package's file outside those three folders ends here, with an authority name but an
    // empty team.
    if (!facts.authorityNames.empty()) {
        return SignatureTrustStatus::developerSigned;
    }
    // What remains is a package with neither archive nor origin, such as one installed from a
    // local file.
    if (!facts.identifier.empty()) {
        return SignatureTrustStatus::adHocSigned;
    }
    return SignatureTrustStatus::unsigned_;
}

struct Digests {
    std::string md5;
    std::string sha256Prefix; // its first 12 bytes, 24 hex digits
};

// MD5 (what dpkg records) and SHA-256 of an open file, read once. None when the file cannot be read or libcrypto
// cannot make the digests.
std::optional<Digests> digestsOf(int fd) {
    try {
        JelkDigest md5(JelkDigest::Algorithm::md5);
        JelkDigest sha(JelkDigest::Algorithm::sha256);
        // Both digests are fed from the same 64 KiB blocks, so they describe the same bytes and a
        // large file is never held whole in memory.
        std::array<unsigned char, 1 << 16> buffer{};
        while (true) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got == 0) {
                break;
            }
            if (got < 0) {
                // A signal that interrupts the read has consumed nothing, so the same read is
                // tried again.
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            md5.update(buffer.data(), static_cast<std::size_t>(got));
            sha.update(buffer.data(), static_cast<std::size_t>(got));
        }
        return Digests{md5.finishHex(), sha.finishHex().substr(0, 24)};
    } catch (const JelkError&) {
        return std::nullopt;
    }
}

} // namespace

namespace {

DpkgLocations systemLocations() {
    DpkgLocations locations;
    locations.indexFile = defaultPackageIndexFile();
    return locations;
}

} // namespace

CodeSignatureInspector::CodeSignatureInspector() : CodeSignatureInspector(systemLocations()) {}

CodeSignatureInspector::CodeSignatureInspector(DpkgLocations locations)
    : packages_(std::make_unique<DpkgPackageDatabase>(std::move(locations))) {}

std::string CodeSignatureInspector::executablePath(std::int32_t pid) {
    return processExecutablePath(pid);
}

// The fallback path serves both for a pid below 1 and for a process whose executable cannot be
// read.
CodeSignatureInfo CodeSignatureInspector::inspect(std::int32_t pid, const std::string& fallbackPath) {
    std::string path = pid >= 1 ? executablePath(pid) : std::string();
    if (path.empty()) {
        path = fallbackPath;
    }
    if (path.empty()) {
        return inspectLiveGuest(pid);
    }
    return inspectBinary(path);
}

// Linux has no signed guest code to ask for once a process's executable cannot be read; the facts stay unknown.
CodeSignatureInfo CodeSignatureInspector::inspectLiveGuest(std::int32_t) {
    return emptyInfo(SignatureTrustStatus::unknown, "");
}

CodeSignatureInfo CodeSignatureInspector::inspectBinary(const std::string& path) {
    struct stat attributes {};
    if (path.empty() || ::stat(path.c_str(), &attributes) != 0) {
        return emptyInfo(SignatureTrustStatus::unknown, path);
    }
    std::optional<FileKey> key = FileKey{static_cast<std::uint64_t>(attributes.st_dev),
                                         static_cast<std::uint64_t>(attributes.st_ino),
                                         static_cast<std::int64_t>(attributes.st_size),
                                         attributes.st_mtim.tv_sec,
                                         attributes.st_mtim.tv_nsec,
                                         attributes.st_ctim.tv_sec,
                                         attributes.st_ctim.tv_nsec};
    {
        // The lock ends with this block so that slow hashing does not hold up other threads. Two
        // threads may therefore compute the same path at once; the later store simply replaces the
        // earlier one.
        std::lock_guard guard(lock_);
        const auto found = cacheByPath_.find(path);
        if (found != cacheByPath_.end() && found->second.key == key) {
            return found->second.info;
        }
    }
    // May replace key with the attributes of the file it actually opened, so the store below must
    // use key as it stands after this call.
    CodeSignatureInfo info = computeInfo(path, key);
    std::lock_guard guard(lock_);
    // The test runs before the store, so the map can reach 601 entries; the next store then
    // empties it and leaves one.
    if (cacheByPath_.size() > cacheLimit) {
        cacheByPath_.clear();
    }
    cacheByPath_[path] = CacheEntry{key, info};
    return info;
}

CodeSignatureInfo CodeSignatureInspector::computeInfo(const std::string& path, std::optional<FileKey>& key) {
    // Packages list files under their real names and record no checksum for symbolic links: look up what the path
    // leads to.
    std::error_code error;
    // The overload with an error code does not throw; when the path cannot be resolved, it is
    // looked up as given.
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    const auto ownership = packages_->ownerOf(error ? path : target.string());
    if (!ownership) {
        return emptyInfo(SignatureTrustStatus::unsigned_, path);
    }
    SigningFacts facts;
    facts.identifier = ownership->package;
    facts.vendorOrigin = packages_->locations().vendorOrigin;
    facts.fromVendorArchive = ownership->fromVendorArchive;
    if (ownership->fromVendorArchive) {
        facts.authorityNames.push_back(ownership->archiveLabel + " Archive");
    } else if (!ownership->origin.empty()) {
        facts.team = ownership->origin;
    }

    // The file is hashed through the descriptor whose attributes become the cache key, so the key always describes
    // the bytes that were checked, even when the file is replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::optional<Digests> digests;
    if (fd >= 0) {
        struct stat attributes {};
        if (::fstat(fd, &attributes) == 0) {
            key = FileKey{static_cast<std::uint64_t>(attributes.st_dev),
                          static_cast<std::uint64_t>(attributes.st_ino),
                          static_cast<std::int64_t>(attributes.st_size),
                          attributes.st_mtim.tv_sec,
                          attributes.st_mtim.tv_nsec,
                          attributes.st_ctim.tv_sec,
                          attributes.st_ctim.tv_nsec};
            digests = digestsOf(fd);
        }
        ::close(fd);
    }
    if (digests) {
        facts.cdHash = digests->sha256Prefix;
    }
    // A file that could not be read counts the same as one without a recorded checksum: unsigned,
    // though the package's name and origin are still reported.
    if (!digests || !ownership->recordedMD5) {
        facts.validation = SigningFacts::Validation::unsigned_;
    } else if (*ownership->recordedMD5 == digests->md5) {
        facts.validation = SigningFacts::Validation::valid;
    } else {
        facts.validation = SigningFacts::Validation::failed;
    }

    CodeSignatureInfo info;
    info.status = ladder(facts, path);
    info.signingIdentifier = facts.identifier;
    info.teamIdentifier = facts.team;
    info.cdHash = facts.cdHash;
    info.authorityNames = facts.authorityNames;
    info.isHardenedRuntime = (facts.flags & kRuntimeFlag) != 0;
    info.executablePath = path;
    return info;
}

void CodeSignatureInspector::preparePackageIndex() {
    packages_->prepareFileIndex();
}

// An inspection already under way can still store its answer after this. The package database is
// left as it is.
void CodeSignatureInspector::clearCache() {
    std::lock_guard guard(lock_);
    cacheByPath_.clear();
}

// Counts paths, including those whose file has changed since; such an entry is replaced only when
// its path is inspected again.
std::size_t CodeSignatureInspector::cachedEntryCount() const {
    std::lock_guard guard(lock_);
    return cacheByPath_.size();
}
