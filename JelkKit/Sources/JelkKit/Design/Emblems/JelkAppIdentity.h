#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The maker's applications that have an emblem: the 71 applications of the suite and five other applications of
// the maker. A different table from the command bus's JelkSuiteApp; neither maps to the other.
//
// The raw value of a case is its name ("harbrix"). The order is the table order that `allCases` gives, and it
// decides which emblem family draws a case: the first 27 are productivity emblems, the next 16 (ysmir to pellucy)
// media emblems, the last 33 (scourby to wardric) system and network emblems.
enum class JelkAppIdentity {
    varnick,
    lorrimac,
    pellagor,
    quennet,
    torrifan,
    wimbrace,
    tessaly,
    brundle,
    quorrin,
    sallowin,
    dravik,
    menthra,
    corvane,
    halbrin,
    fizzeran,
    nettamor,
    lirrow,
    tavrel,
    wembric,
    glissom,
    ombrel,
    pellion,
    skarrow,
    ruvenna,
    kestrin,
    folvane,
    drummet,
    ysmir,
    plinket,
    tindrel,
    marrish,
    zellock,
    purrel,
    trelvex,
    quisset,
    lumbrey,
    faddock,
    velloran,
    sorrin,
    hollin,
    brassel,
    ardmere,
    pellucy,
    scourby,
    vellamy,
    thrennic,
    morvash,
    zandrel,
    glimmick,
    keswin,
    pemblor,
    yonderel,
    lirrel,
    radlow,
    bramwise,
    quarrin,
    wendal,
    onnick,
    gallowin,
    brookmere,
    pitterel,
    quellin,
    kormath,
    abbrel,
    vaulmer,
    stowren,
    ferrand,
    commelin,
    harbrix,
    lathem,
    callowen,
    mendrick,
    crestel,
    burrowen,
    arkwell,
    wardric,
    // The browser's older name: the same case as pemblor, not a case of its own (allCases leaves it out).
    wennaby = pemblor,
};

// The names a running program goes by, in the order `current` tries them. On Linux the bundle identifier is the
// information dictionary's "CFBundleIdentifier" or else the application's desktop file name
// ("com.quillmoss.harbrix"); the display and bundle names come from the information dictionary.
struct JelkAppProcessNames {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> displayName;
    std::optional<std::string> bundleName;
    std::string processName;
};

namespace JelkAppIdentities {

// The 76 cases in table order.
const std::array<JelkAppIdentity, 76>& allCases();

std::string rawValue(JelkAppIdentity identity);
// Same as the raw value.
std::string id(JelkAppIdentity identity);
// Exact, case-sensitive match against the raw values: no trimming, no lower-casing, no aliases.
std::optional<JelkAppIdentity> fromRawValue(std::string_view text);

// Tolerant lookup of any name an application goes by (bundle identifier, display name, process name, older
// product name): only the text after the last "." counts (empty pieces dropped; a name with no piece is taken
// whole), it is lower-cased with full Unicode rules, every scalar that is not a letter, mark or digit of any script
// is dropped, then the five older names are tried before the raw values. Never fails; absent when nothing matches.
// "İ" lower-cases to "i" plus a combining dot, which survives, so a name written with it matches nothing.
std::optional<JelkAppIdentity> resolve(std::string_view name);

// The first of the four names that resolves; the process name's result is returned whatever it is.
std::optional<JelkAppIdentity> current(const JelkAppProcessNames& names);
// The running program's identity, worked out anew on every call. Any thread.
std::optional<JelkAppIdentity> current();
// The names of the running program.
JelkAppProcessNames currentProcessNames();

} // namespace JelkAppIdentities

// JSON form: the raw value text. Any other text (capitals, an older name) fails to decode: there is no fallback.
void to_json(nlohmann::json& json, JelkAppIdentity identity);
void from_json(const nlohmann::json& json, JelkAppIdentity& identity);
