/*
 * Turns a filled-in feedback form into one multipart POST, and the server's answer into a receipt.
 * `submit` drives everything: it trims and checks the form, resolves the address, lists the
 * fields, has `makeBoundary` draw a separator found in none of the parts, and gives that same
 * separator to the Content-Type header and to `buildMultipartBody`. Whatever goes wrong in the
 * checks, the transport or the server's answer leaves as a `JelkFeedbackError`, while a successful
 * reply is read leniently, with defaults for what it lacks. Nothing is kept between calls.
 */
#include "JelkKit/Cloud/JelkFeedbackSubmission.h"

#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view crlf = "\r\n";

// The name is written inside a quoted header parameter, where a quote would end the value early
// and a line break would start a new header line. `my"shot".png` becomes `myshot.png`.
std::string cleanedFileName(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (const char c : name) {
        if (c != '"' && c != '\r' && c != '\n') {
            cleaned += c;
        }
    }
    return cleaned;
}

bool anyPartContains(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::vector<JelkFeedbackScreenshot>& screenshots) {
    const auto contains = [&](const std::string& text) { return text.find(boundary) != std::string::npos; };
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return contains(field.first) || contains(field.second); }) ||
           std::any_of(screenshots.begin(), screenshots.end(), [&](const JelkFeedbackScreenshot& shot) {
               return contains(shot.data) || contains(shot.filename) || contains(shot.mimeType);
           });
}

bool isAcceptedEmail(const std::string& email) {
    return email.find('@') != std::string::npos && email.find('.') != std::string::npos &&
           jelkCharacterCount(email) >= 5;
}

std::string thankYou(JelkLanguage language) {
    return jelkText("Thank you! Your feedback has been received.", "Teşekkürler! Geri bildiriminiz bize ulaştı.",
                    language);
}

// Starts from a complete default receipt and replaces only the parts the reply supplies with the
// right type, so an accepted submission yields a receipt even when the body is empty or not JSON.
JelkFeedbackReceipt receiptFrom(const std::string& body, std::int64_t sent, JelkLanguage language) {
    JelkFeedbackReceipt receipt{"JELK-FB-OK", sent, thankYou(language)};
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so falls through to the defaults.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) {
        return receipt;
    }
    if (const auto code = reply.find("reference_code"); code != reply.end() && code->is_string()) {
        receipt.referenceCode = code->get<std::string>();
    }
    // Only a whole number counts; a fraction or a text falls back to what was sent.
    if (const auto count = reply.find("attachments_count");
        count != reply.end() && (count->is_number_integer() || count->is_number_unsigned())) {
        receipt.attachmentsCount = count->get<std::int64_t>();
    }
    if (const auto message = reply.find("message"); message != reply.end() && message->is_string()) {
        receipt.message = message->get<std::string>();
    }
    return receipt;
}

// Prefers the server's own non-empty message. Otherwise the status stands in for it, so status 503
// with an HTML body gives "HTTP 503".
std::string rejectionText(const std::string& body, long status) {
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_object()) {
        if (const auto message = reply.find("message");
            message != reply.end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
            return message->get<std::string>();
        }
    }
    return "HTTP " + std::to_string(status);
}

} // namespace

std::string JelkFeedbackScreenshot::formattedSize() const {
    return JelkByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

namespace JelkFeedbackService {

std::string buildMultipartBody(const std::string& boundary,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::vector<JelkFeedbackScreenshot>& screenshots) {
    std::string body;
    // Only a capacity hint: 160 bytes of part headers for each image and 4096 for the fields.
    // Longer content still fits, at the price of a reallocation.
    std::size_t size = 0;
    for (const JelkFeedbackScreenshot& shot : screenshots) {
        size += shot.data.size() + 160;
    }
    body.reserve(size + 4096);
    for (const auto& [name, value] : fields) {
        // An empty value gets no part at all, so a blank sender name is absent from the form
        // rather than sent as an empty string.
        if (value.empty()) {
            continue;
        }
        body.append("--").append(boundary).append(crlf);
        body.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(crlf);
        body.append(crlf);
        // The line break after the value belongs to the next delimiter in multipart syntax, so the
        // receiver does not count it as part of the value.
        body.append(value).append(crlf);
    }
    for (const JelkFeedbackScreenshot& shot : screenshots) {
        body.append("--").append(boundary).append(crlf);
        body.append("Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"")
            .append(cleanedFileName(shot.filename))
            .append("\"")
            .append(crlf);
        body.append("Content-Type: ").append(shot.mimeType).append(crlf);
        body.append(crlf);
        body.append(shot.data).append(crlf);
    }
    // The two hyphens after the boundary mark the end of the form; this line is written even when
    // there are no parts.
    body.append("--").append(boundary).append("--").append(crlf);
    return body;
}

std::string makeBoundary(const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::vector<JelkFeedbackScreenshot>& screenshots) {
    for (;;) {
        std::string boundary = "JelkFeedback-" + JelkUUID::random().uuidString();
        if (!anyPartContains(boundary, fields, screenshots)) {
            return boundary;
        }
    }
}

std::optional<JelkFeedbackScreenshot> screenshotFromPNG(std::string png, std::chrono::system_clock::time_point now) {
    if (png.empty()) {
        return std::nullopt;
    }
    JelkFeedbackScreenshot shot;
    // Two captures within the same second get the same file name; their random `id` still tells
    // them apart.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    shot.filename = "clipboard-" + std::to_string(seconds) + ".png";
    shot.mimeType = "image/png";
    shot.data = std::move(png);
    return shot;
}

JelkFeedbackReceipt submit(const JelkFeedbackForm& form, const JelkHttpClient& client,
                           std::chrono::milliseconds timeLimit) {
    // Taken before the checks, on a clock that changes to the system time do not move, so time
    // spent preparing is subtracted from what the transfer may use.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    const std::string email = jelkTrimmed(form.email);
    if (!isAcceptedEmail(email)) {
        throw JelkFeedbackError::invalidEmail();
    }
    // Length is judged after trimming, so padding does not help: "  too short  " counts as 9
    // characters and is refused.
    const std::string message = jelkTrimmed(form.message);
    if (jelkCharacterCount(message) < 10) {
        throw JelkFeedbackError::messageTooShort();
    }
    if (form.screenshots.size() > static_cast<std::size_t>(maxScreenshots)) {
        throw JelkFeedbackError::tooManyScreenshots(maxScreenshots);
    }
    for (const JelkFeedbackScreenshot& shot : form.screenshots) {
        // A file of exactly 5242880 bytes passes. The error carries the limit in megabytes:
        // 5242880 / 1048576 = 5.
        if (static_cast<std::int64_t>(shot.data.size()) > maxScreenshotBytes) {
            throw JelkFeedbackError::screenshotTooLarge(static_cast<int>(maxScreenshotBytes / (1024 * 1024)));
        }
    }
    const std::string address = resolvedBaseURL(form.baseURL) + "/api/v1/feedback";
    // The parsed form is kept past this check because its host names the server in a later
    // `networkFailure`.
    const auto url = JelkHttpClient::parseURL(address);
    // A report holds the user's address and words: it goes out encrypted, or stays on this computer.
    if (!url || !JelkHttpClient::mayCarryCredentials(address)) {
        throw JelkFeedbackError::invalidEndpoint();
    }

    std::string subject = jelkTrimmed(form.subject);
    // A missing or one- or two-character subject is replaced by the application's name and the
    // kind's title, joined by a dash.
    if (jelkCharacterCount(subject) < 3) {
        subject = form.appName + " \u2014 " + title(form.kind, form.language);
    }
    // The order here is the order of the parts in the body. For `newApp` the slug is fixed, while
    // `program_name` still carries the form's application name.
    const std::vector<std::pair<std::string, std::string>> fields{
        {"type", rawValue(form.kind)},
        {"program_slug", form.kind == JelkFeedbackKind::newApp ? "new_app" : normalizedAppSlug(form.appName)},
        {"program_name", form.appName},
        {"email", email},
        {"sender_name", jelkTrimmed(form.senderName)},
        {"subject", subject},
        {"message", message},
        {"app_version", form.version.shortVersion},
        {"os_info", currentOSDescription()},
        {"locale", form.language.rawValue()},
        {"source", "desktop_app"},
    };
    const std::string boundary = makeBoundary(fields, form.screenshots);

    JelkHttpRequest request;
    request.method = "POST";
    request.url = address;
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                       {"Accept", "application/json"},
                       {"User-Agent", "Quillmoss/" + form.appName + " JelkKit"}};
    request.body = buildMultipartBody(boundary, fields, form.screenshots);
    // The limit covers the whole submission, the body's assembly included, and a reply that never ends is cut
    // once it passes the cap instead of filling memory until the clock runs out.
    request.totalTimeout =
        std::max(std::chrono::milliseconds{1},
                 std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    // Zero makes the client set no idle or connection limit of its own, which leaves
    // `totalTimeout` as the limit that governs the transfer.
    request.idleTimeout = std::chrono::seconds{0};
    request.maxResponseBytes = maxReplyBytes;

    JelkHttpResponse response;
    // Timeouts, cancellation and an oversized reply arrive here as `JelkHttpError` too, so the
    // caller sees each of them as `networkFailure`, with the description telling them apart.
    try {
        response = client.send(request);
    } catch (const JelkHttpError& error) {
        throw JelkFeedbackError::networkFailure(error.localizedDescription(), url->host);
    }
    const auto sent = static_cast<std::int64_t>(form.screenshots.size());
    if (response.isSuccess()) {
        return receiptFrom(response.body, sent, form.language);
    }
    throw JelkFeedbackError::serverRejected(rejectionText(response.body, response.statusCode));
}

} // namespace JelkFeedbackService
