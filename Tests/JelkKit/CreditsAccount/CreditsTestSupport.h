#pragma once

#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsAccountManager.h"
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsTask.h"
#include "JelkKit/Cloud/JelkURLOpener.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace CreditsTest {

// Open descriptors of this process.
inline int openDescriptorCount() {
    // The descriptor that reads the directory is itself listed, so the result is one too high.
    // Compare two calls with each other rather than with a fixed number.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Names of the files in a folder (temporary files included).
inline std::vector<std::string> fileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The names are sorted because directory order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
// with st_mode 0100600 gives 0600. A path that cannot be examined gives 0.
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct RecordedRequest {
    std::string method;
    std::string target; // as sent, not decoded
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
    // A missing header and an empty one both give an empty string; `has` tells them apart. The
    // lookup is exact, so pass the name in lower case.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// A credits gateway on 127.0.0.1: replies by "METHOD /path" (the path decoded), 404 for anything else; records
// every request.
class FakeGateway {
public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::map<std::string, std::string> headers;
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    FakeGateway() {
        TestSupport::clearProxyEnvironment();
        auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            RecordedRequest recorded{request.method, request.target, request.body, {}};
            for (const auto& [name, value] : request.headers) {
                // When a header name occurs more than once, the last value replaces the earlier
                // ones.
                recorded.headers[jelkASCIILowercased(name)] = value;
            }
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                // The request is recorded before its route is looked up, so requests answered with
                // 404 count as well.
                requests_.push_back(recorded);
                // Routes match the decoded path without its query, while the record keeps the raw
                // target. A GET for /a%20b?x=1 uses the route "GET /a b" and is recorded as
                // "/a%20b?x=1".
                const auto it = routes_.find(request.method + " " + request.path);
                if (it != routes_.end()) {
                    handler = it->second;
                }
            }
            // Runs on a copy of the handler after the lock is released. The mutex is not
            // recursive, so a handler that called `on` or `requests` under the lock would block
            // forever.
            const Reply reply = handler ? handler(recorded) : Reply{404, "not found", {}};
            response.status = reply.status;
            for (const auto& [name, value] : reply.headers) {
                response.set_header(name, value);
            }
            response.set_content(reply.body, "application/json");
        };
        server_.server().Get(".*", handle);
        server_.server().Post(".*", handle);
        server_.server().Put(".*", handle);
        server_.server().Delete(".*", handle);
        server_.start();
    }

    // Registering a route again replaces its handler, which lets a test change an answer between
    // requests.
    void on(const std::string& route, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[route] = std::move(handler);
    }
    void on(const std::string& route, int status, std::string body) {
        on(route, [status, body](const RecordedRequest&) { return Reply{status, body, {}}; });
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Compares the beginning of the raw target, so the prefix "/a" also counts "/ab" and "/a?x=1".
    std::size_t count(const std::string& method, const std::string& targetPrefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) {
            return r.method == method && r.target.rfind(targetPrefix, 0) == 0;
        }));
    }
    // Forgets the recorded requests but keeps the routes, so a test can count afresh from here.
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }
    std::string url() const { return server_.url(); }
    TestSupport::LoopbackHttpServer& server() { return server_; }

private:
    TestSupport::LoopbackHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

// Records the addresses it is asked to open; opens nothing.
class RecordingOpener final : public JelkURLOpening {
public:
    bool open(const std::string& url) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            // The hook is copied under the lock and called after it, so it may call `opened` and
            // already finds this address there.
            hook = onOpen;
        }
        if (hook) {
            hook(url);
        }
        return true;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Runs on the opening thread (for the browser sign-in: the store's worker).
    std::function<void(const std::string&)> onOpen;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// Virtual time: sleeping moves the clock on at once and records the sleep. With `holdSleeps` set, a sleep waits
// until it is cancelled (or the hold is released) instead.
class FakeClock final : public JelkCreditsClock {
public:
    explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000))) : now_(start) {}

    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Returns true when cancelled and false when the sleep ran its course. Two sleeps of 30 and 60
    // seconds move the clock on by 90 seconds and leave both durations in sleeps_, without real
    // waiting. A sleep found cancelled before that point neither moves the clock nor is recorded.
    bool sleep(std::chrono::seconds duration, const JelkCreditsCancellation& cancellation) const override {
        {
            std::unique_lock lock(mutex_);
            ++sleepsStarted_;
            changed_.notify_all();
            while (holdSleeps_ && !cancellation.isCancelled()) {
                // Cancelling does not signal this condition variable, so the wait wakes every 5
                // milliseconds to look at the cancellation itself.
                changed_.wait_for(lock, std::chrono::milliseconds(5));
            }
            if (cancellation.isCancelled()) {
                return true;
            }
            sleeps_.push_back(duration);
            now_ += duration;
        }
        return cancellation.isCancelled();
    }
    // Moves the clock without ending a held sleep, which waits for cancellation or release and not
    // for a time.
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // Releasing the hold lets waiting sleeps finish as usual: each then records its duration and
    // moves the clock on.
    void setHoldSleeps(bool hold) {
        std::lock_guard lock(mutex_);
        holdSleeps_ = hold;
        changed_.notify_all();
    }
    // Counts sleeps on entry, including held and cancelled ones, so a test can wait until a sleep
    // has begun before it cancels.
    int sleepsStarted() const {
        std::lock_guard lock(mutex_);
        return sleepsStarted_;
    }
    std::vector<std::chrono::seconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // The clock's `sleep` is const yet has to move the time and keep records, hence the mutable
    // members.
    mutable TimePoint now_;
    mutable std::vector<std::chrono::seconds> sleeps_;
    mutable int sleepsStarted_ = 0;
    bool holdSleeps_ = false;
};

// A browser stand-in on a raw socket: connects to the listener, sends bytes as given, reads the whole reply.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A failed connection is not reported by the constructor; check connected() before
        // expecting an answer.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() { close(); }
    // The object owns its descriptor, and a copy would close it a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a connection the listener has closed into an ignored error
    // instead of a SIGPIPE that would end the test program.
    void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Ends the sending side so the listener reads end of input, while its reply can still be
    // received.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Whether the listener has answered or closed within `milliseconds`.
    bool readable(int milliseconds) {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, milliseconds) > 0;
    }
    // Everything until the listener closes the connection (or 10 seconds pass).
    std::string readAll() {
        std::string reply;
        char buffer[4096];
        for (;;) {
            // The receive timeout applies to each call, so it starts again whenever data arrives.
            // On a timeout or error the bytes received so far are returned.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        return reply;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Marks the descriptor as closed, so the destructor does nothing after an explicit
            // close.
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The port of a "http://127.0.0.1:<port>/..." address.
inline std::uint16_t loopbackPortOf(const std::string& url) {
    const auto start = url.find("127.0.0.1:") + 10;
    return static_cast<std::uint16_t>(std::stoi(url.substr(start, url.find('/', start) - start)));
}

// What a browser does first in a one-click sign-in: asks the listener's start page. Returns the address of its
// redirect, empty when it answered otherwise; `reply` receives the whole answer.
inline std::string followStartPage(const std::string& startURL, std::string* reply = nullptr) {
    RawClient client(loopbackPortOf(startURL));
    // Searching from the host onwards skips the two slashes after the scheme.
    const auto path = startURL.find('/', startURL.find("127.0.0.1:"));
    client.send("GET " + startURL.substr(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Returns once the listener closes the connection; a listener that kept it open would hold
    // this up until the receive timeout.
    const std::string answer = client.readAll();
    if (reply != nullptr) {
        *reply = answer;
    }
    const auto at = answer.find("\r\nLocation: ");
    // Both a 302 status and a Location header, spelled exactly so, are required. `reply` is filled
    // before this check, so a test can examine a refusal too.
    if (answer.rfind("HTTP/1.1 302 ", 0) != 0 || at == std::string::npos) {
        return {};
    }
    // The search text with its leading line break is 12 characters long; the address runs from
    // there to the next line break.
    return answer.substr(at + 12, answer.find("\r\n", at + 12) - at - 12);
}

// Pumps the manual dispatcher until `done` holds; fails the test after a minute of real time.
inline bool pumpUntil(JelkManualMainThreadDispatcher& dispatcher, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        // Sleeps just when nothing was waiting, so a full queue is worked off without delay.
        if (dispatcher.pump() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// The query value of `name` in an address (percent escapes decoded).
inline std::string queryValue(const std::string& url, const std::string& name) {
    const auto question = url.find('?');
    if (question == std::string::npos) {
        return {};
    }
    std::string query = url.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        const std::string item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto equals = item.find('=');
        if (equals != std::string::npos && item.substr(0, equals) == name) {
            std::string value;
            const std::string raw = item.substr(equals + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // Requires two characters after the percent sign, so a cut-off escape such as "%4"
                // at the end is copied as it stands. A plus sign is also kept, not turned into a
                // space.
                if (raw[i] == '%' && i + 2 < raw.size()) {
                    value.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    value.push_back(raw[i]);
                }
            }
            return value;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

} // namespace CreditsTest
