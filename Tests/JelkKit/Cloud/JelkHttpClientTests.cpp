/*
 * Pins down the HTTP client's behaviour by running it against real loopback servers: what is sent
 * and returned, how streams are delivered, and which failure case each kind of trouble maps to. In
 * the fixture tests a case registers its routes, starts the shared server and calls send() or
 * stream(), while handlers report back through a mutex, an atomic or the reply itself. Handlers
 * that must stay silent wait on a gate, which teardown opens. The last test needs no server and
 * checks URL parsing and the credentials rule alone.
 */
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/TemporaryHome.h"
#include "TestSupport/Waiting.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds server handlers back until the test lets them go (or a long safety limit passes).
class Gate {
public:
    // Returns at once if the gate is already open, and the predicate keeps a spurious wake-up from
    // letting a handler go. It also returns after 30 s with the gate still closed, so returning
    // does not prove that it was opened.
    void waitOpen() {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, 30s, [this] { return open_; });
    }
    // Opening is one-way and may be repeated: teardown calls this for each test, whether or not
    // anything waits.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
};

struct SeenRequest {
    std::string method;
    std::string body;
    httplib::Headers headers;
};

class JelkHttpClientTests : public ::testing::Test {
protected:
    // Proxy variables set on the machine running the tests would otherwise influence where the
    // client connects.
    void SetUp() override { TestSupport::clearProxyEnvironment(); }
    void TearDown() override {
        // The gate is opened before the server is stopped, because a handler still waiting on it
        // would hold up the shutdown. Both happen here since gate, seenMutex and seen are declared
        // after the server and so are destroyed before it.
        gate.open();
        server.stop();
    }

    // Catches JelkHttpError only; any other exception reaches the test. If the request succeeds,
    // the failure is already recorded, so the value returned at the end cannot make a test pass,
    // even one that expects transportFailed.
    JelkHttpError::Case failureOf(const JelkHttpRequest& request) {
        try {
            client.send(request);
        } catch (const JelkHttpError& error) {
            return error.kind;
        }
        ADD_FAILURE() << "request to " << request.url << " did not fail";
        return JelkHttpError::Case::transportFailed;
    }

    TestSupport::LoopbackHttpServer server;
    Gate gate;
    JelkHttpClient client;
    std::mutex seenMutex;
    std::vector<SeenRequest> seen;
};

// A status such as 402 is an ordinary reply, not an exception, and its body and headers remain
// readable. Header lookup ignores case, strips blanks around the value ("  12.5 " gives "12.5")
// and returns nullopt for a header that did not arrive.
TEST_F(JelkHttpClientTests, SendsMethodHeadersAndBodyAndReturnsAnyStatusWithItsHeaders) {
    server.server().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(seenMutex);
            seen.push_back({request.method, request.body, request.headers});
        }
        response.status = 402;
        response.set_header("X-Balance", "  12.5 ");
        response.set_content(R"({"error":"no credits"})", "application/json");
    });
    server.server().Put("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(seenMutex);
        seen.push_back({request.method, request.body, request.headers});
        response.set_content("ok", "text/plain");
    });
    server.start();

    JelkHttpRequest request;
    request.method = "POST";
    request.url = server.url("/echo");
    request.headers = {
        {"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}, {"X-App", "A/1 Linux"}};
    // Large enough that libcurl would otherwise ask for "100-continue".
    request.body = R"({"model":"m","pad":")" + std::string(4000, 'x') + R"("})";
    const JelkHttpResponse reply = client.send(request);

    EXPECT_EQ(reply.statusCode, 402);
    EXPECT_FALSE(reply.isSuccess());
    EXPECT_EQ(reply.body, R"({"error":"no credits"})");
    EXPECT_EQ(reply.header("x-balance"), "12.5");
    EXPECT_EQ(reply.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(reply.header("X-Missing"), std::nullopt);

    JelkHttpRequest put;
    put.method = "PUT";
    put.url = server.url("/echo");
    EXPECT_EQ(client.send(put).body, "ok");

    std::lock_guard lock(seenMutex);
    // An ASSERT, since the lines below index both entries and must not run if one is absent.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, request.body);
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer sk-test");
    EXPECT_EQ(seen[0].headers.find("X-App")->second, "A/1 Linux");
    // libcurl adds an Accept header of its own by default; the server must see only headers the
    // caller asked for.
    EXPECT_EQ(seen[0].headers.count("Expect"), 0U);
    EXPECT_EQ(seen[0].headers.count("Accept"), 0U);
    // A bodiless PUT goes out with no body and without libcurl's form content type.
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].headers.count("Content-Type"), 0U);
}

TEST_F(JelkHttpClientTests, RedirectsAreReturnedNotFollowed) {
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere", 302);
    });
    // The target exists and answers 200, so a client that followed the redirect would show it in
    // both status and body.
    server.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("followed", "text/plain");
    });
    server.start();

    JelkHttpRequest request;
    request.url = server.url("/moved");
    const auto reply = client.send(request);
    EXPECT_EQ(reply.statusCode, 302);
    EXPECT_EQ(reply.header("Location"), "/elsewhere");
    EXPECT_NE(reply.body, "followed");
}

TEST_F(JelkHttpClientTests, StreamHandsOverTheHeadFirstThenEveryChunk) {
    server.server().Get("/stream", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Credits", "7");
        response.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            // The pieces are cut in the middle of a JSON object and of the word "data", because
            // the client passes bytes on as they come and does not reassemble events. Joining them
            // is left to the receiver, as the handler below does.
            for (const char* piece : {"data: {\"a\"", ":1}\n\nda", "ta: [DONE]\n\n"}) {
                sink.write(piece, std::strlen(piece));
                std::this_thread::sleep_for(20ms);
            }
            sink.done();
            return true;
        });
    });
    server.start();

    std::vector<std::string> events;
    std::string body;
    JelkHttpStreamHandlers handlers;
    handlers.onResponse = [&](const JelkHttpResponseHead& head) {
        events.push_back("head " + std::to_string(head.statusCode) + " " + head.header("x-credits").value_or("-"));
    };
    handlers.onData = [&](std::string_view chunk) {
        // The network may merge or split pieces, so the number of calls is not fixed and a run of
        // them is recorded as one entry. Reading back() relies on the head having been delivered
        // first, which puts an entry in the list.
        if (events.back() != "data") {
            events.push_back("data");
        }
        body.append(chunk);
        return true;
    };
    JelkHttpRequest request;
    request.url = server.url("/stream");
    const auto reply = client.stream(request, handlers);

    EXPECT_EQ(events, (std::vector<std::string>{"head 200 7", "data"}));
    EXPECT_EQ(body, "data: {\"a\":1}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(reply.statusCode, 200);
    // Streamed bytes go to the handler alone and are not collected in the reply as well.
    EXPECT_TRUE(reply.body.empty());
    EXPECT_FALSE(reply.stoppedByReceiver);
}

TEST_F(JelkHttpClientTests, ReceiverStopsAnEndlessStreamWithoutAnError) {
    server.server().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/x-ndjson", [&](size_t, httplib::DataSink& sink) {
            // Ends when the client hangs up or the gate opens; without either check the handler
            // would go on writing after the test.
            while (!gate.isOpen() && sink.is_writable()) {
                sink.write("{\"x\":1}\n", 8);
                std::this_thread::sleep_for(5ms);
            }
            return false;
        });
    });
    server.start();

    size_t received = 0;
    JelkHttpStreamHandlers handlers;
    handlers.onData = [&](std::string_view chunk) {
        received += chunk.size();
        // Returning false asks the client to stop. If the 8-byte lines arrive singly, 12 of them
        // make 96 and the stream goes on; the 13th makes 104 and ends it. The stop is reported as
        // a flag in the reply, not thrown.
        return received < 100;
    };
    JelkHttpRequest request;
    request.url = server.url("/endless");
    const auto reply = client.stream(request, handlers);
    EXPECT_TRUE(reply.stoppedByReceiver);
    EXPECT_GE(received, 100U);
}

// An exception from a handler leaves stream() with its own type and is not turned into a
// JelkHttpError, so callers have to expect both.
TEST_F(JelkHttpClientTests, AnExceptionFromAHandlerPropagatesUnchanged) {
    server.server().Get(
        "/x", [](const httplib::Request&, httplib::Response& response) { response.set_content("body", "text/plain"); });
    server.start();
    JelkHttpRequest request;
    request.url = server.url("/x");
    JelkHttpStreamHandlers handlers;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit a handler returning bool.
    handlers.onData = [](std::string_view) -> bool { throw std::logic_error("from the receiver"); };
    EXPECT_THROW(client.stream(request, handlers), std::logic_error);
}

TEST_F(JelkHttpClientTests, CancellingASilentRequestEndsItWithCancelled) {
    // The server never answers until the test ends and the idle limit is off: only the token can end the call.
    std::atomic<bool> arrived{false};
    server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
        arrived = true;
        gate.waitOpen();
        response.set_content("late", "text/plain");
    });
    server.start();

    auto token = std::make_shared<JelkHttpCancellation>();
    JelkHttpRequest request;
    request.url = server.url("/silent");
    request.idleTimeout = 0s;
    request.cancellation = token;
    // Cancelled once the server holds the request, so that the call is cancelled in flight.
    std::atomic<std::chrono::steady_clock::rep> cancelledAt{0};
    std::thread canceller([&] {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return arrived.load(); })) << "the request never reached the server";
        // Stored before cancel(), so the measured time covers the whole cancellation and cannot be
        // negative. The main thread reads it only after join(). The duration is recorded as a test
        // property and has no limit to meet.
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        token->cancel();
    });
    EXPECT_EQ(failureOf(request), JelkHttpError::Case::cancelled);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    EXPECT_TRUE(arrived.load());
    EXPECT_FALSE(gate.isOpen()) << "the call ended only because the server answered";
    RecordProperty("cancelReturnMilliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::duration(returned - cancelledAt.load()))
                                        .count()));

    // A token cancelled beforehand stops the request before it is sent; the error reads in both languages.
    try {
        // The same request is used again on purpose: a token stays cancelled, so it cannot serve a
        // second call.
        client.send(request);
        ADD_FAILURE() << "a cancelled token let the request run";
    } catch (const JelkHttpError& error) {
        EXPECT_EQ(error.kind, JelkHttpError::Case::cancelled);
        EXPECT_EQ(error.description("en"), "The request was cancelled.");
        EXPECT_EQ(error.description("tr"), "İstek iptal edildi.");
    }
}

TEST_F(JelkHttpClientTests, IdleLimitEndsASilentStreamButNotASlowSteadyOne) {
    server.server().Get("/stalls", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            gate.waitOpen();
            return false;
        });
    });
    server.server().Get("/steady", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            // 3 seconds in all, never silent for more than a quarter of a second: longer than the 2 s idle limit,
            // with room for a loaded machine to run the server late.
            for (int i = 0; i < 12 && sink.is_writable(); ++i) {
                // Twelve ticks of 5 bytes make the 60 bytes expected below, sent 250 ms apart.
                sink.write("tick\n", 5);
                std::this_thread::sleep_for(250ms);
            }
            sink.done();
            return true;
        });
    });
    server.start();

    JelkHttpRequest request;
    request.url = server.url("/stalls");
    request.idleTimeout = 2s;
    std::string received;
    JelkHttpStreamHandlers handlers;
    handlers.onData = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    try {
        client.stream(request, handlers);
        ADD_FAILURE() << "a silent stream did not time out";
    } catch (const JelkHttpError& error) {
        EXPECT_EQ(error.kind, JelkHttpError::Case::timedOut);
    }
    // What arrived before the silence has already been handed over; the timeout does not take it
    // back.
    EXPECT_EQ(received, "first");

    request.url = server.url("/steady");
    received.clear();
    // The idle limit is still 2 s here and the stream lasts about 3 s, so the limit must restart
    // with each piece of data and not count from the beginning.
    EXPECT_EQ(client.stream(request, handlers).statusCode, 200);
    EXPECT_EQ(received.size(), 60U);

    // The optional total limit does cut the same steady stream.
    request.totalTimeout = 500ms;
    try {
        client.stream(request, handlers);
        ADD_FAILURE() << "the total limit did not end the stream";
    } catch (const JelkHttpError& error) {
        EXPECT_EQ(error.kind, JelkHttpError::Case::timedOut);
    }
}

TEST_F(JelkHttpClientTests, TransportFailuresHaveTheirOwnCases) {
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(10000, 'b'), "text/plain");
    });
    server.start();

    struct Case {
        std::string url;
        std::optional<size_t> maxResponseBytes;
        JelkHttpError::Case expected;
    };
    // The last four are refused for their text: ftp and file are schemes libcurl may know but the
    // client does not accept, one text is empty, and one has a host and port but no scheme. For
    // /big the cap of 9999 is one byte below the 10000 the server sends.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()) + "/",
         {},
         JelkHttpError::Case::cannotConnect},
        // A TLS handshake against a plain HTTP server.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/big",
         {},
         JelkHttpError::Case::secureConnectionFailed},
        {server.url("/big"), 9999, JelkHttpError::Case::responseTooLarge},
        {"ftp://127.0.0.1/file", {}, JelkHttpError::Case::badURL},
        {"file:///etc/passwd", {}, JelkHttpError::Case::badURL},
        {"", {}, JelkHttpError::Case::badURL},
        {"127.0.0.1:11434/api/chat", {}, JelkHttpError::Case::badURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        JelkHttpRequest request;
        request.url = c.url;
        request.maxResponseBytes = c.maxResponseBytes;
        EXPECT_EQ(failureOf(request), c.expected);
    }

    JelkHttpRequest exact;
    exact.url = server.url("/big");
    // A reply exactly as long as the cap is accepted; only the byte beyond it is an error.
    exact.maxResponseBytes = 10000;
    EXPECT_EQ(client.send(exact).body.size(), 10000U);

    // A header value cannot smuggle in a second header.
    JelkHttpRequest smuggling;
    smuggling.url = server.url("/big");
    smuggling.headers = {{"X-A", "1\r\nAuthorization: Bearer stolen"}};
    // The request is refused as a whole; the line break is not stripped and the rest sent. No
    // status comes back, so the caller sees a transport failure.
    EXPECT_EQ(failureOf(smuggling), JelkHttpError::Case::transportFailed);
}

TEST_F(JelkHttpClientTests, LoopbackRequestsNeverGoThroughTheEnvironmentsProxy) {
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("direct", "text/plain");
    });
    server.start();
    // The fake proxy counts every request it is handed, whatever its target, and answers each itself.
    TestSupport::LoopbackHttpServer proxy;
    std::atomic<int> proxied{0};
    // The pattern accepts whatever target is asked for, since a client sends a proxy the full URL
    // of a plain http request, not just the path.
    proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        response.set_content("proxied", "text/plain");
    });
    proxy.start();

    const std::string port = std::to_string(server.port());
    for (const char* variable : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        // Clears the variable from the round before, so that each of the three is tested alone.
        TestSupport::clearProxyEnvironment();
        ::setenv(variable, proxy.url().c_str(), 1);
        for (const std::string& url :
             {server.url("/hello"), "http://localhost:" + port + "/hello", "http://LocalHost:" + port + "/hello"}) {
            SCOPED_TRACE(std::string(variable) + " " + url);
            JelkHttpRequest request;
            request.url = url;
            request.headers = {{"Authorization", "Bearer sk-local"}};
            EXPECT_EQ(client.send(request).body, "direct");
        }
    }
    EXPECT_EQ(proxied.load(), 0);

    // The same proxy does receive a request for another host, so the silence above is the client's doing.
    TestSupport::clearProxyEnvironment();
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    JelkHttpRequest elsewhere;
    // Names under .invalid do not resolve, so the only way to get a reply is through the proxy.
    elsewhere.url = "http://models.example.invalid/list";
    EXPECT_EQ(client.send(elsewhere).body, "proxied");
    EXPECT_EQ(proxied.load(), 1);
    TestSupport::clearProxyEnvironment();

    for (const auto& [host, loopback] : std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                                                  {"::1", true},
                                                                                  {"localhost", true},
                                                                                  {"127.0.0.2", false},
                                                                                  {"localhost.", false},
                                                                                  {"example.com", false}}) {
        EXPECT_EQ(JelkHttpClient::isLoopbackHost(host), loopback) << host;
    }
}

TEST_F(JelkHttpClientTests, EveryOneShotReplyIsCappedUnlessTheCallerSetsItsOwnCap) {
    const std::size_t cap = JelkHttpRequest::defaultMaxResponseBytes;
    server.server().Get("/huge", [&](const httplib::Request&, httplib::Response& response) {
        // One byte over the default cap, while /full below sends exactly the cap; together they
        // fix the limit to the byte.
        response.set_content(std::string(cap + 1, 'h'), "text/plain");
    });
    server.server().Get("/full", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(cap, 'f'), "text/plain");
    });
    server.start();

    JelkHttpRequest request; // no cap set by the caller
    request.url = server.url("/huge");
    EXPECT_EQ(failureOf(request), JelkHttpError::Case::responseTooLarge);
    request.url = server.url("/full");
    EXPECT_EQ(client.send(request).body.size(), cap);
    // A caller's own smaller cap wins.
    request.maxResponseBytes = 1u << 20;
    EXPECT_EQ(failureOf(request), JelkHttpError::Case::responseTooLarge);
}

TEST(JelkHttpClientTLSTests, AServerWhoseCertificateNoAuthorityVouchesForIsRefused) {
    // A throwaway self-signed certificate for 127.0.0.1: right name, but no trusted authority signed it.
    TestSupport::clearProxyEnvironment();
    const auto directory = TestSupport::fixturePath("TLS");
    TestSupport::LoopbackHttpServer server(std::make_unique<httplib::SSLServer>(
        (directory / "self-signed-cert.pem").c_str(), (directory / "self-signed-key.pem").c_str()));
    // A plain bool written by a handler thread, so it is read only after the server has been
    // stopped.
    bool reached = false;
    server.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
        reached = true;
        response.set_content("secret", "text/plain");
    });
    server.start();

    JelkHttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    try {
        JelkHttpClient().send(request);
        ADD_FAILURE() << "an unverified certificate was accepted";
    } catch (const JelkHttpError& error) {
        EXPECT_EQ(error.kind, JelkHttpError::Case::secureConnectionFailed);
    }
    server.stop();
    // The certificate is judged during the handshake, before the request is sent, so the handler
    // must not have run.
    EXPECT_FALSE(reached);
}

TEST(JelkHttpClientURLTests, CredentialsTravelOnlyOverHttpsOrToLoopback) {
    struct Case {
        const char* url;
        bool mayCarry;
        const char* origin; // empty when the text is no usable URL
    };
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", true, "https://api.example.com"},
        {"HTTPS://API.Example.com:8443/x", true, "https://api.example.com:8443"},
        {"http://127.0.0.1:11434/api/chat", true, "http://127.0.0.1:11434"},
        {"http://[::1]:8080/v1", true, "http://[::1]:8080"},
        {"http://LOCALHOST/v1", true, "http://localhost"},
        {"http://api.example.com/v1", false, "http://api.example.com"},
        {"http://127.0.0.2/v1", false, "http://127.0.0.2"},
        {"http://localhost.example.com/v1", false, "http://localhost.example.com"},
        {"http://127.0.0.1@evil.example.com/", false, "http://evil.example.com"},
        {"ftp://127.0.0.1/", false, ""},
        {"not a url", false, ""},
        {" https://api.example.com/", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(JelkHttpClient::mayCarryCredentials(c.url), c.mayCarry);
        const auto parsed = JelkHttpClient::parseURL(c.url);
        // A text that does not parse yields nullopt, turned into an empty string here to match the
        // table. The credentials check above takes the raw text and has to answer false for such
        // input by itself.
        EXPECT_EQ(parsed ? parsed->origin() : std::string(), c.origin);
    }
}

} // namespace
