/*
 * Reads, writes, raises and compares three-part version numbers, and takes the application's own
 * version from its bundle's information. Text goes through one component parser per piece, and
 * JSON through its own checks. A proposed step from one version to the next is judged against what
 * the requested bump would produce, and a refusal is thrown as an error that carries the versions
 * concerned. The bump kinds have a fixed text form, shared by the JSON conversions and the error
 * messages.
 */
#include "JelkKit/Utilities/JelkAppVersion.h"

#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

// Read in both directions, by rawValue and fromRawValue. These texts are also the JSON form, so
// changing one makes JSON written earlier unreadable. A new kind needs an entry here, one in
// bumpKindCases and a case in bumped.
constexpr std::array<std::pair<JelkVersionBumpKind, std::string_view>, 4> bumpKinds = {{
    {JelkVersionBumpKind::build, "build"},
    {JelkVersionBumpKind::patch, "patch"},
    {JelkVersionBumpKind::minor, "minor"},
    {JelkVersionBumpKind::major, "major"},
}};

// The kinds alone, in static storage, because allCases hands out a span that points into this
// array.
constexpr std::array<JelkVersionBumpKind, 4> bumpKindCases = {JelkVersionBumpKind::build, JelkVersionBumpKind::patch,
                                                              JelkVersionBumpKind::minor, JelkVersionBumpKind::major};

const char* const semVerDomain = "com.quillmoss.jelk.semver";

// One version component: an optional sign and one or more ASCII digits, fitting in 64 bits, not negative.
std::optional<std::int64_t> component(std::string_view piece) {
    if (piece.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (piece.front() == '+' || piece.front() == '-') {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // A sign with nothing after it is no number.
    if (piece.empty()) {
        return std::nullopt;
    }
    // Checking each character first refuses a second sign and suffixes such as "3-beta". Leading
    // zeros pass, so "02" is 2.
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    if (error != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    if (negative) {
        // Only -0 (in any number of zeros) is not below zero.
        return magnitude == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    // The magnitude is read as unsigned 64-bit, so values from 9223372036854775808 up still have
    // to be refused before the cast.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

// Raising a component already at the largest value keeps it there.
std::int64_t incremented(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

// Whether `to` exceeds `from` by at least 2, without overflow.
bool atLeastTwoAbove(std::int64_t to, std::int64_t from) {
    // Subtracting from `to` is safe once it is known to be the larger, while from + 1 would
    // overflow at the largest value. For 4 and 2: 3 > 2, true; for 3 and 2: 2 > 2, false.
    return to > from && to - 1 > from;
}

// The trimmed string under the key. None when the JSON is no object, the key is absent, its value
// is no string, or nothing is left after trimming, so that the caller's fallback covers all of
// these alike.
std::optional<std::string> trimmedText(const nlohmann::json& info, const char* key) {
    const auto found = info.is_object() ? info.find(key) : info.end();
    if (!info.is_object() || found == info.end() || !found->is_string()) {
        return std::nullopt;
    }
    std::string text = jelkTrimmed(found->get_ref<const std::string&>());
    return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
}

} // namespace

std::string rawValue(JelkVersionBumpKind kind) {
    for (const auto& [value, text] : bumpKinds) {
        if (value == kind) {
            return std::string(text);
        }
    }
    // Reached only by a value outside the table, such as one cast from a number.
    return {};
}

// The match is exact: "Patch" or " patch" gives none.
template <> std::optional<JelkVersionBumpKind> fromRawValue<JelkVersionBumpKind>(std::string_view text) {
    for (const auto& [value, raw] : bumpKinds) {
        if (raw == text) {
            return value;
        }
    }
    return std::nullopt;
}

template <> std::span<const JelkVersionBumpKind> allCases<JelkVersionBumpKind>() {
    return bumpKindCases;
}

void to_json(nlohmann::json& json, JelkVersionBumpKind kind) {
    json = rawValue(kind);
}

void from_json(const nlohmann::json& json, JelkVersionBumpKind& kind) {
    const auto value =
        json.is_string() ? fromRawValue<JelkVersionBumpKind>(json.get_ref<const std::string&>()) : std::nullopt;
    // Thrown before `kind` is written, so the caller's value is unchanged on failure.
    if (!value) {
        throw JelkError("Cannot initialize JelkVersionBumpKind from " + json.dump() + ".",
                        "JelkVersionBumpKind " + json.dump() + " değerinden oluşturulamıyor.", semVerDomain, 10);
    }
    kind = *value;
}

// The same English description fills both language slots of the base error. The code is the case's
// numeric value plus 1, so reordering the cases changes the codes callers see. The factories below
// fill in the fields that belong to their case.
JelkSemVerError::JelkSemVerError(Case errorCase, std::string description)
    : JelkError(description, description, semVerDomain, static_cast<int>(errorCase) + 1), kind(errorCase) {}

JelkSemVerError JelkSemVerError::invalidFormat(std::string text) {
    JelkSemVerError error(Case::invalidFormat,
                          "Invalid SemVer 2.0.0 string: '" + text + "' (expected MAJOR.MINOR.PATCH).");
    // Moved only after the message has been built from it; the other factories keep the same
    // order.
    error.text = std::move(text);
    return error;
}

JelkSemVerError JelkSemVerError::downgradeNotAllowed(std::string from, std::string to) {
    JelkSemVerError error(Case::downgradeNotAllowed, "Version downgrade blocked: " + from + " -> " + to + ".");
    error.from = std::move(from);
    error.to = std::move(to);
    return error;
}

JelkSemVerError JelkSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
    JelkSemVerError error(Case::multiStepJumpBlocked, "Multi-step version jump blocked by Quillmoss policy: " + from +
                                                          " -> " + to + ". Only +1 increments are permitted.");
    error.from = std::move(from);
    error.to = std::move(to);
    return error;
}

JelkSemVerError JelkSemVerError::unexpectedBumpKind(JelkVersionBumpKind expected, std::string from, std::string to) {
    JelkSemVerError error(Case::unexpectedBumpKind, "Transition " + from + " -> " + to + " does not match requested '" +
                                                        rawValue(expected) + "' bump.");
    error.expected = expected;
    error.from = std::move(from);
    error.to = std::move(to);
    return error;
}

// Negative components become 0 rather than being refused, so a version made through this
// constructor never holds one.
JelkSemVer::JelkSemVer(std::int64_t majorValue, std::int64_t minorValue, std::int64_t patchValue)
    : major{majorValue < 0 ? 0 : majorValue}, minor{minorValue < 0 ? 0 : minorValue}, patch{patchValue < 0
                                                                                                ? 0
                                                                                                : patchValue} {}

std::optional<JelkSemVer> JelkSemVer::parsing(std::string_view text) {
    std::string trimmed = jelkTrimmed(text);
    // A view into `trimmed`, which therefore has to stay alive and unchanged during the loop.
    std::string_view rest = trimmed;
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) {
        rest.remove_prefix(1);
    }
    std::array<std::int64_t, 3> values{};
    std::size_t index = 0;
    while (true) {
        const std::size_t point = rest.find('.');
        // Tested before the piece is stored, which keeps the write below inside the array.
        if (index == values.size()) {
            return std::nullopt; // a fourth piece
        }
        const auto value = component(rest.substr(0, point));
        if (!value) {
            return std::nullopt;
        }
        values[index++] = *value;
        if (point == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(point + 1);
    }
    if (index != values.size()) {
        return std::nullopt;
    }
    return JelkSemVer(values[0], values[1], values[2]);
}

JelkSemVer JelkSemVer::parse(std::string_view text) {
    if (auto version = parsing(text)) {
        return *version;
    }
    // The error carries the text as the caller gave it, before trimming.
    throw JelkSemVerError::invalidFormat(std::string(text));
}

JelkSemVer JelkSemVer::bumped(JelkVersionBumpKind kind) const {
    switch (kind) {
    case JelkVersionBumpKind::build:
        return *this;
    case JelkVersionBumpKind::patch:
        return JelkSemVer(major, minor, incremented(patch));
    case JelkVersionBumpKind::minor:
        return JelkSemVer(major, incremented(minor), 0);
    case JelkVersionBumpKind::major:
        return JelkSemVer(incremented(major), 0, 0);
    }
    return *this;
}

// Returns when `to` is exactly what `from` becomes under `kind`, and throws otherwise. An
// unchanged version therefore passes for a build bump.
void JelkSemVer::validateTransition(const JelkSemVer& from, const JelkSemVer& to, JelkVersionBumpKind kind) {
    // Comes first, so the checks below can take `to` as not lower than `from`.
    if (to < from) {
        throw JelkSemVerError::downgradeNotAllowed(from.description(), to.description());
    }
    if (to == from.bumped(kind)) {
        return;
    }
    // Looks at the first component that differs and asks whether it rose by 2 or more: 1.2.3 to
    // 1.4.0 is a multi-step jump. A lower component counts only while those above it are equal, so
    // 1.2.3 to 2.5.0 is not one and gets the error below.
    if (atLeastTwoAbove(to.major, from.major) || (to.major == from.major && atLeastTwoAbove(to.minor, from.minor)) ||
        (to.major == from.major && to.minor == from.minor && atLeastTwoAbove(to.patch, from.patch))) {
        throw JelkSemVerError::multiStepJumpBlocked(from.description(), to.description());
    }
    // What remains is an unchanged version or a step of one that does not fit the kind: 1.2.3 to
    // 1.3.1 for a minor bump, which expects 1.3.0, or 1.2.3 to 1.2.4 when minor was asked for.
    throw JelkSemVerError::unexpectedBumpKind(kind, from.description(), to.description());
}

std::string JelkSemVer::description() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void to_json(nlohmann::json& json, const JelkSemVer& version) {
    json = nlohmann::json{{"major", version.major}, {"minor", version.minor}, {"patch", version.patch}};
}

void from_json(const nlohmann::json& json, JelkSemVer& version) {
    // Filled in first and assigned at the end, so a missing or unfit key leaves the caller's
    // version untouched.
    JelkSemVer result;
    for (const auto& [key, target] :
         {std::pair{"major", &result.major}, {"minor", &result.minor}, {"patch", &result.patch}}) {
        const auto found = json.is_object() ? json.find(key) : json.end();
        // A number written as 1.0 is a floating-point value in JSON and is refused. The unsigned
        // check stops values above the signed 64-bit range from wrapping to negative ones in the
        // conversion.
        if (!json.is_object() || found == json.end() || !found->is_number_integer() ||
            (found->is_number_unsigned() &&
             found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            throw JelkError(std::string("A semantic version needs the integer key \"") + key + "\".",
                            std::string("Anlamsal sürüm için \"") + key + "\" tamsayı anahtarı gerekli.", semVerDomain,
                            11);
        }
        *target = found->get<std::int64_t>();
    }
    version = result;
}

std::string JelkAppVersion::tag() const {
    return "v" + shortVersion;
}

std::string JelkAppVersion::detailedDisplay() const {
    return "v" + shortVersion + " (" + buildNumber + ")";
}

// None when the short version is not three components; tag and detailedDisplay use its text
// without that check.
std::optional<JelkSemVer> JelkAppVersion::semVer() const {
    return JelkSemVer::parsing(shortVersion);
}

// The two values fall back independently, so a bundle that has only a build number is paired with
// the fallback version. Bundle values are trimmed; fallbacks are used as given.
JelkAppVersion JelkAppVersion::current(const JelkBundle& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
    const auto& info = bundle.infoDictionary();
    return JelkAppVersion{trimmedText(info, "CFBundleShortVersionString").value_or(fallbackVersion),
                          trimmedText(info, "CFBundleVersion").value_or(fallbackBuild)};
}
