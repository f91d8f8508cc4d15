/*
 * Exercises the loopback listener of the browser sign-in over real sockets: which requests it
 * answers, drops or ends its wait on, and how the account manager builds a whole sign-in on it.
 * Listener runs the wait on another thread and hands back a hit or an error, while raw clients
 * play the browser. A hit hands over an open connection, which the test must close before it can
 * read the browser's side to the end. The fixtures compare the number of open descriptors before
 * and after each test, so sockets and the fake gateway must be gone by then.
 */
#include "CreditsTestSupport.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkLoopbackHTTP.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <fcntl.h>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using nlohmann::json;
using namespace CreditsTest;
using Clock = std::chrono::steady_clock;

namespace {

using Result = std::variant<JelkLoopbackCallbackHit, JelkCreditsError>;

// A listener waiting on a thread of its own for the state "S".
class Listener {
public:
    // Binds on the calling thread, so the port is known when the constructor returns, whether or
    // not the wait has begun.
    explicit Listener(double timeoutSeconds = 30, std::optional<JelkLoopbackHTTP::StartPage> start = std::nullopt) {
        const auto binding = JelkLoopbackHTTP::bindEphemeralLoopback();
        fd_ = binding.fd;
        port = binding.port;
        // std::launch::async is needed: a deferred call would run only inside get(), and
        // finished() would never see it ready. The lambda reaches the members through this, so the
        // object must stay in place until the call has ended.
        result_ = std::async(std::launch::async, [this, timeoutSeconds, start]() -> Result {
            try {
                return JelkLoopbackHTTP::awaitCallback(fd_, "S", timeoutSeconds, signal_, &cancellation_, start);
            } catch (const JelkCreditsError& error) {
                // Turned into a value so that tests can look at it with std::get. Another type of
                // exception stays in the future and is thrown again by get().
                return error;
            }
        });
    }
    // The order matters. Cancelling makes an unfinished wait return and get() then waits for it,
    // so the signal and the listening descriptor are closed only when the thread no longer uses
    // them. A result nobody has taken may hold a connection, which is closed here. After result()
    // the future is no longer valid, and a hit is then closed through closeStoredHit().
    ~Listener() {
        cancellation_.cancel();
        if (result_.valid()) {
            closeHit(result_.get());
        }
        signal_->close();
        ::close(fd_);
    }
    // A wait of zero only asks for the state. Call it before result(), which empties the future.
    bool finished() { return result_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }
    // Blocks until the wait ends and works once per listener, because get() empties the future.
    // The copy in stored_ holds the same descriptor number as the one returned, so the connection
    // is to be closed through one of them only.
    Result result() {
        auto value = result_.get();
        stored_ = value;
        return value;
    }
    void cancel() { cancellation_.cancel(); }

    std::uint16_t port = 0;

private:
    // An error carries no connection, so only a hit has something to close.
    static void closeHit(const Result& result) {
        if (const auto* hit = std::get_if<JelkLoopbackCallbackHit>(&result)) {
            ::close(hit->clientFD);
        }
    }
    int fd_ = -1;
    std::shared_ptr<JelkLoopbackCancelSignal> signal_ = std::make_shared<JelkLoopbackCancelSignal>();
    JelkCreditsCancellation cancellation_;
    std::future<Result> result_;
    std::optional<Result> stored_;

public:
    // Closes the connection of a hit taken with result().
    void closeStoredHit() {
        // Forgetting the hit after closing makes a second call harmless; otherwise it would close
        // a number that may by then belong to another descriptor.
        if (stored_) {
            closeHit(*stored_);
            stored_.reset();
        }
    }
};

// Sends a request and returns the whole reply (empty when the listener closed without answering).
std::string sendRequest(std::uint16_t port, std::string_view request, bool closeWriteSide = false) {
    RawClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    // Ending the write side tells the listener that no more bytes will come, so a request without
    // its closing blank line can be finished, while the reply can still be read on the same
    // connection.
    if (closeWriteSide) {
        client.shutdownWrite();
    }
    return client.readAll();
}

// Without a line break find() returns npos and substr() keeps the whole text, so an empty reply
// gives an empty status line.
std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

// Catches descriptors left open: as many must be open at the end of a test as at its start.
// Listeners and clients belong in the test body, whose local objects are gone before TearDown()
// runs. A derived fixture has to release its own in TearDown() before calling this one.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { descriptorsAtStart_ = openDescriptorCount(); }
    void TearDown() override { EXPECT_EQ(openDescriptorCount(), descriptorsAtStart_); }

    // Built before SetUp() and destroyed after TearDown(), so it exists at both counts.
    TestSupport::TemporaryHome home_;
    int descriptorsAtStart_ = 0;
};

TEST_F(LoopbackTest, BindsLoopbackOnlyAtASystemChosenPort) {
    const auto binding = JelkLoopbackHTTP::bindEphemeralLoopback();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asks the system for the address really bound instead of relying on what the binding reports.
    ASSERT_EQ(::getsockname(binding.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // sin_addr is in network byte order and INADDR_LOOPBACK in host order, hence ntohl. A socket
    // bound to all interfaces would give 0 here.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(binding.port, 0);
    // Close-on-exec keeps the listening socket from being inherited by programs started during the
    // sign-in, which could otherwise hold the port after the listener has closed it.
    EXPECT_NE(::fcntl(binding.fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(binding.fd);
}

TEST_F(LoopbackTest, StrayAndRefusedRequestsKeepTheListenerWaiting) {
    // One listener takes all the rows in turn, so each row also depends on the earlier ones not
    // having ended the wait.
    Listener listener;
    struct Case {
        const char* what;
        std::string request;
        bool closeWriteSide;
        std::string status; // empty: closed without an answer
        std::string bodyHas;
    };
    // A request line that cannot be read gets no answer, the icon and robots paths get an empty
    // 204, and the other rows get a 400 page. %20%0A is a space and a line feed, so nothing is
    // left of that code after trimming. The state is compared exactly: a small s does not match S.
    // An error needs the right state just as a code does, or anyone could end the wait by sending
    // one.
    const Case cases[] = {
        {"not UTF-8", "GET /\xff?code=c&state=S HTTP/1.1\r\n\r\n", false, "", ""},
        {"one word", "GET\r\n\r\n", false, "", ""},
        {"bare line feed, read to the end of the stream", "GET /favicon.ico HTTP/1.1\nHost: x\n", true,
         "HTTP/1.1 204 No Content", ""},
        {"robots", "GET /robots.txt HTTP/1.1\r\n\r\n", false, "HTTP/1.1 204 No Content", ""},
        {"target the URL parser refuses", "GET /a<b HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Invalid request"},
        {"absolute target", "GET http://elsewhere/?code=c&state=S HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Invalid request"},
        {"blank code", "GET /?code=%20%0A&state=S HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Missing authorization code"},
        {"error with a wrong state", "GET /?error=access_denied&state=X HTTP/1.1\r\n\r\n", false,
         "HTTP/1.1 400 Bad Request", "Connection verification failed"},
        {"error without a state", "GET /?error=%3Cb%3Espoof HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Connection verification failed"},
        // Somebody else's code sent to our port must not end the wait nor be redeemed with our verifier.
        {"code with another state", "GET /cb?code=spoof&state=s HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Connection verification failed"},
        {"code without a state", "GET /?code=spoof HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Connection verification failed"},
        {"code with an empty state", "GET /?code=spoof&state= HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Connection verification failed"},
        {"start page without one", "GET /start/x HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
         "Missing authorization code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = sendRequest(listener.port, c.request, c.closeWriteSide);
        // Where no answer is expected the whole reply is compared, so a single byte would fail the
        // row; elsewhere the first line is enough.
        EXPECT_EQ(c.status.empty() ? reply : statusLine(reply), c.status);
        // An empty bodyHas is found at position 0 of every string, so rows without a body text
        // pass here.
        EXPECT_NE(reply.find(c.bodyHas), std::string::npos);
        // Some rows send this word as their code or error. It must not be echoed to a client that
        // has not shown the right state.
        EXPECT_EQ(reply.find("spoof"), std::string::npos);
        EXPECT_FALSE(listener.finished());
    }
    // Still waiting: a good callback after all of them succeeds; the last "code" wins and a bare item is skipped.
    RawClient browser(listener.port);
    // %20second%20 is decoded to the word with a space on each side, and the hit carries it
    // trimmed.
    browser.send("GET /?code&code=first&code=%20second%20&state=S HTTP/1.1\r\n\r\n");
    const auto result = listener.result();
    ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(result));
    EXPECT_EQ(std::get<JelkLoopbackCallbackHit>(result).code, "second");
    // The connection now belongs to the test. Unless it is closed, the browser's side sees no end
    // of the stream and readAll() has nothing to stop at.
    listener.closeStoredHit();
    EXPECT_EQ(browser.readAll(), ""); // nothing was written to the browser's connection
}

TEST_F(LoopbackTest, CallbacksThatEndTheWait) {
    // Each row sets either code or error, and that decides which alternative of the result is
    // expected.
    struct Case {
        const char* what;
        std::string request;
        std::string status;
        std::string bodyHas;
        std::optional<std::string> code;  // a hit
        std::optional<std::string> error; // signInFailed with this text
    };
    // A description takes the place of the error name. The error object carries the decoded text,
    // while the page carries it escaped: %3Cb%3E is <b> in the message and &lt;b&gt; in the page.
    // FF is never valid in UTF-8 and C3 needs a continuation byte, which the letter b is not, so
    // each becomes one U+FFFD, written EF BF BD. The literals are split before "bad" because its
    // letters would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"code and our state", "GET /?code=abc&state=S HTTP/1.1\r\n\r\n", "", "", "abc", std::nullopt},
        {"declined", "GET /?error=access_denied&state=S HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "<p style=\"color:rgba(255,255,255,0.78);margin:0\">access_denied</p>", std::nullopt, "access_denied"},
        {"declined with a description",
         "GET /?error=x&error_description=%3Cb%3E%20%26%20%22q%22&state=S HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "&lt;b&gt; &amp; &quot;q&quot;</p>", std::nullopt, "<b> & \"q\""},
        {"declined with bytes that are not UTF-8", "GET /?error=%FF%C3bad&state=S HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "bad</p>",
         std::nullopt,
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh listener for each row, as each of these requests ends the wait.
        Listener listener;
        RawClient browser(listener.port);
        browser.send(c.request);
        const auto result = listener.result();
        // For a hit the listener writes nothing and leaves the answer to whoever took the
        // connection. For a declined sign-in it sends the page itself, so that row has a reply to
        // read.
        if (c.code) {
            ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(result));
            EXPECT_EQ(std::get<JelkLoopbackCallbackHit>(result).code, *c.code);
            listener.closeStoredHit();
            EXPECT_EQ(browser.readAll(), "");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<JelkCreditsError>(result));
        const auto& error = std::get<JelkCreditsError>(result);
        EXPECT_EQ(error.kind, JelkCreditsError::Case::signInFailed);
        EXPECT_EQ(error.message, *c.error);
        const std::string reply = browser.readAll();
        EXPECT_EQ(statusLine(reply), c.status);
        EXPECT_NE(reply.find(c.bodyHas), std::string::npos) << reply;
    }
}

TEST_F(LoopbackTest, TricklingClientsDoNotKeepTheBrowserWaiting) {
    Listener listener;
    // Forty clients that send part of a request line and then nothing more, all accepted before the browser.
    std::vector<std::unique_ptr<RawClient>> tricklers;
    for (int i = 0; i < 40; ++i) {
        tricklers.push_back(std::make_unique<RawClient>(listener.port));
        // There is no line end, so the listener cannot decide on the request and has to keep the
        // connection until its budget runs out.
        tricklers.back()->send("GET /robots.txt ");
    }
    // Gives the listener time to accept the forty. Without the pause the browser might be served
    // before them, and the time measured would show nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    RawClient browser(listener.port);
    browser.send("GET /?code=c&state=S HTTP/1.1\r\n\r\n");
    const auto result = listener.result();
    // Served after the tricklers, the browser would wait out their 5-second budgets.
    EXPECT_LT(Clock::now() - start, JelkLoopbackHTTP::requestBudget - std::chrono::seconds(1))
        << "served beside the tricklers, not after them";
    ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(result));
    listener.closeStoredHit();
    for (auto& trickler : tricklers) {
        // A closed connection counts as readable, so this waits up to 1000 ms for the close; the
        // empty read then shows that no answer came with it.
        EXPECT_TRUE(trickler->readable(1000)) << "closed once the wait is over";
        EXPECT_EQ(trickler->readAll(), "");
    }
}

TEST_F(LoopbackTest, ATricklingClientIsClosedAfterItsBudget) {
    Listener listener;
    // Taken before connecting, so the time measured includes at least the listener's whole budget,
    // and the lower limit below holds however slow the machine is.
    const auto start = Clock::now();
    RawClient slow(listener.port);
    slow.send("GET /robots.txt ");
    // One byte at a time and never a line end, until the listener gives up on it.
    while (!slow.readable(200) && Clock::now() - start < std::chrono::seconds(60)) {
        // A byte goes out about every 200 ms, so the connection is never idle for long. It is cut
        // all the same only because the budget covers the whole request and does not start again
        // with each byte.
        slow.send("x");
    }
    const auto cutAfter = Clock::now() - start;
    EXPECT_EQ(slow.readAll(), "");
    // Not before its budget; the upper limit only tells a late close (a loaded machine) from none at all.
    EXPECT_GE(cutAfter, std::chrono::milliseconds(4500));
    EXPECT_LT(cutAfter, std::chrono::seconds(50));
    // Giving up on one client must not end the wait: the browser that follows is still served.
    EXPECT_FALSE(listener.finished());
    RawClient browser(listener.port);
    browser.send("GET /?code=c&state=S HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(listener.result()));
    listener.closeStoredHit();
}

TEST_F(LoopbackTest, StartPageRedirectsOnceAndASecondRequestEndsTheSignIn) {
    // The listener gets this address ready made and must send it back unchanged as the target of
    // the redirect.
    const std::string portal = "https://portal.example/baglan?redirect_uri=x&state=S&code_challenge=C";
    const std::string base = "http://127.0.0.1:";
    {
        Listener listener(30, JelkLoopbackHTTP::StartPage{"/start/n0nce", portal});
        const std::string address = base + std::to_string(listener.port);
        std::string reply;
        // A wrong path below /start/ gets a 404 and does not use up the single visit: the right
        // path still redirects afterwards.
        EXPECT_EQ(followStartPage(address + "/start/other", &reply), "");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(followStartPage(address + "/start/n0nce", &reply), portal);
        // The redirect carries the state, so the browser is told not to keep it in its cache.
        EXPECT_NE(reply.find("Cache-Control: no-store"), std::string::npos);
        EXPECT_FALSE(listener.finished());
        RawClient browser(listener.port);
        browser.send("GET /?code=c&state=S HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(listener.result()));
        listener.closeStoredHit();
    }
    {
        // Whoever comes second (the browser after a program that read the address, or the reverse) learns
        // nothing, and a code sent with the state after that is never taken.
        Listener listener(30, JelkLoopbackHTTP::StartPage{"/start/n0nce", portal});
        const std::string address = base + std::to_string(listener.port);
        EXPECT_EQ(followStartPage(address + "/start/n0nce"), portal);
        std::string reply;
        EXPECT_EQ(followStartPage(address + "/start/n0nce", &reply), "");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 409 Conflict");
        // Whoever knows the state could send a code that is accepted, so the refusal must not
        // contain it.
        EXPECT_EQ(reply.find("state=S"), std::string::npos);
        const auto result = listener.result();
        ASSERT_TRUE(std::holds_alternative<JelkCreditsError>(result));
        EXPECT_EQ(std::get<JelkCreditsError>(result).kind, JelkCreditsError::Case::signInFailed);
        EXPECT_NE(std::get<JelkCreditsError>(result).message.find("opened a second time"), std::string::npos);
    }
}

// Sends each request on a connection of its own from a child process that runs as the user nobody, and returns
// each whole reply (empty when the connection was closed without one).
std::vector<std::string> requestsAsNobody(std::uint16_t port, const std::vector<std::string>& requests) {
    // The usual number of this user on Linux. Using the number directly avoids a look-up in the
    // user database after the fork.
    constexpr uid_t nobody = 65534;
    // Each reply travels as a four-byte length followed by that many bytes, so an empty reply
    // still counts as one and differs from the end of the pipe.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    // The child leaves through _exit() on each path. Returning or calling exit() would go on with
    // the test program, or run its cleanup, a second time.
    if (child == 0) {
        // Only system calls here: the listener runs on another thread of the test program.
        ::close(channel[0]);
        // The groups are dropped first, because after setuid() the process is no longer root and
        // may not change them. Exit code 2 stands for a failure here, and 3 for one while writing
        // to the pipe.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        // The vector was filled before the fork, so reading it here allocates nothing.
        for (const std::string& request : requests) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            // Limits each receive to ten seconds, so a connection that is neither answered nor
            // closed cannot hold up the child and, through the pipe, the parent.
            const timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // A buffer on the stack, because another thread may have held the heap's lock at the
            // moment of the fork, and nobody would release it in the child. At most 4096 bytes of
            // a reply are kept.
            char reply[4096];
            std::uint32_t length = 0;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                ssize_t n = 0;
                // Ends at the close of the connection, at the time limit or with a full buffer.
                // MSG_NOSIGNAL in the send above keeps SIGPIPE from ending the child when the
                // listener has already closed.
                while (length < sizeof reply && (n = ::recv(fd, reply + length, sizeof reply - length, 0)) > 0) {
                    length += static_cast<std::uint32_t>(n);
                }
            }
            ::close(fd);
            if (::write(channel[1], &length, sizeof length) != sizeof length ||
                ::write(channel[1], reply, length) != static_cast<ssize_t>(length)) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::vector<std::string> replies;
    std::uint32_t length = 0;
    // The parent has closed its own writing end, so this read returns 0 once the child is gone.
    // With that end still open the loop would wait forever.
    while (::read(channel[0], &length, sizeof length) == sizeof length) {
        std::string reply(length, '\0');
        // The length is checked first, as an empty reply has no bytes to follow. A reply of at
        // most 4096 bytes is within what Linux writes to a pipe in one piece, so one read gets it
        // whole.
        if (length > 0 && ::read(channel[0], reply.data(), length) != static_cast<ssize_t>(length)) {
            break;
        }
        replies.push_back(std::move(reply));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status separates a child that could not change its user or write its replies from a
    // listener that gave no answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody failed: " << status;
    return replies;
}

// The start address is in argument lists every local user can read. Another user asking for it, sending a code
// with the right state or asking again after the browser learns nothing and ends nothing: the connection is closed
// unread, and this user's browser still signs in.
TEST_F(LoopbackTest, AnotherUsersRequestsAreClosedUnreadAndTheSignInGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (a child process changes to the user nobody to connect as another user)";
    }
    const std::string portal = "https://portal.example/baglan?redirect_uri=x&state=S&code_challenge=C";
    Listener listener(60, JelkLoopbackHTTP::StartPage{"/start/n0nce", portal});
    const std::string start = "GET /start/n0nce HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Three connections as the other user: the start page, a code with the right state, and the
    // start page again. None may count as the single visit, since the browser below still gets its
    // redirect.
    EXPECT_EQ(requestsAsNobody(listener.port, {start, "GET /?code=theirs&state=S HTTP/1.1\r\n\r\n", start}),
              (std::vector<std::string>{"", "", ""}));
    EXPECT_FALSE(listener.finished());
    EXPECT_EQ(followStartPage("http://127.0.0.1:" + std::to_string(listener.port) + "/start/n0nce"), portal);
    // The browser has used the start page by now, so a visit that counted would be the second one
    // and end the sign-in.
    EXPECT_EQ(requestsAsNobody(listener.port, {start}), (std::vector<std::string>{""}));
    EXPECT_FALSE(listener.finished());
    RawClient browser(listener.port);
    browser.send("GET /?code=ours&state=S HTTP/1.1\r\n\r\n");
    const auto result = listener.result();
    ASSERT_TRUE(std::holds_alternative<JelkLoopbackCallbackHit>(result));
    EXPECT_EQ(std::get<JelkLoopbackCallbackHit>(result).code, "ours");
    listener.closeStoredHit();
}

TEST_F(LoopbackTest, CancellationAndTimeOut) {
    {
        Listener listener(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // asleep in the poll
        const auto start = Clock::now();
        listener.cancel();
        const auto result = listener.result();
        // The cancellation wakes the wait at once instead of leaving it to its 60-second limit.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        ASSERT_TRUE(std::holds_alternative<JelkCreditsError>(result));
        EXPECT_EQ(std::get<JelkCreditsError>(result).kind, JelkCreditsError::Case::signInCancelled);
    }
    {
        // Cancelled before the wait begins.
        const auto binding = JelkLoopbackHTTP::bindEphemeralLoopback();
        auto signal = std::make_shared<JelkLoopbackCancelSignal>();
        JelkCreditsCancellation cancellation;
        cancellation.cancel();
        try {
            JelkLoopbackHTTP::awaitCallback(binding.fd, "S", 60, signal, &cancellation);
            ADD_FAILURE() << "expected signInCancelled";
        } catch (const JelkCreditsError& error) {
            EXPECT_EQ(error.kind, JelkCreditsError::Case::signInCancelled);
        }
        ::close(binding.fd);
    }
    {
        // A time-out below a second is raised to one.
        const auto start = Clock::now();
        Listener listener(0.2);
        const auto result = listener.result();
        // 900 ms leaves a little room below the full second and is still far above the 200 ms
        // asked for.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
        ASSERT_TRUE(std::holds_alternative<JelkCreditsError>(result));
        EXPECT_EQ(std::get<JelkCreditsError>(result).kind, JelkCreditsError::Case::signInTimedOut);
    }
}

TEST_F(LoopbackTest, PageAndReplyFraming) {
    // The title appears in the head and in the heading and is escaped in both places, as is the
    // message; the colour goes into the style of the heading.
    const std::string page = JelkLoopbackHTTP::resultPage("Bağlandı & <ok>", "\"quoted\"", "#3ee6a8");
    EXPECT_EQ(page,
              "<!doctype html>\n"
              "<html lang=\"en\">\n"
              "<head><meta charset=\"utf-8\"><title>Bağlandı &amp; &lt;ok&gt;</title></head>\n"
              "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
              "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n"
              "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
              "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n"
              "<h2 style=\"color:#3ee6a8;margin:0 0 12px 0\">Bağlandı &amp; &lt;ok&gt;</h2>\n"
              "<p style=\"color:rgba(255,255,255,0.78);margin:0\">&quot;quoted&quot;</p>\n"
              "</div>\n</body>\n</html>");
    // Content-Length counts bytes and not characters: this one letter takes two bytes in UTF-8.
    EXPECT_EQ(JelkLoopbackHTTP::pageReply(400, "Bad Request", "ğ"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nğ");
    EXPECT_TRUE(JelkLoopbackHTTP::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(JelkLoopbackHTTP::constantTimeEquals("abc", "abd"));
    // Texts of different length are unequal even where the shorter one is the start of the longer.
    EXPECT_FALSE(JelkLoopbackHTTP::constantTimeEquals("abc", "ab"));
}

// One-click sign-in

class OneClickTest : public LoopbackTest {
protected:
    // The base counts the descriptors first, so those of the gateway come on top and have to be
    // released before the second count. The gateway is made before the manager, which needs its
    // address.
    void SetUp() override {
        LoopbackTest::SetUp();
        gateway_ = std::make_unique<FakeGateway>();
        manager_ = std::make_shared<JelkCreditsAccountManager>(home_.home() / "acct", std::nullopt, gateway_->url(),
                                                               nullptr, opener_);
        // Plays the token exchange: it notes the verifier of each request, gives a token for the
        // code "good" and refuses any other code with a 400, whose text the sign-in is expected to
        // pass on as its error message.
        gateway_->on("POST /v1/connect/token", [this](const RecordedRequest& request) {
            const json body = json::parse(request.body);
            std::lock_guard lock(mutex_);
            verifiers_.push_back(body.at("code_verifier"));
            return body.at("code") == "good" ? FakeGateway::Reply{200, R"({"access_token":"tok-1"})", {}}
                                             : FakeGateway::Reply{400, "expired code", {}};
        });
    }
    // The manager goes before the gateway it talks to, and both before the base counts the
    // descriptors.
    void TearDown() override {
        manager_.reset();
        gateway_.reset();
        LoopbackTest::TearDown();
    }

    // The browser: opens the start page, follows its redirect to the portal (recorded in portals_) and comes back
    // to the listener with `code` and the portal address's state.
    void browserAnswers(const std::string& code) {
        opener_->onOpen = [this, code](const std::string& startURL) {
            // The browser has to act while startOneClickSignIn() is waiting for it, so it runs on
            // a thread of its own and onOpen returns at once. The future later gives the reply the
            // browser ended on.
            browser_ = std::async(std::launch::async, [this, startURL, code] {
                const std::string portal = followStartPage(startURL);
                {
                    std::lock_guard lock(mutex_);
                    portals_.push_back(portal);
                }
                return sendRequest(loopbackPortOf(startURL), "GET /?code=" + code + "&state=" +
                                                                 queryValue(portal, "state") + " HTTP/1.1\r\n\r\n");
            });
        };
    }
    // Returns a copy made under the lock, as the browser's thread adds to the list. at() throws
    // when fewer sign-ins than that have been recorded.
    std::string portal(std::size_t index) {
        std::lock_guard lock(mutex_);
        return portals_.at(index);
    }

    std::unique_ptr<FakeGateway> gateway_; // made after the descriptors are counted
    // Shared with the manager, so a test can set onOpen before a sign-in and read the opened
    // addresses after it.
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<JelkCreditsAccountManager> manager_;
    std::future<std::string> browser_;
    // Held while the gateway's handler adds to verifiers_ and the browser's thread to portals_.
    std::mutex mutex_;
    std::vector<std::string> verifiers_;
    std::vector<std::string> portals_;
};

TEST_F(OneClickTest, BrowserSignInEndToEnd) {
    browserAnswers("good");
    std::vector<std::string> announced;
    // The slash at the end of the portal address is not doubled: the address checked below goes on
    // with a single one before "baglan".
    const std::string token = manager_->startOneClickSignIn("https://portal.example/", 30, true, false,
                                                            [&](const std::string& url) { announced.push_back(url); });
    EXPECT_EQ(token, "tok-1");
    EXPECT_EQ(manager_->savedToken(), "tok-1");

    ASSERT_EQ(opener_->opened().size(), 1u);
    EXPECT_EQ(announced, opener_->opened());
    // What is opened (and so what any local user can read in the opener's argument list) is the start page only.
    const std::string opened = opener_->opened()[0];
    // rfind() with position 0 can match only at the start, so a result of 0 means the address
    // begins with this text.
    EXPECT_EQ(opened.rfind("http://127.0.0.1:", 0), 0u) << opened;
    EXPECT_NE(opened.find("/start/"), std::string::npos);
    EXPECT_EQ(opened.find("state"), std::string::npos);
    EXPECT_EQ(opened.find("challenge"), std::string::npos);
    const std::string url = portal(0);
    EXPECT_EQ(url.rfind("https://portal.example/baglan?redirect_uri=http://127.0.0.1:", 0), 0u) << url;
    EXPECT_EQ(queryValue(url, "code_challenge_method"), "S256");
    EXPECT_EQ(queryValue(url, "client"), JelkCreditsAccountManager::currentAppHeader());
    EXPECT_EQ(queryValue(url, "state").size(), 22u);
    ASSERT_EQ(verifiers_.size(), 1u);
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(verifiers_[0].size(), 43u);
    // The challenge is the SHA-256 of the verifier, in base64url without padding.
    const auto digest = JelkChecksum::sha256Digest(verifiers_[0]);
    EXPECT_EQ(queryValue(url, "code_challenge"),
              JelkPKCECrypto::base64URL(std::string(reinterpret_cast<const char*>(digest.data()), digest.size())));
    // A SHA-256 digest has 256 bits. At 6 bits per base64url character that makes 42.7, so 43
    // characters without padding.
    EXPECT_EQ(queryValue(url, "code_challenge").size(), 43u);

    const std::string page = "<!doctype html>\n<html lang=\"en\">\n"
                             "<head><meta charset=\"utf-8\"><title>✓ Quillmoss Account Connected</title></head>\n"
                             "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;"
                             "background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n"
                             "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
                             "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n"
                             "<h2 style=\"color:#3ee6a8;margin:0 0 12px 0\">✓ Quillmoss Account Connected</h2>\n"
                             "<p style=\"color:rgba(255,255,255,0.78);margin:0\">Your shared credits are ready "
                             "across all Quillmoss apps. You can close this browser tab.</p>\n"
                             "</div>\n</body>\n</html>";
    // get() waits for the browser's thread. page.size() counts bytes, as Content-Length must: the
    // check mark alone takes three.
    EXPECT_EQ(browser_.get(), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);

    // A second sign-in uses fresh values.
    browserAnswers("good");
    // This time the portal has no slash at its end, and no function is given to announce the
    // address.
    manager_->startOneClickSignIn("https://portal.example", 30, true, false, nullptr);
    // Waits until the browser's thread has finished, so that what it recorded is complete before
    // it is compared.
    browser_.get();
    ASSERT_EQ(opener_->opened().size(), 2u);
    EXPECT_NE(opener_->opened()[1], opened);
    EXPECT_NE(queryValue(portal(1), "state"), queryValue(url, "state"));
    EXPECT_NE(queryValue(portal(1), "code_challenge"), queryValue(url, "code_challenge"));
    EXPECT_NE(verifiers_[1], verifiers_[0]);
}

TEST_F(OneClickTest, RefusedCodeShowsTheFailurePageInTheUsersLanguage) {
    JelkLanguage::setCurrent(JelkLanguage::tr);
    browserAnswers("stale");
    try {
        // The code comes back with the right state, so the listener takes it as a hit. It is the
        // gateway that refuses it, and its status and text reach the caller in the error.
        manager_->startOneClickSignIn("https://portal.example", 30, true, false, nullptr);
        ADD_FAILURE() << "expected a server error";
    } catch (const JelkCreditsError& error) {
        EXPECT_EQ(error.kind, JelkCreditsError::Case::serverError);
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, "expired code");
    }
    // The browser gets an answer although the call threw: the connection taken over with the hit
    // is answered on failure too.
    const std::string reply = browser_.get();
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(reply.find("Bağlantı kodu geçersiz veya süresi doldu"), std::string::npos);
    EXPECT_FALSE(manager_->savedToken());
    // Puts the language back, as the setting would otherwise carry over to tests that run later in
    // the same process.
    JelkLanguage::setCurrent(JelkLanguage::en);
}

TEST_F(OneClickTest, CancelledWaitAndBadPortalLeaveNothingOpen) {
    JelkCreditsCancellation cancellation;
    std::vector<std::string> announced;
    std::thread canceller;
    // Starting the thread from here makes the cancellation come after the address was opened, and
    // the 100 ms give the sign-in time to begin its wait.
    opener_->onOpen = [&](const std::string&) {
        canceller = std::thread([&cancellation] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancellation.cancel();
        });
    };
    try {
        manager_->startOneClickSignIn(
            "https://portal.example", 60, true, false, [&](const std::string& url) { announced.push_back(url); },
            &cancellation);
        ADD_FAILURE() << "expected signInCancelled";
    } catch (const JelkCreditsError& error) {
        EXPECT_EQ(error.kind, JelkCreditsError::Case::signInCancelled);
    }
    EXPECT_EQ(announced.size(), 1u);
    // Fails here if the opener was never called. The join is required: destroying a thread that is
    // still joinable ends the program.
    ASSERT_TRUE(canceller.joinable());
    canceller.join();

    // The function refers to the local thread and would start another one, so it is removed before
    // the next calls.
    opener_->onOpen = nullptr;
    // One text is no address at all and the other has a scheme that is not for web pages. Both
    // must be refused with invalidGatewayURL instead of being handed to the opener.
    for (const char* portal : {"not an address", "javascript:alert(1)"}) {
        SCOPED_TRACE(portal);
        try {
            manager_->startOneClickSignIn(portal, 60, true, false, nullptr);
            ADD_FAILURE() << "expected invalidGatewayURL";
        } catch (const JelkCreditsError& error) {
            EXPECT_EQ(error.kind, JelkCreditsError::Case::invalidGatewayURL);
        }
    }
    // With openBrowser false nothing opens and the address is still announced.
    JelkCreditsCancellation quick;
    // Cancelled beforehand, so the call ends without waiting out its 60 seconds; the address must
    // be announced even so.
    quick.cancel();
    announced.clear();
    EXPECT_THROW(manager_->startOneClickSignIn(
                     "https://portal.example", 60, false, false,
                     [&](const std::string& url) { announced.push_back(url); }, &quick),
                 JelkCreditsError);
    EXPECT_EQ(announced.size(), 1u);
    // Still only the address of the first sign-in: neither the refused portals nor the last call
    // opened anything.
    EXPECT_EQ(opener_->opened().size(), 1u);
}

} // namespace
