/*
 * Carries out one HTTP or HTTPS request with libcurl, blocking the caller's thread, and ends in a
 * response or an exception. `send` and `stream` share `perform`, which checks the address,
 * configures a handle and drives it in a loop that also watches for cancellation. The libcurl
 * callbacks write into one `Transfer`: without handlers the body is gathered there, with handlers
 * the head and then each chunk are passed on as they arrive. A callback can stop the transfer only
 * through its return value, so it records the reason in `Transfer`, and `perform` sorts the
 * reasons out after the loop.
 */
#include "JelkKit/Cloud/JelkHttpClient.h"

#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <charconv>
#include <curl/curl.h>
#include <exception>
#include <mutex>

namespace {

// libcurl's global setup has to precede its other use; threads that make their first request at
// the same moment wait here until one of them has done it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// How often the transfer loop wakes to look at the cancellation token when the network is quiet.
constexpr int cancellationPollMilliseconds = 50;

// Owns the libcurl objects of one request, so each throw in `perform` releases them. The order
// matters: the easy handle is detached from the multi handle before either is cleaned up, and the
// header list is freed last because the easy handle refers to it without copying.
struct CurlEasy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    CURLM* multi = nullptr;
    ~CurlEasy() {
        if (multi != nullptr) {
            curl_multi_remove_handle(multi, handle);
            curl_multi_cleanup(multi);
        }
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

// Shared between the transfer loop and libcurl's callbacks, all on the caller's thread.
struct Transfer {
    // Borrowed from the arguments of `perform`, which outlive the transfer.
    const JelkHttpRequest* request = nullptr;
    const JelkHttpStreamHandlers* handlers = nullptr; // null for a one-shot request
    JelkHttpResponse response;
    // Set at the first attempt to hand over the head, so `onResponse` runs at most once.
    bool headDelivered = false;
    // Set by the blank line that ends a final head; header lines after it are trailers.
    bool headComplete = false;
    // Tells an exceeded size limit from other causes of a libcurl write error.
    bool tooLarge = false;
    // An exception must not unwind through libcurl's C code, so it is parked here and rethrown by
    // `perform`.
    std::exception_ptr handlerError;

    bool isCancelled() const { return request->cancellation && request->cancellation->isCancelled(); }

    // Returns false when the handler threw.
    bool deliverHead() {
        if (headDelivered || handlers == nullptr) {
            headDelivered = true;
            return true;
        }
        // Marked before the call, so a handler that throws is not called a second time.
        headDelivered = true;
        if (!handlers->onResponse) {
            return true;
        }
        try {
            handlers->onResponse(response);
            return true;
        } catch (...) {
            handlerError = std::current_exception();
            return false;
        }
    }
};

// Receives one header line per call, the status line and the closing blank line included.
// Returning anything but the full length makes libcurl abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply's head (or nothing yet) is replaced.
        transfer.response.headers.clear();
        transfer.headComplete = false;
        // Reads the digits after the first space: "HTTP/1.1 200 OK" has it at index 8, and the
        // status grows 2, 20, 200 until the next space stops the loop. Without a space the status
        // stays 0.
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            for (size_t i = space + 1; i < line.size() && jelkIsASCIIDigit(line[i]); ++i) {
                status = status * 10 + (line[i] - '0');
            }
        }
        transfer.response.statusCode = status;
        return length;
    }
    if (jelkTrimmed(line).empty()) {
        // The blank line after an interim reply such as 100 does not count as the end of the head;
        // the status line that follows starts a new one.
        if (transfer.response.statusCode >= 200 || transfer.response.statusCode == 0) {
            transfer.headComplete = true;
            if (!transfer.deliverHead()) {
                return 0;
            }
        }
        return length;
    }
    if (transfer.headComplete) {
        return length; // trailers are not part of the head
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    // Splits at the first colon only, so "X-Time: 10:30" keeps "10:30" whole. Repeated names stay
    // as separate entries in order of arrival.
    transfer.response.headers.emplace_back(jelkTrimmed(line.substr(0, colon)), jelkTrimmed(line.substr(colon + 1)));
    return length;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    // Makes sure a streaming receiver has seen the head before its first chunk; it does nothing
    // when the blank line already triggered the delivery.
    if (!transfer.deliverHead()) {
        return 0;
    }
    if (transfer.handlers == nullptr) {
        const auto limit = transfer.request->maxResponseBytes;
        // Checked before appending, so the stored body never exceeds the limit. With a limit of 10
        // and 8 bytes held, a chunk of 3 is refused, while a chunk of 2 still fits. Streamed
        // bodies are not measured.
        if (limit && transfer.response.body.size() + length > *limit) {
            transfer.tooLarge = true;
            return 0;
        }
        transfer.response.body.append(data, length);
        return length;
    }
    if (!transfer.handlers->onData) {
        return length;
    }
    try {
        // A receiver that returns false has had enough, which is no failure. libcurl still reports
        // a write error for the 0 returned here, and the flag lets `perform` turn that back into
        // success.
        if (!transfer.handlers->onData(std::string_view(data, length))) {
            transfer.response.stoppedByReceiver = true;
            return 0;
        }
    } catch (...) {
        transfer.handlerError = std::current_exception();
        return 0;
    }
    return length;
}

// A nonzero result makes libcurl stop with `CURLE_ABORTED_BY_CALLBACK`, which `perform` reports as
// cancelled.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->isCancelled() ? 1 : 0;
}

bool hasHeader(const std::vector<JelkHttpHeader>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const JelkHttpHeader& header) { return jelkASCIIEqualsIgnoringCase(header.first, name); });
}

// Reduces libcurl's codes to the cases a user can be told about; a code not listed becomes
// `transportFailed`, with its detail text kept by the caller.
JelkHttpError::Case caseFor(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return JelkHttpError::Case::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return JelkHttpError::Case::cannotConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return JelkHttpError::Case::badURL;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
        return JelkHttpError::Case::secureConnectionFailed;
    default:
        return JelkHttpError::Case::transportFailed;
    }
}

JelkHttpResponse perform(const JelkHttpRequest& request, const JelkHttpStreamHandlers* handlers) {
    const auto target = JelkHttpClient::parseURL(request.url);
    if (!target) {
        throw JelkHttpError::make(JelkHttpError::Case::badURL);
    }
    Transfer transfer;
    transfer.request = &request;
    transfer.handlers = handlers;
    // A token cancelled beforehand ends the request before any connection is opened.
    if (transfer.isCancelled()) {
        throw JelkHttpError::make(JelkHttpError::Case::cancelled);
    }

    initialiseCurlOnce();
    CurlEasy easy;
    if (easy.handle == nullptr) {
        throw JelkHttpError::make(JelkHttpError::Case::transportFailed, "libcurl could not make a handle");
    }
    CURL* curl = easy.handle;
    // Starts empty, so that after a failure an untouched buffer can be recognised and the generic
    // text for the code used instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply is returned as it is, and headers and body go to no
    // host but the one requested.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl takes a proxy from http_proxy or all_proxy for every host no_proxy leaves out; loopback traffic (a
    // local model server, the sign-in callback) must not leave the machine through it. An empty proxy turns the
    // environment's proxy off for this request alone.
    if (JelkHttpClient::isLoopbackHost(target->host)) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }

    // Less than one byte per second for this many seconds counts as idle and ends in a timeout;
    // connecting gets the same allowance. Zero leaves libcurl's own defaults in place.
    if (request.idleTimeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleTimeout.count()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.idleTimeout.count()));
    }
    if (request.totalTimeout) {
        // libcurl reads 0 as no limit at all, so a limit that has already run out becomes 1 ms
        // instead.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.totalTimeout->count())));
    }

    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // The explicit size lets the body contain zero bytes, as images do. libcurl does not copy
        // the body, so `request` must stay unchanged until the transfer ends.
        // `CURLOPT_CUSTOMREQUEST` then replaces the word POST, for instance with PUT.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, value] : request.headers) {
        // A header line may not smuggle a second one in.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            throw JelkHttpError::make(JelkHttpError::Case::transportFailed, "header holds a line break");
        }
        // libcurl takes "Name:" with nothing after it as an order to drop that header; the
        // semicolon form is its way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // The bare names added here and below remove headers libcurl would add by itself: its default
    // Accept, the Expect that can hold back a larger body while waiting for a 100 reply, and the
    // form-urlencoded Content-Type. A header the caller has set is left alone.
    if (!hasHeader(request.headers, "Accept")) {
        easy.headers = curl_slist_append(easy.headers, "Accept:");
    }
    if (!hasHeader(request.headers, "Expect")) {
        easy.headers = curl_slist_append(easy.headers, "Expect:");
    }
    if (method != "GET" && method != "HEAD" && !hasHeader(request.headers, "Content-Type")) {
        easy.headers = curl_slist_append(easy.headers, "Content-Type:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // The progress callback runs only when this is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    // The multi interface lets the loop wake often enough to notice a cancelled token promptly even when the
    // server is silent; the progress callback alone may run only once a second on a quiet connection.
    easy.multi = curl_multi_init();
    if (easy.multi == nullptr || curl_multi_add_handle(easy.multi, curl) != CURLM_OK) {
        throw JelkHttpError::make(JelkHttpError::Case::transportFailed, "libcurl could not start the transfer");
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(easy.multi, &running) != CURLM_OK) {
            // Not among the codes `caseFor` lists, so it surfaces as `transportFailed`.
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            // Once nothing is running, the transfer's outcome waits in the message queue;
            // `curl_multi_perform` itself reports only faults of the multi handle.
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(easy.multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (transfer.isCancelled()) {
            throw JelkHttpError::make(JelkHttpError::Case::cancelled);
        }
        // Sleeps until there is network activity or 50 ms have passed, so a cancellation is
        // noticed soon even when the server sends nothing. The token is checked again straight
        // after waking, before more work is done.
        curl_multi_poll(easy.multi, nullptr, 0, cancellationPollMilliseconds, nullptr);
        if (transfer.isCancelled()) {
            throw JelkHttpError::make(JelkHttpError::Case::cancelled);
        }
    }

    // The order of these checks decides what the caller sees. A throwing handler, a receiver that
    // stopped and an exceeded limit can all end in the same write error, so the recorded reasons
    // are consulted before the code is translated.
    if (transfer.handlerError) {
        std::rethrow_exception(transfer.handlerError);
    }
    if (result == CURLE_WRITE_ERROR && transfer.response.stoppedByReceiver) {
        result = CURLE_OK;
    }
    if (result != CURLE_OK) {
        // Cancellation takes precedence over other libcurl failures, so a request that breaks
        // while being cancelled is reported as cancelled.
        if (transfer.isCancelled() || result == CURLE_ABORTED_BY_CALLBACK) {
            throw JelkHttpError::make(JelkHttpError::Case::cancelled);
        }
        if (transfer.tooLarge) {
            throw JelkHttpError::make(JelkHttpError::Case::responseTooLarge);
        }
        std::string detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(result);
        throw JelkHttpError::make(caseFor(result), std::move(detail));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = status;
    // Catches a streamed reply whose head has not been handed over yet; otherwise it returns at
    // once.
    if (!transfer.deliverHead() && transfer.handlerError) {
        std::rethrow_exception(transfer.handlerError);
    }
    // The response is a member of a local, which is not moved automatically on return; without the
    // move the whole body would be copied.
    return std::move(transfer.response);
}

} // namespace

// The first match wins, so for a repeated header such as Set-Cookie the others must be read from
// `headers`.
std::optional<std::string> JelkHttpResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (jelkASCIIEqualsIgnoringCase(key, name)) {
            return jelkTrimmed(value);
        }
    }
    return std::nullopt;
}

JelkHttpError::JelkHttpError(Case kind_, std::string english, std::string turkish, std::string detail_)
    : JelkError(std::move(english), std::move(turkish), "JelkKit.JelkHttpError", static_cast<int>(kind_)), kind(kind_),
      detail(std::move(detail_)) {}

// Pairs each case with its English and Turkish text; `detail` is carried separately and is not
// part of either. `transportFailed` leaves the switch for the shared return at the end.
JelkHttpError JelkHttpError::make(Case kind, std::string detail) {
    switch (kind) {
    case Case::cancelled:
        return {kind, "The request was cancelled.", "İstek iptal edildi.", std::move(detail)};
    case Case::timedOut:
        return {kind, "The request timed out.", "İstek zaman aşımına uğradı.", std::move(detail)};
    case Case::cannotConnect:
        return {kind, "Could not connect to the server.", "Sunucuya bağlanılamadı.", std::move(detail)};
    case Case::badURL:
        return {kind, "The address is not a supported web address.", "Adres desteklenen bir web adresi değil.",
                std::move(detail)};
    case Case::secureConnectionFailed:
        return {kind, "A secure connection to the server could not be made.", "Sunucuyla güvenli bağlantı kurulamadı.",
                std::move(detail)};
    case Case::responseTooLarge:
        return {kind, "The server's reply is too large.", "Sunucunun yanıtı çok büyük.", std::move(detail)};
    case Case::transportFailed:
        break;
    }
    return {Case::transportFailed, "The network connection failed.", "Ağ bağlantısı başarısız oldu.",
            std::move(detail)};
}

std::string JelkHttpError::localizedDescription() const {
    return jelkText(englishDescription(), turkishDescription(), JelkLanguage::current());
}

// Leaves out the port when it is the scheme's usual one, so https with 443 shows none while https
// with 8443 ends in ":8443". An IPv6 host, recognised by its colon, gets back the brackets
// `parseURL` removed: ::1 becomes [::1].
std::string JelkHttpURL::origin() const {
    const bool defaultPort = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    std::string text = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (!defaultPort) {
        text += ":" + std::to_string(port);
    }
    return text;
}

std::optional<JelkHttpURL> JelkHttpClient::parseURL(std::string_view text) {
    // Refuses blanks, control characters and DEL anywhere. This includes a zero byte, which would
    // otherwise cut the text short when it is passed on as a C string.
    if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return std::nullopt;
    }
    struct Guard {
        CURLU* handle;
        ~Guard() { curl_url_cleanup(handle); }
    } guard{handle};
    const std::string copy(text);
    // With no flags set, libcurl does not guess a scheme, so an address that lacks one is refused.
    if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // Copies the part into a string and frees libcurl's own buffer; a part that is absent gives
    // nothing.
    const auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string out(value);
        curl_free(value);
        return out;
    };
    JelkHttpURL url;
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    // Fills in the scheme's usual port when the address names none, 443 for https.
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) {
        return std::nullopt;
    }
    url.scheme = jelkASCIILowercased(*scheme);
    if (url.scheme != "http" && url.scheme != "https") {
        return std::nullopt;
    }
    url.host = jelkASCIILowercased(*host);
    // Stores an IPv6 host bare, [::1] as ::1, which is the form `isLoopbackHost` compares with.
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    const char* const portEnd = port->data() + port->size();
    const auto [end, error] = std::from_chars(port->data(), portEnd, url.port);
    // The whole text must be a number that fits the field; overflow or leftover characters reject
    // the address.
    if (error != std::errc() || end != portEnd) {
        return std::nullopt;
    }
    return url;
}

// Accepts https to any host and http only to this computer. An address that does not parse is
// refused.
bool JelkHttpClient::mayCarryCredentials(std::string_view text) {
    const auto url = parseURL(text);
    if (!url) {
        return false;
    }
    if (url->scheme == "https") {
        return true;
    }
    return isLoopbackHost(url->host);
}

bool JelkHttpClient::isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || jelkASCIIEqualsIgnoringCase(host, "localhost");
}

// Without handlers the body is collected in the response, and `maxResponseBytes` applies.
JelkHttpResponse JelkHttpClient::send(const JelkHttpRequest& request) const {
    return perform(request, nullptr);
}

// Returns only when the transfer is over, and calls the handlers on this same thread, so they need
// to live no longer than the call. The returned body stays empty.
JelkHttpResponse JelkHttpClient::stream(const JelkHttpRequest& request, const JelkHttpStreamHandlers& handlers) const {
    return perform(request, &handlers);
}
