#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A program's bundle: its resource folder and its information dictionary. The resources are the data folder
// beside the executable, `<prefix>/share/harbrix` for a program in `<prefix>/bin` (the build tree mirrors this
// layout); the information dictionary holds the version ("CFBundleShortVersionString") and build number
// ("CFBundleVersion") the program was built with. Read-only; safe to share between threads.
class JelkBundle {
public:
    explicit JelkBundle(std::optional<std::filesystem::path> resourceDirectory,
                        nlohmann::json infoDictionary = nlohmann::json::object());

    // The running program's bundle.
    static const JelkBundle& main();

    // None for a bundle without a resource folder.
    const std::optional<std::filesystem::path>& resourceDirectory() const { return resourceDirectory_; }
    const nlohmann::json& infoDictionary() const { return infoDictionary_; }
    // The resource file "<name>.<extension>" when it exists as a regular file.
    std::optional<std::filesystem::path> url(const std::string& name, const std::string& extension) const;

private:
    std::optional<std::filesystem::path> resourceDirectory_;
    nlohmann::json infoDictionary_;
};
