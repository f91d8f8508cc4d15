/*
 * Translates between application identities and their text names, and finds out which application
 * the running process is. The enum's numeric value is the index into the raw value table, and both
 * directions of the mapping rest on that. Loose names, such as bundle identifiers, go through
 * resolve, which normalizes them and knows the aliases. JSON goes through fromRawValue instead and
 * accepts exact raw values only.
 */
#include "JelkKit/Design/Emblems/JelkAppIdentity.h"

#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QGuiApplication>
#include <cerrno>
#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utility>

namespace {

// The order must match the enumerators, which count up from 0: rawValue indexes this table and
// fromRawValue casts a position back. A new identity needs its name at the same position and the
// size raised here and in allCases. An array size larger than the list would leave empty entries,
// and an empty name would then match the first of them.
constexpr std::array<std::string_view, 76> rawValues = {
    "varnick",  "lorrimac", "pellagor", "quennet",  "torrifan", "wimbrace",  "tessaly",  "brundle",  "quorrin",
    "sallowin", "dravik",   "menthra",  "corvane",  "halbrin",  "fizzeran",  "nettamor", "lirrow",   "tavrel",
    "wembric",  "glissom",  "ombrel",   "pellion",  "skarrow",  "ruvenna",   "kestrin",  "folvane",  "drummet",
    "ysmir",    "plinket",  "tindrel",  "marrish",  "zellock",  "purrel",    "trelvex",  "quisset",  "lumbrey",
    "faddock",  "velloran", "sorrin",   "hollin",   "brassel",  "ardmere",   "pellucy",  "scourby",  "vellamy",
    "thrennic", "morvash",  "zandrel",  "glimmick", "keswin",   "pemblor",   "yonderel", "lirrel",   "radlow",
    "bramwise", "quarrin",  "wendal",   "onnick",   "gallowin", "brookmere", "pitterel", "quellin",  "kormath",
    "abbrel",   "vaulmer",  "stowren",  "ferrand",  "commelin", "harbrix",   "lathem",   "callowen", "mendrick",
    "crestel",  "burrowen", "arkwell",  "wardric",
};

// Older names of applications, tried before the raw values in this order.
constexpr std::array<std::pair<std::string_view, JelkAppIdentity>, 5> aliases = {{
    {"wennaby", JelkAppIdentity::pemblor},
    {"sarnowe", JelkAppIdentity::pellagor},
    {"dunmarrow", JelkAppIdentity::pellagor},
    {"peltryck", JelkAppIdentity::lorrimac},
    {"sombrelle", JelkAppIdentity::sallowin},
}};

// The text after the last ".", empty pieces dropped; the whole name when no piece is left.
std::string_view lastComponent(std::string_view name) {
    // Trailing dots are skipped first, so "org.example.Varnick." yields "Varnick". A name made
    // only of dots comes back whole, and keepingAlphanumerics later reduces it to nothing.
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] == '.') {
        --end;
    }
    if (end == 0) {
        return name;
    }
    const std::size_t dot = name.rfind('.', end - 1);
    const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    return name.substr(start, end - start);
}

// Keeps the letters, marks and digits of any script (general categories L*, M* and N*), in order.
std::string keepingAlphanumerics(std::string_view text) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        // Advances offset past one whole code point and sets c negative for malformed UTF-8, so
        // broken bytes are dropped while valid characters are copied with all their bytes.
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    return kept;
}

std::optional<std::string> stringValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) {
        return std::nullopt;
    }
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

namespace JelkAppIdentities {

const std::array<JelkAppIdentity, 76>& allCases() {
    // Built once, on the first call; the cast relies on the enumerators running from 0 to 75
    // without gaps.
    static const std::array<JelkAppIdentity, 76> cases = [] {
        std::array<JelkAppIdentity, 76> list{};
        for (std::size_t index = 0; index < list.size(); ++index) {
            list[index] = static_cast<JelkAppIdentity>(index);
        }
        return list;
    }();
    return cases;
}

std::string rawValue(JelkAppIdentity identity) {
    // A value outside the table, possible through a cast, makes at() throw std::out_of_range.
    return std::string(rawValues.at(static_cast<std::size_t>(identity)));
}

std::string id(JelkAppIdentity identity) {
    return rawValue(identity);
}

std::optional<JelkAppIdentity> fromRawValue(std::string_view text) {
    for (std::size_t index = 0; index < rawValues.size(); ++index) {
        if (rawValues[index] == text) {
            return static_cast<JelkAppIdentity>(index);
        }
    }
    return std::nullopt;
}

std::optional<JelkAppIdentity> resolve(std::string_view name) {
    // The tables hold lower-case names without punctuation, so the input is brought to that form
    // before comparing: "org.example.Sarn-Owe" becomes "sarnowe", which the aliases map to
    // pellagor.
    const std::string normalized = keepingAlphanumerics(jelkLowercased(lastComponent(name)));
    for (const auto& [alias, identity] : aliases) {
        if (normalized == alias) {
            return identity;
        }
    }
    return fromRawValue(normalized);
}

std::optional<JelkAppIdentity> current(const JelkAppProcessNames& names) {
    // The first name that resolves wins. One that is present but unknown does not end the search,
    // and the process name is the last resort.
    for (const auto* name : {&names.bundleIdentifier, &names.displayName, &names.bundleName}) {
        if (*name) {
            if (auto identity = resolve(**name)) {
                return identity;
            }
        }
    }
    return resolve(names.processName);
}

JelkAppProcessNames currentProcessNames() {
    const nlohmann::json& info = JelkBundle::main().infoDictionary();
    JelkAppProcessNames names;
    names.bundleIdentifier = stringValue(info, "CFBundleIdentifier");
    if (!names.bundleIdentifier) {
        // Stands in for the identifier only when the bundle's dictionary has no text under that
        // key.
        const QString desktopFileName = QGuiApplication::desktopFileName();
        if (!desktopFileName.isEmpty()) {
            names.bundleIdentifier = desktopFileName.toStdString();
        }
    }
    names.displayName = stringValue(info, "CFBundleDisplayName");
    names.bundleName = stringValue(info, "CFBundleName");
    // A glibc global: the program's invocation name without its directory part.
    names.processName = program_invocation_short_name;
    return names;
}

std::optional<JelkAppIdentity> current() {
    return current(currentProcessNames());
}

} // namespace JelkAppIdentities

void to_json(nlohmann::json& json, JelkAppIdentity identity) {
    json = JelkAppIdentities::rawValue(identity);
}

void from_json(const nlohmann::json& json, JelkAppIdentity& identity) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "The application identity must be text.", &json);
    }
    // get_ref needs the text check above, since it throws on another type. On either failure
    // `identity` keeps its former value.
    const auto parsed = JelkAppIdentities::fromRawValue(json.get_ref<const std::string&>());
    if (!parsed) {
        throw nlohmann::json::other_error::create(
            501, "Cannot initialize JelkAppIdentity from invalid String value " + json.get<std::string>(), &json);
    }
    identity = *parsed;
}
