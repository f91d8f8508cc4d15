/*
 * Lets tests script what a server answers and what time it is. A test sets answers with reply,
 * hands url to the code under test and then inspects requests; TestClock moves separately, through
 * advance. Server threads and the test's thread share the script and the record, so both are
 * reached under one mutex.
 */
#pragma once

#include "JelkKit/Utilities/JelkDate.h"
#include "TestSupport/LoopbackHttpServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace CatalogFixtures {

// One scripted answer of the loopback catalog service and local model servers.
struct Reply {
    int status = 200;
    std::string body;
    std::optional<std::string> etag;
    std::chrono::milliseconds delay{0};
};

// A loopback server answering GET on any path from a script per path, recording every request it gets.
class ScriptedServer {
public:
    ScriptedServer() {
        // Registered before start, so no request can arrive without a handler.
        server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                // The lock ends before the delay, so a slow answer holds up neither other requests
                // nor a test calling reply or requests. The answer is copied, so a later reply
                // can't alter it.
                std::lock_guard lock(mutex_);
                // Recorded before the delay and even when the path ends in 404, so requestCount
                // also includes unanswered requests.
                requests_.push_back({request.path, request.headers});
                const auto found = std::find_if(replies_.begin(), replies_.end(),
                                                [&](const auto& entry) { return entry.first == request.path; });
                reply = found == replies_.end() ? Reply{404, "", std::nullopt, {}} : found->second;
            }
            if (reply.delay.count() > 0) {
                std::this_thread::sleep_for(reply.delay);
            }
            response.status = reply.status;
            if (reply.etag) {
                response.set_header("ETag", *reply.etag);
            }
            // A 304 carries no body, so a scripted one is dropped; the status and ETag still go
            // out.
            if (reply.status != 304) {
                response.set_content(reply.body, "application/json");
            }
        });
        server_.start();
    }

    void reply(const std::string& path, Reply value) {
        std::lock_guard lock(mutex_);
        // The handler takes the first match, so an old entry left here would hide the new one.
        std::erase_if(replies_, [&](const auto& entry) { return entry.first == path; });
        replies_.emplace_back(path, std::move(value));
    }

    struct Seen {
        std::string path;
        httplib::Headers headers;
        // Names match in any letter case; nullopt means the header was absent, not empty.
        std::optional<std::string> header(const std::string& name) const {
            const auto found = headers.find(name);
            return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
        }
    };
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() { return requests().size(); }

    std::string url(std::string_view path = "") const { return server_.url(path); }
    void stop() { server_.stop(); }

private:
    TestSupport::LoopbackHttpServer server_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, Reply>> replies_;
    std::vector<Seen> requests_;
};

// A clock the test moves by hand.
class TestClock {
public:
    // The start must be text jelkParseISO8601 accepts, as its result is dereferenced at once.
    explicit TestClock(std::string_view start = "2026-12-13T12:00:00Z") : now_(*jelkParseISO8601(start)) {}

    jelk::TimePoint now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    std::string nowText() const { return jelkISO8601String(now()); }
    std::function<jelk::TimePoint()> function() {
        // Reads the clock at each call, so later advances show; the clock must outlive the
        // returned function.
        return [this] { return now(); };
    }

private:
    mutable std::mutex mutex_;
    jelk::TimePoint now_;
};

} // namespace CatalogFixtures
