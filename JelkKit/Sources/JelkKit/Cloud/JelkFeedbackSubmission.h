#pragma once

// Feedback composed inside an application: checked, packed as a multipart form and posted to the maker's feedback
// endpoint, whose answer becomes a receipt with a reference code the user can quote.

#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class JelkHttpClient;

// One image attachment, identified in the composer's list by `id`.
struct JelkFeedbackScreenshot {
    JelkUUID id = JelkUUID::random();
    std::string filename;
    std::string mimeType;
    std::string data;

    // The size of `data` as the file manager shows sizes ("1.2 MB").
    std::string formattedSize() const;
};

struct JelkFeedbackReceipt {
    std::string referenceCode;
    std::int64_t attachmentsCount = 0;
    std::string message;

    bool operator==(const JelkFeedbackReceipt&) const = default;
};

// One submission's form, as the composer holds it.
struct JelkFeedbackForm {
    std::string appName;
    JelkAppVersion version;
    JelkFeedbackKind kind = JelkFeedbackKind::general;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<JelkFeedbackScreenshot> screenshots;
    JelkLanguage language = JelkLanguage::en;
    // Replaces the resolved base address (tests, staging).
    std::optional<std::string> baseURL;
};

namespace JelkFeedbackService {

inline constexpr std::chrono::seconds submissionTimeLimit{25};
// The most of the endpoint's reply that is read; its receipt is a few hundred bytes.
inline constexpr std::size_t maxReplyBytes = 256 * 1024;

// The multipart body: each field with a value, in the order given, then each screenshot, then the closing line.
// Field names and values are written as they are; file names lose every double quote, carriage return and line
// feed.
std::string buildMultipartBody(const std::string& boundary,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::vector<JelkFeedbackScreenshot>& screenshots);

// "JelkFeedback-" + a fresh upper-case UUID, drawn again while any value or file contains it, so that no part can
// end the body early.
std::string makeBoundary(const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::vector<JelkFeedbackScreenshot>& screenshots);

// "clipboard-<whole seconds since 1970>.png" for PNG bytes taken from the clipboard; no screenshot for no bytes.
std::optional<JelkFeedbackScreenshot> screenshotFromPNG(std::string png, std::chrono::system_clock::time_point now);

// Checks the form (e-mail, message length, screenshot count, screenshot size, address, in that order), posts it
// once and returns the receipt. Throws `JelkFeedbackError`; a reply longer than maxReplyBytes is a network failure.
// Blocks the calling thread for at most the time limit, counted from the call: run it off the main thread. The address
// must be https, or http to this computer; anything else is `invalidEndpoint`, so that a planted address cannot receive
// a user's report in the clear.
JelkFeedbackReceipt submit(const JelkFeedbackForm& form, const JelkHttpClient& client,
                           std::chrono::milliseconds timeLimit = submissionTimeLimit);

} // namespace JelkFeedbackService
