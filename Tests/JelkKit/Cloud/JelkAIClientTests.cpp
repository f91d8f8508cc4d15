/*
 * Drives JelkAIClient against a loopback server and checks what it sends, how it reads replies and
 * how it fails. A test scripts a reply for a path, calls the client through the fixture, and then
 * looks at the returned text, the recorded request or the error. One-shot calls throw directly,
 * while streaming calls hand pieces, errors and the end through next(). The server's threads and
 * the test share the scripts and the recorded requests under one mutex. Back-pressure is tested
 * without the server, by a session that feeds the stream's receiver directly.
 */
#include "JelkKit/Cloud/JelkAIClient.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "TestSupport/FakeCreditsAccountServices.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Waiting.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct SeenAIRequest {
    std::string body;
    httplib::Headers headers;
};

// Replies are scripted per path: a status, headers and a body sent in the given pieces (each piece its own
// write, so lines arrive split wherever the test cuts them).
struct Script {
    int status = 200;
    httplib::Headers headers;
    std::vector<std::string> pieces;
    bool silentAfterPieces = false; // keep the connection open and quiet until the test ends
};

// An HTTP client that records the idle limit of each request and can shorten it, as a test's stand-in for the
// long limits of real chat requests.
class ShortIdleHttpClient : public JelkHttpClient {
public:
    // Empty leaves each request's own limit in place.
    std::optional<std::chrono::seconds> idleOverride;
    mutable std::vector<std::chrono::seconds> idleLimitsSeen;

    JelkHttpResponse send(const JelkHttpRequest& request) const override {
        return JelkHttpClient::send(adjusted(request));
    }
    JelkHttpResponse stream(const JelkHttpRequest& request, const JelkHttpStreamHandlers& handlers) const override {
        return JelkHttpClient::stream(adjusted(request), handlers);
    }

private:
    // Takes the request by value, so the caller's stays untouched. The limit is recorded before it
    // is replaced, so idleLimitsSeen holds what the client asked for even while idleOverride is
    // set.
    JelkHttpRequest adjusted(JelkHttpRequest request) const {
        idleLimitsSeen.push_back(request.idleTimeout);
        if (idleOverride) {
            request.idleTimeout = *idleOverride;
        }
        return request;
    }
};

class JelkAIClientTests : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::clearProxyEnvironment();
        // Runs on a server thread for each POST. The lock covers only the recording and the copy
        // of the script; sending pieces under it would block script() and seen() for as long as a
        // reply lasts.
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            Script script;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({request.body, request.headers});
                // A path without a script gets a default entry: status 200 and an empty body.
                script = scripts_[request.path];
            }
            response.status = script.status;
            for (const auto& [name, value] : script.headers) {
                response.set_header(name, value);
            }
            // The provider runs after this handler has returned, so it holds its own copy of the
            // script. The chunked form announces no length in advance, which lets the body fall
            // silent at any point.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this, script](size_t, httplib::DataSink& sink) {
                                                      for (const auto& piece : script.pieces) {
                                                          sink.write(piece.data(), piece.size());
                                                          // The pause makes it likely that the client receives
                                                          // each piece in a read of its own.
                                                          std::this_thread::sleep_for(5ms);
                                                      }
                                                      if (script.silentAfterPieces) {
                                                          std::unique_lock lock(mutex_);
                                                          // The wait gives up the lock, so other requests can
                                                          // still be recorded. The 30 s bound a wait that
                                                          // nobody releases; false then drops the connection
                                                          // instead of ending the body properly.
                                                          released_.wait_for(lock, 30s, [this] { return release_; });
                                                          return false;
                                                      }
                                                      sink.done();
                                                      return true;
                                                  });
        };
        server_.server().Post(".*", handler);
        server_.start();
        // The loopback server doubles as the credits gateway, so endpoints built by config() may
        // receive the saved token.
        credits_->gatewayURL = server_.url();
    }
    // The flag is set under the mutex and announced before the server stops: a handler still in
    // its silent wait would otherwise sit out the rest of its 30 s.
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
    }

    void script(const std::string& path, Script value) {
        std::lock_guard lock(mutex_);
        scripts_[path] = std::move(value);
    }
    std::vector<SeenAIRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    JelkAIConfig config(JelkAIProvider provider, const std::string& path, const std::string& model = "m1") {
        return JelkAIConfig{provider, server_.url(path), model};
    }
    JelkAIClient client(JelkAIBillingCallback callback = nullptr) {
        return JelkAIClient(http_, credits_, std::move(callback));
    }
    // Reads until next() returns nothing, so it comes back only for a stream that ends. A stream
    // error passes through to the caller, and the pieces read so far are lost.
    static std::vector<std::string> drain(JelkAIChatStream& stream) {
        std::vector<std::string> pieces;
        while (auto piece = stream.next()) {
            pieces.push_back(*piece);
        }
        return pieces;
    }
    // Returns a copy of the expected error so that a test can compare its contents. An error of
    // another type passes through, and a call that succeeds throws here, so neither can look like
    // the expected failure.
    template <typename Error> static Error failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Error& error) {
            return error;
        }
        throw std::runtime_error("the call did not fail as expected");
    }

    TestSupport::LoopbackHttpServer server_;
    std::shared_ptr<ShortIdleHttpClient> http_ = std::make_shared<ShortIdleHttpClient>();
    std::shared_ptr<TestSupport::FakeCreditsAccountServices> credits_ =
        std::make_shared<TestSupport::FakeCreditsAccountServices>();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::map<std::string, Script> scripts_;
    std::vector<SeenAIRequest> seen_;
};

// The blanks around the text are there to be trimmed: the tests that use this reply expect "hi".
const std::string openAIReply = R"({"choices":[{"message":{"role":"assistant","content":"  hi  "}}]})";

TEST_F(JelkAIClientTests, OneShotRequestCarriesTheProvidersHeadersAndBody) {
    script("/chat", {200, {}, {openAIReply}});
    credits_->token = "saved-token";
    struct Case {
        JelkAIProvider provider;
        std::optional<std::string> apiKey;
        std::vector<std::pair<std::string, std::string>> headers; // every header of ours, exactly
        json body;
    };
    // The empty user text must still be sent as a message of its own.
    const json messages = json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":""}])");
    // The local provider drops the key it is given and sends stream false outright. The OpenAI key
    // loses its outer whitespace, and the blank credits key counts as none, so the saved token
    // takes its place.
    const std::vector<Case> cases = {
        {JelkAIProvider::ollamaLocal,
         "ignored-key",
         {{"Content-Type", "application/json"}},
         {{"model", "m1"}, {"messages", messages}, {"stream", false}}},
        {JelkAIProvider::openAI,
         "  sk-user \n",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-user"}},
         {{"model", "m1"}, {"messages", messages}}},
        {JelkAIProvider::quillmossCredits,
         " \t ",
         {{"Content-Type", "application/json"},
          {"Authorization", "Bearer saved-token"},
          {"X-Wrenmoor-App", "Harbrix/1.0.0 Linux"}},
         {{"model", "m1"}, {"messages", messages}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.provider));
        EXPECT_EQ(client().complete("sys", "", config(c.provider, "/chat"), c.apiKey), "hi");
        const SeenAIRequest request = seen().back();
        EXPECT_EQ(json::parse(request.body), c.body);
        // Going through a fixed list of names also proves absence: no case expects Accept, so a
        // one-shot request that sent it would fail.
        for (const char* name : {"Content-Type", "Accept", "Authorization", "X-Wrenmoor-App"}) {
            SCOPED_TRACE(name);
            const auto expected = std::find_if(c.headers.begin(), c.headers.end(),
                                               [&](const auto& header) { return header.first == name; });
            const auto sent = request.headers.find(name);
            if (expected == c.headers.end()) {
                EXPECT_EQ(sent, request.headers.end());
            } else {
                // Stops the test when the header is missing, since the next line reads through the
                // iterator.
                ASSERT_NE(sent, request.headers.end());
                EXPECT_EQ(sent->second, expected->second);
            }
        }
    }
    // One-shot requests ask for 90 s, half of what streaming requests ask for.
    EXPECT_EQ(http_->idleLimitsSeen.back(), 90s);
}

TEST_F(JelkAIClientTests, OneShotReplyShapes) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text; // none: emptyResponse
    };
    // Text parts are joined with a line break, and the part without text is skipped. Parts that
    // yield no text let the reader go on to "response", yet the non-object in choices spoils the
    // whole reply although a readable choice follows it.
    const Case cases[] = {
        {"content parts", R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"image"},{"text":"b"}]}}]})",
         "a\nb"},
        {"blank content", R"({"choices":[{"message":{"content":"   "}}]})", ""},
        {"ollama chat", R"({"message":{"content":" ollama "},"done":true})", "ollama"},
        {"ollama generate", R"({"response":"\n generated \n"})", "generated"},
        {"empty parts fall through", R"({"choices":[{"message":{"content":[{"type":"x"}]}}],"response":"r"})", "r"},
        {"choices holding a non-object", R"({"choices":[1,{"message":{"content":"x"}}]})", std::nullopt},
        {"no text", R"({"id":"x"})", std::nullopt},
        {"not an object", R"(["hi"])", std::nullopt},
        {"not JSON", "hello", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script("/chat", {200, {}, {c.body}});
        const auto call = [&] { return client().complete("s", "u", config(JelkAIProvider::ollamaLocal, "/chat"), {}); };
        // Blank content is a reply with empty text, so its case holds "" and takes this branch;
        // only an absent value expects emptyResponse.
        if (c.text) {
            EXPECT_EQ(call(), *c.text);
        } else {
            EXPECT_EQ(failureOf<JelkAIClientError>(call), JelkAIClientError::emptyResponse());
        }
    }
}

TEST_F(JelkAIClientTests, OneShotFailures) {
    // The error code picks the special app error for this 402, and the app and the message become
    // its two values.
    script("/budget", {402, {}, {R"({"error":{"code":"app_budget_exceeded","message":"cap","app":"Lirrow"}})"}});
    script("/down", {503, {}, {}});
    // Nothing listens on this port, so the failure comes from connecting and not from a reply.
    const int refused = TestSupport::refusedLoopbackPort();
    struct Case {
        const char* name;
        JelkAIConfig config;
        std::optional<std::string> apiKey;
        std::optional<std::string> savedToken;
        std::optional<JelkAIClientError> expected; // none: a JelkHttpError
    };
    // The cases pin the order of the checks and the places a key may travel to. With both endpoint
    // and key missing, the endpoint is reported. For the saved token, "localhost" with the
    // server's own port still counts as outside the gateway.
    const std::vector<Case> cases = {
        {"402 app cap",
         config(JelkAIProvider::openAI, "/budget"),
         "k",
         {},
         JelkAIClientError::appBudgetExceeded("Lirrow", "cap")},
        {"503 empty body", config(JelkAIProvider::ollamaLocal, "/down"), {}, {}, JelkAIClientError::httpError(503, "")},
        {"empty endpoint is checked before the key",
         {JelkAIProvider::openAI, "", "m"},
         {},
         {},
         JelkAIClientError::invalidEndpoint()},
        {"endpoint of another scheme",
         {JelkAIProvider::ollamaLocal, "ftp://127.0.0.1/chat", "m"},
         {},
         {},
         JelkAIClientError::invalidEndpoint()},
        {"no key", config(JelkAIProvider::openAI, "/chat"), "  ", {}, JelkAIClientError::missingAPIKey()},
        {"no key and no saved token",
         config(JelkAIProvider::quillmossCredits, "/chat"),
         {},
         {},
         JelkAIClientError::missingAPIKey()},
        {"key over plain http to another machine",
         {JelkAIProvider::openAI, "http://api.example.com/v1", "m"},
         "k",
         {},
         JelkAIClientError::invalidEndpoint()},
        {"saved token to an endpoint outside its gateway",
         {JelkAIProvider::quillmossCredits, "http://localhost:" + std::to_string(server_.port()) + "/v1", "m"},
         {},
         "saved",
         JelkAIClientError::invalidEndpoint()},
        {"refused port",
         {JelkAIProvider::ollamaLocal, "http://127.0.0.1:" + std::to_string(refused) + "/", "m"},
         {},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, as the fake is shared and an earlier token would hide a missing
        // key.
        credits_->token = c.savedToken;
        const auto before = seen().size();
        const auto call = [&] { client().complete("s", "u", c.config, c.apiKey); };
        if (c.expected) {
            EXPECT_EQ(failureOf<JelkAIClientError>(call), *c.expected);
        } else {
            EXPECT_EQ(failureOf<JelkHttpError>(call).kind, JelkHttpError::Case::cannotConnect);
        }
        // These two kinds come from checks made before sending, so the server's count must not
        // move. The other kinds need a request or at least an attempt to connect.
        if (c.expected && (c.expected->kind == JelkAIClientError::Case::invalidEndpoint ||
                           c.expected->kind == JelkAIClientError::Case::missingAPIKey)) {
            EXPECT_EQ(seen().size(), before) << "nothing may be sent";
        }
    }
    // The user's own key may go to any loopback server, the gateway or not.
    script("/chat", {200, {}, {openAIReply}});
    // The last case left no saved token, so success here can only come from the user's key.
    EXPECT_EQ(client().complete("s", "u",
                                {JelkAIProvider::quillmossCredits,
                                 "http://localhost:" + std::to_string(server_.port()) + "/chat", "m"},
                                "user-key"),
              "hi");
}

TEST_F(JelkAIClientTests, CreditsRepliesHandTheirBalanceOnBeforeTheText) {
    // The two halves of the balance come from different places: 1200 credits from the header, and
    // 1500000 micros from the body as 1.5 dollars. They must arrive together in one call.
    script("/billing",
           {200,
            {{"X-Wrenmoor-Credits-Available", "1200"}},
            {R"({"choices":[{"message":{"content":"ok"}}],"quillmoss_billing":{"available_micros":1500000}})"}});
    script("/no-text", {200, {{"X-Wrenmoor-Available-Usd", "2.25"}}, {R"({"id":1})"}});
    credits_->token = "t";

    std::vector<JelkAIBillingBalance> received;
    const auto callback = [&](std::optional<double> usd, std::optional<double> creditsLeft) {
        received.push_back({usd, creditsLeft});
    };
    EXPECT_EQ(client(callback).complete("s", "u", config(JelkAIProvider::quillmossCredits, "/billing"), {}), "ok");
    EXPECT_EQ(received, (std::vector<JelkAIBillingBalance>{{1.5, 1200}}));
    EXPECT_TRUE(credits_->balances().empty()) << "the host's callback replaces the account services";

    // Without a callback the account services take it, also when the reply then holds no text.
    EXPECT_EQ(failureOf<JelkAIClientError>(
                  [&] { client().complete("s", "u", config(JelkAIProvider::quillmossCredits, "/no-text"), {}); }),
              JelkAIClientError::emptyResponse());
    EXPECT_EQ(credits_->balances(),
              (std::vector<TestSupport::FakeCreditsAccountServices::Balance>{{2.25, std::nullopt}}));

    // Other providers never report a balance.
    EXPECT_EQ(client(callback).complete("s", "u", config(JelkAIProvider::openAI, "/billing"), "k"), "ok");
    // The same reply was just read through another provider; a count still at 1 shows that its
    // balance was ignored.
    EXPECT_EQ(received.size(), 1U);
}

TEST_F(JelkAIClientTests, ServerSentEventsSplitAcrossChunks) {
    // The cuts fall inside a key, between a carriage return and its line feed, and inside the
    // billing object. Comment, event, id and retry lines carry no text, a line of bare JSON counts
    // like a data line, and a data line that is not JSON is skipped. Text after [DONE] is not
    // handed out.
    script(
        "/sse",
        {200,
         {{"X-Wrenmoor-Available-Usd", "4"}, {"X-Wrenmoor-Credits-Available", "4000"}},
         {": keep-alive\r\nevent: message\r\nid: 1\r\nretry: 10\r\ndata: {\"choices\":[{\"delta\":{\"con",
          "tent\":\"Hel\"}}]}\r", "\n\r\ndata:{\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n",
          "{\"choices\":[{\"delta\":{\"content\":[{\"text\":\"lo\"},{\"text\":\" wor\"}]}}]}\n",
          "data: not json\ndata: {\"choices\":[{\"text\":\"ld\"}],\"quillmoss_billing\":",
          "{\"available_usd\":3.5}}\n\ndata: [DONE]\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n"}});
    credits_->token = "t";
    std::vector<JelkAIBillingBalance> received;
    auto stream = client([&](std::optional<double> usd, std::optional<double> creditsLeft) {
                      received.push_back({usd, creditsLeft});
                  }).completeStreaming("s", "u", config(JelkAIProvider::quillmossCredits, "/sse"), {});
    // Text parts in one delta are joined without a separator, so "lo" and " wor" make "lo wor",
    // where a one-shot reply would put a line break between them. The delta with empty content
    // yields no piece.
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"Hel", "lo wor", "ld"}));
    // The body's 3.5 dollars win over the header's 4, while the header's 4000 credits stand
    // because the body names none. There is one call for the whole stream, and it must come before
    // next() reports the end, or this check would race with the worker.
    EXPECT_EQ(received, (std::vector<JelkAIBillingBalance>{{3.5, 4000}}));

    const SeenAIRequest request = seen().back();
    EXPECT_EQ(request.headers.find("Accept")->second, "text/event-stream");
    EXPECT_EQ(json::parse(request.body)["stream"], true);
    EXPECT_EQ(http_->idleLimitsSeen.back(), 180s);
}

TEST_F(JelkAIClientTests, NewlineDelimitedJsonFromOllamaEndsAtDone) {
    // Lines in this format have no data prefix, so the one starting with "data:" is skipped, as is
    // the array [1]. A line without "done" counts as unfinished, and done true ends the stream
    // although another line follows.
    script("/ndjson", {200,
                       {},
                       {"{\"message\":{\"content\":\"Mer\"},\"done\":false}\n{\"mess",
                        "age\":{\"content\":\"haba\"}}\ndata: {\"response\":\"skipped\"}\n[1]\n",
                        "{\"response\":\" dünya\"}\r\n{\"done\":true}\n{\"response\":\"after done\"}\n"}});
    auto stream = client().completeStreaming("s", "u", config(JelkAIProvider::ollamaLocal, "/ndjson"), "key");
    // Streamed pieces keep their outer blanks, as the one before "dünya" shows, since trimming
    // would glue words together.
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"Mer", "haba", " dünya"}));
    const SeenAIRequest request = seen().back();
    // Unlike the SSE request, this one sends no Accept header, and the key passed above stays
    // unsent.
    EXPECT_EQ(request.headers.count("Accept"), 0U);
    EXPECT_EQ(request.headers.count("Authorization"), 0U);
    EXPECT_EQ(json::parse(request.body)["stream"], true);

    // The last line counts even without a line break.
    script("/tail", {200, {}, {"{\"response\":\"a\"}\n{\"response\":\"b\"}"}});
    auto tail = client().completeStreaming("s", "u", config(JelkAIProvider::ollamaLocal, "/tail"), {});
    EXPECT_EQ(drain(tail), (std::vector<std::string>{"a", "b"}));
}

TEST_F(JelkAIClientTests, StreamFailuresArriveThroughTheStream) {
    // A JSON error body of 20,000 bytes is read only to 8192 bytes: cut inside its JSON, it maps by its raw text.
    const std::string hugeMessage(20000, 'x');
    const std::string errorBody = R"({"error":{"message":")" + hugeMessage + R"("}})";
    script("/unauthorized", {401, {}, {errorBody.substr(0, 5000), errorBody.substr(5000)}});
    auto failed = client().completeStreaming("s", "u", config(JelkAIProvider::openAI, "/unauthorized"), "k");
    // The error keeps 300 characters of the body: the 21 that open the JSON and 279 of the x's. It
    // is thrown once, by the first next().
    EXPECT_EQ(failureOf<JelkAIClientError>([&] { failed.next(); }),
              JelkAIClientError::httpError(401, errorBody.substr(0, 300)));
    EXPECT_EQ(failed.next(), std::nullopt) << "a finished stream yields nothing more";

    // Even a check that needs no network is reported by next() and not by completeStreaming(), so
    // a caller has one place to handle errors.
    auto noKey = client().completeStreaming("s", "u", config(JelkAIProvider::openAI, "/x"), std::nullopt);
    EXPECT_EQ(failureOf<JelkAIClientError>([&] { noKey.next(); }), JelkAIClientError::missingAPIKey());

    // A silent server meets the idle limit (shortened here from the real three minutes).
    script("/silent", {200, {}, {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"}, true});
    // Set only now, so that the earlier requests keep their own limit. One second is far below the
    // 30 s for which the server may stay silent.
    http_->idleOverride = 1s;
    auto silent = client().completeStreaming("s", "u", config(JelkAIProvider::openAI, "/silent"), "k");
    // The piece sent before the silence still reaches the reader; the timeout surfaces on the
    // following call.
    EXPECT_EQ(silent.next(), "a");
    EXPECT_EQ(failureOf<JelkHttpError>([&] { silent.next(); }).kind, JelkHttpError::Case::timedOut);
}

TEST_F(JelkAIClientTests, StoppingAStreamEndsItQuietlyWithoutABalance) {
    // Both the header and the first event carry a balance, so a stream that reported on being
    // stopped would have something to report. The server then falls silent, so the stream cannot
    // finish by itself before cancel().
    script("/open",
           {200,
            {{"X-Wrenmoor-Available-Usd", "4"}},
            {"data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}],\"quillmoss_billing\":{\"available_usd\":3}}\n"},
            true});
    credits_->token = "t";
    // A plain int is enough, because it is read after both blocks, when the streams have waited
    // for their workers.
    int billingCalls = 0;
    const auto callback = [&](std::optional<double>, std::optional<double>) { ++billingCalls; };
    {
        auto stream =
            client(callback).completeStreaming("s", "u", config(JelkAIProvider::quillmossCredits, "/open"), {});
        EXPECT_EQ(stream.next(), "first");
        stream.cancel();
        // Stopping is no error: next() returns nothing instead of throwing.
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    {
        // Dropping the stream unread stops its worker too (the destructor waits for it).
        auto dropped =
            client(callback).completeStreaming("s", "u", config(JelkAIProvider::quillmossCredits, "/open"), {});
    }
    EXPECT_EQ(billingCalls, 0);
    EXPECT_TRUE(credits_->balances().empty());
}

// An SSE line of exactly `length` bytes (its line break not counted) carrying one content piece.
std::string sseLineOfLength(std::size_t length) {
    const std::string prefix = "data: {\"choices\":[{\"delta\":{\"content\":\"";
    const std::string suffix = "\"}}]}";
    // The prefix takes 39 bytes and the suffix 5, so a line of 1040 bytes carries 996 x's. A
    // length below 44 would wrap round in the unsigned subtraction.
    return prefix + std::string(length - prefix.size() - suffix.size(), 'x') + suffix;
}

TEST_F(JelkAIClientTests, ALineLongerThanTheLimitEndsTheStreamWithADecodingError) {
    const std::size_t limit = JelkAIClient::streamingLineLimit;
    const std::string before = "data: {\"choices\":[{\"delta\":{\"content\":\"before\"}}]}\n";
    // 64 pieces of 64 KiB make 4 MiB without a single line break, so the limit has to be applied
    // to a line that is still being gathered.
    std::vector<std::string> endless(64, std::string(64 * 1024, 'z'));
    // The good line comes first so that the reader gets one piece before the failure.
    endless.insert(endless.begin(), before);
    struct Case {
        const char* name;
        JelkAIProvider provider;
        std::vector<std::string> pieces;
        std::size_t acceptedLength; // 0: the stream fails after "before"
    };
    // A line at the limit is accepted and one byte more is refused, the line break not counted. In
    // the NDJSON case the opening takes 13 bytes and the closing 2, so limit + 1 - 15 y's give a
    // line of limit + 1 bytes. The split case cuts at byte 5000, so the length must be added up
    // over chunks.
    const std::vector<Case> cases = {
        {"SSE line at the limit", JelkAIProvider::openAI, {before, sseLineOfLength(limit) + "\n"}, limit},
        {"SSE line one past the limit, split over chunks",
         JelkAIProvider::openAI,
         {before, sseLineOfLength(limit + 1).substr(0, 5000), sseLineOfLength(limit + 1).substr(5000) + "\n"},
         0},
        {"NDJSON line one past the limit",
         JelkAIProvider::ollamaLocal,
         {"{\"response\":\"before\"}\n", "{\"response\":\"" + std::string(limit + 1 - 15, 'y') + "\"}\n"},
         0},
        {"a line that never ends", JelkAIProvider::openAI, endless, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script("/long", {200, {}, c.pieces});
        auto stream = client().completeStreaming("s", "u", config(c.provider, "/long"), "k");
        EXPECT_EQ(stream.next(), "before");
        if (c.acceptedLength > 0) {
            // The x's are what remains of the line without its prefix and the closing 5 bytes; the
            // position of the first x gives the prefix length, 39.
            EXPECT_EQ(stream.next()->size(), c.acceptedLength - sseLineOfLength(limit).find('x') - 5);
            EXPECT_EQ(stream.next(), std::nullopt);
            continue;
        }
        // The error comes once and then the stream is over; no part of the overlong line is handed
        // out as text.
        EXPECT_THROW(stream.next(), JelkDecodingError);
        EXPECT_EQ(stream.next(), std::nullopt);
    }
}

// A session that plays a long SSE reply straight into the stream's receiver, counting what the receiver took.
class FloodingSession : public JelkHttpClient {
public:
    FloodingSession(std::string line, int count) : line_(std::move(line)), count_(count) {}
    // Grows after the receiver has accepted a line, so a line held back inside onData is not in it
    // yet. Atomic because the worker adds to it while the test thread reads.
    mutable std::atomic<std::size_t> delivered{0};
    // Set once the feeding loop is left, whether the reply was played out or stopped.
    mutable std::atomic<bool> ended{false};

    JelkHttpResponse stream(const JelkHttpRequest&, const JelkHttpStreamHandlers& handlers) const override {
        JelkHttpResponse response;
        response.statusCode = 200;
        // The response goes out before the data, in the order in which a real reply brings its
        // head and its body.
        handlers.onResponse(response);
        for (int i = 0; i < count_; ++i) {
            // This call may block for as long as the reader is slow. False means that the receiver
            // wants no more, and the rest is not played.
            if (!handlers.onData(line_)) {
                response.stoppedByReceiver = true;
                break;
            }
            delivered += line_.size();
        }
        ended = true;
        return response;
    }

private:
    std::string line_;
    int count_;
};

TEST_F(JelkAIClientTests, ASlowReaderHoldsTheStreamBackInsteadOfGrowingItsBuffer) {
    // Each line yields one piece of 996 x's, so the pieces read can be compared with the number of
    // lines.
    const std::string line = sseLineOfLength(1040) + "\n";
    const int count = 20000; // about 20 MB of reply
    const auto flood = std::make_shared<FloodingSession>(line, count);
    JelkAIClient subject(flood, credits_, nullptr);
    auto stream = subject.completeStreaming("s", "u", config(JelkAIProvider::openAI, "/flood"), "k");
    // The first piece proves that the worker is running; from here nothing is read until the
    // checks on the held-back amount are done.
    ASSERT_TRUE(stream.next().has_value());
    // The worker fills the buffer to its limit; then it is held back (plus the piece in hand), far short of the whole
    // reply.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return flood->delivered.load() >= JelkAIClient::streamingQueueLimitBytes; }));
    // The count is of whole lines, 1041 bytes for 996 of text, and includes the piece already
    // read, so it may pass the limit itself. Twice the limit still tells a held worker from one
    // that runs on.
    EXPECT_LT(flood->delivered.load(), 2 * JelkAIClient::streamingQueueLimitBytes);

    // Starts at 1 for the piece taken above.
    std::size_t pieces = 1;
    while (stream.next()) {
        ++pieces;
    }
    EXPECT_EQ(pieces, static_cast<std::size_t>(count)) << "back-pressure loses nothing";

    // A reader that gives up while the worker waits for room ends the stream at once.
    const auto second = std::make_shared<FloodingSession>(line, count);
    JelkAIClient other(second, credits_, nullptr);
    {
        // This stream is destroyed at the end of the block while its worker waits for room, so the
        // wait must end on a stop as well as on free room. The test's own pointer to the session
        // keeps the counters readable afterwards.
        auto abandoned = other.completeStreaming("s", "u", config(JelkAIProvider::openAI, "/flood"), "k");
        ASSERT_TRUE(abandoned.next().has_value());
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return second->delivered.load() >= JelkAIClient::streamingQueueLimitBytes; }));
    }
    // The worker stops where it waited instead of reading the rest of the reply.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return second->ended.load(); })) << "the worker went on waiting for room";
    EXPECT_LT(second->delivered.load(), 2 * JelkAIClient::streamingQueueLimitBytes);
}

TEST_F(JelkAIClientTests, AOneShotReplyPastItsLimitFailsAsTooLarge) {
    // Blanks alone hold no JSON and would give emptyResponse if they were read to the end, so the
    // other error shows that the size check came first.
    script("/huge", {200, {}, {std::string(JelkAIClient::oneShotReplyLimit + 1, ' ')}});
    EXPECT_EQ(failureOf<JelkHttpError>([&] {
                  client().complete("s", "u", config(JelkAIProvider::ollamaLocal, "/huge"), {});
              }).kind,
              JelkHttpError::Case::responseTooLarge);
}

TEST_F(JelkAIClientTests, LocalChatWithAKeyNeverReachesTheEnvironmentsProxy) {
    TestSupport::LoopbackHttpServer proxy;
    // Raised on the proxy server's threads and read by the test, hence atomic.
    std::atomic<int> proxied{0};
    proxy.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        // A request that went astray would fail with 502 as well as be counted.
        response.status = 502;
    });
    // Started before its address goes into the environment, which SetUp had cleared.
    proxy.start();
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("all_proxy", proxy.url().c_str(), 1);
    script("/local", {200, {}, {openAIReply}});
    EXPECT_EQ(client().complete("s", "u", config(JelkAIProvider::openAI, "/local"), "sk-secret"), "hi");
    script("/ndjson", {200, {}, {"{\"response\":\"streamed\"}\n{\"done\":true}\n"}});
    auto stream = client().completeStreaming("s", "u", config(JelkAIProvider::ollamaLocal, "/ndjson"), {});
    EXPECT_EQ(drain(stream), std::vector<std::string>{"streamed"});
    // The variables belong to the whole process, so they are cleared before later tests run.
    TestSupport::clearProxyEnvironment();
    EXPECT_EQ(proxied.load(), 0);
}

} // namespace
