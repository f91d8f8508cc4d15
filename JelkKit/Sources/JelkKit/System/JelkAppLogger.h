#pragma once

#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The per-application runtime log: one JSON object per line in
// $XDG_DATA_HOME/Quillmoss/<app name>/logs/<slug>.log, rotated by size, every entry scrubbed of secrets and then
// mirrored to the systemd journal.

// Severity, in increasing order (the built-in comparison of the enumeration is the severity order).
enum class JelkLogLevel { debug, info, warn, error };

std::string rawValue(JelkLogLevel value); // "debug", "info", "warn", "error"
template <> std::optional<JelkLogLevel> fromRawValue<JelkLogLevel>(std::string_view text);
template <> std::span<const JelkLogLevel> allCases<JelkLogLevel>();
// The raw value in capitals: "DEBUG", "INFO", "WARN", "ERROR".
std::string label(JelkLogLevel value);

struct JelkLogEntry {
    std::string id;        // upper-case UUID text
    std::string timestamp; // "2026-03-01T08:15:00.123Z"
    JelkLogLevel level = JelkLogLevel::info;
    std::string category;
    std::string message; // already redacted
    std::string version;
    std::string build;

    bool operator==(const JelkLogEntry&) const = default;
};

// All seven keys are required; a level outside the four throws like a missing key.
void to_json(nlohmann::json& json, const JelkLogEntry& entry);
void from_json(const nlohmann::json& json, JelkLogEntry& entry);

// Where each entry goes besides the file. Called on the logging thread, before the file lock, with the redacted
// line "[category] message". Must be safe to call from several threads at once.
class JelkLogSink {
public:
    virtual ~JelkLogSink() = default;
    virtual void send(JelkLogLevel level, const std::string& subsystem, const std::string& category,
                      const std::string& line) = 0;
};

// The systemd journal: priority debug, info, or error for both warn and error; the subsystem and category travel
// as the fields JELK_SUBSYSTEM and JELK_CATEGORY. A system without a journal drops the line.
class JelkJournalLogSink final : public JelkLogSink {
public:
    void send(JelkLogLevel level, const std::string& subsystem, const std::string& category,
              const std::string& line) override;
};

class JelkAppLogger {
public:
    using VersionProvider = std::function<JelkAppVersion()>;

    static constexpr std::uint64_t defaultMaxFileBytes = 2097152;
    static constexpr int defaultMaxRotatedFiles = 5;

    // The process-wide logger of an application name (exact, case-sensitive): 2 MiB per file, five rotated files.
    // The first call creates it; later calls return the same logger and ignore their provider.
    static JelkAppLogger& shared(const std::string& appName, VersionProvider versionProvider = {});

    // `directory` is used as given; without it the folder is $XDG_DATA_HOME/Quillmoss/<appName>/logs. The byte
    // limit is raised to 4096 and the file count to 1 when below. No file is touched here. Without a provider the
    // build's version is used; without a sink, the journal.
    JelkAppLogger(std::string appName, std::optional<std::filesystem::path> directory, std::uint64_t maxFileBytes,
                  int maxRotatedFiles, VersionProvider versionProvider = {}, std::shared_ptr<JelkLogSink> sink = {},
                  jelk::Clock clock = jelk::systemNow);
    JelkAppLogger(const JelkAppLogger&) = delete;
    JelkAppLogger& operator=(const JelkAppLogger&) = delete;

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
    const std::filesystem::path& currentLogFileURL() const { return currentFile_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    int maxRotatedFiles() const { return maxRotatedFiles_; }
    // "com.quillmoss." followed by the slug.
    const std::string& subsystem() const { return subsystem_; }

    // Never fails to the caller: a failed write leaves one line on standard error. Lines of concurrent writers,
    // in this process or another, never interleave. Control, format and separator characters of the category and
    // message are written as visible escapes (jelkVisiblePlainText), so one entry is one line of what it says.
    void log(JelkLogLevel level, const std::string& category, const std::string& message);
    void debug(const std::string& message, const std::string& category);
    void info(const std::string& message, const std::string& category);
    void warn(const std::string& message, const std::string& category);
    void error(const std::string& message, const std::string& category);

    // Up to `limit` entries of the current file at or above `minimumLevel`, newest first. Lines that are not
    // entries (bad JSON, invalid UTF-8, a missing key, an unknown level) are skipped. A limit below 1 gives none.
    std::vector<JelkLogEntry> recentEntries(int limit, JelkLogLevel minimumLevel) const;
    // The same entries oldest first, one line each: "[timestamp] [LEVEL] [v<version>#<build>] [category] message".
    std::string exportPlainText(int limit, JelkLogLevel minimumLevel) const;
    // Shows the current file (or the folder when there is none yet) in the desktop's file manager, in the
    // background.
    void revealInFinder() const;
    // Deletes the current file and every rotated file.
    void clear();

    // Bearer tokens, two vendors' API keys and name=value secrets, replaced in this order.
    static std::string redactSecrets(const std::string& text);

private:
    void rotateIfNeededLocked();
    std::filesystem::path rotatedFile(int number) const;

    std::string appName_;
    std::filesystem::path logDirectory_;
    std::filesystem::path currentFile_;
    std::uint64_t maxFileBytes_;
    int maxRotatedFiles_;
    std::string subsystem_;
    VersionProvider versionProvider_;
    std::shared_ptr<JelkLogSink> sink_;
    jelk::Clock clock_;
    mutable std::mutex lock_;
};
