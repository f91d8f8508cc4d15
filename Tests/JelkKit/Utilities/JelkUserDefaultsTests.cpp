#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"
#include "TestSupport/TemporaryHome.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct timespec modificationTime(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

void setModificationTime(const std::filesystem::path& path, struct timespec when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void writeInPlace(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Another program's atomic save: a new file renamed over the old one.
void replaceByRename(const std::filesystem::path& path, const std::string& text) {
    const auto temporary = path.string() + ".other";
    std::ofstream(temporary, std::ios::binary) << text;
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
}

} // namespace

TEST(JelkUserDefaults, SeesEveryKindOfChangeByAnotherWriterAtTheNextRead) {
    // Each case changes exactly one part of what identifies the file, the others held equal where a test can.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        const char* expected;
    };
    const Case cases[] = {
        {"in place, other size", [](const auto& path) { writeInPlace(path, R"({"k":"longer value"})"); },
         "longer value"},
        {"in place, same size, only the nanoseconds differ",
         [](const auto& path) {
             auto when = modificationTime(path);
             writeInPlace(path, R"({"k":"two"})");
             when.tv_nsec = (when.tv_nsec + 1) % 1000000000;
             setModificationTime(path, when);
         },
         "two"},
        {"renamed over, same size and same time: only the inode differs",
         [](const auto& path) {
             const auto when = modificationTime(path);
             replaceByRename(path, R"({"k":"six"})");
             setModificationTime(path, when);
         },
         "six"},
        {"removed", [](const auto& path) { std::filesystem::remove(path); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryHome home;
        JelkUserDefaults defaults("cachetest");
        ASSERT_TRUE(defaults.set("k", "one"));
        ASSERT_EQ(defaults.string("k"), "one");
        c.change(defaults.fileURL());
        EXPECT_EQ(defaults.string("k"), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
}

TEST(JelkUserDefaults, KeepsTheParsedFileWhileNothingOnDiskChangedAndRereadsAfterItsOwnWrites) {
    TestSupport::TemporaryHome home;
    JelkUserDefaults defaults("cachetest");
    ASSERT_TRUE(defaults.set("k", "one"));
    ASSERT_EQ(defaults.string("k"), "one");

    // Different bytes behind an unchanged stamp (same inode, size and time): the cached value is served, which
    // shows that an unchanged file is not read again.
    const auto path = defaults.fileURL();
    const auto when = modificationTime(path);
    const std::string original = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string forged = original;
    forged.replace(forged.find("one"), 3, "two");
    writeInPlace(path, forged);
    setModificationTime(path, when);
    EXPECT_EQ(defaults.string("k"), "one");

    // This object's own write makes it read the file again: it sees the forged value it kept, not its stale cache.
    ASSERT_TRUE(defaults.set("other", true));
    EXPECT_EQ(defaults.string("k"), "two");
    EXPECT_TRUE(defaults.boolean("other"));

    // A second object on the same file sees the first one's writes at its next read.
    JelkUserDefaults second("cachetest");
    EXPECT_EQ(second.string("k"), "two");
    ASSERT_TRUE(defaults.set("k", "three"));
    EXPECT_EQ(second.string("k"), "three");
}

TEST(JelkUserDefaults, ABrokenFileReadsAsEmptyAndAMovedConfigurationFolderIsFollowed) {
    TestSupport::TemporaryHome first;
    JelkUserDefaults defaults("cachetest");
    ASSERT_TRUE(defaults.set("k", "first home"));
    writeInPlace(defaults.fileURL(), "{ not json");
    EXPECT_EQ(defaults.object("k"), std::nullopt);
    writeInPlace(defaults.fileURL(), R"({"k":"repaired"})");
    EXPECT_EQ(defaults.string("k"), "repaired");
    {
        TestSupport::TemporaryHome second;
        EXPECT_EQ(defaults.string("k"), std::nullopt);
    }
    EXPECT_EQ(defaults.string("k"), "repaired");
}

TEST(JelkUserDefaults, TheCurrentLanguageFollowsAnotherProgramsChoice) {
    TestSupport::TemporaryHome home;
    JelkLanguage::setCurrent(JelkLanguage::tr);
    ASSERT_EQ(JelkLanguage::current(), JelkLanguage::tr);
    // Another program (the settings of a sibling, say) stores German by replacing the file.
    const auto path = JelkUserDefaults::standard().fileURL();
    replaceByRename(path, nlohmann::json{{std::string(JelkLanguage::defaultsKey), "de"}}.dump());
    EXPECT_EQ(JelkLanguage::current(), JelkLanguage::de);
}
