#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A program's small persistent preferences: one JSON object per program in
// $XDG_CONFIG_HOME/quillmoss/<domain>.json, written atomically on every change.
//
// Reads are cheap enough for every drawn text (the current language is read through here): the parsed file stays in
// memory and each read costs one stat. The file is read and parsed again only when it changed on disk (another
// device, inode or size, or another nanosecond modification time: another program's change shows at the next
// read), when this object wrote it, or when the configuration folder moved.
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
    // What identifies one version of the file on disk.
    struct FileStamp {
        std::filesystem::path path;
        bool exists = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };

    // The parsed file; callers hold mutex_.
    const nlohmann::json& load() const;
    bool save(const nlohmann::json& all) const;

    std::string domain_;
    mutable std::mutex mutex_;
    mutable std::optional<FileStamp> cachedStamp_;
    mutable nlohmann::json cached_ = nlohmann::json::object();
};
