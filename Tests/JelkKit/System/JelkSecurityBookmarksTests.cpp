/*
 * Exercises a store that keeps saved file-system locations as one JSON object in user defaults,
 * keyed by path. Each test builds a fresh fixture, most create real files or folders in its
 * temporary directory, and the checks look at what the store resolves as well as at the raw
 * defaults value. The two can differ: an entry whose location has changed stays stored but is not
 * resolved.
 */
#include "JelkKit/System/JelkSecurityBookmarks.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Member order matters: the temporary home exists before the defaults are built, and the defaults
// before the store that uses them. Destruction runs in reverse.
struct BookmarkFixture {
    TestSupport::TemporaryHome home;
    TestSupport::TemporaryDirectory places;
    JelkUserDefaults defaults{"bookmark-tests"};
    JelkSecurityBookmarkStore store{"savedFolders", defaults};

    fs::path make(const std::string& relative, bool folder = true) {
        const fs::path path = places.path() / relative;
        if (folder) {
            fs::create_directories(path);
        } else {
            JelkFileIO::writeAtomically(path, "data");
        }
        return path;
    }
    nlohmann::json stored() const { return defaults.object("savedFolders").value_or(nlohmann::json()); }
};

} // namespace

TEST(JelkSecurityBookmarkStore, KeepsOneEntryPerStandardizedPathAndResolvesSorted) {
    BookmarkFixture f;
    const fs::path beta = f.make("beta");
    const fs::path alpha = f.make("alpha/inner");
    f.make("beta/sub");

    // The path beta/sub/../. standardizes to beta, and so does the form with a trailing slash
    // below, so three saves leave two entries.
    f.store.saveBookmark(beta / "sub" / ".." / ".");
    f.store.saveBookmark(beta.string() + "/");
    f.store.saveBookmark(alpha);

    EXPECT_EQ(f.stored().size(), 2u);
    EXPECT_TRUE(f.stored().contains(beta.string()));
    // alpha/inner was saved last but comes first, as the result is sorted by path.
    EXPECT_EQ(f.store.resolveAllBookmarks(), (std::vector<fs::path>{alpha, beta}));
}

TEST(JelkSecurityBookmarkStore, ALocationThatIsNoLongerTheSavedFileIsSkippedButKept) {
    BookmarkFixture f;
    const fs::path kept = f.make("kept.txt", false);
    const fs::path replaced = f.make("replaced.txt", false);
    const fs::path deleted = f.make("deleted", true);
    for (const auto& path : {kept, replaced, deleted}) {
        f.store.saveBookmark(path);
    }
    // A new file moved over the old one: same path, different inode.
    JelkFileIO::writeAtomically(replaced, "other data");
    fs::remove(deleted);

    EXPECT_EQ(f.store.resolveAllBookmarks(), std::vector<fs::path>{kept});
    EXPECT_EQ(f.stored().size(), 3u);
}

TEST(JelkSecurityBookmarkStore, RemovesOnlyTheExactStoredPath) {
    BookmarkFixture f;
    const fs::path folder = f.make("folder");
    f.store.saveBookmark(folder);

    // Removal takes the string as given, unlike saving: "folder/." is not standardized first, so
    // it matches no key.
    f.store.removeBookmark(folder.string() + "/.");
    EXPECT_EQ(f.store.resolveAllBookmarks(), std::vector<fs::path>{folder});
    f.store.removeBookmark(folder.string());
    EXPECT_TRUE(f.store.resolveAllBookmarks().empty());
    // Removing the last entry leaves an empty object under the key rather than dropping the key.
    EXPECT_EQ(f.stored(), nlohmann::json::object());
}

TEST(JelkSecurityBookmarkStore, MissingOrMalformedStoredValuesReadAsNoBookmarks) {
    BookmarkFixture f;
    EXPECT_TRUE(f.store.resolveAllBookmarks().empty());
    const fs::path folder = f.make("folder");
    // The values are wrong at three depths: the whole value is no object, an entry is no object,
    // and an entry has a negative device number.
    const nlohmann::json malformed[] = {
        "not a map",
        {{folder.string(), "not a bookmark"}},
        {{folder.string(), {{"path", folder.string()}, {"device", -1}, {"inode", 5}}}},
    };
    for (const auto& value : malformed) {
        SCOPED_TRACE(value.dump());
        f.defaults.set("savedFolders", value);
        EXPECT_TRUE(f.store.resolveAllBookmarks().empty());
    }
}

TEST(JelkSecurityBookmarkStore, SavingAMissingLocationThrowsAndStoresNothing) {
    BookmarkFixture f;
    try {
        f.store.saveBookmark(f.places.path() / "missing");
        FAIL() << "expected an error";
    } catch (const JelkError& error) {
        EXPECT_EQ(error.domain(), "posix");
        EXPECT_EQ(error.code(), ENOENT);
    }
    // A nullopt rather than an empty object: the failed save did not even create the key.
    EXPECT_EQ(f.defaults.object("savedFolders"), std::nullopt);
}

TEST(JelkSecurityBookmarkStore, ScopedAccessRunsTheBodyAndPassesItsResultOn) {
    BookmarkFixture f;
    const fs::path folder = f.make("folder");
    int runs = 0;
    EXPECT_EQ(f.store.withScopedAccess(folder, [&] { return ++runs * 10; }), 10);
    EXPECT_THROW(f.store.withScopedAccess(folder,
                                          [&]() -> int {
                                              ++runs;
                                              throw std::runtime_error("body");
                                          }),
                 std::runtime_error);
    // The first body returned 1 * 10, the second threw after raising the count to 2, so each call
    // ran its body once.
    EXPECT_EQ(runs, 2);
}
