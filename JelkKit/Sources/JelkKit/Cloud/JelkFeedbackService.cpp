/*
 * Builds what the app needs to send feedback: the kinds with their titles, the errors in two
 * languages, the server's base address and a web form address filled in with app, version and
 * system. The base address comes from an override, the environment, the user defaults or a
 * built-in value, in that order. The web address joins that base to a path for the language and a
 * query whose values are percent-encoded. The address helpers at the top split and check text
 * without a URL library, and the later functions rely on them for every check.
 */
#include "JelkKit/Cloud/JelkFeedbackService.h"

#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <array>
#include <cstdlib>
#include <sys/utsname.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

// The table behind both allCases and fromRawValue: a kind left out here is neither listed nor
// recognised from its raw value. It has static storage, so the span that allCases returns stays
// valid.
constexpr std::array<JelkFeedbackKind, 4> kinds{JelkFeedbackKind::bug, JelkFeedbackKind::feature,
                                                JelkFeedbackKind::newApp, JelkFeedbackKind::general};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string trimmedBase(std::string_view text) {
    text = trimmedBlanks(text);
    while (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// "scheme://" and what follows, or nothing.
std::optional<std::pair<std::string, std::string_view>> splitScheme(std::string_view address) {
    const std::size_t separator = address.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return std::nullopt;
    }
    const std::string_view scheme = address.substr(0, separator);
    for (std::size_t index = 0; index < scheme.size(); ++index) {
        const char c = scheme[index];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first character must be a letter; digits, '+', '-' and '.' count only after it. So
        // "h2" passes and "2h" does not.
        if (!letter && (index == 0 || !other)) {
            return std::nullopt;
        }
    }
    // The scheme is lowercased so that callers can compare it directly. The rest stays a view into
    // `address`, starting just after the three characters of "://".
    return std::pair{jelkASCIILowercased(scheme), address.substr(separator + 3)};
}

// The authority's host without user information or port; IPv6 literals keep no brackets.
std::string hostOfAuthority(std::string_view rest) {
    // Cutting at the first '/', '?' or '#' comes before the search for '@', so an '@' in a path or
    // query cannot be taken for the end of user information. For example, "me:pw@Host:80/a@b" is
    // cut to "me:pw@Host:80", then to "Host:80", and ends as "host".
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority;
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // For "[::1]:80" the bracket closes at index 4, and the three characters from index 1 give
        // "::1". Without a closing bracket the host is empty, which isWellFormed refuses.
        return close == std::string_view::npos ? std::string() : jelkASCIILowercased(host.substr(1, close - 1));
    }
    return jelkASCIILowercased(host.substr(0, host.find(':')));
}

// Printable ASCII that may stand in a URL as it is.
bool isWellFormed(std::string_view address) {
    const auto parts = splitScheme(address);
    if (!parts || hostOfAuthority(parts->second).empty()) {
        return false;
    }
    for (const char c : address) {
        // Compared as unsigned, because a plain char may be negative for the bytes of non-ASCII
        // text. Those bytes, the control characters, the space and DEL are all refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            return false;
        }
    }
    return true;
}

// Works byte by byte, so a UTF-8 letter becomes one escape for each of its bytes. '&', '=', '+',
// '#' and '%' are escaped, which keeps a value from starting a new parameter: "a b&c" becomes
// "a%20b%26c".
std::string percentEncodedQueryPart(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        const bool allowed = c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == ',' ||
                             c == ';' || c == ':' || c == '@' || c == '/' || c == '?';
        if (unreserved || allowed) {
            result += c;
        } else {
            result += '%';
            // The high four bits come first: for '&', 0x26, the digits are '2' and '6'.
            result += hex[byte >> 4];
            result += hex[byte & 0xf];
        }
    }
    return result;
}

// A blank setting and an unacceptable one both give none, so resolvedBaseURL moves on to its next
// source.
std::optional<std::string> acceptableSetting(const std::optional<std::string>& value) {
    if (!value || trimmedBlanks(*value).empty()) {
        return std::nullopt;
    }
    const std::string base = trimmedBase(*value);
    if (!JelkFeedbackService::isAcceptableBaseURL(base)) {
        return std::nullopt;
    }
    return base;
}

} // namespace

// These strings are sent as the "type" parameter of the web form and read back by fromRawValue, so
// changing one affects both.
std::string rawValue(JelkFeedbackKind kind) {
    switch (kind) {
    case JelkFeedbackKind::bug:
        return "bug";
    case JelkFeedbackKind::feature:
        return "feature";
    case JelkFeedbackKind::newApp:
        return "new_app";
    case JelkFeedbackKind::general:
        return "general";
    }
    // Reached only by a value outside the enumeration, such as one cast from a number.
    return "general";
}

template <> std::optional<JelkFeedbackKind> fromRawValue<JelkFeedbackKind>(std::string_view text) {
    for (const JelkFeedbackKind kind : kinds) {
        // The match is exact, including case: "new_app" is found, "New_App" is not.
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

template <> std::span<const JelkFeedbackKind> allCases<JelkFeedbackKind>() {
    return kinds;
}

std::string symbolName(JelkFeedbackKind kind) {
    switch (kind) {
    case JelkFeedbackKind::bug:
        return "ladybug.fill";
    case JelkFeedbackKind::feature:
        return "sparkles";
    case JelkFeedbackKind::newApp:
        return "lightbulb.fill";
    case JelkFeedbackKind::general:
        return "bubble.left.and.bubble.right.fill";
    }
    return "sparkles";
}

std::string title(JelkFeedbackKind kind, JelkLanguage language) {
    switch (kind) {
    case JelkFeedbackKind::bug:
        return jelkText("Bug Report", "Hata Bildirimi", language);
    case JelkFeedbackKind::feature:
        return jelkText("Feature & Improvement", "Özellik & İyileştirme", language);
    case JelkFeedbackKind::newApp:
        return jelkText("New App Idea", "Yeni Program Fikri", language);
    case JelkFeedbackKind::general:
        return jelkText("General Feedback", "Genel Görüş", language);
    }
    return {};
}

// The case's number is handed to the base class with the domain, so renumbering the cases changes
// that number too.
JelkFeedbackError::JelkFeedbackError(Case kindValue, std::string english, std::string turkish)
    : JelkError(std::move(english), std::move(turkish), "com.quillmoss.feedback", static_cast<int>(kindValue)),
      kind(kindValue) {}

JelkFeedbackError JelkFeedbackError::tooManyScreenshots(int max) {
    const std::string number = std::to_string(max);
    return {Case::tooManyScreenshots, "You can attach up to " + number + " screenshots.",
            "En fazla " + number + " ekran görüntüsü ekleyebilirsiniz."};
}

JelkFeedbackError JelkFeedbackError::screenshotTooLarge(int maxMB) {
    const std::string number = std::to_string(maxMB);
    return {Case::screenshotTooLarge, "Each screenshot must be smaller than " + number + " MB.",
            "Her ekran görüntüsü en fazla " + number + " MB olabilir."};
}

// The server's message fills both languages, since there is no translation of it.
JelkFeedbackError JelkFeedbackError::serverRejected(std::string message) {
    return {Case::serverRejected, message, message};
}

JelkFeedbackError JelkFeedbackError::networkFailure(std::string detail, std::string host) {
    // With no host given, the message names the host of the built-in address.
    if (host.empty()) {
        host = JelkFeedbackService::hostOf(JelkFeedbackService::defaultBaseURL);
    }
    return {Case::networkFailure,
            "Could not reach " + host + " (" + detail + "). You can open the feedback page in your browser instead.",
            host + " adresine ulaşılamadı (" + detail + "). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."};
}

JelkFeedbackError JelkFeedbackError::invalidEndpoint() {
    return {Case::invalidEndpoint, "Feedback server address could not be resolved.",
            "Geri bildirim sunucu adresi çözümlenemedi."};
}

JelkFeedbackError JelkFeedbackError::invalidEmail() {
    return {Case::invalidEmail, "Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin."};
}

JelkFeedbackError JelkFeedbackError::messageTooShort() {
    return {Case::messageTooShort, "Please write a bit more detail (at least 10 characters).",
            "Lütfen en az 10 karakterlik kısa bir açıklama yazın."};
}

std::string JelkFeedbackError::localizedDescription() const {
    // Both texts are the same here, so the current language need not be looked up.
    if (kind == Case::serverRejected) {
        return englishDescription();
    }
    return jelkText(englishDescription(), turkishDescription(), JelkLanguage::current());
}

namespace JelkFeedbackService {

std::string hostOf(std::string_view address) {
    const auto parts = splitScheme(address);
    return parts ? hostOfAuthority(parts->second) : std::string();
}

// Accepts https to any host, but plain http only to a loopback host; every other scheme is
// refused. The scheme arrives in lower case from splitScheme, so "HTTPS" passes as well.
bool isAcceptableBaseURL(std::string_view address) {
    const auto parts = splitScheme(address);
    if (!parts || !isWellFormed(address)) {
        return false;
    }
    if (parts->first == "https") {
        return true;
    }
    return parts->first == "http" && JelkHttpClient::isLoopbackHost(hostOfAuthority(parts->second));
}

std::string resolvedBaseURL(const std::optional<std::string>& override) {
    // An override that is not blank wins outright: it is trimmed but not checked by
    // isAcceptableBaseURL, unlike the two settings below, and nothing else is tried after it.
    if (override && !trimmedBlanks(*override).empty()) {
        return trimmedBase(*override);
    }
    const char* environment = std::getenv("QUILLMOSS_FEEDBACK_BASE_URL");
    // The null check has to come before the string is made, because a std::string must not be
    // built from a null pointer.
    if (const auto base = acceptableSetting(environment ? std::optional<std::string>(environment) : std::nullopt)) {
        return *base;
    }
    if (const auto base = acceptableSetting(JelkUserDefaults::standard().string(std::string(baseURLDefaultsKey)))) {
        return *base;
    }
    return std::string(defaultBaseURL);
}

// Keeps only letters, combining marks and numbers of any script, lowercased, so "My App 2!"
// becomes "myapp2". A name without any of these gives an empty slug, which webFeedbackURL leaves
// out.
std::string normalizedAppSlug(std::string_view appName) {
    const std::string lowered = jelkLowercased(appName);
    std::string slug;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
    const auto length = static_cast<std::int32_t>(lowered.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 scalar = 0;
        // Moves `offset` past the whole sequence and sets a negative scalar for ill-formed bytes.
        // The loop therefore advances even when it skips something.
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) {
            continue;
        }
        // One bit stands for the character's general category, so a single test covers all the
        // letter, mark and number groups.
        const auto mask = U_GET_GC_MASK(scalar);
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) {
            slug.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        }
    }
    return slug;
}

// With the line PRETTY_NAME="Some Linux 1" and the machine "x86_64" the result is "Some Linux 1
// (x86_64)". The loop does not stop at the first match, so the last such line counts.
std::string osDescription(std::string_view osRelease, std::string_view machine) {
    std::string name;
    std::string_view rest = osRelease;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // On a last line without a newline `end` is npos, and end + 1 would wrap to 0; the whole
        // rest is taken instead, or the loop would not end.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.substr(0, 12) != "PRETTY_NAME=") {
            continue;
        }
        line = trimmedBlanks(line.substr(12));
        // The length test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
            line = line.substr(1, line.size() - 2);
        }
        name = std::string(line);
    }
    if (trimmedBlanks(name).empty()) {
        name = "Linux";
    }
    return machine.empty() ? name : name + " (" + std::string(machine) + ")";
}

std::string currentOSDescription() {
    std::optional<std::string> text = JelkFileIO::readFile("/etc/os-release");
    // The file under /usr/lib is read only when the one in /etc cannot be.
    if (!text) {
        text = JelkFileIO::readFile("/usr/lib/os-release");
    }
    utsname system{};
    // If uname fails, the machine is empty and osDescription leaves out the parentheses.
    const std::string machine = ::uname(&system) == 0 ? std::string(system.machine) : std::string();
    return osDescription(text.value_or(""), machine);
}

std::optional<std::string> webFeedbackURL(const std::string& appName, const JelkAppVersion& version,
                                          JelkFeedbackKind kind, JelkLanguage language,
                                          const std::optional<std::string>& baseURL) {
    // Turkish has a translated path of its own; any other language puts its raw value before
    // "/feedback".
    const std::string path =
        language == JelkLanguage::tr ? "/tr/geri-bildirim" : "/" + language.rawValue() + "/feedback";
    const std::string address = resolvedBaseURL(baseURL) + path;
    // Needed because an override reaches this point unchecked. The query is added later and needs
    // no such check, since its values are percent-encoded.
    if (!isWellFormed(address)) {
        return std::nullopt;
    }
    std::string query = "type=" + percentEncodedQueryPart(rawValue(kind)) +
                        "&source=desktop_app&os=" + percentEncodedQueryPart(currentOSDescription());
    if (const std::string slug = normalizedAppSlug(appName); !slug.empty()) {
        query += "&app=" + percentEncodedQueryPart(slug);
    }
    if (!version.shortVersion.empty()) {
        query += "&version=" + percentEncodedQueryPart(version.shortVersion);
    }
    return address + "?" + query;
}

// Takes the first name that is not blank: the display name, the bundle name, then the process
// name. `fallback` is used last and returned as it is, untrimmed.
std::string resolvedCurrentAppName(const JelkBundle& bundle, const std::string& fallback,
                                   const std::string& processName) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const auto& info = bundle.infoDictionary();
        // The tests run left to right and guard the read below, which needs the key to be present
        // and to hold a string.
        if (info.is_object() && info.contains(key) && info[key].is_string()) {
            const std::string_view value = trimmedBlanks(info[key].get_ref<const std::string&>());
            if (!value.empty()) {
                return std::string(value);
            }
        }
    }
    const std::string_view process = trimmedBlanks(processName);
    return process.empty() ? fallback : std::string(process);
}

std::string resolvedCurrentAppName(const JelkBundle& bundle, const std::string& fallback) {
    // Linux ends this text with a newline, which the trimming in the other overload removes, and
    // cuts the name to 15 bytes, so a long program name arrives shortened.
    const std::string comm = JelkFileIO::readFile("/proc/self/comm").value_or("");
    return resolvedCurrentAppName(bundle, fallback, comm);
}

} // namespace JelkFeedbackService
