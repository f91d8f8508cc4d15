#include "HarbrixCore/Platform/DpkgPackageDatabase.h"

#include "HarbrixCore/Platform/FreshPages.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <lz4frame.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

// The types the database's indexes hold have a namespace of their own, not an unnamed one: the indexes are members
// of a type every source can name, and a type of theirs must not be one that only this source can.
namespace DpkgPackageDatabaseParts {

// A file's state as far as telling one version from another goes: the change time moves with every change of
// contents or of the other times, and cannot be set back.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;

    void appendTo(std::string& key) const {
        for (const std::int64_t part :
             {static_cast<std::int64_t>(exists), static_cast<std::int64_t>(device), static_cast<std::int64_t>(inode),
              size, seconds, nanoseconds, changeSeconds, changeNanoseconds}) {
            key += std::to_string(part);
            key += ' ';
        }
    }
};

} // namespace DpkgPackageDatabaseParts

using DpkgPackageDatabaseParts::FileStamp;

namespace {

FileStamp stampOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

// The index file's first line, which names its layout; the key follows on the second. Then the count of path
// records, the file states, the packages, the installed versions and the origins; the path records come last, so
// that a process reads everything before them in one go and leaves the records in the file (see Index).
constexpr std::string_view kIndexFileHeader = "Harbrix package index 2\n";
// An index file larger than this is not one of ours.
constexpr std::size_t kLargestIndexFile = std::size_t{256} << 20;

// Appends little pieces of the index file: numbers in the machine's own byte order (the file never leaves it).
class IndexWriter {
public:
    explicit IndexWriter(std::string& out) : out_(out) {}
    template <typename Number> void number(Number value) {
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void text(std::string_view value) {
        number(static_cast<std::uint32_t>(value.size()));
        out_.append(value);
    }

private:
    std::string& out_;
};

// Reads them back; any read past the end fails the whole file.
class IndexReader {
public:
    explicit IndexReader(std::string_view in) : in_(in) {}
    template <typename Number> bool number(Number& value) {
        if (in_.size() < sizeof value) {
            return false;
        }
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return true;
    }
    bool text(std::string& value) {
        std::string_view view;
        if (!text(view)) {
            return false;
        }
        value.assign(view);
        return true;
    }
    // The text as it stands in the input.
    bool text(std::string_view& value) {
        std::uint32_t size = 0;
        return number(size) && bytes(size, value);
    }
    // Whether `count` items of at least `itemBytes` each can still follow.
    bool room(std::uint64_t count, std::size_t itemBytes) const { return count <= in_.size() / itemBytes; }
    // The next `length` bytes as they stand in the input.
    bool bytes(std::size_t length, std::string_view& value) {
        if (in_.size() < length) {
            return false;
        }
        value = in_.substr(0, length);
        in_.remove_prefix(length);
        return true;
    }
    bool atEnd() const { return in_.empty(); }
    // What is left to read.
    std::string_view rest() const { return in_; }

private:
    std::string_view in_;
};

// The whole file in one buffer sized from the file (a few hundred small files are read at every refresh); empty
// when it cannot be read.
std::string readWholeFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    std::string contents;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return contents;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `onLine` for every line of a plain or LZ4-framed text file. Returns false when the file cannot be read.
bool forEachLine(const fs::path& path, const std::function<void(std::string_view)>& onLine) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const bool compressed = path.extension() == ".lz4";
    std::string carry;
    auto feed = [&](const char* data, std::size_t size) {
        std::string_view chunk(data, size);
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                carry.append(chunk);
                return;
            }
            if (carry.empty()) {
                onLine(chunk.substr(0, newline));
            } else {
                carry.append(chunk.substr(0, newline));
                onLine(carry);
                carry.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
    };

    std::vector<char> input(1 << 16);
    bool ok = true;
    if (!compressed) {
        std::size_t got = 0;
        while ((got = std::fread(input.data(), 1, input.size(), file)) > 0) {
            feed(input.data(), got);
        }
    } else {
        LZ4F_dctx* context = nullptr;
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
            std::fclose(file);
            return false;
        }
        std::vector<char> output(1 << 18);
        std::size_t got = 0;
        while (ok && (got = std::fread(input.data(), 1, input.size(), file)) > 0) {
            std::size_t offset = 0;
            while (offset < got) {
                std::size_t consumed = got - offset;
                std::size_t produced = output.size();
                const std::size_t result =
                    LZ4F_decompress(context, output.data(), &produced, input.data() + offset, &consumed, nullptr);
                if (LZ4F_isError(result)) {
                    ok = false;
                    break;
                }
                feed(output.data(), produced);
                offset += consumed;
                if (consumed == 0 && produced == 0) {
                    break;
                }
            }
        }
        LZ4F_freeDecompressionContext(context);
    }
    std::fclose(file);
    if (!carry.empty()) {
        onLine(carry);
    }
    return ok;
}

std::string vendorFromDpkgOrigins() {
    std::ifstream in("/etc/dpkg/origins/default");
    std::string line;
    while (std::getline(in, line)) {
        if (startsWith(line, "Vendor:")) {
            auto value = trimmedView(std::string_view(line).substr(7));
            if (!value.empty()) {
                return std::string(value);
            }
        }
    }
    return "Debian";
}

// Merged-/usr aliases: the other name under which a package may list the same file.
std::optional<std::string> mergedUsrAlias(const std::string& path) {
    static const std::pair<std::string_view, std::string_view> pairs[] = {
        {"/usr/bin/", "/bin/"},     {"/usr/sbin/", "/sbin/"},   {"/usr/lib/", "/lib/"},
        {"/usr/lib64/", "/lib64/"}, {"/usr/lib32/", "/lib32/"}, {"/usr/libx32/", "/libx32/"},
    };
    for (const auto& [merged, split] : pairs) {
        if (startsWith(path, merged)) {
            return std::string(split) + path.substr(merged.size());
        }
        if (startsWith(path, split)) {
            return std::string(merged) + path.substr(split.size());
        }
    }
    return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

struct DpkgPackageDatabase::Index {
    // Its texts stand in the index file's bytes (fileBytes) when the index was read from one, else in `texts`.
    struct Package {
        std::string_view name;     // without ":arch"
        std::string_view listStem; // file name of the .list without ".list" ("libc6:amd64")
    };
    FileStamp infoStamp;
    FileStamp statusStamp;
    std::vector<Package> packages;
    std::deque<std::string> texts;
    // Every listed path as its 64-bit hash with the package that lists it first, sorted by hash, one entry per
    // hash. Only the hashes are kept (a few megabytes instead of every list's text): a hit is confirmed against the
    // package's own list, so that two paths sharing a hash never give a wrong owner.
    //
    // Kept packed as the index file holds them, a record of 12 bytes each (the hash, then the package's number, in
    // the machine's byte order). An index read from the file leaves its records there and a look-up reads the few
    // it searches: read whole, they would be megabytes of memory the process never used, at every process's start,
    // where a look-up reads a block or two.
    static constexpr std::size_t ownerRecordSize = sizeof(std::uint64_t) + sizeof(std::uint32_t);
    // Records read or searched at a time.
    static constexpr std::size_t blockRecords = 64;
    std::unique_ptr<char[]> ownerRecords; // the records of an index built here
    JelkFileDescriptor ownerFile;         // else the index file they stand in, from ownerFileOffset on
    std::uint64_t ownerFileOffset = 0;
    std::size_t ownerCount = 0;
    std::unique_ptr<char[]> fileBytes; // the index file's bytes before the records, when it was read from one
    // Package name -> installed version. Only a change of apt's lists, which has the origins made again, needs them:
    // an index read from the file leaves them there (`unreadVersions`, the file's own bytes, checked whole) until
    // then.
    std::unordered_map<std::string, std::string> installedVersionByName;
    std::string_view unreadVersions;

    const std::unordered_map<std::string, std::string>& installedVersions() {
        if (!unreadVersions.empty()) {
            IndexReader in(unreadVersions);
            std::uint32_t count = 0;
            in.number(count);
            installedVersionByName.reserve(count);
            std::string name;
            std::string version;
            while (in.text(name) && in.text(version)) {
                installedVersionByName.emplace(std::move(name), std::move(version));
            }
            unreadVersions = {};
        }
        return installedVersionByName;
    }

    static std::uint64_t hashAt(const char* records, std::size_t position) {
        std::uint64_t hash = 0;
        std::memcpy(&hash, records + position * ownerRecordSize, sizeof hash);
        return hash;
    }
    static std::uint32_t packageAt(const char* records, std::size_t position) {
        std::uint32_t package = 0;
        std::memcpy(&package, records + position * ownerRecordSize + sizeof(std::uint64_t), sizeof package);
        return package;
    }
    // `count` records from `first` on: where they stand, or read from the index file into `buffer` (room for
    // blockRecords); none when the file cannot be read.
    const char* recordsAt(std::size_t first, std::size_t count, char* buffer) const {
        if (ownerRecords) {
            return ownerRecords.get() + first * ownerRecordSize;
        }
        return JelkFileIO::readExactlyAt(ownerFile.get(), buffer, count * ownerRecordSize,
                                         ownerFileOffset + first * ownerRecordSize)
                   ? buffer
                   : nullptr;
    }
    // The package of the record with this hash; none when no listed path has it (or its number names no package).
    //
    // The records are sorted by hash, and hashes are spread evenly: a block taken where the hash would stand in
    // proportion to the hashes around it mostly holds it, so that a look-up in the file reads one block, seldom two.
    // Every block that misses is left out of the search.
    std::optional<std::uint32_t> ownerOfHash(std::uint64_t hash) const {
        char buffer[blockRecords * ownerRecordSize];
        std::size_t first = 0;
        std::size_t last = ownerCount;
        std::uint64_t low = 0; // the hashes of the records in [first, last) lie in [low, high]
        std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
        while (first < last) {
            const std::size_t span = last - first;
            const double share = hash <= low    ? 0.0
                                 : hash >= high ? 1.0
                                                : static_cast<double>(hash - low) / static_cast<double>(high - low);
            const std::size_t guess =
                first + std::min(span - 1, static_cast<std::size_t>(share * static_cast<double>(span)));
            const std::size_t count = std::min(blockRecords, span);
            const std::size_t begin = std::min(guess - std::min(guess - first, count / 2), last - count);
            const char* block = recordsAt(begin, count, buffer);
            if (block == nullptr) {
                return std::nullopt;
            }
            if (hash < hashAt(block, 0)) {
                last = begin;
                high = hashAt(block, 0);
            } else if (hash > hashAt(block, count - 1)) {
                first = begin + count;
                low = hashAt(block, count - 1);
            } else {
                std::size_t at = 0;
                for (std::size_t left = count; left > 0;) {
                    const std::size_t half = left / 2;
                    if (hashAt(block, at + half) < hash) {
                        at += half + 1;
                        left -= half + 1;
                    } else {
                        left = half;
                    }
                }
                if (at == count || hashAt(block, at) != hash || packageAt(block, at) >= packages.size()) {
                    return std::nullopt;
                }
                return packageAt(block, at);
            }
        }
        return std::nullopt;
    }

    // The same in every process and every build (the hashes are kept in the index file): eight bytes at a time,
    // each mixed in by a multiplication and a rotation.
    static std::uint64_t hashOf(std::string_view path) {
        constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;
        std::uint64_t hash = 0x2545F4914F6CDD1DULL ^ path.size();
        std::size_t at = 0;
        for (; at + 8 <= path.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, path.data() + at, sizeof word);
            hash = std::rotl((hash ^ word) * multiplier, 29);
        }
        std::uint64_t last = 0;
        std::memcpy(&last, path.data() + at, path.size() - at);
        hash = (hash ^ last) * multiplier;
        return hash ^ (hash >> 32);
    }
};

struct DpkgPackageDatabase::OriginIndex {
    struct Origin {
        std::string origin;
        std::string label;
    };
    FileStamp listsStamp;
    FileStamp statusStamp;
    std::unordered_map<std::string, Origin> originByPackage;
};

DpkgPackageDatabase::DpkgPackageDatabase(DpkgLocations locations) : locations_(std::move(locations)) {}

DpkgPackageDatabase::~DpkgPackageDatabase() = default;

std::filesystem::path defaultPackageIndexFile() {
    return JelkPaths::cacheHome() / "Harbrix" / "package-index";
}

void DpkgPackageDatabase::refreshIfChangedLocked() {
    // Read at the first look-up, not when the database is made: a process makes one before it knows whether it
    // will look anything up, and the first look-up is often made on a thread of its own (see prepareFileIndex).
    if (locations_.vendorOrigin.empty()) {
        locations_.vendorOrigin = vendorFromDpkgOrigins();
    }
    const fs::path infoDirectory = locations_.adminDirectory / "info";
    const fs::path statusFile = locations_.adminDirectory / "status";
    const FileStamp infoStamp = stampOf(infoDirectory);
    const FileStamp statusStamp = stampOf(statusFile);
    if (index_ && index_->infoStamp == infoStamp && index_->statusStamp == statusStamp) {
        return;
    }
    // The key is taken before anything is read: a database that changes while it is read gives another key the
    // next time, never an index file that claims the new state with the old contents.
    std::string key;
    if (!locations_.indexFile.empty()) {
        key = locations_.adminDirectory.string() + '\n' + locations_.aptListsDirectory.string() + '\n' +
              locations_.vendorOrigin + '\n';
        infoStamp.appendTo(key);
        statusStamp.appendTo(key);
        stampOf(locations_.aptListsDirectory).appendTo(key);
        for (char& c : key) {
            c = c == '\n' ? '\t' : c; // one line in the file
        }
        if (loadIndexFileLocked(key)) {
            return;
        }
    }
    auto index = std::make_unique<Index>();
    index->infoStamp = infoStamp;
    index->statusStamp = statusStamp;

    std::vector<std::pair<std::uint64_t, std::uint32_t>> owners;
    std::error_code error;
    for (fs::directory_iterator it(infoDirectory, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (entry.extension() != ".list") {
            continue;
        }
        const auto packageIndex = static_cast<std::uint32_t>(index->packages.size());
        const std::string_view listStem = index->texts.emplace_back(entry.stem().string());
        index->packages.push_back(Index::Package{listStem.substr(0, listStem.find(':')), listStem});
        const std::string contents = readWholeFile(entry);
        std::string_view rest = contents;
        while (!rest.empty()) {
            const auto newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline);
            if (!line.empty() && line.front() == '/') {
                owners.emplace_back(Index::hashOf(line), packageIndex);
            }
            if (newline == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(newline + 1);
        }
    }
    // By hash, then by package: of the packages listing one path, the first read is the first kept.
    std::sort(owners.begin(), owners.end());
    owners.erase(
        std::unique(owners.begin(), owners.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        owners.end());
    index->ownerRecords =
        std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(owners.size(), 1) * Index::ownerRecordSize);
    for (std::size_t position = 0; position < owners.size(); ++position) {
        char* record = index->ownerRecords.get() + position * Index::ownerRecordSize;
        std::memcpy(record, &owners[position].first, sizeof(std::uint64_t));
        std::memcpy(record + sizeof(std::uint64_t), &owners[position].second, sizeof(std::uint32_t));
    }
    index->ownerCount = owners.size();
    owners = {};

    // Installed versions, for matching apt's lists.
    std::string name;
    std::string version;
    bool installed = false;
    auto finishParagraph = [&] {
        if (!name.empty() && installed && !version.empty()) {
            index->installedVersionByName.emplace(name, version);
        }
        name.clear();
        version.clear();
        installed = false;
    };
    forEachLine(statusFile, [&](std::string_view line) {
        if (line.empty()) {
            finishParagraph();
        } else if (startsWith(line, "Package:")) {
            name = std::string(trimmedView(line.substr(8)));
        } else if (startsWith(line, "Version:")) {
            version = std::string(trimmedView(line.substr(8)));
        } else if (startsWith(line, "Status:")) {
            const auto value = trimmedView(line.substr(7));
            installed = value.size() >= 10 && value.substr(value.size() - 10) == " installed";
        }
    });
    finishParagraph();

    index_ = std::move(index);
    origins_.reset(); // the installed versions may have changed
    if (!key.empty()) {
        refreshOriginsIfChangedLocked();
        saveIndexFileLocked(key);
    }
}

bool DpkgPackageDatabase::loadIndexFileLocked(const std::string& key) {
    // A regular file of ours, never reached through a symbolic link.
    JelkFileDescriptor file(::open(locations_.indexFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > kLargestIndexFile) {
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::string expected = std::string(kIndexFileHeader) + key + '\n';
    std::string opening(expected.size() + sizeof(std::uint64_t), '\0');
    std::uint64_t owners = 0;
    if (size < opening.size() || !JelkFileIO::readExactlyAt(file.get(), opening.data(), opening.size(), 0) ||
        !opening.starts_with(expected)) {
        return false;
    }
    std::memcpy(&owners, opening.data() + expected.size(), sizeof owners);
    if (owners > (size - opening.size()) / Index::ownerRecordSize) {
        return false;
    }
    const std::size_t recordsOffset = size - static_cast<std::size_t>(owners) * Index::ownerRecordSize;

    auto index = std::make_unique<Index>();
    auto origins = std::make_unique<OriginIndex>();
    const std::size_t sectionsSize = recordsOffset - opening.size();
    index->fileBytes = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(sectionsSize, 1));
    if (!JelkFileIO::readExactlyAt(file.get(), index->fileBytes.get(), sectionsSize, opening.size())) {
        return false;
    }
    IndexReader in(std::string_view(index->fileBytes.get(), sectionsSize));
    FileStamp* const stamps[] = {&index->infoStamp, &index->statusStamp, &origins->listsStamp};
    for (FileStamp* stamp : stamps) {
        std::uint8_t exists = 0;
        if (!in.number(exists) || !in.number(stamp->device) || !in.number(stamp->inode) || !in.number(stamp->size) ||
            !in.number(stamp->seconds) || !in.number(stamp->nanoseconds) || !in.number(stamp->changeSeconds) ||
            !in.number(stamp->changeNanoseconds)) {
            return false;
        }
        stamp->exists = exists != 0;
    }
    origins->statusStamp = index->statusStamp;
    std::uint32_t packages = 0;
    if (!in.number(packages) || !in.room(packages, 8)) {
        return false;
    }
    index->packages.resize(packages);
    for (Index::Package& package : index->packages) {
        // Where they stand: the file's bytes stay with the index.
        if (!in.text(package.name) || !in.text(package.listStem)) {
            return false;
        }
    }
    // The installed versions are checked whole here and read only when needed (see installedVersions).
    const std::string_view versionsSection = in.rest();
    std::uint32_t versions = 0;
    if (!in.number(versions) || !in.room(versions, 8)) {
        return false;
    }
    for (std::uint32_t i = 0; i < versions; ++i) {
        std::string_view name;
        std::string_view version;
        if (!in.text(name) || !in.text(version)) {
            return false;
        }
    }
    index->unreadVersions = versionsSection.substr(0, versionsSection.size() - in.rest().size());
    std::uint32_t originCount = 0;
    if (!in.number(originCount) || !in.room(originCount, 12)) {
        return false;
    }
    origins->originByPackage.reserve(originCount);
    for (std::uint32_t i = 0; i < originCount; ++i) {
        std::string name;
        OriginIndex::Origin origin;
        if (!in.text(name) || !in.text(origin.origin) || !in.text(origin.label)) {
            return false;
        }
        origins->originByPackage.emplace(std::move(name), std::move(origin));
    }
    if (!in.atEnd()) {
        return false;
    }
    // The records stay in the file; they are checked here, a piece at a time through one small buffer, so that a
    // look-up can search them: in order, and each naming a package.
    constexpr std::size_t pieceRecords = 4096;
    const auto piece = std::make_unique_for_overwrite<char[]>(pieceRecords * Index::ownerRecordSize);
    std::uint64_t previous = 0;
    for (std::size_t first = 0; first < owners; first += pieceRecords) {
        const std::size_t count = std::min<std::size_t>(pieceRecords, owners - first);
        if (!JelkFileIO::readExactlyAt(file.get(), piece.get(), count * Index::ownerRecordSize,
                                       recordsOffset + first * Index::ownerRecordSize)) {
            return false;
        }
        for (std::size_t position = 0; position < count; ++position) {
            const std::uint64_t hash = Index::hashAt(piece.get(), position);
            if (Index::packageAt(piece.get(), position) >= packages || hash < previous) {
                return false;
            }
            previous = hash;
        }
    }
    index->ownerFile.reset(file.release());
    index->ownerFileOffset = recordsOffset;
    index->ownerCount = static_cast<std::size_t>(owners);
    index_ = std::move(index);
    origins_ = std::move(origins);
    return true;
}

// Only an index built here is written: one read from the file leaves its records there.
void DpkgPackageDatabase::saveIndexFileLocked(const std::string& key) const {
    if (!index_ || !origins_ || !index_->ownerRecords) {
        return;
    }
    std::string bytes = std::string(kIndexFileHeader) + key + '\n';
    bytes.reserve(bytes.size() + index_->ownerCount * Index::ownerRecordSize + index_->packages.size() * 96);
    IndexWriter out(bytes);
    out.number(static_cast<std::uint64_t>(index_->ownerCount));
    for (const FileStamp* stamp : {&index_->infoStamp, &index_->statusStamp, &origins_->listsStamp}) {
        out.number(static_cast<std::uint8_t>(stamp->exists));
        out.number(stamp->device);
        out.number(stamp->inode);
        out.number(stamp->size);
        out.number(stamp->seconds);
        out.number(stamp->nanoseconds);
        out.number(stamp->changeSeconds);
        out.number(stamp->changeNanoseconds);
    }
    out.number(static_cast<std::uint32_t>(index_->packages.size()));
    for (const Index::Package& package : index_->packages) {
        out.text(package.name);
        out.text(package.listStem);
    }
    const auto& installed = index_->installedVersions();
    out.number(static_cast<std::uint32_t>(installed.size()));
    for (const auto& [name, version] : installed) {
        out.text(name);
        out.text(version);
    }
    out.number(static_cast<std::uint32_t>(origins_->originByPackage.size()));
    for (const auto& [name, origin] : origins_->originByPackage) {
        out.text(name);
        out.text(origin.origin);
        out.text(origin.label);
    }
    bytes.append(index_->ownerRecords.get(), index_->ownerCount * Index::ownerRecordSize);
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.directoryMode = 0700;
    (void)JelkFileIO::writeAtomically(locations_.indexFile, bytes, options);
}

void DpkgPackageDatabase::refreshOriginsIfChangedLocked() {
    const FileStamp listsStamp = stampOf(locations_.aptListsDirectory);
    if (origins_ && origins_->listsStamp == listsStamp && origins_->statusStamp == index_->statusStamp) {
        return;
    }
    auto origins = std::make_unique<OriginIndex>();
    origins->listsStamp = listsStamp;
    origins->statusStamp = index_->statusStamp;

    std::vector<fs::path> packageLists;
    std::error_code error;
    for (fs::directory_iterator it(locations_.aptListsDirectory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string fileName = it->path().filename().string();
        // Lists compressed otherwise than with LZ4 (apt's default on Debian) are not read.
        if (fileName.ends_with("_Packages") || fileName.ends_with("_Packages.lz4")) {
            packageLists.push_back(it->path());
        }
    }

    for (const fs::path& list : packageLists) {
        // The release file shares the list's name up to the suite: cut at '_' from the right until one exists.
        std::string stem = list.filename().string();
        stem = stem.substr(0, stem.rfind("_Packages"));
        OriginIndex::Origin release;
        bool foundRelease = false;
        while (!foundRelease && !stem.empty()) {
            for (const char* suffix : {"_InRelease", "_Release"}) {
                const fs::path candidate = locations_.aptListsDirectory / (stem + suffix);
                if (fs::exists(candidate, error)) {
                    forEachLine(candidate, [&](std::string_view line) {
                        if (release.origin.empty() && startsWith(line, "Origin:")) {
                            release.origin = std::string(trimmedView(line.substr(7)));
                        } else if (release.label.empty() && startsWith(line, "Label:")) {
                            release.label = std::string(trimmedView(line.substr(6)));
                        }
                    });
                    foundRelease = true;
                    break;
                }
            }
            const auto cut = stem.rfind('_');
            stem = cut == std::string::npos ? std::string() : stem.substr(0, cut);
        }
        if (release.origin.empty()) {
            continue; // a list without a known origin vouches for nothing
        }
        if (release.label.empty()) {
            release.label = release.origin;
        }
        const bool vendor = release.origin == locations_.vendorOrigin;

        const auto& installedVersions = index_->installedVersions();
        std::string packageName;
        forEachLine(list, [&](std::string_view line) {
            if (startsWith(line, "Package:")) {
                packageName = std::string(trimmedView(line.substr(8)));
            } else if (startsWith(line, "Version:") && !packageName.empty()) {
                const auto installed = installedVersions.find(packageName);
                if (installed != installedVersions.end() && installed->second == trimmedView(line.substr(8))) {
                    auto [entry, inserted] = origins->originByPackage.emplace(packageName, release);
                    // When several archives offer the installed version, the distribution's own one is named.
                    if (!inserted && vendor && entry->second.origin != locations_.vendorOrigin) {
                        entry->second = release;
                    }
                }
                packageName.clear();
            }
        });
    }
    origins_ = std::move(origins);
}

std::optional<std::uint32_t> DpkgPackageDatabase::packageListingLocked(std::string_view path) {
    const std::optional<std::uint32_t> found = index_->ownerOfHash(Index::hashOf(path));
    if (!found) {
        return std::nullopt;
    }
    const Index::Package& package = index_->packages[*found];
    bool listed = false;
    forEachLine(locations_.adminDirectory / "info" / (std::string(package.listStem) + ".list"),
                [&](std::string_view line) { listed = listed || line == path; });
    return listed ? found : std::nullopt;
}

std::optional<DpkgFileOwnership> DpkgPackageDatabase::ownershipLocked(std::uint32_t packageIndex,
                                                                      std::string_view listedPath) {
    const Index::Package& package = index_->packages[packageIndex];
    DpkgFileOwnership ownership;
    ownership.package = std::string(package.name);
    ownership.listedPath = std::string(listedPath);

    // "<md5>  <path without its leading slash>"
    const std::string wanted = ownership.listedPath.substr(1);
    const fs::path md5sums = locations_.adminDirectory / "info" / (std::string(package.listStem) + ".md5sums");
    forEachLine(md5sums, [&](std::string_view line) {
        if (ownership.recordedMD5 || line.size() < 35 || line.substr(32, 2) != "  ") {
            return;
        }
        if (line.substr(34) == wanted) {
            std::string md5(line.substr(0, 32));
            for (char& c : md5) {
                if (c >= 'A' && c <= 'F') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            ownership.recordedMD5 = std::move(md5);
        }
    });

    refreshOriginsIfChangedLocked();
    const auto origin = origins_->originByPackage.find(ownership.package);
    if (origin != origins_->originByPackage.end()) {
        ownership.origin = origin->second.origin;
        ownership.archiveLabel = origin->second.label;
        ownership.fromVendorArchive = ownership.origin == locations_.vendorOrigin;
    }
    return ownership;
}

void DpkgPackageDatabase::prepareFileIndex() {
    std::lock_guard guard(lock_);
    refreshIfChangedLocked();
}

std::optional<DpkgFileOwnership> DpkgPackageDatabase::ownerOf(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::lock_guard guard(lock_);
    refreshIfChangedLocked();
    if (const auto package = packageListingLocked(path)) {
        return ownershipLocked(*package, path);
    }
    if (const auto alias = mergedUsrAlias(path)) {
        if (const auto package = packageListingLocked(*alias); package && sameFile(path, *alias)) {
            return ownershipLocked(*package, *alias);
        }
    }
    return std::nullopt;
}
