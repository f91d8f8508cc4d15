#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it when destroyed by the process
// that made it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

// The scratch root of one test program, made by its main before any test runs: a fresh folder that TMPDIR names
// while the program runs, so that every temporary folder of its tests and of the programs they start lies inside
// it, and that goes with all it holds when the program ends, whatever its tests did. A test's own folder is removed
// by the test; what a process-wide object writes there again afterwards (a logger or settings file that keeps the
// path it was first given) goes with the root. Only the process that made it removes it: a forked child leaves it.
class TestProgramScratch {
public:
    TestProgramScratch();
    ~TestProgramScratch();
    TestProgramScratch(const TestProgramScratch&) = delete;
    TestProgramScratch& operator=(const TestProgramScratch&) = delete;

    const std::filesystem::path& path() const { return directory_.path(); }

private:
    TemporaryDirectory directory_;
    std::optional<std::string> savedTemporary_;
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
