#pragma once

// A folder of the benchmark's own, removed afterwards; and a home made of one, so that a program run as a user runs
// it (the desktop app's benchmarks) reads and writes nothing of the user's. Needs the kit only, not the benchmark
// library.

#include "JelkKit/Utilities/JelkPaths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (JelkPaths::temporaryDirectory() / "harbrix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME in a scratch folder for as long as it lives: made before
// anything reads them (the application object, the studio's log and settings, the package index).
class ScratchHome {
public:
    ScratchHome() {
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_.path() / "cache").c_str(), 1);
    }

private:
    ScratchFolder folder_;
};
