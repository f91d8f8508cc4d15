#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// In-process notifications: observers register for a name and are called synchronously, on the posting thread,
// in the order they registered. Observers may add or remove observers from inside a callback.
class JelkNotificationCenter {
public:
    using Callback = std::function<void(const std::string& name, const nlohmann::json& userInfo)>;
    using Token = std::uint64_t;

    static JelkNotificationCenter& shared();

    // An empty name observes every notification.
    Token addObserver(std::string name, Callback callback);
    void removeObserver(Token token);
    void post(const std::string& name, const nlohmann::json& userInfo = nlohmann::json::object());

private:
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Callback> callback;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};
