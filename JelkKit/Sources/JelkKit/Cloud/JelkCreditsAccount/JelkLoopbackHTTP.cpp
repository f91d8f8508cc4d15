/*
 * Receives a browser sign-in's callback on a local TCP port and picks the authorization code out
 * of its request line. The listener from `bindEphemeralLoopback` goes to `awaitCallback`, which
 * ties the caller's cancellation to an eventfd signal and runs `blockingAcceptLoop` on the calling
 * thread. That loop polls listener, signal and half-read connections together; a finished request
 * line passes through `requestTargetOf`, `parseTarget` and `handleRequest`, whose outcome ends the
 * wait or lets it go on. On success the browser's connection comes back open and unanswered, so
 * the caller still owes it a reply and a close.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkLoopbackHTTP.h"

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsTask.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkLoopbackPeer.h"
#include "JelkKit/Utilities/JelkEscaping.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// Cancel signal

JelkLoopbackCancelSignal::JelkLoopbackCancelSignal() {
    // If eventfd fails, the descriptor is -1: `cancel` then sets just the flag, and a poll is not
    // woken by it.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

JelkLoopbackCancelSignal::~JelkLoopbackCancelSignal() {
    close();
}

// Setting the flag and writing happen under the lock `close` takes, so the write can't hit a
// descriptor number that was closed and reused by something else. The accept loop doesn't read the
// counter back, so the descriptor stays readable and later polls return at once too.
void JelkLoopbackCancelSignal::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }
}

// May be called more than once, and the destructor calls it again: -1 marks the descriptor as
// gone. The cancelled flag survives closing.
void JelkLoopbackCancelSignal::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool JelkLoopbackCancelSignal::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Returns the bare number without ownership; it is good for polling until `close` is called, and
// -1 afterwards.
int JelkLoopbackCancelSignal::fd() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

namespace {

// Target parsing

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 turns 'A'-'F' into lower case, so 'F' becomes 'f' and yields 5 + 10 = 15.
    // The argument must have passed `isHex`.
    return (c | 0x20) - 'a' + 10;
}

// Decodes one pass of percent escapes: "a%2Fb" gives 2 * 16 + 15 = 47, which is '/', hence "a/b".
// An incomplete or malformed escape is copied as it stands, and '+' remains a plus sign. The
// result may hold any bytes, including ones that are not valid UTF-8.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct Target {
    std::string path;
    std::map<std::string, std::string> query; // last value of each name wins
};

// "http://127.0.0.1" followed by the target, as a URL: only an origin-form target ("/" first) of printable ASCII
// without the characters URLs forbid and with well-formed percent escapes forms one.
std::optional<Target> parseTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c <= 0x20 || c >= 0x7F) {
            return std::nullopt;
        }
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
            return std::nullopt;
        }
        // Both hex digits must lie inside the target: in "/a%4" the '%' is at 2 and the size is 4,
        // so 2 + 2 >= 4 refuses it.
        if (c == '%' && (i + 2 >= target.size() || !isHex(target[i + 1]) || !isHex(target[i + 2]))) {
            return std::nullopt;
        }
    }
    // Without a '#', `find` gives npos and `substr` keeps the whole target; the path below relies
    // on the same behaviour when there is no '?'.
    const std::string_view withoutFragment = target.substr(0, target.find('#'));
    const std::size_t question = withoutFragment.find('?');
    Target parsed;
    parsed.path = percentDecoded(withoutFragment.substr(0, question));
    if (question == std::string_view::npos) {
        return parsed;
    }
    std::string_view query = withoutFragment.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            continue; // an item without a value is skipped
        }
        // The text is split at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays
        // part of its value. The first '=' divides the item: "a=b=c" stores "b=c" under "a".
        parsed.query[percentDecoded(item.substr(0, equals))] = percentDecoded(item.substr(equals + 1));
    }
    return parsed;
}

std::optional<std::string> queryValue(const Target& target, const std::string& name) {
    const auto it = target.query.find(name);
    return it == target.query.end() ? std::nullopt : std::optional(it->second);
}

// Milliseconds left for a poll, held between `floor` and `ceiling`. Clamping happens in long long
// because the longest wait, 1e9 seconds, is 1e12 milliseconds and doesn't fit an int. The floor
// decides what a spent deadline looks like: 0 lets the caller stop, 1 makes the poll sleep
// briefly.
int millisecondsUntil(Clock::time_point deadline, int floor, int ceiling) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(remaining, floor, ceiling));
}

// One request

struct Outcome {
    // The default kind makes an empty Outcome mean "close this connection and go on waiting".
    enum class Kind { keepWaiting, hit, failed } kind = Kind::keepWaiting;
    std::string message; // failed
    std::string code;    // hit
};

std::string badRequest(const std::string& title, const std::string& message, std::string_view accent) {
    return JelkLoopbackHTTP::pageReply(400, "Bad Request", JelkLoopbackHTTP::resultPage(title, message, accent));
}

// What the loop knows of its start page: where it is and whether it has been answered.
struct StartPageState {
    const JelkLoopbackHTTP::StartPage* page = nullptr;
    bool answered = false;
};

// Judges one request target and writes the reply, except for a hit, which is left unanswered for
// the caller of the loop. It doesn't close `client` in either case; that is the loop's part. Only
// a hit, a declined sign-in with the right state, or a second opening of the start page ends the
// wait. Paths other than the icon, robots and start addresses are judged by their query alone.
Outcome handleRequest(int client, const std::string& target, const std::string& expectedState, JelkLanguage language,
                      StartPageState& start) {
    using namespace JelkLoopbackHTTP;
    // Replies are written on the loop's own thread, so a client that reads slowly holds up the
    // other connections until this deadline at the latest.
    const auto writeDeadline = Clock::now() + requestBudget;
    const auto parsed = parseTarget(target);
    if (!parsed) {
        writeRawResponse(client,
                         badRequest(jelkText("Invalid request", "Geçersiz istek", language),
                                    jelkText("You can close this tab and try again.",
                                             "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", language),
                                    "#ff647c"),
                         writeDeadline);
        return {};
    }
    // Browsers ask for an icon on their own; answering here keeps such a request out of the
    // callback checks below.
    if (parsed->path == "/favicon.ico" || parsed->path == "/robots.txt") {
        writeRawResponse(client, emptyReply, writeDeadline);
        return {};
    }
    // `rfind` with position 0 tests for a prefix. When no start page was given, "/start/" has no
    // special meaning and falls through to the callback checks.
    if (start.page != nullptr && parsed->path.rfind("/start/", 0) == 0) {
        const bool ours = constantTimeEquals(parsed->path, start.page->path);
        if (ours && !start.answered) {
            // Marked before the reply is written, so a later request counts as the second one even
            // if this redirect didn't reach its client.
            start.answered = true;
            writeRawResponse(client,
                             "HTTP/1.1 302 Found\r\nLocation: " + start.page->location +
                                 "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: "
                                 "0\r\nConnection: close\r\n\r\n",
                             writeDeadline);
            return {};
        }
        if (!ours) {
            writeRawResponse(client, pageReply(404, "Not Found", resultPage("Not Found", "", "#ffb84d")),
                             writeDeadline);
            return {};
        }
        // Asked twice: another program of this user read the address from our argument list and may now know the
        // state, or the browser came second. Either way this sign-in can no longer be trusted and ends here. (Other
        // users never get this far: their connections are closed unread.)
        const std::string message =
            jelkText("The sign-in page was opened a second time, so this sign-in was stopped to keep your account "
                     "safe. Please start again.",
                     "Giriş sayfası ikinci kez açıldığı için bu giriş, hesabınızın güvenliği için durduruldu. Lütfen "
                     "yeniden başlatın.",
                     language);
        writeRawResponse(client,
                         pageReply(409, "Conflict",
                                   resultPage(jelkText("This sign-in page was already opened",
                                                       "Bu giriş sayfası zaten açıldı", language),
                                              message, "#ff647c")),
                         writeDeadline);
        return {Outcome::Kind::failed, message, {}};
    }
    // A callback proves it comes from our portal's redirect only through the state we put in the address.
    const std::string state = jelkTrimmed(queryValue(*parsed, "state").value_or(""));
    // The test for an empty state comes first because two empty texts compare equal: a callback
    // with no state must fail even if the expected one were empty.
    const bool stateMatches = !state.empty() && constantTimeEquals(state, expectedState);
    const auto verificationFailed = [&] {
        return badRequest(jelkText("Connection verification failed", "Bağlantı doğrulanamadı", language),
                          jelkText("Security state mismatch. Please close this tab and try again.",
                                   "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.", language),
                          "#ff647c");
    };
    // Anyone on this machine can reach the port: a callback without our state must neither end the sign-in nor put
    // its text in front of the user. It is refused, and the browser's own callback is still awaited.
    if (const auto error = queryValue(*parsed, "error"); error && !error->empty()) {
        // The state is checked before the error text is used, so a request without it can neither
        // end the wait nor have its description shown.
        if (!stateMatches) {
            writeRawResponse(client, verificationFailed(), writeDeadline);
            return {};
        }
        // Percent escapes can carry any bytes: the text shown and reported is always UTF-8.
        const std::string message = jelkReplacingInvalidUTF8(queryValue(*parsed, "error_description").value_or(*error));
        writeRawResponse(
            client, badRequest(jelkText("Connection declined", "Bağlantı reddedildi", language), message, "#ff647c"),
            writeDeadline);
        return {Outcome::Kind::failed, message, {}};
    }
    const std::string code = jelkTrimmed(queryValue(*parsed, "code").value_or(""));
    // A request with neither code nor state is told about the missing code, since this check runs
    // before the one on the state. Both refusals keep the wait going.
    if (code.empty()) {
        writeRawResponse(client,
                         badRequest(jelkText("Missing authorization code", "Yetkilendirme kodu eksik", language),
                                    jelkText("You can close this tab and try connecting again.",
                                             "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.", language),
                                    "#ffb84d"),
                         writeDeadline);
        return {};
    }
    if (!stateMatches) {
        writeRawResponse(client, verificationFailed(), writeDeadline);
        return {};
    }
    return {Outcome::Kind::hit, {}, code};
}

// One accepted connection whose request line is still being read.
struct Pending {
    // The descriptor is owned by the loop's list and must be closed by whoever removes the entry;
    // the struct has no destructor to do it.
    int fd = -1;
    std::string bytes;
    Clock::time_point deadline;
    bool complete = false;
};

constexpr std::size_t requestLineLimit = 8192;

// Reads what has arrived; marks the request complete at a CRLF, the size limit or the end of the stream.
void readAvailable(Pending& pending) {
    char buffer[requestLineLimit];
    for (;;) {
        // Asks for no more than the room left: with 8000 bytes held, at most 192. The size can't
        // be 0, because a full buffer marks the request complete and the loop takes it out of the
        // list in the same round; a zero-length read would look like the end of the stream.
        const ssize_t n = ::recv(pending.fd, buffer, requestLineLimit - pending.bytes.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            // Whatever arrived goes to `requestTargetOf`; an empty or one-word line has no target,
            // and the connection is then closed without a reply.
            pending.complete = true; // end of the stream or an error: judge what came
            return;
        }
        pending.bytes.append(buffer, static_cast<std::size_t>(n));
        if (pending.bytes.find("\r\n") != std::string::npos || pending.bytes.size() >= requestLineLimit) {
            pending.complete = true;
            return;
        }
    }
}

} // namespace

namespace JelkLoopbackHTTP {

// Opens the listener and returns it with its port; the caller owns the descriptor. Each step that
// fails after the socket exists closes it before throwing, so an exception leaves nothing open.
Binding bindEphemeralLoopback() {
    const JelkLanguage language = JelkLanguage::current();
    const auto failure = [&](std::string_view en, std::string_view tr) {
        return JelkCreditsError::signInFailed(jelkText(en, tr, language));
    };
    // Non-blocking is required by the accept loop, which accepts until the call reports EAGAIN; a
    // blocking listener would hang there and miss both deadline and cancellation.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw failure("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw failure("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    }
    if (::listen(fd, 8) != 0) {
        ::close(fd);
        throw failure("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi.");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || ntohs(bound.sin_port) == 0) {
        ::close(fd);
        throw failure("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    }
    return {fd, ntohs(bound.sin_port)};
}

// Throwing front of `blockingAcceptLoop`: the error alternative is thrown, the hit returned.
// `cancelSignal` must not be null. A token that is already cancelled runs the handler during
// registration, so the loop sees the flag before its first poll. The listener stays open for the
// caller to close.
JelkLoopbackCallbackHit awaitCallback(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                      const std::shared_ptr<JelkLoopbackCancelSignal>& cancelSignal,
                                      JelkCreditsCancellation* cancellation,
                                      const std::optional<StartPage>& startPage) {
    if (cancellation != nullptr) {
        // The handler keeps the signal alive: the token may be cancelled long after this wait is over.
        cancellation->onCancel([signal = cancelSignal] { signal->cancel(); });
    }
    auto result = blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, *cancelSignal, startPage);
    if (auto* error = std::get_if<JelkCreditsError>(&result)) {
        throw *error;
    }
    return std::get<JelkLoopbackCallbackHit>(result);
}

// Waits on one thread for the callback, reporting its ends as values: a hit, a timeout, a
// cancellation or a failed sign-in. Each round drops expired connections, polls, reads and judges,
// then accepts. Each return after the loop starts closes the connections still in the list;
// `listenFD` is left to the caller.
std::variant<JelkLoopbackCallbackHit, JelkCreditsError>
blockingAcceptLoop(int listenFD, const std::string& expectedState, double timeoutSeconds,
                   JelkLoopbackCancelSignal& cancelSignal, const std::optional<StartPage>& startPage) {
    // A timeout below one second becomes 1, and one that is infinite or not a number becomes 1e9.
    // That limit keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, which a signed
    // 64-bit count holds.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 1.0, 1e9) : 1e9;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const JelkLanguage language = JelkLanguage::current();
    // Points into the caller's `startPage`, which must outlive this call.
    StartPageState start{startPage ? &*startPage : nullptr, false};
    std::vector<Pending> pending; // in the order they were accepted
    const auto closeAll = [&] {
        for (const auto& connection : pending) {
            ::close(connection.fd);
        }
        pending.clear();
    };
    if (cancelSignal.isCancelled()) {
        return JelkCreditsError::signInCancelled();
    }
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            closeAll();
            return JelkCreditsError::signInTimedOut();
        }
        // A connection whose budget is spent is closed without an answer.
        std::erase_if(pending, [now](const Pending& connection) {
            if (connection.deadline <= now) {
                ::close(connection.fd);
                return true;
            }
            return false;
        });
        // The poll must end at the earliest deadline: with 300 seconds left overall and a
        // connection due in 2, it wakes after about 2 to close that one.
        auto wakeUp = deadline;
        for (const auto& connection : pending) {
            wakeUp = std::min(wakeUp, connection.deadline);
        }
        const int cancelFD = cancelSignal.fd();
        // Slot 0 is the listener, slot 1 the cancel signal, and connection i sits at i + 2. `poll`
        // skips a negative descriptor, so a closed signal can keep its slot without shifting the
        // others.
        std::vector<pollfd> fds = {{listenFD, POLLIN, 0}, {cancelFD, POLLIN, 0}};
        for (const auto& connection : pending) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        // The floor of 1 matters when less than a millisecond is left: truncation gives 0, and the
        // loop would spin until the deadline passed. After the 60-second ceiling the loop just
        // starts another round.
        const int ready = ::poll(fds.data(), fds.size(), millisecondsUntil(wakeUp, 1, 60'000));
        if (ready < 0 && errno != EINTR) {
            closeAll();
            return JelkCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
        }
        // Checked before the requests, so a cancellation wins over a callback that arrived in the
        // same round.
        if (cancelSignal.isCancelled() || (ready > 0 && cancelFD >= 0 && fds[1].revents != 0)) {
            closeAll();
            return JelkCreditsError::signInCancelled();
        }
        if (ready <= 0) {
            continue;
        }
        // Requests that arrived are read and judged first, in the order they were accepted.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // Tests for any event, not just POLLIN: a hang-up or error must be read too, so that
            // the connection is marked complete and leaves the list. The indexes match because the
            // list hasn't changed since `fds` was built.
            if (fds[i + 2].revents != 0) {
                readAvailable(pending[i]);
            }
        }
        for (auto it = pending.begin(); it != pending.end();) {
            if (!it->complete) {
                ++it;
                continue;
            }
            const int client = it->fd;
            const auto target = requestTargetOf(it->bytes);
            // Taken out of the list before it is judged: `closeAll` would otherwise also close the
            // connection that a hit returns, or close a failed one a second time.
            it = pending.erase(it);
            Outcome outcome = target ? handleRequest(client, *target, expectedState, language, start) : Outcome{};
            if (outcome.kind == Outcome::Kind::hit) {
                closeAll();
                // Ownership of `client` passes to the caller along with the code.
                return JelkLoopbackCallbackHit{std::move(outcome.code), client};
            }
            ::close(client);
            if (outcome.kind == Outcome::Kind::failed) {
                closeAll();
                return JelkCreditsError::signInFailed(std::move(outcome.message));
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // Accepts until the queue is empty, which EAGAIN reports. An interrupted call or a
            // client that gave up before being accepted is no reason to stop, so those two are
            // tried again.
            for (;;) {
                const int client = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) {
                    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
                        closeAll();
                        return JelkCreditsError::signInFailed("Loopback accept error (" + std::to_string(errno) + ").");
                    }
                    if (errno == EINTR || errno == ECONNABORTED) {
                        continue;
                    }
                    break;
                }
                // The start address and the callback travel in argument lists every local user can read: only a
                // program of this user may be answered. Another user's connection is closed unread, and the sign-in
                // goes on waiting for ours.
                if (jelkLoopbackPeerUID(client) != ::geteuid()) {
                    ::close(client);
                    continue;
                }
                // At the limit the oldest connection gives way, so idle ones can't keep the
                // browser's out. New entries are first read in the next round, when they have a
                // slot in `fds`.
                if (pending.size() >= maximumPendingConnections) {
                    ::close(pending.front().fd);
                    pending.erase(pending.begin());
                }
                // Each request gets a budget of its own for its request line, never past the deadline.
                pending.push_back({client, {}, std::min(deadline, Clock::now() + requestBudget), false});
            }
        }
    }
}

// Reads the request line of a single connection, waiting in its own poll instead of the accept
// loop's. A timeout, cancellation, error or end of stream stops the reading, but the bytes so far
// are still judged: "GET /x" without a line end already yields "/x". Neither descriptor is closed,
// and a negative `cancelFD` means no cancel signal is watched.
std::optional<std::string> readRequestTarget(int fd, Clock::time_point deadline, int cancelFD) {
    constexpr std::size_t limit = 8192;
    std::string bytes;
    char buffer[limit];
    while (bytes.size() < limit && bytes.find("\r\n") == std::string::npos) {
        // The floor is 0 here, unlike in the accept loop, because a result of 0 is what ends the
        // reading.
        const int wait = millisecondsUntil(deadline, 0, 60'000);
        if (wait <= 0) {
            break;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancelFD, POLLIN, 0}};
        const int ready = ::poll(fds, cancelFD >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0 || (cancelFD >= 0 && fds[1].revents != 0)) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, limit - bytes.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return requestTargetOf(bytes);
}

// Returns the second word of the first line, or none when there are fewer than two or the bytes
// are not valid UTF-8. Repeated spaces count as one: "GET  /cb HTTP/1.1" gives "/cb". The method
// and the HTTP version are not looked at, and without a CRLF all the bytes count as the line.
std::optional<std::string> requestTargetOf(std::string_view bytes) {
    if (!jelkIsValidUTF8(bytes)) {
        return std::nullopt;
    }
    const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // `start` may equal the size after a trailing space; the search then finds nothing, the empty
    // word is dropped and the loop ends.
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::string_view word = line.substr(start, space == std::string_view::npos ? line.npos : space - start);
        if (!word.empty()) {
            words.push_back(word);
        }
        if (space == std::string_view::npos) {
            break;
        }
        start = space + 1;
    }
    if (words.size() < 2) {
        return std::nullopt;
    }
    return std::string(words[1]);
}

// Sends the reply as far as the client takes it by the deadline. Failure is not reported, since
// the outcome of a sign-in doesn't depend on whether its page was delivered. `fd` stays open.
void writeRawResponse(int fd, std::string_view reply, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the whole process. A partial send moves `sent` forward and
        // the rest follows.
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int wait = millisecondsUntil(deadline, 0, 60'000);
            pollfd out{fd, POLLOUT, 0};
            if (wait > 0 && ::poll(&out, 1, wait) > 0) {
                continue;
            }
        }
        return;
    }
}

// Builds the page shown in the browser tab. Title and message are escaped because the message can
// come from the callback's query; `accentColor` goes into the style unescaped, so it must be a
// fixed colour from the code and not request text.
std::string resultPage(std::string_view title, std::string_view message, std::string_view accentColor) {
    const std::string safeTitle = jelkHTMLEscaped(title, JelkHTMLApostrophe::kept);
    std::string page = "<!doctype html>\n";
    page += "<html lang=\"en\">\n";
    page += "<head><meta charset=\"utf-8\"><title>" + safeTitle + "</title></head>\n";
    page += "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
            "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n";
    page += "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
            "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n";
    page += "<h2 style=\"color:" + std::string(accentColor) + ";margin:0 0 12px 0\">" + safeTitle + "</h2>\n";
    page += "<p style=\"color:rgba(255,255,255,0.78);margin:0\">" + jelkHTMLEscaped(message, JelkHTMLApostrophe::kept) +
            "</p>\n";
    page += "</div>\n</body>\n</html>";
    return page;
}

// Content-Length counts the bytes of `page`, not its characters: a Turkish "ı" adds 2 in UTF-8.
// The page must therefore be complete and encoded when it gets here.
std::string pageReply(int status, std::string_view reason, std::string_view page) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(page);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // The length of our own state is no secret; the bytes are compared without an early exit.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // OR keeps every differing bit once set: 'a' against 'c' gives 0x61 ^ 0x63 = 0x02, and
        // later equal bytes can't clear it.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace JelkLoopbackHTTP
