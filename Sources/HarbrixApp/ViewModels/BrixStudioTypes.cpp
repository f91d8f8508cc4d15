/*
 * Converts the studio's tab and the live list's filter scope to and from text. One constant table
 * per enumeration pairs each case with its raw value, and rawValue, fromRawValue and allCases all
 * read that table, so a case is spelled in one place. Display titles come from a separate switch
 * and leave the raw values alone.
 */
#include "HarbrixApp/ViewModels/BrixStudioTypes.h"

#include "HarbrixCore/Models/RawValueTable.h"
#include "JelkKit/Localization/JelkLocalization.h"

namespace {

// The 5 is the number of rows: a new tab needs its own row and a higher count.
constexpr RawValueTable<BrixStudioTab, 5> tabTable({{
    {BrixStudioTab::liveRadar, "liveRadar"},
    {BrixStudioTab::rulesProfiles, "rulesProfiles"},
    {BrixStudioTab::appTrust, "appTrust"},
    {BrixStudioTab::enforcement, "enforcement"},
    {BrixStudioTab::auditSettings, "auditSettings"},
}});

constexpr RawValueTable<ConnectionFilterScope, 7> scopeTable({{
    {ConnectionFilterScope::all, "all"},
    {ConnectionFilterScope::blocked, "blocked"},
    {ConnectionFilterScope::allowed, "allowed"},
    {ConnectionFilterScope::pending, "pending"},
    {ConnectionFilterScope::telemetry, "telemetry"},
    {ConnectionFilterScope::unsigned_, "unsigned"},
    {ConnectionFilterScope::listening, "listening"},
}});

} // namespace

std::string rawValue(BrixStudioTab value) {
    return tabTable.rawValue(value);
}
template <> std::optional<BrixStudioTab> fromRawValue<BrixStudioTab>(std::string_view text) {
    return tabTable.fromRawValue(text);
}
template <> std::span<const BrixStudioTab> allCases<BrixStudioTab>() {
    return tabTable.allCases();
}

std::string rawValue(ConnectionFilterScope value) {
    return scopeTable.rawValue(value);
}
template <> std::optional<ConnectionFilterScope> fromRawValue<ConnectionFilterScope>(std::string_view text) {
    return scopeTable.fromRawValue(text);
}
template <> std::span<const ConnectionFilterScope> allCases<ConnectionFilterScope>() {
    return scopeTable.allCases();
}

// A title cannot be parsed back: telemetry is shown as "Trackers", while its raw value stays
// "telemetry".
std::string localizedTitle(ConnectionFilterScope value, JelkLanguage language) {
    // Without a default label, compilers can warn when a new scope has no title here.
    switch (value) {
    case ConnectionFilterScope::all:
        return jelkText("All", "Tümü", language);
    case ConnectionFilterScope::blocked:
        return jelkText("Blocked", "Engelli", language);
    case ConnectionFilterScope::allowed:
        return jelkText("Allowed", "İzinli", language);
    case ConnectionFilterScope::pending:
        return jelkText("Pending", "Bekleyen", language);
    case ConnectionFilterScope::telemetry:
        return jelkText("Trackers", "Takipçi", language);
    case ConnectionFilterScope::unsigned_:
        return jelkText("Unsigned", "İmzasız", language);
    case ConnectionFilterScope::listening:
        return jelkText("Inbound Ports", "Dinleyen Port", language);
    }
    // Reached only by a value outside the seven cases, such as a cast integer; its title is empty.
    return {};
}
