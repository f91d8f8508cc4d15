#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A program's small persistent preferences: one JSON object per program in
// $XDG_CONFIG_HOME/quillmoss/<domain>.json, re-read on every access (another process may have changed it) and
// written atomically on every change.
class JelkUserDefaults {
public:
    explicit JelkUserDefaults(std::string domain);

    // The current program's defaults. The domain is the one given to setStandardDomain, else the executable's name.
    static JelkUserDefaults& standard();
    static void setStandardDomain(std::string domain);

    std::filesystem::path fileURL() const;

    std::optional<nlohmann::json> object(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    bool boolean(const std::string& key, bool fallback = false) const;

    // Returns false when the file could not be written (the value is then not stored).
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);

private:
    nlohmann::json load() const;
    bool save(const nlohmann::json& all) const;

    std::string domain_;
    mutable std::mutex mutex_;
};
