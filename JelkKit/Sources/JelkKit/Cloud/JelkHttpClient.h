#pragma once

#include "JelkKit/Utilities/JelkError.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The kit's one HTTP client, on libcurl. Every cloud component (AI chat, model catalog, credits gateway, feedback)
// sends its requests through it. Defaults that callers cannot loosen: TLS peers and host names are verified,
// only http and https are spoken, redirects are never followed, no signals are used (safe on any thread),
// requests to the loopback names never go through a proxy (a proxy would see local traffic, keys included), and a
// one-shot reply is capped (JelkHttpRequest::defaultMaxResponseBytes unless the caller sets its own cap).
// Nothing here logs: headers and bodies (tokens, keys) never leave the call.
//
// Threads: every call runs synchronously on the caller's thread; the stream handlers run on that thread too.
// A `JelkHttpClient` holds no state; one instance may be used from many threads at once.

// A cancellation token shared between the thread that runs a request and any thread that may cancel it. Once
// cancelled it stays cancelled; a request under a cancelled token ends within about a tenth of a second.
class JelkHttpCancellation {
public:
    JelkHttpCancellation() = default;
    JelkHttpCancellation(const JelkHttpCancellation&) = delete;
    JelkHttpCancellation& operator=(const JelkHttpCancellation&) = delete;

    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    // Safe from any thread, any number of times.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_{false};
};

// One header as sent or received. Names keep the spelling they were given; lookups ignore case.
using JelkHttpHeader = std::pair<std::string, std::string>;

struct JelkHttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order. The client adds nothing of its own but Host and, for a body, Content-Length; it
    // suppresses libcurl's automatic Accept, Expect and form Content-Type headers.
    std::vector<JelkHttpHeader> headers;
    // Sent whenever the method is not GET or HEAD (an empty body is sent as Content-Length 0).
    std::string body;
    // Fails the request with `timedOut` when the connection stays idle for this long (connecting included).
    // It is libcurl's low-speed check at one byte a second, so whole seconds, and its rate is averaged over a
    // window of about five seconds: a reply that went silent right after some bytes ends a few seconds after
    // the limit. Zero turns the check off. A long stream that keeps sending is never cut by it.
    std::chrono::seconds idleTimeout{60};
    // A limit on the whole exchange, for callers that need one; absent by default so long streams live.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Fails a one-shot request with `responseTooLarge` once its body passes this many bytes; no more than that is
    // ever held. Every request has a cap unless a caller clears it on purpose. Streams ignore it: their receiver
    // decides how much it takes.
    static constexpr std::size_t defaultMaxResponseBytes = 16u << 20;
    std::optional<std::size_t> maxResponseBytes = defaultMaxResponseBytes;
    // Checked while the request runs; may be shared by several requests.
    std::shared_ptr<const JelkHttpCancellation> cancellation;
};

// The status line and headers of the final reply (interim 1xx replies are passed over).
struct JelkHttpResponseHead {
    long statusCode = 0;
    std::vector<JelkHttpHeader> headers;

    bool isSuccess() const noexcept { return statusCode >= 200 && statusCode <= 299; }
    // The value of the first header of that name, compared without regard to case; surrounding blanks trimmed.
    std::optional<std::string> header(std::string_view name) const;
};

struct JelkHttpResponse : JelkHttpResponseHead {
    // The whole body for `send`; empty for `stream` (the receiver got it).
    std::string body;
    // `stream` only: the receiver returned false and the transfer was ended early, which is no error.
    bool stoppedByReceiver = false;
};

// What a streaming call hands to its caller, in this order: the reply head once, then each body chunk as it
// arrives (chunks follow the network, not lines or events). Returning false from `onData` ends the transfer
// early without an error. Both run on the caller's thread; an exception they throw ends the transfer and
// propagates out of `stream` unchanged.
struct JelkHttpStreamHandlers {
    std::function<void(const JelkHttpResponseHead&)> onResponse;
    std::function<bool(std::string_view chunk)> onData;
};

// Transport failures. A reply with any status code is not an error here: callers judge the status.
class JelkHttpError : public JelkError {
public:
    enum class Case {
        cancelled,              // the request's token was cancelled
        timedOut,               // idle or total time limit reached
        cannotConnect,          // name not resolved, connection refused or unreachable
        badURL,                 // not an absolute http or https URL
        secureConnectionFailed, // TLS handshake or certificate check failed
        responseTooLarge,       // one-shot body passed `maxResponseBytes`
        transportFailed,        // any other failure of the exchange (connection reset, broken reply, ...)
    };

    static JelkHttpError make(Case kind, std::string detail = {});

    // The description in JelkLanguage::current(), resolved each time it is read.
    std::string localizedDescription() const;

    Case kind;
    // libcurl's own message, for diagnostics; English, may be empty. Holds no header or body content.
    std::string detail;

private:
    JelkHttpError(Case kind, std::string english, std::string turkish, std::string detail);
};

// The parts of an absolute http or https URL that the client's callers reason about.
struct JelkHttpURL {
    std::string scheme; // lower case: "http" or "https"
    std::string host;   // lower case; an IPv6 address without brackets
    int port = 0;       // explicit or the scheme's default
    // "scheme://host[:port]" with the default port left out and IPv6 hosts in brackets.
    std::string origin() const;
};

class JelkHttpClient {
public:
    JelkHttpClient() = default;
    virtual ~JelkHttpClient() = default;

    // Sends the request and collects the whole reply. Throws `JelkHttpError`.
    virtual JelkHttpResponse send(const JelkHttpRequest& request) const;
    // Sends the request and hands the reply to `handlers` while it arrives. Throws `JelkHttpError`, or what a
    // handler threw. A reply ends normally at the end of its body or when `onData` returns false.
    virtual JelkHttpResponse stream(const JelkHttpRequest& request, const JelkHttpStreamHandlers& handlers) const;

    // Parses an absolute http or https URL; anything else (other schemes, relative or malformed text, blanks)
    // gives nothing.
    static std::optional<JelkHttpURL> parseURL(std::string_view text);
    // Whether a request to `url` may carry a bearer token, key or other credential: https to any host, or plain
    // http only to the loopback names 127.0.0.1, ::1 and localhost.
    static bool mayCarryCredentials(std::string_view url);
    // Whether a parsed host is one of the loopback names 127.0.0.1, ::1 and localhost (in any case). Requests to
    // them never use a proxy, whatever http_proxy or all_proxy say.
    static bool isLoopbackHost(std::string_view host);
};
