#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A program's bundled resources: the data folder beside the executable, `<prefix>/share/harbrix` for a program
// installed in `<prefix>/bin` (the build tree mirrors this layout). Read-only; safe to share between threads.
class JelkBundle {
public:
    // A bundle whose resources live in `resourceDirectory` (none: a bundle without resources).
    explicit JelkBundle(std::optional<std::filesystem::path> resourceDirectory);

    // The running program's bundle: `../share/harbrix` from the executable's folder, when that folder exists.
    static const JelkBundle& main();

    const std::optional<std::filesystem::path>& resourceDirectory() const { return resourceDirectory_; }
    // The resource file "<name>.<extension>" when it exists as a regular file.
    std::optional<std::filesystem::path> url(const std::string& name, const std::string& extension) const;

private:
    std::optional<std::filesystem::path> resourceDirectory_;
};
