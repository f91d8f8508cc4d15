// A blocked-connection notification reaches the desktop's notification server: here a fake
// org.freedesktop.Notifications on a private session bus.

#include "StudioTestSupport.h"
#include "TestSupport/PrivateBus.h"

#include <atomic>
#include <systemd/sd-bus.h>
#include <thread>

namespace {

// Stands in for the desktop's notification service and checks what really arrives over D-Bus. The
// fake server claims the well-known name and answers calls on its own thread; each call becomes a
// Received, stored under a mutex, and the test thread reads copies. The private bus must exist
// before the server, and the server must be ready before anything is posted. A call is stored
// before it is answered, so a poster that has its answer can look at the list at once.
struct Received {
    std::string appName;
    std::string summary;
    std::string body;
    std::string requestID;
};

// The bus connection is used by one thread at a time: the constructor before the worker starts,
// the worker while it runs, and the destructor after the join.
class FakeNotificationServer {
public:
    // The parameter is not read; it makes the caller create the private bus first, since
    // sd_bus_open_user takes no address and connects to the bus the environment names.
    explicit FakeNotificationServer(const TestSupport::PrivateSessionBus&) {
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return;
        }
        // Static because sd-bus keeps a pointer to the table instead of copying it.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::notify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        // The object is registered before the name is requested, so whoever sees the name finds
        // Notify behind it. If either fails, ready_ stays false and no thread starts.
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                     vtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                const int r = sd_bus_process(bus_, nullptr);
                // A positive result means something was handled and more may be queued, so
                // processing goes on before any waiting.
                if (r > 0) {
                    continue;
                }
                // The wait is in microseconds: at most 0.1 s passes before stop_ is looked at
                // again, which bounds how long the destructor waits.
                sd_bus_wait(bus_, 100'000);
            }
        });
    }
    ~FakeNotificationServer() {
        stop_ = true;
        // After a failed setup there is no thread, and joining one that was never started would
        // throw.
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }
    std::vector<Received> received() {
        std::lock_guard guard(mutex_);
        return received_;
    }

private:
    // Reads the arguments in the order of the signature "susssasa{sv}i": five plain values, the
    // actions, which are skipped, then the hints. The final timeout is left unread.
    static int notify(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeNotificationServer*>(userdata);
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        Received entry;
        if (sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body) < 0 ||
            sd_bus_message_skip(message, "as") < 0 || sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
            return -EINVAL;
        }
        // The pointers read above belong to the message, so the texts are copied into strings that
        // outlive it.
        entry = {app, summary, body, ""};
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            if (std::string(key) == "x-quillmoss-request-id") {
                const char* value = nullptr;
                sd_bus_message_read(message, "v", "s", &value);
                entry.requestID = value;
            } else {
                // A value that is not wanted must still be consumed, as sd-bus refuses to leave a
                // container that has unread content.
                sd_bus_message_skip(message, "v");
            }
            sd_bus_message_exit_container(message);
        }
        {
            std::lock_guard guard(self->mutex_);
            self->received_.push_back(entry);
        }
        // Sent after the entry is stored and the lock released. The 7 is the notification id that
        // post() hands back, checked at the end of the test.
        return sd_bus_reply_method_return(message, "u", 7u);
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

TEST_F(StudioTest, BlockedNotificationReachesTheDesktopNotificationServer) {
    TestSupport::PrivateSessionBus session;
    ASSERT_TRUE(session.running());
    FakeNotificationServer server(session);
    ASSERT_TRUE(server.ready());

    // The view model's real poster, on the fixture's queues.
    makeFixture({.policy = {}, .auditEvents = {}, .adjust = [](BrixStudioEnvironment& environment) {
                     environment.notificationPoster = std::make_shared<BrixFreedesktopNotificationPoster>();
                 }});
    fixture().captureFlows({flow({.pid = 12,
                                  .displayName = "Mail",
                                  .host = "",
                                  .remoteIP = "10.0.0.5",
                                  .verdict = ConnectionVerdict::denied(std::nullopt, "Block Mail"),
                                  .threatCategory = TelemetryThreatCategory::analytics})});
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].appName, "Harbrix");
    EXPECT_EQ(received[0].summary, "Harbrix · Blocked Connection");
    EXPECT_EQ(received[0].body, "Mail → 10.0.0.5:443 (Block Mail)");
    // rfind with position 0 tests for a prefix; what follows differs from one notification to the
    // next.
    EXPECT_EQ(received[0].requestID.rfind("harbrix.block.", 0), 0u);

    // Bodies are markup to the server, and names are outside text: they arrive escaped and cut.
    struct Case {
        const char* name;
        std::string title;
        std::string body;
        std::string summarySent;
        std::string bodySent;
    };
    const std::string longName(10000, 'x');
    // Markup is escaped in the body only, while invisible and direction-changing characters are
    // spelled out in both texts. The limit is 200 characters: 10,000 become 199 and an ellipsis,
    // and exactly 200 stay whole.
    const Case cases[] = {
        {"markup", "<b>t</b>", "<b>evil</b><img src=x> & co", "<b>t</b>",
         "&lt;b&gt;evil&lt;/b&gt;&lt;img src=x&gt; &amp; co"},
        {"an override and zero-width characters", "a\u202Eb", "fire\u200Bfox\u2028\u202Eexe.txt", "a\\u{202E}b",
         "fire\\u{200B}fox\\u{2028}\\u{202E}exe.txt"},
        {"10,000 characters", longName, longName, std::string(199, 'x') + "…", std::string(199, 'x') + "…"},
        {"200 characters stay whole", std::string(200, 'x'), std::string(200, 'y'), std::string(200, 'x'),
         std::string(200, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's list keeps growing over the rows, so each row checks for one more entry and
        // looks at the last.
        const std::size_t before = server.received().size();
        ASSERT_TRUE(JelkUserNotifications::post({"id", c.title, c.body, "Harbrix"}).has_value());
        const auto all = server.received();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().summary, c.summarySent);
        EXPECT_EQ(all.back().body, c.bodySent);
    }

    // No server on the bus: the request is dropped, not an error.
    EXPECT_EQ(JelkUserNotifications::post({"id", "t", "b", "Harbrix"}).value_or(0), 7u);
}

} // namespace
