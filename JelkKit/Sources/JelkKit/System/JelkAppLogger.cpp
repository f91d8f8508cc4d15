/*
 * Builds log entries, sends each to a sink and appends it as a JSON line to a size-limited file,
 * and reads the file back for listing and export. An entry is redacted and escaped before the sink
 * or the file sees it. File changes happen under two locks, taken in a fixed order: the logger's
 * mutex for its own threads, then a lock on the folder for other loggers and processes. Rotation
 * runs just before the append, inside both locks. Reading decodes the current file from its end,
 * and the export turns that result round.
 */
#include "JelkKit/System/JelkAppLogger.h"

#include "JelkKit/Platform/JelkFileManagerReveal.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUUID.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <thread>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// Static storage matters here, because allCases hands out a span over this array.
constexpr std::array<JelkLogLevel, 4> levels{JelkLogLevel::debug, JelkLogLevel::info, JelkLogLevel::warn,
                                             JelkLogLevel::error};
constexpr std::uint64_t minimumFileBytes = 4096;

// Lower-cases the name and turns spaces into hyphens: "My App" gives "my-app". Other characters,
// including slashes, are kept.
std::string slug(const std::string& appName) {
    std::string result = jelkLowercased(appName);
    std::replace(result.begin(), result.end(), ' ', '-');
    return result;
}

// The four redaction rules, compiled once; a rule that does not compile is left out.
struct RedactionRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// Compiled on the first call; initialisation of a local static is thread-safe. The order counts,
// since each rule works on the output of the one before. "$1" puts back the captured lead-in, so
// the reader still sees which kind of value was removed.
const std::vector<RedactionRule>& redactionRules() {
    static const std::vector<RedactionRule> rules = [] {
        const std::pair<const char*, const char*> sources[] = {
            {R"((?i)(bearer\s+)[A-Za-z0-9._\-]{8,})", "$1[REDACTED]"},
            // Secret keys of the AI vendor the kit's chat client talks to.
            {R"(\b(sk-[A-Za-z0-9_\-]{10,})\b)", "[REDACTED_KEY]"},
            // API keys of the cloud vendor whose keys begin with "AIza".
            {R"(\b(AIza[0-9A-Za-z\-_]{16,})\b)", "[REDACTED_KEY]"},
            {R"((?i)((?:api[_-]?key|token|secret|password)\s*[=:]\s*)[^\s,;"']+)", "$1[REDACTED]"},
        };
        std::vector<RedactionRule> compiled;
        for (const auto& [expression, replacement] : sources) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, parseError, status));
            if (U_SUCCESS(status) && pattern) {
                compiled.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(replacement)});
            }
        }
        return compiled;
    }();
    return rules;
}

// The entry as one compact line with sorted keys and escaped forward slashes. Invalid UTF-8 in a field becomes
// U+FFFD rather than an unreadable line. A "/" can only occur inside a string of this object, so escaping it in the
// dumped text is exact.
std::string encodeLine(const JelkLogEntry& entry) {
    const std::string compact = json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
    std::string line;
    line.reserve(compact.size() + 8);
    for (const char c : compact) {
        // JSON reads "\/" back as "/", so decodeLine restores the original text without a step of
        // its own.
        if (c == '/') {
            line.push_back('\\');
        }
        line.push_back(c);
    }
    line.push_back('\n');
    return line;
}

// A syntax error, a missing key, a value of the wrong type and the unknown level thrown by
// from_json all derive from json::exception, so each ends as an empty result.
std::optional<JelkLogEntry> decodeLine(std::string_view line) {
    if (!jelkIsValidUTF8(line)) {
        return std::nullopt;
    }
    try {
        return json::parse(line).get<JelkLogEntry>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Serialises file work between processes that log to the same folder; the logger's mutex does it between
// threads. flock on the folder itself leaves no extra file behind.
class FolderLock {
public:
    // Every instance opens the folder anew, and flock belongs to that opening, so two loggers in
    // one process that share a folder also exclude each other. Waits until the lock is free and
    // retries when a signal interrupts the wait. The folder must exist already; if it cannot be
    // opened, fd_ is negative and the destructor has nothing to close.
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

std::error_code appendLine(const fs::path& file, const std::string& line) {
    // O_NOFOLLOW makes the open fail when the log file itself is a symbolic link, so lines are not
    // written to the link's target. O_APPEND places each write at the end of the file as it is at
    // that moment.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    // One write per line: appends of other writers land before or after it, never inside it.
    std::size_t written = 0;
    std::error_code result;
    // A second pass is needed only when the system took part of the line or a signal interrupted
    // the write.
    while (written < line.size()) {
        const ssize_t count = ::write(fd, line.data() + written, line.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kept before the close below, which could change errno.
            result = {errno, std::generic_category()};
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return result;
}

} // namespace

std::string rawValue(JelkLogLevel value) {
    switch (value) {
    case JelkLogLevel::debug:
        return "debug";
    case JelkLogLevel::info:
        return "info";
    case JelkLogLevel::warn:
        return "warn";
    case JelkLogLevel::error:
        return "error";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "info";
}

// Compares exactly, so "INFO" or "warning" gives no level.
template <> std::optional<JelkLogLevel> fromRawValue<JelkLogLevel>(std::string_view text) {
    for (const auto level : levels) {
        if (rawValue(level) == text) {
            return level;
        }
    }
    return std::nullopt;
}

template <> std::span<const JelkLogLevel> allCases<JelkLogLevel>() {
    return levels;
}

std::string label(JelkLogLevel value) {
    return jelkASCIIUppercased(rawValue(value));
}

void to_json(json& j, const JelkLogEntry& entry) {
    j = json{{"id", entry.id},
             {"timestamp", entry.timestamp},
             {"level", rawValue(entry.level)},
             {"category", entry.category},
             {"message", entry.message},
             {"version", entry.version},
             {"build", entry.build}};
}

// Checks the level before the first assignment to the entry. A key found missing later throws with
// the earlier fields already overwritten, so the caller must discard the entry after an exception.
void from_json(const json& j, JelkLogEntry& entry) {
    const auto level = fromRawValue<JelkLogLevel>(j.at("level").get<std::string>());
    if (!level) {
        throw json::other_error::create(501, "unknown log level", &j);
    }
    entry.id = j.at("id").get<std::string>();
    entry.timestamp = j.at("timestamp").get<std::string>();
    entry.level = *level;
    entry.category = j.at("category").get<std::string>();
    entry.message = j.at("message").get<std::string>();
    entry.version = j.at("version").get<std::string>();
    entry.build = j.at("build").get<std::string>();
}

// Each field is a printf format followed by its argument. Passing the line through "%s" keeps a
// percent sign in a message from being read as a format, and the final nullptr ends the list.
void JelkJournalLogSink::send(JelkLogLevel level, const std::string& subsystem, const std::string& category,
                              const std::string& line) {
    const int priority = level == JelkLogLevel::debug ? LOG_DEBUG : level == JelkLogLevel::info ? LOG_INFO : LOG_ERR;
    sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%i", priority, "JELK_SUBSYSTEM=%s", subsystem.c_str(),
                    "JELK_CATEGORY=%s", category.c_str(), nullptr);
}

// The registry lock is held while a logger is created, so simultaneous first calls for a name get
// the same object. Loggers are held by pointer and are not removed from the map, so the returned
// reference stays valid while other names are added.
JelkAppLogger& JelkAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    static std::mutex registryLock;
    static std::map<std::string, std::unique_ptr<JelkAppLogger>> registry;
    std::lock_guard guard(registryLock);
    auto& slot = registry[appName];
    if (!slot) {
        slot = std::make_unique<JelkAppLogger>(appName, std::nullopt, defaultMaxFileBytes, defaultMaxRotatedFiles,
                                               std::move(versionProvider));
    }
    return *slot;
}

JelkAppLogger::JelkAppLogger(std::string appName, std::optional<fs::path> directory, std::uint64_t maxFileBytes,
                             int maxRotatedFiles, VersionProvider versionProvider, std::shared_ptr<JelkLogSink> sink,
                             jelk::Clock clock)
    : appName_(std::move(appName)), maxFileBytes_(std::max(maxFileBytes, minimumFileBytes)),
      maxRotatedFiles_(std::max(maxRotatedFiles, 1)), versionProvider_(std::move(versionProvider)),
      sink_(std::move(sink)), clock_(clock ? clock : jelk::systemNow) {
    // The folder uses the application name as it stands, while the file and subsystem use the
    // slug: "My App" logs to "My App/logs/my-app.log" under the subsystem "com.quillmoss.my-app".
    logDirectory_ = directory ? *directory : JelkPaths::dataHome() / "Quillmoss" / appName_ / "logs";
    currentFile_ = logDirectory_ / (slug(appName_) + ".log");
    subsystem_ = "com.quillmoss." + slug(appName_);
    if (!versionProvider_) {
        versionProvider_ = [] { return JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100"); };
    }
    if (!sink_) {
        sink_ = std::make_shared<JelkJournalLogSink>();
    }
}

// Number 1 is the most recently rotated file and maxRotatedFiles_ the oldest: "my-app.log.1" up to
// "my-app.log.5" with a count of five.
fs::path JelkAppLogger::rotatedFile(int number) const {
    return fs::path(currentFile_.string() + "." + std::to_string(number));
}

// Redacts first and escapes afterwards, so the redaction patterns see the message as the caller
// wrote it. The version provider, clock and sink run before the mutex is taken, so a slow one does
// not hold up other threads' file work; the version provider is called for every entry.
void JelkAppLogger::log(JelkLogLevel level, const std::string& category, const std::string& message) {
    const JelkAppVersion version = versionProvider_();
    JelkLogEntry entry{JelkUUID::random().uuidString(), jelkISO8601StringWithMilliseconds(clock_()), level,
                       jelkVisiblePlainText(category),
                       // Messages quote outside names: their hidden characters show as escapes, as on screen.
                       jelkVisiblePlainText(redactSecrets(message)), version.shortVersion, version.buildNumber};
    sink_->send(level, subsystem_, entry.category, "[" + entry.category + "] " + entry.message);

    std::lock_guard guard(lock_);
    // Repeated for every entry, so logging recovers when the folder was deleted in the meantime.
    // It must come before FolderLock, which opens the folder.
    std::error_code failure = JelkFileIO::createDirectories(logDirectory_);
    if (!failure) {
        FolderLock folderLock(logDirectory_);
        rotateIfNeededLocked();
        failure = appendLine(currentFile_, encodeLine(entry));
    }
    if (failure) {
        std::cerr << "[JelkAppLogger:" << appName_ << "] write failed: " << failure.message() << "\n";
    }
}

void JelkAppLogger::debug(const std::string& message, const std::string& category) {
    log(JelkLogLevel::debug, category, message);
}
void JelkAppLogger::info(const std::string& message, const std::string& category) {
    log(JelkLogLevel::info, category, message);
}
void JelkAppLogger::warn(const std::string& message, const std::string& category) {
    log(JelkLogLevel::warn, category, message);
}
void JelkAppLogger::error(const std::string& message, const std::string& category) {
    log(JelkLogLevel::error, category, message);
}

// The caller holds the mutex and the folder lock; otherwise two writers could both see a full file
// and shift the set twice. The size is checked before the append, so a file may pass the limit by
// its last line: with a limit of 4096, a file of 4000 bytes still takes a line of 500, and the
// next entry starts a new file.
void JelkAppLogger::rotateIfNeededLocked() {
    struct stat info {};
    if (::lstat(currentFile_.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < maxFileBytes_) {
        return;
    }
    std::error_code ignored;
    fs::remove(rotatedFile(maxRotatedFiles_), ignored);
    // Goes from the highest number down so that each rename finds its target free. With five
    // files, .5 is deleted, .4 becomes .5 and so on to .1, which becomes .2; the current file then
    // takes .1. With a count of one the loop does not run.
    for (int number = maxRotatedFiles_ - 1; number >= 1; --number) {
        if (fs::exists(fs::symlink_status(rotatedFile(number), ignored))) {
            fs::rename(rotatedFile(number), rotatedFile(number + 1), ignored);
        }
    }
    fs::rename(currentFile_, rotatedFile(1), ignored);
}

std::vector<JelkLogEntry> JelkAppLogger::recentEntries(int limit, JelkLogLevel minimumLevel) const {
    std::vector<JelkLogEntry> entries;
    // Must precede the conversion to size_t below, where a negative limit would become a huge one.
    if (limit < 1) {
        return entries;
    }
    std::optional<std::string> contents;
    {
        // Held only for the read; decoding works on the copy and does not delay writers.
        std::lock_guard guard(lock_);
        contents = JelkFileIO::readFile(currentFile_, true);
    }
    if (!contents) {
        return entries;
    }
    std::string_view rest(*contents);
    // Walk the lines from the end; each is decoded on its own, so one bad line costs only itself.
    while (!rest.empty() && entries.size() < static_cast<std::size_t>(limit)) {
        // Searches back from the last character. For "A\nB\n" the first pass finds the empty piece
        // after the final line end, the second gives B and the third, with no line end left, gives
        // A.
        const auto newline = rest.find_last_of('\n', rest.size() - 1);
        std::string_view line;
        if (newline == std::string_view::npos) {
            line = rest;
            rest = {};
        } else {
            line = rest.substr(newline + 1);
            rest = rest.substr(0, newline);
        }
        if (line.empty()) {
            continue;
        }
        // Only accepted entries count towards the limit, so skipped lines make the walk reach
        // further back.
        if (auto entry = decodeLine(line); entry && entry->level >= minimumLevel) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// The limit applies before the order is reversed, so the text holds the newest matching entries,
// not the first ones in the file. Line ends go between entries and not after the last.
std::string JelkAppLogger::exportPlainText(int limit, JelkLogLevel minimumLevel) const {
    auto entries = recentEntries(limit, minimumLevel);
    std::string text;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!text.empty()) {
            text += "\n";
        }
        text += "[" + it->timestamp + "] [" + label(it->level) + "] [v" + it->version + "#" + it->build + "] [" +
                it->category + "] " + it->message;
    }
    return text;
}

void JelkAppLogger::revealInFinder() const {
    // Creates the folder first so that there is something to show before the first entry is
    // written.
    JelkFileIO::createDirectories(logDirectory_);
    std::error_code ignored;
    const fs::path item = fs::exists(currentFile_, ignored) ? currentFile_ : logDirectory_;
    // The path is captured by value because the detached thread may outlive this logger.
    std::thread([item] { JelkFileManagerReveal::reveal(item, JelkProcessRunner::system()); }).detach();
}

void JelkAppLogger::clear() {
    std::lock_guard guard(lock_);
    std::error_code ignored;
    const bool haveFolder = fs::is_directory(logDirectory_, ignored);
    // Locks only a folder that exists; clearing does not create one. The optional is declared
    // after the mutex guard, so the folder lock is released first.
    std::optional<FolderLock> folderLock;
    if (haveFolder) {
        folderLock.emplace(logDirectory_);
    }
    fs::remove(currentFile_, ignored);
    for (int number = 1; number <= maxRotatedFiles_; ++number) {
        fs::remove(rotatedFile(number), ignored);
    }
}

// Runs every rule over the result of the previous one. "api_key=sk-abcdefghij" first becomes
// "api_key=[REDACTED_KEY]", and the last rule then makes it "api_key=[REDACTED]". A rule that
// fails while matching leaves the text as it was and the next one still runs. Each call makes its
// own matchers, so threads share only the compiled patterns.
std::string JelkAppLogger::redactSecrets(const std::string& text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(text);
    for (const auto& rule : redactionRules()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString replaced;
        {
            // The matcher refers to `current`, so it ends before `current` changes.
            std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
            if (U_FAILURE(status) || !matcher) {
                continue;
            }
            replaced = matcher->replaceAll(rule.replacement, status);
        }
        if (U_SUCCESS(status)) {
            current = replaced;
        }
    }
    std::string result;
    current.toUTF8String(result);
    return result;
}
