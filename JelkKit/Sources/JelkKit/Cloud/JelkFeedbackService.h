#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkError.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class JelkBundle;

// The kinds of feedback a user can send the maker.
enum class JelkFeedbackKind { bug, feature, newApp, general };

std::string rawValue(JelkFeedbackKind kind); // "bug", "feature", "new_app", "general"
template <> std::optional<JelkFeedbackKind> fromRawValue<JelkFeedbackKind>(std::string_view text);
template <> std::span<const JelkFeedbackKind> allCases<JelkFeedbackKind>();
// The kit's symbol name of the kind ("ladybug.fill", ...).
std::string symbolName(JelkFeedbackKind kind);
std::string title(JelkFeedbackKind kind, JelkLanguage language);

// The feedback service's errors. `localizedDescription` follows the interface language at the moment it is read.
class JelkFeedbackError : public JelkError {
public:
    enum class Case {
        tooManyScreenshots,
        screenshotTooLarge,
        serverRejected,
        networkFailure,
        invalidEndpoint,
        invalidEmail,
        messageTooShort
    };

    static JelkFeedbackError tooManyScreenshots(int max);
    static JelkFeedbackError screenshotTooLarge(int maxMB);
    // The server's own text, in every language.
    static JelkFeedbackError serverRejected(std::string message);
    // `host` is the host the failed request went to (the built-in site's host unless told otherwise).
    static JelkFeedbackError networkFailure(std::string detail, std::string host = {});
    static JelkFeedbackError invalidEndpoint();
    static JelkFeedbackError invalidEmail();
    static JelkFeedbackError messageTooShort();

    std::string localizedDescription() const;

    Case kind;

private:
    JelkFeedbackError(Case kind, std::string english, std::string turkish);
};

// The maker's feedback web page: its address, filled with the kind, the application, its version and the system.
// Stateless; every function may run on any thread and reads the environment and the user defaults anew.
namespace JelkFeedbackService {

inline constexpr std::string_view defaultBaseURL = "https://quillmoss.com";
inline constexpr std::string_view baseURLDefaultsKey = "com.quillmoss.feedbackBaseURL";
inline constexpr int maxScreenshots = 5;
inline constexpr std::int64_t maxScreenshotBytes = 5242880;

// The host of an address ("quillmoss.com" for the default); empty when it has none.
std::string hostOf(std::string_view address);

// Whether an address from the environment or the user defaults may be used: https to any host, or http to this
// computer only (127.0.0.1, ::1, localhost), so that a planted setting cannot send a user's page to a stranger in
// the clear.
bool isAcceptableBaseURL(std::string_view address);

// The first non-blank of: the override, the environment variable QUILLMOSS_FEEDBACK_BASE_URL, the user default
// com.quillmoss.feedbackBaseURL, trimmed of blanks and then of every slash at either end; the environment and the
// user default count only when acceptable (above). Otherwise the built-in address, unchanged.
std::string resolvedBaseURL(const std::optional<std::string>& override = std::nullopt);

// Lower case, only Unicode letters, marks and digits ("Harbrix 2!" → "harbrix2").
std::string normalizedAppSlug(std::string_view appName);

// "<pretty name> (<architecture>)" from os-release text and the machine name, such as
// "Debian GNU/Linux 12 (bookworm) (x86_64)"; "Linux" when the text names nothing.
std::string osDescription(std::string_view osRelease, std::string_view machine);
// The same for this computer (/etc/os-release, else /usr/lib/os-release, and uname).
std::string currentOSDescription();

// base + "/tr/geri-bildirim" (Turkish) or "/<code>/feedback", with the query type, source, os, app (when the slug is
// not empty) and version (when not empty), percent-encoded (a blank is %20). Nothing when the address is not a
// well-formed URL.
std::optional<std::string> webFeedbackURL(const std::string& appName, const JelkAppVersion& version,
                                          JelkFeedbackKind kind, JelkLanguage language,
                                          const std::optional<std::string>& baseURL = std::nullopt);

// The running application's name: the bundle's CFBundleDisplayName, CFBundleName, then the process name, the first
// that is text and not blank, trimmed; else `fallback` unchanged.
std::string resolvedCurrentAppName(const JelkBundle& bundle, const std::string& fallback);
// The same with the process name given, for tests.
std::string resolvedCurrentAppName(const JelkBundle& bundle, const std::string& fallback,
                                   const std::string& processName);

} // namespace JelkFeedbackService
