#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it when destroyed.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the object, and restores the
// previous values afterwards. Tests never touch the user's real files.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& home() const { return directory_.path(); }
    std::filesystem::path dataHome() const { return home() / ".local" / "share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }

private:
    TemporaryDirectory directory_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a file under Tests/Fixtures.
std::filesystem::path fixturePath(const std::string& relative);

} // namespace TestSupport
