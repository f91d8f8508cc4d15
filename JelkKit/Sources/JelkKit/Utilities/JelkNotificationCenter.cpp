/*
 * Keeps registrations in one vector guarded by a mutex, each entry with a token that removal looks
 * up. Posting only collects the matching callbacks under the lock and calls them after releasing
 * it.
 */
#include "JelkKit/Utilities/JelkNotificationCenter.h"

#include <algorithm>

JelkNotificationCenter& JelkNotificationCenter::shared() {
    static JelkNotificationCenter center;
    return center;
}

JelkNotificationCenter::Token JelkNotificationCenter::addObserver(std::string name, Callback callback) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    entries_.push_back({token, std::move(name), std::make_shared<Callback>(std::move(callback))});
    return token;
}

void JelkNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
}

void JelkNotificationCenter::post(const std::string& name, const nlohmann::json& userInfo) {
    std::vector<std::shared_ptr<Callback>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.name.empty() || entry.name == name) {
                matching.push_back(entry.callback);
            }
        }
    }
    // The lock must be free here, or a callback that adds or removes an observer would deadlock.
    // The shared pointers keep a callback alive, so one removed during this round still runs.
    for (const auto& callback : matching) {
        (*callback)(name, userInfo);
    }
}
