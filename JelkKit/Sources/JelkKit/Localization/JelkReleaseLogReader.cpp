/*
 * Turns a release log of one JSON object per line into records, writes records back as JSON, and
 * picks the texts of a record that fit a language. loadBundled finds the file, load reads it and
 * parse does the decoding, so filtering and ordering happen in one place. parse hands the lines to
 * from_json, which collects the values through small typed readers that throw on a wrong type; a
 * line that does not decode costs only its own record. No state is kept between calls.
 */
#include "JelkKit/Localization/JelkReleaseLogReader.h"

#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>

namespace {

[[noreturn]] void wrongType(const char* key) {
    throw JelkError(std::string("The release record's \"") + key + "\" has the wrong type.",
                    std::string("Sürüm kaydındaki \"") + key + "\" yanlış türde.", "com.quillmoss.jelk.releaselog", 1);
}

// The member's value, or none when it is absent or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    // The returned pointer leads into the object itself, so it is valid only while that object
    // lives unchanged.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Leaves the target untouched when the key is absent or null, which is how the defaults of a fresh
// record survive.
void readText(const nlohmann::json& object, const char* key, std::string& target) {
    if (const auto* value = member(object, key)) {
        if (!value->is_string()) {
            wrongType(key);
        }
        target = value->get<std::string>();
    }
}

void readInteger(const nlohmann::json& object, const char* key, std::int64_t& target) {
    if (const auto* value = member(object, key)) {
        // A number written with a fraction, such as 100.0, is a float to the JSON library and is
        // refused. Non-negative literals are parsed as unsigned, so without the second test a
        // value above 9223372036854775807 would be accepted and turn negative in the conversion.
        if (!value->is_number_integer() ||
            (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t{INT64_MAX})) {
            wrongType(key);
        }
        target = value->get<std::int64_t>();
    }
}

std::vector<std::string> textList(const nlohmann::json& value, const char* key) {
    if (!value.is_array()) {
        wrongType(key);
    }
    std::vector<std::string> lines;
    for (const auto& line : value) {
        if (!line.is_string()) {
            wrongType(key);
        }
        lines.push_back(line.get<std::string>());
    }
    return lines;
}

// The chain of language codes a translation is looked up under.
std::vector<std::string> lookupCodes(JelkLanguage language) {
    // The order is the preference: zh-Hant gives its own code, then that of zh-Hans, then "en". A
    // language whose own code is "en" gets it twice, which only repeats a failed look-up.
    std::vector<std::string> codes{language.rawValue()};
    if (language == JelkLanguage::ptPT) {
        codes.push_back(JelkLanguage::ptBR.rawValue());
    } else if (language == JelkLanguage::zhHant) {
        codes.push_back(JelkLanguage::zhHans.rawValue());
    }
    codes.push_back("en");
    return codes;
}

} // namespace

std::string JelkReleaseLogRecord::id() const {
    // Records that agree in these four fields share an id, so it tells releases apart only as far
    // as the log does.
    return timestamp + "-" + app + "-" + toVersion + "-" + std::to_string(toBuild);
}

std::string JelkReleaseLogRecord::shortDate() const {
    // Cuts at character boundaries and not at bytes, so a multi-byte character is not split.
    // Boundary 10 is the end of the tenth character, and the min falls back to the last boundary
    // for shorter text: "2024-05-01T10:00:00Z" gives "2024-05-01".
    const auto boundaries = jelkCharacterBoundaries(timestamp);
    return timestamp.substr(0, boundaries[std::min<std::size_t>(10, boundaries.size() - 1)]);
}

std::string JelkReleaseLogRecord::localizedSummary(JelkLanguage language) const {
    for (const auto& code : lookupCodes(language)) {
        // An empty translation counts as missing, so an empty pt-PT text lets the pt-BR one
        // through.
        if (const auto found = summaryI18n.find(code); found != summaryI18n.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return summary;
}

std::vector<std::string> JelkReleaseLogRecord::localizedDetails(JelkLanguage language) const {
    for (const auto& code : lookupCodes(language)) {
        // Only the length of the list is tested: a list holding a single empty line still ends the
        // search.
        if (const auto found = detailsI18n.find(code); found != detailsI18n.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return details;
}

void to_json(nlohmann::json& json, const JelkReleaseLogRecord& record) {
    // The key names must match the ones from_json reads. Empty maps and lists are written as {}
    // and [], which from_json accepts.
    json = nlohmann::json{{"timestamp", record.timestamp},      {"app", record.app},
                          {"fromVersion", record.fromVersion},  {"toVersion", record.toVersion},
                          {"fromBuild", record.fromBuild},      {"toBuild", record.toBuild},
                          {"bumpKind", record.bumpKind},        {"section", record.section},
                          {"summary", record.summary},          {"details", record.details},
                          {"summary_i18n", record.summaryI18n}, {"details_i18n", record.detailsI18n},
                          {"gitCommit", record.gitCommit}};
}

void from_json(const nlohmann::json& json, JelkReleaseLogRecord& record) {
    if (!json.is_object()) {
        throw JelkError("A release record must be a JSON object.", "Sürüm kaydı bir JSON nesnesi olmalı.",
                        "com.quillmoss.jelk.releaselog", 1);
    }
    // Filling a fresh record gives absent keys their defaults instead of whatever the caller's
    // record held, and a throw part way leaves that record unchanged.
    JelkReleaseLogRecord result;
    readText(json, "timestamp", result.timestamp);
    readText(json, "app", result.app);
    readText(json, "fromVersion", result.fromVersion);
    readText(json, "toVersion", result.toVersion);
    readInteger(json, "fromBuild", result.fromBuild);
    readInteger(json, "toBuild", result.toBuild);
    readText(json, "bumpKind", result.bumpKind);
    readText(json, "section", result.section);
    readText(json, "summary", result.summary);
    if (const auto* value = member(json, "details")) {
        result.details = textList(*value, "details");
    }
    if (const auto* value = member(json, "summary_i18n")) {
        if (!value->is_object()) {
            wrongType("summary_i18n");
        }
        for (const auto& [code, text] : value->items()) {
            // Null is tolerated for a whole key but not inside the map: {"en": null} fails here
            // and makes the whole record unreadable.
            if (!text.is_string()) {
                wrongType("summary_i18n");
            }
            result.summaryI18n[code] = text.get<std::string>();
        }
    }
    if (const auto* value = member(json, "details_i18n")) {
        if (!value->is_object()) {
            wrongType("details_i18n");
        }
        for (const auto& [code, lines] : value->items()) {
            result.detailsI18n[code] = textList(lines, "details_i18n");
        }
    }
    readText(json, "gitCommit", result.gitCommit);
    record = std::move(result);
}

namespace JelkReleaseLogReader {

std::vector<JelkReleaseLogRecord> load(const std::filesystem::path& file, const std::optional<std::string>& forApp) {
    const auto text = JelkFileIO::readFile(file);
    // An unreadable file and an empty one give the same empty result, so a caller cannot tell them
    // apart.
    if (!text || text->empty()) {
        return {};
    }
    return parse(*text, forApp);
}

std::vector<JelkReleaseLogRecord> parse(std::string_view text, const std::optional<std::string>& forApp) {
    const std::optional<std::string> name = forApp ? std::optional<std::string>(jelkLowercased(*forApp)) : std::nullopt;
    std::vector<JelkReleaseLogRecord> records;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Without a newline the remaining text is the last line and rest is emptied; npos + 1
        // would wrap to 0, remove nothing and keep the loop running forever. "a\n\nb" gives "a",
        // an empty line that is skipped, and "b".
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || !jelkIsValidUTF8(line)) {
            continue;
        }
        // The false argument turns parse exceptions off, so malformed JSON comes back as a
        // discarded value. A carriage return left over from a CRLF ending is JSON whitespace and
        // does not spoil the line.
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) {
            continue;
        }
        JelkReleaseLogRecord record;
        try {
            record = json.get<JelkReleaseLogRecord>();
        } catch (const std::exception&) {
            continue;
        }
        if (name && jelkLowercased(record.app) != *name) {
            continue;
        }
        records.push_back(std::move(record));
    }
    // The order comes from line position alone; timestamps are not compared, so a log written out
    // of order stays out of order.
    std::reverse(records.begin(), records.end());
    return records;
}

std::vector<JelkReleaseLogRecord> loadBundled(const std::optional<std::string>& forApp, const JelkBundle& bundle) {
    const auto file = bundle.url("release-log", "jsonl");
    if (!file) {
        return {};
    }
    return load(*file, forApp);
}

} // namespace JelkReleaseLogReader
