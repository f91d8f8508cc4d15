#include "HarbrixCore/Platform/DpkgPackageDatabase.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "JelkKit/Utilities/JelkDigest.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// JelkDigest's MD5 is checked against the known vectors in the kit's tests.
std::string md5Hex(const std::string& data) {
    JelkDigest md5(JelkDigest::Algorithm::md5);
    md5.update(data.data(), data.size());
    return md5.finishHex();
}

// A dpkg admin folder and apt lists with three installed packages: "netfetch" from the distribution's archive,
// "vendortool" from a third-party archive and "localtool" installed from a local .deb (no list offers it).
class FakeDpkg {
public:
    FakeDpkg() {
        const fs::path root = directory_.path();
        admin_ = root / "dpkg";
        lists_ = root / "lists";
        files_ = root / "files";
        fs::create_directories(admin_ / "info");
        fs::create_directories(lists_);
        addPackage("netfetch", "1.2-1", "netfetch binary");
        addPackage("vendortool", "3.0", "vendortool binary");
        addPackage("localtool", "0.1", "localtool binary");
        writeFile(admin_ / "status", status_);
        writeFile(lists_ / "deb.debian.org_debian_dists_bookworm_InRelease",
                  "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\nOrigin: Debian\nLabel: Debian\nSuite: stable\n");
        writeFile(lists_ / "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages",
                  "Package: netfetch\nVersion: 1.2-1\nArchitecture: amd64\n\n"
                  "Package: vendortool\nVersion: 2.9\n\n"); // an older version than the one installed
        writeFile(lists_ / "repo.example.com_apt_dists_stable_Release", "Origin: Example Vendor\nLabel: Example\n");
        writeFile(lists_ / "repo.example.com_apt_dists_stable_main_binary-amd64_Packages",
                  "Package: vendortool\nVersion: 3.0\n\n");
    }

    DpkgLocations locations() const { return {admin_, lists_, "Debian"}; }
    fs::path file(const std::string& package) const { return files_ / "usr" / "bin" / package; }

private:
    void addPackage(const std::string& name, const std::string& version, const std::string& contents) {
        const fs::path path = file(name);
        writeFile(path, contents);
        ::chmod(path.c_str(), 0755);
        writeFile(admin_ / "info" / (name + ".list"),
                  "/.\n" + path.parent_path().string() + "\n" + path.string() + "\n");
        writeFile(admin_ / "info" / (name + ".md5sums"), md5Hex(contents) + "  " + path.string().substr(1) + "\n");
        status_ +=
            "Package: " + name + "\nStatus: install ok installed\nArchitecture: amd64\nVersion: " + version + "\n\n";
    }

    TestSupport::TemporaryDirectory directory_;
    fs::path admin_;
    fs::path lists_;
    fs::path files_;
    std::string status_;
};

} // namespace

TEST(CodeSignatureInspector, StatusLadderOverPackageFacts) {
    FakeDpkg dpkg;
    const fs::path unpackaged = dpkg.file("netfetch").parent_path() / "stray";
    writeFile(unpackaged, "not from any package");
    const fs::path link = dpkg.file("netfetch").parent_path() / "nf";
    fs::create_symlink(dpkg.file("netfetch"), link);

    struct Case {
        std::string name;
        fs::path path;
        SignatureTrustStatus status;
        std::string identifier;
        std::string team;
        std::vector<std::string> authorities;
    };
    const std::vector<Case> cases = {
        {"distribution archive",
         dpkg.file("netfetch"),
         SignatureTrustStatus::appleSigned,
         "netfetch",
         "",
         {"Debian Archive"}},
        {"link to a packaged file", link, SignatureTrustStatus::appleSigned, "netfetch", "", {"Debian Archive"}},
        {"third-party origin",
         dpkg.file("vendortool"),
         SignatureTrustStatus::developerSigned,
         "vendortool",
         "Example Vendor",
         {}},
        {"local package", dpkg.file("localtool"), SignatureTrustStatus::adHocSigned, "localtool", "", {}},
        {"no package", unpackaged, SignatureTrustStatus::unsigned_, "", "", {}},
    };
    CodeSignatureInspector inspector(dpkg.locations());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeSignatureInfo info = inspector.inspectBinary(c.path.string());
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.signingIdentifier, c.identifier);
        EXPECT_EQ(info.teamIdentifier, c.team);
        EXPECT_EQ(info.authorityNames, c.authorities);
        EXPECT_EQ(info.executablePath, c.path.string());
        EXPECT_FALSE(info.isHardenedRuntime);
        EXPECT_EQ(info.cdHash.size(), c.identifier.empty() ? 0U : 24U);
    }
}

TEST(CodeSignatureInspector, ModifiedFileIsTamperedEvenWithItsOldTimesAndSize) {
    FakeDpkg dpkg;
    CodeSignatureInspector inspector(dpkg.locations());
    const std::string path = dpkg.file("netfetch").string();
    const CodeSignatureInfo original = inspector.inspectBinary(path);
    ASSERT_EQ(original.status, SignatureTrustStatus::appleSigned);

    // Same size, modification time set back: only the change time (and the inode) tells.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    writeFile(path, "NETFETCH BINARY");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const CodeSignatureInfo modified = inspector.inspectBinary(path);
    EXPECT_EQ(modified.status, SignatureTrustStatus::tampered);
    EXPECT_EQ(modified.signingIdentifier, "netfetch"); // the claimed facts stay
    EXPECT_EQ(modified.authorityNames, original.authorityNames);
    EXPECT_NE(modified.cdHash, original.cdHash);
}

TEST(CodeSignatureInspector, RefreshesWhenDpkgDatabaseChanges) {
    FakeDpkg dpkg;
    CodeSignatureInspector inspector(dpkg.locations());
    const fs::path path = dpkg.file("netfetch").parent_path() / "newtool";
    writeFile(path, "new tool");
    EXPECT_EQ(inspector.inspectBinary(path.string()).status, SignatureTrustStatus::unsigned_);

    // The package gets installed: dpkg writes its list into the info folder. The file is touched too, as an
    // install would, so that the cached answer is not reused.
    const fs::path info = dpkg.locations().adminDirectory / "info";
    writeFile(info / "newtool.list", path.string() + "\n");
    writeFile(info / "newtool.md5sums", md5Hex("new tool") + "  " + path.string().substr(1) + "\n");
    writeFile(path, "new tool");
    const CodeSignatureInfo installed = inspector.inspectBinary(path.string());
    EXPECT_EQ(installed.status, SignatureTrustStatus::adHocSigned); // no apt list offers it: a local package
    EXPECT_EQ(installed.signingIdentifier, "newtool");
}

TEST(CodeSignatureInspector, PackageIndexFileIsUsedOnlyForTheDatabaseStateItWasMadeFor) {
    FakeDpkg dpkg;
    const fs::path indexFile = dpkg.locations().adminDirectory.parent_path() / "cache" / "Harbrix" / "package-index";
    DpkgLocations kept = dpkg.locations();
    kept.indexFile = indexFile;
    const std::string netfetch = dpkg.file("netfetch").string();
    // A process that starts fresh: its own inspector, the index file where the last one left it.
    const auto freshAnswer = [&](const std::string& path) { return CodeSignatureInspector(kept).inspectBinary(path); };

    const CodeSignatureInfo first = freshAnswer(netfetch);
    EXPECT_EQ(first.status, SignatureTrustStatus::appleSigned);
    ASSERT_TRUE(fs::exists(indexFile));
    EXPECT_EQ(fs::status(indexFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A list changed in place leaves the state of the lists folder as it was: a fresh process answers from the
    // index file (the origin it recorded), where one without the file reads the lists again.
    const fs::path packages =
        dpkg.locations().aptListsDirectory / "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages";
    writeFile(packages, "Package: other\nVersion: 1\n\n");
    EXPECT_EQ(freshAnswer(netfetch).status, SignatureTrustStatus::appleSigned);
    EXPECT_EQ(CodeSignatureInspector(dpkg.locations()).inspectBinary(netfetch).status,
              SignatureTrustStatus::adHocSigned);

    // A package installed since, as dpkg installs one: its list in the info folder, and a new status file put in
    // place of the old one. The index file is not used but made again.
    const fs::path admin = dpkg.locations().adminDirectory;
    const fs::path newTool = dpkg.file("netfetch").parent_path() / "newtool";
    writeFile(newTool, "new tool");
    writeFile(admin / "info" / "newtool.list", newTool.string() + "\n");
    writeFile(admin / "info" / "newtool.md5sums", md5Hex("new tool") + "  " + newTool.string().substr(1) + "\n");
    fs::copy_file(admin / "status", admin / "status-new");
    fs::rename(admin / "status-new", admin / "status");
    EXPECT_EQ(freshAnswer(newTool.string()).signingIdentifier, "newtool");
    EXPECT_EQ(freshAnswer(netfetch).status, SignatureTrustStatus::adHocSigned); // the lists read anew

    // An index file cut short, filled with other bytes or with its path records out of order (which a look-up
    // could not search) is made again, never read as an index.
    const auto indexBytes = [&] {
        std::ifstream in(indexFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string whole = indexBytes();
    const std::size_t afterKey = whole.find('\n', whole.find('\n') + 1) + 1;
    const std::string swapped = [&] {
        // The count of path records follows the key; the records, twelve bytes each, end the file: the first two
        // change places.
        std::string bytes = whole;
        std::uint64_t records = 0;
        std::memcpy(&records, bytes.data() + afterKey, sizeof records);
        EXPECT_GE(records, 2U);
        const std::size_t at = bytes.size() - records * 12;
        std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 12),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 12));
        return bytes;
    }();
    for (const std::string& damaged :
         {whole.substr(0, whole.size() - 5), whole.substr(0, afterKey) + std::string(whole.size() - afterKey, '\xFF'),
          swapped}) {
        writeFile(indexFile, damaged);
        EXPECT_EQ(freshAnswer(newTool.string()).signingIdentifier, "newtool");
        EXPECT_EQ(indexBytes(), whole) << "made again";
        EXPECT_EQ(freshAnswer(netfetch).signingIdentifier, "netfetch");
    }
}

// An index of many paths, read from its file, where a look-up reads only the blocks of path records it searches:
// every listed path is found wherever its record stands, as in the index built in memory, and no other path.
TEST(CodeSignatureInspector, PathsAreFoundWhereverTheirRecordsStandInALargeIndex) {
    FakeDpkg dpkg;
    const fs::path info = dpkg.locations().adminDirectory / "info";
    constexpr int packages = 200;
    constexpr int pathsEach = 100; // small lists: each owner found is confirmed against its package's list
    const auto bulkPath = [](int package, int number) {
        return "/usr/share/bulk-" + std::to_string(package) + "/file-" + std::to_string(number);
    };
    for (int package = 0; package < packages; ++package) {
        std::string list;
        for (int number = 0; number < pathsEach; ++number) {
            list += bulkPath(package, number) + "\n";
        }
        writeFile(info / ("bulk-" + std::to_string(package) + ".list"), list);
    }
    DpkgLocations kept = dpkg.locations();
    kept.indexFile = kept.adminDirectory.parent_path() / "cache" / "package-index";
    DpkgPackageDatabase(kept).prepareFileIndex();
    ASSERT_TRUE(fs::exists(kept.indexFile));

    for (const DpkgLocations& locations : {kept, dpkg.locations()}) {
        SCOPED_TRACE(locations.indexFile.empty() ? "built in memory" : "read from the index file");
        DpkgPackageDatabase database(locations);
        int found = 0;
        for (int package = 0; package < packages; ++package) {
            for (int number = 0; number < pathsEach; ++number) {
                const auto owner = database.ownerOf(bulkPath(package, number));
                found += owner && owner->package == "bulk-" + std::to_string(package) ? 1 : 0;
            }
        }
        EXPECT_EQ(found, packages * pathsEach);
        EXPECT_EQ(database.ownerOf(dpkg.file("netfetch").string())->package, "netfetch");
        for (const std::string& unlisted : {bulkPath(0, pathsEach), bulkPath(packages, 0), std::string("/usr/share")}) {
            EXPECT_FALSE(database.ownerOf(unlisted)) << unlisted;
        }
    }
}

// An inspector that read its index from the file matches the packages to apt's lists again when those change: the
// installed versions the file keeps are read then.
TEST(CodeSignatureInspector, ListsChangedAfterTheIndexFileWasReadAreMatchedToTheInstalledVersions) {
    FakeDpkg dpkg;
    DpkgLocations kept = dpkg.locations();
    kept.indexFile = kept.adminDirectory.parent_path() / "cache" / "package-index";
    const std::string vendortool = dpkg.file("vendortool").string();
    EXPECT_EQ(CodeSignatureInspector(kept).inspectBinary(vendortool).teamIdentifier, "Example Vendor");
    ASSERT_TRUE(fs::exists(kept.indexFile));

    CodeSignatureInspector inspector(kept);
    EXPECT_EQ(inspector.inspectBinary(vendortool).teamIdentifier, "Example Vendor");
    // The distribution's archive now offers the installed version too; apt puts the new list in place of the old.
    const fs::path packages =
        kept.aptListsDirectory / "deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages";
    writeFile(packages.string() + ".new", "Package: netfetch\nVersion: 1.2-1\n\nPackage: vendortool\nVersion: 3.0\n\n");
    fs::rename(packages.string() + ".new", packages);
    inspector.clearCache();
    const CodeSignatureInfo info = inspector.inspectBinary(vendortool);
    EXPECT_EQ(info.status, SignatureTrustStatus::appleSigned);
    EXPECT_EQ(info.authorityNames, std::vector<std::string>{"Debian Archive"});
}

TEST(CodeSignatureInspector, MissingPathsAndProcessesAreUnknownAndNotCached) {
    FakeDpkg dpkg;
    CodeSignatureInspector inspector(dpkg.locations());
    const std::string missing = (dpkg.file("netfetch").parent_path() / "absent").string();
    const CodeSignatureInfo info = inspector.inspectBinary(missing);
    EXPECT_EQ(info.status, SignatureTrustStatus::unknown);
    EXPECT_EQ(info.executablePath, missing);
    EXPECT_EQ(inspector.cachedEntryCount(), 0U);

    const CodeSignatureInfo noProcess = inspector.inspect(0, "");
    EXPECT_EQ(noProcess.status, SignatureTrustStatus::unknown);
    EXPECT_EQ(noProcess.executablePath, "");

    // A live process is inspected through its /proc executable, whatever the fallback says.
    const CodeSignatureInfo self = inspector.inspect(static_cast<std::int32_t>(::getpid()), "/nonexistent");
    EXPECT_EQ(self.executablePath, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self.status, SignatureTrustStatus::unsigned_);
}

TEST(CodeSignatureInspector, CacheIsEmptiedWholeBeyondItsBound) {
    FakeDpkg dpkg;
    CodeSignatureInspector inspector(dpkg.locations());
    const fs::path folder = dpkg.file("netfetch").parent_path() / "many";
    for (std::size_t i = 0; i <= CodeSignatureInspector::cacheLimit + 1; ++i) {
        writeFile(folder / std::to_string(i), "x");
    }
    for (std::size_t i = 0; i <= CodeSignatureInspector::cacheLimit; ++i) {
        inspector.inspectBinary((folder / std::to_string(i)).string());
    }
    EXPECT_EQ(inspector.cachedEntryCount(), CodeSignatureInspector::cacheLimit + 1);
    inspector.inspectBinary((folder / "0").string()); // a hit stores nothing
    EXPECT_EQ(inspector.cachedEntryCount(), CodeSignatureInspector::cacheLimit + 1);
    inspector.inspectBinary((folder / std::to_string(CodeSignatureInspector::cacheLimit + 1)).string());
    EXPECT_EQ(inspector.cachedEntryCount(), 1U);
}

TEST(CodeSignatureInspector, SystemListIsFromTheDistribution) {
    if (!fs::exists("/var/lib/dpkg/status") || !fs::exists("/bin/ls")) {
        GTEST_SKIP() << "no dpkg database on this system";
    }
    bool haveDebianLists = false;
    std::error_code error;
    for (fs::directory_iterator it("/var/lib/apt/lists", error), end; !error && it != end; it.increment(error)) {
        haveDebianLists |= it->path().filename().string().find("_Packages") != std::string::npos;
    }
    CodeSignatureInspector inspector;
    const CodeSignatureInfo info = inspector.inspectBinary("/usr/bin/ls");
    EXPECT_EQ(info.signingIdentifier, "coreutils");
    EXPECT_EQ(info.cdHash.size(), 24U);
    if (haveDebianLists) {
        EXPECT_EQ(info.status, SignatureTrustStatus::appleSigned);
    } else {
        EXPECT_EQ(info.status, SignatureTrustStatus::adHocSigned) << "without apt lists no origin is known";
    }
}
