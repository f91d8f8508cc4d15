#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JelkBundle;

// One release of an application, one line of "release-log.jsonl". Every key is optional when reading (absent or
// null gives the default below); a key present with a value of the wrong type makes the record unreadable.
// Writing emits all thirteen keys.
struct JelkReleaseLogRecord {
    std::string timestamp; // ISO 8601 text, never parsed
    std::string app;
    std::string fromVersion = "0.0.0";
    std::string toVersion = "1.0.0";
    std::int64_t fromBuild = 0;
    std::int64_t toBuild = 100;
    std::string bumpKind = "patch"; // free text, expected a JelkVersionBumpKind raw value
    std::string section = "Changed";
    std::string summary;
    std::vector<std::string> details;
    std::map<std::string, std::string> summaryI18n;              // "summary_i18n": language code → text
    std::map<std::string, std::vector<std::string>> detailsI18n; // "details_i18n": language code → lines
    std::string gitCommit;

    // "<timestamp>-<app>-<toVersion>-<toBuild>"
    std::string id() const;
    // The first ten characters of the timestamp (the whole text when shorter).
    std::string shortDate() const;

    // The language's text, then (pt-PT, zh-Hant only) the parent language's, then English, then `summary`.
    std::string localizedSummary(JelkLanguage language) const;
    // The same chain over the detail lists, where a list counts when it holds at least one line.
    std::vector<std::string> localizedDetails(JelkLanguage language) const;

    friend bool operator==(const JelkReleaseLogRecord&, const JelkReleaseLogRecord&) = default;
};

void to_json(nlohmann::json& json, const JelkReleaseLogRecord& record);
// Throws JelkError when the value is not an object or a key holds a value of the wrong type.
void from_json(const nlohmann::json& json, JelkReleaseLogRecord& record);

// Reads an application's release history, newest first. Never fails: problems only give fewer records.
namespace JelkReleaseLogReader {

// The file's records (oldest first in the file) in reverse line order. With an application name only the records
// whose "app" equals it ignoring case. A line that does not decode (including invalid UTF-8) is skipped.
std::vector<JelkReleaseLogRecord> load(const std::filesystem::path& file, const std::optional<std::string>& forApp);

// The same over a release log's text (one embedded in the program, say).
std::vector<JelkReleaseLogRecord> parse(std::string_view text, const std::optional<std::string>& forApp);
// The bundle's "release-log.jsonl" resource, or nothing when there is none.
std::vector<JelkReleaseLogRecord> loadBundled(const std::optional<std::string>& forApp, const JelkBundle& bundle);

} // namespace JelkReleaseLogReader
