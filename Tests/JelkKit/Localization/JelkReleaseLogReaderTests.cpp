/*
 * Checks that a release log with one JSON record per line is read newest first, and that a record
 * supplies defaults, derived values and localized texts. The reader decodes each line by itself,
 * leaves out those that fail, filters by app and reverses the file order. Strict decoding of a
 * record and lenient reading of the log thus belong together: a wrong type throws for a single
 * record but costs the log only that line.
 */
#include "JelkKit/Localization/JelkReleaseLogReader.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkError.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> summaries(const std::vector<JelkReleaseLogRecord>& records) {
    std::vector<std::string> result;
    for (const auto& record : records) {
        result.push_back(record.summary);
    }
    return result;
}

} // namespace

TEST(JelkReleaseLogReader, ReadsNewestFirstSkippingBadLinesAndFilteringByApp) {
    TestSupport::TemporaryDirectory directory;
    // The name matters: loadBundled() finds this same file below when the directory serves as a
    // bundle.
    const auto file = directory.path() / "release-log.jsonl";
    // Covers a blank line, a build number given as a string, text that is not JSON, invalid UTF-8,
    // a CRLF ending and a last line without a line break. The temporary stream closes the file at
    // the end of the statement, before it is read.
    std::ofstream(file, std::ios::binary) << R"({"app":"Harbrix","summary":"one","toVersion":"1.0.0"})"
                                             "\n"
                                          << R"({"app":"Other","summary":"two"})"
                                             "\n"
                                          << "\n"
                                          << R"({"app":"Harbrix","summary":"bad build","fromBuild":"7"})"
                                             "\n"
                                          << "not json\n"
                                          << "{\"app\":\"Harbrix\",\"summary\":\"bad \xff utf8\"}\n"
                                          << R"({"summary":"no app"})"
                                             "\r\n"
                                          << R"({"app":"HARBRIX","summary":"three","toBuild":120})";

    // App names match regardless of case, so "harbrix" finds both "Harbrix" and "HARBRIX". "three"
    // is last in the file and therefore comes first.
    EXPECT_EQ(summaries(JelkReleaseLogReader::load(file, "harbrix")), (std::vector<std::string>{"three", "one"}));
    EXPECT_EQ(summaries(JelkReleaseLogReader::load(file, std::nullopt)),
              (std::vector<std::string>{"three", "no app", "two", "one"}));
    // An empty name is a real filter that selects records without an app; only std::nullopt turns
    // filtering off.
    EXPECT_EQ(summaries(JelkReleaseLogReader::load(file, "")), (std::vector<std::string>{"no app"}));
    EXPECT_TRUE(JelkReleaseLogReader::load(directory.path() / "missing.jsonl", std::nullopt).empty());

    // The bundle's resource of that name, or nothing.
    EXPECT_EQ(JelkReleaseLogReader::loadBundled("Other", JelkBundle(directory.path())).size(), 1u);
    EXPECT_TRUE(JelkReleaseLogReader::loadBundled("Other", JelkBundle(std::nullopt)).empty());
    EXPECT_TRUE(JelkReleaseLogReader::loadBundled("Other", JelkBundle(directory.path() / "none")).empty());
}

TEST(JelkReleaseLogRecord, DefaultsDerivedValuesAndJSON) {
    // A null member is accepted like a missing one, and the fields left out take the defaults
    // checked here.
    const auto minimal =
        nlohmann::json::parse(R"({"app":"Harbrix","summary":"s","gitCommit":null})").get<JelkReleaseLogRecord>();
    EXPECT_EQ(minimal.fromVersion, "0.0.0");
    EXPECT_EQ(minimal.fromBuild, 0);
    EXPECT_EQ(minimal.toVersion, "1.0.0");
    EXPECT_EQ(minimal.toBuild, 100);
    EXPECT_EQ(minimal.bumpKind, "patch");
    EXPECT_EQ(minimal.section, "Changed");

    JelkReleaseLogRecord record;
    record.timestamp = "2026-03-01T10:00:00Z";
    record.app = "Harbrix";
    record.toVersion = "1.2.0";
    record.toBuild = 120;
    EXPECT_EQ(record.shortDate(), "2026-03-01");
    // The id joins timestamp, app, target version and target build, so records that agree in these
    // four share an id.
    EXPECT_EQ(record.id(), "2026-03-01T10:00:00Z-Harbrix-1.2.0-120");
    JelkReleaseLogRecord shortStamp;
    shortStamp.timestamp = "2026";
    // A timestamp shorter than a full date is returned whole.
    EXPECT_EQ(shortStamp.shortDate(), "2026");

    const nlohmann::json json = record;
    // Empty members are written too, and the translation maps use snake case names in JSON.
    EXPECT_EQ(json.size(), 13u);
    EXPECT_TRUE(json.contains("summary_i18n"));
    EXPECT_TRUE(json.contains("details_i18n"));
    EXPECT_EQ(json.get<JelkReleaseLogRecord>(), record);

    for (const char* bad : {R"({"details":"x"})", R"({"summary_i18n":{"de":1}})", R"({"details_i18n":{"de":"x"}})",
                            R"({"toBuild":1.5})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(nlohmann::json::parse(bad).get<JelkReleaseLogRecord>(), JelkError);
    }
}

TEST(JelkReleaseLogRecord, LocalizedTextsFallBackThroughParentAndEnglish) {
    JelkReleaseLogRecord record;
    record.summary = "base";
    record.details = {"base detail"};
    struct Case {
        std::map<std::string, std::string> summaries;
        std::map<std::string, std::vector<std::string>> details;
        JelkLanguage language;
        std::string summary;
        std::vector<std::string> detail;
    };
    // The order is the language itself, its parent, English, then the base text, and empty strings
    // or lists count as missing. For pt-PT in the second row both Portuguese summaries are empty,
    // so "en" is used. Parents work one way only: zh-Hant falls back to zh-Hans, but not the
    // reverse. Summary and details fall back separately, as in the fourth row with "hans" beside
    // the base detail.
    const Case cases[] = {
        {{{"pt-BR", "br"}, {"en", "en"}}, {{"pt-BR", {"br1"}}}, JelkLanguage::ptPT, "br", {"br1"}},
        {{{"pt-PT", ""}, {"pt-BR", ""}, {"en", "en"}},
         {{"pt-PT", {}}, {"en", {"en1"}}},
         JelkLanguage::ptPT,
         "en",
         {"en1"}},
        {{{"pt-BR", "br"}}, {{"pt-BR", {"br1"}}}, JelkLanguage::es, "base", {"base detail"}},
        {{{"zh-Hans", "hans"}}, {}, JelkLanguage::zhHant, "hans", {"base detail"}},
        {{{"zh-Hant", "hant"}, {"zh-Hans", "hans"}}, {}, JelkLanguage::zhHant, "hant", {"base detail"}},
        {{{"zh-Hant", "hant"}}, {}, JelkLanguage::zhHans, "base", {"base detail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.rawValue());
        // Both maps are replaced in each round, so the shared record keeps nothing from the case
        // before.
        record.summaryI18n = c.summaries;
        record.detailsI18n = c.details;
        EXPECT_EQ(record.localizedSummary(c.language), c.summary);
        EXPECT_EQ(record.localizedDetails(c.language), c.detail);
    }
}
