/*
 * Keeps a JSON object per domain on disk and answers reads from a parsed copy as long as the
 * file's stamp is unchanged. Reads go through object(), which holds mutex_ while load() compares
 * stamps and, if needed, parses again. Changes drop the stamp, reload, edit a copy and write the
 * whole object back through save(). The shared instance takes its domain once, so a domain has to
 * be set before standard() is first called.
 */
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards standardDomain only; the stored values have their own mutex in each object.
std::mutex standardMutex;
std::string standardDomain;

// The kernel keeps at most 15 bytes of a program's name here, so a longer name gives a shortened
// domain.
std::string executableName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("jelk") : name;
}

} // namespace

JelkUserDefaults::JelkUserDefaults(std::string domain) : domain_(std::move(domain)) {}

void JelkUserDefaults::setStandardDomain(std::string domain) {
    std::lock_guard lock(standardMutex);
    standardDomain = std::move(domain);
}

// Built on the first call and never destroyed, so references stay valid until the process ends. A
// later setStandardDomain does not rename it.
JelkUserDefaults& JelkUserDefaults::standard() {
    static JelkUserDefaults* instance = [] {
        std::lock_guard lock(standardMutex);
        return new JelkUserDefaults(standardDomain.empty() ? executableName() : standardDomain);
    }();
    return *instance;
}

std::filesystem::path JelkUserDefaults::fileURL() const {
    return JelkPaths::configHome() / "quillmoss" / (domain_ + ".json");
}

namespace {

// A template because FileStamp is a private type that a free function cannot name.
template <typename Stamp> Stamp stampOf(const std::filesystem::path& path, const struct stat& info) {
    Stamp stamp;
    stamp.path = path;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(info.st_dev);
    stamp.inode = static_cast<unsigned long long>(info.st_ino);
    stamp.size = static_cast<long long>(info.st_size);
    stamp.modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
    return stamp;
}

} // namespace

const nlohmann::json& JelkUserDefaults::load() const {
    const std::filesystem::path path = fileURL();
    FileStamp now;
    now.path = path;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        now = stampOf<FileStamp>(path, info);
    }
    // A missing file matches too: exists is false in both stamps, so the empty object is returned
    // without opening anything.
    if (cachedStamp_ && *cachedStamp_ == now) {
        return cached_;
    }

    // Cleared before reading, so every early return below gives an empty object without a stamp,
    // and the next call tries again.
    cached_ = nlohmann::json::object();
    cachedStamp_.reset();
    if (!now.exists) {
        cachedStamp_ = now;
        return cached_;
    }
    // Read through one descriptor and stamp what was read: a file replaced by rename meanwhile is another inode,
    // and a file changed in place while being read is not kept (its stamp before and after differ).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return cached_;
    }
    struct stat before {};
    struct stat after {};
    std::string text;
    bool readWhole = ::fstat(fd, &before) == 0;
    char buffer[8192];
    while (readWhole) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            readWhole = false;
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    readWhole = readWhole && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!readWhole) {
        return cached_;
    }
    // With exceptions off, malformed text gives a discarded value, which is no object: cached_
    // stays empty, yet the stamp is kept, so the same text is not parsed at every read.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        cached_ = std::move(parsed);
    }
    const auto stampBefore = stampOf<FileStamp>(path, before);
    if (stampBefore == stampOf<FileStamp>(path, after)) {
        cachedStamp_ = stampBefore;
    }
    return cached_;
}

bool JelkUserDefaults::save(const nlohmann::json& all) const {
    // Whatever happens, the next read goes to the file again.
    cachedStamp_.reset();
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.directoryMode = 0700;
    // The result of writeAtomically tests true on failure, hence the negation.
    return !JelkFileIO::writeAtomically(fileURL(), all.dump(2) + "\n", options);
}

// Returns a copy made under the lock, since the next load() may replace cached_.
std::optional<nlohmann::json> JelkUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto& all = load();
    const auto found = all.find(key);
    if (found == all.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> JelkUserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// No conversion takes place: a stored 1 or "true" gives the fallback, like a missing key.
bool JelkUserDefaults::boolean(const std::string& key, bool fallback) const {
    const auto value = object(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

bool JelkUserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    // A change starts from the file as it is now, so that nothing another writer stored is lost.
    cachedStamp_.reset();
    // A copy, not a reference: if saving fails, cached_ does not hold the unsaved value.
    auto all = load();
    all[key] = std::move(value);
    return save(all);
}

// Removing an absent key still rewrites the file; the result tells only whether the write
// succeeded.
bool JelkUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // A change starts from the file as it is now, so that nothing another writer stored is lost.
    cachedStamp_.reset();
    auto all = load();
    all.erase(key);
    return save(all);
}
