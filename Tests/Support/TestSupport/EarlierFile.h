#pragma once

#include "JelkKit/Utilities/JelkFileIO.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace TestSupport {

// Writes `text` to `path` as a file last changed a minute ago: damage done earlier, not a write in progress that a
// reader would wait out. Whether both the write and the dating worked.
inline ::testing::AssertionResult writeEarlier(const std::filesystem::path& path, const std::string& text) {
    if (const auto error = JelkFileIO::writeAtomically(path, text)) {
        return ::testing::AssertionFailure() << "cannot write " << path << ": " << error.message();
    }
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::minutes(1));
    const timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return ::testing::AssertionFailure() << "cannot date " << path << " back";
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestSupport
