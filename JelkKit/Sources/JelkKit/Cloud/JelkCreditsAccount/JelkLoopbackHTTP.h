#pragma once

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsModels.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class JelkCreditsCancellation;

// An accepted browser callback: the authorization code and the browser's connection, still open. The receiver
// owns `clientFD`: it answers on it and closes it.
struct JelkLoopbackCallbackHit {
    std::string code;
    int clientFD = -1;
};

// Wakes a waiting accept loop from any thread: an eventfd that the loop polls beside its listening socket.
// Without the eventfd (it could not be made) the flag alone works, seen at the loop's next wake-up.
class JelkLoopbackCancelSignal {
public:
    JelkLoopbackCancelSignal();
    ~JelkLoopbackCancelSignal();
    JelkLoopbackCancelSignal(const JelkLoopbackCancelSignal&) = delete;
    JelkLoopbackCancelSignal& operator=(const JelkLoopbackCancelSignal&) = delete;

    // Sets the flag and wakes the loop. Any thread, any number of times.
    void cancel();
    // Closes the eventfd. Any number of times; the destructor does it too.
    void close();

    bool isCancelled() const;
    // The descriptor to poll, -1 when there is none or it is closed.
    int fd() const;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool cancelled_ = false;
};

// The small HTTP/1.1 listener on 127.0.0.1 that receives the browser's return from the account portal. It answers
// only connections from this user's own programs (the peer socket's owner, from the kernel's socket table, is this
// process's effective user); any other is closed unread and the wait goes on. It reads only the request line of
// each request, answers once and closes. Pending connections are read side by side, each within its own budget, so
// that clients that trickle bytes cannot keep the browser's callback waiting.
namespace JelkLoopbackHTTP {

// The one-time page that starts a browser sign-in: the browser is sent to "http://127.0.0.1:<port><path>", which
// the listener answers once with a redirect to `location` (the portal address with the state and challenge), so
// that those never appear in a program's argument list. Later requests for it are refused.
struct StartPage {
    std::string path; // "/start/<nonce>"
    std::string location;
};

struct Binding {
    int fd = -1;
    std::uint16_t port = 0;
};

// A non-blocking, close-on-exec listening socket on 127.0.0.1 at a port the system picks (backlog 8). Throws
// JelkCreditsError::signInFailed; no descriptor is left open then.
Binding bindEphemeralLoopback();

// Waits on the calling thread for the callback whose state equals `expectedState`. `cancellation` (optional)
// fires `cancelSignal` when cancelled. Throws signInFailed, signInTimedOut or signInCancelled. The caller keeps
// owning `listenFD` and the signal.
JelkLoopbackCallbackHit awaitCallback(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                      const std::shared_ptr<JelkLoopbackCancelSignal>& cancelSignal,
                                      JelkCreditsCancellation* cancellation = nullptr,
                                      const std::optional<StartPage>& startPage = std::nullopt);

// The loop itself: the hit, or the error it ended with. Never throws.
std::variant<JelkLoopbackCallbackHit, JelkCreditsError>
blockingAcceptLoop(int listenFD, const std::string& expectedState, double timeoutSeconds,
                   JelkLoopbackCancelSignal& cancelSignal, const std::optional<StartPage>& startPage = std::nullopt);

// The most connections read side by side; a new one beyond it closes the oldest.
inline constexpr std::size_t maximumPendingConnections = 64;

// The second word of the request line, read from a non-blocking connection until a CRLF, 8192 bytes, the end
// of the stream, `deadline`, or input on `cancelFD` (when not -1). None when the bytes are not UTF-8 or the line
// has fewer than two words.
std::optional<std::string> readRequestTarget(int fd, std::chrono::steady_clock::time_point deadline, int cancelFD = -1);
// The second word of the request line in `bytes` (read up to a CRLF, 8192 bytes or the end of the stream); none
// when the bytes are not UTF-8 or the line has fewer than two words.
std::optional<std::string> requestTargetOf(std::string_view bytes);

// Writes all of `reply` (never raising SIGPIPE), giving up silently when the peer goes away or `deadline` passes.
void writeRawResponse(int fd, std::string_view reply,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                       std::chrono::seconds(5));

// The ten-line result page; title and message are HTML-escaped.
std::string resultPage(std::string_view title, std::string_view message, std::string_view accentColor);
// "HTTP/1.1 <status> <reason>" with the page's headers (Content-Length in bytes) and the page.
std::string pageReply(int status, std::string_view reason, std::string_view page);
// The reply to the browser's icon and robots requests.
inline constexpr std::string_view emptyReply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

// Equal texts, compared in time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// The most each request may take to send its request line, and each reply to be written.
inline constexpr std::chrono::seconds requestBudget{5};

} // namespace JelkLoopbackHTTP
