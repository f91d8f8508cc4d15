/*
 * Exercises feedback submission from both ends: the helpers that build multipart bytes and
 * clipboard screenshots, and the full submit() call against a loopback HTTP server or a client
 * that records its request. Submission tests start from one valid form, change what the case is
 * about, and compare either the receipt or the thrown JelkFeedbackError. Server handlers run on
 * other threads than the test, so what they record is guarded by a mutex or held in an atomic.
 * Routes are registered before a server starts, and a handler that waits is released before its
 * test ends.
 */
#include "JelkKit/Cloud/JelkFeedbackSubmission.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/TemporaryHome.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

JelkFeedbackScreenshot shot(std::string name, std::string data, std::string type = "image/png") {
    JelkFeedbackScreenshot screenshot;
    screenshot.filename = std::move(name);
    screenshot.mimeType = std::move(type);
    screenshot.data = std::move(data);
    return screenshot;
}

// Passes the checks as it stands, so a case that spoils one field fails for that field alone.
// Email, sender name, subject and message are padded with blanks or newlines, and the posting
// tests expect them back trimmed.
JelkFeedbackForm goodForm(std::string baseURL) {
    JelkFeedbackForm form;
    form.appName = "Harbrix";
    form.version.shortVersion = "1.2.0";
    form.kind = JelkFeedbackKind::bug;
    form.email = "  a@b.co \n";
    form.senderName = " Ada ";
    form.subject = "  Tray icon  ";
    form.message = "  The tray icon does not update.\n";
    form.language = JelkLanguage::en;
    form.baseURL = std::move(baseURL);
    return form;
}

// What the loopback endpoint received.
struct Received {
    // The handler writes the fields below on a server thread and the test reads them, so both
    // sides hold this lock.
    std::mutex mutex;
    std::string body;
    std::string contentType;
    std::string userAgent;
    std::string accept;
    std::map<std::string, std::string> fields;
    std::vector<std::string> fileNames;
};

// The handler copies status and reply but refers to received, which has to stay alive while a
// request can arrive. The route is added before start() so that the first request already finds
// it.
void serve(TestSupport::LoopbackHttpServer& endpoint, Received& received, int status, std::string reply) {
    endpoint.server().Post("/api/v1/feedback",
                           [&received, status, reply](const httplib::Request& request, httplib::Response& response) {
                               std::lock_guard lock(received.mutex);
                               received.body = request.body;
                               received.contentType = request.get_header_value("Content-Type");
                               received.userAgent = request.get_header_value("User-Agent");
                               received.accept = request.get_header_value("Accept");
                               for (const auto& [name, file] : request.files) {
                                   // httplib keeps plain fields and uploads in one collection; a
                                   // file name is what tells them apart.
                                   if (file.filename.empty()) {
                                       received.fields[name] = file.content;
                                   } else {
                                       received.fileNames.push_back(file.filename);
                                   }
                               }
                               response.status = status;
                               response.set_content(reply, "application/json");
                           });
    endpoint.start();
}

} // namespace

// A fixed boundary allows an exact comparison, so part order, header spelling and line endings are
// all pinned. The input carries three rules: a field with an empty value yields no part, quotes
// and line breaks are dropped from a file name, and a line break inside a field's value stays as
// it is.
TEST(JelkFeedbackSubmission, BodyIsWrittenByteForByte) {
    const std::vector<std::pair<std::string, std::string>> fields{
        {"type", "bug"}, {"program_slug", ""}, {"email", "a@b.co"}, {"message", "Line one\r\nline two"}};
    // The data holds a zero byte, so the length 6 is given explicitly; built from the literal
    // alone, the string would end after four bytes.
    const std::vector<JelkFeedbackScreenshot> screenshots{shot("shot \"one\"\r\n.png", std::string("\x89PNG\0\x01", 6)),
                                                          shot("two.jpg", "JFIF", "image/jpeg")};
    const std::string expected = std::string("--B\r\n"
                                             "Content-Disposition: form-data; name=\"type\"\r\n"
                                             "\r\n"
                                             "bug\r\n"
                                             "--B\r\n"
                                             "Content-Disposition: form-data; name=\"email\"\r\n"
                                             "\r\n"
                                             "a@b.co\r\n"
                                             "--B\r\n"
                                             "Content-Disposition: form-data; name=\"message\"\r\n"
                                             "\r\n"
                                             "Line one\r\nline two\r\n"
                                             "--B\r\n"
                                             "Content-Disposition: form-data; name=\"screenshots[]\"; "
                                             "filename=\"shot one.png\"\r\n"
                                             "Content-Type: image/png\r\n"
                                             "\r\n") +
                                 std::string("\x89PNG\0\x01", 6) +
                                 "\r\n"
                                 "--B\r\n"
                                 "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"two.jpg\"\r\n"
                                 "Content-Type: image/jpeg\r\n"
                                 "\r\n"
                                 "JFIF\r\n"
                                 "--B--\r\n";
    EXPECT_EQ(JelkFeedbackService::buildMultipartBody("B", fields, screenshots), expected);
    EXPECT_EQ(JelkFeedbackService::buildMultipartBody("B", {}, {}), "--B--\r\n");

    const std::string boundary = JelkFeedbackService::makeBoundary(fields, screenshots);
    EXPECT_TRUE(boundary.starts_with("JelkFeedback-"));
    EXPECT_EQ(boundary.size(), std::string("JelkFeedback-").size() + 36);
    // The search starts behind the prefix, because "JelkFeedback-" itself contains lower-case
    // letters between a and f and would match.
    EXPECT_EQ(boundary.find_first_of("abcdef", std::string("JelkFeedback-").size()), std::string::npos)
        << "upper-case UUID";
}

// Two cases break two rules at once and so fix the order: the email is checked before the message
// length, and the number of screenshots before their size.
TEST(JelkFeedbackSubmission, ChecksRunInOrderWithTheirTexts) {
    TestSupport::TemporaryHome home;
    struct Case {
        const char* title;
        std::function<void(JelkFeedbackForm&)> change;
        JelkFeedbackError::Case expected;
        const char* english;
        const char* turkish;
    };
    const std::string big(JelkFeedbackService::maxScreenshotBytes + 1, 'x');
    // Lengths are taken after trimming and in characters, not bytes. " a@b. " leaves four
    // characters and is refused as an address. "   123456789  " leaves nine, one short of the ten
    // required. The emoji takes four bytes, so its message is 12 bytes long but nine characters,
    // and counting bytes would let it through.
    const Case cases[] = {
        {"four characters", [](auto& f) { f.email = " a@b. "; }, JelkFeedbackError::Case::invalidEmail,
         "Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin."},
        {"no dot, and a short message too",
         [](auto& f) {
             f.email = "ada@home";
             f.message = "short";
         },
         JelkFeedbackError::Case::invalidEmail, "Please enter a valid email address.",
         "Lütfen geçerli bir e-posta adresi girin."},
        {"nine characters between blanks", [](auto& f) { f.message = "   123456789  "; },
         JelkFeedbackError::Case::messageTooShort, "Please write a bit more detail (at least 10 characters).",
         "Lütfen en az 10 karakterlik kısa bir açıklama yazın."},
        {"an emoji counts once", [](auto& f) { f.message = "12345678\xF0\x9F\x91\x8D"; },
         JelkFeedbackError::Case::messageTooShort, "Please write a bit more detail (at least 10 characters).",
         "Lütfen en az 10 karakterlik kısa bir açıklama yazın."},
        {"six screenshots, one too large",
         [&](auto& f) {
             // Five are allowed. The sixth breaks the count and, being oversized, the size rule
             // too; the count is what gets reported.
             f.screenshots.assign(5, shot("a.png", "x"));
             f.screenshots.push_back(shot("big.png", big));
         },
         JelkFeedbackError::Case::tooManyScreenshots, "You can attach up to 5 screenshots.",
         "En fazla 5 ekran görüntüsü ekleyebilirsiniz."},
        {"one byte over the size", [&](auto& f) { f.screenshots = {shot("big.png", big)}; },
         JelkFeedbackError::Case::screenshotTooLarge, "Each screenshot must be smaller than 5 MB.",
         "Her ekran görüntüsü en fazla 5 MB olabilir."},
        {"plain http to another computer", [](auto& f) { f.baseURL = "http://feedback.example"; },
         JelkFeedbackError::Case::invalidEndpoint, "Feedback server address could not be resolved.",
         "Geri bildirim sunucu adresi çözümlenemedi."},
        {"no address at all", [](auto& f) { f.baseURL = "not a url"; }, JelkFeedbackError::Case::invalidEndpoint,
         "Feedback server address could not be resolved.", "Geri bildirim sunucu adresi çözümlenemedi."},
    };
    const JelkHttpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Plain http is accepted for a loopback address, so the unchanged form passes the endpoint
        // check. A form that slipped past the checks would end in a different error or in none,
        // and either fails the case.
        JelkFeedbackForm form = goodForm("http://127.0.0.1:9");
        c.change(form);
        try {
            JelkFeedbackService::submit(form, client);
            ADD_FAILURE() << "no error";
        } catch (const JelkFeedbackError& error) {
            EXPECT_EQ(error.kind, c.expected);
            EXPECT_EQ(error.englishDescription(), c.english);
            EXPECT_EQ(error.turkishDescription(), c.turkish);
        }
    }
}

TEST(JelkFeedbackSubmission, PostsTheFormAndReadsTheReceipt) {
    TestSupport::TemporaryHome home;
    TestSupport::clearProxyEnvironment();
    struct Case {
        const char* title;
        int status;
        std::string reply;
        std::optional<JelkFeedbackReceipt> receipt;
        std::string rejection;
    };
    // A key that is missing or of the wrong type falls back to a default, while an empty text that
    // is present is kept. The default count is the number of screenshots sent, here 2: neither 1.5
    // nor "1" is an integer, so both give 2, whereas a plain 1 is believed although two were sent.
    // A rejection without a usable message is described by its status.
    const Case cases[] = {
        {"every field", 201, R"({"reference_code": "FB-42", "attachments_count": 1, "message": "Got it"})",
         JelkFeedbackReceipt{"FB-42", 1, "Got it"}, ""},
        {"empty texts are kept", 200, R"({"reference_code": "", "message": ""})", JelkFeedbackReceipt{"", 2, ""}, ""},
        {"an empty body", 200, "", JelkFeedbackReceipt{"JELK-FB-OK", 2, "Teşekkürler! Geri bildiriminiz bize ulaştı."},
         ""},
        {"a fractional count", 200, R"({"attachments_count": 1.5})",
         JelkFeedbackReceipt{"JELK-FB-OK", 2, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
        {"a count as text", 200, R"({"attachments_count": "1"})",
         JelkFeedbackReceipt{"JELK-FB-OK", 2, "Teşekkürler! Geri bildiriminiz bize ulaştı."}, ""},
        {"rejected with a message", 422, R"({"message": "Email is blocked <b>"})", std::nullopt,
         "Email is blocked <b>"},
        {"rejected with an empty message", 422, R"({"message": ""})", std::nullopt, "HTTP 422"},
        {"a server error that is not JSON", 500, "<html>oops</html>", std::nullopt, "HTTP 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new server and record for each case, so that fields left from one request cannot
        // satisfy the checks of the next.
        TestSupport::LoopbackHttpServer endpoint;
        Received received;
        serve(endpoint, received, c.status, c.reply);
        // This base URL ends in a slash and the handler is bound to exactly /api/v1/feedback, so
        // the two must be joined without doubling the slash.
        JelkFeedbackForm form = goodForm(endpoint.url("/"));
        form.language = JelkLanguage::tr;
        form.subject = " ok! ";
        form.screenshots = {shot("a\"b.png", "PNG1"), shot("c.png", "PNG2")};
        const JelkHttpClient client;
        if (c.receipt) {
            EXPECT_EQ(JelkFeedbackService::submit(form, client), *c.receipt);
        } else {
            try {
                JelkFeedbackService::submit(form, client);
                ADD_FAILURE() << "no error";
            } catch (const JelkFeedbackError& error) {
                EXPECT_EQ(error.kind, JelkFeedbackError::Case::serverRejected);
                // The server's own text is passed on unchanged, markup characters included,
                // whichever language is asked for.
                EXPECT_EQ(error.englishDescription(), c.rejection);
                EXPECT_EQ(error.turkishDescription(), c.rejection);
            }
        }
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.contentType.starts_with("multipart/form-data; boundary=JelkFeedback-"));
        EXPECT_EQ(received.accept, "application/json");
        EXPECT_EQ(received.userAgent, "Quillmoss/Harbrix JelkKit");
        EXPECT_EQ(received.fields["type"], "bug");
        EXPECT_EQ(received.fields["program_slug"], "harbrix");
        EXPECT_EQ(received.fields["email"], "a@b.co");
        EXPECT_EQ(received.fields["sender_name"], "Ada");
        EXPECT_EQ(received.fields["subject"], "ok!") << "three characters are kept";
        EXPECT_EQ(received.fields["message"], "The tray icon does not update.");
        EXPECT_EQ(received.fields["app_version"], "1.2.0");
        EXPECT_EQ(received.fields["locale"], "tr");
        EXPECT_EQ(received.fields["source"], "desktop_app");
        EXPECT_EQ(received.fields["os_info"], JelkFeedbackService::currentOSDescription());
        EXPECT_EQ(received.fileNames, (std::vector<std::string>{"ab.png", "c.png"}));
    }
}

// Keeps the request it is given and answers 200 with an empty object, without a network.
class RecordingClient final : public JelkHttpClient {
public:
    // Replaces the virtual call that submit() makes, so the finished request can be compared byte
    // for byte. It is const, which is why sent is mutable, and each call overwrites the request
    // before it.
    JelkHttpResponse send(const JelkHttpRequest& request) const override {
        sent = request;
        JelkHttpResponse response;
        response.statusCode = 200;
        response.body = "{}";
        return response;
    }
    mutable JelkHttpRequest sent;
};

// For a new app the slug is the fixed text new_app and the app's name moves to program_name. A
// subject of two characters after trimming is too short and is replaced by one made from the app
// name. A sender name of blanks trims to nothing and is left out, like the empty version.
TEST(JelkFeedbackSubmission, SubjectFallbackNewAppAndEmptyFieldsLeftOut) {
    TestSupport::TemporaryHome home;
    JelkFeedbackForm form = goodForm("https://feedback.example/");
    form.kind = JelkFeedbackKind::newApp;
    form.subject = " ab ";
    form.senderName = "  ";
    form.version.shortVersion = "";
    const RecordingClient client;
    // The reply {} holds no count, so the number of attached screenshots is used, which is zero
    // here.
    EXPECT_EQ(JelkFeedbackService::submit(form, client).attachmentsCount, 0);

    const std::string& body = client.sent.body;
    EXPECT_EQ(client.sent.url, "https://feedback.example/api/v1/feedback");
    EXPECT_EQ(client.sent.method, "POST");
    // The boundary is generated for the request, so it has to be read back from it. This relies on
    // Content-Type being the first header in the list.
    const std::string boundary =
        client.sent.headers.at(0).second.substr(std::string("multipart/form-data; boundary=").size());
    const auto part = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // Comparing the whole body also proves absence: one unexpected part anywhere would break the
    // match.
    const std::string expected = part("type", "new_app") + part("program_slug", "new_app") +
                                 part("program_name", "Harbrix") + part("email", "a@b.co") +
                                 part("subject", "Harbrix \u2014 New App Idea") +
                                 part("message", "The tray icon does not update.") +
                                 part("os_info", JelkFeedbackService::currentOSDescription()) + part("locale", "en") +
                                 part("source", "desktop_app") + "--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected) << "no sender name, no version; the rest in the table's order";
}

TEST(JelkFeedbackSubmission, NetworkFailuresNameTheHostUsed) {
    TestSupport::TemporaryHome home;
    TestSupport::clearProxyEnvironment();
    const JelkHttpClient client;

    JelkFeedbackForm refused = goodForm("http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()));
    try {
        JelkFeedbackService::submit(refused, client);
        ADD_FAILURE() << "no error";
    } catch (const JelkFeedbackError& error) {
        EXPECT_EQ(error.kind, JelkFeedbackError::Case::networkFailure);
        EXPECT_TRUE(error.englishDescription().starts_with("Could not reach 127.0.0.1 ("))
            << error.englishDescription();
    }

    // The server answers only once the test lets it (or after 30 s): an answer means the time limit did not end the
    // wait.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    TestSupport::LoopbackHttpServer slow;
    // The handler refers to the mutex, condition and flag; they are declared before the server and
    // so outlive it.
    slow.server().Post("/api/v1/feedback", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(gate);
        opened.wait_for(lock, 30s, [&] { return open; });
        response.set_content("{}", "application/json");
    });
    slow.start();
    try {
        // The limit of 200 ms is far below the handler's 30 s, so a network failure here comes
        // from the client giving up.
        JelkFeedbackService::submit(goodForm(slow.url()), client, 200ms);
        ADD_FAILURE() << "no error: the time limit did not end the wait";
    } catch (const JelkFeedbackError& error) {
        EXPECT_EQ(error.kind, JelkFeedbackError::Case::networkFailure);
    }
    {
        // The flag is set under the lock the handler waits with. Without this release the handler
        // would keep its thread busy for the rest of its 30 s.
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
}

TEST(JelkFeedbackSubmission, ClipboardScreenshotsAreNamedBySecond) {
    // The time lies 999 ms past a whole second: the name must contain 1700000000, so it is cut to
    // seconds, not rounded up.
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999));
    const auto first = JelkFeedbackService::screenshotFromPNG("PNG", now);
    const auto second = JelkFeedbackService::screenshotFromPNG("PNG", now);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename, "clipboard-1700000000.png");
    EXPECT_EQ(first->mimeType, "image/png");
    // Two screenshots taken within one second share a file name, so the id is what tells them
    // apart.
    EXPECT_EQ(first->filename, second->filename);
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(JelkFeedbackService::screenshotFromPNG("", now));
    EXPECT_EQ(first->formattedSize(), "3 B");
}

// The reply has no end of its own: the provider does not call done() and keeps writing while the
// client reads. The size cap and the 20 s limit can both end the call with networkFailure, so the
// text is searched for "too large" to tell which one did.
TEST(JelkFeedbackSubmission, AnEndlessReplyIsCutAtTheCap) {
    TestSupport::TemporaryHome home;
    TestSupport::clearProxyEnvironment();
    const JelkHttpClient client;
    TestSupport::LoopbackHttpServer endless;
    std::atomic<std::size_t> served{0};
    endless.server().Post("/api/v1/feedback", [&served](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [&served](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, ' ');
            served += block.size();
            return sink.write(block.data(), block.size());
        });
    });
    endless.start();
    try {
        JelkFeedbackService::submit(goodForm(endless.url()), client, 20s);
        ADD_FAILURE() << "no error";
    } catch (const JelkFeedbackError& error) {
        EXPECT_EQ(error.kind, JelkFeedbackError::Case::networkFailure);
        EXPECT_NE(error.englishDescription().find("too large"), std::string::npos) << error.englishDescription();
    }
    // The bound has to be looser than the cap itself, because blocks that only reached the socket
    // buffers are counted as served too.
    EXPECT_LT(served.load(), 64u * 1024 * 1024) << "the reply stopped being read at the cap";
}
