/*
 * Signs the user in to the credits gateway, keeps the resulting account token in one or two JSON
 * files, and sends the requests that need that token. Both sign-in routes, polling with a device
 * code and redeeming a connect code from the browser, end in saveToken; later operations read the
 * token back through savedToken unless the caller passes one. A short-lived Gateway object per
 * operation checks the address, sends the request and turns failures into JelkCreditsError.
 * filesMutex_ guards the account files and is not held while a request is running. The browser
 * route must bind its listener first, because the redirect address contains the port.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountStore.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkLoopbackHTTP.h"
#include "JelkKit/Cloud/JelkCreditsAccountServices.h"
#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/Cloud/JelkURLOpener.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkEscaping.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// Strips both ends so that a path starting with "/" can be appended without doubling the slash. A
// text made only of slashes becomes empty. The result points into the caller's text and must not
// outlive it.
std::string_view withoutSlashesAtEnds(std::string_view text) {
    while (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

// An unset variable gives nothing, while one set to an empty text gives an empty string. The
// constructor depends on that difference when it chooses between two variables.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Requests

std::string bodyText(const std::string& body) {
    // The text ends up in error messages, so a body that is not valid UTF-8 is replaced by an
    // empty text as a whole.
    return jelkIsValidUTF8(body) ? body : std::string();
}

// Parsing runs with exceptions off, and a broken text, an array or a plain value all become an
// empty object. Callers can therefore look up keys in any reply without checking its shape first.
json parsedObjectOrEmpty(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

// Text that is not JSON fails here with JelkDecodingError. JSON that is well formed but does not
// fit Record fails later, in the conversion that get() runs.
template <typename Record> Record decode(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        throw JelkDecodingError("the reply is not JSON");
    }
    return parsed.get<Record>();
}

} // namespace

// PKCE

namespace JelkPKCECrypto {

// Encodes without "=" padding, so the result fits into an address as it is. Every 3 bytes give 4
// characters, and a rest of 1 or 2 bytes gives 2 or 3 more: 32 bytes are ten full groups and a
// rest of 2, so 40 + 3 = 43 characters.
std::string base64URL(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xFF would
        // otherwise widen to a value with all upper bits set and spoil the other two bytes of the
        // group.
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    // What is left is 0, 1 or 2 bytes, placed at the top of the 24-bit group with zeros below. The
    // single byte 0x4D gives n = 0x4D0000, whose top two 6-bit parts are 19 and 16, so the output
    // is "TQ".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63]};
        if (rest == 2) {
            out.push_back(alphabet[(n >> 6) & 63]);
        }
    }
    return out;
}

// `byteCount` counts the random bytes, not the characters returned: 16 bytes come back as 22
// characters, 24 bytes as 32.
std::string randomBase64URL(std::size_t byteCount) {
    // Only the kernel's generator: a weaker fallback would make the verifier and state guessable.
    std::string bytes(byteCount, '\0');
    // The kernel may deliver fewer bytes than asked for, so the loop continues at `filled` until
    // the whole buffer is covered.
    std::size_t filled = 0;
    while (filled < byteCount) {
        const ssize_t n = ::getrandom(bytes.data() + filled, byteCount - filled, 0);
        // A signal that interrupts the call is no failure; the same request is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other error, or no progress at all, ends the sign-in. Going on would leave the zero
        // bytes the buffer was created with in a value that has to be unpredictable.
        if (n <= 0) {
            throw JelkCreditsError::signInFailed(jelkText("Could not create a secure random value.",
                                                          "Güvenli rastgele değer oluşturulamadı.",
                                                          JelkLanguage::current()));
        }
        filled += static_cast<std::size_t>(n);
    }
    return base64URL(bytes);
}

// The hash covers the characters of the text itself, not the random bytes they encode, as the S256
// method of PKCE demands. The 32-byte digest becomes 43 characters.
std::string sha256Base64URL(std::string_view text) {
    const auto digest = JelkChecksum::sha256Digest(text);
    return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace JelkPKCECrypto

// Account file text

std::string jelkAccountFileText(const std::map<std::string, std::string>& map) {
    // The suite's other applications write this file pretty-printed with sorted keys and escaped slashes.
    if (map.empty()) {
        return "{\n\n}";
    }
    std::string text = "{\n";
    bool first = true;
    // A std::map is walked in key order, which gives the sorted keys. An entry "a" with the value
    // "b/c" becomes the line "a" : "b\/c", indented by two spaces.
    for (const auto& [key, value] : map) {
        text += first ? "  " : ",\n  ";
        jelkAppendJSONString(text, key, JelkJSONSlash::escaped);
        text += " : ";
        jelkAppendJSONString(text, value, JelkJSONSlash::escaped);
        first = false;
    }
    return text + "\n}";
}

// Accepts one or more letters, digits or characters of "-._~+/", followed by any number of "=" at
// the end only. "ab=" passes; "ab=c" stops at index 3 of 4 and fails; "==" fails because nothing
// precedes the padding. Spaces and line breaks never pass, which keeps them out of the
// Authorization header.
bool jelkIsAccountToken(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size() &&
           (jelkIsASCIIAlphanumeric(token[i]) || std::string_view("-._~+/").find(token[i]) != std::string_view::npos)) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < token.size() && token[i] == '=') {
        ++i;
    }
    return i == token.size();
}

namespace {

// Where an account file is read and written. A symbolic link is followed, as users keep such files in a dotfiles
// repository, but only to a regular file of this user; a link to anything else (a device, a folder, a file of
// another user, nothing) is refused with a description and left as it is.
struct AccountFileAccess {
    // For an accepted link this is the fully resolved file, so that a write replaces that file and
    // not the link. After a refusal it is just the path that was asked for.
    std::filesystem::path target;
    // When set, `target` must be neither read nor written; the text is ready to be shown to the
    // user.
    std::optional<std::string> refusal;
};

AccountFileAccess accountFileAccess(const std::filesystem::path& file) {
    struct stat info {};
    // lstat examines the link itself, where stat would follow it. A path that is no link, or does
    // not exist yet, is returned unchanged, which lets the first save create the file.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return {file, std::nullopt};
    }
    const auto refused = [&](const std::string& target) {
        const JelkLanguage language = JelkLanguage::current();
        return AccountFileAccess{file,
                                 jelkText("The account file " + file.string() + " is a symbolic link to " + target +
                                              ", which is not a regular file of this user; it was left as it is.",
                                          "Hesap dosyası " + file.string() + " bir sembolik bağ ve hedefi (" + target +
                                              ") bu kullanıcının sıradan bir dosyası değil; olduğu gibi bırakıldı.",
                                          language)};
    };
    // realpath follows the whole chain of links and fails when it dangles or loops. The buffer it
    // allocates belongs to this function and is freed once the path has been copied.
    char* resolved = ::realpath(file.c_str(), nullptr);
    if (resolved == nullptr) {
        std::error_code error;
        // The target could not be resolved, so the message names what the link literally contains,
        // or "?" when even that cannot be read.
        const auto link = std::filesystem::read_symlink(file, error);
        return refused(error ? std::string("?") : link.string());
    }
    const std::filesystem::path target(resolved);
    std::free(resolved);
    struct stat targetInfo {};
    // Ownership is compared with the effective user, the identity under which the file would be
    // opened and replaced.
    if (::stat(target.c_str(), &targetInfo) != 0 || !S_ISREG(targetInfo.st_mode) || targetInfo.st_uid != ::geteuid()) {
        return refused(target.string());
    }
    return {target, std::nullopt};
}

} // namespace

// Manager

JelkCreditsAccountManager::JelkCreditsAccountManager(std::optional<std::filesystem::path> accountDirectory,
                                                     std::optional<std::filesystem::path> legacyRookAccountDirectory,
                                                     std::optional<std::string> gatewayURLOverride,
                                                     std::shared_ptr<const JelkHttpClient> session,
                                                     std::shared_ptr<JelkURLOpening> opener)
    : gatewayURLOverride_(std::move(gatewayURLOverride)),
      session_(session ? std::move(session) : std::make_shared<JelkHttpClient>()),
      opener_(opener ? std::move(opener) : JelkURLOpening::xdgOpen()) {
    // The account files are chosen once, in this order: the folder passed in, the environment,
    // then the data folder. Later changes to the environment do not move them.
    const std::filesystem::path base = JelkPaths::dataHome();
    // An explicit folder shuts out the environment and the default folders. The second file is
    // then used only if its folder was passed too; passed on its own, the second folder has no
    // effect.
    if (accountDirectory) {
        primaryAccountFile_ = *accountDirectory / "account.json";
        if (legacyRookAccountDirectory) {
            legacyRookAccountFile_ = *legacyRookAccountDirectory / "account.json";
        }
        return;
    }
    auto chosen = environment("QUILLMOSS_ACCOUNT_DIR");
    // The second variable is consulted only when the first is not set at all. If the first is set
    // but blank, the choice falls through to the default folders below.
    if (!chosen) {
        chosen = environment("ROOKFALL_ACCOUNT_DIR");
    }
    // Trimming serves only the test for blankness; the folder itself is used exactly as the
    // variable gives it. No second file is set up in this case.
    if (chosen && !jelkTrimmed(*chosen).empty()) {
        primaryAccountFile_ = std::filesystem::path(*chosen) / "account.json";
        return;
    }
    // By default two files are in use. Tokens are saved to and cleared from both, and the first is
    // asked first when reading.
    primaryAccountFile_ = base / "Quillmoss" / "account.json";
    legacyRookAccountFile_ = base / "com.rookfall.rookfall" / "account.json";
}

// The static local is built once even when several threads arrive together, and is kept until the
// process ends. The null session makes the constructor create its own HTTP client.
std::shared_ptr<JelkCreditsAccountManager> JelkCreditsAccountManager::shared() {
    static const auto manager =
        std::make_shared<JelkCreditsAccountManager>(std::nullopt, std::nullopt, std::nullopt, nullptr);
    return manager;
}

std::string JelkCreditsAccountManager::resolvedGatewayURL(const std::optional<std::string>& override) {
    return jelkResolvedCreditsGatewayURL(override);
}

// Gives a text such as "Quillmoss/1.0.0 Linux". It is sent as a header with authenticated requests
// and as the "client" item of the browser sign-in address.
std::string JelkCreditsAccountManager::currentAppHeader() {
    const JelkBundle& bundle = JelkBundle::main();
    return JelkFeedbackService::resolvedCurrentAppName(bundle, "Quillmoss") + "/" +
           JelkAppVersion::current(bundle, "1.0.0", "100").shortVersion + " Linux";
}

namespace {
// Gives nothing when the joined text does not parse as an address, so a malformed portal base
// yields no page instead of a broken one.
std::optional<std::string> portalPage(std::string_view portalBase, const char* path) {
    std::string url = std::string(withoutSlashesAtEnds(portalBase)) + path;
    return JelkHttpClient::parseURL(url) ? std::optional(url) : std::nullopt;
}
} // namespace

// Turkish has its own path; every other language gets the English page. budgetsURL chooses in the
// same way.
std::optional<std::string> JelkCreditsAccountManager::topUpURL(std::string_view portalBase, JelkLanguage language) {
    return portalPage(portalBase, language == JelkLanguage::tr ? "/kredi" : "/en/credits");
}

std::optional<std::string> JelkCreditsAccountManager::budgetsURL(std::string_view portalBase, JelkLanguage language) {
    return portalPage(portalBase, language == JelkLanguage::tr ? "/kullanim" : "/en/usage");
}

// Token file

std::string JelkCreditsAccountManager::tokenKey() const {
    // The gateway address is part of the key, so tokens of several gateways can share one file,
    // and switching gateways never picks up a token that was saved for another.
    return "account-token " + resolvedGatewayURL(gatewayURLOverride_);
}

// Takes a file whole or not at all, and gives nothing for a refused link, an unreadable file or
// JSON of another shape. It does not lock: callers hold filesMutex_, so that reading, changing and
// writing back form one step within this process.
std::optional<std::map<std::string, std::string>>
JelkCreditsAccountManager::readMap(const std::filesystem::path& file) const {
    const AccountFileAccess access = accountFileAccess(file);
    if (access.refusal) {
        return std::nullopt;
    }
    const auto content = JelkFileIO::readFile(access.target, true);
    if (!content) {
        return std::nullopt;
    }
    const json parsed = json::parse(*content, nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : parsed.items()) {
        // One value that is not a string makes the whole file count as unreadable. clearLocalToken
        // then leaves the file untouched.
        if (!value.is_string()) {
            return std::nullopt;
        }
        map[key] = value.get<std::string>();
    }
    return map;
}

// Returns the refusal text instead of throwing it, so that saveToken can still go on to the second
// file; nothing means the map was written. The caller must hold filesMutex_.
std::optional<std::string> JelkCreditsAccountManager::persistPrivateMap(const std::map<std::string, std::string>& map,
                                                                        const std::filesystem::path& file) {
    const AccountFileAccess access = accountFileAccess(file);
    if (access.refusal) {
        return access.refusal;
    }
    // Folders we create get 0700 and the file and its temporary file 0600 from the moment they exist; a folder
    // that already exists keeps its mode. A failed write leaves the old file and no temporary file behind. Through
    // a link, the link's target is replaced and the link stays.
    JelkFileIO::writeAtomically(access.target, jelkAccountFileText(map),
                                {.fileMode = 0600, .createParentDirectories = true, .directoryMode = 0700});
    return std::nullopt;
}

std::optional<std::string> JelkCreditsAccountManager::savedToken() const {
    const std::string key = tokenKey();
    std::lock_guard lock(filesMutex_);
    // The second entry is null when there is no legacy file, and the loop skips it. saveToken and
    // clearLocalToken walk the same list.
    for (const auto* file : {&primaryAccountFile_, legacyRookAccountFile_ ? &*legacyRookAccountFile_ : nullptr}) {
        if (file == nullptr) {
            continue;
        }
        if (const auto map = readMap(*file)) {
            if (const auto it = map->find(key); it != map->end()) {
                // A blank entry counts as no token, so the search moves on to the next file
                // instead of ending here.
                std::string token = jelkTrimmed(it->second);
                if (!token.empty()) {
                    return token;
                }
            }
        }
    }
    return std::nullopt;
}

void JelkCreditsAccountManager::saveToken(std::string_view token) {
    const std::string trimmed = jelkTrimmed(token);
    // A blank or malformed token is dropped without an error. The sign-in methods therefore call
    // requireAccountToken first, which does report it.
    if (trimmed.empty() || !jelkIsAccountToken(trimmed)) {
        return;
    }
    const std::string key = tokenKey();
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(filesMutex_);
        for (const auto* file : {&primaryAccountFile_, legacyRookAccountFile_ ? &*legacyRookAccountFile_ : nullptr}) {
            if (file == nullptr) {
                continue;
            }
            // Each file is read afresh and only this gateway's entry is changed, so the two files
            // keep their own other entries. A file that does not exist yet starts as an empty map.
            auto map = readMap(*file).value_or(std::map<std::string, std::string>{});
            map[key] = trimmed;
            // Only the first refusal is kept, and the loop goes on: a refused link in one place
            // does not stop the token from reaching the other.
            if (auto refused = persistPrivateMap(map, *file); refused && !refusal) {
                refusal = std::move(refused);
            }
        }
    }
    // Thrown after both files were tried, so this error can arrive although the token was saved in
    // one of them.
    if (refusal) {
        throw JelkCreditsError::signInFailed(*refusal);
    }
}

// Removes the entry of the gateway in force and keeps those of other gateways. A file without that
// entry is not rewritten.
void JelkCreditsAccountManager::clearLocalToken() {
    const std::string key = tokenKey();
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(filesMutex_);
        for (const auto* file : {&primaryAccountFile_, legacyRookAccountFile_ ? &*legacyRookAccountFile_ : nullptr}) {
            if (file == nullptr) {
                continue;
            }
            // The link is checked here because readMap reports a refusal and a missing file alike,
            // as nothing. Without this the user would not learn that a token may still be in the
            // refused file.
            if (const AccountFileAccess access = accountFileAccess(*file); access.refusal) {
                refusal = refusal ? refusal : access.refusal;
                continue;
            }
            auto map = readMap(*file);
            if (map && map->erase(key) > 0) {
                persistPrivateMap(*map, *file);
            }
        }
    }
    if (refusal) {
        throw JelkCreditsError::signInFailed(*refusal);
    }
}

// Gateway operations

namespace {

// Lives for one operation only: it holds references to the manager and its HTTP client and a plain
// pointer to the cancellation, which may be null, and owns none of them.
class Gateway {
public:
    Gateway(JelkCreditsAccountManager& manager, const JelkHttpClient& session,
            const JelkCreditsCancellation* cancellation)
        : manager_(manager), session_(session), cancellation_(cancellation) {}

    // The token of an authenticated operation: the override as given, else the saved one, else notSignedIn.
    std::string token(const std::optional<std::string>& tokenOverride) {
        if (tokenOverride) {
            return *tokenOverride;
        }
        if (auto saved = manager_.savedToken()) {
            return *saved;
        }
        throw JelkCreditsError::notSignedIn();
    }

    // The address, checked: an https gateway, or plain http only to a loopback host.
    std::string url(const std::string& path) {
        const std::string url = JelkCreditsAccountManager::resolvedGatewayURL(manager_.gatewayURLOverride()) + path;
        // Each operation in this source takes its address from here before calling send, so no
        // token goes out in plain text to a remote host.
        if (!JelkHttpClient::parseURL(url) || !JelkHttpClient::mayCarryCredentials(url)) {
            throw JelkCreditsError::invalidGatewayURL();
        }
        return url;
    }

    // Returns whatever status the gateway answered with, failures included; judging it is left to
    // the caller, since the device poll has to read the body of a failed reply.
    JelkHttpResponse send(const char* method, const std::string& url, std::chrono::seconds timeout,
                          const std::optional<std::string>& token, const std::optional<json>& body) {
        JelkHttpRequest request;
        request.method = method;
        request.url = url;
        request.idleTimeout = timeout;
        request.totalTimeout = timeout;
        // 4 << 20 is 4,194,304 bytes, or 4 MiB.
        request.maxResponseBytes = 4 << 20;
        if (body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = body->dump();
        }
        // The sign-in requests pass no token and so carry neither of these headers.
        if (token) {
            request.headers.emplace_back("Authorization", "Bearer " + *token);
            request.headers.emplace_back("X-Wrenmoor-App", JelkCreditsAccountManager::currentAppHeader());
        }
        if (cancellation_ != nullptr) {
            request.cancellation = cancellation_->http();
        }
        JelkHttpResponse response = session_.send(request);
        if (response.statusCode == 0) {
            throw JelkCreditsError::serverError(0, "No HTTP response");
        }
        return response;
    }

    // Status handling of the authenticated operations: 401 is `unauthorized`, any other failure `serverError`.
    static void requireSuccess(const JelkHttpResponse& response, bool authenticated) {
        // A 401 means a rejected token only if one was sent. For a sign-in request the same status
        // is reported as an ordinary serverError.
        if (authenticated && response.statusCode == 401) {
            throw JelkCreditsError::unauthorized();
        }
        if (!response.isSuccess()) {
            throw JelkCreditsError::serverError(response.statusCode, bodyText(response.body));
        }
    }

private:
    JelkCreditsAccountManager& manager_;
    const JelkHttpClient& session_;
    const JelkCreditsCancellation* cancellation_;
};

// Raises the 400 locally, without any request. Callers look up the token first, so a user who is
// not signed in gets notSignedIn even when the name is blank too.
std::string trimmedAppOrFail(const std::string& app) {
    std::string trimmed = jelkTrimmed(app);
    if (trimmed.empty()) {
        throw JelkCreditsError::serverError(400, "Missing app identifier.");
    }
    return trimmed;
}

} // namespace

namespace {

// A token from the gateway is saved only when it can be one; the received text (line breaks and all) is never
// written.
void requireAccountToken(const std::string& received) {
    // The check runs on the trimmed text because saveToken trims as well: a line break after the
    // token passes, one inside it fails.
    if (!jelkIsAccountToken(jelkTrimmed(received))) {
        throw JelkCreditsError::signInFailed(jelkText("The credits gateway sent an account token that cannot be used.",
                                                      "Kredi ağ geçidi kullanılamayan bir hesap jetonu gönderdi.",
                                                      JelkLanguage::current()));
    }
}

} // namespace

JelkDeviceSignInStart JelkCreditsAccountManager::startDeviceSignIn(const std::string& clientName,
                                                                   const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const auto url = gateway.url("/v1/device/code");
    const auto response =
        gateway.send("POST", url, std::chrono::seconds(15), std::nullopt, json{{"client", clientName + " Linux"}});
    Gateway::requireSuccess(response, false);
    return decode<JelkDeviceSignInStart>(response.body);
}

// Asks once and returns; repeating the question, and waiting longer after slowDown, is up to the
// caller. An approved token is already saved when this returns.
JelkDevicePollResult JelkCreditsAccountManager::pollDeviceSignIn(const std::string& deviceCode,
                                                                 const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const auto url = gateway.url("/v1/device/token");
    const auto response =
        gateway.send("POST", url, std::chrono::seconds(15), std::nullopt, json{{"device_code", deviceCode}});
    // The body is read before the status is judged, because "still waiting" arrives as an error
    // text. A body that is not a JSON object has no keys and ends in the serverError below.
    const json object = parsedObjectOrEmpty(response.body);
    if (response.isSuccess()) {
        const auto token = object.find("access_token");
        if (token != object.end() && token->is_string() && !token->get<std::string>().empty()) {
            requireAccountToken(token->get<std::string>());
            saveToken(token->get<std::string>());
            return JelkDevicePollResult::approved(token->get<std::string>());
        }
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_string()) {
        const std::string value = error->get<std::string>();
        using Case = JelkDevicePollResult::Case;
        if (value == "authorization_pending") {
            return JelkDevicePollResult::make(Case::pending);
        }
        if (value == "slow_down") {
            return JelkDevicePollResult::make(Case::slowDown);
        }
        if (value == "access_denied") {
            return JelkDevicePollResult::make(Case::denied);
        }
        // Both texts mean that this device code can no longer be redeemed, so the caller sees one
        // outcome for them.
        if (value == "expired_token" || value == "invalid_grant") {
            return JelkDevicePollResult::make(Case::expired);
        }
    }
    // Also reached by a successful reply with neither a usable token nor a known error, so the
    // status in this exception can be in the 200 range.
    throw JelkCreditsError::serverError(response.statusCode, bodyText(response.body));
}

// Exchanges the code from the browser for a token. The verifier shows that the request comes from
// the process that sent out the matching challenge, so the code alone is not enough. The token is
// saved before it is returned.
std::string JelkCreditsAccountManager::redeemConnectCode(const std::string& code, const std::string& codeVerifier,
                                                         const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const auto url = gateway.url("/v1/connect/token");
    const auto response = gateway.send("POST", url, std::chrono::seconds(15), std::nullopt,
                                       json{{"code", code}, {"code_verifier", codeVerifier}});
    if (response.isSuccess()) {
        const json parsed = json::parse(response.body, nullptr, false);
        if (parsed.is_object()) {
            const auto token = parsed.find("access_token");
            if (token != parsed.end() && token->is_string() && !token->get<std::string>().empty()) {
                requireAccountToken(token->get<std::string>());
                saveToken(token->get<std::string>());
                return token->get<std::string>();
            }
        }
    }
    // A successful status without a usable "access_token" ends here too; it does not count as
    // signed in.
    throw JelkCreditsError::serverError(response.statusCode, bodyText(response.body));
}

JelkCreditAccountProfile JelkCreditsAccountManager::fetchProfile(const std::optional<std::string>& tokenOverride,
                                                                 const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    // The token is looked up before anything is sent, so a user who is not signed in gets
    // notSignedIn without a network request.
    const std::string token = gateway.token(tokenOverride);
    const auto response = gateway.send("GET", gateway.url("/v1/me"), std::chrono::seconds(12), token, std::nullopt);
    Gateway::requireSuccess(response, true);
    return decode<JelkCreditAccountProfile>(response.body);
}

// A failed status throws. An empty result means that the gateway accepted the change but its reply
// held no budget this code could read.
std::optional<JelkAppBudgetStatus> JelkCreditsAccountManager::saveAppBudget(
    const std::string& app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
    std::optional<double> lowBalanceThresholdCredits, const std::optional<std::string>& tokenOverride,
    const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const std::string token = gateway.token(tokenOverride);
    const std::string name = trimmedAppOrFail(app);
    // An absent, zero or negative limit becomes a JSON null: 25 is sent as 25.0, 0 as null.
    const auto capOrNull = [](std::optional<double> value) {
        return value && *value > 0 ? json(*value) : json(nullptr);
    };
    json body = {{"app", name},
                 {"daily_limit_credits", capOrNull(dailyLimitCredits)},
                 {"monthly_limit_credits", capOrNull(monthlyLimitCredits)}};
    // Unlike the two limits, an absent threshold is left out of the body altogether, while a given
    // 0 is sent as null. Callers can thus leave the threshold unmentioned.
    if (lowBalanceThresholdCredits) {
        body["low_balance_threshold_credits"] = capOrNull(lowBalanceThresholdCredits);
    }
    const auto response = gateway.send("PUT", gateway.url("/v1/app-budgets"), std::chrono::seconds(15), token, body);
    Gateway::requireSuccess(response, true);
    const json parsed = json::parse(response.body, nullptr, false);
    // The budget may be the reply itself or sit under "budget" or "app_budget". A conversion that
    // throws, also for a reply that is not JSON, only means that the next form is tried.
    try {
        return parsed.get<JelkAppBudgetStatus>();
    } catch (const std::exception&) {
    }
    if (parsed.is_object()) {
        // "budget" wins when both keys are present, even if its value turns out not to be an
        // object.
        const auto nested = parsed.contains("budget") ? parsed.find("budget") : parsed.find("app_budget");
        if (nested != parsed.end() && nested->is_object()) {
            try {
                return nested->get<JelkAppBudgetStatus>();
            } catch (const std::exception&) {
            }
        }
    }
    return std::nullopt;
}

// Builds a path with the name as exactly one segment. "my app/2" ends in "my%20app%2F2", and a
// letter outside ASCII is encoded byte by byte, so "ü" becomes "%C3%BC".
std::string JelkCreditsAccountManager::appBudgetPath(std::string_view trimmedApp) {
    // Unreserved and sub-delimiter characters stay; everything else, the slash, "?" and "#" included, is
    // percent-encoded, and a name of only dots is encoded whole so that no one can collapse it as "." or "..".
    static constexpr std::string_view kept = "!$&'()*+,-.:;=@_~";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    for (const char c : trimmedApp) {
        // The table is indexed with the two halves of the byte; a negative char would give an
        // index outside it.
        const auto byte = static_cast<unsigned char>(c);
        if (jelkIsASCIIAlphanumeric(c)) {
            segment.push_back(c);
        } else if (kept.find(c) != std::string_view::npos) {
            segment.push_back(c);
        } else {
            segment += {'%', hex[byte >> 4], hex[byte & 0xF]};
        }
    }
    // Dots pass the loop unchanged, so these two names, which have a special meaning as path
    // segments, are handled afterwards. "..." has none and stays as it is.
    if (segment == "." || segment == "..") {
        segment = segment == "." ? "%2E" : "%2E%2E";
    }
    return "/v1/app-budgets/" + segment;
}

void JelkCreditsAccountManager::deleteAppBudget(const std::string& app, const std::optional<std::string>& tokenOverride,
                                                const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const std::string token = gateway.token(tokenOverride);
    // A blank name stops here; otherwise the DELETE would go to a path that ends in the slash
    // after "app-budgets".
    const std::string name = trimmedAppOrFail(app);
    const auto response =
        gateway.send("DELETE", gateway.url(appBudgetPath(name)), std::chrono::seconds(15), token, std::nullopt);
    Gateway::requireSuccess(response, true);
}

JelkGatewayAIModelsResponse
JelkCreditsAccountManager::fetchAvailableAIProviders(const std::optional<std::string>& tokenOverride,
                                                     const JelkCreditsCancellation* cancellation) {
    Gateway gateway(*this, *session_, cancellation);
    const std::string token = gateway.token(tokenOverride);
    const auto response =
        gateway.send("GET", gateway.url("/v1/ai/models"), std::chrono::seconds(12), token, std::nullopt);
    Gateway::requireSuccess(response, true);
    return decode<JelkGatewayAIModelsResponse>(response.body);
}

// Tells the gateway if it can, then removes the local token in any case. Without a saved token no
// request is made, but the files are still gone through.
void JelkCreditsAccountManager::signOut() {
    if (const auto token = savedToken()) {
        try {
            Gateway gateway(*this, *session_, nullptr);
            // The status of the reply is ignored. The limit of 8 seconds bounds how long an
            // unresponsive gateway can hold up the removal below, as this request has no
            // cancellation.
            gateway.send("POST", gateway.url("/v1/logout"), std::chrono::seconds(8), *token, std::nullopt);
        } catch (const std::exception&) {
            // The gateway not hearing of it never keeps the token on this machine.
        }
    }
    // Stands outside the try block so that a refused account file is reported to the caller.
    clearLocalToken();
}

// One-click sign-in

namespace {

// Encodes one query value. "&", "=", "+" and "%" are encoded because they would split or alter the
// query, while "/" and ":" stay: "Quillmoss/1.0.0 Linux" becomes "Quillmoss/1.0.0%20Linux".
std::string queryEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (jelkIsASCIIAlphanumeric(c) || std::string_view("-._~:/@").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out += {'%', hex[byte >> 4], hex[byte & 0xF]};
        }
    }
    return out;
}

} // namespace

std::string JelkCreditsAccountManager::startOneClickSignIn(
    const std::string& portalBase, double timeoutSeconds, bool openBrowser, bool syncSharedStore,
    const std::function<void(const std::string&)>& onConnectURLReady, JelkCreditsCancellation* cancellation) {
    // The verifier stays in this process until the code is redeemed; only its hash, the challenge,
    // goes into the portal address.
    const std::string verifier = JelkPKCECrypto::randomBase64URL(32);
    const std::string challenge = JelkPKCECrypto::sha256Base64URL(verifier);
    // Handed to awaitCallback further down as the value that belongs to this attempt, so each
    // sign-in needs a fresh one.
    const std::string state = JelkPKCECrypto::randomBase64URL(16);

    const auto binding = JelkLoopbackHTTP::bindEphemeralLoopback();
    JelkFileDescriptor listening(binding.fd);
    const auto signal = std::make_shared<JelkLoopbackCancelSignal>();

    std::string address = std::string(withoutSlashesAtEnds(portalBase)) + "/baglan";
    const std::pair<const char*, std::string> items[] = {
        {"redirect_uri", "http://127.0.0.1:" + std::to_string(binding.port)},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"client", currentAppHeader()},
    };
    // The first item is joined with "?" and the others with "&", so the portal base must not carry
    // a query of its own.
    char separator = '?';
    for (const auto& [key, value] : items) {
        address += separator;
        address += key;
        address += '=';
        address += queryEncoded(value);
        separator = '&';
    }
    // The address goes into a Location header: printable ASCII only.
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
    if (!printable || !JelkHttpClient::parseURL(address)) {
        signal->close();
        throw JelkCreditsError::invalidGatewayURL();
    }
    // The browser is sent to a one-time page of the listener that redirects it to the portal: the state and the
    // challenge never appear in the opener's argument list, which every local user can read.
    const JelkLoopbackHTTP::StartPage start{"/start/" + JelkPKCECrypto::randomBase64URL(24), address};
    const std::string startAddress = "http://127.0.0.1:" + std::to_string(binding.port) + start.path;
    // Runs on this thread before the wait begins, so it must return promptly. With openBrowser
    // off, it is how the caller learns the address to show.
    if (onConnectURLReady) {
        onConnectURLReady(startAddress);
    }
    if (openBrowser) {
        opener_->open(startAddress);
    }

    const JelkLoopbackCallbackHit hit =
        JelkLoopbackHTTP::awaitCallback(listening.get(), state, timeoutSeconds, signal, cancellation, start);
    // The browser's connection is kept until the code has been redeemed, so that the page can show
    // the real outcome.
    JelkFileDescriptor browser(hit.clientFD);
    const JelkLanguage language = JelkLanguage::current();
    std::string token;
    // On any failure the browser gets an error page first; then the original exception goes on to
    // the caller.
    try {
        token = redeemConnectCode(hit.code, verifier, cancellation);
    } catch (...) {
        const std::string page = JelkLoopbackHTTP::resultPage(
            jelkText("Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu", language),
            jelkText("Please return to your Quillmoss app and click Connect again.",
                     "Lütfen Quillmoss uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.", language),
            "#ff647c");
        JelkLoopbackHTTP::writeRawResponse(browser.get(), JelkLoopbackHTTP::pageReply(400, "Bad Request", page));
        throw;
    }
    const std::string page = JelkLoopbackHTTP::resultPage(
        jelkText("✓ Quillmoss Account Connected", "✓ Quillmoss Hesabı Bağlandı", language),
        jelkText("Your shared credits are ready across all Quillmoss apps. You can close this browser tab.",
                 "Ortak kredileriniz tüm Quillmoss uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini "
                 "kapatabilirsiniz.",
                 language),
        "#3ee6a8");
    JelkLoopbackHTTP::writeRawResponse(browser.get(), JelkLoopbackHTTP::pageReply(200, "OK", page));
    // redeemConnectCode has already saved the token, so the refreshed store can find it.
    if (syncSharedStore) {
        // Held through a shared pointer because a promise cannot be copied and both nested
        // callbacks need it.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        jelkDispatchToMain([done] { JelkCreditsAccountStore::shared()->refresh([done] { done->set_value(); }); });
        // Blocks until the main thread has run the task and the refresh has reported back. The
        // main thread must be free to do so and must not itself be waiting for this call.
        finished.wait();
    }
    return token;
}
